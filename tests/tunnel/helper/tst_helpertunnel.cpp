// The helper end to end, as root with wireguard-go: the helper runs in-process
// inside a private namespace A; a second wireguard-go plays the server, its
// UDP socket in A as well and its interface in namespace B. A tunnel brought
// up through the helper's socket must carry traffic to B, show a handshake and
// byte counts, and leave nothing behind (interface, rules, routes, engine)
// when the connection drops without "down" or the helper stops. Nothing leaves
// the test's namespaces.

#include "tunnel/helper/HelperTestKit.h"

#include "helper/Routing.h"
#include "helper/Session.h"
#include "support/TestMain.h"

#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <csignal>
#include <poll.h>
#include <sys/stat.h>

using namespace tunnel;
using namespace tunnel::testkit;
using nlohmann::json;

namespace {

// Builds a complete tunnel between two private namespaces and compares the kernel's state before
// and after it ends. TunnelStage::setUp() creates the namespaces, starts the peer engine and then
// the helper; a case connects a HelperClient, sends upRequest() and inspects links, rules, routes
// and processes over its own netlink socket. The tunnel belongs to the client's connection, so
// "down", closing the client or stopping the helper must each remove it. After "down" or stop()
// the checks look at once, while after a plain close they poll, because nothing tells the test
// when the helper has noticed.
constexpr std::uint16_t kPeerPort = 51999;

// The conversion result is not looked at, so `ip` has to be a valid dotted IPv4 literal.
sockaddr_in tunnelTestAddress(const char *ip, std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// Waits at most `ms` for data or, on a listening socket, for a connection. A timeout and a poll
// error both give false.
bool readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
}

// Picks the helper's rules by their priority, because a namespace also has the kernel's default
// rules and may hold foreign ones.
std::vector<sys::Rule> ourRules(sys::Netlink &nl, int family)
{
    std::vector<sys::Rule> all;
    std::vector<sys::Rule> ours;
    nl.listRules(family, all);
    for (const auto &r : all)
        if (helper::routing::isOurPriority(r.priority))
            ours.push_back(r);
    return ours;
}

// A reply without a log gives a JSON null here, which counts as not found, so the caller's check
// fails with the reply printed instead of throwing.
bool hasLine(const json &log, const std::string &part)
{
    if (!log.is_array())
        return false;
    for (const auto &l : log)
        if (l.is_string() && l.get<std::string>().find(part) != std::string::npos)
            return true;
    return false;
}

// The namespaces, keys and the playing server of one case.
struct TunnelStage {
    sys::Netns a; // helper, both engines' UDP
    sys::Netns b; // the server's side of the tunnel
    KeyPair helperKeys = makeKeyPair();
    KeyPair peerKeys = makeKeyPair();
    EnginePeer peer;
    QTemporaryDir dir;
    std::string socketPath;
    HelperInNamespace helper; // declared last: stopped first

    // Set by setUp() and read by upRequest(), so that both ends agree on the address families.
    // Call setUp() first.
    bool dualStack = false;

    // Returns an empty string or the first error. The peer engine is started before the helper, so
    // it is already there to answer when a case brings its tunnel up.
    std::string setUp(bool withIpv6 = false)
    {
        dualStack = withIpv6;
        if (!dir.isValid())
            return "no temporary folder";
        // A folder the helper has to create.
        socketPath = dir.path().toStdString() + "/run/helper.sock";
        if (auto e = sys::Netns::create(a); !e.empty())
            return e;
        if (auto e = sys::Netns::create(b); !e.empty())
            return e;
        if (helperKeys.privateKey.empty() || peerKeys.privateKey.empty())
            return "no key pair";
        // What the server accepts from the helper's key. These must match "addresses" in
        // upRequest(): WireGuard drops a decrypted packet whose source is not among the peer's
        // allowed addresses.
        std::vector<std::string> ours{"10.100.0.2/32"};
        if (dualStack)
            ours.push_back("fd00:100::2/128");
        if (auto e = peer.start(a, b, uniqueIfname("cvp"), peerKeys, kPeerPort, helperKeys.publicKey, ours,
                                "10.100.0.1/24", {});
            !e.empty())
            return e;
        // The peer was started with its IPv4 address alone, so the IPv6 one is added to its
        // interface in B by hand.
        if (dualStack) {
            sys::Netlink inB;
            int index = 0;
            if (auto e = inB.open(b.fd()); !e.empty())
                return e;
            if (auto e = inB.linkIndex(peer.ifname(), index); !e.empty())
                return e;
            // The /64 also covers fd00:100::2, which gives B a route for its answers to the
            // helper's end.
            if (auto e = inB.addAddress(index, *sys::Cidr::parse("fd00:100::1/64")); !e.empty())
                return e;
        }
        // No uid is listed: these cases run as root, which the helper always lets in.
        helper::ServerOptions options;
        options.socketPath = socketPath;
        return helper.start(a.fd(), options);
    }

