// The request pipeline against a scripted HTTPS server: outcomes and their
// messages, headers, bodies and queries, token refresh, time-outs, TLS (with
// the trusted authorities: CA files read once each, the system roots read
// once and shared) and the API host override.

#include "unit/api/ApiHarness.h"

#include "core/api/CaFiles.h"
#include "core/api/SystemRoots.h"
#include "core/storage/PrefKeys.h"
#include "support/Files.h"
#include "support/TestMain.h"

#include <QCoro/QCoroTask>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <QElapsedTimer>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QtTest>


using namespace corvanet;
using namespace corvanet::test;
using namespace std::chrono_literals;
using Reply = TestHttpsServer::Reply;

// Needed for the reply column of answers_data(). The alias Reply names the same type, so
// addColumn<Reply> and QFETCH(Reply, ...) find this registration.
Q_DECLARE_METATYPE(TestHttpsServer::Reply)

namespace {

// Expected when a request ends without a usable HTTP answer: a broken connection, a time-out, a
// body over the limit or a refused host setting.
const QString kBusyZh = QStringLiteral("服务器繁忙");
// Expected when a status did arrive but is no success. Most cases add "\nCode:" and the status; a
// 204 shows the bare text.
const QString kUnknownZh = QStringLiteral("未知错误");
const QString kClientRefreshPath = QStringLiteral("/proxy/maxkey/maxkey/authz/oauth/v20/lk_token");

// Builds the record expected for a request that ended without a response: the label is kept and
// each other field reads null.
QString nullRecord(const QString &label)
{
    return QStringLiteral("description：") + label
        + QStringLiteral("\nbaseUrl：null\npath：null\nmethod：null traceId：null code：null statusCode：null");
}

// The logger puts its own text in front of the record, so only the tail is compared. The ": " in
// front makes sure that the record starts there and is not itself the end of something longer.
bool endsWithRecord(const QString &logLine, const QString &record)
{
    return logLine.endsWith(QStringLiteral(": ") + record);
}

// Blocks until the request has ended, but keeps the event loop turning meanwhile, so timers and
// sockets on this thread go on working. The failure tests rely on that. An empty optional means
// the request gave no usable response.
std::optional<HttpResponse> run(HttpClient &client, const QString &label, const QString &method, const QString &path,
                                 RequestOptions options = {})
{
    return QCoro::waitFor(client.request(label, method, path, std::move(options)));
}


} // namespace

// The class has no data members. Each slot builds the servers and the harness it needs, so slots
// can be run alone and in any order.
class HttpClientTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the one of the same name plus _data and runs it once for each row,
    // so the two names must change together.
    void answers_data();
    void answers();
    void failuresWithoutResponse_data();
    void failuresWithoutResponse();
    void timeoutsEndTheRequest_data();
    void timeoutsEndTheRequest();
    void steadyTransferLongerThanTheTimeoutSucceeds();
    void headersBodyAndQuery();
    void cookieIsEmptyWithoutToken();
    void spinnerIsShownAndReplaced();
    void undecodableTokenEndsQuietly();
    void oneRefreshWhileOneIsInFlight();
    void refreshRequestDoesNotRefresh();
    void requestWithoutTokenNeverRefreshes();
    void overrideHostIsUsedAndFixedAtFirstRequest();
    void baseAddressIsBuiltFromHostAndPort_data();
    void baseAddressIsBuiltFromHostAndPort();
    void malformedOverrideSendsNothing();
    void redirectsStayOnTheBackendOrigin();
    void withoutScreenNothingIsShownButTokensAreCleared();
    void a401OfAnEndedSessionChangesNothing_data();
    void a401OfAnEndedSessionChangesNothing();
    void caFileIsReadOnceItCanBe();
    void systemRootsAreReadOnceAndShared();
    void closeEndsWaitingRequestsAndRefusesNewOnes();
};

// ---- answers with an HTTP status ---------------------------------------------

void HttpClientTest::answers_data()
{
    // The values of each row below must follow in the order of these columns and have their exact
    // types.
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<bool>("showErrMsg");
    QTest::addColumn<bool>("chinese");
    // True for each 200 row, even when the body cannot be read as a JSON object; false for all
    // other statuses, 204 included.
    QTest::addColumn<bool>("hasResult");
    // Error texts in the order shown; an empty list means that none may appear.
    QTest::addColumn<QStringList>("errors");
    QTest::addColumn<QStringList>("routes");
    // Covers the access token and the refresh token together, both in memory and in the
    // preferences.
    QTest::addColumn<bool>("tokensCleared");
    QTest::addColumn<QString>("codeInLog"); // empty: the httpLogErr fallback

    // Named lists give the stream operator a QStringList to work with; a bare pair of braces could
    // not be passed to it.
    const QStringList none;
    const QStringList enter{QStringLiteral("EnterScreen")};
    QTest::newRow("200 success") << Reply::json({{"code", 0}, {"msg", ""}, {"data", {{"a", 1}}}}) << true << true
                                 << true << none << none << false << "0";
    // A code other than 0 inside a 200 is left to the caller: the response is handed over and no
    // message is shown.
    QTest::newRow("200 refusal is still a response")
        << Reply::json({{"code", 5011007}, {"msg", "no"}}) << true << true << true << none << none << false << "5011007";
    // With an object body that has no code the normal record is written, with the word null in
    // place of the number.
    QTest::newRow("200 without code") << Reply::json({{"msg", "x"}}) << true << true << true << none << none << false
                                      << "null";
    // The body cannot be parsed, yet the caller still gets a response. Only the log differs,
    // taking the fallback record.
    QTest::newRow("200 not JSON") << Reply::text("<html>oops</html>") << true << true << true << none << none << false
                                  << "";
    // Valid JSON, but not an object, so it is logged just like a body that is no JSON at all.
    QTest::newRow("200 JSON array") << Reply::json(Json::array({1, 2})) << true << true << true << none << none << false
                                    << "";
    // A success status to HTTP, but not to this client: no result, and a message without the code
    // line that other statuses get.
    QTest::newRow("204") << Reply::empty(204) << true << true << false << QStringList{kUnknownZh} << none << false
                         << "204";
    QTest::newRow("204 messages off") << Reply::empty(204) << false << true << false << none << none << false << "204";
    // The body says code 1, but the log is expected to show 500: for an error status the status
    // takes the place of the body's code.
    QTest::newRow("500") << Reply::json({{"code", 1}}, 500) << true << true << false
                         << QStringList{kUnknownZh + QStringLiteral("\nCode:500")} << none << false << "500";
    // The language comes from the UI port at the time of the message; the body "boom" does not
    // appear in it.
    QTest::newRow("500 English") << Reply::text("boom", 500) << true << false << false
                                 << QStringList{QStringLiteral("Unknown mistake\nCode:500")} << none << false << "500";
    QTest::newRow("500 messages off") << Reply::json({{"code", 1}}, 500) << false << true << false << none << none
                                      << false << "500";
    QTest::newRow("404") << Reply::empty(404) << true << true << false
                         << QStringList{kUnknownZh + QStringLiteral("\nCode:404")} << none << false << "404";
    // Statuses Qt files under protocol, proxy or content errors are answers all the same.
    for (int status : {400, 403, 405, 407, 409, 418, 429, 503}) {
        // The tag is built in a local that ends with this pass of the loop, which works because Qt
        // Test keeps its own copy. For 429 the row is "status 429" and expects "未知错误\nCode:429".
        const QByteArray name = "status " + QByteArray::number(status);
        QTest::newRow(name.constData()) << Reply::json({{"code", status}}, status) << true << true << false
                                        << QStringList{kUnknownZh + QStringLiteral("\nCode:") + QString::number(status)}
                                        << none << false << QString::number(status);
    }
    QTest::newRow("418 English") << Reply::text("teapot", 418) << true << false << false
                                 << QStringList{QStringLiteral("Unknown mistake\nCode:418")} << none << false << "418";
    QTest::newRow("407 messages off") << Reply::empty(407) << false << true << false << none << none << false << "407";
    // The one status with effects beyond a message: it has its own text, sends the user to the
    // entry screen and clears both tokens.
    QTest::newRow("401") << Reply::json({{"code", 401}}, 401) << true << true << false
                         << QStringList{QStringLiteral("登录失效")} << enter << true << "401";
    // Turning messages off does not silence a 401, because the user is being signed out and has to
    // be told.
    QTest::newRow("401 messages off") << Reply::json({{"code", 401}}, 401) << false << true << false
                                      << QStringList{QStringLiteral("登录失效")} << enter << true << "401";
    QTest::newRow("401 English, messages off")
        << Reply::empty(401) << false << false << false << QStringList{QStringLiteral("Login invalid")} << enter << true
        << "401";
    // A challenge makes Qt's network layer start its own authentication handling. The outcome must
    // be the same as for a 401 without one.
    QTest::newRow("401 with a challenge")
        << Reply::empty(401).withHeader("WWW-Authenticate", "Basic realm=\"x\"") << true << true << false
        << QStringList{QStringLiteral("登录失效")} << enter << true << "401";
}

