// The model-facing Grep, Glob and Delete tools: Grep against rg on the same files, its
// arguments and paging, Glob's pattern rewriting, and Delete's refusals and sentences.
#include "support/FailingFileBackend.h"
#include "support/WorkspaceFixture.h"
#include "tools/fs/FsTestSettings.h"

#include "agent/AgentCheckpointStore.h"
#include "agent/PermissionEngine.h"
#include "agent/tools/AgentDeleteTool.h"
#include "agent/tools/AgentGlobTool.h"
#include "agent/tools/AgentGrepTool.h"
#include "search/SearchGrepTool.h"
#include "agent/tools/AgentTools.h"
#include "core/EventBus.h"
#include "tools/ToolRegistry.h"
#include "workspace/FileOperationLock.h"
#include "workspace/FileOperationsService.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <memory>

using TestSupport::WorkspaceFixture;

namespace {

// rg lists files from two threads, so matches may come in either order.
QJsonObject matchesByPath(QJsonObject data)
{
    // Only the "matches" array is put in order; the other keys stay as they came, so comparing two
    // whole data objects still checks them. The argument is a by-value copy, so the caller's
    // result keeps its own order.
    QJsonArray matches = data.value(QStringLiteral("matches")).toArray();
    // Sorting happens on plain QJsonValue copies, because the array's own iterators hand out proxy
    // references into the array rather than values.
    QList<QJsonValue> rows(matches.begin(), matches.end());
    std::sort(rows.begin(), rows.end(), [](const QJsonValue &a, const QJsonValue &b) {
        return a[QStringLiteral("path")].toString() < b[QStringLiteral("path")].toString();
    });
    QJsonArray sorted;
    for (const QJsonValue &row : rows)
        sorted.append(row);
    data.insert(QStringLiteral("matches"), sorted);
    return data;
}

// Reads the text that Grep and Delete store for the model inside the result data. Failed results
// carry it too, which is why the refusal tests compare it with errorMessage. A missing key gives
// an empty string, so a comparison with real text fails instead of crashing.
QString modelText(const ToolResult &result)
{
    return result.data.value(QStringLiteral("result_for_model")).toString();
}

// rg's own answer on the fixture, one output line per element.
QSet<QString> rgLines(const QString &root, const QStringList &arguments)
{
    // Returns a set, so neither rg's output order nor a repeated line affects a comparison.
    QProcess rg;
    rg.setWorkingDirectory(root);
    // The inherited environment is kept and only LC_ALL is replaced, so PATH still leads to rg
    // while the locale no longer depends on the machine.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    rg.setProcessEnvironment(environment);
    // An explicit "." keeps rg off its standard input; its "./" prefix is dropped.
    rg.start(QStringLiteral("rg"), arguments + QStringList {QStringLiteral(".")});
    rg.closeWriteChannel();
    // The outcome of the run is not examined here: if rg cannot start or finds nothing, the set is
    // simply empty. Callers that compare contents therefore check first that the expected set is
    // not empty.
    rg.waitForFinished(30000);
    QSet<QString> lines;
    // Output ends with a line feed, so the split leaves an empty last element, which is dropped
    // below. A line such as "./src/beta.h:2:int ALPHA_MAX = 9;" loses two characters and then has
    // the same relative path as the tools report.
    for (const QString &line : QString::fromUtf8(rg.readAllStandardOutput()).split('\n')) {
        if (!line.isEmpty())
            lines.insert(line.startsWith(QLatin1String("./")) ? line.mid(2) : line);
    }
    return lines;
}

// Rebuilds rg's "path:line:text" form from the structured matches, for example
// "docs/notes.txt:1:alpha release", so that the tool's answer and the output of rgLines can be
// compared as sets.
QSet<QString> contentTriples(const ToolResult &result)
{
    QSet<QString> triples;
    for (const QJsonValue &value : result.data.value("matches").toArray()) {
        const QJsonObject match = value.toObject();
        triples.insert(QStringLiteral("%1:%2:%3")
                           .arg(match.value("path").toString())
                           .arg(match.value("line").toInteger())
                           .arg(match.value("snippet").toString()));
    }
    return triples;
}

// The lines differ in letter case on purpose. A plain search for "alpha" hits src/alpha.cpp:3,
// docs/notes.txt:1 and 3, and docs/deep/more.txt:1; ignoring case adds src/alpha.cpp:1 and
// src/beta.h:2. No line starts or ends with blanks, so trimmed snippets still equal rg's text.
void writeGrepTree(const WorkspaceFixture &fixture)
{
    fixture.write("src/alpha.cpp", "int Alpha = 1;\nint beta = 2;\nreturn alpha + beta;\n");
    fixture.write("src/beta.h", "#pragma once\nint ALPHA_MAX = 9;\n");
    fixture.write("docs/notes.txt", "alpha release\nnothing here\nthe alpha and omega\n");
    fixture.write("docs/deep/more.txt", "alphabet soup\n");
}

// A registry filled by registerAgentTools, for tests that must go through lookup or invoke instead
// of calling a tool object directly. It keeps pointers into the given WorkspaceFixture, which must
// therefore outlive it.
struct RegistryFixture
{
    explicit RegistryFixture(const WorkspaceFixture &fixture)
        : permissions(fixture.bus())
        , operations(fixture.workspace(), fixture.bus())
        , registry(&permissions, fixture.bus(), fixture.workspace())
    {
        // Delete lists fs.delete as its required permission, so the grant is made up front for the
        // deletions that go through invoke.
        permissions.grant(QStringLiteral("fs.delete"), QStringLiteral("session"));
        AgentToolDeps deps;
        deps.workspace = fixture.workspace();
        deps.eventBus = fixture.bus();
        deps.pendingWrites = fixture.pendingWrites();
        deps.fileOperations = &operations;
        deps.permissionEngine = &permissions;
        registerAgentTools(&registry, deps);
    }
    // The order of these members matters: the registry is built with a pointer to permissions, and
    // the tool dependencies point to operations. Members are destroyed in reverse order, so the
    // registry goes first, while both are still alive.
    PermissionEngine permissions;
    FileOperationsService operations;
    ToolRegistry registry;
};

} // namespace

