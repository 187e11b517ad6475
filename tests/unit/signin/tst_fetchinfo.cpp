// fetchInfo, the last step of every sign-in: success, refusal and no answer.

#include "unit/api/ApiHarness.h"

#include "core/signin/FetchInfo.h"
#include "core/signin/OrganizeList.h"
#include "core/storage/PrefKeys.h"
#include "support/TestMain.h"

#include <QtTest>

using namespace corvanet;
using namespace corvanet::test;
using Reply = TestHttpsServer::Reply;

namespace {

// Used both to script the answer and to look up received requests, so the two cannot drift apart.
const QString kProfilePath = QStringLiteral("/proxy/vostra/api/vpn-users/serverInfo");

// Runs fetchInfo to its end; counts the hides and notes whether navigation
// had already happened at the time of the hide.
struct Run {
    int hides = 0;
    // Stays -1 if the hide never runs, so 0 proves that it ran and came before any navigation.
    int routesAtHide = -1;
};

// Blocks until the coroutine ends, which keeps run alive for the callback that captures it by
// reference. The hide callback samples the route list at the moment it is called, since the order
// of hide and navigation cannot be recovered afterwards.
Run runFetchInfo(ApiHarness &h, OrganizeList &list)
{
    Run run;
    QCoro::waitFor(fetchInfo(
        h.ui,
        [&run, &h] {
            ++run.hides;
            run.routesAtHide = int(h.ui.routes.size());
        },
        h.api, h.config, h.userInfo, list));
    return run;
}

// Neither in memory nor in the store is a token left.
bool signedOut(ApiHarness &h)
{
    // The store must hold an empty value under both keys; a key that is absent gives nullopt and
    // fails the comparison.
    return h.config.accessToken.isEmpty() && h.config.refreshToken.isEmpty()
        && h.prefs.getString(PrefKey::SPKey_TOKEN) == std::optional<QString>(QString())
        && h.prefs.getString(PrefKey::SPKey_REFRESHTOKEN) == std::optional<QString>(QString());
}

} // namespace

// Each test scripts the profile answer, then signs in through the harness before running
// fetchInfo, because the request carries the access token and the failure tests judge what becomes
// of the token pair. The outcome is read from the messages, routes, profile and preferences the
// harness holds.
class FetchInfoTest : public QObject {
    Q_OBJECT

private slots:
    void successStoresProfileAndOpensConnectScreen();
    void successWithoutTenantScreenRemembersEmptyCode();
    void refusals_data();
    void refusals();
    void noResponseStaysQuietly();
    void endOfAnEarlierSignInKeepsTheNewPair_data();
    void endOfAnEarlierSignInKeepsTheNewPair();
};

// The typed tenant code and the one in the profile differ on purpose: "ACME" goes into the user
// info, while "acme-typed" is what is remembered for the next sign-in. A null channelType and a
// customIdent missing from the answer both read as empty, and orgType is "custom" although the
// answer does not mention it.
void FetchInfoTest::successStoresProfileAndOpensConnectScreen()
{
    TestHttpsServer server;
    QVERIFY(server.start());
    server.reply("GET", kProfilePath,
                 Reply::json({{"code", 0},
                              {"msg", ""},
                              {"data",
                               {{"name", "李四"},
                                {"username", "lisi"},
                                {"password", "tun-pw"},
                                {"tenantCode", "ACME"},
                                {"vpnUserName", "vpn-ls"},
                                {"channelType", nullptr}}}}));
    ApiHarness h(server);
    h.signIn();
    OrganizeList list(h.api, h.prefs);
    list.tenantCode = QStringLiteral("acme-typed");

    const Run run = runFetchInfo(h, list);

    QCOMPARE(run.hides, 1);
    QCOMPARE(run.routesAtHide, 0);
    QCOMPARE(h.ui.routes, QStringList{QStringLiteral("ConnectScreen")});
    QVERIFY(h.ui.texts(QStringLiteral("error")).isEmpty());
    const UserInfoType &p = h.userInfo.value();
    QCOMPARE(p.name, QStringLiteral("李四"));
    QCOMPARE(p.username, QStringLiteral("lisi"));
    QCOMPARE(p.password, QStringLiteral("tun-pw"));
    QCOMPARE(p.tenantCode, QStringLiteral("ACME"));
    QCOMPARE(p.vpnUserName, QStringLiteral("vpn-ls"));
    QCOMPARE(p.orgType, QStringLiteral("custom"));
    QCOMPARE(p.channelType, QString());
    QCOMPARE(p.customIdent, QString());
    QCOMPARE(h.prefs.getString(PrefKey::SPKey_ENTERCODE), std::optional<QString>(QStringLiteral("acme-typed")));

    // The profile request: token attached, device values and version in order.
    const auto reqs = server.requestsTo(kProfilePath);
    // QCOMPARE leaves the test on a mismatch, so reqs[0] below is only reached when there is
    // exactly one request.
    QCOMPARE(reqs.size(), 1);
    QCOMPARE(reqs[0].queryKeys(), (QStringList{"osType", "clientId", "version"}));
    QCOMPARE(reqs[0].header("cookie"), ("access_token=" + h.config.accessToken).toUtf8());
}

