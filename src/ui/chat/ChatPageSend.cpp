// Sending from the composer: the gates, queueing while a turn runs (and starting or editing
// what the queue strip holds), the text that goes to the agent, the composer's keys and its
// text-change handler.

#include "ui/chat/ChatPage.h"

#include "git/GitService.h"
#include "sessions/AgentSessionService.h"
#include "sessions/ConversationStore.h"
#include "account/SessionManager.h"
#include "settings/AppSettings.h"
#include "settings/PrefRuntime.h"
#include "terminal/TerminalSession.h"
#include "terminal/TerminalSessionService.h"
#include "ui/chat/ChatQueueStrip.h"
#include "ui/chat/ChatTranscriptView.h"
#include "ui/chat/MentionPopup.h"
#include "workspace/IFileBackend.h"
#include "workspace/WorkspaceService.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>
#include <QTimer>
#include <QToolButton>

namespace {

constexpr qint64 kMaxAttachmentBytes = 65536;
constexpr int kMaxMentionChars = 8000;

const QString kFence = QStringLiteral("```");

QString fenced(const QString &content)
{
    return kFence + QLatin1Char('\n') + content + QLatin1Char('\n') + kFence + QLatin1Char('\n');
}

// One bounded read: a FIFO or a device can never hold the window, and one byte past the
// limit is enough to know the file is too large.
bool readAttachment(WorkspaceService *workspace, const QString &path, const QString &absolute,
                    QByteArray *bytes)
{
    if (workspace && workspace->isOpen()) {
        const PathResolveResult resolved = workspace->resolvePath(path);
        const bool belowRoot = resolved.ok
                               && !resolved.relativePath.startsWith(QLatin1String("@external/"));
        if (belowRoot) {
            IFileBackend *backend = workspace->fileBackend();
            if (!backend)
                return false;
            const FileIoResult read = backend->read(absolute, 0, kMaxAttachmentBytes + 1);
            if (!read.ok)
                return false;
            *bytes = read.data;
            return true;
        }
    }
    if (!QFileInfo(path).isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *bytes = file.read(kMaxAttachmentBytes + 1);
    return true;
}

QString lastChars(const QString &text, int n)
{
    return text.size() > n ? text.right(n) : text;
}

// The typed "@" text of a mention: its insert text, or its label when that is empty.
QString mentionToken(const MentionEntry &entry)
{
    const QString text = entry.insertText.isEmpty() ? entry.label : entry.insertText;
    return QLatin1Char('@') + text.trimmed();
}

} // namespace

void ChatPage::sendPrompt()
{
    if (!services.agentSessions || !services.settings || !services.workspaceService
        || !services.sessionManager)
        return;
    if (queueStrip->editingIndex() >= 0 && queueStrip->editingIndex() < queueStrip->size()) {
        commitEditQueuedIfNeeded();
        return;
    }
    const QString text = promptEdit->toPlainText().trimmed();
    const bool nothingToSend = text.isEmpty() && attachments.isEmpty();
    const QString display = text.isEmpty() ? tr("Please review the attached files.") : text;
    AgentSessionService *sessions = services.agentSessions;

    bool queue = busy;
    if (!queue && !sessions->canStart(conversationId)) {
        if (!sessions->isRunning(conversationId)) {
            appendLine(tr("Too many agents are running at once (max %1). Wait for one to finish.")
                           .arg(AgentSessionService::maxConcurrentConversations()));
            return;
        }
        queue = true;
    }

    if (queue) {
        if (nothingToSend)
            return;
        const QString composed = composePromptWithAttachments(display);
        const QString key = queueStrip->isEmpty()
                                ? QStringLiteral("queue_message_default_behavior")
                                : QStringLiteral("queue_manual_send_behavior");
        const QString behavior = services.settings->stringPref(key);
        const bool interrupt = behavior == QLatin1String("send_now")
                               || behavior == QLatin1String("interrupt");
        if (interrupt) {
            sessions->cancel(conversationId);
            enqueueFollowUp(composed, display, true);
        } else {
            enqueueFollowUp(composed, display, false);
        }
        // No draft on the queue paths: the prompt lives in the queue now.
        draftSaveTimer->stop();
        const bool suppressed = suppressDraftSave;
        suppressDraftSave = true;
        promptEdit->clear();
        suppressDraftSave = suppressed;
        attachments.clear();
        mentions.clear();
        refreshAttachmentsLabel();
        syncComposerHeight();
        if (interrupt)
            scheduleDrainAfterCancel();
        return;
    }

    if (!services.workspaceService->isOpen()) {
        appendLine(tr("Open a workspace first."));
        refreshChrome();
        return;
    }
    if (!services.sessionManager->isLoggedIn()) {
        appendLine(tr("Sign in to use cloud AI."));
        refreshChrome();
        return;
    }
    if (nothingToSend)
        return;

    const QString composed = composePromptWithAttachments(display);
    lastPrompt = composed;
    lastDisplay = display;
    retrying = false;
    autoRetryCount = 0;
    transcript->hideTurnError();
    if (!startAgentTurn(composed, display, true))
        return;
    promptEdit->clear();
    attachments.clear();
    // A chosen terminal or chat would otherwise ride along, unseen, with every later prompt.
    mentions.clear();
    refreshAttachmentsLabel();
    persistComposerDraft();
}

QString ChatPage::composePromptWithAttachments(const QString &prompt) const
{
    WorkspaceService *workspace = services.workspaceService;
    const bool open = workspace && workspace->isOpen();
    QString prefix;

    if (!attachments.isEmpty()) {
        prefix += QStringLiteral("Context files:\n");
        const bool remote = open && workspace->fileBackend() && workspace->fileBackend()->isRemote();
        for (const QString &path : attachments) {
            QString shown = path;
            if (open) {
                const PathResolveResult resolved = workspace->resolvePath(path);
                if (resolved.ok && !resolved.absolutePath.isEmpty())
                    shown = resolved.absolutePath;
            }
            prefix += QStringLiteral("- @file ") + shown + QLatin1Char('\n');
            if (remote)
                continue;
            QByteArray bytes;
            if (!readAttachment(workspace, path, shown, &bytes) || bytes.size() > kMaxAttachmentBytes
                || bytes.contains('\0'))
                continue;
            prefix += fenced(QString::fromUtf8(bytes));
        }
        prefix += QLatin1Char('\n');
    }

    if (!mentions.isEmpty()) {
        QString blocks;
        for (const MentionEntry &entry : mentions) {
            // A mention whose text the user deleted from the prompt is no longer wanted.
            if (!prompt.contains(mentionToken(entry)))
                continue;
            switch (entry.kind) {
            case MentionEntry::Terminal: {
                blocks += QStringLiteral("- @Terminals ") + entry.label + QLatin1Char('\n');
                if (!services.terminalSessions)
                    break;
                if (TerminalSession *session = services.terminalSessions->session(entry.path)) {
                    const QString tail = lastChars(
                        PrefRuntime::redactSecrets(session->snapshotText()), kMaxMentionChars);
                    if (!tail.trimmed().isEmpty())
                        blocks += fenced(tail);
                }
                break;
            }
            case MentionEntry::Chat: {
                blocks += QStringLiteral("- @Chats ") + entry.label + QLatin1Char('\n');
                if (!services.agentSessions)
                    break;
                const QString text =
                    services.agentSessions->conversationStore()->transcriptText(entry.path);
                if (!text.trimmed().isEmpty())
                    blocks += lastChars(PrefRuntime::redactSecrets(text), kMaxMentionChars)
                              + QLatin1Char('\n');
                break;
            }
            case MentionEntry::GitWorkingState: {
                blocks += QStringLiteral("- @Commit (Diff of Working State)\n");
                if (!services.gitService)
                    break;
                const GitSnapshot s = services.gitService->snapshot();
                const int changed = int(s.staged.size() + s.unstaged.size() + s.untracked.size()
                                        + s.conflicts.size());
                blocks += QStringLiteral("Branch: %1\nChanged files: %2\n").arg(s.branch).arg(changed);
                break;
            }
            case MentionEntry::GitBranchDiff: {
                blocks += QStringLiteral("- @Branch (Diff with Main)\n");
                if (!services.gitService)
                    break;
                const GitSnapshot s = services.gitService->snapshot();
                blocks += QStringLiteral("Current branch: %1\nUpstream: %2\n").arg(s.branch, s.upstream);
                break;
            }
            case MentionEntry::Browser:
                blocks += QStringLiteral("- @Browser — use built-in browser tools for page context.\n");
                break;
            default:
                break;
            }
        }
        if (!blocks.isEmpty())
            prefix += QStringLiteral("Attached context:\n") + blocks + QLatin1Char('\n');
    }

    return prefix.isEmpty() ? prompt : prefix + prompt;
}

bool ChatPage::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();

