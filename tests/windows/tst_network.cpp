// Connection kinds of the adapters, the Wi-Fi adapter's addresses and their
// text forms, and the live queries' shape (Wine has adapters but no WLAN).
#include "WinTest.h"

#include "platform/windows/native/NetworkAdapters.h"
#include "platform/windows/native/WifiDetails.h"

#include <winsock2.h>
#include <windows.h>

#include <ifdef.h>
#include <ipifcons.h>
#include <ntddndis.h>

#include <algorithm>
#include <optional>

using namespace corvanet::win;

namespace {

// Keeps an adapter that is left out, nullopt, apart from ConnectionKind::none, so that a failure
// message shows which of the two came back.
const char *kindName(std::optional<ConnectionKind> kind)
{
    if (!kind)
        return "(not counted)";
    switch (*kind) {
    case ConnectionKind::wifi: return "wifi";
    case ConnectionKind::ethernet: return "ethernet";
    case ConnectionKind::mobile: return "mobile";
    case ConnectionKind::vpn: return "vpn";
    case ConnectionKind::bluetooth: return "bluetooth";
    case ConnectionKind::other: return "other";
    case ConnectionKind::none: return "none";
    }
    // Reached only for a value outside the listed enumerators. With no default label, compilers
    // can still warn when a new kind is not handled above.
    return "?";
}

// Joins the kinds in order, as in "ethernet,wifi", so one text comparison covers members, order
// and count. An empty list gives an empty text, which differs from "none".
std::string kindNames(const std::vector<ConnectionKind> &kinds)
{
    std::string out;
    for (ConnectionKind kind : kinds)
        out += std::string(out.empty() ? "" : ",") + kindName(kind);
    return out;
}

// The defaults describe an adapter that is up and gives no medium or tunnel hint. Addresses and
// gateways are not set here; tests that need them fill them in afterwards.
AdapterSnapshot adapter(unsigned long ifType, bool up = true, unsigned long medium = 0, unsigned long tunnel = 0,
                        std::wstring id = L"")
{
    AdapterSnapshot a;
    a.id = std::move(id);
    a.ifType = ifType;
    a.up = up;
    a.physicalMedium = medium;
    a.tunnelType = tunnel;
    return a;
}

// Builds an address from its two ends with zeros between: {0xfe, 0x80} and {0x01} give fe80::1.
// Neither list may exceed 16 bytes, and a tail long enough to meet the head overwrites it.
IpAddress v6(std::initializer_list<unsigned char> head, std::initializer_list<unsigned char> tail = {})
{
    // The braces zero the array. The gap between head and tail relies on it.
    std::array<unsigned char, 16> bytes{};
    std::copy(head.begin(), head.end(), bytes.begin());
    // Counting back from the end puts the tail's last byte at index 15, whatever its length.
    std::copy(tail.begin(), tail.end(), bytes.end() - tail.size());
    return IpAddress::v6(bytes);
}

// Wine's ntdll exports wine_get_version and the one in Windows does not. GetModuleHandleW takes no
// reference, so there is nothing to release.
bool underWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

} // namespace

