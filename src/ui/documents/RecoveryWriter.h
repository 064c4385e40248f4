#pragma once

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

class EditorDocument;
class QTimer;

// Keeps the unsaved text of the dirty documents in recovery records, one per folder of
// origin: a few seconds after the last edit while the window runs (written on the document
// pool, off the GUI thread; such a record is its process's own and offered to nobody), and
// once more, for good, when the process is told to end. Records of folders whose edits were
// all saved or dropped go. Owned by the document manager, on the GUI thread.
class RecoveryWriter : public QObject
{
    Q_OBJECT
public:
    // `dirty` gives the documents with unsaved edits at the moment a record is written.
    RecoveryWriter(std::function<QList<EditorDocument *>()> dirty, QObject *parent);

    // Something changed what the records hold: they follow shortly. `closing` for a page that
    // closes, which after the final records changes nothing any more.
    void noteEdited(bool closing);
    // The records, now and on this thread (the process is ending); false when one could not
    // be written.
    bool writeNow();
    // Removes this process's records (every edit was saved or dropped).
    void forget();

signals:
    // A record write finished (tests wait for it).
    void written();

private:
    void writeLater();

    std::function<QList<EditorDocument *>()> m_dirty;
    QTimer *m_timer = nullptr;
    bool m_writing = false;
    bool m_again = false;
    bool m_final = false;
    // Records this process wrote, by folder URI, so a folder whose edits are all saved loses
    // its record.
    QSet<QString> m_folders;
};
