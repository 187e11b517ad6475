/*
 * Answers each Wi-Fi question with its own native query on a worker thread. The getters differ
 * only in the field they name: network name and BSSID go through accessPointValue(), the addresses
 * through addressValue(). Since no snapshot is shared, two values fetched in a row can belong to
 * different networks if the connection changes in between.
 */
#include "platform/windows/WindowsWifiInfo.h"

#include "platform/windows/WorkerCall.h"
#include "platform/windows/native/WifiDetails.h"

namespace corvanet {
namespace {

// An empty text counts as no value, so callers need to test only for nothing.
std::optional<QString> toQt(const std::optional<std::wstring> &value)
{
    if (!value || value->empty())
        return std::nullopt;
    return QString::fromStdWString(*value);
}

// The member pointer names a field without referring to an object. It can therefore be copied into
// the worker's lambda and applied to the result once the query has run.
QCoro::Task<std::optional<QString>> accessPointValue(std::optional<std::wstring> win::WifiAccessPoint::*field)
{
    co_return co_await winadapter::onWorker(
        [field]() -> std::optional<QString> {
            const std::optional<win::WifiAccessPoint> ap = win::connectedAccessPoint();
            return ap ? toQt((*ap).*field) : std::nullopt;
        },
        std::optional<QString>());
}

QCoro::Task<std::optional<QString>> addressValue(std::optional<std::wstring> win::WifiAddresses::*field)
{
    // The details are a temporary that lives until the end of this expression, which is long
    // enough for toQt() to copy the field.
    co_return co_await winadapter::onWorker(
        [field]() -> std::optional<QString> { return toQt(win::currentWifiDetails().addresses.*field); },
        std::optional<QString>());
}

} // namespace

QCoro::Task<std::optional<QString>> WindowsWifiInfo::getWifiName()
{
    return accessPointValue(&win::WifiAccessPoint::ssid);
}

QCoro::Task<std::optional<QString>> WindowsWifiInfo::getWifiBSSID()
{
    return accessPointValue(&win::WifiAccessPoint::bssid);
}

QCoro::Task<std::optional<QString>> WindowsWifiInfo::getWifiIP()
{
    return addressValue(&win::WifiAddresses::ipv4);
}

QCoro::Task<std::optional<QString>> WindowsWifiInfo::getWifiIPv6()
{
    return addressValue(&win::WifiAddresses::ipv6);
}

QCoro::Task<std::optional<QString>> WindowsWifiInfo::getWifiSubmask()
{
    return addressValue(&win::WifiAddresses::mask);
}

QCoro::Task<std::optional<QString>> WindowsWifiInfo::getWifiBroadcast()
{
    return addressValue(&win::WifiAddresses::broadcast);
}

QCoro::Task<std::optional<QString>> WindowsWifiInfo::getWifiGatewayIP()
{
    return addressValue(&win::WifiAddresses::gateway);
}

} // namespace corvanet
