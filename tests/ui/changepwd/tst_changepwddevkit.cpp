// The change password page against the devkit backend (corvanet-devserver):
// a real sign-in, then a change by old password and one by verification
// code, each checked by signing in again with the new password.

#include "app/AppContext.h"
#include "core/api/Api.h"
#include "core/api/HttpClient.h"
#include "core/logging/AppLogger.h"
#include "core/storage/Config.h"
#include "core/storage/UserInfo.h"
#include "support/DevServer.h"
#include "support/TestEnv.h"
#include "ui/l10n/Lang.h"
#include "ui/screens/changepwd/ChangePwdScreen.h"
#include "ui/shell/MessageOverlay.h"
#include "ui/shell/Navigator.h"
#include "ui/shell/RootView.h"
#include "support/TestMain.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace corvanet;
using namespace corvanet::test;

namespace {

// Exercises the change password page through its real widgets and a real backend process. Each
// test builds a Client, which joins an AppContext, a Lang and a RootView to the server, signs in
// through the API, opens the page and works its fields by object name. The outcome is read from
// the message overlay, the current route and the cleared token, then confirmed by new pre-logins.
// Both tests share one server, so a changed password stays changed for the rest of the run; they
// use different accounts and so do not depend on their order.
class StubScreen : public Screen {
public:
    StubScreen(AppContext &ctx, Navigator &nav, const QVariant &) : Screen(ctx, nav) {}
};

// Starts from the fast test timings and overrides three. The backend timeout of 15 s equals the
// limit of the tests' longer waits. The 200 ms before the sign-out fall well inside the default
// wait of QTRY_COMPARE, which is used for the route afterwards.
Timing devkitTiming()
{
    Timing t = Timing::fast();
    t.backendTimeout = std::chrono::milliseconds(15000);
    t.toast = std::chrono::milliseconds(60000); // readable after the fact
    t.afterPasswordChange = std::chrono::milliseconds(200);
    return t;
}

// A text member of a JSON object; "" for anything else.
QString textOf(const Json &j, const char *key)
{
    // The order of the checks matters: a key may be looked up in a const object only once it is
    // known to be there, and get<std::string> throws on a value that is not a string.
    if (!j.is_object() || !j.contains(key) || !j[key].is_string())
        return {};
    return qs(j[key].get<std::string>());
}

// A client on the connect screen, not yet signed in, talking to the devkit.
struct Client {
    // Declared first so that it is destroyed last: the folder is removed only after the context
    // that was given its path is gone.
    QTemporaryDir dir;
    std::unique_ptr<AppContext> ctx;
    std::unique_ptr<Lang> lang;
    std::unique_ptr<RootView> root;

    // The order follows the dependencies: Lang needs the context's preferences, RootView needs the
    // context, and the context then needs the root's UI port. The screens are registered before
    // start() because navigation goes by their names.
    explicit Client(const DevServer &server)
    {
        ctx = std::make_unique<AppContext>(fakePlatform(dir.path()), devkitTiming(), nullptr);
        ctx->logger().setConsoleSink([](const QString &) {});
        QCoro::waitFor(ctx->config().init());
        // CA file and host are set before the first request, so every call this client makes goes
        // to the devkit.
        ctx->httpClient().setExtraCaFiles({server.caFile()});
        ctx->httpClient().setDefaultHost(server.apiHost());
        lang = std::make_unique<Lang>(ctx->prefs(), QStringLiteral("zh_CN"));
        ctx->setLang(lang.get());
        root = std::make_unique<RootView>(*ctx);
        root->resize(400, 700);
        ctx->setUi(&root->uiPort());
        nav().registerScreen<StubScreen>(QStringLiteral("ConnectScreen"));
        nav().registerScreen<StubScreen>(QStringLiteral("EnterScreen"));
        nav().registerScreen<ChangePwdScreen>(QStringLiteral("ChangePwdScreen"));
        nav().start(QStringLiteral("/"));
        root->show();
    }
    ~Client()
    {
        // The root goes first, while the context and the language its screens use still exist. The
        // two pointers are then cleared so that the context keeps none to the destroyed UI port or
        // to the Lang, which is destroyed right after this body.
        root.reset();
        ctx->setUi(nullptr);
        ctx->setLang(nullptr);
    }
    Navigator &nav() const { return root->navigator(); }
    MessageOverlay &overlay() const { return root->messageOverlay(); }

