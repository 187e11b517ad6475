// A line's access server answers: the "/allocate" body with its key pair
// (ServerConfigKey) and the "/secondAuth" body that says whether the session
// still counts.

#include "QtFuzzSupport.h"

#include "core/tunnel/AccessServerApi.h"
#include "core/tunnel/ConfigConvert.h"
#include "core/tunnel/ServerConfigKey.h"

#include <stdexcept>

using namespace corvanet;
using namespace fuzzsupport;

namespace {

// A user template as the settings screen takes it.
const QString kTemplate = QStringLiteral(
    R"({"inbounds":[{"type":"tun","tag":"tun-inbound","address":["172.19.0.1/30"],"auto_route":true}],)"
    R"("endpoints":[{"type":"wireguard","tag":"wg-ep","address":["10.8.0.2/32"],"private_key":"",)"
    R"("peers":[{"address":"198.51.100.7","port":51820,"public_key":"","allowed_ips":["0.0.0.0/0"]}]}],)"
    R"("route":{"final":"wg-ep"}})");

// Whatever the keys hold, the filled template is JSON that carries them as they are.
void checkFilled(const ServerConfigKey &key)
{
    const std::optional<QString> filled = configconvert::fillTemplate(kTemplate, key);
    fuzzExpect(filled.has_value(), "the template takes any keys");
    const std::optional<Json> json = parseJson(*filled);
    fuzzExpect(json.has_value(), "the filled template is JSON", str(*filled));
    fuzzExpect(qs((*json)["endpoints"][0]["private_key"].get<std::string>()) == key.client_private_key,
               "the private key arrives unchanged");
    fuzzExpect(qs((*json)["endpoints"][0]["peers"][0]["public_key"].get<std::string>()) == key.server_public_key,
               "the public key arrives unchanged");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    startQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray body = qbytes(bytesOf(data, size));

    const AllocateAnswer answer = readAllocateAnswer(body);
    if (answer.data) {
        fuzzExpect(answer.readable && answer.code == 0, "keys are taken only from a successful answer");
        fuzzExpect(!answer.data->is_null(), "a null \"data\" gives no keys");
        try {
            const ServerConfigKey key = ServerConfigKey::fromJson(*answer.data);
            fuzzExpect(ServerConfigKey::fromJson(key.toJson()) == key, "ServerConfigKey survives toJson/fromJson");
            key.toString();
            checkFilled(key);
        } catch (const std::invalid_argument &) {
            // ConfigCache logs that the keys cannot be read and gives no configuration
        }
    }
    if (!answer.readable)
        fuzzExpect(!answer.code && !answer.data, "an unreadable answer has no code and no keys");

    const SessionCheck check = readSessionCheckAnswer(body);
    if (body.trimmed().isEmpty())
        fuzzExpect(!check.valid, "an empty answer ends the session");
    if (!check.problem.isEmpty())
        fuzzExpect(check.valid, "an answer that is not understood keeps the session");
    return 0;
}
