// The organization selection: the second-factor check, the OTP dialog with
// its validators, limits and busy state, the final login with the device
// values, the stored tokens and the profile request before the connect screen.

#include "ui/quick/SignInFixture.h"

#include "core/signin/OrganizeList.h"
#include "core/storage/PrefKeys.h"
#include "core/storage/UserInfo.h"
#include "support/FakeUiPort.h"
#include "ui/screens/selectorg/OtpInputModal.h"
#include "ui/screens/selectorg/SelectOrgFlow.h"
#include "ui/screens/selectorg/SelectOrgScreen.h"
#include "support/TestMain.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace corvanet;
using namespace corvanet::test;
using Reply = TestHttpsServer::Reply;
using Result = SelectOrgFlow::Result;

namespace {

// Every sign-in in this file starts from these two values. The second-factor check sends `ak-olga`
// as `authKey`, and the final login sends the same text as `password` beside the username `olga`.
const SelectOrgParams kParams{QStringLiteral("olga"), QStringLiteral("ak-olga")};

// Row order matters because the tests address organizations by position: index 0 is `org-a`
// (custom), index 1 is `org-b` (third party), so 2 is the first index past the end.
void publishOrgs(OrganizeList &list)
{
    list.getOrgListByMap(Json::parse(R"([
        {"id":"org-a","name":"Secura 金库","orgType":"custom"},
        {"id":"org-b","name":"ChatCo 企业微信","orgType":"thirdParty","accessAuthBaseVO":{"channelType":"WX_PROVIDER"}}
    ])"));
}

// Tests compare this with the received body byte for byte, so field order and the absence of
// spaces are part of the expectation. An empty `mfaKey` still yields the field, as `"mfaKey":""`.
// The two-argument `arg` fills both places in one pass, so text inside the key is not taken for a
// placeholder.
QByteArray finalBody(const QString &mfaKey, const QString &orgId)
{
    return QStringLiteral(R"({"username":"olga","password":"ak-olga","mfaKey":"%1","authType":"confirm_org",)"
                          R"("orgId":"%2","clientId":"4c4c4544-0042-3510-8052-b4c04f4e3232","osType":"windows",)"
                          R"("version":"26.7.0","osVersion":"10","model":"Windows 10 Pro"})")
        .arg(mfaKey, orgId)
        .toUtf8();
}

// The refresh token is fixed while the access token varies, so a test can pass a valid JWT or a
// text that is none.
Reply tokens(const QString &access)
{
    return SignInFixture::ok(Json{{"accessToken", ss(access)}, {"refreshToken", "refresh-olga"}});
}

// `vpnUserName` differs from `username` on purpose: finding `olga.vpn` in the user info proves
// that the profile was read, since `olga` is already known from the sign-in parameters.
Reply profileReply()
{
    return SignInFixture::ok(Json{{"name", "Olga"}, {"username", "olga"}, {"password", "tun"}, {"tenantCode", "secura"},
                                  {"vpnUserName", "olga.vpn"}, {"orgType", "custom"}});
}

// Shows and hides are counted apart, so a test can tell an indicator that is still up (1 and 0)
// from one that has come and gone (1 and 1). The hooks capture `this`, so the counter must outlive
// whatever still holds them.
struct OrgCounter {
    int shows = 0;
    int hides = 0;
    LoadingHooks hooks()
    {
        return LoadingHooks{[this] { ++shows; }, [this] { ++hides; }};
    }
};

// Runs the flow without a screen or dialog: a fake port records messages and routes, a counter
// stands for the loading indicator and a lambda answers for the OTP dialog. `ui` is declared
// before `flow` because members are built in that order and the flow takes the port in its
// constructor.
struct FlowFixture : SignInFixture {
    FakeUiPort ui;
    SelectOrgFlow flow{ctx->api(), ctx->config(), ctx->userInfo(), ctx->organizeList(), ui, ctx->logger()};
    OrgCounter loading;
    QStringList asked; // one-time keys the OTP dialog was opened with
    // The answer given in place of the user; set it before calling `next`, which reads it when the
    // flow asks for a code.
    bool otpAnswer = true;

