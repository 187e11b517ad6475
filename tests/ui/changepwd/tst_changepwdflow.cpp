// The change password sequence without widgets: modes and back, receiver and
// purpose, validators, the requests with their bodies, refusals, and the
// sign-out after success.

#include "unit/api/ApiHarness.h"

#include "core/signin/SendCodeCooldown.h"
#include "core/storage/PrefKeys.h"
#include "ui/screens/changepwd/ChangePwdFlow.h"
#include "support/TestMain.h"

#include <QSignalSpy>
#include <QtTest>

using namespace corvanet;
using namespace corvanet::test;
using Reply = TestHttpsServer::Reply;
using Mode = ChangePwdFlow::Mode;

namespace {

// Tests ChangePwdFlow against a local HTTPS server with canned replies. An Env joins that server
// to an ApiHarness and builds flows on the harness's API, config, preferences, clock and recording
// UI. A test sets a reply, runs the flow's coroutine to its end and then reads the recorded
// requests, messages and routes, so nothing here depends on a page. Tests share one Env through
// shared(), which resets it first; the test that needs its own sign-out delay builds a separate
// one. A successful change signs out after a delay, so a test must wait for that before the shared
// Env is used again.
const QString kByOldPath = QStringLiteral("/proxy/vostra/api/vpn-users/client/changePassword");
const QString kByCodePath = QStringLiteral("/proxy/vostra/api/vpn-users/client/changePasswordByCode");
const QString kSendPath = QStringLiteral("/proxy/message/api/sms/out/app/sendMessage");

// Expected messages, Chinese first and English second. They are written out here and not taken
// from the flow, so a changed wording makes the tests fail.
const TextPair kInput{QStringLiteral("请输入密码"), QStringLiteral("Please input Password")};
const TextPair kFormat{QStringLiteral("格式为数字或字母6到8位"), QStringLiteral("Format as numbers or letters 6 to 8 digits")};
const TextPair kMismatch{QStringLiteral("密码不一致"), QStringLiteral("Password does not match")};

struct Env {
    // Declared before the harness, so the harness that talks to it is destroyed first.
    TestHttpsServer server;
    std::unique_ptr<ApiHarness> h;

    explicit Env(Timing timing = roomyTiming())
    {
        // Without a server no test can say anything, so the whole run is aborted.
        if (!server.start())
            qFatal("test server did not start");
        h = std::make_unique<ApiHarness>(server, timing);
        h->signIn();
    }
    std::unique_ptr<ChangePwdFlow> flow(const QString &username)
    {
        // The flow works on the harness's own config, preferences, clock and UI, which is how a
        // test can see its effects from outside. Only the username differs between flows.
        return std::make_unique<ChangePwdFlow>(h->api, h->config, h->prefs, h->clock, h->timing, h->ui, username);
    }
};

// Fields that pass the checks of either form: old password and code are both filled, and the
// repeat equals the new password. The order is old password, code, new password, repeat.
ChangePwdFlow::Fields filled(const QString &pw = QStringLiteral("abc123"))
{
    return {QStringLiteral("old-pass"), QStringLiteral("4321"), pw, pw};
}

// Blocks until the change is answered and gives true only when it succeeded. The sign-out is not
// part of this wait: it comes later, from the event loop.
bool run(ChangePwdFlow &flow, const ChangePwdFlow::Fields &fields)
{
    return QCoro::waitFor(flow.change(fields));
}

} // namespace

class TestChangePwdFlow : public QObject {
    Q_OBJECT
private slots:
    void accountDecidesModeReceiverAndPurpose_data();
    void accountDecidesModeReceiverAndPurpose();
    void backReturnsToChoiceThenLeaves();
    void newPasswordValidator_data();
    void newPasswordValidator();
    void otherValidators();
    void formOfModeIsChecked();
    void invalidFormSendsNothing();
    void changeByOldPasswordSignsOutAfterDelay();
    void changeByCodeSendsCodeBody();
    void refusals_data();
    void refusals();
    void noAnswerKeepsForm();
    void secondSubmitWhileRunningIsIgnored();
    void sendCodeUsesPurposeAndStartsSharedCooldown_data();
    void sendCodeUsesPurposeAndStartsSharedCooldown();
    void sendRefusalShownAfterTheScreenClosed();
    void profileChangeFollowed();
    void cleanupTestCase() { m_shared.reset(); }

private:
    // One backend and client for the whole run, reset for each test: fewer
    // servers started and stopped (and a fresh sign-in each time).
    Env &shared()
    {
        // Created on first use, so data functions and tests without a backend don't start a
        // server.
        if (!m_shared)
            m_shared = std::make_unique<Env>();
        Env &env = *m_shared;
        // Replies and recorded requests of the previous test go away, or request counts would add
        // up from one test to the next.
        env.server.clearRoutes();
        env.server.clearRequests();
        env.h->ui.messages.clear();
        env.h->ui.routes.clear();
        env.h->ui.chinese = true;
        // A stored send time would outlive its test. sendRefusalShownAfterTheScreenClosed runs
        // after the tests that store one and checks that there is none.
        env.h->prefs.remove(PrefKey::SPKey_SendTime);
        // Needed each time because a successful change in an earlier test cleared the tokens.
        env.h->signIn();
        return env;
    }
    std::unique_ptr<Env> m_shared;
};

