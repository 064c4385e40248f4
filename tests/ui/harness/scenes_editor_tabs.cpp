// Scenes of the editor area's tabs: one of each kind of page with a pinned and a dirty tab,
// and the tab menu open on a pinned file tab.

#include "SceneDocuments.h"
#include "UiScene.h"

#include "app/VorlixApp.h"
#include "sessions/AgentSessionService.h"
#include "sessions/ConversationStore.h"
#include "terminal/TerminalSession.h"
#include "terminal/TerminalSessionService.h"
#include "ui/editor/CodeEditorView.h"
#include "ui/editor/EditorArea.h"
#include "ui/editor/EditorTabBar.h"
#include "ui/editor/EditorTabWidget.h"
#include "ui/editor/FileEditorWidget.h"
#include "workspace/WorkspaceService.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// Ends with a newline, so the text tabsArea() adds at the end starts on a line of its own.
const char kSource[] = R"(#include "parser.h"

// Reads one token and tells the caller where the next one starts.
Token Parser::next()
{
    skipSpaces();
    if (atEnd())
        return Token::end();
    return readWord();
}
)";

// Keeps events flowing until done() holds or the time is up. It gives no sign of a timeout, so
// what follows has to cope with an unmet condition.
void spinUntil(const std::function<bool()> &done, int ms = 5000)
{
    const QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The scenes' workspace, opened once, with its conversation store loaded.
QString tabsRoot()
{
    static QTemporaryDir dir;
    static QString root;
    if (root.isEmpty()) {
        root = QDir(dir.path()).canonicalPath();
        VorlixApp *app = VorlixApp::instance();
        app->workspaceService()->open(root);
        const QString storage = ConversationStore::storageIdForUri(app->workspaceService()->handle().uri());
        // Both conditions are needed: "not loading" could also be true of the previous store,
        // before the switch to this workspace begins. The storage id shows that the store belongs
        // to the new folder. tabsArea() creates a conversation afterwards and needs the right
        // store for it.
        spinUntil([app, storage] {
            return !app->agentSessions()->isLoading()
                   && app->agentSessions()->conversationStore()->storageId() == storage;
        });
    }
    return root;
}

// Takes a name relative to the workspace and creates its folders, so "src/parser.cpp" makes src
// first. An existing file is overwritten, which gives each build of the scene the original text.
QString writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = tabsRoot() + QLatin1Char('/') + name;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
    return path;
}

// Returns null when no tab is found for the path or its page is not a file editor. Otherwise it
// waits until the loading placeholder is gone, at most 5 seconds.
FileEditorWidget *openLoaded(EditorArea *area, const QString &path)
{
    area->openFile(path);
    const EditorArea::TabLoc loc = area->locatePage(EditorArea::filePageId(path));
    auto *editor = loc.valid() ? qobject_cast<FileEditorWidget *>(loc.widget()) : nullptr;
    if (editor)
        spinUntil([editor] { return editor->documentText() != QStringLiteral("// Loading\u2026"); });
    return editor;
}

// Activates the group that holds the page, then selects the tab in it. A page that isn't open
// leaves everything as it was.
void makeCurrent(EditorArea *area, const QString &pageId)
{
    const EditorArea::TabLoc loc = area->locatePage(pageId);
    if (loc.valid()) {
        area->setActiveGroup(loc.group);
        loc.group->setCurrentIndex(loc.index);
    }
}

