#pragma once

#include "core/signin/LoginMethod.h"
#include "ui/screens/quick/QuickLoginFlow.h"
#include "ui/shell/GlobalLoading.h"
#include "ui/shell/Screen.h"

#include <QAbstractButton>
#include <QList>
#include <QPointer>

class QLabel;
class QPushButton;
class QToolButton;
class QWidget;

namespace corvanet {

class SendCodeCooldown;

namespace signin_ui {
class BandColumn;
class ClickableLabel;
class FormField;
class TipLine;
} // namespace signin_ui

// Which outer corners a tab of the tab row rounds.
enum class TabDirection { left, middle, right };

// One tab of the login-method row: filled dark when selected, white with a
// light border otherwise; its text wraps when it is long.
class MethodTab : public QAbstractButton {
    Q_OBJECT
public:
    MethodTab(TabDirection direction, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TabDirection m_direction;
};

// Where every sign-in starts: password, verification code or messenger QR
// code, as three tabs over one form. Route "QuickScreen" ("/quick").
class QuickScreen : public Screen {
    Q_OBJECT
public:
    // The messenger channels of the QR tab, in their order.
    static const QStringList &channelTypes();

    QuickScreen(AppContext &context, Navigator &navigator, const QVariant &extra);
    ~QuickScreen() override;

    void retranslate() override;
    void onShown() override;
    void onGoingAway() override;

    LoginMethod method() const { return m_method; }
    const QString &accountText() const { return m_account; }
    void selectMethod(LoginMethod method);
    // The login button (and Enter in any field).
    void login();
    SendCodeCooldown &cooldown() const { return *m_cooldown; }

private:
    QCoro::Task<> runLogin(LoginMethod method, QString account, QString secret);
    void sendCode();
    void openQr(const QString &channelType);
    void openPrivacy();
    void updateSendButton();
    void updatePasswordEcho();
    LoadingHooks loadingHooks();

    QuickLoginFlow m_flow;
    SendCodeCooldown *m_cooldown;
    GlobalLoading m_loading;
    LoginMethod m_method = LoginMethod::pwd;
    QString m_account;
    bool m_passwordVisible = false;
    // Validation messages showing (set by login(), cleared by a tab change).
    bool m_accountMissing = false;
    bool m_secretMissing = false;

    signin_ui::BandColumn *m_column;
    QList<MethodTab *> m_tabs;
    signin_ui::FormField *m_accountField;
    signin_ui::FormField *m_passwordField;
    signin_ui::FormField *m_codeField;
    QToolButton *m_eye;
    QPushButton *m_sendCode;
    QPushButton *m_login;
    QWidget *m_formArea;
    QWidget *m_qrArea;
    signin_ui::TipLine *m_qrTip;
    QList<QPushButton *> m_qrButtons;
    QLabel *m_agree;
    signin_ui::ClickableLabel *m_privacy;
    QLabel *m_version;
};

} // namespace corvanet
