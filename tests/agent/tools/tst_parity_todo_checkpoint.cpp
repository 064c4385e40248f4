// ReadTodos over the real todo store, Adopt over real checkpoints of a temporary workspace
// (applied at once, staged for review, refused across conversations, partly failed), and
// SearchConversations over a real session service. Calls go through the registry on a
// worker while this thread serves the hops.
#include "support/WorkspaceFixture.h"
#include "tools/fs/FsTestSettings.h"

#include "agent/AgentCheckpointStore.h"
#include "agent/TodoStore.h"
#include "agent/tools/AgentTools.h"
#include "sessions/AgentSessionService.h"
#include "sessions/ChatHistoryMessage.h"
#include "tools/ToolRegistry.h"
#include "workspace/FileOperationsService.h"
#include "workspace/PendingWritesStore.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QJsonArray>
#include <QSignalSpy>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <memory>

namespace {

// Limit in milliseconds for the session load in Kit and for one tool call. A tool call that
// overruns it aborts the whole test process.
constexpr int kBoundMs = 20000;
const QString kConversation = QStringLiteral("conv-a");
const QString kOther = QStringLiteral("conv-b");

// Everything a tool call needs, built on one temporary workspace. The member order matters:
// operations and registry are built from fixture, and deps holds raw pointers to operations,
// sessions and registry. Members are destroyed in reverse, so the registry goes before the
// services its tools were given.
struct Kit
{
    FsTestSettings settings;
    TestSupport::WorkspaceFixture fixture;
    FileOperationsService operations {fixture.workspace(), fixture.bus()};
    std::unique_ptr<AgentSessionService> sessions;
    ToolRegistry registry {nullptr, fixture.bus(), fixture.workspace()};
    AgentToolDeps deps;

    // With withSessions false the service pointer stays null and is passed on as null in deps.
    // searchFailures relies on that to see the tool's "unavailable" answer; conversation() must
    // not be used on such a Kit, because it dereferences sessions.
    explicit Kit(bool withSessions = true)
    {
        if (withSessions) {
            sessions = std::make_unique<AgentSessionService>(fixture.bus(), nullptr);
            // The spy has to be connected before bindWorkspace, otherwise a finish signal raised
            // early would be missed. Its wait() runs the event loop of this thread while the
            // sessions load.
            QSignalSpy loaded(sessions.get(), &AgentSessionService::sessionsLoadFinished);
            sessions->bindWorkspace(fixture.workspace());
            loaded.wait(kBoundMs);
        }
        deps.workspace = fixture.workspace();
        deps.eventBus = fixture.bus();
        deps.pendingWrites = fixture.pendingWrites();
        deps.fileOperations = &operations;
        deps.agentSessions = sessions.get();
        deps.registry = &registry;
        registerAgentTools(&registry, deps);
        // Each Kit starts with writes applied at once, so Adopt changes the disk directly. The
        // tests about staging turn this off again after construction.
        settings->setAgentAutoApplyWrites(true);
    }

    // Invokes the tool on a pool thread and keeps this thread's event loop running until the
    // result is there. Blocking on the future instead would stop work that the tool hands back to
    // objects living on this thread, and the call could not finish. Without an explicit
    // conversation id the call is made as kConversation.
    ToolResult call(const QString &tool, const QJsonObject &arguments,
                    const QString &conversationId = kConversation, const QString &taskId = {})
    {
        ToolInvokeOptions options;
        options.conversationId = conversationId;
        options.taskId = taskId;
        ToolRegistry *r = &registry;
        QFuture<ToolResult> future = QtConcurrent::run(
            [r, tool, arguments, options] { return r->invoke(tool, arguments, options); });
        // The worker holds a raw pointer to the registry. Returning after a timeout would let the
        // Kit be destroyed while the call still runs, so the process ends here instead.
        if (!QTest::qWaitFor([&] { return future.isFinished(); }, kBoundMs))
            qFatal("the tool call did not return");
        return future.result();
    }

    // One agent turn of `conversation` that changed `path` from `before` (absent when
    // `existed` is false).
    QString turn(const QString &conversation, const QString &task,
                 const QList<std::tuple<QString, QByteArray, bool>> &files)
    {
        // The store is a process-wide singleton, so a recorded turn outlives the Kit that made it
        // until forgetCheckpoints() runs.
        AgentCheckpointStore *store = AgentCheckpointStore::instance();
        const QString id = store->beginTurn(conversation, task);
        // Only the content before the change is recorded; no file is touched here. The caller
        // writes the state after the turn to disk itself with fixture.write.
        for (const auto &[path, before, existed] : files)
            store->recordBeforeWrite(id, fixture.path(path), path, before, existed);
        // This id is what the tests pass to Adopt as checkpoint_id.
        return id;
    }

