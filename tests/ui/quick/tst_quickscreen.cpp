// The quick login screen as a user drives it: tabs, the shared account field,
// validation, the Chinese filter on every field, the send-code button, the
// pre-login's way on, the QR buttons, the privacy link and the prefill.

#include "ui/quick/SignInFixture.h"

#include "core/signin/OrganizeList.h"
#include "core/signin/SendCodeCooldown.h"
#include "core/storage/PrefKeys.h"
#include "ui/screens/quick/QuickScreen.h"
#include "support/TestMain.h"

#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

using namespace corvanet;
using namespace corvanet::test;
using Reply = TestHttpsServer::Reply;

namespace {

// Handed to the screen as its route extra by openQuick(). The numbers are written as doubles, so
// the variants hold double and not int.
const QVariantMap kReveal{{QStringLiteral("x"), 200.0}, {QStringLiteral("y"), 500.0}};

// Registers the real quick screen and plain pages for the two routes it can lead to, so a test
// reads from `reached` where the screen went and with which parameters. Preferences and server
// answers that matter on opening have to be set between building the fixture and calling
// openQuick().
struct QuickFixture : SignInFixture {
    // Set by openQuick() and not cleared when the route is popped. After a pop it may point to a
    // deleted screen, so a test that goes on after leaving needs a QPointer.
    QuickScreen *screen = nullptr;

