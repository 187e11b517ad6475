/*
 * Runs Config on real files in a temporary folder to check how sign-ins get through restarts,
 * token refreshes, imports of a legacy profile and a protection key that comes late or not at all.
 * ConfigFixture serves the cases about Config itself, while KeyringRuns adds a fake keyring that
 * can be slow, silent or locked. Both imitate a restart by flushing the preferences and building
 * new objects on the same folder, so a later run sees only what was stored. Token lifetimes follow
 * a clock moved by hand, but keyring delays pass in real milliseconds.
 */
#include "core/crypto/Scrambler.h"
#include "core/logging/AppLogger.h"
#include "core/storage/Config.h"
#include "core/storage/PrefKeys.h"
#include "core/storage/PreferenceStore.h"
#include "core/storage/UserInfo.h"
#include "core/util/Clock.h"
#include "support/FakeSecretStore.h"
#include "support/Files.h"
#include "support/TestEnv.h"
#include "support/TestJwt.h"
#include "support/TestMain.h"

#include <QCoro/QCoroSignal>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace corvanet;
using namespace corvanet::test;
using namespace corvanet::PrefKey;

// Test columns are held through Qt's meta-type system, and unusableRefreshedPairIsNotStored has a
// column of type Json.
Q_DECLARE_METATYPE(corvanet::Json)

namespace {

// Holds a refresher coroutine at its co_await until the test emits open, so a test can act while a
// refresh is under way and decide when its answer arrives.
class ConfigGate : public QObject {
    Q_OBJECT
signals:
    void open();
};

// Everything a Config needs, below one temporary folder.
struct ConfigFixture {
    // The order of the members counts. platform needs the folder and logger needs platform, while
    // destruction runs backwards: config goes before the prefs it refers to, and the folder goes
    // last.
    QTemporaryDir dir;
    Platform platform = fakePlatform(dir.path());
    // A fixed start that moves only when a test advances it, which is why token durations can be
    // compared to the exact second.
    ManualClock clock{1'780'000'000'000};
    AppLogger logger{*platform.paths};
    std::unique_ptr<PreferenceStore> prefs;
    std::unique_ptr<Config> config;

    ConfigFixture() { reopen(); }
    QString prefsPath() const { return platform.paths->appDataDir() + QStringLiteral("/preferences.json"); }
    QString legacyPath() const { return *platform.paths->userProfileDir() + QStringLiteral("/AppData/Local/Corvanet/user.ini"); }
    // A new process on the same folders.
    void reopen()
    {
        // Values set just before the restart must be on disk when the new store reads the file. At
        // the first call, from the constructor, there is no store yet.
        if (prefs)
            prefs->flush();
        // The old Config refers to the old store, so it has to go before the store is replaced.
        config.reset();
        prefs = std::make_unique<PreferenceStore>(prefsPath());
        config = std::make_unique<Config>(*prefs, *platform.deviceInfo, *platform.dataProtection, *platform.paths,
                                          clock, logger);
        logger.setConsoleSink({});
        // init is a coroutine; waiting here means that stored tokens and any legacy profile have
        // been read before a test looks at them.
        QCoro::waitFor(config->init());
    }
};

// Runs of the client on a desktop whose keyring keeps the protection key.
struct KeyringRuns {
    // How long LinuxDataProtection is given to wait for the keyring. Other delays are multiples of
    // it: a slow start answers after 200 ms, and the tests wait 300 or 400 ms. Changing one factor
    // alone can turn the order of time-out, answer and check around.
    static constexpr std::chrono::milliseconds kTimeout{50};
    QTemporaryDir dir;
    Platform platform = fakePlatform(dir.path());
    ManualClock clock{1'780'000'000'000};
    AppLogger logger{*platform.paths};
    // Shared with every FakeSecretStore and kept for the life of the fixture, so the key outlives
    // each run as it would in a desktop keyring.
    std::shared_ptr<FakeKeyring> keyring = std::make_shared<FakeKeyring>();
    std::unique_ptr<PreferenceStore> prefs;
    std::unique_ptr<LinuxDataProtection> protection;
    std::unique_ptr<Config> config;
    std::unique_ptr<UserInfo> userInfo;

