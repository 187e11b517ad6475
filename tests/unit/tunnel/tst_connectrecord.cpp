// Connection records: the RecordItem record, the local-time form of record
// times, and the ConnectRecord holder.

#include "unit/api/ApiHarness.h"
#include "support/TaskFailure.h"

#include "core/tunnel/ConnectRecord.h"
#include "support/TestMain.h"

#include <QtTest>

#include <ctime>

using namespace corvanet;
using namespace corvanet::test;
using Reply = TestHttpsServer::Reply;

namespace {
// Routes are registered and requests are counted under this same string, so the counts in the
// tests refer to exactly the replies set up here.
const QString kRecordPath = QStringLiteral("/proxy/vostra/api/vpn-point-stats/client/getAccountRecord");
}

// The tests share one HTTPS server, but those that fetch build their own ApiHarness and
// ConnectRecord, so a list held by one test cannot satisfy a read in the next. Expected times
// depend on the zone set in initTestCase().
class ConnectRecordTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A machine whose local time is eight hours ahead of UTC.
        qputenv("TZ", "Asia/Shanghai");
        // The C library may keep the zone it read earlier. tzset() makes it read TZ again, so this
        // has to come before the first time conversion.
        tzset();
        QVERIFY(server.start());
    }
    void init()
    {
        // Routes and recorded requests outlive a test because the server does. The tests compare
        // exact request counts, which leftovers would throw off.
        server.clearRoutes();
        server.clearRequests();
    }

    void recordJson()
    {
        // A null srcIp is accepted and becomes empty text. It is written back as "", so a null
        // does not survive the round trip.
        const RecordItem r = RecordItem::fromJson(
            Json{{"time", "t"}, {"osType", "windows"}, {"srcIp", nullptr}, {"describe", "连接"}});
        // QString() equals any empty string in Qt, so this holds for a null as well as an empty
        // srcIp.
        QCOMPARE(r.srcIp, QString());
        QCOMPARE(r.toJson(), (Json{{"time", "t"}, {"osType", "windows"}, {"srcIp", ""}, {"describe", "连接"}}));
        QCOMPARE(r.toString(), QStringLiteral("RecordItem(time: t, osType: windows, srcIp: , describe: 连接)"));
        // The number is what makes this throw, not the absent keys: unreadableRecordsAreSkipped()
        // keeps a record that has neither osType nor srcIp.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, RecordItem::fromJson(Json{{"srcIp", 7}}));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, RecordItem::fromJson(Json("text")));
    }

    void localTime_data()
    {
        QTest::addColumn<QString>("iso");
        QTest::addColumn<QString>("local"); // empty: not a date
        QTest::newRow("UTC shown 8 h later") << QStringLiteral("2026-06-20T08:15:30Z") << QStringLiteral("2026-06-20 16:15:30");
        // Adding 8 h to 23:59:59.999 gives 07:59:59.999 on the next day. The fraction is cut, not
        // rounded, or the result would be 08:00:00.
        QTest::newRow("UTC over midnight") << QStringLiteral("2026-06-23T23:59:59.999Z") << QStringLiteral("2026-06-24 07:59:59");
        QTest::newRow("offset +08:00 keeps clock") << QStringLiteral("2026-06-21T19:02:11.250+08:00")
                                                   << QStringLiteral("2026-06-21 19:02:11");
        // Midnight at -0500 is 05:00 UTC, and 8 h more gives 13:00. The offset is also accepted
        // without a colon.
        QTest::newRow("offset -0500") << QStringLiteral("2026-01-01T00:00:00-0500") << QStringLiteral("2026-01-01 13:00:00");
        // A time without a zone counts as local already, so nothing is added; the microseconds are
        // dropped.
        QTest::newRow("no zone keeps clock") << QStringLiteral("2026-06-22T07:45:00.123456") << QStringLiteral("2026-06-22 07:45:00");
        QTest::newRow("blank separator") << QStringLiteral("2026-06-22 07:45:00") << QStringLiteral("2026-06-22 07:45:00");
        QTest::newRow("minutes only") << QStringLiteral("2026-06-22T07:45") << QStringLiteral("2026-06-22 07:45:00");
        QTest::newRow("date only") << QStringLiteral("2026-06-22") << QStringLiteral("2026-06-22 00:00:00");
        QTest::newRow("compact form") << QStringLiteral("20260622T074500Z") << QStringLiteral("2026-06-22 15:45:00");
        QTest::newRow("not a time") << QStringLiteral("not a time") << QString();
        QTest::newRow("empty") << QString() << QString();
        // An impossible day is refused, not carried over into March.
        QTest::newRow("no such day") << QStringLiteral("2026-02-30T10:00:00") << QString();
        QTest::newRow("hour 25") << QStringLiteral("2026-02-03T25:00:00") << QString();
        // A readable beginning is not enough: the whole text has to be a time.
        QTest::newRow("trailing text") << QStringLiteral("2026-02-03T10:00:00Z tomorrow") << QString();
    }

    void localTime()
    {
        QFETCH(QString, iso);
        QFETCH(QString, local);
        const std::optional<QString> out = recordLocalTime(iso);
        // An empty expectation means that no value may come back at all; an empty string as the
        // result would fail too.
        if (local.isEmpty())
            QVERIFY2(!out.has_value(), qPrintable(out.value_or(QString())));
        else
            QCOMPARE(out.value_or(QStringLiteral("<nothing>")), local);
    }

    void unreadableRecordsAreSkipped()
    {
        // Of the five entries, the second has an unreadable time, the third a number as srcIp, and
        // the fourth is no object. Each is dropped by itself, which leaves "a" and "c" in their
        // original order.
        server.reply("GET", kRecordPath,
                     Reply::json({{"code", 5},
                                  {"data",
                                   {{{"time", "2026-06-20T08:15:30Z"}, {"osType", "windows"}, {"srcIp", "203.0.113.12"}, {"describe", "a"}},
                                    {{"time", "not a time"}, {"describe", "b"}},
                                    {{"time", "2026-06-20T08:15:30Z"}, {"srcIp", 17}},
                                    "not an object",
                                    {{"time", "2026-06-22T07:45:00"}, {"describe", "c"}}}}}));
        ApiHarness h(server);
        ConnectRecord records(h.api);
        const QList<RecordItem> list = QCoro::waitFor(records.getRecordList());
        // The envelope's "code" is not looked at.
        QCOMPARE(list.size(), 2);
        // The list already carries local time: 08:15:30 UTC plus 8 h.
        QCOMPARE(list[0].time, QStringLiteral("2026-06-20 16:15:30"));
        QCOMPARE(list[0].srcIp, QStringLiteral("203.0.113.12"));
        QCOMPARE(list[1].describe, QStringLiteral("c"));
        const auto requests = server.requestsTo(kRecordPath);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].queryValue(QStringLiteral("size")), QStringLiteral("30"));
    }

    void noResponseIsEmptyAndBadDataFails()
    {
        ApiHarness h(server);
        ConnectRecord records(h.api);
        // An HTTP error is not a failure of the task: the caller gets an empty list.
        server.reply("GET", kRecordPath, Reply::json({{"code", 1}}, 500));
        QVERIFY(QCoro::waitFor(records.getRecordList()).isEmpty());

        // Here "data" is an object wrapping a list instead of the list itself. Unlike a single bad
        // entry, this fails the whole fetch.
        server.reply("GET", kRecordPath, Reply::json({{"code", 0}, {"data", {{"list", Json::array()}}}}));
        QVERIFY(QCoro::waitFor(failureOf(records.getRecordList())).has_value());
        // build() does not pass the failure on to its caller; it shows only in the state.
        QCoro::waitFor(records.build());
        QCOMPARE(records.state(), ConnectRecord::State::Error);
    }

    void updateRecordFetchesAgainAtOnce()
    {
        server.reply("GET", kRecordPath,
                     Reply::json({{"code", 0}, {"data", {{{"time", "2026-06-22T07:45:00"}, {"describe", "c"}}}}}));
        ApiHarness h(server);
        ConnectRecord records(h.api);
        QCOMPARE(QCoro::waitFor(records.read()).size(), 1);
        QCOMPARE(records.state(), ConnectRecord::State::Data);
        QCOMPARE(QCoro::waitFor(records.read()).size(), 1);
        QCOMPARE(server.requestsTo(kRecordPath).size(), 1); // fresh: served from the holder
        QCOMPARE(records.list().size(), 1);                 // and still held after handing it out

        // The connect sequence does not wait and never reads: the fetch starts by itself.
        server.reply("GET", kRecordPath,
                     Reply::json({{"code", 0},
                                  {"data",
                                   {{{"time", "2026-06-22T07:45:00"}, {"describe", "c"}},
                                    {{"time", "2026-06-22T08:00:00"}, {"describe", "d"}}}}}));
        // The spy has to exist before updateRecord(), or a signal emitted during that call would
        // be missed.
        QSignalSpy changed(&records, &ConnectRecord::changed);
        records.updateRecord();
        // updateRecord() returns before the reply is in. The macro keeps the event loop running
        // until the second record shows up.
        QTRY_COMPARE(records.list().size(), 2);
        QCOMPARE(server.requestsTo(kRecordPath).size(), 2);
        QCOMPARE(records.state(), ConnectRecord::State::Data);
        QVERIFY(!records.isStale());
        QVERIFY(changed.count() >= 2); // loading, then the new list
        // The list fetched by updateRecord() counts as fresh, so this read adds no request and the
        // total stays at two.
        QCOMPARE(QCoro::waitFor(records.read()).size(), 2);
        QCOMPARE(server.requestsTo(kRecordPath).size(), 2);
    }

private:
    TestHttpsServer server;
};

CORVANET_TEST_GUILESS_MAIN(ConnectRecordTest)
#include "tst_connectrecord.moc"
