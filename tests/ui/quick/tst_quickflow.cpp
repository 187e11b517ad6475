// The quick login's rules without pixels: the account patterns, the Chinese
// filter, the send-code cooldown and its backend refusals, the pre-login with
// its branching and refusals, the account prefill and the privacy address.

#include "ui/quick/SignInFixture.h"

#include "core/signin/OrganizeList.h"
#include "core/signin/SendCodeCooldown.h"
#include "core/storage/PrefKeys.h"
#include "core/storage/PreferenceStore.h"
#include "core/util/Patterns.h"
#include "support/FakeUiPort.h"
#include "ui/screens/quick/QuickLoginFlow.h"
#include "support/TestMain.h"

#include <QtTest>

using namespace corvanet;
using namespace corvanet::test;
using Reply = TestHttpsServer::Reply;
using Next = QuickLoginFlow::Outcome::Next;

namespace {

// A preference store and a clock, for the rules that need no backend.
struct Local {
    // Declared first because the store's path comes from this folder. Members are built in order
    // of declaration and destroyed in reverse, so the folder also outlives the store.
    QTemporaryDir dir;
    PreferenceStore prefs{dir.filePath(QStringLiteral("preferences.json"))};
    ManualClock clock;
    Timing timing = Timing::fast();
    // The store is opened here, so a test can write the keys it needs right after declaring a
    // Local.
    Local() { prefs.open(); }
};

// Counts how often the loading indicator is asked to appear and to go. The two lambdas hold a
// pointer to this object, so a Counter has to outlive the flow call that got its hooks and must
// not be copied or moved in between.
struct Counter {
    int shows = 0;
    int hides = 0;
    LoadingHooks hooks()
    {
        return LoadingHooks{[this] { ++shows; }, [this] { ++hides; }};
    }
};

} // namespace

// Qt Test runs a slot once for each row that its _data twin adds. Every slot builds its own Local
// or SignInFixture on the stack, so rows share neither preferences nor server and can run alone or
// in a different order.
class QuickFlowTest : public QObject {
    Q_OBJECT

private slots:
    void accountPatterns_data();
    void accountPatterns();
    void chineseFilter_data();
    void chineseFilter();
    void cooldownRestore_data();
    void cooldownRestore();
    void cooldownCountsDownToTheNormalText();
    void sendCode_data();
    void sendCode();
    void sendCodeAfterTheScreenClosed_data();
    void sendCodeAfterTheScreenClosed();
    void preLoginBranches_data();
    void preLoginBranches();
    void preLoginBodies_data();
    void preLoginBodies();
    void refusals_data();
    void refusals();
    void noResponseStaysQuietly();
    void prefill_data();
    void prefill();
    void privacyUrl();
};

// The purpose is 11 only when the account matches the mobile pattern. Everything else, including
// empty and malformed text, is expected to give 31, so a purpose of 31 does not mean that the
// account is a valid e-mail address.
void QuickFlowTest::accountPatterns_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<bool>("mobile");
    QTest::addColumn<bool>("email");
    QTest::addColumn<int>("purpose");

    QTest::newRow("mobile") << "13800138000" << true << false << 11;
    QTest::newRow("mobile +86") << "+8613800138000" << true << false << 11;
    QTest::newRow("mobile second digit 9") << "19912345678" << true << false << 11;
    QTest::newRow("second digit 2") << "12800138000" << false << false << 31;
    QTest::newRow("+86 second digit 2") << "+8612800138000" << false << false << 31;
    QTest::newRow("ten digits") << "1380013800" << false << false << 31;
    QTest::newRow("twelve digits") << "138001380001" << false << false << 31;
    QTest::newRow("other country code") << "+8513800138000" << false << false << 31;
    // In the PCRE syntax that Qt uses, "$" also matches just before a final line break. A mobile
    // pattern that ends in a plain "$" would let this row through.
    QTest::newRow("mobile then line break") << "13800138000\n" << false << false << 31;
    // These characters are decimal digits in Unicode, so a check built on QChar::isDigit() would
    // accept them. The pattern has to stay with ASCII 0 to 9.
    QTest::newRow("full-width digits") << QString::fromUtf8("１３８００１３８０００") << false << false << 31;
    QTest::newRow("email") << "dave@corvanet.test" << false << true << 31;
    // Covers the punctuation allowed in front of the at sign, a hyphen in the domain, more than
    // one dot, and the shortest accepted last part, "cn". The next row has a last part of one
    // letter and fails.
    QTest::newRow("email two-letter domain") << "a.b_c%d+e-f@sub-x.example.cn" << false << true << 31;
    QTest::newRow("email one-letter domain") << "a@b.c" << false << false << 31;
    QTest::newRow("email no dot") << "a@localhost" << false << false << 31;
    QTest::newRow("email with space") << "a b@c.com" << false << false << 31;
    QTest::newRow("email digits in tld") << "a@b.c0m" << false << false << 31;
    QTest::newRow("empty") << "" << false << false << 31;
}

