// Progress of the subagents a turn starts: their rows are the parent's "Task" rows.

#include "ui/chat/ChatPage.h"

#include "core/BusEvent.h"
#include "tools/PartialJson.h"
#include "ui/chat/ChatTranscriptView.h"

#include <QJsonObject>

namespace {

// Carries the events of child agents to the Task rows of the turn that started them.
// handleSubagentEvent() picks the events out and hands them on; the handlers tie a child's task id
// to the parent's tool call and then report its progress, output and end on that row. childTaskIds
// is the shared state: announcements, progress and background starts add to it, an ending removes
// the id, and onShellStream() uses it to tell this page's children from other tasks.
QString str(const QJsonObject &o, const char *key)
{
    return o.value(QLatin1String(key)).toString();
}

} // namespace

// True means the event is used up, even when it belongs to another task and nothing was done with
// it. False leaves the event to the caller.
bool ChatPage::handleSubagentEvent(const BusEvent &event)
{
    // Handled before the active check, because a child's output may arrive under the child's own
    // task id; onShellStream() does its own filtering.
    if (event.type == QLatin1String("agent.shell_stream")) {
        onShellStream(event);
        return true;
    }
    const bool active = !activeTaskId.isEmpty() && event.taskId == activeTaskId;
    if (event.type == QLatin1String("agent.waiting_tool")) {
        if (active)
            onChildAnnounced(event.payload);
        return true;
    }
    if (event.type == QLatin1String("agent.subagent_progress")) {
        if (active)
            onChildProgress(event.payload);
        return true;
    }
    return false;
}

void ChatPage::onShellStream(const BusEvent &event)
{
    // The id in the payload names the agent that ran the command and goes before the id the event
    // was sent under.
    QString agentId = str(event.payload, "agent_task_id");
    if (agentId.isEmpty())
        agentId = event.taskId;
    if (agentId.isEmpty())
        return;
    const QString chunk = str(event.payload, "chunk");
    // The turn's own command output goes to its Shell row; only a child's goes to a Task row.
    if (!activeTaskId.isEmpty() && agentId == activeTaskId) {
        transcript->appendShellOutput(chunk);
    } else {
        // Output is accepted from a known child or when it came under the turn's own id. With turn
        // T active, an event under T that names child C passes and makes C known; a later one
        // under C alone then passes too.
        const bool viaParent = !activeTaskId.isEmpty() && event.taskId == activeTaskId;
        if (!childTaskIds.contains(agentId) && !viaParent)
            return;
        childTaskIds.insert(agentId);
        transcript->appendTaskNestedShellOutput(agentId, chunk);
    }
    lastActivityMs = nowMs();
    showWorkingStatus();
    refreshEmptyState();
}

void ChatPage::onChildAnnounced(const QJsonObject &payload)
{
    const QString childId = str(payload, "child_task_id");
    const QString childConversation = str(payload, "child_conversation_id");
    const QString callId = str(payload, "tool_call_id");
    QString tool = str(payload, "tool");
    // Other tools announce themselves with the same event; only a Task call or one that names a
    // child matters here.
    if (tool != QLatin1String("Task") && childId.isEmpty())
        return;
    if (!childId.isEmpty())
        childTaskIds.insert(childId);
    if (tool.isEmpty())
        tool = QStringLiteral("Task");
    // The payload is read-only, and the card is to find both a tool name and an arguments object
    // in it.
    QJsonObject copy = payload;
    copy.insert(QStringLiteral("tool"), tool);
    if (!copy.contains(QStringLiteral("arguments")))
        copy.insert(QStringLiteral("arguments"), QJsonObject());
    // The card comes before the binding, so the row for this call is there when the child is tied
    // to it. The page's own appendToolCard() also seals the text streamed so far.
    appendToolCard(tool, copy, false);
    transcript->bindTaskChild(callId, childId, childConversation);
    showWorkingStatus();
}