// Qt Test calls a slot once for each row of its matching _data slot, with init before and cleanup
// after each row. Each test builds its own WorkspaceFixture, so files never carry over; the state
// that could is the settings object and the checkpoint store, which cleanup clears.
class TestAgentSearchTools : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void definitions_data();
    void definitions();

    void grepContentAgainstRg_data();
    void grepContentAgainstRg();
    void grepBlankEdgesAgainstRg_data();
    void grepBlankEdgesAgainstRg();
    void grepModesAgainstRg_data();
    void grepModesAgainstRg();
    void grepRenderWithAfterContext();
    void grepOverlappingWindows();
    void grepContextOnLastLine_data();
    void grepContextOnLastLine();
    void grepNestedArguments();
    void grepAliasKeys_data();
    void grepAliasKeys();
    void grepEmptyPattern_data();
    void grepEmptyPattern();
    void grepInvalidRegex();
    void grepNamesLargeFilesSkipped_data();
    void grepNamesLargeFilesSkipped();
    void grepPaging_data();
    void grepPaging();
    void grepListingPaging_data();
    void grepListingPaging();
    void grepOptionLikePatternStaysAPattern();

    void globPatterns_data();
    void globPatterns();
    void globHonoursRepositoryExclude();
    void globSendsTheRewrittenPattern_data();
    void globSendsTheRewrittenPattern();
    void globTargetDirectoryAndMaxResults();
    void globListsStagedFile();

    void deleteFile_data();
    void deleteFile();
    void deleteRefusals_data();
    void deleteRefusals();
    void deleteLinkToFile();
    void deleteEmptyFile();
    void deleteCheckpointHoldsContent();
    void deleteWaitsForTheLock();
    void deleteRewrite_data();
    void deleteRewrite();
    void deleteFailureEndToEnd_data();
    void deleteFailureEndToEnd();

private:
    // Held for one row only: init creates it before the test body runs and cleanup drops it
    // afterwards.
    std::unique_ptr<FsTestSettings> m_settings;
};

void TestAgentSearchTools::init()
{
    m_settings = std::make_unique<FsTestSettings>();
}

// The checkpoint store is reached through a process-wide instance, so captures from one deletion
// would still be there in the next row. deleteRefusals expects an empty store and relies on this
// reset, which Qt Test also runs after a failed row.
void TestAgentSearchTools::cleanup()
{
    AgentCheckpointStore::instance()->reset();
    m_settings.reset();
}

void TestAgentSearchTools::definitions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("permission");
    QTest::addColumn<QString>("capability");
    QTest::addColumn<QString>("category");
    // The four rows differ where it matters: Delete alone needs fs.delete, and Grep alone needs
    // the "search" capability while the others need "fs".
    QTest::newRow("Delete") << "Delete" << "fs.delete" << "fs" << "file";
    QTest::newRow("Glob") << "Glob" << "fs.read" << "fs" << "search";
    QTest::newRow("Ls") << "Ls" << "fs.read" << "fs" << "search";
    QTest::newRow("Grep") << "Grep" << "fs.read" << "search" << "search";
}

void TestAgentSearchTools::definitions()
{
    QFETCH(QString, name);
    QFETCH(QString, permission);
    QFETCH(QString, capability);
    QFETCH(QString, category);
    WorkspaceFixture fixture;
    RegistryFixture registry(fixture);
    // Finding the tool by name also tests that registerAgentTools put it there. The check on the
    // pointer ends the test before the definition is read through a null one.
    const std::shared_ptr<ITool> tool = registry.registry.find(name);
    QVERIFY(tool);
    const ToolDefinition definition = tool->definition();
    QCOMPARE(definition.name, name);
    // Whole lists are compared, so an additional permission or capability fails the test just as a
    // missing one does.
    QCOMPARE(definition.requiredPermissions, QStringList {permission});
    QCOMPARE(definition.requiredWorkspaceCapabilities, QStringList {capability});
    QCOMPARE(definition.category, category);
    QCOMPARE(definition.defaultTimeoutMs, 30000);
    QVERIFY(definition.supportsCancellation);
    QVERIFY(!definition.description.isEmpty());
    QVERIFY(!definition.inputSchema.isEmpty());
}

void TestAgentSearchTools::grepContentAgainstRg_data()
{
    // Each row states one search twice, as the tool's JSON arguments and as rg's command line, so
    // a new row must keep the two halves equal in meaning.
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<QStringList>("rgArguments");
    QTest::newRow("literal") << QJsonObject {{"pattern", "alpha"}} << QStringList {"alpha"};
    QTest::newRow("literal -i") << QJsonObject {{"pattern", "alpha"}, {"-i", true}}
                                << QStringList {"-i", "alpha"};
    // Here case decides the result: only "int beta =" in src/alpha.cpp fits, since the capital in
    // "Alpha" is outside [a-z]. The row below ignores case and adds an underscore to the class,
    // which brings in "int Alpha =" and "int ALPHA_MAX =".
    QTest::newRow("regex") << QJsonObject {{"pattern", "int [a-z]+ ="}}
                           << QStringList {"int [a-z]+ ="};
    QTest::newRow("regex -i") << QJsonObject {{"pattern", "int [a-z_]+ ="}, {"-i", true}}
                              << QStringList {"-i", "int [a-z_]+ ="};
    QTest::newRow("glob") << QJsonObject {{"pattern", "alpha"}, {"glob", "*.txt"}}
                          << QStringList {"-g", "*.txt", "alpha"};
}

void TestAgentSearchTools::grepContentAgainstRg()
{
    QFETCH(QJsonObject, arguments);
    QFETCH(QStringList, rgArguments);
    WorkspaceFixture fixture;
    writeGrepTree(fixture);
    AgentGrepTool tool(fixture.workspace());
    const ToolResult result = tool.execute(arguments, {});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    const QSet<QString> expected =
        rgLines(fixture.root(), QStringList {"-n", "--no-heading", "--with-filename"} + rgArguments);
    // Two empty sets would compare as equal, so a run in which rg gave nothing must fail here
    // first.
    QVERIFY(!expected.isEmpty());
    QCOMPARE(contentTriples(result), expected);
}

// Blanks at either end of a pattern are part of it, as rg reads them.
void TestAgentSearchTools::grepBlankEdgesAgainstRg_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::newRow("trailing blank") << "emit ";
    QTest::newRow("leading blank") << " emit";
    QTest::newRow("blanks around") << " emit ";
    QTest::newRow("tab only") << "\t";
    QTest::newRow("leading tab") << "\temit";
    QTest::newRow("two blanks") << "  ";
    QTest::newRow("trailing blank in a regex") << "e[m]it\\( ";
}

