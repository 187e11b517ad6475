#pragma once

#include "core/util/Timing.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>

#include <functional>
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
    // TLS settings of the HTTPS probes; without one, Qt's defaults (the
    // system's roots). The application hands in the backend client's, so a
    // dev build trusts its devkit as well.
    using TlsProvider = std::function<QSslConfiguration()>;

    NetCheck(const Timing &timing, ConnectivityInfo &connectivity, WifiInfo &wifi, TlsProvider tls = {},
             NetCheckTargets targets = NetCheckTargets::fromBuild());

    const NetCheckTargets &targets() const { return m_targets; }
    void setTargets(NetCheckTargets targets) { m_targets = std::move(targets); }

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
    std::optional<QSslConfiguration> tls() const;

    const Timing &m_timing;
    ConnectivityInfo &m_connectivity;
    WifiInfo &m_wifi;
    TlsProvider m_tls;
    NetCheckTargets m_targets;
};

} // namespace corvanet
