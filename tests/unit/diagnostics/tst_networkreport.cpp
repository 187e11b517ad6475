// The whole diagnostics report against loopback fixtures: access servers
// that answer, hang or are unreachable, test sites, IP-echo services, a
// scripted network listing, connectivity and Wi-Fi. The report must match
// line for line; only measured milliseconds are compared by range.

#include "support/FakeConnectivityInfo.h"
#include "support/FakeNetworkListing.h"
#include "support/FakeWifiInfo.h"
#include "support/LoopbackServer.h"
#include "support/TestEnv.h"
#include "support/TestHttpsServer.h"
#include "unit/api/ApiHarness.h"

#include "core/diagnostics/NetCheck.h"
#include "core/diagnostics/RunNetworkCheck.h"
#include "core/logging/AppLogger.h"
#include "core/tunnel/AccessServerClient.h"
#include "core/tunnel/Servers.h"
#include "core/tunnel/VpnHandler.h"
#include "support/TestMain.h"

#include <QCoro/QCoroTask>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace corvanet;
using namespace corvanet::test;
using Reply = TestHttpsServer::Reply;

namespace {

ServerItem line(const QString &sn, const QString &server, quint16 port, QStringList exports,
                const QString &entryAddress, const QString &entryName, const QByteArray &ca = {})
{
    ServerItem l;
    l.sn = sn;
    l.server = server;
    l.wgPort = QString::number(port);
    l.exports = std::move(exports);
    l.entryAddress = entryAddress;
    l.entryName = entryName;
    l.caCertificate = QString::fromLatin1(ca);
    return l;
}

// A run's services, built from fakes and loopback servers.
// Time-outs short enough for the hanging fixtures, long enough for a fresh
// TLS handshake on a busy machine.
Timing reportTiming()
{
    Timing t = Timing::fast();
    t.accessServerTimeout = std::chrono::milliseconds(500);
    t.publicIpTimeout = std::chrono::milliseconds(800);
    t.httpProbeTimeout = std::chrono::milliseconds(3000);
    return t;
}

struct Env {
    QTemporaryDir dir;
    Timing timing = reportTiming();
    TempSystemPaths paths{dir.path()};
    AppLogger logger{paths};
    QStringList logLines;
    FakeNetworkListing listing;
    FakeConnectivityInfo connectivity;
    FakeWifiInfo wifi;
    VpnHandler vpn{logger, timing, listing, QStringLiteral("/nonexistent/libcore.so")};
    AccessServerClient access{timing};
    QList<QSslCertificate> trusted;
    QList<QSslCertificate> systemRoots = QSslConfiguration::systemCaCertificates();
    NetCheck netCheck{timing, connectivity, wifi, [this] {
                          QSslConfiguration c = QSslConfiguration::defaultConfiguration();
                          c.setCaCertificates(systemRoots + trusted);
                          return c;
                      }};
    QObject screen;

    Env()
    {
        logger.setConsoleSink([this](const QString &l) { logLines << l; });
        logger.resolveFiles();
    }
    NetworkCheckServices services() { return NetworkCheckServices{netCheck, access, vpn, logger}; }
};

// Replaces every "<digits>ms" with "<N>ms" and returns the numbers found, in order.
QStringList normalised(const QString &report, QList<qint64> *elapsed)
{
    static const QRegularExpression ms(QStringLiteral("(\\d+)ms"));
    QStringList out;
    for (QString l : report.split(QLatin1Char('\n'))) {
        auto it = ms.globalMatch(l);
        while (it.hasNext())
            elapsed->append(it.next().captured(1).toLongLong());
        l.replace(ms, QStringLiteral("<N>ms"));
        out << l;
    }
    return out;
}

// Every differing line is listed, not only the first.
void compareLines(const QStringList &actual, const QStringList &expected)
{
    QString diff;
    for (qsizetype i = 0; i < std::max(actual.size(), expected.size()); ++i) {
        const QString a = actual.value(i, QStringLiteral("<missing>"));
        const QString e = expected.value(i, QStringLiteral("<missing>"));
        if (a != e)
            diff += QStringLiteral("line %1:\n  actual:   %2\n  expected: %3\n").arg(i + 1).arg(a, e);
    }
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

} // namespace

class NetworkReportTest : public QObject {
    Q_OBJECT

