#include "platform/windows/WindowsProcessLister.h"

#include "platform/windows/WorkerCall.h"
#include "platform/windows/native/SystemCommands.h"

namespace corvanet {

QCoro::Task<ProcessListing> WindowsProcessLister::list()
{
    // A tasklist that cannot start throws win::StartError, a std::runtime_error.
    const win::ProcessListingText text = co_await callOnWorker([] { return win::processListing(); });
    ProcessListing listing;
    listing.exitCode = static_cast<int>(text.exitCode);
    listing.output = QString::fromStdWString(text.output);
    co_return listing;
}

} // namespace corvanet