void QuickFlowTest::accountPatterns()
{
    QFETCH(QString, account);
    QFETCH(bool, mobile);
    QFETCH(bool, email);
    QFETCH(int, purpose);

    QCOMPARE(isMobile(account), mobile);
    QCOMPARE(isEmail(account), email);
    QCOMPARE(QuickLoginFlow::sendPurpose(account), purpose);

    // The send-code button follows the same rule.
    Local f;
    // No send time is stored and the cooldown is never started, so canSend() depends on the
    // account alone here. The effect of a running countdown is checked in cooldownRestore().
    SendCodeCooldown cooldown(f.prefs, f.clock, f.timing);
    QCOMPARE(cooldown.canSend(account), mobile || email);
}

void QuickFlowTest::chineseFilter_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");

    QTest::newRow("plain") << "alice_01@x.cn" << "alice_01@x.cn";
    QTest::newRow("chinese only") << QString::fromUtf8("张三") << "";
    QTest::newRow("mixed") << QString::fromUtf8("a中b文c") << "abc";
    // Both ends of the removed range, U+4E00 and U+9FA5, belong to it. The escape takes exactly
    // four hex digits, so the y and z that follow are ordinary letters and must survive.
    QTest::newRow("range ends") << QString::fromUtf8("x\u4e00y\u9fa5z") << "xyz";
    // Just outside the range, and other scripts and punctuation, stay.
    QTest::newRow("outside range") << QString::fromUtf8("\u4dff\u9fa6") << QString::fromUtf8("\u4dff\u9fa6");
    // The full-width comma (U+FF0C) and the ideographic full stop (U+3002) are common in Chinese
    // text but lie outside the removed range.
    QTest::newRow("full-width punctuation") << QString::fromUtf8("a，b。") << QString::fromUtf8("a，b。");
    // Kanji are the same ideographs; kana and Latin letters stay.
    QTest::newRow("other scripts") << QString::fromUtf8("日本ｶﾅé") << QString::fromUtf8("ｶﾅé");
}

void QuickFlowTest::chineseFilter()
{
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    QCOMPARE(removeChineseCharacters(typed), kept);
}

