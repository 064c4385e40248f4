// What the page does with the modes: the plan's build and the debug mode's log panel.

#include "ui/chat/ChatPage.h"

#include "workspace/WorkspaceWatch.h"

#include "core/PrivateFolder.h"

#include "agent/AgentModeStore.h"
#include "ui/chat/ChatComposer.h"
#include "ui/chat/ChatPermissionCard.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>

namespace {

// Carries a confirmed plan into an agent turn and shows the tail of the debug log while the page
// is in debug mode. A mode change reaches refreshDebugPanel(), which hides and empties the panel
// outside debug mode, and otherwise creates the log if needed, moves the file watch to it and has
// refreshDebugLogTail() load the text. The member debugLogPath names the entry being watched and
// is empty when there is none, so it must change together with the watch. The tail reads at most
// the number of bytes set here.
constexpr qint64 kDebugTailBytes = 24576;

// Creates the log with its header line, only while a workspace is open; silent on failure.
void ensureDebugLog(WorkspaceService *workspace, const QString &path)
{
    // An existing file is left untouched, so the header is written only to a new log.
    if (!workspace || !workspace->isOpen() || QFileInfo::exists(path))
        return;
    if (!PrivateFolder::make(QFileInfo(path).absolutePath()))
        return;
    QFile file(path);
    // Append keeps the contents should the file have appeared since the check above; WriteOnly
    // alone would truncate it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write("# Vorlix debug session log\n");
}

// The conversation's debug log; none without the mode store.
QString debugLogPathOf(const AgentModeStore *modes, const QString &conversationId)
{
    return modes ? modes->debugLogPath(conversationId) : QString();
}

} // namespace

void ChatPage::applyModeChrome()
{
    composer->applyModeChrome();
    refreshDebugPanel();
}

void ChatPage::buildLatestPlan()
{
    // Either the permission name or the tool name is enough to recognise a plan confirmation.
    const bool confirmationPending =
        permissionCard->hasPendingAsk()
        && (permissionCard->currentAsk().permission == QLatin1String("agent.plan_confirm")
            || permissionCard->currentAsk().tool == QLatin1String("CreatePlan"));
    const auto approve = [this] {
        planReady = false;
        if (planStrip)
            planStrip->hide();
        resolvePermission(true, false);
        composer->syncModeFromStore();
    };
    // A running turn never gets a second prompt from here: a pending confirmation is approved,
    // otherwise the call does nothing.
    if (busy) {
        if (confirmationPending)
            approve();
        return;
    }
    // The path already known to the page is preferred; the mode store is asked only when there is
    // none.
    if (latestPlanPath.isEmpty() && services.agentModes)
        latestPlanPath = services.agentModes->latestPlanPath(conversationId);
    if (latestPlanPath.isEmpty())
        return;
    if (confirmationPending) {
        approve();
        return;
    }
    // The prompt text says that agent mode is active, so the mode is switched before sendPrompt()
    // runs.
    composer->setMode(QStringLiteral("agent"));
    composer->setPromptText(
        tr("The user confirmed the plan at `%1`. You are now in agent mode. Implement the plan "
           "and its todos: make the necessary code changes, verify with a small budget, and "
           "end with a user-visible summary. Do not rewrite the plan unless blocked.")
            .arg(latestPlanPath));
    planReady = false;
    if (planStrip)
        planStrip->hide();
    sendPrompt();
}

void ChatPage::openDebugLog()
{
    const QString path = debugLogPathOf(services.agentModes, conversationId);
    if (path.isEmpty())
        return;
    ensureDebugLog(services.workspaceService, path);
    emit openCitationRequested(path, 1);
}

void ChatPage::refreshDebugPanel()
{
    if (!debugStrip)
        return;
    if (composer->currentModeId() != QLatin1String("debug")) {
        debugStrip->hide();
        if (debugStepsLabel) {
            debugStepsLabel->clear();
            debugStepsLabel->hide();
        }
        if (debugLogTail) {
            debugLogTail->clear();
            debugLogTail->hide();
        }
        // The path is cleared along with the watch; if it stayed, returning to debug mode with the
        // same log would look already watched and skip watchEntry().
        if (debugLogWatch && !debugLogPath.isEmpty()) {
            debugLogWatch->unwatchEntry(this, debugLogPath);
            debugLogPath.clear();
        }
        return;
    }
    const QString path = debugLogPathOf(services.agentModes, conversationId);
    if (debugTitleLabel) {
        debugTitleLabel->setText(tr("Debug mode · instrument with runtime evidence · log: %1")
                                     .arg(QFileInfo(path).fileName()));
        debugTitleLabel->setToolTip(path);
    }
    // The label appears only when it already holds steps; this method never fills it.
    if (debugStepsLabel && !debugStepsLabel->text().isEmpty())
        debugStepsLabel->show();
    // Runs only when the path differs from the watched one, for example after a switch of
    // conversation. The old entry is released before the new one is taken.
    if (debugLogWatch && !path.isEmpty() && path != debugLogPath) {
        if (!debugLogPath.isEmpty())
            debugLogWatch->unwatchEntry(this, debugLogPath);
        debugLogPath.clear();
        ensureDebugLog(services.workspaceService, path);
        // The path is recorded only for a file that exists. After a failed creation it stays
        // empty, so the next refresh tries again.
        if (QFileInfo(path).isFile()) {
            debugLogWatch->watchEntry(this, path);
            debugLogPath = path;
        }
    }
    refreshDebugLogTail();
    debugStrip->show();
}

void ChatPage::refreshDebugLogTail()
{
    if (!debugLogTail)
        return;
    const QString path = debugLogPathOf(services.agentModes, conversationId);
    // The mode is checked here too, so a call that does not come through refreshDebugPanel()
    // cannot show the tail in another mode.
    if (path.isEmpty() || composer->currentModeId() != QLatin1String("debug")) {
        debugLogTail->hide();
        return;
    }
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        debugLogTail->setPlainText(tr("(debug log not readable yet)"));
        debugLogTail->show();
    } else {
        const qint64 size = file.size();
        const bool cut = size > kDebugTailBytes;
        // A log of 30000 bytes is read from offset 5424, which leaves exactly the last 24576
        // bytes.
        if (cut)
            file.seek(size - kDebugTailBytes);
        // One bounded read; a tail cut mid-line starts at the next whole line, and a tail
        // without any line break is shown from the cut rather than dropped.
        QByteArray bytes = file.read(kDebugTailBytes);
        file.close();
        if (cut) {
            const qsizetype newline = bytes.indexOf('\n');
            if (newline >= 0)
                bytes.remove(0, newline + 1);
        }
        const QString text = QString::fromUtf8(bytes).trimmed();
        debugLogTail->setPlainText(text.isEmpty() ? tr("(empty debug log — write evidence here)")
                                                  : text);
        debugLogTail->show();
        // Setting the text puts the cursor at the start; moving it to the end brings the newest
        // lines into view.
        debugLogTail->moveCursor(QTextCursor::End);
    }
    // A save by rename ends the entry's watch: asked for again.
    if (debugLogWatch && !debugLogPath.isEmpty()
        && !debugLogWatch->entries(this).contains(debugLogPath, Qt::CaseSensitive)
        && QFileInfo(debugLogPath).isFile())
        debugLogWatch->watchEntry(this, debugLogPath);
}
