// The change password page as a user meets it: the method choice and back,
// the masked receiver, the validation lines, the spinner, refusals, the
// sign-out after success, and the send-code cooldown shared with the quick
// login page.

#include "unit/api/ApiHarness.h"

#include "app/AppContext.h"
#include "core/api/HttpClient.h"
#include "core/storage/PrefKeys.h"
#include "core/storage/UserInfo.h"
#include "support/TestEnv.h"
#include "ui/l10n/Lang.h"
#include "ui/screens/changepwd/ChangePwdScreen.h"
#include "ui/screens/quick/QuickScreen.h"
#include "ui/shell/MessageOverlay.h"
#include "ui/shell/Navigator.h"
#include "ui/shell/RootView.h"
#include "support/TestMain.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace corvanet;
using namespace corvanet::test;
using Reply = TestHttpsServer::Reply;
using Mode = ChangePwdFlow::Mode;

namespace {

// Works the page through its widgets against a local HTTPS server with canned replies. A Fixture
// builds a whole application for one account and language and sets token and profile directly,
// without a sign-in request. Tests then open the page, type and click by object name, and compare
// visible texts, the route and the recorded requests. The server is started once and shared, and
// each Fixture clears it, so two fixtures must not be alive together. Time has two sources: real
// timers drive toasts and the sign-out delay, while the manual clock decides what remains of a
// cooldown when a screen opens.
const QString kScreenByOldPath = QStringLiteral("/proxy/vostra/api/vpn-users/client/changePassword");
const QString kScreenByCodePath = QStringLiteral("/proxy/vostra/api/vpn-users/client/changePasswordByCode");
const QString kScreenSendPath = QStringLiteral("/proxy/message/api/sms/out/app/sendMessage");

// Toasts stay up until replaced, so a test can read them after the fact; the
// sign-out delay is long enough to look at the page before it; the send-code
// countdown stands still (the manual clock moves it between screens).
Timing pageTiming()
{
    Timing t = roomyTiming();
    t.toast = std::chrono::milliseconds(60000);
    t.cooldownTick = std::chrono::milliseconds(60000);
    t.afterPasswordChange = std::chrono::milliseconds(400);
    return t;
}

// An empty screen for routes that only have to exist: the start screen and the one a sign-out
// leads to.
class PwdStubScreen : public Screen {
public:
    PwdStubScreen(AppContext &ctx, Navigator &nav, const QVariant &) : Screen(ctx, nav) {}
};

// A signed-in application (manual clock) on the connect screen, talking to a
// test backend, with the change password page pushable.
struct Fixture {
    // Members are destroyed in reverse order, so the folder goes last, after the context that was
    // given its path.
    QTemporaryDir dir;
    // Owned by the test class and not by the fixture, so it lives on from one test to the next.
    TestHttpsServer &server;
    // Points into the context, which owns the clock, and is valid only as long as the context
    // lives.
    ManualClock *clock = nullptr;
    std::unique_ptr<AppContext> ctx;
    std::unique_ptr<Lang> lang;
    std::unique_ptr<RootView> root;

