#pragma once

#include "core/logging/AppLogger.h"

#include <QCoro/QCoroTask>

#include <exception>

namespace corvanet {

// Starts a task without waiting for it ("started and not waited for"). An
// exception escaping it reaches the error capture instead of vanishing.
template<typename T>
void detach(QCoro::Task<T> task, AppLogger &logger)
{
    [](QCoro::Task<T> t, AppLogger &log) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (const std::exception &err) {
            log.reportError(QString::fromUtf8(err.what()));
        } catch (...) {
            log.reportError(QStringLiteral("unknown error"));
        }
    }(std::move(task), logger);
}

} // namespace corvanet
