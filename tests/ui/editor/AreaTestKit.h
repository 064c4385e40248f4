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
        made = new FileEditorWidget(EditorTestKit::editorServices(), path);
        return made;
    });
    if (made)
        EditorTestKit::waitLoaded(made);
    return made;
}

// The area's own editor of `path`, opened with openFile and loaded; null when none opened.
inline FileEditorWidget *openFileLoaded(EditorArea &area, const QString &path)
{
    area.openFile(path);
    auto *editor = qobject_cast<FileEditorWidget *>(area.locatePage(EditorArea::filePageId(path)).widget());
    return editor && EditorTestKit::waitLoaded(editor) ? editor : nullptr;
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

// A top-level window that holds only an area; its width decides the touch-friendly layout.
// Like a window, it keeps the open documents of its area's pages, and outlives them.
struct AreaWindow
{
    EditorTestKit::Documents documents;
    QWidget window;
    EditorArea *area = nullptr;
    explicit AreaWindow(int width = 1100)
    {
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        area = new EditorArea(EditorTestKit::windowServices(), documents.get(), &window);
        layout->addWidget(area);
        window.resize(width, 500);
    }
    bool show()
    {
        window.show();
        window.activateWindow();
        return UiTestKit::waitExposed(&window);
    }
    EditorTabBar *bar() { return group(*area, 0)->editorTabBar(); }
    QPoint tabCentre(int index) { return bar()->mapToGlobal(bar()->tabRect(index).center()); }
};

inline void resetPrefs()
{
    UiTestKit::settings()->setPreference(QStringLiteral("auto_hide_editor_when_empty"), false);
    UiTestKit::settings()->setPinnedEditorTabs({});
}

} // namespace AreaTestKit