void QuickFlowTest::cooldownRestore_data()
{
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("countdown");
    QTest::addColumn<QString>("text");

    QTest::newRow("just sent") << qint64(0) << true << 59 << "59s";
    QTest::newRow("10 s") << qint64(10'000) << true << 49 << "49s";
    QTest::newRow("10.9 s rounds toward zero") << qint64(10'900) << true << 49 << "49s";
    QTest::newRow("57.9 s") << qint64(57'900) << true << 2 << "2s";
    QTest::newRow("58 s") << qint64(58'000) << false << 60 << QString::fromUtf8("发送验证码");
    QTest::newRow("an hour") << qint64(3'600'000) << false << 60 << QString::fromUtf8("发送验证码");
    // A send time one hour in the future would work out as 59 + 3600 = 3659. The count is capped
    // at 60, so a changed clock cannot lock the button for longer than a normal cooldown.
    QTest::newRow("clock set back") << qint64(-3'600'000) << true << 60 << "60s";
}

void QuickFlowTest::cooldownRestore()
{
    QFETCH(qint64, elapsedMs);
    QFETCH(bool, running);
    QFETCH(int, countdown);
    QFETCH(QString, text);

    Local f;
    // The past is made by storing an earlier send time, not by moving the clock; a negative
    // elapsedMs puts it in the future. The value has to be in the store before restore() reads it.
    f.prefs.setInt(PrefKey::SPKey_SendTime, f.clock.nowMs() - elapsedMs);
    SendCodeCooldown cooldown(f.prefs, f.clock, f.timing);
    cooldown.restore();
    QCOMPARE(cooldown.isRunning(), running);
    QCOMPARE(cooldown.countdown(), countdown);
    QCOMPARE(cooldown.buttonText(true), text);
    // The number is a valid mobile, so only the countdown can make canSend() answer false.
    QCOMPARE(cooldown.canSend(QStringLiteral("13800138000")), !running);
}

// Nothing advances the manual clock in this test, so the count has to fall by timer ticks and not
// by comparing clock readings.
void QuickFlowTest::cooldownCountsDownToTheNormalText()
{
    Local f;
    SendCodeCooldown cooldown(f.prefs, f.clock, f.timing);
    QVERIFY(!cooldown.isRunning());
    // Building a cooldown must not write a send time. Otherwise the mere opening of a screen would
    // look like a sent code to the next restore().
    QVERIFY(!f.prefs.getInt(PrefKey::SPKey_SendTime));
    QCOMPARE(cooldown.buttonText(false), QStringLiteral("Send verification code"));

    QStringList shown;
    // Connected before start(), because the first expected entry, "60s", comes from the signal
    // that start() itself causes.
    connect(&cooldown, &SendCodeCooldown::changed, this, [&] { shown << cooldown.buttonText(false); });
    cooldown.start();
    QCOMPARE(f.prefs.getInt(PrefKey::SPKey_SendTime), f.clock.nowMs());
    QCOMPARE(cooldown.buttonText(false), QStringLiteral("60s"));
    // Going from 60 to idle takes sixty ticks. They have to fit into these 5 s, so the fast
    // cooldownTick must stay below about 83 ms (5000 / 60).
    QTRY_VERIFY_WITH_TIMEOUT(!cooldown.isRunning(), 5000);
    // 60, 59, ..., 1, then the normal text: never 0 or below.
    QStringList expected;
    // Together with the normal text this makes 61 entries. The lists are compared whole, so a
    // skipped number fails the test, and so does an extra changed signal that repeats a text.
    for (int n = 60; n >= 1; --n)
        expected << QString::number(n) + QLatin1Char('s');
    expected << QStringLiteral("Send verification code");
    QCOMPARE(shown, expected);
    // An ended countdown goes back to 60 and does not stay at its last number, which matches the
    // idle rows of cooldownRestore().
    QCOMPARE(cooldown.countdown(), 60);

    // stop() in the middle puts the button back at once.
    cooldown.start();
    cooldown.stop();
    QVERIFY(!cooldown.isRunning());
    QCOMPARE(cooldown.buttonText(true), QString::fromUtf8("发送验证码"));
}

// The code 5009009 has a text of its own that replaces the backend's msg. Other refusals show msg
// as it came, and an empty msg falls back to a general text. The error column is not compared in
// the rows that were sent.
void QuickFlowTest::sendCode_data()
{
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<int>("purpose");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QString>("error");

    QTest::newRow("mobile sent") << "+8613800138001" << 11 << QByteArray(R"({"code":0,"msg":"","data":null})") << true
                                 << "";
    // This answer has no data member at all, while the row before has a null one. Both count as
    // sent, because only the code decides.
    QTest::newRow("email sent") << "dave@corvanet.test" << 31 << QByteArray(R"({"code":0,"msg":"ok"})") << true << "";
    QTest::newRow("hourly limit") << "13800138001" << 11 << QByteArray(R"({"code":5009009,"msg":"limit"})") << false
                                  << QString::fromUtf8("1小时内验证码发送已达上限，请稍后再试");
    QTest::newRow("other refusal") << "13800138001" << 11 << QByteArray(R"({"code":800007,"msg":"无此用户"})") << false
                                   << QString::fromUtf8("无此用户");
    QTest::newRow("refusal without msg") << "13800138001" << 11 << QByteArray(R"({"code":7,"msg":""})") << false
                                         << QString::fromUtf8("未知错误");
}

void QuickFlowTest::sendCode()
{
    QFETCH(QString, receiver);
    QFETCH(int, purpose);
    QFETCH(QByteArray, answer);
    QFETCH(bool, sent);
    QFETCH(QString, error);

    SignInFixture f;
    f.server.reply("POST", paths::sendCode, Reply::text(answer, 200, "application/json"));
    // The cooldown reports to this port and not to the fixture's own one, so its messages can be
    // read as a list instead of from the overlay.
    FakeUiPort ui;
    SendCodeCooldown cooldown(f.prefs(), *f.clock, f.ctx->timing);
    bool sendingSeen = false;
    // A failing QCOMPARE or QVERIFY returns only from the lambda. The failure is recorded, but the
    // test body goes on.
    connect(&cooldown, &SendCodeCooldown::changed, this, [&] {
        if (cooldown.isSending()) {
            sendingSeen = true;
            QCOMPARE(cooldown.buttonText(true), QString::fromUtf8("发送中"));
            QVERIFY(!cooldown.canSend(receiver));
        }
    });

    // waitFor() runs an event loop until the task is done, so the server's answer and the changed
    // signals are delivered during this call.
    QCOMPARE(QCoro::waitFor(cooldown.send(f.ctx->api(), ui, receiver, purpose)), sent);

    // Proves that the checks inside the lambda ran. If the sending state were never signalled,
    // they would be skipped without a failure.
    QVERIFY(sendingSeen);
    QVERIFY(!cooldown.isSending());
    const auto requests = f.server.requestsTo(paths::sendCode);
    QCOMPARE(requests.size(), 1);
    // The receiver goes out as typed: "+8613800138001" keeps its country code.
    QCOMPARE(requests[0].json(), (Json{{"to", ss(receiver)}, {"purpose", purpose}}));
    QCOMPARE(cooldown.isRunning(), sent);
    // A refusal must store no send time. Otherwise the next opened screen would restore a cooldown
    // for a code that was never sent.
    QCOMPARE(f.prefs().getInt(PrefKey::SPKey_SendTime).has_value(), sent);
    if (sent) {
        // An exact comparison works because the manual clock does not move while the request runs.
        QCOMPARE(*f.prefs().getInt(PrefKey::SPKey_SendTime), f.clock->nowMs());
        QCOMPARE(cooldown.countdown(), 60);
        QVERIFY(ui.messages.isEmpty());
    } else {
        QCOMPARE(ui.texts(QStringLiteral("error")), QStringList{error});
    }
}

void QuickFlowTest::sendCodeAfterTheScreenClosed_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("error");

    QTest::newRow("sent") << QByteArray(R"({"code":0,"msg":""})") << "";
    QTest::newRow("hourly limit") << QByteArray(R"({"code":5009009,"msg":"limit"})")
                                  << QString::fromUtf8("1小时内验证码发送已达上限，请稍后再试");
    QTest::newRow("other refusal") << QByteArray(R"({"code":800007,"msg":"无此用户"})") << QString::fromUtf8("无此用户");
    QTest::newRow("refusal without msg") << QByteArray(R"({"code":7,"msg":""})") << QString::fromUtf8("未知错误");
}

// The screen went away while the request ran: a success leaves nothing
// behind, a refusal is still shown.
void QuickFlowTest::sendCodeAfterTheScreenClosed()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, error);

    SignInFixture f;
    // The delay keeps the answer back until the cooldown has been deleted below. With an immediate
    // answer the order of the two would not be certain.
    f.server.reply("POST", paths::sendCode,
                   Reply::text(answer, 200, "application/json").after(std::chrono::milliseconds(100)));
    FakeUiPort ui;
    // On the heap, so that it can be destroyed while its own coroutine is still waiting for the
    // backend.
    auto *cooldown = new SendCodeCooldown(f.prefs(), *f.clock, f.ctx->timing);
    // A QCoro task starts at once and runs to its first suspension, so the request is already
    // under way when the next line deletes the cooldown. The port and the preferences belong to
    // the test and outlive the task.
    auto task = cooldown->send(f.ctx->api(), ui, QStringLiteral("13800138001"), 11);
    delete cooldown;
    // False even when the backend accepted, since no cooldown is left to start. Code after the
    // wait in send() must therefore not touch the object's members before it knows that the object
    // still exists.
    QCOMPARE(QCoro::waitFor(std::move(task)), false);
    QVERIFY(!f.prefs().getInt(PrefKey::SPKey_SendTime));
    QCOMPARE(ui.texts(QStringLiteral("error")), error.isEmpty() ? QStringList() : QStringList{error});
    // Counts messages of every kind, so a toast after a success would fail here although the error
    // list is empty.
    QCOMPARE(ui.messages.size(), error.isEmpty() ? 0 : 1);
}

// Only the number 1 leads to the choice of an organization, and 1.0 is the same number. Any other
// number, the text "1", a missing member or null data lead to the tenant code.
void QuickFlowTest::preLoginBranches_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("next");
    QTest::addColumn<QString>("authKey"); // "<none>" for absent
    QTest::addColumn<int>("orgs");

    // A fragment of a JSON object, not a whole one: the rows put their own opening members in
    // front and add the closing brace.
    const QByteArray orgs = R"("orgInfoList":[{"id":"o1","name":"总部","orgType":"custom"},)"
                            R"({"id":"o2","name":"企微","orgType":"thirdParty","accessAuthBaseVO":{"channelType":"WX_PROVIDER"}}])";
    QTest::newRow("matchTenant 1") << QByteArray(R"({"matchTenant":1,"authKey":"ak-1",)" + orgs + "}")
                                   << int(Next::selectOrg) << "ak-1" << 2;
    QTest::newRow("matchTenant 1.0") << QByteArray(R"({"matchTenant":1.0,"authKey":"ak-1",)" + orgs + "}")
                                     << int(Next::selectOrg) << "ak-1" << 2;
    // The answer carries two organizations, yet none may reach the list, because this branch does
    // not offer them for choice.
    QTest::newRow("matchTenant 0") << QByteArray(R"({"matchTenant":0,"authKey":"ak-0",)" + orgs + "}")
                                   << int(Next::tenantCode) << "ak-0" << 0;
    QTest::newRow("matchTenant 2") << QByteArray(R"({"matchTenant":2,"authKey":"ak-2"})") << int(Next::tenantCode)
                                   << "ak-2" << 0;
    QTest::newRow("matchTenant text 1") << QByteArray(R"({"matchTenant":"1","authKey":"ak-s"})")
                                        << int(Next::tenantCode) << "ak-s" << 0;
    QTest::newRow("matchTenant absent") << QByteArray(R"({"authKey":"ak-a"})") << int(Next::tenantCode) << "ak-a" << 0;
    QTest::newRow("authKey absent") << QByteArray(R"({"matchTenant":2})") << int(Next::tenantCode) << "<none>" << 0;
    QTest::newRow("data null") << QByteArray("null") << int(Next::tenantCode) << "<none>" << 0;
}

