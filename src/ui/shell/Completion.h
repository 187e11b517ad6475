#pragma once

#include <QVariant>

#include <coroutine>
#include <memory>
#include <utility>

namespace corvanet {

// A one-shot result that one coroutine awaits and the shell completes later:
// the value a pushed page is popped with, the value a dialog closes with.
// Completing twice keeps the first value. The waiter resumes inside
// complete(), after the caller's bookkeeping is done.
class Completion {
    struct State {
        bool done = false;
        QVariant value;
        std::coroutine_handle<> waiter;
    };

public:
    Completion() : m_state(std::make_shared<State>()) {}

    bool isDone() const { return m_state->done; }
    const QVariant &value() const { return m_state->value; }

    void complete(const QVariant &value = {})
    {
        if (m_state->done)
            return;
        m_state->done = true;
        m_state->value = value;
        // Keep the state alive while the waiter runs: it may drop the last other copy.
        auto keep = m_state;
        if (auto waiter = std::exchange(keep->waiter, {}))
            waiter.resume();
    }

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
        QVariant await_resume() const { return state->value; }
    };
    // co_await completion.wait() yields the completed value.
    Awaiter wait() const { return Awaiter{m_state}; }

private:
    std::shared_ptr<State> m_state;
};

} // namespace corvanet
