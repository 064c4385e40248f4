/*
 * Checks AgentChangeReview::accept() and reject() against the running application's own workspace,
 * store of pending writes and event bus. The tests work on a single file, f.txt, in a temporary
 * folder that is opened once as the workspace. Typically a test sets the disk, stages a write or
 * builds a record, makes the call, and then looks at the result, the error, the disk, the store
 * and the published events. As the services are shared by all tests, init() clears the file and
 * the store and marks the place in the event stream, and cleanup() puts the normal file backend
 * back.
 */
#include "support/FailingFileBackend.h"

#include "core/EventBus.h"
#include "app/VorlixApp.h"
#include "workspace/AgentChangeReview.h"
#include "workspace/LocalFileBackend.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/WorkspaceService.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The application is created in main() before the tests run and outlives the test object, so the
// services reached through it are the same ones in each test.
VorlixApp *app()
{
    return VorlixApp::instance();
}

// Marks "no file on disk" in the tables.
const QByteArray kAbsent = QByteArrayLiteral("<absent>");

// Returns text and not bytes, because PendingWrite keeps its base digest as a QString.
QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

// Qt Test runs initTestCase() once, and init() and cleanup() around each test function and each
// data row, so a row starts without the file, without staged writes and with a fresh event mark.
class TestChangeReview : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void accept_data();
    void accept();
    void acceptOfWrittenChangeDoesNothing();
    void acceptPublishesOneEvent();
    void acceptKeepsEntryWhenWriteFails();
    void reject_data();
    void reject();
    void rejectOfStagedChangeLeavesDisk();
    void rejectOfBinarySnapshotNeedsNoBackend();

private:
    // Valid only once initTestCase() has set m_root.
    QString file() const { return m_root + QStringLiteral("/f.txt"); }
    void putDisk(const QByteArray &bytes) const;
    QByteArray disk() const;
    QList<BusEvent> writtenEvents() const;

    // Owns the folder on disk and removes it when the test object is destroyed.
    QTemporaryDir m_dir;
    QString m_root;
    // Sequence number of the last event before the current test; writtenEvents() counts only what
    // came after it.
    qint64 m_seqBefore = 0;
};

void TestChangeReview::initTestCase()
{
    QVERIFY(app());
    // Symbolic links are resolved first, as the temporary folder may lie behind one, and the paths
    // built from m_root are compared as plain strings with those in the store and the events.
    m_root = QDir(m_dir.path()).canonicalPath();
    const WorkspaceOpenResult opened = app()->workspaceService()->open(m_root);
    QVERIFY2(opened.ok, qPrintable(opened.errorMessage));
}

void TestChangeReview::init()
{
    QFile::remove(file());
    app()->pendingWrites()->clearAll();
    const QList<BusEvent> all = app()->eventBus()->eventsAfter(0, 100000);
    // The bus keeps the events of earlier rows, so the newest number is remembered instead of
    // expecting an empty stream. Zero serves for a bus with no events yet.
    m_seqBefore = all.isEmpty() ? 0 : all.last().seq;
}

void TestChangeReview::cleanup()
{
    WorkspaceService *ws = app()->workspaceService();
    // Only a test that installed another backend needs this. The cast gives null for any other
    // class, and a new local backend, owned by the service, takes over before the next test.
    if (!qobject_cast<LocalFileBackend *>(ws->fileBackend()))
        ws->setFileBackend(new LocalFileBackend(*ws->workspaceWatch(), ws));
}

void TestChangeReview::putDisk(const QByteArray &bytes) const
{
    // Removing first is what makes the absent case work; an empty array, by contrast, goes on to
    // create an empty file.
    QFile::remove(file());
    if (bytes == kAbsent)
        return;
    QFile f(file());
    // A failed check returns from this helper only; the calling test carries on, already marked as
    // failed.
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The file is flushed and closed when f goes out of scope, so the bytes are on disk before the
    // call under test reads them.
    f.write(bytes);
}

