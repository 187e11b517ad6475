#pragma once

#include "core/api/CaFiles.h"
#include "core/api/HttpResponse.h"
#include "core/api/SystemRoots.h"
#include "core/util/Json.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace corvanet {

class AppLogger;
class Config;
class SystemRoots;
class CustomSet;
class UiPort;
struct Timing;

// Wrapper options of one backend request.
struct RequestOptions {
    // Send the access token in "cookie" and start a due token refresh.
    bool attachToken = true;
    // JSON body, sent in its members' order.
    std::optional<Json> data;
    // Show the overlay's spinner while the request runs.
    bool loading = false;
    // Query parameters (a JSON object), appended in its members' order. Texts
    // go as they are, numbers and flags as their JSON text, null as "".
    std::optional<Json> queryParameters;
    // Report failures to the user (a 401 is reported regardless).
    bool showErrMsg = true;
};

// The backend client and its request wrapper: one long-lived network manager,
// the base address "https://<host>/proxy" (the API host override, else the
// build's default host) fixed at the first request, certificates always
// verified against the system roots plus the extra CA files, connect/send and
// receive time-outs from Timing::backendTimeout, bodies capped at kMaxBodyBytes.
//
// request() yields the response of a 200 answer or nothing. Every failure has
// already been logged and, unless showErrMsg is off, reported to the user in
// the current language; a 401 always signs the user out, unless the sign-in it
// answers has ended meanwhile (Config::session), when it changes nothing.
class HttpClient : public QObject {
    Q_OBJECT
public:
    // The screen side, looked up at the start of each request; may yield null
    // (no window yet), in which case nothing is shown.
    using UiProvider = std::function<UiPort *()>;

    static constexpr qint64 kMaxBodyBytes = 16 * 1024 * 1024;
    static inline const QString kRefreshLabel = QStringLiteral("刷新token");

    HttpClient(Config &config, CustomSet &customSet, AppLogger &logger, const Timing &timing, UiProvider ui,
               QObject *parent = nullptr);
    ~HttpClient() override;

    // Extra CA certificate files (PEM) trusted besides the system roots. A file
    // that cannot be read yet is tried again at the next request.
    void setExtraCaFiles(const QStringList &files);
    // Where the system roots listed next to the extra CAs come from (one read
    // shared with other clients); the client's own by default.
    void setSystemRoots(std::shared_ptr<SystemRoots> roots);
    // Host used when no override is set; the build setting by default.
    void setDefaultHost(const QString &host) { m_defaultHost = host; }

    // "https://" + host + "/proxy"; fixed by the first call (the first request).
    // Empty when the host setting is not a host with an optional port.
    QString baseUrl();
    // The base address for a host setting ("name", "name:port", "1.2.3.4:port",
    // "[v6]:port"), built from its parts; nothing for any other text, so that
    // a "/", "@", "#", "?" or blank can never change where requests go.
    static std::optional<QUrl> baseAddressFor(const QString &host);
    // TLS settings of backend requests: system roots, extra CAs, peer verified.
    QSslConfiguration sslConfiguration();

    // The request wrapper. description: the endpoint's label; method: GET, POST,
    // PUT, ... (upper-cased); path: below the base address, starting with "/".
    QCoro::Task<std::optional<HttpResponse>> request(QString description, QString method, QString path,
                                                     RequestOptions options = {});

    // Ends the client's work: every request still waiting resumes now and
    // yields nothing (quietly, as its waiter may be going too), and later
    // requests yield nothing at once. The application calls it before it
    // takes down what those waiters may use; the destructor cannot, since
    // whoever waits may already be gone by then.
    void close();

private:
    struct Outcome;
    QCoro::Task<Outcome> send(QString method, QString path, RequestOptions options);

    Config &m_config;
    CustomSet &m_customSet;
    AppLogger &m_logger;
    const Timing &m_timing;
    UiProvider m_ui;
    QString m_defaultHost;
    std::optional<QString> m_baseUrl;
    QString m_refusedHost; // the host setting that was refused, for the log
    CaFiles m_extraCas;
    std::shared_ptr<SystemRoots> m_systemRoots;
    std::unique_ptr<QNetworkAccessManager> m_network;
    // Cleared when the client closes or goes away, so a request resumed
    // afterwards touches nothing of it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // Requests waiting for the system roots; close() ends their wait.
    std::unique_ptr<RootsGate> m_rootsGate = std::make_unique<RootsGate>();
};

} // namespace corvanet
