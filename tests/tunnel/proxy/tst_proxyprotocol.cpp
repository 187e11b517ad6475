// The local proxy's parsers: HTTP proxy request heads, authorities, the
// SOCKS5 greeting and request, and log-safe text.

#include "proxy/ProxyProtocol.h"
#include "support/TestMain.h"

#include <QtTest>

using namespace tunnel::proxy;

// Feeds byte strings straight to the proxy's parsers, with no sockets involved. Data functions
// supply a row per input and the matching test function compares the parse result with it; the
// greeting and log-text checks keep their inputs inline. HTTP heads are either accepted whole or
// refused with an error text, while the SOCKS parsers work on a growing buffer and can also ask
// for more bytes. Expected forward heads are compared byte for byte, so header order and line ends
// count.
class ProxyProtocolTest : public QObject {
    Q_OBJECT

private slots:
    // Refused rows fill host, port and forward with placeholders, since httpHead() returns before
    // it fetches them.
    void httpHead_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("isConnect");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        // The head to send on to the origin. It is empty for CONNECT, where the client's own bytes
        // follow once the tunnel stands.
        QTest::addColumn<QByteArray>("forward");

        QTest::newRow("connect name") << QByteArray("CONNECT example.org:443 HTTP/1.1\r\nHost: x\r\n\r\n") << true
                                      << true << "example.org" << 443 << QByteArray();
        // The brackets belong to the authority syntax and are gone from the parsed host.
        QTest::newRow("connect v6") << QByteArray("CONNECT [2001:db8::1]:8443 HTTP/1.1\r\n\r\n") << true << true
                                    << "2001:db8::1" << 8443 << QByteArray();
        // CONNECT has no default port, unlike an absolute http target, which falls back to 80.
        QTest::newRow("connect without port") << QByteArray("CONNECT example.org HTTP/1.1\r\n\r\n") << false
                                              << false << "" << 0 << QByteArray();
        QTest::newRow("connect port zero") << QByteArray("CONNECT example.org:0 HTTP/1.1\r\n\r\n") << false << false
                                           << "" << 0 << QByteArray();
        // 65536 is one past the 16-bit range; narrowed unchecked it would become port 0.
        QTest::newRow("connect port too big") << QByteArray("CONNECT example.org:65536 HTTP/1.1\r\n\r\n") << false
                                              << false << "" << 0 << QByteArray();
        // The absolute target shrinks to path and query, "/a?b=1", and the fragment goes. Both
        // Proxy- headers are removed, the others keep their order, and "Connection: close" is
        // added at the end.
        QTest::newRow("absolute get, proxy headers dropped")
            << QByteArray("GET http://example.org:8080/a?b=1#frag HTTP/1.1\r\nHost: example.org:8080\r\n"
                          "Proxy-Connection: keep-alive\r\nProxy-Authorization: Basic eA==\r\nAccept: */*\r\n\r\n")
            << true << false << "example.org" << 8080
            << QByteArray("GET /a?b=1 HTTP/1.1\r\nHost: example.org:8080\r\nAccept: */*\r\nConnection: close\r\n\r\n");
        // An empty path becomes "/", and the version and the host's letter case stay as sent. The
        // added Host names no port because the target gave none.
        QTest::newRow("absolute get, host added, default port")
            << QByteArray("GET http://Example.org HTTP/1.0\r\n\r\n") << true << false << "Example.org" << 80
            << QByteArray("GET / HTTP/1.0\r\nHost: Example.org\r\nConnection: close\r\n\r\n");
        // The slash has to be inserted before the query, as "?q" alone is no valid origin-form
        // target.
        QTest::newRow("query without path") << QByteArray("GET http://h.example?q HTTP/1.1\r\nHost: h.example\r\n\r\n")
                                            << true << false << "h.example" << 80
                                            << QByteArray("GET /?q HTTP/1.1\r\nHost: h.example\r\nConnection: close\r\n\r\n");
        // A target that is just a path names no destination; the Host header is not used to fill
        // the gap.
        QTest::newRow("origin form refused") << QByteArray("GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n") << false
                                             << false << "" << 0 << QByteArray();
        QTest::newRow("https scheme refused") << QByteArray("GET https://example.org/ HTTP/1.1\r\n\r\n") << false
                                              << false << "" << 0 << QByteArray();
        QTest::newRow("no version") << QByteArray("GET http://example.org/\r\n\r\n") << false << false << "" << 0
                                    << QByteArray();
        // The \x01 escape ends at 'm', which is no hex digit, so the host contains the single byte
        // 0x01.
        QTest::newRow("control characters in host") << QByteArray("CONNECT exa\x01mple.org:443 HTTP/1.1\r\n\r\n")
                                                    << false << false << "" << 0 << QByteArray();
        // Everything up to the '@' is left out of both the host to dial and the forwarded head.
        QTest::newRow("credentials stripped from authority")
            << QByteArray("GET http://user:pw@example.org/ HTTP/1.1\r\nHost: example.org\r\n\r\n") << true << false
            << "example.org" << 80
            << QByteArray("GET / HTTP/1.1\r\nHost: example.org\r\nConnection: close\r\n\r\n");
        // The added Host is built from the parsed host and port, so "user:pw" cannot slip in
        // through it. It follows the client's own headers and keeps the non-default port 8080.
        QTest::newRow("credentials left out of an added Host")
            << QByteArray("GET http://user:pw@example.org:8080/x HTTP/1.1\r\nAccept: */*\r\n\r\n") << true << false
            << "example.org" << 8080
            << QByteArray("GET /x HTTP/1.1\r\nAccept: */*\r\nHost: example.org:8080\r\nConnection: close\r\n\r\n");
        // Heads an origin could split into other headers than the proxy saw.
        QTest::newRow("bare LF hides a header")
            << QByteArray("GET http://example.org/ HTTP/1.1\r\nAccept: */*\nProxy-Authorization: Basic eA==\r\n\r\n")
            << false << false << "" << 0 << QByteArray();
        // A reader that ends lines at a lone CR would see X-B as a header of its own.
        QTest::newRow("bare CR in a header")
            << QByteArray("GET http://example.org/ HTTP/1.1\r\nX-A: 1\rX-B: 2\r\n\r\n") << false << false << ""
            << 0 << QByteArray();
        QTest::newRow("bare LF in the request line")
            << QByteArray("GET http://example.org/a\nX: y HTTP/1.1\r\n\r\n") << false << false << "" << 0
            << QByteArray();
        QTest::newRow("control character in a header")
            << QByteArray("GET http://example.org/ HTTP/1.1\r\nX-A: 1\x01\r\n\r\n") << false << false << "" << 0
            << QByteArray();
        // Dropping just the line that names Proxy-Authorization would leave its continuation, with
        // the value, in the forwarded head; folded heads are refused instead.
        QTest::newRow("folded header line")
            << QByteArray("GET http://example.org/ HTTP/1.1\r\nProxy-Authorization: Basic\r\n eA==\r\n\r\n")
            << false << false << "" << 0 << QByteArray();
        QTest::newRow("header line without a colon")
            << QByteArray("GET http://example.org/ HTTP/1.1\r\nHost\r\n\r\n") << false << false << "" << 0
            << QByteArray();
        // With the blank counted as part of the name, a comparison with "Proxy-Authorization"
        // would fail and the header would be passed on.
        QTest::newRow("blank before the colon")
            << QByteArray("GET http://example.org/ HTTP/1.1\r\nProxy-Authorization : Basic eA==\r\n\r\n") << false
            << false << "" << 0 << QByteArray();
        // Split at blanks, this request line has four parts instead of three, so where the target
        // ends is unclear.
        QTest::newRow("blank inside the target")
            << QByteArray("GET http://example.org/a b HTTP/1.1\r\n\r\n") << false << false << "" << 0
            << QByteArray();
        // Tab is the control character that a value may contain; 0x01 in the same place is refused
        // above.
        QTest::newRow("tab in a header value kept")
            << QByteArray("GET http://example.org/ HTTP/1.1\r\nX-A: 1\t2\r\n\r\n") << true << false
            << "example.org" << 80
            << QByteArray("GET / HTTP/1.1\r\nX-A: 1\t2\r\nHost: example.org\r\nConnection: close\r\n\r\n");
    }

    void httpHead()
    {
        QFETCH(QByteArray, head);
        QFETCH(bool, ok);
        std::string error;
        auto request = parseHttpHead(std::string_view(head.constData(), std::size_t(head.size())), error);
        QCOMPARE(request.has_value(), ok);
        if (!ok) {
            // A refusal must come with a reason, so an empty error text fails the row too.
            QVERIFY(!error.empty());
            return;
        }
        QFETCH(bool, isConnect);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QByteArray, forward);
        QCOMPARE(request->isConnect, isConnect);
        QCOMPARE(QString::fromStdString(request->host), host);
        QCOMPARE(int(request->port), port);
        QCOMPARE(QByteArray::fromStdString(request->forwardHead), forward);
    }

    // A greeting is the version, a method count and that many method bytes. `used` and `noAuth`
    // are shared by all the calls here, so later checks also show that a parse overwrites earlier
    // results.
    void socksGreeting()
    {
        std::size_t used = 0;
        bool noAuth = false;
        QCOMPARE(parseSocksGreeting(std::string_view("\x05", 1), used, noAuth), Parse::NeedMore);
        // Method 0 is already there, but the count promises two methods, so the parser must wait
        // for the second.
        QCOMPARE(parseSocksGreeting(std::string_view("\x05\x02\x00", 3), used, noAuth), Parse::NeedMore);
        // Version, count and two methods make 4 bytes used; "rest" stays in the buffer for the
        // next stage.
        QCOMPARE(parseSocksGreeting(std::string_view("\x05\x02\x02\x00rest", 8), used, noAuth), Parse::Done);
        QCOMPARE(used, std::size_t(4));
        QVERIFY(noAuth);
        // A complete greeting without method 0 is still Done. Turning the client away is left to
        // the caller, who has to look at noAuth.
        QCOMPARE(parseSocksGreeting(std::string_view("\x05\x01\x02", 3), used, noAuth), Parse::Done);
        QVERIFY(!noAuth);
        QCOMPARE(parseSocksGreeting(std::string_view("\x04\x01\x00", 3), used, noAuth), Parse::Bad);
    }

    void socksRequest_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("result"); // Parse
        // Bytes taken from the buffer; 0 together with Done marks an address type the parser does
        // not know.
        QTest::addColumn<int>("consumed");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");

        // Four head bytes, four address bytes and two for the port give 10; 0x01bb is 443.
        QTest::newRow("ipv4") << QByteArray("\x05\x01\x00\x01\x7f\x00\x00\x01\x01\xbb", 10) << int(Parse::Done) << 10
                              << "127.0.0.1" << 443;
        // The literal is split after \x0b because 'e' is a hex digit and would be read as part of
        // the escape. The name has 11 bytes, so the total is 4 + 1 + 11 + 2 = 18.
        QTest::newRow("domain") << QByteArray("\x05\x01\x00\x03\x0b" "example.org\x00\x50", 18) << int(Parse::Done)
                                << 18 << "example.org" << 80;
        // The 16 address bytes come out in compressed text form, and 4 + 16 + 2 gives 22.
        QTest::newRow("ipv6") << QByteArray("\x05\x01\x00\x04\x20\x01\x0d\xb8\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                                            "\x00\x01\x1f\x90",
                                            22)
                              << int(Parse::Done) << 22 << "2001:db8::1" << 8080;
        // The length byte promises 11 characters and 7 are present, which is incomplete rather
        // than wrong.
        QTest::newRow("domain cut short") << QByteArray("\x05\x01\x00\x03\x0b" "example", 12) << int(Parse::NeedMore)
                                          << 0 << "" << 0;
        // The length of an unknown address type cannot be known, so there is no count of bytes to
        // consume.
        QTest::newRow("unknown address type") << QByteArray("\x05\x01\x00\x09\x00\x00", 6) << int(Parse::Done) << 0
                                              << "" << 0;
        QTest::newRow("wrong version") << QByteArray("\x04\x01\x00\x01\x7f\x00\x00\x01\x01\xbb", 10)
                                       << int(Parse::Bad) << 0 << "" << 0;
    }

    void socksRequest()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, result);
        QFETCH(int, consumed);
        QFETCH(QString, host);
        QFETCH(int, port);
        std::size_t used = 0;
        SocksRequest request;
        QCOMPARE(int(parseSocksRequest(std::string_view(data.constData(), std::size_t(data.size())), used, request)),
                 result);
        // For NeedMore and Bad the contents of `used` and `request` are left unchecked.
        if (result != int(Parse::Done))
            return;
        QCOMPARE(int(used), consumed);
        if (consumed == 0)
            return; // the caller answers "address type not supported"
        QCOMPARE(int(request.command), 1);
        QCOMPARE(QString::fromStdString(request.host), host);
        QCOMPARE(int(request.port), port);
    }

    void printableReplacesControls()
    {
        // Each control byte gives one '?', so CR LF becomes two, and DEL and tab are replaced as
        // well. The length 7 counts the bytes of the literal.
        QCOMPARE(QString::fromStdString(printable(std::string_view("a\r\nb\x7f\tc", 7))), QString("a??b??c"));
        QCOMPARE(QString::fromStdString(printable("plain text")), QString("plain text"));
    }
};

CORVANET_TEST_APPLESS_MAIN(ProxyProtocolTest)
#include "tst_proxyprotocol.moc"