void TestAgentSearchTools::grepBlankEdgesAgainstRg()
{
    QFETCH(QString, pattern);
    WorkspaceFixture fixture;
    fixture.write("a.cpp", "emit changed();\n    emit done();\nreemit\n\temit\tlater\nemit( x )\n");
    fixture.write("b.txt", "submit  form\nemitter\n emit\n");
    AgentGrepTool tool(fixture.workspace());
    const ToolResult result = tool.execute({{"pattern", pattern}}, {});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    // Lines as "path:line"; snippets are shown trimmed, so the text is not compared.
    const auto placesOf = [](const QSet<QString> &lines) {
        // Keeps the first two fields separated by colons. The line "a.cpp:2:    emit done();" from
        // rg and the trimmed form from the tool both become "a.cpp:2".
        QSet<QString> places;
        for (const QString &line : lines)
            places.insert(line.section(QLatin1Char(':'), 0, 1));
        return places;
    };
    const QSet<QString> expected
        = placesOf(rgLines(fixture.root(), {"-n", "--no-heading", "--with-filename", "-e", pattern}));
    QVERIFY(!expected.isEmpty());
    QCOMPARE(placesOf(contentTriples(result)), expected);
    // The pattern reported back must still have its blanks, so the result shows what was really
    // searched for.
    QCOMPARE(result.data.value("pattern").toString(), pattern);
}

void TestAgentSearchTools::grepModesAgainstRg_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("rgFlag");
    // Each tool mode is paired with the rg flag that prints the same lines: bare paths for -l, and
    // "path:number" for -c, such as "docs/notes.txt:2". The number counts matching lines.
    QTest::newRow("files_with_matches") << "files_with_matches" << "-l";
    QTest::newRow("count") << "count" << "-c";
}

void TestAgentSearchTools::grepModesAgainstRg()
{
    QFETCH(QString, mode);
    QFETCH(QString, rgFlag);
    WorkspaceFixture fixture;
    writeGrepTree(fixture);
    AgentGrepTool tool(fixture.workspace());
    const ToolResult result = tool.execute({{"pattern", "alpha"}, {"output_mode", mode}}, {});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    // The model's text is compared line by line as a set, so file order is free, but an added
    // heading or note would make the test fail.
    const QStringList ours = modelText(result).split('\n');
    QCOMPARE(QSet<QString>(ours.begin(), ours.end()),
             rgLines(fixture.root(), {rgFlag, "alpha"}));
    QCOMPARE(result.data.value("output_mode").toString(), mode);
}

void TestAgentSearchTools::grepRenderWithAfterContext()
{
    WorkspaceFixture fixture;
    fixture.write("notes/a.txt", "zero\nfirst hit\nfollowing line\n");
    fixture.write("notes/b.txt", "second hit");
    AgentGrepTool tool(fixture.workspace());
    const ToolResult result =
        tool.execute({{"pattern", "hit"}, {"-A", 1}, {"glob", "notes/a.txt"}}, {});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    // Fixes the layout of the text: the path on its own line, then rows indented by two blanks,
    // with a colon after the number of a matching line and a hyphen after that of a context line.
    QCOMPARE(modelText(result), QStringLiteral("notes/a.txt\n  2:first hit\n  3-following line"));
    const ToolResult both = tool.execute({{"pattern", "hit"}, {"-A", 1}}, {});
    QVERIFY2(both.ok, qPrintable(both.errorMessage));
    const QString text = modelText(both);
    const QString a = QStringLiteral("notes/a.txt\n  2:first hit\n  3-following line");
    const QString b = QStringLiteral("notes/b.txt\n  1:second hit");
    // Blocks of different files are separated by one empty line, and either file may come first.
    // The hit in b.txt is on its last line, which has no line feed, so it has no context row even
    // with -A 1.
    QVERIFY2(text == a + "\n\n" + b || text == b + "\n\n" + a, qPrintable(text));
}

void TestAgentSearchTools::grepOverlappingWindows()
{
    WorkspaceFixture fixture;
    fixture.write("w.txt", "l1\nl2\nhit one\nl4\nhit two\nl6\nl7\nl8");
    AgentGrepTool tool(fixture.workspace());
    const ToolResult result = tool.execute({{"pattern", "hit"}, {"-C", 2}}, {});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(modelText(result),
             QStringLiteral("w.txt\n  1-l1\n  2-l2\n  3:hit one\n  4-l4\n  5-hit two\n"
                            "  3-hit one\n  4-l4\n  5:hit two\n  6-l6\n  7-l7"));
}

void TestAgentSearchTools::grepContextOnLastLine_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected");
    QTest::newRow("final line feed") << QByteArray("a\nlast hit\n")
                                     << QStringLiteral("f.txt\n  2:last hit\n  3-");
    QTest::newRow("no final line feed") << QByteArray("a\nlast hit")
                                        << QStringLiteral("f.txt\n  2:last hit");
}

void TestAgentSearchTools::grepContextOnLastLine()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);
    WorkspaceFixture fixture;
    fixture.write("f.txt", content);
    AgentGrepTool tool(fixture.workspace());
    const ToolResult result = tool.execute({{"pattern", "hit"}, {"-A", 1}}, {});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(modelText(result), expected);
}

void TestAgentSearchTools::grepNestedArguments()
{
    WorkspaceFixture fixture;
    fixture.write("in/one.txt", "needle\n");
    fixture.write("out/two.txt", "needle\n");
    AgentGrepTool tool(fixture.workspace());
    // The pattern arrives only inside the "arguments" string, which is JSON with blanks around it.
    // The empty "path" in that string must not replace the outer "in"; if it did, out/two.txt
    // would be listed too.
    const ToolResult result = tool.execute(
        {{"arguments", " {\"pattern\": \"needle\", \"path\": \"\"} "}, {"path", "in"},
         {"output_mode", "files_with_matches"}},
        {});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(modelText(result), QStringLiteral("in/one.txt"));
    QCOMPARE(result.data.value("path").toString(), QStringLiteral("in"));
}

void TestAgentSearchTools::grepAliasKeys_data()
{
    QTest::addColumn<QJsonObject>("arguments");
    // The file holds "needle" in small letters, so this row passes only if "case_insensitive" is
    // understood, here given as the word "yes". The next row does the same under another key with
    // the number 1.
    QTest::newRow("query, search_path, include, case_insensitive")
        << QJsonObject {{"query", "NEEDLE"}, {"search_path", "in"}, {"include", "*.txt"},
                        {"case_insensitive", "yes"}};
    QTest::newRow("search, target_directory, file_pattern, insensitive")
        << QJsonObject {{"search", "NEEDLE"}, {"target_directory", "in"},
                        {"file_pattern", "*.txt"}, {"insensitive", 1}};
    // The "file" key may name a folder: the search then covers what is under "in".
    QTest::newRow("search_term, file") << QJsonObject {{"search_term", "needle"}, {"file", "in"}};
    // A pattern made only of blanks gives way when another key offers one. By itself such a
    // pattern is searched for as written, as grepBlankEdgesAgainstRg shows with two blanks.
    QTest::newRow("regex, blank pattern")
        << QJsonObject {{"pattern", "  "}, {"regex", "ne+dle"}, {"path", "in"}};
}

