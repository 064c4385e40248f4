/*
 * Drives a chat page's review strip, the summary of an agent's file changes, and checks what
 * expanding, clicking a row, Keep All and Undo All do to the list, the ledger and the files on
 * disk. Changes reach the page by two routes: stage() parks a write in the pending store and
 * leaves the disk alone, while applied() writes the file and records it in the change ledger. Both
 * end in announced(), so the page can be inspected straight afterwards. Store and ledger belong to
 * the application object and outlive a test, so they are cleared around each one. Answers to modal
 * boxes have to be armed before the bulk call that shows them.
 */
#include "support/ChatTestServices.h"
#include "ChatTurnKit.h"

#include "ui/documents/DocumentManager.h"
#include "ui/editor/FileEditorWidget.h"
#include "workspace/AgentChangeLedger.h"
#include "workspace/PendingWritesStore.h"

#include <QLayoutItem>
#include <QMouseEvent>
#include <QProcess>
#include <QVBoxLayout>

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so the tests compare
// the result with non-empty content.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// "+N" / "−N" of a count label; 0 when it shows nothing.
int shownCount(QLabel *label)
{
    // isHidden() asks about the label itself, whatever the state of its parents, so it works on a
    // page that was never shown; isVisible() would be false there.
    if (label->isHidden() || label->text().isEmpty())
        return 0;
    // mid(1) drops the sign, whichever character it is: "+12" gives 12, and a removal count of
    // three comes back as 3, not as a negative number.
    return label->text().mid(1).toInt();
}

// Snapshot of one entry of the expanded list, copied out of its labels. The widget is borrowed
// from the page's layout, so take a new snapshot with rows() after the list changes.
struct Row
{
    // Full path from a dynamic property of the row widget. The name label carries only the last
    // part, such as a.txt, and its tool tip the relative path, dir/a.txt.
    QString openPath;
    QString name;
    QString toolTip;
    int added = 0;
    int removed = 0;
    QWidget *widget = nullptr;
};

// Rows come in layout order. The pointers are used unchecked, so each layout item has to be a
// widget holding the three named labels; a collapsed list has an empty layout and gives an empty
// result.
QList<Row> rows(ChatPageTestAccess &a)
{
    QList<Row> out;
    QVBoxLayout *layout = a.reviewListLayout();
    for (int i = 0; i < layout->count(); ++i) {
        QWidget *w = layout->itemAt(i)->widget();
        Row row;
        row.widget = w;
        row.openPath = w->property("openPath").toString();
        auto *name = w->findChild<QLabel *>(QStringLiteral("chatReviewFileName"));
        row.name = name->text();
        row.toolTip = name->toolTip();
        row.added = shownCount(w->findChild<QLabel *>(QStringLiteral("chatReviewStatsAdd")));
        row.removed = shownCount(w->findChild<QLabel *>(QStringLiteral("chatReviewStatsDel")));
        out.append(row);
    }
    return out;
}

// The cast gives null for a widget that is not a QLabel, so pass only the names of label members.
QLabel *label(ChatPageTestAccess &a, const char *member)
{
    return qobject_cast<QLabel *>(a.widget(QLatin1String(member)));
}

// One ledger serves the whole application. Its entries are looked up by conversation id and
// absolute path, so records of different pages do not mix.
AgentChangeLedger *ledger()
{
    return UiTestKit::app()->changeLedger();
}

// Lets the ledger's announcement of a change reach the page.
void announced()
{
    // Delivers only the queued calls whose receiver is the ledger, at once and without running the
    // event loop. Without it the strip would still show the state before the change when the test
    // reads it.
    QCoreApplication::sendPostedEvents(ledger(), QEvent::MetaCall);
}

// The page's agent wrote a file: it holds `after` on disk and the ledger lists the change.
FileChangeRecord applied(ChatPageTestAccess &a, const QString &root, const QString &relative,
                         const QString &before, const QString &after, bool created = false)
{
    const QString path = QDir(root).filePath(relative);
    // A relative path such as dir/a.txt needs its directory before it can be written.
    QDir().mkpath(QFileInfo(path).path());
    ChatTurnKit::writeFile(path, after.toUtf8());
    // `before` goes only into the record and is not written to disk here, so a later undo has to
    // take it from the ledger. The file has to hold `after`, because Undo All asks about a file
    // that differs from its record.
    const FileChangeRecord record
        = UiTestKit::recordAgentChange(a.conversationId(), path, relative, before, after, created);
    announced();
    return record;
}

