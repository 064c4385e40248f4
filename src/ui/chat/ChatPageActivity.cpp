// A turn's tallies, working status, end-of-turn summary and context usage.

#include "ui/chat/ChatPage.h"

#include "ui/chat/ChatComposer.h"
#include "ui/chat/ChatPermissionCard.h"
#include "ui/chat/ChatTranscriptView.h"
#include "ui/workbench/ContextUsageRing.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace {

// Sorts the tool events of one agent turn into families, keeps running tallies from them, and
// words those tallies as a live status line and a closing summary. noteTurnActivity takes a start
// report and a finish report, told apart by its finished flag, and fills the counters and path
// sets that showWorkingStatus and flushTurnActivitySummary read. resetTurnActivity empties that
// shared state, so it belongs after the summary of one turn and before the first event of the
// next. The remaining functions stand apart from the tallies: they word bus events, feed the
// context ring and label nested tool calls.
enum class ToolFamily { None, Explore, Search, Edit, Shell, Await, Other };

// Whole names, letter case ignored: "fs.read" and "FS.READ" are one tool, "fs_read" another.
ToolFamily toolFamily(const QString &tool)
{
    struct Entry {
        ToolFamily family;
        std::initializer_list<const char *> names;
    };
    // Static, so the name arrays behind the initializer lists live as long as the table. No name
    // stands in two families, so the order of the rows does not affect the result.
    static const Entry table[] = {
        {ToolFamily::Explore,
         {"Read", "ReadFile", "PiRead", "fs.read", "fs.read_range", "Glob", "PiFind", "fs.glob",
          "Ls", "PiLs"}},
        {ToolFamily::Search, {"Grep", "PiGrep", "search.grep", "SemanticSearch", "WebSearch"}},
        {ToolFamily::Edit,
         {"StrReplace", "ApplyPatch", "ApplyAgentDiff", "Write", "WriteFile", "Delete", "DeleteFile",
          "PiEdit", "PiWrite", "EditNotebook", "fs.apply_patch", "fs.replace_text"}},
        {ToolFamily::Shell, {"Shell", "Bash", "PiBash"}},
        {ToolFamily::Await, {"Await"}},
    };
    // An empty name is kept apart from an unknown one: None leaves activityKind as it was, while
    // Other sets it to "other" and changes the status text.
    if (tool.isEmpty())
        return ToolFamily::None;
    for (const Entry &e : table) {
        for (const char *name : e.names) {
            if (tool.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return e.family;
        }
    }
    return ToolFamily::Other;
}

// The Edit family without EditNotebook: a notebook edit still counts in noteTurnActivity, but
// noteTurnFile leaves it out of turnFiles.
bool isFileChangeTool(const QString &tool)
{
    return toolFamily(tool) == ToolFamily::Edit
           && tool.compare(QLatin1String("EditNotebook"), Qt::CaseInsensitive) != 0;
}

// A list element naming a file: a string, or an object's `path` (its `file` as a fallback
// when asked for).
QString elementPath(const QJsonValue &value, bool fileFallback)
{
    if (value.isString())
        return value.toString();
    // toObject() gives an empty object for a number, null or array, so such an element yields an
    // empty path, which callers must filter out.
    const QJsonObject o = value.toObject();
    QString path = o.value(QLatin1String("path")).toString();
    if (path.isEmpty() && fileFallback)
        path = o.value(QLatin1String("file")).toString();
    return path;
}

} // namespace

