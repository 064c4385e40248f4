// The directory listing engine and the Ls tool: trees, summaries, the size fall-back, the
// caps and the budget, listing failures, and links that lead out of the workspace.
#include "support/FailingFileBackend.h"
#include "support/WorkspaceFixture.h"
#include "tools/fs/FsTestSettings.h"

#include "agent/tools/AgentLs.h"
#include "agent/tools/AgentLsInternal.h"
#include "agent/tools/AgentLsTool.h"
#include "tools/ToolExecutionContext.h"
#include "workspace/IFileBackend.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <memory>

using TestSupport::WorkspaceFixture;
using namespace AgentLs::Internal;

namespace {

// The expected listings are compared as whole strings, so this text has to match the engine's
// wording character for character, and a change to either side must be made in both.
const QString kSizeNote = QStringLiteral(
    "target_directory is too large (either too many children or their names are too long). "
    "Immediate children were truncated. Try doing more specific search or use terminal tool.");
const QString kSummaryNote = QStringLiteral(
    "File extension counts include every file of the subtree except dot-files and the ignored "
    "globs.");
// Unlike the two notes above, this one carries its own blank line and "Note: " prefix, so tests
// append it directly after whatever the text already ends with. The "5 seconds" is fixed wording:
// the time-out test expects it with a budget of 1 ms too.
const QString kTimeOutNote =
    QStringLiteral("\n\nNote: The operation timed out after 5 seconds. The result is incomplete.");

// Calls the engine directly, without the tool around it. Only the character limit is set; every
// other option keeps its default, so tests that need globs or a time budget build their own
// options.
AgentLs::Result listOf(const WorkspaceFixture &fixture, const QString &path, int maxChars = 10000)
{
    AgentLs::Options options;
    options.maxChars = maxChars;
    return AgentLs::list(fixture.workspace()->fileBackend(), path, options);
}

// A missing key yields an empty string rather than a failure, so a check that some name is absent
// proves little unless another check shows that the text was filled.
QString modelText(const ToolResult &result)
{
    return result.data.value(QStringLiteral("result_for_model")).toString();
}

} // namespace

// Qt Test runs each private slot as a test, except init, cleanup and the _data slots. A slot with
// the suffix _data fills the table for the test of the same name, which then runs once per row.
class TestAgentLs : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test and again before each data row, so no row sees settings left behind by
    // the one before it.
    void init() { m_settings = std::make_unique<FsTestSettings>(); }
    void cleanup() { m_settings.reset(); }

    void noChildren_data();
    void noChildren();
    void errors();
    void ignoreGlobs_data();
    void ignoreGlobs();
    void ignoredDirectoryIsNotEntered();
    void extensions_data();
    void extensions();
    void singularFile();
    void summaryOfFourKinds();
    void sizeFallBack();
    void fileCap();
    void folderCap();
    void slowBackendTimesOut();
    void backslashSeparator();
    void subfolderListingFails();
    void rootListingFails();
    void linkOutsideIsNotEntered();
    void linkInsideIsEntered();

    void toolDirectoryChoice_data();
    void toolDirectoryChoice();
    void toolIgnoreKeys();
    void toolFailures_data();
    void toolFailures();
    void toolCancelled();

private:
    // Alive only between init() and cleanup(), and null outside a running test.
    std::unique_ptr<FsTestSettings> m_settings;
};

void TestAgentLs::noChildren_data()
{
    QTest::addColumn<bool>("dotEntries");
    QTest::newRow("empty") << false;
    QTest::newRow("dot entries only") << true;
}

// A folder that holds nothing but dot entries must read exactly like an empty one: the same
// message, no trailing newline, and still a successful result.
void TestAgentLs::noChildren()
{
    QFETCH(bool, dotEntries);
    WorkspaceFixture fixture;
    QVERIFY(fixture.mkdir("empty"));
    if (dotEntries) {
        fixture.write("empty/.hidden", "x");
        QVERIFY(fixture.mkdir("empty/.git"));
        fixture.write("empty/.git/config", "x");
    }
    const AgentLs::Result result = listOf(fixture, fixture.path("empty"));
    QVERIFY(result.ok);
    QCOMPARE(result.text, fixture.path("empty") + "/\n... no children found ...");
}