    // `backend` is shared by the tests of this file; its routes and records
    // start empty for each fixture.
    Fixture(TestHttpsServer &backend, const QString &username, const QString &locale = QStringLiteral("zh_CN"))
        : server(backend)
    {
        server.clearRoutes();
        server.clearRequests();
        auto c = std::make_unique<ManualClock>();
        // Taken before the move below, which leaves the unique_ptr empty.
        clock = c.get();
        ctx = std::make_unique<AppContext>(fakePlatform(dir.path()), pageTiming(), std::move(c));
        ctx->logger().setConsoleSink([](const QString &) {});
        QCoro::waitFor(ctx->config().init());
        // Set before any request, so the client accepts this server's certificate and sends
        // everything to it.
        ctx->httpClient().setExtraCaFiles({server.caFilePath()});
        ctx->httpClient().setDefaultHost(server.hostPort());
        lang = std::make_unique<Lang>(ctx->prefs(), locale);
        ctx->setLang(lang.get());
        root = std::make_unique<RootView>(*ctx);
        root->resize(400, 700);
        ctx->setUi(&root->uiPort());

        // The expiry is counted from the manual clock, one hour ahead. The 10 s that a test moves
        // the clock forward leave the token valid.
        ctx->config().setToken(makeJwt(clock->nowSeconds() + 3600), QStringLiteral("refresh-1"));
        UserInfoType profile;
        profile.username = username;
        // Must be in place before the page opens, because the page decides then whether to offer
        // the choice of method.
        ctx->userInfo().updateInfo(profile);

        nav().registerScreen<PwdStubScreen>(QStringLiteral("ConnectScreen"));
        nav().registerScreen<PwdStubScreen>(QStringLiteral("EnterScreen"));
        nav().registerScreen<ChangePwdScreen>(QStringLiteral("ChangePwdScreen"));
        // The real quick login page, since one test reads the cooldown from its button.
        nav().registerScreen<QuickScreen>(QStringLiteral("QuickScreen"));
        nav().start(QStringLiteral("/"));
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root.get()));
    }
    ~Fixture()
    {
        // The root is destroyed while context and language still exist. Clearing the pointers
        // afterwards keeps the context from holding on to the UI port that went with the root.
        root.reset();
        ctx->setUi(nullptr);
        ctx->setLang(nullptr);
    }

    Navigator &nav() const { return root->navigator(); }
    MessageOverlay &overlay() const { return root->messageOverlay(); }

    // Gives null when the page did not come up, so each test checks the result before using it.
    ChangePwdScreen *open()
    {
        nav().push(QStringLiteral("ChangePwdScreen"));
        nav().finishTransition();
        QCoreApplication::processEvents(); // first-frame callback
        return qobject_cast<ChangePwdScreen *>(nav().currentScreen());
    }
    void back()
    {
        // Clicks the page's own back button. That may only change the form, or it may leave the
        // page; finishing the transition covers the second case.
        QTest::mouseClick(find<QWidget>(nav().currentWidget(), "changePwdBack"), Qt::LeftButton);
        QCoreApplication::processEvents();
        nav().finishTransition();
    }

    // Searches all descendants and gives null when no child has both this name and this type.
    template<typename T>
    static T *find(QWidget *w, const char *name)
    {
        return w->findChild<T *>(QString::fromLatin1(name));
    }
    static bool shown(QWidget *screen, const char *name)
    {
        QWidget *w = find<QWidget>(screen, name);
        // Asks about visibility relative to the screen, so a widget inside a hidden form counts as
        // hidden too. A name that does not exist also gives false.
        return w && w->isVisibleTo(screen);
    }
    static void type(QWidget *screen, const char *name, const QString &text)
    {
        auto *edit = find<QLineEdit>(screen, name);
        // Typing adds to the present text, and fields keep theirs between attempts and forms, so
        // the field is emptied first.
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    static QString error(QWidget *screen, const char *field)
    {
        // The message label carries the field's name plus "Error": "changePwdNew" has
        // "changePwdNewError". The joined name is a temporary that lives until the call is done.
        QLabel *l = find<QLabel>(screen, (QByteArray(field) + "Error").constData());
        // A hidden label counts as no error, whatever text it still holds.
        return l && l->isVisibleTo(screen) ? l->text() : QString();
    }
};

} // namespace

class TestChangePwdScreen : public QObject {
    Q_OBJECT
private slots:
    void mobileAccountChoosesAndBackReturnsToChoice();
    void otherAccountOpensOnOldPasswordForm();
    void codeFormShowsMaskedReceiver_data();
    void codeFormShowsMaskedReceiver();
    void validationLinesAndNothingSent();
    void refusalKeepsUserOnForm();
    void spinnerWhileChanging();
    void successSignsOutToEntryScreen();
    void chineseCharactersDropped();
    void codeSentHereCoolsDownQuickLogin();
    void textsFollowLanguage();
    void shots();
    void cleanupTestCase() { m_backend.reset(); }

private:
    TestHttpsServer &backend()
    {
        // Started on first use and then kept for all tests of the class; cleanupTestCase stops it.
        if (!m_backend) {
            m_backend = std::make_unique<TestHttpsServer>();
            if (!m_backend->start())
                qFatal("test server did not start");
        }
        return *m_backend;
    }
    std::unique_ptr<TestHttpsServer> m_backend;
};

