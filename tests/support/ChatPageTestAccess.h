/*
 * Opens the inside of a ChatPage to tests by wrapping a reference to it and forwarding calls, with
 * next to no logic of its own. Much of the state comes back as mutable references into the page,
 * its composer, its strips and its permission card. A test can so set a field, run an operation
 * through a forwarding method, and then look at the same field or at a widget. Writing through
 * such a reference runs no page code, while the operations do. Where a member is private, the
 * class that holds it must name ChatPageTestAccess as a friend.
 */
#pragma once

#include "core/BusEvent.h"
#include "ui/chat/ChatCheckpoints.h"
#include "ui/chat/ChatComposer.h"
#include "ui/chat/ChatPage.h"
#include "workspace/WorkspaceWatch.h"
#include "support/TestSupport.h"
#include "ui/chat/ChatPermissionCard.h"
#include "ui/chat/ChatQueueStrip.h"
#include "ui/chat/ChatReviewStrip.h"
#include "ui/chat/ChatTranscriptView.h"
#include "ui/chat/ModelPickerTrigger.h"
#include "ui/workbench/ContextUsageRing.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

#include <functional>

// What chat-page tests may reach inside a ChatPage and its composer: their state, their
// widgets, their private operations and the page's clock.
class ChatPageTestAccess
{
public:
    // The page is borrowed, not copied, so it must outlive this object and the references and
    // pointers taken from it. Two accessors made for the same page see the same state.
    explicit ChatPageTestAccess(ChatPage &page) : p(page) {}

    ChatPage &page() { return p; }

    // A turn followed to its end: the bus handler, segments, subagents and settling.
    // (The turn's tallies, waits and flags are under "Turn activity" below.)
    void onBusEvent(const BusEvent &event) { p.onBusEvent(event); }
    // The page's own set, not a copy: an id inserted here is already in it when the next
    // onBusEvent() runs.
    QSet<QString> &childTaskIds() { return p.childTaskIds; }
    QString &lastAutoReviewPrompt() { return p.lastAutoReviewPrompt; }
    // A const accessor can still hand out a widget that the test may change, because const covers
    // the reference p and not the page behind it.
    QLabel *debugStepsLabel() const { return p.debugStepsLabel; }
    void endAssistantStream() { p.endAssistantStream(); }
    void sealAssistantSegment() { p.sealAssistantSegment(); }
    void appendToolCard(const QString &name, const QJsonObject &payload, bool done)
    {
        p.appendToolCard(name, payload, done);
    }
    void resumeAfterCancel() { p.resumeAfterCancel(); }
    void maybePresentReproductionSteps(const QString &text) { p.maybePresentReproductionSteps(text); }
    void onTaskUpdated() { p.onTaskUpdated(); }
    void pollActiveTask() { p.pollActiveTask(); }
    // Called on the class, so the prompt can be checked from its arguments alone, without building
    // a page. The same holds for the other static forwarders below.
    static QString commitReviewPrompt(const QString &approach, bool untracked, bool submodules)
    {
        return ChatPage::commitReviewPrompt(approach, untracked, submodules);
    }
    static QString agentReviewPrompt(const QStringList &paths, const QString &approach,
                                     bool submodules)
    {
        return ChatPage::agentReviewPrompt(paths, approach, submodules);
    }

    // An empty function gives the real clock back.
    void setClock(std::function<qint64()> clock) { p.clock = std::move(clock); }
    // Asks the page and not the system, so a test that has called setClock() compares times on the
    // same clock as the page.
    qint64 nowMs() const { return p.nowMs(); }

