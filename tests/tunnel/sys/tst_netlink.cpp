// Route netlink inside private namespaces (root only): links, addresses,
// routes in a table of their own, policy rules as the helper writes them,
// moving a link between namespaces, and sockets made inside a namespace.
// Everything happens in namespaces held by descriptors, gone with the test.

#include "tunnel/sys/SysTestKit.h"

#include "support/TestMain.h"

#include <QtTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <net/if.h>
#include <sys/ioctl.h>

using namespace tunnel::sys;
using namespace tunnel::testkit;

namespace {

Cidr netlinkTestCidr(const char *text)
{
    return *Cidr::parse(text);
}

bool hasRoute(const std::vector<Route> &routes, const char *destination, int ifindex)
{
    for (const auto &r : routes)
        if (r.destination == netlinkTestCidr(destination) && r.ifindex == ifindex)
            return true;
    return false;
}

} // namespace

class TestNetlink : public QObject {
    Q_OBJECT
private:
    // Made anew by init() for each test, which is why the fixed names cvt-a and cvt-b can be
    // reused without clashing with an earlier test or with the machine's own links.
    Netns ns_;
    // Bound to ns_ by init(). Its lastErrno() describes the latest request, so tests read it right
    // after the call that failed.
    Netlink nl_;
    // Looked up again in init(), since an interface index has meaning only inside its own
    // namespace.
    int a_ = 0; // one end of a veth pair inside ns_

private slots:
    // Runs before each test and each data row. The order matters: the netlink handle needs the
    // namespace's descriptor, and the index can be asked for only once the pair exists. The
    // comparisons with an empty QString print the error text when a step fails.
    void init()
    {
        if (!runningAsRoot())
            QSKIP("needs root (CAP_NET_ADMIN and CAP_SYS_ADMIN) for namespaces and netlink changes");
        QCOMPARE(QString::fromStdString(Netns::create(ns_)), QString());
        QCOMPARE(QString::fromStdString(nl_.open(ns_.fd())), QString());
        QCOMPARE(QString::fromStdString(nl_.addVethPair("cvt-a", "cvt-b")), QString());
        QCOMPARE(QString::fromStdString(nl_.linkIndex("cvt-a", a_)), QString());
        QVERIFY(a_ > 0);
    }
    void cleanup()
    {
        // An open netlink socket keeps its namespace alive just as a descriptor does, so both have
        // to go before the kernel can drop the namespace and the veth pair in it.
        nl_ = Netlink();
        ns_.reset();
    }

    void namespaceIsPrivate()
    {
        // The loopback is up in a fresh namespace; the veth exists only there.
        int lo = 0;
        QCOMPARE(QString::fromStdString(nl_.linkIndex("lo", lo)), QString());
        QVERIFY(lo > 0);
        // Opened without a descriptor, so it talks to the namespace the test itself runs in.
        Netlink here;
        QVERIFY(here.open().empty());
        QVERIFY(!here.linkExists("cvt-a"));
        // ENODEV shows that the link is really absent. Without this check, a request that failed
        // for some other reason would also look like "does not exist".
        QVERIFY(here.lastErrno() == ENODEV);
        QVERIFY(!nl_.linkExists("cvt-none"));
        QCOMPARE(nl_.lastErrno(), ENODEV);

        Netns mine;
        QVERIFY(Netns::current(mine).empty());
        // Stays 0 if the lookup inside the lambda fails, and the comparison below then reports it.
        // A QVERIFY inside the lambda would only return from the lambda, not from the test.
        unsigned long long inside = 0;
        QVERIFY(ns_.run([&] {
                       Netns cur;
                       if (Netns::current(cur).empty())
                           inside = Netns::inode(cur.fd());
                   })
                    .empty());
        // Two descriptors refer to the same namespace when their inode numbers agree; the
        // descriptor numbers themselves say nothing about it.
        QCOMPARE(inside, Netns::inode(ns_.fd()));
        QVERIFY(inside != Netns::inode(mine.fd()));
    }

