/*
 * Checks a single string replacement in a text from input to the message the model reads. Most
 * rows call apply, which first looks for the old string exactly, then again with white space
 * relaxed, and then either edits the text or refuses with a status and an explanation. Further
 * slots compare very long files with a plain QString replacement, and check the snippet around an
 * edit and the numbered hint shown when nothing was found. The numbering style of the hint depends
 * on the configured model, so one test points the settings at a temporary file.
 */
#include "settings/AppSettings.h"
#include "tools/edit/StrReplaceEngine.h"
#include "tools/edit/StrReplaceEngineInternal.h"

#include <QTemporaryDir>
#include <QTest>

using StrReplaceEngine::Outcome;
using Status = StrReplaceEngine::Outcome::Status;

namespace {

// These messages are written out in full, not taken from the engine, so a change of wording there
// fails here. When there is a hint, it is appended directly to this text.
const QString kNotFound = QStringLiteral(
    "The string to replace was not found in the file (even after relaxing whitespace).");
// %1 is filled with nothing after an exact search and with " after relaxing whitespace" after a
// relaxed one.
const QString kMultiple = QStringLiteral(
    "The string to replace was found multiple times in the file%1. Use replace_all to replace "
    "all occurrences, or include more context to only edit one occurrence.");
const QString kAlready = QStringLiteral(
    "This edit is already present in the file. Do not retry the same StrReplace; Read the file "
    "if you need to confirm.");
// The head ends with a line feed and the tail starts with one, so the numbered lines between them
// need no break of their own at either end.
const QString kHintHead = QStringLiteral(" Found a possible fuzzy match, did you mean:\n");
const QString kHintTail = QStringLiteral(
    "\nLine-number prefixes in this snippet are metadata; do not copy them into old_string or "
    "new_string.");

// "line 1" ... "line n", joined by LF, with `special` put in at 1-based lines.
QString numberedFile(int n, const QMap<int, QString> &special = {})
{
    QStringList lines;
    for (int i = 1; i <= n; ++i)
        lines << special.value(i, QStringLiteral("line %1").arg(i));
    // There is no line feed after the last line, so numberedFile(10) has exactly ten lines and no
    // empty eleventh.
    return lines.join(u'\n');
}

// Builds the hint in the default style, with the number right-aligned in six columns: 5 becomes "
// 5|" and 10 becomes "    10|".
QString pipeLines(const QList<QPair<int, QString>> &lines)
{
    QStringList out;
    // The text is added after arg() has run, so a percent sign in a line of code cannot be taken
    // for a placeholder.
    for (const auto &[number, text] : lines)
        out << QStringLiteral("%1|").arg(number, 6) + text;
    return kHintHead + out.join(u'\n') + kHintTail;
}

} // namespace

class TestStrReplace : public QObject
{
    Q_OBJECT

private slots:
    void apply_data();
    void apply();
    void longFile_data();
    void longFile();
    void notFoundButPresent_data();
    void notFoundButPresent();
    void snippet_data();
    void snippet();
    void hint_data();
    void hint();
    void hintNumbersForLiveModel();
    void lineNumberPrefix_data();
    void lineNumberPrefix();
    void freshOutcome();
};

