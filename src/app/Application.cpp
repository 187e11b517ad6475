#include "app/Application.h"

#include "app/ErrorCapture.h"
#include "core/logging/AppLogger.h"
#include "core/logging/Detach.h"
#include "core/settings/CustomSet.h"
#include "core/storage/Config.h"
#include "core/util/Clock.h"
#include "ui/shell/GuiApplication.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/RootView.h"
#include "ui/shell/SplashView.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace corvanet {

Application::Application(ApplicationOptions options, QObject *parent)
    : QObject(parent), m_options(std::move(options))
{
    m_context = std::make_unique<AppContext>(std::move(m_options.platform), m_options.timing,
                                             std::move(m_options.clock));
    installErrorCapture(&m_context->logger());
    GuiApplication::setErrorSink([logger = &m_context->logger()](const QString &error) {
        logger->reportError(error);
    });
    m_window = std::make_unique<MainWindow>();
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
    m_rootView = new RootView(*m_context);
    m_window->setPage(m_rootView);
    registerStartupRoutines();
    // Routines run after the root view's first frame.
    QTimer::singleShot(0, this, &Application::runStartupRoutines);
}

void Application::registerStartupRoutines()
{
    AppContext &ctx = *m_context;
    m_routines.push_back({QStringLiteral("useCustomSetInit"), [&ctx] { useCustomSetInit(ctx.customSet()); }, {}});
}

void Application::runStartupRoutines()
{
    for (const StartupRoutine &routine : m_routines) {
        try {
            if (routine.setUp)
                routine.setUp();
        } catch (const std::exception &err) {
            m_context->logger().reportError(routine.name + QStringLiteral(": ") + QString::fromUtf8(err.what()));
        }
    }
    AppLogger &logger = m_context->logger();
    logger.i(QStringLiteral("APP打开"));
    logger.i(QStringLiteral("version:" CORVANET_VERSION " code:" CORVANET_BUILD_CODE));

    logLifecycle(QGuiApplication::applicationState());
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &Application::logLifecycle);
    emit rootViewReady();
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
