/*
 * Tests the patch engine through its public entry points, from whole patches applied to a text
 * down to single parsing steps. Most checks are table driven: a data method fills rows with patch,
 * current text and expected Result, and its partner runs the engine once for each row. The small
 * builders at the top assemble patches and expected results, so rows state just what differs.
 * Other tests take their expectation elsewhere: from git run on the same change, from an edited
 * copy of a large list of lines, or from rules that must hold for randomly damaged patches.
 */
#include "tools/edit/ApplyPatchEngine.h"
#include "tools/edit/ApplyPatchEngineInternal.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using ApplyPatchEngine::Result;

// Lets Result travel through QVariant, which QTest::addColumn and QFETCH need for a column of this
// type. The macro has to stand at global scope, so it cannot move into the unnamed namespace
// below.
Q_DECLARE_METATYPE(ApplyPatchEngine::Result)

namespace {

// Builds a string from one code point, so that non-ASCII test characters are visible as numbers in
// the source. A code point above U+FFFF would become two QChars, a surrogate pair.
QString u(char32_t cp)
{
    return QString::fromUcs4(&cp, 1);
}

// Patch lines joined with LF.
QString P(const QStringList &lines)
{
    // No line feed follows the last line. Rows such as "header only on the last line" depend on
    // that, because a header counts only when a line end comes after it.
    return lines.join('\n');
}

// A patch for one file with the usual envelope.
QString update(const QString &path, const QStringList &body)
{
    // The body goes in unchecked, directly after the header, so a row can place stray markers, a
    // second header or an extra end line there.
    return P(QStringList{"*** Begin Patch", "*** Update File: " + path} + body
             + QStringList{"*** End Patch"});
}

// Derives the flags from the summary text instead of taking them as arguments. The unchanged flag
// needs the exact sentence, while created needs only the leading words, since the path follows
// them. A row with a misspelt summary therefore expects wrong flags too.
Result ok(const QString &path, const QString &newText, const QString &summary)
{
    Result r;
    r.ok = true;
    r.path = path;
    r.newText = newText;
    r.summary = summary;
    // A complete match on purpose: this summary carries no path.
    r.unchanged = summary == "No changes to the file were made.";
    r.created = summary.startsWith("Success. Updated the following files:");
    r.addFile = r.created;
    return r;
}

// This wording matches neither test in ok(), so unchanged, created and addFile all come out false.
// That is also what an Update on an empty text must report.
Result updated(const QString &path, const QString &newText)
{
    return ok(path, newText, "The file " + path + " has been updated.");
}

// Leaves ok, newText, summary, created and unchanged at Result's defaults, and apply() compares
// those as well, so a failing row also checks that no text leaks out. The addFile flag has to be
// passed, because here no summary exists to derive it from.
Result failed(const QString &path, const QString &message, const QString &error,
              bool addFile = false)
{
    Result r;
    r.path = path;
    r.message = message;
    r.error = error;
    r.addFile = addFile;
    return r;
}

// Expected in front of parser errors when the current text is empty: there is no file content to
// read again, so the advice is about the format.
const QString kFormatForm =
    "There was an error applying the patch, and it was NOT applied. Make sure to follow the "
    "patch format and add `+` to the beginning of each line.\n\n";
// Expected in front of parser errors when the current text is not empty. Envelope errors, a
// missing header and an Add File on an existing file come without either prefix.
const QString kReadForm =
    "There was an error applying the patch, and it was NOT applied. Read the file before trying "
    "again as the user may have changed the file since you last read it.\n\n";
const QString kEnvelope =
    "Invalid patch format. Your diff must begin with *** Begin Patch and end with *** End Patch.";
const QString kDelete =
    "Delete File is not supported for apply_patch. Please use the delete_file tool instead. Be "
    "very careful deleting files that have existing code from the user; ask the user for "
    "confirmation first!";

// The offending line is quoted whole, including its marker.
QString unexpected(const QString &line)
{
    return "Unexpected line found in update hunk: '" + line
           + "'. Every line should start with ' ' (context line), '+' (added line), or '-' "
             "(removed line)";
}

QString marker(const QString &line)
{
    return "Expected update hunk to start with a @@ context marker, got: '" + line + "'";
}

// The quoted line is the one that ended the patch, with whatever trails it, as in "*** End of File
// trailing".
QString oneFilePerCall(const QString &endLine)
{
    return "Found more patch text after \"" + endLine
           + "\". apply_patch changes one file per call: send each file's patch in its own call.";
}

const QString kOverlap = "Failed to apply patch: two hunks change overlapping lines of the "
                         "file. Send hunks for separate regions.";

} // namespace

