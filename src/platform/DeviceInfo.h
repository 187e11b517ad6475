#pragma once

#include <QString>

namespace corvanet {

// Identity of this computer as sent with sign-ins, uploads and version checks.
struct DeviceValues {
    QString machineId;    // without braces
    QString majorVersion; // decimal text
    QString buildNumber;  // decimal text
    QString productName;
};

class DeviceInfo {
public:
    virtual ~DeviceInfo() = default;
    virtual DeviceValues read() const = 0;
    // The operating-system type sent to the backend.
    virtual QString osType() const = 0;
};

} // namespace corvanet
