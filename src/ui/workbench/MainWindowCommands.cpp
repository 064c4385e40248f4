// The window's activity and focus commands: save, terminals, changes, search, problems, source
// control, agents, chat, settings, about and welcome.

#include "ui/workbench/MainWindow.h"

#include "core/AppLog.h"
#include "terminal/TerminalSession.h"
#include "terminal/TerminalSessionService.h"
#include "ui/editor/EditorArea.h"
#include "ui/scm/SourceControlWidget.h"
#include "ui/search/FindInFilesWidget.h"
#include "ui/workbench/ActivityBar.h"
#include "ui/workbench/AuxPanel.h"
#include "ui/workbench/BottomPanel.h"
#include "ui/workbench/SidePanel.h"

// Opens the side bar by changing the stored visibility, and leaves it alone on Mobile, without
// settings or when it is already open. newTerminal, newAgent and focusAgents share one path: they
// show their activity, call this, open a page in the editor area, and then call
// revealEditorOnMobile, since Mobile shows either the side panel or the editor. Search and source
// control end in the side panel instead, so on Mobile they go through onActivityChosen to turn to
// that page.
void MainWindow::revealSideBar()
{
    // The stored setting's change slides the panel in; Mobile switches pages instead.
    AppSettings *settings = m_services.settings;
    if (settings && !isMobileWorkbench() && !settings->primarySideVisible())
        settings->setPrimarySideVisible(true);
}

void MainWindow::saveCurrentFile()
{
    // A failed or refused save keeps the status line as it was.
    if (editorArea && editorArea->saveCurrentFile())
        updateStatusMessage();
}

void MainWindow::newTerminal()
{
    TerminalSessionService *terminals = m_services.terminalSessions;
    QString error;
    // Without a terminal service the session stays null and the error empty, so the general
    // message below is the one logged.
    TerminalSession *session = terminals ? terminals->create(&error, 80, 24) : nullptr;
    showActivity(AppSettings::Terminal, true, false);
    revealSideBar();
    // The Terminal activity is already showing at this point, so a failed start still takes the
    // user there, but no editor page opens.
    if (!session) {
        AppLog::error(error.isEmpty() ? tr("Could not start a terminal.") : error);
        return;
    }
    editorArea->openTerminal(session->id());
    revealEditorOnMobile();
    updateStatusMessage();
}

// Looks for a terminal in falling order of preference: the one in the editor, the service's active
// one, the last in its list, and finally a new one.
void MainWindow::focusTerminal()
{
    TerminalSessionService *terminals = m_services.terminalSessions;
    QString id = editorArea->currentTerminalId();
    if (id.isEmpty() && terminals)
        id = terminals->activeId();
    // An id alone is not enough: it is used when the service still has a session for it, otherwise
    // the search goes on.
    if (terminals && !id.isEmpty() && terminals->session(id)) {
        editorArea->openTerminal(id);
        revealEditorOnMobile();
        return;
    }
    if (terminals && !terminals->sessions().isEmpty()) {
        editorArea->openTerminal(terminals->sessions().constLast()->id());
        revealEditorOnMobile();
        return;
    }
    newTerminal();
}

void MainWindow::focusChanges()
{
    focusScm();
}

void MainWindow::focusSearch()
{
    showActivity(AppSettings::Search, true, false);
    // revealSideBar does nothing on Mobile, so the side page is brought forward by
    // onActivityChosen there.
    if (isMobileWorkbench())
        onActivityChosen(AppSettings::Search);
    else
        revealSideBar();
    if (FindInFilesWidget *search = sidePanel->search())
        search->focusQuery();
}

void MainWindow::focusProblems()
{
    // Mobile keeps the bottom panel hidden; the stored visibility still records the ask.
    AppSettings *settings = m_services.settings;
    if (settings && !settings->bottomPanelVisible())
        settings->setBottomPanelVisible(true);
    bottomPanel->focusProblems();
}

void MainWindow::focusScm()
{
    showActivity(AppSettings::SourceControl, true, false);
    if (isMobileWorkbench())
        onActivityChosen(AppSettings::SourceControl);
    else
        revealSideBar();
    // The focus goes last, after the panel has been switched to the source control page.
    if (SourceControlWidget *scm = sidePanel->sourceControl())
        scm->focusPanel();
}

// Stores the chosen activity and shows its page. On Mobile the side panel then takes the whole
// width; elsewhere a closed side bar is opened.
void MainWindow::onActivityChosen(AppSettings::Activity activity)
{
    if (AppSettings *settings = m_services.settings)
        settings->setActiveActivity(activity);
    sidePanel->setActivity(activity);
    if (isMobileWorkbench()) {
        // Set before applyMobileSplitter, which reads this flag to decide which page gets the
        // width.
        mobilePrimaryVisible = true;
        sidePanel->show();
        applyMobileSplitter();
        syncPanelToggleUi();
    } else {
        revealSideBar();
    }
    if (activity == AppSettings::Explorer)
        updateStatusMessage();
}

// Flips the side panel, whichever activity was clicked. Mobile keeps the state in
// mobilePrimaryVisible and leaves the stored visibility untouched, so the wider layouts are not
// affected by paging back and forth.
void MainWindow::onActivityToggledOff(AppSettings::Activity)
{
    AppSettings *settings = m_services.settings;
    if (isMobileWorkbench()) {
        mobilePrimaryVisible = !mobilePrimaryVisible;
        sidePanel->setVisible(mobilePrimaryVisible);
        applyMobileSplitter();
        // Hiding or showing the panel does not change the stored activity, so the bar's mark is
        // set back to it.
        if (settings)
            activityBar->setCurrentActivity(settings->activeActivity());
        syncPanelToggleUi();
        return;
    }
    if (!settings)
        return;
    // Changing the setting is what moves the panel, as in revealSideBar; without settings there is
    // nothing to flip, hence the return above.
    settings->setPrimarySideVisible(!settings->primarySideVisible());
    activityBar->setCurrentActivity(settings->activeActivity());
}

void MainWindow::newAgent()
{
    showActivity(AppSettings::Agents, true, false);
    revealSideBar();
    editorArea->newAgent();
    revealEditorOnMobile();
    updateStatusMessage();
}

void MainWindow::focusAgents()
{
    showActivity(AppSettings::Agents, true, false);
    revealSideBar();
    editorArea->openChat();
    revealEditorOnMobile();
    updateStatusMessage();
}

void MainWindow::openChat()
{
    focusAgents();
}

void MainWindow::openSettings()
{
    editorArea->openSettings(QString());
    // The auxiliary panel is told which page is open, so that its content goes with the settings
    // page.
    auxPanel->setContext(QStringLiteral("settings"));
    revealEditorOnMobile();
}

void MainWindow::openAbout()
{
    editorArea->openAbout();
    auxPanel->setContext(QStringLiteral("about"));
}

void MainWindow::openWelcome()
{
    editorArea->openWelcome();
    auxPanel->setContext(QStringLiteral("welcome"));
}
