#include "core/logging/AppLogger.h"
#include "support/TestEnv.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/SingleInstance.h"
#include "ui/shell/Tray.h"
#include "ui/shell/WindowBehavior.h"
#include "support/TestMain.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLockFile>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

using namespace corvanet;
using namespace corvanet::test;

namespace {

class Gate : public QObject {
    Q_OBJECT
signals:
    void opened();
};

struct WindowFixture {
    QTemporaryDir dir;
    Platform platform = fakePlatform(dir.path());
    AppLogger logger{*platform.paths};
    QStringList logLines;
    MainWindow window;
    Tray tray;
    int ends = 0;
    // What the desktop answers when asked for a tray.
    bool trayAvailable = true;

    explicit WindowFixture(milliseconds trayRecheck = Timing{}.trayRecheck) : tray(window, logger, trayRecheck)
    {
        logger.setConsoleSink([this](const QString &line) { logLines << line; });
        tray.setEndApplication([this] { ++ends; });
        tray.setTrayAvailable([this] { return trayAvailable; });
    }
    int noTrayLines() const { return int(logLines.filter(QStringLiteral("桌面没有系统托盘")).size()); }
    bool show()
    {
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }
};

QString uniqueName()
{
    return QStringLiteral("corvanet-test-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

// Where a local server of that name has its socket.
QString socketPath(const QString &name)
{
    return QDir::cleanPath(QDir::tempPath()) + QLatin1Char('/') + name;
}

sockaddr_un socketAddress(const QString &path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    std::memcpy(addr.sun_path, encoded.constData(), std::min<size_t>(encoded.size(), sizeof(addr.sun_path) - 1));
    return addr;
}

// A running client too busy to take connections: a listening socket whose
// queue of waiting connections is full.
class BusyListener {
public:
    explicit BusyListener(const QString &path) : m_path(path)
    {
        const sockaddr_un addr = socketAddress(path);
        m_listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0
            || ::listen(m_listener, 0) != 0)
            return;
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) == 0)
            m_inode = st.st_ino;
        for (int i = 0; i < 64 && !m_full; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (fd < 0)
                return;
            m_waiting.push_back(fd);
            if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 && errno == EAGAIN)
                m_full = true;
        }
    }
    ~BusyListener()
    {
        for (int fd : m_waiting)
            ::close(fd);
        if (m_listener >= 0)
            ::close(m_listener);
        if (stillInPlace())
            QFile::remove(m_path);
    }
    bool isFull() const { return m_full && m_inode != 0; }
    // The socket file is still the one this listener made.
    bool stillInPlace() const
    {
        struct stat st {};
        return ::stat(QFile::encodeName(m_path).constData(), &st) == 0 && st.st_ino == m_inode;
    }

private:
    QString m_path;
    int m_listener = -1;
    ino_t m_inode = 0;
    bool m_full = false;
    std::vector<int> m_waiting;
};

