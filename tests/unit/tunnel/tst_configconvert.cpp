// The pure configuration functions: system-proxy conversion, template filling,
// the stored form of the per-line cache, and the dotted-IPv4 test.

#include "core/tunnel/ConfigConvert.h"
#include "core/tunnel/ResolveDomain.h"
#include "support/TestMain.h"

#include <QtTest>

using namespace corvanet;
using namespace corvanet::configconvert;

namespace {

// JSON written with single quotes, which keeps the fixtures readable.
QString txt(const char *utf8)
{
    // The swap hits every single quote, so a fixture value cannot itself contain an apostrophe.
    // Decoding as UTF-8 keeps the Chinese text of the later rows intact.
    return QString::fromUtf8(utf8).replace(QLatin1Char('\''), QLatin1Char('"'));
}

// Puts a fixture into the exact text form dumpJson writes, so that results can be compared as
// plain strings. Such a comparison also covers member order: a conversion that yields the right
// members in the wrong places fails.
QString compact(const char *json)
{
    // A malformed fixture throws here while the rows are being built. That matters for tables
    // where an empty expected text means "no result": a typing error cannot pass for such a row.
    return dumpJson(Json::parse(txt(json).toStdString()));
}

} // namespace

// Qt Test runs each private slot as a test, and a slot named like another plus "_data" supplies
// its rows. Column names and types given to addColumn must therefore match the QFETCH lines of the
// slot that reads them.
class ConfigConvertTest : public QObject {
    Q_OBJECT

private slots:
    // Rows for successful conversions. The port is text and may carry surrounding spaces: " 1080 "
    // ends up as the number 1080 in listen_port.
    void proxyMode_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("expected");

        // The usual case: TUN inbound dropped, mixed inbound appended, the
        // array rule points at it in first place, the other tag unchanged,
        // a text rule rewritten, every other member where it was.
        QTest::newRow("tun to mixed") << compact("{"
            "'log': {'level': 'info'},"
            "'inbounds': ["
            "{'type': 'tun', 'tag': 'tun-inbound', 'address': ['172.19.0.1/30']},"
            "{'type': 'direct', 'tag': 'dns-in', 'listen_port': 53}"
            "],"
            "'endpoints': [{'type': 'wireguard'}],"
            "'route': {"
            "'rules': ["
            "{'inbound': ['tun-inbound', 'dns-in'], 'action': 'sniff'},"
            "{'inbound': 'tun-inbound', 'outbound': 'direct'},"
            "{'protocol': 'dns', 'action': 'hijack-dns'},"
            "'not an object'"
            "],"
            "'final': 'wg-ep'"
            "},"
            "'experimental': {}"
            "}") << QStringLiteral("2080") << compact("{"
            "'log': {'level': 'info'},"
            "'inbounds': ["
            "{'type': 'direct', 'tag': 'dns-in', 'listen_port': 53},"
            "{'type': 'mixed', 'tag': 'mixed-inbound', 'listen': '127.0.0.1', 'listen_port': 2080, 'set_system_proxy': true}"
            "],"
            "'endpoints': [{'type': 'wireguard'}],"
            "'route': {"
            "'rules': ["
            "{'inbound': ['mixed-inbound', 'dns-in'], 'action': 'sniff'},"
            "{'inbound': 'mixed-inbound', 'outbound': 'direct'},"
            "{'protocol': 'dns', 'action': 'hijack-dns'},"
            "'not an object'"
            "],"
            "'final': 'wg-ep'"
            "},"
            "'experimental': {}"
            "}");

        // The port argument 2080 must not reach the inbound that is already there: it keeps 7000
        // and gains neither "listen" nor "set_system_proxy". The TUN inbound is dropped all the
        // same, leaving one entry.
        QTest::newRow("existing mixed inbound kept, none added") << compact("{"
            "'inbounds': ["
            "{'type': 'tun', 'tag': 'tun-inbound'},"
            "{'type': 'mixed', 'tag': 'mixed-inbound', 'listen_port': 7000}"
            "]"
            "}") << QStringLiteral("2080") << compact("{"
            "'inbounds': [{'type': 'mixed', 'tag': 'mixed-inbound', 'listen_port': 7000}]"
            "}");

