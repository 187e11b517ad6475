#pragma once

#include "core/util/Json.h"

#include <QString>
#include <QStringList>

namespace corvanet {

// One line: an access server the company enabled for the account, with the
// labels the user picks it by. `sn` is its identity.
struct ServerItem {
    QString area;
    QString server;
    QString bandwidth;
    QString remark;
    QString sn;
    QString security;
    QString caCertificate;
    QString wgPort;
    QString udpPingPort;
    QStringList exports;
    QString entryAddress;
    QString entryName;

    // Strict: a member of another JSON type than text (or, for "exports", an
    // array of texts) throws std::invalid_argument; absent or null gives "" / [].
    static ServerItem fromJson(const Json &json);
    // All twelve keys in field order.
    Json toJson() const;
    bool operator==(const ServerItem &) const = default;
    // "ServerItem(area: ..., server: ..., ..., entryName: ...)"
    QString toString() const;

    // What the pickers show: the entry label when it is not empty, else the area.
    QString label() const;
};

} // namespace corvanet
