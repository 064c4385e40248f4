// The window's side of its SSH connection: the remote status button and menu, and the
// remote commands and answers, which its RemoteConnection carries out.

#include "ui/workbench/MainWindow.h"

#include "settings/AppSettings.h"
#include "ssh/SshFsMountService.h"
#include "ssh/SshPortForwardService.h"
#include "ssh/SshSessionService.h"
#include "ui/workbench/BottomPanel.h"
#include "ui/workbench/FolderOpener.h"
#include "ui/workbench/RemoteConnection.h"

#include <QMenu>
#include <QStyle>
#include <QToolButton>

// Brings the button in line with what the remote connection reports at this moment.
// updateStatusMessage ends with this call, so each refresh of the status line refreshes the button
// too, even while a notice holds the line.
void MainWindow::updateRemoteStatusButton()
{
    if (!remoteStatusButton || !remoteConnection)
        return;
    const RemoteConnection::ButtonLook look = remoteConnection->buttonLook();
    remoteStatusButton->setText(look.text);
    remoteStatusButton->setToolTip(look.tip);
    // Qt does not apply style sheet rules again when a dynamic property changes, so the button has
    // to be unpolished and polished for the new state to show. That work is done only when the
    // state differs, since this runs on every status refresh.
    if (remoteStatusButton->property("sshState").toString() != look.state) {
        remoteStatusButton->setProperty("sshState", look.state);
        remoteStatusButton->style()->unpolish(remoteStatusButton);
        remoteStatusButton->style()->polish(remoteStatusButton);
    }
}

// Passes an empty target, where connectToHostFor passes on the one it was given.
void MainWindow::connectToHost()
{
    remoteConnection->connectToHostFor(QString());
}

void MainWindow::connectToHostFor(const QString &target)
{
    remoteConnection->connectToHostFor(target);
}

void MainWindow::onHostPrepareFinished(const SshHostInstallResult &result)
{
    remoteConnection->onHostPrepareFinished(result);
}

// Goes to the folder opener and not to the remote connection; bindServices calls it when the
// remote folder service has finished opening.
void MainWindow::onRemoteFolderOpened(const WorkspaceOpenResult &result)
{
    folderOpener->onRemoteFolderOpened(result);
}

// The port forward, port listing and SSHFS code write their progress lines through here as well.
void MainWindow::onRemoteSshLog(const QString &line)
{
    remoteConnection->onRemoteSshLog(line);
}

void MainWindow::disconnectSshHost()
{
    remoteConnection->disconnectSshHost();
}

void MainWindow::killRemoteHost()
{
    remoteConnection->killRemoteHost();
}

