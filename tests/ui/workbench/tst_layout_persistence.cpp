// The window's saved layout: the sizes of a restore, the debounced saves of a drag and
// what is never saved, the geometry on close and the SSH shutdown before it, the fitting
// of dialogs onto the 1366 x 768 screen, and the title-bar chrome from the preferences.

#include "fakes/FakeSshServices.h"
#include "LayoutTestKit.h"
#include "UiTestKit.h"

#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "ui/workbench/MainWindow.h"

#include <QCursor>
#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>

using namespace LayoutTestKit;

namespace {

// Twenty moves of the first handle, ending with the side panel at `finalSize`.
void drag(QSplitter *splitter, int finalSize)
{
    // Counts down so that the width climbs to its goal: for a `finalSize` of 320 the panel passes
    // 301, 302 and so on up to 320.
    for (int step = 19; step >= 0; --step) {
        QList<int> sizes = splitter->sizes();
        const int side = finalSize - step;
        // The neighbour takes the difference before `sizes[0]` is overwritten, which keeps the
        // total unchanged: from 260 and 592 to a side of 301, the middle becomes 551. In the other
        // order the difference would always be 0.
        sizes[1] += sizes[0] - side;
        sizes[0] = side;
        splitter->setSizes(sizes);
        // `setSizes` does not emit `splitterMoved`, so each step emits it by hand, as a mouse drag
        // would.
        emit splitter->splitterMoved(side, 1);
    }
}

// Notes, at the moment the remote workspace closes, whether the geometry was saved yet.
class WatchingRemoteFolders : public FakeSshRemoteFolderService
{
public:
    // Both pointers are borrowed from the test and must outlive the service. `before` is a
    // pointer, not a copy, because the test assigns a new value to it after the service is built.
    WatchingRemoteFolders(QStringList *calls, const QByteArray *before)
        : FakeSshRemoteFolderService(calls)
        , m_calls(calls)
        , m_before(before)
    {
    }
    void closeRemote() override
    {
        FakeSshRemoteFolderService::closeRemote();
        // Stored geometry still equal to `*m_before` means that the close has not written yet. The
        // note follows the base call, so it lands behind that call's own entry in the shared list.
        m_calls->append(UiTestKit::settings()->windowGeometry() == *m_before
                            ? QStringLiteral("geometry unsaved")
                            : QStringLiteral("geometry saved"));
    }

private:
    QStringList *m_calls;
    const QByteArray *m_before;
};

// A widget that is never shown is enough to get a blob in Qt's own geometry format, which the
// window can then restore as a stored one.
QByteArray geometryOf(int width, int height)
{
    QWidget probe;
    probe.resize(width, height);
    return probe.saveGeometry();
}

} // namespace

