// The core's end of the helper conversation: answers in order, descriptors
// that come with them, requests given up on, a helper that goes away, and a
// socket served by a stranger.

#include "HelperConnection.h"
#include "common/HelperProtocol.h"
#include "support/TestMain.h"
#include "tunnel/SocketFixtures.h"

#include <QtTest>

#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <csignal>

using namespace tunnel::core;
using namespace tunneltest;
using Outcome = HelperConnection::Answer::Outcome;

namespace {

// A Unix socket in a temporary folder whose one connection the test serves
// by hand.
class HandServedSocket {
public:
    // Only makes the folder and settles the path. The socket file appears with listen(), so a test
    // can also use an object whose path leads nowhere.
    HandServedSocket()
    {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/corvanet-helperconn-XXXXXX";
        if (::mkdtemp(pattern))
            folder_ = pattern;
        path_ = folder_ + "/helper.sock";
    }
    ~HandServedSocket()
    {
        // The socket file has to go before the folder, because rmdir removes only an empty one.
        listen_.reset();
        ::unlink(path_.c_str());
        ::rmdir(folder_.c_str());
    }
    bool listen()
    {
        listen_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The extra byte copies the terminating null. The path is 31 characters of folder plus 12
        // for "/helper.sock", so 44 bytes with the null, well within the 108 that sun_path has on
        // Linux.
        std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
        return ::bind(listen_.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
            && ::listen(listen_.get(), 2) == 0;
    }
    // Blocks until a client is there. The tests call it after open() has returned, which works on
    // one thread because the kernel completes a connect from the listen backlog before anyone
    // accepts.
    ScopedFd accept() { return ScopedFd(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC)); }
    const std::string &path() const { return path_; }
    const std::string &folder() const { return folder_; }

    // Reads one request from the connection.
    nlohmann::json next(int fd)
    {
        std::string line;
        // A failure, or no message within 2000 ms, gives a null value. A line that is not JSON
        // gives a discarded value, since exceptions are turned off in the parse call.
        if (!tunnel::protocol::receiveMessage(fd, buffer_, line, nullptr, 2000).empty())
            return nullptr;
        return nlohmann::json::parse(line, nullptr, false);
    }

private:
    std::string folder_;
    std::string path_;
    ScopedFd listen_;
    // Receive buffer shared by successive next() calls, which ties an object to a single
    // connection.
    std::string buffer_;
};

} // namespace

class HelperConnectionTest : public QObject {
    Q_OBJECT

private slots:
    // The helper echoes the number of each request, so an answer given to the wrong request would
    // show. Only the second answer brings a descriptor.
    void answersInOrderWithDescriptors()
    {
        HandServedSocket server;
        QVERIFY(server.listen());
        std::string error;
        auto connection = HelperConnection::open(server.path(), error);
        QVERIFY2(connection, error.c_str());
        ScopedFd peer = server.accept();

        // request() waits for its answer, so the helper's side has to run on a thread of its own.
        std::thread serving([&] {
            nlohmann::json first = server.next(peer.get());
            tunnel::protocol::sendMessage(peer.get(), nlohmann::json{{"ok", true}, {"echo", first["n"]}}.dump());
            nlohmann::json second = server.next(peer.get());
            int pair[2];
            ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
            // The passed descriptor is a duplicate in the receiver, so closing both ends here at
            // the end of the scope does not take it away. Text already written stays readable
            // after that.
            ScopedFd mine(pair[0]), theirs(pair[1]);
            tunnel::protocol::sendMessage(peer.get(), nlohmann::json{{"ok", true}, {"echo", second["n"]}}.dump(),
                                          theirs.get());
            sendText(mine.get(), "via the passed descriptor");
        });
        auto first = connection->request({{"op", "stats"}, {"n", 1}}, std::chrono::milliseconds(2000));
        auto second = connection->request({{"op", "socket"}, {"n", 2}}, std::chrono::milliseconds(2000));
        // No check may stand between starting the thread and this join: a failing QVERIFY returns
        // from the test, and destroying a joinable std::thread terminates the program.
        serving.join();

        QCOMPARE(first.outcome, Outcome::Answered);
        QVERIFY(first.ok());
        QCOMPARE(first.body["echo"].get<int>(), 1);
        // The descriptor belongs to the second answer and must not turn up with the first.
        QVERIFY(!first.fd.valid());
        QCOMPARE(second.outcome, Outcome::Answered);
        QCOMPARE(second.body["echo"].get<int>(), 2);
        QVERIFY(second.fd.valid());
        QCOMPARE(readBytes(second.fd.get(), 25), std::string("via the passed descriptor"));
    }