void TestAgentSearchTools::grepAliasKeys()
{
    QFETCH(QJsonObject, arguments);
    WorkspaceFixture fixture;
    fixture.write("in/one.txt", "needle\n");
    fixture.write("in/one.md", "other\n");
    // Holds the same word outside "in", so it would appear in the listing if an alias for the path
    // were ignored.
    fixture.write("out/two.txt", "needle\n");
    AgentGrepTool tool(fixture.workspace());
    arguments.insert("output_mode", "files_with_matches");
    const ToolResult result = tool.execute(arguments, {});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(modelText(result), QStringLiteral("in/one.txt"));
}

void TestAgentSearchTools::grepEmptyPattern_data()
{
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("text");
    // Blanks are a pattern of their own (see grepBlankEdgesAgainstRg); only nothing is none.
    QTest::newRow("empty") << QJsonObject {{"pattern", ""}} << false << "received an empty pattern";
    QTest::newRow("missing") << QJsonObject {} << false << "received an empty pattern";
    // Neither file is a Python file, yet both are expected: with an empty pattern, "type" turns
    // the call into a file listing but does not filter it. The "glob" rows below do filter.
    QTest::newRow("type lists every file")
        << QJsonObject {{"pattern", ""}, {"type", "py"}} << true << "a.txt\nsub/b.md";
    QTest::newRow("glob lists matching files")
        << QJsonObject {{"pattern", ""}, {"glob", "*.md"}} << true << "sub/b.md";
    QTest::newRow("nothing found") << QJsonObject {{"pattern", ""}, {"glob", "*.zip"}} << true
                                   << "No files found";
}

void TestAgentSearchTools::grepEmptyPattern()
{
    QFETCH(QJsonObject, arguments);
    QFETCH(bool, ok);
    QFETCH(QString, text);
    WorkspaceFixture fixture;
    fixture.write("a.txt", "x\n");
    fixture.write("sub/b.md", "y\n");
    AgentGrepTool tool(fixture.workspace());
    const ToolResult result = tool.execute(arguments, {});
    QCOMPARE(result.ok, ok);
    // Listed files come in no fixed order, so the lines are sorted before comparing. An error text
    // is a single line and passes through unchanged.
    QStringList lines = modelText(result).split('\n');
    lines.sort();
    QCOMPARE(lines.join('\n'), text);
    if (!ok) {
        QCOMPARE(result.status, 400);
        QCOMPARE(result.errorCode, QStringLiteral("invalid_input"));
        QCOMPARE(result.errorMessage, text);
    } else {
        // No output_mode was passed, but a listing reports itself as files_with_matches.
        QCOMPARE(result.data.value("output_mode").toString(), QStringLiteral("files_with_matches"));
    }
}

void TestAgentSearchTools::grepInvalidRegex()
{
    WorkspaceFixture fixture;
    fixture.write("a.txt", "x\n");
    AgentGrepTool tool(fixture.workspace());
    // The unclosed group makes this an invalid regular expression. The wording of the error is
    // left open: it must be non-empty, come with status 400, and reach the model unchanged.
    const ToolResult result = tool.execute({{"pattern", "(unclosed"}}, {});
    QVERIFY(!result.ok);
    QCOMPARE(result.status, 400);
    QVERIFY(!result.errorMessage.isEmpty());
    QCOMPARE(modelText(result), result.errorMessage);
}

// A file over 512 KiB is left out of the search: the answer, and the text the model reads,
// name it with the limit, while rg without its limit shows what it holds.
void TestAgentSearchTools::grepNamesLargeFilesSkipped_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("content") << "content";
    QTest::newRow("files_with_matches") << "files_with_matches";
    QTest::newRow("count") << "count";
}

void TestAgentSearchTools::grepNamesLargeFilesSkipped()
{
    QFETCH(QString, mode);
    WorkspaceFixture fixture;
    fixture.write("src/small.txt", "Signed-off-by: A\n");
    fixture.write("big/huge.txt", QByteArray(600 * 1024, 'x') + "\nSigned-off-by: B\n");
    // Shows that rg finds both files when no size limit is set, so the missing hit further down
    // comes from the limit and not from the pattern or the file.
    QCOMPARE(rgLines(fixture.root(), {"-l", "Signed-off-by"}),
             (QSet<QString>{"src/small.txt", "big/huge.txt"}));
    AgentGrepTool tool(fixture.workspace());
    const ToolResult result =
        tool.execute({{"pattern", "Signed-off-by"}, {"output_mode", mode}}, {});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    const QString text = modelText(result);
    // The note must close the text in each of the three modes, after an empty line, with the
    // singular "file" for a single one.
    QVERIFY2(text.endsWith("\n\n[not searched: 1 file over 512 KiB: big/huge.txt]"), qPrintable(text));
    QVERIFY2(!text.contains("huge.txt:") && !text.contains("  2:"), qPrintable(text));
    QCOMPARE(result.data.value("files_skipped_large").toInt(), 1);
    QCOMPARE(result.data.value("skipped_over_bytes").toInteger(), 524288);
    QCOMPARE(result.data.value("skipped_large_paths").toArray(), QJsonArray{"big/huge.txt"});

    // search.grep carries the same.
    SearchGrepTool grep(fixture.workspace());
    const ToolResult plain = grep.execute({{"query", "Signed-off-by"}}, {});
    QVERIFY2(plain.ok, qPrintable(plain.errorMessage));
    // The single hit is the one in small.txt; the skipped file adds nothing to the count and is
    // reported through the three fields below.
    QCOMPARE(plain.data.value("count").toInt(), 1);
    QCOMPARE(plain.data.value("files_skipped_large").toInt(), 1);
    QCOMPARE(plain.data.value("skipped_over_bytes").toInteger(), 524288);
    QCOMPARE(plain.data.value("skipped_large_paths").toArray(), QJsonArray{"big/huge.txt"});
}

