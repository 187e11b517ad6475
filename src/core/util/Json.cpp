#include "core/util/Json.h"

namespace corvanet {

std::optional<Json> parseJson(const QByteArray &bytes)
{
    Json j = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (j.is_discarded())
        return std::nullopt;
    return j;
}

std::optional<Json> parseJson(const QString &text)
{
    return parseJson(text.toUtf8());
}

const Json &memberOf(const Json &object, const char *key)
{
    static const Json none;
    if (!object.is_object())
        return none;
    const auto it = object.find(key);
    return it == object.end() ? none : *it;
}

std::optional<QString> stringMember(const Json &object, const char *key)
{
    const Json &member = memberOf(object, key);
    if (!member.is_string())
        return std::nullopt;
    return qs(member.get<std::string>());
}

QString dumpJson(const Json &j)
{
    return qs(j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace corvanet
