/*
 * Plays an agent's edits against a temporary workspace and checks what AgentChangeLedger lists,
 * undoes, keeps or refuses to touch. A test builds a Kit, changes files through its agent helpers
 * (capture, change the disk, record, or stage a write in the store), and often changes the same
 * files again directly through the fixture to stand for the user. It then runs a verdict, or a
 * checkpoint put-back, and compares the bytes on disk, the ledger's list and the store of pending
 * writes. The order inside a helper matters, because the ledger learns of an applied change only
 * from the two states captured around it.
 */
#include "support/FailingFileBackend.h"
#include "support/LedgerVerdict.h"
#include "support/WorkspaceFixture.h"

#include "workspace/AgentChangeLedger.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/WorkspaceService.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <optional>
#include <thread>

using TestSupport::WorkspaceFixture;
using Verdict = AgentChangeLedger::Verdict;

namespace {

// The conversation the helpers record under unless told otherwise; tests that need a second one
// use the id "other".
const QString kConversation = QStringLiteral("conversation-1");

// Gives the digest as lowercase hex, the form in which agentStages() stores the base of a staged
// write.
QByteArray sha(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// What a folder's files hold, by workspace-relative name; a hash per file.
QMap<QString, QByteArray> snapshot(const WorkspaceFixture &ws, const QStringList &names)
{
    QMap<QString, QByteArray> out;
    // A missing file gets a marker that no hex digest can equal, so a file that is gone and a file
    // that is empty compare as different.
    for (const QString &name : names)
        out.insert(name, ws.exists(name) ? sha(ws.read(name)) : QByteArray("<absent>"));
    return out;
}

} // namespace

// Each test, and each data row, builds its own Kit, so no files, store entries or ledger records
// carry over from one to the next.
class TestChangeLedger : public QObject
{
    Q_OBJECT

private:
    struct Kit
    {
        WorkspaceFixture ws;
        // Must stay below ws: members are built in declaration order, so the services handed in
        // here exist by then, and they are destroyed in reverse, so the ledger goes before the
        // services it was given.
        AgentChangeLedger ledger{ws.workspace(), ws.pendingWrites(), ws.bus()};

        AgentFileState capture(const QString &name) const
        {
            // The ledger takes both the absolute path and the workspace-relative name; the tests
            // later find the record by either one.
            return ledger.capture(ws.path(name), name);
        }
        // What an agent tool does: capture, change the disk, record.
        void agentWrites(const QString &name, const QByteArray &bytes,
                         const QString &conversation = kConversation)
        {
            // Has to run before the write. Captured afterwards, both states would hold the new
            // bytes and the original would be lost to Undo.
            const AgentFileState before = capture(name);
            ws.write(name, bytes);
            ledger.recordChange(conversation, before, capture(name));
        }
        void agentDeletes(const QString &name)
        {
            // The first capture is the only place the deleted bytes are taken from; the one after
            // the removal describes a file that is not there.
            const AgentFileState before = capture(name);
            QFile::remove(ws.path(name));
            ledger.recordChange(kConversation, before, capture(name));
        }
        void agentMoves(const QString &from, const QString &to)
        {
            const AgentFileState before = capture(from);
            // A failed check here returns from this helper only: the move is not recorded, the
            // test is marked failed, and the caller carries on with its next line.
            QVERIFY(QFile::rename(ws.path(from), ws.path(to)));
            // The two states belong to different paths, the source before and the target after,
            // which is how one record comes to carry both names.
            ledger.recordMove(kConversation, before, capture(to));
        }
        void agentStages(const QString &name, const QString &text)
        {
            // Fills the entry from what the disk holds now and leaves the disk alone. Staging over
            // an applied write therefore takes the applied text as its base, not the text from
            // before the agent's first change.
            PendingWrite write;
            write.absolutePath = ws.path(name);
            write.path = name;
            // For a file that does not exist, the base text and digest stay empty and created is
            // set, which tells a new file from an existing empty one.
            write.beforeText = ws.exists(name) ? QString::fromUtf8(ws.read(name)) : QString();
            write.beforeSha256 = ws.exists(name) ? QString::fromLatin1(sha(ws.read(name))) : QString();
            write.created = !ws.exists(name);
            write.stagedText = text;
            write.conversationId = kConversation;
            ws.pendingWrites()->stage(write);
        }
        // Runs a verdict on every change of the conversation (or the given ones).
        AgentChangeLedger::Outcome verdict(Verdict verdict, bool force = false,
                                           std::optional<QList<FileChangeRecord>> only = {})
        {
            // Without a list, the records are read from the ledger at this moment, so changes
            // settled by an earlier verdict are not passed in again. An empty list given on
            // purpose is different from none: it asks for a verdict on nothing.
            return TestSupport::runVerdict(ledger, verdict, only ? *only : ledger.changes(kConversation), force);
        }
    };

private slots:
    // Each row: files before the turn, what the agent does, and the files Undo must bring
    // back byte for byte.
    void undoPutsBackWhatTheAgentChanged_data()
    {
        // The strings in this column are matched by the if-chain in the test. One that matches no
        // branch would change nothing, and the check for a non-empty list catches that.
        QTest::addColumn<QString>("scenario");
        QTest::newRow("modified") << "modified";
        QTest::newRow("created") << "created";
        QTest::newRow("deleted") << "deleted";
        QTest::newRow("deleted binary") << "deleted binary";
        QTest::newRow("renamed") << "renamed";
        QTest::newRow("renamed then edited") << "renamed then edited";
        QTest::newRow("edited then renamed") << "edited then renamed";
        QTest::newRow("moved onto a file it had deleted") << "moved onto deleted";
        QTest::newRow("written twice") << "written twice";
        QTest::newRow("created then moved") << "created then moved";
    }

