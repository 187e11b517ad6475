/*
 * Rewrites sing-box configurations by parsing the text into a JSON tree, changing a few members
 * and printing the tree again. One path turns a TUN configuration into a local proxy one; two
 * others put an allocation's keys into a template or into an earlier configuration, the latter
 * also setting the client address. The rest blanks the private key and translates the per-line map
 * to and from its stored list of texts. Nothing is shared between calls: each works on its own
 * tree, so a failure leaves the caller's input as it was.
 */
#include "core/tunnel/ConfigConvert.h"

#include <stdexcept>

namespace corvanet::configconvert {

namespace {

// Carries the reason from any depth of the conversion to the catch block in toSystemProxyMode,
// which hands it back as Converted::error.
struct ConvertError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A missing member or one that is not a string counts as no match instead of throwing, so
// unexpected array elements are passed over by the callers.
bool isObjectWith(const Json &element, const char *key, const char *value)
{
    if (!element.is_object())
        return false;
    const auto it = element.find(key);
    return it != element.end() && it->is_string() && it->get<std::string>() == value;
}

// Surrounding blanks are accepted, so " 7890 " gives 7890; an empty text or "78x" throws.
qint64 parsePort(const QString &text)
{
    bool ok = false;
    const qint64 port = text.trimmed().toLongLong(&ok);
    if (!ok)
        throw ConvertError("proxy port \"" + ss(text) + "\" is not a whole number");
    return port;
}

} // namespace

Json mixedInbound(qint64 listenPort)
{
    return Json{{"type", "mixed"},
                {"tag", kMixedTag},
                {"listen", "127.0.0.1"},
                {"listen_port", listenPort},
                {"set_system_proxy", true}};
}

Converted toSystemProxyMode(const QString &config, const QString &proxyPort)
{
    try {
        std::optional<Json> parsed = parseJson(config);
        if (!parsed)
            throw ConvertError("configuration is not valid JSON");
        Json root = std::move(*parsed);
        if (!root.is_object())
            throw ConvertError("configuration is not a JSON object");

        // A missing or null "inbounds" counts as an empty list, so the result still gets its mixed
        // inbound; any other non-array is an error.
        Json inbounds = Json::array();
        if (const auto it = root.find("inbounds"); it != root.end() && !it->is_null()) {
            if (!it->is_array())
                throw ConvertError("\"inbounds\" is not an array");
            inbounds = *it;
        }

        Json kept = Json::array();
        bool hasMixed = false;
        for (const Json &inbound : inbounds) {
            // Type and tag must both match: a TUN inbound under another tag is kept.
            if (isObjectWith(inbound, "type", "tun") && isObjectWith(inbound, "tag", kTunTag))
                continue;
            if (isObjectWith(inbound, "tag", kMixedTag))
                hasMixed = true;
            kept.push_back(inbound);
        }
        // The port text is read only here, so an unreadable one does no harm when the
        // configuration already brings its own mixed inbound. With port "7890", [tun-inbound, X]
        // becomes [X, mixed-inbound on 7890].
        if (!hasMixed)
            kept.push_back(mixedInbound(parsePort(proxyPort)));
        // Assigning an existing member keeps its position; a new one goes last.
        root["inbounds"] = std::move(kept);

        // Looked up only after "inbounds" is assigned, because adding a member to the root may
        // move the others and leave an earlier iterator dangling.
        if (const auto route = root.find("route"); route != root.end() && !route->is_null()) {
            if (!route->is_object())
                throw ConvertError("\"route\" is not an object");
            if (const auto rules = route->find("rules"); rules != route->end() && !rules->is_null()) {
                if (!rules->is_array())
                    throw ConvertError("\"route\".\"rules\" is not an array");
                for (Json &rule : *rules) {
                    if (!rule.is_object())
                        continue;
                    const auto inbound = rule.find("inbound");
                    if (inbound == rule.end())
                        continue;
                    // A rule names its inbounds as a list or as a single text. ["tun-inbound",
                    // "x"] becomes ["mixed-inbound", "x"]; other tags stay, as does a rule without
                    // "inbound".
                    if (inbound->is_array()) {
                        for (Json &tag : *inbound)
                            if (tag.is_string() && tag.get<std::string>() == kTunTag)
                                tag = kMixedTag;
                    } else if (inbound->is_string() && inbound->get<std::string>() == kTunTag) {
                        *inbound = kMixedTag;
                    }
                }
            }
        }
        return {dumpJson(root), std::nullopt};
    } catch (const std::exception &err) {
        // Returns the original text, never the half-changed tree.
        return {config, QString::fromUtf8(err.what())};
    }
}

// All shape checks come before the first write. Only the keys are filled in; the addresses stay as
// the template has them.
std::optional<QString> fillTemplate(const QString &templateText, const ServerConfigKey &key)
{
    std::optional<Json> parsed = parseJson(templateText);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    Json &root = *parsed;
    const auto endpoints = root.find("endpoints");
    if (endpoints == root.end() || !endpoints->is_array() || endpoints->empty())
        return std::nullopt;
    Json &endpoint = (*endpoints)[0];
    if (!endpoint.is_object())
        return std::nullopt;
    const auto peers = endpoint.find("peers");
    if (peers == endpoint.end() || !peers->is_array() || peers->empty() || !(*peers)[0].is_object())
        return std::nullopt;
    // The peer first: adding a member to the endpoint may move its other members.
    (*peers)[0]["public_key"] = ss(key.server_public_key);
    endpoint["private_key"] = ss(key.client_private_key);
    return dumpJson(root);
}

namespace {

bool isIpv6(const QString &address)
{
    return address.contains(QLatin1Char(':'));
}

// One "address" entry with the client address put in: the whole entry when
// the allocation gives a prefix, else the address before the entry's prefix.
QString boundAddress(const QString &entry, const QString &clientIp)
{
    if (clientIp.contains(QLatin1Char('/')))
        return clientIp;
    const qsizetype slash = entry.indexOf(QLatin1Char('/'));
    return slash < 0 ? clientIp : clientIp + entry.mid(slash);
}

// Puts the client address into an "address" member (a text or an array of
// texts): the first entry of the client address's family is replaced; without
// one, the address is put first as a host prefix.
void bindAddress(Json &holder, const QString &clientIp)
{
    const auto it = holder.find("address");
    if (it == holder.end() || it->is_null())
        return;
    const bool v6 = isIpv6(clientIp.section(QLatin1Char('/'), 0, 0));
    if (it->is_string()) {
        const QString entry = qs(it->get<std::string>());
        // A lone text of the other family stays as it is; only the array form can gain an entry.
        if (isIpv6(entry.section(QLatin1Char('/'), 0, 0)) == v6)
            *it = ss(boundAddress(entry, clientIp));
        return;
    }
    if (!it->is_array())
        return;
    for (Json &element : *it) {
        if (!element.is_string())
            continue;
        const QString entry = qs(element.get<std::string>());
        if (isIpv6(entry.section(QLatin1Char('/'), 0, 0)) == v6) {
            element = ss(boundAddress(entry, clientIp));
            // Later entries of the same family are left alone.
            return;
        }
    }
    const QString host = clientIp.contains(QLatin1Char('/')) ? clientIp : clientIp + (v6 ? QStringLiteral("/128") : QStringLiteral("/32"));
    it->insert(it->begin(), ss(host));
}

} // namespace

// More lenient than fillTemplate: a missing endpoint or peer is skipped without an error, and the
// remaining parts are still bound.
Converted bindAllocation(const QString &config, const ServerConfigKey &key)
{
    std::optional<Json> parsed = parseJson(config);
    if (!parsed || !parsed->is_object())
        return {config, QStringLiteral("configuration is not a JSON object")};
    Json &root = *parsed;
    const QString clientIp = key.client_ip.trimmed();
    if (const auto endpoints = root.find("endpoints");
        endpoints != root.end() && endpoints->is_array() && !endpoints->empty() && (*endpoints)[0].is_object()) {
        Json &endpoint = (*endpoints)[0];
        if (const auto peers = endpoint.find("peers");
            peers != endpoint.end() && peers->is_array() && !peers->empty() && (*peers)[0].is_object())
            (*peers)[0]["public_key"] = ss(key.server_public_key);
        endpoint["private_key"] = ss(key.client_private_key);
        // With a blank client address the keys are still replaced and the addresses stay.
        if (!clientIp.isEmpty())
            bindAddress(endpoint, clientIp);
    }
    if (const auto inbounds = root.find("inbounds"); !clientIp.isEmpty() && inbounds != root.end() && inbounds->is_array()) {
        // Matches on type alone, whatever the tag.
        for (Json &inbound : *inbounds)
            if (isObjectWith(inbound, "type", "tun"))
                bindAddress(inbound, clientIp);
    }
    return {dumpJson(root), std::nullopt};
}

// Takes its own copy, so the caller's configuration keeps the key. bindAllocation later overwrites
// the emptied member.
Json withoutPrivateKey(Json config)
{
    if (!config.is_object())
        return config;
    const auto endpoints = config.find("endpoints");
    if (endpoints == config.end() || !endpoints->is_array() || endpoints->empty())
        return config;
    Json &endpoint = (*endpoints)[0];
    if (endpoint.is_object() && endpoint.contains("private_key"))
        endpoint["private_key"] = "";
    return config;
}

// Entries a/1, b/1, a/2 give a/2 followed by b/1. Members other than "version" and "config" are
// dropped, and these two are taken over without a type check.
StoredConfigs readStoredConfigs(const QStringList &entries, Json into)
{
    StoredConfigs out;
    out.map = into.is_object() ? std::move(into) : Json::object();
    for (int i = 0; i < entries.size(); ++i) {
        const std::optional<Json> entry = parseJson(entries.at(i));
        QString problem;
        if (!entry || !entry->is_object())
            problem = QStringLiteral("not a JSON object");
        else if (!entry->contains("sn") || !(*entry)["sn"].is_string())
            problem = QStringLiteral("\"sn\" missing or not a string");
        else if (!entry->contains("version") || !entry->contains("config"))
            problem = QStringLiteral("\"version\" or \"config\" missing");
        if (!problem.isEmpty()) {
            // The index counts from 0.
            out.error = QStringLiteral("stored configuration %1: ").arg(i) + problem;
            break;
        }
        out.map[(*entry)["sn"].get<std::string>()] = Json{{"version", (*entry)["version"]}, {"config", (*entry)["config"]}};
    }
    return out;
}

// A missing "version" or "config" is written as null. readStoredConfigs checks only that the
// members exist, so it accepts such an entry, and cachedConfigText then reports no configuration
// for it.
QStringList writeStoredConfigs(const Json &map)
{
    QStringList out;
    if (!map.is_object())
        return out;
    for (const auto &[sn, value] : map.items()) {
        Json entry{{"sn", sn},
                   {"version", value.contains("version") ? value["version"] : Json()},
                   {"config", value.contains("config") ? value["config"] : Json()}};
        out << dumpJson(entry);
    }
    return out;
}

std::optional<QString> cachedConfigText(const Json &map, const QString &sn)
{
    if (!map.is_object())
        return std::nullopt;
    const auto it = map.find(ss(sn));
    if (it == map.end() || !it->is_object())
        return std::nullopt;
    const auto config = it->find("config");
    if (config == it->end() || config->is_null())
        return std::nullopt;
    // An empty text is returned as such, which differs from the nothing given for a missing or
    // null member.
    if (config->is_string())
        return qs(config->get<std::string>());
    return dumpJson(*config);
}

} // namespace corvanet::configconvert
