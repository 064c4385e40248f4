// Keeping and rejecting the agent's changes from the view: one, all, with a failure in the
// middle, requests from diff pages, and how a newer change of a listed file is merged.

#include "ScmTestKit.h"

#include "settings/AppSettings.h"
#include "workspace/AgentChangeLedger.h"
#include "workspace/PendingWritesStore.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>

using namespace ScmTestKit;

namespace {

// Staging, recording and looking up share this one conversation. The ledger is searched by
// conversation and path together, so a different value in one helper would make its lookups miss.
const QString kConversation = QStringLiteral("scm-review");

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // The marker tells a file that cannot be opened from one that is empty, so a comparison with
    // empty content does not pass for a deleted file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

AgentChangeLedger *ledger()
{
    return UiTestKit::app()->changeLedger();
}

// A change the agent staged: the file holds `before` (none when created), the store the rest.
FileChangeRecord stagedChange(const QString &dir, const QString &name, const QString &before, const QString &after,
                              bool created = false)
{
    const QString path = dir + QLatin1Char('/') + name;
    if (!created)
        writeFile(path, before.toUtf8());
    // For a created file nothing has been put on disk by this point; the new text exists in the
    // staged write alone until it is accepted.
    UiTestKit::stageWrite(path, before, after, created, kConversation);
    FileChangeRecord record;
    ledger()->find(kConversation, path, &record);
    return record;
}

// A change the agent already wrote: the file holds `after`.
FileChangeRecord writtenChange(const QString &dir, const QString &name, const QString &before, const QString &after,
                               bool created = false)
{
    const QString path = dir + QLatin1Char('/') + name;
    // The file is written before the change is recorded, so the disk already matches the record's
    // new side. The old text is not on disk any more, and a revert has to take it from the record.
    writeFile(path, after.toUtf8());
    return UiTestKit::recordAgentChange(kConversation, path, name, before, after, created);
}

QStringList listedPaths(const SourceControlWidget &view)
{
    // Collects the relative paths in the order of the view's own change list, not of its widgets,
    // so tests can check positions such as the index passed to rejectChangeAt.
    QStringList paths;
    for (const FileChangeRecord &change : Access::changes(view))
        paths << change.path;
    return paths;
}

// Gives null both when the section is absent and when it has no button with this text, so a test
// can simply wait for a non-null result. The button is looked up anew on each call, as rebuilding
// the section could replace it.
QToolButton *sectionAction(const SourceControlWidget &view, const QString &text)
{
    QWidget *agent = section(view, QStringLiteral("Agent changes"));
    if (!agent)
        return nullptr;
    for (QToolButton *button : agent->findChildren<QToolButton *>(QStringLiteral("scmSectionAction"))) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

} // namespace

// The application's store, ledger and settings are shared by the tests, so init empties the first
// two and cleanup resets the jump preference. Each row gets a folder of its own. Most tests create
// the view first and then stage or record changes, which checks that the view picks them up by
// itself.
class TestScmReview : public QObject
{
    Q_OBJECT

    QTemporaryDir m_temp;
    QString m_dir;

private slots:
    void init()
    {
        closeWorkspace();
        UiTestKit::app()->pendingWrites()->clearAll();
        ledger()->clear();
        // A fresh unique name for each row: the temporary folder lives as long as the class, and
        // files left by an earlier row, such as a.txt, must not be found by the next.
        m_dir = folder(m_temp.path(), QUuid::createUuid().toString(QUuid::WithoutBraces));
        QVERIFY(open(m_dir));
    }
    void cleanup()
    {
        closeWorkspace();
        // acceptOne and diffPageAccept change this preference. Resetting it here and not at the
        // end of those tests also covers a test that stopped at a failed check.
        UiTestKit::settings()->setPreference(QStringLiteral("jump_on_diff_accept"), true);
    }

