// The diff documents the view hands on: git diffs of tracked files, an untracked file's
// content, and agent changes, with real git.

#include "ScmTestKit.h"

#include "core/AppLog.h"
#include "settings/AppSettings.h"
#include "ui/scm/DiffEditorWidget.h"
#include "workspace/FileNameBytes.h"
#include "workspace/AgentChangeLedger.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/LocalFileBackend.h"
#include "workspace/TextDiff.h"
#include "workspace/WorkspaceService.h"
#include "support/TestSupport.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

using namespace ScmTestKit;

namespace {

// Reads the document from the first argument of the newest emission. The spy must already hold
// one, because last() on an empty list is not allowed; callers wait for the count first.
DiffDocument lastDocument(const QSignalSpy &spy)
{
    return spy.last().at(0).value<DiffDocument>();
}

// Builds an entry by hand, for calling openGitDiff directly without going through a row, as the
// test of an unchanged file must. It claims a staged modification ('M', then a blank); the backend
// swap test overwrites both letters with '?'. The folder is passed without a trailing slash.
GitFileEntry entryFor(const QString &dir, const QString &path)
{
    GitFileEntry entry;
    entry.path = path;
    entry.absolutePath = dir + u'/' + path;
    entry.indexStatus = QLatin1Char('M');
    entry.worktreeStatus = QLatin1Char(' ');
    return entry;
}

// Reads slowly, so a swap and the old backend's release land while a read is under way.
class SlowBackend : public LocalFileBackend
{
public:
    SlowBackend()
        : LocalFileBackend(TestSupport::looseWatch())
    {
    }
    FileIoResult read(const QString &path, qint64 offset, qint64 maxBytes) const override
    {
        // The sleep comes before the real read and on the thread that does the reading, so a
        // request just started is likely still inside this backend when the test swaps it away.
        QThread::msleep(2);
        return LocalFileBackend::read(path, offset, maxBytes);
    }
};

QString pageText(DiffEditorWidget &page)
{
    // Finds the text view by its object name and uses it unchecked, so the page must own a child
    // of that name. The result is the text as displayed, with the diff's leading '+' and space
    // characters still in place.
    return page.findChild<QPlainTextEdit *>(QStringLiteral("diffEditorView"))->toPlainText();
}

// Visibility is asked relative to the page, because the test never shows the page itself and
// isVisible() would then be false for its buttons. A hidden button and a missing one both give
// null, so a negated call covers either case.
QPushButton *shownButton(DiffEditorWidget &page, const QString &text)
{
    for (QPushButton *found : page.findChildren<QPushButton *>()) {
        if (found->text() == text && found->isVisibleTo(&page))
            return found;
    }
    return nullptr;
}

// The agent's change of the file as the change ledger lists it: staged, or on disk already.
FileChangeRecord agentChangeOf(const QString &absolutePath, bool staged)
{
    const QString conversation = QStringLiteral("scm-diff");
    if (staged) {
        // Staging goes through the pending writes, and the record is then looked up in the ledger.
        // Conversation and path form the lookup key, so both must be the ones the write was staged
        // with. Nothing here writes the file itself.
        UiTestKit::stageWrite(absolutePath, QStringLiteral("one\n"), QStringLiteral("newer\n"), false,
                              conversation);
        FileChangeRecord record;
        UiTestKit::app()->changeLedger()->find(conversation, absolutePath, &record);
        return record;
    }
    // The new text differs from the staged one ("recorded" against "newer") so that a mix-up of
    // the two routes fails the comparison. Both texts are repeated in agentChange_data and must be
    // changed together.
    return UiTestKit::recordAgentChange(conversation, absolutePath, QStringLiteral("notes.txt"),
                                        QStringLiteral("one\n"), QStringLiteral("recorded\n"));
}

} // namespace

// One repository is built once and shared by the tests, which open it before each row and close it
// afterwards. Tests that need to commit or to use odd names close it and build their own in a
// temporary folder, so the shared files keep the states set up in initTestCase.
class TestScmOpenDiff : public QObject
{
    Q_OBJECT