// Takes the page's change of a file off the list as it is.
void forget(ChatPageTestAccess &a, const QString &absolutePath)
{
    FileChangeRecord record;
    // A path that is not found leaves the ledger as it is; threeRecordsExpanded() relies on this
    // with a path that differs only in case.
    if (ledger()->find(a.conversationId(), absolutePath, &record))
        ledger()->dismiss({record});
    announced();
}

// Added and removed lines as git counts them for the same two texts.
QPair<int, int> gitNumstat(const QString &before, const QString &after)
{
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("before"));
    const QString b = dir.filePath(QStringLiteral("after"));
    ChatTurnKit::writeFile(a, before.toUtf8());
    ChatTurnKit::writeFile(b, after.toUtf8());
    QProcess git;
    // With --no-index git compares two plain files and needs no repository. --numstat prints added
    // count, removed count and name with tabs between them.
    git.start(QStringLiteral("git"), {QStringLiteral("diff"), QStringLiteral("--no-index"),
                                      QStringLiteral("--numstat"), a, b});
    // The wait fails when git cannot be started or takes over 20 seconds, and -1 lets the caller
    // tell that from a real count. The exit code is not looked at, since this form of diff exits
    // with 1 when the files differ.
    if (!git.waitForFinished(20000))
        return {-1, -1};
    const QList<QByteArray> fields = git.readAllStandardOutput().trimmed().split('\t');
    // Equal texts print nothing, which leaves one empty field and means no added and no removed
    // lines.
    if (fields.size() < 2)
        return {0, 0};
    return {fields.at(0).toInt(), fields.at(1).toInt()};
}

QString lines(int from, int to)
{
    QString out;
    for (int i = from; i < to; ++i)
        out += QStringLiteral("line %1 of the file\n").arg(i);
    return out;
}

