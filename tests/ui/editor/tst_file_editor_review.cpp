// Diagnostics, the review bar of a pending agent write (Jump, Accept, Reject) and the
// selection tool bar's Ask and Edit.

#include "EditorTestKit.h"

#include "core/EventBus.h"
#include "settings/AppSettings.h"
#include "ui/workbench/BrandPalette.h"
#include "workspace/AgentChangeLedger.h"
#include "workspace/PendingWritesStore.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QToolButton>

using namespace EditorTestKit;

namespace {

// Hands out the application's own store, not a copy for one test, so what a test stages stays
// there until a verdict or cleanup() removes it. The pointer is borrowed; callers must not delete
// it.
PendingWritesStore *store()
{
    return UiTestKit::app()->pendingWrites();
}

// Puts a pending write of the agent in place as if it had just been made. The file on disk is left
// alone, so a test writes the file itself and passes the same text as before.
void stage(const QString &absolutePath, const QString &before, const QString &after, bool created = false)
{
    UiTestKit::stageWrite(absolutePath, before, after, created, QStringLiteral("editor-review"));
    // Lets queued notifications reach the page, so that callers can look at the bar or click its
    // buttons straight after staging.
    QCoreApplication::processEvents();
}

// Until the verdict the page started through the change ledger has ended, and what the page
// reads after it has arrived (bounded).
bool reviewEnded()
{
    AgentChangeLedger *ledger = UiTestKit::app()->changeLedger();
    // The bound is 1000 turns of 10 ms, about ten seconds. A ledger that stays busy makes the
    // function return false instead of hanging the run.
    for (int i = 0; i < 1000 && ledger->busy(); ++i)
        QTest::qWait(10);
    // The idle ledger is checked first, because the page's reading follows the verdict. The second
    // waitSettled() covers work that only starts once the first round is through.
    return !ledger->busy() && EditorTestKit::waitSettled() && EditorTestKit::waitSettled();
}

QString numberedLines(int count, int changedAt = -1)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << (i == changedAt ? QStringLiteral("changed %1").arg(i) : QStringLiteral("line %1").arg(i));
    return lines.join(QLatin1Char('\n'));
}

LspDiagnostic diagnostic(int severity, int line, int column, int endLine, int endColumn)
{
    LspDiagnostic d;
    d.severity = severity;
    d.line = line;
    d.column = column;
    d.endLine = endLine;
    d.endColumn = endColumn;
    return d;
}

// Finds the review bar by object name, so renaming that object breaks the tests here. A hidden bar
// is found too, which lets tests ask for isHidden(). The callers use the result without a null
// check.
QWidget *viewZoneOf(FileEditorWidget *page)
{
    return page->findChild<QWidget *>(QStringLiteral("editorViewZone"));
}

QString viewZoneText(FileEditorWidget *page)
{
    return viewZoneOf(page)->findChild<QLabel *>(QStringLiteral("mutedLabel"))->text();
}

