#pragma once

#include "core/tunnel/ServerItem.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace corvanet {

class AccessServerClient;
class AppLogger;
class NetCheck;
class Servers;
class VpnHandler;

// What a diagnostics run uses (all process-wide services).
struct NetworkCheckServices {
    NetCheck &netCheck;
    AccessServerClient &accessServers; // probes each line's access server
    VpnHandler &vpnHandler;            // getSysDns
    AppLogger &logger;
};

// Yields the account's lines once they are known.
using ServerLinesSource = std::function<QCoro::Task<QList<ServerItem>>()>;

// The diagnostics report, built probe after probe; nothing when `screen` (the
// connect screen that asked for it) is gone before the run starts or while it
// runs: no step starts after it went.
QCoro::Task<std::optional<QString>> networkReport(NetworkCheckServices services, QPointer<QObject> screen,
                                                  ServerLinesSource serverLines);

// Builds the report and writes it to the application log as one entry.
// Nothing is shown; nothing is written when `screen` is already gone.
QCoro::Task<> RunNetworkCheck(NetworkCheckServices services, QPointer<QObject> screen, ServerLinesSource serverLines);

// The lines of the holder as its readers get them: the list it holds, after
// the fetch in progress when one runs; a holder that has not fetched yet
// fetches first. A failed fetch (or a holder that is gone) gives no lines.
QCoro::Task<QList<ServerItem>> awaitServerLines(QPointer<Servers> servers);

} // namespace corvanet
