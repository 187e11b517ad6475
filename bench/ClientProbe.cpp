// The whole client as a user starts it (the launch sequence of main.cpp),
// reporting what the minimal window (WindowFloor.cpp) reports, measured the
// same way, and optionally its cost while connected.
//
//   corvanet_bench_client [--ca FILE]... [--settle-ms N]
//                         [--connect ACCOUNT PASSWORD [--idle-seconds S]]
//
// After the root view's first frame: "start_ms", "start_proc_ms",
// "rss_frame_kb"; N ms later (default 1000), on the entry screen:
// "rss_settled_kb" and "webengine" (1 when a Qt WebEngine library is mapped).
// With --connect it then signs in through the screens the way a user does
// (password tab, first organization), connects to the first line, and prints
// "rss_connected_kb" once connected and settled, then hides the window, waits
// until the one-off work after connecting is over (the diagnostics 5 and 10 s
// in) and prints "cpu_idle_percent" (of one core, over S seconds, default 60)
// and "webengine" again. The backend is whatever the preferences name (the
// bench seeds them); --ca adds the CA it is trusted by.
//
// Exit code 0 when every figure was taken, else 1 with the reason on stderr.

#include "FirstFrame.h"
#include "ProcStats.h"

#include "app/AppContext.h"
#include "app/ClientLaunch.h"
#include "core/tunnel/VpnHandler.h"
#include "ui/shell/GuiApplication.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/Navigator.h"
#include "ui/shell/RootView.h"

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

using namespace corvanet;
using namespace corvanet::bench;
using namespace std::chrono_literals;

namespace {

struct Args {
    QStringList caFiles;
    int settleMs = 1000;
    std::optional<std::pair<QString, QString>> account;
    int idleSeconds = 60;
};

Args parseArgs(int argc, char **argv)
{
    Args args;
    for (int i = 1; i < argc; ++i) {
        const auto is = [&](const char *name, int values) {
            return std::strcmp(argv[i], name) == 0 && i + values < argc;
        };
        if (is("--ca", 1)) {
            args.caFiles << QString::fromLocal8Bit(argv[++i]);
        } else if (is("--settle-ms", 1)) {
            args.settleMs = std::atoi(argv[++i]);
        } else if (is("--idle-seconds", 1)) {
            args.idleSeconds = std::atoi(argv[++i]);
        } else if (is("--connect", 2)) {
            args.account = std::pair{QString::fromLocal8Bit(argv[i + 1]), QString::fromLocal8Bit(argv[i + 2])};
            i += 2;
        } else {
            std::fprintf(stderr, "unknown or incomplete option: %s\n", argv[i]);
            std::exit(2);
        }
    }
    return args;
}

[[noreturn]] void fail(const QString &why)
{
    std::fprintf(stderr, "client probe: %s\n", qPrintable(why));
    std::fflush(stderr);
    std::_Exit(1);
}

// Waits, without blocking the event loop, until `ok` holds; false after `timeout`.
QCoro::Task<bool> waitUntil(std::function<bool()> ok, std::chrono::milliseconds timeout = 30s)
{
    QElapsedTimer clock;
    clock.start();
    while (!ok()) {
        if (clock.elapsed() > timeout.count())
            co_return false;
        co_await QCoro::sleepFor(50ms);
    }
    co_return true;
}

// The visible widget with this object name, anywhere in the application
// (screens, overlays, content a scaling layout shows through a view).
template<typename T = QWidget>
T *findVisible(const QString &name)
{
    T *fallback = nullptr;
    for (QWidget *w : QApplication::allWidgets()) {
        if (w->objectName() != name)
            continue;
        auto *typed = qobject_cast<T *>(w);
        if (!typed)
            continue;
        if (w->isVisible())
            return typed;
        fallback = typed;
    }
    return fallback;
}

// A user's click: a button's own click, else a press and release in the middle.
void click(QWidget *w)
{
    if (auto *button = qobject_cast<QAbstractButton *>(w)) {
        button->click();
        return;
    }
    const QPointF local = QRectF(w->rect()).center();
    const QPointF global = w->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
}

// A user's typing: one key press and release per character.
void type(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    edit->clear();
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(edit, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(edit, &release);
    }
}

class Probe {
public:
    Probe(FirstFrameApp<GuiApplication> &app, ClientLaunch &launch, Args args)
        : m_app(app), m_launch(launch), m_args(std::move(args))
    {
        app.watchFirstFrame([this]() -> QWidget * { return m_launch.client() ? m_launch.client()->rootView() : nullptr; },
                            [this] { firstFrame(); });
    }

private:
    Application &client() { return *m_launch.client(); }
    Navigator &nav() { return client().rootView()->navigator(); }
    QString route() { return nav().currentRouteName(); }

    // quit() would ask the window to close, which only hides it (the close
    // behaviour); the loop ends as the tray's exit ends it.
    void end()
    {
        client().window().allowClose();
        client().window().close();
        QCoreApplication::exit(0);
    }