void TestStrReplace::apply_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("oldString");
    QTest::addColumn<QString>("newString");
    QTest::addColumn<bool>("replaceAll");
    // A value of -1 means that no count was asked for.
    QTest::addColumn<int>("expectedCount");
    // Travels as an int, which QTest can store and print without the enum being registered.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("result");
    // Counts what was found, while replacements counts what was changed, so a refused edit can
    // have 2 and 0. Occurrences do not overlap: "aa" is found once in "aaa".
    QTest::addColumn<int>("matches");
    QTest::addColumn<int>("replacements");
    // Tells that the relaxed search was used, not that it succeeded. It is also true when nothing
    // was found at all.
    QTest::addColumn<bool>("relaxed");
    QTest::addColumn<QString>("message");

    const int applied = int(Status::Applied);
    // Stands for both an empty message and the empty content of a refused edit.
    const QString none;

    // Statuses.
    QTest::newRow("applied") << "a\nfoo\nb\n" << "foo" << "bar" << false << -1 << applied
                             << "a\nbar\nb\n" << 1 << 1 << false << none;
    QTest::newRow("old empty") << "x" << "" << "y" << false << -1 << int(Status::OldStringEmpty)
                               << none << 0 << 0 << false << "old_string is empty";
    // The byte order mark is dropped before the test for emptiness, so a string holding nothing
    // else counts as empty.
    QTest::newRow("old only a bom") << "x" << "\uFEFF" << "y" << false << -1
                                    << int(Status::OldStringEmpty) << none << 0 << 0 << false
                                    << "old_string is empty";
    QTest::newRow("no change") << "a" << "a" << "a" << false << -1 << int(Status::NoChange)
                               << none << 0 << 0 << false
                               << "old_string and new_string are exactly the same";
    // The two strings are compared after conversion to LF. Otherwise this would pass as an edit
    // that changes nothing.
    QTest::newRow("no change, line ends only") << "a\nb" << "a\r\nb" << "a\nb" << false << -1
                                               << int(Status::NoChange) << none << 0 << 0
                                               << false
                                               << "old_string and new_string are exactly the same";
    QTest::newRow("not found, no hint") << "alpha\nbeta\n" << "zz" << "yy" << false << -1
                                        << int(Status::NotFound) << none << 0 << 0 << true
                                        << kNotFound;
    QTest::newRow("multiple exact") << "x=1;\nx=1;\n" << "x=1;" << "x=2;" << false << -1
                                    << int(Status::MultipleMatches) << none << 2 << 0 << false
                                    << kMultiple.arg(QString());
    // The tab is not in the file, so the exact search finds nothing, and the relaxed one then
    // matches both indented lines. The message names the relaxed search, because the count may
    // surprise a caller who sees no exact copy.
    QTest::newRow("multiple relaxed") << "    foo();\n    foo();\n" << "\tfoo();" << "bar();"
                                      << false << -1 << int(Status::MultipleMatches) << none << 2
                                      << 0 << true << kMultiple.arg(" after relaxing whitespace");
    QTest::newRow("count mismatch") << "ab ab" << "ab" << "cd" << false << 3
                                    << int(Status::CountMismatch) << none << 2 << 0 << false
                                    << "Found 2 occurrences, expected 3";
    // An expected count decides alone. Asking for 2 replaces both copies although replace-all is
    // off, and in the next row asking for 1 is refused although it is on.
    QTest::newRow("expected count overrides replace-all off")
        << "ab ab" << "ab" << "cd" << false << 2 << applied << "cd cd" << 2 << 2 << false << none;
    QTest::newRow("expected count overrides replace-all on")
        << "ab ab" << "ab" << "cd" << true << 1 << int(Status::CountMismatch) << none << 2 << 0
        << false << "Found 2 occurrences, expected 1";
    // The old string is the beginning of the new one, and the new one already stands at the match.
    // A plain replacement would give "foo(barbar", so the text comes back unchanged with one match
    // and no replacement.
    QTest::newRow("already applied") << "foo(bar" << "foo(" << "foo(bar" << false << -1
                                     << int(Status::AlreadyApplied) << "foo(bar" << 1 << 0
                                     << false << kAlready;
    // The returned text keeps its CR LF, but the byte order mark is gone even though no edit was
    // made.
    QTest::newRow("already applied keeps line ends, drops bom")
        << "\uFEFFfoo(bar\r\n" << "foo(" << "foo(bar" << false << -1
        << int(Status::AlreadyApplied) << "foo(bar\r\n" << 1 << 0 << false << kAlready;
    // Replace-all skips that check: "foo(" becomes "foo(bar" and the old "bar" stays behind it.
    QTest::newRow("already applied ignored by replace-all")
        << "foo(bar" << "foo(" << "foo(bar" << true << -1 << applied << "foo(barbar" << 1 << 1
        << false << none;

    // Occurrences and line ends.
    QTest::newRow("aa in aaa") << "aaa" << "aa" << "b" << true << -1 << applied << "ba" << 1 << 1
                               << false << none;
    // The file decides the line ends of the result. Both strings are converted, so the CR in the
    // new string does not reach the file.
    QTest::newRow("crlf old string, lf file") << "one\ntwo\nthree\n" << "one\r\ntwo" << "1\r\n2"
                                              << false << -1 << applied << "1\n2\nthree\n" << 1
                                              << 1 << false << none;
    // A single CR LF is enough to turn the other breaks of the text into CR LF, those of the
    // inserted text included.
    QTest::newRow("one crlf makes all crlf") << "a\r\nb\nc" << "b" << "B\nB" << false << -1
                                             << applied << "a\r\nB\r\nB\r\nc" << 1 << 1 << false
                                             << none;
    // A lone CR counts as a line break and takes the style of the file: CR LF here, LF in the next
    // row.
    QTest::newRow("lone cr in crlf file") << "a\rb\r\nc" << "c" << "C" << false << -1 << applied
                                          << "a\r\nb\r\nC" << 1 << 1 << false << none;
    QTest::newRow("lone cr in lf file") << "a\rb\nc" << "c" << "C" << false << -1 << applied
                                        << "a\nb\nC" << 1 << 1 << false << none;
    QTest::newRow("bom dropped from content") << "\uFEFFabc" << "b" << "x" << false << -1
                                              << applied << "axc" << 1 << 1 << false << none;

    // Relaxed search.
    QTest::newRow("tab against spaces") << "if (x) {\n    run();\n}\n" << "\trun();"
                                        << "\tstop();" << false << -1 << applied
                                        << "if (x) {\n\tstop();\n}\n" << 1 << 1 << true << none;
    // A relaxed one-line match has to begin at the first visible character of a line but need not
    // reach its end. The four spaces in front belong to the replaced span, while " // note" stays.
    QTest::newRow("one-line prefix span takes indentation")
        << "    foo(1, 2); // note\n" << "\tfoo(1, 2);" << "bar();" << false << -1 << applied
        << "bar(); // note\n" << 1 << 1 << true << none;
    // With several lines the first may start in the middle of a line and the last may end in one.
    // Here "int x = 1; " and " {" remain on either side, and the line between them is compared
    // without its indentation.
    QTest::newRow("multi-line window") << "int x = 1; if (a) {\n    b();\n  }  else {\n"
                                       << "if (a) {\n\tb();\n}  else" << "X" << false << -1
                                       << applied << "int x = 1; X {\n" << 1 << 1 << true << none;
    QTest::newRow("one-line ambiguity") << "  ab ab\n" << "\tab" << "X" << false << -1 << applied
                                        << "X ab\n" << 1 << 1 << true << none;
    QTest::newRow("overlapping windows, replace-all") << "x\nx\nx\n" << "  x\n  x" << "y" << true
                                                      << -1 << applied << "y\nx\n" << 1 << 1
                                                      << true << none;
    QTest::newRow("overlapping windows keep every other")
        << "x\nx\nx\nx\n" << "  x\n  x" << "y" << true << -1 << applied << "y\ny\n" << 2 << 2
        << true << none;
    // The count is compared with the windows that were kept, so 3 is refused although three
    // windows match.
    QTest::newRow("overlapping windows, expected count of kept")
        << "x\nx\nx\nx\n" << "  x\n  x" << "y" << false << 3 << int(Status::CountMismatch)
        << none << 2 << 0 << true << "Found 2 occurrences, expected 3";
    // The old string covers the whole visible part of the line, and then the white space after it
    // is replaced as well: the U+2003 is gone from the result.
    QTest::newRow("non-ASCII white space trimmed too")
        << QString::fromUtf8("\u00A0\u00A0run();\u2003\n") << "\trun();" << "go();" << false << -1
        << applied << "go();\n" << 1 << 1 << true << none;
    QTest::newRow("three-line window after many lines")
        << "a\nb\nc\nd\n  x\n  y\n  z\ne\n" << "x\ny\nz" << "Q" << false << -1 << applied
        << "a\nb\nc\nd\nQ\ne\n" << 1 << 1 << true << none;
    // The last line of the window ends with the text and not with a line feed, so the end of the
    // span has to come from the size of the text.
    QTest::newRow("window on the last line without a line feed")
        << "k\n  p\n  q" << "p\nq" << "R" << false << -1 << applied << "k\nR" << 1 << 1 << true
        << none;
    // The comparison with the new string is relaxed too, and the file keeps its own two spaces of
    // indentation.
    QTest::newRow("relaxed already applied") << "  foo(bar\n" << "\tfoo(" << "\tfoo(bar" << false
                                             << -1 << int(Status::AlreadyApplied) << "  foo(bar\n"
                                             << 1 << 0 << true << kAlready;

    // Copied line-number prefixes.
    QTest::newRow("prefixed old strips both") << "alpha\nbeta\n" << "     1|alpha\n     2|beta"
                                              << "     1|ALPHA\n     2|beta" << false << -1
                                              << applied << "ALPHA\nbeta\n" << 1 << 1 << false
                                              << none;
    // The old string has no prefixes, so the numbers in the new string are taken as content and
    // written to the file.
    QTest::newRow("plain old keeps numbered new") << "names:\n" << "names:"
                                                  << "names:\n1|Alice\n2|Bob" << false << -1
                                                  << applied << "names:\n1|Alice\n2|Bob\n" << 1
                                                  << 1 << false << none;
    // Prefixes are stripped only if the lines of the old string all have them. Here the second
    // line has none, so "L1:" is searched for literally.
    QTest::newRow("partly prefixed old used as is") << "L1:a\nb\n" << "L1:a\nb" << "c" << false
                                                    << -1 << applied << "c\n" << 1 << 1 << false
                                                    << none;

    // Deletions.
    QTest::newRow("delete a line of its own") << "a();\n  foo();  \nb();\n" << "foo();" << ""
                                              << false << -1 << applied << "a();\nb();\n" << 1
                                              << 1 << false << none;
    // Deleting the only text of a line removes the line too. There is no break after it, so the
    // one before it goes, and "a();" is left without a line feed.
    QTest::newRow("delete the last line without a break")
        << "a();\nfoo();" << "foo();" << "" << false << -1 << applied << "a();" << 1 << 1 << false
        << none;
    QTest::newRow("delete the first line") << "foo();\nb();\n" << "foo();" << "" << false << -1
                                           << applied << "b();\n" << 1 << 1 << false << none;
    // The line still holds a statement, so it stays, together with the space that stood before the
    // deleted text.
    QTest::newRow("delete the last statement of a line")
        << "a(); b();\nc();" << "b();" << "" << false << -1 << applied << "a(); \nc();" << 1 << 1
        << false << none;
    // The deletion begins after the indentation, and the rest of the line keeps its four spaces.
    QTest::newRow("delete keeps indentation") << "    foo(); bar();" << "foo(); " << "" << false
                                              << -1 << applied << "    bar();" << 1 << 1 << false
                                              << none;
    QTest::newRow("delete the whole text") << "foo();" << "foo();" << "" << false << -1 << applied
                                           << "" << 1 << 1 << false << none;
    // A line is judged after its deletions together: "x x" leaves a single space, which does not
    // count as content, so the line goes with its break.
    QTest::newRow("delete all on one line") << "x x\nx\n" << "x" << "" << true << -1 << applied
                                            << "" << 3 << 3 << false << none;
    // CR and LF are removed as one break, so no stray CR is left in front of "b".
    QTest::newRow("delete in crlf file") << "a\r\nfoo\r\nb\r\n" << "foo" << "" << false << -1
                                         << applied << "a\r\nb\r\n" << 1 << 1 << false << none;
}