void ChatPage::onChildProgress(const QJsonObject &payload)
{
    const QString childId = str(payload, "child_task_id");
    if (childId.isEmpty())
        return;
    // Noted here as well, so a child whose first sign is a progress event still gets its shell
    // output accepted.
    childTaskIds.insert(childId);
    const QString parentCallId = str(payload, "parent_tool_call_id");
    if (!parentCallId.isEmpty())
        transcript->bindTaskChild(parentCallId, childId, str(payload, "conversation_id"));
    lastActivityMs = nowMs();

    // The child's own event type, wrapped in the progress event; it selects the branch below.
    const QString event = str(payload, "parent_event");
    const QString tool = str(payload, "tool");
    const QString sep = QStringLiteral(" · ");
    if (event == QLatin1String("agent.tool_planned") || event == QLatin1String("agent.tool_partial")) {
        if (!tool.isEmpty()) {
            QJsonObject arguments = payload.value(QLatin1String("arguments")).toObject();
            const QString raw = str(payload, "arguments_raw");
            // While a call is still being streamed its arguments may exist only as unfinished JSON
            // text, so what can be read from that is used.
            if (arguments.isEmpty() && !raw.isEmpty())
                arguments = PartialJson::extractToolArgs(raw);
            const auto [path, detail] = nestedToolTarget(arguments);
            // With tool "Read" and detail "src/a.cpp" the line is "Read · src/a.cpp"; without a
            // detail it is the tool name alone.
            const QString line = detail.isEmpty() ? tool : tool + sep + truncateOneLine(detail, 64);
            transcript->appendTaskNestedProgress(
                childId, QJsonObject{{QStringLiteral("line"), line},
                                     {QStringLiteral("tool"), tool},
                                     {QStringLiteral("path"), path},
                                     {QStringLiteral("kind"), nestedToolKind(tool)},
                                     {QStringLiteral("done"), false}});
        }
    } else if (event == QLatin1String("agent.tool_finished")) {
        if (!tool.isEmpty()) {
            QString path = str(payload.value(QLatin1String("arguments")).toObject(), "path");
            // A finish event may lack the path among its arguments; the result data is tried next.
            if (path.isEmpty())
                path = str(payload.value(QLatin1String("data")).toObject(), "path");
            transcript->appendTaskNestedProgress(
                childId, QJsonObject{{QStringLiteral("line"), tool},
                                     {QStringLiteral("tool"), tool},
                                     {QStringLiteral("path"), path},
                                     {QStringLiteral("done"), true}});
        }
    } else if (event == QLatin1String("agent.started") || event == QLatin1String("agent.iteration")) {
        transcript->appendTaskNestedProgress(childId, tr("Working"), false);
    } else if (event == QLatin1String("agent.thinking")) {
        transcript->appendTaskNestedProgress(childId, tr("Thinking"), false);
    } else if (event == QLatin1String("agent.shell_output")) {
        QString content = str(payload, "content");
        if (content.isEmpty())
            content = str(payload, "delta");
        // Blank output adds no line, though it has already counted as activity above.
        if (!content.trimmed().isEmpty()) {
            transcript->appendTaskNestedProgress(
                childId,
                QJsonObject{{QStringLiteral("line"),
                             QStringLiteral("Shell · ") + truncateOneLine(content.trimmed(), 64)},
                            {QStringLiteral("tool"), QStringLiteral("Shell")},
                            {QStringLiteral("kind"), QStringLiteral("shell")},
                            {QStringLiteral("done"), false}});
        }
    } else if (event == QLatin1String("agent.waiting_permission")) {
        // The parts that are present are joined: tool "Shell" with permission "execute" gives
        // "Waiting for permission · Shell · execute".
        const QString label = tool.isEmpty() ? tr("Waiting for permission")
                                             : tr("Waiting for permission · %1").arg(tool);
        const QString permission = str(payload, "permission");
        transcript->appendTaskNestedProgress(
            childId, QJsonObject{{QStringLiteral("line"),
                                  permission.isEmpty() ? label : label + sep + permission},
                                 {QStringLiteral("tool"), tool},
                                 {QStringLiteral("kind"), QStringLiteral("other")},
                                 {QStringLiteral("done"), false}});
    } else if (event == QLatin1String("agent.completed") || event == QLatin1String("agent.failed")
               || event == QLatin1String("agent.cancelled")) {
        // Failed and cancelled children look the same on the row; only completion is passed on as
        // success.
        const bool completed = event == QLatin1String("agent.completed");
        transcript->appendTaskNestedProgress(
            childId, completed ? tr("Subagent finished") : tr("Subagent stopped"), true);
        transcript->finalizeTaskChild(childId, completed);
        // From here on, shell output that comes under the child's own id is ignored.
        childTaskIds.remove(childId);
    }
    showWorkingStatus();
}

namespace {

QString childIdOf(const QJsonObject &data)
{
    const QString id = str(data, "task_id");
    return id.isEmpty() ? str(data, "id") : id;
}

QString childConversationOf(const QJsonObject &data)
{
    const QString id = str(data, "child_conversation_id");
    return id.isEmpty() ? str(data, "conversation_id") : id;
}

} // namespace

// Tells a Task call that has merely launched its child from one whose child is done: accepted and
// in the background, with child_settled not set. A missing flag reads as false, so a plain result
// is not taken for a background one.
bool ChatPage::isBackgroundTaskFinish(const QString &tool, const QJsonObject &payload)
{
    const QJsonObject data = payload.value(QLatin1String("data")).toObject();
    return tool == QLatin1String("Task") && data.value(QLatin1String("accepted")).toBool()
        && data.value(QLatin1String("background")).toBool()
        && !payload.value(QLatin1String("child_settled")).toBool();
}

void ChatPage::keepBackgroundTaskRunning(const QJsonObject &payload)
{
    const QJsonObject data = payload.value(QLatin1String("data")).toObject();
    const QString childId = childIdOf(data);
    if (!childId.isEmpty())
        childTaskIds.insert(childId);
    // Passed as not done, because the call has returned while the child is still working. Its id
    // stays in childTaskIds until an ending removes it.
    appendToolCard(QStringLiteral("Task"), payload, false);
    transcript->bindTaskChild(str(payload, "tool_call_id"), childId, childConversationOf(data));
    showWorkingStatus();
}

void ChatPage::bindFinishedTaskChild(const QJsonObject &payload)
{
    const QJsonObject data = payload.value(QLatin1String("data")).toObject();
    const QString childId = childIdOf(data);
    if (childId.isEmpty())
        return;
    // A result that does not mention ok counts as a success.
    const bool ok = payload.value(QLatin1String("ok")).toBool(true);
    // Any one of these keys means the result has details for the row; without them the row is only
    // finalized.
    if (data.contains(QLatin1String("duration_ms")) || data.contains(QLatin1String("conversation_steps"))
        || data.contains(QLatin1String("final_text"))) {
        QJsonObject copy = payload;
        // Written out so that the card carries the same verdict as the finalizing call below, even
        // where it was only assumed.
        copy.insert(QStringLiteral("ok"), ok);
        transcript->bindTaskChild(str(payload, "tool_call_id"), childId, childConversationOf(data));
        // Goes straight to the transcript, so no open text segment is sealed by it. It is passed
        // as not done; the ending follows in finalizeTaskChild().
        transcript->appendToolCard(QStringLiteral("Task"), copy, false);
    }
    transcript->finalizeTaskChild(childId, ok);
    childTaskIds.remove(childId);
}