void TestAgentLs::errors()
{
    WorkspaceFixture fixture;
    fixture.write("f.txt", "x");
    IFileBackend *backend = fixture.workspace()->fileBackend();
    // A null backend is reported as an ordinary error even though the path is a real directory. A
    // blank path gives the same fixed message, while the later cases name the path in theirs.
    QCOMPARE(AgentLs::list(nullptr, fixture.root(), {}).error,
             QStringLiteral("Path is not a directory"));
    QCOMPARE(AgentLs::list(backend, "   ", {}).error, QStringLiteral("Path is not a directory"));
    const QString missing = fixture.path("none");
    QCOMPARE(AgentLs::list(backend, missing, {}).error, missing + " does not exist");
    const QString file = fixture.path("f.txt");
    const AgentLs::Result result = AgentLs::list(backend, file, {});
    QVERIFY(!result.ok);
    QCOMPARE(result.error, file + " is not a directory");
}

// Each row pairs one glob with a path relative to the listed folder. The padded " *.log " rows
// show that globs are trimmed before matching, and that a glob without a slash matches at any
// depth.
void TestAgentLs::ignoreGlobs_data()
{
    QTest::addColumn<QString>("glob");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("ignored");
    QTest::newRow("*.log at top") << " *.log " << "a.log" << true;
    QTest::newRow("*.log deep") << " *.log " << "x/y/z.log" << true;
    QTest::newRow("*.log not .txt") << " *.log " << "x/a.txt" << false;
    // The pattern also covers the folder itself, not just its contents, which is what lets the
    // walk skip the folder without listing it.
    QTest::newRow("build/** the folder") << "build/**" << "build" << true;
    QTest::newRow("build/** nested folder") << "build/**" << "src/build" << true;
    QTest::newRow("build/** inside") << "build/**" << "build/out/a.o" << true;
    // Matching goes by whole path components, so sharing the first letters of a name is not
    // enough.
    QTest::newRow("build/** other") << "build/**" << "builder" << false;
    QTest::newRow("src/*.h direct") << "src/*.h" << "src/a.h" << true;
    QTest::newRow("src/*.h nested src") << "src/*.h" << "lib/src/a.h" << true;
    QTest::newRow("src/*.h subfolder") << "src/*.h" << "src/sub/a.h" << false;
    QTest::newRow("bare name") << "node_modules" << "web/node_modules" << true;
    // An empty or blank glob matches nothing. If it matched everything, one stray empty entry
    // would hide the whole tree.
    QTest::newRow("empty glob") << "" << "a.log" << false;
    QTest::newRow("blank glob") << "   " << "a.log" << false;
    QTest::newRow("brackets are literal") << "[ab].txt" << "a.txt" << false;
    QTest::newRow("brackets literal match") << "[ab].txt" << "[ab].txt" << true;
}

void TestAgentLs::ignoreGlobs()
{
    QFETCH(QString, glob);
    QFETCH(QString, path);
    QFETCH(bool, ignored);
    QCOMPARE(AgentLs::ignoreGlobMatches(path, glob), ignored);
}

