#pragma once

#include "app/AppContext.h"
#include "ui/shell/RootView.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

namespace corvanet {

class Lang;
class MainWindow;
class QtTranslations;
class RootView;
class Tray;
class WindowShowOnActivate;

struct ApplicationOptions {
    Platform platform = Platform::native();
    Timing timing;
    std::unique_ptr<Clock> clock; // system clock when empty
    // Extra CA certificates trusted for the backend (dev builds and tests).
    QStringList extraCaFiles;
    // Whether to show the window (e2e tests on the offscreen platform show it too).
    bool showWindow = true;
    // Whether the desktop has a tray; empty asks the desktop.
    std::function<bool()> trayAvailable;
};

// One start-up routine of the root view: its set-up runs once after the root
// view first shows, its tear-down when the root view goes away.
struct StartupRoutine {
    QString name;
    std::function<void()> setUp;
    std::function<void()> tearDown;
    // Runs before the first screen is created instead of after the first
    // frame: the first screen may send requests at once.
    bool beforeFirstScreen = false;
};

// The whole client: context, window, splash, root view and start-up order.
// main() builds exactly one; end-to-end tests build theirs the same way.
class Application : public QObject {
    Q_OBJECT
public:
    explicit Application(ApplicationOptions options, QObject *parent = nullptr);
    ~Application() override;

    void start();
    AppContext &context() { return *m_context; }
    MainWindow &window() { return *m_window; }
    RootView *rootView() const { return m_rootView; }
    const std::vector<StartupRoutine> &startupRoutines() const { return m_routines; }
    // Brings the window forward (a second launch asked for it).
    void revealWindow();
    // Awaited by the tray's exit before the application ends (the tunnel's disconnect).
    void setBeforeExit(std::function<QCoro::Task<>()> beforeExit);
    Tray *tray() const { return m_tray.get(); }

signals:
    // The root view replaced the splash and its start-up routines ran.
    void rootViewReady();

private:
    void showWindow();
    void showRootView();
    void registerStartupRoutines();
    void runRoutinesAfterFirstFrame();
    void runStartupRoutinesOnce();
    void runStartupRoutines();
    bool eventFilter(QObject *watched, QEvent *event) override;
    void runRoutine(const StartupRoutine &routine);
    void logLifecycle(Qt::ApplicationState state);
    QCoro::Task<> runBeforeExit();

    ApplicationOptions m_options;
    std::unique_ptr<AppContext> m_context;
    std::unique_ptr<MainWindow> m_window;
    QPointer<RootView> m_rootView;
    std::unique_ptr<Lang> m_lang;
    std::unique_ptr<QtTranslations> m_qtTranslations;
    std::unique_ptr<Tray> m_tray;
    std::unique_ptr<WindowShowOnActivate> m_showOnActivate;
    QMetaObject::Connection m_closeBehavior;
    std::function<QCoro::Task<>()> m_beforeExit;
    std::vector<StartupRoutine> m_routines;
    QString m_lastLifecycle;
    bool m_started = false;
    bool m_routinesRan = false;
};

} // namespace corvanet
