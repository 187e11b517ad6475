// The user profile: reading the profile answer, storing it with the password
// protected, surviving a restart, migrating a clear password, fetching.

#include "core/logging/AppLogger.h"
#include "core/storage/Config.h"
#include "core/storage/PrefKeys.h"
#include "core/storage/PreferenceStore.h"
#include "core/storage/UserInfo.h"
#include "core/util/Clock.h"
#include "support/TestEnv.h"
#include "support/TestMain.h"

#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QtTest>

using namespace corvanet;
using namespace corvanet::test;
using namespace corvanet::PrefKey;

namespace {

// One run of the application's storage over a folder that outlives it.
struct Session {
    // Opens the storage on the given root and returns only once the configuration has loaded. The
    // members are built in the order they are declared, so config receives an already built
    // platform, prefs, clock and logger, and userInfo receives config before init() has run;
    // values are meant to be read after the constructor.
    explicit Session(const QString &root)
        : platform(fakePlatform(root)), logger(*platform.paths),
          prefs(QDir(root).filePath(QStringLiteral("AppData/preferences.json"))),
          config(prefs, *platform.deviceInfo, *platform.dataProtection, *platform.paths, clock, logger),
          userInfo(config)
    {
        // A sink that drops its text keeps the log lines of each run out of the test output.
        logger.setConsoleSink([](const QString &) {});
        // init() is a coroutine; waiting here lets the cases use config and userInfo as plain
        // synchronous objects.
        QCoro::waitFor(config.init());
    }
    // The body runs while all members are still alive, so pending writes reach preferences.json
    // before a later Session on the same folder reads it. The restart cases depend on this.
    ~Session() { prefs.flush(); }

    // Declaration order matters: config is handed platform, clock, logger and prefs, and userInfo
    // is handed config, so each stands below what it is built from and is destroyed before it.
    Platform platform;
    ManualClock clock;
    AppLogger logger;
    PreferenceStore prefs;
    Config config;
    UserInfo userInfo;
};

// A profile in which no member is empty and orgType differs from the fallback "custom", so a lost
// or defaulted member shows up in a comparison.
UserInfoType sample()
{
    // The values are matched by position: name, username, password, tenantCode, vpnUserName,
    // orgType, channelType, customIdent. All are strings, so a changed member order would still
    // compile and put them in the wrong places.
    return UserInfoType{QStringLiteral("张三"),       QStringLiteral("zhangsan"), QStringLiteral("tunnel-pass"),
                        QStringLiteral("ACME"),       QStringLiteral("vpn-zs"),   QStringLiteral("thirdParty"),
                        QStringLiteral("DINGTALK"), QStringLiteral("ident-1")};
}

// QCoro 0.8's waitFor does not pass exceptions on; catch them in the task.
QCoro::Task<QString> fetchError(UserInfo &info)
{
    try {
        co_await info.fetchUserInfo();
    } catch (const UserInfoType::FormatError &err) {
        // The message travels back as the task's result, so a case can check which member was
        // named.
        co_return QString::fromUtf8(err.what());
    }
    // An empty string stands for "no FormatError". Other exception types are not caught here.
    co_return QString();
}

} // namespace

// Each case opens one or two Sessions over its own temporary folder and checks a profile at three
// places: the value held by UserInfo, the entries in the preference store and the changed signal.
// Closing one Session and opening another on the same folder plays an application restart.
class UserInfoTest : public QObject {
    Q_OBJECT

private slots:
    void freshInstallIsEmpty();
    // Qt Test pairs a slot with its rows by name: fromProfile runs once for each row that
    // fromProfile_data adds.
    void fromProfile_data();
    void fromProfile();
    void updateInfoStoresAndPublishes();
    void protectedPasswordSurvivesRestart();
    void clearPasswordFromEarlierVersionIsMigrated();
    void fetchUserInfo_data();
    void fetchUserInfo();
    void fetchUserInfoRejectsNonText();
};

void UserInfoTest::freshInstallIsEmpty()
{
    // Declared before the Session, so the folder is removed only after the Session's destructor
    // has flushed into it.
    QTemporaryDir dir;
    Session s(dir.path());
    QCOMPARE(s.userInfo.value(), UserInfoType{});
    QCOMPARE(s.userInfo.value().orgType, QString()); // not "custom" when read from an empty store
}

