// The client's binding and polling driving the development core end to end:
// the VpnHandler loads the core from the build's bin/libcore/bin folder, as the
// client does, and follows it through the poll's events.

#include "core/logging/AppLogger.h"
#include "core/tunnel/VpnHandler.h"
#include "support/FakeNetworkListing.h"
#include "support/LoopbackServer.h"
#include "support/TestEnv.h"
#include "support/TestMain.h"

#include <QCoro/QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QtTest>

using namespace corvanet;

namespace {

// The tag `tun-inbound` is what tunnelComesUpAndGoesDown looks for in the engine log, so the two
// must change together.
QString clientTunConfig()
{
    return QStringLiteral(R"({"log":{"level":"info"},"inbounds":[{"type":"tun","tag":"tun-inbound"}],)"
                          R"("endpoints":[{"type":"wireguard","private_key":"c2VjcmV0","peers":[{"public_key":"cHVi"}]}]})");
}

// The port replaces `%1` as a bare JSON number. The text has no other percent marker, so arg() can
// touch nothing else.
QString clientProxyConfig(quint16 port)
{
    return QStringLiteral(R"({"inbounds":[{"type":"mixed","tag":"mixed-inbound","listen":"127.0.0.1","listen_port":%1,)"
                          R"("set_system_proxy":true}],"outbounds":[{"type":"direct","tag":"direct"}]})")
        .arg(port);
}

// What the connect screen would see of the polls.
struct Screen {
    // Holds changes of status, not samples: connected, connected, disconnecting is kept as two
    // entries. A short phase therefore stays visible after the polls have moved on.
    QStringList statuses;
    // Running peaks, so a later sample of zero does not wipe out traffic already seen.
    qint64 maxSent = 0;
    qint64 maxReceived = 0;
    // Overwritten by each duration event, unlike the peaks, which lets a test see it return to 0
    // after a disconnect.
    qint64 lastDuration = 0;
    QStringList driverLog;
    QStringList engineLog;

    void onEvent(const Json &map)
    {
        const EventMessage event = EventMessage::fromJson(map);
        // A status event may carry no status at all, so the optional is tested before it is read.
        if (event.type == QLatin1String("status") && event.status
            && (statuses.isEmpty() || statuses.last() != *event.status))
            statuses << *event.status;
        if (event.type == QLatin1String("flow")) {
            // An absent count becomes an empty string, which toLongLong() turns into 0, leaving
            // the peak as it was.
            maxSent = std::max(maxSent, event.sent.value_or(QString()).toLongLong());
            maxReceived = std::max(maxReceived, event.received.value_or(QString()).toLongLong());
        }
        // Read without a test because the handler fills in "0" when the core gives no duration;
        // the pollEvents rows of tst_vpnhandler.cpp pin that down.
        if (event.type == QLatin1String("duration"))
            lastDuration = event.duration->toLongLong();
        if (event.type == QLatin1String("log"))
            driverLog << *event.log;
        if (event.type == QLatin1String("singboxLog"))
            engineLog << *event.singboxLog;
    }
    QString status() const { return statuses.isEmpty() ? QString() : statuses.last(); }
};

// Members are built in the order written: the folder before the paths in it, and logger, timing
// and listing before the handler that takes them. The screen comes last and so is destroyed before
// the handler, which is why the destructor body has to cancel the listener first.
struct DevCoreClientEnv {
    QTemporaryDir dir;
    test::TempSystemPaths paths{dir.path()};
    AppLogger logger{paths};
    Timing timing = Timing::fast();
    test::FakeNetworkListing listing;
    VpnHandler handler{logger, timing, listing, VpnHandler::libraryPathIn(QStringLiteral(CORVANET_TEST_BINARY_DIR "/bin"))};
    Screen screen;

    DevCoreClientEnv()
    {
        // An empty sink keeps the handler's log lines out of the test output.
        logger.setConsoleSink([](const QString &) {});
        handler.init();
        // The callback captures this object, so the environment must stay where it was built.
        handler.listenerSet([this](const Json &event) { screen.onEvent(event); });
    }
    ~DevCoreClientEnv()
    {
        // A failed check returns early from a test, so the tunnel is closed here too and does not
        // stay up into the next test.
        handler.disconnect();
        handler.listenerCancel();
    }
};

} // namespace

class TestDevCoreClient : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
#ifndef CORVANET_DEVKIT
        // A skip in initTestCase skips all the test functions of the class, so nothing tries to
        // load a core that was not built.
        QSKIP("the development core is built only with CORVANET_DEVKIT");
