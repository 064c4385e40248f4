/*
 * Shows the open folder as a filterable tree, or an invitation to open one together with the
 * recent folders. The tree displays a proxy over the file model, so each index crosses that proxy
 * on its way to a path or back. Workspace, git, SSH and settings signals lead to a few refresh
 * methods that can be run again at any time once buildUi has created the widgets. A reveal whose
 * folders are still loading is remembered and tried again after each load. Keys typed in the tree
 * or the name field pass through one event filter first.
 */
#include "ui/editor/FileExplorerWidget.h"

#include "git/GitService.h"
#include "settings/AppSettings.h"
#include "ssh/SshConfig.h"
#include "ssh/SshSessionService.h"
#include "ui/editor/ExplorerFileModel.h"
#include "ui/editor/ExplorerFilterProxy.h"
#include "ui/editor/ExplorerTreeView.h"
#include "ui/workbench/SymbolButton.h"
#include "ui/workbench/WidgetShow.h"
#include "ui/workbench/WrappingLabel.h"
#include "workspace/FileOperationsService.h"
#include "workspace/IFileBackend.h"
#include "workspace/WorkspaceHandle.h"
#include "workspace/WorkspaceService.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// NoFocus keeps the keyboard in the tree or the filter when a header button is clicked. The parent
// owns the button.
QToolButton *makeIconButton(QWidget *parent, const QString &text)
{
    auto *button = new SymbolToolButton(parent);
    button->setObjectName(QStringLiteral("sidePanelIconButton"));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setText(text);
    button->setFixedSize(22, 22);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

// No service or no backend counts as local.
bool FileExplorerWidget::workspaceIsRemote() const
{
    WorkspaceService *workspace = m_services.workspaceService;
    IFileBackend *backend = workspace ? workspace->fileBackend() : nullptr;
    return backend && backend->isRemote();
}

// buildUi must come first, as the calls after it write to the widgets and models it creates. The
// services may be null, so each is checked before connecting.
FileExplorerWidget::FileExplorerWidget(const EditorServices &services, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
{
    setObjectName(QStringLiteral("fileExplorer"));
    buildUi();
    retranslateUi();
    refreshFromWorkspace();
    refreshRecent();

    if (WorkspaceService *workspace = m_services.workspaceService) {
        connect(workspace, &WorkspaceService::workspaceChanged, this, [this] {
            // Clipboard paths and a half-typed name belong to the folder being left, so they are
            // dropped at once. The tree itself is rebuilt on the next turn of the event loop,
            // after the current signal has been handled.
            clearClipboard();
            cancelCreate();
            QTimer::singleShot(0, this, &FileExplorerWidget::refreshFromWorkspace);
        });
    }
    if (m_services.settings)
        connect(m_services.settings, &AppSettings::recentWorkspacesChanged, this,
                &FileExplorerWidget::refreshRecent);
    if (GitService *git = m_services.gitService) {
        connect(git, &GitService::snapshotChanged, this,
                [this](const GitSnapshot &snapshot) { m_proxy->setSnapshot(snapshot); });
        // A view built after the workspace opened (a restart, a new window) starts from the
        // snapshot already published rather than waiting for the next change.
        m_proxy->setSnapshot(git->snapshot());
    }
    m_model->fileOps = m_services.fileOperations;
    // Whether the panel prefers remote folders can change with the connection. That choice affects
    // the wording and which recent entries are listed, so those two are redone while the tree
    // stays as it is.
    const auto sshChanged = [this] {
        updateFolderChrome();
        refreshRecent();
    };
    if (SshSessionService *ssh = m_services.sshSessions) {
        connect(ssh, &SshSessionService::connectFinished, this, sshChanged);
        connect(ssh, &SshSessionService::disconnected, this, sshChanged);
    }
}

// Builds both faces of the panel at once, and updateLayoutMode later picks which one shows. Texts
// that depend on the language are left to retranslateUi and updateFolderChrome. The signals are
// connected last, so setting up the widgets sets off none of the handlers.
void FileExplorerWidget::buildUi()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(10, 6, 6, 2);
    header->setSpacing(2);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("sidePanelTitle"));
    header->addWidget(m_title, 1);
    m_newFileButton = makeIconButton(this, QStringLiteral("+"));
    m_newFolderButton = makeIconButton(this, QStringLiteral("+/"));
    m_refreshButton = makeIconButton(this, QStringLiteral("\u21BB"));
    m_collapseButton = makeIconButton(this, QStringLiteral("\u229F"));
    m_hiddenButton = makeIconButton(this, QStringLiteral(".*"));
    m_hiddenButton->setCheckable(true);
    for (QToolButton *button : {m_newFileButton, m_newFolderButton, m_refreshButton,
                                m_collapseButton, m_hiddenButton})
        header->addWidget(button);
    layout->addLayout(header);

    m_emptyState = new QWidget(this);
    auto *empty = new QVBoxLayout(m_emptyState);
    empty->setContentsMargins(12, 4, 12, 12);
    empty->setSpacing(8);
    m_emptyMessage = new WrappingLabel(m_emptyState);
    m_emptyMessage->setObjectName(QStringLiteral("mutedLabel"));
    empty->addWidget(m_emptyMessage);
    m_openButton = new QPushButton(m_emptyState);
    m_openButton->setObjectName(QStringLiteral("primaryButton"));
    m_openButton->setCursor(Qt::PointingHandCursor);
    empty->addWidget(m_openButton, 0, Qt::AlignLeft);
    m_recentHeading = new QLabel(m_emptyState);
    m_recentHeading->setObjectName(QStringLiteral("sidePanelTitle"));
    empty->addWidget(m_recentHeading);
    m_recentList = new QListWidget(m_emptyState);
    m_recentList->setObjectName(QStringLiteral("recentList"));
    m_recentList->setMaximumHeight(180);
    empty->addWidget(m_recentList);
    empty->addStretch();
    layout->addWidget(m_emptyState);

    m_folderChrome = new QWidget(this);
    auto *chrome = new QHBoxLayout(m_folderChrome);
    chrome->setContentsMargins(10, 0, 6, 4);
    chrome->setSpacing(6);
    m_folderName = new QLabel(m_folderChrome);
    m_folderName->setObjectName(QStringLiteral("sidePanelSubtitle"));
    m_folderName->setWordWrap(false);
    m_folderName->setTextInteractionFlags(Qt::TextSelectableByMouse);
    chrome->addWidget(m_folderName, 1);
    m_changeFolderButton = new QPushButton(m_folderChrome);
    m_changeFolderButton->setObjectName(QStringLiteral("ghostButton"));
    m_changeFolderButton->setFlat(true);
    m_changeFolderButton->setCursor(Qt::PointingHandCursor);
    chrome->addWidget(m_changeFolderButton, 0, Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(m_folderChrome);

    m_filterRow = new QWidget(this);
    auto *filterLayout = new QHBoxLayout(m_filterRow);
    filterLayout->setContentsMargins(8, 0, 8, 6);
    filterLayout->setSpacing(0);
    m_filter = new QLineEdit(m_filterRow);
    m_filter->setObjectName(QStringLiteral("explorerFilter"));
    m_filter->setClearButtonEnabled(true);
    filterLayout->addWidget(m_filter);
    layout->addWidget(m_filterRow);

    m_createBar = new QWidget(this);
    m_createBar->setObjectName(QStringLiteral("explorerCreateBar"));
    auto *create = new QVBoxLayout(m_createBar);
    create->setContentsMargins(10, 4, 10, 6);
    create->setSpacing(4);
    m_createPrompt = new QLabel(m_createBar);
    m_createPrompt->setObjectName(QStringLiteral("mutedLabel"));
    create->addWidget(m_createPrompt);
    m_createEdit = new QLineEdit(m_createBar);
    m_createEdit->setObjectName(QStringLiteral("explorerCreateEdit"));
    create->addWidget(m_createEdit);
    // Starts hidden, and Escape in the tree relies on that: handleTreeKey takes a bar that is not
    // hidden as a creation in progress.
    m_createBar->hide();
    layout->addWidget(m_createBar);

    m_model = new ExplorerFileModel(this);
    // The view gets the proxy, not the model. An index from the tree must go through mapToSource
    // before the model sees it, and one from the model through mapFromSource before the tree does.
    m_proxy = new ExplorerFilterProxy(m_services.themeManager, this);
    m_proxy->setSourceModel(m_model);

    m_tree = new ExplorerTreeView(this);
    m_tree->setObjectName(QStringLiteral("fileExplorerTree"));
    m_tree->setModel(m_proxy);
    m_tree->setDragEnabled(true);
    m_tree->setAcceptDrops(true);
    m_tree->viewport()->setAcceptDrops(true);
    m_tree->setDropIndicatorShown(true);
    m_tree->setDragDropMode(QAbstractItemView::DragDrop);
    m_tree->setDefaultDropAction(Qt::MoveAction);
    m_tree->setHeaderHidden(true);
    m_tree->setAnimated(true);
    m_tree->setIndentation(12);
    m_tree->setUniformRowHeights(true);
    // onDoubleClicked toggles folders itself. With the built-in expansion left on, a double click
    // would toggle twice and end where it began.
    m_tree->setExpandsOnDoubleClick(false);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tree->setFocusPolicy(Qt::StrongFocus);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    // The filter sees key presses before the tree does, which lets handleTreeKey claim Enter,
    // Escape and the shortcuts.
    m_tree->installEventFilter(this);
    m_tree->dropHandler = [this](QDropEvent *event) { return dropOnTree(event); };
    // Just the first column is wanted. This has to follow setModel, since the columns come from
    // the model.
    for (int column = 1; column < m_proxy->columnCount(); ++column)
        m_tree->hideColumn(column);
    layout->addWidget(m_tree, 1);

    m_clipboardBanner = new QLabel(this);
    m_clipboardBanner->setObjectName(QStringLiteral("explorerClipboardBanner"));
    m_clipboardBanner->setWordWrap(true);
    m_clipboardBanner->hide();
    layout->addWidget(m_clipboardBanner);

    connect(m_openButton, &QPushButton::clicked, this, &FileExplorerWidget::openFolderRequested);
    connect(m_changeFolderButton, &QPushButton::clicked, this,
            &FileExplorerWidget::openFolderRequested);
    connect(m_newFileButton, &QToolButton::clicked, this, &FileExplorerWidget::newFile);
    connect(m_newFolderButton, &QToolButton::clicked, this, &FileExplorerWidget::newFolder);
    connect(m_refreshButton, &QToolButton::clicked, this, &FileExplorerWidget::refreshTree);
    connect(m_collapseButton, &QToolButton::clicked, this, &FileExplorerWidget::collapseAllFolders);
    connect(m_hiddenButton, &QToolButton::toggled, this, [this](bool checked) {
        m_showHidden = checked;
        applyHiddenFilter();
    });
    // Blanks around the filter text are ignored, so typing a lone space filters nothing out.
    connect(m_filter, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_proxy->setFilterText(text.trimmed()); });
    connect(m_createEdit, &QLineEdit::returnPressed, this, &FileExplorerWidget::commitCreate);
    m_createEdit->installEventFilter(this);
    connect(m_tree, &QTreeView::doubleClicked, this, &FileExplorerWidget::onDoubleClicked);
    connect(m_tree, &QWidget::customContextMenuRequested, this,
            &FileExplorerWidget::onCustomContextMenu);
    // Any finished folder may be the one a waiting reveal needs. selectAndReveal stores the path
    // again if there is still further to go.
    connect(m_model, &WorkspaceTreeModel::directoryLoaded, this, [this](const QString &) {
        if (!m_pendingRevealPath.isEmpty())
            selectAndReveal(m_pendingRevealPath);
    });
    // One request per activation: a double click and Enter each activate the item once.
    connect(m_recentList, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) {
        // The user role carries what refreshRecent stored there: the handle's URI, or the raw
        // entry if that could not be parsed.
        emit openRecentFolderRequested(item->data(Qt::UserRole).toString());
    });
}

