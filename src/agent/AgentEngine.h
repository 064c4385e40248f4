#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>

class AgentV1ModelProvider;
class AppSettings;
class ConversationStore;
class EventBus;
class GitService;
class HooksService;
class McpManager;
class PermissionEngine;
class ShellSessionService;
class TaskManager;
class ToolRegistry;
class WorkspaceService;

// Runs agent turns. Until the run loop exists it only keeps the services it is given.
class AgentEngine : public QObject
{
    Q_OBJECT
public:
    // Called with a completion function and a force flag; reports whether a fresh access
    // token is available.
    using EnsureFreshAccess = std::function<void(std::function<void(bool)> done, bool force)>;

    AgentEngine(EventBus *bus, ToolRegistry *tools, TaskManager *tasks, AppSettings *settings,
                PermissionEngine *permissions, QObject *parent = nullptr);

    void setWorkspace(WorkspaceService *workspace);
    void setGitService(GitService *git);
    void setConversationStore(ConversationStore *store);
    void setMcpManager(McpManager *mcp);
    void setHooksService(HooksService *hooks);
    void setShellSessions(ShellSessionService *shellSessions);
    void setEnsureFreshAccess(EnsureFreshAccess callback);
    // The cloud model provider of the runs; none until the run loop exists.
    AgentV1ModelProvider *cloudProvider() const { return m_cloudProvider; }

    // Whether an input may become an agent task; on refusal writes the code and message
    // through the pointers that are not null. No run loop exists yet, so every input is
    // refused.
    virtual bool validateInput(const QJsonObject &input, QString *errorCode,
                               QString *errorMessage) const;
    // Without a run loop there is nothing to start or stop.
    void start(const QString &taskId, const QJsonObject &input);
    void cancel(const QString &taskId);

    // Texts the engine puts into a conversation, which the cloud codec recognises again.
    // Carried by the tool-loop nudge reminder.
    static QString toolLoopNudgeMarker();
    // The user text added when a model response asked for nothing further.
    static QString emptyContinueReminder();

signals:
    // Once per run.
    void finished(const QString &taskId, bool ok, const QJsonObject &result, const QString &error);

private:
    EventBus *m_bus = nullptr;
    ToolRegistry *m_tools = nullptr;
    TaskManager *m_tasks = nullptr;
    AppSettings *m_settings = nullptr;
    PermissionEngine *m_permissions = nullptr;
    WorkspaceService *m_workspace = nullptr;
    GitService *m_git = nullptr;
    ConversationStore *m_conversationStore = nullptr;
    McpManager *m_mcp = nullptr;
    HooksService *m_hooks = nullptr;
    ShellSessionService *m_shellSessions = nullptr;
    EnsureFreshAccess m_ensureFreshAccess;
    AgentV1ModelProvider *m_cloudProvider = nullptr;
};
