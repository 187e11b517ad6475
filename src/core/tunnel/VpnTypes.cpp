/*
 * Converts tunnel states, poll events and rates between the core's texts, JSON and log text. The
 * file-local helpers do the type checks for EventMessage and keep an absent value distinct from an
 * empty one: absent is nullopt in memory, null in JSON and "null" in log text. Rate is stricter
 * and requires both of its members.
 */
#include "core/tunnel/VpnTypes.h"

#include <stdexcept>

namespace corvanet {
namespace {

// Callers read the value straight after their check, so this must never return. A bad rate value
// gives "Rate.value must be a text".
[[noreturn]] void wrongType(const char *record, const char *key, const char *expected)
{
    throw std::invalid_argument(std::string(record) + "." + key + " must be " + expected);
}

// The error names EventMessage whatever the caller, so another record needs its own helper, as
// Rate has.
std::optional<QString> optionalText(const Json &json, const char *key)
{
    auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        wrongType("EventMessage", key, "a text");
    return qs(it->get<std::string>());
}

std::optional<QStringList> optionalTextList(const Json &json, const char *key)
{
    auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return std::nullopt;
    if (!it->is_array())
        wrongType("EventMessage", key, "a list of texts");
    QStringList list;
    // One item that is not text rejects the whole list. An empty array gives an empty list and not
    // nullopt.
    for (const Json &item : *it) {
        if (!item.is_string())
            wrongType("EventMessage", key, "a list of texts");
        list << qs(item.get<std::string>());
    }
    return list;
}

Json textOrNull(const std::optional<QString> &value)
{
    // Both branches are spelled as Json because the conditional operator needs a common type.
    return value ? Json(ss(*value)) : Json(nullptr);
}

QString shown(const std::optional<QString> &value)
{
    // An absent value and the literal text "null" look the same here.
    return value ? *value : QStringLiteral("null");
}

} // namespace

QString toString(VpnStatus status)
{
    switch (status) {
    case VpnStatus::disconnected: return QStringLiteral("VpnStatus.disconnected");
    case VpnStatus::connecting: return QStringLiteral("VpnStatus.connecting");
    case VpnStatus::connected: return QStringLiteral("VpnStatus.connected");
    case VpnStatus::disconnecting: return QStringLiteral("VpnStatus.disconnecting");
    }
    // Reached only by a value outside the four enumerators, for example one made by a cast. With
    // no default case above, compilers can warn when a new enumerator is not handled.
    return QStringLiteral("VpnStatus.disconnected");
}

VpnStatus StrStuToEnumStu(const QString &text)
{
    if (text == QLatin1String("disconnecting"))
        return VpnStatus::disconnecting;
    // The enum has no state of its own for this text, so it is shown as connecting.
    if (text == QLatin1String("reasserting"))
        return VpnStatus::connecting;
    if (text == QLatin1String("connected"))
        return VpnStatus::connected;
    if (text == QLatin1String("connecting"))
        return VpnStatus::connecting;
    // "disconnected", "invalid" and everything else.
    return VpnStatus::disconnected;
}

EventMessage EventMessage::fromJson(const Json &json)
{
    if (!json.is_object())
        throw std::invalid_argument("EventMessage must be a JSON object");
    EventMessage m;
    // The one field that is not optional: a missing type becomes an empty text, and toJson() then
    // writes "" where the other fields would write null.
    m.type = optionalText(json, "type").value_or(QString());
    m.status = optionalText(json, "status");
    m.sent = optionalText(json, "sent");
    m.received = optionalText(json, "received");
    m.duration = optionalText(json, "duration");
    m.log = optionalText(json, "log");
    m.singboxLog = optionalTextList(json, "singboxLog");
    m.message = optionalText(json, "message");
    return m;
}

Json EventMessage::toJson() const
{
    Json json = Json::object();
    json["type"] = ss(type);
    json["status"] = textOrNull(status);
    json["sent"] = textOrNull(sent);
    json["received"] = textOrNull(received);
    json["duration"] = textOrNull(duration);
    json["log"] = textOrNull(log);
    // A present but empty list is written as [], an absent one as null, so fromJson() restores the
    // same difference.
    if (singboxLog) {
        Json list = Json::array();
        for (const QString &line : *singboxLog)
            list.push_back(ss(line));
        json["singboxLog"] = std::move(list);
    } else {
        json["singboxLog"] = nullptr;
    }
    json["message"] = textOrNull(message);
    return json;
}

QString EventMessage::toString() const
{
    const QString lines = singboxLog ? QStringLiteral("[") + singboxLog->join(QStringLiteral(", ")) + QStringLiteral("]")
                                     : QStringLiteral("null");
    // All eight values go into one arg() call, which replaces the markers in a single pass. With
    // chained calls, a log text containing "%7" would itself be taken for a marker.
    return QStringLiteral("EventMessage(type: %1, status: %2, sent: %3, received: %4, duration: %5, log: %6, "
                          "singboxLog: %7, message: %8)")
        .arg(type, shown(status), shown(sent), shown(received), shown(duration), shown(log), lines,
             shown(message));
}

Rate Rate::fromJson(const Json &json)
{
    if (!json.is_object())
        throw std::invalid_argument("Rate must be a JSON object");
    auto text = [&json](const char *key) {
        auto it = json.find(key);
        // Absent, null and wrongly typed members all fail here, whereas EventMessage accepts the
        // first two.
        if (it == json.end() || !it->is_string())
            wrongType("Rate", key, "a text");
        return qs(it->get<std::string>());
    };
    // Braces evaluate from left to right in field order, so when both members are bad the error
    // names "value".
    return Rate{text("value"), text("unit")};
}

Json Rate::toJson() const
{
    Json json = Json::object();
    json["value"] = ss(value);
    json["unit"] = ss(unit);
    return json;
}

QString Rate::toString() const
{
    return QStringLiteral("Rate(value: %1, unit: %2)").arg(value, unit);
}

} // namespace corvanet