void TestStrReplace::apply()
{
    QFETCH(QString, content);
    QFETCH(QString, oldString);
    QFETCH(QString, newString);
    QFETCH(bool, replaceAll);
    QFETCH(int, expectedCount);
    QFETCH(int, status);
    QFETCH(QString, result);
    QFETCH(int, matches);
    QFETCH(int, replacements);
    QFETCH(bool, relaxed);
    QFETCH(QString, message);

    const Outcome out = StrReplaceEngine::apply(content, oldString, newString, replaceAll,
                                                expectedCount);
    // Status and message come first, so that a failing row shows the reason given by the engine
    // before any difference in the text.
    QCOMPARE(int(out.status), status);
    QCOMPARE(out.message, message);
    QCOMPARE(out.content, result);
    QCOMPARE(out.matches, matches);
    QCOMPARE(out.replacements, replacements);
    QCOMPARE(out.usedWhitespaceInsensitive, relaxed);
    // A snippet shows the edited place, so an outcome without an edit must leave it empty.
    if (out.status != Status::Applied)
        QVERIFY(out.snippet.isEmpty());
}

// Files far longer than a search reads at a time: matches on either side of and across
// the places where it moves on give the same text as replacing them one by one.
void TestStrReplace::longFile_data()
{
    QTest::addColumn<QList<int>>("at"); // where the old string is put
    QTest::addColumn<bool>("replaceAll");
    QTest::addColumn<QString>("newString");
    QTest::addColumn<int>("returnsFrom"); // line ends are CRLF from here on; -1 for none
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("size"); // units of the file; the old string may end it

    const int applied = int(Status::Applied);
    const QString longer = QStringLiteral("a replacement longer than the old string");
    // The old string is five units long and covers 16380 to 16384, so its last unit lies beyond
    // the first 16384.
    QTest::newRow("across the first 16384 units") << QList<int> {16380} << false << "N" << -1
                                                  << applied << 70000;
    QTest::newRow("at unit 16384") << QList<int> {16384} << false << longer << -1 << applied << 70000;
    QTest::newRow("at unit 0") << QList<int> {0} << false << longer << -1 << applied << 70000;
    QTest::newRow("at the end") << QList<int> {69993} << false << "N" << -1 << applied << 70000;
    // 16379 ends right at the first border, 32767 puts one unit before the second, and 49148 puts
    // four before the third. The first and last positions touch the two ends of the file.
    QTest::newRow("all, around several 16384s")
        << QList<int> {0, 16379, 16390, 32767, 49148, 69993} << true << "R" << -1 << applied << 70000;
    // Matches this far apart still have to be counted together, or the first would be replaced
    // without a complaint.
    QTest::newRow("two without replace_all") << QList<int> {100, 40000} << false << "N" << -1
                                             << int(Status::MultipleMatches) << 70000;
    // The first CR LF comes after the first match, yet the text before it must also end up with CR
    // LF.
    QTest::newRow("CRLF after the first 16384") << QList<int> {16380, 50000} << true << longer
                                                << 20000 << applied << 70000;
    QTest::newRow("CRLF from the top") << QList<int> {33000} << false << "N" << 0 << applied << 70000;
    // Files of more than a megabyte.
    constexpr int kLarge = 700000;
    QTest::newRow("large, at the top") << QList<int> {3} << false << longer << -1 << applied << kLarge;
    QTest::newRow("large, in the middle") << QList<int> {350001} << false << "N" << -1 << applied << kLarge;
    QTest::newRow("large, at the end") << QList<int> {kLarge - 7} << false << longer << -1 << applied
                                       << kLarge;
    QTest::newRow("large, all, shorter") << QList<int> {1, 16385, 350000, 699990} << true << "R" << -1
                                         << applied << kLarge;
    QTest::newRow("large, CRLF near the end") << QList<int> {200000} << false << longer << 690000
                                              << applied << kLarge;
}

