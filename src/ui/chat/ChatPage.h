#pragma once

#include "agent/PermissionAsk.h"
#include "ui/chat/ChatServices.h"
#include "ui/scm/DiffDocument.h"
#include "workspace/FileChangeRecord.h"

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QSet>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class WorkspaceWatch;
class AgentChangeLedger;
class ChatCheckpoints;
class ChatComposer;
class ChatPermissionCard;
class ChatQueueStrip;
class ChatReviewStrip;
class ChatTranscriptView;
class QHBoxLayout;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QToolButton;
struct BusEvent;
struct ChatHistoryMessage;
struct TaskRecord;

// One agent conversation tab: the transcript, the strips above the composer, the composer
// (ChatComposer) and the turn. The page never changes its conversation. Each group of
// operations lives in its own source file; this file's constructor and layout are in
// ChatPage.cpp and ChatPageLayout.cpp.
class ChatPage : public QWidget
{
    Q_OBJECT
public:
    ChatPage(const ChatServices &services, const QString &conversationId, QWidget *parent = nullptr);

    bool presentPermissionAsk(const PermissionAsk &ask);
    void setEmbeddedInEditor(bool embedded);
    void focusComposer();
    void attachFile(const QString &path);
    void retranslateUi();

    // A stored user message as the transcript shows it (without the attached context).
    static QString displayUserContent(const QString &content, const QJsonObject &extra);

signals:
    void openCitationRequested(const QString &path, int line);
    void fileAppliedRequested(const QString &path);
    // The diff page of a file that changed since the agent's change.
    void diffRequested(const DiffDocument &document);
    void mcpSettingsRequested();
    void conversationForked(const QString &conversationId);
    void openAgentConversationRequested(const QString &conversationId);
    void modelsSettingsRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class ChatPageTestAccess;

    // ChatPage.cpp
    void deferredSetup();
    // Milliseconds since the epoch; every "now" of the page is read here.
    qint64 nowMs() const;

    // ChatPageLayout.cpp
    void buildUi();
    void toggleTodoList();

    // ChatPageTurn.cpp
    bool startAgentTurn(const QString &prompt, const QString &display, bool recordUserMessage);
    void setBusy(bool busy);
    bool retryLastTurn();
    static bool isRetryableError(const QString &code, const QString &message);
    void cancelActive();
    void beginAssistantStream();
    void appendAssistantDelta(const QString &text);
    void appendLine(const QString &text);
    void appendMarkdownBlock(const QString &title, const QString &text);

    // ChatPageHistory.cpp
    void persistMessage(const QString &role, const QString &content, const QString &model,
                        const QString &taskId, const QJsonObject &extra);
    bool assistantSegmentAlreadyPersisted(const QString &text) const;
    QString unpersistedAssistantTail(const QString &finalText) const;
    void restoreHistory();
    void maybeOfferInterruptedResume();
    // The replay of the stored messages, a batch per pass of the event loop.
    struct HistoryReplay;
    void scheduleHistoryBatch(const std::shared_ptr<HistoryReplay> &replay);
    void replayHistoryBatch(const std::shared_ptr<HistoryReplay> &replay);
    void replayStoredMessage(const ChatHistoryMessage &message);
    void finishHistoryReplay(const std::shared_ptr<HistoryReplay> &replay);
    // Shows every message the replay has not shown yet, at once, and finishes it.
    void completeHistoryReplay();

    // The permission card's (ChatPermissionCard).
    void resolvePermission(bool allow, bool always = false);
    void clearPermissionCard();

    // ChatPageActivity.cpp
    void noteTurnActivity(const QString &tool, const QJsonObject &payload, bool finished);
    void noteTurnFile(const QString &tool, const QJsonObject &payload);
    void resetTurnActivity();
    void showWorkingStatus();
    void flushTurnActivitySummary();
    static QString summarizeBusEvent(const QString &type, const QJsonObject &payload);
    static QString truncateOneLine(const QString &text, int n);
    void applyContextUsage(const QJsonObject &payload);
    static QString nestedToolKind(const QString &tool);
    static QPair<QString, QString> nestedToolTarget(const QJsonObject &arguments);

    // ChatPageStrips.cpp
    void refreshTodoPanel();
    void refreshPlanPanel();
    void openLatestPlan();

