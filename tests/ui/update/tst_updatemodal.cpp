// The version check at start and the update dialog: which dialog shows, what
// it shows while downloading, and the update running to the client's end.
// With CORVANET_SHOTS_DIR set, pictures of the dialogs are saved there.

#include "core/update/UpdateInstaller.h"
#include "core/update/UpdateModalState.h"
#include "core/api/HttpClient.h"
#include "platform/linux/LinuxCodeTrust.h"
#include "support/FakeCodeTrust.h"
#include "support/FakeInstallerRunner.h"
#include "support/ShellFixture.h"
#include "support/TestHttpsServer.h"
#include "ui/screens/update/CheckVersion.h"
#include "ui/screens/update/UpdateModal.h"
#include "ui/shell/Screen.h"
#include "unit/update/UpdateTestUtil.h"
#include "support/TestMain.h"

#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVariantAnimation>
#include <QtTest>

using namespace corvanet;
using namespace corvanet::test;
using Reply = TestHttpsServer::Reply;

namespace {

const QString kCheckPath = QStringLiteral("/proxy/vostra/api/app-ver-settings/public/check/v1");
// The path inside the archive, with its folder. The folder is kept on unpacking, so the same text
// is expected at the end of the installed path, and the signature is this name plus ".sig".
const QString kPackage = QStringLiteral("installer/corvanet_27.0.0_amd64.deb");

// A plain page under the dialog, drawn like a light screen with some text.
class Page : public Screen {
public:
    Page(AppContext &ctx, Navigator &nav, const QVariant &) : Screen(ctx, nav)
    {
        // Without this the palette's window colour is not painted, and the light background is
        // what makes a dialog's dimming measurable in grabbed pixels.
        setAutoFillBackground(true);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, QColor(0xF2, 0xF5, 0xFA));
        setPalette(pal);
        auto *label = new QLabel(QStringLiteral("Corvanet"), this);
        label->setStyleSheet(QStringLiteral("color:#1F2329;font-size:24px;font-weight:600;"));
        label->setGeometry(30, 60, 300, 40);
    }
};

// Writes the archive to a temporary folder and reads it back before the folder is deleted on
// return. If writing fails the result is an empty array.
QByteArray zipOf(const QList<ZipEntry> &entries)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.zip"));
    return writeZip(path, entries) ? readZipFile(path) : QByteArray();
}

// Builds the answer to the version check. The fields in flags are laid over the defaults, so
// {"fileUrl": "x"} replaces the empty address. A flag that is not passed stays absent from the
// answer instead of becoming false, and the rows with an absent enable or notify rely on that.
Json checkAnswer(const Json &flags)
{
    Json data = {{"lastVersion", "27.0.0"},
                 {"content", "新版本 27.0.0：\n- 连接更稳定\n- 修复若干问题\n- 改进日志上传\n- 界面细节调整"},
                 {"contentEn", "Version 27.0.0:\n- More stable connections\n- Several fixes\n- Better log upload\n"
                               "- Interface touch-ups"},
                 {"fileUrl", ""}};
    for (const auto &[k, v] : flags.items())
        data[k] = v;
    return {{"code", 0}, {"msg", ""}, {"data", data}};
}

// The server outlives the client: the client's open connections then end
// with the client, and stopping the server does not wait for them.
struct ServerFirst {
    // As a member of the first base class it is built before the client and destroyed after it.
    TestHttpsServer server;
};

// A build configured without a publisher key: the real check, given the
// empty key setting.
void withoutPublisherKey(Platform &platform)
{
    // With the real check in place trust() must not be called: it casts to a FakeCodeTrust
    // reference and would throw std::bad_cast.
    platform.codeTrust = std::make_unique<LinuxCodeTrust>(QByteArray());
}

// The order of the bases matters. C++ destroys them in reverse, so ShellFixture with the client
// goes first and the server last; swapping them would bring back the wait described above.
struct UpdateShell : ServerFirst, ShellFixture {
    explicit UpdateShell(const QString &locale = QStringLiteral("zh_CN"), Timing timing = Timing::fast(),
                         const std::function<void(Platform &)> &adjust = {})
        : ShellFixture(locale, timing, adjust)
    {
        // The plain page takes the place of the connect screen, so the dialogs lie over a known
        // background without the real screen's work.
        nav().registerScreen<Page>(QStringLiteral("ConnectScreen"));
        nav().start(QStringLiteral("/"));
        // Checks on pixels count on this size: (200, 350) is the middle of the window, and x = 200
        // its centre line.
        root->setFixedSize(400, 700);
        // The exit code is recorded instead of ending the process, which would take the test run
        // down with it.
        ctx->updateInstaller().setExitFunction([this](int code) { exits << code; });
    }

