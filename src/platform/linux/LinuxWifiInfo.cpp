/*
 * Answers each Wi-Fi question by first asking for the wireless interface and then looking its name
 * up in one further source: nmcli for the network name and access point, the address source for
 * IP, mask and broadcast, the route table for the gateway. Nothing is cached between calls, so two
 * getters called in turn may describe different moments. A missing interface, source or value ends
 * as nullopt, not as an error.
 */
#include "platform/linux/LinuxWifiInfo.h"

#include <QFile>
#include <QNetworkInterface>

namespace corvanet {
namespace {

// Keeps an access point that broadcasts no name from being reported as a network with an empty
// name.
std::optional<QString> nonEmpty(const QString &s)
{
    if (s.isEmpty())
        return std::nullopt;
    return s;
}

} // namespace

LinuxWifiInfo::LinuxWifiInfo(NmCli nmcli, SysNet sysNet, QString routeTable, AddressSource addresses)
    : m_nmcli(std::move(nmcli)), m_sysNet(std::move(sysNet)), m_routeTable(std::move(routeTable)),
      m_addresses(std::move(addresses))
{
    // Calling an empty std::function throws, so the default is filled in here, before a getter can
    // reach it.
    if (!m_addresses)
        m_addresses = [](const QString &name) { return QNetworkInterface::interfaceFromName(name).addressEntries(); };
}

QCoro::Task<std::optional<LinuxWifiInfo::AccessPoint>> LinuxWifiInfo::activeAccessPoint()
{
    const std::optional<SysNetInterface> iface = m_sysNet.wifiInterface();
    if (!iface || !m_nmcli.isPresent())
        co_return std::nullopt;
    // The field order fixes the indexes read below: 0 is ACTIVE, 1 SSID, 2 BSSID. With "--rescan
    // no" nmcli answers from the list NetworkManager already holds instead of waiting for a scan.
    const QStringList arguments{QStringLiteral("-f"),      QStringLiteral("ACTIVE,SSID,BSSID"),
                                QStringLiteral("device"),  QStringLiteral("wifi"),
                                QStringLiteral("list"),    QStringLiteral("ifname"),
                                iface->name,               QStringLiteral("--rescan"),
                                QStringLiteral("no")};
    const std::optional<QList<QStringList>> rows = co_await m_nmcli.query(arguments);
    if (!rows)
        co_return std::nullopt;
    // The test for "yes" relies on query() forcing the C locale. The row yes, Cafe,
    // 02:00:00:00:00:01 gives ssid "Cafe"; shorter rows are skipped before their fields are
    // indexed.
    for (const QStringList &row : *rows)
        if (row.size() >= 3 && row.at(0) == QLatin1String("yes"))
            co_return AccessPoint{row.at(1), row.at(2)};
    co_return std::nullopt;
}

// IP, mask and broadcast all come through here, so they describe the same address, the first IPv4
// one listed, as long as the list stays unchanged between calls.
std::optional<QNetworkAddressEntry> LinuxWifiInfo::ipv4Entry() const
{
    const std::optional<SysNetInterface> iface = m_sysNet.wifiInterface();
    if (!iface)
        return std::nullopt;
    for (const QNetworkAddressEntry &entry : m_addresses(iface->name))
        if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
            return entry;
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> LinuxWifiInfo::getWifiName()
{
    const std::optional<AccessPoint> ap = co_await activeAccessPoint();
    co_return ap ? nonEmpty(ap->ssid) : std::nullopt;
}

QCoro::Task<std::optional<QString>> LinuxWifiInfo::getWifiBSSID()
{
    const std::optional<AccessPoint> ap = co_await activeAccessPoint();
    co_return ap ? nonEmpty(ap->bssid) : std::nullopt;
}

QCoro::Task<std::optional<QString>> LinuxWifiInfo::getWifiIP()
{
    const std::optional<QNetworkAddressEntry> entry = ipv4Entry();
    co_return entry ? std::optional<QString>(entry->ip().toString()) : std::nullopt;
}

QCoro::Task<std::optional<QString>> LinuxWifiInfo::getWifiIPv6()
{
    const std::optional<SysNetInterface> iface = m_sysNet.wifiInterface();
    if (!iface)
        co_return std::nullopt;
    std::optional<QString> linkLocal;
    for (const QNetworkAddressEntry &entry : m_addresses(iface->name)) {
        const QHostAddress ip = entry.ip();
        if (ip.protocol() != QAbstractSocket::IPv6Protocol)
            continue;
        if (!ip.isLinkLocal())
            co_return ip.toString(); // a routable address is what identifies the machine
        // The first link-local address is only a fallback: with fe80::1 listed before 2001:db8::5
        // the loop goes on and returns the second. If fe80::1%wlan0 is all there is, the result is
        // fe80::1, without the scope.
        if (!linkLocal) {
            QHostAddress bare = ip;
            bare.setScopeId(QString());
            linkLocal = bare.toString();
        }
    }
    co_return linkLocal;
}

QCoro::Task<std::optional<QString>> LinuxWifiInfo::getWifiSubmask()
{
    const std::optional<QNetworkAddressEntry> entry = ipv4Entry();
    if (!entry || entry->netmask().isNull())
        co_return std::nullopt;
    co_return entry->netmask().toString();
}

QCoro::Task<std::optional<QString>> LinuxWifiInfo::getWifiBroadcast()
{
    const std::optional<QNetworkAddressEntry> entry = ipv4Entry();
    if (!entry || entry->broadcast().isNull())
        co_return std::nullopt;
    co_return entry->broadcast().toString();
}

QCoro::Task<std::optional<QString>> LinuxWifiInfo::getWifiGatewayIP()
{
    const std::optional<SysNetInterface> iface = m_sysNet.wifiInterface();
    if (!iface)
        co_return std::nullopt;
    QFile table(m_routeTable);
    if (!table.open(QIODevice::ReadOnly | QIODevice::Text))
        co_return std::nullopt;
    co_return defaultGatewayFromRouteTable(QString::fromUtf8(table.readAll()), iface->name);
}

} // namespace corvanet
