// The search walk over a real tree: order, skip names, hidden entries, links into and out of
// the roots, ignore files by where the walk starts, and its listing against QDir's.
#include "search/SearchInternal.h"
#include "workspace/FileNameBytes.h"
#include "workspace/IgnoreMatcher.h"
#include "workspace/PathGuard.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace SearchInternal;

namespace {

// Makes one entry below `base` from its raw bytes: "f:name", "d:name", "p:name" (a pipe) or
// "l:name>target", "@out" in a target standing for the outside folder.
bool makeEntry(const QByteArray &base, const QByteArray &spec, const QByteArray &outside)
{
    // Cuts off the kind letter and colon, then the target from '>' on: "l:sub/back>../f.txt" gives
    // base/sub/back.
    const QByteArray path = base + '/' + spec.mid(2).split('>').first();
    switch (spec.at(0)) {
    case 'f': {
        // The parent folder must exist by now, so an entry list names "d:sub" before "f:sub/x".
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        return fd >= 0 && ::close(fd) == 0;
    }
    case 'd':
        return ::mkdir(path.constData(), 0755) == 0;
    case 'p':
        return ::mkfifo(path.constData(), 0644) == 0;
    case 'l': {
        // A relative target counts from the folder holding the link. symlink() does not check the
        // target, so a broken link or a loop can be made too.
        QByteArray target = spec.mid(spec.indexOf('>') + 1);
        target.replace("@out", outside);
        return ::symlink(target.constData(), path.constData()) == 0;
    }
    }
    return false;
}

// Callback for nftw(), which goes on while this returns 0. A folder can be removed once it is
// empty, so the walk needs FTW_DEPTH; FTW_PHYS keeps it from following links.
int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    return ::remove(path);
}

// The walk as QDir lists a folder (name order, no hidden or system entries), following a
// link only where it stays in the root and entering folders that are no link; one line per
// entry: its path below the root, whether it is a file, its path and its workspace path.
QStringList walkedThroughQDir(const QString &root)
{
    QStringList seen;
    // Taken from the front and filled at the back, the queue goes level by level: sub/z.txt comes
    // before sub/deep/d.txt.
    QStringList queue{root};
    while (!queue.isEmpty()) {
        const QString dir = queue.takeFirst();
        for (const QFileInfo &entry :
             QDir(dir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name)) {
            // Asked before isDir(), which follows links and would queue a link to a folder. Such a
            // link is listed as "other".
            if (entry.isSymLink()) {
                const QString target = entry.canonicalFilePath();
                // The slash keeps a sibling such as /t/ws2 from passing as part of /t/ws.
                if (target != root && !target.startsWith(root + '/'))
                    continue;
            } else if (entry.isDir()) {
                queue << entry.absoluteFilePath();
                continue;
            }
            seen << QStringList{QDir(root).relativeFilePath(entry.absoluteFilePath()),
                                entry.isFile() ? "file" : "other", entry.absoluteFilePath(),
                                PathGuard::relativeUnderRoots(entry.absoluteFilePath(), root, {root})}
                        .join('|');
        }
    }
    return seen;
}