void TestChangePwdScreen::mobileAccountChoosesAndBackReturnsToChoice()
{
    Fixture f(backend(), QStringLiteral("13812345678"));
    ChangePwdScreen *s = f.open();
    QVERIFY(s);
    QVERIFY(f.shown(s, "changePwdModeSwitch"));
    QVERIFY(!f.shown(s, "changePwdForm"));

    QTest::mouseClick(f.find<QWidget>(s, "changePwdUsePwd"), Qt::LeftButton);
    QVERIFY(f.shown(s, "changePwdForm"));
    QVERIFY(f.shown(s, "changePwdOld"));
    QVERIFY(!f.shown(s, "changePwdCode"));
    QVERIFY(!f.shown(s, "changePwdReceiver"));
    // Typed only to be found again after the change of form further down.
    f.type(s, "changePwdNew", QStringLiteral("abc123"));

    f.back(); // back to the choice, not off the page
    QCOMPARE(f.nav().currentRouteName(), QStringLiteral("ChangePwdScreen"));
    QVERIFY(f.shown(s, "changePwdModeSwitch"));

    // The second form is chosen in the same page, so this also checks that fields of the first one
    // are hidden again.
    QTest::mouseClick(f.find<QWidget>(s, "changePwdUseCode"), Qt::LeftButton);
    QVERIFY(f.shown(s, "changePwdCode"));
    QVERIFY(!f.shown(s, "changePwdOld"));
    // Field texts survive mode changes.
    QCOMPARE(f.find<QLineEdit>(s, "changePwdNew")->text(), QStringLiteral("abc123"));

    f.back();
    QCOMPARE(f.nav().currentRouteName(), QStringLiteral("ChangePwdScreen"));
    // The third press: the first two went from a form back to the choice, and only from the choice
    // does the button leave.
    f.back(); // now it leaves
    QTRY_COMPARE(f.nav().currentRouteName(), QStringLiteral("ConnectScreen"));
}

void TestChangePwdScreen::otherAccountOpensOnOldPasswordForm()
{
    Fixture f(backend(), QStringLiteral("zhangsan"));
    ChangePwdScreen *s = f.open();
    QVERIFY(s);
    // An account that can't receive a code sees neither the choice nor the code field.
    QVERIFY(!f.shown(s, "changePwdModeSwitch"));
    QVERIFY(f.shown(s, "changePwdOld"));
    QVERIFY(!f.shown(s, "changePwdCode"));
    f.back(); // no choice to return to: leaves at once
    QTRY_COMPARE(f.nav().currentRouteName(), QStringLiteral("ConnectScreen"));
}

// Only accounts that are offered the choice appear here, because the test reaches the code form
// through its button.
void TestChangePwdScreen::codeFormShowsMaskedReceiver_data()
{
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("receiver");
    QTest::newRow("mobile") << "13812345678" << "138****5678";
    // Characters four to seven become stars: "+86" stays, "1381" is hidden and "2345678" stays.
    QTest::newRow("+86") << "+8613812345678" << "+86****2345678";
    QTest::newRow("two-character local part") << "ab@corp.cn" << "a****b@corp.cn";
    QTest::newRow("one-character local part") << "a@corp.cn" << "a@corp.cn";
}

void TestChangePwdScreen::codeFormShowsMaskedReceiver()
{
    QFETCH(QString, username);
    QFETCH(QString, receiver);
    Fixture f(backend(), username);
    ChangePwdScreen *s = f.open();
    QVERIFY(s);
    QTest::mouseClick(f.find<QWidget>(s, "changePwdUseCode"), Qt::LeftButton);
    QVERIFY(f.shown(s, "changePwdReceiver"));
    QCOMPARE(f.find<QLabel>(s, "changePwdReceiver")->text(), receiver);
    auto *send = f.find<QPushButton>(s, "changePwdSendCode");
    // Each fixture has a new folder and so starts without a stored send time; the button must be
    // usable at once.
    QVERIFY(send->isEnabled());
    QCOMPARE(send->text(), QStringLiteral("发送验证码"));
}

