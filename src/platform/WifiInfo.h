#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace corvanet {

// What the system can tell about the Wi-Fi connection in use. Each value is
// nothing when there is no Wi-Fi connection or the system cannot tell it.
// None of them fails.
class WifiInfo {
public:
    virtual ~WifiInfo() = default;
    virtual QCoro::Task<std::optional<QString>> getWifiName() = 0;    // SSID
    virtual QCoro::Task<std::optional<QString>> getWifiBSSID() = 0;   // access point's hardware address
    virtual QCoro::Task<std::optional<QString>> getWifiIP() = 0;      // IPv4 address of the Wi-Fi interface
    virtual QCoro::Task<std::optional<QString>> getWifiIPv6() = 0;    // IPv6 address of the Wi-Fi interface
    virtual QCoro::Task<std::optional<QString>> getWifiSubmask() = 0; // IPv4 subnet mask
    virtual QCoro::Task<std::optional<QString>> getWifiBroadcast() = 0;
    virtual QCoro::Task<std::optional<QString>> getWifiGatewayIP() = 0;
};

} // namespace corvanet
