// Files attached to the next prompt, their pills, the file picker, and the workspace index
// behind file and folder mentions.

#include "ui/chat/ChatPage.h"

#include "core/AsyncWork.h"
#include "settings/PrefRuntime.h"
#include "ui/chat/ChatFlowLayout.h"
#include "ui/chat/ChatWidgetBuild.h"
#include "ui/chat/MentionPopup.h"
#include "workspace/FileTreeWalk.h"
#include "workspace/IFileBackend.h"
#include "workspace/IgnoreMatcher.h"
#include "workspace/LocalFileBackend.h"
#include "workspace/WorkspaceService.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace {

// Keeps the files attached to the next prompt in step with a row of removable pills, and builds
// the list of workspace paths that mentions draw on. Changes to the attachments here end in
// rebuildAttachmentPills, which draws the whole row anew from the list. The index is walked
// through AsyncWork from a root read beforehand, and comes back with a generation number so that
// only the newest result is kept.
constexpr int kMaxAttachments = 8;
// Used twice: as the file limit of the walk and as the limit of the finished index, folders
// included.
constexpr int kMaxIndexEntries = 5000;
constexpr int kMaxIndexFolders = 4000;

void sortCaseInsensitive(QStringList &list)
{
    std::sort(list.begin(), list.end(), [](const QString &a, const QString &b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
}

} // namespace

void ChatPage::attachFile(const QString &path)
{
    QString p = path.trimmed();
    if (p.isEmpty())
        return;
    WorkspaceService *workspace = services.workspaceService;
    if (workspace && workspace->isOpen()) {
        // When the workspace cannot resolve the path, the trimmed text is kept as given.
        const PathResolveResult resolved = workspace->resolvePath(p);
        if (resolved.ok && !resolved.absolutePath.isEmpty())
            p = resolved.absolutePath;
    } else {
        p = QFileInfo(path).absoluteFilePath();
    }
    // Compared after resolving, so a relative and an absolute spelling of one file can meet here.
    // A repeat keeps its old place in the list and does not move the focus.
    if (p.isEmpty() || attachments.contains(p)) {
        rebuildAttachmentPills();
        return;
    }
    attachments.append(p);
    // The oldest attachment gives way: adding a ninth file drops the first.
    while (attachments.size() > kMaxAttachments)
        attachments.removeFirst();
    rebuildAttachmentPills();
    focusComposer();
}

void ChatPage::pickAttachment()
{
    WorkspaceService *workspace = services.workspaceService;
    // A workspace without a backend counts as local.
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
    // A cancelled dialog returns an empty string and changes nothing.
    if (!file.isEmpty())
        attachFile(file);
}

void ChatPage::rebuildAttachmentPills()
{
    if (!attachPills || !attachPillsLayout)
        return;
    // The old pills go first; without this each rebuild would add a second set to the row.
    ChatWidgetBuild::discardRows(attachPillsLayout);
    for (const QString &path : std::as_const(attachments)) {
        auto *pill = new QFrame(attachPills);
        pill->setObjectName(QStringLiteral("chatContextPill"));
        pill->setAttribute(Qt::WA_StyledBackground, true);
        auto *layout = new QHBoxLayout(pill);
        layout->setContentsMargins(4, 2, 2, 2);
        layout->setSpacing(4);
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
            // The path is captured by value and removed by content, so the right file goes even if
            // the list changed between the click and the queued call.
            attachments.removeAll(path);
            rebuildAttachmentPills();
        }, Qt::QueuedConnection);
        layout->addWidget(label);
        layout->addWidget(close);
        attachPillsLayout->addWidget(pill);
    }
    const bool any = !attachments.isEmpty();
    attachPills->setVisible(any);
    QWidget *wrap = composerShell
                        ? composerShell->findChild<QWidget *>(QStringLiteral("chatAttachPillsWrap"))
                        : nullptr;
    if (wrap)
        wrap->setVisible(any);
}

void ChatPage::refreshAttachmentsLabel()
{
    rebuildAttachmentPills();
}

void ChatPage::scheduleMentionIndexRebuild()
{
    // Runs once control is back in the event loop. Repeated calls are not merged: each one starts
    // a rebuild, and the generation check keeps the last.
    QTimer::singleShot(0, this, &ChatPage::rebuildMentionIndex);
}

void ChatPage::rebuildMentionIndex()
{
    // Raised before the early return, so a walk still running for an earlier workspace cannot
    // refill the index that is cleared below.
    const qint64 generation = ++mentionIndexGeneration;
    WorkspaceService *workspace = services.workspaceService;
    IFileBackend *backend = workspace ? workspace->fileBackend() : nullptr;
    // A remote root names a folder on the host: a local walk would list this machine's files.
    if (!workspace || !workspace->isOpen() || (backend && backend->isRemote())) {
        mentionIndex.clear();
        return;
    }
    const QString root = workspace->root();
    WorkspaceWatch *watch = workspace->workspaceWatch();
    AsyncWork::run(
        this, [root, watch] { return walkMentionIndex(root, *watch); },
        [this, generation](QStringList index) {
            // If walk 4 ends after walk 5 has started, its result is dropped. The previous index
            // stays in use until the newest walk delivers.
            if (generation == mentionIndexGeneration)
                mentionIndex = std::move(index);
        });
}

void ChatPage::ensureMentionPopup()
{
    // Created on first use and then kept, so the signal is connected only once.
    if (mentionPopup)
        return;
    mentionPopup = new MentionPopup(this);
    mentionPopup->setEditor(promptEdit);
    connect(mentionPopup, &MentionPopup::entryActivated, this, &ChatPage::applyMentionEntry);
}

// Returns folders first, then files, each sorted without regard to letter case. It works on its
// own backend and ignore matcher and touches no page state.
QStringList ChatPage::walkMentionIndex(const QString &root, WorkspaceWatch &watch)
{
    if (root.trimmed().isEmpty())
        return {};
    // Walked here, off the watch's thread: the backend never asks the watch.
    LocalFileBackend backend(watch);
    backend.setRoot(root);
    IgnoreMatcher matcher = PrefRuntime::loadWorkspaceIgnore(root);
    FileTreeWalk::Options options;
    options.maxFiles = kMaxIndexEntries;
    options.maxDirs = kMaxIndexFolders;
    options.includeHidden = false;
    const QList<FileTreeWalk::Entry> entries = FileTreeWalk::walk(&backend, root, &matcher, options);

    QStringList folders;
    QStringList files;
    for (const FileTreeWalk::Entry &e : entries) {
        // An empty relative path would put a bare "/" into the index if it were a folder.
        if (e.relativePath.isEmpty())
            continue;
        // The trailing slash tells folders from files in a list of plain strings. Entries that are
        // neither are left out.
        if (e.isDir)
            folders.append(e.relativePath + QLatin1Char('/'));
        else if (e.isFile)
            files.append(e.relativePath);
    }
    sortCaseInsensitive(folders);
    sortCaseInsensitive(files);
    QStringList index = folders + files;
    // The cut falls on the end of the list, so files go before folders: 1000 folders and 4500
    // files lose the last 500 files.
    if (index.size() > kMaxIndexEntries)
        index.resize(kMaxIndexEntries);
    return index;
}
