// The diff page: its chrome by kind, the signals of its buttons, the counts, colouring and
// its size limit, sampled colours, and the clip stub.

#include "UiTestKit.h"

#include "git/GitSnapshot.h"
#include "settings/AppSettings.h"
#include "ui/scm/DiffEditorWidget.h"
#include "ui/workbench/BrandPalette.h"
#include "workspace/TextDiff.h"

#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>

namespace {

QPlainTextEdit *viewOf(DiffEditorWidget &page)
{
    return page.findChild<QPlainTextEdit *>(QStringLiteral("diffEditorView"));
}

// Finds hidden buttons as well, so a match does not mean that the page offers the action;
// shownButtons() answers that.
QPushButton *button(DiffEditorWidget &page, const QString &text)
{
    for (QPushButton *found : page.findChildren<QPushButton *>()) {
        if (found->text() == text)
            return found;
    }
    return nullptr;
}

// The chrome's buttons the page shows, left to right as built.
QStringList shownButtons(DiffEditorWidget &page)
{
    QStringList shown;
    for (QPushButton *found : page.findChildren<QPushButton *>()) {
        // isVisibleTo() asks whether the button would show if the page did. Most tests here never
        // show the page, and isVisible() would then be false for every button.
        if (found->isVisibleTo(&page))
            shown << found->text();
    }
    return shown;
}

// Reads the formats laid over the first block's layout, which is where a syntax highlighter puts
// its colours; the text's own character formats stay untouched. One block is enough, as the test
// documents start with an added line.
bool coloured(DiffEditorWidget &page)
{
    const QTextBlock block = viewOf(page)->document()->firstBlock();
    return block.isValid() && !block.layout()->formats().isEmpty();
}

// The fixed id and paths are what the tests look for later: buttonSignals() expects "doc-1" or
// "/w/src/a.txt" back, and chromeByKind() expects the short path in the label and the long one in
// its tooltip. Only the absolute path can be replaced, for the case where it is empty.
DiffDocument document(DiffDocument::Kind kind, const QString &diffText,
                      const QString &absolutePath = QStringLiteral("/w/src/a.txt"))
{
    DiffDocument d;
    d.id = QStringLiteral("doc-1");
    d.absolutePath = absolutePath;
    d.path = QStringLiteral("src/a.txt");
    d.title = QStringLiteral("a.txt");
    d.kind = kind;
    d.diffText = diffText;
    return d;
}

// The argument is the number of line breaks, not of text blocks: the text ends in a newline, so a
// text document holds one more, empty block.
QString linesOf(int newlines)
{
    QString text;
    for (int i = 0; i < newlines; ++i)
        text += QStringLiteral("+line %1\n").arg(i);
    return text;
}

// Computes the colour left when a tint with the given alpha is painted over an opaque one,
// rounding each channel. With alpha 28, a channel of 0 over one of 255 gives 255 * (1 - 28/255) =
// 227.
QColor blend(const QColor &under, const QColor &over, int alpha)
{
    const double a = alpha / 255.0;
    return QColor(int(under.red() * (1 - a) + over.red() * a + 0.5), int(under.green() * (1 - a) + over.green() * a + 0.5),
                  int(under.blue() * (1 - a) + over.blue() * a + 0.5));
}

// Allows a difference of 3 in each channel, so that rounding while painting does not fail a
// comparison.
bool near(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 && std::abs(a.blue() - b.blue()) <= 3;
}

} // namespace