class TestApplyPatch : public QObject
{
    Q_OBJECT
private slots:
    // Each row reads patch, current text, expected Result. Line positions mentioned in the
    // comments below count from 0.
    void apply_data()
    {
        QTest::addColumn<QString>("patch");
        QTest::addColumn<QString>("current");
        QTest::addColumn<Result>("expected");

        // Summaries.
        QTest::newRow("update summary")
            << update("a.txt", {"-x", "+y"}) << "x\n" << updated("a.txt", "y\n");
        QTest::newRow("no hunk: unchanged")
            << update("a.txt", {}) << "a\nb\n"
            << ok("a.txt", "a\nb\n", "No changes to the file were made.");
        QTest::newRow("add file on empty text: created")
            << P({"*** Begin Patch", "*** Add File: dir/new.txt", "+one", "+two", "*** End Patch"})
            << ""
            << ok("dir/new.txt", "one\ntwo\n",
                  "Success. Updated the following files:\nA dir/new.txt");
        // The verb in the header decides what is reported, not the emptiness of the file. The
        // added line also gains a final line feed although the file had none.
        QTest::newRow("update on empty text is not a creation")
            << update("a.txt", {"+one"}) << "" << updated("a.txt", "one\n");

        // Envelope.
        QTest::newRow("here-document wrapper")
            << P({"cat <<'PATCH' | apply", "*** Begin Patch", "*** Update File: a.txt", "@@",
                  "-x", "+y", "*** End Patch", "PATCH"})
            << "x\n" << updated("a.txt", "y\n");
        // Markers are case sensitive. The path is still reported, because it is looked up
        // separately from the envelope check.
        QTest::newRow("capitalised first line is dropped, then fails the envelope")
            << P({"*** BEGIN PATCH", "*** Update File: a.txt", "-x", "+y", "*** End Patch"})
            << "x\n" << failed("a.txt", kEnvelope, "Invalid patch format");
        QTest::newRow("only a wrapper line before the header")
            << P({"PATCH", "*** Update File: a.txt", "*** End Patch"}) << "x\n"
            << failed("a.txt", kEnvelope, "Invalid patch format");
        QTest::newRow("blank lines and spaces around the envelope")
            << "\n \n  *** Begin Patch\n*** Update File: a.txt\n-x\n+y\n*** End Patch  \n\n\t\n"
            << "x\n" << updated("a.txt", "y\n");
        // The file's own line ends win: y is written with LF although the patch uses CR LF. Only a
        // file without lines takes its line ends from the patch, which
        // lineEndsIntoEmptyFileAgreeWithGitApply() checks.
        QTest::newRow("CR LF in the patch text")
            << "*** Begin Patch\r\n*** Update File: a.txt\r\n-x\r\n+y\r\n*** End Patch\r\n"
            << "x\n" << updated("a.txt", "y\n");
        QTest::newRow("lone CR in the patch text")
            << "*** Begin Patch\r*** Update File: a.txt\r-x\r+y\r*** End Patch" << "x\n"
            << updated("a.txt", "y\n");
        // Nothing follows the header line, not even a line feed, so no path is found and the
        // expected path is empty.
        QTest::newRow("header only on the last line")
            << P({"*** Begin Patch", "*** Update File: a.txt"}) << "x\n"
            << failed("", "Missing *** Add/Update File header.", "Invalid patch provided");
        QTest::newRow("no header at all")
            << P({"*** Begin Patch", "-x", "*** End Patch"}) << "x\n"
            << failed("", "Missing *** Add/Update File header.", "Invalid patch provided");
        QTest::newRow("missing end line")
            << P({"*** Begin Patch", "*** Update File: a.txt", "-x", "+y"}) << "x\n"
            << failed("a.txt", kEnvelope, "Invalid patch format");
        // The blank line makes the header part of the body, where it is an unexpected line. The
        // path lookup does not care about the position and still yields a.txt.
        QTest::newRow("header not directly after Begin")
            << P({"*** Begin Patch", "", "*** Update File: a.txt", "-x", "+y", "*** End Patch"})
            << "x\n"
            << failed("a.txt", kReadForm + unexpected("*** Update File: a.txt"),
                      "Invalid patch provided");
        // The empty current text selects the format form; the same mistake on a file with content
        // would give the read form.
        QTest::newRow("second Update header, format form on an empty text")
            << update("a.txt", {"+y", "*** Update File: b.txt", "+q"}) << ""
            << failed("a.txt", kFormatForm + unexpected("*** Update File: b.txt"),
                      "Invalid patch provided");
        QTest::newRow("move line")
            << update("a.txt", {"*** Move to: b.txt", "-x", "+y"}) << "x\n"
            << failed("a.txt", kReadForm + unexpected("*** Move to: b.txt"),
                      "Invalid patch provided");
        QTest::newRow("Delete File line under Update")
            << update("a.txt", {"*** Delete File: a.txt"}) << "x\n"
            << failed("a.txt", kReadForm + kDelete, "Invalid patch provided");
        // A line without a prefix is taken as context. An empty text holds no such line, so the
        // search fails instead of the line being reported as malformed.
        QTest::newRow("Add File lines without +")
            << P({"*** Begin Patch", "*** Add File: n.txt", "hello", "*** End Patch"}) << ""
            << failed("n.txt", kFormatForm + "Failed to find context:\nhello",
                      "Invalid patch provided", true);
        // The message lists the lines that were searched for, context and removed ones in order
        // and without their prefix. The added line "new" is not among them.
        QTest::newRow("context not in the file")
            << update("a.txt", {" keep", "-gone", "+new"}) << "a\nb\n"
            << failed("a.txt", kReadForm + "Failed to find context:\nkeep\ngone",
                      "Invalid patch provided");

        // Hunks.
        QTest::newRow("first hunk without @@, later hunk with it")
            << update("a.txt", {"-a", "+A", "@@", "-c", "+C"}) << "a\nb\nc\n"
            << updated("a.txt", "A\nb\nC\n");
        // "*** End of File" closes the hunk. Only the first hunk may leave out its marker, so " b"
        // is rejected where "@@" is due.
        QTest::newRow("later hunk without @@ after End of File")
            << update("a.txt", {"-c", "+C", "*** End of File", " b", "+x"}) << "a\nb\nc"
            << failed("a.txt", kReadForm + marker(" b"), "Invalid patch provided");
        QTest::newRow("later hunk with @@ and text once the cursor moved")
            << update("a.txt", {"-a", "+A", "@@x", "-c", "+C"}) << "a\nb\nc\n"
            << failed("a.txt", kReadForm + marker("@@x"), "Invalid patch provided");
        // The error quotes the line after it: "@@ " has been consumed by then, but with no anchor
        // text it does not count as a marker.
        QTest::newRow("\"@@ \" is not \"@@\" once the cursor moved")
            << update("a.txt", {"-a", "+A", "@@ ", "-c", "+C"}) << "a\nb\nc\n"
            << failed("a.txt", kReadForm + marker("-c"), "Invalid patch provided");

        const QString py = "def f():\n    return 1\ndef g():\n    return 1\n";
        QTest::newRow("anchor matched exactly")
            << update("m.py", {"@@ def g():", "-    return 1", "+    return 2"}) << py
            << updated("m.py", "def f():\n    return 1\ndef g():\n    return 2\n");
        QTest::newRow("anchor matched after trimming")
            << update("m.py", {"@@   def g():  ", "-    return 1", "+    return 2"}) << py
            << updated("m.py", "def f():\n    return 1\ndef g():\n    return 2\n");
        QTest::newRow("anchor found nowhere is ignored")
            << update("m.py", {"@@ def zzz():", "-    return 1", "+    return 2"}) << py
            << updated("m.py", "def f():\n    return 2\ndef g():\n    return 1\n");
        QTest::newRow("anchor only before the cursor does not move it back")
            << update("m.py", {"@@ def g():", "-    return 1", "+    return 2", "@@ def f():",
                               "-    return 1", "+    return 3"})
            << py
            << failed("m.py", kReadForm + "Failed to find context:\n    return 1",
                      "Invalid patch provided");

        QTest::newRow("End of File anchors to the last lines")
            << update("a.txt", {"-x", "+y", "*** End of File"}) << "a\nx\nb\nx"
            << updated("a.txt", "a\nx\nb\ny");
        QTest::newRow("End of File on a file ending with a line feed")
            << update("a.txt", {"-x", "+y", "*** End of File"}) << "a\nx\nb\nx\n"
            << updated("a.txt", "a\nx\nb\ny\n");
        QTest::newRow("End of File append lands at the end")
            << update("a.txt", {" }", "+tail", "*** End of File"}) << "f {\n}\ng {\n}\n"
            << updated("a.txt", "f {\n}\ng {\n}\ntail\n");
        QTest::newRow("End of File append without context")
            << update("a.txt", {"+tail", "*** End of File"}) << "a\nb\n"
            << updated("a.txt", "a\nb\ntail\n");
        QTest::newRow("End of File leaves earlier identical blocks alone")
            << update("a.txt", {" end", "-x", "+y", "*** End of File"})
            << "end\nx\nend\nx\nend\nx\n" << updated("a.txt", "end\nx\nend\nx\nend\ny\n");
        QTest::newRow("End of File whose lines are not the last fails")
            << update("a.txt", {"-x", "+y", "*** End of File"}) << "a\nx\nb\n"
            << failed("a.txt", kReadForm + "Failed to find context:\nx", "Invalid patch provided");
        // Three lines against a file of two would have to start at 2 - 3 = -1. This must give the
        // ordinary context error.
        QTest::newRow("End of File with more lines than the file fails")
            << update("a.txt", {" a", " b", "-c", "*** End of File"}) << "b\nc\n"
            << failed("a.txt", kReadForm + "Failed to find context:\na\nb\nc",
                      "Invalid patch provided");
        // The empty patch line is an empty context line, so the search wants x followed by an
        // empty line. The message ends in a line feed for that reason: x, a line break, then
        // nothing.
        QTest::newRow("End of File does not match an empty line after the last one")
            << update("a.txt", {"-x", "+y", "", "*** End of File"}) << "a\nx\nb\nx\n"
            << failed("a.txt", kReadForm + "Failed to find context:\nx\n", "Invalid patch provided");
        // Here the text has two lines, x and an empty one. The empty one is replaced by y and the
        // final line feed stays.
        QTest::newRow("End of File matches a real empty last line")
            << update("a.txt", {" x", "-", "+y", "*** End of File"}) << "x\n\n"
            << updated("a.txt", "x\ny\n");
        QTest::newRow("End of File on a CR LF file")
            << update("a.txt", {"-x", "+y", "*** End of File"}) << "x\r\nb\r\nx\r\n"
            << updated("a.txt", "x\r\nb\r\ny\r\n");
        QTest::newRow("context-only hunk moves the cursor")
            << update("a.txt", {" k", " v", "@@", "-k", "+K"}) << "k\nv\nk\nv\n"
            << updated("a.txt", "k\nv\nK\nv\n");
        QTest::newRow("tab line is context that keeps its tab")
            << update("a.txt", {"\tx", "+new"}) << "x\n\tx\n"
            << updated("a.txt", "x\n\tx\nnew\n");
        // The patch has straight quotes and the file curly ones. The match is loose, but context
        // lines are written back from the file, not from the patch.
        QTest::newRow("curly quotes kept from the file")
            << update("a.c", {" say(\"it's\");", "-old", "+new"})
            << "say(" + u(0x201C) + "it" + u(0x2019) + "s" + u(0x201D) + ");\nold\n"
            << updated("a.c", "say(" + u(0x201C) + "it" + u(0x2019) + "s" + u(0x201D)
                                  + ");\nnew\n");
        // The patch writes the accented letter as one code point, the file as e plus a combining
        // accent, with extra white space around it. All three context differences must survive in
        // the output.
        QTest::newRow("file's own white space and composition kept")
            << update("a.txt", {" caf" + u(0xE9), "-x", "+y", " end"})
            << "  cafe" + u(0x301) + "  \nx\nend\t\n"
            << updated("a.txt", "  cafe" + u(0x301) + "  \ny\nend\t\n");
        // The first body line has no prefix either and is likewise read as context.
        QTest::newRow("empty body line is an empty context line")
            << update("a.txt", {"a", "", "-b", "+B"}) << "a\n\nb\n"
            << updated("a.txt", "a\n\nB\n");
        QTest::newRow("removed and added lines alternate in one chunk")
            << update("a.txt", {"-a", "+A", "-b", "+B", " c"}) << "a\nb\nc\n"
            << updated("a.txt", "A\nB\nc\n");

        // Line ends.
        QTest::newRow("unchanged patch on a CR LF file")
            << update("a.txt", {" a", " b"}) << "a\r\nb\nc\r\n"
            << ok("a.txt", "a\r\nb\r\nc\r\n", "No changes to the file were made.");
        // The patch is joined with LF, so the CR after B can only come from the file's style.
        QTest::newRow("edit keeps CR LF")
            << update("a.txt", {"-b", "+B"}) << "a\r\nb\r\n" << updated("a.txt", "a\r\nB\r\n");
        // The text holds no CR LF, so the result uses LF throughout, also where the lone CR stood.
        QTest::newRow("lone CR in the file becomes a line break")
            << update("a.txt", {"-b", "+B"}) << "a\rb\n" << updated("a.txt", "a\nB\n");
        // The file is split only as far as the search reads; line ends further on count too.
        const QString longMiddle = QString("x\n").repeated(3000);
        // A single CR LF, 3000 lines after the hunk, sets the line end of the whole result.
        // Deciding from the lines around the hunk alone would keep LF.
        QTest::newRow("CR LF only past the lines the search reads")
            << update("a.txt", {"-b", "+B"}) << "a\nb\n" + longMiddle + "y\r\n"
            << updated("a.txt", "a\r\nB\r\n" + QString("x\r\n").repeated(3000) + "y\r\n");
        // The lone CR far below must become a line break too, but unlike a CR LF it does not
        // switch the result to CR LF.
        QTest::newRow("lone CR only past the lines the search reads")
            << update("a.txt", {"-b", "+B"}) << "a\nb\n" + longMiddle + "y\rz"
            << updated("a.txt", "a\nB\n" + longMiddle + "y\nz");
        QTest::newRow("CR LF past the lines read, context found only in the line-feed form")
            << update("a.txt", {" a", "-b", "+B"}) << "a\r\nb\n" + longMiddle
            << updated("a.txt", "a\r\nB\r\n" + QString("x\r\n").repeated(3000));
        // The file has one line, a. The "-" line asks for an empty line after it, which the final
        // line feed does not provide.
        QTest::newRow("final line feed cannot be removed")
            << update("a.txt", {" a", "-", "*** End of File"}) << "a\n"
            << failed("a.txt", kReadForm + "Failed to find context:\na\n", "Invalid patch provided");

        // Parses that would make no progress at cursor 0.
        QTest::newRow("@@ followed by text at cursor 0")
            << update("a.txt", {"@@x", "-a"}) << "a\n"
            << failed("a.txt", kReadForm + marker("@@x"), "Invalid patch provided");
        // Only "@@" alone or "@@ " with a space opens a hunk; a tab does not stand in for the
        // space.
        QTest::newRow("@@ followed by a tab at cursor 0")
            << update("a.txt", {"@@\tfoo", "-a"}) << "a\n"
            << failed("a.txt", kReadForm + marker("@@\tfoo"), "Invalid patch provided");
        QTest::newRow("exactly *** at cursor 0")
            << update("a.txt", {"***", "-a"}) << "a\n"
            << failed("a.txt", kReadForm + marker("***"), "Invalid patch provided");
        // "@@ " is consumed first, so the parser meets "@@x" with the cursor still at 0. The empty
        // text selects the format form.
        QTest::newRow("\"@@ \" then @@x at cursor 0")
            << update("a.txt", {"@@ ", "@@x"}) << ""
            << failed("a.txt", kFormatForm + marker("@@x"), "Invalid patch provided");

        // An end-anchored hunk landing on lines the first hunk changed.
        QTest::newRow("overlapping hunks")
            << update("a.txt", {"-b", "+B", " c", "@@", "-b", " c", "*** End of File"})
            << "a\nb\nc" << failed("a.txt", kReadForm + kOverlap, "Invalid patch provided");
        QTest::newRow("end-anchored hunk before an earlier one, not overlapping")
            << update("a.txt", {"-b", "+B", "@@", "-d", "+D", "*** End of File"})
            << "a\nb\nc\nd" << updated("a.txt", "a\nB\nc\nD");

        // Text after the first end line.
        QTest::newRow("two file sections")
            << P({"*** Begin Patch", "*** Update File: a.txt", "-x", "+y", "*** End Patch",
                  "*** Begin Patch", "*** Update File: b.txt", "-q", "+r", "*** End Patch"})
            << "x\n"
            << failed("a.txt", kReadForm + oneFilePerCall("*** End Patch"),
                      "Invalid patch provided");
        // An end-of-file marker with extra text ends the whole patch, not just the hunk, so the
        // hunk after it counts as leftover text.
        QTest::newRow("End of File with trailing text, then another hunk")
            << update("a.txt", {"-x", "+y", "*** End of File trailing", "@@", "-z", "+w"})
            << "x\nz\n"
            << failed("a.txt", kReadForm + oneFilePerCall("*** End of File trailing"),
                      "Invalid patch provided");
        // Blank lines and the closing end line are no leftover text, so the patch is accepted.
        QTest::newRow("End of File with trailing text, then blank lines and the end")
            << update("a.txt", {"-x", "+y", "*** End of File trailing", "", "  "}) << "x\n"
            << updated("a.txt", "y\n");
        QTest::newRow("second End Patch followed only by blank lines")
            << update("a.txt", {"-x", "+y", "*** End Patch", "", "\t"}) << "x\n"
            << updated("a.txt", "y\n");

        // Add File on an existing file.
        QTest::newRow("Add File on an existing file")
            << P({"*** Begin Patch", "*** Add File: a.txt", "+one", "+two", "*** End Patch"})
            << "x\n"
            << failed("a.txt",
                      "The file a.txt already exists. Use \"*** Update File: a.txt\" with "
                      "context lines to change it.",
                      "File already exists", true);
    }

