#pragma once

#include "workspace/DiskVersion.h"
#include "workspace/DocumentIo.h"
#include "workspace/DocumentLocation.h"
#include "workspace/IFileBackend.h"

#include <QFont>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTextOption>

#include <functional>
#include <memory>

class CodeSyntaxHighlighter;
class QTextDocument;
class QTimer;
class ThemeManager;

// One open file: where it lives (its location, and its origin: the backend it is read through,
// both given when it is opened), the text buffer every view of it shows, whether that text is
// saved (the undo stack's clean state: one flag for the tab mark, the quit question and
// recovery), what was last read from or written to disk, and the work on the file itself: load,
// decode, compare, write. It says what happened through its signals; the pages that show it ask
// the user the questions those call for and keep no file state of their own. A save goes only
// to the origin; while the origin is gone (its folder was closed) the document keeps its text
// and refuses to save, and gets it back when that folder opens again. Lives on the GUI thread;
// the document manager keeps it while a page holds it. File work runs on the document pool.
class EditorDocument : public QObject
{
    Q_OBJECT
public:
    // How the text is laid out in the views: a load lays the file's text out on the pool in
    // these, so a view takes it over without laying it out again.
    struct TextStyle
    {
        QFont font;
        QTextOption option;
        qreal margin = 4;
    };

    // Of a file above the size the editor opens: how much of it the read-only buffer shows.
    struct ShownPart
    {
        qint64 fileSize = 0;
        qint64 shownBytes = 0;
    };

    // What became of a save. Not ok with a `change` of Changed, Removed, Link or Refused: the
    // file is not as it was read, and nothing was written.
    struct SaveOutcome
    {
        bool ok = false;
        DiskChange change = DiskChange::None;
        QString error;
        // The origin did not answer at all (a host whose connection is down): nothing was
        // written, and nothing is known of the file there.
        bool unreachable = false;
        // Another save answers for this one: a newer one took its place in line (it asks
        // what there is to ask, for its newer text), it joined one with the same bytes, or
        // the file moved away under it. `ok` still says whether the bytes reached the disk.
        bool stale = false;
    };

    // `location` names the file and the folder it is opened in; a `direct` one (a skill file
    // outside the folder) is read and written straight on the local disk, without a backend.
    // The text is coloured in `theme`'s colours (dark without one); the keeper of the
    // document recolours it when the theme changes.
    EditorDocument(const DocumentLocation &location, bool direct, std::shared_ptr<IFileBackend> localBackend,
                   const std::shared_ptr<IFileBackend> &remoteBackend, const ThemeManager *theme,
                   QObject *parent = nullptr);
    ~EditorDocument() override;

    QString path() const { return m_location.path; }
    // Where the file lives, given once when it is opened (and again by moveTo).
    const DocumentLocation &location() const { return m_location; }
    // The file was renamed or moved: the document follows it (a load in flight starts over).
    void setPath(const QString &path);
    // The same, to a place of another folder (a file opened by its own path moved into the
    // folder, or out of it): reads and writes go through `localBackend` from now on.
    void moveTo(const DocumentLocation &location, bool direct, std::shared_ptr<IFileBackend> localBackend);
    // False while the folder the file came from is closed.
    bool hasOrigin() const;
    QString originLostMessage() const;
    // The backend the file came from, while it lives (for its change announcements).
    IFileBackend *backend() const;
    DocumentIo io() const;
    // The folder was closed: saves are refused from now on.
    void dropOrigin();
    bool originDropped() const { return m_originLost; }
    // The folder opened again: reads and writes go through `backend`, once the file was
    // compared with what the document read from it.
    void restoreOrigin(const std::shared_ptr<IFileBackend> &backend);

    DiskVersion diskVersion() const { return m_disk; }

    // The buffer the views show; replaced by a load (see loaded()).
    QTextDocument *textDocument() const { return m_text; }
    CodeSyntaxHighlighter *highlighter() const { return m_highlighter; }
    void setTextStyle(const TextStyle &style);
    // A load was started and has not ended yet.
    bool isLoading() const { return m_loading; }
    // The buffer holds the whole file and may be edited.
    bool isEditable() const { return m_editable && !m_loading; }
    // Unsaved edits: the buffer is away from its clean state on the undo stack.
    bool isDirty() const;
    QString text() const;
    // The text as a save writes it (UTF-8, with the byte-order mark the file began with).
    QByteArray encodedText() const;
    // Only the first part of a file too large to edit is shown (read-only); fileSize 0 otherwise.
    ShownPart shownPart() const { return m_shownPart; }
    // The file was removed on disk after it was read; the buffer keeps its text.
    bool isDeletedOnDisk() const { return m_deleted; }
    // Raised by every edit of the text.
    quint64 editCount() const { return m_editCount; }
    // A load was started at least once (the first view starts it).
    bool wasLoaded() const { return m_loadGeneration > 0; }

