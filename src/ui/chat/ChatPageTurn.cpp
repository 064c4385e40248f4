// A turn's start, the busy switch, retry and stop, and the page's writes into the transcript.

#include "ui/chat/ChatPage.h"

#include "agent/AgentModeStore.h"
#include "model/ModelCatalog.h"
#include "model/ModelSelection.h"
#include "sessions/AgentSessionService.h"
#include "sessions/TaskManager.h"
#include "settings/AppSettings.h"
#include "ui/chat/ChatComposer.h"
#include "ui/chat/ChatErrorMessages.h"
#include "ui/chat/ChatTranscriptView.h"

#include <QJsonValue>
#include <QTimer>

#include <utility>

namespace {

// Starts an agent turn as a task, switches the page between busy and idle, and writes text into
// the transcript. startAgentTurn() gathers the model, mode and settings into the task's JSON
// input; once the task exists it resets the per-turn state, turns busy on and schedules the first
// poll. retryLastTurn() takes the same path with the last prompt. Streamed text goes both to
// assistantBuffer and to the transcript, so beginAssistantStream() has to come before the first
// delta.
constexpr int kMaxIterations = 512;
constexpr int kFirstPollMs = 200;

} // namespace

// Returns true once a task is created and bound to the conversation. On a failed creation the mode
// and model are already saved, but the page's turn state is untouched. A retry passes false for
// `recordUserMessage`, because its prompt must not be stored and shown a second time.
bool ChatPage::startAgentTurn(const QString &prompt, const QString &display, bool recordUserMessage)
{
    // A start during the replay would put the new turn among the old messages.
    if (historyReplayPending)
        completeHistoryReplay();

    if (!services.settings || !services.agentSessions || !services.taskManager)
        return false;

    const QString modelId = composer->selectedModelId();
    const QString mode = composer->currentModeId();
    if (services.agentModes)
        services.agentModes->setMode(conversationId, mode);
    AppSettings *settings = services.settings;
    settings->setAiProvider(QStringLiteral("vorlix"));
    settings->setAiModel(modelId);
    services.agentSessions->setModel(conversationId, modelId);

    const QStringList enabledIds = settings->listPref(QStringLiteral("enabled_models"));
    // Without a catalog the list is empty, and the wire model is resolved from the model id and
    // the optimize setting alone.
    const QList<CatalogModel> enabled = services.modelCatalog
                                            ? services.modelCatalog->enabledModels(enabledIds)
                                            : QList<CatalogModel>();
    const QString optimizeFor = settings->autoOptimizeFor();
    // `model` and `selected_model` both carry the id picked in the composer, while `wire_model`
    // carries what resolveWireModel() makes of it.
    const std::pair<const char *, QJsonValue> fields[] = {
        {"prompt", prompt},
        {"provider", QStringLiteral("vorlix")},
        {"model", modelId},
        {"selected_model", modelId},
        {"wire_model", ModelSelection::resolveWireModel(modelId, enabled, optimizeFor)},
        {"fast", settings->modelFast(modelId)},
        {"effort", settings->modelEffort(modelId)},
        {"optimize_for", optimizeFor},
        {"max_iterations", kMaxIterations},
        {"conversation_id", conversationId},
        {"mode", mode},
    };
    QJsonObject input;
    for (const auto &[key, value] : fields)
        input.insert(QLatin1String(key), value);

    const TaskCreateResult created =
        services.taskManager->createTask({QStringLiteral("agent"), input, QString(), QString()});
    if (!created.ok) {
        // One arg() call: a "%1" inside the server's message stays as it is.
        appendLine(tr("Create failed: %1 (%2)").arg(created.errorCode, created.message));
        return false;
    }

    const QString taskId = created.task.id;
    // The old turn's state is dropped only now that a new task exists. It has to happen before the
    // message is stored below, as the listeners that run then should already see the new task and
    // model.
    turnFiles.clear();
    resetTurnActivity();
    activeTaskId = taskId;
    turnModel = modelId;
    streaming = false;
    assistantBuffer.clear();
    canResume = false;
    services.agentSessions->bindTask(conversationId, taskId);
    if (recordUserMessage) {
        // Storing emits sessionChanged, which refreshes the chrome before this returns.
        persistMessage(QStringLiteral("user"), prompt, modelId, taskId,
                       QJsonObject{{QStringLiteral("display"), display}});
        transcript->appendUserMessage(display, taskId);
        refreshEmptyState();
    }
    setBusy(true);
    QTimer::singleShot(kFirstPollMs, this, &ChatPage::pollActiveTask);
    return true;
}

// Can be called again with the same value: a second `true` renews lastActivityMs but leaves the
// running status timer alone. Going idle also ends a retry and forgets the child tasks.
void ChatPage::setBusy(bool on)
{
    busy = on;
    composer->syncTurnControls();
    if (transcript) {
        transcript->setCheckpointsEnabled(!on);
        transcript->setTurnGenerating(on);
    }
    if (on) {
        canResume = false;
        lastActivityMs = nowMs();
        if (!workingStatusTimer->isActive())
            workingStatusTimer->start();
        showWorkingStatus();
    } else {
        childTaskIds.clear();
        workingStatusTimer->stop();
        retrying = false;
        if (transcript) {
            transcript->hideAgentStatus();
            transcript->finishThinking();
            transcript->refreshCheckpointAffordances(conversationId);
        }
    }
    refreshChrome();
}

bool ChatPage::retryLastTurn()
{
    if (busy || lastPrompt.trimmed().isEmpty())
        return false;
    if (!services.agentSessions || !services.agentSessions->canStart(conversationId))
        return false;
    transcript->hideTurnError();
    // Set before the start and kept while the turn runs, since setBusy(true) leaves it alone;
    // setBusy(false) clears it when the turn ends.
    retrying = true;
    const bool started = startAgentTurn(lastPrompt, lastDisplay, false);
    // No turn runs, so none is being retried.
    if (!started)
        retrying = false;
    return started;
}

bool ChatPage::isRetryableError(const QString &code, const QString &message)
{
    return ChatErrorMessages::isAutoRetryable(code, message);
}

void ChatPage::cancelActive()
{
    // The page stays busy until the task reports that it ended.
    if (services.agentSessions)
        services.agentSessions->cancel(conversationId);
}

void ChatPage::beginAssistantStream()
{
    streaming = true;
    assistantBuffer.clear();
    transcript->beginAssistantStream(tr("Agent"));
    refreshEmptyState();
}

void ChatPage::appendAssistantDelta(const QString &text)
{
    assistantBuffer += text;
    transcript->appendAssistantDelta(text);
}

void ChatPage::appendLine(const QString &text)
{
    transcript->appendSystem(text);
    refreshEmptyState();
}

void ChatPage::appendMarkdownBlock(const QString &title, const QString &text)
{
    // The role follows from the translated title, so a caller has to pass tr("You") for a user
    // bubble; any other title gives an agent bubble.
    const QString role = title == tr("You") ? QStringLiteral("user") : QStringLiteral("agent");
    transcript->appendBubble(role, title, text);
    refreshEmptyState();
}