    // A second change of a listed file keeps the older one's starting point: rejecting the
    // pair deletes a file the agent created, rather than restoring the in-between text.
    void newerChangeKeepsTheOrigin()
    {
        UiTestKit kit;
        SourceControlWidget view(appScmServices());
        const FileChangeRecord first
            = writtenChange(m_dir, QStringLiteral("a.txt"), QString(), QStringLiteral("one\n"), true);
        // Recording another file between the two changes of a.txt makes the order meaningful:
        // a.txt must keep the first place when it is changed again, not move behind b.txt.
        writtenChange(m_dir, QStringLiteral("b.txt"), QStringLiteral("b\n"), QStringLiteral("b2\n"));
        // This change is described as the agent saw it: the file exists and holds "one". Taken
        // alone, rejecting it would write "one" back, so the merge has to carry over the older
        // starting point.
        const FileChangeRecord second
            = writtenChange(m_dir, QStringLiteral("a.txt"), QStringLiteral("one\n"), QStringLiteral("two\n"));
        QTRY_COMPARE(rowsOf(section(view, QStringLiteral("Agent changes"))).size(), 2);
        QCOMPARE(listedPaths(view), (QStringList{"a.txt", "b.txt"}));
        const FileChangeRecord merged = Access::changes(view).first();
        // The merged entry mixes both records: id and new text come from the second, the empty old
        // text and the created mark from the first. That mark is why the rejection below removes
        // the file and does not leave an empty one.
        QCOMPARE(merged.id, second.id);
        QVERIFY(merged.id != first.id);
        QCOMPARE(merged.before, QString());
        QCOMPARE(merged.after, QStringLiteral("two\n"));
        QVERIFY(merged.created);
        view.rejectChangeAt(0);
        QTRY_COMPARE(listedPaths(view), QStringList{"b.txt"});
        QVERIFY(!QFileInfo::exists(m_dir + QStringLiteral("/a.txt")));
    }

    // On Linux two names differing only in case are two files.
    void caseDiffersTwoRows()
    {
        UiTestKit kit;
        SourceControlWidget view(appScmServices());
        // The contents differ too, but the names alone decide: a list that compared paths without
        // regard to case would merge these into one row.
        writtenChange(m_dir, QStringLiteral("Notes.txt"), QStringLiteral("a\n"), QStringLiteral("b\n"));
        writtenChange(m_dir, QStringLiteral("notes.txt"), QStringLiteral("c\n"), QStringLiteral("d\n"));
        QTRY_COMPARE(rowsOf(section(view, QStringLiteral("Agent changes"))).size(), 2);
    }

    void acceptOne_data()
    {
        QTest::addColumn<bool>("pending");
        QTest::addColumn<bool>("jump");
        QTest::newRow("pending, jump") << true << true;
        QTest::newRow("pending, no jump") << true << false;
        QTest::newRow("on disk, jump") << false << true;
    }

    void acceptOne()
    {
        QFETCH(bool, pending);
        QFETCH(bool, jump);
        UiTestKit kit;
        // The preference decides whether accepting also asks for the file to be opened. It is set
        // before the view is built, so it is in force from the start.
        UiTestKit::settings()->setPreference(QStringLiteral("jump_on_diff_accept"), jump);
        SourceControlWidget view(appScmServices());
        view.show();
        const FileChangeRecord change =
            pending ? stagedChange(m_dir, QStringLiteral("a.txt"), QStringLiteral("old\n"), QStringLiteral("new\n"))
                    : writtenChange(m_dir, QStringLiteral("a.txt"), QStringLiteral("old\n"), QStringLiteral("new\n"));
        QSignalSpy opened(&view, &SourceControlWidget::openFileRequested);
        QTRY_VERIFY(rowFor(view, QStringLiteral("a.txt")));
        // The button's wording depends on where the change is. A staged one still has to be
        // written to disk, while one already on disk is merely kept.
        QToolButton *accept = rowButton(rowFor(view, QStringLiteral("a.txt")),
                                        pending ? QStringLiteral("Accept (write to disk)") : QStringLiteral("Keep"));
        QVERIFY(accept);
        accept->click();
        // Both conditions are needed: the list can be empty while the review is still finishing,
        // and the checks below read its final result.
        QTRY_VERIFY(Access::changes(view).isEmpty() && !view.reviewRunning());
        // In the pending rows the file held "old" until the click, so this proves the write. In
        // the on-disk row it shows that keeping the change left the file alone.
        QCOMPARE(readFile(change.absolutePath), QByteArray("new\n"));
        QVERIFY(!UiTestKit::app()->pendingWrites()->has(change.absolutePath));
        QCOMPARE(opened.size(), jump ? 1 : 0);
        if (jump)
            QCOMPARE(opened.first().first().toString(), change.absolutePath);
        QVERIFY(!section(view, QStringLiteral("Agent changes")));
    }

