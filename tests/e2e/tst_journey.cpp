// A user's whole day with the client: password sign-in, connect, time and
// rates moving, a line switch while connected, disconnect, the log screen with
// an upload, sign-out, and a restart that comes back signed in.
#include "E2eClient.h"

#include "core/storage/Config.h"
#include "core/tunnel/VpnHandler.h"
#include "core/tunnel/VpnTypes.h"
#include "support/TestMain.h"
#include "ui/shell/Tray.h"

#include <QJsonArray>

using namespace corvanet;
using namespace corvanet::test;

class TestJourney : public DevServerTest {
    Q_OBJECT

private slots:
    void passwordConnectSwitchDisconnectSignOut()
    {
        QTemporaryDir dir;
        E2eClient client(dir.path(), *server, QStringLiteral("journey"));
        client.seedPreferences();
        client.start();
        QVERIFY(client.waitRoute(QStringLiteral("EnterScreen")));
        client.shot(QStringLiteral("enter"));
        QVERIFY(client.signInWithPassword(QStringLiteral("alice"), QStringLiteral("alice123")));
        QVERIFY(client.waitFor(QStringLiteral("serverRow0")));
        client.shot(QStringLiteral("connect-idle"));

        QVERIFY(client.click(QStringLiteral("connectButton")));
        QVERIFY2(client.waitText(QStringLiteral("connectState"), QStringLiteral("连接成功")),
                 qPrintable(client.text(QStringLiteral("connectState"))));
        QVERIFY(QTest::qWaitFor([&] { return !client.text(QStringLiteral("connectTime")).endsWith(QStringLiteral("00 : 00 : 00")); },
                                10000));
        client.shot(QStringLiteral("connect-connected"));
        const QString firstSn = client.ctx().prefs().getString(PrefKey::SPKey_SERVERSN).value_or(QString());
        QVERIFY(!firstSn.isEmpty());

        // Another line while connected: one release of the old session, then a new connection.
        const int releasesBefore = server->output().count(QStringLiteral("/release"));
        QVERIFY(client.click(QStringLiteral("serverRow1")));
        QVERIFY(QTest::qWaitFor(
            [&] {
                return client.ctx().prefs().getString(PrefKey::SPKey_SERVERSN).value_or(firstSn) != firstSn
                    && client.text(QStringLiteral("connectState")).contains(QStringLiteral("连接成功"));
            },
            30000));
        QTRY_COMPARE_WITH_TIMEOUT(server->output().count(QStringLiteral("/release")), releasesBefore + 1, 10000);
        client.shot(QStringLiteral("connect-switched"));

        QVERIFY(client.click(QStringLiteral("connectButton")));
        QVERIFY(client.waitDisconnected());
        QVERIFY(QTest::qWaitFor([&] { return !client.text(QStringLiteral("connectState")).contains(QStringLiteral("连接成功")); },
                                10000));

        // The session's lines are on the log screen; the upload reaches the backend.
        QVERIFY(client.click(QStringLiteral("connectMenuButton")));
        client.shot(QStringLiteral("side-menu"));
        QVERIFY(client.click(QStringLiteral("navLog")));
        QVERIFY(client.waitRoute(QStringLiteral("LogScreen")));
        QVERIFY(client.waitText(QStringLiteral("logText"), QStringLiteral("APP打开")));
        client.shot(QStringLiteral("log"));
        const int uploadsBefore = QDir(server->dataPath(QStringLiteral("uploads"))).entryList(QDir::Files).size();
        QVERIFY(client.click(QStringLiteral("logReport")));
        QVERIFY(client.click(QStringLiteral("uploadLogReport")));
        QTRY_VERIFY_WITH_TIMEOUT(QDir(server->dataPath(QStringLiteral("uploads"))).entryList(QDir::Files).size()
                                     > uploadsBefore,
                                 10000);
        client.shot(QStringLiteral("log-uploaded"));
        QVERIFY(client.click(QStringLiteral("uploadLogCancel")));
        QVERIFY(client.click(QStringLiteral("logBack")));
        QVERIFY(client.waitRoute(QStringLiteral("ConnectScreen")));

        // A restart comes back on the connect screen with the stored profile.
        const QString name = client.ctx().prefs().getString(PrefKey::SPKey_NAME).value_or(QString());
        QVERIFY(!name.isEmpty());
        client.stop();
        client.start();
        QVERIFY(client.waitRoute(QStringLiteral("ConnectScreen")));
        QVERIFY(client.waitText(QStringLiteral("connectUserName"), name));

        // The line's configuration is cached now (the backend answers "result"
        // 0): the connection still comes up with its own session's key, which
        // the line's access server knows.
        QVERIFY(client.click(QStringLiteral("connectButton")));
        QVERIFY2(client.waitText(QStringLiteral("connectState"), QStringLiteral("连接成功")),
                 qPrintable(client.text(QStringLiteral("connectState"))));
        const QJsonArray handshakes = server->admin(QStringLiteral("handshakes")).toArray();
        QVERIFY(!handshakes.isEmpty());
        for (const auto h : handshakes)
            QVERIFY2(!h.toObject().value(QStringLiteral("session_id")).isNull(), "a configuration carried a released key");

        // Signing out while connected gives the session back.
        QCOMPARE(server->sessionsOf(QStringLiteral("alice")), 1);
        QVERIFY(client.click(QStringLiteral("connectMenuButton")));
        QVERIFY(client.click(QStringLiteral("navSignOut")));
        QVERIFY(client.waitRoute(QStringLiteral("EnterScreen")));
        QVERIFY(client.ctx().config().accessToken.isEmpty());
        QCOMPARE(client.nav().stackDepth(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(server->sessionsOf(QStringLiteral("alice")), 0, 10000);
    }

    // The tray's exit while connected: the session is released before the
    // application ends, not left to expire on the access server.
    void exitWhileConnectedReleasesTheSession()
    {
        QTemporaryDir dir;
        E2eClient client(dir.path(), *server, QStringLiteral("journey-exit"));
        client.seedPreferences();
        client.start();
        QVERIFY(client.waitRoute(QStringLiteral("EnterScreen")));
        QVERIFY(client.signInWithPassword(QStringLiteral("alice"), QStringLiteral("alice123")));
        QVERIFY(client.waitFor(QStringLiteral("serverRow0")));
        QVERIFY(client.click(QStringLiteral("connectButton")));
        QVERIFY2(client.waitText(QStringLiteral("connectState"), QStringLiteral("连接成功")),
                 qPrintable(client.text(QStringLiteral("connectState"))));
        QCOMPARE(server->sessionsOf(QStringLiteral("alice")), 1);
        QVERIFY(client.app().tray());
        QCoro::waitFor(client.app().tray()->onTrayMenuItemClick(Tray::kExitApp));
        // No waiting here: the release was through when the exit finished.
        QCOMPARE(server->sessionsOf(QStringLiteral("alice")), 0);
        client.stop();
    }
};

CORVANET_TEST_MAIN(TestJourney)
#include "tst_journey.moc"
