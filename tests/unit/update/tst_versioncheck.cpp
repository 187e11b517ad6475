// Reading the version-check answer, and the check itself against a test backend.

#include "core/update/VersionCheck.h"
#include "support/FakeUiPort.h"
#include "unit/api/ApiHarness.h"
#include "unit/update/UpdateTestUtil.h"
#include "support/TestMain.h"

#include <QtTest>

using namespace corvanet;
using namespace corvanet::test;

namespace {

// A complete set of texts with neither "enable" nor "notify", so the flags a test adds decide
// alone whether there is an offer.
const Json kOffer = {{"lastVersion", "27.0.0"},
                     {"content", "新版本说明"},
                     {"contentEn", "Release notes"},
                     {"fileUrl", "https://dl.example/client-27.0.0.zip"}};

// Lays the flags over a copy of kOffer and wraps the result in the code/msg/data envelope. A flag
// with the name of a kOffer key would replace that text. An empty object, as in the "neither" row,
// leaves the four texts as they are.
Json answer(Json flags)
{
    Json data = kOffer;
    for (const auto &[k, v] : flags.items())
        data[k] = v;
    return Json{{"code", 0}, {"msg", ""}, {"data", data}};
}

} // namespace

// Most slots hand a parsed body straight to updateOfferFrom. The last two tests run checkVersion
// against a local HTTPS server, to show which problems end as no offer and which reach the caller
// as an exception.
class TestVersionCheck : public QObject {
    Q_OBJECT

private slots:
    // The rows fix an order of precedence. An "enable" of exactly false forces the update whatever
    // "notify" says; otherwise a "notify" of exactly true makes it optional; anything else gives
    // no offer.
    void decidesBranch_data()
    {
        QTest::addColumn<QString>("flags");
        // "" nothing, "forced" or "optional".
        QTest::addColumn<QString>("expected");
        QTest::newRow("enable false, notify true") << R"({"enable":false,"notify":true})" << "forced";
        QTest::newRow("enable false, notify false") << R"({"enable":false,"notify":false})" << "forced";
        QTest::newRow("enable false, notify absent") << R"({"enable":false})" << "forced";
        QTest::newRow("enable true, notify true") << R"({"enable":true,"notify":true})" << "optional";
        QTest::newRow("enable absent, notify true") << R"({"notify":true})" << "optional";
        // Null counts like an absent "enable", so "notify" still decides and the offer stays
        // optional.
        QTest::newRow("enable null, notify true") << R"({"enable":null,"notify":true})" << "optional";
        QTest::newRow("enable true, notify false") << R"({"enable":true,"notify":false})" << "";
        QTest::newRow("enable true, notify absent") << R"({"enable":true})" << "";
        QTest::newRow("neither") << R"({})" << "";
        // Only the booleans count, not look-alikes.
        QTest::newRow("enable text false") << R"({"enable":"false"})" << "";
        // A loose reading of 0 as false would turn this row into a forced update.
        QTest::newRow("enable 0") << R"({"enable":0})" << "";
        QTest::newRow("notify text true") << R"({"notify":"true"})" << "";
        QTest::newRow("notify 1") << R"({"notify":1})" << "";
    }
    void decidesBranch()
    {
        QFETCH(QString, flags);
        QFETCH(QString, expected);
        // The parse result is dereferenced unchecked, so the flags of each row must be valid JSON.
        const auto offer = updateOfferFrom(answer(*parseJson(flags)), true);
        QCOMPARE(offer.has_value(), !expected.isEmpty());
        if (!offer)
            return;
        // Forced and optional offers differ here only in closable: false for "forced", true for
        // "optional".
        QCOMPARE(offer->closable, expected == QLatin1String("optional"));
        QCOMPARE(offer->lastVersion, QStringLiteral("27.0.0"));
        QCOMPARE(offer->fileUrl, QStringLiteral("https://dl.example/client-27.0.0.zip"));
    }

    void notesFollowLanguage()
    {
        // "notify" alone already yields an offer, which is why the results below are dereferenced
        // without a check.
        const Json body = answer({{"notify", true}});
        QCOMPARE(updateOfferFrom(body, true)->content, QStringLiteral("新版本说明"));
        QCOMPARE(updateOfferFrom(body, false)->content, QStringLiteral("Release notes"));
        // Only the language's own notes are needed.
        Json noChinese = body;
        noChinese["data"].erase("content");
        QCOMPARE(updateOfferFrom(noChinese, false)->content, QStringLiteral("Release notes"));
    }

