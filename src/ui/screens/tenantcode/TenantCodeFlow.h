#pragma once

#include "core/signin/SelectOrgParams.h"
#include "core/signin/TenantcodeParams.h"
#include "ui/screens/quick/LoadingHooks.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace corvanet {

class Api;
class OrganizeList;
class UiPort;

// The tenant code screen's sequence without widgets.
class TenantCodeFlow {
public:
    struct Outcome {
        enum class Next { stay, selectOrg, thirdParty };
        Next next = Next::stay;
        SelectOrgParams selectOrg; // for selectOrg
        QString channelType;       // for thirdParty: the argument of the messenger QR login
    };

    TenantCodeFlow(Api &api, OrganizeList &organizeList, UiPort &ui);

    // A messenger sign-in may leave without asking; the others would lose
    // their pre-login and ask first.
    static bool leavesWithoutAsking(const TenantcodeParams &params) { return params.loginMethod == LoginMethod::qr; }

    // Reads the remembered tenant code into the organization list and gives it.
    QString loadTenantCode();

    // The "Next step" button with the field's text as typed:
    //  - QR path: looks the tenant up (scrambled code), takes the first
    //    "thirdParty" organization of the chosen messenger and goes to the
    //    messenger QR login, else "No relevant configuration found";
    //  - password/code path: the tenant check with the plain code and the
    //    pre-login's authKey; its organizations lead to the selection, a
    //    refusal shows its text.
    QCoro::Task<Outcome> submit(TenantcodeParams params, QString tenantCode, LoadingHooks loading);

private:
    Api &m_api;
    OrganizeList &m_organizeList;
    UiPort &m_ui;
};

} // namespace corvanet
