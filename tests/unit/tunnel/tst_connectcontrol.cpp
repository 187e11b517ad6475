// The connection control of the connect screen, driven end to end through
// its real collaborators: the backend and one access server are a scriptable
// TestHttpsServer, the tunnel core is the scriptable test core, and every
// interval is shrunk.

#include "unit/api/ApiHarness.h"

#include "core/storage/PrefKeys.h"
#include "core/tunnel/AccessServerApi.h"
#include "core/tunnel/AccessServerClient.h"
#include "core/tunnel/AppCheck.h"
#include "core/tunnel/ConfigCache.h"
#include "core/tunnel/ConnectControl.h"
#include "core/tunnel/ConnectRecord.h"
#include "core/tunnel/Servers.h"
#include "core/tunnel/VpnHandler.h"
#include "support/TestCoreControl.h"
#include "support/TestMain.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace corvanet;
using namespace corvanet::test;
using namespace std::chrono_literals;
using Reply = TestHttpsServer::Reply;
using SteadyClock = std::chrono::steady_clock;

namespace {

const QString kLines = QStringLiteral("/proxy/vostra/api/vpn-users/client/auth/getEnableVpnConfig");
const QString kCount = QStringLiteral("/proxy/vostra/api/vpn-users/client/auth/getConnectCount");
const QString kSync = QStringLiteral("/proxy/vostra/api/v1/config/sync");
const QString kUserClient = QStringLiteral("/proxy/vostra/api/v1/config/user-client");
const QString kProfile = QStringLiteral("/proxy/vostra/api/vpn-users/serverInfo");
const QString kRecords = QStringLiteral("/proxy/vostra/api/vpn-point-stats/client/getAccountRecord");

// Holds answers on the server's threads until opened; a stuck test still ends
// after a roomy limit.
class Gate {
public:
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_open = false;
    }
    void open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_cv.notify_all();
    }
    void pass()
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait_for(lock, 10s, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = true;
};

// What the stand-in backend and access server answer; read on the server's threads.
struct Backend {
    std::mutex mutex;
    Json lines = Json::array();
    Json appCheck = Json{{"enable", false}};
    std::chrono::milliseconds userClientDelay{0};
    std::chrono::milliseconds allocateDelay{0};
    std::chrono::milliseconds syncDelay{0};
    // The configuration request's "code" (0: success).
    std::atomic<int> syncCode{0};
    Gate releaseGate;
    Gate recordsGate;
    std::atomic<int> secondAuthCode{0};
    std::atomic<int> sessions{0};
    // The backend's configuration version; a request with an older one gets result 1.
    std::atomic<int> configVersion{1};
    // Answer every configuration request with this result instead (-1: as above).
    std::atomic<int> forcedResult{-1};
    std::vector<std::pair<QString, SteadyClock::time_point>> arrivals;

    void mark(const QString &what)
    {
        std::lock_guard lock(mutex);
        arrivals.emplace_back(what, SteadyClock::now());
    }
    std::optional<SteadyClock::time_point> last(const QString &what)
    {
        std::lock_guard lock(mutex);
        for (auto it = arrivals.rbegin(); it != arrivals.rend(); ++it)
            if (it->first == what)
                return it->second;
        return std::nullopt;
    }
    void setLines(Json l)
    {
        std::lock_guard lock(mutex);
        lines = std::move(l);
    }
};

Json lineJson(const std::string &sn, quint16 port, const QByteArray &ca, Json exports = Json::array())
{
    return Json{{"area", "区域-" + sn},
                {"server", "127.0.0.1"},
                {"sn", sn},
                {"caCertificate", ca.toStdString()},
                {"wgPort", std::to_string(port)},
                {"exports", std::move(exports)},
                {"entryAddress", ""},
                {"entryName", ""}};
}

void installRoutes(TestHttpsServer &server, Backend &backend)
{
    server.route("GET", kLines, [&backend](const TestHttpsServer::Request &) {
        std::lock_guard lock(backend.mutex);
        return Reply::json({{"code", 0}, {"msg", ""}, {"data", {{"serverList", backend.lines}}}});
    });
    server.route("GET", kCount, [&backend](const TestHttpsServer::Request &) {
        backend.mark(QStringLiteral("count"));
        return Reply::json({{"code", 0}, {"data", 1}});
    });
    server.route("GET", kUserClient, [&backend](const TestHttpsServer::Request &) {
        std::lock_guard lock(backend.mutex);
        return Reply::json({{"code", 0}, {"data", {{"appRunCheckConfig", backend.appCheck}}}})
            .after(backend.userClientDelay);
    });
    server.route("GET", kProfile, [](const TestHttpsServer::Request &) {
        return Reply::json({{"code", 0},
                            {"data",
                             {{"name", "张三"},
                              {"username", "zhangsan"},
                              {"password", "tunnel-pw"},
                              {"tenantCode", "ACME"},
                              {"vpnUserName", "vpn-zhangsan"},
                              {"orgType", "custom"}}}});
    });
    server.route("GET", kRecords, [&backend](const TestHttpsServer::Request &) {
        backend.recordsGate.pass();
        return Reply::json({{"code", 0}, {"data", Json::array()}});
    });
    server.route("POST", kSync, [&backend](const TestHttpsServer::Request &r) {
        if (backend.syncCode.load() != 0)
            return Reply::json({{"code", backend.syncCode.load()}, {"msg", "refused"}}).after(backend.syncDelay);
        const Json body = r.json();
        const int asked = body.value("version", 0);
        int result = asked < backend.configVersion.load() ? 1 : 0;
        if (backend.forcedResult.load() >= 0)
            result = backend.forcedResult.load();
        Json data{{"result", result}};
        if (result == 1) {
            data["version"] = backend.configVersion.load();
            data["singBoxConfig"] =
                Json{{"line", body.value("sn", "")},
                     {"v", backend.configVersion.load()},
                     {"endpoints",
                      {{{"type", "wireguard"},
                        {"private_key", body.value("privateKey", "")},
                        {"peers", {{{"public_key", body.value("publicKey", "")}}}}}}}};
        }
        return Reply::json({{"code", 0}, {"data", data}}).after(backend.syncDelay);
    });
    server.route("GET", QStringLiteral("/allocate"), [&backend](const TestHttpsServer::Request &) {
        backend.mark(QStringLiteral("allocate"));
        const int n = ++backend.sessions;
        std::lock_guard lock(backend.mutex);
        return Reply::json({{"code", 0},
                            {"data",
                             {{"session_id", "S" + std::to_string(n)},
                              {"remote_ip", "10.0.0.1"},
                              {"client_private_key", "pk" + std::to_string(n)},
                              {"server_public_key", "pub"},
                              {"client_ip", "10.7.0.2"}}}})
            .after(backend.allocateDelay);
    });
    server.route("GET", QStringLiteral("/secondAuth"), [&backend](const TestHttpsServer::Request &) {
        return Reply::json({{"code", backend.secondAuthCode.load()}});
    });
    server.route("GET", QStringLiteral("/release"), [&backend](const TestHttpsServer::Request &) {
        backend.releaseGate.pass();
        backend.mark(QStringLiteral("release"));
        return Reply::json({{"code", 0}});
    });
}

