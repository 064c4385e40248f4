/*
 * Appends terminal output to a plain text box, turning colour and bold sequences into character
 * formats and dropping other escape sequences that open with a bracket and end in a letter. State
 * carries the format from call to call and, for appendAnsiChunk, an unfinished sequence at the end
 * of a chunk. Both append methods go through render, which hands each sequence ending in m to
 * applySgr. Bytes must be decoded to text first, with decodeUtf8Incremental when they arrive in
 * pieces.
 */
#include "terminal/AnsiTextHelper.h"

#include "core/Utf8Stream.h"

#include <QBrush>
#include <QPlainTextEdit>
#include <QTextCursor>

namespace {

constexpr QChar kEsc = QChar(27);
// Longer unfinished tails are not a sequence split by the stream but stray text.
constexpr qsizetype kMaxPendingTail = 64;

// Rows: black, red, green, yellow, blue, magenta, cyan, white, then any other index. Each
// table holds 16 distinct colours; on its theme's terminal background every one but the
// colour of that background itself (white on light, black on dark) reads as text.
constexpr QRgb kLightNormal[9] = {0xff3d3c38, 0xffcf2d56, 0xff19805d, 0xff8a5c00, 0xff2450c0,
                                  0xff8e2f8a, 0xff0a6f79, 0xffc8c6be, 0xffeceae4};
constexpr QRgb kLightBright[9] = {0xff6f6e68, 0xffe3557c, 0xff179a69, 0xffb57f00, 0xff5b80f0,
                                  0xffc152be, 0xff09929f, 0xfffbfbf8, 0xffeceae4};
constexpr QRgb kDarkNormal[9] = {0xff2e2e2c, 0xffFC6B83, 0xff3FA266, 0xffD2943E, 0xff6f95d9,
                                 0xffB48EAD, 0xff5fb3c4, 0xffd4d4d0, 0xffF0F0F0};
constexpr QRgb kDarkBright[9] = {0xff959595, 0xffff9aad, 0xff70d49a, 0xfff5cd7a, 0xffa7c4f2,
                                 0xffe6b4e2, 0xff9ee2f0, 0xffFFFFFF, 0xffF0F0F0};

bool isAsciiLetter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z');
}

// Empty or unreadable parts count as 0, which is a reset: "1;;31" gives 1, 0, 31, so the bold set
// by the 1 is lost again. No parameters at all also give a single 0.
QList<int> sgrCodes(QStringView params)
{
    QList<int> codes;
    if (params.isEmpty()) {
        codes.append(0);
        return codes;
    }
    for (QStringView part : params.split(QLatin1Char(';'))) {
        bool ok = false;
        const int value = part.toInt(&ok, 10);
        codes.append(ok ? value : 0);
    }
    return codes;
}

} // namespace

QColor AnsiTextHelper::ansiColor(int index, bool bright, State::Palette palette)
{
    // Anything outside 0 to 7 uses the ninth entry, so no index can read past the table.
    const int row = index >= 0 && index <= 7 ? index : 8;
    const QRgb *table = palette == State::Dark ? (bright ? kDarkBright : kDarkNormal)
                                               : (bright ? kLightBright : kLightNormal);
    return QColor::fromRgba(table[row]);
}

