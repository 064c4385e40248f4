// Code applied from a code card to a workspace file, local and remote, and undone from the
// review strip.

#include "support/ChatTestServices.h"
#include "ChatTurnKit.h"

#include "core/HostRequestPool.h"
#include "workspace/LocalFileBackend.h"
#include "support/TestSupport.h"

#include <QMultiHash>
#include <QMutex>
#include <QSemaphore>
#include <QThread>

namespace {

// A file that cannot be opened reads as an empty array, the same as an empty file, so a test that
// expects empty content must check separately that the file exists.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The local disk behind a backend that says it is remote; notes the threads that wrote.
class RemoteLikeBackend : public LocalFileBackend
{
public:
    RemoteLikeBackend()
        : LocalFileBackend(TestSupport::looseWatch())
    {
    }
    bool isRemote() const override { return true; }
    FileIoResult write(const QString &path, const QByteArray &bytes, WriteMode mode) override
    {
        {
            // Writes arrive on pool threads while the test thread reads the hash, so both sides
            // take this mutex. The scope ends before the disk write, which runs unlocked.
            QMutexLocker lock(&mutex);
            // insert() on a multi hash keeps earlier entries, so two writes to one path leave two
            // values and a repeated write shows up in the count.
            writeThreads.insert(path, QThread::currentThread());
        }
        return LocalFileBackend::write(path, bytes, mode);
    }
    QMutex mutex;
    // Other services store their files through the workspace's backend too.
    QMultiHash<QString, QThread *> writeThreads;
};

// Holds every thread of the host pool until released, so queued host requests have not
// started.
class PoolHold
{
public:
    // Starts as many blocking jobs as the pool has threads and returns only when all of them are
    // running. With a maximum of 4, four jobs each release one permit and acquire(4) waits for the
    // fourth. A job queued afterwards finds no free thread.
    PoolHold()
    {
        m_count = HostRequestPool::pool()->maxThreadCount();
        for (int i = 0; i < m_count; ++i)
            HostRequestPool::pool()->start([this] {
                m_started.release();
                m_gate.acquire();
            });
        m_started.acquire(m_count);
    }
    ~PoolHold() { release(); }
    void release()
    {
        m_gate.release(m_count);
        // Zeroed so that the destructor, coming after an explicit release(), adds no further
        // permits.
        m_count = 0;
    }

private:
    int m_count = 0;
    QSemaphore m_started;
    QSemaphore m_gate;
};

} // namespace

