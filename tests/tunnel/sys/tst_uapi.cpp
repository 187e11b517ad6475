// The engine's configuration socket: parsing a recorded "get" answer, the
// errors in one, and the exact bytes "set" and "get" exchange with a scripted
// engine on a socket in a temporary folder.

#include "sys/Fd.h"
#include "sys/Uapi.h"
#include "support/TestMain.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <thread>

using namespace tunnel::sys;

namespace {

// An answer in the engine's own format: device lines, then per peer its
// public key first; the private key it echoes must not survive parsing.
const char kRecordedGet[] =
    "private_key=e84a434e8025528aa827bf948ab185d24c759e875b0d99ac2c4321db3df85971\n"
    "listen_port=51821\n"
    "fwmark=52820\n"
    "public_key=b85996fecc9c7f1fc6d2572a76eda11d59bcd20be8e543b15ce4bd85a8e75a33\n"
    "preshared_key=0000000000000000000000000000000000000000000000000000000000000000\n"
    "protocol_version=1\n"
    "endpoint=127.0.0.1:51820\n"
    "last_handshake_time_sec=1700000000\n"
    "last_handshake_time_nsec=250000000\n"
    "tx_bytes=1180\n"
    "rx_bytes=924\n"
    "persistent_keepalive_interval=25\n"
    "allowed_ip=0.0.0.0/0\n"
    "allowed_ip=::/0\n"
    "public_key=58402e695ba1772b1cc9309755f043251ea77fdcf10fbe63989ceb7e19321376\n"
    "preshared_key=0000000000000000000000000000000000000000000000000000000000000000\n"
    "protocol_version=1\n"
    "endpoint=[::1]:51822\n"
    "last_handshake_time_sec=1700000005\n"
    "last_handshake_time_nsec=999999999\n"
    "tx_bytes=20\n"
    "rx_bytes=76\n"
    "persistent_keepalive_interval=0\n"
    "allowed_ip=10.9.0.0/16\n"
    "errno=0\n"
    "\n";

// Serves one connection: reads until the request is complete, checks it,
// answers with `reply` (or closes without answering when it is empty).
class ScriptedEngine {
public:
    // Binds and listens before returning, so a client can connect at once even if the thread has
    // not reached accept yet. The path is folder, interface name and ".sock", the same one
    // Uapi::socketPath builds.
    ScriptedEngine(const QString &dir, const std::string &ifname, std::string reply)
        : reply_(std::move(reply))
    {
        path_ = (dir + QLatin1Char('/') + QString::fromStdString(ifname) + QStringLiteral(".sock")).toStdString();
        listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // addr is zeroed and one byte is held back, so the path stays terminated. A path longer
        // than sun_path would be cut, so the temporary folder's name has to be short enough.
        std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
        // The thread starts only if both calls succeed. Otherwise ok() is false, nothing needs
        // joining, and the test stops at its own check.
        ok_ = ::bind(listener_.get(), reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0 &&
              ::listen(listener_.get(), 1) == 0;
        if (ok_)
            thread_ = std::thread([this] { serve(); });
    }
    // Shutting down the listener wakes a thread still blocked in accept4 when no client ever came;
    // without that the join would hang. The join itself is required, since destroying a joinable
    // std::thread ends the process.
    ~ScriptedEngine()
    {
        ::shutdown(listener_.get(), SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
    }
    bool ok() const { return ok_; }
    // Joins before reading, so received_ is never read while the thread is still appending to it.
    // It blocks until the one connection has been served, so call it after the client's request. A
    // second call finds nothing to join and returns the same text.
    std::string received()
    {
        if (thread_.joinable())
            thread_.join();
        return received_;
    }

private:
    void serve()
    {
        UniqueFd c(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        // Reached when the destructor shut the listener down before a client connected.
        if (!c)
            return;
        char buf[1024];
        // A request ends with a blank line.
        while (received_.size() < 2 || received_.compare(received_.size() - 2, 2, "\n\n") != 0) {
            // One recv may return only part of a request. The loop tests the collected text, so an
            // end marker split over two reads is still found, and its size check keeps size() - 2
            // from wrapping around on fewer than two bytes.
            const ssize_t n = ::recv(c.get(), buf, sizeof(buf), 0);
            // The client closed early or the read failed. No reply is sent, and what arrived so
            // far stays in received_ for the test to compare.
            if (n <= 0)
                return;
            received_.append(buf, std::size_t(n));
        }
        // Sent in two pieces: the reader must wait for the end marker.
        const std::size_t half = reply_.size() / 2;
        ::send(c.get(), reply_.data(), half, MSG_NOSIGNAL);
        // The pause makes it likely that the client sees the pieces apart: "errno=0\n\n" is 9
        // bytes, so "errn" goes first and "o=0\n\n" follows. An empty reply sends nothing in
        // either call, and the client sees only the close. MSG_NOSIGNAL turns a vanished client
        // into an error instead of a SIGPIPE that would kill the test.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::send(c.get(), reply_.data() + half, reply_.size() - half, MSG_NOSIGNAL);
    }

    std::string path_;
    std::string reply_;
    // Written by the thread and read by the test only after the join, which is why it needs no
    // mutex.
    std::string received_;
    UniqueFd listener_;
    // Started in the constructor's body, when all members are already initialised, because serve()
    // uses several of them.
    std::thread thread_;
    bool ok_ = false;
};

} // namespace

class TestUapi : public QObject {
    Q_OBJECT
private slots:
    void parsesRecordedAnswer()
    {
        DeviceStatus s;
        QCOMPARE(QString::fromStdString(Uapi::parseGet(kRecordedGet, s)), QString());
        QCOMPARE(s.listenPort, 51821);
        // The unsigned suffix matters: QCOMPARE needs the same type on both sides.
        QCOMPARE(s.fwmark, 52820u);
        QCOMPARE(s.peers.size(), std::size_t(2));
        QCOMPARE(QString::fromStdString(keyToHex(s.peers[0].publicKey)),
                 QStringLiteral("b85996fecc9c7f1fc6d2572a76eda11d59bcd20be8e543b15ce4bd85a8e75a33"));
        QCOMPARE(s.peers[0].endpoint, std::string("127.0.0.1:51820"));
        // 1700000000 s becomes 1700000000000 ms, and 250000000 ns adds 250 ms.
        QCOMPARE(s.peers[0].handshakeMs(), std::int64_t(1700000000250));
        QCOMPARE(s.peers[0].persistentKeepalive, 25);
        // The extra parentheses keep the macro from taking the comma inside the braces as an
        // argument separator.
        QCOMPARE(s.peers[0].allowedIps, (std::vector<std::string>{"0.0.0.0/0", "::/0"}));
        QCOMPARE(s.peers[1].endpoint, std::string("[::1]:51822"));
        QCOMPARE(s.peers[1].allowedIps, (std::vector<std::string>{"10.9.0.0/16"}));
        // The latest over peers, with the nanoseconds cut to milliseconds.
        QCOMPARE(s.latestHandshakeMs(), std::int64_t(1700000005999));
        // Device totals are sums over the peers: 1000 bytes received here and 1200 sent below.
        QCOMPARE(s.rxBytes(), std::uint64_t(924 + 76));
        QCOMPARE(s.txBytes(), std::uint64_t(1180 + 20));
    }

    // Zero has to come out in two cases: a peer whose handshake time is all zeros, and a device
    // with no peers at all, where there is nothing to take a maximum of.
    void noHandshakeIsZero()
    {
        DeviceStatus s;
        const char answer[] = "public_key=b85996fecc9c7f1fc6d2572a76eda11d59bcd20be8e543b15ce4bd85a8e75a33\n"
                              "last_handshake_time_sec=0\nlast_handshake_time_nsec=0\n"
                              "tx_bytes=0\nrx_bytes=0\nerrno=0\n\n";
        QVERIFY(Uapi::parseGet(answer, s).empty());
        QCOMPARE(s.latestHandshakeMs(), std::int64_t(0));
        DeviceStatus none;
        QVERIFY(Uapi::parseGet("listen_port=1\nerrno=0\n\n", none).empty());
        QCOMPARE(none.latestHandshakeMs(), std::int64_t(0));
        QCOMPARE(none.rxBytes(), std::uint64_t(0));
    }

    void badAnswers_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("error");
        QTest::newRow("engine error") << "errno=22\n\n" << "errno=22";
        // Lacking the errno line, an answer may be incomplete, so it is an error even though its
        // other lines are well formed.
        QTest::newRow("no errno line") << "listen_port=1\n\n" << "no errno";
        // This row and those below end with errno=0, so the failure can come only from the bad
        // line and not from a missing end.
        QTest::newRow("bad number") << "listen_port=x1\nerrno=0\n\n" << "listen_port";
        // A lenient unsigned conversion would turn -1 into 18446744073709551615. The public_key
        // line comes first because counters belong to the peer named before them.
        QTest::newRow("negative counter")
            << "public_key=b85996fecc9c7f1fc6d2572a76eda11d59bcd20be8e543b15ce4bd85a8e75a33\nrx_bytes=-1\nerrno=0\n\n"
            << "rx_bytes";
        // Four hex digits are 2 bytes, where a key needs 64 digits for its 32 bytes.
        QTest::newRow("short public key") << "public_key=b859\nerrno=0\n\n" << "public key";
        QTest::newRow("line without =") << "listen_port\nerrno=0\n\n" << "malformed line";
    }
    void badAnswers()
    {
        QFETCH(QString, answer);
        QFETCH(QString, error);
        DeviceStatus s;
        const QString got = QString::fromStdString(Uapi::parseGet(answer.toStdString(), s));
        QVERIFY2(got.contains(error), qPrintable(got));
    }

    void setSendsOneOperation_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("error"); // empty: success
        QTest::newRow("accepted") << "errno=0\n\n" << "";
        QTest::newRow("refused") << "errno=22\n\n" << "errno=22";
        // An empty reply makes ScriptedEngine read the request and then close the connection.
        QTest::newRow("closed without answer") << "" << "closed";
        QTest::newRow("garbled errno") << "errno=x\n\n" << "unexpected";
    }
    void setSendsOneOperation()
    {
        QFETCH(QString, reply);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        ScriptedEngine engine(dir.path(), "cvtest0", reply.toStdString());
        QVERIFY(engine.ok());
        // Well above the 20 ms pause between the two halves of the reply, so the timeout does not
        // decide the result here.
        const Uapi uapi(dir.path().toStdString(), std::chrono::milliseconds(2000));
        const std::string body = "private_key=e84a434e8025528aa827bf948ab185d24c759e875b0d99ac2c4321db3df85971\n"
                                 "listen_port=0\n";
        const QString got = QString::fromStdString(uapi.set("cvtest0", body));
        if (error.isEmpty())
            QCOMPARE(got, QString());
        else
            QVERIFY2(got.contains(error), qPrintable(got));
        // Checked for each row, because the request must be the same whatever the engine replies.
        // The body ends with its own newline, so the one added after it forms the blank line that
        // ends a request.
        QCOMPARE(engine.received(), "set=1\n" + body + "\n");
    }

