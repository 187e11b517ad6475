// The receiver masks of the change password screen.

#include "core/util/Masks.h"
#include "support/TestMain.h"

#include <QtTest>

using namespace corvanet;

// Each mask has a table of inputs and exact outputs; input that does not fit the mask's pattern
// must come back unchanged.
class TestMasks : public QObject {
    Q_OBJECT
private slots:
    // From 11 characters on, positions 4 to 7 become four stars and the rest stays, so
    // "+8613812345678" keeps "+86" and "2345678". Nothing checks for digits, as the letter row
    // shows.
    void phone_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("11 digits") << "13812345678" << "138****5678";
        QTest::newRow("+86 prefix") << "+8613812345678" << "+86****2345678";
        QTest::newRow("10 characters unchanged") << "1381234567" << "1381234567";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("exactly positions 4-7") << "abcdefghijk" << "abc****hijk";
        // A character outside the basic plane counts once.
        QTest::newRow("code points") << QString::fromUtf8("\U0001F600bcdefghijk") << QString::fromUtf8("\U0001F600bc****hijk");
    }
    void phone()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(maskPhone(in), out);
    }

    void email_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("five letters") << "alice@example.com" << "a****e@example.com";
        // The stars are always four, so the result can be longer than the input and does not tell
        // the length of the name.
        QTest::newRow("two characters") << "ab@corp.cn" << "a****b@corp.cn";
        QTest::newRow("one character unchanged") << "a@corp.cn" << "a@corp.cn";
        QTest::newRow("domain never masked") << "john.smith@mail.sub.example.org" << "j****h@mail.sub.example.org";
        QTest::newRow("no @ unchanged") << "plainname" << "plainname";
        QTest::newRow("two @ unchanged") << "a@b@c.com" << "a@b@c.com";
        QTest::newRow("empty local part unchanged") << "@corp.cn" << "@corp.cn";
        // Only the part before the @ decides: "bob" is masked although no domain follows.
        QTest::newRow("empty domain kept") << "bob@" << "b****b@";
    }
    void email()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(maskEmail(in), out);
    }
};

CORVANET_TEST_APPLESS_MAIN(TestMasks)
#include "tst_masks.moc"
