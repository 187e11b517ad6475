#include "core/crypto/Scrambler.h"
#include "core/logging/AppLogger.h"
#include "core/storage/Config.h"
#include "core/storage/PrefKeys.h"
#include "core/storage/PreferenceStore.h"
#include "core/util/Clock.h"
#include "support/FakeSecretStore.h"
#include "support/Files.h"
#include "support/TestEnv.h"
#include "support/TestJwt.h"
#include "support/TestMain.h"

#include <QCoro/QCoroSignal>
#include <QTemporaryDir>
#include <QtTest>

using namespace corvanet;
using namespace corvanet::test;
using namespace corvanet::PrefKey;

Q_DECLARE_METATYPE(corvanet::Json)

namespace {

class ConfigGate : public QObject {
    Q_OBJECT
signals:
    void open();
};

// Everything a Config needs, below one temporary folder.
struct ConfigFixture {
    QTemporaryDir dir;
    Platform platform = fakePlatform(dir.path());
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
        if (prefs)
            prefs->flush();
        config.reset();
        prefs = std::make_unique<PreferenceStore>(prefsPath());
        config = std::make_unique<Config>(*prefs, *platform.deviceInfo, *platform.dataProtection, *platform.paths,
                                          clock, logger);
        logger.setConsoleSink({});
        QCoro::waitFor(config->init());
    }
};

// Runs of the client on a desktop whose keyring keeps the protection key.
struct KeyringRuns {
    static constexpr std::chrono::milliseconds kTimeout{50};
    QTemporaryDir dir;
    Platform platform = fakePlatform(dir.path());
    ManualClock clock{1'780'000'000'000};
    AppLogger logger{*platform.paths};
    std::shared_ptr<FakeKeyring> keyring = std::make_shared<FakeKeyring>();
    std::unique_ptr<PreferenceStore> prefs;
    std::unique_ptr<LinuxDataProtection> protection;
    std::unique_ptr<Config> config;

