#include "platform/linux/ProcessWait.h"

#include <QProcess>
#include <QTimer>

#include <coroutine>
#include <memory>
#include <utility>

namespace corvanet {
namespace {

// Resumes its coroutine once, at the first state change or at the limit.
// Both connections have the timer as their context, so they end with the
// awaiter, which lives in the waiting coroutine until the wait is over.
// The wake after a state change is posted, not run inside the emission:
// QProcess announces NotRunning before it records why a program failed to
// start, and a coroutine resumed there would read no error and could destroy
// the process while it is still emitting. The
// timer is made on suspension and held by pointer: the awaiter must be
// movable (g++ copies or moves the operand of co_await).
class StateChangeAwaiter {
public:
    StateChangeAwaiter(QProcess &process, std::optional<std::chrono::milliseconds> limit)
        : m_process(&process), m_limit(limit)
    {
    }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> waiter)
    {
        m_waiter = waiter;
        m_timer = std::make_unique<QTimer>();
        // Not a queued connection: that would copy the signal's private tag,
        // which Qt passes as a null pointer.
        QObject::connect(m_process, &QProcess::stateChanged, m_timer.get(), [this](QProcess::ProcessState) {
            QMetaObject::invokeMethod(m_timer.get(), [this] { wake(); }, Qt::QueuedConnection);
        });
        if (m_limit) {
            m_timer->setSingleShot(true);
            QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(), [this] { wake(); });
            m_timer->start(*m_limit);
        }
    }

    void await_resume() const noexcept {}

private:
    void wake()
    {
        m_timer->stop();
        if (auto waiter = std::exchange(m_waiter, {}))
            waiter.resume(); // may end the frame, and this awaiter with it
    }

    QProcess *m_process;
    std::optional<std::chrono::milliseconds> m_limit;
    std::unique_ptr<QTimer> m_timer;
    std::coroutine_handle<> m_waiter;
};

} // namespace

QCoro::Task<> waitForStateChange(QProcess &process, std::optional<std::chrono::milliseconds> limit)
{
    co_await StateChangeAwaiter(process, limit);
}

} // namespace corvanet
