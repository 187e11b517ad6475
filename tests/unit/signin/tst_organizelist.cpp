// OrganizeList: entry normalisation, the scrambled tenant lookup, the login
// answer path and the remembered tenant code.

#include "unit/api/ApiHarness.h"

#include "core/crypto/Scrambler.h"
#include "core/signin/OrganizeList.h"
#include "core/storage/PrefKeys.h"
#include "support/TestMain.h"

#include <QSignalSpy>
#include <QtTest>

using namespace corvanet;
using namespace corvanet::test;
using Reply = TestHttpsServer::Reply;

namespace {

// Used both to set up the server's answers and to pick out its recorded requests, so the two can't
// drift apart.
const QString kLookupPath = QStringLiteral("/proxy/maxkey/maxkey/api/org/public/getByTenantCode");

// The fixed prefix makes the result repeatable. The row "names kept without decoding" depends on
// that: it calls this once for the input and once for the expectation and needs the same text
// twice.
QString scrambled(const char *plain)
{
    return qs(scrambler::encodeStrWithPrefix(plain, "AbCdEf1"));
}

// Items are compared as text so that a failed check prints readable fields and "" stays distinct
// from null.
QStringList texts(const QList<OrganizeItem> &items)
{
    QStringList out;
    for (const auto &i : items)
        out << i.toString();
    return out;
}

// Builds the text expected from OrganizeItem::toString. accountType is fixed at null because no
// entry in these tests carries one. The arguments go in with a single arg() call, so a "%1" inside
// a name would not be replaced again.
QString item(const QString &id, const QString &name, const QString &type, const QString &channel)
{
    return QStringLiteral("OrganizeItem(id: %1, name: %2, orgType: %3, channelType: %4, accountType: null)")
        .arg(id, name, type, channel);
}

} // namespace

// normalise is tested as a static function without a server; the other cases each build their own
// server, ApiHarness and OrganizeList, so preferences and request counts start fresh.
class OrganizeListTest : public QObject {
    Q_OBJECT

private slots:
    void normalise_data();
    void normalise();
    void emptyTenantCodeSendsNothing();
    void lookupSendsScrambledCodeAndDecodesNames();
    void failedLookupsGiveEmptyList_data();
    void failedLookupsGiveEmptyList();
    void loginAnswerNamesAreNotDecoded();
    void tenantCodeMemory();
};

