#pragma once

#include "agent/SystemPromptAssembler.h"
#include "model/ModelMessage.h"
#include "model/ModelResponse.h"
#include "model/ModelToolCall.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWaitCondition>

#include <functional>
#include <memory>

class AgentV1ModelProvider;
class AppSettings;
class CancellationToken;
class ContextWatcher;
class QThreadPool;
class QTimer;
class ConversationStore;
class EventBus;
class GitService;
class HooksService;
class IModelProvider;
class McpManager;
class PermissionEngine;
class ScriptedModelProvider;
class ShellSessionService;
class TaskManager;
class ToolRegistry;
class WorkspaceService;
class WorkspaceWatch;
class AgentEngineTestAccess;
struct ChatHistoryMessage;
struct ToolResult;

// Runs agent turns: one run per "agent" task, advanced in small steps through the event
// loop and ended exactly once through completeOk or completeError.
class AgentEngine : public QObject
{
    Q_OBJECT
public:
    // Called with a completion function and a force flag; reports whether a fresh access
    // token is available.
    using EnsureFreshAccess = std::function<void(std::function<void(bool)> done, bool force)>;

    // Published as "phase" in every event of a run.
    enum RunPhase {
        New = 0,
        ReadyForModel = 1,
        AwaitingModel = 2,
        RunningTools = 3,
        WaitingForChildren = 4,
        AwaitingPermission = 5,
        Finished = 6,
    };

    // One subagent task that a run waits for.
    struct WaitingChild
    {
        QString childTaskId;
        QString toolName;
        QString toolCallId;
    };

    // The whole state of one run.
    struct RunState
    {
        QString taskId;
        QString prompt;
        QString provider;
        QString conversationId;
        QString wireModel;
        QString selectedModel;
        bool fast = true;
        QString effort;
        QString optimizeFor;
        QJsonArray plan;
        int iteration = 0;
        int maxSteps = 512;
        QStringList allowedTools;
        QJsonArray steps;
        QList<ModelMessage> messages;
        QString lastAssistantText;
        int phase = New;
        bool cancelRequested = false;
        QString firstChildTaskId;
        QString firstChildToolName;
        QString firstChildToolCallId;
        QList<WaitingChild> waitingChildren;
        QString pendingAskId;
        QString pendingAskPermission;
        ModelToolCall pendingToolCall;
        bool awaitingApproval = false;
        bool pendingIsQuestion = false;
        bool pendingIsPlanConfirm = false;
        QString smartModeBlockReason;
        QString pendingCommand;
        bool isSubagent = false;
        QString parentTaskId;
        QString parentToolCallId;
        QString resumeAgentId;
        QString parentConversationId;
        QString resumeContext;
        QList<ModelToolCall> batchCalls;
        int batchIndex = 0;
        QStringList runningToolCallIds;
        std::shared_ptr<CancellationToken> cancelToken;
        int emptyResponseRetries = 0;
        int stallRetries = 0;
        QString turnClosingText;
        int outputLimitRetries = 0;
        int inputLimitRetries = 0;
        bool summarizing = false;
        bool summarizeRequested = false;
        int summaryCount = 0;
        int summarySkipCount = 0;
        int summaryKeepRecent = 8;
        int lastSummaryTokens = -1;
        int summaryFailures = 0;
        QJsonObject lastUsage;
        QHash<QString, int> toolLoopCounts;
        QSet<QString> changedPathsThisTurn;
    };

    AgentEngine(EventBus *bus, ToolRegistry *tools, TaskManager *tasks, AppSettings *settings,
                PermissionEngine *permissions, QObject *parent = nullptr);
    ~AgentEngine() override;

    // The context files are watched through the workspace's watch.
    void setWorkspace(WorkspaceService *workspace);
    void setGitService(GitService *git);
    void setConversationStore(ConversationStore *store);
    void setMcpManager(McpManager *mcp);
    void setHooksService(HooksService *hooks);
    void setShellSessions(ShellSessionService *shellSessions);
    void setEnsureFreshAccess(EnsureFreshAccess callback);
    // The cloud model provider of the runs.
    AgentV1ModelProvider *cloudProvider() const { return m_cloudProvider.get(); }

    // Whether an input may become an agent task; on refusal writes the code and message
    // through the pointers that are not null.
    virtual bool validateInput(const QJsonObject &input, QString *errorCode,
                               QString *errorMessage) const;
    QString effectiveProviderName(const QJsonObject &input) const;
    // Reports every outcome through events and `finished`.
    void start(const QString &taskId, const QJsonObject &input);
    void cancel(const QString &taskId);

    // Drops the prompt caches and forgets which conversations were sent their full context.
    void invalidatePromptContext();

    int activeRunCount() const;
    static int maxConcurrentRuns() { return 8; }
    IModelProvider *providerByName(const QString &name) const;
    // Thread count of the tool pool for an ideal count: 1 to 8.
    static int clampToolThreads(int idealCount);
    static QStringList modeAllowedTools(const QString &mode);
    // Whether the mode refuses the call; the reason goes to `reason` when not null.
    static bool toolBlockedByMode(const QString &mode, const QString &toolName,
                                  const QJsonObject &arguments, QString *reason);
    // The final text a completing run reports.
    static QString resolveFinalAssistantText(const RunState &run, const QString &text);
    // The first n UTF-16 units of text, one fewer when the cut would split a surrogate pair.
    static QString cutUtf16(const QString &text, qsizetype n);

