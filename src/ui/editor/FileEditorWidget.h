#pragma once

#include "lsp/IEditorDocument.h"
#include "lsp/LspRecords.h"
#include "ui/documents/EditorDocument.h"
#include "ui/editor/EditorServices.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QPoint>
#include <QString>
#include <QTextEdit>
#include <QWidget>

#include <functional>

class CodeEditorView;
struct FileChangeRecord;
class CodeSyntaxHighlighter;
class LspManager;
class QCheckBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTextDocument;
class QTimer;
class QToolButton;

// The editor page of one workspace file: a view of its document (the file's text, its
// unsaved state, its load, save and disk check live there), shown highlighted, with the
// questions the document's news calls for (a save over a change on disk, a file that grew
// past the limit, a folder that closed); also the review bar of a pending agent write, the
// diagnostics and the selection tool bar. Language-server edits of its file come into its
// text, unsaved.
class FileEditorWidget : public QWidget, public IEditorDocument
{
    Q_OBJECT
public:
    // `services.documents` gives the page its file's document.
    FileEditorWidget(const EditorServices &services, const QString &path, QWidget *parent = nullptr);
    ~FileEditorWidget() override;

    bool loadFromDisk();
    bool reloadIfClean();
    bool forceReload();
    bool save();
    bool writeToDisk();
    bool maybeSave();
    void retargetPath(const QString &path);
    // How a write for quitting ended. HostUnreachable: the page's host did not answer, so
    // nothing was written there and the page said nothing (the caller keeps the text).
    enum class WriteEnd { Saved, Failed, HostUnreachable };
    // For quitting and recovery: the page written as typed, waited for without asking
    // (Failed when it failed; the page said why), and text shown as the page's unsaved edit
    // in one undo step (false on a page that cannot be edited or still loads).
    WriteEnd writeToDiskAndWait();
    bool restoreUnsavedText(const QString &text);
    bool isLoading() const;

    QString path() const { return m_path; }
    // The open file this page shows: its origin, what was read from disk, its buffer.
    EditorDocument *document() const { return m_document; }
    bool isDirty() const;
    QString fileName() const;
    QString documentText() const;
    void gotoLine(int line, int column);
    void cursorLineColumn(int *line, int *column) const;
    void setDiagnostics(const QList<LspDiagnostic> &diagnostics);
    void retranslateUi();

    // Where the selection tool bar goes, in viewport coordinates, so it covers no text: right
    // of the text of the lines beside the selection's first line when there is room, else
    // above that line (up to `roomAbove` pixels above the viewport), else below the last.
    // `textLines` are the visible lines' text extents, left edge to the end of their text.
    static QPoint selectionToolbarPos(const QSize &bar, int viewportWidth, int roomAbove,
                                      const QRect &firstLine, const QRect &lastLine,
                                      const QList<QRect> &textLines);
    void applyThemeColors();

    // Find and replace.
    void showFind(bool withReplace);
    void hideFindBar();
    void findNext(bool backward);
    void replaceOne();
    void replaceAll();

    // Language-server features.
    void requestCompletion();
    void showCompletionItems(const QList<LspCompletionItem> &items);
    void applySelectedCompletion();
    void hideCompletionPopup();
    void scheduleHover(const QPoint &globalPos, int line, int column);
    void requestHoverAt(int line, int column, const QPoint &globalPos);
    void requestSignatureHelp();
    void goToDefinition();
    void findReferences();
    void showCallHierarchy();
    void showLocationItems(const QList<LspLocation> &items, const QString &title);
    void activateSelectedLocation();
    void hideLocationPopup();
    void renameSymbol();
    void showCodeActions();
    void formatDocument();
    QString currentWord() const;

    // Diagnostics and the pending agent write.
    void applyDiagnosticSelections();
    void refreshViewZone();
    bool pendingHunkVisible() const;
    void acceptPendingWrite();
    void rejectPendingWrite();
    void reviewPendingWrite(bool accept);

    bool eventFilter(QObject *watched, QEvent *event) override;

