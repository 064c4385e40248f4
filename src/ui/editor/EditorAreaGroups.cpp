// The editor area's two groups: which is active, finding pages, split and join, moving tabs.

#include "ui/editor/EditorArea.h"

#include "sessions/AgentSessionService.h"
#include "terminal/TerminalSessionService.h"
#include "ui/editor/EditorTabBar.h"
#include "ui/editor/EditorTabWidget.h"
#include "ui/workbench/WorkbenchLayout.h"

#include <QResizeEvent>
#include <QSplitter>

// Manages a primary and a secondary tab group, of which the secondary counts only while it is not
// hidden. Tab signals arrive with their group attached and make it active, and commands then find
// their tab through activeTabs and currentLoc. Splitting shows the secondary group and moves the
// current tab there; moveTab finishes by calling collapseEmptyGroups, which hides the secondary
// again once either side is empty. Because allGroups leaves out a hidden group, its tabs must be
// moved to the primary before it is hidden. Changing the current page also tells the terminal and
// agent services what is being viewed.
EditorTabWidget *EditorArea::createGroup()
{
    auto *group = new EditorTabWidget(this);
    group->setMinimumWidth(0);
    group->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    wireGroup(group);
    return group;
}

// An index means something only within its own group, so each lambda carries the group along with
// it.
void EditorArea::wireGroup(EditorTabWidget *group)
{
    connect(group, &QTabWidget::tabCloseRequested, this,
            [this, group](int index) { onTabCloseRequested(group, index); });
    connect(group, &QTabWidget::currentChanged, this, [this, group](int index) { onCurrentChanged(group, index); });
    connect(group, &EditorTabWidget::groupActivated, this, [this, group] { setActiveGroup(group); });
    connect(group, &EditorTabWidget::overflowMenuRequested, this, [this, group](const QPoint &pos) {
        // The group is activated before its menu appears, because the close, pin and move commands
        // act on the active group rather than on the one clicked.
        setActiveGroup(group);
        showTabMenu(group, group->currentIndex(), pos);
    });
    if (EditorTabBar *bar = group->editorTabBar()) {
        connect(bar, &EditorTabBar::middleClickCloseRequested, this,
                [this, group](int index) { onTabCloseRequested(group, index); });
        connect(bar, &EditorTabBar::tabContextMenuRequested, this, [this, group](int index, const QPoint &pos) {
            setActiveGroup(group);
            showTabMenu(group, index, pos);
        });
    }
}

QTabWidget *EditorArea::activeTabs() const
{
    // An index of 1 is not enough: with the secondary group missing or hidden, the primary is used
    // instead. Both possible results are EditorTabWidget objects, which is what makes the
    // static_cast in the callers valid.
    if (activeGroupIndex == 1 && secondaryGroup && !secondaryGroup->isHidden())
        return secondaryGroup;
    return primaryGroup;
}

// Both groups are told, so that one gains the active state as the other loses it. A null group
// leaves everything as it was.
void EditorArea::setActiveGroup(EditorTabWidget *group)
{
    if (!group)
        return;
    activeGroupIndex = group == secondaryGroup ? 1 : 0;
    if (primaryGroup)
        primaryGroup->setActiveGroup(primaryGroup == group);
    if (secondaryGroup)
        secondaryGroup->setActiveGroup(secondaryGroup == group);
}

EditorArea::TabLoc EditorArea::currentLoc() const
{
    auto *group = static_cast<EditorTabWidget *>(activeTabs());
    return TabLoc{group, group ? group->currentIndex() : -1};
}

QList<EditorTabWidget *> EditorArea::allGroups() const
{
    QList<EditorTabWidget *> groups;
    if (primaryGroup)
        groups << primaryGroup;
    if (isSplit())
        groups << secondaryGroup;
    return groups;
}

EditorArea::TabLoc EditorArea::locatePage(const QString &pageId) const
{
    // Without this check an empty id would match a page that has no pageId property, since its
    // missing value also reads as an empty string.
    if (pageId.isEmpty())
        return TabLoc{};
    for (EditorTabWidget *group : allGroups()) {
        for (int i = 0; i < group->count(); ++i) {
            QWidget *page = group->widget(i);
            if (page && page->property("pageId").toString() == pageId)
                return TabLoc{group, i};
        }
    }
    return TabLoc{};
}

int EditorArea::totalTabCount() const
{
    int total = 0;
    for (EditorTabWidget *group : allGroups())
        total += group->count();
    return total;
}

bool EditorArea::isSplit() const
{
    // Hidden as a widget, not merely not yet shown: the area itself may still be off screen.
    return secondaryGroup && !secondaryGroup->isHidden();
}

// Null means there is no other group to move to, either because the area is not split or because
// no group was given.
EditorTabWidget *EditorArea::otherTabs(EditorTabWidget *group) const
{
    if (!group || !isSplit())
        return nullptr;
    return group == primaryGroup ? secondaryGroup : primaryGroup;
}

void EditorArea::ensureSecondGroup(Qt::Orientation orientation)
{
    if (!secondaryGroup)
        return;
    split->setOrientation(orientation);
    secondaryGroup->show();
    secondaryGroup->applyChrome();
    const int extent = orientation == Qt::Horizontal ? split->width() : split->height();
    // The minimum extent of 80 keeps the sizes above zero before the splitter has been laid out: a
    // width of 0 gives 40 and 40, a width of 1000 gives 500 and 500.
    const int half = qMax(extent, 80) / 2;
    split->setSizes({half, half});
}

