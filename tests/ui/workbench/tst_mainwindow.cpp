/*
 * Checks the main window as it stands after construction: its frame, widget tree, splitters,
 * status bar, start-up state, texts and SSH commands. Each test builds its own `MainWindow` from
 * the services of the one `VorlixApp` instance, so tests share those services but no window.
 * Widgets are mostly found by object name, which makes the names part of what is tested. Many
 * checks read a window that was never shown; tests that need positions or real visibility show it
 * and wait for exposure first. The SSH commands open menus and dialogs, so their answers are
 * arranged before the command runs.
 */
#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "UiTestKit.h"

#include "core/AppLog.h"
#include "ui/account/ProductBanner.h"
#include "ui/account/SignInPromptOverlay.h"
#include "ui/editor/EditorArea.h"
#include "ui/workbench/ActivityBar.h"
#include "ui/workbench/AuxPanel.h"
#include "ui/workbench/BottomPanel.h"
#include "ui/workbench/BrandMark.h"
#include "ui/workbench/MainWindow.h"
#include "ui/workbench/SidePanel.h"
#include "ui/workbench/TopBar.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPropertyAnimation>
#include <QTimer>
#include <QSignalSpy>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>

namespace {

// Searches the whole tree below `root`, but not `root` itself, and gives null when nothing
// matches. `members()` therefore treats the main window as a case of its own.
QWidget *byName(QWidget *root, const char *name)
{
    return root->findChild<QWidget *>(QString::fromLatin1(name));
}

// Gives -1 for a container without a box layout as well as for a child outside it. Real stretches
// are 0 or more, so -1 fails a comparison with 0 or 1 and cannot pass for a bar without stretch.
int layoutStretch(QWidget *container, QWidget *child)
{
    auto *box = qobject_cast<QBoxLayout *>(container->layout());
    if (!box)
        return -1;
    const int index = box->indexOf(child);
    return index < 0 ? -1 : box->stretch(index);
}

// `QIcon` has no comparison of its own, so icons are compared by their pixels. Drawing both at the
// same size and in the same format leaves the picture as the only difference.
QImage iconImage(const QIcon &icon)
{
    return icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void frame()
    {
        MainWindow window(VorlixApp::instance()->windowServices());
        // The size without stored geometry. A stored one would replace it, as the layout tests
        // show with 900 x 600, so this check relies on settings that hold none.
        QCOMPARE(window.size(), QSize(1180, 760));
        QCOMPARE(window.minimumSize(), QSize(320, 480));
        QVERIFY(window.windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(window.windowFlags().testFlag(Qt::Window));
        QCOMPARE(window.objectName(), QStringLiteral("mainWindow"));
        QCOMPARE(window.windowTitle(), QStringLiteral("Vorlix"));
        QCOMPARE(iconImage(window.windowIcon()), iconImage(BrandMark::windowIcon()));
    }

    // Each row names a widget, its exact class and its parent, from the outside in. A widget moved
    // to another container needs its row changed, even if it looks the same on screen.
    void members_data()
    {
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("objectName");
        QTest::addColumn<QString>("parentName");
        QTest::newRow("centralRoot") << "QWidget" << "centralRoot" << "mainWindow";
        QTest::newRow("topBar") << "TopBar" << "topBar" << "centralRoot";
        QTest::newRow("workbenchRoot") << "QWidget" << "workbenchRoot" << "centralRoot";
        QTest::newRow("activityBar") << "ActivityBar" << "activityBar" << "workbenchRoot";
        QTest::newRow("workbenchSplitter") << "QSplitter" << "workbenchSplitter" << "workbenchRoot";
        QTest::newRow("sidePanel") << "SidePanel" << "sidePanel" << "workbenchSplitter";
        QTest::newRow("centerHost") << "QWidget" << "centerHost" << "workbenchSplitter";
        QTest::newRow("productBanner") << "ProductBanner" << "productBanner" << "centerHost";
        QTest::newRow("centerSplitter") << "QSplitter" << "centerSplitter" << "centerHost";
        QTest::newRow("editorArea") << "EditorArea" << "editorArea" << "centerSplitter";
        QTest::newRow("bottomPanel") << "BottomPanel" << "bottomPanel" << "centerSplitter";
        QTest::newRow("auxPanel") << "AuxPanel" << "auxPanel" << "workbenchSplitter";
        // Both overlays are children of `centralRoot` but stay out of its layout, which
        // `members()` checks for these two names.
        QTest::newRow("restoreOverlay") << "QWidget" << "restoreOverlay" << "centralRoot";
        QTest::newRow("signInPrompt") << "SignInPromptOverlay" << "signInPromptOverlay" << "centralRoot";
        // `status bar` is not an object name but a marker, which `members()` turns into
        // `window.statusBar()`.
        QTest::newRow("remoteStatusButton") << "QToolButton" << "remoteStatusButton" << "status bar";
        QTest::newRow("statusMessageLabel") << "QLabel" << "statusMessageLabel" << "status bar";
        QTest::newRow("updateStatusButton") << "QToolButton" << "updateStatusButton" << "status bar";
    }

    void members()
    {
        QFETCH(QString, className);
        QFETCH(QString, objectName);
        QFETCH(QString, parentName);
        MainWindow window(VorlixApp::instance()->windowServices());
        const QList<QWidget *> found = window.findChildren<QWidget *>(objectName);
        // Exactly one, as a second widget of the same name would leave open which one `findChild`
        // returns elsewhere. The name `statusToggleButton`, shared by three buttons, is thus not
        // among the rows.
        QCOMPARE(found.size(), 1);
        QWidget *widget = found.first();
        // Compares the exact class. The search above takes any `QWidget`, so a subclass standing
        // in for a plain `QWidget` is noticed only here.
        QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
        QWidget *parent = parentName == QLatin1String("status bar") ? window.statusBar()
                                                                    : parentName == QLatin1String("mainWindow")
            ? static_cast<QWidget *>(&window)
            : byName(&window, qPrintable(parentName));
        QVERIFY(parent);
        if (parentName == QLatin1String("status bar")) {
            // Accepts any depth below the status bar, while the other rows demand the direct
            // parent.
            QVERIFY(window.statusBar()->isAncestorOf(widget));
        } else {
            QCOMPARE(widget->parentWidget(), parent);
        }
        if (objectName == QLatin1String("centralRoot"))
            QCOMPARE(window.centralWidget(), widget);
        // -1 means that the layout does not manage the overlay, so it takes no room from the top
        // bar and the workbench and has to be placed by other code.
        if (objectName == QLatin1String("restoreOverlay") || objectName == QLatin1String("signInPromptOverlay"))
            QCOMPARE(window.centralWidget()->layout()->indexOf(widget), -1);
    }

    void animationsAndTimers()
    {
        MainWindow window(VorlixApp::instance()->windowServices());
        // Direct children only, so that animations and timers belonging to inner widgets do not
        // enter the counts.
        const QList<QPropertyAnimation *> animations =
            window.findChildren<QPropertyAnimation *>(QString(), Qt::FindDirectChildrenOnly);
        QCOMPARE(animations.size(), 2);
        QStringList targets;
        for (QPropertyAnimation *animation : animations) {
            QCOMPARE(animation->propertyName(), QByteArray("maximumWidth"));
            QCOMPARE(animation->duration(), 160);
            targets << animation->targetObject()->objectName();
        }
        // Sorted, so the test does not depend on which animation was created first.
        targets.sort();
        QCOMPARE(targets, (QStringList{"auxPanel", "sidePanel"}));
        QList<int> intervals;
        for (QTimer *timer : window.findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly)) {
            QVERIFY(timer->isSingleShot());
            intervals << timer->interval();
        }
        std::sort(intervals.begin(), intervals.end());
        // Pins the number of timers as well as their intervals: another single-shot timer directly
        // under the window would fail here. The 400 is the interval the layout tests expect of the
        // save timer.
        QCOMPARE(intervals, (QList<int>{120, 400}));
    }

    void restoreLabel()
    {
        MainWindow window(VorlixApp::instance()->windowServices());
        QWidget *overlay = byName(&window, "restoreOverlay");
        // The search starts at the overlay, so a label of the same name elsewhere in the window
        // cannot be taken for this one.
        auto *label = overlay->findChild<QLabel *>(QStringLiteral("mutedLabel"));
        QVERIFY(label);
        QCOMPARE(label->parentWidget(), overlay);
        QVERIFY(label->wordWrap());
        // With this attribute Qt paints the background a style sheet gives to the widget.
        QVERIFY(overlay->testAttribute(Qt::WA_StyledBackground));
    }

    // Where one child has stretch 1 and its neighbour 0, the first takes all the spare room: the
    // workbench below the top bar, and the splitter beside the activity bar.
    void layoutStretches()
    {
        MainWindow window(VorlixApp::instance()->windowServices());
        QWidget *central = byName(&window, "centralRoot");
        QWidget *workbench = byName(&window, "workbenchRoot");
        QWidget *center = byName(&window, "centerHost");
        QCOMPARE(layoutStretch(central, byName(&window, "topBar")), 0);
        QCOMPARE(layoutStretch(central, workbench), 1);
        QCOMPARE(layoutStretch(workbench, byName(&window, "activityBar")), 0);
        QCOMPARE(layoutStretch(workbench, byName(&window, "workbenchSplitter")), 1);
        QCOMPARE(layoutStretch(center, byName(&window, "productBanner")), 0);
        // Banner and splitter both have 0 here, so no stretch factor divides the height and the
        // size policies decide who grows.
        QCOMPARE(layoutStretch(center, byName(&window, "centerSplitter")), 0);
        for (QWidget *container : {central, workbench, center}) {
            // A default-constructed `QMargins` is 0 on all sides. Without explicit values the
            // style would supply margins and spacing of its own, which would show as gaps between
            // the parts.
            QCOMPARE(container->layout()->contentsMargins(), QMargins());
            QCOMPARE(container->layout()->spacing(), 0);
        }
    }

    void splitters_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QStringList>("children");
        // The children stand in splitter order, which is also the order of its size list. The
        // layout tests depend on it when they read and set the side panel's width at index 0.
        QTest::newRow("workbench") << "workbenchSplitter" << int(Qt::Horizontal)
                                   << QStringList{"sidePanel", "centerHost", "auxPanel"};
        QTest::newRow("center") << "centerSplitter" << int(Qt::Vertical)
                                << QStringList{"editorArea", "bottomPanel"};
    }

