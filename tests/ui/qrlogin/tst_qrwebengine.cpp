// The QR login screen with the real web engine plugin (Qt WebEngine, on the
// offscreen platform), against messenger pages and a backend served by a
// TestHttpsServer whose CA only the backend client trusts.

#include "QrFixture.h"

#include "core/storage/UserInfo.h"
#include "ui/screens/qrlogin/QrLoginFlow.h"
#include "ui/screens/qrlogin/QrWebLoader.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <optional>

using namespace corvanet;
using namespace corvanet::test;

namespace {

// A messenger login page of our own with the elements the WeCom script
// rearranges, links of every kind the screen must handle, and a redirect.
QByteArray messengerPage()
{
    // The panel's border, shadow and page background are set to values the WeCom script must
    // change, so a script that does nothing cannot pass weComPageAfterTheScriptAndTheWait. There
    // is no viewport meta tag either, which means one found later was added. The scan links are
    // relative and resolve to the server that served the page.
    return QByteArrayLiteral(
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>messenger</title></head>"
        "<body style=\"margin:0;font-family:sans-serif;background:#dde3ea\">"
        "<div class=\"wwLogin_panel\" style=\"width:300px;margin:40px auto;background:#fff;border:2px solid #889;"
        "box-shadow:0 2px 10px rgba(0,0,0,.4);padding:12px;text-align:center\">"
        "<div class=\"wwLogin_panel_header\">test messenger</div>"
        "<div class=\"wwLogin_qrcode_head\"><h2>Scan to sign in</h2></div>"
        "<div style=\"width:160px;height:160px;margin:0 auto;background:"
        "repeating-linear-gradient(45deg,#222 0 8px,#fff 8px 16px)\"></div>"
        "<p class=\"wwLogin_qrcode_desc\">use the phone app</p>"
        "<a class=\"wwLogin_quick_btn\" href=\"#\"><span class=\"wwLogin_quick_open_wecom\">open the app</span></a>"
        "<p><a id=\"open-app\" href=\"corvanetdemo://open?x=1\">app</a> "
        "<a id=\"open-app-blank\" target=\"_blank\" href=\"corvanetdemo://blank\">app, new window</a> "
        "<a id=\"scan\" href=\"/m/scan?with=code\">scan</a> "
        "<a id=\"scan-nocode\" href=\"/m/scan\">scan, no code</a></p>"
        "<div class=\"wwLogin_frame_footer\">footer</div>"
        "</div></body></html>");
}

// A page whose scripts try to open outside addresses on their own, in the
// main frame and in a frame, over and over; and a link the user may click.
QByteArray eagerPage()
{
    // The timer retries about ten times a second for as long as the page lives. Its address
    // differs from the link's and from the frame's, so the launched list shows which of the three
    // got through.
    return QByteArrayLiteral(
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>eager</title></head><body>"
        "<p><a id=\"open-app\" href=\"corvanetdemo://open?x=1\" style=\"display:inline-block;padding:20px\">app</a></p>"
        "<iframe src=\"/m/frame\" style=\"width:200px;height:80px\"></iframe>"
        "<script>setInterval(function () { location.href = 'corvanetdemo://auto'; }, 100);</script>"
        "</body></html>");
}

// The frame runs the same kind of timer as eagerPage, but with another scheme and address, so an
// attempt from a sub-frame can be told from one of the main page.
QByteArray eagerFrame()
{
    return QByteArrayLiteral("<!DOCTYPE html><html><body>frame<script>"
                             "setInterval(function () { location.href = 'wxwork://frame'; }, 100);"
                             "</script></body></html>");
}

// The plugin check in initTestCase and the loads in the tests share this directory, so the file
// whose presence is checked is the one that gets loaded.
QString pluginDir()
{
    return webEnginePluginDir();
}

} // namespace

// Each test builds its own QrFixture and prepares it before opening the screen: the engine source,
// the page routes and the key answer must be in place when open() starts the flow. Tests then poll
// with the event loop running, because page loads, script results and server replies all arrive as
// events. The two load handlers at the end are members of the one test object, so they outlast a
// single test.
class TestQrWebEngine : public QObject {
    Q_OBJECT

