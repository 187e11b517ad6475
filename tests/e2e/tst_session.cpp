// System-proxy mode turned on in the settings and real traffic through the
// core's local proxy; an access token the backend rejects in mid-session.
#include "E2eClient.h"

#include "core/storage/Config.h"
#include "core/tunnel/VpnHandler.h"
#include "core/tunnel/VpnTypes.h"
#include "support/LoopbackServer.h"
#include "support/TestJwt.h"
#include "ui/shell/MessageOverlay.h"
#include "support/TestMain.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>

using namespace corvanet;
using namespace corvanet::test;

// Runs two whole-client sessions against the devserver. The first turns on proxy mode through the
// settings screen, connects, and downloads a page from a loopback server through the core's local
// port. The second connects and then swaps the access token for one the backend does not accept,
// and waits until the periodic check signs the user out and the tunnel closes. Each test has its
// own folder and client, so no preferences or sign-in carry over.
class TestSession : public DevServerTest {
    Q_OBJECT

private slots:
    void systemProxyModeCarriesTraffic()
    {
        QTemporaryDir dir;
        E2eClient client(dir.path(), *server, QStringLiteral("system-proxy"));
        client.seedPreferences();
        client.start();
        QVERIFY(client.waitRoute(QStringLiteral("EnterScreen")));

        // The hidden way into the settings: logo/headline taps, then the language button.
        for (QChar tap : QStringLiteral("12122212"))
            QVERIFY(client.click(tap == QLatin1Char('1') ? QStringLiteral("enterLogo") : QStringLiteral("enterHeadline")));
        // The language button opens the settings only after the exact tap sequence above, so the
        // order of these clicks matters.
        QVERIFY(client.click(QStringLiteral("enterLangButton")));
        QVERIFY(client.waitRoute(QStringLiteral("SettingScreen")));
        QVERIFY(client.click(QStringLiteral("settingProxyCheck")));
        const quint16 port = LoopbackServer::freePort();
        QVERIFY(port != 0);
        QVERIFY(client.type(QStringLiteral("settingPortField"), QString::number(port)));
        client.shot(QStringLiteral("settings-proxy"));
        // Checked before leaving the screen: the typed values must already be in effect without a
        // separate save step.
        QVERIFY(client.ctx().customSet().isProxy);
        QCOMPARE(client.ctx().customSet().proxyPort, QString::number(port));
        QVERIFY(client.click(QStringLiteral("settingBack")));
        QVERIFY(client.waitRoute(QStringLiteral("EnterScreen")));

        QVERIFY(client.signInWithPassword(QStringLiteral("alice"), QStringLiteral("alice123")));
        QVERIFY(client.waitFor(QStringLiteral("serverRow0")));
        QVERIFY(client.click(QStringLiteral("connectButton")));
        QVERIFY(client.waitText(QStringLiteral("connectState"), QStringLiteral("连接成功")));

        // A page on loopback fetched through the core's mixed inbound.
        LoopbackServer origin(LoopbackServer::Mode::Http, QByteArray(256 * 1024, 'x'));
        QVERIFY(origin.isListening());
        QNetworkAccessManager nam;
        // Names the proxy explicitly, so the request goes to the core's port although the page
        // itself is on loopback.
        nam.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), port));
        // Declared after the manager, so the reply is destroyed before the manager it came from.
        std::unique_ptr<QNetworkReply> reply(
            nam.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/page").arg(origin.port())))));
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 15000);
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        // The full 262144 bytes must arrive, so a download cut short fails here.
        QCOMPARE(reply->readAll().size(), 256 * 1024);
        QVERIFY(!origin.firstRequestHead().isEmpty());
        QVERIFY(QTest::qWaitFor(
            [&] {
                // The rate is refreshed while the client runs, so the label is polled. An empty
                // label or one starting with "0.0" counts as no traffic yet.
                const QString down = client.text(QStringLiteral("rateDown"));
                return !down.isEmpty() && !down.startsWith(QStringLiteral("0.0"));
            },
            10000));
        client.shot(QStringLiteral("connect-proxy-traffic"));
        QVERIFY(client.click(QStringLiteral("connectButton")));
        QVERIFY(client.waitDisconnected());
    }

    void rejectedTokenSignsOut()
    {
        QTemporaryDir dir;
        E2eClient client(dir.path(), *server, QStringLiteral("token-rejected"));
        client.seedPreferences();
        Timing timing;
        // The periodic check reaches the backend once the application-name cache expires.
        timing.sessionCheckLoop = std::chrono::milliseconds(1500);
        timing.appNameCache = std::chrono::milliseconds(500);
        client.start(timing);
        QVERIFY(client.signInWithPassword(QStringLiteral("alice"), QStringLiteral("alice123")));
        QVERIFY(client.waitFor(QStringLiteral("serverRow0")));
        QVERIFY(client.click(QStringLiteral("connectButton")));
        QVERIFY(client.waitText(QStringLiteral("connectState"), QStringLiteral("连接成功")));

        // The backend no longer accepts the session's token.
        Config &config = client.ctx().config();
        // The new token is well formed, names the same user and is valid for another hour, so its
        // expiry gives the client no reason to drop it. The rejection has to come from the
        // backend.
        config.setToken(makeJwt(client.ctx().clock().nowSeconds() + 3600, QStringLiteral("alice")), config.refreshToken);
        bool sawMessage = false;
        QVERIFY(QTest::qWaitFor(
            [&] {
                // The message may be gone before the route changes, so one sighting is remembered
                // across polls. All overlays in the window are searched, whichever of them shows
                // it.
                for (MessageOverlay *overlay : client.app().window().findChildren<MessageOverlay *>())
                    sawMessage = sawMessage || (overlay->isShowing() && overlay->text().contains(QStringLiteral("登录失效")));
                return sawMessage && client.route() == QStringLiteral("EnterScreen");
            },
            30000));
        // Completes the screen change first, so that the picture and the stack depth below are
        // taken from the settled entry screen.
        client.nav().finishTransition();
        client.shot(QStringLiteral("signed-out"));
        QVERIFY(config.accessToken.isEmpty());
        // Nobody pressed the connect button again: signing out has to close the tunnel by itself.
        QVERIFY(client.waitDisconnected());
        QCOMPARE(client.nav().stackDepth(), 1);
    }
};

CORVANET_TEST_MAIN(TestSession)
#include "tst_session.moc"