    void undoPutsBackWhatTheAgentChanged()
    {
        QFETCH(QString, scenario);
        Kit k;
        QVERIFY(k.ws.isValid());
        const QStringList names{"a.txt", "b.txt", "sub/c.bin"};
        k.ws.write("a.txt", "alpha\nbeta\n");
        k.ws.write("b.txt", "bravo\n");
        // The length is given because the data starts with a zero byte and would otherwise end up
        // empty. The last byte, 0xff, is not valid UTF-8, so the file comes back intact only if
        // Undo works on bytes and not on decoded text.
        k.ws.write("sub/c.bin", QByteArray("\x00\x01\x02\xff", 4));
        // Covers two names that do not exist yet. They are recorded as absent, so an Undo that
        // restores the originals but leaves a created or moved file behind fails the comparison.
        const QMap<QString, QByteArray> before = snapshot(k.ws, names + QStringList{"new.txt", "moved.txt"});

        if (scenario == "modified") {
            k.agentWrites("a.txt", "alpha\ngamma\n");
        } else if (scenario == "created") {
            k.agentWrites("new.txt", "fresh\n");
        } else if (scenario == "deleted") {
            k.agentDeletes("b.txt");
        } else if (scenario == "deleted binary") {
            k.agentDeletes("sub/c.bin");
        } else if (scenario == "renamed") {
            k.agentMoves("a.txt", "moved.txt");
        } else if (scenario == "renamed then edited") {
            k.agentMoves("a.txt", "moved.txt");
            // The edit is recorded under the new name, yet Undo has to end with the first text
            // under a.txt and nothing at moved.txt, so it must follow the file back through the
            // move.
            k.agentWrites("moved.txt", "changed after the move\n");
        } else if (scenario == "edited then renamed") {
            k.agentWrites("a.txt", "edited first\n");
            k.agentMoves("a.txt", "moved.txt");
        } else if (scenario == "moved onto deleted") {
            // Two originals compete for one name here: b.txt is deleted, then a.txt takes its
            // place. After Undo, b.txt must hold "bravo" again and a.txt its own two lines, so
            // neither may be overwritten on the way.
            k.agentDeletes("b.txt");
            k.agentMoves("a.txt", "b.txt");
        } else if (scenario == "written twice") {
            // Undo must go back to "alpha" and "beta", the text before the first write, and not
            // stop at "one".
            k.agentWrites("a.txt", "one\n");
            k.agentWrites("a.txt", "two\n");
        } else if (scenario == "created then moved") {
            // The file existed under neither name before the turn, so both names must be free
            // after Undo.
            k.agentWrites("new.txt", "fresh\n");
            k.agentMoves("new.txt", "moved.txt");
        }
        // Without this, a scenario that recorded nothing and changed nothing would pass the
        // comparisons below.
        QVERIFY(!k.ledger.changes(kConversation).isEmpty());

        const AgentChangeLedger::Outcome outcome = k.verdict(Verdict::Undo);
        // A failure and a conflict are separate results: a failure carries an error, a conflict
        // names a file the ledger declined to touch. Both have to be ruled out.
        QVERIFY2(!outcome.failed, qPrintable(outcome.error));
        QVERIFY(outcome.conflicts.isEmpty());
        QCOMPARE(snapshot(k.ws, names + QStringList{"new.txt", "moved.txt"}), before);
        QVERIFY(k.ledger.changes(kConversation).isEmpty());
    }