    // Covers the whole path that the parsing test skips: the request on the socket, a reply
    // arriving in two halves, and the parse of the joined text.
    void getReadsTheWholeAnswer()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        ScriptedEngine engine(dir.path(), "cvtest1", kRecordedGet);
        QVERIFY(engine.ok());
        const Uapi uapi(dir.path().toStdString());
        DeviceStatus s;
        QCOMPARE(QString::fromStdString(uapi.get("cvtest1", s)), QString());
        QCOMPARE(engine.received(), std::string("get=1\n\n"));
        QCOMPARE(s.peers.size(), std::size_t(2));
        QCOMPARE(s.latestHandshakeMs(), std::int64_t(1700000005999));
    }

    void silentEngineTimesOut()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Listening but never accepting: the request sits in the backlog.
        UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = dir.path().toStdString() + "/cvtest2.sock";
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        QVERIFY(::bind(listener.get(), reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0);
        // From here on the kernel completes connections by itself, so connect succeeds and the
        // client is left waiting for an answer. The error must therefore be about time and not
        // about connecting.
        QVERIFY(::listen(listener.get(), 1) == 0);
        const Uapi uapi(dir.path().toStdString(), std::chrono::milliseconds(200));
        QElapsedTimer t;
        t.start();
        DeviceStatus s;
        const QString got = QString::fromStdString(uapi.get("cvtest2", s));
        QVERIFY2(got.contains(QStringLiteral("in time")), qPrintable(got));
        // Ten times the configured 200 ms: loose enough for a slow machine, yet it still proves
        // that the wait is bounded.
        QVERIFY(t.elapsed() < 2000);
    }