void TestAgentLs::ignoredDirectoryIsNotEntered()
{
    WorkspaceFixture fixture;
    fixture.write("t/keep.txt", "x");
    fixture.write("t/build/out.o", "x");
    fixture.write("t/sub/drop.log", "x");
    // The backend keeps a log of its calls, which is needed here because the text alone cannot
    // tell a folder that was skipped from one that was listed and then hidden.
    FailingFileBackend *backend = fixture.installFailingBackend();
    AgentLs::Options options;
    options.ignoreGlobs = {"build/**", " *.log "};
    const AgentLs::Result result = AgentLs::list(backend, fixture.path("t"), options);
    QVERIFY(result.ok);
    // The folder sub stays in the listing although its only file was ignored; nothing is printed
    // beneath it.
    QCOMPARE(result.text, fixture.path("t") + "/\n  - keep.txt\n  - sub/\n");
    // This positive check also confirms the form of the log entries, so the negative check after
    // it cannot pass merely because the strings are spelled differently.
    QVERIFY(backend->calls().contains("list " + fixture.path("t/sub")));
    QVERIFY(!backend->calls().contains("list " + fixture.path("t/build")));
}

// The extension runs from the last dot and keeps its case. There is none when the only dot comes
// first, as in .bashrc, or when nothing follows the dot, as in "a.".
void TestAgentLs::extensions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("extension");
    QTest::newRow("Makefile") << "Makefile" << "";
    QTest::newRow("a.") << "a." << "";
    QTest::newRow("x.tar.gz") << "x.tar.gz" << ".gz";
    QTest::newRow("a.C") << "a.C" << ".C";
    QTest::newRow("b.c") << "b.c" << ".c";
    QTest::newRow(".bashrc") << ".bashrc" << "";
}

void TestAgentLs::extensions()
{
    QFETCH(QString, name);
    QFETCH(QString, extension);
    QCOMPARE(extensionOf(name), extension);
}

// Builds the tree by hand to test the formatter alone. In summary form the file only.md is not
// named; the count line stands in for it, with "file" in the singular for a count of one.
void TestAgentLs::singularFile()
{
    DirNode root;
    root.path = "/r";
    DirNode sub;
    sub.name = "one";
    sub.files = {FileNode {"only.md"}};
    sub.extCounts = {{".md", 1}};
    sub.fileCount = 1;
    root.subdirs = {sub};
    // Starts as false so that the final check proves the formatter set it. The flag reports that a
    // summary line was printed.
    bool shown = false;
    QCOMPARE(formatTree(root, true, 0, &shown),
             QStringLiteral("/r/\n  - one/\n    [1 file in subtree: 1 *.md]\n"));
    QVERIFY(shown);
}

void TestAgentLs::summaryOfFourKinds()
{
    DirNode node;
    // Higher counts come first and equal counts are ordered by the extension text, so .B precedes
    // .b. Only three kinds are printed: here .x comes fourth and becomes the "...".
    node.extCounts = {{".b", 5}, {".B", 5}, {"", 2}, {".x", 1}};
    QCOMPARE(extensionSummary(node), QStringLiteral("5 *.B, 5 *.b, 2 *no-ext, ..."));
    // Exactly three kinds get no "...". Files without an extension have an empty key, which sorts
    // ahead of .b when both counts are 5.
    node.extCounts = {{".b", 5}, {"", 5}, {".a", 2}};
    QCOMPARE(extensionSummary(node), QStringLiteral("5 *no-ext, 5 *.b, 2 *.a"));
}

