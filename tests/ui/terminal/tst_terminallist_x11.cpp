// The terminal list in the whole window under a real X server, driven by the pointer: the
// hover preview beside a row and gone when the pointer leaves, the row menu on a right click,
// and a middle click that hides the row's tab and a second one that shows it again.
#include "UiTestKit.h"
#include "../workbench/X11TestKit.h"

#include "app/VorlixApp.h"
#include "settings/AppSettings.h"
#include "terminal/MemoryPtyBackend.h"
#include "terminal/TerminalSession.h"
#include "terminal/TerminalSessionService.h"
#include "ui/terminal/TerminalListWidget.h"
#include "ui/terminal/TerminalPreviewPopup.h"
#include "ui/workbench/MainWindow.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

using namespace X11TestKit;

namespace {

QWidget *rowOf(TerminalListWidget *list, const QString &id)
{
    for (QFrame *frame : list->findChildren<QFrame *>()) {
        if (frame->property("sessionId").toString() == id)
            return frame;
    }
    return nullptr;
}

QPoint centreOf(QWidget *widget)
{
    return widget->mapToGlobal(QPoint(widget->width() / 3, widget->height() / 2));
}

} // namespace

class TestTerminalListX11 : public QObject
{
    Q_OBJECT
private slots:
    void pointerOnTheRows()
    {
        if (!UiTestKit::requireX11())
            return;
        UiTestKit kit;
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        VorlixApp *app = UiTestKit::app();
        UiTestKit::settings()->setPreference(QStringLiteral("window_restoration"), QStringLiteral("empty"));
        UiTestKit::settings()->setPrimarySideVisible(true);
        app->workspaceService()->open(QDir(folder.path()).canonicalPath());
        QVERIFY(app->workspaceService()->isOpen());
        TerminalSessionService *service = app->terminalSessions();
        service->setLocalBackendFactory([] { return new MemoryPtyBackend; });

        MainWindow window;
        window.setGeometry(40, 40, 1200, 700);
        window.show();
        QVERIFY(UiTestKit::waitExposed(&window));
        window.newTerminal();
        window.newTerminal();
        QCOMPARE(service->sessions().size(), 2);
        auto *list = window.findChild<TerminalListWidget *>();
        QVERIFY(list);
        QTRY_VERIFY(list->isVisible());
        const QString id = service->sessions().first()->id();
        QWidget *row = rowOf(list, id);
        QVERIFY(row);
        QTRY_COMPARE(row->objectName(), QStringLiteral("terminalSessionRow"));
        TerminalPreviewPopup *popup = list->previewPopup();

        // Resting on the row shows the card beside it.
        QVERIFY(xdotool(QStringList{"mousemove", "--sync"} + xy(centreOf(row))));
        QTRY_VERIFY_WITH_TIMEOUT(popup->isVisible(), 5000);
        QCOMPARE(popup->session(), service->session(id));
        QVERIFY(popup->geometry().left() >= row->mapToGlobal(QPoint(row->width(), 0)).x());
        QVERIFY(!popup->geometry().contains(QCursor::pos()));

        // Away from the row it goes.
        QVERIFY(xdotool(QStringList{"mousemove", "--sync"} + xy(window.mapToGlobal(QPoint(900, 400)))));
        QTRY_VERIFY_WITH_TIMEOUT(!popup->isVisible(), 5000);

        // A right click opens the row's menu.
        QVERIFY(xdotool(QStringList{"mousemove", "--sync"} + xy(centreOf(row))));
        MenuRecord *menu = kit.answerNextMenu(QString());
        QVERIFY(xdotoolLive({"click", "3"}));
        QTRY_VERIFY_WITH_TIMEOUT(menu->seen, 5000);
        QVERIFY(!menu->entries.isEmpty());
        QCOMPARE(menu->entries.first().text, QStringLiteral("Focus tab"));
        QVERIFY(!popup->isVisible());

        // A middle click hides the tab, a second one shows it again.
        auto *chip = row->findChild<QLabel *>(QStringLiteral("terminalSessionChip"));
        QVERIFY(chip && chip->isHidden());
        QVERIFY(xdotoolLive({"click", "2"}));
        QTRY_VERIFY_WITH_TIMEOUT(chip->isVisible() && chip->text() == QLatin1String("Hidden"), 5000);
        QVERIFY(xdotoolLive({"click", "2"}));
        QTRY_VERIFY_WITH_TIMEOUT(chip->isHidden(), 5000);
        QTRY_VERIFY(row->objectName() != QLatin1String("terminalSessionRowHidden"));

        service->closeAll();
        service->setLocalBackendFactory({});
    }
};

VORLIX_UI_TEST_MAIN(TestTerminalListX11)

#include "tst_terminallist_x11.moc"