    // Creates a session with the given role and content pairs and returns its id. An empty list
    // gives a conversation that can be matched by its title alone.
    QString conversation(const QString &title, const QList<std::pair<QString, QString>> &messages)
    {
        const QString id = sessions->create(title);
        // One timestamp is shared by all messages of the conversation, so their order comes from
        // the order of appending and not from the time.
        const QString ts = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
        for (const auto &[role, content] : messages)
            sessions->appendMessage(id, {role, content, ts, QString(), QString(), QJsonObject()});
        return id;
    }
};

QJsonObject todo(const QJsonValue &id, const QString &content)
{
    return {{"id", id}, {"content", content}, {"status", "pending"}};
}

// As if no turn had ever run: neither in memory nor on disk.
void forgetCheckpoints()
{
    AgentCheckpointStore::instance()->reset();
    // The whole parent folder of this conversation's file is removed, so files that other
    // conversations keep beside it go as well.
    QDir(QFileInfo(AgentCheckpointStore::storagePath(kConversation)).path()).removeRecursively();
}

// A value that is not an array gives an empty list, and an element that is not a string becomes an
// empty string. A missing "restored" key therefore fails a comparison instead of crashing.
QStringList stringsOf(const QJsonValue &value)
{
    QStringList out;
    for (const QJsonValue &v : value.toArray())
        out << v.toString();
    return out;
}

} // namespace

class TestParityTodoCheckpoint : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        TodoStore::instance()->clearAll();
        forgetCheckpoints();
    }

    void readTodos_data();
    void readTodos();

    void adoptRefusals_data();
    void adoptRefusals();
    void adoptRestoresTheChain();
    void adoptStagesWhileApplyIsOff();
    void adoptPartialFailure();
    void adoptNonTextFile();
    void adoptForTheUser();

    void searchMatches();
    void searchLimit_data();
    void searchLimit();
    void searchFailures();
};

void TestParityTodoCheckpoint::readTodos_data()
{
    QTest::addColumn<QString>("conversation");
    QTest::addColumn<QJsonValue>("filter");
    QTest::addColumn<QStringList>("contents");

    const QStringList all {"one", "two", "three"};
    QTest::newRow("no filter") << kConversation << QJsonValue() << all;
    QTest::newRow("by id") << kConversation << QJsonValue(" b ") << QStringList {"two"};
    QTest::newRow("blank filter") << kConversation << QJsonValue("   ") << all;
    QTest::newRow("unknown id") << kConversation << QJsonValue("zz") << QStringList();
    // Ids are compared with case, so "B" does not find "b".
    QTest::newRow("case matters") << kConversation << QJsonValue("B") << QStringList();
    QTest::newRow("a number id never matches") << kConversation << QJsonValue("5") << QStringList();
    // A filter of the wrong type is ignored instead of refused, which gives the full list.
    QTest::newRow("filter not a string") << kConversation << QJsonValue(5) << all;
    QTest::newRow("untrimmed conversation") << " " + kConversation << QJsonValue() << QStringList();
    QTest::newRow("no conversation") << QString() << QJsonValue() << QStringList();
}

void TestParityTodoCheckpoint::readTodos()
{
    QFETCH(QString, conversation);
    QFETCH(QJsonValue, filter);
    QFETCH(QStringList, contents);
    TodoStore::instance()->write(
        kConversation, {todo("a", "one"), todo("b", "two"), todo("c", "three")}, false);
    // A second conversation has its own list, so a lookup that ignored the conversation would show
    // "five" among the results.
    TodoStore::instance()->write(kOther, {todo(5, "five")}, false);

    Kit k(false);
    QJsonObject arguments;
    if (!filter.isUndefined())
        arguments.insert("id_filter", filter);
    const ToolResult r = k.call(QStringLiteral("ReadTodos"), arguments, conversation);
    // An unknown id or conversation is no error: the status stays 200 and the list is empty.
    QCOMPARE(r.status, 200);
    QCOMPARE(r.data.value("conversation_id").toString(), conversation);
    QStringList seen;
    for (const QJsonValue &t : r.data.value("todos").toArray())
        seen << t.toObject().value("content").toString();
    QCOMPARE(seen, contents);
}

