#include "core/tunnel/ResolveDomain.h"

#include <QCoro/QCoroSignal>
#include <QHostInfo>
#include <QObject>
#include <QRegularExpression>

#include <memory>

namespace corvanet {

namespace {

// Carries the lookup's answer to the awaiting coroutine; owned by its frame, so
// it outlives the wait.
class LookupWaiter : public QObject {
    Q_OBJECT
signals:
    void done(const QHostInfo &info);
};

} // namespace

bool isDottedIpv4(const QString &host)
{
    static const QRegularExpression pattern(
        QStringLiteral("^((25[0-5]|2[0-4]\\d|1\\d{2}|[1-9]?\\d)(\\.|\\z)){4}\\z"));
    return pattern.match(host).hasMatch();
}

QCoro::Task<std::optional<QString>> resolveDomain(QString host)
{
    if (isDottedIpv4(host))
        co_return host;
    if (host.isEmpty())
        co_return std::nullopt;

    auto waiter = std::make_unique<LookupWaiter>();
    LookupWaiter *w = waiter.get();
    // Listen before asking, in case the answer comes from the cache at once.
    auto answer = qCoro(w, &LookupWaiter::done);
    QHostInfo::lookupHost(host, w, [w](const QHostInfo &info) { emit w->done(info); });
    const QHostInfo info = co_await std::move(answer);
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
        co_return std::nullopt;
    co_return info.addresses().constFirst().toString();
}

} // namespace corvanet

#include "ResolveDomain.moc"
