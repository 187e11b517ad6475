// The connection records: the backend's "data" array of RecordItem entries
// and their ISO-8601 times, turned into local "yyyy-MM-dd HH:mm:ss".

#include "QtFuzzSupport.h"

#include "core/api/HttpResponse.h"
#include "core/tunnel/ConnectRecord.h"
#include "core/tunnel/RecordItem.h"

#include <QDateTime>

#include <stdexcept>

using namespace corvanet;
using namespace fuzzsupport;

namespace {

void checkLocalTime(const QString &iso)
{
    const std::optional<QString> local = recordLocalTime(iso);
    if (!local)
        return;
    const QDateTime parsed = QDateTime::fromString(*local, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Years beyond four digits do not fit the pattern; the rest must read back.
    if (local->size() == 19)
        fuzzExpect(parsed.isValid(), "a converted time reads back", str(iso) + " -> " + str(*local));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    startQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = qbytes(bytesOf(data, size));

    // The time converter alone, on the whole input as one text.
    checkLocalTime(QString::fromUtf8(bytes));

    HttpResponse response;
    response.status = 200;
    response.body = decodeResponseBody(bytes);
    QList<RecordItem> records;
    try {
        records = ConnectRecord::readRecords(response.data());
    } catch (const std::invalid_argument &) {
        return 0; // the holder shows its error state
    }
    for (const RecordItem &record : records) {
        fuzzExpect(RecordItem::fromJson(record.toJson()) == record, "RecordItem survives toJson/fromJson",
                   str(record.toString()));
        fuzzExpect(record.time.size() >= 19, "a kept record has a converted time", str(record.time));
        record.toString();
    }
    // Every kept record came from an entry whose time converts.
    const Json &entries = response.data();
    int convertible = 0;
    for (const Json &entry : entries) {
        try {
            const RecordItem item = RecordItem::fromJson(entry);
            if (recordLocalTime(item.time))
                ++convertible;
            checkLocalTime(item.time);
        } catch (const std::invalid_argument &) {
        }
    }
    fuzzExpect(convertible == records.size(), "exactly the readable records with a date are kept");
    return 0;
}
