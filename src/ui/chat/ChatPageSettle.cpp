// Settling a turn when its task ends: once, whether the bus event or the poll sees it first.

#include "ui/chat/ChatPage.h"

#include "lsp/LspManager.h"
#include "sessions/TaskManager.h"
#include "settings/AppSettings.h"
#include "settings/PrefRuntime.h"
#include "ui/chat/ChatComposer.h"
#include "ui/chat/ChatErrorMessages.h"
#include "ui/chat/ChatTranscriptView.h"
#include "workspace/WorkspaceService.h"

#include <QPointer>
#include <QTimer>

namespace {

constexpr int kPollMs = 300;

// One file after the other, each once the previous answered, so the edits land in the
// turn's order whatever order the server would answer in. A failure moves on to the next.
void formatInOrder(LspManager *lsp, const QStringList &paths)
{
    if (!lsp || paths.isEmpty())
        return;
    QPointer<LspManager> guard(lsp);
    const QStringList rest = paths.mid(1);
    lsp->requestFormatDocument(paths.first(), [guard, rest](bool, const QString &) {
        if (guard)
            formatInOrder(guard, rest);
    });
}

} // namespace

void ChatPage::pollActiveTask()
{
    onTaskUpdated();
    if (!busy)
        return;
    // One timer: a turn started while settling (a retry, a queued prompt) polls on the same
    // timer rather than adding a second chain of polls.
    if (!taskPollTimer) {
        taskPollTimer = new QTimer(this);
        taskPollTimer->setSingleShot(true);
        connect(taskPollTimer, &QTimer::timeout, this, &ChatPage::pollActiveTask);
    }
    taskPollTimer->start(kPollMs);
}

void ChatPage::onTaskUpdated()
{
    // Storing a message emits sessionChanged, and whatever it runs may ask again: the task
    // being settled is settled by the outer call only.
    if (!services.taskManager || activeTaskId.isEmpty() || settlingTurn)
        return;
    const TaskActionResult found = services.taskManager->getTask(activeTaskId);
    TaskRecord task = found.task;
    if (!found.ok) {
        // A task the manager no longer knows will never report its end.
        if (found.errorCode != QLatin1String("task_not_found"))
            return;
        task = TaskRecord();
        task.id = activeTaskId;
        task.status = TaskStatus::Failed;
        task.error = QStringLiteral("Task not found");
        task.result.insert(QStringLiteral("error_code"), QStringLiteral("task_not_found"));
    }
    if (task.status == TaskStatus::Queued || task.status == TaskStatus::Running)
        return;

    settlingTurn = true;
    switch (task.status) {
    case TaskStatus::Completed:
        settleCompleted(task);
        break;
    case TaskStatus::Failed:
        settleFailed(task);
        break;
    default:
        settleCancelled();
        break;
    }
    settlingTurn = false;
}

QString ChatPage::closeOpenSegment()
{
    const bool wasOpen = streaming;
    endAssistantStream();
    if (!wasOpen || assistantSegmentAlreadyPersisted(assistantBuffer))
        return QString();
    return assistantBuffer;
}