        // Only an inbound that is both of type "tun" and tagged "tun-inbound" goes.
        QTest::newRow("other tun inbounds stay") << compact("{"
            "'inbounds': [{'type': 'tun', 'tag': 'tun-2'}, {'type': 'socks', 'tag': 'tun-inbound'}]"
            "}") << QStringLiteral(" 1080 ") << compact("{"
            "'inbounds': [{'type': 'tun', 'tag': 'tun-2'}, {'type': 'socks', 'tag': 'tun-inbound'},"
            "{'type': 'mixed', 'tag': 'mixed-inbound', 'listen': '127.0.0.1', 'listen_port': 1080, 'set_system_proxy': true}]"
            "}");

        // A member that did not exist is appended, so "inbounds" comes after "route" and "dns".
        QTest::newRow("absent inbounds go last") << compact("{'route': {'final': 'x'}, 'dns': {}}")
                                                 << QStringLiteral("2080") << compact("{"
            "'route': {'final': 'x'}, 'dns': {},"
            "'inbounds': [{'type': 'mixed', 'tag': 'mixed-inbound', 'listen': '127.0.0.1', 'listen_port': 2080, 'set_system_proxy': true}]"
            "}");

        // Null counts as an empty list rather than as a wrong type. Because the key already
        // exists, its value is replaced where it stands and "dns" stays behind it.
        QTest::newRow("null inbounds keep their place") << compact("{'inbounds': null, 'dns': {}}")
                                                        << QStringLiteral("2080") << compact("{"
            "'inbounds': [{'type': 'mixed', 'tag': 'mixed-inbound', 'listen': '127.0.0.1', 'listen_port': 2080, 'set_system_proxy': true}],"
            "'dns': {}"
            "}");

        // "rules" may be absent, and the conversion does not add an empty one. It is refused only
        // when present with the wrong type, as in the error rows below.
        QTest::newRow("route without rules") << compact("{'inbounds': [], 'route': {'final': 'x'}}")
                                             << QStringLiteral("2080") << compact("{"
            "'inbounds': [{'type': 'mixed', 'tag': 'mixed-inbound', 'listen': '127.0.0.1', 'listen_port': 2080, 'set_system_proxy': true}],"
            "'route': {'final': 'x'}"
            "}");

