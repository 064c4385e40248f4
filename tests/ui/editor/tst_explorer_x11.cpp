// Real input on the explorer beside an editor area, wired as the window wires them: a double
// click opens a file's tab, typing marks it dirty and saving writes it; a click on a
// folder's expander lists the folder.

#include "AreaTestKit.h"
#include "EditorRoad.h"
#include "ExplorerTestKit.h"
#include "../workbench/X11TestKit.h"

#include <memory>

using namespace EditorTestKit;
using namespace ExplorerTestKit;

using X11TestKit::clickOnScreen;

namespace {

// Holds the window with the explorer and the editor area. The parts start out on a null explorer
// and can be used only after open() has returned true.
struct Road
{
    std::unique_ptr<QWidget> window;
    EditorRoad road;
    Parts parts{nullptr};

    // Builds the window, then shows it and waits until it is on screen, since real clicks need a
    // mapped window. It is activated last so that typed keys can reach it.
    bool open()
    {
        road = EditorRoad::build(EditorTestKit::windowServices(), EditorTestKit::documents());
        window.reset(road.window);
        parts = Parts(road.explorer);
        window->resize(900, 500);
        window->show();
        if (!UiTestKit::waitExposed(window.get()))
            return false;
        window->activateWindow();
        return true;
    }
    // The row's rectangle is in viewport coordinates while the click goes to the screen, hence the
    // mapping. The row must already be laid out; callers wait for a valid rectangle first.
    QPoint rowCentre(const QString &path) const
    {
        ExplorerTreeView *tree = parts.tree();
        return tree->viewport()->mapToGlobal(tree->visualRect(parts.rowOf(path)).center());
    }
};

} // namespace

class TestExplorerX11 : public QObject
{
    Q_OBJECT

private slots:
    // Input passes through the X server and arrives some time later, so every effect of a click or
    // a key is polled with a timeout.
    void openEditSave()
    {
        if (!UiTestKit::requireX11())
            return;
        AreaTestKit::resetPrefs();
        Workspace ws;
        const QString path = ws.write(QStringLiteral("notes.txt"), "hello\n");
        Road r;
        QVERIFY(r.open());
        QVERIFY(r.parts.waitListed(ws.root()));
        QTRY_VERIFY(r.parts.tree()->visualRect(r.parts.rowOf(path)).isValid());

        QVERIFY(clickOnScreen(r.rowCentre(path), 2));
        const QString pageId = EditorArea::filePageId(path);
        QTRY_COMPARE_WITH_TIMEOUT(r.road.area->currentPageId(), pageId, 5000);
        auto *page = qobject_cast<FileEditorWidget *>(r.road.area->activeTabs()->currentWidget());
        QVERIFY(page);
        // The text has to be in place before typing, or the load could still replace it.
        QVERIFY(waitLoaded(page));
        CodeEditorView *view = viewOf(page);
        // A new QTextCursor stands at position 0, so the click lands at the start of the text.
        QVERIFY(clickOnScreen(view->viewport()->mapToGlobal(view->cursorRect(QTextCursor(view->document())).center())));
        // xdotool types into whatever has the focus, so the view must have it before the first
        // key.
        QTRY_VERIFY_WITH_TIMEOUT(view->hasFocus(), 5000);
        QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                         QStringLiteral("abc")}));
        QTRY_VERIFY_WITH_TIMEOUT(page->documentText().contains(QStringLiteral("abc")), 5000);
        EditorTabWidget *tabs = AreaTestKit::group(*r.road.area, 0);
        const int index = tabs->indexOf(page);
        QTRY_VERIFY_WITH_TIMEOUT(tabs->editorTabBar()->isTabDirty(index), 5000);

        QVERIFY(r.road.area->saveCurrentFile());
        QTRY_COMPARE_WITH_TIMEOUT(readFile(path), page->documentText().toUtf8(), 5000);
        // The comparison above would also hold if neither side had the typed text; this makes sure
        // that it was written.
        QVERIFY(readFile(path).contains("abc"));
        QTRY_VERIFY_WITH_TIMEOUT(!tabs->editorTabBar()->isTabDirty(index), 5000);
    }

    void expanderListsFolder()
    {
        if (!UiTestKit::requireX11())
            return;
        Workspace ws;
        ws.write(QStringLiteral("lib/inner.txt"), "x");
        ws.write(QStringLiteral("top.txt"), "y");
        const QString folder = ws.path(QStringLiteral("lib"));
        Road r;
        QVERIFY(r.open());
        QVERIFY(r.parts.waitListed(ws.root()));
        ExplorerTreeView *tree = r.parts.tree();
        QTRY_VERIFY(tree->visualRect(r.parts.rowOf(folder)).isValid());
        QVERIFY(!tree->isExpanded(r.parts.rowOf(folder)));

        const QRect row = tree->visualRect(r.parts.rowOf(folder));
        // The rectangle of a row begins after its indentation, and the expander lies in the step
        // just left of it. With a left edge at 20 and an indentation of 20, the click goes to x =
        // 10.
        const QPoint expander(row.left() - tree->indentation() / 2, row.center().y());
        QVERIFY(clickOnScreen(tree->viewport()->mapToGlobal(expander)));
        QTRY_VERIFY_WITH_TIMEOUT(tree->isExpanded(r.parts.rowOf(folder)), 5000);
        // Expanding alone is not enough: the folder's content is listed on demand, so the test
        // waits for it before comparing rows.
        QVERIFY(r.parts.waitListed(folder));
        QTRY_COMPARE_WITH_TIMEOUT(r.parts.shown(folder), QStringList{"inner.txt"}, 5000);
        // Nothing was opened on the way.
        QVERIFY(!r.road.area->currentPageId().startsWith(QStringLiteral("file:")));
    }
};

VORLIX_UI_TEST_MAIN(TestExplorerX11)
#include "tst_explorer_x11.moc"
