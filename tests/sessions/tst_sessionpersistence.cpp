/*
 * Exercises how a session service saves conversations to JSON files: when a write happens, which
 * workspace's file it lands in, and what survives failed writes, workspace switches and
 * destruction. A test builds its own Kit, waits for the first load, changes conversations through
 * the service, then compares snapshot counts, pending writes and the stored JSON. Two tools make
 * the timing repeatable: a PoolGate holds the thread pool for one block, so a load or write stays
 * under way, and a folder at the file's path makes writes fail. The first load has to end before a
 * gate is taken, because loads need the pool too.
 */
#include "SessionTestKit.h"

#include "agent/AgentEngine.h"
#include "settings/AppSettings.h"

#include "fakes/FakeModelProvider.h"
#include "support/AgentEngineTestAccess.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTest>

using SessionTestKit::Kit;
using SessionTestKit::userMessage;
using SessionTestKit::PoolGate;

namespace {

// The count goes up when a snapshot is taken, not when its write ends: with the pool held it
// already reads base + 1 while one write is still pending. Most tests therefore read a base first
// and compare against that.
quint64 taken(const QString &path)
{
    return ConversationStore::snapshotsTaken(path);
}

// Zero here together with a dirty store is how the tests recognise a failed write: nothing is
// under way, yet the change is still unsaved.
int pending(const QString &path)
{
    return ConversationStore::pendingWrites(path);
}

// The contents of the messages of one conversation in a stored file.
QStringList fileMessages(const QString &path, const QString &conversationId)
{
    QStringList out;
    for (const QJsonValue &v :
         SessionTestKit::readJson(path).value(QLatin1String("conversations")).toArray()) {
        const QJsonObject r = v.toObject();
        // An id that is not in the file leaves the list empty, just like a conversation without
        // messages, so callers that care check fileIds() as well.
        if (r.value(QLatin1String("id")).toString() != conversationId)
            continue;
        for (const QJsonValue &m : r.value(QLatin1String("messages")).toArray())
            out.append(m.toObject().value(QLatin1String("content")).toString());
    }
    return out;
}

// A folder where the file should go makes every write of it fail, whoever runs the test.
bool blockFile(const QString &path)
{
    // mkpath() also succeeds when the folder is already there, but it fails when a regular file
    // has the name. A test that has already saved must remove the file first.
    return QDir().mkpath(path);
}

bool unblockFile(const QString &path)
{
    // rmdir() removes only an empty folder, so this returns false if anything was put inside it.
    return QDir().rmdir(path);
}

// Writes a conversations file for `uri` with one conversation, active.
void seedFile(const QString &uri, const QString &id)
{
    // The conversation is both active and open but has no messages, so any message found in the
    // file later was written by the service.
    const QJsonObject root{
        {"version", 7},
        {"workspace_uri", uri},
        {"active_id", id},
        {"open_ids", QJsonArray{id}},
        {"conversations", QJsonArray{QJsonObject{{"id", id}, {"title", "seeded"}}}},
    };
    TestSupport::writeFile(SessionTestKit::storeFileForUri(uri),
                           QJsonDocument(root).toJson(QJsonDocument::Compact));
}

} // namespace

