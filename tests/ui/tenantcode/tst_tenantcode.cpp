// The tenant code screen: the messenger path (scrambled lookup, first
// matching organization), the password/code path (plain tenant check), the
// leave confirmation, the remembered tenant code and the validator.

#include "ui/quick/SignInFixture.h"

#include "core/crypto/Scrambler.h"
#include "core/signin/OrganizeList.h"
#include "core/storage/PrefKeys.h"
#include "support/FakeUiPort.h"
#include "ui/screens/tenantcode/TenantCodeFlow.h"
#include "ui/screens/tenantcode/TenantCodeScreen.h"
#include "ui/shell/MyAlertDialog.h"
#include "support/TestMain.h"

#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

using namespace corvanet;
using namespace corvanet::test;
using Reply = TestHttpsServer::Reply;
using Next = TenantCodeFlow::Outcome::Next;

namespace {

// Tests both stub this address and count requests to it: the messenger path must hit it exactly
// once, and the password path not at all.
const QString kLookup = QStringLiteral("/proxy/maxkey/maxkey/api/org/public/getByTenantCode");

// Builds one organization in the shape of the lookup's answer. The name is scrambled here, so the
// flow has to decode it before publishing. The channel is nested as accessAuthBaseVO.channelType,
// and a null channel leaves that whole object out, as for the ordinary entry c1.
Json scrambledOrg(const char *id, const char *name, const char *orgType, const char *channel = nullptr)
{
    Json o = {{"id", id}, {"name", scrambler::encodeStr(name)}, {"orgType", orgType}};
    if (channel)
        o["accessAuthBaseVO"] = Json{{"channelType", channel}};
    return o;
}

// Sets neither user name nor authKey, since the messenger path runs before any account is known
// and is steered by the channel alone.
TenantcodeParams qr(const QString &channel)
{
    TenantcodeParams p;
    p.loginMethod = LoginMethod::qr;
    p.channelType = channel;
    return p;
}

// Parameters as they stand after a password or code sign-in. The authKey is optional so that a
// test can pass std::nullopt. The default "ak-7" has to come out again in the request body and in
// the parameters for choosing an organization, so changing it here breaks those comparisons.
TenantcodeParams afterPreLogin(LoginMethod method, std::optional<QString> authKey = QStringLiteral("ak-7"))
{
    TenantcodeParams p;
    p.username = QStringLiteral("bob");
    p.authKey = std::move(authKey);
    p.loginMethod = method;
    return p;
}

} // namespace

// The tests work on two levels. Some call TenantCodeFlow::submit directly and check its outcome,
// the shared OrganizeList and the messages in FakeUiPort; the others open TenantCodeScreen and
// work its widgets. Each test builds its own SignInFixture, so no stored code or request count
// carries over. A slot ending in _data feeds its rows to the slot of the same name.
class TenantCodeTest : public QObject {
    Q_OBJECT

private slots:
    void qrPathPicksTheFirstMatchingOrganization_data();
    void qrPathPicksTheFirstMatchingOrganization();
    void tenantCheckSendsThePlainCode();
    void tenantCheckRefusals_data();
    void tenantCheckRefusals();
    void missingAuthKeySendsNothing();
    void leaveConfirmation_data();
    void leaveConfirmation();
    void remembersTheTenantCode();
    void emptyCodeIsNotSent();
    void screenGoesOn_data();
    void screenGoesOn();
};

void TenantCodeTest::qrPathPicksTheFirstMatchingOrganization_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("orgId"); // "" when none fits

    // The order of the entries is the point here: the ordinary organization comes first, so taking
    // index 0 would fail, and with two FEISHU entries fs1 has to win over fs2. No entry has
    // DINGTALK.
    const Json both = {{"code", 0},
                       {"msg", ""},
                       {"data",
                        {scrambledOrg("c1", "普通", "custom"), scrambledOrg("wx1", "企微", "thirdParty", "WX_PROVIDER"),
                         scrambledOrg("fs1", "飞书一", "thirdParty", "FEISHU"),
                         scrambledOrg("fs2", "飞书二", "thirdParty", "FEISHU")}}};
    // The channel of c9 stands at the top level of an ordinary organization, so a match on
    // channelType alone would wrongly pick it.
    const Json wxOnly = {{"code", 0},
                         {"msg", ""},
                         {"data",
                          {scrambledOrg("wx1", "企微", "thirdParty", "WX_PROVIDER"),
                           // An ordinary organization never counts, whatever it says.
                           Json{{"id", "c9"}, {"name", ""}, {"orgType", "custom"}, {"channelType", "FEISHU"}}}}};
    QTest::newRow("feishu: first of two") << "FEISHU" << QByteArray::fromStdString(both.dump()) << "fs1";
    QTest::newRow("wecom") << "WX_PROVIDER" << QByteArray::fromStdString(both.dump()) << "wx1";
    QTest::newRow("feishu without one") << "FEISHU" << QByteArray::fromStdString(wxOnly.dump()) << "";
    QTest::newRow("dingtalk without one") << "DINGTALK" << QByteArray::fromStdString(both.dump()) << "";
    // A refusal inside an HTTP 200 answer, without any data. It has to end like a lookup with no
    // match, with the same message, and not show the server's own text.
    QTest::newRow("unknown tenant") << "FEISHU" << QByteArray(R"({"code":8002008,"msg":"企业不存在"})") << "";
}

