#pragma once

#include "workspace/DiskVersion.h"
#include "workspace/DocumentIo.h"
#include "workspace/IFileBackend.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QTextDocument;
class QTimer;

// One open file: where it lives (its origin, given once when it is opened and never looked up
// again), its path, what was last read from or written to disk, and the text buffer the
// editor page shows for it. A save goes only to the origin; once the origin is gone (its
// folder was closed) the document keeps its text and refuses to save. Lives on the GUI
// thread, a child of its page; the document manager keeps the list of all of them.
class EditorDocument : public QObject
{
    Q_OBJECT
public:
    struct Origin
    {
        // The folder the file was opened in, as a workspace URI (scheme, host and folder);
        // empty for a file opened outside any folder.
        QString folderUri;
        // The host of a remote folder as the user knows it; empty on this machine.
        QString host;
        bool remote = false;
        // A skill file outside the folder, read and written straight on the local disk.
        bool direct = false;
    };

    EditorDocument(const QString &path, const Origin &origin, std::shared_ptr<IFileBackend> localBackend,
                   const std::shared_ptr<IFileBackend> &remoteBackend, QObject *parent = nullptr);
    ~EditorDocument() override;

    QString path() const { return m_path; }
    void setPath(const QString &path) { m_path = path; }
    const Origin &origin() const { return m_origin; }
    // False once the folder the file came from was closed.
    bool hasOrigin() const;
    QString originLostMessage() const;
    // The backend the file came from, while it lives (for its change announcements).
    IFileBackend *backend() const;
    DocumentIo io() const;

    DiskVersion diskVersion() const { return m_disk; }
    void setDiskVersion(const DiskVersion &version) { m_disk = version; }

    // The buffer the page shows; `editable` false while loading or for a read-only page.
    void setTextDocument(QTextDocument *document, bool editable);
    QTextDocument *textDocument() const;
    bool isEditable() const;
    // Unsaved edits: the buffer is away from its clean state on the undo stack.
    bool isDirty() const;
    QString text() const;

    // The folder was closed: the document refuses saves from now on.
    void dropOrigin();
    // Something may have changed the file: compared with the known version shortly.
    void checkDisk();

signals:
    void originLost();
    // Another writer changed the file since it was read or last saved.
    void changedOnDisk(DiskChange change);

private:
    void compareNow();

    QString m_path;
    Origin m_origin;
    // A local file keeps its own backend; a remote one only a weak hold, so a closed
    // folder's backend is never kept alive (nor written through) by an editor.
    std::shared_ptr<IFileBackend> m_local;
    std::weak_ptr<IFileBackend> m_remote;
    bool m_originLost = false;
    DiskVersion m_disk;
    QPointer<QTextDocument> m_text;
    bool m_editable = false;
    QTimer *m_checkTimer = nullptr;
    quint64 m_checkGeneration = 0;
};
