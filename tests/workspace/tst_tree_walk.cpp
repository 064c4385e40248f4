/*
 * Tests FileTreeWalk against real folders in a temporary directory. Each walking test builds its
 * own Tree, runs walk() through a plain local backend or through one that logs its calls and can
 * fail on demand, and compares the flattened entries with an exact list. Order therefore counts as
 * much as content: a folder's subfolders come before its files, and folders are listed level by
 * level. The logging backend shows which ignore files and folders were asked for, and also serves
 * as the one-at-a-time reference for walks that list folders in parallel.
 */
#include "support/FailingFileBackend.h"
#include "support/TestSupport.h"

#include "workspace/FileTreeWalk.h"
#include "workspace/IgnoreMatcher.h"
#include "workspace/LocalFileBackend.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A workspace folder next to an outside folder, both canonical.
class Tree
{
public:
    Tree()
    {
        // The temporary path may itself run through a symbolic link. Resolving it first lets tests
        // compare absolute paths as plain strings.
        m_root = QDir(m_dir.path()).canonicalPath() + QStringLiteral("/ws");
        m_outside = QDir(m_dir.path()).canonicalPath() + QStringLiteral("/outside");
        QDir().mkpath(m_root);
        QDir().mkpath(m_outside);
        m_backend.setRoot(m_root);
        m_failing.setRoot(m_root);
    }
    QString root() const { return m_root; }
    QString outside() const { return m_outside; }
    // Missing parent folders are made on the way, so tests name only files. The default content is
    // one byte, which the size check in breadthFirstOrder() relies on. A failing QVERIFY here
    // records the failure but returns only from this helper, so the calling test runs on.
    void file(const QString &rel, const QByteArray &bytes = "x") const
    {
        const QString abs = m_root + u'/' + rel;
        QDir().mkpath(QFileInfo(abs).absolutePath());
        QFile f(abs);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    void dir(const QString &rel) const { QVERIFY(QDir().mkpath(m_root + u'/' + rel)); }
    // The target is stored as given, so a relative one is resolved from the folder holding the
    // link, not from the root. No parent folders are made here: a link such as "inside/loop" needs
    // "inside" to exist already.
    void link(const QString &rel, const QString &target) const
    {
        QVERIFY(QFile::link(target, m_root + u'/' + rel));
    }
    LocalFileBackend *backend() { return &m_backend; }
    FailingFileBackend *failing() { return &m_failing; }

private:
    // Declared first so that it is destroyed last: both backends are gone before the folder is
    // removed from disk.
    QTemporaryDir m_dir;
    QString m_root;
    QString m_outside;
    LocalFileBackend m_backend{TestSupport::looseWatch()};
    FailingFileBackend m_failing;
};

// Marks folders with a trailing slash, so that one list comparison checks path, kind and order
// together.
QStringList names(const QList<FileTreeWalk::Entry> &entries)
{
    QStringList out;
    for (const FileTreeWalk::Entry &e : entries)
        out << (e.isDir ? e.relativePath + u'/' : e.relativePath);
    return out;
}

// The default limits lie far above what the small trees here hold, so a test that leaves them
// alone sees no cut-off.
FileTreeWalk::Options options(int maxFiles = 12000, int maxDirs = 4000, bool hidden = false)
{
    FileTreeWalk::Options o;
    o.maxFiles = maxFiles;
    o.maxDirs = maxDirs;
    o.includeHidden = hidden;
    return o;
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills the
// table for the slot it is named after, which then runs once per row.
class TestTreeWalk : public QObject
{
    Q_OBJECT

private slots:
    void hardSkipNames_data();
    void hardSkipNames();
    void hardSkippedFoldersNeverWalked_data();
    void hardSkippedFoldersNeverWalked();
    void breadthFirstOrder();
    void limits_data();
    void limits();
    void cancelledWalkStopsAtTheNextFolder();
    void zeroLimitsListNothing_data();
    void zeroLimitsListNothing();
    void failedListingIsPassedOver();
    void ignoreFilesReadBeforeListing();
    void ignoreRulesApplyBelowTheirFolder();
    void hiddenListingTellsWhichIgnoreFilesToRead();
    void linksStayInsideAndFoldersOnce();
    void foldersNamedWithBlanks();
    void listingAheadKeepsTheWalk_data();
    void listingAheadKeepsTheWalk();
    void noBackendOrRoot();
};

void TestTreeWalk::hardSkipNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("skipped");
    QTest::newRow(".git") << ".git" << true;
    // Case is ignored, but the whole name has to match: "git" without its dot and "node_modules2"
    // are ordinary folders.
    QTest::newRow("Node_Modules") << "Node_Modules" << true;
    QTest::newRow("CMAKEFILES") << "CMAKEFILES" << true;
    QTest::newRow(".vorlix") << ".vorlix" << true;
    QTest::newRow("site-packages") << "site-packages" << true;
    QTest::newRow("src") << "src" << false;
    QTest::newRow("git") << "git" << false;
    QTest::newRow("node_modules2") << "node_modules2" << false;
}

void TestTreeWalk::hardSkipNames()
{
    QFETCH(QString, name);
    QFETCH(bool, skipped);
    QCOMPARE(FileTreeWalk::hardSkipDirectoryName(name), skipped);
}

void TestTreeWalk::hardSkippedFoldersNeverWalked_data()
{
    QTest::addColumn<bool>("hidden");
    QTest::newRow("hidden excluded") << false;
    QTest::newRow("hidden included") << true;
}

void TestTreeWalk::hardSkippedFoldersNeverWalked()
{
    QFETCH(bool, hidden);
    Tree tree;
    tree.file(QStringLiteral("node_modules/x.js"));
    tree.file(QStringLiteral("Node_Modules/y.js"));
    tree.file(QStringLiteral(".git/HEAD"));
    tree.file(QStringLiteral("__pycache__/m.pyc"));
    tree.file(QStringLiteral("src/__PYCACHE__/n.pyc"));
    tree.file(QStringLiteral("src/main.c"));
    tree.file(QStringLiteral(".hidden/h.txt"));
    // The negated rule asks for node_modules back. The expected lists lack it all the same, so a
    // hard skip outranks the ignore rules.
    tree.file(QStringLiteral(".gitignore"), "!node_modules/\n");
    IgnoreMatcher matcher;
    const QStringList got = names(
        FileTreeWalk::walk(tree.backend(), tree.root(), &matcher, options(12000, 4000, hidden)));
    QStringList expected {QStringLiteral("src/"), QStringLiteral("src/main.c")};
    // Asking for hidden entries brings in .hidden and .gitignore, while .git stays out because it
    // is skipped by name and not for being hidden.
    if (hidden)
        expected = QStringList {QStringLiteral(".hidden/"), QStringLiteral("src/"),
                                QStringLiteral(".gitignore"), QStringLiteral(".hidden/h.txt"),
                                QStringLiteral("src/main.c")};
    QCOMPARE(got, expected);
}

void TestTreeWalk::breadthFirstOrder()
{
    Tree tree;
    tree.file(QStringLiteral("f.txt"));
    tree.file(QStringLiteral("a/b.txt"));
    tree.file(QStringLiteral("a/c/y.txt"));
    tree.file(QStringLiteral("b/z.txt"));
    const QList<FileTreeWalk::Entry> entries
        = FileTreeWalk::walk(tree.backend(), tree.root(), nullptr, options());
    // The root gives a/, b/ and f.txt. Folder a then gives a/c/ and a/b.txt, folder b gives
    // b/z.txt, and only then does the next level give a/c/y.txt.
    QCOMPARE(names(entries),
             (QStringList {"a/", "b/", "f.txt", "a/c/", "a/b.txt", "b/z.txt", "a/c/y.txt"}));
    // Index 4 is a/b.txt in the list just checked, so that comparison has to come first. Its size
    // is the single byte file() writes by default; folders report 0.
    const FileTreeWalk::Entry &file = entries.at(4);
    QCOMPARE(file.absolutePath, tree.root() + QStringLiteral("/a/b.txt"));
    QVERIFY(file.isFile && !file.isDir);
    QCOMPARE(file.size, qint64(1));
    QVERIFY(entries.at(0).isDir && !entries.at(0).isFile);
    QCOMPARE(entries.at(0).size, qint64(0));
}

void TestTreeWalk::limits_data()
{
    QTest::addColumn<int>("maxFiles");
    QTest::addColumn<int>("maxDirs");
    QTest::addColumn<QStringList>("expected");
    // The root itself counts as a folder. With a limit of 1, a/ and b/ are still reported as
    // entries of the root, but neither is listed.
    QTest::newRow("maxDirs 1: the root only")
        << 12000 << 1 << QStringList {"a/", "b/", "f.txt", "g.txt"};
    // Folders do not use up the file limit. Once f.txt reaches it, g.txt is dropped and the walk
    // ends, so not even a/c/ appears.
    QTest::newRow("maxFiles 1: one file and the folders before it")
        << 1 << 4000 << QStringList {"a/", "b/", "f.txt"};
    // The two folders are the root and a. The entry a/c/ is reported from the listing of a, while
    // b/z.txt is missing because b would be the third.
    QTest::newRow("maxDirs 2") << 12000 << 2
                               << QStringList {"a/", "b/", "f.txt", "g.txt", "a/c/", "a/x.txt"};
}

void TestTreeWalk::limits()
{
    QFETCH(int, maxFiles);
    QFETCH(int, maxDirs);
    QFETCH(QStringList, expected);
    Tree tree;
    tree.file(QStringLiteral("f.txt"));
    tree.file(QStringLiteral("g.txt"));
    tree.file(QStringLiteral("a/x.txt"));
    tree.file(QStringLiteral("a/c/y.txt"));
    tree.file(QStringLiteral("b/z.txt"));
    QCOMPARE(
        names(FileTreeWalk::walk(tree.backend(), tree.root(), nullptr, options(maxFiles, maxDirs))),
        expected);
}

// A request whose client hung up: the walk lists no folder after the cancel.
void TestTreeWalk::cancelledWalkStopsAtTheNextFolder()
{
    Tree tree;
    tree.file(QStringLiteral("f.txt"));
    tree.file(QStringLiteral("a/x.txt"));
    tree.file(QStringLiteral("b/z.txt"));
    int asked = 0;
    FileTreeWalk::Options o = options();
    // The first question, put before the root is listed, gets false and the second gets true. The
    // root's entries are therefore kept and folder a is not listed.
    o.cancelled = [&asked] { return ++asked > 1; };
    QCOMPARE(names(FileTreeWalk::walk(tree.backend(), tree.root(), nullptr, o)),
             (QStringList {"a/", "b/", "f.txt"}));
    // Cancelled from the very first question, the walk gives nothing, not even the root's entries.
    o.cancelled = [] { return true; };
    QVERIFY(FileTreeWalk::walk(tree.backend(), tree.root(), nullptr, o).isEmpty());
}

void TestTreeWalk::zeroLimitsListNothing_data()
{
    QTest::addColumn<int>("maxFiles");
    QTest::addColumn<int>("maxDirs");
    QTest::newRow("no files") << 0 << 4000;
    QTest::newRow("no folders") << 12000 << 0;
    QTest::newRow("negative") << -1 << -1;
}

void TestTreeWalk::zeroLimitsListNothing()
{
    QFETCH(int, maxFiles);
    QFETCH(int, maxDirs);
    Tree tree;
    tree.file(QStringLiteral("f.txt"));
    IgnoreMatcher matcher;
    QVERIFY(FileTreeWalk::walk(tree.failing(), tree.root(), &matcher, options(maxFiles, maxDirs))
                .isEmpty());
    // An empty log means the walk returned before touching the backend: it read no ignore file,
    // though a matcher was passed, and listed no folder.
    QCOMPARE(tree.failing()->calls(), QStringList());
}

void TestTreeWalk::failedListingIsPassedOver()
{
    Tree tree;
    tree.file(QStringLiteral("a/x.txt"));
    tree.file(QStringLiteral("b/z.txt"));
    // The second listing is folder "a".
    tree.failing()->failOn(FailingFileBackend::Op::List, 2, QStringLiteral("io_error"), QString());
    const QStringList got
        = names(FileTreeWalk::walk(tree.failing(), tree.root(), nullptr, options()));
    // The entry a/ stays because it came from the root's listing, which succeeded. Only the
    // contents of a are lost, and the walk goes on to b.
    QCOMPARE(got, (QStringList {"a/", "b/", "b/z.txt"}));
}

void TestTreeWalk::ignoreFilesReadBeforeListing()
{
    Tree tree;
    tree.file(QStringLiteral("a/x.txt"));
    IgnoreMatcher matcher;
    FileTreeWalk::walk(tree.failing(), tree.root(), &matcher, options());

    QStringList calls;
    for (const QString &call : tree.failing()->calls()) {
        // Only the order of reads and listings is checked here, so stat calls are filtered out and
        // may come in any number.
        if (!call.startsWith(QLatin1String("stat ")))
            calls << call;
    }
    // Builds the log expected for one folder: a read attempt for each of the four ignore files, in
    // this order, then the listing. None of these files exists in this tree, so failed reads must
    // not stop the walk.
    auto folderCalls = [](const QString &folder) {
        QStringList out;
        for (const char *name :
             {".gitignore", ".agentignore", ".agentindexingignore", ".vorlixignore"})
            out << QStringLiteral("read ") + folder + u'/' + QLatin1String(name);
        out << QStringLiteral("list ") + folder;
        return out;
    };
    QCOMPARE(calls, folderCalls(tree.root()) + folderCalls(tree.root() + QStringLiteral("/a")));
}

void TestTreeWalk::ignoreRulesApplyBelowTheirFolder()
{
    Tree tree;
    tree.file(QStringLiteral(".gitignore"), "build/\n");
    tree.file(QStringLiteral("build/out.o"));
    tree.file(QStringLiteral("top.log"));
    tree.file(QStringLiteral("sub/.vorlixignore"), "*.log\n");
    tree.file(QStringLiteral("sub/x.log"));
    tree.file(QStringLiteral("sub/deep/y.log"));
    tree.file(QStringLiteral("sub/keep.txt"));
    IgnoreMatcher matcher;
    const QStringList got
        = names(FileTreeWalk::walk(tree.backend(), tree.root(), &matcher, options()));
    // The root's rule removes build/. The *.log rule belongs to sub, so it removes sub/x.log and
    // sub/deep/y.log but leaves top.log. The folder sub/deep/ is still reported although nothing
    // in it survives. The ignore files work without being listed, as hidden entries are off.
    QCOMPARE(got, (QStringList {"sub/", "top.log", "sub/deep/", "sub/keep.txt"}));
    // The caller's matcher comes back holding the rules it met.
    QVERIFY(matcher.ignores(QStringLiteral("sub/other.log"), false));
}

// With hidden entries listed, only the ignore files a listing holds are read, after it; the
// rules and the entries are the same.
void TestTreeWalk::hiddenListingTellsWhichIgnoreFilesToRead()
{
    Tree tree;
    tree.file(QStringLiteral(".gitignore"), "build/\n");
    tree.file(QStringLiteral("build/out.o"));
    tree.file(QStringLiteral("sub/.vorlixignore"), "*.log\n");
    tree.file(QStringLiteral("sub/x.log"));
    tree.file(QStringLiteral("sub/keep.txt"));
    tree.file(QStringLiteral("other/y.log"));
    IgnoreMatcher matcher;
    const QStringList got = names(FileTreeWalk::walk(tree.failing(), tree.root(), &matcher,
                                                     options(12000, 4000, true)));
    QCOMPARE(got, (QStringList {"other/", "sub/", ".gitignore", "other/y.log", "sub/.vorlixignore",
                                "sub/keep.txt"}));
    QVERIFY(matcher.ignores(QStringLiteral("sub/z.log"), false));
    QStringList reads;
    for (const QString &call : tree.failing()->calls()) {
        if (call.startsWith(QLatin1String("read ")))
            reads << call;
    }
    // Just two reads, root first. The folder other holds no ignore file, so none is tried there,
    // and the ignored build is not entered.
    QCOMPARE(reads, (QStringList {QStringLiteral("read ") + tree.root() + QStringLiteral("/.gitignore"),
                                  QStringLiteral("read ") + tree.root()
                                      + QStringLiteral("/sub/.vorlixignore")}));
}

void TestTreeWalk::linksStayInsideAndFoldersOnce()
{
    Tree tree;
    tree.file(QStringLiteral("inside/f.txt"));
    QFile secret(tree.outside() + QStringLiteral("/secret.txt"));
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.close();
    tree.link(QStringLiteral("link_out"), tree.outside());
    // Listed before the folder it names: the folder still keeps its own name.
    tree.link(QStringLiteral("a_link_to_inside"), QStringLiteral("inside"));
    // Seen from the root, ".." is the temporary folder above the workspace. The same target in
    // inside/loop below leads back to the root, which is already being walked.
    tree.link(QStringLiteral("link_up"), QStringLiteral(".."));
    tree.link(QStringLiteral("inside/loop"), QStringLiteral(".."));
    tree.link(QStringLiteral("dangling"), QStringLiteral("/nonexistent/target"));
    tree.link(QStringLiteral("file_out"), tree.outside() + QStringLiteral("/secret.txt"));
    const QStringList got = names(
        FileTreeWalk::walk(tree.backend(), tree.root(), nullptr, options(12000, 4000, true)));
    // No link shows up, not even as an entry: those leading outside, the dangling one and those
    // naming a folder the walk has anyway are all left out.
    QCOMPARE(got, (QStringList {"inside/", "inside/f.txt"}));
}

void TestTreeWalk::foldersNamedWithBlanks()
{
    Tree tree;
    tree.file(QStringLiteral(" lead/a.txt"));
    tree.file(QStringLiteral("x/trail /b.txt"));
    // The casts give the braced list a single element type; without them the two pointer types
    // differ and the loop does not compile.
    for (IFileBackend *backend : {static_cast<IFileBackend *>(tree.backend()),
                                  static_cast<IFileBackend *>(tree.failing())}) {
        const QStringList got
            = names(FileTreeWalk::walk(backend, tree.root(), nullptr, options()));
        // Blanks at either end of a folder name must survive. If a path were trimmed on the way,
        // the folder would be looked up under another name and its file would be missing.
        QCOMPARE(got, (QStringList {" lead/", "x/", " lead/a.txt", "x/trail /", "x/trail /b.txt"}));
    }
}

void TestTreeWalk::listingAheadKeepsTheWalk_data()
{
    QTest::addColumn<int>("maxFiles");
    QTest::addColumn<int>("maxDirs");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<bool>("ignores");
    QTest::newRow("whole tree") << 12000 << 4000 << false << true;
    QTest::newRow("whole tree, hidden") << 12000 << 4000 << true << true;
    QTest::newRow("no matcher") << 12000 << 4000 << true << false;
    QTest::newRow("file limit early") << 7 << 4000 << false << true;
    QTest::newRow("file limit deep") << 150 << 4000 << true << true;
    // A limit of 3 covers the root, d00 and d01. The limit of 40 in the next row takes the root,
    // all 24 d folders and 15 of the s folders below them, so it falls in the middle of a level.
    QTest::newRow("folder limit early") << 12000 << 3 << false << true;
    QTest::newRow("folder limit deep") << 12000 << 40 << true << true;
}

// Folders listed ahead on other threads are taken in the walk's own order: the same
// entries, sizes and limits as one listing at a time.
void TestTreeWalk::listingAheadKeepsTheWalk()
{
    QFETCH(int, maxFiles);
    QFETCH(int, maxDirs);
    QFETCH(bool, hidden);
    QFETCH(bool, ignores);
    Tree tree;
    tree.file(QStringLiteral(".gitignore"), "*.log\nskip*/\n");
    // The remainders make neighbouring folders differ in shape, so that a listing taken out of
    // turn changes the result. For example, d07 has two text files of 7 and 8 bytes, one s folder,
    // its own .gitignore and a link back to d00.
    for (int d = 0; d < 24; ++d) {
        const QString top = QStringLiteral("d%1").arg(d, 2, 10, QLatin1Char('0'));
        for (int f = 0; f < d % 5; ++f)
            tree.file(top + QStringLiteral("/f%1.txt").arg(f), QByteArray(d + f, 'x'));
        tree.file(top + QStringLiteral("/noise.log"));
        for (int s = 0; s < d % 3; ++s) {
            const QString sub = top + QStringLiteral("/s%1").arg(s);
            tree.file(sub + QStringLiteral("/deep/g.txt"), QByteArray(s + 1, 'y'));
            tree.file(sub + QStringLiteral("/.hidden/h.txt"));
        }
        if (d % 4 == 0)
            tree.file(top + QStringLiteral("/skipme/z.txt"));
        if (d % 6 == 1) {
            // This rule holds only inside its own folder: f0.txt disappears from d01, d07, d13 and
            // d19 but stays elsewhere. Rules applied to the wrong folder would show up here.
            tree.file(top + QStringLiteral("/.gitignore"), "f0.txt\n");
            tree.link(top + QStringLiteral("/back"), QStringLiteral("../d00"));
        }
    }
    // Each walk gets a fresh matcher, because a walk leaves the rules it met in the one it is
    // given. Name, absolute path and size go into one string, so a difference in any of them fails
    // the comparison.
    const auto walkWith = [&](IFileBackend *backend) {
        IgnoreMatcher matcher;
        const QList<FileTreeWalk::Entry> entries = FileTreeWalk::walk(
            backend, tree.root(), ignores ? &matcher : nullptr, options(maxFiles, maxDirs, hidden));
        QStringList out;
        for (const FileTreeWalk::Entry &e : entries)
            out << names({e}).constFirst() + u' ' + e.absolutePath + u' '
                    + QString::number(e.size);
        return out;
    };
    // The reference is only worth something if this backend really lists one folder at a time, so
    // that is checked before it is used.
    QVERIFY(!tree.failing()->listsInParallel());
    const QStringList oneByOne = walkWith(tree.failing());
    // Guards against comparing two nearly empty lists. Even the tightest limits pass, since the
    // root alone gives 24 folders.
    QVERIFY(oneByOne.size() > 5);
    // Helpers race the walk differently each time.
    for (int round = 0; round < 5; ++round)
        QCOMPARE(walkWith(tree.backend()), oneByOne);
}

void TestTreeWalk::noBackendOrRoot()
{
    Tree tree;
    // With a file in place, an empty result cannot come from an empty workspace.
    tree.file(QStringLiteral("f.txt"));
    QVERIFY(FileTreeWalk::walk(nullptr, tree.root(), nullptr, options()).isEmpty());
    // A root made only of blanks counts as no root, even though blanks within folder names are
    // kept.
    QVERIFY(FileTreeWalk::walk(tree.backend(), QStringLiteral("  "), nullptr, options()).isEmpty());
}

// Runs the tests with a core application only, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestTreeWalk)
#include "tst_tree_walk.moc"