void TestChangePwdFlow::accountDecidesModeReceiverAndPurpose_data()
{
    QTest::addColumn<QString>("username");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<int>("purpose");
    QTest::addColumn<bool>("canSend");
    // The mask replaces characters four to seven with stars. "13812345678" keeps "138" and "5678".
    // With the prefix the same rule keeps "+86", hides "1381" and leaves seven digits, "2345678".
    QTest::newRow("mobile") << "13812345678" << int(Mode::choice) << "138****5678" << 17 << true;
    QTest::newRow("+86 mobile") << "+8613812345678" << int(Mode::choice) << "+86****2345678" << 17 << true;
    QTest::newRow("e-mail") << "alice@example.com" << int(Mode::choice) << "a****e@example.com" << 32 << true;
    // The stars are put between first and last letter even when nothing lies between them, so the
    // masked text is longer than the address. A single letter, as in the next row, is shown as it
    // is.
    QTest::newRow("two-character local part") << "ab@corp.cn" << int(Mode::choice) << "a****b@corp.cn" << 32 << true;
    QTest::newRow("one-character local part") << "a@corp.cn" << int(Mode::choice) << "a@corp.cn" << 32 << true;
    // Accounts that are neither mobile number nor e-mail address get the old-password form at once
    // and can't ask for a code. Their purpose is still 32, because 17 is kept for mobile numbers.
    // The receiver column isn't compared for this row and the next two.
    QTest::newRow("plain name") << "zhangsan" << int(Mode::pwd) << "zhangsan" << 32 << false;
    QTest::newRow("second digit 2") << "12812345678" << int(Mode::pwd) << "128****5678" << 32 << false;
    // A top domain of one letter is not taken as an e-mail address; "corp.cn" above, with two, is.
    QTest::newRow("one-letter top domain") << "bob@corp.c" << int(Mode::pwd) << "b****b@corp.c" << 32 << false;
}

void TestChangePwdFlow::accountDecidesModeReceiverAndPurpose()
{
    QFETCH(QString, username);
    QFETCH(int, mode);
    QFETCH(QString, receiver);
    QFETCH(int, purpose);
    QFETCH(bool, canSend);
    Env &env = shared();
    auto flow = env.flow(username);
    QCOMPARE(int(flow->mode()), mode);
    // True for both kinds of account right after opening: the choice is the first step, and an
    // account without a choice starts on its only form.
    QVERIFY(flow->leavingAllowed());
    QCOMPARE(flow->offersCode(), mode == int(Mode::choice));
    QCOMPARE(flow->purpose(), purpose);
    QCOMPARE(flow->canSendCode(), canSend);
    // The receiver line only shows in the code form, reachable from the choice.
    if (mode == int(Mode::choice))
        QCOMPARE(flow->maskedReceiver(), receiver);
}

void TestChangePwdFlow::backReturnsToChoiceThenLeaves()
{
    // back() does two things: on a chosen form it returns to the choice and gives false, and where
    // there is nothing to return to it gives true, which tells the caller to leave the page.
    // Running both forms in one flow also shows that a new choice can be made after going back.
    Env &env = shared();
    auto flow = env.flow(QStringLiteral("13812345678"));
    for (Mode chosen : {Mode::pwd, Mode::code}) {
        flow->choose(chosen);
        QCOMPARE(flow->mode(), chosen);
        QVERIFY(!flow->leavingAllowed());
        QVERIFY(!flow->back());
        QCOMPARE(flow->mode(), Mode::choice);
        QVERIFY(flow->leavingAllowed());
    }
    QVERIFY(flow->back());

    // No choice for an account that is neither: back leaves at once.
    auto plain = env.flow(QStringLiteral("zhangsan"));
    QCOMPARE(plain->mode(), Mode::pwd);
    QVERIFY(plain->back());
}

