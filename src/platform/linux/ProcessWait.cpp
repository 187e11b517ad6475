#include "platform/linux/ProcessWait.h"

#include <QProcess>
#include <QTimer>

#include <coroutine>
#include <utility>

namespace corvanet {
namespace {

// Resumes its coroutine once, at the first state change or at the limit.
// Both connections have the timer as their context, so they end with the
// awaiter, which lives in the waiting coroutine until the wait is over.
class StateChangeAwaiter {
public:
    StateChangeAwaiter(QProcess &process, std::optional<std::chrono::milliseconds> limit)
        : m_process(process), m_limit(limit)
    {
    }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> waiter)
    {
        m_waiter = waiter;
        QObject::connect(&m_process, &QProcess::stateChanged, &m_timer, [this](QProcess::ProcessState) { wake(); });
        if (m_limit) {
            m_timer.setSingleShot(true);
            QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { wake(); });
            m_timer.start(*m_limit);
        }
    }

    void await_resume() const noexcept {}

private:
    void wake()
    {
        m_timer.stop();
        if (auto waiter = std::exchange(m_waiter, {}))
            waiter.resume(); // may end the frame, and this awaiter with it
    }

    QProcess &m_process;
    std::optional<std::chrono::milliseconds> m_limit;
    QTimer m_timer;
    std::coroutine_handle<> m_waiter;
};

} // namespace

QCoro::Task<> waitForStateChange(QProcess &process, std::optional<std::chrono::milliseconds> limit)
{
    // A named awaiter: it holds a timer, which cannot be moved.
    StateChangeAwaiter awaiter(process, limit);
    co_await awaiter;
}

} // namespace corvanet