    void firstFrame()
    {
        report("start_ms", sinceLaunchMs());
        report("start_proc_ms", sinceProcessStartMs());
        // For profiles: perf record -k CLOCK_MONOTONIC, then perf report --time ,<this>.
        std::printf("frame_clock_s %.6f\n", nowSeconds(CLOCK_MONOTONIC));
        report("rss_frame_kb", double(residentKb()));
        QTimer::singleShot(m_args.settleMs, &m_app, [this] {
            if (route() != QLatin1String("EnterScreen"))
                fail(QStringLiteral("the first screen is %1, not the entry screen (a stored sign-in?)").arg(route()));
            report("rss_settled_kb", double(residentKb()));
            report("webengine", libraryMapped("libQt6WebEngine") ? 1 : 0);
            if (!m_args.account) {
                end();
                return;
            }
            QCoro::connect(connected(), &m_app, [this](QString problem) {
                if (!problem.isEmpty())
                    fail(problem);
                end();
            });
        });
    }

    // Waits for the route and lets its transition end.
    QCoro::Task<bool> reach(const QString &name)
    {
        const bool ok = co_await waitUntil([&] { return route() == name; });
        nav().finishTransition();
        co_await QCoro::sleepFor(100ms);
        co_return ok;
    }

    QCoro::Task<bool> press(const QString &name)
    {
        QPointer<QWidget> w;
        if (!co_await waitUntil([&] { return (w = findVisible(name)) && w->isVisible() && w->isEnabled(); }))
            co_return false;
        click(w);
        co_return true;
    }

    QCoro::Task<bool> fill(const QString &name, const QString &text)
    {
        QPointer<QLineEdit> edit;
        if (!co_await waitUntil([&] { return (edit = findVisible<QLineEdit>(name)) && edit->isVisible(); }))
            co_return false;
        type(edit, text);
        co_return edit->text() == text;
    }

    // The connected part; an empty text when every figure was printed, else what went wrong.
    QCoro::Task<QString> connected()
    {
        const auto &[account, password] = *m_args.account;
        if (!co_await press(QStringLiteral("enterStartButton")) || !co_await reach(QStringLiteral("QuickScreen")))
            co_return QStringLiteral("the quick sign-in screen did not open");
        if (!co_await fill(QStringLiteral("quickAccount"), account)
            || !co_await fill(QStringLiteral("quickPassword"), password) || !co_await press(QStringLiteral("quickLogin")))
            co_return QStringLiteral("the password form could not be filled in and sent");
        if (!co_await reach(QStringLiteral("SelectOrgScreen")))
            co_return QStringLiteral("no organization choice after the sign-in (on %1)").arg(route());
        if (!co_await press(QStringLiteral("selectOrgRow0")) || !co_await press(QStringLiteral("selectOrgNext"))
            || !co_await reach(QStringLiteral("ConnectScreen")))
            co_return QStringLiteral("the connect screen did not open (on %1)").arg(route());

        VpnHandler &vpn = client().context().vpnHandler();
        const auto isConnected = [&vpn] { return vpn.getVpnStatus() == VpnStatus::connected; };
        if (!co_await press(QStringLiteral("connectButton")) || !co_await waitUntil(isConnected))
            co_return QStringLiteral("the tunnel did not reach the connected state");
        co_await QCoro::sleepFor(std::chrono::milliseconds(m_args.settleMs));
        report("rss_connected_kb", double(residentKb()));

        // Hidden as the close button hides it; what runs now runs for nobody.
        // The window opens once the one-off work after connecting (the
        // diagnostics after the screen's first showing and after connecting)
        // is over: from then on the client is idle.
        client().window().hide();
        const Timing &timing = client().context().timing;
        co_await QCoro::sleepFor(std::max(timing.diagnosticsFirst, timing.diagnosticsOnConnect) + 5s);
        const double cpuBefore = cpuSeconds();
        const double wallBefore = nowSeconds(CLOCK_MONOTONIC);
        co_await QCoro::sleepFor(std::chrono::seconds(m_args.idleSeconds));
        const double cpu = cpuSeconds() - cpuBefore;
        const double wallAfter = nowSeconds(CLOCK_MONOTONIC);
        const double wall = wallAfter - wallBefore;
        // For profiles of the idle window: perf report --time <from>,<to>.
        std::printf("idle_from_clock_s %.6f\nidle_to_clock_s %.6f\n", wallBefore, wallAfter);
        if (!isConnected())
            co_return QStringLiteral("the tunnel dropped while the window was hidden");
        report("cpu_idle_percent", 100.0 * cpu / wall);
        report("webengine", libraryMapped("libQt6WebEngine") ? 1 : 0);
        co_return QString();
    }

    QApplication &m_app;
    ClientLaunch &m_launch;
    Args m_args;
};

} // namespace

int main(int argc, char **argv)
{
    Args args = parseArgs(argc, argv);

    // From here on exactly what main.cpp does, with the bench backend's CA added.
    // The application class is the client's, wrapped to notice the first frame.
    FirstFrameApp<corvanet::GuiApplication> app(argc, argv);
    corvanet::prepareClientApplication();
    corvanet::ApplicationOptions options = corvanet::userLaunchOptions();
    options.extraCaFiles << args.caFiles;
    corvanet::ClientLaunch launch(std::move(options));
    QObject::connect(&launch, &corvanet::ClientLaunch::handedOver, &app,
                     [] { fail(QStringLiteral("another client runs for this home folder")); });
    // A run that never gets its figures ends instead of hanging the bench.
    const int deadlineS = 60 + (args.account ? args.idleSeconds + 150 : 0);
    QTimer::singleShot(std::chrono::seconds(deadlineS), &app,
                       [deadlineS] { fail(QStringLiteral("no figures within %1 s").arg(deadlineS)); });
    Probe probe(app, launch, std::move(args));
    launch.start();
    return app.exec();
}
