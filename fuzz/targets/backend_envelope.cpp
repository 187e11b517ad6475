// A backend answer: the body decoded as the request pipeline does (JSON, or
// the text as a JSON string), the envelope's "code", "msg" and "data", the
// HTTP log line, and the payloads read from "data" (the profile, the token
// pair of a sign-in).

#include "QtFuzzSupport.h"

#include "core/api/HttpLog.h"
#include "core/api/HttpResponse.h"
#include "core/storage/Config.h"
#include "core/storage/UserInfo.h"

#include <stdexcept>

using namespace corvanet;
using namespace fuzzsupport;

namespace {

void checkEnvelope(const HttpResponse &response)
{
    const Json &body = response.body;
    const std::optional<qint64> code = response.code();
    if (code)
        fuzzExpect(body.is_object() && body.contains("code") && body["code"].is_number(), "a code comes from \"code\"");
    if (body.is_object() && body.contains("code") && body["code"].is_number_integer())
        fuzzExpect(code == body["code"].get<qint64>(), "a whole-number code is read as it is");
    fuzzExpect(response.isSuccess() == (code == 0), "success is code 0");
    const QString msg = response.msg();
    if (!msg.isEmpty())
        fuzzExpect(response.hasMsg(), "a message text counts as a message");
    if (!body.is_object())
        fuzzExpect(response.data().is_null() && !response.hasMsg() && !code, "a body that is no object has no envelope");

    // The HTTP log line: a 200 answer that is not an object is refused, any
    // other answer gives a line naming its status.
    try {
        const QString line = httpLogLine(&response, QStringLiteral("fuzz"));
        fuzzExpect(response.status != 200 || body.is_object(), "a 200 answer that is no object is refused");
        fuzzExpect(line.endsWith(QStringLiteral(" statusCode：") + QString::number(response.status)),
                   "the log line ends with the status", str(line));
    } catch (const std::runtime_error &) {
        fuzzExpect(response.status == 200 && !body.is_object(), "only a 200 answer that is no object is refused");
    }
}

void checkPayloads(const HttpResponse &response)
{
    // What the client does with any answer somewhere: copy it, compare it, print it.
    const Json copy = response.body;
    fuzzExpect(copy == response.body, "a copied answer equals the answer");
    const std::optional<Json> again = parseJson(dumpJson(copy));
    if (response.body.is_object() || response.body.is_array())
        fuzzExpect(again && *again == response.body, "a printed answer reads back the same");

    const Json &data = response.data();
    try {
        const UserInfoType profile = UserInfoType::fromProfile(data);
        fuzzExpect(UserInfoType::fromProfile(profile.toJson()) == profile, "the profile survives toJson/fromProfile");
        UserInfoType withoutPassword = profile;
        withoutPassword.password.clear();
        fuzzExpect(profile.toString() == withoutPassword.toString(), "the profile's text never shows the password");
    } catch (const UserInfoType::FormatError &) {
        // fetchUserInfo keeps the stored profile
    }
    for (const char *member : {"accessToken", "refreshToken"}) {
        if (const std::optional<QString> token = stringMember(data, member)) {
            try {
                Config::jwtExp(*token);
            } catch (const Config::TokenError &) {
                // the sign-in reports an unusable token and stores nothing
            }
        }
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
    HttpResponse response;
    response.baseUrl = QStringLiteral("https://api.corvanet.example/proxy");
    response.path = QStringLiteral("/user/info");
    response.method = QStringLiteral("GET");
    response.headers.append({QByteArrayLiteral("traceid"), QByteArrayLiteral("fuzz-trace")});
    response.body = decodeResponseBody(qbytes(bytesOf(data, size)));
    if (size == 0)
        fuzzExpect(response.body.is_null(), "an empty body is null");

    for (const int status : {200, 400, 500}) {
        response.status = status;
        checkEnvelope(response);
    }
    checkPayloads(response);
    return 0;
}
