/*
 * Shows one file for editing, while text, loading, saving and dirty state belong to an
 * EditorDocument. The document's signals drive the page: a load ends in showDocument, disk changes
 * and failed reloads in refreshDiskBar. A save may first go through clangd formatting, then
 * writeToDisk and startWrite, whose callback asks the user about conflicts and can start the write
 * again with overwrite set. writeAndWait runs the same write inside a nested event loop for
 * callers that need its result. Widgets are built before the document's signals are connected,
 * since the handlers touch them.
 */
#include "ui/editor/FileEditorWidget.h"

#include "core/AsyncWork.h"
#include "core/FileReadLimits.h"
#include "lsp/LspManager.h"
#include "settings/AppSettings.h"
#include "ui/documents/DocumentManager.h"
#include "ui/documents/DocumentPool.h"
#include "ui/documents/EditorDocument.h"
#include "ui/editor/CodeEditorView.h"
#include "ui/editor/CodeSyntaxHighlighter.h"
#include "ui/workbench/PlainMessageBox.h"
#include "ui/workbench/ThemeManager.h"
#include "workspace/FileNameBytes.h"
#include "workspace/IFileBackend.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/WorkspaceService.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QIcon>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>
#include <optional>

namespace {

constexpr qint64 kMaxEditorBytes = FileReadLimits::kEditorOpenBytes;

// A size as a user reads it. Rounded to a tenth of a MiB it may read as the limit itself
// ("2.0 MiB, larger than the 2 MiB"): then it is given in bytes, which always tell.
QString sizeText(qint64 bytes)
{
    // Under 1,024,000 bytes the size is given in KiB, rounded up, so 1 byte reads as 1 KiB.
    if (bytes >= 1000 * 1024) {
        // With a limit of 2 MiB, 2,097,153 bytes rounds to "2.0", which reads back as 2,097,152
        // and is not over the limit while the real size is, so the exact count is shown.
        const QString mib = QString::number(double(bytes) / 1048576.0, 'f', 1);
        const qint64 shownBytes = qint64(mib.toDouble() * 1048576.0);
        if ((bytes > kMaxEditorBytes) != (shownBytes > kMaxEditorBytes))
            return QCoreApplication::translate("FileEditorWidget", "%1 bytes").arg(QLocale().toString(bytes));
        return QCoreApplication::translate("FileEditorWidget", "%1 MiB").arg(double(bytes) / 1048576.0, 0, 'f', 1);
    }
    return QCoreApplication::translate("FileEditorWidget", "%1 KiB").arg((bytes + 1023) / 1024);
}

// Read-only still reads like a text: the keyboard moves through it and selects (Ctrl+End).
void setViewReadOnly(CodeEditorView *view, bool readOnly)
{
    // setReadOnly resets the interaction flags, so the wider set for reading has to follow it;
    // making the view editable again restores the editing flags.
    view->setReadOnly(readOnly);
    if (readOnly)
        view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

// Tells the highlighter which lines `view` shows, so they are coloured first after an edit.
void followView(CodeSyntaxHighlighter *highlighter, CodeEditorView *view)
{
    // The highlighter comes from the document and may ask when the view is gone or hidden; it then
    // gets an invalid block and 0 lines.
    QPointer<CodeEditorView> guard(view);
    highlighter->setVisibleLines([guard]() -> std::pair<QTextBlock, int> {
        if (!guard || !guard->isVisible())
            return {QTextBlock(), 0};
        // At least 1, so the division below cannot fail. The 2 extra lines cover rows cut off at
        // the edges: a viewport of 600 with lines of 18 gives 33 + 2 = 35.
        const int lineHeight = qMax(1, QFontMetrics(guard->font()).lineSpacing());
        return {guard->cursorForPosition(QPoint(0, 0)).block(),
                guard->viewport()->height() / lineHeight + 2};
    });
}

} // namespace

FileEditorWidget::FileEditorWidget(const EditorServices &services, const QString &path, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_path(path)
{
    setObjectName(QStringLiteral("fileEditor"));
    // The file's document: the open one, or a new one whose origin is taken here, once:
    // every later load and save goes there.
    m_document = m_services.documents->open(m_path, this);
    m_path = m_document->path();
    buildUi();
    retranslateUi();
    connect(m_document, &EditorDocument::loadStarted, this, &FileEditorWidget::onLoadStarted);
    // The view shows the text before contentReady goes out, so a receiver that looks at the page
    // finds it up to date.
    connect(m_document, &EditorDocument::loaded, this, [this] {
        showDocument();
        emit contentReady(m_path, documentText());
    });
    connect(m_document, &EditorDocument::reloadFailed, this, [this](const QString &error) {
        m_reloadError = error;
        refreshDiskBar();
    });
    connect(m_document, &EditorDocument::dirtyChanged, this, [this](bool dirty) {
        // A closed folder's note is for unsaved text only; so is the keep of a failed reload.
        if (!m_document->hasOrigin() || !m_reloadError.isEmpty())
            refreshDiskBar();
        emit dirtyChanged(dirty);
    });
    // Each edit restarts the timer, so documentTextChanged goes out once, 160 ms after the last
    // one.
    connect(m_document, &EditorDocument::edited, this, [this] { textChangeTimer->start(); });
    connect(m_document, &EditorDocument::saved, this, [this] {
        diskBar->hide();
        m_diskBarChange = DiskChange::None;
        emit saved(m_path);
    });
    connect(m_document, &EditorDocument::changedOnDisk, this, &FileEditorWidget::onChangedOnDisk);
    // A file that is back clears the deletion note; a note about changed contents stays.
    connect(m_document, &EditorDocument::deletedOnDiskChanged, this, [this](bool deleted) {
        if (deleted)
            m_diskBarChange = DiskChange::Removed;
        else if (m_diskBarChange == DiskChange::Removed)
            m_diskBarChange = DiskChange::None;
        refreshDiskBar();
    });
    connect(m_document, &EditorDocument::originLost, this, &FileEditorWidget::refreshDiskBar);
    connect(m_document, &EditorDocument::originRestored, this, &FileEditorWidget::refreshDiskBar);
    if (LspManager *lsp = m_services.lspManager) {
        m_editRegistry = lsp;
        lsp->addEditorDocument(this);
    }
    // No load is started for a document that already has its text, so no loaded signal would come
    // and the same two steps run here directly. Loading starts after the connections above, or a
    // quick answer would be missed.
    if (!m_document->wasLoaded()) {
        m_document->load();
    } else {
        showDocument();
        emit contentReady(m_path, documentText());
    }
}

FileEditorWidget::~FileEditorWidget()
{
    // Undoes addEditorDocument, so the registry does not keep a pointer to a destroyed page.
    if (m_editRegistry)
        m_editRegistry->removeEditorDocument(this);
}

bool FileEditorWidget::isLoading() const
{
    return m_document->isLoading();
}

bool FileEditorWidget::isDirty() const
{
    return m_document->isDirty();
}

// Null text is allowed for a caller that just asks whether the page can be edited; on false, text
// is left untouched.
bool FileEditorWidget::editorDocumentText(QString *text) const
{
    if (!view || !m_document->isEditable())
        return false;
    if (text)
        *text = documentText();
    return true;
}

// Applies the replacements as one undo step. They run in list order, each on the text the previous
// one left, so offsets measured in one original text hold if the list goes from the end of the
// text to its start.
void FileEditorWidget::applyEditorReplacements(const QList<LspTextReplacement> &replacements)
{
    if (!view || !m_document->isEditable() || replacements.isEmpty())
        return;
    QTextDocument *document = m_document->textDocument();
    // characterCount() includes the final block separator: "abc" counts 4, so 3 is the last valid
    // cursor position, and offsets beyond it are clamped there.
    const qsizetype last = document->characterCount() - 1;
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    for (const LspTextReplacement &r : replacements) {
        cursor.setPosition(int(qBound<qsizetype>(0, r.start, last)));
        cursor.setPosition(int(qBound<qsizetype>(0, r.end, last)), QTextCursor::KeepAnchor);
        cursor.insertText(r.text);
    }
    cursor.endEditBlock();
}

void FileEditorWidget::buildUi()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    pathLabel = new QLabel(this);
    pathLabel->setObjectName(QStringLiteral("fileEditorPath"));
    pathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pathLabel->setMargin(0);
    pathLabel->setTextFormat(Qt::PlainText);

    viewZone = new QWidget(this);
    viewZone->setObjectName(QStringLiteral("editorViewZone"));
    viewZone->hide();
    auto *zoneLayout = new QHBoxLayout(viewZone);
    zoneLayout->setContentsMargins(8, 4, 8, 4);
    zoneLayout->setSpacing(8);
    viewZoneLabel = new QLabel(viewZone);
    viewZoneLabel->setObjectName(QStringLiteral("mutedLabel"));
    viewZoneLabel->setTextFormat(Qt::PlainText);
    jumpButton = new QPushButton(viewZone);
    acceptButton = new QPushButton(viewZone);
    rejectButton = new QPushButton(viewZone);
    for (QPushButton *button : {jumpButton, acceptButton, rejectButton})
        button->setObjectName(QStringLiteral("ghostButton"));
    zoneLayout->addWidget(viewZoneLabel, 1);
    zoneLayout->addWidget(jumpButton);
    zoneLayout->addWidget(acceptButton);
    zoneLayout->addWidget(rejectButton);

    diskBar = new QWidget(this);
    diskBar->setObjectName(QStringLiteral("editorDiskBar"));
    diskBar->hide();
    auto *diskLayout = new QHBoxLayout(diskBar);
    diskLayout->setContentsMargins(8, 4, 8, 4);
    diskLayout->setSpacing(8);
    diskBarLabel = new QLabel(diskBar);
    diskBarLabel->setObjectName(QStringLiteral("editorDiskBarText"));
    diskBarLabel->setTextFormat(Qt::PlainText);
    diskBarLabel->setWordWrap(true);
    diskReloadButton = new QPushButton(diskBar);
    diskReloadButton->setObjectName(QStringLiteral("ghostButton"));
    diskKeepButton = new QPushButton(diskBar);
    diskKeepButton->setObjectName(QStringLiteral("ghostButton"));
    diskLayout->addWidget(diskBarLabel, 1);
    diskLayout->addWidget(diskReloadButton);
    diskLayout->addWidget(diskKeepButton);
    // The notes are cleared before load(), so an old error is not shown again while the new read
    // runs.
    connect(diskReloadButton, &QPushButton::clicked, this, [this] {
        diskBar->hide();
        m_diskBarChange = DiskChange::None;
        m_reloadError.clear();
        m_document->load();
    });
    connect(diskKeepButton, &QPushButton::clicked, this, [this] {
        diskBar->hide();
        m_reloadError.clear();
    });

    // A file too large to edit shows its first part, read-only; this says so above the text.
    partBar = new QLabel(this);
    partBar->setObjectName(QStringLiteral("editorPartBar"));
    partBar->setTextFormat(Qt::PlainText);
    partBar->setWordWrap(true);
    partBar->setMargin(6);
    partBar->hide();

    findBar = new QWidget(this);
    findBar->setObjectName(QStringLiteral("editorFindBar"));
    findBar->hide();
    auto *findLayout = new QVBoxLayout(findBar);
    findLayout->setContentsMargins(8, 4, 8, 4);
    findLayout->setSpacing(4);
    auto *firstRow = new QHBoxLayout;
    auto *secondRow = new QHBoxLayout;
    findLayout->addLayout(firstRow);
    findLayout->addLayout(secondRow);
    findEdit = new QLineEdit(findBar);
    findEdit->setObjectName(QStringLiteral("findQuery"));
    findPrevButton = new QPushButton(findBar);
    findNextButton = new QPushButton(findBar);
    findCloseButton = new QPushButton(findBar);
    matchCaseCheck = new QCheckBox(findBar);
    replaceEdit = new QLineEdit(findBar);
    replaceEdit->setObjectName(QStringLiteral("findQuery"));
    replaceButton = new QPushButton(findBar);
    replaceAllButton = new QPushButton(findBar);
    findStatusLabel = new QLabel(findBar);
    findStatusLabel->setObjectName(QStringLiteral("mutedLabel"));
    for (QPushButton *button : {findPrevButton, findNextButton, findCloseButton, replaceButton, replaceAllButton})
        button->setObjectName(QStringLiteral("ghostButton"));
    firstRow->addWidget(findEdit, 1);
    firstRow->addWidget(findPrevButton);
    firstRow->addWidget(findNextButton);
    firstRow->addWidget(matchCaseCheck);
    firstRow->addWidget(findCloseButton);
    secondRow->addWidget(replaceEdit, 1);
    secondRow->addWidget(replaceButton);
    secondRow->addWidget(replaceAllButton);
    secondRow->addWidget(findStatusLabel);

    view = new CodeEditorView(m_services.themeManager, this);
    view->setObjectName(QStringLiteral("fileEditorView"));

    layout->addWidget(pathLabel);
    layout->addWidget(viewZone);
    layout->addWidget(diskBar);
    layout->addWidget(partBar);
    layout->addWidget(findBar);
    layout->addWidget(view, 1);

    selectionToolbar = new QWidget(this);
    selectionToolbar->setObjectName(QStringLiteral("editorSelectionToolbar"));
    selectionToolbar->hide();
    auto *toolLayout = new QHBoxLayout(selectionToolbar);
    toolLayout->setContentsMargins(4, 2, 4, 2);
    toolLayout->setSpacing(4);
    askButton = new QToolButton(selectionToolbar);
    askButton->setText(tr("Ask"));
    askButton->setAutoRaise(true);
    editButton = new QToolButton(selectionToolbar);
    editButton->setText(tr("Edit"));
    editButton->setAutoRaise(true);
    toolLayout->addWidget(askButton);
    toolLayout->addWidget(editButton);

    const auto makePopup = [this](int maxHeight) {
        auto *popup = new QListWidget(this);
        popup->setObjectName(QStringLiteral("completionPopup"));
        popup->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
        popup->setFocusPolicy(Qt::NoFocus);
        popup->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        popup->setMaximumHeight(maxHeight);
        popup->hide();
        return popup;
    };
    completionPopup = makePopup(220);
    locationPopup = makePopup(260);
    // An open popup holds the keyboard; its keys go through the page's filter like the view's.
    completionPopup->installEventFilter(this);
    locationPopup->installEventFilter(this);

    hoverTimer = new QTimer(this);
    hoverTimer->setSingleShot(true);
    hoverTimer->setInterval(450);
    textChangeTimer = new QTimer(this);
    textChangeTimer->setSingleShot(true);
    textChangeTimer->setInterval(160);

    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    view->setAttribute(Qt::WA_MouseTracking);
    view->viewport()->setAttribute(Qt::WA_MouseTracking);
    view->setTabStopDistance(4 * QFontMetrics(view->font()).horizontalAdvance(QLatin1Char(' ')));
    // Falls through to the next family when one is not installed; the monospace hint covers the
    // case where Courier New is missing as well.
    QFont font(QStringLiteral("IBM Plex Mono"));
    if (!font.exactMatch())
        font = QFont(QStringLiteral("Cascadia Code"));
    if (!font.exactMatch())
        font = QFont(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    font.setPointSize(11);
    view->setFont(font);
    view->installEventFilter(this);
    view->viewport()->installEventFilter(this);
    findEdit->installEventFilter(this);
    replaceEdit->installEventFilter(this);

    // The view lays the text out as the document's loads do on the pool.
    m_document->setTextStyle(EditorDocument::TextStyle{view->document()->defaultFont(),
                                                       view->document()->defaultTextOption(),
                                                       view->document()->documentMargin()});
    {
        // The buffer is the document's; the one the view made for itself goes.
        QPointer<QTextDocument> own = view->document();
        // The text style above is read from the view's own document, so it has to be taken before
        // this call; afterwards view->document() is the shared buffer.
        view->setDocument(m_document->textDocument());
        // The weak pointer is null if setDocument already deleted the old document; the parent
        // check leaves alone one the view does not own.
        if (own && own != m_document->textDocument() && own->parent() == view)
            own->deleteLater();
    }
    highlighter = m_document->highlighter();
    followView(highlighter, view);

    connect(acceptButton, &QPushButton::clicked, this, &FileEditorWidget::acceptPendingWrite);
    connect(rejectButton, &QPushButton::clicked, this, &FileEditorWidget::rejectPendingWrite);
    connect(jumpButton, &QPushButton::clicked, this, &FileEditorWidget::jumpToPendingChange);
    connect(askButton, &QToolButton::clicked, this, [this] {
        publishSelection(tr("Explain this code:\n```\n%1\n```"), false);
    });
    connect(editButton, &QToolButton::clicked, this, [this] {
        publishSelection(tr("Edit this selection in %1:\n```\n%2\n```"), true);
    });
    connect(view, &QPlainTextEdit::copyAvailable, this, &FileEditorWidget::onSelectionAvailable);
    // The bar follows the selection as it grows and the text as it scrolls.
    connect(view, &QPlainTextEdit::selectionChanged, this, [this] {
        if (selectionToolbar->isVisible())
            placeSelectionToolbar();
    });
    connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (selectionToolbar->isVisible())
            placeSelectionToolbar();
    });
    connect(findNextButton, &QPushButton::clicked, this, [this] { findNext(false); });
    connect(findPrevButton, &QPushButton::clicked, this, [this] { findNext(true); });
    connect(replaceButton, &QPushButton::clicked, this, &FileEditorWidget::replaceOne);
    connect(replaceAllButton, &QPushButton::clicked, this, &FileEditorWidget::replaceAll);
    connect(findCloseButton, &QPushButton::clicked, this, &FileEditorWidget::hideFindBar);
    connect(findEdit, &QLineEdit::returnPressed, this, [this] { findNext(false); });