void TestChangePwdScreen::validationLinesAndNothingSent()
{
    Fixture f(backend(), QStringLiteral("13812345678"), QStringLiteral("en_US"));
    ChangePwdScreen *s = f.open();
    QVERIFY(s);
    QTest::mouseClick(f.find<QWidget>(s, "changePwdUsePwd"), Qt::LeftButton);
    // Submits the empty form. All messages appear together, so the user doesn't learn of the
    // errors one by one.
    QTest::mouseClick(f.find<QWidget>(s, "changePwdSubmit"), Qt::LeftButton);
    QCOMPARE(f.error(s, "changePwdOld"), QStringLiteral("Please input Password"));
    QCOMPARE(f.error(s, "changePwdNew"), QStringLiteral("Please input Password"));
    QCOMPARE(f.error(s, "changePwdRepeat"), QStringLiteral("Please input Password"));

    f.type(s, "changePwdOld", QStringLiteral("oldpass"));
    // Six characters, so the length is right and only the underscore breaks the format.
    f.type(s, "changePwdNew", QStringLiteral("abc_12"));
    f.type(s, "changePwdRepeat", QStringLiteral("ABC_12"));
    // Enter in a field acts like the button.
    QTest::keyClick(f.find<QLineEdit>(s, "changePwdRepeat"), Qt::Key_Return);
    QCOMPARE(f.error(s, "changePwdOld"), QString());
    QCOMPARE(f.error(s, "changePwdNew"), QStringLiteral("Format as numbers or letters 6 to 8 digits"));
    // The repeat is compared with the new password and not checked for format: "ABC_12" also has
    // an underscore, but the message is about the mismatch, here by case alone.
    QCOMPARE(f.error(s, "changePwdRepeat"), QStringLiteral("Password does not match"));

    // The messages follow the language.
    f.lang->switchLocale();
    // The message changes without another submit, so the page keeps both languages of it and not
    // just the text it showed.
    QCOMPARE(f.error(s, "changePwdNew"), QStringLiteral("格式为数字或字母6到8位"));

    // The code form checks the code, not the old password.
    f.back();
    QTest::mouseClick(f.find<QWidget>(s, "changePwdUseCode"), Qt::LeftButton);
    QCOMPARE(f.error(s, "changePwdNew"), QString()); // a new form starts clean
    // Both passwords have to be typed again, as the fields still hold the rejected texts from the
    // other form.
    f.type(s, "changePwdNew", QStringLiteral("abc123"));
    f.type(s, "changePwdRepeat", QStringLiteral("abc123"));
    QTest::mouseClick(f.find<QWidget>(s, "changePwdSubmit"), Qt::LeftButton);
    // In Chinese because the language was switched above.
    QCOMPARE(f.error(s, "changePwdCode"), QStringLiteral("请填写验证码"));
    QCOMPARE(f.error(s, "changePwdNew"), QString());
    // Lets anything already queued run before the requests are counted.
    QCoreApplication::processEvents();
    QCOMPARE(f.server.requestCount(), 0);
}

void TestChangePwdScreen::refusalKeepsUserOnForm()
{
    Fixture f(backend(), QStringLiteral("zhangsan"));
    // The backend's msg differs from the page's own text on purpose of the check below: for this
    // code the msg must not be shown.
    f.server.reply("PUT", kScreenByOldPath, Reply::json({{"code", 800006}, {"msg", "wrong"}}));
    ChangePwdScreen *s = f.open();
    QVERIFY(s);
    f.type(s, "changePwdOld", QStringLiteral("bad-old"));
    f.type(s, "changePwdNew", QStringLiteral("abc123"));
    f.type(s, "changePwdRepeat", QStringLiteral("abc123"));
    QTest::mouseClick(f.find<QWidget>(s, "changePwdSubmit"), Qt::LeftButton);
    // Waits for the kind of message first; its text is then compared without another wait.
    QTRY_COMPARE(f.overlay().kind(), MessageOverlay::Kind::error);
    QCOMPARE(f.overlay().text(), QStringLiteral("原密码错误"));
    QVERIFY(!s->flow().isChanging());
    // Three times the sign-out delay, 1200 ms in all. A sign-out started by mistake would have
    // shown by then.
    QTest::qWait(int(f.ctx->timing.afterPasswordChange.count()) * 3);
    QCOMPARE(f.nav().currentRouteName(), QStringLiteral("ChangePwdScreen"));
    // The typed text stays, so the user can correct it instead of starting over.
    QCOMPARE(f.find<QLineEdit>(s, "changePwdOld")->text(), QStringLiteral("bad-old"));
    QVERIFY(!f.ctx->config().accessToken.isEmpty());
    QCOMPARE(f.server.requestsTo(kScreenByOldPath).size(), 1);
}