// With no tenant code typed, the stored "OLD" must be overwritten with an empty value, not left
// standing. The answer also has no msg, so code 0 and a readable profile are enough for success.
void FetchInfoTest::successWithoutTenantScreenRemembersEmptyCode()
{
    TestHttpsServer server;
    QVERIFY(server.start());
    server.reply("GET", kProfilePath, Reply::json({{"code", 0}, {"data", {{"name", "N"}}}}));
    ApiHarness h(server);
    h.signIn();
    h.prefs.setString(PrefKey::SPKey_ENTERCODE, QStringLiteral("OLD"));
    OrganizeList list(h.api, h.prefs);

    runFetchInfo(h, list);
    QCOMPARE(h.prefs.getString(PrefKey::SPKey_ENTERCODE), std::optional<QString>(QString()));
    QCOMPARE(h.ui.routes, QStringList{QStringLiteral("ConnectScreen")});
}

// The two known codes show the client's own text in the current language and ignore msg. Any other
// code shows msg, falling back to the generic error when it is empty or absent; an answer without
// a code counts as a refusal too.
void FetchInfoTest::refusals_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<QString>("message");

    QTest::newRow("5011007") << R"({"code":5011007,"msg":"ignored"})" << true << "VPN配置未开启";
    QTest::newRow("5011007 English") << R"({"code":5011007,"msg":"ignored"})" << false
                                     << "VPN configuration is not enabled";
    QTest::newRow("5011011") << R"({"code":5011011,"msg":"ignored"})" << true << "VPN用户已到期";
    QTest::newRow("5011011 English") << R"({"code":5011011})" << false << "VPN user has expired";
    QTest::newRow("other code with msg") << R"({"code":42,"msg":"账号已停用"})" << true << "账号已停用";
    QTest::newRow("other code, empty msg") << R"({"code":42,"msg":""})" << true << "未知错误";
    QTest::newRow("other code, no msg") << R"({"code":42})" << false << "Unknown mistake";
    QTest::newRow("code missing") << R"({"msg":"m"})" << true << "m";
    QTest::newRow("body not an object") << R"([1])" << true << "未知错误";
    // A success whose profile cannot be read: nothing stored, the user can try again.
    QTest::newRow("code 0, data null") << R"({"code":0,"msg":"","data":null})" << true << "未知错误";
    QTest::newRow("code 0, no data") << R"({"code":0})" << false << "Unknown mistake";
    QTest::newRow("code 0, data an array") << R"({"code":0,"data":[]})" << true << "未知错误";
    // One field of the wrong type rejects the whole profile, even with the others readable. Null
    // is different: the success test accepts it for channelType.
    QTest::newRow("code 0, name a number") << R"({"code":0,"data":{"name":7,"vpnUserName":"v"}})" << false
                                           << "Unknown mistake";
    QTest::newRow("code 0, password an object") << R"({"code":0,"data":{"name":"n","password":{}}})" << true
                                                << "未知错误";
}