QByteArray TestChangeReview::disk() const
{
    QFile f(file());
    // A file that cannot be opened reads as the marker and an empty one as an empty array, so the
    // tables can tell the two apart.
    if (!f.open(QIODevice::ReadOnly))
        return kAbsent;
    return f.readAll();
}

QList<BusEvent> TestChangeReview::writtenEvents() const
{
    QList<BusEvent> out;
    for (const BusEvent &e : app()->eventBus()->eventsAfter(m_seqBefore, 100000)) {
        if (e.type == QLatin1String("workspace.file_written"))
            out << e;
    }
    return out;
}

void TestChangeReview::accept_data()
{
    // The rows vary what is on disk against the recorded base. The staged text is "store text"
    // throughout, so diskAfter shows either that or the bytes that were there before.
    QTest::addColumn<QByteArray>("onDisk");
    QTest::addColumn<bool>("inStore");
    QTest::addColumn<QString>("beforeText");
    QTest::addColumn<bool>("beforeBinary");
    QTest::addColumn<QString>("beforeSha256");
    QTest::addColumn<bool>("created");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QByteArray>("diskAfter");

    const QString none;
    QTest::newRow("base holds: store text wins over the record")
        << QByteArray("old") << true << "old" << false << none << false << true << none
        << QByteArray("store text");
    // The recorded base has no byte order mark and the disk has one; they still count as equal.
    // The new text is written without the mark.
    QTest::newRow("base with byte order mark")
        << QByteArray("\xEF\xBB\xBFold") << true << "old" << false << none << false << true << none
        << QByteArray("store text");
    QTest::newRow("edited after staging")
        << QByteArray("old, edited") << true << "old" << false << none << false << false
        << "file_changed" << QByteArray("old, edited");
    // A missing file does not match the base "old", and accepting must not bring it back with the
    // staged text.
    QTest::newRow("deleted after staging")
        << kAbsent << true << "old" << false << none << false << false << "file_changed" << kAbsent;
    // The disk still matches the base, so only the missing store entry can cause this refusal.
    QTest::newRow("no longer staged") << QByteArray("old") << false << "old" << false << none
                                      << false << false << "not_staged" << QByteArray("old");
    // For a binary base the text is just the placeholder "<binary>", so the digest decides. The
    // length of 6 is given because the data starts with a zero byte.
    QTest::newRow("digest matches") << QByteArray("\x00\x01 bin", 6) << true << "<binary>" << true
                                    << sha256(QByteArray("\x00\x01 bin", 6)) << false << true
                                    << none << QByteArray("store text");
    // One byte differs from the digested data, 02 in place of 01, and that is enough to refuse.
    QTest::newRow("digest differs") << QByteArray("\x00\x02 bin", 6) << true << "<binary>" << true
                                    << sha256(QByteArray("\x00\x01 bin", 6)) << false << false
                                    << "file_changed" << QByteArray("\x00\x02 bin", 6);
    // With neither usable text nor a digest there is nothing to compare the disk with, so the
    // change is refused and not assumed to fit.
    QTest::newRow("binary without digest")
        << QByteArray("\x00\x01", 2) << true << "<binary>" << true << none << false << false
        << "file_changed" << QByteArray("\x00\x01", 2);
    QTest::newRow("created, nothing there") << kAbsent << true << "" << false << none << true
                                            << true << none << QByteArray("store text");
    // An empty file holds nothing to lose and counts as nothing there, unlike the next row, where
    // four bytes are enough to refuse.
    QTest::newRow("created, empty file there") << QByteArray() << true << "" << false << none
                                               << true << true << none << QByteArray("store text");
    QTest::newRow("created, someone wrote it")
        << QByteArray("mine") << true << "" << false << none << true << false << "file_changed"
        << QByteArray("mine");
}