    // The view's own slot is taken off the signal, and applyDiagnosticSelections runs on each
    // cursor move in its place. The call after the connection covers the starting position, for
    // which no signal comes.
    disconnect(view, &QPlainTextEdit::cursorPositionChanged, view, &CodeEditorView::highlightCurrentLine);
    connect(view, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        applyDiagnosticSelections();
        // Lines are reported counting from 1, while blocks count from 0.
        emit cursorLineChanged(m_path, view->textCursor().blockNumber() + 1);
    });
    applyDiagnosticSelections();

    if (m_services.themeManager)
        connect(m_services.themeManager, &ThemeManager::effectiveThemeChanged, this,
                [this](bool) { applyThemeColors(); });

    connect(completionPopup, &QListWidget::itemClicked, this, &FileEditorWidget::applySelectedCompletion);
    connect(locationPopup, &QListWidget::itemClicked, this, &FileEditorWidget::activateSelectedLocation);
    connect(locationPopup, &QListWidget::itemActivated, this, &FileEditorWidget::activateSelectedLocation);
    connect(hoverTimer, &QTimer::timeout, this,
            [this] { requestHoverAt(hoverLine, hoverColumn, hoverGlobalPos); });
    connect(textChangeTimer, &QTimer::timeout, this, [this] {
        if (view)
            emit documentTextChanged(m_path, documentText());
    });

    followPendingReview();
    if (m_services.settings) {
        // Just these three preferences refresh the view zone and the selections; a change to
        // another one returns early.
        connect(m_services.settings, &AppSettings::preferenceChanged, this, [this](const QString &id) {
            if (id != QLatin1String("force_view_zones") && id != QLatin1String("show_view_zone_when_clipped")
                && id != QLatin1String("themed_diff_background"))
                return;
            m_pendingKnown = false;
            refreshViewZone();
            applyDiagnosticSelections();
        });
    }
    connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int) { refreshViewZone(); });
    refreshViewZone();
}