    explicit QuickFixture(Options options = {}) : SignInFixture(std::move(options))
    {
        recordRoute(QStringLiteral("SelectOrgScreen"));
        recordRoute(QStringLiteral("TenantCodeScreen"));
        nav().registerScreen<QuickScreen>(QStringLiteral("QuickScreen"));
    }
    // Null when the route did not open. Tests check the result first, because the accessors below
    // use `screen` without a check.
    QuickScreen *openQuick()
    {
        screen = open<QuickScreen>(QStringLiteral("QuickScreen"), kReveal);
        return screen;
    }
    // Finds a child by object name and type. A missing name, or one that belongs to another widget
    // type, ends the whole test program with the name in the message, which is easier to trace
    // than a null pointer in the caller.
    template<typename T = QWidget>
    T *w(const QString &name) const
    {
        T *found = screen->findChild<T *>(name);
        if (!found)
            qFatal("no widget %s", qPrintable(name));
        return found;
    }
    QLineEdit *account() const { return w<QLineEdit>(QStringLiteral("quickAccount")); }
    QLineEdit *password() const { return w<QLineEdit>(QStringLiteral("quickPassword")); }
    QLineEdit *code() const { return w<QLineEdit>(QStringLiteral("quickCode")); }
    QPushButton *sendButton() const { return w<QPushButton>(QStringLiteral("quickSendCode")); }
    QPushButton *loginButton() const { return w<QPushButton>(QStringLiteral("quickLogin")); }
    // The label's object name is the field's name with "Error" added, so "quickAccount" leads to
    // "quickAccountError".
    QString errorOf(const QString &field) const
    {
        auto *label = w<QLabel>(field + QStringLiteral("Error"));
        // A hidden label counts as no error even if it still holds an old text. isVisibleTo() asks
        // about visibility relative to the screen, so the answer does not depend on whether the
        // window itself is shown.
        return label->isVisibleTo(screen) ? label->text() : QString();
    }
};

// Types text as key presses, one character each (keyClicks takes Latin-1 only).
void typeText(QWidget *widget, const QString &text)
{
    // A line edit inserts the text that the event carries, so the key code can stay unknown. The
    // loop goes by UTF-16 units; a character outside the basic plane would arrive as two halves.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

} // namespace

class QuickScreenTest : public QObject {
    Q_OBJECT

private slots:
    void tabsShareTheAccountField();
    void validationOnlyOnLogin();
    void fieldsDropChineseCharacters_data();
    void fieldsDropChineseCharacters();
    void sendButtonFollowsAccountAndCooldown();
    void cooldownRestoredOnOpening();
    void sendRefusalShownAfterLeaving();
    void loginGoesOn_data();
    void loginGoesOn();
    void enterInAFieldLogsIn();
    void qrButtonsOpenTenantCode();
    void privacyLinkOpensTheBrowser();
    void prefillFollowsTheStoredOrganizationType_data();
    void prefillFollowsTheStoredOrganizationType();
    void eyeShowsThePassword();
    void languageSwitchKeepsTheForm();
};

void QuickScreenTest::tabsShareTheAccountField()
{
    QuickFixture f;
    QVERIFY(f.openQuick());
    // A new screen starts on the password tab. Tests that need the code or QR tab have to click it
    // first.
    QVERIFY(f.screen->method() == LoginMethod::pwd);
    QVERIFY(f.password()->isVisibleTo(f.screen));
    QVERIFY(!f.code()->isVisibleTo(f.screen));
    QVERIFY(!f.w(QStringLiteral("quickQr_WX_PROVIDER"))->isVisibleTo(f.screen));
    QCOMPARE(f.w<QLabel>(QStringLiteral("quickTitle"))->text(), QString::fromUtf8("登录方式"));

    QTest::keyClicks(f.account(), QStringLiteral("bob@x.cn"));
    QCOMPARE(f.screen->accountText(), QStringLiteral("bob@x.cn"));
    QTest::mouseClick(f.w(QStringLiteral("quickTabCode")), Qt::LeftButton);
    QVERIFY(f.screen->method() == LoginMethod::code);
    QCOMPARE(f.account()->text(), QStringLiteral("bob@x.cn"));
    QVERIFY(f.code()->isVisibleTo(f.screen));
    QVERIFY(!f.password()->isVisibleTo(f.screen));
    QVERIFY(f.sendButton()->isVisibleTo(f.screen));

    // This tab hides the account field and the login button, since its buttons lead on by
    // themselves.
    QTest::mouseClick(f.w(QStringLiteral("quickTabQr")), Qt::LeftButton);
    QVERIFY(f.screen->method() == LoginMethod::qr);
    QVERIFY(!f.loginButton()->isVisibleTo(f.screen));
    QVERIFY(!f.account()->isVisibleTo(f.screen));
    for (const QString &channel : QuickScreen::channelTypes())
        QVERIFY(f.w(QStringLiteral("quickQr_") + channel)->isVisibleTo(f.screen));

    QTest::mouseClick(f.w(QStringLiteral("quickTabPwd")), Qt::LeftButton);
    // The text has to survive the QR tab too, where the field was hidden and not only shared.
    QCOMPARE(f.account()->text(), QStringLiteral("bob@x.cn"));
}

void QuickScreenTest::validationOnlyOnLogin()
{
    QuickFixture f;
    QVERIFY(f.openQuick());
    QVERIFY(f.errorOf(QStringLiteral("quickAccount")).isEmpty());

    // Blanks instead of nothing, to show that the check looks at the trimmed text. The login
    // itself sends passwords untrimmed.
    QTest::keyClicks(f.password(), QStringLiteral("   "));
    QTest::mouseClick(f.loginButton(), Qt::LeftButton);
    QCOMPARE(f.errorOf(QStringLiteral("quickAccount")), QString::fromUtf8("请填写账号"));
    // Blank counts as empty.
    QCOMPARE(f.errorOf(QStringLiteral("quickPassword")), QString::fromUtf8("请输入密码"));

    QTest::mouseClick(f.w(QStringLiteral("quickTabCode")), Qt::LeftButton);
    // Changing the tab clears the errors of the last attempt, although the account is still empty.
    // It is checked again only by the next login.
    QVERIFY(f.errorOf(QStringLiteral("quickAccount")).isEmpty());
    QTest::keyClicks(f.account(), QStringLiteral("13800138001"));
    QTest::mouseClick(f.loginButton(), Qt::LeftButton);
    QVERIFY(f.errorOf(QStringLiteral("quickAccount")).isEmpty());
    QCOMPARE(f.errorOf(QStringLiteral("quickCode")), QString::fromUtf8("请填写验证码"));

    // Gives a request that was wrongly started the time to reach the server. Without this the
    // count below could be 0 simply because it was read too early.
    SignInFixture::settle();
    QCOMPARE(f.server.requestCount(), 0);
}

void QuickScreenTest::fieldsDropChineseCharacters_data()
{
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QString>("field");

    QTest::newRow("account") << "quickTabPwd" << "quickAccount";
    QTest::newRow("password") << "quickTabPwd" << "quickPassword";
    QTest::newRow("code") << "quickTabCode" << "quickCode";
}

void QuickScreenTest::fieldsDropChineseCharacters()
{
    QFETCH(QString, tab);
    QFETCH(QString, field);

    QuickFixture f;
    QVERIFY(f.openQuick());
    // The code field is visible only on its own tab. For the other rows the click lands on the tab
    // that is already open and changes nothing.
    QTest::mouseClick(f.w(tab), Qt::LeftButton);
    auto *edit = f.w<QLineEdit>(field);
    // The filter runs after every single key here, while the insert below passes it a mixed text
    // in one piece.
    typeText(edit, QString::fromUtf8("a中b"));
    QCOMPARE(edit->text(), QStringLiteral("ab"));
    // A paste in the middle: the Chinese part goes, the cursor stays after the pasted rest.
    edit->setCursorPosition(1);
    edit->insert(QString::fromUtf8("X张三Y，"));
    QCOMPARE(edit->text(), QString::fromUtf8("aXY，b"));
    // The cursor was at 1 and three characters of the insert remain (X, Y and the full-width
    // comma), so it belongs at 1 + 3 = 4. A plain setText() with the filtered text would move it
    // to the end, at 5.
    QCOMPARE(edit->cursorPosition(), 4);
}

void QuickScreenTest::sendButtonFollowsAccountAndCooldown()
{
    SignInFixture::Options slowTick;
    // With the fast tick, "60s" and "59s" could pass between two polls of QTRY_COMPARE. One second
    // leaves each text up long enough to be seen.
    slowTick.cooldownTick = std::chrono::milliseconds(1000);
    QuickFixture f(slowTick);
    f.server.reply("POST", paths::sendCode, f.ok());
    QVERIFY(f.openQuick());
    QTest::mouseClick(f.w(QStringLiteral("quickTabCode")), Qt::LeftButton);
    QCOMPARE(f.sendButton()->text(), QString::fromUtf8("发送验证码"));
    QVERIFY(!f.sendButton()->isEnabled());

    QTest::keyClicks(f.account(), QStringLiteral("12800138001"));
    QVERIFY(!f.sendButton()->isEnabled());
    // One letter after the last dot is not a valid address yet. The next step completes it, so the
    // button has to follow each change of the text, including changes made by code.
    f.account()->setText(QStringLiteral("dave@corvanet.t"));
    QVERIFY(!f.sendButton()->isEnabled());
    f.account()->setText(QStringLiteral("dave@corvanet.test"));
    QVERIFY(f.sendButton()->isEnabled());

    QTest::mouseClick(f.sendButton(), Qt::LeftButton);
    // The countdown starts only once the backend has accepted, so the text has to be waited for.
    // Until then the button shows the sending state.
    QTRY_COMPARE(f.sendButton()->text(), QStringLiteral("60s"));
    QVERIFY(!f.sendButton()->isEnabled());
    const auto sent = f.server.requestsTo(paths::sendCode);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].json(), (Json{{"to", "dave@corvanet.test"}, {"purpose", 31}}));
    QTRY_COMPARE_WITH_TIMEOUT(f.sendButton()->text(), QStringLiteral("59s"), 3000);
    // The cooldown runs across tabs.
    QTest::mouseClick(f.w(QStringLiteral("quickTabPwd")), Qt::LeftButton);
    QTest::mouseClick(f.w(QStringLiteral("quickTabCode")), Qt::LeftButton);
    QVERIFY(f.screen->cooldown().isRunning());
    QVERIFY(!f.sendButton()->isEnabled());
    // Its end gives the button back (the count itself is covered by the flow test).
    f.screen->cooldown().stop();
    QVERIFY(f.sendButton()->isEnabled());
    QCOMPARE(f.sendButton()->text(), QString::fromUtf8("发送验证码"));
}