    void rejectOne_data()
    {
        QTest::addColumn<bool>("pending");
        QTest::newRow("pending") << true;
        QTest::newRow("on disk") << false;
    }

    void rejectOne()
    {
        QFETCH(bool, pending);
        UiTestKit kit;
        SourceControlWidget view(appScmServices());
        view.show();
        const FileChangeRecord change =
            pending ? stagedChange(m_dir, QStringLiteral("a.txt"), QStringLiteral("old\n"), QStringLiteral("new\n"))
                    : writtenChange(m_dir, QStringLiteral("a.txt"), QStringLiteral("old\n"), QStringLiteral("new\n"));
        QSignalSpy opened(&view, &SourceControlWidget::openFileRequested);
        QTRY_VERIFY(rowFor(view, QStringLiteral("a.txt")));
        // Staged changes offer Reject and written ones Revert. Rejecting drops the staged write
        // and leaves the disk as it was; reverting puts the recorded old text back. Both end with
        // "old" in the file.
        QToolButton *reject =
            rowButton(rowFor(view, QStringLiteral("a.txt")), pending ? QStringLiteral("Reject") : QStringLiteral("Revert"));
        QVERIFY(reject);
        reject->click();
        QTRY_VERIFY(Access::changes(view).isEmpty() && !view.reviewRunning());
        QCOMPARE(readFile(change.absolutePath), QByteArray("old\n"));
        QVERIFY(!UiTestKit::app()->pendingWrites()->has(change.absolutePath));
        // The jump preference is on here, as cleanup leaves it, yet a rejection must not open the
        // file: the preference applies to accepting.
        QCOMPARE(opened.size(), 0);
    }

    // The rows of changes still listed stay as they were across the rebuild a review ends
    // with, and a kept row's buttons act on its own change wherever it now is in the list.
    void keptRowActsOnItsOwnChange()
    {
        UiTestKit kit;
        SourceControlWidget view(appScmServices());
        view.show();
        const FileChangeRecord first =
            writtenChange(m_dir, QStringLiteral("a.txt"), QStringLiteral("a\n"), QStringLiteral("a2\n"));
        const FileChangeRecord second =
            writtenChange(m_dir, QStringLiteral("b.txt"), QStringLiteral("b\n"), QStringLiteral("b2\n"));
        QTRY_COMPARE(rowsOf(section(view, QStringLiteral("Agent changes"))).size(), 2);
        // The guarded pointer turns null if the row is destroyed. The later comparison with the
        // row then found therefore passes only if the same widget survived the rebuild.
        const QPointer<QWidget> kept = rowFor(view, QStringLiteral("b.txt"));
        QVERIFY(kept);
        // Before this click a.txt is at index 0 and b.txt at index 1; afterwards b.txt is at index
        // 0. A button that had remembered its old index would now point past the end of the list.
        rowButton(rowFor(view, QStringLiteral("a.txt")), QStringLiteral("Revert"))->click();
        QTRY_VERIFY(Access::changes(view).size() == 1 && !view.reviewRunning());
        QCOMPARE(readFile(first.absolutePath), QByteArray("a\n"));
        QCOMPARE(rowFor(view, QStringLiteral("b.txt")), kept.data());
        QTRY_VERIFY(!rowFor(view, QStringLiteral("a.txt")));
        QToolButton *revert = rowButton(kept, QStringLiteral("Revert"));
        // The row outlives a review, so its buttons must be usable again afterwards and not remain
        // disabled from it.
        QVERIFY(revert && revert->isEnabled());
        revert->click();
        QTRY_VERIFY(Access::changes(view).isEmpty() && !view.reviewRunning());
        QCOMPARE(readFile(second.absolutePath), QByteArray("b\n"));
    }

