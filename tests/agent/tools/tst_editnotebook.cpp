// The model-facing EditNotebook tool: its pure cell steps as tables, then the tool on real
// files of a fixture workspace — new notebooks and cells, edits, refusals that keep the file,
// folders made only inside the roots, and the review road every agent write takes. Every
// notebook written is checked by the reference notebook library.
#include "support/FailingFileBackend.h"
#include "support/TestSupport.h"
#include "support/WorkspaceFixture.h"
#include "tools/fs/FsTestSettings.h"
#include "CheckpointCaptures.h"

#include "agent/AgentCheckpointStore.h"
#include "agent/tools/AgentEditNotebookTool.h"
#include "agent/tools/AgentTools.h"
#include "agent/tools/AgentWriteTool.h"
#include "agent/tools/NotebookCells.h"
#include "tools/ToolHost.h"
#include "tools/ToolRegistry.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

#include <memory>

using TestSupport::WorkspaceFixture;

namespace {

// Input that is broken JSON or not an object comes back as an empty object, so a damaged notebook
// shows up as missing keys in the caller's comparisons, not as an error here.
QJsonObject parse(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// Fills in all six arguments on each call. The index is a double because JSON numbers are, which
// lets indexRange pass 1.9 or -0.5; a test that needs an argument missing or an extra one changes
// the returned object.
QJsonObject args(const QString &target, double index, bool isNew, const QString &language,
                 const QString &oldString, const QString &newString)
{
    return {{"target_notebook", target}, {"cell_idx", index},      {"is_new_cell", isNew},
            {"cell_language", language}, {"old_string", oldString}, {"new_string", newString}};
}

// nbformat's own check of a notebook file; empty when it passes.
QString nbformatProblem(const QString &path)
{
    // The path travels as sys.argv[1] and not inside the script text, so quotes or spaces in it
    // cannot break the Python code. NO_CONVERT keeps the notebook at the minor version it
    // declares, so a 4.4 file is validated as 4.4 and not after an upgrade. The python3 used must
    // have nbformat installed, or the import fails and the check reports a problem for any
    // notebook.
    const TestSupport::ProcessResult run = TestSupport::runProcess(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import nbformat,sys; nbformat.validate(nbformat.read(sys.argv[1], "
                        "as_version=nbformat.NO_CONVERT))"),
         path},
        {}, 60000);
    // An exit code other than 0 with nothing on stderr still yields "failed", so an empty string
    // can only mean that the validator passed the file.
    return run.exitCode == 0 ? QString() : QString::fromUtf8(run.err.isEmpty() ? "failed" : run.err);
}

// A valid notebook of two code cells, as a notebook program writes one.
QByteArray twoCells(int minor = 5)
{
    // The sources are "x = 0\ny = 2" and "x = 1\ny = 2". The second line is the same in both, so
    // an edit of "y = 2" is unique within a cell and only the index decides which cell it hits;
    // the first line then tells which cell was changed.
    QJsonArray cells;
    for (int i = 0; i < 2; ++i) {
        QJsonObject cell{{"cell_type", "code"},
                         {"metadata", QJsonObject{{"tags", QJsonArray{"t"}}}},
                         {"source", QJsonArray{QStringLiteral("x = %1\n").arg(i), "y = 2"}},
                         {"outputs", QJsonArray{QJsonObject{{"output_type", "stream"},
                                                            {"name", "stdout"},
                                                            {"text", QJsonArray{"2\n"}}}}},
                         {"execution_count", 7 + i}};
        // Cell ids belong to the notebook format from 4.5 on, so a fixture of minor 4 is written
        // without them and stays valid for its own version.
        if (minor >= 5)
            cell.insert("id", QStringLiteral("cell%1").arg(i));
        cells.append(cell);
    }
    return QJsonDocument(QJsonObject{{"nbformat", 4},
                                     {"nbformat_minor", minor},
                                     {"metadata", QJsonObject{{"kernelspec", QJsonObject{{"name", "python3"}, {"display_name", "Python 3"}, {"language", "python"}}}}},
                                     {"cells", cells}})
        .toJson();
}

// One workspace and one tool, built afresh by each test that uses it. It calls the tool directly,
// without the registry, so the argument checks of ToolRegistry are not involved;
// definitionAndRegistry covers that road.
struct Rig
{
    WorkspaceFixture fx;
    // Must stay declared after fx: members are built in order of declaration, and this one takes
    // its workspace, bus and pending writes from the fixture. For the same reason the tool is
    // destroyed before the fixture.
    AgentEditNotebookTool tool{fx.workspace(), fx.bus(), fx.pendingWrites()};

    // The empty context carries no cancel token; refusals builds its own context to test
    // cancelling.
    ToolResult run(const QJsonObject &arguments) { return tool.execute(arguments, {}); }
    QJsonObject notebook(const QString &relative) const { return parse(fx.read(relative)); }
    QJsonArray cells(const QString &relative) const { return notebook(relative).value("cells").toArray(); }
};

} // namespace

// Functions ending in _data supply the rows, and Qt Test runs the function of the same name once
// for each row. Every row works on its own fixture, so what one row writes cannot reach the next;
// only the checkpoint store and the settings are shared, and init and cleanup handle those.
class TestEditNotebook : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this before each row, not once for the class. Auto-apply is switched on so
    // that edits land on disk, where most tests look for them; stagedForReview switches it off for
    // itself.
    void init()
    {
        // The sink has to be in place before a tool runs, since stagedForReview reads back the
        // captures its edits leave in the store.
        ToolHost::installCheckpointSink(AgentCheckpointStore::instance());
        m_settings = std::make_unique<FsTestSettings>();
        (*m_settings)->setAgentAutoApplyWrites(true);
    }
    // Runs after each row, also after a failed one. The checkpoint store is a single instance, so
    // without the reset the captures of one test could be counted in another.
    void cleanup()
    {
        AgentCheckpointStore::instance()->reset();
        m_settings.reset();
    }