void TestChangePwdFlow::newPasswordValidator_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message"); // English text, "" for none
    QTest::newRow("empty") << "" << kInput.en;
    // Three blanks are also too short, yet the message asks for input: the check for emptiness
    // comes before the format and counts blanks as nothing.
    QTest::newRow("blanks only") << "   " << kInput.en;
    QTest::newRow("5 characters") << "abc12" << kFormat.en;
    QTest::newRow("9 characters") << "abcde1234" << kFormat.en;
    // This row and the next are 7 characters long, so they fail by the character and not by the
    // length.
    QTest::newRow("underscore") << "abc_123" << kFormat.en;
    QTest::newRow("inner blank") << "abc 123" << kFormat.en;
    // In a pattern, $ also matches before a final line break. This row holds the check to the true
    // end of the text.
    QTest::newRow("final line break") << "abc123\n" << kFormat.en;
    // 6 and 8 characters are the accepted limits; 5 and 9 above lie just outside. Letters alone or
    // digits alone are enough.
    QTest::newRow("6 letters and digits") << "abc123" << "";
    QTest::newRow("8 capitals") << "ABCDEFGH" << "";
    QTest::newRow("7 digits") << "1234567" << "";
}

void TestChangePwdFlow::newPasswordValidator()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    const auto result = ChangePwdFlow::validateNewPassword(text);
    // No message and an empty expected text compare as equal, so one column serves both outcomes.
    QCOMPARE(result ? result->en : QString(), message);
}

void TestChangePwdFlow::otherValidators()
{
    QCOMPARE(ChangePwdFlow::validateOldPassword(QStringLiteral(" \t")), std::optional<TextPair>(kInput));
    // The old password is not checked for form: the backend decides.
    QCOMPARE(ChangePwdFlow::validateOldPassword(QStringLiteral("x")), std::nullopt);
    // An empty repeat asks for input instead of reporting a mismatch, though it differs from the
    // new password too.
    QCOMPARE(ChangePwdFlow::validateRepeat(QString(), QStringLiteral("abc123")), std::optional<TextPair>(kInput));
    // The comparison is exact: neither case nor a trailing blank, as in the next check, is
    // forgiven.
    QCOMPARE(ChangePwdFlow::validateRepeat(QStringLiteral("ABC123"), QStringLiteral("abc123")),
             std::optional<TextPair>(kMismatch));
    QCOMPARE(ChangePwdFlow::validateRepeat(QStringLiteral("abc123 "), QStringLiteral("abc123")),
             std::optional<TextPair>(kMismatch));
    QCOMPARE(ChangePwdFlow::validateRepeat(QStringLiteral("abc123"), QStringLiteral("abc123")), std::nullopt);
    QCOMPARE(ChangePwdFlow::validateCode(QStringLiteral("  ")),
             std::optional<TextPair>(TextPair{QStringLiteral("请填写验证码"),
                                              QStringLiteral("Please fill in the verification code")}));
    // Only emptiness is checked here; the length of a code is left to the backend.
    QCOMPARE(ChangePwdFlow::validateCode(QStringLiteral("12")), std::nullopt);
}

// validate() fills one entry per field that belongs to the current mode and leaves the rest unset,
// so an empty field of the other form can't block a submit.
void TestChangePwdFlow::formOfModeIsChecked()
{
    Env &env = shared();
    auto flow = env.flow(QStringLiteral("13812345678"));
    const ChangePwdFlow::Fields empty;
    flow->choose(Mode::pwd);
    auto e = flow->validate(empty);
    // The repeat is reported as well: it is empty, even though it equals the empty new password.
    QVERIFY(e.oldPassword && !e.code && e.newPassword && e.repeat);
    flow->choose(Mode::code);
    e = flow->validate(empty);
    QVERIFY(!e.oldPassword && e.code && e.newPassword && e.repeat);
    // The old password field is not part of the code form.
    e = flow->validate({QString(), QStringLiteral("1"), QStringLiteral("abc123"), QStringLiteral("abc123")});
    QVERIFY(!e.any());
}