    // Texts the engine puts into a conversation, which the cloud codec recognises again.
    // Carried by the tool-loop nudge reminder.
    static QString toolLoopNudgeMarker();
    // The user text added when a model response asked for nothing further.
    static QString emptyContinueReminder();
    // The user text added after an answer was cut at the output token limit.
    static QString lengthContinueReminder();
    static QString toolLoopNudgeReminder();

    // History conversion and the context budget: stored turns become model messages that
    // fit the model's window.
    static QList<ModelMessage> historyToModelMessages(const QList<ChatHistoryMessage> &history,
                                                      const QString &prompt);
    static qint64 estimateMessagesChars(const QList<ModelMessage> &messages);
    static qint64 estimateTokens(const QList<ModelMessage> &messages);
    static int contextWindowTokensFromUsage(const QJsonObject &usage);
    static bool isLikelyInputTokenOverflow(const QString &code, const QString &message);
    static QString previousConversationSummaryPrefix();
    static bool isPersistedSummaryMessage(const ModelMessage &message);
    // The index of the run's current turn: the last "user" message holding "<user_query>".
    static qsizetype currentTurnIndex(const QList<ModelMessage> &messages);
    static QList<ModelMessage> takeRecentPreservingToolGroups(const QList<ModelMessage> &messages,
                                                              int n);
    static QList<ModelMessage> applySummaryToMessages(const QList<ModelMessage> &messages,
                                                      const QString &summary, int keep);
    // Truncates tool results first, then, when allowed, drops the oldest turns that are
    // not protected; may stay over budget.
    static void shrinkMessagesToTokenBudget(QList<ModelMessage> &messages, int budget,
                                            bool dropOldest);
    // The token budget of the packed history: 85% of the window (170000 for an unknown
    // one) less the reserve, at least 1024.
    static int packBudgetTokens(int windowTokens, int reserveTokens);
    static QList<ModelMessage> packHistoryForModel(const QList<ModelMessage> &history,
                                                   const QString &summary, int windowTokens,
                                                   int keep, int reserveTokens);

    // Background summarization.
    static QString buildSummarizerTranscript(const QList<ModelMessage> &messages, int keep,
                                             qint64 budget);
    static QString formatMessageForSummarizer(const ModelMessage &message);
    static QString summarizerSystemPrompt();
    static QString summarizerRequestPrompt();

signals:
    // Once per run.
    void finished(const QString &taskId, bool ok, const QJsonObject &result, const QString &error);

private:
    friend class AgentEngineTestAccess;
    using RunPtr = std::shared_ptr<RunState>;

    RunPtr findRun(const QString &taskId) const;
    void commitStart(RunState run, const QJsonObject &input);
    // What the cloud preparation hands back from its worker.
    struct CloudStartPrep
    {
        AssembledPrompt assembled;
        bool sessionStartRan = false;
        bool sessionStartAllowed = true;
        QString sessionStartMessage;
        QString sessionStartContext;
        bool promptHookRan = false;
        bool promptHookAllowed = true;
        QString promptHookMessage;
        QString promptHookContext;
    };
    void startCloudPreparation(RunState run, const QJsonObject &input);
    void finishCloudPreparation(RunState run, const QJsonObject &input, const CloudStartPrep &prep);
    void fillCloudMessages(RunState &run, const AssembledPrompt &assembled);
    void addHookContext(RunState &run, const QString &context);
    void publish(const QString &type, const RunState &run, const QJsonObject &payload);
    static QJsonObject forTheBus(const QString &type, const QJsonObject &payload);
    void mirrorSubagentProgress(const QString &taskId, const QString &type,
                                const QJsonObject &payload);
    void publishContextUsage(const RunState &run);
    void scheduleTick(const QString &taskId, int delayMs = 0);
    void tick(const QString &taskId);
    void runModelStep(const RunPtr &run);
    void onModelResponse(const QString &taskId, const ModelResponse &response);
    void onFailedResponse(const RunPtr &run, const ModelResponse &response);
    void onSuccessfulResponse(const RunPtr &run, ModelResponse answer);
    void scheduleNextStep(RunState &run);
    void appendAssistantMessage(RunState &run, const ModelResponse &answer);
    // Continuations after empty, stalled or cut answers.
    bool maybeInjectContinuationReminder(RunState &run, const ModelResponse &answer);
    static QString classifyEmptyResponseRetryAction(const RunState &run,
                                                    const ModelResponse &answer);
    void injectIncrementalThinkingReminder(RunState &run);
    static void stripIncrementalThinkingReminders(RunState &run);
    // The guard against the same tool call again and again.
    static QString toolCallLoopSignature(const ModelToolCall &call);
    void noteToolLoop(RunState &run, const ModelToolCall &call, const ToolResult &result);
    void injectToolLoopNudge(RunState &run);
    static void stripToolLoopNudges(RunState &run);
    // Tool dispatch: batches on the tool pool, results handled in call order.
    void executeToolCalls(RunState &run, const QList<ModelToolCall> &calls);
    void continueToolCalls(RunState &run);
    void finishToolBatch(const QString &taskId, const QList<ModelToolCall> &calls,
                         const QList<ToolResult> &results);
    // Whether two written paths name one file, as far as the workspace can tell; a path it
    // cannot resolve yields an empty key.
    QString toolPathConflictKey(const QString &path) const;
    ModelToolCall injectConversationId(const RunState &run, ModelToolCall call) const;
    // False when the run now waits for the user or has ended.
    bool handleSingleToolResult(RunState &run, const ModelToolCall &call, const ToolResult &result);
    void appendToolMessage(RunState &run, const ModelToolCall &call, const ToolResult &result);
    static void noteToolForTurnClosing(RunState &run, const ModelToolCall &call);
    void onPermissionAskResolved(const QString &askId, const QString &permission, bool allowed);
    void retryPendingTool(RunState &run);
    void finishAskQuestion(RunState &run, bool answered);
    void finishSwitchMode(RunState &run, bool allowed);
    void finishPlanConfirm(RunState &run, bool confirmed);
    // Goes on after an interruption: polls the children the batch started, if any, else
    // the next batch or model step.
    void resumeToolCalls(RunState &run);
    void pollChild(const RunPtr &run);
    bool injectBackgroundJobNotifications(RunState &run);
    void completeOk(RunState &run, const QString &finalText);
    void completeError(RunState &run, const QString &code, const QString &message);
    void fireSessionEndHook(const RunState &run, const QJsonObject &payload);
    void applyPermissionMode();
    void revokeStaleGrants();
    QStringList grantsForCurrentMode() const;

