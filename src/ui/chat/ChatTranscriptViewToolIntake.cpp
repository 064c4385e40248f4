// Tool events of a turn: which row an event belongs to, how its payload merges in, and
// when consecutive exploring or searching calls share one row.

#include "ui/chat/ChatTranscriptView.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QLayout>

namespace {

// Routes each tool event to a transcript row. appendToolCard first deals with results the client
// must not see, then looks for the row the event continues, by call id or by tool name, and merges
// the payload into it. An event with no such row either joins the last row through tryClusterTool
// or gets a row of its own. A clustered row holds one payload per call in clustered, each marked
// "_done" once finished, and the row counts as running while one of them is still open.
const char *const kProtectedKeys[] = {"nested_progress", "child_task_id", "child_conversation_id",
                                      "nested_shell_output", "nested_shell_active"};

QString callIdOf(const QJsonObject &payload)
{
    return payload.value(QStringLiteral("tool_call_id")).toString();
}

bool memberDone(const QJsonObject &member)
{
    return member.value(QStringLiteral("_done")).toBool();
}

// A value that is not an object, such as a string, becomes an empty object, so whoever reads the
// arguments can rely on the type.
QJsonObject argumentsObject(const QJsonValue &value)
{
    if (value.isObject())
        return value.toObject();
    return QJsonObject();
}

} // namespace

// Searches from the newest item back and returns -1 when nothing fits. A given id decides alone:
// the tool name and runningOnly are then ignored, and the members of clusters are searched as
// well. Without an id only a running row can match, and an empty tool name accepts any running
// one.
int ChatTranscriptView::findToolIndex(const QString &tool, const QString &callId,
                                      bool runningOnly) const
{
    for (int i = int(items.size()) - 1; i >= 0; --i) {
        const Item &item = items.at(i);
        if (item.kind != Tool)
            continue;
        if (!callId.isEmpty()) {
            if (item.callId == callId)
                return i;
            for (const QJsonObject &member : item.clustered) {
                if (callIdOf(member) == callId)
                    return i;
            }
            continue;
        }
        if (!runningOnly)
            return -1;
        if (item.running && (tool.isEmpty() || item.title.compare(tool, Qt::CaseInsensitive) == 0))
            return i;
    }
    return -1;
}

// Lets the call share the last row when both are exploring or searching calls of one family.
// Returns true when the call was absorbed and the row redrawn; on false nothing has changed and
// the caller must make a row itself. Only the very last item is considered, so any item in between
// ends a cluster.
bool ChatTranscriptView::tryClusterTool(const QString &tool, const QJsonObject &payload,
                                        bool finished)
{
    const bool clusterable = isExploreTool(tool) || isSearchTool(tool);
    if (!clusterable || items.isEmpty())
        return false;
    Item &last = items.last();
    if (last.kind != Tool || !sameToolFamily(last.title, tool))
        return false;
    // A call cannot be clustered with itself, and a result whose call already has a row belongs
    // there, not in a new member.
    const QString callId = callIdOf(payload);
    if (!callId.isEmpty() && last.callId == callId)
        return false;
    if (finished && findToolIndex(tool, callId, true) >= 0)
        return false;

    // The first join turns a single row into a cluster: the row's own payload becomes member 0 and
    // takes over its finished state, then the new call follows as member 1.
    if (last.clustered.isEmpty()) {
        QJsonObject first = last.payload;
        if (last.done)
            first.insert(QStringLiteral("_done"), true);
        last.clustered.append(first);
    }
    QJsonObject member = payload;
    if (finished)
        member.insert(QStringLiteral("_done"), true);
    last.clustered.append(member);
    if (!finished)
        last.running = true;
    // A finished row joined by a running call is no longer done; it stays done only if both are.
    last.done = last.done && finished;
    const int index = int(items.size()) - 1;
    realize(index);
    Item &joined = items[index];
    if (joined.widget)
        updateToolRow(joined.widget, joined);
    scrollToBottomIfNeeded(false);
    return true;
}

