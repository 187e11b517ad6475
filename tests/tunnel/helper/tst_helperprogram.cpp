// The helper program itself: its options, its socket file (a stale one is
// replaced, anything else is left alone), and SIGTERM ending it cleanly.
// Root cases run it inside a private network namespace.

#include "tunnel/helper/HelperTestKit.h"

#include "support/TestMain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace tunnel;
using namespace tunnel::testkit;
using nlohmann::json;

namespace {

// Runs the built helper as a separate process and judges it from outside: by exit status, by the
// text it wrote to stderr, and by what it did to the socket path. startHelperProgram() forks and
// executes it with stderr sent to a file, waitForExit() reaps it within a time limit, and
// readLog() fetches the text afterwards. The cases expect 0 for help or a clean stop, 1 when the
// helper cannot open its socket path, and 2 for bad options.
const std::string kHelperProgram = CORVANET_TEST_BINARY_DIR "/bin/corvanet-tunnel-helper";

// Starts the helper with `args`, inside `netnsFd` when >= 0, its stderr into `logPath`.
pid_t startHelperProgram(const std::vector<std::string> &args, int netnsFd, const std::string &logPath)
{
    // The argument pointers below point into these strings, so the vector must not change once
    // they are taken and has to live until the fork.
    std::vector<std::string> all{kHelperProgram};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // An empty environment, so the helper cannot pick up settings from the shell that runs the
    // tests.
    char *envp[] = {nullptr};
    // Opened before the fork so that a failure can be returned to the caller. The descriptor
    // closes itself at exec, while the copy that dup2() makes as stderr stays open.
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Done in the child so that the test itself stays in its own namespace. Status 120 means
        // the namespace could not be entered and 121 that the program could not be executed;
        // neither is a status the cases expect.
        if (netnsFd >= 0 && ::setns(netnsFd, CLONE_NEWNET) != 0)
            ::_exit(120);
        ::dup2(log, 2);
        ::execve(argv[0], argv.data(), envp);
        ::_exit(121);
    }
    ::close(log);
    // Also -1 when the fork failed, which is why callers check for a pid above 0.
    return pid;
}

// Waits for the exit status; -1 when it did not end in time (it is then killed).
int waitForExit(pid_t pid, int ms)
{
    int status = 0;
    // Success here has already reaped the child, so the pid must not be signalled or waited for
    // again.
    const bool ended = waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, ms);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    // Death by a signal is told apart from a normal exit: SIGTERM is 15, so a helper killed by it
    // gives 143 and not 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

