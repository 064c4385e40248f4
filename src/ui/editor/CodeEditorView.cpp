/*
 * Draws the line numbers in a child widget that lies over a left margin kept free of text. The
 * editor's own signals drive it: a new block count resizes the margin, an update request scrolls
 * or repaints the gutter, and a cursor move shifts the line tint. Margin, gutter geometry and
 * painting share lineNumberAreaWidth(), so they agree as the digits grow. Colours are read from
 * the theme at each paint or tint, not stored.
 */
#include "ui/editor/CodeEditorView.h"

#include "ui/workbench/BrandPalette.h"
#include "ui/workbench/ThemeManager.h"
#include "ui/workbench/TouchScroll.h"

#include <QPainter>
#include <QTextBlock>

namespace {

// Passes its painting back to the view, since the block geometry it needs is protected in
// QPlainTextEdit. The view is its parent and deletes it, so the pointer holds for the widget's
// life.
class LineNumberArea : public QWidget
{
public:
    explicit LineNumberArea(CodeEditorView *view)
        : QWidget(view)
        , editor(view)
    {
    }

    QSize sizeHint() const override { return QSize(editor->lineNumberAreaWidth(), 0); }

protected:
    void paintEvent(QPaintEvent *event) override { editor->lineNumberAreaPaintEvent(event); }

private:
    CodeEditorView *editor;
};

} // namespace

CodeEditorView::CodeEditorView(ThemeManager *theme, QWidget *parent)
    : QPlainTextEdit(parent)
    , theme(theme)
{
    setFrameShape(QFrame::NoFrame);
    // Code reads left to right, also in a right-to-left interface.
    setLayoutDirection(Qt::LeftToRight);
    document()->setDocumentMargin(0);
    lineNumberArea = new LineNumberArea(this);

    connect(this, &QPlainTextEdit::blockCountChanged, this, &CodeEditorView::updateLineNumberAreaWidth);
    connect(this, &QPlainTextEdit::updateRequest, this, &CodeEditorView::updateLineNumberArea);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &CodeEditorView::highlightCurrentLine);

    // The signals report changes alone, so the first margin and tint are set by hand.
    updateLineNumberAreaWidth(0);
    highlightCurrentLine();

    if (theme) {
        connect(theme, &ThemeManager::effectiveThemeChanged, this, [this](bool) {
            highlightCurrentLine();
            lineNumberArea->update();
        });
    }
    TouchScroll::install(this);
}

// Counts digits by dividing by ten: 120 lines go 120, 12, 1, which makes three digits. The 12
// extra pixels are split by the painting, which keeps 6 free on the right.
int CodeEditorView::lineNumberAreaWidth() const
{
    int digits = 1;
    int n = qMax(1, blockCount());
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return 12 + digits * QFontMetrics(font()).horizontalAdvance(QLatin1Char('9'));
}

void CodeEditorView::updateLineNumberAreaWidth(int)
{
    setViewportMargins(lineNumberAreaWidth(), 0, 0, 0);
}

void CodeEditorView::updateLineNumberArea(const QRect &rect, int dy)
{
    if (dy != 0)
        lineNumberArea->scroll(0, dy);
    else
        lineNumberArea->update(0, rect.y(), lineNumberAreaWidth(), rect.height());
    // A repaint of the whole viewport can follow a change that alters the digit width, such as a
    // new font, so the margin is set again.
    if (rect.contains(viewport()->rect()))
        updateLineNumberAreaWidth(0);
}

void CodeEditorView::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    const QRect cr = contentsRect();
    lineNumberArea->setGeometry(QRect(cr.left(), cr.top(), lineNumberAreaWidth(), cr.height()));
}

void CodeEditorView::lineNumberAreaPaintEvent(QPaintEvent *event)
{
    const BrandPalette palette = BrandPalette::of(theme);
    QPainter painter(lineNumberArea);
    // In a right-to-left layout the painter would mirror AlignRight and put the numbers at the
    // left edge.
    painter.setLayoutDirection(Qt::LeftToRight);
    painter.fillRect(event->rect(), palette.panel);

    QTextBlock block = firstVisibleBlock();
    int number = block.blockNumber() + 1;
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    int bottom = top + qRound(blockBoundingRect(block).height());
    const int width = lineNumberAreaWidth();
    const int height = QFontMetrics(font()).height();
    painter.setPen(palette.textMuted);
    // Walks down from the first visible block until it passes the area to repaint. Hidden blocks
    // draw nothing but still count, and a wrapped block gets one number, at its top.
    while (block.isValid() && top <= event->rect().bottom()) {
        if (block.isVisible() && bottom >= event->rect().top())
            painter.drawText(0, top, width - 6, height, Qt::AlignRight, QString::number(number));
        block = block.next();
        top = bottom;
        bottom = top + qRound(blockBoundingRect(block).height());
        ++number;
    }
}

void CodeEditorView::highlightCurrentLine()
{
    QList<QTextEdit::ExtraSelection> selections;
    if (!isReadOnly()) {
        QTextEdit::ExtraSelection line;
        const BrandPalette palette = BrandPalette::of(theme);
        line.format.setBackground(palette.withAlpha(palette.panel, BrandPalette::isDark(theme) ? 220 : 255));
        line.format.setProperty(QTextFormat::FullWidthSelection, true);
        line.cursor = textCursor();
        // A full-width format tints the whole line when its cursor has no selection; with one, it
        // would follow the selected text.
        line.cursor.clearSelection();
        selections.append(line);
    }
    // This replaces the whole list, so in a read-only view the empty list removes the tint, and
    // extra selections set elsewhere are lost at the next cursor move.
    setExtraSelections(selections);
}

void CodeEditorView::applyThemeColors()
{
    highlightCurrentLine();
    lineNumberArea->update();
}
