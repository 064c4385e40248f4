// The editor area's pages: the first welcome tab, focusOrCreate of an open id, the settings
// page in the second group, the account state reaching pages opened later, the current-page
// queries, dirty markers of closed pages and retranslation.

#include "AreaTestKit.h"

#include "ui/settings/SettingsPage.h"
#include "ui/workbench/WelcomePage.h"

#include <QLabel>

using namespace AreaTestKit;
using namespace EditorTestKit;

// Each test builds its own EditorArea over the kit's window services and documents, opens pages by
// id and reads the outcome back from the tab groups and the current-page queries. locatePage turns
// an id into a group and an index, through which the title and the dirty mark are then checked.
// Opening a page makes it current, and a split carries the current tab into the second group, so
// several tests depend on the order of their opens.
class TestEditorArea : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init before every test function and every data row, so no preference is carried
    // from one to the next.
    void init() { resetPrefs(); }

    void startsWithWelcome()
    {
        EditorArea area(windowServices(), documents());
        QCOMPARE(area.totalTabCount(), 1);
        QCOMPARE(ids(group(area, 0)), QStringList{"welcome"});
        QCOMPARE(group(area, 0)->tabText(0), QStringLiteral("Welcome"));
        // The second group exists before any split and is only hidden, so it can be asked for at
        // any time.
        QVERIFY(group(area, 1)->isHidden());
        QVERIFY(!area.isSplit());
        QCOMPARE(area.currentPageId(), QStringLiteral("welcome"));
    }

    void focusOrCreateOfOpenId()
    {
        EditorArea area(windowServices(), documents());
        int calls = 0;
        openPlain(area, QStringLiteral("url:a"), &calls);
        openPlain(area, QStringLiteral("url:b"), &calls);
        QCOMPARE(calls, 2);
        // A factory run for the open id would raise the count to 3; the id alone decides, and the
        // differing title does not matter.
        area.focusOrCreate(QStringLiteral("url:a"), QStringLiteral("another title"), [&calls] {
            ++calls;
            return new QWidget;
        });
        QCOMPARE(calls, 2);
        QCOMPARE(area.currentPageId(), QStringLiteral("url:a"));
        QCOMPARE(group(area, 0)->tabText(area.locatePage(QStringLiteral("url:a")).index),
                 area.cleanTabTitle(QStringLiteral("url:a")));
    }

    void settingsInSecondGroup()
    {
        EditorArea area(windowServices(), documents());
        area.openSettings(QString());
        // Settings was opened last and is current, so the split moves it and leaves welcome in the
        // first group.
        area.splitEditor(Qt::Horizontal);
        QCOMPARE(ids(group(area, 1)), QStringList{"settings"});
        // With the first group active, the next openSettings has to find the page in the other
        // group and activate that one.
        area.setActiveGroup(group(area, 0));
        area.openSettings(QStringLiteral("agents"));
        QCOMPARE(area.activeTabs(), group(area, 1));
        QCOMPARE(area.currentPageId(), QStringLiteral("settings"));
        QCOMPARE(area.findChild<SettingsPage *>()->currentSection(), QStringLiteral("agents"));
        // An empty section means no choice: the open page stays on the section it shows.
        area.openSettings(QString());
        QCOMPARE(area.findChild<SettingsPage *>()->currentSection(), QStringLiteral("agents"));
    }

    void signInReachesLaterPages()
    {
        EditorArea area(windowServices(), documents());
        // A second tab keeps the area from being empty once welcome is closed, as an emptied area
        // can show welcome again.
        openPlain(area, QStringLiteral("url:a"));
        QVERIFY(area.closeTabAt(area.locatePage(QStringLiteral("welcome"))));
        // Lets pending events run, deferred deletion of the closed page among them.
        QTest::qWait(0);
        QVERIFY(!area.findChild<WelcomePage *>() || area.findChild<WelcomePage *>()->isHidden()
                || !area.locatePage(QStringLiteral("welcome")).valid());
        // Neither page is open at this point, so both must receive the account state when they are
        // created.
        area.setLoggedIn(true, QStringLiteral("Ana"), QStringLiteral("ana@example.org"));
        area.openWelcome();
        area.openSettings(QString());
        WelcomePage *welcome = qobject_cast<WelcomePage *>(area.locatePage(QStringLiteral("welcome")).widget());
        QVERIFY(welcome);
        QVERIFY(welcome->isLoggedIn());
        QCOMPARE(welcome->displayName(), QStringLiteral("Ana"));
        QVERIFY(area.findChild<SettingsPage *>()->isLoggedIn());
    }

    void currentQueries_data()
    {
        QTest::addColumn<QString>("pageId");
        QTest::addColumn<QString>("agent");
        QTest::addColumn<QString>("terminal");
        QTest::newRow("plain page") << "url:x" << QString() << QString();
        // Only a prefix at the very start counts: "xagent:1" and "url:agent:1" both contain
        // "agent:1" yet give no agent id, while "agent:7" gives "7".
        QTest::newRow("xagent") << "xagent:1" << QString() << QString();
        QTest::newRow("agent later in the text") << "url:agent:1" << QString() << QString();
        QTest::newRow("agent") << "agent:7" << "7" << QString();
        QTest::newRow("terminal") << "terminal:term-2" << QString() << "term-2";
    }
    void currentQueries()
    {
        QFETCH(QString, pageId);
        QFETCH(QString, agent);
        QFETCH(QString, terminal);
        EditorArea area(windowServices(), documents());
        openPlain(area, pageId);
        QCOMPARE(area.currentPageId(), pageId);
        QCOMPARE(area.currentAgentId(), agent);
        QCOMPARE(area.currentTerminalId(), terminal);
        QVERIFY(area.currentFilePath().isEmpty());
    }

    void currentFileOfEditor()
    {
        // Declared before the area and so destroyed after it: the folder outlasts the editor that
        // has its file open.
        Workspace ws;
        EditorArea area(windowServices(), documents());
        FileEditorWidget *editor = openEditor(area, ws.write(QStringLiteral("a.txt"), "a"));
        QCOMPARE(area.currentFilePath(), editor->path());
        QCOMPARE(area.currentPageId(), EditorArea::filePageId(editor->path()));
    }

    void dirtyOfClosedSettings()
    {
        EditorArea area(windowServices(), documents());
        // No settings tab is open, so the call must neither create one nor mark the current
        // welcome tab.
        area.setTabDirty(QStringLiteral("settings"), true);
        QCOMPARE(area.totalTabCount(), 1);
        QCOMPARE(group(area, 0)->tabText(0), QStringLiteral("Welcome"));
        QVERIFY(!group(area, 0)->editorTabBar()->isTabDirty(0));
        area.openSettings(QString());
        area.setTabDirty(QStringLiteral("settings"), true);
        const EditorArea::TabLoc loc = area.locatePage(QStringLiteral("settings"));
        QVERIFY(loc.bar()->isTabDirty(loc.index));
        QCOMPARE(loc.group->tabText(loc.index), EditorTabBar::decoratedTitle(QStringLiteral("Settings"), true, false));
    }

    void retranslateReachesPages()
    {
        Workspace ws;
        EditorArea area(windowServices(), documents());
        FileEditorWidget *editor = openEditor(area, ws.write(QStringLiteral("a.txt"), "a"));
        auto *label = editor->findChild<QLabel *>(QStringLiteral("fileEditorPath"));
        // The path label is spoiled by hand, so it can only be right again if retranslation
        // reaches the page, which by then sits in the second group.
        label->setText(QStringLiteral("stale"));
        area.splitEditor(Qt::Horizontal);
        area.retranslateUi();
        QCOMPARE(label->text(), editor->path());
    }
};

VORLIX_UI_TEST_MAIN(TestEditorArea)
#include "tst_editor_area.moc"
