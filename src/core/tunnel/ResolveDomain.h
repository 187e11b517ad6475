#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace corvanet {

// True for a dotted IPv4 address (a trailing dot is accepted).
bool isDottedIpv4(const QString &host);

// A dotted IPv4 address unchanged; otherwise the first address the system
// resolver gives (any family) in numeric form; nothing when it finds none.
QCoro::Task<std::optional<QString>> resolveDomain(QString host);

// How ConfigCache turns a line's host into an address (tests substitute one).
using Resolver = std::function<QCoro::Task<std::optional<QString>>(QString host)>;

} // namespace corvanet
