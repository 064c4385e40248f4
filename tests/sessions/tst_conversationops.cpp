/*
 * Qt Test cases that drive ConversationStore through its public operations and compare the result
 * with the in-memory record, the JSON file on disk, or both. Tests that need a store build their
 * own and open the same workspace URI, so they depend on init() wiping the data directory and the
 * two singleton stores first. Functions ending in _data supply rows to the test of the same name.
 * Whether an operation saves at once or only marks the store dirty is part of the contract checked
 * here, through the file's existence, its content and isDirty().
 */
#include "agent/AgentModeStore.h"
#include "agent/TodoStore.h"
#include "sessions/ConversationStore.h"
#include "ConversationTestKit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace ConversationTestKit;

namespace {

// Shared by the tests that open a store, so a file left behind by one would be found by the next
// if init() did not remove it.
const QString kUri = QStringLiteral("file:///home/u/ops");

// The saved record of `id`, or an empty object.
QJsonObject savedRecord(const ConversationStore &store, const QString &id)
{
    // Reads the file again on each call, so a test using this proves what was written to disk, not
    // what the store holds in memory.
    for (const QJsonValue &v : readJson(store.filePath()).value("conversations").toArray()) {
        if (v.toObject().value("id").toString() == id)
            return v.toObject();
    }
    return QJsonObject();
}

// Fields without a parameter, such as model and ts, keep their defaults; a test that needs one
// sets it on the returned value.
ChatHistoryMessage message(const QString &role, const QString &content,
                           const QString &taskId = QString(), const QJsonObject &extra = {})
{
    ChatHistoryMessage m;
    m.role = role;
    m.content = content;
    m.taskId = taskId;
    m.extra = extra;
    return m;
}

// An opened workspace with no file yet.
void open(ConversationStore &store)
{
    openWorkspace(store, kUri);
    // Opening alone must not write the file. Tests that later check for its existence rely on
    // this: a file found then was written by an operation of the test.
    QVERIFY(!QFileInfo::exists(store.filePath()));
}

// Flattens a history to "role:content" strings, for example "user:one", so that order, roles and
// texts are compared in a single check.
QStringList roles(const QList<ChatHistoryMessage> &messages)
{
    QStringList out;
    for (const ChatHistoryMessage &m : messages)
        out.append(m.role + QLatin1Char(':') + m.content);
    return out;
}

} // namespace

