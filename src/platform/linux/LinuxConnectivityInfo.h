#pragma once

#include "platform/ConnectivityInfo.h"
#include "platform/linux/NmCli.h"
#include "platform/linux/SysNet.h"

#include <optional>

namespace corvanet {

// The current connection kinds, from the best source present:
// 1. NetworkManager (nmcli): the types of every active connection;
// 2. Qt's network information (QNetworkInformation) when its backend knows
//    the reachability and the transport medium;
// 3. the interfaces that are up in sysfs.
class LinuxConnectivityInfo final : public ConnectivityInfo {
public:
    explicit LinuxConnectivityInfo(NmCli nmcli = NmCli(), SysNet sysNet = SysNet(), bool useQtNetworkInformation = true);

    QCoro::Task<QList<ConnectivityKind>> checkConnectivity() override;

    // NetworkManager connection types ("802-11-wireless", "wifi", "vpn",
    // "wireguard", ...) as kinds; loopback is left out; {none} for no type.
    static QList<ConnectivityKind> kindsFromNmTypes(const QStringList &types);
    // Interfaces that are up as kinds; loopback is left out; {none} for none.
    static QList<ConnectivityKind> kindsFromInterfaces(const QList<SysNetInterface> &interfaces);

private:
    std::optional<QList<ConnectivityKind>> fromQtNetworkInformation() const;

    NmCli m_nmcli;
    SysNet m_sysNet;
    bool m_useQt;
};

} // namespace corvanet
