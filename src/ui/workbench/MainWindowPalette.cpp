// The command palette: opening it and the commands it offers.

#include "ui/workbench/MainWindow.h"

#include "terminal/TerminalSessionService.h"
#include "ui/editor/EditorArea.h"
#include "ui/editor/FileExplorerWidget.h"
#include "ui/terminal/TerminalListWidget.h"
#include "ui/workbench/CommandPalette.h"
#include "ui/workbench/SidePanel.h"
#include "ui/workbench/TopBar.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

// Opens the command palette and carries out what is picked in it. The palette only emits signals;
// the connections made here turn each one into a call on the window, the editor area, the side
// panel or the settings. It is built at the first opening and kept, while its menus and texts are
// refreshed at every opening before it is shown.
void MainWindow::openCommandPalette()
{
    // Creation and binding share this branch so that the signals are connected once per palette.
    // Bound twice, a toggle would flip twice per pick: visible to hidden and back to visible.
    if (!commandPalette) {
        commandPalette = new CommandPalette(this);
        bindCommandPalette();
    }
    // The menus as they are now: entries the menu bar gained since are listed too.
    if (topBar) {
        // The menu bar is looked up by object name, so renaming it there means renaming it here.
        // If it is not found, setMenus is not called and the palette still opens.
        if (auto *bar = topBar->findChild<QMenuBar *>(QStringLiteral("titleMenuBar"))) {
            QList<QMenu *> menus;
            for (QAction *action : bar->actions()) {
                if (action->menu())
                    menus << action->menu();
            }
            commandPalette->setMenus(menus);
        }
    }
    commandPalette->retranslateUi();
    commandPalette->openCentered();
}