// Sends one GET per row and checks the whole outcome: result, messages, navigation, tokens and the
// single log record.
void HttpClientTest::answers()
{
    QFETCH(Reply, reply);
    QFETCH(bool, showErrMsg);
    QFETCH(bool, chinese);
    QFETCH(bool, hasResult);
    QFETCH(QStringList, errors);
    QFETCH(QStringList, routes);
    QFETCH(bool, tokensCleared);
    QFETCH(QString, codeInLog);

    TestHttpsServer server;
    QVERIFY(server.start());
    // The traceid header is added to each reply so that the record can be checked for it; it is
    // logged in brackets, as [t-1].
    server.reply("GET", QStringLiteral("/proxy/thing"), reply.withHeader("traceid", "t-1"));
    ApiHarness h(server);
    h.ui.chinese = chinese;
    h.signIn();

    RequestOptions o;
    o.showErrMsg = showErrMsg;
    // The method is given in lower case on purpose. The result and the log record are both
    // expected to carry GET.
    const auto result = run(h.client, QStringLiteral("标签"), QStringLiteral("get"), QStringLiteral("/thing"), o);

    QCOMPARE(result.has_value(), hasResult);
    if (result) {
        QCOMPARE(result->status, 200);
        QCOMPARE(result->method, QStringLiteral("GET"));
        QCOMPARE(result->path, QStringLiteral("/thing"));
    }
    QCOMPARE(h.ui.texts(QStringLiteral("error")), errors);
    QCOMPARE(h.ui.routes, routes);
    // Compared in both directions, so the rows for 500 or 407 also prove that an ordinary error
    // leaves the session alone.
    QCOMPARE(h.config.accessToken.isEmpty(), tokensCleared);
    QCOMPARE(h.config.refreshToken.isEmpty(), tokensCleared);
    if (tokensCleared) {
        // The entries are expected to exist and hold an empty string. An optional without a value,
        // meaning a removed entry, would fail here.
        QCOMPARE(h.prefs.getString(PrefKey::SPKey_TOKEN), std::optional<QString>(QString()));
        QCOMPARE(h.prefs.getString(PrefKey::SPKey_REFRESHTOKEN), std::optional<QString>(QString()));
    }

    const QStringList records = h.httpRecords();
    QCOMPARE(records.size(), 1);
    if (codeInLog.isEmpty()) {
        // Only the start of the fallback is checked, since the text after it depends on the error.
        QVERIFY2(records[0].contains(QStringLiteral("标签 | httpLogErr:")), qPrintable(records[0]));
    } else {
        const QString status = QString::number(reply.status);
        // Code and status are separate fields: the refusal row ends in "code：5011007
        // statusCode：200", the 404 row in "code：404 statusCode：404".
        const QString expected = QStringLiteral("description：标签\nbaseUrl：https://") + server.hostPort()
            + QStringLiteral("/proxy\npath：/thing\nmethod：GET traceId：[t-1] code：") + codeInLog
            + QStringLiteral(" statusCode：") + status;
        QVERIFY2(endsWithRecord(records[0], expected), qPrintable(records[0]));
    }
}

// ---- failures without a response ----------------------------------------------

void HttpClientTest::failuresWithoutResponse_data()
{
    // Names the scenario. The test function chooses its setup by comparing this text, so a kind
    // added here needs a branch there as well.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("showErrMsg");
    // Seven kinds, each with messages on and off, make 14 rows.
    for (const char *kind : {"dropped", "dropped mid-body", "untrusted certificate", "wrong host name", "refused",
                             "oversized", "oversized chunked"}) {
        QTest::newRow(kind) << QString::fromLatin1(kind) << true;
        QTest::newRow((QByteArray(kind) + " messages off").constData()) << QString::fromLatin1(kind) << false;
    }
}

