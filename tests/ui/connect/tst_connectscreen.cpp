// The connect screen and its parts: the rate formatting, the time parts, the
// line picker's rows, the side menu's rules and sign-out, and what the screen
// shows for each state the core reports. The backend is a TestHttpsServer;
// the core is not loaded (the screen then reads as disconnected until events
// are dispatched to it).

#include "support/FindWidget.h"
#include "support/ShellFixture.h"
#include "support/TestHttpsServer.h"

#include "core/api/HttpClient.h"
#include "core/logging/AppLogger.h"
#include "core/storage/Config.h"
#include "core/storage/UserInfo.h"
#include "core/tunnel/ConnectControl.h"
#include "core/tunnel/Servers.h"
#include "core/tunnel/VpnHandler.h"
#include "ui/screens/connect/CServerlist.h"
#include "ui/screens/connect/ConnectNav.h"
#include "ui/screens/connect/ConnectScreen.h"
#include "ui/screens/connect/Ratebox.h"
#include "ui/shell/ActivityIndicator.h"
#include "ui/shell/BottomSheet.h"
#include "ui/shell/Navigator.h"
#include "support/TestMain.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QVariantAnimation>
#include <QtTest>

using namespace corvanet;
using namespace corvanet::test;
using Reply = TestHttpsServer::Reply;

Q_DECLARE_METATYPE(QList<int>)

namespace {

const QString kLines = QStringLiteral("/proxy/vostra/api/vpn-users/client/auth/getEnableVpnConfig");

// Builds one line in the JSON form the backend sends. With the defaults it has no exits and no
// entry parts, so its label falls back to the area: line("2") reads as "区域2".
Json line(const std::string &sn, Json exports = Json::array(), const std::string &entryAddress = "",
          const std::string &entryName = "")
{
    return Json{{"area", "区域" + sn}, {"server", "127.0.0.1"},      {"sn", sn},
                {"wgPort", "1"},       {"exports", std::move(exports)}, {"entryAddress", entryAddress},
                {"entryName", entryName}};
}

// Goes through fromJson, so items made for the pure tests are parsed like those from a reply.
ServerItem item(const std::string &sn)
{
    return ServerItem::fromJson(line(sn));
}

// Reduces lines to their sn, so that one comparison checks both which lines were picked and their
// order.
QStringList sns(const QList<ServerItem> &lines)
{
    QStringList out;
    for (const ServerItem &l : lines)
        out << l.sn;
    return out;
}

// A plain page for the routes the menu opens.
class ConnectStubScreen : public Screen {
public:
    ConnectStubScreen(AppContext &c, Navigator &n, const QVariant &) : Screen(c, n) {}
};

// Only the two types vary, since the menu's rules depend on them. The other values are fixed and
// are compared literally in the tests. customIdent stays unset, so the company line falls back to
// the tenant code.
UserInfoType profile(const QString &orgType, const QString &channelType)
{
    UserInfoType p;
    p.name = QStringLiteral("王小明");
    p.username = QStringLiteral("wangxm");
    p.tenantCode = QStringLiteral("ACME");
    p.vpnUserName = QStringLiteral("vpn-wangxm");
    p.orgType = orgType;
    p.channelType = channelType;
    return p;
}

} // namespace

// The server and its replies are shared by all tests, while each test builds its own shell as a
// local. Shells therefore end before the server does, but lines and replies set by one test are
// still there for the next.
class ConnectScreenTest : public QObject {
    Q_OBJECT

    TestHttpsServer server;
    // Guards lines, which the route handler reads while it answers a request and setLines replaces
    // from the test.
    std::mutex linesMutex;
    Json lines = Json::array();

    // Takes effect with the next request; a picker that has already loaded keeps its rows until
    // the list is fetched again. A test that depends on particular lines sets them before it
    // creates its shell or picker.
    void setLines(Json l)
    {
        std::lock_guard lock(linesMutex);
        lines = std::move(l);
    }

