#pragma once

#include "core/util/Timing.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvanet {

class ConnectivityInfo;
class WifiInfo;

// What the diagnostics probe besides the account's lines.
struct NetCheckTargets {
    // Test sites in report order: host names, a ":port" may follow.
    QStringList testSites;
    // IP-echo services in the order they are asked: complete URLs.
    QStringList ipEchoUrls;
    // The port of the TCP test.
    quint16 tcpPort = 80;

    // The build's settings: the maker's domain, the default API host, an
    // international and a Chinese search site; the five IP-echo hosts.
    static NetCheckTargets fromBuild();
    // "https://" + host + "/ip" for the first three hosts, "https://" + host + "/" for the rest.
    static QStringList ipEchoUrlsFor(const QStringList &hosts);
    // The host part of a test site ("example.com:8443" -> "example.com").
    static QString hostOfSite(const QString &site);
};

// The probes of the network diagnostics. None fails: each turns whatever
// went wrong into its result text.
class NetCheck {
public:
    NetCheck(const Timing &timing, ConnectivityInfo &connectivity, WifiInfo &wifi,
             NetCheckTargets targets = NetCheckTargets::fromBuild());

    // Authorities trusted in addition to the system's roots (a dev build's CA).
    void setExtraCaCertificates(QList<QSslCertificate> cas);
    const NetCheckTargets &targets() const { return m_targets; }

    // The system resolver, all address families.
    QCoro::Task<QString> getDnsResult(QString host);
    // A TCP connection to the test port, closed at once; no time-out of its own.
    QCoro::Task<QString> checkTcpReachable(QString host);
    // GET with redirects followed, within Timing::httpProbeTimeout.
    QCoro::Task<QString> checkHttpReachable(QString url);
    // The first IP-echo service answering 200 with a body; else every service's note.
    QCoro::Task<QString> getPublicIp();
    QCoro::Task<QString> getConnectivityResult();
    QCoro::Task<QString> getNetworkInfo();

private:
    const QList<QSslCertificate> &trusted();

    const Timing &m_timing;
    ConnectivityInfo &m_connectivity;
    WifiInfo &m_wifi;
    NetCheckTargets m_targets;
    QList<QSslCertificate> m_extraCas;
    std::optional<QList<QSslCertificate>> m_trusted; // system roots + extras, built at first use
};

} // namespace corvanet
