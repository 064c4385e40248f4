/*
 * Answers each model step from the plan the request carries, so the plan and the step index alone
 * decide the reply, apart from fresh call ids. A step holds either a tool_calls array or a single
 * tool name, and both forms become tool calls through makeCall. An index at or past the end
 * finishes the run; an empty plan or a tool without a name gives an error code instead.
 */
#include "model/ScriptedModelProvider.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QUuid>

namespace {

ModelToolCall makeCall(const QString &tool, const QJsonValue &input)
{
    ModelToolCall call;
    call.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    call.name = tool; // passed on with any surrounding blanks
    call.arguments = input.toObject(); // a non-object gives the empty object
    return call;
}

} // namespace

QString ScriptedModelProvider::name() const
{
    return QStringLiteral("scripted");
}

void ScriptedModelProvider::requestNext(const ModelRequest &request, Done done)
{
    // Without a callback nobody could receive the answer, and nextSync has no other effect to
    // miss. With one, it runs on the calling thread before this method returns.
    if (!done)
        return;
    done(nextSync(request));
}

ModelResponse ScriptedModelProvider::nextSync(const ModelRequest &request)
{
    ModelResponse response;
    const QJsonArray &plan = request.plan;
    if (plan.isEmpty()) {
        response.errorCode = QStringLiteral("plan_required");
        response.errorMessage = QStringLiteral(
            "Scripted provider requires input.plan array until a live model is configured");
        return response;
    }
    const qsizetype count = plan.size();
    // Finishing takes one request more than the plan has steps: with 3 steps, indexes 0 to 2 run
    // tools and index 3 ends the run.
    if (request.stepIndex >= count) {
        response.ok = true;
        response.finished = true;
        response.content = QStringLiteral("Scripted plan completed (%1 steps).").arg(count);
        return response;
    }
    const int index = request.stepIndex;
    // at() answers Undefined outside the array, so a negative index reads as an empty step.
    const QJsonObject step = plan.at(index).toObject();
    const QJsonArray calls = step.value(QStringLiteral("tool_calls")).toArray();

    // A missing, non-array or empty tool_calls lands here. When the array has entries, it wins and
    // the step's own tool field is ignored.
    if (calls.isEmpty()) {
        const QString tool = step.value(QStringLiteral("tool")).toString();
        // Trimming serves the test only. A tool that is not a string reads as empty and is refused
        // too.
        if (tool.trimmed().isEmpty()) {
            response.errorCode = QStringLiteral("invalid_plan_step");
            response.errorMessage = QStringLiteral("plan[%1].tool is required").arg(index);
            return response;
        }
        response.toolCalls.append(makeCall(tool, step.value(QStringLiteral("input"))));
        response.ok = true;
        response.content = QStringLiteral("Executing scripted step %1/%2").arg(index + 1).arg(count);
        return response;
    }

    for (const QJsonValue &element : calls) {
        const QJsonObject entry = element.toObject();
        const QString tool = entry.value(QStringLiteral("tool")).toString();
        if (tool.trimmed().isEmpty()) {
            response.errorCode = QStringLiteral("invalid_plan_step");
            response.errorMessage =
                QStringLiteral("plan[%1].tool_calls entry is missing tool").arg(index);
            return response;
        }
        response.toolCalls.append(makeCall(tool, entry.value(QStringLiteral("input"))));
    }
    response.ok = true;
    response.content = QStringLiteral("Executing scripted step %1/%2 (%3 tools)")
                           .arg(index + 1)
                           .arg(count)
                           .arg(response.toolCalls.size());
    return response;
}