// Runs in the constructor after buildUi and needs the widgets it names to exist. The reload
// button's text depends on the state of the disk bar, so refreshDiskBar corrects it afterwards
// when the bar is up.
void FileEditorWidget::retranslateUi()
{
    pathLabel->setText(FileNameBytes::shownPath(m_path));
    jumpButton->setText(tr("Jump"));
    acceptButton->setText(tr("Accept"));
    rejectButton->setText(tr("Reject"));
    diskReloadButton->setText(tr("Reload"));
    diskKeepButton->setText(tr("Keep My Changes"));
    // isHidden() and not isVisible(): in a background tab a shown bar is not visible, yet its text
    // needs translating.
    if (!diskBar->isHidden())
        refreshDiskBar();
    refreshPartBar();
    findEdit->setPlaceholderText(tr("Find"));
    findPrevButton->setText(tr("Prev"));
    findNextButton->setText(tr("Next"));
    findCloseButton->setText(tr("Close"));
    matchCaseCheck->setText(tr("Match case"));
    replaceEdit->setPlaceholderText(tr("Replace"));
    replaceButton->setText(tr("Replace"));
    replaceAllButton->setText(tr("Replace all"));
    refreshViewZone();
}

void FileEditorWidget::applyThemeColors()
{
    view->applyThemeColors();
    recomputeDiagnosticSelections();
    m_pendingKnown = false;
    applyDiagnosticSelections();
}