void TestAgentSearchTools::grepPaging_data()
{
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("headLimit");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    // "first" and "last" number the matches from 1, while "offset" says how many to skip: offset
    // 20 with a head limit of 20 shows matches 21 to 40. A "first" of 0 stands for a page without
    // matches.
    QTest::addColumn<QString>("note"); // the line a cut result ends with; empty: complete
    // Both places marked %1 are filled by one arg call. The number of the last match shown is also
    // the offset for the next page, since that many matches are then skipped.
    const QString more = QStringLiteral("[truncated after match %1: more matches follow; use offset %1 for the next page]");
    const QString limit = QStringLiteral("[truncated: the search stops after 10000 matches; later matches cannot be listed, narrow the pattern, path or glob]");
    QTest::newRow("offset 0") << 45 << 0 << 20 << 1 << 20 << more.arg(20);
    QTest::newRow("offset 20") << 45 << 20 << 20 << 21 << 40 << more.arg(40);
    QTest::newRow("offset 40") << 45 << 40 << 20 << 41 << 45 << QString();
    // An offset equal to the number of matches gives an empty page that is complete, so it carries
    // no note and is not marked as truncated.
    QTest::newRow("offset 45") << 45 << 45 << 20 << 0 << 0 << QString();
    // Past the 2,000 hits one search.grep call gives.
    QTest::newRow("3000, offset 2500") << 3000 << 2500 << 100 << 2501 << 2600 << more.arg(2600);
    QTest::newRow("3000, last page") << 3000 << 2950 << 100 << 2951 << 3000 << QString();
    // A head limit of 0 in this table means the argument is not sent; the tool then shows 200
    // matches by itself.
    QTest::newRow("3000, no head limit") << 3000 << 0 << 0 << 1 << 200 << more.arg(200);
    // The page would run from 9951 to 10050 but ends at 10000, where the search stops. Its note
    // differs from the usual one because no further offset can reach the remaining 50 matches.
    QTest::newRow("past the limit") << 10050 << 9950 << 100 << 9951 << 10000 << limit;
    // The offset lies past the last match the search can give, so the page is empty; it still
    // counts as truncated, as matches do exist beyond that point.
    QTest::newRow("beyond the limit") << 10050 << 10010 << 10 << 0 << 0 << limit;
}

void TestAgentSearchTools::grepPaging()
{
    QFETCH(int, total);
    QFETCH(int, offset);
    QFETCH(int, headLimit);
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(QString, note);
    WorkspaceFixture fixture;
    QByteArray content;
    for (int i = 1; i <= total; ++i)
        content += "match " + QByteArray::number(i) + "\n";
    // Line i holds the text "match i", so a single number in the expected row checks both the line
    // number and the snippet.
    fixture.write("m.txt", content);
    AgentGrepTool tool(fixture.workspace());
    QJsonObject arguments{{"pattern", "match"}, {"offset", offset}};
    if (headLimit > 0)
        arguments.insert("head_limit", headLimit);
    const ToolResult result = tool.execute(arguments, {});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    // The flag in the data and the note in the text must agree: one without the other would
    // mislead whoever reads only that part.
    QCOMPARE(result.data.value("truncated").toBool(), !note.isEmpty());
    const QString suffix = note.isEmpty() ? QString() : QStringLiteral("\n\n") + note;
    // The note follows "No matches found" as well, which tells an empty page beyond the search
    // limit from a page after the real end.
    if (first == 0) {
        QCOMPARE(modelText(result), QStringLiteral("No matches found") + suffix);
        return;
    }
    QStringList expected {"m.txt"};
    for (int i = first; i <= last; ++i)
        expected << QStringLiteral("  %1:match %1").arg(i);
    QCOMPARE(modelText(result), expected.join('\n') + suffix);
}

void TestAgentSearchTools::grepListingPaging_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("count");
    QTest::newRow("offset 0") << 0 << 20;
    QTest::newRow("offset 20") << 20 << 20;
    QTest::newRow("offset 40") << 40 << 5;
    QTest::newRow("offset 45") << 45 << 0;
}

void TestAgentSearchTools::grepListingPaging()
{
    QFETCH(int, offset);
    QFETCH(int, count);
    WorkspaceFixture fixture;
    // Numbers are padded to two digits, giving f00.txt to f44.txt, 45 files in all.
    for (int i = 0; i < 45; ++i)
        fixture.write(QStringLiteral("f%1.txt").arg(i, 2, 10, QLatin1Char('0')), "x");
    AgentGrepTool tool(fixture.workspace());
    // The listing without a head limit returns all 45 files and serves as the reference for the
    // page requested next.
    const ToolResult all = tool.execute({{"pattern", ""}, {"glob", "*.txt"}}, {});
    QVERIFY2(all.ok, qPrintable(all.errorMessage));
    const QJsonArray everyFile = all.data.value("files").toArray();
    QCOMPARE(everyFile.size(), 45);
    const ToolResult result = tool.execute(
        {{"pattern", ""}, {"glob", "*.txt"}, {"head_limit", 20}, {"offset", offset}}, {});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    const QJsonArray files = result.data.value("files").toArray();
    QCOMPARE(files.size(), count);
    // fs.glob gives no fixed order between calls, so a page is checked by its size and
    // its members only.
    QSet<QString> seen;
    for (const QJsonValue &file : files) {
        QVERIFY(everyFile.contains(file));
        // The set built up in this loop catches a file listed twice within one page, which the
        // size check alone would let through.
        QVERIFY(!seen.contains(file.toString()));
        seen.insert(file.toString());
    }
    // An offset equal to the number of files is still a successful call, with the same sentence as
    // a listing that found nothing.
    if (count == 0)
        QCOMPARE(modelText(result), QStringLiteral("No files found"));
}

void TestAgentSearchTools::grepOptionLikePatternStaysAPattern()
{
    WorkspaceFixture fixture;
    // The marker shows whether the script was run. Both are kept outside the workspace, so neither
    // is among the files searched.
    const QString marker = fixture.outsidePath("marker");
    const QString script = fixture.outsidePath("pre.sh");
    QVERIFY(WorkspaceFixture::writeFile(script, "#!/bin/sh\ntouch " + marker.toUtf8() + "\ncat \"$1\"\n"));
    // The script must be executable; otherwise it could not run in any case, and the missing
    // marker at the end would prove nothing.
    QVERIFY(QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner));
    // rg's --pre option runs a command on the files it searches. Were this text read as an option,
    // the script would create the marker; read as a pattern, it finds the one file that holds it
    // literally.
    const QString pattern = "--pre=" + script;
    fixture.write("holds.txt", "literally " + pattern.toUtf8() + "\n");
    fixture.write("other.txt", "nothing\n");
    AgentGrepTool tool(fixture.workspace());
    const ToolResult result =
        tool.execute({{"pattern", pattern}, {"output_mode", "files_with_matches"}}, {});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(modelText(result), QStringLiteral("holds.txt"));
    QVERIFY(!QFileInfo::exists(marker));
}

