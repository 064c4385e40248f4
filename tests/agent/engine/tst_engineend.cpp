/*
 * Tests how an agent run ends and what the rest of the program sees of it: the events on the bus,
 * the finished signal, the task's stored result and the "sessionEnd" hook. Runs are driven in two
 * ways. Some go through start() or the task manager, with a fake provider answering, and need the
 * event loop to move on. Others are built as a RunState, inserted into the engine's table and
 * pushed by one direct tick or publish, so a phase or counter can be set exactly. The later tests
 * cover engine destruction and application quit.
 */
#include "EngineTestKit.h"

#include "core/EventTypes.h"
#include "core/ThreadHop.h"
#include "tools/ToolExecutionContext.h"

#include "fakes/FakeModelProvider.h"
#include "support/AgentEngineTestAccess.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

using Access = AgentEngineTestAccess;


class EngineEndTest : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and each data row. The store is one instance
    // for the whole process, so modes set by one test would otherwise reach the next.
    void init() { AgentModeStore::instance()->clearAll(); }

    // Goes through the task manager, so "task." and "agent." events land in one list and their
    // relative order can be checked. No response is queued, so the fake gives its "Done" answer.
    void completedRunSettlesTheTask()
    {
        EngineKit kit;
        installFake(kit);
        const TaskCreateResult created =
            kit.tasks->createTask({"agent", EngineKit::scriptedInput(), {}, {}});
        QVERIFY(created.ok);
        const QString id = created.task.id;
        QTRY_COMPARE(kit.tasks->getTask(id).task.status, TaskStatus::Completed);
        // The order is part of the check: "agent.completed" comes before "task.completed", because
        // the task is settled from the run's ending. One model step gives two usage reports.
        QCOMPARE(kit.types(id), (QStringList{"task.created", "task.started", "agent.started",
                                             "agent.context_usage", "agent.context_usage",
                                             "agent.iteration", "agent.model", "agent.completed",
                                             "task.completed"}));
        const BusEvent started = kit.ofType(EventTypes::AgentStarted).first();
        QCOMPARE(sortedKeys(started.payload),
                 (QStringList{"conversation_id", "iteration", "max_iterations", "message_count",
                              "model", "phase", "plan_steps", "provider"}));
        const BusEvent completed = kit.ofType(EventTypes::AgentCompleted).first();
        QCOMPARE(completed.payload.value("phase").toInt(), 6);
        QCOMPARE(completed.payload.value("final").toString(), QStringLiteral("Done"));
        QCOMPARE(sortedKeys(completed.payload),
                 (QStringList{"final", "iteration", "iterations", "phase", "prompt", "provider",
                              "steps", "vorlix"}));
        // The stored result has the same keys as the completed event except "iteration" and
        // "phase", which describe the moment of publishing and not the outcome.
        const QJsonObject result = kit.tasks->getTask(id).task.result;
        QCOMPARE(sortedKeys(result),
                 (QStringList{"final", "iterations", "prompt", "provider", "steps", "vorlix"}));
        QCOMPARE(result.value("iterations").toInt(), 1);
    }

    // Each answer describes the model response to build. A "tool" key makes a successful response
    // with one tool call, otherwise "code" and "message" become its error. The first row leaves
    // both empty and so expects the engine's own defaults, "model_error" and "Model failed".
    void endings_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("failed, no code")
            << QJsonObject{} << "model_error" << "Model failed";
        QTest::newRow("failed with code")
            << QJsonObject{{"code", "rate_limited"}, {"message", "Slow down"}} << "rate_limited"
            << "Slow down";
        // The model succeeds here; the run fails afterwards, because the engine has no registry to
        // carry out the call.
        QTest::newRow("tool call without a registry")
            << QJsonObject{{"tool", "Read"}} << "unavailable" << "Tool registry missing";
    }
    void endings()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(QString, code);
        QFETCH(QString, message);
        EngineKit kit;
        FakeModelProvider *fake = installFake(kit);
        ModelResponse r;
        if (answer.contains("tool")) {
            r.ok = true;
            r.toolCalls.append(ModelToolCall{"c1", "Read", {}});
        } else {
            // For a missing key toString() gives an empty string, so the "no code" row sends empty
            // error fields.
            r.errorCode = answer.value("code").toString();
            r.errorMessage = answer.value("message").toString();
        }
        fake->responses.append(r);
        QSignalSpy finished(kit.engine.get(), &AgentEngine::finished);
        kit.engine->start(QStringLiteral("t1"), EngineKit::scriptedInput());
        QTRY_COMPARE(finished.count(), 1);
        // In the finished signal, argument 1 is the success flag, 2 the result object and 3 the
        // message.
        QCOMPARE(finished.at(0).at(1).toBool(), false);
        QCOMPARE(finished.at(0).at(3).toString(), message);
        const QJsonObject result = finished.at(0).at(2).toJsonObject();
        QCOMPARE(result.value("error_code").toString(), code);
        // The error form replaces "final" and "vorlix" with the two error keys; the other four are
        // shared with the success form.
        QCOMPARE(sortedKeys(result), (QStringList{"error_code", "error_message", "iterations",
                                                  "prompt", "provider", "steps"}));
        QCOMPARE(kit.ofType(EventTypes::AgentFailed).size(), 1);
        // An ended run must leave the table, otherwise it would still count as active and block
        // its id.
        QVERIFY(!Access::hasRun(*kit.engine, "t1"));
    }

    // Inserts a run that already stands at the limit, which avoids playing 512 model answers. The
    // tick has to check the limit before it asks the model.
    void maxIterations()
    {
        EngineKit kit;
        FakeModelProvider *fake = installFake(kit);
        Access::RunState run;
        run.taskId = QStringLiteral("t1");
        run.provider = QStringLiteral("scripted");
        run.phase = AgentEngine::ReadyForModel;
        run.iteration = 512;
        Access::insertRun(*kit.engine, run);
        QSignalSpy finished(kit.engine.get(), &AgentEngine::finished);
        Access::tick(*kit.engine, QStringLiteral("t1"));
        // Compared without waiting: the run ends inside the tick itself.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(3).toString(),
                 QStringLiteral("Reached maximum number of steps before turn ended (possible "
                                "looping?) maxSteps=512"));
        QVERIFY(fake->requests.isEmpty());
        // A tick for the ended run does nothing.
        Access::tick(*kit.engine, QStringLiteral("t1"));
        QCOMPARE(finished.count(), 1);
    }

    // Sets the flag on the run instead of calling cancel(), so the tick alone has to notice it.
    // The phase is one that waits for a permission, where an ordinary tick has no model answer to
    // work on.
    void cancelledRunEndsAtTickInAnyPhase()
    {
        EngineKit kit;
        Access::RunState run;
        run.taskId = QStringLiteral("t1");
        run.provider = QStringLiteral("scripted");
        run.phase = AgentEngine::AwaitingPermission;
        run.cancelRequested = true;
        Access::insertRun(*kit.engine, run);
        QSignalSpy finished(kit.engine.get(), &AgentEngine::finished);
        Access::tick(*kit.engine, QStringLiteral("t1"));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(kit.ofType(EventTypes::AgentCancelled).size(), 1);
    }

    // Phase 1 is the state right after start(), with no request sent. Phase 2 is AwaitingModel,
    // with a request open at the provider.
    void cancelInEachPhase_data()
    {
        QTest::addColumn<int>("phase");
        QTest::newRow("phase 1") << 1;
        QTest::newRow("phase 2") << 2;
    }
    void cancelInEachPhase()
    {
        QFETCH(int, phase);
        EngineKit kit;
        FakeModelProvider *fake = installFake(kit);
        // Holds the answer back, so that the run stays in phase 2 until it is cancelled.
        fake->deferred = true;
        fake->answerCancelled = true;
        QSignalSpy finished(kit.engine.get(), &AgentEngine::finished);
        kit.engine->start(QStringLiteral("t1"), EngineKit::scriptedInput());
        // Only phase 2 may spin the event loop here. In the phase 1 row that would let the queued
        // step run, and the run would have moved on before the next check.
        if (phase == 2)
            QTRY_COMPARE(fake->requests.size(), 1);
        QCOMPARE(Access::run(*kit.engine, "t1").phase, phase);
        kit.engine->cancel(QStringLiteral("t1"));
        // The second call must not lead to a second ending.
        kit.engine->cancel(QStringLiteral("t1"));
        QTRY_COMPARE(finished.count(), 1);
        // Gives a late duplicate ending time to arrive before the count is checked again.
        QTest::qWait(20);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(kit.ofType(EventTypes::AgentCancelled).size(), 1);
        QCOMPARE(finished.at(0).at(2).toJsonObject().value("error_code").toString(),
                 QStringLiteral("cancelled"));
        // The provider is told to cancel only if it has a request. For phase 1 both sides are true
        // (no cancelled runs), for phase 2 both are false.
        QCOMPARE(fake->cancelledRuns.isEmpty(), phase != 2);
        if (phase == 2)
            QCOMPARE(fake->cancelledRuns.first(), QStringLiteral("t1"));
    }

    // Cancels before the event loop has run once after start(). The run must already count as
    // active at that point, or cancel() would have nothing to find.
    void cancelWhilePreparing()
    {
        EngineKit kit;
        QSignalSpy finished(kit.engine.get(), &AgentEngine::finished);
        kit.engine->start(QStringLiteral("c1"), {{"provider", "vorlix"}, {"prompt", "hi"}});
        QCOMPARE(kit.engine->activeRunCount(), 1);
        kit.engine->cancel(QStringLiteral("c1"));
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(kit.ofType(EventTypes::AgentCancelled).size(), 1);
        QCOMPARE(kit.engine->activeRunCount(), 0);
    }

    // Nobody calls cancel() here. The provider's answer alone carries the code "cancelled", and
    // the engine must treat that as a cancellation, so that the task ends as Cancelled and not as
    // Failed.
    void providerOnlyCancelSettlesTaskCancelled()
    {
        EngineKit kit;
        FakeModelProvider *fake = installFake(kit);
        ModelResponse cancelled;
        cancelled.errorCode = QStringLiteral("cancelled");
        fake->responses.append(cancelled);
        const TaskCreateResult created =
            kit.tasks->createTask({"agent", EngineKit::scriptedInput(), {}, {}});
        // Waits for any settled state, not just Cancelled, so a wrong outcome shows up in the
        // comparison below instead of as a timeout.
        QTRY_VERIFY(kit.tasks->getTask(created.task.id).task.status != TaskStatus::Running
                    && kit.tasks->getTask(created.task.id).task.status != TaskStatus::Queued);
        QCOMPARE(kit.ofType(EventTypes::AgentCancelled).size(), 1);
        QCOMPARE(kit.tasks->getTask(created.task.id).task.status, TaskStatus::Cancelled);
    }

    // The run is not in the table, so its own Finished phase is what must stop a second ending.
    void completeErrorOnFinishedRunPublishesNothing()
    {
        EngineKit kit;
        QSignalSpy finished(kit.engine.get(), &AgentEngine::finished);
        Access::RunState run;
        run.taskId = QStringLiteral("t1");
        run.phase = AgentEngine::Finished;
        Access::completeError(*kit.engine, run, "x", "y");
        QCOMPARE(finished.count(), 0);
        QVERIFY(kit.events.isEmpty());
    }

    // The text is returned untouched unless it is blank; then the trimmed closing text takes its
    // place. If that is blank as well, the original text stays: in the last row " " comes back as
    // " " and does not become empty.
    void resolveFinalAssistantText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("closing");
        QTest::addColumn<QString>("expected");
        QTest::newRow("kept untrimmed") << " a " << "c" << " a ";
        QTest::newRow("blank takes closing") << "  " << " c " << "c";
        QTest::newRow("both empty") << "" << "" << "";
        QTest::newRow("blank closing") << " " << " " << " ";
    }
    void resolveFinalAssistantText()
    {
        QFETCH(QString, text);
        QFETCH(QString, closing);
        QFETCH(QString, expected);
        Access::RunState run;
        run.turnClosingText = closing;
        QCOMPARE(AgentEngine::resolveFinalAssistantText(run, text), expected);
    }

    // Publishing adds the run's own state to the payload, and for a subagent it sends a second
    // event under the parent's task id, so that listeners of the parent can follow the child.
    void publishStampsAndMirrors()
    {
        EngineKit kit;
        Access::RunState child;
        child.taskId = QStringLiteral("child");
        child.provider = QStringLiteral("scripted");
        child.iteration = 3;
        child.phase = AgentEngine::AwaitingModel;
        child.isSubagent = true;
        child.parentTaskId = QStringLiteral("parent");
        child.parentToolCallId = QStringLiteral("call-1");
        child.conversationId = QStringLiteral("child-c");
        Access::insertRun(*kit.engine, child);
        // The payload offers 99 and "x" on purpose. The run's iteration 3 and provider "scripted"
        // must replace them.
        Access::publish(*kit.engine, EventTypes::AgentIteration, child,
                        {{"iteration", 99}, {"provider", "x"}});
        QCOMPARE(kit.events.size(), 2);
        QCOMPARE(kit.events[0].payload.value("iteration").toInt(), 3);
        QCOMPARE(kit.events[0].payload.value("provider").toString(), QStringLiteral("scripted"));
        // The payload had no phase, so the run's is filled in: AwaitingModel is published as 2.
        QCOMPARE(kit.events[0].payload.value("phase").toInt(), 2);
        const BusEvent mirrored = kit.events[1];
        QCOMPARE(mirrored.type, QStringLiteral("agent.subagent_progress"));
        QCOMPARE(mirrored.taskId, QStringLiteral("parent"));
        QCOMPARE(mirrored.payload.value("child_task_id").toString(), QStringLiteral("child"));
        QCOMPARE(mirrored.payload.value("parent_event").toString(), QStringLiteral("agent.iteration"));
        QCOMPARE(mirrored.payload.value("parent_tool_call_id").toString(), QStringLiteral("call-1"));
        // This payload has no conversation id, so the mirror falls back to the one of the child
        // run.
        QCOMPARE(mirrored.payload.value("conversation_id").toString(), QStringLiteral("child-c"));

        // The payload's own conversation id and phase are kept; context usage is not mirrored.
        kit.events.clear();
        Access::publish(*kit.engine, EventTypes::AgentStarted, child,
                        {{"conversation_id", "own"}, {"phase", "start"}});
        QCOMPARE(kit.events[0].payload.value("phase").toString(), QStringLiteral("start"));
        QCOMPARE(kit.events[1].payload.value("conversation_id").toString(), QStringLiteral("own"));
        kit.events.clear();
        Access::publish(*kit.engine, EventTypes::AgentContextUsage, child, {});
        QCOMPARE(kit.events.size(), 1);

        // No parent: published once.
        kit.events.clear();
        child.taskId = QStringLiteral("orphan");
        // isSubagent stays true, so the empty parent id alone has to prevent the mirror.
        child.parentTaskId.clear();
        Access::insertRun(*kit.engine, child);
        Access::publish(*kit.engine, EventTypes::AgentIteration, child, {});
        QCOMPARE(kit.events.size(), 1);
    }

    // Holds only the keys that differ between the endings. The test adds the three that are the
    // same in each row.
    void sessionEndForms_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QJsonObject>("expected");
        QTest::newRow("completed") << "completed"
                                   << QJsonObject{{"ok", true}, {"final", "Done"}};
        QTest::newRow("failed") << "failed"
                                << QJsonObject{{"ok", false},
                                               {"cancelled", false},
                                               {"error_code", "rate_limited"},
                                               {"error_message", "Slow down"}};
        QTest::newRow("cancelled") << "cancelled"
                                   << QJsonObject{{"ok", false},
                                                  {"cancelled", true},
                                                  {"error_code", "cancelled"},
                                                  {"error_message", "Agent cancelled"}};
    }
    // The "sessionEnd" hook runs in the background with the success or the error form.
    void sessionEndForms()
    {
        QFETCH(QString, ending);
        QFETCH(QJsonObject, expected);
        EngineKit kit;
        kit.installHooks({{"sessionEnd", QJsonObject{{"continue", false}}}});
        FakeModelProvider *fake = installFake(kit);
        if (ending == QLatin1String("failed")) {
            ModelResponse failed;
            failed.errorCode = QStringLiteral("rate_limited");
            failed.errorMessage = QStringLiteral("Slow down");
            fake->responses.append(failed);
        } else if (ending == QLatin1String("cancelled")) {
            // Keeps the request open, so that the run cannot complete before cancel() is called.
            fake->deferred = true;
            fake->answerCancelled = true;
        }
        QSignalSpy finished(kit.engine.get(), &AgentEngine::finished);
        QJsonObject input = EngineKit::scriptedInput();
        input["conversation_id"] = "c1";
        kit.engine->start(QStringLiteral("t1"), input);
        if (ending == QLatin1String("cancelled")) {
            // Cancelling only after the request has gone out makes this row take the path through
            // the provider each time.
            QTRY_COMPARE(fake->requests.size(), 1);
            kit.engine->cancel(QStringLiteral("t1"));
        }
        QTRY_COMPARE(finished.count(), 1);
        // The hook's refusal changes nothing: the run has ended already.
        QCOMPARE(finished.at(0).at(1).toBool(), ending == QLatin1String("completed"));
        // The hook may still be running when finished arrives, so its input has to be waited for.
        QTRY_VERIFY(!kit.hookInput("sessionEnd").isEmpty());
        expected.insert("conversation_id", "c1");
        expected.insert("task_id", "t1");
        expected.insert("hook_event_name", "sessionEnd");
        QCOMPARE(kit.hookInput("sessionEnd"), expected);
    }

    // A refusal before the run was committed ends a copy that never was in the table; the
    // hook still hears of it.
    void refusedStartRunsSessionEnd()
    {
        EngineKit kit;
        kit.installHooks({{"sessionEnd", QJsonObject{}}});
        QSignalSpy finished(kit.engine.get(), &AgentEngine::finished);
        // Runs in preparation count towards the concurrency limit. These eight fill it, so the
        // ninth start is refused.
        for (int i = 0; i < 8; ++i)
            Access::markPreparing(*kit.engine, QStringLiteral("p%1").arg(i));
        kit.engine->start(QStringLiteral("t9"), EngineKit::scriptedInput());
        // No event loop is needed: the refusal is reported from within start().
        QCOMPARE(finished.count(), 1);
        QTRY_VERIFY(!kit.hookInput("sessionEnd").isEmpty());
        QCOMPARE(kit.hookInput("sessionEnd").value("error_code").toString(),
                 QStringLiteral("agent_concurrency_limit"));
    }

    // A tool job that does not end in time leaves the pool behind; the engine still goes.
    void undrainedPoolIsLeftBehind()
    {
        EngineKit kit;
        // Shortens the engine's wait for its tools, so the job below outlasts it without slowing
        // the test.
        Access::setShutdownWaitMs(*kit.engine, 50);
        // Taken while the engine exists. Once the engine gives up on the pool, this pointer is the
        // only way for the test to reach and delete it.
        QThreadPool *pool = Access::toolPool(*kit.engine);
        QSemaphore started;
        QSemaphore release;
        // The job holds references to semaphores on this function's stack, so it must have
        // finished before the function returns.
        pool->start([&started, &release] {
            started.release();
            release.acquire();
        });
        // Makes sure the job is running. One still in the queue might not keep the pool busy.
        started.acquire();
        QElapsedTimer timer;
        timer.start();
        // The task manager must let go of the engine before it is destroyed, or it would keep a
        // dangling pointer.
        kit.tasks->setAgentEngine(nullptr);
        kit.engine.reset();
        // The job is still blocked at this point, so a destructor that waited for it would not
        // return at all.
        QVERIFY(timer.elapsed() < 4000);
        release.release();
        QVERIFY(pool->waitForDone(5000));
        delete pool;
    }

    // A subscriber that ends the run while the step reports its context usage: nothing of
    // the run is published after its final event, and the model is not asked.
    void runEndedBySubscriberDuringStep()
    {
        EngineKit kit;
        FakeModelProvider *fake = installFake(kit);
        int usage = 0;
        QObject::connect(kit.ws.bus(), &EventBus::eventPublished, kit.engine.get(),
                         [&](const BusEvent &e) {
                             // The type is tested first, so only usage events are counted. Acting
                             // on the second alone hits the one reported by the step, and keeps
                             // the nested start() from repeating itself. Starting the same id
                             // again is what makes the running one fail.
                             if (e.type == QLatin1String("agent.context_usage") && ++usage == 2)
                                 kit.engine->start(QStringLiteral("t1"),
                                                   EngineKit::scriptedInput());
                         },
                         Qt::DirectConnection);
        QSignalSpy finished(kit.engine.get(), &AgentEngine::finished);
        kit.engine->start(QStringLiteral("t1"), EngineKit::scriptedInput());
        QTRY_COMPARE(finished.count(), 1);
        // Leaves time for a stray event or model request to show up.
        QTest::qWait(20);
        QCOMPARE(kit.types(QStringLiteral("t1")),
                 (QStringList{"agent.started", "agent.context_usage", "agent.context_usage",
                              "agent.failed"}));
        QVERIFY(fake->requests.isEmpty());
    }

    void destroyingWithLiveRunsPublishesNothing()
    {
        EngineKit kit;
        FakeModelProvider *fake = installFake(kit);
        fake->deferred = true;
        kit.engine->start(QStringLiteral("t1"), EngineKit::scriptedInput());
        QTRY_COMPARE(fake->requests.size(), 1);
        QSignalSpy finished(kit.engine.get(), &AgentEngine::finished);
        // Drops the events of the normal start, so whatever is recorded from here on comes from
        // the destruction.
        kit.events.clear();
        kit.tasks->setAgentEngine(nullptr);
        kit.engine.reset();
        // The spy keeps its own list of signals, so it can be read after the engine is gone.
        QCOMPARE(finished.count(), 0);
        QVERIFY(kit.events.isEmpty());
    }

    // Last: it starts the process-wide shut-down of thread hops.
    // At quit every run's tools are told to stop, but the runs stay, without events, for
    // the session layer to record them as interrupted.
    void quitInterruptsToolsAndKeepsRuns()
    {
        // Qt Test runs the functions in the order they are declared, so a test added below this
        // one would run with thread hops already shutting down.
        EngineKit kit;
        Access::RunState run;
        run.taskId = QStringLiteral("t1");
        run.provider = QStringLiteral("scripted");
        run.phase = AgentEngine::RunningTools;
        run.cancelToken = std::make_shared<CancellationToken>();
        // Shares ownership of the token, so it can be checked without going through the run.
        const std::shared_ptr<CancellationToken> token = run.cancelToken;
        Access::insertRun(*kit.engine, run);
        QSignalSpy finished(kit.engine.get(), &AgentEngine::finished);
        // aboutToQuit is a private signal and cannot be emitted from here, so it is invoked by
        // name. The direct call runs directly connected handlers before the checks below.
        QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit",
                                          Qt::DirectConnection));
        QVERIFY(token->isCancelled());
        QVERIFY(ThreadHop::isShuttingDown());
        QVERIFY(Access::hasRun(*kit.engine, "t1"));
        QCOMPARE(finished.count(), 0);
        QVERIFY(kit.events.isEmpty());
    }
};

// Creates a QCoreApplication without a GUI, whose event loop the waiting macros spin. The moc
// output is included because a Q_OBJECT class defined in a .cpp file needs it there.
QTEST_GUILESS_MAIN(EngineEndTest)
#include "tst_engineend.moc"
