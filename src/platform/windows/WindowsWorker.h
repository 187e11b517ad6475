#pragma once

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>

#include <type_traits>
#include <utility>

namespace corvanet::winadapter {

// Runs a system query on a pool thread and resumes the awaiting coroutine on
// its own thread with the result: queries that may take a while never hold up
// the user interface. A query that throws yields `fallback`, so that callers
// promised a result that never fails get one.
template<typename Query, typename Result = std::invoke_result_t<Query>>
QCoro::Task<Result> onWorker(Query query, Result fallback)
{
    QFuture<Result> future = QtConcurrent::run([query = std::move(query), fallback]() -> Result {
        try {
            return query();
        } catch (...) {
            return fallback;
        }
    });
    co_return co_await future;
}

} // namespace corvanet::winadapter
