// File, canvas, diff and link pages, and the tab titles: the pages come with the editor
// area's page support; until then the open calls open nothing.

#include "ui/editor/EditorArea.h"

#include "ui/editor/EditorTabBar.h"
#include "ui/editor/EditorTabWidget.h"
#include "ui/editor/FileEditorWidget.h"

void EditorArea::openFile(const QString &) {}
void EditorArea::openFileAt(const QString &, int, int) {}
void EditorArea::openCanvas(const QString &) {}
void EditorArea::openDiff(const DiffDocument &) {}
void EditorArea::closeDiff(const QString &) {}
void EditorArea::openExternalUrl(const QString &) {}

bool EditorArea::saveCurrentFile()
{
    return false;
}

void EditorArea::retargetOpenFile(const QString &, const QString &) {}
void EditorArea::closeFileIfOpen(const QString &) {}
void EditorArea::reloadFileIfOpenClean(const QString &) {}
void EditorArea::forceReloadFileIfOpen(const QString &) {}
void EditorArea::applyDiagnostics(const QString &, const QList<LspDiagnostic> &) {}

QString EditorArea::filePathForPage(QWidget *page) const
{
    auto *editor = qobject_cast<FileEditorWidget *>(page);
    return editor ? editor->path() : QString();
}

void EditorArea::copyPath(const QString &, bool) {}
void EditorArea::copyActivePath(bool) {}
void EditorArea::revealInOs(const QString &) {}
void EditorArea::revealActiveInOs() {}

bool EditorArea::isRemoteWorkspace() const
{
    return false;
}
