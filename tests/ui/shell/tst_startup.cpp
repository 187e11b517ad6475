#include "app/Application.h"
#include "app/ClientLaunch.h"
#include "core/storage/Config.h"
#include "core/storage/PreferenceStore.h"
#include "core/api/HttpClient.h"
#include "core/logging/AppLogger.h"
#include "core/settings/CustomSet.h"
#include "core/storage/PrefKeys.h"
#include "support/TestHttpsServer.h"
#include "core/util/UiPort.h"
#include "core/crypto/Scrambler.h"
#include "support/FakeSecretStore.h"
#include "support/FakeUiPort.h"
#include "support/Files.h"
#include "support/TestEnv.h"
#include "support/TestJwt.h"
#include "ui/l10n/Lang.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/Navigator.h"
#include "ui/shell/RootView.h"
#include "ui/shell/Tray.h"
#include "support/TestMain.h"

#include <QElapsedTimer>
#include <QLocale>
#include <QLockFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace corvanet;
using namespace corvanet::test;

namespace {

std::unique_ptr<Application> startApp(const QString &root, std::function<bool()> trayAvailable = {})
{
    ApplicationOptions options;
    options.platform = fakePlatform(root);
    options.timing = Timing::fast();
    options.showWindow = false;
    options.trayAvailable = std::move(trayAvailable);
    auto app = std::make_unique<Application>(std::move(options));
    app->context().logger().setConsoleSink({});
    QSignalSpy ready(app.get(), &Application::rootViewReady);
    app->start();
    if (!ready.wait(5000))
        return nullptr;
    return app;
}

// Whether a widget of the application's root view has been painted.
class RootViewPaints : public QObject {
public:
    explicit RootViewPaints(Application &app) : m_app(app) { qApp->installEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType() && m_app.rootView()) {
            auto *widget = static_cast<QWidget *>(watched);
            if (widget == m_app.rootView() || m_app.rootView()->isAncestorOf(widget))
                painted = true;
        }
        return false;
    }

private:
    Application &m_app;
};

} // namespace

class TstStartup : public QObject {
    Q_OBJECT

private slots:
    void firstScreenFollowsTheStoredToken()
    {
        QTemporaryDir dir;
        {
            auto app = startApp(dir.path());
            QVERIFY(app);
            Navigator &nav = app->rootView()->navigator();
            QCOMPARE(nav.currentLocation(), QStringLiteral("/enter"));
            QCOMPARE(nav.stackDepth(), 1);
            // A token stored later does not move the navigator.
            const QString token = makeJwt(QDateTime::currentSecsSinceEpoch() + 3600);
            app->context().config().setToken(token, token);
            QCOMPARE(nav.currentLocation(), QStringLiteral("/enter"));
            QVERIFY(app->context().prefs().flush());
        }
        auto again = startApp(dir.path());
        QVERIFY(again);
        Navigator &nav = again->rootView()->navigator();
        QCOMPARE(nav.currentLocation(), QStringLiteral("/"));
        QCOMPARE(nav.stackDepth(), 1);
    }

    void rootViewWiresTheShell()
    {
        QTemporaryDir dir;
        auto app = startApp(dir.path());
        QVERIFY(app);
        AppContext &ctx = app->context();
        QVERIFY(ctx.hasUi());
        QVERIFY(ctx.hasLang());
        QCOMPARE(ctx.ui().isChinese(), ctx.lang().isChinese());
        QVERIFY(ctx.ui().hasCurrentScreen());
        QVERIFY(!app->window().windowIcon().isNull());
        QCOMPARE(app->window().page(), app->rootView());

        QStringList names;
        for (const StartupRoutine &r : app->startupRoutines())
            names << r.name;
        const QStringList order = {QStringLiteral("useCustomSetInit"), QStringLiteral("useSystemtray"),
                                   QStringLiteral("useCloseBehavior"), QStringLiteral("useWindowShowOnActivate")};
        int last = -1;
        for (const QString &name : order) {
            const int at = names.indexOf(name);
            QVERIFY2(at > last, qPrintable(names.join(QLatin1Char(','))));
            last = at;
        }
        QVERIFY(app->tray());
    }

