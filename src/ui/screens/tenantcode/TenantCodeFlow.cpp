/*
 * Turns a typed tenant code into the next step of the sign-in. submit() splits on the login
 * method: a QR sign-in refreshes the organization list and searches it for the chosen channel, the
 * other methods send the code to the backend together with the pre-login's authKey. Both ways
 * write to the shared OrganizeList and answer with an Outcome, which the caller uses to pick the
 * next screen.
 */
#include "ui/screens/tenantcode/TenantCodeFlow.h"

#include "core/api/Api.h"
#include "core/signin/LoginRefusal.h"
#include "core/signin/OrganizeList.h"
#include "core/util/UiPort.h"

namespace corvanet {
namespace {

QString notFoundText(const UiPort &ui)
{
    return ui.tr2(QStringLiteral("未找到相关配置"), QStringLiteral("No relevant configuration found"));
}

// The pre-login answer that led here had no "authKey": the tenant check
// cannot be sent, and only a new login gets one.
QString missingAuthKeyText(const UiPort &ui)
{
    return ui.tr2(QStringLiteral("登录凭证缺失，请返回重新登录"),
                  QStringLiteral("The login credential is missing. Please go back and log in again."));
}

// Built outside the coroutine: g++ 12 cannot put a braced JSON literal in a coroutine frame.
Json tenantCheckBody(const QString &tenantCode, const QString &authKey)
{
    return Json{{"tenantCode", ss(tenantCode)}, {"authKey", ss(authKey)}};
}

} // namespace

TenantCodeFlow::TenantCodeFlow(Api &api, OrganizeList &organizeList, UiPort &ui)
    : m_api(api), m_organizeList(organizeList), m_ui(ui)
{
}

QString TenantCodeFlow::loadTenantCode()
{
    return m_organizeList.loadTenantCode();
}

QCoro::Task<TenantCodeFlow::Outcome> TenantCodeFlow::submit(TenantcodeParams params, QString tenantCode,
                                                            LoadingHooks loading)
{
    // Only services that outlive the screen are used after a wait.
    Api &api = m_api;
    OrganizeList &organizeList = m_organizeList;
    UiPort &ui = m_ui;
    // Starts as Next::stay, so an early co_return keeps the user on the current screen.
    Outcome out;

    if (params.loginMethod == LoginMethod::qr) {
        loading.showNow();
        // Stored before the lookup, which is called without the code and so relies on the list
        // object to hold it.
        organizeList.tenantCode = tenantCode;
        const QList<OrganizeItem> orgs = co_await organizeList.getOrgListAndUpdate();
        loading.hideNow();
        const QString channel = params.channelType.value_or(QString());
        for (const OrganizeItem &org : orgs) {
            // A missing channel type counts as an empty string on both sides, so an organization
            // without one matches params without one. The first match ends the search.
            if (org.orgType == QStringLiteral("thirdParty") && org.channelType.value_or(QString()) == channel) {
                organizeList.orgId = org.id;
                out.next = Outcome::Next::thirdParty;
                out.channelType = channel;
                co_return out;
            }
        }
        ui.showError(notFoundText(ui));
        co_return out;
    }

    if (!params.authKey) {
        ui.showError(missingAuthKeyText(ui));
        co_return out;
    }
    loading.showNow();
    const auto response = co_await api.getOrgListByAuthKey(tenantCheckBody(tenantCode, *params.authKey));
    loading.hideNow();
    if (!response)
        co_return out;
    if (response->code() != 0) {
        ui.showError(loginRefusalText(ui, *response));
        co_return out;
    }
    // On this path the shared list and its tenant code change only after code 0; a refusal leaves
    // both as they were.
    organizeList.getOrgListByMap(memberOf(response->data(), "orgInfoList"));
    organizeList.tenantCode = tenantCode;
    out.next = Outcome::Next::selectOrg;
    out.selectOrg.username = params.username.value_or(QString());
    out.selectOrg.authKey = *params.authKey;
    co_return out;
}

} // namespace corvanet