    void splitters()
    {
        QFETCH(QString, name);
        QFETCH(int, orientation);
        QFETCH(QStringList, children);
        MainWindow window(VorlixApp::instance()->windowServices());
        auto *splitter = window.findChild<QSplitter *>(name);
        QVERIFY(splitter);
        QCOMPARE(int(splitter->orientation()), orientation);
        // A drag can then shrink a panel to its minimum size but not to nothing.
        QVERIFY(!splitter->childrenCollapsible());
        QCOMPARE(splitter->handleWidth(), 4);
        // Compared before the loop: `QCOMPARE` leaves the test on failure, so `widget(i)` is not
        // asked for an index that does not exist, for which it returns null.
        QCOMPARE(splitter->count(), children.size());
        for (int i = 0; i < children.size(); ++i)
            QCOMPARE(splitter->widget(i)->objectName(), children[i]);
    }

    void statusBar()
    {
        MainWindow window(VorlixApp::instance()->windowServices());
        // The order is read from the x positions, which are settled only once the window has been
        // laid out on screen.
        window.show();
        QVERIFY(UiTestKit::waitExposed(&window));
        QStatusBar *status = window.statusBar();
        QVERIFY(!status->isSizeGripEnabled());
        QList<QWidget *> row;
        for (QWidget *child : status->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
            if (qobject_cast<QToolButton *>(child) || qobject_cast<QLabel *>(child))
                row << child;
        }
        // Sorts by place on screen, since `findChildren` follows the object tree and says nothing
        // about left and right.
        std::sort(row.begin(), row.end(), [](QWidget *a, QWidget *b) { return a->x() < b->x(); });
        QStringList order;
        for (QWidget *widget : row) {
            // A hidden widget is kept in the list under a marked name. Only the update button is
            // taken out again later, so any other hidden button or label fails the comparison.
            if (widget->isHidden()) {
                order << widget->objectName() + QStringLiteral(" (hidden)");
                continue;
            }
            // Null for a label. It is read only under the name of the toggles, which are tool
            // buttons.
            const auto *button = qobject_cast<QToolButton *>(widget);
            // A toggle's glyph; the bottom one also counts the log lines not yet read.
            order << (widget->objectName() == QLatin1String("statusToggleButton") ? button->text().left(1)
                                                                                  : widget->objectName());
        }
        // The hidden update button has no place on screen: it is checked by its status.
        order.removeAll(QStringLiteral("updateStatusButton (hidden)"));
        QCOMPARE(order, (QStringList{"remoteStatusButton", "statusMessageLabel", "◧", "◫", "◨"}));
        auto *update = window.findChild<QToolButton *>(QStringLiteral("updateStatusButton"));
        QVERIFY(update->isHidden());
        const QList<QToolButton *> toggles = status->findChildren<QToolButton *>(QStringLiteral("statusToggleButton"));
        QCOMPARE(toggles.size(), 3);
        for (QToolButton *toggle : toggles) {
            QVERIFY(toggle->isCheckable());
            // A click on a toggle leaves the keyboard focus where it was.
            QCOMPARE(toggle->focusPolicy(), Qt::NoFocus);
        }
        // The permanent widgets stand right of the status line: update button first.
        QVERIFY(status->isAncestorOf(update));
        auto *label = window.findChild<QLabel *>(QStringLiteral("statusMessageLabel"));
        // The label takes the spare width, which pushes the permanent widgets to the right end.
        QCOMPARE(label->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    }

    void hiddenAtStart()
    {
        MainWindow window(VorlixApp::instance()->windowServices());
        // `isHidden` reads the widget's own state and so means something before the window is
        // shown. `isVisible` would be false for every child at this point, hence its use only
        // after the exposure.
        QVERIFY(byName(&window, "restoreOverlay")->isHidden());
        window.show();
        QVERIFY(UiTestKit::waitExposed(&window));
        QVERIFY(!byName(&window, "productBanner")->isVisible());
        // The start-up step shows it for one turn of the event loop when there is nothing to open.
        QTRY_VERIFY(!byName(&window, "restoreOverlay")->isVisible());
        QVERIFY(!byName(&window, "signInPromptOverlay")->isVisible());
    }

    void readyLoggedOnce()
    {
        QStringList lines;
        // Connected before the window exists, so that a line written during construction is caught
        // as well. The lambda holds `lines` by reference, which is why the connection is cut
        // before the test returns.
        const auto connection = connect(AppLog::instance(), &AppLog::lineAppended, this,
                                        [&](const QString &, const QString &line) { lines << line; });
        {
            MainWindow window(VorlixApp::instance()->windowServices());
            // Gives work the constructor put into the event queue a chance to run before the lines
            // are counted.
            QCoreApplication::processEvents();
        }
        disconnect(connection);
        QCOMPARE(lines.filter(QStringLiteral("Vorlix workbench ready")).size(), 1);
    }

    // Overwrites texts across the window, calls `retranslateUi` once and expects all of them back.
    // A text left out of the retranslation stays at its replacement and fails its comparison.
    void retranslateRestores()
    {
        MainWindow window(VorlixApp::instance()->windowServices());
        window.setWindowTitle(QStringLiteral("changed"));
        const QList<QToolButton *> toggles = window.statusBar()->findChildren<QToolButton *>(
            QStringLiteral("statusToggleButton"));
        QStringList texts;
        QStringList tooltips;
        for (QToolButton *toggle : toggles) {
            // Remembered before it is overwritten. The expected value is whatever the window
            // itself had set, which also covers a toggle text with a changing count.
            texts << toggle->text();
            tooltips << toggle->toolTip();
            toggle->setText(QStringLiteral("x"));
            toggle->setToolTip(QStringLiteral("x"));
        }
        // One changed text in every bar and panel.
        auto *menuBar = window.findChild<QMenuBar *>(QStringLiteral("titleMenuBar"));
        menuBar->actions().first()->setText(QStringLiteral("x"));
        // Relies on the settings button being the last tool button found in the activity bar. A
        // button added after it would be tested in its place.
        auto *settingsButton = window.findChild<ActivityBar *>()->findChildren<QToolButton *>().last();
        const QString settingsText = settingsButton->text();
        settingsButton->setText(QStringLiteral("x"));
        // The hidden panels build on first show; built here, they are there to look into.
        window.findChild<AuxPanel *>()->ensureBuilt();
        window.findChild<BottomPanel *>()->ensureBuilt();
        auto *auxTitle = window.findChild<AuxPanel *>()->findChild<QLabel *>(QStringLiteral("sidePanelTitle"));
        auxTitle->setText(QStringLiteral("x"));
        auto *bottomTabs = window.findChild<QTabWidget *>(QStringLiteral("bottomTabs"));
        bottomTabs->setTabText(1, QStringLiteral("x"));
        auto *remote = window.findChild<QToolButton *>(QStringLiteral("remoteStatusButton"));
        remote->setText(QStringLiteral("x"));

        window.retranslateUi();
        QCOMPARE(window.windowTitle(), QStringLiteral("Vorlix"));
        for (int i = 0; i < toggles.size(); ++i) {
            QCOMPARE(toggles[i]->text(), texts[i]);
            QCOMPARE(toggles[i]->toolTip(), tooltips[i]);
        }
        // From here on most expected texts are fixed English ones, so the test needs a window
        // running in the source language.
        QCOMPARE(menuBar->actions().first()->text(), QStringLiteral("&File"));
        QCOMPARE(settingsButton->text(), settingsText);
        // The restored layout gave the panel the Welcome tab as its context.
        QCOMPARE(auxTitle->text(), QStringLiteral("Getting started"));
        QCOMPARE(bottomTabs->tabText(1), QStringLiteral("Output"));
        QCOMPARE(remote->text(), QStringLiteral("Local"));
        QStringList expectedTips{"Toggle Primary Side Bar", "Toggle Auxiliary Panel", "Toggle Output Panel"};
        QStringList sortedTips;
        // Keeps what stands before the first ` (`: `Toggle Output Panel (3)` becomes `Toggle
        // Output Panel`, and a tooltip without a bracket stays whole. Both lists are sorted
        // afterwards, as the order of the toggles is not the point here.
        for (const QString &tip : tooltips)
            sortedTips << tip.section(QStringLiteral(" ("), 0, 0); // without the unread count
        sortedTips.sort();
        expectedTips.sort();
        QCOMPARE(sortedTips, expectedTips);
    }

    void remoteButtonIsLocal()
    {
        MainWindow window(VorlixApp::instance()->windowServices());
        auto *remote = window.findChild<QToolButton *>(QStringLiteral("remoteStatusButton"));
        QCOMPARE(remote->text(), QStringLiteral("Local"));
        // `property` gives an invalid value for a name that was never set, which reads as an empty
        // string and fails here.
        QCOMPARE(remote->property("sshState").toString(), QStringLiteral("local"));
        QCOMPARE(remote->toolTip(),
                 QStringLiteral("This window is using the local machine. Click to connect to an SSH host."));
        QCOMPARE(remote->focusPolicy(), Qt::NoFocus);
    }

    void interimSshCommands_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("buttons");
        const QString connectFirst = QStringLiteral("Connect to an SSH host first.");
        const int ok = int(QMessageBox::Ok);
        // No box: the connect dialog (buttons 0), or the remote menu (buttons -1, its entries as text).
        QTest::newRow("connectToHost") << "connectToHost" << "Connect to Host" << "" << 0;
        // Disconnected, the window offers to connect first; the box's No is taken.
        QTest::newRow("openRemoteFolder")
            << "openRemoteFolder" << "Open Remote Folder"
            << "Connect to an SSH host first, then pick a folder on that machine.\n\nConnect now?"
            << int(QMessageBox::Yes | QMessageBox::No);
        QTest::newRow("openPortForwardDialog") << "openPortForwardDialog" << "Forward a Port" << connectFirst << ok;
        QTest::newRow("detectRemoteListenPorts") << "detectRemoteListenPorts" << "Detect Listen Ports"
                                                 << connectFirst << ok;
        QTest::newRow("killRemoteHost") << "killRemoteHost" << "Kill Remote Host" << connectFirst << ok;
        QTest::newRow("showRemoteStatusMenu") << "showRemoteStatusMenu" << "" << "Connect to Host…" << -1;
    }

