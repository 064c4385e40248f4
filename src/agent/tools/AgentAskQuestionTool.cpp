/*
 * Turns a question set into a failed result whose error carries the questions, so the asking
 * happens outside the tool and nothing here waits.
 */
#include "agent/tools/AgentAskQuestionTool.h"

#include "agent/tools/AgentToolSupport.h"

#include <QJsonArray>
#include <QJsonValue>

ToolDefinition AgentAskQuestionTool::definition() const
{
    return AgentToolSupport::baseDef(QStringLiteral("ASK_QUESTION"), {}, {},
                                     QStringLiteral("agent"), 5000, false);
}

ToolResult AgentAskQuestionTool::execute(const QJsonObject &arguments,
                                         const ToolExecutionContext &)
{
    const QJsonValue title = arguments.value(QLatin1String("title"));
    const QJsonValue questions = arguments.value(QLatin1String("questions"));
    // A title that is not a string becomes an empty one and questions that are not an array become
    // an empty array, so both fields keep one type; the call as received stays beside them under
    // arguments.
    const QJsonObject record {
        {QStringLiteral("permission"), QStringLiteral("agent.ask_question")},
        {QStringLiteral("title"), title.isString() ? title.toString() : QString()},
        {QStringLiteral("questions"), questions.isArray() ? questions.toArray() : QJsonArray()},
        {QStringLiteral("interaction"), QStringLiteral("ask_question")},
        {QStringLiteral("arguments"), arguments},
    };
    return ToolResult::fail(403, makeToolError(QStringLiteral("permission_requires_ask"),
                                               QStringLiteral("User question requires an answer"),
                                               QString(), record, false));
}