    void linkSettingsAndAddresses()
    {
        // 1400 stays above 1280, the smallest MTU IPv6 allows on a link; below that the IPv6
        // address added further down would be refused.
        QCOMPARE(QString::fromStdString(nl_.setMtu(a_, 1400)), QString());
        QCOMPARE(QString::fromStdString(nl_.setLinkUp(a_)), QString());
        QCOMPARE(QString::fromStdString(nl_.addAddress(a_, netlinkTestCidr("10.77.0.1/24"))), QString());
        QCOMPARE(QString::fromStdString(nl_.addAddress(a_, netlinkTestCidr("fd77::1/64"))), QString());
        std::vector<Cidr> addresses;
        QVERIFY(nl_.listAddresses(a_, addresses).empty());
        // The two addresses are counted instead of checking the list's size, because the kernel
        // may add others by itself, such as an IPv6 link-local one.
        QVERIFY(std::count(addresses.begin(), addresses.end(), netlinkTestCidr("10.77.0.1/24")) == 1);
        QVERIFY(std::count(addresses.begin(), addresses.end(), netlinkTestCidr("fd77::1/64")) == 1);
        // The same address twice is the kernel's EEXIST, named in the error.
        const auto again = nl_.addAddress(a_, netlinkTestCidr("10.77.0.1/24"));
        QVERIFY(!again.empty());
        QCOMPARE(nl_.lastErrno(), EEXIST);
        QVERIFY2(QString::fromStdString(again).contains(QStringLiteral("10.77.0.1/24")), again.c_str());
        // An MTU the kernel refuses is an error, not silence.
        QVERIFY(!nl_.setMtu(a_, 10).empty());

        // The kernel's view of the MTU, asked through a socket of that namespace.
        UniqueFd probe;
        QVERIFY(ns_.socket(AF_INET, SOCK_DGRAM, 0, probe).empty());
        ifreq ifr{};
        // Copying at most IFNAMSIZ - 1 characters into the zeroed struct leaves a terminating null
        // in place.
        std::strncpy(ifr.ifr_name, "cvt-a", IFNAMSIZ - 1);
        QCOMPARE(::ioctl(probe.get(), SIOCGIFMTU, &ifr), 0);
        // Still 1400, so the refused value of 10 left the earlier setting untouched. The ioctl
        // looks the name up in the socket's namespace, so finding cvt-a also proves where the
        // socket was made.
        QCOMPARE(ifr.ifr_mtu, 1400);
    }

    void routesInATable()
    {
        // The kernel refuses routes through a link that is down, so this has to come before the
        // first addRoute.
        QVERIFY(nl_.setLinkUp(a_).empty());
        // Above 255, so it does not fit the one-byte table field of a route message and has to
        // travel in the separate table attribute.
        const std::uint32_t table = 52999;
        QCOMPARE(QString::fromStdString(nl_.addRoute(netlinkTestCidr("10.88.1.2/16"), a_, table)), QString());
        QCOMPARE(QString::fromStdString(nl_.addRoute(netlinkTestCidr("0.0.0.0/0"), a_, table)), QString());
        QCOMPARE(QString::fromStdString(nl_.addRoute(netlinkTestCidr("::/0"), a_, table)), QString());
        QCOMPARE(QString::fromStdString(nl_.addRoute(netlinkTestCidr("fd88::/48"), a_, table)), QString());
        std::vector<Route> v4;
        std::vector<Route> v6;
        QVERIFY(nl_.listRoutes(AF_INET, table, v4).empty());
        QVERIFY(nl_.listRoutes(AF_INET6, table, v6).empty());
        // Host bits are cleared: the route is the network.
        QVERIFY(hasRoute(v4, "10.88.0.0/16", a_));
        QVERIFY(hasRoute(v4, "0.0.0.0/0", a_));
        // Exactly the two IPv4 routes added above; a listing that let in routes from other tables
        // or the other family would make this larger.
        QCOMPARE(v4.size(), std::size_t(2));
        QVERIFY(hasRoute(v6, "::/0", a_));
        QVERIFY(hasRoute(v6, "fd88::/48", a_));
        // The main table is not where they went.
        std::vector<Route> main;
        QVERIFY(nl_.listRoutes(AF_INET, kMainTable, main).empty());
        QVERIFY(!hasRoute(main, "10.88.0.0/16", a_));

        QVERIFY(!nl_.addRoute(netlinkTestCidr("10.88.0.0/16"), a_, table).empty());
        QCOMPARE(nl_.lastErrno(), EEXIST);
        QCOMPARE(QString::fromStdString(nl_.deleteRoute(netlinkTestCidr("10.88.0.0/16"), a_, table)), QString());
        QVERIFY(!nl_.deleteRoute(netlinkTestCidr("10.88.0.0/16"), a_, table).empty());
        // Deleting a missing route gives ESRCH, which lets a caller tell "already gone" from other
        // failures.
        QCOMPARE(nl_.lastErrno(), ESRCH);

        QCOMPARE(QString::fromStdString(nl_.flushTable(AF_INET, table)), QString());
        QCOMPARE(QString::fromStdString(nl_.flushTable(AF_INET6, table)), QString());
        // v4 and v6 still hold the routes listed earlier, so the empty checks below pass only if
        // listRoutes replaces the contents of the vector instead of appending to it.
        QVERIFY(nl_.listRoutes(AF_INET, table, v4).empty());
        QVERIFY(nl_.listRoutes(AF_INET6, table, v6).empty());
        QVERIFY(v4.empty());
        QVERIFY(v6.empty());
        // Flushing an empty table is fine.
        QCOMPARE(QString::fromStdString(nl_.flushTable(AF_INET, table)), QString());
    }

