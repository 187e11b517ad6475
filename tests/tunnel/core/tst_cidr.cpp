// Addresses and prefixes as the configuration writes them, and the
// containment test the proxy's direct rules use.

#include "Cidr.h"
#include "support/TestMain.h"

#include <QtTest>

using namespace tunnel::core;

// Each test slot runs once per row of the _data slot that carries its name. Parsing is checked
// through the text form, containment through pairs of prefix and address.
class CidrTest : public QObject {
    Q_OBJECT

private slots:
    void parsing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("bareAllowed");
        QTest::addColumn<QString>("kept");    // text() of the parsed prefix, "" when refused
        QTest::addColumn<QString>("network"); // network().text()

        QTest::newRow("v4 host") << "10.100.0.2/32" << true << "10.100.0.2/32" << "10.100.0.2/32";
        QTest::newRow("v4 host bits kept, network clears them") << "192.0.2.77/24" << true << "192.0.2.77/24"
                                                                << "192.0.2.0/24";
        // The first octet and the top bit of the second belong to a /9. 255 with only its top bit
        // kept is 128, hence 10.128.0.0.
        QTest::newRow("odd prefix") << "10.255.255.255/9" << true << "10.255.255.255/9" << "10.128.0.0/9";
        QTest::newRow("default route") << "0.0.0.0/0" << true << "0.0.0.0/0" << "0.0.0.0/0";
        QTest::newRow("bare v4") << "198.51.100.1" << true << "198.51.100.1/32" << "198.51.100.1/32";
        QTest::newRow("bare refused") << "198.51.100.1" << false << "" << "";
        // The text form is the shortened one, so zeros and groups written out in the input do not
        // return.
        QTest::newRow("v6 written long") << "2001:0db8:0000::1/64" << true << "2001:db8::1/64" << "2001:db8::/64";
        QTest::newRow("bare v6") << "::1" << true << "::1/128" << "::1/128";
        // The upper limit depends on the family: 32 for IPv4, 128 for IPv6. 33 is refused here
        // although it would do for IPv6.
        QTest::newRow("v4 prefix too long") << "10.0.0.0/33" << true << "" << "";
        QTest::newRow("v6 prefix too long") << "::/129" << true << "" << "";
        QTest::newRow("negative prefix") << "10.0.0.0/-1" << true << "" << "";
        QTest::newRow("empty prefix") << "10.0.0.0/" << true << "" << "";
        // The whole text after the slash has to be a number; reading "8" and ignoring the rest
        // would accept this.
        QTest::newRow("prefix with junk") << "10.0.0.0/8x" << true << "" << "";
        QTest::newRow("short v4") << "10.0.0/8" << true << "" << "";
        QTest::newRow("name") << "example.org/32" << true << "" << "";
        QTest::newRow("bracketed v6") << "[::1]/128" << true << "" << "";
        QTest::newRow("empty") << "" << true << "" << "";
    }

    // An empty `kept` stands for a refusal, in which case there is no prefix left to compare.
    void parsing()
    {
        QFETCH(QString, text);
        QFETCH(bool, bareAllowed);
        QFETCH(QString, kept);
        QFETCH(QString, network);
        auto cidr = parseCidr(text.toStdString(), bareAllowed);
        QCOMPARE(cidr.has_value(), !kept.isEmpty());
        if (!cidr)
            return;
        // The two forms are checked apart: text() keeps the host bits as written, network() clears
        // them.
        QCOMPARE(QString::fromStdString(cidr->text()), kept);
        QCOMPARE(QString::fromStdString(cidr->network().text()), network);
    }

    void containment_data()
    {
        QTest::addColumn<QString>("cidr");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("inside");

        QTest::newRow("host itself") << "127.0.0.4/32" << "127.0.0.4" << true;
        QTest::newRow("neighbour of a host") << "127.0.0.4/32" << "127.0.0.5" << false;
        QTest::newRow("inside /9") << "10.128.0.0/9" << "10.200.1.1" << true;
        // 127 has its top bit clear and 128 has it set, so this is the last address before the
        // range of the /9.
        QTest::newRow("just below /9") << "10.128.0.0/9" << "10.127.255.255" << false;
        QTest::newRow("host bits of the prefix do not matter") << "192.0.2.77/24" << "192.0.2.1" << true;
        QTest::newRow("everything v4") << "0.0.0.0/0" << "203.0.113.9" << true;
        // An IPv4 address mapped into IPv6 still counts as IPv6, so not even the widest IPv4
        // prefix contains it.
        QTest::newRow("v4 prefix, v6 address") << "0.0.0.0/0" << "::ffff:1.2.3.4" << false;
        QTest::newRow("v6 inside") << "2001:db8::/32" << "2001:db8:ffff::1" << true;
        QTest::newRow("v6 outside") << "2001:db8::/32" << "2001:db9::1" << false;
    }

    void containment()
    {
        QFETCH(QString, cidr);
        QFETCH(QString, address);
        QFETCH(bool, inside);
        auto prefix = parseCidr(cidr.toStdString());
        auto ip = parseAddress(address.toStdString());
        // Both have to parse before they are dereferenced below; a mistyped row fails here.
        QVERIFY(prefix && ip);
        QCOMPARE(prefix->contains(*ip), inside);
    }
};

CORVANET_TEST_APPLESS_MAIN(CidrTest)
#include "tst_cidr.moc"
