// The messenger QR login screen against a scripted web engine: the order of
// the key request, reveal, navigation rules, redirect, code exchange and
// leaving, without starting Chromium (tst_qrwebengine.cpp does that).

#include "QrFixture.h"

#include "core/storage/PrefKeys.h"
#include "core/storage/UserInfo.h"
#include "ui/screens/qrlogin/QrLoginFlow.h"
#include "ui/shell/MyAlertDialog.h"
#include "support/TestMain.h"

#include <QAbstractButton>
#include <QDir>
#include <QUrlQuery>

using namespace corvanet;
using namespace corvanet::test;

namespace {
const QString kQrPage = QStringLiteral("https://127.0.0.1:9/devkit/messenger/login?channel=X&receipt=rcpt-1");
}

// Each test builds a fresh QrFixture, sets the server's answers, opens the screen and waits for
// the scripted view, which exists only once the key answer is in. From then on the test plays the
// page through gesture(), navigate() and finish(). navigate() returns whether the address may load
// in the view; false means the screen refused it or took it over. Results are read from the
// server's recorded requests, the overlay, the navigator and the console lines.
class TestQrLoginScreen : public QObject {
    Q_OBJECT

private slots:
    void keyRequestCreatesTheViewInItsDataFolder_data()
    {
        QTest::addColumn<bool>("withProfile");
        QTest::newRow("USERPROFILE set") << true;
        QTest::newRow("no USERPROFILE") << false;
    }
    void keyRequestCreatesTheViewInItsDataFolder()
    {
        QFETCH(bool, withProfile);
        QrFixture::Options options;
        options.withProfile = withProfile;
        QrFixture f(options);
        f.serveKey(kQrPage, QStringLiteral("localhost"), QStringLiteral("rcpt-9"));
        auto *screen = f.open(QStringLiteral("FEISHU"));
        QVERIFY(screen);
        // Opening the screen only starts the key request; the view follows when the answer has
        // arrived, hence the retry.
        QTRY_VERIFY(f.fakeRuntime.lastView());

        const auto requests = f.server.requestsTo(qrpaths::key);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].queryValue(QStringLiteral("orgId")), QStringLiteral("org-7"));
        QCOMPARE(requests[0].queryValue(QStringLiteral("scene")), QStringLiteral("1"));
        // The key request is made before anyone is signed in and must carry no cookie.
        QVERIFY(!requests[0].hasHeader("cookie"));

        const QString base = f.dir.path() + (withProfile ? QStringLiteral("/Profile") : QStringLiteral("/AppData"));
        // The expected path is cleaned, because the engine must be given a normalised folder. The
        // base depends on the row: /Profile when there is a user profile, /AppData otherwise.
        const QString folder = QDir::cleanPath(base + QStringLiteral("/CorvanetData/webview"));
        // Equality with a one-element list also proves that the environment was created once. The
        // same holds for the loads and the console lines below.
        QCOMPARE(f.fakeRuntime.environments, QStringList{folder});
        FakeQrWebView *view = f.fakeRuntime.lastView();
        QCOMPARE(view->dataFolder, folder);
        QCOMPARE(view->loads, QList<QUrl>{QUrl(kQrPage)});
        QCOMPARE(view->objectName(), QStringLiteral("qrWebView"));
        QCOMPARE(screen->qrAddress(), kQrPage);
        QCOMPARE(screen->redirectDomain(), QStringLiteral("localhost"));
        QCOMPARE(screen->receipt(), QStringLiteral("rcpt-9"));
        QCOMPARE(f.consoleLines, QStringList{kQrPage});
    }

    // DingTalk and Feishu show their page as soon as the key answer is in;
    // WeCom only once the script ran and the wait after it passed.
    void pageRevealRules_data()
    {
        QTest::addColumn<QString>("channel");
        QTest::newRow("FEISHU") << QStringLiteral("FEISHU");
        QTest::newRow("DINGTALK") << QStringLiteral("DINGTALK");
        QTest::newRow("WX_PROVIDER") << QStringLiteral("WX_PROVIDER");
    }
    void pageRevealRules()
    {
        QFETCH(QString, channel);
        const bool weCom = channel == QStringLiteral("WX_PROVIDER");
        QrFixture::Options options;
        // The wait after the script is made long enough to look at the state between the script
        // and the reveal.
        options.otpWebWait = std::chrono::milliseconds(300);
        QrFixture f(options);
        f.serveKey(kQrPage);
        auto *screen = f.open(channel);
        QVERIFY(screen);
        // Before the key answer the page is hidden for all three messengers; they differ only from
        // the answer on.
        QCOMPARE(screen->pageOpacity(), 0.0);
        QTRY_VERIFY(f.fakeRuntime.lastView());
        FakeQrWebView *view = f.fakeRuntime.lastView();

        // Key answer in, page not loaded yet.
        QCOMPARE(screen->pageOpacity(), weCom ? 0.0 : 1.0);
        QCOMPARE(f.loadingShown(), weCom);
        QVERIFY(!f.root->findChild<QWidget *>(QStringLiteral("qrCover"))->isVisible() || weCom);

        // A page of another host finishing changes nothing.
        view->current = QUrl(QStringLiteral("https://elsewhere.example/frame"));
        view->finish();
        // The 400 ms exceed the 300 ms wait after a script, so a reveal wrongly started by the
        // foreign page would have happened by now.
        QTest::qWait(400);
        QVERIFY(view->scripts.isEmpty());
        QCOMPARE(screen->pageOpacity(), weCom ? 0.0 : 1.0);

        // The same signal, now with the key page's own host as the current address: this is what
        // makes the WeCom script run.
        view->current = QUrl(kQrPage);
        view->finish();
        if (!weCom) {
            QVERIFY(view->scripts.isEmpty());
            return;
        }
        // The script is already recorded when finish() returns. The reveal is not: it follows
        // after the 300 ms set above.
        QCOMPARE(view->scripts, QStringList{QrLoginFlow::weComScript()});
        // Right after the script: still hidden behind the indicator.
        QCOMPARE(screen->pageOpacity(), 0.0);
        QVERIFY(f.loadingShown());
        QTRY_COMPARE(screen->pageOpacity(), 1.0);
        QVERIFY(!f.loadingShown());
        QVERIFY(!f.root->findChild<QWidget *>(QStringLiteral("qrCover"))->isVisible());

        // Every later finished load of the page runs the script again.
        view->finish();
        QCOMPARE(view->scripts.size(), 2);
    }

    void failedKeyRequestClosesTheScreen_data()
    {
        // The second row has code 0 in its body, so the HTTP status alone has to make the request
        // fail.
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("code");
        QTest::newRow("refused") << 200 << 800301;
        QTest::newRow("HTTP 500") << 500 << 0;
    }
    void failedKeyRequestClosesTheScreen()
    {
        QFETCH(int, status);
        QFETCH(int, code);
        QrFixture f;
        f.server.reply("GET", qrpaths::key,
                       TestHttpsServer::Reply::json(Json{{"code", code}, {"msg", "x"}, {"data", nullptr}}, status));
        QVERIFY(f.open(QStringLiteral("WX_PROVIDER")));
        QTRY_COMPARE(f.nav().currentRouteName(), QStringLiteral("EnterScreen"));
        // The key request answers a refusal with the general "no configuration" text even for
        // 800301, the code which the exchange reports as an unknown organization.
        if (status == 200)
            QCOMPARE(f.overlay().text(), QStringLiteral("未找到相关配置"));
        QVERIFY(!f.loadingShown());
        // No view may be created without a page address to show.
        QVERIFY(f.fakeRuntime.views.isEmpty());
    }

    void navigationPolicy()
    {
        // The flag tells whether the address stays in the view. QUrl lower-cases schemes, so
        // "HTTPS" is an ordinary web address, and a relative address has no scheme that could send
        // it outside.
        const QList<QPair<QString, bool>> table = {
            {QStringLiteral("https://127.0.0.1:9/other"), true},
            {QStringLiteral("http://example.com/"), true},
            {QStringLiteral("about:blank"), true},
            {QStringLiteral("data:text/html,hi"), true},
            {QStringLiteral("file:///tmp/x.html"), true},
            {QStringLiteral("relative/page"), true},
            {QStringLiteral("HTTPS://example.com/"), true},
            {QStringLiteral("wxwork://open?x=1"), false},
            {QStringLiteral("mailto:a@b.c"), false},
            {QStringLiteral("javascript:alert(1)"), false},
        };
        QrFixture f;
        f.serveKey(kQrPage);
        auto *screen = f.open(QStringLiteral("FEISHU"));
        QVERIFY(screen);
        QTRY_VERIFY(f.fakeRuntime.lastView());
        FakeQrWebView *view = f.fakeRuntime.lastView();

        // The list grows over the loop and is compared whole each time, so a repeated or
        // unexpected launch fails at the address that caused it.
        QList<QUrl> launched;
        for (const auto &[address, stays] : table) {
            // The view is put back on the key page before each entry. The later check of url()
            // then shows that a refused navigation has left the page where it was.
            view->current = QUrl(kQrPage);
            // As from a click on a link: the address is the user's choice.
            view->gesture();
            QVERIFY2(view->navigate(QUrl(address)) == stays, qPrintable(address));
            if (!stays) {
                launched << QUrl(address);
                QTRY_COMPARE(f.urls().launched, launched);
                QVERIFY(f.consoleLines.contains(QStringLiteral("launchUrl:") + QUrl(address).toString()));
                QCOMPARE(view->url(), QUrl(kQrPage));
            }
        }
        // One more turn of the event loop catches a launch that comes late, after the last
        // comparison.
        QTest::qWait(20);
        QCOMPARE(f.urls().launched, launched);
        QCOMPARE(f.nav().currentWidget(), screen);
        // None of these addresses lies on the redirect domain, so no code may have been sent.
        QCOMPARE(f.server.requestsTo(qrpaths::exchange).size(), 0);
    }

    // Addresses outside the web view go to the desktop only after a click (or
    // key press) in the page, one per click: a script cannot start handlers
    // on its own or over and over. The main frame may open any of them within
    // a moment of the click; frames, and navigations long after it, only the
    // messengers' own schemes.
    void externalAddressesNeedAGesture_data()
    {
        // "click": the user presses in the page; "wait": longer than a click
        // counts for; "main <address>" / "frame <address>": a navigation of
        // the main frame or of a sub-frame.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("launched");
        // Without a click even the messengers' own schemes stay closed, in the main frame as well
        // as in a sub-frame.
        QTest::newRow("no click")
            << QStringList{"main mailto:a@b.c", "main wxwork://open", "frame dingtalk://x"} << QStringList{};
        // The first mailto spends the click. The second finds none left, and neither does wxwork,
        // although its scheme is a messenger's.
        QTest::newRow("one click, one launch")
            << QStringList{"click", "main mailto:a@b.c", "main mailto:x@y.z", "main wxwork://again"}
            << QStringList{"mailto:a@b.c"};
        QTest::newRow("every click once")
            << QStringList{"click", "main corvanetdemo://1", "main corvanetdemo://2", "click", "main corvanetdemo://3"}
            << QStringList{"corvanetdemo://1", "corvanetdemo://3"};
        // Refused addresses spend nothing: mailto and ms-settings are turned down, the click is
        // still there for wxwork, and dingtalk then comes too late.
        QTest::newRow("frames: messenger schemes only")
            << QStringList{"click", "frame mailto:a@b.c", "frame ms-settings:privacy", "frame wxwork://open",
                           "frame dingtalk://y"}
            << QStringList{"wxwork://open"};
        // The click does not vanish with its time window; it narrows to the messenger schemes.
        // mailto is refused, LARK uses the click up, and feishu gets nothing.
        QTest::newRow("long after the click: messenger schemes only")
            << QStringList{"click", "wait", "main mailto:a@b.c", "main LARK://applink", "main feishu://x"}
            << QStringList{"LARK://applink"};
        QTest::newRow("web addresses spend no click")
            << QStringList{"click", "main https://127.0.0.1:9/next", "frame about:blank", "main mailto:a@b.c"}
            << QStringList{"mailto:a@b.c"};
    }
    void externalAddressesNeedAGesture()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, launched);
        QrFixture::Options options;
        // Shortened so that the 400 ms of a "wait" step lie clearly beyond it, while steps without
        // a wait between them stay within it.
        options.webGestureWindow = std::chrono::milliseconds(150);
        QrFixture f(options);
        f.serveKey(kQrPage);
        auto *screen = f.open(QStringLiteral("DINGTALK"));
        QVERIFY(screen);
        QTRY_VERIFY(f.fakeRuntime.lastView());
        FakeQrWebView *view = f.fakeRuntime.lastView();

        for (const QString &step : steps) {
            if (step == QStringLiteral("click")) {
                view->gesture();
            } else if (step == QStringLiteral("wait")) {
                QTest::qWait(400);
            } else {
                // Everything after the first space is the address; the word before it decides
                // below whether the main frame or a sub-frame navigates.
                const QUrl url(step.section(QLatin1Char(' '), 1));
                // An external address is refused to the view whether or not it is launched, so the
                // return value depends on the address alone and not on clicks.
                const bool web = QrLoginFlow::staysInView(url);
                QVERIFY2(view->navigate(url, step.startsWith(QStringLiteral("main "))) == web, qPrintable(step));
            }
        }
        QTest::qWait(30);
        QList<QUrl> expected;
        // The first console line is the page address from the opening. Each launch adds one line,
        // and a refused address adds none.
        QStringList lines{kQrPage};
        for (const QString &address : launched) {
            expected << QUrl(address);
            lines << QStringLiteral("launchUrl:") + QUrl(address).toString();
        }
        QCOMPARE(f.urls().launched, expected);
        QCOMPARE(f.consoleLines, lines);
        QCOMPARE(f.nav().currentWidget(), screen);
    }

    // The page's redirect may come more than once (a frame or a script
    // repeating it) while its code is being exchanged; the code is spent by
    // the first exchange.
    void oneExchangeAtATime()
    {
        QrFixture f;
        f.serveKey(kQrPage);
        // The answer is held back for 300 ms, so that the repeated redirects below fall into a
        // running exchange.
        f.server.reply("POST", qrpaths::exchange,
                       QrFixture::refuse(800302, QStringLiteral("授权码无效")).after(std::chrono::milliseconds(300)));
        auto *screen = f.open(QStringLiteral("FEISHU"));
        QVERIFY(screen);
        QTRY_VERIFY(f.fakeRuntime.lastView());
        FakeQrWebView *view = f.fakeRuntime.lastView();

        const QUrl redirect(QStringLiteral("https://localhost:9/cb?code=abc&state=rcpt-1"));
        QVERIFY(!view->navigate(redirect));
        // The second redirect comes at once, before the indicator has been seen. The exchange must
        // therefore be marked as running as soon as the first redirect is taken.
        QVERIFY(!view->navigate(redirect));
        QTRY_VERIFY(f.loadingShown());
        // Neither a repeat nor one without a code disturbs the running exchange.
        QVERIFY(!view->navigate(redirect));
        // With no exchange running, a redirect without a code closes the screen. During one it
        // must be swallowed, or it would throw away a sign-in that may still succeed.
        QVERIFY(!view->navigate(QUrl(QStringLiteral("https://localhost:9/cb?state=rcpt-1"))));
        QTRY_COMPARE(f.overlay().text(), QStringLiteral("授权码无效"));
        QTest::qWait(50);
        QCOMPARE(f.server.requestsTo(qrpaths::exchange).size(), 1);
        // The page is stopped by the redirect that starts the exchange; the swallowed repeats do
        // not stop it again.
        QCOMPARE(view->stops, 1);
        QCOMPARE(f.nav().currentWidget(), screen);
        QVERIFY(!f.loadingShown());

        // Once it is over, the redirect of a new scan is exchanged.
        f.server.reply("POST", qrpaths::exchange, QrFixture::refuse(800301, QString()));
        // The refused exchange left the screen open and ready, so a redirect with another code is
        // sent. Had the running mark stayed set, this one would be swallowed as well.
        QVERIFY(!view->navigate(QUrl(QStringLiteral("https://localhost:9/cb?code=def&state=rcpt-1"))));
        QTRY_COMPARE(f.overlay().text(), QStringLiteral("组织不存在"));
        const auto sent = f.server.requestsTo(qrpaths::exchange);
        QCOMPARE(sent.size(), 2);
        QCOMPARE(qs(sent[1].json()["code"].get<std::string>()), QStringLiteral("def"));
        QCOMPARE(f.nav().currentWidget(), screen);
    }

    void redirectWithoutCodeClosesTheScreen()
    {
        QrFixture f;
        // This domain is matched inside the host, so both static.redirect.example and
        // sso.redirect.example fit it. Only the kind of frame and the missing code decide what
        // happens below.
        f.serveKey(kQrPage, QStringLiteral("redirect.example"));
        QVERIFY(f.open(QStringLiteral("FEISHU")));
        QTRY_VERIFY(f.fakeRuntime.lastView());
        FakeQrWebView *view = f.fakeRuntime.lastView();

        // A frame of the page on that domain is not the redirect.
        QVERIFY(view->navigate(QUrl(QStringLiteral("https://static.redirect.example/x")), false));
        // In the main frame the address counts as the redirect. It has no code to exchange, so the
        // screen closes with the "no configuration" text.
        QVERIFY(!view->navigate(QUrl(QStringLiteral("https://sso.redirect.example/cb?state=1"))));
        QTRY_COMPARE(f.nav().currentRouteName(), QStringLiteral("EnterScreen"));
        QCOMPARE(f.overlay().text(), QStringLiteral("未找到相关配置"));
        QCOMPARE(f.server.requestsTo(qrpaths::exchange).size(), 0);
    }

    void exchangeRefusals_data()
    {
        // QTest compares a cell's type with its column's type exactly, so the numbers below need
        // the qint64 cast.
        QTest::addColumn<qint64>("code");
        QTest::addColumn<QString>("msg");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("shown");
        QTest::newRow("800301 zh") << qint64(800301) << "" << true << QStringLiteral("组织不存在");
        QTest::newRow("800301 en") << qint64(800301) << "" << false << QStringLiteral("Organization does not exist");
        QTest::newRow("800012 zh") << qint64(800012) << "x" << true
                                   << QStringLiteral("Login failed: User does not exist");
        QTest::newRow("800012 en") << qint64(800012) << "x" << false << QStringLiteral("Login Failed");
        // A code without a text of its own shows the server's "msg" unchanged. When that is empty,
        // the general text for the current language takes its place.
        QTest::newRow("other with msg") << qint64(800302) << "授权码无效" << true << QStringLiteral("授权码无效");
        QTest::newRow("other without msg") << qint64(5) << "" << false << QStringLiteral("Unknown mistake");
    }
    void exchangeRefusals()
    {
        QFETCH(qint64, code);
        QFETCH(QString, msg);
        QFETCH(bool, chinese);
        QFETCH(QString, shown);
        QrFixture f;
        // The language is switched before the screen opens, so the refusal is worded in it from
        // the start.
        if (!chinese)
            f.lang->switchLocale();
        f.serveKey(kQrPage, QStringLiteral("localhost"), QStringLiteral("rcpt-3"));
        // The delay leaves time to see the indicator while the exchange runs.
        f.server.reply("POST", qrpaths::exchange, QrFixture::refuse(code, msg).after(std::chrono::milliseconds(150)));
        auto *screen = f.open(QStringLiteral("DINGTALK"));
        QVERIFY(screen);
        QTRY_VERIFY(f.fakeRuntime.lastView());
        FakeQrWebView *view = f.fakeRuntime.lastView();

        // The code travels encoded as "c%2B1" and has to reach the server as "c+1", so it is
        // decoded exactly once on the way.
        QVERIFY(!view->navigate(QUrl(QStringLiteral("https://localhost:9/cb?code=c%2B1&state=rcpt-3"))));
        QTRY_VERIFY(f.loadingShown());
        QCOMPARE(view->stops, 1);
        QTRY_COMPARE(f.overlay().text(), shown);
        QVERIFY(!f.loadingShown());
        QCOMPARE(f.nav().currentWidget(), screen);

        const auto sent = f.server.requestsTo(qrpaths::exchange);
        QCOMPARE(sent.size(), 1);
        QVERIFY(!sent[0].hasHeader("cookie"));
        const Json body = sent[0].json();
        QStringList keys;
        for (const auto &item : body.items())
            keys << qs(item.key());
        // The list is compared in order, which fixes both the set of members and their sequence.
        // An object with sorted keys would begin with clientId and fail here.
        QCOMPARE(keys, (QStringList{"code", "receipt", "clientId", "osType", "version", "osVersion", "model"}));
        QCOMPARE(qs(body["code"].get<std::string>()), QStringLiteral("c+1"));
        // The receipt comes from the key answer and not from the redirect's address.
        QCOMPARE(qs(body["receipt"].get<std::string>()), QStringLiteral("rcpt-3"));
        QCOMPARE(qs(body["version"].get<std::string>()), QStringLiteral("26.7.0"));
        QCOMPARE(qs(body["clientId"].get<std::string>()), f.ctx->config().clientId);
        QCOMPARE(qs(body["osType"].get<std::string>()), f.ctx->config().osType);
        QCOMPARE(qs(body["osVersion"].get<std::string>()), f.ctx->config().osVersion);
        QCOMPARE(qs(body["model"].get<std::string>()), f.ctx->config().model);
        // A refused exchange must leave no token behind.
        QVERIFY(f.ctx->config().accessToken.isEmpty());
    }

    void successfulExchangeSignsIn()
    {
        QrFixture f;
        // The token has to be a well-formed JWT with an expiry ahead, here one hour; a plain text
        // in its place ends the sign-in, as exchangeWithBadTokensDoesNotHang shows.
        const QString access = makeJwt(QDateTime::currentSecsSinceEpoch() + 3600, QStringLiteral("wendy"));
        f.serveKey(kQrPage);
        f.server.reply("POST", qrpaths::exchange,
                       QrFixture::ok(Json{{"accessToken", ss(access)}, {"refreshToken", "refresh-7"}}));
        f.server.reply("GET", qrpaths::profile, QrFixture::profileOk());
        QVERIFY(f.open(QStringLiteral("WX_PROVIDER")));
        QTRY_VERIFY(f.fakeRuntime.lastView());
        FakeQrWebView *view = f.fakeRuntime.lastView();
        // The WeCom page is brought to its reveal first. With the opening's indicator gone, the
        // check at the end speaks of the exchange alone.
        view->finish();
        QTRY_VERIFY(!f.loadingShown());

        QVERIFY(!view->navigate(QUrl(QStringLiteral("https://localhost:9/cb?code=abc&state=rcpt-1"))));
        QTRY_COMPARE(f.nav().currentRouteName(), QStringLiteral("ConnectScreen"));
        // The connect screen replaces the login screens and does not lie on top of them, so back
        // cannot lead to the QR page.
        QCOMPARE(f.nav().stackDepth(), 1);
        QCOMPARE(f.ctx->config().accessToken, access);
        QCOMPARE(f.ctx->config().refreshToken, QStringLiteral("refresh-7"));
        QCOMPARE(f.ctx->userInfo().value().username, QStringLiteral("wendy"));
        QVERIFY(!f.loadingShown());
    }

    // The sign-in goes on after the exchange until the profile step ends. A
    // redirect the page repeats meanwhile must not send the spent code again
    // (its refusal would cover the sign-in); once the profile step has ended
    // without signing in, a new scan is exchanged.
    void noSecondExchangeWhileTheSignInEnds_data()
    {
        QTest::addColumn<bool>("profileRefused");
        QTest::newRow("profile answered") << false;
        QTest::newRow("profile refused") << true;
    }
    void noSecondExchangeWhileTheSignInEnds()
    {
        QFETCH(bool, profileRefused);
        QrFixture f;
        const QString access = makeJwt(QDateTime::currentSecsSinceEpoch() + 3600, QStringLiteral("wendy"));
        f.serveKey(kQrPage);
        f.server.reply("POST", qrpaths::exchange,
                       QrFixture::ok(Json{{"accessToken", ss(access)}, {"refreshToken", "refresh-7"}}));
        // The profile answer is delayed in both rows, which opens the gap between a finished
        // exchange and the end of the sign-in.
        f.server.reply("GET", qrpaths::profile,
                       (profileRefused ? QrFixture::refuse(5011011) : QrFixture::profileOk())
                           .after(std::chrono::milliseconds(400)));
        auto *screen = f.open(QStringLiteral("FEISHU"));
        QVERIFY(screen);
        QTRY_VERIFY(f.fakeRuntime.lastView());
        FakeQrWebView *view = f.fakeRuntime.lastView();

        const QUrl redirect(QStringLiteral("https://localhost:9/cb?code=abc&state=rcpt-1"));
        QVERIFY(!view->navigate(redirect));
        // The profile request proves that the exchange has been answered. A guard that covered
        // only the exchange itself would be down by now.
        QTRY_COMPARE(f.server.requestsTo(qrpaths::profile).size(), 1);
        // The profile step runs: the page repeats its redirect, then another.
        QVERIFY(!view->navigate(redirect));
        // A different code is held off as well: the guard looks at the running sign-in, not at
        // whether the code is the same.
        QVERIFY(!view->navigate(QUrl(QStringLiteral("https://localhost:9/cb?code=xyz&state=rcpt-1"))));
        if (!profileRefused) {
            QTRY_COMPARE(f.nav().currentRouteName(), QStringLiteral("ConnectScreen"));
            QCOMPARE(f.ctx->config().accessToken, access);
        } else {
            // The refusal's own text must be the one shown. A repeated exchange would have put its
            // refusal over it.
            QTRY_COMPARE(f.overlay().text(), QStringLiteral("VPN用户已到期"));
            QCOMPARE(f.nav().currentWidget(), screen);
        }
        // Time for a wrongly sent exchange to reach the server before the requests are counted.
        QTest::qWait(100);
        QCOMPARE(f.server.requestsTo(qrpaths::exchange).size(), 1);
        QVERIFY(!f.loadingShown());
        if (!profileRefused)
            return;

        // The sign-in has ended without success: a new scan brings a new code.
        f.server.reply("POST", qrpaths::exchange, QrFixture::refuse(800301, QString()));
        // The refused profile step has to release the guard, or the user could scan again without
        // effect until the screen was reopened.
        QVERIFY(!view->navigate(QUrl(QStringLiteral("https://localhost:9/cb?code=def&state=rcpt-1"))));
        QTRY_COMPARE(f.overlay().text(), QStringLiteral("组织不存在"));
        const auto sent = f.server.requestsTo(qrpaths::exchange);
        QCOMPARE(sent.size(), 2);
        QCOMPARE(qs(sent[1].json()["code"].get<std::string>()), QStringLiteral("def"));
    }

    // Without a data-protection key (the keyring is locked) the sign-in still
    // reaches the connect screen with its profile, held for this run; the user
    // is told that it will not be remembered, and nothing is stored.
    void signInWithoutAKeyIsKeptForTheRun()
    {
        QrFixture::Options options;
        // Set in the options because the key is missing from the start, before the context stores
        // anything.
        options.keyringLocked = true;
        QrFixture f(options);
        const QString access = makeJwt(QDateTime::currentSecsSinceEpoch() + 3600, QStringLiteral("wendy"));
        f.serveKey(kQrPage);
        f.server.reply("POST", qrpaths::exchange,
                       QrFixture::ok(Json{{"accessToken", ss(access)}, {"refreshToken", "refresh-7"}}));
        f.server.reply("GET", qrpaths::profile, QrFixture::profileOk());
        QVERIFY(f.open(QStringLiteral("DINGTALK")));
        QTRY_VERIFY(f.fakeRuntime.lastView());

        // The redirect has no "state" here; the code alone is enough to start the exchange.
        QVERIFY(!f.fakeRuntime.lastView()->navigate(QUrl(QStringLiteral("https://localhost:9/cb?code=abc"))));
        QTRY_COMPARE(f.nav().currentRouteName(), QStringLiteral("ConnectScreen"));
        QCOMPARE(f.ctx->config().accessToken, access);
        // The password comes from the profile answer and is held in memory, which is what the
        // connect screen can work with during this run.
        QCOMPARE(f.ctx->userInfo().value().password, QStringLiteral("tunnel"));
        QCOMPARE(f.ctx->userInfo().value().username, QStringLiteral("wendy"));
        QCOMPARE(f.overlay().text(), QStringLiteral("无法使用系统密钥，本次登录不会被记住"));
        // An absent entry and an empty one both pass: what matters is that neither the token nor
        // the password is written.
        QVERIFY(f.prefs().getString(PrefKey::SPKey_TOKEN).value_or(QString()).isEmpty());
        QVERIFY(f.prefs().getString(PrefKey::SPKey_PASSWORD).value_or(QString()).isEmpty());
    }

    // Tokens that are not tokens: the sign-in stops there, nothing is stored
    // and the indicator goes.
    void exchangeWithBadTokensDoesNotHang()
    {
        QrFixture f;
        f.serveKey(kQrPage);
        // The access token is no JWT and the refresh token is a number. The answer's code still
        // says success, so the check has to look at the tokens themselves.
        f.server.reply("POST", qrpaths::exchange, QrFixture::ok(Json{{"accessToken", "nope"}, {"refreshToken", 5}}));
        auto *screen = f.open(QStringLiteral("FEISHU"));
        QVERIFY(screen);
        QTRY_VERIFY(f.fakeRuntime.lastView());
        QVERIFY(!f.fakeRuntime.lastView()->navigate(QUrl(QStringLiteral("https://localhost:9/cb?code=abc"))));
        QTRY_COMPARE(f.overlay().text(), QStringLiteral("未知错误"));
        QVERIFY(!f.loadingShown());
        QCOMPARE(f.nav().currentWidget(), screen);
        // The sign-in stops before the profile step, as there is no usable token to ask with.
        QCOMPARE(f.server.requestsTo(qrpaths::profile).size(), 0);
        // Nothing is stored: the next start must not count as signed in.
        QVERIFY(f.ctx->config().accessToken.isEmpty());
        // Stricter than the locked-keyring test: the entry must not exist at all.
        QVERIFY(!f.prefs().getString(PrefKey::SPKey_TOKEN));
    }

    // A cancelled navigation ends as a failed load of the WeCom page, which
    // runs the script again; that must not take the exchange's indicator down.
    void laterPageLoadsKeepTheExchangeIndicator()
    {
        QrFixture f;
        f.serveKey(kQrPage);
        // The exchange is never answered, so the indicator has to stay up for the rest of the
        // test.
        f.server.reply("POST", qrpaths::exchange, TestHttpsServer::Reply::hang());
        QVERIFY(f.open(QStringLiteral("WX_PROVIDER")));
        QTRY_VERIFY(f.fakeRuntime.lastView());
        FakeQrWebView *view = f.fakeRuntime.lastView();
        view->finish();
        // Waiting for the opening's indicator to go makes sure that the one seen after the
        // redirect belongs to the exchange.
        QTRY_VERIFY(!f.loadingShown());

        QVERIFY(!view->navigate(QUrl(QStringLiteral("https://localhost:9/cb?code=abc"))));
        QTRY_VERIFY(f.loadingShown());
        view->finish(false);
        // Leaves time for the wait after the second script to run out, because its end is the
        // moment that could take the indicator down.
        QTest::qWait(400);
        // One run for the first load and one for the failed one: the script did run again, so the
        // check of the indicator is not empty.
        QCOMPARE(view->scripts.size(), 2);
        QVERIFY(f.loadingShown());
    }

    void leavingAsksFirst()
    {
        QrFixture f;
        f.serveKey(kQrPage);
        auto *screen = f.open(QStringLiteral("FEISHU"));
        QVERIFY(screen);
        QTRY_VERIFY(!f.loadingShown());
        // False means that the screen has to ask before it is left, which holds once the page is
        // shown.
        QVERIFY(!screen->mayLeave());

        // The answer is prepared before the click, as the dialog opens as a result of it. A "no"
        // must leave both the screen and its need to ask unchanged.
        MyAlertDialog::answerNext(f.nav(), false);
        QTest::mouseClick(screen->findChild<QAbstractButton *>(QStringLiteral("qrBack")), Qt::LeftButton);
        QTest::qWait(50);
        QCOMPARE(f.nav().currentWidget(), screen);
        QVERIFY(!screen->mayLeave());

        QPointer<MyAlertDialog> dialog;
        QTest::mouseClick(screen->findChild<QAbstractButton *>(QStringLiteral("qrBack")), Qt::LeftButton);
        // The inner parentheses hold an assignment: the retry repeats the lookup until a dialog
        // exists and keeps it for the checks below.
        QTRY_VERIFY((dialog = MyAlertDialog::current(f.nav())));
        QCOMPARE(dialog->title(), QStringLiteral("返回"));
        QCOMPARE(dialog->content(), QStringLiteral("确认返回到上一页吗"));
        dialog->tapConfirm();
        QTRY_COMPARE(f.nav().currentRouteName(), QStringLiteral("EnterScreen"));
    }

    // The screen closes by itself (a redirect without a code) while its back
    // dialog is open: the dialog goes with it instead of staying over the
    // page below, where its confirm would do nothing.
    void backDialogGoesWhenTheScreenClosesItself()
    {
        QrFixture f;
        f.serveKey(kQrPage, QStringLiteral("redirect.example"));
        auto *screen = f.open(QStringLiteral("FEISHU"));
        QVERIFY(screen);
        QTRY_VERIFY(f.fakeRuntime.lastView());
        QTRY_VERIFY(!f.loadingShown());

        QPointer<MyAlertDialog> dialog;
        QTest::mouseClick(screen->findChild<QAbstractButton *>(QStringLiteral("qrBack")), Qt::LeftButton);
        QTRY_VERIFY((dialog = MyAlertDialog::current(f.nav())));
        QCOMPARE(dialog->content(), QStringLiteral("确认返回到上一页吗"));

        // The page goes on working behind the dialog, so a redirect can still close the screen
        // while the user is being asked.
        QVERIFY(!f.fakeRuntime.lastView()->navigate(QUrl(QStringLiteral("https://sso.redirect.example/cb?state=1"))));
        QTRY_COMPARE(f.nav().currentRouteName(), QStringLiteral("EnterScreen"));
        QCOMPARE(f.overlay().text(), QStringLiteral("未找到相关配置"));
        QVERIFY(!MyAlertDialog::current(f.nav()));
        // No layer of any kind may remain on the overlay host, since one left behind would cover
        // the entry screen.
        QVERIFY(ModalLayer::openOn(f.nav().overlayHost()).isEmpty());
        QrFixture::settle();
        // Closed is not enough: after the pending events have run, the dialog object itself must
        // be deleted, which the QPointer shows by turning null.
        QVERIFY(dialog.isNull());
        // The screen was removed once. A second removal, by the dialog's confirm for example,
        // would not fit this depth.
        QCOMPARE(f.nav().stackDepth(), 1);
    }

    void withoutEngineSaysSoAndLeavesAtOnce()
    {
        QrFixture f;
        f.serveKey(kQrPage);
        // The source is replaced before the screen opens, so the load fails from the beginning,
        // with no runtime and a reason in its place.
        f.source = [] { return QrWebRuntimeLoad{nullptr, QStringLiteral("no plugin")}; };
        auto *screen = f.open(QStringLiteral("WX_PROVIDER"));
        QVERIFY(screen);
        QTRY_VERIFY(!screen->messageText().isEmpty());
        QVERIFY(screen->messageText().contains(QStringLiteral("网页组件")));
        QVERIFY(f.root->findChild<QWidget *>(QStringLiteral("qrUnavailable"))->isVisible());
        QVERIFY(!f.loadingShown());
        // The engine is tried before the key is asked for, so a client that cannot show the page
        // does not request one.
        QCOMPARE(f.server.requestsTo(qrpaths::key).size(), 0);

        // The message follows a change of language while it is on screen and is not fixed when it
        // is first set.
        f.lang->switchLocale();
        QVERIFY(screen->messageText().startsWith(QStringLiteral("The web view could not be loaded")));

        // With no page there is no sign-in to lose, so this button leaves without the dialog.
        QTest::mouseClick(screen->findChild<QAbstractButton *>(QStringLiteral("qrUnavailableBack")), Qt::LeftButton);
        QTRY_COMPARE(f.nav().currentRouteName(), QStringLiteral("EnterScreen"));
        QVERIFY(!MyAlertDialog::current(f.nav()));
    }

    void weComPageThatNeverLoadsTimesOut()
    {
        QrFixture::Options options;
        // Short enough to run out within the test, yet long enough to see the loading state before
        // it does.
        options.webPageLoadLimit = std::chrono::milliseconds(300);
        QrFixture f(options);
        f.serveKey(kQrPage);
        auto *screen = f.open(QStringLiteral("WX_PROVIDER"));
        QVERIFY(screen);
        QTRY_VERIFY(f.fakeRuntime.lastView());
        // Up to the limit the indicator is all the user sees; the message must not come early.
        QVERIFY(f.loadingShown());
        QCOMPARE(screen->messageText(), QString());

        QTRY_VERIFY(!screen->messageText().isEmpty());
        QVERIFY(screen->messageText().contains(QStringLiteral("超时")));
        QVERIFY(!f.loadingShown());
        // The load is stopped when the limit runs out, so the engine does not work on behind the
        // message.
        QCOMPARE(f.fakeRuntime.lastView()->stops, 1);
        // Once the message is up, leaving needs no confirmation, and the back button below goes
        // straight to the entry screen.
        QVERIFY(screen->mayLeave());
        // A late finish does not bring the page back over the message.
        f.fakeRuntime.lastView()->finish();
        // The late finish could start the script and its reveal. The wait gives such a reveal time
        // to show before the opacity is checked.
        QTest::qWait(300);
        QCOMPARE(screen->pageOpacity(), 0.0);

        QTest::mouseClick(screen->findChild<QAbstractButton *>(QStringLiteral("qrBack")), Qt::LeftButton);
        QTRY_COMPARE(f.nav().currentRouteName(), QStringLiteral("EnterScreen"));
    }

    void revealedPageDoesNotTimeOut()
    {
        QrFixture::Options options;
        options.webPageLoadLimit = std::chrono::milliseconds(300);
        QrFixture f(options);
        f.serveKey(kQrPage);
        auto *screen = f.open(QStringLiteral("WX_PROVIDER"));
        QVERIFY(screen);
        QTRY_VERIFY(f.fakeRuntime.lastView());
        // The load finishes within the 300 ms limit, which has to end the limit together with the
        // indicator.
        f.fakeRuntime.lastView()->finish();
        QTRY_COMPARE(screen->pageOpacity(), 1.0);
        // 450 ms are longer than the whole limit, so a timer left running would have put up its
        // message by now.
        QTest::qWait(450);
        QCOMPARE(screen->messageText(), QString());
        // The page is in use, so leaving asks again; after a timeout it would not.
        QVERIFY(!screen->mayLeave());
    }

    void loadingIndicatorGoesWithTheScreen()
    {
        QrFixture f;
        f.serveKey(kQrPage);
        QVERIFY(f.open(QStringLiteral("WX_PROVIDER")));
        QTRY_VERIFY(f.fakeRuntime.lastView());
        // The page has not finished loading, so the indicator is still up when the screen is taken
        // away.
        QVERIFY(f.loadingShown());
        // The route is changed directly, without the back button or its dialog, so the screen's
        // own removal has to take the indicator down.
        f.nav().go(QStringLiteral("EnterScreen"));
        QrFixture::settle();
        QVERIFY(!f.loadingShown());
    }

    // The engine's untrusted certificates are accepted only under the extra CA
    // of the backend client, for the right host.
    void certificateHookTrustsOnlyTheExtraCa()
    {
        QrFixture f;
        TestHttpsServer stranger;
        QVERIFY(stranger.start());
        f.serveKey(kQrPage);
        QVERIFY(f.open(QStringLiteral("FEISHU")));
        QTRY_VERIFY(f.fakeRuntime.lastView());
        // A reference into the view's hooks: it is valid as long as the view lives, so the screen
        // must stay open through the checks.
        const auto &trust = f.fakeRuntime.lastView()->hooks.trustCertificate;
        // fromData() gives a list, passed on as the chain. It holds what the server's own PEM
        // holds, and the CA comes from the backend client.
        const auto ours = QSslCertificate::fromData(f.server.serverCertificatePem());
        const auto theirs = QSslCertificate::fromData(stranger.serverCertificatePem());
        QVERIFY(trust(ours, QStringLiteral("127.0.0.1")));
        QVERIFY(trust(ours, QStringLiteral("localhost")));
        // The right CA is not enough: the certificate must also name the host. The next check
        // turns this round, with a fitting host under a foreign CA.
        QVERIFY(!trust(ours, QStringLiteral("evil.example")));
        QVERIFY(!trust(theirs, QStringLiteral("127.0.0.1")));
    }
};

CORVANET_TEST_MAIN(TestQrLoginScreen)
#include "tst_qrloginscreen.moc"
