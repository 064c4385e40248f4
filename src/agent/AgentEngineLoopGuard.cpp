// The guard against a model that repeats the same tool call.
#include "agent/AgentEngine.h"
#include "agent/AgentEngineTexts.h"
#include "tools/ToolResult.h"
#include "tools/ToolUtils.h"

#include <QDir>

#include <cmath>
#include <limits>

using namespace AgentEngineTexts;

namespace {

// Turns an argument into comparable text. Missing values, null, arrays and objects give an empty
// string, and a negative maxChars means no cut.
QString argumentText(const QJsonObject &arguments, const char *key, int maxChars = -1)
{
    const QJsonValue v = arguments.value(QLatin1String(key));
    QString text;
    if (v.isString()) {
        text = v.toString();
    } else if (v.isDouble()) {
        const double d = v.toDouble();
        // The range is checked before the conversion to int. So 10 becomes "10", while 2.5 or a
        // number beyond int becomes "0".
        const bool whole = d == std::floor(d) && d >= std::numeric_limits<int>::min()
            && d <= std::numeric_limits<int>::max();
        text = whole ? QString::number(int(d)) : QStringLiteral("0");
    } else if (v.isBool()) {
        text = v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    }
    return maxChars >= 0 ? AgentEngine::cutUtf16(text, maxChars) : text;
}

} // namespace

// The marker goes into the text so that stripToolLoopNudges can find the message again later.
QString AgentEngine::toolLoopNudgeReminder()
{
    return kToolLoopNudgeReminder.arg(toolLoopNudgeMarker());
}

// Calls with equal signatures count as the same call. Long texts are compared by their opening
// only, so two edits that differ after the first 240 characters of old_string and agree elsewhere
// share one signature.
QString AgentEngine::toolCallLoopSignature(const ModelToolCall &call)
{
    const QJsonObject &a = call.arguments;
    QString path = argumentText(a, "path");
    if (path.isEmpty())
        path = argumentText(a, "file_path");
    // Normalizing the separators first lets the checks below look for forward slashes only.
    path = QDir::fromNativeSeparators(path);
    const QString name = foldToolName(call.name);
    // Pages of one spilled output file are one call, whatever their offsets.
    if (path.contains(QLatin1String("/.vorlix/tool-output/"), Qt::CaseInsensitive)
        || path.startsWith(QLatin1String(".vorlix/tool-output/")))
        return name + QLatin1Char('\n') + path;
    // Absent arguments leave an empty line, so each value keeps its position and a pattern of "x"
    // is not confused with a query of "x".
    return QStringList{name,
                       path,
                       argumentText(a, "command", 240),
                       argumentText(a, "pattern", 240),
                       argumentText(a, "query", 240),
                       argumentText(a, "offset"),
                       argumentText(a, "limit"),
                       argumentText(a, "start"),
                       argumentText(a, "old_string", 240),
                       argumentText(a, "new_string", 240),
                       argumentText(a, "old_text", 240),
                       argumentText(a, "new_text", 240),
                       argumentText(a, "contents", 80)}
        .join(QLatin1Char('\n'));
}

// Counts over the whole run, so repeats need not be consecutive, and a call counts the same
// whether it succeeded or failed.
void AgentEngine::noteToolLoop(RunState &run, const ModelToolCall &call, const ToolResult &result)
{
    Q_UNUSED(result);
    const QString signature = toolCallLoopSignature(call);
    // A call without a name or arguments leaves only line breaks, which would lump unrelated calls
    // together.
    if (signature.trimmed().isEmpty())
        return;
    ++run.toolLoopCounts[signature];
}

// Runs from the end, so a removal does not shift the indexes still to be visited.
void AgentEngine::stripToolLoopNudges(RunState &run)
{
    const QString marker = toolLoopNudgeMarker();
    for (qsizetype i = run.messages.size() - 1; i >= 0; --i) {
        const ModelMessage &m = run.messages.at(i);
        if (m.role == QLatin1String("user") && m.content.contains(marker))
            run.messages.removeAt(i);
    }
}

// Acts from the third occurrence of a signature onward. The previous nudge is removed before the
// new one is appended, so repeated steps leave one nudge, at the end of the list.
void AgentEngine::injectToolLoopNudge(RunState &run)
{
    if (run.toolLoopCounts.isEmpty())
        return;
    int most = 0;
    for (const int count : std::as_const(run.toolLoopCounts))
        most = std::max(most, count);
    // Counts of 1 and 2 pass without a nudge.
    if (most <= 2)
        return;
    stripToolLoopNudges(run);
    ModelMessage nudge;
    nudge.role = QStringLiteral("user");
    nudge.content = toolLoopNudgeReminder();
    run.messages.append(nudge);
}
