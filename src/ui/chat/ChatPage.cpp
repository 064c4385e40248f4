// The page's construction and the services it follows, its deferred start, its clock and
// what it hands on to its strips, card, checkpoints and composer.

#include "ui/chat/ChatPage.h"

#include "account/ApiClient.h"
#include "account/SessionManager.h"
#include "core/BusEvent.h"
#include "core/EventBus.h"
#include "sessions/AgentSessionService.h"
#include "settings/AppSettings.h"
#include "ui/chat/ChatCheckpoints.h"
#include "ui/chat/ChatComposer.h"
#include "ui/chat/ChatPermissionCard.h"
#include "ui/chat/ChatReviewStrip.h"
#include "ui/chat/ChatTranscriptView.h"
#include "workspace/AgentChangeLedger.h"
#include "workspace/WorkspaceService.h"

#include <QDateTime>
#include <QSizePolicy>
#include <QTimer>

// buildUi has to run before the connections, which use the transcript and the composer without a
// null check. The services are optional instead: each is tested first, and a missing one only
// leaves its updates unfollowed.
ChatPage::ChatPage(const ChatServices &services, const QString &conversationId, QWidget *parent)
    : QWidget(parent), services(services), conversationId(conversationId)
{
    setObjectName(QStringLiteral("chatPage"));
    setMinimumWidth(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    buildUi();
    retranslateUi();

    // Only configured here, not started; while it runs it calls showWorkingStatus once a second.
    workingStatusTimer = new QTimer(this);
    workingStatusTimer->setInterval(1000);
    connect(workingStatusTimer, &QTimer::timeout, this, &ChatPage::showWorkingStatus);

    connect(transcript, &ChatTranscriptView::retryRequested, this, &ChatPage::retryLastTurn);
    connect(transcript, &ChatTranscriptView::diffRequested, this, &ChatPage::diffRequested);

    // A zero timeout fires when control is back in the event loop, so the setup runs after the
    // constructor has returned. With the page as context object, the call is dropped if the page
    // is destroyed first.
    QTimer::singleShot(0, this, &ChatPage::deferredSetup);

    // The transcript's change cards, like the review strip, are views of the change ledger.
    if (AgentChangeLedger *ledger = services.changeLedger)
        transcript->setChangeLedger(ledger, conversationId);
    if (services.settings)
        connect(services.settings, &AppSettings::preferenceChanged, this, [this] {
            applyConversationChrome();
            refreshEmptyState();
        });
    if (services.eventBus)
        connect(services.eventBus, &EventBus::eventPublished, this, &ChatPage::onBusEvent);
    if (services.agentSessions) {
        connect(services.agentSessions, &AgentSessionService::sessionChanged, this,
                [this](const QString &id) {
                    // The signal carries a session's id, and other conversations' changes are
                    // skipped. The member needs this-> because the constructor parameter of the
                    // same name hides it and is not captured.
                    if (id == this->conversationId)
                        refreshChrome();
                });
        connect(services.agentSessions, &AgentSessionService::runningCountChanged, this, [this](int) {
            // During a turn of its own the page ignores changes in the running count.
            if (!busy)
                refreshChrome();
        });
    }
    if (services.sessionManager)
        connect(services.sessionManager, &SessionManager::authStateChanged, this, [this](bool) {
            // The flag is ignored, so the catalogue and the chrome are refreshed whichever way the
            // sign-in state changed.
            composer->refreshCloudCatalog();
            refreshChrome();
        });
    if (services.workspaceService)
        connect(services.workspaceService, &WorkspaceService::workspaceChanged, this,
                &ChatPage::refreshChrome);
    // The composer is the receiver itself, so the model list bypasses the page and the connection
    // ends with the composer.
    if (services.apiClient)
        connect(services.apiClient, &ApiClient::modelsFinished, composer,
                &ChatComposer::onModelsFinished);
}

// The stored messages are replayed in batches over passes of the event loop, so the steps after
// restoreHistory cannot count on the whole transcript being shown yet.
void ChatPage::deferredSetup()
{
    restoreHistory();
    composer->maybeRestoreDraft();
    maybeOfferInterruptedResume();
    applyConversationChrome();
    refreshChrome();
    refreshTodoPanel();
    refreshPlanPanel();
    refreshReviewStrip();
    composer->refreshCloudCatalog();
    composer->scheduleMentionIndexRebuild();
}

qint64 ChatPage::nowMs() const
{
    // An injected clock wins and must also return milliseconds since the epoch. The fallback is
    // the system's wall clock, which can be set back, so the difference between two readings may
    // be negative.
    return clock ? clock() : QDateTime::currentMSecsSinceEpoch();
}

void ChatPage::focusComposer()
{
    composer->focusPrompt();
}

void ChatPage::attachFile(const QString &path)
{
    composer->attachFile(path);
}

// Returned by value: the list is a snapshot that does not follow later verdicts, and editing it
// changes nothing in the strip.
QList<FileChangeRecord> ChatPage::reviewChanges() const
{
    return reviewStrip->changes();
}

// May be null, as the ledger is one of the optional services; callers have to check.
AgentChangeLedger *ChatPage::changeLedger() const
{
    return services.changeLedger;
}

void ChatPage::refreshReviewStrip()
{
    reviewStrip->refresh();
}

void ChatPage::keepAllReviewChanges()
{
    reviewStrip->keepAll();
}

void ChatPage::undoAllReviewChanges()
{
    reviewStrip->undoAll();
}

bool ChatPage::presentPermissionAsk(const PermissionAsk &ask)
{
    return permissionCard->present(ask);
}

void ChatPage::resolvePermission(bool allow, bool always)
{
    permissionCard->resolve(allow, always);
}

void ChatPage::clearPermissionCard()
{
    permissionCard->clear();
}

void ChatPage::restoreCheckpointForTask(const QString &taskId)
{
    checkpoints->restoreCheckpointForTask(taskId);
}

void ChatPage::forkFromUserMessage(const QString &taskId)
{
    checkpoints->forkFromUserMessage(taskId);
}

void ChatPage::undoLastAgentTurn()
{
    checkpoints->undoLastAgentTurn();
}

QStringList ChatPage::restoreReportLines(const QString &action, const QStringList &paths,
                                         const QString &error, int turns)
{
    // Static like the method it forwards to, so the report can be composed without a page.
    return ChatCheckpoints::restoreReportLines(action, paths, error, turns);
}

void ChatPage::reportRestoredFiles(const QStringList &paths)
{
    checkpoints->reportRestoredFiles(paths);
}

void ChatPage::revertAllConversationChanges()
{
    checkpoints->revertAllConversationChanges();
}
