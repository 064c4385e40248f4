/*
 * Renders ANSI-coloured text in a read-only text box that keeps its parsing state between calls.
 * setAnsiText() starts over with a fresh state, while appendAnsiChunk() continues from the stored
 * one; both then scroll to the end.
 */
#include "ui/terminal/ChatToolTerminal.h"

#include "ui/workbench/BrandPalette.h"

#include <QScrollBar>
#include <QSizePolicy>
#include <QTextDocument>

ChatToolTerminal::ChatToolTerminal(const ThemeManager *theme, QWidget *parent)
    : QPlainTextEdit(parent)
    , m_theme(theme)
{
    setObjectName(QStringLiteral("chatToolTerminal"));
    setLayoutDirection(Qt::LeftToRight);
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMinimumWidth(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Undo history would only grow with streamed output in a box the user cannot edit.
    document()->setUndoRedoEnabled(false);
    document()->setDocumentMargin(8);
    resetState();
}

ChatToolTerminal::~ChatToolTerminal() = default;

void ChatToolTerminal::resetState()
{
    ansiState = AnsiTextHelper::State();
    ansiState.palette = BrandPalette::isDark(m_theme) ? AnsiTextHelper::State::Dark
                                               : AnsiTextHelper::State::Light;
}

void ChatToolTerminal::setAnsiText(const QString &text)
{
    clear();
    // clear() empties the text but not ansiState, so without this the new text could start in the
    // old colours.
    resetState();
    if (!text.isEmpty())
        AnsiTextHelper::appendAnsi(this, text, &ansiState);
    scrollToBottom();
}

void ChatToolTerminal::appendAnsiChunk(const QString &chunk)
{
    if (chunk.isEmpty())
        return;
    AnsiTextHelper::appendAnsiChunk(this, chunk, &ansiState);
    scrollToBottom();
}

QString ChatToolTerminal::commandPrefix(const QString &command)
{
    if (command.isEmpty())
        return QString();
    // SGR 90 selects bright black, usually shown as grey; the 0 resets it so that the output below
    // starts in default colours.
    return QStringLiteral("\033[90m$ %1\033[0m\n").arg(command);
}

void ChatToolTerminal::scrollToBottom()
{
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}
