/*
 * Fetches the network listing on a worker thread and converts it to a QString. A query that throws
 * gives nothing, just as one that returns no listing.
 */
#include "platform/windows/WindowsNetworkListing.h"

#include "platform/windows/WorkerCall.h"
#include "platform/windows/native/SystemCommands.h"

namespace corvanet {

QCoro::Task<std::optional<QString>> WindowsNetworkListing::listNetworkConfiguration()
{
    const std::optional<std::wstring> listing = co_await winadapter::onWorker(
        [] { return win::networkConfigurationListing(); }, std::optional<std::wstring>());
    if (!listing)
        co_return std::nullopt;
    co_return QString::fromStdWString(*listing);
}

} // namespace corvanet
