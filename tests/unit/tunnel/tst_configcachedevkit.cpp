// The tunnel logic against the devkit: a real sign-in on corvanet-devserver,
// the line list, a key allocation on a line's access server, the backend's
// configuration (and its version memory), the development core accepting the
// result in TUN and in system-proxy mode, then the session check and release.

#include "core/api/Api.h"
#include "core/api/HttpClient.h"
#include "core/logging/AppLogger.h"
#include "core/settings/CustomSet.h"
#include "core/storage/Config.h"
#include "core/storage/PreferenceStore.h"
#include "core/storage/UserInfo.h"
#include "core/tunnel/AccessServerApi.h"
#include "core/tunnel/AccessServerClient.h"
#include "core/tunnel/ConfigCache.h"
#include "core/tunnel/Servers.h"
#include "core/tunnel/VpnHandler.h"
#include "core/tunnel/VpnTypes.h"
#include "core/util/Clock.h"
#include "support/DevServer.h"
#include "support/FakeNetworkListing.h"
#include "support/FakeUiPort.h"
#include "support/LoopbackServer.h"
#include "support/TestEnv.h"
#include "support/TestMain.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace corvanet;
using namespace corvanet::test;
using namespace std::chrono_literals;

namespace {

Timing devkitTiming()
{
    Timing t = Timing::fast();
    t.backendTimeout = 15000ms;
    t.accessServerTimeout = 15000ms;
    t.releaseTimeout = 15000ms;
    return t;
}

// The client's services wired as AppContext wires them, on a temporary folder.
struct Client {
    explicit Client(const DevServer &server)
        : timing(devkitTiming()), platform(fakePlatform(dir.path())), logger(*platform.paths),
          prefs(QDir(dir.path()).filePath(QStringLiteral("AppData/preferences.json"))),
          config(prefs, *platform.deviceInfo, *platform.dataProtection, *platform.paths, clock, logger),
          customSet(prefs, *platform.paths), http(config, customSet, logger, timing, [this]() -> UiPort * { return &ui; }),
          userInfo(config), api(http, config), access(timing),
          accessApi(access, config, logger, timing, [this]() -> UiPort * { return &ui; }),
          cache(accessApi, api, prefs, customSet, logger, timing), servers(api, prefs, timing),
          vpn(logger, timing, listing, VpnHandler::libraryPathIn(QStringLiteral(CORVANET_TEST_BINARY_DIR "/bin")))
    {
        logger.setConsoleSink([this](const QString &line) { logLines << line; });
        QCoro::waitFor(config.init());
        http.setExtraCaFiles({server.caFile()});
        http.setDefaultHost(server.apiHost());
        access.setExtraCaFiles({server.caFile()});
        api.attachHolders(userInfo);
        vpn.init();
        vpn.listenerSet([this](const Json &event) {
            const EventMessage e = EventMessage::fromJson(event);
            if (e.type == QLatin1String("status") && e.status && (statuses.isEmpty() || statuses.last() != *e.status))
                statuses << *e.status;
        });
    }
    ~Client()
    {
        vpn.disconnect();
        vpn.listenerCancel();
    }

    bool signIn(const QString &user, const QString &password, const QString &orgId)
    {
        const auto pre = QCoro::waitFor(api.preLogin(Json{{"username", ss(user)}, {"password", ss(password)}}));
        if (!pre || !pre->isSuccess())
            return false;
        const auto fin = QCoro::waitFor(api.orgFinalLogin(Json{{"username", ss(user)},
                                                                {"password", pre->data().value("authKey", std::string())},
                                                                {"mfaKey", ""},
                                                                {"authType", "confirm_org"},
                                                                {"orgId", ss(orgId)},
                                                                {"clientId", ss(config.clientId)},
                                                                {"osType", ss(config.osType)},
                                                                {"version", ss(Api::clientVersion())},
                                                                {"osVersion", ss(config.osVersion)},
                                                                {"model", ss(config.model)}}));
        if (!fin || !fin->isSuccess())
            return false;
        config.setToken(qs(fin->data().value("accessToken", std::string())),
                        qs(fin->data().value("refreshToken", std::string())));
        QCoro::waitFor(userInfo.fetchUserInfo());
        return userInfo.value().username == user;
    }

    QString status() const { return statuses.isEmpty() ? QString() : statuses.last(); }

    QTemporaryDir dir;
    Timing timing;
    Platform platform;
    SystemClock clock;
    AppLogger logger;
    PreferenceStore prefs;
    Config config;
    CustomSet customSet;
    FakeUiPort ui;
    HttpClient http;
    UserInfo userInfo;
    Api api;
    AccessServerClient access;
    AccessServerApi accessApi;
    ConfigCache cache;
    Servers servers;
    FakeNetworkListing listing;
    VpnHandler vpn;
    QStringList statuses;
    QStringList logLines;
};

} // namespace

class ConfigCacheDevkitTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!DevServer::available())
            QSKIP("the devkit is not built");
        qputenv("CORVANET_DEVCORE_CONNECT_DELAY_MS", "100");
        qputenv("CORVANET_DEVCORE_DISCONNECT_DELAY_MS", "100");
        QVERIFY2(server.start(), qPrintable(server.output()));
    }

    void seededLineConnectsInBothModes()
    {
        Client c(server);
        QVERIFY(c.signIn(QStringLiteral("alice"), QStringLiteral("alice123"), QStringLiteral("org-corva-hq")));
        const UserInfoType user = c.userInfo.value();
        QCOMPARE(user.vpnUserName, QStringLiteral("alice.vpn"));

        const QList<ServerItem> lines = QCoro::waitFor(c.servers.getServerListAndUpdate());
        QVERIFY(lines.size() >= 3);
        const std::optional<ServerItem> line = Servers::pick(lines, QStringLiteral("CN-SH-01"));
        QVERIFY(line && line->sn == QStringLiteral("CN-SH-01"));
        QVERIFY(QCoro::waitFor(c.cache.getAvilibleShellPort()));

        // TUN mode: the backend's configuration, accepted by the core.
        const std::optional<ConfigResult> tun = QCoro::waitFor(c.cache.getConfig(*line, user, Servers::directList(lines)));
        QVERIFY2(tun.has_value(), qPrintable(c.logLines.join('\n')));
        QCOMPARE(tun->result, 1);
        const Json tunJson = Json::parse(tun->config.toStdString());
        QCOMPARE(tunJson["inbounds"][0]["type"], Json("tun"));
        QCOMPARE(tunJson["endpoints"][0]["private_key"], Json(ss(c.cache.currentKey()->client_private_key)));
        QCoro::waitFor(c.vpn.connect(tun->config));
        QTRY_COMPARE_WITH_TIMEOUT(c.status(), QStringLiteral("connected"), 5000);
        QVERIFY(QCoro::waitFor(c.cache.checkAvailable()));
        c.vpn.disconnect();
        QTRY_COMPARE_WITH_TIMEOUT(c.status(), QStringLiteral("disconnected"), 5000);
        QVERIFY(QCoro::waitFor(c.cache.releaseServerKey(*line, user.vpnUserName, c.cache.currentKey()->session_id)));
        // Released: the access server no longer knows the session.
        QVERIFY(!QCoro::waitFor(c.cache.checkAvailable()));

        // System-proxy mode: a fresh allocation; the backend sees the cached
        // version, so the cached configuration is converted.
        c.customSet.isProxy = true;
        const quint16 proxyPort = LoopbackServer::freePort();
        c.customSet.proxyPort = QString::number(proxyPort);
        const std::optional<ConfigResult> proxied =
            QCoro::waitFor(c.cache.getConfig(*line, user, Servers::directList(lines)));
        QVERIFY2(proxied.has_value(), qPrintable(c.logLines.join('\n')));
        QCOMPARE(proxied->result, 0);
        QVERIFY(proxied->config.contains(QStringLiteral("\"listen_port\":%1").arg(proxyPort)));
        QVERIFY(!proxied->config.contains(QStringLiteral("\"tun-inbound\"")));
        c.statuses.clear();
        QCoro::waitFor(c.vpn.connect(proxied->config));
        QTRY_COMPARE_WITH_TIMEOUT(c.status(), QStringLiteral("connected"), 5000);
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, proxyPort);
        QVERIFY(probe.waitForConnected(3000)); // the core serves the mixed inbound
        probe.close();
        c.vpn.disconnect();
        QTRY_COMPARE_WITH_TIMEOUT(c.status(), QStringLiteral("disconnected"), 5000);
        QVERIFY(QCoro::waitFor(c.cache.releaseServerKey(*line, user.vpnUserName, c.cache.currentKey()->session_id)));
    }

    void refusalsFromSeededLines()
    {
        Client c(server);
        QVERIFY(c.signIn(QStringLiteral("alice"), QStringLiteral("alice123"), QStringLiteral("org-corva-hq")));
        const QList<ServerItem> lines = QCoro::waitFor(c.servers.getServerList());
        const std::optional<ServerItem> busy = Servers::pick(lines, QStringLiteral("EU-BUSY-01"));
        QVERIFY(busy && busy->sn == QStringLiteral("EU-BUSY-01"));
        QVERIFY(!QCoro::waitFor(c.cache.getConfig(*busy, c.userInfo.value(), QString())).has_value());
        QCOMPARE(c.ui.texts(QStringLiteral("error")), QStringList{QStringLiteral("auth busy")});

        // A line signed by its own authority, handed out as caCertificate.
        const std::optional<ServerItem> own = Servers::pick(lines, QStringLiteral("JP-PRIV-01"));
        QVERIFY(own && !own->caCertificate.isEmpty());
        QVERIFY(QCoro::waitFor(c.cache.getConfig(*own, c.userInfo.value(), QString())).has_value());
        QVERIFY(QCoro::waitFor(c.cache.releaseServerKey(*own, c.userInfo.value().vpnUserName,
                                                         c.cache.currentKey()->session_id)));
    }

private:
    DevServer server;
};

CORVANET_TEST_GUILESS_MAIN(ConfigCacheDevkitTest)
#include "tst_configcachedevkit.moc"
