/*
 * Moves agent runs forward one tick at a time and reports them on the event bus. Streamed output
 * of the cloud provider is published under its task id, with tool data redacted first, and is
 * copied to the parent task when the run belongs to a subagent. Timers carry a task id and look
 * the run up when they fire, so one that outlives its run does nothing. Shutdown follows a fixed
 * order: worker notices are shut off, runs and their tool calls are cancelled, and only then is
 * the thread pool waited for. The rest supplies what runs need, such as context estimates, tool
 * lists per mode and the watching of context files.
 */
#include "agent/AgentEngine.h"

#include "agent/AgentEngineTexts.h"
#include "agent/AgentModeStore.h"
#include "agent/ContextWatcher.h"
#include "agent/PermissionEngine.h"
#include "core/AppLog.h"
#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "core/ThreadHop.h"
#include "model/AgentV1ModelProvider.h"
#include "model/ModelMessageMarkers.h"
#include "model/ScriptedModelProvider.h"
#include "settings/AppSettings.h"
#include "shell/ShellSessionService.h"
#include "tools/ToolExecutionContext.h"
#include "tools/ToolRegistry.h"
#include "tools/ToolSecrets.h"
#include "workspace/WorkspaceService.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

AgentEngine::AgentEngine(EventBus *bus, ToolRegistry *tools, TaskManager *tasks,
                         AppSettings *settings, PermissionEngine *permissions, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_tools(tools)
    , m_tasks(tasks)
    , m_settings(settings)
    , m_permissions(permissions)
    , m_scriptedProvider(std::make_unique<ScriptedModelProvider>())
    , m_cloudProvider(std::make_unique<AgentV1ModelProvider>(settings, nullptr))
    , m_toolPool(new QThreadPool)
{
    m_toolPool->setMaxThreadCount(clampToolThreads(QThread::idealThreadCount()));
    m_toolPool->setObjectName(QStringLiteral("AgentToolPool"));
    m_cloudModel = m_cloudProvider.get();
    // Allowlist pre-checks are judged against the same grants the pipeline checks.
    m_cloudProvider->setPermissionEngine(m_permissions);
    // Workers reach the engine through this pointer. shutDownRuns clears it under the gate's
    // mutex, which is how late notices are dropped.
    m_postGate->engine = this;
    if (m_permissions)
        connect(m_permissions, &PermissionEngine::askResolved, this, &AgentEngine::onPermissionAskResolved);
    // Before the session layer records the running conversations: the engine is built
    // first, so this runs first, and it leaves the runs in place for that record.
    if (QCoreApplication *app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, [this]() {
            ThreadHop::beginShutdown();
            shutDownRuns();
        });
    }
    // Uses m_bus without testing it, so each slot calling this must check the bus first. The
    // payload is redacted once and the same copy goes to the task and to the parent. Unlike
    // publish(), it offers every event to the mirror, so a parent also sees a subagent's tokens
    // and thinking.
    const auto republish = [this](const char *type, const QString &taskId,
                                  const QJsonObject &given) {
        const QJsonObject payload = forTheBus(QString::fromLatin1(type), given);
        m_bus->publish(QString::fromLatin1(type), taskId, payload);
        mirrorSubagentProgress(taskId, QString::fromLatin1(type), payload);
    };
    AgentV1ModelProvider *cloud = m_cloudProvider.get();
    connect(cloud, &AgentV1ModelProvider::tokenDelta, this,
            [this, republish](const QString &taskId, const QString &delta) {
                if (m_bus && !taskId.isEmpty() && !delta.isEmpty())
                    republish(EventTypes::AgentToken, taskId,
                              QJsonObject{{QStringLiteral("delta"), delta}});
            });
    connect(cloud, &AgentV1ModelProvider::thinkingDelta, this,
            [this, republish](const QString &taskId, const QString &delta) {
                if (m_bus && !taskId.isEmpty() && !delta.isEmpty())
                    republish(EventTypes::AgentThinking, taskId,
                              QJsonObject{{QStringLiteral("delta"), delta}});
            });
    connect(cloud, &AgentV1ModelProvider::toolPartial, this,
            [this, republish](const QString &taskId, const QString &toolCallId,
                              const QString &toolName, const QString &argumentsRaw) {
                // A partial call is of no use without a tool name, but an empty call id is let
                // through.
                if (!m_bus || taskId.isEmpty() || toolName.isEmpty())
                    return;
                republish(EventTypes::AgentToolPartial, taskId,
                          QJsonObject{{QStringLiteral("tool_call_id"), toolCallId},
                                      {QStringLiteral("tool"), toolName},
                                      {QStringLiteral("arguments_raw"), argumentsRaw},
                                      {QStringLiteral("type"), QStringLiteral("partial_tool_call")}});
            });
    // Carries no data and is not mirrored: a subagent's heartbeat shows up under its own task
    // only.
    connect(cloud, &AgentV1ModelProvider::heartbeat, this, [this](const QString &taskId) {
        if (m_bus && !taskId.isEmpty())
            m_bus->publish(QString::fromLatin1(EventTypes::AgentHeartbeat), taskId, {});
    });
    if (m_settings) {
        connect(m_settings, &AppSettings::aiSettingsChanged, this, &AgentEngine::revokeStaleGrants);
        connect(m_settings, &AppSettings::preferenceChanged, this, &AgentEngine::revokeStaleGrants);
    }
}

