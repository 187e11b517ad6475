// Log lines that leave the core: one line of well-formed UTF-8, no keys.

#include "LogText.h"
#include "support/TestMain.h"

#include <QtTest>

using namespace tunnel::core;

// Runs cleanLine() over a table of raw byte strings and compares the output byte for byte, then
// checks what withoutSecrets() puts in place of listed secrets. A data row pairs an input with its
// exact result, so a wrong number of replacement characters fails it just as a wrong character
// does.
class LogTextTest : public QObject {
    Q_OBJECT

private slots:
    void cleanLines_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QByteArray>("clean");

        // U+FFFD in UTF-8. The rows below expect one per rejected byte, not one per sequence: the
        // three bytes E0 80 AF give three of them.
        const QByteArray bad("\xEF\xBF\xBD");
        QTest::newRow("ascii") << QByteArray("engine started") << QByteArray("engine started");
        QTest::newRow("line breaks and tab") << QByteArray("a\r\nb\tc\x7f") << QByteArray("a??b c?");
        QTest::newRow("chinese kept") << QByteArray("连接成功") << QByteArray("连接成功");
        QTest::newRow("four-byte kept") << QByteArray("\xF0\x9F\x94\x92 key") << QByteArray("\xF0\x9F\x94\x92 key");
        QTest::newRow("stray continuation") << QByteArray("a\x80z") << QByteArray("a" + bad + "z");
        QTest::newRow("latin-1 byte") << QByteArray("caf\xE9!") << QByteArray("caf" + bad + "!");
        QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << bad + bad;
        QTest::newRow("overlong three-byte") << QByteArray("\xE0\x80\xAF") << bad + bad + bad;
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << bad + bad + bad;
        QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << bad + bad + bad + bad;
        QTest::newRow("cut at the end") << QByteArray("ok \xE4\xB8") << QByteArray("ok " + bad + bad);
        // The length is given because the constructor would otherwise stop at the NUL and the row
        // would test just "a".
        QTest::newRow("nul") << QByteArray("a\0b", 3) << QByteArray("a?b");
    }

    void cleanLines()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QByteArray, clean);
        const std::string out = cleanLine(std::string_view(raw.constData(), std::size_t(raw.size())));
        QCOMPARE(QByteArray::fromStdString(out), clean);
        // Decoding turns malformed bytes into U+FFFD and c_str() stops at a NUL, so either one
        // left in the output breaks this round trip.
        QVERIFY(QString::fromUtf8(out.c_str()).toUtf8() == QByteArray::fromStdString(out));
    }

    void secretsMasked()
    {
        // The empty secret must match nothing. A hit becomes six asterisks whatever its length, so
        // "abc" does not show that it has three letters, and two adjacent hits give twelve.
        const std::vector<std::string> secrets = {"", "S3cr3t", "abc"};
        QCOMPARE(QString::fromStdString(withoutSecrets("key S3cr3tS3cr3t and abc!", secrets)),
                 QString("key ************ and ******!"));
        QCOMPARE(QString::fromStdString(withoutSecrets("nothing here", secrets)), QString("nothing here"));
        // A secret that ends up inside the mask text is not searched again.
        QCOMPARE(QString::fromStdString(withoutSecrets("***", {"*"})), QString("******************"));
    }
};

CORVANET_TEST_APPLESS_MAIN(LogTextTest)
#include "tst_logtext.moc"