    void namesThatLeaveTheFolderAreRefused_data()
    {
        QTest::addColumn<QString>("ifname");
        QTest::newRow("parent") << "..";
        QTest::newRow("slash") << "../etc/x";
        QTest::newRow("empty") << "";
        // 16 characters, one more than an interface name may have.
        QTest::newRow("too long") << "abcdefghijklmnop";
        QTest::newRow("newline") << "wg0\nx";
    }
    void namesThatLeaveTheFolderAreRefused()
    {
        QFETCH(QString, ifname);
        const Uapi uapi("/nonexistent-dir");
        // This is the check that proves the name was refused. The folder does not exist, so set()
        // and answers() would fail for a good name too, while socketPath() would still return a
        // path.
        QVERIFY(uapi.socketPath(ifname.toStdString()).empty());
        QVERIFY(!uapi.set(ifname.toStdString(), "listen_port=0\n").empty());
        QVERIFY(!uapi.answers(ifname.toStdString()));
    }

    void noEngineDoesNotAnswer()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const Uapi uapi(dir.path().toStdString());
        // The path is worked out from the folder and name alone, so it is returned even though no
        // socket exists there.
        QCOMPARE(QString::fromStdString(uapi.socketPath("wg7")), dir.path() + QStringLiteral("/wg7.sock"));
        QVERIFY(!uapi.answers("wg7"));
        DeviceStatus s;
        // The error names the step that failed, which sets a missing engine apart from one that
        // accepts but stays silent.
        QVERIFY(QString::fromStdString(uapi.get("wg7", s)).contains(QStringLiteral("connect")));
    }
};

CORVANET_TEST_APPLESS_MAIN(TestUapi)
#include "tst_uapi.moc"
