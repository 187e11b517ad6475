/*
 * Turns each backend call into one HttpClient request made of a label, a method, a path and
 * options. The options come from noToken or withToken, and a few calls then adjust error display
 * or the loading flag before handing them over. Results go back to the caller as the client
 * delivers them; just the two body helpers unpack a response, for the callbacks that attachHolders
 * gives to Config and UserInfo. Device details and tokens are read from the shared Config when a
 * call is made, so later changes there affect the next request.
 */
#include "core/api/Api.h"

#include "core/storage/Config.h"
#include "core/storage/UserInfo.h"

#ifndef CORVANET_VERSION
#define CORVANET_VERSION ""
#endif

namespace corvanet {
namespace {

const QString GET = QStringLiteral("GET");
const QString POST = QStringLiteral("POST");
const QString PUT = QStringLiteral("PUT");

// Sign-in requests made before there is a token.
RequestOptions noToken(std::optional<Json> data = std::nullopt, std::optional<Json> query = std::nullopt)
{
    RequestOptions o;
    o.attachToken = false;
    o.data = std::move(data);
    o.queryParameters = std::move(query);
    return o;
}

// Differs from noToken only in leaving attachToken at its default. Data becomes the request body
// and query the URL parameters; either may be absent.
RequestOptions withToken(std::optional<Json> data = std::nullopt, std::optional<Json> query = std::nullopt)
{
    RequestOptions o;
    o.data = std::move(data);
    o.queryParameters = std::move(query);
    return o;
}

} // namespace

Api::Api(HttpClient &client, Config &config) : m_client(client), m_config(config) {}

// Tells just whether a token is stored; an expired one still counts as signed in until it is
// cleared.
bool Api::signedIn() const
{
    return !m_config.accessToken.isEmpty();
}

QString Api::clientVersion()
{
    return QStringLiteral(CORVANET_VERSION);
}

// Both callbacks capture this object, so it must live as long as either holder may call them. They
// let Config and UserInfo fetch fresh data without knowing this class.
void Api::attachHolders(UserInfo &userInfo)
{
    m_config.setRefresher([this] { return refreshTokenBody(); });
    userInfo.setFetcher([this] { return userInfoBody(); });
}

QCoro::Task<std::optional<Json>> Api::refreshTokenBody()
{
    auto response = co_await refreshToken();
    // No response becomes an empty optional, so the holder sees a failed refresh as "no body" and
    // not as empty JSON.
    if (!response)
        co_return std::nullopt;
    co_return std::move(response->body);
}

QCoro::Task<std::optional<Json>> Api::userInfoBody()
{
    // Passes false because this fetch runs on behalf of UserInfo and not of a screen: its failure
    // is left to the holder, without an error message.
    auto response = co_await getUserInfo(false);
    if (!response)
        co_return std::nullopt;
    co_return std::move(response->body);
}

Api::Result Api::refreshToken()
{
    // The refresh token travels in the body and is read at the moment of the call. The label is
    // HttpClient's own constant and not a literal as in the other calls, so keep the two tied
    // together.
    Json body = {{"grantType", "refresh_token"}, {"refreshToken", ss(m_config.refreshToken)}};
    return m_client.request(HttpClient::kRefreshLabel, POST, QStringLiteral("/maxkey/maxkey/authz/oauth/v20/lk_token"),
                            withToken(std::move(body)));
}

// The body is passed on unchanged, here and in the other calls that take one; the caller must
// supply the fields the backend expects.
Api::Result Api::preLogin(Json body)
{
    return m_client.request(QStringLiteral("账号密码验证码预登录"), POST,
                            QStringLiteral("/maxkey/maxkey/api/org_entrance/public/loginV3"), noToken(std::move(body)));
}

Api::Result Api::getOrgListByAuthKey(Json body)
{
    return m_client.request(QStringLiteral("根据authKey，企业码获取组织列表"), POST,
                            QStringLiteral("/maxkey/maxkey/api/org_entrance/public/loginV3_check_tenant"),
                            noToken(std::move(body)));
}

// Uses the token options although its path lies under "public" like those of preLogin and
// orgFinalLogin. verifyOtp does the same, so both belong after a token has been stored.
Api::Result Api::getIsOtpEnabled(Json body)
{
    return m_client.request(QStringLiteral("获取当前登录用户是否是开启OTP二次认证"), POST,
                            QStringLiteral("/maxkey/maxkey/api/org_entrance/public/loginV3_check_mfa"),
                            withToken(std::move(body)));
}

Api::Result Api::orgFinalLogin(Json body)
{
    return m_client.request(QStringLiteral("账号 authKey + 组织 登录"), POST,
                            QStringLiteral("/maxkey/maxkey/api/org_entrance/public/loginV3_confirm_org"),
                            noToken(std::move(body)));
}

Api::Result Api::verifyOtp(Json body)
{
    return m_client.request(QStringLiteral("验证OTP二次认证"), POST,
                            QStringLiteral("/maxkey/maxkey/api/org_entrance/public/loginV3_verify_mfa"),
                            withToken(std::move(body)));
}

Api::Result Api::getOrgByTenantCode(QString scrambledTenantCode)
{
    // The code is sent exactly as given; whatever scrambling the backend expects must have been
    // done by the caller.
    Json query = {{"tenantCode", ss(scrambledTenantCode)}};
    return m_client.request(QStringLiteral("根据企业码获取获取组织信息"), GET,
                            QStringLiteral("/maxkey/maxkey/api/org/public/getByTenantCode"),
                            noToken(std::nullopt, std::move(query)));
}

Api::Result Api::getQrLoginKey(QString orgId)
{
    // Only orgId varies; scene is fixed at 1. As a GET, the call carries its input in the query
    // and passes no data.
    Json query = {{"orgId", ss(orgId)}, {"scene", 1}};
    return m_client.request(QStringLiteral("通过组织id获取企业微信登录必要信息"), GET,
                            QStringLiteral("/maxkey/maxkey/api/social/public/qrlogin/get_key"),
                            noToken(std::nullopt, std::move(query)));
}

Api::Result Api::qrLogin(Json body)
{
    return m_client.request(QStringLiteral("qr登录"), POST,
                            QStringLiteral("/maxkey/maxkey/api/social/public/qrlogin/callback"),
                            noToken(std::move(body)));
}

Api::Result Api::sendSim(Json body)
{
    return m_client.request(QStringLiteral("获取验证码"), POST, QStringLiteral("/message/api/sms/out/app/sendMessage"),
                            noToken(std::move(body)));
}

Api::Result Api::getUserInfo(bool showErrMsg)
{
    Json query = {{"osType", ss(m_config.osType)}, {"clientId", ss(m_config.clientId)}, {"version", ss(clientVersion())}};
    RequestOptions o = withToken(std::nullopt, std::move(query));
    // The caller chooses whether a failure is shown: userInfoBody() asks for silence, while a
    // direct call may want the message.
    o.showErrMsg = showErrMsg;
    return m_client.request(QStringLiteral("获取个人信息"), GET, QStringLiteral("/vostra/api/vpn-users/serverInfo"),
                            std::move(o));
}

// Changes the password with the old one as proof, while changePwdByCode uses a verification code.
// Both use the token options, so neither suits a user who cannot sign in.
Api::Result Api::changePwd(Json body)
{
    return m_client.request(QStringLiteral("修改密码原密码修改"), PUT,
                            QStringLiteral("/vostra/api/vpn-users/client/changePassword"), withToken(std::move(body)));
}

Api::Result Api::changePwdByCode(Json body)
{
    return m_client.request(QStringLiteral("修改密码验证码修改"), PUT,
                            QStringLiteral("/vostra/api/vpn-users/client/changePasswordByCode"),
                            withToken(std::move(body)));
}

Api::Result Api::getServerList()
{
    RequestOptions o = withToken(std::nullopt, Json{{"osType", ss(m_config.osType)}});
    // Failures are not shown by the client, so the caller has to handle an empty result itself.
    o.showErrMsg = false;
    return m_client.request(QStringLiteral("获取serverList接口"), GET,
                            QStringLiteral("/vostra/api/vpn-users/client/auth/getEnableVpnConfig"), std::move(o));
}

Api::Result Api::getConnectCount()
{
    return m_client.request(QStringLiteral("获取连接数接口"), GET,
                            QStringLiteral("/vostra/api/vpn-users/client/auth/getConnectCount"), withToken());
}

Api::Result Api::getAccountRecord()
{
    // The size is fixed at 30 and no page is sent, so callers cannot ask for further records
    // through this call.
    return m_client.request(QStringLiteral("获取账号记录"), GET,
                            QStringLiteral("/vostra/api/vpn-point-stats/client/getAccountRecord"),
                            withToken(std::nullopt, Json{{"size", 30}}));
}

Api::Result Api::getConfig(Json body, bool showErrMsg)
{
    RequestOptions o = withToken(std::move(body));
    o.showErrMsg = showErrMsg;
    return m_client.request(QStringLiteral("获取客户端配置文件"), POST, QStringLiteral("/vostra/api/v1/config/sync"),
                            std::move(o));
}

Api::Result Api::getUserClientConfig()
{
    return m_client.request(QStringLiteral("获取用户客户端配置"), GET, QStringLiteral("/vostra/api/v1/config/user-client"),
                            withToken());
}

Api::Result Api::sendLogEmail(Json body)
{
    RequestOptions o = withToken(std::move(body));
    // The one call here that sets the loading flag.
    o.loading = true;
    return m_client.request(QStringLiteral("发送日志"), POST,
                            QStringLiteral("/vostra/api/vpn-client-logs/public/upClientLog"), std::move(o));
}

Api::Result Api::versionCheck()
{
    // Builds a four-part version: osVersion "10" and osBuildNumber "19045" give "10.0.19045.0".
    // osVersion must therefore hold the major number alone, as "10.0" would give five parts.
    const QString systemVersion = m_config.osVersion + QStringLiteral(".0.") + m_config.osBuildNumber + QStringLiteral(".0");
    Json query = {{"osType", ss(m_config.osType)},
                  {"version", ss(clientVersion())},
                  {"systemISA", "x64"},
                  {"systemVersion", ss(systemVersion)}};
    // Sent without a token and with errors hidden, so the check can also run before sign-in and a
    // failure does not disturb the user.
    RequestOptions o = noToken(std::nullopt, std::move(query));
    o.showErrMsg = false;
    return m_client.request(QStringLiteral("获取版本可用性接口"), GET,
                            QStringLiteral("/vostra/api/app-ver-settings/public/check/v1"), std::move(o));
}

} // namespace corvanet