    // QCOMPARE leaves the function at the first mismatch. With message and error compared first,
    // an unexpected failure prints the engine's own explanation instead of a bare false for ok.
    void apply()
    {
        QFETCH(QString, patch);
        QFETCH(QString, current);
        QFETCH(Result, expected);
        const Result r = ApplyPatchEngine::apply(patch, current);
        QCOMPARE(r.message, expected.message);
        QCOMPARE(r.error, expected.error);
        QCOMPARE(r.ok, expected.ok);
        QCOMPARE(r.newText, expected.newText);
        QCOMPARE(r.summary, expected.summary);
        QCOMPARE(r.path, expected.path);
        QCOMPARE(r.addFile, expected.addFile);
        QCOMPARE(r.created, expected.created);
        QCOMPARE(r.unchanged, expected.unchanged);
    }

    // Lines added to a file without lines keep the patch's line ends, as git apply keeps
    // them: the same change as a unified diff, applied by git to the same bytes.
    void lineEndsIntoEmptyFileAgreeWithGitApply_data()
    {
        QTest::addColumn<QString>("patch");
        QTest::addColumn<QByteArray>("diff"); // the same change for git apply
        // Null and empty differ here: QByteArray("") means an existing file of no bytes,
        // QByteArray() means no file at all.
        QTest::addColumn<QByteArray>("before");
        // This local name hides the update() helper inside the function. The hunk header promises
        // zero old and two new lines, so every diff built on it needs exactly two "+" lines.
        const QByteArray update = "diff --git a/f.txt b/f.txt\n--- a/f.txt\n+++ b/f.txt\n@@ -0,0 +1,2 @@\n";
        // For a new file git requires that f.txt does not exist yet, so rows using this header
        // pass a null "before".
        const QByteArray added = "diff --git a/f.txt b/f.txt\nnew file mode 100644\n--- /dev/null\n"
                                 "+++ b/f.txt\n@@ -0,0 +1,2 @@\n";
        QTest::newRow("CRLF lines into an empty file")
            << "*** Begin Patch\n*** Update File: f.txt\n+one\r\n+two\r\n*** End Patch\n"
            << update + "+one\r\n+two\r\n" << QByteArray("");
        QTest::newRow("CRLF patch throughout into an empty file")
            << "*** Begin Patch\r\n*** Update File: f.txt\r\n+one\r\n+two\r\n*** End Patch\r\n"
            << update + "+one\r\n+two\r\n" << QByteArray("");
        QTest::newRow("CRLF lines as a new file")
            << "*** Begin Patch\n*** Add File: f.txt\n+one\r\n+two\r\n*** End Patch\n"
            << added + "+one\r\n+two\r\n" << QByteArray();
        // The plain case, showing that CR LF in the other rows comes from their patches.
        QTest::newRow("LF lines into an empty file")
            << "*** Begin Patch\n*** Update File: f.txt\n+one\n+two\n*** End Patch\n"
            << update + "+one\n+two\n" << QByteArray("");
    }

