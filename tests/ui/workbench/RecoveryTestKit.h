#pragma once

// Shared by the tests of the window's unsaved editors (the quit question, the records kept for
// recovery): the recovery folder, a file opened in the window and typed into as a user would,
// and the records a later start would see.

#include "../editor/EditorTestKit.h"

#include "ui/editor/CodeEditorView.h"
#include "ui/editor/EditorArea.h"
#include "ui/editor/FileEditorWidget.h"
#include "ui/workbench/MainWindow.h"
#include "ui/documents/UnsavedEditsRecovery.h"

#include <QList>
#include <QString>
#include <QTextCursor>

namespace RecoveryTestKit {

inline QString recoveryFolder()
{
    return UnsavedEditsRecovery::defaultFolder();
}

// The page of `path` in the window, loaded.
inline FileEditorWidget *openEditor(MainWindow &window, const QString &path)
{
    auto *area = window.findChild<EditorArea *>();
    area->openFile(path);
    auto *page = qobject_cast<FileEditorWidget *>(area->locatePage(EditorArea::filePageId(path)).widget());
    if (page)
        EditorTestKit::waitLoaded(page);
    return page;
}

// Types at the end of the page as a user would; the page turns dirty.
inline void typeInto(FileEditorWidget *page, const QString &text)
{
    CodeEditorView *view = EditorTestKit::viewOf(page);
    view->moveCursor(QTextCursor::End);
    view->insertPlainText(text);
}

// The records of the recovery folder whose workspace is `uri`, as a later start sees them.
inline QList<UnsavedEditsRecovery::Record> takeRecords(const QString &uri)
{
    QList<UnsavedEditsRecovery::Record> records = UnsavedEditsRecovery::claim(recoveryFolder(), uri);
    for (UnsavedEditsRecovery::Record &record : records)
        UnsavedEditsRecovery::release(&record);
    return records;
}

} // namespace RecoveryTestKit
