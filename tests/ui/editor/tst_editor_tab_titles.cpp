// Tab texts: each page id form gives its title, and the dirty and pinned markers stand in
// front of it; renames in the conversation and terminal services reach open tabs.

#include "AgentAreaKit.h"

#include "ui/scm/DiffEditorWidget.h"

using namespace AgentAreaKit;
using namespace AreaTestKit;
using namespace EditorTestKit;

namespace {

// Fills only the four text fields given here; whatever else DiffDocument holds keeps its default.
// An empty title or path is passed on as it is, which lets the rows below reach each fallback for
// a diff's title.
DiffDocument diffDoc(const QString &id, const QString &title, const QString &path, const QString &absolutePath)
{
    DiffDocument doc;
    doc.id = id;
    doc.title = title;
    doc.path = path;
    doc.absolutePath = absolutePath;
    return doc;
}

} // namespace

class TestEditorTabTitles : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each data row as well as before each test function, so no row
    // starts with preferences left by the one before.
    void init() { resetPrefs(); }

    void titles_data()
    {
        // $A is a conversation titled "Release plan", $E one with an empty title and $T a
        // terminal titled "Deploy". A terminal's title is never empty: the service names each
        // session and refuses an empty name.
        QTest::addColumn<QString>("pageId");
        // The expected text is the bare title. The markers are not written in the rows; titles()
        // adds them from the two flags.
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("dirty");
        QTest::addColumn<bool>("pinned");
        QTest::newRow("welcome") << "welcome" << "Welcome" << false << false;
        QTest::newRow("settings, dirty") << "settings" << "Settings" << true << false;
        QTest::newRow("about, pinned") << "about" << "About" << false << true;
        QTest::newRow("agent") << "agent:$A" << "Release plan" << false << true;
        QTest::newRow("agent with an empty title") << "agent:$E" << "New agent" << false << false;
        QTest::newRow("unknown agent") << "agent:no-such-conversation" << "Agent" << false << false;
        QTest::newRow("terminal, pinned") << "terminal:$T" << "Deploy" << false << true;
        QTest::newRow("unknown terminal") << "terminal:term-999" << "Terminal" << false << false;
        QTest::newRow("file, dirty and pinned") << "file:/work/src/main.cpp" << "main.cpp" << true << true;
        // Only the last suffix goes: "flow.canvas.tsx" becomes "flow.canvas", with the kind put in
        // front.
        QTest::newRow("canvas keeps .canvas") << "canvas:/work/boards/flow.canvas.tsx" << "Canvas · flow.canvas"
                                              << false << false;
        QTest::newRow("diff with a title") << "diff:staged:main.cpp" << "Staged · main.cpp" << false << false;
        QTest::newRow("diff titled by its path") << "diff:work:util.h" << "util.h" << true << false;
        QTest::newRow("diff titled by its absolute path") << "diff:abs:lib.c" << "lib.c" << false << false;
        // titles() opens no diff with this id, so the tab has no document to take a title from and
        // falls back to the kind's name.
        QTest::newRow("diff without a page") << "diff:gone" << "Diff" << false << false;
        QTest::newRow("link") << "url:https://example.com/vorlix/pull/7" << "example.com" << false << false;
        // A mailto URL has no host part, so there is nothing to show but the fallback.
        QTest::newRow("link without a host") << "url:mailto:someone@example.com" << "Link" << false << true;
        QTest::newRow("unknown form unchanged") << "scratch:notes" << "scratch:notes" << true << false;
        // The placeholder is replaced in both columns, so the row still expects the page id to
        // come back unchanged.
        QTest::newRow("prefixes are case-sensitive") << "Agent:$A" << "Agent:$A" << false << false;
    }
    // Builds the services' data first, then an area with three diffs open, and puts the row's page
    // in a tab if it has none yet. The bare title and the decorated tab text are then checked
    // separately.
    void titles()
    {
        QFETCH(QString, pageId);
        QFETCH(QString, expected);
        QFETCH(bool, dirty);
        QFETCH(bool, pinned);
        AgentWorkspace ws;
        QVERIFY(ws.ok());
        const QString a = agents()->create(QStringLiteral("Release plan"));
        const QString e = agents()->create(QStringLiteral("Soon empty"));
        // A store read from disk may hold a conversation without a title.
        agents()->conversationStore()->conversation(e)->title.clear();
        const QString t = ws.terminal();
        QVERIFY(terminals()->rename(t, QStringLiteral("Deploy")));
        // The real ids exist only once the conversations and the terminal are made, so the
        // placeholders in the static rows are filled in here.
        for (QString *text : {&pageId, &expected}) {
            text->replace(QStringLiteral("$A"), a);
            text->replace(QStringLiteral("$E"), e);
            text->replace(QStringLiteral("$T"), t);
        }

        EditorArea area(windowServices(), documents());
        area.openDiff(diffDoc(QStringLiteral("staged:main.cpp"), QStringLiteral("Staged · main.cpp"),
                              QStringLiteral("src/main.cpp"), ws.files().path(QStringLiteral("src/main.cpp"))));
        // The two paths end in different names on purpose: expecting "util.h" and not "other.h"
        // shows that the path wins over the absolute path.
        area.openDiff(diffDoc(QStringLiteral("work:util.h"), QString(), QStringLiteral("src/util.h"),
                              ws.files().path(QStringLiteral("src/other.h"))));
        area.openDiff(diffDoc(QStringLiteral("abs:lib.c"), QString(), QString(), ws.files().path(QStringLiteral("lib.c"))));
        // The three diffs opened above already have tabs and must keep them, since their titles
        // come from their documents. Every other page id, "diff:gone" included, is opened here.
        if (!area.locatePage(pageId).valid())
            openPlain(area, pageId);
        const EditorArea::TabLoc loc = area.locatePage(pageId);
        QVERIFY(loc.valid());
        loc.bar()->setTabDirty(loc.index, dirty);
        loc.bar()->setTabPinned(loc.index, pinned);
        // The flags are only tab metadata; the text takes them up when the title is refreshed, so
        // this must follow both setters.
        area.refreshTabTitle(loc.group, loc.index);
        QCOMPARE(area.cleanTabTitle(pageId), expected);
        QCOMPARE(loc.group->tabText(loc.index), EditorTabBar::decoratedTitle(expected, dirty, pinned));
    }

    void renamesReachTabs_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("conversation") << "agent";
        QTest::newRow("terminal") << "terminal";
    }
    // Nothing here refreshes the title or runs the event loop after the rename, so the new text
    // must have reached the tab by the time rename() returns.
    void renamesReachTabs()
    {
        QFETCH(QString, kind);
        AgentWorkspace ws;
        QVERIFY(ws.ok());
        EditorArea area(windowServices(), documents());
        const bool agent = kind == QLatin1String("agent");
        const QString id = agent ? agents()->create(QStringLiteral("Before")) : ws.terminal();
        if (agent)
            area.openAgent(id);
        else
            area.openTerminal(id);
        // Pins the tab just opened, so that the rename has a marker to preserve: the new text must
        // be the pin followed by "After".
        area.togglePinActiveTab();
        const QString pageId = agent ? EditorArea::agentPageId(id) : EditorArea::terminalPageId(id);
        if (agent)
            QVERIFY(agents()->rename(id, QStringLiteral("After")));
        else
            QVERIFY(terminals()->rename(id, QStringLiteral("After")));
        const EditorArea::TabLoc loc = area.locatePage(pageId);
        QCOMPARE(loc.group->tabText(loc.index), EditorTabBar::decoratedTitle(QStringLiteral("After"), false, true));
        QVERIFY(!loc.group->tabIcon(loc.index).isNull());
        QVERIFY(loc.group->tabToolTip(loc.index).startsWith(QStringLiteral("Close this tab to hide it.")));
    }
};

VORLIX_UI_TEST_MAIN(TestEditorTabTitles)
#include "tst_editor_tab_titles.moc"