WT_TEST(adapterKinds)
{
    // An adapter that is down yields nothing, whatever its type. The physical medium refines an
    // Ethernet type, since wireless drivers may report themselves as Ethernet. Among tunnels the
    // direct type counts as a VPN, while the IPv6 transition tunnels are left out.
    const struct {
        AdapterSnapshot adapter;
        std::optional<ConnectionKind> expected;
    } cases[] = {
        {adapter(IF_TYPE_ETHERNET_CSMACD), ConnectionKind::ethernet},
        {adapter(IF_TYPE_ETHERNET_CSMACD, false), std::nullopt},
        {adapter(IF_TYPE_SOFTWARE_LOOPBACK), std::nullopt},
        {adapter(IF_TYPE_IEEE80211), ConnectionKind::wifi},
        {adapter(IF_TYPE_IEEE80211, false), std::nullopt},
        {adapter(IF_TYPE_ETHERNET_CSMACD, true, NdisPhysicalMediumNative802_11), ConnectionKind::wifi},
        {adapter(IF_TYPE_ETHERNET_CSMACD, true, NdisPhysicalMediumWirelessLan), ConnectionKind::wifi},
        {adapter(IF_TYPE_ETHERNET_CSMACD, true, NdisPhysicalMediumBluetooth), ConnectionKind::bluetooth},
        {adapter(IF_TYPE_ETHERNET_CSMACD, true, NdisPhysicalMediumWirelessWan), ConnectionKind::mobile},
        {adapter(IF_TYPE_ETHERNET_CSMACD, true, NdisPhysicalMedium802_3), ConnectionKind::ethernet},
        {adapter(243), ConnectionKind::mobile}, // wwanPP
        {adapter(244), ConnectionKind::mobile}, // wwanPP2
        {adapter(IF_TYPE_PPP), ConnectionKind::vpn},
        {adapter(IF_TYPE_PROP_VIRTUAL), ConnectionKind::vpn},
        {adapter(IF_TYPE_TUNNEL, true, 0, TUNNEL_TYPE_DIRECT), ConnectionKind::vpn},
        {adapter(IF_TYPE_TUNNEL, true, 0, TUNNEL_TYPE_TEREDO), std::nullopt},
        {adapter(IF_TYPE_TUNNEL, true, 0, TUNNEL_TYPE_6TO4), std::nullopt},
        {adapter(IF_TYPE_TUNNEL, true, 0, TUNNEL_TYPE_ISATAP), std::nullopt},
        {adapter(IF_TYPE_TUNNEL, true, 0, TUNNEL_TYPE_IPHTTPS), std::nullopt},
        {adapter(IF_TYPE_IEEE1394), ConnectionKind::other},
        {adapter(IF_TYPE_OTHER), ConnectionKind::other},
    };
    int row = 0;
    for (const auto &c : cases) {
        const std::optional<ConnectionKind> got = connectionKindOf(c.adapter);
        // Compared by hand so that the message can name the row, counted from 0. Many rows expect
        // the same kind, and the two names alone would not tell them apart.
        if (got != c.expected)
            wintest::fail(__FILE__, __LINE__,
                          "row " + std::to_string(row) + ": got " + kindName(got) + ", expected "
                              + kindName(c.expected));
        ++row;
    }
}

WT_TEST(kindsOfAdapterLists)
{
    using K = ConnectionKind;
    // Kinds appear in the order of their first adapter, without repeats: Ethernet, Wi-Fi,
    // Ethernet, loopback, virtual gives ethernet, wifi, vpn. The last row puts vpn before
    // ethernet, so the list's order decides and not a ranking. none stands in when no adapter
    // counts.
    const struct {
        std::vector<AdapterSnapshot> adapters;
        std::vector<ConnectionKind> expected;
    } cases[] = {
        {{}, {K::none}},
        {{adapter(IF_TYPE_SOFTWARE_LOOPBACK)}, {K::none}},
        {{adapter(IF_TYPE_IEEE80211, false), adapter(IF_TYPE_ETHERNET_CSMACD, false)}, {K::none}},
        {{adapter(IF_TYPE_SOFTWARE_LOOPBACK), adapter(IF_TYPE_TUNNEL, true, 0, TUNNEL_TYPE_TEREDO)}, {K::none}},
        {{adapter(IF_TYPE_ETHERNET_CSMACD), adapter(IF_TYPE_IEEE80211), adapter(IF_TYPE_ETHERNET_CSMACD),
          adapter(IF_TYPE_SOFTWARE_LOOPBACK), adapter(IF_TYPE_PROP_VIRTUAL)},
         {K::ethernet, K::wifi, K::vpn}},
        {{adapter(IF_TYPE_IEEE80211, false), adapter(IF_TYPE_PROP_VIRTUAL), adapter(IF_TYPE_ETHERNET_CSMACD)},
         {K::vpn, K::ethernet}},
    };
    for (const auto &c : cases)
        WT_CHECK_EQ(kindNames(connectionKindsOf(c.adapters)), kindNames(c.expected));
}

