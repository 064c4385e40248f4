// Find and replace on the editor page: wrap-around, match case, Replace and Replace all
// (one undo step, replacements holding the searched text), opening the bar, and the keys
// that reach it.

#include "EditorTestKit.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace EditorTestKit;

namespace {

// Pointers into one page's find bar, filled by barOf(). A pointer stays null when its widget is
// not found, and the widgets are descendants of the page, so a Bar can be used only while that
// page exists.
struct Bar
{
    QWidget *bar = nullptr;
    QLineEdit *find = nullptr;
    QLineEdit *replace = nullptr;
    QCheckBox *matchCase = nullptr;
    QLabel *status = nullptr;
    QPushButton *replaceAll = nullptr;
};

// Looks the widgets up from outside by object name, type, order and caption. It reports nothing
// itself when a lookup fails, so callers check the pointers they need before using them.
Bar barOf(FileEditorWidget *page)
{
    Bar b;
    b.bar = page->findChild<QWidget *>(QStringLiteral("editorFindBar"));
    if (!b.bar)
        return b;
    // The two fields are told apart only by their order among the bar's descendants: the first is
    // taken for find, the second for replace. Reordering them in the page would swap them here
    // without any failed lookup.
    const QList<QLineEdit *> edits = b.bar->findChildren<QLineEdit *>();
    if (edits.size() >= 2) {
        b.find = edits.at(0);
        b.replace = edits.at(1);
    }
    b.matchCase = b.bar->findChild<QCheckBox *>();
    b.status = b.bar->findChild<QLabel *>(QStringLiteral("mutedLabel"));
    // The button is recognised by its visible caption, so a changed or translated caption leaves
    // replaceAll null.
    for (QPushButton *button : b.bar->findChildren<QPushButton *>())
        if (button->text() == QStringLiteral("Replace all"))
            b.replaceAll = button;
    return b;
}

// Selects from anchor to position, both counted in characters from the start of the document.
// Equal numbers give a plain cursor without a selection, as in select(view, 3, 3).
void select(CodeEditorView *view, int anchor, int position)
{
    QTextCursor cursor(view->document());
    cursor.setPosition(anchor);
    // KeepAnchor leaves the anchor where the first setPosition() put it. Without it both ends
    // would move and nothing would be selected.
    cursor.setPosition(position, QTextCursor::KeepAnchor);
    // The cursor built above is separate from the view's own, so the view shows the selection only
    // once it is handed back.
    view->setTextCursor(cursor);
}

} // namespace

class TestEditorFind : public QObject
{
    Q_OBJECT

private slots:
    // A row gives the document, the bar's contents, the starting selection and one operation, then
    // the text, selection, status and dirty flag expected afterwards.
    void operations_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("find");
        QTest::addColumn<QString>("replace");
        QTest::addColumn<bool>("matchCase");
        QTest::addColumn<int>("anchor");
        QTest::addColumn<int>("position");
        // Must be one of the names tested in operations(). An unknown name would run nothing, and
        // the checks would then compare an untouched page.
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("expectedText");
        // Equal selStart and selEnd mean that a bare cursor is expected at that place.
        QTest::addColumn<int>("selStart");
        QTest::addColumn<int>("selEnd");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("dirty");

