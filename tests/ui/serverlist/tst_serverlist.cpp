// The line selection screen: its rows, the value it closes with, and the
// latency probe (colours, spinner, the setting that switches it off, and the
// end of probing when the screen closes). Backend and access servers are one
// TestHttpsServer reached under different loopback names.

#include "support/FindWidget.h"
#include "support/LoopbackServer.h"
#include "support/ShellFixture.h"
#include "support/TestHttpsServer.h"

#include "core/api/HttpClient.h"
#include "core/settings/CustomSet.h"
#include "core/storage/Config.h"
#include "ui/screens/serverlist/LatencyProbe.h"
#include "ui/screens/serverlist/ServerListScreen.h"
#include "ui/shell/ActivityIndicator.h"
#include "ui/shell/Navigator.h"
#include "support/TestMain.h"

#include <QCoro/QCoroTask>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QtTest>

#include <mutex>

using namespace corvanet;
using namespace corvanet::test;
using namespace std::chrono_literals;
using Reply = TestHttpsServer::Reply;

namespace {

const QString kListLines = QStringLiteral("/proxy/vostra/api/vpn-users/client/auth/getEnableVpnConfig");

// A blank screen that gives the stack a bottom: the line screen is pushed over it and uncovers it
// on closing.
class BaseScreen : public Screen {
public:
    BaseScreen(AppContext &c, Navigator &n, const QVariant &) : Screen(c, n) {}
};

// The backend and access server timeouts are raised to 15 seconds so that a slow machine or the
// delayed answer does not end a request early. A probe period of 40 ms fits several rounds into
// the short waits of the tests, for example three into the 150 ms of settingOffSendsNoProbe().
Timing probeTiming()
{
    Timing t = Timing::fast();
    t.backendTimeout = 15000ms;
    t.accessServerTimeout = 15000ms;
    t.latencyProbe = 40ms;
    return t;
}

} // namespace

class ServerListTest : public QObject {
    Q_OBJECT

    TestHttpsServer server;
    std::mutex mutex;
    Json lines = Json::array();

    // The host picks the loopback name, and with it how fast the root path answers; the port
    // decides whether anything listens. Entry address and entry name make the subtitle, so sn "A"
    // gives "入口A". Without exports a row has the default title, with them their names joined by a
    // comma.
    Json line(const std::string &sn, const std::string &host, quint16 port, Json exports = Json::array())
    {
        return Json{{"area", "区域" + sn},
                    {"server", host},
                    {"sn", sn},
                    {"wgPort", std::to_string(port)},
                    {"caCertificate", server.caPem().toStdString()},
                    {"exports", std::move(exports)},
                    {"entryAddress", "入口"},
                    {"entryName", sn}};
    }
    // Has to run before the screen is pushed, as the route handler answers with whatever list is
    // set when the request arrives. The lock is the one that handler takes.
    void setLines(Json l)
    {
        std::lock_guard lock(mutex);
        lines = std::move(l);
    }

    // Hosts, token and the ping setting are in place before start(), so a screen opened later
    // finds them. The test's own server becomes the default host, and its CA file is added so that
    // the HTTPS connection is accepted.
    std::unique_ptr<ShellFixture> shell(bool ping, const QString &locale = QStringLiteral("zh_CN"))
    {
        auto f = std::make_unique<ShellFixture>(locale, probeTiming());
        f->ctx->httpClient().setExtraCaFiles({server.caFilePath()});
        f->ctx->httpClient().setDefaultHost(server.hostPort());
        f->ctx->config().setToken(QStringLiteral("eyJhbGciOiJub25lIn0.eyJleHAiOjQxMDI0NDQ4MDB9.sig"),
                                  QStringLiteral("refresh"));
        f->ctx->customSet().showServerListPing = ping;
        f->nav().registerScreen<BaseScreen>(QStringLiteral("EnterScreen"));
        f->nav().registerScreen<ServerListScreen>(QStringLiteral("ServerListScreen"));
        f->nav().start(QStringLiteral("/enter"));
        return f;
    }

    // Counts the requests to the root path since init() cleared them. The list is fetched from
    // kListLines and so is not counted, nor is a probe of a port where nothing listens.
    int probes() const { return int(server.requestsTo(QStringLiteral("/")).size()); }

private slots:
    void initTestCase()
    {
        QVERIFY(server.start());
        server.route("GET", kListLines, [this](const TestHttpsServer::Request &) {
            std::lock_guard lock(mutex);
            return Reply::json({{"code", 0}, {"data", {{"serverList", lines}}}});
        });
        // The access servers' root: "localhost" answers slowly.
        server.route("GET", QStringLiteral("/"), [](const TestHttpsServer::Request &r) {
            // Both names reach the same port, so the Host header is what tells them apart. The 180
            // ms lie well above the 100 ms from which a latency is shown in red.
            const bool slow = r.header("Host").startsWith("localhost");
            return Reply::text("ok").after(slow ? 180ms : 0ms);
        });
    }
    void init() { server.clearRequests(); }

