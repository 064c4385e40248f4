// The event-publishing tools and the acknowledgement stubs in a real registry over a real
// bus: which event goes out, under which task id, with which payload, and what the model is
// told; a bus missing; and the schema check in front of the tools.
#include "support/WorkspaceFixture.h"

#include "agent/tools/AgentTools.h"
#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "tools/ToolRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

namespace {

// Declaration order matters: the constructor hands `fixture.bus()` and `fixture.workspace()` to
// `registry`, so the fixture has to be built first and destroyed last. The connected lambda holds
// `this`, so a Kit has to stay where it was built.
struct Kit
{
    TestSupport::WorkspaceFixture fixture;
    ToolRegistry registry;
    AgentToolDeps deps;
    // In the order of publication. The tests read `first()` after checking the size, so an extra
    // event shows up as a wrong count.
    QList<BusEvent> events;

    // Without a bus, only the tools' own dependency is null. The registry and the recorder below
    // stay on the fixture's bus, so an event that got out by some other way would still be
    // recorded.
    explicit Kit(bool withBus = true)
        : registry(nullptr, fixture.bus(), fixture.workspace())
    {
        deps.workspace = fixture.workspace();
        deps.eventBus = withBus ? fixture.bus() : nullptr;
        deps.pendingWrites = fixture.pendingWrites();
        deps.registry = &registry;
        registerAgentTools(&registry, deps);
        // Same thread: delivered at once.
        QObject::connect(fixture.bus(), &EventBus::eventPublished, fixture.bus(),
                         [this](const BusEvent &event) {
                             // The registry shares this bus, so anything published under another
                             // prefix has to be kept out of the counts.
                             if (event.type.startsWith(QLatin1String("agent.")))
                                 events.append(event);
                         });
    }

    // Runs the tool through the full pipeline, schema check included. The tool call id is fixed at
    // "call-1" because `withInjected` expects the same value; change both together.
    ToolResult call(const QString &tool, const QJsonObject &arguments,
                    const QString &conversationId, const QString &taskId = {})
    {
        ToolInvokeOptions options;
        options.conversationId = conversationId;
        options.taskId = taskId;
        options.toolCallId = QStringLiteral("call-1");
        return registry.invoke(tool, arguments, options);
    }
};

// Builds the arguments a tool should have received after the registry added the caller's identity.
// With "conv-1" and no task, {"message": "hi"} becomes `message`, `_conversation_id` and
// `_tool_call_id`. The object is taken by value, so the caller's copy stays as it was sent.
QJsonObject withInjected(QJsonObject arguments, const QString &conversation,
                         const QString &task)
{
    // An empty id means no key at all, not a key with an empty string. The test is for empty, not
    // blank: " conv-1 " goes in with its spaces.
    if (!conversation.isEmpty())
        arguments.insert("_conversation_id", conversation);
    if (!task.isEmpty())
        arguments.insert("_task_id", task);
    // Unconditional, since `Kit::call` sets this id for every call.
    arguments.insert("_tool_call_id", "call-1");
    return arguments;
}

} // namespace

class TestParityEvents : public QObject
{
    Q_OBJECT

private slots:
    void publish_data();
    void publish();
    void publishWithoutBus();
    void requiredArguments_data();
    void requiredArguments();
    void publishSchemas();
    void acknowledge_data();
    void acknowledge();
    void reflectDefinition();
};