void TestChangePwdFlow::invalidFormSendsNothing()
{
    Env &env = shared();
    // The reply would let a change succeed, so a request that slipped past the checks would show
    // up as a true result and as a count above 0.
    env.server.reply("PUT", kByOldPath, Reply::json({{"code", 0}}));
    auto flow = env.flow(QStringLiteral("zhangsan"));
    QSignalSpy validated(flow.get(), &ChangePwdFlow::validated);
    // Each of the three submits breaks one rule: new password too short, repeat different, old
    // password missing. The signal comes once for each, so a page can redraw its messages every
    // time.
    QVERIFY(!run(*flow, {QStringLiteral("old"), {}, QStringLiteral("abc12"), QStringLiteral("abc12")}));
    QVERIFY(!run(*flow, {QStringLiteral("old"), {}, QStringLiteral("abc123"), QStringLiteral("abc124")}));
    QVERIFY(!run(*flow, {QString(), {}, QStringLiteral("abc123"), QStringLiteral("abc123")}));
    QCOMPARE(validated.size(), 3);
    QCOMPARE(env.server.requestCount(), 0);
    // Form errors belong to the fields and raise no toast.
    QVERIFY(env.h->ui.messages.isEmpty());
}

void TestChangePwdFlow::changeByOldPasswordSignsOutAfterDelay()
{
    // A delay long enough to look before it ends.
    Timing timing = roomyTiming();
    timing.afterPasswordChange = std::chrono::milliseconds(300);
    // A separate Env, because the shared one was built with other timings.
    Env env(timing);
    env.server.reply("PUT", kByOldPath, Reply::json({{"code", 0}, {"msg", ""}}));
    auto flow = env.flow(QStringLiteral("zhangsan"));
    // Copied now, since the sign-out empties the config and the request is compared with it later.
    const QString token = env.h->config.accessToken;

    QVERIFY(run(*flow, filled(QStringLiteral("Abc12345"))));
    const auto reqs = env.server.requestsTo(kByOldPath);
    QCOMPARE(reqs.size(), 1);
    QCOMPARE(reqs[0].method, QByteArray("PUT"));
    // Compared as text, so the order of the keys counts too. The repeat never leaves the client.
    QCOMPARE(QString::fromUtf8(reqs[0].body), QStringLiteral(R"({"newPassword":"Abc12345","oldPassword":"old-pass"})"));
    QCOMPARE(reqs[0].header("cookie"), ("access_token=" + token).toUtf8());
    QCOMPARE(env.h->ui.texts(QStringLiteral("success")),
             QStringList{QStringLiteral("修改成功,请重新登录")});
    // The flow is idle again as soon as the answer is handled, even though the sign-out is still
    // ahead.
    QVERIFY(!flow->isChanging());

    // Signed out only after the delay.
    QVERIFY(env.h->ui.routes.isEmpty());
    QCOMPARE(env.h->config.accessToken, token);
    // Nothing calls the flow any more; the route change comes from the delayed sign-out while this
    // line runs the event loop.
    QTRY_COMPARE(env.h->ui.routes, QStringList{QStringLiteral("EnterScreen")});
    QVERIFY(env.h->config.accessToken.isEmpty());
    QVERIFY(env.h->config.refreshToken.isEmpty());
}

void TestChangePwdFlow::changeByCodeSendsCodeBody()
{
    Env &env = shared();
    env.server.reply("PUT", kByCodePath, Reply::json({{"code", 0}}));
    auto flow = env.flow(QStringLiteral("alice@example.com"));
    flow->choose(Mode::code);
    // Texts go untrimmed.
    QVERIFY(run(*flow, {QStringLiteral("ignored"), QStringLiteral(" 4321"), QStringLiteral("abc123"),
                        QStringLiteral("abc123")}));
    const auto reqs = env.server.requestsTo(kByCodePath);
    QCOMPARE(reqs.size(), 1);
    // The old password given above is absent, and the blank before "4321" is kept. The receiver is
    // the full address, not the masked one the user sees.
    QCOMPARE(QString::fromUtf8(reqs[0].body),
             QStringLiteral(R"({"purpose":32,"code":" 4321","receiver":"alice@example.com","newPassword":"abc123"})"));
    QVERIFY(env.server.requestsTo(kByOldPath).isEmpty());
    // Also lets the delayed sign-out finish. If it were still pending, it could clear the tokens
    // that the next test signs in with.
    QTRY_COMPARE(env.h->ui.routes, QStringList{QStringLiteral("EnterScreen")});
}

