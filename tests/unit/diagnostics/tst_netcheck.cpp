// The diagnostics probes one by one against loopback servers, and the texts
// they produce where the whole report does not reach (classification
// boundaries, the targets of a build).

#include "support/FakeConnectivityInfo.h"
#include "support/FakeWifiInfo.h"
#include "support/TestHttpsServer.h"

#include "core/diagnostics/NetCheck.h"
#include "core/diagnostics/NetCheckText.h"
#include "support/TestMain.h"

#include <QCoro/QCoroTask>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QtTest>

using namespace corvanet;
using namespace corvanet::test;
using Reply = TestHttpsServer::Reply;

namespace {

// The HTTP limit of 400 ms sits between two fixtures: /slow answers after 150 ms and must still
// count as reachable, while /hang has to run into the limit. Moving the limit or the delay means
// checking the other.
Timing probeTiming()
{
    Timing t = Timing::fast();
    t.publicIpTimeout = std::chrono::milliseconds(800);
    t.httpProbeTimeout = std::chrono::milliseconds(400);
    return t;
}

// Holds one NetCheck with the fakes it was given. The members are initialised in declaration
// order, so check has to stay last, after all that its initialiser uses. A case changes the fakes
// or the trusted list after construction and expects the next probe to see the change.
struct Probes {
    Timing timing = probeTiming();
    FakeConnectivityInfo connectivity;
    FakeWifiInfo wifi;
    QList<QSslCertificate> trusted;
    QList<QSslCertificate> roots = QSslConfiguration::systemCaCertificates();
    // The lambda captures this, so a Probes object must stay where it was built; a copy or a moved
    // one would still read the certificates of the first.
    NetCheck check{timing, connectivity, wifi, [this] {
                       QSslConfiguration c = QSslConfiguration::defaultConfiguration();
                       // setCaCertificates replaces the whole list, so the system roots are put
                       // back in along with the certificates the case adds.
                       c.setCaCertificates(roots + trusted);
                       return c;
                   }};
};

} // namespace

// The cases share one server, and its request log grows from case to case. Qt Test runs the slots
// in declaration order, and the count of /ok requests in httpProbeOutcomes holds only because no
// earlier case asks for that path.
class NetCheckTest : public QObject {
    Q_OBJECT

    TestHttpsServer server;

private slots:
    // Runs once before the first case. No reply is set for /never, which a later case lists but
    // expects not to be requested.
    void initTestCase()
    {
        QVERIFY(server.start());
        server.reply("GET", QStringLiteral("/ok"), Reply::text("fine"));
        server.reply("GET", QStringLiteral("/hang"), Reply::hang());
        server.reply("GET", QStringLiteral("/slow"), Reply::text("late").after(std::chrono::milliseconds(150)));
    }

