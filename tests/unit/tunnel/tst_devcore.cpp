// Integration test of the development tunnel core (devkit/core) through its four
// C entry points, loaded the way the client loads it.

#include "support/HandedOverBuffer.h"
#include "support/LoopbackServer.h"
#include "support/TestMain.h"

#include "../../../devkit/core/KeyTag.h"

#include <QtTest>

#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using namespace corvanet;
using corvanet::test::handOverCopy;

namespace {

using ConnectFn = void (*)(const char*);
using CloseFn = void (*)();
using TextFn = const char* (*)();

// The answer of one poll. The -1 values remain only when there was no readable JSON object, which
// keeps that case apart from the zeros of an idle core. The raw object is kept so that a test can
// check the JSON types too.
struct NetInfo {
    QString status;
    qint64 sent = -1;
    qint64 received = -1;
    qint64 duration = -1;
    QJsonObject raw;
};

QByteArray tunConfig()
{
    return R"({"log":{"level":"info"},"inbounds":[{"type":"tun","tag":"tun-inbound",
        "address":["172.19.0.1/30"],"auto_route":true}],
        "endpoints":[{"type":"wireguard","tag":"wg","private_key":"secret",
        "peers":[{"public_key":"pub","address":"10.0.0.1","port":51820}]}]})";
}

QByteArray proxyConfig(quint16 port)
{
    return R"({"inbounds":[{"type":"mixed","tag":"mixed-inbound","listen":"127.0.0.1","listen_port":)"
        + QByteArray::number(port) + R"(,"set_system_proxy":true}],"outbounds":[{"type":"direct"}]})";
}

} // namespace

// Drives one loaded library through connect, close and the two text calls. The core works in the
// background, so tests poll with the QTRY macros instead of expecting a result right after a call.
// poll() also gathers logs and peak rates, which init() resets, and cleanup() brings the core back
// to "disconnected" before the next test. Qt Test runs the slots in the order declared, which the
// unload test at the end relies on.
class TestDevCore : public QObject {
    Q_OBJECT

private:
    // The four function pointers below point into this library, so they are valid only while it is
    // loaded. After an unload, load() has to run again before any of them is called.
    QLibrary library_;
    ConnectFn connect_ = nullptr;
    CloseFn close_ = nullptr;
    TextFn getStatus_ = nullptr;
    TextFn getNetInfo_ = nullptr;
    // Both logs grow with each poll until init() empties them. The core hands out a driver line
    // once only, so a line not kept here could not be checked later.
    QStringList driverLog_;
    QStringList engineLog_;
    // Highest rates seen since init(); upload and download may land in different rate windows.
    qint64 maxSent_ = 0;
    qint64 maxReceived_ = 0;

    bool load()
    {
        // Where the build puts it: libcore/bin/ below the client's folder.
        library_.setFileName(QStringLiteral(CORVANET_TEST_BINARY_DIR "/bin/libcore/bin/libcore.so"));
        // False means either that the library did not load or that one of the four entry points is
        // absent.
        if (!library_.load())
            return false;
        connect_ = reinterpret_cast<ConnectFn>(library_.resolve("connect"));
        close_ = reinterpret_cast<CloseFn>(library_.resolve("close"));
        getStatus_ = reinterpret_cast<TextFn>(library_.resolve("getStatus"));
        getNetInfo_ = reinterpret_cast<TextFn>(library_.resolve("getNetInfo"));
        return connect_ && close_ && getStatus_ && getNetInfo_;
    }