        // The selection 3 to 5 is already the last "ab", so a forward search has nothing left
        // after 5 and continues from the top, at 0 to 2.
        QTest::newRow("forward wraps to the first match")
            << "ab ab" << "ab" << "" << false << 3 << 5 << "next" << "ab ab" << 0 << 2 << "Found" << false;
        QTest::newRow("backward wraps to the last match")
            << "ab ab" << "ab" << "" << false << 0 << 2 << "prev" << "ab ab" << 3 << 5 << "Found" << false;
        // A failed search must leave the cursor at 2 instead of moving it to either end of the
        // document.
        QTest::newRow("no matches keeps the cursor")
            << "hello" << "zz" << "" << false << 2 << 2 << "next" << "hello" << 2 << 2 << "No matches" << false;
        QTest::newRow("empty field asks for text")
            << "hello" << "" << "" << false << 1 << 1 << "next" << "hello" << 1 << 1 << "Enter text to find"
            << false;
        QTest::newRow("match case off finds capitals")
            << "say Hello" << "hello" << "" << false << 0 << 0 << "next" << "say Hello" << 4 << 9 << "Found"
            << false;
        QTest::newRow("match case on skips capitals")
            << "say Hello" << "hello" << "" << true << 0 << 0 << "next" << "say Hello" << 0 << 0 << "No matches"
            << false;
        // The selection 0 to 1 holds "a", not "x". The text therefore stays as it is, the page
        // stays clean, and the call only moves the selection to the first x at 2 to 3.
        QTest::newRow("replace with a selection that does not match only finds")
            << "a x x" << "x" << "y" << false << 0 << 1 << "replace" << "a x x" << 2 << 3 << "Found" << false;
        // The x at 2 becomes y, giving "a y x", and the search goes on behind it to the x at 4 to
        // 5. One call both replaces and advances.
        QTest::newRow("replace the selected match, then find the next")
            << "a x x" << "x" << "y" << false << 2 << 3 << "replace" << "a y x" << 4 << 5 << "Found" << true;
        QTest::newRow("replace matches without case")
            << "a X x" << "x" << "y" << false << 2 << 3 << "replace" << "a y x" << 4 << 5 << "Found" << true;
        // With match case on, the selected "X" does not count as a match for "x", so it is left
        // alone and the search moves on to 4 to 5.
        QTest::newRow("replace with match case keeps a differently cased selection")
            << "a X x" << "x" << "y" << true << 2 << 3 << "replace" << "a X x" << 4 << 5 << "Found" << false;
        // The replacement contains the searched text, so inserted text must not be searched again:
        // three matches give six x in all. The cursor starts at 1, behind the first x, and ends at
        // 2 because that x grew by one character.
        QTest::newRow("replace all x by xx replaces each original once")
            << "x.x x" << "x" << "xx" << false << 1 << 1 << "replaceAll" << "xx.xx xx" << 2 << 2 << "Replaced 3"
            << true;
        QTest::newRow("replace all by nothing")
            << "aXbxc" << "x" << "" << false << 0 << 0 << "replaceAll" << "abc" << 0 << 0 << "Replaced 2" << true;
        // Only the lower-case x at 3 matches. The capital at 1 survives, and the count is 1 rather
        // than 2.
        QTest::newRow("replace all with match case")
            << "aXbxc" << "x" << "-" << true << 0 << 0 << "replaceAll" << "aXb-c" << 0 << 0 << "Replaced 1" << true;
        // The -1 values and the dirty flag are placeholders here, because operations() skips those
        // checks after an undo.
        QTest::newRow("one undo restores the whole text")
            << "x.x x" << "x" << "yy" << false << 0 << 0 << "replaceAllUndo" << "x.x x" << -1 << -1
            << "Replaced 3" << false;
        // "before" is the text operations() puts in the label ahead of the call. Finding it
        // unchanged shows that an empty field makes replaceAll() leave the status alone too.
        QTest::newRow("replace all on an empty field changes nothing")
            << "x.x" << "" << "y" << false << 0 << 0 << "replaceAll" << "x.x" << 0 << 0 << "before" << false;
        // Unlike the empty field, a search that was made and found nothing does report its count,
        // and it must not mark the page dirty.
        QTest::newRow("replace all without a match shows 0 and stays clean")
            << "abc" << "z" << "y" << false << 0 << 0 << "replaceAll" << "abc" << 0 << 0 << "Replaced 0" << false;
    }

    // Runs one row against a fresh page, calling the page's methods directly instead of pressing
    // buttons or keys.
    void operations()
    {
        QFETCH(QString, text);
        QFETCH(QString, find);
        QFETCH(QString, replace);
        QFETCH(bool, matchCase);
        QFETCH(int, anchor);
        QFETCH(int, position);
        QFETCH(QString, op);
        QFETCH(QString, expectedText);
        QFETCH(int, selStart);
        QFETCH(int, selEnd);
        QFETCH(QString, status);
        QFETCH(bool, dirty);

        Workspace ws;
        QVERIFY(ws.ok());
        auto page = openPage(ws.write(QStringLiteral("f.txt"), text.toUtf8()));
        // The offsets in the rows count characters of the original text, so the loaded document
        // has to equal it before any of them mean something.
        QCOMPARE(page->documentText(), text);
        CodeEditorView *view = viewOf(page.get());
        Bar bar = barOf(page.get());
        QVERIFY(bar.find && bar.replace && bar.matchCase && bar.status);
        // Opening comes before filling the fields, since showFind() can itself write the view's
        // selection into the find field, as opening() checks.
        page->showFind(true);
        bar.find->setText(find);
        bar.replace->setText(replace);
        bar.matchCase->setChecked(matchCase);
        // A known text in the label tells an operation that wrote a status from one that left it
        // untouched.
        bar.status->setText(QStringLiteral("before"));
        // Set last, so the operation starts from the row's selection whatever the setup above did
        // to the cursor.
        select(view, anchor, position);

        if (op == QLatin1String("next"))
            page->findNext(false);
        else if (op == QLatin1String("prev"))
            page->findNext(true);
        else if (op == QLatin1String("replace"))
            page->replaceOne();
        else if (op == QLatin1String("replaceAll"))
            page->replaceAll();
        else if (op == QLatin1String("replaceAllUndo")) {
            page->replaceAll();
            // Without this check a replaceAll() that did nothing would pass, because the undo
            // would find the original text already there.
            QVERIFY(page->documentText() != text);
            // A single undo has to bring everything back. If the three replacements in "x.x x"
            // were separate steps, two of them would remain.
            view->undo();
        }

        QCOMPARE(page->documentText(), expectedText);
        QCOMPARE(bar.status->text(), status);
        if (op != QLatin1String("replaceAllUndo")) {
            QCOMPARE(page->isDirty(), dirty);
            QCOMPARE(view->textCursor().selectionStart(), selStart);
            QCOMPARE(view->textCursor().selectionEnd(), selEnd);
        }
    }

    // Goes through the button, so its connection to the page is covered as well as the replacing.
    // The three matches lie on two lines, and one undo and one redo must carry all of them.
    void replaceAllButtonIsOneUndoStep()
    {
        Workspace ws;
        auto page = openPage(ws.write(QStringLiteral("u.txt"), "one two one\nthree one\n"));
        CodeEditorView *view = viewOf(page.get());
        Bar bar = barOf(page.get());
        page->showFind(true);
        bar.find->setText(QStringLiteral("one"));
        bar.replace->setText(QStringLiteral("1"));
        QVERIFY(bar.replaceAll);
        bar.replaceAll->click();
        QCOMPARE(page->documentText(), QStringLiteral("1 two 1\nthree 1\n"));
        QVERIFY(page->isDirty());
        view->undo();
        QCOMPARE(page->documentText(), QStringLiteral("one two one\nthree one\n"));
        view->redo();
        QCOMPARE(page->documentText(), QStringLiteral("1 two 1\nthree 1\n"));
    }

    void opening_data()
    {
        QTest::addColumn<bool>("withSelection");
        QTest::addColumn<bool>("withReplace");
        QTest::addColumn<QString>("expectedField");

        // Offsets 6 to 16 of "alpha beta\ngamma delta" cover "beta", the line break at 10 and
        // "gamma". QTextCursor::selectedText() gives a paragraph separator at a line break, while
        // the field is expected to hold a plain newline.
        QTest::newRow("a selection fills and selects the field") << true << false << "beta\ngamma";
        // "kept" is what opening() writes into the field beforehand. With only a cursor in the
        // view, opening the bar must not overwrite it.
        QTest::newRow("without a selection the field keeps its text") << false << false << "kept";
        QTest::newRow("with the replace row") << true << true << "beta\ngamma";
    }

    void opening()
    {
        QFETCH(bool, withSelection);
        QFETCH(bool, withReplace);
        QFETCH(QString, expectedField);

        Workspace ws;
        auto page = openPage(ws.write(QStringLiteral("o.txt"), "alpha beta\ngamma delta\n"));
        // The page is really shown here, because isVisible() is true only when the widget's
        // ancestors are visible as well.
        page->resize(600, 300);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        CodeEditorView *view = viewOf(page.get());
        Bar bar = barOf(page.get());
        bar.find->setText(QStringLiteral("kept"));
        if (withSelection)
            select(view, 6, 16);
        else
            select(view, 3, 3);
        page->showFind(withReplace);
        QVERIFY(bar.bar->isVisible());
        QCOMPARE(bar.replace->isVisible(), withReplace);
        QVERIFY(bar.status->isVisible());
        QCOMPARE(bar.find->text(), expectedField);
        // The whole content must be selected, so that typing replaces the old search text at once.
        QCOMPARE(bar.find->selectedText(), expectedField);
        // A window that is not active may not get the keyboard focus, so the focus is demanded
        // only when the page's window is active.
        QVERIFY(bar.find->hasFocus() || QApplication::focusWidget() == bar.find || !page->isActiveWindow());

        // The label needs some text first, or the check that closing the bar empties it would
        // prove nothing.
        bar.status->setText(QStringLiteral("Found"));
        page->hideFindBar();
        QVERIFY(!bar.bar->isVisible());
        QVERIFY(bar.status->text().isEmpty());
    }

    // The column consumed is what eventFilter() must return for the key. Where barVisible is
    // false, replaceVisible is not compared and its value has no effect.
    void triggers_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("consumed");
        QTest::addColumn<bool>("barVisible");
        QTest::addColumn<bool>("replaceVisible");
        QTest::addColumn<int>("selStart");
        QTest::addColumn<QString>("status");

        const int ctrl = int(Qt::ControlModifier);
        const int shift = int(Qt::ShiftModifier);
        const int none = int(Qt::NoModifier);
        // The page starts on "one two one" with the cursor at 0, "one" in the hidden field.
        QTest::newRow("Find key in the view") << "view" << int(Qt::Key_F) << ctrl << true << true << false << 0 << "";
        QTest::newRow("Ctrl+H in the view") << "view" << int(Qt::Key_H) << ctrl << true << true << true << 0 << "";
        // The extra Shift must keep this from acting as Ctrl+H: the filter passes it on and the
        // bar stays closed.
        QTest::newRow("Ctrl+Shift+H is not replace")
            << "view" << int(Qt::Key_H) << (ctrl | shift) << false << false << false << 0 << "";
        // F3 searches for the text held by the hidden field without opening the bar. From the
        // cursor at 0 it selects the "one" at 0.
        QTest::newRow("F3 in the view") << "view" << int(Qt::Key_F3) << none << true << false << false << 0 << "Found";
        // Nothing lies before the cursor at 0, so the backward search wraps to the last "one",
        // which starts at 8.
        QTest::newRow("Shift+F3 in the view")
            << "view" << int(Qt::Key_F3) << shift << true << false << false << 8 << "Found";
        QTest::newRow("F3 in the field") << "find" << int(Qt::Key_F3) << none << true << true << true << 0 << "Found";
        QTest::newRow("Shift+F3 in the field")
            << "find" << int(Qt::Key_F3) << shift << true << true << true << 8 << "Found";
        // The filter lets Return through, and the search happens only when the line edit itself
        // receives the key. The row therefore expects consumed to be false together with the
        // status "Found".
        QTest::newRow("Return in the field")
            << "find" << int(Qt::Key_Return) << none << false << true << true << 0 << "Found";
        QTest::newRow("Escape in the field") << "find" << int(Qt::Key_Escape) << none << true << false << true << 0 << "";
        QTest::newRow("Escape in the replace field")
            << "replace" << int(Qt::Key_Escape) << none << true << false << true << 0 << "";
        // Unlike in the find field, F3 here is neither consumed nor a search, so the status stays
        // empty.
        QTest::newRow("F3 in the replace field types on")
            << "replace" << int(Qt::Key_F3) << none << false << true << true << 0 << "";
    }

    // Hands the key straight to the page's event filter, so that its return value can be compared,
    // and then delivers it to the widget if the filter did not take it.
    void triggers()
    {
        QFETCH(QString, target);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, consumed);
        QFETCH(bool, barVisible);
        QFETCH(bool, replaceVisible);
        QFETCH(int, selStart);
        QFETCH(QString, status);

        Workspace ws;
        auto page = openPage(ws.write(QStringLiteral("k.txt"), "one two one"));
        page->resize(600, 300);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        CodeEditorView *view = viewOf(page.get());
        Bar bar = barOf(page.get());
        bar.find->setText(QStringLiteral("one"));
        // Rows for the two fields need the bar open. The view has no selection yet, so "one" stays
        // in the find field.
        if (target != QLatin1String("view"))
            page->showFind(true);
        // Emptied after the setup, so any status seen at the end comes from the key.
        bar.status->clear();
        select(view, 0, 0);

        // The cast gives the branches a common type, since a CodeEditorView pointer and a
        // QLineEdit pointer do not convert to each other.
        QWidget *receiver = target == QLatin1String("view") ? static_cast<QWidget *>(view)
                            : target == QLatin1String("find") ? bar.find
                                                               : bar.replace;
        QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers));
        const bool eaten = page->eventFilter(receiver, &press);
        QCOMPARE(eaten, consumed);
        if (!eaten) {
            // What the filter lets through reaches the widget as usual.
            QKeyEvent again(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers));
            QApplication::sendEvent(receiver, &again);
        }

        QCOMPARE(bar.bar->isVisible(), barVisible);
        if (barVisible)
            QCOMPARE(bar.replace->isVisible(), replaceVisible);
        QCOMPARE(view->textCursor().selectionStart(), selStart);
        QCOMPARE(bar.status->text(), status);
        // No row may type into the document, and that includes the keys the filter passed on to
        // the view.
        QCOMPARE(page->documentText(), QStringLiteral("one two one"));
    }
};

VORLIX_UI_TEST_MAIN(TestEditorFind)
#include "tst_editor_find.moc"