// The class has no fields, so tests share nothing through it. A slot ending in _data supplies the
// rows for the slot of the same name without that ending.
class TestSessionPersistence : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and each data row. The local Kit is gone by
    // then, so whatever it wrote while going away is cleared too.
    void cleanup() { SessionTestKit::clearAppData(); }

    // Ten requests about 100 ms apart must keep putting the write off: the count stays at base for
    // the whole second and reaches base + 1 only after the requests stop.
    void debounce()
    {
        Kit kit;
        QVERIFY(kit.waitLoaded());
        const QString file = kit.file();
        kit.service->create(QStringLiteral("c"));
        const quint64 base = taken(file);
        int longGaps = 0;
        QElapsedTimer gap;
        for (int i = 0; i < 10; ++i) {
            gap.start();
            kit.service->schedulePersist();
            QTest::qWait(100);
            if (gap.elapsed() > 500)
                ++longGaps; // a stalled machine may let the countdown run out
        }
        if (longGaps == 0)
            QCOMPARE(taken(file), base);
        QVERIFY(Kit::writesSettled(file, base + 1));
        // Nothing dirty and no countdown left: no further write can follow.
        QVERIFY(!kit.store().isDirty());
        QVERIFY(!kit.persistTimer()->isActive());
        // Each long gap may have let one write through early, so with 2 long gaps up to base + 3
        // snapshots are accepted.
        if (longGaps == 0)
            QCOMPARE(taken(file), base + 1);
        else
            QVERIFY(taken(file) <= base + 1 + longGaps);
        QCOMPARE(SessionTestKit::fileIds(file).size(), 1);
    }

    // A change made during a write must not start a second write beside it. The service waits with
    // a retry countdown until the first has ended, then takes one new snapshot.
    void changeDuringWrite()
    {
        Kit kit;
        QVERIFY(kit.waitLoaded());
        const QString file = kit.file();
        const QString c = kit.service->create(QStringLiteral("c"));
        const quint64 base = taken(file);
        {
            // The inner block sets how long the pool is held: the waiting write can run only after
            // the closing brace.
            PoolGate gate;
            QVERIFY(gate.holding());
            // The first snapshot is taken and its write waits in the pool.
            QVERIFY(QTest::qWaitFor([&] { return taken(file) == base + 1; }, 5000));
            QCOMPARE(pending(file), 1);
            kit.service->appendMessage(c, userMessage(QStringLiteral("second")));
            // The timer's interval shows that the service found the write busy and chose the retry
            // delay over the normal one.
            QVERIFY(QTest::qWaitFor(
                [&] { return kit.persistTimer()->interval() == AgentSessionService::kWriteBusyRetryMs; },
                5000));
            // Gives retries time to come round while the pool is still held. The count has to stay
            // at base + 1 throughout.
            QTest::qWait(450);
            QCOMPARE(taken(file), base + 1);
        }
        QVERIFY(Kit::writesSettled(file, base + 2));
        QVERIFY(QTest::qWaitFor([&] { return !kit.store().isDirty(); }, 5000));
        QCOMPARE(taken(file), base + 2);
        // The first snapshot was taken before this message was added, so finding it in the file
        // proves that the second write used newer contents.
        QCOMPARE(fileMessages(file, c), QStringList{"second"});
    }

    void failingWriteRetried()
    {
        Kit kit;
        QVERIFY(kit.waitLoaded());
        const QString file = kit.file();
        // Blocked before the conversation is made, so the very first write already fails.
        QVERIFY(blockFile(file));
        const quint64 base = taken(file);
        const QString c = kit.service->create(QStringLiteral("c"));
        // Tried, failed, tried again, and still waiting to be written.
        QVERIFY(QTest::qWaitFor(
            [&] { return taken(file) >= base + 2 && pending(file) == 0 && kit.store().isDirty(); },
            10000));
        QVERIFY(!QFileInfo(file).isFile());
        QVERIFY(unblockFile(file));
        // Nothing is changed after the folder is removed, so only the service's own retry can
        // produce the file.
        QVERIFY(QTest::qWaitFor(
            [&] { return QFileInfo(file).isFile() && SessionTestKit::fileIds(file) == QStringList{c}; },
            10000));
    }

    // Binding the workspace that is already bound must do nothing. A real switch would cancel the
    // running task and reload, as switchWorkspace() shows.
    void rebindSameWorkspace()
    {
        Kit kit;
        QVERIFY(kit.waitLoaded());
        const QString c = kit.service->create(QStringLiteral("c"));
        const QString task = kit.runningTask();
        kit.service->bindTask(c, task);
        kit.log.clear();
        kit.service->bindWorkspace(&kit.workspace);
        // Gives queued signals a chance to arrive, since an empty log checked at once would prove
        // little.
        QTest::qWait(100);
        QCOMPARE(kit.log, QStringList());
        QVERIFY(kit.service->isRunning(c));
        QVERIFY(!kit.tasks.getTask(task).task.cancelRequested);
    }

    void switchWorkspace()
    {
        Kit kit;
        const QString fileB = SessionTestKit::storeFileForUri(Kit::uriOf(kit.folderB));
        // Written before the switch, so the load of the second workspace finds a conversation and
        // an active id in its file.
        seedFile(Kit::uriOf(kit.folderB), QStringLiteral("b-conv"));
        QVERIFY(kit.waitLoaded());
        const QString fileA = kit.file();
        const QString viewed = kit.service->create(QStringLiteral("viewed"));
        const QString busy = kit.service->create(QStringLiteral("busy"));
        kit.service->setViewingId(viewed);
        const QString task = kit.runningTask();
        kit.service->bindTask(busy, task);
        // The token belongs to a conversation that is not the one being viewed, and that is what
        // makes it unread.
        kit.bus.publish(QStringLiteral("agent.token"), task, {});
        QVERIFY(kit.service->isUnread(busy));
        // The log is emptied here, so the load of the second workspace counts as the first one
        // below. Tests that keep the log wait for number 2 instead.
        kit.log.clear();

        kit.workspace.open(kit.folderB.path());
        QVERIFY(kit.waitLoaded(1));
        // The order matters to listeners. The running task is cancelled before the load starts,
        // then the old sessions are cleared and announced with no active id, and only then do the
        // loaded ones arrive with b-conv active.
        QCOMPARE(kit.log, (QStringList{"cancelRequested(" + task + ")", "sessionsLoadStarted()",
                                       "viewingSessionChanged()", "sessionsReloaded()",
                                       "activeSessionChanged()", "runningCountChanged(0)",
                                       "sessionsReloaded()", "activeSessionChanged(b-conv)",
                                       "sessionsLoadFinished()", "runningCountChanged(0)"}));
        QVERIFY(!kit.service->isUnread(busy));
        QCOMPARE(kit.service->runningCount(), 0);
        QCOMPARE(kit.file(), fileB);
        QCOMPARE(kit.service->activeId(), QStringLiteral("b-conv"));
        QCOMPARE(kit.service->sessions().size(), 1);
        // The unsaved changes of the first workspace went to its own file.
        QVERIFY(Kit::writesSettled(fileA, 1));
        // New conversations go to the front, so busy, made second, comes before viewed.
        QCOMPARE(SessionTestKit::fileIds(fileA), (QStringList{busy, viewed}));
        // The cancelled task's end finds nothing bound any more.
        kit.log.clear();
        QVERIFY(QTest::qWaitFor(
            [&] { return kit.tasks.getTask(task).task.status == TaskStatus::Cancelled; }, 5000));
        QCOMPARE(kit.log.filter(QStringLiteral("session")), QStringList());
    }

    // Goes from A to B and back to A while the pool is held, so both loads are outstanding at once
    // and the result for B is stale when it comes.
    void twoQuickSwitches()
    {
        Kit kit;
        QVERIFY(kit.waitLoaded());
        const QString fileA = kit.file();
        const QString a = kit.service->create(QStringLiteral("a"));
        // Writes before it returns, so the conversation is on disk for the load that later comes
        // back to this workspace. It has to happen before the gate and the switches.
        kit.service->persist();
        kit.log.clear();
        {
            PoolGate gate;
            QVERIFY(gate.holding());
            kit.workspace.open(kit.folderB.path());
            QVERIFY(QTest::qWaitFor([&] { return kit.count("sessionsLoadStarted()") == 1; }, 5000));
            kit.workspace.open(kit.folderA.path());
            QVERIFY(QTest::qWaitFor([&] { return kit.count("sessionsLoadStarted()") == 2; }, 5000));
        }
        // Both loads end, in whichever order; only the second is taken.
        QVERIFY(kit.waitLoaded(1));
        // Lets the replaced load end and its result be delivered. Without this the count below
        // could be checked too early and miss a stale result that was wrongly taken.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
        QCoreApplication::processEvents();
        QTest::qWait(50);
        // Two loads were started since the log was cleared, but the replaced one must not report
        // an end.
        QCOMPARE(kit.count("sessionsLoadFinished()"), 1);
        QCOMPARE(kit.file(), fileA);
        QCOMPARE(kit.service->activeId(), a);
        QCOMPARE(kit.service->sessions().size(), 1);
        QVERIFY(!kit.service->isLoading());
    }

    void closeSwitchesToNone()
    {
        Kit kit;
        QVERIFY(kit.waitLoaded());
        QVERIFY(kit.store().storageId() != QStringLiteral("_none"));
        kit.workspace.close();
        // Closing is a switch like any other: it runs a second load, this time for the file used
        // without a workspace.
        QVERIFY(kit.waitLoaded(2));
        QCOMPARE(kit.store().storageId(), QStringLiteral("_none"));
        QCOMPARE(kit.file(), ConversationStore::noneFilePath());
    }

    void nothingWrittenDuringLoad()
    {
        Kit kit;
        QVERIFY(kit.waitLoaded());
        const QString fileA = kit.file();
        kit.service->create(QStringLiteral("c"));
        // Saves the conversation first, so no write of the first workspace is left over to disturb
        // the counts.
        kit.service->persist();
        const QString fileB = SessionTestKit::storeFileForUri(Kit::uriOf(kit.folderB));
        {
            PoolGate gate;
            QVERIFY(gate.holding());
            kit.workspace.open(kit.folderB.path());
            QVERIFY(QTest::qWaitFor([&] { return kit.service->isLoading(); }, 5000));
            const quint64 baseA = taken(fileA);
            const quint64 baseB = taken(fileB);
            // Both ways of asking for a write must be refused during a load: no snapshot for
            // either file and no countdown started. The store does not hold the file's contents
            // yet, so writing it could lose them.
            kit.service->persist();
            kit.service->schedulePersist();
            QVERIFY(!kit.persistTimer()->isActive());
            QCOMPARE(taken(fileA), baseA);
            QCOMPARE(taken(fileB), baseB);
        }
        QVERIFY(kit.waitLoaded(2));
    }

    // A write of one workspace that fails around a switch still lands in that workspace's
    // file once it can, and never in the next one's.
    void failedWriteAcrossSwitch_data()
    {
        QTest::addColumn<bool>("writeUnderWay");
        QTest::newRow("failure seen before the switch") << false;
        QTest::newRow("write under way at the switch") << true;
    }
    void failedWriteAcrossSwitch()
    {
        QFETCH(bool, writeUnderWay);
        Kit kit;
        QVERIFY(kit.waitLoaded());
        const QString fileA = kit.file();
        QVERIFY(blockFile(fileA));
        const quint64 base = taken(fileA);
        const QString a1 = kit.service->create(QStringLiteral("a1"));
        const QString a2 = kit.service->create(QStringLiteral("a2"));
        {
            // Only one row needs the gate, hence the pointer. It is declared in this block so that
            // the pool is released at the closing brace, after the switch has begun loading.
            std::unique_ptr<PoolGate> gate;
            if (writeUnderWay) {
                gate = std::make_unique<PoolGate>();
                QVERIFY(gate->holding());
                QVERIFY(QTest::qWaitFor([&] { return taken(fileA) == base + 1; }, 5000));
            } else {
                // Waits until the failure has been noticed: the snapshot was taken, nothing is
                // pending, and the store is dirty again.
                QVERIFY(QTest::qWaitFor(
                    [&] { return taken(fileA) >= base + 1 && pending(fileA) == 0 && kit.store().isDirty(); },
                    5000));
            }
            // The last change before the switch.
            kit.service->appendMessage(a2, userMessage(QStringLiteral("last")));
            kit.workspace.open(kit.folderB.path());
            QVERIFY(QTest::qWaitFor([&] { return kit.service->isLoading(); }, 5000));
        }
        QVERIFY(kit.waitLoaded(2));
        const QString fileB = kit.file();
        QVERIFY(fileB != fileA);
        const QString b1 = kit.service->create(QStringLiteral("b1"));
        // The first workspace's file is still blocked here, so this also shows that its failed
        // write does not hold up the second workspace, and that a1 and a2 stay out of this file.
        QVERIFY(QTest::qWaitFor([&] { return SessionTestKit::fileIds(fileB) == QStringList{b1}; },
                                10000));

        QVERIFY(unblockFile(fileA));
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo(fileA).isFile(); }, 10000));
        QVERIFY(Kit::writesSettled(fileA, 0));
        QCOMPARE(SessionTestKit::fileIds(fileA), (QStringList{a2, a1}));
        // This message was added after the snapshot that failed, so finding it shows that the
        // newest state was kept for the file and not just the failed snapshot.
        QCOMPARE(fileMessages(fileA, a2), QStringList{"last"});
        QCOMPARE(SessionTestKit::fileIds(fileB), QStringList{b1});
    }

    // Changes that could not be written stay the truth: going back to their workspace
    // shows them, not the older file, and they reach the file once it can be written.
    void failedWriteThenAwayAndBack()
    {
        Kit kit;
        QVERIFY(kit.waitLoaded());
        const QString fileA = kit.file();
        const QString a1 = kit.service->create(QStringLiteral("a1"));
        kit.service->persist();
        // Read with no wait in between, which relies on persist() having finished the write when
        // it returns.
        QCOMPARE(SessionTestKit::fileIds(fileA), QStringList{a1});
        // The saved file must go first, because a folder cannot be made where a file already has
        // the name.
        QVERIFY(QFile::remove(fileA));
        QVERIFY(blockFile(fileA));
        const quint64 base = taken(fileA);
        const QString a2 = kit.service->create(QStringLiteral("a2"));
        kit.service->appendMessage(a2, userMessage(QStringLiteral("newest")));
        QVERIFY(QTest::qWaitFor(
            [&] { return taken(fileA) > base && pending(fileA) == 0 && kit.store().isDirty(); },
            10000));
        kit.workspace.open(kit.folderB.path());
        QVERIFY(kit.waitLoaded(2));
        kit.workspace.open(kit.folderA.path());
        // The third load counts the Kit's own, the one for the second workspace and the one coming
        // back.
        QVERIFY(kit.waitLoaded(3));
        QCOMPARE(kit.file(), fileA);
        QStringList ids;
        for (const ConversationRecord &r : kit.service->sessions())
            ids << r.id;
        QCOMPARE(ids, (QStringList{a2, a1}));
        QCOMPARE(kit.store().messages(a2).size(), 1);
        // The path is still a folder, so the two conversations just listed cannot have been read
        // from disk.
        QVERIFY(QFileInfo(fileA).isDir());
        QVERIFY(unblockFile(fileA));
        QVERIFY(QTest::qWaitFor(
            [&] { return SessionTestKit::fileIds(fileA) == (QStringList{a2, a1}); }, 10000));
        QCOMPARE(fileMessages(fileA, a2), QStringList{"newest"});
    }

    // A conversation made while its workspace loads joins the loaded ones.
    void createdDuringLoadSurvives()
    {
        Kit kit;
        QVERIFY(kit.waitLoaded());
        const QString uriB = Kit::uriOf(kit.folderB);
        seedFile(uriB, QStringLiteral("b0"));
        QString made;
        {
            // Keeps the load of the second workspace from ending until the new conversation and
            // its message exist.
            PoolGate gate;
            QVERIFY(gate.holding());
            kit.workspace.open(kit.folderB.path());
            QVERIFY(QTest::qWaitFor([&] { return kit.service->isLoading(); }, 5000));
            made = kit.service->create(QStringLiteral("made"));
            kit.service->appendMessage(made, userMessage(QStringLiteral("hello")));
        }
        QVERIFY(kit.waitLoaded(2));
        QStringList ids;
        for (const ConversationRecord &r : kit.service->sessions())
            ids << r.id;
        QCOMPARE(ids, (QStringList{made, QStringLiteral("b0")}));
        // The seeded file names b0 as active, but the conversation made during the load takes
        // precedence, as it also does in the list order.
        QCOMPARE(kit.service->activeId(), made);
        QVERIFY(kit.service->openIds().contains(made));
        const QString fileB = SessionTestKit::storeFileForUri(uriB);
        QVERIFY(QTest::qWaitFor(
            [&] { return SessionTestKit::fileIds(fileB) == (QStringList{made, QStringLiteral("b0")}); },
            10000));
        QCOMPARE(fileMessages(fileB, made), QStringList{"hello"});
    }

    // Made while a load ran that another switch then replaced: written into its own file.
    void createdDuringReplacedLoadSurvives()
    {
        Kit kit;
        QVERIFY(kit.waitLoaded());
        const QString fileA = kit.file();
        const QString uriB = Kit::uriOf(kit.folderB);
        seedFile(uriB, QStringLiteral("b0"));
        const QString fileB = SessionTestKit::storeFileForUri(uriB);
        QString made;
        {
            PoolGate gate;
            QVERIFY(gate.holding());
            kit.workspace.open(kit.folderB.path());
            QVERIFY(QTest::qWaitFor([&] { return kit.service->isLoading(); }, 5000));
            made = kit.service->create(QStringLiteral("made"));
            kit.service->appendMessage(made, userMessage(QStringLiteral("hello")));
            kit.workspace.open(kit.folderA.path());
            // Three starts: the Kit's own load, the one for the second workspace, and the one back
            // to the first that replaces it. Only two ends follow, since the replaced load reports
            // none.
            QVERIFY(QTest::qWaitFor([&] { return kit.count("sessionsLoadStarted()") == 3; }, 5000));
        }
        QVERIFY(kit.waitLoaded(2));
        QCOMPARE(kit.file(), fileA);
        // The conversation belongs to the workspace that was loading when it was made, so it must
        // not follow the switch back to the first one.
        QVERIFY(kit.service->sessions().isEmpty());
        // The other workspace is no longer open, yet its file gains the new conversation and keeps
        // the seeded b0, so the two are merged and the file is not simply replaced.
        QVERIFY(QTest::qWaitFor(
            [&] { return SessionTestKit::fileIds(fileB) == (QStringList{made, QStringLiteral("b0")}); },
            10000));
        QCOMPARE(fileMessages(fileB, made), QStringList{"hello"});
        kit.workspace.open(kit.folderB.path());
        QVERIFY(kit.waitLoaded(3));
        QCOMPARE(kit.service->activeId(), made);
        QCOMPARE(kit.service->sessions().size(), 2);
    }

    // Going away writes unsaved changes, and nothing over a file it has not changed.
    void destructionWrites_data()
    {
        QTest::addColumn<bool>("dirty");
        QTest::newRow("unsaved change") << true;
        QTest::newRow("nothing unsaved") << false;
    }
    void destructionWrites()
    {
        QFETCH(bool, dirty);
        Kit kit;
        QVERIFY(kit.waitLoaded());
        const QString file = kit.file();
        const QString c = kit.service->create(QStringLiteral("c"));
        // Leaves the store with nothing unsaved, so the row without a further change has no reason
        // to write at destruction.
        kit.service->persist();
        // Another process writes the same workspace's file meanwhile.
        seedFile(kit.store().workspaceUri(), QStringLiteral("other-process"));
        if (dirty)
            kit.service->appendMessage(c, userMessage(QStringLiteral("unsaved")));
        kit.service.reset();
        // The file is read right after the service is gone, so its last write must end before the
        // destructor returns. With an unsaved change the service's own state replaces the file and
        // other-process disappears. Without one the file stays as the other process left it.
        QCOMPARE(SessionTestKit::fileIds(file),
                 dirty ? QStringList{c} : QStringList{"other-process"});
        if (dirty)
            QCOMPARE(fileMessages(file, c), QStringList{"unsaved"});
    }

    // A snapshot kept for another file is tried once more when the service goes.
    void keptSnapshotWrittenAtDestruction()
    {
        Kit kit;
        QVERIFY(kit.waitLoaded());
        const QString fileA = kit.file();
        QVERIFY(blockFile(fileA));
        const QString a1 = kit.service->create(QStringLiteral("a1"));
        QVERIFY(QTest::qWaitFor(
            [&] { return taken(fileA) >= 1 && pending(fileA) == 0 && kit.store().isDirty(); }, 5000));
        kit.workspace.open(kit.folderB.path());
        QVERIFY(kit.waitLoaded(2));
        // There is no turn of the event loop between this and the reset, so no countdown can run
        // out here and the write is left to the destruction.
        QVERIFY(unblockFile(fileA));
        kit.service.reset();
        QVERIFY(QFileInfo(fileA).isFile());
        QCOMPARE(SessionTestKit::fileIds(fileA), QStringList{a1});
    }

    // Conversations made before any workspace is open move into the first one opened.
    void noneMovesIntoFirstWorkspace_data()
    {
        // The rows catch the file at three stages when the workspace opens: no wait for a write at
        // all, a write held in the pool, and a finished write. The outcome must be the same for
        // all three.
        QTest::addColumn<QString>("timing");
        QTest::newRow("not yet written") << "unwritten";
        QTest::newRow("write under way") << "under-way";
        QTest::newRow("written") << "written";
    }
    void noneMovesIntoFirstWorkspace()
    {
        QFETCH(QString, timing);
        // An empty path opens no workspace, so the first load is for the file used without one.
        Kit kit{QString()};
        QVERIFY(kit.waitLoaded());
        const QString noneFile = ConversationStore::noneFilePath();
        QCOMPARE(kit.file(), noneFile);
        const quint64 base = taken(noneFile);
        QStringList ids;
        // Prepending copies the service's order, newest first: after making 0, 1 and 2 the list
        // holds the ids of 2, 1, 0.
        for (int i = 0; i < 3; ++i)
            ids.prepend(kit.service->create(QString::number(i)));
        {
            std::unique_ptr<PoolGate> gate;
            if (timing == "under-way") {
                gate = std::make_unique<PoolGate>();
                QVERIFY(gate->holding());
                QVERIFY(QTest::qWaitFor([&] { return taken(noneFile) == base + 1; }, 5000));
            } else if (timing == "written") {
                QVERIFY(Kit::writesSettled(noneFile, base + 1));
            }
            kit.workspace.open(kit.folderA.path());
            QVERIFY(QTest::qWaitFor([&] { return kit.service->isLoading(); }, 5000));
        }
        QVERIFY(kit.waitLoaded(2));
        QVERIFY(kit.file() != noneFile);
        QStringList now;
        for (const ConversationRecord &r : kit.service->sessions())
            now << r.id;
        QCOMPARE(now, ids);
        QVERIFY(!QFileInfo::exists(noneFile));
        // The old file is renamed and not deleted, and this holds even for the row that never
        // waited for it to be written.
        QVERIFY(QFileInfo(noneFile + ".moved").isFile());
        // Read without waiting: the conversations must already be in the workspace's file when the
        // load reports its end.
        QCOMPARE(SessionTestKit::fileIds(kit.file()), ids);
    }

    // The chat page's order: the model, the task, the binding, then the user message.
    void agentTurnEndToEnd()
    {
        QTemporaryDir dir;
        // Has to come before AppSettings is built, so that the settings are kept in the temporary
        // folder.
        qputenv("VORLIX_SETTINGS_INI", dir.filePath(QStringLiteral("settings.ini")).toUtf8());
        AppSettings settings;
        Kit kit;
        // Declared after the Kit, so it is destroyed first, while the bus, tasks and permissions
        // it points to still exist.
        AgentEngine engine(&kit.bus, nullptr, &kit.tasks, &settings, &kit.permissions);
        kit.tasks.setAgentEngine(&engine);
        // Declared after the engine, so it runs before the engine is destroyed and the tasks are
        // not left with a dangling pointer, even when a check returns early.
        const auto detach = qScopeGuard([&] { kit.tasks.setAgentEngine(nullptr); });
        engine.setWorkspace(&kit.workspace);
        engine.setConversationStore(kit.service->conversationStore());
        // The raw pointer is only for adding the scripted answer. Ownership passes to the
        // unique_ptr two lines further on, so it must not be deleted here.
        auto *fake = new FakeModelProvider;
        fake->responses.append(FakeModelProvider::finalAnswer(QStringLiteral("All done.")));
        AgentEngineTestAccess::setScriptedProvider(engine, std::unique_ptr<IModelProvider>(fake));
        QVERIFY(kit.waitLoaded());
        const QString file = kit.file();

        const QString c = kit.service->create(QStringLiteral("chat"));
        QVERIFY(kit.service->setModel(c, QStringLiteral("fake-model")));
        const TaskCreateResult created = kit.tasks.createTask(
            {QStringLiteral("agent"),
             QJsonObject{{"provider", "scripted"},
                         {"plan", QJsonArray{QJsonObject{{"tool", "Read"}}}},
                         {"prompt", "hello"},
                         {"conversation_id", c}},
             {}, {}});
        QVERIFY2(created.ok, qPrintable(created.message));
        const QString task = created.task.id;
        // The binding must come before the wait below, because isRunning() for the conversation
        // depends on it.
        kit.service->bindTask(c, task);
        kit.service->appendMessage(c, userMessage(QStringLiteral("hello"), task));
        QVERIFY(kit.service->isRunning(c));

        QVERIFY(QTest::qWaitFor([&] { return !kit.service->isRunning(c); }, 10000));
        QCOMPARE(kit.tasks.getTask(task).task.status, TaskStatus::Completed);
        // The end of the task does not mean the file is written: the save follows later, so the
        // messages are waited for separately.
        QVERIFY(QTest::qWaitFor([&] { return !fileMessages(file, c).isEmpty(); }, 10000));
        QVERIFY(Kit::writesSettled(file, 1));

        // Reads the file with jq, a parser independent of Qt, which must be installed. It picks
        // this conversation's user messages and prints content and task id, for example "hello"
        // followed by the id. Selecting the user role leaves out the agent's answer, and trimmed()
        // drops the line end jq adds.
        const TestSupport::ProcessResult jq = TestSupport::runProcess(
            QStringLiteral("jq"),
            {QStringLiteral("-r"), QStringLiteral("--arg"), QStringLiteral("id"), c,
             QStringLiteral(".conversations[] | select(.id == $id) | .messages[]"
                            " | select(.role == \"user\") | \"\\(.content) \\(.task_id)\""),
             file});
        QVERIFY(jq.started);
        QCOMPARE(jq.exitCode, 0);
        QCOMPARE(QString::fromUtf8(jq.out).trimmed(), QStringLiteral("hello ") + task);
    }
};

int main(int argc, char **argv)
{
    return SessionTestKit::run<TestSessionPersistence>(argc, argv);
}

#include "tst_sessionpersistence.moc"