// However the exchange breaks, the outcome has to be the same: no result, at most the busy
// message, no navigation and a record full of nulls. The branches only prepare the failure; the
// checks at the end are shared.
void HttpClientTest::failuresWithoutResponse()
{
    QFETCH(QString, kind);
    QFETCH(bool, showErrMsg);

    TestHttpsServer server;
    QVERIFY(server.start());
    TestHttpsServer stranger; // a server whose CA the client does not know
    QVERIFY(stranger.start());
    TestHttpsServer::Options ipOnly;
    // The host names are removed too, so neither "localhost" nor the address the server listens on
    // is covered by the certificate.
    ipOnly.dnsNames.clear();
    ipOnly.ipAddresses = {QStringLiteral("127.0.0.2")};
    TestHttpsServer misnamed(ipOnly); // certificate for another address
    QVERIFY(misnamed.start());

    // The harness adds only this server's CA file, which is what makes the stranger's certificate
    // unacceptable.
    ApiHarness h(server);
    const QString path = QStringLiteral("/x");
    const QString full = QStringLiteral("/proxy/x");
    if (kind == QLatin1String("dropped")) {
        server.reply(full, Reply::dropped());
    } else if (kind == QLatin1String("dropped mid-body")) {
        // Headers and the first chunk arrive, then the server goes away (below).
        Reply r;
        r.chunks = {QByteArray(R"({"code":)"), QByteArray("0}")};
        // Far longer than the test can run, so the second chunk never arrives and the body stays
        // incomplete.
        r.chunkInterval = 1h;
        server.reply(full, r);
    } else if (kind == QLatin1String("untrusted certificate")) {
        // Changing the host works only because no request has been made yet: the base address is
        // fixed at the first one.
        h.client.setDefaultHost(stranger.hostPort());
        stranger.reply(full, Reply::json({{"code", 0}}));
    } else if (kind == QLatin1String("wrong host name")) {
        // Here the CA is made known, so that the host name is the only thing left for the TLS
        // check to reject.
        h.client.setExtraCaFiles({misnamed.caFilePath()});
        h.client.setDefaultHost(misnamed.localhostPort());
        misnamed.reply(full, Reply::json({{"code", 0}}));
    } else if (kind == QLatin1String("refused")) {
        // Listening without a port number lets the system pick a free one. Once the probe is
        // closed nothing listens there, and connecting is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        h.client.setDefaultHost(QStringLiteral("127.0.0.1:") + QString::number(port));
    } else if (kind == QLatin1String("oversized")) {
        // One byte more than the limit, so the check is exercised right at its edge.
        server.reply(full, Reply::text(QByteArray(HttpClient::kMaxBodyBytes + 1, 'x'), 200, "application/octet-stream"));
    } else if (kind == QLatin1String("oversized chunked")) {
        Reply r;
        r.contentType = "application/octet-stream";
        const QByteArray mib(1024 * 1024, 'x');
        // 17 chunks of 1 MiB come to 17,825,792 bytes. This must stay above kMaxBodyBytes, so
        // raising the limit past 17 MiB means adding chunks here.
        for (int i = 0; i < 17; ++i)
            r.chunks << mib;
        server.reply(full, r);
    }

    // Armed just before the request and fired by the event loop that run() turns, so the server
    // stops while the client is waiting for the rest of the body.
    if (kind == QLatin1String("dropped mid-body"))
        QTimer::singleShot(300, [&server] { server.stop(); });

    RequestOptions o;
    o.showErrMsg = showErrMsg;
    const auto result = run(h.client, QStringLiteral("失败"), QStringLiteral("GET"), path, o);

    QVERIFY(!result);
    // Unlike a 401, each of these failures respects the message setting.
    QCOMPARE(h.ui.texts(QStringLiteral("error")), showErrMsg ? QStringList{kBusyZh} : QStringList{});
    QVERIFY(h.ui.routes.isEmpty());
    const QStringList records = h.httpRecords();
    QCOMPARE(records.size(), 1);
    // Holds for a connection lost in mid-body as well: although headers had arrived, none of their
    // values may appear in the record.
    QVERIFY2(endsWithRecord(records[0], nullRecord(QStringLiteral("失败"))), qPrintable(records[0]));
    // The certificate is rejected during the handshake, so the request and its headers never reach
    // that server.
    if (kind == QLatin1String("untrusted certificate"))
        QCOMPARE(stranger.requestCount(), 0);
}

void HttpClientTest::timeoutsEndTheRequest_data()
{
    // The three rows stall at different stages: before the connection is encrypted, before the
    // headers and within the body.
    QTest::addColumn<QString>("kind");
    QTest::newRow("server accepts and never answers") << "hang";
    QTest::newRow("TLS handshake never completes") << "silent socket";
    QTest::newRow("body stalls after the headers") << "stall";
}

// Lets each stage go silent and checks that the configured limit, and not some longer default,
// ends the wait.
void HttpClientTest::timeoutsEndTheRequest()
{
    QFETCH(QString, kind);
    const auto timeout = 300ms;
    // Starts from the fast intervals and sets its own limit, because the harness's default of 15 s
    // would make each row slow and exceed the upper bound below.
    Timing timing = Timing::fast();
    timing.backendTimeout = timeout;

    TestHttpsServer server;
    QVERIFY(server.start());
    QTcpServer silent; // accepts TCP (through the backlog) and never speaks TLS
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    ApiHarness h(server, timing);

    // A route that is never answered: the connection is up and the request is sent, but no headers
    // come back.
    if (kind == QLatin1String("hang")) {
        server.reply(QStringLiteral("/proxy/slow"), Reply::hang());
    } else if (kind == QLatin1String("silent socket")) {
        // The harness then talks to a plain TCP listener, so the client's TLS greeting gets no
        // reply.
        h.client.setDefaultHost(QStringLiteral("127.0.0.1:") + QString::number(silent.serverPort()));
    } else {
        Reply r;
        // Joined, the two parts would be a complete success object. Only the first is sent in
        // time, so a client that accepted a partial body would be caught.
        r.chunks = {QByteArray(R"({"code":0,)"), QByteArray(R"("msg":""})")};
        r.chunkInterval = 1h;
        server.reply(QStringLiteral("/proxy/slow"), r);
    }

    QElapsedTimer elapsed;
    elapsed.start();
    const auto result = run(h.client, QStringLiteral("慢"), QStringLiteral("GET"), QStringLiteral("/slow"));
    const qint64 ms = elapsed.elapsed();

    QVERIFY(!result);
    // The 20 ms of slack allow for a timer that fires slightly early: with a limit of 300 ms
    // anything from 280 ms on passes. Ending sooner would mean that the request failed for another
    // reason.
    QVERIFY2(ms >= timeout.count() - 20, qPrintable(QString::number(ms)));
    // Generous enough for a busy machine, yet far below the hour that the stalled body would need.
    QVERIFY2(ms < 5000, qPrintable(QString::number(ms)));
    // A time-out is reported like a lost connection, with no text of its own.
    QCOMPARE(h.ui.texts(QStringLiteral("error")), QStringList{kBusyZh});
    QCOMPARE(h.httpRecords().size(), 1);
    QVERIFY(endsWithRecord(h.httpRecords()[0], nullRecord(QStringLiteral("慢"))));
}

