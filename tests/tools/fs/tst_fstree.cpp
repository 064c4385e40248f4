/*
 * Runs FsTreeTool on small folder layouts and compares its JSON tree with a compact one-line
 * outline. makeLayout turns a list of strings into files, folders and links, the tool walks them,
 * and outline turns the answer back into text that a table row can state. Depth and entry limits,
 * filters, ordering, links, extra folders, refusals and cancellation are covered this way. A last
 * test compares the answer with the system's tree program, so the expectations do not rest on this
 * code alone.
 */
#include "FsTestSettings.h"
#include "support/FailingFileBackend.h"
#include "support/TestSupport.h"
#include "support/WorkspaceFixture.h"

#include "tools/fs/FsTreeTool.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

using TestSupport::WorkspaceFixture;

namespace {

// Builds a layout under the primary root. "a/b.txt" is a file, "a/" a folder,
// "name@target" a link to target under the root, "name@^rest" a link into the outside
// folder ("^" alone for the folder itself). Missing targets make dangling links.
bool makeLayout(const WorkspaceFixture &ws, const QStringList &layout)
{
    for (const QString &item : layout) {
        // The position must be above 0, so an item that begins with "@" is not read as a link and
        // falls through to the other forms.
        const qsizetype at = item.indexOf(QLatin1Char('@'));
        if (at > 0) {
            const QString name = item.left(at);
            QString target = item.mid(at + 1);
            // With "^" alone the rest is empty, which gives the outside folder itself. For example
            // "out@^" links to that folder and "o@^o.txt" to a file in it.
            target = target.startsWith(QLatin1Char('^'))
                         ? ws.outsidePath(target.mid(1))
                         : ws.path(target);
            // QFile::link does not create parent folders, so they are made first. It does not need
            // the target to exist, so a link may stand before its target in the list.
            if (!QDir().mkpath(QFileInfo(ws.path(name)).absolutePath())
                || !QFile::link(target, ws.path(name)))
                return false;
        } else if (item.endsWith(QLatin1Char('/'))) {
            // The trailing slash is the only way to get an empty folder; a file's parents appear
            // along with the file.
            if (!ws.mkdir(item))
                return false;
        } else if (ws.write(item, "x").isEmpty()) {
            return false;
        }
    }
    return true;
}

// A compact form of a node's children: "a/(x.txt) l@ out@! c.txt" — "/" a folder, "@" a
// link, "!" an escaped entry, parentheses the listed children.
QString outline(const QJsonObject &node)
{
    // The node itself is not printed, only what lies below it. A root without listed children
    // gives an empty string.
    QStringList parts;
    for (const QJsonValue &value : node.value(QStringLiteral("children")).toArray()) {
        const QJsonObject child = value.toObject();
        QString text = child.value(QStringLiteral("name")).toString();
        const QString type = child.value(QStringLiteral("type")).toString();
        if (type == QLatin1String("dir"))
            text += QLatin1Char('/');
        else if (type == QLatin1String("symlink"))
            text += QLatin1Char('@');
        // Appended after the type mark, so an escaping link reads "out@!".
        if (child.value(QStringLiteral("escaped_workspace")).toBool())
            text += QLatin1Char('!');
        // An empty folder and one cut off by the depth limit both read "a/", without parentheses.
        // The outline cannot tell them apart, which is why the tests check the truncated flag as
        // well.
        const QString inner = outline(child);
        if (!inner.isEmpty())
            text += QLatin1Char('(') + inner + QLatin1Char(')');
        parts.append(text);
    }
    return parts.join(QLatin1Char(' '));
}

// The same form of a directory node of `tree -J`.
QString outsideOutline(const QJsonObject &node, int *count)
{
    // The caller must set the count to zero first, as the recursion only adds to it.
    QStringList parts;
    for (const QJsonValue &value : node.value(QStringLiteral("contents")).toArray()) {
        const QJsonObject child = value.toObject();
        QString text = child.value(QStringLiteral("name")).toString();
        // The tree program names the type "directory" where the tool says "dir". Links need no
        // mark, because the layout compared has none.
        if (child.value(QStringLiteral("type")).toString() == QLatin1String("directory"))
            text += QLatin1Char('/');
        const QString inner = outsideOutline(child, count);
        if (!inner.isEmpty())
            text += QLatin1Char('(') + inner + QLatin1Char(')');
        parts.append(text);
        // Counts each entry at each level but not the top node, which matches how the tool counts
        // its entries.
        ++*count;
    }
    return parts.join(QLatin1Char(' '));
}

// Every node path of a tree, depth first.
void collectPaths(const QJsonObject &node, QStringList *paths)
{
    // The node comes before its children and the starting node is included, so the list opens with
    // the requested folder.
    paths->append(node.value(QStringLiteral("path")).toString());
    for (const QJsonValue &child : node.value(QStringLiteral("children")).toArray())
        collectPaths(child.toObject(), paths);
}

// Nests one file under a number of folders all named "d": chain(2, "f") gives "d/d/f".
QString chain(int levels, const QString &leaf)
{
    QStringList parts(levels, QStringLiteral("d"));
    parts.append(leaf);
    return parts.join(QLatin1Char('/'));
}

// The outline of such a chain cut after the given number of levels, built from the inside out:
// "d/" for 1, "d/(d/)" for 2, "d/(d/(d/))" for 3.
QString chainOutline(int levels)
{
    QString text;
    for (int i = 0; i < levels; ++i)
        text = i == 0 ? QStringLiteral("d/") : QStringLiteral("d/(%1)").arg(text);
    return text;
}

} // namespace