        // The text travels between QString and UTF-8 std::string on its way through the parser; a
        // lossy step such as Latin-1 would show up as a difference here.
        QTest::newRow("non-ASCII text survives") << compact("{'inbounds': [], 'remark': '上海 线路'}")
                                                 << QStringLiteral("2080") << compact("{"
            "'inbounds': [{'type': 'mixed', 'tag': 'mixed-inbound', 'listen': '127.0.0.1', 'listen_port': 2080, 'set_system_proxy': true}],"
            "'remark': '上海 线路'"
            "}");
    }

    void proxyMode()
    {
        QFETCH(QString, input);
        QFETCH(QString, port);
        QFETCH(QString, expected);
        const Converted out = toSystemProxyMode(input, port);
        // value_or gives the message an empty text when there is no error, so the optional is not
        // dereferenced while empty.
        QVERIFY2(!out.error, qPrintable(out.error.value_or(QString())));
        QCOMPARE(out.config, expected);
    }

    // Inputs are raw text or come from txt, not from compact: truncated JSON could not pass
    // through the parser, and text that was parsed and dumped again would no longer show whether
    // the original was handed back.
    void proxyModeErrorsKeepTheInput_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("port");
        // A fragment of the message, enough to tell which check refused the input while leaving
        // the rest of the wording free.
        QTest::addColumn<QString>("errorPart");

        QTest::newRow("not JSON") << QStringLiteral("{\"inbounds\": [") << QStringLiteral("2080")
                                  << QStringLiteral("not valid JSON");
        QTest::newRow("not an object") << QStringLiteral("[1, 2]") << QStringLiteral("2080")
                                       << QStringLiteral("not a JSON object");
        // An object is refused, whereas an absent or null "inbounds" is accepted by the rows of
        // proxyMode_data.
        QTest::newRow("inbounds not an array") << txt("{'inbounds': {'type': 'tun'}}")
                                               << QStringLiteral("2080") << QStringLiteral("inbounds");
        QTest::newRow("route not an object") << txt("{'inbounds': [], 'route': []}")
                                             << QStringLiteral("2080") << QStringLiteral("route");
        QTest::newRow("rules not an array") << txt("{'inbounds': [], 'route': {'rules': {}}}")
                                            << QStringLiteral("2080") << QStringLiteral("rules");
        // The whole text must be a number: "20a0" may not be read as 20. The inbound list is
        // empty, so a mixed inbound has to be built and the port is needed.
        QTest::newRow("port not a number") << txt("{'inbounds': []}") << QStringLiteral("20a0")
                                           << QStringLiteral("proxy port");
        QTest::newRow("port empty") << txt("{'inbounds': []}") << QString() << QStringLiteral("proxy port");
    }

    void proxyModeErrorsKeepTheInput()
    {
        QFETCH(QString, input);
        QFETCH(QString, port);
        QFETCH(QString, errorPart);
        const Converted out = toSystemProxyMode(input, port);
        // A failed QVERIFY leaves the slot, so the dereferences of the error on the next line are
        // reached only when it holds a value.
        QVERIFY(out.error.has_value());
        QVERIFY2(out.error->contains(errorPart), qPrintable(*out.error));
        // On failure the caller gets its own text back unchanged next to the error, not an empty
        // or half-converted configuration.
        QCOMPARE(out.config, input);
    }

    // With a mixed inbound present the port is never read, so a bad port does no harm.
    void badPortIrrelevantWithMixedInbound()
    {
        // With no TUN inbound and no route there is nothing to convert, and compact has already
        // given the text its final form, so output and input must be identical.
        const QString in = compact("{'inbounds': [{'type': 'mixed', 'tag': 'mixed-inbound'}]}");
        const Converted out = toSystemProxyMode(in, QStringLiteral("x"));
        QVERIFY(!out.error);
        QCOMPARE(out.config, in);
    }

    void fillTemplate_data()
    {
        QTest::addColumn<QString>("templ");
        QTest::addColumn<QString>("expected"); // empty: nothing

        // Only the first endpoint and its first peer receive keys: OLD becomes client-priv and
        // OLDPUB becomes server-pub, while the peer "second" and the endpoint key "other" stay.
        QTest::newRow("keys set, rest untouched") << compact("{"
            "'log': {},"
            "'endpoints': ["
            "{'type': 'wireguard', 'private_key': 'OLD', 'address': ['10.0.0.2/32'],"
            "'peers': [{'address': '1.2.3.4', 'public_key': 'OLDPUB', 'port': 51820}, {'public_key': 'second'}]},"
            "{'type': 'wireguard', 'private_key': 'other'}"
            "],"
            "'route': {}"
            "}") << compact("{"
            "'log': {},"
            "'endpoints': ["
            "{'type': 'wireguard', 'private_key': 'client-priv', 'address': ['10.0.0.2/32'],"
            "'peers': [{'address': '1.2.3.4', 'public_key': 'server-pub', 'port': 51820}, {'public_key': 'second'}]},"
            "{'type': 'wireguard', 'private_key': 'other'}"
            "],"
            "'route': {}"
            "}");
        // An existing key is overwritten in place, but a missing one is appended, which is why
        // "private_key" follows "peers" in the expected text.
        QTest::newRow("missing members are added") << compact("{'endpoints': [{'peers': [{}]}]}")
                                                   << compact("{'endpoints': [{'peers': [{'public_key': 'server-pub'}], 'private_key': 'client-priv'}]}");
        // Without a first peer object the server's public key has no place to go. The result is
        // then nothing at all, rather than a template with only the private key filled in.
        QTest::newRow("first endpoint without peers") << compact("{'endpoints': [{'type': 'wireguard'}]}") << QString();
        QTest::newRow("empty peers") << compact("{'endpoints': [{'peers': []}]}") << QString();
        QTest::newRow("peer not an object") << compact("{'endpoints': [{'peers': ['x']}]}") << QString();
        QTest::newRow("empty endpoints") << compact("{'endpoints': []}") << QString();
        QTest::newRow("no endpoints") << compact("{'inbounds': []}") << QString();
        QTest::newRow("endpoint not an object") << compact("{'endpoints': [7]}") << QString();
        // Unparsable text also ends as an empty optional; the parser's exception must not reach
        // the caller.
        QTest::newRow("not JSON") << QStringLiteral("{endpoints") << QString();
        QTest::newRow("not an object") << QStringLiteral("[]") << QString();
    }

    void fillTemplate()
    {
        QFETCH(QString, templ);
        QFETCH(QString, expected);
        ServerConfigKey key;
        key.client_private_key = QStringLiteral("client-priv");
        key.server_public_key = QStringLiteral("server-pub");
        // The namespace is spelled out because this slot has the same name and hides the free
        // function inside the class; an unqualified call would find the slot, which takes no
        // arguments.
        const std::optional<QString> out = configconvert::fillTemplate(templ, key);
        if (expected.isEmpty()) {
            QVERIFY(!out.has_value());
        } else {
            QVERIFY(out.has_value());
            QCOMPARE(*out, expected);
        }
    }

    // A cached configuration made to carry another allocation: keys, and the
    // client address in the endpoint and the TUN inbound, of the same family.
    void bindAllocation_data()
    {
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("clientIp");
        QTest::addColumn<QString>("expected"); // empty: refused, input unchanged

        const char *backend = "{'inbounds': [{'type': 'tun', 'tag': 'tun-inbound', 'address': ['10.100.0.2/32']},"
                              "{'type': 'mixed', 'address': ['10.100.0.2/32']}],"
                              "'endpoints': [{'type': 'wireguard', 'address': ['fd00::2/128', '10.100.0.2/32'],"
                              "'private_key': 'OLD', 'peers': [{'public_key': 'OLDPUB', 'port': 51820}]},"
                              "{'type': 'wireguard', 'private_key': 'other', 'address': ['10.9.9.9/32']}]}";
        QTest::newRow("addresses of the same family, prefix kept") << compact(backend) << QStringLiteral("10.100.0.3")
            << compact("{'inbounds': [{'type': 'tun', 'tag': 'tun-inbound', 'address': ['10.100.0.3/32']},"
                       "{'type': 'mixed', 'address': ['10.100.0.2/32']}],"
                       "'endpoints': [{'type': 'wireguard', 'address': ['fd00::2/128', '10.100.0.3/32'],"
                       "'private_key': 'client-priv', 'peers': [{'public_key': 'server-pub', 'port': 51820}]},"
                       "{'type': 'wireguard', 'private_key': 'other', 'address': ['10.9.9.9/32']}]}");
        // The endpoint has an IPv6 entry, so fd00::2/128 becomes fd00::7/128 there. The TUN
        // inbound has none to replace: the new address goes in front with /128, and its IPv4 entry
        // remains.
        QTest::newRow("an IPv6 client address") << compact(backend) << QStringLiteral("fd00::7")
            << compact("{'inbounds': [{'type': 'tun', 'tag': 'tun-inbound', 'address': ['fd00::7/128', '10.100.0.2/32']},"
                       "{'type': 'mixed', 'address': ['10.100.0.2/32']}],"
                       "'endpoints': [{'type': 'wireguard', 'address': ['fd00::7/128', '10.100.0.2/32'],"
                       "'private_key': 'client-priv', 'peers': [{'public_key': 'server-pub', 'port': 51820}]},"
                       "{'type': 'wireguard', 'private_key': 'other', 'address': ['10.9.9.9/32']}]}");
        // An address given as a single string stays a string instead of turning into an array, and
        // a prefix that comes with the allocation wins: /24 replaces the old /32.
        QTest::newRow("address as text, allocation with a prefix")
            << compact("{'endpoints': [{'address': '10.0.0.2/32', 'peers': [{}]}]}") << QStringLiteral("10.0.0.9/24")
            << compact("{'endpoints': [{'address': '10.0.0.9/24', 'peers': [{'public_key': 'server-pub'}], 'private_key': 'client-priv'}]}");
        // Unlike fillTemplate, a missing peer list is no failure here: the private key is set, the
        // server key is left out and no "peers" member is created.
        QTest::newRow("no client address: keys only")
            << compact("{'endpoints': [{'address': ['10.0.0.2/32'], 'private_key': ''}]}") << QString()
            << compact("{'endpoints': [{'address': ['10.0.0.2/32'], 'private_key': 'client-priv'}]}");
        // An object without endpoints succeeds and comes back as it was, while the two rows below
        // are refused because their input is no JSON object.
        QTest::newRow("no endpoint: unchanged") << compact("{'line': 'A'}") << QStringLiteral("10.0.0.3")
                                                << compact("{'line': 'A'}");
        QTest::newRow("not an object") << QStringLiteral("[1]") << QStringLiteral("10.0.0.3") << QString();
        QTest::newRow("not JSON") << QStringLiteral("{endpoints") << QStringLiteral("10.0.0.3") << QString();
    }
    void bindAllocation()
    {
        QFETCH(QString, config);
        QFETCH(QString, clientIp);
        QFETCH(QString, expected);
        ServerConfigKey key;
        key.client_private_key = QStringLiteral("client-priv");
        key.server_public_key = QStringLiteral("server-pub");
        key.client_ip = clientIp;
        const Converted out = configconvert::bindAllocation(config, key);
        // An empty expected text marks a refusal, which must report an error and also return the
        // input unchanged.
        if (expected.isEmpty()) {
            QVERIFY(out.error.has_value());
            QCOMPARE(out.config, config);
        } else {
            QVERIFY(!out.error.has_value());
            QCOMPARE(out.config, expected);
        }
        // The cached form holds no private key of the first endpoint.
        if (!out.error) {
            // The key is blanked, not removed: "private_key" stays in the first endpoint with an
            // empty string.
            const Json stored = configconvert::withoutPrivateKey(Json::parse(out.config.toStdString()));
            // The row without endpoints succeeds too, and indexing a const Json with a key it
            // lacks is not allowed, so the lookup needs this check.
            if (stored.contains("endpoints"))
                QCOMPARE(stored["endpoints"][0]["private_key"], Json(""));
        }
    }

    void storedConfigsRoundTrip()
    {
        Json map = Json::object();
        // B-2 goes in before A-1 on purpose, so a map that sorted its keys would fail the
        // comparison below. The two versions differ in type, one number and one text, and each
        // must keep its type when written and read back.
        map["B-2"] = Json{{"version", 7}, {"config", "{\"inbounds\":[]}"}};
        map["A-1"] = Json{{"version", "v3"}, {"config", "{}"}};
        const QStringList stored = writeStoredConfigs(map);
        // One JSON text per line, members in order, the configuration a string.
        QCOMPARE(stored, QStringList({QStringLiteral("{\"sn\":\"B-2\",\"version\":7,\"config\":\"{\\\"inbounds\\\":[]}\"}"),
                                      txt("{'sn':'A-1','version':'v3','config':'{}'}")}));
        const StoredConfigs back = readStoredConfigs(stored);
        QVERIFY(!back.error);
        QCOMPARE(back.map, map);
        QCOMPARE(cachedConfigText(back.map, QStringLiteral("B-2")), txt("{'inbounds':[]}"));
        // An unknown sn yields an empty optional, which keeps "not cached" apart from a cached but
        // empty text.
        QVERIFY(!cachedConfigText(back.map, QStringLiteral("C-3")));
    }

    void storedConfigsLaterEntryReplacesInPlace()
    {
        // Traced through: A enters with a1, B follows, then the second A overwrites the first
        // entry's value. The order stays A, B, and A now holds version 2 with a2.
        const StoredConfigs out = readStoredConfigs({txt("{'sn':'A','version':1,'config':'a1'}"),
                                                     txt("{'sn':'B','version':1,'config':'b1'}"),
                                                     txt("{'sn':'A','version':2,'config':'a2'}")});
        QVERIFY(!out.error);
        QCOMPARE(writeStoredConfigs(out.map),
                 QStringList({txt("{'sn':'A','version':2,'config':'a2'}"),
                              txt("{'sn':'B','version':1,'config':'b1'}")}));
    }

    // Each row breaks one demand on a stored entry: valid JSON, an object, a text "sn", a
    // "version" and a "config".
    void storedConfigsBrokenEntryKeepsEarlier_data()
    {
        QTest::addColumn<QString>("broken");
        QTest::newRow("not JSON") << QStringLiteral("{\"sn\":");
        QTest::newRow("no sn") << txt("{'version':1,'config':'x'}");
        QTest::newRow("sn not text") << txt("{'sn':5,'version':1,'config':'x'}");
        QTest::newRow("no version") << txt("{'sn':'X','config':'x'}");
        QTest::newRow("no config") << txt("{'sn':'X','version':1}");
        QTest::newRow("array") << QStringLiteral("[]");
    }

    void storedConfigsBrokenEntryKeepsEarlier()
    {
        QFETCH(QString, broken);
        Json before = Json::object();
        before["OLD"] = Json{{"version", 0}, {"config", "old"}};
        // The broken text sits between two good ones. Reading starts from the map passed in, adds
        // A and stops at the broken entry, so C is not taken over even though it is valid.
        const StoredConfigs out = readStoredConfigs(
            {txt("{'sn':'A','version':1,'config':'a'}"), broken,
             txt("{'sn':'C','version':1,'config':'c'}")},
            before);
        QVERIFY(out.error.has_value());
        QVERIFY(out.map.contains("OLD"));
        QVERIFY(out.map.contains("A"));
        QVERIFY(!out.map.contains("C"));
    }

    void dottedIpv4_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("ipv4");
        QTest::newRow("plain") << QStringLiteral("10.1.2.3") << true;
        // Covers the largest part, 255, values just below 250 and 200, where digit patterns tend
        // to change, and a lone 0, which is not a leading zero.
        QTest::newRow("limits") << QStringLiteral("255.249.199.0") << true;
        // One final dot, as in a fully qualified host name, still counts as an address, whereas a
        // fifth part does not.
        QTest::newRow("trailing dot") << QStringLiteral("1.2.3.4.") << true;
        QTest::newRow("too few parts") << QStringLiteral("1.2.3") << false;
        QTest::newRow("too many parts") << QStringLiteral("1.2.3.4.5") << false;
        QTest::newRow("256") << QStringLiteral("1.2.3.256") << false;
        // Some address parsers read a leading zero as octal, so this notation is refused although
        // 01 is a plain 1 either way.
        QTest::newRow("leading zero") << QStringLiteral("01.2.3.4") << false;
        QTest::newRow("name") << QStringLiteral("vpn.example.com") << false;
        // In many regular expressions "$" also matches just before a final newline; the test has
        // to demand the true end of the text.
        QTest::newRow("trailing newline") << QStringLiteral("1.2.3.4\n") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("ipv6") << QStringLiteral("::1") << false;
    }

    void dottedIpv4()
    {
        QFETCH(QString, host);
        QFETCH(bool, ipv4);
        QCOMPARE(isDottedIpv4(host), ipv4);
    }

    void resolveDomainAnswers()
    {
        // A dotted address comes back as the same text. waitFor runs an event loop until the
        // coroutine has finished, so the slot can check the answer directly.
        QCOMPARE(QCoro::waitFor(resolveDomain(QStringLiteral("10.0.0.7"))), QStringLiteral("10.0.0.7"));
        // "localhost" comes from the hosts file, never from the network.
        const std::optional<QString> local = QCoro::waitFor(resolveDomain(QStringLiteral("localhost")));
        QVERIFY(local.has_value());
        // Which loopback address comes first depends on the machine's setup, so either family is
        // accepted.
        QVERIFY2(*local == QStringLiteral("127.0.0.1") || *local == QStringLiteral("::1"), qPrintable(*local));
        QVERIFY(!QCoro::waitFor(resolveDomain(QString())).has_value());
    }
};

// The class with Q_OBJECT is defined in this .cpp, so its moc output must be included below, after
// the definition; without it the meta-object code would be missing when linking.
CORVANET_TEST_GUILESS_MAIN(ConfigConvertTest)
#include "tst_configconvert.moc"