void ChatPage::settleCompleted(const TaskRecord &task)
{
    const QString finalText = task.result.value(QLatin1String("final")).toString();
    QString text;
    if (streaming) {
        // The segment as the store and the screen keep it: without text-form tool calls.
        endAssistantStream();
        text = assistantBuffer;
    } else {
        text = unpersistedAssistantTail(finalText);
        if (!text.isEmpty()) {
            appendMarkdownBlock(tr("Agent"), text);
            maybePresentReproductionSteps(text);
        }
    }
    persistAssistantSegment(text, turnModel, activeTaskId);
    flushTurnActivitySummary();

    const QString taskId = activeTaskId;
    const QList<QJsonObject> files = turnFiles;
    if (!files.isEmpty())
        transcript->appendTurnFileSummary(files);
    assistantBuffer.clear();
    persistedSegments.clear();
    setBusy(false);
    if (!files.isEmpty() && !taskId.isEmpty())
        transcript->markUserTaskRestorable(taskId, true);
    transcript->refreshCheckpointAffordances(conversationId);

    canResume = false;
    retrying = false;
    activeTaskId.clear();
    turnModel.clear();
    refreshTodoPanel();
    composer->refreshCloudCatalog();

    if (services.settings && services.workspaceService) {
        AppSettings *settings = services.settings;
        if (settings->boolPref(QStringLiteral("auto_format_on_agent_finish"))) {
            QStringList paths;
            for (const QJsonObject &file : files) {
                const QString path = file.value(QLatin1String("path")).toString();
                if (path.isEmpty())
                    continue;
                // The turn records workspace-relative paths; the language servers know
                // documents by their absolute path.
                const PathResolveResult resolved = services.workspaceService->resolvePath(path);
                paths.append(resolved.ok ? resolved.absolutePath : path);
            }
            formatInOrder(services.lspManager, paths);
        }
        if (settings->boolPref(QStringLiteral("auto_run_review_on_agent_finish")) && !files.isEmpty()) {
            // A review's own edits would queue the next review, and so on without end.
            const QString ranPrompt = task.input.value(QLatin1String("prompt")).toString();
            if (lastAutoReviewPrompt.isEmpty() || ranPrompt != lastAutoReviewPrompt) {
                QStringList paths;
                for (const QJsonObject &file : files)
                    paths.append(file.value(QLatin1String("path")).toString());
                const QString prompt = agentReviewPrompt(
                    paths, settings->stringPref(QStringLiteral("review_approach")),
                    settings->boolPref(QStringLiteral("include_submodules_in_review")));
                lastAutoReviewPrompt = prompt;
                enqueueFollowUp(prompt, tr("Agent review"), false);
            }
        }
        if (settings->boolPref(QStringLiteral("follow_up_suggestions")))
            appendLine(tr("Follow-up: ask me to explain the diff, write tests, or commit the changes."));
    }
    turnFiles.clear();
    drainQueuedPrompt();
}

void ChatPage::settleFailed(const TaskRecord &task)
{
    // Raw provider texts may quote a key: only the redacted form is shown or stored.
    const QString message = PrefRuntime::redactSecrets(task.error);
    QString code = task.result.value(QLatin1String("error_code")).toString();
    if (code.isEmpty())
        code = task.result.value(QLatin1String("code")).toString();
    const QString taskId = activeTaskId;
    const QString model = turnModel;

    const QString openSegment = closeOpenSegment();
    assistantBuffer.clear();
    persistedSegments.clear();

    if (autoRetryCount < 1 && isRetryableError(code, message) && !lastPrompt.isEmpty()) {
        ++autoRetryCount;
        setBusy(false);
        activeTaskId.clear();
        retryLastTurn();
        if (busy)
            return;
        // The retry could not start: the failure is shown after all.
    }

    const QString text = ChatErrorMessages::format(code, message);
    const bool silent = code == QLatin1String("permission_requires_ask")
        || code == QLatin1String("smart_mode_blocked");
    if (text.trimmed().isEmpty() || silent) {
        setBusy(false);
        retrying = false;
        canResume = !lastPrompt.isEmpty();
        activeTaskId.clear();
        refreshEmptyState();
        refreshChrome();
        return;
    }

    const bool offerRetry = !lastPrompt.isEmpty();
    transcript->showTurnError(text, offerRetry);
    persistAssistantSegment(openSegment, model, taskId);
    persistedSegments.clear();
    const QString prefix = code.isEmpty() ? QString() : code + QLatin1Char(' ');
    persistMessage(QStringLiteral("agent"), QStringLiteral("FAILED: %1%2").arg(prefix, message),
                   model, taskId, QJsonObject());
    setBusy(false);
    retrying = false;
    canResume = offerRetry;
    activeTaskId.clear();
    turnModel.clear();
    composer->refreshCloudCatalog();
    refreshEmptyState();
    refreshChrome();
}

void ChatPage::settleCancelled()
{
    const QString taskId = activeTaskId;
    const QString model = turnModel;
    const QString openSegment = closeOpenSegment();
    assistantBuffer.clear();
    persistedSegments.clear();
    appendLine(tr("Agent stopped — press Continue to resume with a follow-up."));
    // What the user saw stays in the history, and a resumed turn's model gets it too.
    persistAssistantSegment(openSegment, model, taskId);
    persistedSegments.clear();
    persistMessage(QStringLiteral("agent"), QStringLiteral("(cancelled)"), model, taskId,
                   QJsonObject());
    setBusy(false);
    canResume = true;
    activeTaskId.clear();
    turnModel.clear();
    refreshChrome();
}