    void lineEndsIntoEmptyFileAgreeWithGitApply()
    {
        QFETCH(QString, patch);
        QFETCH(QByteArray, diff);
        QFETCH(QByteArray, before);
        // The expected bytes are made by git itself, so without it there is nothing to compare
        // with.
        if (QStandardPaths::findExecutable(QStringLiteral("git")).isEmpty())
            QSKIP("git is not installed");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("f.txt"));
        // An isEmpty() test would be wrong here: it would also skip creating the empty file that
        // the Update rows need.
        if (!before.isNull())
            QVERIFY(!TestSupport::writeFile(file, before).isEmpty());
        TestSupport::writeFile(dir.filePath(QStringLiteral("change.diff")), diff);
        // Runs inside the temporary directory, because both change.diff and the f.txt named in the
        // diff are relative paths.
        const TestSupport::ProcessResult git = TestSupport::runProcess(
            QStringLiteral("git"), {QStringLiteral("apply"), QStringLiteral("change.diff")}, QByteArray(),
            30000, dir.path());
        QVERIFY2(git.started && !git.timedOut && git.exitCode == 0, git.err.constData());
        // Opened without QIODevice::Text, so no platform turns CR LF into LF before the
        // comparison.
        QFile applied(file);
        QVERIFY(applied.open(QIODevice::ReadOnly));
        const QByteArray expected = applied.readAll();