    // The third of five was edited on disk after the agent staged it: the other four are
    // written, and one question asks what to do with the third; each answer does what it
    // says. A verdict takes it off the list; showing the difference leaves it listed.
    void acceptAllAsksAboutAFileChangedSince_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QByteArray>("third");
        QTest::newRow("write anyway") << int(QMessageBox::Yes) << QByteArray("new 3\n");
        QTest::newRow("keep it as it is") << int(QMessageBox::No) << QByteArray("edited by hand\n");
        QTest::newRow("show the difference") << int(QMessageBox::Open) << QByteArray("edited by hand\n");
    }

    void acceptAllAsksAboutAFileChangedSince()
    {
        QFETCH(int, answer);
        QFETCH(QByteArray, third);
        UiTestKit kit;
        SourceControlWidget view(appScmServices());
        view.show();
        QSignalSpy diffs(&view, &SourceControlWidget::openDiffRequested);
        QList<FileChangeRecord> changes;
        // File names count from 1 and list positions from 0, so changes.at(2) is f3.txt, whose
        // staged text is "new 3".
        for (int i = 1; i <= 5; ++i)
            changes << stagedChange(m_dir, QStringLiteral("f%1.txt").arg(i), QStringLiteral("old\n"),
                                    QStringLiteral("new %1\n").arg(i));
        // The staged record still says that the file held "old". Writing something else makes the
        // disk differ from that starting point, which is what brings up the question for this one
        // file.
        QVERIFY(writeFile(changes.at(2).absolutePath, "edited by hand\n"));
        QTRY_VERIFY(sectionAction(view, QStringLiteral("Accept all")));
        // The answer is prepared before the click, so it is in place whenever the question
        // appears. The record then shows what was asked.
        ModalRecord *question = kit.answerNextMessageBox(QMessageBox::StandardButton(answer));
        sectionAction(view, QStringLiteral("Accept all"))->click();
        QTRY_VERIFY(question->seen);
        QCOMPARE(question->title, QStringLiteral("Changed since the agent's change"));
        QCOMPARE(question->buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Open);
        // The default is the answer that leaves the hand edit in place, so confirming without
        // reading does not overwrite it.
        QCOMPARE(question->defaultButton, QMessageBox::No);
        QTRY_VERIFY(!view.reviewRunning());
        // Looking at the difference is not a verdict, so the change stays in the view, the ledger
        // and the pending writes. Yes and No both settle it and empty all three.
        const bool shownOnly = answer == QMessageBox::Open;
        if (shownOnly) {
            QTRY_COMPARE(listedPaths(view), QStringList{changes.at(2).path});
            QCOMPARE(ledger()->allChanges().size(), 1);
        } else {
            QTRY_VERIFY(listedPaths(view).isEmpty());
            QVERIFY(ledger()->allChanges().isEmpty());
        }
        // The answer concerns the third file alone; the other four are written in all three rows.
        // Index 3, for example, must hold "new 4".
        for (int i : {0, 1, 3, 4})
            QCOMPARE(readFile(changes.at(i).absolutePath), QStringLiteral("new %1\n").arg(i + 1).toUtf8());
        QCOMPARE(readFile(changes.at(2).absolutePath), third);
        // The third's staged write still waits for a verdict after only a look.
        QCOMPARE(UiTestKit::app()->pendingWrites()->all().size(), shownOnly ? 1 : 0);
        QCOMPARE(diffs.size(), answer == QMessageBox::Open ? 1 : 0);
        if (answer == QMessageBox::Open) {
            const DiffDocument shown = diffs.first().first().value<DiffDocument>();
            // The comparison runs from the agent's staged text to what is on disk now, so the hand
            // edit appears as the newer side. Neither side is the original "old".
            QCOMPARE(shown.kind, DiffDocument::Compare);
            QCOMPARE(shown.oldText, QStringLiteral("new 3\n"));
            QCOMPARE(shown.newText, QStringLiteral("edited by hand\n"));
        }
    }