// Searches and commands are counted on the start report and edits on the finish report, so a call
// reported once in each phase is counted once. Explored paths may be added in both phases, because
// the set absorbs the repeat.
void ChatPage::noteTurnActivity(const QString &tool, const QJsonObject &payload, bool finished)
{
    const QJsonObject arguments = payload.value(QLatin1String("arguments")).toObject();
    const QJsonObject data = payload.value(QLatin1String("data")).toObject();
    const auto str = [](const QJsonObject &o, const char *key) {
        return o.value(QLatin1String(key)).toString();
    };

    switch (toolFamily(tool)) {
    case ToolFamily::Explore: {
        activityKind = QStringLiteral("explore");
        QString path = str(arguments, "path");
        if (path.isEmpty())
            path = str(data, "path");
        if (!path.isEmpty()) {
            exploredFiles.insert(path);
        } else if (finished) {
            // The result lists are read only when neither the arguments nor the data named a path.
            for (const QJsonValue &v : data.value(QLatin1String("files")).toArray()) {
                const QString p = elementPath(v, false);
                if (!p.isEmpty())
                    exploredFiles.insert(p);
            }
            for (const QJsonValue &v : data.value(QLatin1String("matches")).toArray()) {
                const QString p = v.toObject().value(QLatin1String("path")).toString();
                if (!p.isEmpty())
                    exploredFiles.insert(p);
            }
        }
        break;
    }
    case ToolFamily::Search: {
        activityKind = QStringLiteral("search");
        if (!finished) {
            // Counted at the start, so the status line can already show the search while it runs.
            ++searchCount;
            break;
        }
        // A set, because one file may turn up in several lists or matches. With files a and b, and
        // matches in b, b and c, the search found 3 files.
        QSet<QString> found;
        for (const QJsonValue &v : data.value(QLatin1String("files")).toArray())
            found.insert(elementPath(v, false));
        for (const QJsonValue &v : data.value(QLatin1String("matches")).toArray())
            found.insert(v.toObject().value(QLatin1String("path")).toString());
        for (const QJsonValue &v : data.value(QLatin1String("chunks")).toArray())
            found.insert(elementPath(v.toObject(), true));
        // Elements without a path all went in as the empty string, which would otherwise count as
        // one file.
        found.remove(QString());
        int n = int(found.size());
        // A result that lists no paths may still carry a number: count is tried first, then total.
        // With no lists, no count and a total of 12, n becomes 12.
        if (n < 1)
            n = data.value(QLatin1String("count")).toInt();
        if (n < 1)
            n = data.value(QLatin1String("total")).toInt();
        // Added up per search, so a file found by two searches counts twice here, unlike in
        // exploredFiles.
        if (n > 0)
            searchedFileCount += n;
        break;
    }
    case ToolFamily::Edit: {
        activityKind = QStringLiteral("edit");
        if (!finished)
            break;
        // Raised before the outcome is checked, so editAttemptCount minus editCount is the number
        // of failed edits. Three finished edits, one with ok false, leave 3 and 2. A missing ok
        // counts as success.
        ++editAttemptCount;
        if (!payload.value(QLatin1String("ok")).toBool(true))
            break;
        ++editCount;
        QString path = str(arguments, "path");
        if (path.isEmpty())
            path = str(data, "path");
        if (path.isEmpty())
            path = str(arguments, "target_notebook");
        // A successful edit without a path raises editCount but adds no file, which is why the
        // summary shows at least one file.
        if (!path.isEmpty())
            editedFiles.insert(path);
        break;
    }
    // Counted when the command starts, so one that later fails is still included.
    case ToolFamily::Shell:
        activityKind = QStringLiteral("shell");
        if (!finished)
            ++commandCount;
        break;
    case ToolFamily::Await:
        activityKind = QStringLiteral("await");
        break;
    case ToolFamily::Other:
        activityKind = QStringLiteral("other");
        break;
    case ToolFamily::None:
        break;
    }
}

// Keeps turnFiles free of repeated paths and in the order of first change. An entry keeps the tool
// that first touched the file, and maybeOpenCanvasFile is called only when a path is newly added.
void ChatPage::noteTurnFile(const QString &tool, const QJsonObject &payload)
{
    if (!isFileChangeTool(tool))
        return;
    const QJsonObject arguments = payload.value(QLatin1String("arguments")).toObject();
    QString path = arguments.value(QLatin1String("path")).toString();
    // The path is sought in the arguments, then in the first patch, then in the result data, and
    // the first one that is not empty wins.
    if (path.isEmpty()) {
        const QJsonArray patches = arguments.value(QLatin1String("patches")).toArray();
        if (!patches.isEmpty())
            path = patches.first().toObject().value(QLatin1String("path")).toString();
    }
    if (path.isEmpty())
        path = payload.value(QLatin1String("data")).toObject().value(QLatin1String("path")).toString();
    if (path.isEmpty())
        return;
    // Paths are compared as exact strings, so two spellings of one file make two entries.
    for (const QJsonObject &entry : std::as_const(turnFiles)) {
        if (entry.value(QLatin1String("path")).toString() == path)
            return;
    }
    turnFiles.append(QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("tool"), tool}});
    maybeOpenCanvasFile(path);
}

// Clears the tallies that flushTurnActivitySummary reads; run before it, this would leave it
// nothing to write. turnFiles, busy and streaming are not touched here.
void ChatPage::resetTurnActivity()
{
    exploredFiles.clear();
    editedFiles.clear();
    searchCount = 0;
    searchedFileCount = 0;
    editCount = 0;
    editAttemptCount = 0;
    commandCount = 0;
    pendingToolCalls = 0;
    activityKind.clear();
    thinkingBuffer.clear();
    persistedSegments.clear();
    sawToolActivity = false;
    summarizing = false;
    // showWorkingStatus treats a wait as known only when both values are above zero, so zeroing
    // them ends any countdown.
    waitBlockMs = 0;
    waitStartedMs = 0;
}