void TestAgentSearchTools::globPatterns_data()
{
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<QStringList>("expected");
    // The expected lists are written in sorted order, because the paths found are sorted before
    // the comparison.
    QTest::newRow("*.js at every depth")
        << QJsonObject {{"glob_pattern", "*.js"}}
        << QStringList {"a.js", "lib/src/d.js", "src/b.js", "vendor/m/i.js"};
    QTest::newRow("**/vendor/** unchanged")
        << QJsonObject {{"glob_pattern", "**/vendor/**"}} << QStringList {"vendor/m/i.js"};
    // The leading slash ties the pattern to the workspace root: src/b.js is found, but
    // lib/src/d.js, which also lies in a folder named src, is not.
    QTest::newRow("absolute-looking pattern unchanged")
        << QJsonObject {{"glob_pattern", "/src/*.js"}} << QStringList {"src/b.js"};
    QTest::newRow("empty glob_pattern falls back to pattern")
        << QJsonObject {{"glob_pattern", ""}, {"pattern", "*.ts"}} << QStringList {"src/c.ts"};
}

void TestAgentSearchTools::globPatterns()
{
    QFETCH(QJsonObject, arguments);
    QFETCH(QStringList, expected);
    WorkspaceFixture fixture;
    fixture.write("a.js", "");
    fixture.write("src/b.js", "");
    fixture.write("src/c.ts", "");
    fixture.write("vendor/m/i.js", "");
    fixture.write("lib/src/d.js", "");
    AgentGlobTool tool(fixture.workspace(), fixture.pendingWrites());
    const ToolResult result = tool.execute(arguments, {});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QStringList paths;
    for (const QJsonValue &match : result.data.value("matches").toArray())
        paths << match.toObject().value("path").toString();
    paths.sort();
    QCOMPARE(paths, expected);
}

// The repository's exclude list leaves files out as it does for fd (and for Grep's rg).
void TestAgentSearchTools::globHonoursRepositoryExclude()
{
    WorkspaceFixture fixture;
    QProcess git;
    git.setWorkingDirectory(fixture.root());
    // The repository has to exist before the search: .git/info/exclude is read as an ignore list
    // only inside one. The command also runs before the files are written, so that the exclude
    // file below replaces the one git may have created.
    git.start(QStringLiteral("git"), {"init", "-q"});
    QVERIFY(git.waitForFinished(30000) && git.exitCode() == 0);
    for (const char *path : {"keep.md", "draft.md", "local/x.md", "docs/y.md", "done.md"})
        fixture.write(path, "x\n");
    // Covers a single file and a whole folder; .gitignore then hides done.md by the ordinary
    // route. Of the five files, keep.md and docs/y.md remain.
    fixture.write(".git/info/exclude", "draft.md\nlocal/\n");
    fixture.write(".gitignore", "done.md\n");
    QProcess fd;
    fd.setWorkingDirectory(fixture.root());
    // Debian and Ubuntu install fd under the name fdfind. The flags ask for a glob, exact letter
    // case, plain files only and output without colour codes, so the lines can be used as paths.
    fd.start(QStringLiteral("fdfind"), {"-g", "-s", "-t", "f", "--color", "never", "*.md"});
    QVERIFY(fd.waitForFinished(30000));
    QStringList expected;
    for (const QByteArray &line : fd.readAllStandardOutput().split('\n')) {
        if (!line.isEmpty())
            expected << QDir::cleanPath(QString::fromUtf8(line));
    }
    expected.sort();
    // fd's answer is itself checked against a fixed list before it serves as the reference, so an
    // fd that ignores the exclude list, or returns nothing, fails here and not in the comparison
    // with the tool.
    QCOMPARE(expected, (QStringList {"docs/y.md", "keep.md"}));
    AgentGlobTool tool(fixture.workspace(), fixture.pendingWrites());
    const ToolResult result = tool.execute({{"glob_pattern", "*.md"}}, {});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QStringList paths;
    for (const QJsonValue &match : result.data.value("matches").toArray())
        paths << match.toObject().value("path").toString();
    paths.sort();
    QCOMPARE(paths, expected);
}

void TestAgentSearchTools::globSendsTheRewrittenPattern_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("sent");
    QTest::newRow("*.js") << "*.js" << "**/*.js";
    QTest::newRow("**/node_modules/**") << "**/node_modules/**" << "**/node_modules/**";
    QTest::newRow("empty") << "" << "**/";
}

// The result is fs.glob's own for the rewritten pattern, unchanged.
void TestAgentSearchTools::globSendsTheRewrittenPattern()
{
    QFETCH(QString, given);
    QFETCH(QString, sent);
    WorkspaceFixture fixture;
    fixture.write("a.js", "");
    fixture.write("node_modules/m/i.js", "");
    fixture.write("src/b.js", "");
    AgentGlobTool tool(fixture.workspace(), fixture.pendingWrites());
    const ToolResult ours = tool.execute({{"glob_pattern", given}}, {});
    // fs.glob is called directly with the pattern already rewritten, so any difference would come
    // from the agent tool. Status and message are compared too, which keeps the test meaningful
    // for a row where both calls fail.
    const ToolResult direct =
        FsGlobTool(fixture.workspace(), fixture.pendingWrites())
            .execute({{"glob_pattern", given}, {"pattern", sent}}, {});
    QCOMPARE(ours.ok, direct.ok);
    QCOMPARE(ours.status, direct.status);
    QCOMPARE(ours.errorMessage, direct.errorMessage);
    QCOMPARE(matchesByPath(ours.data), matchesByPath(direct.data));
}

void TestAgentSearchTools::globTargetDirectoryAndMaxResults()
{
    WorkspaceFixture fixture;
    for (int i = 0; i < 5; ++i) {
        fixture.write(QStringLiteral("one/%1.txt").arg(i), "");
        fixture.write(QStringLiteral("two/%1.txt").arg(i), "");
    }
    AgentGlobTool tool(fixture.workspace(), fixture.pendingWrites());
    // Both folder keys are given and disagree: "target_directory" must win over "path". Each
    // folder has five matching files, so three results also show that the maximum was applied.
    const ToolResult result = tool.execute(
        {{"glob_pattern", "*.txt"}, {"target_directory", "two"}, {"path", "one"},
         {"max_results", 3}},
        {});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    const QJsonArray matches = result.data.value("matches").toArray();
    QCOMPARE(matches.size(), 3);
    for (const QJsonValue &match : matches)
        QVERIFY2(match.toObject().value("path").toString().startsWith("two/"),
                 qPrintable(match.toObject().value("path").toString()));
    // Unlike Grep and Delete, this tool adds no text of its own for the model.
    QVERIFY(!result.data.contains("result_for_model"));
}

