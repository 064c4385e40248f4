// File, canvas, diff and link pages, and keeping open editors in step with renames,
// deletions, reloads and diagnostics.

#include "ui/editor/EditorArea.h"

#include "settings/AppSettings.h"
#include "ui/editor/CanvasPanel.h"
#include "ui/editor/EditorTabBar.h"
#include "ui/documents/EditorDocument.h"
#include "ui/editor/EditorTabWidget.h"
#include "ui/editor/FileEditorWidget.h"
#include "ui/scm/DiffEditorWidget.h"
#include "ui/workbench/ActivityIcons.h"
#include "ui/workbench/BrandPalette.h"
#include "workspace/FileNameBytes.h"
#include "workspace/IFileBackend.h"
#include "workspace/WorkspaceService.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include <sys/stat.h>

namespace {

// Host paths beginning with "/" are case-sensitive; other roots (drive letters) are not.
Qt::CaseSensitivity pathCase(const QString &path)
{
    // The first character decides: "/w/a" compares exactly, while "C:/w/a" ignores case.
    return path.startsWith(QLatin1Char('/')) ? Qt::CaseSensitive : Qt::CaseInsensitive;
}

// The first path alone chooses the case rule, so "C:/A" equals "c:/a" but "/A" differs from "/a".
bool samePath(const QString &a, const QString &b)
{
    return a.compare(b, pathCase(a)) == 0;
}

// The whole double suffix is needed: "plan.canvas.tsx" is a canvas, "plan.tsx" is ordinary source.
bool isCanvasName(const QString &path)
{
    return path.endsWith(QLatin1String(".canvas.tsx"), Qt::CaseInsensitive);
}

} // namespace

// Both sides are made absolute and cleaned before comparing, so "/w/./a.cpp" finds the editor of
// "/w/a.cpp". A canvas showing the same file is not returned, because only FileEditorWidget pages
// are considered. Callers must expect null.
FileEditorWidget *EditorArea::editorOfPath(const QString &path) const
{
    const QString wanted = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    for (EditorTabWidget *group : allGroups()) {
        for (int i = 0; i < group->count(); ++i) {
            auto *editor = qobject_cast<FileEditorWidget *>(group->widget(i));
            if (editor && QDir::cleanPath(QFileInfo(editor->path()).absoluteFilePath()) == wanted)
                return editor;
        }
    }
    return nullptr;
}

QWidget *EditorArea::makeFileEditor(const QString &absolutePath)
{
    auto *editor = new FileEditorWidget(EditorServices::from(m_services, m_documents), absolutePath, this);
    connect(editor, &FileEditorWidget::dirtyChanged, this, [this, editor](bool dirty) {
        // The page id is read when the signal arrives, not captured, because retargetOpenFile
        // gives the editor a new id when its file is renamed.
        setTabDirty(editor->property("pageId").toString(), dirty);
    });
    connect(editor, &FileEditorWidget::documentTextChanged, this, &EditorArea::fileContentChanged);
    connect(editor, &FileEditorWidget::navigateRequested, this, &EditorArea::navigateRequested);
    // The signal brings only the path; the lambda adds the text held by the editor at that moment.
    connect(editor, &FileEditorWidget::saved, this,
            [this, editor](const QString &path) { emit fileSaved(path, editor->documentText()); });
    connect(editor, &FileEditorWidget::contentReady, this, &EditorArea::fileOpened);
    connect(editor, &FileEditorWidget::cursorLineChanged, this, &EditorArea::currentFileCursorChanged);
    // A file removed on disk keeps its tab, marked.
    connect(editor->document(), &EditorDocument::deletedOnDiskChanged, editor, [this, editor] {
        // The tab is looked up each time, since it may have moved to another index or group since
        // the editor was made.
        const TabLoc loc = locatePage(editor->property("pageId").toString());
        refreshTabTitle(loc.group, loc.index);
    });
    return editor;
}

