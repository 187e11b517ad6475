#pragma once

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace corvanet {

// Runs `work` (a blocking native call) on the global thread pool; the caller
// resumes on its own thread with the result, or with the exception `work`
// threw. Queries that may take a while so never hold up the user interface.
template<typename Work>
QCoro::Task<std::invoke_result_t<Work>> callOnWorker(Work work)
{
    using Result = std::invoke_result_t<Work>;
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        try {
            if constexpr (std::is_void_v<Result>)
                work();
            else
                promise->addResult(work());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    // Rethrows a failure of the worker.
    if constexpr (std::is_void_v<Result>)
        co_await future;
    else
        co_return co_await future;
}

namespace winadapter {

// As callOnWorker, for callers promised a result that never fails: a query
// that throws yields `fallback`.
template<typename Query, typename Result = std::invoke_result_t<Query>>
QCoro::Task<Result> onWorker(Query query, Result fallback)
{
    try {
        co_return co_await callOnWorker(std::move(query));
    } catch (...) {
    }
    co_return fallback;
}

} // namespace winadapter

} // namespace corvanet
