// The floor of the whole-process figures: the least a Qt Widgets program with
// the client's window size does. It reports exactly what the client probe
// reports for its start (ClientProbe.cpp), measured the same way.
//
//   corvanet_bench_window [--settle-ms N]
//
// Prints "start_ms", "start_proc_ms" and "rss_frame_kb" after the first frame,
// "rss_settled_kb" N ms later (default 1000), then ends.

#include "FirstFrame.h"
#include "ProcStats.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace corvanet::bench;

int main(int argc, char **argv)
{
    int settleMs = 1000;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--settle-ms") == 0)
            settleMs = std::atoi(argv[i + 1]);

    FirstFrameApp<QApplication> app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Corvanet bench floor"));
    window.setFixedSize(400, 700);

    app.watchFirstFrame([&window]() -> QWidget * { return &window; },
                        [&app, settleMs] {
                            report("start_ms", sinceLaunchMs());
                            report("start_proc_ms", sinceProcessStartMs());
                            report("rss_frame_kb", double(residentKb()));
                            QTimer::singleShot(settleMs, &app, [&app] {
                                report("rss_settled_kb", double(residentKb()));
                                app.quit();
                            });
                        });
    // A run that never gets its frame ends instead of hanging the bench.
    QTimer::singleShot(60000, &app, [] {
        std::fprintf(stderr, "window floor: no first frame within 60 s\n");
        std::_Exit(1);
    });
    window.show();
    return app.exec();
}
