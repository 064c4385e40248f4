// Diagnostics, the review bar of a pending agent write and the selection tool bar.

#include "ui/editor/FileEditorWidget.h"

#include "core/EventBus.h"
#include "settings/PrefRuntime.h"
#include "ui/editor/CodeEditorView.h"
#include "ui/scm/AgentReviewFlow.h"
#include "ui/workbench/BrandPalette.h"
#include "ui/workbench/PlainMessageBox.h"
#include "workspace/AgentChangeLedger.h"
#include "workspace/FileChangeRecord.h"
#include "workspace/PendingWritesStore.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {

// Compares the lines at equal indexes and returns the first index, counted from 0, where they
// differ. Before "a, b, c" against after "a, x, c" gives 1. When no compared pair differs the
// answer is 0, so a caller has a line to go to in every case.
int firstChangedLine(const QStringList &before, const QStringList &after)
{
    const qsizetype common = qMin(before.size(), after.size());
    for (qsizetype i = 0; i < common; ++i) {
        if (before.at(i) != after.at(i))
            return int(i);
    }
    return 0;
}

} // namespace

// Reads the view without a check, so a caller must make sure there is one, as
// applyDiagnosticSelections does.
QTextEdit::ExtraSelection FileEditorWidget::currentLineSelection() const
{
    QTextEdit::ExtraSelection line;
    const BrandPalette palette = BrandPalette::of(m_services.themeManager);
    line.format.setBackground(palette.withAlpha(palette.panel, BrandPalette::isDark(m_services.themeManager) ? 220 : 255));
    line.format.setProperty(QTextFormat::FullWidthSelection, true);
    line.cursor = view->textCursor();
    // textCursor() hands out a copy, so clearing its selection leaves the user's own selection
    // alone. FullWidthSelection paints the whole line even though the cursor spans no text.
    line.cursor.clearSelection();
    return line;
}

// Rebuilds the cached list from the stored diagnostics and paints nothing itself:
// applyDiagnosticSelections merges the list with the other marks. The colours come from the
// current theme, so the list is as old as its last rebuild.
void FileEditorWidget::recomputeDiagnosticSelections()
{
    m_diagnosticSelections.clear();
    if (!view)
        return;
    const BrandPalette palette = BrandPalette::of(m_services.themeManager);
    QTextDocument *document = view->document();
    for (const LspDiagnostic &diagnostic : std::as_const(diagnostics)) {
        const QTextBlock block = document->findBlockByNumber(qMax(0, diagnostic.line - 1));
        if (!block.isValid())
            continue;
        // Danger is the default, so a severity of 1 and an unset 0 both get it. Severity 2 takes
        // accent, and 3 or more takes success with the faintest background.
        QColor underline = palette.danger;
        int alpha = 70;
        if (diagnostic.severity == 2) {
            underline = palette.accent;
            alpha = 55;
        } else if (diagnostic.severity >= 3) {
            underline = palette.success;
            alpha = 45;
        }
        QTextEdit::ExtraSelection selection;
        selection.format.setUnderlineStyle(QTextCharFormat::WaveUnderline);
        selection.format.setProperty(QTextFormat::TextUnderlineColor, underline);
        selection.format.setBackground(palette.withAlpha(underline, alpha));
        // Columns count from 1 too. Column 5 to endColumn 9 on one line gives start 4 and end 8,
        // so four characters are marked. A range that goes on to another line is marked on its
        // first line alone: block.length() counts the block separator, and the 1 taken off stops
        // the mark at the last character.
        const int start = qMax(0, diagnostic.column - 1);
        int end = 0;
        if (diagnostic.endLine == diagnostic.line)
            end = qMax(diagnostic.endColumn - 1, diagnostic.column < 1 ? 1 : diagnostic.column);
        else
            end = block.length() - 1;
        QTextCursor cursor(block);
        cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, start);
        // An empty range still marks one character. Column 5 to endColumn 5 gives end 5 and start
        // 4; the minimum of 1 also covers a start beyond the end.
        cursor.movePosition(QTextCursor::Right, QTextCursor::KeepAnchor, qMax(1, end - start));
        selection.cursor = cursor;
        m_diagnosticSelections.append(selection);
    }
}

