/*
 * Runs the fs.glob tool on throwaway workspaces and checks its matches, limits, refusals,
 * cancellation and staged files. The tool has two routes, an rg process and a walk of its own,
 * which must give the same answer, so many tests have one data row per route and pass it to the
 * glob helper, whose last argument asks for the walk. Calls that ask for directories go straight
 * to execute and take the walk. The seeded tests compare the routes with each other and with git.
 */
#include "FsGlobTestSupport.h"
#include "support/TestSupport.h"
#include "support/WorkspaceFixture.h"

#include "search/RipgrepHelper.h"
#include "search/WorkspaceSearch.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/WorkspaceService.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QtTest>

#include <sys/stat.h>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using TestSupport::WorkspaceFixture;
using namespace FsGlobTestSupport;

// Qt Test runs a test once for each row of the slot with the same name plus _data. The class has
// no fields: a test that needs files builds its own WorkspaceFixture.
class TestFsGlob : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void searchPieces();
    void definition();
    void translation_data();
    void translation();
    void depth_data();
    void depth();
    void language_data();
    void language();
    void skipNames_data();
    void skipNames();
    void limits_data();
    void limits();
    void directoriesAndFiles();
    void links();
    void everyRoot_data();
    void everyRoot();
    void refusals_data();
    void refusals();
    void hiddenEntries_data();
    void hiddenEntries();
    void cancelDuringWalk();
    void limitStopsRipgrep();
    void routesAgree_data();
    void routesAgree();
    void ignoreOracle_data();
    void ignoreOracle();
    void stagedMerge();
};

void TestFsGlob::initTestCase()
{
    // Qt Test runs this slot first and skips the rest when it fails. Without rg the tool falls
    // back to its walk, so the rg rows would test the walk a second time.
    QVERIFY2(!findRipgrepBinary().isEmpty(), "rg must be installed (./dev.sh deps)");
}

void TestFsGlob::searchPieces()
{
    const QStringList names = WorkspaceSearch::defaultSkipDirectoryNames();
    QCOMPARE(names.size(), 21);
    QCOMPARE(names.first(), QStringLiteral(".git"));
    QCOMPARE(names.last(), QStringLiteral(".tox"));
    const QStringList globs = ripgrepDefaultExcludeGlobs();
    QCOMPARE(globs.size(), names.size());
    QCOMPARE(globs.at(2), QStringLiteral("!**/node_modules/**"));
    QCOMPARE(findRipgrepBinary(), findRipgrepBinary());
}

void TestFsGlob::definition()
{
    const ToolDefinition def = FsGlobTool(nullptr, nullptr).definition();
    QCOMPARE(def.name, QStringLiteral("fs.glob"));
    QCOMPARE(def.description, QStringLiteral("Find workspace files matching a glob pattern such as **/*.cpp"));
    QCOMPARE(def.category, QStringLiteral("workspace"));
    QCOMPARE(def.defaultTimeoutMs, 20000);
    // The default given to toBool is the wrong answer, so a schema without the key fails instead
    // of passing as false.
    QCOMPARE(def.inputSchema.value("additionalProperties").toBool(true), false);
    QCOMPARE(def.outputSchema.value("required").toArray(), (QJsonArray{"matches", "count", "truncated"}));
}

