// The HTTP summary line: its forms, and a real exchange read back from the
// application log file character for character.

#include "unit/api/ApiHarness.h"

#include "core/api/HttpLog.h"
#include "support/Files.h"
#include "support/TestMain.h"

#include <QtTest>

using namespace corvanet;
using namespace corvanet::test;
using Reply = TestHttpsServer::Reply;

namespace {

// Builds a response without any network. The base URL, path and method are fixed and must agree
// with kHead, so callers vary just the status, body and headers.
HttpResponse response(int status, Json body, QList<QPair<QByteArray, QByteArray>> headers = {})
{
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    r.headers = std::move(headers);
    r.baseUrl = QStringLiteral("https://api.example/proxy");
    r.path = QStringLiteral("/p");
    r.method = QStringLiteral("POST");
    return r;
}

// Shared start of the expected lines for rows that have a response. It ends right after the
// method, so each row adds its own leading space before traceId.
const QString kHead = QStringLiteral("description：L\nbaseUrl：https://api.example/proxy\npath：/p\nmethod：POST");

} // namespace

class HttpLogTest : public QObject {
    Q_OBJECT

private slots:
    void lineForms_data();
    void lineForms();
    void fallbackWhenTheLineCannotBeBuilt();
    void realExchangeReadBackFromTheLogFile();
};

void HttpLogTest::lineForms_data()
{
    QTest::addColumn<bool>("hasResponse");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QByteArray>("traceId"); // empty: no header
    QTest::addColumn<QString>("expected");

    // Status and body are placeholders here: lineForms passes a null pointer for this row, and
    // every field but the description prints as null.
    QTest::newRow("no response")
        << false << 0 << "" << QByteArray()
        << "description：L\nbaseUrl：null\npath：null\nmethod：null traceId：null code：null statusCode：null";
    QTest::newRow("200 with code and trace") << true << 200 << R"({"code":0,"data":{}})" << QByteArray("abc")
                                             << kHead + " traceId：[abc] code：0 statusCode：200";
    // A single header value that already contains a comma goes between the brackets unchanged.
    QTest::newRow("200 joined traces") << true << 200 << R"({"code":7})" << QByteArray("a, b")
                                       << kHead + " traceId：[a, b] code：7 statusCode：200";
    // At status 200 a missing code prints null; the status does not stand in for it.
    QTest::newRow("200 without code") << true << 200 << R"({"msg":"x"})" << QByteArray()
                                      << kHead + " traceId：null code：null statusCode：200";
    QTest::newRow("200 code as text") << true << 200 << R"({"code":"E1"})" << QByteArray()
                                      << kHead + " traceId：null code：E1 statusCode：200";
    // The body's code 0 loses to the HTTP status here, whereas the 200 rows print the code found
    // in the body.
    QTest::newRow("500 takes the status as code") << true << 500 << R"({"code":0})" << QByteArray("t")
                                                  << kHead + " traceId：[t] code：500 statusCode：500";
    QTest::newRow("204 with an empty body") << true << 204 << "" << QByteArray()
                                            << kHead + " traceId：null code：204 statusCode：204";
    // The raw string holds a quoted JSON string, so it parses. A non-object body still gives a
    // normal line at 401, while fallbackWhenTheLineCannotBeBuilt shows one throwing at 200.
    QTest::newRow("401 with a non-object body") << true << 401 << R"("denied")" << QByteArray()
                                                << kHead + " traceId：null code：401 statusCode：401";
}

void HttpLogTest::lineForms()
{
    QFETCH(bool, hasResponse);
    QFETCH(int, status);
    QFETCH(QString, body);
    QFETCH(QByteArray, traceId);
    QFETCH(QString, expected);

    QList<QPair<QByteArray, QByteArray>> headers;
    if (!traceId.isEmpty())
        headers.append({QByteArrayLiteral("TraceId"), traceId});
    // The parse result is dereferenced unchecked, so a non-empty body in the table must be valid
    // JSON. An empty one becomes a default Json instead of being parsed.
    const HttpResponse r = response(status, body.isEmpty() ? Json() : *parseJson(body), headers);
    QCOMPARE(httpLogLine(hasResponse ? &r : nullptr, QStringLiteral("L")), expected);
}

