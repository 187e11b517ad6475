/*
 * Takes a snapshot of the system's adapter list, reduces it to the kinds of connection the machine
 * has, and turns addresses, masks and broadcasts into text. listAdapters is the step that asks the
 * system, and it copies what it needs into plain structs. connectionKindOf and connectionKindsOf
 * then judge those structs alone, so they also work on hand-built snapshots.
 * currentConnectionKinds joins the two halves. Addresses stay in network byte order throughout,
 * and a family of 0 marks one that holds nothing usable.
 */
#include "platform/windows/native/NetworkAdapters.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <iphlpapi.h>
#include <netioapi.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace corvanet::win {
namespace {

// IANA ifTypes of mobile broadband, absent from mingw-w64's ipifcons.h.
constexpr unsigned long kIfTypeWwanPp = 243;
constexpr unsigned long kIfTypeWwanPp2 = 244;

// Port and IPv6 scope id are dropped; only the address bytes are kept. A null pointer or a family
// other than IPv4 and IPv6 gives family 0, which listAdapters uses to skip the entry.
IpAddress fromSockaddr(const SOCKADDR *address)
{
    IpAddress ip;
    if (!address)
        return ip;
    if (address->sa_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(address);
        ip.family = AF_INET;
        std::memcpy(ip.bytes.data(), &v4->sin_addr, 4);
    } else if (address->sa_family == AF_INET6) {
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(address);
        ip.family = AF_INET6;
        std::memcpy(ip.bytes.data(), &v6->sin6_addr, 16);
    }
    return ip;
}

// The adapter list carries no physical medium, so it takes a second query by LUID. A failed query
// gives 0, which matches no medium case in connectionKindOf and leaves the decision to the
// interface type.
unsigned long physicalMediumOf(const NET_LUID &luid)
{
    MIB_IF_ROW2 row{};
    row.InterfaceLuid = luid;
    if (GetIfEntry2(&row) != NO_ERROR)
        return 0;
    return static_cast<unsigned long>(row.PhysicalMediumType);
}

} // namespace

IpAddress IpAddress::v4(unsigned char a, unsigned char b, unsigned char c, unsigned char d)
{
    IpAddress ip;
    ip.family = AF_INET;
    ip.bytes[0] = a;
    ip.bytes[1] = b;
    ip.bytes[2] = c;
    ip.bytes[3] = d;
    return ip;
}

IpAddress IpAddress::v6(const std::array<unsigned char, 16> &bytes)
{
    IpAddress ip;
    ip.family = AF_INET6;
    ip.bytes = bytes;
    return ip;
}

// An empty vector means the system answered that there are no addresses to list; nullopt means the
// call itself failed or the buffer was still too small after four attempts.
std::optional<std::vector<AdapterSnapshot>> listAdapters()
{
    constexpr ULONG flags = GAA_FLAG_INCLUDE_GATEWAYS | GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST
        | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16 * 1024;
    std::unique_ptr<unsigned char[]> buffer;
    // Starting from the overflow status lets the loop run its first attempt. On overflow the call
    // stores the size it needs in size, so the next pass allocates that much.
    ULONG status = ERROR_BUFFER_OVERFLOW;
    // Adapters can appear between the size query and the listing.
    for (int attempt = 0; attempt < 4 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer = std::make_unique<unsigned char[]>(size);
        status = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                                      reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.get()), &size);
    }
    if (status == ERROR_NO_DATA)
        return std::vector<AdapterSnapshot>{};
    if (status != NO_ERROR)
        return std::nullopt;

    std::vector<AdapterSnapshot> adapters;
    // The entries are linked by pointers into buffer, which is freed on return, so each string and
    // address has to be copied into the snapshot.
    for (auto *a = reinterpret_cast<const IP_ADAPTER_ADDRESSES *>(buffer.get()); a; a = a->Next) {
        AdapterSnapshot snapshot;
        if (a->AdapterName) {
            const std::string id(a->AdapterName);
            snapshot.id.assign(id.begin(), id.end()); // a GUID: ASCII only
        }
        if (a->FriendlyName)
            snapshot.name = a->FriendlyName;
        snapshot.ifType = a->IfType;
        snapshot.tunnelType = static_cast<unsigned long>(a->TunnelType);
        // Other states, such as dormant or testing, count as not up. The medium is queried just
        // for adapters that are up, because connectionKindOf rejects the rest before it looks at
        // the medium.
        snapshot.up = a->OperStatus == IfOperStatusUp;
        if (snapshot.up)
            snapshot.physicalMedium = physicalMediumOf(a->Luid);
        for (auto *u = a->FirstUnicastAddress; u; u = u->Next) {
            const IpAddress ip = fromSockaddr(u->Address.lpSockaddr);
            if (ip.family != 0)
                snapshot.unicast.push_back({ip, u->OnLinkPrefixLength});
        }
        for (auto *g = a->FirstGatewayAddress; g; g = g->Next) {
            const IpAddress ip = fromSockaddr(g->Address.lpSockaddr);
            if (ip.family != 0)
                snapshot.gateways.push_back(ip);
        }
        adapters.push_back(std::move(snapshot));
    }
    return adapters;
}

