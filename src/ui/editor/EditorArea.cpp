/*
 * Builds two tab groups side by side in a splitter and opens the welcome, settings and about
 * pages. A page carries its id as a "pageId" property on its widget, which links a tab back to the
 * agent, terminal or page it stands for. focusOrCreate is the common way in: it selects the tab
 * that already holds an id, or runs a factory and adds the result to the active group. The sign-in
 * state is kept in members and pushed into the pages by applyAuthToPages, so a page built after
 * sign-in gets it too.
 */
#include "ui/editor/EditorArea.h"

#include "sessions/AgentSessionService.h"
#include "terminal/TerminalSessionService.h"
#include "ui/chat/ChatPage.h"
#include "ui/editor/EditorTabBar.h"
#include "ui/editor/EditorTabWidget.h"
#include "ui/editor/FileEditorWidget.h"
#include "ui/scm/DiffEditorWidget.h"
#include "ui/settings/AboutPage.h"
#include "ui/settings/SettingsPage.h"
#include "ui/terminal/TerminalPage.h"
#include "ui/workbench/WelcomePage.h"

#include <QDir>
#include <QFileInfo>
#include <QSplitter>
#include <QVBoxLayout>

// A location is a snapshot: adding, removing or moving tabs can leave the index on another page.
// This proves only that some tab is there now, so look the page up again after changing tabs.
bool EditorArea::TabLoc::valid() const
{
    return group && index >= 0 && index < group->count();
}

QWidget *EditorArea::TabLoc::widget() const
{
    return valid() ? group->widget(index) : nullptr;
}

// Needs only the group, so it can return a bar while valid() is false; check valid() before using
// the index on it.
EditorTabBar *EditorArea::TabLoc::bar() const
{
    return group ? group->editorTabBar() : nullptr;
}