// The walk, failure and comparison tests are table-driven, and each row builds a fresh workspace.
// Only the large folder outlives a single row.
class TestFsTree : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void walk_data();
    void walk();
    void largeFolder_data();
    void largeFolder();
    void failures_data();
    void failures();
    void cancelledDuringWalk();
    void extraFolder();
    void externalRefused();
    void matchesOutsideTree_data();
    void matchesOutsideTree();

private:
    // Shared by the rows of largeFolder, which only read it. A test that changed it would alter
    // the results of later rows.
    std::unique_ptr<WorkspaceFixture> m_large;
};

// The large folder is made once for the whole run.
void TestFsTree::initTestCase()
{
    m_large = std::make_unique<WorkspaceFixture>();
    QVERIFY(m_large->isValid());
    QVERIFY(m_large->mkdir(QStringLiteral("big")));
    // The bound is inclusive, so 10001 files are made, one more than the highest entry limit. With
    // exactly 10000 the capped row would list them all and not be truncated.
    for (int i = 0; i <= 10000; ++i) {
        // The number is padded to five digits, so name order equals numeric order and f00000 is
        // certain to come first. The file closes at the end of each round, which keeps the number
        // of open handles low.
        QFile file(m_large->path(QStringLiteral("big/f%1").arg(i, 5, 10, QLatin1Char('0'))));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
}

void TestFsTree::walk_data()
{
    QTest::addColumn<QStringList>("layout");
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("entryCount");
    QTest::addColumn<bool>("truncated");
    // An empty reason means that the truncated_reason key must be absent, not merely blank.
    QTest::addColumn<QString>("reason");

    // Ten nested folders against a default depth of 8: eight are listed, and the ninth is the
    // reason for the truncated flag.
    QTest::newRow("no arguments: depth 8") << QStringList{chain(10, "f")} << QJsonObject()
                                           << chainOutline(8) << 8 << true << "max_depth";
    // At depth 0 the root's children are not listed, but whether there are any still decides the
    // flag. A root holding just a hidden entry, as in the next row, counts as empty.
    QTest::newRow("max_depth 0, non-empty")
        << QStringList{"a/x.txt", "c.txt"} << QJsonObject{{"max_depth", 0}} << "" << 0 << true
        << "max_depth";
    QTest::newRow("max_depth 0, empty") << QStringList{".env"} << QJsonObject{{"max_depth", 0}}
                                        << "" << 0 << false << "";
    // This row and the next have the same outline and count. They differ only in whether folder
    // "a" has something in it that was left out.
    QTest::newRow("max_depth 1, a non-empty")
        << QStringList{"a/x.txt", "b/", "c.txt"} << QJsonObject{{"max_depth", 1}} << "a/ b/ c.txt"
        << 3 << true << "max_depth";
    QTest::newRow("max_depth 1, a empty")
        << QStringList{"a/", "b/", "c.txt"} << QJsonObject{{"max_depth", 1}} << "a/ b/ c.txt" << 3
        << false << "";
    // x is at the last permitted level and its content is cut, yet b and c.txt are still visited.
    // The entries are a, x, b, z.txt and c.txt, so 5.
    QTest::newRow("depth cut goes on with siblings")
        << QStringList{"a/x/y.txt", "b/z.txt", "c.txt"} << QJsonObject{{"max_depth", 2}}
        << "a/(x/) b/(z.txt) c.txt" << 5 << true << "max_depth";
    QTest::newRow("max_entries 1 over three files")
        << QStringList{"f1", "f2", "f3"} << QJsonObject{{"max_entries", 1}} << "f1" << 1 << true
        << "max_entries";
    // Both limits are hit. The depth cut under x comes first, then a, x, b and c.txt use up the
    // four entries and d.txt finds no room. The later entry limit is the reason reported.
    QTest::newRow("depth cut, then the entry limit")
        << QStringList{"a/x/y.txt", "b/", "c.txt", "d.txt"}
        << QJsonObject{{"max_depth", 2}, {"max_entries", 4}} << "a/(x/) b/ c.txt" << 4 << true
        << "max_entries";
    // "a" and its file "1" fill the limit of 2. The walk then stops in the parent folder too, so b
    // is never listed.
    QTest::newRow("entry limit ends every level")
        << QStringList{"a/1", "a/2", "a/3", "b/"} << QJsonObject{{"max_entries", 2}} << "a/(1)" << 2
        << true << "max_entries";
    // f1 would be filtered out anyway, but the limit is tested first, so reaching it already marks
    // the result as truncated.
    QTest::newRow("entry limit before the include filter")
        << QStringList{"a/", "f1"} << QJsonObject{{"max_entries", 1}, {"include_files", false}}
        << "a/" << 1 << true << "max_entries";
    // Filling the limit exactly is not truncation; it takes one more entry.
    QTest::newRow("exactly max_entries") << QStringList{"f1", "f2", "f3"}
                                         << QJsonObject{{"max_entries", 3}} << "f1 f2 f3" << 3
                                         << false << "";
    // Links go together with the files, even "m", which points to a folder. What a filter removes
    // is not counted and does not set the truncated flag.
    QTest::newRow("include_files false")
        << QStringList{"a/x.txt", "c.txt", "l@c.txt", "m@a"} << QJsonObject{{"include_files", false}}
        << "a/" << 1 << false << "";
    // A folder that is left out is not entered either, so x.txt inside it is missing as well.
    QTest::newRow("include_directories false")
        << QStringList{"a/x.txt", "c.txt", "d.txt"}
        << QJsonObject{{"include_directories", false}} << "c.txt d.txt" << 2 << false << "";
    // Out-of-range numbers are clamped, not refused: 34 folders at a requested depth of 100 stop
    // after 32. The next two rows do the same at the lower ends, 0 for depth and 1 for entries.
    QTest::newRow("max_depth 100 acts as 32")
        << QStringList{chain(34, "f")} << QJsonObject{{"max_depth", 100}} << chainOutline(32) << 32
        << true << "max_depth";
    QTest::newRow("max_depth -3 acts as 0") << QStringList{"a/x.txt"}
                                            << QJsonObject{{"max_depth", -3}} << "" << 0 << true
                                            << "max_depth";
    QTest::newRow("max_entries 0 acts as 1") << QStringList{"f1", "f2", "f3"}
                                             << QJsonObject{{"max_entries", 0}} << "f1" << 1
                                             << true << "max_entries";
    // Each wrong value would show if it were converted: "0" as a depth would list nothing, 1.5 cut
    // to 1 would stop after one entry, and "false" would drop the files.
    QTest::newRow("wrong types take the defaults")
        << QStringList{"a/x.txt", "c.txt"}
        << QJsonObject{{"path", 7}, {"max_depth", "0"}, {"max_entries", 1.5},
                       {"include_files", "false"}}
        << "a/(x.txt) c.txt" << 3 << false << "";
    // Folders come first, then files, each group by character code: B is 66 and b is 98; Z is 90,
    // the underscore 95 and a is 97.
    QTest::newRow("exact character order, upper case first")
        << QStringList{"b/", "B/", "a.txt", "Z.txt", "_u.txt"} << QJsonObject() << "B/ b/ Z.txt _u.txt a.txt"
        << 5 << false << "";
    // The link's target does not exist but would lie inside the root, so the link is listed
    // without the escape mark.
    QTest::newRow("hidden entries left out, a dangling link listed")
        << QStringList{".env", ".git/config", "c.txt", "gone@missing.txt"} << QJsonObject() << "c.txt gone@"
        << 2 << false << "";
    QTest::newRow("link to an inside folder is not entered")
        << QStringList{"a/x.txt", "l@a"} << QJsonObject() << "a/(x.txt) l@" << 3 << false << "";
    // A link to a folder is sorted among the folders, so "out" precedes "c.txt" although c comes
    // before o. A link to a file, or a dangling one, is sorted among the files.
    QTest::newRow("link to an outside folder is marked, not entered")
        << QStringList{"c.txt", "out@^"} << QJsonObject() << "out@! c.txt" << 2 << false << "";
    QTest::newRow("link to an outside file is marked")
        << QStringList{"o@^o.txt"} << QJsonObject() << "o@!" << 1 << false << "";
}

void TestFsTree::walk()
{
    QFETCH(QStringList, layout);
    QFETCH(QJsonObject, arguments);
    QFETCH(QString, expected);
    QFETCH(int, entryCount);
    QFETCH(bool, truncated);
    QFETCH(QString, reason);

    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    // Made before the layout, so that links to o.txt have a real target outside the root.
    QVERIFY(WorkspaceFixture::writeFile(ws.outsidePath(QStringLiteral("o.txt")), "outside"));
    QVERIFY(makeLayout(ws, layout));

    FsTreeTool tool(ws.workspace());
    const ToolResult result = tool.execute(arguments, ToolExecutionContext());
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(result.status, 200);
    const QJsonObject tree = result.data.value("tree").toObject();
    // The root's own path is the empty string; its name is that of the workspace folder.
    QCOMPARE(tree.value("path").toString(), QString());
    QCOMPARE(tree.value("name").toString(), QStringLiteral("ws"));
    QCOMPARE(tree.value("type").toString(), QStringLiteral("dir"));
    QVERIFY(tree.value("children").isArray());
    QCOMPARE(outline(tree), expected);
    // The default of -1 keeps a missing key from passing as the 0 that some rows expect. The next
    // line does the same by using the opposite of the expected flag.
    QCOMPARE(result.data.value("entry_count").toInt(-1), entryCount);
    QCOMPARE(result.data.value("truncated").toBool(!truncated), truncated);
    QCOMPARE(result.data.contains("truncated_reason"), !reason.isEmpty());
    QCOMPARE(result.data.value("truncated_reason").toString(), reason);

    // Paths are relative to the root, with "/"; every node carries children.
    QStringList paths;
    collectPaths(tree, &paths);
    // The root's empty path passes this check too. An absolute path or one climbing out with ".."
    // does not.
    for (const QString &path : std::as_const(paths))
        QVERIFY2(!path.startsWith(QLatin1Char('/')) && !path.startsWith(QLatin1String("..")),
                 qPrintable(path));
}

void TestFsTree::largeFolder_data()
{
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<int>("entryCount");
    // The folder holds far more than either limit, so the number of children shows which limit was
    // applied.
    QTest::newRow("no arguments: 2000 entries") << QJsonObject{{"path", "big"}} << 2000;
    QTest::newRow("max_entries 50000 acts as 10000")
        << QJsonObject{{"path", "big"}, {"max_entries", 50000}} << 10000;
}

void TestFsTree::largeFolder()
{
    QFETCH(QJsonObject, arguments);
    QFETCH(int, entryCount);
    FsTreeTool tool(m_large->workspace());
    const ToolResult result = tool.execute(arguments, ToolExecutionContext());
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    const QJsonArray children = result.data.value("tree").toObject().value("children").toArray();
    QCOMPARE(children.size(), entryCount);
    QCOMPARE(result.data.value("entry_count").toInt(), entryCount);
    QCOMPARE(result.data.value("truncated").toBool(), true);
    QCOMPARE(result.data.value("truncated_reason").toString(), QStringLiteral("max_entries"));
    // The path starts at the workspace root, not at the requested folder, hence the "big/" in
    // front.
    QCOMPARE(children.at(0).toObject().value("path").toString(), QStringLiteral("big/f00000"));
}

void TestFsTree::failures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("a file") << "c.txt" << 404 << "not_a_directory" << "Path is not a directory";
    // The parent is the root and exists, so the path resolves and the directory check refuses it,
    // just as for a file. In the next row the parent is missing too, so resolving itself fails and
    // gives another code.
    QTest::newRow("missing entry") << "nope" << 404 << "not_a_directory"
                                   << "Path is not a directory";
    QTest::newRow("missing parent") << "nope/deeper" << 404 << "path_not_found"
                                    << "Parent directory does not exist";
    // Naming the link directly is refused, although the same link is merely marked when the walk
    // meets it as a child.
    QTest::newRow("link leaving the workspace")
        << "out" << 400 << "path_outside_workspace" << "Path escapes the workspace root";
    QTest::newRow("parent path") << ".." << 400 << "path_outside_workspace"
                                 << "Path escapes the workspace root";
}