// The same walk by the names' own bytes, for names QDir cannot spell (it would give each
// byte that is not UTF-8 as U+FFFD, naming another file): readdir and lstat.
QStringList walkedByBytes(const QString &root)
{
    QStringList seen;
    QStringList queue{root};
    while (!queue.isEmpty()) {
        const QString dir = queue.takeFirst();
        QStringList names;
        if (DIR *folder = ::opendir(FileNameBytes::encode(dir).constData())) {
            while (const dirent *item = ::readdir(folder)) {
                // Drops ".", ".." and hidden names in one test. The name is decoded at once, as
                // the next readdir() may overwrite the entry.
                if (item->d_name[0] != '.')
                    names << FileNameBytes::decode(QByteArrayView(item->d_name, qsizetype(std::strlen(item->d_name))));
            }
            ::closedir(folder);
        }
        // readdir() has no set order. sort() compares UTF-16 units: "B" comes before "a", and
        // U+1F600, whose first unit is D83D, before U+FF71, though their UTF-8 bytes sort the
        // other way.
        names.sort();
        for (const QString &name : std::as_const(names)) {
            const QString path = dir + '/' + name;
            const QByteArray bytes = FileNameBytes::encode(path);
            struct stat own {};
            struct stat led {};
            if (::lstat(bytes.constData(), &own) != 0)
                continue;
            if (S_ISLNK(own.st_mode)) {
                // realpath() gives null for a broken link or a loop, which leaves target empty.
                // The caller owns its buffer, hence free(), which accepts null.
                char *real = ::realpath(bytes.constData(), nullptr);
                const QString target = real ? FileNameBytes::decode(real) : QString();
                ::free(real);
                if (target.isEmpty() || (target != root && !target.startsWith(root + '/'))
                    || ::stat(bytes.constData(), &led) != 0)
                    continue;
            } else if (S_ISDIR(own.st_mode)) {
                queue << path;
                continue;
            } else if (!S_ISREG(own.st_mode)) {
                // A pipe, socket or device is left out here, while a link to one inside the root
                // is listed as "other" by the branch above.
                continue;
            } else {
                led = own;
            }
            seen << QStringList{QDir(root).relativeFilePath(path), S_ISREG(led.st_mode) ? "file" : "other",
                                path, PathGuard::relativeUnderRoots(path, root, {root})}
                        .join('|');
        }
    }
    return seen;
}

} // namespace

