// The core's poll answers: the "getStatus" text and the "getNetInfo" JSON
// object, turned into the event maps the connect screen reads.

#include "QtFuzzSupport.h"

#include "core/tunnel/ConnectControl.h"
#include "core/tunnel/VpnHandler.h"
#include "core/tunnel/VpnTypes.h"

#include <stdexcept>
#include <vector>

using namespace corvanet;
using namespace fuzzsupport;

namespace {

// The order netInfoToEvents hands the maps over in.
int rankOf(const QString &type)
{
    static const QStringList order = {QStringLiteral("status"), QStringLiteral("flow"), QStringLiteral("duration"),
                                      QStringLiteral("log"), QStringLiteral("singboxLog")};
    return int(order.indexOf(type));
}

void readCounter(const std::optional<QString> &text)
{
    try {
        parseCoreCounter(text);
    } catch (const std::invalid_argument &) {
        // the connect screen drops such a poll; nothing else to check
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    startQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(qbytes(bytesOf(data, size)));

    // "getStatus": every text maps to one of the four states.
    const VpnStatus status = StrStuToEnumStu(text);
    fuzzExpect(toString(status).startsWith(QLatin1String("VpnStatus.")), "state names a VpnStatus");

    // "getNetInfo": the maps come in a fixed order, each readable as an EventMessage.
    std::vector<Json> events;
    try {
        netInfoToEvents(text, [&events](const Json &event) { events.push_back(event); });
    } catch (const std::runtime_error &) {
        // a faulty answer ends the poll; the maps before it were handed over
    }
    int lastRank = -1;
    for (const Json &event : events) {
        const EventMessage message = EventMessage::fromJson(event);
        const int rank = rankOf(message.type);
        fuzzExpect(rank > lastRank, "event maps in order, each once", str(message.type));
        lastRank = rank;
        fuzzExpect(EventMessage::fromJson(message.toJson()) == message, "EventMessage survives toJson/fromJson",
                   str(message.toString()));
        StrStuToEnumStu(message.status.value_or(QString()));
        readCounter(message.sent);
        readCounter(message.received);
        readCounter(message.duration);
        if (message.type == QLatin1String("duration"))
            fuzzExpect(message.duration.has_value(), "a duration event always carries a duration");
    }
    if (!events.empty())
        fuzzExpect(rankOf(EventMessage::fromJson(events.front()).type) == 0, "the status map comes first");

    // Any event map, as the screen's dispatcher receives it: reading either
    // works or refuses the map; it never does anything else.
    if (const std::optional<Json> json = parseJson(text)) {
        try {
            const EventMessage message = EventMessage::fromJson(*json);
            fuzzExpect(EventMessage::fromJson(message.toJson()) == message, "EventMessage survives toJson/fromJson");
            message.toString();
        } catch (const std::invalid_argument &) {
        }
    }
    return 0;
}