void TestFsTree::failures()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QString, message);
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    // One layout serves all rows; "nope" is deliberately not in it.
    QVERIFY(makeLayout(ws, {"c.txt", "out@^"}));
    FsTreeTool tool(ws.workspace());
    const ToolResult result = tool.execute({{"path", path}}, ToolExecutionContext());
    QVERIFY(!result.ok);
    QCOMPARE(result.status, status);
    QCOMPARE(result.errorCode, code);
    QCOMPARE(result.errorMessage, message);
    // A failure carries no tree, so a caller cannot mistake a refusal for an empty folder.
    QVERIFY(!result.data.contains("tree"));
}

// The token is set while the path resolves (the backend's stat), after the entry check:
// the walk's own check catches it and no partial tree comes back.
void TestFsTree::cancelledDuringWalk()
{
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    QVERIFY(makeLayout(ws, {"a/x.txt", "b/y.txt", "c.txt"}));
    // Installed once the layout is complete, so that the first stat it counts belongs to the
    // tool's call.
    FailingFileBackend *backend = ws.installFailingBackend();
    ToolExecutionContext context;
    context.cancelToken = std::make_shared<CancellationToken>();
    backend->cancelOn(FailingFileBackend::Op::Stat, 1, context.cancelToken);

    FsTreeTool tool(ws.workspace());
    const ToolResult result = tool.execute(QJsonObject(), context);
    // Confirms that the trigger fired. Without a stat in the call the token would stay clear and
    // the test would not exercise cancellation at all.
    QVERIFY(context.cancelToken->isCancelled());
    QVERIFY(!result.ok);
    QCOMPARE(result.status, 499);
    QCOMPARE(result.errorCode, QStringLiteral("cancelled"));
    QCOMPARE(result.errorMessage, QStringLiteral("Tool execution was cancelled"));
    QVERIFY(!result.data.contains("tree"));
}

