#pragma once

#include <QMutex>
#include <QString>

class WorkspaceService;

// The facts about the machine and workspace that every prompt carries.
struct EnvInfoSnapshot
{
    QString osVersion;
    QString shell;
    QString workspacePath;
    bool hasWorkspace = false;
    bool isGitRepo = false;
    QString todayDate;
    QString codeIndexNote;
    QString terminalsFolder;
};

// Gathers an EnvInfoSnapshot and renders it as the "user_info" prompt section. The setters
// run on the GUI thread while gather runs on an assembly worker, so the two settings sit
// behind the provider's own mutex, held only to copy or store them.
class EnvInfoProvider
{
public:
    explicit EnvInfoProvider(WorkspaceService *workspace = nullptr);

    void setWorkspace(WorkspaceService *workspace);
    // Stored trimmed; blank means no terminals line.
    void setTerminalsFolder(const QString &folder);

    EnvInfoSnapshot gather() const;
    QString buildUserInfoXml(const EnvInfoSnapshot &snapshot) const;

    static QString detectOsVersion();
    static QString detectShell();
    // English whatever the user's locale: "Monday Dec 14, 2026".
    static QString formatTodayDate();

private:
    mutable QMutex m_mutex;
    WorkspaceService *m_workspace = nullptr;
    QString m_terminalsFolder;
};
