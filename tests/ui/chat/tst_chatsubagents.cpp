// Subagent progress in the parent page's "Task" rows.
#include "TurnEventKit.h"

#include <QJsonArray>

using namespace TurnEventKit;

namespace {

// The two ids keep the senders apart: events under kTask belong to the page's own turn, those
// under kChild to the subagent it started.
const QString kTask = QStringLiteral("task-parent");
const QString kChild = QStringLiteral("task-child");

struct Page : TurnPage
{
    // The parent's turn is running from the start, so a test can send its events at once.
    Page() { running(kTask); }
    void send(const QString &type, const QString &taskId, const QJsonObject &payload)
    {
        sendFor(type, taskId, payload);
    }
    // A "Task" call announced with its child.
    void announce()
    {
        // Two events in order: the planned call "t1" comes first, then the waiting event ties the
        // child's task id to that same call id.
        send("agent.tool_planned", kTask, planned("Task", "t1", {{"description", "Look around"}}));
        send("agent.waiting_tool", kTask,
             {{"tool", "Task"}, {"tool_call_id", "t1"}, {"child_task_id", kChild},
              {"child_conversation_id", "conv-child"}});
    }
    // The fields are taken by value, so adding the common keys leaves the caller's object alone. A
    // common key replaces a field of the same name. The event is sent under the parent's id; the
    // child is named only in the payload.
    void progress(const QString &childEvent, QJsonObject fields, const QString &child = kChild)
    {
        fields.insert("child_task_id", child);
        fields.insert("parent_event", childEvent);
        fields.insert("parent_tool_call_id", "t1");
        fields.insert("conversation_id", "conv-child");
        send("agent.subagent_progress", kTask, fields);
    }
    const ChatTranscriptView::Item *row() { return toolRow(a, "t1"); }
    QJsonArray steps()
    {
        // Looked up again on each call, so a test sees the row as the latest event left it.
        // Without a row the result is an empty array, which fails a comparison instead of
        // crashing.
        const ChatTranscriptView::Item *r = row();
        return r ? r->payload.value("nested_progress").toArray() : QJsonArray();
    }
    // With no steps the object is empty and its "line" reads as an empty string, so a missing step
    // fails the text comparison.
    QJsonObject lastStep() { return steps().isEmpty() ? QJsonObject() : steps().last().toObject(); }
    QString shellOutput()
    {
        const ChatTranscriptView::Item *r = row();
        return r ? r->payload.value("nested_shell_output").toString() : QString();
    }
};

} // namespace

