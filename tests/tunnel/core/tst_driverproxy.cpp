// System-proxy mode: the local proxy dials through sockets the helper opens
// in the tunnel's namespace, direct destinations from the host, and the
// desktop's proxy setting is set and put back.
//
// The stand-in helper binds the sockets it hands out to 127.0.0.2, so a
// loopback target can tell a connection through the "tunnel" (from
// 127.0.0.2) from one dialed from the host (from 127.0.0.1).

#include "BackendConfig.h"
#include "DriverWatch.h"
#include "support/TestMain.h"

#include <QtTest>

using namespace tunnel::core;
using namespace tunneltest;
using namespace std::chrono_literals;

namespace {

// Builds the usual backend configuration, converts it to proxy mode on the given port, and only
// then sets the flag. The flag goes into inbound 0, so the proxy has to stay the first inbound.
std::string proxyModeConfig(std::uint16_t port, bool setSystemProxy = true)
{
    BackendLine line;
    line.directCidrs = {"127.0.0.4/32"};
    line.directDomains = {"localhost"};
    nlohmann::ordered_json config = toSystemProxyMode(backendConfig(line), port);
    config["inbounds"][0]["set_system_proxy"] = setSystemProxy;
    return config.dump();
}

} // namespace

// Each test makes its own helper, proxy record and driver, so no test depends on what another one
// left behind.
class DriverProxyTest : public QObject {
    Q_OBJECT

private slots:
    // Every destination is judged twice: by the source address its target saw, and by how many
    // sockets the helper has been asked for so far.
    void dialsThroughTheTunnelOrDirectly()
    {
        EchoTarget tunnelTarget("127.0.0.1");
        EchoTarget directTarget("127.0.0.4");
        QVERIFY(tunnelTarget.listening() && directTarget.listening());
        FakeHelper helper;
        SystemProxyRecord proxies;
        Driver driver(fastSettings(helper.path(), proxies));
        // The watch reaches the driver by reference through this lambda, so it is declared after
        // the driver and destroyed before it.
        CoreWatch watch([&] { return driver.netInfo(); });
        const std::uint16_t port = freeLoopbackPort();
        driver.connect(proxyModeConfig(port));
        QVERIFY(watch.waitForStatus("connected"));

        const nlohmann::json up = helper.firstRequest("up");
        QCOMPARE(QString::fromStdString(up.value("mode", "")), QString("proxy"));
        QVERIFY(up["direct"].empty()); // the host's routes stay untouched

        const std::string tunnelPort = std::to_string(tunnelTarget.port());
        struct Case {
            std::string destination;
            const EchoTarget *target;
            const char *from;
            int socketRequests; // by the helper, after this case
        };
        // The request counts are running totals, so the order of the rows matters: the two tunnel
        // cases raise the count to 1 and 2, and the three direct ones must leave it at 2.
        const Case cases[] = {
            {"127.0.0.1:" + tunnelPort, &tunnelTarget, "127.0.0.2", 1},
            {"named.test:" + tunnelPort, &tunnelTarget, "127.0.0.2", 2},                      // resolved, not direct
            {"localhost:" + tunnelPort, &tunnelTarget, "127.0.0.1", 2},                       // direct name
            {"LOCALHOST.:" + tunnelPort, &tunnelTarget, "127.0.0.1", 2},                      // same name
            {"127.0.0.4:" + std::to_string(directTarget.port()), &directTarget, "127.0.0.1", 2}, // direct prefix
        };
        for (const Case &c : cases) {
            // Four of the cases share one target, so the check is for one more peer than before,
            // not for a fixed number.
            const std::size_t before = c.target->peers().size();
            ScopedFd fd = httpConnect(port, c.destination);
            QVERIFY2(fd.valid(), c.destination.c_str());
            // The echo needs an accepted connection, so the target has this peer by the time its
            // list is read below.
            QVERIFY(echoes(fd.get(), "hello " + c.destination));
            const auto peers = c.target->peers();
            QCOMPARE(peers.size(), before + 1);
            QVERIFY2(peers.back() == c.from, (c.destination + " came from " + peers.back()).c_str());
            QCOMPARE(helper.count("socket"), c.socketRequests);
        }
        // A request without a family reads as 0 and fails here too, so IPv4 has to be asked for
        // explicitly, also for the destination given by name.
        for (const auto &r : helper.requests())
            if (r.body.value("op", "") == "socket")
                QCOMPARE(r.body.value("family", 0), 4);
        QVERIFY(waitUntil([&] {
            watch.poll();
            return watch.engineLines.filter("outbound/wireguard[wg-ep]: outbound connection to 127.0.0.1:").size() == 1
                && watch.engineLines.filter("outbound/direct[direct]: outbound connection to").size() == 3;
        }));
    }

