/*
 * Reads a command text in one pass from left to right and gives up on the whole of it at the first
 * construct whose effect the words would not show. Each step looks at the unit under the cursor
 * and extends the current word, closes the word or the command, or hands over to a handler that
 * moves the cursor past a quoted part or a descriptor operator. Finished words gather into a
 * command and finished commands into the result, with a list of glob marks kept in step beside
 * them. A failure only sets a flag, which ends the pass; parse() then returns no commands, so a
 * half-read text never shows.
 */
#include "core/ShellCommandLine.h"

#include <algorithm>
#include <utility>

#include <QStringView>

namespace {

// For one use: run() goes first, then each take function once, since it moves its list out. It
// keeps a reference to the text, which must outlive it.
class Splitter
{
public:
    explicit Splitter(const QString &text) : m_text(text) {}

    // False when the text is disqualified.
    bool run()
    {
        while (m_pos < m_text.size() && !m_failed)
            step();
        if (m_failed)
            return false;
        // The text may end without a separator, so the last word and command can still be open
        // here.
        endCommand();
        return !m_failed;
    }

    QList<QStringList> takeCommands() { return std::move(m_commands); }
    QList<QList<bool>> takeGlobs() { return std::move(m_globs); }

private:
    // Past the end this gives a null character, so a look ahead needs no bounds check and the scan
    // in dropDescriptorDuplicate() stops there.
    QChar at(qsizetype i) const { return i < m_text.size() ? m_text.at(i) : QChar(); }

    void fail() { m_failed = true; }