    // Starts the backend and download server (only where a test talks to it:
    // a server stopped before it ever served may hang its stop).
    bool serve()
    {
        // Returns false when the server does not start, so callers wrap it in QVERIFY. It has to
        // run before the first request, since only here does the client learn the server's address
        // and accept the authority that signed its certificate.
        if (!server.start())
            return false;
        ctx->httpClient().setDefaultHost(server.hostPort());
        ctx->httpClient().setExtraCaFiles({server.caFilePath()});
        return true;
    }

    // These accessors cast to references, so a platform part of another type ends in an exception
    // and not in a null pointer.
    FakeInstallerRunner &runner() const { return dynamic_cast<FakeInstallerRunner &>(*ctx->platform().installerRunner); }
    FakeUrlLauncher &launcher() const { return dynamic_cast<FakeUrlLauncher &>(*ctx->platform().urlLauncher); }
    FakeCodeTrust &trust() const { return dynamic_cast<FakeCodeTrust &>(*ctx->platform().codeTrust); }
    QString url(const QString &path) const { return QStringLiteral("https://") + server.hostPort() + path; }
    QString updatesDir() const { return dir.path() + QStringLiteral("/AppData/updates"); }
    // Update files anywhere: below the updates folder or in the documents folder.
    QStringList updateFiles() const
    {
        QStringList out;
        // The loop variable hides the fixture's root widget inside this function. A folder that
        // does not exist simply yields no files, so an empty result also covers an update that
        // never created one.
        for (const QString &root : {updatesDir(), dir.path() + QStringLiteral("/Documents")}) {
            // Hidden files are included so that a leftover under a dot name is found too. The
            // client's own logs are such files, which is why they are filtered out by name below.
            QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                if (!path.contains(QStringLiteral("/.corvanet_"))) // the log files
                    out << path;
            }
        }
        return out;
    }
    // Looked up afresh on each call, so the result is null as soon as the dialog has closed. Tests
    // use this instead of a kept pointer to see whether a dialog is open.
    UpdateModal *modal() const { return UpdateModal::current(nav()); }
    template<typename T>
    T *part(const char *name) const
    {
        // Gives null both when no dialog is open and when the dialog has no such child. Tests use
        // the second case to tell a forced dialog, which has no updateClose at all.
        UpdateModal *m = modal();
        return m ? m->findChild<T *>(QString::fromLatin1(name)) : nullptr;
    }
    bool logged(const QString &part) const
    {
        // Searches all lines logged so far, so a text that was already logged earlier matches at
        // once.
        for (const QString &l : logLines)
            if (l.contains(part))
                return true;
        return false;
    }
    // Opens a dialog with its scale-in already over.
    UpdateModal *open(bool closable, const QString &fileUrl)
    {
        UpdateModal *m = showUpdateDialog(nav(), closable, QStringLiteral("说明"), fileUrl, QStringLiteral("27.0.0"));
        // Setting the time to the full duration finishes the animation. The card's own widgets are
        // not visible until then, so visibility checks and clicks on its buttons would fail. With
        // no animation running scaleIn() is null, hence the test.
        if (m->scaleIn())
            m->scaleIn()->setCurrentTime(m->scaleIn()->duration());
        return m;
    }

    // An empty list means the client was not asked to end; a normal end after an update adds a
    // single 0.
    QList<int> exits;
};

QImage shootUpdateLayer(QWidget *w)
{
    // Lets pending layout and repaint work happen first, so the picture shows the current state.
    QCoreApplication::processEvents();
    return w->grab().toImage();
}

void save(const QImage &img, const QString &name)
{
    // Without the variable nothing is written, so an ordinary run leaves no pictures behind.
    const QString dir = qEnvironmentVariable("CORVANET_SHOTS_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    // QVERIFY returns only from this helper. A picture that cannot be saved marks the test as
    // failed, but the calling test runs on.
    QVERIFY(img.save(QDir(dir).filePath(name + QStringLiteral(".png"))));
}

} // namespace

