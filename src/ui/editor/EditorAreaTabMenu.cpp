// Tab titles, derived from each page and its markers, and the tab menu with its path actions.

#include "ui/editor/EditorArea.h"

#include "sessions/AgentSessionService.h"
#include "terminal/TerminalSession.h"
#include "terminal/TerminalSessionService.h"
#include "ui/documents/EditorDocument.h"
#include "ui/editor/EditorTabBar.h"
#include "ui/editor/FileEditorWidget.h"
#include "ui/editor/EditorTabWidget.h"
#include "ui/scm/DiffEditorWidget.h"
#include "ui/workbench/WorkbenchLayout.h"
#include "workspace/FileNameBytes.h"
#include "workspace/IFileBackend.h"
#include "workspace/WorkspaceService.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QStyle>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <vector>

// The prefix of the page id picks the branch and the rest of the id names the thing shown. The
// result carries no dirty, pinned or deleted mark, which refreshTabTitle adds. An id that matches
// no branch is returned unchanged.
QString EditorArea::cleanTabTitle(const QString &pageId) const
{
    if (pageId == QLatin1String("welcome"))
        return tr("Welcome");
    if (pageId == QLatin1String("settings"))
        return tr("Settings");
    if (pageId == QLatin1String("about"))
        return tr("About");
    if (pageId.startsWith(QLatin1String("agent:"))) {
        AgentSessionService *agents = m_services.agentSessions;
        // Both the service and the record may be missing, for instance when the session is gone
        // while its tab is still open; the title then falls back to the plain word below.
        if (const ConversationRecord *record = agents ? agents->session(agentIdFromPage(pageId)) : nullptr)
            return ConversationStore::isDefaultTitle(record->title) ? tr("New agent") : record->title;
        return tr("Agent");
    }
    if (pageId.startsWith(QLatin1String("terminal:"))) {
        TerminalSessionService *terminals = m_services.terminalSessions;
        if (TerminalSession *session = terminals ? terminals->session(terminalIdFromPage(pageId)) : nullptr)
            return session->title();
        return tr("Terminal");
    }
    // The prefix is five characters long, so mid(5) leaves the path: "file:/src/main.cpp" gives
    // "main.cpp".
    if (pageId.startsWith(QLatin1String("file:")))
        return FileNameBytes::shown(QFileInfo(pageId.mid(5)).fileName());
    // completeBaseName cuts only the last suffix, so "canvas:/a/plan.v2.json" is titled "Canvas ·
    // plan.v2".
    if (pageId.startsWith(QLatin1String("canvas:")))
        return tr("Canvas · %1").arg(QFileInfo(pageId.mid(7)).completeBaseName());
    if (pageId.startsWith(QLatin1String("diff:"))) {
        const QString key = pageId.mid(5);
        // The id holds only a key, while the title lives in the diff's own document, so the open
        // diff pages of every group are searched for that key. With no such page open the title is
        // "Diff".
        for (EditorTabWidget *group : allGroups()) {
            for (int i = 0; i < group->count(); ++i) {
                auto *diff = qobject_cast<DiffEditorWidget *>(group->widget(i));
                if (!diff || diff->document().id != key)
                    continue;
                const DiffDocument &doc = diff->document();
                if (!doc.title.isEmpty())
                    return doc.title;
                return FileNameBytes::shown(QFileInfo(doc.path.isEmpty() ? doc.absolutePath : doc.path).fileName());
            }
        }
        return tr("Diff");
    }
    if (pageId.startsWith(QLatin1String("url:"))) {
        // An address without a host part, such as a mailto one, gives an empty host and is titled
        // "Link".
        const QString host = QUrl(pageId.mid(4), QUrl::TolerantMode).host(QUrl::FullyDecoded);
        return host.isEmpty() ? tr("Link") : host;
    }
    return pageId;
}