void OrganizeListTest::normalise_data()
{
    QTest::addColumn<QString>("entries");
    QTest::addColumn<bool>("decode");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("skipped");

    // An entry that is not thirdParty gets "" as its channel whatever it carries: FEISHU is
    // dropped here, not passed on.
    QTest::newRow("ordinary entry loses its channel")
        << R"([{"id":"1","name":"A","orgType":"custom","channelType":"FEISHU"}])" << false
        << QStringList{item("1", "A", "custom", "")} << 0;
    // For thirdParty the nested value wins: the entry's own X is ignored and FEISHU is taken.
    QTest::newRow("thirdParty takes the nested channel")
        << R"([{"id":"1","name":"A","orgType":"thirdParty","channelType":"X","accessAuthBaseVO":{"channelType":"FEISHU"}}])"
        << false << QStringList{item("1", "A", "thirdParty", "FEISHU")} << 0;
    // It is the nested object that must be there, not its channel. Without a channel, or with null
    // as in the next row, the entry is kept with "".
    QTest::newRow("thirdParty, nested object without channel")
        << R"([{"id":"1","name":"A","orgType":"thirdParty","accessAuthBaseVO":{}}])" << false
        << QStringList{item("1", "A", "thirdParty", "")} << 0;
    QTest::newRow("thirdParty, nested channel null")
        << R"([{"id":"1","name":"A","orgType":"thirdParty","accessAuthBaseVO":{"channelType":null}}])" << false
        << QStringList{item("1", "A", "thirdParty", "")} << 0;
    // A skipped entry does not end the run: the first is dropped and counted, the second still
    // comes through.
    QTest::newRow("thirdParty without the nested object is skipped")
        << R"([{"id":"1","name":"A","orgType":"thirdParty"},{"id":"2","name":"B","orgType":"custom"}])" << false
        << QStringList{item("2", "B", "custom", "")} << 1;
    QTest::newRow("missing and null names become empty")
        << R"([{"id":"1","orgType":"custom"},{"id":"2","name":null,"orgType":"custom"}])" << false
        << QStringList{item("1", "", "custom", ""), item("2", "", "custom", "")} << 0;
    // The entry whose id is the number 2 drops out alone; 1, 3 and 4 keep their order.
    QTest::newRow("one malformed among three valid keeps order")
        << R"([{"id":"1","name":"A","orgType":"custom"},{"id":2,"name":"X","orgType":"custom"},)"
           R"({"id":"3","name":"C","orgType":"custom"},{"id":"4","name":"D","orgType":"thirdParty","accessAuthBaseVO":{"channelType":"WX_PROVIDER"}}])"
        << false
        << QStringList{item("1", "A", "custom", ""), item("3", "C", "custom", ""),
                       item("4", "D", "thirdParty", "WX_PROVIDER")}
        << 1;
    // Four of the five go: the number, the string, the null and the object without orgType.
    QTest::newRow("non-objects and a missing type are skipped")
        << R"([3,"x",null,{"id":"1","name":"A"},{"id":"2","name":"B","orgType":"custom"}])" << false
        << QStringList{item("2", "B", "custom", "")} << 4;
    // A value that is no list has no entries to skip, so the result is empty and the skip count
    // stays 0.
    QTest::newRow("not a list") << R"({"id":"1"})" << false << QStringList{} << 0;
    // An empty name passes through decoding as "" and does not count as a failure.
    QTest::newRow("names decoded")
        << QStringLiteral(R"([{"id":"1","name":"%1","orgType":"custom"},{"id":"2","name":"","orgType":"custom"}])")
               .arg(scrambled("研发部"))
        << true << QStringList{item("1", "研发部", "custom", ""), item("2", "", "custom", "")} << 0;
    // With decoding on, a name that can't be unscrambled costs the whole entry, while a null name
    // becomes "" and its entry stays.
    QTest::newRow("undecodable name is skipped")
        << R"([{"id":"1","name":"plain-name","orgType":"custom"},{"id":"2","name":null,"orgType":"custom"}])" << true
        << QStringList{item("2", "", "custom", "")} << 1;
    QTest::newRow("names kept without decoding")
        << QStringLiteral(R"([{"id":"1","name":"%1","orgType":"custom"}])").arg(scrambled("研发部")) << false
        << QStringList{item("1", scrambled("研发部"), "custom", "")} << 0;
}

void OrganizeListTest::normalise()
{
    QFETCH(QString, entries);
    QFETCH(bool, decode);
    QFETCH(QStringList, expected);
    QFETCH(int, skipped);

    // Collects one line for each dropped entry; its size is checked against the skipped column.
    QStringList skippedLines;
    const auto items = OrganizeList::normalise(*parseJson(entries), decode, &skippedLines);
    QCOMPARE(texts(items), expected);
    QCOMPARE(skippedLines.size(), skipped);
    // The prefix is 7 characters long, so a size above 7 means that some detail follows it.
    for (const QString &line : skippedLines)
        QVERIFY2(line.startsWith(QStringLiteral("捕获到异常: ")) && line.size() > 7, qPrintable(line));
}

