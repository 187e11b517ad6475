// Renders the connect screen in each state and language, its side menu and
// the line selection screen, and checks that each fits the 400 x 700 window
// as laid out (no scaling down) with the background pictures drawn. With
// CORVANET_SHOTS_DIR set the pictures are saved there as PNG files.

#include "support/ShellFixture.h"
#include "support/TestHttpsServer.h"

#include "core/api/HttpClient.h"
#include "core/settings/CustomSet.h"
#include "core/storage/Config.h"
#include "core/storage/UserInfo.h"
#include "core/tunnel/ConnectControl.h"
#include "core/tunnel/VpnHandler.h"
#include "ui/screens/connect/ConnectNav.h"
#include "ui/screens/connect/ConnectScreen.h"
#include "ui/screens/serverlist/ServerListScreen.h"
#include "ui/shell/MyLayoutBuilder.h"
#include "ui/shell/Navigator.h"
#include "support/TestMain.h"

#include <QDir>
#include <QVariantAnimation>
#include <QtTest>

#include <mutex>

using namespace corvanet;
using namespace corvanet::test;
using namespace std::chrono_literals;
using Reply = TestHttpsServer::Reply;

namespace {

// A blank screen with the constructor shape that registerScreen<T>() uses in shell(). It drops its
// argument and builds no widgets, so routes a test does not draw can be registered without their
// real screens.
class ShotsStubScreen : public Screen {
public:
    ShotsStubScreen(AppContext &c, Navigator &n, const QVariant &) : Screen(c, n) {}
};

} // namespace

// Each test row builds its own ShellFixture through shell(), starts navigation at "/", waits with
// QTRY_VERIFY for rows that come from the server, brings the screen to a fixed state and passes
// the root window to save(). The HTTPS server and the lines it serves belong to the test object,
// so they are started once and outlive each fixture.
class ConnectShots : public QObject {
    Q_OBJECT

    TestHttpsServer server;
    // Guards lines: initTestCase() fills it while the server is already running, and the route
    // handler copies it into a reply under the same lock.
    std::mutex mutex;
    Json lines = Json::array();

    // Builds one entry of the served list. The port and CA come from the running server, so call
    // this after server.start(). The port is sent as a string, not a number.
    Json line(const std::string &sn, const std::string &host, Json exports, const std::string &entry,
              const std::string &name)
    {
        return Json{{"area", "区域"},
                    {"server", host},
                    {"sn", sn},
                    {"wgPort", std::to_string(server.port())},
                    {"caCertificate", server.caPem().toStdString()},
                    {"exports", std::move(exports)},
                    {"entryAddress", entry},
                    {"entryName", name}};
    }

    // Makes a signed-in shell pointed at the test server, with navigation not yet started. The
    // caller calls start("/") afterwards, so the token, user and routes are all in place when the
    // first screen is chosen.
    std::unique_ptr<ShellFixture> shell(const QString &locale)
    {
        Timing t = Timing::fast();
        t.backendTimeout = 15000ms;
        t.accessServerTimeout = 15000ms;
        t.latencyProbe = 40ms;
        // The diagnostics would outlive each fixture's services; they have tests of their own.
        t.diagnosticsFirst = 600000ms;
        // Ten minutes, longer than Qt Test's default limit of five minutes for one test function,
        // so neither delay runs out during a row.
        t.diagnosticsOnConnect = 600000ms;
        auto f = std::make_unique<ShellFixture>(locale, t);
        // The server's certificate comes from its own test CA, so without this the TLS check would
        // refuse every request.
        f->ctx->httpClient().setExtraCaFiles({server.caFilePath()});
        f->ctx->httpClient().setDefaultHost(server.hostPort());
        f->ctx->config().setToken(QStringLiteral("eyJhbGciOiJub25lIn0.eyJleHAiOjQxMDI0NDQ4MDB9.sig"),
                                  QStringLiteral("refresh"));
        f->ctx->customSet().showServerListPing = true;
        UserInfoType p;
        p.name = QStringLiteral("林晓雨");
        p.username = QStringLiteral("linxy");
        p.tenantCode = QStringLiteral("corva");
        p.customIdent = QStringLiteral("Corva");
        p.orgType = QStringLiteral("custom");
        f->ctx->userInfo().updateInfo(p);
        for (const char *route : {"EnterScreen", "SettingScreen", "ChangePwdScreen", "LogScreen"})
            f->nav().registerScreen<ShotsStubScreen>(QString::fromLatin1(route));
        f->nav().registerScreen<ConnectScreen>(QStringLiteral("ConnectScreen"));
        f->nav().registerScreen<ServerListScreen>(QStringLiteral("ServerListScreen"));
        f->root->show();
        return f;
    }

