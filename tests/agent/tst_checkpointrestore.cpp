// Putting workspace files back from checkpoints, and the questions whether that would change
// anything.
#include "support/FailingFileBackend.h"
#include "support/WorkspaceFixture.h"

#include "agent/AgentCheckpointStore.h"
#include "app/VorlixApp.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>
#include <QtTest>

#include <memory>

using TestSupport::WorkspaceFixture;

namespace {

// Runs restores against the shared checkpoint store and judges them by the returned list of paths,
// the error text and the bytes left on disk. A test opens a turn, lets agentWrites record and then
// change files, and asks the store to put them back into the fixture's workspace. The expected
// lists run from the newest capture to the oldest, so their order is checked as well. The store is
// a single instance, so init empties it between tests, and random conversation ids keep the stored
// files apart. main builds the application object first, because the staged-write test reaches its
// pending writes through it.
AgentCheckpointStore *store()
{
    return AgentCheckpointStore::instance();
}

// reset() clears the store's memory but leaves the stored files, so a reused id could load records
// that another test wrote.
QString newConversation()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// What an agent tool does: make the folder, record the file, then write it (or remove it for
// a null text).
void agentWrites(WorkspaceFixture &fixture, const QString &conversationId, const QString &task,
                 const QString &relative, const QByteArray &content)
{
    // lastIndexOf gives -1 for a bare name such as "a.txt", which needs no folder. For
    // "dir/new.txt" it gives 3, and left(3) is "dir".
    const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
    if (slash > 0)
        fixture.mkdir(relative.left(slash));
    // The capture has to come before the change. It takes the content found on disk, so after the
    // write it would record the agent's own text as the content to go back to.
    store()->capturePath(conversationId, fixture.workspace(), relative, task);
    // The test is isNull, not isEmpty: QByteArray() removes the file, while a QByteArray("") would
    // write an empty one.
    if (content.isNull())
        QFile::remove(fixture.path(relative));
    else
        fixture.write(relative, content);
}

// Placed in an error string beforehand, so a test can tell "left alone" from "set to empty".
const QString kUntouched = QStringLiteral("untouched");

} // namespace