// The order of the checks decides the result: exclusions first, then the medium, then the
// interface type as fallback. A modem that reports Ethernet as its type and wireless WAN as its
// medium is therefore mobile, not ethernet.
std::optional<ConnectionKind> connectionKindOf(const AdapterSnapshot &adapter)
{
    if (!adapter.up || adapter.ifType == IF_TYPE_SOFTWARE_LOOPBACK)
        return std::nullopt;
    switch (adapter.tunnelType) {
    case TUNNEL_TYPE_6TO4:
    case TUNNEL_TYPE_ISATAP:
    case TUNNEL_TYPE_TEREDO:
    case TUNNEL_TYPE_IPHTTPS:
        return std::nullopt;
    default:
        break;
    }
    // The medium tells what the type hides: Bluetooth networking and many
    // modems present themselves as Ethernet.
    switch (adapter.physicalMedium) {
    case NdisPhysicalMediumBluetooth:
        return ConnectionKind::bluetooth;
    case NdisPhysicalMediumWirelessWan:
        return ConnectionKind::mobile;
    case NdisPhysicalMediumNative802_11:
    case NdisPhysicalMediumWirelessLan:
        return ConnectionKind::wifi;
    default:
        break;
    }
    switch (adapter.ifType) {
    case IF_TYPE_IEEE80211:
        return ConnectionKind::wifi;
    case kIfTypeWwanPp:
    case kIfTypeWwanPp2:
        return ConnectionKind::mobile;
    case IF_TYPE_PPP:           // the system's own VPN connections
    case IF_TYPE_TUNNEL:        // IP-in-IP and similar tunnels
    case IF_TYPE_PROP_VIRTUAL:  // Wintun and WireGuard adapters
        return ConnectionKind::vpn;
    case IF_TYPE_ETHERNET_CSMACD:
        return ConnectionKind::ethernet;
    default:
        // A type not named above still counts as a connection, so an unfamiliar adapter that is up
        // yields other rather than none.
        return ConnectionKind::other;
    }
}

// Adapters of kinds wifi, vpn, wifi give {wifi, vpn}. The result is never empty, and none stands
// alone because it is added just when nothing else was found.
std::vector<ConnectionKind> connectionKindsOf(const std::vector<AdapterSnapshot> &adapters)
{
    std::vector<ConnectionKind> kinds;
    for (const AdapterSnapshot &adapter : adapters)
        if (const std::optional<ConnectionKind> kind = connectionKindOf(adapter))
            if (std::find(kinds.begin(), kinds.end(), *kind) == kinds.end())
                kinds.push_back(*kind);
    if (kinds.empty())
        kinds.push_back(ConnectionKind::none);
    return kinds;
}

std::vector<ConnectionKind> currentConnectionKinds()
{
    const std::optional<std::vector<AdapterSnapshot>> adapters = listAdapters();
    // A failed listing is treated like an empty one here; callers that must tell them apart need
    // listAdapters.
    return connectionKindsOf(adapters.value_or(std::vector<AdapterSnapshot>{}));
}

std::wstring formatIpAddress(const IpAddress &address)
{
    // The IPv6 length is also enough for the longest IPv4 text, so one buffer serves both
    // families.
    wchar_t text[INET6_ADDRSTRLEN] = {};
    if (address.family == AF_INET) {
        IN_ADDR v4{};
        std::memcpy(&v4, address.bytes.data(), 4);
        if (InetNtopW(AF_INET, &v4, text, INET6_ADDRSTRLEN))
            return text;
    } else if (address.family == AF_INET6) {
        IN6_ADDR v6{};
        std::memcpy(&v6, address.bytes.data(), 16);
        if (InetNtopW(AF_INET6, &v6, text, INET6_ADDRSTRLEN))
            return text;
    }
    return {};
}

bool isIpv6LinkLocal(const IpAddress &address)
{
    // Tests the ten-bit prefix fe80::/10, so the second byte may run from 0x80 to 0xbf: 0xbf &
    // 0xc0 is 0x80, while 0xc0 & 0xc0 stays 0xc0 and fails.
    return address.family == AF_INET6 && address.bytes[0] == 0xfe && (address.bytes[1] & 0xc0) == 0x80;
}

std::optional<std::wstring> ipv4MaskFromPrefix(unsigned prefixLength)
{
    if (prefixLength > 32)
        return std::nullopt;
    // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined. For 20 the
    // shift is 12, giving 0xfffff000, or 255.255.240.0. The final AND keeps 32 bits where unsigned
    // long is wider.
    const unsigned long mask = prefixLength == 0 ? 0 : 0xffffffffUL << (32 - prefixLength) & 0xffffffffUL;
    return formatIpAddress(IpAddress::v4(static_cast<unsigned char>(mask >> 24), static_cast<unsigned char>(mask >> 16),
                                         static_cast<unsigned char>(mask >> 8), static_cast<unsigned char>(mask)));
}

std::optional<std::wstring> ipv4Broadcast(const IpAddress &address, unsigned prefixLength)
{
    if (address.family != AF_INET || prefixLength >= 31)
        return std::nullopt;
    const unsigned long host = 0xffffffffUL >> prefixLength;
    IpAddress broadcast = address;
    for (int i = 0; i < 4; ++i)
        broadcast.bytes[size_t(i)] |= static_cast<unsigned char>(host >> (8 * (3 - i)));
    return formatIpAddress(broadcast);
}

} // namespace corvanet::win
