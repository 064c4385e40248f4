// The search walk over a real tree: order, skip names, hidden entries, links into and out of
// the roots, and ignore files by where the walk starts.
#include "search/SearchInternal.h"
#include "workspace/IgnoreMatcher.h"
#include "workspace/PathGuard.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace SearchInternal;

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
        write(m_root + "/gen/.gitignore", "!*.tmp\n");
        write(m_root + "/a/.gitignore", "*.log\n");
        write(m_root + "/a/b/.gitignore", "*.bak\n");
        for (const char *name : {"a/b/x.log", "a/b/x.tmp", "a/b/x.bak", "a/b/c/y.bak", "a/b/c/y.txt"})
            write(m_root + "/" + name);
    }

    void orderSkipsHiddenAndLinks()
    {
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
        QCOMPARE(seen.join(','), QStringLiteral("x.log,c/y.txt"));
    }

    void cancelAtOnce()
    {
        WorkspaceSearchOutcome outcome;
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