void TestParityTodoCheckpoint::adoptRefusals_data()
{
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");

    // The conversation is checked before its checkpoints are looked up: "conv-empty" has none, yet
    // the answer is 403 and not a complaint about a missing checkpoint.
    QTest::newRow("another conversation by name, without checkpoints")
        << QJsonObject {{"conversation_id", "conv-empty"}} << 403 << "permission_denied"
        << "Checkpoints of another conversation cannot be restored";
    // An id that belongs to no turn is a failed restore with 400, not a permission error.
    QTest::newRow("unknown checkpoint")
        << QJsonObject {{"checkpoint_id", "nope"}} << 400 << "restore_failed"
        << "Checkpoint not found";
    QTest::newRow("another conversation by name")
        << QJsonObject {{"conversation_id", kOther}} << 403 << "permission_denied"
        << "Checkpoints of another conversation cannot be restored";
    // "@other" is a placeholder. The real id exists only after the test has recorded the turn, so
    // adoptRefusals() puts it in.
    QTest::newRow("another conversation's checkpoint")
        << QJsonObject {{"checkpoint_id", "@other"}} << 403 << "permission_denied"
        << "Checkpoints of another conversation cannot be restored";
}

void TestParityTodoCheckpoint::adoptRefusals()
{
    QFETCH(QJsonObject, arguments);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QString, message);

    Kit k(false);
    // The disk content differs from the recorded "theirs", so a restore that went through in spite
    // of the refusal would be visible in the file.
    k.fixture.write(QStringLiteral("b.txt"), "agent's");
    const QString theirs = k.turn(kOther, QStringLiteral("t-b"), {{"b.txt", "theirs", true}});
    // Only the row with the placeholder is changed; the other rows send their arguments as listed.
    if (arguments.value("checkpoint_id") == QJsonValue("@other"))
        arguments.insert("checkpoint_id", theirs);
    const ToolResult r = k.call(QStringLiteral("Adopt"), arguments);
    QCOMPARE(r.status, status);
    QCOMPARE(r.errorCode, code);
    QCOMPARE(r.errorMessage, message);
    QCOMPARE(k.fixture.read(QStringLiteral("b.txt")), QByteArray("agent's"));

    // A conversation of the caller's own without a checkpoint.
    const ToolResult none = k.call(QStringLiteral("Adopt"), {}, QStringLiteral("conv-empty"));
    // With neither an id nor a checkpoint to fall back on, the call is treated as incomplete
    // input. That is a different code from the "restore_failed" of an id that cannot be found.
    QCOMPARE(none.status, 400);
    QCOMPARE(none.errorCode, QStringLiteral("invalid_input"));
    QCOMPARE(none.errorMessage, QStringLiteral("checkpoint_id is required"));
}

// a.txt goes from "original" to "turn one" to "turn two", and made.txt appears in the second turn.
// Adopting the first checkpoint has to undo both turns: a.txt takes the oldest recorded content
// and made.txt, which did not exist before, is deleted.
void TestParityTodoCheckpoint::adoptRestoresTheChain()
{
    Kit k;
    k.fixture.write(QStringLiteral("a.txt"), "turn two");
    k.fixture.write(QStringLiteral("made.txt"), "new");
    const QString first = k.turn(kConversation, QStringLiteral("t1"), {{"a.txt", "original", true}});
    k.turn(kConversation, QStringLiteral("t2"),
           {{"a.txt", "turn one", true}, {"made.txt", QByteArray(), false}});
    // Staged meanwhile: the restore leaves nothing of the turns waiting for review.
    k.fixture.pendingWrites()->stage({k.fixture.path("made.txt"), "made.txt", QString(), "new",
                                      true, false, QString(), QString()});

    // The id is sent with spaces around it and comes back trimmed in the result.
    const ToolResult r = k.call(QStringLiteral("Adopt"), {{"checkpoint_id", " " + first + " "}});
    QCOMPARE(r.status, 200);
    QCOMPARE(r.data.value("checkpoint_id").toString(), first);
    QStringList restored = stringsOf(r.data.value("restored"));
    // Sorted because the order of the restored files is not part of what is checked here.
    restored.sort();
    // A file that was removed, because it did not exist before the turn, carries the suffix
    // "(deleted)".
    QCOMPARE(restored, (QStringList {"a.txt", "made.txt (deleted)"}));
    QVERIFY(!r.data.contains("error"));
    QCOMPARE(k.fixture.read(QStringLiteral("a.txt")), QByteArray("original"));
    QVERIFY(!k.fixture.exists(QStringLiteral("made.txt")));
    QVERIFY(!k.fixture.pendingWrites()->has(k.fixture.path("made.txt")));

    // Without an id the newest checkpoint of the conversation is taken.
    k.fixture.write(QStringLiteral("a.txt"), "again");
    const ToolResult latest = k.call(QStringLiteral("Adopt"), {});
    QCOMPARE(latest.status, 200);
    // The second turn's checkpoint can still be used after the first Adopt. a.txt therefore
    // returns to "turn one", the content before the second turn, and not to "original".
    QVERIFY(latest.data.value("checkpoint_id").toString() != first);
    QCOMPARE(k.fixture.read(QStringLiteral("a.txt")), QByteArray("turn one"));
}