// Walks through the four forms the engine falls back to, by setting the limit first to the exact
// length of a form and then to one character less.
void TestAgentLs::sizeFallBack()
{
    WorkspaceFixture fixture;
    fixture.write("t/a.txt", "x");
    for (int i = 1; i <= 5; ++i)
        fixture.write(QStringLiteral("t/sub/f%1.c").arg(i), "x");
    const QString root = fixture.path("t");
    const QString attempt1 = root
                             + "/\n  - a.txt\n  - sub/\n    - f1.c\n    - f2.c\n    - f3.c\n"
                               "    - f4.c\n    - f5.c\n";
    const QString attempt2 = root + "/\n  - a.txt\n  - sub/\n    [5 files in subtree: 5 *.c]\n";
    const QString attempt3 = root + "/\n  - a.txt\n  - sub/...\n";
    // Each form must fit the limit that rules out the one before it, or the engine would skip a
    // step. Leaving out the root path, the lengths are 76, 53 and 24, so 53 fits a limit of 75 and
    // 24 fits a limit of 52.
    QVERIFY(attempt2.size() < attempt1.size() - 1);
    QVERIFY(attempt3.size() < attempt2.size() - 1);

    // The limit is inclusive: a tree of exactly that length is returned whole.
    AgentLs::Result result = listOf(fixture, root, int(attempt1.size()));
    QCOMPARE(result.text, attempt1);
    QVERIFY(!result.truncated);

    result = listOf(fixture, root, int(attempt1.size()) - 1);
    // The limit applies to the tree without the note, so the returned text as a whole is longer
    // than the limit.
    QCOMPARE(result.text, attempt2 + "\nNote: " + kSummaryNote);

    result = listOf(fixture, root, int(attempt2.size()) - 1);
    QCOMPARE(result.text, attempt3);

    // When even the collapsed folders do not fit, entries are cut at the end and replaced by a
    // "..." line. Here a.txt survives and sub does not.
    result = listOf(fixture, root, int(attempt3.size()) - 1);
    QCOMPARE(result.text, root + "/\n  - a.txt\n" + "    ...\n" + "\nNote: " + kSizeNote);
    QVERIFY(result.truncated);
}