    // State.
    const QString &conversationId() const { return p.conversationId; }
    // Returned by value, unlike most of the state around it: the list is a snapshot, and changing
    // it changes nothing in the page. Call again after an operation to see its effect.
    QList<FileChangeRecord> reviewChanges() const { return p.reviewChanges(); }
    bool &reviewExpanded() { return p.reviewStrip->reviewExpanded; }
    bool &todosExpanded() { return p.todosExpanded; }
    // The bare flag. Assigning to it skips whatever else setBusy() does, so use this to stage a
    // state or read it, and setBusy() to make the page go through the change.
    bool &busy() { return p.busy; }
    // The ask and its id are two separate fields of the permission card. Assigning one through its
    // reference leaves the other as it was, so a test that stages an ask by hand has to set both
    // if it needs both.
    PermissionAsk &pendingAsk() { return p.permissionCard->pendingAsk; }
    QString &pendingAskId() { return p.permissionCard->pendingAskId; }
    int &editingQueuedIndex() { return p.queueStrip->editingQueuedIndex; }
    QTimer *workingStatusTimer() const { return p.workingStatusTimer; }
    QString &activeTaskId() { return p.activeTaskId; }
    QString &turnModel() { return p.turnModel; }
    bool &canResume() { return p.canResume; }
    bool &retrying() { return p.retrying; }
    bool &streaming() { return p.streaming; }
    QString &assistantBuffer() { return p.assistantBuffer; }
    QString &lastPrompt() { return p.lastPrompt; }
    QString &lastDisplay() { return p.lastDisplay; }
    QStringList &persistedSegments() { return p.persistedSegments; }
    // Read-only on purpose of its type: a copy of the flag comes back, so a value kept from before
    // completeHistoryReplay() does not follow the page.
    bool historyReplayPending() const { return p.historyReplayPending; }
    // The timer itself, so a test can see whether it is running, or stop it, without waiting for
    // it to fire.
    QTimer *draftSaveTimer() const { return p.composer->draftSaveTimer; }
    QTimer *composerHeightTimer() const { return p.composer->composerHeightTimer; }
    QStringList &attachments() { return p.composer->attachments; }
    QList<MentionEntry> &mentions() { return p.composer->mentions; }
    // Held by the queue strip, while enqueueFollowUp(), removeQueuedAt() and the other queue
    // operations below are called on the page. A reference kept from here shows their effect on
    // the list, but indices taken before such a call may no longer fit.
    QStringList &queuedPrompts() { return p.queueStrip->queuedPrompts; }
    QList<QJsonObject> &turnFiles() { return p.turnFiles; }
    int &autoRetryCount() { return p.autoRetryCount; }
    bool &suppressDraftSave() { return p.composer->suppressDraftSave; }
    // A reference to the pointer, so a test can replace the popup or set it to nullptr. It is a
    // raw pointer: assigning to it deletes nothing, and the old popup stays with whoever owns it.
    MentionPopup *&mentionPopup() { return p.composer->mentionPopup; }
    bool &planReady() { return p.planReady; }
    QString &latestPlanPath() { return p.latestPlanPath; }
    const QString &debugLogPath() const { return p.debugLogPath; }
    QStringList &mentionIndex() { return p.composer->mentionIndex; }

