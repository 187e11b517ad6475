/*
 * Fetches one HTTPS answer per coroutine call and reports failures as text in an AccessOutcome. A
 * request first settles its trusted certificates, then takes the network manager kept for that
 * set, and suspends on the reply while a timer and signal handlers watch it. Those handlers only
 * note why they cut a transfer short; the verdict is formed once the reply has finished. A shared
 * alive flag outlives the client, so a request that resumes late can tell that it must not touch
 * members any more. The URL helpers build the real address and its loggable twin from the same
 * parts.
 */
#include "core/tunnel/AccessServerClient.h"

#include "core/api/HttpLog.h"
#include "core/api/HttpResponse.h"
#include "core/api/SystemRoots.h"
#include "core/util/Json.h"

#include <QCoro/QCoroNetworkReply>
#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>

namespace corvanet {

namespace {

// Deletion goes through the event loop because the request can resume from inside the reply's own
// finished signal; deleting the reply there would destroy an object that is still emitting.
struct DeleteLater {
    void operator()(QObject *o) const
    {
        if (o)
            o->deleteLater();
    }
};

// Names and values are percent-encoded, so a "&" or "=" inside a value cannot start another item.
// With masking on, a="x&y" and a masked b="s" give "a=x%26y&b=******".
QString queryText(const QList<AccessQueryItem> &query, bool masked)
{
    QString out;
    for (const AccessQueryItem &item : query) {
        // An empty `out` marks the first item reliably, since each item appends at least its "=".
        if (!out.isEmpty())
            out += QLatin1Char('&');
        out += QString::fromLatin1(QUrl::toPercentEncoding(item.name)) + QLatin1Char('=');
        out += (masked && item.masked) ? QStringLiteral("******")
                                       : QString::fromLatin1(QUrl::toPercentEncoding(item.value));
    }
    return out;
}

// Returns -1 for an empty text, which QUrl::setPort() takes as "no explicit port", and nullopt for
// an unusable one: "0", "65536" and "abc" all fail, "443" gives 443.
std::optional<int> portOf(const QString &port)
{
    if (port.isEmpty())
        return -1;
    bool ok = false;
    const int p = port.toInt(&ok);
    // toInt() ignores surrounding blanks, so the comparison with the trimmed text is what refuses
    // " 443".
    if (!ok || p < 1 || p > 65535 || port.trimmed() != port)
        return std::nullopt;
    return p;
}

} // namespace

AccessServerClient::AccessServerClient(const Timing &timing, QObject *parent)
    : QObject(parent), m_timing(timing), m_systemRoots(std::make_shared<SystemRoots>())
{
}

void AccessServerClient::setExtraCaFiles(const QStringList &files)
{
    m_extraCas.setFiles(files);
}

// Must not be null: get() dereferences it as soon as a request has further authorities. A request
// already waiting keeps the object it started with.
void AccessServerClient::setSystemRoots(std::shared_ptr<SystemRoots> roots)
{
    m_systemRoots = std::move(roots);
}

// Creates the manager on first use. Entries are not erased while the client lives, so the returned
// reference stays valid when later keys are added.
QNetworkAccessManager &AccessServerClient::managerFor(const QString &trustKey)
{
    std::unique_ptr<QNetworkAccessManager> &manager = m_managers[trustKey];
    if (!manager) {
        manager = std::make_unique<QNetworkAccessManager>();
        // A redirect to another host would carry the line's own authority
        // over to that host and take its answer as the line's.
        manager->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    }
    return *manager;
}

AccessServerClient::~AccessServerClient()
{
    // Requests still waiting stay suspended (deleting a reply does not finish
    // it; close() is what ends them); should one resume, it touches nothing
    // of us.
    *m_alive = false;
}

void AccessServerClient::close()
{
    // The flag falls before the gate closes and the replies abort, so whichever request resumes
    // finds the client closed. A second call does nothing.
    if (!*m_alive)
        return;
    *m_alive = false;
    m_rootsGate->close();
    // Aborting finishes each reply now, so its request resumes instead of
    // waiting for good once the managers delete it.
    QList<QPointer<QNetworkReply>> replies;
    // The replies are collected before the first abort, because aborting can resume a request and
    // run its caller's code. The QPointers turn null for replies that are deleted meanwhile.
    for (const auto &[key, manager] : m_managers)
        for (QNetworkReply *reply : manager->findChildren<QNetworkReply *>())
            replies << reply;
    for (const QPointer<QNetworkReply> &reply : std::as_const(replies))
        if (reply)
            reply->abort();
}

QUrl AccessServerClient::buildUrl(const QString &host, const QString &port, const QString &path,
                                  const QList<AccessQueryItem> &query)
{
    const std::optional<int> p = portOf(port);
    if (!p || host.isEmpty())
        return {};
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    // Strict parsing refuses a host text with characters such as "/", which leaves the host empty
    // and is caught just below.
    url.setHost(host, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return {};
    url.setPort(*p);
    // setPath() takes decoded text, so a "?" in the path is encoded and does not begin a query. A
    // path without a leading "/" makes the URL invalid next to a host, which the final check turns
    // into an empty QUrl.
    url.setPath(path);
    if (!query.isEmpty())
        url.setQuery(queryText(query, false), QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

// Joins the parts without checking them, so even a host or port that buildUrl() refuses can be
// logged as it was given.
QString AccessServerClient::maskedUrl(const QString &host, const QString &port, const QString &path,
                                      const QList<AccessQueryItem> &query)
{
    return QStringLiteral("https://") + host + (port.isEmpty() ? QString() : QStringLiteral(":") + port) + path
           + (query.isEmpty() ? QString() : QStringLiteral("?") + queryText(query, true));
}

QList<QSslCertificate> AccessServerClient::parseCertificates(const QString &text)
{
    const QByteArray bytes = text.trimmed().toUtf8();
    if (bytes.isEmpty())
        return {};
    QList<QSslCertificate> certs = QSslCertificate::fromData(bytes, QSsl::Pem);
    if (certs.isEmpty()) {
        // fromBase64() skips characters outside its alphabet, so wrapped lines are fine. Text that
        // is no certificate at all may still decode to some bytes; the DER parser then yields an
        // empty list.
        const QByteArray der = QByteArray::fromBase64(bytes);
        if (!der.isEmpty())
            certs = QSslCertificate::fromData(der, QSsl::Der);
    }
    certs.removeIf([](const QSslCertificate &c) { return c.isNull(); });
    return certs;
}

// The arguments are taken by value because the coroutine still needs them after its caller's
// expressions are gone.
QCoro::Task<AccessOutcome> AccessServerClient::get(QUrl url, AccessRequestOptions options)
{
    AccessOutcome out;
    if (!*m_alive) {
        out.error = QStringLiteral("client closed");
        co_return out;
    }
    if (!url.isValid() || url.host().isEmpty()) {
        out.error = QStringLiteral("invalid URL");
        co_return out;
    }

    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    const QList<QSslCertificate> lineCas = parseCertificates(options.caCertificate);
    const QList<QSslCertificate> extras = m_extraCas.certificates();
    if (!lineCas.isEmpty() || !extras.isEmpty()) {
        // Copied before suspending: afterwards the client may no longer exist, and only these
        // locals can tell.
        const std::shared_ptr<bool> alive = m_alive;
        const std::shared_ptr<SystemRoots> systemRoots = m_systemRoots;
        co_await m_rootsGate->wait(systemRoots);
        if (!*alive) {
            out.error = QStringLiteral("client closed");
            co_return out;
        }
        // Nothing checks the client again before managerFor(), so this await must not suspend; the
        // finished wait above is what it relies on.
        const QList<QSslCertificate> roots = co_await systemRoots->get(); // read by now
        // setCaCertificates() replaces the whole list; without the roots in it, a server signed by
        // a public authority would be refused.
        ssl.setCaCertificates(roots + extras + lineCas);
    }
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);

    QNetworkRequest request(url);
    request.setSslConfiguration(ssl);
    // Managers are shared between requests, so a cookie from one answer would otherwise travel
    // with the next request to that host.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

    // All limits are read before the wait, since m_timing is out of reach once the client is gone.
    const milliseconds connectLimit = m_timing.accessServerTimeout;
    const milliseconds sendLimit = options.sendTimeout.value_or(m_timing.accessServerTimeout);
    const milliseconds receiveLimit = options.receiveTimeout.value_or(m_timing.accessServerTimeout);

    // One watchdog through the phases: connecting (up to the TLS handshake),
    // sending, then receiving (re-armed whenever data arrives).
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QString trustKey;
    // Each digest adds 64 characters, so two certificates give a key of 128 and joined keys stay
    // unambiguous. The key comes from parsed certificates, so PEM and Base64 forms of one
    // authority share a manager.
    for (const QSslCertificate &ca : extras + lineCas)
        trustKey += QString::fromLatin1(ca.digest(QCryptographicHash::Sha256).toHex());
    std::unique_ptr<QNetworkReply, DeleteLater> reply(managerFor(trustKey).get(request));
    QNetworkReply *r = reply.get();
    bool timedOut = false;
    bool oversized = false;
    QObject::connect(&watchdog, &QTimer::timeout, r, [&timedOut, r] {
        // Set before abort(), which finishes the reply at once and may resume the code that reads
        // the flag.
        timedOut = true;
        r->abort();
    });
    QObject::connect(r, &QNetworkReply::downloadProgress, r, [&oversized, r](qint64 received, qint64 total) {
        if (oversized)
            return;
        // The cap is 16777216 bytes: a body announced with exactly that length passes, one byte
        // more does not. An unknown total is -1 and never trips the test. Buffered data is
        // measured too, as the progress counts can differ from the size left to read.
        if (received > kMaxBodyBytes || total > kMaxBodyBytes || r->bytesAvailable() > kMaxBodyBytes) {
            oversized = true;
            // Queued, so the reply is not aborted in the middle of its own signal; the flag keeps
            // a second abort from being queued.
            QMetaObject::invokeMethod(r, &QNetworkReply::abort, Qt::QueuedConnection);
        }
    });
    // Each start() replaces the running interval, so the limits do not add up: a download may last
    // long in total as long as no pause reaches receiveLimit.
    QObject::connect(r, &QNetworkReply::encrypted, &watchdog, [&watchdog, sendLimit] { watchdog.start(sendLimit); });
    QObject::connect(r, &QNetworkReply::requestSent, &watchdog,
                     [&watchdog, receiveLimit] { watchdog.start(receiveLimit); });
    QObject::connect(r, &QNetworkReply::metaDataChanged, &watchdog,
                     [&watchdog, receiveLimit] { watchdog.start(receiveLimit); });
    QObject::connect(r, &QNetworkReply::downloadProgress, &watchdog,
                     [&watchdog, receiveLimit] { watchdog.start(receiveLimit); });
    watchdog.start(connectLimit);

    co_await r; // from here on only the reply and locals are used
    watchdog.stop();

    const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int code = status.isValid() ? status.toInt() : 0;
    // Qt files many complete answers (400, 401, 500, a refused redirect) under
    // an error, so the status decides; but a 2xx whose body was cut off, or
    // that outgrew the cap, is a failure and never reaches the caller.
    const bool broken = r->error() != QNetworkReply::NoError && code >= 200 && code <= 299;
    // A 401 gets through with its body although Qt reports an error for it; a 200 that broke off
    // does not. The size is tested again for data that no progress signal caught.
    if (code > 0 && !timedOut && !oversized && !broken && r->bytesAvailable() <= kMaxBodyBytes) {
        AccessResponse response;
        response.status = status.toInt();
        // readAll() empties the reply, so the size test among the error texts below can only match
        // a body that was left unread.
        response.body = r->readAll();
        response.headers = r->rawHeaderPairs();
        out.response = std::move(response);
    }
    out.timedOut = timedOut;
    out.ok = out.response && out.response->status >= 200 && out.response->status <= 299;
    if (!out.ok) {
        // The client's own reasons come first, because after an abort the reply itself would only
        // say that the operation was cancelled.
        if (timedOut)
            out.error = QStringLiteral("time-out");
        else if (oversized || r->bytesAvailable() > kMaxBodyBytes)
            out.error = QStringLiteral("response body larger than %1 bytes").arg(kMaxBodyBytes);
        else if (out.response)
            out.error = QStringLiteral("HTTP status %1").arg(out.response->status);
        else
            out.error = r->errorString();
    }
    co_return out;
}

// maskedUrl is recorded as given, so it has to be masked already, as maskedUrl() returns it.
void logAccessHttp(AppLogger &logger, const QString &description, const QString &maskedUrl,
                   const std::optional<AccessResponse> &response, const QString &method)
{
    if (!response) {
        logHttp(logger, nullptr, description);
        return;
    }
    HttpResponse record;
    record.status = response->status;
    record.headers = response->headers;
    // A body that parses is logged as JSON, other text as one string, with invalid UTF-8 replaced
    // on the way. An empty body leaves the record's default.
    if (std::optional<Json> body = parseJson(response->body))
        record.body = std::move(*body);
    else if (!response->body.isEmpty())
        record.body = ss(QString::fromUtf8(response->body));
    record.baseUrl = QString();
    record.path = maskedUrl;
    record.method = method;
    logHttp(logger, &record, description);
}

} // namespace corvanet
