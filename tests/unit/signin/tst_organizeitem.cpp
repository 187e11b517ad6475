// OrganizeItem's strict reading, writing, equality and textual form, and the
// small sign-in value types.

#include "core/signin/LoginMethod.h"
#include "core/signin/OrganizeItem.h"
#include "core/signin/SelectOrgParams.h"
#include "core/signin/TenantcodeParams.h"
#include "support/TestMain.h"

#include <QSet>
#include <QtTest>

using namespace corvanet;

// Each slot builds its own data, so cases share no state and may run alone. fromJson runs once for
// each row of fromJson_data, which QtTest finds by the _data suffix.
class OrganizeItemTest : public QObject {
    Q_OBJECT

private slots:
    void fromJson_data();
    void fromJson();
    void toJsonKeepsFieldOrder();
    void textForm();
    void equalityAndHashCoverAllFields();
    void loginMethodText();
    void paramsTravelThroughQVariant();
};

void OrganizeItemTest::fromJson_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("expected"); // toString of the item; empty: throws

    // An empty channelType stays an empty string and prints as nothing after the colon, while a
    // missing or null one prints as null.
    QTest::newRow("all fields") << R"({"id":"1","name":"A","orgType":"custom","channelType":"","accountType":"x"})"
                                << "OrganizeItem(id: 1, name: A, orgType: custom, channelType: , accountType: x)";
    QTest::newRow("optional fields missing")
        << R"({"id":"1","name":"A","orgType":"custom"})"
        << "OrganizeItem(id: 1, name: A, orgType: custom, channelType: null, accountType: null)";
    QTest::newRow("optional fields null")
        << R"({"id":"1","name":"A","orgType":"thirdParty","channelType":null,"accountType":null})"
        << "OrganizeItem(id: 1, name: A, orgType: thirdParty, channelType: null, accountType: null)";
    // Reading is strict: the number 1 is not turned into the text "1", the item is refused.
    QTest::newRow("id is a number") << R"({"id":1,"name":"A","orgType":"custom"})" << "";
    QTest::newRow("name missing") << R"({"id":"1","orgType":"custom"})" << "";
    QTest::newRow("name null") << R"({"id":"1","name":null,"orgType":"custom"})" << "";
    QTest::newRow("orgType missing") << R"({"id":"1","name":"A"})" << "";
    // Optional means absent or null, not of another type, so 3 here and {} in the next row make
    // the whole item fail.
    QTest::newRow("channelType a number") << R"({"id":"1","name":"A","orgType":"custom","channelType":3})" << "";
    QTest::newRow("accountType an object") << R"({"id":"1","name":"A","orgType":"custom","accountType":{}})" << "";
    QTest::newRow("not an object") << R"(["1","A","custom"])" << "";
}

void OrganizeItemTest::fromJson()
{
    QFETCH(QString, json);
    QFETCH(QString, expected);
    // The result is dereferenced unchecked, so a row may hold JSON of the wrong shape but must
    // hold text that parses.
    const Json j = *parseJson(json);
    // The text form begins with "OrganizeItem(", so an empty expectation can't be mistaken for the
    // text of an item.
    if (expected.isEmpty()) {
        QVERIFY_THROWS_EXCEPTION(OrganizeItem::FormatError, OrganizeItem::fromJson(j));
        return;
    }
    QCOMPARE(OrganizeItem::fromJson(j).toString(), expected);
}

void OrganizeItemTest::toJsonKeepsFieldOrder()
{
    // One optional field is set and one is not, to show that an unset one is written as null and
    // not left out.
    const OrganizeItem item{QStringLiteral("9"), QStringLiteral("名"), QStringLiteral("thirdParty"),
                            QStringLiteral("FEISHU"), std::nullopt};
    // Comparing the dumped text makes the order of the fields count, and shows that the name is
    // written without escapes.
    QCOMPARE(qs(item.toJson().dump()),
             QStringLiteral(R"({"id":"9","name":"名","orgType":"thirdParty","channelType":"FEISHU","accountType":null})"));
    QCOMPARE(OrganizeItem::fromJson(item.toJson()), item);
}

void OrganizeItemTest::textForm()
{
    const OrganizeItem item{"o-1", "Acme", "custom", QString(""), QString("staff")};
    QCOMPARE(item.toString(),
             QStringLiteral("OrganizeItem(id: o-1, name: Acme, orgType: custom, channelType: , accountType: staff)"));
}

void OrganizeItemTest::equalityAndHashCoverAllFields()
{
    // Each variant differs from this item in one field. The two optional fields get two variants
    // each, another value and nullopt, because "" and nullopt must not compare equal.
    const OrganizeItem base{"1", "A", "custom", QString(""), QString("x")};
    QList<OrganizeItem> variants;
    variants << OrganizeItem{"2", "A", "custom", QString(""), QString("x")}
             << OrganizeItem{"1", "B", "custom", QString(""), QString("x")}
             << OrganizeItem{"1", "A", "thirdParty", QString(""), QString("x")}
             << OrganizeItem{"1", "A", "custom", QString("FEISHU"), QString("x")}
             << OrganizeItem{"1", "A", "custom", std::nullopt, QString("x")}
             << OrganizeItem{"1", "A", "custom", QString(""), QString("y")}
             << OrganizeItem{"1", "A", "custom", QString(""), std::nullopt};
    QSet<OrganizeItem> set{base};
    for (const OrganizeItem &v : variants) {
        QVERIFY2(!(v == base), qPrintable(v.toString()));
        set.insert(v);
    }
    // Seven variants and the base make 8. The set would come out smaller if two variants were
    // equal to each other, which the loop above does not compare.
    QCOMPARE(set.size(), variants.size() + 1);
    const OrganizeItem copy = base;
    QCOMPARE(copy, base);
    // Equal items need equal hashes, or a QSet could hold both.
    QCOMPARE(qHash(copy), qHash(base));
}

void OrganizeItemTest::loginMethodText()
{
    QCOMPARE(toString(LoginMethod::pwd), QStringLiteral("LoginMethod.pwd"));
    QCOMPARE(toString(LoginMethod::code), QStringLiteral("LoginMethod.code"));
    QCOMPARE(toString(LoginMethod::qr), QStringLiteral("LoginMethod.qr"));
}

void OrganizeItemTest::paramsTravelThroughQVariant()
{
    // Navigation hands arguments over as a QVariant.
    const TenantcodeParams qr{std::nullopt, std::nullopt, LoginMethod::qr, QStringLiteral("DINGTALK")};
    // value<T>() gives a default-constructed T when the variant holds another type, so comparing
    // with filled fields proves that the params themselves came through.
    const QVariant v = QVariant::fromValue(qr);
    QCOMPARE(v.value<TenantcodeParams>(), qr);
    QVERIFY(!v.value<TenantcodeParams>().username);

    const SelectOrgParams sel{QStringLiteral("alice"), QStringLiteral("k1")};
    QCOMPARE(QVariant::fromValue(sel).value<SelectOrgParams>(), sel);
}

// The .moc include that follows is needed because the Q_OBJECT class is declared in a .cpp file.
CORVANET_TEST_GUILESS_MAIN(OrganizeItemTest)
#include "tst_organizeitem.moc"
