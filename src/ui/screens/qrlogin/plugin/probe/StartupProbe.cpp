// Start-up probe: starts the client the way main() does and ends right after
// the first frame of the root view, printing the time from process start and
// the resident memory. Built twice: as the client is (Qt WebEngine only in the
// plugin), and linked against Qt WebEngine the way a client that embedded the
// web view directly would have to be (shared OpenGL contexts set before the
// application object). scripts: see the plugin's CMakeLists.txt.

#include "app/Application.h"
#include "ui/shell/GuiApplication.h"

#include <QFile>
#include <QTimer>

#include <cstdio>
#include <ctime>

#ifdef PROBE_LINKS_WEBENGINE
#include <QWebEngineView>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>
#endif

namespace {

// Milliseconds since this process started (from /proc, 10 ms resolution).
double sinceProcessStart()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = stat.readAll().split(')').last().trimmed().split(' ');
    const double startTicks = fields.value(19).toDouble(); // field 22 overall
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return (now.tv_sec + now.tv_nsec / 1e9) * 1000.0 - startTicks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
#ifdef PROBE_LINKS_WEBENGINE
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
#endif
    corvanet::GuiApplication app(argc, argv);
    corvanet::GuiApplication::setApplicationName(QStringLiteral("Corvanet"));
    corvanet::GuiApplication::setOrganizationName(QStringLiteral("Corvanet"));
    corvanet::GuiApplication::setQuitOnLastWindowClosed(false);
#ifdef PROBE_LINKS_WEBENGINE
    std::fprintf(stderr, "linked: Qt WebEngine %s (%s)\n", qWebEngineVersion(),
                 QWebEngineView::staticMetaObject.className());
#endif
    corvanet::ApplicationOptions options;
    corvanet::Application client(std::move(options));
    QObject::connect(&client, &corvanet::Application::rootViewReady, &app, [&app] {
        // The routines run after the first frame; one more turn lets it reach the screen.
        QTimer::singleShot(0, &app, [&app] {
            std::printf("first frame %.0f ms, RSS %ld kB\n", sinceProcessStart(), residentKb());
            std::fflush(stdout);
            app.quit();
        });
    });
    client.start();
    return app.exec();
}