    // Serves the messenger pages on `f.server` and answers the key request
    // with its login page.
    static void serveMessenger(QrFixture &f, std::chrono::milliseconds pageDelay = std::chrono::milliseconds(0))
    {
        // Pages come from hostPort() and the callback from localhostPort(), two names for the same
        // server, so a request to the callback would still be counted by f.server.
        const QString origin = QStringLiteral("https://") + f.server.hostPort();
        const QString callback = QStringLiteral("https://") + f.server.localhostPort() + QStringLiteral("/m/callback");
        f.server.reply("GET", QStringLiteral("/m/login"),
                       TestHttpsServer::Reply::text(messengerPage(), 200, "text/html; charset=utf-8").after(pageDelay));
        // Answers with a redirect whose query depends on the link: /m/scan?with=code leads to
        // /m/callback?code=abc&state=rcpt-1, and plain /m/scan to /m/callback?state=rcpt-1. The
        // state repeats the receipt given in the login page address below.
        f.server.route("GET", QStringLiteral("/m/scan"), [callback](const TestHttpsServer::Request &r) {
            const QString target = callback + (r.queryValue(QStringLiteral("with")) == QStringLiteral("code")
                                                   ? QStringLiteral("?code=abc&state=rcpt-1")
                                                   : QStringLiteral("?state=rcpt-1"));
            return TestHttpsServer::Reply::empty(302).withHeader("Location", target.toUtf8());
        });
        // This page exists so that a redirect that was followed would succeed and show up in the
        // request list; tests count requests here to prove it was stopped earlier.
        f.server.reply("GET", QStringLiteral("/m/callback"),
                       TestHttpsServer::Reply::text("<p>done</p>", 200, "text/html"));
        f.serveKey(origin + QStringLiteral("/m/login?receipt=rcpt-1"));
    }

    // Shortened or widened limits for tests with a screen. The 400 ms wait is what the WeCom test
    // measures, and the 20 s load limit lies above the 15 s the tests wait for a page, so a slow
    // load fails in the test's own wait first. The profile goes under HOME, and repeated calls
    // give the same path while HOME is unchanged.
    static QrFixture::Options options()
    {
        QrFixture::Options o;
        o.otpWebWait = std::chrono::milliseconds(400);
        o.webPageLoadLimit = std::chrono::milliseconds(20000);
        // A click reaches the engine's navigation a while later on a busy machine.
        o.webGestureWindow = std::chrono::milliseconds(5000);
        o.profileDir = qEnvironmentVariable("HOME") + QStringLiteral("/profile");
        return o;
    }

    // Must run before open(). The plugin is loaded when the fixture calls the source, not here,
    // and the lambda keeps a reference to the fixture, so it must not be called after the fixture
    // is gone.
    static void useEngine(QrFixture &f)
    {
        f.source = [&f] { return qrweb::loadRuntime(pluginDir(), f.ctx->logger()); };
    }

    // Waits (running events) until `condition` holds; false after `ms`.
    template<typename F>
    static bool waitUntil(F condition, int ms)
    {
        // The condition is tested before the deadline, so it is checked at least once even with ms
        // at 0. The deadline is only looked at between checks: a condition that itself waits, as
        // the one in waitForPage does, can overrun it.
        QDeadlineTimer deadline(ms);
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            QTest::qWait(10);
        }
        return true;
    }

    // Runs a script in the page and waits for its result (invalid after 10 s).
    static QVariant evaluate(ThirdPartyLoginScreen *screen, const QString &script)
    {
        // The result is shared with the callback because the callback may come after the wait has
        // given up and this function has returned. The optional tells "no answer yet" from an
        // answer that is itself an invalid QVariant, such as that of a script returning undefined.
        auto result = std::make_shared<std::optional<QVariant>>();
        screen->webView()->runJavaScript(script, [result](const QVariant &v) { *result = v; });
        waitUntil([&] { return result->has_value(); }, 10000);
        return result->value_or(QVariant());
    }

    // Clicks the page's element `id` with the mouse, as the user does.
    static bool clickElement(ThirdPartyLoginScreen *screen, const QString &id)
    {
        // Asks the page for the middle of the element's box: left 20 and width 100 give x = 70. If
        // the id does not exist the script throws, the result is not a list of two numbers, and
        // the function returns false without clicking.
        const QVariantList centre =
            evaluate(screen, QStringLiteral("(function () { var r = document.getElementById('%1')"
                                            ".getBoundingClientRect(); return [r.left + r.width / 2, "
                                            "r.top + r.height / 2]; })()")
                                 .arg(id))
                .toList();
        if (centre.size() != 2)
            return false;
        QWidget *view = screen->webView()->widget();
        // Qt WebEngine takes input in a child widget that the view names as its focus proxy; a
        // click sent to the outer view would not reach the page. The page coordinates are used as
        // widget coordinates unchanged, which holds while the page is shown unzoomed.
        QWidget *input = view->focusProxy() ? view->focusProxy() : view;
        QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(qRound(centre[0].toDouble()), qRound(centre[1].toDouble())));
        return true;
    }

    // Waits for the QR page (or the page at `path`) to be loaded in the view.
    static bool waitForPage(ThirdPartyLoginScreen *screen, const QString &path = QStringLiteral("/m/login"))
    {
        // The view is null until the screen has created it, so that is waited for first. The path
        // is compared before the script runs because a blank starting page also reports
        // "complete".
        return waitUntil([screen] { return screen->webView() != nullptr; }, 15000)
            && waitUntil(
                   [screen, path] {
                       return screen->webView()->url().path() == path
                           && evaluate(screen, QStringLiteral("document.readyState")).toString()
                           == QStringLiteral("complete");
                   },
                   15000);
    }