void TestAgentSearchTools::globListsStagedFile()
{
    WorkspaceFixture fixture;
    fixture.write("kept.cfg", "");
    // The file exists only as a pending write and is never put on disk, so the listing can contain
    // it only if the tool consults the store it was given. The absolute path is normalised with
    // the store's own function before it is staged.
    PendingWrite staged;
    staged.absolutePath = PendingWritesStore::norm(fixture.path("staged.cfg"));
    staged.path = QStringLiteral("staged.cfg");
    staged.stagedText = QStringLiteral("new");
    staged.created = true;
    fixture.pendingWrites()->stage(staged);
    AgentGlobTool tool(fixture.workspace(), fixture.pendingWrites());
    const ToolResult result = tool.execute({{"glob_pattern", "*.cfg"}}, {});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QStringList paths;
    for (const QJsonValue &match : result.data.value("matches").toArray())
        paths << match.toObject().value("path").toString();
    paths.sort();
    QCOMPARE(paths, (QStringList {"kept.cfg", "staged.cfg"}));
}

void TestAgentSearchTools::deleteFile_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("path") << "path";
    QTest::newRow("target_file") << "target_file";
}

void TestAgentSearchTools::deleteFile()
{
    QFETCH(QString, key);
    WorkspaceFixture fixture;
    fixture.write("dir/gone.txt", "12345");
    RegistryFixture registry(fixture);
    // Goes through the registry, so the permission granted in RegistryFixture and the lookup by
    // name are part of the test. The path is accepted under either key.
    const ToolResult result = registry.registry.invoke("Delete", {{key, "dir/gone.txt"}});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QVERIFY(!fixture.exists("dir/gone.txt"));
    QCOMPARE(modelText(result), QStringLiteral("Successfully deleted file: dir/gone.txt (5 bytes)"));
    QCOMPARE(result.data.value("file_size").toInteger(), 5);
    QCOMPARE(result.data.value("path").toString(), QStringLiteral("dir/gone.txt"));
}

void TestAgentSearchTools::deleteRefusals_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    // Each row must be refused with the disk left as it was. A message ending in ": " is only the
    // fixed beginning; what follows it is left open.
    QTest::newRow("directory") << "dir" << 400 << "not_file" << "Path is not a file (directory): dir";
    QTest::newRow("link to a folder inside")
        << "dirlink" << 400 << "not_file" << "Path is not a file (directory): dirlink";
    QTest::newRow("missing") << "dir/none.txt" << 404 << "file_not_found"
                             << "File not found: dir/none.txt";
    QTest::newRow("climbs out") << "../x" << 400 << "rejected" << "File deletion rejected: ";
}

void TestAgentSearchTools::deleteRefusals()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QString, message);
    WorkspaceFixture fixture;
    fixture.write("dir/keep.txt", "k");
    QVERIFY(QFile::link(fixture.path("dir"), fixture.path("dirlink")));
    // The file outside really exists, so the refusal of "../x" cannot be explained by a missing
    // file, and the check at the end can show that it was not touched.
    WorkspaceFixture::writeFile(fixture.outsidePath("x"), "outside");
    FileOperationsService operations(fixture.workspace(), fixture.bus());
    AgentDeleteTool tool(fixture.workspace(), &operations);
    const ToolResult result = tool.execute({{"path", path}}, {});
    QVERIFY(!result.ok);
    QCOMPARE(result.status, status);
    QCOMPARE(result.errorCode, code);
    // For the open-ended message, the text must start as given and also be longer, so a rejection
    // without a reason fails.
    if (message.endsWith(": "))
        QVERIFY2(result.errorMessage.startsWith(message) && result.errorMessage.size() > message.size(),
                 qPrintable(result.errorMessage));
    else
        QCOMPARE(result.errorMessage, message);
    QCOMPARE(modelText(result), result.errorMessage);
    QVERIFY(fixture.exists("dir/keep.txt"));
    QVERIFY(QFileInfo::exists(fixture.outsidePath("x")));
    // Nothing may be captured for a deletion that is refused. The check means something only
    // because cleanup empties the store after each row.
    QVERIFY(AgentCheckpointStore::instance()->captures().isEmpty());
}

void TestAgentSearchTools::deleteLinkToFile()
{
    WorkspaceFixture fixture;
    fixture.write("target.txt", "target");
    QVERIFY(QFile::link(fixture.path("target.txt"), fixture.path("link.txt")));
    FileOperationsService operations(fixture.workspace(), fixture.bus());
    AgentDeleteTool tool(fixture.workspace(), &operations);
    const ToolResult result = tool.execute({{"path", "link.txt"}}, {});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    // QFileInfo::exists follows links and would also report false for a link whose target is gone.
    // Asking separately whether the path is a link shows that the link itself was removed.
    QVERIFY(!QFileInfo(fixture.path("link.txt")).isSymLink());
    QVERIFY(!QFileInfo::exists(fixture.path("link.txt")));
    // Deleting through a link removes the link only; the file it points to keeps its content.
    QCOMPARE(fixture.read("target.txt"), QByteArray("target"));
}

void TestAgentSearchTools::deleteEmptyFile()
{
    WorkspaceFixture fixture;
    fixture.write("empty.txt", "");
    FileOperationsService operations(fixture.workspace(), fixture.bus());
    AgentDeleteTool tool(fixture.workspace(), &operations);
    const ToolResult result = tool.execute({{"path", "empty.txt"}}, {});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    // A size of zero is an ordinary success and is written out as "0 bytes", not left out or taken
    // for a failed reading.
    QCOMPARE(modelText(result), QStringLiteral("Successfully deleted file: empty.txt (0 bytes)"));
    QCOMPARE(result.data.value("file_size").toInteger(), 0);
}