// The cases share one tree, built in initTestCase and not changed afterwards; listingMatchesQDir
// builds its own for each row.
class SearchWalkTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_root;
    QString m_extra;
    QString m_outside;

    void write(const QString &absolute, const QByteArray &content = "x\n")
    {
        QDir().mkpath(QFileInfo(absolute).absolutePath());
        QFile file(absolute);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // The matcher is a copy that the visitor reads by reference, so it sees the rules the walk
    // adds, while the caller's object stays as it was. Returns paths relative to the folder
    // searched.
    QStringList walk(const QStringList &folders, IgnoreMatcher matcher,
                     const std::function<bool()> &cancel = {},
                     WorkspaceSearchOutcome *result = nullptr)
    {
        QStringList seen;
        WorkspaceSearchOutcome outcome;
        outcome.ok = true;
        walkSearchRoots(folders, m_root, {m_root, m_extra}, matcher, cancel,
                        [&](const QFileInfo &entry, const QString &relative) {
                            // Files are judged by the visitor, with the rules the walk
                            // gathered so far; the walk itself prunes folders.
                            const QString workspaceRelative = PathGuard::relativeUnderRoots(
                                entry.absoluteFilePath(), m_root, {m_root, m_extra});
                            if (!matcher.ignores(workspaceRelative, false))
                                seen << relative;
                            return false;
                        },
                        outcome);
        if (result)
            *result = outcome;
        return seen;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The temporary folder may lie behind a link. A resolved link target would then not start
        // with the root's path unless the root is resolved too.
        const QString base = QFileInfo(m_dir.path()).canonicalFilePath();
        m_root = base + "/ws";
        m_extra = base + "/extra";
        m_outside = base + "/outside";
        for (const char *name : {"b.txt", "A.txt", "a.txt", "sub/z.txt", "sub/deep/d.txt"})
            write(m_root + "/" + name);
        for (const char *name : {"Build/x.txt", "TARGET/x.txt", "Node_Modules/x.txt",
                                 "node_modules/left-pad/index.js",
                                 "node_modules/left-pad/node_modules/dep.js"})
            write(m_root + "/" + name);
        write(m_root + "/.env");
        write(m_root + "/.hid/x.txt");
        write(m_root + "/sub/.secret.txt");
        write(m_extra + "/e.txt");
        write(m_outside + "/o.txt");
        QVERIFY(QFile::link(m_root + "/sub", m_root + "/linkIn"));
        QVERIFY(QFile::link(m_outside + "/o.txt", m_root + "/linkOut"));
        QVERIFY(QFile::link(m_outside, m_root + "/linkOutDir"));
        // Ignore files at three levels; only those from the search folder down may hold.
        write(m_root + "/.gitignore", "*.tmp\ngen/\n");
        write(m_root + "/gen/g.txt");
        // If this file were read and its rule held beyond gen, a/b/x.tmp would come back.
        write(m_root + "/gen/.gitignore", "!*.tmp\n");
        write(m_root + "/a/.gitignore", "*.log\n");
        write(m_root + "/a/b/.gitignore", "*.bak\n");
        // x.log, x.tmp and x.bak are ignored by the rules of a, the root and a/b in turn. y.bak
        // shows that the rule of a/b reaches below it.
        for (const char *name : {"a/b/x.log", "a/b/x.tmp", "a/b/x.bak", "a/b/c/y.bak", "a/b/c/y.txt"})
            write(m_root + "/" + name);
    }

    void orderSkipsHiddenAndLinks()
    {
        // The folders go in the order given, each level by level, so e.txt comes last and a/b/c
        // after sub/deep. a/b itself adds nothing, as its three files are ignored. linkIn is
        // listed but not entered, or linkIn/z.txt would appear too.
        const QStringList seen = walk({m_root, m_extra}, IgnoreMatcher::loadFromWorkspace(m_root));
        // a/.gitignore holds below "a" here; "gen/" is ignored and not entered.
        const QStringList expected{"A.txt",          "a.txt",       "b.txt", "linkIn", "sub/z.txt",
                                   "sub/deep/d.txt", "a/b/c/y.txt", "e.txt"};
        QCOMPARE(seen.join(','), expected.join(','));
    }

    void explicitSkipNamedFolderIsWalked()
    {
        // No rules: the skip name alone keeps the nested node_modules out.
        const QStringList seen = walk({m_root + "/node_modules/left-pad"}, IgnoreMatcher());
        QCOMPARE(seen, QStringList{"index.js"});
    }

    void shouldSkipDirName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("skipped");
        QTest::newRow("lower") << "build" << true;
        QTest::newRow("Build") << "Build" << true;
        QTest::newRow("TARGET") << "TARGET" << true;
        QTest::newRow("Node_Modules") << "Node_Modules" << true;
        QTest::newRow("cmakefiles") << "cmakefiles" << true;
        QTest::newRow("other") << "builds" << false;
    }
    void shouldSkipDirName()
    {
        QFETCH(QString, name);
        QFETCH(bool, skipped);
        QCOMPARE(SearchInternal::shouldSkipDirName(name), skipped);
    }

    void searchFolderBelowIgnoreFiles()
    {
        // a/.gitignore is above the search folder and is not read: x.log stays.
        const QStringList seen = walk({m_root + "/a/b"}, IgnoreMatcher::loadFromWorkspace(m_root));
        // x.tmp falls to the root's rules, loaded beforehand; x.bak and c/y.bak fall to
        // a/b/.gitignore, read by the walk.
        QCOMPARE(seen.join(','), QStringLiteral("x.log,c/y.txt"));
    }

    void listingMatchesQDir_data()
    {
        QTest::addColumn<QByteArrayList>("entries");
        QTest::newRow("name order")
            << QByteArrayList{"f:b", "f:B", "f:a", "f:A.txt", "f:a.txt", "f:_x", "f:0", "f:10",
                              "f:9", "f: lead", "f:trail ", "f:e", "f:\xc3\xa9", "f:z",
                              "f:\xf0\x9f\x98\x80", "f:\xef\xbd\xb1", "f:new\nline", "d:sub",
                              "f:sub/x", "d:Sub", "f:Sub/y", "d:sub/deep", "f:sub/deep/z"};
        // FF and FE do not occur in UTF-8; decoded with U+FFFD, bad\xff and bad\xfe would become
        // one name.
        QTest::newRow("names that do not decode")
            << QByteArrayList{"f:bad\xff", "f:bad\xfe", "d:dir\xff", "f:dir\xff/in.txt",
                              "f:ok.txt", "l:out\xff>@out/o.txt", "l:in\xfe>ok.txt", "d:sub",
                              "f:sub/\xc0\xaf", "f:sub/plain"};
        // Listed are real.txt, tofile, chain, sub/x and, as "other", todir and tofifo. The pipe,
        // broken link, loop, hidden entries and empty folder give no line.
        QTest::newRow("special entries and links")
            << QByteArrayList{"p:fifo", "l:broken>missing", "l:tofile>real.txt", "l:todir>sub",
                              "l:tofifo>fifo", "l:loop>loop", "l:chain>tofile", "f:real.txt",
                              "d:sub", "f:sub/x", "f:.hidden", "d:.hdir", "f:.hdir/y",
                              "l:.hlink>real.txt", "d:empty"};
        // f.txt and sub/back remain, the latter leading from sub up to the root's f.txt. The other
        // links end in the outside folder.
        QTest::newRow("links out of the root")
            << QByteArrayList{"l:outfile>@out/o.txt", "l:outdir>@out", "l:up>../outside/o.txt",
                              "d:sub", "l:sub/back>../f.txt", "l:sub/upout>../../outside",
                              "f:f.txt"};
        QByteArrayList many{"d:big"};
        // 3001 is prime, so the 3000 numbers differ and no name repeats, but they come scrambled:
        // i = 1 gives 1917, "1h9" in base 36, and so "1h9x"; i = 2 gives 833 and "n5x".
        for (int i = 0; i < 3000; ++i)
            many << "f:big/" + QByteArray::number((i * 7919) % 3001, 36) + (i % 3 ? "x" : "X");
        QTest::newRow("a large folder") << many;
    }
    void listingMatchesQDir()
    {
        QFETCH(QByteArrayList, entries);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The guard below holds base by reference, so base must come first: locals go in reverse
        // order, and the tree is removed before base and dir are.
        const QString base = QFileInfo(dir.path()).canonicalFilePath();
        const QString root = base + "/ws";
        // QTemporaryDir cannot remove names that do not decode: all go by their bytes.
        const auto removeAll = qScopeGuard([&] {
            ::nftw(QFile::encodeName(base).constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
        });
        // Comes after the guard, since a failing QVERIFY returns at once and the tree must still
        // be removed.
        QVERIFY(QDir().mkpath(root));
        write(base + "/outside/o.txt");
        for (const QByteArray &entry : entries) {
            QVERIFY2(makeEntry(QFile::encodeName(root), entry, QFile::encodeName(base + "/outside")),
                     entry.constData());
        }
        QStringList seen;
        WorkspaceSearchOutcome outcome;
        IgnoreMatcher matcher;
        // With no rules and a visitor that drops nothing, the list shows what the walk itself
        // chooses.
        walkSearchRoots({root}, root, {root}, matcher, {},
                        [&](const SearchWalkEntry &entry) {
                            seen << QStringList{entry.relative(), entry.isFile() ? "file" : "other",
                                                entry.path(), entry.workspaceRelative()}
                                        .join('|');
                            return false;
                        },
                        outcome);
        // Every entry by its own bytes, as QDir lists those it can spell.
        QCOMPARE(seen, walkedByBytes(root));
        // One undecodable name in a row rules out the QDir comparison for the whole row.
        if (!std::any_of(entries.cbegin(), entries.cend(), [](const QByteArray &entry) {
                return FileNameBytes::holdsRawBytes(FileNameBytes::decode(entry));
            }))
            QCOMPARE(seen, walkedThroughQDir(root));
    }

    void cancelAtOnce()
    {
        WorkspaceSearchOutcome outcome;
        // The cancel function answers true at its first call, so the walk must ask it before
        // visiting an entry.
        const QStringList seen =
            walk({m_root}, IgnoreMatcher::loadFromWorkspace(m_root), [] { return true; }, &outcome);
        QVERIFY(seen.isEmpty());
        QVERIFY(outcome.cancelled);
        QCOMPARE(outcome.error_code, QStringLiteral("cancelled"));
        QCOMPARE(outcome.error_message, QStringLiteral("Cancelled"));
        QVERIFY(outcome.hits.isEmpty());
    }
};

QTEST_GUILESS_MAIN(SearchWalkTest)
#include "tst_searchwalk.moc"