    FlowFixture() { publishOrgs(ctx->organizeList()); }
    // Blocks until the flow returns its result, while the event loop keeps serving the local HTTPS
    // server. The result is not always the end of the sign-in: after `completing` the profile
    // request is still running, so tests must go on waiting for its effects.
    Result next(int index)
    {
        return QCoro::waitFor(flow.next(kParams, index, loading.hooks(), [this](QString key) -> QCoro::Task<bool> {
            asked << key;
            co_return otpAnswer;
        }));
    }
    // Expiry is taken from the fixture's clock, one hour ahead, so the token's validity does not
    // depend on the machine's time.
    QString jwt() const { return makeJwt(clock->nowSeconds() + 3600); }
};

// Puts `text` into the OTP field key by key.
void typeInto(QLineEdit *field, const QString &text)
{
    // Key events make the field's validator judge each character, whereas `QLineEdit::setText`
    // would bypass it. The character travels in the event's text, which is what the line edit
    // inserts, so the key code can stay `Key_unknown`.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

} // namespace

// Qt Test runs each private slot as a test and uses the slot with the `_data` suffix to supply its
// rows. Each test builds its own fixture, so server, storage and dialogs do not carry over and the
// order of tests does not matter.
class SelectOrgTest : public QObject {
    Q_OBJECT

private slots:
    // The sequence without pixels.
    void noSelectionSendsNothing_data();
    void noSelectionSendsNothing();
    void withoutSecondFactorTheKeyIsEmpty_data();
    void withoutSecondFactorTheKeyIsEmpty();
    void requiredFactorWithoutKeyStops();
    void declinedOtpSendsNoFinalLogin();
    void acceptedOtpCarriesTheKey();
    void finalLoginRefusals_data();
    void finalLoginRefusals();
    void connectScreenOnlyAfterTheProfile();
    void profileRefusalStays();
    void unusableTokenIsNotStored();
    // The OTP dialog.
    void otpValidatorsAndLimits();
    void otpBusyAndWrongCode();
    void otpRefusalTexts_data();
    void otpRefusalTexts();
    void otpClosesFalse_data();
    void otpClosesFalse();
    void otpStaysWhileBusy_data();
    void otpStaysWhileBusy();
    // The screen.
    void rowsShowKindAndSelection();
    void signInWithOtpThroughTheScreen();
};

void SelectOrgTest::noSelectionSendsNothing_data()
{
    // The two rows sit just outside the valid range, which is 0 to 1 for the two published
    // organizations.
    QTest::addColumn<int>("index");
    QTest::newRow("none") << -1;
    QTest::newRow("past the end") << 2;
}

void SelectOrgTest::noSelectionSendsNothing()
{
    QFETCH(int, index);
    FlowFixture f;
    QCOMPARE(f.next(index), Result::noSelection);
    // Not even the second-factor check goes out. The index is rejected before the indicator is
    // shown, and the user gets no message.
    QCOMPARE(f.server.requestCount(), 0);
    QCOMPARE(f.loading.shows, 0);
    QVERIFY(f.ui.messages.isEmpty());
}

void SelectOrgTest::withoutSecondFactorTheKeyIsEmpty_data()
{
    QTest::addColumn<QByteArray>("check"); // "" for no response (HTTP 500)

    // Each JSON row carries the key `k`, so the empty key expected in the final login shows that
    // the key is dropped when no second factor applies, not that it was absent.
    QTest::newRow("mfaRequired false") << QByteArray(R"({"code":0,"data":{"mfaRequired":false,"mfaKey":"k"}})");
    QTest::newRow("mfaRequired missing") << QByteArray(R"({"code":0,"data":{"mfaKey":"k"}})");
    // Only a JSON boolean counts; the text `"true"` is read as not required.
    QTest::newRow("mfaRequired as text") << QByteArray(R"({"code":0,"data":{"mfaRequired":"true","mfaKey":"k"}})");
    // The data asks for a second factor, but the non-zero code makes the whole answer count as
    // refused, so its data is ignored and the flow goes on to the final login.
    QTest::newRow("check refused") << QByteArray(R"({"code":800018,"msg":"timeout","data":{"mfaRequired":true,"mfaKey":"k"}})");
    QTest::newRow("no response") << QByteArray();
}

void SelectOrgTest::withoutSecondFactorTheKeyIsEmpty()
{
    QFETCH(QByteArray, check);

    FlowFixture f;
    f.server.reply("POST", paths::checkMfa,
                   check.isEmpty() ? Reply::empty(500) : Reply::text(check, 200, "application/json"));
    // Refusing the final login ends the flow right after the request under test, so neither tokens
    // nor a profile reply have to be prepared.
    f.server.reply("POST", paths::confirmOrg, f.refuse(500210));

    QCOMPARE(f.next(1), Result::refused);
    QVERIFY(f.asked.isEmpty());
    const auto checks = f.server.requestsTo(paths::checkMfa);
    QCOMPARE(checks.size(), 1);
    QCOMPARE(checks[0].body, QByteArray(R"({"authKey":"ak-olga","orgId":"org-b"})"));
    // The flow also records the chosen organization in the shared list, and it stays there
    // although the login was refused.
    QCOMPARE(f.ctx->organizeList().orgId, QStringLiteral("org-b"));
    const auto finals = f.server.requestsTo(paths::confirmOrg);
    QCOMPARE(finals.size(), 1);
    QCOMPARE(finals[0].body, finalBody(QString(), QStringLiteral("org-b")));
    // The final login goes without a token.
    QVERIFY(!finals[0].hasHeader("cookie"));
    // One show and one hide span both requests, so the indicator does not flicker between the
    // check and the final login.
    QCOMPARE(f.loading.shows, 1);
    QCOMPARE(f.loading.hides, 1);
}

void SelectOrgTest::requiredFactorWithoutKeyStops()
{
    FlowFixture f;
    // A required factor with an empty key leaves nothing to verify a code against. Unlike a failed
    // check, this stops the flow: no dialog opens and no final login is sent.
    f.server.reply("POST", paths::checkMfa, f.ok(Json{{"mfaRequired", true}, {"mfaKey", ""}}));
    QCOMPARE(f.next(0), Result::mfaKeyMissing);
    QVERIFY(f.asked.isEmpty());
    QCOMPARE(f.server.requestsTo(paths::confirmOrg).size(), 0);
    QCOMPARE(f.loading.hides, 1);
    QCOMPARE(f.ui.texts(QStringLiteral("error")), QStringList{QString::fromUtf8("未知错误")});
}

void SelectOrgTest::declinedOtpSendsNoFinalLogin()
{
    FlowFixture f;
    f.server.reply("POST", paths::checkMfa, f.ok(Json{{"mfaRequired", true}, {"mfaKey", "mfa-1"}}));
    f.otpAnswer = false;
    QCOMPARE(f.next(0), Result::otpDeclined);
    QCOMPARE(f.asked, QStringList{QStringLiteral("mfa-1")});
    // Declining must take the indicator down as well, or the screen would stay covered.
    QCOMPARE(f.loading.shows, 1);
    QCOMPARE(f.loading.hides, 1);
    // Pressing again asks the backend and the user again.
    QCOMPARE(f.next(0), Result::otpDeclined);
    QCOMPARE(f.server.requestsTo(paths::checkMfa).size(), 2);
    QCOMPARE(f.asked.size(), 2);
    QCOMPARE(f.server.requestsTo(paths::confirmOrg).size(), 0);
    // Declining is the user's own choice, so it produces no error message, even after two
    // attempts.
    QVERIFY(f.ui.messages.isEmpty());
}

void SelectOrgTest::acceptedOtpCarriesTheKey()
{
    FlowFixture f;
    f.server.reply("POST", paths::checkMfa, f.ok(Json{{"mfaRequired", true}, {"mfaKey", "mfa-9"}}));
    // The refusal only serves to end the flow once the final login has been received.
    f.server.reply("POST", paths::confirmOrg, f.refuse(800018));
    QCOMPARE(f.next(0), Result::refused);
    // The key the dialog was opened with and the key in the final login must be the same one, here
    // `mfa-9`.
    QCOMPARE(f.asked, QStringList{QStringLiteral("mfa-9")});
    const auto finals = f.server.requestsTo(paths::confirmOrg);
    QCOMPARE(finals.size(), 1);
    QCOMPARE(finals[0].body, finalBody(QStringLiteral("mfa-9"), QStringLiteral("org-a")));
}

void SelectOrgTest::finalLoginRefusals_data()
{
    QTest::addColumn<qint64>("code");
    QTest::addColumn<QString>("msg");
    QTest::addColumn<QString>("shown");

    // The two 8000xx codes have texts of their own, shown although the reply's `msg` is empty.
    // Code 9 has none, so its `msg` is shown as it came, and an empty `msg` falls back to the
    // general unknown-error text.
    QTest::newRow("800018") << qint64(800018) << "" << QString::fromUtf8("登录超时，请重新登录");
    QTest::newRow("800017") << qint64(800017) << ""
                            << QString::fromUtf8("该账号存在于多个企业或组织中，请切换至企业号登录");
    QTest::newRow("msg") << qint64(9) << QString::fromUtf8("OTP 校验未完成") << QString::fromUtf8("OTP 校验未完成");
    QTest::newRow("empty msg") << qint64(9) << "" << QString::fromUtf8("未知错误");
}

void SelectOrgTest::finalLoginRefusals()
{
    QFETCH(qint64, code);
    QFETCH(QString, msg);
    QFETCH(QString, shown);

    FlowFixture f;
    f.server.reply("POST", paths::checkMfa, f.ok(Json{{"mfaRequired", false}}));
    f.server.reply("POST", paths::confirmOrg, f.refuse(code, msg));
    QCOMPARE(f.next(0), Result::refused);
    QCOMPARE(f.ui.texts(QStringLiteral("error")), QStringList{shown});
    // A refused login must leave no access token behind and must not go on to the profile request.
    QVERIFY(f.ctx->config().accessToken.isEmpty());
    QCOMPARE(f.server.requestsTo(paths::profile).size(), 0);
    QCOMPARE(f.loading.hides, 1);
}

void SelectOrgTest::connectScreenOnlyAfterTheProfile()
{
    FlowFixture f;
    const QString access = f.jwt();
    f.server.reply("POST", paths::checkMfa, f.ok(Json{{"mfaRequired", false}}));
    f.server.reply("POST", paths::confirmOrg, tokens(access));
    // The 300 ms delay holds open the gap between storing the tokens and receiving the profile, so
    // the checks right after `next` see the state in between.
    f.server.reply("GET", paths::profile, profileReply().after(std::chrono::milliseconds(300)));
    f.ctx->organizeList().tenantCode = QStringLiteral("secura");

    QCOMPARE(f.next(0), Result::completing);
    // Tokens are stored, the profile request runs, the indicator still covers the screen.
    QCOMPARE(f.ctx->config().accessToken, access);
    QCOMPARE(f.ctx->config().refreshToken, QStringLiteral("refresh-olga"));
    QVERIFY(f.ui.routes.isEmpty());
    QCOMPARE(f.loading.hides, 0);

    // The route appears only once the delayed profile has arrived, so this polls while events are
    // processed instead of comparing once.
    QTRY_COMPARE(f.ui.routes, QStringList{QStringLiteral("ConnectScreen")});
    QCOMPARE(f.loading.hides, 1);
    QCOMPARE(f.server.requestsTo(paths::profile).size(), 1);
    QCOMPARE(f.ctx->userInfo().value().vpnUserName, QStringLiteral("olga.vpn"));
    QCOMPARE(f.prefs().getString(PrefKey::SPKey_ENTERCODE), std::optional<QString>(QStringLiteral("secura")));
}

void SelectOrgTest::profileRefusalStays()
{
    FlowFixture f;
    const QString access = f.jwt();
    f.server.reply("POST", paths::checkMfa, f.ok(Json{{"mfaRequired", false}}));
    f.server.reply("POST", paths::confirmOrg, tokens(access));
    // The code decides the text here: the user sees the fixed message for 5011011, not the
    // `expired` sent along with it.
    f.server.reply("GET", paths::profile, f.refuse(5011011, "expired"));
    // The result is the same as for a successful sign-in, because the flow returns before the
    // profile answer is known. The refusal shows only in the later effects.
    QCOMPARE(f.next(0), Result::completing);
    // The hidden indicator marks the end of the sign-in. The checks below do not wait, so the
    // message and the clearing of the tokens must be done by the time the hide is seen.
    QTRY_COMPARE(f.loading.hides, 1);
    QCOMPARE(f.ui.texts(QStringLiteral("error")), QStringList{QString::fromUtf8("VPN用户已到期")});
    QVERIFY(f.ui.routes.isEmpty());
    // The sign-in did not finish: its tokens do not outlive it.
    QVERIFY(f.ctx->config().accessToken.isEmpty());
    QVERIFY(f.ctx->config().refreshToken.isEmpty());
    // The preference exists but is empty: the token was written and then cleared. Compare the
    // unusable-token test, where the entry was never written.
    QCOMPARE(f.prefs().getString(PrefKey::SPKey_TOKEN), std::optional<QString>(QString()));
}

void SelectOrgTest::unusableTokenIsNotStored()
{
    FlowFixture f;
    f.server.reply("POST", paths::checkMfa, f.ok(Json{{"mfaRequired", false}}));
    // The backend accepts the login, but the access token does not have the form of a JWT. The
    // flow treats that as a refusal, before anything is stored or the profile is requested.
    f.server.reply("POST", paths::confirmOrg, tokens(QStringLiteral("not-a-jwt")));
    QCOMPARE(f.next(0), Result::refused);
    QVERIFY(f.ctx->config().accessToken.isEmpty());
    QVERIFY(!f.prefs().getString(PrefKey::SPKey_TOKEN));
    QCOMPARE(f.loading.hides, 1);
    QCOMPARE(f.ui.texts(QStringLiteral("error")), QStringList{QString::fromUtf8("未知错误")});
    QCOMPARE(f.server.requestsTo(paths::profile).size(), 0);
}

void SelectOrgTest::otpValidatorsAndLimits()
{
    SignInFixture f;
    // The dialog is shown over the navigator's current screen, so one must be open first. Its type
    // plays no part here, hence the plain `QWidget`.
    QVERIFY(f.open<QWidget>(QStringLiteral("EnterScreen")));
    // The coroutine runs up to its first suspension during this call, so the dialog can be fetched
    // right afterwards. The task finishes only when the dialog closes.
    auto task = showOtpInputModal(f.nav(), f.ctx->api(), f.ctx->ui(), QStringLiteral("mfa-1"));
    OtpInputModal *dialog = OtpInputModal::current(f.nav());
    QVERIFY(dialog);
    QLineEdit *field = dialog->field();
    QCOMPARE(QApplication::focusWidget(), field);
    QCOMPARE(field->placeholderText(), QString::fromUtf8("请输入6位数字"));
    QVERIFY(dialog->errorText().isEmpty());

    // Letters and signs cannot be typed; a seventh digit is not taken.
    typeInto(field, QStringLiteral("1a2-3 4b5x67"));
    // From `1a2-3 4b5x67` the letters, the dash and the space are dropped, which leaves 1 to 7,
    // and the limit of six turns the last digit away.
    QCOMPARE(field->text(), QStringLiteral("123456"));
    field->clear();
    // `insert` validates the text as a whole, as a paste does. `12ab` is therefore rejected
    // entirely, without keeping the `12`.
    field->insert(QStringLiteral("12ab"));
    QCOMPARE(field->text(), QString());

    // An empty code and a short one get different messages. Both are caught in the dialog, one
    // through the button and one through Return.
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("otpConfirm")), Qt::LeftButton);
    QCOMPARE(dialog->errorText(), QString::fromUtf8("请输入OTP认证码"));
    typeInto(field, QStringLiteral("12345"));
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(dialog->errorText(), QString::fromUtf8("OTP认证码必须为6位"));
    f.lang->switchLocale();
    // The error already on show changes language as well, so the dialog must not keep it as
    // finished text.
    QCOMPARE(dialog->errorText(), QStringLiteral("OTP code must be 6 digits"));
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("otpTitle"))->text(), QStringLiteral("Enter 6-digit OTP code"));
    // Pending events are processed first, so that a request sent by mistake would have arrived
    // before the count is read.
    SignInFixture::settle();
    QCOMPARE(f.server.requestCount(), 0);
    QVERIFY(!dialog->isClosed());
    // Closing the dialog completes the task; without it the `waitFor` below would not return. The
    // task is moved because a QCoro task cannot be copied.
    dialog->closeWith(false);
    QCOMPARE(QCoro::waitFor(std::move(task)), false);
}