    // After the routines ran, the close button hides the window when the tray
    // can bring it back, and minimises it on a desktop without a tray.
    void closeButtonFollowsTheTray_data()
    {
        QTest::addColumn<bool>("tray");
        QTest::newRow("no tray") << false;
        QTest::newRow("tray") << true;
    }
    void closeButtonFollowsTheTray()
    {
        QFETCH(bool, tray);
        QTemporaryDir dir;
        auto app = startApp(dir.path(), [tray] { return tray; });
        QVERIFY(app);
        MainWindow &window = app->window();
        // The activation reveal shows it.
        QTRY_VERIFY(window.isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(app->tray());
        QTRY_COMPARE(app->tray()->isInstalled(), tray);
        QVERIFY(!window.close());
        QCOMPARE(window.isVisible(), !tray);
        QCOMPARE(window.isMinimized(), !tray);
        // Activation brings it back either way.
        app->revealWindow();
        QVERIFY(window.isVisible());
        QVERIFY(!window.isMinimized());
    }

    // A signed-in start opens the connect screen, which sends requests at once:
    // the API host override must already be known to the very first of them.
    void signedInRestartUsesTheOverrideHostFromTheFirstRequest()
    {
        TestHttpsServer overrideHost;
        QVERIFY(overrideHost.start());
        TestHttpsServer defaultHost;
        QVERIFY(defaultHost.start());
        QTemporaryDir dir;
        {
            auto app = startApp(dir.path());
            QVERIFY(app);
            AppContext &ctx = app->context();
            ctx.config().setToken(makeJwt(QDateTime::currentSecsSinceEpoch() + 3600), QStringLiteral("r"));
            ctx.customSet().setVal(PrefKey::SPKey_CUSTOMAPIBASEURL, overrideHost.localhostPort());
            QVERIFY(ctx.prefs().flush());
        }

        ApplicationOptions options;
        options.platform = fakePlatform(dir.path());
        options.timing = Timing::fast();
        options.timing.diagnosticsFirst = std::chrono::hours(1); // they would ask public hosts
        options.showWindow = false;
        options.extraCaFiles = {overrideHost.caFilePath(), defaultHost.caFilePath()};
        Application app(std::move(options));
        app.context().logger().setConsoleSink({});
        app.context().httpClient().setDefaultHost(defaultHost.hostPort());
        QSignalSpy ready(&app, &Application::rootViewReady);
        app.start();
        QVERIFY(ready.wait(5000));
        QCOMPARE(app.rootView()->navigator().currentLocation(), QStringLiteral("/"));

        QTRY_VERIFY(overrideHost.requestCount() >= 2); // the profile and more
        QTest::qWait(200);
        QCOMPARE(defaultHost.requestCount(), 0);
        QCOMPARE(app.context().httpClient().baseUrl(),
                 QStringLiteral("https://") + overrideHost.localhostPort() + QStringLiteral("/proxy"));
    }

    // A launch with no client running goes straight on to the window; only a
    // running client that does not answer may cost the hand-over time-out.
    void launchWithoutARunningClientIsNotHeldBack()
    {
        QTemporaryDir dir;
        const QString server = QStringLiteral("corvanet-launch-test-%1").arg(QCoreApplication::applicationPid());
        const QString lock = dir.filePath(QStringLiteral("instance.lock"));
        const auto options = [&dir] {
            ApplicationOptions o;
            o.platform = fakePlatform(dir.path());
            o.timing = Timing::fast();
            o.timing.instanceHandOver = std::chrono::seconds(10);
            o.timing.diagnosticsFirst = std::chrono::hours(1);
            o.showWindow = false;
            o.trayAvailable = [] { return false; };
            return o;
        };

        ClientLaunch first(options(), server, lock);
        QElapsedTimer clock;
        qint64 readyAfter = -1;
        connect(&first, &ClientLaunch::clientStarted, this, [&](Application *client) {
            client->context().logger().setConsoleSink({});
            connect(client, &Application::rootViewReady, this, [&] { readyAfter = clock.elapsed(); });
        });
        clock.start();
        first.start();
        QTRY_VERIFY_WITH_TIMEOUT(readyAfter >= 0, 5000);
        // Well inside the ten-second hand-over time-out.
        QCOMPARE_LT(readyAfter, 2500);
        QVERIFY(first.client());

        // A second launch hands over to the first and builds no client.
        ClientLaunch second(options(), server, lock);
        QSignalSpy handedOver(&second, &ClientLaunch::handedOver);
        QSignalSpy secondStarted(&second, &ClientLaunch::clientStarted);
        second.start();
        QVERIFY(handedOver.wait(5000));
        QCOMPARE(secondStarted.count(), 0);
        QVERIFY(!second.client());
        // The running client says why its window came forward.
        AppContext &ctx = first.client()->context();
        QTRY_COMPARE(first.client()->rootView()->messageOverlay().text(),
                     ctx.ui().tr2(QStringLiteral("Corvanet 已在运行"), QStringLiteral("Corvanet is already running")));
    }

    // A client that holds the lock but does not answer is never joined by a
    // second one; the launch tells the user so instead of ending unseen.
    void aRunningClientThatDoesNotAnswerIsReported()
    {
        QTemporaryDir dir;
        const QString server = QStringLiteral("corvanet-silent-test-%1").arg(QCoreApplication::applicationPid());
        const QString lock = dir.filePath(QStringLiteral("instance.lock"));
        QLockFile running(lock);
        QVERIFY(running.tryLock(0));
        const auto options = [&dir] {
            ApplicationOptions o;
            o.platform = fakePlatform(dir.path());
            o.timing = Timing::fast();
            o.timing.instanceHandOver = std::chrono::milliseconds(200);
            o.showWindow = false;
            return o;
        };

        for (int launchNo = 0; launchNo < 2; ++launchNo) {
            ClientLaunch launch(options(), server, lock);
            QStringList notices;
            launch.setNotice([&notices](const QString &text, std::function<void()> closed) {
                notices << text;
                closed();
            });
            QSignalSpy handedOver(&launch, &ClientLaunch::handedOver);
            QSignalSpy started(&launch, &ClientLaunch::clientStarted);
            launch.start();
            QVERIFY(handedOver.wait(5000));
            const bool chinese = Lang::initialCode(std::nullopt, QLocale::system().name()) == QLatin1String("zh");
            QCOMPARE(notices, QStringList{chinese ? QStringLiteral("Corvanet 已在运行，但没有响应。请稍后再试。")
                                                  : QStringLiteral("Corvanet is already running but does not "
                                                                   "respond. Try again later.")});
            QCOMPARE(started.count(), 0);
            QVERIFY(!launch.client());
        }
    }

    // The routines after the first screen (the core library, the tray, the
    // first requests and their TLS set-up) wait for the root view's first
    // frame instead of delaying it.
    void routinesFollowTheRootViewsFirstFrame()
    {
        QTemporaryDir dir;
        ApplicationOptions options;
        options.platform = fakePlatform(dir.path());
        options.timing = Timing::fast();
        options.timing.firstFrameLimit = std::chrono::seconds(30); // only the frame can start them in time
        options.timing.diagnosticsFirst = std::chrono::hours(1);
        options.showWindow = true;
        options.trayAvailable = [] { return false; };
        Application app(std::move(options));
        app.context().logger().setConsoleSink({});
        RootViewPaints paints(app);
        bool paintedBeforeRoutines = false;
        connect(&app, &Application::rootViewReady, this, [&] { paintedBeforeRoutines = paints.painted; });
        QSignalSpy ready(&app, &Application::rootViewReady);
        app.start();
        QVERIFY(ready.wait(5000));
        QVERIFY(paintedBeforeRoutines);
    }

    // A sign-in that cannot be stored (no data-protection key) is announced
    // once, also when it is a legacy profile imported before the window
    // exists: the notice waits for the screen.
    void unrememberedSignInIsToldOnceTheScreenIsThere()
    {
        QTemporaryDir dir;
        Platform platform = fakePlatform(dir.path());
        auto keyring = std::make_shared<FakeKeyring>();
        keyring->mode = FakeKeyring::Mode::Locked;
        platform.dataProtection = std::make_unique<LinuxDataProtection>(
            platform.paths->appDataDir() + QStringLiteral("/keys"), std::make_unique<FakeSecretStore>(keyring),
            std::chrono::milliseconds(50));
        const QString access = makeJwt(QDateTime::currentSecsSinceEpoch() + 3600);
        const auto s1 = [](const QString &t) {
            return QByteArray::fromStdString(scrambler::encodeStr1(t.toStdString()));
        };
        QVERIFY(writeFile(*platform.paths->userProfileDir() + QStringLiteral("/AppData/Local/Corvanet/user.ini"),
                          "Token1=" + s1(access) + "\nToken2=" + s1(QStringLiteral("refresh-1")) + "\n"));
        AppContext ctx(std::move(platform), Timing::fast(), nullptr);
        ctx.logger().setConsoleSink({});
        QCoro::waitFor(ctx.config().init());
        QCOMPARE(ctx.config().accessToken, access);

        FakeUiPort ui;
        ui.chinese = false;
        ctx.setUi(&ui);
        const QString notice =
            QStringLiteral("The system key store is not available: this sign-in will not be remembered");
        QCOMPARE(ui.texts(QStringLiteral("toast")), QStringList{notice});
        // A sign-in later in the run is not announced again.
        ctx.config().setToken(makeJwt(QDateTime::currentSecsSinceEpoch() + 7200), QStringLiteral("refresh-2"));
        ctx.setUi(nullptr);
        ctx.setUi(&ui);
        QCOMPARE(ui.texts(QStringLiteral("toast")), QStringList{notice});
        ctx.setUi(nullptr);
    }

    void activationRevealShowsAHiddenWindow()
    {
        QTemporaryDir dir;
        auto app = startApp(dir.path());
        QVERIFY(app);
        // showWindow is off: only the 500 ms reveal (shrunk here) shows it.
        QTRY_VERIFY(app->window().isVisible());
    }
};

CORVANET_TEST_MAIN(TstStartup)
#include "tst_startup.moc"