void TestStrReplace::longFile()
{
    QFETCH(QList<int>, at);
    QFETCH(bool, replaceAll);
    QFETCH(QString, newString);
    QFETCH(int, returnsFrom);
    QFETCH(int, status);
    QFETCH(int, size);

    // The filler consists of the letters a to w and line feeds, so the # signs rule out an
    // accidental match.
    const QString needle = QStringLiteral("#old#");
    const int kSize = size - 2; // "#old#" at size - 7 ends the file
    QString content;
    for (int i = 0; i < kSize; ++i)
        content.append(i % 50 == 49 ? QChar(u'\n') : QChar(u'a' + i % 23));
    // Overwrites five units with five, so the other positions in the list stay correct. It may
    // cover a line feed, which only makes one line longer.
    for (int p : at)
        content.replace(p, needle.size(), needle);
    if (returnsFrom >= 0) {
        // Positions in the row are counted before CRs are added, and a match behind returnsFrom
        // moves right by one for each break passed. With 20000 and 50000 that is 600 breaks, so
        // the second match ends up at 50600.
        const QString head = content.left(returnsFrom);
        QString tail = content.mid(returnsFrom);
        tail.replace(u'\n', QStringLiteral("\r\n"));
        content = head + tail;
    }

    // The reference takes the slow way round: all breaks to LF, then the replacement, then CR LF
    // for the whole text. It is compared only for rows that are applied.
    QString expected = content;
    expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (replaceAll)
        expected.replace(needle, newString);
    else
        expected.replace(expected.indexOf(needle), needle.size(), newString);
    if (returnsFrom >= 0)
        expected.replace(u'\n', QStringLiteral("\r\n"));

    const Outcome out = StrReplaceEngine::apply(content, needle, newString, replaceAll);
    QCOMPARE(int(out.status), status);
    // The number of matches is checked for refused edits too.
    QCOMPARE(out.matches, int(at.size()));
    if (out.status == Status::Applied)
        QCOMPARE(out.content, expected);
}