void TestFsGlob::translation_data()
{
    QTest::addColumn<QString>("glob");
    QTest::addColumn<QString>("regex");
    QTest::newRow("**/") << "**/a" << "^(?:.*/)?a$";
    QTest::newRow("**") << "a/**" << "^a\\/.*$";
    QTest::newRow("*") << "*.cpp" << "^[^/]*\\.cpp$";
    QTest::newRow("?") << "a?" << "^a[^/]$";
    QTest::newRow("**/ then **") << "**/x/**" << "^(?:.*/)?x\\/.*$";
    // Two stars cross folders only as a whole path part. Here they follow x, so xab matches and
    // xa/b does not.
    QTest::newRow("** inside a name is *") << "x**" << "^x[^/]*$";
    QTest::newRow("class and alternation") << "[a]{b,c}" << "^[a](?:b|c)$";
    QTest::newRow("negated class, range") << "[!0-9]" << "^[^0-9]$";
    QTest::newRow("bracket first in a class") << "[]a]" << "^[\\]a]$";
    QTest::newRow("nested alternation") << "{a,{b,c}}" << "^(?:a|(?:b|c))$";
    QTest::newRow("comma outside braces") << "a,b" << "^a\\,b$";
    // The back-slash makes the star a plain character, so only a file named src*.h matches; it is
    // not read as a path separator.
    QTest::newRow("back-slash escapes") << "src\\*.h" << "^src\\*\\.h$";
    QTest::newRow("leading slash anchors") << "/a.c" << "^a\\.c$";
    QTest::newRow("unclosed class") << "[ab" << "";
    QTest::newRow("unclosed alternation") << "{a,b" << "";
    QTest::newRow("final back-slash") << "a\\" << "";
}

void TestFsGlob::translation()
{
    QFETCH(QString, glob);
    QFETCH(QString, regex);
    QCOMPARE(FsGlobTool::globToRegex(glob), regex);
}

void TestFsGlob::depth_data()
{
    QTest::addColumn<bool>("walk");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("expected");
    // Each row is added for both routes with one expected list, written in sorted order because
    // depth() sorts what it gets.
    for (const bool walk : {false, true}) {
        const char *route = walk ? "walk" : "rg";
        QTest::addRow("%s: *.cpp direct only", route) << walk << "*.cpp" << QStringList{"main.cpp"};
        QTest::addRow("%s: **/*.cpp every depth", route)
            << walk << "**/*.cpp" << QStringList{"main.cpp", "src/app.cpp", "src/deep/x.cpp"};
        QTest::addRow("%s: src/*.h that folder only", route) << walk << "src/*.h" << QStringList{"src/app.h"};
    }
}

void TestFsGlob::depth()
{
    QFETCH(bool, walk);
    QFETCH(QString, pattern);
    QFETCH(QStringList, expected);
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    writeDepthTree(ws);
    FsGlobTool tool(ws.workspace(), nullptr);
    const ToolResult result = glob(tool, {{"pattern", pattern}}, walk);
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QStringList got = paths(result);
    got.sort();
    QCOMPARE(got, expected);
    QCOMPARE(result.data.value("count").toInt(), expected.size());
    QCOMPARE(result.data.value("truncated").toBool(true), false);
}

void TestFsGlob::language_data()
{
    addLanguageRows(true);
}

// Both routes give the same answer, which is rg's reading of the glob.
void TestFsGlob::language()
{
    checkLanguageRow();
}

void TestFsGlob::skipNames_data()
{
    QTest::addColumn<bool>("walk");
    QTest::newRow("rg") << false;
    QTest::newRow("walk") << true;
}

void TestFsGlob::skipNames()
{
    QFETCH(bool, walk);
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    // Skipped folders are matched by whole name in either case: node_modules and Node_Modules are
    // left out, buildtools is searched.
    ws.write("node_modules/a.cpp", "x");
    ws.write("buildtools/b.cpp", "x");
    ws.write("Node_Modules/c.cpp", "x");
    FsGlobTool tool(ws.workspace(), nullptr);
    const ToolResult result = glob(tool, {{"pattern", "**/*.cpp"}}, walk);
    QCOMPARE(pathSet(result), QSet<QString>{"buildtools/b.cpp"});
}

void TestFsGlob::limits_data()
{
    QTest::addColumn<bool>("walk");
    QTest::addColumn<int>("files");
    QTest::addColumn<QJsonValue>("maxResults");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("truncated");
    for (const bool walk : {false, true}) {
        const char *route = walk ? "walk" : "rg";
        // max_results is held between 1 and 10000. Truncated means that a further match exists,
        // not that the limit was reached: with a limit of 3, 3 files give false and 4 give true.
        // The last row needs 10001 files to exceed the cap by one.
        QTest::addRow("%s: 0 acts as 1", route) << walk << 3 << QJsonValue(0) << 1 << true;
        QTest::addRow("%s: exactly max", route) << walk << 3 << QJsonValue(3) << 3 << false;
        QTest::addRow("%s: one more", route) << walk << 4 << QJsonValue(3) << 3 << true;
        QTest::addRow("%s: 50000 acts as 10000", route) << walk << 10001 << QJsonValue(50000) << 10000 << true;
    }
}

