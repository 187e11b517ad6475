#pragma once

#include "platform/ConnectivityInfo.h"

namespace corvanet::test {

// Answers with scripted connection kinds and counts the calls.
class FakeConnectivityInfo final : public ConnectivityInfo {
public:
    QList<ConnectivityKind> kinds{ConnectivityKind::ethernet};
    int calls = 0;

    QCoro::Task<QList<ConnectivityKind>> checkConnectivity() override
    {
        ++calls;
        co_return kinds;
    }
};

} // namespace corvanet::test