    // Each row spoils one thing, and "named" is the field the error has to mention. Rows with a
    // data object also carry a flag that calls for an offer, because without one the texts are not
    // required and nothing would fail.
    void malformedAnswerFails_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("named");
        QTest::newRow("no data") << R"({"code":0})" << true << "data";
        QTest::newRow("data null") << R"({"code":0,"data":null})" << true << "data";
        QTest::newRow("data a list") << R"({"code":0,"data":[]})" << true << "data";
        QTest::newRow("body not an object") << R"("oops")" << true << "data";
        QTest::newRow("lastVersion missing")
            << R"({"data":{"enable":false,"content":"c","contentEn":"e","fileUrl":"u"}})" << true << "lastVersion";
        QTest::newRow("lastVersion a number")
            << R"({"data":{"notify":true,"lastVersion":27,"content":"c","contentEn":"e","fileUrl":"u"}})" << true
            << "lastVersion";
        QTest::newRow("content missing in Chinese")
            << R"({"data":{"notify":true,"lastVersion":"v","contentEn":"e","fileUrl":"u"}})" << true << "content";
        // The language picks the field that is checked: "content" is fine here, but the English
        // reading needs "contentEn", and null is as bad as missing.
        QTest::newRow("contentEn null in English")
            << R"({"data":{"notify":true,"lastVersion":"v","content":"c","contentEn":null,"fileUrl":"u"}})" << false
            << "contentEn";
        QTest::newRow("fileUrl missing")
            << R"({"data":{"enable":false,"lastVersion":"v","content":"c","contentEn":"e"}})" << true << "fileUrl";
    }
    void malformedAnswerFails()
    {
        QFETCH(QString, body);
        QFETCH(bool, chinese);
        QFETCH(QString, named);
        // Only std::runtime_error is accepted. An exception of another type leaves this function
        // uncaught and fails the test.
        try {
            updateOfferFrom(*parseJson(body), chinese);
            QFAIL("no error");
        } catch (const std::runtime_error &err) {
            // The quotes are part of the search: a message about "contentEn" must not pass for one
            // about "content".
            QVERIFY2(QString::fromUtf8(err.what()).contains(QLatin1Char('"') + named + QLatin1Char('"')), err.what());
        }
    }

    // With "enable" true and "notify" false the missing texts are no error: the result is empty
    // instead of an exception.
    void nothingToShowNeedsNoTexts()
    {
        QCOMPARE(updateOfferFrom(*parseJson(QByteArray(R"({"data":{"enable":true,"notify":false}})")), true), std::nullopt);
    }

    // The whole check against a backend: the answer, the screen side and the language.
    void checkAgainstBackend_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("screen");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("expectedNotes"); // "" : no offer
        QTest::newRow("offered, Chinese") << 200 << true << true << "新版本说明";
        QTest::newRow("offered, English") << 200 << true << false << "Release notes";
        // The backend does offer an update here; the missing screen alone makes the result empty.
        QTest::newRow("no screen to show it on") << 200 << false << true << "";
        // The body still holds a valid offer, so this row shows that the status counts before the
        // content.
        QTest::newRow("request failed") << 500 << true << true << "";
    }
    void checkAgainstBackend()
    {
        QFETCH(int, status);
        QFETCH(bool, screen);
        QFETCH(bool, chinese);
        QFETCH(QString, expectedNotes);

        // Declared before the harness that is built on it, so it is also destroyed after it.
        TestHttpsServer server;
        QVERIFY(server.start());
        server.reply("GET", QStringLiteral("/proxy/vostra/api/app-ver-settings/public/check/v1"),
                     TestHttpsServer::Reply::json(answer({{"enable", true}, {"notify", true}}), status));
        ApiHarness h(server);
        h.ui.screen = screen;
        h.ui.chinese = chinese;
        // waitFor runs an event loop until the check is done, so the lambda and the harness it
        // captures by reference stay alive throughout. An exception from the check would be
        // rethrown here and fail the test.
        const auto offer = QCoro::waitFor(checkVersion(h.api, [&h]() -> UiPort * { return &h.ui; }));
        // Exactly one request in every row: a missing screen does not save the request, and a 500
        // is not retried.
        QCOMPARE(server.requestCount(), 1);
        QCOMPARE(offer.has_value(), !expectedNotes.isEmpty());
        if (offer) {
            QCOMPARE(offer->content, expectedNotes);
            // Both flags are true in the answer, which is the optional case.
            QVERIFY(offer->closable);
        }
        // Messages are off for this call, whatever happened.
        QVERIFY(h.ui.messages.isEmpty());
    }

    // Unlike the failed request above, which ends quietly as no offer, an answer that arrives but
    // lacks its texts must surface as an exception. "enable" false calls for a forced offer, so
    // the texts are needed, and lastVersion is the one reported.
    void malformedAnswerReachesTheCaller()
    {
        TestHttpsServer server;
        QVERIFY(server.start());
        server.reply("GET", QStringLiteral("/proxy/vostra/api/app-ver-settings/public/check/v1"),
                     TestHttpsServer::Reply::json({{"code", 0}, {"data", {{"enable", false}}}}));
        ApiHarness h(server);
        const auto failure = QCoro::waitFor(failureOf(checkVersion(h.api, [&h]() -> UiPort * { return &h.ui; })));
        QVERIFY(failure.has_value());
        QVERIFY(failure->contains(QStringLiteral("lastVersion")));
    }
};

// The moc include after this line is needed because the Q_OBJECT class is defined in a .cpp file.
CORVANET_TEST_GUILESS_MAIN(TestVersionCheck)
#include "tst_versioncheck.moc"