// The choice is kept in the widget and pushed to the proxy from here, both on a toggle and each
// time a folder is shown.
void FileExplorerWidget::applyHiddenFilter()
{
    if (!m_proxy)
        return;
    m_proxy->setShowHidden(m_showHidden);
}

// Brings the whole panel in line with the workspace service, for an open folder and for none. It
// is also the way back after a language change, so it must stay fit to run repeatedly on the same
// folder.
void FileExplorerWidget::refreshFromWorkspace()
{
    WorkspaceService *workspace = m_services.workspaceService;
    if (workspace && workspace->isOpen()) {
        updateFolderChrome();
        updateLayoutMode(true);
        applyHiddenFilter();
        // The backend goes in before the root, so that the new root is looked up through the new
        // backend and not the previous one.
        m_model->setBackendRef(workspace->fileBackendRef());
        const QModelIndex root = m_model->setRootPath(workspace->root());
        // The model's index belongs to the source side, and the tree accepts proxy indexes, hence
        // the mapping.
        m_tree->setRootIndex(m_proxy->mapFromSource(root));
        if (m_services.gitService)
            m_proxy->setSnapshot(m_services.gitService->snapshot());
        return;
    }
    updateFolderChrome();
    updateLayoutMode(false);
    // The reverse order of opening: the root is cleared while the old backend is still set, and
    // then the backend is let go.
    m_model->setRootPath(QString());
    // Nothing to list: a swapped-out backend is not kept alive by the explorer.
    m_model->setBackendRef(nullptr);
    m_tree->setRootIndex(QModelIndex());
}

