// The version-check answer: "data" with "enable", "notify", "lastVersion",
// "content"/"contentEn" and "fileUrl", read into the update offer, and the
// package's file name taken from "fileUrl" for the download.

#include "QtFuzzSupport.h"

#include "core/api/HttpResponse.h"
#include "core/update/UpdateInstaller.h"
#include "core/update/VersionCheck.h"

#include <stdexcept>

using namespace corvanet;
using namespace fuzzsupport;

namespace {

// The download goes to <folder>/<file name>: a name from the address never
// leaves the folder.
void checkFileName(const QString &fileUrl)
{
    const QString name = UpdateInstaller::getFlieName(fileUrl);
    const QString folder = QStringLiteral("/work/update-1");
    const QString target = UpdateInstaller::downloadPath(folder, fileUrl);
    if (name.isEmpty()) {
        fuzzExpect(target.isEmpty(), "no name, no download");
        return;
    }
    fuzzExpect(!name.contains(QLatin1Char('/')) && name != QLatin1String("..") && name != QLatin1String("."),
               "a file name has no folder part", str(name));
    fuzzExpect(target == folder + QLatin1Char('/') + name, "the download is the name inside its folder", str(target));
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
    const Json body = decodeResponseBody(bytes);
    for (const bool chinese : {true, false}) {
        try {
            const std::optional<UpdateOffer> offer = updateOfferFrom(body, chinese);
            if (!offer)
                continue;
            const Json &data = body["data"];
            if (data.contains("enable") && data["enable"] == Json(false))
                fuzzExpect(!offer->closable, "\"enable\": false forces the update");
            else
                fuzzExpect(offer->closable && data["notify"] == Json(true), "an offer needs \"notify\": true");
            fuzzExpect(offer->content == qs(data[chinese ? "content" : "contentEn"].get<std::string>()),
                       "the notes follow the language");
            checkFileName(offer->fileUrl);
        } catch (const std::runtime_error &) {
            // the check shows nothing
        }
    }
    checkFileName(QString::fromUtf8(bytes));
    return 0;
}
