// What quitting and the recovery of unsaved edits ask of a file page.

#include "ui/editor/FileEditorWidget.h"

FileEditorWidget::WriteEnd FileEditorWidget::writeToDiskAndWait()
{
    // A host gone at quitting is the caller's to tell: it keeps the text for that folder.
    return writeAndWait(true);
}

bool FileEditorWidget::restoreUnsavedText(const QString &text)
{
    return m_document->restoreText(text);
}
