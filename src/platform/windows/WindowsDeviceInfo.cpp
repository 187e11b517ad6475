/*
 * Copies the native identity strings into DeviceValues. Values the system did not give arrive as
 * the native reader left them: empty texts, or "0" for version and build.
 */
#include "platform/windows/WindowsDeviceInfo.h"

#include "platform/windows/native/DeviceIdentity.h"

namespace corvanet {

DeviceValues WindowsDeviceInfo::read() const
{
    const win::DeviceIdentity identity = win::readDeviceIdentity();
    DeviceValues v;
    v.machineId = QString::fromStdWString(identity.machineId);
    v.majorVersion = QString::fromStdWString(identity.majorVersion);
    v.buildNumber = QString::fromStdWString(identity.buildNumber);
    v.productName = QString::fromStdWString(identity.productName);
    return v;
}

} // namespace corvanet