void HttpClientTest::steadyTransferLongerThanTheTimeoutSucceeds()
{
    // The receive time-out is about silence, not about the whole exchange.
    Timing timing = Timing::fast();
    // Must stay well above the gap between chunks and well below their total time; otherwise the
    // test proves nothing or fails on a slow machine.
    timing.backendTimeout = 400ms;
    TestHttpsServer server;
    QVERIFY(server.start());
    Reply r;
    // Seven pieces with six gaps between them, which join to {"code":0,"msg":""}.
    r.chunks = {"{", R"("code")", ":", "0", ",", R"("msg":"")", "}"};
    r.chunkInterval = 150ms; // about 900 ms in all, never 400 ms of silence
    server.reply(QStringLiteral("/proxy/trickle"), r);
    ApiHarness h(server, timing);

    const auto result = run(h.client, QStringLiteral("慢慢"), QStringLiteral("GET"), QStringLiteral("/trickle"));
    QVERIFY(result);
    // Success needs code 0 from the parsed body, so this also checks that the pieces were put
    // together completely and in order.
    QVERIFY(result->isSuccess());
    QVERIFY(h.ui.messages.isEmpty());
}

// ---- what is sent ---------------------------------------------------------------

void HttpClientTest::headersBodyAndQuery()
{
    TestHttpsServer server;
    QVERIFY(server.start());
    server.reply(QStringLiteral("/proxy/echo"), Reply::json({{"code", 0}}));
    ApiHarness h(server);
    h.signIn();

    RequestOptions o;
    // The keys are deliberately not in alphabetical order, at both levels. The expected body below
    // keeps them as written, so sorting them anywhere on the way would fail.
    o.data = Json{{"zeta", 1}, {"alpha", "二"}, {"mid", Json{{"b", true}, {"a", nullptr}}}};
    // The first value holds characters that have a meaning of their own in a query, such as +, &
    // and =, together with a space, a slash and a non-ASCII letter. The others cover a number, a
    // boolean and null.
    o.queryParameters = Json{{"z", "a b+c&d=e/中"}, {"a", 30}, {"m", true}, {"n", nullptr}};
    QVERIFY(run(h.client, QStringLiteral("回显"), QStringLiteral("post"), QStringLiteral("/echo"), o));

    QCOMPARE(server.requestCount(), 1);
    const auto req = server.requests()[0];
    QCOMPARE(req.method, QByteArray("POST"));
    QCOMPARE(req.path, QStringLiteral("/proxy/echo"));
    // The null parameter keeps its key; it is sent with an empty value, not left out.
    QCOMPARE(req.queryKeys(), (QStringList{"z", "a", "m", "n"}));
    // The server sees the original text again, so an unescaped & would have split the value and a
    // bare + could have turned into a space.
    QCOMPARE(req.queryValue("z"), QStringLiteral("a b+c&d=e/中"));
    QCOMPARE(req.queryValue("a"), QStringLiteral("30"));
    QCOMPARE(req.queryValue("m"), QStringLiteral("true"));
    QCOMPARE(req.queryValue("n"), QString());
    QCOMPARE(req.body, QByteArray(R"({"zeta":1,"alpha":"二","mid":{"b":true,"a":null}})"));
    // Only the start is compared, which leaves room for a charset after the media type.
    QVERIFY(req.header("Content-Type").startsWith("application/json"));
    QCOMPARE(req.header("cookie"), ("access_token=" + h.config.accessToken).toUtf8());
    QCOMPARE(req.header("AuthApp"), QByteArray("nms_app"));
}

// Separates two cases that look alike: with attachToken off the cookie header is sent empty, while
// with it on but nobody signed in it reads "access_token=" with nothing after it.
void HttpClientTest::cookieIsEmptyWithoutToken()
{
    TestHttpsServer server;
    QVERIFY(server.start());
    // The server tries to set a cookie of the same name, which would show up in the second request
    // if the client kept cookies.
    server.reply(QStringLiteral("/proxy/c"), Reply::json({{"code", 0}}).withHeader("Set-Cookie", "access_token=server"));

    // The test server's parser drops empty headers, so the first request goes
    // to a bare TLS listener with the same certificate that keeps the raw head.
    QSslServer raw;
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    // Reusing the scripted server's certificate and key lets the harness accept this listener
    // through the CA file it already has.
    conf.setLocalCertificate(QSslCertificate(server.serverCertificatePem(), QSsl::Pem));
    conf.setPrivateKey(QSslKey(server.serverKeyPem(), QSsl::Ec, QSsl::Pem));
    raw.setSslConfiguration(conf);
    QVERIFY(raw.listen(QHostAddress::LocalHost));
    QByteArray head;
    connect(&raw, &QSslServer::pendingConnectionAvailable, this, [&] {
        auto *socket = raw.nextPendingConnection();
        // The socket is also the context object, so the connection ends with it and the lambda is
        // not called for a socket that is gone.
        connect(socket, &QIODevice::readyRead, socket, [&head, socket] {
            // A request head may arrive in several pieces, so it is collected, and the answer goes
            // out only once the blank line that ends the head is there. The body {"code":0} is 10
            // bytes, matching the Content-Length.
            head += socket->readAll();
            if (head.contains("\r\n\r\n"))
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 10\r\n\r\n"
                              "{\"code\":0}");
        });
    });

    ApiHarness h(server);
    // Signing in first gives the client a token it could send, so its absence below is due to the
    // option alone.
    h.signIn();
    h.client.setDefaultHost(QStringLiteral("127.0.0.1:") + QString::number(raw.serverPort()));
    RequestOptions off;
    off.attachToken = false;
    QVERIFY(run(h.client, QStringLiteral("c"), QStringLiteral("GET"), QStringLiteral("/c"), off));
    const QList<QByteArray> lines = head.split('\n');
    // Splitting at the line feed leaves the carriage return on each line. "cookie: \r" therefore
    // matches only a header that is present with an empty value.
    QVERIFY2(lines.contains("cookie: \r"), head.constData());
    QVERIFY2(lines.contains("AuthApp: nms_app\r"), head.constData());
    QVERIFY(!head.contains("access_token"));

    // Through the scripted server: a cookie the server set is not sent back,
    // and an attached token while signed out is the bare prefix.
    ApiHarness second(server);
    second.signIn();
    QVERIFY(run(second.client, QStringLiteral("c"), QStringLiteral("GET"), QStringLiteral("/c"), off));
    // The same request again: the reply to the first one carried Set-Cookie, so only now could a
    // stored cookie be sent back.
    QVERIFY(run(second.client, QStringLiteral("c"), QStringLiteral("GET"), QStringLiteral("/c"), off));
    second.config.clearToken();
    // No options are passed, so the token is attached by default, although clearToken() has just
    // emptied it.
    QVERIFY(run(second.client, QStringLiteral("c"), QStringLiteral("GET"), QStringLiteral("/c")));
    const auto reqs = server.requests();
    QCOMPARE(reqs.size(), 3);
    // The second request is the one that counts, being the first sent after the server's cookie.
    QCOMPARE(reqs[1].header("cookie"), QByteArray());
    QCOMPARE(reqs[1].header("AuthApp"), QByteArray("nms_app"));
    QCOMPARE(reqs[2].header("cookie"), QByteArray("access_token="));
}