// Live runs are dropped without events or `finished`: the session layer still has to
// find their conversations running when it records them at quit.
AgentEngine::~AgentEngine()
{
    shutDownRuns();
    {
        // A preparation still reading the assembler would read freed memory. Each one ends
        // on its own: the assembly is bounded and each hook run has its time-out.
        QMutexLocker lock(&m_poolJobs->mutex);
        // The count is tested again after each wake-up, since a wait can return without it having
        // reached zero. It falls as the tickets from poolTicket are dropped.
        while (m_poolJobs->running > 0)
            m_poolJobs->idle.wait(&m_poolJobs->mutex);
    }
    // The destructor of QThreadPool waits for its threads without a limit, so deleting a busy pool
    // could hang the exit. That is why the pool is a raw pointer and may be left behind.
    if (m_toolPool->activeThreadCount() == 0)
        delete m_toolPool;
    else
        AppLog::warn(QStringLiteral("Agent tool pool still busy at exit; left running"));
    m_toolPool = nullptr;
    m_runs.clear();
}

// Counts a job as running for as long as a copy of the ticket exists. The pointer inside is null
// and only the deleter matters: shared_ptr runs it even for null, when the last copy goes, on
// whichever thread that happens. A live ticket therefore tests as false. The deleter holds its own
// reference to the counter, which thus outlives the engine if need be.
std::shared_ptr<void> AgentEngine::poolTicket() const
{
    const std::shared_ptr<PoolJobs> jobs = m_poolJobs;
    {
        QMutexLocker lock(&jobs->mutex);
        ++jobs->running;
    }
    return std::shared_ptr<void>(nullptr, [jobs](void *) {
        QMutexLocker lock(&jobs->mutex);
        if (--jobs->running == 0)
            jobs->idle.wakeAll();
    });
}

void AgentEngine::shutDownRuns()
{
    // Called when the application is about to quit and again from the destructor; the second call
    // returns here.
    if (m_shutDown)
        return;
    m_shutDown = true;
    {
        // From here on no worker posts a notice: nothing of a run is published any more.
        QMutexLocker lock(&m_postGate->mutex);
        m_postGate->engine = nullptr;
    }
    for (const RunPtr &run : std::as_const(m_runs)) {
        // Runs are only asked to stop. They stay in m_runs with their phase untouched, so they can
        // still be found as running afterwards.
        if (run->cancelToken)
            run->cancelToken->requestCancel();
        if (m_tools) {
            for (const QString &id : std::as_const(run->runningToolCallIds)) {
                if (!id.isEmpty())
                    m_tools->cancel(id);
            }
        }
    }
    // Jobs not yet started are dropped first, leaving only those already running to wait for.
    // Cancelling came before this so that they can end early; some may still be running when the
    // wait gives up, and the destructor checks for that.
    m_toolPool->clear();
    m_toolPool->waitForDone(m_shutdownWaitMs);
}

