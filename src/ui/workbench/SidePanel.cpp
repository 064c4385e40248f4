/*
 * Stacks five pages and shows the one that belongs to the current activity. The pages exist from
 * construction, but a view is put in its page only when an ensure method first needs it; the
 * explorer is the exception and is built at once. The ensure methods go through ensureView(),
 * which creates the view, adds it to the page's layout and connects its signals straight to the
 * panel's own. A view's pointer stays null until then, so code that has not called the ensure
 * method must test it.
 */
#include "ui/workbench/SidePanel.h"

#include "ui/editor/EditorServices.h"
#include "ui/editor/FileExplorerWidget.h"
#include "ui/scm/SourceControlWidget.h"
#include "ui/search/FindInFilesWidget.h"
#include "ui/search/SearchServices.h"
#include "ui/sessions/AgentListWidget.h"
#include "ui/terminal/TerminalListWidget.h"

#include <QStackedWidget>
#include <QVBoxLayout>

#include <utility>

namespace {

// Builds a view in its host page once, from `args` (the services it takes); `wire` connects it.
template <class View, class Wire, class... Args>
View *ensureView(View *&view, QWidget *page, Wire wire, Args &&...args)
{
    // Null tells the caller that nothing was built, not that there is no view; callers use it to
    // translate only a new view. Without this test a second call would add another view to the
    // page and connect it as well.
    if (view)
        return nullptr;
    // The parameter is a reference to the panel's member, so the member is set before wire runs.
    // The page is passed last, after the services, so a view's constructor must take its parent
    // there. Signals emitted inside that constructor come before the connections and are not
    // passed on.
    view = new View(std::forward<Args>(args)..., page);
    page->layout()->addWidget(view);
    wire(view);
    return view;
}

} // namespace

// m_services holds a copy, since the ensure methods read it long after the constructor has
// returned. m_documents is a plain pointer, so the object must live as long as views may still be
// built.
SidePanel::SidePanel(const WindowServices &services, DocumentManager *documents, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_documents(documents)
{
    setObjectName(QStringLiteral("sidePanel"));
    setMinimumWidth(200);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack, 1);
    m_explorerPage = addPage(0);
    m_searchPage = addPage(-1);
    m_scmPage = addPage(-1);
    m_agentsPage = addPage(-1);
    m_terminalsPage = addPage(-1);
    ensureExplorer();
    retranslateUi();
    setActivity(AppSettings::Explorer);
}

QWidget *SidePanel::addPage(int spacing)
{
    auto *page = new QWidget(m_stack);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    // A negative value leaves the style's default spacing in place, while 0 removes it.
    if (spacing >= 0)
        layout->setSpacing(spacing);
    m_stack->addWidget(page);
    return page;
}

void SidePanel::ensureExplorer()
{
    // The result is dropped: the first call comes from the constructor, which translates right
    // after it, and later calls find the view built.
    ensureView(m_explorer, m_explorerPage, [this](FileExplorerWidget *view) {
        connect(view, &FileExplorerWidget::openFolderRequested, this, &SidePanel::openFolderRequested);
        connect(view, &FileExplorerWidget::fileActivated, this, &SidePanel::fileActivated);
        connect(view, &FileExplorerWidget::attachFileToChatRequested, this, &SidePanel::attachFileToChatRequested);
        connect(view, &FileExplorerWidget::openRecentFolderRequested, this, &SidePanel::openRecentFolderRequested);
        connect(view, &FileExplorerWidget::openTerminalHereRequested, this, &SidePanel::openTerminalHereRequested);
    }, EditorServices::from(m_services, m_documents));
}

void SidePanel::ensureSearch()
{
    // The body runs just for a view built by this call; from then on retranslateUi() keeps its
    // texts current.
    if (auto *view = ensureView(m_search, m_searchPage, [this](FindInFilesWidget *view) {
            connect(view, &FindInFilesWidget::openFileAt, this, &SidePanel::openFileAtRequested);
            connect(view, &FindInFilesWidget::openFolderRequested, this, &SidePanel::openFolderRequested);
        }, SearchServices::from(m_services, m_documents)))
        view->retranslateUi();
}

void SidePanel::ensureSourceControl()
{
    // The badge, branch and status signals have no source until this runs, which setActivity()
    // sees to on the first switch to source control.
    if (auto *view = ensureView(m_sourceControl, m_scmPage, [this](SourceControlWidget *view) {
            connect(view, &SourceControlWidget::openFolderRequested, this, &SidePanel::openFolderRequested);
            connect(view, &SourceControlWidget::openFileRequested, this, &SidePanel::scmOpenFileRequested);
            connect(view, &SourceControlWidget::openUrlRequested, this, &SidePanel::scmOpenUrlRequested);
            connect(view, &SourceControlWidget::openDiffRequested, this, &SidePanel::openDiffRequested);
            connect(view, &SourceControlWidget::badgeCountChanged, this, &SidePanel::scmBadgeCountChanged);
            connect(view, &SourceControlWidget::branchLabelChanged, this, &SidePanel::scmBranchLabelChanged);
            connect(view, &SourceControlWidget::statusMessage, this, &SidePanel::scmStatusMessage);
        }, ScmServices::from(m_services))) {
        view->retranslateUi();
    }
}