// Not found although new_string is in the file: the model is told where, and
// the hint still follows when there is one.
void TestStrReplace::notFoundButPresent_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("oldString");
    QTest::addColumn<QString>("newString");
    QTest::addColumn<QString>("message");

    // The line number counts from 1 and is that of the new string, not of the place where the old
    // one was expected.
    const QString head = QStringLiteral(
        "The string to replace was not found in the file (even after relaxing whitespace). "
        "new_string already appears at line 12; Read the file to check whether this edit was "
        "already made.");
    const QString file = numberedFile(14, {{12, "computeTotal(items);"}});
    // Neither the misspelt line nor one of its words is in the file, so the search for a hint has
    // nothing to hold on to.
    QTest::newRow("present, no hint") << file << "computTotal(itms);" << "computeTotal(items);"
                                      << head;
    QTest::newRow("present, with hint")
        << file << "computeTotal( items);" << "computeTotal(items);"
        << head + pipeLines({{10, "line 10"}, {11, "line 11"}, {12, "computeTotal(items);"},
                             {13, "line 13"}, {14, "line 14"}});
    // "line" occurs throughout the file, and for a string this short the remark would mean
    // nothing, so the plain message is expected.
    QTest::newRow("short new string is not looked for")
        << file << "zzzzz" << "line" << kNotFound;
}

