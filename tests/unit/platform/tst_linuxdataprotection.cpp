// The per-user key of the data protection across runs of the client: where it
// is kept, that a keyring which is slow, locked or missing at one start never
// leads to a second key, and that values sealed by earlier versions open.

#include "support/FakeSecretStore.h"

#include "platform/linux/LinuxDataProtection.h"
#include "support/TestMain.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace corvanet;
using namespace corvanet::test;
using namespace std::chrono_literals;

namespace {

const QByteArray kPlain = QByteArrayLiteral("eyJhbGciOiJIUzI1NiJ9.e30.sig-\xe4\xbb\xa4\xe7\x89\x8c");
// kPlain sealed by an earlier version under kOldKey (a key file or keyring entry).
const QByteArray kOldSealed =
    QByteArrayLiteral("cvp1:ZGVmZ2hpamtsbW5vLWKUDhuuNfdxCxWhjx8jzAyrTDOlCcBCiaLFL9ZHHuxzYMzWbeq4iRZwYVd/zpX8oUdL");

QByteArray oldKey()
{
    QByteArray key;
    for (int i = 0; i < 32; ++i)
        key.append(char(i));
    return key;
}

// The client's key folder and the user's keyring, kept across runs.
struct Fixture {
    static constexpr std::chrono::milliseconds kTimeout = 60ms;
    QTemporaryDir dir;
    std::shared_ptr<FakeKeyring> keyring = std::make_shared<FakeKeyring>();

    QString keyDir() const { return dir.path() + QStringLiteral("/keys"); }
    QString keyFile() const { return keyDir() + QStringLiteral("/.data.key"); }

    // How the keyring behaves from now on: "answering", "slow" (answers well
    // after the time-out), "locked", "silent", "absent" (no secret service in
    // the session) or "none" (the client is not given a secret service).
    void behave(const QString &how)
    {
        keyring->delay = 0ms;
        keyring->mode = FakeKeyring::Mode::Answering;
        if (how == QLatin1String("slow"))
            keyring->delay = kTimeout * 4;
        else if (how == QLatin1String("locked"))
            keyring->mode = FakeKeyring::Mode::Locked;
        else if (how == QLatin1String("silent"))
            keyring->mode = FakeKeyring::Mode::Silent;
        else if (how == QLatin1String("absent"))
            keyring->mode = FakeKeyring::Mode::Absent;
        m_withService = how != QLatin1String("none");
    }
    // One run of the client, its key prepared.
    std::unique_ptr<LinuxDataProtection> start(bool *opened)
    {
        auto dp = std::make_unique<LinuxDataProtection>(
            keyDir(), m_withService ? std::make_unique<FakeSecretStore>(keyring) : nullptr, kTimeout);
        *opened = QCoro::waitFor(dp->open());
        return dp;
    }
    bool writeKeyFile(const QByteArray &key) const
    {
        QDir().mkpath(keyDir());
        QFile f(keyFile());
        return f.open(QIODevice::WriteOnly) && f.write(key) == key.size();
    }

private:
    bool m_withService = true;
};

} // namespace

class TstLinuxDataProtection : public QObject {
    Q_OBJECT

private slots:
    void sealedValuesOpenAtTheNextStart()
    {
        Fixture f;
        bool opened = false;
        QByteArray sealed;
        {
            auto dp = f.start(&opened);
            QVERIFY(opened);
            sealed = dp->protect(kPlain);
            QVERIFY(dp->isProtected(sealed));
            QVERIFY(!sealed.contains(kPlain));
            QCOMPARE(dp->unprotect(sealed), std::optional<QByteArray>(kPlain));
            // Tampered or foreign values do not open.
            QByteArray raw = QByteArray::fromBase64(sealed.mid(5));
            raw[raw.size() - 1] = char(raw.at(raw.size() - 1) ^ 1);
            const QByteArray tampered = QByteArrayLiteral("cvp1:") + raw.toBase64();
            QCOMPARE(dp->unprotect(tampered), std::nullopt);
            QCOMPARE(dp->unprotect(kPlain), std::nullopt);
        }
        QVERIFY(f.keyring->entry.has_value());
        QVERIFY(!QFile::exists(f.keyFile()));
        auto again = f.start(&opened);
        QVERIFY(opened);
        QCOMPARE(again->unprotect(sealed), std::optional<QByteArray>(kPlain));
        QCOMPARE(f.keyring->writes, 1);
    }

