#pragma once

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>

#include <optional>

namespace corvanet {

// Ordered everywhere: request bodies, stored records and tunnel configurations
// keep their members in the order they were written.
using Json = nlohmann::ordered_json;

inline QString qs(const std::string &s) { return QString::fromStdString(s); }
inline std::string ss(const QString &s) { return s.toStdString(); }

// Parses without throwing; nothing for invalid input.
inline std::optional<Json> parseJson(const QByteArray &bytes)
{
    Json j = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (j.is_discarded())
        return std::nullopt;
    return j;
}

inline std::optional<Json> parseJson(const QString &text) { return parseJson(text.toUtf8()); }

// A member of `object`; null when `object` is not an object or lacks it.
inline const Json &memberOf(const Json &object, const char *key)
{
    static const Json none;
    if (!object.is_object())
        return none;
    const auto it = object.find(key);
    return it == object.end() ? none : *it;
}

// A member's text; nothing when it is absent or not a string.
inline std::optional<QString> stringMember(const Json &object, const char *key)
{
    const Json &member = memberOf(object, key);
    if (!member.is_string())
        return std::nullopt;
    return qs(member.get<std::string>());
}

inline QString dumpJson(const Json &j)
{
    return qs(j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace corvanet
