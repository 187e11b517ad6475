#pragma once

#include "ui/shell/ModalLayer.h"

#include <QCoro/QCoroTask>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

namespace corvanet {

class Api;
class Navigator;
class UiPort;

// The one-time-password dialog: six digits, checked by the backend before it
// closes with true. Cancel, Escape and a tap outside close it with false, but
// not while a code is being verified: an accepted code would be lost.
class OtpInputModal : public ModalLayer {
    Q_OBJECT
public:
    OtpInputModal(Navigator &navigator, Api &api, UiPort &ui, QString mfaKey);

    // Submits: validates, then verifies the code (Confirm, or Enter in the field).
    void submit();
    bool isBusy() const { return m_busy; }
    QLineEdit *field() const { return m_field; }
    QString errorText() const;

    // The dialog open over the navigator, if any.
    static OtpInputModal *current(Navigator &navigator);

protected:
    void layoutContent() override;
    void onBack() override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QCoro::Task<> runSubmit(QString code);
    void setBusy(bool busy);
    void retranslate();

    Navigator &m_navigator;
    Api &m_api;
    UiPort &m_ui;
    QString m_mfaKey;
    bool m_busy = false;
    bool m_validated = false;

    QWidget *m_card;
    QLabel *m_title;
    QLineEdit *m_field;
    QLabel *m_error;
    QPushButton *m_cancel;
    QPushButton *m_confirm;
};

// Opens the dialog over the navigator for the one-time key; true when the
// code was accepted, false for Cancel or the dialog closed without a result.
QCoro::Task<bool> showOtpInputModal(Navigator &navigator, Api &api, UiPort &ui, QString mfaKey);

} // namespace corvanet
