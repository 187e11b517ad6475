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
    // Authenticode through the system's trust store; the signer must be the publisher compiled in.
    p.codeTrust = std::make_unique<WindowsCodeTrust>(QStringLiteral(CORVANET_WINDOWS_PUBLISHER));
    // "msiexec /i" from the system folder: nothing to configure.
    p.installerRunner = std::make_unique<WindowsInstallerRunner>();
    p.connectivityInfo = std::make_unique<WindowsConnectivityInfo>();
    p.wifiInfo = std::make_unique<WindowsWifiInfo>();
    return p;
}

} // namespace corvanet