void UserInfoTest::fromProfile_data()
{
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("expectedJson"); // empty: throws

    // The unknown member "extra" is in the input but not in the expected text: it is dropped, not
    // carried along.
    QTest::newRow("complete") << R"({"name":"N","username":"U","password":"P","tenantCode":"T","vpnUserName":"V",)"
                                 R"("orgType":"thirdParty","channelType":"FEISHU","customIdent":"C","extra":1})"
                              << R"({"name":"N","username":"U","password":"P","tenantCode":"T","vpnUserName":"V",)"
                                 R"("orgType":"thirdParty","channelType":"FEISHU","customIdent":"C"})";
    // Absent members become empty strings, with one exception: orgType falls back to "custom".
    QTest::newRow("missing orgType and customIdent")
        << R"({"name":"N","username":"U"})"
        << R"({"name":"N","username":"U","password":"","tenantCode":"","vpnUserName":"","orgType":"custom",)"
           R"("channelType":"","customIdent":""})";
    // An explicit null is treated like an absent member, including the "custom" fallback for
    // orgType.
    QTest::newRow("nulls") << R"({"name":null,"orgType":null,"password":null})"
                           << R"({"name":"","username":"","password":"","tenantCode":"","vpnUserName":"",)"
                              R"("orgType":"custom","channelType":"","customIdent":""})";
    // Other types are refused, not converted: 42 throws and does not become "42".
    QTest::newRow("number member") << R"({"name":"N","tenantCode":42})" << "";
    QTest::newRow("object member") << R"({"customIdent":{}})" << "";
    QTest::newRow("data not an object") << R"(["N"])" << "";
    QTest::newRow("data null") << "null" << "";
}

void UserInfoTest::fromProfile()
{
    QFETCH(QString, data);
    QFETCH(QString, expectedJson);
    // The parse result is dereferenced unchecked, so the data of each row must be valid JSON, even
    // in the rows that are expected to throw.
    const Json json = *parseJson(data);
    if (expectedJson.isEmpty()) {
        QVERIFY_THROWS_EXCEPTION(UserInfoType::FormatError, UserInfoType::fromProfile(json));
        return;
    }
    // Comparing the dumped text also pins the member names and their order, which a comparison of
    // objects could let pass.
    QCOMPARE(qs(UserInfoType::fromProfile(json).toJson().dump()), expectedJson);
}

void UserInfoTest::updateInfoStoresAndPublishes()
{
    QTemporaryDir dir;
    Session s(dir.path());
    QCOMPARE(s.userInfo.value(), UserInfoType{});
    // Attached before the update, since a spy records only what is emitted after its creation.
    QSignalSpy spy(&s.userInfo, &UserInfo::changed);

    s.userInfo.updateInfo(sample());

    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy[0][0].value<UserInfoType>(), sample());
    QCOMPARE(s.userInfo.value(), sample());
    // getString returns an optional, so comparing with a filled optional tells a stored value from
    // a missing key.
    QCOMPARE(s.prefs.getString(SPKey_NAME), std::optional<QString>(QStringLiteral("张三")));
    QCOMPARE(s.prefs.getString(SPKey_USERNAME), std::optional<QString>(QStringLiteral("zhangsan")));
    QCOMPARE(s.prefs.getString(SPKey_TENANTCODE), std::optional<QString>(QStringLiteral("ACME")));
    QCOMPARE(s.prefs.getString(SPKey_VPNUSERNAME), std::optional<QString>(QStringLiteral("vpn-zs")));
    QCOMPARE(s.prefs.getString(SPKey_ORGTYPE), std::optional<QString>(QStringLiteral("thirdParty")));
    QCOMPARE(s.prefs.getString(SPKey_CHANNELTYPE), std::optional<QString>(QStringLiteral("DINGTALK")));
    QCOMPARE(s.prefs.getString(SPKey_CUSTOMIDENT), std::optional<QString>(QStringLiteral("ident-1")));
    // The password is the one entry not stored as given. A missing key turns into an empty string
    // here and fails the next check, so the "does not contain" test cannot pass for want of an
    // entry.
    const QString storedPassword = s.prefs.getString(SPKey_PASSWORD).value_or(QString());
    QVERIFY(!storedPassword.isEmpty());
    QVERIFY(!storedPassword.contains(QStringLiteral("tunnel-pass")));
    QVERIFY(s.platform.dataProtection->isProtected(storedPassword.toUtf8()));
    // The printable form must not reveal the password either, although value() holds it in clear.
    QVERIFY(!s.userInfo.value().toString().contains(QStringLiteral("tunnel-pass")));
}