void AgentEngine::setWorkspace(WorkspaceService *workspace)
{
    m_workspace = workspace;
    m_promptAssembler.setWorkspace(workspace);
    AgentModeStore::instance()->setWorkspaceRoot(workspace ? workspace->root() : QString());
    // The watcher watches through its workspace's watch: another workspace gets a new one.
    if (m_contextWatcher && workspace && m_contextWatcherWatch != workspace->workspaceWatch()) {
        delete m_contextWatcher;
        m_contextWatcher = nullptr;
    }
    // Covers both the first workspace and the one whose watcher was just deleted. The watch is
    // remembered so that the next call can tell whether it changed.
    if (!m_contextWatcher && workspace) {
        m_contextWatcherWatch = workspace->workspaceWatch();
        m_contextWatcher = new ContextWatcher(*workspace->workspaceWatch(), this);
        connect(m_contextWatcher, &ContextWatcher::contextChanged, this,
                &AgentEngine::onContextChanged);
    }
    // A workspace with the same watch reuses the watcher. A null workspace keeps it too and is
    // passed on to it.
    if (m_contextWatcher)
        m_contextWatcher->setWorkspace(workspace);
}

void AgentEngine::setGitService(GitService *git)
{
    m_git = git;
    m_promptAssembler.setGitService(git);
}

void AgentEngine::setConversationStore(ConversationStore *store)
{
    m_conversationStore = store;
}

void AgentEngine::setMcpManager(McpManager *mcp)
{
    m_mcp = mcp;
    m_promptAssembler.setMcpManager(mcp);
}

void AgentEngine::setHooksService(HooksService *hooks)
{
    m_hooks = hooks;
    m_promptAssembler.setHooksService(hooks);
}

void AgentEngine::setShellSessions(ShellSessionService *shellSessions)
{
    m_shellSessions = shellSessions;
    if (shellSessions)
        m_promptAssembler.setTerminalsFolder(shellSessions->terminalsFolder());
}

void AgentEngine::setEnsureFreshAccess(EnsureFreshAccess callback)
{
    // Copied before the provider's call, because the move there leaves the parameter unspecified.
    m_ensureFreshAccess = callback;
    m_cloudProvider->setEnsureFreshAccess(std::move(callback));
}

// Goes further than flushContextChange, which drops the assembler's cache and publishes an event:
// this also empties the set of conversations and refreshes the watches, but publishes nothing.
void AgentEngine::invalidatePromptContext()
{
    m_promptAssembler.invalidateContextCache();
    m_fullContextConversations.clear();
    if (m_contextWatcher)
        m_contextWatcher->refreshWatches();
}

// A burst of file changes gives one invalidation and one event, naming the last path.
void AgentEngine::onContextChanged(const QString &path)
{
    m_pendingContextPath = path;
    if (!m_contextChangeTimer) {
        m_contextChangeTimer = new QTimer(this);
        m_contextChangeTimer->setSingleShot(true);
        connect(m_contextChangeTimer, &QTimer::timeout, this, &AgentEngine::flushContextChange);
    }
    // Starting a running timer restarts it, so the 150 ms count from the last change. Changes at
    // 0, 100 and 200 ms give one event at about 350 ms; a stream without such a pause keeps
    // putting it off.
    m_contextChangeTimer->start(150);
}

