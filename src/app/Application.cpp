#include "app/Application.h"

#include "app/ErrorCapture.h"
#include "app/Routes.h"
#include "core/api/HttpClient.h"
#include "core/logging/AppLogger.h"
#include "core/logging/Detach.h"
#include "core/settings/CustomSet.h"
#include "core/storage/Config.h"
#include "core/tunnel/AccessServerClient.h"
#include "core/tunnel/ConfigCache.h"
#include "core/tunnel/VpnHandler.h"
#include "core/util/Clock.h"
#include "ui/l10n/Lang.h"
#include "ui/l10n/QtTranslations.h"
#include "ui/screens/update/CheckVersion.h"
#include "ui/shell/GuiApplication.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/Navigator.h"
#include "ui/shell/RootView.h"
#include "ui/shell/SplashView.h"
#include "ui/shell/Theme.h"
#include "ui/shell/Tray.h"
#include "ui/shell/WindowBehavior.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QPointer>
#include <QScreen>
#include <QTimer>

namespace corvanet {

Application::Application(ApplicationOptions options, QObject *parent)
    : QObject(parent), m_options(std::move(options))
{
    m_context = std::make_unique<AppContext>(std::move(m_options.platform), m_options.timing,
                                             std::move(m_options.clock));
    installErrorCapture(&m_context->logger());
    m_context->httpClient().setExtraCaFiles(m_options.extraCaFiles);
    m_context->accessServerClient().setExtraCaFiles(m_options.extraCaFiles);
    GuiApplication::setErrorSink([logger = &m_context->logger()](const QString &error) {
        logger->reportError(error);
    });
    m_window = std::make_unique<MainWindow>();
    m_window->setWindowIcon(QIcon(QStringLiteral(":/assets/icon/app_icon.png")));
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        installAppTheme(*app);
}

Application::~Application()
{
    if (m_rootView) {
        emit m_rootView->goingAway();
        for (auto it = m_routines.rbegin(); it != m_routines.rend(); ++it) {
            if (it->tearDown)
                it->tearDown();
        }
    }
    m_window.reset();
    m_context->setUi(nullptr);
    m_context->setLang(nullptr);
    GuiApplication::setErrorSink({});
    installErrorCapture(nullptr);
}

void Application::start()
{
    if (m_started)
        return;
    m_started = true;
    AppLogger &logger = m_context->logger();

    // The log files resolve after the current event; lines written before that
    // reach the console only.
    QTimer::singleShot(0, this, [&logger] { logger.resolveFiles(); });

    m_window->setPage(new SplashView);
    showWindow();

    Config &config = m_context->config();
    connect(&config, &Config::ready, this, &Application::showRootView, Qt::SingleShotConnection);
    detach(config.init(), logger);
}

void Application::showWindow()
{
    if (!m_options.showWindow)
        return;
    // A window left maximised, minimised or full-screen comes back normal.
    m_window->setWindowState(Qt::WindowNoState);
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        m_window->move(area.center() - QPoint(MainWindow::kWidth / 2, MainWindow::kHeight / 2));
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void Application::showRootView()
{
    AppContext &ctx = *m_context;
    m_lang = std::make_unique<Lang>(ctx.prefs());
    ctx.setLang(m_lang.get());
    // Before the first screen, so Qt's own texts are in its language from the start.
    m_qtTranslations = std::make_unique<QtTranslations>(*m_lang);
    m_rootView = new RootView(ctx);
    Navigator &navigator = m_rootView->navigator();
    registerRoutes(navigator);
    registerStartupRoutines();
    // The advanced settings name the backend host, and a signed-in start's
    // connect screen sends its first requests as soon as it exists.
    for (const StartupRoutine &routine : m_routines) {
        if (routine.beforeFirstScreen)
            runRoutine(routine);
    }
    ctx.setUi(&m_rootView->uiPort());
    // Decided once, from the token loaded at start: a later sign-in does not change it.
    navigator.start(Navigator::initialLocation(ctx.config().accessToken));
    m_window->setPage(m_rootView);
    runRoutinesAfterFirstFrame();
}

void Application::runRoutinesAfterFirstFrame()
{
    // The other routines (the core library, the tray, the first requests with
    // their TLS set-up) must not delay the root view's first frame. Qt posts
    // updates at low priority and the window may not even be exposed yet, so
    // the routines wait for the frame itself: its first paint event, then one
    // more turn, by which it has been flushed. A window that is not shown
    // paints nothing; one that is shown but stays off screen waits at most
    // Timing::firstFrameLimit.
    if (!m_window->isVisible()) {
        QTimer::singleShot(0, this, &Application::runStartupRoutinesOnce);
        return;
    }
    // Every widget of the root view counts: opaque children cover it whole.
    qApp->installEventFilter(this);
    QTimer::singleShot(m_context->timing.firstFrameLimit, this, &Application::runStartupRoutinesOnce);
}

bool Application::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Paint && m_rootView && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        if (widget == m_rootView || m_rootView->isAncestorOf(widget)) {
            qApp->removeEventFilter(this);
            QTimer::singleShot(0, this, &Application::runStartupRoutinesOnce);
        }
    }
    return QObject::eventFilter(watched, event);
}

