#pragma once

#include "core/util/Json.h"

#include <QString>

#include <optional>

namespace corvanet {

// One connection record of the account.
struct RecordItem {
    QString time;
    QString osType;
    QString srcIp;
    QString describe;

    // Strict: a member that is not text throws std::invalid_argument; absent or null gives "".
    static RecordItem fromJson(const Json &json);
    Json toJson() const;
    bool operator==(const RecordItem &) const = default;
    // "RecordItem(time: ..., osType: ..., srcIp: ..., describe: ...)"
    QString toString() const;
};

// Reads an ISO-8601 date and time (date only, 'T' or blank separator, optional
// fraction, optional "Z" or offset). A value with a zone is converted to local
// time; one without keeps its clock time. The result is "yyyy-MM-dd HH:mm:ss";
// nothing when the text is not such a date.
std::optional<QString> recordLocalTime(const QString &isoTime);

} // namespace corvanet
