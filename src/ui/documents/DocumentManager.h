#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

#include "ui/documents/EditorDocument.h"
class IFileBackend;
class RecoveryWriter;
class ThemeManager;
class WorkspaceService;
class WorkspaceWatch;

// Keeps the open documents of the window's editors, one per file (as the location's whichFile()
// tells them apart): opening a file that is open gives its document. Gives each new document
// its location and origin (the folder and backend it is read from), feeds every document the
// changes of its file (this machine's watcher, a host's change feed), takes the origin from the
// documents of a folder that closed and gives it back when that folder opens again, and keeps
// the unsaved text of the dirty documents for recovery. The window builds one and hands it to
// its pages; on the GUI thread.
class DocumentManager : public QObject
{
    Q_OBJECT
public:
    // `workspace`: whose folder new documents take as their location and origin, and whose
    // closing and reopening they follow; `watch`: the workspace's watch, which the documents'
    // local backends watch their files through; `theme`: what their colouring follows.
    // `workspace` and `theme` may be null (a test that needs neither).
    DocumentManager(WorkspaceService *workspace, WorkspaceWatch &watch, ThemeManager *theme,
                    QObject *parent = nullptr);

    // The document of `path` as the workspace stands now: the open one of the same file, else
    // a new one. `owner` (a page) holds it; a document goes with its last holder.
    EditorDocument *open(const QString &path, QObject *owner);
    QList<EditorDocument *> documents() const;
    QList<EditorDocument *> dirtyDocuments() const;

    // The file of `document` was read or written: watched from now on.
    void watch(EditorDocument *document);
    // The file of `document` was moved or renamed to `path`: the document follows it, with
    // the origin of its new place.
    void follow(EditorDocument *document, const QString &path);

    // Recovery records of this process, now and on this thread (the process is ending);
    // false when one could not be written.
    bool writeRecoveryNow();
    // Removes this process's records (every edit was saved or dropped).
    void forgetRecovery();

signals:
    // The folder of these documents closed: they keep their text but cannot be saved (until
    // it opens again).
    void originsLost(const QList<EditorDocument *> &documents);
    // A recovery write finished (tests wait for it).
    void recoveryWritten();

private:
    struct Entry
    {
        QPointer<EditorDocument> document;
        QSet<QObject *> holders; // compared only, never used
    };

    // Where a file opened now is read and written: its location and backend (none for a
    // skill file read `direct`).
    struct Placement
    {
        DocumentLocation location;
        bool direct = false;
        std::shared_ptr<IFileBackend> local;
        std::shared_ptr<IFileBackend> remote;
    };

    Placement placementFor(const QString &path);
    EditorDocument *create(const QString &path);
    void release(EditorDocument *document, QObject *owner);
    void onWorkspaceChanged();
    void onEntryChanged(IFileBackend *backend, const QString &path);
    void bindBackend(IFileBackend *backend);
    std::shared_ptr<IFileBackend> localBackendFor(const QString &root, const QStringList &extras);

    QPointer<WorkspaceService> m_workspace;
    QPointer<WorkspaceWatch> m_watch; // the workspace's; null once it is gone
    const ThemeManager *m_theme = nullptr;
    QList<Entry> m_entries;
    QSet<IFileBackend *> m_boundBackends;
    QHash<QString, std::weak_ptr<IFileBackend>> m_localBackends; // by roots
    RecoveryWriter *m_recovery = nullptr;
};