void TestFsGlob::limits()
{
    QFETCH(bool, walk);
    QFETCH(int, files);
    QFETCH(QJsonValue, maxResults);
    QFETCH(int, count);
    QFETCH(bool, truncated);
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    for (int i = 0; i < files; ++i)
        QVERIFY(WorkspaceFixture::writeFile(ws.path(QStringLiteral("d/f%1.txt").arg(i)), QByteArray()));
    FsGlobTool tool(ws.workspace(), nullptr);
    const ToolResult result = glob(tool, {{"pattern", "**/*.txt"}, {"max_results", maxResults}}, walk);
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(result.data.value("count").toInt(), count);
    QCOMPARE(paths(result).size(), count);
    QCOMPARE(result.data.value("truncated").toBool(), truncated);
}

void TestFsGlob::directoriesAndFiles()
{
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    ws.write("src/a.cpp", "x");
    FsGlobTool tool(ws.workspace(), nullptr);
    // The pattern matches src and what is below it, but the root gets no entry. The whole array is
    // compared, so order and exact keys count too.
    const ToolResult result = tool.execute({{"pattern", "**"}, {"include_directories", true}},
                                           ToolExecutionContext());
    QCOMPARE(result.data.value("matches").toArray(),
             (QJsonArray{QJsonObject{{"path", "src"}, {"name", "src"}, {"type", "dir"}},
                         QJsonObject{{"path", "src/a.cpp"}, {"name", "a.cpp"}, {"type", "file"}}}));
    const ToolResult dirsOnly = tool.execute(
        {{"pattern", "**"}, {"include_directories", true}, {"include_files", false}}, ToolExecutionContext());
    QCOMPARE(paths(dirsOnly), QStringList{"src"});
}

void TestFsGlob::links()
{
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    ws.write("real/a.txt", "x");
    QVERIFY(WorkspaceFixture::writeFile(ws.outsidePath("o.txt"), "x"));
    QVERIFY(QFile::link(ws.path("real"), ws.path("inside")));
    QVERIFY(QFile::link(ws.outsideRoot(), ws.path("away")));
    FsGlobTool tool(ws.workspace(), nullptr);
    const ToolResult result = tool.execute({{"pattern", "**"}, {"include_directories", true}},
                                           ToolExecutionContext());
    // The link inside points to a folder in the workspace; it is reported as a file and not
    // followed, or inside/a.txt would show up beside real/a.txt. The link away leads out of the
    // root and gets no entry, nor does o.txt behind it.
    QCOMPARE(result.data.value("matches").toArray(),
             (QJsonArray{QJsonObject{{"path", "inside"}, {"name", "inside"}, {"type", "file"}},
                         QJsonObject{{"path", "real"}, {"name", "real"}, {"type", "dir"}},
                         QJsonObject{{"path", "real/a.txt"}, {"name", "a.txt"}, {"type", "file"}}}));
}

void TestFsGlob::everyRoot_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("walk");
    for (const char *path : {"", "  ", ".", "/"}) {
        QTest::addRow("rg '%s'", path) << path << false;
        QTest::addRow("walk '%s'", path) << path << true;
    }
}

void TestFsGlob::everyRoot()
{
    QFETCH(QString, path);
    QFETCH(bool, walk);
    WorkspaceFixture ws(true);
    QVERIFY(ws.isValid());
    ws.write("p.txt", "x");
    QVERIFY(WorkspaceFixture::writeFile(ws.extraPath("e.txt"), "x"));
    FsGlobTool tool(ws.workspace(), nullptr);
    const ToolResult result = glob(tool, {{"pattern", "*.txt"}, {"path", path}}, walk);
    QStringList got = paths(result);
    if (!walk)
        got.sort(); // rg's threads set its order; the walk goes root by root
    // Paths in the extra folder carry an @extra/ prefix. The sorted rg result has it first because
    // @ sorts before p, while the walk starts with the main root.
    QCOMPARE(got, (QStringList{walk ? "p.txt" : "@extra/extra/e.txt", walk ? "@extra/extra/e.txt" : "p.txt"}));
}