    json upRequest(const std::string &mode, const std::string &ifname) const
    {
        // The endpoint can be loopback because both engines have their UDP sockets in A. A
        // keepalive of one second makes the engine send by itself, so a handshake does not depend
        // on test traffic. The extra braces around the peer make "peers" an array with one object.
        json r = json{{"op", "up"},
                    {"mode", mode},
                    {"interface", ifname},
                    {"mtu", 1380},
                    {"addresses", {"10.100.0.2/32"}},
                    {"private_key", helperKeys.privateKey},
                    {"peers",
                     {{{"public_key", peerKeys.publicKey},
                       {"endpoint", "127.0.0.1:" + std::to_string(kPeerPort)},
                       {"allowed_ips", {"0.0.0.0/0"}},
                       {"persistent_keepalive", 1}}}},
                    {"direct", {"192.0.2.7/32"}},
                    {"dns", {"10.100.250.1"}}};
        // Adds the IPv6 counterparts to the same arrays, so one request describes both families.
        if (dualStack) {
            r["addresses"].push_back("fd00:100::2/128");
            r["peers"][0]["allowed_ips"].push_back("::/0");
            r["direct"].push_back("2001:db8::7/128");
        }
        return r;
    }
};

// Polls "stats" until a handshake shows and bytes went both ways.
json waitForTraffic(HelperClient &client)
{
    // Holds the last reply, which is returned even when the time runs out; callers have to check
    // its values.
    json stats;
    waitFor(
        [&] {
            stats = client.request({{"op", "stats"}});
            // A lost connection gives a JSON null, and value() throws on anything but an object,
            // hence the first test. The 0LL and 0ULL defaults also set the type that is read:
            // milliseconds since 1970 do not fit an int.
            return stats.is_object() && stats.value("handshake_ms", 0LL) > 0 && stats.value("rx", 0ULL) > 0 &&
                   stats.value("tx", 0ULL) > 0;
        },
        8000);
    return stats;
}

} // namespace

class TestHelperTunnel : public QObject {
    Q_OBJECT
private slots:
    // Runs before each case, and a skip here skips just the case that was about to start.
    void init()
    {
        if (!runningAsRoot())
            QSKIP("needs root: namespaces, tun devices, routes and rules");
        // Every case but the stale-rule one runs engines.
        if (!wireguardGoInstalled() && QLatin1String(QTest::currentTestFunction()) != "staleRulesAreRemovedAtStart")
            QSKIP("wireguard-go is not installed at /usr/bin/wireguard-go");
    }

