#include "shell/ShellCommandLine.h"

#include <utility>

namespace {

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
        endCommand();
        return !m_failed;
    }

    QList<QStringList> takeCommands() { return std::move(m_commands); }

private:
    QChar at(qsizetype i) const { return i < m_text.size() ? m_text.at(i) : QChar(); }

    void fail() { m_failed = true; }

    void append(QChar c, bool quoted)
    {
        m_word += c;
        m_inWord = true;
        m_quoted = m_quoted || quoted;
    }

    void endWord()
    {
        if (!m_inWord)
            return;
        // Braces as words open or close a command group.
        if (!m_quoted && (m_word == QLatin1String("{") || m_word == QLatin1String("}")))
            fail();
        m_command << m_word;
        m_word.clear();
        m_inWord = false;
        m_quoted = false;
    }

    void endCommand()
    {
        endWord();
        if (!m_command.isEmpty())
            m_commands << m_command;
        m_command.clear();
    }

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
        case '(':
        case ')':
        case '`':
            return fail();
        case '$':
            if (next == QLatin1Char('('))
                return fail();
            append(c, false);
            ++m_pos;
            return;
        case '\\':
            if (next == QLatin1Char('\n')) { // line continuation
                m_pos += 2;
            } else if (next.isNull()) {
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
            if (c == QLatin1Char('`') || (c == QLatin1Char('$') && next == QLatin1Char('(')))
                return fail();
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