    // One poll, as the client makes it; log texts are collected for later checks.
    NetInfo poll()
    {
        // The returned text lasts only until the next getNetInfo call, so it is copied into a
        // QByteArray and parsed before anything else is polled.
        const char* text = getNetInfo_();
        NetInfo info;
        if (!text)
            return info;
        QJsonParseError error;
        QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text), &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            return info;
        info.raw = doc.object();
        info.status = info.raw.value("status").toString();
        // The core sends its numbers as JSON strings. toString() on a real JSON number would give
        // empty text, and that would read as 0 here; idleCoreAnswersDisconnected() therefore
        // checks that all values are strings.
        info.sent = info.raw.value("sent").toString().toLongLong();
        info.received = info.raw.value("received").toString().toLongLong();
        info.duration = info.raw.value("duration").toString().toLongLong();
        maxSent_ = std::max(maxSent_, info.sent);
        maxReceived_ = std::max(maxReceived_, info.received);
        if (const QString log = info.raw.value("log").toString(); !log.isEmpty())
            driverLog_ << log;
        // Several engine lines arrive in one text with "-sLog-" between them: "a-sLog-b" becomes
        // the two entries "a" and "b".
        if (const QString lines = info.raw.value("singboxLog").toString(); !lines.isEmpty())
            engineLog_ << lines.split("-sLog-");
        return info;
    }

    bool anyLogContains(const QStringList& lines, const QString& part) const
    {
        for (const QString& line : lines)
            if (line.contains(part))
                return true;
        return false;
    }

// Polls once per call, so a QTRY macro can repeat it. It looks at the peaks instead of the latest
// values, because sent and received need not be above zero in the same answer.
bool sawTrafficBothWays()
    {
        poll();
        return maxSent_ > 0 && maxReceived_ > 0;
    }

    void closeAndSettle()
    {
        close_();
        // A close that reached the stand-in while it was still taking the
        // connect may be overtaken by it (the tunnel up, or the configuration
        // refused); the client closes again when it still sees that, and so
        // does this.
        const auto settled = [this] {
            // One poll serves both the decision and the returned value. Polling again for the
            // return could report a state that was never checked here.
            const QString status = poll().status;
            // "connecting", "connected" and "invalid" all lead to another close. While the core is
            // "disconnecting", it is left to finish.
            if (status != QLatin1String("disconnected") && status != QLatin1String("disconnecting"))
                close_();
            return status;
        };
        // The macro calls settled() again on each try, so the repeated close happens inside the
        // comparison. On a timeout it returns from this helper only, not from the function that
        // called it.
        QTRY_COMPARE_WITH_TIMEOUT(settled(), QString("disconnected"), 15000);
    }

