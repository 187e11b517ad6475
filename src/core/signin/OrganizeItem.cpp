/*
 * Converts an organization entry between JSON and its struct and gives it a printed form and a
 * hash. Reading is strict: the helpers throw FormatError for a wrong type, so a caller gets a
 * whole item or none.
 */
#include "core/signin/OrganizeItem.h"

namespace corvanet {
namespace {

QString requiredText(const Json &json, const char *key)
{
    const auto it = json.find(key);
    // An empty text passes here; a missing key, null or a value of another type throws.
    if (it == json.end() || !it->is_string())
        throw OrganizeItem::FormatError(std::string("\"") + key + "\" is missing or not a text");
    return qs(it->get<std::string>());
}

std::optional<QString> optionalText(const Json &json, const char *key)
{
    const auto it = json.find(key);
    // Missing and null both give nullopt, which keeps them distinct from an empty text.
    if (it == json.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw OrganizeItem::FormatError(std::string("\"") + key + "\" is not a text");
    return qs(it->get<std::string>());
}

Json optionalJson(const std::optional<QString> &value)
{
    // A default Json is null, which optionalText reads back as absent, so an absent optional
    // survives toJson followed by fromJson.
    return value ? Json(ss(*value)) : Json();
}

QString shown(const std::optional<QString> &value)
{
    return value ? *value : QStringLiteral("null");
}

} // namespace

OrganizeItem OrganizeItem::fromJson(const Json &json)
{
    if (!json.is_object())
        throw FormatError("organization entry is not a JSON object");
    OrganizeItem item;
    item.id = requiredText(json, "id");
    item.name = requiredText(json, "name");
    item.orgType = requiredText(json, "orgType");
    item.channelType = optionalText(json, "channelType");
    item.accountType = optionalText(json, "accountType");
    return item;
}

Json OrganizeItem::toJson() const
{
    return Json{{"id", ss(id)},
                {"name", ss(name)},
                {"orgType", ss(orgType)},
                {"channelType", optionalJson(channelType)},
                {"accountType", optionalJson(accountType)}};
}

QString OrganizeItem::toString() const
{
    return QStringLiteral("OrganizeItem(id: ") + id + QStringLiteral(", name: ") + name + QStringLiteral(", orgType: ")
        + orgType + QStringLiteral(", channelType: ") + shown(channelType) + QStringLiteral(", accountType: ")
        + shown(accountType) + QLatin1Char(')');
}

size_t qHash(const OrganizeItem &item, size_t seed) noexcept
{
    // An absent optional hashes apart from "".
    auto opt = [](const std::optional<QString> &v) { return v ? qHash(*v) ^ 0x9e3779b9u : size_t(0); };
    // Mixes the five fields that the defaulted operator== compares, so equal items hash alike.
    return qHashMulti(seed, item.id, item.name, item.orgType, opt(item.channelType), opt(item.accountType));
}

} // namespace corvanet
