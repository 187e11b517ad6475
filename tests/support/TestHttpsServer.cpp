#include "support/TestHttpsServer.h"

#include <httplib.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <sys/socket.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <chrono>
#include <thread>

namespace corvanet::test {
namespace {

// These deleters let unique_ptr free the OpenSSL objects even when check() throws halfway through
// building a certificate.
struct X509Deleter {
    void operator()(X509 *x) const { X509_free(x); }
};
struct KeyDeleter {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// Turns a failed step into an exception, so a certificate problem surfaces from the server's
// constructor instead of as an obscure handshake error later.
void check(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(std::string("test CA: ") + what);
}

KeyPtr newKey()
{
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation failed");
    return key;
}

// The value uses OpenSSL's configuration syntax, such as "critical,CA:TRUE". The issuer is needed
// for extensions that copy from it, like the authority key identifier; for a self-signed
// certificate it is the certificate itself.
void addExtension(X509 *cert, X509 *issuer, int nid, const std::string &value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "bad extension");
    // X509_add_ext stores a copy (-1 appends it at the end), so the original still has to be freed
    // here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Returns an unsigned certificate without an issuer. The caller sets the issuer, adds the
// extensions and signs last, because the signature covers all of these.
X509Ptr newCertificate(EVP_PKEY *key, const std::string &commonName)
{
    X509Ptr cert(X509_new());
    check(cert != nullptr, "X509_new failed");
    // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the serial within 16 bytes when encoded as a positive integer: a
    // first byte of 0xff becomes 0x7f and needs no leading zero.
    serial[0] &= 0x7f;
    BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Starting an hour in the past tolerates small clock differences; with the end 24 hours ahead
    // the certificate spans 25 hours.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Corvanet tests"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName.c_str()),
                               -1, -1, 0);
    return cert;
}

QByteArray toPem(X509 *cert)
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char *data = nullptr;
    // The data pointer refers to memory owned by the BIO, so the bytes are copied into the
    // QByteArray before the BIO is freed.
    const long len = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, int(len));
    BIO_free(bio);
    return pem;
}

// Where the client's Accept-Encoding is kept while the server serves: answers
// are never compressed, so chunks reach the client when they are sent.
const QByteArray kStashedEncoding = QByteArrayLiteral("X-Test-Accept-Encoding");

QByteArray toPem(EVP_PKEY *key)
{
    BIO *bio = BIO_new(BIO_s_mem());
    // No cipher and no password are given, so the key is written unencrypted and can be loaded
    // without a prompt.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, int(len));
    BIO_free(bio);
    return pem;
}

// Decodes percent sequences and nothing else: "a%20b" becomes "a b", but a plus sign stays a plus
// sign.
QString decodeQueryPart(const std::string &part)
{
    return QUrl::fromPercentEncoding(QByteArray::fromStdString(part));
}

} // namespace

// ---- Request ------------------------------------------------------------------

