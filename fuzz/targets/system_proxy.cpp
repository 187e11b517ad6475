// The tunnel configuration (sing-box JSON from the backend or the user's
// template) as the client edits and logs it: the conversion to system-proxy
// mode, the masking of its secrets for the log, and the per-line cache that
// stores it.
//
// Input: the configuration, optionally followed by a NUL byte and the proxy
// port setting's text (else "7890").

#include "QtFuzzSupport.h"

#include "core/tunnel/ConfigConvert.h"
#include "core/tunnel/VpnHandler.h"

using namespace corvanet;
using namespace corvanet::configconvert;
using namespace fuzzsupport;

namespace {

bool isSecretKey(const std::string &key)
{
    return key == "private_key" || key == "pre_shared_key" || key == "password";
}

// Every secret member of the masked configuration is "******", at any depth.
void expectMasked(const Json &value, const std::string &where)
{
    if (value.is_object()) {
        for (const auto &[key, member] : value.items()) {
            if (isSecretKey(key))
                fuzzExpect(member == Json("******"), "secrets are masked in the log", where + "." + key);
            else
                expectMasked(member, where + "." + key);
        }
    } else if (value.is_array()) {
        for (const Json &item : value)
            expectMasked(item, where + "[]");
    }
}

bool holdsTag(const Json &inbound, const char *key, const char *value)
{
    return inbound.is_object() && inbound.contains(key) && inbound[key] == Json(value);
}

void checkConversion(const QString &config, const QString &port)
{
    const Converted converted = toSystemProxyMode(config, port);
    if (converted.error) {
        fuzzExpect(converted.config == config, "a refused configuration is handed on unchanged");
        return;
    }
    const std::optional<Json> before = parseJson(config);
    const std::optional<Json> after = parseJson(converted.config);
    fuzzExpect(before && before->is_object(), "only a JSON object converts");
    fuzzExpect(after && after->is_object(), "the converted configuration is a JSON object", str(converted.config));

    const Json &inbounds = (*after)["inbounds"];
    fuzzExpect(inbounds.is_array(), "converted inbounds are a list");
    int mixed = 0;
    for (const Json &inbound : inbounds) {
        fuzzExpect(!(holdsTag(inbound, "type", "tun") && holdsTag(inbound, "tag", kTunTag)),
                   "the TUN inbound is gone");
        if (holdsTag(inbound, "tag", kMixedTag))
            ++mixed;
    }
    fuzzExpect(mixed >= 1, "a mixed inbound is there", str(converted.config));

    // Route rules point at the mixed inbound, never at the removed one.
    if (after->contains("route") && (*after)["route"].is_object() && (*after)["route"].contains("rules")) {
        for (const Json &rule : (*after)["route"]["rules"]) {
            if (!rule.is_object() || !rule.contains("inbound"))
                continue;
            const Json &inbound = rule["inbound"];
            fuzzExpect(inbound != Json(kTunTag), "no rule names the TUN inbound");
            if (inbound.is_array())
                for (const Json &tag : inbound)
                    fuzzExpect(tag != Json(kTunTag), "no rule names the TUN inbound");
        }
    }
    // Every other member keeps its value and place.
    std::vector<std::string> keysBefore;
    for (const auto &[key, value] : before->items()) {
        keysBefore.push_back(key);
        if (key != "inbounds" && key != "route")
            fuzzExpect((*after)[key] == value, "members the conversion does not touch are kept", key);
    }
    std::size_t i = 0;
    for (const auto &[key, value] : after->items()) {
        if (i < keysBefore.size())
            fuzzExpect(key == keysBefore[i], "members keep their order", key);
        ++i;
    }
}

void checkMasking(const QString &config)
{
    const QString masked = maskConfigSecrets(config);
    if (const std::optional<Json> json = parseJson(config)) {
        const std::optional<Json> shown = parseJson(masked);
        fuzzExpect(shown.has_value(), "a JSON configuration stays JSON when masked", str(masked));
        expectMasked(*shown, "configuration");
    }
}

void checkCache(const QString &config)
{
    // What ConfigCache stores for a line and reads back at the next start.
    Json map = Json::object();
    map["line-1"] = Json{{"version", 3}, {"config", ss(config)}};
    const QStringList stored = writeStoredConfigs(map);
    const StoredConfigs read = readStoredConfigs(stored);
    fuzzExpect(!read.error, "a stored cache reads back", read.error ? str(*read.error) : std::string());
    const std::optional<QString> text = cachedConfigText(read.map, QStringLiteral("line-1"));
    fuzzExpect(text && *text == config, "the cached configuration reads back unchanged");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    startQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto [configPart, portPart] = splitInput(bytesOf(data, size), std::string_view("\0", 1));
    const QString config = QString::fromUtf8(qbytes(configPart));
    const QString port = portPart.empty() && configPart.size() == size ? QStringLiteral("7890")
                                                                        : QString::fromUtf8(qbytes(portPart));
    checkConversion(config, port);
    checkMasking(config);
    checkCache(config);
    return 0;
}