    // Checks the size even when nothing is saved. The image is measured in device pixels, so 400 x
    // 700 holds at a pixel ratio of 1. A failed check here returns from save() alone: the test is
    // marked failed, but the caller carries on.
    void save(QWidget *w, const QString &name)
    {
        const QImage image = w->grab().toImage();
        QCOMPARE(image.size(), QSize(400, 700));
        const QString dir = qEnvironmentVariable("CORVANET_SHOTS_DIR");
        if (!dir.isEmpty()) {
            // QImage::save() does not create folders. mkpath() also succeeds when the folder is
            // already there.
            QDir().mkpath(dir);
            QVERIFY(image.save(QDir(dir).filePath(name + QStringLiteral(".png"))));
        }
    }

private slots:
    void initTestCase()
    {
        // Must come first: line() below reads the port and the CA from the started server.
        QVERIFY(server.start());
        server.route("GET", QStringLiteral("/proxy/vostra/api/vpn-users/client/auth/getEnableVpnConfig"),
                     [this](const TestHttpsServer::Request &) {
                         std::lock_guard lock(mutex);
                         return Reply::json({{"code", 0}, {"data", {{"serverList", lines}}}});
                     });
        server.reply("GET", QStringLiteral("/proxy/vostra/api/vpn-users/serverInfo"), Reply::json({{"code", 1}}));
        server.route("GET", QStringLiteral("/"), [](const TestHttpsServer::Request &r) {
            return Reply::text("ok").after(r.header("Host").startsWith("localhost") ? 130ms : 0ms);
        });
        server.setFallback([](const TestHttpsServer::Request &) { return Reply::json({{"code", 0}, {"data", {}}}); });
        std::lock_guard lock(mutex);
        // Four lines on two hosts, so they share latencies in pairs. SG-01 has no exports and no
        // entry texts, the barest row, while JP-01 carries the longest entry name to strain the
        // layout.
        lines = Json::array({line("CN-SH-01", "127.0.0.1", {"东京出口"}, "上海", "电信入口"),
                             line("HK-01", "localhost", {"香港出口", "新加坡出口"}, "香港", "中转"),
                             line("SG-01", "127.0.0.1", Json::array(), "", ""),
                             line("JP-01", "localhost", {"大阪出口"}, "东京", "BGP 国际专线入口（备用）")});
    }