class TestChatSubagents : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_kit.start(&error), qPrintable(error));
    }
    void init()
    {
        m_kit.reset();
        // Comes after the reset, so each test begins signed in.
        ChatTurnKit::signIn();
    }
    void cleanup() { m_kit.reset(); }

    void announced()
    {
        Page p;
        p.announce();
        QVERIFY(p.row());
        QVERIFY(p.row()->running);
        // The whole set is compared: the child must be followed, and nothing else.
        QCOMPARE(p.a.childTaskIds(), QSet<QString>{kChild});
        QCOMPARE(p.row()->payload.value("child_task_id").toString(), kChild);
    }

    void steps_data()
    {
        QTest::addColumn<QString>("childEvent");
        QTest::addColumn<QJsonObject>("fields");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("path");
        // The path is reported separately as well as in the line. The rows for other tools expect
        // it to be empty.
        QTest::newRow("Read with a path")
            << "agent.tool_planned" << QJsonObject{{"tool", "Read"}, {"arguments", QJsonObject{{"path", "src/main.cpp"}}}}
            << "Read · src/main.cpp" << "explore" << "src/main.cpp";
        QTest::newRow("partial from arguments_raw")
            << "agent.tool_partial"
            << QJsonObject{{"tool", "Grep"}, {"arguments", QJsonObject{}}, {"arguments_raw", "{\"pattern\":\"TODO\",\"pa"}}
            << "Grep · TODO" << "search" << "";
        // The limit covers the detail only, not the "Shell · " prefix. Of 80 characters 63 remain,
        // and the ellipsis makes 64.
        QTest::newRow("long detail cut to 64")
            << "agent.tool_planned"
            << QJsonObject{{"tool", "Shell"}, {"arguments", QJsonObject{{"command", QString(80, 'x')}}}}
            << "Shell · " + QString(63, 'x') + QStringLiteral("…") << "shell" << "";
        // Tool and permission are appended as separate parts. The next row has neither, and must
        // show no dangling separator.
        QTest::newRow("permission")
            << "agent.waiting_permission" << QJsonObject{{"tool", "Shell"}, {"permission", "terminal.execute"}}
            << "Waiting for permission · Shell · terminal.execute" << "other" << "";
        QTest::newRow("permission without tool")
            << "agent.waiting_permission" << QJsonObject{} << "Waiting for permission" << "other" << "";
        // Spaces and the line break around the output are trimmed before it goes into the line.
        QTest::newRow("shell output")
            << "agent.shell_output" << QJsonObject{{"delta", "  built 3 targets\n"}}
            << "Shell · built 3 targets" << "shell" << "";
        // Thinking and started have fixed lines and an empty kind, unlike the permission steps,
        // whose kind is "other".
        QTest::newRow("thinking") << "agent.thinking" << QJsonObject{} << "Thinking" << "" << "";
        QTest::newRow("started") << "agent.started" << QJsonObject{} << "Working" << "" << "";
    }
    void steps()
    {
        QFETCH(QString, childEvent);
        QFETCH(QJsonObject, fields);
        QFETCH(QString, line);
        QFETCH(QString, kind);
        QFETCH(QString, path);
        Page p;
        p.announce();
        p.progress(childEvent, fields);
        const QJsonObject step = p.lastStep();
        QCOMPARE(step.value("line").toString(), line);
        QCOMPARE(step.value("kind").toString(), kind);
        QCOMPARE(step.value("path").toString(), path);
        // A missing "done" also reads as false, so this holds whether the step carries the key or
        // not.
        QCOMPARE(step.value("done").toBool(), false);
    }

    void noLine_data()
    {
        QTest::addColumn<QString>("childEvent");
        QTest::addColumn<QJsonObject>("fields");
        QTest::addColumn<QString>("child");
        // These events must add no step, each for a different reason: no child id, nothing but
        // whitespace, no tool name, or an event type that has no line.
        QTest::newRow("empty child id") << "agent.thinking" << QJsonObject{} << "";
        QTest::newRow("blank shell output") << "agent.shell_output" << QJsonObject{{"content", " \n\t "}} << kChild;
        QTest::newRow("tool event without tool") << "agent.tool_planned" << QJsonObject{} << kChild;
        QTest::newRow("unknown child event") << "agent.token" << QJsonObject{{"delta", "x"}} << kChild;
    }
    void noLine()
    {
        QFETCH(QString, childEvent);
        QFETCH(QJsonObject, fields);
        QFETCH(QString, child);
        Page p;
        p.announce();
        // The announcement already registered the child. Emptying the set shows whether the
        // progress event registers it again by itself.
        p.a.childTaskIds().clear();
        p.progress(childEvent, fields, child);
        QVERIFY(p.steps().isEmpty());
        // Being followed does not depend on having a line: an event that adds no step still
        // registers its child, while an empty id registers nothing.
        QCOMPARE(p.a.childTaskIds().isEmpty(), child.isEmpty());
    }

    void failedChild()
    {
        Page p;
        p.announce();
        // Sent under the child's own task id, yet it lands in the parent's "Task" row because the
        // child is being followed.
        p.send("agent.shell_stream", kChild, {{"chunk", "before\n"}});
        QVERIFY(p.shellOutput().contains("before"));
        p.progress("agent.failed", {{"error", "boom"}});
        QCOMPARE(p.lastStep().value("line").toString(), QStringLiteral("Subagent stopped"));
        QVERIFY(p.lastStep().value("done").toBool());
        QVERIFY(!p.row()->running);
        // The default is true, so a missing "ok" fails the check; the key must really be there and
        // be false.
        QCOMPARE(p.row()->payload.value("ok").toBool(true), false);
        // The end of the child also ends the following, so the late output sent next must no
        // longer reach the row.
        QVERIFY(p.a.childTaskIds().isEmpty());
        p.send("agent.shell_stream", kChild, {{"chunk", "after\n"}});
        QVERIFY(!p.shellOutput().contains("after"));
    }

    void completedChild()
    {
        Page p;
        p.announce();
        // Mirrors the failed child: the row turns out ok and the child is dropped from the set.
        p.progress("agent.completed", {});
        QCOMPARE(p.lastStep().value("line").toString(), QStringLiteral("Subagent finished"));
        QCOMPARE(p.row()->payload.value("ok").toBool(), true);
        QVERIFY(p.a.childTaskIds().isEmpty());
    }

    void unfollowedChildOutput()
    {
        Page p;
        p.announce();
        // The stranger's id is both the event's task id and the payload's agent_task_id, so
        // nothing links this output to the followed child.
        p.send("agent.shell_stream", "task-stranger", {{"agent_task_id", "task-stranger"}, {"chunk", "foreign\n"}});
        QVERIFY(!p.shellOutput().contains("foreign"));
        QCOMPARE(p.a.childTaskIds(), QSet<QString>{kChild});
        // A child's stream carried under the parent's own id is followed.
        p.send("agent.shell_stream", kTask, {{"agent_task_id", kChild}, {"chunk", "mine\n"}});
        QVERIFY(p.shellOutput().contains("mine"));
    }

    void backgroundThenFinal()
    {
        Page p;
        p.send("agent.tool_planned", kTask, planned("Task", "t1", {{"description", "Background job"}}));
        // This finished event only reports that the background job was accepted. The row must keep
        // running and the child must be followed from here on, although no waiting event announced
        // it.
        QJsonObject background = finished("Task", "t1", {{"description", "Background job"}},
                                          {{"accepted", true}, {"background", true}, {"task_id", kChild},
                                           {"conversation_id", "conv-child"}});
        p.send("agent.tool_finished", kTask, background);
        QVERIFY(p.row());
        QVERIFY(p.row()->running);
        QCOMPARE(p.row()->payload.value("child_task_id").toString(), kChild);
        QCOMPARE(p.a.childTaskIds(), QSet<QString>{kChild});
        // Nothing is stored while the job still runs.
        QVERIFY(ofRole(ChatTurnKit::stored(p.a.conversationId()), "tool").isEmpty());
        QVERIFY(p.a.turnFiles().isEmpty());

        // A second finished event for the same call "t1". It still says accepted and background,
        // but now brings the final text, the duration and the settled mark.
        QJsonObject final = finished("Task", "t1", {{"description", "Background job"}},
                                     {{"accepted", true}, {"background", true}, {"task_id", kChild},
                                      {"final_text", "Found 3 files."}, {"duration_ms", 1200}});
        final.insert("child_settled", true);
        p.send("agent.tool_finished", kTask, final);
        // The same row changes from running to done, and its data now holds the child's final
        // text.
        QVERIFY(!p.row()->running);
        QVERIFY(p.row()->done);
        QCOMPARE(p.row()->payload.value("ok").toBool(), true);
        QCOMPARE(p.row()->payload.value("data").toObject().value("final_text").toString(),
                 QStringLiteral("Found 3 files."));
        QVERIFY(p.a.childTaskIds().isEmpty());
        // Two finished events for one call leave a single stored tool message.
        QCOMPARE(ofRole(ChatTurnKit::stored(p.a.conversationId()), "tool").size(), 1);
    }

private:
    // Lives as long as the test class; init and cleanup reset it around each test, so no page may
    // outlive its own test.
    ChatTurnKit m_kit;
};

VORLIX_UI_TEST_MAIN(TestChatSubagents)

#include "tst_chatsubagents.moc"
