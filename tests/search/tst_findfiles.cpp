// File-name search over the walk: how a glob meets paths and names, the limit, what the
// rules leave out, and an outside check against find.
#include "search/WorkspaceSearch.h"
#include "support/WorkspaceFixture.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTest>

using TestSupport::WorkspaceFixture;

namespace {

// The default limit is far above the number of files in the fixtures that use it, so only limits()
// runs into it.
WorkspaceFileQuery fileQuery(const QString &pattern, const QString &path = QStringLiteral("."),
                             int maxResults = 2000)
{
    WorkspaceFileQuery q;
    q.pattern = pattern;
    q.path = path;
    q.max_results = maxResults;
    return q;
}

// Sorted, so the order of the walk does not matter. Expected lists must be in the same order,
// which puts capitals before small letters: README.md comes before a.md. Duplicates are kept and
// would fail a list comparison.
QStringList hitPaths(const WorkspaceSearchOutcome &outcome)
{
    QStringList paths;
    for (const WorkspaceSearchHit &hit : outcome.hits)
        paths << hit.path;
    paths.sort();
    return paths;
}

} // namespace

// The shared tree must stay as initTestCase() leaves it, since the expected lists name its files.
// Tests that need other files build a fixture of their own.
class FindFilesTest : public QObject
{
    Q_OBJECT

private:
    // One tree for the read-only rows.
    std::unique_ptr<WorkspaceFixture> m_tree;

private slots:
    void initTestCase()
    {
        m_tree = std::make_unique<WorkspaceFixture>();
        // README next to README.md tells exact names from prefixes, "[(" and "x(.txt" carry
        // characters that are special in patterns, and the target, .hid and secret.md entries are
        // there to be left out.
        for (const char *path : {"README.md", "README", "a.md", "docs/README.md", "docs/guide.md",
                                 "docs/api/ref.md", "docs/api/README.txt", "src/a.cpp",
                                 "src/b.cpp", "src/sub/c.cpp", "[(", "x(.txt",
                                 "target/t.md", "Target/u.md", ".hid/h.md", "kept.txt",
                                 "secret.md"})
            m_tree->write(path, "x\n");
        m_tree->write(".vorlixignore", "secret.md\n");
    }

