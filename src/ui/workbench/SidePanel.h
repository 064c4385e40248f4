#pragma once

#include "settings/AppSettings.h"
#include "ui/scm/DiffDocument.h"
#include "ui/scm/ScmServices.h"
#include "ui/workbench/WindowServices.h"
#include "workspace/FileChangeRecord.h"

#include <QList>

#include <functional>

#include <QWidget>

class AgentListWidget;
class DocumentManager;
class FileExplorerWidget;
class FindInFilesWidget;
class QStackedWidget;
class SourceControlWidget;
class TerminalListWidget;

// The primary side bar: one view per activity, each built the first time it is shown.
// Re-emits the views' requests as its own, so the window connects once.
class SidePanel : public QWidget
{
    Q_OBJECT
public:
    // Hands each view the services it uses, when the view is built; `documents` are the
    // window's open documents (which a replace in files changes).
    SidePanel(const WindowServices &services, DocumentManager *documents, QWidget *parent = nullptr);

    void setActivity(AppSettings::Activity activity);
    AppSettings::Activity activity() const { return m_activity; }
    void retranslateUi();

    FileExplorerWidget *explorer() const { return m_explorer; }
    FindInFilesWidget *search() const { return m_search; }
    SourceControlWidget *sourceControl() const { return m_sourceControl; }
    TerminalListWidget *terminals() const { return m_terminals; }
    // The terminal list, built now when it was never shown: commands act on it from anywhere.
    TerminalListWidget *terminalList();
    AgentListWidget *agents() const { return m_agents; }
    // Passed on to the terminal list, now or when it is made.
    void setTerminalTabQueries(std::function<bool(const QString &)> hasTab, std::function<QString()> viewing);
    // Hands an agent change to the Source Control view, or keeps it until the view is built.

signals:
    void openFolderRequested();
    void fileActivated(const QString &path);
    void attachFileToChatRequested(const QString &path);
    void openRecentFolderRequested(const QString &uri);
    void openTerminalHereRequested(const QString &path);
    void openFileAtRequested(const QString &path, int line);
    void scmOpenFileRequested(const QString &path);
    void scmOpenUrlRequested(const QString &url);
    void openDiffRequested(const DiffDocument &document);
    void scmBadgeCountChanged(int count);
    void scmBranchLabelChanged(const QString &label);
    void scmStatusMessage(const QString &message);
    void newTerminalRequested();
    void terminalActivated(const QString &id);
    void terminalCloseRequested(const QString &id);
    void terminalHideRequested(const QString &id);
    void terminalRestartRequested(const QString &id);
    void terminalDuplicateRequested(const QString &id);
    void terminalRenameRequested(const QString &id, const QString &title);
    void newAgentRequested();
    void agentActivated(const QString &id);
    void agentHideRequested(const QString &id);
    void agentArchiveRequested(const QString &id);
    void agentUnarchiveRequested(const QString &id);
    void agentStopRequested(const QString &id);
    void agentDeleteRequested(const QString &id);
    void agentRenameRequested(const QString &id, const QString &title);
    void agentDuplicateRequested(const QString &id);

private:
    QWidget *addPage(int spacing);
    void ensureExplorer();
    void ensureSearch();
    void ensureSourceControl();
    void ensureTerminals();
    void ensureAgents();

    WindowServices m_services;
    DocumentManager *m_documents = nullptr;
    AppSettings::Activity m_activity = AppSettings::Explorer;
    QStackedWidget *m_stack = nullptr;
    QWidget *m_explorerPage = nullptr;
    QWidget *m_searchPage = nullptr;
    QWidget *m_scmPage = nullptr;
    QWidget *m_agentsPage = nullptr;
    QWidget *m_terminalsPage = nullptr;
    FileExplorerWidget *m_explorer = nullptr;
    FindInFilesWidget *m_search = nullptr;
    SourceControlWidget *m_sourceControl = nullptr;
    TerminalListWidget *m_terminals = nullptr;
    AgentListWidget *m_agents = nullptr;
    std::function<bool(const QString &)> m_terminalHasTab;
    std::function<QString()> m_terminalViewing;
};
