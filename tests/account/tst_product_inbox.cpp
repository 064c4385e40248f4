/*
 * Checks how ProductInboxItem and ProductInboxResult turn server JSON into typed values, and that
 * what they write reads back the same. Most tests come in pairs: a _data slot fills a table of raw
 * JSON and expected results, and Qt Test then runs the slot of the same name once per row, handing
 * over the columns by name. The class has no fields, so rows and tests do not depend on one
 * another or on their order. The last test sends an item and a whole result through toJson(), text
 * and fromJson() again.
 */
#include "account/ProductInbox.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

namespace {

// Malformed text or a root that is not an object gives an empty object, not an error. A typo in a
// row's JSON would therefore quietly test the case of missing keys.
QJsonObject parse(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// Leaves out opened_at, clicked_at and dismissed_at, since one of them alone would make the item
// count as read.
QJsonObject unreadItem(int id)
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("title"), QStringLiteral("t%1").arg(id)}};
}

} // namespace

class TestProductInbox : public QObject
{
    Q_OBJECT

private slots:
    void ids_data();
    void ids();
    void priority_data();
    void priority();
    void actionType_data();
    void actionType();
    void surfaces_data();
    void surfaces();
    void times_data();
    void times();
    void unread_data();
    void unread();
    void itemsWithoutPositiveIds();
    void unreadCount_data();
    void unreadCount();
    void defaultItem();
    void roundTrip();
};

void TestProductInbox::ids_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<qint64>("id");
    QTest::newRow("number") << QByteArray(R"({"id":42})") << qint64(42);
    // Fractions are cut toward zero, not rounded or floored: 42.9 gives 42, and -3.7 gives -3
    // where flooring would give -4.
    QTest::newRow("fraction truncates") << QByteArray(R"({"id":42.9})") << qint64(42);
    QTest::newRow("negative fraction") << QByteArray(R"({"id":-3.7})") << qint64(-3);
    QTest::newRow("digits with spaces") << QByteArray(R"({"id":"  77 "})") << qint64(77);
    // Once spaces are trimmed the whole string must be a number; a leading 77 is not salvaged, and
    // the id becomes 0.
    QTest::newRow("digits then letters") << QByteArray(R"({"id":"77abc"})") << qint64(0);
    QTest::newRow("true") << QByteArray(R"({"id":true})") << qint64(0);
    QTest::newRow("null") << QByteArray(R"({"id":null})") << qint64(0);
    // This is 2^53 + 1, the first whole number a double cannot hold. Reading it through a double
    // would give 9007199254740992 and fail the row.
    QTest::newRow("above 2^53 exact") << QByteArray(R"({"id":9007199254740993})") << qint64(9007199254740993LL);
    QTest::newRow("above 2^53 string") << QByteArray(R"({"id":"9223372036854775807"})")
                                       << qint64(9223372036854775807LL);
    // Converting a double outside the range of qint64 is undefined in C++, so the range has to be
    // settled before any cast. The outcome is 0, as for an unusable id.
    QTest::newRow("beyond 64 bits") << QByteArray(R"({"id":1e300})") << qint64(0);
}

void TestProductInbox::ids()
{
    QFETCH(QByteArray, json);
    QFETCH(qint64, id);
    const ProductInboxItem item = ProductInboxItem::fromJson(parse(json));
    QCOMPARE(item.id, id);
    // No row has a campaign_id, so this covers the missing key: it reads as 0.
    QCOMPARE(item.campaignId, qint64(0));
}

