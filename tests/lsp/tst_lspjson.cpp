// Reading the records' wire forms: defaults of every key, paths from URIs, the symbol cap at
// every level, hover validity, and round trips through the writers.
#include "lsp/LspManager.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

namespace {

// Reads `in` as a record of `kind` and writes it back, so every field shows in one object.
QJsonObject readThenWrite(const QString &kind, const QJsonObject &in)
{
    // A kind that matches none of these branches ends in the empty object below. The expected
    // objects in the reader rows all have keys, so a misspelt kind there fails the comparison
    // instead of passing unnoticed.
    if (kind == QLatin1String("diagnostic"))
        return LspManager::diagnosticToJson(LspManager::diagnosticFromJson(in));
    if (kind == QLatin1String("location"))
        return LspManager::locationToJson(LspManager::locationFromJson(in));
    if (kind == QLatin1String("hover"))
        return LspManager::hoverToJson(LspManager::hoverFromJson(in));
    if (kind == QLatin1String("symbol"))
        return LspManager::symbolToJson(LspManager::symbolFromJson(in));
    return {};
}

// Builds `count` entries that carry only a name, numbered from s0 to s(count - 1). The index in
// the name lets a test tell which entries survived a cap, not just how many.
QJsonArray symbols(int count)
{
    QJsonArray out;
    for (int i = 0; i < count; ++i)
        out.append(QJsonObject{{"name", QStringLiteral("s%1").arg(i)}});
    return out;
}

} // namespace

// The tests call the conversion functions through the class name, so no manager object is created
// and no language server takes part. Each `_data` slot fills the table for the slot of the same
// name, which Qt Test then runs once per row.
class TestLspJson : public QObject
{
    Q_OBJECT
private slots:
    // Each row pairs an input with the complete object expected back. Object equality covers every
    // key, so a key added to or removed from a writer makes the rows of that kind fail until their
    // expected objects are updated.
    void readers_data()
    {
        // Column names and types must match the QFETCH calls in readers(). Plain literals can be
        // streamed into this QString column because Qt Test converts them.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QJsonObject>("in");
        QTest::addColumn<QJsonObject>("expected");

        QTest::newRow("diagnostic: every default")
            << "diagnostic" << QJsonObject()
            << QJsonObject{{"absolute_path", ""}, {"relative_path", ""}, {"message", ""}, {"source", ""},
                           {"severity", 1},       {"line", 1},          {"column", 1},   {"end_line", 1},
                           {"end_column", 1}};
        QTest::newRow("diagnostic: the end defaults to the start")
            << "diagnostic" << QJsonObject{{"line", 7}, {"column", 3}, {"severity", 2}}
            << QJsonObject{{"absolute_path", ""}, {"relative_path", ""}, {"message", ""}, {"source", ""},
                           {"severity", 2},       {"line", 7},          {"column", 3},   {"end_line", 7},
                           {"end_column", 3}};
        // The string "7" is not converted to a number, so line falls back to 1. The end then
        // follows the line as read, giving 1 as well.
        QTest::newRow("diagnostic: a value of the wrong type reads as missing")
            << "diagnostic" << QJsonObject{{"line", "7"}, {"message", 5}, {"severity", true}}
            << QJsonObject{{"absolute_path", ""}, {"relative_path", ""}, {"message", ""}, {"source", ""},
                           {"severity", 1},       {"line", 1},          {"column", 1},   {"end_line", 1},
                           {"end_column", 1}};
        QTest::newRow("location: every default")
            << "location" << QJsonObject()
            << QJsonObject{{"absolute_path", ""}, {"uri", ""},     {"line", 1},
                           {"column", 1},         {"end_line", 1}, {"end_column", 1}};
        QTest::newRow("location: only a file uri")
            << "location" << QJsonObject{{"uri", "file:///srv/p/a%20b.cpp"}, {"line", 4}}
            << QJsonObject{{"absolute_path", "/srv/p/a b.cpp"}, {"uri", "file:///srv/p/a%20b.cpp"}, {"line", 4},
                           {"column", 1},                       {"end_line", 4},                     {"end_column", 1}};
        // The two deliberately point to different places: the given path is kept, and the uri is
        // passed on without being rewritten to match it.
        QTest::newRow("location: the path wins over the uri")
            << "location" << QJsonObject{{"uri", "file:///srv/p/a.cpp"}, {"absolute_path", "/host/a.cpp"}}
            << QJsonObject{{"absolute_path", "/host/a.cpp"}, {"uri", "file:///srv/p/a.cpp"}, {"line", 1},
                           {"column", 1},                    {"end_line", 1},                 {"end_column", 1}};
        QTest::newRow("hover: every default") << "hover" << QJsonObject()
                                              << QJsonObject{{"contents", ""}, {"valid", false}};
        // Without a "valid" key, validity is derived from the contents. Whitespace alone counts as
        // blank for that decision, yet the contents come back untrimmed.
        QTest::newRow("hover: blank is invalid") << "hover" << QJsonObject{{"contents", "  "}}
                                                 << QJsonObject{{"contents", "  "}, {"valid", false}};
        QTest::newRow("hover: text is valid") << "hover" << QJsonObject{{"contents", "x"}}
                                              << QJsonObject{{"contents", "x"}, {"valid", true}};
        // A "valid" key that is present overrides the derived value. This row and the next cover
        // both directions: text marked invalid, and blank contents marked valid.
        QTest::newRow("hover: an explicit false wins") << "hover" << QJsonObject{{"contents", "x"}, {"valid", false}}
                                                       << QJsonObject{{"contents", "x"}, {"valid", false}};
        QTest::newRow("hover: an explicit true wins") << "hover" << QJsonObject{{"contents", " "}, {"valid", true}}
                                                      << QJsonObject{{"contents", " "}, {"valid", true}};
        QTest::newRow("symbol: every default")
            << "symbol" << QJsonObject()
            << QJsonObject{{"name", ""},    {"detail", ""},   {"kind", 0},       {"line", 1},
                           {"column", 1},   {"end_line", 1},  {"end_column", 1}, {"children", QJsonArray()}};
        QTest::newRow("symbol: a child with its own defaults")
            << "symbol"
            << QJsonObject{{"name", "C"}, {"kind", 5}, {"line", 3}, {"column", 7},
                           {"children", QJsonArray{QJsonObject{{"name", "m"}, {"line", 4}}}}}
            << QJsonObject{{"name", "C"},
                           {"detail", ""},
                           {"kind", 5},
                           {"line", 3},
                           {"column", 7},
                           {"end_line", 3},
                           {"end_column", 7},
                           {"children", QJsonArray{QJsonObject{{"name", "m"},
                                                               {"detail", ""},
                                                               {"kind", 0},
                                                               {"line", 4},
                                                               {"column", 1},
                                                               {"end_line", 4},
                                                               {"end_column", 1},
                                                               {"children", QJsonArray()}}}}};
    }