void EditorArea::openFile(const QString &path)
{
    // A remote workspace's files are not on this machine: the editor's own load reports a
    // missing one.
    if (!isRemoteWorkspace()) {
        // By the path's own bytes: a name that is not UTF-8 names its own file.
        struct stat st
        {
        };
        // Directories and devices are turned away, as is a path that cannot be examined. stat
        // follows symbolic links, so a link to a regular file opens.
        if (path.isEmpty() || ::stat(FileNameBytes::encode(path).constData(), &st) != 0
            || !S_ISREG(st.st_mode))
            return;
    } else if (path.isEmpty()) {
        return;
    }
    // One page per file however the path was spelled ("./", "//", "..").
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Canvas names go to their own panel. This comes after the check above, so a local canvas
    // opened from here must exist, although openCanvas itself accepts a missing one.
    if (isCanvasName(absolute)) {
        openCanvas(absolute);
        return;
    }
    // The page id keeps the exact cleaned path, while the title uses a form meant for display; the
    // two must not be swapped, because the path is later cut out of the id.
    focusOrCreate(filePageId(absolute), FileNameBytes::shown(QFileInfo(absolute).fileName()),
                  [this, absolute] { return makeFileEditor(absolute); });
}

void EditorArea::openFileAt(const QString &path, int line, int column)
{
    openFile(path);
    // No editor is found when openFile refused the path or opened a canvas for it, and the jump is
    // then left out.
    if (FileEditorWidget *editor = editorOfPath(path))
        editor->gotoLine(line, column);
}

void EditorArea::openCanvas(const QString &path)
{
    if (path.isEmpty())
        return;
    // On a host the local disk says nothing about the file; the panel reports a missing one.
    const QFileInfo info(path);
    // A missing local path is accepted only if it has a canvas name. A path with another name must
    // be an existing regular file, unless the workspace is remote.
    const bool exists = isRemoteWorkspace() || (info.exists() && info.isFile());
    if (!exists && !isCanvasName(path))
        return;
    const QString absolute = info.absoluteFilePath();
    // An existing file is identified by its absolute path; a missing one keeps the path exactly as
    // the caller spelled it.
    const QString canvasPath = exists ? absolute : path;
    // Only the last suffix is removed, so "plan.canvas.tsx" is titled with "plan.canvas". A file
    // called ".tsx" has nothing before its dot, and the full file name is used instead.
    QString name = QFileInfo(canvasPath).completeBaseName();
    if (name.isEmpty())
        name = QFileInfo(canvasPath).fileName();
    focusOrCreate(QStringLiteral("canvas:") + canvasPath, tr("Canvas \u00b7 %1").arg(name), [this, canvasPath] {
        auto *panel = new CanvasPanel(m_services.workspaceService, m_services.workspaceWatch,
                                      m_services.themeManager, canvasPath, this);
        connect(panel, &CanvasPanel::editSourceRequested, this, [this](const QString &sourcePath) {
            if (!isRemoteWorkspace() && !QFileInfo::exists(sourcePath))
                return;
            // The source opens as text, not as another canvas.
            const QString source = QFileInfo(sourcePath).absoluteFilePath();
            // Goes to focusOrCreate directly, because openFile would recognise the canvas name and
            // lead back to this panel. The "file:" id lets the source and the canvas be open as
            // two separate pages.
            focusOrCreate(filePageId(source), FileNameBytes::shown(QFileInfo(sourcePath).fileName()),
                          [this, source] { return makeFileEditor(source); });
        });
        return panel;
    });
    QTabWidget *tabs = activeTabs();
    // The path is compared before reloading, so a different canvas that happens to be current is
    // left alone. Both spellings are tried, as a missing file's panel holds the path as it was
    // given.
    auto *panel = tabs ? qobject_cast<CanvasPanel *>(tabs->currentWidget()) : nullptr;
    if (panel && (panel->path() == absolute || panel->path() == canvasPath))
        panel->reload();
}

