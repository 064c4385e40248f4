// Background shells and subagents that finished unawaited, as the model of their conversation hears of them.
#include "EngineTestKit.h"

#include "core/EventTypes.h"
#include "shell/ShellSessionService.h"
#include "support/BashShell.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using Access = AgentEngineTestAccess;

namespace {

// Milliseconds. Waits return as soon as their condition holds, so the bound costs time just when
// something is stuck. It stays below the 30 second sleep in outputMatch, where the shell must end
// through the cancel and not by itself.
constexpr int kBoundMs = 20000;

// Member order matters: shells and finished are built from parts of kit, so kit comes first and is
// destroyed last.
struct NoticeKit
{
    EngineKit kit;
    FakeModelProvider *model = nullptr;
    // Built on the executor, task manager and bus of the kit, so that shells, agent tasks and the
    // engine under test meet on the same bus.
    ShellSessionService shells{&kit.executor, kit.tasks.get(), kit.ws.bus()};
    // Connected before a test can start a run, so no end is missed. Argument 0 is the task id,
    // argument 1 the success flag.
    QSignalSpy finished{kit.engine.get(), &AgentEngine::finished};

    NoticeKit()
    {
        model = installFake(kit);
        kit.engine->setShellSessions(&shells);
    }
    // The body runs before the members are destroyed. Since shells goes before kit, the engine has
    // to let go of the pointer here or it would outlive the service it points to.
    ~NoticeKit() { kit.engine->setShellSessions(nullptr); }

    // A finished background shell of the conversation.
    ShellSessionRecord finishedShell(const QString &command, const QString &conversationId)
    {
        // A refused start gives an empty record and a timeout gives a record that is not
        // completed. Both only warn here, so callers check completed before they rely on the rest.
        QString error;
        const QString id = shells.startBackground(command, kit.ws.root(), 0, &error, {}, {}, false,
                                                  ShellSandboxLevel::Soft, conversationId);
        if (id.isEmpty()) {
            qWarning("shell refused: %s", qPrintable(error));
            return {};
        }
        // As the Shell tool marks a command it does not wait for.
        shells.markBackgrounded(id);
        // The wait keeps the event loop turning, which the shell's completion needs in order to be
        // noticed.
        if (!QTest::qWaitFor([&] { return shells.snapshot(id).completed; }, kBoundMs))
            qWarning("shell did not finish");
        return shells.snapshot(id);
    }
    // The parent conversation id decides whose model is told, and "scripted" sends the child to
    // the fake model. The description and subagent type come back word for word in the expected
    // notice.
    static QJsonObject childInput(const QString &parentConversationId)
    {
        return QJsonObject{{"provider", "scripted"},
                           {"plan", QJsonArray{QJsonObject{{"tool", "Read"}}}},
                           {"prompt", "child"},
                           {"run_in_background", true},
                           {"parent_conversation_id", parentConversationId},
                           {"description", "scan the tree"},
                           {"subagent_type", "explore"}};
    }
    // A real agent task launched in the background; returns its id once it is created.
    QString launchChild(const QString &parentConversationId)
    {
        // Does not wait for the child to run. Callers follow with a wait on settled(), or on the
        // child's request in the fake's pending list.
        const TaskCreateResult r =
            kit.tasks->createTask({"agent", childInput(parentConversationId), {}, {}});
        if (!r.ok)
            qWarning("child refused: %s", qPrintable(r.message));
        return r.task.id;
    }
    bool settled(const QString &taskId) const
    {
        // Failed and cancelled count too, so that a wait ends early when the child goes wrong. A
        // test that needs success compares the status itself.
        const TaskStatus s = kit.tasks->getTask(taskId).task.status;
        return s == TaskStatus::Completed || s == TaskStatus::Failed || s == TaskStatus::Cancelled;
    }
    QList<QJsonObject> jobNotifications(const QString &taskId) const
    {
        // The task id of the event is that of the run being told, not that of the finished child
        // or shell.
        QList<QJsonObject> out;
        for (const BusEvent &e : kit.ofType(EventTypes::AgentJobNotification)) {
            if (e.taskId == taskId)
                out.append(e.payload);
        }
        return out;
    }
    bool ended(const QString &taskId) const
    {
        // The spy collects the end of whichever run of the engine finishes, so rows are matched by
        // id and not counted.
        for (const QList<QVariant> &args : finished) {
            if (args.at(0).toString() == taskId)
                return true;
        }
        return false;
    }
    static Access::RunState runOf(const QString &conversationId)
    {
        // Built by hand and never given to the engine's own runs; tests pass it straight to the
        // injection. Its events are then found under the task id "direct".
        Access::RunState run;
        run.taskId = QStringLiteral("direct");
        run.provider = QStringLiteral("scripted");
        run.conversationId = conversationId;
        return run;
    }
};

// The exact text for one shell. The command is passed separately from the record because the
// caller may expect a shortened one, as longCommandIsCut does. No newline follows the closing tag;
// joining blocks is left to the caller.
QString shellBlock(const ShellSessionRecord &r, const QString &command)
{
    return QStringLiteral("<system_notification>\nBackground shell completed (unawaited).\nshell_id: ")
        + r.shellId + QStringLiteral("\nexit_code: ") + QString::number(r.exitCode)
        + QStringLiteral("\noutput_file_path: ") + r.outputFilePath + QStringLiteral("\ncommand: ")
        + command + QStringLiteral("\n</system_notification>");
}

} // namespace