void QuickFlowTest::preLoginBranches()
{
    QFETCH(QByteArray, data);
    QFETCH(int, next);
    QFETCH(QString, authKey);
    QFETCH(int, orgs);

    SignInFixture f;
    f.server.reply("POST", paths::preLogin,
                   Reply::text(R"({"code":0,"msg":"","data":)" + data + "}", 200, "application/json"));
    FakeUiPort ui;
    OrganizeList &list = f.ctx->organizeList();
    QuickLoginFlow flow(f.ctx->api(), list, ui);
    Counter loading;

    // The account starts with a space on purpose. Both results below are expected to carry it
    // unchanged, so the flow must not trim it.
    const auto out = QCoro::waitFor(
        flow.preLogin(LoginMethod::code, QStringLiteral(" bob@x.cn"), QStringLiteral("123456"), loading.hooks()));

    // One show has to be matched by exactly one hide, or the loading indicator would stay or
    // flicker.
    QCOMPARE(loading.shows, 1);
    QCOMPARE(loading.hides, 1);
    QCOMPARE(int(out.next), next);
    QCOMPARE(list.items().size(), orgs);
    if (out.next == Next::selectOrg) {
        QCOMPARE(out.selectOrg, (SelectOrgParams{QStringLiteral(" bob@x.cn"), authKey}));
        // Index 1 is within bounds because the size was compared above. The channel type comes
        // from the nested accessAuthBaseVO object of the second organization.
        QCOMPARE(list.items()[1].channelType, std::optional<QString>(QStringLiteral("WX_PROVIDER")));
        QVERIFY(ui.messages.isEmpty());
    } else {
        TenantcodeParams expected;
        expected.username = QStringLiteral(" bob@x.cn");
        // An absent key has to leave the optional empty, which is not the same as an empty text.
        if (authKey != QStringLiteral("<none>"))
            expected.authKey = authKey;
        expected.loginMethod = LoginMethod::code;
        QCOMPARE(out.tenantCode, expected);
        QCOMPARE(ui.messages.size(), 1);
        QCOMPARE(ui.messages[0].kind, QStringLiteral("toast"));
        QCOMPARE(ui.messages[0].durationMs, 2000);
        QCOMPARE(ui.messages[0].text, QString::fromUtf8("您的账号存在于多个企业中，请输入企业标识"));
    }
}

