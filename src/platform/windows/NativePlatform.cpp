#include "platform/Platform.h"

#include "platform/windows/WindowsCodeTrust.h"
#include "platform/windows/WindowsConnectivityInfo.h"
#include "platform/windows/WindowsDataProtection.h"
#include "platform/windows/WindowsDeviceInfo.h"
#include "platform/windows/WindowsInstallerRunner.h"
#include "platform/windows/WindowsNetworkListing.h"
#include "platform/windows/WindowsProcessLister.h"
#include "platform/windows/WindowsSystemPaths.h"
#include "platform/windows/WindowsUrlLauncher.h"
#include "platform/windows/WindowsWifiInfo.h"

namespace corvanet {

Platform Platform::native()
{
    Platform p;
    p.deviceInfo = std::make_unique<WindowsDeviceInfo>();
    p.paths = std::make_unique<WindowsSystemPaths>();
    // DPAPI keeps the per-user key itself; nothing to place or to ask for.
    p.dataProtection = std::make_unique<WindowsDataProtection>();
    p.networkListing = std::make_unique<WindowsNetworkListing>();
    p.processLister = std::make_unique<WindowsProcessLister>();
    p.urlLauncher = std::make_unique<WindowsUrlLauncher>();
    // WinVerifyTrust decides from the system's own trust store.
    p.codeTrust = std::make_unique<WindowsCodeTrust>();
    p.installerRunner = std::make_unique<WindowsInstallerRunner>(QStringLiteral(CORVANET_INSTALLER_COMMAND),
                                                                 QStringLiteral(CORVANET_UPDATE_PACKAGE_SUFFIX));
    p.connectivityInfo = std::make_unique<WindowsConnectivityInfo>();
    p.wifiInfo = std::make_unique<WindowsWifiInfo>();
    return p;
}

} // namespace corvanet
