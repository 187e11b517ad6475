#pragma once

#include "platform/DeviceInfo.h"

namespace corvanet {

// The machine id, release and product name from the system (registry and
// ntdll); quick reads, done on the calling thread.
class WindowsDeviceInfo final : public DeviceInfo {
public:
    DeviceValues read() const override;
    QString osType() const override { return QStringLiteral("windows"); }
};

} // namespace corvanet
