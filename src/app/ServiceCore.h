#pragma once

#include <QJsonArray>
#include <QJsonObject>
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

// Local API facts as the runtime status reports them.
struct LocalApiRuntimeInfo
{
    bool enabled = false;
    bool listening = false;
    bool tokenRequired = false;
    QString host;
    int port = 0;

    // "" unless both a host and a positive port are known.
    QString baseUrl() const;
    QJsonObject toJson() const;
    // The compact JSON text of toJson(), byte for byte.
    void appendJsonText(QByteArray &out) const;
};

// One snapshot of the running program, served by the status route and command.
struct LocalRuntimeStatus
{
    QString name;
    QString version;
    QString mode;
    LocalApiRuntimeInfo localApi;
    bool signedIn = false;
    QString cloudApiBaseUrl;
    QJsonObject tasks;
    QJsonObject workspace;
    QJsonArray tools;
    QJsonObject ai;
    qint64 latestSeq = 0;
    // The code index of the open workspace: CodebaseIndexHint::state() and its file count (while
    // building, of the index that still answers), how far a rebuild got, the rebuilds begun,
    // and whether the tree is watched in part.
    QString indexState = QStringLiteral("none");
    int indexFiles = 0;
    int indexDone = 0;
    int indexTotal = 0;
    int indexRebuilds = 0;
    bool indexWatchedInPart = false;
    bool websocket = false;
    QString websocketPath;
    int websocketClients = 0;

    QJsonObject toJson() const;

    // Compact JSON texts of the four objects, in place of the members above.
    struct ObjectTexts
    {
        QByteArray ai;
        QByteArray tasks;
        QByteArray tools;
        QByteArray workspace;
    };
    // The compact JSON text of toJson(), byte for byte, with these objects' texts in it.
    QByteArray toJsonText(const ObjectTexts &objects) const;
};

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
    // The catalog text the built-in tools write, known when the program was built: a
    // one-shot status answers with it instead of registering every tool first. Used only
    // while no tool is registered.
    void setBuiltinToolCatalog(const QByteArray &text);
    QString runtimeMode() const;

    AppSettings *settings() const;
    SessionManager *authSession() const;
    LocalApiServer *localApi() const;
    EventBus *eventBus() const;
    TaskManager *tasks() const;
    WorkspaceService *workspace() const;
    PermissionEngine *permissions() const;
    ToolRegistry *tools() const;
    TerminalSessionService *terminals() const;
    GitService *git() const;
    LspManager *lsp() const;

    LocalRuntimeStatus status() const;
    // The compact JSON text of status().toJson(), byte for byte, from the kept texts of the
    // AI settings, the workspace and the tool catalog.
    QByteArray statusText() const;
    // The same text for a process that answers once (a one-shot status): the AI settings are
    // written afresh, so nothing follows the secret files for a next answer.
    QByteArray statusTextOnce() const;

private:
    QByteArray statusTextWithAi(const QByteArray &aiText) const;
    // The status without its AI settings, tasks, workspace and tools.
    LocalRuntimeStatus statusFacts() const;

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
    QByteArray m_builtinToolCatalog;
};
