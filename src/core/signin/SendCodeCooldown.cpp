#include "core/signin/SendCodeCooldown.h"

#include "core/api/Api.h"
#include "core/storage/PrefKeys.h"
#include "core/storage/PreferenceStore.h"
#include "core/util/Clock.h"
#include "core/util/Patterns.h"
#include "core/util/UiPort.h"

#include <QTimer>

#include <algorithm>

namespace corvanet {
namespace {

QString sendRefusalText(const UiPort &ui, const HttpResponse &response)
{
    if (response.code() == 5009009)
        return ui.tr2(QStringLiteral("1小时内验证码发送已达上限，请稍后再试"),
                      QStringLiteral("The verification code sending limit has been reached within 1 hour. "
                                     "Please try again later."));
    const QString msg = response.msg();
    return msg.isEmpty() ? ui.tr2(QStringLiteral("未知错误"), QStringLiteral("Unknown mistake")) : msg;
}

// Built outside the coroutine: g++ 12 cannot put a braced JSON literal in a coroutine frame.
Json sendBody(const QString &receiver, int purpose)
{
    return Json{{"to", ss(receiver)}, {"purpose", purpose}};
}

} // namespace

SendCodeCooldown::SendCodeCooldown(PreferenceStore &prefs, const Clock &clock, const Timing &timing, QObject *parent)
    : QObject(parent), m_prefs(prefs), m_clock(clock), m_timing(timing)
{
}

SendCodeCooldown::~SendCodeCooldown() = default;

void SendCodeCooldown::dropTimer()
{
    if (!m_timer)
        return;
    // May run inside the timer's own timeout: stop it now, delete it later.
    m_timer->stop();
    m_timer->deleteLater();
    m_timer = nullptr;
}

void SendCodeCooldown::restore()
{
    const auto sentAt = m_prefs.getInt(PrefKey::SPKey_SendTime);
    if (!sentAt)
        return;
    const qint64 elapsed = (m_clock.nowMs() - *sentAt) / 1000; // toward zero
    if (elapsed >= 58)
        return;
    // A send time in the future (the clock was set back) would otherwise lock
    // the button for longer than one cooldown.
    m_countdown = int(std::min<qint64>(59 - elapsed, kSeconds));
    startTimer();
}

void SendCodeCooldown::start()
{
    m_prefs.setInt(PrefKey::SPKey_SendTime, m_clock.nowMs());
    m_countdown = kSeconds;
    startTimer();
}

void SendCodeCooldown::startTimer()
{
    dropTimer();
    auto *timer = new QTimer(this);
    timer->setInterval(m_timing.cooldownTick);
    connect(timer, &QTimer::timeout, this, &SendCodeCooldown::tick);
    m_timer = timer;
    timer->start();
    emit changed();
}

void SendCodeCooldown::tick()
{
    --m_countdown;
    if (m_countdown <= 0)
        stop();
    else
        emit changed();
}

void SendCodeCooldown::stop()
{
    dropTimer();
    m_countdown = kSeconds;
    emit changed();
}

void SendCodeCooldown::setSending(bool on)
{
    if (m_sending == on)
        return;
    m_sending = on;
    emit changed();
}

bool SendCodeCooldown::isRunning() const
{
    return !m_timer.isNull();
}

bool SendCodeCooldown::canSend(const QString &receiver) const
{
    return !m_sending && !isRunning() && (isMobile(receiver) || isEmail(receiver));
}

QString SendCodeCooldown::buttonText(bool chinese) const
{
    if (m_sending)
        return chinese ? QStringLiteral("发送中") : QStringLiteral("Sending");
    if (isRunning())
        return QString::number(m_countdown) + QLatin1Char('s');
    return chinese ? QStringLiteral("发送验证码") : QStringLiteral("Send verification code");
}

QCoro::Task<bool> SendCodeCooldown::send(Api &api, UiPort &ui, QString receiver, int purpose)
{
    QPointer<SendCodeCooldown> self(this);
    setSending(true);
    const auto response = co_await api.sendSim(sendBody(receiver, purpose));
    const bool sent = response && response->code() == 0;
    // A refusal is the user's to read even when the screen is gone: the
    // port shows it over whatever screen is current now.
    if (response && !sent)
        ui.showError(sendRefusalText(ui, *response));
    // The screen closed meanwhile: nothing of it is left to update.
    if (!self)
        co_return false;
    if (sent) {
        m_sending = false;
        start();
        co_return true;
    }
    setSending(false);
    co_return false;
}

} // namespace corvanet
