/*
 * Drives a TopBar through its menu entries, buttons and setters, and checks which signals it emits
 * and how it looks afterwards. Each test builds its own bar on the shared settings and theme
 * manager, so init() puts the stored state back first. Functions ending in _data supply the rows
 * for the test of the same name. Entries are found by their exact text, mnemonic ampersand
 * included, so changing a label here or in the bar breaks the lookup. Signal checks need their
 * spies in place before the trigger, and mouse, focus and geometry checks need a shown window
 * first.
 */
#include "UiTestKit.h"

#include "settings/AppSettings.h"
#include "ui/workbench/TopBar.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMetaMethod>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>

#include <map>
#include <memory>

namespace {

// Searches all descendants of root, so entries inside submenus are found without opening them. The
// first exact match wins, and null means no such entry. Most callers dereference the result
// directly, so a changed label ends in a crash there and not in a failed check.
QAction *findAction(const QWidget &root, const QString &text)
{
    for (QAction *action : root.findChildren<QAction *>()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// Matches on the tooltip, which follows the window state: the middle button answers to "Maximize"
// on a new bar but to "Restore" once the bar is told it is maximized.
QPushButton *findButton(const QWidget &root, const QString &tooltip)
{
    for (QPushButton *button : root.findChildren<QPushButton *>()) {
        if (button->toolTip() == tooltip)
            return button;
    }
    return nullptr;
}

// One spy per signal the bar declares.
class AllSignals
{
public:
    // Finds the signals through the meta-object, so a newly declared one is watched without any
    // change here.
    explicit AllSignals(TopBar *bar)
    {
        const QMetaObject *meta = &TopBar::staticMetaObject;
        // Starting at methodOffset() leaves out signals inherited from QWidget and QObject, which
        // would otherwise add to total().
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() == QMetaMethod::Signal)
                spies[method.name()] = std::make_unique<QSignalSpy>(bar, method);
        }
    }
    // Compared with the count of a single spy, this shows that nothing else fired: one hit on the
    // expected signal and a total of one leave no room for a second signal.
    int total() const
    {
        int sum = 0;
        for (const auto &[name, spy] : spies)
            sum += int(spy->count());
        return sum;
    }
    // Keyed by the bare signal name without parameters, so overloads would share one entry. Tests
    // look names up with at(), which throws on a misspelled name where operator[] would give a
    // null spy.
    std::map<QByteArray, std::unique_ptr<QSignalSpy>> spies;
};

// Separators become "--", so one list comparison covers the order, the texts and the grouping of a
// menu.
QStringList actionTexts(const QMenu *menu)
{
    QStringList texts;
    for (QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("--") : action->text());
    return texts;
}

// Shares its name with a test slot below, so calls from inside the test class must be written
// ::recentMenu.
QMenu *recentMenu(const TopBar &bar)
{
    QAction *entry = findAction(bar, QStringLiteral("Recent &Workspaces"));
    return entry ? entry->menu() : nullptr;
}

// The menu is filled in answer to aboutToShow. Emitting the signal by hand fills it without
// putting a popup on screen, which would take over mouse and keyboard input.
void openRecent(QMenu *menu)
{
    emit menu->aboutToShow();
}

// Counts resize events of the object it is installed on.
class ResizeCounter : public QObject
{
public:
    int count = 0;

protected:
    // Returning false lets the event go on to the widget, so counting does not change the layout
    // being measured.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            ++count;
        return false;
    }
};

} // namespace

// Qt Test runs the private slots as test functions and calls init() before each data row as well,
// so rows do not inherit recent workspaces or a theme from one another.
class TestTopBar : public QObject
{
    Q_OBJECT
private slots:
    // Both values live in the settings object that outlasts a single bar. Without the reset, a
    // workspace added by one row would show up in the menu of the next.
    void init()
    {
        UiTestKit::settings()->clearRecentWorkspaces();
        UiTestKit::settings()->setThemeMode(AppSettings::Light);
    }