// Most cases call the injection directly on a hand-made run, while nothingToReport and
// finalAnswerWaitsForASettledSubagent also go through a started run. Each test builds its own
// NoticeKit, so no notices carry over.
class JobNotificationsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Runs once before the tests, and a failure here keeps Qt Test from running them. The
        // commands below are written for this shell.
        QVERIFY(TestSupport::useBashAsShell());
    }

    // Checked twice: the direct call returns false and adds no message, and a whole run ends
    // successfully after a single request. An empty notice would have cost that run a second model
    // step.
    void nothingToReport()
    {
        NoticeKit k;
        Access::RunState run = NoticeKit::runOf("conv-1");
        QVERIFY(!Access::injectBackgroundJobNotifications(*k.kit.engine, run));
        QVERIFY(run.messages.isEmpty());

        QJsonObject input = EngineKit::scriptedInput();
        input.insert("conversation_id", "conv-1");
        k.kit.engine->start("r1", input);
        QTRY_VERIFY_WITH_TIMEOUT(k.ended("r1"), kBoundMs);
        QCOMPARE(k.finished.first().at(1).toBool(), true);
        QCOMPARE(k.model->requests.size(), 1);
        QVERIFY(k.kit.ofType(EventTypes::AgentJobNotification).isEmpty());
    }

    void shellAndSubagentShareOneMessage()
    {
        NoticeKit k;
        const ShellSessionRecord shell = k.finishedShell("exit 4", "conv-1");
        QVERIFY(shell.completed);
        const QString child = k.launchChild("conv-1");
        QVERIFY(QTest::qWaitFor([&] { return k.settled(child); }, kBoundMs));
        QCOMPARE(k.kit.tasks->getTask(child).task.status, TaskStatus::Completed);

        Access::RunState run = NoticeKit::runOf("conv-1");
        // A message that is already there shows that the notice is appended as one new message:
        // the size goes from 1 to 2, although two jobs are reported.
        run.messages.append(ModelMessage{});
        QVERIFY(Access::injectBackgroundJobNotifications(*k.kit.engine, run));
        QCOMPARE(run.messages.size(), 2);
        const ModelMessage &m = run.messages.last();
        QCOMPARE(m.role, QStringLiteral("user"));
        QVERIFY(m.toolCalls.isEmpty());
        QVERIFY(m.toolCallId.isEmpty());
        // A non-zero exit code still counts as completed and is passed on to the model.
        QCOMPARE(shell.exitCode, 4);
        // The shell block comes before the agent block, with one newline between them. No answer
        // was queued for the child, so its summary "Done" is the fake's default.
        const QString expected = shellBlock(shell, "exit 4") + QStringLiteral("\n")
            + QStringLiteral("<system_notification>\nBackground agent completed (unawaited).\n"
                             "agent_id: ")
            + child
            + QStringLiteral("\nstatus: completed\nsubagent_type: explore\ndescription: scan the "
                             "tree\nsummary:\nDone\n</system_notification>");
        QCOMPARE(m.content, expected);
        const QList<QJsonObject> events = k.jobNotifications("direct");
        QCOMPARE(events.size(), 1);
        // The default of -1 makes a missing key fail, also where the expected count is 0.
        QCOMPARE(events.first().value("completed_shells").toInt(-1), 1);
        QCOMPARE(events.first().value("output_matches").toInt(-1), 0);
        QCOMPARE(events.first().value("completed_agents").toInt(-1), 1);
        QVERIFY(events.first().contains("iteration"));
        QVERIFY(events.first().contains("phase"));

        // Taken once.
        QVERIFY(!Access::injectBackgroundJobNotifications(*k.kit.engine, run));
        QCOMPARE(run.messages.size(), 2);
    }

    void longCommandIsCut()
    {
        NoticeKit k;
        // 5 + 495 = 500 characters. The notice keeps the first 200, which are "true " and 195
        // times x, with no mark that something was cut.
        const QString command = QStringLiteral("true ") + QString(495, QChar('x'));
        const ShellSessionRecord shell = k.finishedShell(command, "conv-1");
        QVERIFY(shell.completed);
        Access::RunState run = NoticeKit::runOf("conv-1");
        QVERIFY(Access::injectBackgroundJobNotifications(*k.kit.engine, run));
        QCOMPARE(run.messages.last().content, shellBlock(shell, command.left(200)));
    }

    void outputMatch()
    {
        NoticeKit k;
        // The regular expression is READY followed by digits. The notice quotes the matched text
        // "READY 42" and the reason, not the pattern.
        ShellOutputNotifyConfig notify;
        notify.pattern = QStringLiteral("READY \\d+");
        notify.reason = QStringLiteral("server up");
        QString error;
        // Still running when the match is reported, so only the match is told.
        const QString id = k.shells.startBackground("echo 'READY 42'; sleep 30", k.kit.ws.root(), 0,
                                                    &error, {}, {}, false, ShellSandboxLevel::Soft,
                                                    "conv-1", QString(), notify);
        QVERIFY2(!id.isEmpty(), qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(!k.kit.ofType(EventTypes::AgentShellOutputNotification).isEmpty(),
                                 kBoundMs);
        const QString outputFile = k.shells.snapshot(id).outputFilePath;
        QVERIFY(!outputFile.isEmpty());

        Access::RunState run = NoticeKit::runOf("conv-1");
        QVERIFY(Access::injectBackgroundJobNotifications(*k.kit.engine, run));
        QCOMPARE(run.messages.last().content,
                 QStringLiteral("<system_notification>\nShell output matched notify_on_output.\n"
                                "shell_id: ")
                     + id + QStringLiteral("\nreason: server up\nmatch: READY 42\noutput_file_path: ")
                     + outputFile + QStringLiteral("\n</system_notification>"));
        const QList<QJsonObject> events = k.jobNotifications("direct");
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().value("completed_shells").toInt(-1), 0);
        QCOMPARE(events.first().value("output_matches").toInt(-1), 1);
        QCOMPARE(events.first().value("completed_agents").toInt(-1), 0);

        // The shell id is also the id the executor knows the command by. Waiting for the end keeps
        // the sleeping process from outliving the kit.
        k.kit.executor.cancel(id);
        QTRY_VERIFY_WITH_TIMEOUT(k.shells.snapshot(id).completed, kBoundMs);
    }

    void otherConversationsKeepTheirNotices()
    {
        NoticeKit k;
        const QString child = k.launchChild("conv-2");
        QVERIFY(QTest::qWaitFor([&] { return k.settled(child); }, kBoundMs));
        const ShellSessionRecord shell = k.finishedShell("true", "conv-2");
        QVERIFY(shell.completed);

        // The run of another conversation gets no message and publishes no event. It must not use
        // up the notices either, which the run of conv-2 then proves by still receiving both.
        Access::RunState run = NoticeKit::runOf("conv-1");
        QVERIFY(!Access::injectBackgroundJobNotifications(*k.kit.engine, run));
        QVERIFY(run.messages.isEmpty());
        QVERIFY(k.kit.ofType(EventTypes::AgentJobNotification).isEmpty());

        Access::RunState own = NoticeKit::runOf("conv-2");
        QVERIFY(Access::injectBackgroundJobNotifications(*k.kit.engine, own));
        const QList<QJsonObject> events = k.jobNotifications("direct");
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().value("completed_shells").toInt(-1), 1);
        QCOMPARE(events.first().value("completed_agents").toInt(-1), 1);
    }

    void runWithoutConversationTakesNothing()
    {
        NoticeKit k;
        const ShellSessionRecord shell = k.finishedShell("true", "conv-1");
        QVERIFY(shell.completed);
        const QString child = k.launchChild("conv-1");
        QVERIFY(QTest::qWaitFor([&] { return k.settled(child); }, kBoundMs));

        // An empty conversation id matches nothing, and the two jobs stay waiting for their owner.
        // Two opening tags in the one message below show that neither was lost.
        Access::RunState headless = NoticeKit::runOf(QString());
        QVERIFY(!Access::injectBackgroundJobNotifications(*k.kit.engine, headless));
        QVERIFY(headless.messages.isEmpty());

        Access::RunState own = NoticeKit::runOf("conv-1");
        QVERIFY(Access::injectBackgroundJobNotifications(*k.kit.engine, own));
        QCOMPARE(own.messages.last().content.count(QStringLiteral("<system_notification>")), 2);
    }

    void finalAnswerWaitsForASettledSubagent()
    {
        NoticeKit k;
        // Answers are held in pending until the test calls them, which fixes the order in which
        // parent and child finish.
        k.model->deferred = true;
        QJsonObject input = EngineKit::scriptedInput();
        input.insert("conversation_id", "conv-1");
        k.kit.engine->start("p1", input);
        // The parent's request has to arrive before the child is launched, so that index 0 is the
        // parent and index 1 the child.
        QVERIFY(QTest::qWaitFor([&] { return k.model->pending.size() == 1; }, kBoundMs));
        const QString child = k.launchChild("conv-1");
        QVERIFY(QTest::qWaitFor([&] { return k.model->pending.size() == 2; }, kBoundMs));
        k.model->pending.takeAt(1)(FakeModelProvider::finalAnswer("child done"));
        QVERIFY(QTest::qWaitFor([&] { return k.settled(child); }, kBoundMs));

        // The parent's answer asks for nothing, but the run goes on to tell the model.
        const qsizetype requests = k.model->requests.size();
        // The answer is handled within this call, so the check right after it would already see a
        // run that had ended.
        k.model->pending.takeAt(0)(FakeModelProvider::finalAnswer("parent text"));
        QVERIFY(!k.ended("p1"));
        QVERIFY(QTest::qWaitFor([&] { return k.model->pending.size() == 1; }, kBoundMs));
        QVERIFY(!k.ended("p1"));
        QCOMPARE(k.model->requests.size(), requests + 1);
        // The block is the last message the engine itself added before the step.
        ModelMessage told;
        for (const ModelMessage &m : k.model->requests.last().messages) {
            if (m.content.contains(QStringLiteral("<system_notification>")))
                told = m;
        }
        QCOMPARE(told.role, QStringLiteral("user"));
        QVERIFY(told.content.startsWith(
            QStringLiteral("<system_notification>\nBackground agent completed (unawaited).\n"
                           "agent_id: ")
            + child + QStringLiteral("\nstatus: completed\n")));
        QVERIFY(told.content.contains(QStringLiteral("summary:\nchild done\n")));
        const QList<QJsonObject> events = k.jobNotifications("p1");
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().value("completed_agents").toInt(-1), 1);

        // With the notice already delivered, a second final answer has nothing left to wait for
        // and ends the run.
        k.model->pending.takeAt(0)(FakeModelProvider::finalAnswer("after"));
        QTRY_VERIFY_WITH_TIMEOUT(k.ended("p1"), kBoundMs);
        for (const QList<QVariant> &args : k.finished) {
            if (args.at(0).toString() == QLatin1String("p1"))
                QCOMPARE(args.at(1).toBool(), true);
        }
    }
};

QTEST_GUILESS_MAIN(JobNotificationsTest)
#include "tst_jobnotifications.moc"
