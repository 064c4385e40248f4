// Subagent task rows of the transcript: the child task bound to a Task call, its progress
// lines and shell output, and its settling. The state lives in the item's payload.

#include "ui/chat/ChatTranscriptView.h"

#include "ui/chat/ChatToolPayload.h"

#include <QJsonArray>
#include <QToolButton>

using namespace ChatToolPayload;

namespace {

// Routes events of child tasks to the Task rows that started them. Each event names a child id; a
// lookup finds the row, the handler changes the item's JSON payload, and refreshTaskRow redraws
// the widget if there is one. bindTaskChild ties a row to its child by call id, and until then an
// event is matched only if a single running row is unbound. finalizeTaskChild settles the row,
// after which the running lookups no longer find it. subagentInputFor reads the payload back and
// turns it into the values the status display works from.
constexpr int kMaxNestedProgress = 36;
constexpr int kMaxShellOutput = 24576;
constexpr int kMaxProgressLine = 96;

bool isTaskRow(const ChatTranscriptView::Item &item)
{
    return item.kind == ChatTranscriptView::Tool
           && item.title.compare(QLatin1String("Task"), Qt::CaseInsensitive) == 0;
}

// An empty result means the row is not bound yet. Only the top-level key counts here, not the
// task_id copy inside data.
QString childOf(const ChatTranscriptView::Item &item)
{
    return item.payload.value(QStringLiteral("child_task_id")).toString();
}

} // namespace

// Searches from the newest row back, so a repeated call id resolves to the latest running call.
// The pointer leads into items and must not be kept across calls that add or remove rows.
ChatTranscriptView::Item *ChatTranscriptView::findRunningTaskByCallId(const QString &callId)
{
    if (callId.isEmpty())
        return nullptr;
    for (int i = int(items.size()) - 1; i >= 0; --i) {
        const Item &item = items.at(i);
        if (isTaskRow(item) && item.running && item.callId == callId) {
            realize(i);
            return &items[i];
        }
    }
    return nullptr;
}

ChatTranscriptView::Item *ChatTranscriptView::findRunningTaskByChildId(const QString &childTaskId)
{
    if (childTaskId.isEmpty())
        return nullptr;
    for (int i = int(items.size()) - 1; i >= 0; --i) {
        const Item &item = items.at(i);
        // A bound row matches while it is running or not yet done, so an item whose running flag
        // was cleared before it settled still receives its child's events.
        if (isTaskRow(item) && childOf(item) == childTaskId && (item.running || !item.done)) {
            realize(i);
            return &items[i];
        }
    }
    // A row not bound yet takes the child only when it is the one such row: with parallel
    // subagents the event could belong to any of them.
    int unbound = -1;
    for (int i = int(items.size()) - 1; i >= 0; --i) {
        const Item &item = items.at(i);
        if (isTaskRow(item) && item.running && childOf(item).isEmpty()) {
            // A second unbound row makes the match ambiguous: with two Task rows waiting, the
            // event is given to neither.
            if (unbound >= 0)
                return nullptr;
            unbound = i;
        }
    }
    if (unbound < 0)
        return nullptr;
    // The row is returned but not bound here; bindTaskChild is what writes the child id.
    realize(unbound);
    return &items[unbound];
}

// The payload is already up to date when this runs, so a row without a widget loses nothing by
// being skipped.
void ChatTranscriptView::refreshTaskRow(Item &item, bool scroll)
{
    if (item.widget)
        updateToolRow(item.widget, item);
    if (scroll)
        scrollToBottomIfNeeded(false);
}