void SelectOrgTest::otpBusyAndWrongCode()
{
    SignInFixture f;
    f.server.route("POST", paths::verifyMfa, [](const TestHttpsServer::Request &r) {
        // Only 246810 is accepted, so the same route serves both the wrong and the right attempt.
        // The 200 ms delay leaves time to observe the busy state.
        const bool right = r.json().value("captcha", "") == "246810";
        return (right ? SignInFixture::ok() : SignInFixture::refuse(800021, QStringLiteral("认证码错误")))
            .after(std::chrono::milliseconds(200));
    });
    QVERIFY(f.open<QWidget>(QStringLiteral("EnterScreen")));
    auto task = showOtpInputModal(f.nav(), f.ctx->api(), f.ctx->ui(), QStringLiteral("mfa-7"));
    OtpInputModal *dialog = OtpInputModal::current(f.nav());
    auto *confirm = dialog->findChild<QPushButton *>(QStringLiteral("otpConfirm"));
    auto *cancel = dialog->findChild<QPushButton *>(QStringLiteral("otpCancel"));

    typeInto(dialog->field(), QStringLiteral("135790"));
    QTest::mouseClick(confirm, Qt::LeftButton);
    // The busy state must be set within the click itself, before any event is processed, or a
    // quick second submit could slip through.
    QVERIFY(dialog->isBusy());
    QVERIFY(!confirm->isEnabled());
    QVERIFY(!cancel->isEnabled());
    // A second submit while busy sends nothing.
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    QTRY_VERIFY(!dialog->isBusy());
    // Two submits, one request: the disabled button does not stop Return in the field, so the
    // dialog has to check its busy state there too.
    QCOMPARE(f.server.requestsTo(paths::verifyMfa).size(), 1);
    QCOMPARE(f.server.requestsTo(paths::verifyMfa)[0].json(), (Json{{"mfaKey", "mfa-7"}, {"captcha", "135790"}}));
    QCOMPARE(f.overlay().text(), QString::fromUtf8("认证码错误"));
    QVERIFY(!dialog->isClosed());
    // A wrong code stays in the field so the user can correct it, and both buttons work again.
    QCOMPARE(dialog->field()->text(), QStringLiteral("135790"));
    QVERIFY(confirm->isEnabled() && cancel->isEnabled());

    // The field already holds six digits and would refuse more typing, so the whole text is
    // replaced.
    dialog->field()->setText(QStringLiteral("246810"));
    QTest::mouseClick(confirm, Qt::LeftButton);
    QCOMPARE(QCoro::waitFor(std::move(task)), true);
}