void TestChangeReview::accept()
{
    QFETCH(QByteArray, onDisk);
    QFETCH(bool, inStore);
    QFETCH(QString, beforeText);
    QFETCH(bool, beforeBinary);
    QFETCH(QString, beforeSha256);
    QFETCH(bool, created);
    QFETCH(bool, ok);
    QFETCH(QString, code);
    QFETCH(QByteArray, diskAfter);

    putDisk(onDisk);
    PendingWrite write;
    write.absolutePath = file();
    write.path = QStringLiteral("f.txt");
    write.beforeText = beforeText;
    write.stagedText = QStringLiteral("store text");
    write.created = created;
    write.beforeBinary = beforeBinary;
    write.beforeSha256 = beforeSha256;
    if (inStore)
        app()->pendingWrites()->stage(write);

    // Built from the same write even when it was not staged, so that row has a complete record and
    // lacks only its entry in the store.
    FileChangeRecord record = FileChangeRecord::fromPendingWrite(write);
    // Differs from the staged text on purpose: if accept() took the record's text, the disk would
    // show it.
    record.after = QStringLiteral("record text");
    QString error;
    QString errorCode;
    QCOMPARE(AgentChangeReview::accept(record, &error, &errorCode), ok);
    QCOMPARE(errorCode, code);
    QCOMPARE(disk(), diskAfter);
    if (code == QLatin1String("file_changed"))
        QCOMPARE(error,
                 QStringLiteral(
                     "The file has changed on disk since the agent's change; review it again."));
    if (code == QLatin1String("not_staged"))
        QCOMPARE(error, QStringLiteral("This change is no longer staged."));
    // A refusal keeps the staged write for another review.
    QCOMPARE(app()->pendingWrites()->has(file()), inStore && !ok);
    // A refused change must not announce a written file; an accepted one announces it exactly
    // once.
    QCOMPARE(writtenEvents().size(), ok ? 1 : 0);
}

void TestChangeReview::acceptOfWrittenChangeDoesNothing()
{
    putDisk("on disk");
    FileChangeRecord record;
    record.absolutePath = file();
    record.path = QStringLiteral("f.txt");
    record.after = QStringLiteral("other");
    // Not staged means the change is already on disk, so accept() reports success without writing.
    // The record's text differs from the disk to show that it is not written, and no event is
    // published.
    record.staged = false;
    QVERIFY(AgentChangeReview::accept(record));
    QCOMPARE(disk(), QByteArray("on disk"));
    QVERIFY(writtenEvents().isEmpty());
}

void TestChangeReview::acceptPublishesOneEvent()
{
    putDisk("old");
    PendingWrite write;
    write.absolutePath = file();
    write.path = QStringLiteral("f.txt");
    write.beforeText = QStringLiteral("old");
    write.stagedText = QStringLiteral("new");
    app()->pendingWrites()->stage(write);
    // A null error pointer changes nothing.
    QVERIFY(AgentChangeReview::accept(FileChangeRecord::fromPendingWrite(write), nullptr));
    QVERIFY(!app()->pendingWrites()->has(file()));
    const QList<BusEvent> events = writtenEvents();
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.first().taskId, QString());
    // The whole payload is compared, so an added or missing key fails as well as a wrong value.
    // "staged" is false because the text is on disk by then, and "from_accept" marks where the
    // write came from.
    const QJsonObject expected {{QStringLiteral("path"), QStringLiteral("f.txt")},
                                {QStringLiteral("absolute_path"), file()},
                                {QStringLiteral("created"), false},
                                {QStringLiteral("staged"), false},
                                {QStringLiteral("from_accept"), true}};
    QCOMPARE(events.first().payload, expected);
}