void TestProductInbox::priority_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("priority");
    QTest::addColumn<int>("rank");
    QTest::newRow("missing") << QByteArray("{}") << "product" << 1;
    QTest::newRow("null") << QByteArray(R"({"priority":null})") << "product" << 1;
    // The default "product" is for an absent or null priority. An empty string counts as given, is
    // kept, and ranks 0, below the default's 1.
    QTest::newRow("empty") << QByteArray(R"({"priority":""})") << "" << 0;
    QTest::newRow("urgent") << QByteArray(R"({"priority":"urgent"})") << "urgent" << 2;
    // Ranking is case-sensitive: the text is kept as sent, but only the lower-case spelling
    // reaches rank 2 here.
    QTest::newRow("Urgent") << QByteArray(R"({"priority":"Urgent"})") << "Urgent" << 0;
    QTest::newRow("URGENT") << QByteArray(R"({"priority":"URGENT"})") << "URGENT" << 0;
    QTest::newRow("other word") << QByteArray(R"({"priority":"news"})") << "news" << 0;
}

void TestProductInbox::priority()
{
    QFETCH(QByteArray, json);
    const ProductInboxItem item = ProductInboxItem::fromJson(parse(json));
    // QTEST compares with the current row's column of that name, which is why the expected values
    // are not fetched first.
    QTEST(item.priority, "priority");
    QTEST(item.priorityRank(), "rank");
}

void TestProductInbox::actionType_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("actionType");
    QTest::newRow("missing") << QByteArray("{}") << "none";
    QTest::newRow("number") << QByteArray(R"({"action_type":3})") << "none";
    // Neither trimmed nor lower-cased, so code that compares action types sees the server's exact
    // spelling.
    QTest::newRow("kept as written") << QByteArray(R"({"action_type":" Open_URL "})") << " Open_URL ";
}

void TestProductInbox::actionType()
{
    QFETCH(QByteArray, json);
    QTEST(ProductInboxItem::fromJson(parse(json)).actionType, "actionType");
}

void TestProductInbox::surfaces_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("surfaces");
    QTest::newRow("missing") << QByteArray("{}") << QStringList{"inbox"};
    QTest::newRow("banner") << QByteArray(R"({"surfaces":["banner"]})") << QStringList{"inbox", "banner"};
    // Entries are trimmed before the search for "inbox"; otherwise the padded one would go
    // unrecognised and a second "inbox" would be put in front.
    QTest::newRow("padded inbox") << QByteArray(R"({"surfaces":["  inbox "]})") << QStringList{"inbox"};
    QTest::newRow("capital Inbox") << QByteArray(R"({"surfaces":["Inbox"]})") << QStringList{"inbox", "Inbox"};
    QTest::newRow("plain string") << QByteArray(R"({"surfaces":"banner"})") << QStringList{"inbox"};
    // The 5 goes as a non-string, "" and " " go as blanks. Duplicates stay, so "toast" appears
    // twice, and an "inbox" already in the list keeps its place at the end instead of moving to
    // the front.
    QTest::newRow("non-strings and blanks")
        << QByteArray(R"({"surfaces":["toast", 5, "", " ", "toast", "inbox"]})")
        << QStringList{"toast", "toast", "inbox"};
}

void TestProductInbox::surfaces()
{
    QFETCH(QByteArray, json);
    QTEST(ProductInboxItem::fromJson(parse(json)).surfaces, "surfaces");
}

void TestProductInbox::times_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QDateTime>("created");
    // Times are normalised to UTC: 12:00 at +02:00 is 10:00.
    QTest::newRow("offset") << QByteArray(R"({"created_at":"2026-03-01T12:00:00+02:00"})")
                            << QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);
    QTest::newRow("milliseconds Z") << QByteArray(R"({"created_at":"2026-03-01T12:00:00.250Z"})")
                                    << QDateTime(QDate(2026, 3, 1), QTime(12, 0, 0, 250), Qt::UTC);
    QTest::newRow("padded") << QByteArray(R"({"created_at":"  2026-03-01T12:00:00Z "})")
                            << QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    QTest::newRow("number") << QByteArray(R"({"created_at":1767225600})") << QDateTime();
    QTest::newRow("empty") << QByteArray(R"({"created_at":""})") << QDateTime();
    QTest::newRow("word") << QByteArray(R"({"created_at":"yesterday"})") << QDateTime();
}