void TestParityTodoCheckpoint::adoptStagesWhileApplyIsOff()
{
    Kit k;
    // Has to follow the construction of the Kit, which switches the setting on.
    k.settings->setAgentAutoApplyWrites(false);
    k.fixture.write(QStringLiteral("a.txt"), "agent's");
    const QString id = k.turn(kConversation, QStringLiteral("t1"), {{"a.txt", "original", true}});

    const ToolResult r = k.call(QStringLiteral("Adopt"), {{"checkpoint_id", id}});
    QCOMPARE(r.status, 200);
    // The restored list names the file although it is only staged, so the list alone does not tell
    // that the disk has changed.
    QCOMPARE(stringsOf(r.data.value("restored")), QStringList {"a.txt"});
    // On disk nothing changed until the user accepts.
    QCOMPARE(k.fixture.read(QStringLiteral("a.txt")), QByteArray("agent's"));
    const QString path = k.fixture.path("a.txt");
    QVERIFY(k.fixture.pendingWrites()->has(path));
    const PendingWrite staged = k.fixture.pendingWrites()->get(path);
    // The staged entry offers the recorded content as the new text and the present disk content as
    // the old one, which is the difference the user reviews.
    QCOMPARE(staged.stagedText, QStringLiteral("original"));
    QCOMPARE(staged.beforeText, QStringLiteral("agent's"));
}

void TestParityTodoCheckpoint::adoptPartialFailure()
{
    Kit k;
    k.fixture.write(QStringLiteral("good.txt"), "changed");
    // The turn made this file; a folder stands there now, which is never removed.
    QVERIFY(k.fixture.mkdir(QStringLiteral("made")));
    k.fixture.write(QStringLiteral("made/keep.txt"), "keep");
    const QString id = k.turn(kConversation, QStringLiteral("t1"),
                              {{"good.txt", "good", true}, {"made", QByteArray(), false}});

    const ToolResult r = k.call(QStringLiteral("Adopt"), {{"checkpoint_id", id}});
    // One restored file is enough for status 200. The files that failed are reported beside it in
    // "error", so a caller has to look at that key even on success.
    QCOMPARE(r.status, 200);
    QCOMPARE(stringsOf(r.data.value("restored")), QStringList {"good.txt"});
    QVERIFY2(r.data.value("error").toString().contains("Not a regular file"),
             qPrintable(r.data.value("error").toString()));
    QCOMPARE(k.fixture.read(QStringLiteral("good.txt")), QByteArray("good"));
    QCOMPARE(k.fixture.read(QStringLiteral("made/keep.txt")), QByteArray("keep"));

    // Nothing came back at all: a failure with the store's text.
    const QString only = k.turn(kConversation, QStringLiteral("t2"), {{"made", QByteArray(), false}});
    // This checkpoint is the newest and holds only "made", so good.txt from the turn before takes
    // no part. With no file restored the call becomes an error, and the text that was in data
    // before is now in errorMessage.
    const ToolResult failed = k.call(QStringLiteral("Adopt"), {{"checkpoint_id", only}});
    QCOMPARE(failed.status, 400);
    QCOMPARE(failed.errorCode, QStringLiteral("restore_failed"));
    QVERIFY(failed.errorMessage.contains("Not a regular file"));
}

