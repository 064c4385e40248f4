// The status bar: the status line and its notices, the Local API's problem, the bottom panel's
// unread badge, and the update check and restart.

#include "ui/workbench/MainWindow.h"

#include "account/SessionManager.h"
#include "account/UpdateService.h"
#include "localapi/LocalApiServer.h"
#include "git/GitService.h"
#include "ssh/SshPortForwardService.h"
#include "ui/editor/EditorArea.h"
#include "ui/scm/SourceControlWidget.h"
#include "ui/workbench/AccountLabel.h"
#include "ui/workbench/ChromeCount.h"
#include "ui/workbench/RemoteConnection.h"
#include "ui/workbench/SidePanel.h"
#include "ui/workbench/TopBar.h"
#include "workspace/FileNameBytes.h"
#include "workspace/WorkspaceHandle.h"
#include "workspace/WorkspaceService.h"

#include <QFileInfo>
#include <QLabel>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace {

constexpr int kNoticeMs = 4000;
// A failure stays long enough to be read after a glance away.
constexpr int kFailedNoticeMs = 10000;

void setStatusFailed(QLabel *label, bool failed)
{
    if (label->property("failed").toBool() == failed)
        return;
    label->setProperty("failed", failed);
    label->style()->unpolish(label);
    label->style()->polish(label);
}

} // namespace

QString MainWindow::localApiProblem() const
{
    // A window whose Local API was meant to listen and does not serves nobody: said, not hidden.
    const LocalApiServer *server = m_services.localApiServer;
    if (!server || server->isListening() || !m_services.localApiMeantToListen())
        return QString();
    // A port someone else holds is named, with who holds it and where to choose another.
    if (const quint16 port = server->portInUse()) {
        return m_services.localApiPortHeldByWindow()
                   ? tr("Local API port %1 is in use by another Vorlix window; change the port in "
                        "Settings > Network")
                         .arg(port)
                   : tr("Local API port %1 is in use by another program; change the port in "
                        "Settings > Network")
                         .arg(port);
    }
    // Only a start that failed has a reason; one not tried yet is not a problem.
    const QString reason = server->lastError();
    return reason.isEmpty() ? QString() : tr("Local API is not listening: %1").arg(reason);
}

QStringList MainWindow::statusSegments() const
{
    WorkspaceService *workspace = m_services.workspaceService;
    SshPortForwardService *forwards = m_services.sshPortForwards;

    QStringList segments;
    if (workspace && workspace->isOpen()) {
        const WorkspaceHandle handle = workspace->handle();
        if (handle.isSsh())
            segments << tr("Remote: %1").arg(handle.uri());
        else
            segments << tr("Workspace: %1").arg(QFileInfo(workspace->root()).fileName());
    } else if (const QString connection = remoteConnection->statusSegment(); !connection.isEmpty()) {
        segments << connection;
    } else {
        segments << tr("No workspace");
    }

    if (forwards && forwards->runningCount() > 0)
        segments << tr("Ports: %1").arg(forwards->runningCount());
    const QString api = localApiProblem();
    if (!api.isEmpty())
        segments << api;

    // While the connection to the host is down its git answers nothing; the status says
    // what happens instead of "Not a repository".
    const QString notice = remoteConnection->remoteConnectionNotice();
    if (SourceControlWidget *scm = sidePanel ? sidePanel->sourceControl() : nullptr)
        scm->setConnectionNotice(notice);
    if (!notice.isEmpty()) {
        segments << notice;
    } else if (SourceControlWidget *scm = sidePanel ? sidePanel->sourceControl() : nullptr) {
        const QString branch = scm->branchLabel();
        if (!branch.isEmpty())
            segments << branch;
    } else if (GitService *git = m_services.gitService) {
        // Before the view was ever shown (as after a restart in another view) the service's
        // last snapshot names the branch.
        const GitSnapshot snapshot = git->snapshot();
        if (snapshot.isRepo)
            segments << SourceControlWidget::branchLabelFor(snapshot);
    }

    const QString file = editorArea ? editorArea->currentFilePath() : QString();
    if (!file.isEmpty())
        segments << FileNameBytes::shown(QFileInfo(file).fileName());

    SessionManager *session = m_services.sessionManager;
    if (session && session->isLoggedIn()) {
        AppSettings *settings = m_services.settings;
        const QString email = settings ? settings->userEmail() : QString();
        segments << tr("Signed in as %1").arg(AccountLabel::display(session->displayName(), email, settings));
    } else {
        segments << tr("Not signed in");
    }
    return segments;
}

