// Tab titles and the tab menu: until the tab menu comes, a tab's title is its own text with
// its markers, and no menu opens.

#include "ui/editor/EditorArea.h"

#include "ui/editor/EditorTabBar.h"
#include "ui/editor/EditorTabWidget.h"

QString EditorArea::cleanTabTitle(const QString &pageId) const
{
    const TabLoc loc = locatePage(pageId);
    return loc.valid() ? EditorTabBar::decoratedTitle(loc.group->tabText(loc.index), false, false) : QString();
}

void EditorArea::refreshTabTitle(EditorTabWidget *group, int index)
{
    if (!group || index < 0 || index >= group->count())
        return;
    EditorTabBar *bar = group->editorTabBar();
    const bool dirty = bar && bar->isTabDirty(index);
    const bool pinned = bar && bar->isTabPinned(index);
    group->setTabText(index, EditorTabBar::decoratedTitle(group->tabText(index), dirty, pinned));
}

void EditorArea::showTabMenu(EditorTabWidget *, int, const QPoint &) {}
