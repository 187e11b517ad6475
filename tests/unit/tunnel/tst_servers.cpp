// Server lines: the ServerItem record and the Servers holder (retries, codes,
// strict member types, watching and disposal, the remembered line).

#include "unit/api/ApiHarness.h"
#include "support/Arrivals.h"
#include "support/TaskFailure.h"

#include "core/storage/PrefKeys.h"
#include "core/tunnel/Servers.h"
#include "support/TestMain.h"

#include <QSignalSpy>
#include <QtTest>

#include <chrono>
#include <mutex>

using namespace corvanet;
using namespace corvanet::test;
using namespace std::chrono_literals;
using Reply = TestHttpsServer::Reply;

namespace {

// Routes and request counts both go by this path without its query; osType is read separately
// through queryValue().
const QString kListPath = QStringLiteral("/proxy/vostra/api/vpn-users/client/auth/getEnableVpnConfig");

// A valid line with all twelve members as text or a list of text, in the order toJson() writes
// them. Tests for bad input start from it and change one member, so a failure can be put down to
// that member. The exports pair holds two plain strings, so the braces give a JSON array and not
// an object.
Json fullLine(const std::string &sn)
{
    return Json{{"area", "上海"},          {"server", "vpn.example.test"}, {"bandwidth", "100M"},
                {"remark", "r"},           {"sn", sn},                     {"security", "standard"},
                {"caCertificate", "PEM"},  {"wgPort", "18501"},            {"udpPingPort", "18601"},
                {"exports", {"香港出口", "新加坡出口"}}, {"entryAddress", "上海"}, {"entryName", "电信入口"}};
}

// Wraps the lines in the answer's envelope. They must already be a JSON array, since the value is
// placed there as it is; a non-zero code marks a refusal inside an otherwise normal answer.
Json listBody(const Json &lines, int code = 0)
{
    return Json{{"code", code}, {"msg", ""}, {"data", {{"serverList", lines}}}};
}

} // namespace