// The user went back before the backend refused: the refusal still shows.
void QuickScreenTest::sendRefusalShownAfterLeaving()
{
    QuickFixture f;
    // The answer has to come after the screen is gone, so the delay must outlast the pop and the
    // settling below.
    f.server.reply("POST", paths::sendCode,
                   f.refuse(5009009, QStringLiteral("limit")).after(std::chrono::milliseconds(200)));
    QVERIFY(f.openQuick());
    QTest::mouseClick(f.w(QStringLiteral("quickTabCode")), Qt::LeftButton);
    f.account()->setText(QStringLiteral("13800138001"));
    QTest::mouseClick(f.sendButton(), Qt::LeftButton);
    // The sending state is set during the click itself. This also makes sure that a request is
    // under way before the screen is left.
    QVERIFY(f.screen->cooldown().isSending());
    // Tells whether the screen was deleted, which the fixture's raw pointer cannot.
    QPointer<QuickScreen> screen = f.screen;
    f.nav().pop();
    // Skips the rest of the transition, so that the screen is released now and not after the
    // animation.
    f.nav().finishTransition();
    SignInFixture::settle();
    QVERIFY(!screen);
    // The overlay belongs to the root view and not to the screen, so it can still show the
    // message. The sending coroutine must not depend on the screen for this.
    QTRY_COMPARE(f.overlay().text(), QString::fromUtf8("1小时内验证码发送已达上限，请稍后再试"));
    QCOMPARE(f.server.requestsTo(paths::sendCode).size(), 1);
    // A refused send leaves no time behind, so the next opened screen starts without a cooldown.
    QVERIFY(!f.prefs().getInt(PrefKey::SPKey_SendTime));
}

