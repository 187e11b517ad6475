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

inline QString dumpJson(const Json &j)
{
    return qs(j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace corvanet