void TestFsGlob::refusals_data()
{
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    // A pattern of blanks counts as missing. A file and a missing name give the same 404, while a
    // link out of the root gives 400.
    QTest::newRow("blank pattern") << QJsonObject{{"pattern", "  "}} << 400 << "invalid_input"
                                   << "pattern is required";
    QTest::newRow("file as path") << QJsonObject{{"pattern", "*"}, {"path", "f.txt"}} << 404
                                  << "not_a_directory" << "Search path is not a directory";
    QTest::newRow("missing path") << QJsonObject{{"pattern", "*"}, {"path", "nope"}} << 404
                                  << "not_a_directory" << "Search path is not a directory";
    QTest::newRow("link leaving the root") << QJsonObject{{"pattern", "*"}, {"path", "away"}} << 400
                                           << "path_outside_workspace" << "Path escapes the workspace root";
}

void TestFsGlob::refusals()
{
    QFETCH(QJsonObject, args);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QString, message);
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    ws.write("f.txt", "x");
    // The folder outside must exist, or away would be a dangling link and the row would not show
    // that leaving the root is what gets refused.
    QVERIFY(QDir().mkpath(ws.outsidePath("o")));
    QVERIFY(QFile::link(ws.outsideRoot(), ws.path("away")));
    FsGlobTool tool(ws.workspace(), nullptr);
    const ToolResult result = tool.execute(args, ToolExecutionContext());
    QCOMPARE(result.status, status);
    QCOMPARE(result.errorCode, code);
    QCOMPARE(result.errorMessage, message);
}

void TestFsGlob::hiddenEntries_data()
{
    QTest::addColumn<QString>("pattern");
    // The first two patterns can match only hidden entries: naming the dot in the pattern does not
    // bring them in.
    QTest::newRow("spelled out") << ".secret.txt";
    QTest::newRow("inside hidden folder") << ".conf/**";
    QTest::newRow("everything") << "**";
}

void TestFsGlob::hiddenEntries()
{
    QFETCH(QString, pattern);
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    ws.write(".secret.txt", "x");
    ws.write(".conf/a.txt", "x");
    ws.write("shown.txt", "x");
    FsGlobTool tool(ws.workspace(), nullptr);
    const ToolResult result = glob(tool, {{"pattern", pattern}}, true);
    QVERIFY(result.ok);
    for (const QString &p : paths(result))
        QVERIFY2(!p.startsWith(QLatin1Char('.')), qPrintable(p));
}

// The walk reads each folder's ignore files; a named pipe as one of them holds the walk
// there until the test has cancelled, so the cancellation lands mid-walk.
void TestFsGlob::cancelDuringWalk()
{
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    ws.write("a.txt", "x");
    ws.write("sub/b.txt", "x");
    const QByteArray fifo = QFile::encodeName(ws.path("sub/.agentignore"));
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    FsGlobTool tool(ws.workspace(), nullptr);
    ToolExecutionContext context;
    context.cancelToken = std::make_shared<CancellationToken>();
    ToolResult result;
    // The call blocks on the pipe, so it needs its own thread. That thread writes result, which
    // may be read only after join.
    std::thread worker([&] {
        result = tool.execute({{"pattern", "**/*.txt"}, {"include_directories", true}}, context);
    });
    int writer = -1;
    // Opening a pipe for writing with O_NONBLOCK fails until a reader has it open, so success
    // proves that the walk has reached sub. The loop tries up to 500 times with 10 ms between,
    // about 5 seconds.
    for (int i = 0; i < 500 && writer < 0; ++i) {
        writer = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK); // succeeds once the walk reads
        if (writer < 0)
            QTest::qSleep(10);
    }
    // The cancel request comes before the close: closing the only writer gives the walk end of
    // file and lets it run on, and it must find the token already cancelled then.
    context.cancelToken->requestCancel();
    if (writer < 0)
        writer = ::open(fifo.constData(), O_RDWR); // never leave the walk blocked
    ::close(writer);
    worker.join();
    QCOMPARE(result.status, 499);
    QCOMPARE(result.errorCode, QStringLiteral("cancelled"));
    QVERIFY(!result.data.contains("matches"));
}