    QTemporaryDir m_temp;
    QString m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(TestSupport::GitTestRepo::setUpEnvironment());
        m_dir = folder(m_temp.path(), QStringLiteral("repo"));
        QVERIFY(TestSupport::GitTestRepo::init(m_dir));
        // Both files are committed first and then changed in different ways. staged.txt goes from
        // "two" to "three" and is added again, so it differs between HEAD and index alone.
        // working.txt is changed after the commit and not added, so it differs between index and
        // working tree alone. Each therefore has exactly one kind of diff.
        QVERIFY(writeFile(m_dir + QStringLiteral("/staged.txt"), "one\ntwo\n"));
        QVERIFY(writeFile(m_dir + QStringLiteral("/working.txt"), "alpha\n"));
        QVERIFY(git(m_dir, {"add", "-A"}));
        QVERIFY(git(m_dir, {"commit", "-qm", "files"}));
        QVERIFY(writeFile(m_dir + QStringLiteral("/staged.txt"), "one\nthree\n"));
        QVERIFY(git(m_dir, {"add", "staged.txt"}));
        QVERIFY(writeFile(m_dir + QStringLiteral("/working.txt"), "beta\n"));
        QVERIFY(writeFile(m_dir + QStringLiteral("/fresh.txt"), "first line\nsecond line\n"));
        // 300 * 1024 is 307200 bytes, more than the 262144 that the untracked test expects to be
        // kept. A newline at indexes 99, 199 and so on gives 3072 lines of 100 bytes; the cut at
        // 262144 falls inside a line, 44 bytes after the last full one.
        QByteArray big(300 * 1024, 'a');
        for (qsizetype i = 99; i < big.size(); i += 100)
            big[i] = '\n';
        QVERIFY(writeFile(m_dir + QStringLiteral("/big.txt"), big));
        // The length is given because the literal contains zero bytes: without it the array would
        // end at the first of them. 16 is the number of bytes written out here, not counting the
        // terminator.
        QVERIFY(writeFile(m_dir + QStringLiteral("/image.bin"), QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)));
    }

    void init() { QVERIFY(open(m_dir)); }
    // The application object outlives a test, so staged writes and ledger records have to be
    // emptied here. Otherwise notes.txt from one agentChange row would still be listed in the
    // next.
    void cleanup()
    {
        closeWorkspace();
        UiTestKit::app()->pendingWrites()->clearAll();
        UiTestKit::app()->changeLedger()->clear();
    }

    // A click on a row opens the diff git prints for it, untouched.
    void gitRows_data()
    {
        QTest::addColumn<QString>("path");
        // The kind is kept as a number because the document's id contains it as one. gitArgs is
        // the command whose output the diff must equal: plain diff compares index and working
        // tree, --cached compares HEAD and index. The two --no options keep colour settings and
        // external diff tools out of the expected text.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("gitArgs");
        QTest::newRow("working") << "working.txt" << int(DiffDocument::Working)
                                 << QStringList{"diff", "--no-color", "--no-ext-diff", "--", "working.txt"};
        QTest::newRow("staged") << "staged.txt" << int(DiffDocument::Staged)
                                << QStringList{"diff", "--no-color", "--no-ext-diff", "--cached", "--", "staged.txt"};
    }

    void gitRows()
    {
        QFETCH(QString, path);
        QFETCH(int, kind);
        QFETCH(QStringList, gitArgs);
        UiTestKit kit;
        SourceControlWidget view(appScmServices());
        QSignalSpy opened(&view, &SourceControlWidget::openDiffRequested);
        // The status is read in the background, so the row is missing at first. Clicking before it
        // exists would hand a null widget to mouseClick.
        QTRY_VERIFY_WITH_TIMEOUT(rowFor(view, path), kSettleMs);
        QTest::mouseClick(rowFor(view, path), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, kSettleMs);
        const DiffDocument document = lastDocument(opened);
        const QString absolute = m_dir + u'/' + path;
        QCOMPARE(document.id, QStringLiteral("git:%1:%2").arg(kind).arg(absolute));
        QCOMPARE(int(document.kind), kind);
        QCOMPARE(document.absolutePath, absolute);
        QCOMPARE(document.path, path);
        QCOMPARE(document.title, path);
        // For a tracked file the diff text is the whole content of the document; both sides stay
        // empty, and the file does not count as created.
        QVERIFY(document.oldText.isEmpty() && document.newText.isEmpty());
        QVERIFY(!document.created);
        const QString expected = QString::fromUtf8(TestSupport::GitTestRepo::git(m_dir, gitArgs).out);
        // Guards the comparison below: if git failed or printed nothing, the expected text would
        // be empty and prove nothing. It also means that a document whose final newline was
        // trimmed fails.
        QVERIFY(expected.endsWith(u'\n'));
        QCOMPARE(document.diffText, expected);
    }

    // Rows of names that are not UTF-8 open the diff of their own file: git is handed the
    // name's bytes, and a new file is read by them.
    void rawNamedRows_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("tracked");
        QTest::addColumn<QString>("line");
        // Neither name is valid UTF-8: the byte fd does not occur in UTF-8 at all, and e9 would
        // have to be followed by continuation bytes, where a dot comes instead.
        QTest::newRow("changed") << QByteArray("tracked\xfd.txt") << true << "+after";
        QTest::newRow("new") << QByteArray("caf\xe9.txt") << false << "+one line";
    }

    void rawNamedRows()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, tracked);
        QFETCH(QString, line);
        closeWorkspace();
        QTemporaryDir temp;
        const QString dir = folder(temp.path(), QStringLiteral("raw"));
        QVERIFY(TestSupport::GitTestRepo::init(dir));
        // The path is kept as bytes, with the encoded folder followed by the raw name. The file is
        // then created with POSIX calls, so no conversion through QString can alter the name on
        // its way to the disk.
        const QByteArray path = QFile::encodeName(dir) + '/' + name;
        const auto put = [&path](const QByteArray &content) {
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            const bool written = fd >= 0 && ::write(fd, content.constData(), size_t(content.size())) == content.size();
            // close() is evaluated before the write's outcome, so the descriptor is released even
            // when the write failed or was short. A failed open skips both calls.
            return fd >= 0 && ::close(fd) == 0 && written;
        };
        // Unlinks by the same bytes. Being declared after the temporary folder, the guard runs
        // before that folder's own removal, and it also runs when a failed check returns early.
        const auto removal = qScopeGuard([&path] { ::unlink(path.constData()); });
        if (tracked) {
            QVERIFY(put("before\n"));
            QVERIFY(git(dir, {"add", "-A"}));
            QVERIFY(git(dir, {"commit", "-qm", "raw"}));
            QVERIFY(put("after\n"));
        } else {
            QVERIFY(put("one line\n"));
        }
        QVERIFY(open(dir));
        UiTestKit kit;
        SourceControlWidget view(appScmServices());
        QSignalSpy opened(&view, &SourceControlWidget::openDiffRequested);
        // Two forms of the name are in play: rows and the title use the display form, while the
        // document's absolute path is compared with the decoded form of the full byte path.
        const QString shown = FileNameBytes::display(FileNameBytes::decode(name));
        QTRY_VERIFY_WITH_TIMEOUT(rowFor(view, shown), kSettleMs);
        QTest::mouseClick(rowFor(view, shown), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, kSettleMs);
        const DiffDocument document = lastDocument(opened);
        QCOMPARE(document.absolutePath, FileNameBytes::decode(path));
        QCOMPARE(document.title, shown);
        QVERIFY2(document.diffText.contains(line), qPrintable(document.diffText));
    }

    // An open diff page follows its file as git sees it: committed in a terminal, the page says
    // so and offers nothing; changed again, it shows the new hunk alone, and Stage stages that.
    void pageFollowsTheFile()
    {
        closeWorkspace();
        QTemporaryDir temp;
        const QString dir = folder(temp.path(), QStringLiteral("follow"));
        QVERIFY(TestSupport::GitTestRepo::init(dir));
        QVERIFY(TestSupport::GitTestRepo::commit(dir, QStringLiteral("tool.py"), "print('a')\n", QStringLiteral("Tool")));
        QVERIFY(writeFile(dir + QStringLiteral("/tool.py"), "print('a')\n# first extra\n"));
        QVERIFY(open(dir));
        UiTestKit kit;
        SourceControlWidget view(appScmServices());
        DiffEditorWidget page(appScmServices());
        // The test stands in for the window here. The view's document goes to the page, and the
        // page's Stage request goes back to the view, so the final click runs the whole circle.
        connect(&view, &SourceControlWidget::openDiffRequested, &page, &DiffEditorWidget::setDocument);
        connect(&page, &DiffEditorWidget::stageRequested, &view, &SourceControlWidget::onDiffStage);
        QTRY_VERIFY_WITH_TIMEOUT(listedUnder(view, QStringLiteral("tool.py"), QStringLiteral("Changes")), kSettleMs);
        QTest::mouseClick(rowFor(view, QStringLiteral("tool.py")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(pageText(page).contains(QLatin1String("+# first extra")), kSettleMs);
        QVERIFY(shownButton(page, QStringLiteral("Stage")));
        // The reads that follow the file are nobody's request: the Output tab is not told.
        QSignalSpy logged(AppLog::instance(), &AppLog::lineAppended);

        // Committing makes HEAD, index and file equal, so the page's diff becomes empty without
        // any action in the view or the page.
        QVERIFY(git(dir, {"commit", "-qam", "Extra"}));
        QTRY_VERIFY_WITH_TIMEOUT(page.changeGone(), kSettleMs);
        QVERIFY(!shownButton(page, QStringLiteral("Stage")));
        QVERIFY(!shownButton(page, QStringLiteral("Discard")));

        QVERIFY(writeFile(dir + QStringLiteral("/tool.py"), "print('a')\n# first extra\n# more\n"));
        QTRY_VERIFY_WITH_TIMEOUT(!page.changeGone() && pageText(page).contains(QLatin1String("+# more")), kSettleMs);
        // The first extra line is now committed. In the new diff it can appear as context with a
        // leading space, but not with a '+', which is why the sign is part of the text searched
        // for.
        QVERIFY(!pageText(page).contains(QLatin1String("+# first extra")));
        QPushButton *stage = shownButton(page, QStringLiteral("Stage"));
        QVERIFY(stage);
        QVERIFY(shownButton(page, QStringLiteral("Discard")));
        QTest::mouseClick(stage, Qt::LeftButton);
        // Asks git itself what the index holds, instead of relying on what the page or the view
        // reports.
        QTRY_VERIFY_WITH_TIMEOUT(QString::fromUtf8(TestSupport::GitTestRepo::git(dir, {"diff", "--cached"}).out)
                                     .contains(QLatin1String("+# more")),
                                 kSettleMs);
        QVERIFY(!QString::fromUtf8(TestSupport::GitTestRepo::git(dir, {"diff", "--cached"}).out)
                     .contains(QLatin1String("+# first extra")));
        // After staging, the file equals the index again. The page compares those two, so its
        // change is gone once more even though nothing has been committed.
        QTRY_VERIFY_WITH_TIMEOUT(page.changeGone(), kSettleMs);
        for (const QList<QVariant> &line : std::as_const(logged))
            QVERIFY2(!line.at(1).toString().contains(QLatin1String("git diff"))
                         && !line.at(1).toString().contains(QLatin1String("@@")),
                     qPrintable(line.at(1).toString()));
    }

    void cleanFileHasNoDifferences()
    {
        UiTestKit kit;
        SourceControlWidget view(appScmServices());
        QSignalSpy opened(&view, &SourceControlWidget::openDiffRequested);
        // An unchanged file has no row to click, so the diff is requested directly. git succeeds
        // with empty output, and the document carries a sentence in place of a blank text.
        Access::openGitDiff(view, entryFor(m_dir, QStringLiteral("README")), DiffDocument::Working);
        QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, kSettleMs);
        QCOMPARE(lastDocument(opened).diffText, QStringLiteral("No textual differences."));
    }

    // A git that fails without a word: the page says the diff could not be loaded.
    void failedDiff()
    {
        // The full path is looked up before the fake is put on the PATH. The script ends by
        // running the real git by that path; a bare "git" could find the script again. It exits
        // with 1 and prints nothing if one of its arguments is "diff", and passes other commands
        // through.
        const QString realGit = QStandardPaths::findExecutable(QStringLiteral("git"));
        QVERIFY(!realGit.isEmpty());
        QTemporaryDir bin;
        QVERIFY(!TestSupport::writeFakeGit(bin.path(), QByteArrayLiteral("for a in \"$@\"; do [ \"$a\" = diff ] && exit 1; done\nexec ")
                                                           + realGit.toLocal8Bit() + " \"$@\"\n")
                     .isEmpty());
        UiTestKit kit;
        SourceControlWidget view(appScmServices());
        // Waiting for the row first lets the view finish its initial status with the real git.
        // working.txt does differ, so a diff that got through would show its hunk and not the
        // message.
        QTRY_VERIFY_WITH_TIMEOUT(rowFor(view, QStringLiteral("working.txt")), kSettleMs);
        TestSupport::PathGuard path(bin.path());
        QSignalSpy opened(&view, &SourceControlWidget::openDiffRequested);
        Access::openGitDiff(view, entryFor(m_dir, QStringLiteral("working.txt")), DiffDocument::Working);
        QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, kSettleMs);
        QCOMPARE(lastDocument(opened).diffText, QStringLiteral("Unable to load diff."));
    }

    void untracked_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("newTextLength");
        QTest::addColumn<QString>("diffStart");
        // 23 is the length of the file: "first line" and its newline make 11, "second line" and
        // its newline 12. The next row expects 256 * 1024 = 262144 of the 307200 bytes written,
        // and the binary row expects no text at all.
        QTest::newRow("text") << "fresh.txt" << 23 << "--- a/fresh.txt\n+++ b/fresh.txt\n";
        QTest::newRow("cut at 256 KiB") << "big.txt" << 262144 << "--- a/big.txt\n+++ b/big.txt\n";
        QTest::newRow("binary") << "image.bin" << 0 << "Binary files differ.";
    }

    void untracked()
    {
        QFETCH(QString, path);
        QFETCH(int, newTextLength);
        QFETCH(QString, diffStart);
        UiTestKit kit;
        SourceControlWidget view(appScmServices());
        QSignalSpy opened(&view, &SourceControlWidget::openDiffRequested);
        QTRY_VERIFY_WITH_TIMEOUT(rowFor(view, path), kSettleMs);
        QTest::mouseClick(rowFor(view, path), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, kSettleMs);
        const DiffDocument document = lastDocument(opened);
        QCOMPARE(document.id, QStringLiteral("git:4:%1/%2").arg(m_dir, path));
        QCOMPARE(document.kind, DiffDocument::Untracked);
        QVERIFY(document.created);
        QVERIFY(document.oldText.isEmpty());
        QCOMPARE(document.newText.size(), qsizetype(newTextLength));
        QVERIFY2(document.diffText.startsWith(diffStart), qPrintable(document.diffText.left(200)));
        // The diff must come from the same text the document carries, against an empty old side;
        // for the large file that is the shortened text. The binary row is left out because its
        // diff is a fixed sentence.
        if (newTextLength > 0)
            QCOMPARE(document.diffText, TextDiff::unified(path, QString(), document.newText));
    }

    // The workspace swaps its backend while untracked files are read: every read keeps the
    // backend it started with until it ends, and every diff shows the file.
    void untrackedDiffsOutliveBackendSwaps()
    {
        UiTestKit kit;
        SourceControlWidget view(appScmServices());
        QSignalSpy opened(&view, &SourceControlWidget::openDiffRequested);
        WorkspaceService *workspace = VorlixApp::instance()->workspaceService();
        QVERIFY(workspace);
        // Installed before the loop so that the first request already reads through a slow
        // backend, not through the one the workspace opened with.
        workspace->setFileBackend(new SlowBackend);
        GitFileEntry entry = entryFor(m_dir, QStringLiteral("fresh.txt"));
        entry.indexStatus = entry.worktreeStatus = QLatin1Char('?');
        constexpr int kSwaps = 200;
        for (int i = 0; i < kSwaps; ++i) {
            Access::openGitDiff(view, entry, DiffDocument::Untracked);
            workspace->setFileBackend(new SlowBackend);
            // The backend let go of is deleted here, unless a read still holds it.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // Delivers results of reads that have finished, so some signals arrive during the loop
            // and the rest in the wait below. Deferred deletes need the separate call above, since
            // processEvents does not run those posted at the current event loop level.
            QCoreApplication::processEvents();
        }
        // One document is expected per request, 200 in all, although they are for the same file:
        // requests may not be merged or lost in a swap. The long limit allows for the delay added
        // to the reads.
        QTRY_COMPARE_WITH_TIMEOUT(opened.count(), kSwaps, 60000);
        for (const QList<QVariant> &signal : opened)
            QCOMPARE(signal.at(0).value<DiffDocument>().newText, QStringLiteral("first line\nsecond line\n"));
    }

    void agentChange_data()
    {
        QTest::addColumn<bool>("staged");
        QTest::addColumn<QString>("newText");
        QTest::addColumn<int>("kind");
        QTest::newRow("pending") << true << "newer\n" << int(DiffDocument::AgentPending);
        QTest::newRow("written") << false << "recorded\n" << int(DiffDocument::AgentApplied);
    }

    // The menu opens an agent diff whatever the review preference; a click only when the
    // review is not kept in the side bar.
    void agentChange()
    {
        QFETCH(bool, staged);
        QFETCH(QString, newText);
        QFETCH(int, kind);
        const QString absolute = m_dir + QStringLiteral("/notes.txt");
        UiTestKit kit;
        SourceControlWidget view(appScmServices());
        QSignalSpy opened(&view, &SourceControlWidget::openDiffRequested);
        const FileChangeRecord listed = agentChangeOf(absolute, staged);
        QTRY_VERIFY(rowFor(view, QStringLiteral("notes.txt")));

        QTest::mouseClick(rowFor(view, QStringLiteral("notes.txt")), Qt::LeftButton);
        // Gives a queued signal the chance to arrive, so that the zero below means that the click
        // opened nothing and not that the test looked too early.
        QCoreApplication::processEvents();
        QCOMPARE(opened.count(), 0);

        MenuRecord *menu = kit.answerNextMenu(QStringLiteral("Open Diff"));
        emit rowFor(view, QStringLiteral("notes.txt"))->customContextMenuRequested(QPoint());
        QTRY_VERIFY(menu->seen);
        QTRY_COMPARE(opened.count(), 1);
        const DiffDocument document = lastDocument(opened);
        // An agent document takes its id from the ledger record, not from the "git:" scheme of the
        // other diffs. That id is what a later accept or reject from the page is matched by.
        QCOMPARE(document.id, listed.id);
        QCOMPARE(int(document.kind), kind);
        QCOMPARE(document.oldText, QStringLiteral("one\n"));
        QCOMPARE(document.newText, newText);
        QCOMPARE(document.diffText, TextDiff::unified(QStringLiteral("notes.txt"), QStringLiteral("one\n"), newText));
        QVERIFY(!document.truncated);
        QVERIFY(!document.created);

        UiTestKit::settings()->setPreference(QStringLiteral("review_control_location"), QStringLiteral("editor"));
        QTRY_VERIFY(rowFor(view, QStringLiteral("notes.txt")));
        QTest::mouseClick(rowFor(view, QStringLiteral("notes.txt")), Qt::LeftButton);
        // Compared without waiting: for an agent change both texts are already in hand, so the
        // signal has to come during the click itself.
        QCOMPARE(opened.count(), 2);
        // Settings are shared by the rows, and the first half of this test depends on the side bar
        // value, so it is put back for the next row.
        UiTestKit::settings()->setPreference(QStringLiteral("review_control_location"), QStringLiteral("sidebar"));
        UiTestKit::app()->pendingWrites()->clear(PendingWritesStore::norm(absolute));
    }
};

VORLIX_UI_TEST_MAIN(TestScmOpenDiff)
#include "tst_scm_opendiff.moc"
