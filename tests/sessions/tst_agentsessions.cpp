/*
 * Checks how the session service ties conversations to tasks: the running cap, unread marks, the
 * viewed and the active conversation, subagents, removal, and calls from worker threads. A test
 * builds a Kit, waits for its first load to finish, brings the service into a starting state and
 * often clears kit.log, so that comparing the whole log proves both the signals one step causes
 * and the absence of others. Tasks are either real ones from the kit's task manager or made-up ids
 * whose events the test publishes on the bus itself. The test thread owns the service, so a wait
 * for its signals has to keep the event loop running.
 */
#include "SessionTestKit.h"

#include "core/AppLog.h"
#include "core/EventBus.h"
#include "core/ThreadHop.h"
#include "sessions/AgentSessionService.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QJsonObject>
#include <QTest>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>

using SessionTestKit::Kit;
using SessionTestKit::userMessage;

// A slot ending in _data fills the table for the slot of the same name without that suffix, which
// Qt Test then runs once per row. The Kit is a local variable of the test, so a row starts with a
// fresh bus, task manager and service and inherits no binding or log entry from the row before.
class TestAgentSessions : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after every test function and every data row. By then the row's Kit has
    // gone out of scope and destroyed its service, so the folder is removed with no service left
    // using it, and the next row loads from an empty store.
    void cleanup() { SessionTestKit::clearAppData(); }

    // The cap is eight running conversations. Seven bound ones leave one place, the eighth binding
    // takes it, and from then on canStart refuses new, idle and running conversations alike.
    void capacity()
    {
        Kit kit;
        QVERIFY(kit.waitLoaded());
        QStringList ids;
        // Nine is one more than the cap, so ids[8] stays idle throughout and can ask for a turn
        // both below the cap and at it.
        for (int i = 0; i < 9; ++i)
            ids << kit.service->create(QString::number(i));
        // No task exists behind these ids. The running count follows the bindings, so a made-up id
        // is enough to occupy a place.
        for (int i = 0; i < 7; ++i)
            kit.service->bindTask(ids[i], QStringLiteral("task-%1").arg(i));
        // An empty id names no conversation, so here the cap alone decides: true at seven running,
        // false at eight.
        QVERIFY(kit.service->canStart(QString()));
        QVERIFY(kit.service->canStart(ids[8]));
        // Below the cap, a running conversation still cannot start a second turn.
        QVERIFY(!kit.service->canStart(ids[0]));
        QVERIFY(!kit.service->atCapacity());

        kit.service->bindTask(ids[7], QStringLiteral("task-7"));
        QCOMPARE(kit.service->runningCount(), 8);
        QVERIFY(kit.service->atCapacity());
        QVERIFY(!kit.service->canStart(QString()));
        QVERIFY(!kit.service->canStart(ids[8]));
        QVERIFY(!kit.service->canStart(ids[0]));
    }

    // Each row lists the exact signals one operation may cause. The C in parentheses stands for
    // the conversation id, which is known only once the test has created it, and the number in
    // runningCountChanged is the count after the operation.
    void binding_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("bind") << "bind" << QStringList{"sessionChanged(C)", "runningCountChanged(1)"};
        // An empty or unknown id on either side makes bindTask do nothing, and clearing a
        // conversation without a binding is just as silent.
        QTest::newRow("bind empty task") << "bind-empty-task" << QStringList();
        QTest::newRow("bind empty conversation") << "bind-empty-conversation" << QStringList();
        QTest::newRow("bind unknown conversation") << "bind-unknown" << QStringList();
        QTest::newRow("clear idle") << "clear-idle" << QStringList();
        QTest::newRow("clear bound") << "clear-bound"
                                     << QStringList{"sessionChanged(C)", "runningCountChanged(0)"};
        // Replacing t0 by t1 takes the count from 1 to 1, yet runningCountChanged is still
        // expected once. There is no runningCountChanged(0) in between, so listeners never see the
        // conversation as idle during the swap.
        QTest::newRow("rebind replaces") << "rebind" << QStringList{"sessionChanged(C)",
                                                                   "runningCountChanged(1)"};
    }
    void binding()
    {
        QFETCH(QString, operation);
        QFETCH(QStringList, expected);
        Kit kit;
        QVERIFY(kit.waitLoaded());
        const QString c = kit.service->create(QStringLiteral("c"));
        // These two operations need an earlier binding. It is made before the log is cleared, so
        // its own signals do not show up in the comparison.
        if (operation == "clear-bound" || operation == "rebind")
            kit.service->bindTask(c, QStringLiteral("t0"));
        kit.log.clear();

        if (operation == "bind" || operation == "rebind")
            kit.service->bindTask(c, QStringLiteral("t1"));
        else if (operation == "bind-empty-task")
            kit.service->bindTask(c, QString());
        else if (operation == "bind-empty-conversation")
            kit.service->bindTask(QString(), QStringLiteral("t1"));
        else if (operation == "bind-unknown")
            kit.service->bindTask(QStringLiteral("nope"), QStringLiteral("t1"));
        else
            kit.service->clearTask(c);

        // The parentheses belong to the search text: a bare C would also match inside
        // sessionChanged and runningCountChanged and spoil the names.
        expected.replaceInStrings(QStringLiteral("(C)"), QLatin1Char('(') + c + QLatin1Char(')'));
        QCOMPARE(kit.log, expected);
        if (operation == "rebind") {
            QCOMPARE(kit.service->runningTaskId(c), QStringLiteral("t1"));
            QCOMPARE(kit.service->conversationForTask(QStringLiteral("t1")), c);
            // The replaced task no longer leads to the conversation.
            QCOMPARE(kit.service->conversationForTask(QStringLiteral("t0")), QString());
        }
        // The empty task id must lead to no conversation in any row, including those that leave
        // conversations without a task.
        QCOMPARE(kit.service->conversationForTask(QString()), QString());
    }

    // The prefix of the event type decides what counts as output: agent., tool., permission. and
    // terminal. do, while task. and workspace. do not. The match is case sensitive, so Agent.token
    // is no output.
    void output_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("output");
        QTest::newRow("agent.token") << "agent.token" << true;
        QTest::newRow("tool.") << "tool.started" << true;
        QTest::newRow("permission.") << "permission.asked" << true;
        QTest::newRow("terminal.") << "terminal.output" << true;
        QTest::newRow("task.started") << "task.started" << false;
        QTest::newRow("task.progress") << "task.progress" << false;
        QTest::newRow("other family") << "workspace.file_written" << false;
        QTest::newRow("case differs") << "Agent.token" << false;
    }
    // Publishes events for a conversation that runs but is not the one viewed, the case in which
    // output has to leave an unread mark.
    void output()
    {
        QFETCH(QString, type);
        QFETCH(bool, output);
        Kit kit;
        QVERIFY(kit.waitLoaded());
        const QString viewed = kit.service->create(QStringLiteral("viewed"));
        const QString busy = kit.service->create(QStringLiteral("busy"));
        kit.service->setViewingId(viewed);
        kit.service->bindTask(busy, QStringLiteral("t1"));
        kit.log.clear();

        // Three events in a row show that the unread mark is reported once. The first gives
        // sessionChanged and then sessionOutput, the second and third give sessionOutput alone,
        // because the conversation is unread already.
        for (int i = 0; i < 3; ++i)
            kit.bus.publish(type, QStringLiteral("t1"), QJsonObject{{"i", i}});
        // Events of tasks bound to nothing are ignored.
        kit.bus.publish(type, QStringLiteral("other"), {});
        kit.bus.publish(type, QString(), {});

        QStringList expected;
        if (output) {
            expected << "sessionChanged(" + busy + ")";
            for (int i = 0; i < 3; ++i)
                expected << "sessionOutput(" + busy + ")";
        }
        QCOMPARE(kit.log, expected);
        QCOMPARE(kit.service->isUnread(busy), output);
        // None of these events ends a task, so the binding has to survive them, task.started and
        // task.progress included.
        QVERIFY(kit.service->isRunning(busy));
    }

    // Todos, plans and modes live in their own stores; the next save must take them along.
    void sideStoreToolsMarkDirty_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<bool>("dirty");
        QTest::newRow("TodoWrite") << "TodoWrite" << true;
        QTest::newRow("CreatePlan") << "CreatePlan" << true;
        QTest::newRow("SwitchMode") << "SwitchMode" << true;
        QTest::newRow("Read") << "Read" << false;
        QTest::newRow("case differs") << "todowrite" << false;
    }
    // Publishes the end of one tool call and looks at two results together: the dirty flag of the
    // store and the timer that will save it. They must agree, since a dirty store without a
    // running timer would wait for some other change to be saved.
    void sideStoreToolsMarkDirty()
    {
        QFETCH(QString, tool);
        QFETCH(bool, dirty);
        Kit kit;
        QVERIFY(kit.waitLoaded());
        const QString c = kit.service->create(QStringLiteral("c"));
        kit.service->bindTask(c, QStringLiteral("t1"));
        // Saves whatever creating and binding left behind, so that a dirty store further down can
        // come from the tool event alone.
        kit.service->persist();
        QVERIFY(!kit.store().isDirty());
        kit.bus.publish(QStringLiteral("agent.tool_finished"), QStringLiteral("t1"),
                        QJsonObject{{"tool", tool}});
        QCOMPARE(kit.store().isDirty(), dirty);
        QCOMPARE(kit.persistTimer()->isActive(), dirty);
        // The unread mark is set in every row, also for tools that leave the store clean, so
        // marking a conversation unread does not by itself make the store dirty.
        QVERIFY(kit.service->isUnread(c));
    }

    // While a conversation is being viewed its output is still passed on as sessionOutput, but no
    // sessionChanged goes with it because there is no unread mark to set.
    void viewedNeverUnread()
    {
        Kit kit;
        QVERIFY(kit.waitLoaded());
        const QString c = kit.service->create(QStringLiteral("c"));
        kit.service->setViewingId(c);
        kit.service->bindTask(c, QStringLiteral("t1"));
        kit.log.clear();
        kit.bus.publish(QStringLiteral("agent.token"), QStringLiteral("t1"), {});
        kit.bus.publish(QStringLiteral("agent.tool_finished"), QStringLiteral("t1"), {});
        QCOMPARE(kit.log, (QStringList{"sessionOutput(" + c + ")", "sessionOutput(" + c + ")"}));
        QVERIFY(!kit.service->isUnread(c));
    }

    // Follows the view from a to b, to b again and then to nothing, with b made unread beforehand
    // by a token that arrived while a was viewed.
    void viewing()
    {
        Kit kit;
        QVERIFY(kit.waitLoaded());
        const QString a = kit.service->create(QStringLiteral("a"));
        const QString b = kit.service->create(QStringLiteral("b"));
        kit.service->setViewingId(a);
        kit.service->bindTask(b, QStringLiteral("t1"));
        kit.bus.publish(QStringLiteral("agent.token"), QStringLiteral("t1"), {});
        QVERIFY(kit.service->isUnread(b));
        kit.log.clear();

        // Viewing an unread conversation clears its mark first and reports that as sessionChanged.
        // Only then comes viewingSessionChanged, so whoever handles the second signal already
        // finds the conversation read.
        kit.service->setViewingId(b);
        QCOMPARE(kit.log, (QStringList{"sessionChanged(" + b + ")", "viewingSessionChanged(" + b + ")"}));
        QVERIFY(!kit.service->isUnread(b));
        kit.log.clear();
        kit.service->setViewingId(b);
        QCOMPARE(kit.log, QStringList());
        // An empty id means that nothing is viewed. It is reported with an empty argument, and no
        // sessionChanged comes along because b carries no mark that would have to go.
        kit.service->setViewingId(QString());
        QCOMPARE(kit.log, QStringList{"viewingSessionChanged()"});
    }

    // A subagent that fails or is cancelled gets a closing message in its conversation. One that
    // completes without a final text gets none, and neither do ordinary conversations, however
    // their task ends.
    void subagentEnds_data()
    {
        QTest::addColumn<bool>("subagent");
        QTest::addColumn<QString>("end"); // how the bound task settles
        QTest::addColumn<QString>("appended"); // the final message; empty for none
        QTest::newRow("failed, empty error") << true << "failed" << "Subagent failed.";
        QTest::newRow("cancelled") << true << "cancelled" << "Subagent cancelled.";
        QTest::newRow("completed, no final text") << true << "completed" << "";
        QTest::newRow("ordinary failed") << false << "failed" << "";
        QTest::newRow("ordinary completed") << false << "completed" << "";
    }
    // Binds a task, lets it end in the way the row names, and then checks what was appended and in
    // which order the service reported it.
    void subagentEnds()
    {
        QFETCH(bool, subagent);
        QFETCH(QString, end);
        QFETCH(QString, appended);
        Kit kit;
        QVERIFY(kit.waitLoaded());
        const QString parent = kit.service->create(QStringLiteral("parent"));
        const QString c = subagent ? kit.service->createSubagent(parent, QStringLiteral("child"))
                                   : kit.service->create(QStringLiteral("plain"));
        QVERIFY(!c.isEmpty());

        QString taskId;
        if (end == "completed") {
            // An echo task's result has none of "final", "final_text" and "content".
            const TaskCreateResult r =
                kit.tasks.createTask({QStringLiteral("echo"), QJsonObject{{"x", 1}}, {}, {}});
            QVERIFY(r.ok);
            taskId = r.task.id;
        } else {
            // A task that is certain to be running is needed here, because its end must come from
            // the step below and not from the task finishing by itself.
            taskId = kit.runningTask();
            QVERIFY(!taskId.isEmpty());
        }
        kit.service->bindTask(c, taskId);
        const qsizetype before = kit.service->session(c)->messages.size();

        // The failure is only an event on the bus while the task itself runs on, which shows that
        // the service learns of an end from the event. The event carries no error text, hence the
        // general "Subagent failed." message. An echo task needs no step here, as it completes by
        // itself.
        if (end == "failed")
            kit.bus.publish(QStringLiteral("task.failed"), taskId, {{"status", "failed"}});
        else if (end == "cancelled")
            kit.tasks.cancelTask(taskId);
        QVERIFY(QTest::qWaitFor([&] { return !kit.service->isRunning(c); }, 5000));

        const QList<ChatHistoryMessage> messages = kit.service->session(c)->messages;
        if (appended.isEmpty()) {
            QCOMPARE(messages.size(), before);
            return;
        }
        QCOMPARE(messages.size(), before + 1);
        const ChatHistoryMessage &m = messages.last();
        QCOMPARE(m.role, QStringLiteral("agent"));
        QCOMPARE(m.content, appended);
        QCOMPARE(m.taskId, taskId);
        QCOMPARE(m.model, QString());
        QCOMPARE(m.extra, (QJsonObject{{"subagent_terminal", true}}));
        // The time must parse as an ISO date and end in Z, which marks it as UTC.
        QVERIFY(QDateTime::fromString(m.ts, Qt::ISODateWithMs).isValid());
        QVERIFY(m.ts.endsWith(QLatin1Char('Z')));
        // The message comes before the binding is cleared.
        const qsizetype changed = kit.log.lastIndexOf("sessionChanged(" + c + ")");
        // Index changed is the last sessionChanged, the one for the cleared binding, so the slice
        // starts one entry earlier, at the one for the appended message. As mid runs to the end of
        // the log, it also proves that nothing follows runningCountChanged(0).
        QCOMPARE(kit.log.mid(changed - 1),
                 (QStringList{"sessionChanged(" + c + ")", "sessionChanged(" + c + ")",
                              "runningCountChanged(0)"}));
    }

    void createSubagent_data()
    {
        QTest::addColumn<bool>("knownParent");
        QTest::newRow("unknown parent") << false;
        QTest::newRow("known parent") << true;
    }
    // The conversation created last is the active one, so "active" holds that place before the
    // call. A known parent takes it over, while an unknown parent leaves it alone, and
    // activeSessionChanged is sent in both cases.
    void createSubagent()
    {
        QFETCH(bool, knownParent);
        Kit kit;
        QVERIFY(kit.waitLoaded());
        const QString parent = kit.service->create(QStringLiteral("parent"));
        const QString active = kit.service->create(QStringLiteral("active"));
        const QString parentId = knownParent ? parent : QStringLiteral("no-such-parent");
        kit.log.clear();

        const QString child = kit.service->createSubagent(parentId, QStringLiteral("child"));
        QVERIFY(!child.isEmpty());
        const QString nowActive = knownParent ? parent : active;
        QCOMPARE(kit.service->activeId(), nowActive);
        QCOMPARE(kit.log, (QStringList{"sessionCreated(" + child + ")", "sessionChanged(" + child + ")",
                                       "activeSessionChanged(" + nowActive + ")"}));
        // The child is archived from the start and missing from the open ids. The parent id is
        // kept as it was given, even if no such conversation exists.
        const ConversationRecord *r = kit.service->session(child);
        QVERIFY(r);
        QVERIFY(r->isSubagent);
        QVERIFY(r->archived);
        QCOMPARE(r->parentConversationId, parentId);
        QVERIFY(!kit.service->openIds().contains(child));
    }

    void removeViewedActiveRunning_data()
    {
        QTest::addColumn<bool>("queued");
        QTest::newRow("running task") << false;
        // A queued task reports its cancelled end at once, inside the cancel.
        QTest::newRow("queued task") << true;
    }
    // Removes a conversation that is viewed, active and running at once, so that every kind of
    // reference to it has to be released in one call. The other conversation is there to become
    // the active one.
    void removeViewedActiveRunning()
    {
        QFETCH(bool, queued);
        Kit kit;
        QVERIFY(kit.waitLoaded());
        const QString other = kit.service->create(QStringLiteral("other"));
        const QString c = kit.service->create(QStringLiteral("c"));
        QCOMPARE(kit.service->activeId(), c);
        kit.service->setViewingId(c);
        // runningTask waits until the task has started. The other branch returns straight after
        // createTask, so that the cancel can meet the task while it is still queued.
        const QString taskId =
            queued ? kit.tasks.createTask({QStringLiteral("sleep"), QJsonObject{{"ms", 60000}}, {}, {}}).task.id
                   : kit.runningTask();
        QVERIFY(!taskId.isEmpty());
        kit.service->bindTask(c, taskId);
        kit.bus.publish(QStringLiteral("agent.token"), taskId, {});
        kit.log.clear();

        QVERIFY(kit.service->remove(c));
        // The cancel request goes out first, then the view is dropped, the removal reported, the
        // active id moved and the count lowered. The list is the same for a queued task, so a
        // cancelled end that arrives inside the cancel must add no sessionChanged of its own.
        QCOMPARE(kit.log, (QStringList{"cancelRequested(" + taskId + ")", "viewingSessionChanged()",
                                       "sessionRemoved(" + c + ")",
                                       "activeSessionChanged(" + other + ")",
                                       "runningCountChanged(0)"}));
        QCOMPARE(kit.service->runningCount(), 0);
        QCOMPARE(kit.service->conversationForTask(taskId), QString());
        // The task's own end, arriving later, finds nothing bound.
        kit.log.clear();
        // Waits for the task's real end, so the check below runs after the service had its chance
        // to react to it.
        QVERIFY(QTest::qWaitFor(
            [&] { return kit.tasks.getTask(taskId).task.status == TaskStatus::Cancelled; }, 5000));
        QCOMPARE(kit.log.filter(QStringLiteral("session")), QStringList());
        QVERIFY(!kit.service->remove(c));
    }

    // With an id that does not exist, the calls that return a bool give false, fork gives an empty
    // id, and appendMessage and clearTask have no effect. No signal may be sent for any of them.
    void unknownIds()
    {
        Kit kit;
        QVERIFY(kit.waitLoaded());
        kit.log.clear();
        const QString nope = QStringLiteral("nope");
        QVERIFY(!kit.service->rename(nope, QStringLiteral("x")));
        QVERIFY(!kit.service->archive(nope));
        QVERIFY(!kit.service->unarchive(nope));
        QVERIFY(!kit.service->setPinned(nope, true));
        QVERIFY(!kit.service->setModel(nope, QStringLiteral("m")));
        QVERIFY(!kit.service->remove(nope));
        QCOMPARE(kit.service->fork(nope, -1), QString());
        kit.service->appendMessage(nope, userMessage(QStringLiteral("hi")));
        kit.service->clearTask(nope);
        QCOMPARE(kit.log, QStringList());
    }

    void setActiveIdSame()
    {
        Kit kit;
        QVERIFY(kit.waitLoaded());
        const QString a = kit.service->create(QStringLiteral("a"));
        const QString b = kit.service->create(QStringLiteral("b"));
        kit.log.clear();
        // b was created last and is active already, so setting it again is silent. Moving to a is
        // reported once.
        kit.service->setActiveId(b);
        QCOMPARE(kit.log, QStringList());
        kit.service->setActiveId(a);
        QCOMPARE(kit.log, QStringList{"activeSessionChanged(" + a + ")"});
    }

    void consumeInterrupted()
    {
        Kit kit;
        QVERIFY(kit.waitLoaded());
        const QString a = kit.service->create(QStringLiteral("a"));
        const QString b = kit.service->create(QStringLiteral("b"));
        // The list names a twice. One consumeInterrupted has to take out both entries, otherwise
        // the second call would return true and offer the same conversation again.
        kit.store().setInterruptedIds({a, b, a});
        QVERIFY(kit.service->consumeInterrupted(a));
        QVERIFY(!kit.service->consumeInterrupted(a));
        QCOMPARE(kit.store().interruptedIds(), QStringList{b});
        // Stored at once, so a crash right after does not offer it again.
        QCOMPARE(SessionTestKit::readJson(kit.file()).value("interrupted_ids").toArray(),
                 QJsonArray{b});
        QVERIFY(!kit.service->consumeInterrupted(QStringLiteral("nope")));
    }

    // Worker calls block until they ran: the counter bumped by the signals they cause on the
    // owner thread has already moved when each call returns.
    void anyThread()
    {
        Kit kit;
        QVERIFY(kit.waitLoaded());
        const QString parent = kit.service->create(QStringLiteral("parent"));
        // Atomic because the slot counts on the owner thread while the worker reads the value
        // between its calls.
        std::atomic<int> signalsSeen{0};
        QObject::connect(kit.service.get(), &AgentSessionService::sessionChanged, kit.service.get(),
                         [&] { ++signalsSeen; });
        // Holds the counter as the worker saw it right after each call, since reading it later
        // would not show whether the call had waited.
        struct Seen
        {
            QString child;
            int afterCreate = 0;
            int afterAppend = 0;
            int afterBind = 0;
        };
        AgentSessionService *service = kit.service.get();
        QFuture<Seen> future = QtConcurrent::run([service, parent, &signalsSeen] {
            Seen seen;
            seen.child = service->createSubagent(parent, QStringLiteral("child"));
            seen.afterCreate = signalsSeen.load();
            ChatHistoryMessage seed = userMessage(QStringLiteral("seed"));
            seed.extra = QJsonObject{{"subagent_seed", true}};
            service->appendMessage(seen.child, seed);
            seen.afterAppend = signalsSeen.load();
            service->bindTask(seen.child, QStringLiteral("child-task"));
            seen.afterBind = signalsSeen.load();
            return seen;
        });
        // The wait has to process events, because the worker's calls are carried out by this
        // thread's event loop. Blocking on the future instead would leave them waiting for each
        // other until the calls gave up.
        QVERIFY(QTest::qWaitFor([&] { return future.isFinished(); }, 20000));
        const Seen seen = future.result();
        QVERIFY(!seen.child.isEmpty());
        // Each of the three calls causes one sessionChanged, so the worker must read 1, 2 and 3. A
        // call that returned before it had run would leave a lower number.
        QCOMPARE(seen.afterCreate, 1);
        QCOMPARE(seen.afterAppend, 2);
        QCOMPARE(seen.afterBind, 3);
        QCOMPARE(kit.service->runningTaskId(seen.child), QStringLiteral("child-task"));
        QCOMPARE(kit.service->session(seen.child)->messages.size(), 1);
        QCOMPARE(kit.service->session(seen.child)->parentConversationId, parent);
    }

    // With the owner thread busy past the bound, the worker calls give up, and what they
    // asked for never happens later.
    void anyThreadDropped()
    {
        Kit kit;
        QVERIFY(kit.waitLoaded());
        const QString c = kit.service->create(QStringLiteral("c"));
        const int conversations = int(kit.service->sessions().size());
        AgentSessionService *service = kit.service.get();
        std::atomic<int> returned{0};
        QFuture<QString> created = QtConcurrent::run([service, c, &returned] {
            const QString id = service->createSubagent(c, QStringLiteral("child"));
            ++returned;
            return id;
        });
        QFuture<void> appended = QtConcurrent::run([service, c, &returned] {
            service->appendMessage(c, userMessage(QStringLiteral("late")));
            ++returned;
        });
        QFuture<void> bound = QtConcurrent::run([service, c, &returned] {
            service->bindTask(c, QStringLiteral("late-task"));
            ++returned;
        });

        // Blocks this thread (no events) until all three have given up.
        QElapsedTimer clock;
        clock.start();
        // Sleeping instead of waiting with events keeps the owner thread unavailable. With just
        // two pool threads the third call starts only after one of the others has returned, so
        // this can last for two timeouts; the 30 seconds keep a hang from blocking the run.
        while (returned.load() < 3 && clock.elapsed() < 30000)
            QThread::msleep(20);
        QCOMPARE(returned.load(), 3);
        // The clock starts after the workers were launched, so the first of them may already have
        // used part of its timeout. The 100 ms allow for that.
        QVERIFY(clock.elapsed() >= AgentSessionService::kHopTimeoutMs - 100);
        QCOMPARE(created.result(), QString());
        appended.waitForFinished();
        bound.waitForFinished();

        // From here on events are processed again. A call that had stayed in the queue would run
        // now and show up in the log, the number of conversations, the messages or the binding.
        kit.log.clear();
        QTest::qWait(50);
        QCoreApplication::processEvents();
        QCOMPARE(kit.log, QStringList());
        QCOMPARE(int(kit.service->sessions().size()), conversations);
        QVERIFY(kit.service->session(c)->messages.isEmpty());
        QVERIFY(!kit.service->isRunning(c));
    }

    // A conversation whose task is bound is never the one pruned to make room.
    void pruneSparesRunning()
    {
        Kit kit;
        QVERIFY(kit.waitLoaded());
        // The first two conversations are the oldest and so the first candidates for removal. They
        // count towards the limit too, which is why the loop starts at 2 to fill the store
        // exactly.
        const QString bound = kit.service->create(QStringLiteral("bound"));
        const QString idle = kit.service->create(QStringLiteral("idle"));
        for (int i = 2; i < ConversationStore::kMaxConversations; ++i)
            kit.service->create(QString::number(i));
        QCOMPARE(int(kit.service->sessions().size()), ConversationStore::kMaxConversations);
        // Nothing else protects the two oldest: not active, not open, not pinned.
        kit.service->setOpenIds({});
        // The list runs from newest to oldest, so the conversation about to be bound is the very
        // next one to be pruned.
        QCOMPARE(kit.service->sessions().constLast().id, bound);
        kit.service->bindTask(bound, QStringLiteral("t1"));

        // One more conversation than allowed forces one out. The oldest is bound and passed over,
        // so the second oldest goes in its place and the size stays at the limit.
        kit.service->create(QStringLiteral("251st"));
        QCOMPARE(int(kit.service->sessions().size()), ConversationStore::kMaxConversations);
        QVERIFY(kit.service->session(bound));
        QVERIFY(!kit.service->session(idle));
    }
};

int main(int argc, char **argv)
{
    return SessionTestKit::run<TestAgentSessions>(argc, argv);
}

#include "tst_agentsessions.moc"