// Picks one text by priority: summarizing, retrying, a pending approval, no tool running, then the
// kind of the latest tool. It reads the clock but starts no timer, so a countdown or a slow notice
// moves on only when this is called again.
void ChatPage::showWorkingStatus()
{
    if (!transcript)
        return;
    // Checked before busy, so the summarizing text shows even when no turn is marked as running.
    if (summarizing) {
        transcript->showAgentStatus(tr("Summarizing chat context"));
        refreshEmptyState();
        return;
    }
    if (!busy || streaming) {
        // While text streams, the text itself is the sign of life.
        if (streaming)
            transcript->hideAgentStatus();
        return;
    }

    const qint64 now = nowMs();
    const bool waitKnown = waitBlockMs > 0 && waitStartedMs > 0;
    // The time left is the block length less the time already waited: a block of 30000 ms that
    // began 12000 ms ago gives 18000.
    const auto waitingText = [&] {
        return ChatTranscriptView::formatWaitingUp(waitBlockMs - (now - waitStartedMs));
    };
    QString text;
    if (retrying) {
        text = tr("Retrying");
    } else if (permissionCard->hasPendingAsk()) {
        text = tr("Waiting for approval");
    } else if (pendingToolCalls <= 0) {
        // Slow starts at exactly 8000 ms without activity: at 7999 a turn that has used tools
        // still reads "Planning next moves", at 8000 "Taking longer than usual".
        const bool slow = now - lastActivityMs >= 8000;
        if (sawToolActivity)
            text = slow ? tr("Taking longer than usual") : tr("Planning next moves");
        else
            text = slow ? tr("Thinking is taking longer than usual") : tr("Thinking");
    } else if (activityKind == QLatin1String("explore")) {
        // The running tool may not have named a path yet, so an empty set is shown as one file.
        text = tr("Explored %n file(s)", nullptr, std::max(1, int(exploredFiles.size())));
    } else if (activityKind == QLatin1String("search")) {
        // Until a search has reported files, the number of searches stands in for the number of
        // files.
        text = searchedFileCount > 0 ? tr("Searched %n file(s)", nullptr, searchedFileCount)
                                     : tr("%n search(es)", nullptr, std::max(1, searchCount));
    } else if (activityKind == QLatin1String("edit")) {
        // "Edit attempted" needs at least one failure and no success: 2 attempts with 0 edits show
        // it, 2 attempts with 1 edit show "Editing".
        const int failed = editAttemptCount - editCount;
        text = failed > 0 && editCount == 0 ? tr("Edit attempted") : tr("Editing");
    } else if (activityKind == QLatin1String("shell")) {
        text = waitKnown ? waitingText() : tr("Running command");
    } else if (activityKind == QLatin1String("await")) {
        text = waitKnown ? waitingText() : tr("Waiting");
    } else if (waitBlockMs > 0) {
        // Tools of no special kind can also carry a wait; a block length without a start time
        // gives no countdown, only "Waiting".
        text = waitStartedMs > 0 ? waitingText() : tr("Waiting");
    } else {
        text = tr("Working");
    }

    // A running thinking block carries the text in its own headline, so the separate status is
    // hidden to avoid showing it twice.
    if (transcript->isThinkingRunning()) {
        transcript->setThinkingHeadline(text);
        transcript->hideAgentStatus();
    } else {
        transcript->showAgentStatus(text);
    }
    refreshEmptyState();
}

// Joins the parts that have something to report into one line. A turn without any tallies writes
// nothing, neither to the transcript nor to storage.
void ChatPage::flushTurnActivitySummary()
{
    QStringList parts;
    if (!exploredFiles.isEmpty())
        parts << tr("Explored %n file(s)", nullptr, int(exploredFiles.size()));
    if (searchedFileCount > 0)
        parts << tr("Searched %n file(s)", nullptr, searchedFileCount);
    else if (searchCount > 0)
        parts << tr("%n search(es)", nullptr, searchCount);
    if (editCount > 0) {
        // Edits and distinct files differ when a file is edited again: three edits over two paths
        // read as 3 edits and 2 files.
        parts << tr("%n edit(s)", nullptr, editCount) + QStringLiteral(" \u00B7 ")
                     + tr("%n file(s)", nullptr, std::max(1, int(editedFiles.size())));
    }
    // Stands beside the edit count, so a turn with both successes and failures shows both parts.
    if (editAttemptCount - editCount > 0)
        parts << tr("Edit attempted");
    if (commandCount > 0)
        parts << tr("Ran %n command(s)", nullptr, commandCount);
    if (parts.isEmpty())
        return;
    const QString line = parts.join(QStringLiteral("  \u00B7  "));
    if (transcript)
        transcript->appendActivitySummary(line);
    // Stored even when there is no transcript widget. The line is saved as already translated
    // text, not as counts.
    persistMessage(QStringLiteral("system"), line, turnModel, activeTaskId, QJsonObject());
}

