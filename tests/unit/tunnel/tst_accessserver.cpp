// The access-server key protocol against scripted HTTPS servers: allocation
// codes and their messages, the 501 sign-out, the masked URL in the log, the
// session check's leniency, the release with its short limits, certificates,
// and the URL and record forms.

#include "unit/api/ApiHarness.h"

#include "core/tunnel/AccessServerApi.h"
#include "core/api/SystemRoots.h"
#include "core/tunnel/AccessServerClient.h"
#include "core/tunnel/ServerConfigKey.h"
#include "support/TestMain.h"

#include <QtTest>

using namespace corvanet;
using namespace corvanet::test;
using namespace std::chrono_literals;
using Reply = TestHttpsServer::Reply;

// Makes Reply usable as a column type in the data tables below. The macro has to stand outside any
// namespace and before the first use of the type there.
Q_DECLARE_METATYPE(TestHttpsServer::Reply)

namespace {

// The value the cases expect as device_id in the queries.
const QString kClientId = QStringLiteral("4c4c4544-0042-3510-8052-b4c04f4e3232");
// Chosen for its awkward characters: a bare & or = would split the query, a bare + may be read
// back as a space, and 中 takes several bytes in UTF-8.
const QString kPassword = QStringLiteral("p@ss word&=+中");

// Roomy limits: a busy machine must not turn an ordinary exchange into a time-out.
Timing accessTiming(milliseconds access = 5000ms, milliseconds release = 5000ms)
{
    // Only the two access-server limits are replaced; the rest stay as roomyTiming() gives them.
    Timing t = roomyTiming();
    t.accessServerTimeout = access;
    t.releaseTimeout = release;
    return t;
}

// One harness per case; the access-server client is shared by the whole run
// (it reads the system's roots once).
struct Access {
    // The api gets a function that looks up the UI port, not the port itself. The function
    // captures this, so an Access must stay at one address, which access() ensures by building it
    // on the heap.
    Access(const TestHttpsServer &server, AccessServerClient &client, Timing t)
        : h(server, t), api(client, h.config, h.logger, h.timing, [this]() -> UiPort * { return &h.ui; })
    {
        line.server = QStringLiteral("127.0.0.1");
        line.wgPort = QString::number(server.port());
        // The line trusts the scripted server's own authority by default; the certificate cases
        // replace this value.
        line.caCertificate = QString::fromUtf8(server.caPem());
        line.sn = QStringLiteral("T-1");
    }

    // Runs the coroutine to its end, so a case sees a plain optional: data on success, nothing on
    // refusal or failure.
    std::optional<Json> allocate(const QString &password = kPassword)
    {
        return QCoro::waitFor(api.getConfigKey(line, QStringLiteral("alice.vpn"), password));
    }
    bool check() { return QCoro::waitFor(api.checkSessionIdAvailable(line, QStringLiteral("alice.vpn"), kPassword, QStringLiteral("s-1"))); }
    bool release() { return QCoro::waitFor(api.disconnectServer(line, QStringLiteral("alice.vpn"), QStringLiteral("s-1"))); }
    QStringList logContaining(const QString &part) const { return h.logLines.filter(part); }

    // Declared before api, which is constructed from this harness's config, logger and timing and
    // so must also be destroyed first.
    ApiHarness h;
    AccessServerApi api;
    ServerItem line;
};

// A complete key record. The refusal rows send it as well, to show that data next to a bad code is
// not used.
Json keyData()
{
    return Json{{"session_id", "s-1"},
                {"remote_ip", "198.51.100.1"},
                {"client_private_key", "cpriv"},
                {"server_public_key", "spub"},
                {"client_ip", "10.7.0.2"}};
}

} // namespace