    // Pre-login; the answer's code, and the authKey on success.
    std::pair<qint64, QString> preLogin(const QString &user, const QString &password)
    {
        // Blocks until the answer is in. -1 stands both for no answer and for an answer without a
        // code, so it can't be mistaken for success, which is 0. A refusal usually leaves the
        // second value empty, as textOf gives "" for a missing authKey.
        const auto r = QCoro::waitFor(ctx->api().preLogin(Json{{"username", ss(user)}, {"password", ss(password)}}));
        if (!r)
            return {-1, {}};
        return {r->code().value_or(-1), textOf(r->data(), "authKey")};
    }

    // Password sign-in into one organization, then the profile, as a sign-in ends.
    bool signIn(const QString &user, const QString &password, const QString &orgId)
    {
        const auto [code, authKey] = preLogin(user, password);
        if (code != 0)
            return false;
        const Config &c = ctx->config();
        // The final login takes the authKey from the pre-login in its password field, not the
        // password the user typed. The two steps therefore can't be swapped or run alone.
        const auto fin = QCoro::waitFor(ctx->api().orgFinalLogin(Json{{"username", ss(user)},
                                                                      {"password", ss(authKey)},
                                                                      {"mfaKey", ""},
                                                                      {"authType", "confirm_org"},
                                                                      {"orgId", ss(orgId)},
                                                                      {"clientId", ss(c.clientId)},
                                                                      {"osType", ss(c.osType)},
                                                                      {"version", ss(Api::clientVersion())},
                                                                      {"osVersion", ss(c.osVersion)},
                                                                      {"model", ss(c.model)}}));
        if (!fin || !fin->isSuccess())
            return false;
        // The tokens are stored before the profile is fetched, as that request is made for the
        // signed-in user.
        ctx->config().setToken(textOf(fin->data(), "accessToken"), textOf(fin->data(), "refreshToken"));
        QCoro::waitFor(ctx->userInfo().fetchUserInfo());
        // A wrong or missing profile counts as a failed sign-in, because the page takes the
        // account it works on from here.
        return ctx->userInfo().value().username == user;
    }

    // Finishes the transition at once and lets queued events run, so the page is ready for clicks
    // on return. Gives null if another screen is on top, which is why callers check the result.
    ChangePwdScreen *open()
    {
        nav().push(QStringLiteral("ChangePwdScreen"));
        nav().finishTransition();
        QCoreApplication::processEvents();
        return qobject_cast<ChangePwdScreen *>(nav().currentScreen());
    }

