// The configuration reader: the backend's configuration in TUN mode and after
// the client's conversion to system-proxy mode becomes the expected plan;
// each member the core cannot honour makes the configuration invalid with the
// member named; the small helpers it relies on.

#include "BackendConfig.h"
#include "ConfigReader.h"
#include "support/TestMain.h"

#include <QtTest>

using namespace tunnel::core;
using namespace tunneltest;
using Json = nlohmann::ordered_json;

namespace {

// One text per list, so a comparison covers content, order and count together. An empty list
// becomes an empty text.
QString joinedList(const std::vector<std::string> &items)
{
    QStringList out;
    for (const std::string &item : items)
        out << QString::fromStdString(item);
    return out.join(",");
}

// The backend's configuration with an RFC 6902 patch applied.
Json patchedConfig(const QString &base, const QByteArray &patch)
{
    // The patch comes after the conversion, so with base "proxy" its paths address the mixed
    // inbound.
    Json config = backendConfig();
    if (base == "proxy")
        config = toSystemProxyMode(config, 10809);
    // An empty text is not JSON, so parsing it would throw.
    if (patch.isEmpty())
        return config;
    // patch() throws when a "replace" or "remove" path does not exist, so a mistyped path cannot
    // pass for an unchanged configuration.
    return config.patch(Json::parse(patch.toStdString()));
}

} // namespace

// Most cases start from a configuration that is accepted and change one point by a patch, so the
// outcome can be put down to that point. The accepted and refused tables mirror each other in
// places, and their rows are best changed together.
class ConfigReaderTest : public QObject {
    Q_OBJECT

private slots:
    void backendConfigInTunMode()
    {
        // The same BackendLine feeds the configuration and the comparisons below, so the keys are
        // not written out twice.
        const BackendLine line;
        const ConfigReading reading = readConfig(backendConfig(line).dump());
        // Shows the reader's reason on failure and stops before the empty plan is dereferenced.
        QVERIFY2(reading.plan, reading.error.c_str());
        const TunnelPlan &plan = *reading.plan;
        QCOMPARE(plan.mode, TunnelPlan::Mode::Tun);
        QCOMPARE(QString::fromStdString(plan.inboundTag), QString("tun-inbound"));
        QCOMPARE(QString::fromStdString(plan.interfaceName), QString("corvanet0"));
        QCOMPARE(plan.mtu, 1420);
        QCOMPARE(joinedList(plan.addresses), QString("10.100.0.2/32"));
        QCOMPARE(plan.privateKey, line.privateKey);
        QCOMPARE(QString::fromStdString(plan.endpointTag), QString("wg-ep"));
        // The count is checked before peers[0] is touched. The cast is needed because QCOMPARE
        // wants both sides to have the same type.
        QCOMPARE(plan.peers.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(plan.peers[0].host), QString("127.0.0.1"));
        QCOMPARE(int(plan.peers[0].port), 51820);
        QCOMPARE(plan.peers[0].publicKey, line.publicKey);
        // A peer without pre_shared_key is valid and leaves this empty, as a configuration without
        // a dns section leaves the server list empty.
        QVERIFY(plan.peers[0].preSharedKey.empty());
        QCOMPARE(joinedList(plan.peers[0].allowedIps), QString("0.0.0.0/0,::/0"));
        QCOMPARE(plan.peers[0].keepalive, 25);
        QCOMPARE(joinedList(plan.directCidrs), QString("192.0.2.7/32"));
        QCOMPARE(joinedList(plan.directDomains), QString("line.example"));
        QVERIFY(plan.dns.empty());
        // Members that are tolerated but have no effect are reported in the notes instead of
        // making the configuration invalid.
        QVERIFY(joinedList(plan.notes).contains("experimental.clash_api is accepted but not served"));
    }