    // Reads the file into a new buffer, off the GUI thread. The first time the buffer says
    // "Loading…" meanwhile; later it keeps the text it holds, read-only, until the new one is
    // in. A file found missing then leaves the text in place, marked deleted; one that could
    // not be read leaves it too, and reloadFailed() says why.
    void load();
    // Writes `bytes` (normally encodedText()) to the origin. Unless `overwrite`, the file is
    // first compared with what was read, and a change found there is handed back unwritten.
    // `done` gets the outcome on the GUI thread (never when the document is gone). One write
    // at a time: a save asked for while one runs waits for it and then compares with what
    // that one wrote; of several waiting, only the newest bytes are written.
    void save(const QByteArray &bytes, bool overwrite, std::function<void(const SaveOutcome &)> done);
    // A save runs or waits to run.
    bool isSaving() const { return m_writing || m_queued; }
    // `text` as the buffer's unsaved edit, in one undo step; false when it cannot be edited.
    bool restoreText(const QString &text);
    // Something may have changed the file: compared with the known version shortly.
    void checkDisk();

    // The first part of a file too large to edit, as the buffer shows it: cut after its
    // last line break, else before a character the cut would leave incomplete.
    static QByteArray firstPartOf(const QByteArray &data);

signals:
    void loadStarted();
    // A load ended: textDocument() holds the file, or says why it could not be read.
    void loaded();
    // A load of a file whose text the buffer holds failed: the text stays.
    void reloadFailed(const QString &error);
    void dirtyChanged(bool dirty);
    // The text was edited (not by a load).
    void edited();
    // Another writer changed the file under unsaved edits (a clean document reloads itself).
    void changedOnDisk(DiskChange change);
    void deletedOnDiskChanged(bool deleted);
    void saved();
    // The last save in line ended: isSaving() is false now.
    void savesSettled();
    void originLost();
    void originRestored();

private:
    struct LoadResult;
    using SaveDone = std::function<void(const SaveOutcome &)>;
    // A save in line: the bytes, the text they were taken from (the buffer is clean after
    // the write only while it still holds that text) and whoever waits for the outcome.
    struct PendingSave
    {
        QByteArray bytes;
        QString text;
        bool overwrite = false;
        QList<SaveDone> done;
    };
    void startSave(PendingSave save);
    void endSave(SaveOutcome result, const DiskVersion &now, const QString &path);
    void adoptBuffer(QTextDocument *buffer, CodeSyntaxHighlighter *highlighter);
    void replaceText(const QString &text, bool editable);
    void applyLoadResult(LoadResult &result);
    void compareNow();
    void onCompared(DiskChange change, const DiskVersion &known, const DiskVersion &now, quint64 generation);
    void setDeleted(bool deleted);
    // Tells of a change of isDirty(), whatever changed it.
    void updateDirty();

    DocumentLocation m_location;
    bool m_direct = false;
    // A local file keeps its own backend; a remote one only a weak hold, so a closed
    // folder's backend is never kept alive (nor written through) by an editor.
    std::shared_ptr<IFileBackend> m_local;
    std::weak_ptr<IFileBackend> m_remote;
    bool m_originLost = false;
    const ThemeManager *m_theme = nullptr;
    DiskVersion m_disk;
    QTextDocument *m_text = nullptr; // child
    CodeSyntaxHighlighter *m_highlighter = nullptr; // child of m_text
    TextStyle m_style;
    bool m_editable = false;
    bool m_loading = false;
    bool m_replacing = false; // the document sets the text itself: no edit
    bool m_byteOrderMark = false;
    bool m_deleted = false;
    bool m_lastDirty = false;
    ShownPart m_shownPart;
    quint64 m_editCount = 0;
    quint64 m_loadGeneration = 0;
    // The save running (its write on the pool) and the one waiting behind it.
    bool m_writing = false;
    PendingSave m_running;
    std::unique_ptr<PendingSave> m_queued;
    QTimer *m_checkTimer = nullptr;
    quint64 m_checkGeneration = 0;
};