void FetchInfoTest::refusals()
{
    QFETCH(QString, body);
    QFETCH(bool, chinese);
    QFETCH(QString, message);

    TestHttpsServer server;
    QVERIFY(server.start());
    // The parse result is dereferenced unchecked, so each row's body must be valid JSON.
    server.reply("GET", kProfilePath, Reply::json(*parseJson(body)));
    ApiHarness h(server);
    h.ui.chinese = chinese;
    h.signIn();
    // Recognisable old values for profile and tenant code, so that a refusal overwriting either
    // one shows up below.
    h.userInfo.updateInfo(UserInfoType::fromProfile(Json{{"name", "before"}}));
    h.prefs.setString(PrefKey::SPKey_ENTERCODE, QStringLiteral("KEEP"));
    OrganizeList list(h.api, h.prefs);

    const Run run = runFetchInfo(h, list);

    QCOMPARE(run.hides, 1);
    // Comparing the whole list also fails on a second message.
    QCOMPARE(h.ui.texts(QStringLiteral("error")), QStringList{message});
    QVERIFY(h.ui.routes.isEmpty());
    // The sign-in did not finish: its pair is not kept for the next start,
    // which would otherwise open the connect screen with the stored profile.
    QVERIFY(signedOut(h));
    QCOMPARE(h.userInfo.value().name, QStringLiteral("before"));
    QCOMPARE(h.prefs.getString(PrefKey::SPKey_ENTERCODE), std::optional<QString>(QStringLiteral("KEEP")));
}

// A 502 with an empty body gives fetchInfo no answer to judge. The sign-in still ends like a
// refusal: the hide runs once, nothing opens and the token pair is dropped.
void FetchInfoTest::noResponseStaysQuietly()
{
    TestHttpsServer server;
    QVERIFY(server.start());
    server.reply("GET", kProfilePath, Reply::empty(502));
    ApiHarness h(server);
    h.signIn();
    OrganizeList list(h.api, h.prefs);

    const Run run = runFetchInfo(h, list);

    QCOMPARE(run.hides, 1);
    // Only the request pipeline's own report; nothing added by fetchInfo.
    QCOMPARE(h.ui.texts(QStringLiteral("error")), QStringList{QStringLiteral("未知错误\nCode:502")});
    QVERIFY(h.ui.routes.isEmpty());
    QVERIFY(signedOut(h));
}

// A profile step that ends after another sign-in has stored its pair leaves
// that pair alone.
void FetchInfoTest::endOfAnEarlierSignInKeepsTheNewPair_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("refused") << "refused";
    QTest::newRow("no response") << "none";
    QTest::newRow("unreadable profile") << "unreadable";
}

void FetchInfoTest::endOfAnEarlierSignInKeepsTheNewPair()
{
    QFETCH(QString, answer);
    TestHttpsServer server;
    QVERIFY(server.start());
    // The row's word picks the answer; anything but "refused" and "unreadable", here "none", ends
    // in the 502. All three are failures that would normally clear the token pair.
    Reply reply = answer == QLatin1String("refused")      ? Reply::json({{"code", 5011011}})
                  : answer == QLatin1String("unreadable") ? Reply::json({{"code", 0}, {"data", nullptr}})
                                                          : Reply::empty(502);
    // The delay holds the answer back so that the second sign-in can store its pair while the
    // first profile request is still open.
    server.reply("GET", kProfilePath, reply.after(std::chrono::milliseconds(300)));
    ApiHarness h(server);
    h.signIn();
    OrganizeList list(h.api, h.prefs);

    // The task is kept rather than awaited, so the test can act while it is pending. The order
    // matters: wait until the server has the request, sign in again, and only then let the task
    // finish.
    auto task = fetchInfo(h.ui, {}, h.api, h.config, h.userInfo, list);
    QTRY_COMPARE(server.requestsTo(kProfilePath).size(), 1);
    h.signIn(7200, QStringLiteral("refresh-2"));
    const QString newer = h.config.accessToken;
    QCoro::waitFor(std::move(task));

    QCOMPARE(h.config.accessToken, newer);
    QCOMPARE(h.config.refreshToken, QStringLiteral("refresh-2"));
    // Checks the store as well as memory, since a late cleanup that wiped only the stored token
    // would pass the two comparisons above.
    QCOMPARE(h.config.readSecret(PrefKey::SPKey_TOKEN), newer);
}

CORVANET_TEST_GUILESS_MAIN(FetchInfoTest)
#include "tst_fetchinfo.moc"
