// Links of the transcript, canvas files the agent writes, and code written from a code card.

#include "ui/chat/ChatPage.h"

#include "core/AsyncWork.h"
#include "core/EventBus.h"
#include "tools/ToolSecrets.h"
#include "tools/fs/FsToolSupport.h"
#include "ui/chat/ChatTranscriptView.h"
#include "workspace/AgentChangeLedger.h"
#include "workspace/IFileBackend.h"
#include "workspace/PathGuard.h"
#include "workspace/WorkspaceService.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonObject>
#include <QPointer>
#include <QUrlQuery>

namespace {

// Folds "no workspace" and "workspace not open" into a null pointer, so callers need a single
// check.
WorkspaceService *openWorkspace(WorkspaceService *workspace)
{
    return workspace && workspace->isOpen() ? workspace : nullptr;
}

// What an apply found in the file before it wrote, cut as the file tools cut it.
struct ApplyOutcome
{
    // Result of the write. It also carries the error text when the job finds the backend gone and
    // writes nothing.
    FileIoResult written;
    FsToolSupport::TextExcerpt before;
    bool created = false;
};

// Looks at the old file first and writes last, because the earlier text is gone once the write
// succeeds. A new file leaves the excerpt empty and sets created.
ApplyOutcome applyBytes(IFileBackend *backend, const QString &target, const QByteArray &bytes)
{
    ApplyOutcome outcome;
    const FileStat st = backend->stat(target);
    outcome.created = !st.exists;
    if (st.exists) {
        // One byte more than the excerpt holds is requested, so a longer file can be told from one
        // that fits exactly. A file of kExcerptBytes bytes is not marked as truncated; one byte
        // more and it is.
        const FileIoResult read = backend->read(target, 0, FsToolSupport::kExcerptBytes + 1);
        if (read.ok) {
            const QByteArray head = read.data.left(FsToolSupport::kExcerptBytes);
            outcome.before = FsToolSupport::looksBinary(head)
                ? FsToolSupport::TextExcerpt{QString::fromLatin1(FsToolSupport::kBinaryMarker),
                                             read.data.size() > FsToolSupport::kExcerptBytes}
                : FsToolSupport::excerpt(read.data);
        } else {
            // An old text that could not be read must not be offered back as empty.
            outcome.before = {QString(), true};
        }
    }
    outcome.written = backend->write(target, bytes, IFileBackend::WriteMode::Atomic);
    return outcome;
}

// "src/a.cpp" is relative, while "/tmp/a" and "C:/a" are not. The size check protects the look at
// the second character, so a one-letter name counts as relative.
bool isRelativeApplyPath(const QString &path)
{
    return !path.startsWith(QLatin1Char('/')) && !(path.size() > 1 && path.at(1) == QLatin1Char(':'));
}

} // namespace

// Resolves the path against the open workspace and asks for it to be opened. A failure is reported
// as a line in the transcript. Lines count from 1, so a line of 0 becomes 1.
void ChatPage::openLinkedPath(const QString &path, int line)
{
    WorkspaceService *workspace = openWorkspace(services.workspaceService);
    if (!workspace) {
        appendLine(tr("Open a workspace first."));
        return;
    }
    // Links come from the model's text: only what lies inside the workspace is opened.
    const PathResolveResult resolved = workspace->resolvePath(path);
    if (!resolved.ok) {
        appendLine(resolved.errorMessage);
        return;
    }
    emit openCitationRequested(resolved.absolutePath, std::max(1, line));
}

// Handles the application's own links, which copy text or open a file at a line, and ordinary
// links, which are reduced to a path. An own link with another host does nothing.
void ChatPage::onCitationClicked(const QUrl &url)
{
    if (url.scheme() == QLatin1String("vorlix")) {
        const QUrlQuery query(url);
        if (url.host() == QLatin1String("copy")) {
            const QString text = query.queryItemValue(QStringLiteral("text"), QUrl::FullyDecoded);
            if (!text.isEmpty())
                QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
        } else if (url.host() == QLatin1String("file")) {
            const QString path = query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
            bool ok = false;
            int line = query.queryItemValue(QStringLiteral("line"), QUrl::FullyDecoded).toInt(&ok);
            if (!ok)
                line = 0;
            if (!path.isEmpty())
                openLinkedPath(path, line);
        }
        return;
    }
    // A Windows path parses as a URL whose scheme is the drive letter: "C:/src/a.cpp" has the
    // scheme "c" and the path "/src/a.cpp", and is joined again to "c:/src/a.cpp". Web links match
    // no branch, leave the path empty and are ignored.
    QString path;
    const QString scheme = url.scheme();
    if (url.isLocalFile())
        path = url.toLocalFile();
    else if (scheme.size() == 1)
        path = scheme + QLatin1Char(':') + url.path(QUrl::FullyDecoded);
    else if (scheme.isEmpty()) {
        path = url.path(QUrl::FullyDecoded);
        if (path.isEmpty())
            path = url.toString();
    }
    if (!path.isEmpty())
        openLinkedPath(path, 1);
}