    // A new process; the keyring answers at once or, at this start, well
    // after the time-out.
    void start(bool slowKeyring)
    {
        if (prefs)
            prefs->flush();
        config.reset();
        protection.reset();
        keyring->delay = slowKeyring ? kTimeout * 4 : std::chrono::milliseconds(0);
        prefs = std::make_unique<PreferenceStore>(platform.paths->appDataDir() + QStringLiteral("/preferences.json"));
        protection = std::make_unique<LinuxDataProtection>(platform.paths->appDataDir() + QStringLiteral("/keys"),
                                                           std::make_unique<FakeSecretStore>(keyring), kTimeout);
        config = std::make_unique<Config>(*prefs, *platform.deviceInfo, *protection, *platform.paths, clock, logger);
        logger.setConsoleSink({});
        QCoro::waitFor(config->init());
        // Up now: the late answer is on its way, later requests are quick.
        keyring->delay = std::chrono::milliseconds(0);
    }
};

} // namespace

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
        QTest::newRow("binary") << QByteArray("\x00\xff\x13", 3);
    }
    void corruptStoreIsRecreatedEmpty()
    {
        QFETCH(QByteArray, content);
        ConfigFixture f;
        f.config->setToken(makeJwt(f.clock.nowSeconds() + 3600), QStringLiteral("r1"));
        f.prefs->flush();
        writeFile(f.prefsPath(), content);
        f.reopen();
        QVERIFY(f.config->isReady());
        QVERIFY(f.config->accessToken.isEmpty()); // signed out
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
        QCOMPARE(f.prefs->getString(SPKey_TOKEN), std::optional<QString>(QString()));
        QCOMPARE(f.prefs->getInt(SPKey_TOKENDURATION), std::optional<qint64>(3600)); // untouched
    }

    // A keyring that answers late at one start shows the user signed out for
    // that start at most: the stored tokens are left as they are, and a
    // sign-in made once the keyring has answered lasts.
    void tokensOutlastAKeyringThatIsSlowAtOneStart_data()
    {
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
        std::optional<QString> stored;
        for (int i = 0; i < slowAt.size(); ++i) {
            runs.start(slowAt.at(i));
            QCOMPARE(!runs.config->accessToken.isEmpty(), signedInAt.at(i));
            if (signedInAt.at(i))
                QCOMPARE(runs.config->accessToken, access);
            // What is stored is left as it is, opened or not.
            QCOMPARE(runs.prefs->getString(SPKey_TOKEN), stored);
            if (i == signInAt) {
                if (slowAt.at(i))
                    QTest::qWait(int(KeyringRuns::kTimeout.count()) * 6);
                runs.config->setToken(access, QStringLiteral("refresh-secret"));
                stored = runs.prefs->getString(SPKey_TOKEN);
                QVERIFY(stored && !stored->isEmpty());
            }
        }
        QCOMPARE(runs.config->refreshToken, QStringLiteral("refresh-secret"));
        QVERIFY(!QFile::exists(runs.platform.paths->appDataDir() + QStringLiteral("/keys/.data.key")));
    }

    void clearTokenFromEarlierVersionIsMigrated()
    {
        ConfigFixture f;
        f.prefs->setString(SPKey_TOKEN, QStringLiteral("clear-access"));
        f.prefs->setString(SPKey_USERNAME, QStringLiteral("alice"));
        f.reopen();
        QCOMPARE(f.config->accessToken, QStringLiteral("clear-access"));
        f.prefs->flush();
        QVERIFY(!readFile(f.prefsPath()).contains("clear-access"));
    }

    void refreshStartsOnceAfterATenthOfTheLifetime()
    {
        ConfigFixture f;
        ConfigGate gate;
        int calls = 0;
        const qint64 t0 = f.clock.nowSeconds();
        const QString fresh = makeJwt(t0 + 7200);
        f.config->setRefresher([&]() -> QCoro::Task<std::optional<Json>> {
            ++calls;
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
        f.config->updateToken();
        QCOMPARE(calls, 1);

        emit gate.open();
        QTRY_VERIFY(!f.config->isRefreshing);
        QCOMPARE(f.config->accessToken, fresh);
        QCOMPARE(f.config->refreshToken, QStringLiteral("r2"));
        QCOMPARE(f.prefs->getInt(SPKey_TOKENDURATION), std::optional<qint64>(7200 - 361));
    }

    // A refresh answered after the session it belongs to has ended writes nothing back.
    void refreshOfAnEarlierSessionIsDropped_data()
    {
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
        f.config->setToken(makeJwt(t0 + 100), QStringLiteral("r1"));
        f.clock.advanceMs(50'000);
        f.config->updateToken();
        QCOMPARE(calls, 1);

        const QString other = makeJwt(f.clock.nowSeconds() + 3600, QStringLiteral("second-account"));
        if (meanwhile.contains(QLatin1String("clear")))
            f.config->clearToken();
        if (meanwhile.contains(QLatin1String("set")))
            f.config->setToken(other, QStringLiteral("r-other"));
        // The new session may refresh on its own, independent of the stale one.
        QVERIFY(!f.config->isRefreshing);

        emit gate.open();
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
        f.config->setRefresher([&]() -> QCoro::Task<std::optional<Json>> { co_return body; });
        const QString access = makeJwt(f.clock.nowSeconds() + 100);
        f.config->setToken(access, QStringLiteral("r1"));
        f.clock.advanceMs(50'000);
        f.config->updateToken();
        QTRY_VERIFY(!f.config->isRefreshing);
        QCOMPARE(f.config->accessToken, access);
        QCOMPARE(f.config->refreshToken, QStringLiteral("r1"));
        QCOMPARE(f.prefs->getInt(SPKey_TOKENDURATION), std::optional<qint64>(100));
        // Requests still work: the next due check does not throw.
        f.config->updateToken();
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
        QVERIFY_THROWS_EXCEPTION(Config::TokenError, f.config->setToken(token, QStringLiteral("r")));
        f.prefs->setInt(SPKey_TOKENDURATION, 0);
        f.config->accessToken = token;
        f.config->refreshToken = QStringLiteral("r");
        QVERIFY_THROWS_EXCEPTION(Config::TokenError, f.config->updateToken());
    }

    void legacyImport_data()
    {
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
        writeFile(f.legacyPath(), "[user]" + lineEnd + "Tenant=" + s1("ACME") + lineEnd + "Ausr=" + s1("alice")
                                      + lineEnd + "Token1=" + s1(access.constData()) + lineEnd + "Token2="
                                      + s1("refresh-1") + lineEnd);
        f.reopen();
        QCOMPARE(f.prefs->getString(SPKey_ENTERCODE), std::optional<QString>(QStringLiteral("ACME")));
        QCOMPARE(f.prefs->getString(SPKey_USERNAME), std::optional<QString>(QStringLiteral("alice")));
        QCOMPARE(f.config->accessToken, QString::fromUtf8(access));
        QCOMPARE(f.config->refreshToken, QStringLiteral("refresh-1"));
    }

    void legacyUnreadableValueImportsEmpty()
    {
        ConfigFixture f;
        writeFile(f.legacyPath(), "Ausr=" + QByteArray::fromStdString(scrambler::encodeStr1("bob")) + "\nToken1=%%garbage%%\n");
        f.reopen();
        QCOMPARE(f.prefs->getString(SPKey_USERNAME), std::optional<QString>(QStringLiteral("bob")));
        QCOMPARE(f.config->accessToken, QString());
    }

    void legacyFileIgnoredWhenTenantCodeStored()
    {
        ConfigFixture f;
        f.prefs->setString(SPKey_ENTERCODE, QStringLiteral("KEEP"));
        writeFile(f.legacyPath(), "Tenant=" + QByteArray::fromStdString(scrambler::encodeStr1("OTHER")) + "\n");
        f.reopen();
        QCOMPARE(f.prefs->getString(SPKey_ENTERCODE), std::optional<QString>(QStringLiteral("KEEP")));
    }
};

CORVANET_TEST_GUILESS_MAIN(TestConfig)
#include "tst_config.moc"
