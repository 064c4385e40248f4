/*
 * Turns loosely formed model arguments into usable values and shapes the results handed back to
 * the model. The argument readers tolerate missing keys, wrong JSON types and blank text by
 * falling through to the next key or to a fallback instead of failing. On the way out, success and
 * failure take separate paths that store the model's text under the same key. Nothing is kept
 * between calls apart from constant strings, so the helpers need no call order, but the one that
 * attaches success text edits the caller's result in place.
 */
#include "agent/tools/AgentToolSupport.h"

#include "agent/tools/AgentToolData.h"
#include "workspace/WorkspaceService.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QVariant>

#include <algorithm>
#include <limits>

namespace {

// Shared by the success and failure paths, so a reader finds the model's text under one key
// whichever way the call ended.
const QString kResultForModel = QStringLiteral("result_for_model");

// A number or boolean as QVariant writes it: 3 → "3", 2.5 → "2.5", true → "true".
QString scalarText(const QJsonValue &value)
{
    return value.toVariant().toString().trimmed();
}

// Compares the whole text and doesn't trim, so the caller trims first: "None" matches, "none.txt"
// doesn't.
bool isPlaceholderWord(const QString &text)
{
    return text.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0
           || text.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0
           || text.compare(QLatin1String("undefined"), Qt::CaseInsensitive) == 0;
}

} // namespace

