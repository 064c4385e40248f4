// The window's layout for its width: the panel sizes of the desktop layout, the panels a
// compact window keeps, the hysteresis between the modes with their widget settings, the
// mobile pages and the way back, the View entries and listeners in each mode, and the
// slides of the side panels with their check marks.

#include "LayoutTestKit.h"
#include "UiTestKit.h"

#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "ui/workbench/MainWindow.h"

#include <QFile>
#include <QLayout>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace LayoutTestKit;

namespace {

// Decided by the parent and not by position on screen, so it does not depend on the window's
// geometry. Outside mobile the bar belongs to the workbench root instead.
bool barAtBottom(const Parts &parts)
{
    return parts.bar->parentWidget() == parts.centralRoot;
}

} // namespace

class TestLayoutModes : public QObject
{
    Q_OBJECT
private slots:
    // The settings object is shared by all tests here. Resetting before and after each test, data
    // rows included, keeps stored widths and visibility from reaching the next one.
    void init() { resetLayoutSettings(); }
    void cleanup() { resetLayoutSettings(); }

    void desktopSizes_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("storedSide");
        QTest::addColumn<int>("storedAux");
        QTest::addColumn<QList<int>>("given");
        // In both of the first two rows the three sizes add up to 1132, which leaves 48 of the
        // 1180 outside the splitter: 260 + 592 + 280 and 300 + 512 + 320. Wider sides are paid for
        // by the centre alone.
        QTest::newRow("both panels at 1180") << 1180 << "remember" << 260 << 280 << QList<int>{260, 592, 280};
        QTest::newRow("stored widths used") << 1180 << "remember" << 300 << 320 << QList<int>{300, 512, 320};
        // Here the sizes add up to 860, more than the window has: the centre stops at 320 and the
        // sides are not reduced.
        QTest::newRow("forced desktop at 600 keeps 320") << 600 << "remember" << 260 << 280
                                                         << QList<int>{260, 320, 280};
        QTest::newRow("default layout ignores stored widths") << 1180 << "default" << 400 << 500
                                                              << QList<int>{260, 592, 280};
    }
    void desktopSizes()
    {
        QFETCH(int, width);
        QFETCH(QString, layout);
        QFETCH(int, storedSide);
        QFETCH(int, storedAux);
        QFETCH(QList<int>, given);
        UiTestKit kit;
        // Settings are stored before the window is built, and the auxiliary panel is made visible
        // so that its size counts.
        settings()->setAuxiliarySideVisible(true);
        settings()->setPrimarySideWidth(storedSide);
        settings()->setAuxiliarySideWidth(storedAux);
        settings()->setPreference(QStringLiteral("window_layout"), layout);
        MainWindow window(VorlixApp::instance()->windowServices());
        Parts parts(window);
        QVERIFY(parts.complete());
        window.resize(width, 760);
        // The mode is applied directly, so the width does not choose it; that is how 600 can be
        // tested as desktop. The window is not shown, and the sizes checked are those from
        // givenSizes.
        window.applyWorkbenchMode(WorkbenchLayout::Desktop, true);
        QCOMPARE(givenSizes(parts.workbench), given);
        QCOMPARE(parts.mode(), QStringLiteral("desktop"));
    }

    void desktopSidesKeepTheirWidthOnScreen()
    {
        UiTestKit kit;
        settings()->setAuxiliarySideVisible(true);
        MainWindow window(VorlixApp::instance()->windowServices());
        Parts parts(window);
        QVERIFY(showAt(window, 1180));
        // The centre takes what the bar and the handles leave; the sides are exact.
        QTRY_COMPARE(parts.workbench->sizes().value(0), 260);
        QCOMPARE(parts.workbench->sizes().value(2), 280);
        // A lower bound is enough, since the exact width depends on the bar and the handles.
        QVERIFY(parts.workbench->sizes().value(1) > 500);
    }

    void compactPanels_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("auxShown");
        QTest::addColumn<bool>("bottomShown");
        // The limits are exact and independent of each other: a width of 727 hides only the
        // auxiliary panel, a height of 559 only the bottom one.
        QTest::newRow("727 wide hides the auxiliary panel") << 727 << 760 << false << true;
        QTest::newRow("728 wide shows it") << 728 << 760 << true << true;
        QTest::newRow("559 high hides the bottom panel") << 800 << 559 << true << false;
        QTest::newRow("560 high shows it") << 800 << 560 << true << true;
    }
    void compactPanels()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, auxShown);
        QFETCH(bool, bottomShown);
        UiTestKit kit;
        // Both panels are stored as visible, so a hidden one can only be due to the window's size.
        settings()->setAuxiliarySideVisible(true);
        settings()->setBottomPanelVisible(true);
        MainWindow window(VorlixApp::instance()->windowServices());
        Parts parts(window);
        window.resize(width, height);
        window.applyWorkbenchMode(WorkbenchLayout::Compact, true);
        QCOMPARE(parts.mode(), QStringLiteral("compact"));
        // isHidden is used because the window is not shown: isVisible would be false for both
        // panels whatever the layout decided. The toggles must follow what the layout shows, not
        // what is stored.
        QCOMPARE(!parts.aux->isHidden(), auxShown);
        QCOMPARE(!parts.bottom->isHidden(), bottomShown);
        QCOMPARE(parts.auxiliaryToggle->isChecked(), auxShown);
        QCOMPARE(parts.bottomToggle->isChecked(), bottomShown);
    }

    void compactResizeRechecksAuxiliary()
    {
        UiTestKit kit;
        settings()->setAuxiliarySideVisible(true);
        MainWindow window(VorlixApp::instance()->windowServices());
        Parts parts(window);
        QVERIFY(showAt(window, 800));
        QTRY_COMPARE(parts.mode(), QStringLiteral("compact"));
        QVERIFY(!parts.aux->isHidden());
        // Within compact mode the panel follows one limit in both directions, without the gap that
        // the mode changes have. The stored wish stays true, so a single pixel more brings the
        // panel back.
        window.resize(727, 760);
        QTRY_VERIFY(parts.aux->isHidden());
        QVERIFY(!parts.auxiliaryToggle->isChecked());
        window.resize(728, 760);
        QTRY_VERIFY(!parts.aux->isHidden());
        QVERIFY(parts.auxiliaryToggle->isChecked());
    }

    void hysteresis_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("mode");
        // Where a mode ends depends on the side it is reached from. Desktop holds down to 900, but
        // from compact it takes 940 to return, as 939 is still compact. Mobile starts at 599 when
        // coming from compact and is left by 640. A window dragged around one of the limits
        // therefore does not flip back and forth.
        QTest::newRow("899 from wide") << 1180 << 899 << "compact";
        QTest::newRow("900 from wide") << 1180 << 900 << "desktop";
        QTest::newRow("939 from compact") << 800 << 939 << "compact";
        QTest::newRow("940 from compact") << 800 << 940 << "desktop";
        QTest::newRow("599 from mobile") << 400 << 599 << "mobile";
        QTest::newRow("640 from mobile") << 400 << 640 << "compact";
        QTest::newRow("599 from compact") << 800 << 599 << "mobile";
    }
    void hysteresis()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QString, mode);
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        Parts parts(window);
        // The starting width must really be reached before the second resize, since the result
        // depends on the mode the window was in. The window system may apply sizes late, hence the
        // polling.
        QVERIFY(showAt(window, from));
        QTRY_COMPARE(window.width(), from);
        window.resize(to, 760);
        QTRY_COMPARE(window.width(), to);
        QTRY_COMPARE(parts.mode(), mode);

        const bool mobile = mode == QLatin1String("mobile");
        const bool compact = mode == QLatin1String("compact");
        QCOMPARE(parts.bar->barOrientation(), mobile ? Qt::Horizontal : Qt::Vertical);
        QCOMPARE(barAtBottom(parts), mobile);
        // In mobile the bar is the third item of the central root's layout; otherwise it is the
        // first item of the workbench root's.
        if (mobile)
            QCOMPARE(parts.centralRoot->layout()->indexOf(parts.bar), 2);
        else
            QCOMPARE(parts.workbenchRoot->layout()->indexOf(parts.bar), 0);
        QTRY_COMPARE(parts.top->height(), mobile ? 44 : parts.top->sizeHint().height());
        // Mobile drops the minimum sizes to 0 and lets the splitters collapse their children, so
        // that one page can take the whole width. Compact has smaller side minimums than desktop,
        // but the bottom panel keeps 120 in both.
        QCOMPARE(parts.side->minimumWidth(), mobile ? 0 : compact ? 160 : 200);
        QCOMPARE(parts.aux->minimumWidth(), mobile ? 0 : compact ? 200 : 280);
        QCOMPARE(parts.bottom->minimumHeight(), mobile ? 0 : 120);
        QCOMPARE(parts.workbench->childrenCollapsible(), mobile);
        // The two splitters differ in mobile: the outer handle shrinks to 1, while the centre's
        // keeps the 8 it has in compact.
        QCOMPARE(parts.workbench->handleWidth(), mobile ? 1 : compact ? 8 : 4);
        QCOMPARE(parts.center->childrenCollapsible(), mobile);
        QCOMPARE(parts.center->handleWidth(), mobile ? 8 : compact ? 8 : 4);
        QCOMPARE(window.statusBar()->isHidden(), mobile);
    }

    void relocateTwiceMovesOnce()
    {
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        Parts parts(window);
        window.relocateActivityBar(true);
        // Repeating a request must change nothing: the bar keeps index 2 and is not added again.
        // An index of -1 means that the other layout no longer holds it.
        window.relocateActivityBar(true);
        QCOMPARE(parts.centralRoot->layout()->indexOf(parts.bar), 2);
        QCOMPARE(parts.workbenchRoot->layout()->indexOf(parts.bar), -1);
        // Qt hides a widget when its parent changes, so the move has to leave the bar shown again.
        QVERIFY(!parts.bar->isHidden());
        window.relocateActivityBar(false);
        window.relocateActivityBar(false);
        QCOMPARE(parts.workbenchRoot->layout()->indexOf(parts.bar), 0);
        QCOMPARE(parts.centralRoot->layout()->indexOf(parts.bar), -1);
    }

    void mobileRoundTrip_data()
    {
        QTest::addColumn<bool>("side");
        QTest::addColumn<bool>("aux");
        QTest::addColumn<bool>("bottom");
        QTest::newRow("side only") << true << false << false;
        QTest::newRow("all three") << true << true << true;
        QTest::newRow("auxiliary and bottom") << false << true << true;
        QTest::newRow("none") << false << false << false;
    }
    void mobileRoundTrip()
    {
        QFETCH(bool, side);
        QFETCH(bool, aux);
        QFETCH(bool, bottom);
        UiTestKit kit;
        settings()->setPrimarySideVisible(side);
        settings()->setAuxiliarySideVisible(aux);
        settings()->setBottomPanelVisible(bottom);
        MainWindow window(VorlixApp::instance()->windowServices());
        Parts parts(window);
        QVERIFY(showAt(window, 1180));
        // The first pass in mobile opens on the editor page, so the side panel is hidden even in
        // the rows where it was visible on the desktop.
        window.resize(400, 760);
        QTRY_COMPARE(parts.mode(), QStringLiteral("mobile"));
        QVERIFY(parts.aux->isHidden());
        QVERIFY(parts.bottom->isHidden());
        QVERIFY(parts.side->isHidden()); // the editor page
        QVERIFY(window.statusBar()->isHidden());

        // Stored changes while small show and hide nothing there.
        settings()->setPrimarySideVisible(!side);
        settings()->setAuxiliarySideVisible(!aux);
        settings()->setBottomPanelVisible(!bottom);
        QVERIFY(parts.side->isHidden());
        QVERIFY(parts.aux->isHidden());
        QVERIFY(parts.bottom->isHidden());

        window.resize(1180, 760);
        QTRY_COMPARE(parts.mode(), QStringLiteral("desktop"));
        // The panels come back as they were before the window became small, not as flipped
        // meanwhile. For "side only" the settings were changed to hide the side and show the other
        // two, yet the desktop again has the side alone.
        QCOMPARE(!parts.side->isHidden(), side);
        QCOMPARE(!parts.aux->isHidden(), aux);
        QCOMPARE(!parts.bottom->isHidden(), bottom);
        QVERIFY(!window.statusBar()->isHidden());
    }

    void mobileOpenFileShowsEditorPage()
    {
        UiTestKit kit;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("notes.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("hello\n");
        file.close();
        MainWindow window(VorlixApp::instance()->windowServices());
        Parts parts(window);
        QVERIFY(showAt(window, 400));
        QTRY_COMPARE(parts.mode(), QStringLiteral("mobile"));
        QAction *primary = parts.entry(QStringLiteral("&Primary Side Bar"));
        QVERIFY(primary);
        // In mobile this entry switches pages: the side takes the whole width and the centre's
        // size becomes 0.
        primary->trigger();
        QVERIFY(!parts.side->isHidden());
        QCOMPARE(givenSizes(parts.workbench).value(1), 0);
        QVERIFY(parts.primaryToggle->isChecked());
        // The signal is emitted on the side bar's behalf, as if a file had been activated there.
        // The checks below do not wait, so the switch to the editor page has to happen within the
        // emit.
        emit parts.side->fileActivated(path);
        QVERIFY(parts.side->isHidden());
        QCOMPARE(givenSizes(parts.workbench).value(0), 0);
        QVERIFY(givenSizes(parts.workbench).value(1) > 0);
        QVERIFY(!parts.primaryToggle->isChecked());
    }

    void viewEntriesInMobile()
    {
        UiTestKit kit;
        settings()->setPrimarySideVisible(true);
        MainWindow window(VorlixApp::instance()->windowServices());
        Parts parts(window);
        QVERIFY(showAt(window, 400));
        QTRY_COMPARE(parts.mode(), QStringLiteral("mobile"));
        // Watches for writes to the stored visibility; switching pages in mobile must not cause
        // one.
        QSignalSpy stored(settings(), &AppSettings::primarySideVisibleChanged);
        QAction *primary = parts.entry(QStringLiteral("&Primary Side Bar"));
        QAction *auxiliary = parts.entry(QStringLiteral("&Auxiliary Panel"));
        QAction *output = parts.entry(QStringLiteral("&Output Panel"));
        QVERIFY(primary && auxiliary && output);

        // Although the side is stored as visible, the first trigger shows it and does not hide it,
        // because mobile starts on the editor page. The entry follows the page, not the setting,
        // and the second trigger leads back to the editor.
        primary->trigger();
        QVERIFY(!parts.side->isHidden());
        QVERIFY(primary->isChecked());
        primary->trigger();
        QVERIFY(parts.side->isHidden());
        QVERIFY(!primary->isChecked());
        QCOMPARE(stored.count(), 0);
        QVERIFY(settings()->primarySideVisible());

        const bool auxStored = settings()->auxiliarySideVisible();
        const bool bottomStored = settings()->bottomPanelVisible();
        // In mobile these two entries do nothing: no panel appears, and the stored values, read
        // just before, stay the same.
        auxiliary->trigger();
        output->trigger();
        QVERIFY(parts.aux->isHidden());
        QVERIFY(parts.bottom->isHidden());
        QCOMPARE(settings()->auxiliarySideVisible(), auxStored);
        QCOMPARE(settings()->bottomPanelVisible(), bottomStored);
    }

    void outputEntryOutsideMobile()
    {
        UiTestKit kit;
        settings()->setBottomPanelVisible(true);
        MainWindow window(VorlixApp::instance()->windowServices());
        Parts parts(window);
        QVERIFY(showAt(window, 1180));
        QAction *output = parts.entry(QStringLiteral("&Output Panel"));
        QVERIFY(output && output->isChecked());
        // Outside mobile the same entry does write the setting. The panel and its toggle are
        // checked without waiting, so the bottom panel has to hide at once and not slide like the
        // side panels.
        output->trigger();
        QVERIFY(!settings()->bottomPanelVisible());
        QVERIFY(parts.bottom->isHidden());
        QVERIFY(!parts.bottomToggle->isChecked());
    }

    void listenerDuringRestore()
    {
        UiTestKit kit;
        settings()->setActiveActivity(AppSettings::Search);
        MainWindow window(VorlixApp::instance()->windowServices());
        Parts parts(window);
        QVERIFY(showAt(window, 1180));
        // Created after the window is shown, so that only state changes from here on are counted.
        QSignalSpy slideStates(parts.sideSlide, &QAbstractAnimation::stateChanged);
        // The restore switches the bar back to the stored activity; a stored change that
        // arrives just then is taken as part of the restore, not slid.
        parts.bar->setCurrentActivity(AppSettings::Explorer);
        // One switch can toggle more than one button, so the flag limits the write to the first
        // signal. All buttons are hooked, which spares the test from knowing which one belongs to
        // which activity.
        bool changed = false;
        QList<QMetaObject::Connection> hooks;
        for (QToolButton *button : parts.bar->findChildren<QToolButton *>()) {
            hooks << QObject::connect(button, &QToolButton::toggled, &window, [&changed] {
                if (!changed) {
                    changed = true;
                    UiTestKit::settings()->setPrimarySideVisible(false);
                }
            });
        }
        window.restoreWorkbenchLayout();
        // The hooks hold a reference to a local flag and have done their work, so they go before
        // the setting is changed again.
        for (const QMetaObject::Connection &hook : hooks)
            QObject::disconnect(hook);
        // Without this the test could pass with no button toggled, and so with no change during
        // the restore.
        QVERIFY(changed);
        QCOMPARE(slideStates.count(), 0);
        QVERIFY(parts.side->isHidden());

        // Once the restore is over, the same kind of change slides again, towards the width of
        // 260. This shows that the suppression ends with the restore.
        settings()->setPrimarySideVisible(true);
        QCOMPARE(parts.sideSlide->state(), QAbstractAnimation::Running);
        QCOMPARE(parts.sideSlide->endValue().toInt(), 260);
        settings()->setActiveActivity(AppSettings::Explorer);
    }

    void statusBarStaysHiddenInMobile()
    {
        UiTestKit kit;
        settings()->setStatusBarVisible(false);
        MainWindow window(VorlixApp::instance()->windowServices());
        Parts parts(window);
        QVERIFY(showAt(window, 400));
        QTRY_COMPARE(parts.mode(), QStringLiteral("mobile"));
        // The change is stored but must not show the bar while the window is small. Unlike the
        // panels in mobileRoundTrip, the status bar follows the newly stored value on the return
        // to desktop.
        settings()->setStatusBarVisible(true);
        QVERIFY(window.statusBar()->isHidden());
        window.resize(1180, 760);
        QTRY_COMPARE(parts.mode(), QStringLiteral("desktop"));
        QVERIFY(!window.statusBar()->isHidden());
    }

    void hidingAuxiliarySlides()
    {
        UiTestKit kit;
        settings()->setAuxiliarySideVisible(true);
        MainWindow window(VorlixApp::instance()->windowServices());
        Parts parts(window);
        QVERIFY(showAt(window, 1180));
        // The slide starts from the panel's real width, so the layout has to settle at 280 first.
        QTRY_COMPARE(parts.aux->width(), 280);
        QAction *entry = parts.entry(QStringLiteral("&Auxiliary Panel"));
        QVERIFY(entry && entry->isChecked() && parts.auxiliaryToggle->isChecked());

        settings()->setAuxiliarySideVisible(false);
        QCOMPARE(parts.auxSlide->state(), QAbstractAnimation::Running);
        // Held mid-way: the marks are already off while the panel is still on screen.
        parts.auxSlide->pause();
        // Pausing and then setting the time gives a fixed point within the slide; a running
        // animation could move on or finish between the checks.
        parts.auxSlide->setCurrentTime(80);
        QVERIFY(!parts.aux->isHidden());
        QVERIFY(!parts.auxiliaryToggle->isChecked());
        QVERIFY(!entry->isChecked());
        parts.auxSlide->resume();
        QTRY_VERIFY(parts.aux->isHidden());
        QVERIFY(!parts.auxiliaryToggle->isChecked());
        QVERIFY(!entry->isChecked());
        // 16777215 is Qt's value for no maximum width. The slide works through this maximum, so it
        // has to be lifted at the end, or the panel would stay limited when shown again.
        QCOMPARE(parts.aux->maximumWidth(), 16777215);
    }

    void requestDuringSlide()
    {
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        Parts parts(window);
        QVERIFY(showAt(window, 1180));
        settings()->setAuxiliarySideVisible(true);
        QCOMPARE(parts.auxSlide->state(), QAbstractAnimation::Running);
        QCOMPARE(parts.auxSlide->startValue().toInt(), 0);
        parts.auxSlide->pause();
        parts.auxSlide->setCurrentTime(80);
        // Half of 280. The panel can only be laid out this narrow because its usual minimum of 280
        // does not apply during the slide.
        QCOMPARE(parts.aux->maximumWidth(), 140);
        QTRY_COMPARE(parts.aux->width(), 140);
        // The mark is on as soon as showing is requested, not when the slide ends, just as it goes
        // off early when hiding.
        QVERIFY(parts.auxiliaryToggle->isChecked());

        settings()->setAuxiliarySideVisible(false);
        QCOMPARE(parts.auxSlide->state(), QAbstractAnimation::Running);
        // The reverse slide starts at the 140 reached so far, not at the full 280, so the panel
        // does not jump when the request changes midway.
        QCOMPARE(parts.auxSlide->startValue().toInt(), 140);
        QCOMPARE(parts.auxSlide->endValue().toInt(), 0);
        QTRY_VERIFY(parts.aux->isHidden());
        QCOMPARE(parts.aux->maximumWidth(), 16777215);
        // Both limits are put back after an interrupted slide too, the minimum as well as the
        // maximum; otherwise the next showing would start with those of the slide.
        QCOMPARE(parts.aux->minimumWidth(), 280);
        // The earlier slide's handler is gone: the panel stays hidden.
        QTest::qWait(200);
        QVERIFY(parts.aux->isHidden());
    }
};

VORLIX_UI_TEST_MAIN(TestLayoutModes)

#include "tst_layout_modes.moc"