    TestHttpsServer accessUp;   // a line whose access server answers
    TestHttpsServer accessHang; // a line whose access server never answers
    TestHttpsServer site;       // test sites and IP-echo services
    TestHttpsServer otherSite;  // a test site that redirects to `site`
    TestHttpsServer brokenSite; // a test site answering 503
    QTcpServer tcpTarget;       // stands in for port 80 of the test sites

private slots:
    void initTestCase()
    {
        QVERIFY(accessUp.start());
        QVERIFY(accessHang.start());
        QVERIFY(site.start());
        QVERIFY(otherSite.start());
        QVERIFY(brokenSite.start());
        QVERIFY(tcpTarget.listen(QHostAddress::LocalHost, 0));
        accessUp.reply("GET", QStringLiteral("/"), Reply::text("ok"));
        accessHang.setFallback([](const TestHttpsServer::Request &) { return Reply::hang(); });
        site.reply("GET", QStringLiteral("/"), Reply::text("home"));
        brokenSite.reply("GET", QStringLiteral("/"), Reply::text("down", 503));
        otherSite.reply("GET", QStringLiteral("/"),
                        Reply::empty(302).withHeader("Location", ("https://" + site.hostPort() + "/").toUtf8()));
        // the IP-echo services of the first report
        site.reply("GET", QStringLiteral("/echo-empty"), Reply::text(""));
        site.reply("GET", QStringLiteral("/echo-address"), Reply::text("203.0.113.7"));
        site.reply("GET", QStringLiteral("/echo-unused"), Reply::text("198.51.100.1"));
        // ... and of the second, where all fail
        site.reply("GET", QStringLiteral("/echo-204"), Reply::empty(204));
        site.reply("GET", QStringLiteral("/echo-500"), Reply::text("oops", 500));
        site.reply("GET", QStringLiteral("/echo-hang"), Reply::hang());
    }