void SelectOrgTest::otpRefusalTexts_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("shown");

    QTest::newRow("msg") << QByteArray(R"({"code":1,"msg":"错误"})") << QString::fromUtf8("错误");
    // A numeric `msg` is shown as its digits instead of being treated as missing.
    QTest::newRow("number msg") << QByteArray(R"({"code":1,"msg":404})") << "404";
    QTest::newRow("empty msg") << QByteArray(R"({"code":1,"msg":""})") << QString::fromUtf8("未知错误");
    QTest::newRow("null msg") << QByteArray(R"({"code":1,"msg":null})") << QString::fromUtf8("未知错误");
    QTest::newRow("no msg") << QByteArray(R"({"code":1})") << QString::fromUtf8("未知错误");
    // An answer that is valid JSON but no object must end in the general text like a missing
    // `msg`, not in an exception.
    QTest::newRow("not an object") << QByteArray(R"(["msg"])") << QString::fromUtf8("未知错误");
}

void SelectOrgTest::otpRefusalTexts()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, shown);

    SignInFixture f;
    f.server.reply("POST", paths::verifyMfa, Reply::text(answer, 200, "application/json"));
    // A separate fake port is passed so that the error texts can be read back; no dialog is
    // involved.
    FakeUiPort ui;
    QCOMPARE(QCoro::waitFor(SelectOrgFlow::verifyOtp(f.ctx->api(), ui, QStringLiteral("k"), QStringLiteral(" 123456 "))),
             false);
    QCOMPARE(ui.texts(QStringLiteral("error")), QStringList{shown});
    // The spaces around the code are trimmed before sending.
    QCOMPARE(f.server.requestsTo(paths::verifyMfa)[0].json().value("captcha", ""), std::string("123456"));
}

