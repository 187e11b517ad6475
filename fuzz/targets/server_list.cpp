// The line list: the backend's answer with "data"."serverList", each entry a
// ServerItem, and what the client makes of a line's texts (the access
// server's address and the line's own certificate authority).

#include "QtFuzzSupport.h"

#include "core/api/HttpResponse.h"
#include "core/tunnel/AccessServerClient.h"
#include "core/tunnel/Servers.h"

#include <QUrlQuery>

#include <stdexcept>

using namespace corvanet;
using namespace fuzzsupport;

namespace {

// Holds the characters that delimit a URL's parts and one non-ASCII letter, so a password put into
// the query without escaping would be cut short, split into more items or spill into the fragment.
const QString kPassword = QStringLiteral("fuzz-password-\u00e9&=?#/");

// What the key allocation asks a line for: the URL keeps the path and query
// it was given whatever the line's host and port texts hold, and the logged
// form never shows the password.
void checkAccessUrl(const ServerItem &line)
{
    const QList<AccessQueryItem> query{{QStringLiteral("username"), line.sn},
                                       {QStringLiteral("password"), kPassword, true},
                                       {QStringLiteral("wg_id"), QStringLiteral("wg0")}};
    const QString path = QStringLiteral("/allocate");
    const QUrl url = AccessServerClient::buildUrl(line.server, line.wgPort, path, query);
    // Host and port come from the input, so an invalid URL is an accepted result; the logged form
    // is checked either way.
    if (url.isValid()) {
        fuzzExpect(url.scheme() == QLatin1String("https"), "access-server URL is https", str(url.toString()));
        fuzzExpect(!url.host().isEmpty(), "access-server URL has a host", str(url.toString()));
        fuzzExpect(url.path() == path, "a line's texts cannot change the path", str(url.toString()));
        fuzzExpect(url.userInfo().isEmpty() && url.fragment().isEmpty(), "no user or fragment in the URL",
                   str(url.toString()));
        // Fully decoded values are compared with the originals, so escaping may differ but content
        // may not. The count catches a text that breaks out of its item: an unescaped sn of
        // "a&b=c" would make four items out of three.
        const QUrlQuery sent(url);
        fuzzExpect(sent.queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded) == kPassword,
                   "the password arrives as given", str(url.toString()));
        fuzzExpect(sent.queryItemValue(QStringLiteral("username"), QUrl::FullyDecoded) == line.sn,
                   "the user name arrives as given", str(url.toString()));
        fuzzExpect(sent.queryItems().size() == query.size(), "no query item added or lost", str(url.toString()));
    }
    const QString logged = AccessServerClient::maskedUrl(line.server, line.wgPort, path, query);
    // If the line's own server or port text contains the password, it can show up outside the
    // query item, so masking is not judged then.
    if (!line.server.contains(kPassword) && !line.wgPort.contains(kPassword))
        fuzzExpect(!logged.contains(kPassword), "the logged URL hides the password", str(logged));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    startQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    HttpResponse response;
    response.status = 200;
    response.body = decodeResponseBody(qbytes(bytesOf(data, size)));

    QList<ServerItem> lines;
    try {
        // Only invalid_argument counts as a refusal of the list; any other exception leaves the
        // function and ends the run as a failure.
        lines = Servers::readServerList(response.data());
    } catch (const std::invalid_argument &) {
        return 0; // the connect screen shows no lines
    }

    for (const ServerItem &line : lines) {
        fuzzExpect(ServerItem::fromJson(line.toJson()) == line, "ServerItem survives toJson/fromJson",
                   str(line.toString()));
        const QString label = line.label();
        fuzzExpect(label == line.area || label == line.entryAddress + line.entryName, "label is the entry or area");
        // The result is dropped: the call only has to cope with whatever texts the fields hold.
        line.toString();
        checkAccessUrl(line);
        // A text that yields no certificates passes, since the loop then has nothing to check.
        for (const QSslCertificate &ca : AccessServerClient::parseCertificates(line.caCertificate))
            fuzzExpect(!ca.isNull(), "only usable certificates are trusted");
    }

    const QString direct = Servers::directList(lines);
    if (!lines.isEmpty()) {
        // An empty sn stands for no stored line; the result is tested before it is dereferenced,
        // so picking nothing from a filled list fails too.
        const auto first = Servers::pick(lines, QString());
        fuzzExpect(first && *first == lines.front(), "without a stored line the first is picked");
        // An empty sn would repeat the case above, so it is left out.
        if (!lines.back().sn.isEmpty()) {
            const auto last = Servers::pick(lines, lines.back().sn);
            // Only the sn is compared, not the whole item: when two lines share an sn, the earlier
            // one is as good a match as the last.
            fuzzExpect(last && last->sn == lines.back().sn, "the stored line is picked by its sn");
        }
    } else {
        fuzzExpect(!Servers::pick(lines, QString()), "nothing is picked from an empty list");
    }
    return 0;
}
