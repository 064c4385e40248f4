/*
 * Translates the model's argument names into those of FsGlobTool and lets it do the search:
 * glob_pattern, or pattern if that is empty, becomes pattern, and target_directory becomes path.
 * Other arguments pass through as given.
 */
#include "agent/tools/AgentGlobTool.h"

#include "agent/tools/AgentToolSupport.h"

AgentGlobTool::AgentGlobTool(WorkspaceService *workspace, PendingWritesStore *pendingWrites)
    : m_glob(workspace, pendingWrites)
{
}

ToolDefinition AgentGlobTool::definition() const
{
    return AgentToolSupport::baseDef(QStringLiteral("GLOB"), {QStringLiteral("fs.read")},
                                     {QStringLiteral("fs")}, QStringLiteral("search"), 30000, true);
}

ToolResult AgentGlobTool::execute(const QJsonObject &arguments,
                                  const ToolExecutionContext &context)
{
    QJsonObject forwarded = arguments;
    QString pattern = arguments.value(QLatin1String("glob_pattern")).toString();
    if (pattern.isEmpty())
        pattern = arguments.value(QLatin1String("pattern")).toString();
    if (!pattern.startsWith(QLatin1String("**/")) && !pattern.startsWith(QLatin1Char('/')))
        pattern.prepend(QLatin1String("**/"));
    forwarded.insert(QStringLiteral("pattern"), pattern);
    // Presence decides, not the value: an empty target_directory still replaces path.
    if (arguments.contains(QLatin1String("target_directory")))
        forwarded.insert(QStringLiteral("path"), arguments.value(QLatin1String("target_directory")));
    return m_glob.execute(forwarded, context);
}
