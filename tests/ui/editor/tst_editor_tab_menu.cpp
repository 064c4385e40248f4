// The tab menu: which entries it enables for which tab, its touch-friendly style, the path
// actions (clipboard, explorer, the desktop's file manager), one menu at a time, Close All
// on one group, and actions that still hit the clicked tab after tabs changed meanwhile.

#include "AgentAreaKit.h"

#include "../../fakes/FakeFileBackend.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMenu>
#include <QUrl>

using namespace AgentAreaKit;
using namespace AreaTestKit;
using namespace EditorTestKit;

namespace {

// Takes the URLs that QDesktopServices hands to the desktop.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // URLs in the order they arrive, duplicates kept, so comparing the whole list checks both how
    // many were opened and which ones.
    QList<QUrl> urls;
public slots:
    // QDesktopServices calls this by its name, which is passed as the string "open", so it has to
    // stay a slot of a Q_OBJECT class with this exact name and a QUrl parameter.
    void open(const QUrl &url) { urls.append(url); }
};

// The entries that need a file behind the tab. Rows for pages without one use the list as their
// disabled set.
const QStringList kPathActions{"Copy Path", "Copy Relative Path", "Reveal in Explorer", "Reveal in File Explorer"};

using Window = AreaWindow;

// Finds the first entry with exactly this text, skipping separators. It returns null when there is
// none, so callers check the pointer before they read enabled.
const MenuRecord::Entry *entry(const MenuRecord *menu, const QString &text)
{
    for (const MenuRecord::Entry &e : menu->entries) {
        if (!e.separator && e.text == text)
            return &e;
    }
    return nullptr;
}

// Opens the tab menu of a tab and answers it with `choice` (empty closes it).
MenuRecord *runMenu(UiTestKit &kit, EditorArea &area, const EditorArea::TabLoc &loc, const QString &choice,
                    std::function<void(QMenu *)> whileOpen = {})
{
    // The answer has to be registered before the menu is requested, because callers read the
    // record and check the effects as soon as this function returns.
    MenuRecord *record = kit.answerNextMenu(choice, std::move(whileOpen));
    area.showTabMenu(loc.group, loc.index, QPoint(40, 40));
    return record;
}

// Looks the page up at the moment of the call, so the group and index are current even if the test
// has moved or closed tabs since it opened the page.
MenuRecord *runMenu(UiTestKit &kit, EditorArea &area, const QString &pageId, const QString &choice,
                    std::function<void(QMenu *)> whileOpen = {})
{
    return runMenu(kit, area, area.locatePage(pageId), choice, std::move(whileOpen));
}

} // namespace

