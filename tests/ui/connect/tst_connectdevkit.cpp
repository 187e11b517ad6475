// The connect screen in the whole client against the stand-in backend and
// core: sign in, connect in system-proxy mode with real traffic through the
// mixed inbound (time and rates move), the side menu, the line selection
// screen with latencies, a line switch while connected, disconnect and
// sign-out, in Chinese and in English. Every state is saved as a PNG under
// <build>/e2e-shots/connectdevkit/.

#include "support/LoopbackServer.h"
#include "e2e/E2eClient.h"

#include "core/storage/Config.h"
#include "core/tunnel/ConnectControl.h"
#include "ui/l10n/Lang.h"
#include "ui/screens/connect/ConnectNav.h"
#include "ui/screens/connect/ConnectScreen.h"
#include "ui/screens/serverlist/ServerListScreen.h"
#include "support/TestMain.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QVariantAnimation>

using namespace corvanet;
using namespace corvanet::test;

namespace {

// A plain HTTP server that answers every request with a body sent in slices
// for a few seconds, so traffic flows through the proxy for a while.
class SlowHttp : public QObject {
public:
    // Port 0 lets the system pick a free port, which port() then reports. Sockets and timers are
    // handled by signals on the test's own thread, so slices go out only while the test spins its
    // event loop, as qWait and qWaitFor do.
    SlowHttp()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting sockets, so the queue is
            // drained until it returns null.
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [s] {
                    // readyRead can fire more than once for a connection. The property on the
                    // socket makes sure that the header and the timer are set up once.
                    if (!s->property("answered").toBool() && s->readAll().contains("\r\n\r\n")) {
                        s->setProperty("answered", true);
                        // The full length, 120 * 49152 = 5898240 bytes, is announced up front, so
                        // the client keeps the reply open and goes on reading until the last
                        // slice.
                        s->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                                 + QByteArray::number(kSlices * kSlice) + "\r\n\r\n");
                        // The timer is a child of the socket, which deletes itself on disconnect.
                        // A client that goes away therefore ends its own slices.
                        auto *timer = new QTimer(s);
                        timer->setProperty("left", kSlices);
                        connect(timer, &QTimer::timeout, s, [s, timer] {
                            const int left = timer->property("left").toInt();
                            if (left <= 0) {
                                timer->stop();
                                return;
                            }
                            s->write(QByteArray(kSlice, 'x'));
                            timer->setProperty("left", left - 1);
                        });
                        // Ten slices of 48 KiB a second make about 480 KiB/s. That is well over
                        // the 100 KiB/s the test waits for and under 1 MiB/s, so the rate label
                        // stays in Kb/s. Changing the slice size or the interval must keep both
                        // true.
                        timer->start(100);
                    }
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }

    static constexpr int kSlice = 48 * 1024;
    static constexpr int kSlices = 120; // twelve seconds

private:
    QTcpServer m_server;
};

} // namespace

// One server serves the whole class. The single test is one long session whose steps build on each
// other: the line chosen in the Chinese half is still expected in the English half, and the
// release counts continue from one baseline.
class ConnectDevkit : public QObject {
    Q_OBJECT

    std::unique_ptr<DevServer> server;

    // Null when another screen is on top, so callers check the result before use.
    static ConnectScreen *connectScreen(E2eClient &c) { return qobject_cast<ConnectScreen *>(c.nav().currentScreen()); }

    // Counts over the server's whole output so far, so the number only has meaning against a
    // baseline taken earlier.
    int releases() { return int(server->output().count(QStringLiteral("/release"))); }

    // Opens the menu, saves a picture and closes it again, so the next click reaches the connect
    // screen. Returns false when the button can't be clicked or no menu has opened.
    bool openAndShootMenu(E2eClient &c, const QString &name)
    {
        if (!c.click(QStringLiteral("connectMenuButton")))
            return false;
        ConnectNav *nav = ConnectNav::current(c.nav());
        if (!nav)
            return false;
        // Jumps the slide to its last frame, so the picture shows the menu fully open and not
        // halfway in. There may be no animation, hence the check.
        if (nav->slide())
            nav->slide()->setCurrentTime(nav->slide()->duration());
        QTest::qWait(50);
        c.shot(name);
        nav->closeWith();
        QTest::qWait(50);
        return true;
    }

private slots:
    void initTestCase()
    {
        if (!DevServer::available())
            QSKIP("the devkit is not built");
        // Slow enough state changes for the one-second polls to see each of them.
        qputenv("CORVANET_DEVCORE_CONNECT_DELAY_MS", "2600");
        // With 2.6 seconds for a change and a poll each second, at least two polls fall into every
        // "connecting" or "disconnecting" phase. Both variables are set before the server and the
        // client start.
        qputenv("CORVANET_DEVCORE_DISCONNECT_DELAY_MS", "2600");
        server = std::make_unique<DevServer>();
        QVERIFY2(server->start(), qPrintable(server->output()));
    }

    void cleanupTestCase()
    {
        // Qt runs this slot even after initTestCase has skipped, and then no server was created.
        if (server)
            server->stop();
    }