    // A new process; the keyring answers at once or, at this start, well
    // after the time-out.
    void start(bool slowKeyring)
    {
        startWith(FakeKeyring::Mode::Answering, slowKeyring ? kTimeout * 4 : std::chrono::milliseconds(0));
    }
    // A new process whose keyring behaves as `mode` at this start, answering
    // after `delay`.
    void startWith(FakeKeyring::Mode mode, std::chrono::milliseconds delay = {})
    {
        // As in ConfigFixture::reopen, what the last run set must reach the file before the next
        // store reads it.
        if (prefs)
            prefs->flush();
        // Taken down from user to used: UserInfo refers to Config, and Config to the protection
        // and the store.
        userInfo.reset();
        config.reset();
        protection.reset();
        // Set before the new protection is built, so that its first request already meets this
        // behaviour.
        keyring->mode = mode;
        keyring->delay = delay;
        prefs = std::make_unique<PreferenceStore>(platform.paths->appDataDir() + QStringLiteral("/preferences.json"));
        protection = std::make_unique<LinuxDataProtection>(platform.paths->appDataDir() + QStringLiteral("/keys"),
                                                           std::make_unique<FakeSecretStore>(keyring), kTimeout);
        config = std::make_unique<Config>(*prefs, *platform.deviceInfo, *protection, *platform.paths, clock, logger);
        userInfo = std::make_unique<UserInfo>(*config);
        logger.setConsoleSink({});
        QCoro::waitFor(config->init());
        // Up now: the late answer is on its way, later requests are quick.
        keyring->delay = std::chrono::milliseconds(0);
    }
    QString legacyPath() const
    {
        return *platform.paths->userProfileDir() + QStringLiteral("/AppData/Local/Corvanet/user.ini");
    }
};

// Most fields derive from the name, as in first, first.acct and first.vpn, so a profile mixed from
// two sign-ins would not compare equal to either.
UserInfoType profileOf(const QString &name, const QString &password)
{
    return UserInfoType{name,         name + QStringLiteral(".acct"), password, QStringLiteral("ACME"),
                        name + QStringLiteral(".vpn"), QStringLiteral("custom"), QString(), QString()};
}

// The form in which values stand in the legacy user.ini.
QByteArray scrambled1(const QString &text)
{
    return QByteArray::fromStdString(scrambler::encodeStr1(text.toStdString()));
}

} // namespace

// Every test builds its own fixture and with it a new folder, so nothing stored by one case
// reaches another.
class TestConfig : public QObject {
    Q_OBJECT
private slots:
    void deviceValuesAndReady()
    {
        ConfigFixture f;
        QVERIFY(f.config->isReady());
        QCOMPARE(f.config->clientId, QStringLiteral("4c4c4544-0042-3510-8052-b4c04f4e3232"));
        QCOMPARE(f.config->osVersion, QStringLiteral("10"));
        QCOMPARE(f.config->osBuildNumber, QStringLiteral("19045"));
        QCOMPARE(f.config->model, QStringLiteral("Windows 10 Pro"));
        QVERIFY(f.config->accessToken.isEmpty());
    }