QByteArray TestHttpsServer::Request::header(const QByteArray &name) const
{
    // The first match wins, ignoring case. A missing header and one with an empty value look the
    // same here; hasHeader() tells them apart.
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

bool TestHttpsServer::Request::hasHeader(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString TestHttpsServer::Request::queryValue(const QString &key) const
{
    // With "a=1&a=2" this returns "1" for "a"; a missing key gives a null string.
    for (const auto &q : query)
        if (q.first == key)
            return q.second;
    return {};
}

// Repeated keys are kept in request order, so "b=1&a=2&b=3" gives b, a, b and a test can check the
// exact sequence.
QStringList TestHttpsServer::Request::queryKeys() const
{
    QStringList keys;
    for (const auto &q : query)
        keys << q.first;
    return keys;
}

Json TestHttpsServer::Request::json() const
{
    // A body that parseJson gives no value for becomes a default Json.
    return parseJson(body).value_or(Json());
}

// ---- Reply --------------------------------------------------------------------

TestHttpsServer::Reply TestHttpsServer::Reply::json(const Json &body, int status)
{
    Reply r;
    r.status = status;
    r.body = QByteArray::fromStdString(body.dump());
    return r;
}

TestHttpsServer::Reply TestHttpsServer::Reply::text(const QByteArray &body, int status, const QByteArray &contentType)
{
    Reply r;
    r.status = status;
    r.body = body;
    r.contentType = contentType;
    return r;
}

TestHttpsServer::Reply TestHttpsServer::Reply::empty(int status)
{
    Reply r;
    r.status = status;
    // With both body and content type empty, serve() skips set_content.
    r.contentType.clear();
    return r;
}

// The delay runs before the cut, since serve() waits first and looks at drop afterwards.
TestHttpsServer::Reply TestHttpsServer::Reply::dropped(std::chrono::milliseconds after)
{
    Reply r;
    r.drop = true;
    r.delay = after;
    return r;
}

TestHttpsServer::Reply TestHttpsServer::Reply::hang()
{
    Reply r;
    // An hour is far longer than a test waits, yet it is an ordinary delay, so stop() can end it
    // early.
    r.delay = std::chrono::hours(1);
    return r;
}

// ---- server -------------------------------------------------------------------

struct TestHttpsServer::Impl {
    Options options;
    KeyPtr caKey;
    X509Ptr caCert;
    KeyPtr serverKey;
    X509Ptr serverCert;
    QByteArray caPem;
    // Holds the CA file and is removed together with this object, so the path from caFilePath() is
    // good only during the server's lifetime.
    QTemporaryDir dir;
    QString caFile;

    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    // Shared with the accept thread, which may be detached and then set the flag after this object
    // is gone.
    std::shared_ptr<std::atomic<bool>> loopEnded = std::make_shared<std::atomic<bool>>(false);
    int port = 0;

    // Guards routes, fallback and requests, which the test thread and httplib's workers both use.
    mutable std::mutex mutex;
    // Keyed by upper-case method and exact path; an empty method stands for any method.
    std::map<std::pair<QByteArray, QString>, Handler> routes;
    Handler fallback;
    QList<Request> requests;

    // Separate from the mutex above, so a delayed reply does not block route changes or reads of
    // the request log.
    std::mutex waitMutex;
    std::condition_variable waitCv;
    std::atomic<bool> stopping{false};

    void makeCertificates();
    // Waits up to `ms`; false when the server is stopping.
    bool sleepFor(std::chrono::milliseconds ms)
    {
        std::unique_lock lock(waitMutex);
        // wait_for returns the predicate's value, so a full wait gives true here and a stop gives
        // false. When stopping is already set it returns at once.
        return !waitCv.wait_for(lock, ms, [this] { return stopping.load(); });
    }
    // Tries the exact method first, then the any-method entry, then the fallback. The handler is
    // returned as a copy so that it runs without the lock and may itself call route() or
    // requests().
    Handler handlerFor(const QByteArray &method, const QString &path) const
    {
        std::lock_guard lock(mutex);
        auto it = routes.find({method, path});
        if (it == routes.end())
            it = routes.find({QByteArray(), path});
        if (it != routes.end())
            return it->second;
        return fallback;
    }
    void serve(const httplib::Request &req, httplib::Response &res);
};

void TestHttpsServer::Impl::makeCertificates()
{
    caKey = newKey();
    caCert = newCertificate(caKey.get(), "Corvanet Test CA");
    // Issuer equal to subject makes this the self-signed root.
    X509_set_issuer_name(caCert.get(), X509_get_subject_name(caCert.get()));
    addExtension(caCert.get(), caCert.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(caCert.get(), caCert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // Must be present before the server certificate is built: its authority key identifier is
    // taken from this one.
    addExtension(caCert.get(), caCert.get(), NID_subject_key_identifier, "hash");
    // X509_sign returns the signature's size, or 0 on failure.
    check(X509_sign(caCert.get(), caKey.get(), EVP_sha256()) > 0, "CA signing failed");

    serverKey = newKey();
    // The common name is the first DNS name, or the first IP address when there are no DNS names.
    const QString cn = options.dnsNames.isEmpty() ? options.ipAddresses.value(0) : options.dnsNames.first();
    serverCert = newCertificate(serverKey.get(), cn.toStdString());
    X509_set_issuer_name(serverCert.get(), X509_get_subject_name(caCert.get()));
    QStringList san;
    for (const QString &dns : options.dnsNames)
        san << QStringLiteral("DNS:") + dns;
    for (const QString &ip : options.ipAddresses)
        san << QStringLiteral("IP:") + ip;
    // Moves the validity to the span from 48 to 24 hours ago. This has to precede signing, or the
    // changed dates would invalidate the signature.
    if (options.expiredCertificate) {
        X509_gmtime_adj(X509_getm_notBefore(serverCert.get()), -2 * 24 * 3600);
        X509_gmtime_adj(X509_getm_notAfter(serverCert.get()), -24 * 3600);
    }
    addExtension(serverCert.get(), caCert.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(serverCert.get(), caCert.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(serverCert.get(), caCert.get(), NID_ext_key_usage, "serverAuth");
    addExtension(serverCert.get(), caCert.get(), NID_authority_key_identifier, "keyid:always");
    if (!san.isEmpty())
        addExtension(serverCert.get(), caCert.get(), NID_subject_alt_name, san.join(QLatin1Char(',')).toStdString());
    check(X509_sign(serverCert.get(), caKey.get(), EVP_sha256()) > 0, "server signing failed");

    caPem = toPem(caCert.get());
    caFile = dir.filePath(QStringLiteral("test-ca.pem"));
    QFile f(caFile);
    check(f.open(QIODevice::WriteOnly) && f.write(caPem) == caPem.size(), "cannot write the CA file");
}

// Runs on httplib's worker threads, possibly several at once, so shared state is touched under the
// mutex.
void TestHttpsServer::Impl::serve(const httplib::Request &req, httplib::Response &res)
{
    Request r;
    r.method = QByteArray::fromStdString(req.method);
    r.path = QString::fromStdString(req.path);
    // The query is parsed from the raw target instead of httplib's parameter map, which keeps the
    // order and the undecoded text: "/p?x=1&&y" gives x with "1" and y with an empty value, the
    // blank pair being skipped.
    const auto q = req.target.find('?');
    if (q != std::string::npos) {
        const std::string raw = req.target.substr(q + 1);
        r.rawQuery = QByteArray::fromStdString(raw);
        for (const QByteArray &pair : r.rawQuery.split('&')) {
            if (pair.isEmpty())
                continue;
            // Splits at the first equals sign, so "k=a=b" has the value "a=b". Decoding comes
            // after splitting, so an encoded "&" or "=" stays inside its part.
            const int eq = pair.indexOf('=');
            const std::string key = (eq < 0 ? pair : pair.left(eq)).toStdString();
            const std::string value = eq < 0 ? std::string() : pair.mid(eq + 1).toStdString();
            r.query.append({decodeQueryPart(key), decodeQueryPart(value)});
        }
    }
    for (const auto &[name, value] : req.headers) {
        const QByteArray key = QByteArray::fromStdString(name);
        // Gives the header hidden by the pre-routing handler its real name back, so tests see what
        // the client sent.
        r.headers.append({key == kStashedEncoding ? QByteArrayLiteral("Accept-Encoding") : key,
                          QByteArray::fromStdString(value)});
    }
    r.body = QByteArray::fromStdString(req.body);
    {
        // Logged before the handler and any delay, so a test can see a request whose answer is
        // still pending. The lock ends with this block, ahead of the handler call.
        std::lock_guard lock(mutex);
        requests.append(r);
    }

    const Handler handler = handlerFor(r.method, r.path);
    // An empty handler, for instance after setFallback({}), answers 500.
    const Reply reply = handler ? handler(r) : Reply::empty(500);

    // An interrupted delay ends with 503 so that the worker finishes promptly during stop().
    if (reply.delay.count() > 0 && !sleepFor(reply.delay)) {
        res.status = 503;
        return;
    }
    if (reply.drop) {
        // Cut the connection under the TLS layer: the client sees the peer
        // close before any answer.
        if (req.ssl)
            ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
        return;
    }
    res.status = reply.status;
    // emplace adds to the header map, so a reply can repeat a name, as several Set-Cookie headers
    // do.
    for (const auto &[name, value] : reply.headers)
        res.headers.emplace(name.toStdString(), value.toStdString());
    if (!reply.chunks.isEmpty()) {
        // httplib calls the provider after serve() has returned, when the local reply is gone; the
        // chunks and the position therefore live in shared pointers.
        auto chunks = std::make_shared<QList<QByteArray>>(reply.chunks);
        const auto interval = reply.chunkInterval;
        res.set_chunked_content_provider(
            reply.contentType.toStdString(),
            [this, chunks, interval, index = std::make_shared<int>(0)](size_t, httplib::DataSink &sink) {
                if (*index >= chunks->size()) {
                    sink.done();
                    return true;
                }
                // The pause falls between chunks, not before the first: three chunks 100 ms apart
                // take about 200 ms. Returning false aborts the answer when the server is
                // stopping.
                if (*index > 0 && interval.count() > 0 && !sleepFor(interval))
                    return false;
                const QByteArray &chunk = chunks->at((*index)++);
                return sink.write(chunk.constData(), size_t(chunk.size()));
            });
        // Chunks take precedence; a body set on the same reply is ignored.
        return;
    }
    if (!reply.body.isEmpty() || !reply.contentType.isEmpty())
        res.set_content(reply.body.toStdString(), reply.contentType.toStdString());
}

TestHttpsServer::TestHttpsServer() : TestHttpsServer(Options{}) {}

TestHttpsServer::TestHttpsServer(Options options) : d(std::make_unique<Impl>())
{
    d->options = std::move(options);
    // Unrouted requests get a recognisable 404 with a JSON body until the test sets another
    // fallback.
    d->fallback = [](const Request &) { return Reply::json({{"code", 404}, {"msg", "no route"}}, 404); };
    // Needs the options stored above. Made here rather than in start(), so clients can be given
    // the CA before the server runs.
    d->makeCertificates();
}

TestHttpsServer::~TestHttpsServer()
{
    stop();
}

bool TestHttpsServer::start()
{
    // A repeated call keeps the running server and its port.
    if (d->server)
        return d->port > 0;
    // Clears the flag left by an earlier stop(); otherwise delays after a restart would end at
    // once with 503.
    d->stopping = false;
    d->server = std::make_unique<httplib::SSLServer>(d->serverCert.get(), d->serverKey.get());
    if (!d->server->is_valid())
        return false;
    // Short keep-alive so stop() never waits long for an idle client connection.
    d->server->set_keep_alive_timeout(1);
    // Accepts request bodies up to 64 MiB.
    d->server->set_payload_max_length(64 * 1024 * 1024);
    Impl *impl = d.get();
    d->server->set_pre_routing_handler([](const httplib::Request &req, httplib::Response &) {
        // httplib compresses when the client accepts it, and a compressor
        // holds small chunks back; hide the header from it (the request
        // object is httplib's own mutable one).
        auto &headers = const_cast<httplib::Headers &>(req.headers);
        const auto it = headers.find("Accept-Encoding");
        if (it != headers.end()) {
            // The value is copied out first because erasing invalidates the iterator.
            std::string value = it->second;
            headers.erase(it);
            headers.emplace(kStashedEncoding.toStdString(), std::move(value));
        }
        // Unhandled lets httplib go on to the catch-all routes registered below.
        return httplib::Server::HandlerResponse::Unhandled;
    });
    const auto handler = [impl](const httplib::Request &req, httplib::Response &res) { impl->serve(req, res); };
    // One pattern sends these methods to serve(), so the choice of route lies with handlerFor()
    // alone.
    const std::string any = ".*";
    d->server->Get(any, handler);
    d->server->Post(any, handler);
    d->server->Put(any, handler);
    d->server->Patch(any, handler);
    d->server->Delete(any, handler);
    d->server->Options(any, handler);
    // Binding happens here, before the thread starts, so the port is known when start() returns.
    d->port = d->server->bind_to_any_port("127.0.0.1");
    if (d->port <= 0)
        return false;
    httplib::SSLServer *server = d->server.get();
    // The socket already listens; connections queue until the loop accepts them.
    d->loopEnded->store(false);
    // The lambda captures the server pointer and a share of the flag instead of this object,
    // because stop() may leave the thread running detached.
    d->thread = std::thread([server, ended = d->loopEnded] {
        server->listen_after_bind();
        ended->store(true);
    });
    // stop() does nothing until the accept loop runs; wait for it (bounded)
    // so a server stopped before any client connected cannot hang.
    for (int i = 0; i < 2000 && !server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void TestHttpsServer::stop()
{
    // Makes a second stop(), or one without a start(), do nothing; the destructor relies on this.
    if (!d->server)
        return;
    {
        // Setting the flag under waitMutex closes the gap between a sleeper's check and its sleep.
        // Otherwise the notification could fall into that gap and a hanging reply would sleep on.
        std::lock_guard lock(d->waitMutex);
        d->stopping = true;
    }
    // Wakes delayed replies before stopping, as the accept loop does not return until its workers
    // have finished.
    d->waitCv.notify_all();
    d->server->stop();
    if (d->thread.joinable()) {
        // httplib's loop can miss its stop while blocked in accept(); poke it
        // with one connection, and never hang the test on it.
        for (int i = 0; i < 3000 && !d->loopEnded->load(); ++i) {
            // Pokes at rounds 0, 500 and so on up to 2500: six connections over at least three
            // seconds.
            if (i % 500 == 0) {
                // A bare TCP connection is enough to return from accept().
                const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                if (fd >= 0) {
                    sockaddr_in addr{};
                    addr.sin_family = AF_INET;
                    addr.sin_port = htons(static_cast<uint16_t>(d->port));
                    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
                    ::close(fd);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The flag is the thread's last action, so join() returns almost immediately and the
        // server can then be destroyed.
        if (d->loopEnded->load()) {
            d->thread.join();
            d->server.reset();
        } else {
            // Without detaching, destroying a joinable std::thread would terminate the test
            // program.
            d->thread.detach();
            // Still used by the detached loop, so it is given up on purpose:
            // not a leak for LeakSanitizer to report (a worker may sit in a
            // read of an idle client connection for httplib's read time-out).
            httplib::SSLServer *abandoned = d->server.release();
#if defined(__SANITIZE_ADDRESS__)
            __lsan_ignore_object(abandoned);
#else
            (void)abandoned;
#endif
        }
        return;
    }
    // Reached when start() failed before creating the thread; dropping the server allows another
    // attempt.
    d->server.reset();
}

quint16 TestHttpsServer::port() const
{
    return quint16(d->port);
}

QString TestHttpsServer::hostPort() const
{
    return QStringLiteral("127.0.0.1:") + QString::number(d->port);
}

QString TestHttpsServer::localhostPort() const
{
    // Reaches the same IPv4 listener by name, so a test can choose which certificate entry the
    // client has to match.
    return QStringLiteral("localhost:") + QString::number(d->port);
}

QByteArray TestHttpsServer::caPem() const
{
    return d->caPem;
}

QString TestHttpsServer::caFilePath() const
{
    return d->caFile;
}

QSslCertificate TestHttpsServer::caCertificate() const
{
    return QSslCertificate(d->caPem, QSsl::Pem);
}

QByteArray TestHttpsServer::serverCertificatePem() const
{
    // Serialised anew on each call, unlike the CA's PEM, which is stored once.
    return toPem(d->serverCert.get());
}

QByteArray TestHttpsServer::serverKeyPem() const
{
    return toPem(d->serverKey.get());
}

void TestHttpsServer::route(const QByteArray &method, const QString &path, Handler handler)
{
    std::lock_guard lock(d->mutex);
    // Registering the same method and path again replaces the handler. The path is compared
    // without its query string.
    d->routes[{method.toUpper(), path}] = std::move(handler);
}

void TestHttpsServer::reply(const QByteArray &method, const QString &path, Reply r)
{
    // The reply is captured by value, so matching requests keep getting the same answer until the
    // route is replaced.
    route(method, path, [r](const Request &) { return r; });
}

void TestHttpsServer::setFallback(Handler handler)
{
    std::lock_guard lock(d->mutex);
    d->fallback = std::move(handler);
}

void TestHttpsServer::clearRoutes()
{
    std::lock_guard lock(d->mutex);
    // The fallback stays in place and then answers everything.
    d->routes.clear();
}

QList<TestHttpsServer::Request> TestHttpsServer::requests() const
{
    // Returns a snapshot taken under the lock; requests arriving later do not appear in it.
    std::lock_guard lock(d->mutex);
    return d->requests;
}

QList<TestHttpsServer::Request> TestHttpsServer::requestsTo(const QString &path) const
{
    std::lock_guard lock(d->mutex);
    QList<Request> out;
    for (const Request &r : d->requests)
        if (r.path == path)
            out.append(r);
    return out;
}

int TestHttpsServer::requestCount() const
{
    std::lock_guard lock(d->mutex);
    return int(d->requests.size());
}

void TestHttpsServer::clearRequests()
{
    std::lock_guard lock(d->mutex);
    // Empties the log but leaves the routes, so a test can count from zero between its phases.
    d->requests.clear();
}

} // namespace corvanet::test