    // A shell whose backend is the test server, signed in, with the menu's targets.
    std::unique_ptr<ShellFixture> shell(const QString &locale = QStringLiteral("zh_CN"))
    {
        Timing t = Timing::fast();
        // Long limits for requests, so that an answer held back on purpose, such as the 300 ms one
        // in the spinner test, can't turn into a timeout.
        t.backendTimeout = std::chrono::milliseconds(15000);
        t.accessServerTimeout = std::chrono::milliseconds(15000);
        // The diagnostics would outlive each fixture's services; they have tests of their own.
        t.diagnosticsFirst = std::chrono::milliseconds(600000);
        // Ten minutes is beyond the length of a test, so neither the first run nor the one after
        // connecting starts.
        t.diagnosticsOnConnect = std::chrono::milliseconds(600000);
        auto f = std::make_unique<ShellFixture>(locale, t);
        // The test server's certificate comes from its own CA, which the client has to accept
        // before any request can succeed. The CA and the host are set before a screen exists,
        // because screens start asking as soon as they open.
        f->ctx->httpClient().setExtraCaFiles({server.caFilePath()});
        f->ctx->httpClient().setDefaultHost(server.hostPort());
        // Setting both tokens directly stands for a sign-in, so no test has to go through the
        // sign-in screens. The sign-out test relies on both being non-empty here.
        f->ctx->config().setToken(QStringLiteral("eyJhbGciOiJub25lIn0.eyJleHAiOjQxMDI0NDQ4MDB9.sig"),
                                  QStringLiteral("refresh"));
        // The menu's targets and the sign-out target are stubs, so a test can check the route
        // without pulling in those screens and their requests. Only the connect screen is real.
        for (const char *route : {"EnterScreen", "SettingScreen", "ChangePwdScreen", "LogScreen"})
            f->nav().registerScreen<ConnectStubScreen>(QString::fromLatin1(route));
        f->nav().registerScreen<ConnectScreen>(QStringLiteral("ConnectScreen"));
        // Shown, so pages get the window's size (the content would be scaled down otherwise).
        f->show();
        return f;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(server.start());
        // The handler reads lines anew for each request, so setLines changes the answer without
        // registering the route again. The lock covers the copy into the reply.
        server.route("GET", kLines, [this](const TestHttpsServer::Request &) {
            std::lock_guard lock(linesMutex);
            return Reply::json({{"code", 0}, {"data", {{"serverList", lines}}}});
        });
        // The stored profile stays (the refresh is refused silently).
        server.reply("GET", QStringLiteral("/proxy/vostra/api/vpn-users/serverInfo"), Reply::json({{"code", 1}}));
        // Everything else the screen asks for: an empty success.
        server.setFallback([](const TestHttpsServer::Request &) { return Reply::json({{"code", 0}, {"data", {}}}); });
    }

    // ---- pure parts ---------------------------------------------------------

    void byteProcess_data()
    {
        // The unit changes only above 1024, not at it, and each step divides by 1024. For 1048577
        // the first division gives just over 1024, so a second follows and the result is 1.0 Mb/s.
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("unit");
        QTest::newRow("zero") << 0.0 << "0.0" << "b/s";
        // A rate below zero is shown as zero, never with a minus sign.
        QTest::newRow("negative") << -5.0 << "0.0" << "b/s";
        QTest::newRow("small") << 512.0 << "512.0" << "b/s";
        QTest::newRow("1024 stays") << 1024.0 << "1024.0" << "b/s";
        QTest::newRow("1025") << 1025.0 << "1.0" << "Kb/s";
        QTest::newRow("1536") << 1536.0 << "1.5" << "Kb/s";
        QTest::newRow("1 MiB + 1") << 1048577.0 << "1.0" << "Mb/s";
        // Gb/s is the last unit, so the number keeps growing instead of being divided again.
        QTest::newRow("2048 Gb/s stays in Gb/s") << 2048.0 * 1024 * 1024 * 1024 << "2048.0" << "Gb/s";
    }
    void byteProcess()
    {
        QFETCH(double, rate);
        QFETCH(QString, value);
        QFETCH(QString, unit);
        QCOMPARE(Ratebox::byteProcess(rate), (Rate{value, unit}));
        // The screen's labels use this joined form, for example "1.5Kb/s".
        QCOMPARE(Ratebox::formatted(rate), value + unit); // no blank between them
    }

    void timeToString_data()
    {
        // Two digits are a minimum, not a limit: 9 is padded to "09", but 100 is shown in full and
        // not cut.
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "00";
        QTest::newRow("9") << 9 << "09";
        QTest::newRow("10") << 10 << "10";
        QTest::newRow("100") << 100 << "100";
    }
    void timeToString()
    {
        QFETCH(int, value);
        QFETCH(QString, text);
        QCOMPARE(ConnectScreen::timeToString(value), text);
    }