    if (promptEdit && watched == promptEdit->viewport() && type == QEvent::Resize
        && composerHeightTimer)
        composerHeightTimer->start();

    if (composerShell && (watched == composerShell || watched == promptEdit)) {
        switch (type) {
        case QEvent::FocusIn:
            setComposerShellFlag("focused", true);
            break;
        case QEvent::FocusOut:
            if (watched == promptEdit)
                setComposerShellFlag("focused", false);
            break;
        case QEvent::Enter:
        case QEvent::HoverEnter:
            setComposerShellFlag("hovered", true);
            break;
        case QEvent::Leave:
        case QEvent::HoverLeave:
            if (!composerShell->rect().contains(composerShell->mapFromGlobal(QCursor::pos())))
                setComposerShellFlag("hovered", false);
            break;
        case QEvent::DragEnter:
            if (watched == composerShell)
                setComposerShellFlag("dragging", true);
            break;
        case QEvent::DragLeave:
        case QEvent::Drop:
            setComposerShellFlag("dragging", false);
            break;
        default:
            break;
        }
    }

    if (watched != promptEdit || type != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);

    auto *key = static_cast<QKeyEvent *>(event);
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    const int k = key->key();
    const bool isReturn = k == Qt::Key_Return || k == Qt::Key_Enter;