void TestParityTodoCheckpoint::adoptNonTextFile()
{
    // The length is given explicitly because the zero byte inside would end a plain C string: 3
    // bytes, 10 characters of text and 3 more bytes make 16.
    const QByteArray bytes("\xff\xfe\x00 not text \xef\xbb\xbf", 16);
    {
        // Review holds text only: such a file is not staged, and not written either.
        Kit k;
        k.settings->setAgentAutoApplyWrites(false);
        k.fixture.write(QStringLiteral("bin.dat"), "agent's");
        const QString id = k.turn(kConversation, QStringLiteral("t1"), {{"bin.dat", bytes, true}});
        const ToolResult r = k.call(QStringLiteral("Adopt"), {{"checkpoint_id", id}});
        // The only file of the turn could not be staged, so nothing was restored and the whole
        // call fails.
        QCOMPARE(r.status, 400);
        QCOMPARE(r.errorCode, QStringLiteral("restore_failed"));
        QCOMPARE(k.fixture.read(QStringLiteral("bin.dat")), QByteArray("agent's"));
        QVERIFY(!k.fixture.pendingWrites()->has(k.fixture.path("bin.dat")));
    }
    // The block above has already destroyed its Kit. Its turn has to go too, because the loop
    // records new turns for the same conversation and file name.
    forgetCheckpoints();
    // With writes applied at once both contents have to come back byte for byte, including the
    // leading mark of the second one, which a detour through decoded text could lose.
    for (const QByteArray &before : {bytes, QByteArray("\xef\xbb\xbfwith a mark")}) {
        Kit k;
        k.fixture.write(QStringLiteral("bin.dat"), "agent's");
        const QString id = k.turn(kConversation, QStringLiteral("t1"), {{"bin.dat", before, true}});
        const ToolResult r = k.call(QStringLiteral("Adopt"), {{"checkpoint_id", id}});
        QCOMPARE(r.status, 200);
        QCOMPARE(k.fixture.read(QStringLiteral("bin.dat")), before);
        forgetCheckpoints();
    }
}

void TestParityTodoCheckpoint::adoptForTheUser()
{
    // A call with no identity is the user's own: it may name the conversation.
    Kit k;
    k.fixture.write(QStringLiteral("b.txt"), "agent's");
    k.turn(kOther, QStringLiteral("t-b"), {{"b.txt", "theirs", true}});
    // The conversation is named but no checkpoint, so the newest one of that conversation is
    // restored. The same arguments sent by "conv-a" are refused in adoptRefusals().
    const ToolResult r = k.call(QStringLiteral("Adopt"), {{"conversation_id", kOther}}, QString());
    QCOMPARE(r.status, 200);
    QCOMPARE(k.fixture.read(QStringLiteral("b.txt")), QByteArray("theirs"));

    // A run with a task but no conversation is a model's call all the same.
    k.fixture.write(QStringLiteral("b.txt"), "agent's");
    const ToolResult task = k.call(QStringLiteral("Adopt"), {{"conversation_id", kOther}},
                                   QString(), QStringLiteral("some-task"));
    // The task id alone is enough to make the caller count as an agent, so naming a conversation
    // is refused as in adoptRefusals().
    QCOMPARE(task.status, 403);
    QCOMPARE(k.fixture.read(QStringLiteral("b.txt")), QByteArray("agent's"));

    // Without a workspace nothing is tried.
    ToolRegistry bare(nullptr, k.fixture.bus(), k.fixture.workspace());
    // Default dependencies carry no workspace, although the registry itself was given one. The
    // tool goes by its own dependencies.
    registerAgentTools(&bare, AgentToolDeps());
    // Calls the tool directly on this thread, past the registry's invoke.
    const ToolResult missing = bare.find(QStringLiteral("Adopt"))->execute({}, {});
    QCOMPARE(missing.status, 500);
    QCOMPARE(missing.errorCode, QStringLiteral("unavailable"));
    QCOMPARE(missing.errorMessage, QStringLiteral("Workspace missing"));
}