void TestProductInbox::times()
{
    QFETCH(QByteArray, json);
    QFETCH(QDateTime, created);
    const ProductInboxItem item = ProductInboxItem::fromJson(parse(json));
    // Validity is compared first because an unusable time must come out as an invalid QDateTime,
    // not as some default moment. The timeSpec check is needed as well: QDateTime equality
    // compares instants, so a local time for the same instant would pass without it.
    QCOMPARE(item.createdAt.isValid(), created.isValid());
    if (created.isValid()) {
        QCOMPARE(item.createdAt, created);
        QCOMPARE(item.createdAt.timeSpec(), Qt::UTC);
    }
}

void TestProductInbox::unread_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("unread");
    // created_at has no say in this. An item is unread until it has an opened, clicked or
    // dismissed time, and any one of the three is enough.
    QTest::newRow("no times") << QByteArray("{}") << true;
    QTest::newRow("created only") << QByteArray(R"({"created_at":"2026-01-01T00:00:00Z"})") << true;
    QTest::newRow("opened") << QByteArray(R"({"opened_at":"2026-01-01T00:00:00Z"})") << false;
    QTest::newRow("clicked") << QByteArray(R"({"clicked_at":"2026-01-01T00:00:00Z"})") << false;
    QTest::newRow("dismissed only") << QByteArray(R"({"dismissed_at":"2026-01-01T00:00:00Z"})") << false;
}

void TestProductInbox::unread()
{
    QFETCH(QByteArray, json);
    QTEST(ProductInboxItem::fromJson(parse(json)).unread(), "unread");
}

// Entries without a positive id are dropped one by one and do not make the result fail: ok stays
// true with an empty list.
void TestProductInbox::itemsWithoutPositiveIds()
{
    const ProductInboxResult r = ProductInboxResult::fromJson(
        parse(R"({"items":["text", {"title":"no id"}, {"id":-5}, {"id":0}]})"));
    QVERIFY(r.ok);
    QVERIFY(r.items.isEmpty());
    QCOMPARE(r.unreadCount, 0);
    // An object in place of the array counts as no items, even though it holds a usable id.
    QVERIFY(ProductInboxResult::fromJson(parse(R"({"items":{"id":1}})")).items.isEmpty());
}

void TestProductInbox::unreadCount_data()
{
    // The column is a QJsonValue so that rows can carry wrong types; Undefined means that the key
    // is left out altogether.
    QTest::addColumn<QJsonValue>("count");
    QTest::addColumn<int>("expected");
    QTest::newRow("3 stands") << QJsonValue(3) << 3;
    // Zero is treated like a missing count, so the five unread items are counted instead. Only a
    // positive whole number that fits an int stands.
    QTest::newRow("0 counts items") << QJsonValue(0) << 5;
    QTest::newRow("missing counts items") << QJsonValue(QJsonValue::Undefined) << 5;
    QTest::newRow("-1 counts items") << QJsonValue(-1) << 5;
    QTest::newRow("2.5 counts items") << QJsonValue(2.5) << 5;
    QTest::newRow("string counts items") << QJsonValue(QStringLiteral("3")) << 5;
    QTest::newRow("beyond int counts items") << QJsonValue(1e12) << 5;
}

void TestProductInbox::unreadCount()
{
    QFETCH(QJsonValue, count);
    QFETCH(int, expected);
    QJsonArray items;
    // Ids start at 1 because an item with id 0 would be dropped and upset the expected sizes.
    for (int id = 1; id <= 5; ++id)
        items.append(unreadItem(id));
    // One read item besides, which the count from the items leaves out.
    items.append(QJsonObject{{QStringLiteral("id"), 6}, {QStringLiteral("opened_at"), QStringLiteral("2026-01-01T00:00:00Z")}});
    QJsonObject object{{QStringLiteral("items"), items}};
    if (!count.isUndefined())
        object.insert(QStringLiteral("unread_count"), count);
    const ProductInboxResult r = ProductInboxResult::fromJson(object);
    // All six items are kept, read or not. In the first row the server's 3 stands although five of
    // them are unread.
    QCOMPARE(r.items.size(), 6);
    QCOMPARE(r.unreadCount, expected);
}