// Asks the ledger afresh instead of trusting the cached m_hasPending. The path is normalised
// first, because staged writes are looked up by that form. Callers that need just a yes or no pass
// a null record. A page without a path, or without a ledger, has nothing pending.
bool FileEditorWidget::pendingRecord(FileChangeRecord *record) const
{
    AgentChangeLedger *ledger = m_services.changeLedger;
    return ledger && !m_path.isEmpty()
        && ledger->findStaged(PendingWritesStore::norm(m_path), record);
}

// Call this once per page: each call would add another connection. With the page as context
// object, the connection ends when the page is destroyed.
void FileEditorWidget::followPendingReview()
{
    AgentChangeLedger *ledger = m_services.changeLedger;
    if (!ledger)
        return;
    connect(ledger, &AgentChangeLedger::changed, this, [this] {
        FileChangeRecord record;
        const QString id = pendingRecord(&record) ? record.id : QString();
        // Every change of the ledger comes here; only one of this file's redraws the marks.
        if (m_pendingKnown && id == m_pendingRecordId)
            return;
        // The flag is cleared before the two redraws. Whichever of them first needs the pending
        // state recomputes it and sets the flag again, so the second reuses that result.
        m_pendingKnown = false;
        refreshViewZone();
        applyDiagnosticSelections();
    });
}

// Brings the cached review state in line with the ledger. The flag is set and every field reset
// before the lookup, so "nothing pending" is a known answer as well and is not looked up again at
// each redraw.
void FileEditorWidget::recomputePendingLines()
{
    m_pendingKnown = true;
    m_pendingRecordId.clear();
    m_hasPending = false;
    m_pendingCreated = false;
    m_firstChangedLine = 0;
    m_changedLines.clear();
    m_changedLineSelections.clear();
    FileChangeRecord record;
    if (!pendingRecord(&record))
        return;
    m_pendingRecordId = record.id;
    m_hasPending = true;
    m_pendingCreated = record.created;
    const QStringList before = record.before.split(QLatin1Char('\n'));
    const QStringList after = record.after.split(QLatin1Char('\n'));
    m_firstChangedLine = firstChangedLine(before, after);
    // Lines are paired by index, with no attempt to realign after an insertion. Before "a, b, c"
    // and after "a, x, b, c" compare three pairs and list indexes 1 and 2. Lines beyond the
    // shorter text are not listed.
    const qsizetype common = qMin(before.size(), after.size());
    for (qsizetype i = 0; i < common; ++i) {
        if (before.at(i) != after.at(i))
            m_changedLines.append(int(i));
    }
    // The flags and line numbers are filled in by now, so the review bar and the jump work even
    // when the preferences turn the line backgrounds off.
    if (!view || !PrefRuntime::forceViewZones() || !PrefRuntime::themedDiffBackground())
        return;
    const BrandPalette palette = BrandPalette::of(m_services.themeManager);
    QTextDocument *document = view->document();
    for (int line : std::as_const(m_changedLines)) {
        // The numbers come from the record's texts, while the blocks belong to the document as it
        // stands. A line the document does not have is skipped.
        const QTextBlock block = document->findBlockByNumber(line);
        if (!block.isValid())
            continue;
        QTextEdit::ExtraSelection selection;
        selection.format.setBackground(palette.withAlpha(palette.success, 28));
        selection.format.setProperty(QTextFormat::FullWidthSelection, true);
        selection.cursor = QTextCursor(block);
        selection.cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        m_changedLineSelections.append(selection);
    }
}

// The rebuild has to come before the apply, which merges cached lists and does not look at the
// diagnostics themselves.
void FileEditorWidget::setDiagnostics(const QList<LspDiagnostic> &list)
{
    diagnostics = list;
    recomputeDiagnosticSelections();
    applyDiagnosticSelections();
}

// setExtraSelections replaces the view's whole list, so the current line, the diagnostics and the
// changed lines must be handed over together. Setting one kind alone would wipe the other two.
void FileEditorWidget::applyDiagnosticSelections()
{
    if (!view)
        return;
    if (!m_pendingKnown)
        recomputePendingLines();
    QList<QTextEdit::ExtraSelection> selections;
    selections.reserve(1 + m_diagnosticSelections.size() + m_changedLineSelections.size());
    selections.append(currentLineSelection());
    selections += m_diagnosticSelections;
    selections += m_changedLineSelections;
    view->setExtraSelections(selections);
}