// Every test builds its own UpdateShell. Some go the whole way from useCheckVersion through the
// test server to the dialog. Others open the dialog with open() or showUpdateDialog and either
// click through it or drive its state object directly, which needs no server.
class TstUpdateModal : public QObject {
    Q_OBJECT

private slots:
    void checkOpensTheRightDialog_data()
    {
        QTest::addColumn<QString>("flags");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected"); // "", "forced", "optional"
        // The rows spell out the rule: enable false forces the update whatever notify says.
        // Otherwise notify true gives the optional dialog, and notify false or absent gives none.
        // An absent enable therefore counts as enabled.
        QTest::newRow("enable false, notify true") << R"({"enable":false,"notify":true})" << "zh_CN" << "forced";
        QTest::newRow("enable false, notify false") << R"({"enable":false,"notify":false})" << "zh_CN" << "forced";
        QTest::newRow("enable true, notify true") << R"({"enable":true,"notify":true})" << "zh_CN" << "optional";
        QTest::newRow("enable absent, notify true, English") << R"({"notify":true})" << "en_US" << "optional";
        QTest::newRow("notify false") << R"({"enable":true,"notify":false})" << "zh_CN" << "";
        QTest::newRow("notify absent") << R"({"enable":true})" << "zh_CN" << "";
    }
    void checkOpensTheRightDialog()
    {
        QFETCH(QString, flags);
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        UpdateShell f(locale);
        QVERIFY(f.serve());
        f.server.reply("GET", kCheckPath, Reply::json(checkAnswer(*parseJson(flags.toUtf8()))));
        QVERIFY(f.show());

        useCheckVersion(*f.ctx, f.nav());
        // Waits for the log line and not for the dialog, because two rows expect no dialog and
        // would have nothing to wait for.
        QTRY_VERIFY(f.logged(QStringLiteral("获取版本可用性接口")));
        QCoreApplication::processEvents();
        QCOMPARE(f.server.requestsTo(kCheckPath).size(), 1);
        UpdateModal *m = f.modal();
        QCOMPARE(m != nullptr, !expected.isEmpty());
        if (!m)
            return;
        // Jumps to the end of the scale-in as open() does, since this dialog was opened by the
        // check itself.
        if (m->scaleIn())
            m->scaleIn()->setCurrentTime(m->scaleIn()->duration());

        const bool english = locale.startsWith(QLatin1String("en"));
        QCOMPARE(f.part<QLabel>("updateTitle")->text(),
                 english ? QStringLiteral("New version found") : QStringLiteral("发现新版本"));
        QCOMPARE(f.part<QLabel>("updateVersion")->text(), QStringLiteral("27.0.0"));
        // The server sends notes in both languages in one answer, so this proves that the locale
        // picks between content and contentEn.
        QVERIFY(f.part<QLabel>("updateNotes")->text().startsWith(english ? QStringLiteral("Version 27.0.0:")
                                                                         : QStringLiteral("新版本 27.0.0：")));
        QCOMPARE(f.part<QPushButton>("updateButton")->text(),
                 english ? QStringLiteral("Update immediately") : QStringLiteral("立即更新"));
        QVERIFY(f.part<QPushButton>("updateButton")->isVisible());
        QVERIFY(!f.part<QProgressBar>("updateProgress")->isVisible());

        const bool closable = expected == QLatin1String("optional");
        // In the forced dialog the close button is not just hidden, it does not exist.
        QCOMPARE(f.part<QPushButton>("updateClose") != nullptr, closable);
        // A tap on the dimmed page never closes it.
        QTest::mouseClick(m, Qt::LeftButton, {}, QPoint(6, 6));
        QCOMPARE(f.modal(), m);
        // Back: ignored when forced, closes the optional one.
        QTest::keyClick(m, Qt::Key_Escape);
        // Checked right after the key press, so closing may not be put off to a later event.
        QCOMPARE(f.modal() == nullptr, closable);
        if (closable) {
            // And its close button closes it too.
            m = f.open(true, QString());
            // Escape has closed the first dialog, so the button is tried on a fresh one.
            QTest::mouseClick(f.part<QPushButton>("updateClose"), Qt::LeftButton);
            QVERIFY(!f.modal());
        }
    }

