// Every catalogue operation, table-driven against the scripted server: label,
// method, path, query and body fields in order, token, spinner, messages and
// the refresh trigger.

#include "unit/api/ApiHarness.h"
#include "support/TestMain.h"

#include <QtTest>

using namespace corvanet;
using namespace corvanet::test;
using Reply = TestHttpsServer::Reply;

namespace {

using Call = std::function<Api::Result(Api &)>;

// catalogue() runs call three times against one server and one harness, so it must be repeatable
// and own what it captures. path is written without the /proxy prefix, which catalogue() puts in
// front.
struct Row {
    Call call;
    QString label;
    QByteArray method;
    QString path;
    // Decides two expectations: the cookie of the first exchange, and whether a due refresh is
    // started in the third.
    bool token;
    bool spinner;
    // False means that a failed exchange shows no error text; the call still yields an empty
    // result.
    bool messages;
    QStringList query; // "key=value" in order
    QByteArray body;   // exact JSON text; empty for none
};

// Comes from the build, so the two rows that expect it in their query need no edit when the
// version changes.
const QString kVersion = QStringLiteral(CORVANET_VERSION);
const QString kMachine = QStringLiteral("4c4c4544-0042-3510-8052-b4c04f4e3232");
// A full server path including /proxy, unlike Row::path.
const QString kRefreshPath = QStringLiteral("/proxy/maxkey/maxkey/authz/oauth/v20/lk_token");

// The parse result is dereferenced without a check, so the text has to be valid JSON.
Json body(const char *text)
{
    return *parseJson(QByteArray(text));
}

// Joins each pair in the order received, so that one list comparison checks keys, values and order
// together.
QStringList queryOf(const TestHttpsServer::Request &r)
{
    QStringList out;
    for (const auto &[k, v] : r.query)
        out << k + QLatin1Char('=') + v;
    return out;
}

} // namespace

// Lets a whole Row be one test column. The macro specialises a Qt template and therefore stands
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Row)

class ApiTest : public QObject {
    Q_OBJECT

private slots:
    void catalogue_data();
    void catalogue();
    void showErrMsgOptionIsPassedOn();
};

