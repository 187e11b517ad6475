/*
 * Assembles the Linux implementations behind the platform-neutral interfaces and returns them as
 * one Platform. The order matters in one place: the path service is created early because the data
 * protection service needs its application data folder.
 */
#include "platform/Platform.h"

#include "platform/linux/LinuxCodeTrust.h"
#include "platform/linux/LinuxConnectivityInfo.h"
#include "platform/linux/LinuxDataProtection.h"
#include "platform/linux/LinuxDeviceInfo.h"
#include "platform/linux/LinuxInstallerRunner.h"
#include "platform/linux/LinuxNetworkListing.h"
#include "platform/linux/LinuxProcessLister.h"
#include "platform/linux/LinuxSystemPaths.h"
#include "platform/linux/LinuxUrlLauncher.h"
#include "platform/linux/LinuxWifiInfo.h"
#include "platform/linux/PublisherKey.h"

#include <QDir>

namespace corvanet {

Platform Platform::native()
{
    Platform p;
    p.deviceInfo = std::make_unique<LinuxDeviceInfo>();
    p.paths = std::make_unique<LinuxSystemPaths>();
    // The secret service is asked only inside a desktop session.
    const bool desktopSession = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
    // AppDataLocation depends on the organization and application names set on QCoreApplication,
    // so a call made before they are set would give a different "keys" folder.
    p.dataProtection = std::make_unique<LinuxDataProtection>(QDir(p.paths->appDataDir()).filePath(QStringLiteral("keys")),
                                                             desktopSession);
    p.networkListing = std::make_unique<LinuxNetworkListing>();
    p.processLister = std::make_unique<LinuxProcessLister>();
    p.urlLauncher = std::make_unique<LinuxUrlLauncher>();
    p.codeTrust = std::make_unique<LinuxCodeTrust>(builtInPublisherKey());
    // Both macros come from the build and must expand to string literals, or QStringLiteral does
    // not compile.
    p.installerRunner = std::make_unique<LinuxInstallerRunner>(QStringLiteral(CORVANET_INSTALLER_COMMAND),
                                                               QStringLiteral(CORVANET_UPDATE_PACKAGE_SUFFIX));
    p.connectivityInfo = std::make_unique<LinuxConnectivityInfo>();
    p.wifiInfo = std::make_unique<LinuxWifiInfo>();
    return p;
}

} // namespace corvanet