// A diff is identified by its document id. Opening the same id again puts the new document into
// the existing page and brings that tab forward instead of adding a second one.
void EditorArea::openDiff(const DiffDocument &doc)
{
    const QString pageId = diffPageId(doc.id);
    QString title = doc.title;
    // Without a title the file name is used, taken from path or, if that is empty, from
    // absolutePath.
    if (title.isEmpty())
        title = FileNameBytes::shown(QFileInfo(doc.path.isEmpty() ? doc.absolutePath : doc.path).fileName());
    const TabLoc open = locatePage(pageId);
    if (open.valid()) {
        if (auto *page = qobject_cast<DiffEditorWidget *>(open.widget()))
            page->setDocument(doc);
        setActiveGroup(open.group);
        open.group->setCurrentIndex(open.index);
        return;
    }
    // The document is captured by value, so the function that builds the page does not depend on
    // the caller's reference.
    focusOrCreate(pageId, title, [this, doc] {
        auto *page = new DiffEditorWidget(ScmServices::from(m_services), this);
        page->setDocument(doc);
        connect(page, &DiffEditorWidget::acceptRequested, this, &EditorArea::diffAcceptRequested);
        connect(page, &DiffEditorWidget::rejectRequested, this, &EditorArea::diffRejectRequested);
        connect(page, &DiffEditorWidget::openFileRequested, this, [this](const QString &p) { openFile(p); });
        connect(page, &DiffEditorWidget::stageRequested, this, &EditorArea::diffStageRequested);
        connect(page, &DiffEditorWidget::unstageRequested, this, &EditorArea::diffUnstageRequested);
        connect(page, &DiffEditorWidget::discardRequested, this, &EditorArea::diffDiscardRequested);
        return page;
    });
    // The tab is located again by its id, because its icon and text are set through the group and
    // index. If no page was made there is nothing to decorate.
    const TabLoc made = locatePage(pageId);
    if (!made.valid())
        return;
    made.group->setTabIcon(made.index, ActivityIcons::iconFor(AppSettings::SourceControl,
                                                              BrandPalette::of(m_services.themeManager).textSecondary, 14));
    made.group->setTabText(made.index, title);
    refreshTabTitle(made.group, made.index);
}

// Takes the same route as a click on the tab's close button, so the diff also enters the
// closed-tab history and the pins are rewritten. A key with no open page is ignored.
void EditorArea::closeDiff(const QString &key)
{
    const TabLoc open = locatePage(diffPageId(key));
    if (open.valid())
        onTabCloseRequested(open.group, open.index);
}

void EditorArea::openExternalUrl(const QString &text)
{
    // fromUserInput fills in what is missing: a bare host name becomes an http URL, and an
    // absolute path becomes a file URL, which the scheme test below then rejects.
    const QUrl url = QUrl::fromUserInput(text);
    if (!url.isValid())
        return;
    // Only web links get a page: its label and button hand the URL to the desktop, which
    // must never be asked to open a local file or run a custom scheme's handler.
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return;
    const QString urlText = url.toString();
    QString title = url.host(QUrl::FullyDecoded);
    if (title.isEmpty())
        title = tr("Link");
    // The full URL is part of the page id, so two links to one host get separate pages even though
    // their titles are the same.
    focusOrCreate(QStringLiteral("url:") + urlText, title, [this, url, urlText] {
        auto *page = new QWidget(this);
        page->setObjectName(QStringLiteral("urlPreviewPage"));
        auto *layout = new QVBoxLayout(page);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->setSpacing(10);
        auto *heading = new QLabel(tr("Pull request"), page);
        heading->setObjectName(QStringLiteral("chatPageTitle"));
        layout->addWidget(heading, 0);
        auto *link = new QLabel(page);
        link->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
        link->setWordWrap(true);
        link->setOpenExternalLinks(true);
        // Escaped because the text is placed both inside the href attribute and in the visible
        // label; a raw quote or ampersand in the URL would break the markup.
        const QString escaped = urlText.toHtmlEscaped();
        link->setText(QStringLiteral("<a href=\"%1\">%1</a>").arg(escaped));
        layout->addWidget(link, 0);
        auto *button = new QPushButton(tr("Open in browser"), page);
        button->setObjectName(QStringLiteral("ghostButton"));
        button->setCursor(Qt::PointingHandCursor);
        // The page is the connection's context and the URL is held by value, so the handler lasts
        // as long as the page and needs nothing from the editor area.
        connect(button, &QPushButton::clicked, page, [url] { QDesktopServices::openUrl(url); });
        layout->addWidget(button, 0, Qt::AlignLeft);
        auto *note = new QTextBrowser(page);
        note->setOpenExternalLinks(true);
        note->setFrameShape(QFrame::NoFrame);
        note->setHtml(tr("<p>This link opens in an editor tab because <b>PR Link Destination</b> is set to "
                         "editor. Use the button above if you want the system browser instead.</p>"));
        layout->addWidget(note, 1);
        return page;
    });
}

