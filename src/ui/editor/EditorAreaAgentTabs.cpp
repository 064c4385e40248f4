// Agent chats and terminals as tabs. Closing such a tab only hides its page, so the agent's
// run or the shell goes on; a page is destroyed only when its conversation or terminal goes.

#include "ui/editor/EditorArea.h"

#include "sessions/AgentSessionService.h"
#include "settings/AppSettings.h"
#include "terminal/TerminalSession.h"
#include "terminal/TerminalSessionService.h"
#include "ui/chat/ChatPage.h"
#include "ui/editor/EditorTabBar.h"
#include "ui/editor/EditorTabWidget.h"
#include "ui/terminal/TerminalPage.h"
#include "ui/workbench/ActivityIcons.h"
#include "ui/workbench/BrandPalette.h"

namespace {

bool chatAsEditorTabs(AppSettings *settings)
{
    return !settings || settings->boolPref(QStringLiteral("open_chat_as_editor_tabs"));
}

bool isCanvasPath(const QString &path)
{
    return path.endsWith(QLatin1String(".canvas.tsx"), Qt::CaseInsensitive);
}

// Removes the tab of a page id and hands back its page, or null when no tab holds it.
QWidget *removeTabOf(EditorArea *area, const QString &pageId)
{
    const EditorArea::TabLoc loc = area->locatePage(pageId);
    if (!loc.valid())
        return nullptr;
    // Taken before removeTab, after which the index belongs to the next tab or to none. removeTab
    // does not delete the page, so the caller must re-parent it or delete it.
    QWidget *page = loc.widget();
    loc.group->removeTab(loc.index);
    return page;
}

// Puts a hidden page back into a tab of the active group, shown as focusOrCreate shows pages.
EditorArea::TabLoc addTabAgain(EditorArea *area, QWidget *page, const QString &pageId, const QString &title)
{
    area->allGroups().first()->show();
    auto *group = static_cast<EditorTabWidget *>(area->activeTabs());
    // Set before addTab, since the first tab of an empty group becomes current at once. Otherwise
    // the tab is not selected here, nor its group made active; callers decorate it first and then
    // do both.
    page->setProperty("pageId", pageId);
    return EditorArea::TabLoc{group, group->addTab(page, title)};
}

// The look of a tab whose page outlives it: the activity's icon and tips that say so.
void decorateKeptTab(EditorArea *area, EditorTabWidget *group, int index, const QString &title,
                     AppSettings::Activity activity, const QColor &iconColour,
                     const QString &toolTip, const QString &closeToolTip)
{
    if (!group || index < 0)
        return;
    group->setTabIcon(index, ActivityIcons::iconFor(activity, iconColour, 14));
    group->setTabText(index, title);
    group->setTabToolTip(index, toolTip);
    if (EditorTabBar *bar = group->editorTabBar())
        bar->setCloseButtonToolTip(index, closeToolTip);
    area->refreshTabTitle(group, index);
}

} // namespace