    // A build configured without a publisher key can never install a package:
    // the check still tells of the new version and the dialog says where to
    // get it instead of offering a download that must fail. A forced update
    // still cannot be closed (the backend has disabled this version; the
    // tray's exit ends the client); the optional one can.
    void buildWithoutPublisherKeyTellsWhereToGetIt_data()
    {
        QTest::addColumn<bool>("enable");
        QTest::addColumn<QString>("locale");
        // notify stays true in all rows, so enable alone decides between forced and optional.
        QTest::newRow("forced, Chinese") << false << "zh_CN";
        QTest::newRow("forced, English") << false << "en_US";
        QTest::newRow("optional, Chinese") << true << "zh_CN";
    }
    void buildWithoutPublisherKeyTellsWhereToGetIt()
    {
        QFETCH(bool, enable);
        QFETCH(QString, locale);
        UpdateShell f(locale, Timing::fast(), withoutPublisherKey);
        QVERIFY(f.serve());
        const QString download = QStringLiteral("/dl/corvanet-27.0.0.zip");
        f.server.reply("GET", kCheckPath,
                       Reply::json(checkAnswer({{"enable", enable}, {"notify", true}, {"fileUrl", ss(f.url(download))}})));
        // The archive really can be fetched, so a count of zero requests below comes from the
        // dialog holding back and not from an unanswerable address.
        f.server.reply("GET", download, Reply::text(zipOf({{kPackage, "PKG"}}), 200, "application/zip"));
        QVERIFY(f.show());

        useCheckVersion(*f.ctx, f.nav());
        QTRY_VERIFY_WITH_TIMEOUT(f.modal(), 15000);
        UpdateModal *m = f.modal();
        if (m->scaleIn())
            m->scaleIn()->setCurrentTime(m->scaleIn()->duration());
        // The absence of the key is logged as well as shown, so the reason can be found in the
        // logs.
        QVERIFY(f.logged(QStringLiteral("未配置更新发布者公钥")));
        QVERIFY(!m->offersSelfUpdate());
        QCOMPARE(f.part<QLabel>("updateVersion")->text(), QStringLiteral("27.0.0"));
        // The button is still a child of the dialog, only hidden, so it can be asked for its
        // visibility.
        QVERIFY(!f.part<QPushButton>("updateButton")->isVisible());
        QVERIFY(!f.part<QProgressBar>("updateProgress")->isVisible());
        const bool english = locale.startsWith(QLatin1String("en"));
        QVERIFY(f.part<QLabel>("updateManualNote")->isVisible());
        QVERIFY(f.part<QLabel>("updateManualNote")->text().startsWith(
            english ? QStringLiteral("This build cannot update itself.") : QStringLiteral("此版本不能自动更新。")));
        // The full address is shown as text, so a user can copy it even without a browser opening.
        QCOMPARE(f.part<QLabel>("updateManualAddress")->text(), f.url(download));
        save(shootUpdateLayer(f.root.get()),
             QStringLiteral("update_no_publisher_key_%1_%2").arg(enable ? "optional" : "forced", locale));

        // No download, however the update is asked for.
        m->tapUpdate();
        // tapUpdate was called directly, past the hidden button, so the refusal must lie in the
        // action itself. The events are run so that a download started by mistake would get under
        // way.
        QCoreApplication::processEvents();
        QVERIFY(!f.ctx->updateInstaller().isBusy());
        QCOMPARE(f.server.requestsTo(download).size(), 0);
        // The address goes to the browser.
        QTest::mouseClick(f.part<QPushButton>("updateOpenAddress"), Qt::LeftButton);
        // The fake launcher only records addresses, so no browser opens during the test.
        QCOMPARE(f.launcher().launched, (QList<QUrl>{QUrl(f.url(download))}));
        QVERIFY(f.updateFiles().isEmpty());
        QVERIFY(f.exits.isEmpty());

        // Only the optional dialog closes: by the back action or its close button.
        QCOMPARE(m->state()->closable(), enable);
        QCOMPARE(f.part<QPushButton>("updateClose") != nullptr, enable);
        QTest::mouseClick(m, Qt::LeftButton, {}, QPoint(6, 6));
        // The same pointer shows that the dialog survived the click, and was not closed and opened
        // again.
        QCOMPARE(f.modal(), m);
        QTest::keyClick(m, Qt::Key_Escape);
        QCOMPARE(f.modal() == nullptr, enable);
        if (!enable) {
            // A forced dialog has no button for this, so the close action is called directly and
            // has to refuse by itself.
            m->tapClose();
            QCOMPARE(f.modal(), m);
            QVERIFY(!m->isClosed());
            // The address stays to be opened again.
            QTest::mouseClick(f.part<QPushButton>("updateOpenAddress"), Qt::LeftButton);
            QCOMPARE(f.launcher().launched.size(), 2);
            return;
        }
        // The optional dialog has just been closed by Escape, so its close button needs a new one.
        f.open(true, f.url(download));
        QTest::mouseClick(f.part<QPushButton>("updateClose"), Qt::LeftButton);
        QVERIFY(!f.modal());
    }