// Builds a new menu from the state at the time of the call, so it must be made again for each
// showing. The window is its parent, which means a menu the caller does not delete stays until the
// window goes.
QMenu *MainWindow::createRemoteStatusMenu()
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("remoteStatusMenu"));
    SshSessionService *ssh = m_services.sshSessions;
    // Without a connection the connect entry is the whole menu; the entries below are added only
    // for a connected session.
    if (!ssh || !ssh->isConnected()) {
        connect(menu->addAction(tr("Connect to Host…")), &QAction::triggered, this, [this] { connectToHost(); });
        return menu;
    }
    if (remoteConnection->hostRecoveryGaveUp())
        connect(menu->addAction(tr("Retry Connection")), &QAction::triggered, this,
                [this] { remoteConnection->retryRemoteConnection(); });
    connect(menu->addAction(tr("Open Remote Folder…")), &QAction::triggered, this,
            [this] { openRemoteFolder(QString()); });
    // Another host (this one kept, left or a new window: the connect asks) is one step away.
    connect(menu->addAction(tr("Connect to Host…")), &QAction::triggered, this, [this] { connectToHost(); });
    connect(menu->addAction(tr("Forward a Port…")), &QAction::triggered, this, [this] { openPortForwardDialog(); });
    connect(menu->addAction(tr("Detect Listen Ports…")), &QAction::triggered, this,
            [this] { detectRemoteListenPorts(); });
    // The SSHFS entries are left out where the program is not available. mountRemoteWithSshfs
    // tests for it again when its entry is chosen.
    if (SshFsMountService::isAvailable()) {
        connect(menu->addAction(tr("Mount with SSHFS…")), &QAction::triggered, this,
                [this] { mountRemoteWithSshfs(); });
        SshFsMountService *mounts = m_services.sshFsMounts;
        if (mounts && mounts->hasMounts()) {
            // The service is read again when the action runs, because the pointer tested while
            // building the menu says nothing about that later moment.
            connect(menu->addAction(tr("Unmount SSHFS")), &QAction::triggered, this, [this] {
                if (SshFsMountService *current = m_services.sshFsMounts)
                    current->unmountAll();
            });
        }
    }
    // Without a forward service the list is empty, which leaves the whole submenu out.
    SshPortForwardService *forwards = m_services.sshPortForwards;
    const QList<SshPortForward> list = forwards ? forwards->forwards() : QList<SshPortForward>();
    if (!list.isEmpty()) {
        QMenu *forwarded = menu->addMenu(tr("Forwarded Ports"));
        for (const SshPortForward &forward : list) {
            const QString title = forward.running
                                      ? tr("%1 → 127.0.0.1:%2").arg(forward.remotePort).arg(forward.localPort)
                                      : tr("%1 (stopped)").arg(forward.remotePort);
            QMenu *entry = forwarded->addMenu(title);
            // The actions run after this function has returned, when the list and the loop's
            // reference are gone, so the lambdas capture copies of the two port numbers.
            const quint16 remotePort = forward.remotePort;
            const quint16 localPort = forward.localPort;
            // A stopped forward, or one with local port 0, has no address a browser could open.
            if (forward.running && localPort != 0) {
                connect(entry->addAction(tr("Open in Browser")), &QAction::triggered, this,
                        [this, localPort] { openForwardedInBrowser(localPort); });
            }
            // A forward is stopped by its remote port alone. The entry is there for stopped
            // forwards too, since they are still in the list.
            connect(entry->addAction(tr("Stop")), &QAction::triggered, this, [this, remotePort] {
                if (SshPortForwardService *current = m_services.sshPortForwards)
                    current->stop(remotePort);
            });
        }
    }
    connect(menu->addAction(tr("Show Remote SSH Log")), &QAction::triggered, this, [this] {
        // The listener bindServices puts on this setting ignores changes in the mobile layout and
        // during a layout restore, so the panel is also shown directly below. The remote log is
        // picked last, once the panel has been asked to show.
        if (AppSettings *settings = m_services.settings)
            settings->setBottomPanelVisible(true);
        setBottomPanelVisible(true);
        if (bottomPanel)
            bottomPanel->showRemote();
    });
    menu->addSeparator();
    connect(menu->addAction(tr("Close Remote Connection")), &QAction::triggered, this,
            [this] { disconnectSshHost(); });
    connect(menu->addAction(tr("Kill Remote Host…")), &QAction::triggered, this, [this] { killRemoteHost(); });
    return menu;
}

// Shows the menu above the button and does not return until it has closed.
void MainWindow::showRemoteStatusMenu()
{
    if (!remoteStatusButton)
        return;
    QMenu *menu = createRemoteStatusMenu();
    const QPoint topLeft = remoteStatusButton->mapToGlobal(QPoint(0, 0));
    // The position given to exec is the menu's top left corner, so the menu's height is taken off
    // to make its lower edge meet the button's upper one. With the button's top at 900 and a menu
    // 200 high, it opens at 700.
    menu->exec(topLeft - QPoint(0, menu->sizeHint().height()));
    // The action ran inside exec; deleteLater keeps its sender alive until it returned.
    menu->deleteLater();
}