// Clears the root and sets the same one again, so the model starts over from an empty state.
// Without a root there is nothing to reload, and the workspace is consulted instead.
void FileExplorerWidget::refreshTree()
{
    const QString root = m_model->rootPath();
    if (root.isEmpty()) {
        refreshFromWorkspace();
        return;
    }
    m_model->setRootPath(QString());
    const QModelIndex index = m_model->setRootPath(root);
    // The index the tree held belonged to the root just cleared, so it needs the new one.
    m_tree->setRootIndex(m_proxy->mapFromSource(index));
}

// Switches between the two faces. The header buttons stay in place and are merely disabled without
// a folder.
void FileExplorerWidget::updateLayoutMode(bool hasFolder)
{
    setWidgetShown(m_emptyState, !hasFolder);
    setWidgetShown(m_folderChrome, hasFolder);
    setWidgetShown(m_filterRow, hasFolder);
    setWidgetShown(m_filter, hasFolder);
    setWidgetShown(m_tree, hasFolder);
    m_tree->setEnabled(hasFolder);
    for (QToolButton *button : {m_newFileButton, m_newFolderButton, m_refreshButton,
                                m_collapseButton, m_hiddenButton})
        button->setEnabled(hasFolder);
    // The name bar and the banner open on demand, so they are not shown again with a folder, but
    // they must not remain over the empty state. Hiding the banner leaves the clipboard's contents
    // alone.
    if (!hasFolder) {
        cancelCreate();
        m_clipboardBanner->hide();
    }
}