    // A refusal is still an answer: the outcome is Answered, ok() is false because of the body,
    // and error() hands on the helper's text unchanged.
    void refusalCarriesTheHelpersReason()
    {
        HandServedSocket server;
        QVERIFY(server.listen());
        std::string error;
        auto connection = HelperConnection::open(server.path(), error);
        QVERIFY(connection);
        ScopedFd peer = server.accept();
        std::thread serving([&] {
            server.next(peer.get());
            tunnel::protocol::sendMessage(peer.get(), R"({"ok":false,"error":"wireguard-go is not installed"})");
        });
        auto answer = connection->request({{"op", "up"}}, std::chrono::milliseconds(2000));
        serving.join();
        QCOMPARE(answer.outcome, Outcome::Answered);
        QVERIFY(!answer.ok());
        QCOMPARE(QString::fromStdString(answer.error()), QString("wireguard-go is not installed"));
    }

    void answerOfAGivenUpRequestIsDropped_data()
    {
        QTest::addColumn<bool>("cancel"); // given up by the cancel descriptor, else by the time-out
        QTest::newRow("cancelled") << true;
        QTest::newRow("timed out") << false;
    }

    // Nobody reads on the helper's side until the first request has been given up, so its answer
    // is certain to be late. The second request must skip that answer together with its descriptor
    // and return its own.
    void answerOfAGivenUpRequestIsDropped()
    {
        QFETCH(bool, cancel);
        HandServedSocket server;
        QVERIFY(server.listen());
        std::string error;
        auto connection = HelperConnection::open(server.path(), error);
        QVERIFY(connection);
        ScopedFd peer = server.accept();
        // The counter starts at 0, so the descriptor is not readable until something is written to
        // it.
        ScopedFd cancelFd(::eventfd(0, EFD_CLOEXEC));

        std::thread giveUp;
        if (cancel)
            giveUp = std::thread([&] {
                // The pause lets the request get into its wait before it is cancelled.
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                // An eventfd takes writes of eight bytes, hence the 64-bit type.
                const std::uint64_t one = 1;
                [[maybe_unused]] ssize_t n = ::write(cancelFd.get(), &one, sizeof one);
            });
        // The 5000 ms limit lies far beyond the 30 ms pause, so the cancelled row cannot pass for
        // a time-out. In the other row the cancel descriptor is handed over but never written, and
        // 50 ms run out.
        auto late = connection->request({{"op", "socket"}, {"n", 1}},
                                        std::chrono::milliseconds(cancel ? 5000 : 50), cancelFd.get());
        if (giveUp.joinable())
            giveUp.join();
        QCOMPARE(late.outcome, cancel ? Outcome::Cancelled : Outcome::TimedOut);
        // Giving up concerns the one request; the connection has to stay usable for the next.
        QVERIFY(!connection->broken());

        // The helper answers the first request late (with a descriptor), then the second.
        std::thread serving([&] {
            nlohmann::json first = server.next(peer.get());
            int pair[2];
            ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
            ScopedFd a(pair[0]), b(pair[1]);
            // The late answer carries a descriptor so that a leftover one would be noticed in the
            // second answer, which is sent without any.
            tunnel::protocol::sendMessage(peer.get(), nlohmann::json{{"ok", true}, {"echo", first["n"]}}.dump(), a.get());
            nlohmann::json second = server.next(peer.get());
            tunnel::protocol::sendMessage(peer.get(), nlohmann::json{{"ok", true}, {"echo", second["n"]}}.dump());
        });
        // The test never drains cancelFd, which may still be readable. A fresh descriptor that is
        // never written keeps the second request from being cancelled at once.
        ScopedFd idle(::eventfd(0, EFD_CLOEXEC));
        auto own = connection->request({{"op", "stats"}, {"n", 2}}, std::chrono::milliseconds(2000), idle.get());
        serving.join();
        QCOMPARE(own.outcome, Outcome::Answered);
        QCOMPARE(own.body["echo"].get<int>(), 2);
        QVERIFY(!own.fd.valid());
    }