// False covers two cases: the current page is not a file editor, or the editor's own save returned
// false.
bool EditorArea::saveCurrentFile()
{
    QTabWidget *tabs = activeTabs();
    auto *editor = tabs ? qobject_cast<FileEditorWidget *>(tabs->currentWidget()) : nullptr;
    return editor ? editor->save() : false;
}

// Follows a rename or move without closing the editors. Nothing happens when both paths name the
// same file; on a drive-letter path that includes a change of case only.
void EditorArea::retargetOpenFile(const QString &oldPath, const QString &newPath)
{
    if (oldPath.isEmpty() || newPath.isEmpty())
        return;
    const QString oldAbsolute = QFileInfo(oldPath).absoluteFilePath();
    const QString newAbsolute = QFileInfo(newPath).absoluteFilePath();
    if (oldAbsolute.isEmpty() || newAbsolute.isEmpty() || samePath(oldAbsolute, newAbsolute))
        return;
    // The file itself, or every open file below a folder that moved.
    const QString prefix = oldAbsolute.endsWith(QLatin1Char('/')) ? oldAbsolute : oldAbsolute + QLatin1Char('/');
    bool moved = false;
    for (EditorTabWidget *group : allGroups()) {
        for (int i = 0; i < group->count(); ++i) {
            auto *editor = qobject_cast<FileEditorWidget *>(group->widget(i));
            if (!editor)
                continue;
            const QString editorPath = QFileInfo(editor->path()).absoluteFilePath();
            QString target;
            // Moving "/w/src" to "/w/lib" uses the prefix "/w/src/", so "/w/src/a/b.cpp" leaves
            // "a/b.cpp" and becomes "/w/lib/a/b.cpp". The closing slash keeps a neighbour such as
            // "/w/src2/x.cpp" from matching.
            if (samePath(editorPath, oldAbsolute))
                target = newAbsolute;
            else if (editorPath.startsWith(prefix, pathCase(oldAbsolute)))
                target = QDir::cleanPath(newAbsolute + QLatin1Char('/') + editorPath.mid(prefix.size()));
            if (target.isEmpty())
                continue;
            // The editor's path, the page id and the tab's text must change together: editorOfPath
            // searches by path, locatePage by id. Updating only one would make the two lookups
            // disagree about the page.
            editor->retargetPath(target);
            editor->setProperty("pageId", filePageId(target));
            group->setTabText(i, FileNameBytes::shown(QFileInfo(target).fileName()));
            group->setTabToolTip(i, FileNameBytes::shownPath(target));
            refreshTabTitle(group, i);
            moved = true;
        }
    }
    // Sent once after the loop, however many files moved, since the current file may be one of
    // them.
    if (moved)
        emit currentFileChanged(currentFilePath());
}

// Closes the editor of a path, or those below it if it is a folder, without asking any question.
// The trailing slash on the prefix keeps "/w/src" from matching "/w/src2".
void EditorArea::closeFileIfOpen(const QString &path)
{
    if (path.isEmpty())
        return;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (absolute.isEmpty())
        return;
    const QString prefix = absolute.endsWith(QLatin1Char('/')) ? absolute : absolute + QLatin1Char('/');
    const Qt::CaseSensitivity cs = pathCase(absolute);
    closeEditorsWhere([&](FileEditorWidget *editor) {
        const QString editorPath = QFileInfo(editor->path()).absoluteFilePath();
        if (editorPath.compare(absolute, cs) != 0 && !editorPath.startsWith(prefix, cs))
            return false;
        // Unsaved edits outlive the file: the editor stays, and a save writes it again.
        return !editor->isDirty();
    });
}

