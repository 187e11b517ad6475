#pragma once

// The Wi-Fi connection in use: network name and access point from the WLAN
// service, addresses from the Wi-Fi adapter. Every value is nothing when
// there is no Wi-Fi connection or the system cannot tell it; nothing fails.

#include "platform/windows/native/NetworkAdapters.h"

#include <optional>
#include <string>
#include <vector>

namespace corvanet::win {

struct WifiAccessPoint {
    std::wstring interfaceId; // the WLAN interface's GUID as "{...}"
    std::optional<std::wstring> ssid;
    std::optional<std::wstring> bssid;
};

struct WifiAddresses {
    std::optional<std::wstring> ipv4;
    std::optional<std::wstring> ipv6;
    std::optional<std::wstring> mask;
    std::optional<std::wstring> broadcast;
    std::optional<std::wstring> gateway;
};

struct WifiDetails {
    std::optional<std::wstring> ssid;
    std::optional<std::wstring> bssid;
    WifiAddresses addresses;
};

// The first WLAN interface that is connected; nothing without the WLAN
// service, without a connected interface, or when its answer is refused.
std::optional<WifiAccessPoint> connectedAccessPoint();
WifiDetails currentWifiDetails();

// The network name's bytes as text: UTF-8 where they are valid UTF-8, else
// one character per byte. Nothing for a hidden network (no bytes).
std::optional<std::wstring> ssidText(const unsigned char *bytes, size_t length);
// "AA:BB:CC:DD:EE:FF"; nothing for the all-zero address of no access point.
std::optional<std::wstring> formatBssid(const unsigned char (&mac)[6]);

// The adapter of the WLAN interface `interfaceId` when it is up, else the
// first adapter that is up and counts as Wi-Fi; nothing when none is.
const AdapterSnapshot *pickWifiAdapter(const std::vector<AdapterSnapshot> &adapters, const std::wstring &interfaceId);
// Its first IPv4 address (one the system assigned itself only when it has no
// other) with mask and broadcast, its first routable IPv6 address (else a
// link-local one), and its first IPv4 gateway (else an IPv6 one).
WifiAddresses wifiAddressesOf(const AdapterSnapshot &adapter);

} // namespace corvanet::win