// The authType member is present only for a login by code, where the account's pattern selects
// "mobile" or "email". A password login with a mobile number as account goes without it.
void QuickFlowTest::preLoginBodies_data()
{
    QTest::addColumn<LoginMethod>("method");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("password") << LoginMethod::pwd << "alice"
                              << QByteArray(R"({"username":"alice","password":" secret "})");
    QTest::newRow("password with mobile account") << LoginMethod::pwd << "13800138001"
                                                  << QByteArray(R"({"username":"13800138001","password":" secret "})");
    QTest::newRow("code by mobile") << LoginMethod::code << "+8613800138001"
                                    << QByteArray(R"({"username":"+8613800138001","password":" secret ","authType":"mobile"})");
    QTest::newRow("code by email") << LoginMethod::code << "dave@corvanet.test"
                                   << QByteArray(R"({"username":"dave@corvanet.test","password":" secret ","authType":"email"})");
}

void QuickFlowTest::preLoginBodies()
{
    QFETCH(LoginMethod, method);
    QFETCH(QString, account);
    QFETCH(QByteArray, body);

    SignInFixture f;
    // Any answer would do, as only the request is looked at. A refusal ends the flow right after
    // it.
    f.server.reply("POST", paths::preLogin, f.refuse(500210));
    FakeUiPort ui;
    QuickLoginFlow flow(f.ctx->api(), f.ctx->organizeList(), ui);
    // The empty hooks also check that the flow runs without a loading indicator.
    QCoro::waitFor(flow.preLogin(method, account, QStringLiteral(" secret "), {}));

    const auto requests = f.server.requestsTo(paths::preLogin);
    QCOMPARE(requests.size(), 1);
    // Members in this order, texts untrimmed.
    QCOMPARE(requests[0].body, body);
    QVERIFY(!requests[0].hasHeader("cookie"));
}

