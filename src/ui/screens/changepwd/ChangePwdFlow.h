#pragma once

#include "core/util/Timing.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace corvanet {

class Api;
class Clock;
class Config;
class PreferenceStore;
class SendCodeCooldown;
class UiPort;

// A Chinese/English text pair, picked when shown so a language switch
// re-applies it.
struct TextPair {
    QString zh;
    QString en;
    bool operator==(const TextPair &) const = default;
};

// The change password sequence without widgets: the mode and back rules, the
// receiver and purpose for the account, the send-code cooldown shared with
// the quick login screen, the form's validators, the change request with its
// refusal texts and, after success, the sign-out.
class ChangePwdFlow : public QObject {
    Q_OBJECT
public:
    // "" (choice of method), "pwd" (old password) and "code" (verification code).
    enum class Mode { choice, pwd, code };

    static constexpr int kPurposeMobile = 17;
    static constexpr int kPurposeEmail = 32;
    static inline const QString kPasswordPattern = QStringLiteral("^[0-9a-zA-Z]{6,8}$");

    // The four text fields; they keep their texts across mode changes.
    struct Fields {
        QString oldPassword;
        QString code;
        QString newPassword;
        QString repeat;
    };
    // One message per field that failed; only the fields of the current mode are checked.
    struct Errors {
        std::optional<TextPair> oldPassword;
        std::optional<TextPair> code;
        std::optional<TextPair> newPassword;
        std::optional<TextPair> repeat;
        bool any() const { return oldPassword || code || newPassword || repeat; }
    };

    ChangePwdFlow(Api &api, Config &config, PreferenceStore &prefs, const Clock &clock, const Timing &timing,
                  UiPort &ui, const QString &username, QObject *parent = nullptr);
    ~ChangePwdFlow() override;

    Mode mode() const { return m_mode; }
    bool leavingAllowed() const { return m_leavingAllowed; }
    // Picks a method on the choice page; back then returns to the choice.
    void choose(Mode mode);
    // The back action: true leaves the screen; otherwise the choice shows again.
    bool back();

    const QString &username() const { return m_username; }
    // The profile changed while the screen is open. The mode stays as it is.
    void setUsername(const QString &username);
    bool isMobileAccount() const;
    // A mobile number or e-mail address: the code form can be reached.
    bool offersCode() const;
    int purpose() const;
    QString maskedReceiver() const;

    SendCodeCooldown &cooldown() const { return *m_cooldown; }
    bool canSendCode() const;
    QString sendButtonText(bool chinese) const;
    // Restores a cooldown that another screen started (on opening).
    void restoreCooldown();
    // Stops the cooldown (on closing).
    void stopCooldown();
    QCoro::Task<bool> sendCode();

    static std::optional<TextPair> validateOldPassword(const QString &text);
    static std::optional<TextPair> validateNewPassword(const QString &text);
    static std::optional<TextPair> validateRepeat(const QString &repeat, const QString &newPassword);
    static std::optional<TextPair> validateCode(const QString &text);
    Errors validate(const Fields &fields) const;

    // The change request runs (the button shows its spinner).
    bool isChanging() const { return m_changing; }
    // Validates, then sends the change for the current mode. On success shows
    // the success toast and, Timing::afterPasswordChange later, clears the
    // tokens and goes to the entry screen. True when the backend accepted.
    QCoro::Task<bool> change(Fields fields);

    // The message for a refusal of the change request.
    static TextPair refusalText(qint64 code, const QString &msg);

signals:
    // Mode, receiver, cooldown or spinner changed.
    void changed();
    // The form was checked: show these messages under the fields.
    void validated(const corvanet::ChangePwdFlow::Errors &errors);

private:
    void setChanging(bool on);

    Api &m_api;
    Config &m_config;
    const Timing m_timing;
    UiPort &m_ui;
    QString m_username;
    Mode m_mode;
    bool m_leavingAllowed = true;
    bool m_changing = false;
    SendCodeCooldown *m_cooldown;
};

} // namespace corvanet
