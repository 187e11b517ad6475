// The driver against a stand-in helper: the states and when they change, what
// "up" asks for, rates from the engine's counters, log lines, and every way a
// tunnel ends.

#include "BackendConfig.h"
#include "DriverWatch.h"
#include "support/TestMain.h"

#include <QtTest>

using namespace tunnel::core;
using namespace tunneltest;
using namespace std::chrono_literals;

namespace {

QString dumped(const nlohmann::json &value)
{
    return QString::fromStdString(value.dump());
}

// Config text for tests that vary only the line. A test that edits other fields starts from
// backendConfig() and dumps the result itself.
std::string driverTestConfig(const BackendLine &line = {})
{
    return backendConfig(line).dump();
}

} // namespace

// Drives a Driver through connect() and close() and observes it from two sides: netInfo(), polled
// through a CoreWatch that gathers statuses and log lines, and the requests a FakeHelper records
// on its socket. State changes arrive asynchronously, so checks wait for a status or log line
// before they look at what the helper saw. Locals are declared in dependency order: helper and
// proxy record first, then the driver, then the watch whose lambda refers to the driver.
// Destruction runs the other way, so nothing outlives what it refers to.
class DriverTest : public QObject {
    Q_OBJECT

private slots:
    void connectingUntilTheFirstHandshake()
    {
        FakeHelper::Script script;
        script.handshakeFromStats = 4;
        FakeHelper helper(script);
        QVERIFY(helper.listening());
        SystemProxyRecord proxies;
        Driver driver(fastSettings(helper.path(), proxies));
        CoreWatch watch([&] { return driver.netInfo(); });
        QCOMPARE(QString::fromStdString(driver.status()), QString("disconnected"));

        driver.connect(driverTestConfig());
        QList<long long> durationsWhileConnecting;
        // Polling and sampling share one loop, so each duration is read from the same snapshot
        // whose status was "connecting".
        QVERIFY(waitUntil([&] {
            watch.poll();
            if (watch.status() == "connecting")
                durationsWhileConnecting << watch.number("duration");
            return watch.status() == "connected";
        }));
        // The handshake shows from the fourth stats answer on; "connected"
        // must not come earlier.
        QVERIFY2(helper.count("stats") >= 4, qPrintable(QString::number(helper.count("stats"))));
        // indexOf() gives -1 for a missing entry. A missing "connecting" fails the first half, and
        // a missing "connected" fails the second, since no valid index is below -1.
        const auto connecting = watch.statuses.indexOf("connecting");
        QVERIFY(connecting >= 0 && connecting < watch.statuses.indexOf("connected"));
        // Without this check the loop below would pass on an empty list and prove nothing.
        QVERIFY(!durationsWhileConnecting.isEmpty());
        for (long long d : durationsWhileConnecting)
            QCOMPARE(d, 0LL);
        QVERIFY(watch.logContains("handshake with peer 127.0.0.1:51820 completed: connected"));
        QVERIFY(watch.problems.isEmpty());

        // Duration is in milliseconds and starts with the connected state: after a 60 ms sleep it
        // must have reached at least 50. The loose upper bound leaves room for a slow machine but
        // catches a count taken from a wrong starting point.
        std::this_thread::sleep_for(60ms);
        watch.poll();
        QVERIFY(watch.number("duration") >= 50);
        QVERIFY(watch.number("duration") < 5000);
    }