// Rows with a known code send "x" as msg, which must not appear: the text for the code wins.
// Unknown codes show msg whatever the language, and only an empty msg is replaced by a text in the
// current language.
void QuickFlowTest::refusals_data()
{
    QTest::addColumn<qint64>("code");
    QTest::addColumn<QString>("msg");
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<QString>("shown");

    QTest::newRow("800012 zh") << qint64(800012) << "x" << true << "Login failed: User does not exist";
    QTest::newRow("800012 en") << qint64(800012) << "x" << false << "Login Failed";
    QTest::newRow("500210 zh") << qint64(500210) << "x" << true << QString::fromUtf8("用户名或密码有误");
    QTest::newRow("500210 en") << qint64(500210) << "x" << false << "Incorrect username or password";
    QTest::newRow("8002008") << qint64(8002008) << "x" << true << QString::fromUtf8("企业不存在");
    QTest::newRow("800017 en") << qint64(800017) << "x" << false
                               << "This account exists in multiple companies or organizations. Please switch to the "
                                  "enterprise account to log in.";
    QTest::newRow("800007") << qint64(800007) << "x" << true << QString::fromUtf8("用户不存在");
    QTest::newRow("800018 en") << qint64(800018) << "x" << false << "Login timeout, please log in again";
    QTest::newRow("other with msg") << qint64(4242) << QString::fromUtf8("账号已锁定") << false
                                    << QString::fromUtf8("账号已锁定");
    QTest::newRow("other without msg zh") << qint64(4242) << "" << true << QString::fromUtf8("未知错误");
    QTest::newRow("other without msg en") << qint64(4242) << "" << false << "Unknown mistake";
}

