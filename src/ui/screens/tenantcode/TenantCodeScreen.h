#pragma once

#include "core/signin/TenantcodeParams.h"
#include "ui/screens/tenantcode/TenantCodeFlow.h"
#include "ui/shell/GlobalLoading.h"
#include "ui/shell/Screen.h"

class QPushButton;

namespace corvanet {

namespace signin_ui {
class BandColumn;
class FormField;
class TipLine;
} // namespace signin_ui

// Asks for the company's tenant code after a pre-login that matched several
// companies, or before a messenger QR login. Route "TenantCodeScreen".
class TenantCodeScreen : public Screen {
    Q_OBJECT
public:
    TenantCodeScreen(AppContext &context, Navigator &navigator, const QVariant &extra);

    void retranslate() override;
    void onShown() override;
    void onGoingAway() override;
    // Leaving a password or code sign-in asks first: the pre-login is lost.
    QCoro::Task<bool> onWillPop() override;

    const TenantcodeParams &params() const { return m_params; }
    bool mayLeave() const { return m_mayLeave; }
    // The "Next step" button (and Enter in the field).
    void next();

private:
    QCoro::Task<> runNext(QString tenantCode);
    LoadingHooks loadingHooks();

    TenantcodeParams m_params;
    TenantCodeFlow m_flow;
    GlobalLoading m_loading;
    bool m_mayLeave;
    bool m_codeMissing = false;

    signin_ui::BandColumn *m_column;
    signin_ui::TipLine *m_tip;
    signin_ui::FormField *m_field;
    QPushButton *m_next;
};

} // namespace corvanet
