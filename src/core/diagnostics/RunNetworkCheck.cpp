#include "core/diagnostics/RunNetworkCheck.h"

#include "core/diagnostics/NetCheck.h"
#include "core/diagnostics/NetCheckText.h"
#include "core/logging/AppLogger.h"
#include "core/tunnel/AccessServerClient.h"
#include "core/tunnel/Servers.h"
#include "core/tunnel/VpnHandler.h"

#include <QCoro/QCoroSignal>
#include <QElapsedTimer>

namespace corvanet {

QCoro::Task<QList<ServerItem>> awaitServerLines(QPointer<Servers> servers)
{
    if (!servers)
        co_return {};
    if (servers->state() == Servers::State::Idle)
        co_return co_await servers->build();
    while (servers && servers->state() == Servers::State::Loading)
        co_await qCoro(servers.data(), &Servers::changed);
    if (!servers || servers->state() != Servers::State::Data)
        co_return {};
    co_return servers->list();
}

QCoro::Task<std::optional<QString>> networkReport(NetworkCheckServices s, QPointer<QObject> screen,
                                                  ServerLinesSource serverLines)
{
    // The screen is checked again after every step: when the client ends, the
    // window goes before the services the steps use, and a step under way
    // then still ends, later, with nothing left to run the next one on.
    if (!screen)
        co_return std::nullopt;
    // Every awaited result goes into a local first: g++ 12 mishandles some
    // temporaries that live across a co_await inside a larger expression.
    QList<ServerItem> lines;
    if (serverLines)
        lines = co_await serverLines();
    if (!screen)
        co_return std::nullopt;

    QString report = netcheck::reportHeader();
    for (const ServerItem &line : lines) {
        QElapsedTimer clock;
        clock.start();
        AccessRequestOptions options;
        options.caCertificate = line.caCertificate;
        const QUrl url = AccessServerClient::buildUrl(line.server, line.wgPort, QStringLiteral("/"), {});
        const AccessOutcome outcome = co_await s.accessServers.get(url, options);
        if (!screen)
            co_return std::nullopt;
        const qint64 elapsed = clock.elapsed();
        // Any answer is a status line, 403 and 404 included; only a request
        // that got no answer is an error line.
        report += outcome.response ? netcheck::serverStatusLine(line, outcome.response->status, elapsed)
                                   : netcheck::serverErrorLine(line, outcome.error, elapsed);
    }

    const QStringList listing = co_await s.vpnHandler.getSysDns();
    if (!screen)
        co_return std::nullopt;
    report += netcheck::dnsListingLine(listing);
    const QString publicIp = co_await s.netCheck.getPublicIp();
    if (!screen)
        co_return std::nullopt;
    report += netcheck::publicIpLine(publicIp);
    const QString connectivity = co_await s.netCheck.getConnectivityResult();
    if (!screen)
        co_return std::nullopt;
    report += netcheck::connectivityLine(connectivity);

    const QStringList sites = s.netCheck.targets().testSites;
    for (const QString &site : sites) {
        const QString result = co_await s.netCheck.getDnsResult(NetCheckTargets::hostOfSite(site));
        if (!screen)
            co_return std::nullopt;
        report += netcheck::dnsResultLine(site, result);
    }
    for (const QString &site : sites) {
        const QString result = co_await s.netCheck.checkTcpReachable(NetCheckTargets::hostOfSite(site));
        if (!screen)
            co_return std::nullopt;
        report += netcheck::tcpResultLine(site, result);
    }
    for (const QString &site : sites) {
        const QString result = co_await s.netCheck.checkHttpReachable(QStringLiteral("https://") + site);
        if (!screen)
            co_return std::nullopt;
        report += netcheck::httpResultLine(site, result);
    }

    const QString networkInfo = co_await s.netCheck.getNetworkInfo();
    if (!screen)
        co_return std::nullopt;
    report += netcheck::networkInfoLine(networkInfo);
    co_return report;
}

QCoro::Task<> RunNetworkCheck(NetworkCheckServices services, QPointer<QObject> screen, ServerLinesSource serverLines)
{
    AppLogger &logger = services.logger;
    const std::optional<QString> report = co_await networkReport(services, std::move(screen), std::move(serverLines));
    if (report)
        logger.i(*report);
}

} // namespace corvanet