// Intervals shrunk, the loops slow unless a test speeds them up, and the
// network limits roomy so a busy machine does not turn answers into time-outs.
Timing testTiming()
{
    Timing t = Timing::fast();
    t.backendTimeout = 15000ms;
    t.accessServerTimeout = 15000ms;
    t.releaseTimeout = 15000ms;
    t.sessionCheckLoop = 60000ms;
    t.configRefreshLoop = 60000ms;
    t.diagnosticsFirst = 60000ms;
    t.diagnosticsOnConnect = 60000ms;
    return t;
}

// The control with every collaborator it drives.
struct Harness {
    Harness(TestHttpsServer &srv, Timing t, const std::optional<QString> &storedSn)
        : server(srv), api(srv, t), accessClient(api.timing),
          access(accessClient, api.config, api.logger, api.timing, [this]() -> UiPort * { return &api.ui; }),
          configCache(access, api.api, api.prefs, api.customSet, api.logger, api.timing),
          appCheck(api.api, &lister, api.clock, api.timing), servers(api.api, api.prefs, api.timing),
          records(api.api), vpn(api.logger, api.timing, *api.platform.networkListing, testCorePath())
    {
        api.signIn();
        api.logger.resolveFiles();
        vpn.init();
        if (storedSn)
            api.prefs.setString(PrefKey::SPKey_SERVERSN, *storedSn);
        control = std::make_unique<ConnectControl>(ConnectControl::Services{
            vpn, configCache, appCheck, servers, records, api.api, api.userInfo, api.logger, api.timing,
            [this]() -> UiPort * { return &api.ui; }, [this] { ++diagnosticsRuns; }});
    }

    // Ends as the application does: the screen's control goes first, then
    // the requests still waiting end while everything they return to is
    // here; left waiting, they would resume later onto freed collaborators.
    ~Harness()
    {
        control.reset();
        accessClient.close();
        api.client.close();
    }

    int serverRequests(const QString &path) const { return int(server.requestsTo(path).size()); }

    TestHttpsServer &server;
    ApiHarness api;
    FakeProcessLister lister;
    AccessServerClient accessClient;
    AccessServerApi access;
    ConfigCache configCache;
    AppCheck appCheck;
    Servers servers;
    ConnectRecord records;
    VpnHandler vpn;
    std::unique_ptr<ConnectControl> control;
    int diagnosticsRuns = 0;
};

Json ev(const char *type, Json members = Json::object())
{
    members["type"] = type;
    return members;
}

} // namespace

class ConnectControlTest : public QObject {
    Q_OBJECT

private:
    // Every test's backend stays alive until the end: a server thread may still
    // be answering for an earlier one.
    std::vector<std::unique_ptr<Backend>> backends;
    TestHttpsServer server;
    Backend *backend = nullptr;
    std::unique_ptr<TestCoreControl> core;

    // The core reports `status` from now on (polls and getStatus).
    void coreReports(const char *status, const char *sent = "0", const char *received = "0",
                     const char *duration = "0")
    {
        core->set("status", status);
        core->set("netinfo", QByteArray::fromStdString(Json{{"status", status},
                                                            {"sent", sent},
                                                            {"received", received},
                                                            {"duration", duration}}
                                                           .dump()));
    }

    std::unique_ptr<Harness> makeHarness(Timing t = testTiming(), std::optional<QString> storedSn = {})
    {
        return std::make_unique<Harness>(server, t, storedSn);
    }

    // Presses Connect and lets the core come up; the line's sn is returned.
    bool connectNow(Harness &h)
    {
        const int before = core->count("connect_calls");
        QCoro::waitFor(h.control->pressButton());
        if (!QTest::qWaitFor([&] { return core->count("connect_calls") == before + 1; }, 5000))
            return false;
        coreReports("connected");
        return QTest::qWaitFor([&] { return h.control->status() == VpnStatus::connected; }, 5000);
    }

    QString connectedLine() const
    {
        const auto config = parseJson(core->get("last_config"));
        return config ? qs(config->value("line", "")) : QString();
    }

    // The private key of the last configuration handed to the core: "pk<n>"
    // for the n-th allocation.
    QString connectedKey() const
    {
        const auto config = parseJson(core->get("last_config"));
        if (!config || !config->contains("endpoints"))
            return QString();
        return qs((*config)["endpoints"][0].value("private_key", ""));
    }

    // The session ids released so far, in order of arrival.
    QStringList releasedSessions() const
    {
        QStringList out;
        for (const auto &request : server.requestsTo(QStringLiteral("/release")))
            out << request.queryValue(QStringLiteral("session_id"));
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(server.start());
        core = std::make_unique<TestCoreControl>();
    }

    void init()
    {
        backend = backends.emplace_back(std::make_unique<Backend>()).get();
        server.clearRoutes();
        server.clearRequests();
        installRoutes(server, *backend);
        const QByteArray ca = server.caPem();
        backend->setLines(Json::array({lineJson("A", server.port(), ca), lineJson("B", server.port(), ca),
                                       lineJson("C", server.port(), ca)}));
        core->reset();
        coreReports("disconnected");
    }

    void cleanup()
    {
        backend->releaseGate.open();
        backend->recordsGate.open();
    }

    // ---- shown state from the core's events --------------------------------

