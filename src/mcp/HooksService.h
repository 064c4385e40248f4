#pragma once

#include "mcp/HookRunResult.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

class WorkspaceService;

// Runs the user's hook commands around agent events. Lives on the GUI thread; run and
// runOne may be called from any thread and block it until the commands end.
class HooksService : public QObject
{
    Q_OBJECT
public:
    struct HookCommand
    {
        QString command; // as written in the file, not trimmed
    };

    explicit HooksService(WorkspaceService *workspace, QObject *parent = nullptr);

    // Which hook files are read is not decided yet, so nothing is loaded.
    void reload();

    // Adds the commands of one hooks.json; an unreadable or malformed file adds nothing.
    void loadFile(const QString &path);
    int commandCount() const;
    // The events that have at least one command, in the table's order.
    QStringList registeredEvents() const;

    static QString beforeEventForTool(const QString &toolName);
    static QString afterEventForTool(const QString &toolName);

    // One command through /bin/sh -c, the payload plus "hook_event_name" on its stdin.
    // A command that cannot start or outlives the time-out (and is killed) does not block.
    HookRunResult runOne(const QString &command, const QString &event, const QJsonObject &payload,
                         int timeoutMs) const;
    // Every command of the event in order; the first that blocks ends the run.
    HookRunResult run(const QString &event, const QJsonObject &payload, int timeoutMs) const;

private:
    QString workingDirectory() const;

    WorkspaceService *m_workspace = nullptr;
    mutable QMutex m_mutex;
    QHash<QString, QList<HookCommand>> m_commands;
};
