#pragma once

#include "platform/WifiInfo.h"

namespace corvanet {

// The Wi-Fi connection in use: network name and access point from the WLAN
// service, addresses and gateway of the Wi-Fi adapter (GetAdaptersAddresses).
// Each value is asked for afresh on a worker thread; without Wi-Fi, or when
// the system will not tell (no WLAN service, no location permission), it is
// nothing.
class WindowsWifiInfo final : public WifiInfo {
public:
    QCoro::Task<std::optional<QString>> getWifiName() override;
    QCoro::Task<std::optional<QString>> getWifiBSSID() override;
    QCoro::Task<std::optional<QString>> getWifiIP() override;
    QCoro::Task<std::optional<QString>> getWifiIPv6() override;
    QCoro::Task<std::optional<QString>> getWifiSubmask() override;
    QCoro::Task<std::optional<QString>> getWifiBroadcast() override;
    QCoro::Task<std::optional<QString>> getWifiGatewayIP() override;
};

} // namespace corvanet