    // Three lines (one answering, one hanging past the access-server time-out,
    // one without exports), sites that answer, redirect, fail and cannot be
    // resolved, and the first IP-echo service answering empty.
    void fullReport()
    {
        Env env;
        env.trusted = {site.caCertificate(), otherSite.caCertificate(), brokenSite.caCertificate()};
        env.listing.output = QStringLiteral("eth0: 192.0.2.2/24\r\n  DNS Servers: 192.0.2.53\n  DNS Servers: 192.0.2.53\n");
        env.connectivity.kinds = {ConnectivityKind::wifi, ConnectivityKind::vpn};
        env.wifi.name = QStringLiteral("Office");
        env.wifi.ip = QStringLiteral("192.0.2.2");
        env.wifi.gateway = QStringLiteral("192.0.2.1");

        NetCheckTargets targets;
        const QString up = site.hostPort();
        const QString moved = otherSite.hostPort();
        const QString broken = brokenSite.hostPort();
        const QString nowhere = QStringLiteral("bad host");
        targets.testSites = {up, moved, broken, nowhere};
        const QString base = QStringLiteral("https://") + up;
        targets.ipEchoUrls = {base + "/echo-empty", base + "/echo-address", base + "/echo-unused",
                              base + "/echo-unused", base + "/echo-unused"};
        targets.tcpPort = tcpTarget.serverPort();
        env.netCheck.setTargets(targets);

        const QList<ServerItem> lines = {
            line(QStringLiteral("SN1"), QStringLiteral("127.0.0.1"), accessUp.port(),
                 {QStringLiteral("上海"), QStringLiteral("东京")}, QStringLiteral("华东"), QStringLiteral("入口1"),
                 accessUp.caPem()),
            line(QStringLiteral("SN2"), QStringLiteral("127.0.0.1"), accessHang.port(), {QStringLiteral("香港")},
                 QStringLiteral("华南"), QStringLiteral("入口2"), accessHang.caPem()),
            line(QStringLiteral("SN3"), QStringLiteral("127.0.0.1"), accessUp.port(), {}, QStringLiteral("华北"),
                 QStringLiteral("入口3"), accessUp.caPem()),
        };

        QCoro::waitFor(RunNetworkCheck(env.services(), QPointer<QObject>(&env.screen),
                                       [lines]() -> QCoro::Task<QList<ServerItem>> { co_return lines; }));

        // One log entry: the INFO line carrying the whole report.
        const QStringList entries = env.logLines.filter(QStringLiteral("网络诊断结果:"));
        QCOMPARE(entries.size(), 1);
        const QString entry = entries.first();
        const qsizetype at = entry.indexOf(QStringLiteral("网络诊断结果:"));
        QVERIFY(entry.startsWith(QStringLiteral("[INFO] ")));
        QCOMPARE(entry.mid(at - 2, 2), QStringLiteral(": "));
        const QString report = entry.mid(at);
        QVERIFY(report.endsWith(QLatin1Char('\n')));
        QVERIFY(env.logger.getLogContent(AppLogger::kAppKey)->contains(report));

        QList<qint64> elapsed;
        const QStringList actual = normalised(report, &elapsed);
        const QString t = QString::number(targets.tcpPort);
        const QStringList expected = {
            QStringLiteral("网络诊断结果:"),
            QStringLiteral("Server: SN1 127.0.0.1 华东 入口1 上海,东京(status: 200) -> <N>ms"),
            QStringLiteral("Server: SN2 127.0.0.1 华南 入口2 香港(error: time-out) -> <N>ms"),
            QStringLiteral("Server: SN3 127.0.0.1 华北 入口3 (status: 200) -> <N>ms"),
            QStringLiteral("DNS: eth0: 192.0.2.2/24"),
            QStringLiteral("DNS Servers: 192.0.2.53"),
            QString(), // the listing's empty last line is one of its lines
            QStringLiteral("公网IP: 203.0.113.7"),
            QStringLiteral("网络类型: wifi,vpn"),
            "DNS解析结果: " + up + " -> ✅ DNS 解析成功: 127.0.0.1 -> 127.0.0.1",
            "DNS解析结果: " + moved + " -> ✅ DNS 解析成功: 127.0.0.1 -> 127.0.0.1",
            "DNS解析结果: " + broken + " -> ✅ DNS 解析成功: 127.0.0.1 -> 127.0.0.1",
            "DNS解析结果: " + nowhere + " ->  ❌ error: Invalid hostname",
            "TCP可达: " + up + " -> ✅ TCP 连接成功: 127.0.0.1:" + t,
            "TCP可达: " + moved + " -> ✅ TCP 连接成功: 127.0.0.1:" + t,
            "TCP可达: " + broken + " -> ✅ TCP 连接成功: 127.0.0.1:" + t,
            "TCP可达: " + nowhere + " -> ❌ TCP 连接失败: bad host:" + t + " (Host not found)",
            "HTTP可达: " + up + " -> ✅ HTTP 可达：https://" + up + " (200) - <N>ms",
            "HTTP可达: " + moved + " -> ✅ HTTP 可达：https://" + moved + " (200) - <N>ms",
            "HTTP可达: " + broken + " -> ❌ HTTP 响应异常：https://" + broken + " (503) - <N>ms",
            "HTTP可达: " + nowhere + " -> ❌ HTTP 请求失败: invalid URL",
            QStringLiteral("网络信息: "),
            QStringLiteral(" wifiName: Office "),
            QStringLiteral(" wifiBSSID: null "),
            QStringLiteral(" wifiIP: 192.0.2.2 "),
            QStringLiteral(" wifiIPv6: null "),
            QStringLiteral(" wifiSubmask: null "),
            QStringLiteral(" wifiBroadcast: null "),
            QStringLiteral(" wifiGateway: 192.0.2.1"),
            QString(), // the report's last line end
        };
        compareLines(actual, expected);

        // Measured times: the hanging line took the access-server time-out
        // (coarse timers may fire up to 5 % early).
        QCOMPARE(elapsed.size(), 6);
        QVERIFY2(elapsed[1] >= env.timing.accessServerTimeout.count() * 95 / 100,
                 qPrintable(QString::number(elapsed[1])));
        // The first answering IP-echo service ended the probe.
        QCOMPARE(site.requestsTo(QStringLiteral("/echo-unused")).size(), 0);
        // Every line was asked at its root, one after the other.
        QCOMPARE(accessUp.requestsTo(QStringLiteral("/")).size(), 2);
        QCOMPARE(accessHang.requests().size(), 1);
        QCOMPARE(accessHang.requests().first().path, QStringLiteral("/"));
        QCOMPARE(env.wifi.asked, (QStringList{"name", "bssid", "ip", "ipv6", "submask", "broadcast", "gateway"}));
    }