// A default-built item differs from one read from "{}": its priority, action type and surfaces are
// empty and its rank is 0, where fromJson() gives "product", "none", "inbox" and rank 1. The
// fallbacks belong to reading, not to construction.
void TestProductInbox::defaultItem()
{
    const ProductInboxItem item;
    QCOMPARE(item.id, qint64(0));
    QVERIFY(item.priority.isEmpty());
    QVERIFY(item.actionType.isEmpty());
    QVERIFY(item.surfaces.isEmpty());
    QVERIFY(!item.createdAt.isValid());
    QCOMPARE(item.priorityRank(), 0);
    const ProductInboxResult result;
    QVERIFY(!result.ok);
}

void TestProductInbox::roundTrip()
{
    const QJsonObject source = parse(R"({
        "id": 9007199254740993, "campaign_id": "12", "occurrence_key": "k-1", "is_test": true,
        "title": "New models", "body": "Two more", "priority": "urgent", "action_type": "open_url",
        "action_payload": "https://example.org", "surfaces": ["banner", "toast"],
        "show_toast": true, "show_banner": true,
        "created_at": "2026-03-01T12:00:00.123+02:00", "opened_at": "2026-03-02T08:00:00Z",
        "clicked_at": "", "dismissed_at": null })");
    const ProductInboxItem item = ProductInboxItem::fromJson(source);
    const QJsonObject written = item.toJson();
    // Keys are written for unset fields too, such as the two empty times here. A field added to
    // toJson() changes this number.
    QCOMPARE(written.size(), 16);
    QCOMPARE(written.value(QStringLiteral("created_at")).toString(), QStringLiteral("2026-03-01T10:00:00.123Z"));
    QCOMPARE(written.value(QStringLiteral("clicked_at")).toString(), QString());
    QCOMPARE(written.value(QStringLiteral("id")).toInteger(), 9007199254740993LL);
    QCOMPARE(written.value(QStringLiteral("surfaces")).toArray(),
             (QJsonArray{QStringLiteral("inbox"), QStringLiteral("banner"), QStringLiteral("toast")}));

    // Through text, as the cache stores it.
    const QJsonObject reread = QJsonDocument::fromJson(QJsonDocument(written).toJson()).object();
    const ProductInboxItem back = ProductInboxItem::fromJson(reread);
    // Reading what was written changes nothing more: the "inbox" added on the first read is found
    // on the second and not added again.
    QCOMPARE(back.toJson(), written);
    QCOMPARE(back.id, item.id);
    QCOMPARE(back.campaignId, qint64(12));
    QCOMPARE(back.createdAt, item.createdAt);
    QCOMPARE(back.openedAt, item.openedAt);
    QVERIFY(!back.clickedAt.isValid());
    QCOMPARE(back.surfaces, item.surfaces);

    ProductInboxResult result = ProductInboxResult::fromJson(
        QJsonObject{{QStringLiteral("items"), QJsonArray{source, unreadItem(2)}}, {QStringLiteral("unread_count"), 7}});
    const QJsonObject cache = result.toJson();
    // QJsonObject keeps its keys sorted, hence the order of this list. The ok flag is not among
    // the keys.
    QCOMPARE(cache.keys(), (QStringList{"items", "unread_count"}));
    const ProductInboxResult again = ProductInboxResult::fromJson(
        QJsonDocument::fromJson(QJsonDocument(cache).toJson()).object());
    // The 7 survives although only two items are stored, so the server's total is not recounted
    // when the cache is read.
    QCOMPARE(again.unreadCount, 7);
    QCOMPARE(again.items.size(), 2);
    QCOMPARE(again.toJson(), cache);
}

// Needs no window system, since it creates only a QCoreApplication. The .moc include belongs with
// it because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestProductInbox)
#include "tst_product_inbox.moc"
