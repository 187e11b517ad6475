/*
 * Supplies the Linux device values, queried afresh on each read() rather than cached.
 */
#pragma once

#include "platform/DeviceInfo.h"

namespace corvanet {

class LinuxDeviceInfo final : public DeviceInfo {
public:
    DeviceValues read() const override;
    QString osType() const override { return QStringLiteral("linux"); }
};

} // namespace corvanet
