#pragma once

#include "platform/WifiInfo.h"
#include "platform/linux/NmCli.h"
#include "platform/linux/SysNet.h"

#include <QNetworkAddressEntry>

#include <functional>

namespace corvanet {

// The Wi-Fi connection in use: the first wireless interface that is up
// (sysfs), its addresses (the system's interface list), its default gateway
// (/proc/net/route), and the network name and access point from
// NetworkManager (nmcli) where it is present. Without a Wi-Fi interface
// every value is nothing.
class LinuxWifiInfo final : public WifiInfo {
public:
    using AddressSource = std::function<QList<QNetworkAddressEntry>(const QString &interfaceName)>;

    explicit LinuxWifiInfo(NmCli nmcli = NmCli(), SysNet sysNet = SysNet(),
                           QString routeTable = QStringLiteral("/proc/net/route"), AddressSource addresses = {});

    QCoro::Task<std::optional<QString>> getWifiName() override;
    QCoro::Task<std::optional<QString>> getWifiBSSID() override;
    QCoro::Task<std::optional<QString>> getWifiIP() override;
    QCoro::Task<std::optional<QString>> getWifiIPv6() override;
    QCoro::Task<std::optional<QString>> getWifiSubmask() override;
    QCoro::Task<std::optional<QString>> getWifiBroadcast() override;
    QCoro::Task<std::optional<QString>> getWifiGatewayIP() override;

private:
    struct AccessPoint {
        QString ssid;
        QString bssid;
    };
    QCoro::Task<std::optional<AccessPoint>> activeAccessPoint();
    std::optional<QNetworkAddressEntry> ipv4Entry() const;

    NmCli m_nmcli;
    SysNet m_sysNet;
    QString m_routeTable;
    AddressSource m_addresses;
};

} // namespace corvanet
