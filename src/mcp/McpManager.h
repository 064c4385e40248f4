#pragma once

#include "mcp/McpServerConfig.h"
#include "mcp/McpTypes.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class McpClient;
class McpSseClient;
class QThread;
class WorkspaceService;

// The visible state of one configured MCP server.
struct McpServerSnapshot
{
    QString name;
    QString serverName;
    QString instructions;
    QString status; // "starting", "ready", "error", "needsAuth"
    QString error;
    QList<McpToolInfo> tools;
    QList<McpResourceInfo> resources;
    bool needsAuth = false;
};

// One entry of a project's mcp.json as the settings page lists it for approval.
struct McpProjectServer
{
    QString filePath;
    McpServerConfig config; // `approved` as the user's approvals stand
};

// Runs the MCP servers of the user's and the approved project's "mcp.json" files, each as a
// client on one I/O thread ("McpIoThread"), and answers queries, tool calls and resource
// reads against them from any thread.
class McpManager : public QObject
{
    Q_OBJECT
public:
    explicit McpManager(WorkspaceService *workspace = nullptr, QObject *parent = nullptr);
    ~McpManager() override;

    // Configuration files.
    static QString userConfigPath();
    static QList<McpServerConfig> parseMcpJsonFile(const QString &path);
    static QString fingerprintConfigs(const QList<McpServerConfig> &configs);
    // The canonical JSON of one entry, the basis of its approval fingerprint.
    static QByteArray canonicalEntryJson(const McpServerConfig &config);
    QList<McpServerConfig> loadConfigs() const;
    QList<McpServerConfig> loadUserConfigs() const;
    bool saveUserConfigs(const QList<McpServerConfig> &configs, QString *error = nullptr);
    void setWorkspace(WorkspaceService *workspace);

    // Store or drop the approval of the project entry `name` as it stands now, then reload.
    // False when no project file holds that name or no settings object exists.
    bool approveProjectServer(const QString &name);
    bool revokeProjectServer(const QString &name);
    // Every entry of the project's two files in file order; empty when none may be read.
    QList<McpProjectServer> projectServers() const;

    // Reloads. False when nothing changed and no reloadFinished will follow.
    bool reload();
    void ensureLoaded();
    bool isReloading() const;
    void waitForReloadFinished(int timeoutMs);
    QList<McpServerSnapshot> snapshots() const;
    QJsonObject authenticate(const QString &server);

    // Whole-word test for the words that mark a failed login.
    static bool isAuthFailureText(const QString &text);

    // Queries and calls.
    QJsonObject listNamespaces(const QString &pattern) const;
    QJsonObject describeTool(const QString &ns, const QString &toolName) const;
    QJsonObject callTool(const QString &ns, const QString &toolName, const QJsonObject &arguments);
    QJsonObject readResource(const QString &server, const QString &uri);
    QJsonObject listResources(const QString &server) const;
    QString mcpInstructionsXml() const;
    static bool patternMatches(const QString &pattern, const QString &text);

signals:
    void reloadStarted();
    void reloadFinished();
    void snapshotsChanged();

private:
    struct ProjectEntry
    {
        McpServerConfig config;
        QString fingerprint;
    };

    void runReloadStep();
    void runReloadOnWorker(int generation, const QList<McpServerConfig> &configs,
                           const QString &fingerprint, quint64 ticket);
    void startUpOnWorker(int generation, const QList<McpServerConfig> &configs,
                         const QString &fingerprint, quint64 ticket);
    void completeReload(int generation, const QList<McpServerSnapshot> &snapshots,
                        const QString &fingerprint, quint64 ticket);
    void applySnapshotCache(const QList<McpServerSnapshot> &snapshots);
    bool startUpSuperseded(int generation) const;

    QJsonObject callToolOnWorker(const QString &ns, const QString &toolName,
                                 const QJsonObject &arguments);
    QJsonObject readResourceOnWorker(const QString &server, const QString &uri);
    // Runs `work` on the I/O thread and waits at most `timeoutMs`.
    QJsonObject hopToWorker(int timeoutMs, std::function<QJsonObject()> work);
    // Starts the I/O thread once, from whichever thread first sends it work.
    void startIoThread();

    // The entries of the project files as they stand, with their approval fingerprints
    // (empty when none may be read).
    QList<QList<ProjectEntry>> readProjectFiles() const;
    WorkspaceService *workspaceService() const;

    WorkspaceService *m_workspace = nullptr;
    mutable QMutex m_mutex;
    QHash<QString, McpServerSnapshot> m_snapshotsByName;
    QString m_appliedFingerprint;
    std::atomic<int> m_generation{0};
    bool m_reloading = false;
    bool m_loaded = false;
    bool m_reloadScheduled = false;
    bool m_forceReload = false;
    // The next step skips its "nothing changed" test (a forced request reached it).
    bool m_forceStep = false;
    // Reload requests are numbered; a completion covers every request up to its step's.
    quint64 m_requestTicket = 0;
    quint64 m_coveredTicket = 0;
    std::atomic<bool> m_aborting{false};
    std::unique_ptr<QThread> m_ioThread;
    std::once_flag m_ioThreadStarted;
    std::unique_ptr<QObject> m_worker;
    // Touched only on the I/O thread.
    QHash<QString, std::shared_ptr<McpClient>> m_stdioClients;
    QHash<QString, std::shared_ptr<McpSseClient>> m_httpClients;
};
