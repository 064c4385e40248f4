// The tools that only put one "agent." event on the bus: four with a declared schema that
// report progress, a summary or a message, and the acknowledgement stubs that echo.

#include "agent/tools/ParityToolsInternal.h"
#include "core/EventBus.h"
#include "core/EventTypes.h"

#include <QJsonArray>

namespace ParityTools {

namespace {

QJsonObject stringProp(const QString &description)
{
    return {{QStringLiteral("type"), QStringLiteral("string")},
            {QStringLiteral("description"), description}};
}

// Shared by CommunicateUpdate and SendFinalSummary, so the model reads the same wording for
// final_summary in both.
QString finalSummaryText()
{
    return QStringLiteral("Brief final summary of the work you have performed. When helpful, "
                          "include illustrative examples of completed work.");
}

QJsonObject objectOf(const QJsonObject &properties)
{
    return {{QStringLiteral("type"), QStringLiteral("object")},
            {QStringLiteral("properties"), properties}};
}

// Any thread; no state after construction.
class EventPublishTool : public ITool
{
public:
    // The bus is borrowed and may be null; when given, it must outlive the tool. The strings and
    // the schema are taken by value and moved into place.
    EventPublishTool(EventBus *bus, QString name, QString eventType, QString description,
                     QJsonObject schema, QStringList required)
        : m_bus(bus)
        , m_name(std::move(name))
        , m_eventType(std::move(eventType))
        , m_description(std::move(description))
        , m_schema(std::move(schema))
        , m_required(std::move(required))
    {
    }

    ToolDefinition definition() const override
    {
        ToolDefinition def = simpleDef(m_name, m_description, QStringLiteral("agent"), {}, {},
                                       30000, false);
        // An empty schema leaves inputSchema as simpleDef made it, and the required list is then
        // ignored. SendMessage takes this path.
        if (!m_schema.isEmpty()) {
            // Works on a copy, since this method is const and m_schema has to stay the same for
            // later calls.
            QJsonObject schema = m_schema;
            if (!m_required.isEmpty())
                schema.insert(QStringLiteral("required"), QJsonArray::fromStringList(m_required));
            def.inputSchema = schema;
        }
        return def;
    }

    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &) override
    {
        // Publishing is the whole job of this tool, so a missing bus is a failure here, whereas
        // AckTool carries on without one.
        if (!m_bus)
            return ToolResult::fail(500, QStringLiteral("unavailable"),
                                    QStringLiteral("Event bus missing"));
        // The arguments go out as the payload just as they came. The returned event supplies the
        // sequence number, and "accepted" means that it was published, not that a subscriber has
        // acted on it.
        const BusEvent event = m_bus->publish(m_eventType, eventTaskId(arguments), arguments);
        return ToolResult::success({{QStringLiteral("seq"), event.seq},
                                    {QStringLiteral("type"), event.type},
                                    {QStringLiteral("accepted"), true}});
    }

private:
    // A model-chosen `task_id` may only name the caller's own run: the chat page shows a
    // task stream's messages as that run's, so another one's id is not honoured. The
    // user's own call (no identity at all) may name any.
    static QString eventTaskId(const QJsonObject &arguments)
    {
        const QString conversation = parityConversationIdOf(arguments);
        // `_task_id` is the caller's own run, while `task_id` below is the model's choice; the two
        // keys must not be mixed up.
        const QString task = stringArg(arguments, "_task_id");
        const QJsonValue chosen = arguments.value(QLatin1String("task_id"));
        // A `task_id` of another JSON type counts as not given and leads to the fallback.
        if (chosen.isString()) {
            const QString wanted = chosen.toString();
            const bool usersOwn = conversation.isEmpty() && task.isEmpty();
            // The emptiness tests keep an empty choice from matching an absent identity. With
            // conversation "c1", no task and a `task_id` of "", a bare comparison with the task
            // would succeed and return "" instead of "c1".
            if (usersOwn || (!task.isEmpty() && wanted == task)
                || (!conversation.isEmpty() && wanted == conversation))
                return wanted;
        }
        // Falls back to the conversation, not the task. With conversation "c1" and task "t1", a
        // choice of "t1" or "c1" is kept, while "t2" ends here and gives "c1". With no
        // conversation the result is empty.
        return conversation;
    }

    // Not owned; nothing here deletes it.
    EventBus *m_bus = nullptr;
    QString m_name;
    QString m_eventType;
    QString m_description;
    // Holds the schema without its "required" key, which definition() adds from m_required.
    QJsonObject m_schema;
    QStringList m_required;
};

// A tool name this system does not carry out: acknowledged honestly with an echo, never
// failed. Any thread; no state after construction.
class AckTool : public ITool
{
public:
    // The bus comes third here but first in EventPublishTool, so take care when copying a call
    // from one to the other. Name and description are both strings, and swapping them would still
    // compile.
    AckTool(QString name, QString description, EventBus *bus, QString eventType)
        : m_name(std::move(name))
        , m_description(std::move(description))
        , m_bus(bus)
        , m_eventType(std::move(eventType))
    {
    }

    ToolDefinition definition() const override
    {
        return simpleDef(m_name, m_description, QStringLiteral("specialized"), {}, {}, 30000,
                         false);
    }

    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &) override
    {
        // Without a bus or an event type the publish is skipped and the call still succeeds. The
        // event is filed under the caller's conversation; a `task_id` in the arguments has no
        // influence, unlike in EventPublishTool.
        if (m_bus && !m_eventType.isEmpty())
            m_bus->publish(m_eventType, parityConversationIdOf(arguments), arguments);
        // The echo hands the arguments back unchanged, so the model can see what was received. The
        // reply does not show whether an event went out.
        return ToolResult::success({{QStringLiteral("ok"), true},
                                    {QStringLiteral("tool"), m_name},
                                    {QStringLiteral("accepted"), true},
                                    {QStringLiteral("echo"), arguments}});
    }

private:
    QString m_name;
    QString m_description;
    // Borrowed like the one in EventPublishTool; null turns the event off.
    EventBus *m_bus = nullptr;
    QString m_eventType;
};