    void upCarriesThePlan()
    {
        FakeHelper helper;
        SystemProxyRecord proxies;
        Driver driver(fastSettings(helper.path(), proxies));
        CoreWatch watch([&] { return driver.netInfo(); });
        BackendLine line;
        line.serverIp = "vpn.example"; // resolved to an IPv6 address
        // The config is kept as JSON here, so that single fields can be changed before it is
        // dumped for connect().
        nlohmann::ordered_json config = backendConfig(line);
        config["dns"] = {{"servers", nlohmann::json::array({{{"address", "10.100.250.1"}}})}};
        config["endpoints"][0]["peers"][0]["pre_shared_key"] = wgKey('\x33');
        // Joins the names already in the first rule. It must cost only a log line: the tunnel
        // still comes up, and "direct" below holds no entry for it.
        config["route"]["rules"][0]["domain"].push_back("unknown.example");
        driver.connect(config.dump());
        // Once connected, the helper has certainly received "up", so the request can be read
        // without a further wait.
        QVERIFY(watch.waitForStatus("connected"));

        const nlohmann::json up = helper.firstRequest("up");
        QCOMPARE(QString::fromStdString(up.value("mode", "")), QString("tun"));
        QCOMPARE(QString::fromStdString(up.value("interface", "")), QString("corvanet0"));
        // value() with a default turns a missing key into a failed comparison, here 0 against
        // 1420, instead of an access to an absent element.
        QCOMPARE(up.value("mtu", 0), 1420);
        QCOMPARE(dumped(up["addresses"]), QString(R"(["10.100.0.2/32"])"));
        QCOMPARE(up.value("private_key", ""), line.privateKey);
        // Has to come before the index below: QCOMPARE leaves the test on a mismatch, so peers[0]
        // is not read from an empty list.
        QCOMPARE(up["peers"].size(), std::size_t(1));
        const nlohmann::json &peer = up["peers"][0];
        QCOMPARE(peer.value("public_key", ""), line.publicKey);
        QCOMPARE(peer.value("pre_shared_key", ""), wgKey('\x33'));
        // An IPv6 address needs brackets in an endpoint, otherwise its last group and the port
        // could not be told apart.
        QCOMPARE(QString::fromStdString(peer.value("endpoint", "")), QString("[2001:db8::1]:51820"));
        QCOMPARE(dumped(peer["allowed_ips"]), QString(R"(["0.0.0.0/0","::/0"])"));
        QCOMPARE(peer.value("persistent_keepalive", 0), 25);
        // The direct prefix and the addresses of the direct name, looked up
        // before the tunnel was up; a name that does not resolve is left out.
        QCOMPARE(dumped(up["direct"]), QString(R"(["192.0.2.7/32","192.0.2.10/32","2001:db8::10/128"])"));
        QCOMPARE(dumped(up["dns"]), QString(R"(["10.100.250.1"])"));

        QVERIFY(watch.logContains("peer vpn.example resolved to 2001:db8::1"));
        QVERIFY(watch.logContains("direct domain line.example: 192.0.2.10, 2001:db8::10"));
        QVERIFY(watch.logContains("direct domain unknown.example could not be resolved"));
        QVERIFY(watch.logContains("experimental.clash_api is accepted but not served"));
        // Neither the private key nor the pre-shared key may turn up in any line handed to the
        // client.
        QVERIFY(!watch.allLog().contains(QString::fromStdString(line.privateKey)));
        QVERIFY(!watch.allLog().contains(QString::fromStdString(wgKey('\x33'))));
    }

    // The peer is resolved before the helper is contacted, so a failed lookup ends in "invalid"
    // with no connection made at all.
    void peerNameThatDoesNotResolve()
    {
        FakeHelper helper;
        SystemProxyRecord proxies;
        Driver driver(fastSettings(helper.path(), proxies));
        CoreWatch watch([&] { return driver.netInfo(); });
        BackendLine line;
        line.serverIp = "nowhere.example";
        driver.connect(driverTestConfig(line));
        QVERIFY(watch.waitForStatus("invalid"));
        QVERIFY(watch.logContains("cannot resolve the peer nowhere.example: Name or service not known"));
        QCOMPARE(helper.connections(), 0);
    }