// Builds one row per operation. Each row is one Row value in a single column, so a new field
// changes the struct and the rows but not the column list.
void ApiTest::catalogue_data()
{
    QTest::addColumn<Row>("row");

    // Each text is used twice, parsed as the argument of the call and compared byte for byte with
    // what the server received. Key order therefore matters, and a space after a comma would make
    // the row fail.
    const char *preLogin = R"({"username":"alice","password":"secret","authType":"mobile"})";
    const char *checkTenant = R"({"tenantCode":"ACME","authKey":"k1"})";
    const char *checkMfa = R"({"authKey":"k1","orgId":"o1"})";
    const char *finalLogin = R"({"username":"alice","password":"k1","mfaKey":"m","authType":"confirm_org","orgId":"o1",)"
                             R"("clientId":"c","osType":"windows","version":"26.7.0","osVersion":"10","model":"PC"})";
    const char *verifyOtp = R"({"mfaKey":"m","captcha":"123456"})";
    const char *qrLogin = R"({"code":"qc","receipt":"r","clientId":"c","osType":"windows","version":"26.7.0",)"
                          R"("osVersion":"10","model":"PC"})";
    const char *sendSim = R"({"to":"13800000000","purpose":11})";
    const char *changePwd = R"({"newPassword":"n","oldPassword":"o"})";
    const char *changeByCode = R"({"purpose":17,"code":"1234","receiver":"13800000000","newPassword":"n"})";
    const char *configSync = R"({"serverIp":"10.0.0.1","tunIp":"172.19.0.1","appVersion":"26.7.0","shellListenPort":7000,)"
                             R"("directList":[]})";
    const char *logs = R"({"logStr":"lines","version":"26.7.0","osType":"windows","clientId":"c","osDetail":"d",)"
                       R"("username":"alice"})";

    // The first argument is the name Qt Test prints for the row, while Row::label is the text
    // expected in the log.
    auto add = [](const char *name, Row row) { QTest::newRow(name) << row; };
    // The operation takes no argument. The refresh token in the expected body is the one
    // catalogue() signs in with, so the two texts must stay equal.
    add("refreshToken",
        {[](Api &a) { return a.refreshToken(); }, "刷新token", "POST", "/maxkey/maxkey/authz/oauth/v20/lk_token", true,
         false, true, {}, R"({"grantType":"refresh_token","refreshToken":"refresh-1"})"});
    // Capturing by copy copies only the pointer. It stays valid after this function returns
    // because string literals live as long as the program.
    add("preLogin", {[=](Api &a) { return a.preLogin(body(preLogin)); }, "账号密码验证码预登录", "POST",
                     "/maxkey/maxkey/api/org_entrance/public/loginV3", false, false, true, {}, preLogin});
    add("getOrgListByAuthKey",
        {[=](Api &a) { return a.getOrgListByAuthKey(body(checkTenant)); }, "根据authKey，企业码获取组织列表", "POST",
         "/maxkey/maxkey/api/org_entrance/public/loginV3_check_tenant", false, false, true, {}, checkTenant});
    add("getIsOtpEnabled",
        {[=](Api &a) { return a.getIsOtpEnabled(body(checkMfa)); }, "获取当前登录用户是否是开启OTP二次认证", "POST",
         "/maxkey/maxkey/api/org_entrance/public/loginV3_check_mfa", true, false, true, {}, checkMfa});
    add("orgFinalLogin",
        {[=](Api &a) { return a.orgFinalLogin(body(finalLogin)); }, "账号 authKey + 组织 登录", "POST",
         "/maxkey/maxkey/api/org_entrance/public/loginV3_confirm_org", false, false, true, {}, finalLogin});
    add("verifyOtp", {[=](Api &a) { return a.verifyOtp(body(verifyOtp)); }, "验证OTP二次认证", "POST",
                      "/maxkey/maxkey/api/org_entrance/public/loginV3_verify_mfa", true, false, true, {}, verifyOtp});
    add("getOrgByTenantCode",
        {[](Api &a) { return a.getOrgByTenantCode(QStringLiteral("Ab3dE9x0123abcdef")); }, "根据企业码获取获取组织信息",
         "GET", "/maxkey/maxkey/api/org/public/getByTenantCode", false, false, true, {"tenantCode=Ab3dE9x0123abcdef"},
         {}});
    // The caller passes just the organisation id; scene=1 is added by the operation itself.
    add("getQrLoginKey",
        {[](Api &a) { return a.getQrLoginKey(QStringLiteral("org-7")); }, "通过组织id获取企业微信登录必要信息", "GET",
         "/maxkey/maxkey/api/social/public/qrlogin/get_key", false, false, true, {"orgId=org-7", "scene=1"}, {}});
    add("qrLogin", {[=](Api &a) { return a.qrLogin(body(qrLogin)); }, "qr登录", "POST",
                    "/maxkey/maxkey/api/social/public/qrlogin/callback", false, false, true, {}, qrLogin});
    add("sendSim", {[=](Api &a) { return a.sendSim(body(sendSim)); }, "获取验证码", "POST",
                    "/message/api/sms/out/app/sendMessage", false, false, true, {}, sendSim});
    // No argument is passed, so the three query values have to come from the build and the
    // harness's platform.
    add("getUserInfo",
        {[](Api &a) { return a.getUserInfo(); }, "获取个人信息", "GET", "/vostra/api/vpn-users/serverInfo", true, false,
         true, {"osType=windows", "clientId=" + kMachine, "version=" + kVersion}, {}});
    add("changePwd", {[=](Api &a) { return a.changePwd(body(changePwd)); }, "修改密码原密码修改", "PUT",
                      "/vostra/api/vpn-users/client/changePassword", true, false, true, {}, changePwd});
    add("changePwdByCode",
        {[=](Api &a) { return a.changePwdByCode(body(changeByCode)); }, "修改密码验证码修改", "PUT",
         "/vostra/api/vpn-users/client/changePasswordByCode", true, false, true, {}, changeByCode});
    // Token on but messages off: a failure of this operation stays silent.
    add("getServerList",
        {[](Api &a) { return a.getServerList(); }, "获取serverList接口", "GET",
         "/vostra/api/vpn-users/client/auth/getEnableVpnConfig", true, false, false, {"osType=windows"}, {}});
    add("getConnectCount", {[](Api &a) { return a.getConnectCount(); }, "获取连接数接口", "GET",
                            "/vostra/api/vpn-users/client/auth/getConnectCount", true, false, true, {}, {}});
    add("getAccountRecord",
        {[](Api &a) { return a.getAccountRecord(); }, "获取账号记录", "GET",
         "/vostra/api/vpn-point-stats/client/getAccountRecord", true, false, true, {"size=30"}, {}});
    add("getConfig", {[=](Api &a) { return a.getConfig(body(configSync)); }, "获取客户端配置文件", "POST",
                      "/vostra/api/v1/config/sync", true, false, true, {}, configSync});
    add("getUserClientConfig", {[](Api &a) { return a.getUserClientConfig(); }, "获取用户客户端配置", "GET",
                                "/vostra/api/v1/config/user-client", true, false, true, {}, {}});
    // The one row with a spinner, so the one that expects "spinner" followed by "dismiss". The
    // token is attached although the path contains "public".
    add("sendLogEmail", {[=](Api &a) { return a.sendLogEmail(body(logs)); }, "发送日志", "POST",
                         "/vostra/api/vpn-client-logs/public/upClientLog", true, true, true, {}, logs});
    add("versionCheck",
        {[](Api &a) { return a.versionCheck(); }, "获取版本可用性接口", "GET",
         "/vostra/api/app-ver-settings/public/check/v1", false, false, false,
         {"osType=windows", "version=" + kVersion, "systemISA=x64", "systemVersion=10.0.19045.0"}, {}});
}