void HttpLogTest::fallbackWhenTheLineCannotBeBuilt()
{
    QTemporaryDir dir;
    TempSystemPaths paths(dir.path());
    AppLogger logger(paths);
    QStringList lines;
    logger.setConsoleSink([&lines](const QString &line) { lines << line; });

    // A string, an array and a default Json: none is an object, so at status 200 there is nowhere
    // to look up a code.
    for (const Json &body : {Json("plain text"), Json::array({1}), Json()}) {
        lines.clear();
        const HttpResponse r = response(200, body);
        // httpLogLine lets the exception out, while logHttp, given the same input, must write
        // exactly one fallback line.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, httpLogLine(&r, QStringLiteral("标签")));
        logHttp(logger, &r, QStringLiteral("标签"));
        QCOMPARE(lines.size(), 1);
        // Cuts the logger's prefix, which looks like "[INFO] 2026-03-04 05:06:07.089: ". The
        // colons inside the time have no space after them, so the first colon plus space ends the
        // prefix.
        const QString message = lines[0].mid(lines[0].indexOf(QStringLiteral(": ")) + 2);
        QVERIFY2(message.startsWith(QStringLiteral("标签 | httpLogErr:")), qPrintable(message));
        // Some detail must follow the marker, but its wording is left open.
        QVERIFY(message.size() > QStringLiteral("标签 | httpLogErr:").size());
    }
}

void HttpLogTest::realExchangeReadBackFromTheLogFile()
{
    TestHttpsServer server;
    QVERIFY(server.start());
    // The route includes /proxy, which the log shows as part of baseUrl and not of path. The two
    // traceid headers must come out joined in order as [7f3a, b21c], and their lower-case name
    // must match as TraceId does in lineForms.
    server.reply("GET", QStringLiteral("/proxy/vostra/api/vpn-users/serverInfo"),
                 Reply::json({{"code", 0}, {"msg", "ok"}, {"data", {{"name", "N"}}}})
                     .withHeader("traceid", "7f3a")
                     .withHeader("traceid", "b21c"));
    ApiHarness h(server);
    h.signIn();
    const QDateTime stamp(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
    // A fixed clock makes the timestamp predictable; its 89 milliseconds print as .089.
    h.logger.setTimeSource([stamp] { return stamp; });
    h.logger.resolveFiles();
    // Empties the log after sign-in, because the comparison below covers the whole file and an
    // earlier entry would break it.
    h.logger.clearLogContent(AppLogger::kAppKey);

    // Blocks until the coroutine finishes, so the exchange is over before the file is read.
    QVERIFY(QCoro::waitFor(h.api.getUserInfo()));

    const auto path = h.logger.getLogFilePath(AppLogger::kAppKey);
    QVERIFY(path);
    QCOMPARE(QFileInfo(*path).fileName(), QStringLiteral(".corvanet_logs"));
    const QString content = QString::fromUtf8(readFile(*path));
    // The host and port come from the running server, so they are spliced in at run time.
    const QString expected = QStringLiteral("[INFO] 2026-03-04 05:06:07.089: description：获取个人信息\n")
        + QStringLiteral("baseUrl：https://") + server.hostPort() + QStringLiteral("/proxy\n")
        + QStringLiteral("path：/vostra/api/vpn-users/serverInfo\n")
        + QStringLiteral("method：GET traceId：[7f3a, b21c] code：0 statusCode：200\n");
    QCOMPARE(content, expected);
    // Full-width colons, never ASCII ones, after each name.
    for (const char *name : {"description", "baseUrl", "path", "method", "traceId", "code", "statusCode"})
        QVERIFY(content.contains(QString::fromLatin1(name) + QChar(0xFF1A)));
}

CORVANET_TEST_GUILESS_MAIN(HttpLogTest)
#include "tst_httplog.moc"