    void durationShowsOnlyWhileConnected_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("connected") << QStringLiteral("connected") << QList<int>{1, 2, 3};
        QTest::newRow("connecting") << QStringLiteral("connecting") << QList<int>{0, 0, 0};
        QTest::newRow("disconnecting") << QStringLiteral("disconnecting") << QList<int>{0, 0, 0};
        QTest::newRow("disconnected") << QStringLiteral("disconnected") << QList<int>{0, 0, 0};
    }
    void durationShowsOnlyWhileConnected()
    {
        QFETCH(QString, status);
        QFETCH(QList<int>, expected);
        auto h = makeHarness();
        h->control->dispatch(ev("status", {{"status", ss(status)}}));
        // one hour, two minutes, three seconds and a bit
        h->control->dispatch(ev("duration", {{"duration", "3723999"}}));
        QCOMPARE((QList<int>{h->control->hours(), h->control->minutes(), h->control->seconds()}), expected);
    }

    void ratesShowOnlyWhileConnected()
    {
        auto h = makeHarness();
        const Json flow = ev("flow", {{"sent", "2048"}, {"received", "1048577"}});
        for (const char *status : {"connecting", "disconnecting", "disconnected", "reasserting"}) {
            h->control->dispatch(ev("status", {{"status", status}}));
            h->control->dispatch(flow);
            QCOMPARE(h->control->upRate(), qint64(0));
            QCOMPARE(h->control->downRate(), qint64(0));
        }
        h->control->dispatch(ev("status", {{"status", "connected"}}));
        h->control->dispatch(flow);
        QCOMPARE(h->control->upRate(), qint64(2048));
        QCOMPARE(h->control->downRate(), qint64(1048577));
        // Absent counters count as 0; a counter that is not a number is an error.
        h->control->dispatch(ev("flow"));
        QCOMPARE(h->control->upRate(), qint64(0));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, h->control->dispatch(ev("flow", {{"sent", "12x"}})));
    }

    void logEventsReachTheirLogs()
    {
        auto h = makeHarness();
        h->control->dispatch(ev("log"));
        h->control->dispatch(ev("log", {{"log", "tun up"}}));
        h->control->dispatch(ev("singboxLog", {{"singboxLog", {"one", "two"}}}));
        h->control->dispatch(ev("unknown", {{"log", "ignored"}}));
        const QString app = h->api.logger.getLogContent(AppLogger::kAppKey).value_or(QString());
        const QStringList appLines = app.split(QLatin1Char('\n'));
        QVERIFY(std::any_of(appLines.cbegin(), appLines.cend(),
                            [](const QString &l) { return l.endsWith(QStringLiteral(": <winNative>log")); }));
        QVERIFY(app.contains(QStringLiteral("<winNative>tun up")));
        QVERIFY(!app.contains(QStringLiteral("ignored")));
        const QString coreLog = h->api.logger.getLogContent(AppLogger::kCoreKey).value_or(QString());
        QVERIFY2(coreLog.contains(QStringLiteral("one\ntwo")), qPrintable(coreLog));
        QVERIFY(!app.contains(QStringLiteral("one\ntwo")));
    }

    void statusChangeIsLoggedOnce()
    {
        auto h = makeHarness();
        h->control->dispatch(ev("status", {{"status", "connecting"}}));
        h->control->dispatch(ev("status", {{"status", "reasserting"}})); // also connecting: no change
        h->control->dispatch(ev("status")); // no status text: disconnected
        const QStringList lines = h->api.logLines.filter(QStringLiteral("now: "));
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].endsWith(QStringLiteral("now: VpnStatus.disconnected  new:connecting")));
        QVERIFY(lines[1].endsWith(QStringLiteral("now: VpnStatus.connecting  new:null")));
    }

    // ---- start and going away ---------------------------------------------

    void startFollowsTheCoreAndStopClosesEverything()
    {
        auto h = makeHarness();
        coreReports("connected");
        h->control->start();
        QCOMPARE(toString(h->control->status()), toString(VpnStatus::connected)); // getStatus, before any poll
        QVERIFY(h->vpn.isListening());
        QVERIFY(h->control->checkLoopOn());
        QVERIFY(h->control->refreshLoopOn());
        QTRY_COMPARE(h->api.userInfo.value().vpnUserName, QStringLiteral("vpn-zhangsan")); // profile refreshed
        const int closes = core->count("close_calls");
        h->control->stop();
        QVERIFY(!h->vpn.isListening());
        QVERIFY(!h->control->checkLoopOn());
        QVERIFY(!h->control->refreshLoopOn());
        QVERIFY(!h->control->reloading());
        QCOMPARE(core->count("close_calls"), closes + 1);
    }

    void diagnosticsRunAfterStartAndEachConnectOnlyWhileShown()
    {
        Timing t = testTiming();
        t.diagnosticsFirst = 60ms;
        t.diagnosticsOnConnect = 30ms;
        auto h = makeHarness(t);
        h->control->start();
        QCOMPARE(h->diagnosticsRuns, 0);
        QTRY_COMPARE(h->diagnosticsRuns, 1);
        coreReports("connected");
        QTRY_COMPARE(toString(h->control->status()), toString(VpnStatus::connected));
        QTRY_COMPARE(h->diagnosticsRuns, 2);
        coreReports("disconnected");
        QTRY_COMPARE(toString(h->control->status()), toString(VpnStatus::disconnected));
        h->control->dispatch(ev("status", {{"status", "connected"}}));
        h->control->stop(); // gone before the delay ends: no report
        QTest::qWait(100);
        QCOMPARE(h->diagnosticsRuns, 2);
    }

    // ---- the connect button ------------------------------------------------

    void connectUsesStoredLineAndStoresIt()
    {
        auto h = makeHarness(testTiming(), QStringLiteral("B"));
        QCOMPARE(h->control->selectedSn(), QStringLiteral("B"));
        h->control->start();
        QVERIFY(connectNow(*h));
        QCOMPARE(connectedLine(), QStringLiteral("B"));
        QCOMPARE(h->serverRequests(kCount), 1);
        QTRY_COMPARE(h->serverRequests(kRecords), 1); // the attempt refreshed the records
        // The configuration is handed over unchanged and the choice stored.
        QVERIFY(h->api.logLines.filter(QStringLiteral("开始通知native端连接vpn")).size() == 1);
        QCOMPARE(h->api.prefs.getString(PrefKey::SPKey_SERVERSN), std::optional<QString>(QStringLiteral("B")));
        QVERIFY(!h->control->isLoading());
    }

    void eachAttemptFetchesRecordsWithoutWaiting()
    {
        auto h = makeHarness();
        h->control->start();
        backend->recordsGate.close(); // the records do not answer yet
        QVERIFY(connectNow(*h));
        QTRY_COMPARE(h->serverRequests(kRecords), 1);
        QCOMPARE(h->records.state(), ConnectRecord::State::Loading);
        backend->recordsGate.open();
        QTRY_COMPARE(h->records.state(), ConnectRecord::State::Data);
        // A refused attempt (no lines) has asked for them as well.
        backend->setLines(Json::array());
        coreReports("disconnected");
        QTRY_COMPARE(toString(h->control->status()), toString(VpnStatus::disconnected));
        QCoro::waitFor(h->control->pressButton());
        QTRY_COMPARE(h->serverRequests(kRecords), 2);
    }

    void storedLineThatNoLongerExists()
    {
        auto h = makeHarness(testTiming(), QStringLiteral("GONE"));
        h->control->start();
        // The first line becomes selected when the list arrives; nothing is stored yet.
        QTRY_COMPARE(h->control->selectedSn(), QStringLiteral("A"));
        QCOMPARE(h->api.prefs.getString(PrefKey::SPKey_SERVERSN), std::optional<QString>(QStringLiteral("GONE")));
        QVERIFY(connectNow(*h));
        QCOMPARE(connectedLine(), QStringLiteral("A"));
        QCOMPARE(h->api.prefs.getString(PrefKey::SPKey_SERVERSN), std::optional<QString>(QStringLiteral("A")));
    }

    void pressWhileNotDisconnectedOnlyCloses_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::newRow("connecting") << QByteArray("connecting");
        QTest::newRow("connected") << QByteArray("connected");
        QTest::newRow("disconnecting") << QByteArray("disconnecting");
    }
    void pressWhileNotDisconnectedOnlyCloses()
    {
        QFETCH(QByteArray, status);
        auto h = makeHarness();
        coreReports(status.constData());
        h->control->start();
        QCOMPARE(toString(h->control->status()), toString(StrStuToEnumStu(QString::fromLatin1(status))));
        const int closes = core->count("close_calls");
        QCoro::waitFor(h->control->pressButton());
        QCOMPARE(core->count("close_calls"), closes + 1);
        QCOMPARE(h->serverRequests(kCount), 0);
        QCOMPARE(h->serverRequests(QStringLiteral("/allocate")), 0);
        // The state waits for the core's report.
        QCOMPARE(toString(h->control->status()), toString(StrStuToEnumStu(QString::fromLatin1(status))));
        QCOMPARE(core->count("connect_calls"), 0);
    }

    void pressDuringPreparationIsIgnored()
    {
        backend->userClientDelay = 150ms; // the application check takes a while
        backend->allocateDelay = 150ms;   // and so does the allocation
        auto h = makeHarness();
        h->control->start();
        QTRY_COMPARE(h->control->selectedSn(), QStringLiteral("A"));
        auto first = h->control->pressButton();
        QVERIFY(h->control->isPreparing());
        QVERIFY(!h->control->isLoading()); // the press alone does not show the spinner
        QCoro::waitFor(h->control->pressButton()); // during the application check
        QTRY_VERIFY(h->control->isLoading());
        QCoro::waitFor(h->control->pressButton()); // during the allocation
        h->control->switchLine(QStringLiteral("C")); // ignored while loading
        QCOMPARE(h->control->selectedSn(), QStringLiteral("A"));
        QCoro::waitFor(std::move(first));
        QVERIFY(!h->control->isPreparing());
        QVERIFY(!h->control->isLoading());
        QCOMPARE(h->serverRequests(kCount), 1);
        QCOMPARE(h->serverRequests(QStringLiteral("/allocate")), 1);
        QTRY_COMPARE(core->count("connect_calls"), 1);
        QCOMPARE(connectedLine(), QStringLiteral("A"));
    }

    void failedApplicationCheckRefusesToConnect()
    {
        {
            std::lock_guard lock(backend->mutex);
            backend->appCheck = Json{{"enable", true}, {"processName", "Slack.exe，Teams.exe"}};
        }
        auto h = makeHarness();
        h->lister.setRunning({QStringLiteral("bash")});
        h->control->start();
        QCoro::waitFor(h->control->pressButton());
        QCOMPARE(h->api.ui.texts(QStringLiteral("error")),
                 QStringList{QStringLiteral("使用app时，请确保其中之一的应用正在运行: Slack.exe,Teams.exe")});
        QCOMPARE(h->serverRequests(kCount), 0);
        QVERIFY(!h->control->isLoading());
        h->api.ui.chinese = false;
        h->api.ui.messages.clear();
        QCoro::waitFor(h->control->pressButton());
        QCOMPARE(h->api.ui.texts(QStringLiteral("error")),
                 QStringList{QStringLiteral("When using the app, please ensure that one of the applications is "
                                            "running: Slack.exe,Teams.exe")});
    }

    void noLinesShowsToastAndGoesIdle()
    {
        backend->setLines(Json::array());
        auto h = makeHarness();
        h->control->start();
        QCoro::waitFor(h->control->pressButton());
        QCOMPARE(h->api.ui.texts(QStringLiteral("error")), QStringList{QStringLiteral("暂无可用服务")});
        QVERIFY(!h->control->isLoading());
        QCOMPARE(h->serverRequests(QStringLiteral("/allocate")), 0);
        QCOMPARE(core->count("connect_calls"), 0);
    }

    // The screen goes away while a press allocates or waits for the
    // configuration: nothing reaches the core, and the session the access
    // server handed out is released since no one else ever will.
    void goingAwayDuringPreparationHandsNothingToTheCore_data()
    {
        QTest::addColumn<QString>("stage"); // the request under way when the screen goes
        QTest::addColumn<bool>("destroyed"); // the control is deleted, not only stopped
        QTest::newRow("allocation, stopped") << QStringLiteral("allocate") << false;
        QTest::newRow("allocation, destroyed") << QStringLiteral("allocate") << true;
        QTest::newRow("configuration, stopped") << QStringLiteral("sync") << false;
        QTest::newRow("configuration, destroyed") << QStringLiteral("sync") << true;
        QTest::newRow("configuration refused, stopped") << QStringLiteral("refused") << false;
    }
    void goingAwayDuringPreparationHandsNothingToTheCore()
    {
        QFETCH(QString, stage);
        QFETCH(bool, destroyed);
        if (stage == QLatin1String("allocate"))
            backend->allocateDelay = 150ms;
        else
            backend->syncDelay = 150ms;
        if (stage == QLatin1String("refused"))
            backend->syncCode = 3;
        auto h = makeHarness();
        h->control->start();
        auto press = h->control->pressButton();
        QTRY_COMPARE(h->serverRequests(stage == QLatin1String("allocate") ? QStringLiteral("/allocate") : kSync), 1);
        if (destroyed)
            h->control.reset(); // the screen and its control are gone
        else
            h->control->stop(); // signed out while the request runs
        QCoro::waitFor(std::move(press));
        QTRY_COMPARE(releasedSessions(), QStringList{QStringLiteral("S1")});
        QTest::qWait(50);
        QCOMPARE(core->count("connect_calls"), 0);
        QCOMPARE(h->serverRequests(QStringLiteral("/release")), 1);
        if (!destroyed)
            QVERIFY(!h->control->isLoading());
    }


    // Stopped and shown again (signed out and in) while a press waits for its
    // allocation or configuration: that press belongs to the earlier showing,
    // hands nothing to the core and gives its session back.
    void preparationOfAnEarlierShowingEnds_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::newRow("allocation") << QStringLiteral("allocate");
        QTest::newRow("configuration") << QStringLiteral("sync");
    }
    void preparationOfAnEarlierShowingEnds()
    {
        QFETCH(QString, stage);
        if (stage == QLatin1String("allocate"))
            backend->allocateDelay = 200ms;
        else
            backend->syncDelay = 200ms;
        auto h = makeHarness();
        h->control->start();
        auto press = h->control->pressButton();
        QTRY_COMPARE(h->serverRequests(stage == QLatin1String("allocate") ? QStringLiteral("/allocate") : kSync), 1);
        h->control->stop();
        h->control->start();
        QCoro::waitFor(std::move(press));
        QTRY_COMPARE(releasedSessions(), QStringList{QStringLiteral("S1")});
        QTest::qWait(50);
        QCOMPARE(core->count("connect_calls"), 0);
        QVERIFY(!h->control->isLoading());
        QCOMPARE(toString(h->control->phase()), QStringLiteral("Idle"));
        // The new showing connects as usual, with a session of its own.
        QVERIFY(connectNow(*h));
        QCOMPARE(connectedKey(), QStringLiteral("pk2"));
    }

    // The screen goes (sign-out, 401, expired sign-in, exit) while a session
    // is held: no status handler will see the core's "disconnected", so the
    // sessions go back at once.
    void goingAwayReleasesHeldSessions_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("released");
        QTest::newRow("connected") << QStringLiteral("connected") << QStringList{QStringLiteral("S1")};
        QTest::newRow("closing") << QStringLiteral("closing") << QStringList{QStringLiteral("S1")};
        QTest::newRow("switch pending") << QStringLiteral("switch") << QStringList{QStringLiteral("S1")};
        QTest::newRow("handed over, connect still delayed") << QStringLiteral("delayed") << QStringList{QStringLiteral("S1")};
        QTest::newRow("handed over, core silent") << QStringLiteral("silent") << QStringList{QStringLiteral("S1")};
    }
    void goingAwayReleasesHeldSessions()
    {
        QFETCH(QString, state);
        QFETCH(QStringList, released);
        Timing t = testTiming();
        if (state == QLatin1String("delayed"))
            t.connectDelay = 300ms;
        auto h = makeHarness(t);
        h->control->start();
        if (state == QLatin1String("delayed") || state == QLatin1String("silent")) {
            QCoro::waitFor(h->control->pressButton());
            QCOMPARE(toString(h->control->phase()), QStringLiteral("HandedOver"));
            if (state == QLatin1String("silent"))
                QTRY_COMPARE(core->count("connect_calls"), 1);
        } else {
            QVERIFY(connectNow(*h));
            if (state == QLatin1String("closing"))
                QCoro::waitFor(h->control->pressButton());
            if (state == QLatin1String("switch"))
                h->control->switchLine(QStringLiteral("B"));
        }
        h->control->stop();
        QTRY_COMPARE(releasedSessions(), released);
        QTest::qWait(400); // past the connect delay: a dropped connect stays dropped
        QCOMPARE(core->count("connect_calls"), state == QLatin1String("delayed") ? 0 : 1);
        QCOMPARE(releasedSessions(), released);
        // A late "disconnected" releases nothing more.
        h->control->dispatch(ev("status", {{"status", "disconnected"}}));
        QTest::qWait(50);
        QCOMPARE(releasedSessions(), released);
    }

    // The allocation succeeded but no configuration can be built: the session
    // goes back, since nothing is handed to the core.
    void configurationThatCannotBeBuiltReleasesTheSession_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::newRow("template that cannot be filled") << QStringLiteral("template");
        QTest::newRow("backend refuses") << QStringLiteral("refused");
        QTest::newRow("nothing cached for result 0") << QStringLiteral("uncached");
    }
    void configurationThatCannotBeBuiltReleasesTheSession()
    {
        QFETCH(QString, cause);
        auto h = makeHarness();
        if (cause == QLatin1String("template"))
            h->api.customSet.configTemp = QStringLiteral("{}");
        else if (cause == QLatin1String("refused"))
            backend->syncCode = 3;
        else
            backend->forcedResult = 0;
        h->control->start();
        for (int attempt = 1; attempt <= 3; ++attempt) { // each press, each session
            QCoro::waitFor(h->control->pressButton());
            QVERIFY(!h->control->isLoading());
            QTRY_COMPARE(h->serverRequests(QStringLiteral("/release")), attempt);
        }
        QCOMPARE(releasedSessions(), (QStringList{QStringLiteral("S1"), QStringLiteral("S2"), QStringLiteral("S3")}));
        QTest::qWait(50);
        QCOMPARE(core->count("connect_calls"), 0);
    }

    // From the hand-over until the core reports "connecting", the attempt is
    // still under way: a second press allocates nothing, a refusal or a silent
    // core gives the session back, and a later close or line pick drops a
    // connect still waiting for its delay.
    void handOverUntilTheCoreTakesItUp_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("core takes it up") << QStringLiteral("up");
        QTest::newRow("core refuses it") << QStringLiteral("invalid");
        QTest::newRow("core stays silent") << QStringLiteral("silent");
        QTest::newRow("line picked during the delay") << QStringLiteral("pick");
    }
    void handOverUntilTheCoreTakesItUp()
    {
        QFETCH(QString, what);
        Timing t = testTiming();
        t.handOverLimit = 300ms;
        if (what == QLatin1String("pick"))
            t.connectDelay = 300ms;
        auto h = makeHarness(t);
        h->control->start();
        QCoro::waitFor(h->control->pressButton());
        QCOMPARE(toString(h->control->phase()), QStringLiteral("HandedOver"));
        QVERIFY(!h->control->isLoading());
        QCoro::waitFor(h->control->pressButton()); // a second press in the window
        QCOMPARE(h->serverRequests(QStringLiteral("/allocate")), 1);

        if (what == QLatin1String("pick")) {
            h->control->switchLine(QStringLiteral("B"));
            QCOMPARE(h->control->selectedSn(), QStringLiteral("B"));
            QTRY_COMPARE(releasedSessions(), QStringList{QStringLiteral("S1")});
            QTest::qWait(400);
            QCOMPARE(core->count("connect_calls"), 0); // not on the old line after all
            QCOMPARE(toString(h->control->phase()), QStringLiteral("Idle"));
            return;
        }
        QTRY_COMPARE(core->count("connect_calls"), 1);
        if (what == QLatin1String("up")) {
            coreReports("connecting");
            QTRY_COMPARE(toString(h->control->phase()), QStringLiteral("Idle"));
            QTest::qWait(400); // past the limit: the session stays
            QCOMPARE(h->serverRequests(QStringLiteral("/release")), 0);
            return;
        }
        if (what == QLatin1String("invalid"))
            coreReports("invalid");
        QTRY_COMPARE(releasedSessions(), QStringList{QStringLiteral("S1")});
        QCOMPARE(toString(h->control->phase()), QStringLiteral("Idle"));
        QVERIFY(h->api.logLines.filter(QStringLiteral("native端未接受连接配置")).size() == 1);
        // The next press connects with a new session; the old one is not released twice.
        coreReports("disconnected");
        QVERIFY(connectNow(*h));
        QCOMPARE(connectedKey(), QStringLiteral("pk2"));
        QCOMPARE(releasedSessions(), QStringList{QStringLiteral("S1")});
    }

    // A refresh's close slower than the gap: the core reports "disconnected"
    // only after the restart's hand-over. The restarted tunnel keeps its session.
    void restartOutlastsASlowClose()
    {
        Timing t = testTiming();
        t.configRefreshLoop = 100ms;
        t.restartGap = 50ms;
        auto h = makeHarness(t);
        h->control->start();
        QVERIFY(connectNow(*h));
        const int closes = core->count("close_calls");
        backend->forcedResult = 1;
        QTRY_COMPARE(core->count("close_calls"), closes + 1);
        coreReports("disconnecting");
        QTRY_COMPARE(core->count("connect_calls"), 2); // the gap ended before the close did
        backend->forcedResult = -1;
        coreReports("disconnected"); // the old tunnel's late report
        QTRY_COMPARE(toString(h->control->status()), toString(VpnStatus::disconnected));
        QTest::qWait(100);
        coreReports("connecting");
        QTRY_COMPARE(toString(h->control->status()), toString(VpnStatus::connecting));
        coreReports("connected");
        QTRY_COMPARE(toString(h->control->status()), toString(VpnStatus::connected));
        QCOMPARE(toString(h->control->phase()), QStringLiteral("Idle"));
        QCOMPARE(h->serverRequests(QStringLiteral("/release")), 0);
        QCOMPARE(connectedKey(), QStringLiteral("pk1"));
    }

    // "Disconnect" while a restart's configuration waits for the core (the
    // old tunnel still shown up) closes it, and the session goes back once.
    void disconnectDuringARestartHandOverCloses()
    {
        Timing t = testTiming();
        t.configRefreshLoop = 100ms;
        t.restartGap = 50ms;
        auto h = makeHarness(t);
        h->control->start();
        QVERIFY(connectNow(*h));
        const int closes = core->count("close_calls");
        backend->forcedResult = 1;
        QTRY_COMPARE(core->count("close_calls"), closes + 1);
        QTRY_COMPARE(core->count("connect_calls"), 2);
        QCOMPARE(toString(h->control->phase()), QStringLiteral("HandedOver"));
        QCOMPARE(toString(h->control->status()), toString(VpnStatus::connected));
        QCoro::waitFor(h->control->pressButton());
        QCOMPARE(core->count("close_calls"), closes + 2);
        QCOMPARE(toString(h->control->phase()), QStringLiteral("Closing"));
        coreReports("disconnected");
        QTRY_COMPARE(releasedSessions(), QStringList{QStringLiteral("S1")});
        QTest::qWait(300);
        QCOMPARE(core->count("connect_calls"), 2);
        QCOMPARE(releasedSessions(), QStringList{QStringLiteral("S1")});
    }

    // ---- disconnect, release, line switch ---------------------------------

    void disconnectReleasesTheSession()
    {
        auto h = makeHarness();
        h->control->start();
        QVERIFY(connectNow(*h));
        h->control->dispatch(ev("flow", {{"sent", "10"}, {"received", "20"}}));
        QCOMPARE(h->control->downRate(), qint64(20));
        QCoro::waitFor(h->control->pressButton());
        QCOMPARE(toString(h->control->status()), toString(VpnStatus::connected)); // until the core says otherwise
        coreReports("disconnected");
        QTRY_COMPARE(toString(h->control->status()), toString(VpnStatus::disconnected));
        QCOMPARE(h->control->downRate(), qint64(0));
        QTRY_COMPARE(h->serverRequests(QStringLiteral("/release")), 1);
        const auto release = server.requestsTo(QStringLiteral("/release")).first();
        QCOMPARE(release.queryValue(QStringLiteral("session_id")), QStringLiteral("S1"));
        QCOMPARE(release.queryValue(QStringLiteral("username")), QStringLiteral("vpn-zhangsan"));
        QTest::qWait(50);
        QCOMPARE(core->count("connect_calls"), 1); // no reconnection
    }

    void switchWhileConnectedReconnectsToTheNewLine()
    {
        Timing t = testTiming();
        t.reconnectAfterSwitch = 150ms;
        auto h = makeHarness(t);
        h->control->start();
        QVERIFY(connectNow(*h));
        QCOMPARE(connectedLine(), QStringLiteral("A"));
        const int closes = core->count("close_calls");

        h->control->switchLine(QStringLiteral("B"));
        QVERIFY(h->control->switchPending());
        QCOMPARE(h->control->selectedSn(), QStringLiteral("B"));
        QCOMPARE(core->count("close_calls"), closes + 1);
        QVERIFY(h->api.logLines.filter(QStringLiteral("切换服务：从A到B")).size() == 1);
        QCOMPARE(h->api.prefs.getString(PrefKey::SPKey_SERVERSN), std::optional<QString>(QStringLiteral("A")));

        coreReports("disconnected");
        QTRY_COMPARE(h->serverRequests(QStringLiteral("/release")), 1);
        QCOMPARE(server.requestsTo(QStringLiteral("/release")).first().queryValue(QStringLiteral("session_id")),
                 QStringLiteral("S1"));
        QTRY_COMPARE(core->count("connect_calls"), 2);
        QCOMPARE(connectedLine(), QStringLiteral("B"));
        QVERIFY(!h->control->switchPending());
        // The new allocation came no earlier than the pause after the release.
        const auto gap = *backend->last(QStringLiteral("allocate")) - *backend->last(QStringLiteral("release"));
        QVERIFY2(gap >= 140ms, qPrintable(QString::number(std::chrono::duration_cast<std::chrono::milliseconds>(gap).count())));
        QCOMPARE(h->serverRequests(QStringLiteral("/release")), 1);
        QCOMPARE(core->count("close_calls"), closes + 1);
        QCOMPARE(h->api.prefs.getString(PrefKey::SPKey_SERVERSN), std::optional<QString>(QStringLiteral("B")));
    }

    // While a line switch still releases the old session, the screen shows
    // "disconnected" and the user may press Connect. That connection is the
    // user's: the switch neither closes it nor connects a second time, and it
    // releases only the old session.
    void pressDuringSwitchReleaseIsNotUndone_data()
    {
        QTest::addColumn<bool>("coreUp"); // the core reported the new tunnel before the release ended
        QTest::newRow("new tunnel up") << true;
        QTest::newRow("new tunnel not reported yet") << false;
    }
    void pressDuringSwitchReleaseIsNotUndone()
    {
        QFETCH(bool, coreUp);
        Timing t = testTiming();
        t.reconnectAfterSwitch = 30ms;
        auto h = makeHarness(t);
        h->control->start();
        QVERIFY(connectNow(*h));
        backend->releaseGate.close(); // the old line's access server is slow to answer
        h->control->switchLine(QStringLiteral("B"));
        coreReports("disconnected");
        QTRY_COMPARE(h->serverRequests(QStringLiteral("/release")), 1);
        QCOMPARE(toString(h->control->status()), toString(VpnStatus::disconnected));
        const int closes = core->count("close_calls");

        QCoro::waitFor(h->control->pressButton());
        QTRY_COMPARE(core->count("connect_calls"), 2);
        QCOMPARE(connectedLine(), QStringLiteral("B"));
        QCOMPARE(connectedKey(), QStringLiteral("pk2"));
        if (coreUp) {
            coreReports("connected");
            QTRY_COMPARE(toString(h->control->status()), toString(VpnStatus::connected));
        }
        backend->releaseGate.open();
        QTRY_VERIFY(backend->last(QStringLiteral("release")).has_value());
        QTest::qWait(250); // the pause after the release, and then some

        QCOMPARE(core->count("close_calls"), closes);
        QCOMPARE(core->count("connect_calls"), 2);
        QCOMPARE(h->serverRequests(QStringLiteral("/allocate")), 2);
        QCOMPARE(releasedSessions(), QStringList{QStringLiteral("S1")});
        QVERIFY(!h->control->switchPending());
    }

    void switchWhileDisconnectedOnlySelects()
    {
        auto h = makeHarness();
        h->control->start();
        QTRY_COMPARE(h->control->selectedSn(), QStringLiteral("A"));
        const int closes = core->count("close_calls");
        QSignalSpy changed(h->control.get(), &ConnectControl::changed);
        h->control->switchLine(QStringLiteral("C"));
        QCOMPARE(h->control->selectedSn(), QStringLiteral("C"));
        QVERIFY(!h->control->switchPending());
        QCOMPARE(core->count("close_calls"), closes + 1); // harmless
        QVERIFY(changed.count() >= 1);
        // Absent and unchanged choices do nothing.
        h->control->switchLine(std::nullopt);
        h->control->switchLine(QStringLiteral("C"));
        QCOMPARE(core->count("close_calls"), closes + 1);
        QTest::qWait(50);
        QCOMPARE(core->count("connect_calls"), 0);
        QCOMPARE(h->serverRequests(QStringLiteral("/allocate")), 0);
        QCOMPARE(h->api.prefs.getString(PrefKey::SPKey_SERVERSN), std::nullopt);
    }

    void lineListWithoutTheChosenLineDisconnects()
    {
        auto h = makeHarness();
        h->control->start();
        QVERIFY(connectNow(*h));
        const int closes = core->count("close_calls");
        const QByteArray ca = server.caPem();
        // A list that still holds the line changes nothing.
        backend->setLines(Json::array({lineJson("C", server.port(), ca), lineJson("A", server.port(), ca)}));
        QCoro::waitFor(h->servers.getServerListAndUpdate());
        QCOMPARE(h->control->selectedSn(), QStringLiteral("A"));
        QCOMPARE(core->count("close_calls"), closes);
        // One without it selects the first line and closes the tunnel.
        backend->setLines(Json::array({lineJson("C", server.port(), ca)}));
        QCoro::waitFor(h->servers.getServerListAndUpdate());
        QCOMPARE(h->control->selectedSn(), QStringLiteral("C"));
        QCOMPARE(core->count("close_calls"), closes + 1);
        coreReports("disconnected");
        QTRY_COMPARE(h->serverRequests(QStringLiteral("/release")), 1);
        QTest::qWait(50);
        QCOMPARE(core->count("connect_calls"), 1); // and no reconnection
    }

    // ---- the control's own phase ----------------------------------------------

    // Every user action and core report is a transition from a known phase.
    // Each row drives the control into `from`, applies `event` and reads the
    // phase and the close calls it made.
    void phaseTransitions_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("event"); // "press", "switch" (to line C) or "core down"
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("closes");
        const auto row = [](const char *from, const char *event, const char *to, int closes) {
            QTest::addRow("%s, %s", from, event)
                << QString::fromLatin1(from) << QString::fromLatin1(event) << QString::fromLatin1(to) << closes;
        };
        row("connected", "press", "Closing", 1);
        row("connected", "switch", "SwitchClosing", 1);
        row("connected", "core down", "Idle", 0);
        row("closing", "core down", "Idle", 0);
        row("closing", "switch", "SwitchClosing", 1);
        row("switch closing", "press", "SwitchClosing", 1);
        row("switch closing", "core down", "SwitchReleasing", 0);
        row("switch releasing", "press", "Preparing", 0);
        row("switch releasing", "switch", "SwitchReleasing", 1);
        row("restarting, core up", "press", "Closing", 1);
        row("restarting, core up", "switch", "SwitchClosing", 1);
        row("restarting, core up", "core down", "Restarting", 0);
        row("restarting, core down", "press", "Preparing", 0);
        row("restarting, core down", "switch", "SwitchReleasing", 1);
        row("preparing", "press", "Preparing", 0);
        row("preparing", "switch", "Preparing", 0);
    }
    void phaseTransitions()
    {
        QFETCH(QString, from);
        QFETCH(QString, event);
        QFETCH(QString, to);
        QFETCH(int, closes);
        Timing t = testTiming();
        t.configRefreshLoop = 50ms;
        t.restartGap = 2000ms; // longer than any row
        auto h = makeHarness(t);
        h->control->start();
        QTRY_COMPARE(h->control->selectedSn(), QStringLiteral("A"));
        backend->releaseGate.close(); // a release stays under way until the row ends
        std::optional<QCoro::Task<>> press;

        if (from == QLatin1String("preparing")) {
            backend->allocateDelay = 300ms;
            press = h->control->pressButton();
            QTRY_COMPARE(h->serverRequests(QStringLiteral("/allocate")), 1);
        } else {
            QVERIFY(connectNow(*h));
        }
        if (from == QLatin1String("closing"))
            QCoro::waitFor(h->control->pressButton());
        if (from.startsWith(QLatin1String("switch"))) {
            h->control->switchLine(QStringLiteral("B"));
            if (from == QLatin1String("switch releasing")) {
                coreReports("disconnected");
                QTRY_COMPARE(h->serverRequests(QStringLiteral("/release")), 1);
            }
        }
        if (from.startsWith(QLatin1String("restarting"))) {
            const int before = core->count("close_calls");
            backend->configVersion = 2;
            QTRY_COMPARE(core->count("close_calls"), before + 1);
            if (from.endsWith(QLatin1String("core down"))) {
                coreReports("disconnected");
                QTRY_COMPARE(toString(h->control->status()), toString(VpnStatus::disconnected));
            }
        }
        const int closesBefore = core->count("close_calls");

        if (event == QLatin1String("press")) {
            std::optional<QCoro::Task<>> second = h->control->pressButton();
            if (!press)
                press = std::move(second);
            else
                QCoro::waitFor(std::move(*second)); // ignored at once
        } else if (event == QLatin1String("switch")) {
            h->control->switchLine(QStringLiteral("C"));
        } else {
            coreReports("disconnected");
            QTRY_COMPARE(toString(h->control->status()), toString(VpnStatus::disconnected));
        }
        QCOMPARE(toString(h->control->phase()), to);
        QCOMPARE(core->count("close_calls"), closesBefore + closes);

        backend->releaseGate.open();
        if (press)
            QCoro::waitFor(std::move(*press));
    }

    // ---- the two loops ---------------------------------------------------------

    void invalidSessionDisconnectsAndAppCheckStillRuns()
    {
        {
            std::lock_guard lock(backend->mutex);
            backend->appCheck = Json{{"enable", true}, {"processName", "slack"}};
        }
        Timing t = testTiming();
        t.sessionCheckLoop = 80ms;
        auto h = makeHarness(t);
        h->lister.setRunning({QStringLiteral("Slack.exe")});
        h->control->start();
        QVERIFY(connectNow(*h));
        QTRY_VERIFY(h->serverRequests(QStringLiteral("/secondAuth")) >= 1); // valid sessions change nothing
        QCOMPARE(h->api.logLines.filter(QStringLiteral("网络断开")).size(), 0);
        const int closes = core->count("close_calls");
        const int listings = h->lister.calls;

        backend->secondAuthCode = 1;
        QTRY_COMPARE(h->api.logLines.filter(QStringLiteral("F客户端检测不可用，网络断开")).size(), 1);
        QCOMPARE(core->count("close_calls"), closes + 1);
        QVERIFY(h->lister.calls > listings); // the application check ran in that run as well
        QCOMPARE(h->api.logLines.filter(QStringLiteral("应用检测校验失败")).size(), 0);
        QVERIFY(h->api.ui.texts(QStringLiteral("error")).isEmpty());
    }

    void failingApplicationWhileConnectedDisconnectsWithToast()
    {
        {
            std::lock_guard lock(backend->mutex);
            backend->appCheck = Json{{"enable", true}, {"processName", "slack"}};
        }
        Timing t = testTiming();
        t.sessionCheckLoop = 80ms;
        auto h = makeHarness(t);
        h->lister.setRunning({QStringLiteral("Slack.exe")});
        h->control->start();
        QVERIFY(connectNow(*h));
        const int closes = core->count("close_calls");
        h->lister.setRunning({QStringLiteral("bash")});
        QTRY_COMPARE(h->api.logLines.filter(QStringLiteral("应用检测校验失败，网络断开")).size(), 1);
        QCOMPARE(core->count("close_calls"), closes + 1);
        QCOMPARE(h->api.ui.texts(QStringLiteral("error")),
                 QStringList{QStringLiteral("使用app时，请确保其中之一的应用正在运行: slack")});
    }

    // A refresh that has a new configuration closes the tunnel and connects
    // it again after a gap. A press or a line switch while its request runs
    // or during the gap wins: nothing old is connected again, no released
    // session is reused, and the refresh's session is released exactly once
    // when the tunnel stays down or gets a new session.
    void userActionDuringRefreshWins_data()
    {
        QTest::addColumn<QString>("stage");      // "request": the refresh's request runs; "gap": after its close
        QTest::addColumn<bool>("coreDown");      // the core reported the refresh's close before the action
        QTest::addColumn<QString>("action");     // "press" or "switch" (to line B)
        QTest::addColumn<int>("connects");       // configurations handed to the core in the end
        QTest::addColumn<QString>("line");       // line of the last configuration
        QTest::addColumn<QString>("key");        // its keys
        QTest::addColumn<int>("allocations");

        const auto row = [](const char *name, const char *stage, bool coreDown, const char *action, int connects,
                            const char *line, const char *key, int allocations) {
            QTest::newRow(name) << QString::fromLatin1(stage) << coreDown << QString::fromLatin1(action) << connects
                                << QString::fromLatin1(line) << QString::fromLatin1(key) << allocations;
        };
        row("gap, Disconnect", "gap", false, "press", 1, "A", "pk1", 1);
        row("gap, Connect after the close", "gap", true, "press", 2, "A", "pk2", 2);
        row("gap, switch while shown connected", "gap", false, "switch", 2, "B", "pk2", 2);
        row("gap, switch while shown disconnected", "gap", true, "switch", 2, "B", "pk2", 2);
        row("request, Disconnect", "request", false, "press", 1, "A", "pk1", 1);
        row("request, switch", "request", false, "switch", 2, "B", "pk2", 2);
    }

    void userActionDuringRefreshWins()
    {
        QFETCH(QString, stage);
        QFETCH(bool, coreDown);
        QFETCH(QString, action);
        QFETCH(int, connects);
        QFETCH(QString, line);
        QFETCH(QString, key);
        QFETCH(int, allocations);
        Timing t = testTiming();
        t.configRefreshLoop = 100ms;
        t.restartGap = 200ms;
        t.reconnectAfterSwitch = 30ms;
        auto h = makeHarness(t);
        h->control->start();
        QVERIFY(connectNow(*h));
        const int closes = core->count("close_calls");
        const int syncs = h->serverRequests(kSync);
        if (stage == QLatin1String("request"))
            backend->syncDelay = 200ms;
        // The next refresh brings a new configuration, and so does every
        // later request (each then carries the keys it was asked with).
        backend->forcedResult = 1;
        if (stage == QLatin1String("request")) {
            QTRY_VERIFY(h->serverRequests(kSync) > syncs);
        } else {
            QTRY_COMPARE(core->count("close_calls"), closes + 1);
            if (coreDown) {
                coreReports("disconnected");
                QTRY_COMPARE(toString(h->control->status()), toString(VpnStatus::disconnected));
            }
        }

        if (action == QLatin1String("press"))
            QCoro::waitFor(h->control->pressButton());
        else
            h->control->switchLine(QStringLiteral("B"));
        if (stage == QLatin1String("request"))
            QTest::qWait(300); // the refresh's answer arrives while the core still reports the tunnel up
        if (!coreDown)
            coreReports("disconnected"); // the close reaches the core
        QTRY_COMPARE(core->count("connect_calls"), connects);
        QTest::qWait(300); // past the gap and any pause: nothing more comes

        QCOMPARE(core->count("connect_calls"), connects);
        QCOMPARE(connectedLine(), line);
        QCOMPARE(connectedKey(), key);
        QCOMPARE(h->serverRequests(QStringLiteral("/allocate")), allocations);
        QCOMPARE(releasedSessions(), QStringList{QStringLiteral("S1")});
        QVERIFY(!h->control->reloading());
    }

    void refreshRestartsOnlyForResultOne_data()
    {
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("restarts");
        QTest::newRow("result 1") << 1 << true;
        QTest::newRow("result 0") << 0 << false;
        QTest::newRow("result 2") << 2 << false;
    }
    void refreshRestartsOnlyForResultOne()
    {
        QFETCH(int, result);
        QFETCH(bool, restarts);
        Timing t = testTiming();
        t.configRefreshLoop = 100ms;
        t.restartGap = 120ms;
        auto h = makeHarness(t);
        h->control->start();
        QVERIFY(connectNow(*h));
        const int closes = core->count("close_calls");
        const int syncs = int(h->serverRequests(kSync));
        backend->configVersion = 2; // the backend has something new (or says so)
        backend->forcedResult = result;
        QTRY_VERIFY(h->serverRequests(kSync) > syncs);
        if (!restarts) {
            QTest::qWait(300);
            QCOMPARE(core->count("close_calls"), closes);
            QCOMPARE(core->count("connect_calls"), 1);
            return;
        }
        QTRY_COMPARE(core->count("close_calls"), closes + 1);
        QVERIFY(h->control->reloading());
        coreReports("disconnected"); // the restart's own disconnect
        QTRY_COMPARE(toString(h->control->status()), toString(VpnStatus::disconnected));
        QTRY_COMPARE(core->count("connect_calls"), 2);
        QVERIFY(!h->control->reloading());
        QVERIFY(h->api.logLines.filter(QStringLiteral("配置文件更新==>>")).size() >= 1);
        QCOMPARE(h->serverRequests(QStringLiteral("/release")), 0); // same session
        QCOMPARE(h->serverRequests(QStringLiteral("/allocate")), 1);
        const auto config = parseJson(core->get("last_config"));
        QVERIFY(config);
        QCOMPARE(config->value("v", 0), 2);
        QCOMPARE(connectedKey(), QStringLiteral("pk1"));
    }
};

CORVANET_TEST_GUILESS_MAIN(ConnectControlTest)
#include "tst_connectcontrol.moc"
