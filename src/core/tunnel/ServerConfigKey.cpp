/*
 * Reads a key allocation from JSON and writes it back, using the strict readers of recordjson. One
 * member that is not text makes the whole read throw, while an absent member comes out the same as
 * an empty one.
 */
#include "core/tunnel/ServerConfigKey.h"

#include "core/tunnel/RecordJson.h"

namespace corvanet {

ServerConfigKey ServerConfigKey::fromJson(const Json &json)
{
    using namespace recordjson;
    // Must come first: find() on an array or a string reports no members, so such input would
    // otherwise give an all-empty key, not an error.
    requireObject(json, "ServerConfigKey");
    ServerConfigKey k;
    k.session_id = text(json, "session_id");
    k.remote_ip = text(json, "remote_ip");
    k.client_private_key = text(json, "client_private_key");
    k.server_public_key = text(json, "server_public_key");
    k.client_ip = text(json, "client_ip");
    return k;
}

Json ServerConfigKey::toJson() const
{
    return Json{{"session_id", ss(session_id)},
                {"remote_ip", ss(remote_ip)},
                {"client_private_key", ss(client_private_key)},
                {"server_public_key", ss(server_public_key)},
                {"client_ip", ss(client_ip)}};
}

QString ServerConfigKey::toString() const
{
    return QStringLiteral("ServerConfigKey(session_id: ") + session_id + QStringLiteral(", remote_ip: ") + remote_ip
           + QStringLiteral(", client_private_key: ") + client_private_key + QStringLiteral(", server_public_key: ")
           + server_public_key + QStringLiteral(", client_ip: ") + client_ip + QStringLiteral(")");
}

} // namespace corvanet
