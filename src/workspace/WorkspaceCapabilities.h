#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

enum class WorkspaceCapability : quint32 {
    Fs = 1,
    Pty = 2,
    Git = 4,
    Lsp = 8,
    Search = 16,
};

// What a workspace offers. A plain bit set; listings follow the order Fs, Pty, Git, Lsp,
// Search.
struct WorkspaceCapabilities
{
    quint32 bits = 0;

    static WorkspaceCapabilities none();
    static WorkspaceCapabilities localDefaults();
    static WorkspaceCapabilities sshDefaults();
    static QList<WorkspaceCapability> allKnown();
    // The null string for a value that is no single known capability.
    static QString name(WorkspaceCapability capability);

    bool has(WorkspaceCapability capability) const;
    // False for an unknown name.
    bool has(const QString &name) const;
    WorkspaceCapabilities with(WorkspaceCapability capability) const;
    WorkspaceCapabilities without(WorkspaceCapability capability) const;

    // Trimmed and case-insensitive; "filesystem" also names Fs. The output is written only
    // on success.
    static bool parseName(const QString &name, WorkspaceCapability *capability);
    // Unknown entries are appended to unknownNames exactly as given.
    static WorkspaceCapabilities fromNames(const QStringList &names, QStringList *unknownNames);
    QStringList names() const;
    // All five names always present, each with whether it is contained.
    QJsonObject toJson() const;

    bool operator==(const WorkspaceCapabilities &other) const { return bits == other.bits; }
    bool operator!=(const WorkspaceCapabilities &other) const { return bits != other.bits; }
};