void SelectOrgTest::otpClosesFalse_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("cancel") << "cancel";
    QTest::newRow("tap outside") << "outside";
    QTest::newRow("escape") << "escape";
}

void SelectOrgTest::otpClosesFalse()
{
    QFETCH(QString, how);

    SignInFixture f;
    QVERIFY(f.open<QWidget>(QStringLiteral("EnterScreen")));
    auto task = showOtpInputModal(f.nav(), f.ctx->api(), f.ctx->ui(), QStringLiteral("mfa-1"));
    OtpInputModal *dialog = OtpInputModal::current(f.nav());
    // A complete code is entered first, so the result `false` comes from the way of closing and
    // not from a missing code. The request count below shows that closing does not submit it.
    typeInto(dialog->field(), QStringLiteral("246810"));
    if (how == QStringLiteral("cancel")) {
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("otpCancel")), Qt::LeftButton);
    } else if (how == QStringLiteral("outside")) {
        // The dialog widget reaches beyond its visible card, so a click near its corner counts as
        // a tap outside.
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
    } else {
        QTest::keyClick(dialog->field(), Qt::Key_Escape);
    }
    QVERIFY(dialog->isClosed());
    QCOMPARE(QCoro::waitFor(std::move(task)), false);
    QCOMPARE(f.server.requestCount(), 0);
}

