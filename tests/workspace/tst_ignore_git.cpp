// Ignore rules against git's own reading: real ignore-file templates as the root
// .gitignore, lines of them in nested .gitignore files, and seeded trees of paths the
// templates speak about; every file and folder is asked of the matcher and of
// `git check-ignore --no-index`, and the answers must be the same.
#include "support/TestSupport.h"
#include "workspace/IgnoreMatcher.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

using TestSupport::TempWorkspace;

namespace {

// Names are drawn by index with a seeded generator, so the order and length of this list shape the
// tree that a seed gives; adding or moving a name changes what is tested. "inner" is also a file
// name below, so a draw can meet a path already taken by the other kind.
const QStringList &folderNames()
{
    static const QStringList names{
        "src", "build", "Build", "Debug", "debug", "Release", "lib", "logs", "node_modules", ".idea",
        "cmake-build-debug", "Library", "Assets", "assets", "out", "dist", "venv", "__pycache__",
        "docs", "_build", "gen", "vendor", "keep", "deep", "tmp", "a", "b", "nested", "inner", "x64",
        "Generated Files", "coverage", "pkg", "sub", "Temp", "Obj", ".yarn", "cache", "Plugins",
        "Editor", "StreamingAssets", "aa", "dataSources", "site"};
    return names;
}

// Several names differ only where ignore syntax is touchy: "kept " and "kept", "  lead" and
// "lead", "tab\t" and "tab", "!bang" and "bang". A matcher that trimmed the paths it is asked
// about would part from git on these.
const QStringList &fileNames()
{
    static const QStringList names{
        "main.py", "a.pyc", "b.pyo", "x.pyd", "m$py.class", "main.go", "go.mod", "go.sum",
        "README.md", "LICENSE", "Makefile", "app.log", "npm-debug.log.1", "report.1.2.3.4.json",
        "report.x.json", "foo.o", "lib.a", "x.csproj", "workspace.xml", "tasks.xml", "#autosave#",
        ".#lock", "kept ", "kept", "trimmed", "  lead", "lead", "!bang", "bang", "keep.log", "x.tmp",
        "n.tmp", "7.num", "x.num", "tab\t", "tab", "a.bak", "important.bak", "notes.txt", "rooted",
        "inner", "file.meta", "Tool.meta", "JetBrainsRider.dll", "aa.meta", "z.bin", "z.bin1",
        "f.Cache", "g.cache", ".env", ".env.local", "x.egg-info", "setup.py", "x.d", "y.so",
        "data.json"};
    return names;
}

// Every file and folder below `root`, relative, .git left out; folders flagged.
QList<QPair<QString, bool>> entriesBelow(const QString &root)
{
    QList<QPair<QString, bool>> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir base(root);
    while (it.hasNext()) {
        it.next();
        const QString relative = base.relativeFilePath(it.filePath());
        if (relative == QLatin1String(".git") || relative.startsWith(QLatin1String(".git/")))
            continue;
        entries.append({relative, it.fileInfo().isDir()});
    }
    // QDirIterator promises no order. Sorted by path, a folder comes before everything inside it
    // ("a" before "a/b"), and the test relies on that when it adds nested ignore files.
    std::sort(entries.begin(), entries.end());
    return entries;
}

} // namespace

// Each data row is one template with one seed. The test builds a tree on disk, gives the matcher
// and git the same list of paths, and compares the two answers by position in that list.
class TestIgnoreGit : public QObject
{
    Q_OBJECT

private slots:
    void agreesWithGit_data()
    {
        QTest::addColumn<QString>("templateName");
        QTest::addColumn<quint32>("seed");
        // The templates are found through the environment; if the variable does not lead to them,
        // the list is empty and the size check below fails instead of letting the test pass with
        // no rows.
        const QDir dir(qEnvironmentVariable("VORLIX_SOURCE_DIR") + QStringLiteral("/tests/fakes/gitignore"));
        const QStringList templates = dir.entryList({QStringLiteral("*.gitignore")}, QDir::Files, QDir::Name);
        QVERIFY(templates.size() >= 6);
        for (const QString &name : templates) {
            for (const quint32 seed : {3u, 11u})
                QTest::addRow("%s seed %u", qPrintable(name), seed) << dir.filePath(name) << seed;
        }
    }