    // The offer comes from the start-up check, not from a page: replacing
    // the pages (a sign-out, a 401) leaves it open.
    void staysOverAReplacedStack_data()
    {
        QTest::addColumn<bool>("closable");
        QTest::newRow("forced") << false;
        QTest::newRow("optional") << true;
    }
    void staysOverAReplacedStack()
    {
        QFETCH(bool, closable);
        UpdateShell f;
        UpdateModal *m = f.open(closable, QString());
        // go replaces the pages instead of adding one, which the depth of 1 confirms.
        f.nav().go(QStringLiteral("ConnectScreen"));
        QCOMPARE(f.nav().stackDepth(), 1);
        // Comparing with the first pointer rules out that the dialog was taken down and shown
        // anew.
        QCOMPARE(f.modal(), m);
        QVERIFY(!m->isClosed());
    }

    void noScreenNoDialog()
    {
        UpdateShell f;
        QVERIFY(f.serve());
        f.server.reply("GET", kCheckPath, Reply::json(checkAnswer({{"enable", false}})));
        // Taken away before the check runs. The answer would force an update, so the dialog stays
        // out only because there is no screen to show it on; the request and its log line still
        // happen.
        f.ctx->setUi(nullptr);
        useCheckVersion(*f.ctx, f.nav());
        QTRY_VERIFY(f.logged(QStringLiteral("获取版本可用性接口")));
        QCoreApplication::processEvents();
        QVERIFY(!f.modal());
    }

    void malformedAnswerGoesToErrorHandler()
    {
        UpdateShell f;
        QVERIFY(f.serve());
        // notify is true but lastVersion is absent. The answer would otherwise bring up a dialog,
        // so it has to be rejected as a whole, with the name of the absent field in the log.
        f.server.reply("GET", kCheckPath, Reply::json({{"code", 0}, {"data", {{"notify", true}}}}));
        useCheckVersion(*f.ctx, f.nav());
        // A loaded machine may take longer than QTRY's default five seconds for the round trip.
        QTRY_VERIFY_WITH_TIMEOUT(f.logged(QStringLiteral("lastVersion")), 15000);
        QVERIFY(!f.modal());
    }

    void progressShowsWholePercentage()
    {
        UpdateShell f;
        QVERIFY(f.show());
        UpdateModal *m = f.open(false, QString());
        auto button = f.part<QPushButton>("updateButton");
        auto bar = f.part<QProgressBar>("updateProgress");
        auto percent = f.part<QLabel>("updatePercent");

        // The state object is driven directly, so button and bar have to follow it at once,
        // without a download or any event processing.
        m->state()->startDownload();
        QVERIFY(!button->isVisible());
        QVERIFY(bar->isVisible());
        // 4237 of 10000 is 42.37 percent, and both the bar and the label show 42.
        m->state()->reportProgress(4237, 10000);
        QCOMPARE(bar->value(), 42);
        QCOMPARE(percent->text(), QStringLiteral("42%"));
        m->state()->reportProgress(10000, 10000);
        QCOMPARE(percent->text(), QStringLiteral("100%"));

        // No total from the server: a running bar and the size received.
        for (qint64 total : {qint64(-1), qint64(0)}) {
            // 1572864 bytes are 1.5 times 1048576, hence "1.5 MB". A total of 0 is treated like
            // -1, which also avoids a division by zero. A QProgressBar whose minimum and maximum
            // are both 0 shows a running bar.
            m->state()->reportProgress(1572864, total);
            QCOMPARE(bar->maximum(), 0);
            QCOMPARE(percent->text(), QStringLiteral("1.5 MB"));
        }
        // A known total after an unknown one has to bring the range back to 100, or the bar would
        // go on running without a value.
        m->state()->reportProgress(5000, 10000);
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(percent->text(), QStringLiteral("50%"));

        m->state()->endDownload();
        QVERIFY(button->isVisible());
        QVERIFY(!bar->isVisible());
    }

