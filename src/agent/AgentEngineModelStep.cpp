// One model step and the handling of its answer.
#include "agent/AgentEngine.h"
#include "agent/AgentEngineTexts.h"
#include "core/EventTypes.h"
#include "model/IModelProvider.h"
#include "model/ModelRequest.h"

#include <QPointer>

using namespace AgentEngineTexts;

void AgentEngine::runModelStep(const RunPtr &run)
{
    if (run->iteration >= run->maxSteps) {
        completeError(*run, kMaxIterations, kMaxIterationsMessage.arg(run->maxSteps));
        return;
    }
    injectBackgroundJobNotifications(*run);
    // A summarization in flight resumes the run itself.
    if (maybeStartBackgroundSummarization(*run))
        return;
    const QString taskId = run->taskId;
    publishContextUsage(*run);
    // Subscribers run inside publish and may have ended the run.
    if (findRun(taskId) != run || run->phase == Finished)
        return;
    ++run->iteration;
    publish(QString::fromLatin1(EventTypes::AgentIteration), *run, QJsonObject());
    if (findRun(taskId) != run || run->phase == Finished)
        return;
    IModelProvider *provider = providerByName(run->provider);
    if (!provider) {
        completeError(*run, kProviderMissing, kProviderMissingMessage);
        return;
    }
    ModelRequest request;
    request.prompt = run->prompt;
    request.messages = run->messages;
    request.plan = run->plan;
    request.stepIndex = std::max(0, run->iteration - 1);
    request.allowedTools = run->allowedTools;
    request.maxSteps = run->maxSteps;
    request.runId = taskId;
    request.conversationId = run->conversationId;
    request.wireModel = run->wireModel;
    request.fast = run->fast;
    request.effort = run->effort;
    request.optimizeFor = run->optimizeFor;
    request.selectedModel = run->selectedModel.isEmpty() ? run->wireModel : run->selectedModel;
    request.agentEnv = m_promptAssembler.agentEnvJson();
    run->phase = AwaitingModel;
    // The scripted provider answers inside this call; the run may be gone afterwards.
    QPointer<AgentEngine> self(this);
    provider->requestNext(request, [self, taskId](const ModelResponse &response) {
        if (self)
            self->onModelResponse(taskId, response);
    });
}

void AgentEngine::onModelResponse(const QString &taskId, const ModelResponse &response)
{
    const RunPtr run = findRun(taskId);
    if (!run || run->phase == Finished)
        return;
    if (run->cancelRequested || response.errorCode == kCancelled) {
        completeError(*run, kCancelled, kCancelledMessage);
        return;
    }
    if (!response.ok) {
        if (!response.usage.isEmpty())
            run->lastUsage = response.usage;
        completeError(*run, response.errorCode.isEmpty() ? kModelError : response.errorCode,
                      response.errorMessage.isEmpty() ? kModelErrorMessage
                                                      : response.errorMessage);
        return;
    }
    if (!response.usage.isEmpty())
        run->lastUsage = response.usage;
    run->lastAssistantText = response.content;
    run->emptyResponseRetries = 0;
    run->stallRetries = 0;
    if (response.finished || response.toolCalls.isEmpty()) {
        const QString text = response.content;
        if (isCloudProvider(run->provider) && !text.isEmpty()) {
            ModelMessage message;
            message.role = QStringLiteral("assistant");
            message.content = text;
            message.reasoning = response.reasoning;
            run->messages.append(message);
        }
        if (injectBackgroundJobNotifications(*run)) {
            run->phase = ReadyForModel;
            scheduleTick(taskId);
            return;
        }
        completeOk(*run, resolveFinalAssistantText(*run, text));
        return;
    }
    appendAssistantMessage(*run, response);
    executeToolCalls(run, response);
}

void AgentEngine::appendAssistantMessage(RunState &run, const ModelResponse &answer)
{
    if (!isCloudProvider(run.provider))
        return;
    ModelMessage message;
    message.role = QStringLiteral("assistant");
    message.content = answer.content;
    message.toolCalls = answer.toolCalls;
    message.reasoning = answer.reasoning;
    run.messages.append(message);
}

// Tool dispatch, subagent polling and background notices are not built yet.
void AgentEngine::executeToolCalls(const RunPtr &run, const ModelResponse &answer)
{
    if (answer.toolCalls.isEmpty()) {
        completeOk(*run, resolveFinalAssistantText(*run, answer.content));
        return;
    }
    completeError(*run, kUnavailable, kToolCallsUnavailable);
}

void AgentEngine::pollChild(const RunPtr &run)
{
    completeError(*run, kUnavailable, kSubagentsUnavailable);
}

bool AgentEngine::injectBackgroundJobNotifications(RunState &run)
{
    Q_UNUSED(run);
    return false;
}
