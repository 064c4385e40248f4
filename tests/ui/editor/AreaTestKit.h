#pragma once

// Shared by the editor area tests: plain pages with made-up ids, file editor pages on files
// of an open temporary workspace, and reading the tabs back.

#include "EditorTestKit.h"

#include "settings/AppSettings.h"
#include "ui/editor/EditorArea.h"
#include "ui/editor/EditorTabBar.h"
#include "ui/editor/EditorTabWidget.h"

#include <QSplitter>
#include <QVBoxLayout>

namespace AreaTestKit {

inline void openPlain(EditorArea &area, const QString &id, int *factoryCalls = nullptr)
{
    area.focusOrCreate(id, id, [factoryCalls] {
        if (factoryCalls)
            ++*factoryCalls;
        return new QWidget;
    });
}

inline FileEditorWidget *openEditor(EditorArea &area, const QString &path)
{
    FileEditorWidget *made = nullptr;
    area.focusOrCreate(EditorArea::filePageId(path), QFileInfo(path).fileName(), [&made, path] {
        made = new FileEditorWidget(path);
        return made;
    });
    if (made)
        EditorTestKit::waitLoaded(made);
    return made;
}

inline EditorTabWidget *group(EditorArea &area, int which)
{
    auto *split = area.findChild<QSplitter *>(QStringLiteral("editorSplit"));
    return split ? qobject_cast<EditorTabWidget *>(split->widget(which)) : nullptr;
}

// The page ids of a group's tabs, in order.
inline QStringList ids(EditorTabWidget *tabs)
{
    QStringList out;
    for (int i = 0; tabs && i < tabs->count(); ++i)
        out << tabs->widget(i)->property("pageId").toString();
    return out;
}

inline void resetPrefs()
{
    UiTestKit::settings()->setPreference(QStringLiteral("auto_hide_editor_when_empty"), false);
    UiTestKit::settings()->setPinnedEditorTabs({});
}

} // namespace AreaTestKit