    // Widgets.
    QWidget *headerRow() const { return p.headerRow; }
    // The header row and this area have accessors but no entry in widget(), which returns nullptr
    // for their names.
    QWidget *transcriptArea() const { return p.transcriptArea; }
    ChatTranscriptView *transcript() const { return p.transcript; }
    // Not the same member as the one widget() finds under "attachPills"; a test about visibility
    // or size must pick the one it means.
    QWidget *attachPillsWrap() const { return p.composer->attachPillsWrap; }
    QPlainTextEdit *promptEdit() const { return p.composer->promptEdit; }
    QComboBox *modeCombo() const { return p.composer->modeCombo; }
    ModelPickerTrigger *modelTrigger() const { return p.composer->modelTrigger; }
    QComboBox *effortCombo() const { return p.composer->effortCombo; }
    QToolButton *fastButton() const { return p.composer->fastButton; }
    ContextUsageRing *contextRing() const { return p.composer->contextRing; }
    QToolButton *attachButton() const { return p.composer->attachButton; }
    QToolButton *overflowButton() const { return p.composer->overflowButton; }
    QMenu *overflowMenu() const { return p.composer->overflowMenu; }
    QToolButton *todoToggleButton() const { return p.todoToggleButton; }
    QListWidget *todoList() const { return p.todoList; }
    QToolButton *reviewChevron() const { return p.reviewStrip->reviewChevron; }
    QPushButton *alwaysAllowButton() const { return p.permissionCard->alwaysAllowButton; }
    // May be null: debugLogWatched() below checks for that and then gives an empty list. With a
    // watch present it asks for the entries of this page, passing the page's address.
    WorkspaceWatch *debugLogWatch() const { return p.debugLogWatch; }
    // The files the page follows through the workspace watch.
    QStringList debugLogWatched() const { return p.debugLogWatch ? p.debugLogWatch->entries(&p) : QStringList(); }
    QHBoxLayout *composerDockLayout() const { return p.composerDockLayout; }
    QHBoxLayout *toolbarTopRow() const { return p.composer->toolbarTopRow; }
    QHBoxLayout *toolbarBottomRow() const { return p.composer->toolbarBottomRow; }
    // Every widget member by its name in the page, for table-driven tests.
    QWidget *widget(const QString &member) const;