QString readLog(const std::string &path)
{
    QFile f(QString::fromStdString(path));
    // A log that cannot be opened reads as empty, so a check for an expected text fails instead of
    // passing by accident.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Ends the program when a case fails halfway.
struct RunningHelper {
    // At -1 there is nothing to end. A case that has reaped the program itself must set this back,
    // or the destructor could signal an unrelated process that got the same pid.
    pid_t pid = -1;
    ~RunningHelper()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

} // namespace

class TestHelperProgram : public QObject {
    Q_OBJECT
private slots:
    void optionsAreChecked_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("help") << QStringList{"--help"} << 0;
        QTest::newRow("unknown option") << QStringList{"--bogus", "1"} << 2;
        QTest::newRow("uid not numeric") << QStringList{"--allow-uid", "abc"} << 2;
        // 4294967295 is 2^32 - 1, the same bits as uid_t(-1), which calls such as setresuid() take
        // as "leave unchanged" and not as a user.
        QTest::newRow("uid -1") << QStringList{"--allow-uid", "4294967295"} << 2;
        QTest::newRow("missing value") << QStringList{"--allow-uid"} << 2;
        QTest::newRow("relative socket path") << QStringList{"--socket", "run/helper.sock"} << 2;
        QTest::newRow("relative engine path") << QStringList{"--wireguard-go", "wireguard-go"} << 2;
        QTest::newRow("unknown log level") << QStringList{"--engine-log-level", "loud"} << 2;
    }
    void optionsAreChecked()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        std::vector<std::string> a;
        for (const auto &s : args)
            a.push_back(s.toStdString());
        const std::string log = dir.path().toStdString() + "/stderr";
        const pid_t pid = startHelperProgram(a, -1, log);
        QVERIFY(pid > 0);
        QCOMPARE(waitForExit(pid, 5000), exitCode);
        // Either the usage text or the specific complaint about the uid option will do.
        QVERIFY(readLog(log).contains(QStringLiteral("usage: corvanet-tunnel-helper")) ||
                readLog(log).contains(QStringLiteral("--allow-uid takes")));
    }

    void servesItsSocketAndStopsOnSigterm()
    {
        if (!runningAsRoot())
            QSKIP("needs root to run the helper in a private network namespace");
        sys::Netns ns;
        QVERIFY(sys::Netns::create(ns).empty());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::string socketPath = dir.path().toStdString() + "/run/corvanet/helper.sock";
        // A socket file left by a killed helper: bound once, nobody listening.
        QCOMPARE(::mkdir((dir.path().toStdString() + "/run").c_str(), 0755), 0);
        QCOMPARE(::mkdir((dir.path().toStdString() + "/run/corvanet").c_str(), 0700), 0);
        {
            // bind() creates the file, and closing the descriptor at the end of this block does
            // not remove it. What stays behind is a socket file that refuses connections.
            sys::UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", socketPath.c_str());
            QCOMPARE(::bind(stale.get(), reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
        }
        const std::string log = dir.path().toStdString() + "/stderr";
        RunningHelper running;
        running.pid = startHelperProgram({"--socket", socketPath, "--allow-uid", "1234", "--no-resolved"}, ns.fd(), log);
        QVERIFY(running.pid > 0);
        HelperClient client;
        // The program needs a moment to start, and until it replaces the stale file a connect is
        // refused, so the client keeps trying with a new socket.
        QVERIFY2(waitFor([&] { return client.connect(socketPath).empty(); }, 5000), qPrintable(readLog(log)));
        struct stat st {};
        QCOMPARE(::stat(socketPath.c_str(), &st), 0);
        // The file lets any user connect; who is served is decided from the peer's credentials
        // after that.
        QCOMPARE(st.st_mode & 0777, mode_t(0666));
        QCOMPARE(client.request({{"op", "stats"}})["error"], "no tunnel is up");
        QCOMPARE(client.request({{"op", "launch"}})["error"], "unknown op: \"launch\"");

        QCOMPARE(::kill(running.pid, SIGTERM), 0);
        // 0 shows that the helper handled the signal and returned; dying from it would give 143.
        QCOMPARE(waitForExit(running.pid, 5000), 0);
        // Already reaped by waitForExit(), so the guard must leave this pid alone.
        running.pid = -1;
        QVERIFY(::stat(socketPath.c_str(), &st) != 0);
        const QString text = readLog(log);
        QVERIFY2(text.contains(QStringLiteral("removed a stale socket file")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("listening on ")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("stopped")), qPrintable(text));
    }

    void leavesOtherFilesAlone()
    {
        if (!runningAsRoot())
            QSKIP("needs root to run the helper in a private network namespace");
        sys::Netns ns;
        QVERIFY(sys::Netns::create(ns).empty());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::string path = dir.path().toStdString() + "/helper.sock";
        QFile plain(QString::fromStdString(path));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("keep me");
        plain.close();
        const std::string log = dir.path().toStdString() + "/stderr";
        const pid_t pid = startHelperProgram({"--socket", path}, ns.fd(), log);
        QVERIFY(pid > 0);
        // The helper has to give up by itself. If it kept running, waitForExit() would kill it and
        // return -1.
        QCOMPARE(waitForExit(pid, 5000), 1);
        QVERIFY(readLog(log).contains(QStringLiteral("exists and is not a socket")));
        QVERIFY(plain.open(QIODevice::ReadOnly));
        QCOMPARE(plain.readAll(), QByteArray("keep me"));
    }
};

CORVANET_TEST_APPLESS_MAIN(TestHelperProgram)
#include "tst_helperprogram.moc"