// Each exchange with loading on must produce exactly two messages: the spinner and whatever takes
// it down.
void HttpClientTest::spinnerIsShownAndReplaced()
{
    TestHttpsServer server;
    QVERIFY(server.start());
    server.reply(QStringLiteral("/proxy/ok"), Reply::json({{"code", 0}}));
    server.reply(QStringLiteral("/proxy/bad"), Reply::empty(500));
    ApiHarness h(server);

    RequestOptions o;
    // Messages stay at their default, on, for the first two requests; the third turns them off.
    o.loading = true;
    QVERIFY(run(h.client, QStringLiteral("s"), QStringLiteral("GET"), QStringLiteral("/ok"), o));
    QCOMPARE(h.ui.messages.size(), 2);
    QCOMPARE(h.ui.messages[0].kind, QStringLiteral("spinner"));
    QCOMPARE(h.ui.messages[1].kind, QStringLiteral("dismiss"));

    h.ui.messages.clear();
    QVERIFY(!run(h.client, QStringLiteral("s"), QStringLiteral("GET"), QStringLiteral("/bad"), o));
    QCOMPARE(h.ui.messages.size(), 2);
    QCOMPARE(h.ui.messages[0].kind, QStringLiteral("spinner"));
    // There is no separate dismiss, because the error message takes the spinner's place.
    QCOMPARE(h.ui.messages[1].kind, QStringLiteral("error")); // replaces the spinner

    // Messages off: the spinner does not stay up.
    h.ui.messages.clear();
    o.showErrMsg = false;
    QVERIFY(!run(h.client, QStringLiteral("s"), QStringLiteral("GET"), QStringLiteral("/bad"), o));
    QCOMPARE(h.ui.messages.size(), 2);
    // With the error suppressed nothing would replace the spinner, so an explicit dismiss has to
    // follow.
    QCOMPARE(h.ui.messages[1].kind, QStringLiteral("dismiss"));
}

void HttpClientTest::undecodableTokenEndsQuietly()
{
    TestHttpsServer server;
    QVERIFY(server.start());
    server.reply(QStringLiteral("/proxy/x"), Reply::json({{"code", 0}}));
    ApiHarness h(server);
    // A stored access token that is not a JWT: the refresh check throws.
    h.config.accessToken = QStringLiteral("not-a-jwt");
    // The tokens are written to the fields directly, and the refresh token is not empty, so the
    // unreadable access token is the only obstacle.
    h.config.refreshToken = QStringLiteral("r");

    // The exception ends the request before anything is sent and becomes an empty result. No
    // message appears even though messages are on by default.
    QVERIFY(!run(h.client, QStringLiteral("x"), QStringLiteral("GET"), QStringLiteral("/x")));
    QVERIFY(h.ui.texts(QStringLiteral("error")).isEmpty());
    QCOMPARE(server.requestCount(), 0);

    // Without the token the same request goes through.
    RequestOptions off;
    off.attachToken = false;
    // The refresh check belongs to attaching the token, so without it the bad value is never
    // looked at.
    QVERIFY(run(h.client, QStringLiteral("x"), QStringLiteral("GET"), QStringLiteral("/x"), off));
}

// ---- token refresh ------------------------------------------------------------------

void HttpClientTest::oneRefreshWhileOneIsInFlight()
{
    TestHttpsServer server;
    QVERIFY(server.start());
    ApiHarness h(server);
    // A lifetime of 3600 s puts the end of its first tenth at 360 s. The two clock steps below
    // stop at 300 s and at 400 s, one on each side.
    h.signIn(3600, QStringLiteral("refresh-1"));
    const QString oldToken = h.config.accessToken;
    // The clock will have advanced 300 + 100 = 400 s when this token arrives, so it then has its
    // full 3600 s left and is not due for a refresh itself.
    const QString newToken = makeJwt(h.clock.nowSeconds() + 400 + 3600, QStringLiteral("v2"));
    // The delay keeps the refresh open while both requests are started.
    server.reply(kClientRefreshPath, Reply::json({{"code", 0},
                                            {"data", {{"access_token", ss(newToken)}, {"refresh_token", "refresh-2"}}}})
                                   .after(400ms));
    server.reply(QStringLiteral("/proxy/a"), Reply::json({{"code", 0}}));

    // Within the first tenth of the lifetime nothing is refreshed.
    h.clock.advanceMs(300 * 1000);
    QVERIFY(run(h.client, QStringLiteral("a"), QStringLiteral("GET"), QStringLiteral("/a")));
    QCOMPARE(server.requestsTo(kClientRefreshPath).size(), 0);

    // Past it: two requests while the refresh is slow start exactly one.
    h.clock.advanceMs(100 * 1000);
    // Neither call is awaited yet. Each runs until it first has to wait, so the second already
    // meets the state that the first one left behind.
    auto first = h.client.request(QStringLiteral("a"), QStringLiteral("GET"), QStringLiteral("/a"));
    auto second = h.client.request(QStringLiteral("a"), QStringLiteral("GET"), QStringLiteral("/a"));
    // True without the event loop having turned, so the flag is set before request() first waits.
    // This is what stops the second request from starting its own refresh.
    QVERIFY(h.config.isRefreshing);
    QVERIFY(QCoro::waitFor(first));
    QVERIFY(QCoro::waitFor(second));
    // The two requests do not wait for the refresh, so it has to be awaited separately before its
    // result is checked.
    QTRY_VERIFY(!h.config.isRefreshing);

    const auto refreshes = server.requestsTo(kClientRefreshPath);
    QCOMPARE(refreshes.size(), 1);
    QCOMPARE(refreshes[0].body, QByteArray(R"({"grantType":"refresh_token","refreshToken":"refresh-1"})"));
    // The refresh is sent with the access token that it is about to replace.
    QCOMPARE(refreshes[0].header("cookie"), ("access_token=" + oldToken).toUtf8());
    const auto plain = server.requestsTo(QStringLiteral("/proxy/a"));
    // One request from before the refresh was due and two started during it. All three carry the
    // old token, as the new one was not there yet.
    QCOMPARE(plain.size(), 3);
    for (const auto &r : plain)
        QCOMPARE(r.header("cookie"), ("access_token=" + oldToken).toUtf8());

    // Both tokens are replaced together; a refresh token left at "refresh-1" would be sent again
    // next time.
    QCOMPARE(h.config.accessToken, newToken);
    QCOMPARE(h.config.refreshToken, QStringLiteral("refresh-2"));
    QVERIFY(run(h.client, QStringLiteral("a"), QStringLiteral("GET"), QStringLiteral("/a")));
    QCOMPARE(server.requestsTo(QStringLiteral("/proxy/a")).last().header("cookie"), ("access_token=" + newToken).toUtf8());
    // Still one: the request just made used the new token, which is at the start of its lifetime.
    QCOMPARE(server.requestsTo(kClientRefreshPath).size(), 1);
}