    // The accepted ranges are the scripted rates plus or minus 30 percent: 20000 gives 14000 to
    // 26000, and 50000 gives 35000 to 65000. That absorbs timer jitter while still catching a
    // total reported as a rate, or sent and received swapped.
    void ratesFromTheEnginesCounters()
    {
        FakeHelper::Script script;
        script.txPerSecond = 20000;
        script.rxPerSecond = 50000;
        FakeHelper helper(script);
        SystemProxyRecord proxies;
        Driver driver(fastSettings(helper.path(), proxies));
        CoreWatch watch([&] { return driver.netInfo(); });
        driver.connect(driverTestConfig());
        QVERIFY(watch.waitForStatus("connected"));
        // Past one rate window the rates are bytes per second of the last window.
        std::this_thread::sleep_for(400ms);
        QVERIFY(watch.poll());
        const long long sent = watch.number("sent");
        const long long received = watch.number("received");
        QVERIFY2(sent >= 14000 && sent <= 26000, qPrintable(QString::number(sent)));
        QVERIFY2(received >= 35000 && received <= 65000, qPrintable(QString::number(received)));

        // Closing must also clear the figures; the last rates and the duration may not linger in
        // the disconnected state.
        driver.close();
        QVERIFY(watch.waitForStatus("disconnected"));
        QCOMPARE(watch.number("sent"), 0LL);
        QCOMPARE(watch.number("received"), 0LL);
        QCOMPARE(watch.number("duration"), 0LL);
    }

    // The two ways a connect to a Unix socket fails without a listener: the path does not exist
    // (ENOENT), or the file is there but nothing accepts on it (ECONNREFUSED).
    void helperNotAvailable_data()
    {
        QTest::addColumn<bool>("leftoverSocketFile");
        QTest::addColumn<int>("error");
        QTest::newRow("no socket file") << false << ENOENT;
        QTest::newRow("nobody listening") << true << ECONNREFUSED;
    }