    void policyRules_data()
    {
        // Numbers are plain int columns because QFETCH needs exactly the column's type;
        // policyRules() converts them to the unsigned fields of Rule.
        QTest::addColumn<int>("family");
        QTest::addColumn<int>("priority");
        QTest::addColumn<int>("table");
        QTest::addColumn<int>("fwmark");
        QTest::addColumn<bool>("invert");
        // -1 means no suppression, while 0 is a real setting: it ignores matches with prefix
        // length 0, so a default route in the table is skipped and more specific routes still
        // apply.
        QTest::addColumn<int>("suppress");
        QTest::addColumn<QString>("destination");
        QTest::newRow("not fwmark -> table") << AF_INET << 5282 << 52820 << 52820 << true << -1 << "";
        QTest::newRow("main, suppress /0") << AF_INET << 5281 << 254 << 0 << false << 0 << "";
        QTest::newRow("to cidr -> main") << AF_INET << 5280 << 254 << 0 << false << -1 << "192.0.2.0/24";
        QTest::newRow("v6 not fwmark") << AF_INET6 << 5282 << 52820 << 52820 << true << -1 << "";
        QTest::newRow("v6 to host") << AF_INET6 << 5280 << 254 << 0 << false << -1 << "2001:db8::7/128";
    }
    void policyRules()
    {
        QFETCH(int, family);
        QFETCH(int, priority);
        QFETCH(int, table);
        QFETCH(int, fwmark);
        QFETCH(bool, invert);
        QFETCH(int, suppress);
        QFETCH(QString, destination);
        Rule rule;
        rule.family = family;
        rule.priority = std::uint32_t(priority);
        rule.table = std::uint32_t(table);
        rule.fwmark = std::uint32_t(fwmark);
        rule.invert = invert;
        rule.suppressPrefixLength = suppress;
        // An empty column leaves the destination unset, so the rule applies to all destinations.
        if (!destination.isEmpty())
            rule.destination = Cidr::parse(destination.toStdString());

        QCOMPARE(QString::fromStdString(nl_.addRule(rule)), QString());
        std::vector<Rule> rules;
        QVERIFY(nl_.listRules(family, rules).empty());
        // A new namespace already has the kernel's built-in rules, so the test counts its own rule
        // and not the whole list. The match is on the whole Rule, so what listRules reads back
        // must equal what addRule was given.
        QCOMPARE(std::count(rules.begin(), rules.end(), rule), 1);
        // Listing the other family does not show it.
        std::vector<Rule> other;
        QVERIFY(nl_.listRules(family == AF_INET ? AF_INET6 : AF_INET, other).empty());
        QCOMPARE(std::count(other.begin(), other.end(), rule), 0);

        QVERIFY(!nl_.addRule(rule).empty());
        QCOMPARE(nl_.lastErrno(), EEXIST);
        QCOMPARE(QString::fromStdString(nl_.deleteRule(rule)), QString());
        QVERIFY(nl_.listRules(family, rules).empty());
        QCOMPARE(std::count(rules.begin(), rules.end(), rule), 0);
        QVERIFY(!nl_.deleteRule(rule).empty());
    }

