#include "ui/chat/ChatPage.h"

#include "account/AccountResults.h"
#include "account/ApiClient.h"
#include "account/SessionManager.h"
#include "core/BusEvent.h"
#include "core/EventBus.h"
#include "model/ModelCatalog.h"
#include "model/ModelSelection.h"
#include "sessions/AgentSessionService.h"
#include "sessions/ConversationRecord.h"
#include "settings/AppSettings.h"
#include "ui/chat/ChatCheckpoints.h"
#include "ui/chat/ChatPermissionCard.h"
#include "ui/chat/ChatReviewStrip.h"
#include "ui/chat/ChatTranscriptView.h"
#include "ui/chat/ModelPickerTrigger.h"
#include "ui/workbench/ThemeManager.h"
#include "workspace/AgentChangeLedger.h"
#include "workspace/WorkspaceService.h"

#include <QDateTime>
#include <QSizePolicy>
#include <QTimer>

ChatPage::ChatPage(const ChatServices &services, const QString &conversationId, QWidget *parent)
    : QWidget(parent), services(services), conversationId(conversationId)
{
    setObjectName(QStringLiteral("chatPage"));
    setMinimumWidth(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    buildUi();
    retranslateUi();

    workingStatusTimer = new QTimer(this);
    workingStatusTimer->setInterval(1000);
    connect(workingStatusTimer, &QTimer::timeout, this, &ChatPage::showWorkingStatus);

    draftSaveTimer = new QTimer(this);
    draftSaveTimer->setSingleShot(true);
    draftSaveTimer->setInterval(450);
    connect(draftSaveTimer, &QTimer::timeout, this, &ChatPage::persistComposerDraft);

    connect(transcript, &ChatTranscriptView::retryRequested, this, &ChatPage::retryLastTurn);
    connect(transcript, &ChatTranscriptView::diffRequested, this, &ChatPage::diffRequested);

    QTimer::singleShot(0, this, &ChatPage::deferredSetup);

    // The transcript's change cards, like the review strip, are views of the change ledger.
    if (AgentChangeLedger *ledger = services.changeLedger)
        transcript->setChangeLedger(ledger, conversationId);
    if (services.themeManager)
        connect(services.themeManager, &ThemeManager::effectiveThemeChanged, this,
                &ChatPage::applyComposerToolIcons);
    if (services.settings)
        connect(services.settings, &AppSettings::preferenceChanged, this, [this](const QString &id) {
            applyConversationChrome();
            refreshEmptyState();
            if (id == QLatin1String("enabled_models") || id == QLatin1String("default_model")
                || id == QLatin1String("cloud_default_model"))
                refreshCloudCatalog();
        });
    if (services.eventBus)
        connect(services.eventBus, &EventBus::eventPublished, this, &ChatPage::onBusEvent);
    if (services.agentSessions) {
        connect(services.agentSessions, &AgentSessionService::sessionChanged, this,
                [this](const QString &id) {
                    if (id == this->conversationId)
                        refreshChrome();
                });
        connect(services.agentSessions, &AgentSessionService::runningCountChanged, this, [this](int) {
            if (!busy)
                refreshChrome();
        });
    }
    if (services.sessionManager)
        connect(services.sessionManager, &SessionManager::authStateChanged, this, [this](bool) {
            refreshCloudCatalog();
            refreshChrome();
        });
    if (services.workspaceService)
        connect(services.workspaceService, &WorkspaceService::workspaceChanged, this, [this] {
            refreshChrome();
            ensureMentionPopup();
            scheduleMentionIndexRebuild();
        });
    if (services.apiClient)
        connect(services.apiClient, &ApiClient::modelsFinished, this, &ChatPage::onModelsFinished);

    ensureMentionPopup();
}

void ChatPage::deferredSetup()
{
    restoreHistory();
    maybeRestoreDraft();
    maybeOfferInterruptedResume();
    applyConversationChrome();
    refreshChrome();
    refreshTodoPanel();
    refreshPlanPanel();
    refreshReviewStrip();
    refreshCloudCatalog();
    scheduleMentionIndexRebuild();

}

void ChatPage::onModelsFinished(const ModelsResult &result)
{
    if (ModelCatalog *catalog = services.modelCatalog) {
        if (result.ok) {
            QList<CatalogModel> models;
            models.reserve(result.models.size());
            for (const ModelInfo &info : result.models)
                models.append({info.id, info.displayName, info.description, info.byokProvider});
            catalog->setModels(models);
        } else {
            catalog->setLastError(result.error);
        }
    }

    if (!modelTrigger)
        return;
    if (!modelTrigger->selectedId().isEmpty()) {
        modelTrigger->refresh();
        return;
    }
    QString chosen;
    if (services.agentSessions) {
        if (const ConversationRecord *record = services.agentSessions->session(conversationId))
            chosen = record->model;
    }
    if (chosen.isEmpty() && services.settings)
        chosen = services.settings->aiModel();
    if (chosen.isEmpty())
        chosen = ModelSelection::autoId();
    applySelectedModel(chosen);
}

qint64 ChatPage::nowMs() const
{
    return clock ? clock() : QDateTime::currentMSecsSinceEpoch();
}

QList<FileChangeRecord> ChatPage::reviewChanges() const
{
    return reviewStrip->changes();
}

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