void AgentEngine::flushContextChange()
{
    const QString path = std::exchange(m_pendingContextPath, QString());
    m_promptAssembler.invalidateContextCache();
    if (m_bus)
        m_bus->publish(QString::fromLatin1(EventTypes::AgentContextChanged), QString(),
                       QJsonObject{{QStringLiteral("path"), path}});
}

int AgentEngine::activeRunCount() const
{
    // A task still being prepared counts as active, just like a run.
    return int(m_runs.size() + m_preparingTasks.size());
}

bool AgentEngine::isCloudProvider(const QString &provider)
{
    return provider == QLatin1String("vorlix") || provider == QLatin1String("dudi_r");
}

IModelProvider *AgentEngine::providerByName(const QString &name) const
{
    if (isCloudProvider(name))
        return m_cloudModel;
    // Any name that is not a cloud provider's, the empty one included, ends up here, so an unknown
    // name gives no null.
    return m_scriptedProvider.get();
}

int AgentEngine::clampToolThreads(int idealCount)
{
    // At least one thread, or no tool would ever run, and at most eight: 16 cores give 8, 0 gives
    // 1.
    return std::clamp(idealCount, 1, 8);
}

QString AgentEngine::cutUtf16(const QString &text, qsizetype n)
{
    if (n <= 0)
        return QString();
    if (text.size() <= n)
        return text;
    // Cutting between the two halves of a surrogate pair would leave an invalid character, so the
    // cut moves back by one. For "ab" followed by an emoji (4 units) and n = 3, unit 2 is a high
    // surrogate and the result is "ab".
    qsizetype end = n;
    if (text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end);
}

AgentEngine::RunPtr AgentEngine::findRun(const QString &taskId) const
{
    return m_runs.value(taskId);
}

// Tool arguments and results leave the engine as the model sees them: with likely secrets
// removed. Everything else is published as given.
QJsonObject AgentEngine::forTheBus(const QString &type, const QJsonObject &payload)
{
    static const QSet<QString> kToolData{
        QString::fromLatin1(EventTypes::AgentToolPlanned),
        QString::fromLatin1(EventTypes::AgentToolPartial),
        QString::fromLatin1(EventTypes::AgentToolFinished),
    };
    return kToolData.contains(type) ? redactToolData(payload) : payload;
}

void AgentEngine::publish(const QString &type, const RunState &run, const QJsonObject &payload)
{
    if (!m_bus)
        return;
    QJsonObject stamped = forTheBus(type, payload);
    // Iteration and provider replace values of the same name in the payload; phase alone yields to
    // one the caller gave.
    stamped.insert(QStringLiteral("iteration"), run.iteration);
    // "agent.summarization" carries its own "phase", which the chat page reads.
    if (!payload.contains(QStringLiteral("phase")))
        stamped.insert(QStringLiteral("phase"), run.phase);
    stamped.insert(QStringLiteral("provider"), run.provider);
    // Taken before the event goes out: run is a reference, and a subscriber could cause the run to
    // be dropped. Nothing after the publish reads it, and the mirror looks the run up again by id.
    const QString taskId = run.taskId;
    const bool mirror = run.isSubagent && !run.parentTaskId.isEmpty();
    m_bus->publish(type, taskId, stamped);
    // Only steps and outcomes reach the parent this way; a subagent's context usage, for one,
    // stays under its own task.
    static const QSet<QString> kMirrored{
        QString::fromLatin1(EventTypes::AgentToolPlanned),
        QString::fromLatin1(EventTypes::AgentToolFinished),
        QString::fromLatin1(EventTypes::AgentIteration),
        QString::fromLatin1(EventTypes::AgentStarted),
        QString::fromLatin1(EventTypes::AgentCompleted),
        QString::fromLatin1(EventTypes::AgentFailed),
        QString::fromLatin1(EventTypes::AgentCancelled),
        QString::fromLatin1(EventTypes::AgentWaitingPermission),
    };
    if (mirror && kMirrored.contains(type))
        mirrorSubagentProgress(taskId, type, stamped);
}