// Returns the id, or an empty string when the conversation is unknown or there is no service. A
// hidden page goes back into a tab as it was, a page already in a tab is just selected, and
// otherwise a new one is built. In each case the conversation becomes the service's active one.
QString EditorArea::openAgent(const QString &id)
{
    AgentSessionService *agents = m_services.agentSessions;
    const ConversationRecord *record = (agents && !id.trimmed().isEmpty()) ? agents->session(id) : nullptr;
    if (!record)
        return QString();
    const QString pageId = agentPageId(id);
    const QString title = ConversationStore::isDefaultTitle(record->title) ? tr("New agent") : record->title;
    const bool asTab = chatAsEditorTabs(m_services.settings);

    // take() removes the entry, so a page is either in this hash or in a tab, not both.
    if (ChatPage *hidden = hiddenAgentPages.take(id)) {
        // With chats kept out of tabs the page goes straight back into the hash. No visibility
        // signal is sent because no tab appeared.
        if (!asTab) {
            hiddenAgentPages.insert(id, hidden);
            agents->setActiveId(id);
            emit agentFocused(id);
            emit agentViewingChanged(id);
            return id;
        }
        const TabLoc shown = addTabAgain(this, hidden, pageId, title);
        decorateAgentTab(shown.group, shown.index, title);
        shown.group->setCurrentIndex(shown.index);
        setActiveGroup(shown.group);
        hidden->focusComposer();
        // Comes after the tab is selected, because a change of current tab can itself change the
        // active conversation.
        agents->setActiveId(id);
        emit agentTabVisibilityChanged(id, true);
        emit agentFocused(id);
        emit agentViewingChanged(id);
        persistOpenAgentIds();
        return id;
    }

    focusOrCreate(pageId, title, [this, id] {
        auto *page = new ChatPage(ChatServices::from(m_services), id, this);
        page->setEmbeddedInEditor(true);
        connect(page, &ChatPage::openCitationRequested, this, [this](const QString &path, int line) {
            if (isCanvasPath(path))
                openCanvas(path);
            else
                openFileAt(path, line > 0 ? line : 1, 1);
        });
        connect(page, &ChatPage::fileAppliedRequested, this, [this](const QString &path) {
            if (isCanvasPath(path)) {
                openCanvas(path);
                return;
            }
            forceReloadFileIfOpen(path);
            openFile(path);
        });
        connect(page, &ChatPage::diffRequested, this, &EditorArea::openDiff);
        connect(page, &ChatPage::mcpSettingsRequested, this, [this] { openSettings(QStringLiteral("mcp")); });
        connect(page, &ChatPage::modelsSettingsRequested, this,
                [this] { openSettings(QStringLiteral("models")); });
        const auto openOther = [this](const QString &other) {
            if (!other.isEmpty())
                openAgent(other);
        };
        connect(page, &ChatPage::conversationForked, this, openOther);
        connect(page, &ChatPage::openAgentConversationRequested, this, openOther);
        return page;
    });
    // focusOrCreate does not report where the page went, and an existing tab may be in either
    // group, so it is looked up again.
    const TabLoc made = locatePage(pageId);
    if (made.valid())
        decorateAgentTab(made.group, made.index, title);
    agents->setActiveId(id);
    if (auto *chat = qobject_cast<ChatPage *>(activeTabs()->currentWidget()))
        chat->focusComposer();
    emit agentTabVisibilityChanged(id, true);
    emit agentFocused(id);
    emit agentViewingChanged(id);
    persistOpenAgentIds();
    // A new page is built in a tab even when chats are kept out of tabs, then hidden at once. That
    // puts it in hiddenAgentPages, where agentPage finds it and the next openAgent takes the short
    // path above. Listeners therefore see visibility go true and then false.
    if (!asTab) {
        hideAgentTab(id);
        // Hiding made another tab current, which made its conversation the active one; the
        // conversation asked for stays active.
        agents->setActiveId(id);
    }
    return id;
}

QString EditorArea::newAgent()
{
    AgentSessionService *agents = m_services.agentSessions;
    if (!agents)
        return QString();
    // Untitled in the store: every view names it in the language of the moment.
    const QString id = agents->create(QString());
    openAgent(id);
    return id;
}

// Picks the conversation in this order: the one in the current tab, the service's active one if it
// still exists, the first that is not archived, and last a new one.
void EditorArea::openChat()
{
    AgentSessionService *agents = m_services.agentSessions;
    if (!agents)
        return;
    const QString current = currentAgentId();
    if (!current.isEmpty()) {
        openAgent(current);
        return;
    }
    const QString active = agents->activeId();
    if (!active.isEmpty() && agents->session(active)) {
        openAgent(active);
        return;
    }
    for (const ConversationRecord &record : agents->sessions()) {
        if (!record.archived) {
            openAgent(record.id);
            return;
        }
    }
    newAgent();
}

// Uses the same first two choices as openChat, then goes directly to a new conversation. Opening
// comes first so that a page exists to take the file, in a tab or hidden. If no page comes of it,
// nothing is attached.
void EditorArea::attachFileToAgent(const QString &path)
{
    QString id = currentAgentId();
    if (!id.isEmpty()) {
        openAgent(id);
    } else if (AgentSessionService *agents = m_services.agentSessions) {
        const QString active = agents->activeId();
        if (!active.isEmpty() && agents->session(active)) {
            id = active;
            openAgent(id);
        } else {
            id = newAgent();
        }
    }
    ChatPage *page = agentPage(id);
    if (!page)
        return;
    page->attachFile(path);
    page->focusComposer();
}

// Finds the page whether shown or hidden; null means there is none for this id.
ChatPage *EditorArea::agentPage(const QString &id) const
{
    if (id.isEmpty())
        return nullptr;
    const TabLoc loc = locatePage(agentPageId(id));
    if (loc.valid())
        return qobject_cast<ChatPage *>(loc.widget());
    return hiddenAgentPages.value(id, nullptr);
}

bool EditorArea::isAgentTabOpen(const QString &id) const
{
    return locatePage(agentPageId(id)).valid();
}