    // Needs no netlink call, yet init() still runs first, so without root this test is skipped
    // with the others.
    void ruleText()
    {
        Rule r;
        r.priority = 5282;
        r.table = 52820;
        r.fwmark = 52820;
        r.invert = true;
        QCOMPARE(QString::fromStdString(r.text()), QStringLiteral("IPv4 rule 5282: not fwmark 52820 lookup 52820"));
        // The table and mark keep their defaults, which read as "lookup main" and "from all".
        // Suppression at 0 must still be printed, unlike in the rule above, where it is unset and
        // left out.
        Rule s;
        s.family = AF_INET6;
        s.priority = 5281;
        s.suppressPrefixLength = 0;
        QCOMPARE(QString::fromStdString(s.text()),
                 QStringLiteral("IPv6 rule 5281: from all lookup main suppress_prefixlength 0"));
    }

    void moveLinkToAnotherNamespace()
    {
        Netns other;
        QVERIFY(Netns::create(other).empty());
        // The index is resolved before the move, while the link is still in ns_. Afterwards it is
        // looked up by name, since its index may differ in the new namespace.
        int b = 0;
        QVERIFY(nl_.linkIndex("cvt-b", b).empty());
        QCOMPARE(QString::fromStdString(nl_.moveLinkToNamespace(b, other.fd())), QString());
        QVERIFY(!nl_.linkExists("cvt-b"));
        Netlink there;
        QVERIFY(there.open(other.fd()).empty());
        QVERIFY(there.linkExists("cvt-b"));
        // Deleting one end of a veth pair takes the other end with it.
        QCOMPARE(QString::fromStdString(nl_.deleteLink(a_)), QString());
        QVERIFY(!nl_.linkExists("cvt-a"));
        QVERIFY(!there.linkExists("cvt-b"));
    }

    void socketsMadeInsideUseItsAddresses()
    {
        // The address has to exist in ns_ before the bind below, because the kernel binds only to
        // addresses local to the socket's namespace.
        QVERIFY(nl_.setLinkUp(a_).empty());
        QVERIFY(nl_.addAddress(a_, netlinkTestCidr("10.77.0.1/24")).empty());
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        ::inet_pton(AF_INET, "10.77.0.1", &addr.sin_addr);
        UniqueFd inside;
        // A socket belongs for good to the namespace it was created in, so the bind can be made
        // from the test's own thread, outside ns_.
        QCOMPARE(QString::fromStdString(ns_.socket(AF_INET, SOCK_DGRAM, 0, inside)), QString());
        QCOMPARE(::bind(inside.get(), reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
        // The caller's own namespace has no such address.
        UniqueFd outside(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        QVERIFY(::bind(outside.get(), reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0);
        QCOMPARE(errno, EADDRNOTAVAIL);
        // Descriptors are close-on-exec.
        QVERIFY(::fcntl(inside.get(), F_GETFD) & FD_CLOEXEC);
    }

    void namespaceOperationsFailCleanly()
    {
        QVERIFY(!Netns::run(-1, [] {}).empty());
        UniqueFd fd;
        QVERIFY(!Netns::socket(-1, AF_INET, SOCK_DGRAM, 0, fd).empty());
        // A failed call must leave no descriptor behind in the output argument.
        QVERIFY(!fd.valid());
        Netlink closed;
        QVERIFY(!closed.setLinkUp(1).empty());
        // IFNAMSIZ is 16 including the terminating null, so 15 characters is the longest name and
        // 16 is one too many.
        QVERIFY(!nl_.linkIndex(std::string(16, 'x'), a_).empty());
        // init() left a positive index here, so 0 shows that a failed lookup clears its output and
        // a caller cannot go on with a stale index.
        QCOMPARE(a_, 0);
    }
};

CORVANET_TEST_APPLESS_MAIN(TestNetlink)
#include "tst_netlink.moc"