    void listShowsWhatTheAgentDid()
    {
        Kit k;
        k.ws.write("a.txt", "old\n");
        k.ws.write("b.txt", "gone\n");
        k.agentWrites("a.txt", "new\n");
        k.agentWrites("n.txt", "made\n");
        k.agentDeletes("b.txt");
        // Written by the fixture and not by the agent, so the ledger knows nothing of r.txt until
        // the move.
        k.ws.write("r.txt", "moving\n");
        k.agentMoves("r.txt", "s.txt");
        const QList<FileChangeRecord> listed = k.ledger.changes(kConversation);
        // Five names were touched but four records are listed, since the move of r.txt to s.txt is
        // one change. They come in the order in which they were recorded.
        QCOMPARE(listed.size(), 4);
        QCOMPARE(listed.at(0).path, QStringLiteral("a.txt"));
        QCOMPARE(listed.at(0).before, QStringLiteral("old\n"));
        QCOMPARE(listed.at(0).after, QStringLiteral("new\n"));
        QVERIFY(!listed.at(0).created && !listed.at(0).deleted && !listed.at(0).staged);
        QCOMPARE(listed.at(1).path, QStringLiteral("n.txt"));
        QVERIFY(listed.at(1).created);
        QCOMPARE(listed.at(2).path, QStringLiteral("b.txt"));
        QVERIFY(listed.at(2).deleted);
        QCOMPARE(listed.at(2).before, QStringLiteral("gone\n"));
        // A move is listed under the name the file has now; the old name is kept in originPath.
        QCOMPARE(listed.at(3).path, QStringLiteral("s.txt"));
        QCOMPARE(listed.at(3).originPath, QStringLiteral("r.txt"));
        // Another conversation's list is its own.
        QVERIFY(k.ledger.changes(QStringLiteral("other")).isEmpty());
        QCOMPARE(k.ledger.allChanges().size(), 4);
    }

    // Writing back what the file held before leaves nothing to review.
    void changeBackToTheStartLeavesTheList()
    {
        Kit k;
        k.ws.write("a.txt", "same\n");
        k.agentWrites("a.txt", "other\n");
        QCOMPARE(k.ledger.changes(kConversation).size(), 1);
        // The bytes are compared with the state before the first change, "same", and not with the
        // state before this write, "other". Only the first comparison makes the record disappear.
        k.agentWrites("a.txt", "same\n");
        QVERIFY(k.ledger.changes(kConversation).isEmpty());
        k.agentWrites("made.txt", "x\n");
        // The same rule with absence as the start: the file was not there before the agent made it
        // and is not there now, so nothing is left to list.
        k.agentDeletes("made.txt");
        QVERIFY(k.ledger.changes(kConversation).isEmpty());
    }

    void keepLeavesTheFilesAsTheAgentMadeThem()
    {
        Kit k;
        k.ws.write("a.txt", "old\n");
        k.agentWrites("a.txt", "new\n");
        k.agentWrites("n.txt", "made\n");
        const AgentChangeLedger::Outcome outcome = k.verdict(Verdict::Keep);
        QVERIFY(!outcome.failed);
        // Keep settles both the edit and the creation without altering the files, and takes them
        // off the list.
        QCOMPARE(outcome.done.size(), 2);
        QCOMPARE(k.ws.read("a.txt"), QByteArray("new\n"));
        QCOMPARE(k.ws.read("n.txt"), QByteArray("made\n"));
        QVERIFY(k.ledger.allChanges().isEmpty());
    }

    // A file changed by someone else since the agent's change is never written blindly.
    void changedSinceIsAConflict_data()
    {
        // Each row puts something in the way of Undo after the agent's change, and all of them
        // must give one conflict and an untouched disk until the verdict is forced.
        QTest::addColumn<QString>("scenario");
        QTest::newRow("edited since") << "edited";
        QTest::newRow("removed since") << "removed";
        QTest::newRow("re-created where the agent deleted") << "recreated";
        QTest::newRow("origin taken where the agent moved from") << "origin taken";
    }

