#pragma once

#include "core/storage/UserInfo.h"
#include "core/tunnel/ResolveDomain.h"
#include "core/tunnel/ServerConfigKey.h"
#include "core/tunnel/ServerItem.h"
#include "core/util/Json.h"
#include "core/util/Timing.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

namespace corvanet {

class AccessServerApi;
class Api;
class AppLogger;
class CustomSet;
class PreferenceStore;

// A configuration ready for the core. result: 1 when the backend delivered a
// new one, 0 for one made from the user's template, else the backend's value.
struct ConfigResult {
    QString config;
    int result = 0;
    bool operator==(const ConfigResult &) const = default;
};

// Produces the tunnel configuration for a connection: allocates keys on the
// line's access server, then fills the user's template or asks the backend
// (which answers with a new configuration only when the cached version for the
// line is out of date), and converts it to system-proxy mode when that setting
// is on. Keeps the current allocation for the session check and the refresh,
// the local shell port, and releases allocations with retries.
class ConfigCache : public QObject {
    Q_OBJECT
public:
    static constexpr int kFirstShellPort = 52899;

    ConfigCache(AccessServerApi &access, Api &api, PreferenceStore &prefs, CustomSet &customSet, AppLogger &logger,
                const Timing &timing, Resolver resolver = resolveDomain, QObject *parent = nullptr);

    // Loads the cached configurations, then looks for a free shell port. An
    // unreadable stored entry throws std::runtime_error (entries before it stay
    // loaded; the port search does not run).
    QCoro::Task<> init();
    // Allocates keys for `user` on `server` and builds the configuration.
    // `allocated`, when given, receives the new session's keys as soon as they
    // are stored, also when the configuration then cannot be built, so a
    // caller that cannot use them can release them. It must outlive the task.
    QCoro::Task<std::optional<ConfigResult>> getConfig(ServerItem server, UserInfoType user, QString directList,
                                                       std::optional<ServerConfigKey> *allocated = nullptr);
    // Builds the configuration for the current allocation. showErrMsg goes to
    // the backend request.
    QCoro::Task<std::optional<ConfigResult>> updateConfig(bool showErrMsg = true);
    // Writes the cache to the store (not waited for).
    void saveConfig();
    // The configuration in system-proxy mode when that setting is on; unchanged
    // (with a log line) when it cannot be converted.
    QString convertToSystemProxyMode(const QString &config);
    // Whether the current session may continue; false without an allocation.
    QCoro::Task<bool> checkAvailable();
    // Releases an allocation: up to five attempts, n x Timing::releaseRetryStep
    // apart. Always true.
    QCoro::Task<bool> releaseServerKey(ServerItem server, QString vpnUserName, QString sessionId);
    // Waits until every release started through releaseServerKey has ended,
    // or `limit` has passed; used at exit so the requests go out first.
    QCoro::Task<> waitForReleases(milliseconds limit);
    int releasesUnderWay() const { return m_releasesUnderWay; }
    // Whether a release of this session has been started in this run.
    bool isReleased(const QString &sessionId) const { return m_released.contains(sessionId); }
    // Looks for a port free for both TCP and UDP on 0.0.0.0, from shellPort upward.
    QCoro::Task<bool> getAvilibleShellPort();

    // The request body of the backend configuration request (pure).
    static Json configRequestBody(const ServerItem &server, const ServerConfigKey &key, const Json &version,
                                  const QString &serverIp, int shellPort, const QString &directList);

    const Json &configMap() const { return m_configMap; }
    const std::optional<ServerItem> &currentServer() const { return m_currentServer; }
    const std::optional<ServerConfigKey> &currentKey() const { return m_currentKey; }
    const std::optional<UserInfoType> &currentUser() const { return m_currentUser; }
    const QString &directList() const { return m_directList; }
    int shellPort() const { return m_shellPort; }
    void setShellPort(int port) { m_shellPort = port; }

private:
    AccessServerApi &m_access;
    Api &m_api;
    PreferenceStore &m_prefs;
    CustomSet &m_customSet;
    AppLogger &m_logger;
    const Timing &m_timing;
    Resolver m_resolver;

    Json m_configMap = Json::object();
    std::optional<ServerItem> m_currentServer;
    std::optional<ServerConfigKey> m_currentKey;
    std::optional<UserInfoType> m_currentUser;
    QString m_directList;
    int m_shellPort = kFirstShellPort;
    int m_releasesUnderWay = 0;
    QSet<QString> m_released;
};

} // namespace corvanet
