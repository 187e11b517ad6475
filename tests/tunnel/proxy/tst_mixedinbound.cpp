// The local proxy's outgoing side: what the dial hook is asked for, that the
// relay runs over the connection the hook returns, how a failed dial is
// answered, and that without a hook the proxy still dials from the host.

#include "proxy/MixedInbound.h"
#include "support/TestMain.h"
#include "tunnel/SocketFixtures.h"

#include <QtTest>

#include <cerrno>

using namespace tunnel::proxy;
using namespace tunneltest;

namespace {

// Runs a MixedInbound on a loopback port and talks to it as a client would, with HTTP CONNECT and
// SOCKS5, while lambdas stand in for the dial hook. startInbound picks the port and starts the
// listener; a test then sends its request, and the hook's DialResult decides whether bytes are
// relayed or an error reply comes back. Hooks run while the test thread carries on, so what they
// record sits behind a mutex or in atomics. Hooks capture test locals by reference, so those
// locals are declared before the inbound and outlive it.
struct DialCall {
    std::string host;
    std::uint16_t port = 0;
};

// Records each dial and answers it with `answer`.
struct RecordingDialer {
    std::mutex mutex;
    std::vector<DialCall> calls;
    std::function<DialResult(const std::string &, std::uint16_t)> answer;

    // Returns a copy made under the lock, so the test can index the calls without holding the
    // mutex the hook needs.
    std::vector<DialCall> taken()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
};

struct LogLines {
    std::mutex mutex;
    std::vector<std::string> lines;

    // Matches a substring of a single line, so text split over two log lines does not count as
    // found.
    bool contains(const std::string &part)
    {
        std::lock_guard lock(mutex);
        return std::any_of(lines.begin(), lines.end(), [&](const std::string &l) { return l.find(part) != l.npos; });
    }
};

// Builds a SOCKS5 CONNECT request with a domain name: a four-byte head, one length byte, the name,
// then the port. The length has to fit one byte, so a host may have at most 255 characters.
std::string socksDomainRequest(const std::string &host, std::uint16_t port)
{
    // The explicit length keeps the zero byte; as a plain C string the head would end after two
    // bytes.
    std::string request("\x05\x01\x00\x03", 4);
    request.push_back(char(host.size()));
    request += host;
    // The port goes high byte first: 8080 is 0x1f90, sent as 0x1f then 0x90.
    request.push_back(char(port >> 8));
    request.push_back(char(port & 0xff));
    return request;
}

} // namespace

class MixedInboundTest : public QObject {
    Q_OBJECT

    std::unique_ptr<MixedInbound> startInbound(MixedInbound::Hooks hooks, std::uint16_t &port)
    {
        // The caller needs the port to connect, so it is chosen here and passed out through the
        // reference, even if start() then fails.
        port = freeLoopbackPort();
        auto inbound = std::make_unique<MixedInbound>("mixed-in", std::move(hooks));
        const std::string error = inbound->start("127.0.0.1", port);
        // start() reports success as an empty string. On failure the null return stops the test at
        // its QVERIFY(inbound), with the reason already logged.
        if (!error.empty()) {
            qWarning("listen failed: %s", error.c_str());
            return nullptr;
        }
        return inbound;
    }

private slots:
    void hookGetsTheRequestedDestinationAndCarriesTheRelay()
    {
        EchoTarget target;
        QVERIFY(target.listening());
        RecordingDialer dialer;
        LogLines log;
        std::atomic<std::uint64_t> sent{0}, received{0};
        MixedInbound::Hooks hooks;
        hooks.sent = &sent;
        hooks.received = &received;
        hooks.log = [&log](const std::string &line) {
            std::lock_guard lock(log.mutex);
            log.lines.push_back(line);
        };
        // Whatever was asked for, the hook connects to the echo target: the
        // relay must use the hook's connection, not one of its own.
        hooks.dial = [&dialer, &target](const std::string &host, std::uint16_t port, int) {
            {
                // The inner block drops the lock before connecting, so a slow connect does not
                // hold up taken().
                std::lock_guard lock(dialer.mutex);
                dialer.calls.push_back({host, port});
            }
            DialResult result;
            // release() takes the descriptor out of the temporary ScopedFd, which would otherwise
            // close it at the end of this statement.
            result.fd = connectTo(target.address(), target.port()).release();
            result.outbound = "wireguard[wg-test]";
            return result;
        };
        std::uint16_t proxyPort = 0;
        auto inbound = startInbound(std::move(hooks), proxyPort);
        QVERIFY(inbound);

        ScopedFd viaHttp = httpConnect(proxyPort, "unreachable.example:4433");
        QVERIFY(viaHttp.valid());
        // The requested name is not the echo target, so an echo can come back only over the hook's
        // descriptor.
        QVERIFY(echoes(viaHttp.get(), "through the hook"));

        ScopedFd viaSocks = connectTo("127.0.0.1", proxyPort);
        // Greeting with version 5, one method offered, method 0 (no authentication); the reply 05
        // 00 selects it.
        QVERIFY(sendText(viaSocks.get(), std::string("\x05\x01\x00", 3)));
        QCOMPARE(readBytes(viaSocks.get(), 2), std::string("\x05\x00", 2));
        QVERIFY(sendText(viaSocks.get(), socksDomainRequest("name.example", 8080)));
        // All ten reply bytes are read so that the echo check starts at relayed data, but just the
        // version and the success code are compared.
        QCOMPARE(readBytes(viaSocks.get(), 10).substr(0, 2), std::string("\x05\x00", 2));
        QVERIFY(echoes(viaSocks.get(), "socks too"));

        const auto calls = dialer.taken();
        QCOMPARE(calls.size(), std::size_t(2));
        QCOMPARE(QString::fromStdString(calls[0].host), QString("unreachable.example"));
        QCOMPARE(int(calls[0].port), 4433);
        QCOMPARE(QString::fromStdString(calls[1].host), QString("name.example"));
        QCOMPARE(int(calls[1].port), 8080);
        // Both counters add up over the two connections: 16 bytes of "through the hook" plus 9 of
        // "socks too" make at least 25 each way.
        QVERIFY(sent.load() >= std::string("through the hooksocks too").size());
        QVERIFY(received.load() >= std::string("through the hooksocks too").size());
        QVERIFY(log.contains("INFO outbound/wireguard[wg-test]: outbound connection to unreachable.example:4433"));
        inbound->stop();
    }