// Sends the release alone, straight to the target, with no press before it and no hit testing, so
// the page need not be shown. `at` serves to turn pos into a global position; callers pass the
// same widget for both.
void release(QWidget *target, QWidget *at, const QPoint &pos)
{
    QMouseEvent event(QEvent::MouseButtonRelease, pos, at->mapToGlobal(pos), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

} // namespace

// The slots share the workspace root of m_kit, and init() clears only the store and the ledger.
// Each test therefore writes the file content it starts from itself.
class TestChatReview : public QObject
{
    Q_OBJECT
private slots:
    // When this fails, Qt Test runs none of the test slots, so they can take a started kit for
    // granted.
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_kit.start(&error), qPrintable(error));
    }

    // Qt Test calls init() and cleanup() around each data row too, so a row never sees the records
    // of the one before.
    void init()
    {
        UiTestKit::app()->pendingWrites()->clearAll();
        ledger()->clear();
    }
    void cleanup()
    {
        UiTestKit::app()->pendingWrites()->clearAll();
        ledger()->clear();
    }

    // With a single record the strip names the file instead of counting files, and there is
    // nothing to expand. stage() left the old text on disk, so finding the new one after Keep All
    // proves that the click wrote it.
    void oneStagedRecord()
    {
        const QString file = QDir(m_kit.root()).filePath(QStringLiteral("src/one.txt"));
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        QVERIFY(ChatTurnKit::writeFile(file, "alpha\nbeta\n"));
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        ChatTurnKit::runDeferredSetup(page);
        stage(a, file, QStringLiteral("src/one.txt"), QStringLiteral("alpha\nbeta\n"),
              QStringLiteral("alpha\ngamma\ndelta\n"));
        QCOMPARE(a.reviewChanges().size(), 1);
        QVERIFY(!a.widget("reviewStrip")->isHidden());
        QCOMPARE(label(a, "reviewTitleLabel")->text(), QStringLiteral("one.txt"));
        QCOMPARE(label(a, "reviewTitleLabel")->toolTip(), QStringLiteral("src/one.txt"));
        // alpha stays, beta goes, gamma and delta come: two lines added and one removed.
        QCOMPARE(label(a, "reviewStatsAddLabel")->text(), QStringLiteral("+2"));
        // The sign is the Unicode minus U+2212 and not an ASCII hyphen, so it is built from its
        // code point.
        QCOMPARE(label(a, "reviewStatsDelLabel")->text(), QString(QChar(0x2212)) + QStringLiteral("1"));
        QVERIFY(a.reviewChevron()->isHidden());
        // A header click does nothing with one record.
        release(a.widget("reviewHeader"), a.widget("reviewHeader"), QPoint(2, 2));
        QVERIFY(!a.reviewExpanded());
        QVERIFY(a.widget("reviewList")->isHidden());

        qobject_cast<QPushButton *>(a.widget("reviewKeepAllButton"))->click();
        // Keep All may go on after the click returns; read the disk and the store only once this
        // flag has dropped.
        QTRY_VERIFY(!a.bulkReviewActive());
        QCOMPARE(readFile(file), QByteArray("alpha\ngamma\ndelta\n"));
        QVERIFY(!UiTestKit::app()->pendingWrites()->has(file));
        QVERIFY(a.reviewChanges().isEmpty());
        QTRY_VERIFY(a.widget("reviewStrip")->isHidden());
    }

    // The three changes are +2 for b.txt, −3 for dir/a.txt and +4 for new.txt, so the header has
    // to sum them to +6 and −3.
    void threeRecordsExpanded()
    {
        const QString root = m_kit.root();
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        applied(a, root, QStringLiteral("b.txt"), lines(0, 10), lines(0, 12));
        applied(a, root, QStringLiteral("dir/a.txt"), lines(0, 10), lines(3, 10));
        applied(a, root, QStringLiteral("new.txt"), QString(), lines(0, 4), true);
        // The expected title goes through the page's own translation context and plural form, so
        // the check holds in whichever language is active.
        QCOMPARE(label(a, "reviewTitleLabel")->text(), ChatPage::tr("%n file(s)", nullptr, 3));
        QVERIFY(label(a, "reviewTitleLabel")->toolTip().isEmpty());
        QCOMPARE(label(a, "reviewStatsAddLabel")->text(), QStringLiteral("+6"));
        QCOMPARE(shownCount(label(a, "reviewStatsDelLabel")), 3);
        QVERIFY(!a.reviewChevron()->isHidden());
        // U+203A points right for a collapsed list; U+2304 points down once it is expanded.
        QCOMPARE(a.reviewChevron()->text(), QString(QChar(0x203A)));
        // Rows exist only while the list is expanded, so a collapsed one has an empty layout.
        QVERIFY(rows(a).isEmpty());

        a.reviewChevron()->click();
        QVERIFY(a.reviewExpanded());
        QCOMPARE(a.reviewChevron()->text(), QString(QChar(0x2304)));
        QVERIFY(!a.widget("reviewList")->isHidden());
        QList<Row> shown = rows(a);
        QCOMPARE(shown.size(), 3);
        QCOMPARE(shown.at(0).openPath, QDir(root).filePath(QStringLiteral("b.txt")));
        // a.txt stands after b.txt, so rows are not sorted by their bare file names.
        QCOMPARE(shown.at(1).name, QStringLiteral("a.txt"));
        QCOMPARE(shown.at(1).toolTip, QStringLiteral("dir/a.txt"));
        QCOMPARE(shown.at(2).name, QStringLiteral("new.txt"));
        QCOMPARE((QPair<int, int>(shown.at(0).added, shown.at(0).removed)), (QPair<int, int>(2, 0)));
        QCOMPARE((QPair<int, int>(shown.at(1).added, shown.at(1).removed)), (QPair<int, int>(0, 3)));
        QCOMPARE((QPair<int, int>(shown.at(2).added, shown.at(2).removed)), (QPair<int, int>(4, 0)));
        QVERIFY(shown.at(0).widget->findChild<QLabel *>(QStringLiteral("chatReviewStatsDel"))->isHidden());

        // A second write of the same file replaces its record where it stands.
        applied(a, root, QStringLiteral("dir/a.txt"), lines(3, 10), lines(0, 11));
        shown = rows(a);
        QCOMPARE(shown.size(), 3);
        QCOMPARE(a.reviewChanges().size(), 3);
        QCOMPARE(shown.at(1).toolTip, QStringLiteral("dir/a.txt"));
        QCOMPARE((QPair<int, int>(shown.at(1).added, shown.at(1).removed)), (QPair<int, int>(1, 0)));
        // 2 + 1 + 4 makes +7. No removed line is left, and the other total is hidden rather than
        // shown as zero.
        QCOMPARE(label(a, "reviewStatsAddLabel")->text(), QStringLiteral("+7"));
        QVERIFY(label(a, "reviewStatsDelLabel")->isHidden());

        // A row opens its file at line 1.
        QSignalSpy open(&page, &ChatPage::openCitationRequested);
        release(shown.at(2).widget, shown.at(2).widget, QPoint(1, 1));
        QCOMPARE(open.size(), 1);
        QCOMPARE(open.first().at(0).toString(), QDir(root).filePath(QStringLiteral("new.txt")));
        QCOMPARE(open.first().at(1).toInt(), 1);

        // Down to one record: no chevron, no rows; empty: hidden and collapsed.
        forget(a, QDir(root).filePath(QStringLiteral("b.txt")));
        forget(a, QDir(root).filePath(QStringLiteral("new.txt")));
        QVERIFY(a.reviewChevron()->isHidden());
        QVERIFY(a.widget("reviewList")->isHidden());
        QVERIFY(rows(a).isEmpty());
        // Differs from the listed dir/a.txt only in case, so nothing is taken off and the record
        // is still there.
        forget(a, QDir(root).filePath(QStringLiteral("DIR/a.txt")));
        QCOMPARE(a.reviewChanges().size(), 1);
        forget(a, QDir(root).filePath(QStringLiteral("dir/a.txt")));
        QVERIFY(a.widget("reviewStrip")->isHidden());
        QVERIFY(!a.reviewExpanded());
    }

    void largeRecordShowsNoCounts()
    {
        const QString root = m_kit.root();
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        // The two texts have 90001 and 90003 characters, 180004 together, and get no counts. The
        // edge pair further down has 89999 and 90001, 180000 together, and is still counted.
        const QString big = QString(90000, QLatin1Char('x')) + QLatin1Char('\n');
        applied(a, root, QStringLiteral("big.txt"), big, big + QStringLiteral("y\n"));
        applied(a, root, QStringLiteral("small.txt"), QStringLiteral("a\n"), QStringLiteral("b\n"));
        // Sets the flag through the reference that the test access returns, without a click, so
        // the strip has to be refreshed by hand for the rows to appear.
        a.reviewExpanded() = true;
        a.refreshReviewStrip();
        const QList<Row> shown = rows(a);
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown.at(0).added + shown.at(0).removed, 0);
        QVERIFY(shown.at(0).widget->findChild<QLabel *>(QStringLiteral("chatReviewStatsAdd"))->isHidden());
        // The uncounted record adds nothing to the total; the +1 comes from small.txt alone.
        QCOMPARE(label(a, "reviewStatsAddLabel")->text(), QStringLiteral("+1"));
        // At the limit it is still counted.
        const QString edge = QString(89998, QLatin1Char('x')) + QLatin1Char('\n');
        // announced() is not called until the next record is in place. The list has to be expanded
        // still when rows() reads it below, and a strip that finds itself empty collapses.
        ledger()->clear();
        applied(a, root, QStringLiteral("big.txt"), edge, edge + QStringLiteral("y\n"));
        applied(a, root, QStringLiteral("small.txt"), QStringLiteral("a\n"), QStringLiteral("b\n"));
        QCOMPARE(rows(a).at(0).added, 1);
    }

    // The rows hold only the two texts; the expected counts come from git at run time, so a new
    // case needs no numbers.
    void countsAgreeWithGit_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("added") << "a\nb\nc\n" << "a\nx\nb\nc\ny\n";
        QTest::newRow("removed") << "a\nb\nc\nd\ne\n" << "a\ne\n";
        QTest::newRow("changed") << "a\nb\nc\nd\n" << "a\nB\nc\nD\n";
        QTest::newRow("created") << "" << "one\ntwo\nthree\n";
        QTest::newRow("emptied") << "one\ntwo\n" << "";
        // To git a last line without a newline differs from the same line with one, so this counts
        // as one line removed and one added.
        QTest::newRow("final newline added") << "a\nb" << "a\nb\n";
        QTest::newRow("no final newline after") << "a\nb\nc\n" << "a\nb\nz";
        QTest::newRow("no final newline either side") << "a\nb" << "a\nc";
        QString edited = lines(0, 400);
        edited.replace(QStringLiteral("line 17 of"), QStringLiteral("line seventeen of"));
        edited.remove(lines(100, 130));
        edited.insert(edited.indexOf(QStringLiteral("line 300 ")), lines(1000, 1012));
        QTest::newRow("several hunks") << lines(0, 400) << edited;
    }

    void countsAgreeWithGit()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        const QPair<int, int> git = gitNumstat(before, after);
        // A first count of -1 means that git gave no result, and there would be nothing to compare
        // with.
        QVERIFY(git.first >= 0);
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        // An empty before text stands for a file that did not exist, so the change is recorded as
        // a creation.
        applied(a, m_kit.root(), QStringLiteral("f.txt"), before, after, before.isEmpty());
        // A count of zero is shown by hiding its label, which shownCount() turns back into 0 to
        // match git.
        QCOMPARE(shownCount(label(a, "reviewStatsAddLabel")), git.first);
        QCOMPARE(shownCount(label(a, "reviewStatsDelLabel")), git.second);
    }

    void undoAllDeclined_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("No") << int(QMessageBox::No);
        QTest::newRow("Escape") << int(QMessageBox::Cancel); // no such button: the box is dismissed
    }

    // Whether refused or dismissed, the question has to leave all three places alone: the list,
    // the pending store and the file.
    void undoAllDeclined()
    {
        QFETCH(int, answer);
        const QString file = QDir(m_kit.root()).filePath(QStringLiteral("undo-no.txt"));
        QVERIFY(ChatTurnKit::writeFile(file, "old\n"));
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        ChatTurnKit::runDeferredSetup(page);
        stage(a, file, QStringLiteral("undo-no.txt"), QStringLiteral("old\n"), QStringLiteral("new\n"));
        UiTestKit kit;
        // The box runs inside undoAllReviewChanges(), which does not return until it is closed, so
        // the answer has to be armed first.
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::StandardButton(answer));
        a.undoAllReviewChanges();
        QVERIFY(box->seen);
        QCOMPARE(box->title, QStringLiteral("Undo All"));
        QCOMPARE(box->text, QStringLiteral("Discard every pending agent change?"));
        QCOMPARE(box->buttons, QMessageBox::Yes | QMessageBox::No);
        // With No as the default button, pressing Enter discards nothing.
        QCOMPARE(box->defaultButton, QMessageBox::No);
        QCOMPARE(box->textFormat, Qt::PlainText);
        QCOMPARE(a.reviewChanges().size(), 1);
        QVERIFY(UiTestKit::app()->pendingWrites()->has(file));
        QCOMPARE(readFile(file), QByteArray("old\n"));
    }

    // One of three files was changed by the user after the agent: Undo All reverts the other
    // two and asks once about it; each answer does what it says. A verdict takes the file off
    // the list; looking at the difference is none, and leaves it listed.
    void undoAllAsksOnceAboutAFileChangedSince_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QByteArray>("second");
        QTest::newRow("revert anyway") << int(QMessageBox::Yes) << QByteArray("two before\n");
        QTest::newRow("keep the file as it is") << int(QMessageBox::No) << QByteArray("edited by the user since\n");
        QTest::newRow("show the difference") << int(QMessageBox::Open) << QByteArray("edited by the user since\n");
        QTest::newRow("escape keeps it as it is") << int(QMessageBox::Cancel)
                                                  << QByteArray("edited by the user since\n");
    }

    void undoAllAsksOnceAboutAFileChangedSince()
    {
        QFETCH(int, answer);
        QFETCH(QByteArray, second);
        const QString root = m_kit.root();
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        const FileChangeRecord r1 = applied(a, root, QStringLiteral("u1.txt"), "one before\n", "one after\n");
        const FileChangeRecord r2 = applied(a, root, QStringLiteral("u2.txt"), "two before\n", "two after\n");
        const FileChangeRecord r3 = applied(a, root, QStringLiteral("u3.txt"), "three before\n", "three after\n");
        // Writes past the ledger: the record still says "two after" while the disk holds something
        // else, and this difference is what raises the question.
        QVERIFY(ChatTurnKit::writeFile(r2.absolutePath, "edited by the user since\n"));
        QSignalSpy diffs(&page, &ChatPage::diffRequested);
        UiTestKit kit;
        // Stays null until the confirmation shows and the callback arms the second answer, so the
        // wait below tests the pointer before it reads `seen`.
        ModalRecord *conflict = nullptr;
        // The conflict question follows the confirmation; its answer is armed once that shows.
        ModalRecord *question = kit.answerNextMessageBox(QMessageBox::Yes, [&] {
            conflict = kit.answerNextMessageBox(QMessageBox::StandardButton(answer));
        });
        a.undoAllReviewChanges();
        QVERIFY(question->seen);
        // The walk may go on after undoAllReviewChanges() has returned, so the second box is
        // waited for.
        QTRY_VERIFY(conflict && conflict->seen);
        QCOMPARE(conflict->title, QStringLiteral("Changed since the agent's change"));
        QCOMPARE(conflict->buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Open);
        // Plain text shows whatever is put into the message literally instead of reading it as
        // markup.
        QCOMPARE(conflict->textFormat, Qt::PlainText);
        QTRY_VERIFY(!a.bulkReviewActive());
        // The first and third files still match their records, so they are reverted without a
        // question, whatever the answer about the second.
        QCOMPARE(readFile(r1.absolutePath), QByteArray("one before\n"));
        QCOMPARE(readFile(r2.absolutePath), second);
        QCOMPARE(readFile(r3.absolutePath), QByteArray("three before\n"));
        if (answer == QMessageBox::Open) {
            QCOMPARE(a.reviewChanges().size(), 1);
            QCOMPARE(a.reviewChanges().first().absolutePath, r2.absolutePath);
            QTRY_VERIFY(!a.widget("reviewStrip")->isHidden());
        } else {
            QVERIFY(a.reviewChanges().isEmpty());
            QTRY_VERIFY(a.widget("reviewStrip")->isHidden());
        }
        QCOMPARE(diffs.size(), answer == QMessageBox::Open ? 1 : 0);
        if (answer == QMessageBox::Open) {
            const DiffDocument shown = diffs.first().first().value<DiffDocument>();
            QCOMPARE(shown.absolutePath, r2.absolutePath);
            // The difference runs from the text before the agent's change to what is on disk now;
            // the agent's own "two after" appears in neither half.
            QCOMPARE(shown.oldText, QStringLiteral("two before\n"));
            QCOMPARE(shown.newText, QStringLiteral("edited by the user since\n"));
        }
    }

    // A real failure stops the walk: what came before it is off the list, the rest stays.
    void undoAllStopsAtAFailure()
    {
        const QString root = m_kit.root();
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        applied(a, root, QStringLiteral("f1.txt"), "one before\n", "one after\n");
        // The second file's old content was over the size the ledger keeps.
        const QString big = QDir(root).filePath(QStringLiteral("f2.txt"));
        QVERIFY(ChatTurnKit::writeFile(big, "two after\n"));
        // Describes a file that did exist but whose content was not kept whole, so there is no old
        // text to put back. With `exists` left false it would describe a file that the agent
        // created.
        AgentFileState before = AgentFileState::absent(big, QStringLiteral("f2.txt"));
        before.exists = true;
        before.whole = false;
        // The state after the change is read from disk, so the file matches its record, and the
        // walk stops over the missing old text and not over a later edit. The applied() that
        // follows announces this record as well.
        ledger()->recordChange(a.conversationId(), before, ledger()->capture(big, QStringLiteral("f2.txt")));
        applied(a, root, QStringLiteral("f3.txt"), "three before\n", "three after\n");
        UiTestKit kit;
        // Armed from inside the confirmation's callback, because the warning comes up only after
        // that box has been answered.
        ModalRecord *warning = nullptr;
        ModalRecord *question = kit.answerNextMessageBox(
            QMessageBox::Yes, [&] { warning = kit.answerNextMessageBox(QMessageBox::Ok); });
        a.undoAllReviewChanges();
        QVERIFY(question->seen);
        QTRY_VERIFY(warning && warning->seen);
        QCOMPARE(warning->title, QStringLiteral("Undo All"));
        QCOMPARE(warning->textFormat, Qt::PlainText);
        QTRY_VERIFY(!a.bulkReviewActive());
        // Undone newest first: the third is back, the walk stopped at the second.
        QCOMPARE(readFile(QDir(root).filePath(QStringLiteral("f3.txt"))), QByteArray("three before\n"));
        QCOMPARE(readFile(big), QByteArray("two after\n"));
        QCOMPARE(readFile(QDir(root).filePath(QStringLiteral("f1.txt"))), QByteArray("one after\n"));
        // The third file was undone and left the list; the one that failed and the one never
        // reached remain.
        QCOMPARE(a.reviewChanges().size(), 2);
        QCOMPARE(label(a, "reviewTitleLabel")->text(), ChatPage::tr("%n file(s)", nullptr, 2));
    }

    // Undo All with the changed file open: the tab shows the file as it is on disk again,
    // and a later save there does not bring the agent's text back.
    void undoAllWithTheFileOpen()
    {
        const QString root = m_kit.root();
        const QString path = QDir(root).filePath(QStringLiteral("tool.py"));
        QVERIFY(ChatTurnKit::writeFile(path, "print('agent')\n"));
        // Declared before the editor, which gets a pointer to it, so it is destroyed after the
        // editor.
        DocumentManager documents(UiTestKit::app()->workspaceService(), *UiTestKit::app()->workspaceWatch(),
                                  UiTestKit::app()->themeManager());
        FileEditorWidget editor(EditorServices::from(UiTestKit::app()->windowServices(), &documents), path);
        // Loading takes a while. Waiting for the agent's text first makes sure that the change
        // seen later is a reload and not the first load.
        QTRY_COMPARE_WITH_TIMEOUT(editor.documentText(), QStringLiteral("print('agent')\n"), 10000);

        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        applied(a, root, QStringLiteral("tool.py"), "print('before')\n", "print('agent')\n");
        UiTestKit kit;
        ModalRecord *question = kit.answerNextMessageBox(QMessageBox::Yes);
        a.undoAllReviewChanges();
        QVERIFY(question->seen);
        QTRY_VERIFY(!a.bulkReviewActive());
        QCOMPARE(readFile(path), QByteArray("print('before')\n"));
        QTRY_COMPARE_WITH_TIMEOUT(editor.documentText(), QStringLiteral("print('before')\n"), 10000);
        // Taking over the reverted text must not count as an edit by the user.
        QVERIFY(!editor.isDirty());
        QSignalSpy saved(&editor, &FileEditorWidget::saved);
        // save() returns before the file is written, and `saved` is emitted later from the event
        // loop. The spy is set up beforehand so that it cannot miss the signal.
        QVERIFY(editor.save());
        QVERIFY(saved.wait(10000));
        QCOMPARE(readFile(path), QByteArray("print('before')\n"));
    }

    // Paths compare exactly: only the file that changed since is asked about.
    void keepAllComparesPathsExactly()
    {
        const QString root = m_kit.root();
        const QString upper = QDir(root).filePath(QStringLiteral("README.md"));
        // Needs a file system that tells case apart; on one that does not, both names would lead
        // to the same file.
        const QString mixed = QDir(root).filePath(QStringLiteral("Readme.md"));
        QVERIFY(ChatTurnKit::writeFile(upper, "upper\n"));
        QVERIFY(ChatTurnKit::writeFile(mixed, "mixed\n"));
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        ChatTurnKit::runDeferredSetup(page);
        stage(a, upper, QStringLiteral("README.md"), QStringLiteral("upper\n"), QStringLiteral("upper kept\n"));
        stage(a, mixed, QStringLiteral("Readme.md"), QStringLiteral("mixed\n"), QStringLiteral("mixed kept\n"));
        // The staged write was made from "mixed", which is no longer on disk, so Keep All has to
        // ask before it writes over the file.
        QVERIFY(ChatTurnKit::writeFile(mixed, "changed since the agent read it\n"));
        QCOMPARE(a.reviewChanges().size(), 2);
        UiTestKit kit;
        // Only one answer is armed, so the test also relies on README.md raising no question.
        ModalRecord *conflict = kit.answerNextMessageBox(QMessageBox::Yes);
        a.keepAllReviewChanges();
        QTRY_VERIFY(conflict->seen);
        QTRY_VERIFY(!a.bulkReviewActive());
        QCOMPARE(readFile(upper), QByteArray("upper kept\n"));
        // Yes writes the staged text over what the file was changed to in the meantime.
        QCOMPARE(readFile(mixed), QByteArray("mixed kept\n"));
        QVERIFY(a.reviewChanges().isEmpty());
        QVERIFY(!UiTestKit::app()->pendingWrites()->has(mixed));
    }

    // A subagent works in a conversation of its own; its changes are reviewed from the page
    // of the conversation that started it, and Undo All there puts them back too.
    void subagentChangesShowInTheParent()
    {
        const QString root = m_kit.root();
        const QString parent = ChatTurnKit::newConversation();
        const QString child = ChatTurnKit::sessions()->createSubagent(parent, QStringLiteral("Helper"));
        QVERIFY(!child.isEmpty());
        ChatPage page(chatServicesOfApp(), parent);
        ChatPageTestAccess a(page);
        const QString path = QDir(root).filePath(QStringLiteral("by-helper.txt"));
        QVERIFY(ChatTurnKit::writeFile(path, "helper\n"));
        // Recorded directly, since applied() would put the change under the page's own
        // conversation instead of the child's.
        UiTestKit::recordAgentChange(child, path, QStringLiteral("by-helper.txt"), QStringLiteral("mine\n"),
                                     QStringLiteral("helper\n"));
        announced();
        QCOMPARE(a.reviewChanges().size(), 1);
        QCOMPARE(a.reviewChanges().first().conversationId, child);
        UiTestKit kit;
        ModalRecord *question = kit.answerNextMessageBox(QMessageBox::Yes);
        a.undoAllReviewChanges();
        QVERIFY(question->seen);
        QTRY_VERIFY(!a.bulkReviewActive());
        QCOMPARE(readFile(path), QByteArray("mine\n"));
        // The page listed the record but it was kept under the child's id, so the child's list is
        // the one that has to end up empty.
        QVERIFY(ledger()->changes(child).isEmpty());
    }

    // Real clicks, press and release, are sent to a shown page. If both the chevron and the header
    // acted on one click, the state would flip twice and look unchanged.
    void clicksFlipTheExpansionOnce()
    {
        const QString root = m_kit.root();
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        page.resize(700, 600);
        page.show();
        // The title's geometry is used as a click position below, so the page has to be laid out
        // on screen first.
        QVERIFY(UiTestKit::waitExposed(&page));
        applied(a, root, QStringLiteral("c1.txt"), "a\n", "b\n");
        applied(a, root, QStringLiteral("c2.txt"), "a\n", "c\n");
        QTRY_VERIFY(a.reviewChevron()->isVisible());
        QWidget *header = a.widget("reviewHeader");
        QTest::mouseClick(a.reviewChevron(), Qt::LeftButton);
        QVERIFY(a.reviewExpanded());
        QTest::mouseClick(a.reviewChevron(), Qt::LeftButton);
        QVERIFY(!a.reviewExpanded());
        // On the title the header takes the click.
        QWidget *title = a.widget("reviewTitleLabel");
        QTest::mouseClick(header, Qt::LeftButton, {}, title->geometry().center());
        QVERIFY(a.reviewExpanded());
        QTest::mouseClick(header, Qt::LeftButton, {}, title->geometry().center());
        QVERIFY(!a.reviewExpanded());
        QCOMPARE(a.reviewChanges().size(), 2);
    }

private:
    // Puts a write into the pending store and leaves the disk alone, so the caller has to write
    // the file with the `before` text first, or Keep All will ask about it.
    static void stage(ChatPageTestAccess &a, const QString &absolutePath, const QString &relative,
                      const QString &before, const QString &after)
    {
        PendingWrite write;
        write.conversationId = a.conversationId();
        write.absolutePath = PendingWritesStore::norm(absolutePath);
        write.path = relative;
        write.beforeText = before;
        write.stagedText = after;
        UiTestKit::app()->pendingWrites()->stage(write);
        // Tests read reviewChanges() right after staging, so the queued calls are delivered here
        // as well.
        announced();
    }

    // Started once for all slots and the source of the shared root. The UiTestKit objects inside
    // the tests serve only to answer message boxes.
    ChatTurnKit m_kit;
};

// The class with Q_OBJECT is defined in a source file, so its moc output has to be included after
// it.
VORLIX_UI_TEST_MAIN(TestChatReview)
#include "tst_chatreview.moc"