void TestFsTree::extraFolder()
{
    // The argument asks the fixture for a second workspace folder next to the primary root.
    WorkspaceFixture ws(true);
    QVERIFY(ws.isValid());
    ws.write(QStringLiteral("main.cpp"), "m");
    QVERIFY(WorkspaceFixture::writeFile(ws.extraPath(QStringLiteral("lib/x.h")), "x"));
    QVERIFY(WorkspaceFixture::writeFile(ws.extraPath(QStringLiteral("y.txt")), "y"));
    // Judged against the extra folder: a link back into the primary root leaves it.
    QVERIFY(QFile::link(ws.path(QStringLiteral("main.cpp")), ws.extraPath(QStringLiteral("main-link"))));

    FsTreeTool tool(ws.workspace());
    // The first part is the prefix for extra folders, the second the name of this one.
    const ToolResult result = tool.execute({{"path", "@extra/extra"}}, ToolExecutionContext());
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    const QJsonObject tree = result.data.value("tree").toObject();
    QCOMPARE(tree.value("name").toString(), QStringLiteral("extra"));
    QCOMPARE(outline(tree), QStringLiteral("lib/(x.h) main-link@! y.txt"));
    QStringList paths;
    collectPaths(tree, &paths);
    // Paths keep the prefix, so each can be handed back to the tool as an argument. The second
    // call below does just that with the lib folder.
    QCOMPARE(paths, QStringList({"@extra/extra", "@extra/extra/lib", "@extra/extra/lib/x.h",
                                 "@extra/extra/main-link", "@extra/extra/y.txt"}));

    const ToolResult sub = tool.execute({{"path", "@extra/extra/lib"}}, ToolExecutionContext());
    QVERIFY2(sub.ok, qPrintable(sub.errorMessage));
    paths.clear();
    collectPaths(sub.data.value("tree").toObject(), &paths);
    // Starting lower down does not shorten the paths: they still begin at the extra folder, not at
    // lib.
    QCOMPARE(paths, QStringList({"@extra/extra/lib", "@extra/extra/lib/x.h"}));
}