// `conversation` and `task` are the caller's identity, while a `task_id` inside `arguments` is
// merely a request. It is followed when it names the caller's own task or conversation, or when
// the caller has no identity. Otherwise the event goes out under the conversation, even if that is
// empty.
void TestParityEvents::publish_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("eventType");
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<QString>("conversation");
    QTest::addColumn<QString>("task");
    QTest::addColumn<QString>("eventTaskId");

    const QJsonObject step {{"current_step", "reading files"}};
    QTest::newRow("progress under the conversation")
        << "CommunicateUpdate" << EventTypes::AgentCommunicateUpdate << step << "conv-1" << ""
        << "conv-1";
    QTest::newRow("conversation kept untrimmed")
        << "CommunicateUpdate" << EventTypes::AgentCommunicateUpdate << step << " conv-1 " << ""
        << " conv-1 ";
    // With both ids present and no `task_id` argument, the conversation wins: "conv-1", although
    // "task-1" is injected into the payload.
    QTest::newRow("summary, the injected task id is not the event's")
        << "SendFinalSummary" << EventTypes::AgentFinalSummary
        << QJsonObject {{"final_summary", "done"}} << "conv-1" << "task-1" << "conv-1";
    QTest::newRow("own task named") << "SendToUser" << EventTypes::AgentSendToUser
                                    << QJsonObject {{"message", "hi"}, {"task_id", "task-1"}}
                                    << "conv-1" << "task-1" << "task-1";
    QTest::newRow("own conversation named")
        << "SendToUser" << EventTypes::AgentSendToUser
        << QJsonObject {{"message", "hi"}, {"task_id", "conv-1"}} << "conv-1" << "task-1"
        << "conv-1";
    // Another run's stream is not the model's to write into.
    QTest::newRow("another run named")
        << "SendToUser" << EventTypes::AgentSendToUser
        << QJsonObject {{"message", "hi"}, {"task_id", "conv-2"}} << "conv-1" << "task-1"
        << "conv-1";
    // The fallback is the conversation, not the caller's task. There is none here, so the event's
    // task id is empty rather than "task-1" or "conv-2".
    QTest::newRow("another run named by a task-only caller")
        << "SendToUser" << EventTypes::AgentSendToUser
        << QJsonObject {{"message", "hi"}, {"task_id", "conv-2"}} << "" << "task-1" << "";
    // With neither a conversation nor a task there is no run to confine the call to, so "conv-2"
    // is used as given.
    QTest::newRow("the user's own call names any")
        << "SendToUser" << EventTypes::AgentSendToUser
        << QJsonObject {{"message", "hi"}, {"task_id", "conv-2"}} << "" << "" << "conv-2";
    QTest::newRow("the user's own call, empty task id")
        << "SendToUser" << EventTypes::AgentSendToUser
        << QJsonObject {{"message", "hi"}, {"task_id", ""}} << "" << "" << "";
    QTest::newRow("no identity at all") << "SendToUser" << EventTypes::AgentSendToUser
                                        << QJsonObject {{"message", "hi"}} << "" << "" << "";
    // The number 7 is treated as if no task had been named; it is not turned into the text "7".
    QTest::newRow("non-string task id") << "SendToUser" << EventTypes::AgentSendToUser
                                        << QJsonObject {{"message", "hi"}, {"task_id", 7}}
                                        << "" << "" << "";
    // The tool's schema declares no properties, yet `to` and the array in `body` must reach the
    // payload unchanged.
    QTest::newRow("any object, undeclared keys kept")
        << "SendMessage" << EventTypes::AgentSendMessage
        << QJsonObject {{"to", "agent-2"}, {"body", QJsonArray {1, 2}}} << "conv-1" << ""
        << "conv-1";
}

void TestParityEvents::publish()
{
    QFETCH(QString, tool);
    QFETCH(QString, eventType);
    QFETCH(QJsonObject, arguments);
    QFETCH(QString, conversation);
    QFETCH(QString, task);
    QFETCH(QString, eventTaskId);

    // A new Kit for each row, so the recorded event can come from no other row.
    Kit kit;
    const ToolResult result = kit.call(tool, arguments, conversation, task);
    QVERIFY2(result.ok, qPrintable(result.errorMessage));
    QCOMPARE(result.status, 200);
    // Has to precede `first()`, which needs a list that is not empty; a failed QCOMPARE leaves the
    // function here.
    QCOMPARE(kit.events.size(), 1);
    const BusEvent &event = kit.events.first();
    QCOMPARE(event.type, eventType);
    QCOMPARE(event.taskId, eventTaskId);
    // The payload is the arguments as the tool received them, injected keys included.
    QCOMPARE(event.payload, withInjected(arguments, conversation, task));
    // `seq` is read from the recorded event, which ties the answer to that very event. Comparing
    // whole objects also makes an additional key fail.
    QCOMPARE(result.data, (QJsonObject {{"seq", event.seq}, {"type", eventType},
                                        {"accepted", true}}));
}

// A publishing tool has nothing useful to do without a bus, so it must report an error, unlike the
// acknowledgement stubs, which still succeed.
void TestParityEvents::publishWithoutBus()
{
    Kit kit(false);
    for (const char *tool : {"CommunicateUpdate", "SendFinalSummary", "SendToUser",
                             "SendMessage"}) {
        // One argument object serves all four tools: `final_summary` satisfies SendFinalSummary,
        // `message` satisfies SendToUser, and the other two require nothing. No call stops at the
        // schema check with 400, so the 500 comes from the tool.
        const ToolResult result = kit.call(QLatin1String(tool),
                                           {{"final_summary", "x"}, {"message", "y"}}, "conv-1");
        QVERIFY(!result.ok);
        QCOMPARE(result.status, 500);
        QCOMPARE(result.errorCode, QStringLiteral("unavailable"));
        QCOMPARE(result.errorMessage, QStringLiteral("Event bus missing"));
    }
    QVERIFY(kit.events.isEmpty());
}