// Reads the cached pending state, so that must be up to date before the call, as refreshViewZone
// sees to. With no view or nothing pending it answers true, meaning there is no change out of
// sight to announce.
bool FileEditorWidget::pendingHunkVisible() const
{
    if (!view || !m_hasPending)
        return true;
    const QTextBlock block = view->document()->findBlockByNumber(m_firstChangedLine);
    if (!block.isValid())
        return false;
    // cursorRect is in viewport coordinates, hence the comparison with a rectangle starting at 0,
    // 0. A line partly in view counts as visible.
    const QRect rect = view->cursorRect(QTextCursor(block));
    return rect.intersects(QRect(0, 0, view->viewport()->width(), view->viewport()->height()));
}

void FileEditorWidget::refreshViewZone()
{
    if (!viewZone)
        return;
    if (!m_pendingKnown)
        recomputePendingLines();
    if (!m_hasPending) {
        viewZone->hide();
        return;
    }
    // Forced zones show the bar for any pending write. Otherwise it appears only if the clipped
    // preference is on and the first changed line is scrolled out of view.
    if (!PrefRuntime::forceViewZones()) {
        if (!PrefRuntime::showViewZoneWhenClipped() || pendingHunkVisible()) {
            viewZone->hide();
            return;
        }
    }
    viewZone->show();
    const QString name = QFileInfo(m_path).fileName();
    viewZoneLabel->setText(m_pendingCreated ? tr("Pending agent create \u00b7 %1").arg(name)
                                            : tr("Pending agent edit \u00b7 %1").arg(name));
}

void FileEditorWidget::jumpToPendingChange()
{
    if (!pendingRecord(nullptr))
        return;
    if (!m_pendingKnown)
        recomputePendingLines();
    gotoLine(m_firstChangedLine + 1, 1);
}

void FileEditorWidget::acceptPendingWrite()
{
    if (!pendingRecord(nullptr))
        return;
    // Accepting reloads the page, which would drop unsaved edits without a word.
    if (isDirty() && !maybeSave())
        return;
    // The record seen above may be gone once maybeSave has returned, so it is looked up again. If
    // it is gone nothing is accepted, and the bar is redrawn from fresh state.
    if (!pendingRecord(nullptr)) {
        m_pendingKnown = false;
        refreshViewZone();
        return;
    }
    reviewPendingWrite(true);
}

// Through the change ledger, so the chat strip, the cards and Source Control agree.
void FileEditorWidget::reviewPendingWrite(bool accept)
{
    AgentChangeLedger *ledger = m_services.changeLedger;
    FileChangeRecord record;
    if (!pendingRecord(&record))
        return;
    // The callback can run after the page has been closed. It therefore captures this guarded
    // pointer rather than the page itself, and stops when the pointer is null.
    QPointer<FileEditorWidget> self(this);
    AgentReviewFlow::run(this, ledger,
                         accept ? AgentReviewFlow::Verdict::Keep : AgentReviewFlow::Verdict::Undo,
                         {record}, accept ? tr("Accept") : tr("Reject"), {},
                         [self, accept](const AgentChangeLedger::Outcome &outcome) {
                             if (!self)
                                 return;
                             // Only an accept that got something done reloads the text. A failed
                             // accept and a reject leave the editor's content as it is and just
                             // refresh the marks.
                             if (accept && !outcome.done.isEmpty())
                                 self->forceReload();
                             self->m_pendingKnown = false;
                             self->refreshViewZone();
                             self->applyDiagnosticSelections();
                         });
}

// Asks nothing about unsaved edits, unlike accepting, because a reject does not reload the page.
void FileEditorWidget::rejectPendingWrite()
{
    if (!pendingRecord(nullptr))
        return;
    reviewPendingWrite(false);
}

void FileEditorWidget::onSelectionAvailable(bool available)
{
    if (!available || !PrefRuntime::toolbarOnSelection()) {
        selectionToolbar->hide();
        return;
    }
    // The size must be settled first, since the placement is worked out from the bar's current
    // size.
    selectionToolbar->adjustSize();
    placeSelectionToolbar();
    selectionToolbar->show();
    selectionToolbar->raise();
}

