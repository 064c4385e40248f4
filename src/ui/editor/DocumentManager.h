#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

#include "ui/editor/EditorDocument.h"
class IFileBackend;
class QTimer;

// Keeps every open document of the window's editors: gives each its origin once when it is
// opened (the backend and folder it is read from), watches the files for changes by others
// (the local disk's watcher, a host's change feed), takes the origin from the documents of a
// folder that closed, and keeps the unsaved text of dirty documents in recovery records a few
// seconds after the last edit, written off the GUI thread. One per process, on the GUI thread.
class DocumentManager : public QObject
{
    Q_OBJECT
public:
    static DocumentManager *instance();

    // A document for `path` as the workspace stands now, a child of `owner` (its page).
    EditorDocument *open(const QString &path, QObject *owner);
    QList<EditorDocument *> documents() const;
    QList<EditorDocument *> dirtyDocuments() const;
    // Documents opened in the folder of this workspace URI.
    QList<EditorDocument *> documentsOf(const QString &folderUri) const;

    // The file of `document` was read or written: watched from now on.
    void watch(EditorDocument *document);
    // The text of `document` changed or it was saved: the recovery records follow shortly.
    void noteEdited(EditorDocument *document);

    // Recovery records of this process, now and on this thread (the process is ending);
    // false when one could not be written.
    bool writeRecoveryNow();
    // Removes this process's records (every edit was saved or dropped).
    void forgetRecovery();
    // Waits for a record write in flight (tests, and before the process ends).
    void waitForRecoveryWrites();
    // How long after the last edit the records are written.
    static int recoveryDelayMs();

signals:
    // The folder of these documents closed: they keep their text but cannot be saved.
    void originsLost(const QList<EditorDocument *> &documents);
    // A recovery write finished (tests wait for it).
    void recoveryWritten();

private:
    explicit DocumentManager(QObject *parent);
    void onWorkspaceChanged();
    void onEntryChanged(IFileBackend *backend, const QString &path);
    void bindBackend(IFileBackend *backend);
    void writeRecoveryLater();
    std::shared_ptr<IFileBackend> localBackendFor(const QString &root, const QStringList &extras);

    QList<QPointer<EditorDocument>> m_documents;
    QSet<IFileBackend *> m_boundBackends;
    QHash<QString, std::weak_ptr<IFileBackend>> m_localBackends; // by roots
    QTimer *m_recoveryTimer = nullptr;
    bool m_recoveryWriting = false;
    bool m_recoveryAgain = false;
    bool m_endRecordsWritten = false;
    // Records this process wrote, by folder URI, so a folder whose edits are all saved loses
    // its record.
    QSet<QString> m_recordFolders;
};