    void helperNotAvailable()
    {
        QFETCH(bool, leftoverSocketFile);
        QFETCH(int, error);
        // Must be a writable array, not a pointer to a literal, because mkdtemp() replaces the six
        // X characters in place.
        char pattern[] = "/tmp/corvanet-nohelper-XXXXXX";
        QVERIFY(::mkdtemp(pattern));
        const std::string folder = pattern;
        const std::string path = folder + "/helper.sock";
        // A destructor does the tidying because a failing QVERIFY returns from the middle of the
        // test. The socket file goes first, since rmdir() only removes an empty folder; in the row
        // without a file the unlink() simply fails and is ignored.
        struct Cleanup {
            std::string folder, path;
            ~Cleanup()
            {
                ::unlink(path.c_str());
                ::rmdir(folder.c_str());
            }
        } cleanup{folder, path};
        // bind() creates the socket file, and closing the descriptor does not remove it. As
        // listen() is not called, a connect to the path is refused.
        if (leftoverSocketFile) {
            ScopedFd dead(::socket(AF_UNIX, SOCK_STREAM, 0));
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // The extra byte copies the terminating null. The path is 41 characters long, 42 with
            // the null, which fits in sun_path.
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            QVERIFY(::bind(dead.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
        }
        SystemProxyRecord proxies;
        Driver driver(fastSettings(path, proxies));
        CoreWatch watch([&] { return driver.netInfo(); });
        driver.connect(driverTestConfig());
        QVERIFY(watch.waitForStatus("invalid"));
        // The whole line is compared, including the system's text for the error of this row, so
        // the user can see which of the two cases applies.
        const QString expected = QString::fromStdString("tunnel helper not available at " + path + " ("
                                                        + std::strerror(error)
                                                        + "): install and start corvanet-tunnel-helper.socket");
        QVERIFY2(watch.logLines.contains(expected), qPrintable(watch.logLines.join(" | ")));
    }

    void silentPeerStaysConnecting()
    {
        FakeHelper::Script script;
        // Zero means that no stats answer ever shows a handshake.
        script.handshakeFromStats = 0;
        FakeHelper helper(script);
        SystemProxyRecord proxies;
        Driver driver(fastSettings(helper.path(), proxies));
        CoreWatch watch([&] { return driver.netInfo(); });
        driver.connect(driverTestConfig());
        QVERIFY(watch.waitForStatus("connecting"));
        const auto start = std::chrono::steady_clock::now();
        const QString notice = "no handshake with peer 127.0.0.1:51820 yet: the peer does not answer";
        // First after 100 ms, then every 150 ms: 100, 250, 400.
        QVERIFY(waitUntil([&] {
            watch.poll();
            return std::chrono::steady_clock::now() - start > 470ms;
        }, 2000ms));
        // Looks at the whole history, so a brief "connected" between two polls' results would fail
        // the test even though the final status is right.
        QVERIFY(!watch.statuses.contains("connected"));
        QCOMPARE(watch.status(), QString("connecting"));
        const int notices = watch.countLog(notice);
        QVERIFY2(notices >= 2 && notices <= 4, qPrintable(QString::number(notices)));
        // The notices are much rarer than the stats requests, which must go on while the peer is
        // silent.
        QVERIFY(helper.count("stats") >= 10);
    }

    void closeTakesTheTunnelDown()
    {
        FakeHelper helper;
        SystemProxyRecord proxies;
        Driver driver(fastSettings(helper.path(), proxies));
        CoreWatch watch([&] { return driver.netInfo(); });
        driver.connect(driverTestConfig());
        QVERIFY(watch.waitForStatus("connected"));
        driver.close();
        QVERIFY(watch.waitForStatus("disconnected"));
        // ops(1) lists the requests of the first connection; "down" has to be the last one on it.
        QCOMPARE(QString::fromStdString(helper.ops(1).back()), QString("down"));
        QVERIFY(waitUntil([&] { return helper.openConnections() == 0; }));
        QVERIFY(watch.logContains("closing the tunnel"));
        // Closing again, with nothing running, stays disconnected.
        driver.close();
        QVERIFY(waitUntil([&] { return watch.poll() && watch.status() == "disconnected"; }));
        // Still one after two closes: the second had no tunnel to take down and sent nothing.
        QCOMPARE(helper.count("down"), 1);
    }

    void helperDroppingTheConnection()
    {
        FakeHelper::Script script;
        // The handshake has to show before the fifth stats request, because the test needs to see
        // "connected" before the drop.
        script.dropAtStats = 5;
        FakeHelper helper(script);
        SystemProxyRecord proxies;
        Driver driver(fastSettings(helper.path(), proxies));
        CoreWatch watch([&] { return driver.netInfo(); });
        driver.connect(driverTestConfig());
        QVERIFY(watch.waitForStatus("connected"));
        QVERIFY(watch.waitForStatus("disconnected"));
        QVERIFY(watch.logContains("the tunnel helper closed the connection: the tunnel is down"));
        // With the connection gone there is nothing left to send "down" on, and the state changes
        // without it.
        QCOMPARE(helper.count("down"), 0);
        // Nothing polls a tunnel that is gone.
        const int stats = helper.count("stats");
        std::this_thread::sleep_for(100ms);
        QCOMPARE(helper.count("stats"), stats);
    }

    void helperRefusingUp()
    {
        FakeHelper::Script script;
        // The helper answers "up" with a failure but still passes on engine lines. Both the error
        // and those lines must reach the client, the connection must be closed, and no stats may
        // be requested.
        script.upOk = false;
        script.upError = "wireguard-go is not installed";
        script.upLog = {"engine: cannot start"};
        FakeHelper helper(script);
        SystemProxyRecord proxies;
        Driver driver(fastSettings(helper.path(), proxies));
        CoreWatch watch([&] { return driver.netInfo(); });
        driver.connect(driverTestConfig());
        QVERIFY(watch.waitForStatus("invalid"));
        QVERIFY(watch.logContains("the tunnel helper could not bring the tunnel up: wireguard-go is not installed"));
        QVERIFY(watch.engineLines.contains("engine: cannot start"));
        QVERIFY(waitUntil([&] { return helper.openConnections() == 0; }));
        QCOMPARE(helper.count("stats"), 0);
    }

    void invalidConfigurationNeverReachesTheHelper()
    {
        FakeHelper helper;
        SystemProxyRecord proxies;
        Driver driver(fastSettings(helper.path(), proxies));
        CoreWatch watch([&] { return driver.netInfo(); });
        nlohmann::ordered_json config = backendConfig();
        // A field the driver rejects, placed in the second rule so that the path in the message,
        // route.rules[1].port, also proves the index is reported correctly.
        config["route"]["rules"][1]["port"] = 443;
        driver.connect(config.dump());
        QVERIFY(watch.waitForStatus("invalid"));
        QVERIFY(watch.logContains("invalid configuration: route.rules[1].port: "));
        QCOMPARE(helper.connections(), 0);
        // "invalid" ends with the next close.
        driver.close();
        QVERIFY(watch.waitForStatus("disconnected"));
    }

    // A connect() without a close() in between must finish the old tunnel with "down" on its own
    // connection and bring the new one up on a second connection.
    void newConnectReplacesTheRunningTunnel()
    {
        FakeHelper helper;
        SystemProxyRecord proxies;
        Driver driver(fastSettings(helper.path(), proxies));
        CoreWatch watch([&] { return driver.netInfo(); });
        driver.connect(driverTestConfig());
        QVERIFY(watch.waitForStatus("connected"));
        BackendLine second;
        second.privateKey = wgKey('\x44');
        driver.connect(driverTestConfig(second));
        // The connection count is tested first because the status may still be "connected" from
        // the first tunnel; only after the second connection exists does a fresh poll say
        // something about the new one.
        QVERIFY(waitUntil([&] { return helper.connections() == 2 && watch.poll() && watch.status() == "connected"; }));
        QCOMPARE(QString::fromStdString(helper.ops(1).back()), QString("down"));
        QCOMPARE(QString::fromStdString(helper.ops(2).front()), QString("up"));
        QCOMPARE(helper.requests().back().connection, 2);
        std::string secondKey;
        // Filters by connection, since the first "up" recorded belongs to the old tunnel and
        // carries the old key.
        for (const auto &r : helper.requests())
            if (r.connection == 2 && r.body.value("op", "") == "up")
                secondKey = r.body.value("private_key", "");
        QCOMPARE(secondKey, second.privateKey);
        QVERIFY(waitUntil([&] { return helper.openConnections() == 1; }));
    }

    void closeWhileTheHelperIsBringingUp()
    {
        FakeHelper::Script script;
        script.answerUp = false;
        FakeHelper helper(script);
        SystemProxyRecord proxies;
        Driver driver(fastSettings(helper.path(), proxies)); // "up" would wait 10 s
        CoreWatch watch([&] { return driver.netInfo(); });
        driver.connect(driverTestConfig());
        // Waits until the request has arrived, so that close() really falls into the time the
        // driver spends waiting for the answer.
        QVERIFY(waitUntil([&] { return helper.count("up") == 1; }));
        QVERIFY(watch.poll());
        QCOMPARE(watch.status(), QString("connecting"));
        const auto before = std::chrono::steady_clock::now();
        driver.close();
        QVERIFY(watch.waitForStatus("disconnected", 2000ms));
        // Far below the 10 s wait for "up", so close() must interrupt that wait and not sit it
        // out.
        QVERIFY(std::chrono::steady_clock::now() - before < 2000ms);
        // Dropping the connection is what makes the helper undo its work.
        QVERIFY(waitUntil([&] { return helper.openConnections() == 0; }));
    }

    void engineLinesReachTheClientSafely()
    {
        const BackendLine line;
        FakeHelper::Script script;
        // Three kinds of text that must be altered on the way: the -sLog- marker becomes -slog-,
        // the escape byte becomes a question mark, and the private key is masked.
        script.upLog = {"wg: up -sLog- done", "\x1b[31mred", "key " + line.privateKey + " in a line"};
        script.firstStatsLog = {"line two\nwith a break"};
        FakeHelper helper(script);
        SystemProxyRecord proxies;
        Driver driver(fastSettings(helper.path(), proxies));
        std::vector<std::string> raw;
        // Keeps each raw reply before the watch reads it, so that the bytes themselves can be
        // checked afterwards.
        CoreWatch watch([&] {
            raw.push_back(driver.netInfo());
            return raw.back();
        });
        driver.connect(driverTestConfig(line));
        QVERIFY(watch.waitForStatus("connected"));
        // Three lines come with the "up" answer and the fourth with the first stats answer, so
        // they may arrive in different polls.
        QVERIFY(waitUntil([&] { return watch.poll() && watch.engineLines.size() >= 4; }));
        QCOMPARE(watch.engineLines.mid(0, 4),
                 QStringList({"wg: up -slog- done", "?[31mred", "key ****** in a line", "line two?with a break"}));
        // Decoding replaces invalid UTF-8 and c_str() stops at a null byte, so the round trip
        // equals the original only if the reply contains neither.
        for (const std::string &text : raw)
            QCOMPARE(QString::fromUtf8(text.c_str()).toUtf8(), QByteArray::fromStdString(text));
        QVERIFY(!watch.allLog().contains(QString::fromStdString(line.privateKey)));
        // Lines are handed over once.
        const std::string next = driver.netInfo();
        QVERIFY(next.find("\"log\"") == std::string::npos && next.find("singboxLog") == std::string::npos);
    }

    void failureInsideTheDriverIsSurvived()
    {
        FakeHelper helper;
        SystemProxyRecord proxies;
        DriverSettings settings = fastSettings(helper.path(), proxies);
        // Throws for one name and passes the others on, so the second connect below can succeed
        // with the same driver.
        settings.resolver = [](const std::string &host, std::string &error) -> std::vector<std::string> {
            if (host == "throwing.example")
                throw std::runtime_error("resolver broke");
            return resolveForTests(host, error);
        };
        Driver driver(settings);
        CoreWatch watch([&] { return driver.netInfo(); });
        BackendLine line;
        line.serverIp = "throwing.example";
        driver.connect(driverTestConfig(line));
        QVERIFY(watch.waitForLog("internal error: resolver broke"));
        // An unexpected exception ends in "disconnected", unlike a bad configuration or a failed
        // lookup, which end in "invalid".
        QCOMPARE(watch.status(), QString("disconnected"));
        // The driver's thread is still there for the next connect.
        driver.connect(driverTestConfig());
        QVERIFY(watch.waitForStatus("connected"));
    }

    void destroyingTheDriverTakesTheTunnelDown()
    {
        FakeHelper helper;
        SystemProxyRecord proxies;
        {
            // The inner scope destroys the driver before the checks, with no close() called.
            Driver driver(fastSettings(helper.path(), proxies));
            CoreWatch watch([&] { return driver.netInfo(); });
            driver.connect(driverTestConfig());
            QVERIFY(watch.waitForStatus("connected"));
        }
        // Checked without waiting: the helper must have received "down" by the time the destructor
        // returns. Only the helper's view of the closed connection may lag, hence the wait on the
        // next line.
        QCOMPARE(helper.count("down"), 1);
        QVERIFY(waitUntil([&] { return helper.openConnections() == 0; }));
    }
};

// The class has Q_OBJECT inside a .cpp file, so its generated moc source must be included here,
// after the class definition, for the program to link.
CORVANET_TEST_APPLESS_MAIN(DriverTest)
#include "tst_driver.moc"
