// ConfigCache: allocation + backend configuration with the per-line version
// memory, template mode, system-proxy mode, the session check, releases with
// retries, the stored cache, and the shell-port search.

#include "unit/api/ApiHarness.h"
#include "support/Arrivals.h"
#include "support/TaskFailure.h"

#include "core/storage/PrefKeys.h"
#include "core/tunnel/AccessServerApi.h"
#include "core/tunnel/AccessServerClient.h"
#include "core/tunnel/ConfigCache.h"
#include "support/TestMain.h"

#include <QTcpServer>
#include <QUdpSocket>
#include <QtTest>

#include <mutex>

using namespace corvanet;
using namespace corvanet::test;
using namespace std::chrono_literals;
using Reply = TestHttpsServer::Reply;

namespace {

const QString kSyncPath = QStringLiteral("/proxy/vostra/api/v1/config/sync");

Json cacheKeyData()
{
    return Json{{"session_id", "s-1"},
                {"remote_ip", "198.51.100.1"},
                {"client_private_key", "cpriv"},
                {"server_public_key", "spub"},
                {"client_ip", "10.7.0.2"}};
}

Json singBox()
{
    return Json{{"log", {{"level", "info"}}},
                {"inbounds", {{{"type", "tun"}, {"tag", "tun-inbound"}, {"address", {"10.7.0.2/32"}}}}},
                {"endpoints", {{{"type", "wireguard"}, {"tag", "wg-ep"}, {"private_key", "cpriv"}}}},
                {"route", {{"rules", {{{"inbound", "tun-inbound"}, {"action", "sniff"}}}}, {"final", "wg-ep"}}}};
}

// A second allocation on the same line: new keys, new client address.
Json secondKeyData(int n)
{
    return Json{{"session_id", "s-" + std::to_string(n)},
                {"remote_ip", "198.51.100.1"},
                {"client_private_key", "cpriv" + std::to_string(n)},
                {"server_public_key", "spub" + std::to_string(n)},
                {"client_ip", "10.7.0." + std::to_string(n + 1)}};
}

// What the backend builds for an allocation: its keys and client address in
// the TUN inbound and the WireGuard endpoint.
Json lineConfig(const std::string &privateKey, const std::string &publicKey, const std::string &clientIp)
{
    return Json{{"inbounds", {{{"type", "tun"}, {"tag", "tun-inbound"}, {"address", {clientIp + "/32"}}, {"mtu", 1420}}}},
                {"endpoints",
                 {{{"type", "wireguard"},
                   {"tag", "wg-ep"},
                   {"address", {clientIp + "/32", "fd00::2/128"}},
                   {"private_key", privateKey},
                   {"peers", {{{"address", "127.0.0.1"}, {"port", 51820}, {"public_key", publicKey}}}}}}},
                {"route", {{"rules", {{{"inbound", {"tun-inbound"}}, {"outbound", "wg-ep"}}}}}}};
}

Reply syncAnswer(int result, const Json &version = Json(), const Json &config = Json())
{
    Json data{{"result", result}};
    if (!version.is_null())
        data["version"] = version;
    if (!config.is_null())
        data["singBoxConfig"] = config;
    return Reply::json({{"code", 0}, {"msg", ""}, {"data", data}});
}

// The system's resolver, except for the names a test declares unresolvable.
QCoro::Task<std::optional<QString>> testResolve(QString host, bool unresolvable)
{
    if (unresolvable)
        co_return std::nullopt;
    co_return co_await resolveDomain(host);
}

// Limits roomy enough for a busy machine; the retry steps shrunk.
Timing cacheTiming()
{
    Timing t = roomyTiming();
    t.accessServerTimeout = 5000ms;
    t.releaseTimeout = 5000ms;
    return t;
}

struct ConfigCacheFixture {
    ConfigCacheFixture(const TestHttpsServer &server, AccessServerClient &client, Timing t = cacheTiming())
        : h(server, t), access(client, h.config, h.logger, h.timing, [this]() -> UiPort * { return &h.ui; })
    {
        h.signIn();
        line.server = QStringLiteral("127.0.0.1");
        line.wgPort = QString::number(server.port());
        line.caCertificate = QString::fromUtf8(server.caPem());
        line.sn = QStringLiteral("T-1");
        user.vpnUserName = QStringLiteral("alice.vpn");
        user.password = QStringLiteral("tunnel-alice");
        restart();
    }