void QuickScreenTest::cooldownRestoredOnOpening()
{
    SignInFixture::Options slowTick;
    slowTick.cooldownTick = std::chrono::milliseconds(1000);
    QuickFixture f(slowTick);
    // Stored before the screen opens, because the screen restores the cooldown while it is being
    // opened. Ten seconds ago gives 59 - 10 = 49 below, and the slow tick keeps that number up
    // while it is read.
    f.prefs().setInt(PrefKey::SPKey_SendTime, f.clock->nowMs() - 10'000);
    QVERIFY(f.openQuick());
    QTest::mouseClick(f.w(QStringLiteral("quickTabCode")), Qt::LeftButton);
    f.account()->setText(QStringLiteral("13800138001"));
    QVERIFY(f.screen->cooldown().isRunning());
    QCOMPARE(f.sendButton()->text(), QStringLiteral("49s"));
    QVERIFY(!f.sendButton()->isEnabled());

    // Leaving stops the countdown.
    SendCodeCooldown *cooldown = &f.screen->cooldown();
    QPointer<SendCodeCooldown> alive(cooldown);
    f.nav().pop();
    // Right after the pop the screen may be deleted already or may still be in its transition.
    // Either is fine as long as no countdown runs. The null check has to come first, as the second
    // half uses the pointer.
    QVERIFY(!alive || !alive->isRunning());
}

// An empty route means that the screen stays where it is and shows the refusal.
void QuickScreenTest::loginGoesOn_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("route");

    QTest::newRow("one company") << QByteArray(R"({"code":0,"msg":"","data":{"matchTenant":1,"authKey":"ak-1",)"
                                               R"("orgInfoList":[{"id":"o1","name":"总部","orgType":"custom"}]}})")
                                 << "SelectOrgScreen";
    QTest::newRow("several companies") << QByteArray(R"({"code":0,"msg":"","data":{"matchTenant":2,"authKey":"ak-2"}})")
                                       << "TenantCodeScreen";
    QTest::newRow("refused") << QByteArray(R"({"code":500210,"msg":"bad"})") << "";
}