    // Operations.
    void deferredSetup() { p.deferredSetup(); }
    // Takes a ready result, so a test can feed the composer a model list it made up itself, with
    // no request behind it.
    void onModelsFinished(const ModelsResult &result) { p.composer->onModelsFinished(result); }
    void applyComposerToolIcons() { p.composer->applyToolIcons(); }
    QString selectedModelId() const { return p.composer->selectedModelId(); }
    QString currentModeId() const { return p.composer->currentModeId(); }
    // None of the arguments has a default, so a test states both texts and whether to record. The
    // page's return value is passed on unchanged.
    bool startAgentTurn(const QString &prompt, const QString &display, bool record)
    {
        return p.startAgentTurn(prompt, display, record);
    }
    void setBusy(bool on) { p.setBusy(on); }
    void sendPrompt() { p.sendPrompt(); }
    QString composePromptWithAttachments(const QString &prompt) const
    {
        return p.composer->composePromptWithAttachments(prompt);
    }
    void onComposerTextChanged() { p.composer->onTextChanged(); }
    // The filters of the page's strips and of its composer, as a watched widget meets them.
    bool eventFilter(QObject *watched, QEvent *event)
    {
        // The order matters: review strip, queue strip, composer. The first filter that returns
        // true ends the chain, so an event taken by the queue strip does not reach the composer,
        // and false means that all three let it pass. A widget watched by one part may therefore
        // also be shown to the parts before it.
        return p.reviewStrip->eventFilter(watched, event)
               || p.queueStrip->eventFilter(watched, event) || p.composer->eventFilter(watched, event);
    }
    void syncModeComboFromStore() { p.composer->syncModeFromStore(); }
    void applyModeChrome() { p.applyModeChrome(); }
    void buildLatestPlan() { p.buildLatestPlan(); }
    void refreshDebugPanel() { p.refreshDebugPanel(); }
    void refreshDebugLogTail() { p.refreshDebugLogTail(); }
    QList<MentionEntry> mentionCandidates(const QString &query) const
    {
        return p.composer->mentionCandidates(query);
    }
    void updateMentionPopup() { p.composer->updateMentionPopup(); }
    void applyMentionEntry(const MentionEntry &entry) { p.composer->applyMentionEntry(entry); }
    // The first parameter is expected in lower case already, as its name says; nothing is
    // converted on the way through.
    static bool mentionCategoryMatches(const QString &lowerQuery, const QString &name)
    {
        return ChatComposer::mentionCategoryMatches(lowerQuery, name);
    }
    void completeHistoryReplay() { p.completeHistoryReplay(); }
    bool retryLastTurn() { return p.retryLastTurn(); }
    void cancelActive() { p.cancelActive(); }
    void beginAssistantStream() { p.beginAssistantStream(); }
    // Goes through the page's own handling of a delta; writing to assistantBuffer() changes the
    // text and nothing else.
    void appendAssistantDelta(const QString &text) { p.appendAssistantDelta(text); }
    void appendLine(const QString &text) { p.appendLine(text); }
    void appendMarkdownBlock(const QString &who, const QString &text)
    {
        p.appendMarkdownBlock(who, text);
    }
    // Model, task id and extra data must be given even when they are empty, since this forwarder
    // has no defaults.
    void persistMessage(const QString &role, const QString &content, const QString &model,
                        const QString &taskId, const QJsonObject &extra)
    {
        p.persistMessage(role, content, model, taskId, extra);
    }
    bool assistantSegmentAlreadyPersisted(const QString &text) const
    {
        return p.assistantSegmentAlreadyPersisted(text);
    }
    QString unpersistedAssistantTail(const QString &finalText) const
    {
        return p.unpersistedAssistantTail(finalText);
    }
    static QString displayUserContent(const QString &content, const QJsonObject &extra)
    {
        return ChatPage::displayUserContent(content, extra);
    }
    // The caller brings the painter and the rectangle, so an icon can be drawn into an image and
    // its pixels compared with no button on screen. The painter must be active on its device
    // before the call.
    static void paintAttachIcon(QPainter &painter, const QRectF &rect)
    {
        ChatComposer::paintAttachIcon(painter, rect);
    }
    static void paintMoreIcon(QPainter &painter, const QRectF &rect)
    {
        ChatComposer::paintMoreIcon(painter, rect);
    }
    // Works from plain sizes, so the placement can be checked without opening a menu.
    static QPoint overflowMenuPoint(int buttonWidth, const QSize &menuSize)
    {
        return ChatComposer::overflowMenuPoint(buttonWidth, menuSize);
    }
    // The composer's layout, chrome and model controls.
    bool &relayoutInProgress() { return p.relayoutInProgress; }
    bool embeddedInEditor() const { return p.embeddedInEditor; }
    ModelPickerPopup *modelPicker() const { return p.composer->modelPicker; }
    // The place where the composer keeps its trigger, open to assignment, while modelTrigger()
    // gives a copy of the pointer. After a test sets it to nullptr, modelTrigger() and
    // widget("modelTrigger") return nullptr as well. Nothing is deleted by the assignment, so keep
    // the old pointer and put it back before other code needs the trigger.
    ModelPickerTrigger *&modelTriggerSlot() { return p.composer->modelTrigger; }
    int composerColumnWidth() const { return p.composerColumnWidth(); }
    void relayoutComposer() { p.relayoutComposer(); }
    void syncComposerHeight() { p.composer->syncPromptHeight(); }
    void syncEmptyComposerChrome() { p.syncEmptyComposerChrome(); }
    void setComposerShellFlag(const char *name, bool on) { p.composer->setShellFlag(name, on); }
    void refreshChrome() { p.refreshChrome(); }
    void applyConversationChrome() { p.applyConversationChrome(); }
    void applySelectedModel(const QString &id) { p.composer->applySelectedModel(id); }
    void cycleSelectedModel(int step) { p.composer->cycleSelectedModel(step); }
    void cycleSelectedEffort(int step) { p.composer->cycleSelectedEffort(step); }
    void openModelPicker() { p.composer->openModelPicker(); }
    void refreshModelTrigger() { p.composer->refreshModelTrigger(); }
    void refreshComposerModelControls() { p.composer->refreshModelControls(); }
    void refreshCloudCatalog() { p.composer->refreshCloudCatalog(); }