// Runs three exchanges in a row on one harness: a success, a 500 and a success with a refresh due.
// Messages, the failure flag and the request list are reset in between, because each step counts
// from empty.
void ApiTest::catalogue()
{
    QFETCH(Row, row);
    const QString fullPath = QStringLiteral("/proxy") + row.path;

    TestHttpsServer server;
    QVERIFY(server.start());
    // The handler holds its own reference to the flag, so the test can switch the route between
    // success and failure without scripting it again.
    auto failing = std::make_shared<std::atomic<bool>>(false);
    server.route(fullPath, [failing](const TestHttpsServer::Request &) {
        return failing->load() ? Reply::json({{"code", 1}}, 500) : Reply::json({{"code", 0}, {"msg", ""}});
    });
    // In the refresh row fullPath already is kRefreshPath, and a second reply here would compete
    // with the switchable route above.
    if (row.path != QStringLiteral("/maxkey/maxkey/authz/oauth/v20/lk_token"))
        server.reply(kRefreshPath, Reply::json({{"code", 1}, {"msg", "not now"}}));
    ApiHarness h(server);
    h.signIn(3600, QStringLiteral("refresh-1"));
    // Kept from before the calls, so the cookie is compared with the token that was current when
    // the request was made.
    const QString token = h.config.accessToken;

    // 1. A success: what goes over the wire, the label, the spinner.
    const auto result = QCoro::waitFor(row.call(h.api));
    QVERIFY(result);
    QVERIFY(result->isSuccess());
    // Also shows that a token with its full 3600 s left starts no refresh, which would have been a
    // second request.
    QCOMPARE(server.requestCount(), 1);
    const auto req = server.requests()[0];
    QCOMPARE(req.method, row.method);
    QCOMPARE(req.path, fullPath);
    QCOMPARE(queryOf(req), row.query);
    QCOMPARE(req.body, row.body);
    QCOMPARE(req.header("cookie"), row.token ? ("access_token=" + token).toUtf8() : QByteArray());
    QCOMPARE(req.header("AuthApp"), QByteArray("nms_app"));
    QCOMPARE(h.httpRecords().size(), 1);
    // The text before and after the label is part of the match, so a label that is merely
    // contained in a longer one does not pass.
    QVERIFY2(h.httpRecords()[0].contains(QStringLiteral(": description：") + row.label + QStringLiteral("\nbaseUrl：")),
             qPrintable(h.httpRecords()[0]));
    QStringList kinds;
    for (const auto &m : h.ui.messages)
        kinds << m.kind;
    // Without a spinner the list must be empty: a success shows no message of its own.
    const QStringList expectedKinds = row.spinner ? QStringList{"spinner", "dismiss"} : QStringList{};
    QCOMPARE(kinds, expectedKinds);

    // 2. A server error: a message only where the operation has them on.
    h.ui.messages.clear();
    *failing = true;
    // A 500 yields no result, whatever the message setting is.
    QVERIFY(!QCoro::waitFor(row.call(h.api)));
    // Only messages of kind "error" are compared, so the spinner row needs no special case here.
    QCOMPARE(h.ui.texts(QStringLiteral("error")),
             row.messages ? QStringList{QStringLiteral("未知错误\nCode:500")} : QStringList{});
    *failing = false;

    // 3. With a refresh due: operations that attach the token start one (the
    //    refresh itself excepted); the others never do.
    server.clearRequests();
    // Moves the clock 1000 s into a 3600 s lifetime. The first tenth, 360 s, is over by then, so a
    // refresh is due.
    h.clock.advanceMs(1000 * 1000);
    QVERIFY(QCoro::waitFor(row.call(h.api)));
    // The refresh runs beside the request and may outlast it; counting before the flag drops could
    // miss it.
    QTRY_VERIFY(!h.config.isRefreshing);
    const bool isRefresh = row.label == HttpClient::kRefreshLabel;
    // For the refresh row the one request is the call itself, and a second would mean that it had
    // triggered another. For the other rows it is 1 with the token attached and 0 without.
    const int expectedRefreshes = isRefresh ? 1 : (row.token ? 1 : 0);
    QCOMPARE(server.requestsTo(kRefreshPath).size(), expectedRefreshes);
}

