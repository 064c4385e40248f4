// What the explorer's commands apply to, its context menu and its explorer clipboard.

#include "ui/editor/FileExplorerWidget.h"

#include "ui/editor/ExplorerFileModel.h"
#include "ui/editor/ExplorerFilterProxy.h"
#include "ui/editor/ExplorerTreeView.h"
#include "workspace/FileOperationsService.h"
#include "workspace/IFileBackend.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QUrl>

namespace {

// The local paths among the file URLs on the system clipboard.
QList<QString> systemClipboardFiles()
{
    // Web links and other non-local URLs are skipped, so the list can be empty even when
    // systemClipboardHasUrls() answers true. pasteIntoTarget() then does nothing.
    QList<QString> paths;
    const QMimeData *data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    return paths;
}

bool systemClipboardHasUrls()
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    return data && data->hasUrls();
}

} // namespace

// The rows come in the selection model's order, which need not be the order of clicking. Rows that
// give no path are skipped and a path is listed once. The list is a snapshot, so callers can go on
// working with it after the selection changes.
QStringList FileExplorerWidget::selectedPaths() const
{
    QStringList paths;
    for (const QModelIndex &index : m_tree->selectionModel()->selectedRows(0)) {
        const QString path = pathForIndex(index);
        if (!path.isEmpty() && !paths.contains(path))
            paths.append(path);
    }
    return paths;
}

// Falls back to the workspace root when nothing is selected, so the result is empty only if there
// is no root either. With several rows selected, the last one in the list counts.
QString FileExplorerWidget::currentPath() const
{
    const QStringList paths = selectedPaths();
    return paths.isEmpty() ? workspaceRoot() : paths.last();
}

// Where new and pasted items go: a selected folder itself, otherwise the folder that holds the
// selected file. With /w/src/a.cpp selected the result is /w/src, and with no selection it is the
// workspace root.
QString FileExplorerWidget::targetDirectory() const
{
    const QString path = currentPath();
    if (path.isEmpty())
        return workspaceRoot();
    return m_model->isDirPath(path) ? path : fileBackendParent(path);
}

// Keeps the paths twice: in the members, which pasteIntoTarget() reads first and which alone
// remember whether it was a cut, and on the system clipboard for other programs.
void FileExplorerWidget::setClipboard(const QList<QString> &paths, bool cut)
{
    m_clipboardPaths = paths;
    m_clipboardCut = cut;
    if (workspaceIsRemote()) {
        // Host paths as file URLs would read as local files to every other program, and to
        // a later paste: text only.
        QGuiApplication::clipboard()->setText(paths.join(QLatin1Char('\n')), QClipboard::Clipboard);
    } else {
        // The clipboard takes ownership of the mime data, so it is not deleted here.
        auto *data = new QMimeData;
        QList<QUrl> urls;
        for (const QString &path : paths)
            urls.append(QUrl::fromLocalFile(path));
        data->setUrls(urls);
        QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    }
    // A plain copy passes an empty list, which removes the cut marks left by an earlier cut.
    m_proxy->setCutPaths(cut ? paths : QList<QString>());
    updateClipboardBanner();
}

// Forgets only the explorer's own list; the system clipboard keeps its content. In a local
// workspace a later paste can therefore still find the file URLs there, and it treats them as a
// copy.
void FileExplorerWidget::clearClipboard()
{
    m_clipboardPaths.clear();
    m_clipboardCut = false;
    m_proxy->setCutPaths({});
    updateClipboardBanner();
}

// An empty selection leaves the previous clipboard content in place instead of clearing it.
void FileExplorerWidget::copySelected(bool cut)
{
    const QStringList paths = selectedPaths();
    if (!paths.isEmpty())
        setClipboard(paths, cut);
}

void FileExplorerWidget::updateClipboardBanner()
{
    if (m_clipboardPaths.isEmpty()) {
        m_clipboardBanner->hide();
        return;
    }
    const QString verb = m_clipboardCut ? tr("Cut") : tr("Copied");
    // The two-argument arg() fills both places in one pass, so a file name that itself contains %1
    // or %2 is shown as it is. Three cut paths take the other branch and read "Cut 3 items".
    if (m_clipboardPaths.size() == 1)
        m_clipboardBanner->setText(tr("%1 %2 \u2014 Ctrl+V to paste \u00B7 Esc to clear")
                                       .arg(verb, fileBackendName(m_clipboardPaths.first())));
    else
        m_clipboardBanner->setText(tr("%1 %2 items \u2014 Ctrl+V to paste \u00B7 Esc to clear")
                                       .arg(verb)
                                       .arg(m_clipboardPaths.size()));
    m_clipboardBanner->show();
}