// One HTTPS server serves the whole class, while each fetching test builds its own ApiHarness and
// Servers around it. The order inside a test matters: the route is set before the call that
// fetches, and requests are counted after the task or state has settled. Tests with their own
// pauses change the Timing before handing it to the harness.
class ServersTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(server.start()); }
    void init()
    {
        // Routes and recorded requests outlive a test because the server does, so both are cleared
        // to let each count start at zero.
        server.clearRoutes();
        server.clearRequests();
    }

    // ---- ServerItem ---------------------------------------------------------

    void readsEveryField()
    {
        const ServerItem item = ServerItem::fromJson(fullLine("CN-SH-01"));
        QCOMPARE(item.area, QStringLiteral("上海"));
        QCOMPARE(item.server, QStringLiteral("vpn.example.test"));
        QCOMPARE(item.caCertificate, QStringLiteral("PEM"));
        QCOMPARE(item.wgPort, QStringLiteral("18501"));
        QCOMPARE(item.exports, QStringList({QStringLiteral("香港出口"), QStringLiteral("新加坡出口")}));
        QCOMPARE(item.label(), QStringLiteral("上海电信入口"));
        // Written back: all twelve keys in the record's order, equal values.
        QCOMPARE(item.toJson(), fullLine("CN-SH-01"));
        QCOMPARE(ServerItem::fromJson(item.toJson()), item);
    }

    // A member that is null reads the same as one that is missing, unlike a member of the wrong
    // type, which throws.
    void absentAndNullGiveDefaults()
    {
        const ServerItem item = ServerItem::fromJson(
            Json{{"area", "香港"}, {"sn", "HK"}, {"exports", nullptr}, {"entryName", nullptr}, {"remark", nullptr}});
        QCOMPARE(item.exports, QStringList());
        QCOMPARE(item.entryAddress, QString());
        QCOMPARE(item.entryName, QString());
        QCOMPARE(item.remark, QString());
        // Without an entry label the line is shown by its area.
        QCOMPARE(item.label(), QStringLiteral("香港"));
        // The null list is written back as an empty array, and the absent members are written too:
        // five keys in, twelve out.
        QVERIFY(item.toJson()["exports"].is_array());
        QCOMPARE(item.toJson().size(), size_t(12));
    }

    void wrongTypesThrow_data()
    {
        QTest::addColumn<QString>("member");
        // The value is parsed as JSON, so quoting decides the type: 18501 is a number here, while
        // an inner pair of quotes makes a text.
        QTest::addColumn<QString>("value"); // JSON
        QTest::newRow("number for text") << QStringLiteral("wgPort") << QStringLiteral("18501");
        QTest::newRow("bool for text") << QStringLiteral("sn") << QStringLiteral("true");
        QTest::newRow("object for text") << QStringLiteral("caCertificate") << QStringLiteral("{}");
        QTest::newRow("exports text") << QStringLiteral("exports") << QStringLiteral("\"香港出口\"");
        QTest::newRow("exports with a number") << QStringLiteral("exports") << QStringLiteral("[\"a\", 1]");
        QTest::newRow("exports with null") << QStringLiteral("exports") << QStringLiteral("[null]");
    }

    void wrongTypesThrow()
    {
        QFETCH(QString, member);
        QFETCH(QString, value);
        Json line = fullLine("X");
        // Replaces one member of a valid line, which leaves that member as the sole reason for the
        // exception.
        line[ss(member)] = Json::parse(ss(value));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ServerItem::fromJson(line));
        // A line that is not an object at all is refused with the same exception type.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ServerItem::fromJson(Json::array()));
    }

    void textualForm()
    {
        ServerItem item;
        item.area = QStringLiteral("A");
        item.sn = QStringLiteral("S");
        item.exports = QStringList{QStringLiteral("x"), QStringLiteral("y")};
        item.entryName = QStringLiteral("E");
        // Unset members still appear, with nothing after the colon, and the exports are joined by
        // a comma and a space inside brackets.
        QCOMPARE(item.toString(),
                 QStringLiteral("ServerItem(area: A, server: , bandwidth: , remark: , sn: S, security: , "
                                "caCertificate: , wgPort: , udpPingPort: , exports: [x, y], entryAddress: , "
                                "entryName: E)"));
    }

    void equalityComparesExports()
    {
        const ServerItem a = ServerItem::fromJson(fullLine("X"));
        ServerItem b = a;
        QVERIFY(a == b);
        // The same two exports in another order make the records unequal, so the comparison goes
        // by position.
        b.exports.swapItemsAt(0, 1);
        QVERIFY(!(a == b));
    }

    // ---- fetching -----------------------------------------------------------

    void listInOrderReceived()
    {
        // B comes before A on purpose: any sorting on the way would turn them round.
        server.reply("GET", kListPath, Reply::json(listBody(Json::array({fullLine("B"), fullLine("A")}))));
        ApiHarness h(server);
        Servers servers(h.api, h.prefs, h.timing);
        const QList<ServerItem> list = QCoro::waitFor(servers.getServerList());
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[0].sn, QStringLiteral("B"));
        QCOMPARE(list[1].sn, QStringLiteral("A"));
        const auto requests = server.requestsTo(kListPath);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].queryValue(QStringLiteral("osType")), QStringLiteral("windows"));
        // The request is silent: a failure never shows a message.
        QVERIFY(h.ui.messages.isEmpty());
    }

    // A non-zero code is an answer and not a failed attempt. The two lines sent with it are
    // dropped and no second request follows, whereas the 500 in retriesWithLinearBackOff is tried
    // again.
    void nonZeroCodeGivesEmptyListAtOnce()
    {
        server.reply("GET", kListPath, Reply::json(listBody(Json::array({fullLine("A"), fullLine("B")}), 1)));
        ApiHarness h(server);
        Servers servers(h.api, h.prefs, h.timing);
        QVERIFY(QCoro::waitFor(servers.getServerList()).isEmpty());
        QCOMPARE(server.requestsTo(kListPath).size(), 1);
    }

    // Five failures: five requests 1, 2, 3 and 4 steps apart, then an empty list.
    void retriesWithLinearBackOff()
    {
        // Shared with the route handler, which stays registered on the server after this function
        // returns, until the next init() clears it.
        auto arrivals = std::make_shared<Arrivals>();
        server.route("GET", kListPath, [arrivals](const TestHttpsServer::Request &) {
            arrivals->mark();
            return Reply::json({{"code", 1}}, 500);
        });
        Timing timing = roomyTiming();
        timing.serverListRetryStep = 60ms;
        ApiHarness h(server, timing);
        Servers servers(h.api, h.prefs, h.timing);
        QVERIFY(QCoro::waitFor(servers.getServerList()).isEmpty());
        QCOMPARE(server.requestsTo(kListPath).size(), 5);
        // Five arrivals give four gaps.
        const std::vector<qint64> gaps = arrivals->gapsMs();
        QCOMPARE(gaps.size(), size_t(4));
        // At least n steps before attempt n + 1 (a constant or missing pause
        // fails this), and nothing grossly longer. Coarse timers may fire up
        // to 5 % early.
        for (size_t n = 0; n < gaps.size(); ++n) {
            const qint64 step = qint64(n + 1) * 60;
            // With a 60 ms step the first gap must lie from 56 ms (60 * 95 / 100 - 1) to below
            // 1060 ms, and the fourth, with a step of 240, from 227 ms to below 1240 ms. The wide
            // upper bound allows for a busy machine.
            QVERIFY2(gaps[n] >= step * 95 / 100 - 1 && gaps[n] < step + 1000,
                     qPrintable(QStringLiteral("gap %1: %2 ms").arg(n + 1).arg(gaps[n])));
        }
    }

    // The list belongs to the sign-in it was asked for. A 401 ends that
    // sign-in (the user is sent to the entry screen once), and so does a
    // sign-out during a pause: the attempts that would follow carry no token
    // and could only be refused again, so none is made.
    void noRetryOnceTheSignInHasEnded_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("signOutInPause");
        // The number of routes also serves as the number of error messages expected: one for the
        // 401, none for the sign-out.
        QTest::addColumn<QStringList>("routes");
        QTest::newRow("401") << 401 << false << QStringList{QStringLiteral("EnterScreen")};
        QTest::newRow("signed out after a 500") << 500 << true << QStringList();
    }
    void noRetryOnceTheSignInHasEnded()
    {
        QFETCH(int, status);
        QFETCH(bool, signOutInPause);
        QFETCH(QStringList, routes);
        server.reply("GET", kListPath, Reply::json({{"code", status}}, status));
        Timing timing = roomyTiming();
        // Long enough for the test to sign out between the first request and a possible second
        // one.
        timing.serverListRetryStep = 150ms;
        ApiHarness h(server, timing);
        h.signIn();
        Servers servers(h.api, h.prefs, h.timing);
        auto task = servers.getServerList();
        // Waiting until the server has recorded the first request makes sure that the sign-out
        // cannot prevent that one.
        QTRY_COMPARE(server.requestsTo(kListPath).size(), 1);
        if (signOutInPause)
            h.config.clearToken();
        // QCoro::Task can be moved but not copied, so the stored task is handed over. It must
        // still finish with an empty list, not hang or throw.
        QVERIFY(QCoro::waitFor(std::move(task)).isEmpty());
        // The task is already done; this shows that no attempt was left scheduled behind it.
        QTest::qWait(400); // past the first pause
        QCOMPARE(server.requestsTo(kListPath).size(), 1);
        QCOMPARE(h.ui.routes, routes);
        QCOMPARE(h.ui.texts(QStringLiteral("error")).size(), routes.size());
    }

    void secondAttemptSucceeds()
    {
        auto arrivals = std::make_shared<Arrivals>();
        // fetch_add() returns the value before the addition, so the first request sees 0 and gets
        // the 503, the second sees 1 and gets the list.
        auto count = std::make_shared<std::atomic<int>>(0);
        server.route("GET", kListPath, [arrivals, count](const TestHttpsServer::Request &) {
            arrivals->mark();
            if (count->fetch_add(1) == 0)
                return Reply::text("busy", 503);
            return Reply::json(listBody(Json::array({fullLine("A")})));
        });
        Timing timing = roomyTiming();
        timing.serverListRetryStep = 80ms;
        ApiHarness h(server, timing);
        Servers servers(h.api, h.prefs, h.timing);
        const QList<ServerItem> list = QCoro::waitFor(servers.getServerList());
        QCOMPARE(list.size(), 1);
        QCOMPARE(server.requestsTo(kListPath).size(), 2);
        const std::vector<qint64> gaps = arrivals->gapsMs();
        QCOMPARE(gaps.size(), size_t(1));
        // The step is 80 ms; a timer 5 % early gives 76, and one more millisecond is allowed for
        // rounding.
        QVERIFY2(gaps[0] >= 75, qPrintable(QString::number(gaps[0])));
    }

    void malformedLineFailsTheUpdate()
    {
        Json bad = fullLine("B");
        // A number where text is expected. One such line fails the whole list, the valid line A
        // included.
        bad["wgPort"] = 18502;
        server.reply("GET", kListPath, Reply::json(listBody(Json::array({fullLine("A"), bad}))));
        ApiHarness h(server);
        Servers servers(h.api, h.prefs, h.timing);
        // failureOf() turns an exception from the task into its text, which lets the test check
        // that the message names the faulty member.
        const std::optional<QString> failure = QCoro::waitFor(failureOf(servers.getServerListAndUpdate()));
        QVERIFY(failure.has_value());
        QVERIFY2(failure->contains(QStringLiteral("wgPort")), qPrintable(*failure));
        // Nobody watches the holder here, and the failed update leaves it Idle. With a watcher, a
        // bad list ends in Error, as badListPutsHolderInError shows.
        QCOMPARE(servers.state(), Servers::State::Idle);
        QCOMPARE(server.requestsTo(kListPath).size(), 1); // no retry for a bad list
    }

    void nullListIsEmptyButWrongShapeFails()
    {
        ApiHarness h(server);
        Servers servers(h.api, h.prefs, h.timing);
        // Null stands for no lines and is accepted.
        server.reply("GET", kListPath, Reply::json({{"code", 0}, {"data", {{"serverList", nullptr}}}}));
        QVERIFY(QCoro::waitFor(servers.getServerList()).isEmpty());
        // The nested braces build an object with the member sn, not an array holding one line, so
        // the shape is wrong and the fetch fails.
        server.reply("GET", kListPath, Reply::json({{"code", 0}, {"data", {{"serverList", {{"sn", "A"}}}}}}));
        QVERIFY(QCoro::waitFor(failureOf(servers.getServerList())).has_value());
    }

    // ---- the holder ---------------------------------------------------------

    void firstWatcherFetchesLastOneDisposes()
    {
        server.reply("GET", kListPath, Reply::json(listBody(Json::array({fullLine("A")}))));
        ApiHarness h(server);
        Servers servers(h.api, h.prefs, h.timing);
        QSignalSpy changed(&servers, &Servers::changed);
        QCOMPARE(servers.state(), Servers::State::Idle);

        // Held by pointer so that the test can destroy this watcher at a chosen moment.
        auto screen = std::make_unique<QObject>();
        QObject other;
        // The first watcher moves the holder from Idle to Loading and starts the fetch; the second
        // joins the one under way.
        servers.watch(screen.get());
        servers.watch(&other);
        // Checked before the event loop runs again, so the answer cannot have been handled yet.
        // The next line runs the loop.
        QCOMPARE(servers.state(), Servers::State::Loading);
        QTRY_COMPARE(servers.state(), Servers::State::Data);
        QCOMPARE(servers.list().size(), 1);
        QCOMPARE(server.requestsTo(kListPath).size(), 1); // one fetch for both watchers

        servers.unwatch(&other);
        QCOMPARE(servers.state(), Servers::State::Data);
        // No unwatch() is called: the destruction of a watcher counts as one. With nobody left,
        // the holder drops its list and goes back to Idle.
        screen.reset(); // the last watcher goes away
        QCOMPARE(servers.state(), Servers::State::Idle);
        QVERIFY(servers.list().isEmpty());

        // The dropped list is not brought back, so a new watcher costs a second request.
        servers.watch(&other);
        QTRY_COMPARE(servers.state(), Servers::State::Data);
        QCOMPARE(server.requestsTo(kListPath).size(), 2);
        // The test passes through five changes of state: Loading, Data, Idle, Loading, Data. The
        // bound asks for four signals and does not fix the exact number.
        QVERIFY(changed.count() >= 4);
    }

    void badListPutsHolderInError()
    {
        server.reply("GET", kListPath,
                     Reply::json(listBody(Json::array({Json{{"sn", "A"}, {"exports", "not a list"}}}))));
        ApiHarness h(server);
        Servers servers(h.api, h.prefs, h.timing);
        QObject screen;
        servers.watch(&screen);
        QTRY_COMPARE(servers.state(), Servers::State::Error);
        // The error text names the faulty member, so a log or screen can point at it.
        QVERIFY(servers.error().contains(QStringLiteral("exports")));
    }

    void updateKeepsPreviousListWhileLoadingAndReplacesIt()
    {
        server.reply("GET", kListPath, Reply::json(listBody(Json::array({fullLine("A")}))));
        ApiHarness h(server);
        Servers servers(h.api, h.prefs, h.timing);
        QObject screen;
        servers.watch(&screen);
        QTRY_COMPARE(servers.state(), Servers::State::Data);

        // The new reply takes the place of the first on the same path.
        server.reply("GET", kListPath, Reply::json(listBody(Json::array({fullLine("B"), fullLine("C")}))));
        // Created after the first load, so it counts the signals of the update alone.
        QSignalSpy changed(&servers, &Servers::changed);
        auto task = servers.getServerListAndUpdate();
        // The call returns at its first wait, before any answer is handled, so this sees the
        // holder in the middle of the update.
        QCOMPARE(servers.list().size(), 1); // readers keep the previous list meanwhile
        const QList<ServerItem> list = QCoro::waitFor(std::move(task));
        QCOMPARE(list.size(), 2);
        QCOMPARE(servers.list(), list);
        QCOMPARE(servers.state(), Servers::State::Data);
        // One signal for the whole update: the list and state are announced together, and the
        // start of the fetch is not announced.
        QCOMPARE(changed.count(), 1);
    }

    void storedChoicePicksLine()
    {
        ApiHarness h(server);
        Servers servers(h.api, h.prefs, h.timing);
        const QList<ServerItem> list{ServerItem::fromJson(fullLine("A")), ServerItem::fromJson(fullLine("B"))};
        QCOMPARE(servers.storedServerSn(), QString());
        // With nothing stored the serial is empty and matches no line, so the first line is taken.
        QCOMPARE(Servers::pick(list, servers.storedServerSn())->sn, QStringLiteral("A"));
        servers.setStoredServerSn(QStringLiteral("B"));
        // The choice goes into the preferences under this key, which is how it outlives the
        // holder.
        QCOMPARE(h.prefs.getString(PrefKey::SPKey_SERVERSN), QStringLiteral("B"));
        QCOMPARE(Servers::pick(list, servers.storedServerSn())->sn, QStringLiteral("B"));
        // A remembered line that has left the list falls back to the first one as well.
        QCOMPARE(Servers::pick(list, QStringLiteral("gone"))->sn, QStringLiteral("A"));
        // An empty list has no first line to fall back to. The result is then empty, so callers
        // must test it before they read it.
        QVERIFY(!Servers::pick({}, QStringLiteral("B")));
    }

    void directListJoinsHosts()
    {
        ServerItem a, b;
        a.server = QStringLiteral("1.2.3.4");
        b.server = QStringLiteral("vpn.example.test");
        // The hosts keep the order of the list, names and addresses alike, with no comma at the
        // end.
        QCOMPARE(Servers::directList({a, b}), QStringLiteral("1.2.3.4,vpn.example.test"));
        QCOMPARE(Servers::directList({}), QString());
    }

private:
    // Started once in initTestCase. As a member it outlives the harness of each test, which is a
    // local variable.
    TestHttpsServer server;
};

CORVANET_TEST_GUILESS_MAIN(ServersTest)
#include "tst_servers.moc"
