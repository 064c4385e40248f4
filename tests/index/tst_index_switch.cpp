// The index's off switch on every road that changes it, and what one change costs: with
// indexing off nothing is read, held or written; with it on a new folder reads no file and
// an edit reads the edited file alone.
#include "RetrievalTestKit.h"

#include "../settings/SettingsProbe.h"

using namespace RetrievalTestKit;

namespace {

// Files of a small repository, committed on "main"; "other" changes one and adds one.
void makeRepository(const WorkspaceFixture &fixture)
{
    const QString root = fixture.root();
    fixture.write("a.py", "def alpha():\n    return 1\n");
    fixture.write("notes.md", "## Notes\n\nplain words\n");
    fixture.write("d/e/f/b.py", "def beta():\n    return 2\n");
    initRepo(root);
    git(root, {"checkout", "-q", "-b", "other"});
    fixture.write("d/e/f/b.py", "def gamma():\n    return 3\n");
    fixture.write("c.py", "def delta():\n    return 4\n");
    git(root, {"add", "-A"});
    git(root, {"commit", "-q", "-m", "other"});
    git(root, {"checkout", "-q", "main"});
}

bool hasIndexFolder(const QString &root)
{
    return QFileInfo::exists(root + "/.git/vorlix") || QFileInfo::exists(root + "/.vorlix/index");
}

} // namespace

class IndexSwitchTest : public QObject
{
    Q_OBJECT

private:
    SettingsFixture m_settings;

private slots:
    void initTestCase() { SettingsFixture::setIdentity(); }
    void init() { m_settings.open(); }
    void cleanup() { m_settings.close(); }