// True says that a load was started; how it ends arrives through loaded or reloadFailed.
bool FileEditorWidget::loadFromDisk()
{
    m_document->load();
    return true;
}

bool FileEditorWidget::reloadIfClean()
{
    if (isDirty())
        return false;
    return loadFromDisk();
}

bool FileEditorWidget::forceReload()
{
    // A language server rewrote the file while the user kept typing: the newer text stays,
    // dirty, and the next save writes it.
    if (editedSinceLspSync())
        return false;
    return loadFromDisk();
}

// Remembers the edit count at which the server got the text and returns it as the token for
// endLspEdit. Each begin needs its own end: two edits begun at count 12 store 12 twice, and
// removeOne takes out one.
quint64 FileEditorWidget::beginLspEdit()
{
    m_lspEditSyncs.append(m_document->editCount());
    return m_document->editCount();
}

void FileEditorWidget::endLspEdit(quint64 syncedAt)
{
    m_lspEditSyncs.removeOne(syncedAt);
}

// With 12 stored and the count at 13, the text has changed since the sync and forceReload
// declines. With nothing stored the answer is false.
bool FileEditorWidget::editedSinceLspSync() const
{
    for (quint64 syncedAt : m_lspEditSyncs)
        if (m_document->editCount() != syncedAt)
            return true;
    return false;
}