void UserInfoTest::protectedPasswordSurvivesRestart()
{
    QTemporaryDir dir;
    {
        Session first(dir.path());
        first.userInfo.updateInfo(sample());
    }
    // Reads the raw file after the first Session has closed. A failed open gives an empty array,
    // which the check for "zhangsan" catches before the absence of the password is tested.
    const QByteArray file = [&] {
        QFile f(QDir(dir.path()).filePath(QStringLiteral("AppData/preferences.json")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    QVERIFY(file.contains("zhangsan"));
    QVERIFY(!file.contains("tunnel-pass"));

    Session second(dir.path());
    QCOMPARE(second.userInfo.value(), sample());
}

void UserInfoTest::clearPasswordFromEarlierVersionIsMigrated()
{
    QTemporaryDir dir;
    {
        Session old(dir.path());
        // Writing through prefs bypasses UserInfo and so leaves the password in the store in
        // clear.
        old.prefs.setString(SPKey_PASSWORD, QStringLiteral("old-clear"));
        old.prefs.setString(SPKey_USERNAME, QStringLiteral("u"));
    }
    Session s(dir.path());
    QCOMPARE(s.userInfo.value().password, QStringLiteral("old-clear"));
    // Reading alone does not rewrite the entry: the clear text is still there until the next
    // updateInfo.
    QCOMPARE(s.prefs.getString(SPKey_PASSWORD), std::optional<QString>(QStringLiteral("old-clear")));

    // Saving the unchanged value is enough to replace the clear entry with a protected one.
    s.userInfo.updateInfo(s.userInfo.value());
    const QString stored = s.prefs.getString(SPKey_PASSWORD).value_or(QString());
    QVERIFY(s.platform.dataProtection->isProtected(stored.toUtf8()));
    QCOMPARE(s.userInfo.value().password, QStringLiteral("old-clear"));
}

void UserInfoTest::fetchUserInfo_data()
{
    QTest::addColumn<bool>("answered");
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("orgType");

    QTest::newRow("no response") << false << "" << false << "";
    // The refusal carries a data object on purpose: a non-zero code must keep the name "X" from
    // being stored.
    QTest::newRow("refused") << true << R"({"code":5011011,"msg":"expired","data":{"name":"X"}})" << false << "";
    QTest::newRow("not an object") << true << R"("oops")" << false << "";
    QTest::newRow("success without orgType") << true << R"({"code":0,"data":{"name":"新名","password":"p2"}})" << true
                                             << "custom";
    QTest::newRow("success with orgType") << true << R"({"code":0,"data":{"name":"新名","orgType":"x"}})" << true
                                          << "x";
}

void UserInfoTest::fetchUserInfo()
{
    QFETCH(bool, answered);
    QFETCH(QString, body);
    QFETCH(bool, stored);
    QFETCH(QString, orgType);

    QTemporaryDir dir;
    Session s(dir.path());
    // A known profile is stored first, so the rows that store nothing can be recognised by its
    // being left as it was.
    s.userInfo.updateInfo(sample());
    int calls = 0;
    s.userInfo.setFetcher([&]() -> QCoro::Task<std::optional<Json>> {
        ++calls;
        if (!answered)
            return []() -> QCoro::Task<std::optional<Json>> { co_return std::nullopt; }();
        // The JSON is passed as a parameter, which is copied into the coroutine's frame; a capture
        // would belong to the temporary lambda and end with it.
        return [](Json j) -> QCoro::Task<std::optional<Json>> { co_return j; }(*parseJson(body));
    });
    QSignalSpy spy(&s.userInfo, &UserInfo::changed);

    // None of these rows may raise a FormatError, not even the body that is a bare string.
    QCOMPARE(QCoro::waitFor(fetchError(s.userInfo)), QString());

    QCOMPARE(calls, 1);
    QCOMPARE(spy.size(), stored ? 1 : 0);
    if (stored) {
        QCOMPARE(s.userInfo.value().name, QStringLiteral("新名"));
        QCOMPARE(s.userInfo.value().orgType, orgType);
        // sample() had "ident-1" here and the answer has no customIdent, so an empty value shows
        // that the new profile replaces the old one as a whole instead of being merged into it.
        QCOMPARE(s.userInfo.value().customIdent, QString());
    } else {
        QCOMPARE(s.userInfo.value(), sample());
    }
}

void UserInfoTest::fetchUserInfoRejectsNonText()
{
    QTemporaryDir dir;
    Session s(dir.path());
    s.userInfo.updateInfo(sample());
    s.userInfo.setFetcher([]() -> QCoro::Task<std::optional<Json>> {
        return []() -> QCoro::Task<std::optional<Json>> {
            // The name is valid and only vpnUserName has the wrong type, so a partial update would
            // be visible in the final comparison.
            co_return *parseJson(QByteArray(R"({"code":0,"data":{"name":"N","vpnUserName":7}})"));
        }();
    });
    QSignalSpy spy(&s.userInfo, &UserInfo::changed);

    QVERIFY(QCoro::waitFor(fetchError(s.userInfo)).contains(QStringLiteral("vpnUserName")));
    QCOMPARE(spy.size(), 0);
    QCOMPARE(s.userInfo.value(), sample());
}

CORVANET_TEST_GUILESS_MAIN(UserInfoTest)
#include "tst_userinfo.moc"
