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

// Parsing and printing live in Json.cpp: their templates are the heaviest part
// of the JSON library, and instantiating them once keeps every other file fast.

// Printing, copying and comparing a JSON value recurse once per level of
// nesting, so deeper documents are refused when parsed; nothing this client
// reads nests anywhere near this deep.
inline constexpr int kMaxJsonDepth = 512;

// Parses without throwing; nothing for invalid input and for documents nested
// deeper than kMaxJsonDepth.
std::optional<Json> parseJson(const QByteArray &bytes);
std::optional<Json> parseJson(const QString &text);

// A member of `object`; null when `object` is not an object or lacks it.
const Json &memberOf(const Json &object, const char *key);

// A member's text; nothing when it is absent or not a string.
std::optional<QString> stringMember(const Json &object, const char *key);

QString dumpJson(const Json &j);

} // namespace corvanet