    // The buffer the language-server manager edits.
    QString editorDocumentPath() const override { return m_path; }
    bool editorDocumentText(QString *text) const override;
    bool editorDocumentModified() const override { return isDirty(); }
    void applyEditorReplacements(const QList<LspTextReplacement> &replacements) override;

signals:
    void dirtyChanged(bool dirty);
    void saved(const QString &path);
    void documentTextChanged(const QString &absolutePath, const QString &text);
    void navigateRequested(const QString &path, int line, int column);
    void contentReady(const QString &path, const QString &text);
    void cursorLineChanged(const QString &path, int line);

private:
    void buildUi();
    bool handleViewKey(QKeyEvent *key);
    // Ctrl+Right on the completion popup; false when it does not apply.
    bool acceptCompletionPartially();
    void runCodeAction(const LspCodeAction &action, quint64 syncedAt, const QHash<QString, int> &versions);
    // A request whose answer the manager writes into files (rename, format, a command):
    // the edit count its text was synced at, held until its callback.
    quint64 beginLspEdit();
    void endLspEdit(quint64 syncedAt);
    bool editedSinceLspSync() const;
    // The screen point below the text cursor, where menus, popups and tips open.
    QPoint belowCursor() const;
    // The manager after it was handed the page's whole text; null without one.
    LspManager *syncedLsp();
    // The synced manager with the cursor's line and column, or null without a view or manager.
    LspManager *syncedLspAtCursor(int *line, int *column);
    bool writeToDiskImpl(bool blocking);
    // The page's text written, waited for in a local event loop; with `keepUnreachable` a
    // host that does not answer is not told as a failure.
    WriteEnd writeAndWait(bool keepUnreachable);
    bool saveWithFormatOnSave();
    // The document's write of `bytes`, after its look at whether the file changed on disk
    // since it was read (unless `overwrite`); asks what the outcome calls for, then `finish`.
    void startWrite(const QByteArray &bytes, bool overwrite, bool keepUnreachable,
                    std::function<void(WriteEnd)> finish);
    bool confirmLargeSave(qint64 size);
    int askChangedOnDisk(DiskChange change);
    // The document's buffer as it is now: shown, coloured, its notices in the bars.
    void showDocument();
    void onLoadStarted();
    void onChangedOnDisk(DiskChange change);
    void refreshDiskBar();
    void refreshPartBar();
    // Formats the page's text through the language server, then writes whatever the page
    // holds once the answer came (formatted, or as typed when it failed or came too late).
    void formatThenWrite();

    void onSelectionAvailable(bool available);
    void placeSelectionToolbar();
    void publishSelection(const QString &format, bool withFileName);
    void jumpToPendingChange();
    // The change ledger's staged change of this file, as the bar shows it.
    bool pendingRecord(FileChangeRecord *record) const;
    // The bar follows the ledger: redrawn when this file's staged change comes, goes or changes.
    void followPendingReview();
    // Recomputed once per staging change or load, not per key.
    void recomputePendingLines();
    void recomputeDiagnosticSelections();
    QTextEdit::ExtraSelection currentLineSelection() const;
    // Colours a document handed over uncoloured: the lines on screen at once, then the
    // rest a slice per turn of the event loop.
    void startColouring();
    void colourSlice();

    EditorServices m_services;
    QString m_path;
    // Shared with every other view of the file; the manager keeps it while a page holds it.
    EditorDocument *m_document = nullptr;
    QLabel *pathLabel = nullptr;
    QWidget *diskBar = nullptr;
    QLabel *diskBarLabel = nullptr;
    QPushButton *diskReloadButton = nullptr;
    QPushButton *diskKeepButton = nullptr;
    // What the disk bar tells: the news it shows until the user answers it.
    DiskChange m_diskBarChange = DiskChange::None;
    QString m_reloadError;
    QLabel *partBar = nullptr;
    QWidget *findBar = nullptr;
    QLineEdit *findEdit = nullptr;
    QLineEdit *replaceEdit = nullptr;
    QCheckBox *matchCaseCheck = nullptr;
    QPushButton *findNextButton = nullptr;
    QPushButton *findPrevButton = nullptr;
    QPushButton *replaceButton = nullptr;
    QPushButton *replaceAllButton = nullptr;
    QPushButton *findCloseButton = nullptr;
    QLabel *findStatusLabel = nullptr;
    CodeEditorView *view = nullptr;
    CodeSyntaxHighlighter *highlighter = nullptr;
    QListWidget *completionPopup = nullptr;
    QListWidget *locationPopup = nullptr;
    QTimer *hoverTimer = nullptr;
    QTimer *textChangeTimer = nullptr;
    QWidget *selectionToolbar = nullptr;
    QToolButton *askButton = nullptr;
    QToolButton *editButton = nullptr;
    QWidget *viewZone = nullptr;
    QLabel *viewZoneLabel = nullptr;
    QPushButton *acceptButton = nullptr;
    QPushButton *rejectButton = nullptr;
    QPushButton *jumpButton = nullptr;
    QList<LspDiagnostic> diagnostics;
    QList<LspCompletionItem> completionItems;
    QList<LspLocation> locations;
    QPoint hoverGlobalPos;
    int hoverLine = 1;
    int hoverColumn = 1;
    bool formatOnSaveBusy = false;
    // A jump asked for while the file loads; the load would otherwise put the cursor at the start.
    int m_pendingGotoLine = 0;
    int m_pendingGotoColumn = 1;

    // One entry per language-server edit request awaiting its callback (the document's edit
    // count it synced at): while one waits, a forced reload would drop what was typed since
    // its sync, so the page keeps its text.
    QList<quint64> m_lspEditSyncs;
    bool m_pendingKnown = false;
    QString m_pendingRecordId; // of the record the bar shows; empty without one
    bool m_hasPending = false;
    bool m_pendingCreated = false;
    int m_firstChangedLine = 0;
    QList<int> m_changedLines;
    QList<QTextEdit::ExtraSelection> m_diagnosticSelections;
    QList<QTextEdit::ExtraSelection> m_changedLineSelections;
    QTimer *m_colourTimer = nullptr;
    int m_colourNext = 0;
    // The manager this page is registered with as an edit target.
    QPointer<LspManager> m_editRegistry;
};
