#pragma once

#include "platform/ConnectivityInfo.h"

namespace corvanet {

// The kinds of the adapters that are up (GetAdaptersAddresses), listed on a
// worker thread.
class WindowsConnectivityInfo final : public ConnectivityInfo {
public:
    QCoro::Task<QList<ConnectivityKind>> checkConnectivity() override;
};

} // namespace corvanet
