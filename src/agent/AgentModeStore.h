#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QString>

class WorkspaceService;

// Per-conversation agent state that is not part of the message history: the mode, the
// latest plan's path and the files the agent changed. Also renders the mode texts the
// model is given. Memory only; the conversation store saves and restores the content.
// One instance per process; callable from any thread.
class AgentModeStore
{
public:
    static AgentModeStore *instance();

    // "agent" when the conversation has no mode.
    QString mode(const QString &conversationId) const;
    // Empty becomes "agent", "chat" becomes "ask"; any other text is kept as given.
    void setMode(const QString &conversationId, const QString &mode);

    QString latestPlanPath(const QString &conversationId) const;
    // A blank id or path changes nothing.
    void setLatestPlanPath(const QString &conversationId, const QString &path);

    // Entries {"path", "op"}, oldest first, at most 80, one per path.
    QJsonArray filesTouched(const QString &conversationId) const;
    // An empty list removes the conversation's entry.
    void setFilesTouched(const QString &conversationId, const QJsonArray &files);
    // Records the paths named by one successful tool call of the file-changing tools.
    void noteFileTouchFromTool(const QString &conversationId, const QString &toolName,
                               const QJsonObject &arguments, const QJsonObject &resultData);
    // `op` is "write", "strreplace" or "delete" (any case; the patch, plan and notebook
    // tool names count as "write"); anything else records nothing.
    void noteFileTouch(const QString &conversationId, const QString &path, const QString &op);

    // Process-wide; survives clearAll.
    void setWorkspaceRoot(const QString &root);

    // The conversation's own debug log, joined to the workspace root when there is one.
    QString debugLogPath(const QString &conversationId) const;
    // With a workspace open: points the log at its root and creates the log's folder through
    // its file backend (outcome unchecked). Otherwise creates nothing, since a relative path
    // would land in the process's current folder. Returns debugLogPath.
    QString prepareDebugLog(WorkspaceService *workspace, const QString &conversationId);
    // The standing reminder of the conversation's mode; empty for "agent" and unknown modes.
    QString systemReminder(const QString &conversationId) const;
    static QString modeSwitchReminder(const QString &mode);
    QString planModeGuardrailsXml() const;
    // The latest plan's text in a current_plan element; reads the file outside the lock.
    QString currentPlanSidecarXml(const QString &conversationId) const;

    void remove(const QString &conversationId);
    // Empties every conversation's state; the workspace root stays.
    void clearAll();

private:
    AgentModeStore() = default;

    mutable QMutex m_mutex;
    QHash<QString, QString> m_modes;
    QHash<QString, QString> m_latestPlanPaths;
    QHash<QString, QJsonArray> m_filesTouched;
    QString m_workspaceRoot;
};
