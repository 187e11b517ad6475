#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

namespace corvanet {

// The kinds of network connection a machine can have right now.
enum class ConnectivityKind { wifi, ethernet, mobile, vpn, bluetooth, other, none };

// "wifi", "ethernet", "mobile", "vpn", "bluetooth", "other", "none".
QString connectivityKindName(ConnectivityKind kind);

// The system's view of the current connections.
class ConnectivityInfo {
public:
    virtual ~ConnectivityInfo() = default;
    // The kinds of every current connection, each once, in the order the
    // system lists them; {none} when the machine has no connection. Never fails.
    virtual QCoro::Task<QList<ConnectivityKind>> checkConnectivity() = 0;
};

} // namespace corvanet