void TestChangeReview::acceptKeepsEntryWhenWriteFails()
{
    putDisk("old");
    WorkspaceService *ws = app()->workspaceService();
    auto *failing = new FailingFileBackend(ws);
    ws->setFileBackend(failing);
    // With 0 as the count, the write of the accept() call below is refused, where the ledger's
    // test passes 2 to let one write through first.
    failing->failOn(FailingFileBackend::Op::Write, 0, QStringLiteral("io_error"),
                    QStringLiteral("No space left on device"));
    PendingWrite write;
    write.absolutePath = file();
    write.path = QStringLiteral("f.txt");
    write.beforeText = QStringLiteral("old");
    write.stagedText = QStringLiteral("new");
    app()->pendingWrites()->stage(write);

    QString error;
    QVERIFY(!AgentChangeReview::accept(FileChangeRecord::fromPendingWrite(write), &error));
    QCOMPARE(error, QStringLiteral("No space left on device"));
    // The staged text must survive a failed write, as the disk still holds the old content and the
    // entry is what a second attempt works from.
    QVERIFY(app()->pendingWrites()->has(file()));
    QCOMPARE(disk(), QByteArray("old"));
    QVERIFY(writtenEvents().isEmpty());

    // The same failure with no message from the backend: accept() then supplies a text of its own.
    // The second call gets as far as writing only because the first left the entry staged.
    failing->failOn(FailingFileBackend::Op::Write, 0, QStringLiteral("io_error"), QString());
    QVERIFY(!AgentChangeReview::accept(FileChangeRecord::fromPendingWrite(write), &error));
    QCOMPARE(error, QStringLiteral("Write failed while applying."));
}

void TestChangeReview::reject_data()
{
    QTest::addColumn<QByteArray>("onDisk");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("created");
    QTest::addColumn<bool>("beforeTruncated");
    QTest::addColumn<bool>("afterTruncated");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("diskAfter");

    const QString none;
    const QString changed
        = QStringLiteral("The file has changed on disk since the agent's change; review it again.");
    const QString truncated = QStringLiteral(
        "This change's recorded text is incomplete, so it cannot be applied or reverted safely.");
    // The basic rule: the disk must hold the change's "after" text, and then "before" is written
    // over it. The rows below break one condition at a time or test its edges.
    QTest::newRow("revert") << QByteArray("new") << "old"
                            << "new" << false << false << false << true << none << none
                            << QByteArray("old");
    // The mark on disk is ignored when comparing with "after", and the reverted file is written
    // without one.
    QTest::newRow("revert with byte order mark")
        << QByteArray("\xEF\xBB\xBFnew") << "old"
        << "new" << false << false << false << true << none << none << QByteArray("old");
    // With no earlier text, undoing a creation means removing the file, not leaving an empty one.
    QTest::newRow("created with empty before deletes")
        << QByteArray("new") << ""
        << "new" << true << false << false << true << none << none << kAbsent;
    // The earlier text outweighs the created flag here: "old" is written back and the file is not
    // deleted.
    QTest::newRow("created with text before writes it back")
        << QByteArray("new") << "old"
        << "new" << true << false << false << true << none << none << QByteArray("old");
    QTest::newRow("edited after the change")
        << QByteArray("new, edited") << "old"
        << "new" << false << false << false << false << "file_changed" << changed
        << QByteArray("new, edited");
    QTest::newRow("deleted after the change")
        << kAbsent << "old"
        << "new" << false << false << false << false << "file_changed" << changed << kAbsent;
    // The disk matches "after", but writing back the shortened "ol" would lose the rest of the
    // original, so the change is refused.
    QTest::newRow("before cut short") << QByteArray("new") << "ol"
                                      << "new" << false << true << false << false
                                      << "snapshot_truncated" << truncated << QByteArray("new");
    // The disk does not equal the shortened "after" either, yet the reason given is the incomplete
    // record and not a changed file, so truncation is checked first.
    QTest::newRow("after cut short")
        << QByteArray("new and more") << "old"
        << "new" << false << false << true << false << "snapshot_truncated" << truncated
        << QByteArray("new and more");
    // No digest or flag is set on this record; the placeholder text alone is enough for the
    // refusal, and the disk is left as it is.
    QTest::newRow("binary snapshot")
        << QByteArray("new") << "<binary>"
        << "new" << false << false << false << false << "binary_snapshot"
        << "Cannot revert a binary snapshot." << QByteArray("new");
}