    template<typename T>
    static T *find(QWidget *w, const char *name)
    {
        return w->findChild<T *>(QString::fromLatin1(name));
    }
    static void type(QWidget *screen, const char *name, const QString &text)
    {
        // The name must be that of a line edit inside the screen; the result is used without a
        // check.
        auto *edit = find<QLineEdit>(screen, name);
        // Key clicks add to what the field holds. Without the clear, typing "carol123" after
        // "wrong99" would give "wrong99carol123".
        edit->clear();
        QTest::keyClicks(edit, text);
    }
};

// The last code the devkit "sent" to `to`, from its outbox file.
QString lastCode(const DevServer &server, const QString &to)
{
    QFile f(server.dataPath(QStringLiteral("outbox.jsonl")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QString code;
    // Reads the whole file and lets later lines overwrite earlier ones, so the newest code for
    // this receiver wins. Lines that don't parse, such as the empty piece after the last line
    // break, are passed over. With no match the result stays empty.
    for (const QByteArray &line : f.readAll().split('\n')) {
        const auto j = parseJson(line);
        if (j && textOf(*j, "to") == to)
            code = textOf(*j, "code");
    }
    return code;
}

} // namespace

class TestChangePwdDevkit : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void byOldPassword();
    void byVerificationCode();

private:
    DevServer m_server;
};

void TestChangePwdDevkit::initTestCase()
{
    // Skipping in initTestCase skips the whole class, so the tests need no check of their own.
    if (!DevServer::available())
        QSKIP("the devkit is not part of this build");
    // On a failed start the server's own output becomes the failure message.
    QVERIFY2(m_server.start(), qPrintable(m_server.output()));
}

void TestChangePwdDevkit::byOldPassword()
{
    Client c(m_server);
    QVERIFY(c.signIn(QStringLiteral("13800138001"), QStringLiteral("carol123"), QStringLiteral("org-corva-hq")));
    ChangePwdScreen *s = c.open();
    QVERIFY(s);
    // A mobile number opens on the choice of method, so the form has to be picked first.
    QTest::mouseClick(c.find<QWidget>(s, "changePwdUsePwd"), Qt::LeftButton);

    // A wrong old password: the backend refuses, the user stays on the form.
    c.type(s, "changePwdOld", QStringLiteral("wrong99"));
    // New password and repeat must pass the page's own checks (8 letters and digits, both equal),
    // or no request would reach the backend to be refused.
    c.type(s, "changePwdNew", QStringLiteral("Carol999"));
    c.type(s, "changePwdRepeat", QStringLiteral("Carol999"));
    QTest::mouseClick(c.find<QWidget>(s, "changePwdSubmit"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(c.overlay().text(), QStringLiteral("原密码错误"), 15000);
    QCOMPARE(c.nav().currentRouteName(), QStringLiteral("ChangePwdScreen"));

    // Only the old password is typed again; the other two fields still hold "Carol999" from the
    // refused attempt.
    c.type(s, "changePwdOld", QStringLiteral("carol123"));
    QTest::keyClick(c.find<QLineEdit>(s, "changePwdOld"), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(c.overlay().text(), QStringLiteral("修改成功,请重新登录"), 15000);
    // The route changes after the success message, once the 200 ms delay is over, hence a wait of
    // its own.
    QTRY_COMPARE(c.nav().currentRouteName(), QStringLiteral("EnterScreen"));
    QVERIFY(c.ctx->config().accessToken.isEmpty());

    // The new password signs in, the old one no longer does.
    QCOMPARE(c.preLogin(QStringLiteral("13800138001"), QStringLiteral("carol123")).first, 500210);
    QCOMPARE(c.preLogin(QStringLiteral("13800138001"), QStringLiteral("Carol999")).first, 0);
}

void TestChangePwdDevkit::byVerificationCode()
{
    Client c(m_server);
    const QString user = QStringLiteral("dave@corvanet.test");
    QVERIFY(c.signIn(user, QStringLiteral("dave1234"), QStringLiteral("org-nord-eng")));
    ChangePwdScreen *s = c.open();
    QVERIFY(s);
    QTest::mouseClick(c.find<QWidget>(s, "changePwdUseCode"), Qt::LeftButton);
    // The mask keeps the first and last letter of the local part and puts four stars between them,
    // whatever the number hidden: "dave" hides two.
    QCOMPARE(c.find<QLabel>(s, "changePwdReceiver")->text(), QStringLiteral("d****e@corvanet.test"));

    auto *send = c.find<QPushButton>(s, "changePwdSendCode");
    QTest::mouseClick(send, Qt::LeftButton);
    // A disabled button ending in "s" means the countdown runs, so the send was accepted and the
    // code can be looked up. The number itself is left open, since real time passes here.
    QTRY_VERIFY_WITH_TIMEOUT(send->text().endsWith(QLatin1Char('s')) && !send->isEnabled(), 15000);
    const QString code = lastCode(m_server, user);
    // Stops here if the outbox held no code, instead of failing later on an empty field.
    QCOMPARE(code.size(), 6);

    c.type(s, "changePwdCode", code);
    c.type(s, "changePwdNew", QStringLiteral("Dave5678"));
    c.type(s, "changePwdRepeat", QStringLiteral("Dave5678"));
    QTest::mouseClick(c.find<QWidget>(s, "changePwdSubmit"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(c.overlay().text(), QStringLiteral("修改成功,请重新登录"), 15000);
    QTRY_COMPARE(c.nav().currentRouteName(), QStringLiteral("EnterScreen"));
    QVERIFY(c.ctx->config().accessToken.isEmpty());

    // The refusal of the old password shows that the change replaced it on the server and did not
    // just add a second one.
    QCOMPARE(c.preLogin(user, QStringLiteral("dave1234")).first, 500210);
    QCOMPARE(c.preLogin(user, QStringLiteral("Dave5678")).first, 0);
}

CORVANET_TEST_MAIN(TestChangePwdDevkit)
#include "tst_changepwddevkit.moc"