namespace {

// rg processes whose parent is this test.
int ripgrepChildren()
{
    int n = 0;
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        // Entries of /proc that are not processes, such as /proc/sys, have no stat file, and a
        // process may end between listing and opening; both are passed over.
        QFile stat(it.next() + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The line reads pid (name) state parent and so on. The name may itself hold spaces or
        // brackets, so it ends at the last bracket. For 4242 (rg) S 4100, open is 5 and close is
        // 8; the rest starts two further on, at S, and its item 1 is 4100.
        const qsizetype close = line.lastIndexOf(')');
        const qsizetype open = line.indexOf('(');
        if (open < 0 || close < 0)
            continue;
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (rest.size() > 1 && line.mid(open + 1, close - open - 1) == "rg"
            && rest.at(1).toLongLong() == ::getpid())
            ++n;
    }
    return n;
}

} // namespace

void TestFsGlob::limitStopsRipgrep()
{
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    // The files are spread over 30 folders, 100 in each: file 61 goes to d1/f61.txt. One match
    // already fills the limit.
    for (int i = 0; i < 3000; ++i)
        QVERIFY(WorkspaceFixture::writeFile(ws.path(QStringLiteral("d%1/f%2.txt").arg(i % 30).arg(i)), QByteArray()));
    FsGlobTool tool(ws.workspace(), nullptr);
    const ToolResult result = tool.execute({{"pattern", "**/*.txt"}, {"max_results", 1}}, ToolExecutionContext());
    QCOMPARE(result.data.value("count").toInt(), 1);
    QCOMPARE(result.data.value("truncated").toBool(), true);
    // An rg that has ended but was not waited for still has its /proc entry, so zero means that it
    // was both stopped and reaped before the call returned.
    QCOMPARE(ripgrepChildren(), 0);
}

void TestFsGlob::routesAgree_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<QString>("pattern");
    for (const quint32 seed : {1u, 7u, 42u}) {
        for (const char *pattern : {"**/*.cpp", "*.h", "src/**/*.txt", "**/alpha?.*", "**/*.{cpp,h}",
                                    "**/[a-g]*.txt", "**/alpha[!0-2].*", "{src,lib}/**/*.md"})
            QTest::addRow("seed %u %s", seed, pattern) << seed << QString::fromLatin1(pattern);
    }
}

// rg honours nested .gitignore files inside a git repository only, so the tree is one.
void TestFsGlob::routesAgree()
{
    QFETCH(quint32, seed);
    QFETCH(QString, pattern);
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    QCOMPARE(TestSupport::runProcess("git", {"init", "-q", ws.root()}).exitCode, 0);
    writeSeededTree(ws.root(), seed, 400);
    FsGlobTool tool(ws.workspace(), nullptr);
    // The limit is the highest the tool accepts, to keep either route from cutting its list. Two
    // cut lists could hold different files and still both be right.
    const ToolResult viaRg = glob(tool, {{"pattern", pattern}, {"max_results", 10000}}, false);
    const ToolResult viaWalk = glob(tool, {{"pattern", pattern}, {"max_results", 10000}}, true);
    QVERIFY(viaRg.ok && viaWalk.ok);
    QCOMPARE(pathSet(viaRg), pathSet(viaWalk));
}

void TestFsGlob::ignoreOracle_data()
{
    QTest::addColumn<bool>("walk");
    QTest::newRow("rg") << false;
    QTest::newRow("walk") << true;
}

