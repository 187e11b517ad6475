/*
 * Works out which kinds of connection the machine has by asking up to three sources in turn. A
 * source that cannot answer returns nothing, which passes the question on, while a definite "no
 * connection" is an answer and ends the search. The lists from nmcli and from the interfaces can
 * hold several kinds, but Qt's source gives a single one and has no case for a VPN.
 */
#include "platform/linux/LinuxConnectivityInfo.h"

#include <QNetworkInformation>

namespace corvanet {
namespace {

void addOnce(QList<ConnectivityKind> &kinds, ConnectivityKind kind)
{
    if (!kinds.contains(kind))
        kinds << kind;
}

std::optional<ConnectivityKind> kindOfNmType(const QString &type)
{
    static const QHash<QString, ConnectivityKind> map = {
        {QStringLiteral("802-11-wireless"), ConnectivityKind::wifi},
        {QStringLiteral("wifi"), ConnectivityKind::wifi},
        {QStringLiteral("802-3-ethernet"), ConnectivityKind::ethernet},
        {QStringLiteral("ethernet"), ConnectivityKind::ethernet},
        {QStringLiteral("gsm"), ConnectivityKind::mobile},
        {QStringLiteral("cdma"), ConnectivityKind::mobile},
        {QStringLiteral("vpn"), ConnectivityKind::vpn},
        {QStringLiteral("wireguard"), ConnectivityKind::vpn},
        {QStringLiteral("tun"), ConnectivityKind::vpn},
        {QStringLiteral("bluetooth"), ConnectivityKind::bluetooth},
    };
    // Nothing means "leave it out", unlike a type missing from the map, which still counts as a
    // connection of kind other.
    if (type == QLatin1String("loopback"))
        return std::nullopt;
    return map.value(type, ConnectivityKind::other);
}

} // namespace

LinuxConnectivityInfo::LinuxConnectivityInfo(NmCli nmcli, SysNet sysNet, bool useQtNetworkInformation)
    : m_nmcli(std::move(nmcli)), m_sysNet(std::move(sysNet)), m_useQt(useQtNetworkInformation)
{
}

QList<ConnectivityKind> LinuxConnectivityInfo::kindsFromNmTypes(const QStringList &types)
{
    QList<ConnectivityKind> kinds;
    // Kinds keep the order of their first appearance: "wifi", "wireguard", "802-11-wireless" gives
    // {wifi, vpn}, and "loopback" alone ends as {none}.
    for (const QString &type : types)
        if (const std::optional<ConnectivityKind> kind = kindOfNmType(type.trimmed()))
            addOnce(kinds, *kind);
    if (kinds.isEmpty())
        kinds << ConnectivityKind::none;
    return kinds;
}

QList<ConnectivityKind> LinuxConnectivityInfo::kindsFromInterfaces(const QList<SysNetInterface> &interfaces)
{
    QList<ConnectivityKind> kinds;
    for (const SysNetInterface &iface : interfaces) {
        if (!iface.up || iface.isLoopback())
            continue;
        // The first match wins, so the order matters: the specific marks are tested before the
        // general type 1. A wireless interface that also has type 1 is wifi, not ethernet.
        if (iface.wireless)
            addOnce(kinds, ConnectivityKind::wifi);
        else if (iface.devType == QLatin1String("wwan") || iface.type == 519) // ARPHRD_RAWIP: modems
            addOnce(kinds, ConnectivityKind::mobile);
        else if (iface.tun || iface.devType == QLatin1String("wireguard") || iface.type == 65534)
            addOnce(kinds, ConnectivityKind::vpn);
        else if (iface.devType == QLatin1String("bluetooth") || iface.name.startsWith(QLatin1String("bnep")))
            addOnce(kinds, ConnectivityKind::bluetooth);
        else if (iface.type == 1)
            addOnce(kinds, ConnectivityKind::ethernet);
        else
            addOnce(kinds, ConnectivityKind::other);
    }
    if (kinds.isEmpty())
        kinds << ConnectivityKind::none;
    return kinds;
}

std::optional<QList<ConnectivityKind>> LinuxConnectivityInfo::fromQtNetworkInformation() const
{
    if (!m_useQt)
        return std::nullopt;
    // The backend is loaded on first use; later calls find the instance already there.
    if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend())
        return std::nullopt;
    const QNetworkInformation *info = QNetworkInformation::instance();
    if (!info)
        return std::nullopt;
    // Only a definite Disconnected becomes {none}. An Unknown state, tested next, says nothing
    // about the connection and leaves the answer to the interfaces.
    if (info->reachability() == QNetworkInformation::Reachability::Disconnected)
        return QList<ConnectivityKind>{ConnectivityKind::none};
    if (info->reachability() == QNetworkInformation::Reachability::Unknown)
        return std::nullopt;
    switch (info->transportMedium()) {
    case QNetworkInformation::TransportMedium::WiFi:
        return QList<ConnectivityKind>{ConnectivityKind::wifi};
    case QNetworkInformation::TransportMedium::Ethernet:
        return QList<ConnectivityKind>{ConnectivityKind::ethernet};
    case QNetworkInformation::TransportMedium::Cellular:
        return QList<ConnectivityKind>{ConnectivityKind::mobile};
    case QNetworkInformation::TransportMedium::Bluetooth:
        return QList<ConnectivityKind>{ConnectivityKind::bluetooth};
    case QNetworkInformation::TransportMedium::Unknown:
        break;
    }
    return std::nullopt; // reachable, but the medium is unknown: ask the interfaces
}

QCoro::Task<QList<ConnectivityKind>> LinuxConnectivityInfo::checkConnectivity()
{
    if (m_nmcli.isPresent()) {
        const QStringList arguments{QStringLiteral("-f"), QStringLiteral("TYPE"), QStringLiteral("connection"),
                                    QStringLiteral("show"), QStringLiteral("--active")};
        const std::optional<QList<QStringList>> rows = co_await m_nmcli.query(arguments);
        // A query that succeeds with no rows is final too: the types stay empty and the result is
        // {none}, without asking the other sources. Only a query without a result falls through to
        // them.
        if (rows) {
            QStringList types;
            // value(0) gives an empty string for a row without columns, where at(0) would be out
            // of range.
            for (const QStringList &row : *rows)
                types << row.value(0);
            co_return kindsFromNmTypes(types);
        }
    }
    if (std::optional<QList<ConnectivityKind>> kinds = fromQtNetworkInformation())
        co_return *kinds;
    // The last source always gives an answer, since an empty result is turned into {none}.
    co_return kindsFromInterfaces(m_sysNet.interfaces());
}

} // namespace corvanet
