/*
 * Splits a command line into its simple commands, each a list of words with quotes and escapes
 * resolved, without expanding variables or patterns. Splitter walks the text once: characters
 * gather in the current word, endWord moves the word into the current command, and endCommand
 * moves that into the result. A construct whose effect does not show in the words, such as a
 * command substitution or a redirection to a file, sets a failure flag that ends the walk. parse
 * then marks the line disqualified and passes on no commands.
 */
#include "shell/ShellCommandLine.h"

#include <algorithm>
#include <utility>

#include <QStringView>

namespace {

// Serves one text and one run. It keeps a reference to the text, which must outlive it, and
// takeCommands moves the result out, so it is to be called once, after run has returned true.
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
        // The last command has no separator behind it and is closed here.
        endCommand();
        return !m_failed;
    }

    QList<QStringList> takeCommands() { return std::move(m_commands); }

private:
    // A null character past the end lets the callers look ahead without range checks.
    QChar at(qsizetype i) const { return i < m_text.size() ? m_text.at(i) : QChar(); }

    void fail() { m_failed = true; }

    void append(QChar c, bool quoted)
    {
        m_word += c;
        m_inWord = true;
        m_quoted = m_quoted || quoted;
    }

    // m_inWord decides, not the length of the word, so a quoted empty string still becomes an
    // empty word.
    void endWord()
    {
        if (!m_inWord)
            return;
        m_command << m_word;
        m_word.clear();
        m_inWord = false;
        m_quoted = false;
    }

    // Empty commands are skipped, so "&&" and "||" need no case of their own: in "a && b" the
    // first "&" ends a, the second finds nothing to end, and the result is a and b. Which
    // separator stood between them is not kept.
    void endCommand()
    {
        endWord();
        if (!m_command.isEmpty())
            m_commands << m_command;
        m_command.clear();
    }

    // Every path through here must move m_pos forward or fail, or the loop in run would never end.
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
            // A variable stays in the word unexpanded, so "$HOME/x" comes out as written. "${" is
            // caught one step later, by the case for the brace.
            append(c, false);
            ++m_pos;
            return;
        case '\\':
            if (next == QLatin1Char('\n')) { // line continuation
                // Nothing is appended and the word is not ended, so a word broken across two lines
                // comes out whole.
                m_pos += 2;
            } else if (next.isNull()) {
                append(c, false);
                ++m_pos;
            } else {
                // Marked as quoted so that an escaped digit is not taken for a descriptor: "\2>&1"
                // keeps the word 2.
                append(next, true);
                m_pos += 2;
            }
            return;
        case '\'':
            return singleQuoted();
        case '"':
            return doubleQuoted();
        case '#':
            // Inside a word, as in "a#b", the character is ordinary. The skip stops at the line
            // feed, which then ends the command in the next step.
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

    // QChar's own digit test also accepts digits of other scripts, which a shell does not read as
    // descriptors.
    static bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

    static bool allDigits(QStringView text)
    {
        return !text.isEmpty() && std::all_of(text.begin(), text.end(), isAsciiDigit);
    }

    // The null character counts as an end, so the scan for a redirection target stops at the end
    // of the text.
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
        qsizetype end = m_pos + 2;
        while (!endsWord(at(end)))
            ++end;
        const QStringView target = QStringView(m_text).mid(m_pos + 2, end - m_pos - 2);
        // ">&file" opens a file and is refused; so is ">&" with nothing after it, because
        // allDigits rejects an empty text.
        if (target != QLatin1String("-") && !allDigits(target))
            return false;
        // In "ls 2>&1" the word gathered so far is 2, which belongs to the redirection and is
        // dropped, leaving ls alone. In "echo a2>&1" the word a2 is not all digits and is kept,
        // and in "echo 2 >&1" the space has already ended the word 2.
        if (m_inWord && !m_quoted && allDigits(m_word)) { // the descriptor number
            m_word.clear();
            m_inWord = false;
        } else {
            endWord();
        }
        m_pos = end;
        return true;
    }

    // Nothing is special between single quotes, so the next quote is the closing one. The word
    // stays open afterwards: 'a'b gives ab.
    void singleQuoted()
    {
        const qsizetype close = m_text.indexOf(QLatin1Char('\''), m_pos + 1);
        if (close < 0)
            return fail();
        m_word += m_text.mid(m_pos + 1, close - m_pos - 1);
        m_inWord = true;
        m_quoted = true;
        m_pos = close + 1;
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
            // Between double quotes the backslash disappears only before these four characters and
            // a line feed. Before any other it stays, so a typed backslash and n remain two
            // characters.
            if (c == QLatin1Char('\\')
                && (next == QLatin1Char('"') || next == QLatin1Char('\\')
                    || next == QLatin1Char('`') || next == QLatin1Char('$'))) {
                m_word += next;
                i += 2;
            } else if (c == QLatin1Char('\\') && next == QLatin1Char('\n')) {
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
    bool m_inWord = false;
    // True once part of the word was quoted or escaped; dropDescriptorDuplicate uses it to tell a
    // real argument made of digits from a descriptor number.
    bool m_quoted = false;
    QStringList m_command;
    QList<QStringList> m_commands;
};

} // namespace

ShellCommandLine ShellCommandLine::parse(const QString &text)
{
    ShellCommandLine line;
    Splitter splitter(text);
    if (splitter.run())
        line.m_commands = splitter.takeCommands();
    else
        line.m_disqualified = true;
    return line;
}