void AgentEngine::mirrorSubagentProgress(const QString &taskId, const QString &type,
                                         const QJsonObject &payload)
{
    if (!m_bus || taskId.isEmpty())
        return;
    // The run must still be in m_runs: an event published after its removal is not mirrored.
    const RunPtr run = findRun(taskId);
    if (!run || !run->isSubagent || run->parentTaskId.isEmpty())
        return;
    QJsonObject mirrored = payload;
    mirrored.insert(QStringLiteral("child_task_id"), taskId);
    mirrored.insert(QStringLiteral("parent_event"), type);
    if (!run->parentToolCallId.isEmpty())
        mirrored.insert(QStringLiteral("parent_tool_call_id"), run->parentToolCallId);
    if (!mirrored.contains(QStringLiteral("conversation_id")) && !run->conversationId.isEmpty())
        mirrored.insert(QStringLiteral("conversation_id"), run->conversationId);
    // Sent straight to the bus under the parent's id, not through publish(), so progress climbs
    // one level only. A subagent of a subagent is not reported to the topmost task.
    m_bus->publish(QString::fromLatin1(EventTypes::AgentSubagentProgress), run->parentTaskId,
                   mirrored);
}

int AgentEngine::estimatePayloadTokens(const RunState &run) const
{
    qint64 estimate = estimateTokens(run.messages);
    if (isCloudProvider(run.provider)) {
        const QByteArray schema =
            QJsonDocument(openaiToolsSchema(run.allowedTools)).toJson(QJsonDocument::Compact);
        // Four bytes are taken as one token, so 8000 bytes of schema add 2000. The schema is
        // counted for cloud providers only.
        estimate += schema.size() / 4;
    }
    // Summed in 64 bits and capped, so a huge history cannot turn into a negative int.
    const int e = int(std::min<qint64>(estimate, std::numeric_limits<int>::max()));
    // The server's own count of the last prompt is better than ours until a summary
    // shrank the history below it.
    const int reported = run.lastUsage.value(QStringLiteral("prompt_tokens")).toInt();
    // With an estimate of 900 and a reported 1200 the answer is 1200, but 900 once a summary has
    // set lastSummaryTokens. Without usage data the reported count is 0 and the estimate stands.
    if (e < reported && run.lastSummaryTokens < 0)
        return reported;
    return e;
}

int AgentEngine::contextWindowTokensForRun(const RunState &run) const
{
    return contextWindowTokensFromUsage(run.lastUsage);
}

QJsonArray AgentEngine::openaiToolsSchema(const QList<QString> &names) const
{
    return m_tools ? m_tools->openaiToolsSchema(names) : QJsonArray();
}

void AgentEngine::publishContextUsage(const RunState &run)
{
    const qint64 chars = estimateMessagesChars(run.messages);
    const int max = contextWindowTokensForRun(run);
    const int est = estimatePayloadTokens(run);
    // An unknown window (0) gives 0 percent instead of a division by zero. The factor 100.0 makes
    // the product a double, so a large estimate cannot overflow; 25000 of 200000 gives 12.5.
    const double percent = max > 0 ? est * 100.0 / max : 0.0;
    publish(QString::fromLatin1(EventTypes::AgentContextUsage), run,
            QJsonObject{{QStringLiteral("est_tokens"), est},
                        {QStringLiteral("max_tokens"), max},
                        {QStringLiteral("percent"), percent},
                        {QStringLiteral("chars"), chars}});
}

void AgentEngine::scheduleTick(const QString &taskId, int delayMs)
{
    // Even a delay of 0 goes through the event loop, so the caller finishes first. With the engine
    // as context, the timer is dropped if the engine is destroyed.
    QTimer::singleShot(delayMs, this, [this, taskId]() { tick(taskId); });
}