    void readers()
    {
        QFETCH(QString, kind);
        QFETCH(QJsonObject, in);
        QFETCH(QJsonObject, expected);
        QCOMPARE(readThenWrite(kind, in), expected);
    }

    // What a writer produces reads back unchanged.
    void roundTrips_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QJsonObject>("written");

        // The end 4:9 differs from the start 3:5, so a reader that ignored the end keys and fell
        // back to the start would change the object and fail.
        LspDiagnostic d;
        d.absolutePath = QStringLiteral("/h/a.cpp");
        d.relativePath = QStringLiteral("a.cpp");
        d.message = QStringLiteral("use of undeclared identifier 'x'");
        d.source = QStringLiteral("clangd");
        d.severity = 2;
        d.line = 3;
        d.column = 5;
        d.endLine = 4;
        d.endColumn = 9;
        QTest::newRow("diagnostic") << "diagnostic" << LspManager::diagnosticToJson(d);

        LspLocation l;
        l.absolutePath = QStringLiteral("/h/b.cpp");
        l.uri = QStringLiteral("file:///h/b.cpp");
        l.line = 10;
        l.column = 2;
        l.endLine = 10;
        l.endColumn = 8;
        QTest::newRow("location") << "location" << LspManager::locationToJson(l);

        LspHoverInfo h;
        h.contents = QStringLiteral("int f()");
        h.valid = true;
        QTest::newRow("hover") << "hover" << LspManager::hoverToJson(h);
        QTest::newRow("invalid hover") << "hover" << LspManager::hoverToJson(LspHoverInfo());