    void helperGoingAwayBreaksTheConnection_data()
    {
        QTest::addColumn<QByteArray>("reply"); // sent before closing; empty: nothing
        QTest::newRow("closed without answer") << QByteArray();
        // This is complete, valid JSON ending in a newline, so only its type is wrong. The next
        // row lacks both the end of the object and the newline.
        QTest::newRow("answer is not an object") << QByteArray("[1,2]\n");
        QTest::newRow("answer is cut off") << QByteArray("{\"ok\":tr");
    }

    void helperGoingAwayBreaksTheConnection()
    {
        QFETCH(QByteArray, reply);
        HandServedSocket server;
        QVERIFY(server.listen());
        std::string error;
        auto connection = HelperConnection::open(server.path(), error);
        QVERIFY(connection);
        {
            ScopedFd peer = server.accept();
            std::thread serving([&] {
                // Taking the request first makes the failure fall on the wait for the answer and
                // not on the sending.
                server.next(peer.get());
                sendText(peer.get(), reply.toStdString());
                peer.reset();
            });
            auto answer = connection->request({{"op", "stats"}}, std::chrono::milliseconds(2000));
            serving.join();
            QCOMPARE(answer.outcome, Outcome::Broken);
            QVERIFY(!answer.problem.empty());
        }
        QVERIFY(connection->broken());
        // A broken connection has to fail at once: the call may take 2000 ms, but must be back
        // within 500.
        const auto before = std::chrono::steady_clock::now();
        auto after = connection->request({{"op", "down"}}, std::chrono::milliseconds(2000));
        QCOMPARE(after.outcome, Outcome::Broken);
        QVERIFY(std::chrono::steady_clock::now() - before < std::chrono::milliseconds(500));
    }

    // The folder exists and the socket file does not, so connecting fails with ENOENT, and the
    // error has to be exactly the system's text for it.
    void missingSocketIsReported()
    {
        HandServedSocket server; // never listens
        std::string error;
        QVERIFY(!HelperConnection::open(server.path(), error));
        QCOMPARE(QString::fromStdString(error), QString::fromLocal8Bit(std::strerror(ENOENT)));
    }

    void socketOfAStrangerIsRefused()
    {
        if (::geteuid() != 0)
            QSKIP("needs root: the stranger's socket is made by a child that drops to user nobody");
        HandServedSocket server;
        // mkdtemp makes the folder accessible to its owner only, here root, so the child could not
        // create its socket in it as another user.
        QVERIFY(::chmod(server.folder().c_str(), 0777) == 0);
        // Copied before the fork so that the child only reads finished memory and allocates
        // nothing.
        const std::string path = server.path();
        const pid_t child = ::fork();
        // The group is dropped before the user, because a process that has given up root may no
        // longer change its group.
        if (child == 0) {
            // Only calls that are safe after fork in a threaded process.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(1);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 2) != 0)
                ::_exit(2);
            // The child stays alive to keep its end of the socket open, until the reaper kills it.
            for (;;)
                ::pause();
        }
        QVERIFY(child > 0);
        // As a destructor this also runs when a check below returns early. It is declared after
        // the server, so the child is gone before the folder is cleaned up.
        struct Reaper {
            pid_t pid;
            ~Reaper()
            {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        } reaper{child};
        QVERIFY(waitUntil([&] { return ::access(path.c_str(), F_OK) == 0; }));
        std::string error;
        QVERIFY(!HelperConnection::open(path, error));
        // The number is the user the child switched to, so the refusal has to name the socket's
        // real owner.
        QVERIFY2(error.find("served by user 65534") != std::string::npos, error.c_str());
    }
};

CORVANET_TEST_APPLESS_MAIN(HelperConnectionTest)
#include "tst_helperconnection.moc"