void TestParityEvents::requiredArguments_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<bool>("accepted");

    // The object is not empty but holds the other tool's key, so the check has to look for
    // `final_summary` itself. The "message missing" row does the same the other way round.
    QTest::newRow("summary missing") << "SendFinalSummary" << QJsonObject {{"message", "x"}}
                                     << false;
    // The key is there but holds the number 3, which tests the declared type rather than the
    // presence.
    QTest::newRow("summary not a string") << "SendFinalSummary"
                                          << QJsonObject {{"final_summary", 3}} << false;
    QTest::newRow("message missing") << "SendToUser" << QJsonObject {{"final_summary", "x"}}
                                     << false;
    QTest::newRow("progress needs nothing") << "CommunicateUpdate" << QJsonObject() << true;
    QTest::newRow("message tool needs nothing") << "SendMessage" << QJsonObject() << true;
}

void TestParityEvents::requiredArguments()
{
    QFETCH(QString, tool);
    QFETCH(QJsonObject, arguments);
    QFETCH(bool, accepted);

    Kit kit;
    const ToolResult result = kit.call(tool, arguments, "conv-1");
    QCOMPARE(result.ok, accepted);
    // A refused call must leave no event behind: the arguments are checked before the tool gets to
    // publish.
    QCOMPARE(kit.events.size(), accepted ? 1 : 0);
    if (!accepted)
        QCOMPARE(result.status, 400);
}

// Compares whole schema objects, so an added, missing or reworded entry fails. Key order does not
// matter in a QJsonObject, but the order inside the `required` arrays does.
void TestParityEvents::publishSchemas()
{
    Kit kit;
    const auto prop = [](const char *description) {
        return QJsonObject {{"type", "string"}, {"description", description}};
    };
    // CommunicateUpdate and SendFinalSummary share this text, though the field is optional in the
    // first and required in the second.
    const char *summary = "Brief final summary of the work you have performed. When helpful, "
                          "include illustrative examples of completed work.";
    QCOMPARE(kit.registry.definition("CommunicateUpdate").inputSchema,
             (QJsonObject {{"type", "object"},
                           {"properties",
                            QJsonObject {
                                {"current_step", prop("Current step of the work in progress.")},
                                {"final_summary", prop(summary)},
                                {"completed_subtitle",
                                 prop("Short subtitle shown when the step completes.")}}}}));
    QCOMPARE(kit.registry.definition("SendFinalSummary").inputSchema,
             (QJsonObject {{"type", "object"},
                           {"properties", QJsonObject {{"final_summary", prop(summary)}}},
                           {"required", QJsonArray {"final_summary"}}}));
    QCOMPARE(kit.registry.definition("SendToUser").inputSchema,
             (QJsonObject {{"type", "object"},
                           {"properties",
                            QJsonObject {{"message", prop("The content to display to the user, "
                                                          "exactly as written.")}}},
                           {"required", QJsonArray {"message"}}}));
    // No `required` key at all, rather than an empty array. That is why an empty argument object
    // is accepted for this tool.
    QCOMPARE(kit.registry.definition("SendMessage").inputSchema,
             (QJsonObject {{"type", "object"}, {"properties", QJsonObject()}}));
    for (const char *tool : {"CommunicateUpdate", "SendFinalSummary", "SendToUser",
                             "SendMessage"}) {
        const ToolDefinition def = kit.registry.definition(QLatin1String(tool));
        QCOMPARE(def.category, QStringLiteral("agent"));
        QCOMPARE(def.defaultTimeoutMs, 30000);
        QVERIFY(!def.supportsCancellation);
        QVERIFY(def.requiredPermissions.isEmpty());
    }
}

