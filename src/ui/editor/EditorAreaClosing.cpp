// Closing tabs, the closed-tab history, pins, and what an emptied editor shows.

#include "ui/editor/EditorArea.h"

#include "settings/AppSettings.h"
#include "ui/chat/ChatPage.h"
#include "ui/editor/EditorTabBar.h"
#include "ui/editor/EditorTabWidget.h"
#include "ui/editor/FileEditorWidget.h"
#include "ui/terminal/TerminalPage.h"
#include "ui/workbench/PlainMessageBox.h"

#include <QPointer>

namespace {

// Closes editor tabs singly or in bulk, remembers what was closed so that it can be opened again,
// and keeps the list of pinned tabs in the settings. The bulk commands hand a predicate to
// closeTabsInGroup, which calls closeTabAt on the tabs it does not keep and stops at the first
// refusal. closeTabAt asks about unsaved work, removes the page, records it in closedTabs,
// rewrites the pins and calls ensureWelcomeIfEmpty. That last step may join the two groups and
// shift tabs, so a TabLoc taken before a close should not be reused after it.
constexpr int kClosedTabHistory = 24;

} // namespace

// False comes back only when maybeSave or confirmDiscardDirty refuses. A location that is invalid,
// or a page that vanished while a question was open, counts as closed, so a bulk walk carries on
// past it.
bool EditorArea::closeTabAt(const TabLoc &loc)
{
    if (!loc.valid())
        return true;
    QPointer<QWidget> page = loc.widget();
    const QString pageId = page ? page->property("pageId").toString() : QString();
    // Agent chats and terminals are only hidden: the agent's run or the shell goes on.
    if (auto *terminal = qobject_cast<TerminalPage *>(page.data())) {
        pushClosedTab(pageId, QString());
        hideTerminalTab(terminal->sessionId());
        return true;
    }
    if (qobject_cast<ChatPage *>(page.data())) {
        pushClosedTab(pageId, QString());
        hideAgentTab(agentIdFromPage(pageId));
        return true;
    }
    QString filePath;
    // The questions below run nested event loops in which other tabs may close or move;
    // the page is found again afterwards, by itself, not by the index it had.
    if (auto *editor = qobject_cast<FileEditorWidget *>(page.data())) {
        if (!editor->maybeSave())
            return false;
        // The QPointer turns null if the editor was deleted during the question; the raw editor
        // pointer would then dangle, so the guard is tested before it is used.
        if (page)
            filePath = editor->path();
    } else if (!confirmDiscardDirty(page, pageId)) {
        return false;
    }
    if (!page)
        return true;
    TabLoc now;
    for (EditorTabWidget *group : allGroups()) {
        const int index = group->indexOf(page);
        if (index >= 0) {
            now = TabLoc{group, index};
            break;
        }
    }
    if (!now.valid())
        return true;
    // removeTab takes the page out of the group without deleting it, so the page stays usable
    // until deleteLater takes effect below.
    now.group->removeTab(now.index);
    if (pageId == QLatin1String("welcome"))
        welcomePage = nullptr;
    else if (pageId == QLatin1String("settings"))
        settingsPage = nullptr;
    else if (pageId == QLatin1String("about"))
        aboutPage = nullptr;
    pushClosedTab(pageId, filePath);
    // Runs after the removal because the pin list is rebuilt from the tabs still open; the closed
    // tab's pin drops out that way.
    persistPinnedTabs();
    page->deleteLater();
    if (!filePath.isEmpty())
        emit fileClosed(filePath);
    ensureWelcomeIfEmpty();
    return true;
}

void EditorArea::onTabCloseRequested(EditorTabWidget *group, int index)
{
    closeTabAt(TabLoc{group, index});
}