    void pickerRowChoice_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("three") << 3 << "2" << QStringList{"1", "2", "3"};
        QTest::newRow("four, second chosen") << 4 << "2" << QStringList{"1", "2", "3"};
        QTest::newRow("four, fourth chosen") << 4 << "4" << QStringList{"4", "2", "3"};
        QTest::newRow("five, fifth chosen") << 5 << "5" << QStringList{"5", "2", "3"};
        QTest::newRow("five, unknown choice") << 5 << "x" << QStringList{"1", "2", "3"};
        QTest::newRow("two") << 2 << "2" << QStringList{"1", "2"};
        QTest::newRow("none") << 0 << "1" << QStringList{};
    }
    void pickerRowChoice()
    {
        QFETCH(int, count);
        QFETCH(QString, selected);
        QFETCH(QStringList, shown);
        QList<ServerItem> list;
        // Counting from 1 makes each sn equal to the line's position, so the expected lists can be
        // read as positions.
        for (int i = 1; i <= count; ++i)
            list << item(std::to_string(i));
        QCOMPARE(sns(CServerlist::shownLines(list, selected)), shown);
    }

    void exitsAndLabels()
    {
        // No exit and several exits each give a fixed text in the chosen language, with true for
        // Chinese. A single exit is shown by its own name, which is not translated.
        ServerItem none = ServerItem::fromJson(line("a"));
        ServerItem one = ServerItem::fromJson(line("b", {"东京出口"}));
        ServerItem two = ServerItem::fromJson(line("c", {"东京出口", "香港出口"}));
        QCOMPARE(CServerlist::exitsText(none, true), QStringLiteral("VPN办公"));
        QCOMPARE(CServerlist::exitsText(none, false), QStringLiteral("VPN for Office"));
        QCOMPARE(CServerlist::exitsText(one, false), QStringLiteral("东京出口"));
        QCOMPARE(CServerlist::exitsText(two, true), QStringLiteral("国际多出口"));
        QCOMPARE(CServerlist::exitsText(two, false), QStringLiteral("Multiple exports"));
        // The entry parts are joined as they are; without both the area is shown.
        QCOMPARE(ServerItem::fromJson(line("d", {}, "上海 ", "电信")).label(), QStringLiteral("上海 电信"));
        QCOMPARE(none.label(), QStringLiteral("区域a"));
    }

    // ---- the picker as shown ------------------------------------------------

    void pickerShowsRowsMoreAndMarks()
    {
        // Five lines are enough for "More" to appear and for the chosen one to lie outside the
        // first three. Only the first has entry parts and an exit, so its row can be told from the
        // default ones.
        setLines(Json::array({line("1", {"东京出口"}, "上海", "电信"), line("2"), line("3"), line("4"), line("5")}));
        auto f = shell();
        // Declared before the picker that uses it, so it is destroyed after it.
        Servers servers(f->ctx->api(), f->ctx->prefs(), f->ctx->timing);
        CServerlist picker(servers);
        // The choice is made before the list has arrived and must still apply once the rows are
        // built. The load runs in the background, hence the retried comparison.
        picker.setSelectedSn(QStringLiteral("5"));
        QTRY_COMPARE(picker.rows().size(), 3);
        // The picker is never shown, so isVisible() would be false for all its children.
        // isHidden() tells whether the widget itself has been hidden.
        QVERIFY(!find<QPushButton>(&picker, QStringLiteral("serverMore"))->isHidden());
        QVERIFY(find<QLabel>(&picker, QStringLiteral("serverEmpty"))->isHidden());
        // The number in an object name is the row's position, while the "sn" property names the
        // line in it. With 5 chosen the rows hold 5, 2 and 3.
        QCOMPARE(find<QWidget>(&picker, QStringLiteral("serverRow0"))->property("sn").toString(), QStringLiteral("5"));
        QCOMPARE(find<QWidget>(&picker, QStringLiteral("serverRow1"))->property("sn").toString(), QStringLiteral("2"));
        QVERIFY(find<QLabel>(&picker, QStringLiteral("serverRowMark0"))->property("checked").toBool());
        QVERIFY(!find<QLabel>(&picker, QStringLiteral("serverRowMark1"))->property("checked").toBool());

        picker.setSelectedSn(QStringLiteral("1"));
        QCOMPARE(find<QLabel>(&picker, QStringLiteral("serverRowLabel0"))->text(), QStringLiteral("上海电信"));
        QCOMPARE(find<QLabel>(&picker, QStringLiteral("serverRowExits0"))->text(), QStringLiteral("东京出口"));
        QCOMPARE(find<QLabel>(&picker, QStringLiteral("serverRowExits1"))->text(), QStringLiteral("VPN办公"));
        // Changes the rows in place; they are neither loaded again nor reordered.
        picker.retranslate(false);
        QCOMPARE(find<QLabel>(&picker, QStringLiteral("serverRowExits1"))->text(), QStringLiteral("VPN for Office"));
        QCOMPARE(find<QPushButton>(&picker, QStringLiteral("serverMore"))->text(), QStringLiteral("More"));

        // A click on a row (also the chosen one) passes its sn; "More" asks for the list.
        QSignalSpy chosen(&picker, &CServerlist::lineChosen);
        // Both spies start after the calls to setSelectedSn, so they count only what the clicks
        // cause.
        QSignalSpy more(&picker, &CServerlist::moreRequested);
        QTest::mouseClick(find<QWidget>(&picker, QStringLiteral("serverRow1")), Qt::LeftButton);
        QTest::mouseClick(find<QWidget>(&picker, QStringLiteral("serverRow0")), Qt::LeftButton);
        QCOMPARE(chosen.count(), 2);
        QCOMPARE(chosen.at(0).at(0).toString(), QStringLiteral("2"));
        QCOMPARE(chosen.at(1).at(0).toString(), QStringLiteral("1"));
        QTest::mouseClick(find<QPushButton>(&picker, QStringLiteral("serverMore")), Qt::LeftButton);
        QCOMPARE(more.count(), 1);
    }

    void pickerWithThreeOrNoLines()
    {
        // Three lines fit completely, so "More" has nothing to add and stays hidden. This is the
        // upper edge of that case; the test above has five.
        setLines(Json::array({line("1"), line("2"), line("3")}));
        auto f = shell(QStringLiteral("en_US"));
        Servers servers(f->ctx->api(), f->ctx->prefs(), f->ctx->timing);
        CServerlist picker(servers);
        picker.retranslate(false);
        QTRY_COMPARE(picker.rows().size(), 3);
        QVERIFY(find<QPushButton>(&picker, QStringLiteral("serverMore"))->isHidden());

        setLines(Json::array());
        // Spins the event loop until the fetch has finished, so the rows can be compared right
        // after it without retrying.
        QCoro::waitFor(servers.getServerListAndUpdate());
        QCOMPARE(picker.rows().size(), 0);
        QLabel *empty = find<QLabel>(&picker, QStringLiteral("serverEmpty"));
        QVERIFY(!empty->isHidden());
        QCOMPARE(empty->text(), QStringLiteral("No lines available"));
        // The old rows must be gone and not just hidden. findChild is used directly here because
        // null is the expected result.
        QVERIFY(!picker.findChild<QWidget *>(QStringLiteral("serverRow0")));
    }

    // ---- the side menu ------------------------------------------------------

    void menuVisibilityRules_data()
    {
        // Two separate rules: the user name shows only for the "custom" type, and changing the
        // password only when the channel type is empty. The third row has one without the other,
        // which proves that they don't depend on each other.
        QTest::addColumn<QString>("orgType");
        QTest::addColumn<QString>("channelType");
        QTest::addColumn<bool>("username");
        QTest::addColumn<bool>("changePwd");
        QTest::newRow("custom, own password") << "custom" << "" << true << true;
        QTest::newRow("third party, messenger") << "thirdParty" << "wecom" << false << false;
        QTest::newRow("custom, messenger") << "custom" << "dingtalk" << true << false;
        QTest::newRow("empty org type") << "" << "" << false << true;
    }
    void menuVisibilityRules()
    {
        QFETCH(QString, orgType);
        QFETCH(QString, channelType);
        QFETCH(bool, username);
        QFETCH(bool, changePwd);
        auto f = shell();
        f->ctx->userInfo().updateInfo(profile(orgType, channelType));
        // The menu is opened over the stub page, so its rules are tested without the connect
        // screen and its requests.
        f->nav().start(QStringLiteral("/enter"));
        ConnectNav *nav = ConnectNav::openOn(*f->ctx, f->nav());
        QCOMPARE(find<QLabel>(nav, QStringLiteral("navName"))->text(), QStringLiteral("王小明"));
        // isHidden() gives the widget's own state whatever the menu's slide is doing. The text
        // below is compared in all rows, so it is filled in even when the label is hidden.
        QCOMPARE(!find<QLabel>(nav, QStringLiteral("navUsername"))->isHidden(), username);
        QCOMPARE(find<QLabel>(nav, QStringLiteral("navUsername"))->text(), QStringLiteral("wangxm"));
        QCOMPARE(!find<QWidget>(nav, QStringLiteral("navChangePwd"))->isHidden(), changePwd);
        // The version is written out here and in the profile test below, so both have to follow
        // when the application's version changes.
        QVERIFY(find<QLabel>(nav, QStringLiteral("navVersion"))->text().endsWith(QStringLiteral("：26.7.0")));
        // A profile that changes while the menu is open is shown at once.
        f->ctx->userInfo().updateInfo(profile(QStringLiteral("custom"), QString()));
        // In the rows with a messenger the entry was hidden before, so this proves that the open
        // menu reacts. In the others it must simply stay.
        QVERIFY(!find<QWidget>(nav, QStringLiteral("navChangePwd"))->isHidden());
    }

    void menuItemsOpenTheirScreens()
    {
        auto f = shell();
        f->ctx->userInfo().updateInfo(profile(QStringLiteral("custom"), QString()));
        f->nav().start(QStringLiteral("/"));
        // Pairs each menu entry with the route it opens; a new entry needs a row here and a stub
        // page registered in shell().
        const struct {
            const char *item;
            const char *route;
        } cases[] = {{"navSettings", "SettingScreen"}, {"navChangePwd", "ChangePwdScreen"}, {"navLog", "LogScreen"}};
        for (const auto &c : cases) {
            QTest::mouseClick(find<QWidget>(f->nav().currentWidget(), QStringLiteral("connectMenuButton")),
                              Qt::LeftButton);
            ConnectNav *nav = ConnectNav::current(f->nav());
            QVERIFY(nav);
            QTest::mouseClick(find<QWidget>(nav, QString::fromLatin1(c.item)), Qt::LeftButton);
            // The menu must be gone as soon as the click has been handled. The route may change a
            // little later, so that check is retried.
            QVERIFY(!ConnectNav::current(f->nav()));
            QTRY_COMPARE(f->nav().currentRouteName(), QString::fromLatin1(c.route));
            // Ends the page animation at once, so pop() works on a settled stack. The same call
            // after pop() lets the next round find the connect screen as the current page.
            f->nav().finishTransition();
            QVERIFY(f->nav().pop());
            f->nav().finishTransition();
            QCOMPARE(f->nav().currentRouteName(), QStringLiteral("ConnectScreen"));
        }
    }

    void signOutClearsTokensAndLeaves()
    {
        auto f = shell();
        f->nav().start(QStringLiteral("/"));
        auto *screen = qobject_cast<ConnectScreen *>(f->nav().currentWidget());
        QVERIFY(screen);
        // Waits until the control is running; otherwise the check that it has stopped would pass
        // without proving anything.
        QTRY_VERIFY(screen->control().isActive());
        // Leaving may destroy the screen together with its control. The guarded pointer then turns
        // null, and the check below accepts either a deleted control or a stopped one.
        QPointer<ConnectControl> control(&screen->control());
        QTest::mouseClick(find<QWidget>(screen, QStringLiteral("connectMenuButton")), Qt::LeftButton);
        QTest::mouseClick(find<QWidget>(ConnectNav::current(f->nav()), QStringLiteral("navSignOut")), Qt::LeftButton);
        QCOMPARE(f->nav().currentRouteName(), QStringLiteral("EnterScreen"));
        // A depth of 1 means the connect screen is no longer underneath, so there is no way back
        // to it after sign-out.
        QCOMPARE(f->nav().stackDepth(), 1);
        QVERIFY(f->ctx->config().accessToken.isEmpty());
        QVERIFY(f->ctx->config().refreshToken.isEmpty());
        // Exactly one entry, so a sign-out that ran twice would fail here.
        QVERIFY(f->logLines.filter(QStringLiteral("退出登录")).size() == 1);
        // Leaving stopped the connect screen's polling.
        QVERIFY(!control || !control->isActive());
        QVERIFY(!f->ctx->vpnHandler().isListening());
    }

    // ---- the screen's state -------------------------------------------------

    void screenShowsEachState_data()
    {
        // Each row gives a status as the core names it and what the screen must make of it. Both
        // passing states share one colour, and the button shows the next action only in the two
        // settled states.
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("stateText");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QString>("buttonText");
        QTest::newRow("zh disconnected") << "zh_CN" << "disconnected" << "未连接" << "#bf3900" << "连接";
        QTest::newRow("zh connecting") << "zh_CN" << "connecting" << "连接中" << "#374464" << "连接中";
        QTest::newRow("zh connected") << "zh_CN" << "connected" << "连接成功" << "#0f8807" << "断开";
        QTest::newRow("zh disconnecting") << "zh_CN" << "disconnecting" << "断开中" << "#374464" << "断开中";
        QTest::newRow("en disconnected") << "en_US" << "disconnected" << "Disconnected" << "#bf3900" << "Connect";
        // "reasserting" has no text of its own and is shown as connecting.
        QTest::newRow("en connecting") << "en_US" << "reasserting" << "Connecting" << "#374464" << "Connecting";
        QTest::newRow("en connected") << "en_US" << "connected" << "Succeeded" << "#0f8807" << "Disconnect";
        QTest::newRow("en disconnecting") << "en_US" << "disconnecting" << "Disconnecting" << "#374464"
                                          << "Disconnecting";
    }
    void screenShowsEachState()
    {
        QFETCH(QString, locale);
        QFETCH(QString, status);
        QFETCH(QString, stateText);
        QFETCH(QString, colour);
        QFETCH(QString, buttonText);
        auto f = shell(locale);
        f->nav().start(QStringLiteral("/"));
        auto *screen = qobject_cast<ConnectScreen *>(f->nav().currentWidget());
        QVERIFY(screen);
        // With no core loaded, the events are handed to the control directly and the labels are
        // read straight after, so dispatch has to update the screen before it returns.
        ConnectControl &c = screen->control();
        c.dispatch(Json{{"type", "status"}, {"status", ss(status)}});
        // The same figures are sent in all states, but only "connected" may show them. 1536 / 1024
        // gives 1.5 Kb/s up, and 1048577 gives 1.0 Mb/s down.
        c.dispatch(Json{{"type", "flow"}, {"sent", "1536"}, {"received", "1048577"}});
        // Milliseconds sent as text: 3723000 is 3723 seconds, or 3600 + 120 + 3, which reads as 01
        // : 02 : 03.
        c.dispatch(Json{{"type", "duration"}, {"duration", "3723000"}});

        auto *state = find<QLabel>(screen, QStringLiteral("connectState"));
        QCOMPARE(state->text(), stateText);
        QVERIFY2(state->styleSheet().contains(colour), qPrintable(state->styleSheet()));
        QCOMPARE(find<QPushButton>(screen, QStringLiteral("connectButton"))->text(), buttonText);
        // The button stays enabled in the passing states as well; only its text changes.
        QVERIFY(find<QPushButton>(screen, QStringLiteral("connectButton"))->isEnabled());

        // In the other states time and rates must read as zero, even though a duration and a flow
        // have just been dispatched.
        const bool connected = status == QLatin1String("connected");
        const QString label = locale.startsWith(QLatin1String("zh")) ? QStringLiteral("连接时间") : QStringLiteral("Connection time");
        QCOMPARE(find<QLabel>(screen, QStringLiteral("connectTime"))->text(),
                 label + (connected ? QStringLiteral(": 01 : 02 : 03") : QStringLiteral(": 00 : 00 : 00")));
        QCOMPARE(find<QLabel>(screen, QStringLiteral("rateUp"))->text(),
                 connected ? QStringLiteral("1.5Kb/s") : QStringLiteral("0.0b/s"));
        QCOMPARE(find<QLabel>(screen, QStringLiteral("rateDown"))->text(),
                 connected ? QStringLiteral("1.0Mb/s") : QStringLiteral("0.0b/s"));
    }

    void screenShowsProfileAndSwitchesLanguageInPlace()
    {
        auto f = shell();
        UserInfoType p = profile(QStringLiteral("custom"), QString());
        f->ctx->userInfo().updateInfo(p);
        f->nav().start(QStringLiteral("/"));
        // The same widget is read before and after the profile and the language change. The screen
        // has to update its labels in place; if it were rebuilt, this pointer would no longer be
        // valid.
        QWidget *screen = f->nav().currentWidget();
        QCOMPARE(find<QLabel>(screen, QStringLiteral("connectCompany"))->text(), QStringLiteral("ACME 企业网"));
        QCOMPARE(find<QLabel>(screen, QStringLiteral("connectUserName"))->text(), QStringLiteral("王小明"));
        // The tenant code is still set, so this shows that customIdent wins over it when both are
        // there.
        p.customIdent = QStringLiteral("Corva");
        f->ctx->userInfo().updateInfo(p);
        QCOMPARE(find<QLabel>(screen, QStringLiteral("connectCompany"))->text(), QStringLiteral("Corva 企业网"));
        QCOMPARE(find<QPushButton>(screen, QStringLiteral("reportLogButton"))->text(),
                 QStringLiteral("异常反馈,点击上报日志"));
        QCOMPARE(find<QLabel>(screen, QStringLiteral("connectVersion"))->text(), QStringLiteral("26.7.0"));

        f->lang->switchLocale();
        QCOMPARE(find<QLabel>(screen, QStringLiteral("connectCompany"))->text(),
                 QStringLiteral("Corva Enterprise Network"));
        QCOMPARE(find<QPushButton>(screen, QStringLiteral("reportLogButton"))->text(), QStringLiteral("Report log"));
        // The state text is translated as well, though no event from the core has arrived since
        // the switch.
        QCOMPARE(find<QLabel>(screen, QStringLiteral("connectState"))->text(), QStringLiteral("Disconnected"));
    }

    void reportLogOpensTheUploadSheet()
    {
        auto f = shell(QStringLiteral("en_US"));
        f->nav().start(QStringLiteral("/"));
        // No sheet is open beforehand, so the one found below comes from the click.
        QVERIFY(!BottomSheet::current(f->nav()));
        QTest::mouseClick(find<QPushButton>(f->nav().currentWidget(), QStringLiteral("reportLogButton")),
                          Qt::LeftButton);
        auto *sheet = qobject_cast<ActionSheet *>(BottomSheet::current(f->nav()));
        QVERIFY(sheet);
        // Only the opening words are compared, so the rest of the message can change without
        // touching this test.
        QVERIFY(sheet->message().startsWith(QStringLiteral("If there is any abnormality")));
    }

    void pressShowsSpinnerWhilePreparing()
    {
        // Gives the screen lines to work with, so the press can get as far as the request for the
        // connection count.
        setLines(Json::array({line("1"), line("2")}));
        // The connection count answers late, so the button stays in its loading state a while.
        server.reply("GET", QStringLiteral("/proxy/vostra/api/vpn-users/client/auth/getConnectCount"),
                     Reply::json({{"code", 0}}).after(std::chrono::milliseconds(300)));
        auto f = shell();
        f->nav().start(QStringLiteral("/"));
        auto *screen = qobject_cast<ConnectScreen *>(f->nav().currentWidget());
        QPushButton *button = find<QPushButton>(screen, QStringLiteral("connectButton"));
        QTest::mouseClick(button, Qt::LeftButton);
        // Loading begins some time after the click, so it is polled for. The 300 ms delay leaves
        // room to see it and check the button and the spinner before the answer comes.
        QTRY_VERIFY(screen->control().isLoading());
        QVERIFY(button->property("loading").toBool());
        QVERIFY(!find<ActivityIndicator>(screen, QStringLiteral("connectSpinner"))->isHidden());
        // Only the end of the loading state matters here, not whether a connection came about,
        // since no core is loaded.
        QTRY_VERIFY(!screen->control().isLoading());
        QVERIFY(find<ActivityIndicator>(screen, QStringLiteral("connectSpinner"))->isHidden());
        // The server is shared by the class, so the delayed reply is replaced by an immediate one
        // for whatever runs next.
        server.reply("GET", QStringLiteral("/proxy/vostra/api/vpn-users/client/auth/getConnectCount"),
                     Reply::json({{"code", 0}}));
    }
};

CORVANET_TEST_MAIN(ConnectScreenTest)
#include "tst_connectscreen.moc"