void TestChangePwdFlow::refusals_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("msg");
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<QString>("shown");
    // For the two known codes the flow uses its own text and ignores the backend's msg.
    QTest::newRow("800006 zh") << 800006 << "ignored" << true << "原密码错误";
    QTest::newRow("800006 en") << 800006 << "" << false << "The original password is wrong";
    QTest::newRow("5111019 zh") << 5111019 << "" << true << "接收验证码号码非用户所有";
    QTest::newRow("5111019 en") << 5111019 << "" << false
                                << "The verification code number received is not owned by the user";
    // An unknown code shows the backend's msg as it came, whatever the language: the row is
    // English and the text stays Chinese. Only an empty msg falls back to the general text of the
    // next two rows.
    QTest::newRow("other with msg") << 42 << "后端拒绝" << false << "后端拒绝";
    QTest::newRow("other without msg zh") << 42 << "" << true << "未知错误";
    QTest::newRow("other without msg en") << 42 << "" << false << "Unknown mistake";
}

void TestChangePwdFlow::refusals()
{
    QFETCH(int, code);
    QFETCH(QString, msg);
    QFETCH(bool, chinese);
    QFETCH(QString, shown);
    Env &env = shared();
    env.h->ui.chinese = chinese;
    env.server.reply("PUT", kByOldPath, Reply::json({{"code", code}, {"msg", ss(msg)}}));
    auto flow = env.flow(QStringLiteral("13812345678"));
    flow->choose(Mode::pwd);
    QVERIFY(!run(*flow, filled()));
    QCOMPARE(env.h->ui.texts(QStringLiteral("error")), QStringList{shown});
    QVERIFY(!flow->isChanging());
    QCOMPARE(flow->mode(), Mode::pwd); // still on the form
    QCOMPARE(env.server.requestsTo(kByOldPath).size(), 1);
    // That something does not happen can't be waited for, so the test lets three delay lengths
    // pass and then looks for a sign-out.
    QTest::qWait(int(env.h->timing.afterPasswordChange.count()) * 3);
    QVERIFY(env.h->ui.routes.isEmpty());
    QVERIFY(!env.h->config.accessToken.isEmpty());
}

void TestChangePwdFlow::noAnswerKeepsForm()
{
    Env &env = shared();
    // An HTTP error without a body, so there is no code to judge, unlike the refusals above.
    env.server.reply("PUT", kByOldPath, Reply::empty(500));
    auto flow = env.flow(QStringLiteral("zhangsan"));
    QSignalSpy changed(flow.get(), &ChangePwdFlow::changed);
    QVERIFY(!run(*flow, filled()));
    QVERIFY(!flow->isChanging());
    QVERIFY(changed.size() >= 2); // spinner on, then off
    // The pipeline reported the failure; the flow adds nothing of its own.
    QCOMPARE(env.h->ui.texts(QStringLiteral("error")).size(), 1);
    QVERIFY(env.h->ui.texts(QStringLiteral("success")).isEmpty());
    QVERIFY(env.h->ui.routes.isEmpty());
}

void TestChangePwdFlow::secondSubmitWhileRunningIsIgnored()
{
    Env &env = shared();
    // The late answer keeps the first change open while the second is tried.
    env.server.reply("PUT", kByOldPath, Reply::json({{"code", 800006}}).after(std::chrono::milliseconds(150)));
    auto flow = env.flow(QStringLiteral("zhangsan"));
    // The coroutine runs up to its first wait inside this call, so the flow is busy before the
    // event loop turns.
    auto first = flow->change(filled());
    QVERIFY(flow->isChanging());
    QVERIFY(!QCoro::waitFor(flow->change(filled())));
    // Both results are false, the first by the refusal and the second because it was ignored. What
    // tells them apart is the single request counted below.
    QVERIFY(!QCoro::waitFor(std::move(first)));
    QCOMPARE(env.server.requestsTo(kByOldPath).size(), 1);
}