void TestAgentSearchTools::deleteCheckpointHoldsContent()
{
    WorkspaceFixture fixture;
    fixture.write("c.txt", "before delete\n");
    FileOperationsService operations(fixture.workspace(), fixture.bus());
    AgentDeleteTool tool(fixture.workspace(), &operations);
    const ToolResult result =
        tool.execute({{"path", "c.txt"}, {"_conversation_id", "conv-1"}, {"_task_id", "t1"}}, {});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QList<AgentCheckpointCapture> found;
    // Captures are filtered by absolute path, and exactly one is expected for the file. Its bytes
    // must be the content from before the deletion, which shows that the capture was taken while
    // the file was still there.
    for (const AgentCheckpointCapture &capture : AgentCheckpointStore::instance()->captures()) {
        if (capture.absolutePath == fixture.path("c.txt"))
            found << capture;
    }
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first().bytes, QByteArray("before delete\n"));
    QVERIFY(found.first().existed);
}

void TestAgentSearchTools::deleteWaitsForTheLock()
{
    WorkspaceFixture fixture;
    fixture.write("locked.txt", "x");
    FileOperationsService operations(fixture.workspace(), fixture.bus());
    AgentDeleteTool tool(fixture.workspace(), &operations);
    // Held through a pointer so that the lock can be released in the middle of the test, by reset,
    // and not only when the function ends.
    auto guard = std::make_unique<FileOperationLock::Guard>(fixture.path("locked.txt"));
    // Atomic because the test thread reads it while the worker may be writing it. The plain
    // "result" is read only after the worker has been waited for.
    std::atomic<bool> done {false};
    QSemaphore started;
    ToolResult result;
    QThread *worker = QThread::create([&] {
        started.release();
        result = tool.execute({{"path", "locked.txt"}}, {});
        done = true;
    });
    worker->start();
    // The semaphore tells only that the worker is running, not that it has reached the lock; the
    // pause that follows gives it time to get there.
    started.acquire();
    // The deletion cannot pass the lock however long it is given.
    QTest::qWait(50);
    QVERIFY(!done);
    QVERIFY(fixture.exists("locked.txt"));
    // Releasing the guard is what lets the worker go on. The wait after it must come before the
    // thread object is deleted and before "result" is read.
    guard.reset();
    QVERIFY(worker->wait(10000));
    delete worker;
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QVERIFY(!fixture.exists("locked.txt"));
}

void TestAgentSearchTools::deleteRewrite_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("newStatus");
    QTest::addColumn<QString>("newMessage");
    // Text is matched without regard to letter case, as "BUSY" here and "Entry Not Found" below
    // show. A known code is enough by itself, even when the message says nothing useful.
    QTest::newRow("busy text") << 500 << "io_error" << "Device or resource BUSY" << 500
                               << "File is busy: p.txt";
    QTest::newRow("file_busy code") << 409 << "file_busy" << "nope" << 409 << "File is busy: p.txt";
    QTest::newRow("permission_denied code") << 403 << "permission_denied" << "nope" << 403
                                            << "Permission denied: p.txt";
    QTest::newRow("EACCES text") << 500 << "io_error" << "remove failed: EACCES" << 500
                                 << "Permission denied: p.txt";
    // Not-found failures are the ones whose status changes: they arrive as 500 and leave as 404.
    // The other rows keep the status they came with.
    QTest::newRow("not found text") << 500 << "io_error" << "Entry Not Found" << 404
                                    << "File not found: p.txt";
    QTest::newRow("not_found code") << 500 << "not_found" << "gone" << 404
                                    << "File not found: p.txt";
    // When no code or text is recognised, the original message is kept behind a general sentence,
    // so the cause is not lost.
    QTest::newRow("no rule") << 500 << "io_error" << "disk on fire" << 500
                             << "Error deleting file p.txt: disk on fire";
}

void TestAgentSearchTools::deleteRewrite()
{
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QString, message);
    QFETCH(int, newStatus);
    QFETCH(QString, newMessage);
    const ToolResult result =
        agentDeleteRewriteFailure(ToolResult::fail(status, code, message), QStringLiteral("p.txt"));
    QVERIFY(!result.ok);
    QCOMPARE(result.status, newStatus);
    // The code passes through unchanged even where message and status are rewritten. The message
    // is stored in three places, and all of them must hold the new sentence.
    QCOMPARE(result.errorCode, code);
    QCOMPARE(result.errorMessage, newMessage);
    QCOMPARE(result.error.message, newMessage);
    QCOMPARE(modelText(result), newMessage);
}

void TestAgentSearchTools::deleteFailureEndToEnd_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("expected");
    // A status of -1 means the one fs.delete itself reports for this failure, which the test finds
    // out at run time; only the not-found row demands a fixed value.
    QTest::newRow("busy") << "Resource busy" << -1 << "File is busy: r.txt";
    QTest::newRow("EACCES") << "EACCES: cannot unlink" << -1 << "Permission denied: r.txt";
    QTest::newRow("not found") << "entry not found" << 404 << "File not found: r.txt";
    QTest::newRow("nothing matches") << "disk on fire" << -1
                                     << "Error deleting file r.txt: disk on fire";
}

void TestAgentSearchTools::deleteFailureEndToEnd()
{
    QFETCH(QString, message);
    QFETCH(int, status);
    QFETCH(QString, expected);
    WorkspaceFixture fixture;
    fixture.write("r.txt", "stays");
    FailingFileBackend *backend = fixture.installFailingBackend();
    // Makes removal fail with the message of the row. It has to hold for two deletions in a row,
    // the direct one and the one through the agent tool.
    backend->failOn(FailingFileBackend::Op::Remove, 0, QStringLiteral("io_error"), message);
    FileOperationsService operations(fixture.workspace(), fixture.bus());
    AgentDeleteTool tool(fixture.workspace(), &operations);
    // A direct, permanent deletion gives the unrewritten failure, whose code and status are the
    // reference for the agent tool's answer. As removal fails, the file is still there for the
    // second call.
    const ToolResult forwarded = FsDeleteTool(&operations).execute(
        {{"path", "r.txt"}, {"permanent", true}}, {});
    QVERIFY(!forwarded.ok);
    const ToolResult result = tool.execute({{"path", "r.txt"}}, {});
    QVERIFY(!result.ok);
    QCOMPARE(result.errorMessage, expected);
    QCOMPARE(result.errorCode, forwarded.errorCode);
    QCOMPARE(result.status, status < 0 ? forwarded.status : status);
    QCOMPARE(modelText(result), expected);
    // After both failed attempts the file must still have its full content.
    QCOMPARE(fixture.read("r.txt"), QByteArray("stays"));
}

// Supplies the main function that runs the slots. The include after it is needed because a class
// with Q_OBJECT is defined in a .cpp file, so its generated code has to be compiled here.
QTEST_MAIN(TestAgentSearchTools)
#include "tst_agent_search_tools.moc"
