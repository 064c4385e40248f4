#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class AppSettings;

// The project entries (MCP servers, hooks) the user approved to run, by fingerprint, kept
// in the settings file. Without a settings object nothing is approved.
class ProjectApprovals
{
public:
    // `list` names the kind, e.g. "mcpServers" for "trust/mcpServers".
    ProjectApprovals(AppSettings *settings, const QString &list);

    // SHA-256 hex of the canonical root, the file path and the entry's canonical JSON, so an
    // approval covers one entry of one file of one project, and an edit needs approval again.
    static QString fingerprint(const QString &canonicalRoot, const QString &filePath,
                               const QByteArray &canonicalEntry);

    bool isApproved(const QString &fingerprint) const;
    QStringList approved() const;
    bool approve(const QString &fingerprint);
    bool revoke(const QStringList &fingerprints);

private:
    AppSettings *m_settings = nullptr;
    QString m_list;
};
