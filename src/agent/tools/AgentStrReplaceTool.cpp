/*
 * Recasts the model's old_string/new_string call as the old_text/new_text arguments of the wrapped
 * m_replace tool, runs that tool under the file's lock, and adds wording for the model to the
 * outcome. On success, execute hands the result to attachStrReplaceResult, which reads the result
 * data and has strReplaceResultForModel word it. On failure, the wrapped tool's own error text is
 * used instead. The lock has to be taken before m_replace runs.
 */
#include "agent/tools/AgentStrReplaceTool.h"

#include "agent/tools/AgentToolSupport.h"
#include "agent/tools/AgentWriteTool.h"
#include "settings/PrefRuntime.h"
#include "workspace/FileOperationLock.h"

QString strReplaceResultForModel(const QString &path, qint64 replacements, bool replaceAll,
                                 bool staged, const QString &snippet)
{
    QString text;
    // For a.txt, 1 gives "1 occurrence in file a.txt has been updated." and 3 gives "3 occurrences
    // in file a.txt have been updated." All four values go into a single arg() call, so a path
    // that itself contains "%1" is not substituted again.
    if (replaceAll) {
        const bool one = replacements == 1;
        text = QStringLiteral("%1 %2 in file %3 %4 been updated.")
                   .arg(QString::number(replacements),
                        one ? QStringLiteral("occurrence") : QStringLiteral("occurrences"), path,
                        one ? QStringLiteral("has") : QStringLiteral("have"));
    } else {
        text = QStringLiteral("The file %1 has been updated.").arg(path);
    }
    if (staged)
        text += agentStagedNote();
    // Trimming serves only the blank test; the snippet is appended as it came, so its indentation
    // survives.
    if (!snippet.trimmed().isEmpty())
        text += QStringLiteral("\n\n") + snippet;
    return text;
}

void attachStrReplaceResult(ToolResult *result, const QJsonObject &calledWith)
{
    if (!result || !result->ok)
        return;
    const QJsonObject &data = result->data;
    // Only a JSON true counts: the string "true" gives the wording without a count.
    const QJsonValue replaceAll = calledWith.value(QLatin1String("replace_all"));
    AgentToolSupport::attachResultForModel(
        result,
        strReplaceResultForModel(data.value(QLatin1String("path")).toString(),
                                 data.value(QLatin1String("replacements")).toInteger(),
                                 replaceAll.isBool() && replaceAll.toBool(),
                                 data.value(QLatin1String("staged")).toBool(),
                                 data.value(QLatin1String("snippet")).toString()));
}

AgentStrReplaceTool::AgentStrReplaceTool(WorkspaceService *workspace, EventBus *bus,
                                         PendingWritesStore *pendingWrites,
                                         AgentChangeLedger *changes)
    : m_workspace(workspace)
    , m_replace(workspace, bus, pendingWrites, changes)
{
}

ToolDefinition AgentStrReplaceTool::definition() const
{
    return AgentToolSupport::baseDef(QStringLiteral("STR_REPLACE"), {QStringLiteral("fs.write")},
                                     {QStringLiteral("fs")}, QStringLiteral("file"), 30000, true);
}

ToolResult AgentStrReplaceTool::execute(const QJsonObject &arguments,
                                        const ToolExecutionContext &context)
{
    const QString path = AgentToolSupport::agentPathArg(arguments);
    // Refused before the lock, which needs a path to lock on.
    if (path.isEmpty()) {
        return ToolResult::fail(400, QStringLiteral("invalid_input"),
                                QStringLiteral("path is required (also accepts file_path / "
                                               "target_file)"));
    }
    QJsonObject forwarded = arguments;
    forwarded.insert(QStringLiteral("path"), path);
    // Only the model-facing names travel: an "old_text" of the caller's own is dropped.
    forwarded.remove(QLatin1String("old_text"));
    forwarded.remove(QLatin1String("new_text"));
    // An absent key stays absent, while an empty new_string is still passed on, so the wrapped
    // tool can tell the two apart.
    if (arguments.contains(QLatin1String("old_string")))
        forwarded.insert(QStringLiteral("old_text"), arguments.value(QLatin1String("old_string")));
    if (arguments.contains(QLatin1String("new_string")))
        forwarded.insert(QStringLiteral("new_text"), arguments.value(QLatin1String("new_string")));
    // The user's review setting decides, not the model.
    forwarded.insert(QStringLiteral("apply"), PrefRuntime::autoApplyWrites());

    // Held until execute returns, so the replacement and its result text fall under one lock.
    FileOperationLock::Guard guard(AgentToolSupport::lockPathFor(m_workspace, path));
    ToolResult result = m_replace.execute(forwarded, context);
    if (result.ok) {
        attachStrReplaceResult(&result, arguments);
    } else if (!result.errorMessage.isEmpty()) {
        result.data.insert(QStringLiteral("result_for_model"), result.errorMessage);
    }
    return result;
}