private slots:
    // A skip here makes Qt Test skip every test function of the class, so a build without the
    // plugin reports skipped tests, not failed ones.
    void initTestCase()
    {
        if (!QFileInfo::exists(qrweb::pluginFile(pluginDir())))
            QSKIP("the web engine plugin was not built (no Qt WebEngine)");
    }

    void engineLoads()
    {
        QrFixture f;
        // Loads the plugin directly, with no screen involved, so a broken plugin shows up here
        // with the loader's own error text.
        const auto load = qrweb::loadRuntime(pluginDir(), f.ctx->logger());
        QVERIFY2(load.runtime, qPrintable(load.error));
        QVERIFY(load.runtime->version().contains(QStringLiteral("Chromium")));
    }

    void feishuPageShowsAsSoonAsTheKeyIsIn()
    {
        QrFixture f(options());
        useEngine(f);
        // The login page is held back for 1.5 s, which leaves time to see the view already fully
        // opaque and the loading indicator gone before the page has arrived. The WeCom screen
        // behaves the other way round, as the next test shows.
        serveMessenger(f, std::chrono::milliseconds(1500));
        auto *screen = f.open(QStringLiteral("FEISHU"));
        QVERIFY(screen);
        QTRY_VERIFY_WITH_TIMEOUT(screen->webView(), 15000);
        // The page itself is still on its way.
        QCOMPARE(screen->pageOpacity(), 1.0);
        QVERIFY(!f.loadingShown());
        QVERIFY(waitForPage(screen));
        QVERIFY(QDir(options().profileDir + QStringLiteral("/CorvanetData/webview")).exists());
    }

    void weComPageAfterTheScriptAndTheWait()
    {
        QrFixture f(options());
        useEngine(f);
        serveMessenger(f);
        auto *screen = f.open(QStringLiteral("WX_PROVIDER"));
        QVERIFY(screen);
        QTRY_VERIFY_WITH_TIMEOUT(screen->webView(), 15000);
        QWidget *view = screen->webView()->widget();
        QCOMPARE(view->objectName(), QStringLiteral("qrWebView"));

        qreal opacityAtLoad = -1;
        QElapsedTimer sinceLoad;
        // The view is known here only as a QWidget, which has no loadFinished member to point to,
        // so the connection is made by signature text. No events run between seeing the view and
        // connecting, so a load finishing later is not missed.
        connect(view, SIGNAL(loadFinished(bool)), this, SLOT(noteLoad()));
        m_onLoad = [&] {
            // The starting value -1 means "not loaded yet". Only the first load is recorded; a
            // later one would otherwise overwrite the opacity and restart the timer.
            if (opacityAtLoad < 0) {
                opacityAtLoad = screen->pageOpacity();
                sinceLoad.start();
            }
        };
        QTRY_VERIFY_WITH_TIMEOUT(opacityAtLoad >= 0, 15000);
        // At the moment the load finishes the page must still be hidden behind the loading
        // indicator, since the script has yet to run and the wait has yet to pass.
        QCOMPARE(opacityAtLoad, 0.0);
        QVERIFY(f.loadingShown());
        QTRY_COMPARE_WITH_TIMEOUT(screen->pageOpacity(), 1.0, 5000);
        // The configured wait is 400 ms; the 10 ms less allows for timer rounding between the load
        // signal and the start of the screen's own wait.
        QVERIFY(sinceLoad.elapsed() >= 390);
        QVERIFY(!f.loadingShown());

        // Reads computed styles, not the style attributes, so it sees what the user would see
        // however the script applied its changes. Everything is returned as one JSON string, a
        // single snapshot of the page.
        const QString probe = QStringLiteral(R"JS((function () {
            var q = function (s) { return document.querySelector(s); };
            var panel = getComputedStyle(q('.wwLogin_panel'));
            return JSON.stringify({
                h2: q('.wwLogin_qrcode_head h2').textContent,
                footer: getComputedStyle(q('.wwLogin_frame_footer')).display,
                header: getComputedStyle(q('.wwLogin_panel_header')).display,
                position: panel.position, top: panel.top, border: panel.borderTopStyle, shadow: panel.boxShadow,
                quickButton: getComputedStyle(q('.wwLogin_quick_btn')).display,
                descOpacity: getComputedStyle(q('.wwLogin_qrcode_desc')).opacity,
                viewport: (q('meta[name=viewport]') || {}).content || '',
                background: getComputedStyle(document.body).backgroundColor,
                quickText: q('.wwLogin_quick_open_wecom').textContent });
        })())JS");
        QJsonObject page;
        // The snapshot is taken again until the quick login text has changed, because the script's
        // edits need not be finished when the view becomes visible. The checks below all use the
        // last snapshot taken.
        QTRY_VERIFY_WITH_TIMEOUT(
            (page = QJsonDocument::fromJson(evaluate(screen, probe).toString().toUtf8()).object())
                    .value(QStringLiteral("quickText")).toString() == QStringLiteral("快速登录"),
            5000);
        QCOMPARE(page.value(QStringLiteral("h2")).toString(), QStringLiteral("企业微信扫码登录"));
        QCOMPARE(page.value(QStringLiteral("footer")).toString(), QStringLiteral("none"));
        QCOMPARE(page.value(QStringLiteral("header")).toString(), QStringLiteral("none"));
        QCOMPARE(page.value(QStringLiteral("position")).toString(), QStringLiteral("fixed"));
        QCOMPARE(page.value(QStringLiteral("border")).toString(), QStringLiteral("none"));
        QCOMPARE(page.value(QStringLiteral("shadow")).toString(), QStringLiteral("none"));
        QCOMPARE(page.value(QStringLiteral("quickButton")).toString(), QStringLiteral("none"));
        QCOMPARE(page.value(QStringLiteral("descOpacity")).toString(), QStringLiteral("0"));
        QCOMPARE(page.value(QStringLiteral("viewport")).toString(), QStringLiteral("width=device-width, initial-scale=1"));
        QCOMPARE(page.value(QStringLiteral("background")).toString(), QStringLiteral("rgb(255, 255, 255)"));

        const QString shots = QStringLiteral(CORVANET_TEST_BINARY_DIR) + QStringLiteral("/screenshots");
        QDir().mkpath(shots);
        f.root->grab().save(shots + QStringLiteral("/qrlogin_wecom.png"));
    }

    void nonWebSchemesGoToTheSystem_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("address");
        // The two rows take different routes through the engine: a plain link asks the current
        // page to navigate, while target="_blank" asks for a new window. Both must end in the same
        // launch.
        QTest::newRow("link") << "open-app" << "corvanetdemo://open?x=1";
        QTest::newRow("link to a new window") << "open-app-blank" << "corvanetdemo://blank";
    }
    void nonWebSchemesGoToTheSystem()
    {
        QFETCH(QString, link);
        QFETCH(QString, address);
        QrFixture f(options());
        useEngine(f);
        serveMessenger(f);
        auto *screen = f.open(QStringLiteral("DINGTALK"));
        QVERIFY(screen);
        QVERIFY(waitForPage(screen));
        const QUrl page = screen->webView()->url();

        QVERIFY(clickElement(screen, link));
        // Comparing the whole list also proves that a single click launches its address exactly
        // once.
        QTRY_COMPARE_WITH_TIMEOUT(f.urls().launched, QList<QUrl>{QUrl(address)}, 10000);
        QVERIFY(f.consoleLines.contains(QStringLiteral("launchUrl:") + address));
        // Gives a wrongly continued navigation time to show itself. The page must keep its address
        // and its elements; looking for the scan link catches an error page shown in its place.
        QTest::qWait(200);
        QCOMPARE(screen->webView()->url(), page);
        QCOMPARE(evaluate(screen, QStringLiteral("!!document.getElementById('scan')")).toBool(), true);
        QCOMPARE(f.nav().currentWidget(), screen);
    }

    // Scripts of the page and of its frames open nothing outside by
    // themselves; a click lets one address through, however often they try.
    void pageScriptsLaunchNothingByThemselves()
    {
        QrFixture f(options());
        useEngine(f);
        f.server.reply("GET", QStringLiteral("/m/eager"),
                       TestHttpsServer::Reply::text(eagerPage(), 200, "text/html; charset=utf-8"));
        f.server.reply("GET", QStringLiteral("/m/frame"),
                       TestHttpsServer::Reply::text(eagerFrame(), 200, "text/html; charset=utf-8"));
        f.serveKey(QStringLiteral("https://") + f.server.hostPort() + QStringLiteral("/m/eager"));
        auto *screen = f.open(QStringLiteral("DINGTALK"));
        QVERIFY(screen);
        QVERIFY(waitForPage(screen, QStringLiteral("/m/eager")));
        QTRY_VERIFY_WITH_TIMEOUT(f.server.requestsTo(QStringLiteral("/m/frame")).size() == 1, 10000);
        // With a timer period of 100 ms, this second covers about ten attempts each by the page
        // and the frame, none of which may launch anything without a click.
        QTest::qWait(1000);
        QCOMPARE(f.urls().launched, QList<QUrl>{});

        QVERIFY(clickElement(screen, QStringLiteral("open-app")));
        QTRY_COMPARE_WITH_TIMEOUT(f.urls().launched.size(), 1, 10000);
        // A script may take the click's one address first.
        const QList<QUrl> either{QUrl(QStringLiteral("corvanetdemo://open?x=1")), QUrl(QStringLiteral("corvanetdemo://auto")),
                                 QUrl(QStringLiteral("wxwork://frame"))};
        QVERIFY(either.contains(f.urls().launched.first()));
        // This second normally lies within the 5 s gesture window, with the timers still trying.
        // The count staying at 1 therefore shows that the click was used up by the first launch,
        // not merely that the window had closed.
        QTest::qWait(1000);
        QCOMPARE(f.urls().launched.size(), 1);
        QCOMPARE(f.nav().currentWidget(), screen);
    }

    void serverRedirectWithoutCodeClosesTheScreen()
    {
        QrFixture f(options());
        useEngine(f);
        serveMessenger(f);
        auto *screen = f.open(QStringLiteral("FEISHU"));
        QVERIFY(screen);
        QVERIFY(waitForPage(screen));
        // Web links need no user gesture, so a click made by script is enough here, unlike for the
        // app links. This one leads to a redirect with a state but no code.
        evaluate(screen, QStringLiteral("document.getElementById('scan-nocode').click(); true"));
        QTRY_COMPARE_WITH_TIMEOUT(f.nav().currentRouteName(), QStringLiteral("EnterScreen"), 10000);
        QCOMPARE(f.overlay().text(), QStringLiteral("未找到相关配置"));
        // One request to /m/scan shows that the redirect really came from the server and that the
        // screen did not close for some earlier reason.
        QCOMPARE(f.server.requestsTo(QStringLiteral("/m/scan")).size(), 1);
        // Caught before its page loads: the redirect target is never asked.
        QCOMPARE(f.server.requestsTo(QStringLiteral("/m/callback")).size(), 0);
        QCOMPARE(f.server.requestsTo(qrpaths::exchange).size(), 0);
    }

    void refusedExchangeKeepsTheScreen()
    {
        QrFixture f(options());
        useEngine(f);
        serveMessenger(f);
        // The expected text below differs from the "org gone" sent here, so the test also shows
        // that the server's message is not passed on to the user.
        f.server.reply("POST", qrpaths::exchange, QrFixture::refuse(800301, QStringLiteral("org gone")));
        auto *screen = f.open(QStringLiteral("WX_PROVIDER"));
        QVERIFY(screen);
        QVERIFY(waitForPage(screen));
        // The WeCom screen shows its loading indicator until the page is revealed. Waiting for it
        // to go first means that the later check concerns the exchange and not the page load.
        QTRY_VERIFY_WITH_TIMEOUT(!f.loadingShown(), 5000);
        evaluate(screen, QStringLiteral("document.getElementById('scan').click(); true"));
        QTRY_COMPARE_WITH_TIMEOUT(f.overlay().text(), QStringLiteral("组织不存在"), 10000);
        const auto sent = f.server.requestsTo(qrpaths::exchange);
        QCOMPARE(sent.size(), 1);
        // The code posted to the backend is the one from the redirect's query, ?code=abc.
        QCOMPARE(qs(sent[0].json()["code"].get<std::string>()), QStringLiteral("abc"));
        QCOMPARE(f.server.requestsTo(QStringLiteral("/m/callback")).size(), 0);
        QVERIFY(!f.loadingShown());
        QCOMPARE(f.nav().currentWidget(), screen);
        // The redirect was stopped before the view moved to it, so the QR page is still there and
        // can be scanned again.
        QCOMPARE(screen->webView()->url().path(), QStringLiteral("/m/login"));
    }

    void successfulExchangeReachesTheConnectScreen()
    {
        QrFixture f(options());
        useEngine(f);
        serveMessenger(f);
        // The token expires an hour from now, so it is still valid when the flow uses it.
        const QString access = makeJwt(QDateTime::currentSecsSinceEpoch() + 3600, QStringLiteral("fiona"));
        f.server.reply("POST", qrpaths::exchange,
                       QrFixture::ok(Json{{"accessToken", ss(access)}, {"refreshToken", "refresh-9"}}));
        f.server.reply("GET", qrpaths::profile, QrFixture::profileOk());
        auto *screen = f.open(QStringLiteral("FEISHU"));
        QVERIFY(screen);
        QVERIFY(waitForPage(screen));
        evaluate(screen, QStringLiteral("document.getElementById('scan').click(); true"));
        QTRY_COMPARE_WITH_TIMEOUT(f.nav().currentRouteName(), QStringLiteral("ConnectScreen"), 10000);
        QCOMPARE(f.ctx->config().accessToken, access);
        // A depth of 1 means the login screens were removed from the stack, leaving nothing to go
        // back to.
        QCOMPARE(f.nav().stackDepth(), 1);
    }

    // A page whose certificate comes from a CA the client does not trust is
    // not shown: no request of it reaches that server.
    void untrustedPageIsRefused()
    {
        QrFixture f(options());
        useEngine(f);
        // The key answer still comes from f.server, which the client trusts; only the page address
        // points to this second server. That separates a refused page from a failed backend call.
        TestHttpsServer stranger;
        QVERIFY(stranger.start());
        stranger.reply("GET", QStringLiteral("/m/login"), TestHttpsServer::Reply::text(messengerPage(), 200, "text/html"));
        f.serveKey(QStringLiteral("https://") + stranger.hostPort() + QStringLiteral("/m/login"));
        auto *screen = f.open(QStringLiteral("DINGTALK"));
        QVERIFY(screen);
        QTRY_VERIFY_WITH_TIMEOUT(screen->webView(), 15000);
        bool failed = false;
        // The view is created even for a page that will be refused, and the refusal arrives as
        // loadFinished(false). The bool overload of the slot is named so that the result is passed
        // on.
        connect(screen->webView()->widget(), SIGNAL(loadFinished(bool)), this, SLOT(noteLoad(bool)));
        m_onLoadResult = [&](bool ok) { failed = !ok; };
        QTRY_VERIFY_WITH_TIMEOUT(failed, 15000);
        // The count is of HTTP requests: the connection is given up during the TLS handshake,
        // before any request is sent.
        QCOMPARE(stranger.requestCount(), 0);
    }

public slots:
    // These are public slots because Qt Test runs private slots without arguments as test
    // functions. The SLOT() text picks the overload: noteLoad() drops the signal's result,
    // noteLoad(bool) receives it.
    void noteLoad()
    {
        if (m_onLoad)
            m_onLoad();
    }
    void noteLoad(bool ok)
    {
        if (m_onLoadResult)
            m_onLoadResult(ok);
    }

private:
    // Both handlers are empty until a test sets one, which is why the slots check them before
    // calling.
    std::function<void()> m_onLoad;
    std::function<void(bool)> m_onLoadResult;
};

CORVANET_WEBENGINE_TEST_MAIN(TestQrWebEngine)

#include "tst_qrwebengine.moc"