    // Turn activity, working status, strips and review.
    QSet<QString> &exploredFiles() { return p.exploredFiles; }
    // A separate set from exploredFiles() and separate from the counter editCount(): changing one
    // by hand does not adjust the others.
    QSet<QString> &editedFiles() { return p.editedFiles; }
    int &searchCount() { return p.searchCount; }
    int &searchedFileCount() { return p.searchedFileCount; }
    int &editCount() { return p.editCount; }
    int &editAttemptCount() { return p.editAttemptCount; }
    int &commandCount() { return p.commandCount; }
    // Shared with the page, so a test can stage a count and then send events on top of it. Staged
    // values stay until page code or the test changes them, so a page reused for a second case may
    // need resetTurnActivity() first.
    int &pendingToolCalls() { return p.pendingToolCalls; }
    bool &sawToolActivity() { return p.sawToolActivity; }
    bool &summarizing() { return p.summarizing; }
    QString &activityKind() { return p.activityKind; }
    QString &thinkingBuffer() { return p.thinkingBuffer; }
    qint64 &lastActivityMs() { return p.lastActivityMs; }
    qint64 &waitBlockMs() { return p.waitBlockMs; }
    qint64 &waitStartedMs() { return p.waitStartedMs; }
    bool &bulkReviewActive() { return p.reviewStrip->bulkReviewActive; }
    QVBoxLayout *reviewListLayout() const { return p.reviewStrip->reviewListLayout; }
    // Clears the cache in place instead of returning it, so tests need not know its type. Lookups
    // after this start from an empty cache.
    void clearReviewLineCountCache() { p.reviewStrip->reviewLineCountCache.clear(); }
    void noteTurnActivity(const QString &tool, const QJsonObject &payload, bool finished)
    {
        p.noteTurnActivity(tool, payload, finished);
    }
    void noteTurnFile(const QString &tool, const QJsonObject &payload) { p.noteTurnFile(tool, payload); }
    void resetTurnActivity() { p.resetTurnActivity(); }
    void showWorkingStatus() { p.showWorkingStatus(); }
    void flushTurnActivitySummary() { p.flushTurnActivitySummary(); }
    void applyContextUsage(const QJsonObject &payload) { p.applyContextUsage(payload); }
    static QString summarizeBusEvent(const QString &type, const QJsonObject &payload)
    {
        return ChatPage::summarizeBusEvent(type, payload);
    }
    static QString truncateOneLine(const QString &text, int n) { return ChatPage::truncateOneLine(text, n); }
    static QString nestedToolKind(const QString &tool) { return ChatPage::nestedToolKind(tool); }
    // Returns two strings as a pair; the order is the page's own, so read first and second as
    // ChatPage::nestedToolTarget() defines them.
    static QPair<QString, QString> nestedToolTarget(const QJsonObject &arguments)
    {
        return ChatPage::nestedToolTarget(arguments);
    }
    void refreshTodoPanel() { p.refreshTodoPanel(); }
    void refreshPlanPanel() { p.refreshPlanPanel(); }
    void openLatestPlan() { p.openLatestPlan(); }
    // Called on the page, not on the strip that holds reviewExpanded() and the list layout, so the
    // test enters by the page's own function.
    void refreshReviewStrip() { p.refreshReviewStrip(); }
    void keepAllReviewChanges() { p.keepAllReviewChanges(); }
    void undoAllReviewChanges() { p.undoAllReviewChanges(); }

    // The permission card and its questions.
    void resolvePermission(bool allow, bool always = false) { p.resolvePermission(allow, always); }
    void clearPermissionCard() { p.clearPermissionCard(); }
    // The live queue of the card, apart from pendingAsk(): adding an entry here does not make it
    // the pending one by itself.
    QList<PermissionAsk> &askQueue() { return p.permissionCard->askQueue; }
    QList<QButtonGroup *> &askQuestionGroups() { return p.permissionCard->askQuestionGroups; }
    // Reads from the card alone and takes no arguments, so the questions must already be on it;
    // clearPermissionCard() belongs after this call, not before.
    QJsonObject collectAskAnswers() const { return p.permissionCard->collectAskAnswers(); }