class TestCheckpointRestore : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each data row too, so a row starts with no checkpoints in memory.
    void init() { store()->reset(); }
    // No init follows the last test, so what it left in the shared store is dropped here.
    void cleanupTestCase() { store()->reset(); }

    // Restoring the first turn undoes the later ones with it. a.txt has two snapshots, v0 from t1
    // and v1 from t2, and the oldest must win: ending on v1 would leave the first turn's change in
    // place.
    void chainRestoresTheOldestContent()
    {
        WorkspaceFixture fixture;
        QVERIFY(fixture.isValid());
        fixture.write("a.txt", "v0");
        const QString c = newConversation();
        const QString first = store()->beginTurn(c, "t1");
        agentWrites(fixture, c, "t1", "a.txt", "v1");
        store()->beginTurn(c, "t2");
        agentWrites(fixture, c, "t2", "a.txt", "v2");
        agentWrites(fixture, c, "t2", "b.txt", "new");

        QString error;
        const QStringList restored = store()->restore(first, fixture.workspace(), &error);
        // b.txt was captured last, so it comes first, and the suffix says that it was removed
        // because it had not existed. a.txt is listed once despite its two snapshots.
        QCOMPARE(restored, (QStringList{"b.txt (deleted)", "a.txt"}));
        QVERIFY(error.isEmpty());
        QCOMPARE(fixture.read("a.txt"), QByteArray("v0"));
        QVERIFY(!fixture.exists("b.txt"));
    }

    void createdFileIsRemoved_data()
    {
        QTest::addColumn<bool>("deletedAgain");
        QTest::newRow("created") << false;
        QTest::newRow("created and deleted again") << true;
    }
    // A file that was missing at its first capture is put back by removing it. In the second row
    // it is already gone when the restore runs, and it must still be listed as deleted, without an
    // error.
    void createdFileIsRemoved()
    {
        QFETCH(bool, deletedAgain);
        WorkspaceFixture fixture;
        QVERIFY(fixture.isValid());
        const QString c = newConversation();
        const QString id = store()->beginTurn(c, "t");
        agentWrites(fixture, c, "t", "dir/new.txt", "made by the agent");
        // The null content takes the removing branch of agentWrites. Its capture finds "made by
        // the agent" on disk, but the turn already has a snapshot of this path, so "did not exist"
        // stands.
        if (deletedAgain)
            agentWrites(fixture, c, "t", "dir/new.txt", QByteArray());
        QString error;
        QCOMPARE(store()->restore(id, fixture.workspace(), &error),
                 QStringList{"dir/new.txt (deleted)"});
        QVERIFY(error.isEmpty());
        QVERIFY(!fixture.exists("dir/new.txt"));
    }

    // The chain of a checkpoint without a conversation must not run on into turns opened later
    // elsewhere, so b.txt keeps b1.
    void checkpointOutsideItsListRestoresAlone()
    {
        WorkspaceFixture fixture;
        QVERIFY(fixture.isValid());
        fixture.write("a.txt", "a0");
        fixture.write("b.txt", "b0");
        const QString c = newConversation();
        // Opened without a conversation: in no list, a chain by itself.
        const QString loose = store()->beginTurn(QString(), "loose");
        // The conversation is empty here as well, so the task "loose" is what ties this capture to
        // the checkpoint. If it went elsewhere, canRestore(loose) below would be false.
        agentWrites(fixture, QString(), "loose", "a.txt", "a1");
        store()->beginTurn(c, "t2");
        agentWrites(fixture, c, "t2", "b.txt", "b1");
        QVERIFY(store()->canRestore(loose));
        QString error;
        QCOMPARE(store()->restore(loose, fixture.workspace(), &error), QStringList{"a.txt"});
        QCOMPARE(fixture.read("a.txt"), QByteArray("a0"));
        QCOMPARE(fixture.read("b.txt"), QByteArray("b1"));
    }

    // The chain is t0 empty, t1 with a.txt, t2 with b.txt, then t3 and t4 empty, so there are
    // empty turns on both sides of the changes.
    void latestAndAllSkipEmptyCheckpoints()
    {
        WorkspaceFixture fixture;
        QVERIFY(fixture.isValid());
        fixture.write("a.txt", "a0");
        fixture.write("b.txt", "b0");
        const QString c = newConversation();
        const QString none = store()->beginTurn(c, "t0");
        const QString first = store()->beginTurn(c, "t1");
        agentWrites(fixture, c, "t1", "a.txt", "a1");
        const QString second = store()->beginTurn(c, "t2");
        agentWrites(fixture, c, "t2", "b.txt", "b1");
        const QString third = store()->beginTurn(c, "t3");
        const QString fourth = store()->beginTurn(c, "t4");

        // canRestore looks forward from the given checkpoint. Only t4 follows t3, and both are
        // empty, so neither has anything to put back.
        QVERIFY(!store()->canRestore(third));
        QVERIFY(!store()->canRestore(fourth));
        // Empty itself, but a later turn of its chain holds changes.
        QVERIFY(store()->canRestore(none));
        QVERIFY(store()->canRestore(first));
        QVERIFY(store()->canRestoreTask("t2"));
        QVERIFY(!store()->canRestoreTask("t3"));
        QVERIFY(store()->conversationHasRestorableChanges(c));
        // A task is looked up inside the conversation passed in: "t2" exists, yet another
        // conversation gets an empty id for it.
        QCOMPARE(store()->resolveChainStartId(c, "t2"), second);
        QVERIFY(store()->resolveChainStartId(newConversation(), "t2").isEmpty());

        QString error;
        // The newest turn with changes is t2, not t4. Only b.txt goes back, and a.txt keeps a1
        // because t1 lies before the starting point.
        QCOMPARE(store()->restoreLatest(c, fixture.workspace(), &error), QStringList{"b.txt"});
        QCOMPARE(fixture.read("a.txt"), QByteArray("a1"));
        QCOMPARE(fixture.read("b.txt"), QByteArray("b0"));

        // The file is changed again to show that the snapshots outlive a restore: restoreAll must
        // bring b0 back a second time, and a0 along with it.
        fixture.write("b.txt", "b2");
        QCOMPARE(store()->restoreAll(c, fixture.workspace(), &error),
                 (QStringList{"b.txt", "a.txt"}));
        QVERIFY(error.isEmpty());
        QCOMPARE(fixture.read("a.txt"), QByteArray("a0"));
        QCOMPARE(fixture.read("b.txt"), QByteArray("b0"));
    }

    // A known checkpoint with nothing recorded is no failure for restore: the list is empty and
    // the caller's error text stays as it was. restoreLatest and restoreAll do report an error in
    // that state, as refusals() checks.
    void chainWithoutSnapshotsLeavesTheErrorAlone()
    {
        WorkspaceFixture fixture;
        QVERIFY(fixture.isValid());
        const QString c = newConversation();
        const QString id = store()->beginTurn(c, "t1");
        store()->beginTurn(c, "t2");
        QString error = kUntouched;
        QVERIFY(store()->restore(id, fixture.workspace(), &error).isEmpty());
        QCOMPARE(error, kUntouched);
    }

    void emptyRelativePathIsListedByTheAbsolute()
    {
        WorkspaceFixture fixture;
        QVERIFY(fixture.isValid());
        const QString path = fixture.write("a.txt", "now");
        const QString id = store()->beginTurn(newConversation(), "t");
        // The snapshot is handed over directly, so its content "before" need not match the "now"
        // on disk. With no relative path given, the returned list has to fall back to the absolute
        // one.
        store()->recordBeforeWrite(id, path, QString(), "before", true);
        QString error;
        QCOMPARE(store()->restore(id, fixture.workspace(), &error), QStringList{path});
        QCOMPARE(fixture.read("a.txt"), QByteArray("before"));
    }

    // One failing write must not stop the restore. The files around it are put back, and the later
    // success with a.txt does not clear the error left by b.txt.
    void failedWriteLeavesTheOthers()
    {
        WorkspaceFixture fixture;
        QVERIFY(fixture.isValid());
        const QString c = newConversation();
        const QString id = store()->beginTurn(c, "t");
        for (const char *name : {"a.txt", "b.txt", "c.txt"}) {
            fixture.write(name, QByteArray(name) + " before");
            agentWrites(fixture, c, "t", name, "after");
        }
        // Installed after the setup, so the failing second write is counted from the restore:
        // c.txt is the first, b.txt the second, a.txt the third.
        FailingFileBackend *backend = fixture.installFailingBackend();
        backend->failOn(FailingFileBackend::Op::Write, 2, "io_error", "disk full");
        QString error;
        // The newest capture first: c, then b (which fails), then a.
        QCOMPARE(store()->restore(id, fixture.workspace(), &error),
                 (QStringList{"c.txt", "a.txt"}));
        QCOMPARE(error, QStringLiteral("disk full"));
        QCOMPARE(fixture.read("b.txt"), QByteArray("after"));
        QCOMPARE(fixture.read("a.txt"), QByteArray("a.txt before"));
    }

    // With a callback the store only chooses the snapshots and hands them over; writing and
    // removing are left to the callback.
    void applyCallbackTakesTheWrites()
    {
        WorkspaceFixture fixture;
        QVERIFY(fixture.isValid());
        const QString c = newConversation();
        const QString id = store()->beginTurn(c, "t");
        fixture.write("a.txt", "a0");
        agentWrites(fixture, c, "t", "a.txt", "a1");
        agentWrites(fixture, c, "t", "new.txt", "n1");
        fixture.write("b.txt", "b0");
        agentWrites(fixture, c, "t", "b.txt", "b1");
        // No failure is set here: this backend only counts the operations that reach it.
        FailingFileBackend *backend = fixture.installFailingBackend();

        QList<AgentFileSnapshot> handed;
        QString error;
        const QStringList restored = store()->restore(
            id, fixture.workspace(), &error,
            [&handed](const AgentFileSnapshot &chosen, QString *why) {
                // The snapshots arrive as b.txt, new.txt, a.txt, the reverse of their capture.
                // Returning false keeps b.txt off the list, and the text put in *why becomes the
                // caller's error, yet the other two are still handed over.
                handed.append(chosen);
                if (chosen.relativePath == QLatin1String("b.txt")) {
                    *why = QStringLiteral("refused by review");
                    return false;
                }
                return true;
            });
        QCOMPARE(restored, (QStringList{"new.txt (deleted)", "a.txt"}));
        QCOMPARE(error, QStringLiteral("refused by review"));
        QCOMPARE(handed.size(), 3);
        QCOMPARE(handed.last().before, QByteArray("a0"));
        // Both counts stay at zero although new.txt is listed as deleted. The callback here
        // changes nothing, so the disk keeps the agent's content.
        QCOMPARE(backend->count(FailingFileBackend::Op::Write), 0);
        QCOMPARE(backend->count(FailingFileBackend::Op::Remove), 0);
        QCOMPARE(fixture.read("a.txt"), QByteArray("a1"));
        QVERIFY(fixture.exists("new.txt"));
    }

    // A stored path is checked where it really lands, whatever the file on disk says.
    void pathOutsideTheWorkspaceIsSkipped_data()
    {
        QTest::addColumn<bool>("throughLink");
        QTest::newRow("outside folder") << false;
        QTest::newRow("link in the workspace") << true;
    }
    void pathOutsideTheWorkspaceIsSkipped()
    {
        QFETCH(bool, throughLink);
        WorkspaceFixture fixture;
        QVERIFY(fixture.isValid());
        const QString outside = fixture.outsidePath("victim.txt");
        QVERIFY(WorkspaceFixture::writeFile(outside, "outside"));
        // Through this link "link/victim.txt" reads like a path inside the workspace but lands on
        // the outside file, so comparing path text alone would let it pass.
        QVERIFY(QFile::link(fixture.outsideRoot(), fixture.path("link")));
        const QString stored = throughLink ? fixture.path("link/victim.txt") : outside;
        const QString inside = fixture.write("a.txt", "now");

        const QString c = newConversation();
        // The checkpoint is written to the file by hand instead of being opened by the store, so
        // its id has to be made here.
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const auto snapshot = [](const QString &absolute, const QString &relative,
                                 const QByteArray &before, bool existed) {
            return QJsonObject{{"absolutePath", absolute},
                               {"relativePath", relative},
                               {"beforeBase64", QString::fromLatin1(before.toBase64())},
                               {"existed", existed}};
        };
        // The outside entry stands last and is therefore handled first. That a.txt is restored
        // afterwards shows that a refused path is skipped and does not end the restore.
        const QJsonObject checkpoint{
            {"id", id},
            {"taskId", "t"},
            {"createdAtMs", 1},
            {"files", QJsonArray{snapshot(inside, "a.txt", "before", true),
                                 snapshot(stored, "victim.txt", "overwritten", true)}}};
        QVERIFY(WorkspaceFixture::writeFile(
            AgentCheckpointStore::storagePath(c),
            QJsonDocument(QJsonObject{{"checkpoints", QJsonArray{checkpoint}}}).toJson()));
        // This call loads the file into the store. restore() takes only a checkpoint id and would
        // answer "Checkpoint not found" without it.
        QCOMPARE(store()->checkpointsForConversation(c).size(), 1);

        QString error;
        QCOMPARE(store()->restore(id, fixture.workspace(), &error), QStringList{"a.txt"});
        QCOMPARE(error, QStringLiteral("Path escapes the workspace root"));
        QCOMPARE(WorkspaceFixture::readFile(outside), QByteArray("outside"));
        QCOMPARE(fixture.read("a.txt"), QByteArray("before"));
    }

    // The staged edit starts from a1, which is no longer the file's text once a0 is back, so the
    // restore has to drop it.
    void restoredPathLosesItsStagedWrite()
    {
        WorkspaceFixture fixture;
        QVERIFY(fixture.isValid());
        PendingWritesStore *pending = VorlixApp::instance()->pendingWrites();
        fixture.write("a.txt", "a0");
        const QString c = newConversation();
        const QString id = store()->beginTurn(c, "t");
        agentWrites(fixture, c, "t", "a.txt", "a1");
        PendingWrite staged;
        staged.absolutePath = fixture.path("a.txt");
        staged.path = QStringLiteral("a.txt");
        staged.beforeText = QStringLiteral("a1");
        staged.stagedText = QStringLiteral("a2");
        pending->stage(staged);
        // Makes sure the write really was staged; otherwise the check after the restore would pass
        // without proving anything.
        QVERIFY(pending->has(fixture.path("a.txt")));

        QString error;
        QCOMPARE(store()->restore(id, fixture.workspace(), &error), QStringList{"a.txt"});
        QVERIFY(!pending->has(fixture.path("a.txt")));
    }

    // When the removal fails, the file is still there, so it must not be reported as deleted. The
    // error is the backend's own text, since failOn is given no message here.
    void failedRemovalIsNotListed()
    {
        WorkspaceFixture fixture;
        QVERIFY(fixture.isValid());
        const QString c = newConversation();
        const QString id = store()->beginTurn(c, "t");
        agentWrites(fixture, c, "t", "new.txt", "n1");
        FailingFileBackend *backend = fixture.installFailingBackend();
        backend->failOn(FailingFileBackend::Op::Remove, 1);
        QString error;
        QVERIFY(store()->restore(id, fixture.workspace(), &error).isEmpty());
        QCOMPARE(error, QStringLiteral("Injected failure"));
        QVERIFY(fixture.exists("new.txt"));
    }

    // The first column selects a branch in refusals(). A text that matches none of them falls
    // through to the last branch, the one that resets the store.
    void refusals_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("error");
        QTest::newRow("no workspace") << "restore without workspace" << "Workspace unavailable";
        QTest::newRow("unknown id") << "restore unknown" << "Checkpoint not found";
        QTest::newRow("latest without changes") << "latest" << "No checkpoint to restore";
        QTest::newRow("all without changes") << "all" << "No checkpoint to restore";
        QTest::newRow("all of an unknown conversation") << "all unknown" << "No checkpoint to restore";
        QTest::newRow("not loaded yet") << "restore after restart" << "Checkpoint not found";
    }
    void refusals()
    {
        QFETCH(QString, call);
        QFETCH(QString, error);
        WorkspaceFixture fixture;
        QVERIFY(fixture.isValid());
        fixture.write("a.txt", "a0");
        const QString c = newConversation();
        const QString withChanges = store()->beginTurn(c, "t1");
        agentWrites(fixture, c, "t1", "a.txt", "a1");
        // A conversation with an opened turn but no snapshot, which is a different case from one
        // the store has never seen.
        const QString empty = newConversation();
        store()->beginTurn(empty, "t2");

        QString got;
        QStringList restored;
        if (call == "restore without workspace") {
            restored = store()->restore(withChanges, nullptr, &got);
        } else if (call == "restore unknown") {
            restored = store()->restore("k", fixture.workspace(), &got);
        } else if (call == "latest") {
            restored = store()->restoreLatest(empty, fixture.workspace(), &got);
        } else if (call == "all") {
            restored = store()->restoreAll(empty, fixture.workspace(), &got);
        } else if (call == "all unknown") {
            restored = store()->restoreAll(newConversation(), fixture.workspace(), &got);
        } else {
            // The file on disk still holds the checkpoint after the reset, but a bare id does not
            // say which conversation to load, so restore cannot find it.
            store()->reset();
            restored = store()->restore(withChanges, fixture.workspace(), &got);
        }
        QVERIFY(restored.isEmpty());
        QCOMPARE(got, error);
        QCOMPARE(fixture.read("a.txt"), QByteArray("a1"));
        // A null error is allowed.
        if (call != "restore after restart")
            QVERIFY(store()->restore(withChanges, nullptr, nullptr).isEmpty());
    }

    void restoringTwiceGivesTheSame()
    {
        WorkspaceFixture fixture;
        QVERIFY(fixture.isValid());
        fixture.write("a.txt", "a0");
        const QString c = newConversation();
        const QString id = store()->beginTurn(c, "t");
        agentWrites(fixture, c, "t", "a.txt", "a1");
        agentWrites(fixture, c, "t", "new.txt", "n1");
        // Taken before the first restore, to be compared byte for byte at the end.
        const QByteArray file = WorkspaceFixture::readFile(AgentCheckpointStore::storagePath(c));

        QString error;
        const QStringList once = store()->restore(id, fixture.workspace(), &error);
        // Both files are changed again so that the second restore has real work: a2 must become
        // a0, and new.txt must go once more.
        fixture.write("a.txt", "a2");
        fixture.write("new.txt", "n2");
        const QStringList twice = store()->restore(id, fixture.workspace(), &error);
        QCOMPARE(twice, once);
        QCOMPARE(once, (QStringList{"new.txt (deleted)", "a.txt"}));
        QVERIFY(error.isEmpty());
        QCOMPARE(fixture.read("a.txt"), QByteArray("a0"));
        QVERIFY(!fixture.exists("new.txt"));
        // A restore records nothing.
        QCOMPARE(WorkspaceFixture::readFile(AgentCheckpointStore::storagePath(c)), file);
        QCOMPARE(store()->checkpointsForConversation(c).size(), 1);
    }
};

// Written out because the application object has to be a VorlixApp, which the stock Qt Test main
// macros do not create.
int main(int argc, char **argv)
{
    // Qt picks its platform plugin while the application is constructed, so this has to be set
    // earlier. With "offscreen" no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    auto application = std::make_unique<VorlixApp>(argc, argv);
    int status = 0;
    {
        // The inner scope destroys the test object while the application still exists.
        TestCheckpointRestore test;
        status = QTest::qExec(&test, argc, argv);
    }
    return status;
}

#include "tst_checkpointrestore.moc"
