/*
 * Lists the current connection kinds on a worker thread, translating each native kind into the
 * platform-neutral one. The translation neither merges nor reorders entries.
 */
#include "platform/windows/WindowsConnectivityInfo.h"

#include "platform/windows/WorkerCall.h"
#include "platform/windows/native/NetworkAdapters.h"

namespace corvanet {
namespace {

ConnectivityKind toKind(win::ConnectionKind kind)
{
    switch (kind) {
    case win::ConnectionKind::wifi:
        return ConnectivityKind::wifi;
    case win::ConnectionKind::ethernet:
        return ConnectivityKind::ethernet;
    case win::ConnectionKind::mobile:
        return ConnectivityKind::mobile;
    case win::ConnectionKind::vpn:
        return ConnectivityKind::vpn;
    case win::ConnectionKind::bluetooth:
        return ConnectivityKind::bluetooth;
    case win::ConnectionKind::other:
        return ConnectivityKind::other;
    case win::ConnectionKind::none:
        return ConnectivityKind::none;
    }
    // Reached only by a value outside the listed enumerators. With no default label, compilers can
    // warn when a new kind is left out of the switch.
    return ConnectivityKind::other;
}

} // namespace

QCoro::Task<QList<ConnectivityKind>> WindowsConnectivityInfo::checkConnectivity()
{
    // Fallback for a query that throws: the caller gets a list holding `none`, not an empty list.
    QList<ConnectivityKind> unknown;
    unknown << ConnectivityKind::none;
    co_return co_await winadapter::onWorker(
        [] {
            QList<ConnectivityKind> kinds;
            for (const win::ConnectionKind kind : win::currentConnectionKinds())
                kinds << toKind(kind);
            return kinds;
        },
        std::move(unknown));
}

} // namespace corvanet