// The refresh goes through the same pipeline as other requests and attaches the token, so without
// an exception for it a due refresh would call for another one.
void HttpClientTest::refreshRequestDoesNotRefresh()
{
    TestHttpsServer server;
    QVERIFY(server.start());
    ApiHarness h(server);
    h.signIn(3600);
    h.clock.advanceMs(1000 * 1000); // a refresh is due
    // The delay leaves time for an unwanted second refresh to reach the server before the first is
    // answered.
    server.reply(kClientRefreshPath, Reply::json({{"code", 1}}).after(100ms));

    // The answer has code 1, but as a 200 it still counts as a response, so the result is not
    // empty.
    QVERIFY(QCoro::waitFor(h.api.refreshToken()));
    QCOMPARE(server.requestsTo(kClientRefreshPath).size(), 1);
    QVERIFY(!h.config.isRefreshing);
}

void HttpClientTest::requestWithoutTokenNeverRefreshes()
{
    TestHttpsServer server;
    QVERIFY(server.start());
    ApiHarness h(server);
    h.signIn(3600);
    // 1000 s of 3600 s are gone, so a request with the token attached would start a refresh here.
    h.clock.advanceMs(1000 * 1000);
    server.reply(QStringLiteral("/proxy/p"), Reply::json({{"code", 0}}));
    // Scripted although no call is expected, so that a stray refresh would get an answer and be
    // counted.
    server.reply(kClientRefreshPath, Reply::json({{"code", 1}}));

    RequestOptions off;
    off.attachToken = false;
    QVERIFY(run(h.client, QStringLiteral("p"), QStringLiteral("GET"), QStringLiteral("/p"), off));
    // The flag is checked as well as the count, since a refresh just started might not have
    // reached the server yet.
    QVERIFY(!h.config.isRefreshing);
    QCOMPARE(server.requestsTo(kClientRefreshPath).size(), 0);
}

// ---- base address -------------------------------------------------------------------

void HttpClientTest::overrideHostIsUsedAndFixedAtFirstRequest()
{
    TestHttpsServer backend;
    QVERIFY(backend.start());
    TestHttpsServer defaultHost;
    QVERIFY(defaultHost.start());
    backend.reply(QStringLiteral("/proxy/maxkey/p"), Reply::json({{"code", 0}}));

    ApiHarness h(backend);
    // Points the default at a second server, so that the request counts show which of the two
    // addresses was used.
    h.client.setDefaultHost(defaultHost.hostPort());
    h.customSet.apiBaseUrl = backend.localhostPort(); // a host name, not an address

    QVERIFY(run(h.client, QStringLiteral("p"), QStringLiteral("GET"), QStringLiteral("/maxkey/p")));
    // The base address takes the override with its port and appends /proxy; the path given to the
    // request follows after that.
    QCOMPARE(h.client.baseUrl(), QStringLiteral("https://") + backend.localhostPort() + QStringLiteral("/proxy"));
    QCOMPARE(backend.requestsTo(QStringLiteral("/proxy/maxkey/p")).size(), 1);
    QCOMPARE(backend.requests()[0].header("Host"), backend.localhostPort().toUtf8());

    // A later change of the setting takes effect only at the next start.
    h.customSet.apiBaseUrl.clear();
    // Had the setting been read again, this request would have gone to the default host.
    QVERIFY(run(h.client, QStringLiteral("p"), QStringLiteral("GET"), QStringLiteral("/maxkey/p")));
    QCOMPARE(backend.requestCount(), 2);
    QCOMPARE(defaultHost.requestCount(), 0);

    // Without an override the default host is used.
    ApiHarness fresh(backend);
    // A new harness has its own CustomSet without an override, and its constructor sets the
    // default host to this backend.
    QVERIFY(run(fresh.client, QStringLiteral("p"), QStringLiteral("GET"), QStringLiteral("/maxkey/p")));
    QCOMPARE(fresh.client.baseUrl(), QStringLiteral("https://") + backend.hostPort() + QStringLiteral("/proxy"));
}

void HttpClientTest::baseAddressIsBuiltFromHostAndPort_data()
{
    // Accepted forms are a name, an IPv4 address or a bracketed IPv6 address, each with an
    // optional port.
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("expected"); // empty: refused

    QTest::newRow("name") << "api.example.com" << "https://api.example.com/proxy";
    QTest::newRow("name and port") << "api.example.com:8443" << "https://api.example.com:8443/proxy";
    QTest::newRow("single label") << "localhost:18443" << "https://localhost:18443/proxy";
    QTest::newRow("IPv4 and port") << "127.0.0.1:18443" << "https://127.0.0.1:18443/proxy";
    // The brackets are needed to tell the port from the address. The port stays in the result
    // although 443 is the default for https, because QUrl does not drop it.
    QTest::newRow("IPv6 and port") << "[::1]:443" << "https://[::1]:443/proxy";
    QTest::newRow("underscore and hyphen") << "my_api-1.corp" << "https://my_api-1.corp/proxy";
    // Anything that would change where the request goes once glued into a URL.
    for (const char *bad : {"evil.example/x", "evil.example/", "user@evil.example", "api.example#x", "api.example?x=1",
                            " api.example", "api.example ", "api .example", "api.example:", "api.example:0",
                            "api.example:65536", "api.example:12ab", ":443", "https://api.example", "api..example",
                            "-api.example", "[::1", "[nothost]:443", "api.example\\x", "api.example:443/proxy"})
        QTest::newRow(bad) << QString::fromLatin1(bad) << QString();
}