void FileEditorWidget::onLoadStarted()
{
    // Text typed during a load would be lost when the new content arrives, so the view is locked
    // until showDocument sets the state from isEditable().
    setViewReadOnly(view, true);
    // The first load shows that it runs, from the start of the page.
    if (!m_document->diskVersion().known) {
        if (m_colourTimer)
            m_colourTimer->stop();
        view->moveCursor(QTextCursor::Start);
    }
    diskBar->hide();
    m_diskBarChange = DiskChange::None;
    m_reloadError.clear();
}

// Brings the view in line with the document, after a load or for one that was already open. Cursor
// and colouring start over when the document has a new buffer; with the same buffer the reader's
// position stays.
void FileEditorWidget::showDocument()
{
    QTextDocument *buffer = m_document->textDocument();
    const bool replaced = view->document() != buffer;
    // The highlighter goes with the buffer, so both are exchanged together.
    if (replaced) {
        view->setDocument(buffer);
        highlighter = m_document->highlighter();
        followView(highlighter, view);
    }
    setViewReadOnly(view, !m_document->isEditable());
    if (replaced) {
        view->updateLineNumberAreaWidth(0);
        view->moveCursor(QTextCursor::Start);
        startColouring();
    } else if (m_colourTimer && !m_document->isEditable() && !m_document->diskVersion().known) {
        // A message in place of the file: nothing to colour.
        m_colourTimer->stop();
    }
    // Carries out a gotoLine that came during loading. The stored line is cleared first, and the
    // request is dropped when the load brought no file contents.
    if (m_pendingGotoLine > 0 && !m_document->isLoading()) {
        const int line = std::exchange(m_pendingGotoLine, 0);
        if (m_document->diskVersion().known)
            gotoLine(line, m_pendingGotoColumn);
    }
    m_pendingKnown = false;
    recomputeDiagnosticSelections();
    applyDiagnosticSelections();
    refreshViewZone();
    refreshDiskBar();
    refreshPartBar();
}

// Colours the first screenful at once and leaves the rest to a zero-interval timer, which lets the
// event loop handle input between slices. m_colourNext is the block number to go on with, -1 when
// the text is finished.
void FileEditorWidget::startColouring()
{
    if (!m_colourTimer) {
        m_colourTimer = new QTimer(this);
        m_colourTimer->setInterval(0);
        connect(m_colourTimer, &QTimer::timeout, this, &FileEditorWidget::colourSlice);
    }
    m_colourNext = 0;
    if (!highlighter)
        return;
    // The first screenful, as the view will show it after the layout settles.
    QTextBlock block = view->document()->firstBlock();
    const int lineHeight = qMax(1, QFontMetrics(view->font()).lineSpacing());
    // The viewport may still be small before the first layout, hence at least 1200 pixels: with
    // lines of 18 that is 66 + 2 = 68 lines.
    const int onScreen = qMax(view->viewport()->height(), 1200) / lineHeight + 2;
    // The result is the block to continue with, invalid when no text is left.
    block = highlighter->highlightBlocks(block, onScreen);
    m_colourNext = block.isValid() ? block.blockNumber() : -1;
    if (m_colourNext >= 0)
        m_colourTimer->start();
}