// An outside folder the resolver admits (external-file protection off) is in no root.
void TestFsTree::externalRefused()
{
    // Set up before the workspace, so that the resolver already works with protection off.
    FsTestSettings settings;
    settings->setPreference(QStringLiteral("external_file_protection"), false);
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    QVERIFY(WorkspaceFixture::writeFile(ws.outsidePath(QStringLiteral("o.txt")), "o"));
    const PathResolveResult resolved = ws.workspace()->resolvePath(ws.outsideRoot());
    // These two checks show that the resolver accepts the folder, so the refusal below can only
    // come from the tool's own root check.
    QVERIFY(resolved.ok);
    QVERIFY(resolved.relativePath.startsWith(QLatin1String("@external/")));

    FsTreeTool tool(ws.workspace());
    const ToolResult result = tool.execute({{"path", ws.outsideRoot()}}, ToolExecutionContext());
    QVERIFY(!result.ok);
    QCOMPARE(result.status, 400);
    QCOMPARE(result.errorCode, QStringLiteral("path_outside_workspace"));
    QCOMPARE(result.errorMessage, QStringLiteral("Path escapes the workspace root"));
}

void TestFsTree::matchesOutsideTree_data()
{
    QTest::addColumn<int>("depth");
    // The ten-folder chain in the layout reaches beyond level 8, so all three depths end in a
    // depth cut.
    QTest::newRow("depth 1") << 1;
    QTest::newRow("depth 2") << 2;
    QTest::newRow("depth 8") << 8;
}