void SelectOrgTest::otpStaysWhileBusy_data()
{
    // Cancel has no row here because its button is disabled during verification.
    QTest::addColumn<QString>("how");
    QTest::newRow("tap outside") << "outside";
    QTest::newRow("escape") << "escape";
}

// A code the backend accepts must not be thrown away: while it is being
// verified neither a tap outside nor Escape closes the dialog.
void SelectOrgTest::otpStaysWhileBusy()
{
    QFETCH(QString, how);

    SignInFixture f;
    f.server.reply("POST", paths::verifyMfa, SignInFixture::ok().after(std::chrono::milliseconds(200)));
    QVERIFY(f.open<QWidget>(QStringLiteral("EnterScreen")));
    auto task = showOtpInputModal(f.nav(), f.ctx->api(), f.ctx->ui(), QStringLiteral("mfa-1"));
    OtpInputModal *dialog = OtpInputModal::current(f.nav());
    typeInto(dialog->field(), QStringLiteral("246810"));
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    // Guards the test's premise: if the dialog were idle here, the gesture below would be allowed
    // to close it.
    QVERIFY(dialog->isBusy());
    if (how == QStringLiteral("outside"))
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
    else
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(!dialog->isClosed());
    // The ignored gesture must not affect the outcome either: the accepted code still ends the
    // task with `true`.
    QCOMPARE(QCoro::waitFor(std::move(task)), true);
    QCOMPARE(f.server.requestsTo(paths::verifyMfa).size(), 1);

    // Once the answer is in, the same gesture dismisses it again.
    f.server.reply("POST", paths::verifyMfa, SignInFixture::refuse(800021, QStringLiteral("认证码错误")));
    auto again = showOtpInputModal(f.nav(), f.ctx->api(), f.ctx->ui(), QStringLiteral("mfa-2"));
    // The first dialog has closed, so the pointer must be fetched again for the new one.
    dialog = OtpInputModal::current(f.nav());
    typeInto(dialog->field(), QStringLiteral("135790"));
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    // Refusal ends the busy state but leaves the dialog open, which is the state in which the
    // gesture works again.
    QTRY_VERIFY(!dialog->isBusy());
    QVERIFY(!dialog->isClosed());
    if (how == QStringLiteral("outside"))
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
    else
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(dialog->isClosed());
    QCOMPARE(QCoro::waitFor(std::move(again)), false);
}