// Looks the block up by number on each run, since edits between slices can remove blocks; a number
// past the end gives an invalid block and ends the work.
void FileEditorWidget::colourSlice()
{
    QTextBlock block = m_colourNext >= 0 && highlighter ? view->document()->findBlockByNumber(m_colourNext)
                                                        : QTextBlock();
    QElapsedTimer budget;
    budget.start();
    while (block.isValid()) {
        // Time is checked after each batch of 64 blocks, so a slice stops at the first batch that
        // brings it to 8 ms.
        block = highlighter->highlightBlocks(block, 64);
        if (budget.elapsed() >= 8)
            break;
    }
    m_colourNext = block.isValid() ? block.blockNumber() : -1;
    if (m_colourNext < 0)
        m_colourTimer->stop();
}

// True means that a write was started, not that it succeeded; failures are shown by startWrite.
bool FileEditorWidget::writeToDisk()
{
    return writeToDiskImpl(false);
}

bool FileEditorWidget::writeToDiskImpl(bool blocking)
{
    if (blocking)
        return writeAndWait(false) == WriteEnd::Saved;
    if (!view || !m_document->isEditable())
        return false;
    if (!m_document->hasOrigin()) {
        PlainMessageBox::warning(this, tr("Save failed"), m_document->originLostMessage());
        return false;
    }
    // The limit is compared with the encoded bytes, since that is what the file will hold.
    const QByteArray bytes = m_document->encodedText();
    if (bytes.size() > kMaxEditorBytes && !confirmLargeSave(bytes.size()))
        return false;
    startWrite(bytes, false, false, [](WriteEnd) {});
    return true;
}

// Blocks the caller but keeps events running. With keepUnreachable, an unreachable host comes back
// as HostUnreachable without a dialog; otherwise it is reported like other failures.
FileEditorWidget::WriteEnd FileEditorWidget::writeAndWait(bool keepUnreachable)
{
    if (!view || !m_document->isEditable())
        return WriteEnd::Failed;
    if (!m_document->hasOrigin()) {
        PlainMessageBox::warning(this, tr("Save failed"), m_document->originLostMessage());
        return WriteEnd::Failed;
    }
    const QByteArray bytes = m_document->encodedText();
    if (bytes.size() > kMaxEditorBytes && !confirmLargeSave(bytes.size()))
        return WriteEnd::Failed;
    QEventLoop loop;
    // Shared with the callback, which can run after this function has returned if the loop was
    // ended from elsewhere; the QPointer is null then, so quit() is not called on a dead loop.
    auto result = std::make_shared<std::optional<WriteEnd>>();
    QPointer<QEventLoop> waiting(&loop);
    startWrite(bytes, false, keepUnreachable, [result, waiting](WriteEnd end) {
        *result = end;
        if (waiting)
            waiting->quit();
    });
    // The save may finish before startWrite returns. quit() has no effect on a loop that is not
    // running yet, so exec() would then wait for good.
    if (!result->has_value())
        loop.exec();
    // A loop that ended without a result counts as a failed write. No member is touched after the
    // loop, because the page may be destroyed while it runs.
    return result->value_or(WriteEnd::Failed);
}

bool FileEditorWidget::confirmLargeSave(qint64 size)
{
    QMessageBox box(this);
    box.setObjectName(QStringLiteral("largeSaveQuestion"));
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(tr("Save Large File"));
    box.setTextFormat(Qt::PlainText);
    box.setText(tr("After this save %1 is %2, larger than the 2 MiB the editor opens for editing. The next "
                   "time it opens, it opens read-only.\n\nSave anyway?")
                    .arg(fileName(), sizeText(size)));
    box.setStandardButtons(QMessageBox::Save | QMessageBox::Cancel);
    // Enter and Escape both cancel by default, so an oversized file is written after an explicit
    // choice.
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Save;
}