void QuickScreenTest::loginGoesOn()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, route);

    QuickFixture f;
    // The delay keeps the loading indicator up long enough for the polling below to see it.
    f.server.reply("POST", paths::preLogin,
                   Reply::text(answer, 200, "application/json").after(std::chrono::milliseconds(150)));
    QVERIFY(f.openQuick());
    QTest::keyClicks(f.account(), QStringLiteral("bob"));
    QTest::keyClicks(f.password(), QStringLiteral("bob12345"));
    QTest::mouseClick(f.loginButton(), Qt::LeftButton);
    // Waiting for the indicator to appear has to come first. The wait for its end would otherwise
    // succeed at once, before the login had even begun.
    QTRY_VERIFY(f.loadingShown());
    QTRY_VERIFY(!f.loadingShown());
    SignInFixture::settle();

    if (route.isEmpty()) {
        QVERIFY(f.reached.isEmpty());
        QCOMPARE(f.nav().currentRouteName(), QStringLiteral("QuickScreen"));
        // The text comes from the code 500210, not from the msg "bad" that the server sent.
        QCOMPARE(f.overlay().text(), QString::fromUtf8("用户名或密码有误"));
        // The fields stay as typed.
        QCOMPARE(f.password()->text(), QStringLiteral("bob12345"));
        return;
    }
    QCOMPARE(f.reachedRoutes(), QStringList{route});
    QCOMPARE(f.nav().currentRouteName(), route);
    // Safe to index, since the comparison above has established that exactly one route was
    // reached.
    const QVariant extra = f.reached[0].second;
    if (route == QStringLiteral("SelectOrgScreen")) {
        QCOMPARE(extra.value<SelectOrgParams>(), (SelectOrgParams{QStringLiteral("bob"), QStringLiteral("ak-1")}));
        // The organizations travel through the shared list and not through the route's extra, so
        // the list has to be filled by the time the next screen opens.
        QCOMPARE(f.ctx->organizeList().items().size(), 1);
    } else {
        const auto p = extra.value<TenantcodeParams>();
        QCOMPARE(p.username, std::optional<QString>(QStringLiteral("bob")));
        QCOMPARE(p.authKey, std::optional<QString>(QStringLiteral("ak-2")));
        QVERIFY(p.loginMethod == LoginMethod::pwd);
        // A channel type is set only by the QR buttons, so a login with an account must leave it
        // empty.
        QVERIFY(!p.channelType);
        QCOMPARE(f.overlay().kind(), MessageOverlay::Kind::toast);
        QCOMPARE(f.overlay().text(), QString::fromUtf8("您的账号存在于多个企业中，请输入企业标识"));
    }
}

void QuickScreenTest::enterInAFieldLogsIn()
{
    QuickFixture f;
    // The refusal keeps the screen in place, so the test can look at the request and the message
    // without another route opening.
    f.server.reply("POST", paths::preLogin, f.refuse(800007));
    QVERIFY(f.openQuick());
    QTest::mouseClick(f.w(QStringLiteral("quickTabCode")), Qt::LeftButton);
    QTest::keyClicks(f.account(), QStringLiteral("13800138001"));
    QTest::keyClicks(f.code(), QStringLiteral("123456"));
    QTest::keyClick(f.code(), Qt::Key_Return);
    QTRY_COMPARE(f.server.requestsTo(paths::preLogin).size(), 1);
    // Enter has to act for the open tab: the code goes out as the password, together with the
    // authType taken from the account.
    QCOMPARE(f.server.requestsTo(paths::preLogin)[0].json(),
             (Json{{"username", "13800138001"}, {"password", "123456"}, {"authType", "mobile"}}));
    QTRY_COMPARE(f.overlay().text(), QString::fromUtf8("用户不存在"));
}

void QuickScreenTest::qrButtonsOpenTenantCode()
{
    QuickFixture f;
    QVERIFY(f.openQuick());
    QTest::mouseClick(f.w(QStringLiteral("quickTabQr")), Qt::LeftButton);
    for (const QString &channel : QuickScreen::channelTypes()) {
        QTest::mouseClick(f.w(QStringLiteral("quickQr_") + channel), Qt::LeftButton);
        // Ends the running transition, here and after the pop, so that the quick screen is back in
        // place before the next button is clicked.
        f.nav().finishTransition();
        QCOMPARE(f.nav().currentRouteName(), QStringLiteral("TenantCodeScreen"));
        const auto p = f.reached.last().second.value<TenantcodeParams>();
        QVERIFY(p.loginMethod == LoginMethod::qr);
        QCOMPARE(p.channelType, std::optional<QString>(channel));
        // A QR login starts without an account, so the next screen gets neither a username nor an
        // authKey.
        QVERIFY(!p.username && !p.authKey);
        f.nav().pop();
        f.nav().finishTransition();
    }
    // Fixes the number of channels at three. Without it the loop would also pass with an empty
    // list, and a new channel has to be added here as well.
    QCOMPARE(f.reached.size(), 3);
    QCOMPARE(f.server.requestCount(), 0);
}

