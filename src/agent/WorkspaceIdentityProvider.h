#pragma once

#include <QMutex>

#include <functional>
#include <QString>

class WorkspaceService;

// The "workspace_identity" prompt section: top-level folders, the README head, one line per
// build manifest and the stored workspace model, read from the local workspace root and
// kept until invalidated. buildXml runs on assembly workers while invalidate and
// setWorkspace run on the GUI thread: the members sit behind the provider's own mutex,
// which is never held while the section is built.
class WorkspaceIdentityProvider
{
public:
    explicit WorkspaceIdentityProvider(WorkspaceService *workspace = nullptr);

    void setWorkspace(WorkspaceService *workspace);
    void invalidate();

    // The cached section, built first when the cache is not valid. Empty without an open
    // workspace, leaving the cache as it is.
    QString buildXml() const;
    QString buildXmlUncached() const;

    // The first maxChars characters of a regular file ("…" after a cut), trimmed; empty
    // for anything else (a FIFO, a device) or what cannot be read. Time-bounded.
    static QString readHead(const QString &path, int maxChars);
    static QString headOf(int fd, int maxChars);
    static QString oneLineManifestSummary(const QString &fileName, const QString &content);

    // Tests only: run between a build and the storing of its result (empty: none).
    static void setAfterBuildHookForTest(std::function<void()> hook);

private:
    static QString build(WorkspaceService *workspace);

    mutable QMutex m_mutex;
    WorkspaceService *m_workspace = nullptr;
    mutable QString m_cached;
    mutable bool m_valid = false;
    // Bumped by every invalidation, so a build that began before one never stores.
    quint64 m_generation = 0;
};