    // A new cache on the same store, as after a restart.
    void restart()
    {
        cache = std::make_unique<ConfigCache>(access, h.api, h.prefs, h.customSet, h.logger, h.timing,
                                              [this](QString host) { return testResolve(host, unresolvable.contains(host)); });
    }

    std::optional<ConfigResult> getConfig()
    {
        return QCoro::waitFor(cache->getConfig(line, user, QStringLiteral("127.0.0.1,vpn.line.test")));
    }

    ApiHarness h;
    AccessServerApi access;
    std::unique_ptr<ConfigCache> cache;
    ServerItem line;
    UserInfoType user;
    QSet<QString> unresolvable;
};

bool tcpTaken(QTcpServer &holder, int port)
{
    return holder.listen(QHostAddress::AnyIPv4, quint16(port));
}

bool udpTaken(QUdpSocket &holder, int port)
{
    return holder.bind(QHostAddress::AnyIPv4, quint16(port), QAbstractSocket::DontShareAddress);
}

} // namespace

class ConfigCacheTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(server.start());
        client = std::make_unique<AccessServerClient>(clientTiming);
    }
    void init()
    {
        server.clearRoutes();
        server.clearRequests();
        server.reply("GET", QStringLiteral("/allocate"), Reply::json({{"code", 0}, {"data", cacheKeyData()}}));
    }

    // ---- backend mode ---------------------------------------------------------------

    void versionMemoryAcrossRestart()
    {
        ConfigCacheFixture f(server, *client);
        server.reply("POST", kSyncPath, syncAnswer(1, 7, singBox()));
        const std::optional<ConfigResult> first = f.getConfig();
        QVERIFY(first.has_value());
        QCOMPARE(first->result, 1);
        QCOMPARE(first->config, dumpJson(singBox()));

        // The request body, members in their fixed order; a first request sends version 0.
        auto bodies = server.requestsTo(kSyncPath);
        QCOMPARE(bodies.size(), 1);
        const Json expected{{"sn", "T-1"},          {"privateKey", "cpriv"},       {"publicKey", "spub"},
                            {"version", 0},         {"serverIp", "127.0.0.1"},     {"tunIp", "10.7.0.2"},
                            {"appVersion", "26.7.0"}, {"shellListenPort", f.cache->shellPort()},
                            {"directList", "127.0.0.1,vpn.line.test"}};
        QCOMPARE(bodies[0].body, QByteArray::fromStdString(expected.dump()));

        // The allocation is remembered for the checks and the refresh.
        QCOMPARE(f.cache->currentServer(), f.line);
        QCOMPARE(f.cache->currentKey()->session_id, QStringLiteral("s-1"));
        QCOMPARE(f.cache->currentUser(), f.user);
        QCOMPARE(f.cache->directList(), QStringLiteral("127.0.0.1,vpn.line.test"));
        QCOMPARE(f.h.logLines.filter(QStringLiteral("当前连接server: T-1")).size(), 1);

        // Stored: one JSON text per line, the configuration as a string.
        const QStringList stored = f.h.prefs.getStringList(PrefKey::SPKey_SINGBOXCONFIGLIST).value_or(QStringList());
        QCOMPARE(stored.size(), 1);
        const Json entry = Json::parse(stored[0].toStdString());
        QCOMPARE(QString::fromStdString(entry.begin().key()), QStringLiteral("sn"));
        // The store keeps no live private key: each connection puts its own in.
        Json storedConfig = singBox();
        storedConfig["endpoints"][0]["private_key"] = "";
        QCOMPARE(entry, (Json{{"sn", "T-1"}, {"version", 7}, {"config", storedConfig.dump()}}));

        // The next request for the line sends 7; "result" 0 uses the cached configuration.
        server.reply("POST", kSyncPath, syncAnswer(0));
        const std::optional<ConfigResult> second = f.getConfig();
        QVERIFY(second.has_value());
        QCOMPARE(second->result, 0);
        QCOMPARE(second->config, dumpJson(singBox()));
        QCOMPARE(server.requestsTo(kSyncPath).at(1).json()["version"], Json(7));

        // Also after a restart.
        f.restart();
        QVERIFY(!QCoro::waitFor(failureOf(f.cache->init())).has_value());
        QVERIFY(f.getConfig().has_value());
        QCOMPARE(server.requestsTo(kSyncPath).at(2).json()["version"], Json(7));
    }

    // The backend answers "result" 0 when the cached version is current; the
    // cached configuration still belongs to the allocation it was built for,
    // whose session may be released. Every connection carries its own keys
    // and address, also after a restart, and the store keeps no private key.
    void cachedConfigurationCarriesTheCurrentAllocation()
    {
        ConfigCacheFixture f(server, *client);
        server.reply("POST", kSyncPath, syncAnswer(1, 3, lineConfig("cpriv", "spub", "10.7.0.2")));
        const std::optional<ConfigResult> first = f.getConfig();
        QVERIFY(first.has_value());
        QCOMPARE(Json::parse(first->config.toStdString()), lineConfig("cpriv", "spub", "10.7.0.2"));
        const QStringList stored = f.h.prefs.getStringList(PrefKey::SPKey_SINGBOXCONFIGLIST).value_or(QStringList());
        QCOMPARE(stored.size(), 1);
        QVERIFY2(!stored[0].contains(QStringLiteral("cpriv")), qPrintable(stored[0]));

        server.reply("POST", kSyncPath, syncAnswer(0));
        for (int n : {2, 3}) {
            if (n == 3) { // the second time from the stored list, as after a restart
                f.restart();
                QVERIFY(!QCoro::waitFor(failureOf(f.cache->init())).has_value());
            }
            server.reply("GET", QStringLiteral("/allocate"), Reply::json({{"code", 0}, {"data", secondKeyData(n)}}));
            const std::optional<ConfigResult> again = f.getConfig();
            QVERIFY(again.has_value());
            QCOMPARE(again->result, 0);
            const std::string ip = "10.7.0." + std::to_string(n + 1);
            QCOMPARE(Json::parse(again->config.toStdString()),
                     lineConfig("cpriv" + std::to_string(n), "spub" + std::to_string(n), ip));
            // The configuration request carried this allocation too.
            const Json body = server.requestsTo(kSyncPath).last().json();
            QCOMPARE(body["privateKey"], Json("cpriv" + std::to_string(n)));
            QCOMPARE(body["tunIp"], Json(ip));
        }

        // In system-proxy mode the endpoint still carries the current address.
        f.h.customSet.isProxy = true;
        f.h.customSet.proxyPort = QStringLiteral("3128");
        server.reply("GET", QStringLiteral("/allocate"), Reply::json({{"code", 0}, {"data", secondKeyData(4)}}));
        const std::optional<ConfigResult> proxied = f.getConfig();
        QVERIFY(proxied.has_value());
        const Json config = Json::parse(proxied->config.toStdString());
        QCOMPARE(config["endpoints"][0]["private_key"], Json("cpriv4"));
        QCOMPARE(config["endpoints"][0]["address"], (Json{"10.7.0.5/32", "fd00::2/128"}));
        QCOMPARE(config["inbounds"][0]["type"], Json("mixed"));
    }

    void resultZeroWithoutCacheIsNothing()
    {
        ConfigCacheFixture f(server, *client);
        server.reply("POST", kSyncPath, syncAnswer(0));
        QVERIFY(!f.getConfig().has_value());
        QCOMPARE(server.requestsTo(kSyncPath).size(), 1);
    }

    void otherResultsPassThrough()
    {
        ConfigCacheFixture f(server, *client);
        server.reply("POST", kSyncPath, syncAnswer(1, "v1", singBox()));
        QVERIFY(f.getConfig().has_value());
        server.reply("POST", kSyncPath, syncAnswer(2));
        const std::optional<ConfigResult> out = QCoro::waitFor(f.cache->updateConfig(false));
        QVERIFY(out.has_value());
        QCOMPARE(out->result, 2);
        QCOMPARE(server.requestsTo(kSyncPath).at(1).json()["version"], Json("v1"));
    }

    void hostNamesAreResolved()
    {
        ConfigCacheFixture f(server, *client);
        server.reply("POST", kSyncPath, syncAnswer(1, 1, singBox()));
        f.line.server = QStringLiteral("localhost"); // reachable under this name, resolved by the system
        QVERIFY(f.getConfig().has_value());
        const QString ip = qs(server.requestsTo(kSyncPath).at(0).json()["serverIp"].get<std::string>());
        QVERIFY2(ip == QStringLiteral("127.0.0.1") || ip == QStringLiteral("::1"), qPrintable(ip));
    }

    void unresolvableHostEndsTheAttempt()
    {
        ConfigCacheFixture f(server, *client);
        server.reply("POST", kSyncPath, syncAnswer(1, 1, singBox()));
        f.line.server = QStringLiteral("localhost");
        f.unresolvable << QStringLiteral("localhost");
        QVERIFY(!f.getConfig().has_value());
        QCOMPARE(server.requestsTo(QStringLiteral("/allocate")).size(), 1);
        QVERIFY(server.requestsTo(kSyncPath).isEmpty());
        QCOMPARE(f.h.logLines.filter(QStringLiteral("域名:localhost 解析失败")).size(), 1);
    }

    void backendFailures()
    {
        ConfigCacheFixture f(server, *client);
        server.reply("POST", kSyncPath, Reply::json({{"code", 5}, {"msg", "no"}}));
        QVERIFY(!f.getConfig().has_value());
        QVERIFY(f.h.ui.messages.isEmpty()); // a refusal by "code" is silent here

        // Messages follow showErrMsg: the refresh asks without them.
        server.reply("POST", kSyncPath, Reply::json({{"code", 1}}, 500));
        QVERIFY(!QCoro::waitFor(f.cache->updateConfig(false)).has_value());
        QVERIFY(f.h.ui.messages.isEmpty());
        QVERIFY(!QCoro::waitFor(f.cache->updateConfig(true)).has_value());
        QCOMPARE(f.h.ui.texts(QStringLiteral("error")).size(), 1);

        // A "data" of the wrong shape is nothing as well.
        server.reply("POST", kSyncPath, Reply::json({{"code", 0}, {"data", "x"}}));
        QVERIFY(!QCoro::waitFor(f.cache->updateConfig(false)).has_value());
    }

    void failedAllocationAsksNoBackend()
    {
        server.reply("GET", QStringLiteral("/allocate"), Reply::json({{"code", 5111018}}));
        ConfigCacheFixture f(server, *client);
        QVERIFY(!f.getConfig().has_value());
        QVERIFY(server.requestsTo(kSyncPath).isEmpty());
        QVERIFY(!f.cache->currentKey().has_value());
        QCOMPARE(f.h.ui.texts(QStringLiteral("error")), QStringList{QStringLiteral("auth busy")});
    }

    void unreadableKeyIsNothing()
    {
        server.reply("GET", QStringLiteral("/allocate"), Reply::json({{"code", 0}, {"data", {{"session_id", 5}}}}));
        ConfigCacheFixture f(server, *client);
        QVERIFY(!f.getConfig().has_value());
        QVERIFY(server.requestsTo(kSyncPath).isEmpty());
        QVERIFY(!f.cache->currentServer().has_value());
    }

    void refreshWithoutAllocation()
    {
        ConfigCacheFixture f(server, *client);
        QVERIFY(!QCoro::waitFor(f.cache->updateConfig()).has_value());
        QCOMPARE(f.h.logLines.filter(QStringLiteral("sConfKey or cSItem null")).size(), 1);
        QVERIFY(server.requestsTo(kSyncPath).isEmpty());
    }

    // ---- template mode ------------------------------------------------------------------

    void templateMode()
    {
        ConfigCacheFixture f(server, *client);
        f.h.customSet.configTemp = QString::fromStdString(
            Json{{"endpoints", {{{"type", "wireguard"}, {"private_key", ""}, {"peers", {{{"public_key", ""}, {"port", 1}}}}}}},
                 {"inbounds", {{{"type", "tun"}, {"tag", "tun-inbound"}}}}}
                .dump());
        const std::optional<ConfigResult> out = f.getConfig();
        QVERIFY(out.has_value());
        QCOMPARE(out->result, 0);
        QCOMPARE(out->config,
                 dumpJson(Json{{"endpoints", {{{"type", "wireguard"}, {"private_key", "cpriv"}, {"peers", {{{"public_key", "spub"}, {"port", 1}}}}}}},
                               {"inbounds", {{{"type", "tun"}, {"tag", "tun-inbound"}}}}}));
        QVERIFY(server.requestsTo(kSyncPath).isEmpty());

        // In system-proxy mode the template is converted too.
        f.h.customSet.isProxy = true;
        f.h.customSet.proxyPort = QStringLiteral("3128");
        const std::optional<ConfigResult> proxied = QCoro::waitFor(f.cache->updateConfig());
        QVERIFY(proxied.has_value());
        QVERIFY(proxied->config.contains(QStringLiteral("\"listen_port\":3128")));
        QVERIFY(!proxied->config.contains(QStringLiteral("tun-inbound")));

        // A template whose first endpoint has no peers yields nothing, silently.
        f.h.customSet.configTemp = QStringLiteral("{\"endpoints\":[{\"type\":\"wireguard\"}]}");
        QVERIFY(!QCoro::waitFor(f.cache->updateConfig()).has_value());
        QVERIFY(server.requestsTo(kSyncPath).isEmpty());
        QVERIFY(f.h.ui.messages.isEmpty());
    }

    // ---- system-proxy mode --------------------------------------------------------------

    void proxyModeConvertsBackendConfig()
    {
        ConfigCacheFixture f(server, *client);
        f.h.customSet.isProxy = true;
        f.h.customSet.proxyPort = QStringLiteral("3128");
        server.reply("POST", kSyncPath, syncAnswer(1, 1, singBox()));
        const std::optional<ConfigResult> out = f.getConfig();
        QVERIFY(out.has_value());
        const Json config = Json::parse(out->config.toStdString());
        QCOMPARE(config["inbounds"], (Json{{{"type", "mixed"}, {"tag", "mixed-inbound"}, {"listen", "127.0.0.1"},
                                            {"listen_port", 3128}, {"set_system_proxy", true}}}));
        QCOMPARE(config["route"]["rules"][0]["inbound"], Json("mixed-inbound"));
        // The cache keeps the backend's (TUN) form, without the private key.
        Json cachedForm = singBox();
        cachedForm["endpoints"][0]["private_key"] = "";
        QCOMPARE(configconvertCached(f), dumpJson(cachedForm));

        // A conversion error is logged and the TUN configuration is used.
        f.h.customSet.proxyPort = QStringLiteral("port");
        server.reply("POST", kSyncPath, syncAnswer(0));
        const std::optional<ConfigResult> kept = QCoro::waitFor(f.cache->updateConfig());
        QVERIFY(kept.has_value());
        QCOMPARE(kept->config, dumpJson(singBox()));
        QCOMPARE(f.h.logLines.filter(QStringLiteral("转换系统代理模式配置失败: ")).size(), 1);
    }

    // ---- session check and release ----------------------------------------------------------

    void checkAvailable()
    {
        ConfigCacheFixture f(server, *client);
        QVERIFY(!QCoro::waitFor(f.cache->checkAvailable()));
        QVERIFY(server.requestsTo(QStringLiteral("/secondAuth")).isEmpty());

        server.reply("POST", kSyncPath, syncAnswer(1, 1, singBox()));
        QVERIFY(f.getConfig().has_value());
        server.reply("GET", QStringLiteral("/secondAuth"), Reply::json({{"code", 0}}));
        QVERIFY(QCoro::waitFor(f.cache->checkAvailable()));
        server.reply("GET", QStringLiteral("/secondAuth"), Reply::json({{"code", 1}}));
        QVERIFY(!QCoro::waitFor(f.cache->checkAvailable()));
        const auto checks = server.requestsTo(QStringLiteral("/secondAuth"));
        QCOMPARE(checks.size(), 2);
        QCOMPARE(checks[0].queryValue(QStringLiteral("username")), QStringLiteral("alice.vpn"));
        QCOMPARE(checks[0].queryValue(QStringLiteral("password")), QStringLiteral("tunnel-alice"));
        QCOMPARE(checks[0].queryValue(QStringLiteral("sessionId")), QStringLiteral("s-1"));
    }

    void releaseRetries()
    {
        auto arrivals = std::make_shared<Arrivals>();
        auto count = std::make_shared<std::atomic<int>>(0);
        server.route("GET", QStringLiteral("/release"), [arrivals, count](const TestHttpsServer::Request &) {
            arrivals->mark();
            return count->fetch_add(1) < 2 ? Reply::json({{"code", 1}}, 500) : Reply::json({{"code", 0}});
        });
        Timing t = cacheTiming();
        t.releaseRetryStep = 60ms;
        clientTiming = t;
        ConfigCacheFixture f(server, *client, t);
        QVERIFY(QCoro::waitFor(f.cache->releaseServerKey(f.line, QStringLiteral("alice.vpn"), QStringLiteral("s-9"))));
        QCOMPARE(server.requestsTo(QStringLiteral("/release")).size(), 3);
        QCOMPARE(server.requestsTo(QStringLiteral("/release")).at(0).queryValue(QStringLiteral("session_id")),
                 QStringLiteral("s-9"));
        const std::vector<qint64> gaps = arrivals->gapsMs();
        QCOMPARE(gaps.size(), size_t(2));
        // 1 and 2 steps apart (coarse timers may fire up to 5 % early).
        QVERIFY2(gaps[0] >= 56 && gaps[1] >= 113, qPrintable(QStringLiteral("%1 %2").arg(gaps[0]).arg(gaps[1])));
        clientTiming = cacheTiming();
    }

    void releaseGivesUpAfterFive()
    {
        server.reply("GET", QStringLiteral("/release"), Reply::json({{"code", 1}}, 500));
        ConfigCacheFixture f(server, *client);
        QVERIFY(QCoro::waitFor(f.cache->releaseServerKey(f.line, QStringLiteral("alice.vpn"), QStringLiteral("s-9"))));
        QCOMPARE(server.requestsTo(QStringLiteral("/release")).size(), 5);
    }

    // ---- stored cache and shell port -----------------------------------------------------------

    void brokenStoredEntryStopsLoading()
    {
        ConfigCacheFixture f(server, *client);
        f.h.prefs.setStringList(PrefKey::SPKey_SINGBOXCONFIGLIST,
                                {QStringLiteral("{\"sn\":\"A\",\"version\":1,\"config\":\"{}\"}"),
                                 QStringLiteral("{\"sn\":\"B\",\"config\":\"{}\"}"),
                                 QStringLiteral("{\"sn\":\"C\",\"version\":1,\"config\":\"{}\"}")});
        // A port held for TCP: a search would move past it.
        QTcpServer holder;
        const int start = f.cache->shellPort();
        if (!tcpTaken(holder, start))
            QSKIP("the first shell port is in use on this machine");
        const std::optional<QString> failure = QCoro::waitFor(failureOf(f.cache->init()));
        QVERIFY(failure.has_value());
        QVERIFY(f.cache->configMap().contains("A"));
        QVERIFY(!f.cache->configMap().contains("C"));
        QCOMPARE(f.cache->shellPort(), start); // no search this time

        f.h.prefs.setStringList(PrefKey::SPKey_SINGBOXCONFIGLIST, {QStringLiteral("{\"sn\":\"C\",\"version\":1,\"config\":\"{}\"}")});
        QVERIFY(!QCoro::waitFor(failureOf(f.cache->init())).has_value());
        QVERIFY(f.cache->configMap().contains("A")); // loading adds, it never clears
        QVERIFY(f.cache->configMap().contains("C"));
        QVERIFY(f.cache->shellPort() > start);
    }

    void shellPortSkipsTcpAndUdpTakenPorts()
    {
        ConfigCacheFixture f(server, *client);
        // 52899 and its neighbours when this machine leaves them free, else another free run.
        int base = ConfigCache::kFirstShellPort;
        QTcpServer tcpHolder;
        QUdpSocket udpHolder;
        for (int tries = 0; tries < 50; ++tries, base += 7) {
            QTcpServer probe;
            QUdpSocket probeUdp;
            if (!probe.listen(QHostAddress::AnyIPv4, quint16(base + 2)) || !probeUdp.bind(QHostAddress::AnyIPv4, quint16(base + 2)))
                continue;
            probe.close();
            probeUdp.close();
            if (tcpTaken(tcpHolder, base) && udpTaken(udpHolder, base + 1))
                break;
            tcpHolder.close();
            udpHolder.close();
        }
        QVERIFY(tcpHolder.isListening());
        f.cache->setShellPort(base);
        QVERIFY(QCoro::waitFor(f.cache->getAvilibleShellPort()));
        QCOMPARE(f.cache->shellPort(), base + 2);

        // The next search starts where the last one stopped, even with the earlier ports free again.
        tcpHolder.close();
        udpHolder.close();
        QVERIFY(QCoro::waitFor(f.cache->getAvilibleShellPort()));
        QCOMPARE(f.cache->shellPort(), base + 2);
    }

    void noShellPortUpToTheTop()
    {
        ConfigCacheFixture f(server, *client);
        QUdpSocket holder;
        if (!udpTaken(holder, 65535))
            QSKIP("port 65535 is in use on this machine");
        f.cache->setShellPort(65535);
        QVERIFY(!QCoro::waitFor(f.cache->getAvilibleShellPort()));
        QCOMPARE(f.cache->shellPort(), 65535);
        QVERIFY(!QCoro::waitFor(failureOf(f.cache->init())).has_value());
        QCOMPARE(f.h.logLines.filter(QStringLiteral("未找到可用的Shell端口")).size(), 1);
        QCOMPARE(f.cache->shellPort(), 65535); // still reported as it was
    }

private:
    static QString configconvertCached(ConfigCacheFixture &f)
    {
        return qs(f.cache->configMap()["T-1"]["config"].get<std::string>());
    }

    TestHttpsServer server;
    Timing clientTiming = cacheTiming();
    std::unique_ptr<AccessServerClient> client;
};

CORVANET_TEST_GUILESS_MAIN(ConfigCacheTest)
#include "tst_configcache.moc"
