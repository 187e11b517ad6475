// The organization list of a sign-in: entries from the tenant lookup (names
// scrambled by the backend) or from a login answer (names plain), normalised
// into OrganizeItem values.

#include "QtFuzzSupport.h"

#include "core/api/HttpResponse.h"
#include "core/crypto/Scrambler.h"
#include "core/signin/OrganizeList.h"

#include <cstdio>

using namespace corvanet;
using namespace fuzzsupport;

namespace {

void checkList(const Json &entries, bool decodeNames)
{
    QStringList skipped;
    const QList<OrganizeItem> items = OrganizeList::normalise(entries, decodeNames, &skipped);
    if (!entries.is_array()) {
        fuzzExpect(items.isEmpty() && skipped.isEmpty(), "a value that is no list gives no entries");
        return;
    }
    fuzzExpect(qsizetype(entries.size()) == items.size() + skipped.size(), "every entry is kept or skipped, once");

    // Entries are independent: the list is the entries normalised one by one.
    QList<OrganizeItem> oneByOne;
    for (const Json &entry : entries) {
        const QList<OrganizeItem> single = OrganizeList::normalise(Json::array({entry}), decodeNames);
        fuzzExpect(single.size() <= 1, "one entry gives at most one item");
        if (single.isEmpty())
            continue;
        const OrganizeItem &item = single.front();
        oneByOne.append(item);
        fuzzExpect(OrganizeItem::fromJson(item.toJson()) == item, "OrganizeItem survives toJson/fromJson",
                   str(item.toString()));
        fuzzExpect(item.channelType.has_value(), "every kept entry has a channel type (maybe empty)");
        if (item.orgType != QLatin1String("thirdParty"))
            fuzzExpect(item.channelType->isEmpty(), "only messenger organizations have a channel");
        const Json name = entry.contains("name") ? entry["name"] : Json();
        if (name.is_null() || (name.is_string() && name.get<std::string>().empty())) {
            fuzzExpect(item.name.isEmpty(), "a missing name stays empty");
        } else {
            fuzzExpect(name.is_string(), "a kept entry's name is a text");
            if (decodeNames)
                fuzzExpect(item.name == qs(scrambler::decodeStr(name.get<std::string>())), "scrambled names are decoded");
            else
                fuzzExpect(item.name == qs(name.get<std::string>()), "plain names are kept");
        }
        item.toString();
        qHash(item);
    }
    fuzzExpect(oneByOne == items, "the list is its entries normalised one by one");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    startQt();
    // Skipped entries are reported on the console, one line each; the fuzzer's
    // own report goes to stderr.
    std::freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    HttpResponse response;
    response.status = 200;
    response.body = decodeResponseBody(qbytes(bytesOf(data, size)));
    checkList(response.data(), true);  // tenant lookup
    checkList(response.data(), false); // login answer
    // A login answer's list may also come as the body itself.
    checkList(response.body, false);
    return 0;
}
