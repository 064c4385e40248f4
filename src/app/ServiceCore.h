#pragma once

#include <QObject>
#include <QString>

class AppSettings;
class EventBus;
class GitService;
class LocalApiServer;
class LspManager;
class PermissionEngine;
class SessionManager;
class TaskManager;
class TerminalSessionService;
class ToolRegistry;
class WorkspaceService;

// The services the Local API and the headless runner reach, and the runtime mode.
class ServiceCore : public QObject
{
    Q_OBJECT
public:
    ServiceCore(AppSettings *settings, SessionManager *authSession, LocalApiServer *localApi,
                EventBus *eventBus, TaskManager *tasks, WorkspaceService *workspace,
                PermissionEngine *permissions, ToolRegistry *tools,
                TerminalSessionService *terminals, GitService *git, LspManager *lsp,
                QObject *parent = nullptr);

    // "headless" and "host" (any case, blanks ignored) are kept; anything else is "ui".
    void setRuntimeMode(const QString &mode);
    QString runtimeMode() const;

private:
    AppSettings *m_settings = nullptr;
    SessionManager *m_authSession = nullptr;
    LocalApiServer *m_localApi = nullptr;
    EventBus *m_eventBus = nullptr;
    TaskManager *m_tasks = nullptr;
    WorkspaceService *m_workspace = nullptr;
    PermissionEngine *m_permissions = nullptr;
    ToolRegistry *m_tools = nullptr;
    TerminalSessionService *m_terminals = nullptr;
    GitService *m_git = nullptr;
    LspManager *m_lsp = nullptr;
    QString m_runtimeMode = QStringLiteral("ui");
};
