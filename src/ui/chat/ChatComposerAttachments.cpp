// Files attached to the next prompt, their pills and the file picker, and the prompt as the
// agent gets it: the attached files and the mentioned terminals, chats and git state first.

#include "ui/chat/ChatComposer.h"

#include "git/GitService.h"
#include "sessions/AgentSessionService.h"
#include "sessions/ConversationStore.h"
#include "settings/PrefRuntime.h"
#include "terminal/TerminalSession.h"
#include "terminal/TerminalSessionService.h"
#include "ui/chat/ChatFlowLayout.h"
#include "ui/chat/ChatWidgetBuild.h"
#include "workspace/IFileBackend.h"
#include "workspace/WorkspaceService.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QToolButton>

namespace {

// Keeps the paths attached to the next turn in one list, draws them as removable pills, and builds
// the text that goes ahead of the prompt. Paths enter through attachFile, which the picker calls
// too, and the pills are redrawn from the list after each change made here. Composing reads that
// list and the mentions collected by applyMentionEntry without changing either. File contents,
// terminal output and git state are therefore read when the prompt is composed, not when the user
// picked them.
constexpr int kMaxAttachments = 8;

// Checked after reading: a file of exactly 65536 bytes is quoted, one of 65537 is named by its
// path only.
constexpr qint64 kMaxAttachmentBytes = 65536;
// Counted in QChars and taken from the end of a terminal's or a chat's text, separately for each
// mention.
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
        // Paths below the workspace root are read through its backend. A path that does not
        // resolve, or resolves to the "@external/" form, falls through to the plain local read
        // further down.
        const PathResolveResult resolved = workspace->resolvePath(path);
        const bool belowRoot = resolved.ok
                               && !resolved.relativePath.startsWith(QLatin1String("@external/"));
        if (belowRoot) {
            IFileBackend *backend = workspace->fileBackend();
            // No fallback to the local read here: a path below the root belongs to the backend, so
            // without one the read fails.
            if (!backend)
                return false;
            const FileIoResult read = backend->read(absolute, 0, kMaxAttachmentBytes + 1);
            if (!read.ok)
                return false;
            *bytes = read.data;
            return true;
        }
    }
    // Tested before opening, because opening a FIFO can block until a writer appears.
    if (!QFileInfo(path).isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *bytes = file.read(kMaxAttachmentBytes + 1);
    return true;
}

// Keeps the end because the newest output and messages come last; shorter text is returned whole.
QString lastChars(const QString &text, int n)
{
    return text.size() > n ? text.right(n) : text;
}

// The typed "@" text of a mention: its insert text, or its label when that is empty.
QString mentionToken(const MentionEntry &entry)
{
    // Has to follow the same choice as applyMentionEntry, which writes this token into the prompt.
    // If the two differ, composePromptWithAttachments no longer finds the mention and drops its
    // context.
    const QString text = entry.insertText.isEmpty() ? entry.label : entry.insertText;
    return QLatin1Char('@') + text.trimmed();
}

} // namespace

// Brings the path to its absolute form before comparing, so that one file reached by two spellings
// gets a single entry. With an open workspace, a path that cannot be resolved is kept as given.
void ChatComposer::attachFile(const QString &path)
{
    QString p = path.trimmed();
    if (p.isEmpty())
        return;
    WorkspaceService *workspace = services.workspaceService;
    if (workspace && workspace->isOpen()) {
        const PathResolveResult resolved = workspace->resolvePath(p);
        if (resolved.ok && !resolved.absolutePath.isEmpty())
            p = resolved.absolutePath;
    } else {
        p = QFileInfo(path).absoluteFilePath();
    }
    // A file already in the list keeps its place: attaching it again neither makes it newer nor
    // moves the focus.
    if (p.isEmpty() || attachments.contains(p)) {
        rebuildAttachmentPills();
        return;
    }
    attachments.append(p);
    // The oldest go first: a ninth file pushes out the one attached first, and the newest eight
    // stay.
    while (attachments.size() > kMaxAttachments)
        attachments.removeFirst();
    rebuildAttachmentPills();
    focusPrompt();
}

void ChatComposer::pickAttachment()
{
    WorkspaceService *workspace = services.workspaceService;
    const bool remoteBackend = workspace && workspace->fileBackend()
                               && workspace->fileBackend()->isRemote();
    if (services.preferRemoteFolderUi() || remoteBackend) {
        // A local file dialog cannot see the host's files.
        QMessageBox::information(
            this, tr("Attach file"),
            tr("Use Explorer to attach a file on the remote host (right-click → Attach to Chat)."),
            QMessageBox::Ok);
        return;
    }
    const QString start = workspace && workspace->isOpen() ? workspace->root() : QString();
    const QString file = QFileDialog::getOpenFileName(this, tr("Attach file"), start);
    // A cancelled dialog returns an empty name, and the list stays as it was.
    if (!file.isEmpty())
        attachFile(file);
}