void TenantCodeTest::qrPathPicksTheFirstMatchingOrganization()
{
    QFETCH(QString, channel);
    QFETCH(QByteArray, answer);
    QFETCH(QString, orgId);

    SignInFixture f;
    f.server.reply("GET", kLookup, Reply::text(answer, 200, "application/json"));
    FakeUiPort ui;
    OrganizeList &list = f.ctx->organizeList();
    // A marker value: rows without a match must leave the earlier choice alone, neither cleared
    // nor replaced.
    list.orgId = QStringLiteral("before");
    TenantCodeFlow flow(f.ctx->api(), list, ui);
    // Counted separately because a failed lookup must also hide the loading display exactly once,
    // or it would stay over the screen.
    int shows = 0, hides = 0;
    // The code has a space on both ends to show that the flow does not trim it. waitFor runs the
    // event loop until the coroutine is done, so the hooks may refer to local counters and the
    // checks below see the final state.
    const auto out = QCoro::waitFor(
        flow.submit(qr(channel), QStringLiteral(" ChatCo "), LoadingHooks{[&] { ++shows; }, [&] { ++hides; }}));

    QCOMPARE(shows, 1);
    QCOMPARE(hides, 1);
    // The lookup sends the code scrambled, as typed.
    const auto lookups = f.server.requestsTo(kLookup);
    QCOMPARE(lookups.size(), 1);
    const QString sent = lookups[0].queryValue(QStringLiteral("tenantCode"));
    // Two checks are needed: the typed text must not be readable in the query, and decoding must
    // give it back unchanged, spaces included.
    QVERIFY(!sent.contains(QStringLiteral("ChatCo")));
    QCOMPARE(qs(scrambler::decodeStr(ss(sent))), QStringLiteral(" ChatCo "));
    // Holds for each row, so the code is stored even when no organization fits. Only orgId depends
    // on a match.
    QCOMPARE(list.tenantCode, QStringLiteral(" ChatCo "));
    if (orgId.isEmpty()) {
        // Enum values are compared as int, so a failing QCOMPARE can print both numbers.
        QCOMPARE(int(out.next), int(Next::stay));
        QCOMPARE(list.orgId, QStringLiteral("before"));
        QCOMPARE(ui.texts(QStringLiteral("error")), QStringList{QString::fromUtf8("未找到相关配置")});
    } else {
        QCOMPARE(int(out.next), int(Next::thirdParty));
        QCOMPARE(out.channelType, channel);
        QCOMPARE(list.orgId, orgId);
        QVERIFY(ui.messages.isEmpty());
        // Names arrive decoded in the published list.
        QCOMPARE(list.items()[1].name, QString::fromUtf8("企微"));
    }
    // The messenger path must not fall back to the tenant check, not even when the lookup finds
    // nothing.
    QCOMPARE(f.server.requestsTo(paths::checkTenant).size(), 0);
}

