// What one finished tool call tells the model, the clients and the turn's closing text.
#include "agent/AgentEngine.h"
#include "agent/AgentEngineDispatch.h"

#include "tools/ToolResult.h"
#include "tools/ToolResultText.h"
#include "tools/ToolUtils.h"

#include <algorithm>

// Builds the event body from the result exactly as given, so the caller must make its changes to
// the result first.
QJsonObject toolFinishedPayload(const ModelToolCall &call, const ToolResult &result, bool uiEarly)
{
    QJsonObject payload{{QStringLiteral("tool"), call.name},
                        {QStringLiteral("tool_call_id"), call.id},
                        {QStringLiteral("arguments"), call.arguments},
                        {QStringLiteral("ok"), result.ok},
                        {QStringLiteral("data"), result.data},
                        {QStringLiteral("error_code"), result.errorCode},
                        {QStringLiteral("error_message"), result.errorMessage}};
    // Both optional flags are written just when true; a reader has to take a missing key as false.
    if (uiEarly)
        payload.insert(QStringLiteral("ui_early"), true);
    const QJsonValue hide = result.data.value(QStringLiteral("hide_from_client"));
    if ((hide.isBool() && hide.toBool()) || isSmartModeHiddenBlock(result.errorCode))
        payload.insert(QStringLiteral("hide_from_client"), true);
    return payload;
}

// Gives the result to the model as a tool message tied to the call by its id. Changes are made on
// a copy, so the step record and the published event keep the original error code.
void AgentEngine::appendToolMessage(RunState &run, const ModelToolCall &call,
                                    const ToolResult &result)
{
    if (!isCloudProvider(run.provider))
        return;
    ToolResult copy = result;
    // A path reported by the tool wins; otherwise the call's path, then its target_directory, is
    // used.
    if (!copy.data.contains(QStringLiteral("path"))) {
        const QJsonValue path = call.arguments.value(QStringLiteral("path"));
        const QString text = path.isString()
            ? path.toString()
            : call.arguments.value(QStringLiteral("target_directory")).toString();
        if (!text.isEmpty())
            copy.data.insert(QStringLiteral("path"), text);
    }
    // The user's refusal reaches the server as the rejected outcome, not as a denied permission.
    if (!copy.ok && copy.errorCode == QLatin1String("permission_denied")
        && copy.data.value(QStringLiteral("rejected")).toBool())
        copy.errorCode = QStringLiteral("rejected");
    bool messageAlone = false;
    if (!copy.ok && !copy.errorMessage.isEmpty()) {
        // For these four tools the error message says all the model needs, so it goes out bare.
        // Other results, and failures without a message, go through the general formatter.
        for (const char *name : {"ApplyPatch", "StrReplace", "Delete", "Ls"})
            messageAlone = messageAlone || toolNamesEquivalent(call.name, QLatin1String(name));
    }
    ModelMessage message;
    message.role = QStringLiteral("tool");
    message.toolCallId = call.id;
    message.content = messageAlone ? copy.errorMessage : toolResultContentForModel(copy);
    // The content is only text: the codec needs these to send a failure as a failure.
    message.toolFailed = !copy.ok;
    message.toolErrorCode = copy.errorCode;
    const QJsonValue written = copy.data.value(QStringLiteral("bytes_written"));
    // Set for successes with a numeric count; a negative count becomes 0.
    if (copy.ok && written.isDouble())
        message.toolBytesWritten = std::max<qint64>(written.toInteger(), 0);
    run.messages.append(message);
    // Receives the adjusted copy, so a refusal by the user is counted under "rejected".
    noteToolLoop(run, call, copy);
}

// Keeps the latest text that was meant for the user: final_summary first, then message. A later
// call without text leaves the earlier one in place.
void AgentEngine::noteToolForTurnClosing(RunState &run, const ModelToolCall &call)
{
    if (call.name != QLatin1String("SendToUser") && call.name != QLatin1String("CommunicateUpdate")
        && call.name != QLatin1String("SendFinalSummary"))
        return;
    QString text = call.arguments.value(QStringLiteral("final_summary")).toString().trimmed();
    if (text.isEmpty())
        text = call.arguments.value(QStringLiteral("message")).toString().trimmed();
    if (!text.isEmpty())
        run.turnClosingText = text;
}
