#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <optional>

namespace corvanet::test {

// QCoro::waitFor of this Qt/QCoro version does not pass exceptions on, so a
// test that expects a task to fail awaits it through this wrapper: the
// failure's text, or nothing when the task succeeded.
template<typename T>
QCoro::Task<std::optional<QString>> failureOf(QCoro::Task<T> task)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &err) {
        co_return QString::fromUtf8(err.what());
    }
    co_return std::nullopt;
}

} // namespace corvanet::test