// Binding the same child again is allowed and can add a conversation id that was not known the
// first time. A row bound to a different child is left as it is.
void ChatTranscriptView::bindTaskChild(const QString &toolCallId, const QString &childTaskId,
                                       const QString &childConversationId)
{
    if (childTaskId.isEmpty())
        return;
    Item *row = findRunningTaskByCallId(toolCallId);
    if (row && !childOf(*row).isEmpty() && childOf(*row) != childTaskId)
        return; // bound to another child already
    if (!row) {
        int unbound = -1;
        int count = 0;
        for (int i = int(items.size()) - 1; i >= 0; --i) {
            const Item &item = items.at(i);
            if (isTaskRow(item) && item.running && childOf(item).isEmpty()) {
                ++count;
                if (unbound < 0)
                    unbound = i;
            }
        }
        // The call id found no row, so the child is bound only if exactly one running row is free.
        // With none or several, the binding is dropped rather than guessed.
        if (count != 1)
            return;
        realize(unbound);
        row = &items[unbound];
    }
    QJsonObject &payload = row->payload;
    payload.insert(QStringLiteral("child_task_id"), childTaskId);
    // toObject returns a copy, so the changed data object has to be inserted back into the payload
    // below.
    QJsonObject data = payload.value(QStringLiteral("data")).toObject();
    data.insert(QStringLiteral("task_id"), childTaskId);
    if (!childConversationId.isEmpty()) {
        // The conversation id is written at the top level and under two keys in data;
        // subagentInputFor tries them in that same order.
        payload.insert(QStringLiteral("child_conversation_id"), childConversationId);
        data.insert(QStringLiteral("child_conversation_id"), childConversationId);
        data.insert(QStringLiteral("conversation_id"), childConversationId);
    }
    payload.insert(QStringLiteral("data"), data);
    refreshTaskRow(*row, true);
}

void ChatTranscriptView::appendTaskNestedProgress(const QString &childTaskId, const QString &text,
                                                  bool done)
{
    // Wraps plain text as an entry, so both overloads share the merging and the limit. Blank text
    // is dropped there.
    appendTaskNestedProgress(childTaskId,
                             QJsonObject{{QStringLiteral("line"), truncateOneLine(text, kMaxProgressLine)},
                                         {QStringLiteral("done"), done}});
}

// Adds one step to the row's progress list, or folds it into the last step when it continues that
// one. An entry with no line, tool or path is ignored, as is one whose row cannot be determined.
void ChatTranscriptView::appendTaskNestedProgress(const QString &childTaskId,
                                                  const QJsonObject &entry)
{
    if (childTaskId.isEmpty())
        return;
    Item *row = findRunningTaskByChildId(childTaskId);
    if (!row)
        return;
    QJsonObject e = entry;
    const QString line = e.value(QStringLiteral("line")).toString().trimmed();
    const QString tool = e.value(QStringLiteral("tool")).toString().trimmed();
    const QString path = e.value(QStringLiteral("path")).toString().trimmed();
    if (!line.isEmpty()) {
        // Cut before the comparisons below, because stored lines were cut the same way and a
        // longer text would not equal them.
        e.insert(QStringLiteral("line"), truncateOneLine(line, kMaxProgressLine));
    } else if (tool.isEmpty() && path.isEmpty()) {
        return;
    } else {
        // Without a line, one is made from what is there: the tool, the file name, or both joined
        // by a dot, as in "Read · " followed by the file name.
        const QString x = path.isEmpty()   ? tool
                          : tool.isEmpty() ? displayFileName(path)
                                           : tool + QStringLiteral(" · ") + displayFileName(path);
        e.insert(QStringLiteral("line"), truncateOneLine(x, kMaxProgressLine));
    }
    const bool done = e.value(QStringLiteral("done")).toBool(false);
    const QString newLine = e.value(QStringLiteral("line")).toString();
    QJsonArray list = row->payload.value(QStringLiteral("nested_progress")).toArray();

    if (!list.isEmpty()) {
        QJsonObject last = list.last().toObject();
        const QString lastLine = last.value(QStringLiteral("line")).toString();
        const QString lastTool = last.value(QStringLiteral("tool")).toString();
        const bool lastDone = last.value(QStringLiteral("done")).toBool(false);
        // An open last step absorbs an entry with the same tool or the same line. Its done flag is
        // taken over and missing path, tool and kind are filled in, but its line stays: a further
        // Read entry while one is open does not change the text shown.
        if (!lastDone && ((!tool.isEmpty() && tool == lastTool) || lastLine == newLine)) {
            last.insert(QStringLiteral("done"), done);
            if (!path.isEmpty() && last.value(QStringLiteral("path")).toString().isEmpty())
                last.insert(QStringLiteral("path"), path);
            if (!tool.isEmpty() && lastTool.isEmpty())
                last.insert(QStringLiteral("tool"), tool);
            const QString kind = e.value(QStringLiteral("kind")).toString();
            if (!kind.isEmpty() && last.value(QStringLiteral("kind")).toString().isEmpty())
                last.insert(QStringLiteral("kind"), kind);
            list.replace(list.size() - 1, last);
            row->payload.insert(QStringLiteral("nested_progress"), list);
            // Nothing was added to the list, so there is no reason to scroll.
            refreshTaskRow(*row, false);
            return;
        }
        // A finished entry can close an open step that shares its leading word. If "Read · a" is
        // open and "Read · b" arrives done without a tool, the head is "Read", so the first is
        // marked done and the second is appended after it.
        if (!lastDone && done) {
            const QString head = newLine.section(QChar(0x00B7), 0, 0).trimmed();
            if (lastLine.startsWith(head)) {
                last.insert(QStringLiteral("done"), true);
                list.replace(list.size() - 1, last);
            }
        }
        // Equal lines with an open last step were merged above, so this catches a second done
        // report for a step already closed.
        const bool repeat = done
                            && list.last().toObject().value(QStringLiteral("line")).toString() == newLine;
        if (!repeat)
            list.append(e);
    } else {
        list.append(e);
    }
    // The oldest steps go first: a 37th entry pushes out the first.
    while (list.size() > kMaxNestedProgress)
        list.removeFirst();
    row->payload.insert(QStringLiteral("nested_progress"), list);
    refreshTaskRow(*row, true);
}