    void agreesWithGit()
    {
        QFETCH(QString, templateName);
        QFETCH(quint32, seed);
        QFile file(templateName);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        // Nested ignore files are made from these lines, so blank lines and comments are dropped
        // to make every drawn line count. The template must leave at least one, since the draw
        // below indexes the list.
        QList<QByteArray> lines;
        for (const QByteArray &line : text.split('\n')) {
            if (!line.isEmpty() && !line.startsWith('#'))
                lines << line;
        }

        TempWorkspace ws;
        // The repository has to exist before git is asked, as check-ignore works on a work tree.
        // The .git folder this creates is what entriesBelow leaves out.
        QCOMPARE(TestSupport::runProcess("git", {"init", "-q", ws.root()}).exitCode, 0);
        ws.write(QStringLiteral(".gitignore"), text);
        QRandomGenerator random(seed);
        for (int i = 0; i < 700; ++i) {
            QStringList parts;
            // The upper bound is exclusive, so depth is 0 to 4, and 0 puts the file in the root
            // itself.
            const int depth = int(random.bounded(5));
            for (int d = 0; d < depth; ++d)
                parts << folderNames().at(int(random.bounded(folderNames().size())));
            const QString folder = parts.join(QLatin1Char('/'));
            if (!folder.isEmpty() && !QDir(ws.root()).mkpath(folder))
                continue; // a file of that name is in the way
            const QString name = fileNames().at(int(random.bounded(fileNames().size())));
            const QString relative = folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
            if (!QFileInfo(ws.path(relative)).isDir())
                ws.write(relative, QByteArray());
            // About one draw in eight below the root also writes an ignore file of one to three
            // template lines into its folder.
            if (!folder.isEmpty() && random.bounded(8) == 0) {
                QByteArray nested;
                for (int n = 1 + int(random.bounded(3)); n > 0; --n)
                    nested += lines.at(int(random.bounded(lines.size()))) + '\n';
                ws.write(folder + QStringLiteral("/.gitignore"), nested);
            }
        }

        const QList<QPair<QString, bool>> entries = entriesBelow(ws.root());
        IgnoreMatcher matcher;
        // The root goes first and folders follow in sorted order, so rules of a deeper file come
        // later and win. Folders that are themselves ignored are read too, so a negation in there
        // must not bring anything back.
        matcher.ingestDirectory(ws.root(), QString());
        for (const auto &entry : entries) {
            if (entry.second)
                matcher.ingestDirectory(ws.path(entry.first), entry.first);
        }

        // Paths end in NUL to suit -z, which lets names with tabs or outer blanks pass unquoted.
        QByteArray input;
        for (const auto &entry : entries)
            input += entry.first.toUtf8() + '\0';
        // With --verbose and --non-matching git reports on every path, matched or not, so its
        // records line up with the entries.
        const TestSupport::ProcessResult git = TestSupport::runProcess(
            "git", {"check-ignore", "--no-index", "--verbose", "--non-matching", "-z", "--stdin"},
            input, 60000, ws.root(), {{"GIT_CONFIG_NOSYSTEM", "1"}});
        // Exit code 1 only says that no path was ignored; higher codes are real failures.
        QVERIFY2(git.exitCode == 0 || git.exitCode == 1, git.err.constData());
        // Four NUL-ended fields per path: source, line, pattern, path.
        const QList<QByteArray> fields = git.out.split('\0');
        // The text after the last NUL counts as one more, empty field: 2 entries give 8 fields and
        // 1 extra, so 9.
        QCOMPARE(fields.size(), entries.size() * 4 + 1);

        int ignored = 0;
        QStringList disagreements;
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const QByteArray pattern = fields.at(i * 4 + 2);
            QCOMPARE(QString::fromUtf8(fields.at(i * 4 + 3)), entries.at(i).first);
            // In verbose mode git also names a negated pattern that decided a path, so a pattern
            // alone does not mean ignored. An escaped bang starts with a backslash and is rightly
            // not taken for a negation.
            const bool byGit = !pattern.isEmpty() && !pattern.startsWith('!');
            const bool byUs = matcher.ignores(entries.at(i).first, entries.at(i).second);
            ignored += byGit ? 1 : 0;
            if (byGit != byUs) {
                disagreements << QStringLiteral("%1%2: git %3 (%4), ours %5")
                                     .arg(entries.at(i).first,
                                          QLatin1String(entries.at(i).second ? "/" : ""),
                                          QLatin1String(byGit ? "ignores" : "keeps"),
                                          QString::fromUtf8(pattern),
                                          QLatin1String(byUs ? "ignores" : "keeps"));
            }
        }
        QVERIFY2(disagreements.isEmpty(), qPrintable(disagreements.mid(0, 20).join(QLatin1Char('\n'))));
        // The tree is one the template speaks about: some entries ignored, some not.
        QVERIFY(ignored > 0);
        QVERIFY(ignored < entries.size());
    }
};

QTEST_GUILESS_MAIN(TestIgnoreGit)
#include "tst_ignore_git.moc"