// All cases share one workspace root, set up once, and files written by one case stay there for
// the next, so each case uses its own file names. The page and its conversation are new in each
// case.
class TestChatApplyCode : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_kit.start(&error), qPrintable(error));
        QVERIFY(m_outside.isValid());
        // Makes "link" inside the root point at the outside directory, which the "through a link"
        // row needs.
        QVERIFY(QFile::link(outside(), QDir(m_kit.root()).filePath("link")));
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("lines");
        // An empty list means the blank path is dropped without any system line.
        QTest::newRow("blank") << "  " << QStringList{};
        QTest::newRow("dot dot") << "../x.txt" << QStringList{"Apply failed: Path escapes the workspace root"};
        QTest::newRow("absolute outside") << "<out>/x.txt"
                                          << QStringList{"Apply failed: Path escapes the workspace root"};
        // The part of the path that exists leads out through a link.
        QTest::newRow("through a link") << "link/new/x.txt"
                                        << QStringList{"Apply failed: Path escapes the workspace root"};
        // An absolute path gets no folders made for it, even inside the root; the relative
        // "new/dir/x.txt" in writes_data() does.
        QTest::newRow("absolute missing parent") << "<root>/missing/x.txt"
                                                 << QStringList{"Apply failed: Parent directory does not exist"};
    }
    void refusals()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, lines);
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        QVERIFY(ChatTurnKit::openReplayed(page));
        QSignalSpy applied(&page, &ChatPage::fileAppliedRequested);
        a.onApplyCode(fill(path), QStringLiteral("code"));
        QCOMPARE(ChatTurnKit::systemLines(a), lines);
        QCOMPARE(applied.size(), 0);
        // The outside directory must still be empty, which shows that neither a file nor the "new"
        // folder was made through the link.
        QCOMPARE(QDir(outside()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QVERIFY(!QFileInfo::exists(QDir(m_kit.root()).filePath("missing")));
    }

    void noWorkspace()
    {
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        QVERIFY(ChatTurnKit::openReplayed(page));
        // Closed only after the page is open, so the refusal has to come from a check made when
        // the code is applied.
        QVERIFY(m_kit.closeWorkspace());
        a.onApplyCode(QStringLiteral("x.txt"), QStringLiteral("code"));
        // The lines are copied and the workspace reopened before comparing, because a failed
        // QCOMPARE returns at once and would leave later cases without a workspace.
        const QStringList lines = ChatTurnKit::systemLines(a);
        QVERIFY(m_kit.openWorkspace());
        QCOMPARE(lines, QStringList{"Open a workspace before applying code."});
    }

    void writes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("code");
        QTest::newRow("new folders") << "new/dir/x.txt" << "int x = 1;";
        // CRLF, a tab, a two-byte UTF-8 letter and trailing newlines must all survive: 8
        // characters become 9 bytes on disk.
        QTest::newRow("exact bytes") << "exact.txt" << "a\r\nb\tü\n\n";
        QTest::newRow("empty") << "empty.txt" << "";
    }
    void writes()
    {
        QFETCH(QString, path);
        QFETCH(QString, code);
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        QVERIFY(ChatTurnKit::openReplayed(page));
        QSignalSpy applied(&page, &ChatPage::fileAppliedRequested);
        a.onApplyCode(path, code);
        const QString target = QDir(m_kit.root()).filePath(path);
        QCOMPARE(ChatTurnKit::systemLines(a), QStringList());
        // Checked without waiting: with the local backend the write and the signal are done before
        // onApplyCode() returns.
        QCOMPARE(applied.size(), 1);
        QCOMPARE(applied.at(0).at(0).toString(), target);
        // Needed for the "empty" row, where readFile() would give the same result for a missing
        // file.
        QVERIFY(QFileInfo(target).isFile());
        QCOMPARE(readFile(target), code.toUtf8());
    }

    // The old text of a replaced file is kept by the review strip, and Undo All brings it back.
    void undoFromReview()
    {
        const QString target = QDir(m_kit.root()).filePath("kept.txt");
        QVERIFY(ChatTurnKit::writeFile(target, "old text\n"));
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        QVERIFY(ChatTurnKit::openReplayed(page));
        a.onApplyCode(QStringLiteral("kept.txt"), QStringLiteral("new text\n"));
        QCOMPARE(readFile(target), QByteArray("new text\n"));
        QCoreApplication::processEvents();
        QCOMPARE(a.reviewChanges().size(), 1);
        const FileChangeRecord record = a.reviewChanges().at(0);
        QCOMPARE(record.absolutePath, target);
        QCOMPARE(record.path, QStringLiteral("kept.txt"));
        QCOMPARE(record.before, QStringLiteral("old text\n"));
        QCOMPARE(record.after, QStringLiteral("new text\n"));
        QVERIFY(!record.created);
        QVERIFY(!record.staged);
        UiTestKit kit;
        // Registered before the undo, since the confirmation box opens and is answered inside
        // undoAllReviewChanges().
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::Yes);
        a.undoAllReviewChanges();
        QVERIFY(box->seen);
        // The verdict runs on the ledger's own threads.
        QTRY_COMPARE_WITH_TIMEOUT(readFile(target), QByteArray("old text\n"), 20000);
    }

    void remote()
    {
        WorkspaceService *workspace = ChatTurnKit::workspace();
        auto *backend = new RemoteLikeBackend;
        workspace->setFileBackend(backend);
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        QVERIFY(ChatTurnKit::openReplayed(page));
        QSignalSpy applied(&page, &ChatPage::fileAppliedRequested);
        a.onApplyCode(QStringLiteral("remote.txt"), QStringLiteral("over there"));
        // The remote write runs off this thread, so the signal has to be waited for.
        QTRY_COMPARE(applied.size(), 1);
        const QString target = QDir(m_kit.root()).filePath("remote.txt");
        QCOMPARE(applied.at(0).at(0).toString(), target);
        QCOMPARE(readFile(target), QByteArray("over there"));
        {
            QMutexLocker lock(&backend->mutex);
            const QList<QThread *> threads = backend->writeThreads.values(target);
            QCOMPARE(threads.size(), 1);
            QVERIFY(threads.at(0) != QThread::currentThread());
        }

        // Closed before the job starts: nothing is written.
        QPointer<IFileBackend> guard(backend);
        {
            // The order matters: with the pool held first, the apply can only queue its job, and
            // the backend is then replaced and destroyed before that job can start.
            PoolHold hold;
            a.onApplyCode(QStringLiteral("late.txt"), QStringLiteral("late"));
            workspace->restoreLocalFileBackend();
            // Freed once its last holder lets go, as the workspace frees a backend.
            QTRY_VERIFY(!guard);
        }
        HostRequestPool::pool()->waitForDone(5000);
        // Being the whole list, this also shows that the earlier successful apply added no system
        // line.
        QTRY_COMPARE(ChatTurnKit::systemLines(a), QStringList{"Apply failed: workspace closed"});
        // Still the one signal from "remote.txt".
        QCOMPARE(applied.size(), 1);
        QVERIFY(!QFileInfo::exists(QDir(m_kit.root()).filePath("late.txt")));
    }

private:
    // Canonical, so links in the temporary directory's own path are already resolved.
    QString outside() const { return QDir(m_outside.path()).canonicalPath(); }
    // Paths known only at run time stand in the data rows as markers; "<out>/x.txt" becomes the
    // outside directory followed by "/x.txt". The text is taken by value because replace() edits
    // it in place.
    QString fill(QString text) const
    {
        return text.replace(QStringLiteral("<root>"), m_kit.root())
            .replace(QStringLiteral("<out>"), outside());
    }

    ChatTurnKit m_kit;
    QTemporaryDir m_outside;
};

VORLIX_UI_TEST_MAIN(TestChatApplyCode)
#include "tst_chatapplycode.moc"