void SelectOrgTest::rowsShowKindAndSelection()
{
    SignInFixture f;
    f.nav().registerScreen<SelectOrgScreen>(QStringLiteral("SelectOrgScreen"));
    auto *screen = f.open<SelectOrgScreen>(QStringLiteral("SelectOrgScreen"), QVariant::fromValue(kParams));
    QVERIFY(screen);
    // The screen is opened before the list is filled, so the rows found later can only come from
    // the list's change.
    QVERIFY(!screen->findChild<OrgRow *>(QStringLiteral("selectOrgRow0")));
    // The screen follows the list.
    publishOrgs(f.ctx->organizeList());
    SignInFixture::settle();
    auto *row0 = screen->findChild<OrgRow *>(QStringLiteral("selectOrgRow0"));
    auto *row1 = screen->findChild<OrgRow *>(QStringLiteral("selectOrgRow1"));
    QVERIFY(row0 && row1);
    QCOMPARE(row0->name(), QString::fromUtf8("Secura 金库"));
    // Nothing is preselected, which is why pressing the button at this point has no organization
    // to send.
    QVERIFY(!row0->isSelected() && !row1->isSelected());

    // "Next step" without a choice sends nothing.
    QTest::mouseClick(screen->findChild<QPushButton *>(QStringLiteral("selectOrgNext")), Qt::LeftButton);
    SignInFixture::settle();
    QCOMPARE(f.server.requestCount(), 0);
    QVERIFY(!f.loadingShown());

    QTest::mouseClick(row1, Qt::LeftButton);
    QCOMPARE(screen->selectedIndex(), 1);
    // Selecting one row must clear the other; this is checked in both directions.
    QVERIFY(row1->isSelected() && !row0->isSelected());
    QTest::mouseClick(row0, Qt::LeftButton);
    QCOMPARE(screen->selectedIndex(), 0);
    QVERIFY(row0->isSelected() && !row1->isSelected());
    QCOMPARE(screen->findChild<QLabel *>(QStringLiteral("selectOrgTitle"))->text(), QString::fromUtf8("选择组织"));
}