// The explorer's own list takes precedence over the system clipboard for as long as it is not
// empty. Files copied in another program are pasted only once that list has been cleared.
void FileExplorerWidget::pasteIntoTarget()
{
    FileOperationsService *service = ops();
    if (m_clipboardPaths.isEmpty()) {
        // A remote workspace never takes local files from the system clipboard.
        if (workspaceIsRemote())
            return;
        const QList<QString> paths = systemClipboardFiles();
        // These files belong to other programs as far as the explorer knows, so they are copied
        // and never moved. handleDrop() checks for the service itself, which is why the check
        // below comes after this branch.
        if (!paths.isEmpty())
            handleDrop(paths, targetDirectory(), true);
        return;
    }
    if (!service)
        return;
    // Target, mode and paths are read once before the loop, because the reveal after each finished
    // item changes the selection that targetDirectory() depends on.
    const QString target = targetDirectory();
    const bool cut = m_clipboardCut;
    const QStringList paths = m_clipboardPaths;
    QPointer<FileOperationsService> guard(service);
    // Selects the path the service reports, not the destination that was asked for, as the two may
    // differ. runFileOp() calls it only for an item that succeeded.
    const auto reveal = [this](const FileOpResult &result) {
        selectAndReveal(result.destAbsolutePath);
    };
    for (const QString &path : paths) {
        const QString destination = fileBackendJoin(target, fileBackendName(path));
        if (cut) {
            // Moving an item into the folder it is already in would change nothing, so it is
            // skipped. A copy into the same folder does go to the service: /w/a.txt pasted into /w
            // asks for /w/a.txt in Unique mode.
            if (filePathsEqual(destination, path))
                continue;
            runFileOp(tr("Move"),
                      [guard, path, destination]() -> FileOpResult {
                          return guard ? guard->movePath(path, destination,
                                                         FileOperationsService::Unique,
                                                         QStringLiteral("ui"))
                                       : FileOpResult();
                      },
                      reveal);
        } else {
            runFileOp(tr("Paste"),
                      [guard, path, destination]() -> FileOpResult {
                          return guard ? guard->copyPath(path, destination,
                                                         FileOperationsService::Unique,
                                                         QStringLiteral("ui"))
                                       : FileOpResult();
                      },
                      reveal);
        }
    }
    // A cut is used up by one paste, whereas a copied list stays and can be pasted again
    // elsewhere.
    if (cut)
        clearClipboard();
}

// Writes one path per line as text. Relative paths need a workspace root; without one the full
// path is written. Full remote paths get forward slashes, local ones the separators of this
// platform.
void FileExplorerWidget::copyPathSelected(bool relative)
{
    const QStringList paths = selectedPaths();
    if (paths.isEmpty())
        return;
    const QString root = workspaceRoot();
    const bool remote = workspaceIsRemote();
    QStringList lines;
    for (const QString &path : paths) {
        if (relative && !root.isEmpty())
            lines << fileBackendRelative(root, path);
        else
            lines << (remote ? QDir::fromNativeSeparators(path) : QDir::toNativeSeparators(path));
    }
    QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')), QClipboard::Clipboard);
}

