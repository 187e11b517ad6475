#pragma once

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QList>
#include <QSslCertificate>

#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

template <typename T>
class QFutureWatcher;

namespace corvanet {

// The system's trusted root certificates, for clients that list them next to
// authorities of their own (adding any authority switches off Qt's loading of
// the roots on demand). Reading them parses every file of the system's store,
// so it happens once, on a worker thread, and the clients of a process share
// one object (AppContext hands the same one to each).
class SystemRoots : public std::enable_shared_from_this<SystemRoots> {
public:
    // The roots; the first call starts the read, later ones wait for it.
    QCoro::Task<QList<QSslCertificate>> get();
    // The read, started when it was not yet.
    QFuture<QList<QSslCertificate>> reading();
    bool isRead() const { return m_roots.has_value() || (m_reading && m_reading->isFinished()); }
    // The roots at once, for callers that cannot wait: a read under way is
    // waited for, none started yet is done on this thread.
    QList<QSslCertificate> now();

private:
    std::optional<QList<QSslCertificate>> m_roots;
    std::optional<QFuture<QList<QSslCertificate>>> m_reading;
};

// Where a client's requests wait for the roots to be read. close() resumes
// every waiter at once, while the client ends and what the requests return to
// still exists; waits after that end at once. Left to the read's own end
// they would resume later, onto whatever went in the meantime. The watch on
// the read ends with the gate (owned by the client).
class RootsGate {
public:
    RootsGate();
    ~RootsGate();
    RootsGate(const RootsGate &) = delete;
    RootsGate &operator=(const RootsGate &) = delete;

    class Awaiter {
    public:
        Awaiter(RootsGate &gate, std::shared_ptr<SystemRoots> roots) : m_gate(&gate), m_roots(std::move(roots)) {}
        bool await_ready() const { return m_gate->m_closed || m_roots->isRead(); }
        void await_suspend(std::coroutine_handle<> waiter);
        void await_resume() const noexcept {}

    private:
        RootsGate *m_gate;
        std::shared_ptr<SystemRoots> m_roots;
    };

    // Ends when `roots` are read or the gate is closed; the caller checks
    // which before it goes on.
    Awaiter wait(std::shared_ptr<SystemRoots> roots) { return Awaiter(*this, std::move(roots)); }
    void close();
    bool isClosed() const { return m_closed; }

private:
    void wakeAll();

    std::unique_ptr<QFutureWatcher<QList<QSslCertificate>>> m_watcher;
    std::vector<std::coroutine_handle<>> m_waiters;
    bool m_closed = false;
};

} // namespace corvanet
