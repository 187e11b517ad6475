#pragma once

#include "core/util/Json.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

namespace corvanet::test {

// A scriptable HTTPS server on 127.0.0.1 for tests (cpp-httplib + OpenSSL).
//
// Trust: every server makes its own throw-away CA at construction (an EC P-256
// key, valid for one day) and a server certificate signed by it for the names
// in Options (by default DNS "localhost" and IP 127.0.0.1). Nothing is
// installed anywhere: only a client that is handed caFilePath() or
// caCertificate() trusts it. Two servers never trust each other's CA, so
// pointing a client that trusts server A at server B is a TLS failure.
//
// Typical use:
//     TestHttpsServer server;
//     QVERIFY(server.start());
//     server.reply("GET", "/proxy/ping", TestHttpsServer::Reply::json({{"code", 0}}));
//     server.route("POST", "/proxy/login", [](const TestHttpsServer::Request &r) {
//         return TestHttpsServer::Reply::json({{"code", r.json().value("user", "") == "a" ? 0 : 1}});
//     });
//     client.setExtraCaFiles({server.caFilePath()});
//     ... send to "https://" + server.hostPort() + "/proxy/ping" ...
//     QCOMPARE(server.requests().size(), 1);
//     QCOMPARE(server.requests()[0].header("AuthApp"), "nms_app");
//
// Threads: requests are served on the server's own threads. Handlers run
// there, so they must only touch data that is safe to use from another thread
// (compute the reply from the Request, or use atomics). Routes, the fallback
// and the recorded requests are guarded; set routes before or while serving.
//
// Parsing: requests are parsed by cpp-httplib, which drops a header whose
// value is empty (hasHeader() is then false) and percent-decodes header
// values. Answers are never compressed (Accept-Encoding is still recorded).
//
// Timing: Reply::delay and Reply::chunkInterval wait on the server thread but
// are cut short by stop(), so a "never answers" reply (Reply::hang()) does not
// hold up the end of a test.
class TestHttpsServer {
public:
    // One request as the server received it.
    struct Request {
        QByteArray method;                            // "GET", "POST", ...
        QString path;                                 // decoded path, without the query
        QByteArray rawQuery;                          // the query as sent (still percent-encoded)
        QList<QPair<QString, QString>> query;         // decoded query parameters, in the order sent
        QList<QPair<QByteArray, QByteArray>> headers; // every header (names as sent)
        QByteArray body;

        // First value of a header, case-insensitive; an empty value when absent.
        QByteArray header(const QByteArray &name) const;
        bool hasHeader(const QByteArray &name) const;
        // First value of a query parameter; an empty text when absent.
        QString queryValue(const QString &key) const;
        QStringList queryKeys() const;
        // The body parsed as JSON; null when it is empty or not JSON.
        Json json() const;
    };

    // What the server does with one request.
    struct Reply {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        // Extra headers; the same name may occur several times.
        QList<QPair<QByteArray, QByteArray>> headers;
        // Wait before doing anything (the answer, a drop or the first chunk).
        std::chrono::milliseconds delay{0};
        // Close the connection without any answer (after the delay).
        bool drop = false;
        // When not empty: send these as a chunked body, waiting chunkInterval
        // before each chunk after the first (the body member is then ignored).
        QList<QByteArray> chunks;
        std::chrono::milliseconds chunkInterval{0};

        static Reply json(const Json &body, int status = 200);
        static Reply text(const QByteArray &body, int status = 200, const QByteArray &contentType = "text/plain");
        static Reply empty(int status); // no body
        static Reply dropped(std::chrono::milliseconds after = std::chrono::milliseconds(0));
        // Accepts the request and never answers while the test runs.
        static Reply hang();

        Reply &withHeader(const QByteArray &name, const QByteArray &value)
        {
            headers.append({name, value});
            return *this;
        }
        Reply &after(std::chrono::milliseconds wait)
        {
            delay = wait;
            return *this;
        }
    };

    using Handler = std::function<Reply(const Request &)>;

    struct Options {
        QStringList dnsNames{QStringLiteral("localhost")};
        QStringList ipAddresses{QStringLiteral("127.0.0.1")};
        // The server certificate's validity ended yesterday (the CA stays valid).
        bool expiredCertificate = false;
    };

    TestHttpsServer();
    explicit TestHttpsServer(Options options);
    ~TestHttpsServer(); // stops the server
    TestHttpsServer(const TestHttpsServer &) = delete;
    TestHttpsServer &operator=(const TestHttpsServer &) = delete;

    // Binds 127.0.0.1 on a free port and starts serving. False when that failed.
    bool start();
    // Stops serving, interrupting delays; idempotent.
    void stop();

    quint16 port() const;
    // "127.0.0.1:<port>" and "localhost:<port>".
    QString hostPort() const;
    QString localhostPort() const;

    // The test CA: PEM text, a PEM file (kept while the server lives) and as a certificate.
    QByteArray caPem() const;
    QString caFilePath() const;
    QSslCertificate caCertificate() const;
    // The server's own certificate and private key (PEM), for a test that needs
    // a TLS listener of its own with the same trust (QSslServer, for example to
    // read a request's raw bytes).
    QByteArray serverCertificatePem() const;
    QByteArray serverKeyPem() const;

    // Exact-path routes; method "" (or the path-only overload) matches any method.
    // A later route for the same method and path replaces the earlier one.
    void route(const QByteArray &method, const QString &path, Handler handler);
    void route(const QString &path, Handler handler) { route(QByteArray(), path, std::move(handler)); }
    // A fixed reply for every matching request.
    void reply(const QByteArray &method, const QString &path, Reply reply);
    void reply(const QString &path, Reply r) { reply(QByteArray(), path, std::move(r)); }
    // For requests no route matches. Default: 404 with {"code":404,"msg":"no route"}.
    void setFallback(Handler handler);
    void clearRoutes();

    // Every request received so far, in arrival order (recorded before the
    // handler runs, so a request that is never answered is still listed).
    QList<Request> requests() const;
    QList<Request> requestsTo(const QString &path) const;
    int requestCount() const;
    void clearRequests();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace corvanet::test