void TestParityTodoCheckpoint::searchMatches()
{
    Kit k;
    // The three conversations cover no match, a match in the title without any message, and a
    // match in a message of the "tool" role.
    const QString plain = k.conversation(QStringLiteral("Plain"), {{"user", "hello"}});
    const QString titled = k.conversation(QStringLiteral("Needle in the TITLE"), {});
    const QString tool = k.conversation(
        QStringLiteral("Other"), {{"user", "look"}, {"tool", "found a NEEDLE here"}, {"agent", "done"}});

    const ToolResult r = k.call(QStringLiteral("SearchConversations"), {{"query", "  NeEdLe "}});
    QCOMPARE(r.status, 200);
    // The result repeats the query in the form used for matching: "  NeEdLe " is trimmed and
    // lower-cased to "needle".
    QCOMPARE(r.data.value("query").toString(), QStringLiteral("needle"));
    const QJsonArray hits = r.data.value("hits").toArray();
    QStringList ids;
    for (const QJsonValue &hit : hits)
        ids << hit.toObject().value("id").toString();
    // In the session list's order.
    QStringList expected;
    // The expected order is read from the service instead of being written down, since the
    // sessions are created in quick succession and their times may be equal.
    for (const ConversationRecord &record : k.sessions->sessions())
        if (record.id == titled || record.id == tool)
            expected << record.id;
    QCOMPARE(ids, expected);
    QVERIFY(!ids.contains(plain));
    for (const QJsonValue &value : hits) {
        const QJsonObject hit = value.toObject();
        const ConversationRecord *record = k.sessions->session(hit.value("id").toString());
        QVERIFY(record);
        // QJsonObject returns its keys sorted, so the list is alphabetical. Comparing the full
        // list also fails if a hit gains a field.
        QCOMPARE(hit.keys(), (QStringList {"id", "preview", "title", "updated_at"}));
        QCOMPARE(hit.value("title").toString(), record->title);
        QCOMPARE(hit.value("updated_at").toString(), record->updatedAt);
        QCOMPARE(hit.value("preview").toString(), record->previewLine());
    }

    const ToolResult none = k.call(QStringLiteral("SearchConversations"), {{"query", "absent"}});
    // A search without a match is a success with an empty list.
    QCOMPARE(none.status, 200);
    QVERIFY(none.data.value("hits").toArray().isEmpty());
}

void TestParityTodoCheckpoint::searchLimit_data()
{
    QTest::addColumn<QJsonValue>("limit");
    QTest::addColumn<int>("hits");
    QTest::newRow("missing") << QJsonValue() << 20;
    // Whole numbers are brought into the range 1 to 100: 0 and -5 give 1, 2 stays 2 and 500 gives
    // 100.
    QTest::newRow("zero") << QJsonValue(0) << 1;
    QTest::newRow("negative") << QJsonValue(-5) << 1;
    QTest::newRow("two") << QJsonValue(2) << 2;
    QTest::newRow("above 100") << QJsonValue(500) << 100;
    // A limit of the wrong type is not converted: the text "3" gives the default of 20 and not 3.
    QTest::newRow("text") << QJsonValue("3") << 20;
    // A fraction is not rounded either: 2.5 falls back to 20.
    QTest::newRow("fraction") << QJsonValue(2.5) << 20;
    // 1e12 is a whole number but does not fit into a 32-bit int. It gives the default of 20, while
    // 500, which fits, is cut to 100.
    QTest::newRow("out of range") << QJsonValue(1e12) << 20;
}

void TestParityTodoCheckpoint::searchLimit()
{
    QFETCH(QJsonValue, limit);
    QFETCH(int, hits);
    Kit k;
    // More matches than the upper limit are needed: with 105 of them a result of 100 shows the cap
    // and not a lack of sessions. They have no messages, so the titles alone match.
    for (int i = 0; i < 105; ++i)
        k.sessions->create(QStringLiteral("match %1").arg(i));
    QJsonObject arguments {{"query", "match"}};
    if (!limit.isUndefined())
        arguments.insert("limit", limit);
    const ToolResult r = k.call(QStringLiteral("SearchConversations"), arguments);
    QCOMPARE(r.status, 200);
    // The cast gives both sides the same type, which QCOMPARE requires.
    QCOMPARE(int(r.data.value("hits").toArray().size()), hits);
}

void TestParityTodoCheckpoint::searchFailures()
{
    Kit k;
    // A missing, a blank and a non-string query all end in the same error.
    for (const QJsonObject &arguments :
         {QJsonObject(), QJsonObject {{"query", "   "}}, QJsonObject {{"query", 5}}}) {
        const ToolResult r = k.call(QStringLiteral("SearchConversations"), arguments);
        QCOMPARE(r.status, 400);
        QCOMPARE(r.errorCode, QStringLiteral("invalid_input"));
        QCOMPARE(r.errorMessage, QStringLiteral("query is required"));
    }
    Kit bare(false);
    // The query is valid here, so the missing service is what the call fails on.
    const ToolResult r = bare.call(QStringLiteral("SearchConversations"), {{"query", "x"}});
    QCOMPARE(r.status, 500);
    QCOMPARE(r.errorCode, QStringLiteral("unavailable"));
    QCOMPARE(r.errorMessage, QStringLiteral("Agent session service missing"));
}

// Creates a QCoreApplication without a GUI, whose event loop the waits above need.
QTEST_GUILESS_MAIN(TestParityTodoCheckpoint)

#include "tst_parity_todo_checkpoint.moc"
