// The scrambled forms must match what any other AES-ECB/PKCS#7 implementation
// produces, so the vectors come from the openssl command line, not from us.
#include "core/crypto/Scrambler.h"
#include "support/TestMain.h"

#include <QProcess>
#include <QtTest>

using namespace corvanet::scrambler;

namespace {

// Runs one openssl encryption with the raw key given in hex and returns its output, or an empty
// array when the program fails to finish in ten seconds or exits with an error. Callers check for
// that empty result before they compare, so a broken openssl shows up as such and not as a
// mismatch.
QByteArray opensslEnc(const QString &cipher, const QByteArray &key, const QByteArray &plain, bool base64)
{
    QProcess p;
    QStringList args{QStringLiteral("enc"), QStringLiteral("-") + cipher, QStringLiteral("-K"),
                     QString::fromLatin1(key.toHex()), QStringLiteral("-nosalt")};
    if (base64)
        args << QStringLiteral("-a") << QStringLiteral("-A");
    p.start(QStringLiteral("openssl"), args);
    p.write(plain);
    // End of input tells openssl to pad and write the last block; without it the process would
    // wait for more until the timeout.
    p.closeWriteChannel();
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return {};
    return p.readAllStandardOutput().trimmed();
}

} // namespace

class TestScrambler : public QObject {
    Q_OBJECT
private slots:
    void encodeMatchesOpenssl_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("empty") << QString() << QStringLiteral("aB3dE9z");
        QTest::newRow("ascii") << QStringLiteral("ACME-01") << QStringLiteral("Zz00Qq1");
        // Seven prefix bytes and nine text bytes fill one 16-byte block exactly, so PKCS#7 adds a
        // whole block of padding and the result is 32 bytes, or 64 hex digits.
        QTest::newRow("nine bytes: prefix+text = 16") << QStringLiteral("123456789") << QStringLiteral("abcdefg");
        QTest::newRow("chinese") << QStringLiteral("北京分公司") << QStringLiteral("k3J9x0P");
    }
    void encodeMatchesOpenssl()
    {
        QFETCH(QString, text);
        QFETCH(QString, prefix);
        // The prefix is used twice: it starts the key, and it is also encrypted ahead of the text.
        // That is why the encoded form has to carry it in clear.
        const QByteArray key = prefix.toUtf8() + QByteArray(CORVANET_SCRAMBLE_SUFFIX);
        const QByteArray expected = opensslEnc(QStringLiteral("aes-128-ecb"), key, prefix.toUtf8() + text.toUtf8(), false);
        QVERIFY2(!expected.isEmpty(), "openssl command failed");
        // openssl prints binary; hex it here for the comparison.
        const std::string ours = encodeStrWithPrefix(text.toStdString(), prefix.toStdString());
        QCOMPARE(QByteArray::fromStdString(ours).left(7), prefix.toUtf8());
        QCOMPARE(QByteArray::fromHex(QByteArray::fromStdString(ours).mid(7)), expected);
        QCOMPARE(QString::fromStdString(decodeStr(ours)), text);
    }

    void encodeShapeAndRandomPrefix()
    {
        const std::string a = encodeStr("");
        // Even an empty text encrypts the seven prefix bytes, which pad to one 16-byte block: 7
        // clear characters plus 32 hex digits.
        QCOMPARE(a.size(), size_t(7 + 32));
        const std::string x = encodeStr("same");
        const std::string y = encodeStr("same");
        QVERIFY(x != y);
        QCOMPARE(decodeStr(x), std::string("same"));
        QCOMPARE(decodeStr(y), std::string("same"));
        for (char c : generateRandomString())
            QVERIFY(std::isalnum(static_cast<unsigned char>(c)));
    }

    void decodeRemovesOnlyFirstPrefixAndAcceptsUpperHex()
    {
        // The text repeats the prefix in its middle, so a decoder that removed each occurrence
        // would return "xx--yy".
        const std::string s = encodeStrWithPrefix("xx-abcdefg-yy", "abcdefg");
        QCOMPARE(decodeStr(s), std::string("xx-abcdefg-yy"));
        // Only the hex part changes case. The first seven characters are key material, and
        // altering them would decrypt with another key.
        std::string upper = s.substr(0, 7);
        for (char c : s.substr(7))
            upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        QCOMPARE(decodeStr(upper), std::string("xx-abcdefg-yy"));
    }

    void decodeRejectsMalformed_data()
    {
        QTest::addColumn<QString>("input");
        QTest::newRow("short") << QStringLiteral("abc");
        QTest::newRow("not hex") << QStringLiteral("abcdefgzz");
        // Eight hex digits are valid hex but make just 4 bytes, less than one 16-byte block.
        QTest::newRow("partial block") << QStringLiteral("abcdefg00112233");
        QTest::newRow("prefix only") << QStringLiteral("abcdefg");
        // Valid hex of one block decrypted under the wrong key: bad padding.
        QTest::newRow("bad padding") << (QStringLiteral("abcdefg") + QString(32, QLatin1Char('0')));
    }
    void decodeRejectsMalformed()
    {
        QFETCH(QString, input);
        QVERIFY_THROWS_EXCEPTION(DecodeError, decodeStr(input.toStdString()));
    }

    void decodeStr1MatchesOpensslAndFailsSoftly()
    {
        const QByteArray key = QByteArray::fromStdString(legacyProfileKey());
        QCOMPARE(key.size(), 32);
        QVERIFY(key.startsWith(CORVANET_LEGACY_PROFILE_KEY));
        // The text is 16 bytes long, so this also covers the full extra block of padding. This
        // form has no random prefix, which lets the encoder's output be compared directly with
        // openssl's.
        const QByteArray b64 = opensslEnc(QStringLiteral("aes-256-ecb"), key, "eyJhbGciOi.token", true);
        QVERIFY(!b64.isEmpty());
        QCOMPARE(decodeStr1(b64.toStdString()), std::string("eyJhbGciOi.token"));
        QCOMPARE(QByteArray::fromStdString(encodeStr1("eyJhbGciOi.token")), b64);

        // Unlike decodeStr, which throws DecodeError, decodeStr1 reports bad input as an empty
        // string, the same answer it gives for empty input.
        QCOMPARE(decodeStr1("not base64 at all!"), std::string());
        QCOMPARE(decodeStr1("QUJD"), std::string()); // 3 bytes: not a whole block
        QCOMPARE(decodeStr1(""), std::string());
    }
};

CORVANET_TEST_GUILESS_MAIN(TestScrambler)
#include "tst_scrambler.moc"