    // The key lives in the keyring; at a later start the keyring does not
    // answer in time. Nothing may be sealed under a new key meanwhile, and
    // the value opens once the keyring answers again.
    void laterStartWithAnUnansweringKeyringMakesNoNewKey_data()
    {
        QTest::addColumn<QString>("how");
        for (const char *how : {"slow", "locked", "silent", "absent", "none"})
            QTest::newRow(how) << QString::fromLatin1(how);
    }
    void laterStartWithAnUnansweringKeyringMakesNoNewKey()
    {
        QFETCH(QString, how);
        Fixture f;
        bool opened = false;
        QByteArray sealed;
        {
            auto first = f.start(&opened);
            QVERIFY(opened);
            sealed = first->protect(kPlain);
        }
        const std::optional<QByteArray> key = f.keyring->entry;
        QVERIFY(key);

        f.behave(how);
        {
            auto second = f.start(&opened);
            QVERIFY(!opened);
            QVERIFY(second->protect(QByteArrayLiteral("new")).isEmpty());
            QCOMPARE(second->unprotect(sealed), std::nullopt);
        }
        QVERIFY(!QFile::exists(f.keyFile()));
        QCOMPARE(f.keyring->entry, key);
        QCOMPARE(f.keyring->writes, 1);

        f.behave(QStringLiteral("answering"));
        auto third = f.start(&opened);
        QVERIFY(opened);
        QCOMPARE(third->unprotect(sealed), std::optional<QByteArray>(kPlain));
    }

    // No key anywhere yet and a keyring that cannot be read: it may hold the
    // key of an earlier version, so no key is made until it answers.
    void firstStartWithAnUnreadableKeyringMakesNoKey_data()
    {
        QTest::addColumn<QString>("how");
        for (const char *how : {"locked", "silent"})
            QTest::newRow(how) << QString::fromLatin1(how);
    }
    void firstStartWithAnUnreadableKeyringMakesNoKey()
    {
        QFETCH(QString, how);
        Fixture f;
        f.behave(how);
        bool opened = true;
        {
            auto first = f.start(&opened);
            QVERIFY(!opened);
            QVERIFY(first->protect(kPlain).isEmpty());
        }
        QVERIFY(!QFile::exists(f.keyFile()));
        QVERIFY(!f.keyring->entry);

        f.behave(QStringLiteral("answering"));
        auto second = f.start(&opened);
        QVERIFY(opened);
        QVERIFY(f.keyring->entry);
        QCOMPARE(second->unprotect(second->protect(kPlain)), std::optional<QByteArray>(kPlain));
        QVERIFY(!QFile::exists(f.keyFile()));
    }

    // A keyring that answers after the time-out is still heard in the same
    // run: its key (or, on a first start, a new key in it) is taken up.
    void aLateKeyringAnswerIsTakenUp_data()
    {
        QTest::addColumn<bool>("keyAlreadyThere");
        QTest::newRow("key in the keyring") << true;
        QTest::newRow("first start") << false;
    }
    void aLateKeyringAnswerIsTakenUp()
    {
        QFETCH(bool, keyAlreadyThere);
        Fixture f;
        bool opened = false;
        QByteArray sealed;
        if (keyAlreadyThere) {
            auto first = f.start(&opened);
            QVERIFY(opened);
            sealed = first->protect(kPlain);
        }
        f.behave(QStringLiteral("slow"));
        auto dp = f.start(&opened);
        QVERIFY(!opened);
        // Up now: the late answer is on its way, later requests are quick.
        f.keyring->delay = 0ms;
        QTRY_VERIFY_WITH_TIMEOUT(!dp->protect(kPlain).isEmpty(), 2000);
        QVERIFY(QCoro::waitFor(dp->open()));
        if (keyAlreadyThere)
            QCOMPARE(dp->unprotect(sealed), std::optional<QByteArray>(kPlain));
        sealed = dp->protect(kPlain);
        dp.reset();
        QVERIFY(!QFile::exists(f.keyFile()));
        QCOMPARE(f.keyring->writes, 1);

        f.behave(QStringLiteral("answering"));
        auto next = f.start(&opened);
        QVERIFY(opened);
        QCOMPARE(next->unprotect(sealed), std::optional<QByteArray>(kPlain));
    }