void TestFsGlob::ignoreOracle()
{
    QFETCH(bool, walk);
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    QCOMPARE(TestSupport::runProcess("git", {"init", "-q", ws.root()}).exitCode, 0);
    writeSeededTree(ws.root(), 99, 300);
    // Git is the independent judge. Nothing has been added to the new repository, so --others
    // lists the files that the ignore rules leave, relative to the root because git runs there.
    const TestSupport::ProcessResult listed = TestSupport::runProcess(
        "git", {"ls-files", "--others", "--exclude-standard"}, QByteArray(), 30000, ws.root());
    QCOMPARE(listed.exitCode, 0);
    const QStringList skip = WorkspaceSearch::defaultSkipDirectoryNames();
    QSet<QString> expected;
    for (const QByteArray &line : listed.out.split('\n')) {
        const QString path = QString::fromUtf8(line);
        if (!path.endsWith(QLatin1String(".cpp")))
            continue;
        const QStringList parts = path.split(QLatin1Char('/'));
        // Git knows nothing of the tool's own two rules, so they are applied to its list: no part
        // of the path may start with a dot, and no folder may have a skip name.
        const bool hidden = std::any_of(parts.cbegin(), parts.cend(),
                                        [](const QString &p) { return p.startsWith(QLatin1Char('.')); });
        // The last part is the file itself and is not checked, since skip names apply to folders.
        // split returns at least one part, so the end minus one is valid.
        const bool skipped = std::any_of(parts.cbegin(), parts.cend() - 1,
                                         [&](const QString &p) { return skip.contains(p); });
        if (!hidden && !skipped)
            expected.insert(path);
    }
    // An empty set would let a tool that finds nothing pass.
    QVERIFY(!expected.isEmpty());
    FsGlobTool tool(ws.workspace(), nullptr);
    const ToolResult result = glob(tool, {{"pattern", "**/*.cpp"}, {"max_results", 10000}}, walk);
    QCOMPARE(pathSet(result), expected);
}

void TestFsGlob::stagedMerge()
{
    WorkspaceFixture ws;
    QVERIFY(ws.isValid());
    ws.write("src/a.cpp", "x");
    // Puts a write in the pending store only; the disk is untouched, so src/new.cpp and
    // Src/other.cpp exist nowhere else.
    const auto stage = [&](const QString &absolute, const QString &path) {
        PendingWrite write;
        write.absolutePath = absolute;
        write.path = path;
        write.stagedText = QStringLiteral("y");
        write.created = true;
        ws.pendingWrites()->stage(write);
    };
    stage(ws.path("src/new.cpp"), "src/new.cpp");
    stage(ws.path("src/a.cpp"), "src/a.cpp"); // an edit of a listed file
    stage(ws.path("Src/other.cpp"), "Src/other.cpp"); // another folder on Linux
    FsGlobTool tool(ws.workspace(), ws.pendingWrites());

    for (const bool walk : {false, true}) {
        const ToolResult result = glob(tool, {{"pattern", "**/*.cpp"}, {"path", "src"}}, walk);
        // src/a.cpp is on disk and staged but appears once. src/new.cpp comes from the store alone
        // and carries the staged mark. Src/other.cpp is left out because the folder name is
        // compared with case.
        QCOMPARE(paths(result), (QStringList{"src/a.cpp", "src/new.cpp"}));
        QCOMPARE(result.data.value("matches").toArray().at(1).toObject().value("staged").toBool(), true);
        QCOMPARE(result.data.value("count").toInt(), 2);
    }
    const ToolResult noFiles = tool.execute(
        {{"pattern", "**/*.cpp"}, {"include_files", false}, {"include_directories", true}},
        ToolExecutionContext());
    QVERIFY(paths(noFiles).isEmpty() || !paths(noFiles).contains("src/new.cpp"));
    for (const QJsonValue &m : noFiles.data.value("matches").toArray())
        QVERIFY(!m.toObject().contains("staged"));
    // Without a store the tool sees the disk alone, where src/a.cpp is the one match.
    FsGlobTool registryLike(ws.workspace(), nullptr);
    QCOMPARE(paths(glob(registryLike, {{"pattern", "**/*.cpp"}}, false)), QStringList{"src/a.cpp"});
}

QTEST_GUILESS_MAIN(TestFsGlob)
#include "tst_fsglob.moc"