// The tests share process-wide state: preferences, clipboard, URL handlers, workspace(), agents()
// and terminals(). Each test builds its own area on top of that, and whatever it changes outside
// the area has to be reset by init() or by the test itself.
class TestEditorTabMenu : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before every test function and every data row. Without the clear, text
    // copied by an earlier row could satisfy a later clipboard check.
    void init()
    {
        resetPrefs();
        QGuiApplication::clipboard()->clear();
    }

    // Compares the complete menu, with separators written as "-", so order, grouping and missing
    // or extra entries are all covered. Entries that are disabled for the welcome page, such as
    // the path actions, must still be listed.
    void entriesInOrder()
    {
        Window w(1100);
        UiTestKit kit;
        MenuRecord *menu = runMenu(kit, *w.area, QStringLiteral("welcome"), QString());
        QVERIFY(menu->seen);
        QStringList texts;
        for (const MenuRecord::Entry &e : menu->entries)
            texts << (e.separator ? QStringLiteral("-") : e.text);
        QCOMPARE(texts, (QStringList{"Close", "Close Others", "Close to the Right", "Close Saved", "Close All", "-",
                                     "Pin", "Move Left", "Move Right", "-", "Copy Path", "Copy Relative Path",
                                     "Reveal in Explorer", "Reveal in File Explorer", "-", "Split Right",
                                     "Split Down", "Move to Other Group", "Join Editor Groups", "-",
                                     "Reopen Closed Editor"}));
    }

    // A row names only the entries it cares about; an entry in neither list is not checked. The
    // setup text selects a branch in enabling(), so a new value needs a branch there too.
    void enabling_data()
    {
        // Tabs: welcome, a.txt (pinned), b.txt, then the page the row names, if any.
        QTest::addColumn<QString>("setup");
        // Either "welcome", a file name below the root, or "page" for the page that the setup
        // opened.
        QTest::addColumn<QString>("clicked");
        QTest::addColumn<QStringList>("enabled");
        QTest::addColumn<QStringList>("disabled");
        // a.txt sits in the middle, so it has tabs to close and room to move on both sides. With
        // one group and nothing closed yet, there is nothing to join or reopen.
        QTest::newRow("pinned tab offers Unpin")
            << "files" << "a.txt"
            << QStringList{"Close", "Close Others", "Close to the Right", "Close Saved", "Close All", "Unpin",
                           "Move Left", "Move Right", "Copy Path", "Copy Relative Path", "Reveal in Explorer",
                           "Reveal in File Explorer", "Split Right", "Split Down", "Move to Other Group"}
            << QStringList{"Join Editor Groups", "Reopen Closed Editor"};
        QTest::newRow("last tab") << "files" << "b.txt" << QStringList{"Pin", "Move Left", "Close Others"}
                                  << QStringList{"Close to the Right", "Move Right"};
        // The welcome page is both the leftmost tab and a page without a file, so this row covers
        // Move Left and the path actions together.
        QTest::newRow("first tab") << "files" << "welcome" << QStringList{"Move Right", "Close to the Right"}
                                   << (QStringList{"Move Left"} + kPathActions);
        // In the narrow window only the side-by-side split is refused; splitting downwards stays
        // available.
        QTest::newRow("touch-friendly") << "touch" << "b.txt" << QStringList{"Split Down", "Move to Other Group"}
                                        << QStringList{"Split Right"};
        // A host's path can still be copied and shown in the program's own explorer, but the
        // desktop's file manager cannot show a folder that is on another machine.
        QTest::newRow("remote workspace") << "remote" << "b.txt"
                                          << QStringList{"Copy Path", "Copy Relative Path", "Reveal in Explorer"}
                                          << QStringList{"Reveal in File Explorer"};
        // The host's file stays open after its folder closed; this machine has no folder of it.
        QTest::newRow("host's file, its folder closed")
            << "remote, closed" << "b.txt" << QStringList{"Copy Path", "Copy Relative Path", "Reveal in Explorer"}
            << QStringList{"Reveal in File Explorer"};
        // The setup closes one tab and then splits, which gives Reopen Closed Editor and Join
        // Editor Groups something to act on. The empty list means that nothing is checked as
        // disabled.
        QTest::newRow("split, after a close") << "split" << "a.txt"
                                              << QStringList{"Join Editor Groups", "Reopen Closed Editor",
                                                             "Move to Other Group"}
                                              << QStringList{};
        QTest::newRow("agent page") << "agent" << "page" << QStringList{"Close", "Pin"} << kPathActions;
        QTest::newRow("terminal page") << "terminal" << "page" << QStringList{"Close", "Pin"} << kPathActions;
        // The diff document carries the absolute path of a real file, yet its page must not offer
        // the path actions.
        QTest::newRow("diff page") << "diff" << "page" << QStringList{"Close"} << kPathActions;
        QTest::newRow("link page") << "link" << "page" << QStringList{"Close"} << kPathActions;
        QTest::newRow("settings page") << "settings" << "page" << QStringList{"Close"} << kPathActions;
    }
    // Builds the tabs for the row, opens the menu on the clicked tab and closes it without a
    // choice, then compares the recorded entries with the two lists. Remote rows go on to check
    // what the path actions do.
    void enabling()
    {
        QFETCH(QString, setup);
        QFETCH(QString, clicked);
        QFETCH(QStringList, enabled);
        QFETCH(QStringList, disabled);
        // Filled for local rows only. It is declared outside the inner block so that it outlives
        // the window that shows its files.
        std::optional<AgentWorkspace> ws;
        // Stays null for local rows, and so also serves below as the test for the remote checks
        // and the final close.
        FakeFileBackend *remote = nullptr;
        QString root;
        // The prefix matches both "remote" and "remote, closed"; the second one differs only after
        // the files are open.
        if (setup.startsWith(QLatin1String("remote"))) {
            root = QStringLiteral("/home/ana/proj");
            remote = new FakeFileBackend(workspace());
            remote->setRemote(true);
            // The folder and both files are added before openSsh receives the backend, so the host
            // already has them when the workspace opens.
            remote->addEntry(root, true);
            for (const char *name : {"a.txt", "b.txt"}) {
                remote->addEntry(root + QLatin1Char('/') + QLatin1String(name), false);
                remote->setFileContent(root + QLatin1Char('/') + QLatin1String(name), "text");
            }
            QVERIFY(workspace()->openSsh(WorkspaceHandle::parse(QStringLiteral("ssh+devbox://") + root), remote).ok);
        } else {
            ws.emplace();
            QVERIFY(ws->ok());
            root = ws->files().root();
            ws->files().write(QStringLiteral("a.txt"), "a");
            ws->files().write(QStringLiteral("b.txt"), "b");
        }
        {
            // The width selects the menu style: 600 gives the touch-friendly one and 1100 the
            // normal one, as touchFriendlyStyle() checks. The enclosing block destroys the window
            // before the remote workspace is closed at the end.
            Window w(setup == QLatin1String("touch") ? 600 : 1100);
            EditorArea &area = *w.area;
            const QString a = root + QStringLiteral("/a.txt");
            area.openFile(a);
            // Acts on the active tab, so it has to run between the two openFile calls. After the
            // second one it would pin b.txt instead.
            area.togglePinActiveTab();
            area.openFile(root + QStringLiteral("/b.txt"));
            QString page;
            if (setup == QLatin1String("remote, closed")) {
                // Lets the opened files settle before the folder closes under them. The check of
                // locatePage() below then proves that the tab of b.txt survived.
                QVERIFY(waitSettled());
                workspace()->close();
            } else if (setup == QLatin1String("split")) {
                // Opening and closing x leaves a closed tab to reopen. y is then opened so that it
                // is the current page when the area splits, and a.txt keeps its place in the first
                // group.
                openPlain(area, QStringLiteral("url:https://example.com/x"));
                area.closeActiveTab();
                openPlain(area, QStringLiteral("url:https://example.com/y"));
                area.splitEditor(Qt::Horizontal);
                QVERIFY(area.isSplit());
            } else if (setup == QLatin1String("agent")) {
                const QString id = agents()->create(QStringLiteral("Menu"));
                area.openAgent(id);
                page = EditorArea::agentPageId(id);
            } else if (setup == QLatin1String("terminal")) {
                const QString id = ws->terminal();
                area.openTerminal(id);
                page = EditorArea::terminalPageId(id);
            } else if (setup == QLatin1String("diff")) {
                DiffDocument doc;
                doc.id = QStringLiteral("work:a.txt");
                doc.path = QStringLiteral("a.txt");
                doc.absolutePath = a;
                area.openDiff(doc);
                page = EditorArea::diffPageId(doc.id);
            } else if (setup == QLatin1String("link")) {
                area.openExternalUrl(QStringLiteral("https://example.com/pull/3"));
                // The id is read back from the area instead of being built here, which relies on
                // the new page being the current one.
                page = area.currentPageId();
            } else if (setup == QLatin1String("settings")) {
                area.openSettings();
                page = QStringLiteral("settings");
            }
            // Turns the row's short name into a page id. Any name other than "page" and "welcome"
            // is taken as a file below the root.
            QString pageId;
            if (clicked == QLatin1String("page"))
                pageId = page;
            else if (clicked == QLatin1String("welcome"))
                pageId = clicked;
            else
                pageId = EditorArea::filePageId(root + QLatin1Char('/') + clicked);
            QVERIFY(area.locatePage(pageId).valid());
            UiTestKit kit;
            // The empty choice closes the menu without running an action, so the tabs are
            // unchanged for the second menu of the remote rows.
            MenuRecord *menu = runMenu(kit, area, pageId, QString());
            QVERIFY(menu->seen);
            for (const QString &text : enabled) {
                // The first check tells a missing entry from a disabled one and keeps the next
                // line from dereferencing null. The text is passed as the message because the loop
                // would otherwise not show which entry failed.
                QVERIFY2(entry(menu, text), qPrintable(text));
                QVERIFY2(entry(menu, text)->enabled, qPrintable(text));
            }
            for (const QString &text : disabled) {
                // A disabled entry must still be in the menu; leaving it out counts as a failure.
                QVERIFY2(entry(menu, text), qPrintable(text));
                QVERIFY2(!entry(menu, text)->enabled, qPrintable(text));
            }
            // Unpin has to replace Pin on a pinned tab, not appear beside it.
            if (clicked == QLatin1String("a.txt"))
                QVERIFY(!entry(menu, QStringLiteral("Pin")));
            // Copy Path must give the path as the host spells it, which is the root followed by
            // /b.txt, with no scheme or host name in front.
            if (remote) {
                runMenu(kit, area, pageId, QStringLiteral("Copy Path"));
                QCOMPARE(QGuiApplication::clipboard()->text(), root + QStringLiteral("/b.txt"));
                UrlCatcher catcher;
                // The handler is registered for the whole process, so it is removed again before
                // the catcher goes out of scope.
                QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
                // Goes around the menu: even when called directly, with the host's b.txt opened
                // last, the action must hand no URL to the desktop.
                area.revealActiveInOs();
                QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
                QCOMPARE(catcher.urls, QList<QUrl>{});
            }
        }
        // workspace() is shared by all rows, so it is closed here to keep the host's folder out of
        // the next one.
        if (remote) {
            QVERIFY(waitSettled());
            workspace()->close();
        }
    }

    // Opens the same menu on the same page at both widths, so a difference in height comes from
    // the style and not from the number of entries.
    void touchFriendlyStyle()
    {
        QHash<bool, int> heights;
        for (const bool touch : {false, true}) {
            Window w(touch ? 600 : 1100);
            UiTestKit kit;
            QVariant property;
            int height = 0;
            // The property and the size are read inside the callback because the menu is only sure
            // to exist while it is open.
            runMenu(kit, *w.area, QStringLiteral("welcome"), QString(), [&](QMenu *menu) {
                property = menu->property("touchFriendly");
                height = menu->sizeHint().height();
            });
            QCOMPARE(property, QVariant(touch));
            heights.insert(touch, height);
        }
        // The theme's rule for touch-friendly menus gives taller items.
        QVERIFY2(heights.value(true) > heights.value(false),
                 qPrintable(QStringLiteral("%1 / %2").arg(heights.value(true)).arg(heights.value(false))));
    }

    void copyPath_data()
    {
        QTest::addColumn<bool>("inside");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("expected"); // $ROOT and $OUT stand for the two folders
        QTest::newRow("relative, inside the root") << true << "Copy Relative Path" << "sub/a.txt";
        QTest::newRow("full path") << true << "Copy Path" << "$ROOT/sub/a.txt";
        QTest::newRow("relative, outside the root: the full path") << false << "Copy Relative Path"
                                                                     << "$OUT/a.txt";
    }
    void copyPath()
    {
        QFETCH(bool, inside);
        QFETCH(QString, choice);
        QFETCH(QString, expected);
        Workspace ws;
        QVERIFY(ws.ok());
        QTemporaryDir outside;
        // Resolves links in the temporary folder's path, so a linked temp directory cannot make
        // the copied text differ from the expected one.
        const QString out = QDir(outside.path()).canonicalPath();
        // Written for the outside row too, where the path is then replaced: the workspace stays
        // open, and only the file lies elsewhere.
        QString path = ws.write(QStringLiteral("sub/a.txt"), "a");
        if (!inside) {
            path = out + QStringLiteral("/a.txt");
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // The temporary folders are known only at run time, so the rows use placeholders.
        // "$ROOT/sub/a.txt" becomes the workspace root followed by /sub/a.txt, while "sub/a.txt"
        // has no placeholder and stays as it is.
        expected.replace(QStringLiteral("$ROOT"), ws.root()).replace(QStringLiteral("$OUT"), out);
        EditorArea area(windowServices(), documents());
        area.openFile(path);
        UiTestKit kit;
        MenuRecord *menu = runMenu(kit, area, EditorArea::filePageId(path), choice);
        QVERIFY(menu->seen);
        QCOMPARE(QGuiApplication::clipboard()->text(), expected);
    }

    // Asks for a menu on another tab while the first is still showing. The second request must be
    // dropped, not queued, and must not block later ones.
    void secondRequestIgnored()
    {
        Window w(1100);
        openPlain(*w.area, QStringLiteral("url:https://example.com/a"));
        {
            UiTestKit kit;
            MenuRecord *second = nullptr;
            // The callback assigns second, so the non-null check further down also proves that the
            // callback ran and really made the second request.
            MenuRecord *first = runMenu(kit, *w.area, QStringLiteral("welcome"), QString(), [&](QMenu *) {
                // Should a second menu open anyway, this answer closes it.
                second = kit.answerNextMenu(QString());
                const EditorArea::TabLoc other = w.area->locatePage(QStringLiteral("url:https://example.com/a"));
                w.area->showTabMenu(other.group, other.index, QPoint(60, 60));
            });
            QVERIFY(first->seen);
            QVERIFY(second);
            // Gives the event loop time to show a menu that was merely delayed. Without the wait,
            // a queued second menu would go unnoticed.
            QTest::qWait(100);
            QVERIFY(!second->seen);
        }
        // Once the menu has closed, the next request opens one.
        UiTestKit kit;
        MenuRecord *again = runMenu(kit, *w.area, QStringLiteral("welcome"), QString());
        QVERIFY(again->seen);
    }

    void closeAllClosesThatGroupOnly()
    {
        Window w(1100);
        EditorArea &area = *w.area;
        for (const char *id : {"url:https://a.example", "url:https://b.example", "url:https://c.example",
                               "url:https://d.example"})
            openPlain(area, QString::fromLatin1(id));
        // d is the current page here, so the new group starts with it. The new group is also the
        // active one, which is why e opens there; the comparison below confirms both.
        area.splitEditor(Qt::Horizontal);
        openPlain(area, QStringLiteral("url:https://e.example"));
        EditorTabWidget *first = group(area, 0);
        EditorTabWidget *second = group(area, 1);
        const QStringList secondBefore = ids(second);
        QCOMPARE(secondBefore, (QStringList{"url:https://d.example", "url:https://e.example"}));
        // The index is only valid for the first group's bar because b is open in that group alone.
        // Pinning it gives Close All a tab that it has to leave.
        first->editorTabBar()->setTabPinned(area.locatePage(QStringLiteral("url:https://b.example")).index, true);
        // The menu of the first group opens while the second is active.
        area.setActiveGroup(second);
        UiTestKit kit;
        runMenu(kit, area, QStringLiteral("url:https://a.example"), QStringLiteral("Close All"));
        // The welcome page, a and c are gone and the pinned b remains. The second group keeps d
        // and e although it was the active one, so the action follows the clicked tab's group.
        QCOMPARE(ids(first), QStringList{"url:https://b.example"});
        QCOMPARE(ids(second), secondBefore);
    }

    void revealInExplorer()
    {
        Workspace ws;
        const QString path = ws.write(QStringLiteral("src/main.c"), "int main;");
        EditorArea area(windowServices(), documents());
        area.openFile(path);
        // Attached before the menu runs, since the signal has already been sent when runMenu
        // returns.
        QSignalSpy spy(&area, &EditorArea::revealInExplorerRequested);
        UiTestKit kit;
        runMenu(kit, area, EditorArea::filePageId(path), QStringLiteral("Reveal in Explorer"));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), path);
    }

    void revealInFileExplorer()
    {
        Workspace ws;
        const QString path = ws.write(QStringLiteral("src/main.c"), "int main;");
        EditorArea area(windowServices(), documents());
        area.openFile(path);
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
        UiTestKit kit;
        runMenu(kit, area, EditorArea::filePageId(path), QStringLiteral("Reveal in File Explorer"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        // The desktop gets the folder that holds the file, not the file: for src/main.c that is
        // the src folder below the root, and exactly one URL.
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(ws.root() + QStringLiteral("/src"))});
    }

    void actionAfterTabsChanged_data()
    {
        // Tabs: welcome, a terminal, url:a and url:b; the terminal or url:a is clicked, and
        // while the menu shows the terminal ends, its tab is closed, or url:b is made current.
        QTest::addColumn<QString>("clicked");
        // "end terminal" and "close terminal tab" have their own branches in the test; any other
        // text makes url:b current.
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QString>("choice");
        // The page ids expected afterwards, in tab order. "terminal" stands for the real page id,
        // which is known only at run time.
        QTest::addColumn<QStringList>("left");
        // The one tab that must be pinned at the end; empty means that none may be.
        QTest::addColumn<QString>("pinned");
        // The terminal is at index 1, and once it has ended url:a takes that index. An action that
        // remembered only the index would close url:a.
        QTest::newRow("clicked terminal ended: Close closes nothing")
            << "terminal" << "end terminal" << "Close" << QStringList{"welcome", "url:a", "url:b"} << "";
        QTest::newRow("clicked terminal ended: Pin pins nothing")
            << "terminal" << "end terminal" << "Pin" << QStringList{"welcome", "url:a", "url:b"} << "";
        // Close All works on the group, so it does not need the clicked tab. The group ends with
        // just the welcome page, unlike in closeAllClosesThatGroupOnly(), where a pinned tab
        // remains and the welcome page goes.
        QTest::newRow("clicked terminal ended: Close All still runs")
            << "terminal" << "end terminal" << "Close All" << QStringList{"welcome"} << "";
        // Closing the terminal tab moves url:a from index 2 to 1, and index 2 now belongs to
        // url:b, which must stay.
        QTest::newRow("tab to the left closed: Close closes the clicked tab")
            << "url:a" << "close terminal tab" << "Close" << QStringList{"welcome", "url:b"} << "";
        QTest::newRow("another tab made current: Pin pins the clicked tab")
            << "url:a" << "focus url:b" << "Pin" << QStringList{"welcome", "terminal", "url:a", "url:b"} << "url:a";
        // url:a goes from index 2 to 1 and changes places with the terminal. Moving the current
        // tab would have put url:b in front of url:a instead.
        QTest::newRow("another tab made current: Move Left moves the clicked tab")
            << "url:a" << "focus url:b" << "Move Left" << QStringList{"welcome", "url:a", "terminal", "url:b"}
            << "";
    }
    void actionAfterTabsChanged()
    {
        QFETCH(QString, clicked);
        QFETCH(QString, meanwhile);
        QFETCH(QString, choice);
        QFETCH(QStringList, left);
        QFETCH(QString, pinned);
        AgentWorkspace ws;
        QVERIFY(ws.ok());
        Window w(1100);
        EditorArea &area = *w.area;
        const QString terminal = ws.terminal();
        QVERIFY(!terminal.isEmpty());
        area.openTerminal(terminal);
        openPlain(area, QStringLiteral("url:a"));
        openPlain(area, QStringLiteral("url:b"));
        const QString terminalId = EditorArea::terminalPageId(terminal);
        // Iterates by reference because the placeholder is replaced in the list itself.
        for (QString &id : left) {
            if (id == QLatin1String("terminal"))
                id = terminalId;
        }
        UiTestKit kit;
        MenuRecord *menu = runMenu(kit, area, clicked == QLatin1String("terminal") ? terminalId : clicked, choice,
                                   [&](QMenu *) {
                                       if (meanwhile == QLatin1String("end terminal")) {
                                           // Ends the terminal itself and leaves it to the area to
                                           // drop the tab, whereas the next branch closes the tab
                                           // through the area.
                                           terminals()->close(terminal);
                                       } else if (meanwhile == QLatin1String("close terminal tab")) {
                                           area.closeTabAt(area.locatePage(terminalId));
                                       } else {
                                           // Located inside the callback, so the index matches the
                                           // tabs as they are while the menu is open.
                                           const EditorArea::TabLoc b = area.locatePage(QStringLiteral("url:b"));
                                           b.group->setCurrentIndex(b.index);
                                       }
                                   });
        QVERIFY(menu->seen);
        QCOMPARE(ids(group(area, 0)), left);
        // Checks every tab, not just the expected one, so pinning an additional or a wrong tab
        // fails as well.
        for (int i = 0; i < group(area, 0)->count(); ++i) {
            const QString id = ids(group(area, 0)).at(i);
            QCOMPARE(group(area, 0)->editorTabBar()->isTabPinned(i), id == pinned);
        }
    }
};

// The .moc include below has to stay, because the Q_OBJECT classes are defined in this .cpp and
// not in a header.
VORLIX_UI_TEST_MAIN(TestEditorTabMenu)
#include "tst_editor_tab_menu.moc"