EditorArea::EditorArea(const WindowServices &services, DocumentManager *documents, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_documents(documents)
{
    setObjectName(QStringLiteral("editorArea"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName(QStringLiteral("editorSplit"));
    split->setChildrenCollapsible(false);
    split->setMinimumWidth(0);
    primaryGroup = createGroup();
    secondaryGroup = createGroup();
    secondaryGroup->hide();
    split->addWidget(primaryGroup);
    split->addWidget(secondaryGroup);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);
    // Must come before openWelcome, which adds its page to the active group.
    setActiveGroup(primaryGroup);
    // Parents for chat and terminal pages whose tab was closed: the pages stay off screen yet are
    // still deleted with this area.
    hiddenTerminalHost = new QWidget(this);
    hiddenTerminalHost->hide();
    hiddenAgentHost = new QWidget(this);
    hiddenAgentHost->hide();
    layout->addWidget(split);
    if (TerminalSessionService *terminals = m_services.terminalSessions) {
        connect(terminals, &TerminalSessionService::sessionClosed, this, &EditorArea::closeTerminalTab);
        connect(terminals, &TerminalSessionService::sessionChanged, this, &EditorArea::refreshTerminalTab);
    }
    if (AgentSessionService *agents = m_services.agentSessions) {
        connect(agents, &AgentSessionService::sessionRemoved, this, &EditorArea::closeAgentTab);
        connect(agents, &AgentSessionService::sessionChanged, this, &EditorArea::refreshAgentTab);
        connect(agents, &AgentSessionService::sessionsReloaded, this, &EditorArea::onSessionsReloaded);
        connect(agents, &AgentSessionService::sessionsLoadFinished, this, &EditorArea::restoreOpenAgentTabs);
    }
    openWelcome();
}

EditorArea::~EditorArea() = default;

// Relative paths are resolved against the process's current directory and dots are folded, so with
// /work current, "src/../a.txt" and "/work/a.txt" both give "file:/work/a.txt". Symbolic links are
// not resolved: a link and its target get separate ids.
QString EditorArea::filePageId(const QString &path)
{
    return QStringLiteral("file:") + QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString EditorArea::agentPageId(const QString &id)
{
    return QStringLiteral("agent:") + id;
}

QString EditorArea::terminalPageId(const QString &id)
{
    return QStringLiteral("terminal:") + id;
}

QString EditorArea::diffPageId(const QString &key)
{
    return QStringLiteral("diff:") + key;
}

// The 6 is the length of "agent:", so "agent:42" gives "42". Any other kind of page gives an empty
// string, which callers take as "no agent".
QString EditorArea::agentIdFromPage(const QString &pageId)
{
    return pageId.startsWith(QLatin1String("agent:")) ? pageId.mid(6) : QString();
}

QString EditorArea::terminalIdFromPage(const QString &pageId)
{
    return pageId.startsWith(QLatin1String("terminal:")) ? pageId.mid(9) : QString();
}

// The title is used only for a new tab, and the factory runs only when no tab holds the id. A null
// factory, or one that returns null, adds nothing.
void EditorArea::focusOrCreate(const QString &pageId, const QString &title,
                               const std::function<QWidget *()> &factory)
{
    primaryGroup->show();
    const TabLoc found = locatePage(pageId);
    if (found.valid()) {
        setActiveGroup(found.group);
        found.group->setCurrentIndex(found.index);
        return;
    }
    auto *group = static_cast<EditorTabWidget *>(activeTabs());
    QWidget *page = factory ? factory() : nullptr;
    if (!page)
        return;
    // Set before addTab: the first tab of an empty QTabWidget becomes current at once and emits
    // currentChanged, and a handler asking for the page id would otherwise get an empty one.
    page->setProperty("pageId", pageId);
    const int index = group->addTab(page, title);
    restorePin(TabLoc{group, index});
    group->setCurrentIndex(index);
    refreshTabTitle(group, index);
}

void EditorArea::openWelcome()
{
    focusOrCreate(QStringLiteral("welcome"), tr("Welcome"), [this] {
        welcomePage = new WelcomePage(WelcomeServices::from(m_services), this);
        connect(welcomePage, &WelcomePage::signInRequested, this, &EditorArea::signInRequested);
        connect(welcomePage, &WelcomePage::registerRequested, this, &EditorArea::registerRequested);
        connect(welcomePage, &WelcomePage::openSettingsRequested, this, &EditorArea::openSettingsRequested);
        connect(welcomePage, &WelcomePage::signOutRequested, this, &EditorArea::signOutRequested);
        connect(welcomePage, &WelcomePage::openChatRequested, this, &EditorArea::openChatRequested);
        connect(welcomePage, &WelcomePage::openFolderRequested, this, &EditorArea::openFolderRequested);
        connect(welcomePage, &WelcomePage::openRecentFolderRequested, this,
                &EditorArea::openRecentFolderRequested);
        return welcomePage;
    });
    // Needed on each call because a new page has not been given the account yet; for a page
    // already open it repeats the same values.
    applyAuthToPages();
}

void EditorArea::openSettings(const QString &section)
{
    focusOrCreate(QStringLiteral("settings"), tr("Settings"), [this] {
        settingsPage = new SettingsPage(SettingsServices::from(m_services), this);
        connect(settingsPage, &SettingsPage::signInRequested, this, &EditorArea::signInRequested);
        connect(settingsPage, &SettingsPage::signOutRequested, this, &EditorArea::signOutRequested);
        // The tab is found by page id when the signal arrives, since its index may have changed by
        // then.
        connect(settingsPage, &SettingsPage::dirtyChanged, this,
                [this](bool dirty) { setTabDirty(QStringLiteral("settings"), dirty); });
        connect(settingsPage, &SettingsPage::openFileRequested, this,
                [this](const QString &path) { openFile(path); });
        return settingsPage;
    });
    applyAuthToPages();
    // An empty section leaves an open settings page where the user had it.
    if (settingsPage && !section.isEmpty())
        settingsPage->showSection(section);
}

void EditorArea::openAbout()
{
    focusOrCreate(QStringLiteral("about"), tr("About"), [this] {
        aboutPage = new AboutPage(SettingsServices::from(m_services), this);
        return aboutPage;
    });
}

QString EditorArea::currentPageId() const
{
    QWidget *page = activeTabs() ? activeTabs()->currentWidget() : nullptr;
    return page ? page->property("pageId").toString() : QString();
}

QString EditorArea::currentAgentId() const
{
    return agentIdFromPage(currentPageId());
}

QString EditorArea::currentTerminalId() const
{
    return terminalIdFromPage(currentPageId());
}

QString EditorArea::currentFilePath() const
{
    auto *editor = qobject_cast<FileEditorWidget *>(activeTabs() ? activeTabs()->currentWidget() : nullptr);
    return editor ? editor->path() : QString();
}

void EditorArea::setLoggedIn(bool signedIn, const QString &name, const QString &email)
{
    loggedIn = signedIn;
    accountName = name;
    accountEmail = email;
    applyAuthToPages();
}

void EditorArea::applyAuthToPages()
{
    if (welcomePage)
        welcomePage->setLoggedIn(loggedIn, accountName);
    if (settingsPage)
        settingsPage->setAccountInfo(loggedIn, accountName, accountEmail);
}

// The flag goes to the bar before the title is refreshed. An id without a tab is ignored.
void EditorArea::setTabDirty(const QString &pageId, bool dirty)
{
    const TabLoc loc = locatePage(pageId);
    if (!loc.valid() || !loc.bar())
        return;
    loc.bar()->setTabDirty(loc.index, dirty);
    refreshTabTitle(loc.group, loc.index);
}

void EditorArea::retranslateUi()
{
    for (EditorTabWidget *group : allGroups()) {
        for (int i = 0; i < group->count(); ++i) {
            refreshTabTitle(group, i);
            QWidget *page = group->widget(i);
            if (auto *editor = qobject_cast<FileEditorWidget *>(page))
                editor->retranslateUi();
            else if (auto *terminal = qobject_cast<TerminalPage *>(page))
                terminal->retranslateUi();
            else if (auto *chat = qobject_cast<ChatPage *>(page))
                chat->retranslateUi();
            else if (auto *diff = qobject_cast<DiffEditorWidget *>(page))
                diff->retranslateUi();
        }
    }
    if (welcomePage)
        welcomePage->retranslateUi();
    if (settingsPage)
        settingsPage->retranslateUi();
    if (aboutPage)
        aboutPage->retranslateUi();
    // Hidden pages are in no group, so the loop above misses them; without this they would come
    // back in the old language.
    for (TerminalPage *terminal : std::as_const(hiddenTerminalPages))
        terminal->retranslateUi();
    for (ChatPage *chat : std::as_const(hiddenAgentPages))
        chat->retranslateUi();
}
