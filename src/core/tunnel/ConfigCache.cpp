/*
 * Turns a server choice into a ready tunnel configuration and later gives the server's session
 * back. getConfig() obtains the key and stores it with server and user as the current connection;
 * updateConfig() builds from that state, so it yields nothing before the first key. Configurations
 * are kept per server in a map that init() loads from the preferences and that is written back
 * whenever the backend delivers a new one. The coroutines hold a QPointer to the object and check
 * it after suspending, before they touch members again.
 */
#include "core/tunnel/ConfigCache.h"

#include "core/api/Api.h"
#include "core/logging/AppLogger.h"
#include "core/settings/CustomSet.h"
#include "core/storage/PrefKeys.h"
#include "core/storage/PreferenceStore.h"
#include "core/tunnel/AccessServerApi.h"
#include "core/tunnel/ConfigConvert.h"
#include "core/util/OwnedSleep.h"
#include "core/util/ScopeExit.h"

#include <QCoro/QCoroTimer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QUdpSocket>

#include <stdexcept>

namespace corvanet {

namespace {

constexpr int kReleaseAttempts = 5;
constexpr int kHighestPort = 65535;
// Candidates tested between two returns to the event loop during the port search.
constexpr int kPortsPerSlice = 256;

QCoro::Task<bool> tcpPortFree(int port)
{
    // The range check also guards the cast: as quint16, 65537 would silently become port 1.
    if (port < 1 || port > kHighestPort)
        co_return false;
    QTcpServer server;
    // Listening is the test itself. The port is released again right away, so the result holds for
    // this moment only.
    const bool ok = server.listen(QHostAddress::AnyIPv4, quint16(port));
    server.close();
    co_return ok;
}

QCoro::Task<bool> udpPortFree(int port)
{
    if (port < 1 || port > kHighestPort)
        co_return false;
    QUdpSocket socket;
    // Exclusive, so a port another program holds with address sharing counts as taken.
    const bool ok = socket.bind(QHostAddress::AnyIPv4, quint16(port), QAbstractSocket::DontShareAddress);
    socket.close();
    co_return ok;
}

} // namespace

ConfigCache::ConfigCache(AccessServerApi &access, Api &api, PreferenceStore &prefs, CustomSet &customSet,
                         AppLogger &logger, const Timing &timing, Resolver resolver, QObject *parent)
    : QObject(parent), m_access(access), m_api(api), m_prefs(prefs), m_customSet(customSet), m_logger(logger),
      m_timing(timing), m_resolver(std::move(resolver))
{
}

QCoro::Task<> ConfigCache::init()
{
    const QStringList stored = m_prefs.getStringList(PrefKey::SPKey_SINGBOXCONFIGLIST).value_or(QStringList());
    configconvert::StoredConfigs loaded = configconvert::readStoredConfigs(stored, m_configMap);
    // The map is taken over before the error is thrown, so whatever could be loaded remains
    // usable; the port search is then skipped.
    m_configMap = std::move(loaded.map);
    if (loaded.error)
        throw std::runtime_error(ss(*loaded.error));

    QPointer<ConfigCache> self(this);
    const bool found = co_await getAvilibleShellPort();
    if (self && !found)
        m_logger.i(QStringLiteral("未找到可用的Shell端口"));
}

// Looks upward from the current m_shellPort for a port free for both TCP and UDP. m_shellPort
// changes only on success.
QCoro::Task<bool> ConfigCache::getAvilibleShellPort()
{
    QPointer<ConfigCache> self(this);
    int candidate = m_shellPort;
    for (int tested = 1;; ++tested) {
        const bool tcp = co_await tcpPortFree(candidate);
        const bool udp = co_await udpPortFree(candidate);
        if (!self)
            co_return false;
        if (tcp && udp) {
            m_shellPort = candidate;
            co_return true;
        }
        // The search ends one past the range: if 65535 is taken, 65536 is tried, both helpers
        // refuse it, and the result is false.
        if (candidate > kHighestPort)
            co_return false;
        ++candidate;
        if (tested % kPortsPerSlice == 0) {
            // Let the user interface breathe during a long search.
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            if (!self)
                co_return false;
        }
    }
}

// `allocated` is written after a suspension, so what it points to must live until the task has
// finished.
QCoro::Task<std::optional<ConfigResult>> ConfigCache::getConfig(ServerItem server, UserInfoType user,
                                                                 QString directList,
                                                                 std::optional<ServerConfigKey> *allocated)
{
    QPointer<ConfigCache> self(this);
    const std::optional<Json> data = co_await m_access.getConfigKey(server, user.vpnUserName, user.password);
    if (!self || !data)
        co_return std::nullopt;

    // Read into a local first, so unreadable key data leaves the current connection's state as it
    // was.
    ServerConfigKey key;
    try {
        key = ServerConfigKey::fromJson(*data);
    } catch (const std::invalid_argument &err) {
        m_logger.i(QStringLiteral("密钥数据无法读取: ") + QString::fromUtf8(err.what()));
        co_return std::nullopt;
    }
    m_currentServer = server;
    m_currentKey = key;
    m_currentUser = user;
    m_directList = directList;
    // Filled before the configuration is requested: the caller learns of the session even when
    // updateConfig() returns nothing, and can still release it.
    if (allocated)
        *allocated = key;
    m_logger.i(QStringLiteral("当前连接server: ") + server.sn);
    co_return co_await updateConfig(true);
}

Json ConfigCache::configRequestBody(const ServerItem &server, const ServerConfigKey &key, const Json &version,
                                    const QString &serverIp, int shellPort, const QString &directList)
{
    return Json{{"sn", ss(server.sn)},
                {"privateKey", ss(key.client_private_key)},
                {"publicKey", ss(key.server_public_key)},
                {"version", version},
                {"serverIp", ss(serverIp)},
                {"tunIp", ss(key.client_ip)},
                {"appVersion", ss(Api::clientVersion())},
                {"shellListenPort", shellPort},
                {"directList", ss(directList)}};
}

QCoro::Task<std::optional<ConfigResult>> ConfigCache::updateConfig(bool showErrMsg)
{
    if (!m_currentKey || !m_currentServer) {
        m_logger.i(QStringLiteral("sConfKey or cSItem null"));
        co_return std::nullopt;
    }

    // A custom template replaces the backend altogether: no address lookup, no request, no stored
    // entry, and the result code is 0.
    if (!m_customSet.configTemp.isEmpty()) {
        const std::optional<QString> filled = configconvert::fillTemplate(m_customSet.configTemp, *m_currentKey);
        if (!filled)
            co_return std::nullopt;
        co_return ConfigResult{convertToSystemProxyMode(*filled), 0};
    }

    QPointer<ConfigCache> self(this);
    // Copies, because another getConfig() may replace the members while this one is suspended;
    // request, map entry and binding must all concern the same server and key.
    const ServerItem server = *m_currentServer;
    const ServerConfigKey key = *m_currentKey;
    const std::optional<QString> serverIp = co_await m_resolver(server.server);
    if (!self)
        co_return std::nullopt;
    if (!serverIp) {
        m_logger.i(QStringLiteral("域名:") + server.server + QStringLiteral(" 解析失败"));
        co_return std::nullopt;
    }

    // Tells the backend which version is stored for this server: an entry with version 7 sends 7,
    // while a missing entry or a null version sends 0.
    Json version = 0;
    if (const auto entry = m_configMap.find(ss(server.sn)); entry != m_configMap.end() && entry->is_object()) {
        if (const auto v = entry->find("version"); v != entry->end() && !v->is_null())
            version = *v;
    }
    const Json body = configRequestBody(server, key, version, *serverIp, m_shellPort, m_directList);
    const std::optional<HttpResponse> response = co_await m_api.getConfig(body, showErrMsg);
    // A failed request ends here even if the map holds a configuration for this server; the stored
    // one is used only after the backend has answered.
    if (!self || !response || response->code() != 0)
        co_return std::nullopt;

    const Json &data = response->data();
    if (!data.is_object())
        co_return std::nullopt;
    const auto resultIt = data.find("result");
    if (resultIt == data.end() || !resultIt->is_number_integer())
        co_return std::nullopt;
    const int result = resultIt->get<int>();

    // With version 7 stored, result 1 and a config of version 8 overwrite the entry, which is then
    // read back below. Any other result, or a 1 without a config, leaves the entry in place and
    // version 7 is used.
    if (result == 1) {
        const auto config = data.find("singBoxConfig");
        if (config != data.end() && !config->is_null()) {
            const auto newVersion = data.find("version");
            // The private key is removed before storing, so it does not reach the preferences with
            // this entry; bindAllocation() puts in the key of the current connection on each use.
            m_configMap[ss(server.sn)] =
                Json{{"version", newVersion != data.end() ? *newVersion : Json()},
                     {"config", ss(dumpJson(configconvert::withoutPrivateKey(*config)))}};
            saveConfig();
        }
    }

    const std::optional<QString> cached = configconvert::cachedConfigText(m_configMap, server.sn);
    if (!cached)
        co_return std::nullopt;
    // The cached configuration was built for whichever allocation asked first;
    // this connection's keys and address go into it, whatever "result" says.
    const configconvert::Converted bound = configconvert::bindAllocation(*cached, key);
    if (bound.error) {
        m_logger.i(QStringLiteral("配置文件无法用于当前连接: ") + *bound.error);
        co_return std::nullopt;
    }
    co_return ConfigResult{convertToSystemProxyMode(bound.config), result};
}

void ConfigCache::saveConfig()
{
    m_prefs.setStringList(PrefKey::SPKey_SINGBOXCONFIGLIST, configconvert::writeStoredConfigs(m_configMap));
}

// Changes nothing unless proxy mode is on. A failed conversion is only logged, and the text
// returned is then whatever toSystemProxyMode() left in its result.
QString ConfigCache::convertToSystemProxyMode(const QString &config)
{
    if (!m_customSet.isProxy)
        return config;
    const configconvert::Converted converted = configconvert::toSystemProxyMode(config, m_customSet.proxyPort);
    if (converted.error)
        m_logger.i(QStringLiteral("转换系统代理模式配置失败: ") + *converted.error);
    return converted.config;
}

QCoro::Task<bool> ConfigCache::checkAvailable()
{
    // Without a complete current connection the answer is false and no server is asked.
    if (!m_currentKey || !m_currentServer || !m_currentUser)
        co_return false;
    co_return co_await m_access.checkSessionIdAvailable(*m_currentServer, m_currentUser->vpnUserName,
                                                        m_currentUser->password, m_currentKey->session_id);
}

QCoro::Task<bool> ConfigCache::releaseServerKey(ServerItem server, QString vpnUserName, QString sessionId)
{
    QPointer<ConfigCache> self(this);
    // Recorded before the first attempt and kept whatever the outcome.
    m_released.insert(sessionId);
    ++m_releasesUnderWay;
    // Lowers the counter on every way out, exceptions included, so waitForReleases() does not wait
    // for a release that has ended. It goes through `self` because the cache may be gone by then.
    const ScopeExit done([self] {
        if (self)
            --self->m_releasesUnderWay;
    });
    for (int attempt = 1; attempt <= kReleaseAttempts; ++attempt) {
        const bool released = co_await m_access.disconnectServer(server, vpnUserName, sessionId);
        // The last attempt leaves without a pause. The pauses grow with the attempt number, 1, 2,
        // 3 and 4 steps, so five failures spend ten times releaseRetryStep waiting.
        if (!self || released || attempt == kReleaseAttempts)
            break;
        co_await sleepWhileAlive(this, attempt * m_timing.releaseRetryStep);
        if (!self)
            break;
    }
    // True means that the attempts are over, not that the server confirmed the release.
    co_return true;
}

// Polls the counter about every 20 ms, so it can overrun the limit by roughly one step: with 50 ms
// it sleeps three times and returns after about 60. A limit of 0 returns at once.
QCoro::Task<> ConfigCache::waitForReleases(milliseconds limit)
{
    QPointer<ConfigCache> self(this);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // `self` is tested first, as the counter cannot be read once the object is gone. The steady
    // clock keeps the deadline independent of changes to the system time.
    while (self && m_releasesUnderWay > 0 && std::chrono::steady_clock::now() < deadline)
        co_await sleepWhileAlive(this, milliseconds(20));
}

} // namespace corvanet