void FileExplorerWidget::onCustomContextMenu(const QPoint &pos)
{
    const QModelIndex index = m_tree->indexAt(pos);
    // A right click on an unselected row moves the selection there first, so that the commands
    // below apply to the clicked row. A click inside a multiple selection leaves it whole. This
    // has to happen before selectedPaths() is read.
    if (index.isValid() && !m_tree->selectionModel()->isSelected(index))
        m_tree->setCurrentIndex(index);

    const QStringList selected = selectedPaths();
    // The clicked row comes first, then the first selected path, then the workspace root. The
    // subject drives the single-item commands, while Cut, Copy, Duplicate and Delete work on the
    // whole selection.
    QString subject;
    if (index.isValid())
        subject = pathForIndex(index);
    else if (!selected.isEmpty())
        subject = selected.first();
    else
        subject = workspaceRoot();

    // False for a click on the empty area even if rows are selected, which disables the item
    // commands there while Paste, New File and the terminal entry stay usable.
    const bool onItem = index.isValid() && !selected.isEmpty();
    const bool folder = m_model->isDirPath(subject);
    const bool root = filePathsEqual(subject, workspaceRoot());
    const bool single = selected.size() == 1;
    const bool remote = workspaceIsRemote();
    const bool hasSubject = !subject.isEmpty();
    // Has to match the sources pasteIntoTarget() accepts: the explorer's own list, or the system
    // clipboard in a local workspace only.
    const bool canPaste = !m_clipboardPaths.isEmpty() || (!remote && systemClipboardHasUrls());

    QMenu menu(this);
    const auto add = [&menu](const QString &text, bool enabled, const QKeySequence &keys,
                             std::function<void()> effect) {
        QAction *action = menu.addAction(text);
        action->setEnabled(enabled);
        if (!keys.isEmpty())
            action->setShortcut(keys);
        // A label only: the explorer's key filter handles the keys.
        action->setShortcutContext(Qt::WidgetShortcut);
        QObject::connect(action, &QAction::triggered, &menu, std::move(effect));
        return action;
    };
    // The chosen effect runs after the menu has closed.
    std::function<void()> chosen;
    // Triggering an action only stores its effect in chosen. Effects that open a dialog, such as
    // the question in deleteSelected(), thus do not run inside the menu's event loop.
    const auto pick = [&chosen](std::function<void()> effect) {
        return [&chosen, effect] { chosen = effect; };
    };

    add(tr("New File"), true, {}, pick([this] { newFile(); }));
    add(tr("New Folder"), true, {}, pick([this] { newFolder(); }));
    menu.addSeparator();
    add(tr("Open"), onItem && !folder, {}, pick([this, subject] { emit fileActivated(subject); }));
    add(tr("Open Externally"), onItem && !remote, {},
        pick([this, subject] { openExternally(subject); }));
    add(tr("Reveal in File Explorer"), hasSubject && !remote, {},
        pick([this, subject] { revealInOs(subject); }));
    // A terminal needs a directory, so for a file such as /w/src/a.cpp it opens in /w/src.
    const QString terminalDir = folder ? subject : fileBackendParent(subject);
    add(tr("Open in Integrated Terminal"), hasSubject, {},
        pick([this, terminalDir] { emit openTerminalHereRequested(terminalDir); }));
    menu.addSeparator();
    add(tr("Cut"), onItem && !root, QKeySequence::Cut, pick([this] { copySelected(true); }));
    add(tr("Copy"), onItem && !root, QKeySequence::Copy, pick([this] { copySelected(false); }));
    add(tr("Paste"), canPaste, QKeySequence::Paste, pick([this] { pasteIntoTarget(); }));
    add(tr("Duplicate"), onItem && !root, {}, pick([this] { duplicateSelected(); }));
    menu.addSeparator();
    // On a row this copies the paths of the whole selection; on the empty area it copies just the
    // subject, which may be the workspace root.
    add(tr("Copy Path"), onItem || hasSubject, {}, pick([this, onItem, subject] {
            if (onItem || subject.isEmpty())
                copyPathSelected(false);
            else
                QGuiApplication::clipboard()->setText(QDir::toNativeSeparators(subject),
                                                      QClipboard::Clipboard);
        }));
    add(tr("Copy Relative Path"), onItem || hasSubject, {}, pick([this] { copyPathSelected(true); }));
    menu.addSeparator();
    // The inline editor handles one name at a time, so several selected rows disable this entry.
    // The root is excluded here as it is in renameCurrent().
    add(tr("Rename"), single && onItem && !root, QKeySequence(Qt::Key_F2),
        pick([this] { renameCurrent(); }));
    add(tr("Delete"), onItem && !root, QKeySequence::Delete, pick([this] { deleteSelected(false); }));
    menu.addSeparator();
    add(tr("Add @file to Agent"), onItem && !folder, {},
        pick([this, subject] { emit attachFileToChatRequested(subject); }));
    add(tr("Add to .gitignore"), onItem && !root && !remote, {},
        pick([this] { addSelectedToGitignore(); }));

    QPointer<FileExplorerWidget> self(this);
    // The position is in viewport coordinates, as indexAt() above expects, so it is mapped through
    // the viewport and not through the tree widget.
    menu.exec(m_tree->viewport()->mapToGlobal(pos));
    // chosen stays empty when the menu is dismissed without a choice.
    if (self && chosen)
        chosen();
}