// Plain pointers to constant strings, which lets the table below be constexpr; makeAckTool
// converts them to QString when it builds a tool.
struct AckRow
{
    // The key makeAckTool searches by, and also the name the tool reports.
    const char *name;
    const char *eventType;
    const char *description;
};

// A new row is all makeAckTool needs to build another acknowledgement tool. Names must stay
// distinct, because the search stops at the first match and a second row of the same name would
// never be used.
constexpr AckRow kAckRows[] = {
    {"Reflect", EventTypes::AgentReflect, "Agent self-reflection placeholder."},
    {"SetupVmEnvironment", EventTypes::AgentSetupVmEnvironment,
     "VM environment setup discovery (local stub)."},
    {"StartGrindPlanning", EventTypes::AgentStartGrindPlanning,
     "Start grind planning (local stub)."},
    {"StartGrindExecution", EventTypes::AgentStartGrindExecution,
     "Start grind execution (local stub)."},
    {"ReportBug", EventTypes::AgentReportBug, "Report a bug (local stub)."},
    {"ReportBugFixResults", EventTypes::AgentReportBugFixResults,
     "Report bug-fix results (local stub)."},
    {"AiAttribution", EventTypes::AgentAiAttribution, "AI change attribution (local stub)."},
    {"PrManagement", EventTypes::AgentPrManagement, "PR management operations (local stub)."},
    {"UpdatePrCodeTour", EventTypes::AgentUpdatePrCodeTour, "Update PR code tour (local stub)."},
    {"GetPrCodeTour", EventTypes::AgentGetPrCodeTour, "Get PR code tour (local stub)."},
    {"EditPrLabels", EventTypes::AgentEditPrLabels, "Edit PR labels (local stub)."},
    {"ReplaceEnv", EventTypes::AgentReplaceEnv, "Replace environment variables (local stub)."},
    {"TruncatedToolCall", EventTypes::AgentTruncatedToolCall,
     "Handle a truncated tool call (local stub)."},
    {"RecordCiInvestigationFindings", EventTypes::AgentRecordCiInvestigationFindings,
     "Record CI investigation findings (local stub)."},
};

} // namespace

// The required list is empty, so the schema carries no "required" key and the model may send any
// subset of the three fields, for instance current_step alone while work goes on.
std::unique_ptr<ITool> makeCommunicateUpdateTool(const AgentToolDeps &deps)
{
    const QJsonObject properties{
        {QStringLiteral("current_step"),
         stringProp(QStringLiteral("Current step of the work in progress."))},
        {QStringLiteral("final_summary"), stringProp(finalSummaryText())},
        {QStringLiteral("completed_subtitle"),
         stringProp(QStringLiteral("Short subtitle shown when the step completes."))},
    };
    return std::make_unique<EventPublishTool>(
        deps.eventBus, QStringLiteral("CommunicateUpdate"),
        QLatin1String(EventTypes::AgentCommunicateUpdate),
        QStringLiteral("Publish a progress update to the parent agent/UI. Set final_summary when "
                       "closing out the turn."),
        objectOf(properties), QStringList());
}

// Its single field is listed as required, in contrast to CommunicateUpdate, where the same field
// is optional.
std::unique_ptr<ITool> makeSendFinalSummaryTool(const AgentToolDeps &deps)
{
    return std::make_unique<EventPublishTool>(
        deps.eventBus, QStringLiteral("SendFinalSummary"),
        QLatin1String(EventTypes::AgentFinalSummary),
        QStringLiteral("Publish a final summary for the user-visible turn close-out."),
        objectOf({{QStringLiteral("final_summary"), stringProp(finalSummaryText())}}),
        QStringList{QStringLiteral("final_summary")});
}

std::unique_ptr<ITool> makeSendToUserTool(const AgentToolDeps &deps)
{
    return std::make_unique<EventPublishTool>(
        deps.eventBus, QStringLiteral("SendToUser"), QLatin1String(EventTypes::AgentSendToUser),
        QStringLiteral("Send a message to the user via EventBus."),
        objectOf({{QStringLiteral("message"),
                   stringProp(QStringLiteral("The content to display to the user, exactly as "
                                             "written."))}}),
        QStringList{QStringLiteral("message")});
}

// Passes no schema of its own, so the definition declares neither fields nor required names beyond
// what simpleDef supplies.
std::unique_ptr<ITool> makeSendMessageTool(const AgentToolDeps &deps)
{
    return std::make_unique<EventPublishTool>(
        deps.eventBus, QStringLiteral("SendMessage"), QLatin1String(EventTypes::AgentSendMessage),
        QStringLiteral("Send an inter-agent message via EventBus."), QJsonObject(), QStringList());
}

// Finds the row by exact, case-sensitive name, so "reflect" does not match "Reflect". qstrcmp
// accepts a null pointer, so a null name matches no row.
std::unique_ptr<ITool> makeAckTool(const AgentToolDeps &deps, const char *name)
{
    for (const AckRow &row : kAckRows) {
        if (qstrcmp(row.name, name) == 0)
            return std::make_unique<AckTool>(QLatin1String(row.name),
                                             QLatin1String(row.description), deps.eventBus,
                                             QLatin1String(row.eventType));
    }
    // An unknown name gives a null pointer, which the caller has to check for before using the
    // tool.
    return nullptr;
}

} // namespace ParityTools
