#pragma once

#include "core/util/Clock.h"
#include "core/util/Timing.h"
#include "platform/Platform.h"

#include <QObject>

#include <chrono>
#include <memory>

namespace corvanet {

class AccessServerApi;
class AccessServerClient;
class Api;
class AppCheck;
class AppLogger;
class Clock;
class Config;
class ConfigCache;
class ConnectRecord;
class CustomSet;
class HttpClient;
class Lang;
class NetCheck;
class OrganizeList;
class PreferenceStore;
class Servers;
class UiPort;
class UpdateInstaller;
class UserInfo;
class VpnHandler;

// Owns every process-wide service and state holder. One per process in
// production; each test builds its own with fakes.
class AppContext : public QObject {
    Q_OBJECT
public:
    AppContext(Platform platform, Timing timing, std::unique_ptr<Clock> clock, QObject *parent = nullptr);
    ~AppContext() override;

    const Timing timing;
    Clock &clock() const { return *m_clock; }
    Platform &platform() { return m_platform; }

    AppLogger &logger() const { return *m_logger; }
    PreferenceStore &prefs() const { return *m_prefs; }
    Config &config() const { return *m_config; }
    CustomSet &customSet() const { return *m_customSet; }
    HttpClient &httpClient() const { return *m_httpClient; }
    Api &api() const { return *m_api; }
    UserInfo &userInfo() const { return *m_userInfo; }
    OrganizeList &organizeList() const { return *m_organizeList; }
    VpnHandler &vpnHandler() const { return *m_vpnHandler; }
    AccessServerClient &accessServerClient() const { return *m_accessServerClient; }
    AccessServerApi &accessServerApi() const { return *m_accessServerApi; }
    ConfigCache &configCache() const { return *m_configCache; }
    AppCheck &appCheck() const { return *m_appCheck; }
    Servers &servers() const { return *m_servers; }
    ConnectRecord &connectRecord() const { return *m_connectRecord; }
    NetCheck &netCheck() const { return *m_netCheck; }
    UpdateInstaller &updateInstaller() const { return *m_updateInstaller; }

    // The shell installs the port once its window exists.
    UiPort &ui() const;
    void setUi(UiPort *ui);
    bool hasUi() const { return m_ui != nullptr; }

    // The language state holder; the shell creates it once the store is open.
    Lang &lang() const;
    void setLang(Lang *lang) { m_lang = lang; }
    bool hasLang() const { return m_lang != nullptr; }

    // The client is about to end (tray exit): whoever holds access-server
    // sessions gives them back now, while requests can still go out.
    void announceEnding() { emit ending(); }

signals:
    void ending();

private:
    Platform m_platform;
    std::unique_ptr<Clock> m_clock;
    std::unique_ptr<AppLogger> m_logger;
    std::unique_ptr<PreferenceStore> m_prefs;
    std::unique_ptr<Config> m_config;
    std::unique_ptr<CustomSet> m_customSet;
    std::unique_ptr<HttpClient> m_httpClient;
    std::unique_ptr<Api> m_api;
    std::unique_ptr<UserInfo> m_userInfo;
    std::unique_ptr<OrganizeList> m_organizeList;
    std::unique_ptr<VpnHandler> m_vpnHandler;
    std::unique_ptr<AccessServerClient> m_accessServerClient;
    std::unique_ptr<AccessServerApi> m_accessServerApi;
    std::unique_ptr<ConfigCache> m_configCache;
    std::unique_ptr<AppCheck> m_appCheck;
    std::unique_ptr<Servers> m_servers;
    std::unique_ptr<ConnectRecord> m_connectRecord;
    std::unique_ptr<NetCheck> m_netCheck;
    std::unique_ptr<UpdateInstaller> m_updateInstaller;
    UiPort *m_ui = nullptr;
    Lang *m_lang = nullptr;
    // A longer sentence than most messages: it stays long enough to be read.
    static constexpr std::chrono::milliseconds kNoticeDuration{4000};
    bool m_noticePending = false;

    void showPendingNotice();
};

} // namespace corvanet
