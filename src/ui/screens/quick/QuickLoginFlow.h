#pragma once

#include "core/signin/LoginMethod.h"
#include "core/signin/SelectOrgParams.h"
#include "core/signin/TenantcodeParams.h"
#include "core/util/Json.h"
#include "ui/screens/quick/LoadingHooks.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>

namespace corvanet {

class Api;
class OrganizeList;
class PreferenceStore;
class UiPort;

// The quick login screen's sequences without widgets: the pre-login with its
// branching, and the small rules around it (bodies, purposes, prefill,
// privacy address, the QR tab's argument).
class QuickLoginFlow {
public:
    // Where the screen goes after a pre-login.
    struct Outcome {
        enum class Next { stay, selectOrg, tenantCode };
        Next next = Next::stay;
        SelectOrgParams selectOrg;   // for selectOrg
        TenantcodeParams tenantCode; // for tenantCode
    };

    QuickLoginFlow(Api &api, OrganizeList &organizeList, UiPort &ui);

    // "username", "password" and, for a verification code, "authType"
    // ("mobile" for a mobile number, else "email"); texts as typed.
    static Json preLoginBody(LoginMethod method, const QString &account, const QString &secret);
    // Verification-code purpose of a sign-in: 11 for a mobile number, 31 otherwise.
    static int sendPurpose(const QString &account);
    // The account to put into the field on opening: SPKey_USERNAME when the
    // stored organization type is "custom" or absent/empty, else nothing.
    static std::optional<QString> prefillAccount(const PreferenceStore &prefs);
    // The tenant code screen's argument for a messenger button of the QR tab.
    static TenantcodeParams qrParams(const QString &channelType);
    // The privacy page: "/private/" in Chinese, "/private/en" in English.
    static QUrl privacyUrl(const QString &host, bool chinese);
    // The host of the privacy pages: the build's privacy host, else its default API host.
    static QString privacyHost();

    // Sends the pre-login behind the loading indicator and decides the next
    // screen: "matchTenant" 1 publishes the organizations and goes to the
    // organization selection; any other answer with "code" 0 shows the
    // several-companies toast and goes to the tenant code screen; a refusal
    // shows its text and stays; no answer stays.
    QCoro::Task<Outcome> preLogin(LoginMethod method, QString account, QString secret, LoadingHooks loading);

private:
    Api &m_api;
    OrganizeList &m_organizeList;
    UiPort &m_ui;
};

} // namespace corvanet
