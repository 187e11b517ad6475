// The floor of the whole-process figures: the least a Qt Widgets program with
// the client's window size does. It reports exactly what the client probe
// reports for its start (ClientProbe.cpp), measured the same way.
//
//   corvanet_bench_window [--settle-ms N] [--text]
//   corvanet_bench_window_tls --text --https URL --ca FILE [--settle-ms N]
//
// --text adds one centred label of Chinese and Latin text: what any window
// with text pays (font configuration, a CJK font, shaping), which the bare
// floor does not. The second program (built from this file with Qt Network)
// also sends one HTTPS request after its first frame, trusting the system's
// roots and FILE as the client does: what speaking TLS to the backend costs
// any program. Both explain the client's figures; neither is a goal's floor.
//
// Prints "start_ms", "start_proc_ms" and "rss_frame_kb" after the first frame,
// "rss_settled_kb" N ms later (default 1000, and after the answer), then ends.

#include "FirstFrame.h"
#include "ProcStats.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#ifdef FLOOR_HTTPS
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

using namespace corvanet::bench;

int main(int argc, char **argv)
{
    int settleMs = 1000;
    bool text = false;
    QString url;
    QString ca;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--settle-ms") == 0 && i + 1 < argc)
            settleMs = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--text") == 0)
            text = true;
        else if (std::strcmp(argv[i], "--https") == 0 && i + 1 < argc)
            url = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(argv[i], "--ca") == 0 && i + 1 < argc)
            ca = QString::fromLocal8Bit(argv[++i]);
    }

    FirstFrameApp<QApplication> app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Corvanet bench floor"));
    window.setFixedSize(400, 700);
    if (text) {
        auto *label = new QLabel(QStringLiteral("连接 Corvanet"), &window);
        label->setAlignment(Qt::AlignCenter);
        label->setGeometry(window.rect());
    }

    // After the settling time (and the answer, if any): the settled figure.
    std::function<void()> settled = [&app, settleMs] {
        QTimer::singleShot(settleMs, &app, [&app] {
            report("rss_settled_kb", double(residentKb()));
            app.quit();
        });
    };
#ifdef FLOOR_HTTPS
    QNetworkAccessManager network;
    const auto request = [&] {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(QSslConfiguration::systemCaCertificates() + QSslCertificate::fromPath(ca));
        QNetworkRequest get{QUrl(url)};
        get.setSslConfiguration(tls);
        QNetworkReply *reply = network.get(get);
        QObject::connect(reply, &QNetworkReply::finished, &app, [reply, &settled] {
            // Any HTTP answer will do; no answer means no TLS session to count.
            if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
                std::fprintf(stderr, "window floor: no answer from the backend: %s\n",
                             qPrintable(reply->errorString()));
                std::_Exit(1);
            }
            reply->deleteLater();
            settled();
        });
    };
#else
    const auto request = [&settled] { settled(); };
#endif

    app.watchFirstFrame([&window]() -> QWidget * { return &window; },
                        [&request] {
                            report("start_ms", sinceLaunchMs());
                            report("start_proc_ms", sinceProcessStartMs());
                            // For profiles: perf record -k CLOCK_MONOTONIC, then perf report --time ,<this>.
                            std::printf("frame_clock_s %.6f\n", nowSeconds(CLOCK_MONOTONIC));
                            report("rss_frame_kb", double(residentKb()));
                            request();
                        });
    // A run that never gets its figures ends instead of hanging the bench.
    QTimer::singleShot(60000, &app, [] {
        std::fprintf(stderr, "window floor: no figures within 60 s\n");
        std::_Exit(1);
    });
    window.show();
    return app.exec();
}
