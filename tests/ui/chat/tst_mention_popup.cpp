/*
 * Checks that the mention popup lists grouped entries, moves a selection over them and reports the
 * chosen one while the text editor keeps the typing. Each test builds its own popup, fills it
 * through showEntries with an anchor rectangle and a wanted width, then reads the popup's rows,
 * size and signals. Most of them share the five sample entries, whose row numbers the assertions
 * rely on. Tests that involve typing or outside presses first tie the popup to an editor with
 * setEditor.
 */
#include "UiTestKit.h"

#include "ui/chat/MentionPopup.h"

#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QStyledItemDelegate>

namespace {

MentionEntry entry(int kind, const QString &label, const QString &detail = {},
                   const QString &path = {})
{
    MentionEntry e;
    e.kind = kind;
    e.label = label;
    e.detail = detail;
    e.path = path;
    return e;
}

MentionEntry header(const QString &label)
{
    return entry(MentionEntry::Header, label);
}

// Rows 0 and 3 are headers, so only rows 1, 2 and 4 can be selected. Adding or moving an entry
// shifts the numbers used in the selection, click and key tests.
QList<MentionEntry> sample()
{
    return {header(QStringLiteral("Files")),
            entry(MentionEntry::File, QStringLiteral("src/a.cpp"), {}, QStringLiteral("src/a.cpp")),
            entry(MentionEntry::File, QStringLiteral("src/b.cpp"), {}, QStringLiteral("src/b.cpp")),
            header(QStringLiteral("Terminals")),
            entry(MentionEntry::Terminal, QStringLiteral("bash"), QStringLiteral("Terminal"),
                  QStringLiteral("t1"))};
}

// Rows of a fixed height, to check the popup's sizing.
class FixedRowDelegate : public QStyledItemDelegate
{
public:
    FixedRowDelegate(int height, QObject *parent)
        : QStyledItemDelegate(parent)
        , m_height(height)
    {
    }
    // The same hint for every index makes the popup's height depend only on the row count and this
    // height, not on the font of the machine.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        return QSize(50, m_height);
    }

private:
    int m_height;
};

const QRect kAnchor(200, 200, 2, 18);

} // namespace

