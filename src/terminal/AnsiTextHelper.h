#pragma once

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QString>
#include <QTextCharFormat>

class QPlainTextEdit;

// The terminal's 16-colour tables, the incremental UTF-8 decoder of byte streams that arrive
// in arbitrary pieces, and the renderer of SGR-coloured text into a read-only text box.
class AnsiTextHelper
{
public:
    struct State
    {
        enum Palette : int { Light = 0, Dark = 1 };

        Palette palette = Light;
        QTextCharFormat format;
        bool bold = false;
        QColor fg;
        QColor bg;
        bool fgSet = false;
        bool bgSet = false;
        // An unfinished sequence at the end of a streamed chunk, put in front of the next one.
        QString pending;
    };

    // Any palette value other than Dark selects the light table.
    static QColor ansiColor(int index, bool bright, State::Palette palette);
    static void applySgr(State *state, const QList<int> &params);

    // Utf8Stream's (core/) decoding, as the terminal's callers know it: decodes the whole
    // UTF-8 sequences of *pending + chunk and keeps an unfinished tail in *pending; a null
    // pending decodes the chunk on its own.
    static QString decodeUtf8Incremental(QByteArray *pending, const QByteArray &chunk);
    // The length of the leading bytes of `bytes` that hold only whole sequences.
    static qsizetype completeUtf8Length(const QByteArray &bytes);

    // Appends `text` at the end of the box: SGR sequences change the format, every other
    // CSI sequence is dropped, and an unfinished one at the end is shown as text.
    static void appendAnsi(QPlainTextEdit *edit, const QString &text, State *state);
    // As appendAnsi for one piece of a stream: state->pending goes in front of `text`, and an
    // unfinished sequence at its end (up to 64 characters) is held back in state->pending.
    static void appendAnsiChunk(QPlainTextEdit *edit, const QString &text, State *state);

private:
    static void render(QPlainTextEdit *edit, const QString &text, State *state, bool holdTail);
};
