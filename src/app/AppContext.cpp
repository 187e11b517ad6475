/*
 * Builds the process's services in dependency order and hands each one references to those made
 * before it, so the order of the constructor's statements matters. The user interface and the
 * language state come later, as plain pointers that are not owned here. Services that need the
 * interface therefore get a callable that reads the pointer when asked. A notice raised before the
 * interface exists is held until it is attached. On destruction the two network clients are closed
 * before any service goes.
 */
#include "app/AppContext.h"

#include "core/api/Api.h"
#include "core/api/HttpClient.h"
#include "core/api/SystemRoots.h"
#include "core/diagnostics/NetCheck.h"
#include "core/logging/AppLogger.h"
#include "core/settings/CustomSet.h"
#include "core/signin/OrganizeList.h"
#include "core/storage/Config.h"
#include "core/storage/PreferenceStore.h"
#include "core/storage/UserInfo.h"
#include "core/tunnel/AccessServerApi.h"
#include "core/tunnel/AccessServerClient.h"
#include "core/tunnel/AppCheck.h"
#include "core/tunnel/ConfigCache.h"
#include "core/tunnel/ConnectRecord.h"
#include "core/tunnel/Servers.h"
#include "core/tunnel/VpnHandler.h"
#include "core/update/UpdateInstaller.h"
#include "core/util/Clock.h"
#include "core/util/UiPort.h"
#include "platform/DataProtection.h"
#include "platform/DeviceInfo.h"
#include "platform/SystemPaths.h"

#include <QDir>

#include <stdexcept>

namespace corvanet {

// The platform is moved into m_platform, so the body must use the member, not the parameter. Its
// parts are dereferenced here and must be set, except processLister, which is passed on as a
// pointer. A null clock selects the system clock.
AppContext::AppContext(Platform platform, Timing timing_, std::unique_ptr<Clock> clock, QObject *parent)
    : QObject(parent), timing(timing_), m_platform(std::move(platform)), m_clock(std::move(clock))
{
    if (!m_clock)
        m_clock = std::make_unique<SystemClock>();
    m_logger = std::make_unique<AppLogger>(*m_platform.paths);
    m_prefs = std::make_unique<PreferenceStore>(
        QDir(m_platform.paths->appDataDir()).filePath(QStringLiteral("preferences.json")));
    // Connected before the store is handed to any service, so a write that fails while the rest is
    // being built is already logged.
    QObject::connect(m_prefs.get(), &PreferenceStore::writeFailed, this, [this](const QString &reason) {
        m_logger->i(QStringLiteral("偏好存储写入失败: ") + reason);
    });
    m_config = std::make_unique<Config>(*m_prefs, *m_platform.deviceInfo, *m_platform.dataProtection,
                                        *m_platform.paths, *m_clock, *m_logger);
    // The user learns once that a sign-in lasts only this run; at start (a
    // legacy profile imported without a key) that waits for the window.
    QObject::connect(m_config.get(), &Config::signInNotRemembered, this, [this] {
        // Set first, because showPendingNotice returns early while no interface is attached; the
        // flag then stays for setUi to act on.
        m_noticePending = true;
        showPendingNotice();
    });
    m_customSet = std::make_unique<CustomSet>(*m_prefs, *m_platform.paths);
    // The callable captures this rather than m_ui, which is still null here; it gives null until
    // setUi and again after a detach.
    m_httpClient = std::make_unique<HttpClient>(*m_config, *m_customSet, *m_logger, timing,
                                                [this]() -> UiPort * { return m_ui; });
    m_api = std::make_unique<Api>(*m_httpClient, *m_config);
    m_userInfo = std::make_unique<UserInfo>(*m_config);
    // A second step, because UserInfo does not exist yet when Api is built.
    m_api->attachHolders(*m_userInfo); // Config's refresher, UserInfo's fetcher
    m_organizeList = std::make_unique<OrganizeList>(*m_api, *m_prefs);
    m_vpnHandler = std::make_unique<VpnHandler>(*m_logger, timing, *m_platform.networkListing,
                                                VpnHandler::libraryPathIn(m_platform.paths->applicationDir()));
    m_accessServerClient = std::make_unique<AccessServerClient>(timing);
    // Both clients list the system roots next to the dev build's CA: read once.
    auto systemRoots = std::make_shared<SystemRoots>();
    m_httpClient->setSystemRoots(systemRoots);
    m_accessServerClient->setSystemRoots(systemRoots);
    m_accessServerApi = std::make_unique<AccessServerApi>(*m_accessServerClient, *m_config, *m_logger, timing,
                                                          [this]() -> UiPort * { return m_ui; });
    m_configCache = std::make_unique<ConfigCache>(*m_accessServerApi, *m_api, *m_prefs, *m_customSet, *m_logger, timing);
    m_appCheck = std::make_unique<AppCheck>(*m_api, m_platform.processLister.get(), *m_clock, timing);
    m_servers = std::make_unique<Servers>(*m_api, *m_prefs, timing);
    m_connectRecord = std::make_unique<ConnectRecord>(*m_api);
    // The TLS configuration is asked for through a callable, since Application adds its extra CA
    // files only after this constructor returns.
    m_netCheck = std::make_unique<NetCheck>(timing, *m_platform.connectivityInfo, *m_platform.wifiInfo,
                                            [this] { return m_httpClient->sslConfiguration(); });
    m_updateInstaller = std::make_unique<UpdateInstaller>(
        *m_platform.paths, *m_platform.codeTrust, *m_platform.installerRunner, *m_logger, timing,
        [this] { return m_httpClient->sslConfiguration(); });
}

// Once this body ends, members are destroyed in reverse order of declaration: m_updateInstaller
// goes before the logger, and m_platform outlives the services built on it.
AppContext::~AppContext()
{
    // Requests still waiting end first, while everything their waiters may
    // use is still here; left to the clients' own ends they would wait for
    // good. Loops and retries those waiters start sleep on their owners and
    // end as the owners go below.
    m_accessServerClient->close();
    m_httpClient->close();
}

// Null detaches the interface, as Application does at its end; a notice still pending then stays
// pending.
void AppContext::setUi(UiPort *ui)
{
    m_ui = ui;
    showPendingNotice();
}

// Called both when the notice arises and when an interface is attached, so whichever happens
// second shows it.
void AppContext::showPendingNotice()
{
    if (!m_noticePending || !m_ui)
        return;
    // Cleared before the toast, so attaching an interface again does not repeat the notice.
    m_noticePending = false;
    m_ui->showToast(m_ui->tr2(QStringLiteral("无法使用系统密钥，本次登录不会被记住"),
                              QStringLiteral("The system key store is not available: this sign-in will not be "
                                             "remembered")),
                    kNoticeDuration);
}

// Throws until setUi has run. Routines marked beforeFirstScreen run earlier than that, so code
// there must ask hasUi() first.
UiPort &AppContext::ui() const
{
    if (!m_ui)
        throw std::logic_error("no user interface attached");
    return *m_ui;
}

// Application sets the language state before it runs any startup routine, so those can rely on it;
// earlier callers get the exception.
Lang &AppContext::lang() const
{
    if (!m_lang)
        throw std::logic_error("no language state attached");
    return *m_lang;
}

} // namespace corvanet