void TestParityEvents::acknowledge_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("eventType");
    QTest::addColumn<QString>("description");

    // The tool name doubles as the row's tag, so a failing row names its tool and a single tool
    // can be run by name.
    const auto row = [](const char *tool, const char *type, const char *description) {
        QTest::newRow(tool) << tool << type << description;
    };
    row("Reflect", "agent.reflect", "Agent self-reflection placeholder.");
    row("SetupVmEnvironment", "agent.setup_vm_environment",
        "VM environment setup discovery (local stub).");
    row("StartGrindPlanning", "agent.start_grind_planning", "Start grind planning (local stub).");
    row("StartGrindExecution", "agent.start_grind_execution",
        "Start grind execution (local stub).");
    row("ReportBug", "agent.report_bug", "Report a bug (local stub).");
    row("ReportBugFixResults", "agent.report_bug_fix_results",
        "Report bug-fix results (local stub).");
    row("AiAttribution", "agent.ai_attribution", "AI change attribution (local stub).");
    row("PrManagement", "agent.pr_management", "PR management operations (local stub).");
    row("UpdatePrCodeTour", "agent.update_pr_code_tour", "Update PR code tour (local stub).");
    row("GetPrCodeTour", "agent.get_pr_code_tour", "Get PR code tour (local stub).");
    row("EditPrLabels", "agent.edit_pr_labels", "Edit PR labels (local stub).");
    row("ReplaceEnv", "agent.replace_env", "Replace environment variables (local stub).");
    row("TruncatedToolCall", "agent.truncated_tool_call",
        "Handle a truncated tool call (local stub).");
    row("RecordCiInvestigationFindings", "agent.record_ci_investigation_findings",
        "Record CI investigation findings (local stub).");
}

// Runs each stub twice with the same arguments, with and without a bus, and expects the same
// answer both times. Only the event depends on the bus.
void TestParityEvents::acknowledge()
{
    QFETCH(QString, tool);
    QFETCH(QString, eventType);
    QFETCH(QString, description);

    // "other-run" is neither the caller's conversation nor its task. `note` is declared nowhere
    // and must still come back in the echo.
    const QJsonObject arguments {{"note", "extra"}, {"task_id", "other-run"}};
    const QJsonObject echo = withInjected(arguments, "conv-1", "task-1");
    // The echo is the arguments after injection, so the answer shows the `_conversation_id`,
    // `_task_id` and `_tool_call_id` the tool was given.
    const QJsonObject expected {{"ok", true}, {"tool", tool}, {"accepted", true}, {"echo", echo}};
    {
        Kit kit;
        QCOMPARE(kit.registry.definition(tool).description, description);
        const ToolResult result = kit.call(tool, arguments, "conv-1", "task-1");
        QVERIFY2(result.ok, qPrintable(result.errorMessage));
        QCOMPARE(result.data, expected);
        // The payload compared below is the echo alone, without the `ok`, `tool` and `accepted`
        // keys of the answer.
        QCOMPARE(kit.events.size(), 1);
        QCOMPARE(kit.events.first().type, eventType);
        // Always under the conversation, whatever `task_id` says.
        QCOMPARE(kit.events.first().taskId, QStringLiteral("conv-1"));
        QCOMPARE(kit.events.first().payload, echo);
    }
    {
        // A missing bus is no error for a stub: it drops the event and acknowledges the call as
        // before.
        Kit kit(false);
        const ToolResult result = kit.call(tool, arguments, "conv-1", "task-1");
        QVERIFY(result.ok);
        QCOMPARE(result.data, expected);
        QVERIFY(kit.events.isEmpty());
    }
}

// Checks the JSON form of a definition, which has its own key names, such as
// `required_permissions` and `default_timeout_ms`.
void TestParityEvents::reflectDefinition()
{
    Kit kit;
    const QJsonObject json = kit.registry.definition("Reflect").toJson();
    QCOMPARE(json.value("name").toString(), QStringLiteral("Reflect"));
    QCOMPARE(json.value("version").toInt(), 1);
    // Differs from the publishing tools, whose category is "agent", although Reflect also
    // publishes an "agent." event.
    QCOMPARE(json.value("category").toString(), QStringLiteral("specialized"));
    QCOMPARE(json.value("required_permissions").toArray(), QJsonArray());
    QCOMPARE(json.value("capabilities").toArray(), QJsonArray());
    QCOMPARE(json.value("input_schema").toObject(),
             (QJsonObject {{"type", "object"}, {"properties", QJsonObject()}}));
    QCOMPARE(json.value("default_timeout_ms").toInt(), 30000);
    // Compared as a JSON value because `toBool()` would read a missing key as false too.
    QCOMPARE(json.value("supports_cancellation"), QJsonValue(false));
}

QTEST_GUILESS_MAIN(TestParityEvents)

#include "tst_parity_events.moc"
