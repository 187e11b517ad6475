/*
 * Turns the backend's profile answer into a record, stores it and hands it out. fetchUserInfo()
 * checks the answer and converts its data with fromProfile(); updateInfo() then stores the record
 * through Config and refreshes the cache m_value. build() reads the record back through Config, so
 * values still waiting for a key are seen too.
 */
#include "core/storage/UserInfo.h"

#include "core/storage/Config.h"
#include "core/storage/PrefKeys.h"

namespace corvanet {

using namespace PrefKey;

namespace {

// The fallback covers a missing or null member only. An empty text is kept, so an "orgType" of ""
// does not become "custom", and a number such as 42 throws.
QString textMember(const Json &data, const char *key, const QString &fallback)
{
    const auto it = data.find(key);
    if (it == data.end() || it->is_null())
        return fallback;
    if (!it->is_string())
        throw UserInfoType::FormatError(std::string("profile member \"") + key + "\" is not a text");
    return qs(it->get<std::string>());
}

} // namespace

UserInfoType UserInfoType::fromProfile(const Json &data)
{
    if (!data.is_object())
        throw FormatError("profile data is not an object");
    UserInfoType p;
    p.name = textMember(data, "name", {});
    p.username = textMember(data, "username", {});
    p.password = textMember(data, "password", {});
    p.tenantCode = textMember(data, "tenantCode", {});
    p.vpnUserName = textMember(data, "vpnUserName", {});
    // The default is applied only here; build() takes what readText() yields.
    p.orgType = textMember(data, "orgType", QStringLiteral("custom"));
    p.channelType = textMember(data, "channelType", {});
    p.customIdent = textMember(data, "customIdent", {});
    return p;
}

// Holds the password in clear, unlike toString(), so the result does not belong in a log.
Json UserInfoType::toJson() const
{
    return Json{{"name", ss(name)},
                {"username", ss(username)},
                {"password", ss(password)},
                {"tenantCode", ss(tenantCode)},
                {"vpnUserName", ss(vpnUserName)},
                {"orgType", ss(orgType)},
                {"channelType", ss(channelType)},
                {"customIdent", ss(customIdent)}};
}

QString UserInfoType::toString() const
{
    return QStringLiteral("UserInfoType(name: ") + name + QStringLiteral(", username: ") + username
        + QStringLiteral(", password: ******, tenantCode: ") + tenantCode + QStringLiteral(", vpnUserName: ")
        + vpnUserName + QStringLiteral(", orgType: ") + orgType + QStringLiteral(", channelType: ") + channelType
        + QStringLiteral(", customIdent: ") + customIdent + QLatin1Char(')');
}

UserInfo::UserInfo(Config &config, QObject *parent) : QObject(parent), m_config(config) {}

UserInfoType UserInfo::build() const
{
    auto text = [this](const QString &key) { return m_config.readText(key); };
    UserInfoType p;
    p.name = text(SPKey_NAME);
    p.username = text(SPKey_USERNAME);
    p.password = m_config.readSecret(SPKey_PASSWORD);
    p.tenantCode = text(SPKey_TENANTCODE);
    p.vpnUserName = text(SPKey_VPNUSERNAME);
    p.orgType = text(SPKey_ORGTYPE);
    p.channelType = text(SPKey_CHANNELTYPE);
    p.customIdent = text(SPKey_CUSTOMIDENT);
    return p;
}

// The reference points into the cache, and a later updateInfo() changes what it shows. Copy the
// record to keep an earlier state.
const UserInfoType &UserInfo::value()
{
    if (!m_value)
        m_value = build();
    return *m_value;
}

void UserInfo::updateInfo(const UserInfoType &profile)
{
    // One group: a password that cannot be sealed yet keeps the whole profile
    // in memory rather than beside an earlier profile's password.
    m_config.storeTogether({{SPKey_NAME, profile.name},
                            {SPKey_USERNAME, profile.username},
                            {SPKey_PASSWORD, profile.password, true},
                            {SPKey_TENANTCODE, profile.tenantCode},
                            {SPKey_VPNUSERNAME, profile.vpnUserName},
                            {SPKey_ORGTYPE, profile.orgType},
                            {SPKey_CHANNELTYPE, profile.channelType},
                            {SPKey_CUSTOMIDENT, profile.customIdent}});
    // The cache is replaced before changed() goes out, so a handler calling value() gets the new
    // profile. The signal is also sent when nothing differs.
    m_value = build();
    emit changed(*m_value);
}

QCoro::Task<> UserInfo::fetchUserInfo()
{
    if (!m_fetcher)
        co_return;
    const std::optional<Json> body = co_await m_fetcher();
    if (!body || !body->is_object())
        co_return;
    const auto code = body->find("code");
    // Compared as a double, so 0 and 0.0 both pass, while the text "0" ends the fetch silently.
    if (code == body->end() || !code->is_number() || code->get<double>() != 0)
        co_return;
    const auto data = body->find("data");
    // With code 0 but no "data", a null Json reaches fromProfile(), which throws FormatError to
    // the awaiting caller. Conversion finishes before updateInfo() starts, so the stored profile
    // stays untouched.
    updateInfo(UserInfoType::fromProfile(data == body->end() ? Json() : *data));
}

} // namespace corvanet