    // No lines, no listing, and every IP-echo service failing in its own way:
    // the report still comes, straight from the header to the DNS line.
    void reportWithoutLinesAndInternet()
    {
        Env env;
        env.trusted = {site.caCertificate()};
        env.listing.output = std::nullopt; // the listing command failed
        env.connectivity.kinds = {ConnectivityKind::none};
        const QString base = QStringLiteral("https://") + site.hostPort();
        const QString refused = QStringLiteral("https://127.0.0.1:") + QString::number(LoopbackServer::freePort()) + "/ip";
        NetCheckTargets targets;
        targets.testSites = {QStringLiteral("bad host")};
        targets.ipEchoUrls = {base + "/echo-empty", base + "/echo-204", base + "/echo-500", base + "/echo-hang", refused};
        targets.tcpPort = LoopbackServer::freePort();
        env.netCheck.setTargets(targets);

        const std::optional<QString> report = QCoro::waitFor(networkReport(
            env.services(), QPointer<QObject>(&env.screen), []() -> QCoro::Task<QList<ServerItem>> { co_return {}; }));
        QVERIFY(report.has_value());
        QList<qint64> elapsed;
        const QStringList actual = normalised(*report, &elapsed);
        const QStringList expected = {
            QStringLiteral("网络诊断结果:"),
            QStringLiteral("DNS: "),
            "公网IP: " + base + "/echo-empty parse_ip_failed | " + base + "/echo-204 status:204 | " + base
                + "/echo-500 error:HTTP status 500 | " + base + "/echo-hang error:time-out | " + refused
                + " error:Connection refused",
            QStringLiteral("网络类型: none"),
            QStringLiteral("DNS解析结果: bad host ->  ❌ error: Invalid hostname"),
            "TCP可达: bad host -> ❌ TCP 连接失败: bad host:" + QString::number(targets.tcpPort) + " (Host not found)",
            QStringLiteral("HTTP可达: bad host -> ❌ HTTP 请求失败: invalid URL"),
            QStringLiteral("网络信息: "),
            QStringLiteral(" wifiName: null "),
            QStringLiteral(" wifiBSSID: null "),
            QStringLiteral(" wifiIP: null "),
            QStringLiteral(" wifiIPv6: null "),
            QStringLiteral(" wifiSubmask: null "),
            QStringLiteral(" wifiBroadcast: null "),
            QStringLiteral(" wifiGateway: null"),
            QString(),
        };
        compareLines(actual, expected);
        QVERIFY(elapsed.isEmpty());
    }

    // An access server that answers, whatever the status, gets the status
    // line; only a request without an answer gets the error line.
    void serverAnswerIsAStatusLine_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("200") << 200;
        QTest::newRow("204") << 204;
        QTest::newRow("400") << 400;
        QTest::newRow("403") << 403;
        QTest::newRow("404") << 404;
        QTest::newRow("500") << 500;
        QTest::newRow("503") << 503;
    }
    void serverAnswerIsAStatusLine()
    {
        QFETCH(int, status);
        TestHttpsServer access;
        QVERIFY(access.start());
        access.reply("GET", QStringLiteral("/"), status == 204 ? Reply::empty(204) : Reply::text("x", status));
        Env env;
        env.netCheck.setTargets(NetCheckTargets{}); // no test sites, no IP-echo services
        const QList<ServerItem> lines = {line(QStringLiteral("SN1"), QStringLiteral("127.0.0.1"), access.port(),
                                              {QStringLiteral("上海")}, QStringLiteral("华东"),
                                              QStringLiteral("入口1"), access.caPem())};

        const std::optional<QString> report = QCoro::waitFor(
            networkReport(env.services(), QPointer<QObject>(&env.screen),
                          [lines]() -> QCoro::Task<QList<ServerItem>> { co_return lines; }));
        QVERIFY(report.has_value());
        QList<qint64> elapsed;
        const QStringList actual = normalised(*report, &elapsed);
        QVERIFY(actual.size() > 2);
        QCOMPARE(actual[1], QStringLiteral("Server: SN1 127.0.0.1 华东 入口1 上海(status: %1) -> <N>ms").arg(status));
        QCOMPARE(access.requestsTo(QStringLiteral("/")).size(), 1);
    }