void SidePanel::ensureTerminals()
{
    if (auto *view = ensureView(m_terminals, m_terminalsPage, [this](TerminalListWidget *view) {
            connect(view, &TerminalListWidget::newTerminalRequested, this, &SidePanel::newTerminalRequested);
            connect(view, &TerminalListWidget::sessionActivated, this, &SidePanel::terminalActivated);
            connect(view, &TerminalListWidget::sessionCloseRequested, this, &SidePanel::terminalCloseRequested);
            connect(view, &TerminalListWidget::sessionHideRequested, this, &SidePanel::terminalHideRequested);
            connect(view, &TerminalListWidget::sessionRestartRequested, this, &SidePanel::terminalRestartRequested);
            connect(view, &TerminalListWidget::sessionDuplicateRequested, this, &SidePanel::terminalDuplicateRequested);
            connect(view, &TerminalListWidget::sessionRenameRequested, this, &SidePanel::terminalRenameRequested);
            // Hands over queries that were set before the list existed; if none came yet, both are
            // empty functions.
            view->setTabQueries(m_terminalHasTab, m_terminalViewing);
        }, m_services.terminalSessions, m_services.themeManager))
        view->retranslateUi();
}

TerminalListWidget *SidePanel::terminalList()
{
    // Does not touch the stack, so the list can exist while another activity's page stays visible.
    ensureTerminals();
    return m_terminals;
}

void SidePanel::setTerminalTabQueries(std::function<bool(const QString &)> hasTab,
                                      std::function<QString()> viewing)
{
    // Stored before the test, so this call and ensureTerminals() may come in either order.
    m_terminalHasTab = std::move(hasTab);
    m_terminalViewing = std::move(viewing);
    if (m_terminals)
        m_terminals->setTabQueries(m_terminalHasTab, m_terminalViewing);
}

void SidePanel::ensureAgents()
{
    // The requests carry session ids through the panel unchanged; nothing here stops, archives or
    // deletes a session.
    if (auto *view = ensureView(m_agents, m_agentsPage, [this](AgentListWidget *view) {
            connect(view, &AgentListWidget::newAgentRequested, this, &SidePanel::newAgentRequested);
            connect(view, &AgentListWidget::sessionActivated, this, &SidePanel::agentActivated);
            connect(view, &AgentListWidget::sessionHideRequested, this, &SidePanel::agentHideRequested);
            connect(view, &AgentListWidget::sessionArchiveRequested, this, &SidePanel::agentArchiveRequested);
            connect(view, &AgentListWidget::sessionUnarchiveRequested, this, &SidePanel::agentUnarchiveRequested);
            connect(view, &AgentListWidget::sessionStopRequested, this, &SidePanel::agentStopRequested);
            connect(view, &AgentListWidget::sessionDeleteRequested, this, &SidePanel::agentDeleteRequested);
            connect(view, &AgentListWidget::sessionRenameRequested, this, &SidePanel::agentRenameRequested);
            connect(view, &AgentListWidget::sessionDuplicateRequested, this, &SidePanel::agentDuplicateRequested);
        }, m_services.agentSessions, m_services.themeManager))
        view->retranslateUi();
}

void SidePanel::setActivity(AppSettings::Activity activity)
{
    // An activity without a sidebar view becomes Explorer, and activity() then reports Explorer
    // rather than the value passed in.
    m_activity = AppSettings::isSidebarActivity(activity) ? activity : AppSettings::Explorer;
    switch (m_activity) {
    case AppSettings::Search:
        // Building comes first, since m_search is null until then and is used two lines down.
        // Focus is asked for last, when the page is the current one. The other cases keep the same
        // order.
        ensureSearch();
        m_stack->setCurrentWidget(m_searchPage);
        m_search->focusQuery();
        break;
    case AppSettings::Terminal:
        ensureTerminals();
        m_stack->setCurrentWidget(m_terminalsPage);
        m_terminals->focusList();
        break;
    case AppSettings::SourceControl:
        ensureSourceControl();
        m_stack->setCurrentWidget(m_scmPage);
        m_sourceControl->focusPanel();
        break;
    case AppSettings::Agents:
        ensureAgents();
        m_stack->setCurrentWidget(m_agentsPage);
        m_agents->focusList();
        break;
    // Takes Explorer and any sidebar activity without a case of its own. The refresh is asked for
    // on each switch, not just when the view is built.
    default:
        ensureExplorer();
        m_stack->setCurrentWidget(m_explorerPage);
        m_explorer->refreshFromWorkspace();
        break;
    }
}

void SidePanel::retranslateUi()
{
    // Views not built yet are skipped; they get their texts when they are created.
    if (m_explorer)
        m_explorer->retranslateUi();
    if (m_search)
        m_search->retranslateUi();
    if (m_sourceControl)
        m_sourceControl->retranslateUi();
    if (m_terminals)
        m_terminals->retranslateUi();
    if (m_agents)
        m_agents->retranslateUi();
    // Runs the current activity's case again, so a language change also repeats its focus or
    // refresh call. During construction m_activity is still its Explorer default here.
    setActivity(m_activity);
}
