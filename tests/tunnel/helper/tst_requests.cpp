// What the helper accepts from a core before it touches the system: every
// request is checked whole (operations, members, names, numbers, prefixes,
// endpoints, keys), one connection holds at most one tunnel, answers carry
// the session's log within the message limit, and access is by uid or group.
// No root needed: sessions here are stand-ins that record what they were asked.

#include "helper/Access.h"
#include "helper/Connection.h"
#include "helper/Request.h"
#include "common/HelperProtocol.h"
#include "support/TestMain.h"

#include <QtTest>

#include <nlohmann/json.hpp>

#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/eventfd.h>

using namespace tunnel::helper;
using nlohmann::json;

namespace {

// The keys have fixed roles: kKeyA is the private key of the sample request, kKeyB the default
// public key of a peer, and kKeyC the pre-shared key in upValuesAsParsed(). The patches in
// upValidation_data() spell kKeyB and kKeyC out as text, so a change here has to be made there
// too.
const char kKeyA[] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
const char kKeyB[] = "//79/Pv6+fj39vX08/Lx8O/u7ezr6uno5+bl5OPi4eA=";
const char kKeyC[] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

// Builds one valid peer. upLimits() passes its own key, because a peer list may not repeat a
// public key. The allowed IPs cover both families, which upValuesAsParsed() relies on.
json requestsTestPeer(const char *key = kKeyB)
{
    return json{{"public_key", key},
                {"endpoint", "127.0.0.1:51820"},
                {"allowed_ips", {"0.0.0.0/0", "::/0"}},
                {"persistent_keepalive", 25}};
}

// A complete and valid "up" that the tests start from and then change in one respect, so that an
// error can be traced to that change. The inner braces around a single value matter: they make a
// JSON list of one, and the parser refuses a bare string for addresses.
json requestsTestUp()
{
    return json{{"op", "up"},
                {"mode", "tun"},
                {"interface", "corvanet0"},
                {"mtu", 1420},
                {"addresses", {"10.100.0.2/32"}},
                {"private_key", kKeyA},
                {"peers", {requestsTestPeer()}},
                {"direct", {"192.0.2.7/32"}},
                {"dns", {"10.100.250.1"}}};
}

// Records what the connection asked of it.
struct FakeRecord {
    // Counts and settings live here and not in the session, because the connection destroys its
    // session on "down" and the test still has to read them afterwards.
    int created = 0;
    int ups = 0;
    int downs = 0;
    // What FakeSession::up() returns. Empty means success; other text is the failure that the
    // answer should carry as its error.
    std::string failUp;
    Mode mode = Mode::Tun;
    // Handed out once: takeLog() empties the list, so later answers from the same record have no
    // lines left to report.
    std::vector<std::string> logLines{"engine started", "configured"};
};

// Stands in for the real tunnel behind a Connection. It touches no interface, returns fixed values
// and writes what it was asked into the shared FakeRecord.
class FakeSession : public Session {
public:
    // Counting in the constructor shows whether the connection built a session at all, even one
    // whose up() was never called.
    explicit FakeSession(FakeRecord &r) : r_(r) { ++r_.created; }
    std::string up(const TunnelConfig &config) override
    {
        ++r_.ups;
        // Mode and name are kept from the config because the connection asks the session for them
        // later: the name goes into the "up" answer, and the mode decides whether sockets may be
        // handed out.
        mode_ = config.mode;
        name_ = config.interfaceName;
        return r_.failUp;
    }
    std::string interfaceName() const override { return name_; }
    Mode mode() const override { return mode_; }
    std::string stats(Stats &out) override
    {
        // Three different numbers, so that swapped fields would show: 1700000000123 has to come
        // back as handshake_ms, 4096 as rx and 2048 as tx.
        out = Stats{1700000000123, 4096, 2048};
        return {};
    }
    std::string openSocket(int family, tunnel::sys::UniqueFd &out) override
    {
        lastFamily = family;
        // An eventfd is a real descriptor that needs neither network nor privileges, which is
        // enough to check that one travels with the answer. Ownership passes to the caller through
        // out.
        out.reset(::eventfd(0, EFD_CLOEXEC));
        return {};
    }
    void down() override { ++r_.downs; }
    // The exchange returns the lines and leaves an empty list behind, so no line is reported
    // twice.
    std::vector<std::string> takeLog() override { return std::exchange(r_.logLines, {}); }
    int lastFamily = 0;

private:
    // A reference, so the record has to outlive the session. The tests declare the record before
    // the Connection, which makes it the last of the two to be destroyed.
    FakeRecord &r_;
    Mode mode_ = Mode::Tun;
    std::string name_;
};

// Each call makes a new session on the same record, so counts add up across sessions: up, down and
// up again on one connection gives ups == 2.
SessionFactory requestsTestFactory(FakeRecord &r)
{
    return [&r] { return std::make_unique<FakeSession>(r); };
}

// Sends the request through the same text path as a real one and parses the reply. An answer that
// is not JSON throws here. A descriptor in the answer is closed with the temporary, so
// proxySocketComesWithTheAnswer() calls handle() itself.
json answerOf(Connection &c, const json &request)
{
    return json::parse(c.handle(request.dump()).json);
}

} // namespace