    if (mentionPopup && mentionPopup->isOpen() && mods == Qt::NoModifier) {
        switch (k) {
        case Qt::Key_Escape:
            mentionPopup->hidePopup();
            return true;
        case Qt::Key_Tab:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            mentionPopup->activateCurrent();
            return true;
        case Qt::Key_Up:
            mentionPopup->selectPrevious();
            return true;
        case Qt::Key_Down:
            mentionPopup->selectNext();
            return true;
        default:
            break;
        }
    }

    if (k == Qt::Key_Slash && mods == Qt::ControlModifier) {
        cycleSelectedModel(1);
        return true;
    }
    if ((k == Qt::Key_Slash || k == Qt::Key_Question)
        && mods == (Qt::ControlModifier | Qt::ShiftModifier)) {
        cycleSelectedEffort(1);
        return true;
    }
    if (k == Qt::Key_P && mods == Qt::ControlModifier && PrefRuntime::cmdPFilePicker()) {
        pickAttachment();
        return true;
    }
    if (mentionPopup && mentionPopup->isOpen())
        return QWidget::eventFilter(watched, event);

    if (k == Qt::Key_Escape && mods == Qt::NoModifier) {
        if (queueStrip->editingIndex() >= 0) {
            queueStrip->setEditingIndex(-1);
            promptEdit->clear();
            syncComposerHeight();
            queueStrip->refresh();
            return true;
        }
        if (PrefRuntime::cmdKEscapeFocusesEditor()) {
            QString path = turnFiles.isEmpty()
                               ? QString()
                               : turnFiles.last().value(QStringLiteral("path")).toString();
            if (path.isEmpty()) {
                const QList<FileChangeRecord> listed = reviewChanges();
                if (!listed.isEmpty())
                    path = listed.last().absolutePath;
            }
            if (!path.isEmpty()) {
                emit openCitationRequested(path, 1);
                return true;
            }
        }
        return QWidget::eventFilter(watched, event);
    }
    if (isReturn && (mods & (Qt::ShiftModifier | Qt::ControlModifier))) {
        promptEdit->textCursor().insertText(QStringLiteral("\n"));
        return true;
    }
    if (isReturn && mods == Qt::NoModifier) {
        sendPrompt();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ChatPage::onComposerTextChanged()
{
    updateMentionPopup();

    const QString text = promptEdit->toPlainText();
    Qt::LayoutDirection direction = Qt::LeftToRight;
    for (const QChar c : text) {
        const QChar::Direction d = c.direction();
        if (d == QChar::DirR || d == QChar::DirAL) {
            direction = Qt::RightToLeft;
            break;
        }
        if (d == QChar::DirL)
            break;
    }
    const Qt::Alignment alignment = direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
    QTextOption option = promptEdit->document()->defaultTextOption();
    if (option.textDirection() != direction || option.alignment() != alignment) {
        option.setTextDirection(direction);
        option.setAlignment(alignment);
        promptEdit->document()->setDefaultTextOption(option);
    }

    if (composerHeightTimer)
        composerHeightTimer->start();
    else
        syncComposerHeight();

    if (sendButton && !busy) {
        if (services.agentSessions && services.agentSessions->atCapacity())
            sendButton->setEnabled(false);
        else
            sendButton->setEnabled(!text.trimmed().isEmpty() || !attachments.isEmpty());
    }

    if (suppressDraftSave)
        return;
    if (PrefRuntime::autoSaveNonAgent() && currentModeId() != QLatin1String("agent"))
        draftSaveTimer->start();

    if (!services.settings)
        return;
    const QStringList keywords = services.settings->listPref(QStringLiteral("voice_submit_keywords"));
    const QString trimmed = text.trimmed();
    for (const QString &raw : keywords) {
        const QString keyword = raw.trimmed();
        if (keyword.isEmpty())
            continue;
        const bool matches = trimmed.compare(keyword, Qt::CaseInsensitive) == 0
                             || trimmed.endsWith(QLatin1Char(' ') + keyword, Qt::CaseInsensitive)
                             || trimmed.endsWith(QLatin1Char('\n') + keyword, Qt::CaseInsensitive);
        if (!matches)
            continue;
        QString remainder = text;
        const qsizetype at = remainder.lastIndexOf(keyword, -1, Qt::CaseInsensitive);
        if (at >= 0)
            remainder.remove(at, keyword.size());
        // Filled by code: no second keyword pass and no draft of the remainder.
        const bool suppressed = suppressDraftSave;
        suppressDraftSave = true;
        promptEdit->setPlainText(remainder.trimmed());
        suppressDraftSave = suppressed;
        sendPrompt();
        return;
    }
}

void ChatPage::enqueueFollowUp(const QString &prompt, const QString &display, bool front)
{
    queueStrip->enqueue(prompt, display, front);
}

void ChatPage::removeQueuedAt(int index)
{
    queueStrip->removeAt(index);
}

void ChatPage::refreshQueueStrip()
{
    queueStrip->refresh();
}

void ChatPage::sendQueuedNow(int index)
{
    queueStrip->sendNow(index);
}

void ChatPage::scheduleDrainAfterCancel()
{
    queueStrip->scheduleDrainAfterCancel();
}

void ChatPage::drainQueuedPrompt()
{
    if (queueStrip->isEmpty()) {
        queueStrip->setDrainPendingAfterCancel(false);
        return;
    }
    if (busy)
        return;
    if (!services.agentSessions || !services.agentSessions->canStart(conversationId))
        return;

    const auto [prompt, display] = queueStrip->takeFirst();
    // A retry after this turn fails sends this follow-up, not the last direct send.
    lastPrompt = prompt;
    lastDisplay = display;
    autoRetryCount = 0;
    // A start that failed said why; the follow-up stays first instead of being lost.
    if (!startAgentTurn(prompt, display, true))
        queueStrip->putBackFirst(prompt, display);
}

void ChatPage::beginEditQueuedAt(int index)
{
    if (index < 0 || index >= queueStrip->size() || !promptEdit)
        return;
    queueStrip->setEditingIndex(index);
    const bool suppressed = suppressDraftSave;
    suppressDraftSave = true;
    promptEdit->setPlainText(queueStrip->displayAt(index));
    suppressDraftSave = suppressed;
    promptEdit->moveCursor(QTextCursor::End);
    focusComposer();
    queueStrip->refresh();
    syncComposerHeight();
}

void ChatPage::commitEditQueuedIfNeeded()
{
    const int index = queueStrip->editingIndex();
    if (index < 0 || index >= queueStrip->size() || !promptEdit) {
        queueStrip->setEditingIndex(-1);
        return;
    }
    const QString text = promptEdit->toPlainText().trimmed();
    if (!text.isEmpty()) {
        queueStrip->replaceAt(index, text);
        queueStrip->setEditingIndex(-1);
        promptEdit->clear();
        syncComposerHeight();
        queueStrip->refresh();
        return;
    }
    queueStrip->removeAt(index);
    promptEdit->clear();
    syncComposerHeight();
}