// The wording for the empty state is set even while a folder is open, so it is right when the
// folder closes. The part below the early return needs an open workspace.
void FileExplorerWidget::updateFolderChrome()
{
    m_changeFolderButton->setText(tr("Open\u2026"));
    if (m_services.preferRemoteFolderUi()) {
        m_emptyMessage->setText(tr("Connected to %1. Open a folder on the remote host. Local "
                                   "disks stay closed until you disconnect.")
                                    .arg(sshHostDisplay()));
        m_openButton->setText(tr("Open Remote Folder\u2026"));
        m_changeFolderButton->setToolTip(tr("Open a different folder on the remote host"));
    } else {
        m_emptyMessage->setText(tr("Open a folder to browse files in the workspace."));
        m_openButton->setText(tr("Open Folder\u2026"));
        m_changeFolderButton->setToolTip(tr("Open a different folder"));
    }

    WorkspaceService *workspace = m_services.workspaceService;
    if (!workspace || !workspace->isOpen())
        return;
    const QString root = workspace->root();
    const WorkspaceHandle handle = workspace->handle();
    // Falls back in steps: the handle's folder name, then the name taken from the root path, then
    // the full root if that name is empty.
    const QString name = handle.isValid() ? handle.folderName() : fileBackendName(root);
    m_folderName->setText(name.isEmpty() ? root : name);
    if (handle.isSsh())
        m_folderName->setToolTip(tr("%1\nSSH \u00B7 %2").arg(handle.displayPath(), handle.authority));
    else
        m_folderName->setToolTip(root);
}

