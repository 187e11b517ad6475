// The Linux code-trust check (detached signature against the publisher key
// compiled in, given here as its PEM text) and the installer runner (a direct child process, waited for).

#include "platform/linux/LinuxCodeTrust.h"
#include "platform/linux/LinuxInstallerRunner.h"
#include "support/Files.h"
#include "unit/update/UpdateTestUtil.h"
#include "support/TestMain.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>

using namespace corvanet;
using namespace corvanet::test;

// Runs the Linux package check and the installer runner against real files, keys and child
// processes. The signature test prepares a correctly signed package in a temporary folder, spoils
// the one thing its row names, and compares the verdict and its reason. The runner tests start a
// script or system program and wait for the returned task, looking at the arguments received and
// at which outcomes count as failure. Only the key pairs are shared between rows; each row gets
// its own folder.
class TestCodeTrust : public QObject {
    Q_OBJECT

    // Key generation is slow (RSA): one publisher and one stranger per type.
    std::map<QByteArray, std::pair<std::unique_ptr<SigningKey>, std::unique_ptr<SigningKey>>> m_keys;
    // Makes the pair on first request and hands out the same one afterwards. The reference stays
    // valid while the test object lives, because a filled slot is never replaced; the signature
    // test relies on this when it asks for the stranger's key while still holding the publisher's.
    const SigningKey &key(const QByteArray &type, bool stranger)
    {
        auto &pair = m_keys[type];
        auto &slot = stranger ? pair.second : pair.first;
        if (!slot)
            slot = std::make_unique<SigningKey>(type.constData());
        return *slot;
    }

private slots:
    void verifiesDetachedSignature_data()
    {
        QTest::addColumn<QByteArray>("keyType");
        QTest::addColumn<QString>("tamper");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QString>("reasonPart");
        // Three rows for each of three key types. The rows after the loop use RSA alone, as what
        // they spoil is not tied to a key type.
        for (const char *type : {"RSA", "EC", "ED25519"}) {
            const QByteArray t(type);
            QTest::newRow(t + ": signed by the publisher") << t << QString() << true << QString();
            QTest::newRow(t + ": package changed after signing") << t << QStringLiteral("package") << false
                                                                 << QStringLiteral("does not match");
            QTest::newRow(t + ": signed by another key") << t << QStringLiteral("otherKey") << false
                                                         << QStringLiteral("does not match");
        }
        QTest::newRow("signature file missing") << QByteArray("RSA") << QStringLiteral("noSig") << false
                                                << QStringLiteral("signature missing");
        QTest::newRow("signature file empty") << QByteArray("RSA") << QStringLiteral("emptySig") << false
                                              << QStringLiteral("signature missing");
        QTest::newRow("signature garbage") << QByteArray("RSA") << QStringLiteral("garbageSig") << false
                                           << QStringLiteral("does not match");
        QTest::newRow("no key configured") << QByteArray("RSA") << QStringLiteral("noKeySetting") << false
                                           << QStringLiteral("no publisher key");
        QTest::newRow("key setting only blank") << QByteArray("RSA") << QStringLiteral("blankKey") << false
                                                << QStringLiteral("no publisher key");
        QTest::newRow("key text not a key") << QByteArray("RSA") << QStringLiteral("keyGarbage") << false
                                            << QStringLiteral("not a PEM public key");
        QTest::newRow("private key instead of the public one")
            << QByteArray("RSA") << QStringLiteral("privateKey") << false << QStringLiteral("not a PEM public key");
        QTest::newRow("package missing") << QByteArray("RSA") << QStringLiteral("noPackage") << false
                                         << QStringLiteral("missing");
        QTest::newRow("empty package path") << QByteArray("RSA") << QStringLiteral("emptyPath") << false
                                            << QStringLiteral("no installer package");
    }
    void verifiesDetachedSignature()
    {
        QFETCH(QByteArray, keyType);
        QFETCH(QString, tamper);
        QFETCH(bool, trusted);
        QFETCH(QString, reasonPart);

        QTemporaryDir dir;
        const SigningKey &publisher = key(keyType, false);
        const QString package = dir.filePath(QStringLiteral("corvanet_27.0.0_amd64.deb"));
        // Bigger than one read chunk, so the streamed digest covers several.
        QByteArray bytes(600 * 1024, 'p');
        bytes.prepend("PACKAGE");
        QVERIFY(writeFile(package, bytes));
        QByteArray signature = publisher.sign(bytes);
        // sign() returns an empty array on failure, which would otherwise look like the "signature
        // missing" case further down.
        QVERIFY(!signature.isEmpty());

        QByteArray keySetting = publisher.publicPem();
        QString path = package;
        // The signature was made over the bytes before this, so a single appended byte has to
        // break the match.
        if (tamper == QLatin1String("package"))
            QVERIFY(writeFile(package, bytes + "x"));
        // The stranger's key is of the same type and signs the unchanged bytes, so the signature
        // is well formed and only its signer is wrong.
        if (tamper == QLatin1String("otherKey"))
            signature = key(keyType, true).sign(bytes);
        if (tamper == QLatin1String("emptySig"))
            signature.clear();
        // 256 bytes is exactly the length of a 2048-bit RSA signature (2048 / 8), so the length
        // alone does not give it away.
        if (tamper == QLatin1String("garbageSig"))
            signature = QByteArray(256, '\x5a');
        // Has to follow the signature changes above, since it stores their result. "emptySig"
        // still creates a file here, of zero bytes, while "noSig" creates none; both expect the
        // same reason.
        if (tamper != QLatin1String("noSig"))
            QVERIFY(writeFile(package + QStringLiteral(".sig"), signature));
        if (tamper == QLatin1String("noKeySetting"))
            keySetting.clear();
        if (tamper == QLatin1String("blankKey"))
            keySetting = " \n\t\n";
        if (tamper == QLatin1String("keyGarbage"))
            keySetting = "-----BEGIN PUBLIC KEY-----\nnot base64\n-----END PUBLIC KEY-----\n";
        // This is the private half of the very key that signed the package, yet it must be refused
        // because the setting takes a public key.
        if (tamper == QLatin1String("privateKey"))
            keySetting = publisher.privatePem();
        // The real package and its signature stay on disk; only the path handed to verify() leads
        // to a file that was never written.
        if (tamper == QLatin1String("noPackage"))
            path = dir.filePath(QStringLiteral("other.deb"));
        if (tamper == QLatin1String("emptyPath"))
            path.clear();

        const LinuxCodeTrust trust(keySetting);
        // Only a usable key can ever trust a package; the update dialog asks this.
        const bool usableKey = !QStringList{QStringLiteral("noKeySetting"), QStringLiteral("blankKey"),
                                            QStringLiteral("keyGarbage"), QStringLiteral("privateKey")}
                                    .contains(tamper);
        // The answer depends on the key alone: for "noSig" it is true here, although verify()
        // below must still refuse the package.
        QCOMPARE(trust.canTrustPackages(), usableKey);
        const CodeTrust::Verdict verdict = trust.verify(path);
        QCOMPARE(verdict.trusted, trusted);
        // Only a fragment of the reason is compared, so the rest of the wording may change.
        // Accepted rows have no fragment to look for.
        if (!trusted)
            QVERIFY2(verdict.reason.contains(reasonPart), qPrintable(verdict.reason));
    }