void ChatComposer::rebuildAttachmentPills()
{
    if (!attachPills || !attachPillsLayout)
        return;
    ChatWidgetBuild::discardRows(attachPillsLayout);
    for (const QString &path : std::as_const(attachments)) {
        auto *pill = new QFrame(attachPills);
        pill->setObjectName(QStringLiteral("chatContextPill"));
        pill->setAttribute(Qt::WA_StyledBackground, true);
        auto *layout = new QHBoxLayout(pill);
        layout->setContentsMargins(4, 2, 2, 2);
        layout->setSpacing(4);
        // Only the file name fits the pill; the tooltip carries the full path, which tells two
        // files of the same name apart.
        auto *label = new QLabel(fileBackendName(path), pill);
        label->setObjectName(QStringLiteral("chatContextPillLabel"));
        label->setToolTip(path);
        auto *close = new QToolButton(pill);
        close->setObjectName(QStringLiteral("chatContextPillClose"));
        close->setAutoRaise(true);
        close->setText(QStringLiteral("×"));
        close->setCursor(Qt::PointingHandCursor);
        close->setToolTip(tr("Remove"));
        // Queued: the rebuild deletes the button that was clicked.
        connect(close, &QToolButton::clicked, this, [this, path] {
            // Removed by value, not by position: the list may have changed between the click and
            // this queued call. The lambda holds its own copy of the path for the same reason.
            attachments.removeAll(path);
            rebuildAttachmentPills();
        }, Qt::QueuedConnection);
        layout->addWidget(label);
        layout->addWidget(close);
        attachPillsLayout->addWidget(pill);
    }
    const bool any = !attachments.isEmpty();
    attachPills->setVisible(any);
    if (attachPillsWrap)
        attachPillsWrap->setVisible(any);
}

void ChatComposer::refreshAttachmentsLabel()
{
    rebuildAttachmentPills();
}

// Returns the file section, then the context section, then the prompt itself, each section closed
// by an empty line. Attached files are included whatever the prompt says, while a mention counts
// only as long as its "@" token is still in `prompt`. That is why callers must pass the text as
// the user left it. Composer state is untouched, so calling it twice is harmless to the lists.
QString ChatComposer::composePromptWithAttachments(const QString &prompt) const
{
    WorkspaceService *workspace = services.workspaceService;
    const bool open = workspace && workspace->isOpen();
    QString prefix;

    if (!attachments.isEmpty()) {
        prefix += QStringLiteral("Context files:\n");
        // Files of a remote workspace are listed by path alone; nothing is fetched from the host
        // while composing.
        const bool remote = open && workspace->fileBackend() && workspace->fileBackend()->isRemote();
        for (const QString &path : attachments) {
            QString shown = path;
            if (open) {
                const PathResolveResult resolved = workspace->resolvePath(path);
                if (resolved.ok && !resolved.absolutePath.isEmpty())
                    shown = resolved.absolutePath;
            }
            // Written before any read is tried, so the agent learns of the file even when its
            // content is left out below.
            prefix += QStringLiteral("- @file ") + shown + QLatin1Char('\n');
            if (remote)
                continue;
            QByteArray bytes;
            // Unreadable files, files over the limit and files holding a NUL byte, taken as
            // binary, keep their path line and get no fenced block.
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
                // This break leaves the switch, not the loop: the mention keeps its title line and
                // the next one is handled.
                if (!services.terminalSessions)
                    break;
                if (TerminalSession *session = services.terminalSessions->session(entry.path)) {
                    // Redacted before it is cut. The other way round, a secret lying across the
                    // 8000-character edge would be halved and might no longer be recognised.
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
                // The sum of the four lists: 2 staged, 3 unstaged, 1 untracked and no conflicts
                // give 6.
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
            // Files and folders never reach `mentions`: applyMentionEntry attaches a file and
            // leaves a folder as prompt text.
            default:
                break;
            }
        }
        // When every mention was deleted from the prompt, the heading is left out as well.
        if (!blocks.isEmpty())
            prefix += QStringLiteral("Attached context:\n") + blocks + QLatin1Char('\n');
    }

    return prefix.isEmpty() ? prompt : prefix + prompt;
}