    void addressWithoutFileNameLeavesDialogAsIs()
    {
        UpdateShell f;
        QVERIFY(f.show());
        // The path ends in a slash, so there is no name to store the download under. No server is
        // started, as the update must give up before it creates a file or sends a request.
        f.open(false, f.url(QStringLiteral("/dl/")));
        QTest::mouseClick(f.part<QPushButton>("updateButton"), Qt::LeftButton);
        QCoreApplication::processEvents();
        QVERIFY(f.part<QPushButton>("updateButton")->isVisible());
        QCOMPARE(f.updateFiles(), QStringList());
        QVERIFY(!f.ctx->updateInstaller().isBusy());
    }

    void stalledDownloadBringsButtonBack()
    {
        UpdateShell f;
        QVERIFY(f.serve());
        // The server takes the request and then stays silent, so only the client's own time limit
        // can end the download.
        f.server.reply("GET", QStringLiteral("/dl/client-27.0.0.zip"), Reply::hang());
        QVERIFY(f.show());
        f.open(false, f.url(QStringLiteral("/dl/client-27.0.0.zip")));
        QTest::mouseClick(f.part<QPushButton>("updateButton"), Qt::LeftButton);
        QVERIFY(f.part<QProgressBar>("updateProgress")->isVisible());
        QVERIFY(!f.part<QPushButton>("updateButton")->isVisible());
        // Timing::fast(): nothing for 600 ms ends the download.
        QTRY_VERIFY_WITH_TIMEOUT(f.part<QPushButton>("updateButton")->isVisible(), 10000);
        QVERIFY(!f.part<QProgressBar>("updateProgress")->isVisible());
        // A download that timed out must end neither in an installation nor in the client's exit,
        // and the installer must be free for another try.
        QVERIFY(f.exits.isEmpty());
        QVERIFY(f.runner().installed.isEmpty());
        QVERIFY(!f.ctx->updateInstaller().isBusy());
    }

    void updateRunsToTheClientsEnd_data()
    {
        QTest::addColumn<bool>("closable");
        QTest::addColumn<bool>("closeWhileDownloading");
        QTest::newRow("forced") << false << false;
        QTest::newRow("optional") << true << false;
        // Closing the dialog is not a cancel: the download goes on, and the package is still
        // installed.
        QTest::newRow("optional, closed while downloading") << true << true;
    }
    void updateRunsToTheClientsEnd()
    {
        QFETCH(bool, closable);
        QFETCH(bool, closeWhileDownloading);
        UpdateShell f;
        // The signature listed last: its name holds the package ending too.
        const QByteArray archive = zipOf({{QStringLiteral("release-notes.txt"), "notes"},
                                          {kPackage, "package"},
                                          {kPackage + QStringLiteral(".sig"), "sig"}});
        // The body starts empty and is filled through chunks below.
        Reply r = Reply::text({}, 200, "application/zip");
        // Arrives in pieces, so the dialog can be closed half-way.
        const int piece = int(archive.size() / 4) + 1;
        // A quarter of the size plus one byte gives at most four pieces. For 1000 bytes a piece is
        // 251, so they start at 0, 251, 502 and 753, and the last one holds 247.
        for (int at = 0; at < archive.size(); at += piece)
            r.chunks << archive.mid(at, piece);
        // With 100 ms between pieces there is time to click the close button before the download
        // is complete. The other rows need no pause.
        r.chunkInterval = std::chrono::milliseconds(closeWhileDownloading ? 100 : 0);
        QVERIFY(f.serve());
        f.server.reply("GET", QStringLiteral("/dl/client-27.0.0.zip"), r);
        // Must be set before the update starts; the package is run only when the check accepts it.
        f.trust().trust = true;
        InstallSight sight;
        // The folder is looked at from inside the installer's run, because it is already deleted
        // when the client exits.
        f.runner().whileInstalling = [&](const QString &path) { sight = lookAtInstall(f.updatesDir(), path); };
        QVERIFY(f.show());

        f.open(closable, f.url(QStringLiteral("/dl/client-27.0.0.zip")));
        QTest::mouseClick(f.part<QPushButton>("updateButton"), Qt::LeftButton);
        if (closeWhileDownloading) {
            // Waits until the request has reached the server, so the dialog is closed during the
            // download and not before it.
            QTRY_VERIFY(f.server.requestCount() == 1);
            QTest::mouseClick(f.part<QPushButton>("updateClose"), Qt::LeftButton);
            QVERIFY(!f.modal());
        }
        // Exactly one exit with code 0. Everything below relies on the update being over at this
        // point.
        QTRY_COMPARE(f.exits, QList<int>{0});
        // The package that was checked is the one installed, from the update's
        // own owner-only folder; the folder is gone afterwards.
        QCOMPARE(f.runner().installed.size(), 1);
        const QString package = f.runner().installed.first();
        // The path must end in "/package/installer/corvanet_27.0.0_amd64.deb", so the archive's
        // folder is kept below the unpacking folder.
        QVERIFY2(package.endsWith(QStringLiteral("/package/") + kPackage), qPrintable(package));
        // The whole list is compared, so the trust check ran once, on the very path that was
        // installed, and not on the signature file.
        QCOMPARE(f.trust().checked, QStringList{package});
        QVERIFY2(sight.ownerOnly(), qPrintable(sight.workFolder));
        QCOMPARE(sight.bytes, QByteArray("package"));
        QCOMPARE(f.updateFiles(), QStringList());
        // With the dialog closed part() gives null, so the button can only be looked at in the
        // other rows.
        if (!closeWhileDownloading) {
            // Back to the button while the installer runs, until the client ends.
            QVERIFY(f.part<QPushButton>("updateButton")->isVisible());
        }
    }

