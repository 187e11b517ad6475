#pragma once

#include "core/util/Json.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace corvanet {

// The client's view of the tunnel state.
enum class VpnStatus { disconnected, connecting, connected, disconnecting };

// "VpnStatus.connected" and so on (the form used in log lines).
QString toString(VpnStatus status);

// Maps a state text of the core, compared exactly (case-sensitive); every
// unknown text, also the empty one, means disconnected.
VpnStatus StrStuToEnumStu(const QString &text);

// One event of the core's polling, as the connect screen reads it.
struct EventMessage {
    QString type;
    std::optional<QString> status;
    std::optional<QString> sent;
    std::optional<QString> received;
    std::optional<QString> duration;
    std::optional<QString> log;
    std::optional<QStringList> singboxLog;
    std::optional<QString> message;

    // Reads an event map; a present value of the wrong type throws
    // std::invalid_argument, absent or null gives the field's default.
    static EventMessage fromJson(const Json &json);
    // All eight keys, absent values as null.
    Json toJson() const;
    bool operator==(const EventMessage &) const = default;
    // "EventMessage(type: status, status: connected, sent: null, ...)"
    QString toString() const;
};

// One formatted rate of the rate box: the number with one decimal and its unit.
struct Rate {
    QString value;
    QString unit;

    // Both members must be texts; otherwise std::invalid_argument.
    static Rate fromJson(const Json &json);
    Json toJson() const;
    bool operator==(const Rate &) const = default;
    // "Rate(value: 1.5, unit: KB/s)"
    QString toString() const;
};

} // namespace corvanet