    void connectSwitchDisconnectInBothLanguages()
    {
        // Declared before the client so that it is destroyed after it; the directory is removed
        // only when the client is gone.
        QTemporaryDir dir;
        E2eClient c(dir.path(), *server, QStringLiteral("connectdevkit"));
        // The same number goes into the client's preferences and into the proxy of the test's own
        // requests, which is how those requests reach the client's inbound.
        const quint16 proxyPort = LoopbackServer::freePort();
        // Seeded before start(), so the client comes up with these values. The port is stored as
        // text, the two switches as booleans.
        c.seedPreferences(Json{{ss(PrefKey::SPKey_CUSTOMISPROXY), true},
                               {ss(PrefKey::SPKey_CUSTOMPROXYPORT), std::to_string(proxyPort)},
                               {ss(PrefKey::SPKey_CUSTOMSHOWSERVERLISTPING), true}});
        c.start();
        QVERIFY(c.signInWithPassword(QStringLiteral("alice"), QStringLiteral("alice123")));
        QVERIFY(c.waitFor(QStringLiteral("serverRow1")));
        // The expected name is what sign-in stored in the preferences, so the test doesn't depend
        // on the profile the backend holds for this account.
        const QString name = c.ctx().prefs().getString(PrefKey::SPKey_NAME).value_or(QString());
        QVERIFY(!name.isEmpty());
        QVERIFY(c.waitText(QStringLiteral("connectUserName"), name));
        c.shot(QStringLiteral("zh-disconnected"));
        QCOMPARE(c.text(QStringLiteral("connectState")), QStringLiteral("未连接"));

        // Connect: the core passes through "connecting" to "connected".
        QVERIFY(c.click(QStringLiteral("connectButton")));
        // The wait returns early in the connecting phase, which leaves time to check the button
        // and take the picture before the state moves on.
        QVERIFY2(c.waitText(QStringLiteral("connectState"), QStringLiteral("连接中")),
                 qPrintable(c.text(QStringLiteral("connectState"))));
        QCOMPARE(c.text(QStringLiteral("connectButton")), QStringLiteral("连接中"));
        c.shot(QStringLiteral("zh-connecting"));
        QVERIFY(c.waitText(QStringLiteral("connectState"), QStringLiteral("连接成功")));
        QCOMPARE(c.text(QStringLiteral("connectButton")), QStringLiteral("断开"));
        // Kept to prove later that the switch really went to a different line.
        const QString firstSn = c.ctx().prefs().getString(PrefKey::SPKey_SERVERSN).value_or(QString());
        QVERIFY(!firstSn.isEmpty());

        // Real traffic through the local proxy of system-proxy mode.
        SlowHttp origin;
        QNetworkAccessManager nam;
        // The proxy is set on this manager alone, so its requests can't go straight to the origin
        // and bypass the client.
        nam.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxyPort));
        // Owned here and declared after the manager, so the reply is destroyed first.
        std::unique_ptr<QNetworkReply> download(
            nam.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/big").arg(origin.port())))));
        // This pointer is used again in the English half, after the list screen has been opened
        // and left. The connect screen must stay alive under the list for that to hold.
        ConnectScreen *screen = connectScreen(c);
        QVERIFY(screen);
        QVERIFY2(QTest::qWaitFor([&] { return screen->control().downRate() > 100 * 1024; }, 15000),
                 qPrintable(c.text(QStringLiteral("rateDown"))));
        // seconds() is the part within a minute and falls back to 0 at 01:00, so a running minute
        // counts as well.
        QVERIFY(QTest::qWaitFor([&] { return screen->control().seconds() >= 2 || screen->control().minutes() > 0; },
                                10000));
        const QString time1 = c.text(QStringLiteral("connectTime"));
        // Longer than one second, so the shown time has to change in between.
        QTest::qWait(1200);
        QVERIFY(c.text(QStringLiteral("connectTime")) != time1); // the time moves
        QVERIFY(c.text(QStringLiteral("rateDown")).endsWith(QStringLiteral("Kb/s")));
        c.shot(QStringLiteral("zh-connected"));

        QVERIFY(openAndShootMenu(c, QStringLiteral("zh-menu")));

        // The full list, with latencies; choosing another line switches while connected.
        QVERIFY(c.click(QStringLiteral("serverMore")));
        QVERIFY(c.waitRoute(QStringLiteral("ServerListScreen")));
        auto *lines = qobject_cast<ServerListScreen *>(c.nav().currentScreen());
        QVERIFY(lines);
        QVERIFY(QTest::qWaitFor([&] { return lines->shownLatency().size() >= 3; }, 15000));
        c.shot(QStringLiteral("zh-lines"));
        // Baseline for both counts below: the switch adds one release, the later disconnect a
        // second.
        const int releasesBefore = releases();
        QWidget *other = c.find(QStringLiteral("serverListRow1"));
        QVERIFY(other);
        // Read before the click, because the row belongs to the list screen that the click leaves.
        const QString secondSn = other->property("sn").toString();
        QVERIFY(secondSn != firstSn);
        QVERIFY(c.click(QStringLiteral("serverListRow1")));
        QVERIFY(c.waitRoute(QStringLiteral("ConnectScreen")));
        // The stored line is awaited before the state text. The screen already reads as connected
        // before the switch, so waiting for the text first could succeed on the old connection.
        QVERIFY(QTest::qWaitFor(
            [&] { return c.ctx().prefs().getString(PrefKey::SPKey_SERVERSN).value_or(QString()) == secondSn; }, 30000));
        QVERIFY(c.waitText(QStringLiteral("connectState"), QStringLiteral("连接成功"), 30000));
        QTRY_COMPARE_WITH_TIMEOUT(releases(), releasesBefore + 1, 10000);
        // Exactly one of the picker's rows may be marked, and it must be the new line; a mark left
        // on the old row would fail the comparison.
        int marked = 0;
        for (int i = 0; i < 3; ++i) {
            QWidget *row = c.find(QStringLiteral("serverRow%1").arg(i));
            if (row && row->property("selected").toBool()) {
                QCOMPARE(row->property("sn").toString(), secondSn);
                ++marked;
            }
        }
        QCOMPARE(marked, 1);
        c.shot(QStringLiteral("zh-switched"));

        // Disconnect: through "disconnecting"; the session is released.
        QVERIFY(c.click(QStringLiteral("connectButton")));
        QVERIFY(c.waitText(QStringLiteral("connectState"), QStringLiteral("断开中")));
        c.shot(QStringLiteral("zh-disconnecting"));
        QVERIFY(c.waitText(QStringLiteral("connectState"), QStringLiteral("未连接")));
        QTRY_COMPARE_WITH_TIMEOUT(releases(), releasesBefore + 2, 10000);
        // The text starts with a translated label, so only its end is compared.
        QVERIFY(c.text(QStringLiteral("connectTime")).endsWith(QStringLiteral("00 : 00 : 00")));

        // The same in English.
        c.ctx().lang().switchLocale();
        QVERIFY(c.waitText(QStringLiteral("connectState"), QStringLiteral("Disconnected")));
        c.shot(QStringLiteral("en-disconnected"));
        QVERIFY(c.click(QStringLiteral("connectButton")));
        QVERIFY(c.waitText(QStringLiteral("connectState"), QStringLiteral("Connecting")));
        c.shot(QStringLiteral("en-connecting"));
        QVERIFY(c.waitText(QStringLiteral("connectState"), QStringLiteral("Succeeded")));
        // The first download belonged to the session that has ended, so the new one needs its own
        // traffic.
        std::unique_ptr<QNetworkReply> again(
            nam.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/more").arg(origin.port())))));
        QVERIFY(QTest::qWaitFor([&] { return screen->control().downRate() > 100 * 1024; }, 15000));
        QVERIFY(QTest::qWaitFor([&] { return screen->control().seconds() >= 2; }, 10000));
        c.shot(QStringLiteral("en-connected"));
        QVERIFY(openAndShootMenu(c, QStringLiteral("en-menu")));
        QVERIFY(c.click(QStringLiteral("serverMore")));
        QVERIFY(c.waitRoute(QStringLiteral("ServerListScreen")));
        // The list was opened anew, so the pointer from the Chinese half must not be used any
        // more.
        lines = qobject_cast<ServerListScreen *>(c.nav().currentScreen());
        QVERIFY(QTest::qWaitFor([&] { return lines->shownLatency().size() >= 3; }, 15000));
        c.shot(QStringLiteral("en-lines"));
        QVERIFY(c.click(QStringLiteral("serverListClose")));
        QVERIFY(c.waitRoute(QStringLiteral("ConnectScreen")));
        // Closing the list without a choice must leave the line from the earlier switch in place.
        QCOMPARE(c.ctx().prefs().getString(PrefKey::SPKey_SERVERSN).value_or(QString()), secondSn);
        QVERIFY(c.click(QStringLiteral("connectButton")));
        QVERIFY(c.waitText(QStringLiteral("connectState"), QStringLiteral("Disconnecting")));
        c.shot(QStringLiteral("en-disconnecting"));
        QVERIFY(c.waitText(QStringLiteral("connectState"), QStringLiteral("Disconnected")));

        // Sign-out while connected ends the tunnel by leaving the screen.
        QVERIFY(c.click(QStringLiteral("connectButton")));
        QVERIFY(c.waitText(QStringLiteral("connectState"), QStringLiteral("Succeeded")));
        // Clicked directly, because openAndShootMenu would close the menu before the sign-out
        // entry could be used.
        QVERIFY(c.click(QStringLiteral("connectMenuButton")));
        QVERIFY(c.click(QStringLiteral("navSignOut")));
        QVERIFY(c.waitRoute(QStringLiteral("EnterScreen")));
        QVERIFY(c.ctx().config().accessToken.isEmpty());
        // The token is gone at once, but ending the tunnel takes the delayed disconnect, so this
        // one is awaited.
        QVERIFY(c.waitDisconnected(15000));
        QVERIFY(!c.ctx().vpnHandler().isListening());
    }
};

CORVANET_TEST_MAIN(ConnectDevkit)
#include "tst_connectdevkit.moc"