        // The child leaves its column and end at the struct's initial values, so the trip also
        // covers a symbol whose range was only partly set.
        LspDocumentSymbol child;
        child.name = QStringLiteral("m");
        child.detail = QStringLiteral("void ()");
        child.kind = 6;
        child.line = 2;
        LspDocumentSymbol s;
        s.name = QStringLiteral("C");
        s.kind = 5;
        s.line = 1;
        s.endLine = 9;
        s.endColumn = 2;
        // The same child appears twice, so equal siblings must both survive, without being merged.
        s.children = {child, child};
        QTest::newRow("symbol tree") << "symbol" << LspManager::symbolToJson(s);
    }

    // The comparison is between JSON forms, so the record structs need no equality operator.
    void roundTrips()
    {
        QFETCH(QString, kind);
        QFETCH(QJsonObject, written);
        QCOMPARE(readThenWrite(kind, written), written);
    }

    void locationListsDropEntriesWithoutPath()
    {
        // The entries are, in order: a path taken from the uri, neither path nor uri, a direct
        // path, and a value that is not an object. Only the first and third should remain, in that
        // order.
        const QJsonArray in{QJsonObject{{"uri", "file:///h/a.cpp"}, {"line", 2}}, QJsonObject{{"line", 3}},
                            QJsonObject{{"absolute_path", "/h/b.cpp"}}, QJsonValue(7)};
        const QList<LspLocation> out = LspManager::locationsFromJson(in);
        // QCOMPARE leaves the function on failure, so this size check also guards the indexing
        // below.
        QCOMPARE(out.size(), 2);
        QCOMPARE(out[0].absolutePath, QStringLiteral("/h/a.cpp"));
        QCOMPARE(out[0].line, 2);
        QCOMPARE(out[1].absolutePath, QStringLiteral("/h/b.cpp"));
        // Written and read again, the list stays as it is.
        QCOMPARE(LspManager::locationsToJson(LspManager::locationsFromJson(LspManager::locationsToJson(out))),
                 LspManager::locationsToJson(out));
    }

    void symbolListsStopAt500_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("kept");
        // The rows sit above, exactly at and below the cap; 500 must lose nothing.
        QTest::newRow("600") << 600 << 500;
        QTest::newRow("500") << 500 << 500;
        QTest::newRow("3") << 3 << 3;
    }

    void symbolListsStopAt500()
    {
        QFETCH(int, count);
        QFETCH(int, kept);
        const QList<LspDocumentSymbol> top = LspManager::symbolsFromJson(symbols(count));
        QCOMPARE(top.size(), kept);
        // For 600 entries the last name must be s499, which shows that the front of the list is
        // kept and the tail dropped. last() needs a non-empty list, which the size check above
        // ensures.
        QCOMPARE(top.last().name, QStringLiteral("s%1").arg(kept - 1));
        // The same cap inside "children", two levels down.
        const QJsonObject inner{{"name", "inner"}, {"children", symbols(count)}};
        // The cap applies to each list separately, not to the whole tree: with 500 grandchildren,
        // the extra "inner" symbol does not use up a place.
        const QJsonObject outer{{"name", "outer"}, {"children", QJsonArray{inner}}};
        const LspDocumentSymbol read = LspManager::symbolFromJson(outer);
        QCOMPARE(read.children.size(), 1);
        QCOMPARE(read.children[0].children.size(), kept);
    }

    void workspaceSymbols_data()
    {
        QTest::addColumn<QJsonObject>("in");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("relativePath");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("line");

        QTest::newRow("full") << QJsonObject{{"name", "f"}, {"path", "src/a.cpp"}, {"kind", 12}, {"line", 40}}
                              << "f" << "src/a.cpp" << 12 << 40;
        QTest::newRow("defaults") << QJsonObject() << "" << "" << 0 << 1;
        // Extra members of another form are not read.
        QTest::newRow("no absolute path or container from the wire")
            << QJsonObject{{"name", "g"}, {"absolute_path", "/h/a.cpp"}, {"containerName", "N"}, {"column", 9}}
            << "g" << "" << 0 << 1;
    }

    void workspaceSymbols()
    {
        QFETCH(QJsonObject, in);
        const LspWorkspaceSymbol s = LspManager::workspaceSymbolFromJson(in);
        // QTEST compares with the column of that name in the current row, so only "in" has to be
        // fetched.
        QTEST(s.name, "name");
        QTEST(s.relativePath, "relativePath");
        QTEST(s.kind, "kind");
        QTEST(s.line, "line");
        // Holds for every row, including the one that sends column 9 with an absolute path and a
        // container name: these three fields stay at their initial values whatever the input.
        QCOMPARE(s.column, 1);
        QVERIFY(s.absolutePath.isEmpty());
        QVERIFY(s.containerName.isEmpty());
        // What the host writes reads back with the same name, path, kind and line.
        QCOMPARE(LspManager::workspaceSymbolToJson(LspManager::workspaceSymbolFromJson(
                     LspManager::workspaceSymbolToJson(s))),
                 LspManager::workspaceSymbolToJson(s));
    }

    void workspaceSymbolListsKeepEveryEntry()
    {
        // No cap and no filter: the host already chose what to send.
        QJsonArray in = symbols(600);
        // An entry without a name or path is kept as well, which makes 601, unlike the location
        // list, which drops entries without a path.
        in.append(QJsonObject());
        QCOMPARE(LspManager::workspaceSymbolsFromJson(in).size(), 601);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestLspJson)
#include "tst_lspjson.moc"