// Tabs of every kind: a pinned file, a dirty file, an agent chat, a terminal, a canvas
// preview, a diff and a link; the dirty file is current.
EditorArea *tabsArea()
{
    VorlixApp *app = VorlixApp::instance();
    auto *area = new EditorArea(app->windowServices(), sceneDocuments());
    area->resize(1100, 460);
    const QString notes = writeFile(QStringLiteral("NOTES.md"), "# Notes\n\nPinned beside the code.\n");
    openLoaded(area, notes);
    // A later build in the same run finds the pin saved already.
    const EditorArea::TabLoc pinned = area->locatePage(EditorArea::filePageId(notes));
    // The toggle works on the active tab, which is NOTES.md because it was just opened. On a tab
    // already pinned it would take the pin away.
    if (pinned.valid() && !pinned.bar()->isTabPinned(pinned.index))
        area->togglePinActiveTab();
    const QString source = writeFile(QStringLiteral("src/parser.cpp"), kSource);
    FileEditorWidget *dirty = openLoaded(area, source);

    // Kept between calls, so the scenes built on this area share one conversation instead of each
    // adding another.
    static QString conversation;
    if (conversation.isEmpty())
        conversation = app->agentSessions()->create(QStringLiteral("Tidy the parser"));
    area->openAgent(conversation);

    // Static for the same reason: one session serves every build of the area.
    static QString terminal;
    if (terminal.isEmpty()) {
        if (TerminalSession *session = app->terminalSessions()->create())
            terminal = session->id();
        app->terminalSessions()->rename(terminal, QStringLiteral("build"));
    }
    area->openTerminal(terminal);

    area->openCanvas(writeFile(QStringLiteral("boards/flow.canvas.tsx"),
                               "export default function Flow() { return <div>Flow</div>; }\n"));

    // The three texts must describe the same change. The hunk header "-1 +1,2" says that one old
    // line becomes two, as in oldText and newText. The scene writes no file at absolutePath, so
    // the content comes from this document.
    DiffDocument diff;
    diff.id = QStringLiteral("working:src/parser.h");
    diff.path = QStringLiteral("src/parser.h");
    diff.absolutePath = tabsRoot() + QStringLiteral("/src/parser.h");
    diff.oldText = QStringLiteral("Token next();\n");
    diff.newText = QStringLiteral("Token next();\nToken peek() const;\n");
    diff.diffText = QStringLiteral("@@ -1 +1,2 @@\n Token next();\n+Token peek() const;\n");
    area->openDiff(diff);
    area->openExternalUrl(QStringLiteral("https://example.com/vorlix/vorlix/pull/212"));

    if (dirty) {
        // Left until the other tabs are open, since opening them would move the selection away
        // from the dirty file.
        makeCurrent(area, EditorArea::filePageId(source));
        if (auto *view = dirty->findChild<CodeEditorView *>(QStringLiteral("fileEditorView"))) {
            view->moveCursor(QTextCursor::End);
            view->insertPlainText(QStringLiteral("// unsaved line\n"));
        }
    }
    return area;
}

QWidget *editorTabs()
{
    return tabsArea();
}

// The tab menu on the pinned file tab. A popup is a window of its own, which a shot of the
// area leaves out, so the scene grabs the open menu and lays the picture where it opened.
QWidget *editorTabMenu()
{
    auto *scene = new QWidget;
    scene->resize(1100, 560);
    EditorArea *area = tabsArea();
    area->setParent(scene);
    area->setGeometry(scene->rect());
    // Shown, and its events handled, before the tab is measured, so that the tab rectangle and the
    // global position come from a finished layout.
    scene->show();
    QCoreApplication::processEvents();
    const EditorArea::TabLoc loc = area->locatePage(EditorArea::filePageId(tabsRoot() + QStringLiteral("/NOTES.md")));
    if (!loc.valid())
        return scene;
    EditorTabBar *bar = loc.group->editorTabBar();
    // The middle of the tab's lower edge. For a tab of 120 by 30 at the origin the centre is (59,
    // 14), and adding half the height gives (59, 29).
    const QPoint inScene = bar->mapTo(scene, bar->tabRect(loc.index).center() + QPoint(0, bar->tabRect(loc.index).height() / 2));
    auto *shot = new QLabel(scene);
    // A local timer is enough: the menu's own loop runs inside showTabMenu(), and the timer fires
    // there while the captured locals are still alive.
    QTimer grabber;
    grabber.setInterval(20);
    int tries = 0;
    QObject::connect(&grabber, &QTimer::timeout, &grabber, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible()) {
            // At 20 ms a try, 250 tries are about 5 seconds; after that the search for a menu
            // ends.
            if (++tries > 250)
                grabber.stop();
            return;
        }
        grabber.stop();
        shot->setPixmap(menu->grab());
        shot->resize(menu->size());
        // Closing comes after the grab and ends the menu's loop, which lets showTabMenu() return.
        menu->close();
    });
    grabber.start();
    area->showTabMenu(loc.group, loc.index, scene->mapToGlobal(inScene));
    // The same point that was passed to the menu in global coordinates, here in those of the
    // scene.
    shot->move(inScene);
    shot->show();
    shot->raise();
    return scene;
}

} // namespace

VORLIX_UI_SCENE("editor-tabs", [] { return editorTabs(); });
VORLIX_UI_SCENE("editor-tab-menu", [] { return editorTabMenu(); });