// Rebuilds the whole tab text from the page id and the current flags instead of editing the old
// text, so repeated calls never pile up marks.
void EditorArea::refreshTabTitle(EditorTabWidget *group, int index)
{
    if (!group || index < 0 || index >= group->count())
        return;
    QWidget *page = group->widget(index);
    if (!page)
        return;
    EditorTabBar *bar = group->editorTabBar();
    const bool dirty = bar && bar->isTabDirty(index);
    const bool pinned = bar && bar->isTabPinned(index);
    QString title = cleanTabTitle(page->property("pageId").toString());
    auto *editor = qobject_cast<FileEditorWidget *>(page);
    // The deleted mark goes into the title first, so the dirty and pinned decoration wraps the
    // marked title.
    if (editor && editor->document()->isDeletedOnDisk())
        title = tr("%1 (deleted)").arg(title);
    group->setTabText(index, EditorTabBar::decoratedTitle(title, dirty, pinned));
}

// Each entry is stored with its action and run only after the menu has closed. In between, the
// clicked page is looked up again and made current, because most entries act on the active group's
// current tab.
void EditorArea::showTabMenu(EditorTabWidget *group, int index, const QPoint &globalPos)
{
    // The menu's nested event loop could deliver another menu request; menuOpen turns it away. The
    // flag is cleared right after exec, before the chosen entry runs.
    if (!group || menuOpen)
        return;
    menuOpen = true;
    setActiveGroup(group);
    // An index outside the range leaves the current tab alone, and the menu still opens for the
    // group-wide entries.
    if (index >= 0 && index < group->count())
        group->setCurrentIndex(index);

    QMenu menu(this);
    const bool touch = WorkbenchLayout::touchFriendly(this);
    menu.setProperty("touchFriendly", touch);
    // Style sheet rules that depend on a dynamic property are not evaluated again when it changes,
    // so the menu is polished anew after the property is set.
    menu.style()->unpolish(&menu);
    menu.style()->polish(&menu);

    const TabLoc loc{group, index};
    const bool valid = loc.valid();
    const int count = group->count();
    const bool pinned = valid && loc.bar() && loc.bar()->isTabPinned(index);
    // The menu runs its own event loop, in which tabs may close or move (a terminal ended by
    // its service, a deleted file, a Local API call): the clicked page is found again by
    // itself afterwards, never by the index it had.
    QPointer<QWidget> clicked = loc.widget();
    const QString path = filePathForPage(clicked);
    const bool remote = pageIsRemote(clicked) || isRemoteWorkspace();

    struct Entry
    {
        QAction *action;
        // True for entries that make sense only for the clicked page, which are dropped if it
        // vanished while the menu was open. The others still run for the group or the whole area.
        bool onClickedTab;
        std::function<void()> run;
    };
    std::vector<Entry> entries;
    const auto add = [&](const QString &text, bool enabled, bool onClickedTab, std::function<void()> run) {
        QAction *action = menu.addAction(text);
        action->setEnabled(enabled);
        entries.push_back(Entry{action, onClickedTab, std::move(run)});
    };

    // Close finds the page by pointer in whichever group holds it now, as closeTabAt needs an
    // exact place rather than the current tab.
    add(tr("Close"), valid, true, [this, clicked] {
        for (EditorTabWidget *g : allGroups()) {
            const int at = g->indexOf(clicked);
            if (at >= 0) {
                closeTabAt(TabLoc{g, at});
                return;
            }
        }
    });
    add(tr("Close Others"), valid && count > 1, true, [this] { closeOtherTabs(); });
    // With three tabs, index 1 enables this (1 < 2) and index 2, the last, does not. The enabled
    // states reflect the moment the menu was built.
    add(tr("Close to the Right"), valid && index < count - 1, true, [this] { closeTabsToTheRight(); });
    add(tr("Close Saved"), count > 0, false, [this] { closeUnmodifiedTabs(); });
    add(tr("Close All"), count > 0, false, [this] { closeAllTabsInGroup(); });
    menu.addSeparator();
    add(pinned ? tr("Unpin") : tr("Pin"), valid, true, [this] { togglePinActiveTab(); });
    add(tr("Move Left"), valid && index > 0, true, [this] { moveActiveTab(-1); });
    add(tr("Move Right"), valid && index < count - 1, true, [this] { moveActiveTab(1); });
    menu.addSeparator();
    // The path entries carry a copy of the path taken before the menu opened, so they don't depend
    // on which tab is current.
    add(tr("Copy Path"), !path.isEmpty(), true, [this, path] { copyPath(path, false); });
    add(tr("Copy Relative Path"), !path.isEmpty(), true, [this, path] { copyPath(path, true); });
    add(tr("Reveal in Explorer"), !path.isEmpty(), true, [this, path] { emit revealInExplorerRequested(path); });
    add(tr("Reveal in File Explorer"), !path.isEmpty() && !remote, true, [this, path] { revealInOs(path); });
    menu.addSeparator();
    add(tr("Split Right"), !touch && valid && count > 1, true, [this] { splitEditor(Qt::Horizontal); });
    add(tr("Split Down"), valid && count > 1, true, [this] { splitEditor(Qt::Vertical); });
    // A lone tab in a lone group can't be moved out: there must be a second group or another tab
    // that stays behind.
    add(tr("Move to Other Group"), valid && (isSplit() || count > 1), true,
        [this] { moveActiveTabToOtherGroup(); });
    add(tr("Join Editor Groups"), isSplit(), false, [this] { joinEditorGroups(); });
    menu.addSeparator();
    add(tr("Reopen Closed Editor"), canReopenClosedTab(), false, [this] { reopenClosedTab(); });

    // exec blocks until the menu closes and returns null when it is dismissed without a choice.
    QAction *chosen = menu.exec(globalPos);
    menuOpen = false;
    if (!chosen)
        return;
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [chosen](const Entry &entry) { return entry.action == chosen; });
    if (it == entries.end())
        return;

    // The clicked tab, wherever it is now, becomes current again so that the operations on the
    // current tab act on it; with its page gone they act on nothing.
    TabLoc now;
    if (clicked) {
        for (EditorTabWidget *g : allGroups()) {
            const int at = g->indexOf(clicked);
            if (at >= 0) {
                now = TabLoc{g, at};
                break;
            }
        }
    }
    if (now.valid()) {
        setActiveGroup(now.group);
        now.group->setCurrentIndex(now.index);
    } else if (it->onClickedTab) {
        // The clicked page is gone, so running the entry would hit whichever tab happens to be
        // current.
        return;
    } else if (allGroups().contains(group)) {
        // The group itself may have been removed while the menu was open, so its address is only
        // compared with the live groups before it is used.
        setActiveGroup(group);
    }
    it->run();
}

