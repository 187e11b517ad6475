#pragma once

#include "ui/screens/changepwd/ChangePwdFlow.h"
#include "ui/shell/Screen.h"

#include <QVariant>

#include <optional>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace corvanet {

class ActivityIndicator;

// Sets a new account password, by the old password or by a verification code
// sent to the account's phone or e-mail address; afterwards the user is
// signed out. The sequence lives in ChangePwdFlow; this page shows its state
// and forwards input.
class ChangePwdScreen : public Screen {
    Q_OBJECT
public:
    ChangePwdScreen(AppContext &context, Navigator &navigator, const QVariant &extra = {});

    void retranslate() override;
    void onShown() override;
    void onGoingAway() override;
    QCoro::Task<bool> onWillPop() override;

    ChangePwdFlow &flow() const { return *m_flow; }
    // The change button or Enter in a field.
    void submit();

private:
    struct FieldRow {
        QWidget *row = nullptr;
        QLabel *label = nullptr;
        QLineEdit *edit = nullptr;
        QLabel *error = nullptr;
        std::optional<TextPair> message;
    };

    FieldRow makeRow(QWidget *parent, const QString &objectName, bool password);
    void showError(FieldRow &row, const std::optional<TextPair> &message);
    void applyErrors(const ChangePwdFlow::Errors &errors);
    void refresh();
    ChangePwdFlow::Fields fields() const;

    ChangePwdFlow *m_flow;
    ChangePwdFlow::Mode m_shownMode;
    QLabel *m_title = nullptr;
    QWidget *m_choice;
    QAbstractButton *m_usePwd;
    QAbstractButton *m_useCode;
    QWidget *m_form;
    QWidget *m_receiverBox;
    QLabel *m_receiver;
    FieldRow m_code;
    QPushButton *m_sendCode;
    FieldRow m_old;
    FieldRow m_new;
    FieldRow m_repeat;
    QPushButton *m_submit;
    ActivityIndicator *m_spinner;
};

} // namespace corvanet
