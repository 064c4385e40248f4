#include "agent/EnvInfoProvider.h"

#include "agent/FrontMatter.h"

#include "shell/ShellProfile.h"
#include "workspace/CodebaseIndexHint.h"
#include "workspace/WorkspaceService.h"

#include <QDate>
#include <QLocale>
#include <QMutexLocker>
#include <QStringList>
#include <QSysInfo>

EnvInfoProvider::EnvInfoProvider(WorkspaceService *workspace)
    : m_workspace(workspace)
{
}

void EnvInfoProvider::setWorkspace(WorkspaceService *workspace)
{
    QMutexLocker lock(&m_mutex);
    m_workspace = workspace;
}

void EnvInfoProvider::setTerminalsFolder(const QString &folder)
{
    QMutexLocker lock(&m_mutex);
    m_terminalsFolder = folder.trimmed();
}

QString EnvInfoProvider::detectOsVersion()
{
    const QString pretty = QSysInfo::prettyProductName().trimmed();
    if (!pretty.isEmpty())
        return pretty;
    return QStringLiteral("%1 %2").arg(QSysInfo::productType(), QSysInfo::productVersion());
}

QString EnvInfoProvider::detectShell()
{
    return ShellProfile::current().displayName;
}

QString EnvInfoProvider::formatTodayDate()
{
    return QLocale(QLocale::English, QLocale::UnitedStates)
        .toString(QDate::currentDate(), QStringLiteral("dddd MMM d, yyyy"));
}

EnvInfoSnapshot EnvInfoProvider::gather() const
{
    WorkspaceService *workspace = nullptr;
    EnvInfoSnapshot snapshot;
    {
        QMutexLocker lock(&m_mutex);
        workspace = m_workspace;
        snapshot.terminalsFolder = m_terminalsFolder;
    }
    snapshot.osVersion = detectOsVersion();
    snapshot.shell = detectShell();
    // Agent commands of a remote workspace run on its host: describe that machine.
    if (workspace && workspace->hasAgentExecutionEnvironment()) {
        const QString os = workspace->agentExecutionOsVersion();
        const QString shell = workspace->agentExecutionShell();
        if (!os.isEmpty())
            snapshot.osVersion = os;
        if (!shell.isEmpty())
            snapshot.shell = shell;
    }
    snapshot.todayDate = formatTodayDate();
    if (workspace && workspace->isOpen()) {
        snapshot.hasWorkspace = true;
        snapshot.workspacePath = workspace->root();
        const CodebaseIndexHint hint = workspace->codebaseIndexHint();
        if (hint.published && hint.ready) {
            snapshot.codeIndexNote = QStringLiteral("Codebase index: ready (%1 files). Use Grep for "
                                                    "exact text and SemanticSearch for meaning.")
                                         .arg(hint.indexedFiles);
        } else if (hint.published && hint.off) {
            snapshot.codeIndexNote =
                QStringLiteral("Codebase index: off. Grep still searches the workspace.");
        } else if (hint.published) {
            snapshot.codeIndexNote =
                QStringLiteral("Codebase index: building. Grep still searches the workspace.");
        }
    }
    return snapshot;
}

QString EnvInfoProvider::buildUserInfoXml(const EnvInfoSnapshot &snapshot) const
{
    const bool knownPath = snapshot.hasWorkspace && !snapshot.workspacePath.isEmpty();
    // Folder names and a remote host's answers are data: none may close or open a tag.
    const QString workspacePath = FrontMatter::escapeXml(snapshot.workspacePath);
    QStringList lines;
    lines << QStringLiteral("<user_info>")
          << QStringLiteral("OS Version: %1").arg(FrontMatter::escapeXml(snapshot.osVersion))
          << QStringLiteral("Shell: %1").arg(snapshot.shell.isEmpty()
                                                 ? QStringLiteral("bash")
                                                 : FrontMatter::escapeXml(snapshot.shell))
          << QStringLiteral("Workspace Path: %1")
                 .arg(knownPath ? workspacePath : QStringLiteral("unknown"));
    if (snapshot.hasWorkspace) {
        lines << (snapshot.isGitRepo && knownPath
                      ? QStringLiteral("Is directory a git repo: Yes, at %1").arg(workspacePath)
                      : QStringLiteral("Is directory a git repo: No"));
    }
    lines << QStringLiteral("Today's date: %1").arg(snapshot.todayDate);
    if (!snapshot.terminalsFolder.isEmpty())
        lines << QStringLiteral("Terminals folder: %1").arg(FrontMatter::escapeXml(snapshot.terminalsFolder));
    if (!snapshot.codeIndexNote.isEmpty())
        lines << snapshot.codeIndexNote;
    lines << QStringLiteral("Note: Prefer using absolute paths over relative paths as tool call "
                            "args when possible.")
          << QStringLiteral("</user_info>");
    return lines.join(QLatin1Char('\n'));
}
