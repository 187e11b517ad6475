/*
 * Combines two independent sources: the WLAN service gives the network name, access point and
 * interface GUID, and the adapter list gives the addresses. currentWifiDetails runs the WLAN query
 * first because its GUID selects the matching adapter; without one, the choice falls back to the
 * adapter's kind. A failure in one source leaves the values of the other in place. The WLAN handle
 * and the memory the service returns are held by small owners, so the early returns and loop skips
 * release them.
 */
#include "platform/windows/native/WifiDetails.h"

#include <winsock2.h>
#include <windows.h>

#include <objbase.h>
#include <wlanapi.h>

#include <algorithm>
#include <cwctype>
#include <cstring>

namespace corvanet::win {
namespace {

// Owns one session with the WLAN service. A null handle means opening failed, and the destructor
// then closes nothing.
class WlanClient {
public:
    WlanClient()
    {
        DWORD negotiated = 0;
        if (WlanOpenHandle(2, nullptr, &negotiated, &m_handle) != ERROR_SUCCESS)
            m_handle = nullptr;
    }
    WlanClient(const WlanClient &) = delete;
    WlanClient &operator=(const WlanClient &) = delete;
    ~WlanClient()
    {
        if (m_handle)
            WlanCloseHandle(m_handle, nullptr);
    }
    HANDLE handle() const { return m_handle; }

private:
    HANDLE m_handle = nullptr;
};

// Owns a buffer that the WLAN API allocates and stores through the address of `data`. Use one
// object per call: a second call would overwrite the pointer and leak the first buffer.
template<typename T>
struct WlanMemory {
    WlanMemory() = default;
    WlanMemory(const WlanMemory &) = delete;
    WlanMemory &operator=(const WlanMemory &) = delete;
    ~WlanMemory()
    {
        if (data)
            WlanFreeMemory(data);
    }
    T *data = nullptr;
};

std::wstring guidText(const GUID &guid)
{
    // The braced GUID text has 38 characters plus the terminator, so 40 is enough.
    wchar_t text[40] = {};
    return StringFromGUID2(guid, text, 40) > 0 ? std::wstring(text) : std::wstring();
}

// Ignores case, so two spellings of a GUID's hex digits still match. The size check also keeps
// b[i] in range.
bool sameId(const std::wstring &a, const std::wstring &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    return true;
}

std::optional<std::wstring> nonEmpty(std::wstring text)
{
    if (text.empty())
        return std::nullopt;
    return text;
}

// Tests for 169.254.x.x, the IPv4 link-local range. The family comes first because the bytes mean
// something else in an IPv6 address.
bool isSelfAssigned(const IpAddress &address)
{
    return address.family == AF_INET && address.bytes[0] == 169 && address.bytes[1] == 254;
}

} // namespace

std::optional<std::wstring> ssidText(const unsigned char *bytes, size_t length)
{
    if (!bytes || length == 0)
        return std::nullopt;
    const auto *text = reinterpret_cast<const char *>(bytes);
    // The first call only measures. MB_ERR_INVALID_CHARS makes it return 0 for bytes that are not
    // UTF-8, which leads to the loop below: a lone 0xE9 becomes U+00E9. The length is passed
    // explicitly because an SSID has no terminator.
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, int(length), nullptr, 0);
    if (n > 0) {
        std::wstring out(size_t(n), L'\0');
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, int(length), out.data(), n);
        return out;
    }
    std::wstring out;
    for (size_t i = 0; i < length; ++i)
        out += wchar_t(bytes[i]);
    return out;
}

std::optional<std::wstring> formatBssid(const unsigned char (&mac)[6])
{
    static const wchar_t digits[] = L"0123456789ABCDEF";
    bool any = false;
    std::wstring out;
    for (int i = 0; i < 6; ++i) {
        any = any || mac[i] != 0;
        if (i > 0)
            out += L':';
        // High half first, with leading zeros kept: 0x0A gives "0A" and 0x3C gives "3C".
        out += digits[mac[i] >> 4];
        out += digits[mac[i] & 15];
    }
    if (!any)
        return std::nullopt;
    return out;
}