    // Only the socket request is refused, so the tunnel still reports connected and the failure
    // shows up per connection, as an answer from the proxy.
    void noSocketFromTheHelper()
    {
        FakeHelper::Script script;
        script.socketOk = false;
        FakeHelper helper(script);
        SystemProxyRecord proxies;
        Driver driver(fastSettings(helper.path(), proxies));
        CoreWatch watch([&] { return driver.netInfo(); });
        const std::uint16_t port = freeLoopbackPort();
        driver.connect(proxyModeConfig(port));
        QVERIFY(watch.waitForStatus("connected"));
        std::string status;
        // The address is outside the direct prefix, so the proxy has to ask the helper for a
        // socket. Nothing needs to listen on port 9.
        QVERIFY(!httpConnect(port, "127.0.0.1:9", &status).valid());
        QCOMPARE(QString::fromStdString(status), QString("HTTP/1.1 502 Bad Gateway"));
        // The status line alone does not tell why the dial failed; the log line ties it to the
        // missing socket.
        QVERIFY(waitUntil([&] {
            watch.poll();
            return !watch.engineLines.filter("no socket in the tunnel: no socket for the test").isEmpty();
        }));
    }

    void systemProxySetAndPutBack_data()
    {
        QTest::addColumn<bool>("requested");
        QTest::newRow("requested") << true;
        QTest::newRow("not requested") << false;
    }

    void systemProxySetAndPutBack()
    {
        QFETCH(bool, requested);
        FakeHelper helper;
        SystemProxyRecord proxies;
        Driver driver(fastSettings(helper.path(), proxies));
        CoreWatch watch([&] { return driver.netInfo(); });
        const std::uint16_t port = freeLoopbackPort();
        driver.connect(proxyModeConfig(port, requested));
        QVERIFY(watch.waitForStatus("connected"));
        // The proxy listens before the desktop is pointed at it.
        QVERIFY(connectTo("127.0.0.1", port).valid());
        const std::string applied = "apply 127.0.0.1:" + std::to_string(port);
        if (requested) {
            QCOMPARE(proxies.taken(), std::vector<std::string>({applied}));
            QVERIFY(watch.logContains(QString::fromStdString("test proxy set to 127.0.0.1:" + std::to_string(port))));
        } else {
            QVERIFY(proxies.taken().empty());
        }
        // The driver reports the end through its status, so the record is checked only after
        // "disconnected" has been seen.
        driver.close();
        QVERIFY(watch.waitForStatus("disconnected"));
        if (requested) {
            // The record is cumulative: the earlier apply is still in front, so this proves a
            // single restore that came after it.
            QCOMPARE(proxies.taken(), std::vector<std::string>({applied, "restore"}));
            QVERIFY(watch.logContains("test proxy restored"));
        } else {
            QCOMPARE(proxies.made, 0);
        }
        // The proxy port is closed with the tunnel.
        QVERIFY(!connectTo("127.0.0.1", port).valid());
    }

    // The listening failure comes after the helper has brought the tunnel up, so the driver has to
    // undo that: the helper must see "up" followed by "down", and the desktop's setting must not
    // be touched.
    void proxyPortInUse()
    {
        // This listener stays open until the test ends, which keeps the port taken while the
        // driver tries to bind it.
        ScopedFd occupied = listenOn("127.0.0.1");
        const std::uint16_t port = localPort(occupied.get());
        FakeHelper helper;
        SystemProxyRecord proxies;
        Driver driver(fastSettings(helper.path(), proxies));
        CoreWatch watch([&] { return driver.netInfo(); });
        driver.connect(proxyModeConfig(port));
        QVERIFY(watch.waitForStatus("invalid"));
        // The text is matched up to the last colon, leaving the system's own reason open.
        QVERIFY(watch.logContains(QString::fromStdString("cannot listen on 127.0.0.1:" + std::to_string(port) + ": ")));
        QCOMPARE(helper.ops(), std::vector<std::string>({"up", "down"}));
        QVERIFY(proxies.taken().empty());
    }
};

CORVANET_TEST_APPLESS_MAIN(DriverProxyTest)
#include "tst_driverproxy.moc"