    // Rewinding and acting on the conversation: checkpoints, edits, forks, links, applies.
    bool &restoreRunning() { return p.checkpoints->restoreRunning; }
    void undoLastAgentTurn() { p.undoLastAgentTurn(); }
    void revertAllConversationChanges() { p.revertAllConversationChanges(); }
    void restoreCheckpointForTask(const QString &taskId) { p.restoreCheckpointForTask(taskId); }
    void editUserMessageAndResend(const QString &taskId, const QString &text)
    {
        p.editUserMessageAndResend(taskId, text);
    }
    void forkFromUserMessage(const QString &taskId) { p.forkFromUserMessage(taskId); }
    // Needs no page and no real restore: action, paths, error text and number of turns are passed
    // in, so the wording for a failure can be checked without causing one.
    static QStringList restoreReportLines(const QString &action, const QStringList &paths,
                                          const QString &error, int turns)
    {
        return ChatPage::restoreReportLines(action, paths, error, turns);
    }
    void reportRestoredFiles(const QStringList &paths) { p.reportRestoredFiles(paths); }
    void onCitationClicked(const QUrl &url) { p.onCitationClicked(url); }
    void maybeOpenCanvasFile(const QString &path) { p.maybeOpenCanvasFile(path); }
    void onApplyCode(const QString &path, const QString &code) { p.onApplyCode(path, code); }

    // Follow-ups, attachments, the mention index, the empty pane, drafts and the overflow menu.
    QStringList &queuedDisplays() { return p.queueStrip->queuedDisplays; }
    // A bare flag of the queue strip; setting it does not call scheduleDrainAfterCancel().
    bool &drainAfterCancel() { return p.queueStrip->drainAfterCancel; }
    // A 64-bit counter in the composer that a test can read before and after
    // rebuildMentionIndex(), or change to stage a result from another generation.
    qint64 &mentionIndexGeneration() { return p.composer->mentionIndexGeneration; }
    void enqueueFollowUp(const QString &prompt, const QString &display, bool front)
    {
        p.enqueueFollowUp(prompt, display, front);
    }
    // The index is passed on as it is, with no range check here.
    void removeQueuedAt(int index) { p.removeQueuedAt(index); }
    void drainQueuedPrompt() { p.drainQueuedPrompt(); }
    void refreshQueueStrip() { p.refreshQueueStrip(); }
    void beginEditQueuedAt(int index) { p.beginEditQueuedAt(index); }
    void sendQueuedNow(int index) { p.sendQueuedNow(index); }
    void commitEditQueuedIfNeeded() { p.commitEditQueuedIfNeeded(); }
    void scheduleDrainAfterCancel() { p.scheduleDrainAfterCancel(); }
    void pickAttachment() { p.composer->pickAttachment(); }
    void rebuildAttachmentPills() { p.composer->rebuildAttachmentPills(); }
    void rebuildMentionIndex() { p.composer->rebuildMentionIndex(); }
    static QStringList walkMentionIndex(const QString &root)
    {
        // Supplies the test suite's loose watch, so a caller gives just the root folder and needs
        // neither a page nor a watch of its own.
        return ChatComposer::walkMentionIndex(root, TestSupport::looseWatch());
    }
    void refreshEmptyState() { p.refreshEmptyState(); }
    void refreshEmptyChips() { p.refreshEmptyChips(); }
    void persistComposerDraft() { p.composer->persistDraft(); }
    void maybeRestoreDraft() { p.composer->maybeRestoreDraft(); }
    void rebuildOverflowMenu() { p.rebuildOverflowMenu(); }

private:
    // A reference member, so this object cannot be assigned to another page later; make a new
    // accessor for a second page.
    ChatPage &p;
};

