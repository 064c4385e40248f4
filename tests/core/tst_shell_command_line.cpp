// Shell words: quote removal, command separators and the constructs that disqualify a text.
#include "core/ShellCommandLine.h"

#include <QTest>

using Commands = QList<QStringList>;

// Two tables cover the parser: rows in words_data must give exactly the listed commands, each a
// list of words, and rows in disqualified_data must be refused. Many rows come in pairs across the
// tables, such as a quoted and a bare brace, so a change to one rule should be checked against
// both.
class TestShellCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void words_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Commands>("commands");
        QTest::newRow("plain words") << "git  log\t-1" << Commands{{"git", "log", "-1"}};
        // Blank text is accepted and gives no command at all, rather than one command without
        // words.
        QTest::newRow("empty text") << "   " << Commands{};
        QTest::newRow("single quotes keep everything")
            << "echo 'a $(b) `c` \\d; e'" << Commands{{"echo", "a $(b) `c` \\d; e"}};
        // Inside double quotes a backslash goes away only before a double quote, a backslash, a
        // backquote or a dollar sign. Before the n it stays, so the word ends in a backslash and
        // an n.
        QTest::newRow("double-quote escapes")
            << "echo \"q\\\" s\\\\ b\\` d\\$ x\\n\"" << Commands{{"echo", "q\" s\\ b` d$ x\\n"}};
        // Outside quotes the backslash makes the next character plain: the blank no longer ends
        // the word, and the semicolon becomes a word instead of a separator.
        QTest::newRow("backslash outside quotes") << "echo a\\ b \\;" << Commands{{"echo", "a b", ";"}};
        QTest::newRow("quotes join a word") << "a'b'\"c\"d" << Commands{{"abcd"}};
        // Quotes start a word even with nothing between them, so this command has two words, not
        // one.
        QTest::newRow("empty quotes are a word") << "echo ''" << Commands{{"echo", ""}};
        QTest::newRow("quoted operators are words")
            << "grep ';' '|' \"&&\" '>' '$(x)' file" << Commands{{"grep", ";", "|", "&&", ">", "$(x)", "file"}};
        // The backslash and the newline both vanish, so the halves join into one word; a bare
        // newline would have split them into two commands.
        QTest::newRow("line continuation") << "ec\\\nho hi" << Commands{{"echo", "hi"}};
        // Variables are not expanded. The quoted one loses its quotes and nothing else.
        QTest::newRow("variables stay words") << "echo $HOME \"$USER\"" << Commands{{"echo", "$HOME", "$USER"}};
        QTest::newRow("quoted braces are words") << "echo '{' \"}\"" << Commands{{"echo", "{", "}"}};
        // The comment swallows the semicolon and what follows it, but the newline that ends it
        // still separates commands.
        QTest::newRow("comment") << "ls # ; rm x\nwc" << Commands{{"ls"}, {"wc"}};
        QTest::newRow("hash inside a word") << "echo a#b" << Commands{{"echo", "a#b"}};
        QTest::newRow("semicolon") << "a;b ; c" << Commands{{"a"}, {"b"}, {"c"}};
        QTest::newRow("newline") << "a\nb" << Commands{{"a"}, {"b"}};
        QTest::newRow("and, or") << "a && b || c" << Commands{{"a"}, {"b"}, {"c"}};
        QTest::newRow("pipe") << "ls | wc -l" << Commands{{"ls"}, {"wc", "-l"}};
        QTest::newRow("background") << "sleep 1 & ls" << Commands{{"sleep", "1"}, {"ls"}};
        // The digit before the operator belongs to the redirection and is dropped with it. That
        // holds only for a bare number standing alone: in the rows below, a2 and the quoted 2
        // remain words.
        QTest::newRow("duplicate") << "ls 2>&1" << Commands{{"ls"}};
        QTest::newRow("duplicate without a number") << "ls >&2 -l" << Commands{{"ls", "-l"}};
        QTest::newRow("close") << "ls 1>&- x" << Commands{{"ls", "x"}};
        QTest::newRow("input duplicate") << "cat 0<&3" << Commands{{"cat"}};
        QTest::newRow("word before a duplicate") << "echo a2>&1" << Commands{{"echo", "a2"}};
        QTest::newRow("quoted number is a word") << "echo '2'>&1" << Commands{{"echo", "2"}};
        QTest::newRow("duplicate before a pipe") << "ls 2>&1|wc" << Commands{{"ls"}, {"wc"}};
        QTest::newRow("no spaces around operators") << "a&&b|c" << Commands{{"a"}, {"b"}, {"c"}};
        // $'...' decodes its escapes as bash does; an escaped quote does not end it.
        QTest::newRow("ANSI-C quote, escaped quote")
            << "ls $'\\'' ; touch P" << Commands{{"ls", "'"}, {"touch", "P"}};
        // Hex 41 and octal 101 both decode to A, control-A to 1 and the \e escape to 27, while the
        // unknown \q keeps its backslash. The emoji lies above 0xffff and takes two UTF-16 units,
        // hence fromUcs4().
        QTest::newRow("ANSI-C escapes")
            << "echo $'a\\tb\\n\\x41\\101\\u00e9\\U0001F600\\cA\\e\\q'"
            << Commands{{"echo", QString("a\tb\nAA\u00e9") + QString::fromUcs4(U"\U0001F600") + QChar(1)
                                     + QChar(27) + "\\q"}};
        QTest::newRow("ANSI-C without digits keeps the text") << "echo $'\\xg'" << Commands{{"echo", "\\xg"}};
        QTest::newRow("translated string") << "echo $\"a b\"c" << Commands{{"echo", "a bc"}};
    }

    void words()
    {
        QFETCH(QString, text);
        QFETCH(Commands, commands);
        const ShellCommandLine line = ShellCommandLine::parse(text);
        QVERIFY(!line.isDisqualified());
        QCOMPARE(line.commands(), commands);
    }

    void disqualified_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("command substitution") << "echo $(id)";
        QTest::newRow("arithmetic") << "echo $((1+2))";
        QTest::newRow("old arithmetic") << "echo $[a]";
        QTest::newRow("old arithmetic in double quotes") << "echo \"$[a]\"";
        // Double quotes do not protect a substitution; the same text in single quotes is a plain
        // word in the other table.
        QTest::newRow("substitution in double quotes") << "echo \"$(id)\"";
        QTest::newRow("backquotes") << "echo `id`";
        QTest::newRow("backquotes in double quotes") << "echo \"`id`\"";
        QTest::newRow("process substitution in") << "cat <(ls)";
        QTest::newRow("process substitution out") << "tee >(sh)";
        QTest::newRow("output") << "ls > out";
        QTest::newRow("append") << "ls >>out";
        QTest::newRow("input") << "wc < f";
        QTest::newRow("here-document") << "cat <<EOF";
        QTest::newRow("here-string") << "cat <<< hi";
        QTest::newRow("both streams") << "ls &> out";
        QTest::newRow("both streams, append") << "ls &>> out";
        QTest::newRow("stderr") << "ls 2> err";
        // The descriptor number must be the whole target. A lone >&2 is accepted in the other
        // table, but with letters after the digit it is refused.
        QTest::newRow("duplicate into a word") << "ls >&2foo";
        QTest::newRow("both streams to a file") << "ls >& f";
        QTest::newRow("both streams, no blank") << "ls &>f";
        QTest::newRow("variable in braces") << "echo ${USER}";
        // An escape for NUL disqualifies the text, whereas other octal escapes such as \101 are
        // decoded.
        QTest::newRow("ANSI-C NUL") << "echo $'a\\0b'";
        QTest::newRow("ANSI-C unterminated") << "echo $'a\\'";

        // Bare braces are refused even in the middle of a word; only quoted ones pass as words.
        QTest::newRow("braces inside a word") << "echo a{b,c}";
        QTest::newRow("braces in a revision") << "git show stash@{0}";
        QTest::newRow("braces in double quotes") << "echo \"${(e)x}\"";
        QTest::newRow("script block") << "Get-ChildItem | Where-Object { $_ }";
        QTest::newRow("subshell") << "(rm x)";
        QTest::newRow("paren inside a word") << "echo a(b";
        QTest::newRow("group open") << "{ rm x; }";
        QTest::newRow("group close") << "ls; }";
        QTest::newRow("unterminated single quote") << "echo 'abc";
        QTest::newRow("unterminated double quote") << "echo \"abc";
        // The last quote is escaped, so the string is still open when the text ends.
        QTest::newRow("escaped closing quote") << "echo \"abc\\\"";
        // One refused construct discards the whole result, including the ls that was complete
        // before it.
        QTest::newRow("after a harmless command") << "ls; echo `id`";
    }

    void disqualified()
    {
        QFETCH(QString, text);
        const ShellCommandLine line = ShellCommandLine::parse(text);
        QVERIFY(line.isDisqualified());
        // Blank text gives an empty list too, so a caller has to ask isDisqualified() to tell the
        // two cases apart.
        QVERIFY(line.commands().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestShellCommandLine)
#include "tst_shell_command_line.moc"