void TenantCodeTest::tenantCheckSendsThePlainCode()
{
    SignInFixture f;
    // Names are plain text here, unlike in the lookup. The answer's tenantCode has no trailing
    // space while the typed one does, so the check on list.tenantCode below tells which of the two
    // is kept.
    f.server.reply("POST", paths::checkTenant,
                   f.ok(Json{{"orgInfoList",
                              Json::array({Json{{"id", "n1"}, {"name", "工程部"}, {"orgType", "custom"}},
                                           Json{{"id", "n2"}, {"name", "销售部"}, {"orgType", "custom"}}})},
                             {"tenantCode", "nordlicht"}}));
    FakeUiPort ui;
    OrganizeList &list = f.ctx->organizeList();
    TenantCodeFlow flow(f.ctx->api(), list, ui);
    const auto out = QCoro::waitFor(flow.submit(afterPreLogin(LoginMethod::pwd), QStringLiteral("nordlicht "), {}));

    QCOMPARE(int(out.next), int(Next::selectOrg));
    // User name and authKey pass through the flow unchanged, because the next screen needs them to
    // go on with the same sign-in.
    QCOMPARE(out.selectOrg, (SelectOrgParams{QStringLiteral("bob"), QStringLiteral("ak-7")}));
    const auto checks = f.server.requestsTo(paths::checkTenant);
    QCOMPARE(checks.size(), 1);
    // Compared byte for byte, so the order of the keys counts as well as the trailing space in the
    // code.
    QCOMPARE(checks[0].body, QByteArray(R"({"tenantCode":"nordlicht ","authKey":"ak-7"})"));
    // The authKey in the body identifies the sign-in; no cookie may go along.
    QVERIFY(!checks[0].hasHeader("cookie"));
    QCOMPARE(list.tenantCode, QStringLiteral("nordlicht "));
    QCOMPARE(list.items().size(), 2);
    QCOMPARE(list.items()[0].name, QString::fromUtf8("工程部"));
    QCOMPARE(f.server.requestsTo(kLookup).size(), 0);
}

void TenantCodeTest::tenantCheckRefusals_data()
{
    QTest::addColumn<qint64>("code");
    QTest::addColumn<QString>("msg");
    QTest::addColumn<QString>("shown");

    // For the three known codes the client shows its own text, so the server's "x" must not
    // appear. Other codes show the server's message, and an empty one falls back to a general
    // text. The explicit qint64 is needed because Qt Test wants row values of exactly the column's
    // type.
    QTest::newRow("8002008") << qint64(8002008) << "x" << QString::fromUtf8("企业不存在");
    QTest::newRow("800018") << qint64(800018) << "x" << QString::fromUtf8("登录超时，请重新登录");
    QTest::newRow("800007") << qint64(800007) << "x" << QString::fromUtf8("用户不存在");
    QTest::newRow("other") << qint64(1) << QString::fromUtf8("该账号不属于此企业") << QString::fromUtf8("该账号不属于此企业");
    QTest::newRow("other empty") << qint64(1) << "" << QString::fromUtf8("未知错误");
}

void TenantCodeTest::tenantCheckRefusals()
{
    QFETCH(qint64, code);
    QFETCH(QString, msg);
    QFETCH(QString, shown);

    SignInFixture f;
    f.server.reply("POST", paths::checkTenant, f.refuse(code, msg));
    FakeUiPort ui;
    OrganizeList &list = f.ctx->organizeList();
    // A refused check must not overwrite the stored code. This differs from the messenger lookup,
    // which stores the typed code even without a match.
    list.tenantCode = QStringLiteral("kept");
    TenantCodeFlow flow(f.ctx->api(), list, ui);
    const auto out = QCoro::waitFor(flow.submit(afterPreLogin(LoginMethod::code), QStringLiteral("x"), {}));
    QCOMPARE(int(out.next), int(Next::stay));
    QCOMPARE(ui.texts(QStringLiteral("error")), QStringList{shown});
    QCOMPARE(list.tenantCode, QStringLiteral("kept"));
}

void TenantCodeTest::missingAuthKeySendsNothing()
{
    // No reply is set up, as the flow has to stop before it talks to the server.
    SignInFixture f;
    FakeUiPort ui;
    TenantCodeFlow flow(f.ctx->api(), f.ctx->organizeList(), ui);
    int shows = 0;
    const auto out = QCoro::waitFor(flow.submit(afterPreLogin(LoginMethod::pwd, std::nullopt), QStringLiteral("corva"),
                                                LoadingHooks{[&] { ++shows; }, {}}));
    QCOMPARE(int(out.next), int(Next::stay));
    // The key is tested before the loading hook runs, so nothing flashes up. This also means the
    // hide hook can stay empty here.
    QCOMPARE(shows, 0);
    QCOMPARE(f.server.requestCount(), 0);
    QCOMPARE(ui.texts(QStringLiteral("error")), QStringList{QString::fromUtf8("登录凭证缺失，请返回重新登录")});
}

