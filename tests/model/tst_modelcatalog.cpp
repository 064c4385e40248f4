/*
 * Checks how a model catalog keeps its list and its last error together. Setting a list replaces
 * the old one and clears the error, while setting an error leaves the list alone; each of the two
 * emits changed once. Most tests build their own catalog, so no state passes between them, and the
 * last one looks at the shared instance.
 */
#include "model/ModelCatalog.h"

#include <QSignalSpy>
#include <QTest>

namespace {

const CatalogModel kA{QStringLiteral("a"), QStringLiteral("Model A"), QStringLiteral("first"),
                      QString()};
const CatalogModel kB{QStringLiteral("b"), QString(), QString(), QStringLiteral("openai")};

} // namespace

class TestModelCatalog : public QObject
{
    Q_OBJECT

private slots:
    void startsEmpty();
    void setModelsClearsLastError();
    void setLastErrorKeepsModels();
    void emptyListIsACatalog();
    void lookupsReadTheCurrentList();
    void instanceIsOneObject();
};

void TestModelCatalog::lookupsReadTheCurrentList()
{
    ModelCatalog catalog;
    // A miss yields a default-built CatalogModel, so callers compare or test the value and have no
    // null to check.
    QCOMPARE(catalog.find(QStringLiteral("a")), CatalogModel());
    catalog.setModels({kA, kB});
    // The id is trimmed before the search but its case counts, so " b " finds kB and "B" finds
    // nothing.
    QCOMPARE(catalog.find(QStringLiteral(" b ")), kB);
    QCOMPARE(catalog.find(QStringLiteral("B")), CatalogModel());
    // An empty enabled list means no filter. The extra parentheses keep the macro from splitting
    // its arguments at the comma in the braces.
    QCOMPARE(catalog.enabledModels({}), (QList<CatalogModel>{kA, kB}));
    QCOMPARE(catalog.enabledModels({QStringLiteral("b")}), QList<CatalogModel>{kB});
}

void TestModelCatalog::startsEmpty()
{
    ModelCatalog catalog;
    QVERIFY(catalog.models().isEmpty());
    QVERIFY(catalog.lastError().isEmpty());
}

void TestModelCatalog::setModelsClearsLastError()
{
    ModelCatalog catalog;
    catalog.setLastError(QStringLiteral("Unable to reach the server."));
    // The spy is attached after setLastError, so it counts only the signal from setModels.
    QSignalSpy spy(&catalog, &ModelCatalog::changed);
    catalog.setModels({kA, kB});
    QCOMPARE(spy.count(), 1);
    QCOMPARE(catalog.models(), (QList<CatalogModel>{kA, kB}));
    QVERIFY(catalog.lastError().isEmpty());
}

void TestModelCatalog::setLastErrorKeepsModels()
{
    ModelCatalog catalog;
    catalog.setModels({kA, kB});
    QSignalSpy spy(&catalog, &ModelCatalog::changed);
    catalog.setLastError(QStringLiteral("Invalid models response."));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(catalog.lastError(), QStringLiteral("Invalid models response."));
    QCOMPARE(catalog.models(), (QList<CatalogModel>{kA, kB}));
}

void TestModelCatalog::emptyListIsACatalog()
{
    ModelCatalog catalog;
    catalog.setModels({kA});
    catalog.setLastError(QStringLiteral("x"));
    QSignalSpy spy(&catalog, &ModelCatalog::changed);
    // An empty list is a valid answer and not a failure: it replaces kA, clears the error and is
    // signalled like any other list.
    catalog.setModels({});
    QCOMPARE(spy.count(), 1);
    QVERIFY(catalog.models().isEmpty());
    QVERIFY(catalog.lastError().isEmpty());
}

void TestModelCatalog::instanceIsOneObject()
{
    ModelCatalog *first = ModelCatalog::instance();
    QVERIFY(first);
    QCOMPARE(ModelCatalog::instance(), first);
    // Without a parent, no other QObject deletes the instance as its child.
    QVERIFY(!first->parent());
}

QTEST_GUILESS_MAIN(TestModelCatalog)
#include "tst_modelcatalog.moc"
