// parseJson: documents nested deeper than kMaxJsonDepth are refused before
// they are parsed, because printing, copying or comparing one recurses once
// per level and a deep enough answer overflowed the stack.

#include "core/api/HttpResponse.h"
#include "core/util/Json.h"
#include "support/TestMain.h"

#include <QtTest>

using namespace corvanet;

namespace {

QByteArray nestedArrays(int depth, const QByteArray &inner = {})
{
    return QByteArray(depth, '[') + inner + QByteArray(depth, ']');
}

} // namespace

class TestJsonParse : public QObject {
    Q_OBJECT
private slots:
    void depthLimit_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("parsed");
        QTest::newRow("at the limit") << nestedArrays(kMaxJsonDepth) << true;
        QTest::newRow("one level deeper") << nestedArrays(kMaxJsonDepth + 1) << false;
        QTest::newRow("objects count too")
            << QByteArray("{\"a\":").repeated(kMaxJsonDepth + 1) + "1" + QByteArray("}").repeated(kMaxJsonDepth + 1)
            << false;
        QTest::newRow("mixed, at the limit")
            << QByteArray("{\"a\":[").repeated(kMaxJsonDepth / 2) + "1" + QByteArray("]}").repeated(kMaxJsonDepth / 2)
            << true;
        // Brackets inside strings are text, escaped quotes do not end a string.
        QTest::newRow("brackets in a string") << "[\"" + QByteArray(kMaxJsonDepth * 2, '[') + "\"]" << true;
        QTest::newRow("escaped quote then brackets")
            << "[\"\\\"" + QByteArray(kMaxJsonDepth * 2, '{') + "\"]" << true;
        QTest::newRow("escaped backslash ends the string")
            << "[\"\\\\\"," + nestedArrays(kMaxJsonDepth) + "]" << false;
        QTest::newRow("siblings do not add up") << "[" + nestedArrays(kMaxJsonDepth - 1) + "," +
                                                       nestedArrays(kMaxJsonDepth - 1) + "]"
                                                << true;
        // The size of answer that overflowed the stack before.
        QTest::newRow("a hundred thousand levels") << nestedArrays(100000) << false;
    }
    void depthLimit()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, parsed);
        const std::optional<Json> json = parseJson(text);
        QCOMPARE(json.has_value(), parsed);
        if (json) {
            // What overflowed: copying and printing the value.
            const Json copy = *json;
            QVERIFY(parseJson(dumpJson(copy)) == json);
        }
    }

    void deepAnswerIsKeptAsText()
    {
        // The request pipeline keeps a body that does not parse as its text,
        // so a deep answer is no envelope and its log line can be printed.
        HttpResponse response;
        response.status = 200;
        response.body = decodeResponseBody(nestedArrays(100000, "0"));
        QVERIFY(response.body.is_string());
        QVERIFY(!response.code());
        QVERIFY(response.data().is_null());
        QVERIFY(!dumpJson(response.body).isEmpty());
    }
};

CORVANET_TEST_APPLESS_MAIN(TestJsonParse)
#include "tst_jsonparse.moc"
