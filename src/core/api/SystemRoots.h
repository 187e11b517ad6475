#pragma once

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QList>
#include <QSslCertificate>

#include <memory>
#include <optional>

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
    bool isRead() const { return m_roots.has_value(); }
    // The roots at once, for callers that cannot wait: a read under way is
    // waited for, none started yet is done on this thread.
    QList<QSslCertificate> now();

private:
    std::optional<QList<QSslCertificate>> m_roots;
    std::optional<QFuture<QList<QSslCertificate>>> m_reading;
};

} // namespace corvanet
