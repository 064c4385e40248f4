#include "ui/editor/FileEditorWidget.h"

#include "agent/SkillsProvider.h"
#include "app/VorlixApp.h"
#include "core/AsyncWork.h"
#include "core/FileReadLimits.h"
#include "lsp/LspManager.h"
#include "settings/AppSettings.h"
#include "tools/edit/StrReplaceEngine.h"
#include "ui/editor/CodeEditorView.h"
#include "ui/editor/CodeSyntaxHighlighter.h"
#include "ui/editor/DocumentManager.h"
#include "ui/editor/EditorDocument.h"
#include "ui/workbench/BrandPalette.h"
#include "ui/workbench/PlainMessageBox.h"
#include "ui/workbench/ThemeManager.h"
#include "workspace/IFileBackend.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/WorkspaceService.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextDocumentLayout>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>
#include <optional>

namespace {

constexpr qint64 kMaxEditorBytes = FileReadLimits::kEditorOpenBytes;
const QByteArray kUtf8Bom("\xEF\xBB\xBF");

// Of a file above the limit, this much is shown (read-only).
constexpr qint64 kShownPartBytes = 1048576;

QString sizeText(qint64 bytes)
{
    if (bytes >= 1000 * 1024)
        return QCoreApplication::translate("FileEditorWidget", "%1 MiB").arg(double(bytes) / 1048576.0, 0, 'f', 1);
    return QCoreApplication::translate("FileEditorWidget", "%1 KiB").arg((bytes + 1023) / 1024);
}

// What the pool hands over with a successful load: a document built and highlighted there,
// owned by nobody until the page adopts it; dropped results let it go.
struct PreparedDocument
{
    QTextDocument *document = nullptr;
    CodeSyntaxHighlighter *highlighter = nullptr;
    ~PreparedDocument()
    {
        if (document)
            document->deleteLater();
    }
};

// Tells the highlighter which lines `view` shows, so they are coloured first after an edit.
void followView(CodeSyntaxHighlighter *highlighter, CodeEditorView *view)
{
    QPointer<CodeEditorView> guard(view);
    highlighter->setVisibleLines([guard]() -> std::pair<QTextBlock, int> {
        if (!guard || !guard->isVisible())
            return {QTextBlock(), 0};
        const int lineHeight = qMax(1, QFontMetrics(guard->font()).lineSpacing());
        return {guard->cursorForPosition(QPoint(0, 0)).block(),
                guard->viewport()->height() / lineHeight + 2};
    });
}

} // namespace

FileEditorWidget::FileEditorWidget(const QString &path, QWidget *parent)
    : QWidget(parent)
    , m_path(path)
{
    setObjectName(QStringLiteral("fileEditor"));
    // The file's origin is taken here, once: every later load and save goes there.
    m_document = DocumentManager::instance()->open(m_path, this);
    connect(m_document, &EditorDocument::changedOnDisk, this, &FileEditorWidget::onChangedOnDisk);
    connect(m_document, &EditorDocument::originLost, this, &FileEditorWidget::onOriginLost);
    buildUi();
    retranslateUi();
    VorlixApp *app = VorlixApp::instance();
    if (LspManager *lsp = app ? app->lspManager() : nullptr) {
        m_editRegistry = lsp;
        lsp->addEditorDocument(this);
    }
    loadFromDiskAsync();
}

FileEditorWidget::~FileEditorWidget()
{
    if (m_editRegistry)
        m_editRegistry->removeEditorDocument(this);
}

bool FileEditorWidget::editorDocumentText(QString *text) const
{
    if (!view || view->isReadOnly())
        return false;
    if (text)
        *text = documentText();
    return true;
}

