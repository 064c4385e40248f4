#include "agent/TodoStore.h"

#include <QJsonDocument>
#include <QTest>

namespace {

// The rows need this suffix: streamed as a plain literal, the text would be stored by Qt Test as a
// QString and wouldn't match the QByteArray columns.
QByteArray operator""_j(const char *text, std::size_t size)
{
    return QByteArray(text, qsizetype(size));
}

QJsonArray arr(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).array();
}

// QJsonObject keeps its keys sorted, so key order in the source text doesn't matter in a
// comparison, but array order does.
QByteArray text(const QJsonArray &a)
{
    return QJsonDocument(a).toJson(QJsonDocument::Compact);
}

} // namespace

class TstTodoStore : public QObject
{
    Q_OBJECT

private slots:
    void init() { TodoStore::instance()->clearAll(); }

    void emptyLists()
    {
        TodoStore *store = TodoStore::instance();
        QVERIFY(store->todos(QStringLiteral("never")).isEmpty());
        store->write(QStringLiteral("gone"), arr(R"([{"id":"1"},{"id":"2"}])"), false);
        store->write(QStringLiteral("kept"), arr(R"([{"id":"1"},{"id":"2"}])"), false);
        store->remove(QStringLiteral("gone"));
        QVERIFY(store->todos(QStringLiteral("gone")).isEmpty());
        QCOMPARE(store->todos(QStringLiteral("kept")).size(), 2);
        store->clearAll();
        QVERIFY(store->todos(QStringLiteral("kept")).isEmpty());
        // Ids are exact keys.
        store->write(QStringLiteral("Case"), arr(R"([{"id":"1"}])"), false);
        QVERIFY(store->todos(QStringLiteral("case")).isEmpty());
        QVERIFY(store->todos(QStringLiteral(" Case")).isEmpty());
    }

    void write_data()
    {
        QTest::addColumn<QByteArray>("stored"); // written first with a replacing write; "" none
        QTest::addColumn<bool>("merge");
        QTest::addColumn<QByteArray>("given");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("replace keeps items without id")
            << QByteArray() << false
            << R"([{"id":"1","content":"a","status":"pending"},{"content":"b","x":1}])"_j
            << R"([{"content":"a","id":"1","status":"pending"},{"content":"b","x":1}])"_j;
        QTest::newRow("replace keeps repeated ids and non-objects")
            << R"([{"id":"9"}])"_j << false << R"([{"id":"1"},{"id":"1","v":2},3])"_j
            << R"([{"id":"1"},{"id":"1","v":2},3])"_j;
        QTest::newRow("empty replacing write") << R"([{"id":"1"},{"id":"2"}])"_j << false
                                               << "[]"_j << "[]"_j;
        QTest::newRow("merge into empty list stores as given")
            << QByteArray() << true << R"([{"content":"no id"},{"id":"1"},{"id":"1"}])"_j
            << R"([{"content":"no id"},{"id":"1"},{"id":"1"}])"_j;
        // A merge swaps the whole item and doesn't combine fields: stored item 2 had the content
        // "two", the given one has only a status, and the result has no content. Item 3 has no
        // match and goes to the end.
        QTest::newRow("merge updates in place and appends")
            << R"([{"id":"1","content":"one","status":"pending"},{"id":"2","content":"two","status":"pending"}])"_j
            << true << R"([{"id":"2","status":"completed"},{"id":"3","content":"three","status":"pending"}])"_j
            << R"([{"content":"one","id":"1","status":"pending"},{"id":"2","status":"completed"},{"content":"three","id":"3","status":"pending"}])"_j;
        // Ids out of alphabetical order show that a merge doesn't sort: h and m change where they
        // stand, y and d follow in the given order.
        QTest::newRow("merge keeps stored order of many ids")
            << R"([{"id":"h"},{"id":"c"},{"id":"q"},{"id":"a"},{"id":"z"},{"id":"m"},{"id":"b"},{"id":"x"}])"_j
            << true << R"([{"id":"y"},{"id":"m","s":1},{"id":"d"},{"id":"h","s":1}])"_j
            << R"([{"id":"h","s":1},{"id":"c"},{"id":"q"},{"id":"a"},{"id":"z"},{"id":"m","s":1},{"id":"b"},{"id":"x"},{"id":"y"},{"id":"d"}])"_j;
        // A given item needs a non-empty string as id to take part in a merge, so the number 5,
        // the empty id and the bare values are dropped.
        QTest::newRow("given items without ids change nothing")
            << R"([{"id":"1"},{"id":"2"}])"_j << true
            << R"([{"content":"x"},{"id":""},{"id":5},"s",7])"_j << R"([{"id":"1"},{"id":"2"}])"_j;
        QTest::newRow("same id twice: later wins")
            << R"([{"id":"1"}])"_j << true << R"([{"id":"2","v":"a"},{"id":"2","v":"b"}])"_j
            << R"([{"id":"1"},{"id":"2","v":"b"}])"_j;
        QTest::newRow("stored item without id keeps its place")
            << R"([{"id":"1"},{"content":"free"},{"id":"2"}])"_j << true
            << R"([{"id":"3"},{"id":"1","status":"completed"}])"_j
            << R"([{"id":"1","status":"completed"},{"content":"free"},{"id":"2"},{"id":"3"}])"_j;
        QTest::newRow("merge of nothing keeps the list")
            << R"([{"id":"1"},{"id":"2"}])"_j << true << "[]"_j << R"([{"id":"1"},{"id":"2"}])"_j;
        QTest::newRow("ids are case-sensitive")
            << R"([{"id":"a"}])"_j << true << R"([{"id":"A","v":1}])"_j
            << R"([{"id":"a"},{"id":"A","v":1}])"_j;
    }

    void write()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, merge);
        QFETCH(QByteArray, given);
        QFETCH(QByteArray, expected);
        TodoStore *store = TodoStore::instance();
        const QString id = QStringLiteral("todo-") + QTest::currentDataTag();
        // An empty text leaves the id unwritten, which isn't the same start as a stored empty
        // array.
        if (!stored.isEmpty())
            store->write(id, arr(stored), false);
        const QJsonArray result = store->write(id, arr(given), merge);
        QCOMPARE(text(result), text(arr(expected)));
        QCOMPARE(text(store->todos(id)), text(arr(expected)));
    }

    void readersHoldCopies()
    {
        TodoStore *store = TodoStore::instance();
        const QString id = QStringLiteral("copies");
        store->write(id, arr(R"([{"id":"1","status":"pending"},{"id":"2"}])"), false);
        // Taken before the merge. QJsonArray shares its data until one side changes, so the later
        // write has to detach instead of altering what a reader holds.
        const QJsonArray held = store->todos(id);
        store->write(id, arr(R"([{"id":"1","status":"completed"}])"), true);
        QCOMPARE(text(held), text(arr(R"([{"id":"1","status":"pending"},{"id":"2"}])")));
    }
};

// The moc include must follow the class, because Q_OBJECT is used in a .cpp file and the generated
// code needs the full declaration.
QTEST_GUILESS_MAIN(TstTodoStore)
#include "tst_todostore.moc"
