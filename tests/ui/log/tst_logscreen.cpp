// The log screen and the log upload sheet: what the page shows for each log,
// copy, clear, the scroll buttons, and the upload against a TestHttpsServer.
// With CORVANET_SHOTS_DIR set, pictures of the screen and the sheet in both
// languages are saved there.

#include "support/FindWidget.h"
#include "support/Files.h"
#include "support/ShellFixture.h"
#include "support/TestHttpsServer.h"

#include "core/api/HttpClient.h"
#include "core/logging/AppLogger.h"
#include "core/storage/Config.h"
#include "core/storage/UserInfo.h"
#include "ui/screens/log/LogScreen.h"
#include "ui/screens/log/UploadLog.h"
#include "ui/shell/BottomSheet.h"
#include "ui/shell/MessageOverlay.h"
#include "ui/shell/ModalLayer.h"
#include "ui/shell/SnackBar.h"
#include "support/TestMain.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QtTest>

#include <mutex>

using namespace corvanet;
using namespace corvanet::test;
using Reply = TestHttpsServer::Reply;

namespace {

const QString kUploadPath = QStringLiteral("/proxy/vostra/api/vpn-client-logs/public/upClientLog");

// Does nothing unless CORVANET_SHOTS_DIR is set. A failed QVERIFY in here marks the running test
// as failed but returns only from this helper, so the caller goes on to its next step.
void save(QWidget *w, const QString &name)
{
    const QString dir = qEnvironmentVariable("CORVANET_SHOTS_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    QVERIFY(w->grab().save(QDir(dir).filePath(name + QStringLiteral(".png"))));
}

// Short intervals, but toasts that stay until the test has read them and a
// backend time-out a busy machine does not reach.
Timing shellTiming()
{
    Timing t = Timing::fast();
    t.toast = std::chrono::milliseconds(60000);
    t.backendTimeout = std::chrono::milliseconds(15000);
    return t;
}

// A shell with both log files resolved, signed in against `server`.
struct LogShell : ShellFixture {
    // Without a server the shell gets neither a backend address nor a token, which is enough for
    // the tests that only read, copy or clear logs. The upload tests pass one.
    explicit LogShell(const TestHttpsServer *server = nullptr, const QString &locale = QStringLiteral("zh_CN"))
        : ShellFixture(locale, shellTiming())
    {
        // Blocks until the configuration has been initialised, so that the token below is stored
        // in a ready configuration.
        QCoro::waitFor(ctx->config().init());
        ctx->logger().resolveFiles();
        if (server) {
            // The test server's certificate comes from its own authority, which the client has to
            // be told to accept before it can connect.
            ctx->httpClient().setExtraCaFiles({server->caFilePath()});
            ctx->httpClient().setDefaultHost(server->hostPort());
            ctx->config().setToken(QStringLiteral("eyJhbGciOiJub25lIn0.eyJleHAiOjQxMDI0NDQ4MDB9.sig"),
                                   QStringLiteral("refresh"));
        }
        // The two names differ on purpose: the upload body must carry vpnUserName, and equal
        // values would hide a mix-up.
        UserInfoType profile;
        profile.username = QStringLiteral("wangxm");
        profile.vpnUserName = QStringLiteral("vpn-wangxm");
        ctx->userInfo().updateInfo(profile);
        nav().registerScreen<LogScreen>(QStringLiteral("LogScreen"));
    }

    // Both path helpers dereference the result unchecked and so rely on resolveFiles() having run
    // in the constructor.
    QString appPath() const { return *ctx->logger().getLogFilePath(AppLogger::kAppKey); }
    QString corePath() const { return *ctx->logger().getLogFilePath(AppLogger::kCoreKey); }

    // Opens the log screen and waits until it has loaded.
    LogScreen *open()
    {
        // The page text ends with the path of the log it shows, so that ending is the sign that
        // loading is done. The wait looks for the application log, the one a fresh screen starts
        // on. Its result is dropped, so a screen that never loads is still returned and fails at
        // the caller's text check.
        nav().start(QStringLiteral("/log"));
        auto *screen = qobject_cast<LogScreen *>(nav().currentWidget());
        // loaded once it shows, after its first frame; callers check the text themselves
        if (screen)
            (void)QTest::qWaitFor([this] { return text().endsWith(appPath()); });
        return screen;
    }
    LogScreen *screen() const { return qobject_cast<LogScreen *>(nav().currentWidget()); }
    QString text() const
    {
        // Gives an empty text while there is no log page, which lets open() poll it before the
        // widget exists.
        auto *edit = root->findChild<QPlainTextEdit *>(QStringLiteral("logText"));
        return edit ? edit->toPlainText() : QString();
    }
    void click(const QString &name) { QTest::mouseClick(find<QAbstractButton>(root.get(), name), Qt::LeftButton); }
};

} // namespace

// One server and one route serve all tests in the class. The route handler records each upload
// body in `uploads`, and the tests read that list only through the two locking helpers. Because
// the list outlives a single test, a test that counts uploads has to empty it first.
class LogScreenTest : public QObject {
    Q_OBJECT