// The slots test three layers apart from each other: parseRequest() on plain text, Connection with
// fake sessions, and AccessPolicy against the accounts of the machine. How much the last group
// covers therefore depends on where it runs.
class TestRequests : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before upValidation() and then runs that slot once per row. A row gives a
    // change to the valid request and the error it should cause.
    void upValidation_data()
    {
        QTest::addColumn<QString>("patch"); // merged into a valid "up"; null removes a member
        QTest::addColumn<QString>("error"); // expected part of the error; empty: accepted
        QTest::newRow("valid tun") << "{}" << "";
        QTest::newRow("valid proxy") << R"({"mode":"proxy"})" << "";
        // These four members are optional: the null values remove them from the request, and it is
        // still accepted.
        QTest::newRow("defaults: no interface, mtu, direct, dns")
            << R"({"interface":null,"mtu":null,"direct":null,"dns":null})" << "";
        QTest::newRow("bad mode") << R"({"mode":"tap"})" << "mode must be \"tun\" or \"proxy\"";
        QTest::newRow("mode not text") << R"({"mode":1})" << "mode must be";
        // The null removes the member before parsing, so this tests absence. A wrong type is the
        // row above, with a different error.
        QTest::newRow("mode missing") << R"({"mode":null})" << "missing mode";
        QTest::newRow("unknown member") << R"({"colour":"red"})" << "unknown member: colour";
        // Several unknown members are reported together, in the plural form. The order "a, b" is
        // stable because nlohmann's default object type sorts its keys.
        QTest::newRow("unknown members") << R"({"a":1,"b":2})" << "unknown members: a, b";
        QTest::newRow("interface with space") << R"({"interface":"wg 0"})" << "interface must be";
        // The name has 16 characters. Linux allows 15, since its 16-byte name buffer also holds
        // the terminating zero.
        QTest::newRow("interface too long") << R"({"interface":"abcdefghijklmnop"})" << "interface must be";
        QTest::newRow("interface path") << R"({"interface":"../x"})" << "interface must be";
        QTest::newRow("interface empty") << R"({"interface":""})" << "interface must be";
        // 575 and 9001 in the next row are the nearest integers outside the range, so a bound that
        // is off by one would be noticed.
        QTest::newRow("mtu too low") << R"({"mtu":575})" << "mtu must be between 576 and 9000";
        QTest::newRow("mtu too high") << R"({"mtu":9001})" << "mtu must be between 576 and 9000";
        // A fraction has to be refused and not cut down to 1420, which would otherwise be within
        // range.
        QTest::newRow("mtu fraction") << R"({"mtu":1420.5})" << "mtu must be an integer";
        QTest::newRow("mtu text") << R"({"mtu":"1420"})" << "mtu must be an integer";
        QTest::newRow("private key short") << R"({"private_key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg=="})"
                                           << "private_key is not a base64 key of 32 bytes";
        QTest::newRow("private key number") << R"({"private_key":5})" << "private_key must be a string";
        QTest::newRow("private key missing") << R"({"private_key":null})" << "missing private_key";
        QTest::newRow("address out of range") << R"({"addresses":["10.0.0.300/32"]})" << "addresses: not an address";
        // 33 is one more than the 32 bits of an IPv4 address. The row above has a valid prefix but
        // an octet above 255.
        QTest::newRow("address prefix too long") << R"({"addresses":["10.0.0.3/33"]})" << "addresses: not an address";
        QTest::newRow("addresses empty") << R"({"addresses":[]})" << "addresses must not be empty";
        QTest::newRow("addresses not a list") << R"({"addresses":"10.0.0.2/32"})" << "addresses must be a list";
        QTest::newRow("addresses missing") << R"({"addresses":null})" << "missing addresses";
        QTest::newRow("peers empty") << R"({"peers":[]})" << "peers must be a non-empty list";
        QTest::newRow("peers missing") << R"({"peers":null})" << "missing peers";
        QTest::newRow("peer not an object") << R"({"peers":["x"]})" << "peer 1 must be an object";
        // A merge patch replaces a list as a whole and does not merge into its elements. Each peer
        // row therefore writes out a full peer, valid except for the one point under test.
        QTest::newRow("peer key bad")
            << R"({"peers":[{"public_key":"x","endpoint":"1.2.3.4:5","allowed_ips":[]}]})"
            << "public_key of peer 1 is not a base64 key";
        QTest::newRow("peer psk bad")
            << R"({"peers":[{"public_key":"//79/Pv6+fj39vX08/Lx8O/u7ezr6uno5+bl5OPi4eA=","pre_shared_key":"AAAA","endpoint":"1.2.3.4:5","allowed_ips":[]}]})"
            << "pre_shared_key of peer 1 is not a base64 key";
        // An empty pre-shared key counts as none given and is accepted, unlike the malformed one
        // above. The row also shows that an empty allowed_ips list is valid, while the row further
        // down shows that a missing one is not.
        QTest::newRow("peer psk empty means none")
            << R"({"peers":[{"public_key":"//79/Pv6+fj39vX08/Lx8O/u7ezr6uno5+bl5OPi4eA=","pre_shared_key":"","endpoint":"1.2.3.4:5","allowed_ips":[]}]})"
            << "";
        QTest::newRow("peer unknown member")
            << R"({"peers":[{"public_key":"//79/Pv6+fj39vX08/Lx8O/u7ezr6uno5+bl5OPi4eA=","weight":1,"endpoint":"1.2.3.4:5","allowed_ips":[]}]})"
            << "unknown member in peer 1: weight";
        // Host names are refused even with a good port, so a core has to resolve the name before
        // it sends the request.
        QTest::newRow("peer endpoint name")
            << R"({"peers":[{"public_key":"//79/Pv6+fj39vX08/Lx8O/u7ezr6uno5+bl5OPi4eA=","endpoint":"vpn.example:51820","allowed_ips":[]}]})"
            << "endpoint of peer 1 is not a numeric address and port";
        QTest::newRow("peer endpoint missing")
            << R"({"peers":[{"public_key":"//79/Pv6+fj39vX08/Lx8O/u7ezr6uno5+bl5OPi4eA=","allowed_ips":[]}]})"
            << "missing endpoint of peer 1";
        QTest::newRow("peer allowed ip bad")
            << R"({"peers":[{"public_key":"//79/Pv6+fj39vX08/Lx8O/u7ezr6uno5+bl5OPi4eA=","endpoint":"[::1]:5","allowed_ips":["0.0.0.0/33"]}]})"
            << "allowed_ips of peer 1: not an address";
        QTest::newRow("peer allowed ips missing")
            << R"({"peers":[{"public_key":"//79/Pv6+fj39vX08/Lx8O/u7ezr6uno5+bl5OPi4eA=","endpoint":"[::1]:5"}]})"
            << "missing allowed_ips of peer 1";
        // 65536 is the first value that no longer fits in 16 bits; the next row tests the other
        // end with -1.
        QTest::newRow("peer keepalive too big")
            << R"({"peers":[{"public_key":"//79/Pv6+fj39vX08/Lx8O/u7ezr6uno5+bl5OPi4eA=","endpoint":"[::1]:5","allowed_ips":[],"persistent_keepalive":65536}]})"
            << "persistent_keepalive must be between 0 and 65535";
        QTest::newRow("peer keepalive negative")
            << R"({"peers":[{"public_key":"//79/Pv6+fj39vX08/Lx8O/u7ezr6uno5+bl5OPi4eA=","endpoint":"[::1]:5","allowed_ips":[],"persistent_keepalive":-1}]})"
            << "persistent_keepalive must be between";
        // The first peer is valid and the second lacks a port, so the error has to name peer 2.
        // Peers are counted from 1 in messages.
        QTest::newRow("second peer bad")
            << R"({"peers":[{"public_key":"//79/Pv6+fj39vX08/Lx8O/u7ezr6uno5+bl5OPi4eA=","endpoint":"[::1]:5","allowed_ips":[]},{"public_key":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","endpoint":"[::1]","allowed_ips":[]}]})"
            << "endpoint of peer 2";
        // The endpoints differ in their port, 5 and 6, so the repeat has to be recognised by the
        // public key alone.
        QTest::newRow("same peer twice")
            << R"({"peers":[{"public_key":"//79/Pv6+fj39vX08/Lx8O/u7ezr6uno5+bl5OPi4eA=","endpoint":"[::1]:5","allowed_ips":[]},{"public_key":"//79/Pv6+fj39vX08/Lx8O/u7ezr6uno5+bl5OPi4eA=","endpoint":"[::1]:6","allowed_ips":[]}]})"
            << "peer 2 repeats the public key";
        QTest::newRow("direct bad") << R"({"direct":["192.0.2.7/40"]})" << "direct: not an address";
        QTest::newRow("direct not a list") << R"({"direct":{"a":1}})" << "direct must be a list";
        QTest::newRow("dns name") << R"({"dns":["dns.example"]})" << "dns: not an address";
        // A DNS server is a single address, so even a full-length /32 is refused here, although
        // the same form is required to work in addresses and direct.
        QTest::newRow("dns prefix") << R"({"dns":["10.0.0.1/32"]})" << "dns: not an address";
        QTest::newRow("dns number") << R"({"dns":[1]})" << "dns must hold strings";
    }
    void upValidation()
    {
        QFETCH(QString, patch);
        QFETCH(QString, error);
        json r = requestsTestUp();
        // With merge patch rules a null deletes the member, other values replace it and "{}"
        // changes nothing. That is how one column can express missing, wrong and extra members.
        r.merge_patch(json::parse(patch.toStdString()));
        Request parsed;
        const QString got = QString::fromStdString(parseRequest(r.dump(), parsed));
        if (error.isEmpty()) {
            QCOMPARE(got, QString());
            QCOMPARE(parsed.op, Request::Op::Up);
        } else {
            // Rows may give just a part of the message, so the test looks for it anywhere and
            // prints the full text on a mismatch.
            QVERIFY2(got.contains(error), qPrintable(got));
        }
        // An error never repeats a key.
        for (const char *key : {kKeyA, kKeyB, kKeyC, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg=="})
            QVERIFY(!got.contains(QLatin1String(key)));
    }

    void upLimits()
    {
        json r = requestsTestUp();
        r["peers"] = json::array();
        // Seventeen peers, one more than allowed. Removing the last one below leaves exactly 16,
        // which has to pass.
        for (int i = 0; i < 17; ++i) {
            tunnel::sys::Key k{};
            // The first byte runs from 1 to 17 so that all keys differ. With equal keys the rule
            // against repeated peers could answer before the limit does.
            k[0] = std::uint8_t(i + 1);
            r["peers"].push_back(requestsTestPeer(tunnel::sys::keyToBase64(k).c_str()));
        }
        Request parsed;
        QCOMPARE(QString::fromStdString(parseRequest(r.dump(), parsed)), QStringLiteral("at most 16 peers"));
        // The argument is an index: this removes the seventeenth peer.
        r["peers"].erase(16);
        QCOMPARE(QString::fromStdString(parseRequest(r.dump(), parsed)), QString());
        // Allowed IPs count over all peers.
        json many = json::array();
        // 70 prefixes are few for one peer, but 16 peers with 70 each make 1120, above 1024. All
        // peers get the same list, so the limit has to count entries and not distinct prefixes.
        for (int i = 0; i < 70; ++i)
            many.push_back("10." + std::to_string(i) + ".0.0/16");
        for (auto &p : r["peers"])
            p["allowed_ips"] = many;
        QVERIFY(QString::fromStdString(parseRequest(r.dump(), parsed)).contains(QStringLiteral("at most 1024 allowed IPs")));
    }

    // Checks that accepted values reach TunnelConfig unchanged. Keys and the endpoint are turned
    // back into text and compared with what was sent.
    void upValuesAsParsed()
    {
        json r = requestsTestUp();
        r["peers"][0]["pre_shared_key"] = kKeyC;
        r["peers"][0]["endpoint"] = "[::1]:51820";
        r["addresses"] = {"10.100.0.2/32", "fd00::2/128"};
        Request parsed;
        QCOMPARE(QString::fromStdString(parseRequest(r.dump(), parsed)), QString());
        const TunnelConfig &c = parsed.up;
        QCOMPARE(c.mode, Mode::Tun);
        QCOMPARE(c.interfaceName, std::string("corvanet0"));
        QCOMPARE(c.mtu, 1420);
        QCOMPARE(c.addresses.size(), std::size_t(2));
        QCOMPARE(tunnel::sys::keyToBase64(c.privateKey), std::string(kKeyA));
        QCOMPARE(c.peers.size(), std::size_t(1));
        QCOMPARE(tunnel::sys::keyToBase64(c.peers[0].publicKey), std::string(kKeyB));
        QVERIFY(c.peers[0].presharedKey.has_value());
        QCOMPARE(c.peers[0].endpoint.text(), std::string("[::1]:51820"));
        QCOMPARE(c.peers[0].persistentKeepalive, 25);
        QCOMPARE(c.peers[0].allowedIps.size(), std::size_t(2));
        QCOMPARE(c.direct.size(), std::size_t(1));
        QCOMPARE(c.dns.size(), std::size_t(1));
        // IPv4 and IPv6 both occur in the addresses and in the allowed IPs of this request. The
        // minimal request below has no IPv6 value left, so there the second check has to turn
        // false.
        QVERIFY(c.hasFamily(AF_INET));
        QVERIFY(c.hasFamily(AF_INET6));

        json minimal = requestsTestUp();
        minimal.erase("interface");
        minimal.erase("mtu");
        minimal["peers"][0]["allowed_ips"] = {"10.0.0.0/8"};
        minimal["peers"][0].erase("persistent_keepalive");
        // The request is parsed into the object that still holds the first result. Values left
        // over from it would show: a keepalive of 25 where 0 is expected, or IPv6 still reported.
        QVERIFY(parseRequest(minimal.dump(), parsed).empty());
        QCOMPARE(parsed.up.interfaceName, std::string(kDefaultInterface));
        QCOMPARE(parsed.up.mtu, kDefaultMtu);
        QCOMPARE(parsed.up.peers[0].persistentKeepalive, 0);
        QVERIFY(!parsed.up.hasFamily(AF_INET6));
    }

    // Rows are whole request lines and not patches, because several of them are not valid JSON or
    // not an object.
    void otherOps_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("error");
        QTest::newRow("stats") << R"({"op":"stats"})" << "";
        QTest::newRow("down") << R"({"op":"down"})" << "";
        QTest::newRow("socket 4") << R"({"op":"socket","family":4})" << "";
        QTest::newRow("socket 6") << R"({"op":"socket","family":6})" << "";
        // The family is the IP version number, 4 or 6, and not an AF_ constant. The text "4" in
        // the next row is not converted either.
        QTest::newRow("socket family 5") << R"({"op":"socket","family":5})" << "family must be 4 or 6";
        QTest::newRow("socket family text") << R"({"op":"socket","family":"4"})" << "family must be 4 or 6";
        QTest::newRow("socket no family") << R"({"op":"socket"})" << "missing family";
        // Operations without arguments are as strict as "up": an extra member is refused and not
        // ignored.
        QTest::newRow("stats with extra") << R"({"op":"stats","verbose":true})" << "unknown member: verbose";
        QTest::newRow("down with extra") << R"({"op":"down","force":1})" << "unknown member: force";
        QTest::newRow("unknown op") << R"({"op":"reboot"})" << "unknown op: \"reboot\"";
        QTest::newRow("op not text") << R"({"op":7})" << "op must be a string";
        QTest::newRow("no op") << R"({})" << "missing op";
        QTest::newRow("array") << R"([1,2])" << "not a JSON object";
        QTest::newRow("not JSON") << "up please" << "not a JSON object";
        QTest::newRow("truncated") << R"({"op":"stats")" << "not a JSON object";
    }
    void otherOps()
    {
        QFETCH(QString, line);
        QFETCH(QString, error);
        Request parsed;
        const QString got = QString::fromStdString(parseRequest(line.toStdString(), parsed));
        if (error.isEmpty())
            QCOMPARE(got, QString());
        else
            QVERIFY2(got.contains(error), qPrintable(got));
    }

    // Walks one connection through its whole life; the steps build on each other and on the counts
    // in rec, so their order matters.
    void oneTunnelPerConnection()
    {
        FakeRecord rec;
        Connection c(requestsTestFactory(rec), "[test] ");
        // Nothing up yet.
        QCOMPARE(answerOf(c, {{"op", "stats"}})["error"], "no tunnel is up");
        // The request itself is valid, so the refusal has to come from the missing session. Once a
        // tunnel in tun mode is up, the same request gets a different error further down.
        QCOMPARE(answerOf(c, {{"op", "socket"}, {"family", 4}})["error"], "no tunnel is up");
        // A refused request never creates a session.
        json bad = requestsTestUp();
        bad["mode"] = "tap";
        QCOMPARE(answerOf(c, bad)["ok"], false);
        // Zero shows that the request is checked in full before the factory is called.
        QCOMPARE(rec.created, 0);

        const json up = answerOf(c, requestsTestUp());
        QCOMPARE(up["ok"], true);
        QCOMPARE(up["interface"], "corvanet0");
        QCOMPARE(up["log"], json({"engine started", "configured"}));
        QCOMPARE(rec.ups, 1);

        const json second = answerOf(c, requestsTestUp());
        QCOMPARE(second["ok"], false);
        QCOMPARE(second["error"], "a tunnel is already up on this connection");
        QCOMPARE(rec.ups, 1);
        // The second "up" has to be refused before another session is made, and the running one
        // stays as it was: the "stats" below still succeeds.
        QCOMPARE(rec.created, 1);

        const json stats = answerOf(c, {{"op", "stats"}});
        QCOMPARE(stats["ok"], true);
        QCOMPARE(stats["handshake_ms"], 1700000000123);
        QCOMPARE(stats["rx"], 4096);
        QCOMPARE(stats["tx"], 2048);
        // Just the type is checked, since the first "up" already took both log lines.
        QVERIFY(stats["log"].is_array());

        QCOMPARE(answerOf(c, {{"op", "socket"}, {"family", 4}})["error"], "sockets are for proxy mode only");

        QCOMPARE(answerOf(c, {{"op", "down"}})["ok"], true);
        QCOMPARE(rec.downs, 1);
        QVERIFY(!c.hasSession());
        // Down again is harmless; up is possible again.
        QCOMPARE(answerOf(c, {{"op", "down"}})["ok"], true);
        // Still 1: with no session left, "down" answers ok without reaching a session.
        QCOMPARE(rec.downs, 1);
        QCOMPARE(answerOf(c, requestsTestUp())["ok"], true);
        QCOMPARE(rec.ups, 2);
    }

    void droppedConnectionTakesTheTunnelDown()
    {
        FakeRecord rec;
        {
            // The inner scope ends the connection while rec is still alive. No "down" is sent, and
            // FakeSession does not count its own destruction, so the single down has to come from
            // the Connection itself.
            Connection c(requestsTestFactory(rec), "[test] ");
            QCOMPARE(answerOf(c, requestsTestUp())["ok"], true);
        }
        QCOMPARE(rec.downs, 1);
    }

    void failedUpReportsItsLog()
    {
        FakeRecord rec;
        rec.failUp = "engine did not answer in time";
        Connection c(requestsTestFactory(rec), "[test] ");
        const json a = answerOf(c, requestsTestUp());
        QCOMPARE(a["ok"], false);
        QCOMPARE(a["error"], "engine did not answer in time");
        // The lines have to be taken from the session before it is dropped, or the reason for a
        // failed start would be lost with it.
        QCOMPARE(a["log"], json({"engine started", "configured"}));
        QVERIFY(!c.hasSession());
        // A failed "up" must not use up the connection: the same one accepts the next attempt.
        rec.failUp.clear();
        QCOMPARE(answerOf(c, requestsTestUp())["ok"], true);
    }

    void proxySocketComesWithTheAnswer()
    {
        FakeRecord rec;
        Connection c(requestsTestFactory(rec), "[test] ");
        json up = requestsTestUp();
        up["mode"] = "proxy";
        QCOMPARE(answerOf(c, up)["ok"], true);
        Answer a = c.handle(R"({"op":"socket","family":6})");
        QCOMPARE(json::parse(a.json)["ok"], true);
        QVERIFY(a.fd.valid());
        // The assignment replaces the first answer together with its descriptor, so the check
        // below sees what the refused request brought, which has to be none.
        a = c.handle(R"({"op":"socket","family":5})");
        QCOMPARE(json::parse(a.json)["ok"], false);
        QVERIFY(!a.fd.valid());
    }

    void longLogsFitOneMessage()
    {
        FakeRecord rec;
        rec.logLines.clear();
        // Each line has about 410 characters, so 300 of them make some 123,000 bytes before
        // escaping. That has to exceed kMaxMessage, or nothing would be left out and the check on
        // the first entry would fail. The quote and backslash at the end grow when escaped, so
        // sizes taken from the raw text would be too small.
        for (int i = 0; i < 300; ++i)
            rec.logLines.push_back("line " + std::to_string(i) + " " + std::string(400, 'x') + "\"\\");
        // These bytes are not valid UTF-8, and nlohmann's dump() throws on such text by default.
        // As the newest line it is among those kept, so the connection has to cope with it.
        rec.logLines.push_back(std::string("not utf-8: \xff\xfe"));
        Connection c(requestsTestFactory(rec), "[test] ");
        const Answer a = c.handle(requestsTestUp().dump());
        QVERIFY(a.json.size() < tunnel::protocol::kMaxMessage);
        QVERIFY(a.json.find('\n') == std::string::npos);
        const json parsed = json::parse(a.json);
        QCOMPARE(parsed["ok"], true);
        const json &log = parsed["log"];
        // Keeps the test from passing when nearly the whole log is thrown away to meet the limit.
        QVERIFY(log.size() > 10);
        QVERIFY(log.front().get<std::string>().find("lines left out") != std::string::npos);
        // The newest lines are the ones kept.
        QVERIFY(log.back().get<std::string>().rfind("not utf-8", 0) == 0);
    }

    void accessByUidAndGroup()
    {
        AccessPolicy none;
        // Clearing the group leaves the uid list as the sole way in, apart from root.
        none.group.clear();
        QVERIFY(none.allows(0)); // root always
        QVERIFY(!none.allows(65534));
        AccessPolicy listed;
        listed.group.clear();
        listed.uids = {1000, 65534};
        QVERIFY(listed.allows(65534));
        QVERIFY(!listed.allows(65533));
        AccessPolicy missingGroup;
        // A group name that the system does not know must admit nobody and must not count as
        // having no restriction.
        missingGroup.group = "no-such-group-cvtest";
        QVERIFY(!missingGroup.allows(65534));

        // A member through its primary group, and one through a supplementary
        // group, taken from this machine's own database.
        passwd *pw = ::getpwuid(65534);
        // Accounts differ between machines, so a missing user or group leaves this part out and
        // does not fail the test.
        if (pw) {
            group *g = ::getgrgid(pw->pw_gid);
            if (g) {
                AccessPolicy primary;
                primary.group = g->gr_name;
                QVERIFY(primary.allows(65534));
                // A uid unknown to the system belongs to no group.
                QVERIFY(!primary.allows(3999999));
            }
        }
        ::setgrent();
        bool checkedSupplementary = false;
        while (group *g = ::getgrent()) {
            if (!g->gr_mem || !g->gr_mem[0])
                continue;
            passwd *member = ::getpwnam(g->gr_mem[0]);
            // Passes over members that would prove nothing: those without an account, root, who is
            // let in anyway, and those who have this group as their primary one, which was tested
            // above.
            if (!member || member->pw_uid == 0 || member->pw_gid == g->gr_gid)
                continue;
            AccessPolicy supplementary;
            supplementary.group = g->gr_name;
            QVERIFY2(supplementary.allows(member->pw_uid), g->gr_name);
            checkedSupplementary = true;
            break;
        }
        ::endgrent();
        // A note and not a skip, because the checks before it did run and their result stands.
        if (!checkedSupplementary)
            qInfo("no group with a listed non-root member here: supplementary membership not checked");
    }

    // The slots of the peer's group list that the system did not fill must not
    // count: read as gid 0 they would let anyone into a group with gid 0.
    void groupWithGidZeroRefusesANonMember()
    {
        group *zero = ::getgrgid(0);
        passwd *pw = ::getpwuid(65534);
        if (!zero || !pw)
            QSKIP("no group with gid 0 or no uid 65534 here");
        // Membership is looked up here independently of AccessPolicy, first through the primary
        // group and then by name in the member list. The refusal below is a fair demand just for a
        // uid that is in neither.
        bool member = pw->pw_gid == 0;
        for (char **m = zero->gr_mem; m && *m && !member; ++m)
            member = std::strcmp(*m, pw->pw_name) == 0;
        if (member)
            QSKIP("uid 65534 is in the group with gid 0 here");
        AccessPolicy policy;
        policy.group = zero->gr_name;
        QVERIFY(!policy.allows(65534));
        QVERIFY(!policy.allows(65534)); // a second ask answers alike
        QVERIFY(policy.allows(0));      // root is let in as always
    }
};

CORVANET_TEST_APPLESS_MAIN(TestRequests)
#include "tst_requests.moc"