void MainWindow::updateStatusMessage()
{
    if (statusMessageLabel && !(statusNoticeTimer && statusNoticeTimer->isActive())) {
        setStatusFailed(statusMessageLabel, false);
        statusMessageLabel->setText(statusSegments().join(QStringLiteral("  ·  ")));
    }
    updateRemoteStatusButton();
}

void MainWindow::showStatusNotice(const QString &message, bool failed)
{
    if (!statusMessageLabel || message.trimmed().isEmpty())
        return;
    if (!statusNoticeTimer) {
        statusNoticeTimer = new QTimer(this);
        statusNoticeTimer->setSingleShot(true);
        statusNoticeTimer->setTimerType(Qt::CoarseTimer);
        connect(statusNoticeTimer, &QTimer::timeout, this, [this] { updateStatusMessage(); });
    }
    // A later notice replaces an earlier one and gets its own few seconds.
    statusNoticeTimer->start(failed ? kFailedNoticeMs : kNoticeMs);
    setStatusFailed(statusMessageLabel, failed);
    // The status line holds one line: a program's answer of several (git's after a commit)
    // shows its first, not the top half of the next. A one-line message shows as given.
    QString line;
    for (const QString &part : message.split(QLatin1Char('\n'))) {
        if (!part.trimmed().isEmpty()) {
            line = part.endsWith(QLatin1Char('\r')) ? part.chopped(1) : part;
            break;
        }
    }
    statusMessageLabel->setText(line);
}

void MainWindow::updateBottomToggleBadge(int unread)
{
    bottomUnread = std::max(unread, 0);
    if (!bottomToggle)
        return;
    const bool panelHidden = m_services.settings && !m_services.settings->bottomPanelVisible();
    const QString glyph = QStringLiteral("◫");
    if (bottomUnread > 0 && panelHidden) {
        bottomToggle->setText(glyph + QLatin1Char(' ') + chromeCountText(bottomUnread));
        bottomToggle->setToolTip(
            tr("Toggle Output Panel (%n new line(s) in Output and Remote SSH)", nullptr, bottomUnread));
    } else {
        bottomToggle->setText(glyph);
        bottomToggle->setToolTip(tr("Toggle Output Panel"));
    }
    bottomToggle->setAccessibleName(bottomToggle->toolTip());
}

void MainWindow::checkForUpdates()
{
    if (UpdateService *updates = m_services.updateService) {
        // Without a tray nothing else would say how the check ended.
        menuUpdateCheckPending = true;
        if (updates->state() == UpdateService::Available)
            updates->downloadUpdate();
        else
            updates->checkForUpdates(true);
        if (!updates->canCheck())
            showStatusNotice(updates->menuLabel(), false);
    }
    syncUpdateUi();
}

void MainWindow::onUpdateCheckFinished(const QString &message)
{
    if (!menuUpdateCheckPending)
        return;
    menuUpdateCheckPending = false;
    const UpdateService *updates = m_services.updateService;
    showStatusNotice(message, updates && updates->state() == UpdateService::Error);
}

void MainWindow::restartToUpdate()
{
    UpdateService *updates = m_services.updateService;
    if (!updates || !updates->canRestartToUpdate())
        return;
    // Asked once, before the updater starts; the quit's close then does not ask again.
    if (!settleUnsavedEditors())
        return;
    unsavedSettled = true;
    updates->restartToUpdate();
    // Still open: the updater did not start, so a later close asks again.
    if (isVisible())
        unsavedSettled = false;
}

void MainWindow::syncUpdateUi()
{
    UpdateService *updates = m_services.updateService;
    if (!updates)
        return;
    const bool canRestart = updates->canRestartToUpdate();
    if (topBar)
        topBar->setUpdateActionLabel(updates->menuLabel(), canRestart);
    if (!updateStatusButton)
        return;
    updateStatusButton->setText(tr("Restart to Update"));
    updateStatusButton->setToolTip(
        tr("Vorlix %1 is ready. Click to quit and install.").arg(updates->availableVersion()));
    updateStatusButton->setVisible(canRestart);
}