        // A null "before" turns into an empty text, so the engine sees the same input for the new
        // file as for the empty one; only the verb in the patch differs.
        const Result ours = ApplyPatchEngine::apply(patch, QString::fromUtf8(before));
        QVERIFY2(ours.ok, qPrintable(ours.message));
        QCOMPARE(ours.newText.toUtf8(), expected);
    }

    // Texts of more than a megabyte, the rest copied and looked through for a carriage
    // return in one pass: what comes out is what the same edits give on a small text.
    void largeText_data()
    {
        QTest::addColumn<QList<int>>("hunks"); // lines changed, one hunk each
        QTest::addColumn<int>("returnFrom");   // a line holding a lone carriage return, -1: none
        QTest::addColumn<bool>("crlf");        // every line ends in CR LF
        QTest::addColumn<int>("added");        // lines each hunk adds besides its change
        QTest::newRow("one hunk in the middle") << QList<int>{40000} << -1 << false << 0;
        // Context is cut off at both ends of the file: hunk 0 has no lines before it, hunk 79999
        // none after it.
        QTest::newRow("first and last lines") << QList<int>{0, 79999} << -1 << false << 0;
        QTest::newRow("return in the rest") << QList<int>{100} << 79000 << false << 0;
        QTest::newRow("return ahead of the hunk") << QList<int>{60000} << 30000 << false << 0;
        QTest::newRow("CR LF throughout") << QList<int>{5, 40000} << -1 << true << 0;
        // The result outgrows the text before the search reads on to the next hunk.
        QTest::newRow("hunks that add many lines") << QList<int>{300, 20000, 60000} << -1 << false
                                                   << 5000;
    }

    // Builds the text, the patch and the expected text from the same list of lines. Rows must list
    // their hunks in ascending order, because the search only moves forward, and keep them more
    // than three lines away from returnFrom, so that no patch line contains the carriage return.
    void largeText()
    {
        QFETCH(QList<int>, hunks);
        QFETCH(int, returnFrom);
        QFETCH(bool, crlf);
        QFETCH(int, added);
        constexpr int kLines = 80000; // about 1.8 MB
        QStringList lines;
        for (int i = 0; i < kLines; ++i)
            lines << QStringLiteral("line %1 %2").arg(i).arg(QString(i % 7, QLatin1Char('x')));
        if (returnFrom >= 0)
            lines[returnFrom].insert(3, QLatin1Char('\r'));
        QStringList patch = {"*** Begin Patch", "*** Update File: big.txt"};
        QStringList expected = lines;
        for (int at : hunks) {
            // The marker is needed for every hunk after the first and does no harm on the first.
            patch << "@@";
            for (int i = std::max(0, at - 3); i < at; ++i)
                patch << " " + lines.at(i);
            patch << "-" + lines.at(at) << QStringLiteral("+changed %1").arg(at);
            // The changed line and its additions are gathered in one string and stored in one list
            // entry. Inserting entries instead would shift the index of every later hunk.
            QString change = QStringLiteral("changed %1").arg(at);
            for (int k = 0; k < added; ++k) {
                patch << QStringLiteral("+added %1 %2").arg(at).arg(k);
                change += QStringLiteral("\nadded %1 %2").arg(at).arg(k);
            }
            for (int i = at + 1; i < std::min(kLines, at + 4); ++i)
                patch << " " + lines.at(i);
            expected[at] = change;
        }
        patch << "*** End Patch";
        const QString eol = crlf ? QStringLiteral("\r\n") : QStringLiteral("\n");
        // The patch is joined with LF even for the CR LF row, so the engine has to take the line
        // ends from the text.
        const Result r = ApplyPatchEngine::apply(patch.join(u'\n'), lines.join(eol) + eol);
        QVERIFY2(r.ok, qPrintable(r.message));
        // A lone carriage return breaks the line as a line feed does.
        QString want = expected.join(eol) + eol;
        // Converts line feeds embedded in a change as well. The first step doubles the return of
        // existing pairs, and the second collapses it: "a\r\nb\nc" becomes "a\r\r\nb\r\nc", then
        // "a\r\nb\r\nc".
        if (crlf)
            want.replace(QStringLiteral("\n"), QStringLiteral("\r\n")).replace(QStringLiteral("\r\r\n"), QStringLiteral("\r\n"));
        // Replaces every return, so it would turn each CR LF into two line feeds. No row may set
        // both crlf and returnFrom.
        if (returnFrom >= 0)
            want.replace(u'\r', u'\n');
        QCOMPARE(r.newText, want);
    }

    // The "%2" in the message must come out untouched. Joining prefix and message with chained
    // QString::arg() calls could treat it as a placeholder.
    void wrapParserError_data()
    {
        QTest::addColumn<bool>("formatError");
        QTest::addColumn<QString>("expected");
        QTest::newRow("format form") << true << kFormatForm + "boom %2";
        QTest::newRow("read-the-file form") << false << kReadForm + "boom %2";
    }

    void wrapParserError()
    {
        QFETCH(bool, formatError);
        QFETCH(QString, expected);
        QCOMPARE(ApplyPatchEngine::wrapParserError(formatError, "boom %2"), expected);
    }

    // Covers the path lookup on its own, without any check of the envelope.
    void extractPath_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("path");
        QTest::newRow("update header") << "*** Begin Patch\n*** Update File: src/a.cpp\nx" << "src/a.cpp";
        // Spaces around the path are trimmed, the one inside it stays.
        QTest::newRow("add header, extra spaces") << "*** Add File:   b c.txt  \nx" << "b c.txt";
        QTest::newRow("indented header") << "  *** Update File: a\nx" << "a";
        // A header with a blank path does not end the search; the next header supplies the path.
        QTest::newRow("empty path skipped") << "*** Update File:  \n*** Add File: b\nx" << "b";
        QTest::newRow("no space after colon") << "*** Update File:a\nx" << "";
        QTest::newRow("delete header") << "*** Delete File: a\nx" << "";
        // Needs a line end after the header, the same rule that makes apply() report a missing
        // header.
        QTest::newRow("header only on the last line") << "*** Begin Patch\n*** Update File: a" << "";
        QTest::newRow("header on the last line after CR LF") << "x\r\n*** Update File: a" << "";
        QTest::newRow("lone CR line ends") << "*** Update File: a\rx" << "a";
        QTest::newRow("first header wins") << "*** Update File: a\n*** Update File: b\nx" << "a";
    }

    void extractPath()
    {
        QFETCH(QString, text);
        QFETCH(QString, path);
        QCOMPARE(ApplyPatchEngine::extractPath(text), path);
    }

    // Starts at index 1, past the Begin line. The context holds kept and removed lines, a, b and
    // c, and origIndex is a position in that list: b is at 1, and d goes in after c, at 3, the
    // length of the list. Added lines do not advance it. The end marker at index 6 is consumed, so
    // endIndex is 7.
    void parseHunkLinesSection()
    {
        const QStringList lines = {"*** Begin Patch", " a", "-b", "+B", " c", "+d",
                                   "*** End of File", "*** End Patch"};
        const ApplyPatchEngine::HunkSection s = ApplyPatchEngine::parseHunkLines(lines, 1);
        QCOMPARE(s.context, QStringList({"a", "b", "c"}));
        QCOMPARE(s.chunks.size(), 2);
        QCOMPARE(s.chunks.at(0).origIndex, 1);
        QCOMPARE(s.chunks.at(0).delLines, QStringList{"b"});
        QCOMPARE(s.chunks.at(0).insLines, QStringList{"B"});
        QCOMPARE(s.chunks.at(1).origIndex, 3);
        QCOMPARE(s.chunks.at(1).delLines, QStringList{});
        QCOMPARE(s.chunks.at(1).insLines, QStringList{"d"});
        QVERIFY(s.endOfFile);
        QCOMPARE(s.endIndex, 7);
    }

    // The accented letter tells the encodings apart: in UTF-8 it takes two bytes, in Latin-1 one,
    // so what() has to be UTF-8.
    void parseErrorCarriesMessage()
    {
        const ApplyPatchEngine::PatchParseError e(u(0xE9) + "x");
        QCOMPARE(e.message(), u(0xE9) + "x");
        QCOMPARE(QByteArray(e.what()), (u(0xE9) + "x").toUtf8());
    }

    // Mutated patches must never crash, loop or break the result's invariants.
    void randomMutations()
    {
        // Contains curly quotes, an accented letter and trailing spaces, so the loose matching is
        // exercised too. It uses LF only, and the unchanged check below depends on that.
        const QString file =
            "int main()\n{\n    int x = 1;\n    // " + u(0x201C) + "note" + u(0x201D)
            + "\n    return x;\n}\n\nvoid g() {}\n    caf" + u(0xE9) + "  \n";
        const QList<QStringList> seeds = {
            {"*** Begin Patch", "*** Update File: m.c", "@@ int main()", " {", "-    int x = 1;",
             "+    int x = 2;", "@@", "     return x;", " }", "*** End of File", "*** End Patch"},
            {"*** Begin Patch", "*** Update File: m.c", "-void g() {}", "+void g() { }",
             "     cafe" + u(0x301), "+", "*** End Patch"},
            {"*** Begin Patch", "*** Add File: n.c", "+a", "+b", "*** End Patch"},
            {"cat <<'PATCH'", "*** Begin Patch", "*** Update File: m.c", " int main()",
             "+// top", "@@ void g() {}", "+// after", "*** End Patch", "PATCH"},
        };
        // Whole markers, fragments of them, and characters that alter how a line is split or
        // matched.
        const QStringList pieces = {"+",  "-",  " ",  "@@", "@@ ", "***", "*** End of File",
                                    "*** End Patch", "*** Begin Patch", "*** Update File: m.c",
                                    "*** Delete File: m.c", "\t", "PATCH", "\r", u(0x2013), ""};

        // The fixed seed repeats the same sequence in every run, so a failing round can be
        // reproduced. Adding or removing a draw, or changing the seeds or pieces, changes the
        // rounds that follow.
        QRandomGenerator rng(20240615);
        auto pick = [&](const QStringList &list) { return list.at(rng.bounded(int(list.size()))); };
        for (int round = 0; round < 3000; ++round) {
            QStringList lines = seeds.at(rng.bounded(int(seeds.size())));
            // One to four edits. The shortest seed has five lines, so at least one line is left;
            // the loop's own test covers shorter seeds.
            const int edits = 1 + rng.bounded(4);
            for (int e = 0; e < edits && !lines.isEmpty(); ++e) {
                const int at = rng.bounded(int(lines.size()));
                switch (rng.bounded(5)) {
                case 0: lines.removeAt(at); break;
                case 1: lines.insert(at, lines.at(at)); break;
                // The upper bound is exclusive, so the + 1 allows every length from 0 to the full
                // line and keeps the bound above zero for an empty line.
                case 2: lines[at].truncate(rng.bounded(int(lines.at(at).size()) + 1)); break;
                case 3: lines[at].prepend(pick(pieces)); break;
                default: lines.insert(at, pick(pieces)); break;
                }
            }
            const QString patch = lines.join(rng.bounded(4) == 0 ? "\r\n" : "\n");
            // About one round in three runs on an empty text, where the error form and the Add
            // File result differ.
            const QString current = rng.bounded(3) == 0 ? QString() : file;
            const Result r = ApplyPatchEngine::apply(patch, current);
            // Goes into every check as its message, so a failure shows the round and the patch
            // behind it.
            const QByteArray where = QByteArray::number(round) + ": " + patch.toUtf8();
            if (r.ok) {
                QVERIFY2(r.message.isEmpty() && r.error.isEmpty(), where);
                QVERIFY2(!r.summary.isEmpty(), where);
                // Holds because neither input contains a return. On a file with mixed line ends an
                // unchanged patch may still even them out, as the row "unchanged patch on a CR LF
                // file" expects.
                if (r.unchanged)
                    QVERIFY2(r.newText == current, where);
            } else {
                // A failed result must carry no text that a caller could write to the file by
                // mistake.
                QVERIFY2(r.newText.isEmpty() && r.summary.isEmpty(), where);
                QVERIFY2(!r.message.isEmpty() && !r.error.isEmpty(), where);
                QVERIFY2(!r.created && !r.unchanged, where);
            }
        }
    }
};

// Creates a QCoreApplication only, so the test needs no display. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestApplyPatch)
#include "tst_apply_patch.moc"