namespace AgentToolSupport {

// The id serves as the lookup key for name, description and schema alike, while def.name holds the
// catalogue's model-facing name rather than the id. The definition is returned by value, so a tool
// can still adjust single fields afterwards.
ToolDefinition baseDef(const QString &id, const QStringList &permissions,
                       const QStringList &workspaceCapabilities, const QString &category,
                       int defaultTimeoutMs, bool cancellable)
{
    ToolDefinition def;
    def.name = AgentToolData::modelName(id);
    def.description = AgentToolData::description(id);
    def.version = 1;
    def.category = category;
    def.inputSchema = AgentToolData::inputSchema(id);
    def.outputSchema = QJsonObject();
    def.requiredPermissions = permissions;
    def.capabilities = QStringList();
    def.requiredWorkspaceCapabilities = workspaceCapabilities;
    def.defaultTimeoutMs = defaultTimeoutMs;
    def.supportsCancellation = cancellable;
    return def;
}

QString agentPathArg(const QJsonObject &arguments)
{
    // List order is precedence: with both "path" and "target_directory" filled, "path" wins.
    static const QStringList keys{QStringLiteral("path"), QStringLiteral("file_path"),
                                  QStringLiteral("target_file"),
                                  QStringLiteral("target_directory")};
    // A non-string value reads as an empty string and is passed over, so a number never becomes a
    // path. For {"path": "  ", "file_path": " a.txt"} the blank first value is skipped and "
    // a.txt" comes back with its leading space.
    for (const QString &key : keys) {
        // As given: blanks are bytes of a name. A value of blanks alone is no path.
        const QString value = arguments.value(key).toString();
        if (!value.trimmed().isEmpty())
            return value;
    }
    return QString();
}

QString firstNonEmpty(const QJsonObject &arguments, const QStringList &keys)
{
    // The order of `keys` decides, not the order in the JSON object. A key whose value turns out
    // unusable doesn't end the search; the loop goes on to the next one.
    for (const QString &key : keys) {
        const QJsonValue value = arguments.value(key);
        if (value.isArray()) {
            const QJsonArray array = value.toArray();
            if (array.isEmpty())
                continue;
            // Only the first element counts. ["", "b"] gives no text and moves on to the next key
            // rather than to "b"; a null, object or nested array in first place does the same.
            const QJsonValue first = array.first();
            QString text;
            if (first.isString())
                text = first.toString().trimmed();
            else if (first.isDouble() || first.isBool())
                text = scalarText(first);
            if (!text.isEmpty())
                return text;
        } else if (value.isString()) {
            const QString text = value.toString().trimmed();
            // Models may write a placeholder word where they mean no value. Skipping it lets a
            // later key supply the real one, at the cost that a literal "null" can't be passed as
            // a plain string here.
            if (!text.isEmpty() && !isPlaceholderWord(text))
                return text;
        } else if (value.isDouble() || value.isBool()) {
            // Zero and false count as given values: they become "0" and "false", which aren't
            // empty, so they stop the search.
            const QString text = scalarText(value);
            if (!text.isEmpty())
                return text;
        }
        // Missing, null and object values are skipped.
    }
    return QString();
}

QStringList trimmedStrings(const QJsonValue &value)
{
    QStringList out;
    // toArray() yields an empty array for any non-array value, so a bare string such as "src"
    // produces an empty list, not a list of one.
    for (const QJsonValue &element : value.toArray()) {
        // toString() doesn't convert numbers, unlike scalarText: [" a ", 3, "", "a"] becomes "a",
        // "a". Order and duplicates are kept.
        const QString text = element.toString().trimmed();
        if (!text.isEmpty())
            out << text;
    }
    return out;
}

int clampedIntOr(const QJsonValue &value, int fallback)
{
    // Numeric text isn't parsed, so the string "5" gives the fallback just as a missing key does.
    if (!value.isDouble())
        return fallback;
    // Clamped before the cast: a huge number must not overflow.
    constexpr double lo = std::numeric_limits<int>::min();
    // A double represents both int limits exactly, so the clamp bounds carry no rounding and the
    // cast below stays in range.
    constexpr double hi = std::numeric_limits<int>::max();
    // The cast drops the fraction towards zero: 2.9 gives 2, -2.9 gives -2, and 1e12 is clamped to
    // 2147483647 first. Narrower limits, such as a minimum of 1, are left to the caller.
    return static_cast<int>(std::clamp(value.toDouble(), lo, hi));
}

QString taskIdOf(const QJsonObject &arguments)
{
    // No tool schema lists this underscored key, and it is separate from the "task_id" that AWAIT
    // takes from the model. A missing or non-string value gives an empty id.
    return arguments.value(QLatin1String("_task_id")).toString().trimmed();
}

QString conversationIdOf(const QJsonObject &arguments, const ToolExecutionContext &context)
{
    // The id in the arguments takes precedence over the context, so a call can name a conversation
    // other than the one in its context. The result is empty when both are blank.
    const QString fromArguments
        = arguments.value(QLatin1String("_conversation_id")).toString().trimmed();
    if (!fromArguments.isEmpty())
        return fromArguments;
    return context.conversationId.trimmed();
}

void attachResultForModel(ToolResult *result, const QString &text)
{
    // A failed result is left untouched, so a message stored by failForModel isn't overwritten by
    // success text.
    if (!result || !result->ok)
        return;
    // Edits the caller's result directly: code that still needs these two texts must read them
    // before this call. Removing an absent key does nothing.
    result->data.remove(QLatin1String("before"));
    result->data.remove(QLatin1String("after"));
    // Replaces any text set earlier, so the last call wins.
    result->data.insert(kResultForModel, text);
}

ToolResult failForModel(int status, const QString &code, const QString &message)
{
    ToolResult result = ToolResult::fail(status, code, message);
    // Written directly because attachResultForModel refuses results that aren't ok.
    result.data.insert(kResultForModel, message);
    return result;
}

QString lockPathFor(WorkspaceService *workspace, const QString &path)
{
    // Without a workspace or with a blank path there is nothing to resolve, so the input itself
    // serves as the lock path.
    if (!workspace || path.trimmed().isEmpty())
        return path;
    // Locking on the resolved path lets different spellings of one file, such as a relative and an
    // absolute one, meet on the same lock when they resolve alike. Locking on the raw text would
    // let two edits of that file run side by side.
    const PathResolveResult resolved = workspace->resolvePath(path);
    // A path that can't be resolved still yields a lock path, its own text, so this helper reports
    // no error and the caller can't tell from the return value that resolving failed.
    return resolved.ok ? resolved.absolutePath : path;
}

} // namespace AgentToolSupport