    // The rows stand on both sides of each boundary: 199 fails and 200 passes, 399 passes and 400
    // fails.
    void httpStatusClassification_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("199") << 199 << QStringLiteral("❌ HTTP 响应异常：https://h (199) - 7ms");
        QTest::newRow("200") << 200 << QStringLiteral("✅ HTTP 可达：https://h (200) - 7ms");
        QTest::newRow("301 not followed") << 301 << QStringLiteral("✅ HTTP 可达：https://h (301) - 7ms");
        QTest::newRow("399") << 399 << QStringLiteral("✅ HTTP 可达：https://h (399) - 7ms");
        QTest::newRow("400") << 400 << QStringLiteral("❌ HTTP 响应异常：https://h (400) - 7ms");
        QTest::newRow("500") << 500 << QStringLiteral("❌ HTTP 响应异常：https://h (500) - 7ms");
    }
    // Calls the text function directly, without a request; the 7 passed in is the elapsed time
    // that shows up as "7ms" in each row.
    void httpStatusClassification()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        QCOMPARE(netcheck::httpAnswered(QStringLiteral("https://h"), status, 7), text);
    }

    // Pins the texts for empty input: no connectivity kinds give an empty string, whereas empty
    // Wi-Fi details still print each field, with null as its value.
    void resultTexts()
    {
        QCOMPARE(netcheck::dnsNoAddress(), QStringLiteral("❌ error: unknown"));
        QCOMPARE(netcheck::dnsResolved(QStringLiteral("h"), {QStringLiteral("192.0.2.1"), QStringLiteral("2001:db8::1")}),
                 QStringLiteral("✅ DNS 解析成功: h -> 192.0.2.1,2001:db8::1"));
        QCOMPARE(netcheck::connectivityText({}), QString());
        QCOMPARE(netcheck::networkInfoText({}),
                 QStringLiteral("\n wifiName: null \n wifiBSSID: null \n wifiIP: null \n wifiIPv6: null \n wifiSubmask: "
                                "null \n wifiBroadcast: null \n wifiGateway: null"));
    }

    void buildTargets()
    {
        const NetCheckTargets t = NetCheckTargets::fromBuild();
        QCOMPARE(t.testSites.size(), 4);
        QCOMPARE(t.testSites.at(1), QStringLiteral(CORVANET_DEFAULT_API_HOST));
        QCOMPARE(t.tcpPort, quint16(80));
        // A failed QCOMPARE leaves the slot, so this size check also keeps the indexes 0 to 4
        // below in range.
        QCOMPARE(t.ipEchoUrls.size(), 5);
        for (const QString &site : t.testSites)
            QVERIFY(!NetCheckTargets::hostOfSite(site).isEmpty());
        for (int i = 0; i < 5; ++i) {
            const QUrl url(t.ipEchoUrls.at(i));
            QCOMPARE(url.scheme(), QStringLiteral("https"));
            QVERIFY2(!url.host().isEmpty(), qPrintable(t.ipEchoUrls.at(i)));
            // The path depends on the position: indexes 0 to 2 use /ip, and 3 and 4 use the root.
            // Reordering the services would therefore change the addresses asked.
            QCOMPARE(url.path(), i < 3 ? QStringLiteral("/ip") : QStringLiteral("/"));
        }
        QCOMPARE(NetCheckTargets::ipEchoUrlsFor({"a", "b", "c", "d", "e"}),
                 (QStringList{"https://a/ip", "https://b/ip", "https://c/ip", "https://d/", "https://e/"}));
    }

    void hostOfSite_data()
    {
        QTest::addColumn<QString>("site");
        QTest::addColumn<QString>("host");
        QTest::newRow("name") << "www.example.com" << "www.example.com";
        QTest::newRow("name and port") << "127.0.0.1:18443" << "127.0.0.1";
        QTest::newRow("IPv6 and port") << "[::1]:8443" << "::1";
        // Text that is no valid host comes back unchanged rather than empty, so the bad name stays
        // visible in whatever is reported about it.
        QTest::newRow("not a host") << "bad host" << "bad host";
    }
    void hostOfSite()
    {
        QFETCH(QString, site);
        QFETCH(QString, host);
        QCOMPARE(NetCheckTargets::hostOfSite(site), host);
    }

    void dnsOfAddressLiteral()
    {
        Probes p;
        QCOMPARE(QCoro::waitFor(p.check.getDnsResult(QStringLiteral("127.0.0.1"))),
                 QStringLiteral("✅ DNS 解析成功: 127.0.0.1 -> 127.0.0.1"));
        // a lookup error keeps its leading blank
        QVERIFY(QCoro::waitFor(p.check.getDnsResult(QString())).startsWith(QStringLiteral(" ❌ error: ")));
    }

    void tcpConnectsAndCloses()
    {
        QTcpServer listener;
        // Port 0 lets the system pick a free port, which is then handed to the probe as its TCP
        // target.
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
        Probes p;
        NetCheckTargets t;
        t.tcpPort = listener.serverPort();
        p.check.setTargets(t);
        const QString port = QString::number(t.tcpPort);
        QCOMPARE(QCoro::waitFor(p.check.checkTcpReachable(QStringLiteral("127.0.0.1"))),
                 "✅ TCP 连接成功: 127.0.0.1:" + port);
        // The probe can finish connecting before the listener has taken the connection in, so the
        // case waits for it here.
        QTRY_VERIFY(listener.hasPendingConnections());
        QTcpSocket *accepted = listener.nextPendingConnection();
        // closed at once by the probe
        QTRY_COMPARE(accepted->state(), QAbstractSocket::UnconnectedState);

        // With the listener closed, the same port refuses connections, which gives the failure
        // text without a second fixture.
        listener.close();
        QCOMPARE(QCoro::waitFor(p.check.checkTcpReachable(QStringLiteral("127.0.0.1"))),
                 "❌ TCP 连接失败: 127.0.0.1:" + port + " (Connection refused)");
    }

    void httpProbeOutcomes()
    {
        Probes p;
        // Set after the NetCheck was built; it works because the lambda reads the list when it is
        // called.
        p.trusted = {server.caCertificate()};
        const QString base = QStringLiteral("https://") + server.hostPort();

        QString text = QCoro::waitFor(p.check.checkHttpReachable(base + "/ok"));
        QVERIFY2(text.startsWith("✅ HTTP 可达：" + base + "/ok (200) - ") && text.endsWith(QStringLiteral("ms")),
                 qPrintable(text));

        // the time until the whole answer arrived
        text = QCoro::waitFor(p.check.checkHttpReachable(base + "/slow"));
        // (checked before it is taken apart: a failure must fail the case, not abort the program)
        QVERIFY2(text.startsWith("✅ HTTP 可达：" + base + "/slow (200) - ") && text.endsWith(QStringLiteral("ms")),
                 qPrintable(text));
        // Takes what follows " - " and drops the two letters of the unit: "... (200) - 163ms"
        // becomes "163ms", then 163.
        const qint64 ms = text.section(QStringLiteral(" - "), 1).chopped(2).toLongLong();
        // The bound is 10 ms below the server's delay of 150 ms, so a timer that fires slightly
        // early does not fail the case.
        QVERIFY2(ms >= 140, qPrintable(text));

        QCOMPARE(QCoro::waitFor(p.check.checkHttpReachable(base + "/hang")), QStringLiteral("❌ HTTP 请求失败: time-out"));

        // certificates are checked: without the test authority the server is not trusted
        p.trusted.clear();
        text = QCoro::waitFor(p.check.checkHttpReachable(base + "/ok"));
        // The exact TLS error text is left open, but a time-out is ruled out, so a merely slow
        // server cannot pass for a rejected certificate.
        QVERIFY2(text.startsWith(QStringLiteral("❌ HTTP 请求失败: ")) && !text.contains(QStringLiteral("time-out")),
                 qPrintable(text));
        // Still one request after two probes of /ok: the second ended before any HTTP request
        // reached the server.
        QCOMPARE(server.requestsTo(QStringLiteral("/ok")).size(), 1);
    }

    void publicIpIsTheFirstAnswerUnchanged()
    {
        Probes p;
        p.trusted = {server.caCertificate()};
        const QString base = QStringLiteral("https://") + server.hostPort();
        NetCheckTargets t;
        // The order carries the case: the first service times out, the second answers, and the
        // third must stay unasked. The body "fine" is no address, so the result also shows that
        // the text is not checked for being one.
        t.ipEchoUrls = {base + "/hang", base + "/ok", base + "/never"};
        p.check.setTargets(t);
        // a time-out is noted and the next service asked; its body is the result as it came
        QCOMPARE(QCoro::waitFor(p.check.getPublicIp()), QStringLiteral("fine"));
        QCOMPARE(server.requestsTo(QStringLiteral("/never")).size(), 0);
    }

    void connectivityAndWifi()
    {
        Probes p;
        // The kinds are joined in the order given, not sorted; the two lists together cover six
        // kinds.
        p.connectivity.kinds = {ConnectivityKind::ethernet, ConnectivityKind::vpn, ConnectivityKind::other};
        QCOMPARE(QCoro::waitFor(p.check.getConnectivityResult()), QStringLiteral("ethernet,vpn,other"));
        p.connectivity.kinds = {ConnectivityKind::mobile, ConnectivityKind::bluetooth, ConnectivityKind::wifi};
        QCOMPARE(QCoro::waitFor(p.check.getConnectivityResult()), QStringLiteral("mobile,bluetooth,wifi"));

        p.wifi.name = QStringLiteral("Office");
        p.wifi.bssid = QStringLiteral("11:22:33:44:55:66");
        p.wifi.ip = QStringLiteral("192.0.2.9");
        p.wifi.ipv6 = QStringLiteral("2001:db8::9");
        p.wifi.submask = QStringLiteral("255.255.255.0");
        p.wifi.broadcast = QStringLiteral("192.0.2.255");
        p.wifi.gateway = QStringLiteral("192.0.2.1");
        QCOMPARE(QCoro::waitFor(p.check.getNetworkInfo()),
                 QStringLiteral("\n wifiName: Office \n wifiBSSID: 11:22:33:44:55:66 \n wifiIP: 192.0.2.9 \n wifiIPv6: "
                                "2001:db8::9 \n wifiSubmask: 255.255.255.0 \n wifiBroadcast: 192.0.2.255 \n "
                                "wifiGateway: 192.0.2.1"));
        // The fake logs each query, so this fixes both the order and that each value is asked for
        // once. The connectivity probes before it must not have touched the Wi-Fi source.
        QCOMPARE(p.wifi.asked, (QStringList{"name", "bssid", "ip", "ipv6", "submask", "broadcast", "gateway"}));
    }
};

CORVANET_TEST_GUILESS_MAIN(NetCheckTest)
#include "tst_netcheck.moc"