void FileEditorWidget::applyEditorReplacements(const QList<LspTextReplacement> &replacements)
{
    if (!view || view->isReadOnly() || replacements.isEmpty())
        return;
    QTextDocument *document = view->document();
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
    connect(diskReloadButton, &QPushButton::clicked, this, [this] {
        diskBar->hide();
        reloadDroppingEdits();
    });
    connect(diskKeepButton, &QPushButton::clicked, diskBar, &QWidget::hide);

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

    view = new CodeEditorView(this);
    view->setObjectName(QStringLiteral("fileEditorView"));

    layout->addWidget(pathLabel);
    layout->addWidget(viewZone);
    layout->addWidget(diskBar);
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

    highlighter = new CodeSyntaxHighlighter(view->document());
    highlighter->setLanguage(CodeSyntaxHighlighter::languageFromPath(m_path));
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
    connect(view, &QPlainTextEdit::textChanged, this, [this] {
        // Colouring reports a change of the text too; only an edit counts.
        if (suppressTextChange || (highlighter && highlighter->markingDirty()))
            return;
        ++m_editCount;
        textChangeTimer->start();
        DocumentManager::instance()->noteEdited(m_document);
    });
    // Unsaved means away from the saved state on the undo stack: undoing back to it is clean.
    connect(view, &QPlainTextEdit::modificationChanged, this, [this](bool modified) {
        if (!suppressTextChange)
            setDirty(modified);
    });
    connect(findNextButton, &QPushButton::clicked, this, [this] { findNext(false); });
    connect(findPrevButton, &QPushButton::clicked, this, [this] { findNext(true); });
    connect(replaceButton, &QPushButton::clicked, this, &FileEditorWidget::replaceOne);
    connect(replaceAllButton, &QPushButton::clicked, this, &FileEditorWidget::replaceAll);
    connect(findCloseButton, &QPushButton::clicked, this, &FileEditorWidget::hideFindBar);
    connect(findEdit, &QLineEdit::returnPressed, this, [this] { findNext(false); });

    disconnect(view, &QPlainTextEdit::cursorPositionChanged, view, &CodeEditorView::highlightCurrentLine);
    connect(view, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        applyDiagnosticSelections();
        emit cursorLineChanged(m_path, view->textCursor().blockNumber() + 1);
    });
    applyDiagnosticSelections();

    VorlixApp *app = VorlixApp::instance();
    if (app && app->themeManager())
        connect(app->themeManager(), &ThemeManager::effectiveThemeChanged, this,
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

    if (app && app->pendingWrites()) {
        connect(app->pendingWrites(), &PendingWritesStore::stagedChanged, this,
                [this](const QString &changed) {
                    if (QFileInfo(changed).absoluteFilePath() != QFileInfo(m_path).absoluteFilePath())
                        return;
                    m_pendingKnown = false;
                    refreshViewZone();
                    applyDiagnosticSelections();
                });
    }
    if (app && app->settings()) {
        connect(app->settings(), &AppSettings::preferenceChanged, this, [this](const QString &id) {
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

void FileEditorWidget::retranslateUi()
{
    pathLabel->setText(m_path);
    jumpButton->setText(tr("Jump"));
    acceptButton->setText(tr("Accept"));
    rejectButton->setText(tr("Reject"));
    diskReloadButton->setText(tr("Reload"));
    diskKeepButton->setText(tr("Keep My Changes"));
    if (!diskBar->isHidden())
        refreshDiskBar();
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

bool FileEditorWidget::loadFromDisk()
{
    loadFromDiskAsync();
    return true;
}

bool FileEditorWidget::reloadIfClean()
{
    if (dirty)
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

quint64 FileEditorWidget::beginLspEdit()
{
    m_lspEditSyncs.append(m_editCount);
    return m_editCount;
}

void FileEditorWidget::endLspEdit(quint64 syncedAt)
{
    m_lspEditSyncs.removeOne(syncedAt);
}

bool FileEditorWidget::editedSinceLspSync() const
{
    for (quint64 syncedAt : m_lspEditSyncs)
        if (m_editCount != syncedAt)
            return true;
    return false;
}

bool FileEditorWidget::readsLocally() const
{
    return m_document->origin().direct;
}

void FileEditorWidget::showLoadMessage(const QString &text)
{
    if (m_colourTimer)
        m_colourTimer->stop();
    suppressTextChange = true;
    view->setPlainText(text);
    view->document()->setModified(false);
    view->setReadOnly(true);
}

void FileEditorWidget::loadFromDiskAsync()
{
    // The worker holds the origin's backend for as long as it reads.
    const DocumentIo io = m_document->io();
    if (!io.isValid()) {
        showLoadMessage(tr("// Unable to open file:\n// File backend missing"));
        m_document->setTextDocument(view->document(), false);
        suppressTextChange = false;
        setDirty(false);
        emit contentReady(m_path, documentText());
        return;
    }

    const quint64 generation = ++loadGeneration;
    const QString path = m_path;
    showLoadMessage(tr("// Loading\u2026"));
    m_document->setTextDocument(view->document(), false);
    diskBar->hide();
    m_loading = true;

    // The loaded text is laid out and coloured on the pool, in a document like the view's.
    QTextDocument *current = view->document();
    const QFont font = current->defaultFont();
    const QTextOption option = current->defaultTextOption();
    const qreal margin = current->documentMargin();
    const CodeSyntaxHighlighter::Language language = CodeSyntaxHighlighter::languageFromPath(path);
    const BrandPalette palette = BrandPalette::current();
    const bool dark = BrandPalette::isDark();
    QThread *guiThread = thread();

    struct Outcome
    {
        LoadResult result;
        std::shared_ptr<PreparedDocument> prepared;
    };

    AsyncWork::run(
        this,
        [io, font, option, margin, language, palette, dark, guiThread, name = fileName()]() {
            Outcome outcome;
            LoadResult &result = outcome.result;
            const FileStat stat = io.stat();
            if (!stat.errorCode.isEmpty() && stat.errorCode != QLatin1String("path_outside_workspace")) {
                result.error = stat.errorMessage;
            } else if (!stat.exists || !stat.isFile) {
                result.notFound = true;
            } else if (stat.size > kMaxEditorBytes) {
                // Too large to edit: its first part, read-only, with a line saying so.
                const FileIoResult read = io.read(kShownPartBytes);
                if (!read.ok) {
                    result.error = read.errorMessage;
                } else if (read.data.contains('\0')) {
                    result.binary = true;
                } else {
                    QByteArray part = read.data;
                    // Whole lines only, so no character is cut in two.
                    const qsizetype lastBreak = part.lastIndexOf('\n');
                    if (lastBreak >= 0)
                        part.truncate(lastBreak + 1);
                    result.ok = true;
                    result.partial = true;
                    result.bytes = QCoreApplication::translate(
                                       "FileEditorWidget",
                                       "// %1 is %2, larger than the 2 MiB the editor opens for editing. "
                                       "Shown read-only: the first %3.\n")
                                       .arg(name, sizeText(stat.size), sizeText(part.size()))
                                       .toUtf8()
                                   + part;
                }
            } else {
                // No more than the limit is asked for: a host refuses a longer read.
                // A file that grew past it since the stat does not reach its end.
                const FileIoResult read = io.read(kMaxEditorBytes);
                if (!read.ok)
                    result.error = read.errorMessage;
                else if (read.data.size() > kMaxEditorBytes || (read.data.size() == kMaxEditorBytes && !read.eof))
                    result.tooLarge = true;
                else if (read.data.contains('\0'))
                    result.binary = true;
                else {
                    result.ok = true;
                    result.bytes = read.data;
                    result.disk = io.versionOf(stat, read.data);
                }
            }
            if (!result.ok)
                return outcome;

            QString error;
            const QString text = StrReplaceEngine::decodeUtf8WorkspaceBytes(result.bytes, &error);
            if (!error.isEmpty()) {
                result.ok = false;
                result.error = error;
                return outcome;
            }
            result.byteOrderMark = result.bytes.startsWith(kUtf8Bom);
            result.bytes.clear();
            auto prepared = std::make_shared<PreparedDocument>();
            auto *document = new QTextDocument;
            document->setDocumentLayout(new QPlainTextDocumentLayout(document));
            document->setDefaultFont(font);
            document->setDefaultTextOption(option);
            document->setDocumentMargin(margin);
            // Attached while empty, and deaf while the text goes in: the page colours the
            // lines itself once the document is shown, those on screen first.
            auto *documentHighlighter = new CodeSyntaxHighlighter(document, palette, dark);
            documentHighlighter->setLanguage(language);
            document->blockSignals(true);
            document->setPlainText(text);
            document->setModified(false);
            document->blockSignals(false);
            documentHighlighter->presetBlockStates();
            document->moveToThread(guiThread);
            prepared->document = document;
            prepared->highlighter = documentHighlighter;
            outcome.prepared = prepared;
            return outcome;
        },
        [this, generation, path, accent = palette.accent, dark](Outcome outcome) {
            if (generation != loadGeneration || path != m_path)
                return;
            if (outcome.prepared) {
                // The theme may have changed while the pool coloured the text.
                if (BrandPalette::isDark() != dark || BrandPalette::current().accent != accent)
                    outcome.prepared->highlighter->applyPalette();
                outcome.result.document = outcome.prepared->document;
                outcome.result.documentHighlighter = outcome.prepared->highlighter;
                outcome.prepared->document = nullptr;
            }
            applyLoadResult(std::move(outcome.result));
        });
}

void FileEditorWidget::applyLoadResult(LoadResult result)
{
    suppressTextChange = true;
    if (result.ok && result.document) {
        // The view deletes a document it made itself; one we gave it is ours to drop.
        QPointer<QTextDocument> old = view->document();
        result.document->setParent(view);
        // Lines laid out on the pool hold that thread's font engines; lay them out again here.
        result.document->markContentsDirty(0, result.document->characterCount());
        view->setDocument(result.document);
        if (old && old != result.document && old->parent() == view)
            old->deleteLater();
        highlighter = result.documentHighlighter;
        followView(highlighter, view);
        m_byteOrderMark = result.byteOrderMark;
        view->setReadOnly(result.partial);
        view->updateLineNumberAreaWidth(0);
        view->moveCursor(QTextCursor::Start);
        startColouring();
        if (m_pendingGotoLine > 0) {
            m_loading = false;
            gotoLine(m_pendingGotoLine, m_pendingGotoColumn);
        }
    } else {
        QString message;
        if (result.tooLarge)
            message = tr("// File too large to open in editor (>2 MiB).\n// %1").arg(m_path);
        else if (result.binary)
            message = tr("// Binary file cannot be edited here.\n// %1").arg(m_path);
        else if (result.notFound)
            message = tr("// Unable to open file:\n// File not found");
        else
            message = tr("// Unable to open file:\n// %1")
                          .arg(result.error.isEmpty() ? tr("Read failed") : result.error);
        m_byteOrderMark = false;
        if (m_colourTimer)
            m_colourTimer->stop();
        view->setPlainText(message);
        view->document()->setModified(false);
        view->setReadOnly(true);
    }
    view->document()->setModified(false);
    suppressTextChange = false;
    m_loading = false;
    m_pendingGotoLine = 0;
    m_document->setTextDocument(view->document(), !view->isReadOnly());
    m_document->setDiskVersion(result.ok && !result.partial ? result.disk : DiskVersion());
    if (result.ok && !result.partial)
        DocumentManager::instance()->watch(m_document);
    m_pendingKnown = false;
    recomputeDiagnosticSelections();
    applyDiagnosticSelections();
    refreshViewZone();
    setDirty(false);
    emit contentReady(m_path, documentText());
}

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
    const int onScreen = qMax(view->viewport()->height(), 1200) / lineHeight + 2;
    block = highlighter->highlightBlocks(block, onScreen);
    m_colourNext = block.isValid() ? block.blockNumber() : -1;
    if (m_colourNext >= 0)
        m_colourTimer->start();
}

void FileEditorWidget::colourSlice()
{
    QTextBlock block = m_colourNext >= 0 && highlighter ? view->document()->findBlockByNumber(m_colourNext)
                                                        : QTextBlock();
    QElapsedTimer budget;
    budget.start();
    while (block.isValid()) {
        block = highlighter->highlightBlocks(block, 64);
        if (budget.elapsed() >= 8)
            break;
    }
    m_colourNext = block.isValid() ? block.blockNumber() : -1;
    if (m_colourNext < 0)
        m_colourTimer->stop();
}

bool FileEditorWidget::writeToDisk()
{
    return writeToDiskImpl(false);
}

bool FileEditorWidget::writeToDiskImpl(bool blocking)
{
    if (!view || view->isReadOnly())
        return false;
    if (!m_document->hasOrigin()) {
        PlainMessageBox::warning(this, tr("Save failed"), m_document->originLostMessage());
        return false;
    }
    QByteArray bytes = documentText().toUtf8();
    if (m_byteOrderMark)
        bytes.prepend(kUtf8Bom);
    if (bytes.size() > kMaxEditorBytes && !confirmLargeSave(bytes.size()))
        return false;
    const quint64 generation = ++saveGeneration;
    if (!blocking) {
        startWrite(bytes, generation, false, [](bool) {});
        return true;
    }
    QEventLoop loop;
    auto result = std::make_shared<std::optional<bool>>();
    QPointer<QEventLoop> waiting(&loop);
    startWrite(bytes, generation, false, [result, waiting](bool ok) {
        *result = ok;
        if (waiting)
            waiting->quit();
    });
    if (!result->has_value())
        loop.exec();
    return result->value_or(false);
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
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Save;
}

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
    }
    box.button(QMessageBox::Save)->setText(tr("Overwrite"));
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    return box.exec();
}

void FileEditorWidget::startWrite(const QByteArray &bytes, quint64 generation, bool overwrite,
                                  std::function<void(bool)> finish)
{
    // The origin's backend, held by the job: a save never lands anywhere else.
    const DocumentIo io = m_document->io();
    if (!io.isValid()) {
        PlainMessageBox::warning(this, tr("Save failed"), m_document->originLostMessage());
        finish(false);
        return;
    }
    const DiskVersion known = m_document->diskVersion();
    const QString path = m_path;
    const QString text = documentText();
    struct Outcome
    {
        bool ok = false;
        QString error;
        DiskChange change = DiskChange::None;
        DiskVersion now;
    };
    ++m_writesInFlight;
    AsyncWork::run(
        this,
        [io, bytes, known, overwrite] {
            Outcome outcome;
            if (!overwrite) {
                // Another writer since the file was read: nothing is written unasked.
                outcome.change = io.compare(known, &outcome.now, &outcome.error);
                if (outcome.change != DiskChange::None && outcome.change != DiskChange::Touched)
                    return outcome;
                outcome.change = DiskChange::None;
            }
            const FileIoResult written = io.write(bytes);
            outcome.ok = written.ok;
            outcome.error = written.errorMessage;
            if (written.ok) {
                FileStat after = io.stat();
                if (!after.errorCode.isEmpty() || !after.exists) {
                    after = FileStat();
                    after.exists = true;
                    after.size = bytes.size();
                }
                outcome.now = io.versionOf(after, bytes);
            }
            return outcome;
        },
        [this, generation, path, text, bytes, finish](const Outcome &outcome) {
            --m_writesInFlight;
            if (generation != saveGeneration || path != m_path) {
                finish(outcome.ok);
                return;
            }
            if (outcome.ok) {
                m_document->setDiskVersion(outcome.now);
                diskBar->hide();
                // Typed while the write ran: that text is still unsaved.
                if (text == documentText())
                    view->document()->setModified(false);
                emit saved(m_path);
                DocumentManager::instance()->noteEdited(m_document);
                finish(true);
                return;
            }
            switch (outcome.change) {
            case DiskChange::Changed:
            case DiskChange::Removed: {
                const int answer = askChangedOnDisk(outcome.change);
                if (generation != saveGeneration || path != m_path) {
                    finish(false);
                } else if (answer == QMessageBox::Save) {
                    startWrite(bytes, generation, true, finish);
                } else {
                    if (answer == QMessageBox::Discard)
                        reloadDroppingEdits();
                    finish(false);
                }
                return;
            }
            case DiskChange::Link:
                PlainMessageBox::warning(this, tr("Save failed"),
                                         tr("%1 was replaced by a symbolic link after you opened it; the save was "
                                            "refused. Your text stays here.")
                                             .arg(fileName()),
                                         QMessageBox::Ok);
                finish(false);
                return;
            default:
                PlainMessageBox::warning(this, tr("Save failed"),
                                         outcome.error.isEmpty() ? tr("Write failed") : outcome.error,
                                         QMessageBox::Ok);
                finish(false);
            }
        });
}

void FileEditorWidget::reloadDroppingEdits()
{
    loadFromDisk();
}

void FileEditorWidget::onChangedOnDisk(DiskChange change)
{
    // The page's own write shows up as a change too; its outcome records the new version.
    if (!view || m_loading || m_writesInFlight > 0)
        return;
    if (!dirty) {
        // Nothing of the user's to lose: the page shows the file as it is now.
        loadFromDisk();
        return;
    }
    m_diskBarChange = change;
    refreshDiskBar();
}

void FileEditorWidget::onOriginLost()
{
    m_diskBarChange = DiskChange::Unreadable;
    m_originLost = true;
    refreshDiskBar();
}

void FileEditorWidget::refreshDiskBar()
{
    if (m_originLost) {
        diskBarLabel->setText(m_document->originLostMessage());
        diskReloadButton->hide();
        diskKeepButton->hide();
        diskBar->setVisible(dirty);
        return;
    }
    diskBarLabel->setText(m_diskBarChange == DiskChange::Removed
                              ? tr("This file was deleted on disk. Your text is kept; saving writes it again.")
                              : tr("This file changed on disk. Reload it to see the change (your edits are "
                                   "dropped), or keep your text; saving asks before it overwrites."));
    diskReloadButton->setVisible(m_diskBarChange != DiskChange::Removed);
    diskKeepButton->show();
    diskBar->show();
}

bool FileEditorWidget::save()
{
    return saveWithFormatOnSave();
}

bool FileEditorWidget::saveWithFormatOnSave()
{
    if (!view || view->isReadOnly())
        return false;
    // The write that ends the formatting takes the text as it is then: this save with it.
    if (formatOnSaveBusy)
        return true;
    VorlixApp *app = VorlixApp::instance();
    LspManager *lsp = app ? app->lspManager() : nullptr;
    const DocumentIo io = m_document->io();
    if (!lsp || !io.backendRef() || io.isDirect() || m_document->origin().remote
        || LspManager::serverIdForLanguage(LspManager::languageIdForPath(m_path)) != QLatin1String("clangd"))
        return writeToDisk();
    // A save rewrites lines the user did not touch only where the project chose a style.
    formatOnSaveBusy = true;
    const QString path = m_path;
    const std::shared_ptr<IFileBackend> backend = io.backendRef();
    const QStringList roots = backend->root().isEmpty() ? QStringList() : QStringList{backend->root()};
    AsyncWork::run(
        this, [path, roots, backend] { return LspManager::formatsOnSave(path, roots, backend.get()); },
        [this, path](bool formats) {
            if (!formats || path != m_path || !view || view->isReadOnly()) {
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
    VorlixApp *app = VorlixApp::instance();
    LspManager *lsp = app ? app->lspManager() : nullptr;
    if (!lsp) {
        formatOnSaveBusy = false;
        writeToDisk();
        return;
    }
    lsp->documentChanged(m_path, documentText());
    const quint64 syncedAt = beginLspEdit();
    QPointer<FileEditorWidget> self(this);
    lsp->requestFormatDocument(m_path, [self, syncedAt](bool, const QString &) {
        if (!self)
            return;
        self->formatOnSaveBusy = false;
        self->endLspEdit(syncedAt);
        self->writeToDisk();
    });
}

bool FileEditorWidget::maybeSave()
{
    if (!dirty)
        return true;
    if (view->isReadOnly())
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

void FileEditorWidget::retargetPath(const QString &path)
{
    const QString cleaned = QDir::cleanPath(path);
    if (cleaned.isEmpty() || cleaned == m_path)
        return;
    const bool loading = suppressTextChange;
    m_path = cleaned;
    m_document->setPath(m_path);
    DocumentManager::instance()->watch(m_document);
    pathLabel->setText(m_path);
    if (highlighter)
        highlighter->setLanguage(CodeSyntaxHighlighter::languageFromPath(m_path));
    m_pendingKnown = false;
    refreshViewZone();
    // A load in flight was for the old path; its result no longer applies, so start over.
    if (loading)
        loadFromDiskAsync();
}

QString FileEditorWidget::fileName() const
{
    return fileBackendName(m_path);
}

QString FileEditorWidget::documentText() const
{
    return view ? view->document()->toPlainText() : QString();
}

void FileEditorWidget::gotoLine(int line, int column)
{
    if (!view || line <= 0)
        return;
    if (m_loading) {
        m_pendingGotoLine = line;
        m_pendingGotoColumn = column;
        return;
    }
    QTextBlock block = view->document()->findBlockByNumber(line - 1);
    if (!block.isValid())
        block = view->document()->lastBlock();
    const int last = qMax(0, block.length() - 1);
    const int offset = qMax(0, qMin(last, column - 1));
    QTextCursor cursor(block);
    cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, offset);
    view->setTextCursor(cursor);
    view->centerCursor();
    view->setFocus(Qt::OtherFocusReason);
}

void FileEditorWidget::cursorLineColumn(int *line, int *column) const
{
    const QTextCursor cursor = view->textCursor();
    if (line)
        *line = cursor.blockNumber() + 1;
    if (column)
        *column = cursor.positionInBlock() + 1;
}

void FileEditorWidget::setDirty(bool value)
{
    if (value == dirty)
        return;
    dirty = value;
    emit dirtyChanged(dirty);
}