    TestHttpsServer server;
    std::mutex mutex;
    QList<Json> uploads;
    // The "code" of the next upload answers; a test sets it before it presses the upload button.
    int answerCode = 0;

    // Leaves the list as it is, so it can be polled repeatedly while waiting for a request;
    // takeUploads() empties it.
    int uploadCount()
    {
        std::lock_guard lock(mutex);
        return int(uploads.size());
    }
    QList<Json> takeUploads()
    {
        std::lock_guard lock(mutex);
        return std::exchange(uploads, {});
    }

private slots:
    void initTestCase()
    {
        QVERIFY(server.start());
        // The message says "refused" even with code 0, so a "Success" shown to the user cannot
        // have been taken from the answer.
        server.route("POST", kUploadPath, [this](const TestHttpsServer::Request &r) {
            std::lock_guard lock(mutex);
            uploads << r.json();
            return Reply::json({{"code", answerCode}, {"msg", "refused"}});
        });
    }

    void threeLinesShowTextCountAndPath()
    {
        LogShell f;
        // Written after the shell is built, so the file holds exactly these lines whatever was
        // logged during set-up. The first line is not ASCII and also checks the decoding.
        QVERIFY(writeFile(f.appPath(), "一\ntwo\nthree\n"));
        LogScreen *s = f.open();
        QVERIFY(s);
        QCOMPARE(f.nav().currentLocation(), QStringLiteral("/log"));
        QCOMPARE(s->selectedKey(), AppLogger::kAppKey);
        QCOMPARE(f.text(), "一\ntwo\nthree\n3行\n" + f.appPath());

        // No automatic refresh: a new line shows only after a reload.
        f.ctx->logger().i(QStringLiteral("later"));
        // Gives an unwanted automatic refresh a moment to show itself.
        QTest::qWait(20);
        QCOMPARE(f.text(), "一\ntwo\nthree\n3行\n" + f.appPath());
        f.click(QStringLiteral("logRefresh"));
        // Checked straight after the click without waiting, so the reload has to finish within the
        // click. The count goes from 3 to 4 because the logger appended one line to the file
        // written above.
        QVERIFY(f.text().contains(QStringLiteral("later")));
        QVERIFY(f.text().endsWith("4行\n" + f.appPath()));
    }

    void lineCount_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("shown");
        // The count is the number of line ends, not of pieces of text, and P stands in for the
        // path. "a\nb" has one line end, so it counts as 1, and the count follows the b directly
        // because no line end is added before it.
        QTest::newRow("empty") << "" << "0行\nP";
        QTest::newRow("no final line end") << "a\nb" << "a\nb1行\nP";
        QTest::newRow("blank lines count") << "\n\n" << "\n\n2行\nP";
    }
    void lineCount()
    {
        QFETCH(QString, content);
        QFETCH(QString, shown);
        QCOMPARE(LogScreen::pageText(content, QStringLiteral("P")), shown);
    }

