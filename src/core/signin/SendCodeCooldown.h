#pragma once

#include "core/util/Timing.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

class QTimer;

namespace corvanet {

class Api;
class Clock;
class PreferenceStore;
class UiPort;

// The send-code button's state on the screens that send verification codes:
// "sending", and the 60-second cooldown after a successful send. The time of
// the last successful send is kept in SPKey_SendTime, so the cooldown carries
// over between screens and across restarts. One instance per open screen.
class SendCodeCooldown : public QObject {
    Q_OBJECT
public:
    static constexpr int kSeconds = 60;

    SendCodeCooldown(PreferenceStore &prefs, const Clock &clock, const Timing &timing, QObject *parent = nullptr);
    ~SendCodeCooldown() override;

    // On opening a screen: a send less than 58 whole seconds ago resumes the
    // countdown at 59 minus the elapsed seconds.
    void restore();
    // After a successful send: stores now in SPKey_SendTime and counts down
    // from 60, one step per Timing::cooldownTick, until it reaches 0.
    void start();
    // Cancels the countdown and sets it back to 60.
    void stop();

    int countdown() const { return m_countdown; }
    bool isRunning() const;
    bool isSending() const { return m_sending; }

    // The button is usable: nothing in flight, no cooldown, and the receiver
    // is a mobile number or an e-mail address.
    bool canSend(const QString &receiver) const;
    // "发送中"/"Sending", "<n>s" during the cooldown, else "发送验证码"/"Send verification code".
    QString buttonText(bool chinese) const;

    // The whole send: marks sending, asks the backend to send a code for
    // `purpose` to `receiver`, starts the cooldown on success or shows the
    // refusal (the hourly limit 5009009 has its own text). True when sent.
    // `ui` is the application's port, which outlives the screen: a refusal
    // that comes after the screen closed is still shown.
    QCoro::Task<bool> send(Api &api, UiPort &ui, QString receiver, int purpose);

signals:
    // Countdown, running or sending changed: refresh the button.
    void changed();

private:
    void startTimer();
    void dropTimer();
    void tick();
    void setSending(bool on);

    PreferenceStore &m_prefs;
    const Clock &m_clock;
    const Timing m_timing;
    int m_countdown = kSeconds;
    bool m_sending = false;
    QPointer<QTimer> m_timer;
};

} // namespace corvanet