void SelectOrgTest::signInWithOtpThroughTheScreen()
{
    SignInFixture f;
    const QString access = makeJwt(f.clock->nowSeconds() + 3600);
    f.server.reply("POST", paths::checkMfa, f.ok(Json{{"mfaRequired", true}, {"mfaKey", "mfa-5"}}));
    f.server.reply("POST", paths::verifyMfa, f.ok());
    f.server.reply("POST", paths::confirmOrg, tokens(access));
    f.server.reply("GET", paths::profile, profileReply().after(std::chrono::milliseconds(150)));
    // Stays -1 unless the connect screen is built. The count is taken in its factory, so 1 means
    // the profile request had reached the server by that moment.
    int profilesAtConnect = -1;
    f.nav().registerScreen(QStringLiteral("ConnectScreen"), [&](AppContext &, Navigator &, const QVariant &) {
        profilesAtConnect = int(f.server.requestsTo(paths::profile).size());
        return new QLabel(QStringLiteral("connect"));
    });
    f.nav().registerScreen<SelectOrgScreen>(QStringLiteral("SelectOrgScreen"));
    publishOrgs(f.ctx->organizeList());
    auto *screen = f.open<SelectOrgScreen>(QStringLiteral("SelectOrgScreen"), QVariant::fromValue(kParams));
    QVERIFY(screen);
    auto *next = screen->findChild<QPushButton *>(QStringLiteral("selectOrgNext"));

    // Cancel first: the indicator goes, no final login; then again with the code.
    QTest::mouseClick(screen->findChild<OrgRow *>(QStringLiteral("selectOrgRow0")), Qt::LeftButton);
    QTest::mouseClick(next, Qt::LeftButton);
    // The dialog opens only after the answer to the second-factor check, so the test has to wait
    // for it.
    QTRY_VERIFY(OtpInputModal::current(f.nav()));
    QVERIFY(f.loadingShown());
    // The dialog lies above the indicator.
    const auto layers = ModalLayer::openOn(f.nav().overlayHost());
    // The last open layer is the topmost one. Were the indicator above the dialog, it would cover
    // the field and the buttons.
    QCOMPARE(layers.last(), static_cast<ModalLayer *>(OtpInputModal::current(f.nav())));
    QTest::mouseClick(OtpInputModal::current(f.nav())->findChild<QPushButton *>(QStringLiteral("otpCancel")),
                      Qt::LeftButton);
    QTRY_VERIFY(!f.loadingShown());
    QCOMPARE(f.server.requestsTo(paths::confirmOrg).size(), 0);

    // The row is still selected after the cancelled attempt, so pressing the button is enough to
    // start again.
    QTest::mouseClick(next, Qt::LeftButton);
    QTRY_VERIFY(OtpInputModal::current(f.nav()));
    OtpInputModal *dialog = OtpInputModal::current(f.nav());
    typeInto(dialog->field(), QStringLiteral("246810"));
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    QTRY_COMPARE(f.nav().currentRouteName(), QStringLiteral("ConnectScreen"));
    QCOMPARE(profilesAtConnect, 1);
    // The connect screen replaces the stack, so there is no way back to the organization
    // selection.
    QCOMPARE(f.nav().stackDepth(), 1);
    // Index 0 is the request of the second attempt, since the cancelled one sent no final login.
    QCOMPARE(f.server.requestsTo(paths::confirmOrg)[0].json().value("mfaKey", ""), std::string("mfa-5"));
    QCOMPARE(f.ctx->config().accessToken, access);
    QTRY_VERIFY(!f.loadingShown());
}

// The class uses `Q_OBJECT` inside a .cpp file, so the moc output has to be included after its
// definition.
CORVANET_TEST_MAIN(SelectOrgTest)
#include "tst_selectorg.moc"