void OrganizeListTest::emptyTenantCodeSendsNothing()
{
    TestHttpsServer server;
    QVERIFY(server.start());
    ApiHarness h(server);
    OrganizeList list(h.api, h.prefs);
    QVERIFY(list.items().isEmpty());
    QSignalSpy spy(&list, &OrganizeList::changed);

    // waitFor runs the event loop until the coroutine has finished, so its result can be checked
    // in the same statement.
    QVERIFY(QCoro::waitFor(list.getOrgList()).isEmpty());
    QVERIFY(QCoro::waitFor(list.getOrgListAndUpdate()).isEmpty());
    QCOMPARE(server.requestCount(), 0);
    // The one signal comes from getOrgListAndUpdate, which publishes even when the list was empty
    // and stays empty.
    QCOMPARE(spy.size(), 1);
}

void OrganizeListTest::lookupSendsScrambledCodeAndDecodesNames()
{
    TestHttpsServer server;
    QVERIFY(server.start());
    server.route("GET", kLookupPath, [](const TestHttpsServer::Request &r) {
        // Answer only a correctly scrambled code, the way the backend reads it.
        std::string plain;
        // A code that can't be decoded is refused, so a wrongly sent one shows up below as an
        // empty list instead of two entries.
        try {
            plain = scrambler::decodeStr(ss(r.queryValue(QStringLiteral("tenantCode"))));
        } catch (const std::exception &) {
            return Reply::json({{"code", 1}, {"msg", "bad code"}});
        }
        if (plain != "ACME-01")
            return Reply::json({{"code", 1}, {"msg", "unknown"}});
        Json data = Json::array();
        data.push_back({{"id", "o1"}, {"name", scrambler::encodeStr("总部")}, {"orgType", "custom"}});
        data.push_back({{"id", "o2"},
                        {"name", scrambler::encodeStr("飞书组")},
                        {"orgType", "thirdParty"},
                        {"accessAuthBaseVO", {{"channelType", "FEISHU"}}}});
        // The third name is not scrambled, so this entry is dropped on the client and the lookups
        // below give two items, not three.
        data.push_back({{"id", "o3"}, {"name", "not-scrambled"}, {"orgType", "custom"}});
        return Reply::json({{"code", 0}, {"msg", ""}, {"data", data}});
    });
    ApiHarness h(server);
    OrganizeList list(h.api, h.prefs);
    QSignalSpy spy(&list, &OrganizeList::changed);
    // The lookup takes its code from this field, so it has to be set before the call.
    list.tenantCode = QStringLiteral("ACME-01");

    // getOrgList alone does not publish.
    QCOMPARE(QCoro::waitFor(list.getOrgList()).size(), 2);
    QCOMPARE(spy.size(), 0);
    QVERIFY(list.items().isEmpty());

    const auto items = QCoro::waitFor(list.getOrgListAndUpdate());
    const QStringList expected{item("o1", "总部", "custom", ""), item("o2", "飞书组", "thirdParty", "FEISHU")};
    QCOMPARE(texts(items), expected);
    QCOMPARE(texts(list.items()), expected);
    QCOMPARE(spy.size(), 1);

    const auto reqs = server.requestsTo(kLookupPath);
    // One request for each call: the second lookup does not reuse the answer to the first.
    QCOMPARE(reqs.size(), 2);
    const QString sent = reqs[0].queryValue(QStringLiteral("tenantCode"));
    QVERIFY(!sent.contains(QStringLiteral("ACME")));
    QCOMPARE(reqs[0].header("cookie"), QByteArray()); // no token for the lookup
    // A fresh random prefix each time.
    QVERIFY(sent != reqs[1].queryValue(QStringLiteral("tenantCode")));
}

void OrganizeListTest::failedLookupsGiveEmptyList_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    // The messages the user should see. A refusal or an answer with unusable data gives an empty
    // list silently; only the server error is shown.
    QTest::addColumn<QStringList>("errors");

    QTest::newRow("refused") << 200 << R"({"code":1,"msg":"unknown tenant"})" << QStringList{};
    QTest::newRow("data not a list") << 200 << R"({"code":0,"data":{"id":"1"}})" << QStringList{};
    QTest::newRow("data missing") << 200 << R"({"code":0})" << QStringList{};
    QTest::newRow("server error") << 500 << R"({})" << QStringList{QStringLiteral("未知错误\nCode:500")};
}