void QuickFlowTest::refusals()
{
    QFETCH(qint64, code);
    QFETCH(QString, msg);
    QFETCH(bool, chinese);
    QFETCH(QString, shown);

    SignInFixture f;
    f.server.reply("POST", paths::preLogin, f.refuse(code, msg));
    FakeUiPort ui;
    // The language of the messages comes from the port handed to the flow. The fixture's own
    // language stays at zh_CN in the English rows too.
    ui.chinese = chinese;
    QuickLoginFlow flow(f.ctx->api(), f.ctx->organizeList(), ui);
    Counter loading;
    const auto out = QCoro::waitFor(flow.preLogin(LoginMethod::pwd, QStringLiteral("a"), QStringLiteral("b"),
                                                  loading.hooks()));
    QCOMPARE(int(out.next), int(Next::stay));
    // The indicator has to go on a refusal as well, not only when the login moves on.
    QCOMPARE(loading.hides, 1);
    QCOMPARE(ui.texts(QStringLiteral("error")), QStringList{shown});
}

void QuickFlowTest::noResponseStaysQuietly()
{
    SignInFixture f;
    // An empty body with status 502 holds no code and no msg, so there is nothing from which the
    // flow could choose a refusal text.
    f.server.reply("POST", paths::preLogin, Reply::empty(502));
    FakeUiPort ui;
    QuickLoginFlow flow(f.ctx->api(), f.ctx->organizeList(), ui);
    Counter loading;
    const auto out = QCoro::waitFor(flow.preLogin(LoginMethod::pwd, QStringLiteral("a"), QStringLiteral("b"),
                                                  loading.hooks()));
    QCOMPARE(int(out.next), int(Next::stay));
    QCOMPARE(loading.shows, 1);
    QCOMPARE(loading.hides, 1);
    // The request pipeline reported the failure; the flow adds nothing.
    QVERIFY(ui.messages.isEmpty());
    // The failure appears on the fixture's overlay, which the backend client reports to. A message
    // from the flow as well would show the same failure twice.
    QCOMPARE(f.overlay().kind(), MessageOverlay::Kind::error);
}

// A stored username is offered when the organization type is "custom", empty or not stored. Any
// other type gives nothing at all, even though a username is there.
void QuickFlowTest::prefill_data()
{
    QTest::addColumn<QString>("orgType"); // "<absent>" for none stored
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("prefilled"); // "<none>" for nothing

    QTest::newRow("custom") << "custom" << "alice" << "alice";
    QTest::newRow("empty type") << "" << "alice" << "alice";
    QTest::newRow("absent type") << "<absent>" << "alice" << "alice";
    // An allowed type without a username gives an empty text, not an empty optional. The caller
    // can tell this from a type that rules the prefill out.
    QTest::newRow("custom without username") << "custom" << "<absent>" << "";
    QTest::newRow("thirdParty") << "thirdParty" << "wendy" << "<none>";
    QTest::newRow("other type") << "ldap" << "carl" << "<none>";
}

void QuickFlowTest::prefill()
{
    QFETCH(QString, orgType);
    QFETCH(QString, username);
    QFETCH(QString, prefilled);

    Local f;
    // The marker leaves the key unset, which is a different case from storing an empty text as the
    // "empty type" row does.
    if (orgType != QStringLiteral("<absent>"))
        f.prefs.setString(PrefKey::SPKey_ORGTYPE, orgType);
    if (username != QStringLiteral("<absent>"))
        f.prefs.setString(PrefKey::SPKey_USERNAME, username);
    const auto got = QuickLoginFlow::prefillAccount(f.prefs);
    if (prefilled == QStringLiteral("<none>"))
        QVERIFY(!got);
    else
        QCOMPARE(got, std::optional<QString>(prefilled));
}

// The flag selects the Chinese page, whose path ends in a slash, or the English one below it. A
// port in the host is kept.
void QuickFlowTest::privacyUrl()
{
    QCOMPARE(QuickLoginFlow::privacyUrl(QStringLiteral("h.example:8443"), true),
             QUrl(QStringLiteral("https://h.example:8443/private/")));
    QCOMPARE(QuickLoginFlow::privacyUrl(QStringLiteral("h.example"), false),
             QUrl(QStringLiteral("https://h.example/private/en")));
    // Only the presence of a host is checked, so its value can change without touching this test.
    QVERIFY(!QuickLoginFlow::privacyHost().isEmpty());
}

// Q_OBJECT is used in a .cpp file here, so the .moc file has to be included below, after the
// class. Without it the class has no meta-object code and the program does not link.
CORVANET_TEST_MAIN(QuickFlowTest)
#include "tst_quickflow.moc"