// Takes a call the user should not see out of the transcript. The id is tried first; if it is
// empty or matches no row, the newest unfinished row with that tool name is removed instead, and
// with no name nothing happens.
void ChatTranscriptView::hideClientHiddenToolCall(const QString &callId, const QString &tool)
{
    if (!callId.isEmpty()) {
        const int index = findToolIndex(tool, callId, false);
        if (index >= 0) {
            Item &item = items[index];
            // In a cluster only that call goes; the calls beside it stay visible.
            int member = -1;
            for (int m = 0; m < item.clustered.size() && member < 0; ++m) {
                if (callIdOf(item.clustered.at(m)) == callId)
                    member = m;
            }
            if (member >= 0 && item.clustered.size() > 1) {
                item.clustered.removeAt(member);
                // The first remaining member becomes the face of the row, since the removed call
                // may have supplied its payload, id and title. "_done" is stripped because it is
                // bookkeeping for members, not part of a row's payload.
                const QJsonObject first = item.clustered.first();
                QJsonObject payload = first;
                payload.remove(QStringLiteral("_done"));
                item.payload = payload;
                item.callId = callIdOf(first);
                const QString name = first.value(QStringLiteral("tool")).toString();
                if (!name.isEmpty())
                    item.title = name;
                bool open = false;
                for (const QJsonObject &m : std::as_const(item.clustered))
                    open = open || !memberDone(m);
                item.done = !open;
                item.running = open;
                // A cluster of one goes back to being a plain row; its payload and state have just
                // been copied onto the item, so nothing is lost.
                if (item.clustered.size() == 1)
                    item.clustered.clear();
                if (item.widget)
                    updateToolRow(item.widget, item);
                return;
            }
            removeItemAt(index);
            return;
        }
    }
    if (tool.isEmpty())
        return;
    for (int i = int(items.size()) - 1; i >= 0; --i) {
        const Item &item = items.at(i);
        if (item.kind == Tool && !item.done && item.title.compare(tool, Qt::CaseInsensitive) == 0) {
            removeItemAt(i);
            return;
        }
    }
}