void TenantCodeTest::leaveConfirmation_data()
{
    // The login method travels through the table as int and is cast back to LoginMethod in the
    // test.
    QTest::addColumn<int>("method");
    QTest::addColumn<bool>("asks");

    QTest::newRow("qr leaves at once") << int(LoginMethod::qr) << false;
    QTest::newRow("password asks") << int(LoginMethod::pwd) << true;
    QTest::newRow("code asks") << int(LoginMethod::code) << true;
}

void TenantCodeTest::leaveConfirmation()
{
    QFETCH(int, method);
    QFETCH(bool, asks);

    SignInFixture f;
    f.nav().registerScreen<TenantCodeScreen>(QStringLiteral("TenantCodeScreen"));
    const TenantcodeParams params = LoginMethod(method) == LoginMethod::qr ? qr(QStringLiteral("FEISHU"))
                                                                           : afterPreLogin(LoginMethod(method));
    auto *screen = f.open<TenantCodeScreen>(QStringLiteral("TenantCodeScreen"), QVariant::fromValue(params));
    QVERIFY(screen);
    // mayLeave gives the rule by itself; the clicks below prove that the back button follows it.
    QCOMPARE(screen->mayLeave(), !asks);
    auto *back = screen->findChild<QToolButton *>(QStringLiteral("tenantCodeBack"));
    QVERIFY(back);

    if (!asks) {
        QTest::mouseClick(back, Qt::LeftButton);
        // The screen was opened on top of another page, so a depth of 2 means it is still there
        // and 1 means it has gone.
        QTRY_COMPARE(f.nav().stackDepth(), 1);
        QVERIFY(!MyAlertDialog::current(f.nav()));
        return;
    }
    // Cancel keeps the screen.
    QTest::mouseClick(back, Qt::LeftButton);
    QTRY_VERIFY(MyAlertDialog::current(f.nav()));
    MyAlertDialog *dialog = MyAlertDialog::current(f.nav());
    QCOMPARE(dialog->title(), QString::fromUtf8("返回"));
    QCOMPARE(dialog->content(), QString::fromUtf8("返回后需要重新登录"));
    dialog->tapCancel();
    // Events are worked off first, because a pop that came late would otherwise slip past the
    // depth check.
    SignInFixture::settle();
    QCOMPARE(f.nav().stackDepth(), 2);
    QCOMPARE(f.nav().currentRouteName(), QStringLiteral("TenantCodeScreen"));
    // Confirm leaves.
    MyAlertDialog::answerNext(f.nav(), true);
    // The answer has to be arranged before the click, since it applies to the next dialog that the
    // click brings up.
    QTest::mouseClick(back, Qt::LeftButton);
    QTRY_COMPARE(f.nav().stackDepth(), 1);
}

void TenantCodeTest::remembersTheTenantCode()
{
    SignInFixture f;
    // Stored before the screen is opened, because the field is filled from the preference on
    // opening.
    f.prefs().setString(PrefKey::SPKey_ENTERCODE, QStringLiteral("nordlicht"));
    f.nav().registerScreen<TenantCodeScreen>(QStringLiteral("TenantCodeScreen"));
    auto *screen = f.open<TenantCodeScreen>(QStringLiteral("TenantCodeScreen"),
                                            QVariant::fromValue(afterPreLogin(LoginMethod::pwd)));
    QVERIFY(screen);
    QCOMPARE(screen->findChild<QLineEdit *>(QStringLiteral("tenantCodeField"))->text(), QStringLiteral("nordlicht"));
    // The remembered code reaches the shared list as well as the field, although nothing has been
    // submitted.
    QCOMPARE(f.ctx->organizeList().tenantCode, QStringLiteral("nordlicht"));
}

