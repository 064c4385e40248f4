// What quitting and the recovery of unsaved edits ask of a file page.

#include "ui/editor/FileEditorWidget.h"

#include "ui/editor/CodeEditorView.h"

#include <QTextCursor>
#include <QTextDocument>

bool FileEditorWidget::writeToDiskAndWait()
{
    return writeToDiskImpl(true);
}

bool FileEditorWidget::restoreUnsavedText(const QString &text)
{
    if (!view || view->isReadOnly() || m_loading)
        return false;
    if (text == documentText())
        return true;
    // One edit the user can undo back to the file as it is on disk.
    QTextCursor cursor(view->document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.insertText(text);
    cursor.endEditBlock();
    return true;
}