void TestAgentLs::fileCap()
{
    WorkspaceFixture fixture;
    QVERIFY(fixture.mkdir("t/big"));
    // One file more than the engine collects. The names alone far exceed the default 10000
    // characters, so the result comes back as a summary, whose count then shows the cap of 12000.
    for (int i = 0; i < 12001; ++i) {
        QFile file(fixture.path(QStringLiteral("t/big/f%1.txt").arg(i)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const AgentLs::Result result = listOf(fixture, fixture.path("t"));
    QVERIFY(result.ok);
    QCOMPARE(result.text, fixture.path("t")
                              + "/\n  - big/\n    [12000 files in subtree: 12000 *.txt]\n"
                                "\nNote: "
                              + kSummaryNote);
}

void TestAgentLs::folderCap()
{
    WorkspaceFixture fixture;
    for (int i = 0; i < 4001; ++i)
        QVERIFY(fixture.mkdir(QStringLiteral("t/d%1").arg(i, 4, 10, QLatin1Char('0'))));
    // 4000 folder lines of 11 characters take about 44000 characters, so the limit is raised to
    // keep the full form; otherwise the fall-back would hide which folders were listed.
    const AgentLs::Result result = listOf(fixture, fixture.path("t"), 1000000);
    QVERIFY(result.ok);
    // The root is the first of the 4000 listed folders.
    QCOMPARE(result.text.count("/...\n"), 2);
    // With the root there are 4002 folders. The 4000 listed ones, all empty, end in a plain slash,
    // and the two left over end in "/...".
    QCOMPARE(result.text.count("/\n"), 4000);
}

void TestAgentLs::slowBackendTimesOut()
{
    WorkspaceFixture fixture;
    fixture.write("t/a.txt", "x");
    fixture.write("t/sub/b.txt", "x");
    FailingFileBackend *backend = fixture.installFailingBackend();
    // One delayed listing already uses up the budget of 1 ms, so the outcome does not depend on
    // the speed of the machine.
    backend->setListDelayMs(20);
    AgentLs::Options options;
    options.timeBudgetMs = 1;
    const AgentLs::Result result = AgentLs::list(backend, fixture.path("t"), options);
    QVERIFY(result.ok);
    QVERIFY(result.timedOut);
    // Even a.txt, which lies directly in the root, is absent, yet the call succeeds. The text is
    // that of a failed root listing with the time-out note added.
    QCOMPARE(result.text,
             fixture.path("t") + "/\n    ...\n\nNote: " + kSizeNote + kTimeOutNote);
}

// A backslash in the root path makes the engine print backslashes after folder names, for the root
// and the folders below it alike.
void TestAgentLs::backslashSeparator()
{
    WorkspaceFixture fixture;
    fixture.write("we\\ird/f.txt", "x");
    fixture.write("we\\ird/sub/g.txt", "x");
    const QString root = fixture.path("we\\ird");
    const AgentLs::Result result = listOf(fixture, root);
    QCOMPARE(result.text, root + "\\\n  - f.txt\n  - sub\\\n    - g.txt\n");
}

void TestAgentLs::subfolderListingFails()
{
    WorkspaceFixture fixture;
    fixture.write("t/a.txt", "x");
    QVERIFY(fixture.mkdir("t/sub"));
    fixture.write("t/sub/b.txt", "x");
    FailingFileBackend *backend = fixture.installFailingBackend();
    // The number selects which listing fails. The root is listed first and sub second, so the
    // root's own entries are intact.
    backend->failOn(FailingFileBackend::Op::List, 2, "permission_denied", "denied");
    const AgentLs::Result result = AgentLs::list(backend, fixture.path("t"), {});
    QVERIFY(result.ok);
    // The failed folder is shown like one that was never opened, and the error does not reach the
    // caller: the result stays ok.
    QCOMPARE(result.text, fixture.path("t") + "/\n  - a.txt\n  - sub/...\n");
}

void TestAgentLs::rootListingFails()
{
    WorkspaceFixture fixture;
    fixture.write("t/a.txt", "x");
    FailingFileBackend *backend = fixture.installFailingBackend();
    // Here the very first listing fails, after the path has been accepted as a directory. That
    // still counts as success, with an empty, truncated tree instead of an error.
    backend->failOn(FailingFileBackend::Op::List, 1, "io_error", "broken");
    const AgentLs::Result result = AgentLs::list(backend, fixture.path("t"), {});
    QVERIFY(result.ok);
    QCOMPARE(result.text, fixture.path("t") + "/\n    ...\n\nNote: " + kSizeNote);
}

void TestAgentLs::linkOutsideIsNotEntered()
{
    WorkspaceFixture fixture;
    fixture.write("a.txt", "x");
    WorkspaceFixture::writeFile(fixture.outsidePath("secret.txt"), "s");
    // QFile::link takes the target first and the name of the new link second.
    QVERIFY(QFile::link(fixture.outsideRoot(), fixture.path("out")));
    FailingFileBackend *backend = fixture.installFailingBackend();
    AgentLsTool tool(fixture.workspace());
    const ToolResult result = tool.execute({{"target_directory", "."}}, {});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(modelText(result), fixture.root() + "/\n  - a.txt\n  - out/...\n");
    // Shows that the tool really lists through the logging backend; without this, the loop below
    // would also pass on an empty log.
    QVERIFY(backend->calls().contains("list " + fixture.root()));
    // Comparing by prefix rules out a listing of the link itself and of any path beneath it.
    for (const QString &call : backend->calls())
        QVERIFY2(!call.startsWith("list " + fixture.path("out")), qPrintable(call));
}

void TestAgentLs::linkInsideIsEntered()
{
    WorkspaceFixture fixture;
    fixture.write("real/r.txt", "x");
    QVERIFY(QFile::link(fixture.path("real"), fixture.path("alias")));
    const AgentLs::Result result = listOf(fixture, fixture.root());
    QCOMPARE(result.text,
             fixture.root() + "/\n  - alias/\n    - r.txt\n  - real/\n    - r.txt\n");
}

// A blank target_directory counts as absent: path is used next, and the workspace root if that is
// missing too. In the last row path names a folder that does not exist, which must not matter.
void TestAgentLs::toolDirectoryChoice_data()
{
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<QString>("listed");
    QTest::newRow("blank target lists the root")
        << QJsonObject {{"target_directory", "   "}} << ".";
    QTest::newRow("blank target lists path")
        << QJsonObject {{"target_directory", "   "}, {"path", "sub"}} << "sub";
    QTest::newRow("target wins") << QJsonObject {{"target_directory", "sub"}, {"path", "x"}}
                                 << "sub";
}

void TestAgentLs::toolDirectoryChoice()
{
    QFETCH(QJsonObject, arguments);
    QFETCH(QString, listed);
    WorkspaceFixture fixture;
    fixture.write("top.txt", "x");
    fixture.write("sub/in.txt", "x");
    AgentLsTool tool(fixture.workspace());
    const ToolResult result = tool.execute(arguments, {});
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    const QString root = listed == "." ? fixture.root() : fixture.path(listed);
    QVERIFY2(modelText(result).startsWith(root + "/\n"), qPrintable(modelText(result)));
    // top.txt lies only in the root, so its presence tells the two possible listings apart in both
    // directions.
    QCOMPARE(modelText(result).contains("top.txt"), listed == ".");
    QCOMPARE(result.data.value("timed_out").toBool(), false);
    QCOMPARE(result.data.value("truncated").toBool(), false);
}

void TestAgentLs::toolIgnoreKeys()
{
    WorkspaceFixture fixture;
    fixture.write("a.log", "x");
    fixture.write("b.txt", "x");
    AgentLsTool tool(fixture.workspace());
    // The presence of ignore_globs decides, not its content: an empty array still overrides
    // ignore, so a.log stays listed.
    ToolResult result = tool.execute(
        {{"target_directory", "."}, {"ignore_globs", QJsonArray {}}, {"ignore", QJsonArray {"*.log"}}},
        {});
    QVERIFY(modelText(result).contains("a.log"));
    // Without ignore_globs the ignore key is used. Its padded glob is trimmed and the empty one
    // has no effect, which is why b.txt must remain.
    result = tool.execute({{"target_directory", "."}, {"ignore", QJsonArray {" *.log ", ""}}}, {});
    QVERIFY(!modelText(result).contains("a.log"));
    QVERIFY(modelText(result).contains("b.txt"));
}

void TestAgentLs::toolFailures_data()
{
    QTest::addColumn<QString>("directory");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::newRow("a file") << "f.txt" << 400 << "not_a_directory";
    QTest::newRow("outside") << "../outside" << 400 << "path_outside_workspace";
}

void TestAgentLs::toolFailures()
{
    QFETCH(QString, directory);
    QFETCH(int, status);
    QFETCH(QString, code);
    WorkspaceFixture fixture;
    fixture.write("f.txt", "x");
    AgentLsTool tool(fixture.workspace());
    const ToolResult result = tool.execute({{"target_directory", directory}}, {});
    QVERIFY(!result.ok);
    QCOMPARE(result.status, status);
    QCOMPARE(result.errorCode, code);
    // The tool puts this prefix before the engine's own error text, and the model receives the
    // same full message as the caller.
    QVERIFY(result.errorMessage.startsWith("Error listing directory: "));
    if (code == "not_a_directory")
        QCOMPARE(result.errorMessage,
                 "Error listing directory: " + fixture.path("f.txt") + " is not a directory");
    QCOMPARE(modelText(result), result.errorMessage);
}

void TestAgentLs::toolCancelled()
{
    WorkspaceFixture fixture;
    AgentLsTool tool(fixture.workspace());
    ToolExecutionContext context;
    context.cancelToken = std::make_shared<CancellationToken>();
    // Cancelling before the call makes the test independent of timing: the tool must notice the
    // request itself and answer with status 499.
    context.cancelToken->requestCancel();
    const ToolResult result = tool.execute({{"target_directory", "."}}, context);
    QVERIFY(!result.ok);
    QCOMPARE(result.status, 499);
}

// Supplies main(). The .moc include after it is required because the Q_OBJECT class is declared in
// this source file and not in a header.
QTEST_MAIN(TestAgentLs)
#include "tst_agent_ls.moc"
