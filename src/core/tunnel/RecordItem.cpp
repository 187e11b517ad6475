/*
 * Turns account connection records into structs and back, and rewrites their ISO-8601 times as
 * local clock time. Reading leaves the time text as it came; ConnectRecord::readRecords then
 * passes it through recordLocalTime() and drops the record when that gives nothing.
 */
#include "core/tunnel/RecordItem.h"

#include "core/tunnel/RecordJson.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

namespace corvanet {

RecordItem RecordItem::fromJson(const Json &json)
{
    using namespace recordjson;
    requireObject(json, "RecordItem");
    RecordItem r;
    r.time = text(json, "time");
    r.osType = text(json, "osType");
    r.srcIp = text(json, "srcIp");
    r.describe = text(json, "describe");
    return r;
}

Json RecordItem::toJson() const
{
    return Json{{"time", ss(time)}, {"osType", ss(osType)}, {"srcIp", ss(srcIp)}, {"describe", ss(describe)}};
}

QString RecordItem::toString() const
{
    return QStringLiteral("RecordItem(time: ") + time + QStringLiteral(", osType: ") + osType
           + QStringLiteral(", srcIp: ") + srcIp + QStringLiteral(", describe: ") + describe + QStringLiteral(")");
}

std::optional<QString> recordLocalTime(const QString &isoTime)
{
    // The date and time forms the backend may send: "2026-06-20T08:15:30Z",
    // "2026-06-22 07:45:00", "20260622T074500.5+0800", "2026-06-22".
    static const QRegularExpression pattern(QStringLiteral(
        "^([+-]?\\d{4,6})-?(\\d\\d)-?(\\d\\d)"
        "(?:[ T](\\d\\d)(?::?(\\d\\d)(?::?(\\d\\d)(?:[.,](\\d+))?)?)?"
        "( ?[zZ]| ?([-+])(\\d\\d)(?::?(\\d\\d))?)?)?\\z"));
    // Groups 1 to 3 hold the date, 4 to 6 the time, 8 the whole zone and 9 to 11 its sign, hours
    // and minutes. The year takes up to six digits but backtracks: "20260622" ends up as 2026, 06,
    // 22. Group 7, the fraction, is matched but not read, so it is cut off, not rounded.
    const QRegularExpressionMatch m = pattern.match(isoTime);
    if (!m.hasMatch())
        return std::nullopt;

    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const int hour = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    const int minute = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
    const int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    const QTime time(hour, minute, second);
    // The pattern checks digits, not ranges: "2026-02-30" or hour 24 matches and is rejected here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;

    QDateTime value;
    const QString zone = m.captured(8);
    if (zone.isEmpty()) {
        value = QDateTime(date, time, Qt::LocalTime);
    } else {
        int offsetSeconds = 0;
        // A plain "Z" leaves the sign group empty, so the offset stays 0.
        if (!m.captured(9).isEmpty()) {
            const int hours = m.captured(10).toInt();
            const int minutes = m.captured(11).isEmpty() ? 0 : m.captured(11).toInt();
            if (minutes > 59)
                return std::nullopt;
            // "+0800" gives 28800 seconds, "-05:30" gives -19800.
            offsetSeconds = (hours * 3600 + minutes * 60) * (m.captured(9) == QLatin1String("-") ? -1 : 1);
        }
        // The conversion can change the date as well: 07:45 at +08:00 is 23:45 UTC on the day
        // before.
        value = QDateTime(date, time, Qt::OffsetFromUTC, offsetSeconds).toLocalTime();
    }
    if (!value.isValid())
        return std::nullopt;
    return value.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace corvanet
