// The user's configuration template filled with an allocation's keys: the
// first endpoint's "private_key" and its first peer's "public_key". The same
// text read as a cached backend configuration is bound to an allocation (keys
// and client address), and the cache's key-less form is taken of it.
//
// Input: the template, optionally followed by a NUL byte and the key texts
// (private key, NUL, public key) as an access server might send them.

#include "QtFuzzSupport.h"

#include "core/tunnel/ConfigConvert.h"
#include "core/tunnel/ServerConfigKey.h"

using namespace corvanet;
using namespace fuzzsupport;

namespace {

// The template without the two members the filling writes.
Json withoutKeys(Json root)
{
    Json &endpoint = root["endpoints"][0];
    endpoint.erase("private_key");
    endpoint["peers"][0].erase("public_key");
    return root;
}

// A cached configuration bound to an allocation: an object stays an object,
// the keys land where filling puts them, the address where the family
// matches, and the key-less form of it holds no private key.
void checkBinding(const QString &text, ServerConfigKey key)
{
    key.client_ip = QStringLiteral("10.100.0.3");
    const configconvert::Converted bound = configconvert::bindAllocation(text, key);
    const std::optional<Json> before = parseJson(text);
    if (!before || !before->is_object()) {
        fuzzExpect(bound.error.has_value() && bound.config == text, "only a JSON object is bound");
        return;
    }
    fuzzExpect(!bound.error.has_value(), "a JSON object is always bound", str(text));
    std::optional<Json> after = parseJson(bound.config);
    fuzzExpect(after && after->is_object(), "the bound configuration is a JSON object", str(bound.config));
    const auto endpoints = after->find("endpoints");
    if (endpoints != after->end() && endpoints->is_array() && !endpoints->empty() && (*endpoints)[0].is_object()) {
        fuzzExpect((*endpoints)[0]["private_key"] == Json(ss(key.client_private_key)),
                   "the bound private key is in the first endpoint");
        Json stored = configconvert::withoutPrivateKey(*after);
        fuzzExpect(stored["endpoints"][0]["private_key"] == Json(""), "the cached form holds no private key");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    startQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view nul("\0", 1);
    const auto [templatePart, keyPart] = splitInput(bytesOf(data, size), nul);
    const auto [privatePart, publicPart] = splitInput(keyPart, nul);

    ServerConfigKey key;
    key.session_id = QStringLiteral("session-1");
    key.client_private_key = privatePart.empty() ? QStringLiteral("cGFydC1vbmUtcHJpdmF0ZS1rZXktMzItYnl0ZXMtbG9uZw==")
                                                 : QString::fromUtf8(qbytes(privatePart));
    key.server_public_key = publicPart.empty() ? QStringLiteral("cGFydC10d28tcHVibGljLWtleS0zMi1ieXRlcy1sb25nIQ==")
                                               : QString::fromUtf8(qbytes(publicPart));

    const QString templateText = QString::fromUtf8(qbytes(templatePart));
    checkBinding(templateText, key);
    const std::optional<QString> filled = configconvert::fillTemplate(templateText, key);
    if (!filled)
        return 0;

    const std::optional<Json> before = parseJson(templateText);
    const std::optional<Json> after = parseJson(*filled);
    fuzzExpect(before && before->is_object(), "only a JSON object is filled");
    fuzzExpect(after && after->is_object(), "the filled template is a JSON object", str(*filled));
    Json endpoint = (*after)["endpoints"][0]; // a copy: a missing member reads as null
    fuzzExpect(endpoint["private_key"] == Json(ss(key.client_private_key)), "the private key is in the first endpoint");
    fuzzExpect(endpoint["peers"][0]["public_key"] == Json(ss(key.server_public_key)),
               "the server's key is in the first peer");
    fuzzExpect(withoutKeys(*before) == withoutKeys(*after), "nothing else of the template changes", str(*filled));
    return 0;
}