class TestLayoutPersistence : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this pair around each test and each data row, and `cleanup` also after a
    // failure, so a preference set by one row does not reach the next.
    void init() { resetLayoutSettings(); }
    void cleanup() { resetLayoutSettings(); }

    void restoreSizes_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QList<int>>("sides");
        QTest::addColumn<QList<int>>("heights");
        QTest::newRow("1180 wide") << 1180 << 760 << QList<int>{260, 592, 280} << QList<int>{500, 180};
        // Compact keeps the restored sizes: the floors show.
        QTest::newRow("small window") << 700 << 500 << QList<int>{260, 420, 280} << QList<int>{320, 180};
    }
    void restoreSizes()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QList<int>, sides);
        QFETCH(QList<int>, heights);
        UiTestKit kit;
        settings()->setAuxiliarySideVisible(true);
        settings()->setBottomPanelVisible(true);
        MainWindow window(VorlixApp::instance()->windowServices());
        Parts parts(window);
        QVERIFY(parts.complete());
        // Has to come before the restore, as the middle size depends on the window's width: 592 at
        // 1180, but 420 at 700.
        window.resize(width, height);
        window.restoreWorkbenchLayout();
        QCOMPARE(givenSizes(parts.workbench), sides);
        if (height < 560)
            QCOMPARE(givenSizes(parts.center), heights);
    }

    void dragSavesOnce()
    {
        UiTestKit kit;
        settings()->setAuxiliarySideVisible(true);
        MainWindow window(VorlixApp::instance()->windowServices());
        Parts parts(window);
        QVERIFY(showAt(window, 1180));
        QCOMPARE(parts.persistTimer->interval(), 400);
        QVERIFY(parts.persistTimer->isSingleShot());
        // Showing the window may have started the timer. The spy is created once it has run out,
        // so it counts writes of the drag alone.
        QTRY_VERIFY(!parts.persistTimer->isActive());
        QSignalSpy writes(settings(), &AppSettings::layoutGeometryChanged);
        drag(parts.workbench, 320);
        // The twenty moves leave one pending save and nothing written; the single write follows
        // when the 400 ms have passed.
        QVERIFY(parts.persistTimer->isActive());
        QCOMPARE(writes.count(), 0);
        QTRY_COMPARE(writes.count(), 1);
        QCOMPARE(settings()->primarySideWidth(), 320);
        QCOMPARE(settings()->auxiliarySideWidth(), 280);
        // Waits for the timer to rest and counts again, which would catch a save that sets off
        // another one.
        QTRY_VERIFY(!parts.persistTimer->isActive());
        QCOMPARE(writes.count(), 1);
    }

    void sizesNotSaved_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("layout");
        QTest::newRow("compact window") << 800 << "remember";
        QTest::newRow("default layout") << 1180 << "default";
    }
    // Drags to 400, then lets both occasions for a save pass, the timer running out and the close.
    // A second window then has to start from 260 again.
    void sizesNotSaved()
    {
        QFETCH(int, width);
        QFETCH(QString, layout);
        settings()->setPreference(QStringLiteral("window_layout"), layout);
        {
            UiTestKit kit;
            MainWindow window(VorlixApp::instance()->windowServices());
            Parts parts(window);
            QVERIFY(showAt(window, width));
            QSignalSpy writes(settings(), &AppSettings::layoutGeometryChanged);
            drag(parts.workbench, 400);
            QTRY_VERIFY(!parts.persistTimer->isActive());
            window.close();
            QCOMPARE(writes.count(), 0);
            QCOMPARE(settings()->primarySideWidth(), 260);
        }
        // The first kit and window ended with the block above, so the width of this window can
        // only come from the settings.
        UiTestKit kit;
        MainWindow next(VorlixApp::instance()->windowServices());
        Parts parts(next);
        next.resize(1180, 760);
        // This window is never shown, so the mode is applied by hand, after the resize that gives
        // it the desktop width.
        next.applyWorkbenchMode(WorkbenchLayout::Desktop, true);
        QCOMPARE(givenSizes(parts.workbench).value(0), 260);
    }

    // A hidden widget counts as 0 in `QSplitter::sizes()`. A close that stored this figure would
    // lose the 300 of the drag.
    void hiddenSideKeepsLastWidth()
    {
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        Parts parts(window);
        QVERIFY(showAt(window, 1180));
        drag(parts.workbench, 300);
        QTRY_COMPARE(settings()->primarySideWidth(), 300);
        settings()->setPrimarySideVisible(false);
        QTRY_VERIFY(parts.side->isHidden());
        window.close();
        QCOMPARE(settings()->primarySideWidth(), 300);
    }

    // With `empty` the stored 900 x 600 is neither used, as the window opens at 1180 x 760, nor
    // overwritten by the resize, the maximising or the close.
    void emptyRestoration()
    {
        UiTestKit kit;
        const QByteArray stored = geometryOf(900, 600);
        settings()->setWindowGeometry(stored);
        settings()->setPreference(QStringLiteral("window_restoration"), QStringLiteral("empty"));
        MainWindow window(VorlixApp::instance()->windowServices());
        QCOMPARE(window.size(), QSize(1180, 760));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.resize(1000, 700);
        window.setWindowState(Qt::WindowMaximized);
        // Longer than the 400 ms of the save timer, so a pending save would have happened before
        // the close.
        QTest::qWait(450);
        window.close();
        QCOMPARE(settings()->windowGeometry(), stored);
    }

    void closeSavesAndShutsDownSsh()
    {
        UiTestKit kit;
        QByteArray before = geometryOf(900, 600);
        settings()->setWindowGeometry(before);
        QStringList calls;
        // All the fakes write to the same list, which makes the order of calls across the services
        // visible. They are put in before the window is handed its services.
        kit.replace<SshFsMountService>(std::make_unique<FakeSshFsMountService>(&calls));
        kit.replace<SshPortForwardService>(std::make_unique<FakeSshPortForwardService>(&calls));
        kit.replace<SshRemoteFolderService>(std::make_unique<WatchingRemoteFolders>(&calls, &before));
        kit.replace<SshTunnelService>(std::make_unique<FakeSshTunnelService>(&calls));
        MainWindow window(VorlixApp::instance()->windowServices());
        Parts parts(window);
        QCOMPARE(window.size(), QSize(900, 600));
        window.resize(1180, 760);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Activating the window brings one retry. It is awaited and cleared here, so that the list
        // compared later holds only what the close did.
        QTRY_COMPARE(calls, QStringList{QStringLiteral("retryIfNeeded")});
        calls.clear();

        // Sizes taken without a drag are saved by the close.
        QSignalSpy writes(settings(), &AppSettings::layoutGeometryChanged);
        QList<int> sizes = parts.workbench->sizes();
        // Moves 50 from the middle to a side of 260, without the `splitterMoved` that `drag`
        // emits.
        sizes[1] += sizes[0] - 310;
        sizes[0] = 310;
        parts.workbench->setSizes(sizes);
        window.resize(1100, 760);
        QTRY_COMPARE(window.width(), 1100);
        // Only the close may save from here on.
        parts.persistTimer->stop();
        // Read again after the resize, since the watching service compares against this variable
        // at the time of the close.
        before = settings()->windowGeometry();
        // Needed for the order check below: if the stored geometry already matched the window's,
        // `geometry unsaved` would be noted whether or not the close had saved first.
        QVERIFY(before != window.saveGeometry());
        window.close();
        QCOMPARE(calls, (QStringList{QStringLiteral("unmountAll"), QStringLiteral("stopAll"),
                                     QStringLiteral("closeRemote"),
                                     QStringLiteral("geometry unsaved")}));
        QCOMPARE(settings()->windowGeometry(), window.saveGeometry());
        QCOMPARE(settings()->primarySideWidth(), 310);
        QCOMPARE(writes.count(), 1);
    }

    void dialogFitsScreen()
    {
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        // Without a parent and without a call for it, the dialog is still fitted when shown: 2000
        // x 1500 becomes the screen less 24 each way, 1366 - 24 = 1342 and 768 - 24 = 744.
        QDialog dialog;
        dialog.resize(2000, 1500);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QRect area = dialog.screen()->availableGeometry();
        QCOMPARE(area.size(), QSize(1366, 768));
        QCOMPARE(dialog.size(), QSize(1342, 744));
        QVERIFY(area.contains(dialog.geometry()));
    }

    void edgeCursorComesAndGoes()
    {
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(showAt(window, 1000, 600));
        // `overrideCursor()` is null while no override is set; -1 stands for that, as no cursor
        // shape has this value.
        const auto shape = [] {
            const QCursor *cursor = QGuiApplication::overrideCursor();
            return cursor ? int(cursor->shape()) : -1;
        };
        // In a window of 1000 x 600 this point is 3 from the right edge. The next ones lie in the
        // bottom left corner and at the bottom edge; 3 from the top, no resize cursor appears.
        QTest::mouseMove(window.windowHandle(), QPoint(997, 300));
        QCOMPARE(shape(), int(Qt::SizeHorCursor));
        QTest::mouseMove(window.windowHandle(), QPoint(2, 597));
        QCOMPARE(shape(), int(Qt::SizeBDiagCursor));
        QTest::mouseMove(window.windowHandle(), QPoint(500, 597));
        QCOMPARE(shape(), int(Qt::SizeVerCursor));
        QTest::mouseMove(window.windowHandle(), QPoint(500, 3));
        QCOMPARE(shape(), -1);
        // A modal dialog over the window takes the cursor back at once.
        QTest::mouseMove(window.windowHandle(), QPoint(997, 597));
        QCOMPARE(shape(), int(Qt::SizeFDiagCursor));
        QDialog dialog(&window);
        dialog.setWindowModality(Qt::WindowModal);
        dialog.show();
        QTRY_COMPARE(shape(), -1);
        dialog.close();
        // While maximised no edge resizes.
        window.showMaximized();
        QTRY_VERIFY(window.isMaximized());
        // Only 2 from the right edge, where a window of normal size would show the horizontal
        // resize cursor.
        QTest::mouseMove(window.windowHandle(), QPoint(window.width() - 2, 300));
        QCOMPARE(shape(), -1);
    }

    void chromeFromPreferences_data()
    {
        QTest::addColumn<QString>("preference");
        QTest::addColumn<bool>("value");
        QTest::newRow("title bar hidden") << "title_bar_visible" << false;
        QTest::newRow("pinned actions off") << "pinned_title_actions" << false;
        QTest::newRow("pinned actions on") << "pinned_title_actions" << true;
        QTest::newRow("reduced transparency") << "reduce_transparency" << true;
    }
    void chromeFromPreferences()
    {
        QFETCH(QString, preference);
        QFETCH(bool, value);
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        Parts parts(window);
        // Set by hand, so that the check below can see whether the preference clears it.
        window.setAttribute(Qt::WA_TranslucentBackground, true);
        // Changed after the window is built: the window must follow a preference while it is open.
        settings()->setPreference(preference, value);
        // Each flag departs from its usual value only in the row that names its preference. The
        // row `title bar hidden` gives false here, but leaves `pinned` true and `opaque` false.
        const bool titleBar = preference != QLatin1String("title_bar_visible") || value;
        const bool pinned = preference != QLatin1String("pinned_title_actions") || value;
        const bool opaque = preference == QLatin1String("reduce_transparency") && value;
        QCOMPARE(!parts.top->isHidden(), titleBar);
        QCOMPARE(parts.entry(QStringLiteral("&Settings..."))->isVisible(), pinned);
        QCOMPARE(parts.entry(QStringLiteral("New &Agent"))->isVisible(), pinned);
        QShortcut *shortcut = nullptr;
        for (QShortcut *candidate : window.findChildren<QShortcut *>()) {
            if (candidate->key() == QKeySequence(QStringLiteral("Ctrl+Shift+L")))
                shortcut = candidate;
        }
        QVERIFY(shortcut);
        // The shortcut is on exactly while the pinned entries are hidden.
        QCOMPARE(shortcut->isEnabled(), !pinned);
        QCOMPARE(window.testAttribute(Qt::WA_TranslucentBackground), !opaque);
        QCOMPARE(parts.side->autoFillBackground(), opaque);
        QCOMPARE(parts.aux->autoFillBackground(), opaque);
        // Turning it off again does not make the window translucent.
        if (opaque) {
            settings()->setPreference(preference, false);
            QVERIFY(!window.testAttribute(Qt::WA_TranslucentBackground));
        }
    }
};

VORLIX_UI_TEST_MAIN(TestLayoutPersistence)

#include "tst_layout_persistence.moc"