void TenantCodeTest::emptyCodeIsNotSent()
{
    SignInFixture f;
    f.nav().registerScreen<TenantCodeScreen>(QStringLiteral("TenantCodeScreen"));
    auto *screen = f.open<TenantCodeScreen>(QStringLiteral("TenantCodeScreen"),
                                            QVariant::fromValue(afterPreLogin(LoginMethod::pwd)));
    QVERIFY(screen);
    auto *field = screen->findChild<QLineEdit *>(QStringLiteral("tenantCodeField"));
    auto *error = screen->findChild<QLabel *>(QStringLiteral("tenantCodeFieldError"));
    // isVisibleTo asks whether the label would show with the screen, so the answer does not depend
    // on the window being on display.
    QVERIFY(!error->isVisibleTo(screen));
    // The screen treats blanks alone as empty. The flow itself sends blanks as typed, so this
    // check is what keeps such a code from the server.
    field->setText(QStringLiteral("   "));
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(error->isVisibleTo(screen));
    QCOMPARE(error->text(), QString::fromUtf8("请输入您的企业标识"));
    // The error is already showing when the language changes, so its text has to be replaced in
    // place.
    f.lang->switchLocale();
    QCOMPARE(error->text(), QStringLiteral("Please enter your company logo"));
    QCOMPARE(screen->findChild<QLabel *>(QStringLiteral("tenantCodeTitle"))->text(),
             QStringLiteral("Corporate identity Certification"));
    // Gives a request started by mistake time to arrive before the count is taken.
    SignInFixture::settle();
    QCOMPARE(f.server.requestCount(), 0);
}

void TenantCodeTest::screenGoesOn_data()
{
    QTest::addColumn<bool>("viaQr");
    QTest::newRow("tenant check") << false;
    QTest::newRow("messenger") << true;
}

void TenantCodeTest::screenGoesOn()
{
    QFETCH(bool, viaQr);

    SignInFixture f;
    // Recording the routes puts each arrival into f.reached as route name and argument, without
    // building the real next screens.
    f.recordRoute(QStringLiteral("SelectOrgScreen"));
    f.recordRoute(QStringLiteral("ThirdPartyLoginScreen"));
    // Both addresses answer in both rows, so a flow that took the wrong path would arrive at the
    // wrong screen instead of just failing. The 150 ms delay keeps the loading display up long
    // enough for the polling check to see it.
    f.server.reply("POST", paths::checkTenant,
                   f.ok(Json{{"orgInfoList", Json::array({Json{{"id", "n1"}, {"name", "工程部"}, {"orgType", "custom"}}})}})
                       .after(std::chrono::milliseconds(150)));
    f.server.reply("GET", kLookup,
                   f.ok(Json::array({scrambledOrg("dt", "钉钉", "thirdParty", "DINGTALK")})).after(std::chrono::milliseconds(150)));
    f.nav().registerScreen<TenantCodeScreen>(QStringLiteral("TenantCodeScreen"));
    const TenantcodeParams params = viaQr ? qr(QStringLiteral("DINGTALK")) : afterPreLogin(LoginMethod::code);
    auto *screen = f.open<TenantCodeScreen>(QStringLiteral("TenantCodeScreen"), QVariant::fromValue(params));
    QVERIFY(screen);
    screen->findChild<QLineEdit *>(QStringLiteral("tenantCodeField"))->setText(QStringLiteral("chatco"));
    QTest::mouseClick(screen->findChild<QPushButton *>(QStringLiteral("tenantCodeNext")), Qt::LeftButton);
    QTRY_VERIFY(f.loadingShown());
    QTRY_COMPARE(f.reached.size(), 1);
    // Checked without waiting: loading must already be gone when the next screen is reached.
    QVERIFY(!f.loadingShown());
    if (viaQr) {
        QCOMPARE(f.reached[0].first, QStringLiteral("ThirdPartyLoginScreen"));
        // The messenger route gets the bare channel as its argument, while the other route gets a
        // SelectOrgParams.
        QCOMPARE(f.reached[0].second.toString(), QStringLiteral("DINGTALK"));
        QCOMPARE(f.ctx->organizeList().orgId, QStringLiteral("dt"));
    } else {
        QCOMPARE(f.reached[0].first, QStringLiteral("SelectOrgScreen"));
        QCOMPARE(f.reached[0].second.value<SelectOrgParams>(),
                 (SelectOrgParams{QStringLiteral("bob"), QStringLiteral("ak-7")}));
    }
    // The screen stays below, with its field as it was.
    f.nav().finishTransition();
    // The transitions are ended by hand on both sides of the pop, so the field is read with the
    // screen back on top and at rest.
    f.nav().pop();
    f.nav().finishTransition();
    QCOMPARE(screen->findChild<QLineEdit *>(QStringLiteral("tenantCodeField"))->text(), QStringLiteral("chatco"));
}

// Because the Q_OBJECT class is defined in this source file, its moc file must be included here,
// after the class.
CORVANET_TEST_MAIN(TenantCodeTest)
#include "tst_tenantcode.moc"
