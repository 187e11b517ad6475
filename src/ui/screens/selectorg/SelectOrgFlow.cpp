/*
 * Carries the sign-in from a chosen organization to stored tokens. next() records the
 * organization's id, asks the backend whether a second factor is needed, has the code entered
 * through the askOtp callback if so, sends the final login and leaves the rest to fetchInfo(). The
 * loading indicator, once shown, is hidden on each failing exit; on success its hide hook goes to
 * fetchInfo(). otpError() and verifyOtp() are static, so the code dialog calls them without a flow
 * object.
 */
#include "ui/screens/selectorg/SelectOrgFlow.h"

#include "core/api/Api.h"
#include "core/logging/AppLogger.h"
#include "core/logging/Detach.h"
#include "core/signin/FetchInfo.h"
#include "core/signin/LoginRefusal.h"
#include "core/signin/OrganizeList.h"
#include "core/signin/SignInTokens.h"
#include "core/storage/Config.h"
#include "core/storage/UserInfo.h"
#include "core/util/UiPort.h"

namespace corvanet {
namespace {

QString unknownText(const UiPort &ui)
{
    return ui.tr2(QStringLiteral("未知错误"), QStringLiteral("Unknown mistake"));
}

// Built outside the coroutines: g++ 12 cannot put a braced JSON literal in a coroutine frame.
Json mfaCheckBody(const QString &authKey, const QString &orgId)
{
    return Json{{"authKey", ss(authKey)}, {"orgId", ss(orgId)}};
}

Json verifyBody(const QString &mfaKey, const QString &code)
{
    return Json{{"mfaKey", ss(mfaKey)}, {"captcha", ss(code)}};
}

// "data"."mfaRequired" is the boolean true: the one-time key ("" when not a text).
std::optional<QString> requiredMfaKey(const std::optional<HttpResponse> &response)
{
    if (!response || response->code() != 0)
        return std::nullopt;
    const Json &data = response->data();
    const Json &required = memberOf(data, "mfaRequired");
    // Only the boolean true counts: "true" as text or the number 1 reads as not required, the same
    // as a failed check.
    if (!required.is_boolean() || !required.get<bool>())
        return std::nullopt;
    // An absent key must not become nullopt: next() has to see that a factor is required and stop
    // with mfaKeyMissing.
    return stringMember(data, "mfaKey").value_or(QString());
}

// The OTP refusal: "msg" written as text when the body is an object holding a
// non-empty one, else "Unknown mistake".
QString otpRefusalText(const UiPort &ui, const std::optional<HttpResponse> &response)
{
    if (response && response->body.is_object() && response->hasMsg()) {
        const Json &msg = response->body["msg"];
        const QString text = msg.is_string() ? qs(msg.get<std::string>()) : dumpJson(msg);
        if (!text.isEmpty())
            return text;
    }
    return unknownText(ui);
}

} // namespace

SelectOrgFlow::SelectOrgFlow(Api &api, Config &config, UserInfo &userInfo, OrganizeList &organizeList, UiPort &ui,
                             AppLogger &logger)
    : m_api(api), m_config(config), m_userInfo(userInfo), m_organizeList(organizeList), m_ui(ui), m_logger(logger)
{
}

// params.authKey is sent as "password"; the second-factor check uses the same key. mfaKey is an
// empty text when no second factor was required.
Json SelectOrgFlow::finalLoginBody(const SelectOrgParams &params, const QString &mfaKey, const QString &orgId,
                                   const Config &config)
{
    return Json{{"username", ss(params.username)},
                {"password", ss(params.authKey)},
                {"mfaKey", ss(mfaKey)},
                {"authType", "confirm_org"},
                {"orgId", ss(orgId)},
                {"clientId", ss(config.clientId)},
                {"osType", ss(config.osType)},
                {"version", ss(Api::clientVersion())},
                {"osVersion", ss(config.osVersion)},
                {"model", ss(config.model)}};
}

QCoro::Task<SelectOrgFlow::Result> SelectOrgFlow::next(SelectOrgParams params, int selectedIndex,
                                                       LoadingHooks loading, OtpAsker askOtp)
{
    // Only services that outlive the screen are used after a wait.
    Api &api = m_api;
    Config &config = m_config;
    UserInfo &userInfo = m_userInfo;
    OrganizeList &organizeList = m_organizeList;
    UiPort &ui = m_ui;
    AppLogger &logger = m_logger;

    const QList<OrganizeItem> orgs = organizeList.items();
    // With three organizations 0 to 2 pass; -1 and 3 return before the indicator is shown or orgId
    // is changed.
    if (selectedIndex < 0 || selectedIndex >= orgs.size())
        co_return Result::noSelection;
    // Stored before the first request, as both bodies read it from here; a later failure leaves it
    // set.
    organizeList.orgId = orgs[selectedIndex].id;

    loading.showNow();
    const auto check = co_await api.getIsOtpEnabled(mfaCheckBody(params.authKey, organizeList.orgId));
    QString mfaKey;
    if (const auto required = requiredMfaKey(check)) {
        if (required->isEmpty()) {
            loading.hideNow();
            ui.showError(unknownText(ui));
            co_return Result::mfaKeyMissing;
        }
        // Stays false without a callback, so a required second factor is not skipped: the result
        // is then otpDeclined.
        bool accepted = false;
        if (askOtp)
            accepted = co_await askOtp(*required);
        if (!accepted) {
            loading.hideNow();
            co_return Result::otpDeclined;
        }
        mfaKey = *required;
    }
    // A failed check does not stop the sign-in: the backend decides.

    const auto response = co_await api.orgFinalLogin(finalLoginBody(params, mfaKey, organizeList.orgId, config));
    if (!response) {
        loading.hideNow();
        co_return Result::noResponse;
    }
    if (response->code() != 0) {
        loading.hideNow();
        ui.showError(loginRefusalText(ui, *response));
        co_return Result::refused;
    }
    // Missing tokens become "" and are left to storeSignInTokens() to judge; when it returns false
    // the result is refused although the backend answered 0.
    const QString access = stringMember(response->data(), "accessToken").value_or(QString());
    const QString refresh = stringMember(response->data(), "refreshToken").value_or(QString());
    if (!storeSignInTokens(config, logger, access, refresh)) {
        loading.hideNow();
        ui.showError(unknownText(ui));
        co_return Result::refused;
    }
    // Not awaited: completing is returned while fetchInfo() may still be running.
    detach(fetchInfo(ui, loading.hide, api, config, userInfo, organizeList), logger);
    co_return Result::completing;
}

// Checks the length only; that the characters are digits rests on the field's validator. " 12345 "
// is trimmed to five characters and gets the length message, while blanks alone get the request to
// enter a code.
std::optional<QString> SelectOrgFlow::otpError(const UiPort &ui, const QString &text)
{
    const QString code = text.trimmed();
    if (code.isEmpty())
        return ui.tr2(QStringLiteral("请输入OTP认证码"), QStringLiteral("Please enter OTP code"));
    if (code.size() != 6)
        return ui.tr2(QStringLiteral("OTP认证码必须为6位"), QStringLiteral("OTP code must be 6 digits"));
    return std::nullopt;
}

// Trims as otpError() does, so the text sent is the text that was checked. A missing answer and a
// non-zero code both end in the error message. ui is used after the wait and must outlive it.
QCoro::Task<bool> SelectOrgFlow::verifyOtp(Api &api, UiPort &ui, QString mfaKey, QString code)
{
    const auto response = co_await api.verifyOtp(verifyBody(mfaKey, code.trimmed()));
    if (response && response->code() == 0)
        co_return true;
    ui.showError(otpRefusalText(ui, response));
    co_return false;
}

} // namespace corvanet