// Takes both the start or update of a call and its result. Several events for one call must end up
// in one row, even when its id changes on the way.
void ChatTranscriptView::appendToolCard(const QString &tool, const QJsonObject &payload,
                                        bool finished)
{
    hideAgentStatus();
    finishThinking();
    const QString callId = callIdOf(payload);
    const QString errorCode = payload.value(QStringLiteral("error_code")).toString();

    if (finished) {
        // A result that only says permission must be asked for is handled as an update, so the row
        // stays running instead of showing a finished call.
        if (errorCode == QLatin1String("permission_requires_ask"))
            finished = false;
        if (payload.value(QStringLiteral("hide_from_client")).toBool()
            || errorCode == QLatin1String("smart_mode_blocked")) {
            hideClientHiddenToolCall(callId, tool);
            return;
        }
    }

    int target = -1;
    bool newRow = false;
    if (finished) {
        target = findToolIndex(tool, callId, true);
        newRow = target < 0;
    } else {
        if (!callId.isEmpty())
            target = findToolIndex(tool, callId, false);
        if (target < 0) {
            if (tool.isEmpty()) {
                newRow = true;
            } else {
                for (int i = int(items.size()) - 1; i >= 0 && target < 0; --i) {
                    const Item &item = items.at(i);
                    if (item.kind != Tool || item.done || !item.running
                        || item.title.compare(tool, Qt::CaseInsensitive) != 0)
                        continue;
                    // An id starting with "stream_" is treated as provisional, so it may match a
                    // different one: a running row with "stream_0" accepts an event with "call_7"
                    // and takes over that id below. Two differing ids without the prefix, say
                    // "call_7" and "call_8", are separate calls and get separate rows.
                    if (callId.isEmpty() || item.callId.isEmpty() || item.callId == callId
                        || callId.startsWith(QLatin1String("stream_"))
                        || item.callId.startsWith(QLatin1String("stream_")))
                        target = i;
                }
                newRow = target < 0;
            }
        }
        // An update never reopens a finished row; it starts a new one, even under the same id.
        if (target >= 0 && items.at(target).done && !items.at(target).running) {
            target = -1;
            newRow = true;
        }
    }

    if (newRow) {
        if (tryClusterTool(tool, payload, finished))
            return;
        Item &item = appendHolderItem(Tool);
        // The fields are filled before realizeContent is handed the item to build its content
        // from. A row that arrives already finished gets start time 0, as its beginning was not
        // seen.
        item.title = tool;
        item.callId = callId;
        item.payload = payload;
        item.done = finished;
        item.running = !finished;
        item.startedMs = finished ? 0 : nowMs();
        addContent(item, realizeContent(item));
        fadeIn(item.widget);
        if (!finished)
            startBusyMotion();
        scrollToBottomIfNeeded(false);
        return;
    }

    realize(target);
    Item &item = items[target];
    if (!finished) {
        QJsonObject merged = item.payload;
        for (auto it = payload.begin(); it != payload.end(); ++it) {
            bool kept = false;
            // An update's values for the protected keys are ignored, so what the row has gathered
            // about its subagent is not overwritten by a repeated call payload. Other keys replace
            // the old value.
            for (const char *key : kProtectedKeys)
                kept = kept || it.key() == QLatin1String(key);
            if (!kept)
                merged.insert(it.key(), it.value());
        }
        if (payload.contains(QStringLiteral("arguments")))
            merged.insert(QStringLiteral("arguments"),
                          argumentsObject(payload.value(QStringLiteral("arguments"))));
        if (!tool.isEmpty()) {
            item.title = tool;
            merged.insert(QStringLiteral("tool"), tool);
        }
        if (!callId.isEmpty()) {
            item.callId = callId;
            merged.insert(QStringLiteral("tool_call_id"), callId);
        }
        item.payload = merged;
        item.done = false;
        item.running = true;
        // Set once only, so later updates do not restart the clock of a running call.
        if (item.startedMs < 1)
            item.startedMs = nowMs();
        if (item.widget)
            updateToolRow(item.widget, item);
        startBusyMotion();
        scrollToBottomIfNeeded(false);
        return;
    }

    // A result replaces the row's payload instead of merging into it, so the arguments and
    // subagent data it leaves out are carried over from the row first; a key the result does
    // contain wins.
    QJsonObject merged = payload;
    for (const char *key : {"arguments", "nested_progress", "child_task_id", "nested_shell_output",
                            "child_conversation_id"}) {
        const QString k = QLatin1String(key);
        if (!merged.contains(k) && item.payload.contains(k))
            merged.insert(k, item.payload.value(k));
    }
    const QJsonObject data = merged.value(QStringLiteral("data")).toObject();
    const QString conversation = data.value(QStringLiteral("child_conversation_id")).isString()
                                     ? data.value(QStringLiteral("child_conversation_id")).toString()
                                     : data.value(QStringLiteral("conversation_id")).toString();
    // The conversation named inside the result's data is used only if there is no id at the top
    // level yet, so a value carried over from the running row is kept.
    if (!conversation.isEmpty()
        && merged.value(QStringLiteral("child_conversation_id")).toString().isEmpty())
        merged.insert(QStringLiteral("child_conversation_id"), conversation);

    if (item.clustered.isEmpty()) {
        item.payload = merged;
        item.done = true;
        item.running = false;
    } else {
        int finishedAt = 0;
        if (!callId.isEmpty()) {
            finishedAt = -1;
            for (int m = 0; m < item.clustered.size() && finishedAt < 0; ++m) {
                if (callIdOf(item.clustered.at(m)) == callId)
                    finishedAt = m;
            }
        }
        if (finishedAt >= 0) {
            QJsonObject member = merged;
            if (!member.contains(QStringLiteral("arguments"))
                && item.clustered.at(finishedAt).contains(QStringLiteral("arguments")))
                member.insert(QStringLiteral("arguments"),
                              item.clustered.at(finishedAt).value(QStringLiteral("arguments")));
            member.insert(QStringLiteral("_done"), true);
            item.clustered[finishedAt] = member;
        }
        // The row's state is worked out from its members: with two of three calls done it is still
        // running, and it turns done when the last one finishes.
        bool open = false;
        for (const QJsonObject &member : std::as_const(item.clustered))
            open = open || !memberDone(member);
        item.done = !open;
        item.running = open;
    }
    if (!tool.isEmpty())
        item.title = tool;
    if (item.widget)
        updateToolRow(item.widget, item);
    scrollToBottomIfNeeded(false);
}