    // The installer command is split like a command line and the package path
    // added as one argument: no shell ever sees it.
    void installerRunsWithoutShellAndIsWaitedFor()
    {
        QTemporaryDir dir;
        const QString record = dir.filePath(QStringLiteral("args.txt"));
        // The space in the name makes the quotes in the command necessary; without them the path
        // would split in two.
        const QString script = dir.filePath(QStringLiteral("fake installer.sh"));
        // Writes one argument per line once it has "worked" for a moment.
        QVERIFY(writeFile(script, "#!/bin/sh\nsleep 0.1\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$RECORD\"\n"));
        QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The script learns where to write from its inherited environment, so this must be set
        // before install() and the recorded arguments stay purely the runner's own.
        qputenv("RECORD", record.toLocal8Bit());

        // A shell would split this name at its spaces, run the touch command and end the command
        // at the semicolon. Passed as one argument, it arrives unchanged.
        const QString package = dir.filePath(QStringLiteral("pkg $(touch pwned) ; x.deb"));
        // Splits into the script as program and two fixed arguments; the package path is added as
        // the third only by install().
        LinuxInstallerRunner runner(QStringLiteral("\"%1\" --install -y").arg(script), QStringLiteral(".deb"));
        QCOMPARE(runner.packageSuffix(), QStringLiteral(".deb"));
        QCOMPARE(runner.program(), script);
        QCOMPARE(runner.fixedArguments(), (QStringList{QStringLiteral("--install"), QStringLiteral("-y")}));

        const auto failure = QCoro::waitFor(failureOf(runner.install(package)));
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
        // Finished (not merely started) when install() completed.
        QCOMPARE(QString::fromLocal8Bit(readFile(record)).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                 (QStringList{QStringLiteral("--install"), QStringLiteral("-y"), package}));
        // The touch would create its file in the child's working directory, so both the temporary
        // folder and the current one are searched.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("pwned"))));
        QVERIFY(!QFile::exists(QDir::current().filePath(QStringLiteral("pwned"))));
    }

    // /bin/false ignores its arguments and exits with 1, yet no failure is expected: an installer
    // that started and ended counts as done. A caller therefore cannot take a finished install()
    // as proof that the package was installed.
    void installerExitCodeIsNotExamined()
    {
        LinuxInstallerRunner runner(QStringLiteral("/bin/false"), QStringLiteral(".deb"));
        QCOMPARE(QCoro::waitFor(failureOf(runner.install(QStringLiteral("/tmp/x.deb")))), std::nullopt);
    }

    void installerThatCannotStartFails_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("no such program") << QStringLiteral("/nonexistent/corvanet-installer -i");
        // An empty command yields no program to start, and that must surface as a failure, not as
        // an install that did nothing.
        QTest::newRow("no command configured") << QString();
    }
    void installerThatCannotStartFails()
    {
        QFETCH(QString, command);
        LinuxInstallerRunner runner(command, QStringLiteral(".deb"));
        const auto failure = QCoro::waitFor(failureOf(runner.install(QStringLiteral("/tmp/x.deb"))));
        // Only the presence of a failure is required; its text is left open.
        QVERIFY(failure.has_value());
    }
};

CORVANET_TEST_GUILESS_MAIN(TestCodeTrust)
#include "tst_codetrust.moc"