void TestStrReplace::notFoundButPresent()
{
    QFETCH(QString, content);
    QFETCH(QString, oldString);
    QFETCH(QString, newString);
    QFETCH(QString, message);

    const Outcome out = StrReplaceEngine::apply(content, oldString, newString, false, -1);
    QCOMPARE(int(out.status), int(Status::NotFound));
    QCOMPARE(out.matches, 0);
    QVERIFY(out.usedWhitespaceInsensitive);
    QVERIFY(out.content.isEmpty());
    QCOMPARE(out.message, message);
}

void TestStrReplace::snippet_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("oldString");
    QTest::addColumn<QString>("newString");
    QTest::addColumn<QString>("snippet");

    QStringList hundred;
    for (int i = 0; i < 100; ++i)
        hundred << QStringLiteral("row%1;").arg(i);
    const QString file = hundred.join(u'\n') + u'\n';
    // Returns the rows first to last, both included, with one of them changed. The index is
    // shifted because the copy starts at first: rows(41, 60, 49, ...) changes entry 8.
    auto rows = [&](int first, int last, int changed, const QString &as) {
        QStringList out = hundred.mid(first, last - first + 1);
        out[changed - first] = as;
        return out.join(u'\n');
    };
    // The snippet runs from eight lines before the edit to eleven after it. At row 0 nothing lies
    // before, which leaves rows 0 to 11, while row 49 gets the full twenty, 41 to 60.
    QTest::newRow("first line") << file << "row0;" << "ROW0;" << rows(0, 11, 0, "ROW0;");
    QTest::newRow("index 49") << file << "row49;" << "ROW49;" << rows(41, 60, 49, "ROW49;");
    // Removing the last row takes the break before it, so the edit now lies at the end of row 98.
    // The snippet starts at 98 - 8 = 90 and has nine lines.
    QTest::newRow("past the end after a deletion")
        << hundred.join(u'\n') << "row99;" << "" << hundred.mid(90, 9).join(u'\n');
    // The edited text is "\n\nbar\n". Empty lines are cut only at the front, and the line feed at
    // the end stays.
    QTest::newRow("leading empty lines vanish") << "\n\nfoo\n" << "foo" << "bar" << "bar\n";
}

void TestStrReplace::snippet()
{
    QFETCH(QString, content);
    QFETCH(QString, oldString);
    QFETCH(QString, newString);
    QFETCH(QString, snippet);

    const Outcome out = StrReplaceEngine::apply(content, oldString, newString, false, -1);
    QCOMPARE(int(out.status), int(Status::Applied));
    QCOMPARE(out.snippet, snippet);
}