// Only a settings tab marked dirty in its bar raises a question, with No as the default button.
// Other page ids, and ids no longer found in a group, return true at once.
bool EditorArea::confirmDiscardDirty(QWidget *, const QString &pageId)
{
    const TabLoc loc = locatePage(pageId);
    if (!loc.valid() || !loc.bar())
        return true;
    if (loc.bar()->isTabDirty(loc.index) && pageId == QLatin1String("settings")) {
        return PlainMessageBox::question(this, tr("Unsaved settings"),
                                         tr("Settings have unsaved changes. Close the tab anyway?"),
                                         QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            == QMessageBox::Yes;
    }
    return true;
}

// Walks from the last tab to the first, so removing one does not shift those still to be visited.
// An empty keep function closes everything. A refusal ends the walk, but tabs closed before it
// stay closed.
bool EditorArea::closeTabsInGroup(EditorTabWidget *group, const std::function<bool(const TabLoc &)> &keep)
{
    if (!group)
        return true;
    const int count = group->count();
    for (int index = count - 1; index >= 0; --index) {
        const TabLoc loc{group, index};
        if (keep && keep(loc))
            continue;
        if (!closeTabAt(loc))
            return false;
    }
    return true;
}

bool EditorArea::closeActiveTab()
{
    return closeTabAt(currentLoc());
}

bool EditorArea::closeOtherTabs()
{
    const TabLoc current = currentLoc();
    if (!current.valid())
        return true;
    // The kept tab is recognised by its widget, so it is still spared if its index changes while a
    // question is open.
    QWidget *kept = current.widget();
    return closeTabsInGroup(current.group, [kept](const TabLoc &loc) {
        return !loc.valid() || loc.widget() == kept || (loc.bar() && loc.bar()->isTabPinned(loc.index));
    });
}

bool EditorArea::closeTabsToTheRight()
{
    const TabLoc current = currentLoc();
    if (!current.valid())
        return true;
    // With five tabs and index 1 current, the walk closes 4, 3 and 2 unless pinned, and keeps 1
    // and 0. Going downwards, the closes never move a tab at or below this index.
    const int last = current.index;
    return closeTabsInGroup(current.group, [last](const TabLoc &loc) {
        return !loc.valid() || loc.index <= last || (loc.bar() && loc.bar()->isTabPinned(loc.index));
    });
}

bool EditorArea::closeUnmodifiedTabs()
{
    return closeTabsInGroup(static_cast<EditorTabWidget *>(activeTabs()), [](const TabLoc &loc) {
        if (!loc.valid())
            return true;
        EditorTabBar *bar = loc.bar();
        if (bar && (bar->isTabPinned(loc.index) || bar->isTabDirty(loc.index)))
            return true;
        const QString id = loc.widget() ? loc.widget()->property("pageId").toString() : QString();
        if (id.startsWith(QLatin1String("agent:")) || id.startsWith(QLatin1String("terminal:")))
            return true;
        // The editor is asked as well as the bar, so a file counts as modified if either of them
        // says so.
        if (auto *editor = qobject_cast<FileEditorWidget *>(loc.widget()); editor && editor->isDirty())
            return true;
        // Only files, canvases and the settings page are closed here; a page of another kind, such
        // as welcome, about or a link, is kept.
        return !(id.startsWith(QLatin1String("file:")) || id.startsWith(QLatin1String("canvas:"))
                 || id == QLatin1String("settings"));
    });
}

bool EditorArea::closeAllTabsInGroup()
{
    return closeTabsInGroup(static_cast<EditorTabWidget *>(activeTabs()), [](const TabLoc &loc) {
        return !loc.valid() || (loc.bar() && loc.bar()->isTabPinned(loc.index));
    });
}

bool EditorArea::closeAllTabs()
{
    const auto keepPinned = [](const TabLoc &loc) {
        return !loc.valid() || (loc.bar() && loc.bar()->isTabPinned(loc.index));
    };
    // Closing the primary group's last tab while split moves the secondary group's tabs
    // into it after it was visited, so the walk is repeated while unpinned tabs are left.
    // The welcome page an emptied area shows again is not closed a second time.
    for (int pass = 0; pass < 4; ++pass) {
        // Take file A in the primary group and file B in the secondary. Closing A empties the
        // primary, so B moves across and the secondary is hidden; the secondary is then visited
        // with no tabs. The check below finds B, and the second pass closes it.
        for (EditorTabWidget *group : allGroups()) {
            if (!closeTabsInGroup(group, keepPinned))
                return false;
        }
        bool left = false;
        for (EditorTabWidget *group : allGroups()) {
            for (int i = 0; i < group->count(); ++i) {
                const QString id = group->widget(i) ? group->widget(i)->property("pageId").toString() : QString();
                if (!keepPinned(TabLoc{group, i}) && id != QLatin1String("welcome"))
                    left = true;
            }
        }
        if (!left)
            return true;
    }
    return true;
}

// Appends the newest entry last and drops from the front: the 25th close discards the oldest.
// Pages without an id cannot be reopened and are not recorded. Repeated closes of one page are
// kept as separate entries.
void EditorArea::pushClosedTab(const QString &pageId, const QString &filePath)
{
    if (pageId.isEmpty())
        return;
    closedTabs.append(ClosedTab{pageId, filePath});
    while (closedTabs.size() > kClosedTabHistory)
        closedTabs.removeFirst();
}

void EditorArea::reopenClosedTab()
{
    if (closedTabs.isEmpty())
        return;
    // Taken off the list before anything opens, so repeated calls step further back through the
    // history, even past a file that no longer exists.
    const ClosedTab entry = closedTabs.takeLast();
    const QString &id = entry.pageId;
    // The stored path is preferred; without one, the path is what follows the five characters of
    // "file:" in the page id. The other prefixes are cut by their own lengths in the same way.
    if (id.startsWith(QLatin1String("file:")))
        openFile(entry.filePath.isEmpty() ? id.mid(5) : entry.filePath);
    else if (id.startsWith(QLatin1String("canvas:")))
        openCanvas(id.mid(7));
    else if (id.startsWith(QLatin1String("agent:")))
        openAgent(agentIdFromPage(id));
    else if (id.startsWith(QLatin1String("terminal:")))
        openTerminal(terminalIdFromPage(id));
    else if (id == QLatin1String("welcome"))
        openWelcome();
    else if (id == QLatin1String("settings"))
        openSettings(QString());
    else if (id == QLatin1String("about"))
        openAbout();
    else if (id.startsWith(QLatin1String("url:")))
        openExternalUrl(id.mid(4));
}

bool EditorArea::canReopenClosedTab() const
{
    return !closedTabs.isEmpty();
}

void EditorArea::togglePinActiveTab()
{
    const TabLoc current = currentLoc();
    if (!current.valid() || !current.bar())
        return;
    current.bar()->setTabPinned(current.index, !current.bar()->isTabPinned(current.index));
    refreshTabTitle(current.group, current.index);
    persistPinnedTabs();
}

// Replaces the whole stored list with the ids pinned now, primary group first and without
// duplicates. It has to run after a change to pins or tabs, since it reads the state from the
// bars. Without a settings service nothing is stored.
void EditorArea::persistPinnedTabs()
{
    AppSettings *settings = m_services.settings;
    if (!settings)
        return;
    QStringList pinned;
    for (EditorTabWidget *group : allGroups()) {
        EditorTabBar *bar = group->editorTabBar();
        for (int i = 0; bar && i < group->count(); ++i) {
            const QString id = group->widget(i) ? group->widget(i)->property("pageId").toString() : QString();
            if (bar->isTabPinned(i) && !id.isEmpty() && !pinned.contains(id))
                pinned << id;
        }
    }
    settings->setPinnedEditorTabs(pinned);
}

// Applies a stored pin to a tab that has been opened. It only sets pins, never clears them, and
// does not write the settings back.
void EditorArea::restorePin(const TabLoc &loc)
{
    AppSettings *settings = m_services.settings;
    if (!loc.valid() || !loc.bar() || !settings)
        return;
    const QString id = loc.widget()->property("pageId").toString();
    if (!id.isEmpty() && settings->pinnedEditorTabs().contains(id))
        loc.bar()->setTabPinned(loc.index, true);
}

// Groups are joined first, so that an empty primary group beside a filled secondary one takes over
// its tabs before the count decides anything. With the auto-hide preference on, the primary group
// is shown only while there are tabs, and no welcome page is opened.
void EditorArea::ensureWelcomeIfEmpty()
{
    collapseEmptyGroups();
    AppSettings *settings = m_services.settings;
    if (settings && settings->boolPref(QStringLiteral("auto_hide_editor_when_empty"))) {
        primaryGroup->setVisible(totalTabCount() != 0);
        return;
    }
    if (totalTabCount() == 0) {
        // The primary group is made active before the welcome page is requested, so that
        // activeTabs names the group that is about to be shown.
        setActiveGroup(primaryGroup);
        openWelcome();
    }
    primaryGroup->show();
}