    // The core log with its backups, oldest first; the tabs switch what shows
    // and which button is dark.
    void tabsSwitchTheLog()
    {
        LogShell f;
        QVERIFY(writeFile(f.appPath(), "app\n"));
        // The higher the number of a backup, the older it is, so the page has to read .2, then .1,
        // then the current file.
        QVERIFY(writeFile(f.corePath() + ".2", "old\n"));
        QVERIFY(writeFile(f.corePath() + ".1", "mid\n"));
        QVERIFY(writeFile(f.corePath(), "new\n"));
        LogScreen *s = f.open();
        auto *app = find<QPushButton>(f.root.get(), QStringLiteral("logTabApp"));
        auto *core = find<QPushButton>(f.root.get(), QStringLiteral("logTabCore"));
        // Taken while the application tab is selected: its style is the dark one and the other
        // tab's the grey one. After the switch the two must have changed places.
        const QString darkStyle = app->styleSheet();
        const QString greyStyle = core->styleSheet();
        QVERIFY(darkStyle != greyStyle);

        f.click(QStringLiteral("logTabCore"));
        QCOMPARE(s->selectedKey(), AppLogger::kCoreKey);
        // The count covers all three files together, while the path names the current file alone.
        QCOMPARE(f.text(), "old\nmid\nnew\n3行\n" + f.corePath());
        QCOMPARE(core->styleSheet(), darkStyle);
        QCOMPARE(app->styleSheet(), greyStyle);
        // the buttons read the same in both languages
        f.lang->switchLocale();
        // The shell started in Chinese, so the language is now English: the tab and copy buttons
        // keep their Chinese text while the title and the caption are translated.
        QCOMPARE(core->text(), QStringLiteral("连接日志"));
        QCOMPARE(find<QPushButton>(f.root.get(), QStringLiteral("logCopy"))->text(), QStringLiteral("复制"));
        QCOMPARE(find<QLabel>(f.root.get(), QStringLiteral("logTitle"))->text(), QStringLiteral("Log Details"));
        QCOMPARE(find<QLabel>(f.root.get(), QStringLiteral("logReportCaption"))->text(), QStringLiteral("Report Log"));

        f.click(QStringLiteral("logTabApp"));
        QCOMPARE(f.text(), "app\n1行\n" + f.appPath());
    }

