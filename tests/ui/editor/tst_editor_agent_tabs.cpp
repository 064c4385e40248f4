// Agent chats and terminals as editor tabs, over the real conversation and terminal services:
// closing a tab hides the page and keeps its work, the page comes back intact, the services'
// renames, deletions and store reloads reach the tabs, and the open agent tabs are saved.

#include "AgentAreaKit.h"

using namespace AgentAreaKit;
using namespace AreaTestKit;
using namespace EditorTestKit;

namespace {

using Visibility = QList<QPair<QString, bool>>;

// Turns each recorded emission into an id and a shown flag, in order of arrival. Comparing the
// whole list then catches a missing, repeated or misordered signal as well as a wrong value.
Visibility visibility(const QSignalSpy &spy)
{
    Visibility out;
    for (const QList<QVariant> &args : spy)
        out.append({args.at(0).toString(), args.at(1).toBool()});
    return out;
}

void setPref(const char *id, bool value)
{
    UiTestKit::settings()->setPreference(QString::fromLatin1(id), value);
}

} // namespace

// Drives an EditorArea against the real session services and checks both sides: which tabs and
// pages the area holds, and which open and active ids the service records. Most tests create a
// workspace, then an area, then a conversation or terminal, and act through the area, a page's
// signals or the service itself. A page and its tab have separate lifetimes: hiding the tab leaves
// the page alive, while removing the conversation or terminal destroys it. The services and
// preferences are shared by the tests, so init() sets the preferences afresh each time.
class TestEditorAgentTabs : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and again for each data row, so a preference
    // changed by one row does not reach the next. The tab preference is set after the reset, which
    // could otherwise undo it.
    void init()
    {
        resetPrefs();
        setPref("open_chat_as_editor_tabs", true);
    }

    void hiddenPageComesBack_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("byCloseTab");
        QTest::newRow("agent, tab closed") << "agent" << true;
        QTest::newRow("agent, tab hidden") << "agent" << false;
        QTest::newRow("terminal, tab closed") << "terminal" << true;
        QTest::newRow("terminal, tab hidden") << "terminal" << false;
    }
    // Opens a page, takes its tab away in one of two ways, and opens the same id again. The agent
    // rows leave text in the prompt and the terminal rows watch a property, which shows that the
    // old page returned and not a fresh one that looks alike.
    void hiddenPageComesBack()
    {
        QFETCH(QString, kind);
        QFETCH(bool, byCloseTab);
        AgentWorkspace ws;
        QVERIFY(ws.ok());
        EditorArea area(windowServices(), documents());
        const bool agent = kind == QLatin1String("agent");
        const QString id = agent ? agents()->create(QStringLiteral("Refactor")) : ws.terminal();
        QVERIFY(!id.isEmpty());
        const QString pageId = agent ? EditorArea::agentPageId(id) : EditorArea::terminalPageId(id);
        // The guarded pointer turns null if the widget is destroyed, so the later checks on it can
        // tell a hidden page from a deleted one.
        QPointer<QWidget> page;
        if (agent) {
            QCOMPARE(area.openAgent(id), id);
            page = area.agentPage(id);
            QVERIFY(prompt(area.agentPage(id)));
            prompt(area.agentPage(id))->setPlainText(QStringLiteral("half-written prompt"));
        } else {
            area.openTerminal(id);
            page = terminalPage(area, id);
            QCOMPARE(page->property("resizeSyncEnabled").toBool(), true);
        }
        QVERIFY(page);
        QCOMPARE(area.currentPageId(), pageId);
        // Created after the first opening, so the record starts with the hide. Both signals carry
        // the same arguments, which lets one spy variable serve both kinds.
        QSignalSpy spy(&area, agent ? &EditorArea::agentTabVisibilityChanged : &EditorArea::terminalTabVisibilityChanged);

        if (byCloseTab)
            QVERIFY(area.closeTabAt(area.locatePage(pageId)));
        else if (agent)
            area.hideAgentTab(id);
        else
            area.hideTerminalTab(id);
        // Gives a deferred deletion the chance to run. Without this turn of the event loop, a page
        // already marked for deletion would still pass the next check.
        QTest::qWait(0);
        QVERIFY(page);
        QVERIFY(!area.locatePage(pageId).valid());
        QVERIFY(!page->isVisible());
        if (agent) {
            QVERIFY(!area.isAgentTabOpen(id));
            // The area still finds the page by its conversation id although no tab holds it, while
            // the service no longer lists the conversation as open.
            QCOMPARE(area.agentPage(id), page.data());
            QVERIFY(!agents()->openIds().contains(id));
        } else {
            QVERIFY(!area.isTerminalTabOpen(id));
            // The session outlives its tab, and only the page's resize syncing is switched off
            // until the page is shown again.
            QVERIFY(terminals()->session(id));
            QCOMPARE(page->property("resizeSyncEnabled").toBool(), false);
        }
        // Closing the tab enters it in the closed-tab history, but hiding it does not. The hidden
        // rows therefore expect an empty history, which reads here as an empty string.
        QCOMPARE(area.closedTabHistory().isEmpty() ? QString() : area.closedTabHistory().last().pageId,
                 byCloseTab ? pageId : QString());

        if (agent)
            QCOMPARE(area.openAgent(id), id);
        else
            area.openTerminal(id);
        const EditorArea::TabLoc shown = area.locatePage(pageId);
        QVERIFY(shown.valid());
        // Compares widget pointers: the tab must hold the very page that was hidden.
        QCOMPARE(shown.widget(), page.data());
        QCOMPARE(area.currentPageId(), pageId);
        if (agent) {
            QCOMPARE(prompt(area.agentPage(id))->toPlainText(), QStringLiteral("half-written prompt"));
            QVERIFY(agents()->openIds().contains(id));
        } else {
            QCOMPARE(page->property("resizeSyncEnabled").toBool(), true);
        }
        // Exactly one hide and one show are expected, in that order, whichever way the tab went
        // away.
        QCOMPARE(visibility(spy), (Visibility{{id, false}, {id, true}}));
    }

    // With the preference off, opening a conversation still creates its page and returns its id,
    // but adds no tab. The test has one conversation in a tab and one without, to show that the
    // two do not disturb each other.
    void preferenceOffKeepsPageHidden()
    {
        AgentWorkspace ws;
        QVERIFY(ws.ok());
        EditorArea area(windowServices(), documents());
        const QString shown = agents()->create(QStringLiteral("In a tab"));
        QCOMPARE(area.openAgent(shown), shown);
        // Switched off only after the first conversation has its tab. That tab stays, and the
        // preference affects just the opening that follows.
        setPref("open_chat_as_editor_tabs", false);
        const QString id = agents()->create(QStringLiteral("Side panel only"));
        QCOMPARE(area.openAgent(id), id);
        QVERIFY(area.agentPage(id));
        QVERIFY(!area.isAgentTabOpen(id));
        // The saved list holds conversations that have a tab, so a page without one must not enter
        // it.
        QCOMPARE(agents()->openIds(), QStringList{shown});
        // The conversation asked for is the active one, although the other tab is current.
        QCOMPARE(area.currentAgentId(), shown);
        QCOMPARE(agents()->activeId(), id);
        // Opened again, the hidden page stays hidden and is the same.
        ChatPage *page = area.agentPage(id);
        QCOMPARE(area.openAgent(id), id);
        QCOMPARE(area.agentPage(id), page);
        QVERIFY(!area.isAgentTabOpen(id));
        QCOMPARE(area.visibleAgentIds(), QStringList{shown});
    }

    void deletedConversationDestroysPage_data()
    {
        QTest::addColumn<bool>("hidden");
        QTest::newRow("hidden page") << true;
        QTest::newRow("page in a tab") << false;
    }
    // Removes the conversation through the service and not through the area, so the area has to
    // learn of it from the service. Both rows must end alike: page gone, no tab, and only the
    // welcome page left.
    void deletedConversationDestroysPage()
    {
        QFETCH(bool, hidden);
        AgentWorkspace ws;
        QVERIFY(ws.ok());
        EditorArea area(windowServices(), documents());
        const QString id = agents()->create(QStringLiteral("Doomed"));
        area.openAgent(id);
        QPointer<ChatPage> page = area.agentPage(id);
        QVERIFY(page);
        if (hidden)
            area.hideAgentTab(id);
        // Starts after the optional hide, so that hide is not counted. The one "not visible"
        // signal expected below comes from the removal, even when the page was already hidden.
        QSignalSpy spy(&area, &EditorArea::agentTabVisibilityChanged);
        QVERIFY(agents()->remove(id));
        QVERIFY(!area.agentPage(id));
        QVERIFY(!area.isAgentTabOpen(id));
        // The area forgets the page at once, but the widget itself may be destroyed later, hence
        // the wait.
        QTRY_VERIFY_WITH_TIMEOUT(page.isNull(), 5000);
        QCOMPARE(visibility(spy), (Visibility{{id, false}}));
        QCOMPARE(ids(group(area, 0)), QStringList{"welcome"});
        // A reopen of the gone conversation opens nothing.
        QCOMPARE(area.openAgent(id), QString());
    }

    void restoreOpenAgentTabs_data()
    {
        // Conversations a, b and c are made in that order; b and c are archived where the
        // row says so. Ids are given by their letters.
        QTest::addColumn<QStringList>("saved");
        QTest::addColumn<QString>("active");
        QTest::addColumn<QStringList>("archived");
        QTest::addColumn<QStringList>("opened");
        QTest::newRow("empty list: the active conversation") << QStringList{} << "b" << QStringList{}
                                                             << QStringList{"b"};
        // Here b is active but archived and c is archived too, so the search through a, b, c ends
        // at a.
        QTest::newRow("empty list, active archived: the first unarchived")
            << QStringList{} << "b" << QStringList{"b", "c"} << QStringList{"a"};
        // The saved order c, b, a is kept and not sorted by creation; dropping the archived b
        // leaves c, a.
        QTest::newRow("saved list in its order, archived skipped")
            << QStringList{"c", "b", "a"} << "a" << QStringList{"b"} << QStringList{"c", "a"};
        QTest::newRow("saved list, unknown id skipped")
            << QStringList{"gone", "a"} << "a" << QStringList{} << QStringList{"a"};
        QTest::newRow("everything archived: nothing opens")
            << QStringList{} << "a" << QStringList{"a", "b", "c"} << QStringList{};
    }
    // Puts the service into the row's state first and only then creates the area and restores. The
    // tabs and the service's open ids must both match afterwards, so ids that were skipped also
    // leave the saved list.
    void restoreOpenAgentTabs()
    {
        QFETCH(QStringList, saved);
        QFETCH(QString, active);
        QFETCH(QStringList, archived);
        QFETCH(QStringList, opened);
        AgentWorkspace ws;
        QVERIFY(ws.ok());
        QHash<QString, QString> idOf;
        for (const char *letter : {"a", "b", "c"})
            idOf.insert(QString::fromLatin1(letter), agents()->create(QStringLiteral("Conversation %1").arg(letter)));
        // Maps letters to the generated ids and passes through a letter it does not know. That is
        // how "gone" reaches the service as an id without a conversation.
        const auto real = [&idOf](const QStringList &letters) {
            QStringList out;
            for (const QString &letter : letters)
                out << idOf.value(letter, letter);
            return out;
        };
        for (const QString &id : real(archived))
            QVERIFY(agents()->archive(id));
        // The active and open ids are set after the archiving, so a change that archiving makes to
        // them cannot alter the row's input.
        agents()->setActiveId(idOf.value(active));
        agents()->setOpenIds(real(saved));
        EditorArea area(windowServices(), documents());
        // Creating the area opens no agent tabs by itself; that waits for the explicit restore
        // call.
        QCOMPARE(area.visibleAgentIds(), QStringList{});
        area.restoreOpenAgentTabs();
        QCOMPARE(area.visibleAgentIds(), real(opened));
        QCOMPARE(agents()->openIds(), real(opened));
    }

    void citation_data()
    {
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("expectedLine");
        QTest::newRow("line 0 opens line 1") << 0 << 1;
        QTest::newRow("negative line opens line 1") << -4 << 1;
        QTest::newRow("line 3") << 3 << 3;
        QTest::newRow("line past the end opens the last line") << 40 << 5;
    }
    // Emits the chat page's signal as if a citation had been clicked, then checks which page is
    // current and where the cursor stands. The file's tab is already open, so the citation has to
    // leave the chat and reuse that editor.
    void citation()
    {
        QFETCH(int, line);
        QFETCH(int, expectedLine);
        AgentWorkspace ws;
        QVERIFY(ws.ok());
        const QString path = ws.files().write(QStringLiteral("cited.txt"), "one\n  two\n    three\nfour\n");
        EditorArea area(windowServices(), documents());
        // Open and loaded first, with the cursor away from the start, so the citation moves it.
        FileEditorWidget *editor = openFileLoaded(area, path);
        QVERIFY(editor);
        editor->gotoLine(4, 3);
        const QString id = agents()->create(QStringLiteral("Cites"));
        area.openAgent(id);
        QCOMPARE(area.currentAgentId(), id);
        emit area.agentPage(id)->openCitationRequested(path, line);
        QCOMPARE(area.currentPageId(), EditorArea::filePageId(path));
        int atLine = 0;
        int atColumn = 0;
        editor->cursorLineColumn(&atLine, &atColumn);
        QCOMPARE(atLine, expectedLine);
        QCOMPARE(atColumn, 1);
    }

    void chatPageRequests_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("current"); // $FORK stands for the forked conversation
        QTest::newRow("MCP settings") << "mcp" << "settings";
        QTest::newRow("models settings") << "models" << "settings";
        QTest::newRow("forked conversation") << "forked" << "agent:$FORK";
        QTest::newRow("other conversation") << "open other" << "agent:$FORK";
        // The asking conversation stays current and no new one is made in its place.
        QTest::newRow("empty id opens nothing") << "open empty" << "agent:$SELF";
        QTest::newRow("applied file shows its new content") << "applied" << "file:$FILE";
    }
    // Emits one request signal of a chat page per row and compares the page that is current
    // afterwards. The chat is opened after the file, so it is the current page before the request,
    // and each row except the empty id has to move away from it.
    void chatPageRequests()
    {
        QFETCH(QString, request);
        QFETCH(QString, current);
        AgentWorkspace ws;
        QVERIFY(ws.ok());
        const QString path = ws.files().write(QStringLiteral("applied.txt"), "before\n");
        EditorArea area(windowServices(), documents());
        FileEditorWidget *editor = openFileLoaded(area, path);
        QVERIFY(editor);
        const QString self = agents()->create(QStringLiteral("Asks"));
        // Created but not opened, so it can become the current page only through the request.
        const QString other = agents()->create(QStringLiteral("Other"));
        area.openAgent(self);
        ChatPage *page = area.agentPage(self);
        if (request == QLatin1String("mcp"))
            emit page->mcpSettingsRequested();
        else if (request == QLatin1String("models"))
            emit page->modelsSettingsRequested();
        else if (request == QLatin1String("forked"))
            emit page->conversationForked(other);
        else if (request == QLatin1String("open other"))
            emit page->openAgentConversationRequested(other);
        else if (request == QLatin1String("open empty"))
            emit page->openAgentConversationRequested(QString());
        else if (request == QLatin1String("applied")) {
            // The new content is on disk before the signal goes out, so a reload caused by the
            // signal reads "after".
            ws.files().write(QStringLiteral("applied.txt"), "after\n");
            emit page->fileAppliedRequested(path);
            // The editor may take the new content in later, so the test waits for the text before
            // it looks at the current page.
            QTRY_COMPARE_WITH_TIMEOUT(editor->documentText(), QStringLiteral("after\n"), 5000);
        }
        // The ids and the path exist only at run time, so the row's placeholders are filled in
        // here. For the applied file, "file:$FILE" becomes "file:" followed by the full path.
        current.replace(QStringLiteral("$FORK"), other)
            .replace(QStringLiteral("$SELF"), self)
            .replace(QStringLiteral("$FILE"), path);
        QCOMPARE(area.currentPageId(), current);
    }

    void openChatPicks_data()
    {
        // Conversations a and b, made in that order.
        QTest::addColumn<QString>("currentTab");
        QTest::addColumn<QString>("active");
        QTest::addColumn<QStringList>("archived");
        QTest::addColumn<QString>("opened"); // "new" for a new conversation
        // The active conversation differs from the current tab on purpose: b must win over a.
        QTest::newRow("the current agent tab") << "b" << "a" << QStringList{} << "b";
        QTest::newRow("else the active conversation") << "" << "a" << QStringList{} << "a";
        // With a archived and no valid active id, the first conversation left is b.
        QTest::newRow("else the first unarchived") << "" << "" << QStringList{"a"} << "b";
        QTest::newRow("else a new one") << "" << "" << QStringList{"a", "b"} << "new";
    }
    // Covers the order in which openChat() chooses: current agent tab, active conversation, first
    // unarchived one, new one. Each row takes away the choices before the one it tests.
    void openChatPicks()
    {
        QFETCH(QString, currentTab);
        QFETCH(QString, active);
        QFETCH(QStringList, archived);
        QFETCH(QString, opened);
        AgentWorkspace ws;
        QVERIFY(ws.ok());
        QHash<QString, QString> idOf;
        idOf.insert(QStringLiteral("a"), agents()->create(QStringLiteral("A")));
        idOf.insert(QStringLiteral("b"), agents()->create(QStringLiteral("B")));
        EditorArea area(windowServices(), documents());
        if (!currentTab.isEmpty()) {
            area.openAgent(idOf.value(currentTab));
        }
        for (const QString &letter : archived)
            QVERIFY(agents()->archive(idOf.value(letter)));
        // An active id naming no conversation counts as none.
        agents()->setActiveId(active.isEmpty() ? QStringLiteral("gone") : idOf.value(active));
        area.openChat();
        const QString id = area.currentAgentId();
        if (opened == QLatin1String("new")) {
            QVERIFY(!idOf.values().contains(id));
            // A conversation made as the last resort has an id outside the two created here and
            // carries the default title.
            QCOMPARE(agents()->session(id)->title, QStringLiteral("New agent"));
        } else {
            QCOMPARE(id, idOf.value(opened));
        }
        // Whatever was picked also becomes the service's active conversation, which matters where
        // the active id named nothing before.
        QCOMPARE(agents()->activeId(), id);
    }

    void canvasFromChat_data()
    {
        QTest::addColumn<QString>("request");
        QTest::newRow("citation") << "citation";
        QTest::newRow("applied file") << "applied";
    }
    // Both requests name a canvas source file, and the chat has to open its preview instead of a
    // text editor, whichever signal it came through.
    void canvasFromChat()
    {
        QFETCH(QString, request);
        AgentWorkspace ws;
        QVERIFY(ws.ok());
        // The mixed-case ending checks that a canvas file is recognised without regard to case.
        const QString path = ws.files().write(QStringLiteral("boards/Flow.Canvas.TSX"),
                                              "export default function Flow() { return <div>Flow</div>; }\n");
        {
            // Tries the preview in an area of its own, which is destroyed at the end of the block.
            // The area under test then starts without a canvas tab, so a preview found there comes
            // from the chat's request. If no preview page appears, the row is skipped.
            EditorArea probe(windowServices(), documents());
            probe.openCanvas(path);
            if (!probe.locatePage(QStringLiteral("canvas:") + path).valid())
                QSKIP("this build opens no canvas previews yet");
        }
        EditorArea area(windowServices(), documents());
        const QString id = agents()->create(QStringLiteral("Draws"));
        area.openAgent(id);
        if (request == QLatin1String("citation"))
            emit area.agentPage(id)->openCitationRequested(path, 0);
        else
            emit area.agentPage(id)->fileAppliedRequested(path);
        QCOMPARE(area.currentPageId(), QStringLiteral("canvas:") + path);
        // The file must not be opened as text beside its preview.
        QVERIFY(!area.locatePage(EditorArea::filePageId(path)).valid());
    }

    void hidingLastTabWithAutoHide_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("agent") << "agent";
        QTest::newRow("terminal") << "terminal";
    }
    // With auto-hide on, an editor group without tabs disappears. A hidden agent or terminal page
    // must not count as a tab here, and opening it again has to bring the group back along with
    // the page.
    void hidingLastTabWithAutoHide()
    {
        QFETCH(QString, kind);
        setPref("auto_hide_editor_when_empty", true);
        AgentWorkspace ws;
        QVERIFY(ws.ok());
        EditorArea area(windowServices(), documents());
        const bool agent = kind == QLatin1String("agent");
        const QString id = agent ? agents()->create(QStringLiteral("Alone")) : ws.terminal();
        if (agent)
            area.openAgent(id);
        else
            area.openTerminal(id);
        // The welcome page goes first, so the agent or terminal is the only tab left and the next
        // close empties the group.
        QVERIFY(area.closeTabAt(area.locatePage(QStringLiteral("welcome"))));
        QCOMPARE(area.totalTabCount(), 1);
        QVERIFY(!group(area, 0)->isHidden());
        QVERIFY(area.closeActiveTab());
        QCOMPARE(area.totalTabCount(), 0);
        QVERIFY(group(area, 0)->isHidden());
        if (agent)
            area.openAgent(id);
        else
            area.openTerminal(id);
        QVERIFY(!group(area, 0)->isHidden());
        // Only the reopened page is in the group; the welcome page does not return with it.
        QCOMPARE(ids(group(area, 0)),
                 QStringList{agent ? EditorArea::agentPageId(id) : EditorArea::terminalPageId(id)});
    }

    void terminalFollowsService_data()
    {
        QTest::addColumn<QString>("event");
        QTest::newRow("renamed") << "renamed";
        QTest::newRow("closed while in a tab") << "closed shown";
        QTest::newRow("closed while hidden") << "closed hidden";
    }
    // Changes the terminal through its service and watches the area follow. A rename must reach
    // the tab's text, and a close must destroy the page whether it sits in a tab or is hidden.
    void terminalFollowsService()
    {
        QFETCH(QString, event);
        AgentWorkspace ws;
        QVERIFY(ws.ok());
        EditorArea area(windowServices(), documents());
        const QString id = ws.terminal();
        QVERIFY(!id.isEmpty());
        area.openTerminal(id);
        QPointer<TerminalPage> page = terminalPage(area, id);
        QVERIFY(page);
        if (event == QLatin1String("renamed")) {
            QVERIFY(terminals()->rename(id, QStringLiteral("Build watcher")));
            const EditorArea::TabLoc loc = area.locatePage(EditorArea::terminalPageId(id));
            QCOMPARE(loc.group->tabText(loc.index), QStringLiteral("Build watcher"));
            return;
        }
        if (event == QLatin1String("closed hidden"))
            area.hideTerminalTab(id);
        // Starts after the hide for the same reason as in the conversation test: the one signal
        // expected comes from closing the session.
        QSignalSpy spy(&area, &EditorArea::terminalTabVisibilityChanged);
        QVERIFY(terminals()->close(id));
        QVERIFY(!area.isTerminalTabOpen(id));
        // The tab is gone as soon as close() returns, while the page may be deleted a little
        // later.
        QTRY_VERIFY_WITH_TIMEOUT(page.isNull(), 5000);
        QVERIFY(!anyTerminalPage(area, id));
        QCOMPARE(visibility(spy), (Visibility{{id, false}}));
        QCOMPARE(ids(group(area, 0)), QStringList{"welcome"});
        // A reopen of the closed terminal opens nothing.
        area.openTerminal(id);
        QVERIFY(!area.isTerminalTabOpen(id));
    }

    // Switches to another workspace and back to check that the saved tab list survives. The risk
    // is in the middle of a load: the area then shows no agent tabs, and writing that empty list
    // back would lose the saved ids.
    void storeReloadDuringLoad()
    {
        AgentWorkspace first;
        QVERIFY(first.ok());
        const QString a = agents()->create(QStringLiteral("First"));
        const QString b = agents()->create(QStringLiteral("Second"));
        EditorArea area(windowServices(), documents());
        area.openAgent(a);
        area.openAgent(b);
        QCOMPARE(agents()->openIds(), (QStringList{a, b}));
        // Kept before the switch, because afterwards the service reports the other workspace's
        // root.
        const QString firstRoot = workspace()->root();

        // Another workspace: its store loads in the background; the pages go at once.
        QTemporaryDir other;
        QPointer<ChatPage> pageA = area.agentPage(a);
        QVERIFY(workspace()->open(QDir(other.path()).canonicalPath()).ok);
        QVERIFY(waitStoreLoaded());
        QTRY_VERIFY_WITH_TIMEOUT(pageA.isNull(), 5000);
        QCOMPARE(area.visibleAgentIds(), QStringList{});

        // Back: while the load runs, no tabs and the saved ids are untouched; at its end the
        // tabs come back.
        QStringList idsWhileLoading;
        bool loadingSeen = false;
        // Records the tabs at each reload signal that arrives while the service is still loading.
        // The area is the connection's context object, so the connection also ends if the area is
        // destroyed early.
        QMetaObject::Connection watch = connect(agents(), &AgentSessionService::sessionsReloaded, &area, [&] {
            if (agents()->isLoading()) {
                loadingSeen = true;
                idsWhileLoading = area.visibleAgentIds();
            }
        });
        QSignalSpy finished(agents(), &AgentSessionService::sessionsLoadFinished);
        QVERIFY(workspace()->open(firstRoot).ok);
        // The wait counts only a signal that arrives after it begins, so this also requires the
        // load to end after open() has returned.
        QVERIFY(finished.wait(10000));
        disconnect(watch);
        // Needed because the recorded list starts out empty: without this flag, the next
        // comparison would pass even if the lambda had never run during a load.
        QVERIFY(loadingSeen);
        QCOMPARE(idsWhileLoading, QStringList{});
        QCOMPARE(area.visibleAgentIds(), (QStringList{a, b}));
        // The saved ids are still a, b in that order, so the empty state during the load was not
        // written over them.
        QCOMPARE(agents()->openIds(), (QStringList{a, b}));
        QVERIFY(area.agentPage(a));
    }

    void reopenClosedShowsSamePage_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("agent") << "agent";
        QTest::newRow("terminal") << "terminal";
    }
    // Closing and reopening goes through the closed-tab history here, not through the open call
    // for the id, and must still lead to the page that was hidden.
    void reopenClosedShowsSamePage()
    {
        QFETCH(QString, kind);
        AgentWorkspace ws;
        QVERIFY(ws.ok());
        EditorArea area(windowServices(), documents());
        const bool agent = kind == QLatin1String("agent");
        const QString id = agent ? agents()->create(QStringLiteral("Reopened")) : ws.terminal();
        const QString pageId = agent ? EditorArea::agentPageId(id) : EditorArea::terminalPageId(id);
        if (agent)
            area.openAgent(id);
        else
            area.openTerminal(id);
        QWidget *page = area.locatePage(pageId).widget();
        QVERIFY(area.closeActiveTab());
        QCOMPARE(area.closedTabHistory().last().pageId, pageId);
        // An agent or terminal entry has no file path, so reopening has to find the page by its
        // page id alone.
        QCOMPARE(area.closedTabHistory().last().filePath, QString());
        area.reopenClosedTab();
        QCOMPARE(area.locatePage(pageId).widget(), page);
        QCOMPARE(area.currentPageId(), pageId);
        // The reopening used up the only history entry, so nothing is left to reopen.
        QVERIFY(!area.canReopenClosedTab());
    }
};

VORLIX_UI_TEST_MAIN(TestEditorAgentTabs)
#include "tst_editor_agent_tabs.moc"
