#pragma once

#include "core/api/CaFiles.h"
#include "core/api/SystemRoots.h"
#include "core/util/Timing.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <map>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace corvanet {

class AppLogger;
class SystemRoots;

// An HTTP answer of an access server (any status).
struct AccessResponse {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

struct AccessOutcome {
    std::optional<AccessResponse> response; // whenever an HTTP answer arrived
    bool ok = false;                        // an answer with status 200..299
    bool timedOut = false;
    QString error;                          // why it failed, when !ok
};

struct AccessRequestOptions {
    // PEM (or Base64 DER) of the authority that signs the line's certificate,
    // trusted in addition to the system's roots for this request.
    QString caCertificate;
    // Send and receive limits; the connection limit is always the client's.
    std::optional<milliseconds> sendTimeout;
    std::optional<milliseconds> receiveTimeout;
};

// One value of an access-server query; `masked` values are shown as "******" in logs.
struct AccessQueryItem {
    QString name;
    QString value;
    bool masked = false;
};

// The HTTPS client of the lines' access servers, shared by the key protocol,
// the latency probe and the diagnostics: complete URLs (no base address), no
// cookies, no default headers, time-outs from Timing, certificates verified
// against the system's roots (plus extra authorities of a dev build and the
// line's own authority when a request names one), redirects followed on the
// same origin only, bodies capped at kMaxBodyBytes. An answer whose transfer
// broke off is a failed request, not a response.
class AccessServerClient : public QObject {
    Q_OBJECT
public:
    // Answers above this are dropped as failed requests, as the backend's are:
    // none of the access servers' answers comes near it.
    static constexpr qint64 kMaxBodyBytes = 16 * 1024 * 1024;

    explicit AccessServerClient(const Timing &timing, QObject *parent = nullptr);
    ~AccessServerClient() override;

    // Extra CA certificate files (PEM) trusted besides the system's roots (dev
    // builds: the devkit's authority). A file that cannot be read yet is tried
    // again at the next request.
    void setExtraCaFiles(const QStringList &files);
    // Where the system roots listed next to further authorities come from
    // (one read shared with other clients); the client's own by default.
    void setSystemRoots(std::shared_ptr<SystemRoots> roots);

    QCoro::Task<AccessOutcome> get(QUrl url, AccessRequestOptions options = {});

    // Ends the client's work: every request still waiting resumes now with a
    // failure, and later ones fail at once ("client closed").
    // The application calls it before it takes down what the waiters may
    // use; the destructor cannot, since whoever waits may be gone by then.
    void close();

    // "https://" + host + ":" + port + path + "?" + query, every query value
    // percent-encoded (letters, digits, "-", ".", "_", "~" stay as they are).
    // Built from parts, so a host or port text cannot change the path or
    // query; an unusable host or port gives an invalid URL. An empty port
    // means the scheme's default.
    static QUrl buildUrl(const QString &host, const QString &port, const QString &path,
                         const QList<AccessQueryItem> &query);
    // The same URL as text with masked values replaced by "******".
    static QString maskedUrl(const QString &host, const QString &port, const QString &path,
                             const QList<AccessQueryItem> &query);

    // Certificates in a caCertificate text: PEM, else Base64 of DER.
    static QList<QSslCertificate> parseCertificates(const QString &text);

private:
    const Timing &m_timing;
    CaFiles m_extraCas;
    // The system's trusted roots, needed only when more authorities are
    // added: Qt then stops loading them on demand.
    std::shared_ptr<SystemRoots> m_systemRoots;
    // One manager per set of trusted authorities: a connection (or TLS
    // session) verified under one set is never reused under another.
    QNetworkAccessManager &managerFor(const QString &trustKey);
    std::map<QString, std::unique_ptr<QNetworkAccessManager>> m_managers;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // Requests waiting for the system roots; close() ends their wait.
    std::unique_ptr<RootsGate> m_rootsGate = std::make_unique<RootsGate>();
};

// Writes the HTTP record of an access-server exchange to the application log,
// in the backend's form (see logHttp). An access server has no base address:
// baseUrl is empty and path is the whole URL (masked); without a response
// every value is "null".
void logAccessHttp(AppLogger &logger, const QString &description, const QString &maskedUrl,
                   const std::optional<AccessResponse> &response, const QString &method = QStringLiteral("GET"));

} // namespace corvanet