#endif
        // Set before the first environment loads the core. The delays are long enough for polls to
        // catch the passing states, yet far below the 2000 ms the tests wait.
        qputenv("CORVANET_DEVCORE_CONNECT_DELAY_MS", "100");
        qputenv("CORVANET_DEVCORE_DISCONNECT_DELAY_MS", "150");
        qputenv("CORVANET_DEVCORE_RATE_WINDOW_MS", "200");
    }

    void tunnelComesUpAndGoesDown()
    {
        DevCoreClientEnv env;
        QCOMPARE(toString(env.handler.getVpnStatus()), toString(VpnStatus::disconnected));
        // The finished task means the configuration was handed over, not that the tunnel is up;
        // that shows later through the polls.
        QCoro::waitFor(env.handler.connect(clientTunConfig()));
        QTRY_COMPARE_WITH_TIMEOUT(env.screen.status(), QStringLiteral("connected"), 2000);
        // This needs a poll to fall within the connecting phase, so the connect delay must stay
        // longer than the poll interval.
        QVERIFY(env.screen.statuses.contains(QStringLiteral("connecting")));
        QCOMPARE(toString(env.handler.getVpnStatus()), toString(VpnStatus::connected));
        QTRY_VERIFY_WITH_TIMEOUT(env.screen.lastDuration > 0, 1000);
        QVERIFY(env.screen.engineLog.join('\n').contains(QStringLiteral("inbound/tun[tun-inbound]")));

        env.handler.disconnect();
        QTRY_COMPARE_WITH_TIMEOUT(env.screen.status(), QStringLiteral("disconnected"), 2000);
        QVERIFY(env.screen.statuses.contains(QStringLiteral("disconnecting")));
        QTRY_COMPARE(env.screen.lastDuration, 0);
    }

    void systemProxyModeCarriesTraffic()
    {
        DevCoreClientEnv env;
        const QByteArray body(200 * 1024, 'b');
        test::LoopbackServer origin(test::LoopbackServer::Mode::Http, body);
        QVERIFY(origin.isListening());
        const quint16 proxyPort = test::LoopbackServer::freePort();
        QCoro::waitFor(env.handler.connect(clientProxyConfig(proxyPort)));
        QTRY_COMPARE_WITH_TIMEOUT(env.screen.status(), QStringLiteral("connected"), 2000);

        QNetworkAccessManager manager;
        manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxyPort));
        // The caller has to delete the reply. Declared after the manager, it is destroyed before
        // it.
        std::unique_ptr<QNetworkReply> reply(
            manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/file").arg(origin.port())))));
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 5000);
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), body);

        QTRY_VERIFY_WITH_TIMEOUT(env.screen.maxSent > 0 && env.screen.maxReceived > 0, 3000);
        // The body is 204800 bytes and a peak of 102400 is enough, so the transfer may be spread
        // over more than one sample.
        QVERIFY(env.screen.maxReceived >= body.size() / 2);
        // The origin's address in the engine log shows that the request went through the core and
        // not straight to the server.
        QVERIFY(env.screen.engineLog.join('\n').contains(QStringLiteral("127.0.0.1:%1").arg(origin.port())));

        env.handler.disconnect();
        QTRY_COMPARE_WITH_TIMEOUT(env.screen.status(), QStringLiteral("disconnected"), 2000);
        // The proxy port is given back.
        QTcpServer again;
        // Listening would fail if the core still held the port after reporting disconnected.
        QVERIFY(again.listen(QHostAddress::LocalHost, proxyPort));
    }

    void invalidConfigurationIsReportedAndStaysDisconnected()
    {
        DevCoreClientEnv env;
        // A refused configuration does not make the task throw; the refusal arrives as a status
        // event.
        QCoro::waitFor(env.handler.connect(QStringLiteral(R"({"inbounds":[{"type":"socks"}]})")));
        QTRY_COMPARE_WITH_TIMEOUT(env.screen.status(), QStringLiteral("invalid"), 2000);
        // "invalid" has no VpnStatus of its own and maps to disconnected.
        QCOMPARE(toString(StrStuToEnumStu(env.screen.status())), toString(VpnStatus::disconnected));
        QVERIFY(env.screen.driverLog.join('\n').contains(QStringLiteral("invalid configuration")));
    }
};

CORVANET_TEST_GUILESS_MAIN(TestDevCoreClient)
#include "tst_devcoreclient.moc"