WT_TEST(addressTexts)
{
    // In the long IPv6 row, 4 head and 8 tail bytes leave two zero groups, which shrink to "::",
    // and the bytes 00 08 print as "8". A default IpAddress has no text.
    const struct {
        IpAddress address;
        const wchar_t *expected;
    } cases[] = {
        {IpAddress::v4(192, 168, 1, 10), L"192.168.1.10"},
        {IpAddress::v4(0, 0, 0, 0), L"0.0.0.0"},
        {v6({0xfe, 0x80}, {0x01}), L"fe80::1"},
        {v6({}, {0x01}), L"::1"},
        {v6({0x20, 0x01, 0x0d, 0xb8}, {0x00, 0x08, 0x08, 0x00, 0x20, 0x0c, 0x41, 0x7a}), L"2001:db8::8:800:200c:417a"},
        {IpAddress{}, L""},
    };
    for (const auto &c : cases)
        WT_CHECK_EQ(formatIpAddress(c.address), std::wstring(c.expected));

    WT_CHECK(isIpv6LinkLocal(v6({0xfe, 0x80}, {0x01})));
    // Link-local is fe80::/10, so the second byte may run from 0x80 to 0xbf. This row and the next
    // stand on either side of that upper edge.
    WT_CHECK(isIpv6LinkLocal(v6({0xfe, 0xbf})));
    WT_CHECK(!isIpv6LinkLocal(v6({0xfe, 0xc0})));
    WT_CHECK(!isIpv6LinkLocal(v6({0x20, 0x01, 0x0d, 0xb8})));
    WT_CHECK(!isIpv6LinkLocal(IpAddress::v4(0xfe, 0x80, 0, 1)));
}

WT_TEST(masksFromPrefixLengths)
{
    // A prefix of 20 fills two bytes and the top four bits of the third, 11110000 or 240. 0 and 32
    // are the edges where shifting a 32-bit value by its full width would be undefined. 33 has no
    // mask.
    const struct {
        unsigned prefix;
        std::optional<std::wstring> expected;
    } cases[] = {
        {0, L"0.0.0.0"},          {1, L"128.0.0.0"},        {8, L"255.0.0.0"},
        {20, L"255.255.240.0"},   {24, L"255.255.255.0"},   {31, L"255.255.255.254"},
        {32, L"255.255.255.255"}, {33, std::nullopt},
    };
    for (const auto &c : cases)
        WT_CHECK_EQ(ipv4MaskFromPrefix(c.prefix).value_or(L"(none)"), c.expected.value_or(L"(none)"));
}

WT_TEST(broadcastAddresses)
{
    // The bits past the prefix are set to one. With /20 the low four bits of the third byte turn 5
    // into 15, and with /30 the low two bits turn 9 (1001) into 11 (1011). Prefixes 31 and 32
    // leave no room for a broadcast address, and IPv6 has none.
    const struct {
        IpAddress address;
        unsigned prefix;
        std::optional<std::wstring> expected;
    } cases[] = {
        {IpAddress::v4(192, 168, 1, 10), 24, L"192.168.1.255"},
        {IpAddress::v4(10, 1, 2, 3), 8, L"10.255.255.255"},
        {IpAddress::v4(172, 16, 5, 4), 20, L"172.16.15.255"},
        {IpAddress::v4(192, 168, 1, 9), 30, L"192.168.1.11"},
        {IpAddress::v4(1, 2, 3, 4), 0, L"255.255.255.255"},
        {IpAddress::v4(192, 168, 1, 10), 31, std::nullopt},
        {IpAddress::v4(192, 168, 1, 10), 32, std::nullopt},
        {v6({0x20, 0x01}), 64, std::nullopt},
    };
    for (const auto &c : cases)
        WT_CHECK_EQ(ipv4Broadcast(c.address, c.prefix).value_or(L"(none)"), c.expected.value_or(L"(none)"));
}

