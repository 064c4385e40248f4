#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Splits a shell command text into its simple commands and their words, the way a POSIX
// shell reads them (quote removal included), without expanding anything. Operators that only
// duplicate or close a descriptor ("2>&1", ">&2", "1>&-") are dropped. Texts whose effect
// cannot be judged from their words (substitutions, redirections, parentheses, braces, an
// unterminated quote) are disqualified as a whole. Pure; any thread.
class ShellCommandLine
{
public:
    static ShellCommandLine parse(const QString &text);

    // Simple commands in order, each a non-empty list of words; empty when disqualified.
    const QList<QStringList> &commands() const { return m_commands; }
    // Per command and word: the word holds an unquoted "*", "?" or "[", so the shell may
    // expand it into other words (file names, options among them).
    const QList<QList<bool>> &globs() const { return m_globs; }
    bool isDisqualified() const { return m_disqualified; }

private:
    QList<QStringList> m_commands;
    QList<QList<bool>> m_globs;
    bool m_disqualified = false;
};
