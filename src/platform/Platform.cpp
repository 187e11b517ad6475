#include "platform/Platform.h"

#include "platform/CodeTrust.h"
#include "platform/ConnectivityInfo.h"
#include "platform/DataProtection.h"
#include "platform/DeviceInfo.h"
#include "platform/InstallerRunner.h"
#include "platform/NetworkListing.h"
#include "platform/ProcessLister.h"
#include "platform/SystemPaths.h"
#include "platform/UrlLauncher.h"
#include "platform/WifiInfo.h"

namespace corvanet {

// Defined where every facility's type is complete; Platform::native() lives
// with the implementations of each system.
Platform::Platform() = default;
Platform::Platform(Platform &&) noexcept = default;
Platform &Platform::operator=(Platform &&) noexcept = default;
Platform::~Platform() = default;

} // namespace corvanet