void TestChangePwdScreen::spinnerWhileChanging()
{
    Fixture f(backend(), QStringLiteral("zhangsan"));
    // The delay gives the test 300 ms to look at the busy page. Code 1 has no text of its own and
    // msg is empty, which leads to the general message at the end.
    f.server.reply("PUT", kScreenByOldPath, Reply::json({{"code", 1}, {"msg", ""}}).after(std::chrono::milliseconds(300)));
    ChangePwdScreen *s = f.open();
    QVERIFY(s);
    f.type(s, "changePwdOld", QStringLiteral("old-pass"));
    f.type(s, "changePwdNew", QStringLiteral("abc123"));
    f.type(s, "changePwdRepeat", QStringLiteral("abc123"));
    auto *submit = f.find<QPushButton>(s, "changePwdSubmit");
    QTest::mouseClick(submit, Qt::LeftButton);
    // Checked without waiting: the page turns busy within the click itself, and that closes the
    // gap for a second one.
    QVERIFY(f.shown(s, "changePwdSpinner"));
    QVERIFY(!submit->isEnabled());
    // The spinner takes the place of the label, which has to come back afterwards.
    QVERIFY(submit->text().isEmpty());
    // No second request while the first runs, not even by Enter.
    QTest::keyClick(f.find<QLineEdit>(s, "changePwdRepeat"), Qt::Key_Return);
    // The pipeline's own loading overlay stays off.
    QVERIFY(f.overlay().kind() != MessageOverlay::Kind::spinner);
    // The spinner goes away on a refusal too; otherwise the form could not be used again.
    QTRY_VERIFY(!f.shown(s, "changePwdSpinner"));
    QVERIFY(submit->isEnabled());
    QCOMPARE(submit->text(), QStringLiteral("修改"));
    QCOMPARE(f.overlay().text(), QStringLiteral("未知错误"));
    // Counted after the answer, so a second request caused by the Enter key would be included.
    QCOMPARE(f.server.requestsTo(kScreenByOldPath).size(), 1);
}

void TestChangePwdScreen::successSignsOutToEntryScreen()
{
    Fixture f(backend(), QStringLiteral("alice@example.com"), QStringLiteral("en_US"));
    f.server.reply("PUT", kScreenByCodePath, Reply::json({{"code", 0}}));
    ChangePwdScreen *s = f.open();
    QVERIFY(s);
    QTest::mouseClick(f.find<QWidget>(s, "changePwdUseCode"), Qt::LeftButton);
    // With the code form chosen, the old password stays empty and must not hold up the submit.
    f.type(s, "changePwdCode", QStringLiteral("123456"));
    f.type(s, "changePwdNew", QStringLiteral("Abc12345"));
    f.type(s, "changePwdRepeat", QStringLiteral("Abc12345"));
    QTest::mouseClick(f.find<QWidget>(s, "changePwdSubmit"), Qt::LeftButton);
    // Appears as soon as the answer is in. The 400 ms delay starts only then, which leaves time
    // for the checks below.
    QTRY_COMPARE(f.overlay().kind(), MessageOverlay::Kind::success);
    QCOMPARE(f.overlay().text(), QStringLiteral("The modification is successful, please log in again"));
    // Still here with the tokens until the delay is over.
    QCOMPARE(f.nav().currentRouteName(), QStringLiteral("ChangePwdScreen"));
    QVERIFY(!f.ctx->config().accessToken.isEmpty());
    QTRY_COMPARE(f.nav().currentRouteName(), QStringLiteral("EnterScreen"));
    // The entry screen is the only one on the stack, so no way leads back to a page of the
    // signed-out user.
    QCOMPARE(f.nav().stackDepth(), 1);
    QVERIFY(f.ctx->config().accessToken.isEmpty());
    QVERIFY(f.ctx->config().refreshToken.isEmpty());
    const auto reqs = f.server.requestsTo(kScreenByCodePath);
    QCOMPARE(reqs.size(), 1);
    // The whole body is compared: the full address goes out although the page shows it masked, and
    // neither the old password nor the repeat is included.
    QCOMPARE(QString::fromUtf8(reqs[0].body),
             QStringLiteral(R"({"purpose":32,"code":"123456","receiver":"alice@example.com","newPassword":"Abc12345"})"));
}