private slots:
    void initTestCase()
    {
#ifndef CORVANET_DEVKIT
        // A skip in initTestCase() skips the whole class, so load() is not tried when there is no
        // library to find.
        QSKIP("the development core is built only with CORVANET_DEVKIT");
#endif
        // Set before the library is loaded. The short delays keep the tests quick, yet are long
        // enough for polling to catch "connecting" and "disconnecting" on the way.
        qputenv("CORVANET_DEVCORE_CONNECT_DELAY_MS", "100");
        qputenv("CORVANET_DEVCORE_DISCONNECT_DELAY_MS", "150");
        qputenv("CORVANET_DEVCORE_RATE_WINDOW_MS", "200");
        QVERIFY2(load(), qPrintable(library_.errorString()));
    }

    void init()
    {
        driverLog_.clear();
        engineLog_.clear();
        maxSent_ = 0;
        maxReceived_ = 0;
    }

    // Runs after a failed test as well, so a tunnel left up by an early return does not reach the
    // next test.
    void cleanup() { closeAndSettle(); }

    void idleCoreAnswersDisconnected()
    {
        close_(); // valid with no tunnel
        QTRY_COMPARE_WITH_TIMEOUT(QString(getStatus_()), QString("disconnected"), 1000);
        const NetInfo info = poll();
        QCOMPARE(info.status, QString("disconnected"));
        QCOMPARE(info.duration, 0);
        QCOMPARE(info.sent, 0);
        QCOMPARE(info.received, 0);
        // poll() turns the values into numbers by way of toString(), so one that is not a string
        // would be lost without notice.
        for (const QString& key : info.raw.keys())
            QVERIFY2(info.raw.value(key).isString(), qPrintable(key));
    }

    void returnedTextsStayValidUntilTheSameEntryPointIsCalledAgain()
    {
        const char* status = getStatus_();
        // The copy preserves what the pointer showed at first. Comparing the two after the
        // getNetInfo calls reveals whether those wrote into the status text.
        const QByteArray statusCopy(status);
        const char* info = getNetInfo_();
        const QByteArray infoCopy(info);
        getNetInfo_(); // another entry point's call must not touch the status text
        QCOMPARE(QByteArray(status), statusCopy);
        getStatus_();
        QVERIFY(!infoCopy.isEmpty());
    }

    void tunModeGoesUpAndDown()
    {
        // The core takes over and releases the buffer it is given, so it gets a copy of its own
        // and never the memory of the QByteArray.
        connect_(handOverCopy(tunConfig().toStdString()));
        QTRY_COMPARE_WITH_TIMEOUT(poll().status, QString("connected"), 2000);
        QVERIFY(anyLogContains(driverLog_, "TUN"));
        QVERIFY(anyLogContains(engineLog_, "inbound/tun[tun-inbound]"));

        // Simulated traffic shows up after the first rate window.
        NetInfo info;
        // Assigning inside the condition keeps the very answer that first showed traffic, so sent
        // and duration below belong to the same poll.
        QTRY_VERIFY_WITH_TIMEOUT((info = poll()).received > 0, 3000);
        QVERIFY(info.sent > 0);
        // Traffic appears only after a full rate window, set to 200 ms in initTestCase(), so the
        // tunnel must have been up for at least that long.
        QVERIFY(info.duration >= 200);

        // A driver log line is handed out once only.
        driverLog_.clear();
        // Two polls, so that a line repeated one answer late would be noticed too.
        poll();
        poll();
        QVERIFY(driverLog_.isEmpty());

        close_();
        // "disconnecting" is there only for the disconnect delay of 150 ms, so this wait has to
        // follow the close directly.
        QTRY_COMPARE_WITH_TIMEOUT(QString(getStatus_()), QString("disconnecting"), 1000);
        QTRY_COMPARE_WITH_TIMEOUT(poll().status, QString("disconnected"), 2000);
        // Duration and rates drop back to zero once the tunnel is down; they do not keep their
        // last values.
        info = poll();
        QCOMPARE(info.duration, 0);
        QCOMPARE(info.received, 0);
    }

    void invalidConfigurations_data()
    {
        QTest::addColumn<QByteArray>("config");
        // Part of the driver log line that explains the refusal. It ties each row to its own
        // cause, since the status is "invalid" for all of them.
        QTest::addColumn<QString>("reason");
        QTest::newRow("not json") << QByteArray("{inbounds") << "not valid JSON";
        QTest::newRow("array") << QByteArray("[]") << "not a JSON object";
        QTest::newRow("empty object") << QByteArray("{}") << "no inbounds";
        QTest::newRow("only socks") << QByteArray(R"({"inbounds":[{"type":"socks","listen_port":1080}]})")
                                    << "no inbound of type";
        QTest::newRow("mixed on all interfaces")
            << QByteArray(R"({"inbounds":[{"type":"mixed","tag":"m","listen":"0.0.0.0","listen_port":7890}]})")
            << "only loopback";
        QTest::newRow("mixed without port")
            << QByteArray(R"({"inbounds":[{"type":"mixed","tag":"m","listen":"127.0.0.1"}]})")
            << "listen_port";
        QTest::newRow("empty text") << QByteArray("") << "not valid JSON";
    }

    void invalidConfigurations()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, reason);
        connect_(handOverCopy(config.toStdString()));
        QTRY_COMPARE_WITH_TIMEOUT(poll().status, QString("invalid"), 1000);
        // No further poll is made after the status turned "invalid", so the reason has to arrive
        // with that answer or an earlier one.
        QVERIFY2(anyLogContains(driverLog_, reason), qPrintable(driverLog_.join(" | ")));
    }

    void nullConfigurationIsInvalid()
    {
        // With no text and no buffer to release, the core still has to answer with a status.
        connect_(nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(poll().status, QString("invalid"), 1000);
    }

    // The client never frees the buffer it hands to "connect": the core
    // copies the configuration and releases it, valid or not, or every
    // connection leaves one behind.
    void connectReleasesTheBufferItIsHanded_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::newRow("valid") << tunConfig();
        QTest::newRow("not JSON") << QByteArray("{ not json");
    }
    void connectReleasesTheBufferItIsHanded()
    {
        QFETCH(QByteArray, config);
        char *buffer = corvanet::test::handOverWatchedCopy(config.toStdString());
        // Checked before the call as well, so that the later result can only come from connect.
        QVERIFY(!corvanet::test::wasReleased(buffer));
        connect_(buffer);
        // There is no waiting here: the buffer must be released by the time connect returns, even
        // when the configuration is refused.
        QVERIFY(corvanet::test::wasReleased(buffer));
    }

    void proxyModeRelaysPlainHttp()
    {
        const QByteArray body(300 * 1024, 'x');
        test::LoopbackServer origin(test::LoopbackServer::Mode::Http, body);
        // The port is only found to be free here; the core binds it later, once it has the
        // configuration.
        const quint16 proxyPort = test::LoopbackServer::freePort();
        QVERIFY(proxyPort);
        connect_(handOverCopy(proxyConfig(proxyPort).toStdString()));
        QTRY_COMPARE_WITH_TIMEOUT(poll().status, QString("connected"), 2000);

        QNetworkAccessManager manager;
        // For plain HTTP through a proxy, Qt sends the full URL in the request line. The core has
        // to shorten it to the path, which the check of the first request head confirms.
        manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxyPort));
        const QUrl url(QString("http://127.0.0.1:%1/data?x=1").arg(origin.port()));
        // get() leaves the reply to the caller. Declared after the manager, it is destroyed before
        // it.
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(url)));
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 5000);
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), body);

        // The origin saw an origin-form request without the proxy's own headers.
        QVERIFY2(origin.firstRequestHead().startsWith("GET /data?x=1 HTTP/1.1\r\n"),
                 origin.firstRequestHead().constData());
        QVERIFY(!origin.firstRequestHead().toLower().contains("proxy-connection"));

        QTRY_VERIFY_WITH_TIMEOUT(sawTrafficBothWays(), 3000);
        // The body may be spread over two rate windows, and then the larger part is at least half:
        // 307200 / 2 = 153600 bytes.
        QVERIFY(maxReceived_ >= body.size() / 2);
        QVERIFY(anyLogContains(engineLog_, QString("to 127.0.0.1:%1").arg(origin.port())));
    }

    void proxyModeRelaysStreams_data()
    {
        QTest::addColumn<int>("proxyType");
        // For a raw socket, Qt uses the CONNECT method with this proxy type, so this row takes a
        // different way through the proxy than the plain HTTP test.
        QTest::newRow("http connect") << int(QNetworkProxy::HttpProxy);
        QTest::newRow("socks5") << int(QNetworkProxy::Socks5Proxy);
    }

    void proxyModeRelaysStreams()
    {
        QFETCH(int, proxyType);
        test::LoopbackServer echo(test::LoopbackServer::Mode::Echo);
        const quint16 proxyPort = test::LoopbackServer::freePort();
        connect_(handOverCopy(proxyConfig(proxyPort).toStdString()));
        QTRY_COMPARE_WITH_TIMEOUT(poll().status, QString("connected"), 2000);

        QTcpSocket socket;
        socket.setProxy(QNetworkProxy(QNetworkProxy::ProxyType(proxyType), "127.0.0.1", proxyPort));
        socket.connectToHost("127.0.0.1", echo.port());
        // With a proxy set, the socket counts as connected only after the proxy has accepted the
        // target, not when the proxy itself is reached.
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::ConnectedState, 3000);
        const QByteArray payload(64 * 1024, 'p');
        socket.write(payload);
        QByteArray echoed;
        // The echo comes back in pieces. Each try appends what has arrived, until all 65536 bytes
        // are there; the comparison below then rules out extra or altered bytes.
        QTRY_VERIFY_WITH_TIMEOUT((echoed += socket.readAll()).size() >= payload.size(), 3000);
        QCOMPARE(echoed, payload);

        QTRY_VERIFY_WITH_TIMEOUT(sawTrafficBothWays(), 3000);
        QVERIFY(maxSent_ >= payload.size() / 2);
    }

    void socksToClosedPortFailsCleanly()
    {
        const quint16 deadPort = test::LoopbackServer::freePort();
        const quint16 proxyPort = test::LoopbackServer::freePort();
        connect_(handOverCopy(proxyConfig(proxyPort).toStdString()));
        QTRY_COMPARE_WITH_TIMEOUT(poll().status, QString("connected"), 2000);

        QTcpSocket socket;
        socket.setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, "127.0.0.1", proxyPort));
        // Has to be in place before connectToHost(), so that no error goes uncounted.
        QSignalSpy errors(&socket, &QAbstractSocket::errorOccurred);
        socket.connectToHost("127.0.0.1", deadPort);
        QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), 3000);
        // This is the error for a refused target. Qt reports an unreachable proxy with a different
        // code, so the refusal was passed on through the proxy.
        QCOMPARE(socket.error(), QAbstractSocket::ConnectionRefusedError);
        QTRY_VERIFY_WITH_TIMEOUT((poll(), anyLogContains(engineLog_, "failed")), 2000);
    }

    void busyPortEndsDisconnectedWithReason()
    {
        // Keeps the port occupied for the whole test, so the core cannot open its listener there.
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::LocalHost));
        connect_(handOverCopy(proxyConfig(squatter.serverPort()).toStdString()));
        // The comma operator polls first and then passes the log, so each try sees the newest
        // lines.
        QTRY_VERIFY_WITH_TIMEOUT(anyLogContains((poll(), driverLog_), "cannot listen"), 2000);
        // The configuration itself is valid, so the core ends "disconnected" and not "invalid".
        QCOMPARE(poll().status, QString("disconnected"));
    }

    // A peer on loopback (the stand-in access server) is greeted with the tag
    // of the configuration's key: "stale" keeps the tunnel connecting with no
    // handshake; "live" and no answer at all let it come up.
    void loopbackPeerDecidesTheHandshake_data()
    {
        QTest::addColumn<QByteArray>("answer"); // empty: the peer stays silent
        QTest::addColumn<bool>("comesUp");
        QTest::newRow("live session") << QByteArray("live S7") << true;
        QTest::newRow("no live session") << QByteArray("stale") << false;
        QTest::newRow("no answer") << QByteArray() << true;
    }
    void loopbackPeerDecidesTheHandshake()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, comesUp);
        QUdpSocket peer;
        // Port 0 lets the system choose a free one; localPort() then puts it into the
        // configuration below.
        QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
        QByteArray hello;
        connect(&peer, &QUdpSocket::readyRead, this, [&] {
            // readyRead may stand for several datagrams, so all pending ones are taken. The
            // handler runs only while a QTRY macro or qWait keeps the event loop going.
            while (peer.hasPendingDatagrams()) {
                QNetworkDatagram datagram = peer.receiveDatagram();
                hello = datagram.data();
                if (!answer.isEmpty())
                    peer.writeDatagram(datagram.makeReply(answer));
            }
        });
        const QByteArray config = R"({"inbounds":[{"type":"tun","tag":"tun-inbound"}],"endpoints":[{"type":"wireguard",)"
                                  R"("private_key":"the-key","peers":[{"public_key":"pub","address":"127.0.0.1","port":)"
            + QByteArray::number(peer.localPort()) + "}]}]}";
        connect_(handOverCopy(config.toStdString()));
        QTRY_VERIFY_WITH_TIMEOUT(!hello.isEmpty(), 3000);
        // The key's tag, never the key itself.
        QCOMPARE(hello, QByteArray("corvanet-devcore-hello ") + QByteArray::fromStdString(devkit::keyTag("the-key")));
        if (comesUp) {
            QTRY_COMPARE_WITH_TIMEOUT(poll().status, QString("connected"), 3000);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT((poll(), anyLogContains(driverLog_, "no handshake with peer 127.0.0.1")), 3000);
        // Three times the connect delay of 100 ms: a tunnel that ignored the "stale" answer would
        // be up by then.
        QTest::qWait(300);
        QCOMPARE(poll().status, QString("connecting"));
    }

    void closeWhileConnectingNeverConnects()
    {
        // The longer delay leaves time to close in the middle of connecting. It is put back right
        // after the call, so the core must have read it before connect returns.
        qputenv("CORVANET_DEVCORE_CONNECT_DELAY_MS", "400");
        connect_(handOverCopy(tunConfig().toStdString()));
        qputenv("CORVANET_DEVCORE_CONNECT_DELAY_MS", "100");
        QTRY_COMPARE_WITH_TIMEOUT(poll().status, QString("connecting"), 1000);
        close_();
        QStringList seen;
        // Each polled status is recorded, not just the last, so that a brief "connected" on the
        // way down is caught by the check that follows.
        QTRY_VERIFY_WITH_TIMEOUT((seen << poll().status).last() == "disconnected", 2000);
        QVERIFY2(!seen.contains("connected"), qPrintable(seen.join(",")));
    }

    void reconnectWithNewConfigurationSwitchesMode()
    {
        const quint16 proxyPort = test::LoopbackServer::freePort();
        connect_(handOverCopy(tunConfig().toStdString()));
        QTRY_COMPARE_WITH_TIMEOUT(poll().status, QString("connected"), 2000);
        connect_(handOverCopy(proxyConfig(proxyPort).toStdString()));
        // The first tunnel already reported "connected", so the status alone could still be the
        // old one. The listener's log line shows that the new configuration has taken over.
        QTRY_VERIFY_WITH_TIMEOUT((poll(), anyLogContains(engineLog_, "tcp server started")), 2000);
        QTRY_COMPARE_WITH_TIMEOUT(poll().status, QString("connected"), 2000);
        QTcpSocket probe;
        probe.connectToHost("127.0.0.1", proxyPort);
        QVERIFY(probe.waitForConnected(1000));
    }

    // Thread 0 reads the status, thread 1 the net info, and threads 2 and 3 connect and close 10
    // times each (i % 200 over 2000 rounds). The state at the end depends on their timing, so
    // cleanup() has to settle it.
    void concurrentCallersGetWellFormedAnswers()
    {
        connect_(handOverCopy(tunConfig().toStdString()));
        // The threads only raise this flag, because a failing QVERIFY would return from the lambda
        // alone. It is evaluated after all of them have been joined.
        std::atomic<bool> bad{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // t is captured by value: the loop changes it while the threads are already running.
            threads.emplace_back([&, t] {
                for (int i = 0; i < 2000; ++i) {
                    // Each thread copies at once, as the client does; only one caller
                    // per entry point keeps its text, so the statuses are read here.
                    if (t == 0) {
                        const char* s = getStatus_();
                        if (!s || !*s)
                            bad = true;
                    } else if (t == 1) {
                        const char* s = getNetInfo_();
                        if (!s || !QJsonDocument::fromJson(QByteArray(s)).isObject())
                            bad = true;
                    } else if (i % 200 == 0) {
                        t == 2 ? connect_(handOverCopy(tunConfig().toStdString())) : close_();
                    }
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        QVERIFY(!bad);
    }

    // Last: unloading the library must stop its threads and free the proxy port.
    void unloadStopsEverything()
    {
        const quint16 proxyPort = test::LoopbackServer::freePort();
        connect_(handOverCopy(proxyConfig(proxyPort).toStdString()));
        QTRY_COMPARE_WITH_TIMEOUT(poll().status, QString("connected"), 2000);
        // Kept open across the unload, so the library has to stop while a relayed connection is
        // still in use.
        QTcpSocket held;
        held.setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, "127.0.0.1", proxyPort));
        test::LoopbackServer echo(test::LoopbackServer::Mode::Echo);
        held.connectToHost("127.0.0.1", echo.port());
        QTRY_COMPARE_WITH_TIMEOUT(held.state(), QAbstractSocket::ConnectedState, 3000);

        QVERIFY(library_.unload());
        QTcpServer again;
        // Listening on the same port works only if the unloaded core has given up its own
        // listener.
        QVERIFY(again.listen(QHostAddress::LocalHost, proxyPort));
        again.close();
        // The old function pointers lead into code that is no longer mapped. load() resolves them
        // again before cleanup() calls close_().
        QVERIFY(load()); // for cleanup()
    }
};

CORVANET_TEST_GUILESS_MAIN(TestDevCore)
#include "tst_devcore.moc"