// Qt Test finds the tests through the meta-object, so they have to stay private slots. As the
// Q_OBJECT class is defined in a .cpp file, the .moc include at the end is needed too.
class TstConversationOps : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        AgentModeStore::instance()->clearAll();
        TodoStore::instance()->clearAll();
        QDir(ConversationStore::appDataRoot()).removeRecursively();
    }

    void create()
    {
        ConversationStore store;
        open(store);
        const QString first = store.createConversation(QString());
        // 36 characters is a UUID in text form without braces: 32 hex digits and 4 hyphens. With
        // braces it would be 38.
        QCOMPARE(first.size(), 36);
        QVERIFY(!first.contains(QLatin1Char('{')));
        const ConversationRecord *r = store.conversation(first);
        QVERIFY(r);
        QCOMPARE(r->title, QStringLiteral("New agent"));
        QCOMPARE(r->mode, QStringLiteral("agent"));
        // The trailing Z marks the ISO 8601 time as UTC.
        QVERIFY(r->updatedAt.endsWith(QLatin1Char('Z')));
        QCOMPARE(AgentModeStore::instance()->mode(first), QStringLiteral("agent"));
        QCOMPARE(store.activeId(), first);
        QCOMPARE(store.openIds(), QStringList{first});
        QVERIFY(store.isDirty());
        QVERIFY(!QFileInfo::exists(store.filePath())); // deferred save only

        const QString second = store.createConversation(QStringLiteral("  padded  "));
        // Creation keeps a given title as it is, padding included, whereas rename() trims it.
        QCOMPARE(store.conversation(second)->title, QStringLiteral("  padded  "));
        // New conversations go to the front, both in the list and among the open ids.
        QCOMPARE(ids(store), (QStringList{second, first}));
        QCOMPARE(store.openIds(), (QStringList{second, first}));
        QCOMPARE(store.activeId(), second);
    }

    // All 250 earlier conversations are pinned, which leaves the newcomer as the only unpinned
    // one. It must still be kept and become active, so the count is allowed to reach 251.
    void createAtTheLimitKeepsTheNewcomer()
    {
        ConversationStore store;
        open(store);
        for (int i = 0; i < 250; ++i) {
            const QString id = store.createConversation(QStringLiteral("c%1").arg(i));
            store.setPinned(id, true);
        }
        const QString last = store.createConversation(QString());
        QCOMPARE(store.conversations().size(), 251);
        QCOMPARE(store.activeId(), last);
        QVERIFY(store.conversation(last));
    }

    void rename_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("expected");
        // Nothing is left of this title after trimming, so the rename succeeds with the default
        // title instead of being refused.
        QTest::newRow("blanks") << " \t " << "New agent";
        QTest::newRow("padded") << "  Plan  " << "Plan";
    }

    void rename()
    {
        QFETCH(QString, title);
        QFETCH(QString, expected);
        ConversationStore store;
        open(store);
        const QString id = store.createConversation(QStringLiteral("old"));
        QVERIFY(store.rename(id, title));
        QCOMPARE(store.conversation(id)->title, expected);
        // The file did not exist after open(), so finding the title in it shows that rename()
        // saves without waiting for save().
        QCOMPARE(savedRecord(store, id).value("title").toString(), expected); // saved at once
        QVERIFY(!store.rename(QStringLiteral("unknown"), title));
    }

    void forkTitle_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "Report" << "(1) Report";
        // A leading number in parentheses is replaced, not counted up: a fork of "(1) Report" is
        // again "(1) Report", and "(12)   Report" loses its number together with the wide gap.
        QTest::newRow("already forked") << "(1) Report" << "(1) Report";
        QTest::newRow("higher number, wide gap") << "(12)   Report" << "(1) Report";
        QTest::newRow("not a number") << "(x) Report" << "(1) (x) Report";
        // With no text after it, the number is the title itself, so it is kept and prefixed.
        QTest::newRow("number alone") << "(3)" << "(1) (3)";
        QTest::newRow("empty") << "" << "(1) New agent";
    }

    void forkTitle()
    {
        QFETCH(QString, title);
        QFETCH(QString, expected);
        QCOMPARE(ConversationStore::nextForkTitle(title), expected);
    }

    void fork_data()
    {
        QTest::addColumn<int>("upto");
        QTest::addColumn<int>("kept");
        QTest::addColumn<bool>("summaryKept");
        // upto is the index of the last message kept, so 0 keeps one message.
        QTest::newRow("index 0") << 0 << 1 << false;
        // An index past the end keeps all three messages but still drops the summary; of these
        // rows, the negative one alone carries it over.
        QTest::newRow("far beyond the end") << 1000 << 3 << false;
        QTest::newRow("negative keeps everything") << -1 << 3 << true;
    }

    void fork()
    {
        QFETCH(int, upto);
        QFETCH(int, kept);
        QFETCH(bool, summaryKept);
        ConversationStore store;
        open(store);
        const QString source = store.createConversation(QStringLiteral("Report"));
        store.append(source, message("user", "one"));
        store.append(source, message("agent", "two"));
        store.append(source, message("user", "three"));
        QVERIFY(store.setSummary(source, QStringLiteral("first")));
        // Two different summaries are set so that the first moves to the archives. Otherwise the
        // archive check below would have nothing to tell apart.
        QVERIFY(store.setSummary(source, QStringLiteral("second")));
        AgentModeStore::instance()->setMode(source, QStringLiteral("plan"));
        TodoStore::instance()->write(source, QJsonArray{QJsonObject{{"id", "t"}}}, false);
        QVERIFY(store.save()); // the record now holds the live mode and todos

        const QString fork = store.forkConversation(source, upto);
        QCOMPARE(fork.size(), 36);
        const ConversationRecord *r = store.conversation(fork);
        QVERIFY(r);
        QCOMPARE(r->messages.size(), kept);
        QCOMPARE(r->messages.first().content, QStringLiteral("one"));
        QCOMPARE(r->title, QStringLiteral("(1) Report"));
        QCOMPARE(r->summary.isEmpty(), !summaryKept);
        QCOMPARE(r->summaryArchives.isEmpty(), !summaryKept);
        // Both summaries were set after three messages had been appended, hence a count of 3 when
        // the summary is carried over.
        QCOMPARE(r->summarizedMessageCount, summaryKept ? 3 : 0);
        QCOMPARE(ids(store).first(), fork);
        QCOMPARE(store.activeId(), fork);
        QCOMPARE(store.openIds().first(), fork);
        QCOMPARE(AgentModeStore::instance()->mode(fork), QStringLiteral("plan"));
        QCOMPARE(TodoStore::instance()->todos(fork).size(), 1);
        // Forking saves at once: the new record is in the file without another save().
        QCOMPARE(savedRecord(store, fork).value("messages").toArray().size(), kept);
        QCOMPARE(store.messages(source).size(), 3); // the source is untouched
    }

    void forkOfArchivedPinnedSubagent()
    {
        ConversationStore store;
        open(store);
        const QString parent = store.createConversation(QStringLiteral("Parent"));
        const QString child = store.createConversation(QStringLiteral("Child"));
        QVERIFY(store.setComposerDraft(child, QStringLiteral("draft")));
        // The spaces around the parent id check that it is trimmed before being stored. Marking as
        // a subagent also archives the conversation and closes it, as the next checks show.
        QVERIFY(store.markAsSubagent(child, QStringLiteral("  ") + parent + QStringLiteral(" ")));
        QCOMPARE(store.conversation(child)->parentConversationId, parent);
        QVERIFY(store.conversation(child)->archived);
        QVERIFY(!store.openIds().contains(child));
        // Pinning the child gives it each of the flags that the fork has to come without.
        QVERIFY(store.setPinned(child, true));

        // Even a full copy with -1 starts as an ordinary conversation: not archived, pinned or a
        // subagent, with no parent and no draft.
        const QString fork = store.forkConversation(child, -1);
        const ConversationRecord *r = store.conversation(fork);
        QVERIFY(r);
        QVERIFY(!r->archived && !r->pinned && !r->isSubagent);
        QVERIFY(r->parentConversationId.isEmpty());
        QVERIFY(r->composerDraft.isEmpty());
        // The draft stays with the source; forking does not move it.
        QCOMPARE(store.composerDraft(child), QStringLiteral("draft"));
    }

    void forkOfUnknownSavesNothing()
    {
        ConversationStore store;
        open(store);
        store.createConversation(QString());
        QCOMPARE(store.forkConversation(QStringLiteral("unknown"), 0), QString());
        QCOMPARE(store.conversations().size(), 1);
        // Creating only defers a save, so a file here could come only from the failed fork.
        QVERIFY(!QFileInfo::exists(store.filePath()));
    }

    void deleteConversations()
    {
        ConversationStore store;
        open(store);
        const QString a = store.createConversation(QStringLiteral("a"));
        const QString b = store.createConversation(QStringLiteral("b"));
        TodoStore::instance()->write(b, QJsonArray{QJsonObject{{"id", "t"}}}, false);
        AgentModeStore::instance()->setMode(b, QStringLiteral("ask"));
        // b is marked as interrupted to show below that deleting a conversation leaves this list
        // alone, even when the id no longer has a record.
        store.setInterruptedIds({b});
        QCOMPARE(store.activeId(), b);

        QVERIFY(store.deleteConversation(b));
        // b was active as the last one created; deleting it hands over to the remaining
        // conversation.
        QCOMPARE(store.activeId(), a);
        QCOMPARE(store.openIds(), QStringList{a});
        QCOMPARE(store.interruptedIds(), QStringList{b});
        QVERIFY(TodoStore::instance()->todos(b).isEmpty());
        QCOMPARE(AgentModeStore::instance()->mode(b), QStringLiteral("agent"));
        QVERIFY(savedRecord(store, b).isEmpty());

        QVERIFY(store.deleteConversation(a));
        QVERIFY(store.conversations().isEmpty());
        // With no conversation left to take over, the active id becomes empty.
        QCOMPARE(store.activeId(), QString());
        QVERIFY(store.openIds().isEmpty());
        QCOMPARE(store.interruptedIds(), QStringList{b});
        QCOMPARE(readJson(store.filePath()).value("conversations").toArray().size(), 0);
        QVERIFY(!store.deleteConversation(a));
    }

    void archive()
    {
        ConversationStore store;
        open(store);
        const QString a = store.createConversation(QStringLiteral("a"));
        const QString b = store.createConversation(QStringLiteral("b"));
        const QString c = store.createConversation(QStringLiteral("c"));
        QVERIFY(store.setArchived(a, true));
        // The list is c, b, a, newest first, and a is already archived, so b takes over from c.
        QVERIFY(store.setArchived(c, true)); // active: the first one not archived takes over
        QCOMPARE(store.activeId(), b);
        QVERIFY(store.setArchived(b, true)); // every other one archived: none active
        QCOMPARE(store.activeId(), QString());
        QVERIFY(store.openIds().isEmpty());
        QVERIFY(savedRecord(store, b).value("archived").toBool());

        // Unarchiving clears the flag and nothing more: the conversation is neither reopened nor
        // made active.
        QVERIFY(store.setArchived(b, false));
        QVERIFY(!store.conversation(b)->archived);
        QVERIFY(store.openIds().isEmpty());
        QCOMPARE(store.activeId(), QString());
        QVERIFY(!savedRecord(store, b).value("archived").toBool());
        QVERIFY(!store.setArchived(QStringLiteral("unknown"), true));
    }

    void pinAndModel()
    {
        ConversationStore store;
        open(store);
        const QString id = store.createConversation(QString());
        const QString stamp = store.conversation(id)->updatedAt;
        // Lets the clock move on, so that a stamp rewritten by setPinned() could differ from the
        // old one. Without the wait both might fall into the same millisecond.
        QTest::qWait(2);
        QVERIFY(store.setPinned(id, true));
        QCOMPARE(store.conversation(id)->updatedAt, stamp);
        QVERIFY(store.setModel(id, QStringLiteral(" m-1 ")));
        const QJsonObject saved = savedRecord(store, id);
        QVERIFY(saved.value("pinned").toBool());
        // The model name is stored as given, without trimming.
        QCOMPARE(saved.value("model").toString(), QStringLiteral(" m-1 "));
        QVERIFY(!store.setPinned(QStringLiteral("unknown"), true));
        QVERIFY(!store.setModel(QStringLiteral("unknown"), QString()));
        QVERIFY(!store.setComposerDraft(QStringLiteral("unknown"), QString()));
    }

    void appendKeepsTheNewest()
    {
        ConversationStore store;
        open(store);
        const QString id = store.createConversation(QStringLiteral("t"));
        // 801 messages, "0" to "800", are one more than the cap of 800. The oldest, "0", is
        // dropped, so the history starts at "1".
        for (int i = 0; i < 801; ++i)
            store.append(id, message("agent", QString::number(i)));
        const QList<ChatHistoryMessage> kept = store.messages(id);
        QCOMPARE(kept.size(), 800);
        QCOMPARE(kept.first().content, QStringLiteral("1"));
        QCOMPARE(kept.last().content, QStringLiteral("800"));
        // Appending to an unknown id is ignored and does not create a conversation.
        store.append(QStringLiteral("unknown"), message("user", "x"));
        QVERIFY(store.messages(QStringLiteral("unknown")).isEmpty());
    }

    void automaticTitle_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("expected");
        // Runs of blanks, tabs and newlines become one space, and the ends are trimmed.
        QTest::newRow("new agent") << "New agent" << "user" << "  Hello \t\n  world  " << "Hello world";
        // "Chat" counts as a placeholder title just like "New agent", so the first user message
        // may replace it.
        QTest::newRow("legacy chat") << "Chat" << "user" << "Hi" << "Hi";
        QTest::newRow("blank title") << "   " << "user" << "Hi" << "Hi";
        QTest::newRow("own title kept") << "My plan" << "user" << "  Hello   world " << "My plan";
        QTest::newRow("agent never retitles") << "New agent" << "agent" << "Hello" << "New agent";
        // The text is cut to 48 characters before blanks are removed. Here the cut leaves only
        // blanks, "tail" is never reached, and the old title stays.
        QTest::newRow("first 48 blank") << "New agent" << "user" << QString(48, QLatin1Char(' ')) + "tail"
                                        << "New agent";
        QTest::newRow("cut at 48") << "New agent" << "user" << QString(60, QLatin1Char('a'))
                                   << QString(48, QLatin1Char('a'));
        // The emoji takes two UTF-16 units, at positions 47 and 48. A cut at 48 would keep only
        // the first half, so that half is dropped too and 47 letters remain.
        QTest::newRow("no half character at the cut")
            << "New agent" << "user" << QString(47, QLatin1Char('a')) + QString::fromUtf8("\U0001F600")
            << QString(47, QLatin1Char('a'));
    }

    void automaticTitle()
    {
        QFETCH(QString, title);
        QFETCH(QString, role);
        QFETCH(QString, content);
        QFETCH(QString, expected);
        ConversationStore store;
        open(store);
        const QString id = store.createConversation(title);
        store.append(id, message(role, content));
        QCOMPARE(store.conversation(id)->title, expected);
        // Unlike rename(), an automatic title is not written at once; append() only marks the
        // store dirty.
        QVERIFY(store.isDirty());
        QVERIFY(!QFileInfo::exists(store.filePath()));
    }

    void appendModel()
    {
        ConversationStore store;
        open(store);
        const QString id = store.createConversation(QString());
        QVERIFY(store.setModel(id, QStringLiteral("chosen")));
        // This message names no model, so the conversation's chosen one must survive. The next
        // message does name one and replaces it.
        store.append(id, message("agent", "a"));
        QCOMPARE(store.conversation(id)->model, QStringLiteral("chosen"));
        ChatHistoryMessage withModel = message("agent", "b");
        withModel.model = QStringLiteral("other");
        store.append(id, withModel);
        QCOMPARE(store.conversation(id)->model, QStringLiteral("other"));
    }

    void rewind_data()
    {
        QTest::addColumn<QString>("taskId");
        QTest::addColumn<QString>("display");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("unknown task") << "t9" << "" << false
                                      << QStringList{"user:one", "agent:a1", "user:two", "agent:a2"};
        QTest::newRow("empty task") << "" << "" << false
                                    << QStringList{"user:one", "agent:a1", "user:two", "agent:a2"};
        // "ta" exists, but on an agent message. Only user messages can be rewound to, so this
        // fails like an unknown task.
        QTest::newRow("agent message's task is not a user turn") << "ta" << "" << false
                                    << QStringList{"user:one", "agent:a1", "user:two", "agent:a2"};
        // The matched user message and whatever follows it are dropped, and the edited text takes
        // its place, so rewinding to the first turn leaves a single message.
        QTest::newRow("first turn, no display") << "t1" << "" << true << QStringList{"user:edited"};
        QTest::newRow("second turn, display") << "t2" << "shown" << true
                                              << QStringList{"user:one", "agent:a1", "user:edited"};
    }

    void rewind()
    {
        QFETCH(QString, taskId);
        QFETCH(QString, display);
        QFETCH(bool, ok);
        QFETCH(QStringList, after);
        ConversationStore store;
        open(store);
        const QString id = store.createConversation(QString());
        // Both keys are present beforehand, so the checks below can show that the old model
        // content is removed and the old display text is replaced or removed.
        const QJsonObject extra{{"model_content", "<rules>x</rules>"}, {"display", "old"}};
        store.append(id, message("user", "one", "t1", extra));
        store.append(id, message("agent", "a1", "ta"));
        store.append(id, message("user", "two", "t2", extra));
        // The agent's answer shares task "t2" with the user message, so the row for "t2" also
        // checks that the user message is the one matched.
        store.append(id, message("agent", "a2", "t2"));
        QVERIFY(store.setSummary(id, QStringLiteral("s1")));
        QVERIFY(store.setSummary(id, QStringLiteral("s2")));

        QCOMPARE(store.rewindToUserMessage(id, taskId, QStringLiteral("edited"), display), ok);
        QCOMPARE(roles(store.messages(id)), after);
        const ConversationRecord *r = store.conversation(id);
        // A refused rewind must leave the summary in place as well as the messages.
        if (!ok) {
            QCOMPARE(r->summary, QStringLiteral("s2"));
            return;
        }
        const ChatHistoryMessage &m = r->messages.last();
        QVERIFY(!m.extra.contains("model_content"));
        QCOMPARE(m.extra.value("display").toString(), display);
        // A missing key also reads as an empty string above, so this check is what proves that an
        // empty display removes the key instead of storing "".
        QCOMPARE(m.extra.contains("display"), !display.isEmpty());
        QVERIFY(m.ts.endsWith(QLatin1Char('Z')));
        // The summaries were made from all four messages, some of which are now gone, so the
        // summary, its archives and the count are reset together.
        QVERIFY(r->summary.isEmpty() && r->summaryArchives.isEmpty());
        QCOMPARE(r->summarizedMessageCount, 0);
        QVERIFY(!store.rewindToUserMessage(QStringLiteral("unknown"), taskId, QString(), QString()));
    }

    void rebindTask()
    {
        ConversationStore store;
        open(store);
        const QString id = store.createConversation(QString());
        store.append(id, message("agent", "a", "old"));
        store.append(id, message("user", "u", "old"));
        // Both messages carry "old", with the agent's first; the lookup skips it and returns index
        // 1.
        QCOMPARE(store.findUserMessageIndexByTaskId(id, QStringLiteral("old")), 1);
        // An empty new task id is refused, so a user message cannot lose its task this way.
        QVERIFY(!store.setUserMessageTaskId(id, QStringLiteral("old"), QString()));
        QVERIFY(!store.setUserMessageTaskId(id, QStringLiteral("none"), QStringLiteral("new")));
        QVERIFY(store.setUserMessageTaskId(id, QStringLiteral("old"), QStringLiteral("new")));
        QCOMPARE(store.findUserMessageIndexByTaskId(id, QStringLiteral("new")), 1);
        // Rebinding touches the user message only; the agent message keeps the old task.
        QCOMPARE(store.messages(id).first().taskId, QStringLiteral("old"));
        QCOMPARE(store.findUserMessageIndexByTaskId(id, QString()), -1);
        QCOMPARE(store.findUserMessageIndexByTaskId(QStringLiteral("unknown"), QStringLiteral("new")), -1);
    }

    void userModelContent_data()
    {
        // Messages as "role/task/model content"; the target's index, or -1 for false.
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QString>("taskId");
        QTest::addColumn<QString>("content");
        QTest::addColumn<int>("target");
        QTest::addColumn<QString>("targetTask");
        QTest::newRow("found by task")
            << QStringList{"user/t1/", "user/t2/done"} << "t1" << "ctx" << 0 << "t1";
        QTest::newRow("found by task overwrites")
            << QStringList{"user/t1/old"} << "t1" << "ctx" << 0 << "t1";
        // Without a task the latest user message decides. It already has content, so the call
        // fails and does not fall back to the free message before it.
        QTest::newRow("no task, latest has content")
            << QStringList{"user//", "user//done", "agent//"} << "" << "ctx" << -1 << "";
        // The agent message at the end is skipped. Index 1 gets the content and keeps its own task
        // "tx", since no task was asked for.
        QTest::newRow("no task, latest without content")
            << QStringList{"user//done", "user/tx/", "agent//"} << "" << "ctx" << 1 << "tx";
        // A user message with neither task nor content takes both: the content is stored and the
        // unknown task "t9" is bound to it.
        QTest::newRow("unknown task, latest has neither")
            << QStringList{"user/t1/", "user//"} << "t9" << "ctx" << 1 << "t9";
        // Walking back from the end, index 1 belongs to "t1" and is passed over, so index 0 gets
        // the content and the task.
        QTest::newRow("unknown task, other tasks passed over")
            << QStringList{"user//", "user/t1/", "agent//"} << "t9" << "ctx" << 0 << "t9";
        // Index 2 is passed over as another task's message, but index 1 already has content and
        // ends the walk, so the free message at index 0 is not reached.
        QTest::newRow("unknown task, walk stops at content")
            << QStringList{"user//", "user/t1/done", "user/t2/"} << "t9" << "ctx" << -1 << "";
        // Blank content is refused even though the task exists.
        QTest::newRow("blank content") << QStringList{"user/t1/"} << "t1" << " \n" << -1 << "";
        QTest::newRow("no user message") << QStringList{"agent//"} << "" << "ctx" << -1 << "";
    }

    void userModelContent()
    {
        QFETCH(QStringList, messages);
        QFETCH(QString, taskId);
        QFETCH(QString, content);
        QFETCH(int, target);
        QFETCH(QString, targetTask);
        ConversationStore store;
        open(store);
        const QString id = store.createConversation(QString());
        for (const QString &spec : messages) {
            // split() keeps empty parts, so "user//" still yields three parts and at(1) and at(2)
            // stay in range.
            const QStringList parts = spec.split(QLatin1Char('/'));
            QJsonObject extra;
            if (!parts.at(2).isEmpty())
                extra.insert("model_content", parts.at(2));
            store.append(id, message(parts.at(0), QStringLiteral("text"), parts.at(1), extra));
        }
        // A copy taken before the call, so that the messages which are not the target can be shown
        // to be unchanged.
        const QList<ChatHistoryMessage> before = store.messages(id);
        QCOMPARE(store.setUserModelContent(id, taskId, content), target >= 0);
        const QList<ChatHistoryMessage> after = store.messages(id);
        for (int i = 0; i < after.size(); ++i) {
            if (i == target) {
                QCOMPARE(after.at(i).extra.value("model_content").toString(), content);
                QCOMPARE(after.at(i).taskId, targetTask);
            } else {
                QCOMPARE(after.at(i).extra, before.at(i).extra);
                QCOMPARE(after.at(i).taskId, before.at(i).taskId);
            }
        }
        QVERIFY(!store.setUserModelContent(QStringLiteral("unknown"), taskId, content));
    }

    void summary()
    {
        ConversationStore store;
        open(store);
        const QString id = store.createConversation(QString());
        store.append(id, message("user", "a"));
        QVERIFY(store.setSummary(id, QStringLiteral("  same ")));
        QCOMPARE(store.conversation(id)->summary, QStringLiteral("same"));
        QCOMPARE(store.conversation(id)->summarizedMessageCount, 1);
        store.append(id, message("agent", "b"));
        // After trimming this equals the current summary, so nothing is archived, but the count
        // still moves up to the two messages present.
        QVERIFY(store.setSummary(id, QStringLiteral("same\n")));
        QVERIFY(store.conversation(id)->summaryArchives.isEmpty());
        QCOMPARE(store.conversation(id)->summarizedMessageCount, 2);

        // Each new summary archives the one before it: "same", then s1 to s13, 14 in all. The
        // archives hold 12, so the two oldest, "same" and s1, fall out.
        for (int i = 1; i <= 14; ++i)
            QVERIFY(store.setSummary(id, QStringLiteral("s%1").arg(i)));
        const ConversationRecord *r = store.conversation(id);
        QCOMPARE(r->summary, QStringLiteral("s14"));
        QStringList archives;
        for (const QJsonValue &v : r->summaryArchives)
            archives.append(v.toString());
        QCOMPARE(archives, (QStringList{"s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10",
                                        "s11", "s12", "s13"}));

        // A blank summary clears the text and the count but keeps the archives. The pointer r was
        // fetched before this call, so the checks also rely on the record being changed in place.
        QVERIFY(store.setSummary(id, QStringLiteral(" \t")));
        QVERIFY(r->summary.isEmpty());
        QCOMPARE(r->summarizedMessageCount, 0);
        QCOMPARE(r->summaryArchives.size(), 12);
        QVERIFY(!store.setSummary(QStringLiteral("unknown"), QStringLiteral("x")));
    }

    void openAndActiveIds()
    {
        ConversationStore store;
        open(store);
        const QString a = store.createConversation(QString());
        const QString b = store.createConversation(QString());
        QVERIFY(store.save());
        // Unknown, empty and repeated ids are filtered out, which leaves a single a.
        store.setOpenIds({a, QStringLiteral("unknown"), QString(), a});
        QCOMPARE(store.openIds(), QStringList{a});
        QVERIFY(store.isDirty());
        QVERIFY(store.save());
        store.setOpenIds({a});
        QVERIFY(!store.isDirty()); // the same list again changes nothing

        // An unknown id is ignored and b, the last one created, stays active. An empty id is
        // accepted further down and means that none is active.
        store.setActiveId(QStringLiteral("unknown"));
        QCOMPARE(store.activeId(), b);
        QVERIFY(!store.isDirty());
        store.setActiveId(a);
        QCOMPARE(store.activeId(), a);
        store.setActiveId(QString());
        QCOMPARE(store.activeId(), QString());
        QVERIFY(store.isDirty());
    }

    void interruptedIdsSaveAtOnce()
    {
        ConversationStore store;
        open(store);
        // Unlike the open ids, these are stored unfiltered: no conversation exists here, yet both
        // the unknown and the empty id are kept and written without a save().
        store.setInterruptedIds({QStringLiteral("gone"), QString()});
        QCOMPARE(store.interruptedIds(), (QStringList{"gone", ""}));
        QCOMPARE(readJson(store.filePath()).value("interrupted_ids").toArray().size(), 2);
    }
};

int main(int argc, char **argv)
{
    return ConversationTestKit::run<TstConversationOps>(argc, argv);
}

#include "tst_conversationops.moc"