    void changedSinceIsAConflict()
    {
        QFETCH(QString, scenario);
        Kit k;
        k.ws.write("a.txt", "original\n");
        QByteArray userBytes = "the user's version\n";
        // The path the conflict must be reported under. Only the move differs: the obstacle sits
        // at a.txt, but the change is listed under its new name, b.txt.
        QString shown = QStringLiteral("a.txt");
        if (scenario == "edited") {
            k.agentWrites("a.txt", "agent\n");
            k.ws.write("a.txt", userBytes);
        } else if (scenario == "removed") {
            k.agentWrites("a.txt", "agent\n");
            QFile::remove(k.ws.path("a.txt"));
            userBytes = QByteArray();
        } else if (scenario == "recreated") {
            k.agentDeletes("a.txt");
            k.ws.write("a.txt", userBytes);
        } else {
            // Moving b.txt back would overwrite the file the user has since made at a.txt,
            // although b.txt itself is just as the agent left it.
            k.agentMoves("a.txt", "b.txt");
            k.ws.write("a.txt", userBytes);
            shown = QStringLiteral("b.txt");
        }
        const QByteArray disk = k.ws.exists("a.txt") ? k.ws.read("a.txt") : QByteArray();

        // The first verdict is not forced, so it may only ask: nothing done, nothing failed, one
        // conflict.
        AgentChangeLedger::Outcome outcome = k.verdict(Verdict::Undo);
        QVERIFY(!outcome.failed);
        QVERIFY(outcome.done.isEmpty());
        QCOMPARE(outcome.conflicts.size(), 1);
        QCOMPARE(outcome.conflicts.first().record.path, shown);
        QCOMPARE(k.ws.exists("a.txt") ? k.ws.read("a.txt") : QByteArray(), disk);
        // The record has to stay listed, otherwise the forced verdict below would have nothing to
        // act on.
        QCOMPARE(k.ledger.changes(kConversation).size(), 1);

        // Reverting anyway puts the original back.
        outcome = k.verdict(Verdict::Undo, true);
        QVERIFY2(!outcome.failed, qPrintable(outcome.error));
        QCOMPARE(k.ws.read("a.txt"), QByteArray("original\n"));
        // Matters for the move row, where a forced Undo must both overwrite a.txt and take the
        // moved file away. In the other rows b.txt never existed.
        QVERIFY(!k.ws.exists("b.txt"));
        QVERIFY(k.ledger.changes(kConversation).isEmpty());
    }

