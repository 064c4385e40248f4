// Real input on the editor area's tabs: a mouse drag reorders two tabs, a middle click closes
// a clean tab, and the close button of a dirty editor brings up the save question.

#include "AreaTestKit.h"


#include <QToolButton>

using namespace AreaTestKit;
using namespace EditorTestKit;

namespace {

using Window = AreaWindow;

} // namespace

// Every test opens a window over an editor area, works its tabs with the system pointer through
// xdotool, and then checks the tab ids of group 0. xdotool input arrives from outside the process,
// so the outcome is polled for up to five seconds instead of being read at once. Where requireX11
// reports false, a test returns before it builds a window.
class TestEditorTabsX11 : public QObject
{
    Q_OBJECT

private slots:
    void init() { resetPrefs(); }

    void dragReorders()
    {
        if (!UiTestKit::requireX11())
            return;
        Window w;
        openPlain(*w.area, QStringLiteral("url:a"));
        openPlain(*w.area, QStringLiteral("url:b"));
        QVERIFY(w.show());
        QCOMPARE(ids(group(*w.area, 0)), (QStringList{"welcome", "url:a", "url:b"}));
        const QPoint from = w.tabCentre(1);
        // Tab 0 is the welcome tab, so the drag starts on url:a and ends a third of a tab width
        // past the centre of url:b. For a tab 90 pixels wide that is 30 pixels beyond the middle.
        const QPoint to = w.bar()->mapToGlobal(w.bar()->tabRect(2).center() + QPoint(w.bar()->tabRect(2).width() / 3, 0));
        QVERIFY(moveTo(from));
        QVERIFY(xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
        QTest::qWait(50);
        // Eight equal moves with pauses give the tab bar a series of move events to follow, where
        // one jump would give it a single one. Over 160 pixels a step is 20, and step 8 lands
        // exactly on the target.
        for (int step = 1; step <= 8; ++step) {
            QVERIFY(moveTo(from + (to - from) * step / 8));
            QTest::qWait(20);
        }
        QVERIFY(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
        QTRY_COMPARE_WITH_TIMEOUT(ids(group(*w.area, 0)), (QStringList{"welcome", "url:b", "url:a"}), 5000);
    }

    void middleClickClosesCleanTab()
    {
        if (!UiTestKit::requireX11())
            return;
        Workspace ws;
        Window w;
        FileEditorWidget *editor = openEditor(*w.area, ws.write(QStringLiteral("clean.txt"), "a"));
        QVERIFY(editor);
        QVERIFY(w.show());
        // Index 1 is the file's tab. Its text was not edited, so no answer to a save question is
        // armed here.
        QVERIFY(moveTo(w.tabCentre(1)));
        QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("2")}));
        QTRY_COMPARE_WITH_TIMEOUT(ids(group(*w.area, 0)), QStringList{"welcome"}, 5000);
    }

    void closeButtonOfDirtyEditorAsks()
    {
        if (!UiTestKit::requireX11())
            return;
        Workspace ws;
        Window w;
        FileEditorWidget *editor = openEditor(*w.area, ws.write(QStringLiteral("dirty.txt"), "a"));
        viewOf(editor)->insertPlainText(QStringLiteral("b"));
        QVERIFY(editor->isDirty());
        QVERIFY(w.show());
        QToolButton *close = nullptr;
        // Which side of a tab carries its close button depends on the style, so both are looked
        // at.
        for (auto side : {QTabBar::LeftSide, QTabBar::RightSide}) {
            if (auto *button = qobject_cast<QToolButton *>(w.bar()->tabButton(1, side)))
                close = button;
        }
        QVERIFY(close);
        UiTestKit kit;
        // The answer is armed before the click because the box is modal. Cancel must keep the
        // editor, hence two tabs at the end.
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::Cancel);
        QVERIFY(moveTo(close->mapToGlobal(close->rect().center())));
        QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
        QTRY_VERIFY_WITH_TIMEOUT(box->seen, 5000);
        QCOMPARE(box->title, QStringLiteral("Unsaved changes"));
        QCOMPARE(box->text, QStringLiteral("Save changes to dirty.txt?"));
        QCOMPARE(ids(group(*w.area, 0)).size(), 2);
    }
};

VORLIX_UI_TEST_MAIN(TestEditorTabsX11)
#include "tst_editor_tabs_x11.moc"