    void interimSshCommands()
    {
        QFETCH(QString, command);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(int, buttons);
        // Declared before the window and therefore destroyed after it, so the kit is still there
        // while the window is torn down.
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        if (buttons < 0) {
            // The answer has to be arranged first, because an open menu would hold up the call
            // until it is closed.
            MenuRecord *menu = kit.answerNextMenu(QString());
            // The command is looked up by name at run time: `invokeMethod` returns false if the
            // window has no such invokable method. The direct connection runs it inside this call,
            // so the record can be read on the next line.
            QVERIFY(QMetaObject::invokeMethod(&window, qPrintable(command), Qt::DirectConnection));
            QVERIFY(menu->seen);
            QCOMPARE(menu->entries.size(), 1);
            QCOMPARE(menu->entries.first().text, text);
            return;
        }
        // Only `openRemoteFolder` offers a No, and No is the answer it gets. The other rows are
        // answered with Ok, the connect dialog with its 0 buttons among them.
        const bool question = QMessageBox::StandardButtons(buttons).testFlag(QMessageBox::No);
        ModalRecord *record = kit.answerNextMessageBox(question ? QMessageBox::No : QMessageBox::Ok);
        QVERIFY(QMetaObject::invokeMethod(&window, qPrintable(command), Qt::DirectConnection));
        // Checked before the other fields, as these describe a box only if one has appeared.
        QVERIFY(record->seen);
        QCOMPARE(record->title, title);
        QCOMPARE(record->text, text);
        QCOMPARE(int(record->buttons), buttons);
        if (buttons == 0)
            QCOMPARE(record->className, QStringLiteral("ConnectHostDialog"));
    }
};

VORLIX_UI_TEST_MAIN(TestMainWindow)

#include "tst_mainwindow.moc"