    int estimatePayloadTokens(const RunState &run) const;
    int contextWindowTokensForRun(const RunState &run) const;
    QJsonArray openaiToolsSchema(const QList<QString> &names) const;
    bool maybeStartBackgroundSummarization(RunState &run);
    void onSummarizeResponse(const QString &taskId, const ModelResponse &response);
    bool applyConversationSummary(RunState &run, const QString &summary);
    bool persistConversationSummary(const RunState &run, const QString &summary);

    static bool isCloudProvider(const QString &provider);
    void onContextChanged(const QString &path);
    void flushContextChange();
    // Interrupts every run's tools and waits a bounded time for the pool; no events.
    void shutDownRuns();

    EventBus *m_bus = nullptr;
    ToolRegistry *m_tools = nullptr;
    TaskManager *m_tasks = nullptr;
    AppSettings *m_settings = nullptr;
    PermissionEngine *m_permissions = nullptr;
    WorkspaceService *m_workspace = nullptr;
    GitService *m_git = nullptr;
    ConversationStore *m_conversationStore = nullptr;
    McpManager *m_mcp = nullptr;
    HooksService *m_hooks = nullptr;
    ShellSessionService *m_shellSessions = nullptr;
    EnsureFreshAccess m_ensureFreshAccess;
    SystemPromptAssembler m_promptAssembler;
    ContextWatcher *m_contextWatcher = nullptr;
    const WorkspaceWatch *m_contextWatcherWatch = nullptr; // the one m_contextWatcher watches through
    QTimer *m_contextChangeTimer = nullptr;
    QString m_pendingContextPath;
    std::unique_ptr<IModelProvider> m_scriptedProvider; // the scripted provider; tests swap in a fake
    std::unique_ptr<AgentV1ModelProvider> m_cloudProvider;
    // What "vorlix" and "dudi_r" runs ask: the cloud provider; tests put a fake in its place.
    IModelProvider *m_cloudModel = nullptr;
    // Qt 6's QHash moves its elements: a handler keeps its own reference while it calls out.
    QHash<QString, RunPtr> m_runs;
    QSet<QString> m_preparingTasks;
    QSet<QString> m_cancelledWhilePreparing;
    QSet<QString> m_fullContextConversations;
    // Permissions this engine granted itself, so a stricter mode can take them back.
    QSet<QString> m_ownGrants;
    // Held by pointer: a pool that does not drain at quit is left undeleted, so the
    // destructor cannot block on it.
    QThreadPool *m_toolPool = nullptr;
    // Jobs on the global pool that use the engine's collaborators (the preparations read
    // the prompt assembler, the session-end hooks the hooks service): the engine outlives
    // them. A job holds its ticket until its result has been posted back.
    struct PoolJobs
    {
        QMutex mutex;
        QWaitCondition idle;
        int running = 0;
    };
    std::shared_ptr<void> poolTicket() const;
    std::shared_ptr<PoolJobs> m_poolJobs = std::make_shared<PoolJobs>();
    // Workers post their notices through this gate; the destructor closes it, so nothing
    // is queued to an engine being destroyed.
    struct PostGate
    {
        QMutex mutex;
        AgentEngine *engine = nullptr;
    };
    std::shared_ptr<PostGate> m_postGate = std::make_shared<PostGate>();
    int m_shutdownWaitMs = 5000;
    bool m_shutDown = false;
};
