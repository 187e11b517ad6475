// Each messenger path of the whole client against the stand-in backend:
// entry screen, quick login's QR tab, tenant code "chatco", the messenger's
// QR page in the real web view (its scan simulated by the page itself), and
// the connect screen once signed in.

#include "QrFixture.h"

#include "app/Application.h"
#include "core/storage/UserInfo.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/MessageOverlay.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>

using namespace corvanet;
using namespace corvanet::test;

// One backend process serves every data row: initTestCase starts it and reads its address and CA
// file into m_apiHost and m_ca, and cleanupTestCase ends it. Each row builds a new Application on
// a temporary root of its own, while the profile folder under HOME is the same for all rows.
class TestQrDevkit : public QObject {
    Q_OBJECT

    template<typename F>
    static bool waitUntil(F condition, int ms)
    {
        // The condition is tested before the deadline, so one that already holds gives true even
        // with 0 ms. Waiting through qWait keeps the event loop turning; the client lives in this
        // thread and would stand still otherwise.
        QDeadlineTimer deadline(ms);
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            QTest::qWait(10);
        }
        return true;
    }

    // Several widgets may carry the same name, so hidden ones are passed over. Null means that no
    // visible widget has the name at this moment, which callers treat as "not yet".
    static QWidget *find(Application &app, const QString &name)
    {
        for (QWidget *w : app.window().findChildren<QWidget *>(name))
            if (w->isVisible())
                return w;
        return nullptr;
    }

    static bool tap(Application &app, const QString &name)
    {
        if (!waitUntil([&] { return find(app, name) != nullptr; }, 5000))
            return false;
        auto *button = qobject_cast<QAbstractButton *>(find(app, name));
        if (!button)
            return false;
        // click() acts without mouse events and does nothing on a disabled button, so true means
        // the button was found, not that it reacted. Callers check the effect with reach() or the
        // next tap().
        button->click();
        return true;
    }

    static bool reach(Application &app, const QString &route, int ms = 10000)
    {
        Navigator &nav = app.rootView()->navigator();
        const bool ok = waitUntil([&] { return nav.currentRouteName() == route; }, ms);
        // The outcome is taken before the transition is ended, and the transition is ended on
        // failure too. The short wait then lets queued events run before the next tap looks for
        // widgets.
        nav.finishTransition();
        QTest::qWait(20);
        return ok;
    }