// Acts only on names ending in .canvas.tsx, in any letter case. Unlike a clicked link, a path that
// cannot be resolved is passed over without a message.
void ChatPage::maybeOpenCanvasFile(const QString &path)
{
    if (path.isEmpty() || !path.endsWith(QLatin1String(".canvas.tsx"), Qt::CaseInsensitive))
        return;
    WorkspaceService *workspace = openWorkspace(services.workspaceService);
    if (!workspace)
        return;
    const PathResolveResult resolved = workspace->resolvePath(path);
    if (!resolved.ok)
        return;
    transcript->appendActivitySummary(
        tr("Canvas ready · %1 — opened as visual panel beside the editor")
            .arg(QFileInfo(path).fileName()));
    emit openCitationRequested(resolved.absolutePath, 1);
    emit fileAppliedRequested(resolved.absolutePath);
}

// Writes the code of a card into a workspace file. The target is settled here first, then apply
// does the writing and finish reports the result. A local backend runs both at once, a remote one
// through AsyncWork.
void ChatPage::onApplyCode(const QString &path, const QString &code)
{
    if (path.trimmed().isEmpty())
        return;
    WorkspaceService *workspace = openWorkspace(services.workspaceService);
    IFileBackend *backend = workspace ? workspace->fileBackend() : nullptr;
    if (!backend) {
        appendLine(tr("Open a workspace before applying code."));
        return;
    }
    const QString root = workspace->root();
    QString target;
    QString relative;
    // An existing file resolves directly. A relative path that is not found may name a new file
    // and is checked separately below. Any other error ends the apply.
    const PathResolveResult resolved = workspace->resolvePath(path);
    if (resolved.ok) {
        target = resolved.absolutePath;
        relative = resolved.relativePath;
    } else if (resolved.errorCode == QLatin1String("path_not_found") && isRelativeApplyPath(path)) {
        // Missing folders are created by the write: the joined path must still not lead out
        // through a link in the part that exists.
        const QString joined = fileBackendJoin(root, path);
        // Remote paths are only cleaned as text, while local ones are resolved through what exists
        // on disk. An empty result counts as outside.
        const QString existing = backend->isRemote() ? fileBackendClean(joined)
                                                     : PathGuard::resolveExistingCanonical(joined);
        // Being inside any one of the workspace's roots is enough, although the path was joined to
        // the main root.
        bool inside = false;
        for (const QString &r : workspace->allRoots())
            inside = inside || (!existing.isEmpty() && filePathInsideRoot(existing, r));
        if (!inside) {
            appendLine(tr("Apply failed: %1").arg(QStringLiteral("Path escapes the workspace root")));
            return;
        }
        target = joined;
        relative = fileBackendRelative(root, joined);
    } else {
        appendLine(tr("Apply failed: %1").arg(resolved.errorMessage));
        return;
    }

    const QByteArray bytes = code.toUtf8();
    // The finish step can run long after this call, when the page or the bus may be gone. The weak
    // pointers turn null then.
    QPointer<ChatPage> self(this);
    QPointer<EventBus> bus(services.eventBus);
    // The agent's code, applied at the user's word: it waits in the change ledger for a
    // verdict like the agent's own writes.
    AgentChangeLedger *ledger = services.changeLedger; // lives as long as the application
    const QString conversation = conversationId;
    // Captures copies and no page pointer, so it can run as a background job. The ledger takes the
    // file's state before and after the write, and the change is recorded only if the write
    // succeeded.
    const auto apply = [ledger, conversation, target, relative, bytes](IFileBackend *live) {
        const AgentFileState before = ledger ? ledger->capture(target, relative) : AgentFileState();
        ApplyOutcome outcome = applyBytes(live, target, bytes);
        if (outcome.written.ok && ledger)
            ledger->recordChange(conversation, before, ledger->capture(target, relative));
        return outcome;
    };
    auto finish = [self, bus, target, relative, bytes](const ApplyOutcome &outcome) {
        if (!self)
            return;
        if (!outcome.written.ok) {
            self->appendLine(tr("Apply failed: %1").arg(outcome.written.errorMessage));
            return;
        }
        if (bus) {
            const FsToolSupport::TextExcerpt after = FsToolSupport::excerpt(bytes);
            // Both excerpts pass through redactFileEventPayload before they reach the bus. The
            // event is marked as not staged because the file has already been written.
            bus->publish(QStringLiteral("workspace.file_written"), QString(),
                         redactFileEventPayload(QJsonObject{
                             {QStringLiteral("path"), relative},
                             {QStringLiteral("absolute_path"), target},
                             {QStringLiteral("before"), outcome.before.text},
                             {QStringLiteral("after"), after.text},
                             {QStringLiteral("before_truncated"), outcome.before.truncated},
                             {QStringLiteral("after_truncated"), after.truncated},
                             {QStringLiteral("created"), outcome.created},
                             {QStringLiteral("staged"), false},
                         }));
        }
        emit self->fileAppliedRequested(target);
    };
    if (!backend->isRemote()) {
        finish(apply(backend));
        return;
    }
    // Held only weakly until the job runs; then held for the write, so a backend let go of
    // meanwhile is never written through while it is freed.
    std::weak_ptr<IFileBackend> guarded = workspace->fileBackendRef();
    AsyncWork::runHostRequest(
        this,
        [guarded, apply]() {
            // The strong reference lasts until the write has returned. If the backend is already
            // gone, an outcome with an error text goes back, so finish stays the only place that
            // reports.
            const std::shared_ptr<IFileBackend> live = guarded.lock();
            if (!live) {
                ApplyOutcome closed;
                closed.written.errorMessage = QStringLiteral("workspace closed");
                return closed;
            }
            return apply(live.get());
        },
        finish);
}