    // Two locales by four states give eight rows, named like "zh_CN connected".
    void connectScreenStates_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("status");
        for (const char *locale : {"zh_CN", "en_US"})
            for (const char *status : {"disconnected", "connecting", "connected", "disconnecting"})
                QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(locale, status)))
                    << QString::fromLatin1(locale) << QString::fromLatin1(status);
    }
    void connectScreenStates()
    {
        QFETCH(QString, locale);
        QFETCH(QString, status);
        auto f = shell(locale);
        f->nav().start(QStringLiteral("/"));
        auto *screen = qobject_cast<ConnectScreen *>(f->nav().currentWidget());
        QVERIFY(screen);
        // The rows arrive with the server's reply, so they have to be waited for. Names count from
        // 0: serverRow2 is the third row.
        QTRY_VERIFY(screen->findChild<QWidget *>(QStringLiteral("serverRow2")));
        ConnectControl &c = screen->control();
        f->ctx->vpnHandler().listenerCancel(); // no core here: its empty polls would read as disconnected
        c.switchLine(QStringLiteral("JP-01")); // the fourth line: it takes the first row
        // The state, traffic and duration are fed in as JSON messages, so each picture has the
        // same figures whatever the timing. The status name is the row's own text.
        c.dispatch(Json{{"type", "status"}, {"status", ss(status)}});
        c.dispatch(Json{{"type", "flow"}, {"sent", "356044"}, {"received", "2516582"}});
        c.dispatch(Json{{"type", "duration"}, {"duration", "3723000"}});
        // Lets queued layout and repaint work run before the scale and the pixels are read.
        QCoreApplication::processEvents();
        QCOMPARE(toString(c.status()), toString(StrStuToEnumStu(status)));

        auto *builder = screen->findChild<MyLayoutBuilder *>();
        QVERIFY(builder);
        QCOMPARE(builder->scaleFactor(), 1.0); // everything fits as laid out
        const QImage image = screen->grab().toImage();
        // The top picture is drawn (not the plain page colour) at the top edge.
        QVERIFY(image.pixelColor(200, 2) != QColor(0xF7, 0xF8, 0xFC));
        // The first two letters of the locale go into the name, as in "connect-zh-connected", so
        // the eight rows write eight different files.
        save(f->root.get(), QStringLiteral("connect-%1-%2").arg(locale.left(2), status));
    }

    void sideMenu_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("zh") << QStringLiteral("zh_CN");
        QTest::newRow("en") << QStringLiteral("en_US");
    }
    void sideMenu()
    {
        QFETCH(QString, locale);
        auto f = shell(locale);
        f->nav().start(QStringLiteral("/"));
        QTRY_VERIFY(f->nav().currentWidget()->findChild<QWidget *>(QStringLiteral("serverRow0")));
        QTest::mouseClick(f->nav().currentWidget()->findChild<QWidget *>(QStringLiteral("connectMenuButton")),
                          Qt::LeftButton);
        ConnectNav *nav = ConnectNav::current(f->nav());
        QVERIFY(nav);
        // Jumps to the end of the slide instead of waiting for it. A running animation stops when
        // set to its full duration, and slide() may already be null if it has finished.
        if (nav->slide())
            nav->slide()->setCurrentTime(nav->slide()->duration());
        QTRY_VERIFY(!nav->slide());
        // x of 0 means the panel has come fully in and sits flush with its parent's left edge.
        QCOMPARE(nav->findChild<QWidget *>(QStringLiteral("navPanel"))->x(), 0);
        save(f->root.get(), QStringLiteral("menu-%1").arg(locale.left(2)));
    }

    // Runs over the same two locale rows as the side menu.
    void lineSelection_data() { sideMenu_data(); }
    void lineSelection()
    {
        QFETCH(QString, locale);
        auto f = shell(locale);
        f->nav().start(QStringLiteral("/"));
        QTRY_VERIFY(f->nav().currentWidget()->findChild<QWidget *>(QStringLiteral("serverMore")));
        auto result = f->nav().push(QStringLiteral("ServerListScreen"), QStringLiteral("HK-01"));
        // Ends the push animation, so the pictures do not catch the screen halfway in.
        f->nav().finishTransition();
        auto *screen = qobject_cast<ServerListScreen *>(f->nav().currentWidget());
        QVERIFY(screen);
        QTRY_VERIFY(screen->findChild<QWidget *>(QStringLiteral("serverListRow3")));
        // Taken as soon as the fourth row exists and before the wait for latencies, to show the
        // list while probes may still be open.
        save(f->root.get(), QStringLiteral("lines-%1-probing").arg(locale.left(2)));
        // Latencies are keyed by host, so these two entries cover all four lines. A host with no
        // result yet reads as 0 and keeps the wait going.
        QTRY_VERIFY(screen->shownLatency().value(QStringLiteral("localhost")) > 0
                    && screen->shownLatency().value(QStringLiteral("127.0.0.1")) > 0);
        save(f->root.get(), QStringLiteral("lines-%1").arg(locale.left(2)));
    }
};

CORVANET_TEST_MAIN(ConnectShots)
#include "tst_connectshots.moc"