    // The text is cut after each newline and the newline stays with its line. What follows the
    // last newline is always added, even when empty, so the array has one entry more than the text
    // has newlines: "a = 1\nb = 2\n" gives three entries, the last one "", and the empty text
    // gives one.
    void sourceArrays_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QJsonArray>("array");
        QTest::newRow("two lines") << "a = 1\nb = 2" << QJsonArray{"a = 1\n", "b = 2"};
        QTest::newRow("two lines and a final newline") << "a = 1\nb = 2\n" << QJsonArray{"a = 1\n", "b = 2\n", ""};
        QTest::newRow("empty") << "" << QJsonArray{""};
        QTest::newRow("blank lines kept") << "\n\n" << QJsonArray{"\n", "\n", ""};
    }
    void sourceArrays()
    {
        QFETCH(QString, text);
        QFETCH(QJsonArray, array);
        QCOMPARE(NotebookCells::sourceArray(text), array);
        // Joining the entries must give back the exact text, final newline included. Edits depend
        // on this, because they search the joined text and then split the result again.
        QCOMPARE(NotebookCells::sourceText(array), text);
    }

    // These are sources that sourceArray would not produce but a file may hold. Entries that are
    // not strings are skipped, so "a\n", 3, "b" reads as "a\nb", and a source that is neither a
    // string nor an array reads as empty text.
    void sourceReading_data()
    {
        QTest::addColumn<QJsonValue>("source");
        QTest::addColumn<QString>("text");
        QTest::newRow("array with a non-string") << QJsonValue(QJsonArray{"a\n", 3, "b"}) << "a\nb";
        QTest::newRow("string") << QJsonValue("x\ny") << "x\ny";
        QTest::newRow("number") << QJsonValue(5) << "";
        QTest::newRow("empty array") << QJsonValue(QJsonArray()) << "";
    }
    void sourceReading()
    {
        QFETCH(QJsonValue, source);
        QFETCH(QString, text);
        QCOMPARE(NotebookCells::sourceText(source), text);
    }

    // Two independent choices are crossed here. The language picks the cell type: markdown and raw
    // keep their own, while python, sql and other all become code. The minor version of the
    // notebook decides whether the new cell gets an id.
    void newCells_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("minor");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("hasId");
        QTest::newRow("python in 4.5") << "python" << 5 << "code" << true;
        QTest::newRow("sql is code") << "sql" << 5 << "code" << true;
        QTest::newRow("markdown in 4.4") << "markdown" << 4 << "markdown" << false;
        QTest::newRow("raw in 4.5") << "raw" << 5 << "raw" << true;
        QTest::newRow("other in 4.4") << "other" << 4 << "code" << false;
    }
    void newCells()
    {
        QFETCH(QString, language);
        QFETCH(int, minor);
        QFETCH(QString, type);
        QFETCH(bool, hasId);
        Rig rig;
        // The notebook already holds two cells and the insert goes to index 1, so the new cell
        // must land between them and push the second one to index 2.
        rig.fx.write("n.ipynb", twoCells(minor));
        const ToolResult result = rig.run(args("n.ipynb", 1, true, language, "", "first\nsecond"));
        QVERIFY2(result.ok, qPrintable(result.errorMessage));
        const QJsonArray cells = rig.cells("n.ipynb");
        QCOMPARE(cells.size(), 3);
        const QJsonObject cell = cells.at(1).toObject();
        QCOMPARE(cell.value("cell_type").toString(), type);
        QCOMPARE(cell.value("metadata"), QJsonValue(QJsonObject()));
        QCOMPARE(cell.value("source"), QJsonValue(QJsonArray{"first\n", "second"}));
        QCOMPARE(cell.contains("id"), hasId);
        // Only the form of the id is checked, eight lowercase hex digits, since the table has no
        // fixed value to compare it with.
        if (hasId)
            QVERIFY(QRegularExpression("^[0-9a-f]{8}$").match(cell.value("id").toString()).hasMatch());
        // Outputs and an execution count belong to code cells alone; the notebook schema rejects
        // them on markdown and raw cells.
        const bool code = type == QLatin1String("code");
        QCOMPARE(cell.contains("outputs"), code);
        QCOMPARE(cell.contains("execution_count"), code);
        // The count must be present as an explicit null, which is how a cell that has not run is
        // stored. A missing key would read as Undefined, for which isNull() is false, so this also
        // tells the two apart.
        if (code) {
            QCOMPARE(cell.value("outputs"), QJsonValue(QJsonArray()));
            QVERIFY(cell.value("execution_count").isNull());
        }
        // The message repeats the language that was asked for, not the resulting cell type: the
        // sql row says "A new sql cell" although the cell is stored as code.
        QCOMPARE(result.data.value("result_for_model").toString(),
                 QStringLiteral("A new %1 cell was created at index 1 in notebook n.ipynb.").arg(language));
        QCOMPARE(nbformatProblem(rig.fx.path("n.ipynb")), QString());
    }

    // Inserting at index 0 into a notebook that does not exist creates it, together with any
    // folders missing on the way. Both targets lie inside the workspace; targetsOutsideTheRoots
    // holds the counterpart.
    void createsTheNotebook_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("at the root") << "new.ipynb";
        QTest::newRow("in folders that do not exist yet") << "nb/deeper/new.ipynb";
    }
    void createsTheNotebook()
    {
        QFETCH(QString, target);
        Rig rig;
        const ToolResult result = rig.run(args(target, 0, true, "python", "", "print(1)\n"));
        QVERIFY2(result.ok, qPrintable(result.errorMessage));
        QCOMPARE(result.data.value("path").toString(), target);
        QCOMPARE(result.data.value("cell_idx").toInt(), 0);
        QCOMPARE(result.data.value("is_new_cell").toBool(), true);
        const QJsonObject notebook = rig.notebook(target);
        // keys() returns the names sorted, so this compares the full set: an additional top-level
        // key fails the test just as a missing one does.
        QCOMPARE(notebook.keys(), (QStringList{"cells", "metadata", "nbformat", "nbformat_minor"}));
        QCOMPARE(notebook.value("nbformat").toInt(), 4);
        QCOMPARE(notebook.value("nbformat_minor").toInt(), 5);
        QCOMPARE(notebook.value("metadata"), QJsonValue(QJsonObject()));
        QCOMPARE(notebook.value("cells").toArray().size(), 1);
        // A new notebook is version 4.5, so its first cell needs an id. Indexing a missing entry
        // gives Undefined and then an empty string, so an absent id fails on the size here.
        QCOMPARE(notebook.value("cells")[0]["id"].toString().size(), 8);
        QCOMPARE(nbformatProblem(rig.fx.path(target)), QString());
    }

    // An insert may use 0 up to the count, an edit only 0 up to the count minus one. With two
    // cells, index 2 therefore appends on an insert but is refused on an edit.
    void indexRange_data()
    {
        QTest::addColumn<QString>("file"); // "" for a missing notebook, else the fixture's two cells
        QTest::addColumn<bool>("isNew");
        QTest::addColumn<double>("index");
        QTest::addColumn<int>("cellOrError"); // the cell that changed, or -1 for a refusal
        QTest::addColumn<QString>("message");
        const QString range = QStringLiteral("Cell index %1 is out of range. The notebook has %2 cells (indices 0-%3).");
        // A missing notebook counts as one with no cells, so an edit finds no valid index. The
        // last index is plainly the count minus one, which makes the text end in "0 cells (indices
        // 0--1)".
        QTest::newRow("missing notebook, edit") << "" << false << 0.0 << -1 << range.arg(0).arg(0).arg(-1);
        QTest::newRow("insert at the count appends") << "two" << true << 2.0 << 2 << QString();
        QTest::newRow("insert past the count") << "two" << true << 3.0 << -1 << range.arg(3).arg(2).arg(1);
        QTest::newRow("insert below 0") << "two" << true << -1.0 << -1 << range.arg(-1).arg(2).arg(1);
        QTest::newRow("edit at the count") << "two" << false << 2.0 << -1 << range.arg(2).arg(2).arg(1);
        // A fraction is cut towards zero before the range check: 1.9 becomes 1 and -0.5 becomes 0.
        // Rounding would turn 1.9 into 2, and flooring would turn -0.5 into -1, and both would
        // then be refused.
        QTest::newRow("1.9 addresses cell 1") << "two" << false << 1.9 << 1 << QString();
        QTest::newRow("-0.5 addresses cell 0") << "two" << false << -0.5 << 0 << QString();
    }
    void indexRange()
    {
        QFETCH(QString, file);
        QFETCH(bool, isNew);
        QFETCH(double, index);
        QFETCH(int, cellOrError);
        QFETCH(QString, message);
        Rig rig;
        if (!file.isEmpty())
            rig.fx.write("n.ipynb", twoCells());
        const QByteArray before = rig.fx.exists("n.ipynb") ? rig.fx.read("n.ipynb") : QByteArray();
        // An insert has to send an empty old_string, since newCellWithOldString shows that any
        // other value is refused before the index matters.
        const ToolResult result =
            rig.run(args("n.ipynb", index, isNew, "python", isNew ? "" : "y = 2", isNew ? "z = 9" : "y = 3"));
        if (cellOrError < 0) {
            QVERIFY(!result.ok);
            QCOMPARE(result.status, 400);
            QCOMPARE(result.errorCode, QStringLiteral("invalid_cell"));
            QCOMPARE(result.errorMessage, message);
            QCOMPARE(result.data.value("result_for_model").toString(), message);
            // A refused edit must not create the missing notebook, and an existing one must keep
            // its exact bytes, not merely equal JSON.
            QCOMPARE(rig.fx.exists("n.ipynb"), !file.isEmpty());
            if (!file.isEmpty())
                QCOMPARE(rig.fx.read("n.ipynb"), before);
            return;
        }
        QVERIFY2(result.ok, qPrintable(result.errorMessage));
        QCOMPARE(result.data.value("cell_idx").toInt(), cellOrError);
        const QJsonArray cells = rig.cells("n.ipynb");
        QCOMPARE(cells.size(), isNew ? 3 : 2);
        // For an edit the expected first line carries the index, as in "x = 1\ny = 3" for 1.9, so
        // a change made to the wrong cell fails here.
        QCOMPARE(NotebookCells::sourceText(cells.at(cellOrError)["source"]),
                 isNew ? QStringLiteral("z = 9") : QStringLiteral("x = %1\ny = 3").arg(cellOrError));
        QCOMPARE(nbformatProblem(rig.fx.path("n.ipynb")), QString());
    }

    // Each row gives the source of the only cell and one replacement. The text is matched against
    // the joined source, and a success always stores the result as an array of lines, whatever
    // form the source had.
    void edits_data()
    {
        QTest::addColumn<QJsonValue>("source"); // of cell 0
        QTest::addColumn<QString>("oldString");
        QTest::addColumn<QString>("newString");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");     // empty on success
        QTest::addColumn<QJsonValue>("after"); // the source on success
        QTest::newRow("second line of two") << QJsonValue(QJsonArray{"x = 1\n", "y = 2"}) << "y = 2" << "y = 3"
                                            << 200 << "" << QJsonValue(QJsonArray{"x = 1\n", "y = 3"});
        // The new text is split again after the replacement: the joined result "x = 1\nw = 0\ny =
        // 2" becomes three entries, where replacing inside one entry would leave two lines in it.
        QTest::newRow("a line becomes two") << QJsonValue(QJsonArray{"x = 1\n", "y = 2"}) << "x = 1" << "x = 1\nw = 0"
                                            << 200 << "" << QJsonValue(QJsonArray{"x = 1\n", "w = 0\n", "y = 2"});
        // An empty old_string has no text to find, so it is accepted only when the cell is empty,
        // stored as an empty array or as an empty string. On a cell with text it is refused, so
        // that existing content is not overwritten.
        QTest::newRow("fills an empty array") << QJsonValue(QJsonArray()) << "" << "fresh" << 200 << ""
                                              << QJsonValue(QJsonArray{"fresh"});
        QTest::newRow("fills an empty string") << QJsonValue("") << "" << "a\nb" << 200 << ""
                                               << QJsonValue(QJsonArray{"a\n", "b"});
        QTest::newRow("empty old_string on text") << QJsonValue(QJsonArray{"x = 1"}) << "" << "y" << 400
                                                  << "invalid_input" << QJsonValue();
        QTest::newRow("not found") << QJsonValue(QJsonArray{"x = 1"}) << "nothing here" << "y" << 404
                                   << "text_not_found" << QJsonValue();
        // With two matches the place meant is unknown, so nothing is replaced.
        QTest::newRow("found twice") << QJsonValue(QJsonArray{"x = 1\n", "x = 1"}) << "x = 1" << "y" << 409
                                     << "multiple_matches" << QJsonValue();
        // Here old_string occurs exactly once, yet the source already contains all of new_string.
        // Replacing again would give print(total), print(done), print(done), so a repeated call is
        // refused instead of doubling the last line.
        QTest::newRow("already applied") << QJsonValue(QJsonArray{"print(total)\n", "print(done)"})
                                         << "print(total)" << "print(total)\nprint(done)" << 409
                                         << "already_applied" << QJsonValue();
        QTest::newRow("identical strings") << QJsonValue(QJsonArray{"x = 1"}) << "x = 1" << "x = 1" << 400
                                           << "invalid_input" << QJsonValue();
        // Undefined stands for a cell without a source key. Such a cell is refused as invalid,
        // which differs from an empty source, which can be filled.
        QTest::newRow("no source at all") << QJsonValue(QJsonValue::Undefined) << "x" << "y" << 400 << "invalid_cell"
                                          << QJsonValue();
    }
    void edits()
    {
        QFETCH(QJsonValue, source);
        QFETCH(QString, oldString);
        QFETCH(QString, newString);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QJsonValue, after);
        Rig rig;
        // The cell carries an output and an execution count so the test can show that an edit
        // leaves the results of an earlier run alone.
        QJsonObject cell{{"cell_type", "code"}, {"metadata", QJsonObject()}, {"id", "c0"},
                         {"outputs", QJsonArray{QJsonObject{{"output_type", "execute_result"},
                                                            {"data", QJsonObject{{"text/plain", "3"}}},
                                                            {"metadata", QJsonObject()},
                                                            {"execution_count", 4}}}},
                         {"execution_count", 4}};
        if (!source.isUndefined())
            cell.insert("source", source);
        const QByteArray before = QJsonDocument(QJsonObject{{"nbformat", 4}, {"nbformat_minor", 5},
                                                            {"metadata", QJsonObject()},
                                                            {"cells", QJsonArray{cell}}})
                                      .toJson();
        rig.fx.write("e.ipynb", before);
        // The cell is a code cell but the call says markdown. A tool that applied the language to
        // an edit would change cell_type and fail the comparison of the remaining keys below.
        const ToolResult result = rig.run(args("e.ipynb", 0, false, "markdown", oldString, newString));
        if (!code.isEmpty()) {
            QVERIFY(!result.ok);
            QCOMPARE(result.status, status);
            QCOMPARE(result.errorCode, code);
            QVERIFY(!result.errorMessage.isEmpty());
            QCOMPARE(result.data.value("result_for_model").toString(), result.errorMessage);
            QCOMPARE(rig.fx.read("e.ipynb"), before);
            return;
        }
        QVERIFY2(result.ok, qPrintable(result.errorMessage));
        QCOMPARE(result.data.value("result_for_model").toString(),
                 QStringLiteral("The notebook cell at index 0 in e.ipynb has been updated."));
        const QJsonObject written = rig.cells("e.ipynb").at(0).toObject();
        QCOMPARE(written.value("source"), after);
        // Everything else of the cell stays; the language plays no part in an edit.
        QJsonObject rest = written;
        rest.remove("source");
        QJsonObject expected = cell;
        expected.remove("source");
        QCOMPARE(rest, expected);
        QCOMPARE(nbformatProblem(rig.fx.path("e.ipynb")), QString());
    }

    // The input uses one space per level, unsorted keys and no final newline. Changing one word in
    // one cell rewrites the whole file in the fixed layout, so the parts that were not edited must
    // change their form but not their values.
    void rewritesSortedWithFourSpaces()
    {
        Rig rig;
        const QByteArray oneSpace =
            "{\n \"nbformat_minor\": 5,\n \"metadata\": {\n  \"zeta\": 1,\n  \"alpha\": {\"b\": 2, \"a\": 1}\n },\n"
            " \"nbformat\": 4,\n \"cells\": [\n  {\n   \"source\": [\"x\"],\n   \"id\": \"k1\",\n"
            "   \"metadata\": {\"collapsed\": true},\n   \"cell_type\": \"markdown\"\n  }\n ]\n}";
        rig.fx.write("s.ipynb", oneSpace);
        const ToolResult result = rig.run(args("s.ipynb", 0, false, "python", "x", "y"));
        QVERIFY2(result.ok, qPrintable(result.errorMessage));
        const QByteArray written = rig.fx.read("s.ipynb");
        QVERIFY(written.endsWith("}\n"));
        QJsonObject expected = parse(oneSpace);
        QJsonArray cells = expected.value("cells").toArray();
        QJsonObject cell = cells.at(0).toObject();
        cell.insert("source", QJsonArray{"y"});
        cells.replace(0, cell);
        expected.insert("cells", cells);
        // Comparing parsed objects ignores order and spacing, so this proves only that no value
        // was lost or altered. The layout needs the byte checks that follow.
        QCOMPARE(parse(written), expected);
        // Four spaces a level, keys in sorted order at every level.
        QVERIFY(written.contains("\n    \"cells\": [\n        {\n            \"cell_type\": \"markdown\",\n"));
        QVERIFY(written.contains("\"metadata\": {\n        \"alpha\": {\n            \"a\": 1,\n            \"b\": 2\n"));
        QVERIFY(written.indexOf("\"cells\"") < written.indexOf("\"nbformat\""));
        QVERIFY(written.indexOf("\"alpha\"") < written.indexOf("\"zeta\""));
        QCOMPARE(nbformatProblem(rig.fx.path("s.ipynb")), QString());
    }

    // The notebook is missing on purpose: the contradiction between the two arguments must be
    // refused before any file is created.
    void newCellWithOldString()
    {
        Rig rig;
        const ToolResult result = rig.run(args("n.ipynb", 0, true, "python", "x", "y"));
        QCOMPARE(result.status, 400);
        QCOMPARE(result.errorCode, QStringLiteral("invalid_input"));
        QCOMPARE(result.errorMessage, QStringLiteral("old_string must be empty when is_new_cell is true"));
        QVERIFY(!rig.fx.exists("n.ipynb"));
    }

    // Ruling: a file that is not a notebook is refused and keeps its bytes.
    void notANotebook_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not json") << QByteArray("not json\n");
        QTest::newRow("an array") << QByteArray("[1,2]");
        // A cells key of the wrong type makes the file invalid, unlike an absent key, which
        // objectWithoutCellsReadsAsNoCells accepts.
        QTest::newRow("cells a string") << QByteArray("{\"cells\": \"x\", \"nbformat\": 4}");
        // The first 40 bytes of a good notebook end in the middle of the JSON, so it no longer
        // parses, as after an interrupted write.
        QTest::newRow("cut short") << twoCells().left(40);
    }
    void notANotebook()
    {
        QFETCH(QByteArray, content);
        Rig rig;
        const QString path = rig.fx.write("bad.ipynb", content);
        // The reference copy lies outside the workspace, out of the tool's reach, and cmp compares
        // the two files on disk byte for byte at the end.
        const QString copy = rig.fx.outsidePath("copy");
        QVERIFY(WorkspaceFixture::writeFile(copy, content));
        // Inserting and editing must both refuse. They run one after the other on the same file,
        // so the final comparison covers them together.
        for (const bool isNew : {true, false}) {
            const ToolResult result = rig.run(args("bad.ipynb", 0, isNew, "python", isNew ? "" : "x", "y"));
            QCOMPARE(result.status, 400);
            QCOMPARE(result.errorCode, QStringLiteral("invalid_notebook"));
            const QString message = QStringLiteral(
                "bad.ipynb is not a valid notebook (expected a JSON object with a cells array).");
            QCOMPARE(result.errorMessage, message);
            QCOMPARE(result.data.value("result_for_model").toString(), message);
        }
        QCOMPARE(TestSupport::runProcess(QStringLiteral("cmp"), {path, copy}, {}, 10000).exitCode, 0);
    }

    // With no cells key the notebook has a count of 0, so an insert at index 0 is in range and
    // adds the array. What the file already held stays, including its minor version 4, and for
    // that reason the new cell gets no id.
    void objectWithoutCellsReadsAsNoCells()
    {
        Rig rig;
        rig.fx.write("bare.ipynb", "{\"metadata\": {\"kept\": true}, \"nbformat\": 4, \"nbformat_minor\": 4}");
        const ToolResult result = rig.run(args("bare.ipynb", 0, true, "markdown", "", "# Title"));
        QVERIFY2(result.ok, qPrintable(result.errorMessage));
        const QJsonObject notebook = rig.notebook("bare.ipynb");
        QCOMPARE(notebook.value("metadata"), QJsonValue(QJsonObject{{"kept", true}}));
        QCOMPARE(notebook.value("cells").toArray().size(), 1);
        QVERIFY(!notebook.value("cells")[0].toObject().contains("id"));
        QCOMPARE(nbformatProblem(rig.fx.path("bare.ipynb")), QString());
    }

    // Ruling: folders are made only for a target the resolver accepts inside the roots.
    void targetsOutsideTheRoots_data()
    {
        QTest::addColumn<QString>("target"); // "<outside>" is the fixture's outside folder
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("mustNotExist"); // relative to the outside folder
        QTest::newRow("climbing out") << "../outside/made/n.ipynb" << "path_outside_workspace" << "made";
        QTest::newRow("absolute path outside") << "<outside>/made/n.ipynb" << "path_outside_workspace" << "made";
        QTest::newRow("through a link that leaves") << "out/made/deeper/n.ipynb" << "path_outside_workspace"
                                                    << "made";
    }
    void targetsOutsideTheRoots()
    {
        QFETCH(QString, target);
        QFETCH(QString, code);
        QFETCH(QString, mustNotExist);
        Rig rig;
        // The outside folder has to exist so that the link leads somewhere real. A tool that made
        // folders before checking the target would then leave "made" in it, which the last check
        // would find.
        QVERIFY(QDir().mkpath(rig.fx.outsideRoot()));
        QVERIFY(QFile::link(rig.fx.outsideRoot(), rig.fx.path("out")));
        target.replace(QStringLiteral("<outside>"), rig.fx.outsideRoot());
        const ToolResult result = rig.run(args(target, 0, true, "python", "", "x"));
        QVERIFY(!result.ok);
        QCOMPARE(result.status, 400);
        QCOMPARE(result.errorCode, code);
        // The message must be the resolver's own, unchanged. Unlike a refusal about a cell, this
        // one carries no result_for_model.
        QCOMPARE(result.errorMessage, rig.fx.workspace()->resolvePath(target).errorMessage);
        QVERIFY(!result.data.contains("result_for_model"));
        QVERIFY(!QFileInfo::exists(rig.fx.outsidePath(mustNotExist)));
    }

    // Ruling: with auto-apply off the change waits for review like every agent write.
    void stagedForReview()
    {
        (*m_settings)->setAgentAutoApplyWrites(false);
        Rig rig;
        const QByteArray before = twoCells();
        const QString path = rig.fx.write("r.ipynb", before);
        QJsonObject first = args("r.ipynb", 0, false, "python", "y = 2", "y = 20");
        // The conversation id travels beside the six arguments and must come back on the
        // checkpoint capture.
        first.insert("_conversation_id", "conv-1");
        const ToolResult result = rig.run(first);
        QVERIFY2(result.ok, qPrintable(result.errorMessage));
        // The call reports success although the disk is untouched; the note appended to the
        // message is what tells the model that the change is still waiting.
        QCOMPARE(rig.fx.read("r.ipynb"), before);
        QVERIFY(rig.fx.pendingWrites()->has(path));
        QCOMPARE(result.data.value("result_for_model").toString(),
                 QStringLiteral("The notebook cell at index 0 in r.ipynb has been updated.") + agentStagedNote());
        QCOMPARE(result.data.value("path").toString(), QStringLiteral("r.ipynb"));
        // The capture holds the bytes from before the edit, which is what going back to the
        // earlier state requires.
        const QList<AgentCheckpointCapture> captures = capturesOf(path);
        QCOMPARE(captures.size(), 1);
        QCOMPARE(captures.first().bytes, before);
        QCOMPARE(captures.first().conversationId, QStringLiteral("conv-1"));

        // The next edit builds on the staged notebook.
        QVERIFY(rig.run(args("r.ipynb", 2, true, "markdown", "", "# End")).ok);
        QCOMPARE(rig.fx.read("r.ipynb"), before);
        const QJsonObject staged = parse(rig.fx.pendingWrites()->contentIfStaged(path).toUtf8());
        const QJsonArray cells = staged.value("cells").toArray();
        QCOMPARE(cells.size(), 3);
        QCOMPARE(NotebookCells::sourceText(cells.at(0)["source"]), QStringLiteral("x = 0\ny = 20"));
        QCOMPARE(NotebookCells::sourceText(cells.at(2)["source"]), QStringLiteral("# End"));

        // Once auto-apply is on, the next edit writes the whole result and leaves nothing staged.
        (*m_settings)->setAgentAutoApplyWrites(true);
        // This edit touches cell 1 only, yet the file must end up with all three changes, since
        // the staged text is its starting point. Starting from the disk would lose the appended
        // cell and the change to cell 0.
        const ToolResult applied = rig.run(args("r.ipynb", 1, false, "python", "x = 1", "x = 10"));
        QVERIFY2(applied.ok, qPrintable(applied.errorMessage));
        QVERIFY(!applied.data.value("result_for_model").toString().contains(agentStagedNote()));
        QVERIFY(!rig.fx.pendingWrites()->has(path));
        const QJsonArray written = rig.cells("r.ipynb");
        QCOMPARE(written.size(), 3);
        QCOMPARE(NotebookCells::sourceText(written.at(0)["source"]), QStringLiteral("x = 0\ny = 20"));
        QCOMPARE(NotebookCells::sourceText(written.at(1)["source"]), QStringLiteral("x = 10\ny = 2"));
        QCOMPARE(nbformatProblem(path), QString());
    }

    // These failures come from the surroundings of the call and not from its arguments. They carry
    // no result_for_model, and the notebook keeps its bytes in each of them.
    void refusals_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("cancelled") << "cancelled" << 499 << "cancelled";
        QTest::newRow("no workspace") << "noworkspace" << 500 << "unavailable";
        QTest::newRow("read fails") << "readfails" << 500 << "io_error";
        QTest::newRow("write fails") << "writefails" << 500 << "io_error";
    }
    void refusals()
    {
        QFETCH(QString, state);
        QFETCH(int, status);
        QFETCH(QString, code);
        // Built by hand instead of through Rig, because the rows need a tool without a workspace,
        // a cancel token in the context or a failing file backend.
        WorkspaceFixture fx;
        const QByteArray before = twoCells();
        fx.write("n.ipynb", before);
        AgentEditNotebookTool tool(state == "noworkspace" ? nullptr : fx.workspace(), fx.bus(), fx.pendingWrites());
        ToolExecutionContext context;
        if (state == "cancelled") {
            // The cancel is requested before the tool starts, so the row covers a call that is
            // already cancelled on entry, not one stopped halfway.
            context.cancelToken = std::make_shared<CancellationToken>();
            context.cancelToken->requestCancel();
        } else if (state == "readfails") {
            fx.installFailingBackend()->failOn(FailingFileBackend::Op::Read, 0);
        } else if (state == "writefails") {
            fx.installFailingBackend()->failOn(FailingFileBackend::Op::Write, 0);
        }
        const ToolResult result = tool.execute(args("n.ipynb", 0, true, "python", "", "z"), context);
        QVERIFY(!result.ok);
        QCOMPARE(result.status, status);
        QCOMPARE(result.errorCode, code);
        QVERIFY(!result.data.contains("result_for_model"));
        QCOMPARE(fx.read("n.ipynb"), before);
    }

    // Goes through the registry, as opposed to the direct calls elsewhere: it checks the
    // definition under which the tool is registered, then the schema, then one real call.
    void definitionAndRegistry()
    {
        WorkspaceFixture fx;
        ToolRegistry registry(nullptr, fx.bus(), fx.workspace());
        AgentToolDeps deps;
        deps.workspace = fx.workspace();
        deps.eventBus = fx.bus();
        deps.pendingWrites = fx.pendingWrites();
        registerAgentTools(&registry, deps);
        const ToolDefinition d = registry.definition(QStringLiteral("EditNotebook"));
        QCOMPARE(d.name, QStringLiteral("EditNotebook"));
        QCOMPARE(d.category, QStringLiteral("file"));
        QCOMPARE(d.requiredPermissions, QStringList{"fs.write"});
        QCOMPARE(d.requiredWorkspaceCapabilities, QStringList{"fs"});
        QCOMPARE(d.defaultTimeoutMs, 30000);
        QVERIFY(d.supportsCancellation);
        QVERIFY(d.capabilities.isEmpty());

        // The schema wants all six arguments.
        QJsonObject missing = args("n.ipynb", 0, true, "python", "", "x");
        // An empty old_string is a valid value but a missing one is not. Even a new cell, which
        // has no old text, must send the argument; the call after this one differs only in having
        // it and succeeds.
        missing.remove("old_string");
        const ToolResult refused = registry.invoke(QStringLiteral("EditNotebook"), missing);
        QCOMPARE(refused.errorCode, QStringLiteral("missing_field"));
        const ToolResult made = registry.invoke(QStringLiteral("EditNotebook"),
                                                args("n.ipynb", 0, true, "python", "", "x"));
        QVERIFY2(made.ok, qPrintable(made.errorMessage));
        QCOMPARE(nbformatProblem(fx.path("n.ipynb")), QString());
    }

private:
    // Held by pointer so that init can build the settings anew and cleanup can drop them around
    // each row, keeping a changed auto-apply value inside the test that set it.
    std::unique_ptr<FsTestSettings> m_settings;
};

// Runs the class under a QCoreApplication, so no display is needed. The moc include after it is
// required because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestEditNotebook)
#include "tst_editnotebook.moc"
