#pragma once

#include "core/util/Timing.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <optional>

namespace corvanet {

// What one probe request ended with.
struct ProbeReply {
    std::optional<int> status; // the final answer's HTTP status (after redirects), when one arrived in time
    QByteArray body;
    bool timedOut = false;
    QString error; // the transport failure or time-out, when no status arrived
};

struct ProbeLimits {
    // Each phase (connecting, sending, receiving) in turn, re-armed while data arrives.
    std::optional<milliseconds> phase;
    // The whole request, from sending to the last byte.
    std::optional<milliseconds> overall;
};

// A GET on a client of its own (no cookies, no cache, no connection shared
// with anything else), following redirects that do not downgrade to plain
// HTTP, certificates verified with `tls` (the default configuration when
// none is given).
QCoro::Task<ProbeReply> probeGet(QUrl url, ProbeLimits limits, std::optional<QSslConfiguration> tls = std::nullopt);

} // namespace corvanet
