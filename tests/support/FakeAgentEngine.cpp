/*
 * Drives a model provider through a conversation in rounds. ask() records a request and sends it;
 * onResponse() records the answer and, if it has tool calls, adds the assistant message and queues
 * the calls. releaseTools() then runs them, adds their results to m_request and asks for the next
 * step. The loop stops at an answer that failed, is finished or has no tool calls.
 */
#include "FakeAgentEngine.h"

#include "tools/ToolResultText.h"
#include "tools/ToolUtils.h"

#include <QTimer>

FakeAgentEngine::FakeAgentEngine(IModelProvider *provider, QObject *parent)
    : QObject(parent), m_provider(provider)
{
    m_runner = [](const ModelToolCall &) {
        return ToolResult::success({{QStringLiteral("result_for_model"), QStringLiteral("ok")}});
    };
}

void FakeAgentEngine::start(const ModelRequest &request)
{
    m_request = request;
    ask(m_request);
}

void FakeAgentEngine::sendUser(const QString &text)
{
    ModelMessage user;
    user.role = QStringLiteral("user");
    user.content = text;
    m_request.messages.append(user);
    ++m_request.stepIndex;
    ask(m_request);
}

void FakeAgentEngine::ask(const ModelRequest &request)
{
    requests.append(request);
    QPointer<FakeAgentEngine> self(this);
    m_inCall = true;
    // The guarded pointer drops an answer that comes after this object has been deleted.
    m_provider->requestNext(request, [self](const ModelResponse &response) {
        if (self)
            self->onResponse(response);
    });
    m_inCall = false;
}

void FakeAgentEngine::onResponse(const ModelResponse &response)
{
    responses.append(response);
    // True only when the provider answers before requestNext() returns, as ask() clears the flag
    // right after it.
    answeredInCall.append(m_inCall);
    // Emitted before the calls are queued, so a directly connected slot can still call
    // setHoldTools() for this round.
    emit responded(response);
    if (!response.ok || response.finished || response.toolCalls.isEmpty())
        return;
    ModelMessage assistant;
    assistant.role = QStringLiteral("assistant");
    assistant.content = response.content;
    assistant.toolCalls = response.toolCalls;
    assistant.reasoning = response.reasoning;
    m_request.messages.append(assistant);
    m_waiting = response.toolCalls;
    if (!m_hold) {
        // Tools run off the provider's callback, as on the engine's tool pool.
        QTimer::singleShot(0, this, &FakeAgentEngine::releaseTools);
    }
}

void FakeAgentEngine::releaseTools()
{
    // Emptied before running, because the provider may answer inside ask() and queue the next
    // round. It also makes a late timer or a second release harmless: it finds nothing and
    // returns.
    const QList<ModelToolCall> calls = std::exchange(m_waiting, {});
    if (calls.isEmpty())
        return;
    runTools(calls);
}

void FakeAgentEngine::runTools(const QList<ModelToolCall> &calls)
{
    for (const ModelToolCall &call : calls)
        m_request.messages.append(toolMessage(call, m_runner(call)));
    // One step per round, not per call: three calls at step 1 add three messages and lead to step
    // 2.
    ++m_request.stepIndex;
    ask(m_request);
}

ModelMessage FakeAgentEngine::toolMessage(const ModelToolCall &call, ToolResult result)
{
    // A path set by the tool itself wins, even an empty one; otherwise it comes from the call's
    // arguments.
    if (!result.data.contains(QStringLiteral("path"))) {
        QString path = call.arguments.value(QStringLiteral("path")).toString();
        if (path.isEmpty())
            path = call.arguments.value(QStringLiteral("target_directory")).toString();
        if (!path.isEmpty())
            result.data.insert(QStringLiteral("path"), path);
    }
    ModelMessage message;
    message.role = QStringLiteral("tool");
    message.toolCallId = call.id;
    message.toolFailed = !result.ok;
    message.toolErrorCode = result.errorCode;
    static const QStringList plainErrorTools{QStringLiteral("ApplyPatch"), QStringLiteral("StrReplace"),
                                             QStringLiteral("Delete"), QStringLiteral("Ls")};
    // For these tools a failure with a message is sent as bare text; a failure without one takes
    // the general form below.
    if (!result.ok && !result.errorMessage.isEmpty() && toolNameInList(plainErrorTools, call.name))
        message.content = result.errorMessage;
    else
        message.content = toolResultContentForModel(result);
    return message;
}