void TestChangePwdScreen::chineseCharactersDropped()
{
    Fixture f(backend(), QStringLiteral("zhangsan"));
    ChangePwdScreen *s = f.open();
    QVERIFY(s);
    // The code field is filled as well, although this account never sees it: the field exists in
    // both forms and is only hidden.
    for (const char *name : {"changePwdOld", "changePwdNew", "changePwdRepeat", "changePwdCode"}) {
        auto *edit = f.find<QLineEdit>(s, name);
        edit->clear();
        // Puts the text in at once, as pasting does, so the filter has to work on a mixed piece
        // and not just on single keys.
        edit->insert(QStringLiteral("ab密码12"));
        // Only the two Chinese characters are removed; the text around them is kept and closes up.
        QCOMPARE(edit->text(), QStringLiteral("ab12"));
    }
    // Passwords are hidden while typing, but the code stays readable, so it can be compared with
    // the message it came in.
    QCOMPARE(f.find<QLineEdit>(s, "changePwdNew")->echoMode(), QLineEdit::Password);
    QCOMPARE(f.find<QLineEdit>(s, "changePwdCode")->echoMode(), QLineEdit::Normal);
}

void TestChangePwdScreen::codeSentHereCoolsDownQuickLogin()
{
    Fixture f(backend(), QStringLiteral("13812345678"));
    f.server.reply("POST", kScreenSendPath, Reply::json({{"code", 0}}));
    ChangePwdScreen *s = f.open();
    QVERIFY(s);
    QTest::mouseClick(f.find<QWidget>(s, "changePwdUseCode"), Qt::LeftButton);
    auto *send = f.find<QPushButton>(s, "changePwdSendCode");
    QTest::mouseClick(send, Qt::LeftButton);
    // The text stays at "60s" for the checks because the tick is set to 60 s in pageTiming().
    QTRY_COMPARE(send->text(), QStringLiteral("60s"));
    QVERIFY(!send->isEnabled());
    const auto reqs = f.server.requestsTo(kScreenSendPath);
    QCOMPARE(reqs.size(), 1);
    QCOMPARE(QString::fromUtf8(reqs[0].body), QStringLiteral(R"({"to":"13812345678","purpose":17})"));
    // The stored time of the send is all that the two pages share.
    QCOMPARE(f.ctx->prefs().getInt(PrefKey::SPKey_SendTime), std::optional<qint64>(f.clock->nowMs()));

    // Leave, and open the quick login page 10 seconds later.
    f.back();
    // The second press leaves the page; the first one only went from the code form to the choice.
    f.back();
    QTRY_COMPARE(f.nav().currentRouteName(), QStringLiteral("ConnectScreen"));
    // Moves time for the new page without waiting. The old countdown doesn't matter here, since
    // its page is gone.
    f.clock->advanceMs(10'000);
    f.nav().push(QStringLiteral("QuickScreen"), QVariantMap{{QStringLiteral("x"), 200}, {QStringLiteral("y"), 400}});
    f.nav().finishTransition();
    QCoreApplication::processEvents();
    auto *quick = qobject_cast<QuickScreen *>(f.nav().currentScreen());
    QVERIFY(quick);
    // The remaining time is worked out from the stored send time: 10 s after the send, 49 is
    // shown, one less than 60 - 10.
    QCOMPARE(f.find<QPushButton>(quick, "quickSendCode")->text(), QStringLiteral("49s"));
}

void TestChangePwdScreen::textsFollowLanguage()
{
    Fixture f(backend(), QStringLiteral("13812345678"), QStringLiteral("en_US"));
    ChangePwdScreen *s = f.open();
    QVERIFY(s);
    QCOMPARE(f.find<QLabel>(s, "changePwdTitle")->text(), QStringLiteral("Change password"));
    QCOMPARE(f.find<QAbstractButton>(s, "changePwdUsePwd")->text(),
             QStringLiteral("Use the original password to change the password"));
    QCOMPARE(f.find<QAbstractButton>(s, "changePwdUseCode")->text(),
             QStringLiteral("Use verification code to modify password"));
    // The remaining texts belong to the code form, so it is opened before they are read.
    QTest::mouseClick(f.find<QWidget>(s, "changePwdUseCode"), Qt::LeftButton);
    QCOMPARE(f.find<QPushButton>(s, "changePwdSendCode")->text(), QStringLiteral("Send verification code"));
    QCOMPARE(f.find<QLineEdit>(s, "changePwdCode")->placeholderText(),
             QStringLiteral("Please fill in the verification code"));
    QCOMPARE(f.find<QPushButton>(s, "changePwdSubmit")->text(), QStringLiteral("Change"));
    f.lang->switchLocale();
    // Read on the same page without reopening it: the widgets already there must take the new
    // language.
    QCOMPARE(f.find<QLabel>(s, "changePwdTitle")->text(), QStringLiteral("修改密码"));
    QCOMPARE(f.find<QPushButton>(s, "changePwdSendCode")->text(), QStringLiteral("发送验证码"));
    QCOMPARE(f.find<QPushButton>(s, "changePwdSubmit")->text(), QStringLiteral("修改"));
    QCOMPARE(s->flow().mode(), Mode::code); // the switch keeps the state
}

// The page as a person sees it: the choice, the old-password form with its
// messages and the code form, in both languages. With CORVANET_SHOTS_DIR set
// the pictures are saved there.
void TestChangePwdScreen::shots()
{
    // Empty when the variable is not set. The pictures are taken all the same, as the checks at
    // the end need one of them.
    const QString dir = qEnvironmentVariable("CORVANET_SHOTS_DIR");
    for (const QString locale : {QStringLiteral("zh_CN"), QStringLiteral("en_US")}) {
        // A new application for each language, destroyed at the end of the round before the next
        // one clears the server.
        Fixture f(backend(), QStringLiteral("13812345678"), locale);
        ChangePwdScreen *s = f.open();
        QVERIFY(s);
        // The first two letters, "zh" or "en", are enough to keep the two sets of files apart.
        const QString lang = locale.left(2);
        QList<QPair<QString, QImage>> pictures;
        pictures.append({QStringLiteral("choice"), f.root->grab().toImage()});
        QTest::mouseClick(f.find<QWidget>(s, "changePwdUsePwd"), Qt::LeftButton);
        // Three characters are too few, so the picture shows the format message here and the
        // request for input on the empty fields.
        f.type(s, "changePwdNew", QStringLiteral("abc"));
        QTest::mouseClick(f.find<QWidget>(s, "changePwdSubmit"), Qt::LeftButton);
        QCoreApplication::processEvents();
        pictures.append({QStringLiteral("pwd"), f.root->grab().toImage()});
        f.back();
        QTest::mouseClick(f.find<QWidget>(s, "changePwdUseCode"), Qt::LeftButton);
        QCoreApplication::processEvents();
        pictures.append({QStringLiteral("code"), f.root->grab().toImage()});
        for (const auto &[name, image] : pictures) {
            // With the choice page in Chinese the name becomes "changepwd_choice_zh.png".
            if (!dir.isEmpty())
                QVERIFY(image.save(dir + QStringLiteral("/changepwd_%1_%2.png").arg(name, lang)));
        }
        // The change button is dark navy and the whole form fits the window.
        auto *submit = f.find<QWidget>(s, "changePwdSubmit");
        // A point 8 pixels from the left edge at half height, which lies on the button's
        // background and not on the centred label. It is mapped to the root because the pictures
        // show the whole window.
        const QPoint centre = submit->mapTo(f.root.get(), QPoint(8, submit->height() / 2));
        // Uses the last picture, the code form, as that is the form on screen when the button's
        // position is taken. Lightness runs from 0 to 255.
        QVERIFY(pictures.last().second.pixelColor(centre).lightness() < 60);
        // 700 is the height the Fixture gives the window; a lower edge beyond it would be cut off.
        QVERIFY(submit->mapTo(f.root.get(), QPoint(0, submit->height())).y() <= 700);
    }
}

CORVANET_TEST_MAIN(TestChangePwdScreen)
#include "tst_changepwdscreen.moc"
