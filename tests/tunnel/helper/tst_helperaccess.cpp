// Who may talk to the helper (as root, which may become another user): a
// child process that turns into "nobody" connects; the helper decides from
// the kernel's peer credentials before reading anything, answers a refused
// peer with the reason and closes, and serves an allowed one. Also what ends
// a connection early and a second helper on a socket in use.

#include "tunnel/helper/HelperTestKit.h"

#include "support/TestMain.h"

#include <QTemporaryDir>
#include <QtTest>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace tunnel;
using namespace tunnel::testkit;
using nlohmann::json;

namespace {

constexpr uid_t kNobody = 65534;

// Connects to `path` from a child that has become uid/gid 65534 and hands
// the connected socket back, so its credentials are nobody's.
sys::UniqueFd connectAsNobody(const std::string &path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return {};
    sys::UniqueFd parentEnd(pair[0]);
    sys::UniqueFd childEnd(pair[1]);
    const pid_t child = ::fork();
    if (child < 0)
        return {};
    if (child == 0) {
        // Only system calls from here on: the parent has other threads.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0)
            ::_exit(10);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
            ::_exit(11);
        char byte = 'x';
        iovec iov{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
        ::_exit(::sendmsg(childEnd.get(), &msg, 0) == 1 ? 0 : 12);
    }
    childEnd.reset();
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    char byte = 0;
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    if (::recvmsg(parentEnd.get(), &msg, MSG_CMSG_CLOEXEC) != 1)
        return {};
    cmsghdr *c = CMSG_FIRSTHDR(&msg);
    if (!c || c->cmsg_type != SCM_RIGHTS)
        return {};
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(c), sizeof(int));
    return sys::UniqueFd(fd);
}

QString nobodysGroup()
{
    passwd *pw = ::getpwuid(kNobody);
    group *g = pw ? ::getgrgid(pw->pw_gid) : nullptr;
    return g ? QString::fromLocal8Bit(g->gr_name) : QString();
}

} // namespace

class TestHelperAccess : public QObject {
    Q_OBJECT
private slots:
    void peersAreCheckedBeforeAnythingIsRead_data()
    {
        QTest::addColumn<int>("allowUid"); // -1: none
        QTest::addColumn<QString>("group"); // "@nobody": nobody's own primary group
        QTest::addColumn<bool>("allowed");
        QTest::newRow("default group only") << -1 << "netdev" << false;
        QTest::newRow("uid listed") << int(kNobody) << "" << true;
        QTest::newRow("another uid listed") << int(kNobody - 1) << "" << false;
        QTest::newRow("member of the group") << -1 << "@nobody" << true;
        QTest::newRow("group does not exist") << -1 << "no-such-group-cvtest" << false;
    }
    void peersAreCheckedBeforeAnythingIsRead()
    {
        QFETCH(int, allowUid);
        QFETCH(QString, group);
        QFETCH(bool, allowed);
        if (!runningAsRoot())
            QSKIP("needs root to connect as another user");
        if (group == QLatin1String("@nobody")) {
            group = nobodysGroup();
            if (group.isEmpty())
                QSKIP("uid 65534 has no group on this machine");
        }
        if (group == QLatin1String("netdev")) {
            // The row assumes nobody is not a member, as on any Debian system.
            helper::AccessPolicy probe;
            if (probe.allows(kNobody))
                QSKIP("nobody is a member of netdev here");
        }
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // nobody has to reach the socket inside the folder.
        QCOMPARE(::chmod(dir.path().toLocal8Bit().constData(), 0755), 0);
        helper::ServerOptions options;
        options.socketPath = dir.path().toStdString() + "/helper.sock";
        options.removeStale = false; // this case runs in the test's own namespace
        if (allowUid >= 0)
            options.access.uids.push_back(uid_t(allowUid));
        options.access.group = group.toStdString();
        HelperInNamespace helper;
        QCOMPARE(QString::fromStdString(helper.start(-1, options)), QString());

        HelperClient nobody;
        sys::UniqueFd fd = connectAsNobody(options.socketPath);
        QVERIFY(fd.valid());
        nobody.adopt(std::move(fd));
        if (!allowed) {
            // The verdict comes unasked, then the end of the stream.
            const json a = nobody.answer(nullptr, 5000);
            QCOMPARE(a["ok"], false);
            QCOMPARE(a["error"], "not allowed: uid 65534");
            QVERIFY(nobody.answer(nullptr, 5000).is_null());
        } else {
            const json a = nobody.request({{"op", "stats"}});
            QCOMPARE(a["ok"], false);
            QCOMPARE(a["error"], "no tunnel is up");
        }
        // Root is always let in.
        HelperClient root;
        QVERIFY(root.connect(options.socketPath).empty());
        QCOMPARE(root.request({{"op", "stats"}})["error"], "no tunnel is up");
    }

    void overlongMessageClosesTheConnection()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        helper::ServerOptions options;
        options.socketPath = dir.path().toStdString() + "/helper.sock";
        options.removeStale = false;
        options.access.uids.push_back(::getuid()); // this test's own user, root or not
        HelperInNamespace helper;
        QCOMPARE(QString::fromStdString(helper.start(-1, options)), QString());
        HelperClient client;
        QVERIFY(client.connect(options.socketPath).empty());
        const std::string flood(protocol::kMaxMessage + 10, 'x');
        QCOMPARE(::send(client.fd(), flood.data(), flood.size(), MSG_NOSIGNAL), ssize_t(flood.size()));
        const json a = client.answer(nullptr, 5000);
        QCOMPARE(a["error"], "message too long");
        QVERIFY(client.answer(nullptr, 5000).is_null());
    }

    void anotherHelperOnTheSameSocketIsRefused()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        helper::ServerOptions options;
        options.socketPath = dir.path().toStdString() + "/helper.sock";
        options.removeStale = false;
        options.access.uids.push_back(::getuid());
        HelperInNamespace first;
        QCOMPARE(QString::fromStdString(first.start(-1, options)), QString());
        {
            helper::Server second(options);
            QVERIFY(QString::fromStdString(second.open()).contains(QStringLiteral("another helper is listening")));
        }
        // The first one still serves: the second neither took nor removed its socket.
        HelperClient client;
        QVERIFY(client.connect(options.socketPath).empty());
        QCOMPARE(client.request({{"op", "stats"}})["error"], "no tunnel is up");
    }
};

CORVANET_TEST_APPLESS_MAIN(TestHelperAccess)
#include "tst_helperaccess.moc"