void EditorArea::splitEditor(Qt::Orientation orientation)
{
    const TabLoc current = currentLoc();
    // At least two tabs are needed. Moving a lone tab would empty its own group, and
    // collapseEmptyGroups would undo the split at once.
    if (!current.valid() || current.group->count() <= 1)
        return;
    // Touch layouts stack the groups instead of placing them side by side.
    if (WorkbenchLayout::touchFriendly(this) && orientation == Qt::Horizontal)
        orientation = Qt::Vertical;
    ensureSecondGroup(orientation);
    EditorTabWidget *target = current.group == primaryGroup ? secondaryGroup : primaryGroup;
    moveTab(current, target, target->count());
}

// Moves a page between groups only; reordering inside one group is moveActiveTab's work. A
// negative or too large index means the end of the target.
void EditorArea::moveTab(const TabLoc &from, EditorTabWidget *target, int index)
{
    if (!target || !from.valid() || target == from.group)
        return;
    QWidget *page = from.widget();
    // Text, icon, tooltip and the dirty and pinned marks belong to the tab, not to the page. They
    // are read before removeTab, after which from.index refers to another tab or to none.
    const QString text = from.group->tabText(from.index);
    const QIcon icon = from.group->tabIcon(from.index);
    const QString toolTip = from.group->tabToolTip(from.index);
    EditorTabBar *sourceBar = from.bar();
    const bool dirty = sourceBar && sourceBar->isTabDirty(from.index);
    const bool pinned = sourceBar && sourceBar->isTabPinned(from.index);
    from.group->removeTab(from.index);
    if (index < 0 || index > target->count())
        index = target->count();
    const int at = target->insertTab(index, page, icon, text);
    target->setTabToolTip(at, toolTip);
    if (EditorTabBar *bar = target->editorTabBar()) {
        bar->setTabDirty(at, dirty);
        bar->setTabPinned(at, pinned);
    }
    refreshTabTitle(target, at);
    target->setCurrentIndex(at);
    // Removing the tab can change the source's current page, and onCurrentChanged then makes the
    // source active; the target is therefore activated after the move.
    setActiveGroup(target);
    collapseEmptyGroups();
}

void EditorArea::moveActiveTab(int delta)
{
    const TabLoc current = currentLoc();
    if (!current.valid() || delta == 0)
        return;
    // Moves past either end are ignored, with no wrapping: among three tabs, index 2 with a delta
    // of 1 gives 3 and stays put.
    const int target = current.index + delta;
    if (target < 0 || target >= current.group->count())
        return;
    current.group->tabBar()->moveTab(current.index, target);
    current.group->setCurrentIndex(target);
}

void EditorArea::moveActiveTabToOtherGroup()
{
    if (!isSplit()) {
        splitEditor(WorkbenchLayout::touchFriendly(this) ? Qt::Vertical : Qt::Horizontal);
        return;
    }
    const TabLoc current = currentLoc();
    if (current.valid()) {
        EditorTabWidget *other = otherTabs(current.group);
        moveTab(current, other, other ? other->count() : -1);
    }
}

void EditorArea::collapseEmptyGroups()
{
    if (!isSplit() || (primaryGroup->count() > 0 && secondaryGroup->count() > 0))
        return;
    // Reached when at least one side is empty, so this loop does work only if that is the primary.
    // moveTab calls back into this method: with three tabs to move, the first two calls return
    // early because both sides have tabs, and the third hides the secondary. Repeating the hide
    // afterwards does no harm.
    while (secondaryGroup->count() > 0)
        moveTab(TabLoc{secondaryGroup, 0}, primaryGroup, primaryGroup->count());
    secondaryGroup->hide();
    setActiveGroup(primaryGroup);
}

void EditorArea::joinEditorGroups()
{
    if (!isSplit())
        return;
    // The last move empties the secondary group and collapses it from within moveTab, which is why
    // isSplit is tested again on each turn.
    while (secondaryGroup->count() > 0 && isSplit())
        moveTab(TabLoc{secondaryGroup, 0}, primaryGroup, primaryGroup->count());
    collapseEmptyGroups();
}

// The group is made active first, since the current page, file, terminal and agent are then looked
// up for the signals. Services are updated before terminalFocused and agentFocused go out, so
// listeners find the new ids in place.
void EditorArea::onCurrentChanged(EditorTabWidget *group, int)
{
    if (group)
        setActiveGroup(group);
    emit currentPageChanged(currentPageId());
    emit currentFileChanged(currentFilePath());
    const QString terminal = currentTerminalId();
    if (!terminal.isEmpty()) {
        if (m_services.terminalSessions)
            m_services.terminalSessions->setActiveId(terminal);
        emit terminalFocused(terminal);
    }
    // Sent with an empty id too, which tells listeners that no terminal is in view. The agent
    // signal below works the same way, and the viewing id is cleared while the active agent id is
    // left alone.
    emit terminalViewingChanged(terminal);
    const QString agent = currentAgentId();
    AgentSessionService *agents = m_services.agentSessions;
    if (!agent.isEmpty()) {
        if (agents) {
            agents->setActiveId(agent);
            agents->setViewingId(agent);
        }
        emit agentFocused(agent);
    } else if (agents) {
        agents->setViewingId(QString());
    }
    emit agentViewingChanged(agent);
}

void EditorArea::applyTabChrome()
{
    for (EditorTabWidget *group : {primaryGroup, secondaryGroup}) {
        if (group)
            group->applyChrome();
    }
    // A side-by-side split is stacked when the layout becomes touch friendly. As resizeEvent calls
    // this, it happens on resizing too; nothing here turns the split back when the layout changes
    // again.
    if (isSplit() && WorkbenchLayout::touchFriendly(this) && split->orientation() == Qt::Horizontal)
        split->setOrientation(Qt::Vertical);
}

void EditorArea::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyTabChrome();
}