std::optional<WifiAccessPoint> connectedAccessPoint()
{
    // Declared before the buffers, so it is destroyed after them and the session outlasts the
    // memory obtained through it.
    WlanClient client;
    if (!client.handle())
        return std::nullopt;
    WlanMemory<WLAN_INTERFACE_INFO_LIST> interfaces;
    if (WlanEnumInterfaces(client.handle(), nullptr, &interfaces.data) != ERROR_SUCCESS || !interfaces.data)
        return std::nullopt;
    for (DWORD i = 0; i < interfaces.data->dwNumberOfItems; ++i) {
        const WLAN_INTERFACE_INFO &info = interfaces.data->InterfaceInfo[i];
        if (info.isState != wlan_interface_state_connected)
            continue;
        WlanMemory<WLAN_CONNECTION_ATTRIBUTES> connection;
        DWORD size = 0;
        if (WlanQueryInterface(client.handle(), &info.InterfaceGuid, wlan_intf_opcode_current_connection, nullptr,
                               &size, reinterpret_cast<void **>(&connection.data), nullptr)
                != ERROR_SUCCESS
            || !connection.data || size < sizeof(WLAN_CONNECTION_ATTRIBUTES))
            continue; // refused (for example no location permission): try another
        const WLAN_ASSOCIATION_ATTRIBUTES &association = connection.data->wlanAssociationAttributes;
        WifiAccessPoint ap;
        ap.interfaceId = guidText(info.InterfaceGuid);
        // The length is the service's own figure, so it is capped at the size of the ucSSID array
        // before bytes are read.
        const ULONG ssidLength = std::min<ULONG>(association.dot11Ssid.uSSIDLength, DOT11_SSID_MAX_LENGTH);
        ap.ssid = ssidText(association.dot11Ssid.ucSSID, ssidLength);
        unsigned char mac[6];
        static_assert(sizeof(association.dot11Bssid) == sizeof(mac));
        std::memcpy(mac, &association.dot11Bssid, sizeof(mac));
        ap.bssid = formatBssid(mac);
        return ap;
    }
    return std::nullopt;
}

// The result points into `adapters` and is valid only while that vector is alive and unchanged.
const AdapterSnapshot *pickWifiAdapter(const std::vector<AdapterSnapshot> &adapters, const std::wstring &interfaceId)
{
    // An id whose adapter is missing or not up does not end the search; the choice by kind below
    // still runs.
    if (!interfaceId.empty())
        for (const AdapterSnapshot &adapter : adapters)
            if (adapter.up && sameId(adapter.id, interfaceId))
                return &adapter;
    for (const AdapterSnapshot &adapter : adapters)
        if (connectionKindOf(adapter) == ConnectionKind::wifi)
            return &adapter;
    return nullptr;
}

WifiAddresses wifiAddressesOf(const AdapterSnapshot &adapter)
{
    WifiAddresses out;
    const UnicastAddress *v4 = nullptr;
    const UnicastAddress *v6 = nullptr;
    const UnicastAddress *v6LinkLocal = nullptr;
    for (const UnicastAddress &u : adapter.unicast) {
        if (u.address.family == AF_INET) {
            if (!v4 || (isSelfAssigned(v4->address) && !isSelfAssigned(u.address)))
                v4 = &u;
        } else if (u.address.family == AF_INET6) {
            if (isIpv6LinkLocal(u.address)) {
                if (!v6LinkLocal)
                    v6LinkLocal = &u;
            } else if (!v6) {
                v6 = &u; // a routable address is what identifies the machine
            }
        }
    }
    if (v4) {
        out.ipv4 = nonEmpty(formatIpAddress(v4->address));
        out.mask = ipv4MaskFromPrefix(v4->prefixLength);
        out.broadcast = ipv4Broadcast(v4->address, v4->prefixLength);
    }
    if (const UnicastAddress *chosen = v6 ? v6 : v6LinkLocal)
        out.ipv6 = nonEmpty(formatIpAddress(chosen->address));
    const IpAddress *gateway = nullptr;
    // The first gateway of either family is held until an IPv4 one appears; after that nothing
    // replaces it.
    for (const IpAddress &g : adapter.gateways)
        if (!gateway || (gateway->family != AF_INET && g.family == AF_INET))
            gateway = &g;
    if (gateway)
        out.gateway = nonEmpty(formatIpAddress(*gateway));
    return out;
}

WifiDetails currentWifiDetails()
{
    WifiDetails details;
    const std::optional<WifiAccessPoint> ap = connectedAccessPoint();
    if (ap) {
        details.ssid = ap->ssid;
        details.bssid = ap->bssid;
    }
    const std::optional<std::vector<AdapterSnapshot>> adapters = listAdapters();
    if (!adapters)
        return details;
    // Runs without an access point too, so addresses can be filled while name and BSSID stay
    // empty.
    if (const AdapterSnapshot *adapter = pickWifiAdapter(*adapters, ap ? ap->interfaceId : std::wstring()))
        details.addresses = wifiAddressesOf(*adapter);
    return details;
}

} // namespace corvanet::win