// An empty result means the event gets no line of its own.
QString ChatPage::summarizeBusEvent(const QString &type, const QJsonObject &payload)
{
    if (type.startsWith(QLatin1String("agent."))) {
        static const char *const silent[] = {
            "agent.started", "agent.completed", "agent.tool_planned", "agent.tool_finished",
            "agent.tool_partial", "agent.thinking", "agent.iteration", "agent.interaction_update",
            "agent.token", "agent.heartbeat", "agent.model", "agent.context_usage",
            "agent.summarization", "agent.continuation", "agent.waiting_tool",
            "agent.subagent_progress", "agent.waiting_permission",
        };
        // Names are matched exactly, and an agent event not listed is shown by its raw type, so a
        // new event that should stay quiet has to be added to the list.
        for (const char *name : silent) {
            if (type == QLatin1String(name))
                return {};
        }
        return QStringLiteral("\u2022 ") + type;
    }
    if (type == QLatin1String("task.progress")) {
        const QString message = payload.value(QLatin1String("message")).toString();
        if (message.isEmpty())
            return {};
        return QStringLiteral("\u2022 ") + truncateOneLine(message, 80);
    }
    // "permission.", "task.", "tool." and "terminal." events have their own display or none.
    return {};
}

QString ChatPage::truncateOneLine(const QString &text, int maxChars)
{
    return ChatTranscriptView::truncateOneLine(text, maxChars);
}

void ChatPage::applyContextUsage(const QJsonObject &payload)
{
    ContextUsageRing *contextRing = composer ? composer->usageRing() : nullptr;
    if (!contextRing)
        return;
    const int maxTokens = payload.value(QLatin1String("max_tokens")).toInt();
    const int estTokens = payload.value(QLatin1String("est_tokens")).toInt();
    // A given percent decides the fraction even when token counts are present: 45 becomes 0.45.
    // The counts then only feed the token figures.
    if (payload.contains(QLatin1String("percent"))) {
        contextRing->setFraction(payload.value(QLatin1String("percent")).toDouble() / 100.0);
        // When only the estimate is known, 200000 is passed as the maximum.
        if (maxTokens >= 1 || estTokens >= 1)
            contextRing->setTokenStats(estTokens, maxTokens >= 1 ? maxTokens : 200000);
    } else if (maxTokens < 1) {
        // Without a percent or a maximum there is nothing to divide by, so the ring is set to zero
        // while a known estimate is still passed on.
        contextRing->setFraction(0);
        if (estTokens >= 1)
            contextRing->setTokenStats(estTokens, 200000);
    } else {
        // Converted to double first, since integer division would give 0 for any estimate below
        // the maximum: 50000 of 200000 gives 0.25.
        contextRing->setFraction(double(estTokens) / double(maxTokens));
        contextRing->setTokenStats(estTokens, maxTokens);
    }
}

// Its own, shorter table, not toolFamily: Await counts as shell here, and names such as PiRead or
// fs.read fall through to "other".
QString ChatPage::nestedToolKind(const QString &tool)
{
    struct Family {
        const char *kind;
        std::initializer_list<const char *> names;
    };
    static const Family families[] = {
        {"shell", {"Shell", "Bash", "Await"}},
        {"search", {"Grep", "SemanticSearch", "WebSearch"}},
        {"edit", {"StrReplace", "Write", "ApplyPatch", "Delete", "EditNotebook"}},
        {"explore", {"Read", "Glob", "Ls"}},
    };
    for (const Family &f : families) {
        for (const char *name : f.names) {
            if (tool.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return QLatin1String(f.kind);
        }
    }
    return QStringLiteral("other");
}

// Returns the path and a short detail text; either may be empty.
QPair<QString, QString> ChatPage::nestedToolTarget(const QJsonObject &arguments)
{
    const auto str = [&arguments](const char *key) {
        return arguments.value(QLatin1String(key)).toString();
    };
    QString path = str("path");
    if (path.isEmpty())
        path = str("target_notebook");
    QString detail = str("description");
    if (detail.isEmpty())
        detail = path;
    // Tried in this order, and only while description and path have left the detail empty. A lone
    // command "ls" gives an empty path and the detail "ls"; a path "src" with a pattern gives
    // "src" for both.
    for (const char *key : {"glob_pattern", "pattern", "query", "command", "search_term"}) {
        if (!detail.isEmpty())
            break;
        detail = str(key);
    }
    return {path, detail};
}
