/*
 * Runs the single probes of the network diagnostics as coroutines, each ending in one text. Name
 * lookup and the TCP test use Qt directly, HTTP goes through probeGet, and the connection kinds
 * and Wi-Fi details come from the two platform objects; the wording is left to the functions in
 * netcheck. Timing and the platform objects are held by reference, so they must outlive this
 * object, and the object must outlive its running probes, because some read members again after a
 * wait.
 */
#include "core/diagnostics/NetCheck.h"

#include "core/diagnostics/NetCheckText.h"
#include "core/diagnostics/ProbeHttp.h"
#include "platform/ConnectivityInfo.h"
#include "platform/WifiInfo.h"

#include <QCoro/QCoroSignal>
#include <QElapsedTimer>
#include <QHostInfo>
#include <QPointer>
#include <QTcpSocket>
#include <QUrl>

#include <array>
#include <memory>

namespace corvanet {

namespace {

// Awaits QHostInfo::lookupHost. The callback's context object is deleted
// later, never while it delivers the result that resumes the coroutine.
class HostLookup {
public:
    explicit HostLookup(QString host) : m_host(std::move(host)) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        auto *context = new QObject;
        // The lambda owns a share of the result and its own copies of the pointer and handle.
        // Resuming comes last because the coroutine may run to its end inside that call and
        // destroy this HostLookup; the result is stored and the deletion queued by then.
        QHostInfo::lookupHost(m_host, context, [context, result = m_result, waiter](const QHostInfo &info) {
            *result = info;
            context->deleteLater();
            waiter.resume();
        });
    }
    QHostInfo await_resume() const { return *m_result; }

private:
    QString m_host;
    std::shared_ptr<QHostInfo> m_result = std::make_shared<QHostInfo>();
};

QStringList splitList(const char *text)
{
    QStringList out;
    // SkipEmptyParts drops "" but not a part made of blanks, hence the second test: "a, b, ,,"
    // gives "a" and "b", in that order.
    for (const QString &part : QString::fromUtf8(text).split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (!part.trimmed().isEmpty())
            out << part.trimmed();
    return out;
}

} // namespace

NetCheckTargets NetCheckTargets::fromBuild()
{
    NetCheckTargets t;
    t.testSites = {QStringLiteral(CORVANET_NETCHECK_MAKER_SITE), QStringLiteral(CORVANET_DEFAULT_API_HOST),
                   QStringLiteral(CORVANET_NETCHECK_GLOBAL_SEARCH_SITE), QStringLiteral(CORVANET_NETCHECK_CN_SEARCH_SITE)};
    t.ipEchoUrls = ipEchoUrlsFor(splitList(CORVANET_NETCHECK_IP_ECHO_HOSTS));
    return t;
}

QStringList NetCheckTargets::ipEchoUrlsFor(const QStringList &hosts)
{
    QStringList urls;
    // The path depends on the position alone: of five hosts, those at 0 to 2 get "/ip" and those
    // at 3 and 4 get "/". Reordering the build's host list therefore changes which URL a host is
    // asked for.
    for (qsizetype i = 0; i < hosts.size(); ++i)
        urls << QStringLiteral("https://") + hosts.at(i) + (i < 3 ? QStringLiteral("/ip") : QStringLiteral("/"));
    return urls;
}

QString NetCheckTargets::hostOfSite(const QString &site)
{
    // The scheme is added so that QUrl reads the site as host and port, not as a scheme or path. A
    // site it cannot parse comes back unchanged.
    const QUrl url(QStringLiteral("https://") + site);
    const QString host = url.isValid() ? url.host() : QString();
    return host.isEmpty() ? site : host;
}

NetCheck::NetCheck(const Timing &timing, ConnectivityInfo &connectivity, WifiInfo &wifi, TlsProvider tls,
                   NetCheckTargets targets)
    : m_timing(timing), m_connectivity(connectivity), m_wifi(wifi), m_tls(std::move(tls)), m_targets(std::move(targets))
{
}

std::optional<QSslConfiguration> NetCheck::tls() const
{
    // An empty provider gives nullopt, which makes probeGet leave the request's TLS settings
    // alone. The provider is called anew for each check, so a changed configuration takes effect
    // with the next one.
    if (!m_tls)
        return std::nullopt;
    return m_tls();
}

QCoro::Task<QString> NetCheck::getDnsResult(QString host)
{
    HostLookup lookup(host);
    const QHostInfo info = co_await lookup;
    if (info.error() != QHostInfo::NoError)
        co_return netcheck::dnsFailed(info.errorString());
    QStringList addresses;
    for (const QHostAddress &address : info.addresses())
        addresses << address.toString();
    if (addresses.isEmpty())
        co_return netcheck::dnsNoAddress();
    co_return netcheck::dnsResolved(host, addresses);
}

QCoro::Task<QString> NetCheck::checkTcpReachable(QString host)
{
    const quint16 port = m_targets.tcpPort;
    QTcpSocket socket;
    socket.connectToHost(host, port);
    // The state changes several times on the way (lookup, connecting), so each change only leads
    // to another look. The loop ends on success or when the socket has fallen back to unconnected.
    while (socket.state() != QAbstractSocket::ConnectedState && socket.state() != QAbstractSocket::UnconnectedState)
        co_await qCoro(&socket, &QAbstractSocket::stateChanged);
    if (socket.state() == QAbstractSocket::ConnectedState) {
        socket.abort();
        co_return netcheck::tcpConnected(host, port);
    }
    co_return netcheck::tcpFailed(host, port, socket.errorString());
}

QCoro::Task<QString> NetCheck::checkHttpReachable(QString url)
{
    QElapsedTimer clock;
    clock.start();
    // Arguments are built outside the co_await: g++ 12 miscompiles braced lists there.
    const QUrl target(url);
    const ProbeLimits limits{std::nullopt, m_timing.httpProbeTimeout};
    const std::optional<QSslConfiguration> tlsConfig = tls();
    const ProbeReply reply = co_await probeGet(target, limits, tlsConfig);
    const qint64 elapsed = clock.elapsed();
    if (!reply.status)
        co_return netcheck::httpFailed(reply.error);
    co_return netcheck::httpAnswered(url, *reply.status, elapsed);
}

QCoro::Task<QString> NetCheck::getPublicIp()
{
    QStringList notes;
    // A copy, because setTargets may replace the list while the loop is suspended.
    const QStringList services = m_targets.ipEchoUrls;
    const ProbeLimits limits{m_timing.publicIpTimeout, std::nullopt};
    const std::optional<QSslConfiguration> tlsConfig = tls();
    for (const QString &service : services) {
        const QUrl target(service);
        const ProbeReply reply = co_await probeGet(target, limits, tlsConfig);
        if (!reply.status) {
            notes << netcheck::ipErrorNote(service, reply.error);
        } else if (*reply.status == 200) {
            if (!reply.body.isEmpty())
                co_return QString::fromUtf8(reply.body);
            notes << netcheck::ipParseFailedNote(service);
        } else if (*reply.status >= 200 && *reply.status <= 299) {
            notes << netcheck::ipStatusNote(service, *reply.status);
        } else {
            notes << netcheck::ipErrorNote(service, QStringLiteral("HTTP status %1").arg(*reply.status));
        }
    }
    co_return netcheck::joinIpNotes(notes);
}

QCoro::Task<QString> NetCheck::getConnectivityResult()
{
    const QList<ConnectivityKind> kinds = co_await m_connectivity.checkConnectivity();
    QStringList names;
    for (ConnectivityKind kind : kinds)
        names << connectivityKindName(kind);
    co_return netcheck::connectivityText(names);
}

QCoro::Task<QString> NetCheck::getNetworkInfo()
{
    // The positions must match the labels in networkInfoText, which pairs them by index. The
    // values are fetched one after the other, and m_wifi is used again after each wait.
    std::array<std::optional<QString>, 7> values;
    values[0] = co_await m_wifi.getWifiName();
    values[1] = co_await m_wifi.getWifiBSSID();
    values[2] = co_await m_wifi.getWifiIP();
    values[3] = co_await m_wifi.getWifiIPv6();
    values[4] = co_await m_wifi.getWifiSubmask();
    values[5] = co_await m_wifi.getWifiBroadcast();
    values[6] = co_await m_wifi.getWifiGatewayIP();
    co_return netcheck::networkInfoText(values);
}

} // namespace corvanet
