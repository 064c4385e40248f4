#pragma once

#include <QString>
#include <QStringList>

enum class WorkspaceScheme : int {
    None = 0,
    Local = 1,
    Ssh = 2,
};

// "local", "ssh", or the null string.
QString workspaceSchemeToString(WorkspaceScheme scheme);

// Names a workspace, open or not: a local folder, or a folder on an SSH host. Parses the
// forms users and callers give (plain paths, local:///..., ssh+<host>:///...) and produces
// the one canonical URI the program stores. A plain value; every function is pure.
struct WorkspaceHandle
{
    WorkspaceScheme scheme = WorkspaceScheme::None;
    QString authority; // the SSH host as the user wrote it; empty for local
    QString path;      // "/" separators, cleaned, not made absolute

    bool isValid() const;
    bool isEmpty() const;
    bool isLocal() const;
    bool isSsh() const;
    QString schemeString() const;
    QString folderName() const;
    QString displayPath() const;
    // Empty for an invalid handle; path bytes outside A-Z a-z 0-9 - . _ ~ / : are %XX.
    QString uri() const;

    bool operator==(const WorkspaceHandle &other) const;
    bool operator!=(const WorkspaceHandle &other) const { return !(*this == other); }

    // The error outputs may be null and are written only on failure; a failure returns
    // the empty handle.
    static WorkspaceHandle parse(const QString &input, QString *errorCode = nullptr,
                                 QString *errorMessage = nullptr);
    static WorkspaceHandle fromLocalPath(const QString &path);
    // An open request may name its workspace by a URI, a path, or both (which must agree).
    static bool resolveOpenInput(const QString &uri, const QString &path, WorkspaceHandle *handle,
                                 QString *errorCode, QString *errorMessage);
    // Stored names rewritten as canonical URIs; invalid entries and repeats dropped.
    static QStringList migrateRecentList(const QStringList &entries);
};
