#pragma once

// The texts of the network diagnostics report: pure functions from probe
// outcomes to the exact lines support reads.

#include "core/tunnel/ServerItem.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace corvanet::netcheck {

// "网络诊断结果:\n"
QString reportHeader();
// "Server: sn server entryAddress entryName exports(status: 200) -> 12ms\n"
// or "...(error: text) -> 12ms\n" (no blank before the parenthesis).
QString serverStatusLine(const ServerItem &line, int status, qint64 elapsedMs);
QString serverErrorLine(const ServerItem &line, const QString &error, qint64 elapsedMs);
// "DNS: " + the listing's lines joined with "\n" + "\n".
QString dnsListingLine(const QStringList &lines);
QString publicIpLine(const QString &result);
QString connectivityLine(const QString &result);
QString dnsResultLine(const QString &site, const QString &result);
QString tcpResultLine(const QString &site, const QString &result);
QString httpResultLine(const QString &site, const QString &result);
QString networkInfoLine(const QString &result);

// Results of the probes.
QString dnsResolved(const QString &host, const QStringList &addresses);
QString dnsNoAddress();
QString dnsFailed(const QString &error);
QString tcpConnected(const QString &host, quint16 port);
QString tcpFailed(const QString &host, quint16 port, const QString &error);
// Reachable for 200..399, an abnormal response otherwise.
QString httpAnswered(const QString &url, int status, qint64 elapsedMs);
QString httpFailed(const QString &error);

// Notes of the IP-echo services that gave no address, joined with " | ".
QString ipParseFailedNote(const QString &service);
QString ipStatusNote(const QString &service, int status);
QString ipErrorNote(const QString &service, const QString &error);
QString joinIpNotes(const QStringList &notes);

// The connection kinds' names joined with ",".
QString connectivityText(const QStringList &kindNames);
// Name, BSSID, IPv4, IPv6, subnet mask, broadcast, gateway; nothing is "null".
QString networkInfoText(const std::array<std::optional<QString>, 7> &values);

} // namespace corvanet::netcheck
