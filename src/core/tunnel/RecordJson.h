#pragma once

#include "core/util/Json.h"

#include <QString>
#include <QStringList>

#include <stdexcept>
#include <string>

// Strict member readers shared by the tunnel's records: a member of the wrong
// JSON type is an error (std::invalid_argument), absent or null gives the default.
namespace corvanet::recordjson {

inline const Json &requireObject(const Json &json, const char *record)
{
    if (!json.is_object())
        throw std::invalid_argument(std::string(record) + ": not a JSON object");
    return json;
}

inline QString text(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    if (!it->is_string())
        throw std::invalid_argument(std::string("member \"") + key + "\" is not a string");
    return qs(it->get<std::string>());
}

inline QStringList textList(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    if (!it->is_array())
        throw std::invalid_argument(std::string("member \"") + key + "\" is not an array");
    QStringList out;
    for (const Json &element : *it) {
        if (!element.is_string())
            throw std::invalid_argument(std::string("member \"") + key + "\" holds a non-string element");
        out << qs(element.get<std::string>());
    }
    return out;
}

} // namespace corvanet::recordjson
