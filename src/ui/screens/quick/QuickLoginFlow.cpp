/*
 * Turns the account and secret typed on the quick login screen into a pre-login request, and the
 * reply into an Outcome that names the next screen. preLogin() does not navigate: it reports to
 * the user through UiPort, leaves the organizations in OrganizeList and lets the caller act on the
 * Outcome. The static helpers hold no state and work without a flow object.
 */
#include "ui/screens/quick/QuickLoginFlow.h"

#include "core/api/Api.h"
#include "core/signin/LoginRefusal.h"
#include "core/signin/OrganizeList.h"
#include "core/storage/PrefKeys.h"
#include "core/storage/PreferenceStore.h"
#include "core/util/Patterns.h"
#include "core/util/UiPort.h"

#ifndef CORVANET_PRIVACY_HOST
#define CORVANET_PRIVACY_HOST ""
#endif
#ifndef CORVANET_DEFAULT_API_HOST
#define CORVANET_DEFAULT_API_HOST ""
#endif

namespace corvanet {
namespace {

QString severalCompaniesText(const UiPort &ui)
{
    return ui.tr2(QStringLiteral("您的账号存在于多个企业中，请输入企业标识"),
                  QStringLiteral("Your account exists in multiple companies. Please enter the company ID."));
}

// "matchTenant" equal to 1 (a whole or floating number).
bool matchesOneTenant(const Json &data)
{
    const Json &match = memberOf(data, "matchTenant");
    // The type test comes first, so the text "1" is no match, while the numbers 1 and 1.0 both
    // are.
    return match.is_number() && match.get<double>() == 1.0;
}

} // namespace

QuickLoginFlow::QuickLoginFlow(Api &api, OrganizeList &organizeList, UiPort &ui)
    : m_api(api), m_organizeList(organizeList), m_ui(ui)
{
}

Json QuickLoginFlow::preLoginBody(LoginMethod method, const QString &account, const QString &secret)
{
    Json body = {{"username", ss(account)}, {"password", ss(secret)}};
    if (method == LoginMethod::code)
        body["authType"] = isMobile(account) ? "mobile" : "email";
    return body;
}

int QuickLoginFlow::sendPurpose(const QString &account)
{
    return isMobile(account) ? 11 : 31;
}

std::optional<QString> QuickLoginFlow::prefillAccount(const PreferenceStore &prefs)
{
    const QString orgType = prefs.getString(PrefKey::SPKey_ORGTYPE).value_or(QString());
    if (orgType != QStringLiteral("custom") && !orgType.isEmpty())
        return std::nullopt;
    // A missing name gives an empty string, not nullopt: the caller then empties the field,
    // whereas nullopt leaves its text alone.
    return prefs.getString(PrefKey::SPKey_USERNAME).value_or(QString());
}

TenantcodeParams QuickLoginFlow::qrParams(const QString &channelType)
{
    TenantcodeParams p;
    p.loginMethod = LoginMethod::qr;
    p.channelType = channelType;
    return p;
}

QUrl QuickLoginFlow::privacyUrl(const QString &host, bool chinese)
{
    return QUrl(QStringLiteral("https://") + host + (chinese ? QStringLiteral("/private/") : QStringLiteral("/private/en")));
}

QString QuickLoginFlow::privacyHost()
{
    const QString host = QStringLiteral(CORVANET_PRIVACY_HOST);
    return host.isEmpty() ? QStringLiteral(CORVANET_DEFAULT_API_HOST) : host;
}

QCoro::Task<QuickLoginFlow::Outcome> QuickLoginFlow::preLogin(LoginMethod method, QString account, QString secret,
                                                              LoadingHooks loading)
{
    // Only services that outlive the screen are used after the wait.
    Api &api = m_api;
    // The flow belongs to the screen, so reading its members after the wait could touch a
    // destroyed object. The account and secret are taken by value and live in the coroutine frame.
    OrganizeList &organizeList = m_organizeList;
    UiPort &ui = m_ui;

    Outcome out;
    loading.showNow();
    const auto response = co_await api.preLogin(preLoginBody(method, account, secret));
    // Hidden ahead of the branches, so the indicator is down on each path and before an error or
    // toast appears.
    loading.hideNow();
    if (!response)
        co_return out;
    if (response->code() != 0) {
        ui.showError(loginRefusalText(ui, *response));
        co_return out;
    }
    const Json &data = response->data();
    if (matchesOneTenant(data)) {
        // Published before the return, because the caller opens the organization selection as soon
        // as it has the outcome.
        organizeList.getOrgListByMap(memberOf(data, "orgInfoList"));
        out.next = Outcome::Next::selectOrg;
        out.selectOrg = SelectOrgParams{account, stringMember(data, "authKey").value_or(QString())};
        co_return out;
    }
    ui.showToast(severalCompaniesText(ui));
    out.next = Outcome::Next::tenantCode;
    out.tenantCode.username = account;
    out.tenantCode.authKey = stringMember(data, "authKey");
    out.tenantCode.loginMethod = method;
    co_return out;
}

} // namespace corvanet
