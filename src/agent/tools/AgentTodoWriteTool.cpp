#include "agent/tools/AgentTodoWriteTool.h"

#include "agent/TodoStore.h"
#include "agent/tools/AgentToolSupport.h"

#include <QJsonArray>
#include <QJsonValue>

ToolDefinition AgentTodoWriteTool::definition() const
{
    return AgentToolSupport::baseDef(QStringLiteral("TODO_WRITE"), {}, {},
                                     QStringLiteral("agent"), 5000, false);
}

ToolResult AgentTodoWriteTool::execute(const QJsonObject &arguments, const ToolExecutionContext &)
{
    const QJsonValue conversation = arguments.value(QLatin1String("_conversation_id"));
    // A missing or non-string id becomes an empty string and is still passed on to the store.
    const QString conversationId = conversation.isString() ? conversation.toString().trimmed()
                                                           : QString();
    const QJsonValue mergeValue = arguments.value(QLatin1String("merge"));
    // Only a real JSON false replaces the list; the string "false" or the number 0 counts as
    // absent and merges.
    const bool merge = mergeValue.isBool() ? mergeValue.toBool() : true;
    const QJsonValue todosValue = arguments.value(QLatin1String("todos"));
    const QJsonArray todos = todosValue.isArray() ? todosValue.toArray() : QJsonArray();
    if (!merge && todos.size() < 2)
        return ToolResult::fail(400, QStringLiteral("invalid_input"),
                                QStringLiteral("Minimum 2 todos required when creating"));
    const QJsonArray written = TodoStore::instance()->write(conversationId, todos, merge);
    return ToolResult::success({{QStringLiteral("todos"), written}});
}
