#include "core/api/SystemRoots.h"

#include <QCoro/QCoroFuture>
#include <QPromise>
#include <QSslConfiguration>
#include <QThreadPool>

namespace corvanet {

QCoro::Task<QList<QSslCertificate>> SystemRoots::get()
{
    if (m_roots)
        co_return *m_roots;
    if (!m_reading) {
        auto promise = std::make_shared<QPromise<QList<QSslCertificate>>>();
        m_reading = promise->future();
        promise->start();
        QThreadPool::globalInstance()->start([promise] {
            promise->addResult(QSslConfiguration::systemCaCertificates());
            promise->finish();
        });
    }
    // Whoever awaits keeps the object alive until the read has finished.
    const std::shared_ptr<SystemRoots> self = shared_from_this();
    const QFuture<QList<QSslCertificate>> reading = *m_reading;
    QList<QSslCertificate> roots = co_await reading;
    if (!self->m_roots)
        self->m_roots = roots;
    co_return roots;
}

QList<QSslCertificate> SystemRoots::now()
{
    if (!m_roots) {
        if (m_reading) {
            m_reading->waitForFinished();
            m_roots = m_reading->result();
        } else {
            m_roots = QSslConfiguration::systemCaCertificates();
        }
    }
    return *m_roots;
}

} // namespace corvanet
