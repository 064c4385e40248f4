// What a conversation's mode lets a tool call do, and the run identifiers every call gets.
#include "agent/AgentEngine.h"
#include "agent/AgentEngineDispatch.h"

#include "tools/ToolArgumentNormalization.h"
#include "tools/ToolUtils.h"
#include "tools/edit/ApplyPatchEngine.h"

#include <QJsonArray>

namespace {

// Refused as a group in ask and chat mode. A tool that is not listed here passes in those modes,
// so a new tool that changes files has to be added.
const QStringList &mutatingTools()
{
    static const QStringList names{
        QStringLiteral("Write"),  QStringLiteral("StrReplace"),   QStringLiteral("ApplyPatch"),
        QStringLiteral("ApplyAgentDiff"), QStringLiteral("Delete"), QStringLiteral("EditNotebook"),
        QStringLiteral("Shell"),  QStringLiteral("Task")};
    return names;
}

// Plan mode refuses these whatever their arguments, because no target path is examined for them.
const QStringList &planHardBlockedTools()
{
    static const QStringList names{QStringLiteral("Shell"), QStringLiteral("Task"),
                                   QStringLiteral("EditNotebook")};
    return names;
}

// Plan mode lets these through only when their targets are markdown, so a tool listed here must
// name its files in a form editTargets can read.
const QStringList &planEditTools()
{
    static const QStringList names{QStringLiteral("Write"), QStringLiteral("StrReplace"),
                                   QStringLiteral("ApplyPatch"), QStringLiteral("ApplyAgentDiff"),
                                   QStringLiteral("Delete")};
    return names;
}

// Only the ending counts, in any case: "Notes.MD" passes and "notes.md.cpp" does not.
bool isMarkdownPath(const QString &path)
{
    for (const char *suffix : {".md", ".mdc", ".markdown"}) {
        if (path.endsWith(QLatin1String(suffix), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// A value of another type reads as missing, so a number given as a path adds no target.
QString stringArg(const QJsonObject &object, const char *key)
{
    const QJsonValue v = object.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

// Every file an edit call names. Read from the arguments as the registry will hand them to
// the tool, so an alias such as "file_path" cannot slip a source file past plan mode.
QStringList editTargets(const QString &toolName, const QJsonObject &raw)
{
    const QJsonObject arguments = normalizeToolArguments(toolName, raw);
    QStringList targets;
    const auto add = [&targets](const QString &path) {
        if (!path.trimmed().isEmpty())
            targets.append(path.trimmed());
    };
    const QString path = stringArg(arguments, "path");
    add(path);
    const QString patch = stringArg(arguments, "patch");
    // The engine's own path extraction is consulted only when no path argument is given. The
    // header scan further down runs either way.
    if (path.isEmpty() && !patch.trimmed().isEmpty())
        add(ApplyPatchEngine::extractPath(patch));
    // Without a patches array this loop has nothing to visit.
    for (const QJsonValue &entry : arguments.value(QLatin1String("patches")).toArray())
        add(stringArg(entry.toObject(), "path"));
    // The line break between the two texts keeps a header at the start of input on a line of its
    // own. Paths found twice do no harm, since the caller tests each one.
    for (const QString &header : patchHeaderPaths(patch + QLatin1Char('\n') + stringArg(arguments, "input")))
        add(header);
    return targets;
}

} // namespace

// Returns true when the call must not run and then fills reason, which may be null. Modes are
// compared exactly, and any mode other than ask, chat or plan blocks nothing here.
bool AgentEngine::toolBlockedByMode(const QString &mode, const QString &toolName,
                                    const QJsonObject &arguments, QString *reason)
{
    const auto refuse = [reason](const QString &text) {
        if (reason)
            *reason = text;
        return true;
    };
    if ((mode == QLatin1String("ask") || mode == QLatin1String("chat"))
        && toolNameInList(mutatingTools(), toolName))
        return refuse(QStringLiteral(
            "Ask mode blocks mutating tools. Call SwitchMode with target_mode_id=agent first."));
    // From here on only plan mode is left, going from outright refusals to the check of edit
    // targets.
    if (mode != QLatin1String("plan"))
        return false;
    if (toolNameInList(planHardBlockedTools(), toolName))
        return refuse(QStringLiteral(
            "Plan mode blocks Shell/Task. Stay in markdown planning or SwitchMode to agent."));
    // Tools in neither plan list, such as those that only read, need no target check.
    if (!toolNameInList(planEditTools(), toolName))
        return false;
    const QStringList targets = editTargets(toolName, arguments);
    // A call that names no file would reach one the tool picks itself: refused too.
    bool blocked = targets.isEmpty();
    // One target that is not markdown refuses the whole call: a patch touching notes.md and
    // main.cpp is blocked.
    for (const QString &target : targets)
        blocked = blocked || !isMarkdownPath(target);
    if (blocked)
        return refuse(QStringLiteral(
            "Plan mode may only edit markdown files. Switch to agent mode to edit code."));
    return false;
}

// Works on its own copy of the call, so the caller's stays without the extra keys. Inserting
// replaces a value the model sent under the same name. The leading underscore is what
// withoutPrivateKeys later uses to drop these keys from replayed history.
ModelToolCall AgentEngine::injectConversationId(const RunState &run, ModelToolCall call) const
{
    if (!run.conversationId.isEmpty())
        call.arguments.insert(QStringLiteral("_conversation_id"), run.conversationId);
    if (!run.taskId.isEmpty())
        call.arguments.insert(QStringLiteral("_task_id"), run.taskId);
    if (!call.id.isEmpty())
        call.arguments.insert(QStringLiteral("_tool_call_id"), call.id);
    return call;
}