// One scripted server and one client serve the whole run, while each case scripts a route, builds
// a fresh Access with its own UI, config and log, and then calls one of the three operations. The
// checks cover the result, the messages shown, the log lines written and the query the server
// received.
class AccessServerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(server.start());
        QVERIFY(stranger.start());
        // Built here and not in the member declaration, so construction happens once, as part of
        // the run's setup; the cases share the result through access().
        client = std::make_unique<AccessServerClient>(clientTiming);
    }
    // Qt Test runs this before each test function and each data row, so replies and recorded
    // requests of one row cannot be counted in the next.
    void init()
    {
        server.clearRoutes();
        server.clearRequests();
    }

    // ---- allocation ------------------------------------------------------------

    void allocateYieldsData()
    {
        server.reply("GET", QStringLiteral("/allocate"), Reply::json({{"code", 0}, {"data", keyData()}}));
        auto a = access();
        const std::optional<Json> data = a->allocate();
        QVERIFY(data.has_value());
        QCOMPARE(ServerConfigKey::fromJson(*data).client_private_key, QStringLiteral("cpriv"));
        QVERIFY(a->h.ui.messages.isEmpty());

        const auto requests = server.requestsTo(QStringLiteral("/allocate"));
        QCOMPARE(requests.size(), 1);
        // Every value percent-encoded as a query component, in the fixed order.
        QCOMPARE(requests[0].rawQuery, QByteArray("username=alice.vpn&password=p%40ss%20word%26%3D%2B%E4%B8%AD&device_id=")
                                           + kClientId.toLatin1() + "&wg_id=wg0");
        // Decoding on the server side gives back the original, so the encoding was applied exactly
        // once.
        QCOMPARE(requests[0].queryValue(QStringLiteral("password")), kPassword);
        // No cookies and no backend headers go to an access server.
        QVERIFY(!requests[0].hasHeader("cookie"));
        QVERIFY(!requests[0].hasHeader("AuthApp"));
    }

    void passwordIsMaskedInTheLog()
    {
        server.reply("GET", QStringLiteral("/allocate"), Reply::json({{"code", 0}, {"data", keyData()}}));
        auto a = access();
        QVERIFY(a->allocate(QStringLiteral("secret-77")).has_value());
        // The mask is six asterisks although "secret-77" has nine characters, so it does not give
        // away the length.
        const QString url = QStringLiteral("https://127.0.0.1:%1/allocate?username=alice.vpn&password=******&device_id=%2&wg_id=wg0")
                                .arg(server.port())
                                .arg(kClientId);
        QCOMPARE(a->logContaining(QStringLiteral("获取密钥 请求地址：") + url).size(), 1);
        // The HTTP record shows the same masked URL as its path.
        const QStringList records = a->logContaining(QStringLiteral("description：获取密钥"));
        QCOMPARE(records.size(), 1);
        // The record has an empty baseUrl because the path already holds the whole URL.
        QVERIFY2(records[0].endsWith(QStringLiteral("description：获取密钥\nbaseUrl：\npath：") + url
                                     + QStringLiteral("\nmethod：GET traceId：null code：0 statusCode：200")),
                 qPrintable(records[0]));
        // The two lines are the request address and the HTTP record checked above; a third would
        // mean the URL is logged somewhere else too.
        QVERIFY(a->logContaining(QStringLiteral("&password=******&device_id=")).size() == 2);
        QVERIFY(a->logContaining(QStringLiteral("secret-77")).isEmpty());
    }

    void refusals_data()
    {
        // The code is a Json value, not an int, so that rows can also hold text or, as null, no
        // code at all.
        QTest::addColumn<Json>("code");
        QTest::addColumn<QString>("zh");
        QTest::addColumn<QString>("en");
        QTest::newRow("personal limit") << Json(5111016) << QStringLiteral("超过个人连接数")
                                        << QStringLiteral("Exceeding the number of personal connections");
        QTest::newRow("company limit") << Json(5111017) << QStringLiteral("超过企业连接数")
                                       << QStringLiteral("Exceeding the number of enterprise connections");
        // The texts do not differ by language for this code: both expect "auth busy", while the
        // body's msg is "refused".
        QTest::newRow("auth busy") << Json(5111018) << QStringLiteral("auth busy") << QStringLiteral("auth busy");
        QTest::newRow("outside window") << Json(5111020) << QStringLiteral("当前时间不在允许连接时段内")
                                        << QStringLiteral("The current time is outside the permitted connection window.");
        QTest::newRow("other code") << Json(42) << QStringLiteral("获取密钥失败") << QStringLiteral("Failed to obtain key");
        // The text "0" is not the number 0: it counts as a refusal with the general message, even
        // though the body has data.
        QTest::newRow("code as text") << Json("0") << QStringLiteral("获取密钥失败") << QStringLiteral("Failed to obtain key");
        QTest::newRow("no code") << Json() << QStringLiteral("获取密钥失败") << QStringLiteral("Failed to obtain key");
    }

    void refusals()
    {
        QFETCH(Json, code);
        QFETCH(QString, zh);
        QFETCH(QString, en);
        Json body{{"msg", "refused"}, {"data", keyData()}};
        // A null code leaves the member out of the body entirely, which is the "no code" row.
        if (!code.is_null())
            body["code"] = code;
        server.reply("GET", QStringLiteral("/allocate"), Reply::json(body));
        for (const bool chinese : {true, false}) {
            // A new Access for each language starts with an empty message list, so the exact
            // comparison below sees one message and not two.
            auto a = access();
            // Without a sign-in the token would be empty from the start and the last check in this
            // loop would prove nothing.
            a->h.signIn();
            a->h.ui.chinese = chinese;
            QVERIFY(!a->allocate().has_value());
            QCOMPARE(a->h.ui.texts(QStringLiteral("error")), QStringList{chinese ? zh : en});
            QVERIFY(a->h.ui.routes.isEmpty());
            QVERIFY(!a->h.config.accessToken.isEmpty()); // only 501 signs out
        }
    }

    void code501SignsOut()
    {
        server.reply("GET", QStringLiteral("/allocate"), Reply::json({{"code", 501}, {"msg", "expired"}}));
        for (const bool chinese : {true, false}) {
            auto a = access();
            a->h.signIn();
            // Confirms that there is a session to lose, so that the empty tokens below are the
            // work of code 501.
            QVERIFY(!a->h.config.accessToken.isEmpty());
            a->h.ui.chinese = chinese;
            QVERIFY(!a->allocate().has_value());
            QVERIFY(a->h.config.accessToken.isEmpty());
            QVERIFY(a->h.config.refreshToken.isEmpty());
            // Signing out also sends the user to the entry screen, exactly once.
            QCOMPARE(a->h.ui.routes, QStringList{QStringLiteral("EnterScreen")});
            QCOMPARE(a->h.ui.texts(QStringLiteral("error")),
                     QStringList{chinese ? QStringLiteral("登录失效") : QStringLiteral("Login invalid")});
        }
    }

    // Answers that arrive but hold no usable data. They give no result and, unlike refusals and
    // transport failures, no message.
    void silentNothing_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::newRow("code 0 without data") << Reply::json({{"code", 0}});
        QTest::newRow("code 0, data null") << Reply::json({{"code", 0}, {"data", nullptr}});
        QTest::newRow("garbage body") << Reply::text("<html>gateway</html>");
        QTest::newRow("JSON array") << Reply::json(Json::array({1}));
    }

    void silentNothing()
    {
        QFETCH(Reply, reply);
        server.reply("GET", QStringLiteral("/allocate"), reply);
        auto a = access();
        QVERIFY(!a->allocate().has_value());
        QVERIFY(a->h.ui.messages.isEmpty());
    }

    void transportFailures_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("recordEnd");
        // The record repeats the HTTP status in both fields: the body says code 1, yet the record
        // ends with code 500.
        QTest::newRow("500") << Reply::json({{"code", 1}}, 500) << QStringLiteral("code：500 statusCode：500");
        QTest::newRow("404") << Reply::empty(404) << QStringLiteral("code：404 statusCode：404");
        // Without an HTTP answer there is no status to report, so both fields read null. A dropped
        // connection and a time-out look the same here.
        QTest::newRow("dropped") << Reply::dropped() << QStringLiteral("code：null statusCode：null");
        QTest::newRow("no answer in time") << Reply::hang() << QStringLiteral("code：null statusCode：null");
    }

    void transportFailures()
    {
        QFETCH(Reply, reply);
        QFETCH(QString, recordEnd);
        server.reply("GET", QStringLiteral("/allocate"), reply);
        // The short limit is for the row whose server never answers; that row has to wait until
        // the limit runs out.
        auto a = access(accessTiming(300ms));
        QVERIFY(!a->allocate().has_value());
        QCOMPARE(a->h.ui.texts(QStringLiteral("error")), QStringList{QStringLiteral("服务器繁忙")});
        const QStringList records = a->logContaining(QStringLiteral("description：获取密钥"));
        // A failed request leaves one record under the same description as a successful one; only
        // its end tells them apart.
        QCOMPARE(records.size(), 1);
        QVERIFY2(records[0].endsWith(recordEnd), qPrintable(records[0]));
    }

    void busyInEnglish()
    {
        // The body claims success with code 0, but the HTTP status 503 decides.
        server.reply("GET", QStringLiteral("/allocate"), Reply::json({{"code", 0}}, 503));
        auto a = access();
        a->h.ui.chinese = false;
        QVERIFY(!a->allocate().has_value());
        QCOMPARE(a->h.ui.texts(QStringLiteral("error")), QStringList{QStringLiteral("Server Busy")});
    }

    // ---- certificates ----------------------------------------------------------

    void certificates_data()
    {
        QTest::addColumn<int>("which"); // 0: the line's own CA, 1: another CA, 2: none
        QTest::addColumn<bool>("ok");
        QTest::newRow("line's CA") << 0 << true;
        QTest::newRow("another server's CA") << 1 << false;
        // With no authority on the line the system's roots are all that is left, and they do not
        // include the test server's CA.
        QTest::newRow("system roots only") << 2 << false;
    }

    void certificates()
    {
        QFETCH(int, which);
        QFETCH(bool, ok);
        server.reply("GET", QStringLiteral("/allocate"), Reply::json({{"code", 0}, {"data", keyData()}}));
        auto a = access();
        a->line.caCertificate = which == 0 ? QString::fromUtf8(server.caPem())
                               : which == 1 ? QString::fromUtf8(stranger.caPem())
                                            : QString();
        // A failed verification surfaces as nothing more specific than the ordinary busy message.
        QCOMPARE(a->allocate().has_value(), ok);
        if (!ok)
            QCOMPARE(a->h.ui.texts(QStringLiteral("error")), QStringList{QStringLiteral("服务器繁忙")});
    }

    // A connection verified under one line's authority is not reused for a
    // request that trusts another.
    void trustIsNotCarriedOver()
    {
        server.reply("GET", QStringLiteral("/allocate"), Reply::json({{"code", 0}, {"data", keyData()}}));
        auto a = access();
        QVERIFY(a->allocate().has_value());
        a->line.caCertificate = QString::fromUtf8(stranger.caPem());
        QVERIFY(!a->allocate().has_value());
        // An empty authority must not profit from the earlier verified connection either.
        a->line.caCertificate.clear();
        QVERIFY(!a->allocate().has_value());
        // Going back to the right authority succeeds again, which shows that the two failures came
        // from the trust setting and not from a server that had stopped answering.
        a->line.caCertificate = QString::fromUtf8(server.caPem());
        QVERIFY(a->allocate().has_value());
    }

    void caAsBase64Der()
    {
        server.reply("GET", QStringLiteral("/allocate"), Reply::json({{"code", 0}, {"data", keyData()}}));
        auto a = access();
        // The bare base64 of the DER form, without PEM header and footer lines, is accepted as
        // well.
        a->line.caCertificate = QString::fromLatin1(server.caCertificate().toDer().toBase64());
        QVERIFY(a->allocate().has_value());
    }

    // ---- session check ---------------------------------------------------------

    void sessionCheck_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("logPart");
        // The check is lenient: a session counts as gone only on a readable 200 answer that does
        // not say code 0. Errors, time-outs and unreadable bodies leave it valid, so a network
        // fault does not end a working session.
        QTest::newRow("200 code 0") << Reply::json({{"code", 0}}) << true << QStringLiteral("服务器连通性：200");
        QTest::newRow("200 code 1") << Reply::json({{"code", 1}, {"msg", "gone"}}) << false
                                    << QStringLiteral("服务器连通性：200");
        // An empty body and a JSON null count as answers without code 0, hence invalid, whereas
        // the HTML body further down is a read error and leaves the session valid.
        QTest::newRow("200 without body") << Reply::text("", 200, "application/json") << false
                                          << QStringLiteral("服务器连通性：200");
        QTest::newRow("200 JSON null") << Reply::text("null", 200, "application/json") << false
                                       << QStringLiteral("服务器连通性：200");
        QTest::newRow("200 unreadable body") << Reply::text("<html/>") << true
                                             << QStringLiteral("服务器连通性错误：");
        // A 204 has no body either but is still valid: the body is judged only for status 200. The
        // log shows the status, not an error.
        QTest::newRow("204") << Reply::empty(204) << true << QStringLiteral("服务器连通性：204");
        QTest::newRow("500") << Reply::json({{"code", 1}}, 500) << true << QStringLiteral("服务器连通性错误：");
        QTest::newRow("time-out") << Reply::hang() << true << QStringLiteral("服务器连通性错误：");
        QTest::newRow("dropped") << Reply::dropped() << true << QStringLiteral("服务器连通性错误：");
    }

    void sessionCheck()
    {
        QFETCH(Reply, reply);
        QFETCH(bool, valid);
        QFETCH(QString, logPart);
        server.reply("GET", QStringLiteral("/secondAuth"), reply);
        auto a = access(accessTiming(300ms));
        QCOMPARE(a->check(), valid);
        // One log line per check, either with the status or with the error form; the row says
        // which.
        QCOMPARE(a->logContaining(QStringLiteral("连通性检测-》") + logPart).size(), 1);
        // The check stays silent towards the user, even when the session is found invalid.
        QVERIFY(a->h.ui.messages.isEmpty());
        const auto requests = server.requestsTo(QStringLiteral("/secondAuth"));
        QVERIFY(!requests.isEmpty());
        // Order and spelling are both compared. This path uses deviceID and sessionId, while
        // /allocate and /release use device_id, so the names cannot be shared between them.
        QCOMPARE(requests[0].queryKeys(), (QStringList{QStringLiteral("username"), QStringLiteral("password"),
                                                       QStringLiteral("deviceID"), QStringLiteral("sessionId"),
                                                       QStringLiteral("wg_id")}));
        QCOMPARE(requests[0].queryValue(QStringLiteral("sessionId")), QStringLiteral("s-1"));
    }

    void sessionCheckWrongCaIsStillValid()
    {
        // A code 1 would make the session invalid if it were read, so a true result shows that the
        // answer never counted.
        server.reply("GET", QStringLiteral("/secondAuth"), Reply::json({{"code", 1}}));
        auto a = access();
        a->line.caCertificate = QString::fromUtf8(stranger.caPem());
        QVERIFY(a->check());
        // The connection fails at the certificate, before the request is sent, so the server has
        // recorded nothing.
        QVERIFY(server.requestsTo(QStringLiteral("/secondAuth")).isEmpty());
    }

    // ---- release ---------------------------------------------------------------

    void release_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QString>("record");
        // A body that is not a JSON object gets the short record form.
        QTest::newRow("200, any body") << Reply::text("not json at all") << true
                                       << QStringLiteral("主动断开连接 | httpLogErr:");
        // An answer with status 200 counts as answered whatever its code says. The newline at the
        // end of the expected text keeps it from matching the failure description, which continues
        // with 错误.
        QTest::newRow("200 refusal") << Reply::json({{"code", 9}}) << true << QStringLiteral("description：主动断开连接\n");
        QTest::newRow("500") << Reply::json({{"code", 1}}, 500) << false
                             << QStringLiteral("description：主动断开连接错误\n");
        QTest::newRow("dropped") << Reply::dropped() << false << QStringLiteral("description：主动断开连接错误\n");
    }

    void release()
    {
        QFETCH(Reply, reply);
        QFETCH(bool, answered);
        QFETCH(QString, record);
        server.reply("GET", QStringLiteral("/release"), reply);
        auto a = access();
        // The result says only that the server answered with success at the HTTP level, not that
        // it accepted the release.
        QCOMPARE(a->release(), answered);
        QCOMPARE(a->logContaining(QStringLiteral("通知主动断开")).size(), 1);
        QCOMPARE(a->logContaining(record).size(), 1);
        const auto requests = server.requestsTo(QStringLiteral("/release"));
        QVERIFY(!requests.isEmpty());
        // Here session_id comes last and no password is sent.
        QCOMPARE(requests[0].rawQuery, QByteArray("username=alice.vpn&device_id=") + kClientId.toLatin1()
                                           + "&wg_id=wg0&session_id=s-1");
        // A failed release is logged but not shown to the user.
        QVERIFY(a->h.ui.messages.isEmpty());
    }

    // The release waits for its answer only for the short limit; the other
    // requests keep the ordinary one.
    void releaseHasShortLimits()
    {
        server.reply("GET", QStringLiteral("/release"), Reply::json({{"code", 0}}).after(500ms));
        server.reply("GET", QStringLiteral("/allocate"), Reply::json({{"code", 0}, {"data", keyData()}}).after(500ms));
        // Both replies are delayed by 500 ms. The release gives up after its 150 ms, while the
        // allocation, with 4000 ms, still gets its answer. Equal limits would make one of the two
        // checks below fail.
        auto a = access(accessTiming(4000ms, 150ms));
        QVERIFY(!a->release());
        QVERIFY(a->allocate().has_value());
    }

    // ---- URL and record forms ------------------------------------------------------

    void urls_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("url"); // empty: unusable
        // The expected query shows both sides of the encoding: the space in "b c" becomes %20,
        // while - . _ ~ stay as they are.
        QTest::newRow("address") << QStringLiteral("10.0.0.1") << QStringLiteral("8443")
                                 << QStringLiteral("https://10.0.0.1:8443/allocate?a=b%20c&u=x-y._~");
        QTest::newRow("name") << QStringLiteral("vpn.example.test") << QStringLiteral("443")
                              << QStringLiteral("https://vpn.example.test:443/allocate?a=b%20c&u=x-y._~");
        // An empty port is allowed and leaves out the colon as well; it is not treated as a bad
        // number.
        QTest::newRow("empty port: scheme default") << QStringLiteral("vpn.example.test") << QString()
                                                    << QStringLiteral("https://vpn.example.test/allocate?a=b%20c&u=x-y._~");
        // Characters that would end the host part of a URL make the whole URL invalid; they are
        // neither encoded nor cut off.
        QTest::newRow("host cannot add a path") << QStringLiteral("evil.test/x?") << QStringLiteral("443") << QString();
        QTest::newRow("host cannot add a user") << QStringLiteral("me@evil.test") << QStringLiteral("443") << QString();
        QTest::newRow("port not a number") << QStringLiteral("vpn.example.test") << QStringLiteral("44a") << QString();
        // Ports end at 65535, so 70000 is refused although it is a number.
        QTest::newRow("port out of range") << QStringLiteral("vpn.example.test") << QStringLiteral("70000") << QString();
        QTest::newRow("no host") << QString() << QStringLiteral("443") << QString();
    }

    void urls()
    {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, url);
        const QUrl built = AccessServerClient::buildUrl(
            host, port, QStringLiteral("/allocate"),
            {{QStringLiteral("a"), QStringLiteral("b c")}, {QStringLiteral("u"), QStringLiteral("x-y._~")}});
        // An unusable host or port is reported through an invalid QUrl, so callers have to test
        // isValid() before sending.
        if (url.isEmpty())
            QVERIFY2(!built.isValid(), qPrintable(built.toString()));
        else
            QCOMPARE(QString::fromLatin1(built.toEncoded()), url);
    }

    void urlWithoutQuery()
    {
        // With no parameters there is no trailing question mark, and the masked form for the log
        // agrees with the real URL.
        QCOMPARE(AccessServerClient::buildUrl(QStringLiteral("10.0.0.1"), QStringLiteral("8443"), QStringLiteral("/"), {})
                     .toEncoded(),
                 QByteArray("https://10.0.0.1:8443/"));
        QCOMPARE(AccessServerClient::maskedUrl(QStringLiteral("10.0.0.1"), QStringLiteral("8443"), QStringLiteral("/"), {}),
                 QStringLiteral("https://10.0.0.1:8443/"));
    }

    void invalidLineIsATransportFailure()
    {
        auto a = access();
        // No URL can be built from this port, and each operation then treats the line as it treats
        // a failed connection: the allocation shows the busy message, the check stays lenient and
        // returns true, and the release returns false.
        a->line.wgPort = QStringLiteral("not-a-port");
        QVERIFY(!a->allocate().has_value());
        QCOMPARE(a->h.ui.texts(QStringLiteral("error")), QStringList{QStringLiteral("服务器繁忙")});
        QVERIFY(a->check());
        QVERIFY(!a->release());
    }

    void serverConfigKeyRecord()
    {
        const ServerConfigKey key = ServerConfigKey::fromJson(keyData());
        // Reading and writing back gives the same object, so no member is lost or renamed on the
        // way.
        QCOMPARE(key.toJson(), keyData());
        QCOMPARE(key.toString(), QStringLiteral("ServerConfigKey(session_id: s-1, remote_ip: 198.51.100.1, "
                                                "client_private_key: cpriv, server_public_key: spub, client_ip: 10.7.0.2)"));
        // Members that are null or absent become empty strings, so a sparse record is accepted
        // here; it is up to the caller to notice what is missing.
        const ServerConfigKey sparse = ServerConfigKey::fromJson(Json{{"session_id", "s"}, {"client_ip", nullptr}});
        QCOMPARE(sparse.client_ip, QString());
        QVERIFY(!(sparse == key));
        // A member of the wrong type throws instead of being converted.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ServerConfigKey::fromJson(Json{{"session_id", 12}}));
    }

    // Dev builds trust the devkit's authority from a file for every line.
    void extraCaFiles()
    {
        server.reply("GET", QStringLiteral("/allocate"), Reply::json({{"code", 0}, {"data", keyData()}}));
        Timing t = accessTiming();
        // A client of its own keeps the extra authority away from the shared one, where it would
        // let the certificate cases succeed wrongly.
        AccessServerClient own(t);
        own.setExtraCaFiles({server.caFilePath()});
        ApiHarness h(server, t);
        AccessServerApi api(own, h.config, h.logger, h.timing, [&h]() -> UiPort * { return &h.ui; });
        ServerItem line;
        line.server = QStringLiteral("127.0.0.1");
        line.wgPort = QString::number(server.port());
        // The line has no authority yet, so this success rests on the extra file alone.
        QVERIFY(QCoro::waitFor(api.getConfigKey(line, QStringLiteral("u"), QStringLiteral("p"))).has_value());
        line.caCertificate = QString::fromUtf8(stranger.caPem()); // the line's own authority adds, never replaces
        QVERIFY(QCoro::waitFor(api.getConfigKey(line, QStringLiteral("u"), QStringLiteral("p"))).has_value());
        // Clearing the list takes effect on the next request of the same client, even though
        // earlier requests had succeeded under that authority.
        own.setExtraCaFiles({});
        line.caCertificate.clear();
        QVERIFY(!QCoro::waitFor(api.getConfigKey(line, QStringLiteral("u"), QStringLiteral("p"))).has_value());
    }

    // At the application's end the client is closed first: a request still
    // waiting (here one the server never answers, with a minute's limit)
    // resumes at once with a failure instead of waiting for good, and a
    // later one fails without being sent.
    void closeEndsWaitingRequestsAndRefusesNewOnes()
    {
        server.reply("GET", QStringLiteral("/hang"), Reply::hang());
        // With a minute's limit, a request that ends within the five seconds allowed below must
        // have been ended by close() and not by its own time-out.
        const Timing t = accessTiming(60000ms, 60000ms);
        AccessServerClient own(t);
        const QUrl hang = AccessServerClient::buildUrl(QStringLiteral("127.0.0.1"), QString::number(server.port()),
                                                       QStringLiteral("/hang"), {});
        AccessRequestOptions options;
        options.caCertificate = QString::fromUtf8(server.caPem());
        QCoro::Task<AccessOutcome> waiting = own.get(hang, options);
        // Runs the event loop until the server has the request, so close() meets one that is
        // really under way and not one still waiting to be sent.
        QTRY_COMPARE(server.requestsTo(QStringLiteral("/hang")).size(), 1);
        QVERIFY(!waiting.isReady());

        own.close();
        QTRY_VERIFY_WITH_TIMEOUT(waiting.isReady(), 5000);
        const AccessOutcome ended = QCoro::waitFor(waiting);
        QVERIFY(!ended.ok);
        QVERIFY(!ended.response);
        // Closing is not reported as a time-out, so callers can tell the two apart.
        QVERIFY(!ended.timedOut);

        const AccessOutcome later = QCoro::waitFor(own.get(hang, options));
        QVERIFY(!later.ok);
        QCOMPARE(later.error, QStringLiteral("client closed"));
        // Still the single request from before: the later one was refused inside the client.
        QCOMPARE(server.requestsTo(QStringLiteral("/hang")).size(), 1);
    }

    // A request still waiting for the system's roots (read once, on a worker
    // thread) when the client closes ends inside close(), not later, when
    // the read completes and what it returns to may be gone.
    void closeEndsRequestsWaitingForTheRoots()
    {
        AccessServerClient own(accessTiming());
        // Roots that have not been read hold the request back before any connection is made.
        own.setSystemRoots(std::make_shared<SystemRoots>()); // not read yet
        const QUrl url = AccessServerClient::buildUrl(QStringLiteral("127.0.0.1"), QString::number(server.port()),
                                                      QStringLiteral("/roots"), {});
        AccessRequestOptions options;
        options.caCertificate = QString::fromUtf8(server.caPem());
        QCoro::Task<AccessOutcome> waiting = own.get(url, options);
        QVERIFY(!waiting.isReady());
        own.close();
        // Checked directly, without running the event loop in between, so the request must have
        // finished before close() returned.
        QVERIFY(waiting.isReady());
        const AccessOutcome ended = QCoro::waitFor(waiting);
        QCOMPARE(ended.error, QStringLiteral("client closed"));
        // The request had not left the client when it was closed, and the read of the roots does
        // not revive it.
        QCOMPARE(server.requestsTo(QStringLiteral("/roots")).size(), 0);
    }

private:
    // The client's limits follow the case's timing.
    std::unique_ptr<Access> access(Timing t = accessTiming())
    {
        // Has to come before the requests of the case: the client is shared, and assigning this
        // member is how new limits reach it.
        clientTiming = t;
        return std::make_unique<Access>(server, *client, t);
    }

    TestHttpsServer server;
    // Declared before client, which is constructed from it, so it also outlives the client when
    // the members are destroyed.
    Timing clientTiming = accessTiming();
    std::unique_ptr<AccessServerClient> client;
    TestHttpsServer stranger; // its CA signs nothing the tests talk to
};

// Supplies main() for this test. The .moc include goes with it because the class carries Q_OBJECT
// and is defined in a .cpp file, and it has to follow the class definition.
CORVANET_TEST_GUILESS_MAIN(AccessServerTest)
#include "tst_accessserver.moc"
