#pragma once

#include "core/util/Json.h"

#include <QString>

namespace corvanet {

// The result of a key allocation on a line's access server.
struct ServerConfigKey {
    QString session_id;
    QString remote_ip;
    QString client_private_key;
    QString server_public_key;
    QString client_ip;

    // Strict: a member that is not text throws std::invalid_argument; absent or null gives "".
    static ServerConfigKey fromJson(const Json &json);
    Json toJson() const;
    bool operator==(const ServerConfigKey &) const = default;
    // "ServerConfigKey(session_id: ..., remote_ip: ..., ...)". Holds the private
    // key: never write it to a log.
    QString toString() const;
};

} // namespace corvanet