    void backendConfigInSystemProxyMode()
    {
        // The port passed to the conversion has to return as listenPort. Addresses and direct
        // rules must be the same as in TUN mode, since only the inbound and the rule naming it
        // change.
        const ConfigReading reading = readConfig(toSystemProxyMode(backendConfig(), 10809).dump());
        QVERIFY2(reading.plan, reading.error.c_str());
        const TunnelPlan &plan = *reading.plan;
        QCOMPARE(plan.mode, TunnelPlan::Mode::Proxy);
        QCOMPARE(QString::fromStdString(plan.inboundTag), QString("mixed-inbound"));
        QCOMPARE(QString::fromStdString(plan.listen), QString("127.0.0.1"));
        QCOMPARE(int(plan.listenPort), 10809);
        QVERIFY(plan.setSystemProxy);
        QCOMPARE(joinedList(plan.addresses), QString("10.100.0.2/32"));
        QCOMPARE(joinedList(plan.directCidrs), QString("192.0.2.7/32"));
        QCOMPARE(joinedList(plan.directDomains), QString("line.example"));
        QCOMPARE(plan.peers.size(), std::size_t(1));
    }

    void acceptedVariants_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QByteArray>("patch");
        // One or more plan fields joined by "+"; `expected` holds their values in the same order,
        // joined by "|".
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");