    void rejectAll_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("failSecond");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("No") << int(QMessageBox::No) << false << QStringList{"f1.txt", "f2.txt", "f3.txt"};
        QTest::newRow("Yes") << int(QMessageBox::Yes) << false << QStringList{};
        // Undone newest first: the third, reverted, leaves the list; the walk stops at the
        // second, whose old content was too large to keep, and the first is not reached.
        QTest::newRow("Yes, second fails") << int(QMessageBox::Yes) << true << QStringList{"f1.txt", "f2.txt"};
    }

    void rejectAll()
    {
        QFETCH(int, answer);
        QFETCH(bool, failSecond);
        QFETCH(QStringList, left);
        UiTestKit kit;
        SourceControlWidget view(appScmServices());
        view.show();
        QList<FileChangeRecord> changes;
        for (int i = 1; i <= 3; ++i) {
            const QString name = QStringLiteral("f%1.txt").arg(i);
            if (i == 2 && failSecond) {
                const QString path = m_dir + QLatin1Char('/') + name;
                writeFile(path, "new 2\n");
                // Starts from a state for a missing file and then marks it as existing but not
                // whole. The record thus says that there was an old version whose content is not
                // held, and undoing this change has to fail.
                AgentFileState before = AgentFileState::absent(path, name);
                before.exists = true; // an original over the size kept: not in hand
                before.whole = false;
                // An empty record is appended first so that the lookup can fill it in place. This
                // keeps f2.txt at index 1 and f3.txt at index 2 for the checks at the end.
                changes << FileChangeRecord();
                // The new side is captured from disk, so the file must have been written before
                // this line.
                ledger()->recordChange(kConversation, before, ledger()->capture(path, name));
                ledger()->find(kConversation, path, &changes.last());
                continue;
            }
            changes << writtenChange(m_dir, name, QStringLiteral("old\n"), QStringLiteral("new %1\n").arg(i));
        }
        QTRY_VERIFY(sectionAction(view, QStringLiteral("Reject all")));
        ModalRecord *question = kit.answerNextMessageBox(QMessageBox::StandardButton(answer));
        // Two answers are queued in the order the boxes appear: the question first, then the
        // failure message. Without a failure the second stays unused, and the test checks that no
        // warning was seen.
        ModalRecord *warning = kit.answerNextMessageBox(QMessageBox::Ok);
        sectionAction(view, QStringLiteral("Reject all"))->click();
        QTRY_VERIFY(question->seen);
        QCOMPARE(question->title, QStringLiteral("Reject all"));
        QCOMPARE(question->text, QStringLiteral("Discard every pending agent change?"));
        QCOMPARE(question->defaultButton, QMessageBox::No);
        if (failSecond) {
            QTRY_VERIFY(warning->seen);
            QCOMPARE(warning->title, QStringLiteral("Reject"));
            QCOMPARE(warning->text, QStringLiteral("The file was too large to keep a copy of before the "
                                                   "agent's change, so it cannot be put back."));
        }
        // With a failure this waits for the list to shrink to f1 and f2, which shows that f3 was
        // undone before the walk stopped. In the plain Yes row the condition holds at once, and
        // the wait for the final list follows below.
        if (answer == QMessageBox::Yes)
            QTRY_VERIFY(!failSecond || listedPaths(view) == left);
        QTRY_VERIFY(!view.reviewRunning());
        QTRY_COMPARE(listedPaths(view), left);
        if (!failSecond)
            QVERIFY(!warning->seen);
        // f3.txt is the newest and is undone first, so it is back to "old" in both Yes rows.
        // f1.txt, checked next, is undone last and returns to "old" only when nothing failed;
        // otherwise it still holds "new 1".
        QCOMPARE(readFile(changes.at(2).absolutePath),
                 answer == QMessageBox::Yes ? QByteArray("old\n") : QByteArray("new 3\n"));
        QCOMPARE(readFile(changes.at(0).absolutePath),
                 answer == QMessageBox::Yes && !failSecond ? QByteArray("old\n") : QByteArray("new 1\n"));
    }

    // A diff page's accept finds its change by id, then by the page's file; a page whose
    // change is gone says so and reports that it did nothing, so the window keeps it open.
    void diffPageAccept_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("file"); // the page's file, relative; empty: none
        QTest::addColumn<bool>("acted");
        // "listed" is a marker that the test replaces with the real id. The other words are passed
        // on as they are and match no record, so the second row can succeed through its file
        // alone.
        QTest::newRow("listed id") << "listed" << QString() << true;
        QTest::newRow("older id, same file") << "older" << "a.txt" << true;
        QTest::newRow("unknown id") << "gone" << QString() << false;
        QTest::newRow("unknown id and file") << "gone" << "other.txt" << false;
    }

    void diffPageAccept()
    {
        QFETCH(QString, id);
        QFETCH(QString, file);
        QFETCH(bool, acted);
        UiTestKit kit;
        UiTestKit::settings()->setPreference(QStringLiteral("jump_on_diff_accept"), false);
        SourceControlWidget view(appScmServices());
        view.show();
        const FileChangeRecord change
            = stagedChange(m_dir, QStringLiteral("a.txt"), QStringLiteral("old\n"), QStringLiteral("new\n"));
        QTRY_VERIFY(rowFor(view, QStringLiteral("a.txt")));
        // No file is passed on as an empty string. Joining it to the folder would give a path that
        // ends in a slash and is no longer empty.
        const QString absolute = file.isEmpty() ? QString() : m_dir + QLatin1Char('/') + file;
        // The return value says at once whether a change was found, while the write itself
        // finishes later. That is why the accepted case waits below and the refused case is
        // checked directly.
        QCOMPARE(view.onDiffAccept(id == QLatin1String("listed") ? change.id : id, absolute), acted);
        if (acted) {
            QTRY_VERIFY(Access::changes(view).isEmpty() && !view.reviewRunning());
            QCOMPARE(readFile(m_dir + QStringLiteral("/a.txt")), QByteArray("new\n"));
        } else {
            QCOMPARE(Access::hint(view)->text(), QStringLiteral("This change is no longer pending."));
            // isHidden() reports the hint's own state, independent of whether the window around it
            // is on screen.
            QVERIFY(!Access::hint(view)->isHidden());
            QCOMPARE(listedPaths(view), QStringList{"a.txt"});
            QCOMPARE(readFile(m_dir + QStringLiteral("/a.txt")), QByteArray("old\n"));
        }
    }

    void diffPageReject()
    {
        UiTestKit kit;
        SourceControlWidget view(appScmServices());
        const FileChangeRecord change
            = writtenChange(m_dir, QStringLiteral("a.txt"), QStringLiteral("old\n"), QStringLiteral("new\n"));
        QTRY_COMPARE(listedPaths(view), QStringList{"a.txt"});
        // An unknown id must be refused without side effects: the change stays listed, and the
        // real id still works on the next attempt.
        QVERIFY(!view.onDiffReject(QStringLiteral("gone")));
        QCOMPARE(listedPaths(view), QStringList{"a.txt"});
        QVERIFY(view.onDiffReject(change.id));
        QTRY_VERIFY(Access::changes(view).isEmpty() && !view.reviewRunning());
        QCOMPARE(readFile(m_dir + QStringLiteral("/a.txt")), QByteArray("old\n"));
    }
};

VORLIX_UI_TEST_MAIN(TestScmReview)
#include "tst_scm_review.moc"