void TestStrReplace::hint_data()
{
    QTest::addColumn<QString>("needle");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("hint");

    const QString file = numberedFile(10, {{5, "    int total = compute(a, b);"}});
    QTest::newRow("longest line is the key")
        << "return total;\n  int total = compute(a, b);\n" << file
        << pipeLines({{3, "line 3"},
                      {4, "line 4"},
                      {5, "    int total = compute(a, b);"},
                      {6, "line 6"},
                      {7, "line 7"},
                      {8, "line 8"}});
    QTest::newRow("word fallback") << "float total = compute(x);" << file
                                   << pipeLines({{3, "line 3"},
                                                 {4, "line 4"},
                                                 {5, "    int total = compute(a, b);"},
                                                 {6, "line 6"},
                                                 {7, "line 7"}});
    // "ne" is part of nearly every line here, but words of two letters are too short to point
    // anywhere.
    QTest::newRow("short words ignored") << "xy ne" << file << QString();
    QTest::newRow("blank needle") << " \n\t\n" << file << QString();
    QTest::newRow("anchor on the first line")
        << "line 1" << file
        << pipeLines({{1, "line 1"}, {2, "line 2"}, {3, "line 3"}, {4, "line 4"}, {5, file.split('\n')[4]}});
    QTest::newRow("cut at the end") << "line 10" << file
                                    << pipeLines({{8, "line 8"}, {9, "line 9"}, {10, "line 10"}});
}

void TestStrReplace::hint()
{
    QFETCH(QString, needle);
    QFETCH(QString, content);
    QFETCH(QString, hint);
    QCOMPARE(StrReplaceEngine::fuzzyMatchHint(needle, content), hint);
}

void TestStrReplace::hintNumbersForLiveModel()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Has to be set before AppSettings is constructed, so that the model is written to the
    // temporary file and not to the user's settings. It is removed again at the end for the slots
    // that follow.
    qputenv("VORLIX_SETTINGS_INI", dir.filePath("settings.ini").toUtf8());
    AppSettings settings;
    settings.setAiModel(QStringLiteral("openai/GPT_5-mini"));

    const QString file = numberedFile(10, {{7, "seven();"}});
    // The engine gets no model as an argument here, so the style of the numbers has to come from
    // the settings.
    const Outcome out = StrReplaceEngine::apply(file, "seven(); x", "y", false, -1);
    QCOMPARE(int(out.status), int(Status::NotFound));
    QCOMPARE(out.message, kNotFound + kHintHead
                              + "L5:line 5\nL6:line 6\nL7:seven();\nL8:line 8\nL9:line 9" + kHintTail);
    qunsetenv("VORLIX_SETTINGS_INI");
}

void TestStrReplace::lineNumberPrefix_data()
{
    QTest::addColumn<QString>("modelId");
    QTest::addColumn<QString>("prefix");

    // The part before the slash is ignored, case does not matter, and the underscore counts as a
    // dash.
    QTest::newRow("provider, case and underscore") << "openai/GPT_5-mini" << "L7:";
    // Spaces around the name are ignored, and the dash between "gpt" and the number may be absent.
    QTest::newRow("gpt5 without dash") << "  gpt5.1 " << "L7:";
    QTest::newRow("other model") << "some-model" << "     7|";
    // Only the part after the last slash names the model, so a matching provider name changes
    // nothing.
    QTest::newRow("family before the slash only") << "gpt-5/other" << "     7|";
    QTest::newRow("empty") << "" << "     7|";
}

void TestStrReplace::lineNumberPrefix()
{
    QFETCH(QString, modelId);
    QFETCH(QString, prefix);
    QCOMPARE(StrReplaceEngine::lineNumberPrefix(7, modelId), prefix);
}

void TestStrReplace::freshOutcome()
{
    // A new outcome starts as not found, so a path that sets no status cannot be mistaken for an
    // edit that was made.
    const Outcome out;
    QCOMPARE(int(out.status), int(Status::NotFound));
    QCOMPARE(out.matches, 0);
    QCOMPARE(out.replacements, 0);
    QVERIFY(!out.usedWhitespaceInsensitive);
}

QTEST_GUILESS_MAIN(TestStrReplace)
#include "tst_str_replace.moc"
