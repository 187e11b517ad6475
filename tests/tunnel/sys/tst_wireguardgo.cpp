// The engine process: started inside a private namespace and configured over
// its socket, its output handed over line by line, stopped and reaped with
// its interface and socket gone; a missing binary and a taken name fail
// cleanly, and the engine ends with the thread that started it.

#include "tunnel/sys/SysTestKit.h"

#include "support/TestMain.h"

#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <thread>

using namespace tunnel::sys;
using namespace tunnel::testkit;

namespace {

// Looks in the default socket folder, so it suits only engines started without their own
// uapiDirectory. A name that socketPath() refuses gives an empty path, for which stat fails, so
// the answer is false.
bool engineSocketExists(const std::string &ifname)
{
    struct stat st {};
    return ::stat(Uapi().socketPath(ifname).c_str(), &st) == 0;
}

// The condition is tested before the clock, so one that already holds succeeds even with a limit
// of 0. The wait may overrun the limit by one 10 ms pause plus the time the condition itself
// takes.
bool waitUntil(const std::function<bool()> &condition, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > ms)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace

class TestWireguardGo : public QObject {
    Q_OBJECT
private slots:
    void missingBinaryFailsWithItsOutput()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The list and its mutex are declared before the engine so that they outlive it, since the
        // callback refers to both.
        std::vector<std::string> lines;
        std::mutex m;
        WireguardGoOptions options;
        options.binary = dir.path().toStdString() + "/no-such-engine";
        options.uapiDirectory = dir.path().toStdString();
        options.onLine = [&](const std::string &l) {
            std::lock_guard lock(m);
            lines.push_back(l);
        };
        WireguardGo engine;
        const QString error = QString::fromStdString(engine.start("cvmiss0", options));
        // 127 is the status shells use for a command that cannot be found; here it has to reach
        // the caller through start()'s error.
        QVERIFY2(error.contains(QStringLiteral("exit status 127")), qPrintable(error));
        QVERIFY(!engine.running());
        QCOMPARE(engine.pid(), -1);
        std::lock_guard lock(m);
        // Compared straight after start() returns, so the failed child's output must have been
        // delivered completely by then, as one line without its newline.
        QCOMPARE(lines, std::vector<std::string>{"cannot execute the engine binary"});
    }

    void badNameIsRefusedBeforeStarting()
    {
        WireguardGo engine;
        WireguardGoOptions options;
        options.binary = "/nonexistent";
        // The name becomes part of the socket's path, so one with slashes could point outside the
        // folder.
        QVERIFY(!engine.start("../../tmp/x", options).empty());
        QVERIFY(!engine.start("", options).empty());
        QCOMPARE(engine.pid(), -1);
    }

    void startsConfiguresAndStops()
    {
        if (!runningAsRoot())
            QSKIP("needs root to create a network namespace and a tun device");
        if (!wireguardGoInstalled())
            QSKIP("wireguard-go is not installed at /usr/bin/wireguard-go");
        Netns ns;
        QVERIFY(Netns::create(ns).empty());
        // A network namespace does not separate the file system. The socket folder is shared with
        // other engines on the machine, so the name must be unique even though the interface is
        // private.
        const std::string ifname = uniqueIfname("cvwg");
        std::mutex m;
        std::vector<std::string> lines;
        WireguardGoOptions options;
        options.netnsFd = ns.fd();
        options.onLine = [&](const std::string &l) {
            std::lock_guard lock(m);
            lines.push_back(l);
        };
        WireguardGo engine;
        QCOMPARE(QString::fromStdString(engine.start(ifname, options)), QString());
        QVERIFY(engine.running());
        QVERIFY(engine.pid() > 0);

        // Its interface is in the namespace it was started in, not here.
        Netlink inside;
        QVERIFY(inside.open(ns.fd()).empty());
        QVERIFY(inside.linkExists(ifname));
        Netlink here;
        QVERIFY(here.open().empty());
        QVERIFY(!here.linkExists(ifname));

        const KeyPair keys = makeKeyPair();
        // Checked first because the key decoded from this text is dereferenced without a check
        // below.
        QVERIFY(!keys.privateKey.empty());
        // Needs no namespace: a Unix socket with a path is found through the file system, so the
        // test can reach the engine from outside.
        const Uapi uapi;
        // The socket protocol takes keys in hex while the pair holds base64, hence the conversion.
        QCOMPARE(QString::fromStdString(uapi.set(ifname, "private_key=" + keyToHex(*keyFromBase64(keys.privateKey)) +
                                                             "\nlisten_port=0\nfwmark=52820\n")),
                 QString());
        DeviceStatus status;
        QCOMPARE(QString::fromStdString(uapi.get(ifname, status)), QString());
        QCOMPARE(status.fwmark, 52820u);
        // Port 0 was requested, which leaves the choice to the system, so the status must show the
        // port actually taken.
        QVERIFY(status.listenPort > 0);
        QVERIFY(status.peers.empty());
        // A second engine for the same name must not take the first one's socket for its own.
        WireguardGo second;
        WireguardGoOptions secondOptions;
        secondOptions.netnsFd = ns.fd();
        const QString taken = QString::fromStdString(second.start(ifname, secondOptions));
        QVERIFY2(taken.contains(QStringLiteral("in use")), qPrintable(taken));

        // Copied before stop(), because pid() gives -1 when there is no engine, and kill(-1, 0)
        // would address every process instead of this one.
        const pid_t pid = engine.pid();
        engine.stop();
        QVERIFY(!engine.running());
        // Signal 0 only asks whether the process exists. A child that has ended but was not waited
        // for would still be found, so -1 also shows that it was reaped.
        QCOMPARE(::kill(pid, 0), -1);
        QVERIFY(!engineSocketExists(ifname));
        // Polled, because the interface may vanish slightly later than the process.
        QVERIFY(waitUntil([&] { return !inside.linkExists(ifname); }, 2000));
        // Its verbose output came through, and never the private key.
        std::lock_guard lock(m);
        QVERIFY(!lines.empty());
        for (const auto &l : lines) {
            QVERIFY(l.find(keys.privateKey) == std::string::npos);
            QVERIFY(l.find('\n') == std::string::npos);
        }
    }

    void endsWithTheThreadThatStartedIt()
    {
        if (!runningAsRoot())
            QSKIP("needs root to create a network namespace and a tun device");
        if (!wireguardGoInstalled())
            QSKIP("wireguard-go is not installed at /usr/bin/wireguard-go");
        Netns ns;
        QVERIFY(Netns::create(ns).empty());
        const std::string ifname = uniqueIfname("cvwg");
        WireguardGo engine;
        // Written by the starter thread and read only after join(), which makes the access orderly
        // without a mutex.
        std::string error;
        // start() must run on this short-lived thread, because the kernel ties the parent-death
        // signal to the thread that created the child and not to the whole process.
        std::thread starter([&] {
            WireguardGoOptions options;
            options.netnsFd = ns.fd();
            error = engine.start(ifname, options);
        });
        starter.join();
        // Checked before the wait below, since an engine that never started would also count as
        // not running.
        QCOMPARE(QString::fromStdString(error), QString());
        // The starting thread is gone: the kernel sends the engine SIGTERM.
        QVERIFY(waitUntil([&] { return !engine.running(); }, 5000));
        QCOMPARE(QString::fromStdString(engine.exitText()).isEmpty(), false);
        // The socket must be gone although this test never calls stop().
        QVERIFY(!engineSocketExists(ifname));
    }
};

CORVANET_TEST_APPLESS_MAIN(TestWireguardGo)
#include "tst_wireguardgo.moc"