    void rowsAndWhatTheScreenClosesWith()
    {
        setLines(Json::array({line("A", "127.0.0.1", server.port()),
                              line("B", "127.0.0.1", server.port(), {"东京出口", "香港出口"})}));
        auto f = shell(false);
        // Each round opens the screen anew with "B" chosen. Row 0 returns "A", row 1 returns "B"
        // although it was chosen already, and the close button returns an invalid QVariant, so a
        // caller can tell closing from choosing.
        for (const auto &[click, expected] : {std::pair<const char *, QVariant>{"serverListRow0", QStringLiteral("A")},
                                              {"serverListRow1", QStringLiteral("B")}, // the chosen one too
                                              {"serverListClose", QVariant()}}) {
            // The task completes when the screen closes, so it is kept here and awaited after the
            // click.
            QCoro::Task<QVariant> result = f->nav().push(QStringLiteral("ServerListScreen"), QStringLiteral("B"));
            f->nav().finishTransition();
            QWidget *screen = f->nav().currentWidget();
            QTRY_VERIFY(screen->findChild<QWidget *>(QStringLiteral("serverListRow1")));
            QCOMPARE(find<QLabel>(screen, QStringLiteral("serverListTitle"))->text(), QStringLiteral("线路选择"));
            QCOMPARE(find<QLabel>(screen, QStringLiteral("serverListRowTitle0"))->text(), QStringLiteral("VPN办公"));
            QCOMPARE(find<QLabel>(screen, QStringLiteral("serverListRowTitle1"))->text(),
                     QStringLiteral("东京出口,香港出口"));
            QCOMPARE(find<QLabel>(screen, QStringLiteral("serverListRowSubtitle0"))->text(), QStringLiteral("入口A"));
            QVERIFY(!find<QLabel>(screen, QStringLiteral("serverListMark0"))->property("checked").toBool());
            QVERIFY(find<QLabel>(screen, QStringLiteral("serverListMark1"))->property("checked").toBool());
            QVERIFY(find<QWidget>(screen, QStringLiteral("serverListRow1"))->property("selected").toBool());
            // The panel is as tall as the window less 200 pixels.
            QCOMPARE(find<QWidget>(screen, QStringLiteral("serverListPanel"))->height(), 500);
            QTest::mouseClick(find<QWidget>(screen, QString::fromLatin1(click)), Qt::LeftButton);
            const QVariant value = QCoro::waitFor(std::move(result));
            QCOMPARE(value, expected);
            f->nav().finishTransition();
        }
        QVERIFY(f->nav().currentRouteName() == QStringLiteral("EnterScreen"));
        QCOMPARE(probes(), 0);
    }

    void englishTitles()
    {
        setLines(Json::array({line("A", "127.0.0.1", server.port())}));
        auto f = shell(false, QStringLiteral("en_US"));
        auto result = f->nav().push(QStringLiteral("ServerListScreen"), QStringLiteral("A"));
        QWidget *screen = f->nav().currentWidget();
        // The title is checked before any wait because it does not depend on the list from the
        // backend.
        QCOMPARE(find<QLabel>(screen, QStringLiteral("serverListTitle"))->text(), QStringLiteral("Line selection"));
        QTRY_VERIFY(screen->findChild<QWidget *>(QStringLiteral("serverListRow0")));
        QCOMPARE(find<QLabel>(screen, QStringLiteral("serverListRowTitle0"))->text(), QStringLiteral("VPN for Office"));
    }

    void settingOffSendsNoProbe()
    {
        setLines(Json::array({line("A", "127.0.0.1", server.port())}));
        auto f = shell(false);
        auto result = f->nav().push(QStringLiteral("ServerListScreen"), QStringLiteral("A"));
        auto *screen = qobject_cast<ServerListScreen *>(f->nav().currentWidget());
        QTRY_VERIFY(screen->findChild<QWidget *>(QStringLiteral("serverListRow0")));
        // 150 ms span more than three probe periods of 40 ms, enough for a running probe to show
        // up in the count.
        QTest::qWait(150);
        QCOMPARE(probes(), 0);
        QVERIFY(!screen->probe().isRunning());
        QVERIFY(find<QLabel>(screen, QStringLiteral("serverListLatency0"))->isHidden());
        QVERIFY(find<ActivityIndicator>(screen, QStringLiteral("serverListSpinner0"))->isHidden());
    }