void ChatTranscriptView::appendTaskNestedShellOutput(const QString &childTaskId,
                                                     const QString &chunk)
{
    if (childTaskId.isEmpty() || chunk.isEmpty())
        return;
    Item *row = findRunningTaskByChildId(childTaskId);
    if (!row)
        return;
    QString out = row->payload.value(QStringLiteral("nested_shell_output")).toString() + chunk;
    // Keeps the tail, where the newest output is. With 24000 characters stored and 1000 more
    // arriving, the first 424 are dropped.
    if (out.size() > kMaxShellOutput)
        out = out.right(kMaxShellOutput);
    row->payload.insert(QStringLiteral("nested_shell_output"), out);
    row->payload.insert(QStringLiteral("nested_shell_active"), true);
    const QString trimmed = chunk.trimmed();
    // Whitespace is kept in the output but makes no progress step. While the last step is an open
    // Shell one, further chunks merge into it, so a long command does not fill the list.
    if (!trimmed.isEmpty()) {
        appendTaskNestedProgress(childTaskId,
                                 QJsonObject{{QStringLiteral("line"),
                                              QStringLiteral("Shell · ") + truncateOneLine(trimmed, 64)},
                                             {QStringLiteral("tool"), QStringLiteral("Shell")},
                                             {QStringLiteral("kind"), QStringLiteral("shell")},
                                             {QStringLiteral("done"), false}});
        // The progress step may have bound or realised rows; look the row up again.
        row = findRunningTaskByChildId(childTaskId);
        if (!row)
            return;
    }
    refreshTaskRow(*row, true);
}

// Records the outcome and takes the row out of the running state. ok goes into the payload, where
// subagentInputFor picks between succeeded and failed.
void ChatTranscriptView::finalizeTaskChild(const QString &childTaskId, bool ok)
{
    if (childTaskId.isEmpty())
        return;
    Item *row = findRunningTaskByChildId(childTaskId);
    if (!row) {
        // Falls back to a row bound to this child that has settled already, so a repeated report
        // updates the outcome instead of being lost.
        for (int i = int(items.size()) - 1; i >= 0 && !row; --i) {
            if (isTaskRow(items.at(i)) && childOf(items.at(i)) == childTaskId) {
                realize(i);
                row = &items[i];
            }
        }
    }
    if (!row)
        return;
    row->done = true;
    row->running = false;
    row->payload.insert(QStringLiteral("ok"), ok);
    QJsonObject data = row->payload.value(QStringLiteral("data")).toObject();
    // The row may have been matched while unbound, with no child_task_id. This copy still lets
    // subagentInputFor see that it has a child.
    data.insert(QStringLiteral("task_id"), childTaskId);
    data.insert(QStringLiteral("child_settled"), true);
    row->payload.insert(QStringLiteral("data"), data);
    refreshTaskRow(*row, true);
}