// Prefers the user's alias, then the authority built from the configuration, then a general word.
// The result is never empty, as it goes into a sentence.
QString FileExplorerWidget::sshHostDisplay() const
{
    if (!m_services.sshSessions)
        return tr("SSH host");
    const SshHostConfig host = m_services.sshSessions->currentHost();
    if (!host.alias.trimmed().isEmpty())
        return host.alias;
    const QString authority = SshConfig::connectAuthority(host);
    return authority.isEmpty() ? tr("SSH host") : authority;
}

// Rebuilds the list from nothing, so entries cannot pile up. While remote folders are preferred,
// entries that are not SSH are left out.
void FileExplorerWidget::refreshRecent()
{
    m_recentList->clear();
    if (AppSettings *settings = m_services.settings) {
        const bool remoteOnly = m_services.preferRemoteFolderUi();
        for (const QString &entry : settings->recentWorkspaces()) {
            const WorkspaceHandle handle = WorkspaceHandle::parse(entry);
            if (remoteOnly && !handle.isSsh())
                continue;
            QString text;
            if (handle.isSsh())
                text = tr("%1  \u2014  SSH \u00B7 %2").arg(handle.folderName(), handle.authority);
            else
                text = handle.isValid() ? handle.folderName() : fileBackendName(entry);
            // Passing the list as parent both adds the item and gives the list ownership, so
            // clear() above deletes it.
            auto *item = new QListWidgetItem(text, m_recentList);
            item->setData(Qt::ToolTipRole, handle.isValid() ? handle.displayPath() : entry);
            item->setData(Qt::UserRole, handle.isValid() ? handle.uri() : entry);
        }
    }
    // An empty list hides its heading too, whether there are no settings, no entries or none that
    // pass the remote filter.
    const bool any = m_recentList->count() > 0;
    setWidgetShown(m_recentHeading, any);
    setWidgetShown(m_recentList, any);
}

// An empty string means that no folder is open; currentPath and targetDirectory pass it on.
QString FileExplorerWidget::workspaceRoot() const
{
    WorkspaceService *workspace = m_services.workspaceService;
    return workspace && workspace->isOpen() ? workspace->root() : QString();
}

// An invalid index stands for the root of the workspace, not for an error. Callers that need a
// real item check the index first, as onDoubleClicked does.
QString FileExplorerWidget::pathForIndex(const QModelIndex &viewIndex) const
{
    if (!viewIndex.isValid())
        return workspaceRoot();
    return m_model->filePath(m_proxy->mapToSource(viewIndex));
}

// The result is invalid in two cases: the model cannot supply the path yet, or the proxy filters
// it out.
QModelIndex FileExplorerWidget::viewIndexForPath(const QString &path)
{
    if (!m_model->ensurePath(path))
        return QModelIndex();
    return m_proxy->mapFromSource(m_model->indexForPath(path));
}

// Ends in one of three ways: the item is selected, the request is dropped, or the path is kept for
// later. For a file two unloaded folders down, the path is stored, the first load calls back and
// stores it again, and the next load finds the item. An empty path cancels a waiting request.
void FileExplorerWidget::selectAndReveal(const QString &path)
{
    if (path.isEmpty()) {
        m_pendingRevealPath.clear();
        return;
    }
    if (m_model->ensurePath(path)) {
        const QModelIndex source = m_model->indexForPath(path);
        if (source.isValid()) {
            // Forgotten before the filter check: a path that exists but is filtered out is given
            // up, and later loads do not keep trying it.
            m_pendingRevealPath.clear();
            const QModelIndex index = m_proxy->mapFromSource(source);
            if (!index.isValid())
                return;
            // Opens the ancestors from the nearest one up to the top, since an item inside a
            // closed folder cannot be scrolled to.
            for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
                m_tree->expand(parent);
            m_tree->setCurrentIndex(index);
            m_tree->scrollTo(index, QAbstractItemView::PositionAtCenter);
            return;
        }
    }
    // The folders on the way are loading; each finished load tries again.
    m_pendingRevealPath = path;
}

void FileExplorerWidget::revealPath(const QString &path)
{
    selectAndReveal(path);
}