    // `quoted` is true for a unit after a backslash: the star of `\*` joins the word without
    // marking it as a glob, while a bare `*` marks it.
    void append(QChar c, bool quoted)
    {
        m_word += c;
        m_inWord = true;
        m_quoted = m_quoted || quoted;
        if (!quoted && (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[')))
            m_glob = true;
    }

    void endWord()
    {
        // The flag decides, not the length of m_word: `''` is a word although it is empty, while a
        // second blank in a row adds nothing.
        if (!m_inWord)
            return;
        m_command << m_word;
        m_commandGlobs << m_glob;
        m_word.clear();
        m_inWord = false;
        m_quoted = false;
        m_glob = false;
    }

    void endCommand()
    {
        endWord();
        // Commands without words are skipped: in `a && b` the second `&` closes an empty command,
        // and the result still holds two. Both lists grow together, so an index into one fits the
        // other.
        if (!m_command.isEmpty()) {
            m_commands << m_command;
            m_globs << m_commandGlobs;
        }
        m_command.clear();
        m_commandGlobs.clear();
    }

    // Each path either moves the cursor forward or fails; the loop in run() relies on that to end.
    void step()
    {
        const QChar c = m_text.at(m_pos);
        const QChar next = at(m_pos + 1);
        switch (c.unicode()) {
        case ' ':
        case '\t':
            endWord();
            ++m_pos;
            return;
        case '\n':
        case ';':
        case '|':
            endCommand();
            ++m_pos;
            return;
        case '&':
            if (next == QLatin1Char('>'))
                return fail(); // "&>" and "&>>" redirect output
            endCommand();
            ++m_pos;
            return;
        case '<':
        case '>':
            if (!dropDescriptorDuplicate())
                fail();
            return;
        case '(':
        case ')':
        case '{':
        case '}':
        case '`':
            // Groups, brace and zsh expansions, script blocks: their effect is not in the words.
            return fail();
        case '$':
            // "$[" is arithmetic, which evaluates subscripts held in variables.
            if (next == QLatin1Char('(') || next == QLatin1Char('['))
                return fail();
            if (next == QLatin1Char('\'')) {
                ++m_pos;
                return ansiCQuoted();
            }
            if (next == QLatin1Char('"')) { // a translated string reads as a double-quoted one
                ++m_pos;
                return doubleQuoted();
            }
            // A plain `$` stays as it is, so `$HOME` becomes that very word, unexpanded. In `${`
            // the brace is met by the next step, which disqualifies the text.
            append(c, false);
            ++m_pos;
            return;
        case '\\':
            if (next == QLatin1Char('\n')) { // line continuation
                m_pos += 2;
            } else if (next.isNull()) {
                // A backslash at the very end has nothing to escape and is kept as a character.
                append(c, false);
                ++m_pos;
            } else {
                append(next, true);
                m_pos += 2;
            }
            return;
        case '\'':
            return singleQuoted();
        case '"':
            return doubleQuoted();
        case '#':
            // Only at the start of a word: in `a#b` the sign is an ordinary character. The line
            // feed is left unread, so the next step ends the command there.
            if (!m_inWord) { // a comment runs to the end of the line
                while (m_pos < m_text.size() && m_text.at(m_pos) != QLatin1Char('\n'))
                    ++m_pos;
                return;
            }
            break;
        default:
            break;
        }
        append(c, false);
        ++m_pos;
    }

    static bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

    static bool allDigits(QStringView text)
    {
        return !text.isEmpty() && std::all_of(text.begin(), text.end(), isAsciiDigit);
    }

    static bool endsWord(QChar c)
    {
        switch (c.unicode()) {
        case 0:
        case ' ':
        case '\t':
        case '\n':
        case ';':
        case '|':
        case '&':
        case '<':
        case '>':
        case '(':
        case ')':
            return true;
        default:
            return false;
        }
    }

    // ">&N", "<&N", "N>&-" and the like only duplicate or close a descriptor: they open no
    // file, so they are dropped from the words. False for every other redirection.
    bool dropDescriptorDuplicate()
    {
        if (at(m_pos + 1) != QLatin1Char('&'))
            return false;
        // For `2>&1` the cursor is on `>`, the scan starts at `1` and the target is "1". An empty
        // target, as in `>& file`, is neither "-" nor digits, so the text is disqualified.
        qsizetype end = m_pos + 2;
        while (!endsWord(at(end)))
            ++end;
        const QStringView target = QStringView(m_text).mid(m_pos + 2, end - m_pos - 2);
        if (target != QLatin1String("-") && !allDigits(target))
            return false;
        // Only bare digits touching the operator name a descriptor: `2>&1` loses its "2", but in
        // `a2>&1` or `"2">&1` the word is an argument and is kept.
        if (m_inWord && !m_quoted && allDigits(m_word)) { // the descriptor number
            m_word.clear();
            m_inWord = false;
        } else {
            endWord();
        }
        m_pos = end;
        return true;
    }

    void singleQuoted()
    {
        // Nothing is special between single quotes, not even a backslash, so the next quote
        // closes. The text goes to m_word without append(), which leaves a quoted `*` unmarked.
        const qsizetype close = m_text.indexOf(QLatin1Char('\''), m_pos + 1);
        if (close < 0)
            return fail();
        m_word += m_text.mid(m_pos + 1, close - m_pos - 1);
        m_inWord = true;
        m_quoted = true;
        m_pos = close + 1;
    }

    static int hexValue(QChar c)
    {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            return c.unicode() - '0';
        if (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
            return c.unicode() - 'a' + 10;
        if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
            return c.unicode() - 'A' + 10;
        return -1;
    }

    // Reads up to `most` digits of base 8 or 16 from `i` on; -1 when there is none.
    qint64 number(qsizetype *i, int base, int most) const
    {
        // For `\x41` this reads 4, then 1, giving 4 * 16 + 1 = 65, and leaves `*i` behind the last
        // digit used. Eight hex digits, the longest read, fit in the 64-bit value.
        qint64 value = 0;
        int digits = 0;
        while (digits < most && *i < m_text.size()) {
            const int digit = hexValue(m_text.at(*i));
            if (digit < 0 || digit >= base)
                break;
            value = value * base + digit;
            ++*i;
            ++digits;
        }
        // Counting digits keeps "none" apart from a zero that was written out; the callers treat
        // the two differently.
        return digits ? value : -1;
    }

    // $'...': bash's ANSI-C quoting, its backslash escapes decoded. An escape that decodes to
    // nothing the words could hold (NUL ends the word in bash) disqualifies the text.
    void ansiCQuoted()
    {
        // Set before any content is read, so that `$''` still counts as a word.
        m_inWord = true;
        m_quoted = true;
        qsizetype i = m_pos + 1;
        while (i < m_text.size()) {
            const QChar c = m_text.at(i);
            if (c == QLatin1Char('\'')) {
                m_pos = i + 1;
                return;
            }
            if (c != QLatin1Char('\\')) {
                m_word += c;
                ++i;
                continue;
            }
            const QChar e = at(i + 1);
            i += 2;
            switch (e.unicode()) {
            case 'a': m_word += QChar(7); break;
            case 'b': m_word += QChar(8); break;
            case 'e':
            case 'E': m_word += QChar(27); break;
            case 'f': m_word += QChar(12); break;
            case 'n': m_word += QChar(10); break;
            case 'r': m_word += QChar(13); break;
            case 't': m_word += QChar(9); break;
            case 'v': m_word += QChar(11); break;
            case '\\':
            case '\'':
            case '"':
            case '?': m_word += e; break;
            case 'x':
            case 'u':
            case 'U': {
                // The limit matters for what follows: `\x414` is "A" and then a plain "4".
                const qint64 code = number(&i, 16, e == QLatin1Char('x') ? 2 : e == QLatin1Char('u') ? 4 : 8);
                if (code < 0) { // no digits: bash keeps the text as it is
                    m_word += QLatin1Char('\\');
                    m_word += e;
                    break;
                }
                if (code == 0 || code > 0x10FFFF)
                    return fail();
                // A code above 0xFFFF becomes two UTF-16 units, which a single QChar could not
                // hold.
                const char32_t point = char32_t(code);
                m_word += QString::fromUcs4(&point, 1);
                break;
            }
            case 'c': {
                const QChar k = at(i);
                // The low five bits make the control character: `\cA` is 0x41 & 0x1f = 1. `\c@`
                // would give 0, which no word can hold.
                if (k.isNull() || k.unicode() > 127 || (k.toUpper().unicode() & 0x1f) == 0)
                    return fail();
                m_word += QChar(k.toUpper().unicode() & 0x1f);
                ++i;
                break;
            }
            default:
                if (e >= QLatin1Char('0') && e <= QLatin1Char('7')) {
                    // Steps back onto `e`, which is itself the first octal digit: `\101` reads all
                    // three and gives 65.
                    --i;
                    const qint64 code = number(&i, 8, 3);
                    if (code <= 0)
                        return fail();
                    m_word += QChar(char16_t(code & 0xff));
                } else if (e.isNull()) {
                    return fail();
                } else {
                    // An unknown escape keeps its backslash.
                    m_word += QLatin1Char('\\');
                    m_word += e;
                }
                break;
            }
        }
        fail(); // unterminated
    }

    void doubleQuoted()
    {
        m_inWord = true;
        m_quoted = true;
        qsizetype i = m_pos + 1;
        while (i < m_text.size()) {
            const QChar c = m_text.at(i);
            const QChar next = at(i + 1);
            if (c == QLatin1Char('"')) {
                m_pos = i + 1;
                return;
            }
            // "${" as well: zsh evaluates flags such as ${(e)...} inside double quotes too.
            if (c == QLatin1Char('`')
                || (c == QLatin1Char('$')
                    && (next == QLatin1Char('(') || next == QLatin1Char('{') || next == QLatin1Char('['))))
                return fail();
            if (c == QLatin1Char('\\')
                && (next == QLatin1Char('"') || next == QLatin1Char('\\')
                    || next == QLatin1Char('`') || next == QLatin1Char('$'))) {
                // Only these four lose their backslash inside double quotes; in `"\n"` both
                // characters stay, through the last branch.
                m_word += next;
                i += 2;
            } else if (c == QLatin1Char('\\') && next == QLatin1Char('\n')) {
                // A line continuation: both characters vanish from the word.
                i += 2;
            } else {
                m_word += c;
                ++i;
            }
        }
        fail(); // unterminated
    }

    const QString &m_text;
    qsizetype m_pos = 0;
    bool m_failed = false;
    QString m_word;
    // True from the first unit or opening quote of a word until endWord(), even while m_word is
    // empty.
    bool m_inWord = false;
    // Some part of the word was quoted or escaped, so its digits are not a descriptor number.
    bool m_quoted = false;
    bool m_glob = false;
    // The command being built; m_commandGlobs holds one entry for each of its words.
    QStringList m_command;
    QList<bool> m_commandGlobs;
    QList<QStringList> m_commands;
    QList<QList<bool>> m_globs;
};

} // namespace

ShellCommandLine ShellCommandLine::parse(const QString &text)
{
    ShellCommandLine line;
    Splitter splitter(text);
    if (splitter.run()) {
        line.m_commands = splitter.takeCommands();
        line.m_globs = splitter.takeGlobs();
    }
    else
        line.m_disqualified = true;
    return line;
}