void QuickScreenTest::privacyLinkOpensTheBrowser()
{
    QuickFixture f;
    QVERIFY(f.openQuick());
    QTest::mouseClick(f.w(QStringLiteral("quickPrivacy")), Qt::LeftButton);
    // The fixture starts in Chinese, so this switches to English. The link has to use the language
    // at the time of the click, not the one the screen was opened with.
    f.lang->switchLocale();
    QTest::mouseClick(f.w(QStringLiteral("quickPrivacy")), Qt::LeftButton);
    // Asked from the flow instead of written out, so the test holds for whatever host is set. The
    // opened addresses are recorded by the fixture.
    const QString host = QuickLoginFlow::privacyHost();
    QCOMPARE(f.urls().launched, (QList<QUrl>{QUrl(QStringLiteral("https://") + host + QStringLiteral("/private/")),
                                             QUrl(QStringLiteral("https://") + host + QStringLiteral("/private/en"))}));
}

void QuickScreenTest::prefillFollowsTheStoredOrganizationType_data()
{
    QTest::addColumn<QString>("orgType");
    QTest::addColumn<QString>("shown");

    QTest::newRow("custom") << "custom" << "alice";
    // An empty type is not stored at all here (see the condition in the test). The flow test
    // covers a stored empty text.
    QTest::newRow("none") << "" << "alice";
    QTest::newRow("thirdParty") << "thirdParty" << "";
}

void QuickScreenTest::prefillFollowsTheStoredOrganizationType()
{
    QFETCH(QString, orgType);
    QFETCH(QString, shown);

    QuickFixture f;
    // Written before the screen opens, because the account is prefilled while opening.
    f.prefs().setString(PrefKey::SPKey_USERNAME, QStringLiteral("alice"));
    if (!orgType.isEmpty())
        f.prefs().setString(PrefKey::SPKey_ORGTYPE, orgType);
    QVERIFY(f.openQuick());
    QCOMPARE(f.account()->text(), shown);
    // The screen's own copy of the account has to follow a prefill as well, or a login without
    // further typing would see an empty account.
    QCOMPARE(f.screen->accountText(), shown);
}

void QuickScreenTest::eyeShowsThePassword()
{
    QuickFixture f;
    QVERIFY(f.openQuick());
    QCOMPARE(f.password()->echoMode(), QLineEdit::Password);
    QTest::mouseClick(f.w(QStringLiteral("quickPasswordEye")), Qt::LeftButton);
    QCOMPARE(f.password()->echoMode(), QLineEdit::Normal);
    // The second click has to hide the text again, so the eye is a switch and does not act only
    // while it is held down.
    QTest::mouseClick(f.w(QStringLiteral("quickPasswordEye")), Qt::LeftButton);
    QCOMPARE(f.password()->echoMode(), QLineEdit::Password);
}

void QuickScreenTest::languageSwitchKeepsTheForm()
{
    QuickFixture f;
    QVERIFY(f.openQuick());
    QTest::keyClicks(f.account(), QStringLiteral("alice"));
    // The account is filled and the password is empty, so the login stops at the check and leaves
    // an error on screen for the language switch to translate.
    QTest::mouseClick(f.loginButton(), Qt::LeftButton);
    QCOMPARE(f.errorOf(QStringLiteral("quickPassword")), QString::fromUtf8("请输入密码"));
    // The open screen changes its texts in place. If it were built anew, the typed account and the
    // visible error would be lost.
    f.lang->switchLocale();
    QCOMPARE(f.w<QLabel>(QStringLiteral("quickTitle"))->text(), QStringLiteral("Login method"));
    QCOMPARE(f.loginButton()->text(), QStringLiteral("Log in"));
    QCOMPARE(f.errorOf(QStringLiteral("quickPassword")), QStringLiteral("Please input Password"));
    QCOMPARE(f.account()->text(), QStringLiteral("alice"));
    // The version is written out here, so raising the application's version means changing this
    // line too.
    QCOMPARE(f.w<QLabel>(QStringLiteral("quickVersion"))->text(), QStringLiteral("26.7.0"));
}

CORVANET_TEST_MAIN(QuickScreenTest)
#include "tst_quickscreen.moc"
