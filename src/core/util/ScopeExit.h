#pragma once

#include <functional>
#include <utility>

namespace corvanet {

// Runs its action when it goes out of scope: on every way out of a
// coroutine, also when a wait throws.
class ScopeExit {
public:
    explicit ScopeExit(std::function<void()> action) : m_action(std::move(action)) {}
    ~ScopeExit() { m_action(); }
    ScopeExit(const ScopeExit &) = delete;
    ScopeExit &operator=(const ScopeExit &) = delete;

private:
    std::function<void()> m_action;
};

} // namespace corvanet
