#pragma once

#include "platform/NetworkListing.h"

namespace corvanet {

// "ipconfig /all" from the system folder, run without a shell on a worker
// thread; its output decoded from the console code page.
class WindowsNetworkListing final : public NetworkListing {
public:
    QCoro::Task<std::optional<QString>> listNetworkConfiguration() override;
};

} // namespace corvanet