// Returns the pressed button: Save writes over the file, Discard means reload, Cancel leaves
// everything as it is. A deleted file gets no reload choice, as there is nothing to read.
int FileEditorWidget::askChangedOnDisk(DiskChange change)
{
    QMessageBox box(this);
    box.setObjectName(QStringLiteral("changedOnDiskQuestion"));
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(tr("File Changed on Disk"));
    box.setTextFormat(Qt::PlainText);
    if (change == DiskChange::Removed) {
        box.setText(tr("%1 was deleted on disk after you opened it.\n\nSave your text as the file again?")
                        .arg(fileName()));
        box.setStandardButtons(QMessageBox::Save | QMessageBox::Cancel);
    } else {
        box.setText(tr("%1 was changed on disk after you opened it.\n\nOverwrite that change with your text, or "
                       "reload the file and drop your edits?")
                        .arg(fileName()));
        box.setStandardButtons(QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
        box.button(QMessageBox::Discard)->setText(tr("Reload"));
        // Reloading reads the file again: not the bin the style draws on a discard button.
        box.button(QMessageBox::Discard)->setIcon(QIcon());
    }
    box.button(QMessageBox::Save)->setText(tr("Overwrite"));
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    return box.exec();
}

// The callback calls finish once on each path, or hands it to the second write; writeAndWait would
// stay in its loop if a path missed it. The page is held weakly, since it may be closed before the
// save ends.
void FileEditorWidget::startWrite(const QByteArray &bytes, bool overwrite, bool keepUnreachable,
                                  std::function<void(WriteEnd)> finish)
{
    QPointer<FileEditorWidget> self(this);
    m_document->save(bytes, overwrite, [self, bytes, keepUnreachable,
                                        finish](const EditorDocument::SaveOutcome &outcome) {
        if (outcome.ok) {
            finish(WriteEnd::Saved);
            return;
        }
        // Checked before the page itself, so the waiting caller learns of the host even if the
        // page is gone.
        if (outcome.unreachable && keepUnreachable) {
            finish(WriteEnd::HostUnreachable);
            return;
        }
        // Another save answers for this one (and asks what its outcome calls for).
        if (!self || outcome.stale) {
            finish(WriteEnd::Failed);
            return;
        }
        switch (outcome.change) {
        case DiskChange::Changed:
        case DiskChange::Removed: {
            const int answer = self->askChangedOnDisk(outcome.change);
            // The question runs its own event loop, so the page may have been destroyed while it
            // was open.
            if (!self) {
                finish(WriteEnd::Failed);
            } else if (answer == QMessageBox::Save) {
                // The same bytes go out again, this time with overwrite set, since the user agreed
                // to it.
                self->startWrite(bytes, true, keepUnreachable, finish);
            } else {
                // Reloading and cancelling both leave the text unwritten, so both report Failed;
                // maybeSave then returns false and its caller does not go on as if the text were
                // saved.
                if (answer == QMessageBox::Discard)
                    self->m_document->load();
                finish(WriteEnd::Failed);
            }
            return;
        }
        case DiskChange::Link:
            PlainMessageBox::warning(self, tr("Save failed"),
                                     tr("%1 was replaced by a symbolic link after you opened it; the save was "
                                        "refused. Your text stays here.")
                                         .arg(self->fileName()),
                                     QMessageBox::Ok);
            finish(WriteEnd::Failed);
            return;
        case DiskChange::Refused:
            PlainMessageBox::warning(self, tr("Save failed"),
                                     tr("%1 no longer leads to a file inside the folder it was opened in (a folder "
                                        "on its way was replaced by a link); the save was refused. Your text "
                                        "stays here.")
                                         .arg(self->fileName()),
                                     QMessageBox::Ok);
            finish(WriteEnd::Failed);
            return;
        default:
            break;
        }
        // Reached for failures that are not a conflict with the disk, including an unreachable
        // host when the caller did not ask to be told of it.
        PlainMessageBox::warning(self, tr("Save failed"),
                                 outcome.error.isEmpty() ? tr("Write failed") : outcome.error, QMessageBox::Ok);
        finish(WriteEnd::Failed);
    });
}

// Notices that come during the page's own load or save are dropped, since both deal with the same
// file and report their own outcome.
void FileEditorWidget::onChangedOnDisk(DiskChange change)
{
    // A clean document reloads by itself; this is news for unsaved edits.
    if (!view || m_document->isLoading() || m_document->isSaving())
        return;
    m_diskBarChange = change;
    refreshDiskBar();
}

// One bar serves three conditions, in this order: the origin is lost, the last reload failed, the
// file changed or was deleted on disk. Each branch that shows the bar sets both buttons, because
// an earlier state may have hidden or renamed them.
void FileEditorWidget::refreshDiskBar()
{
    if (!m_document->hasOrigin()) {
        diskBarLabel->setText(m_document->originLostMessage());
        diskReloadButton->hide();
        diskKeepButton->hide();
        // Without unsaved text the note stays away; the dirtyChanged handler calls this again when
        // that changes.
        diskBar->setVisible(isDirty());
        return;
    }
    if (!m_reloadError.isEmpty()) {
        // The reason is a sentence of its own; its full stop is the one the text adds.
        QString reason = m_reloadError.trimmed();
        // "Access denied..." loses all its trailing stops and gets one back from the sentence.
        while (reason.endsWith(QLatin1Char('.')))
            reason.chop(1);
        diskBarLabel->setText(tr("The file could not be read again: %1. The text shown is the one read before.")
                                  .arg(reason));
        diskReloadButton->setText(tr("Try Again"));
        diskReloadButton->show();
        // Nothing of the user's to keep in a tab without edits.
        diskKeepButton->setVisible(isDirty());
        diskBar->show();
        return;
    }
    diskReloadButton->setText(tr("Reload"));
    if (m_diskBarChange == DiskChange::None) {
        diskBar->hide();
        return;
    }
    diskBarLabel->setText(m_diskBarChange == DiskChange::Removed
                              ? tr("This file was deleted on disk. Your text is kept; saving writes it again.")
                              : tr("This file changed on disk. Reload it to see the change (your edits are "
                                   "dropped), or keep your text; saving asks before it overwrites."));
    // A deleted file has nothing to reload, and its text is kept without asking, so neither button
    // is shown.
    diskReloadButton->setVisible(m_diskBarChange != DiskChange::Removed);
    diskKeepButton->setVisible(m_diskBarChange != DiskChange::Removed);
    diskBar->show();
}

void FileEditorWidget::refreshPartBar()
{
    const EditorDocument::ShownPart part = m_document->shownPart();
    if (part.fileSize <= 0) {
        partBar->hide();
        return;
    }
    partBar->setText(tr("%1 is %2, larger than the 2 MiB the editor opens for editing. Shown read-only: the first "
                        "%3.")
                         .arg(fileName(), sizeText(part.fileSize), sizeText(part.shownBytes)));
    partBar->show();
}

bool FileEditorWidget::save()
{
    return saveWithFormatOnSave();
}

// True means the save was taken on, not that the file is written. Formatting applies to a local
// file in a language served by clangd, through a backend that is not direct; the rest is written
// as it is.
bool FileEditorWidget::saveWithFormatOnSave()
{
    if (!view || !m_document->isEditable())
        return false;
    // The write that ends the formatting takes the text as it is then: this save with it.
    if (formatOnSaveBusy)
        return true;
    LspManager *lsp = m_services.lspManager;
    const DocumentIo io = m_document->io();
    if (!lsp || !io.backendRef() || io.isDirect() || m_document->location().isRemote()
        || LspManager::serverIdForLanguage(LspManager::languageIdForPath(m_path)) != QLatin1String("clangd"))
        return writeToDisk();
    // A save rewrites lines the user did not touch only where the project chose a style.
    formatOnSaveBusy = true;
    const QString path = m_path;
    // The worker captures this shared pointer, so the backend lives until the check is done,
    // whatever happens to the page.
    const std::shared_ptr<IFileBackend> backend = io.backendRef();
    const QStringList roots = backend->root().isEmpty() ? QStringList() : QStringList{backend->root()};
    AsyncWork::runOn(
        DocumentPool::poolFor(io), this,
        [path, roots, backend] { return LspManager::formatsOnSave(path, roots, backend.get()); },
        [this, path](bool formats) {
            // By the time the worker answers, the page may have been retargeted or become
            // read-only; then the text is written unformatted, or writeToDisk refuses.
            if (!formats || path != m_path || !view || !m_document->isEditable()) {
                // Cleared on this way out before writing; left set, later saves would return true
                // without writing anything.
                formatOnSaveBusy = false;
                writeToDisk();
                return;
            }
            formatThenWrite();
        });
    return true;
}

void FileEditorWidget::formatThenWrite()
{
    LspManager *lsp = m_services.lspManager;
    if (!lsp) {
        formatOnSaveBusy = false;
        writeToDisk();
        return;
    }
    // The server gets the current text first, so that it formats what is on screen and not an
    // older state.
    lsp->documentChanged(m_path, documentText());
    const quint64 syncedAt = beginLspEdit();
    QPointer<FileEditorWidget> self(this);
    // The callback does not look at the success flag: the write follows whether formatting worked
    // or not, so a server failure does not cost the user the save.
    lsp->requestFormatDocument(m_path, [self, syncedAt](bool, const QString &) {
        if (!self)
            return;
        self->formatOnSaveBusy = false;
        self->endLspEdit(syncedAt);
        self->writeToDisk();
    });
}

// True means the page may close. Saving waits for the write and gives true if the file was
// written; it goes past the formatting, which is asynchronous. Discarding gives true without
// touching the text.
bool FileEditorWidget::maybeSave()
{
    if (!isDirty())
        return true;
    const QMessageBox::StandardButton answer = PlainMessageBox::question(
        this, tr("Unsaved changes"), tr("Save changes to %1?").arg(fileName()),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    if (answer == QMessageBox::Save)
        return writeToDiskImpl(true);
    if (answer == QMessageBox::Discard)
        return true;
    return false;
}

// Paths are compared cleaned, so "/a/./b.cpp" counts as "/a/b.cpp" and changes nothing.
void FileEditorWidget::retargetPath(const QString &path)
{
    const QString cleaned = QDir::cleanPath(path);
    if (cleaned.isEmpty() || cleaned == m_path)
        return;
    m_path = cleaned;
    // The document follows the file to its new place (a load in flight for the old path
    // starts over).
    m_services.documents->follow(m_document, m_path);
    // What was shown from the old path is refreshed: the label, the view zone and the part bar,
    // which names the file.
    pathLabel->setText(FileNameBytes::shownPath(m_path));
    m_pendingKnown = false;
    refreshViewZone();
    refreshPartBar();
}

QString FileEditorWidget::fileName() const
{
    return fileBackendName(m_path);
}

QString FileEditorWidget::documentText() const
{
    return m_document->text();
}

// Line and column count from 1. During a load the request is stored, the latest replacing an
// earlier one, and showDocument carries it out; a line past the end goes to the last.
void FileEditorWidget::gotoLine(int line, int column)
{
    if (!view || line <= 0)
        return;
    if (m_document->isLoading()) {
        m_pendingGotoLine = line;
        m_pendingGotoColumn = column;
        return;
    }
    QTextBlock block = view->document()->findBlockByNumber(line - 1);
    if (!block.isValid())
        block = view->document()->lastBlock();
    // length() counts the block separator, so "abc" has length 4 and last is 3, the end of the
    // line. Column 1 gives offset 0, column 99 gives 3, and column 0 would give -1 and is raised
    // to 0.
    const int last = qMax(0, block.length() - 1);
    const int offset = qMax(0, qMin(last, column - 1));
    QTextCursor cursor(block);
    cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, offset);
    view->setTextCursor(cursor);
    view->centerCursor();
    view->setFocus(Qt::OtherFocusReason);
}

// Reports the position in the numbering gotoLine takes, counting from 1; either pointer may be
// null.
void FileEditorWidget::cursorLineColumn(int *line, int *column) const
{
    const QTextCursor cursor = view->textCursor();
    if (line)
        *line = cursor.blockNumber() + 1;
    if (column)
        *column = cursor.positionInBlock() + 1;
}
