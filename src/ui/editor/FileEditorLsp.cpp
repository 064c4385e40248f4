// Language-server features of the file editor page; the popups and timers exist, the
// requests come with the editor's language-server support.

#include "ui/editor/FileEditorWidget.h"

#include <QTextCursor>

#include "ui/editor/CodeEditorView.h"

// Defines the page's language-server operations with empty bodies, so a call from a timer or popup
// changes nothing. currentWord yields an empty string, and events the page filters go to QWidget's
// filter.
void FileEditorWidget::requestCompletion() {}
void FileEditorWidget::showCompletionItems(const QList<LspCompletionItem> &) {}
void FileEditorWidget::applySelectedCompletion() {}
void FileEditorWidget::hideCompletionPopup() {}
void FileEditorWidget::scheduleHover(const QPoint &, int, int) {}
void FileEditorWidget::requestHoverAt(int, int, const QPoint &) {}
void FileEditorWidget::requestSignatureHelp() {}
void FileEditorWidget::goToDefinition() {}
void FileEditorWidget::findReferences() {}
void FileEditorWidget::showCallHierarchy() {}
void FileEditorWidget::showLocationItems(const QList<LspLocation> &, const QString &) {}
void FileEditorWidget::activateSelectedLocation() {}
void FileEditorWidget::hideLocationPopup() {}
void FileEditorWidget::renameSymbol() {}
void FileEditorWidget::showCodeActions() {}
void FileEditorWidget::formatDocument() {}

QString FileEditorWidget::currentWord() const
{
    return QString();
}

// buildUi installs this filter on the view, its viewport, the find and replace fields and both
// popups. The base returns false, so their events reach them unchanged.
bool FileEditorWidget::eventFilter(QObject *watched, QEvent *event)
{
    return QWidget::eventFilter(watched, event);
}
