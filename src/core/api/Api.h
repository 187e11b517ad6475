#pragma once

#include "core/api/HttpClient.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace corvanet {

class Config;
class UserInfo;

// The catalogue of backend operations. Each fixes its endpoint's label,
// method, path and wrapper options, passes what the caller gives (body fields
// in the caller's order) or builds its fixed query, and yields the wrapper's
// result unchanged: the 200 response, or nothing. None interprets "code".
class Api {
public:
    using Result = QCoro::Task<std::optional<HttpResponse>>;

    Api(HttpClient &client, Config &config);

    // Hands the token refresh to Config and the profile request to UserInfo,
    // which sit below this layer.
    void attachHolders(UserInfo &userInfo);

    // Identity service.
    Result refreshToken();
    Result preLogin(Json body);            // "username", "password"[, "authType"]
    Result getOrgListByAuthKey(Json body); // "tenantCode", "authKey"
    Result getIsOtpEnabled(Json body);     // "authKey", "orgId"
    Result orgFinalLogin(Json body);       // "username", "password", "mfaKey", "authType", "orgId", device values...
    Result verifyOtp(Json body);           // "mfaKey", "captcha"
    // scrambledTenantCode: already scrambled with scrambler::encodeStr.
    Result getOrgByTenantCode(QString scrambledTenantCode);
    Result getQrLoginKey(QString orgId);
    Result qrLogin(Json body); // "code", "receipt", device values...

    // Message service.
    Result sendSim(Json body); // "to", "purpose"

    // Management service.
    Result getUserInfo(bool showErrMsg = true);
    Result changePwd(Json body);       // "newPassword", "oldPassword"
    Result changePwdByCode(Json body); // "purpose", "code", "receiver", "newPassword"
    Result getServerList();
    Result getConnectCount();
    Result getAccountRecord();
    Result getConfig(Json body, bool showErrMsg = true);
    Result getUserClientConfig();
    Result sendLogEmail(Json body); // "logStr", "version", "osType", "clientId", "osDetail", "username"
    Result versionCheck();

    // The client's version text as the backend sees it.
    static QString clientVersion();
    // Whether requests carry an access token now: false once signed out,
    // including by a 401.
    bool signedIn() const;

private:
    QCoro::Task<std::optional<Json>> refreshTokenBody();
    QCoro::Task<std::optional<Json>> userInfoBody();

    HttpClient &m_client;
    Config &m_config;
};

} // namespace corvanet
