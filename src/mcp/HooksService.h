#pragma once

#include "tools/IToolHooks.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

class WorkspaceService;

// Runs the hook commands of the user and of approved project files around agent events.
// Lives on the GUI thread; run and runOne may be called from any thread and block it until
// the commands end.
class HooksService : public QObject, public IToolHooks
{
    Q_OBJECT
public:
    struct HookCommand
    {
        QString command; // as written in the file, not trimmed
    };

    explicit HooksService(WorkspaceService *workspace, QObject *parent = nullptr);

    // The hook files in load order: the user's two, then the open workspace's two.
    QStringList configPaths() const;

    // Replaces the command table with the commands of the user's files and of the
    // project's files the user approved (never those of a remote workspace).
    void reload();

    // Adds the commands of one hooks.json; an unreadable or malformed file adds nothing.
    void loadFile(const QString &path);
    int commandCount() const;
    // The events that have at least one command, in the table's order.
    QStringList registeredEvents() const;

    // Project hook files run only once the user approved them as they stand; an edited
    // file needs approval again. Approving or revoking reloads.
    QStringList pendingProjectHookFiles() const;
    bool approveProjectHookFile(const QString &path);
    bool revokeProjectHookFile(const QString &path);

    static QString beforeEventForTool(const QString &toolName);
    static QString afterEventForTool(const QString &toolName);

    // One command through /bin/sh -c, the payload plus "hook_event_name" on its stdin.
    // A command that cannot start or outlives the time-out (and is killed) does not block.
    HookRunResult runOne(const QString &command, const QString &event, const QJsonObject &payload,
                         int timeoutMs) const;
    // Every command of the event in order; the first that blocks ends the run.
    HookRunResult run(const QString &event, const QJsonObject &payload, int timeoutMs) const;
    // run() for the event before or after the named tool, as the tool pipeline asks it.
    HookRunResult runToolHooks(bool before, const QString &toolName, const QJsonObject &payload,
                               int timeoutMs) const override;

private:
    using CommandTable = QHash<QString, QList<HookCommand>>;
    struct ProjectFile
    {
        QString path;        // as configPaths lists it
        QByteArray bytes;    // read once: what is fingerprinted is what loads
        QString fingerprint;
    };

    static void addCommands(const QByteArray &bytes, CommandTable &table);
    // The project's hook files that exist and may be read here, with their fingerprints.
    QList<ProjectFile> readProjectFiles() const;
    QStringList fingerprintsOf(const QString &path) const;
    QString workingDirectory() const;

    WorkspaceService *m_workspace = nullptr;
    mutable QMutex m_mutex;
    QHash<QString, QList<HookCommand>> m_commands;
};