// Checks that the flag given to an operation reaches the client. Both routes answer 500, so a flag
// that got lost would show up as a message.
void ApiTest::showErrMsgOptionIsPassedOn()
{
    TestHttpsServer server;
    QVERIFY(server.start());
    server.reply(QStringLiteral("/proxy/vostra/api/vpn-users/serverInfo"), Reply::empty(500));
    server.reply(QStringLiteral("/proxy/vostra/api/v1/config/sync"), Reply::empty(500));
    ApiHarness h(server);
    h.signIn();

    // The silent calls come first, so that the list can be checked for being entirely empty before
    // the other two add to it.
    QVERIFY(!QCoro::waitFor(h.api.getUserInfo(false)));
    QVERIFY(!QCoro::waitFor(h.api.getConfig(Json::object(), false)));
    QVERIFY(h.ui.messages.isEmpty());
    QVERIFY(!QCoro::waitFor(h.api.getUserInfo(true)));
    // Called without the second argument, which shows that messages are on by default.
    QVERIFY(!QCoro::waitFor(h.api.getConfig(Json::object())));
    QCOMPARE(h.ui.texts(QStringLiteral("error")).size(), 2);
}

// No GUI application is needed, since messages go to FakeUiPort. The moc include below is required
// because a class with Q_OBJECT is defined in a .cpp file.
CORVANET_TEST_GUILESS_MAIN(ApiTest)
#include "tst_api.moc"