// Works on the static function alone, so no server or harness is needed. A refused host gives no
// value, and the row marks that with an empty expected text.
void HttpClientTest::baseAddressIsBuiltFromHostAndPort()
{
    QFETCH(QString, host);
    QFETCH(QString, expected);
    const std::optional<QUrl> base = HttpClient::baseAddressFor(host);
    QCOMPARE(base.has_value(), !expected.isEmpty());
    if (base)
        QCOMPARE(base->toString(), expected);
}

void HttpClientTest::malformedOverrideSendsNothing()
{
    TestHttpsServer backend;
    QVERIFY(backend.start());
    backend.reply(QStringLiteral("/proxy/p"), Reply::json({{"code", 0}}));
    ApiHarness h(backend);
    h.signIn();
    // Glued as text this would send the token to the host after "@".
    h.customSet.apiBaseUrl = QStringLiteral("elsewhere.invalid@") + backend.localhostPort();

    // The setting is refused as a whole. The client does not fall back to the default host,
    // although that host is reachable and has a reply scripted.
    QVERIFY(!run(h.client, QStringLiteral("p"), QStringLiteral("GET"), QStringLiteral("/p")));
    // In a URL the part before "@" is user information, so glued text would have led to this very
    // backend. A count of 0 shows that nothing was sent there.
    QCOMPARE(backend.requestCount(), 0);
    QCOMPARE(h.ui.texts(QStringLiteral("error")), QStringList{kBusyZh});
    // No base address is fixed when the setting is refused.
    QVERIFY(h.client.baseUrl().isEmpty());
    // The log must quote the bad value, because the message on screen says only that the server is
    // busy.
    bool named = false;
    for (const QString &line : h.logLines)
        named = named || line.contains(h.customSet.apiBaseUrl);
    QVERIFY2(named, qPrintable(h.logLines.join(QLatin1Char('\n'))));
    // The stored setting is left as the user typed it.
    QCOMPARE(h.customSet.apiBaseUrl, QStringLiteral("elsewhere.invalid@") + backend.localhostPort());
}

void HttpClientTest::redirectsStayOnTheBackendOrigin()
{
    TestHttpsServer backend;
    QVERIFY(backend.start());
    TestHttpsServer other; // another origin: another port
    QVERIFY(other.start());
    other.reply(QStringLiteral("/proxy/landing"), Reply::json({{"code", 0}}));
    // The target is a working route under a name its certificate is used with elsewhere in these
    // tests, so only the change of origin can stop the redirect.
    backend.reply(QStringLiteral("/proxy/moved"),
                  Reply::empty(302).withHeader("Location", ("https://localhost:" + QString::number(other.port())
                                                            + QStringLiteral("/proxy/landing")).toUtf8()));
    // A Location without a host is resolved against the address of the request, so it stays on the
    // same origin.
    backend.reply(QStringLiteral("/proxy/old"), Reply::empty(301).withHeader("Location", "/proxy/new"));
    backend.reply(QStringLiteral("/proxy/new"), Reply::json({{"code", 0}, {"data", "here"}}));

    ApiHarness h(backend);
    // Both authorities are made known. Otherwise a failed handshake could keep the count at the
    // other server at 0 and hide a redirect that was followed.
    h.client.setExtraCaFiles({backend.caFilePath(), other.caFilePath()});
    h.signIn();

    // Same origin: followed, with the token.
    const auto followed = run(h.client, QStringLiteral("r"), QStringLiteral("GET"), QStringLiteral("/old"));
    QVERIFY(followed);
    // The data comes from /proxy/new, so the caller sees the final answer and not the 301.
    QCOMPARE(followed->data(), Json("here"));
    QCOMPARE(backend.requestsTo(QStringLiteral("/proxy/new")).size(), 1);
    QVERIFY(backend.requestsTo(QStringLiteral("/proxy/new"))[0].header("cookie").startsWith("access_token="));

    // Another origin: the token never goes there; the 302 is an answer.
    QVERIFY(!run(h.client, QStringLiteral("r"), QStringLiteral("GET"), QStringLiteral("/moved")));
    QCOMPARE(other.requestCount(), 0);
    // A redirect that is not followed is treated like any other status that is no success, with
    // its number in the message.
    QCOMPARE(h.ui.texts(QStringLiteral("error")), QStringList{kUnknownZh + QStringLiteral("\nCode:302")});
}

void HttpClientTest::withoutScreenNothingIsShownButTokensAreCleared()
{
    TestHttpsServer server;
    QVERIFY(server.start());
    server.reply(QStringLiteral("/proxy/x"), Reply::empty(401));
    ApiHarness h(server);
    // The harness asks for this flag each time the client wants the UI, so it can be switched off
    // after construction; the client then gets a null pointer.
    h.uiAttached = false;
    h.signIn();

    QVERIFY(!run(h.client, QStringLiteral("x"), QStringLiteral("GET"), QStringLiteral("/x")));
    // Ending the session must not depend on a screen being there to announce it.
    QVERIFY(h.config.accessToken.isEmpty());
    QVERIFY(h.ui.messages.isEmpty());
}

// A 401 answers the token it was sent with. Once that sign-in has ended
// (signed out, or signed in anew) it says nothing about the tokens of now: no
// sign-out, no trip to the entry screen, no message; only the log line.
void HttpClientTest::a401OfAnEndedSessionChangesNothing_data()
{
    // Holds "in", "out" or "out+in"; the test looks for the two words separately, so the last one
    // does both.
    QTest::addColumn<QString>("meanwhile");
    QTest::newRow("signed in again") << QStringLiteral("in");
    QTest::newRow("signed out") << QStringLiteral("out");
    QTest::newRow("signed out and in again") << QStringLiteral("out+in");
}