// Looks a widget up by name in one flat table. Widgets of the permission card, review strip and
// composer stand beside the page's own with no prefix, and the composer itself goes by
// "composerShell". A new widget needs a line in the table before tests can find it.
inline QWidget *ChatPageTestAccess::widget(const QString &m) const
{
    // Built anew on each call, so it holds the pointers as they are now. Building it reads through
    // the permission card, the review strip and the composer whichever name is asked for, so these
    // three must exist even to find "titleLabel". The queue strip's pointer is just copied.
    const std::pair<const char *, QWidget *> all[] = {
        {"titleLabel", p.titleLabel},
        {"statusPill", p.statusPill},
        {"bannerLabel", p.bannerLabel},
        {"transcript", p.transcript},
        {"emptyPane", p.emptyPane},
        {"emptyTitleLabel", p.emptyTitleLabel},
        {"emptyHintLabel", p.emptyHintLabel},
        {"emptyChipsHost", p.emptyChipsHost},
        {"composerDock", p.composerDock},
        {"composerColumn", p.composerColumn},
        {"todoStrip", p.todoStrip},
        {"todoToggleButton", p.todoToggleButton},
        {"todoTitleLabel", p.todoTitleLabel},
        {"todoList", p.todoList},
        {"planStrip", p.planStrip},
        {"planTitleLabel", p.planTitleLabel},
        {"planOpenButton", p.planOpenButton},
        {"planBuildButton", p.planBuildButton},
        {"debugStrip", p.debugStrip},
        {"debugTitleLabel", p.debugTitleLabel},
        {"debugOpenLogButton", p.debugOpenLogButton},
        {"debugStepsLabel", p.debugStepsLabel},
        {"debugLogTail", p.debugLogTail},
        {"permissionCard", p.permissionCard},
        {"permissionTitleLabel", p.permissionCard->permissionTitleLabel},
        {"permissionDiffLabel", p.permissionCard->permissionDiffLabel},
        {"askQuestionHost", p.permissionCard->askQuestionHost},
        {"allowButton", p.permissionCard->allowButton},
        {"alwaysAllowButton", p.permissionCard->alwaysAllowButton},
        {"denyButton", p.permissionCard->denyButton},
        {"queueStrip", p.queueStrip},
        {"reviewStrip", p.reviewStrip},
        {"reviewHeader", p.reviewStrip->reviewHeader},
        {"reviewChevron", p.reviewStrip->reviewChevron},
        {"reviewTitleLabel", p.reviewStrip->reviewTitleLabel},
        {"reviewStatsAddLabel", p.reviewStrip->reviewStatsAddLabel},
        {"reviewStatsDelLabel", p.reviewStrip->reviewStatsDelLabel},
        {"reviewUndoAllButton", p.reviewStrip->reviewUndoAllButton},
        {"reviewKeepAllButton", p.reviewStrip->reviewKeepAllButton},
        {"reviewList", p.reviewStrip->reviewList},
        {"reviewListScroll", p.reviewStrip->reviewListScroll},
        {"composerShell", p.composer},
        {"attachPills", p.composer->attachPills},
        {"promptEdit", p.composer->promptEdit},
        {"composerToolbar", p.composer->composerToolbar},
        {"modeCombo", p.composer->modeCombo},
        {"modelTrigger", p.composer->modelTrigger},
        {"effortLabel", p.composer->effortLabel},
        {"effortCombo", p.composer->effortCombo},
        {"fastButton", p.composer->fastButton},
        {"contextRing", p.composer->contextRing},
        {"attachButton", p.composer->attachButton},
        {"overflowButton", p.composer->overflowButton},
        {"sendButton", p.composer->sendButton},
        {"stopButton", p.composer->stopButton},
        {"continueButton", p.composer->continueButton},
        {"restoreCheckpointButton", p.composer->restoreCheckpointButton},
        {"modelControls", p.composer->modelControls},
    };
    // The comparison is exact, case included: "sendButton" matches, "sendbutton" does not.
    for (const auto &[name, w] : all)
        if (m == QLatin1String(name))
            return w;
    // An unknown name ends here, but a listed widget whose pointer is null gives the same result.
    // A test that gets nullptr should check the spelling before it concludes that the widget was
    // not created.
    return nullptr;
}
