#pragma once

#include "terminal/AnsiTextHelper.h"

#include <QPlainTextEdit>
#include <QString>

class QWidget;
class ThemeManager;

// The read-only box in a shell tool row of the chat: the command and its output in their
// SGR colours, as plain scrolling text without cursor addressing.
class ChatToolTerminal : public QPlainTextEdit
{
    Q_OBJECT
public:
    // Colours come from the palette of `theme` (dark when null).
    explicit ChatToolTerminal(const ThemeManager *theme, QWidget *parent = nullptr);
    ~ChatToolTerminal() override;

    // Fresh rendering state whose palette follows the theme at this moment.
    void resetState();
    void setAnsiText(const QString &text);
    // Colours and bold carry over from the previous chunk; a sequence cut at the end of a
    // chunk is joined with the next one.
    void appendAnsiChunk(const QString &chunk);

    static QString commandPrefix(const QString &command);

private:
    void scrollToBottom();

    const ThemeManager *m_theme = nullptr;
    AnsiTextHelper::State ansiState;
};