    void untrustedPackageIsNotRun()
    {
        UpdateShell f;
        QVERIFY(f.serve());
        // The archive holds the package alone, without a signature, and trust() is left as the
        // fixture sets it.
        f.server.reply("GET", QStringLiteral("/dl/c.zip"),
                       Reply::text(zipOf({{kPackage, "package"}}), 200, "application/zip"));
        QVERIFY(f.show());
        f.open(false, f.url(QStringLiteral("/dl/c.zip")));
        QTest::mouseClick(f.part<QPushButton>("updateButton"), Qt::LeftButton);
        // The log line marks the end of the check. Only after it do the empty lists below mean
        // that the package was turned down and not merely still waiting.
        QTRY_VERIFY(f.logged(QStringLiteral("签名校验失败")));
        QVERIFY(f.runner().installed.isEmpty());
        QVERIFY(f.exits.isEmpty());
        // The dialog stays with its button, so the user can try again.
        QVERIFY(f.modal());
        QVERIFY(f.part<QPushButton>("updateButton")->isVisible());
        QVERIFY(!f.ctx->updateInstaller().isBusy());
    }

    void languageSwitchRetranslates()
    {
        UpdateShell f;
        f.open(true, QString());
        QCOMPARE(f.part<QLabel>("updateTitle")->text(), QStringLiteral("发现新版本"));
        // The dialog is open during the switch, so its existing labels and button must change
        // their text; it is not built anew.
        f.lang->switchLocale();
        QCOMPARE(f.part<QLabel>("updateTitle")->text(), QStringLiteral("New version found"));
        QCOMPARE(f.part<QPushButton>("updateButton")->text(), QStringLiteral("Update immediately"));
    }

    void growsInWithScale()
    {
        Timing t = Timing::fast();
        // Made long enough that an animation exists to be stopped half-way.
        t.dialogScaleIn = std::chrono::milliseconds(200);
        UpdateShell f(QStringLiteral("zh_CN"), t);
        QVERIFY(f.show());
        const QImage before = shootUpdateLayer(f.root.get());
        // Forced: the card alone, centred on the window's middle row.
        UpdateModal *m = showUpdateDialog(f.nav(), false, QStringLiteral("说明"), QString(), QStringLiteral("27.0.0"));
        // The dialog is opened without open(), which would have skipped the scale-in that is
        // measured here.
        QVariantAnimation *anim = m->scaleIn();
        QVERIFY(anim);
        // Paused so that time moves only through setCurrentTime. Otherwise the measured width
        // would depend on how fast the machine draws.
        anim->pause();
        // Width of what differs from the dimmed page on the middle row.
        auto drawnWidth = [](const QImage &img) {
            // The brightness near the left edge of the same row serves as the dimmed page's value.
            // Pixels that differ from it by more than 12 count as card, so slight differences in
            // shade are ignored.
            const int dim = img.pixelColor(5, img.height() / 2).lightness();
            int n = 0;
            for (int x = 0; x < img.width(); ++x)
                n += std::abs(img.pixelColor(x, img.height() / 2).lightness() - dim) > 12 ? 1 : 0;
            return n;
        };
        // An eighth of the 200 ms, that is 25 ms, is early enough for the card to be clearly
        // smaller than at the end.
        anim->setCurrentTime(anim->duration() / 8);
        const int growing = drawnWidth(shootUpdateLayer(f.root.get()));
        // Something is drawn although the card widget itself is hidden: while growing, a scaled
        // picture is painted in its place.
        QVERIFY(!f.part<QWidget>("updateCard")->isVisible());
        anim->setCurrentTime(anim->duration());
        // Once finished, the dialog gives up its animation, so anim must not be used after this
        // point.
        QVERIFY(!m->scaleIn());
        const QImage settled = shootUpdateLayer(f.root.get());
        const int full = drawnWidth(settled);
        // The growing card has to be between half and nine tenths of its final width. For a full
        // width of 300 that means more than 150 and less than 270.
        QVERIFY2(growing > full / 2 && growing < full * 9 / 10,
                 qPrintable(QStringLiteral("%1 of %2").arg(growing).arg(full)));
        QVERIFY(f.part<QWidget>("updateCard")->isVisible());
        // At rest the drawn width equals the widget's width exactly, so no remainder of the
        // scaling is left.
        QCOMPARE(full, f.part<QWidget>("updateCard")->width());
        // The page behind is dimmed.
        QVERIFY(settled.pixelColor(5, 5).lightness() < before.pixelColor(5, 5).lightness() - 40);
    }