    void failedDialIsAnsweredPerProtocol_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("socksCode");
        QTest::newRow("refused") << ECONNREFUSED << 5;
        QTest::newRow("network unreachable") << ENETUNREACH << 3;
        QTest::newRow("host unreachable") << EHOSTUNREACH << 4;
        // EACCES stands for errors without a reply code of their own, which get 1, general
        // failure.
        QTest::newRow("other") << EACCES << 1;
    }

    void failedDialIsAnsweredPerProtocol()
    {
        QFETCH(int, error);
        QFETCH(int, socksCode);
        LogLines log;
        MixedInbound::Hooks hooks;
        hooks.log = [&log](const std::string &line) {
            std::lock_guard lock(log.mutex);
            log.lines.push_back(line);
        };
        hooks.dial = [error](const std::string &, std::uint16_t, int) {
            DialResult result;
            result.error = error;
            // The line break is deliberate: the log check at the end expects it as '?'.
            result.message = "no way\nout";
            result.outbound = "wireguard[wg-test]";
            return result;
        };
        std::uint16_t proxyPort = 0;
        auto inbound = startInbound(std::move(hooks), proxyPort);
        QVERIFY(inbound);

        std::string status;
        // HTTP clients get 502 whatever the errno; the difference between the rows shows in the
        // SOCKS reply.
        QVERIFY(!httpConnect(proxyPort, "a.example:443", &status).valid());
        QCOMPARE(QString::fromStdString(status), QString("HTTP/1.1 502 Bad Gateway"));

        ScopedFd socks = connectTo("127.0.0.1", proxyPort);
        QVERIFY(sendText(socks.get(), std::string("\x05\x01\x00", 3)));
        QCOMPARE(readBytes(socks.get(), 2), std::string("\x05\x00", 2));
        QVERIFY(sendText(socks.get(), socksDomainRequest("a.example", 443)));
        const std::string reply = readBytes(socks.get(), 10);
        QCOMPARE(reply.size(), std::size_t(10));
        // The size check above returns from the test on a short read, so index 1 exists here. The
        // second reply byte carries the result code.
        QCOMPARE(int(reply[1]), socksCode);
        // The reason reaches the log on one line.
        QVERIFY(log.contains("ERROR outbound/wireguard[wg-test]: connection to a.example:443 failed: no way?out"));
    }

    void withoutHookDialsFromTheHost()
    {
        EchoTarget target;
        QVERIFY(target.listening());
        std::uint16_t proxyPort = 0;
        auto inbound = startInbound({}, proxyPort);
        QVERIFY(inbound);
        ScopedFd fd = httpConnect(proxyPort, "127.0.0.1:" + std::to_string(target.port()));
        QVERIFY(fd.valid());
        QVERIFY(echoes(fd.get(), "direct"));
        // Exactly one peer at the target: the proxy opened a single connection for the single
        // request.
        QCOMPARE(target.peers().size(), std::size_t(1));
    }

    void stopEndsAHangingDial()
    {
        // A dial that waits for its cancel descriptor must be released by stop().
        std::atomic<bool> entered{false};
        std::atomic<bool> released{false};
        MixedInbound::Hooks hooks;
        // The hook blocks as a real dial would, and treats a readable cancelFd as the order to
        // give up.
        hooks.dial = [&entered, &released](const std::string &, std::uint16_t, int cancelFd) {
            entered = true;
            pollfd p{cancelFd, POLLIN, 0};
            ::poll(&p, 1, 10000);
            // A timeout leaves revents at 0, so `released` turns true just when the descriptor
            // became readable.
            released = (p.revents & POLLIN) != 0;
            DialResult result;
            result.error = ECANCELED;
            result.message = "stopped";
            return result;
        };
        std::uint16_t proxyPort = 0;
        auto inbound = startInbound(std::move(hooks), proxyPort);
        QVERIFY(inbound);
        ScopedFd fd = connectTo("127.0.0.1", proxyPort);
        QVERIFY(sendText(fd.get(), "CONNECT slow.example:443 HTTP/1.1\r\n\r\n"));
        // Without this wait stop() could run before the dial began, and the test would prove
        // nothing about a hanging one.
        QVERIFY(waitUntil([&] { return entered.load(); }));
        const auto before = std::chrono::steady_clock::now();
        inbound->stop();
        // Five seconds is half the hook's poll timeout, so a stop() that merely sat out the 10
        // seconds fails here.
        QVERIFY(std::chrono::steady_clock::now() - before < std::chrono::seconds(5));
        // Read right after stop(), so stop() must not return before the hook has woken.
        QVERIFY(released.load());
    }
};

CORVANET_TEST_APPLESS_MAIN(MixedInboundTest)
#include "tst_mixedinbound.moc"