// Works from its arguments alone, in viewport coordinates; top may go negative by up to roomAbove,
// the page's space above the viewport. Take a 100 by 30 bar and a first line at y 40 to 59: its
// centre is 49, so top is 34. If the text beside it ends at 300, the bar goes to x 312 when the
// viewport is at least 412 wide.
QPoint FileEditorWidget::selectionToolbarPos(const QSize &bar, int viewportWidth, int roomAbove,
                                             const QRect &firstLine, const QRect &lastLine,
                                             const QList<QRect> &textLines)
{
    constexpr int kGap = 12;
    // Beside the first line, in the margin right of every line the bar would sit over.
    int top = std::max(-roomAbove, firstLine.center().y() - bar.height() / 2);
    int textRight = 0;
    for (const QRect &line : textLines) {
        // QRect's bottom and right are inclusive, so the bar's last row is top + height - 1 and
        // the first free column is right + 1. Lines the bar would not touch do not push it
        // outwards.
        if (line.bottom() >= top && line.top() <= top + bar.height() - 1)
            textRight = std::max(textRight, line.right() + 1);
    }
    const int marginX = textRight + kGap;
    if (marginX + bar.width() <= viewportWidth)
        return QPoint(marginX, top);
    // The inner max keeps the clamp's upper bound from dropping below 0 when the bar is wider than
    // the viewport, which std::clamp does not allow.
    const int left = std::clamp(firstLine.left(), 0, std::max(0, viewportWidth - bar.width()));
    top = firstLine.top() - bar.height() - 2;
    if (top >= -roomAbove)
        return QPoint(left, top);
    // The last resort is below the selection. As bottom is inclusive, adding 3 leaves two free
    // rows, the same gap as above the first line.
    return QPoint(left, lastLine.bottom() + 3);
}

void FileEditorWidget::placeSelectionToolbar()
{
    QTextCursor cursor = view->textCursor();
    if (!cursor.hasSelection())
        return;
    QWidget *viewport = view->viewport();
    QTextCursor first(view->document());
    // selectionStart and selectionEnd are in document order, whichever way the user dragged.
    first.setPosition(cursor.selectionStart());
    QTextCursor last(view->document());
    last.setPosition(cursor.selectionEnd());
    const QRect firstRect = view->cursorRect(first);
    const QRect lastRect = view->cursorRect(last);
    // The text extent of each visible line: where it starts and how wide its text is.
    QList<QRect> lines;
    const int height = viewport->height();
    // Starts at the block in the viewport's top left corner and stops below its bottom edge, so
    // the work depends on what is on screen and not on the document's length.
    for (QTextBlock block = view->cursorForPosition(QPoint(0, 0)).block(); block.isValid(); block = block.next()) {
        QTextLayout *layout = block.layout();
        if (!block.isVisible() || !layout)
            continue;
        bool below = false;
        for (int i = 0; i < layout->lineCount(); ++i) {
            // A wrapped block has several layout lines, and each gets its own rectangle, since
            // their text ends at different places.
            const QTextLine line = layout->lineAt(i);
            QTextCursor start(block);
            start.setPosition(block.position() + line.textStart());
            const QRect a = view->cursorRect(start);
            if (a.top() > height) {
                below = true;
                break;
            }
            const int right = a.left() + int(std::ceil(line.naturalTextWidth()));
            // The width is at least 1, because an empty QRect would have its right edge left of
            // its start.
            lines << QRect(0, a.top(), std::max(1, right), a.height());
        }
        if (below)
            break;
    }
    // The bar is moved in page coordinates while the rectangles are in the viewport's. This offset
    // converts between them, and its y is also the room above the viewport.
    const QPoint viewportInPage = viewport->mapTo(this, QPoint(0, 0));
    const QPoint at = selectionToolbarPos(selectionToolbar->size(), viewport->width(), viewportInPage.y(),
                                          firstRect, lastRect, lines);
    selectionToolbar->move(viewportInPage + at);
}

// With withFileName the format needs %1 for the file name and %2 for the text; without it, %1 is
// the text.
void FileEditorWidget::publishSelection(const QString &format, bool withFileName)
{
    EventBus *bus = m_services.eventBus;
    if (!bus || !view)
        return;
    QString text = view->textCursor().selectedText();
    // selectedText() separates lines with U+2029 instead of a newline. The trim below is just a
    // test: the published text keeps its surrounding blanks.
    text.replace(QChar(0x2029), QLatin1Char('\n'));
    if (text.trimmed().isEmpty())
        return;
    // The two-argument arg() fills both places in one pass, so a "%2" inside a file name is not
    // taken for a placeholder.
    const QString prompt = withFileName ? format.arg(fileName(), text) : format.arg(text);
    bus->publish(QStringLiteral("composer.prefill"), QString(),
                             QJsonObject{{QStringLiteral("text"), prompt}});
}