    // The source is normally the exact entry text. Three forms are special and handled in
    // entries(): "recent", "restart" and the prefix "button:" followed by a tooltip.
    void entries_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QByteArray>("signal");
        QTest::addColumn<QVariant>("argument");
        // The source doubles as the row name. A row without an argument stores an invalid
        // QVariant, which tells entries() not to look at the signal's parameters.
        const auto row = [](const char *source, const char *signal, QVariant argument = {}) {
            QTest::newRow(source) << QString::fromUtf8(source) << QByteArray(signal) << argument;
        };
        row("&New Window", "newWindowRequested");
        row("Open &Folder...", "openFolderRequested");
        row("Open Folder in New &Window...", "openFolderInNewWindowRequested");
        row("Connect to &Host...", "connectToHostRequested");
        row("Connect to Host in New Windo&w...", "connectToHostInNewWindowRequested");
        row("Open &Remote Folder...", "openRemoteFolderRequested");
        // The workspace is stored as the plain path /home/u/proj but is reported as a URI with the
        // local scheme.
        row("recent", "openRecentFolderRequested", QStringLiteral("local:///home/u/proj"));
        row("&Settings...", "settingsRequested");
        row("New &Agent", "chatRequested");
        row("Command &Palette...", "commandPaletteRequested");
        row("&Close Editor", "closeTabRequested");
        row("Close &All Editors", "closeAllTabsRequested");
        row("&Reopen Closed Editor", "reopenClosedTabRequested");
        row("Sign &In...", "loginRequested");
        row("Create &Account...", "registerRequested");
        row("Sign &Out", "logoutRequested");
        row("E&xit", "closeRequested");
        row("&Save", "saveRequested");
        row("&About Vorlix", "aboutRequested");
        row("Check for &Updates...", "checkForUpdatesRequested");
        row("restart", "restartToUpdateRequested");
        // The expected argument is the state after the click, so these four rows also pin the
        // defaults: the primary side bar and the status bar start checked and report false, the
        // other two start unchecked and report true.
        row("&Primary Side Bar", "primarySideToggled", false);
        row("&Auxiliary Panel", "auxiliarySideToggled", true);
        row("&Output Panel", "bottomPanelToggled", true);
        row("&Status Bar", "statusBarToggled", false);
        row("button:Minimize", "minimizeRequested");
        row("button:Maximize", "maximizeRequested");
        // Shares closeRequested with the Exit entry, so the 28 rows cover 27 different signals.
        row("button:Close", "closeRequested");
    }

    // Brings the bar into the state the row needs, triggers one entry or button, and requires
    // exactly one signal from the whole bar.
    void entries()
    {
        QFETCH(QString, source);
        QFETCH(QByteArray, signal);
        QFETCH(QVariant, argument);
        TopBar bar(UiTestKit::settings(), UiTestKit::app()->themeManager());
        // Sign Out is shown only while someone is signed in.
        if (source == QLatin1String("Sign &Out"))
            bar.setLoggedIn(true, QStringLiteral("Ann"));
        // The workspace must be stored before the menu is opened, because its entry is created at
        // that moment and could not be found earlier.
        if (source == QLatin1String("recent")) {
            UiTestKit::settings()->addRecentWorkspace(QStringLiteral("/home/u/proj"));
            openRecent(::recentMenu(bar));
        }
        if (source == QLatin1String("restart"))
            bar.setUpdateActionLabel(QStringLiteral("Restart to &Update"), true);
        // Created after the preparation above, so that signals raised by the setup could not count
        // towards the total.
        AllSignals spies(&bar);
        if (source.startsWith(QLatin1String("button:"))) {
            // Skips the seven characters of "button:", so "button:Close" looks for the tooltip
            // "Close".
            QPushButton *button = findButton(bar, source.mid(7));
            QVERIFY(button);
            QTest::mouseClick(button, Qt::LeftButton);
        } else {
            // A recent entry reads as folder name, tab, then the path between the characters
            // U+2066 and U+2069, which isolate it as left-to-right text. QMenu draws what follows
            // the tab in the shortcut column.
            const QString text = source == QLatin1String("recent")
                ? QStringLiteral("proj\t") + QChar(0x2066) + QDir::toNativeSeparators(QStringLiteral("/home/u/proj"))
                      + QChar(0x2069)
                : source == QLatin1String("restart") ? QStringLiteral("Restart to &Update") : source;
            QAction *action = findAction(bar, text);
            QVERIFY2(action, qPrintable(text));
            action->trigger();
        }
        QSignalSpy *spy = spies.spies.at(signal).get();
        QCOMPARE(spy->count(), 1);
        QCOMPARE(spies.total(), 1);
        // Only rows that gave an argument reach this comparison, so a signal's parameters go
        // unchecked in the others.
        if (argument.isValid())
            QCOMPARE(spy->at(0).value(0), argument);
    }

    // Pins the number of distinct signal names. Adding a signal to the bar fails here, as a
    // reminder to give it a row in entries_data() and then raise the number.
    void signalCount()
    {
        TopBar bar(UiTestKit::settings(), UiTestKit::app()->themeManager());
        AllSignals spies(&bar);
        QCOMPARE(int(spies.spies.size()), 27);
    }

    // The stored list is in the order of adding. The texts describe the whole menu, while tooltips
    // and uris cover the workspace entries alone and are therefore two shorter, or empty when the
    // menu holds just its placeholder.
    void recentMenu_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QStringList>("tooltips");
        QTest::addColumn<QStringList>("uris");
        QTest::newRow("empty") << QStringList()
                               << QStringList{"No Recent Workspaces", "--", "Clear Recently Opened"}
                               << QStringList() << QStringList();
        // Uses the platform's separators, because the menu shows local paths in native form while
        // the reported URI keeps forward slashes.
        const QString native = QDir::toNativeSeparators(QStringLiteral("/home/u/proj"));
        // The path is isolated, so it reads left to right in a right-to-left menu too.
        const QString shownPath = QChar(0x2066) + native + QChar(0x2069);
        QTest::newRow("local") << QStringList{"/home/u/proj"}
                               << QStringList{"proj\t" + shownPath, "--", "Clear Recently Opened"}
                               << QStringList{native} << QStringList{"local:///home/u/proj"};
        // A remote workspace shows its host where a local one shows the path. Its tooltip and its
        // reported URI are both the stored string unchanged.
        QTest::newRow("ssh") << QStringList{"ssh+devbox:///srv/proj"}
                             << QStringList{QStringLiteral("proj\tSSH · devbox"), "--",
                                            "Clear Recently Opened"}
                             << QStringList{"ssh+devbox:///srv/proj"}
                             << QStringList{"ssh+devbox:///srv/proj"};
        // Newest first.
        QTest::newRow("both") << QStringList{"/home/u/proj", "ssh+devbox:///srv/proj"}
                              << QStringList{QStringLiteral("proj\tSSH · devbox"), "proj\t" + shownPath,
                                             "--", "Clear Recently Opened"}
                              << QStringList{"ssh+devbox:///srv/proj", native}
                              << QStringList{"ssh+devbox:///srv/proj", "local:///home/u/proj"};
    }

    void recentMenu()
    {
        QFETCH(QStringList, stored);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, tooltips);
        QFETCH(QStringList, uris);
        for (const QString &entry : stored)
            UiTestKit::settings()->addRecentWorkspace(entry);
        TopBar bar(UiTestKit::settings(), UiTestKit::app()->themeManager());
        // The qualifier is required: inside the class the plain name means this test slot.
        QMenu *menu = ::recentMenu(bar);
        QVERIFY(menu);
        // Proves that the bar leaves the menu unfilled until it is opened, so changes to the
        // settings before that moment are picked up.
        QVERIFY(menu->actions().isEmpty());
        openRecent(menu);
        QCOMPARE(actionTexts(menu), texts);
        const QList<QAction *> actions = menu->actions();
        QAction *clear = actions.last();
        // With nothing stored, neither the placeholder nor Clear can be chosen, and there is
        // nothing left to trigger.
        QCOMPARE(clear->isEnabled(), !stored.isEmpty());
        if (stored.isEmpty()) {
            QVERIFY(!actions.first()->isEnabled());
            return;
        }
        QSignalSpy opened(&bar, &TopBar::openRecentFolderRequested);
        // Bounded by the tooltips and not by the actions, so the loop stops before the separator
        // and Clear. The spy keeps earlier emissions, hence the count of i + 1 and the lookup at
        // i.
        for (int i = 0; i < tooltips.size(); ++i) {
            QCOMPARE(actions[i]->toolTip(), tooltips[i]);
            actions[i]->trigger();
            QCOMPARE(opened.count(), i + 1);
            QCOMPARE(opened.at(i).value(0).toString(), uris[i]);
        }

        clear->trigger();
        QVERIFY(UiTestKit::settings()->recentWorkspaces().isEmpty());
        // The menu has to be opened again to show the cleared list, since it is rebuilt on
        // aboutToShow.
        openRecent(menu);
        QCOMPARE(actionTexts(menu),
                 (QStringList{"No Recent Workspaces", "--", "Clear Recently Opened"}));
    }

    // The setter number is an index into the array in appearanceSetters(), so the two orders must
    // stay the same.
    void appearanceSetters_data()
    {
        QTest::addColumn<int>("setter");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("signal");
        QTest::newRow("primary") << 0 << "&Primary Side Bar" << QByteArray("primarySideToggled");
        QTest::newRow("auxiliary") << 1 << "&Auxiliary Panel" << QByteArray("auxiliarySideToggled");
        QTest::newRow("bottom") << 2 << "&Output Panel" << QByteArray("bottomPanelToggled");
        QTest::newRow("status") << 3 << "&Status Bar" << QByteArray("statusBarToggled");
    }

    // Setting a state from code must move the check mark silently, whereas choosing the entry must
    // report it. A setter that emitted could feed back into whoever called it.
    void appearanceSetters()
    {
        QFETCH(int, setter);
        QFETCH(QString, text);
        QFETCH(QByteArray, signal);
        TopBar bar(UiTestKit::settings(), UiTestKit::app()->themeManager());
        const std::function<void(bool)> setters[] = {
            [&](bool on) { bar.setPrimarySideVisible(on); },
            [&](bool on) { bar.setAuxiliarySideVisible(on); },
            [&](bool on) { bar.setBottomPanelVisible(on); },
            [&](bool on) { bar.setStatusBarVisible(on); },
        };
        QAction *action = findAction(bar, text);
        QVERIFY(action);
        // Unlike in entries(), the spies come before the setters, because the silence of the
        // setters is part of what is checked.
        AllSignals spies(&bar);
        setters[setter](true);
        QVERIFY(action->isChecked());
        setters[setter](false);
        QVERIFY(!action->isChecked());
        QCOMPARE(spies.total(), 0);
        // The last setter left the entry unchecked, so triggering it toggles to checked and the
        // signal must carry true.
        action->trigger();
        QCOMPARE(spies.total(), 1);
        QCOMPARE(spies.spies.at(signal)->count(), 1);
        QCOMPARE(spies.spies.at(signal)->at(0).value(0).toBool(), true);
    }

    // Label -1 leaves the entry as constructed. 0 and 1 both set a custom text and differ just in
    // the restart flag, which is label == 1.
    void updateEntry_data()
    {
        QTest::addColumn<int>("label");
        QTest::addColumn<QByteArray>("signal");
        QTest::newRow("never set") << -1 << QByteArray("checkForUpdatesRequested");
        QTest::newRow("check") << 0 << QByteArray("checkForUpdatesRequested");
        QTest::newRow("restart") << 1 << QByteArray("restartToUpdateRequested");
    }

    void updateEntry()
    {
        QFETCH(int, label);
        QFETCH(QByteArray, signal);
        TopBar bar(UiTestKit::settings(), UiTestKit::app()->themeManager());
        QString text = QStringLiteral("Check for &Updates...");
        if (label >= 0) {
            // One neutral text serves both flag values, so the signal can depend on the flag alone
            // and not on the wording.
            text = QStringLiteral("Update &Label");
            bar.setUpdateActionLabel(text, label == 1);
        }
        QAction *action = findAction(bar, text);
        QVERIFY(action);
        AllSignals spies(&bar);
        action->trigger();
        QCOMPARE(spies.spies.at(signal)->count(), 1);
        QCOMPARE(spies.total(), 1);

        // A language change resets the text and keeps the flag.
        bar.retranslateUi();
        QCOMPARE(action->text(), QStringLiteral("Check for &Updates..."));
        action->trigger();
        // The count reaches two on the same signal. In the restart row the entry now reads as a
        // check for updates and still asks for a restart, until the label is set again.
        QCOMPARE(spies.spies.at(signal)->count(), 2);
    }

    // Hiding the pinned entries may affect Settings and New Agent in the File menu and nothing
    // else.
    void pinnedTitleActions()
    {
        TopBar bar(UiTestKit::settings(), UiTestKit::app()->themeManager());
        QMenu *file = bar.findChild<QMenuBar *>(QStringLiteral("titleMenuBar"))->actions().first()->menu();
        QStringList visibleBefore;
        for (QAction *action : file->actions()) {
            // For an action this is its own visibility flag, so it can be read while the menu is
            // closed.
            if (action->isVisible())
                visibleBefore << action->text();
        }
        bar.setPinnedTitleActions(false);
        QStringList visibleAfter;
        for (QAction *action : file->actions()) {
            if (action->isVisible())
                visibleAfter << action->text();
        }
        visibleBefore.removeOne(QStringLiteral("&Settings..."));
        visibleBefore.removeOne(QStringLiteral("New &Agent"));
        // Comparing the full lists, with the two entries taken out of the earlier one, also
        // catches a neighbour that vanished or moved.
        QCOMPARE(visibleAfter, visibleBefore);
        bar.setPinnedTitleActions(true);
        QVERIFY(findAction(bar, QStringLiteral("&Settings..."))->isVisible());
        QVERIFY(findAction(bar, QStringLiteral("New &Agent"))->isVisible());
    }

    // Checks the two heights, 40 normally and 44 when compact, and that a call which changes
    // nothing causes no resize.
    void compact()
    {
        TopBar bar(UiTestKit::settings(), UiTestKit::app()->themeManager());
        bar.resize(800, bar.height());
        bar.show();
        // Qt holds back resize events for a widget that is not yet shown, so the bar must be
        // visible before they are counted. The filter goes on afterwards to leave out the resizes
        // of the first showing.
        QVERIFY(UiTestKit::waitExposed(&bar));
        QCOMPARE(bar.height(), 40);
        ResizeCounter counter;
        bar.installEventFilter(&counter);
        bar.setCompact(false);
        QCOMPARE(counter.count, 0);
        bar.setCompact(true);
        // The repeated call must be ignored: two calls with true yield a single resize.
        bar.setCompact(true);
        QCOMPARE(counter.count, 1);
        QCOMPARE(bar.height(), 44);
        const QList<QPushButton *> buttons = bar.findChildren<QPushButton *>();
        QCOMPARE(buttons.size(), 3);
        for (QPushButton *button : buttons)
            QCOMPARE(button->size(), QSize(46, 44));
        bar.setCompact(false);
        QCOMPARE(bar.height(), 40);
        // Uses the pointers gathered in compact mode, so the same buttons have to survive the
        // switch back and take the new height.
        for (QPushButton *button : buttons)
            QCOMPARE(button->size(), QSize(46, 40));
    }

    void maximized_data()
    {
        QTest::addColumn<bool>("maximized");
        QTest::addColumn<QString>("glyph");
        QTest::addColumn<QString>("tooltip");
        QTest::newRow("normal") << false << QString(QChar(0x25A1)) << "Maximize";
        QTest::newRow("maximized") << true << QString(QChar(0x2750)) << "Restore";
    }

    void maximized()
    {
        QFETCH(bool, maximized);
        QFETCH(QString, glyph);
        QFETCH(QString, tooltip);
        TopBar bar(UiTestKit::settings(), UiTestKit::app()->themeManager());
        // Sets the opposite state first, so the second call is a real change in both rows,
        // including the one that matches a new bar.
        bar.setMaximized(!maximized);
        bar.setMaximized(maximized);
        // The minimize and maximize buttons share an object name and are told apart by creation
        // order, 0 and 1. value() gives null for a missing index, which the next check reports.
        QPushButton *button = bar.findChildren<QPushButton *>(QStringLiteral("windowButton")).value(1);
        QVERIFY(button);
        QCOMPARE(button->text(), glyph);
        QCOMPARE(button->toolTip(), tooltip);
        bar.retranslateUi();
        // A language change must not put the maximize glyph back to its default while the window
        // is maximized.
        QCOMPARE(button->text(), glyph);
        auto *minimize = bar.findChildren<QPushButton *>(QStringLiteral("windowButton")).value(0);
        QCOMPARE(minimize->text(), QString(QChar(0x2013)));
        QCOMPARE(minimize->toolTip(), QStringLiteral("Minimize"));
        auto *close = bar.findChild<QPushButton *>(QStringLiteral("windowCloseButton"));
        QCOMPARE(close->text(), QString(QChar(0x2715)));
        QCOMPARE(close->toolTip(), QStringLiteral("Close"));
    }

    void loggedIn_data()
    {
        QTest::addColumn<bool>("loggedIn");
        QTest::newRow("signed out") << false;
        QTest::newRow("signed in") << true;
    }

    void loggedIn()
    {
        QFETCH(bool, loggedIn);
        TopBar bar(UiTestKit::settings(), UiTestKit::app()->themeManager());
        // A new bar starts signed out, before any call to setLoggedIn().
        QVERIFY(findAction(bar, QStringLiteral("Sign &In..."))->isVisible());
        QVERIFY(!findAction(bar, QStringLiteral("Sign &Out"))->isVisible());
        // Passing through the opposite state makes the final call a real transition in both rows.
        bar.setLoggedIn(!loggedIn, QStringLiteral("Ann"));
        bar.setLoggedIn(loggedIn, QStringLiteral("Ann"));
        QCOMPARE(findAction(bar, QStringLiteral("Sign &In..."))->isVisible(), !loggedIn);
        QCOMPARE(findAction(bar, QStringLiteral("Create &Account..."))->isVisible(), !loggedIn);
        QCOMPARE(findAction(bar, QStringLiteral("Sign &Out"))->isVisible(), loggedIn);
    }

    void themes()
    {
        AppSettings *settings = UiTestKit::settings();
        // Set before the bar is built, so the check mark below can only come from the stored mode.
        settings->setThemeMode(AppSettings::ClassicDark);
        TopBar bar(UiTestKit::settings(), UiTestKit::app()->themeManager());
        QVERIFY(findAction(bar, QStringLiteral("Classic D&ark"))->isChecked());
        int checked = 0;
        // Counts over the whole submenu, because finding the right entry checked does not rule out
        // a second one.
        for (QAction *action : findAction(bar, QStringLiteral("&Theme"))->menu()->actions())
            checked += action->isChecked() ? 1 : 0;
        QCOMPARE(checked, 1);

        findAction(bar, QStringLiteral("&System"))->trigger();
        QCOMPARE(settings->themeMode(), AppSettings::System);

        // One outside change must be announced once. If the bar answered it by storing another
        // mode, the count would rise above one.
        QSignalSpy stored(settings, &AppSettings::themeModeChanged);
        settings->setThemeMode(AppSettings::Dark);
        QVERIFY(findAction(bar, QStringLiteral("&Dark"))->isChecked());
        QVERIFY(!findAction(bar, QStringLiteral("&System"))->isChecked());
        QCOMPARE(stored.count(), 1);
        QCOMPARE(settings->themeMode(), AppSettings::Dark);

        // After a change from elsewhere the next choice still leaves one entry checked.
        findAction(bar, QStringLiteral("Classic &Light"))->trigger();
        QCOMPARE(settings->themeMode(), AppSettings::ClassicLight);
        checked = 0;
        for (QAction *action : findAction(bar, QStringLiteral("&Theme"))->menu()->actions())
            checked += action->isChecked() ? 1 : 0;
        QCOMPARE(checked, 1);
    }

    // Only bare parts of the bar may maximize. The seam is the left edge of the Close button,
    // where a gap in the hit test between two buttons would show.
    void doubleClickHitTest_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("maximizes");
        QTest::newRow("logo") << "logo" << true;
        QTest::newRow("stretch") << "stretch" << true;
        QTest::newRow("menu title") << "menu" << false;
        QTest::newRow("window button") << "button" << false;
        QTest::newRow("between buttons") << "seam" << false;
    }

    void doubleClickHitTest()
    {
        QFETCH(QString, where);
        QFETCH(bool, maximizes);
        TopBar bar(UiTestKit::settings(), UiTestKit::app()->themeManager());
        // Wide enough to leave an empty stretch between the menus and the window buttons, which
        // the stretch row aims at.
        bar.resize(1180, bar.height());
        bar.show();
        QVERIFY(UiTestKit::waitExposed(&bar));
        auto *logo = bar.findChild<QLabel *>(QStringLiteral("brandLogo"));
        auto *menuBar = bar.findChild<QMenuBar *>(QStringLiteral("titleMenuBar"));
        auto *controls = bar.findChild<QWidget *>(QStringLiteral("windowControls"));
        auto *minimize = bar.findChildren<QPushButton *>(QStringLiteral("windowButton")).value(0);
        auto *close = bar.findChild<QPushButton *>(QStringLiteral("windowCloseButton"));
        QPoint point;
        // The logo, menu bar and controls geometries are used as bar coordinates directly, which
        // holds while they sit directly in the bar. Points inside the menu bar or on a button go
        // through mapTo().
        if (where == QLatin1String("logo"))
            point = logo->geometry().center();
        else if (where == QLatin1String("stretch"))
            point = QPoint((menuBar->geometry().right() + controls->geometry().left()) / 2, bar.height() / 2);
        else if (where == QLatin1String("menu"))
            point = menuBar->mapTo(&bar, menuBar->actionGeometry(menuBar->actions().first()).center());
        else if (where == QLatin1String("button"))
            point = minimize->mapTo(&bar, minimize->rect().center());
        else
            point = close->mapTo(&bar, QPoint(0, close->height() / 2));
        QSignalSpy maximize(&bar, &TopBar::maximizeRequested);
        // Addressed to the bar itself even when the point lies over a child, so the bar has to
        // decide from the position.
        QTest::mouseDClick(&bar, Qt::LeftButton, {}, point);
        // Closes a menu the double click may have opened, so that it does not stay up into the
        // next row.
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
        QCOMPARE(maximize.count(), maximizes ? 1 : 0);
    }

    void rightToLeft()
    {
        // The direction applies to the whole application and is set before the bar exists. The
        // inner block destroys the bar before the direction is put back.
        QApplication::setLayoutDirection(Qt::RightToLeft);
        {
            TopBar bar(UiTestKit::settings(), UiTestKit::app()->themeManager());
            bar.resize(1180, bar.height());
            bar.show();
            QVERIFY(UiTestKit::waitExposed(&bar));
            // The bar is mirrored as the window is: logo and menus at the right, the
            // window buttons at the left with Close at the outer edge.
            QCOMPARE(bar.layoutDirection(), Qt::RightToLeft);
            auto *logo = bar.findChild<QLabel *>(QStringLiteral("brandLogo"));
            auto *controls = bar.findChild<QWidget *>(QStringLiteral("windowControls"));
            auto *menus = bar.findChild<QMenuBar *>(QStringLiteral("titleMenuBar"));
            // QRect::right() is the last column inside the rectangle, so the strict comparison
            // accepts neighbours that touch and rejects an overlap of one pixel.
            QVERIFY(controls->geometry().right() < menus->geometry().left());
            QVERIFY(menus->geometry().right() < logo->geometry().left());
            QCOMPARE(controls->geometry().left(), 0);
            auto *minimize = bar.findChildren<QPushButton *>(QStringLiteral("windowButton")).value(0);
            auto *close = bar.findChild<QPushButton *>(QStringLiteral("windowCloseButton"));
            QVERIFY(close->x() < minimize->x());
            QCOMPARE(menus->actions().value(0)->menu()->layoutDirection(), Qt::RightToLeft);
            // Every menu's title stands inside the bar, File at its right end.
            const QList<QAction *> titles = menus->actions();
            for (QAction *title : titles)
                QVERIFY2(menus->rect().contains(menus->actionGeometry(title)), qPrintable(title->text()));
            // Titles are listed in logical order, File first, so each one must lie wholly to the
            // left of the one before it.
            for (int i = 1; i < titles.size(); ++i)
                QVERIFY(menus->actionGeometry(titles[i]).right() < menus->actionGeometry(titles[i - 1]).left());
        }
        QApplication::setLayoutDirection(Qt::LeftToRight);
    }

    void editEntries_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::newRow("copy") << "&Copy";
        QTest::newRow("select all") << "Select &All";
    }

    // Copy and Select All act on the widget with keyboard focus, so the bar and the line edit
    // share one active window.
    void editEntries()
    {
        QFETCH(QString, entry);
        QWidget window;
        TopBar *bar = new TopBar(UiTestKit::settings(), UiTestKit::app()->themeManager(), &window);
        auto *edit = new QLineEdit(QStringLiteral("hello world"), &window);
        edit->move(0, 50);
        window.resize(600, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        edit->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), edit);
        edit->setSelection(0, 5);
        // Seeds the clipboard with other text, so a Copy that does nothing cannot pass on
        // leftovers. The selection 0 to 5 covers "hello".
        QApplication::clipboard()->setText(QStringLiteral("before"));
        findAction(*bar, entry)->trigger();
        if (entry == QLatin1String("&Copy"))
            QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("hello"));
        else
            QCOMPARE(edit->selectedText(), QStringLiteral("hello world"));
    }

    void selectAllReachesLastEditor_data()
    {
        QTest::addColumn<bool>("focusNowhere");
        QTest::newRow("a button has focus") << false;
        QTest::newRow("nothing has focus") << true;
    }
    // Select All must still reach the editor that had focus last, whether focus has since gone to
    // a button or to nothing.
    void selectAllReachesLastEditor()
    {
        QFETCH(bool, focusNowhere);
        QWidget window;
        TopBar *bar = new TopBar(UiTestKit::settings(), UiTestKit::app()->themeManager(), &window);
        auto *editor = new QPlainTextEdit(QStringLiteral("first\nsecond"), &window);
        editor->setGeometry(0, 50, 300, 80);
        auto *button = new QPushButton(QStringLiteral("Go"), &window);
        button->setFocusPolicy(Qt::StrongFocus);
        button->setGeometry(320, 50, 80, 30);
        window.resize(600, 160);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // The editor has to hold focus once before it is taken away, and each step is awaited,
        // since this is what makes it the last editor.
        editor->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), editor);
        button->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), button);
        if (focusNowhere) {
            button->clearFocus();
            QTRY_VERIFY(!QApplication::focusWidget());
        }
        findAction(*bar, QStringLiteral("Select &All"))->trigger();
        // QTextCursor gives line breaks in a selection as U+2029 and not as a newline.
        QCOMPARE(editor->textCursor().selectedText(), QStringLiteral("first\u2029second"));
        QTRY_COMPARE(QApplication::focusWidget(), editor);
    }

    // A plain QWidget has no cut, copy, paste or selectAll slot. The entries must then do nothing,
    // and do it quietly.
    void editEntriesWithoutSlots()
    {
        QWidget window;
        TopBar *bar = new TopBar(UiTestKit::settings(), UiTestKit::app()->themeManager(), &window);
        auto *plain = new QWidget(&window);
        plain->setFocusPolicy(Qt::StrongFocus);
        plain->setGeometry(0, 50, 100, 30);
        window.resize(600, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        plain->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), plain);
        QApplication::clipboard()->setText(QStringLiteral("before"));
        // Turns every later warning into a failure, such as the one Qt prints when a missing slot
        // is invoked by name. It comes after the window setup so that just the triggers are
        // judged.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        for (const char *text : {"Cu&t", "&Copy", "&Paste", "Select &All"})
            findAction(*bar, QString::fromLatin1(text))->trigger();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
    }
};

// The moc include that follows belongs in this source file, because the Q_OBJECT class is defined
// here and not in a header.
VORLIX_UI_TEST_MAIN(TestTopBar)

#include "tst_topbar.moc"