// A socket file whose server is gone, as a crashed run leaves it.
bool leaveStaleSocket(const QString &path)
{
    const sockaddr_un addr = socketAddress(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0
        && ::listen(fd, 1) == 0;
    if (fd >= 0)
        ::close(fd);
    return bound && QFile::exists(path);
}

// A lock file held by a process that has ended without releasing it.
bool leaveStaleLock(const QString &path)
{
    const pid_t child = ::fork();
    if (child == 0) {
        QLockFile lock(path);
        ::_exit(lock.tryLock(0) ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0
        && QFile::exists(path);
}

} // namespace

class TstWindow : public QObject {
    Q_OBJECT

private slots:
    void closeButtonHides()
    {
        WindowFixture f;
        QVERIFY(f.show());
        QSignalSpy requested(&f.window, &MainWindow::closeRequested);
        const QMetaObject::Connection behaviour = useCloseBehavior(f.window);
        QVERIFY(!f.window.close());
        QCOMPARE(requested.count(), 1);
        QVERIFY(!f.window.isVisible());
        QCOMPARE(f.ends, 0);
        // Torn down: the close event no longer hides, and still cannot close.
        QObject::disconnect(behaviour);
        QVERIFY(f.show());
        QVERIFY(!f.window.close());
        QVERIFY(f.window.isVisible());
    }

    void trayMenuItemsInOrder()
    {
        WindowFixture f;
        const QList<QAction *> actions = f.tray.menu()->actions();
        QCOMPARE(actions.size(), 5);
        const QStringList keys = {Tray::kShowWindow, QString(), Tray::kHideWindow, QString(), Tray::kExitApp};
        const QStringList labels = {QStringLiteral("显示"), QString(), QStringLiteral("隐藏"), QString(),
                                    QStringLiteral("退出")};
        for (int i = 0; i < actions.size(); ++i) {
            QCOMPARE(actions.at(i)->isSeparator(), keys.at(i).isEmpty());
            QCOMPARE(actions.at(i)->data().toString(), keys.at(i));
            QCOMPARE(actions.at(i)->text(), labels.at(i));
            if (actions.at(i)->isSeparator())
                QVERIFY(!actions.at(i)->isEnabled());
        }
        QCOMPARE(Tray::kIconPath, QStringLiteral(":/assets/icon/app_icon_32.ico"));
        QVERIFY(!QIcon(Tray::kIconPath).pixmap(32, 32).isNull());
    }

    void trayActionsOnTheWindow()
    {
        WindowFixture f;
        QVERIFY(f.show());
        QCoro::waitFor(f.tray.onTrayMenuItemClick(Tray::kHideWindow));
        QVERIFY(!f.window.isVisible());
        // Hiding a hidden window changes nothing.
        QCoro::waitFor(f.tray.onTrayMenuItemClick(Tray::kHideWindow));
        QVERIFY(!f.window.isVisible());
        QCoro::waitFor(f.tray.onTrayMenuItemClick(Tray::kShowWindow));
        QVERIFY(f.window.isVisible());
        f.window.hide();
        f.tray.onTrayIconMouseDown();
        QVERIFY(f.window.isVisible());
        // A minimised window comes back too.
        f.window.setWindowState(Qt::WindowMinimized);
        f.tray.onTrayIconMouseDown();
        QVERIFY(!(f.window.windowState() & Qt::WindowMinimized));
        // Unknown keys do nothing; the menu's own action runs the same handler.
        QCoro::waitFor(f.tray.onTrayMenuItemClick(QStringLiteral("other")));
        QVERIFY(f.window.isVisible());
        f.tray.menu()->actions().at(2)->trigger();
        QTRY_VERIFY(!f.window.isVisible());
        QCOMPARE(f.ends, 0);
    }

    void exitWaitsForTheTunnelFirst()
    {
        WindowFixture f;
        Gate tunnelClosed;
        int disconnects = 0;
        f.tray.setBeforeExit([&]() -> QCoro::Task<> {
            ++disconnects;
            return [](Gate *gate) -> QCoro::Task<> { co_await qCoro(gate, &Gate::opened); }(&tunnelClosed);
        });
        QCoro::Task<> exiting = f.tray.onTrayMenuItemClick(Tray::kExitApp);
        QCOMPARE(disconnects, 1);
        QCOMPARE(f.ends, 0);
        // A second exit while the tunnel closes starts nothing new.
        QCoro::waitFor(f.tray.onTrayMenuItemClick(Tray::kExitApp));
        QCOMPARE(disconnects, 1);
        emit tunnelClosed.opened();
        QCoro::waitFor(exiting);
        QCOMPARE(f.ends, 1);
    }

    void exitEndsEvenWhenTheDisconnectFails()
    {
        WindowFixture f;
        f.tray.setBeforeExit([]() -> QCoro::Task<> {
            return []() -> QCoro::Task<> {
                throw std::runtime_error("core gone");
                co_return;
            }();
        });
        QCoro::waitFor(f.tray.onTrayMenuItemClick(Tray::kExitApp));
        QCOMPARE(f.ends, 1);
        QVERIFY(f.logLines.join(QLatin1Char('\n')).contains(QStringLiteral("core gone")));
    }

    void withoutATrayTheApplicationRunsAndLogsOnce()
    {
        WindowFixture f;
        f.trayAvailable = false;
        f.tray.install();
        f.tray.install();
        QVERIFY(!f.tray.isInstalled());
        QCOMPARE(f.noTrayLines(), 1);
        // The menu's handlers still work.
        QVERIFY(f.show());
        QCoro::waitFor(f.tray.onTrayMenuItemClick(Tray::kHideWindow));
        QVERIFY(!f.window.isVisible());
    }

    // Hidden, the window could only come back from the tray: without one the
    // close button leaves it on the task bar, minimised.
    void closeHidesOnlyWhenATrayCanBringTheWindowBack_data()
    {
        QTest::addColumn<bool>("tray");
        QTest::newRow("no tray: minimised") << false;
        QTest::newRow("tray: hidden") << true;
    }
    void closeHidesOnlyWhenATrayCanBringTheWindowBack()
    {
        QFETCH(bool, tray);
        WindowFixture f;
        f.trayAvailable = tray;
        f.tray.install();
        QCOMPARE(f.tray.isInstalled(), tray);
        QVERIFY(f.show());
        useCloseBehavior(f.window, [&f] { return f.tray.offersWayBack(); });
        QVERIFY(!f.window.close());
        QCOMPARE(f.window.isVisible(), !tray);
        QCOMPARE(f.window.isMinimized(), !tray);
        QCOMPARE(f.ends, 0);
        QCOMPARE(f.noTrayLines(), tray ? 0 : 1);
        // Minimised, it comes back like any window on the task bar.
        if (!tray) {
            f.window.setWindowState(f.window.windowState() & ~Qt::WindowMinimized);
            QVERIFY(f.window.isVisible());
            QVERIFY(!f.window.isMinimized());
        }
    }

    // A tray that the desktop gets after the start (a panel or an extension
    // started later) is taken up: on the slow re-check, when the window is
    // shown, and when it comes back from the task bar.
    void aTrayThatAppearsLaterIsTakenUp_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("slow re-check") << "recheck";
        QTest::newRow("window shown") << "shown";
        QTest::newRow("window restored") << "restored";
    }
    void aTrayThatAppearsLaterIsTakenUp()
    {
        QFETCH(QString, when);
        const bool byTimer = when == QLatin1String("recheck");
        WindowFixture f(byTimer ? milliseconds(20) : milliseconds(std::chrono::hours(1)));
        f.trayAvailable = false;
        useCloseBehavior(f.window, [&f] { return f.tray.offersWayBack(); });
        if (when == QLatin1String("restored")) {
            QVERIFY(f.show());
            QVERIFY(!f.window.close());
            QVERIFY(f.window.isMinimized());
        }
        f.tray.install();
        QVERIFY(!f.tray.isInstalled());

        f.trayAvailable = true;
        if (byTimer) {
            QTRY_VERIFY_WITH_TIMEOUT(f.tray.isInstalled(), 2000);
            QVERIFY(f.show());
        } else if (when == QLatin1String("shown")) {
            QVERIFY(!f.tray.isInstalled());
            QVERIFY(f.show());
            QVERIFY(f.tray.isInstalled());
        } else {
            QVERIFY(!f.tray.isInstalled());
            f.window.setWindowState(f.window.windowState() & ~Qt::WindowMinimized);
            QVERIFY(f.tray.isInstalled());
        }
        QVERIFY(f.tray.icon());
        // From now on the close button hides: the tray brings the window back.
        QVERIFY(!f.window.close());
        QVERIFY(!f.window.isVisible());
        f.tray.onTrayIconMouseDown();
        QVERIFY(f.window.isVisible());
        QVERIFY(!f.window.isMinimized());
        QCOMPARE(f.noTrayLines(), 1);
    }

    void revealAfterTheDelayAndOnRestoreOrFocus()
    {
        WindowFixture f;
        QVERIFY(!f.window.isVisible());
        WindowShowOnActivate activation(f.window, milliseconds(30));
        QVERIFY(!f.window.isVisible());
        QTRY_VERIFY(f.window.isVisible());

        f.window.hide();
        emit f.window.windowRestored();
        QVERIFY(f.window.isVisible());
        f.window.hide();
        emit f.window.windowActivated();
        QVERIFY(f.window.isVisible());
        // A visible window is left as it is.
        const QRect where = f.window.geometry();
        emit f.window.windowActivated();
        QCOMPARE(f.window.geometry(), where);
    }

    void secondLaunchHandsOver()
    {
        QTemporaryDir dir;
        const QString name = uniqueName();
        const QString lock = dir.filePath(QStringLiteral("instance.lock"));
        SingleInstance first(name, lock, milliseconds(500));
        QVERIFY(QCoro::waitFor(first.claim()));
        QVERIFY(first.isPrimary());
        QSignalSpy asked(&first, &SingleInstance::activationRequested);

        SingleInstance second(name, lock, milliseconds(500));
        QCOMPARE(QCoro::waitFor(second.claim()), false);
        QVERIFY(!second.isPrimary());
        QVERIFY(asked.count() == 1 || asked.wait(2000));
        QCOMPARE(asked.count(), 1);

        // Another name and lock is another user: no hand-over there.
        SingleInstance stranger(uniqueName(), dir.filePath(QStringLiteral("other.lock")), milliseconds(200));
        QVERIFY(QCoro::waitFor(stranger.claim()));
    }

    void nameIsFreeOnceTheFirstEnds()
    {
        QTemporaryDir dir;
        const QString name = uniqueName();
        const QString lock = dir.filePath(QStringLiteral("instance.lock"));
        {
            SingleInstance first(name, lock, milliseconds(200));
            QVERIFY(QCoro::waitFor(first.claim()));
        }
        QVERIFY(!QFile::exists(socketPath(name)));
        SingleInstance next(name, lock, milliseconds(200));
        QVERIFY(QCoro::waitFor(next.claim()));
        QVERIFY(SingleInstance::defaultServerName().startsWith(QStringLiteral("corvanet-")));
        QCOMPARE(SingleInstance::defaultServerName(), SingleInstance::defaultServerName());
    }

    // The lock stays on this machine: a home shared between machines (NFS, a
    // roaming profile) must not carry a lock whose owner no other machine can
    // see is gone. The user's runtime folder is per machine; without one the
    // host name goes into the lock's name.
    void lockStaysOnTheMachine_data()
    {
        QTest::addColumn<QString>("runtimeDir");
        QTest::addColumn<QString>("hostName");
        QTest::addColumn<QString>("expected");
        const QString data = QStringLiteral("/home/u/.local/share/Corvanet/Corvanet");
        QTest::newRow("runtime folder") << "/run/user/1000" << "ws-1" << "/run/user/1000/corvanet-instance.lock";
        QTest::newRow("no runtime folder") << "" << "ws-1" << data + "/instance-ws-1.lock";
        QTest::newRow("host name with other characters") << "" << "ws 1/../x" << data + "/instance-ws_1_.._x.lock";
        QTest::newRow("no host name either") << "" << "" << data + "/instance.lock";
    }
    void lockStaysOnTheMachine()
    {
        QFETCH(QString, runtimeDir);
        QFETCH(QString, hostName);
        QFETCH(QString, expected);
        const QString data = QStringLiteral("/home/u/.local/share/Corvanet/Corvanet");
        QCOMPARE(SingleInstance::lockFileFor(runtimeDir, data, hostName), expected);
    }

    void defaultLockIsInTheRuntimeFolder()
    {
        QTemporaryDir runtime;
        QVERIFY(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray before = qgetenv("XDG_RUNTIME_DIR");
        const bool had = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        const QString lock = SingleInstance::defaultLockFile();
        if (had)
            qputenv("XDG_RUNTIME_DIR", before);
        else
            qunsetenv("XDG_RUNTIME_DIR");
        QCOMPARE(QFileInfo(lock).absolutePath(), QFileInfo(runtime.path()).absoluteFilePath());

        // It works as the lock: held there by the first launch, seen by the next.
        const QString name = uniqueName();
        SingleInstance first(name, lock, milliseconds(300));
        QVERIFY(QCoro::waitFor(first.claim()));
        SingleInstance second(name, lock, milliseconds(300));
        QCOMPARE(QCoro::waitFor(second.claim()), false);
    }

    // Launches that start together: exactly one runs, and it is the one a
    // later launch reaches.
    void simultaneousLaunchesMakeOneRunningClient()
    {
        QTemporaryDir dir;
        const QString name = uniqueName();
        const QString lock = dir.filePath(QStringLiteral("instance.lock"));
        SingleInstance a(name, lock, milliseconds(300));
        SingleInstance b(name, lock, milliseconds(300));
        QSignalSpy askedA(&a, &SingleInstance::activationRequested);
        QSignalSpy askedB(&b, &SingleInstance::activationRequested);
        QCoro::Task<bool> claimA = a.claim();
        QCoro::Task<bool> claimB = b.claim();
        const bool primaryA = QCoro::waitFor(claimA);
        const bool primaryB = QCoro::waitFor(claimB);
        QCOMPARE(int(primaryA) + int(primaryB), 1);
        QCOMPARE(a.isPrimary(), primaryA);
        QCOMPARE(b.isPrimary(), primaryB);

        // Both the other launch and a later one reach the running client.
        SingleInstance later(name, lock, milliseconds(300));
        QCOMPARE(QCoro::waitFor(later.claim()), false);
        QSignalSpy &running = primaryA ? askedA : askedB;
        QTRY_COMPARE(running.count(), 2);
        QCOMPARE((primaryA ? askedB : askedA).count(), 0);
    }

    // The running client is alive but does not take the connection in time:
    // the new launch gives up and leaves the running client's socket alone.
    void aBusyRunningClientKeepsItsSocket()
    {
        QTemporaryDir dir;
        const QString name = uniqueName();
        const QString lock = dir.filePath(QStringLiteral("instance.lock"));
        QLockFile held(lock);
        QVERIFY(held.tryLock(0));
        BusyListener busy(socketPath(name));
        QVERIFY(busy.isFull());

        SingleInstance second(name, lock, milliseconds(100));
        QCOMPARE(QCoro::waitFor(second.claim()), false);
        QVERIFY(!second.isPrimary());
        QVERIFY(busy.stillInPlace());
    }

    // A first launch becomes the running client at once, also over what a
    // crashed run left behind; the hand-over time-out is for a running client
    // that does not answer.
    void firstLaunchRunsAtOnce_data()
    {
        QTest::addColumn<bool>("staleSocket");
        QTest::addColumn<bool>("staleLock");
        QTest::newRow("clean") << false << false;
        QTest::newRow("socket left") << true << false;
        QTest::newRow("socket and lock left") << true << true;
    }
    void firstLaunchRunsAtOnce()
    {
        QFETCH(bool, staleSocket);
        QFETCH(bool, staleLock);
        QTemporaryDir dir;
        const QString name = uniqueName();
        const QString lock = dir.filePath(QStringLiteral("instance.lock"));
        if (staleSocket)
            QVERIFY(leaveStaleSocket(socketPath(name)));
        if (staleLock)
            QVERIFY(leaveStaleLock(lock));

        SingleInstance first(name, lock, milliseconds(5000));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(QCoro::waitFor(first.claim()));
        QCOMPARE_LT(clock.elapsed(), 1000);
        QVERIFY(first.isPrimary());

        QSignalSpy asked(&first, &SingleInstance::activationRequested);
        SingleInstance second(name, lock, milliseconds(500));
        QCOMPARE(QCoro::waitFor(second.claim()), false);
        QVERIFY(asked.count() == 1 || asked.wait(2000));
    }
};

CORVANET_TEST_MAIN(TstWindow)
#include "tst_window.moc"
