#pragma once

#include "core/tunnel/ServerConfigKey.h"
#include "core/util/Json.h"

#include <QString>
#include <QStringList>

#include <optional>

// Pure conversions of tunnel configurations (sing-box JSON): no I/O, no state,
// so they are tested and fuzzed directly. Every member the client does not
// touch keeps its value, order and position.
namespace corvanet::configconvert {

inline const char *const kTunTag = "tun-inbound";
inline const char *const kMixedTag = "mixed-inbound";

// The local proxy inbound of system-proxy mode, members in their fixed order.
Json mixedInbound(qint64 listenPort);

struct Converted {
    QString config;               // the converted text, or the input unchanged on error
    std::optional<QString> error; // why the input was kept
};

// Turns a TUN-mode configuration into system-proxy mode: drops the TUN inbound
// tagged "tun-inbound", appends the mixed inbound on 127.0.0.1 at `proxyPort`
// unless one tagged "mixed-inbound" exists, and points route rules at it.
Converted toSystemProxyMode(const QString &config, const QString &proxyPort);

// Puts an allocation's keys into a user template: the first endpoint's
// "private_key" and its first peer's "public_key". Nothing when the template is
// not a JSON object or has no such endpoint or peer object.
std::optional<QString> fillTemplate(const QString &templateText, const ServerConfigKey &key);

// Makes a configuration the backend built for an earlier allocation carry the
// given one: the first endpoint's "private_key", its first peer's
// "public_key", and the client address ("client_ip") in the first endpoint's
// and every TUN inbound's "address" (the entry of the same address family,
// keeping its prefix length). Members that are absent are added only for the
// keys. A text that is not a JSON object is returned unchanged with an error.
Converted bindAllocation(const QString &config, const ServerConfigKey &key);

// The configuration as the per-line cache keeps it: the first endpoint's
// private key emptied, since each connection binds its own allocation and the
// store must not hold a live key in the clear.
Json withoutPrivateKey(Json config);

// Stored form of the per-line configuration cache: one JSON text per line,
// {"sn", "version", "config"} in that order, "config" a JSON text.
struct StoredConfigs {
    Json map = Json::object();   // sn -> {"version", "config"}, in order of first insertion
    std::optional<QString> error; // the first unreadable entry; entries before it are in `map`
};
// Reads the entries into `into` (later entries replace earlier ones of the same
// sn, keeping their position) and stops at the first unreadable one.
StoredConfigs readStoredConfigs(const QStringList &entries, Json into = Json::object());
QStringList writeStoredConfigs(const Json &map);

// The configuration member of a cache entry as text (a non-text value in a
// hand-edited store is written back to JSON text).
std::optional<QString> cachedConfigText(const Json &map, const QString &sn);

} // namespace corvanet::configconvert
