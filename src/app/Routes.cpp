/*
 * Ties route names to the screen classes that the navigator creates for them. Registration goes
 * through one function that receives the navigator, so adding a screen means an include and a line
 * here, with no change to the navigator.
 */
#include "app/Routes.h"

#include "ui/screens/connect/ConnectScreen.h"
#include "ui/screens/entry/EnterScreen.h"
#include "ui/screens/quick/QuickScreen.h"
#include "ui/screens/selectorg/SelectOrgScreen.h"
#include "ui/screens/tenantcode/TenantCodeScreen.h"
#include "ui/screens/qrlogin/ThirdPartyLoginScreen.h"
#include "ui/screens/log/LogScreen.h"
#include "ui/screens/changepwd/ChangePwdScreen.h"
#include "ui/screens/serverlist/ServerListScreen.h"
#include "ui/screens/setting/SettingScreen.h"
#include "ui/screens/sysexthelp/SysextHelpScreen.h"
#include "ui/shell/Navigator.h"

// One include and one line per screen, e.g.
//   #include "ui/screens/log/LogScreen.h"
//   navigator.registerScreen<LogScreen>(QStringLiteral("LogScreen"));
// (the screen's constructor takes (AppContext &, Navigator &, const QVariant &extra)).

namespace corvanet {

void registerRoutes(Navigator &navigator)
{
    Q_UNUSED(navigator);
    // The name is a plain string that the compiler does not check against the code that navigates
    // by it. Here each name equals its class name, not its folder: ThirdPartyLoginScreen comes
    // from qrlogin. When a class is renamed, change the string together with the places that use
    // it.
    navigator.registerScreen<EnterScreen>(QStringLiteral("EnterScreen"));
    navigator.registerScreen<QuickScreen>(QStringLiteral("QuickScreen"));
    navigator.registerScreen<TenantCodeScreen>(QStringLiteral("TenantCodeScreen"));
    navigator.registerScreen<SelectOrgScreen>(QStringLiteral("SelectOrgScreen"));
    navigator.registerScreen<ThirdPartyLoginScreen>(QStringLiteral("ThirdPartyLoginScreen"));
    navigator.registerScreen<SysextHelpScreen>(QStringLiteral("SysextHelpScreen"));
    navigator.registerScreen<ChangePwdScreen>(QStringLiteral("ChangePwdScreen"));
    navigator.registerScreen<SettingScreen>(QStringLiteral("SettingScreen"));
    navigator.registerScreen<LogScreen>(QStringLiteral("LogScreen"));
    navigator.registerScreen<ConnectScreen>(QStringLiteral("ConnectScreen"));
    navigator.registerScreen<ServerListScreen>(QStringLiteral("ServerListScreen"));
}

} // namespace corvanet