// Enter in the tree comes here as well, so the two gestures behave alike. A folder opens or closes
// in place, and anything else is announced for the owner to open.
void FileExplorerWidget::onDoubleClicked(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    const QString path = pathForIndex(index);
    if (m_model->isDirPath(path))
        m_tree->setExpanded(index, !m_tree->isExpanded(index));
    else
        emit fileActivated(path);
}

void FileExplorerWidget::focusTree()
{
    // Without a folder the tree is hidden, and the focus stays where it was.
    if (m_tree->isVisible())
        m_tree->setFocus(Qt::OtherFocusReason);
}

// The filter and the name field count as part of the tree here, so typing in either still reads as
// working in the explorer.
bool FileExplorerWidget::treeHasFocus() const
{
    if (!m_tree)
        return false;
    return m_tree->hasFocus() || m_filter->hasFocus() || m_createEdit->hasFocus();
}

void FileExplorerWidget::collapseAllFolders()
{
    m_tree->collapseAll();
}

void FileExplorerWidget::newFile()
{
    beginCreate(CreateKind::File);
}

void FileExplorerWidget::newFolder()
{
    beginCreate(CreateKind::Folder);
}

// Returning true stops the event before the watched widget gets it. Keys that are not claimed go
// on to the base class or to the tree's own handling.
bool FileExplorerWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (watched == m_createEdit && key->key() == Qt::Key_Escape) {
            cancelCreate();
            // The field that had the focus has just been hidden, so the keyboard is handed back to
            // the tree.
            m_tree->setFocus(Qt::OtherFocusReason);
            return true;
        }
        if (watched == m_tree)
            return handleTreeKey(key);
    }
    return QWidget::eventFilter(watched, event);
}

// Returns true for a key it has used up; false lets the tree do its own navigation. The first
// switch takes its keys whatever modifiers are held, and the second is reached with Ctrl alone or
// combined.
bool FileExplorerWidget::handleTreeKey(QKeyEvent *event)
{
    const Qt::KeyboardModifiers mods = event->modifiers();
    switch (event->key()) {
    // Each press undoes one thing, in this order: the name bar, the clipboard, the filter. With a
    // full clipboard and a filter set, the first press clears the clipboard and the second the
    // filter. With nothing to undo, the key is passed on.
    case Qt::Key_Escape:
        if (!m_createBar->isHidden())
            cancelCreate();
        else if (!m_clipboardPaths.isEmpty())
            clearClipboard();
        else if (!m_filter->text().isEmpty())
            m_filter->clear();
        else
            return false;
        return true;
    case Qt::Key_F2:
        renameCurrent();
        return true;
    case Qt::Key_Delete:
        deleteSelected(mods & Qt::ShiftModifier);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter is used up even when there is no current item, so the tree does not act on it as
        // well.
        if (m_tree->currentIndex().isValid())
            onDoubleClicked(m_tree->currentIndex());
        return true;
    default:
        break;
    }
    if (!(mods & Qt::ControlModifier))
        return false;
    switch (event->key()) {
    case Qt::Key_C:
        copySelected(false);
        return true;
    case Qt::Key_X:
        copySelected(true);
        return true;
    case Qt::Key_V:
        pasteIntoTarget();
        return true;
    case Qt::Key_D:
        duplicateSelected();
        return true;
    case Qt::Key_N:
        // Ctrl+N starts a file and Ctrl+Shift+N a folder.
        if (mods & Qt::ShiftModifier)
            newFolder();
        else
            newFile();
        return true;
    default:
        return false;
    }
}

// Fixed texts are set here directly. The folder wording, recent entries and banner are composed
// from current state, so their own methods are run again to translate them.
void FileExplorerWidget::retranslateUi()
{
    m_title->setText(tr("Explorer"));
    m_recentHeading->setText(tr("Recent"));
    m_filter->setPlaceholderText(tr("Filter files\u2026"));
    m_newFileButton->setToolTip(tr("New File"));
    m_newFolderButton->setToolTip(tr("New Folder"));
    m_refreshButton->setToolTip(tr("Refresh"));
    m_collapseButton->setToolTip(tr("Collapse Folders"));
    m_hiddenButton->setToolTip(tr("Show hidden and excluded files"));
    m_createEdit->setPlaceholderText(tr("Name"));
    refreshFromWorkspace();
    refreshRecent();
    updateClipboardBanner();
}
