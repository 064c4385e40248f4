// The workspace's backend swapped again and again while the explorer lists and the code index
// walks: a job keeps the backend it started with alive, and every swapped-out backend is freed
// once its last job ends.

#include "EditorTestKit.h"
#include "ExplorerTestKit.h"

#include "index/RetrievalEngine.h"
#include "ui/editor/FileExplorerWidget.h"
#include "workspace/LocalFileBackend.h"
#include "workspace/WorkspaceHandle.h"
#include "support/TestSupport.h"

#include <QAtomicInt>
#include <QHash>
#include <QMutex>
#include <QTest>
#include <QThread>

namespace {

// The backends alive and the calls running in each. One destroyed while a call of its own
// runs is the fault looked for.
struct Census
{
    QMutex mutex;
    QHash<const void *, int> running; // guarded by mutex
    int alive = 0;                    // guarded by mutex
    int destroyedWhileRunning = 0;    // guarded by mutex
    int offThreadCalls = 0;           // guarded by mutex

    int aliveNow()
    {
        QMutexLocker lock(&mutex);
        return alive;
    }
};

Census &census()
{
    static Census c;
    return c;
}

// A local folder served as if it were a host's, each listing and read made a little slower
// so that swaps land while they run.
class SwappedBackend : public LocalFileBackend
{
public:
    SwappedBackend()
        : LocalFileBackend(TestSupport::looseWatch())
    {
        QMutexLocker lock(&census().mutex);
        ++census().alive;
    }
    ~SwappedBackend() override
    {
        QMutexLocker lock(&census().mutex);
        --census().alive;
        if (census().running.value(this) > 0)
            ++census().destroyedWhileRunning;
        census().running.remove(this);
    }
    bool isRemote() const override { return true; }
    // A host answers for its folder before the workspace gives the backend its root; this
    // stand-in on the local disk, which refuses every path without one, is given that folder.
    void setRoot(const QString &root) override { LocalFileBackend::setRoot(root.isEmpty() ? hostFolder : root); }
    static inline QString hostFolder;
    QList<FileListEntry> list(const QString &dirPath, const FileListOptions &options,
                              FileIoResult *result) const override
    {
        const Call call(this);
        return LocalFileBackend::list(dirPath, options, result);
    }
    FileIoResult read(const QString &path, qint64 offset, qint64 maxBytes) const override
    {
        const Call call(this);
        return LocalFileBackend::read(path, offset, maxBytes);
    }

private:
    struct Call
    {
        const void *backend;
        explicit Call(const void *b) : backend(b)
        {
            {
                QMutexLocker lock(&census().mutex);
                ++census().running[backend];
                if (QThread::currentThread() != QCoreApplication::instance()->thread())
                    ++census().offThreadCalls;
            }
            QThread::usleep(300);
        }
        ~Call()
        {
            QMutexLocker lock(&census().mutex);
            --census().running[backend];
        }
    };
};

} // namespace

class TestBackendSwap : public QObject
{
    Q_OBJECT

private slots:
    void swappedWhileListingAndIndexing();
};

void TestBackendSwap::swappedWhileListingAndIndexing()
{
    UiTestKit::settings()->setPreference(QStringLiteral("worktree_cleanup_interval_hours"), 0);
    UiTestKit::settings()->setPreference(QStringLiteral("indexing_enabled"), true);
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    for (int f = 0; f < 4; ++f) {
        for (int i = 0; i < 6; ++i) {
            const QString path = QStringLiteral("%1/d%2/f%3.txt").arg(root).arg(f).arg(i);
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("needle " + QByteArray::number(i));
        }
    }
    QAtomicInt rebuilds;
    RetrievalEngine::rebuildLockedHook = [&rebuilds] { rebuilds.fetchAndAddRelaxed(1); };
    RetrievalEngine *engine = UiTestKit::app()->retrievalEngine();
    WorkspaceService *workspace = EditorTestKit::workspace();

    {
        FileExplorerWidget explorer(EditorTestKit::editorServices());
        ExplorerTestKit::Parts parts(&explorer);
        const WorkspaceHandle handle = WorkspaceHandle::parse(QStringLiteral("ssh+devbox://") + root);
        SwappedBackend::hostFolder = root;
        for (int i = 0; i < 200; ++i) {
            QVERIFY(workspace->openSsh(handle, new SwappedBackend).ok);
            // The explorer relists the root on the change; a second folder as well now and then.
            if (i % 3 == 0)
                parts.model()->ensurePath(root + QStringLiteral("/d1/f0.txt"));
            engine->scheduleRebuild();
            if (i % 4 == 0)
                QTest::qWait(1); // runs the deliveries and the pending deletions
            else
                QCoreApplication::processEvents();
        }
        workspace->close();
        QTRY_COMPARE_WITH_TIMEOUT(census().aliveNow(), 0, 30000);
    }
    RetrievalEngine::rebuildLockedHook = nullptr;

    QMutexLocker lock(&census().mutex);
    QCOMPARE(census().destroyedWhileRunning, 0);
    // The jobs did run, on other threads, while the swaps went on.
    QVERIFY2(census().offThreadCalls > 200, qPrintable(QString::number(census().offThreadCalls)));
    QVERIFY(rebuilds.loadRelaxed() > 0);
}

VORLIX_UI_TEST_MAIN(TestBackendSwap)
#include "tst_backend_swap.moc"
