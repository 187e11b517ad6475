#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace corvanet {

// The system's network configuration as printed by the operating system's own
// tools: interfaces, their addresses and the DNS servers ("ipconfig /all" on
// Windows).
class NetworkListing {
public:
    virtual ~NetworkListing() = default;
    // The listing's text, or nothing when its command could not be started or
    // ended with an exit code other than 0.
    virtual QCoro::Task<std::optional<QString>> listNetworkConfiguration() = 0;
};

} // namespace corvanet
