#include "core/util/OwnedSleep.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <coroutine>
#include <memory>
#include <utility>

namespace corvanet {
namespace {

// Resumes its coroutine once: when the timer fires or when the owner goes.
// Both connections have the timer as their context, so they end with the
// awaiter, which lives in the waiting coroutine until the wait is over. The
// timer is made on suspension and held by pointer: the awaiter must be
// movable (g++ copies or moves the operand of co_await).
class OwnedSleepAwaiter {
public:
    OwnedSleepAwaiter(QObject *owner, std::chrono::milliseconds period) : m_owner(owner), m_period(period) {}

    bool await_ready() const noexcept { return m_owner.isNull(); }

    void await_suspend(std::coroutine_handle<> waiter)
    {
        m_waiter = waiter;
        m_timer = std::make_unique<QTimer>();
        m_timer->setSingleShot(true);
        QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(), [this] { wake(); });
        QObject::connect(m_owner.data(), &QObject::destroyed, m_timer.get(), [this] { wake(); });
        m_timer->start(m_period);
    }

    void await_resume() const noexcept {}

private:
    void wake()
    {
        m_timer->stop();
        // Once: the second source may still fire before the frame moves on.
        if (auto waiter = std::exchange(m_waiter, {}))
            waiter.resume(); // may end the frame, and this awaiter with it
    }

    QPointer<QObject> m_owner;
    std::chrono::milliseconds m_period;
    std::unique_ptr<QTimer> m_timer;
    std::coroutine_handle<> m_waiter;
};

} // namespace

QCoro::Task<> sleepWhileAlive(QObject *owner, std::chrono::milliseconds period)
{
    co_await OwnedSleepAwaiter(owner, period);
}

} // namespace corvanet