    // Only the bytes count: a save of the same bytes is no change.
    void sameBytesWithANewTimeIsNoConflict()
    {
        Kit k;
        k.ws.write("a.txt", "original\n");
        k.agentWrites("a.txt", "agent\n");
        QFile file(k.ws.path("a.txt"));
        // ReadWrite opens the file without truncating it, so setFileTime() gets an open file and
        // the bytes stay as the agent left them.
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Two minutes ahead is a clear difference from the time the ledger could have seen, so a
        // check by time alone would report a conflict here.
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(120),
                                 QFileDevice::FileModificationTime));
        file.close();
        const AgentChangeLedger::Outcome outcome = k.verdict(Verdict::Undo);
        QVERIFY(outcome.conflicts.isEmpty());
        QCOMPARE(k.ws.read("a.txt"), QByteArray("original\n"));
    }

    void aCreatedFileGoneAlreadyLeavesOnUndoAndKeep_data()
    {
        QTest::addColumn<bool>("keep");
        QTest::newRow("undo") << false;
        QTest::newRow("keep") << true;
    }

    void aCreatedFileGoneAlreadyLeavesOnUndoAndKeep()
    {
        QFETCH(bool, keep);
        Kit k;
        // Nothing existed before the agent's write, so with the file gone Undo is already where it
        // should end, and Keep has nothing to guard. Both count as done. The "removed since" row
        // above differs: there an original would have to be written back, so the ledger asks
        // first.
        k.agentWrites("made.txt", "x\n");
        QFile::remove(k.ws.path("made.txt"));
        const AgentChangeLedger::Outcome outcome = k.verdict(keep ? Verdict::Keep : Verdict::Undo);
        QVERIFY(!outcome.failed);
        QVERIFY(outcome.conflicts.isEmpty());
        QCOMPARE(outcome.done.size(), 1);
        QVERIFY(!k.ws.exists("made.txt"));
        QVERIFY(k.ledger.changes(kConversation).isEmpty());
    }

    void stagedChangesFollowTheStore()
    {
        Kit k;
        k.ws.write("a.txt", "disk\n");
        k.agentStages("a.txt", "staged\n");
        // Polls with the event loop running, so the check does not depend on the ledger hearing of
        // the staged write at once.
        QTRY_COMPARE(k.ledger.changes(kConversation).size(), 1);
        FileChangeRecord listed = k.ledger.changes(kConversation).first();
        QVERIFY(listed.staged);
        // The staged write has not reached the disk, so "before" is what the file still holds and
        // "after" comes from the store.
        QCOMPARE(listed.before, QStringLiteral("disk\n"));
        QCOMPARE(listed.after, QStringLiteral("staged\n"));
        QVERIFY(k.ledger.findStaged(k.ws.path("a.txt")));

        // Dropped from the store by some other road: off the list too.
        k.ws.pendingWrites()->clear(k.ws.path("a.txt"));
        QVERIFY(k.ledger.changes(kConversation).isEmpty());

        k.agentStages("a.txt", "again\n");
        QCOMPARE(k.ledger.changes(kConversation).size(), 1);
        AgentChangeLedger::Outcome outcome = k.verdict(Verdict::Undo);
        QVERIFY(!outcome.failed);
        // Undo of a purely staged write has only the store entry to drop; the file was never
        // changed.
        QCOMPARE(k.ws.read("a.txt"), QByteArray("disk\n"));
        QVERIFY(!k.ws.pendingWrites()->has(k.ws.path("a.txt")));
        QVERIFY(k.ledger.changes(kConversation).isEmpty());

        k.agentStages("a.txt", "kept\n");
        outcome = k.verdict(Verdict::Keep);
        QVERIFY(!outcome.failed);
        // Keep is the verdict that writes here: the staged text goes to disk and the entry leaves
        // the store.
        QCOMPARE(k.ws.read("a.txt"), QByteArray("kept\n"));
        QVERIFY(!k.ws.pendingWrites()->has(k.ws.path("a.txt")));
        QTRY_VERIFY(k.ledger.changes(kConversation).isEmpty());
    }

    // A staged write on top of one already on disk: Undo goes back past both.
    void stagedOverAppliedUndoesBoth()
    {
        Kit k;
        k.ws.write("a.txt", "original\n");
        k.agentWrites("a.txt", "applied\n");
        // The store entry now has "applied" as its base, while the ledger still has "original"
        // from the first write.
        k.agentStages("a.txt", "staged on top\n");
        QCOMPARE(k.ledger.changes(kConversation).size(), 1);
        QVERIFY(k.ledger.changes(kConversation).first().staged);
        // Both changes make up one record that reaches back to the text before the first of them;
        // taking the base from the store would show "applied" here.
        QCOMPARE(k.ledger.changes(kConversation).first().before, QStringLiteral("original\n"));
        const AgentChangeLedger::Outcome outcome = k.verdict(Verdict::Undo);
        QVERIFY2(!outcome.failed, qPrintable(outcome.error));
        QCOMPARE(k.ws.read("a.txt"), QByteArray("original\n"));
        QVERIFY(!k.ws.pendingWrites()->has(k.ws.path("a.txt")));
        QVERIFY(k.ledger.changes(kConversation).isEmpty());
    }

    void keepOfAStagedWriteWhoseFileChangedIsAConflict()
    {
        Kit k;
        k.ws.write("a.txt", "base\n");
        k.agentStages("a.txt", "agent\n");
        // The staged write was based on "base", so Keep would now overwrite text the agent never
        // saw.
        k.ws.write("a.txt", "typed by the user\n");
        AgentChangeLedger::Outcome outcome = k.verdict(Verdict::Keep);
        QCOMPARE(outcome.conflicts.size(), 1);
        // The conflict carries the text now on disk, so that the caller can show it beside the
        // agent's.
        QCOMPARE(outcome.conflicts.first().currentText, QStringLiteral("typed by the user\n"));
        QCOMPARE(k.ws.read("a.txt"), QByteArray("typed by the user\n"));
        // A conflict drops nothing: the staged text is still there for a forced verdict or a
        // dismissal.
        QVERIFY(k.ws.pendingWrites()->has(k.ws.path("a.txt")));
        // Taken off the list as it is: the staging goes, the file stays.
        k.ledger.dismiss({outcome.conflicts.first().record});
        QVERIFY(k.ledger.changes(kConversation).isEmpty());
        QVERIFY(!k.ws.pendingWrites()->has(k.ws.path("a.txt")));
        QCOMPARE(k.ws.read("a.txt"), QByteArray("typed by the user\n"));
    }

    // The walk stops at the first failure; what it settled before is off the list.
    void aFailureStopsTheWalk()
    {
        Kit k;
        FailingFileBackend *backend = k.ws.installFailingBackend();
        k.ws.write("a.txt", "a0\n");
        k.ws.write("b.txt", "b0\n");
        k.ws.write("c.txt", "c0\n");
        k.agentWrites("a.txt", "a1\n");
        k.agentWrites("b.txt", "b1\n");
        k.agentWrites("c.txt", "c1\n");
        // Undone newest first: c, then b fails.
        backend->failOn(FailingFileBackend::Op::Write, 2, QStringLiteral("io_error"),
                        QStringLiteral("Disk full"));
        const AgentChangeLedger::Outcome outcome = k.verdict(Verdict::Undo);
        QVERIFY(outcome.failed);
        QCOMPARE(outcome.error, QStringLiteral("Disk full"));
        QCOMPARE(outcome.failedRecord.path, QStringLiteral("b.txt"));
        QCOMPARE(k.ws.read("c.txt"), QByteArray("c0\n"));
        // Trace: the first write of the walk puts c0 back, the second is refused and leaves b1,
        // and a.txt is never reached, so it still holds a1.
        QCOMPARE(k.ws.read("b.txt"), QByteArray("b1\n"));
        QCOMPARE(k.ws.read("a.txt"), QByteArray("a1\n"));
        QStringList left;
        for (const FileChangeRecord &r : k.ledger.changes(kConversation))
            left << r.path;
        // c.txt was settled before the failure and is gone from the list. The failed change and
        // the one never tried both remain, in recorded order, for another attempt.
        QCOMPARE(left, (QStringList{"a.txt", "b.txt"}));
    }

    void oneVerdictAtATime()
    {
        Kit k;
        k.ws.write("a.txt", "a\n");
        k.agentWrites("a.txt", "b\n");
        QSignalSpy busy(&k.ledger, &AgentChangeLedger::busyChanged);
        bool first = false;
        QVERIFY(k.ledger.review(Verdict::Undo, k.ledger.changes(kConversation), false, &k.ledger,
                                [&](const AgentChangeLedger::Outcome &) { first = true; }));
        // The ledger is still busy after review() returned, so the outcome arrives later through
        // the callback, which sets the local flag by reference.
        QVERIFY(k.ledger.busy());
        // While one verdict runs, a second is turned down with false and not queued.
        QVERIFY(!k.ledger.review(Verdict::Keep, k.ledger.changes(kConversation), false, &k.ledger,
                                 [](const AgentChangeLedger::Outcome &) {}));
        QTRY_VERIFY_WITH_TIMEOUT(first, 10000);
        QVERIFY(!k.ledger.busy());
        // One signal for becoming busy and one for being free again; the refused call adds none.
        QCOMPARE(busy.size(), 2);
    }

    void restoredFilesAreSettled()
    {
        Kit k;
        k.ws.write("a.txt", "a\n");
        k.agentWrites("a.txt", "b\n");
        k.agentWrites("c.txt", "c\n");
        // The same file, recorded for another conversation. Settling must go by conversation and
        // path together, or this record would vanish as well.
        k.agentWrites("a.txt", "other conversation\n", QStringLiteral("other"));
        k.ledger.settleRestored(kConversation, {k.ws.path("a.txt")});
        QCOMPARE(k.ledger.changes(kConversation).size(), 1);
        QCOMPARE(k.ledger.changes(kConversation).first().path, QStringLiteral("c.txt"));
        QCOMPARE(k.ledger.changes(QStringLiteral("other")).size(), 1);
    }

    // Another folder open (or none) keeps a folder's changes aside, applied and staged alike;
    // they are listed again, and can be undone, when the folder opens again.
    void aFolderOpenedAgainListsItsChangesAgain()
    {
        Kit k;
        k.ws.write("a.txt", "a\n");
        k.agentWrites("a.txt", "b\n");
        k.ws.write("s.txt", "s\n");
        k.agentStages("s.txt", "staged\n");
        QCOMPARE(k.ledger.changes(kConversation).size(), 2);
        // Kept before the folder is closed, because the same path is needed to open it again.
        const QString root = k.ws.root();

        k.ws.workspace()->close();
        QVERIFY(k.ledger.allChanges().isEmpty());
        QVERIFY(!k.ledger.findStaged(k.ws.path("s.txt")));
        QVERIFY(k.ws.workspace()->open(k.ws.outsideRoot()).ok);
        QVERIFY(k.ledger.allChanges().isEmpty());
        // The other folder's own change is listed there, and only there.
        const QString other = k.ws.outsidePath("o.txt");
        const AgentFileState before = k.ledger.capture(other, "o.txt");
        // Written by absolute path, since the file lies outside the fixture's own folder.
        QVERIFY(TestSupport::WorkspaceFixture::writeFile(other, "agent in the other folder\n"));
        k.ledger.recordChange(kConversation, before, k.ledger.capture(other, "o.txt"));
        // The conversation is the same as before, so it is the open folder that keeps the first
        // folder's two changes out of this list.
        QCOMPARE(k.ledger.changes(kConversation).size(), 1);

        QVERIFY(k.ws.workspace()->open(root).ok);
        QList<FileChangeRecord> listed = k.ledger.changes(kConversation);
        QCOMPARE(listed.size(), 2);
        QCOMPARE(listed.at(0).path, QStringLiteral("a.txt"));
        QVERIFY(!listed.at(0).staged);
        QCOMPARE(listed.at(1).path, QStringLiteral("s.txt"));
        QVERIFY(listed.at(1).staged);
        QVERIFY(k.ledger.findStaged(k.ws.path("s.txt")));

        const AgentChangeLedger::Outcome outcome = k.verdict(Verdict::Undo);
        QVERIFY2(!outcome.failed, qPrintable(outcome.error));
        // Both kinds of change can still be undone after the detour: a.txt gets its old bytes
        // back, and s.txt loses only its staged write.
        QCOMPARE(outcome.done.size(), 2);
        QCOMPARE(k.ws.read("a.txt"), QByteArray("a\n"));
        QCOMPARE(k.ws.read("s.txt"), QByteArray("s\n"));
        QVERIFY(!k.ws.pendingWrites()->has(k.ws.path("s.txt")));
        QVERIFY(k.ledger.changes(kConversation).isEmpty());
        // The other folder's change waits there still.
        QVERIFY(k.ws.workspace()->open(k.ws.outsideRoot()).ok);
        QCOMPARE(k.ledger.changes(kConversation).size(), 1);
    }

    // A checkpoint restore puts a file back only while it holds what the agent (or a verdict
    // through the ledger) last left there, whether or not the change is still listed; a file
    // the user saved since is left as it is and named.
    void putBackAsksAboutWhatTheUserChanged_data()
    {
        // The test reads these strings by their start and their end: the start chooses what the
        // agent does, the ending "saved" adds a user save. "saved back" does not end that way and
        // has its own step.
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("conflict");
        QTest::newRow("listed, as the agent left it") << "listed" << false << false;
        QTest::newRow("listed, saved over since") << "listed, saved" << false << true;
        QTest::newRow("saved over since, written anyway") << "listed, saved" << true << false;
        QTest::newRow("kept as it is after a question") << "dismissed" << false << true;
        QTest::newRow("kept by a verdict") << "kept" << false << false;
        QTest::newRow("kept by a verdict, saved over since") << "kept, saved" << false << true;
        QTest::newRow("undone, saved over since") << "undone, saved" << false << true;
        QTest::newRow("staged, saved over since") << "staged, saved" << false << true;
        QTest::newRow("staged and rejected, saved over since") << "rejected, saved" << false << true;
        QTest::newRow("created by the agent, saved over since") << "created, saved" << false << true;
        QTest::newRow("saved back to the checkpoint's bytes") << "saved back" << false << false;
        // Matches no branch in the test, so the ledger has no record at all. The file still holds
        // the checkpoint's bytes and there is nothing to ask about.
        QTest::newRow("never seen by the ledger") << "unknown" << false << false;
    }

    void putBackAsksAboutWhatTheUserChanged()
    {
        QFETCH(QString, scenario);
        QFETCH(bool, force);
        QFETCH(bool, conflict);
        Kit k;
        const QByteArray original = "original\n";
        const QByteArray user = "the user's saved line\n";
        k.ws.write("a.txt", original);
        // Whether the checkpoint knew the file. When false, putting back means removing it.
        bool existed = true;
        if (scenario.startsWith("listed") || scenario == "dismissed" || scenario.startsWith("kept")
            || scenario.startsWith("undone") || scenario == "saved back") {
            k.agentWrites("a.txt", "agent\n");
        } else if (scenario.startsWith("staged") || scenario.startsWith("rejected")) {
            k.agentStages("a.txt", "staged\n");
            QTRY_VERIFY(k.ledger.findStaged(k.ws.path("a.txt")));
        } else if (scenario.startsWith("created")) {
            // The common setup has already written a.txt; it is removed so that the agent's write
            // counts as a creation.
            QFile::remove(k.ws.path("a.txt"));
            k.agentWrites("a.txt", "made by the agent\n");
            existed = false;
        }
        // These rows settle the change first, so putBack() must remember what the verdict left on
        // disk even though the list no longer shows it.
        if (scenario == "kept" || scenario == "kept, saved")
            QCOMPARE(k.verdict(Verdict::Keep).done.size(), 1);
        if (scenario == "undone, saved" || scenario == "rejected, saved")
            QCOMPARE(k.verdict(Verdict::Undo).done.size(), 1);
        if (scenario == "dismissed") {
            // The user's text makes Undo ask, and dismissing the change takes it off the list. The
            // later put-back must still see that these are not the agent's bytes and ask again.
            k.ws.write("a.txt", user);
            const AgentChangeLedger::Outcome asked = k.verdict(Verdict::Undo);
            QCOMPARE(asked.conflicts.size(), 1);
            k.ledger.dismiss({asked.conflicts.first().record});
        }
        if (scenario.endsWith("saved"))
            k.ws.write("a.txt", user);
        // The user's save differs from the agent's text but equals what the restore would write,
        // so no work can be lost and no question is due.
        if (scenario == "saved back")
            k.ws.write("a.txt", original);
        const QByteArray disk = k.ws.exists("a.txt") ? k.ws.read("a.txt") : QByteArray("<absent>");

        const AgentChangeLedger::PutBack put = k.ledger.putBack(
            kConversation, k.ws.path("a.txt"), "a.txt", existed ? original : QByteArray(), existed, force);
        QVERIFY2(put.result != AgentChangeLedger::PutBack::Result::Failed, qPrintable(put.error));
        QCOMPARE(put.result == AgentChangeLedger::PutBack::Result::Conflict, conflict);
        if (conflict) {
            QCOMPARE(k.ws.read("a.txt"), disk);
            QCOMPARE(put.conflict.record.path, QStringLiteral("a.txt"));
            // The conflict shows what the restore would have written as "before", beside the text
            // now on disk.
            QCOMPARE(put.conflict.record.before, existed ? QString::fromUtf8(original) : QString());
            QCOMPARE(put.conflict.currentText, QString::fromUtf8(disk));
            // A listed change stays listed for its own verdict.
            const bool wasListed = scenario.startsWith("listed") || scenario.startsWith("staged")
                || scenario.startsWith("created");
            // Changes already kept, undone, rejected or dismissed must not return to the list just
            // because the put-back met a conflict.
            QCOMPARE(k.ledger.find(kConversation, k.ws.path("a.txt")), wasListed);
        } else {
            QCOMPARE(existed ? k.ws.read("a.txt") : QByteArray(k.ws.exists("a.txt") ? "there" : "<absent>"),
                     existed ? original : QByteArray("<absent>"));
            QVERIFY(k.ledger.changes(kConversation).isEmpty());
            QVERIFY(!k.ws.pendingWrites()->has(k.ws.path("a.txt")));
            // What the restore left is what the next one expects.
            if (existed) {
                // The user's line matches neither the new target "other" nor the bytes the first
                // put-back left, so the second must stop. It would pass through if the ledger
                // still went by an older state.
                k.ws.write("a.txt", user);
                QCOMPARE(k.ledger.putBack(kConversation, k.ws.path("a.txt"), "a.txt", "other\n", true, false).result,
                         AgentChangeLedger::PutBack::Result::Conflict);
            }
        }
    }

    // The list is told of changes once per burst, on its own thread.
    void changesAreAnnouncedOnceOnTheOwnThread()
    {
        Kit k;
        QSignalSpy changed(&k.ledger, &AgentChangeLedger::changed);
        std::thread worker([&k] {
            k.agentWrites("w1.txt", "1\n");
            k.agentWrites("w2.txt", "2\n");
        });
        worker.join();
        // Both writes are recorded by now, but nothing has been announced: the signal waits for
        // this thread's event loop, which has not run since the worker started.
        QVERIFY(changed.isEmpty());
        QVERIFY(changed.wait(5000));
        // Gives a second, separate announcement the chance to arrive, so that the count below
        // would show it.
        QCoreApplication::processEvents();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(k.ledger.changes(kConversation).size(), 2);
    }
};

// A core application is enough, since the tests need an event loop but no windows.
QTEST_GUILESS_MAIN(TestChangeLedger)
#include "tst_change_ledger.moc"