// Derives the display input from the item alone and changes nothing. Top-level payload ids take
// precedence over the copies in data.
SubagentStatus::Input ChatTranscriptView::subagentInputFor(const Item &item)
{
    const QJsonObject &payload = item.payload;
    const QJsonObject args = argsOf(payload);
    const QJsonObject data = payload.value(QStringLiteral("data")).toObject();
    // A finished call whose payload has no ok value counts as successful; before it is done the
    // value is not used.
    const bool ok = item.done ? payload.value(QStringLiteral("ok")).toBool(true) : true;
    const QString childTask = payload.value(QStringLiteral("child_task_id")).isString()
                                  ? payload.value(QStringLiteral("child_task_id")).toString()
                                  : data.value(QStringLiteral("task_id")).toString();
    QString childConversation;
    if (payload.value(QStringLiteral("child_conversation_id")).isString())
        childConversation = payload.value(QStringLiteral("child_conversation_id")).toString();
    else if (data.value(QStringLiteral("child_conversation_id")).isString())
        childConversation = data.value(QStringLiteral("child_conversation_id")).toString();
    else
        childConversation = data.value(QStringLiteral("conversation_id")).toString();
    const QJsonArray progress = payload.value(QStringLiteral("nested_progress")).toArray();
    QString lastLine;
    if (!progress.isEmpty()) {
        const QJsonObject last = progress.last().toObject();
        lastLine = last.value(QStringLiteral("line")).toString();
        // A last step without a line falls back to its tool name.
        if (lastLine.isEmpty())
            lastLine = last.value(QStringLiteral("tool")).toString();
    }

    SubagentStatus::Input input;
    // Either a conversation id or a first progress step shows that the child has begun. Until then
    // a running row is pending and marked as starting.
    input.started = !childConversation.isEmpty() || !progress.isEmpty();
    // running is tested before done, so an item with both flags set still shows as running.
    if (item.running) {
        input.phase = input.started ? SubagentStatus::Running : SubagentStatus::Pending;
        input.starting = !input.started;
    } else if (item.done) {
        input.phase = ok ? SubagentStatus::Succeeded : SubagentStatus::Failed;
    } else {
        input.phase = SubagentStatus::Pending;
    }
    // A finished row has no live line, even though its progress list is still in the payload.
    input.liveLine = item.done ? QString() : lastLine;
    input.summary = data.value(QStringLiteral("summary")).toString();
    input.subagentType = args.value(QStringLiteral("subagent_type")).toString().trimmed();
    input.description = args.value(QStringLiteral("description")).toString().trimmed();
    input.resuming = !args.value(QStringLiteral("resume")).toString().trimmed().isEmpty();
    const QString model = args.value(QStringLiteral("model")).toString().trimmed();
    // The value "inherit" names no model of its own, so it is passed on as blank.
    input.model = model.compare(QLatin1String("inherit"), Qt::CaseInsensitive) == 0 ? QString() : model;
    input.hasChildTask = !childTask.isEmpty();
    input.hasChildConversation = !childConversation.isEmpty();
    return input;
}

// The cancel button shows only while the row is hovered and its child can be stopped. A property
// that was never set reads as false and keeps it hidden. Call this again whenever either property
// changes, as eventFilter does after changing the hover.
void ChatTranscriptView::syncSubagentActions(QWidget *row)
{
    if (!row)
        return;
    auto *cancel = row->findChild<QToolButton *>(QStringLiteral("chatToolCancel"));
    if (!cancel)
        return;
    cancel->setVisible(row->property("subagentCanStop").toBool()
                       && row->property("glassHover").toBool());
}