    // The review strip's (ChatReviewStrip): the conversation's changes waiting for the
    // user's verdict, as the change ledger lists them; the page keeps no list of its own.
    QList<FileChangeRecord> reviewChanges() const;
    AgentChangeLedger *changeLedger() const;
    void refreshReviewStrip();
    void keepAllReviewChanges();
    void undoAllReviewChanges();

    // ChatPageChrome.cpp
    // The column width c the width rules take at the page's current width.
    int composerColumnWidth() const;
    // The height the page leaves the composer's shell: the page less the strips and the
    // banner shown above it and a margin of 20.
    int composerShellRoom() const;
    void relayoutComposer();
    // The transcript keeps at least a third of the page: a docked approval's change and the
    // list of changed files give up lines first.
    void fitDockedCards();
    void syncEmptyComposerChrome();
    void refreshChrome();
    void applyConversationChrome();

    // The queue strip's (ChatQueueStrip): follow-ups waiting while a turn runs. The page
    // starts them and loads one into the composer for editing (ChatPageSend.cpp).
    void enqueueFollowUp(const QString &prompt, const QString &display, bool front);
    void removeQueuedAt(int index);
    void drainQueuedPrompt();
    void refreshQueueStrip();
    void beginEditQueuedAt(int index);
    void sendQueuedNow(int index);
    void commitEditQueuedIfNeeded();
    void scheduleDrainAfterCancel();

    // ChatPageEmptyState.cpp
    void refreshEmptyState();
    void refreshEmptyChips();
    void rebuildOverflowMenu();

    // The checkpoints' (ChatCheckpoints): restores and forks of the conversation.
    void restoreCheckpointForTask(const QString &taskId);
    void forkFromUserMessage(const QString &taskId);
    void undoLastAgentTurn();
    static QStringList restoreReportLines(const QString &action, const QStringList &paths,
                                          const QString &error, int turns);
    void reportRestoredFiles(const QStringList &paths);
    void revertAllConversationChanges();
    // ChatPageHistory.cpp: an edited message restores its checkpoint, then the page rewinds
    // the conversation and sends the new text.
    void editUserMessageAndResend(const QString &taskId, const QString &newText);
    // Steps after the restore of an edited message: rewind, then send the new text.
    void continueEditAndResend(const QString &taskId, const QString &newText,
                               const QPair<QStringList, QString> &restored);

    // ChatPageLinks.cpp
    void onCitationClicked(const QUrl &url);
    void maybeOpenCanvasFile(const QString &path);
    void onApplyCode(const QString &path, const QString &code);
    // Opens a linked path only when it resolves inside the workspace.
    void openLinkedPath(const QString &path, int line);

    // ChatPageSend.cpp
    void sendPrompt();
    // Escape in the prompt: leaves the edit of a queued follow-up, or opens the turn's last
    // file when the preference asks; true when it did either.
    bool composerEscape();

    // ChatPageModes.cpp
    void applyModeChrome();
    void buildLatestPlan();
    void openDebugLog();
    void refreshDebugPanel();
    void refreshDebugLogTail();

    // ChatPageEvents.cpp
    void onBusEvent(const BusEvent &event);
    void onComposerPrefill(const BusEvent &event);
    void onCommitCompleted(const BusEvent &event);
    void onTerminalOutput(const BusEvent &event);
    void onHeartbeat(const BusEvent &event);
    void onThinking(const BusEvent &event);
    void onToken(const BusEvent &event);
    void onContextUsage(const BusEvent &event);
    void onSummarization(const BusEvent &event);
    void onIteration(const BusEvent &event);
    void onInteractionUpdate(const BusEvent &event);
    void onAwaitWaiting(const BusEvent &event);
    void onToolPartial(const BusEvent &event);
    void onToolPlanned(const BusEvent &event);
    void onToolFinished(const BusEvent &event);
    // Sets lastActivityMs to now.
    void touchTurn();
    static QString commitReviewPrompt(const QString &approach, bool untracked, bool submodules);
    static QString agentReviewPrompt(const QStringList &paths, const QString &approach,
                                     bool submodules);

    // ChatPageSegments.cpp
    void endAssistantStream();
    void sealAssistantSegment();
    void appendToolCard(const QString &name, const QJsonObject &payload, bool done);
    void resumeAfterCancel();
    void maybePresentReproductionSteps(const QString &text);
    // The stored form of a segment: "assistant_segment" and the turn's reasoning.
    QJsonObject assistantSegmentExtra() const;
    // Stores a non-blank segment not stored yet in this turn, and notes it.
    void persistAssistantSegment(const QString &text, const QString &model, const QString &taskId);