    void patterns_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("paths");
        // A pattern without a slash is held against the file name alone, at any depth. The .md
        // files in target, Target and .hid, and the ignored secret.md, are missing on purpose.
        QTest::newRow("*.md by name at every depth")
            << "*.md" << "." << QStringList{"README.md", "a.md", "docs/README.md",
                                            "docs/api/ref.md", "docs/guide.md"};
        // With a slash the pattern is held against the path, and a single star does not cross a
        // folder, so docs/api/ref.md is no hit.
        QTest::newRow("docs/*.md directly in docs")
            << "docs/*.md" << "." << QStringList{"docs/README.md", "docs/guide.md"};
        // The double star also stands for no folder at all, which is why docs/README.md is found.
        QTest::newRow("docs/**/*.md at any depth below docs")
            << "docs/**/*.md" << "."
            << QStringList{"docs/README.md", "docs/api/ref.md", "docs/guide.md"};
        QTest::newRow("README exact names only") << "README" << "." << QStringList{"README"};
        QTest::newRow("*.MD keeps case") << "*.MD" << "." << QStringList();
        // A pattern with a slash counts from the start folder: below src it would need
        // src/src/a.cpp. The paths of hits still count from the workspace root, as the next row
        // shows.
        QTest::newRow("src/*.cpp below src finds nothing in it")
            << "src/*.cpp" << "src" << QStringList();
        QTest::newRow("*.cpp below src") << "*.cpp" << "src"
                                         << QStringList{"src/a.cpp", "src/b.cpp", "src/sub/c.cpp"};
        // A bracket that is never closed is taken as plain text instead of failing the search.
        QTest::newRow("[( is literal") << "[(" << "." << QStringList{"[("};
        QTest::newRow("trimmed pattern") << "  README  " << "." << QStringList{"README"};
    }
    void patterns()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, path);
        QFETCH(QStringList, paths);
        const WorkspaceSearchOutcome outcome =
            WorkspaceSearch(m_tree->workspace()).findFiles(fileQuery(pattern, path), {});
        QVERIFY(outcome.ok);
        QCOMPARE(hitPaths(outcome), paths);
        QCOMPARE(outcome.count, paths.size());
        // Counts the files that matched, not those walked past: the README row gives 1 in a tree
        // of many files.
        QCOMPARE(outcome.files_scanned, paths.size());
        QVERIFY(!outcome.truncated);
        // A hit by name has no place within the file, so line and snippet stay empty.
        for (const WorkspaceSearchHit &hit : outcome.hits) {
            QCOMPARE(hit.type, QStringLiteral("file"));
            QCOMPARE(hit.line, 0);
            QVERIFY(hit.snippet.isEmpty());
            QCOMPARE(hit.name, QFileInfo(hit.path).fileName());
        }
    }

    void leftOut()
    {
        // Ignored, below a skip folder in any case, below a dot-folder.
        const WorkspaceSearchOutcome outcome =
            WorkspaceSearch(m_tree->workspace()).findFiles(fileQuery("**"), {});
        QVERIFY(outcome.ok);
        for (const QString &path : hitPaths(outcome)) {
            QVERIFY2(path != "secret.md" && !path.startsWith("target/")
                         && !path.startsWith("Target/") && !path.startsWith(".hid/"),
                     qPrintable(path));
        }
        // The loop above would also pass on an empty result; this shows that the search did find
        // files.
        QVERIFY(hitPaths(outcome).contains("kept.txt"));
    }

    void limits_data()
    {
        QTest::addColumn<int>("maxResults");
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("hits");
        QTest::addColumn<bool>("truncated");
        // The limit is raised to 1, and the second file then makes the result truncated.
        QTest::newRow("0 counts as 1") << 0 << 2 << 1 << true;
        // Reaching the limit is not truncation; there must be at least one more match, as in the
        // next row.
        QTest::newRow("exactly the limit") << 2 << 2 << 2 << false;
        QTest::newRow("one more") << 2 << 3 << 2 << true;
        // The limit is capped at 10000, so 10001 files are just enough to show it.
        QTest::newRow("50000 counts as 10000") << 50000 << 10001 << 10000 << true;
    }
    void limits()
    {
        QFETCH(int, maxResults);
        QFETCH(int, files);
        QFETCH(int, hits);
        QFETCH(bool, truncated);
        WorkspaceFixture fixture;
        for (int i = 0; i < files; ++i) {
            // Opening for writing creates the file, and an empty one will do because only names
            // are searched.
            QFile file(fixture.path(QStringLiteral("f%1.txt").arg(i)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const WorkspaceSearchOutcome outcome = WorkspaceSearch(fixture.workspace())
                                                   .findFiles(fileQuery("*.txt", ".", maxResults), {});
        QVERIFY(outcome.ok);
        QCOMPARE(outcome.hits.size(), hits);
        QCOMPARE(outcome.count, hits);
        QCOMPARE(outcome.truncated, truncated);
    }

    void cancelled()
    {
        int calls = 0;
        // The callback says no three times and yes from the fourth call on, so the search is
        // stopped after it has begun. It must report no hits, even if some were found by then.
        const WorkspaceSearchOutcome outcome = WorkspaceSearch(m_tree->workspace())
                                                   .findFiles(fileQuery("*"), [&] { return ++calls > 3; });
        QVERIFY(outcome.cancelled);
        QCOMPARE(outcome.error_code, QStringLiteral("cancelled"));
        QCOMPARE(outcome.count, 0);
    }

    void linkIsAHitByName()
    {
        WorkspaceFixture fixture;
        QVERIFY(fixture.mkdir("real.d"));
        QVERIFY(QFile::link(fixture.path("real.d"), fixture.path("alias.d")));
        const WorkspaceSearchOutcome outcome =
            WorkspaceSearch(fixture.workspace()).findFiles(fileQuery("*.d"), {});
        // The folder real.d fits the pattern too, but folders are no hits. The link to it is one,
        // by its own name.
        QCOMPARE(hitPaths(outcome), QStringList{"alias.d"});
    }

    // find on the same tree, where no rule of either side leaves anything out.
    void outsideCheck_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("findFolder");
        QTest::addColumn<QString>("findName");
        QTest::newRow("*.h") << "*.h" << "." << "*.h";
        QTest::newRow("README") << "README" << "." << "README";
        // find compares -name with the last part of a path only, so the folder part of the pattern
        // becomes the folder where find starts.
        QTest::newRow("docs/**/*.md") << "docs/**/*.md" << "docs" << "*.md";
    }
    void outsideCheck()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, findFolder);
        QFETCH(QString, findName);
        WorkspaceFixture fixture;
        const QStringList names{"a.h", "b.cpp", "README", "c.md", "README.md", "d.h", "e.txt"};
        // Every fourth file goes below docs, the others below s0 to s5. The number is a folder in
        // the path, so no two files collide: 5 becomes s5/t1/5/d.h and 8 becomes
        // docs/p2/q3/8/b.cpp.
        for (int i = 0; i < 80; ++i) {
            const QString dir = i % 4 == 0 ? QStringLiteral("docs/p%1/q%2").arg(i % 3).arg(i % 5)
                                           : QStringLiteral("s%1/t%2").arg(i % 6).arg(i % 4);
            fixture.write(QStringLiteral("%1/%2/%3").arg(dir).arg(i).arg(names.at(i % names.size())),
                          "x\n");
        }
        fixture.write("docs/top.md", "x\n");
        fixture.write("README", "x\n");

        QProcess find;
        find.setWorkingDirectory(fixture.root());
        find.start(QStringLiteral("find"), {findFolder, "-type", "f", "-name", findName});
        QVERIFY(find.waitForFinished(30000));
        QSet<QString> expected;
        // find started at "." prints ./README where the search says README; cleanPath() takes the
        // "./" off.
        for (const QByteArray &line : find.readAllStandardOutput().split('\n')) {
            if (!line.isEmpty())
                expected.insert(QDir::cleanPath(QString::fromUtf8(line)));
        }
        // Guards against a find that failed or printed next to nothing. The docs pattern has the
        // fewest matches with 6: numbers 4, 24, 32, 52 and 60, and docs/top.md.
        QVERIFY(expected.size() > 3);
        const WorkspaceSearchOutcome outcome =
            WorkspaceSearch(fixture.workspace()).findFiles(fileQuery(pattern), {});
        QVERIFY(outcome.ok);
        const QStringList got = hitPaths(outcome);
        QCOMPARE(QSet<QString>(got.begin(), got.end()), expected);
    }

    // fd on the same repository: classes, groups, and what the repository's exclude list
    // and its .gitignore leave out, with a .gitignore line winning over the exclude list.
    void againstFd_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::newRow("group of suffixes") << "*.{md,txt}";
        // Names must fit in full: a.cpp and src/ab.cpp are found, b.cpp is not.
        QTest::newRow("group of names") << "{a,ab}.cpp";
        QTest::newRow("group with a wildcard") << "{file*,notes}.log";
        QTest::newRow("class") << "[ab].cpp";
        // A class stands for one character, so b.cpp and c.cpp fit but src/ab.cpp does not. The
        // next row checks the other way to write the negation.
        QTest::newRow("negated class with !") << "[!a].cpp";
        QTest::newRow("negated class with ^") << "[^a].cpp";
        QTest::newRow("range") << "file[0-9].log";
        QTest::newRow("negated range") << "file[!0-9].log";
        // Only notes.md is left: draft.md and notes.rst are in the exclude list, done.md is in
        // .gitignore.
        QTest::newRow("class and group") << "[nd]*.{md,rst}";
        // The only .rst file is excluded, so both sides must come out empty.
        QTest::newRow("excluded suffix") << "*.rst";
        QTest::newRow("exclude overridden by .gitignore") << "*.bak2";
    }
    void againstFd()
    {
        QFETCH(QString, pattern);
        WorkspaceFixture fixture;
        QProcess git;
        git.setWorkingDirectory(fixture.root());
        // fd follows .gitignore only within a repository, and the exclude list lives in the .git
        // folder that this creates.
        git.start(QStringLiteral("git"), {"init", "-q"});
        QVERIFY(git.waitForFinished(30000) && git.exitCode() == 0);
        for (const char *path : {"a.cpp", "b.cpp", "c.cpp", "src/ab.cpp", "notes.md", "notes.txt",
                                 "notes.rst", "notes.log", "docs/x.md", "docs/y.txt", "file1.log",
                                 "file2.log", "filea.log", "draft.md", "local/secret.md",
                                 "keep.bak2", "other.bak2", "done.md"})
            fixture.write(path, "x\n");
        fixture.write(".git/info/exclude", "# local only\ndraft.md\nlocal/\n*.rst\n*.bak2\n");
        // The first line brings keep.bak2 back although the exclude list names *.bak2, while
        // other.bak2 stays out.
        fixture.write(".gitignore", "!keep.bak2\ndone.md\n");

        QProcess fd;
        fd.setWorkingDirectory(fixture.root());
        // -g takes the pattern as a glob and -s keeps case, which fd would otherwise ignore for
        // patterns in small letters. Without color no escape codes get into the paths.
        fd.start(QStringLiteral("fdfind"), {"-g", "-s", "-t", "f", "--color", "never", pattern});
        QVERIFY(fd.waitForFinished(30000));
        // fd also exits with 0 when nothing matches, so this tells a true empty result from a run
        // that failed.
        QCOMPARE(fd.exitCode(), 0);
        QSet<QString> expected;
        for (const QByteArray &line : fd.readAllStandardOutput().split('\n')) {
            if (!line.isEmpty())
                expected.insert(QDir::cleanPath(QString::fromUtf8(line)));
        }
        const WorkspaceSearchOutcome outcome =
            WorkspaceSearch(fixture.workspace()).findFiles(fileQuery(pattern), {});
        QVERIFY2(outcome.ok, qPrintable(outcome.error_message));
        const QStringList got = hitPaths(outcome);
        // Compared as sets, because the two tools walk the tree in different orders.
        QCOMPARE(QSet<QString>(got.begin(), got.end()), expected);
    }
};

QTEST_GUILESS_MAIN(FindFilesTest)
#include "tst_findfiles.moc"