    void probeColoursAndSpinner()
    {
        // Nothing listens on this port, so the third line's connection is refused, although its
        // host is the same as that of the fast line.
        const quint16 refused = LoopbackServer::freePort();
        setLines(Json::array({line("fast", "127.0.0.1", server.port()), line("slow", "localhost", server.port()),
                              line("refused", "127.0.0.1", refused), line("again", "127.0.0.1", server.port())}));
        auto f = shell(true);
        auto result = f->nav().push(QStringLiteral("ServerListScreen"), QStringLiteral("fast"));
        auto *screen = qobject_cast<ServerListScreen *>(f->nav().currentWidget());
        QTRY_VERIFY(screen->findChild<QWidget *>(QStringLiteral("serverListRow3")));
        // Until the first redraw every row spins.
        QVERIFY(!find<ActivityIndicator>(screen, QStringLiteral("serverListSpinner1"))->isHidden());
        QVERIFY(find<QLabel>(screen, QStringLiteral("serverListLatency1"))->isHidden());

        // value() gives 0 for a host with no result, so a figure above 0 means one has been shown.
        // Results are keyed by host, hence two waits for four rows.
        QTRY_VERIFY(screen->shownLatency().value(QStringLiteral("localhost")) > 0);
        QTRY_VERIFY(screen->shownLatency().value(QStringLiteral("127.0.0.1")) > 0);
        auto *fast = find<QLabel>(screen, QStringLiteral("serverListLatency0"));
        auto *slow = find<QLabel>(screen, QStringLiteral("serverListLatency1"));
        QVERIFY(!fast->isHidden());
        QVERIFY(!slow->isHidden());
        QVERIFY(find<ActivityIndicator>(screen, QStringLiteral("serverListSpinner1"))->isHidden());
        const int slowMs = screen->shownLatency().value(QStringLiteral("localhost"));
        // The server holds its answer back for 180 ms, and the bound sits at the colour limit.
        // There is no upper bound, since a busy machine may take longer.
        QVERIFY2(slowMs >= 100, qPrintable(QString::number(slowMs)));
        QCOMPARE(slow->text(), ServerListScreen::latencyText(slowMs));
        QVERIFY(!slow->property("fast").toBool());
        QVERIFY(slow->styleSheet().contains(QStringLiteral("#e5484d")));
        const int fastMs = screen->shownLatency().value(QStringLiteral("127.0.0.1"));
        QCOMPARE(fast->text(), ServerListScreen::latencyText(fastMs));
        // The expected colour is worked out from the measured figure instead of being fixed as
        // green, since a busy machine can push even a local answer past 100 ms.
        QVERIFY(fast->styleSheet().contains(ServerListScreen::latencyColor(fastMs).name()));
        // Lines on the same host share one result; a refused connection is an ending too.
        QCOMPARE(find<QLabel>(screen, QStringLiteral("serverListLatency3"))->text(), fast->text());
        QVERIFY(!find<QLabel>(screen, QStringLiteral("serverListLatency2"))->isHidden());

        // Green below 100 ms, red from 100 ms on.
        QCOMPARE(ServerListScreen::latencyColor(1).name(), QStringLiteral("#12a150"));
        QCOMPARE(ServerListScreen::latencyColor(99).name(), QStringLiteral("#12a150"));
        QCOMPARE(ServerListScreen::latencyColor(100).name(), QStringLiteral("#e5484d"));

        // Closed: the probe ends and no new requests start.
        f->nav().pop();
        f->nav().finishTransition();
        ShellFixture::flushDeletes();
        // Requests already queued still arrive; after them nothing new comes.
        QVERIFY(QTest::qWaitFor(
            [this] {
                // Two counts taken 250 ms apart, about six periods, must agree. A probe still
                // running would keep changing the count until the 8 seconds ran out.
                const int before = probes();
                QTest::qWait(250);
                return probes() == before;
            },
            8000));
    }

    // The hanging handler is not taken back at the end, so a test that needs answers from the root
    // path belongs above this one.
    void probeDoesNotWaitForAnswers()
    {
        // An access server that never answers still gets a new request every period.
        server.route("GET", QStringLiteral("/"), [](const TestHttpsServer::Request &) { return Reply::hang(); });
        auto f = shell(true);
        // Works on the fixture's client directly, with no screen. It is declared after the
        // fixture, so it is destroyed first, while that client still exists.
        LatencyProbe probe(f->ctx->accessServerClient(), f->ctx->timing);
        probe.start({ServerItem::fromJson(line("silent", "127.0.0.1", server.port()))});
        QVERIFY(probe.isRunning());
        // Three requests within the default 5 seconds of QTRY_VERIFY cannot come from timeouts,
        // which are set to 15 seconds, so the probe must be sending without waiting for an ending.
        QTRY_VERIFY(probes() >= 3);
        QVERIFY(probe.results().isEmpty());
        probe.stop();
        QVERIFY(!probe.isRunning());
        // The first 100 ms let requests already on their way arrive; the second, more than two
        // periods long, must bring no new one.
        QTest::qWait(100);
        const int after = probes();
        QTest::qWait(100);
        QCOMPARE(probes(), after);
    }
};

CORVANET_TEST_MAIN(ServerListTest)
#include "tst_serverlist.moc"