    // A first run that had to keep its key in a file keeps using that file
    // when a keyring shows up later; the keyring gets no second key.
    void aKeyFileStaysTheKey_data()
    {
        QTest::addColumn<QString>("firstRun");
        QTest::newRow("no secret service") << QStringLiteral("absent");
        QTest::newRow("not given one") << QStringLiteral("none");
        QTest::newRow("keyring refuses to store") << QStringLiteral("refusing");
    }
    void aKeyFileStaysTheKey()
    {
        QFETCH(QString, firstRun);
        Fixture f;
        f.behave(firstRun);
        f.keyring->refuseWrites = firstRun == QLatin1String("refusing");
        bool opened = false;
        QByteArray sealed;
        {
            auto first = f.start(&opened);
            QVERIFY(opened);
            sealed = first->protect(kPlain);
        }
        QVERIFY(QFile::exists(f.keyFile()));
        QCOMPARE(QFile::permissions(f.keyFile()) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());

        f.behave(QStringLiteral("answering"));
        f.keyring->refuseWrites = false;
        {
            auto second = f.start(&opened);
            QVERIFY(opened);
            QCOMPARE(second->unprotect(sealed), std::optional<QByteArray>(kPlain));
            sealed = second->protect(kPlain);
        }
        QVERIFY(!f.keyring->entry);

        // Settled on the file: a slow keyring no longer matters.
        f.behave(QStringLiteral("slow"));
        const int reads = f.keyring->reads;
        auto third = f.start(&opened);
        QVERIFY(opened);
        QCOMPARE(third->unprotect(sealed), std::optional<QByteArray>(kPlain));
        QCOMPARE(f.keyring->reads, reads);
    }

    // Values sealed by an earlier version, which kept no record of where its
    // key was and may have left a key in both places.
    void valuesOfEarlierVersionsOpen_data()
    {
        QTest::addColumn<bool>("keyInFile");
        QTest::addColumn<bool>("keyInKeyring");
        QTest::addColumn<QString>("how");
        QTest::newRow("file key, no secret service") << true << false << QStringLiteral("absent");
        QTest::newRow("file key, empty keyring") << true << false << QStringLiteral("answering");
        QTest::newRow("file key, slow keyring") << true << false << QStringLiteral("slow");
        QTest::newRow("keyring key") << false << true << QStringLiteral("answering");
        QTest::newRow("both, sealed by the file key") << true << false << QStringLiteral("both");
        QTest::newRow("both, sealed by the keyring key") << false << true << QStringLiteral("both");
    }
    void valuesOfEarlierVersionsOpen()
    {
        QFETCH(bool, keyInFile);
        QFETCH(bool, keyInKeyring);
        QFETCH(QString, how);
        Fixture f;
        const QByteArray other(32, '\x55');
        const bool both = how == QLatin1String("both");
        if (keyInFile || both)
            QVERIFY(f.writeKeyFile(keyInFile ? oldKey() : other));
        if (keyInKeyring || both)
            f.keyring->entry = keyInKeyring ? oldKey() : other;
        f.behave(both ? QStringLiteral("answering") : how);
        bool opened = false;
        {
            auto dp = f.start(&opened);
            QVERIFY(opened);
            QVERIFY(dp->isProtected(kOldSealed));
            QCOMPARE(dp->unprotect(kOldSealed), std::optional<QByteArray>(kPlain));
        }
        QCOMPARE(f.keyring->writes, 0);
        QCOMPARE(QFile::exists(f.keyFile()), keyInFile || both);

        // And at the start after.
        f.behave(QStringLiteral("answering"));
        auto dp = f.start(&opened);
        QVERIFY(opened);
        QCOMPARE(dp->unprotect(kOldSealed), std::optional<QByteArray>(kPlain));
        QCOMPARE(f.keyring->writes, 0);
    }

    // The keyring answers that the key is gone: it is lost for certain, so a
    // new one is made there rather than leaving the client without a key.
    void aKeyringThatLostItsKeyGetsANewOne()
    {
        Fixture f;
        bool opened = false;
        QByteArray sealed;
        {
            auto first = f.start(&opened);
            QVERIFY(opened);
            sealed = first->protect(kPlain);
        }
        f.keyring->entry.reset();
        auto second = f.start(&opened);
        QVERIFY(opened);
        QCOMPARE(second->unprotect(sealed), std::nullopt);
        QCOMPARE(second->unprotect(second->protect(kPlain)), std::optional<QByteArray>(kPlain));
        QVERIFY(f.keyring->entry);
        QVERIFY(!QFile::exists(f.keyFile()));
    }
};

CORVANET_TEST_MAIN(TstLinuxDataProtection)
#include "tst_linuxdataprotection.moc"
