#include "core/util/OwnedSleep.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <coroutine>
#include <utility>

namespace corvanet {
namespace {

// Resumes its coroutine once: when the timer fires or when the owner goes.
// Both connections have the timer as their context, so they end with the
// awaiter, which lives in the waiting coroutine until the wait is over.
class OwnedSleepAwaiter {
public:
    OwnedSleepAwaiter(QObject *owner, std::chrono::milliseconds period) : m_owner(owner), m_period(period) {}

    bool await_ready() const noexcept { return m_owner.isNull(); }

    void await_suspend(std::coroutine_handle<> waiter)
    {
        m_waiter = waiter;
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { wake(); });
        QObject::connect(m_owner.data(), &QObject::destroyed, &m_timer, [this] { wake(); });
        m_timer.start(m_period);
    }

    void await_resume() const noexcept {}

private:
    void wake()
    {
        m_timer.stop();
        // Once: the second source may still fire before the frame moves on.
        if (auto waiter = std::exchange(m_waiter, {}))
            waiter.resume(); // may end the frame, and this awaiter with it
    }

    QPointer<QObject> m_owner;
    std::chrono::milliseconds m_period;
    QTimer m_timer;
    std::coroutine_handle<> m_waiter;
};

} // namespace

QCoro::Task<> sleepWhileAlive(QObject *owner, std::chrono::milliseconds period)
{
    // A named awaiter: it holds a timer, which cannot be moved.
    OwnedSleepAwaiter awaiter(owner, period);
    co_await awaiter;
}

} // namespace corvanet