    // ChatPageSettle.cpp
    void onTaskUpdated();
    void pollActiveTask();
    void settleCompleted(const TaskRecord &task);
    void settleFailed(const TaskRecord &task);
    void settleCancelled();
    // Closes the open segment; its text when it still has to be stored, else empty.
    QString closeOpenSegment();

    // ChatPageSubagents.cpp
    // True when the event was a subagent's and has been handled.
    bool handleSubagentEvent(const BusEvent &event);
    void onShellStream(const BusEvent &event);
    void onChildAnnounced(const QJsonObject &payload);
    void onChildProgress(const QJsonObject &payload);
    // A "Task" call accepted to run on in the background: its row stays running.
    static bool isBackgroundTaskFinish(const QString &tool, const QJsonObject &payload);
    void keepBackgroundTaskRunning(const QJsonObject &payload);
    // The child's result bound to its finished "Task" row, and the child no longer followed.
    void bindFinishedTaskChild(const QJsonObject &payload);

    // State and widgets, in declaration order.
    ChatServices services;
    QString conversationId;
    QWidget *headerRow = nullptr;
    QLabel *titleLabel = nullptr;
    QLabel *statusPill = nullptr;
    QLabel *bannerLabel = nullptr;
    QWidget *transcriptArea = nullptr;
    ChatTranscriptView *transcript = nullptr;
    QWidget *emptyPane = nullptr;
    QLabel *emptyTitleLabel = nullptr;
    QLabel *emptyHintLabel = nullptr;
    QWidget *emptyChipsHost = nullptr;
    QWidget *todoStrip = nullptr;
    QToolButton *todoToggleButton = nullptr;
    QLabel *todoTitleLabel = nullptr;
    QListWidget *todoList = nullptr;
    ChatComposer *composer = nullptr;
    bool summarizing = false;
    ChatPermissionCard *permissionCard = nullptr;
    ChatQueueStrip *queueStrip = nullptr;
    ChatReviewStrip *reviewStrip = nullptr;
    ChatCheckpoints *checkpoints = nullptr;
    QWidget *composerDock = nullptr;
    QHBoxLayout *composerDockLayout = nullptr;
    QWidget *composerColumn = nullptr;
    QString assistantBuffer;
    QString thinkingBuffer;
    bool streaming = false;
    QStringList persistedSegments;
    QString activeTaskId;
    QSet<QString> childTaskIds;
    QString turnModel;
    bool busy = false;
    bool sawToolActivity = false;
    int pendingToolCalls = 0;
    bool canResume = false;
    bool retrying = false;
    int autoRetryCount = 0;
    QSet<QString> exploredFiles;
    int searchCount = 0;
    int searchedFileCount = 0;
    int editCount = 0;
    int editAttemptCount = 0;
    QSet<QString> editedFiles;
    int commandCount = 0;
    QString activityKind;
    qint64 lastActivityMs = 0;
    qint64 waitBlockMs = 0;
    qint64 waitStartedMs = 0;
    QString lastPrompt;
    QString lastDisplay;
    QTimer *workingStatusTimer = nullptr;
    bool relayoutInProgress = false;
    bool todosExpanded = false;
    QWidget *planStrip = nullptr;
    QLabel *planTitleLabel = nullptr;
    QPushButton *planOpenButton = nullptr;
    QPushButton *planBuildButton = nullptr;
    QString latestPlanPath;
    bool planReady = false;
    QWidget *debugStrip = nullptr;
    QLabel *debugTitleLabel = nullptr;
    QPushButton *debugOpenLogButton = nullptr;
    QLabel *debugStepsLabel = nullptr;
    QPlainTextEdit *debugLogTail = nullptr;
    // Follows the debug log through the workspace's one watch.
    QPointer<WorkspaceWatch> debugLogWatch;
    QString debugLogPath;
    QList<QJsonObject> turnFiles;
    bool embeddedInEditor = false;
    bool historyReplayPending = false;
    std::shared_ptr<HistoryReplay> historyReplay;
    QString lastAutoReviewPrompt;
    // Set while onTaskUpdated settles a turn, so a call from inside settles nothing again.
    bool settlingTurn = false;
    QTimer *taskPollTimer = nullptr;

    std::function<qint64()> clock;
};