void EditorArea::hideAgentTab(const QString &id)
{
    QWidget *page = removeTabOf(this, agentPageId(id));
    if (!page)
        return;
    if (auto *chat = qobject_cast<ChatPage *>(page)) {
        // removeTab leaves the page without a tab but alive; its new parent keeps it off screen
        // and owns it until openAgent takes it back.
        chat->setParent(hiddenAgentHost);
        hiddenAgentPages.insert(id, chat);
    } else {
        page->deleteLater();
    }
    emit agentTabVisibilityChanged(id, false);
    persistOpenAgentIds();
    ensureWelcomeIfEmpty();
}

// Looks in both places, as the caller need not know whether the page is hidden. deleteLater keeps
// a page alive until control returns to the event loop, which matters when the call began in one
// of its own signals. The visibility signal is sent even if there was no page.
void EditorArea::destroyAgentPage(const QString &id)
{
    if (ChatPage *hidden = hiddenAgentPages.take(id))
        hidden->deleteLater();
    if (QWidget *page = removeTabOf(this, agentPageId(id))) {
        page->deleteLater();
        ensureWelcomeIfEmpty();
    }
    emit agentTabVisibilityChanged(id, false);
}

void EditorArea::closeAgentTab(const QString &id)
{
    destroyAgentPage(id);
}

void EditorArea::destroyAllAgentPages()
{
    // Both id lists are copies, because destroyAgentPage changes the hash and the tabs they come
    // from.
    const QStringList hidden = hiddenAgentPages.keys();
    for (const QString &id : hidden)
        destroyAgentPage(id);
    const QStringList shown = visibleAgentIds();
    for (const QString &id : shown)
        destroyAgentPage(id);
}

void EditorArea::resetAgentPages()
{
    // While this is set persistOpenAgentIds does nothing, so removing the tabs cannot overwrite
    // the stored ids that restoreOpenAgentTabs reads next.
    restoringAgents = true;
    destroyAllAgentPages();
    restoringAgents = false;
    restoreOpenAgentTabs();
}

void EditorArea::onSessionsReloaded()
{
    AgentSessionService *agents = m_services.agentSessions;
    if (!agents || !agents->isLoading()) {
        resetAgentPages();
        return;
    }
    // The new store is still loading: its open ids are not known yet, and the tabs come back
    // at sessionsLoadFinished. Saving now would overwrite them with an empty list.
    restoringAgents = true;
    destroyAllAgentPages();
    restoringAgents = false;
}

void EditorArea::restoreOpenAgentTabs()
{
    AgentSessionService *agents = m_services.agentSessions;
    if (!agents)
        return;
    // Blocks the saves made inside openAgent: with a, b and c stored, the one after a would cut
    // the stored list down to a.
    restoringAgents = true;
    const auto usable = [agents](const QString &id) {
        const ConversationRecord *record = id.isEmpty() ? nullptr : agents->session(id);
        return record && !record->archived;
    };
    QStringList ids = agents->openIds();
    // Nothing stored: fall back to one conversation, the active one or else the first not
    // archived. If there is none, no tab opens and, unlike in openChat, no conversation is
    // created.
    if (ids.isEmpty()) {
        const QString active = agents->activeId();
        if (usable(active)) {
            ids << active;
        } else {
            for (const ConversationRecord &record : agents->sessions()) {
                if (!record.archived) {
                    ids << record.id;
                    break;
                }
            }
        }
    }
    // Each openAgent makes its conversation active, so the last usable id wins: with a, b and c
    // stored and b archived, a and c open and c ends up active.
    for (const QString &id : std::as_const(ids)) {
        if (usable(id))
            openAgent(id);
    }
    // Cleared before the save, which would otherwise return early. The single save also drops ids
    // that were skipped.
    restoringAgents = false;
    persistOpenAgentIds();
}

// Ids come group by group and left to right, each once. That is the order saved, and so the order
// in which restoreOpenAgentTabs reopens them.
QStringList EditorArea::visibleAgentIds() const
{
    QStringList ids;
    for (EditorTabWidget *group : allGroups()) {
        for (int i = 0; i < group->count(); ++i) {
            QWidget *page = group->widget(i);
            const QString id = agentIdFromPage(page ? page->property("pageId").toString() : QString());
            if (!id.isEmpty() && !ids.contains(id))
                ids << id;
        }
    }
    return ids;
}

void EditorArea::persistOpenAgentIds()
{
    AgentSessionService *agents = m_services.agentSessions;
    if (restoringAgents || !agents)
        return;
    agents->setOpenIds(visibleAgentIds());
}

void EditorArea::decorateAgentTab(EditorTabWidget *group, int index, const QString &title)
{
    decorateKeptTab(
        this, group, index, title, AppSettings::Agents,
        BrandPalette::of(m_services.themeManager).textSecondary,
        tr("Close this tab to hide it. The agent keeps running — stop or archive it from the Agents sidebar."),
        tr("Hide tab — keep the agent running"));
}