class TestMentionPopup : public QObject
{
    Q_OBJECT

private slots:
    // QtTest gives this name no special role: it runs once as an ordinary test, not before the
    // others.
    void setUp()
    {
        MentionPopup popup;
        QCOMPARE(popup.objectName(), QStringLiteral("mentionPopup"));
        const Qt::WindowFlags flags = popup.windowFlags();
        // The mask strips the hint flags, so the whole window type is compared. A plain bit test
        // against Qt::Tool would not do, because its bits overlap with those of other window
        // types.
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool);
        QVERIFY(flags & Qt::FramelessWindowHint);
        // This flag, the two attributes and the focus policy work together to leave the keyboard
        // focus where it was when the popup appears.
        QVERIFY(flags & Qt::WindowDoesNotAcceptFocus);
        QVERIFY(popup.testAttribute(Qt::WA_ShowWithoutActivating));
        QVERIFY(popup.testAttribute(Qt::WA_X11DoNotAcceptFocus));
        QCOMPARE(popup.focusPolicy(), Qt::NoFocus);
        QVERIFY(!popup.isOpen());
    }

    void onlyHeadersNeverShow()
    {
        MentionPopup popup;
        popup.showEntries({header(QStringLiteral("Files")), header(QStringLiteral("Folders"))}, kAnchor, 300);
        QVERIFY(!popup.isOpen());
        // An empty list takes the same way out as a list with nothing but headers: no selectable
        // row, no popup.
        popup.showEntries({}, kAnchor, 300);
        QVERIFY(!popup.isOpen());
    }

    void rowsReadAndSelection()
    {
        MentionPopup popup;
        popup.showEntries(sample(), kAnchor, 300);
        QVERIFY(popup.isOpen());
        // Row 0 is a header, so the selection starts on the first row that can be chosen.
        QCOMPARE(popup.currentRow(), 1);
        // The detail follows the label after two spaces and also becomes the tooltip. Row 1 has no
        // detail, and its tooltip shows the path.
        QCOMPARE(popup.item(4)->text(), QStringLiteral("bash  Terminal"));
        QCOMPARE(popup.item(4)->toolTip(), QStringLiteral("Terminal"));
        QCOMPARE(popup.item(1)->text(), QStringLiteral("src/a.cpp"));
        QCOMPARE(popup.item(1)->toolTip(), QStringLiteral("src/a.cpp"));
        QCOMPARE(popup.item(0)->flags(), Qt::NoItemFlags);
        QVERIFY(popup.item(0)->font().bold());
        QCOMPARE(popup.item(0)->foreground().color(), QColor(0x8a, 0x89, 0x83));
        QCOMPARE(popup.item(0)->text(), QStringLiteral("Files"));

        // Going back from row 1 skips header 0 and wraps to row 4; going on from row 4 wraps to
        // row 1. The next two steps go 1, 2, 4, passing over header 3.
        QVERIFY(popup.selectPrevious());
        QCOMPARE(popup.currentRow(), 4);
        QVERIFY(popup.selectNext());
        QCOMPARE(popup.currentRow(), 1);
        QVERIFY(popup.selectNext());
        QVERIFY(popup.selectNext());
        QCOMPARE(popup.currentRow(), 4);
        QCOMPARE(popup.currentEntry().path, QStringLiteral("t1"));
    }

    void clicks()
    {
        MentionPopup popup;
        popup.showEntries(sample(), kAnchor, 300);
        QVERIFY(UiTestKit::waitExposed(&popup));
        QSignalSpy activated(&popup, &MentionPopup::entryActivated);
        // A click on a header must neither report an entry nor close the popup, so the file click
        // below can use the same open popup.
        const QRect headerRect = popup.visualItemRect(popup.item(3));
        QTest::mouseClick(popup.viewport(), Qt::LeftButton, {}, headerRect.center());
        QCOMPARE(activated.count(), 0);
        QVERIFY(popup.isOpen());
        const QRect fileRect = popup.visualItemRect(popup.item(2));
        QTest::mouseClick(popup.viewport(), Qt::LeftButton, {}, fileRect.center());
        QCOMPARE(activated.count(), 1);
        QCOMPARE(activated.first().first().value<MentionEntry>().label, QStringLiteral("src/b.cpp"));
        QVERIFY(!popup.isOpen());
        // Closing by a choice also empties the list, so the signal has to carry the entry itself
        // rather than a row number.
        QCOMPARE(popup.count(), 0);
    }

    void returnWithoutCurrentRow()
    {
        QPlainTextEdit editor;
        MentionPopup popup;
        popup.setEditor(&editor);
        popup.showEntries(sample(), kAnchor, 300);
        // Takes the selection away while rows are still listed, a state in which Return has
        // nothing to activate and must leave the popup open.
        popup.setCurrentRow(-1);
        QSignalSpy activated(&popup, &MentionPopup::entryActivated);
        QTest::keyClick(&popup, Qt::Key_Return);
        QCOMPARE(activated.count(), 0);
        QVERIFY(popup.isOpen());
        QVERIFY(!popup.activateCurrent());
    }

    // The heights fit rows times 22 plus 10: three rows give 66 + 10 = 76, and 274 is 12 × 22 +
    // 10, so twenty rows do not all count. Tall rows stop at 280, rows of 12 count as 22, and the
    // width is held between 280 and 520.
    void size_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("rowHeight");
        QTest::addColumn<int>("width");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("twenty rows of 22") << 20 << 22 << 300 << QSize(300, 274);
        QTest::newRow("rows of 40 capped") << 20 << 40 << 300 << QSize(300, 280);
        QTest::newRow("three rows") << 3 << 22 << 300 << QSize(300, 76);
        QTest::newRow("short rows count as 22") << 3 << 12 << 300 << QSize(300, 76);
        QTest::newRow("wide") << 3 << 22 << 600 << QSize(520, 76);
        QTest::newRow("narrow") << 3 << 22 << 100 << QSize(280, 76);
    }
    void size()
    {
        QFETCH(int, rows);
        QFETCH(int, rowHeight);
        QFETCH(int, width);
        QFETCH(QSize, expected);
        MentionPopup popup;
        // The view does not take ownership of a delegate, so the popup is made its parent. It is
        // set before showEntries so that the rows are measured with it.
        popup.setItemDelegate(new FixedRowDelegate(rowHeight, &popup));
        QList<MentionEntry> entries;
        for (int i = 0; i < rows; ++i)
            entries.append(entry(MentionEntry::File, QStringLiteral("f%1").arg(i)));
        popup.showEntries(entries, kAnchor, width);
        QCOMPARE(popup.size(), expected);
    }

    void opensAboveNearTheBottom()
    {
        MentionPopup popup;
        const QRect screen = popup.screen()->availableGeometry();
        const QRect anchor(300, screen.bottom() - 40, 2, 18);
        popup.showEntries(sample(), anchor, 300);
        // QRect::bottom() is the last pixel row inside the rectangle, hence the extra 1: six free
        // pixel rows remain between the popup and the anchor.
        QCOMPARE(popup.geometry().bottom(), anchor.top() - 6 - 1);
    }

    void lettersReachTheEditor()
    {
        QPlainTextEdit editor;
        editor.setPlainText(QStringLiteral("fix @sr"));
        // setPlainText leaves the cursor at the start, where the typed letter would land in front
        // of "fix".
        editor.moveCursor(QTextCursor::End);
        MentionPopup popup;
        popup.setEditor(&editor);
        popup.showEntries(sample(), kAnchor, 300);
        QTest::keyClick(&popup, Qt::Key_C);
        QCOMPARE(editor.toPlainText(), QStringLiteral("fix @src"));
        // Down is used up by the popup, moving from row 1 to row 2, while the letter before it was
        // passed on to the editor.
        QTest::keyClick(&popup, Qt::Key_Down);
        QCOMPARE(popup.currentRow(), 2);
        QCOMPARE(editor.toPlainText(), QStringLiteral("fix @src"));
    }

    void outsidePressCloses()
    {
        QWidget window;
        window.resize(500, 300);
        auto *editor = new QPlainTextEdit(&window);
        editor->setGeometry(10, 10, 300, 100);
        auto *other = new QWidget(&window);
        other->setGeometry(10, 150, 300, 100);
        window.show();
        QVERIFY(UiTestKit::waitExposed(&window));
        MentionPopup popup(&window);
        popup.setEditor(editor);
        popup.showEntries(sample(), QRect(window.mapToGlobal(QPoint(20, 30)), QSize(2, 18)), 300);
        // The editor belongs to the popup's work, so a press on its viewport keeps the popup open;
        // a press on the sibling widget closes it.
        QTest::mousePress(editor->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mouseRelease(editor->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(popup.isOpen());
        QTest::mousePress(other, Qt::LeftButton, {}, QPoint(5, 90));
        QVERIFY(!popup.isOpen());
    }
};

Q_DECLARE_METATYPE(MentionEntry)

VORLIX_UI_TEST_MAIN(TestMentionPopup)
#include "tst_mention_popup.moc"
