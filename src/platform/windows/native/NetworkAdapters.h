#pragma once

// The network adapters as the system lists them, what kind of connection each
// one is, and the text forms of their addresses.

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace corvanet::win {

enum class ConnectionKind { wifi, ethernet, mobile, vpn, bluetooth, other, none };

struct IpAddress {
    int family = 0; // AF_INET or AF_INET6; 0 for none
    std::array<unsigned char, 16> bytes{}; // network order; IPv4 uses the first four

    static IpAddress v4(unsigned char a, unsigned char b, unsigned char c, unsigned char d);
    static IpAddress v6(const std::array<unsigned char, 16> &bytes);
};

struct UnicastAddress {
    IpAddress address;
    unsigned prefixLength = 0;
};

// One adapter, copied out of the system's list.
struct AdapterSnapshot {
    std::wstring id;            // the adapter's GUID as "{...}"
    std::wstring name;          // as shown to the user
    unsigned long ifType = 0;   // IANA ifType (IF_TYPE_*)
    unsigned long tunnelType = 0;     // TUNNEL_TYPE_*, 0 for none
    unsigned long physicalMedium = 0; // NDIS_PHYSICAL_MEDIUM, 0 when unknown
    bool up = false;
    std::vector<UnicastAddress> unicast;
    std::vector<IpAddress> gateways;
};

// Every adapter in the system's order; nothing when the system will not say.
std::optional<std::vector<AdapterSnapshot>> listAdapters();

// The kind of connection an adapter gives; nothing for one that does not
// count: not up, loopback, or an IPv6 transition tunnel (6to4, ISATAP,
// Teredo, IP-HTTPS), which is up on many machines without being a connection.
std::optional<ConnectionKind> connectionKindOf(const AdapterSnapshot &adapter);
// The kinds of the adapters that count, each once, in list order; {none}
// when none counts.
std::vector<ConnectionKind> connectionKindsOf(const std::vector<AdapterSnapshot> &adapters);
// The same for the machine now; {none} also when the system will not list.
std::vector<ConnectionKind> currentConnectionKinds();

// "192.168.1.10", "fe80::1"; empty for an address of no family. IPv6 text
// carries no zone.
std::wstring formatIpAddress(const IpAddress &address);
bool isIpv6LinkLocal(const IpAddress &address);
// "255.255.255.0" for 24; nothing above 32.
std::optional<std::wstring> ipv4MaskFromPrefix(unsigned prefixLength);
// The directed broadcast of an IPv4 address in its prefix; nothing for other
// families and for /31 and /32, which have none.
std::optional<std::wstring> ipv4Broadcast(const IpAddress &address, unsigned prefixLength);

} // namespace corvanet::win