// `tree -J --dirsfirst -L n` in the C locale lists the same names, nesting, order and depth
// cut. No links and no hidden entries: the two programs treat those differently.
void TestFsTree::matchesOutsideTree()
{
    QFETCH(int, depth);
    const QString program = QStandardPaths::findExecutable(QStringLiteral("tree"));
    // A missing program fails the test instead of skipping it, so the comparison cannot drop out
    // unnoticed.
    QVERIFY2(!program.isEmpty(), "the tree program is missing (./dev.sh deps installs it)");

    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    // The names are picked for their order: upper against lower case, an underscore, a space, and
    // "10.txt", which sorts before "9.txt" by character though not by number. The layout stays far
    // below the 2000-entry default, so only depth can cut it.
    QVERIFY(makeLayout(ws, {"B/q.txt", "a/A.md", "a/x/y/z/deep.txt", "a/x/y/w.txt", "b/",
                            "C.txt", "_u", "c.txt", "10.txt", "9.txt", "with space.txt",
                            "src/lib/util.cpp", "src/lib/util.h", "src/main.cpp",
                            chain(10, "leaf.txt")}));

    // Runs the program at a given depth inside the workspace root and returns its outline, so that
    // both sides of the comparison have the same form.
    const auto outside = [&](int levels, int *count) {
        const TestSupport::ProcessResult run = TestSupport::runProcess(
            program,
            {QStringLiteral("-J"), QStringLiteral("--dirsfirst"), QStringLiteral("--noreport"),
             QStringLiteral("-L"), QString::number(levels), QStringLiteral(".")},
            QByteArray(), 10000, ws.root(), {{QStringLiteral("LC_ALL"), QStringLiteral("C")}});
        // On failure the text returned cannot equal an outline, so the comparison fails and prints
        // the program's error output.
        if (!run.started || run.timedOut || run.exitCode != 0)
            return QStringLiteral("<tree failed: %1>").arg(QString::fromUtf8(run.err));
        // The output is an array whose first element is the node for "."; the outline is made from
        // its contents, just as the tool's outline leaves out the root.
        const QJsonArray top = QJsonDocument::fromJson(run.out).array();
        *count = 0;
        return outsideOutline(top.at(0).toObject(), count);
    };

    FsTreeTool tool(ws.workspace());
    const ToolResult result = tool.execute({{"max_depth", depth}}, ToolExecutionContext());
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    int count = 0;
    const QString expected = outside(depth, &count);
    QCOMPARE(outline(result.data.value("tree").toObject()), expected);
    QCOMPARE(result.data.value("entry_count").toInt(), count);
    // Cut exactly when one level more would show more.
    int deeperCount = 0;
    // Depth n is compared with depth n + 1. In an outline a cut folder looks empty, so only the
    // deeper run shows whether something was hidden.
    const bool cut = outside(depth + 1, &deeperCount) != expected;
    QCOMPARE(result.data.value("truncated").toBool(), cut);
    QCOMPARE(result.data.value("truncated_reason").toString(),
             cut ? QStringLiteral("max_depth") : QString());
}

QTEST_GUILESS_MAIN(TestFsTree)
#include "tst_fstree.moc"
