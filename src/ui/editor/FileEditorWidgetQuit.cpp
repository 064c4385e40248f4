// What quitting and the recovery of unsaved edits ask of a file page.

#include "ui/editor/FileEditorWidget.h"

bool FileEditorWidget::writeToDiskAndWait()
{
    return writeToDiskImpl(true);
}

bool FileEditorWidget::restoreUnsavedText(const QString &text)
{
    return m_document->restoreText(text);
}