void AnsiTextHelper::applySgr(State *state, const QList<int> &params)
{
    if (!state)
        return;
    if (params.isEmpty()) {
        state->bold = state->fgSet = state->bgSet = false;
        state->format = QTextCharFormat();
        return;
    }
    const qsizetype size = params.size();
    for (qsizetype i = 0; i < size;) {
        const int code = params.at(i);
        if (code == 38 || code == 48) {
            // Extended colours are not shown in the box; only their arguments are skipped.
            if (i + 1 < size && params.at(i + 1) == 5) {
                // A cut-off 38;5 ends the list, but codes before it still take effect through the
                // rebuild below.
                if (i + 2 >= size)
                    break;
                // Skips the code, the mode and one colour number: in 38;5;196;1 the next code read
                // is 1, bold. The 2 form has three colour values and skips five.
                i += 3;
            } else if (i + 1 < size && params.at(i + 1) == 2 && i + 4 < size) {
                i += 5;
            } else {
                i += 2;
            }
            continue;
        }
        if (code == 0) {
            state->bold = state->fgSet = state->bgSet = false;
            state->format = QTextCharFormat();
        } else if (code == 1) {
            state->bold = true;
        } else if (code == 22) {
            state->bold = false;
        } else if (code >= 30 && code <= 37) {
            // The colour is looked up now, so a later change of palette affects only codes that
            // follow it.
            state->fg = ansiColor(code - 30, false, state->palette);
            state->fgSet = true;
        } else if (code >= 90 && code <= 97) {
            state->fg = ansiColor(code - 90, true, state->palette);
            state->fgSet = true;
        } else if (code >= 40 && code <= 47) {
            state->bg = ansiColor(code - 40, false, state->palette);
            state->bgSet = true;
        } else if (code >= 100 && code <= 107) {
            state->bg = ansiColor(code - 100, true, state->palette);
            state->bgSet = true;
        } else if (code == 39) {
            state->fgSet = false;
        } else if (code == 49) {
            state->bgSet = false;
        }
        ++i;
    }
    // Built anew from the flags, so that 22, 39 or 49 removes just its own property and leaves the
    // others.
    QTextCharFormat format;
    if (state->fgSet)
        format.setForeground(QBrush(state->fg));
    if (state->bgSet)
        format.setBackground(QBrush(state->bg));
    if (state->bold)
        format.setFontWeight(700);
    state->format = format;
}

qsizetype AnsiTextHelper::completeUtf8Length(const QByteArray &bytes)
{
    return Utf8Stream::completeLength(bytes);
}

QString AnsiTextHelper::decodeUtf8Incremental(QByteArray *pending, const QByteArray &chunk)
{
    return Utf8Stream::decodeIncremental(pending, chunk);
}

// Neither reads nor fills the pending tail: an unfinished sequence at the end is inserted as plain
// text.
void AnsiTextHelper::appendAnsi(QPlainTextEdit *edit, const QString &text, State *state)
{
    render(edit, text, state, false);
}

void AnsiTextHelper::appendAnsiChunk(QPlainTextEdit *edit, const QString &text, State *state)
{
    if (!state)
        return;
    const QString joined = state->pending + text;
    // Emptied before render, which may store a new tail. With ESC[3 held and 1mred arriving, the
    // joined text yields ESC[31m and then "red".
    state->pending.clear();
    render(edit, joined, state, true);
}

void AnsiTextHelper::render(QPlainTextEdit *edit, const QString &text, State *state, bool holdTail)
{
    if (!edit || !state || text.isEmpty())
        return;
    // Moves the box's own cursor to the end as well, so a selection made there is dropped.
    QTextCursor cursor = edit->textCursor();
    cursor.movePosition(QTextCursor::End);
    edit->setTextCursor(cursor);

    const qsizetype size = text.size();
    qsizetype pos = 0;
    while (pos < size) {
        const bool atEsc = text.at(pos) == kEsc;
        if (atEsc && pos + 1 < size && text.at(pos + 1) == QLatin1Char('[')) {
            qsizetype final = pos + 2;
            while (final < size && !isAsciiLetter(text.at(final)))
                ++final;
            if (final == size) {
                // A short tail waits for the next chunk; a longer one, or one from appendAnsi, is
                // shown as it is, so text is not held back without limit.
                if (holdTail && size - pos <= kMaxPendingTail)
                    state->pending = text.mid(pos);
                else
                    cursor.insertText(text.mid(pos), state->format);
                break;
            }
            // Sequences with another final letter, such as ESC[2K, are skipped without a trace in
            // the box.
            if (text.at(final) == QLatin1Char('m'))
                applySgr(state, sgrCodes(QStringView(text).mid(pos + 2, final - pos - 2)));
            pos = final + 1;
            continue;
        }
        // A lone escape character at the very end may be the first half of a split ESC[, so it is
        // held too.
        if (atEsc && holdTail && pos == size - 1) {
            state->pending = text.mid(pos);
            break;
        }
        // The search starts one past pos, so an escape character without a bracket is inserted
        // with the text after it and the loop always moves forward.
        qsizetype next = text.indexOf(kEsc, pos + 1);
        if (next < 0)
            next = size;
        cursor.insertText(text.mid(pos, next - pos), state->format);
        pos = next;
    }

    edit->setTextCursor(cursor);
    edit->ensureCursorVisible();
}
