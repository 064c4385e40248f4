// Replace all from the Search panel over a real workspace folder, and its writer on its
// own: what is rewritten and counted, the confirmation, the events, encodings that are not
// UTF-8, line-by-line expressions, the per-file lock and a workspace that changes meanwhile.
#include "SearchTestKit.h"

#include "search/ReplaceAllWriter.h"
#include "ui/documents/DocumentManager.h"
#include "ui/editor/EditorServices.h"
#include "ui/editor/FileEditorWidget.h"
#include "workspace/FileOperationLock.h"
#include "workspace/LocalFileBackend.h"
#include "support/TestSupport.h"

#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QThread>

#include <optional>

using namespace SearchTestKit;

namespace {

// %1 is the number of files and %2 the number of listed matches. The box may add notes after this
// text, so some tests compare only its beginning.
const QString kConfirm = QStringLiteral(
    "Replace in up to %1 file(s) (%2 listed matches)?\nThis writes to disk.");

// Fills the fields and presses Replace all; the confirmation is answered with `answer`.
ModalRecord *replaceAll(UiTestKit &kit, FindInFilesWidget &w, const QString &pattern,
                        const QString &replacement, bool regex = false, bool matchCase = false,
                        QMessageBox::StandardButton answer = QMessageBox::Yes,
                        std::function<void()> whileOpen = {})
{
    // The toggles and fields are set before the click, as the replace works from what they hold
    // then.
    Access::regex(w)->setChecked(regex);
    Access::matchCase(w)->setChecked(matchCase);
    Access::query(w)->setText(pattern);
    Access::replace(w)->setText(replacement);
    // The answer is set up before the click, so it is in place whenever the box opens. The box
    // appears after the matches are collected, so the returned record is not filled yet: callers
    // wait for a status or for `seen` before they read it.
    ModalRecord *record = kit.answerNextMessageBox(answer, std::move(whileOpen));
    Access::replaceAll(w)->click();
    return record;
}

// Waits until the status leaves the texts of a replace that is still going.
QString waitForSummary(FindInFilesWidget &w)
{
    // "Searching…" is not among the texts waited out, unlike in waitForResults(). After 15 s the
    // current status is returned as it is, so a stuck replace shows up as a failed comparison in
    // the caller. A declined replace keeps "Preparing replace…" and would use up the whole time.
    TestSupport::waitFor([&w] {
        const QString text = status(w);
        return text != QStringLiteral("Preparing replace…") && text != QStringLiteral("Replacing…");
    }, 15000);
    return status(w);
}

// The summary's first line; the lines after it name the files left unchanged.
QString firstLine(const QString &text)
{
    return text.section(QLatin1Char('\n'), 0, 0);
}

// Builds the expected first line: summary(1, 1, 1) gives "Replaced 1 occurrence(s) in 1 file(s) (1
// errors)", and with no errors the part in the last brackets is left off.
QString summary(int occurrences, int files, int errors = 0)
{
    QString text = QStringLiteral("Replaced %1 occurrence(s) in %2 file(s)").arg(occurrences).arg(files);
    if (errors > 0)
        text += QStringLiteral(" (%1 errors)").arg(errors);
    return text;
}

// Reads and writes slowly, so a swap and the old backend's release land mid-file.
class SlowBackend : public LocalFileBackend
{
public:
    SlowBackend()
        : LocalFileBackend(TestSupport::looseWatch())
    {
    }
    FileIoResult read(const QString &path, qint64 offset, qint64 maxBytes) const override
    {
        // The pause comes before the real read, and write() does the same, so a file that is read
        // and written takes at least 4 ms and swaps can fall between the two steps.
        QThread::msleep(2);
        return LocalFileBackend::read(path, offset, maxBytes);
    }
    FileIoResult write(const QString &path, const QByteArray &bytes, WriteMode mode) override
    {
        QThread::msleep(2);
        return LocalFileBackend::write(path, bytes, mode);
    }
};

// Writes the byte order mark FF FE and then each unit with its low byte first, so "f" (U+0066)
// becomes 66 00.
QByteArray utf16WithMark(const QString &text)
{
    // The length is given because the two mark bytes are data, not a text to be measured.
    QByteArray bytes("\xFF\xFE", 2);
    for (QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

} // namespace

// Runs Replace all through the panel and, in the last tests, ReplaceAllWriter::run() alone. In the
// panel a replace first collects matches, then asks for confirmation, then rewrites files on a
// pool thread and ends with a summary in the status. Tests step in between these stages: a
// callback runs while the box is open, a file lock stops the writer at a chosen file, and a slow
// backend stretches its work. Results are checked on disk, in the summary and in the file-written
// events, which have to agree.
class TestReplaceAll : public QObject
{
    Q_OBJECT

private slots:
    void validation_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("regex");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << "" << false << "Enter a search pattern.";
        // Three characters as typed, but one after trimming, so the length check for plain text
        // refuses it.
        QTest::newRow("one letter, plain") << " q " << false << "Enter at least 2 characters.";
        QTest::newRow("unclosed parenthesis")
            << "(q" << true
            << QStringLiteral("Invalid regex: ")
                   + QRegularExpression(QStringLiteral("(q"), QRegularExpression::CaseInsensitiveOption)
                         .errorString();
        // Untrimmed here: one space passes and is collected, though nothing holds it.
        QTest::newRow("one space, regex") << " " << true << "No matches to replace.";
    }

    void validation()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, regex);
        QFETCH(QString, expected);
        UiTestKit kit;
        Folder folder;
        folder.write("a.txt", "qq\n");
        QVERIFY(folder.open());
        FindInFilesWidget w(services());
        // The row stands for earlier results. A refused replace leaves it in the tree, whereas a
        // refused search clears the tree.
        Access::applyHits(w, {FindInFilesWidget::MatchHit{folder.path("a.txt"), "a.txt", 1, "qq"}});
        ModalRecord *record = replaceAll(kit, w, pattern, "x", regex);
        QCOMPARE(waitForSummary(w), expected);
        // No box was opened: the first three rows are refused by the checks, and the last one
        // finds nothing to confirm.
        QVERIFY(!record->seen);
        QCOMPARE(folder.read("a.txt"), QByteArray("qq\n"));
        // The tree keeps its rows.
        QCOMPARE(Access::results(w)->topLevelItemCount(), 1);
    }

    void noWorkspace()
    {
        UiTestKit kit;
        workspace()->close();
        FindInFilesWidget w(services());
        QSignalSpy spy(&w, &FindInFilesWidget::openFolderRequested);
        // The status is compared right after the click: without a workspace the request ends
        // there, before any matches are collected.
        replaceAll(kit, w, "foo", "bar");
        QCOMPARE(status(w), QStringLiteral("No workspace open."));
        QCOMPARE(spy.count(), 1);
    }

    void rewrites_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<bool>("regex");
        QTest::addColumn<bool>("matchCase");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<int>("count");
        // The spaces around the removed words stay, so the line becomes " bar " and not "bar".
        QTest::newRow("empty replacement deletes")
            << QByteArray("foo bar foo\n") << "foo" << "" << false << false << QByteArray(" bar \n") << 2;
        QTest::newRow("any letter case")
            << QByteArray("foo FOO Foo\n") << "foo" << "x" << false << false << QByteArray("x x x\n") << 3;
        QTest::newRow("letter case kept")
            << QByteArray("foo FOO Foo\n") << "foo" << "x" << false << true << QByteArray("x FOO Foo\n") << 1;
        // What was just inserted is not searched again: "abab" holds two matches and each becomes
        // "xaby", although that text holds "ab" itself.
        QTest::newRow("replacement holds the pattern")
            << QByteArray("abab\n") << "ab" << "xaby" << false << false << QByteArray("xabyxaby\n") << 2;
        // The pattern does capture a group, yet $1 goes into the file as the two characters typed.
        QTest::newRow("group reference literal")
            << QByteArray("ab ab\n") << "a(b)" << "$1" << true << false << QByteArray("$1 $1\n") << 2;
        QTest::newRow("caret on every line")
            << QByteArray("a\na\n") << "^a" << "b" << true << false << QByteArray("b\nb\n") << 2;
        // \s also matches a line feed, so run over the whole text it would join the two lines. The
        // count of 2 is the double space and the tab.
        QTest::newRow("white space within lines")
            << QByteArray("a  b\nc\td\n") << "\\s+" << " " << true << false << QByteArray("a b\nc d\n") << 2;
        // The carriage return is white space too, but counts as part of the line end, so just the
        // double space is replaced.
        QTest::newRow("line ends kept")
            << QByteArray("a  b\r\nc\r\n") << "\\s+" << " " << true << false << QByteArray("a b\r\nc\r\n") << 1;
        // The literal is split after BF because the f of "foo" is a hex digit and would be read as
        // part of the escape; the same goes for the b of "bar".
        QTest::newRow("utf-8 mark kept")
            << QByteArray("\xEF\xBB\xBF" "foo\n") << "foo" << "bar" << false << false
            << QByteArray("\xEF\xBB\xBF" "bar\n") << 1;
        // The text would not change, so nothing is counted, no file is written and no event is
        // sent, though the match was listed and confirmed.
        QTest::newRow("replaced by itself")
            << QByteArray("foo\n") << "foo" << "foo" << false << false << QByteArray("foo\n") << 0;
    }

    void rewrites()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, pattern);
        QFETCH(QString, replacement);
        QFETCH(bool, regex);
        QFETCH(bool, matchCase);
        QFETCH(QByteArray, expected);
        QFETCH(int, count);
        UiTestKit kit;
        Folder folder;
        folder.write("a.txt", content);
        folder.write("other.txt", "nothing\n");
        QVERIFY(folder.open());
        FindInFilesWidget w(services());
        // Connected before the replace starts, so no event can be missed.
        FileWrittenEvents events;
        ModalRecord *record = replaceAll(kit, w, pattern, replacement, regex, matchCase);
        QCOMPARE(waitForSummary(w), summary(count, count > 0 ? 1 : 0));
        QVERIFY(record->seen);
        // The number of listed matches is left open, since it need not equal the number rewritten:
        // the last row lists a match and rewrites none.
        QVERIFY2(record->text.startsWith(QLatin1String("Replace in up to 1 file(s) (")), qPrintable(record->text));
        QCOMPARE(folder.read("a.txt"), expected);
        QCOMPARE(folder.read("other.txt"), QByteArray("nothing\n"));
        // Waits until the pool is idle, so an event too many would already be on its way when they
        // are counted.
        QThreadPool::globalInstance()->waitForDone(5000);
        QTRY_COMPARE(events.payloads.size(), count > 0 ? 1 : 0);
        if (count > 0) {
            const QJsonObject payload = events.payloads.first();
            QCOMPARE(events.taskIds.first(), QString());
            QCOMPARE(payload.value("path").toString(), QStringLiteral("a.txt"));
            QCOMPARE(payload.value("absolute_path").toString(), folder.path("a.txt"));
            // The default of true makes a missing "created" key fail as well.
            QCOMPARE(payload.value("created").toBool(true), false);
            // The event carries the text without the byte order mark, while the file on disk keeps
            // it.
            QCOMPARE(payload.value("after").toString(),
                     QString::fromUtf8(expected).remove(QChar(0xFEFF)));
        }
    }

    // A file open in the editor belongs to its document: the replace goes into the tab as an
    // edit the user can undo, the tab is left unsaved, and no byte of the file on disk changes
    // under it; the confirmation names it. Files not open are written as before.
    void openFilesChangeInTheirTab_data()
    {
        QTest::addColumn<bool>("typed"); // unsaved edits in the tab before the replace
        QTest::newRow("unsaved edits") << true;
        QTest::newRow("saved") << false;
    }

    void openFilesChangeInTheirTab()
    {
        QFETCH(bool, typed);
        UiTestKit kit;
        Folder folder;
        const QByteArray onDisk = "foo one\nfoo two\n";
        const QString open = folder.write("open.txt", onDisk);
        folder.write("closed.txt", "foo closed\n");
        QVERIFY(folder.open());
        // Declared before the page and the panel that use it, so it is destroyed after both.
        DocumentManager documents(workspace(), *workspace()->workspaceWatch(), UiTestKit::app()->themeManager());
        FileEditorWidget page(EditorServices::from(UiTestKit::app()->windowServices(), &documents), open);
        // The page loads its file in the background; typing or replacing before the text is there
        // would test an empty tab.
        QVERIFY(TestSupport::waitFor([&page] { return !page.isLoading() && page.documentText() == "foo one\nfoo two\n"; },
                                     20000));
        auto *view = page.findChild<QPlainTextEdit *>(QStringLiteral("fileEditorView"));
        QVERIFY(view);
        if (typed) {
            // Adds a third "foo" that exists in the tab but not on disk.
            view->moveCursor(QTextCursor::End);
            QTest::keyClicks(view, "typed foo");
            QVERIFY(page.isDirty());
        }
        const QString buffer = page.documentText();
        // The panel gets the same DocumentManager as the page, which is how it can know that
        // open.txt is open.
        FindInFilesWidget w(services(&documents));
        FileWrittenEvents events;
        ModalRecord *record = replaceAll(kit, w, "foo", "bar");
        const QString result = waitForSummary(w);
        QVERIFY(record->seen);
        // The matches are listed from disk: two in open.txt and one in closed.txt. The typed one
        // is not among them, so both rows show 3.
        QVERIFY2(record->text.startsWith(kConfirm.arg(2).arg(3)), qPrintable(record->text));
        QVERIFY2(record->text.contains(QStringLiteral("1 of them open in the editor")), qPrintable(record->text));
        QVERIFY2(record->text.contains(typed ? QStringLiteral("\n  open.txt (unsaved edits)") : QStringLiteral("\n  open.txt")),
                 qPrintable(record->text));
        // The replace works on the tab's text, so the typed "foo" counts here: 3 in the tab and 1
        // in the closed file make 4, or 3 without it.
        QCOMPARE(firstLine(result), summary(typed ? 4 : 3, 2));
        QVERIFY2(result.contains(QStringLiteral("\n1 file changed in its open tab: save it to keep the change.")), qPrintable(result));

        // The open file: changed in its tab, unsaved, and not on disk.
        QCOMPARE(folder.read("open.txt"), onDisk);
        QString replaced = buffer;
        replaced.replace(QStringLiteral("foo"), QStringLiteral("bar"));
        QCOMPARE(page.documentText(), replaced);
        QVERIFY(page.isDirty());
        // The closed one: written.
        QCOMPARE(folder.read("closed.txt"), QByteArray("bar closed\n"));
        QThreadPool::globalInstance()->waitForDone(5000);
        // One event for two changed files: the change in the tab wrote nothing to disk.
        QTRY_COMPARE(events.payloads.size(), 1);
        QCOMPARE(events.payloads.first().value("path").toString(), QStringLiteral("closed.txt"));
        // One undo step brings back the tab's text as it was before the replace.
        view->undo();
        // A single undo() must take back all replacements in the tab together. The typed text
        // stays, so the tab is unsaved afterwards only in the row that typed.
        QCOMPARE(page.documentText(), buffer);
        QCOMPARE(page.isDirty(), typed);
        QCOMPARE(folder.read("open.txt"), onDisk);
    }

    void confirmationAndDecline()
    {
        UiTestKit kit;
        Folder folder;
        folder.write("a.txt", "foo\nfoo\n");
        folder.write("b.txt", "foo\n");
        QVERIFY(folder.open());
        FindInFilesWidget w(services());
        FileWrittenEvents events;
        ModalRecord *record = replaceAll(kit, w, "foo", "bar", false, false, QMessageBox::No);
        // Waits for the box and not for a summary, as no summary comes after No.
        QTRY_VERIFY(record->seen);
        QCOMPARE(record->title, QStringLiteral("Replace all"));
        // Compared whole here: with no open file and no cut-short list the box adds no note.
        QCOMPARE(record->text, kConfirm.arg(2).arg(3));
        QCOMPARE(record->buttons, QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No));
        // With No as the default button, pressing Enter does not start the rewrite.
        QCOMPARE(record->defaultButton, QMessageBox::No);
        // Plain text keeps markup characters in the message from being read as formatting.
        QCOMPARE(record->textFormat, Qt::PlainText);
        QCOMPARE(status(w), QStringLiteral("Preparing replace…"));
        // Gives a writer started in spite of the answer time to finish and report, so the
        // unchanged files and the missing events below prove something.
        QThreadPool::globalInstance()->waitForDone(5000);
        QCoreApplication::processEvents();
        QCOMPARE(status(w), QStringLiteral("Preparing replace…"));
        QCOMPARE(folder.read("a.txt"), QByteArray("foo\nfoo\n"));
        QCOMPARE(folder.read("b.txt"), QByteArray("foo\n"));
        QCOMPARE(events.payloads.size(), 0);
    }

    void refreshAfterSummary()
    {
        UiTestKit kit;
        Folder folder;
        folder.write("a.txt", "foo\n");
        // The replacement holds the query, so both files still match after the rewrite: "foo"
        // becomes "foobar" and this line becomes "foobarbar". An empty tree would mean that the
        // refresh did not run.
        folder.write("b.txt", "foobar\n");
        QVERIFY(folder.open());
        FindInFilesWidget w(services());
        replaceAll(kit, w, "foo", "foobar");
        QCOMPARE(waitForSummary(w), summary(2, 2));
        // The tree shows the query's hits after the rewrite; the summary stays.
        QTRY_COMPARE(treeHits(w, folder.root()), (QSet<QString>{"a.txt:1", "b.txt:1"}));
        QThreadPool::globalInstance()->waitForDone(5000);
        QCoreApplication::processEvents();
        // The refreshing search fills the tree but must not put its own result text over the
        // summary.
        QCOMPARE(status(w), summary(2, 2));
    }

    void listedFileChangesBeforeTheWriter_data()
    {
        QTest::addColumn<bool>("remove");
        QTest::addColumn<QString>("expected");
        // A listed file that has vanished counts as an error, while one that has grown too large
        // is passed over without being counted, as the next row shows.
        QTest::newRow("deleted") << true << summary(1, 1, 1);
        QTest::newRow("grown past the limit") << false << summary(1, 1);
    }

    void listedFileChangesBeforeTheWriter()
    {
        QFETCH(bool, remove);
        QFETCH(QString, expected);
        UiTestKit kit;
        Folder folder;
        folder.write("a.txt", "foo\n");
        folder.write("b.txt", "foo\n");
        QVERIFY(folder.open());
        FindInFilesWidget w(services());
        // Over 524288 bytes, the 512 KB above which the panel's search leaves files out.
        const QByteArray big = QByteArray("foo\n").repeated(140000); // 560000 bytes
        // Runs while the box is open, after b.txt was listed and before the writer reaches it.
        // This is the gap in which a file can change unnoticed.
        replaceAll(kit, w, "foo", "bar", false, false, QMessageBox::Yes, [&] {
            if (remove)
                QFile::remove(folder.path("b.txt"));
            else
                folder.write("b.txt", big);
        });
        const QString shown = waitForSummary(w);
        QCOMPARE(firstLine(shown), expected);
        if (remove)
            QVERIFY2(shown.contains(QLatin1String("\nb.txt left unchanged: ")), qPrintable(shown));
        else
            QCOMPARE(shown, expected);
        QCOMPARE(folder.read("a.txt"), QByteArray("bar\n"));
        if (!remove)
            QVERIFY(folder.read("b.txt") == big);
    }

    void searchDuringWriterDropsSummary()
    {
        UiTestKit kit;
        Folder folder;
        for (int i = 0; i < 5; ++i)
            folder.write(QStringLiteral("f%1.txt").arg(i), "foo\n");
        folder.write("other.txt", "unrelated\n");
        QVERIFY(folder.open());
        // The writer holds one pool thread while it waits; the search needs another.
        QThreadPool *pool = QThreadPool::globalInstance();
        const int threads = pool->maxThreadCount();
        // With a single thread the search would queue behind the waiting writer, and the writer
        // waits for a lock that is released after the search: neither would ever end.
        pool->setMaxThreadCount(qMax(threads, 2));
        // Restores the thread count however the test ends, since a failed check returns early and
        // the pool is shared.
        const auto restore = qScopeGuard([pool, threads] { pool->setMaxThreadCount(threads); });
        FindInFilesWidget w(services());
        FileWrittenEvents events;
        {
            // The writer waits at this file until the search below has finished.
            FileOperationLock::Guard hold(folder.path("f2.txt"));
            replaceAll(kit, w, "foo", "bar");
            // Makes sure the writer has started before the new search takes over the status.
            QTRY_COMPARE(status(w), QStringLiteral("Replacing…"));
            search(w, "unrelated");
            QCOMPARE(waitForResults(w), QStringLiteral("1 result in 1 file"));
            // The file is still untouched, so the search did finish while the writer was held up.
            QCOMPARE(folder.read("f2.txt"), QByteArray("foo\n"));
        }
        // The newer search takes the status line but does not cancel the writer: once the lock is
        // gone, all five files get rewritten.
        for (int i = 0; i < 5; ++i)
            QTRY_COMPARE(folder.read(QStringLiteral("f%1.txt").arg(i)), QByteArray("bar\n"));
        QTRY_COMPARE(events.payloads.size(), 5);
        QThreadPool::globalInstance()->waitForDone(5000);
        // Delivers the writer's late result. The second call takes up events that were posted
        // while the first one ran.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(status(w), QStringLiteral("1 result in 1 file"));
    }

    // More hits than the collecting search lists: the user is told, and so is the summary.
    void cutShortCollection()
    {
        UiTestKit kit;
        Folder folder;
        // 40 files with 15 matches each make 600, more than the 500 that the collecting search
        // lists.
        for (int i = 0; i < 40; ++i)
            folder.write(QStringLiteral("f%1.txt").arg(i, 2, 10, QLatin1Char('0')), QByteArray("foo\n").repeated(15));
        QVERIFY(folder.open());
        FindInFilesWidget w(services());
        ModalRecord *record = replaceAll(kit, w, "foo", "bar");
        const QString text = waitForSummary(w);
        QVERIFY(record->seen);
        QVERIFY2(record->text.endsWith(QStringLiteral(
                     "\n\nMore matches exist than were listed; only files among the listed matches are rewritten.")),
                 qPrintable(record->text));
        QVERIFY(record->text.contains(QLatin1String("(500 listed matches)")));
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^Replaced (\\d+) occurrence\\(s\\) in (\\d+) file\\(s\\) \\(more files may match\\)$"))
                .match(text);
        QVERIFY2(match.hasMatch(), qPrintable(text));
        const int files = match.captured(2).toInt();
        // 500 listed matches at 15 to a file reach into at least 34 files, as 33 files hold just
        // 495. Which files they are is left open.
        QVERIFY(files >= 34 && files < 40);
        // A listed file is rewritten as a whole, including matches that fell outside the list, so
        // the total is a multiple of 15.
        QCOMPARE(match.captured(1).toInt(), files * 15);
        int untouched = 0;
        for (int i = 0; i < 40; ++i)
            untouched += folder.read(QStringLiteral("f%1.txt").arg(i, 2, 10, QLatin1Char('0'))).startsWith("foo");
        // The files on disk must agree with the summary: those not counted there still begin with
        // "foo".
        QCOMPARE(untouched, 40 - files);
    }

    // Bytes that are not UTF-8 are never rewritten.
    void encodings()
    {
        UiTestKit kit;
        Folder folder;
        // The byte E9 is é in Latin-1, but in UTF-8 it opens a longer sequence that the line feed
        // breaks off, so the file does not decode.
        const QByteArray latin1("foo caf\xe9\n");
        const QByteArray utf16 = utf16WithMark(QStringLiteral("foo\n"));
        folder.write("latin1.txt", latin1);
        folder.write("utf16.txt", utf16);
        folder.write("plain.txt", "foo\n");
        QVERIFY(folder.open());
        FindInFilesWidget w(services());
        replaceAll(kit, w, "foo", "bar");
        const QString shown = waitForSummary(w);
        // One error is expected though two files are not UTF-8, and the pattern below accepts
        // either name as the reported one. Both are checked on disk.
        QCOMPARE(firstLine(shown), summary(1, 1, 1));
        // Which file was left as it was, and why.
        QVERIFY2(QRegularExpression(QStringLiteral("\n(latin1|utf16)\\.txt left unchanged: it is not UTF-8 text"))
                     .match(shown)
                     .hasMatch(),
                 qPrintable(shown));
        // cmp reads "-" from standard input, which is given the original bytes, so exit code 0
        // means that not one byte differs.
        const TestSupport::ProcessResult cmp = TestSupport::runProcess(
            QStringLiteral("cmp"), {folder.path("latin1.txt"), QStringLiteral("-")}, latin1);
        QCOMPARE(cmp.exitCode, 0);
        QVERIFY(folder.read("utf16.txt") == utf16);
        QCOMPARE(folder.read("plain.txt"), QByteArray("bar\n"));
    }

    // A workspace switched while the user confirms: the writer rewrites nothing, neither in
    // the folder it listed nor in the one now open.
    void switchedWorkspaceRewritesNothing()
    {
        UiTestKit kit;
        Folder first;
        Folder second;
        first.write("a.txt", "foo\n");
        first.write("b.txt", "foo\n");
        // The second folder has files of the same names, so a writer that looked up relative paths
        // in the workspace now open would be caught.
        second.write("a.txt", "foo\n");
        second.write("b.txt", "foo\n");
        QVERIFY(first.open());
        FindInFilesWidget w(services());
        FileWrittenEvents events;
        // Switches after the files were listed and before the writer starts.
        replaceAll(kit, w, "foo", "bar", false, false, QMessageBox::Yes, [&] { QVERIFY(second.open()); });
        const QString shown = waitForSummary(w);
        // Each of the two listed files counts as an error, so the summary shows that work was left
        // undone.
        QCOMPARE(firstLine(shown), summary(0, 0, 2));
        QVERIFY2(shown.contains(QLatin1String("left unchanged: the workspace changed while replacing.")), qPrintable(shown));
        for (const Folder *folder : {&first, &second}) {
            QCOMPARE(folder->read("a.txt"), QByteArray("foo\n"));
            QCOMPARE(folder->read("b.txt"), QByteArray("foo\n"));
        }
        QCOMPARE(events.payloads.size(), 0);
    }

    // The backend swapped again and again while the writer works: the writer finishes the
    // file it holds with the backend it confirmed, then stops; no file is left half done.
    void backendSwapsDuringTheWriter()
    {
        UiTestKit kit;
        Folder folder;
        constexpr int kFiles = 20;
        for (int i = 0; i < kFiles; ++i)
            folder.write(QStringLiteral("f%1.txt").arg(i), "foo\n");
        QVERIFY(folder.open());
        // Set before the replace starts, so the writer begins with a slow backend.
        workspace()->setFileBackend(new SlowBackend);
        FindInFilesWidget w(services());
        replaceAll(kit, w, "foo", "bar");
        constexpr int kSwaps = 200;
        for (int i = 0; i < kSwaps; ++i) {
            // The swaps start while matches are still being collected and go on through the
            // confirmation, which processEvents() lets happen, into the writing.
            workspace()->setFileBackend(new SlowBackend);
            // Runs pending deleteLater() calls now. processEvents() may leave them to an outer
            // event loop, and a backend released that way would then outlive the very moment under
            // test.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
        const QString text = waitForSummary(w);
        int rewritten = 0;
        for (int i = 0; i < kFiles; ++i) {
            const QByteArray bytes = folder.read(QStringLiteral("f%1.txt").arg(i));
            // A file holds either the old or the new text in full; anything else would be a write
            // cut off by a swap.
            QVERIFY2(bytes == "foo\n" || bytes == "bar\n", bytes.constData());
            rewritten += bytes == "bar\n" ? 1 : 0;
        }
        // How far the writer gets depends on timing, so the expected summary is built from what is
        // on disk. With 7 files rewritten it has to report 7 occurrences, 7 files and 13 errors.
        QCOMPARE(firstLine(text), summary(rewritten, rewritten, kFiles - rewritten));
    }

    void extraFolderIsRewritten()
    {
        UiTestKit kit;
        Folder folder;
        Folder extra;
        folder.write("main.txt", "foo\n");
        extra.write("x.txt", "foo foo\n");
        QVERIFY(folder.open());
        QString error;
        QVERIFY2(workspace()->addExtraFolder(extra.root(), &error), qPrintable(error));
        FindInFilesWidget w(services());
        replaceAll(kit, w, "foo", "bar");
        // One match in the main folder and two in the extra one make 3 in 2 files.
        QCOMPARE(waitForSummary(w), summary(3, 2));
        QCOMPARE(extra.read("x.txt"), QByteArray("bar bar\n"));
        QCOMPARE(folder.read("main.txt"), QByteArray("bar\n"));
        // Takes the extra folder out of the shared workspace service before its directory is
        // deleted.
        workspace()->replaceExtraFolders({});
    }

    // The writer alone.

    void eventPayloads_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<int>("beforeSize");
        QTest::addColumn<int>("afterSize");
        QTest::addColumn<bool>("truncated");
        QTest::addColumn<qint64>("bytes");
        // 299997 letters and "foo" make 300000 bytes. Both texts in the event are cut to 262144
        // characters (256 * 1024), and the flags say so.
        QTest::newRow("long file") << QString(299997, u'a') + "foo" << "foo" << "bar" << 262144 << 262144
                                   << true << qint64(300000);
        // Sizes of the texts count characters and bytes_written counts bytes: é is one character
        // but two bytes in UTF-8.
        QTest::newRow("two-byte letter") << "xx" << "xx" << QStringLiteral("é") << 2 << 1 << false << qint64(2);
    }

    void eventPayloads()
    {
        QFETCH(QString, content);
        QFETCH(QString, pattern);
        QFETCH(QString, replacement);
        QFETCH(int, beforeSize);
        QFETCH(int, afterSize);
        QFETCH(bool, truncated);
        QFETCH(qint64, bytes);
        QTemporaryDir dir;
        const QString root = QDir(dir.path()).canonicalPath();
        const QString path = root + "/sub/e.txt";
        QVERIFY(writeFile(path, content.toUtf8()));
        LocalFileBackend backend(TestSupport::looseWatch());
        backend.setRoot(root);
        QList<QJsonObject> payloads;
        // The fields for expressions, letter case and the workspace check keep their defaults
        // here.
        ReplaceAllRequest request;
        request.backend = &backend;
        request.root = root;
        request.paths = {path};
        request.pattern = pattern;
        request.replacement = replacement;
        request.publish = [&payloads](const QJsonObject &payload) { payloads.append(payload); };
        // Runs on this thread and returns when it is done, so the payload list can be read right
        // away.
        const ReplaceStats stats = ReplaceAllWriter::run(request);
        QCOMPARE(stats.filesChanged, 1);
        QCOMPARE(stats.replacements, 1);
        QCOMPARE(stats.errors, 0);
        QCOMPARE(payloads.size(), 1);
        const QJsonObject p = payloads.first();
        // The nine keys are those read below, so a key added to the event fails here until the
        // test covers it.
        QCOMPARE(p.size(), 9);
        QCOMPARE(p.value("path").toString(), QStringLiteral("sub/e.txt"));
        QCOMPARE(p.value("absolute_path").toString(), path);
        QCOMPARE(p.value("before").toString().size(), beforeSize);
        QCOMPARE(p.value("after").toString().size(), afterSize);
        QCOMPARE(p.value("before_truncated").toBool(), truncated);
        QCOMPARE(p.value("after_truncated").toBool(), truncated);
        QCOMPARE(p.value("bytes_written").toInteger(), bytes);
        QCOMPARE(p.value("created").toBool(true), false);
        // The user's write, which the review of agent changes leaves out.
        QCOMPARE(p.value("author").toString(), QStringLiteral("user"));
        // The file has its full length: shortening affects the event's texts, not what is written.
        QCOMPARE(readFile(path).size(), bytes);
    }

    // The writer waits while someone else holds the file's lock, and then rewrites what that
    // holder left, whole.
    void writerWaitsForTheLock()
    {
        QTemporaryDir dir;
        const QString root = QDir(dir.path()).canonicalPath();
        const QString a = root + "/a.txt";
        const QString b = root + "/b.txt";
        QVERIFY(writeFile(a, "foo\n"));
        QVERIFY(writeFile(b, "foo\n"));
        LocalFileBackend backend(TestSupport::looseWatch());
        backend.setRoot(root);
        QSemaphore firstDone;
        ReplaceAllRequest request;
        request.backend = &backend;
        request.root = root;
        request.paths = {a, b};
        request.pattern = QStringLiteral("foo");
        request.replacement = QStringLiteral("bar");
        // Called on the writer's thread, hence the semaphore. It signals after a.txt, the first
        // path, is done.
        request.publish = [&firstDone, a](const QJsonObject &payload) {
            if (payload.value("absolute_path").toString() == a)
                firstDone.release();
        };
        ReplaceStats stats;
        // The optional lets the test release the lock in the middle of the function.
        std::optional<FileOperationLock::Guard> hold;
        // Taken before the thread starts, so the writer cannot get to b.txt first.
        hold.emplace(b);
        std::unique_ptr<QThread> writer(QThread::create([&] { stats = ReplaceAllWriter::run(request); }));
        writer->start();
        QVERIFY(firstDone.tryAcquire(1, 10000));
        // The writer is on its way to b and cannot pass the lock: an edit made now is kept.
        QVERIFY(writeFile(b, "foo edited\nfoo\n"));
        // Still running because b.txt remains to be done and its lock is held here; writeFile()
        // itself takes no lock.
        QVERIFY(writer->isRunning());
        hold.reset();
        // `stats` is assigned on the writer's thread, so it must not be read before that thread
        // has ended.
        QVERIFY(writer->wait(10000));
        QCOMPARE(readFile(a), QByteArray("bar\n"));
        QCOMPARE(readFile(b), QByteArray("bar edited\nbar\n"));
        QCOMPARE(stats.filesChanged, 2);
        // One match in a.txt and two in the edited b.txt. A count of 2 would mean that b.txt was
        // read before the lock was held.
        QCOMPARE(stats.replacements, 3);
    }

    void writerStopsWhenWorkspaceChanges()
    {
        QTemporaryDir dir;
        const QString root = QDir(dir.path()).canonicalPath();
        QStringList paths;
        for (int i = 0; i < 3; ++i) {
            paths << root + QStringLiteral("/f%1.txt").arg(i);
            QVERIFY(writeFile(paths.last(), "foo\n"));
        }
        LocalFileBackend backend(TestSupport::looseWatch());
        backend.setRoot(root);
        int asked = 0;
        ReplaceAllRequest request;
        request.backend = &backend;
        request.root = root;
        request.paths = paths;
        request.pattern = QStringLiteral("foo");
        request.replacement = QStringLiteral("bar");
        // Answers true to the first question and false from the second on, as if the workspace had
        // changed after one file.
        request.workspaceUnchanged = [&asked] { return ++asked < 2; };
        const ReplaceStats stats = ReplaceAllWriter::run(request);
        QCOMPARE(stats.filesChanged, 1);
        // Both files not reached count as errors, not just the one at which the writer stopped.
        QCOMPARE(stats.errors, 2);
        QCOMPARE(readFile(paths[0]), QByteArray("bar\n"));
        QCOMPARE(readFile(paths[1]), QByteArray("foo\n"));
        QCOMPARE(readFile(paths[2]), QByteArray("foo\n"));
    }
};

VORLIX_UI_TEST_MAIN(TestReplaceAll)

#include "tst_replaceall.moc"