// The pages are made anew in each test, but the settings object is shared by all of them, so a
// changed preference would carry over if cleanup() did not put it back.
class TestDiffEditor : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and each data row, also when a check failed and
    // returned early, so the preferences are restored either way.
    void cleanup()
    {
        AppSettings *settings = UiTestKit::settings();
        // All four go back to true except force_view_zones. The comparison is with a QByteArray so
        // that the characters are compared and not two pointers.
        for (const char *id : {"inline_diff_perf_protection", "force_view_zones", "show_view_zone_when_clipped",
                               "themed_diff_background"})
            settings->setPreference(QLatin1String(id), id == QByteArray("force_view_zones") ? false : true);
    }

    void objectNames()
    {
        DiffEditorWidget page(ScmServices::from(UiTestKit::app()->windowServices()));
        QCOMPARE(page.objectName(), QStringLiteral("diffEditor"));
        for (const char *name : {"diffEditorChrome", "diffKindPill", "diffPathLabel", "diffEditorView", "diffClipStub"})
            QVERIFY2(page.findChild<QWidget *>(QLatin1String(name)), name);
        QVERIFY(viewOf(page)->isReadOnly());
        QCOMPARE(viewOf(page)->lineWrapMode(), QPlainTextEdit::NoWrap);
        QCOMPARE(viewOf(page)->font().family(), QStringLiteral("Cascadia Code"));
        // findChildren() returns hidden buttons too, so the one primary and five ghost buttons are
        // the page's full set, from which each kind shows a part.
        QCOMPARE(page.findChildren<QPushButton *>(QStringLiteral("primaryButton")).size(), 1);
        QCOMPARE(page.findChildren<QPushButton *>(QStringLiteral("ghostButton")).size(), 5);
        // The minus is the typographic sign, not a hyphen, and two spaces separate the numbers.
        // The expected texts in counts_data() need the same characters.
        QCOMPARE(page.findChild<QLabel *>(QStringLiteral("mutedLabel"))->text(), QStringLiteral("+0  −0"));
    }

    // A pending agent change is the only row in which "Open file" is shown but disabled, although
    // its document has a path like the others. The two agent kinds also differ in their button
    // texts and in the pill.
    void chromeByKind_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<bool>("openEnabled");
        QTest::addColumn<QString>("pill");
        QTest::newRow("agent pending") << int(DiffDocument::AgentPending)
                                       << QStringList{"Accept (write)", "Reject", "Open file"} << false << "Agent";
        QTest::newRow("agent applied") << int(DiffDocument::AgentApplied)
                                       << QStringList{"Keep", "Revert", "Open file"} << true << "Review";
        QTest::newRow("working") << int(DiffDocument::Working) << QStringList{"Stage", "Discard", "Open file"} << true
                                 << "Working";
        QTest::newRow("staged") << int(DiffDocument::Staged) << QStringList{"Unstage", "Open file"} << true << "Staged";
        QTest::newRow("untracked") << int(DiffDocument::Untracked) << QStringList{"Stage", "Discard", "Open file"}
                                   << true << "Untracked";
        // 9 matches none of the kinds in the other rows. Such a document must still be readable:
        // it gets no action but "Open file", and the pill falls back to "Working".
        QTest::newRow("unknown kind") << 9 << QStringList{"Open file"} << true << "Working";
    }

    void chromeByKind()
    {
        QFETCH(int, kind);
        QFETCH(QStringList, buttons);
        QFETCH(bool, openEnabled);
        QFETCH(QString, pill);
        DiffEditorWidget page(ScmServices::from(UiTestKit::app()->windowServices()));
        page.setDocument(document(DiffDocument::Kind(kind), QStringLiteral("@@ -1 +1 @@\n-a\n+b\n")));
        QStringList shown = shownButtons(page);
        // Both lists are sorted before comparing, so the test checks which buttons are shown and
        // not their order.
        std::sort(shown.begin(), shown.end());
        std::sort(buttons.begin(), buttons.end());
        QCOMPARE(shown, buttons);
        QCOMPARE(button(page, QStringLiteral("Open file"))->isEnabled(), openEnabled);
        QCOMPARE(page.findChild<QLabel *>(QStringLiteral("diffKindPill"))->text(), pill);
        QCOMPARE(page.findChild<QLabel *>(QStringLiteral("diffPathLabel"))->text(), QStringLiteral("src/a.txt"));
        QCOMPARE(page.findChild<QLabel *>(QStringLiteral("diffPathLabel"))->toolTip(), QStringLiteral("/w/src/a.txt"));
        // A language change keeps the kind's texts.
        page.retranslateUi();
        // The expected list is already sorted, so only the newly read one needs it.
        shown = shownButtons(page);
        std::sort(shown.begin(), shown.end());
        QCOMPARE(shown, buttons);
    }

    // A change counts as still there only while the file is in the list that fits its kind:
    // unstaged or conflicts for a working diff, staged for a staged one. A working file that has
    // moved to staged is therefore gone, just like a committed one. Agent diffs do not depend on
    // the snapshot and keep their buttons even when the file is listed nowhere.
    void followsSnapshot_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("listedIn"); // unstaged, staged, untracked, conflicts, or none
        QTest::addColumn<bool>("gone");
        QTest::addColumn<QStringList>("buttons");
        QTest::newRow("working still changed") << int(DiffDocument::Working) << "unstaged" << false
                                               << QStringList{"Stage", "Discard", "Open file"};
        QTest::newRow("working in conflict") << int(DiffDocument::Working) << "conflicts" << false
                                             << QStringList{"Stage", "Discard", "Open file"};
        QTest::newRow("working committed") << int(DiffDocument::Working) << "none" << true
                                           << QStringList{"Open file"};
        QTest::newRow("working now staged") << int(DiffDocument::Working) << "staged" << true
                                            << QStringList{"Open file"};
        QTest::newRow("staged still staged") << int(DiffDocument::Staged) << "staged" << false
                                             << QStringList{"Unstage", "Open file"};
        QTest::newRow("staged committed") << int(DiffDocument::Staged) << "none" << true << QStringList{"Open file"};
        QTest::newRow("untracked added") << int(DiffDocument::Untracked) << "staged" << true
                                         << QStringList{"Open file"};
        QTest::newRow("agent diff untouched") << int(DiffDocument::AgentApplied) << "none" << false
                                              << QStringList{"Keep", "Revert", "Open file"};
    }
    void followsSnapshot()
    {
        QFETCH(int, kind);
        QFETCH(QString, listedIn);
        QFETCH(bool, gone);
        QFETCH(QStringList, buttons);
        DiffEditorWidget page(ScmServices::from(UiTestKit::app()->windowServices()));
        const DiffDocument doc = document(DiffDocument::Kind(kind), QStringLiteral("@@ -1 +1 @@\n-a\n+b\n"));
        page.setDocument(doc);
        // Remembered now because the pill changes to "Outdated" once the change is gone; for the
        // other rows it must stay exactly as it was.
        const QString pillBefore = page.findChild<QLabel *>(QStringLiteral("diffKindPill"))->text();
        GitSnapshot snapshot;
        snapshot.workspaceOpen = true;
        snapshot.isRepo = true;
        GitFileEntry entry;
        entry.absolutePath = doc.absolutePath;
        entry.path = doc.path;
        // A second file is always listed as unstaged, so the page has to look for its own file. A
        // check that merely asked whether the list is empty would take the committed rows for
        // unchanged.
        GitFileEntry other;
        other.absolutePath = QStringLiteral("/w/src/other.txt");
        snapshot.unstaged << other;
        if (listedIn == QLatin1String("unstaged"))
            snapshot.unstaged << entry;
        else if (listedIn == QLatin1String("staged"))
            snapshot.staged << entry;
        else if (listedIn == QLatin1String("untracked"))
            snapshot.untracked << entry;
        else if (listedIn == QLatin1String("conflicts"))
            snapshot.conflicts << entry;
        page.followSnapshot(snapshot);
        QCOMPARE(page.changeGone(), gone);
        QStringList shown = shownButtons(page);
        std::sort(shown.begin(), shown.end());
        std::sort(buttons.begin(), buttons.end());
        QCOMPARE(shown, buttons);
        auto *notice = page.findChild<QLabel *>(QStringLiteral("diffGoneNotice"));
        QVERIFY(notice);
        // The label exists in every row, so its visibility and not its presence tells whether the
        // notice is given.
        QCOMPARE(notice->isVisibleTo(&page), gone);
        QCOMPARE(page.findChild<QLabel *>(QStringLiteral("diffKindPill"))->text(),
                 gone ? QStringLiteral("Outdated") : pillBefore);
        // The diff stays readable.
        QVERIFY(viewOf(page)->toPlainText().contains(QLatin1String("+b")));

        // The file listed again: its actions come back only with its diff read again, which
        // no repository answers here, so the page offers nothing on the old text.
        if (gone && kind == DiffDocument::Working) {
            // Emptied for the row where the file had moved to staged, so that in this second
            // snapshot it is listed only as unstaged again.
            snapshot.staged.clear();
            snapshot.unstaged << entry;
            page.followSnapshot(snapshot);
            QVERIFY(page.changeGone());
            QVERIFY(notice->isVisibleTo(&page));
            QVERIFY(viewOf(page)->toPlainText().contains(QLatin1String("+b")));
        }
    }

    // The argument depends on the button: keeping and reverting name the document by its id, while
    // opening, staging, unstaging and discarding name the file by its absolute path. The signals
    // are stored as SIGNAL() strings, so one test body can watch a different signal in each row.
    void buttonSignals_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QByteArray>("signal");
        QTest::addColumn<QString>("argument");
        QTest::newRow("accept") << int(DiffDocument::AgentApplied) << "Keep" << QByteArray(SIGNAL(acceptRequested(QString))) << "doc-1";
        QTest::newRow("reject") << int(DiffDocument::AgentApplied) << "Revert" << QByteArray(SIGNAL(rejectRequested(QString))) << "doc-1";
        QTest::newRow("open file") << int(DiffDocument::AgentApplied) << "Open file"
                                   << QByteArray(SIGNAL(openFileRequested(QString))) << "/w/src/a.txt";
        QTest::newRow("stage") << int(DiffDocument::Working) << "Stage" << QByteArray(SIGNAL(stageRequested(QString))) << "/w/src/a.txt";
        QTest::newRow("discard") << int(DiffDocument::Working) << "Discard" << QByteArray(SIGNAL(discardRequested(QString)))
                                 << "/w/src/a.txt";
        QTest::newRow("unstage") << int(DiffDocument::Staged) << "Unstage" << QByteArray(SIGNAL(unstageRequested(QString)))
                                 << "/w/src/a.txt";
    }

    void buttonSignals()
    {
        QFETCH(int, kind);
        QFETCH(QString, button);
        QFETCH(QByteArray, signal);
        QFETCH(QString, argument);
        DiffEditorWidget page(ScmServices::from(UiTestKit::app()->windowServices()));
        page.setDocument(document(DiffDocument::Kind(kind), QStringLiteral("@@ -1 +1 @@\n-a\n+b\n")));
        QSignalSpy spy(&page, signal.constData());
        // A signal named by string is looked up only at run time. A wrong name would give a spy
        // that never counts, so this separates a bad signature from a button that does nothing.
        QVERIFY(spy.isValid());
        // The leading :: is needed because QFETCH made a local variable named button that hides
        // the helper function.
        QTest::mouseClick(::button(page, button), Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first().at(0).toString(), argument);
    }

    // The relative path is still set here, so the test shows that "Open file" depends on the
    // absolute one. Clicking a disabled button has no effect, hence no signal.
    void openFileNeedsPath()
    {
        DiffEditorWidget page(ScmServices::from(UiTestKit::app()->windowServices()));
        page.setDocument(document(DiffDocument::Working, QStringLiteral("@@ -1 +1 @@\n-a\n+b\n"), QString()));
        QSignalSpy spy(&page, &DiffEditorWidget::openFileRequested);
        QVERIFY(!button(page, QStringLiteral("Open file"))->isEnabled());
        button(page, QStringLiteral("Open file"))->click();
        QCOMPARE(spy.count(), 0);
    }

    // The file headers begin with --- and +++ but must not be counted as a removed and an added
    // line. In the first row only -a counts as removed and +b and +c as added, giving +2 and −1;
    // the line " d" is context.
    void counts_data()
    {
        QTest::addColumn<QString>("diff");
        QTest::addColumn<QString>("counts");
        QTest::newRow("hunk") << "--- a/x\n+++ b/x\n@@ -1,2 +1,3 @@\n-a\n+b\n+c\n d\n" << "+2  −1";
        QTest::newRow("headers are not lines") << "--- a/x\n+++ b/x\n" << "+0  −0";
        QTest::newRow("no differences") << "No textual differences." << "+0  −0";
    }

    void counts()
    {
        QFETCH(QString, diff);
        QFETCH(QString, counts);
        DiffEditorWidget page(ScmServices::from(UiTestKit::app()->windowServices()));
        page.setDocument(document(DiffDocument::Working, diff));
        QCOMPARE(page.findChild<QLabel *>(QStringLiteral("mutedLabel"))->text(), counts);
    }

    // A blank diff text is computed from the two sides, and the page keeps it.
    void blankDiffIsComputed()
    {
        DiffEditorWidget page(ScmServices::from(UiTestKit::app()->windowServices()));
        // Three spaces and not an empty string: text made only of white space has to count as
        // blank too.
        DiffDocument d = document(DiffDocument::AgentPending, QStringLiteral("   "));
        d.oldText = QStringLiteral("one\ntwo\n");
        d.newText = QStringLiteral("one\nthree\n");
        page.setDocument(d);
        // The page must use the document's relative path for the file name in the diff; with
        // another name the headers would differ and the comparison would fail.
        const QString expected = TextDiff::unified(QStringLiteral("src/a.txt"), d.oldText, d.newText);
        QCOMPARE(page.document().diffText, expected);
        QCOMPARE(page.document().newText, d.newText);
        // Only the second line differs, so "two" is removed and "three" added; the common line
        // "one" counts for neither side.
        QCOMPARE(page.findChild<QLabel *>(QStringLiteral("mutedLabel"))->text(), QStringLiteral("+1  −1"));
    }

    // The limit is inclusive: 800 line breaks are still coloured and 801 are not. With the
    // protection off the size no longer matters.
    void colouringLimit_data()
    {
        QTest::addColumn<int>("newlines");
        QTest::addColumn<bool>("protection");
        QTest::addColumn<bool>("coloured");
        QTest::newRow("800 coloured") << 800 << true << true;
        QTest::newRow("801 plain") << 801 << true << false;
        QTest::newRow("801, protection off") << 801 << false << true;
    }

    void colouringLimit()
    {
        QFETCH(int, newlines);
        QFETCH(bool, protection);
        QFETCH(bool, coloured);
        // Set before the page is built and given its document, so the preference is in force when
        // the page decides on colouring.
        UiTestKit::settings()->setPreference(QStringLiteral("inline_diff_perf_protection"), protection);
        DiffEditorWidget page(ScmServices::from(UiTestKit::app()->windowServices()));
        page.setDocument(document(DiffDocument::Working, linesOf(newlines)));
        // The :: reaches the helper function, which the fetched variable of the same name hides
        // here.
        QCOMPARE(::coloured(page), coloured);
        // The next small document is coloured again.
        page.setDocument(document(DiffDocument::Working, linesOf(3)));
        QVERIFY(::coloured(page));
    }

    void sampledColours_data()
    {
        QTest::addColumn<int>("theme");
        QTest::newRow("dark") << int(AppSettings::Dark);
        QTest::newRow("light") << int(AppSettings::Light);
    }

    // Between the words of an added and a removed line the line's tint lies over the page.
    void sampledColours()
    {
        QFETCH(int, theme);
        UiTestKit::settings()->setThemeMode(AppSettings::ThemeMode(theme));
        // Lets events queued by the theme change run before the palette is read and the page is
        // built, so both see the same theme.
        QCoreApplication::processEvents();
        const BrandPalette palette = BrandPalette::current();
        DiffEditorWidget page(ScmServices::from(UiTestKit::app()->windowServices()));
        page.resize(640, 300);
        // The gaps between the words are wide so that column 14 is blank in both lines: "-removed"
        // ends after 8 columns and "+added" after 6. A sample there meets the background and no
        // glyph.
        page.setDocument(document(DiffDocument::Working,
                                  QStringLiteral("@@ -1 +1 @@\n-removed            gone\n+added              here\n")));
        page.show();
        QVERIFY(UiTestKit::waitExposed(&page));
        QPlainTextEdit *view = viewOf(page);
        const QImage image = view->viewport()->grab().toImage();
        // Reads the pixel at the 15th character of a block, moving two pixels in from the cell's
        // left edge and to the middle of the line's height.
        const auto sample = [&](int blockNumber) {
            QTextCursor cursor(view->document()->findBlockByNumber(blockNumber));
            cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 14);
            const QRect rect = view->cursorRect(cursor);
            const qreal ratio = image.devicePixelRatio();
            // The cursor rectangle is in logical pixels and the grabbed image in device pixels, so
            // both coordinates are scaled. At a ratio of 2, a cursor at x = 100 is sampled at (100
            // + 2) * 2 = 204.
            return image.pixelColor(QPoint(int((rect.x() + 2) * ratio), int(rect.center().y() * ratio)));
        };
        // Block 0 is the hunk header, so the removed line is block 1 and the added one block 2.
        const QColor removed = sample(1);
        const QColor added = sample(2);
        // The expected tint is the danger or success colour at alpha 28 of 255, about 11 percent,
        // over the page background. Changing the strength of the tint in the page means changing
        // it here.
        const QColor expectedRemoved = blend(palette.background, palette.danger, 28);
        const QColor expectedAdded = blend(palette.background, palette.success, 28);
        QVERIFY2(near(removed, expectedRemoved), qPrintable(removed.name() + " vs " + expectedRemoved.name()));
        QVERIFY2(near(added, expectedAdded), qPrintable(added.name() + " vs " + expectedAdded.name()));
        // cleanup() resets preferences but not the theme mode, so the mode is put back here for
        // the tests that follow.
        UiTestKit::settings()->setThemeMode(AppSettings::Light);
    }

    // The stub repeats the header of the hunk at the top of the view once that header has scrolled
    // out of sight. The test goes through scrolling down, to the end and back, then through the
    // two preferences that suppress and force the stub.
    void clipStub()
    {
        // The file headers are blocks 0 and 1, the first hunk header is block 2, its 200 context
        // lines follow, and the second header is block 203, far below what a page 300 pixels high
        // can show at first.
        QString diff = QStringLiteral("--- a/x\n+++ b/x\n@@ -1,200 +1,200 @@ first hunk\n");
        for (int i = 0; i < 200; ++i)
            diff += QStringLiteral(" context %1\n").arg(i);
        diff += QStringLiteral("@@ -300,2 +300,2 @@ second\n");
        DiffEditorWidget page(ScmServices::from(UiTestKit::app()->windowServices()));
        page.resize(500, 300);
        page.setDocument(document(DiffDocument::Working, diff));
        page.show();
        auto *stub = page.findChild<QLabel *>(QStringLiteral("diffClipStub"));
        QVERIFY(stub->isHidden());
        QScrollBar *bar = viewOf(page)->verticalScrollBar();
        const int line = QFontMetrics(viewOf(page)->font()).height();
        // Two lines stand above the first hunk header, so this moves the top of the view past the
        // start of that header while it stays within the first hunk.
        bar->setValue(2 * line + 1);
        QVERIFY(!stub->isHidden());
        QCOMPARE(stub->text(), QStringLiteral("@@ -1,200 +1,200 @@ first hunk"));
        // At the very end the second header is visible near the bottom, but the top line still
        // belongs to the first hunk, so the stub must not switch to the second.
        bar->setValue(bar->maximum());
        QCOMPARE(stub->text(), QStringLiteral("@@ -1,200 +1,200 @@ first hunk"));
        bar->setValue(0);
        QVERIFY(stub->isHidden());

        // With the preference off, even the scroll position that showed the stub before must leave
        // it hidden.
        UiTestKit::settings()->setPreference(QStringLiteral("show_view_zone_when_clipped"), false);
        bar->setValue(bar->maximum());
        QVERIFY(stub->isHidden());

        // Forcing wins over the preference that is still off. The new document is a single line
        // that cannot scroll and has no @@ header to repeat, so the stub shows a fixed text.
        UiTestKit::settings()->setPreference(QStringLiteral("force_view_zones"), true);
        page.setDocument(document(DiffDocument::AgentPending, QStringLiteral("+only\n")));
        QVERIFY(!stub->isHidden());
        QCOMPARE(stub->text(), QStringLiteral("Agent diff overlay"));
    }
};

VORLIX_UI_TEST_MAIN(TestDiffEditor)
#include "tst_diffeditor.moc"
