/*
 * Forwards calls from tests to the internals of the agent engine, with hardly any logic of its
 * own. The methods come in two shapes: those given a task id work on the run stored in the
 * engine's table, while those given a run work on the object the test passes in. An id without a
 * stored run does nothing or yields false or an empty value, so a test puts its run into the table
 * first, for example with insertRun.
 */
#pragma once

#include "agent/AgentEngine.h"
#include "model/IModelProvider.h"
#include "tools/ToolResult.h"

#include <QThreadPool>

#include <memory>

// Lets engine tests reach the run table and the steps that the task manager does not drive.
class AgentEngineTestAccess
{
public:
    using RunState = AgentEngine::RunState;

    static bool hasRun(const AgentEngine &engine, const QString &taskId)
    {
        return engine.m_runs.contains(taskId);
    }
    // Returns a copy, so changing it does not affect the engine. An unknown task gives a default
    // run, and hasRun tells the two cases apart.
    static RunState run(const AgentEngine &engine, const QString &taskId)
    {
        const auto found = engine.m_runs.value(taskId);
        return found ? *found : RunState();
    }
    // Works on the run passed in, which need not be in the table.
    static void completeError(AgentEngine &engine, RunState &run, const QString &code,
                              const QString &message)
    {
        engine.completeError(run, code, message);
    }
    // Ends the engine's own run of the task, as any path of the engine would.
    static void completeError(AgentEngine &engine, const QString &taskId, const QString &code,
                              const QString &message)
    {
        // The local shared pointer keeps the run alive for the whole call, even if ending it
        // removes the entry from the table.
        if (const auto found = engine.m_runs.value(taskId))
            engine.completeError(*found, code, message);
    }
    static void publish(AgentEngine &engine, const QString &type, const RunState &run,
                        const QJsonObject &payload)
    {
        engine.publish(type, run, payload);
    }
    // Stores a copy under the run's own taskId and replaces an entry that has the same id. Later
    // changes to the caller's object do not reach the engine, so tests read the state back with
    // run().
    static void insertRun(AgentEngine &engine, const RunState &run)
    {
        engine.m_runs.insert(run.taskId, std::make_shared<RunState>(run));
    }
    // Serves every non-cloud run from now on; the engine owns it.
    static void setScriptedProvider(AgentEngine &engine, std::unique_ptr<IModelProvider> provider)
    {
        engine.m_scriptedProvider = std::move(provider);
    }
    // Serves every "vorlix" and "dudi_r" run from now on; the test owns it and keeps it
    // alive as long as the engine.
    static void setCloudModel(AgentEngine &engine, IModelProvider *provider)
    {
        engine.m_cloudModel = provider;
    }
    static void tick(AgentEngine &engine, const QString &taskId) { engine.tick(taskId); }
    // One poll of the run's children, whatever its phase and cancellation.
    static void pollChild(AgentEngine &engine, const QString &taskId)
    {
        // Hands over the shared pointer itself, where the other calls by task id pass a reference
        // to the run.
        if (const auto found = engine.m_runs.value(taskId))
            engine.pollChild(found);
    }
    static bool injectBackgroundJobNotifications(AgentEngine &engine, RunState &run)
    {
        return engine.injectBackgroundJobNotifications(run);
    }
    static QString toolCallLoopSignature(const ModelToolCall &call)
    {
        return AgentEngine::toolCallLoopSignature(call);
    }
    // Passes an empty result each time, so between repeated calls only the tool call can differ.
    static void noteToolLoop(AgentEngine &engine, RunState &run, const ModelToolCall &call)
    {
        engine.noteToolLoop(run, call, ToolResult());
    }
    static void injectToolLoopNudge(AgentEngine &engine, RunState &run)
    {
        engine.injectToolLoopNudge(run);
    }
    // This is the engine's own pool, so settings changed through the pointer affect the tools it
    // runs.
    static QThreadPool *toolPool(const AgentEngine &engine) { return engine.m_toolPool; }
    static bool isLikelyInputTokenOverflow(const QString &code, const QString &message)
    {
        return AgentEngine::isLikelyInputTokenOverflow(code, message);
    }
    static int contextWindowTokensFromUsage(const QJsonObject &usage)
    {
        return AgentEngine::contextWindowTokensFromUsage(usage);
    }
    static qint64 estimateTokens(const QList<ModelMessage> &messages)
    {
        return AgentEngine::estimateTokens(messages);
    }
    static int estimatePayloadTokens(const AgentEngine &engine, const RunState &run)
    {
        return engine.estimatePayloadTokens(run);
    }
    // The stored run itself is changed.
    static bool maybeStartBackgroundSummarization(AgentEngine &engine, const QString &taskId)
    {
        const auto found = engine.m_runs.value(taskId);
        // False means either that the task has no stored run or that the engine declined to start.
        // Check hasRun first where the difference matters.
        return found && engine.maybeStartBackgroundSummarization(*found);
    }
    // Fills the run passed in. To see the effect on a stored run, a test has to work on that run
    // and not on a copy from run().
    static void fillCloudMessages(AgentEngine &engine, RunState &run,
                                  const AssembledPrompt &assembled)
    {
        engine.fillCloudMessages(run, assembled);
    }
    static bool applyConversationSummary(AgentEngine &engine, const QString &taskId,
                                         const QString &summary)
    {
        const auto found = engine.m_runs.value(taskId);
        // An unknown task gives false without reaching the engine, the same as a summary that was
        // not applied.
        return found && engine.applyConversationSummary(*found, summary);
    }
    static bool takeForceFullContext(AgentEngine &engine, const QString &conversationId)
    {
        return engine.m_promptAssembler.takeForceFullContext(conversationId);
    }
    static ContextWatcher *contextWatcher(const AgentEngine &engine)
    {
        return engine.m_contextWatcher;
    }
    // In milliseconds, and to be set before the engine shuts down.
    static void setShutdownWaitMs(AgentEngine &engine, int ms) { engine.m_shutdownWaitMs = ms; }
    // The call passed in stays as it is, and the adjusted one is the return value.
    static ModelToolCall injectConversationId(const AgentEngine &engine, const RunState &run,
                                              const ModelToolCall &call)
    {
        return engine.injectConversationId(run, call);
    }
    static void appendToolMessage(AgentEngine &engine, RunState &run, const ModelToolCall &call,
                                  const ToolResult &result)
    {
        engine.appendToolMessage(run, call, result);
    }
    static void noteToolForTurnClosing(RunState &run, const ModelToolCall &call)
    {
        AgentEngine::noteToolForTurnClosing(run, call);
    }
    // On a run of the table, which the call may end.
    static bool handleSingleToolResult(AgentEngine &engine, const QString &taskId,
                                       const ModelToolCall &call, const ToolResult &result)
    {
        // Held here for the length of the call, because the engine may drop the run from its table
        // while it handles the result.
        const auto found = engine.m_runs.value(taskId);
        return found && engine.handleSingleToolResult(*found, call, result);
    }
    static void executeToolCalls(AgentEngine &engine, const QString &taskId,
                                 const QList<ModelToolCall> &calls)
    {
        // Without a stored run none of the calls is executed, and the test gets no sign of it.
        if (const auto found = engine.m_runs.value(taskId))
            engine.executeToolCalls(*found, calls);
    }
    static void markPreparing(AgentEngine &engine, const QString &taskId)
    {
        // Adds only the id to the set of tasks in preparation. No run is created, so hasRun does
        // not change.
        engine.m_preparingTasks.insert(taskId);
    }
};