    void roads_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<QString>("change");
        for (const bool on : {true, false}) {
            for (const char *change : {"file edited", "file added", "folder created at the root",
                                       "folder created deep", "branch switched"}) {
                QTest::newRow(qPrintable(QString("%1, %2").arg(on ? "on" : "off", change)))
                    << on << QString(change);
            }
        }
    }
    void roads()
    {
        QFETCH(bool, on);
        QFETCH(QString, change);
        m_settings.settings().setPreference(QStringLiteral("indexing_enabled"), on);
        Opened o;
        const CountingBackend *counted = CountingBackend::install(o.fixture.workspace());
        makeRepository(o.fixture);
        const QString root = o.fixture.root();
        o.engine->rebuild();
        // rebuild() arms the watches at once; the pump adds them a few at a time.
        QTRY_VERIFY_WITH_TIMEOUT(o.engine->queuedWatchMutations() == 0, 10000);
        QCOMPARE(hasIndexFolder(root), on);
        QCOMPARE(RetrievalEngineTestAccess::chunkIdsByPath(*o.engine).isEmpty(), !on);
        QCOMPARE(o.engine->watchedPaths().isEmpty(), !on);
        const int reads = counted->reads();
        const int runs = o.engine->rebuildRuns();
        const int generation = RetrievalEngineTestAccess::generation(*o.engine);
        const int files = o.fixture.workspace()->codebaseIndexHint().indexedFiles;

        // The change on disk, then the notices the watcher or the file backend gives for it.
        QStringList noticed;
        if (change == "file edited") {
            o.fixture.write("a.py", "def epsilon():\n    return 5\n");
            noticed << o.fixture.path("a.py");
        } else if (change == "file added") {
            o.fixture.write("d/added.py", "def eta():\n    return 7\n");
            noticed << o.fixture.path("d/added.py");
        } else if (change == "folder created at the root") {
            QVERIFY(o.fixture.mkdir("fresh"));
            noticed << root << o.fixture.path("fresh");
        } else if (change == "folder created deep") {
            QVERIFY(o.fixture.mkdir("d/e/f/g"));
            noticed << o.fixture.path("d/e/f") << o.fixture.path("d/e/f/g");
        } else {
            git(root, {"checkout", "-q", "other"});
            noticed << root + "/.git/HEAD";
        }
        for (const QString &path : std::as_const(noticed))
            o.engine->noteFileChanged(path);
        if (change == "branch switched" && on)
            QTRY_VERIFY_WITH_TIMEOUT(o.engine->rebuildRuns() > runs, 10000);
        else
            o.engine->flush();
        o.engine->waitForPersisted();
        // Whatever the watcher reports of the same change is applied too before counting.
        QTRY_VERIFY_WITH_TIMEOUT(o.engine->pendingCount() == 0, 10000);
        o.engine->flush();
        o.engine->waitForPersisted();

        const int read = counted->reads() - reads;
        if (!on) {
            QCOMPARE(read, 0);
            QVERIFY(!hasIndexFolder(root));
            QVERIFY(RetrievalEngineTestAccess::chunkIdsByPath(*o.engine).isEmpty());
            QCOMPARE(RetrievalEngineTestAccess::generation(*o.engine), generation);
            QCOMPARE(o.engine->rebuildRuns(), runs);
            return;
        }
        // The status counts what the index holds after the change.
        const int now = o.fixture.workspace()->codebaseIndexHint().indexedFiles;
        QCOMPARE(now, o.engine->indexedFileCount());
        if (change == "file added") {
            QCOMPARE(read, 1);
            QCOMPARE(now, files + 1);
        } else if (change == "file edited") {
            QCOMPARE(read, 1);
            bool found = false;
            for (const CodebaseHit &hit : o.engine->hybridSearch("epsilon", 5))
                found = found || hit.path == "a.py";
            QVERIFY(found);
        } else if (change == "branch switched") {
            const QString head = git(root, {"rev-parse", "HEAD"});
            QTRY_COMPARE_WITH_TIMEOUT(o.engine->ngramRevision(), head, 10000);
            QVERIFY(RetrievalEngineTestAccess::chunkIdsByPath(*o.engine).contains("c.py"));
        } else {
            // A folder that holds nothing new costs no read.
            QCOMPARE(read, 0);
        }
    }

    // A folder deleted while open, and the notices of its going, leave no folder behind.
    void deletedFolderIsNotMadeAgain()
    {
        m_settings.settings().setPreference(QStringLiteral("indexing_enabled"), true);
        Opened o;
        makeRepository(o.fixture);
        const QString root = o.fixture.root();
        o.engine->rebuild();
        o.engine->waitForPersisted();
        QVERIFY(hasIndexFolder(root));

        QVERIFY(QDir(root).removeRecursively());
        for (const QString &path : {root + "/.git/HEAD", root, o.fixture.path("d/e/f")})
            o.engine->noteFileChanged(path);
        o.engine->flush();
        o.engine->rebuild();
        o.engine->waitForPersisted();
        QTRY_VERIFY_WITH_TIMEOUT(o.engine->pendingCount() == 0, 10000);
        o.engine->flush();
        o.engine->waitForPersisted();
        QVERIFY(!QFileInfo::exists(root));
    }

    // Switched off at run time, the index lets go of what it holds and of its watches, and
    // keeps nothing current from then on.
    void switchedOffLetsGo()
    {
        m_settings.settings().setPreference(QStringLiteral("indexing_enabled"), true);
        Opened o;
        makeRepository(o.fixture);
        o.engine->rebuild();
        QTRY_VERIFY_WITH_TIMEOUT(o.engine->queuedWatchMutations() == 0, 10000);
        QVERIFY(!o.engine->watchedPaths().isEmpty());
        QCOMPARE(o.fixture.workspace()->codebaseIndexHint().state(), QStringLiteral("ready"));
        const QString folder = RetrievalEngine::indexRoot(o.fixture.root(),
                                                          o.engine->ngramRevision(), false);
        const QDateTime written = QFileInfo(folder + "/chunks.json").lastModified();

        m_settings.settings().setPreference(QStringLiteral("indexing_enabled"), false);
        const CountingBackend *counted = CountingBackend::install(o.fixture.workspace());
        o.engine->rebuild();
        QTRY_VERIFY_WITH_TIMEOUT(o.engine->watchedPaths().isEmpty(), 10000);
        QVERIFY(RetrievalEngineTestAccess::chunkIdsByPath(*o.engine).isEmpty());
        QCOMPARE(o.engine->indexedFileCount(), 0);
        QCOMPARE(o.fixture.workspace()->codebaseIndexHint().state(), QStringLiteral("off"));

        const int reads = counted->reads();
        o.fixture.write("a.py", "def zeta():\n    return 6\n");
        o.engine->noteFileChanged(o.fixture.path("a.py"));
        o.engine->noteFileChanged(o.fixture.root());
        o.engine->flush();
        o.engine->waitForPersisted();
        QCOMPARE(counted->reads(), reads);
        QCOMPARE(QFileInfo(folder + "/chunks.json").lastModified(), written);
        QVERIFY(o.engine->hybridSearch("zeta", 5).isEmpty());
    }
};

QTEST_MAIN(IndexSwitchTest)
#include "tst_index_switch.moc"