    void tunModeCarriesTrafficAndCleansUpOnDrop()
    {
        TunnelStage s;
        QCOMPARE(QString::fromStdString(s.setUp()), QString());
        struct stat st {};
        // No waiting is needed: start() returns after the server has opened its socket.
        QCOMPARE(::stat(s.socketPath.c_str(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0666));

        HelperClient client;
        QCOMPARE(QString::fromStdString(client.connect(s.socketPath)), QString());
        // findEnginePid() searches the processes of the whole machine by interface name, so the
        // name has to be unique to this case.
        const std::string ifname = uniqueIfname("cvh");
        const json up = client.request(s.upRequest("tun", ifname));
        QVERIFY2(up.value("ok", false), up.dump().c_str());
        QCOMPARE(up["interface"], ifname);
        // A test namespace is not where resolved lives: DNS is skipped, saying so.
        QVERIFY2(hasLine(up["log"], "DNS not set"), up.dump().c_str());
        QVERIFY(hasLine(up["log"], "engine started"));

        sys::Netlink nl;
        // A netlink socket stays tied to the namespace it was opened for, so the test can watch A
        // without entering it.
        QVERIFY(nl.open(s.a.fd()).empty());
        int index = 0;
        QVERIFY(nl.linkIndex(ifname, index).empty());
        std::vector<sys::Cidr> addresses;
        QVERIFY(nl.listAddresses(index, addresses).empty());
        // The kernel adds an IPv6 link-local address by itself; ours is the IPv4 one.
        std::erase_if(addresses, [](const sys::Cidr &c) { return c.family() != AF_INET; });
        QCOMPARE(addresses, std::vector<sys::Cidr>{*sys::Cidr::parse("10.100.0.2/32")});
        // The first tunnel of a fresh helper gets slot 0, and the slot decides its routing table.
        const std::uint32_t table = helper::routing::tableFor(0);
        std::vector<sys::Route> routes;
        QVERIFY(nl.listRoutes(AF_INET, table, routes).empty());
        QCOMPARE(routes.size(), std::size_t(1));
        QCOMPARE(routes[0].destination, *sys::Cidr::parse("0.0.0.0/0"));
        QCOMPARE(routes[0].ifindex, index);
        const auto rules = ourRules(nl, AF_INET);
        QCOMPARE(rules.size(), std::size_t(3));
        // Inverted match: packets without the mark use the tunnel's table. Marked packets pass it
        // by, which is what keeps encrypted UDP from being routed back into the tunnel that
        // produced it.
        QVERIFY(std::any_of(rules.begin(), rules.end(), [&](const sys::Rule &r) {
            return r.invert && r.fwmark == helper::routing::kFwmark && r.table == table;
        }));
        // Looks in the main table first but ignores a result with prefix length 0, the default
        // route. More specific routes, such as the one to a local network, therefore still win
        // over the tunnel.
        QVERIFY(std::any_of(rules.begin(), rules.end(), [](const sys::Rule &r) {
            return r.table == sys::kMainTable && r.suppressPrefixLength == 0;
        }));
        // The "direct" address from upRequest() is sent to the main table and so goes around the
        // tunnel.
        QVERIFY(std::any_of(rules.begin(), rules.end(), [](const sys::Rule &r) {
            return r.destination && *r.destination == *sys::Cidr::parse("192.0.2.7/32") && r.table == sys::kMainTable;
        }));
        // An IPv4-only config adds no IPv6 rules.
        QVERIFY(ourRules(nl, AF_INET6).empty());
        // Remembered now, because after the tunnel ends the process can no longer be found by its
        // name.
        const pid_t engine = findEnginePid(ifname);
        QVERIFY(engine > 0);

        // A datagram from A to the server's tunnel address arrives in B from
        // our tunnel address, and the answer comes back the same way.
        sys::UniqueFd server;
        sys::UniqueFd sender;
        // A socket belongs for good to the namespace it was made in, so this one thread can play
        // both ends.
        QVERIFY(s.b.socket(AF_INET, SOCK_DGRAM, 0, server).empty());
        QVERIFY(s.a.socket(AF_INET, SOCK_DGRAM, 0, sender).empty());
        sockaddr_in listen = tunnelTestAddress("10.100.0.1", 7777);
        QCOMPARE(::bind(server.get(), reinterpret_cast<sockaddr *>(&listen), sizeof(listen)), 0);
        bool arrived = false;
        sockaddr_in from{};
        // UDP does not resend, and a datagram may be lost while the tunnel is still coming up.
        // With nothing arriving, 25 tries of 200 ms wait about five seconds.
        for (int i = 0; i < 25 && !arrived; ++i) {
            ::sendto(sender.get(), "ping", 4, 0, reinterpret_cast<sockaddr *>(&listen), sizeof(listen));
            if (readable(server.get(), 200)) {
                char buf[16];
                socklen_t len = sizeof(from);
                arrived = ::recvfrom(server.get(), buf, sizeof(buf), 0, reinterpret_cast<sockaddr *>(&from), &len) == 4;
            }
        }
        QVERIFY(arrived);
        char fromText[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, fromText, sizeof(fromText));
        // The sender was never bound, so this shows that routing chose the tunnel interface and
        // its address.
        QCOMPARE(QString::fromLatin1(fromText), QStringLiteral("10.100.0.2"));
        // Answers to the address and port seen in B, so the way back is tested and not assumed.
        QCOMPARE(::sendto(server.get(), "pong", 4, 0, reinterpret_cast<sockaddr *>(&from), sizeof(from)), ssize_t(4));
        QVERIFY(readable(sender.get(), 3000));

        const json stats = waitForTraffic(client);
        QVERIFY2(stats.value("ok", false), stats.dump().c_str());
        // Wall clock time, because the handshake is reported in milliseconds since 1970.
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        const auto handshake = stats["handshake_ms"].get<long long>();
        // Accepts a handshake from the last minute and allows one second ahead for rounding. With
        // now at 1000000, values from 940001 to 1001000 pass.
        QVERIFY2(handshake > now - 60000 && handshake <= now + 1000, stats.dump().c_str());
        QVERIFY(stats["rx"].get<unsigned long long>() > 0);
        QVERIFY(stats["tx"].get<unsigned long long>() > 0);
        // The engine's lines arrive with stats, never a key.
        const json later = client.request({{"op", "stats"}});
        for (const json *j : {&up, &stats, &later})
            QVERIFY(j->dump().find(s.helperKeys.privateKey) == std::string::npos);

        // The core's process "dies": no "down", just the connection gone.
        client.close();
        // The helper learns of the drop from the closed socket and cleans up on its own thread, so
        // the test has to poll.
        QVERIFY(waitFor([&] { return !nl.linkExists(ifname); }, 5000));
        QVERIFY(waitFor([&] { return ourRules(nl, AF_INET).empty(); }, 2000));
        QVERIFY(nl.listRoutes(AF_INET, table, routes).empty());
        // The vector held one route from the earlier listing, so this also relies on the new
        // listing having replaced it.
        QVERIFY(routes.empty());
        // Ended and reaped, not left a zombie.
        QVERIFY(waitFor([&] { return ::kill(engine, 0) != 0; }, 3000));
        QCOMPARE(findEnginePid(ifname), 0);
        // The peer engine is not the helper's to stop.
        QVERIFY(s.peer.engine().running());
    }

    void tunModeDualStack()
    {
        TunnelStage s;
        QCOMPARE(QString::fromStdString(s.setUp(true)), QString());
        bool ipv6 = false;
        // Asked inside A, since IPv6 can be switched off for one namespace and not for another.
        s.a.run([&] { ipv6 = helper::ipv6Enabled(); });
        if (!ipv6)
            QSKIP("IPv6 is disabled in this kernel");
        HelperClient client;
        QVERIFY(client.connect(s.socketPath).empty());
        const std::string ifname = uniqueIfname("cvh");
        const json up = client.request(s.upRequest("tun", ifname));
        QVERIFY2(up.value("ok", false), up.dump().c_str());

        sys::Netlink nl;
        QVERIFY(nl.open(s.a.fd()).empty());
        const std::uint32_t table = helper::routing::tableFor(0);
        std::vector<sys::Route> routes;
        QVERIFY(nl.listRoutes(AF_INET6, table, routes).empty());
        QCOMPARE(routes.size(), std::size_t(1));
        QCOMPARE(routes[0].destination, *sys::Cidr::parse("::/0"));
        const auto v6 = ourRules(nl, AF_INET6);
        // The same three kinds as for IPv4: tunnel table, main table without its default route,
        // and one direct address. The IPv4 set must be complete beside it.
        QCOMPARE(v6.size(), std::size_t(3));
        QVERIFY(std::any_of(v6.begin(), v6.end(), [](const sys::Rule &r) {
            return r.destination && *r.destination == *sys::Cidr::parse("2001:db8::7/128");
        }));
        QCOMPARE(ourRules(nl, AF_INET).size(), std::size_t(3));

        sys::UniqueFd server;
        sys::UniqueFd sender;
        QVERIFY(s.b.socket(AF_INET6, SOCK_DGRAM, 0, server).empty());
        QVERIFY(s.a.socket(AF_INET6, SOCK_DGRAM, 0, sender).empty());
        sockaddr_in6 listen{};
        listen.sin6_family = AF_INET6;
        listen.sin6_port = htons(7777);
        ::inet_pton(AF_INET6, "fd00:100::1", &listen.sin6_addr);
        QCOMPARE(::bind(server.get(), reinterpret_cast<sockaddr *>(&listen), sizeof(listen)), 0);
        bool arrived = false;
        sockaddr_in6 from{};
        // Repeated for the same reason as in the IPv4 case: a datagram lost during the start is
        // not sent again by the kernel.
        for (int i = 0; i < 25 && !arrived; ++i) {
            ::sendto(sender.get(), "ping6", 5, 0, reinterpret_cast<sockaddr *>(&listen), sizeof(listen));
            if (readable(server.get(), 200)) {
                char buf[16];
                socklen_t len = sizeof(from);
                arrived = ::recvfrom(server.get(), buf, sizeof(buf), 0, reinterpret_cast<sockaddr *>(&from), &len) == 5;
            }
        }
        QVERIFY(arrived);
        char fromText[INET6_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET6, &from.sin6_addr, fromText, sizeof(fromText));
        QCOMPARE(QString::fromLatin1(fromText), QStringLiteral("fd00:100::2"));

        // The answer is sent after the cleanup, so the checks that follow look once and do not
        // poll.
        QCOMPARE(client.request({{"op", "down"}})["ok"], true);
        QVERIFY(ourRules(nl, AF_INET6).empty());
        QVERIFY(nl.listRoutes(AF_INET6, table, routes).empty());
        QVERIFY(routes.empty());
    }

    void takenNameAndSecondTunnel()
    {
        TunnelStage s;
        QCOMPARE(QString::fromStdString(s.setUp()), QString());
        // Asking for the peer's own name: it exists in A, so the helper picks another.
        HelperClient first;
        QVERIFY(first.connect(s.socketPath).empty());
        const json up = first.request(s.upRequest("tun", s.peer.ifname()));
        QVERIFY2(up.value("ok", false), up.dump().c_str());
        const std::string chosen = up["interface"];
        QVERIFY(chosen != s.peer.ifname());
        // A search from position 0 that must match there, that is, "starts with": the replacement
        // name carries the helper's own prefix.
        QVERIFY(chosen.rfind("corvanet", 0) == 0);
        QVERIFY2(hasLine(up["log"], "is taken"), up.dump().c_str());
        // One tunnel per connection.
        const json again = first.request(s.upRequest("tun", uniqueIfname("cvh")));
        // The refusal must leave the first tunnel and the connection usable, as the "down" below
        // is sent over the same client.
        QCOMPARE(again["ok"], false);
        // "down" answers and removes everything at once.
        sys::Netlink nl;
        QVERIFY(nl.open(s.a.fd()).empty());
        QCOMPARE(first.request({{"op", "down"}})["ok"], true);
        // No polling here, on purpose: a "down" that answered before removing the link, the rules
        // and the engine would fail.
        QVERIFY(!nl.linkExists(chosen));
        QVERIFY(ourRules(nl, AF_INET).empty());
        QVERIFY(findEnginePid(chosen) == 0);
    }

    void stoppingTheHelperEndsEveryTunnel()
    {
        TunnelStage s;
        QCOMPARE(QString::fromStdString(s.setUp()), QString());
        HelperClient client;
        QVERIFY(client.connect(s.socketPath).empty());
        const std::string ifname = uniqueIfname("cvh");
        QVERIFY(client.request(s.upRequest("tun", ifname)).value("ok", false));
        QVERIFY(findEnginePid(ifname) > 0);
        sys::Netlink nl;
        QVERIFY(nl.open(s.a.fd()).empty());
        // Returns after the server's thread has been joined, so whatever the helper cleans up is
        // gone by now and the checks need no waiting.
        s.helper.stop();
        QVERIFY(!nl.linkExists(ifname));
        QVERIFY(ourRules(nl, AF_INET).empty());
        QVERIFY(findEnginePid(ifname) == 0);
        // Its own socket file is gone too, and the client sees the end.
        struct stat st {};
        QVERIFY(::stat(s.socketPath.c_str(), &st) != 0);
        QVERIFY(client.answer(nullptr, 2000).is_null());
    }

    void proxyModeSocketReachesTheServer()
    {
        TunnelStage s;
        QCOMPARE(QString::fromStdString(s.setUp()), QString());
        sys::UniqueFd listener;
        // The service listens in B, which A can reach through the tunnel alone.
        QVERIFY(s.b.socket(AF_INET, SOCK_STREAM, 0, listener).empty());
        sockaddr_in service = tunnelTestAddress("10.100.0.1", 8080);
        QCOMPARE(::bind(listener.get(), reinterpret_cast<sockaddr *>(&service), sizeof(service)), 0);
        QCOMPARE(::listen(listener.get(), 4), 0);

        HelperClient client;
        QVERIFY(client.connect(s.socketPath).empty());
        const std::string ifname = uniqueIfname("cvx");
        // In this mode the helper sets up no routing in A. It keeps the interface in a namespace
        // of its own and hands out sockets made there.
        const json up = client.request(s.upRequest("proxy", ifname));
        QVERIFY2(up.value("ok", false), up.dump().c_str());
        QCOMPARE(up["interface"], ifname);
        // The interface lives in the private namespace; A's routing is untouched.
        sys::Netlink nl;
        QVERIFY(nl.open(s.a.fd()).empty());
        QVERIFY(!nl.linkExists(ifname));
        QVERIFY(ourRules(nl, AF_INET).empty());
        // Found even though the interface is not in A: /proc lists processes whatever network
        // namespace they are in.
        const pid_t engine = findEnginePid(ifname);
        QVERIFY(engine > 0);

        sys::UniqueFd socket;
        // The descriptor travels with the answer over the helper's Unix socket. "family" is the IP
        // version, 4 or 6, and not an AF_ constant.
        const json answer = client.request({{"op", "socket"}, {"family", 4}}, &socket);
        QVERIFY2(answer.value("ok", false), answer.dump().c_str());
        QVERIFY(socket.valid());
        // On Linux the send timeout also limits connect(), so a tunnel that carries nothing fails
        // the case after eight seconds instead of hanging it.
        timeval timeout{8, 0};
        ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
        ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        QCOMPARE(::connect(socket.get(), reinterpret_cast<sockaddr *>(&service), sizeof(service)), 0);
        // Its source is the tunnel address: it was made in the tunnel's namespace.
        sockaddr_in local{};
        socklen_t len = sizeof(local);
        QCOMPARE(::getsockname(socket.get(), reinterpret_cast<sockaddr *>(&local), &len), 0);
        char localText[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &local.sin_addr, localText, sizeof(localText));
        QCOMPARE(QString::fromLatin1(localText), QStringLiteral("10.100.0.2"));

        // Checked first because accept4() on this blocking listener would wait without limit if no
        // connection came.
        QVERIFY(readable(listener.get(), 5000));
        sys::UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        QVERIFY(accepted.valid());
        QCOMPARE(::send(socket.get(), "hello", 5, MSG_NOSIGNAL), ssize_t(5));
        char buf[8] = {};
        QVERIFY(readable(accepted.get(), 5000));
        QCOMPARE(::recv(accepted.get(), buf, sizeof(buf), 0), ssize_t(5));
        QCOMPARE(QByteArray(buf, 5), QByteArray("hello"));
        QCOMPARE(::send(accepted.get(), "world", 5, MSG_NOSIGNAL), ssize_t(5));
        // Needs no readable() before it: the receive timeout set above bounds this call.
        QCOMPARE(::recv(socket.get(), buf, sizeof(buf), 0), ssize_t(5));
        QCOMPARE(QByteArray(buf, 5), QByteArray("world"));

        const json stats = waitForTraffic(client);
        QVERIFY2(stats.value("ok", false), stats.dump().c_str());
        // An IPv6 socket can be had as well (this config has no IPv6 route).
        sys::UniqueFd v6;
        QVERIFY(client.request({{"op", "socket"}, {"family", 6}}, &v6).value("ok", false));
        QVERIFY(v6.valid());

        client.close();
        // Signal 0 just asks whether the pid exists. A zombie still does, so this passes once the
        // helper has reaped its engine as well as ended it.
        QVERIFY(waitFor([&] { return ::kill(engine, 0) != 0; }, 5000));
        QCOMPARE(findEnginePid(ifname), 0);
        // The engine's control socket must be dead too, or a later tunnel of that name would seem
        // to have an engine.
        QVERIFY(!sys::Uapi().answers(ifname));
        // The connection made through the tunnel is cut off with it.
        socket.reset();
        QVERIFY(s.peer.engine().running());
    }

    void staleRulesAreRemovedAtStart()
    {
        // A bare namespace is enough: the cleanup happens when the helper starts, with no engine
        // and no peer, so this case also runs without wireguard-go.
        sys::Netns a;
        QVERIFY(sys::Netns::create(a).empty());
        sys::Netlink nl;
        QVERIFY(nl.open(a.fd()).empty());
        // What a killed helper would have left in slot 1, and rules that are not ours.
        sys::Rule tunnelRule;
        tunnelRule.priority = helper::routing::tunnelPriority(1);
        tunnelRule.table = helper::routing::tableFor(1);
        tunnelRule.fwmark = helper::routing::kFwmark;
        tunnelRule.invert = true;
        sys::Rule suppress;
        // An IPv6 rule beside the IPv4 one, so a cleanup that looks at a single family fails.
        suppress.family = AF_INET6;
        suppress.priority = helper::routing::suppressPriority(1);
        suppress.suppressPrefixLength = 0;
        sys::Rule foreign;
        foreign.priority = 100;
        foreign.table = 100;
        sys::Rule foreignTable; // in our range of priorities but someone else's table
        foreignTable.priority = helper::routing::directPriority(2);
        // A priority in the helper's range is not enough to claim a rule. This one has to survive
        // because its table is not one of the helper's.
        foreignTable.table = 4242;
        for (const auto &r : {tunnelRule, suppress, foreign, foreignTable})
            QCOMPARE(QString::fromStdString(nl.addRule(r)), QString());
        // A route needs a device, and loopback is the one a new namespace already has.
        int lo = 0;
        QVERIFY(nl.linkIndex("lo", lo).empty());
        // Routes outlive the rules that point to their table, so the helper has to empty the
        // slot's table as well.
        QVERIFY(nl.addRoute(*sys::Cidr::parse("10.5.0.0/16"), lo, helper::routing::tableFor(1)).empty());

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Declared after the namespace and the folder, so it is stopped before either of them goes
        // away.
        HelperInNamespace helper;
        helper::ServerOptions options;
        options.socketPath = dir.path().toStdString() + "/helper.sock";
        // start() returns once open() is done, so the cleanup has to be part of opening for the
        // single look below to find it finished.
        QCOMPARE(QString::fromStdString(helper.start(a.fd(), options)), QString());

        std::vector<sys::Rule> v4;
        std::vector<sys::Rule> v6;
        QVERIFY(nl.listRules(AF_INET, v4).empty());
        QVERIFY(nl.listRules(AF_INET6, v6).empty());
        // Compares whole rules as the kernel lists them, so a leftover counts when it equals what
        // was added above.
        QCOMPARE(std::count(v4.begin(), v4.end(), tunnelRule), 0);
        QCOMPARE(std::count(v6.begin(), v6.end(), suppress), 0);
        // Exactly one: the foreign rules must be neither removed nor added a second time.
        QCOMPARE(std::count(v4.begin(), v4.end(), foreign), 1);
        QCOMPARE(std::count(v4.begin(), v4.end(), foreignTable), 1);
        std::vector<sys::Route> routes;
        QVERIFY(nl.listRoutes(AF_INET, helper::routing::tableFor(1), routes).empty());
        QVERIFY(routes.empty());
    }
};

CORVANET_TEST_APPLESS_MAIN(TestHelperTunnel)
#include "tst_helpertunnel.moc"