void EditorArea::copyPath(const QString &path, bool relative)
{
    if (path.isEmpty())
        return;
    WorkspaceService *workspace = m_services.workspaceService;
    const QString root = workspace ? workspace->root() : QString();
    QString text;
    // Without a workspace root there is nothing to be relative to, so the full path is copied even
    // when a relative one was asked for. Full paths get forward slashes in a remote workspace and
    // this platform's separators otherwise.
    if (relative && !root.isEmpty())
        text = fileBackendRelative(root, path);
    else
        text = isRemoteWorkspace() ? QDir::fromNativeSeparators(path) : QDir::toNativeSeparators(path);
    QGuiApplication::clipboard()->setText(text);
}

void EditorArea::copyActivePath(bool relative)
{
    QTabWidget *tabs = activeTabs();
    copyPath(filePathForPage(tabs ? tabs->currentWidget() : nullptr), relative);
}

void EditorArea::revealInOs(const QString &path)
{
    if (path.isEmpty() || isRemoteWorkspace())
        return;
    // Opens the folder that contains the file, not the file: for /home/a/b.txt that is /home/a.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

// The page is tested here because revealInOs sees only a path and the current workspace, and can't
// tell that the path came from a host.
void EditorArea::revealActiveInOs()
{
    QTabWidget *tabs = activeTabs();
    QWidget *page = tabs ? tabs->currentWidget() : nullptr;
    // A host's file left open after its folder closed has no folder on this machine.
    if (pageIsRemote(page))
        return;
    revealInOs(filePathForPage(page));
}