    // A connect screen closed before the run starts: no probe, no log entry.
    void closedScreenWritesNothing()
    {
        Env env;
        auto *screen = new QObject;
        QPointer<QObject> gone(screen);
        delete screen;
        bool asked = false;
        QCoro::waitFor(RunNetworkCheck(env.services(), gone, [&asked]() -> QCoro::Task<QList<ServerItem>> {
            asked = true;
            co_return {};
        }));
        QVERIFY(!asked);
        QCOMPARE(env.listing.calls, 0);
        QVERIFY(env.logLines.filter(QStringLiteral("网络诊断结果")).isEmpty());
    }

    // The screen closes while a probe is under way (the window goes first
    // when the client ends, and the services after it): the probe still ends,
    // but no later step runs and nothing is logged, since the services the
    // steps use may be gone by then.
    void screenClosedDuringAProbeEndsTheRun()
    {
        Env env;
        NetCheckTargets targets;
        targets.ipEchoUrls = {QStringLiteral("https://") + site.hostPort() + QStringLiteral("/echo-hang")};
        env.netCheck.setTargets(targets);
        env.trusted = {site.caCertificate()};
        auto *screen = new QObject;
        const int echoBefore = int(site.requestsTo(QStringLiteral("/echo-hang")).size());
        QTimer::singleShot(std::chrono::milliseconds(200), screen, [screen] { delete screen; });
        const std::optional<QString> report = QCoro::waitFor(networkReport(
            env.services(), QPointer<QObject>(screen), []() -> QCoro::Task<QList<ServerItem>> { co_return {}; }));
        QCOMPARE(int(site.requestsTo(QStringLiteral("/echo-hang")).size()), echoBefore + 1);
        QCOMPARE(report, std::nullopt);
        QCOMPARE(env.connectivity.calls, 0);
        QVERIFY(env.wifi.asked.isEmpty());
    }

    // The lines come from the holder as its readers see them: a fetch in
    // progress is waited for; a holder that never fetched fetches now.
    void linesFromTheHolder()
    {
        TestHttpsServer backend;
        QVERIFY(backend.start());
        const QString path = QStringLiteral("/proxy/vostra/api/vpn-users/client/auth/getEnableVpnConfig");
        Json list = Json::array({line(QStringLiteral("A"), QStringLiteral("127.0.0.1"), 1, {}, {}, {}).toJson()});
        backend.reply("GET", path, Reply::json({{"code", 0}, {"data", {{"serverList", list}}}}).after(std::chrono::milliseconds(80)));
        ApiHarness h(backend);
        h.signIn();
        Servers servers(h.api, h.prefs, h.timing);

        // idle: fetches
        QList<ServerItem> got = QCoro::waitFor(awaitServerLines(QPointer<Servers>(&servers)));
        QCOMPARE(got.size(), 1);
        QCOMPARE(got.first().sn, QStringLiteral("A"));
        QCOMPARE(backend.requestsTo(path).size(), 1);

        // loading: waits for that fetch instead of starting another
        servers.build();
        QCOMPARE(servers.state(), Servers::State::Loading);
        got = QCoro::waitFor(awaitServerLines(QPointer<Servers>(&servers)));
        QCOMPARE(got.size(), 1);
        QCOMPARE(backend.requestsTo(path).size(), 2);

        // data: at once
        got = QCoro::waitFor(awaitServerLines(QPointer<Servers>(&servers)));
        QCOMPARE(got.size(), 1);
        QCOMPARE(backend.requestsTo(path).size(), 2);

        // no holder: no lines
        QVERIFY(QCoro::waitFor(awaitServerLines(QPointer<Servers>())).isEmpty());
    }
};

CORVANET_TEST_GUILESS_MAIN(NetworkReportTest)
#include "tst_networkreport.moc"
