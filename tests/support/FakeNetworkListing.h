#pragma once

#include "platform/NetworkListing.h"

#include <QStringList>

namespace corvanet::test {

// Answers with a scripted listing (nothing = the command failed) and counts the calls.
class FakeNetworkListing final : public NetworkListing {
public:
    std::optional<QString> output = QStringLiteral("Ethernet adapter:\n   DNS Servers . . . : 192.0.2.53\n");
    int calls = 0;

    QCoro::Task<std::optional<QString>> listNetworkConfiguration() override
    {
        ++calls;
        co_return output;
    }
};

} // namespace corvanet::test