// Asks the matching documents to look at the disk again, for one file or for those below a folder.
// Tabs are not closed here; a change in the deleted state reaches the title through the connection
// made in makeFileEditor.
void EditorArea::recheckOpenFiles(const QString &path)
{
    const QString absolute = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
    if (absolute.isEmpty())
        return;
    const QString prefix = absolute.endsWith(QLatin1Char('/')) ? absolute : absolute + QLatin1Char('/');
    for (EditorTabWidget *group : allGroups()) {
        for (int i = 0; i < group->count(); ++i) {
            auto *editor = qobject_cast<FileEditorWidget *>(group->widget(i));
            const QString editorPath = editor ? QFileInfo(editor->path()).absoluteFilePath() : QString();
            if (editor && (samePath(editorPath, absolute) || editorPath.startsWith(prefix, pathCase(absolute))))
                editor->document()->checkDisk();
        }
    }
}

// Removes editors chosen by the callback without going through closeTabAt, so there is no save
// question and no entry in the closed-tab history. The callback therefore has to spare the editors
// whose edits matter, as closeFileIfOpen does with dirty ones.
void EditorArea::closeEditorsWhere(const std::function<bool(FileEditorWidget *)> &close)
{
    QStringList closed;
    for (EditorTabWidget *group : allGroups()) {
        // Counting down keeps the remaining indexes valid when a tab is removed.
        for (int i = group->count() - 1; i >= 0; --i) {
            auto *editor = qobject_cast<FileEditorWidget *>(group->widget(i));
            if (!editor || !close(editor))
                continue;
            group->removeTab(i);
            closed << QFileInfo(editor->path()).absoluteFilePath();
            editor->deleteLater();
        }
    }
    // Signals wait until the walk is over, because a listener that opens or closes tabs would
    // disturb the indexes. Joining the groups also waits, as it moves tabs between the lists being
    // walked.
    for (const QString &p : std::as_const(closed))
        emit fileClosed(p);
    if (!closed.isEmpty())
        ensureWelcomeIfEmpty();
}

// The decision about unsaved edits is left to the editor; this method only finds it. A path with
// no open editor is ignored.
void EditorArea::reloadFileIfOpenClean(const QString &path)
{
    if (path.isEmpty())
        return;
    if (FileEditorWidget *editor = editorOfPath(path))
        editor->reloadIfClean();
}

// The counterpart of reloadFileIfOpenClean that calls forceReload, for callers that do not want
// the reload to depend on the editor being clean.
void EditorArea::forceReloadFileIfOpen(const QString &path)
{
    if (path.isEmpty())
        return;
    if (FileEditorWidget *editor = editorOfPath(path))
        editor->forceReload();
}

// Diagnostics for a file without an open editor are dropped here, not stored for a later opening.
void EditorArea::applyDiagnostics(const QString &path, const QList<LspDiagnostic> &diagnostics)
{
    if (FileEditorWidget *editor = editorOfPath(path))
        editor->setDiagnostics(diagnostics);
}

// The widget's own path is preferred. Only other page types fall back to the id, where
// "file:/w/a.cpp" loses its first five characters and gives "/w/a.cpp". Pages not tied to a file
// return an empty string.
QString EditorArea::filePathForPage(QWidget *page) const
{
    if (!page)
        return QString();
    if (auto *editor = qobject_cast<FileEditorWidget *>(page))
        return editor->path();
    if (auto *canvas = qobject_cast<CanvasPanel *>(page))
        return canvas->path();
    const QString id = page->property("pageId").toString();
    if (id.startsWith(QLatin1String("file:")))
        return id.mid(5);
    if (id.startsWith(QLatin1String("canvas:")))
        return id.mid(7);
    return QString();
}

// A file or canvas page answers for itself, so its result can differ from that of the current
// workspace. Other pages, and a null page, take the workspace's answer.
bool EditorArea::pageIsRemote(QWidget *page) const
{
    if (auto *editor = qobject_cast<FileEditorWidget *>(page))
        return editor->document()->location().isRemote();
    if (auto *canvas = qobject_cast<CanvasPanel *>(page))
        return canvas->isRemote();
    return isRemoteWorkspace();
}

// A missing workspace service or backend counts as local, which means openFile then checks the
// path on this machine.
bool EditorArea::isRemoteWorkspace() const
{
    WorkspaceService *workspace = m_services.workspaceService;
    IFileBackend *backend = workspace ? workspace->fileBackend() : nullptr;
    return backend && backend->isRemote();
}