void Application::runStartupRoutinesOnce()
{
    if (m_routinesRan)
        return;
    m_routinesRan = true;
    qApp->removeEventFilter(this);
    runStartupRoutines();
}

void Application::registerStartupRoutines()
{
    AppContext &ctx = *m_context;
    m_routines.push_back(
        {QStringLiteral("useCustomSetInit"), [&ctx] { useCustomSetInit(ctx.customSet()); }, {}, true});
    m_routines.push_back({QStringLiteral("useVpnHandlerInit"), [&ctx] { useVpnHandlerInit(ctx.vpnHandler()); },
                          [&ctx] { useVpnHandlerTearDown(ctx.vpnHandler(), ctx.logger()); }});
    // The tray is set up right after these steps; its tear-down removes it.
    m_routines.push_back({QStringLiteral("useSystemtray"),
                          [this, &ctx] {
                              m_tray = std::make_unique<Tray>(*m_window, ctx.logger(), ctx.timing.trayRecheck);
                              if (m_options.trayAvailable)
                                  m_tray->setTrayAvailable(m_options.trayAvailable);
                              m_tray->setBeforeExit([this] { return runBeforeExit(); });
                              m_tray->setEndApplication([this] {
                                  // The window goes first, then the application ends.
                                  m_window->allowClose();
                                  m_window->close();
                                  QCoreApplication::quit();
                              });
                              QTimer::singleShot(0, m_tray.get(), [tray = m_tray.get()] { tray->install(); });
                          },
                          [this] { m_tray.reset(); }});
    m_routines.push_back({QStringLiteral("useCloseBehavior"), [this] {
                              m_closeBehavior = useCloseBehavior(*m_window, [this] {
                                  return m_tray && m_tray->offersWayBack();
                              });
                          },
                          [this] { QObject::disconnect(m_closeBehavior); }});
    m_routines.push_back({QStringLiteral("useWindowShowOnActivate"),
                          [this, &ctx] {
                              m_showOnActivate = std::make_unique<WindowShowOnActivate>(*m_window,
                                                                                        ctx.timing.activationDelay);
                          },
                          [this] { m_showOnActivate.reset(); }});
    m_routines.push_back({QStringLiteral("useCheckVersion"),
                          [this, &ctx] { useCheckVersion(ctx, m_rootView->navigator()); }, {}});
}

void Application::revealWindow()
{
    if (m_window)
        corvanet::revealWindow(*m_window);
}

QCoro::Task<> Application::runBeforeExit()
{
    // The core is closed before the window goes, so no tunnel outlives the
    // client, and its sessions are released while the event loop still runs.
    QPointer<Application> self(this);
    m_context->announceEnding();
    m_context->vpnHandler().disconnect();
    co_await m_context->configCache().waitForReleases(m_context->timing.exitReleaseLimit);
    if (self && m_beforeExit)
        co_await m_beforeExit();
}

void Application::setBeforeExit(std::function<QCoro::Task<>()> beforeExit)
{
    m_beforeExit = std::move(beforeExit);
}

void Application::runStartupRoutines()
{
    for (const StartupRoutine &routine : m_routines) {
        if (!routine.beforeFirstScreen)
            runRoutine(routine);
    }
    AppLogger &logger = m_context->logger();
    logger.i(QStringLiteral("APP打开"));
    logger.i(QStringLiteral("version:" CORVANET_VERSION " code:" CORVANET_BUILD_CODE));

    logLifecycle(QGuiApplication::applicationState());
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &Application::logLifecycle);
    emit rootViewReady();
}

void Application::runRoutine(const StartupRoutine &routine)
{
    try {
        if (routine.setUp)
            routine.setUp();
    } catch (const std::exception &err) {
        m_context->logger().reportError(routine.name + QStringLiteral(": ") + QString::fromUtf8(err.what()));
    }
}

void Application::logLifecycle(Qt::ApplicationState state)
{
    QString name;
    switch (state) {
    case Qt::ApplicationActive: name = QStringLiteral("resumed"); break;
    case Qt::ApplicationInactive: name = QStringLiteral("inactive"); break;
    case Qt::ApplicationHidden: name = QStringLiteral("hidden"); break;
    case Qt::ApplicationSuspended: name = QStringLiteral("paused"); break;
    }
    if (name == m_lastLifecycle)
        return;
    m_lastLifecycle = name;
    m_context->logger().i(QStringLiteral("AppLifecycle:") + name + QLatin1Char(' ')
                          + (state == Qt::ApplicationActive ? QStringLiteral("回到前台")
                                                            : QStringLiteral("进入后台或其他")));
}

} // namespace corvanet
