/*
 * Answers for a tool that has only a name: the name given by the subclass goes into both the
 * definition and the 503 failure, and a call's arguments and context are ignored.
 */
#include "tools/UnavailableTool.h"

UnavailableTool::UnavailableTool(const QString &name) : m_name(name) {}

ToolDefinition UnavailableTool::definition() const
{
    ToolDefinition def;
    def.name = m_name;
    def.description = QStringLiteral("Not available yet.");
    // An object schema with empty properties declares no arguments.
    def.inputSchema = QJsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                                  {QStringLiteral("properties"), QJsonObject()}};
    return def;
}

ToolResult UnavailableTool::execute(const QJsonObject &, const ToolExecutionContext &)
{
    return ToolResult::fail(503, QStringLiteral("unavailable"),
                            QStringLiteral("Tool '%1' is not available yet").arg(m_name));
}
