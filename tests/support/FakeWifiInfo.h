/*
 * Answers Wi-Fi queries from optional strings the test sets. The getters are plain functions that
 * pass a label and a copy of their field to one shared coroutine, which logs the label and returns
 * the copy.
 */
#pragma once

#include "platform/WifiInfo.h"

#include <QStringList>

namespace corvanet::test {

// Scripted Wi-Fi values (nothing by default: a machine on a wired
// connection); records the order in which they were asked for.
class FakeWifiInfo final : public WifiInfo {
public:
    std::optional<QString> name, bssid, ip, ipv6, submask, broadcast, gateway;
    QStringList asked;

    QCoro::Task<std::optional<QString>> getWifiName() override { return value(QStringLiteral("name"), name); }
    QCoro::Task<std::optional<QString>> getWifiBSSID() override { return value(QStringLiteral("bssid"), bssid); }
    QCoro::Task<std::optional<QString>> getWifiIP() override { return value(QStringLiteral("ip"), ip); }
    QCoro::Task<std::optional<QString>> getWifiIPv6() override { return value(QStringLiteral("ipv6"), ipv6); }
    QCoro::Task<std::optional<QString>> getWifiSubmask() override { return value(QStringLiteral("submask"), submask); }
    QCoro::Task<std::optional<QString>> getWifiBroadcast() override
    {
        return value(QStringLiteral("broadcast"), broadcast);
    }
    QCoro::Task<std::optional<QString>> getWifiGatewayIP() override { return value(QStringLiteral("gateway"), gateway); }

private:
    // Takes its parameters by value so they live in the coroutine frame rather than in the
    // getter's temporaries. A field changed after the call does not alter a task already made.
    QCoro::Task<std::optional<QString>> value(QString what, std::optional<QString> v)
    {
        asked << what;
        co_return v;
    }
};

} // namespace corvanet::test