void TestChangePwdFlow::sendRefusalShownAfterTheScreenClosed()
{
    Env &env = shared();
    env.server.reply("POST", kSendPath,
                     Reply::json({{"code", 5009009}, {"msg", "limit"}}).after(std::chrono::milliseconds(100)));
    auto flow = env.flow(QStringLiteral("13812345678"));
    flow->choose(Mode::code);
    // The task outlives the flow that started it. What runs after the answer must therefore work
    // without the flow: the toast still has to appear once the object is gone.
    auto task = flow->sendCode();
    flow.reset(); // the user left the screen
    QVERIFY(!QCoro::waitFor(std::move(task)));
    QCOMPARE(env.h->ui.texts(QStringLiteral("error")),
             QStringList{QStringLiteral("1小时内验证码发送已达上限，请稍后再试")});
    // A refused send stores no time, so no screen starts a cooldown because of it.
    QVERIFY(!env.h->prefs.getInt(PrefKey::SPKey_SendTime));
}

// The same purposes as in the account table, here as they go out: 17 for a mobile number and 32
// for an e-mail address.
void TestChangePwdFlow::sendCodeUsesPurposeAndStartsSharedCooldown_data()
{
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("body");
    QTest::newRow("mobile") << "13812345678" << R"({"to":"13812345678","purpose":17})";
    QTest::newRow("e-mail") << "alice@example.com" << R"({"to":"alice@example.com","purpose":32})";
}

void TestChangePwdFlow::sendCodeUsesPurposeAndStartsSharedCooldown()
{
    QFETCH(QString, username);
    QFETCH(QString, body);
    Env &env = shared();
    env.server.reply("POST", kSendPath, Reply::json({{"code", 0}}));
    auto flow = env.flow(username);
    flow->choose(Mode::code);
    QVERIFY(QCoro::waitFor(flow->sendCode()));
    const auto reqs = env.server.requestsTo(kSendPath);
    QCOMPARE(reqs.size(), 1);
    QCOMPARE(QString::fromUtf8(reqs[0].body), body);
    // The code request goes out without the access token, although the client is signed in.
    QVERIFY(!reqs[0].hasHeader("cookie"));
    // Exact equality works because the harness clock moves only when a test moves it.
    QCOMPARE(env.h->prefs.getInt(PrefKey::SPKey_SendTime), std::optional<qint64>(env.h->clock.nowMs()));
    QVERIFY(flow->cooldown().isRunning());
    QVERIFY(!flow->canSendCode());
    QCOMPARE(flow->sendButtonText(true), QStringLiteral("60s"));
    // Nothing more goes out while the cooldown runs.
    QVERIFY(!QCoro::waitFor(flow->sendCode()));
    QCOMPARE(env.server.requestsTo(kSendPath).size(), 1);

    // The countdown runs down and the button is usable again.
    QTRY_COMPARE(flow->sendButtonText(true), QStringLiteral("发送验证码"));
    QVERIFY(flow->canSendCode());

    // Another screen opened 10 s after the send resumes at 49.
    env.h->clock.advanceMs(10'000);
    // Shares nothing with the flow but the preferences and the clock, so what it shows comes from
    // the stored send time alone. After 10 s it shows 49, one less than 60 - 10.
    SendCodeCooldown other(env.h->prefs, env.h->clock, env.h->timing);
    other.restore();
    QCOMPARE(other.buttonText(false), QStringLiteral("49s"));
    // And a flow opened then does the same.
    auto reopened = env.flow(username);
    // A new flow picks up the running cooldown through this call, as a page does when it opens.
    reopened->restoreCooldown();
    QCOMPARE(reopened->sendButtonText(false), QStringLiteral("49s"));
}

void TestChangePwdFlow::profileChangeFollowed()
{
    Env &env = shared();
    auto flow = env.flow(QStringLiteral("13812345678"));
    QSignalSpy changed(flow.get(), &ChangePwdFlow::changed);
    // Stands for a profile that arrives or changes while the page is open. Receiver and purpose
    // follow the new name, here from 17 to 32, and one signal covers the whole change.
    flow->setUsername(QStringLiteral("bob@corp.cn"));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(flow->maskedReceiver(), QStringLiteral("b****b@corp.cn"));
    QCOMPARE(flow->purpose(), 32);
    QCOMPARE(flow->mode(), Mode::choice); // decided on opening only
    flow->setUsername(QStringLiteral("not an account"));
    // The mode still offers the choice, but sending is judged by the current name, so it is
    // refused.
    QVERIFY(!flow->canSendCode());
}

CORVANET_TEST_MAIN(TestChangePwdFlow)
#include "tst_changepwdflow.moc"
