#pragma once

#include "core/signin/SelectOrgParams.h"
#include "core/util/Json.h"
#include "ui/screens/quick/LoadingHooks.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace corvanet {

class Api;
class AppLogger;
class Config;
class OrganizeList;
class UiPort;
class UserInfo;

// The organization selection's sequence without widgets: the second-factor
// check, the one-time password, the final login and the hand-over to fetchInfo.
class SelectOrgFlow {
public:
    // Opens the OTP dialog for a one-time key; true when the code was accepted.
    using OtpAsker = std::function<QCoro::Task<bool>(QString mfaKey)>;

    enum class Result {
        noSelection,   // nothing chosen: nothing sent
        mfaKeyMissing, // a second factor is required but the key is empty
        otpDeclined,   // the OTP dialog gave anything but true
        noResponse,    // the final login got no answer
        refused,       // the final login was refused
        completing,    // tokens stored; fetchInfo is finishing the sign-in
    };

    SelectOrgFlow(Api &api, Config &config, UserInfo &userInfo, OrganizeList &organizeList, UiPort &ui,
                  AppLogger &logger);

    // The final login's body, all texts, in the backend's order.
    static Json finalLoginBody(const SelectOrgParams &params, const QString &mfaKey, const QString &orgId,
                               const Config &config);

    // The "Next step" button for the organization at `selectedIndex` of the
    // organization list (-1: none). Shows the loading indicator from the
    // second-factor check on; fetchInfo hides it once the profile is in.
    QCoro::Task<Result> next(SelectOrgParams params, int selectedIndex, LoadingHooks loading, OtpAsker askOtp);

    // The OTP dialog's validator on the trimmed text: the message, or nothing
    // when the code may be sent.
    static std::optional<QString> otpError(const UiPort &ui, const QString &text);
    // Sends the trimmed code for the one-time key; true when accepted. A
    // refusal (or no answer) shows the answer's "msg" or "Unknown mistake".
    static QCoro::Task<bool> verifyOtp(Api &api, UiPort &ui, QString mfaKey, QString code);

private:
    Api &m_api;
    Config &m_config;
    UserInfo &m_userInfo;
    OrganizeList &m_organizeList;
    UiPort &m_ui;
    AppLogger &m_logger;
};

} // namespace corvanet