// Matches the exact button text, so a changed label or an added mnemonic ends in nullptr. Callers
// click the result directly and so need a bar that already has its buttons.
QPushButton *zoneButton(FileEditorWidget *page, const QString &text)
{
    for (QPushButton *button : viewZoneOf(page)->findChildren<QPushButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// Same lookup for the selection tool bar, whose buttons are QToolButtons and not QPushButtons. It
// does not ask whether the bar is visible, so a click can reach a button of a hidden bar.
QToolButton *toolButton(FileEditorWidget *page, const QString &text)
{
    auto *bar = page->findChild<QWidget *>(QStringLiteral("editorSelectionToolbar"));
    for (QToolButton *button : bar->findChildren<QToolButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// Opens the page and puts it on screen, because isVisible() on a child is true only when its
// parents are shown as well. The caller owns the page and must keep the pointer as long as it uses
// the views and buttons inside.
std::unique_ptr<FileEditorWidget> shownPage(const QString &path)
{
    auto page = openPage(path);
    // The small height matters: of 200 lines only a few fit, so a change near the top can be
    // scrolled out of view. The width decides whether a line leaves a margin for the tool bar.
    page->resize(640, 240);
    page->show();
    UiTestKit::waitExposed(page.get());
    return page;
}

// Changes a preference of the running application, so the value outlives the test unless cleanup()
// puts it back. Events are processed at once so that pages already open can react before the next
// check.
void setPref(const char *id, bool value)
{
    UiTestKit::settings()->setPreference(QString::fromLatin1(id), value);
    QCoreApplication::processEvents();
}

} // namespace

// Runs a real editor page against the application's own ledger, store and settings. A typical test
// writes a file into a temporary workspace, sets preferences, opens the page and stages a write,
// then clicks what the page shows and compares the disk, the document and the store. Store and
// settings are shared between tests, so cleanup() has to undo what a row changed. Verdicts end
// later than the click, which is why results are read only after reviewEnded() or a retrying
// check.
class TestFileEditorReview : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each data row, also after one that failed or returned early. A row
    // can therefore leave writes staged and preferences changed without affecting the next one. A
    // test that touches another preference needs its reset added here.
    void cleanup()
    {
        store()->clearAll();
        setPref("force_view_zones", false);
        setPref("show_view_zone_when_clipped", true);
        setPref("themed_diff_background", true);
        setPref("toolbar_on_selection", true);
    }

    void diagnostics_data()
    {
        QTest::addColumn<int>("severity");
        QTest::addColumn<QList<int>>("range"); // line, column, end line, end column
        QTest::addColumn<int>("start");        // document position; -1: skipped
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("role");
        QTest::addColumn<int>("alpha");
        // Lines are "line 0", "line 1", ... (6 or 7 characters and a line end).
        QTest::newRow("warning on line 3, 5 to 9") << 2 << QList<int>{3, 5, 3, 9} << 14 + 4 << 4
                                                   << "accent" << 55;
        QTest::newRow("error") << 1 << QList<int>{1, 1, 1, 3} << 0 << 2 << "danger" << 70;
        QTest::newRow("severity below 1") << 0 << QList<int>{1, 1, 1, 3} << 0 << 2 << "danger" << 70;
        QTest::newRow("information") << 3 << QList<int>{2, 2, 2, 4} << 8 << 2 << "success" << 45;
        QTest::newRow("hint") << 4 << QList<int>{2, 2, 2, 4} << 8 << 2 << "success" << 45;
        // The end, column 2, lies before the start, column 4. The mark is then one character long
        // from the start, 7 + 3 = 10, so that it still shows.
        QTest::newRow("end not after start") << 1 << QList<int>{2, 4, 2, 2} << 10 << 1 << "danger" << 70;
        QTest::newRow("over two lines") << 1 << QList<int>{2, 3, 3, 1} << 9 << 4 << "danger" << 70;
        QTest::newRow("beyond the document") << 1 << QList<int>{50, 1, 50, 2} << -1 << 0 << "danger" << 70;
    }
    void diagnostics()
    {
        QFETCH(int, severity);
        QFETCH(QList<int>, range);
        QFETCH(int, start);
        QFETCH(int, length);
        QFETCH(QString, role);
        QFETCH(int, alpha);
        Workspace ws;
        auto page = openPage(ws.write(QStringLiteral("d.txt"), numberedLines(5).toUtf8()));
        page->setDiagnostics({diagnostic(severity, range[0], range[1], range[2], range[3])});
        const QList<QTextEdit::ExtraSelection> selections = viewOf(page.get())->extraSelections();
        // One extra selection is there even when the diagnostic is skipped, so a drawn diagnostic
        // makes two and sits at index 1. Another permanent selection in the editor would shift
        // both numbers.
        QCOMPARE(selections.size(), start < 0 ? 1 : 2);
        if (start < 0)
            return;
        const QTextEdit::ExtraSelection &s = selections.at(1);
        const BrandPalette palette = BrandPalette::current();
        const QColor colour = role == QLatin1String("accent") ? palette.accent
                              : role == QLatin1String("success") ? palette.success
                                                                 : palette.danger;
        QCOMPARE(s.cursor.selectionStart(), start);
        QCOMPARE(s.cursor.selectionEnd() - s.cursor.selectionStart(), length);
        QCOMPARE(s.format.underlineStyle(), QTextCharFormat::WaveUnderline);
        // The underline has the full colour, while the background below uses the same colour with
        // the row's alpha. QColor compares alpha too, so the two cannot be swapped unnoticed.
        QCOMPARE(s.format.property(QTextFormat::TextUnderlineColor).value<QColor>(), colour);
        QColor background = colour;
        background.setAlpha(alpha);
        QCOMPARE(s.format.background().color(), background);
    }

    // Without force_view_zones the bar stands in for a change that is out of sight: it is hidden
    // while the changed line is on screen and appears once that line is scrolled away. With the
    // preference on it shows in both cases, but still only when something is staged.
    void reviewBar_data()
    {
        QTest::addColumn<bool>("staged");
        QTest::addColumn<bool>("created");
        QTest::addColumn<bool>("force");
        QTest::addColumn<int>("changedLine");
        QTest::addColumn<bool>("scrollAway");
        QTest::addColumn<QString>("label"); // empty: the bar is hidden
        QTest::newRow("nothing staged, forced") << false << false << true << 0 << false << QString();
        QTest::newRow("edit on screen") << true << false << false << 1 << false << QString();
        QTest::newRow("edit scrolled away") << true << false << false << 1 << true
                                            << QStringLiteral("Pending agent edit \u00b7 r.txt");
        QTest::newRow("edit on screen, forced") << true << false << true << 1 << false
                                                << QStringLiteral("Pending agent edit \u00b7 r.txt");
        QTest::newRow("create, forced") << true << true << true << 0 << false
                                        << QStringLiteral("Pending agent create \u00b7 r.txt");
    }
    void reviewBar()
    {
        QFETCH(bool, staged);
        QFETCH(bool, created);
        QFETCH(bool, force);
        QFETCH(int, changedLine);
        QFETCH(bool, scrollAway);
        QFETCH(QString, label);
        Workspace ws;
        const QString text = numberedLines(200);
        const QString path = ws.write(QStringLiteral("r.txt"), text.toUtf8());
        // Set before the page is opened, so the page already has the preference when the write
        // arrives.
        setPref("force_view_zones", force);
        auto page = shownPage(path);
        // A create is staged with an empty before text. The file is on disk all the same, which
        // gives the page something to load.
        if (staged)
            stage(path, created ? QString() : text, numberedLines(200, changedLine), created);
        if (scrollAway) {
            // Checked before scrolling, so that the bar seen afterwards is known to come from the
            // scrolling and not from the staging. The change is in the second line, and the end of
            // 200 lines leaves it far above the view.
            QVERIFY(viewZoneOf(page.get())->isHidden());
            QScrollBar *bar = viewOf(page.get())->verticalScrollBar();
            bar->setValue(bar->maximum());
        }
        // Tests both directions with one comparison: an empty label in the row means hidden. The
        // label text is read only in the other case.
        QCOMPARE(viewZoneOf(page.get())->isVisible(), !label.isEmpty());
        if (!label.isEmpty())
            QCOMPARE(viewZoneText(page.get()), label);
    }

    // The tint needs both preferences; either one switched off leaves no line tinted.
    void changedLinesTinted_data()
    {
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("themed");
        QTest::addColumn<int>("tinted");
        QTest::newRow("forced and themed") << true << true << 2;
        QTest::newRow("not forced") << false << true << 0;
        QTest::newRow("forced, not themed") << true << false << 0;
    }
    void changedLinesTinted()
    {
        QFETCH(bool, force);
        QFETCH(bool, themed);
        QFETCH(int, tinted);
        Workspace ws;
        const QString before = QStringLiteral("a\nb\nc\nd");
        const QString path = ws.write(QStringLiteral("t.txt"), before.toUtf8());
        setPref("force_view_zones", force);
        setPref("themed_diff_background", themed);
        auto page = shownPage(path);
        // Lines are compared by position: b and d differ from B and D, which are blocks 1 and 3.
        // The page still shows the four lines from disk, so the added e has no block of its own to
        // tint.
        stage(path, before, QStringLiteral("a\nB\nc\nD\ne"));
        const BrandPalette palette = BrandPalette::current();
        QColor tint = palette.success;
        tint.setAlpha(28);
        QList<int> blocks;
        for (const QTextEdit::ExtraSelection &s : viewOf(page.get())->extraSelections()) {
            // Colour with alpha and full width together pick out the tint, so that other extra
            // selections of the editor are not counted.
            if (s.format.background().color() == tint && s.format.boolProperty(QTextFormat::FullWidthSelection))
                blocks << s.cursor.block().blockNumber();
        }
        // The count is compared first because the block numbers are listed only for the tinted
        // case. The list must also be in ascending order.
        QCOMPARE(blocks.size(), tinted);
        if (tinted)
            QCOMPARE(blocks, (QList<int>{1, 3}));
    }

    void jump_data()
    {
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("line");
        QTest::newRow("first differing line") << numberedLines(200, 150) << 151;
        QTest::newRow("only appended lines") << numberedLines(200) + QStringLiteral("\nextra") << 1;
    }
    void jump()
    {
        QFETCH(QString, after);
        QFETCH(int, line);
        Workspace ws;
        const QString before = numberedLines(200);
        const QString path = ws.write(QStringLiteral("j.txt"), before.toUtf8());
        setPref("force_view_zones", true);
        auto page = shownPage(path);
        viewOf(page.get())->moveCursor(QTextCursor::End);
        stage(path, before, after);
        zoneButton(page.get(), QStringLiteral("Jump"))->click();
        int cursorLine = 0;
        page->cursorLineColumn(&cursorLine, nullptr);
        QCOMPARE(cursorLine, line);
    }

    // The bar is a view of the change ledger: while another folder is open it is gone (the
    // ledger keeps the write aside), and when the file's folder opens again it is back and
    // its Accept and Reject act.
    void acceptAndReject_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<bool>("awayAndBack"); // another folder opened in between
        QTest::newRow("accept") << true << false;
        QTest::newRow("reject") << false << false;
        QTest::newRow("accept after another folder was open") << true << true;
        QTest::newRow("reject after another folder was open") << false << true;
    }
    void acceptAndReject()
    {
        QFETCH(bool, accept);
        QFETCH(bool, awayAndBack);
        Workspace ws;
        const QString path = ws.write(QStringLiteral("a.txt"), "old\n");
        setPref("force_view_zones", true);
        auto page = shownPage(path);
        stage(path, QStringLiteral("old\n"), QStringLiteral("new\n"));
        // The bar must be there before anything is clicked, and in the longer rows this also
        // proves that its later absence comes from the folder change.
        QTRY_VERIFY(viewZoneOf(page.get())->isVisible());
        if (awayAndBack) {
            // The directory is deleted at the end of this block, so the first workspace has to be
            // open again before then.
            QTemporaryDir other;
            QVERIFY(other.isValid());
            // The canonical path resolves symbolic links, which temporary directories have on some
            // systems, so that the folder is opened under its real path.
            QVERIFY(workspace()->open(QDir(other.path()).canonicalPath()).ok);
            QTRY_VERIFY(viewZoneOf(page.get())->isHidden());
            // Shows that only the bar has gone: the write is still staged while the other folder
            // is open, which is what lets the bar come back.
            QVERIFY(store()->has(path));
            QVERIFY(workspace()->open(ws.root()).ok);
            QTRY_VERIFY(viewZoneOf(page.get())->isVisible());
        }
        zoneButton(page.get(), accept ? QStringLiteral("Accept") : QStringLiteral("Reject"))->click();
        // The order counts: first the verdict has to end, then the page has to finish loading, and
        // only then are disk and document compared. Reading right after the click could still find
        // the old text.
        QVERIFY(reviewEnded());
        QVERIFY(waitLoaded(page.get()));
        QCOMPARE(readFile(path), accept ? QByteArray("new\n") : QByteArray("old\n"));
        QTRY_COMPARE(page->documentText(), accept ? QStringLiteral("new\n") : QStringLiteral("old\n"));
        QVERIFY(!store()->has(path));
        QTRY_VERIFY(viewZoneOf(page.get())->isHidden());
        // After either verdict nothing may remain in the ledger, not even a write put aside while
        // the other folder was open.
        QVERIFY(UiTestKit::app()->changeLedger()->allChanges().isEmpty());
    }

    // Someone changed the file after the agent staged its edit: Accept asks (write anyway
    // or keep the file as it is; the editor opens no diff page), and the bar goes either way.
    void acceptAfterDiskChange_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QByteArray>("onDisk");
        QTest::newRow("write anyway") << int(QMessageBox::Yes) << QByteArray("new\n");
        QTest::newRow("keep it as it is") << int(QMessageBox::No) << QByteArray("someone else\n");
    }

    void acceptAfterDiskChange()
    {
        QFETCH(int, answer);
        QFETCH(QByteArray, onDisk);
        Workspace ws;
        const QString path = ws.write(QStringLiteral("a.txt"), "old\n");
        setPref("force_view_zones", true);
        auto page = shownPage(path);
        stage(path, QStringLiteral("old\n"), QStringLiteral("new\n"));
        // Changes the file behind the staged edit, whose before text is still "old". This mismatch
        // with the disk is what makes Accept ask.
        ws.write(QStringLiteral("a.txt"), "someone else\n");
        UiTestKit kit;
        // The answer is armed before the click, because the box is modal and would otherwise wait
        // for a user. The record is filled when the box appears, so box->seen is checked only
        // afterwards.
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::StandardButton(answer));
        zoneButton(page.get(), QStringLiteral("Accept"))->click();
        QTRY_VERIFY(box->seen);
        QCOMPARE(box->title, QStringLiteral("Changed since the agent's change"));
        // Exactly these two buttons: the editor offers no third way, such as opening a diff.
        // Accepting can therefore only end in a written file or an untouched one.
        QCOMPARE(box->buttons, QMessageBox::Yes | QMessageBox::No);
        QVERIFY(reviewEnded());
        QCOMPARE(readFile(path), onDisk);
        QVERIFY(!store()->has(path));
        QTRY_VERIFY(viewZoneOf(page.get())->isHidden());
    }

    void acceptOverUnsavedText_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QByteArray>("onDisk");
        QTest::addColumn<bool>("stillStaged");
        QTest::addColumn<bool>("warned");
        // Cancel stops the whole Accept: the file, the staged write and the typed text all stay,
        // so the user can decide again. Discard gives up only the typed text, and the edit goes
        // through.
        QTest::newRow("cancel") << int(QMessageBox::Cancel) << QByteArray("old\n") << true << false;
        QTest::newRow("discard") << int(QMessageBox::Discard) << QByteArray("new\n") << false << false;
        // Saved first, the file no longer holds what the edit was made on: the question that
        // follows is dismissed, which keeps the file as it is.
        QTest::newRow("save") << int(QMessageBox::Save) << QByteArray("old\nmine") << false << true;
    }
    void acceptOverUnsavedText()
    {
        QFETCH(int, answer);
        QFETCH(QByteArray, onDisk);
        QFETCH(bool, stillStaged);
        QFETCH(bool, warned);
        Workspace ws;
        const QString path = ws.write(QStringLiteral("a.txt"), "old\n");
        setPref("force_view_zones", true);
        auto page = shownPage(path);
        stage(path, QStringLiteral("old\n"), QStringLiteral("new\n"));
        // The cursor goes behind the line end of "old", so the unsaved text is "old", a line end
        // and "mine". The save row expects exactly this on disk.
        viewOf(page.get())->moveCursor(QTextCursor::End);
        viewOf(page.get())->insertPlainText(QStringLiteral("mine"));
        UiTestKit kit;
        ModalRecord *question = kit.answerNextMessageBox(QMessageBox::StandardButton(answer));
        // The warning's answer is armed only once the question is gone, so it cannot take it.
        ModalRecord *warning = nullptr;
        QTimer arm;
        arm.setInterval(5);
        // The timer also fires inside the event loop of a modal box, which is how the second
        // answer can be armed while the click is still being handled. The null check keeps it to
        // one arming.
        connect(&arm, &QTimer::timeout, this, [&] {
            if (question->seen && !warning)
                warning = kit.answerNextMessageBox(QMessageBox::Ok);
        });
        arm.start();
        zoneButton(page.get(), QStringLiteral("Accept"))->click();
        QVERIFY(waitLoaded(page.get()));
        QVERIFY(reviewEnded());
        // The warning can come after the ledger looked idle, so it is waited for here. The timer
        // is stopped only after this, or the warning's answer might never be armed.
        if (warned)
            QTRY_VERIFY(warning && warning->seen);
        arm.stop();
        QVERIFY(question->seen);
        QCOMPARE(question->title, QStringLiteral("Unsaved changes"));
        // In the cancel and discard rows an answer may have been armed but must not have been
        // used: one question is all the user sees there.
        QCOMPARE(warning && warning->seen, warned);
        if (warned)
            QCOMPARE(warning->title, QStringLiteral("Changed since the agent's change"));
        QCOMPARE(readFile(path), onDisk);
        QCOMPARE(store()->has(path), stillStaged);
        // Only Discard replaces the text in the editor. After Cancel and Save the typed line must
        // still be there.
        if (answer == QMessageBox::Discard)
            QCOMPARE(page->documentText(), QStringLiteral("new\n"));
        else
            QCOMPARE(page->documentText(), QStringLiteral("old\nmine"));
    }

    void toolbarPreference_data()
    {
        QTest::addColumn<bool>("pref");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }
    void toolbarPreference()
    {
        QFETCH(bool, pref);
        Workspace ws;
        setPref("toolbar_on_selection", pref);
        auto page = shownPage(ws.write(QStringLiteral("s.txt"), "alpha beta\n"));
        auto *bar = page->findChild<QWidget *>(QStringLiteral("editorSelectionToolbar"));
        // textCursor() returns a copy, so moving it selects nothing in the view until
        // setTextCursor() hands it back. Positions 0 to 5 cover "alpha".
        QTextCursor cursor = viewOf(page.get())->textCursor();
        cursor.setPosition(0);
        cursor.setPosition(5, QTextCursor::KeepAnchor);
        viewOf(page.get())->setTextCursor(cursor);
        // Checked without waiting, so the bar has to follow the selection at once. With the
        // preference off, the same selection must leave it hidden.
        QCOMPARE(bar->isVisible(), pref);
        cursor.clearSelection();
        viewOf(page.get())->setTextCursor(cursor);
        QVERIFY(bar->isHidden());
    }

    void toolbarPlace_data()
    {
        QTest::addColumn<int>("viewportWidth");
        QTest::addColumn<int>("roomAbove");
        QTest::addColumn<QRect>("first");
        QTest::addColumn<QList<QRect>>("lines");
        QTest::addColumn<QPoint>("at");
        // Lines 20 pixels high; the bar 80 by 26.
        const QList<QRect> shortLines{QRect(0, 0, 100, 20), QRect(0, 20, 120, 20), QRect(0, 40, 60, 20)};
        // The widest line is 120, and 120 + 12 = 132 leaves the bar a gap beside it; 132 + 80
        // still fits into 600. A bar of 26 beside a line of 20 starts 4 pixels higher, at 16.
        QTest::newRow("margin beside the line") << 600 << 0 << QRect(30, 20, 1, 20) << shortLines << QPoint(132, 16);
        // Beside the topmost line the same offset gives -4. Negative values reach into the room
        // above the viewport, and 4 pixels are within the 5 available here.
        QTest::newRow("margin at the top clamps to the room above")
            << 600 << 5 << QRect(30, 0, 1, 20) << shortLines << QPoint(132, -4);
        const QList<QRect> wideLines{QRect(0, 0, 580, 20), QRect(0, 20, 580, 20), QRect(0, 40, 580, 20),
                                     QRect(0, 60, 580, 20)};
        // Lines of 580 leave no 80 pixels beside them in 600, so the bar goes above the selection:
        // 40 - 26 - 2 = 12, starting at the selection's left edge.
        QTest::newRow("no margin: above the first line")
            << 600 << 0 << QRect(30, 40, 1, 20) << wideLines << QPoint(30, 12);
        // Starting at 590 the bar would stick out on the right, so it moves back to 600 - 80 =
        // 520.
        QTest::newRow("no margin, near the right edge")
            << 600 << 0 << QRect(590, 40, 1, 20) << wideLines << QPoint(520, 12);
        // Above would be 0 - 26 - 2 = -28, more than the 10 pixels of room. The bar goes under the
        // last line instead, whose bottom is 40 + 20 = 60, plus the gap of 2.
        QTest::newRow("no room above: below the last line")
            << 600 << 10 << QRect(30, 0, 1, 20) << wideLines << QPoint(30, 62);
    }
    void toolbarPlace()
    {
        QFETCH(int, viewportWidth);
        QFETCH(int, roomAbove);
        QFETCH(QRect, first);
        QFETCH(QList<QRect>, lines);
        QFETCH(QPoint, at);
        // The last line of the selection lies 40 pixels below the first. For a selection at the
        // top a fixed rectangle with the same left edge as the first is passed instead.
        const QRect last(first.left() + 40, first.top() + 40, 1, 20);
        QCOMPARE(FileEditorWidget::selectionToolbarPos(QSize(80, 26), viewportWidth, roomAbove, first,
                                                       first.top() == 0 ? QRect(30, 40, 1, 20) : last, lines),
                 at);
    }

    // On a page, the bar over a selection covers no visible text; with lines too long for a
    // margin it sits above the selection, never on it or below it.
    void toolbarCoversNoText_data()
    {
        QTest::addColumn<int>("line"); // the selected line
        QTest::addColumn<bool>("longLines");
        QTest::newRow("short lines, middle") << 3 << false;
        QTest::newRow("short lines, first") << 0 << false;
        QTest::newRow("long lines, middle") << 3 << true;
    }
    void toolbarCoversNoText()
    {
        QFETCH(int, line);
        QFETCH(bool, longLines);
        Workspace ws;
        setPref("toolbar_on_selection", true);
        QByteArray text;
        // The number at the end of each line makes the lines distinct. The final line end adds a
        // ninth, empty block that the loop below visits as well.
        for (int i = 0; i < 8; ++i)
            text += (longLines ? QByteArray(90, 'x') : QByteArray("word word")) + " " + QByteArray::number(i) + "\n";
        auto page = shownPage(ws.write(QStringLiteral("t.txt"), text));
        QTRY_VERIFY(!page->documentText().isEmpty());
        QPlainTextEdit *view = viewOf(page.get());
        auto *bar = page->findChild<QWidget *>(QStringLiteral("editorSelectionToolbar"));
        QTextCursor cursor(view->document()->findBlockByNumber(line));
        cursor.movePosition(QTextCursor::EndOfWord, QTextCursor::KeepAnchor);
        view->setTextCursor(cursor);
        QVERIFY(bar->isVisible());
        // cursorRect() answers in viewport coordinates while the bar is placed in those of the
        // page, so the bar is converted before the two are compared.
        const QRect barInViewport(view->viewport()->mapFrom(page.get(), bar->pos()), bar->size());
        for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
            QTextCursor start(block);
            const QRect at = view->cursorRect(start);
            // Blocks come from top to bottom, so the first one below the viewport ends the loop:
            // nothing after it can be visible.
            if (at.top() > view->viewport()->height())
                break;
            // Uses the width of the text itself and not of the whole row, because the empty space
            // to the right of a short line is exactly where the bar may stand.
            const QRect textRect(at.left(), at.top(), int(block.layout()->lineAt(0).naturalTextWidth()), at.height());
            // Above a selection in long lines the bar has to lie over earlier lines. These are
            // left out, and the selected line and those after it must stay free.
            if (longLines && block.blockNumber() < line)
                continue;
            QVERIFY2(!barInViewport.intersects(textRect),
                     qPrintable(QStringLiteral("line %1 under the bar").arg(block.blockNumber())));
        }
    }

    // The texts hold "%1" and "%2" on purpose: code that contains such marks has to reach the
    // prompt unchanged and must not be taken for a placeholder of QString::arg(). Only the Edit
    // prompt names the file.
    void askAndEdit_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("prompt"); // empty: nothing published
        QTest::newRow("ask") << "Ask" << "a\nb %1"
                             << QStringLiteral("Explain this code:\n```\na\nb %1\n```");
        QTest::newRow("edit") << "Edit" << "x %2 y"
                              << QStringLiteral("Edit this selection in p.txt:\n```\nx %2 y\n```");
        // White space alone counts as no selection, so the click publishes no prefill, not even an
        // empty one.
        QTest::newRow("blank") << "Ask" << "  \n " << QString();
    }
    void askAndEdit()
    {
        QFETCH(QString, button);
        QFETCH(QString, text);
        QFETCH(QString, prompt);
        Workspace ws;
        auto page = shownPage(ws.write(QStringLiteral("p.txt"), text.toUtf8()));
        viewOf(page.get())->selectAll();
        // Qt separates the paragraphs of a selected text with U+2029 and not with a line end. This
        // confirms that rows with several lines go through that case, while the prompts are
        // expected to hold plain line ends.
        QVERIFY(viewOf(page.get())->textCursor().selectedText().contains(QChar(0x2029)) || !text.contains('\n'));
        QSignalSpy published(UiTestKit::app()->eventBus(), &EventBus::eventPublished);
        toolButton(page.get(), button)->click();
        QList<BusEvent> prefills;
        // Other events may pass over the bus during the click, so only prefills are collected and
        // counted.
        for (const QList<QVariant> &args : published) {
            const BusEvent event = args.at(0).value<BusEvent>();
            if (event.type == QLatin1String("composer.prefill"))
                prefills << event;
        }
        QCOMPARE(prefills.size(), prompt.isEmpty() ? 0 : 1);
        if (prompt.isEmpty())
            return;
        QVERIFY(prefills.first().taskId.isEmpty());
        // Compares the whole object, so an additional key in the payload fails as well as a wrong
        // text.
        QCOMPARE(prefills.first().payload, (QJsonObject{{QStringLiteral("text"), prompt}}));
    }
};

VORLIX_UI_TEST_MAIN(TestFileEditorReview)
#include "tst_file_editor_review.moc"
