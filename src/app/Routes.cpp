#include "app/Routes.h"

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
    navigator.registerScreen<SysextHelpScreen>(QStringLiteral("SysextHelpScreen"));
    navigator.registerScreen<SettingScreen>(QStringLiteral("SettingScreen"));
}

} // namespace corvanet