void EditorArea::refreshAgentTab(const QString &id)
{
    AgentSessionService *agents = m_services.agentSessions;
    const ConversationRecord *record = agents ? agents->session(id) : nullptr;
    // A missing record gives an empty TabLoc, so the one valid() check covers no service, no
    // conversation and no tab. A hidden page needs no update: openAgent reads the title again when
    // it is shown.
    const TabLoc loc = record ? locatePage(agentPageId(id)) : TabLoc{};
    if (!loc.valid())
        return;
    loc.group->setTabText(loc.index, ConversationStore::isDefaultTitle(record->title) ? tr("New agent") : record->title);
    refreshTabTitle(loc.group, loc.index);
}

// Works like openAgent, except that no preference applies: a terminal opens in a tab every time.
// An unknown or blank id does nothing.
void EditorArea::openTerminal(const QString &id)
{
    TerminalSessionService *terminals = m_services.terminalSessions;
    TerminalSession *session = (terminals && !id.trimmed().isEmpty()) ? terminals->session(id) : nullptr;
    if (!session)
        return;
    const QString pageId = terminalPageId(id);
    const QString title = session->title();

    if (TerminalPage *hidden = hiddenTerminalPages.take(id)) {
        const TabLoc shown = addTabAgain(this, hidden, pageId, title);
        decorateTerminalTab(shown.group, shown.index, title);
        shown.group->setCurrentIndex(shown.index);
        setActiveGroup(shown.group);
        // hideTerminalTab switched this off; without it the terminal would not follow the size of
        // its tab.
        hidden->setResizeSyncEnabled(true);
        hidden->focusTerminal();
        terminals->setActiveId(id);
    } else {
        focusOrCreate(pageId, title, [this, id] { return new TerminalPage(m_services.terminalSessions, m_services.themeManager, id, this); });
        const TabLoc made = locatePage(pageId);
        if (made.valid())
            decorateTerminalTab(made.group, made.index, title);
        terminals->setActiveId(id);
        if (auto *page = qobject_cast<TerminalPage *>(activeTabs()->currentWidget()))
            page->focusTerminal();
    }
    emit terminalTabVisibilityChanged(id, true);
    emit terminalFocused(id);
    emit terminalViewingChanged(id);
}

void EditorArea::hideTerminalTab(const QString &id)
{
    const TabLoc loc = locatePage(terminalPageId(id));
    if (!loc.valid())
        return;
    auto *terminal = qobject_cast<TerminalPage *>(loc.widget());
    // A hidden view must not resize the terminal.
    if (terminal)
        terminal->setResizeSyncEnabled(false);
    // Resizing is off by now, so layout changes caused by removing and re-parenting the view do
    // not reach the terminal.
    QWidget *page = removeTabOf(this, terminalPageId(id));
    if (terminal) {
        terminal->setParent(hiddenTerminalHost);
        hiddenTerminalPages.insert(id, terminal);
    } else if (page) {
        page->deleteLater();
    }
    emit terminalTabVisibilityChanged(id, false);
    ensureWelcomeIfEmpty();
}

void EditorArea::destroyTerminalPage(const QString &id)
{
    if (TerminalPage *hidden = hiddenTerminalPages.take(id))
        hidden->deleteLater();
    if (QWidget *page = removeTabOf(this, terminalPageId(id))) {
        page->deleteLater();
        ensureWelcomeIfEmpty();
    }
    emit terminalTabVisibilityChanged(id, false);
}

void EditorArea::closeTerminalTab(const QString &id)
{
    destroyTerminalPage(id);
}

bool EditorArea::isTerminalTabOpen(const QString &id) const
{
    return locatePage(terminalPageId(id)).valid();
}

void EditorArea::decorateTerminalTab(EditorTabWidget *group, int index, const QString &title)
{
    decorateKeptTab(this, group, index, title, AppSettings::Terminal,
                    BrandPalette::of(m_services.themeManager).textSecondary,
                    tr("Close this tab to hide it. The terminal keeps running — kill it from the Terminal sidebar."),
                    tr("Hide tab — keep the terminal running"));
}

void EditorArea::refreshTerminalTab(const QString &id)
{
    TerminalSessionService *terminals = m_services.terminalSessions;
    TerminalSession *session = terminals ? terminals->session(id) : nullptr;
    // A hidden terminal is skipped here; openTerminal sets the current title when its tab returns.
    const TabLoc loc = session ? locatePage(terminalPageId(id)) : TabLoc{};
    if (!loc.valid())
        return;
    loc.group->setTabText(loc.index, session->title());
    refreshTabTitle(loc.group, loc.index);
}