private slots:
    void initTestCase()
    {
        const QString bin = QCoreApplication::applicationDirPath();
        // A skip in initTestCase skips the whole class, so a build without the backend or the
        // engine plugin reports a skip and not three failures.
        if (!QFileInfo::exists(bin + QStringLiteral("/corvanet-devserver")))
            QSKIP("the stand-in backend is not built (no devkit)");
        if (!QFileInfo::exists(webEnginePluginDir() + QStringLiteral("/libcorvanet_qrweb.so")))
            QSKIP("the web engine plugin was not built (no Qt WebEngine)");
        QVERIFY(m_data.isValid());
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_server.setStandardOutputFile(m_data.filePath(QStringLiteral("devserver.log")));
        m_server.start(bin + QStringLiteral("/corvanet-devserver"),
                       {QStringLiteral("--data-dir"), m_data.path(), QStringLiteral("--port"), QStringLiteral("0"),
                        QStringLiteral("--messenger-autoscan"), QStringLiteral("1500")});
        QVERIFY(m_server.waitForStarted());
        // A started process is not yet a listening one. The appearance of ready.json is taken as
        // the sign that the backend can be used, and the file carries the address to use, so no
        // fixed port is assumed here.
        const QString ready = m_data.filePath(QStringLiteral("ready.json"));
        QVERIFY(waitUntil([&] { return QFileInfo::exists(ready); }, 15000));
        QFile file(ready);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject info = QJsonDocument::fromJson(file.readAll()).object();
        m_apiHost = info.value(QStringLiteral("apiHost")).toString();
        m_ca = info.value(QStringLiteral("caCertificate")).toString();
        // Unreadable JSON, a missing member and a member that is not a string all end as an empty
        // string here, so this one check covers them.
        QVERIFY(!m_apiHost.isEmpty());
    }

    void cleanupTestCase()
    {
        // After a skipped setup no process was started and there is nothing to end.
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            m_server.waitForFinished(5000);
        }
    }

    void signsInThroughEachMessenger_data()
    {
        // The channel serves twice: as the end of the button's name, such as quickQr_FEISHU, and
        // as the channelType() expected of the screen. The user is the name the profile must carry
        // after that messenger's scan.
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("user");
        QTest::newRow("WeCom") << "WX_PROVIDER" << "wendy";
        QTest::newRow("DingTalk") << "DINGTALK" << "dan";
        QTest::newRow("Feishu") << "FEISHU" << "fiona";
    }
    void signsInThroughEachMessenger()
    {
        QFETCH(QString, channel);
        QFETCH(QString, user);
        QTemporaryDir root;
        ApplicationOptions options;
        options.platform = fakePlatform(root.path());
        options.platform.paths = std::make_unique<ProfileAt>(root.path(), qEnvironmentVariable("HOME") + "/profile",
                                                             QCoreApplication::applicationDirPath());
        options.timing = Timing::fast();
        options.timing.backendTimeout = std::chrono::milliseconds(15000);
        // The failure reports below print the overlay's text after waits of up to 20 s, so a
        // message has to outlast them.
        options.timing.toast = std::chrono::milliseconds(60000);
        options.timing.otpWebWait = std::chrono::milliseconds(100);
        options.timing.webPageLoadLimit = std::chrono::milliseconds(20000);
        // The connect screen's diagnostics would reach for the internet.
        options.timing.diagnosticsFirst = std::chrono::hours(1);
        options.timing.diagnosticsOnConnect = std::chrono::hours(1);
        options.extraCaFiles = {m_ca};
        // The options are moved because they own the paths object through a unique_ptr; they must
        // not be used after this line.
        auto app = std::make_unique<Application>(std::move(options));
        app->context().logger().setConsoleSink({});
        app->context().httpClient().setDefaultHost(m_apiHost);
        // The spy has to be connected before start(), or an early signal would be lost. wait()
        // then needs the signal to come while it runs the event loop.
        QSignalSpy ready(app.get(), &Application::rootViewReady);
        app->start();
        QVERIFY(ready.wait(10000));
        QVERIFY(QTest::qWaitForWindowExposed(&app->window()));

        QVERIFY(reach(*app, QStringLiteral("EnterScreen")));
        QVERIFY(tap(*app, QStringLiteral("enterStartButton")));
        QVERIFY(reach(*app, QStringLiteral("QuickScreen")));
        QVERIFY(tap(*app, QStringLiteral("quickTabQr")));
        QVERIFY(tap(*app, QStringLiteral("quickQr_") + channel));
        QVERIFY(reach(*app, QStringLiteral("TenantCodeScreen")));
        auto *field = qobject_cast<QLineEdit *>(find(*app, QStringLiteral("tenantCodeField")));
        QVERIFY(field);
        field->setText(QStringLiteral("chatco"));
        QVERIFY(tap(*app, QStringLiteral("tenantCodeNext")));
        QVERIFY(reach(*app, QStringLiteral("ThirdPartyLoginScreen")));
        // The screen can be deleted while events run, by a refused key request or by the finished
        // sign-in. The QPointer turns null then, and each later use tests for that.
        QPointer<ThirdPartyLoginScreen> screen =
            qobject_cast<ThirdPartyLoginScreen *>(app->rootView()->navigator().currentWidget());
        QVERIFY(screen);
        QCOMPARE(screen->channelType(), channel);

        // The page shows (WeCom: after its script); the scan follows by itself.
        QVERIFY(waitUntil([&] { return !screen || (screen->pageOpacity() == 1.0 && screen->webView()); }, 20000));
        // The wait above also ends when the screen is gone. This check tells that case from a
        // shown page and prints the overlay's message as the reason.
        QVERIFY2(screen, qPrintable(app->rootView()->messageOverlay().text()));
        if (channel == QStringLiteral("WX_PROVIDER")) {
            QTest::qWait(550); // the script's first replacement
            // The platform name in the file name keeps the pictures of different Qt platforms from
            // overwriting each other.
            const QString shots = QStringLiteral(CORVANET_TEST_BINARY_DIR) + QStringLiteral("/screenshots");
            QDir().mkpath(shots);
            app->window().grab().save(shots + QStringLiteral("/qrlogin_devkit_wecom_") + QGuiApplication::platformName()
                                      + QStringLiteral(".png"));
        }
        // On failure the route, the message, the page address and the last 3000 bytes of the
        // backend's log are printed, since the cause may lie on either side of the connection.
        if (!reach(*app, QStringLiteral("ConnectScreen"), 20000)) {
            QFile log(m_data.filePath(QStringLiteral("devserver.log")));
            log.open(QIODevice::ReadOnly);
            qWarning().noquote() << "route:" << app->rootView()->navigator().currentRouteName()
                                 << "message:" << app->rootView()->messageOverlay().text() << "\npage:"
                                 << (screen && screen->webView() ? screen->webView()->url().toString() : QString())
                                 << "\nbackend log:\n"
                                 << QString::fromUtf8(log.readAll().right(3000));
            QFAIL("the sign-in did not reach the connect screen");
        }
        // A depth of 1 means the login screens are off the stack, so going back cannot return to
        // them.
        QCOMPARE(app->rootView()->navigator().stackDepth(), 1);
        QVERIFY(!app->context().config().accessToken.isEmpty());
        QCOMPARE(app->context().userInfo().value().username, user);
    }

private:
    // Declared before m_server and so destroyed after it: the folder that holds the backend's data
    // and log outlives the process object.
    QTemporaryDir m_data;
    QProcess m_server;
    QString m_apiHost;
    QString m_ca;
};

int main(int argc, char **argv)
{
    // Declared before the QApplication so that the folder is removed after the application is
    // gone. The web engine's preparation runs before the application object exists, as Qt
    // WebEngine reads part of its setup at that point.
    QTemporaryDir home;
    prepareWebEngineTests(home.path());
    QApplication app(argc, argv);
    TestQrDevkit test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_qrdevkit.moc"