    void corruptStoreIsRecreatedEmpty_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("truncated") << QByteArray("{\"SPKey_TOKEN\":\"abc");
        QTest::newRow("not an object") << QByteArray("[1,2,3]");
        // The length is given because the data begins with a zero byte, where a plain C string
        // would end.
        QTest::newRow("binary") << QByteArray("\x00\xff\x13", 3);
    }
    void corruptStoreIsRecreatedEmpty()
    {
        QFETCH(QByteArray, content);
        ConfigFixture f;
        f.config->setToken(makeJwt(f.clock.nowSeconds() + 3600), QStringLiteral("r1"));
        // reopen() flushes as well, so anything still pending would then be written over the
        // damaged content planted on the next line.
        f.prefs->flush();
        writeFile(f.prefsPath(), content);
        f.reopen();
        QVERIFY(f.config->isReady());
        QVERIFY(f.config->accessToken.isEmpty()); // signed out
        // The recreated store must also take and save new values, and the token from before the
        // damage must not come back with them.
        f.prefs->setString(SPKey_LOCALE, QStringLiteral("en"));
        QVERIFY(f.prefs->flush());
        QVERIFY(readFile(f.prefsPath()).contains("SPKey_LOCALE"));
        QVERIFY(!readFile(f.prefsPath()).contains("SPKey_TOKEN"));
    }

    void tokensAreStoredProtectedAndSurviveRestart()
    {
        ConfigFixture f;
        const QString access = makeJwt(f.clock.nowSeconds() + 3600);
        f.config->setToken(access, QStringLiteral("refresh-secret"));
        // The duration is the token's exp minus the time now, here 3600 s.
        QCOMPARE(f.prefs->getInt(SPKey_TOKENDURATION), std::optional<qint64>(3600));
        f.prefs->flush();
        const QByteArray onDisk = readFile(f.prefsPath());
        QVERIFY(!onDisk.contains("refresh-secret"));
        QVERIFY(!onDisk.contains(access.toUtf8()));
        f.reopen();
        QCOMPARE(f.config->accessToken, access);
        QCOMPARE(f.config->refreshToken, QStringLiteral("refresh-secret"));

        f.config->clearToken();
        QVERIFY(f.config->accessToken.isEmpty());
        // Clearing leaves an empty string under the key instead of removing it.
        QCOMPARE(f.prefs->getString(SPKey_TOKEN), std::optional<QString>(QString()));
        QCOMPARE(f.prefs->getInt(SPKey_TOKENDURATION), std::optional<qint64>(3600)); // untouched
    }

    // A keyring that answers late at one start shows the user signed out for
    // that start at most: the stored tokens are left as they are, and a
    // sign-in made once the keyring has answered lasts.
    void tokensOutlastAKeyringThatIsSlowAtOneStart_data()
    {
        // Both lists are indexed by start and must be equally long. signedInAt is what the user
        // finds right after the start, before any sign-in made during it. In the last row, start 1
        // is slow and looks signed out, the sign-in follows once the key is there, and start 2
        // finds it.
        QTest::addColumn<QList<bool>>("slowAt");
        QTest::addColumn<int>("signInAt");
        QTest::addColumn<QList<bool>>("signedInAt");
        QTest::newRow("slow at the first start") << QList<bool>{true, false} << 0 << QList<bool>{false, true};
        QTest::newRow("slow at a later start")
            << QList<bool>{false, true, false} << 0 << QList<bool>{false, false, true};
        QTest::newRow("signed in again while slow")
            << QList<bool>{false, true, false} << 1 << QList<bool>{false, false, true};
    }
    void tokensOutlastAKeyringThatIsSlowAtOneStart()
    {
        QFETCH(QList<bool>, slowAt);
        QFETCH(int, signInAt);
        QFETCH(QList<bool>, signedInAt);
        KeyringRuns runs;
        const QString access = makeJwt(runs.clock.nowSeconds() + 3600);
        // Empty until the sign-in, since the key must not exist before then. Afterwards it holds
        // the exact sealed text, so even sealing the same token again would be noticed.
        std::optional<QString> stored;
        for (int i = 0; i < slowAt.size(); ++i) {
            runs.start(slowAt.at(i));
            QCOMPARE(!runs.config->accessToken.isEmpty(), signedInAt.at(i));
            if (signedInAt.at(i))
                QCOMPARE(runs.config->accessToken, access);
            // What is stored is left as it is, opened or not.
            QCOMPARE(runs.prefs->getString(SPKey_TOKEN), stored);
            if (i == signInAt) {
                // The slow answer comes after 200 ms and this waits 300 ms, so the key has arrived
                // and the token is stored sealed.
                if (slowAt.at(i))
                    QTest::qWait(int(KeyringRuns::kTimeout.count()) * 6);
                runs.config->setToken(access, QStringLiteral("refresh-secret"));
                stored = runs.prefs->getString(SPKey_TOKEN);
                QVERIFY(stored && !stored->isEmpty());
            }
        }
        QCOMPARE(runs.config->refreshToken, QStringLiteral("refresh-secret"));
        // A slow start must not lead to a key file in the folder as a substitute for the key in
        // the keyring.
        QVERIFY(!QFile::exists(runs.platform.paths->appDataDir() + QStringLiteral("/keys/.data.key")));
    }

    // Without a usable key at this start (the keyring holds it but answers
    // late or not at all), a sign-in lasts the run in memory; nothing sealed
    // is overwritten, the store never mixes it with the earlier sign-in, the
    // user is told once, and it is stored as soon as the key answers.
    void signInWithoutAKeyLastsTheRun_data()
    {
        QTest::addColumn<bool>("keyAnswersLater");
        QTest::newRow("the keyring answers later in the run") << true;
        QTest::newRow("the keyring never answers") << false;
    }
    void signInWithoutAKeyLastsTheRun()
    {
        QFETCH(bool, keyAnswersLater);
        KeyringRuns runs;
        // The lifetimes differ, 3600 s and 7200 s, so the stored duration tells which of the two
        // sign-ins it belongs to.
        const QString first = makeJwt(runs.clock.nowSeconds() + 3600, QStringLiteral("first"));
        const QString second = makeJwt(runs.clock.nowSeconds() + 7200, QStringLiteral("second"));
        // The first run has its key at once and leaves a complete sealed sign-in for the next run
        // to respect.
        runs.start(false);
        runs.config->setToken(first, QStringLiteral("refresh-first"));
        runs.userInfo->updateInfo(profileOf(QStringLiteral("first"), QStringLiteral("pw-first")));
        const std::optional<QString> sealedToken = runs.prefs->getString(SPKey_TOKEN);
        const std::optional<QString> sealedPassword = runs.prefs->getString(SPKey_PASSWORD);
        QVERIFY(sealedToken && !sealedToken->isEmpty());

        // The answer is due after 300 ms, far beyond the 50 ms time-out, so the second sign-in
        // takes place while there is no key.
        runs.startWith(keyAnswersLater ? FakeKeyring::Mode::Answering : FakeKeyring::Mode::Silent,
                       KeyringRuns::kTimeout * 6);
        QVERIFY(runs.config->accessToken.isEmpty()); // looks signed out until a key answers
        // Connected before the first setToken of this run, so that no notice can be missed.
        QSignalSpy notice(runs.config.get(), &Config::signInNotRemembered);
        runs.config->setToken(second, QStringLiteral("refresh-second"));
        runs.userInfo->updateInfo(profileOf(QStringLiteral("second"), QStringLiteral("pw-second")));
        // The repeated sign-in shows that the notice comes once in a run and not with each call.
        runs.config->setToken(second, QStringLiteral("refresh-second"));

        QCOMPARE(runs.config->accessToken, second);
        QCOMPARE(runs.config->refreshToken, QStringLiteral("refresh-second"));
        QCOMPARE(runs.userInfo->value(), profileOf(QStringLiteral("second"), QStringLiteral("pw-second")));
        QCOMPARE(notice.count(), 1);
        // The whole earlier set stays in the store: token, password, name and duration. The name
        // is held back as well, although it is stored in the clear, because "second" beside the
        // first account's token would mix two sign-ins.
        QCOMPARE(runs.prefs->getString(SPKey_TOKEN), sealedToken);
        QCOMPARE(runs.prefs->getString(SPKey_PASSWORD), sealedPassword);
        QCOMPARE(runs.prefs->getString(SPKey_NAME), std::optional<QString>(QStringLiteral("first")));
        QCOMPARE(runs.prefs->getInt(SPKey_TOKENDURATION), std::optional<qint64>(3600));

        if (keyAnswersLater) {
            // Nothing more is called on Config here; the late answer alone, handled while the
            // macro runs the event loop, must cause the storing.
            QTRY_VERIFY(runs.prefs->getString(SPKey_TOKEN) != sealedToken);
            QCOMPARE(runs.prefs->getString(SPKey_NAME), std::optional<QString>(QStringLiteral("second")));
            // Stored the way a sign-in with a key is: nothing in the clear.
            runs.prefs->flush();
            const QByteArray onDisk = readFile(runs.platform.paths->appDataDir() + QStringLiteral("/preferences.json"));
            QVERIFY(!onDisk.contains("refresh-second"));
            QVERIFY(!onDisk.contains("pw-second"));
        } else {
            // 400 ms is longer than the 300 ms after which the other row gets its key, so the
            // unchanged token shows that nothing is stored without one.
            QTest::qWait(int(KeyringRuns::kTimeout.count()) * 8);
            QCOMPARE(runs.prefs->getString(SPKey_TOKEN), sealedToken);
        }
        QCOMPARE(notice.count(), 1);

        // The next start has the key and must find one complete sign-in. With a late answer that
        // is the second with 7200 s, otherwise still the first with 3600 s.
        runs.start(false);
        const QString name = keyAnswersLater ? QStringLiteral("second") : QStringLiteral("first");
        QCOMPARE(runs.config->accessToken, keyAnswersLater ? second : first);
        QCOMPARE(runs.config->refreshToken, QStringLiteral("refresh-") + name);
        QCOMPARE(runs.userInfo->value(), profileOf(name, QStringLiteral("pw-") + name));
        QCOMPARE(runs.prefs->getInt(SPKey_TOKENDURATION), std::optional<qint64>(keyAnswersLater ? 7200 : 3600));
    }

    // Tokens an earlier version left in the clear are sealed only under a key:
    // a start without one uses them as they are and leaves them stored. A
    // sealed token that cannot be opened now is left too, and the clear
    // refresh token beside it does not count as a sign-in meanwhile.
    void clearTokensWaitForAKey_data()
    {
        QTest::addColumn<bool>("accessSealed");
        QTest::newRow("both in the clear") << false;
        QTest::newRow("sealed access token, clear refresh token") << true;
    }
    void clearTokensWaitForAKey()
    {
        QFETCH(bool, accessSealed);
        KeyringRuns runs;
        const QString access = makeJwt(runs.clock.nowSeconds() + 3600);
        runs.start(false);
        runs.config->setToken(access, QStringLiteral("refresh-sealed"));
        // Writing to the store directly goes round the sealing in setToken and leaves the token in
        // the clear, as an earlier version did.
        if (!accessSealed)
            runs.prefs->setString(SPKey_TOKEN, access);
        runs.prefs->setString(SPKey_REFRESHTOKEN, QStringLiteral("refresh-clear"));
        const std::optional<QString> storedAccess = runs.prefs->getString(SPKey_TOKEN);

        runs.startWith(FakeKeyring::Mode::Locked);
        // A readable access token is used together with its refresh token. With a sealed one both
        // stay empty in memory, even though the refresh token could be read.
        QCOMPARE(runs.config->accessToken, accessSealed ? QString() : access);
        QCOMPARE(runs.config->refreshToken, accessSealed ? QString() : QStringLiteral("refresh-clear"));
        QCOMPARE(runs.prefs->getString(SPKey_TOKEN), storedAccess);
        QCOMPARE(runs.prefs->getString(SPKey_REFRESHTOKEN), std::optional<QString>(QStringLiteral("refresh-clear")));
        // Nothing to refresh with an access token that cannot be read.
        runs.config->updateToken();

        // Once there is a key the two values form a pair again, and the refresh token, so far in
        // the clear, is sealed.
        runs.start(false);
        QCOMPARE(runs.config->accessToken, access);
        QCOMPARE(runs.config->refreshToken, QStringLiteral("refresh-clear"));
        // The check below reads the file and not the store, so the sealed value has to be written
        // out first.
        runs.prefs->flush();
        QVERIFY(!readFile(runs.platform.paths->appDataDir() + QStringLiteral("/preferences.json"))
                     .contains("refresh-clear"));
    }

    // A legacy profile imported at a start without a key is used for that run
    // and read again at the next start instead of being lost.
    void legacyImportWithoutAKeyIsReadAgain()
    {
        KeyringRuns runs;
        const QString access = makeJwt(runs.clock.nowSeconds() + 3600);
        // Written before the first start, while the store is still empty and the import can take
        // place.
        writeFile(runs.legacyPath(), "Tenant=" + scrambled1(QStringLiteral("ACME")) + "\nAusr="
                                         + scrambled1(QStringLiteral("alice")) + "\nToken1=" + scrambled1(access)
                                         + "\nToken2=" + scrambled1(QStringLiteral("refresh-1")) + "\n");
        runs.startWith(FakeKeyring::Mode::Locked);
        QCOMPARE(runs.config->accessToken, access);
        QCOMPARE(runs.config->refreshToken, QStringLiteral("refresh-1"));
        // Nothing may be stored for the token without a key; a missing entry and an empty one are
        // both accepted.
        QVERIFY(runs.prefs->getString(SPKey_TOKEN).value_or(QString()).isEmpty());

        runs.start(false);
        QCOMPARE(runs.config->accessToken, access);
        QCOMPARE(runs.config->refreshToken, QStringLiteral("refresh-1"));
        QCOMPARE(runs.prefs->getString(SPKey_ENTERCODE), std::optional<QString>(QStringLiteral("ACME")));
        QCOMPARE(runs.prefs->getString(SPKey_USERNAME), std::optional<QString>(QStringLiteral("alice")));
        // The second import had a key, so what is stored now must be in protected form.
        QVERIFY(runs.protection->isProtected(runs.prefs->getString(SPKey_TOKEN).value_or(QString()).toUtf8()));
    }

    void clearTokenFromEarlierVersionIsMigrated()
    {
        ConfigFixture f;
        // Put into the store directly, as setToken would seal it and also refuse text that is no
        // JWT.
        f.prefs->setString(SPKey_TOKEN, QStringLiteral("clear-access"));
        f.prefs->setString(SPKey_USERNAME, QStringLiteral("alice"));
        f.reopen();
        // The text is kept although it is no JWT, because no refresh token is stored beside it;
        // unusablePairIsCleared covers the case with one.
        QCOMPARE(f.config->accessToken, QStringLiteral("clear-access"));
        f.prefs->flush();
        QVERIFY(!readFile(f.prefsPath()).contains("clear-access"));
    }

    // A token of 3600 s is due once a tenth, 360 s, has passed. At 359 s there are 3241 s left,
    // more than the 3240 s that make 90 %, so nothing starts; at 361 s there are 3239 s and the
    // refresh begins.
    void refreshStartsOnceAfterATenthOfTheLifetime()
    {
        ConfigFixture f;
        ConfigGate gate;
        int calls = 0;
        const qint64 t0 = f.clock.nowSeconds();
        const QString fresh = makeJwt(t0 + 7200);
        f.config->setRefresher([&]() -> QCoro::Task<std::optional<Json>> {
            ++calls;
            // Suspends the refresh here, so isRefreshing stays true until the test opens the gate.
            co_await qCoro(&gate, &ConfigGate::open);
            co_return Json{{"code", 0}, {"msg", ""}, {"data", {{"access_token", ss(fresh)}, {"refresh_token", "r2"}}}};
        });
        f.config->setToken(makeJwt(t0 + 3600), QStringLiteral("r1"));

        f.clock.advanceMs(359'000);
        f.config->updateToken();
        QCOMPARE(calls, 0);
        f.clock.advanceMs(2'000); // 361 s in: less than 90 % left
        f.config->updateToken();
        QCOMPARE(calls, 1);
        QVERIFY(f.config->isRefreshing);
        // Still due, but one refresh is already under way, so the refresher must not be called
        // again.
        f.config->updateToken();
        QCOMPARE(calls, 1);

        emit gate.open();
        // The answer is processed by the event loop after the signal, hence the retrying check.
        QTRY_VERIFY(!f.config->isRefreshing);
        QCOMPARE(f.config->accessToken, fresh);
        QCOMPARE(f.config->refreshToken, QStringLiteral("r2"));
        // The duration counts from the arrival of the new token, not from the sign-in: 7200 - 361
        // = 6839 s.
        QCOMPARE(f.prefs->getInt(SPKey_TOKENDURATION), std::optional<qint64>(7200 - 361));
    }

    // A refresh answered after the session it belongs to has ended writes nothing back.
    void refreshOfAnEarlierSessionIsDropped_data()
    {
        // Searched for the words "clear" and "set", so "clear+set" takes both steps, in that
        // order.
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("signed out") << QStringLiteral("clear");
        QTest::newRow("another account signed in") << QStringLiteral("set");
        QTest::newRow("signed out, then in again") << QStringLiteral("clear+set");
    }
    void refreshOfAnEarlierSessionIsDropped()
    {
        QFETCH(QString, meanwhile);
        ConfigFixture f;
        ConfigGate gate;
        int calls = 0;
        const qint64 t0 = f.clock.nowSeconds();
        const QString stale = makeJwt(t0 + 7200, QStringLiteral("first-account"));
        f.config->setRefresher([&]() -> QCoro::Task<std::optional<Json>> {
            ++calls;
            co_await qCoro(&gate, &ConfigGate::open);
            co_return Json{{"code", 0}, {"data", {{"access_token", ss(stale)}, {"refresh_token", "r-stale"}}}};
        });
        // A lifetime of 100 s with 50 s gone leaves half, well below 90 %, so the updateToken call
        // starts the refresh.
        f.config->setToken(makeJwt(t0 + 100), QStringLiteral("r1"));
        f.clock.advanceMs(50'000);
        f.config->updateToken();
        QCOMPARE(calls, 1);

        // Made out to another account, so the stale token can't pass for this one in the
        // comparisons.
        const QString other = makeJwt(f.clock.nowSeconds() + 3600, QStringLiteral("second-account"));
        if (meanwhile.contains(QLatin1String("clear")))
            f.config->clearToken();
        if (meanwhile.contains(QLatin1String("set")))
            f.config->setToken(other, QStringLiteral("r-other"));
        // The new session may refresh on its own, independent of the stale one.
        QVERIFY(!f.config->isRefreshing);

        emit gate.open();
        // Nothing should change, so there is no condition to wait for; the 50 ms give the stale
        // answer time to be handled and do harm if it could.
        QTest::qWait(50);
        const bool signedIn = meanwhile.contains(QLatin1String("set"));
        QCOMPARE(f.config->accessToken, signedIn ? other : QString());
        QCOMPARE(f.config->refreshToken, signedIn ? QStringLiteral("r-other") : QString());
        f.reopen(); // and so it stays at the next start
        QCOMPARE(f.config->accessToken, signedIn ? other : QString());
        QCOMPARE(f.config->refreshToken, signedIn ? QStringLiteral("r-other") : QString());
    }

    // A refresh that fails, or answers code 0 with a pair that cannot be used, keeps the working pair.
    void unusableRefreshedPairIsNotStored_data()
    {
        QTest::addColumn<Json>("body");
        // Encoded as a JWT payload is, base64url without padding, and placed between dummy parts
        // below. That way the row fails because of exp and not because of the encoding.
        const std::string exp = QByteArray("{\"exp\":\"soon\"}")
                                    .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                                    .toStdString();
        const std::string fractional = QByteArray("{\"exp\":1780000100.5}")
                                           .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                                           .toStdString();
        QTest::newRow("not a JWT") << Json{{"code", 0}, {"data", Json{{"access_token", "opaque"}, {"refresh_token", "r2"}}}};
        QTest::newRow("exp not a number") << Json{{"code", 0}, {"data", Json{{"access_token", "a." + exp + ".c"}, {"refresh_token", "r2"}}}};
        QTest::newRow("exp not whole") << Json{{"code", 0}, {"data", Json{{"access_token", "a." + fractional + ".c"}, {"refresh_token", "r2"}}}};
        QTest::newRow("empty access token") << Json{{"code", 0}, {"data", Json{{"access_token", ""}, {"refresh_token", "r2"}}}};
        QTest::newRow("refresh token missing") << Json{{"code", 0}, {"data", Json{{"access_token", "x"}}}};
        QTest::newRow("refused") << Json{{"code", 500}, {"msg", "no"}};
        QTest::newRow("data null") << Json{{"code", 0}, {"data", Json()}};
    }
    void unusableRefreshedPairIsNotStored()
    {
        QFETCH(Json, body);
        ConfigFixture f;
        // Answers without a gate, since these cases are about what the answer holds and not when
        // it comes.
        f.config->setRefresher([&]() -> QCoro::Task<std::optional<Json>> { co_return body; });
        const QString access = makeJwt(f.clock.nowSeconds() + 100);
        f.config->setToken(access, QStringLiteral("r1"));
        f.clock.advanceMs(50'000);
        f.config->updateToken();
        QTRY_VERIFY(!f.config->isRefreshing);
        QCOMPARE(f.config->accessToken, access);
        QCOMPARE(f.config->refreshToken, QStringLiteral("r1"));
        // Still the duration of the first token: a rejected pair must change neither the tokens
        // nor the value that decides when the next refresh is due.
        QCOMPARE(f.prefs->getInt(SPKey_TOKENDURATION), std::optional<qint64>(100));
        // Requests still work: the next due check does not throw.
        f.config->updateToken();
        // The store must have kept the old pair too, not only the fields in memory.
        f.reopen();
        QCOMPARE(f.config->accessToken, access);
    }

    void malformedTokenFails_data()
    {
        QTest::addColumn<QString>("token");
        QTest::newRow("no dots") << QStringLiteral("opaque");
        QTest::newRow("payload not json") << QStringLiteral("a.bm90IGpzb24.c");
        QTest::newRow("exp not integer") << QStringLiteral("a.") + QString::fromLatin1(QByteArray("{\"exp\":\"soon\"}").toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) + QStringLiteral(".c");
    }
    void malformedTokenFails()
    {
        QFETCH(QString, token);
        ConfigFixture f;
        // A token whose expiry can't be read is refused with an exception, so callers of setToken
        // have to expect one.
        QVERIFY_THROWS_EXCEPTION(Config::TokenError, f.config->setToken(token, QStringLiteral("r")));
        f.prefs->setInt(SPKey_TOKENDURATION, 0);
        // Assigning the fields directly goes round the check in setToken, so updateToken itself
        // has to deal with the malformed token.
        f.config->accessToken = token;
        f.config->refreshToken = QStringLiteral("r");
        QVERIFY_THROWS_EXCEPTION(Config::TokenError, f.config->updateToken());
    }

    void legacyImport_data()
    {
        // With CRLF the carriage return must not stay at the end of a value, where it would become
        // part of the scrambled text.
        QTest::addColumn<QByteArray>("lineEnd");
        QTest::newRow("LF") << QByteArray("\n");
        QTest::newRow("CRLF") << QByteArray("\r\n");
    }
    void legacyImport()
    {
        QFETCH(QByteArray, lineEnd);
        ConfigFixture f;
        const auto s1 = [](const char *t) { return QByteArray::fromStdString(scrambler::encodeStr1(t)); };
        const QByteArray access = makeJwt(1'900'000'000).toUtf8();
        // This file has a section header while the other legacy files here have none; the import
        // reads both.
        writeFile(f.legacyPath(), "[user]" + lineEnd + "Tenant=" + s1("ACME") + lineEnd + "Ausr=" + s1("alice")
                                      + lineEnd + "Token1=" + s1(access.constData()) + lineEnd + "Token2="
                                      + s1("refresh-1") + lineEnd);
        // The fixture's constructor has already done one start without the file, so the import
        // needs another.
        f.reopen();
        QCOMPARE(f.prefs->getString(SPKey_ENTERCODE), std::optional<QString>(QStringLiteral("ACME")));
        QCOMPARE(f.prefs->getString(SPKey_USERNAME), std::optional<QString>(QStringLiteral("alice")));
        QCOMPARE(f.config->accessToken, QString::fromUtf8(access));
        QCOMPARE(f.config->refreshToken, QStringLiteral("refresh-1"));
    }

    void legacyUnreadableValueImportsEmpty()
    {
        ConfigFixture f;
        // The values are read one by one: the damaged token comes out empty, but the user name is
        // still imported.
        writeFile(f.legacyPath(), "Ausr=" + QByteArray::fromStdString(scrambler::encodeStr1("bob")) + "\nToken1=%%garbage%%\n");
        f.reopen();
        QCOMPARE(f.prefs->getString(SPKey_USERNAME), std::optional<QString>(QStringLiteral("bob")));
        QCOMPARE(f.config->accessToken, QString());
    }

    // A refresh token beside an access token that cannot be used (it did not
    // unscramble, or it is no JWT) would make every request that carries the
    // token fail silently: the pair is cleared, also at later starts.
    void unusablePairIsCleared_data()
    {
        QTest::addColumn<QString>("source");
        // Empty means no Token1 line at all. The word jwt is a marker that the test replaces with
        // a valid token, because that token depends on the fixture's clock.
        QTest::addColumn<QByteArray>("accessLine"); // the legacy file's Token1 value
        QTest::addColumn<bool>("usable");
        QTest::newRow("legacy access token unreadable") << "legacy" << QByteArray("%%garbage%%") << false;
        QTest::newRow("legacy access token no JWT") << "legacy" << scrambled1(QStringLiteral("opaque")) << false;
        QTest::newRow("legacy refresh token alone") << "legacy" << QByteArray() << false;
        QTest::newRow("legacy usable pair") << "legacy" << QByteArray("jwt") << true;
        QTest::newRow("stored in the clear, no JWT") << "stored" << QByteArray() << false;
    }
    void unusablePairIsCleared()
    {
        QFETCH(QString, source);
        QFETCH(QByteArray, accessLine);
        QFETCH(bool, usable);
        ConfigFixture f;
        const QString jwt = makeJwt(f.clock.nowSeconds() + 3600);
        if (source == QLatin1String("legacy")) {
            QByteArray ini = "Ausr=" + scrambled1(QStringLiteral("alice")) + "\n";
            if (accessLine == "jwt")
                ini += "Token1=" + scrambled1(jwt) + "\n";
            else if (!accessLine.isEmpty())
                ini += "Token1=" + accessLine + "\n";
            ini += "Token2=" + scrambled1(QStringLiteral("refresh-1")) + "\n";
            writeFile(f.legacyPath(), ini);
        } else {
            f.prefs->setString(SPKey_TOKEN, QStringLiteral("opaque"));
            f.prefs->setString(SPKey_REFRESHTOKEN, QStringLiteral("refresh-1"));
        }
        // The second start shows that the result lasts: the legacy file is still there and must
        // not bring the cleared refresh token back.
        for (int start = 0; start < 2; ++start) {
            f.reopen();
            QCOMPARE(f.config->accessToken, usable ? jwt : QString());
            QCOMPARE(f.config->refreshToken, usable ? QStringLiteral("refresh-1") : QString());
            // Asks for the stored value as well, since clearing only the field would let the token
            // return at a later start.
            QCOMPARE(f.config->readSecret(SPKey_REFRESHTOKEN), usable ? QStringLiteral("refresh-1") : QString());
            // Requests that carry the token go out (no error from the due check).
            f.prefs->setInt(SPKey_TOKENDURATION, 0);
            // updateToken throws on a malformed token, as malformedTokenFails shows, so returning
            // normally here means that no unusable pair is left.
            f.config->updateToken();
        }
    }

    // A stored tenant code marks the preferences as already in use, so the legacy file is left
    // alone and "OTHER" does not replace it.
    void legacyFileIgnoredWhenTenantCodeStored()
    {
        ConfigFixture f;
        f.prefs->setString(SPKey_ENTERCODE, QStringLiteral("KEEP"));
        writeFile(f.legacyPath(), "Tenant=" + QByteArray::fromStdString(scrambler::encodeStr1("OTHER")) + "\n");
        f.reopen();
        QCOMPARE(f.prefs->getString(SPKey_ENTERCODE), std::optional<QString>(QStringLiteral("KEEP")));
    }
};

// The .moc include that follows covers ConfigGate as well as the test class, both declared in this
// .cpp file.
CORVANET_TEST_GUILESS_MAIN(TestConfig)
#include "tst_config.moc"