// Must run after commandPalette is set. The lambdas read services and widgets when a command
// fires, not at binding. Passing the window as context ends the connections when it is destroyed.
// editorArea and sidePanel are used without a null test, so both must exist before a command can
// fire.
void MainWindow::bindCommandPalette()
{
    CommandPalette *p = commandPalette;
    connect(p, &CommandPalette::newWindowRequested, this, [this] { newWindow(); });
    connect(p, &CommandPalette::openFolderRequested, this, [this] { openFolder(); });
    connect(p, &CommandPalette::openFolderInNewWindowRequested, this,
            [this] { openFolderInNewWindow(); });
    connect(p, &CommandPalette::connectToHostRequested, this, [this] { connectToHost(); });
    connect(p, &CommandPalette::connectToHostInNewWindowRequested, this,
            [this] { connectToHostInNewWindow(); });
    connect(p, &CommandPalette::openRemoteFolderRequested, this,
            [this] { openRemoteFolder(QString()); });
    connect(p, &CommandPalette::forwardPortRequested, this, [this] { openPortForwardDialog(); });
    connect(p, &CommandPalette::detectListenPortsRequested, this,
            [this] { detectRemoteListenPorts(); });
    connect(p, &CommandPalette::killRemoteHostRequested, this, [this] { killRemoteHost(); });
    connect(p, &CommandPalette::openChatRequested, this, [this] { focusAgents(); });
    connect(p, &CommandPalette::newAgentRequested, this, [this] { newAgent(); });
    // With no current agent the id is empty and the command does nothing.
    connect(p, &CommandPalette::hideAgentTabRequested, this, [this] {
        const QString id = editorArea->currentAgentId();
        if (!id.isEmpty())
            editorArea->hideAgentTab(id);
    });
    connect(p, &CommandPalette::openSettingsRequested, this, [this] { openSettings(); });
    connect(p, &CommandPalette::openWelcomeRequested, this, [this] { openWelcome(); });
    // Only the stored setting is flipped here, not the panel itself. Without a settings service
    // the command does nothing.
    connect(p, &CommandPalette::toggleBottomRequested, this, [this] {
        if (AppSettings *settings = m_services.settings)
            settings->setBottomPanelVisible(!settings->bottomPanelVisible());
    });
    connect(p, &CommandPalette::togglePrimaryRequested, this, [this] {
        if (AppSettings *settings = m_services.settings)
            settings->setPrimarySideVisible(!settings->primarySideVisible());
    });
    connect(p, &CommandPalette::newTerminalRequested, this, [this] { newTerminal(); });
    connect(p, &CommandPalette::focusTerminalRequested, this, [this] { focusTerminal(); });
    connect(p, &CommandPalette::hideTerminalTabRequested, this, [this] {
        const QString id = editorArea->currentTerminalId();
        if (!id.isEmpty())
            editorArea->hideTerminalTab(id);
    });
    // The terminal tab in the editor area wins over the service's active terminal. With no such
    // tab and an active id of "t2", the kill is requested for "t2"; with neither, nothing happens.
    connect(p, &CommandPalette::killActiveTerminalRequested, this, [this] {
        QString id = editorArea->currentTerminalId();
        TerminalSessionService *terminals = m_services.terminalSessions;
        if (id.isEmpty() && terminals)
            id = terminals->activeId();
        if (id.isEmpty())
            return;
        // The request goes through the side panel's list rather than straight to the session
        // service, so without a list nothing is killed.
        if (TerminalListWidget *list = sidePanel->terminalList())
            list->requestKill(id);
    });
    connect(p, &CommandPalette::focusChangesRequested, this, [this] { focusChanges(); });
    connect(p, &CommandPalette::focusSearchRequested, this, [this] { focusSearch(); });
    connect(p, &CommandPalette::focusProblemsRequested, this, [this] { focusProblems(); });
    connect(p, &CommandPalette::focusScmRequested, this, [this] { focusScm(); });
    // The Explorer is brought up first, and its widget is fetched and tested only after that
    // switch.
    connect(p, &CommandPalette::newFileRequested, this, [this] {
        showActivity(AppSettings::Explorer, true, true);
        if (FileExplorerWidget *explorer = sidePanel->explorer())
            explorer->newFile();
    });
    connect(p, &CommandPalette::newFolderRequested, this, [this] {
        showActivity(AppSettings::Explorer, true, true);
        if (FileExplorerWidget *explorer = sidePanel->explorer())
            explorer->newFolder();
    });
    // The Explorer is shown even when no file is current; only the reveal and the focus are
    // skipped then.
    connect(p, &CommandPalette::revealActiveFileRequested, this, [this] {
        showActivity(AppSettings::Explorer, true, true);
        FileExplorerWidget *explorer = sidePanel->explorer();
        const QString path = editorArea->currentFilePath();
        if (!explorer || path.isEmpty())
            return;
        explorer->revealPath(path);
        explorer->focusTree();
    });
    // Unlike the commands above, this does not switch to the Explorer, so the folders collapse
    // while another view stays in front.
    connect(p, &CommandPalette::collapseExplorerRequested, this, [this] {
        if (FileExplorerWidget *explorer = sidePanel->explorer())
            explorer->collapseAllFolders();
    });
    connect(p, &CommandPalette::closeTabRequested, this, [this] { editorArea->closeActiveTab(); });
    connect(p, &CommandPalette::closeOtherTabsRequested, this, [this] { editorArea->closeOtherTabs(); });
    connect(p, &CommandPalette::closeAllTabsRequested, this, [this] { editorArea->closeAllTabs(); });
    connect(p, &CommandPalette::reopenClosedTabRequested, this, [this] { editorArea->reopenClosedTab(); });
    // The orientation names the axis along which the editors are laid out, as in QSplitter:
    // horizontal puts them side by side, vertical one below the other.
    connect(p, &CommandPalette::splitEditorRightRequested, this,
            [this] { editorArea->splitEditor(Qt::Horizontal); });
    connect(p, &CommandPalette::splitEditorDownRequested, this,
            [this] { editorArea->splitEditor(Qt::Vertical); });
}