void TestChangeReview::reject()
{
    QFETCH(QByteArray, onDisk);
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(bool, created);
    QFETCH(bool, beforeTruncated);
    QFETCH(bool, afterTruncated);
    QFETCH(bool, ok);
    QFETCH(QString, code);
    QFETCH(QString, message);
    QFETCH(QByteArray, diskAfter);

    putDisk(onDisk);
    // A later staged write of the same file, computed against the written change.
    PendingWrite later;
    later.absolutePath = file();
    later.path = QStringLiteral("f.txt");
    // The later write builds on the text that a revert removes, so once the revert succeeds its
    // base is gone from the disk.
    later.beforeText = after;
    later.stagedText = QStringLiteral("later");
    app()->pendingWrites()->stage(later);

    FileChangeRecord record;
    record.id = QStringLiteral("1-f.txt");
    record.path = QStringLiteral("f.txt");
    record.absolutePath = file();
    record.before = before;
    record.after = after;
    record.created = created;
    record.beforeTruncated = beforeTruncated;
    record.afterTruncated = afterTruncated;
    // Marks the change as already written, so reject() has to change the file and not merely drop
    // a store entry.
    record.staged = false;

    QString error;
    QString errorCode;
    QCOMPARE(AgentChangeReview::reject(record, &error, &errorCode), ok);
    QCOMPARE(errorCode, code);
    QCOMPARE(error, message);
    QCOMPARE(disk(), diskAfter);
    // A successful revert drops the stale staged write; a refusal leaves it.
    QCOMPARE(app()->pendingWrites()->has(file()), !ok);
    // Holds for successful reverts too: reject() changes the disk without publishing a
    // file_written event.
    QVERIFY(writtenEvents().isEmpty());
}

void TestChangeReview::rejectOfStagedChangeLeavesDisk()
{
    putDisk("old");
    PendingWrite write;
    write.absolutePath = file();
    write.path = QStringLiteral("f.txt");
    write.beforeText = QStringLiteral("old");
    write.stagedText = QStringLiteral("new");
    app()->pendingWrites()->stage(write);
    // The staged text never reached the disk, so rejecting it only removes the entry and the file
    // needs no write.
    QVERIFY(AgentChangeReview::reject(FileChangeRecord::fromPendingWrite(write)));
    QVERIFY(!app()->pendingWrites()->has(file()));
    QCOMPARE(disk(), QByteArray("old"));
    QVERIFY(writtenEvents().isEmpty());
}

void TestChangeReview::rejectOfBinarySnapshotNeedsNoBackend()
{
    WorkspaceService *ws = app()->workspaceService();
    auto *failing = new FailingFileBackend(ws);
    ws->setFileBackend(failing);
    // No file is put on disk for this record, so the refusal has to come from the recorded text
    // alone.
    FileChangeRecord record;
    record.absolutePath = file();
    record.before = QStringLiteral("<binary>");
    record.after = QStringLiteral("x");
    QString error;
    QVERIFY(!AgentChangeReview::reject(record, &error));
    QCOMPARE(error, QStringLiteral("Cannot revert a binary snapshot."));
    // The backend records its calls, and an empty list shows that the refusal came before any file
    // operation, reads included.
    QVERIFY(failing->calls().isEmpty());
}

int main(int argc, char **argv)
{
    // Has to be set before the application is built, because Qt chooses its platform plugin at
    // that point; offscreen lets the tests run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    auto application = std::make_unique<VorlixApp>(argc, argv);
    int status = 0;
    {
        // The inner scope destroys the test object, and with it the temporary folder, while the
        // application and its services still exist.
        TestChangeReview test;
        status = QTest::qExec(&test, argc, argv);
    }
    return status;
}

#include "tst_change_review.moc"