WT_TEST(accessPointTexts)
{
    const unsigned char mac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    const unsigned char ones[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    // All zeros counts as no access point, whereas all ones above is still formatted.
    const unsigned char zero[6] = {};
    WT_CHECK_EQ(formatBssid(mac).value_or(L"(none)"), std::wstring(L"00:1A:2B:3C:4D:5E"));
    WT_CHECK_EQ(formatBssid(ones).value_or(L"(none)"), std::wstring(L"FF:FF:FF:FF:FF:FF"));
    WT_CHECK(!formatBssid(zero));

    // A network name is raw bytes with no declared encoding. E5 92 96 decodes to U+5496, but a
    // lone E9 announces two more bytes that do not follow, so it is taken as the single character
    // U+00E9. The explicit length of 3 keeps the null inside the name.
    const struct {
        std::string bytes;
        std::optional<std::wstring> expected;
    } cases[] = {
        {"HomeNet", L"HomeNet"},
        {"\xe5\x92\x96\xe5\x95\xa1 5G", L"\u5496\u5561 5G"},  // UTF-8
        {"Caf\xe9", L"Caf\u00e9"},                             // not UTF-8: byte by byte
        {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
        {"", std::nullopt},                                    // hidden network
    };
    for (const auto &c : cases) {
        const auto got = ssidText(reinterpret_cast<const unsigned char *>(c.bytes.data()), c.bytes.size());
        // Both sides must agree on having a value before either is dereferenced below.
        WT_CHECK_EQ(got.has_value(), c.expected.has_value());
        if (got)
            WT_CHECK_EQ(*got, *c.expected);
    }
}

WT_TEST(wifiAdapterChoice)
{
    // {W0} is Wi-Fi but down, {W1} is the first that is up, and {W2} is Wi-Fi by its medium alone.
    // Their order matters, because the fallback rows expect {W1} and not {W2}.
    const std::vector<AdapterSnapshot> adapters = {
        adapter(IF_TYPE_ETHERNET_CSMACD, true, 0, 0, L"{E0}"),
        adapter(IF_TYPE_IEEE80211, false, 0, 0, L"{W0}"),
        adapter(IF_TYPE_IEEE80211, true, 0, 0, L"{W1}"),
        adapter(IF_TYPE_ETHERNET_CSMACD, true, NdisPhysicalMediumNative802_11, 0, L"{W2}"),
    };
    const struct {
        const wchar_t *interfaceId;
        const wchar_t *expected; // nullptr: none
    } cases[] = {
        {L"{W2}", L"{W2}"},
        {L"{w2}", L"{W2}"}, // GUID texts differ in case between the APIs
        {L"{W0}", L"{W1}"}, // the WLAN's interface is down: the first Wi-Fi that is up
        {L"", L"{W1}"},
        {L"{unknown}", L"{W1}"},
    };
    for (const auto &c : cases) {
        const AdapterSnapshot *picked = pickWifiAdapter(adapters, c.interfaceId);
        // Rules out null before picked is dereferenced in the next check.
        WT_CHECK(picked != nullptr);
        WT_CHECK_EQ(picked->id, std::wstring(c.expected));
    }
    // The one Wi-Fi adapter is down, and the wired one must not be taken in its place.
    const std::vector<AdapterSnapshot> wired = {adapter(IF_TYPE_ETHERNET_CSMACD, true, 0, 0, L"{E0}"),
                                                adapter(IF_TYPE_IEEE80211, false, 0, 0, L"{W0}")};
    WT_CHECK(pickWifiAdapter(wired, L"") == nullptr);
    WT_CHECK(pickWifiAdapter({}, L"{W0}") == nullptr);
}

WT_TEST(wifiAddressesOfAnAdapter)
{
    const auto show = [](const std::optional<std::wstring> &v) { return v.value_or(L"(none)"); };

    AdapterSnapshot full = adapter(IF_TYPE_IEEE80211);
    full.unicast = {{IpAddress::v4(169, 254, 3, 4), 16},
                    {v6({0xfe, 0x80}, {0x05}), 64},
                    {IpAddress::v4(192, 168, 1, 20), 24},
                    {v6({0x20, 0x01, 0x0d, 0xb8}, {0x20}), 64},
                    {IpAddress::v4(10, 0, 0, 1), 8}};
    // The IPv6 gateway is listed first, yet the IPv4 one is expected.
    full.gateways = {v6({0xfe, 0x80}, {0x01}), IpAddress::v4(192, 168, 1, 1)};
    WifiAddresses a = wifiAddressesOf(full);
    WT_CHECK_EQ(show(a.ipv4), std::wstring(L"192.168.1.20"));
    WT_CHECK_EQ(show(a.mask), std::wstring(L"255.255.255.0"));
    WT_CHECK_EQ(show(a.broadcast), std::wstring(L"192.168.1.255"));
    WT_CHECK_EQ(show(a.ipv6), std::wstring(L"2001:db8::20"));
    WT_CHECK_EQ(show(a.gateway), std::wstring(L"192.168.1.1"));

    AdapterSnapshot sparse = adapter(IF_TYPE_IEEE80211);
    sparse.unicast = {{v6({0xfe, 0x80}, {0x05}), 64}, {IpAddress::v4(169, 254, 3, 4), 16}};
    sparse.gateways = {v6({0xfe, 0x80}, {0x01})};
    a = wifiAddressesOf(sparse);
    WT_CHECK_EQ(show(a.ipv4), std::wstring(L"169.254.3.4"));
    WT_CHECK_EQ(show(a.broadcast), std::wstring(L"169.254.255.255"));
    WT_CHECK_EQ(show(a.ipv6), std::wstring(L"fe80::5"));
    WT_CHECK_EQ(show(a.gateway), std::wstring(L"fe80::1"));

    a = wifiAddressesOf(adapter(IF_TYPE_IEEE80211));
    WT_CHECK(!a.ipv4 && !a.ipv6 && !a.mask && !a.broadcast && !a.gateway);
}

WT_TEST(liveAdapterListHasASensibleShape)
{
    const std::optional<std::vector<AdapterSnapshot>> adapters = listAdapters();
    // Without a list there is nothing to dereference in the loops below.
    WT_CHECK(adapters.has_value());
    // Every system lists its loopback adapter with 127.0.0.1/8: the copy of
    // the system's list carries types, addresses and prefixes through.
    bool loopback = false;
    for (const AdapterSnapshot &a : *adapters)
        for (const UnicastAddress &u : a.unicast)
            loopback = loopback
                || (a.ifType == IF_TYPE_SOFTWARE_LOOPBACK && formatIpAddress(u.address) == L"127.0.0.1"
                    && u.prefixLength == 8);
    WT_CHECK(loopback);
    for (const AdapterSnapshot &a : *adapters) {
        // The size test comes first because front() and back() need a non-empty string. It also
        // rejects a bare "{}".
        WT_CHECK(a.id.size() > 2 && a.id.front() == L'{' && a.id.back() == L'}');
        for (const UnicastAddress &u : a.unicast) {
            WT_CHECK(u.address.family == AF_INET || u.address.family == AF_INET6);
            // An IPv4 address has 32 bits and an IPv6 address 128, so a longer prefix would mean
            // that family and prefix do not belong together.
            WT_CHECK(u.prefixLength <= (u.address.family == AF_INET ? 32u : 128u));
            WT_CHECK(!formatIpAddress(u.address).empty());
        }
    }
    const std::vector<ConnectionKind> kinds = currentConnectionKinds();
    WT_CHECK(!kinds.empty());
    // Each kind must occur exactly once. Two Ethernet adapters, for instance, still give a single
    // ethernet entry.
    for (size_t i = 0; i < kinds.size(); ++i)
        WT_CHECK(std::count(kinds.begin(), kinds.end(), kinds[i]) == 1);
    // none means that no adapter counted, so it cannot stand beside another kind.
    if (std::find(kinds.begin(), kinds.end(), ConnectionKind::none) != kinds.end())
        WT_CHECK(kinds.size() == 1);
}

WT_TEST(liveWifiDetailsNeverFail)
{
    const WifiDetails details = currentWifiDetails();
    // The details and this list come from separate queries. The empty interface id asks for
    // whichever Wi-Fi adapter is up, as no WLAN interface is known here.
    const std::optional<std::vector<AdapterSnapshot>> adapters = listAdapters();
    const bool wifiAdapter = adapters && pickWifiAdapter(*adapters, L"") != nullptr;
    if (underWine()) {
        // No WLAN service and no wireless adapter: every value is nothing.
        WT_CHECK(!connectedAccessPoint());
        WT_CHECK(!details.ssid && !details.bssid);
        WT_CHECK(!wifiAdapter);
    }
    // Outside Wine the machine's state is unknown, so only consistency is checked: with neither a
    // usable Wi-Fi adapter nor a network name, addresses would have to come from some other
    // adapter.
    if (!wifiAdapter && !details.ssid)
        WT_CHECK(!details.addresses.ipv4 && !details.addresses.ipv6 && !details.addresses.mask
                 && !details.addresses.broadcast && !details.addresses.gateway);
    // The mask comes from the prefix of the chosen IPv4 address, so it cannot appear without one.
    // The reverse is not required.
    if (details.addresses.mask)
        WT_CHECK(details.addresses.ipv4.has_value());
}