    // The header band: the title with the four text buttons in a row under
    // it, the mail button with its caption on the right; the card below
    // holds the log alone.
    void headerBandHoldsTheButtons_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("zh") << "zh_CN";
        QTest::newRow("en") << "en_US";
    }
    void headerBandHoldsTheButtons()
    {
        QFETCH(QString, locale);
        LogShell f(nullptr, locale);
        // A fixed size, set before showing, gives the same layout on every run; the geometry
        // checks below need a window that has been laid out.
        f.root->setFixedSize(400, 700);
        QVERIFY(f.show());
        QVERIFY(f.open());
        QWidget *root = f.root.get();
        // The widgets have different parents, so their rectangles can be compared only after
        // mapping them to the root view.
        auto at = [root](QWidget *w) { return QRect(w->mapTo(root, QPoint(0, 0)), w->size()); };
        auto *card = find<QWidget>(root, QStringLiteral("logCard"));
        const QRect cardRect = at(card);
        const QRect title = at(find<QWidget>(root, QStringLiteral("logTitle")));
        const QRect mail = at(find<QWidget>(root, QStringLiteral("logReport")));
        const QRect caption = at(find<QWidget>(root, QStringLiteral("logReportCaption")));
        QVERIFY(card->isAncestorOf(find<QWidget>(root, QStringLiteral("logText"))));

        // Grows to the union of the buttons seen so far and is null before the first. Each later
        // button must start to the right of that union and share its vertical centre, which proves
        // both the order and the single row.
        QRect row;
        for (const QString name : {QStringLiteral("logCopy"), QStringLiteral("logTabApp"), QStringLiteral("logTabCore"),
                                   QStringLiteral("logClear")}) {
            auto *button = find<QWidget>(root, name);
            QVERIFY2(!card->isAncestorOf(button), qPrintable(name));
            const QRect r = at(button);
            QVERIFY2(r.top() >= title.bottom(), qPrintable(name));
            QVERIFY2(r.bottom() < cardRect.top(), qPrintable(name));
            QVERIFY2(r.right() < mail.left(), qPrintable(name));
            // one row, left to right: copy, log, core log, clear
            if (!row.isNull()) {
                QCOMPARE(r.center().y(), row.center().y());
                QVERIFY2(r.left() > row.right(), qPrintable(name));
            }
            row = row.isNull() ? r : row.united(r);
        }
        // the row starts under the title
        QVERIFY(qAbs(row.left() - title.left()) <= 12);
        // the upload button on the right, its caption under it, above the card
        QVERIFY(mail.left() > title.right());
        // QRect::bottom() is the last row inside the rectangle, so the next widget directly below
        // begins one past it.
        QVERIFY(caption.top() >= mail.bottom());
        QVERIFY(caption.bottom() < cardRect.top());
    }

    void clearingTheCoreLogKeepsTheApplicationLog()
    {
        LogShell f;
        // Kept in a variable for the byte-for-byte comparison after the other log is cleared.
        const QByteArray appLog = "app 1\napp 2\n";
        QVERIFY(writeFile(f.appPath(), appLog));
        QVERIFY(writeFile(f.appPath() + ".1", "app 0\n"));
        QVERIFY(writeFile(f.corePath() + ".2", "old\n"));
        QVERIFY(writeFile(f.corePath() + ".1", "mid\n"));
        QVERIFY(writeFile(f.corePath(), "new\n"));
        f.open();
        f.click(QStringLiteral("logTabCore"));
        f.click(QStringLiteral("logClear"));
        // at once, with no confirmation
        QVERIFY(ModalLayer::openOn(f.nav().overlayHost()).isEmpty());
        QCOMPARE(f.text(), "0行\n" + f.corePath());
        // The current file is emptied but stays in place; only the numbered backups are deleted.
        QVERIFY(QFile::exists(f.corePath()));
        QCOMPARE(QFile(f.corePath()).size(), 0);
        QVERIFY(!QFile::exists(f.corePath() + ".1"));
        QVERIFY(!QFile::exists(f.corePath() + ".2"));
        QCOMPARE(readFile(f.appPath()), appLog);
        QVERIFY(QFile::exists(f.appPath() + ".1"));
        // later core lines go to the same file
        f.ctx->logger().iSingbox(QStringLiteral("again"));
        // The page does not follow the file, so the new line needs a reload. The count of 1 shows
        // that nothing from before the clearing came back.
        f.click(QStringLiteral("logRefresh"));
        QVERIFY(f.text().endsWith("1行\n" + f.corePath()));
    }

    void copyPutsOnlyTheLogOnTheClipboard_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("note");
        QTest::newRow("zh") << "zh_CN" << "已复制";
        QTest::newRow("en") << "en_US" << "Copied";
    }
    void copyPutsOnlyTheLogOnTheClipboard()
    {
        QFETCH(QString, locale);
        QFETCH(QString, note);
        LogShell f(nullptr, locale);
        QVERIFY(writeFile(f.appPath(), "line a\nline b\n"));
        f.open();
        f.click(QStringLiteral("logCopy"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("line a\nline b\n"));
        SnackBar *bar = SnackBar::current(f.nav());
        QVERIFY(bar);
        QCOMPARE(bar->text(), note);
        // at the bottom of the page
        QCOMPARE(bar->geometry().bottom(), f.nav().currentWidget()->rect().bottom());
        // for Timing::snackBar
        QTRY_VERIFY_WITH_TIMEOUT(!SnackBar::current(f.nav()), 2000);
    }

    // A log without any file shows empty with the count 0, and copies empty.
    void missingLogIsEmpty()
    {
        LogShell f;
        // The removal has to succeed, so this also shows that building the shell had already
        // created the file.
        QVERIFY(QFile::remove(f.corePath()));
        f.open();
        f.click(QStringLiteral("logTabCore"));
        QCOMPARE(f.text(), "0行\n" + f.corePath());
        // Something must be there beforehand, or an empty clipboard would not prove that the copy
        // replaced it.
        QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
        f.click(QStringLiteral("logCopy"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
    }

    void scrollButtons()
    {
        LogShell f;
        QByteArray many;
        // Enough lines to overflow the view; without a scroll range the buttons would have nothing
        // to do.
        for (int i = 0; i < 400; ++i)
            many += "line " + QByteArray::number(i) + "\n";
        QVERIFY(writeFile(f.appPath(), many));
        QVERIFY(f.show());
        LogScreen *s = f.open();
        QScrollBar *bar = find<QPlainTextEdit>(f.root.get(), QStringLiteral("logText"))->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), 0); // no automatic scrolling
        f.click(QStringLiteral("logBottom"));
        QCOMPARE(bar->value(), 0); // starts after the next frame
        // The animation exists only once the delayed start has happened, so wait for it before
        // reading its duration.
        QTRY_VERIFY(s->scrollAnimation());
        QCOMPARE(s->scrollAnimation()->duration(), int(f.ctx->timing.logScroll.count()));
        QTRY_COMPARE(bar->value(), bar->maximum());
        f.click(QStringLiteral("logTop"));
        QTRY_COMPARE(bar->value(), 0);
    }

    // The sheet, the exact body with an empty core log, "Success" on code 0
    // with the sheet still open, repeated uploads, and both ways to close.
    void uploadSheet()
    {
        LogShell f(&server);
        QVERIFY(f.show());
        const QByteArray appLog = "[INFO] 2026-06-24 09:05:03.042: APP打开\n";
        QVERIFY(writeFile(f.appPath(), appLog));
        // Drops whatever earlier tests left in the shared list, so the size check below counts
        // this test's upload alone.
        takeUploads();
        answerCode = 0;
        f.open();

        f.click(QStringLiteral("logReport"));
        auto *sheet = qobject_cast<ActionSheet *>(BottomSheet::current(f.nav()));
        QVERIFY(sheet);
        QCOMPARE(sheet->message(), QStringLiteral("如若有异常,请上报日志并联系我们.若无异常,请勿上传"));
        QPushButton *report = sheet->actionButton(0);
        QCOMPARE(report->text(), QStringLiteral("上报日志"));
        QVERIFY(report->styleSheet().contains(QStringLiteral("#FF3B30"))); // red
        // No second action: the sheet offers the upload and the cancel button, nothing else.
        QVERIFY(!sheet->actionButton(1));
        QCOMPARE(sheet->cancelButton()->text(), QStringLiteral("取消"));
        // Jumps to the end of the opening slide so that the buttons are at their final place when
        // they are clicked.
        if (sheet->slide())
            sheet->slide()->setCurrentTime(sheet->slide()->duration());

        QTest::mouseClick(report, Qt::LeftButton);
        // The toast time of 60 seconds in shellTiming() keeps this message up while it is being
        // checked.
        QTRY_COMPARE(f.root->messageOverlay().text(), QStringLiteral("Success"));
        QCOMPARE(f.root->messageOverlay().kind(), MessageOverlay::Kind::success);
        QCOMPARE(BottomSheet::current(f.nav()), sheet);
        QVERIFY(!sheet->isClosed());

        const QList<Json> sent = takeUploads();
        QCOMPARE(sent.size(), 1);
        // Each log follows its own heading, with a line end between the two parts. The application
        // log already ends with one, so a blank line appears before the second heading, and with
        // an empty core log the text stops right after that heading.
        const Json expected = {{"logStr", "普通日志:\n" + appLog.toStdString() + "\n网络日志:\n"},
                               {"version", CORVANET_VERSION},
                               {"osType", "windows"},
                               {"clientId", "4c4c4544-0042-3510-8052-b4c04f4e3232"},
                               {"osDetail", "10"},
                               {"username", "vpn-wangxm"}};
        // Comparing the dumped text makes a failure print both bodies.
        QCOMPARE(dumpJson(sent.first()), dumpJson(expected));

        // Each press sends again; a refusal shows nothing more here.
        answerCode = 5;
        // Takes the earlier "Success" away, so that it cannot be mistaken for a message about the
        // refused upload.
        f.root->messageOverlay().dismiss();
        QTest::mouseClick(report, Qt::LeftButton);
        QTRY_COMPARE(uploadCount(), 1);
        // Empties the list again, so the check at the end sees only what was sent after this
        // point.
        takeUploads();
        QTRY_COMPARE(f.root->messageOverlay().kind(), MessageOverlay::Kind::none);
        QVERIFY(!sheet->isClosed());

        // Cancel closes without sending.
        QPointer<ActionSheet> open(sheet);
        // Nothing may be sent by this click; the empty list at the end of the test covers it.
        QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
        QVERIFY(sheet->isClosed() || !open);
        ShellFixture::flushDeletes();
        QVERIFY(!BottomSheet::current(f.nav()));

        // A tap outside closes it too.
        ActionSheet *again = uploadLog(f.nav());
        QVERIFY(again);
        if (again->slide())
            again->slide()->setCurrentTime(again->slide()->duration());
        // The sheet widget receives clicks outside its panel as well. The panel sits at the
        // bottom, so a point 10 pixels below the top edge, halfway across, lies outside it.
        QTest::mouseClick(again, Qt::LeftButton, {}, QPoint(again->width() / 2, 10));
        ShellFixture::flushDeletes();
        QVERIFY(!BottomSheet::current(f.nav()));
        // Leaves a stray request time to arrive before the list is checked; neither way of closing
        // may have sent one.
        QTest::qWait(20);
        QVERIFY(takeUploads().isEmpty());
    }

    void uploadSheetInEnglish()
    {
        LogShell f(&server, QStringLiteral("en_US"));
        f.open();
        // Opens the sheet directly, without going through the button on the screen.
        ActionSheet *sheet = uploadLog(f.nav());
        QVERIFY(sheet);
        QCOMPARE(sheet->message(), QStringLiteral("If there is any abnormality, please report the log and contact us. "
                                                  "If there is no abnormality, please do not upload"));
        QCOMPARE(sheet->actionButton(0)->text(), QStringLiteral("Report Log"));
        QCOMPARE(sheet->cancelButton()->text(), QStringLiteral("Cancel"));
    }

    void pictures_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("zh") << "zh_CN";
        QTest::newRow("en") << "en_US";
    }
    void pictures()
    {
        QFETCH(QString, locale);
        LogShell f(&server, locale);
        f.root->setFixedSize(400, 700);
        QVERIFY(f.show());
        f.ctx->logger().i(QStringLiteral("APP打开"));
        f.ctx->logger().i(QStringLiteral("版本号: 26.7.0"));
        // The log is filled before the screen opens because the page reads it on loading and does
        // not follow later lines.
        for (int i = 0; i < 60; ++i)
            f.ctx->logger().i(QStringLiteral("连通性检测-》服务器连通性：200"));
        f.ctx->logger().iSingbox(QStringLiteral("INFO[0000] started"));
        f.open();
        // The row's tag becomes part of the file names, for example log_zh.png and
        // log_upload_en.png, so the two languages do not overwrite each other.
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        // Grabbed whether or not pictures are saved, so the paint check below runs without
        // CORVANET_SHOTS_DIR too.
        const QImage page = f.root->grab().toImage();
        // the page is painted: the header band's dark mail button is there
        auto *mail = find<QWidget>(f.root.get(), QStringLiteral("logReport"));
        const QPoint centre = mail->mapTo(f.root.get(), mail->rect().center());
        // qGray runs from 0 for black to 255 for white. The sample is taken 14 pixels above the
        // centre of the button, and a value under 100 means the dark fill was painted there.
        QVERIFY(qGray(page.pixel(centre + QPoint(0, -14))) < 100);
        save(f.root.get(), "log_" + tag);
        f.click(QStringLiteral("logTabCore"));
        save(f.root.get(), "log_core_" + tag);

        ActionSheet *sheet = uploadLog(f.nav());
        if (sheet->slide())
            sheet->slide()->setCurrentTime(sheet->slide()->duration());
        // Lets pending layout and paint events run after the jump to the slide's end, so the
        // picture shows the sheet settled.
        QCoreApplication::processEvents();
        save(f.root.get(), "log_upload_" + tag);
    }
};

CORVANET_TEST_MAIN(LogScreenTest)
#include "tst_logscreen.moc"
