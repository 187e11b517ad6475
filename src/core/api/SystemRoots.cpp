/*
 * Reads the system's CA certificates on a pool thread and lets callers wait for them in two ways.
 * get() and RootsGate suspend a coroutine on the future from reading(), while now() blocks its
 * thread. The gate differs from get() in that its owner can end the wait early with close().
 */
#include "core/api/SystemRoots.h"

#include <QCoro/QCoroFuture>
#include <QFutureWatcher>
#include <QPromise>
#include <QSslConfiguration>
#include <QThreadPool>

#include <utility>

namespace corvanet {

QFuture<QList<QSslCertificate>> SystemRoots::reading()
{
    if (!m_reading) {
        // QPromise can only be moved; the shared pointer makes the lambda copyable and keeps the
        // promise alive until the pool thread has finished it.
        auto promise = std::make_shared<QPromise<QList<QSslCertificate>>>();
        m_reading = promise->future();
        promise->start();
        QThreadPool::globalInstance()->start([promise] {
            promise->addResult(QSslConfiguration::systemCaCertificates());
            promise->finish();
        });
    }
    return *m_reading;
}

QCoro::Task<QList<QSslCertificate>> SystemRoots::get()
{
    if (m_roots)
        co_return *m_roots;
    // Whoever awaits keeps the object alive until the read has finished.
    const std::shared_ptr<SystemRoots> self = shared_from_this();
    const QFuture<QList<QSslCertificate>> read = reading();
    QList<QSslCertificate> roots = co_await read;
    // now() may have stored the roots during the wait; those are kept.
    if (!self->m_roots)
        self->m_roots = roots;
    co_return roots;
}

RootsGate::RootsGate() = default;
RootsGate::~RootsGate() = default;

void RootsGate::Awaiter::await_suspend(std::coroutine_handle<> waiter)
{
    m_gate->m_waiters.push_back(waiter);
    // A watcher, not QFuture::then with a context: the watch must end quietly
    // when the client goes before the read is done.
    if (!m_gate->m_watcher) {
        m_gate->m_watcher = std::make_unique<QFutureWatcher<QList<QSslCertificate>>>();
        RootsGate *gate = m_gate;
        QObject::connect(gate->m_watcher.get(), &QFutureWatcherBase::finished, gate->m_watcher.get(),
                         [gate] { gate->wakeAll(); });
    }
    m_gate->m_watcher->setFuture(m_roots->reading());
}

// HttpClient::close() clears its alive flag before calling this, so a send() resumed here returns
// without touching the client.
void RootsGate::close()
{
    m_closed = true;
    wakeAll();
}

void RootsGate::wakeAll()
{
    // The list is emptied before anyone resumes: a waiter that runs on may wait again or take the
    // gate down, and the loop uses its local copy alone.
    const std::vector<std::coroutine_handle<>> waiters = std::exchange(m_waiters, {});
    for (std::coroutine_handle<> waiter : waiters)
        waiter.resume();
}

QList<QSslCertificate> SystemRoots::now()
{
    if (!m_roots) {
        if (m_reading) {
            // Waits for the read already under way instead of parsing the store a second time.
            m_reading->waitForFinished();
            m_roots = m_reading->result();
        } else {
            m_roots = QSslConfiguration::systemCaCertificates();
        }
    }
    return *m_roots;
}

} // namespace corvanet