    void pictures()
    {
        {
            // Each block owns its shell, so the first client and server are gone before the second
            // pair starts.
            UpdateShell f;
            QVERIFY(f.serve());
            f.server.reply("GET", kCheckPath, Reply::json(checkAnswer({{"enable", false}, {"notify", true}})));
            QVERIFY(f.show());
            useCheckVersion(*f.ctx, f.nav());
            QTRY_VERIFY(f.modal());
            UpdateModal *m = f.modal();
            if (m->scaleIn())
                m->scaleIn()->setCurrentTime(m->scaleIn()->duration());
            const QImage forced = shootUpdateLayer(f.root.get());
            save(forced, QStringLiteral("update_forced_zh"));
            // A white card in the middle, nothing below it where the close button would be.
            QCOMPARE(forced.pixelColor(200, 350), QColor(Qt::white));
            // geometry() is relative to the card's parent, while the picture covers the root
            // widget, so the rectangle has to be moved into root coordinates first.
            const QRect card = f.part<QWidget>("updateCard")->geometry().translated(
                f.part<QWidget>("updateCard")->parentWidget()->mapTo(f.root.get(), QPoint()));
            QVERIFY(forced.pixelColor(200, card.bottom() + 40) != QColor(Qt::white));
            // The download is only pretended through the state object, so the picture always shows
            // the same progress of 42 percent.
            m->state()->startDownload();
            m->state()->reportProgress(4237, 10000);
            save(shootUpdateLayer(f.root.get()), QStringLiteral("update_forced_downloading"));
        }
        {
            UpdateShell f(QStringLiteral("en_US"));
            QVERIFY(f.serve());
            // enable is left out, which gives the optional dialog with its close button.
            f.server.reply("GET", kCheckPath, Reply::json(checkAnswer({{"notify", true}})));
            QVERIFY(f.show());
            useCheckVersion(*f.ctx, f.nav());
            QTRY_VERIFY(f.modal());
            UpdateModal *m = f.modal();
            if (m->scaleIn())
                m->scaleIn()->setCurrentTime(m->scaleIn()->duration());
            const QImage optional = shootUpdateLayer(f.root.get());
            save(optional, QStringLiteral("update_optional_en"));
            // The close image is drawn centred below the card.
            QPushButton *close = f.part<QPushButton>("updateClose");
            // Again in root coordinates, to match the picture. The centre may be up to 2 pixels
            // off the middle of the 400 pixel window.
            const QPoint c = close->mapTo(f.root.get(), close->rect().center());
            QVERIFY(std::abs(c.x() - 200) <= 2);
            // Samples a point a third of the button's width to the right of its centre. A
            // lightness below 220 shows that it is not a blank white area.
            QVERIFY(optional.pixelColor(c + QPoint(close->width() / 3, 0)).lightness() < 220);
            m->state()->startDownload();
            // A total of -1 stands for an unknown size, so this picture shows the running bar with
            // the amount received.
            m->state()->reportProgress(3000000, -1);
            save(shootUpdateLayer(f.root.get()), QStringLiteral("update_optional_unknown_size"));
        }
    }
};

// As the test class is defined in this source file, its moc file has to follow here.
CORVANET_TEST_MAIN(TstUpdateModal)
#include "tst_updatemodal.moc"