void AgentEngine::tick(const QString &taskId)
{
    const RunPtr run = findRun(taskId);
    if (!run || run->phase == Finished)
        return;
    // Looked at before the phase, so a cancelled run starts no further model step and polls no
    // child.
    if (run->cancelRequested) {
        completeError(*run, AgentEngineTexts::kCancelled, AgentEngineTexts::kCancelledMessage);
        return;
    }
    // In the remaining phases a tick does nothing, which makes an extra or early one harmless.
    if (run->phase == ReadyForModel)
        runModelStep(run);
    else if (run->phase == WaitingForChildren)
        pollChild(run);
}

QStringList AgentEngine::modeAllowedTools(const QString &mode)
{
    // An empty mode counts as "agent". ApplyPatch stands beside Write and StrReplace here;
    // AgentEditSurface::applyToAllowlist is what drops one or the other for a given model.
    if (mode.isEmpty() || mode == QLatin1String("agent") || mode == QLatin1String("debug"))
        return {QStringLiteral("Shell"),          QStringLiteral("Read"),
                QStringLiteral("Write"),          QStringLiteral("StrReplace"),
                QStringLiteral("ApplyPatch"),     QStringLiteral("Delete"),
                QStringLiteral("Grep"),           QStringLiteral("Glob"),
                QStringLiteral("Ls"),             QStringLiteral("TodoWrite"),
                QStringLiteral("ReadTodos"),      QStringLiteral("ReadLints"),
                QStringLiteral("SwitchMode"),     QStringLiteral("AskQuestion"),
                QStringLiteral("Task"),           QStringLiteral("Await"),
                // A background shell the run starts may wait for input it must type.
                QStringLiteral("WriteShellStdin"),
                QStringLiteral("WebSearch"),      QStringLiteral("WebFetch"),
                QStringLiteral("SemanticSearch"), QStringLiteral("EditNotebook"),
                QStringLiteral("CreatePlan"),     QStringLiteral("GetDynamicTools"),
                QStringLiteral("CallDynamicTool"), QStringLiteral("ComputerUse"),
                QStringLiteral("ApplyAgentDiff")};
    // Offers no shell and no tool that edits files.
    if (mode == QLatin1String("ask") || mode == QLatin1String("chat"))
        return {QStringLiteral("Read"),      QStringLiteral("Grep"),
                QStringLiteral("Glob"),      QStringLiteral("SemanticSearch"),
                QStringLiteral("WebSearch"), QStringLiteral("WebFetch"),
                QStringLiteral("ReadLints"), QStringLiteral("Ls"),
                QStringLiteral("AskQuestion"), QStringLiteral("SwitchMode"),
                QStringLiteral("GetDynamicTools")};
    // Edit tools are included, but neither Shell nor Task.
    if (mode == QLatin1String("plan"))
        return {QStringLiteral("Read"),        QStringLiteral("Grep"),
                QStringLiteral("Glob"),        QStringLiteral("SemanticSearch"),
                QStringLiteral("WebSearch"),   QStringLiteral("WebFetch"),
                QStringLiteral("ReadLints"),   QStringLiteral("Ls"),
                QStringLiteral("Write"),       QStringLiteral("StrReplace"),
                QStringLiteral("ApplyPatch"),  QStringLiteral("Delete"),
                QStringLiteral("AskQuestion"), QStringLiteral("SwitchMode"),
                QStringLiteral("TodoWrite"),   QStringLiteral("CreatePlan"),
                QStringLiteral("EditNotebook")};
    // An unrecognised mode gets no tools at all, instead of falling back to the full list. The
    // comparison is case-sensitive, so "Agent" lands here too.
    return {};
}

QString AgentEngine::toolLoopNudgeMarker()
{
    return ModelMessageMarkers::toolLoopNudge();
}

QString AgentEngine::emptyContinueReminder()
{
    return QStringLiteral(
        "<system_reminder>Please continue. Respond to the user or make tool calls.</system_reminder>");
}
