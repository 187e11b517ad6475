// The tunnel's shared records: EventMessage and Rate.

#include "core/tunnel/VpnTypes.h"
#include "support/TestMain.h"

#include <QtTest>

using namespace corvanet;

// Pins how two text records, EventMessage and Rate, pass between JSON, C++ values and their
// printed form. The _data methods feed rows to the test of the same name, and each row is parsed
// and handed to fromJson. Good rows are then compared as text and as written JSON, and bad ones
// must throw. The remaining tests build their records in place, and none depends on another having
// run.
class TestVpnTypes : public QObject {
    Q_OBJECT
private slots:
    void eventMessageFromEventMaps_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("text");
        QTest::newRow("status without value")
            << R"({"type":"status"})"
            << "EventMessage(type: status, status: null, sent: null, received: null, duration: null, log: null, "
               "singboxLog: null, message: null)";
        QTest::newRow("flow") << R"({"type":"flow","sent":"10","received":"20"})"
                              << "EventMessage(type: flow, status: null, sent: 10, received: 20, duration: null, "
                                 "log: null, singboxLog: null, message: null)";
        QTest::newRow("engine lines")
            << R"({"type":"singboxLog","singboxLog":["a","b"]})"
            << "EventMessage(type: singboxLog, status: null, sent: null, received: null, duration: null, log: null, "
               "singboxLog: [a, b], message: null)";
        // A JSON null reads the same as an absent key, so status prints as null. Type has no
        // absent state: left out, it becomes an empty text, hence "type: , ".
        QTest::newRow("no type, nulls") << R"({"status":null,"message":"m"})"
                                        << "EventMessage(type: , status: null, sent: null, received: null, "
                                           "duration: null, log: null, singboxLog: null, message: m)";
    }

    void eventMessageFromEventMaps()
    {
        QFETCH(QString, json);
        QFETCH(QString, text);
        // The parse result is dereferenced unchecked, so every row has to be valid JSON.
        const EventMessage message = EventMessage::fromJson(*parseJson(json));
        QCOMPARE(message.toString(), text);
        // toJson writes all eight keys in order and reads back to an equal record.
        const Json written = message.toJson();
        QCOMPARE(written.size(), std::size_t(8));
        QCOMPARE(QString::fromStdString(written.begin().key()), QStringLiteral("type"));
        // The nulls toJson wrote for absent fields must read back as absent, or the two records
        // would differ.
        QCOMPARE(EventMessage::fromJson(written), message);
    }

    void eventMessageToJsonWritesNulls()
    {
        EventMessage m;
        m.type = QStringLiteral("duration");
        m.duration = QStringLiteral("0");
        // Comparing raw text fixes the order of all keys and keeps "0" a quoted string.
        QCOMPARE(dumpJson(m.toJson()),
                 QStringLiteral(R"({"type":"duration","status":null,"sent":null,"received":null,"duration":"0",)"
                                R"("log":null,"singboxLog":null,"message":null})"));
    }

    void eventMessageRejectsWrongTypes_data()
    {
        QTest::addColumn<QString>("json");
        QTest::newRow("number type") << R"({"type":1})";
        QTest::newRow("number sent") << R"({"type":"flow","sent":5})";
        // Type is left out here, which fromJson accepts, so the throw has to come from the text
        // standing where a list belongs.
        QTest::newRow("text engine log") << R"({"singboxLog":"a-sLog-b"})";
        QTest::newRow("number in engine log") << R"({"singboxLog":["a",2]})";
        QTest::newRow("not an object") << R"(["type"])";
    }

    void eventMessageRejectsWrongTypes()
    {
        QFETCH(QString, json);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, EventMessage::fromJson(*parseJson(json)));
    }

    void eventMessageEqualityComparesEveryField()
    {
        EventMessage a;
        a.type = QStringLiteral("singboxLog");
        a.singboxLog = QStringList{QStringLiteral("x"), QStringLiteral("y")};
        EventMessage b = a;
        QVERIFY(a == b);
        b.singboxLog = QStringList{QStringLiteral("x")};
        QVERIFY(!(a == b));
        // Starts again from a copy; the shortened list would otherwise keep the records unequal
        // and hide the message check.
        b = a;
        b.message = QString();
        QVERIFY(!(a == b)); // an empty text is not an absent one
    }

    void rateRecord()
    {
        const Rate rate = Rate::fromJson(*parseJson(QStringLiteral(R"({"value":"1.5","unit":"KB/s"})")));
        // The extra parentheses stop the macro from splitting its arguments at the comma inside
        // the braces.
        QCOMPARE(rate, (Rate{QStringLiteral("1.5"), QStringLiteral("KB/s")}));
        QCOMPARE(rate.toString(), QStringLiteral("Rate(value: 1.5, unit: KB/s)"));
        QCOMPARE(dumpJson(rate.toJson()), QStringLiteral(R"({"value":"1.5","unit":"KB/s"})"));
        QVERIFY(!(rate == Rate{QStringLiteral("1.5"), QStringLiteral("MB/s")}));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, Rate::fromJson(*parseJson(QStringLiteral(R"({"value":1.5,"unit":"B/s"})"))));
        // Unlike EventMessage's fields, an absent unit is an error.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, Rate::fromJson(*parseJson(QStringLiteral(R"({"value":"1.5"})"))));
    }
};

CORVANET_TEST_GUILESS_MAIN(TestVpnTypes)
#include "tst_vpntypes.moc"
