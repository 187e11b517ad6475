/*
 * Builds the report's texts from plain values, with no state of its own. There are two layers: the
 * probe results, such as tcpConnected or joinIpNotes, carry no line break at their end, and the
 * functions named after a line put a label in front of such a result and a line break behind it.
 * Adding a break to a result would therefore split its report line.
 */
#include "core/diagnostics/NetCheckText.h"

namespace corvanet::netcheck {
namespace {

QString serverPrefix(const ServerItem &line)
{
    // The blank after entryName is written even when there are no exports, so the text then ends
    // in that blank and the parenthesis follows it.
    return QStringLiteral("Server: ") + line.sn + QLatin1Char(' ') + line.server + QLatin1Char(' ') + line.entryAddress
           + QLatin1Char(' ') + line.entryName + QLatin1Char(' ') + line.exports.join(QLatin1Char(','));
}

QString ms(qint64 elapsedMs)
{
    return QString::number(elapsedMs) + QStringLiteral("ms");
}

} // namespace

QString reportHeader()
{
    return QStringLiteral("网络诊断结果:\n");
}

QString serverStatusLine(const ServerItem &line, int status, qint64 elapsedMs)
{
    return serverPrefix(line) + QStringLiteral("(status: ") + QString::number(status) + QStringLiteral(") -> ")
           + ms(elapsedMs) + QLatin1Char('\n');
}

QString serverErrorLine(const ServerItem &line, const QString &error, qint64 elapsedMs)
{
    return serverPrefix(line) + QStringLiteral("(error: ") + error + QStringLiteral(") -> ") + ms(elapsedMs)
           + QLatin1Char('\n');
}

QString dnsListingLine(const QStringList &lines)
{
    // Only the first entry gets the label; two entries fill two lines of the report, and an empty
    // list still gives "DNS: " and a line break.
    return QStringLiteral("DNS: ") + lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString publicIpLine(const QString &result)
{
    return QStringLiteral("公网IP: ") + result + QLatin1Char('\n');
}

QString connectivityLine(const QString &result)
{
    return QStringLiteral("网络类型: ") + result + QLatin1Char('\n');
}

QString dnsResultLine(const QString &site, const QString &result)
{
    return QStringLiteral("DNS解析结果: ") + site + QStringLiteral(" -> ") + result + QLatin1Char('\n');
}

QString tcpResultLine(const QString &site, const QString &result)
{
    return QStringLiteral("TCP可达: ") + site + QStringLiteral(" -> ") + result + QLatin1Char('\n');
}

QString httpResultLine(const QString &site, const QString &result)
{
    return QStringLiteral("HTTP可达: ") + site + QStringLiteral(" -> ") + result + QLatin1Char('\n');
}

QString networkInfoLine(const QString &result)
{
    return QStringLiteral("网络信息: ") + result + QLatin1Char('\n');
}

QString dnsResolved(const QString &host, const QStringList &addresses)
{
    return QStringLiteral("✅ DNS 解析成功: ") + host + QStringLiteral(" -> ") + addresses.join(QLatin1Char(','));
}

QString dnsNoAddress()
{
    return QStringLiteral("❌ error: unknown");
}

QString dnsFailed(const QString &error)
{
    // The leading blank belongs to the text: inside dnsResultLine, which ends its arrow with a
    // blank, two blanks stand before the mark.
    return QStringLiteral(" ❌ error: ") + error;
}

QString tcpConnected(const QString &host, quint16 port)
{
    return QStringLiteral("✅ TCP 连接成功: ") + host + QLatin1Char(':') + QString::number(port);
}

QString tcpFailed(const QString &host, quint16 port, const QString &error)
{
    return QStringLiteral("❌ TCP 连接失败: ") + host + QLatin1Char(':') + QString::number(port) + QStringLiteral(" (")
           + error + QLatin1Char(')');
}

QString httpAnswered(const QString &url, int status, qint64 elapsedMs)
{
    // Both ends count: 200 and 399 are reachable, while 199 and 404 are reported as abnormal,
    // still with their status and time.
    const bool reachable = status >= 200 && status <= 399;
    return (reachable ? QStringLiteral("✅ HTTP 可达：") : QStringLiteral("❌ HTTP 响应异常：")) + url + QStringLiteral(" (")
           + QString::number(status) + QStringLiteral(") - ") + ms(elapsedMs);
}

QString httpFailed(const QString &error)
{
    return QStringLiteral("❌ HTTP 请求失败: ") + error;
}

QString ipParseFailedNote(const QString &service)
{
    return service + QStringLiteral(" parse_ip_failed");
}

QString ipStatusNote(const QString &service, int status)
{
    return service + QStringLiteral(" status:") + QString::number(status);
}

QString ipErrorNote(const QString &service, const QString &error)
{
    return service + QStringLiteral(" error:") + error;
}

QString joinIpNotes(const QStringList &notes)
{
    return notes.join(QStringLiteral(" | "));
}

QString connectivityText(const QStringList &kindNames)
{
    return kindNames.join(QLatin1Char(','));
}

QString networkInfoText(const std::array<std::optional<QString>, 7> &values)
{
    static const std::array<const char *, 7> labels = {"wifiName",    "wifiBSSID",     "wifiIP",     "wifiIPv6",
                                                       "wifiSubmask", "wifiBroadcast", "wifiGateway"};
    QString out;
    for (size_t i = 0; i < labels.size(); ++i) {
        // The text opens with a line break, so the block starts below the label that
        // networkInfoLine writes. Later entries put a blank before their break, giving "\n
        // wifiName: Home \n wifiBSSID: null" and so on, with no blank after the last value. Only a
        // missing value becomes "null"; an empty string stays empty.
        out += (i == 0 ? QStringLiteral("\n ") : QStringLiteral(" \n ")) + QLatin1String(labels[i])
               + QStringLiteral(": ") + values[i].value_or(QStringLiteral("null"));
    }
    return out;
}

} // namespace corvanet::netcheck
