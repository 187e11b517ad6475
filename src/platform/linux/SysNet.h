#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace corvanet {

// One network interface as /sys/class/net describes it.
struct SysNetInterface {
    QString name;
    int type = 0;      // link type (ARPHRD_*): 1 Ethernet, 772 loopback, 65534 none (tun, WireGuard)
    QString devType;   // DEVTYPE of the interface's uevent ("wlan", "wwan", "wireguard", ...)
    bool wireless = false;
    bool tun = false;  // a tun/tap device
    bool up = false;   // administratively up and not reported down

    bool isLoopback() const { return type == 772; }
};

// Reads the interfaces from a sysfs folder ("/sys/class/net" by default;
// tests hand in a folder of their own).
class SysNet {
public:
    explicit SysNet(QString root = QStringLiteral("/sys/class/net"));

    QList<SysNetInterface> interfaces() const;
    // The first Wi-Fi interface that is up.
    std::optional<SysNetInterface> wifiInterface() const;

private:
    QString m_root;
};

// The IPv4 gateway of the default route of `interface` in a routing table of
// the form of /proc/net/route; nothing when the table has none.
std::optional<QString> defaultGatewayFromRouteTable(const QString &table, const QString &interface);

} // namespace corvanet
