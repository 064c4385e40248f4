// The tab menu with real mouse input: a right click on a tab opens its menu and "Split Right"
// clicked in it splits the area; the overflow button opens the menu of the current tab.

#include "AreaTestKit.h"

#include <QApplication>
#include <QMenu>
#include <QToolButton>

using namespace AreaTestKit;
using namespace EditorTestKit;

namespace {

// Wide enough for the desktop layout, where "Split Right" is offered.
using Window = AreaWindow;

// What the mouse did in the menu.
struct MenuClick
{
    bool seen = false;
    bool clicked = false;
    QStringList entries;
};

// When the next popup menu shows, clicks the entry with `text` with the mouse. The menu's own
// event loop runs meanwhile, so this polls from a timer of its own.
std::shared_ptr<MenuClick> clickWhenShown(const QString &text)
{
    auto result = std::make_shared<MenuClick>();
    auto *timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(25);
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, result, text, tries] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible()) {
            if (++*tries >= 400)
                timer->deleteLater();
            return;
        }
        timer->stop();
        timer->deleteLater();
        result->seen = true;
        QAction *target = nullptr;
        for (QAction *action : menu->actions()) {
            if (action->isSeparator())
                continue;
            result->entries << action->text();
            if (action->text() == text && action->isEnabled())
                target = action;
        }
        if (!target) {
            menu->close();
            return;
        }
        const QPoint at = menu->mapToGlobal(menu->actionGeometry(target).center());
        result->clicked = moveTo(at) && xdotool({QStringLiteral("click"), QStringLiteral("1")});
        if (!result->clicked)
            menu->close();
    });
    timer->start();
    return result;
}

} // namespace

class TestEditorTabMenuX11 : public QObject
{
    Q_OBJECT

private slots:
    void init() { resetPrefs(); }

    void rightClickThenSplitRight()
    {
        if (!UiTestKit::requireX11())
            return;
        Window w;
        openPlain(*w.area, QStringLiteral("url:https://a.example"));
        openPlain(*w.area, QStringLiteral("url:https://b.example"));
        QVERIFY(w.show());
        const int index = w.area->locatePage(QStringLiteral("url:https://a.example")).index;
        std::shared_ptr<MenuClick> click = clickWhenShown(QStringLiteral("Split Right"));
        QVERIFY(moveTo(w.bar()->mapToGlobal(w.bar()->tabRect(index).center())));
        QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("3")}));
        QTRY_VERIFY_WITH_TIMEOUT(click->seen, 5000);
        QVERIFY(click->entries.contains(QStringLiteral("Split Right")));
        QVERIFY(click->clicked);
        QTRY_VERIFY_WITH_TIMEOUT(w.area->isSplit(), 5000);
        // The right-clicked tab moved into the new group on the right.
        QCOMPARE(ids(group(*w.area, 1)), QStringList{"url:https://a.example"});
        QCOMPARE(w.area->findChild<QSplitter *>(QStringLiteral("editorSplit"))->orientation(), Qt::Horizontal);
    }

    void overflowButtonOpensMenuOfCurrentTab()
    {
        if (!UiTestKit::requireX11())
            return;
        Window w;
        openPlain(*w.area, QStringLiteral("url:https://a.example"));
        openPlain(*w.area, QStringLiteral("url:https://b.example"));
        // The current tab is pinned, so its menu offers "Unpin"; the others would offer "Pin".
        EditorTabWidget *tabs = group(*w.area, 0);
        tabs->setCurrentIndex(w.area->locatePage(QStringLiteral("url:https://a.example")).index);
        w.area->togglePinActiveTab();
        QVERIFY(w.show());
        auto *button = tabs->findChild<QToolButton *>(QStringLiteral("tabOverflowButton"));
        QVERIFY(button);
        QCOMPARE(button->text(), QStringLiteral("\u22EF"));
        std::shared_ptr<MenuClick> click = clickWhenShown(QStringLiteral("Unpin"));
        QVERIFY(moveTo(button->mapToGlobal(button->rect().center())));
        QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
        QTRY_VERIFY_WITH_TIMEOUT(click->seen, 5000);
        QVERIFY(click->entries.contains(QStringLiteral("Unpin")));
        QVERIFY(click->clicked);
        const int index = w.area->locatePage(QStringLiteral("url:https://a.example")).index;
        QTRY_VERIFY_WITH_TIMEOUT(!tabs->editorTabBar()->isTabPinned(index), 5000);
        QCOMPARE(w.area->currentPageId(), QStringLiteral("url:https://a.example"));
    }
};

VORLIX_UI_TEST_MAIN(TestEditorTabMenuX11)
#include "tst_editor_tab_menu_x11.moc"
