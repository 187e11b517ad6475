// Identity endpoints: pre-login, tenant check, second factor, final login,
// tenant lookup, messenger QR keys and code exchange, verification codes and
// token refresh.
#include "Devserver.h"

#include "Log.h"
#include "core/crypto/Scrambler.h"

#include <httplib.h>

#include <algorithm>
#include <fstream>
#include <regex>

namespace devserver {
namespace {

// The fifth wrong code reaches this limit: verifyMfa then erases the key, so a sixth try finds
// nothing and gets 800018 instead of 800019.
constexpr int kMaxOtpAttempts = 5;
constexpr std::int64_t kReceiptLifetimeMs = 10 * 60 * 1000;

// Eleven digits starting with 1 and then 3 to 9, with "+86" optional in front: "13800000000"
// passes, "12800000000" does not. The static regex is compiled once, on the first call.
bool isMobile(const std::string &s)
{
    static const std::regex re(R"(^(?:\+86)?1[3-9]\d{9}$)");
    return std::regex_match(s, re);
}

bool isEmail(const std::string &s)
{
    static const std::regex re(R"(^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}$)");
    return std::regex_match(s, re);
}

// The same phone number with or without "+86", and e-mail addresses in any
// letter case, address one receiver.
std::string receiverKey(const std::string &s)
{
    if (isMobile(s))
        return s.rfind("+86", 0) == 0 ? s.substr(3) : s;
    std::string out = s;
    // The lambda takes unsigned char because tolower is undefined for the negative values a plain
    // char can hold.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

const char *purposeText(long long purpose)
{
    switch (purpose) {
    case 11:
        return "sign-in by phone";
    case 31:
        return "sign-in by e-mail";
    case 17:
        return "password change by phone";
    case 32:
        return "password change by e-mail";
    }
    return "?";
}

} // namespace

// Starts a sign-in: the key ties the later steps to the account and to the name as typed. No
// tenant is bound yet; checkTenant does that. Expired keys are dropped here, so the map does not
// grow with abandoned sign-ins.
std::string Devserver::issueAuthKey(const AccountSeed &a, const std::string &typedName)
{
    const std::int64_t now = clock::nowMs();
    for (auto it = m_authKeys.begin(); it != m_authKeys.end();)
        it = it->second.expiresMs <= now ? m_authKeys.erase(it) : std::next(it);
    const std::string key = "ak-" + randomHex(16);
    // Lifetimes in the seed are seconds while this clock is in milliseconds: the default 600
    // becomes 600000.
    m_authKeys[key] = {a.username, typedName, now + m_seed.authKeyLifetime * 1000, {}};
    return key;
}

// Signs an access and a refresh token that share one session id. An empty sid opens a new session;
// refreshToken passes the old one so that the session outlives the rotation. snakeCase picks the
// refresh endpoint's member names and adds expires_in.
Json Devserver::issueTokens(const AccountSeed &a, const OrgSeed &o, const std::string &sid, bool snakeCase)
{
    const std::int64_t now = clock::nowSec();
    Json claims = {{"sub", a.username},
                   {"org", o.id},
                   {"tenant", o.tenantCode},
                   {"sid", sid.empty() ? randomHex(8) : sid},
                   {"typ", "access"},
                   {"jti", randomHex(8)},
                   {"iat", now},
                   {"exp", now + m_seed.accessLifetime}};
    const std::string access = m_jwt->sign(claims);
    // The same claims are reused, so whatever differs must be overwritten before the second
    // signature. The fresh jti matters: refreshToken records it to detect a token used twice.
    claims["typ"] = "refresh";
    claims["jti"] = randomHex(8);
    claims["exp"] = now + m_seed.refreshLifetime;
    const std::string refresh = m_jwt->sign(claims);
    if (snakeCase)
        return {{"access_token", access}, {"refresh_token", refresh}, {"expires_in", m_seed.accessLifetime}};
    return {{"accessToken", access}, {"refreshToken", refresh}};
}

// Searches from the newest code back and marks the match as used, so it cannot be spent again. A
// wrong, expired or used code, or one sent for another purpose, ends in the same 800020.
void Devserver::consumeCode(const std::string &to, int purpose, const std::string &code)
{
    const std::string key = receiverKey(to);
    const std::int64_t now = clock::nowMs();
    for (auto it = m_outbox.rbegin(); it != m_outbox.rend(); ++it) {
        // With the default lifetime of 300 seconds, a code sent at 1000000 ms matches up to
        // 1299999 and no longer at 1300000.
        if (!it->used && it->purpose == purpose && receiverKey(it->to) == key && it->code == code &&
            it->sentMs + m_seed.codeLifetime * 1000 > now) {
            it->used = true;
            return;
        }
    }
    refuse(800020);
}

// First step of a sign-in. Without authType the password is compared; with "mobile" or "email" the
// password member carries a code from sendMessage. The reply holds the auth key that the later
// steps must present.
Json Devserver::preLogin(Call &c)
{
    const Json &b = bodyObject(c.body);
    const std::string username = needString(b, "username");
    const std::string password = needString(b, "password");
    const std::string authType = optString(b, "authType");
    const AccountSeed *a = nullptr;
    if (authType.empty()) {
        a = account(username);
        // The lines after such checks use the pointer directly, so they rely on refuse() not
        // returning.
        if (!a)
            refuse(800012);
        // An account without an entry here gets the same refusal as a wrong password.
        const auto pw = m_passwords.find(a->username);
        if (pw == m_passwords.end() || pw->second != password)
            refuse(500210);
    } else if (authType == "mobile" || authType == "email") {
        const bool mobile = authType == "mobile";
        if (mobile ? !isMobile(username) : !isEmail(username))
            refuse(400, std::string("参数错误: username 不是") + (mobile ? "手机号" : "邮箱地址"));
        // Both sides go through receiverKey, so a seed phone written with "+86" matches one typed
        // without it. The loop does not stop at a match: if two accounts share a receiver, the
        // later one in the seed wins.
        const std::string key = receiverKey(username);
        for (const auto &acc : m_seed.accounts)
            if (!(mobile ? acc.phone : acc.email).empty() && receiverKey(mobile ? acc.phone : acc.email) == key)
                a = &acc;
        if (!a)
            refuse(800007);
        // Comes after the account lookup, so an unknown receiver spends no code. A refusal by
        // checkRefuse below, however, comes when the code is already used.
        consumeCode(username, mobile ? 11 : 31, password);
    } else {
        refuse(400, "参数错误: authType 只能是 mobile 或 email");
    }
    checkRefuse(*a, "preLogin");

    const auto tenants = tenantsOf(*a);
    Json data;
    // 1 means a single tenant, whose organizations are listed right away. Otherwise it is 2 with
    // an empty list, and the client gets the organizations from checkTenant.
    data["matchTenant"] = tenants.size() == 1 ? 1 : 2;
    Json orgs = Json::array();
    if (tenants.size() == 1)
        for (const auto &id : a->orgs)
            orgs.push_back(orgJson(*m_seed.org(id), false));
    data["orgInfoList"] = orgs;
    data["authKey"] = issueAuthKey(*a, username);
    return data;
}

// Narrows a sign-in to one tenant and lists the account's organizations in it. Refuses when there
// are none, even if the tenant itself exists.
Json Devserver::checkTenant(Call &c)
{
    const Json &b = bodyObject(c.body);
    const std::string tenantCode = needString(b, "tenantCode");
    const std::string authKey = needString(b, "authKey");
    const auto it = m_authKeys.find(authKey);
    if (it == m_authKeys.end() || it->second.expiresMs <= clock::nowMs())
        refuse(800018);
    const TenantSeed *tenant = m_seed.tenant(tenantCode);
    if (!tenant)
        refuse(8002008);
    const AccountSeed *a = account(it->second.account);
    checkRefuse(*a, "checkTenant");
    Json orgs = Json::array();
    for (const auto &id : a->orgs) {
        const OrgSeed *o = m_seed.org(id);
        if (o->tenantCode == tenantCode)
            orgs.push_back(orgJson(*o, false));
    }
    if (orgs.empty())
        refuse(800007, "该账号不属于此企业");
    // Written only after every check, so a refused call leaves an earlier choice in place.
    // confirmOrg later refuses organizations of other tenants.
    it->second.tenantCode = tenantCode;
    return {{"orgInfoList", orgs}, {"tenantCode", tenantCode}};
}

// Tells whether the organization wants a second factor and, if so, hands out a key for verifyMfa.
// Calling it again adds another key and leaves earlier ones as they are.
Json Devserver::checkMfa(Call &c)
{
    const Json &b = bodyObject(c.body);
    const std::string authKey = needString(b, "authKey");
    const std::string orgId = needString(b, "orgId");
    const auto it = m_authKeys.find(authKey);
    if (it == m_authKeys.end() || it->second.expiresMs <= clock::nowMs())
        refuse(800018);
    const AccountSeed *a = account(it->second.account);
    const OrgSeed *o = m_seed.org(orgId);
    // An unknown organization and one the account does not belong to get the same code.
    if (!o || std::find(a->orgs.begin(), a->orgs.end(), orgId) == a->orgs.end())
        refuse(800301);
    checkRefuse(*a, "checkMfa");
    if (!o->mfaRequired)
        return {{"mfaRequired", false}, {"mfaKey", ""}};
    const std::int64_t now = clock::nowMs();
    for (auto m = m_mfaKeys.begin(); m != m_mfaKeys.end();)
        m = m->second.expiresMs <= now ? m_mfaKeys.erase(m) : std::next(m);
    const std::string key = "mfa-" + randomHex(16);
    // Bound to this auth key and organization, not yet verified, with no failures. Its lifetime
    // runs from now, so it can outlast the auth key.
    m_mfaKeys[key] = {authKey, orgId, false, now + m_seed.authKeyLifetime * 1000, 0};
    return {{"mfaRequired", true}, {"mfaKey", key}};
}

// Checks the one-time code and marks the key as verified. The key stays in the map until
// confirmOrg spends it or checkMfa prunes it after expiry.
Json Devserver::verifyMfa(Call &c)
{
    const Json &b = bodyObject(c.body);
    const std::string mfaKey = needString(b, "mfaKey");
    const std::string captcha = needString(b, "captcha");
    const auto it = m_mfaKeys.find(mfaKey);
    if (it == m_mfaKeys.end() || it->second.expiresMs <= clock::nowMs())
        refuse(800018);
    const OrgSeed *o = m_seed.org(it->second.orgId);
    // The auth key may have been pruned by issueAuthKey in the meantime, so its absence is
    // tolerated and only skips the per-account refusal.
    const auto ak = m_authKeys.find(it->second.authKey);
    if (ak != m_authKeys.end())
        checkRefuse(*account(ak->second.account), "verifyOtp");
    if (!o || captcha != o->mfaCode) {
        // A guessed code must not get unlimited tries.
        if (++it->second.failures >= kMaxOtpAttempts) {
            m_mfaKeys.erase(it);
            refuse(800019, "OTP认证码错误次数过多，请重新登录");
        }
        refuse(800019);
    }
    it->second.verified = true;
    return {{"verified", true}};
}

// Last step: trades the auth key, sent in the password member, for tokens. The checks run from key
// to name, organization, tenant and second factor, so the first one to fail decides the code the
// client sees.
Json Devserver::confirmOrg(Call &c)
{
    const Json &b = bodyObject(c.body);
    const std::string username = needString(b, "username");
    const std::string authKey = needString(b, "password");
    const std::string mfaKey = needString(b, "mfaKey");
    const std::string authType = needString(b, "authType");
    const std::string orgId = needString(b, "orgId");
    // These only have to be present; of the five, just osType is used, further down.
    for (const char *k : {"clientId", "osType", "version", "osVersion", "model"})
        needString(b, k);
    if (authType != "confirm_org")
        refuse(400, "参数错误: authType 必须是 confirm_org");
    const auto it = m_authKeys.find(authKey);
    if (it == m_authKeys.end() || it->second.expiresMs <= clock::nowMs())
        refuse(800018);
    if (username != it->second.typedName)
        refuse(800007);
    const AccountSeed *a = account(it->second.account);
    const OrgSeed *o = m_seed.org(orgId);
    if (!o || std::find(a->orgs.begin(), a->orgs.end(), orgId) == a->orgs.end())
        refuse(800301);
    // The tenant is empty when checkTenant was not called for this key, as with accounts of a
    // single tenant; then no tenant is enforced.
    if (!it->second.tenantCode.empty() && o->tenantCode != it->second.tenantCode)
        refuse(8002008);
    if (o->mfaRequired) {
        // The key must be verified and belong to this very auth key and organization, so a second
        // factor passed for one organization does not count for another.
        const auto m = m_mfaKeys.find(mfaKey);
        if (mfaKey.empty() || m == m_mfaKeys.end() || !m->second.verified || m->second.authKey != authKey ||
            m->second.orgId != orgId)
            refuse(800021);
        // Good for one confirmation. It is gone even if checkRefuse below turns the sign-in down.
        m_mfaKeys.erase(m);
    }
    checkRefuse(*a, "finalLogin");
    m_lastOsType[a->username] = b["osType"].get<std::string>();
    log::line("backend", "signed in " + a->username + " to " + o->id);
    return issueTokens(*a, *o, {}, false);
}

Json Devserver::tenantLookup(Call &c)
{
    const std::string scrambled = c.needParam("tenantCode");
    std::string tenantCode;
    // A parameter that cannot be decoded is the client's mistake, so the exception becomes a 400
    // reply with the decoder's message.
    try {
        tenantCode = corvanet::scrambler::decodeStr(scrambled);
    } catch (const std::exception &e) {
        refuse(400, std::string("参数错误: tenantCode 无法解码 (") + e.what() + ")");
    }
    log::line("backend", "tenant lookup for \"" + tenantCode + "\"");
    const TenantSeed *t = m_seed.tenant(tenantCode);
    if (!t)
        refuse(8002008);
    Json list = Json::array();
    for (const auto &o : t->orgs)
        list.push_back(orgJson(o, true));
    return list;
}

// Opens a messenger sign-in: the receipt remembers the organization for ten minutes and travels in
// the QR link. qrCallback accepts a code only together with the receipt it was issued for.
Json Devserver::qrGetKey(Call &c)
{
    const std::string orgId = c.needParam("orgId");
    if (c.needParam("scene") != "1")
        refuse(400, "参数错误: scene 必须是 1");
    const OrgSeed *o = m_seed.org(orgId);
    if (!o)
        refuse(800301);
    if (o->orgType != "thirdParty")
        refuse(800301, "该组织未开通扫码登录");
    const std::int64_t now = clock::nowMs();
    for (auto it = m_receipts.begin(); it != m_receipts.end();)
        it = it->second.expiresMs <= now ? m_receipts.erase(it) : std::next(it);
    const std::string receipt = randomHex(16);
    m_receipts[receipt] = {o->id, o->channelType, now + kReceiptLifetimeMs};
    Json data;
    data["qrContent"] = backendOrigin() + "/devkit/messenger/login?channel=" + o->channelType + "&receipt=" + receipt;
    data["redirectDomain"] = m_seed.redirectDomain;
    data["receipt"] = receipt;
    return data;
}

Json Devserver::qrCallback(Call &c)
{
    const Json &b = bodyObject(c.body);
    const std::string code = needString(b, "code");
    const std::string receipt = needString(b, "receipt");
    for (const char *k : {"clientId", "osType", "version", "osVersion", "model"})
        needString(b, k);
    const auto it = m_qrCodes.find(code);
    if (it == m_qrCodes.end() || it->second.receipt != receipt || it->second.expiresMs <= clock::nowMs())
        refuse(800302);
    // Copied because the erase destroys the entry, while qr.stranger is still needed below. Every
    // refusal from here on has already spent the code.
    const QrCodeState qr = it->second;
    m_qrCodes.erase(it); // an authorization code is good for one exchange
    // qrGetKey may have pruned the receipt since the code was issued; o is then null and the
    // exchange is refused.
    const auto r = m_receipts.find(receipt);
    const OrgSeed *o = r == m_receipts.end() ? nullptr : m_seed.org(r->second.orgId);
    if (!o)
        refuse(800301);
    if (o->qrLoginCode)
        refuse(o->qrLoginCode);
    // Neither a stranger nor an organization without a qrUser leads to an account; both end in
    // 800012.
    const AccountSeed *a = qr.stranger || o->qrUser.empty() ? nullptr : account(o->qrUser);
    if (!a)
        refuse(800012);
    checkRefuse(*a, "qrLogin");
    m_lastOsType[a->username] = b["osType"].get<std::string>();
    log::line("backend", "messenger sign-in of " + a->username + " to " + o->id);
    return issueTokens(*a, *o, {}, false);
}

// Issues a verification code by writing it to the outbox and the log. Purposes 11 and 17 need a
// phone number, 31 and 32 an e-mail address. consumeCode later matches codes against m_outbox.
Json Devserver::sendMessage(Call &c)
{
    const Json &b = bodyObject(c.body);
    const std::string to = needString(b, "to");
    const long long purpose = needInteger(b, "purpose");
    if (purpose != 11 && purpose != 31 && purpose != 17 && purpose != 32)
        refuse(400, "参数错误: purpose 只能是 11、31、17 或 32");
    const bool phone = purpose == 11 || purpose == 17;
    if (phone ? !isMobile(to) : !isEmail(to))
        refuse(400, std::string("参数错误: to 不是") + (phone ? "手机号" : "邮箱地址"));

    const std::string key = receiverKey(to);
    const AccountSeed *a = nullptr;
    for (const auto &acc : m_seed.accounts) {
        // Sign-in codes go to a registered phone or address; change codes to
        // an account whose name is that phone or address.
        const std::string &field = purpose == 11 ? acc.phone : purpose == 31 ? acc.email : acc.username;
        if (!field.empty() && receiverKey(field) == key)
            a = &acc;
    }
    if (!a)
        refuse(800007);
    checkRefuse(*a, "sendCode");

    const std::int64_t now = clock::nowMs();
    // A sliding hour per receiver, counted over all purposes and including used codes. With the
    // default of 5, a sixth request inside the hour is refused and is not counted itself.
    const auto recent = std::count_if(m_outbox.begin(), m_outbox.end(), [&](const SentCode &s) {
        return receiverKey(s.to) == key && s.sentMs > now - 3600 * 1000;
    });
    if (recent >= m_seed.codesPerHour)
        refuse(5009009);

    const std::string code = m_seed.fixedCode.empty() ? randomDigits(6) : m_seed.fixedCode;
    m_outbox.push_back({to, static_cast<int>(purpose), code, now, false});
    log::line("backend", std::string(phone ? "SMS to " : "E-mail to ") + to + " (purpose " + std::to_string(purpose) +
                             ", " + purposeText(purpose) + "): verification code " + code);
    // Appends one JSON object per line, so earlier codes stay in the file.
    std::ofstream out(dataPath("outbox.jsonl"), std::ios::app);
    out << Json({{"time", isoUtc(now)}, {"to", to}, {"purpose", purpose}, {"code", code}}).dump() << '\n';
    return nullptr;
}

// Trades a refresh token for a new pair in the same session. Account and organization are looked
// up again, so a token naming one that is no longer known is refused.
Json Devserver::refreshToken(Call &c)
{
    const Json &b = bodyObject(c.body);
    if (needString(b, "grantType") != "refresh_token")
        refuse(400, "参数错误: grantType 必须是 refresh_token");
    const std::string token = needString(b, "refreshToken");
    const auto claims = m_jwt->verify(token);
    if (!claims)
        refuse(800018);
    const Json &cl = *claims;
    // The typ test keeps access tokens out, as they are signed the same way. The integer tests
    // must come before get, which throws on a value of another type.
    if (cl.value("typ", "") != "refresh" || !cl.contains("exp") || !cl["exp"].is_number_integer() ||
        cl["exp"].get<std::int64_t>() <= clock::nowSec() || !cl.contains("iat") || !cl["iat"].is_number_integer())
        refuse(800018);
    const AccountSeed *a = account(cl.value("sub", ""));
    const OrgSeed *o = m_seed.org(cl.value("org", ""));
    if (!a || !o)
        refuse(800018);
    const auto revoked = m_revokedBefore.find(a->username);
    // Only tokens issued strictly before the mark are refused: with a mark of 1000, iat 999 fails
    // and 1000 passes.
    if (revoked != m_revokedBefore.end() && cl["iat"].get<std::int64_t>() < revoked->second)
        refuse(800018);
    // Refresh tokens rotate: each one is good for a single refresh.
    if (!m_usedRefresh.insert(cl.value("jti", "")).second)
        refuse(800018, "refresh token 已使用");
    return issueTokens(*a, *o, cl.value("sid", ""), true);
}

} // namespace devserver