        // The backend's second rule already sends all traffic of the inbound to the endpoint, so
        // nothing is left for `final` to decide.
        QTest::newRow("final may be absent after a catch-all rule")
            << "tun" << QByteArray(R"([{"op":"remove","path":"/route/final"}])") << "directCidrs" << "192.0.2.7/32";
        // The "-" at the end of the path appends, so the new rule gets index 2, behind the
        // catch-all at index 1. Its prefix must not turn up among the direct ones.
        QTest::newRow("rules after a catch-all are noted, not used")
            << "tun"
            << QByteArray(R"([{"op":"add","path":"/route/rules/-","value":{"ip_cidr":["10.0.0.0/8"],"outbound":"direct"}}])")
            << "notes+directCidrs" << "route.rules[2] is never reached|192.0.2.7/32";
        QTest::newRow("plain dns servers")
            << "tun"
            << QByteArray(R"([{"op":"add","path":"/dns","value":{"servers":[{"tag":"a","address":"10.100.250.1"},{"address":"2001:db8::53"}]}}])")
            << "dns" << "10.100.250.1,2001:db8::53";
        // The inbound says 1380 and the endpoint still 1420; the plan takes the lower of the two.
        QTest::newRow("smaller mtu wins") << "tun" << QByteArray(R"([{"op":"replace","path":"/inbounds/0/mtu","value":1380}])")
                                          << "mtu" << "1380";
        QTest::newRow("no mtu at all") << "tun"
                                       << QByteArray(R"([{"op":"remove","path":"/inbounds/0/mtu"},{"op":"remove","path":"/endpoints/0/mtu"}])")
                                       << "mtu" << "1420";
        QTest::newRow("prefixes become networks, bare addresses hosts")
            << "tun" << QByteArray(R"([{"op":"replace","path":"/route/rules/0/ip_cidr","value":["192.0.2.77/24","198.51.100.1","2001:db8::1/32"]}])")
            << "directCidrs" << "192.0.2.0/24,198.51.100.1/32,2001:db8::/32";
        // Also covers a domain given as a single text instead of a list.
        QTest::newRow("domains compared in lower case without final dot")
            << "tun" << QByteArray(R"([{"op":"replace","path":"/route/rules/0/domain","value":"Line.Example."}])")
            << "directDomains" << "line.example";
        // `final` is removed as well, so the configuration is valid only if the single text is
        // understood as the catch-all rule.
        QTest::newRow("inbound condition as one text")
            << "tun" << QByteArray(R"([{"op":"replace","path":"/route/rules/1/inbound","value":"tun-inbound"},{"op":"remove","path":"/route/final"}])")
            << "mode" << "tun";
        QTest::newRow("explicit route action") << "tun" << QByteArray(R"([{"op":"add","path":"/route/rules/0/action","value":"route"}])")
                                               << "directDomains" << "line.example";
        // Inserted at index 1, between the direct rule and the catch-all. What it matches would go
        // to the tunnel anyway, so it changes nothing in the plan. The same kind of rule ahead of
        // the direct one is refused, see refusedMembers_data.
        QTest::newRow("tunnel rule with conditions and no direct rule after it")
            << "tun" << QByteArray(R"([{"op":"add","path":"/route/rules/1","value":{"ip_cidr":"10.0.0.0/8","outbound":"wg-ep"}}])")
            << "directCidrs" << "192.0.2.7/32";
        QTest::newRow("ipv6 peer with a pre-shared key")
            << "tun"
            << QByteArray(R"([{"op":"replace","path":"/endpoints/0/peers/0/address","value":"2001:db8::9"},
                              {"op":"add","path":"/endpoints/0/peers/0/pre_shared_key","value":"MzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzM="}])")
            << "peer" << "2001:db8::9 51820 psk";
        // The reader keeps the name as it is and does not look it up.
        QTest::newRow("peer by host name") << "tun" << QByteArray(R"([{"op":"replace","path":"/endpoints/0/peers/0/address","value":"vpn.example"}])")
                                           << "peer" << "vpn.example 51820";
        QTest::newRow("interface name taken") << "tun" << QByteArray(R"([{"op":"replace","path":"/inbounds/0/interface_name","value":"wg-test0"}])")
                                              << "interface" << "wg-test0";
        // The endpoint's address is the one that counts; a different one on the inbound leads to a
        // note, not a refusal.
        QTest::newRow("different tun address is noted")
            << "tun" << QByteArray(R"([{"op":"replace","path":"/inbounds/0/address","value":["172.19.0.1/30"]}])")
            << "notes+addresses" << "inbounds[0].address differs|10.100.0.2/32";
        // The name is replaced by the address, so users of the plan need not resolve it.
        QTest::newRow("localhost listens on 127.0.0.1")
            << "proxy" << QByteArray(R"([{"op":"replace","path":"/inbounds/0/listen","value":"localhost"}])") << "listen"
            << "127.0.0.1";
        QTest::newRow("ipv6 loopback listen") << "proxy" << QByteArray(R"([{"op":"replace","path":"/inbounds/0/listen","value":"::1"}])")
                                              << "listen" << "::1";
        // Only the address has a default; leaving out listen_port is refused.
        QTest::newRow("listen defaults to loopback") << "proxy" << QByteArray(R"([{"op":"remove","path":"/inbounds/0/listen"}])")
                                                     << "listen" << "127.0.0.1";
        QTest::newRow("system proxy off") << "proxy" << QByteArray(R"([{"op":"replace","path":"/inbounds/0/set_system_proxy","value":false}])")
                                          << "systemProxy" << "no";
        // Comparing the mode merely confirms that a plan came out; the log section itself is not
        // looked at.
        QTest::newRow("log switched off") << "tun" << QByteArray(R"([{"op":"replace","path":"/log","value":{"disabled":true,"level":"warn"}}])")
                                          << "mode" << "tun";
    }

    void acceptedVariants()
    {
        QFETCH(QString, base);
        QFETCH(QByteArray, patch);
        QFETCH(QString, field);
        QFETCH(QString, expected);
        const ConfigReading reading = readConfig(patchedConfig(base, patch).dump());
        QVERIFY2(reading.plan, reading.error.c_str());
        const TunnelPlan &plan = *reading.plan;
        QStringList values;
        // Collects the named fields as texts in the order the row gives them, so they can be
        // compared with `expected` by position.
        for (const QString &name : field.split('+')) {
            if (name == "directCidrs")
                values << joinedList(plan.directCidrs);
            else if (name == "directDomains")
                values << joinedList(plan.directDomains);
            else if (name == "dns")
                values << joinedList(plan.dns);
            else if (name == "addresses")
                values << joinedList(plan.addresses);
            else if (name == "notes")
                values << joinedList(plan.notes);
            else if (name == "mtu")
                values << QString::number(plan.mtu);
            else if (name == "listen")
                values << QString::fromStdString(plan.listen);
            else if (name == "interface")
                values << QString::fromStdString(plan.interfaceName);
            else if (name == "systemProxy")
                values << (plan.setSystemProxy ? "yes" : "no");
            else if (name == "mode")
                values << (plan.mode == TunnelPlan::Mode::Tun ? "tun" : "proxy");
            else if (name == "peer")
                values << QString::fromStdString(plan.peers[0].host + " " + std::to_string(plan.peers[0].port)
                                                 + (plan.peers[0].preSharedKey.empty() ? "" : " psk"));
            else
                QFAIL(qPrintable("unknown field " + name));
        }
        // Notes are free text and only need to mention the point; every
        // other field must be exactly what is expected.
        const QStringList names = field.split('+');
        const QStringList wanted = expected.split('|');
        // Compared before the loop, because it indexes `values` and `names` by the positions of
        // `wanted`.
        QCOMPARE(values.size(), wanted.size());
        for (int i = 0; i < wanted.size(); ++i) {
            // Only this test for the name decides between "contains" and "equals", so the field
            // has to be called "notes" in the row.
            if (names[i] == "notes")
                QVERIFY2(values[i].contains(wanted[i]), qPrintable(values[i] + " lacks " + wanted[i]));
            else
                QCOMPARE(values[i], wanted[i]);
        }
    }

    void refusedMembers_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QByteArray>("patch");
        // The path of the member to blame, in the reader's own notation with indexes from 0.
        QTest::addColumn<QString>("member");

        // Converts the literals to the column types. Streaming a plain literal would store a
        // QString, which does not match the QByteArray column of `patch`.
        auto row = [](const char *name, const char *base, const char *patch, const char *member) {
            QTest::newRow(name) << QString(base) << QByteArray(patch) << QString(member);
        };
        // Unknown members are refused at any level, from the top down to a single peer or rule, so
        // an option without support cannot be dropped silently.
        row("unknown top-level member", "tun", R"([{"op":"add","path":"/ntp","value":{"enabled":true}}])", "ntp");
        row("inbound sniffing", "tun", R"([{"op":"add","path":"/inbounds/0/sniff","value":true}])", "inbounds[0].sniff");
        // Refused both when false and when left out, so the option has to be present and true.
        row("no automatic routes", "tun", R"([{"op":"replace","path":"/inbounds/0/auto_route","value":false}])",
            "inbounds[0].auto_route");
        row("automatic routes left out", "tun", R"([{"op":"remove","path":"/inbounds/0/auto_route"}])",
            "inbounds[0].auto_route");
        // The inbound at index 1 is blamed, though the first one stays valid: one inbound is the
        // limit, and the same goes for endpoints further down.
        row("second inbound", "tun",
            R"([{"op":"add","path":"/inbounds/-","value":{"type":"mixed","tag":"m","listen_port":1080}}])", "inbounds[1]");
        row("unknown inbound type", "tun", R"([{"op":"replace","path":"/inbounds/0/type","value":"socks"}])",
            "inbounds[0].type");
        // A missing list and an empty one are blamed on the same member.
        row("no inbounds", "tun", R"([{"op":"remove","path":"/inbounds"}])", "inbounds");
        row("empty inbounds", "tun", R"([{"op":"replace","path":"/inbounds","value":[]}])", "inbounds");
        row("interface name with a slash", "tun",
            R"([{"op":"replace","path":"/inbounds/0/interface_name","value":"../etc"}])", "inbounds[0].interface_name");
        // 18 characters, while Linux allows 15 in an interface name.
        row("interface name too long", "tun",
            R"([{"op":"replace","path":"/inbounds/0/interface_name","value":"corvanet0123456789"}])",
            "inbounds[0].interface_name");
        row("tiny mtu", "tun", R"([{"op":"replace","path":"/inbounds/0/mtu","value":100}])", "inbounds[0].mtu");
        // The number has to be an integer; 1420.5 is not rounded or cut. This row uses the
        // endpoint's mtu and the one above the inbound's, as both are checked.
        row("fractional mtu", "tun", R"([{"op":"replace","path":"/endpoints/0/mtu","value":1420.5}])", "endpoints[0].mtu");
        row("unknown stack", "tun", R"([{"op":"replace","path":"/inbounds/0/stack","value":"lwip"}])", "inbounds[0].stack");
        row("endpoint of another kind", "tun", R"([{"op":"replace","path":"/endpoints/0/type","value":"tailscale"}])",
            "endpoints[0].type");
        row("second endpoint", "tun", R"([{"op":"add","path":"/endpoints/-","value":{"type":"wireguard","tag":"b"}}])",
            "endpoints[1]");
        row("no endpoints", "tun", R"([{"op":"remove","path":"/endpoints"}])", "endpoints");
        row("endpoint listen port", "tun", R"([{"op":"add","path":"/endpoints/0/listen_port","value":51000}])",
            "endpoints[0].listen_port");
        // Only 8 Base64 characters, where 32 bytes take 44.
        row("short private key", "tun", R"([{"op":"replace","path":"/endpoints/0/private_key","value":"c2hvcnQ="}])",
            "endpoints[0].private_key");
        row("no private key", "tun", R"([{"op":"remove","path":"/endpoints/0/private_key"}])", "endpoints[0].private_key");
        row("no endpoint address", "tun", R"([{"op":"remove","path":"/endpoints/0/address"}])", "endpoints[0].address");
        row("endpoint without tag", "tun", R"([{"op":"remove","path":"/endpoints/0/tag"}])", "endpoints[0].tag");
        row("peer reserved bytes", "tun", R"([{"op":"add","path":"/endpoints/0/peers/0/reserved","value":[1,2,3]}])",
            "endpoints[0].peers[0].reserved");
        // A port has to be a number from 1 to 65535: the three rows try 0, a number written as
        // text, and 70000.
        row("peer port zero", "tun", R"([{"op":"replace","path":"/endpoints/0/peers/0/port","value":0}])",
            "endpoints[0].peers[0].port");
        row("peer port as text", "tun", R"([{"op":"replace","path":"/endpoints/0/peers/0/port","value":"51820"}])",
            "endpoints[0].peers[0].port");
        row("peer port too big", "tun", R"([{"op":"replace","path":"/endpoints/0/peers/0/port","value":70000}])",
            "endpoints[0].peers[0].port");
        row("peer address not a host", "tun",
            R"([{"op":"replace","path":"/endpoints/0/peers/0/address","value":"bad host!"}])", "endpoints[0].peers[0].address");
        // The first entry is fine, so the error has to point at index 1 and not at the list as a
        // whole.
        row("peer allowed ip not a prefix", "tun",
            R"([{"op":"replace","path":"/endpoints/0/peers/0/allowed_ips","value":["0.0.0.0/0","nonsense"]}])",
            "endpoints[0].peers[0].allowed_ips[1]");
        row("peer without allowed ips", "tun", R"([{"op":"remove","path":"/endpoints/0/peers/0/allowed_ips"}])",
            "endpoints[0].peers[0].allowed_ips");
        row("peer without public key", "tun", R"([{"op":"remove","path":"/endpoints/0/peers/0/public_key"}])",
            "endpoints[0].peers[0].public_key");
        row("peer pre-shared key not a key", "tun",
            R"([{"op":"add","path":"/endpoints/0/peers/0/pre_shared_key","value":"not a key"}])",
            "endpoints[0].peers[0].pre_shared_key");
        row("negative keepalive", "tun",
            R"([{"op":"replace","path":"/endpoints/0/peers/0/persistent_keepalive_interval","value":-1}])",
            "endpoints[0].peers[0].persistent_keepalive_interval");
        row("no peers", "tun", R"([{"op":"replace","path":"/endpoints/0/peers","value":[]}])", "endpoints[0].peers");
        // The patch appends, so the offending outbound has index 1 behind the direct one.
        row("blocking outbound", "tun", R"([{"op":"add","path":"/outbounds/-","value":{"type":"block","tag":"block"}}])",
            "outbounds[1].type");
        row("direct outbound option", "tun", R"([{"op":"add","path":"/outbounds/0/domain_strategy","value":"ipv4_only"}])",
            "outbounds[0].domain_strategy");
        // Rules name outbounds and endpoints through the same "outbound" member, so one tag for
        // both would make "wg-ep" ambiguous.
        row("outbound tag of the endpoint", "tun", R"([{"op":"replace","path":"/outbounds/0/tag","value":"wg-ep"}])",
            "outbounds[0].tag");
        row("unknown rule condition", "tun", R"([{"op":"add","path":"/route/rules/1/port","value":443}])",
            "route.rules[1].port");
        // Conditions are checked against the inbound's own tag, and the error names the entry
        // within the list.
        row("rule for an inbound we do not have", "tun",
            R"([{"op":"replace","path":"/route/rules/1/inbound","value":["other-inbound"]}])", "route.rules[1].inbound[0]");
        row("rule to an unknown outbound", "tun", R"([{"op":"replace","path":"/route/rules/0/outbound","value":"proxy"}])",
            "route.rules[0].outbound");
        row("final that is not the endpoint", "tun", R"([{"op":"replace","path":"/route/final","value":"direct"}])",
            "route.final");
        // Without the catch-all rule and without `final`, traffic that matches no direct rule has
        // nowhere to go. The missing `final` is blamed, though the rule would do as well.
        row("nothing sends to the tunnel", "tun",
            R"([{"op":"remove","path":"/route/final"},{"op":"remove","path":"/route/rules/1"}])", "route.final");
        row("no route", "tun", R"([{"op":"remove","path":"/route"}])", "route");
        row("route rule sets", "tun", R"([{"op":"add","path":"/route/rule_set","value":[]}])", "route.rule_set");
        // The catch-all would send everything out directly and leave the tunnel unused.
        row("everything outside the tunnel", "tun", R"([{"op":"replace","path":"/route/rules/1/outbound","value":"direct"}])",
            "route.rules[1].outbound");
        row("direct rule after a tunnel rule with conditions", "tun",
            R"([{"op":"add","path":"/route/rules/0","value":{"ip_cidr":["192.0.2.0/24"],"outbound":"wg-ep"}}])",
            "route.rules[1]");
        row("rule without condition", "tun", R"([{"op":"add","path":"/route/rules/0","value":{"outbound":"wg-ep"}}])",
            "route.rules[0]");
        // The prefix check of the lists applies here too: 33 is beyond the 32 bits of IPv4.
        row("rule prefix not a prefix", "tun", R"([{"op":"replace","path":"/route/rules/0/ip_cidr","value":["192.0.2.7/33"]}])",
            "route.rules[0].ip_cidr[0]");
        // Domains are matched as full host names, so a wildcard is refused and not taken
        // literally.
        row("rule domain not a host name", "tun", R"([{"op":"replace","path":"/route/rules/0/domain","value":["*.example"]}])",
            "route.rules[0].domain[0]");
        // "route" is accepted as an action, see acceptedVariants_data; "reject" is not.
        row("rule rejecting", "tun", R"([{"op":"add","path":"/route/rules/0/action","value":"reject"}])",
            "route.rules[0].action");
        // DNS servers have to be plain addresses, not URLs.
        row("dns over https", "tun",
            R"([{"op":"add","path":"/dns","value":{"servers":[{"address":"https://1.1.1.1/dns-query"}]}}])",
            "dns.servers[0].address");
        // Even an empty list is refused: the presence of the member counts, not its content. The
        // same holds for route.rule_set.
        row("dns rules", "tun", R"([{"op":"add","path":"/dns","value":{"servers":[],"rules":[]}}])", "dns.rules");
        row("dns server detour", "tun",
            R"([{"op":"add","path":"/dns","value":{"servers":[{"address":"1.1.1.1","detour":"direct"}]}}])",
            "dns.servers[0].detour");
        row("log into a file", "tun", R"([{"op":"add","path":"/log/output","value":"/tmp/box.log"}])", "log.output");
        row("unknown log level", "tun", R"([{"op":"replace","path":"/log/level","value":"loud"}])", "log.level");
        // Unlike clash_api, which is accepted with a note.
        row("experimental cache file", "tun", R"([{"op":"add","path":"/experimental/cache_file","value":{"enabled":true}}])",
            "experimental.cache_file");
        row("proxy on every address", "proxy", R"([{"op":"replace","path":"/inbounds/0/listen","value":"0.0.0.0"}])",
            "inbounds[0].listen");
        row("proxy on a host name", "proxy", R"([{"op":"replace","path":"/inbounds/0/listen","value":"example.org"}])",
            "inbounds[0].listen");
        row("proxy users", "proxy", R"([{"op":"add","path":"/inbounds/0/users","value":[{"username":"a","password":"b"}]}])",
            "inbounds[0].users");
        row("proxy without port", "proxy", R"([{"op":"remove","path":"/inbounds/0/listen_port"}])", "inbounds[0].listen_port");
        // Flags have to be JSON booleans; a text such as "yes" is not converted.
        row("system proxy flag as text", "proxy", R"([{"op":"replace","path":"/inbounds/0/set_system_proxy","value":"yes"}])",
            "inbounds[0].set_system_proxy");
    }

    void refusedMembers()
    {
        QFETCH(QString, base);
        QFETCH(QByteArray, patch);
        QFETCH(QString, member);
        const std::string config = patchedConfig(base, patch).dump();
        const ConfigReading reading = readConfig(config);
        QVERIFY(!reading.plan);
        // The ": " belongs to the comparison, so an error about a longer path such as
        // "inbounds[0].type" cannot pass for one about "inbounds[0]".
        QVERIFY2(QString::fromStdString(reading.error).startsWith(member + ": "), reading.error.c_str());
        // The reason follows the member, and a key never appears in it.
        QVERIFY(reading.error.size() > std::size_t(member.size()) + 2);
        // Looks for the default private key, which these configurations carry unless the row
        // patched it.
        QVERIFY(reading.error.find(BackendLine().privateKey) == std::string::npos);
    }

    void notAConfiguration_data()
    {
        QTest::addColumn<QByteArray>("text");
        // Covers text that does not parse (nothing at all, or cut off) and valid JSON whose top
        // level is not an object. All have to be reported under "configuration", as there is no
        // member to name.
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not json") << QByteArray("{\"inbounds\": [");
        QTest::newRow("a list") << QByteArray("[]");
        QTest::newRow("a text") << QByteArray("\"config\"");
    }

    void notAConfiguration()
    {
        QFETCH(QByteArray, text);
        const ConfigReading reading = readConfig(text.toStdString());
        QVERIFY(!reading.plan);
        QVERIFY2(QString::fromStdString(reading.error).startsWith("configuration: "), reading.error.c_str());
    }

    void hostNames_data()
    {
        QTest::addColumn<QString>("text");
        // The normalised name, or an empty text when the input is not a host name.
        QTest::addColumn<QString>("normal");
        QTest::newRow("plain") << "example.org" << "example.org";
        // Lower case and no final dot, so names that mean the same host compare equal as plain
        // texts.
        QTest::newRow("case and final dot") << "WWW.Example.ORG." << "www.example.org";
        QTest::newRow("underscore and dash") << "_srv.my-host.example" << "_srv.my-host.example";
        QTest::newRow("empty label") << "a..b" << "";
        QTest::newRow("leading dot") << ".example" << "";
        QTest::newRow("wildcard") << "*.example" << "";
        QTest::newRow("space") << "exa mple" << "";
        // A label may have 63 characters; this row and the next stand on either side of that
        // limit.
        QTest::newRow("label too long") << QString(64, 'a') + ".example" << "";
        QTest::newRow("longest label") << QString(63, 'a') + ".example" << QString(63, 'a') + ".example";
        // Removing the final dot leaves nothing, which is not a host name.
        QTest::newRow("only a dot") << "." << "";
    }

    void hostNames()
    {
        QFETCH(QString, text);
        QFETCH(QString, normal);
        QCOMPARE(QString::fromStdString(normalDomain(text.toStdString())), normal);
    }

    void wireGuardKeys()
    {
        QVERIFY(isWireGuardKey(wgKey('\x11')));
        // With all bits set the text consists mostly of "/", a character of the standard alphabet
        // that has to be allowed.
        QVERIFY(isWireGuardKey(wgKey('\xff')));
        const std::string key = wgKey('\x42');
        QVERIFY(!isWireGuardKey(key.substr(0, 43)));                  // no padding
        // 43 characters carry 258 bits but a key has 256, so the last two bits must be zero. "B"
        // stands for 000001 and breaks that, although a lenient decoder would still return 32
        // bytes.
        QVERIFY(!isWireGuardKey(key.substr(0, 42) + "B="));           // last character carries extra bits
        // 31, 32 and 33 bytes all give 44 characters and differ only in padding ("==", "=" and
        // none), so a check of the length alone would let this and the next one through.
        QVERIFY(!isWireGuardKey(QByteArray(31, 'x').toBase64().toStdString())); // 31 bytes
        QVERIFY(!isWireGuardKey(QByteArray(33, 'x').toBase64().toStdString())); // 33 bytes
        QVERIFY(!isWireGuardKey(std::string(key).replace(5, 1, "-")));  // url-safe alphabet
    }
};

CORVANET_TEST_APPLESS_MAIN(ConfigReaderTest)
#include "tst_configreader.moc"
