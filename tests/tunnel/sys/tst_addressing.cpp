// Addresses, prefixes, endpoints and keys as requests and configs spell them:
// what is accepted, its canonical text, and what is refused before anything
// reaches the kernel or the engine.

#include "sys/Cidr.h"
#include "sys/Keys.h"
#include "support/TestMain.h"

#include <QtTest>

#include <netinet/in.h>

using namespace tunnel::sys;

// Checks the text parsers for prefixes, endpoints and keys, and the conversions back to text. The
// tables pair an input with its canonical form or mark it as refused, and the test functions
// return early for refused rows after checking that nothing was parsed. Accepted prefixes and keys
// are also read back from their own output, which shows that the canonical text loses nothing.
// Refusal is strict: inputs are not trimmed, host names are not resolved, and numbers with signs
// or leading zeros do not pass.
class TestAddressing : public QObject {
    Q_OBJECT
private slots:
    void cidr_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("family"); // 0: refused
        QTest::addColumn<int>("prefix");
        QTest::addColumn<QString>("text");
        QTest::newRow("v4 host") << "10.0.0.2/32" << AF_INET << 32 << "10.0.0.2/32";
        // A bare address gets the full length of its family, 32 here and 128 for IPv6.
        QTest::newRow("v4 bare address") << "10.0.0.2" << AF_INET << 32 << "10.0.0.2/32";
        QTest::newRow("v4 default") << "0.0.0.0/0" << AF_INET << 0 << "0.0.0.0/0";
        // Parsing keeps the host bits, as an interface address needs them; clearing them is the
        // job of network().
        QTest::newRow("v4 host bits kept") << "10.1.2.3/8" << AF_INET << 8 << "10.1.2.3/8";
        QTest::newRow("v6 host") << "fd00::2/128" << AF_INET6 << 128 << "fd00::2/128";
        QTest::newRow("v6 bare address") << "fd00::2" << AF_INET6 << 128 << "fd00::2/128";
        QTest::newRow("v6 default") << "::/0" << AF_INET6 << 0 << "::/0";
        QTest::newRow("v6 upper case") << "FD00:0::1/64" << AF_INET6 << 64 << "fd00::1/64";
        // A mapped address stays IPv6 with its 128-bit prefix and is not turned into 1.2.3.4.
        QTest::newRow("v4-mapped") << "::ffff:1.2.3.4/128" << AF_INET6 << 128 << "::ffff:1.2.3.4/128";
        QTest::newRow("empty") << "" << 0 << 0 << "";
        QTest::newRow("octet too big") << "10.0.0.256/8" << 0 << 0 << "";
        QTest::newRow("v4 prefix too long") << "10.0.0.1/33" << 0 << 0 << "";
        QTest::newRow("v6 prefix too long") << "fd00::1/129" << 0 << 0 << "";
        QTest::newRow("empty prefix") << "10.0.0.1/" << 0 << 0 << "";
        // Some number parsers read a leading zero as octal, where 08 is not even a number;
        // refusing it leaves one spelling per prefix.
        QTest::newRow("prefix leading zero") << "10.0.0.1/08" << 0 << 0 << "";
        QTest::newRow("negative prefix") << "10.0.0.1/-1" << 0 << 0 << "";
        QTest::newRow("space in prefix") << "10.0.0.1/ 8" << 0 << 0 << "";
        QTest::newRow("leading space") << " 10.0.0.1/8" << 0 << 0 << "";
        // The same goes for octets: classic inet_aton reads a leading zero as octal, so 010 would
        // mean 8.
        QTest::newRow("octet leading zero") << "10.0.0.01/8" << 0 << 0 << "";
        QTest::newRow("three octets") << "1.2.3/24" << 0 << 0 << "";
        // Cidr holds an address and a prefix, and a zone would name an interface on top, so it is
        // refused rather than dropped.
        QTest::newRow("zone") << "fe80::1%eth0/64" << 0 << 0 << "";
        QTest::newRow("host name") << "vpn.example/32" << 0 << 0 << "";
        QTest::newRow("two prefixes") << "10.0.0.1/8/8" << 0 << 0 << "";
    }
    void cidr()
    {
        QFETCH(QString, input);
        QFETCH(int, family);
        QFETCH(int, prefix);
        QFETCH(QString, text);
        const auto c = Cidr::parse(input.toStdString());
        // Family 0 in the table means no value; both real families are non-zero.
        QCOMPARE(c.has_value(), family != 0);
        if (!c)
            return;
        QCOMPARE(c->family(), family);
        QCOMPARE(c->prefix, prefix);
        QCOMPARE(QString::fromStdString(c->text()), text);
        // The text form reads back to the same value.
        QCOMPARE(Cidr::parse(c->text()), c);
    }

    void cidrNetwork_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("network");
        QTest::newRow("/8") << "10.1.2.3/8" << "10.0.0.0/8";
        QTest::newRow("/0") << "10.1.2.3/0" << "0.0.0.0/0";
        // A /31 clears just the last bit: 3 is binary 11 and becomes 2.
        QTest::newRow("/31") << "10.1.2.3/31" << "10.1.2.2/31";
        QTest::newRow("/32 unchanged") << "10.1.2.3/32" << "10.1.2.3/32";
        // The prefix covers two whole octets and 4 bits of the third: 255 & 0xf0 is 240, and the
        // last octet becomes 0.
        QTest::newRow("/20 mid-octet") << "172.16.255.9/20" << "172.16.240.0/20";
        QTest::newRow("v6 /120") << "fd00::abcd/120" << "fd00::ab00/120";
        QTest::newRow("v6 /0") << "fd00::1/0" << "::/0";
        // One bit past the 64-bit half survives, so ffff becomes 8000. The result has two zero
        // runs of equal length, and the text shortens the first.
        QTest::newRow("v6 /65") << "fd00:0:0:0:ffff::1/65" << "fd00::8000:0:0:0/65";
    }
    void cidrNetwork()
    {
        QFETCH(QString, input);
        QFETCH(QString, network);
        const auto c = Cidr::parse(input.toStdString());
        QVERIFY(c);
        QCOMPARE(QString::fromStdString(c->network().text()), network);
        QVERIFY(c->contains(c->address));
        // The original address has host bits that the network lacks, so contains() must compare
        // the prefix bits alone.
        QVERIFY(c->network().contains(c->address));
    }

    void cidrContains()
    {
        const auto net = *Cidr::parse("192.168.4.0/22");
        QVERIFY(net.contains(*IpAddress::parse("192.168.7.255")));
        QVERIFY(!net.contains(*IpAddress::parse("192.168.8.0")));
        // The embedded IPv4 address would lie inside the network, but families are not mixed, so
        // the mapped form does not match.
        QVERIFY(!net.contains(*IpAddress::parse("::ffff:192.168.4.1")));
        QVERIFY(Cidr::parse("::/0")->contains(*IpAddress::parse("2001:db8::1")));
        // Even a zero-length prefix matches its own family alone.
        QVERIFY(!Cidr::parse("::/0")->contains(*IpAddress::parse("1.2.3.4")));
    }

    void endpoint_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("text");
        QTest::newRow("v4") << "1.2.3.4:51820" << true << 51820 << "1.2.3.4:51820";
        QTest::newRow("v6 loopback") << "[::1]:51820" << true << 51820 << "[::1]:51820";
        QTest::newRow("v6 long form") << "[fd00:0:0::1]:1" << true << 1 << "[fd00::1]:1";
        QTest::newRow("highest port") << "127.0.0.1:65535" << true << 65535 << "127.0.0.1:65535";
        QTest::newRow("no port") << "1.2.3.4" << false << 0 << "";
        QTest::newRow("port 0") << "1.2.3.4:0" << false << 0 << "";
        QTest::newRow("port too big") << "1.2.3.4:65536" << false << 0 << "";
        // Common C number parsers such as strtol accept a plus sign, so digits have to be checked
        // separately.
        QTest::newRow("signed port") << "1.2.3.4:+5" << false << 0 << "";
        QTest::newRow("port leading zero") << "1.2.3.4:0080" << false << 0 << "";
        // Without brackets the colon before the port looks like one more separator of the address.
        QTest::newRow("v6 without brackets") << "::1:51820" << false << 0 << "";
        QTest::newRow("v6 no colon after bracket") << "[::1]51820" << false << 0 << "";
        QTest::newRow("v6 empty port") << "[::1]:" << false << 0 << "";
        // Brackets are reserved for IPv6, so an IPv4 address has a single accepted spelling.
        QTest::newRow("v4 in brackets") << "[1.2.3.4]:5" << false << 0 << "";
        QTest::newRow("host name") << "vpn.example:51820" << false << 0 << "";
        QTest::newRow("empty") << "" << false << 0 << "";
    }
    void endpoint()
    {
        QFETCH(QString, input);
        QFETCH(bool, valid);
        QFETCH(int, port);
        QFETCH(QString, text);
        const auto e = Endpoint::parse(input.toStdString());
        QCOMPARE(e.has_value(), valid);
        if (!e)
            return;
        QCOMPARE(int(e->port), port);
        QCOMPARE(QString::fromStdString(e->text()), text);
        sockaddr_storage ss{};
        // The returned length must fit the family, not the larger sockaddr_storage, since socket
        // calls take it along with the address.
        const socklen_t len = e->toSockaddr(ss);
        QCOMPARE(int(ss.ss_family), e->address.family);
        QCOMPARE(len, socklen_t(e->address.family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6)));
    }

    void keys_data()
    {
        QTest::addColumn<QString>("base64");
        QTest::addColumn<QString>("hex"); // empty: refused
        // Vectors from Python's base64 module.
        QTest::newRow("0..31") << "AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1="
                               << "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
        // These bytes encode to text with both '+' and '/', the two characters in which the
        // url-safe alphabet differs.
        QTest::newRow("255..224") << "//79/Pv6+fj39vX08/Lx8O/u7ezr6uno5+bl5OPi4eA="
                                  << "fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0efeeedecebeae9e8e7e6e5e4e3e2e1e0";
        QTest::newRow("zero") << "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=" << QString(64, QLatin1Char('0'));
        // 43 digits carry 258 bits for a 256-bit key. The final '8' is 111100 and leaves the two
        // spare bits at 0; '9' is 111101 and sets one. Accepting it would give one key two
        // spellings.
        QTest::newRow("spare bits set") << "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh9=" << "";
        // With its two padding signs this is 44 characters long, the same as a valid key, so the
        // text length alone cannot tell them apart.
        QTest::newRow("31 bytes") << "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==" << "";
        QTest::newRow("no padding") << "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8" << "";
        // Again 44 characters, but the last one is a digit instead of padding and adds a 33rd
        // byte.
        QTest::newRow("33 bytes") << "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g" << "";
        QTest::newRow("url-safe alphabet") << "__79_Pv6-fj39vX08_Lx8O_u7ezr6uno5-bl5OPi4eA=" << "";
        QTest::newRow("inner space") << "AAECAwQFBgcICQoLDA0ODxAREh MUFRYXGBkaGxwdHh8=" << "";
        // A line read from a key file has to be stripped by the caller, as the parser does not do
        // it.
        QTest::newRow("trailing newline") << "AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1=\n" << "";
        QTest::newRow("empty") << "" << "";
    }
    void keys()
    {
        QFETCH(QString, base64);
        QFETCH(QString, hex);
        const auto key = keyFromBase64(base64.toStdString());
        QCOMPARE(key.has_value(), !hex.isEmpty());
        if (!key)
            return;
        QCOMPARE(QString::fromStdString(keyToHex(*key)), hex);
        // Base64 must come back exactly as given, which works because spellings with spare bits or
        // missing padding were refused.
        QCOMPARE(QString::fromStdString(keyToBase64(*key)), base64);
        QCOMPARE(keyFromHex(hex.toStdString()), key);
        // Upper-case hex is accepted on input, while keyToHex() writes lower case.
        QCOMPARE(keyFromHex(hex.toUpper().toStdString()), key);
    }

    void hexKeysRefused_data()
    {
        QTest::addColumn<QString>("hex");
        QTest::newRow("63 digits") << QString(63, QLatin1Char('a'));
        QTest::newRow("65 digits") << QString(65, QLatin1Char('a'));
        // The length of 64 is right here, so the refusal has to come from the digit check.
        QTest::newRow("not a digit") << QString(63, QLatin1Char('a')) + QLatin1Char('g');
        QTest::newRow("empty") << QString();
    }
    void hexKeysRefused()
    {
        QFETCH(QString, hex);
        QVERIFY(!keyFromHex(hex.toStdString()));
    }

    // wipe() has two results to check: a string ends up empty, while a Key has a fixed size and
    // ends up equal to a value-initialised one.
    void wipeClearsSecrets()
    {
        std::string secret = "AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1=";
        wipe(secret);
        QVERIFY(secret.empty());
        // The vector has no zero byte, so the comparison below cannot succeed unless wipe()
        // changed the key.
        Key key = *keyFromBase64("//79/Pv6+fj39vX08/Lx8O/u7ezr6uno5+bl5OPi4eA=");
        wipe(key);
        QCOMPARE(key, Key{});
    }
};

CORVANET_TEST_APPLESS_MAIN(TestAddressing)
#include "tst_addressing.moc"