void HttpClientTest::a401OfAnEndedSessionChangesNothing()
{
    QFETCH(QString, meanwhile);
    TestHttpsServer server;
    QVERIFY(server.start());
    // The delay leaves time to change the session after the requests have arrived and before their
    // 401 is received.
    server.reply(QStringLiteral("/proxy/old"), Reply::empty(401).after(300ms));
    ApiHarness h(server);
    h.signIn();

    // Two of the old session's requests are under way.
    auto first = h.client.request(QStringLiteral("旧"), QStringLiteral("GET"), QStringLiteral("/old"));
    auto second = h.client.request(QStringLiteral("旧"), QStringLiteral("GET"), QStringLiteral("/old"));
    // Waits until the server has both requests. Only then is it certain that they carry the old
    // token, whatever happens to the session next.
    QTRY_COMPARE(server.requestsTo(QStringLiteral("/proxy/old")).size(), 2);
    if (meanwhile.contains(QLatin1String("out")))
        h.config.clearToken();
    // Comes after the sign-out, so "out+in" ends signed in. The manual clock stands still, so the
    // lifetime of 7200 s is what makes this access token differ from the first.
    if (meanwhile.contains(QLatin1String("in")))
        h.signIn(7200, QStringLiteral("refresh-2"));
    // The state that the late answers must leave untouched. In the "out" row both values are
    // empty.
    const QString access = h.config.accessToken;
    const QString refresh = h.config.refreshToken;

    QVERIFY(!QCoro::waitFor(std::move(first)));
    // Two late answers are checked, not one, so the first must not leave anything behind that lets
    // the second sign the user out.
    QVERIFY(!QCoro::waitFor(std::move(second)));
    QCOMPARE(h.config.accessToken, access);
    QCOMPARE(h.config.refreshToken, refresh);
    // Reads the stored copy as well, since memory and storage could be cleared separately.
    QCOMPARE(h.config.readSecret(PrefKey::SPKey_REFRESHTOKEN), refresh);
    QVERIFY(h.ui.routes.isEmpty());
    QVERIFY(h.ui.texts(QStringLiteral("error")).isEmpty());
    QCOMPARE(h.httpRecords().size(), 2);

    // A 401 of the session of now still signs out.
    if (!access.isEmpty()) {
        // Sent with the token of the present session to the same route, so its 401 does apply. The
        // "out" row skips this, as it has no session left to end.
        QVERIFY(!run(h.client, QStringLiteral("新"), QStringLiteral("GET"), QStringLiteral("/old")));
        QVERIFY(h.config.accessToken.isEmpty());
        QCOMPARE(h.ui.routes, QStringList{QStringLiteral("EnterScreen")});
    }
}

// ---- trusted authorities -------------------------------------------------------

void HttpClientTest::caFileIsReadOnceItCanBe()
{
    QTemporaryDir dir;
    TestHttpsServer first;
    TestHttpsServer second;
    const QString firstFile = dir.filePath(QStringLiteral("first.crt"));
    const QString secondFile = dir.filePath(QStringLiteral("second.crt")); // written later
    // Only the first file is written; the second is listed below while it does not exist yet.
    QVERIFY(writeFile(firstFile, first.caPem()));

    CaFiles files;
    files.setFiles({firstFile, secondFile});
    const QList<QSslCertificate> firstCa = QSslCertificate::fromData(first.caPem());
    const QList<QSslCertificate> secondCa = QSslCertificate::fromData(second.caPem());
    // A file that cannot be read is left out and does not spoil the others.
    QCOMPARE(files.certificates(), firstCa);

    // The first file is not read again; the second is, now that it exists.
    QVERIFY(writeFile(firstFile, second.caPem()));
    QVERIFY(writeFile(secondFile, second.caPem()));
    QCOMPARE(files.certificates(), firstCa + secondCa);

    // A new list replaces the old one, and the result holds only certificates from the files now
    // named.
    files.setFiles({secondFile});
    QCOMPARE(files.certificates(), secondCa);
    files.setFiles({});
    QVERIFY(files.certificates().isEmpty());
}

void HttpClientTest::systemRootsAreReadOnceAndShared()
{
    const QList<QSslCertificate> expected = QSslConfiguration::systemCaCertificates();
    // An empty list would let the comparisons below pass without proving anything, so the machine
    // running the test must have system certificates.
    QVERIFY(!expected.isEmpty());

    auto roots = std::make_shared<SystemRoots>();
    QVERIFY(!roots->isRead());
    // A read under way is waited for, not started twice.
    QCoro::Task<QList<QSslCertificate>> reading = roots->get();
    // Called while the read begun by get() may still be running. It blocks until the full list is
    // there, and both callers receive the same one.
    QCOMPARE(roots->now(), expected);
    QVERIFY(roots->isRead());
    QCOMPARE(QCoro::waitFor(std::move(reading)), expected);
    // Asking again after the read has finished still goes through the coroutine but delivers the
    // same list.
    QCOMPARE(QCoro::waitFor(roots->get()), expected);

    auto atOnce = std::make_shared<SystemRoots>();
    // Works without an earlier get(): the first call of now() has to bring about the read itself.
    QCOMPARE(atOnce->now(), expected);
    QVERIFY(atOnce->isRead());
}

// At the application's end the client is closed first: a request still
// waiting (one the server never answers, under a 15 s limit) resumes at once
// and yields nothing, quietly, and a later one yields nothing without being
// sent.
void HttpClientTest::closeEndsWaitingRequestsAndRefusesNewOnes()
{
    TestHttpsServer server;
    QVERIFY(server.start());
    server.reply(QStringLiteral("/proxy/slow"), Reply::hang());
    server.reply(QStringLiteral("/proxy/ok"), Reply::json({{"code", 0}, {"msg", ""}}));
    ApiHarness h(server);
    QCoro::Task<std::optional<HttpResponse>> waiting =
        h.client.request(QStringLiteral("慢"), QStringLiteral("GET"), QStringLiteral("/slow"));
    // Closing is tested on a request that has really gone out, so the test waits until the server
    // has received it.
    QTRY_COMPARE(server.requestsTo(QStringLiteral("/proxy/slow")).size(), 1);
    QVERIFY(!waiting.isReady());

    h.client.close();
    // The 5 s allowed here are less than the 15 s time-out, so a request that ended only by its
    // time-out would fail the test.
    QTRY_VERIFY_WITH_TIMEOUT(waiting.isReady(), 5000);
    QVERIFY(!QCoro::waitFor(waiting));
    // Without close() an unanswered request ends with the busy message; here messages are on by
    // default and still none may appear.
    QCOMPARE(h.ui.texts(QStringLiteral("error")), QStringList());

    QCoro::Task<std::optional<HttpResponse>> later =
        h.client.request(QStringLiteral("好"), QStringLiteral("GET"), QStringLiteral("/ok"));
    // Ready without the event loop turning, so a closed client refuses at once and does not leave
    // the caller waiting.
    QVERIFY(later.isReady());
    QVERIFY(!QCoro::waitFor(later));
    // The route would have answered with a success, so the empty result above comes from the
    // client and not from the server.
    QCOMPARE(server.requestsTo(QStringLiteral("/proxy/ok")).size(), 0);
}

// Runs without a GUI application, yet still with an event loop, which the network code and the
// waiting macros depend on.
CORVANET_TEST_GUILESS_MAIN(HttpClientTest)
#include "tst_httpclient.moc"