void OrganizeListTest::failedLookupsGiveEmptyList()
{
    QFETCH(int, status);
    QFETCH(QString, body);
    QFETCH(QStringList, errors);

    TestHttpsServer server;
    QVERIFY(server.start());
    ApiHarness h(server);
    OrganizeList list(h.api, h.prefs);
    // An earlier list is replaced by the empty result.
    list.getOrgListByMap(*parseJson(QByteArray(R"([{"id":"1","name":"A","orgType":"custom"}])")));
    // Makes sure there is something to replace, or the empty list checked below would prove
    // nothing.
    QCOMPARE(list.items().size(), 1);
    server.reply(kLookupPath, Reply::json(*parseJson(body), status));
    list.tenantCode = QStringLiteral("T");

    QVERIFY(QCoro::waitFor(list.getOrgListAndUpdate()).isEmpty());
    QVERIFY(list.items().isEmpty());
    // Filling the list with getOrgListByMap sent nothing, so this one request is the lookup.
    QCOMPARE(server.requestCount(), 1);
    QCOMPARE(h.ui.texts(QStringLiteral("error")), errors);
}

void OrganizeListTest::loginAnswerNamesAreNotDecoded()
{
    TestHttpsServer server;
    // The server is not started: getOrgListByMap works on JSON already at hand and needs no
    // connection.
    ApiHarness h(server);
    OrganizeList list(h.api, h.prefs);
    QSignalSpy spy(&list, &OrganizeList::changed);

    // The same normalising applies as for a lookup: DINGTALK is dropped from the custom entry, and
    // the thirdParty one without its nested object is skipped. Only the decoding of names is left
    // out.
    const auto items = list.getOrgListByMap(*parseJson(QByteArray(
        R"([{"id":"1","name":"研发","orgType":"custom","channelType":"DINGTALK"},{"id":"2","orgType":"thirdParty"}])")));
    QCOMPARE(texts(items), QStringList{item("1", "研发", "custom", "")});
    QCOMPARE(texts(list.items()), texts(items));
    QCOMPARE(spy.size(), 1);

    // A null value counts as an empty list and is published too, which clears the earlier items
    // and brings the signal count to 2.
    QVERIFY(list.getOrgListByMap(Json()).isEmpty());
    QVERIFY(list.items().isEmpty());
    QCOMPARE(spy.size(), 2);
}

void OrganizeListTest::tenantCodeMemory()
{
    TestHttpsServer server;
    ApiHarness h(server);
    OrganizeList list(h.api, h.prefs);

    QCOMPARE(list.loadTenantCode(), QString());
    list.tenantCode = QStringLiteral("ACME");
    list.setTenantCode();
    QCOMPARE(h.prefs.getString(PrefKey::SPKey_ENTERCODE), std::optional<QString>(QStringLiteral("ACME")));

    // A second object on the same preferences stands for a later use: its field starts empty until
    // loadTenantCode both fills and returns it.
    OrganizeList later(h.api, h.prefs);
    QCOMPARE(later.tenantCode, QString());
    QCOMPARE(later.loadTenantCode(), QStringLiteral("ACME"));
    QCOMPARE(later.tenantCode, QStringLiteral("ACME"));
    // Nothing loaded or typed: the remembered code becomes "".
    OrganizeList untouched(h.api, h.prefs);
    // setTenantCode stores the field as it stands, so "ACME" is overwritten here. Code that wants
    // to keep the remembered value has to load it first.
    untouched.setTenantCode();
    QCOMPARE(h.prefs.getString(PrefKey::SPKey_ENTERCODE), std::optional<QString>(QString()));
}

CORVANET_TEST_GUILESS_MAIN(OrganizeListTest)
#include "tst_organizelist.moc"
