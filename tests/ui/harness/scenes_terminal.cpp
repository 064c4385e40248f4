// Scenes of the terminal page: a running shell with a coloured listing and a selection, a
// shell that has exited, and a terminal scrolled back; and of the terminal list: its rows in
// every state, empty, with a row's menu open, and the hover preview card. The sessions run
// over the in-memory backend, fed by the scene.

#include "UiScene.h"

#include "app/VorlixApp.h"
#include "settings/AppSettings.h"
#include "terminal/MemoryPtyBackend.h"
#include "terminal/TerminalSession.h"
#include "terminal/TerminalSessionService.h"
#include "ui/terminal/TerminalListWidget.h"
#include "ui/terminal/TerminalPage.h"
#include "ui/terminal/TerminalPreviewPopup.h"
#include "ui/terminal/TerminalView.h"
#include "workspace/WorkspaceService.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QLayout>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>

namespace {

const QString ESC = QStringLiteral("\x1b");
const QString CRLF = QStringLiteral("\r\n");

QString prompt()
{
    return ESC + "[1;32mdev@box" + ESC + "[0m:" + ESC + "[1;34m~/vorlix" + ESC + "[0m$ ";
}

// The scenes' workspace folder, opened once.
bool openWorkspace()
{
    static QTemporaryDir dir;
    VorlixApp *app = VorlixApp::instance();
    if (!app || !dir.isValid())
        return false;
    const QString root = QDir(dir.path()).canonicalPath() + QStringLiteral("/vorlix");
    QDir().mkpath(root);
    if (app->workspaceService()->root() != root)
        app->workspaceService()->open(root);
    return app->workspaceService()->isOpen();
}

// A page at 900 x 560 over a new in-memory session, its screen already sized to the view.
TerminalPage *memoryPage(const QString &title, MemoryPtyBackend **backend)
{
    VorlixApp *app = VorlixApp::instance();
    TerminalSessionService *service = app ? app->terminalSessions() : nullptr;
    MemoryPtyBackend *made = nullptr;
    TerminalSession *session = nullptr;
    if (service && openWorkspace()) {
        // One scene, one terminal: the previous theme's page is gone already.
        service->closeAll();
        service->setLocalBackendFactory([&made] { return made = new MemoryPtyBackend; });
        session = service->create();
        service->setLocalBackendFactory({});
        if (session)
            service->rename(session->id(), title);
    }
    auto *page = new TerminalPage(VorlixApp::instance()->terminalSessions(), VorlixApp::instance()->themeManager(),
                                  session ? session->id() : QStringLiteral("term-0"));
    page->resize(900, 560);
    page->ensurePolished();
    page->view()->ensurePolished();
    if (page->layout())
        page->layout()->activate();
    page->view()->applySizeFromWidget();
    *backend = made;
    return page;
}

QString listing()
{
    QString out = prompt() + "ls -la --color" + CRLF;
    out += "total 48" + CRLF;
    const struct
    {
        const char *mode;
        const char *size;
        const char *name;
        const char *colour;
    } rows[] = {
        {"drwxr-xr-x", "4096", ".", "1;34"},     {"drwxr-xr-x", "4096", "..", "1;34"},
        {"drwxr-xr-x", "4096", ".git", "1;34"},  {"-rw-r--r--", "1287", "CMakeLists.txt", "0"},
        {"-rw-r--r--", "9412", "README.md", "0"}, {"-rwxr-xr-x", "3310", "dev.sh", "1;32"},
        {"drwxr-xr-x", "4096", "resources", "1;34"}, {"drwxr-xr-x", "4096", "src", "1;34"},
        {"lrwxrwxrwx", "  11", "build -> build-dev", "1;36"}, {"drwxr-xr-x", "4096", "tests", "1;34"},
        {"-rw-r--r--", " 642", "notes.tar.gz", "1;31"},
    };
    for (const auto &row : rows) {
        out += QString::fromLatin1(row.mode) + QStringLiteral("  1 dev dev ") + QString::fromLatin1(row.size)
            + QStringLiteral(" Dec 12 09:41 ") + ESC + "[" + QString::fromLatin1(row.colour) + "m"
            + QString::fromLatin1(row.name) + ESC + "[0m" + CRLF;
    }
    out += prompt() + "git status --short" + CRLF;
    out += ESC + "[32mM" + ESC + "[m  src/terminal/VtScreen.cpp" + CRLF;
    out += ESC + "[31m??" + ESC + "[m tests/ui/terminal/" + CRLF;
    out += prompt() + "echo Gr\u00fc\u00dfe \u2714" + CRLF + "Gr\u00fc\u00dfe \u2714" + CRLF;
    return out + prompt();
}

void mouse(TerminalView *view, QEvent::Type type, int col, int viewRow)
{
    const QPointF pos(view->gridMargin() + col * view->cellWidth() + 1,
                      view->gridMargin() + viewRow * view->cellHeight() + 1);
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, pos, view->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &event);
}

// A coloured listing with a selection over two lines and the cursor after the last prompt.
QWidget *runningPage()
{
    MemoryPtyBackend *backend = nullptr;
    TerminalPage *page = memoryPage(QStringLiteral("bash"), &backend);
    if (backend)
        backend->feed(listing());
    TerminalView *view = page->view();
    mouse(view, QEvent::MouseButtonPress, 26, 5);
    mouse(view, QEvent::MouseMove, 44, 6);
    mouse(view, QEvent::MouseButtonRelease, 44, 6);
    // The cursor shows only in the focused view.
    QTimer::singleShot(0, page, [page] {
        page->activateWindow();
        page->focusTerminal();
    });
    return page;
}

// The 16 palette colours as text on the terminal's background and as backgrounds under
// black and white text, then yellow on cyan and blue beside black: each theme's table.
QWidget *palettePage()
{
    MemoryPtyBackend *backend = nullptr;
    TerminalPage *page = memoryPage(QStringLiteral("colours"), &backend);
    if (!backend)
        return page;
    const QString names[8] = {"black", "red", "green", "yellow", "blue", "magenta", "cyan", "white"};
    QString text;
    for (int bright = 0; bright < 2; ++bright) {
        for (int i = 0; i < 8; ++i)
            text += ESC + QStringLiteral("[%1m%2 ").arg((bright ? 90 : 30) + i).arg(names[i], -8);
        text += ESC + "[0m" + CRLF;
        for (int i = 0; i < 8; ++i)
            text += ESC + QStringLiteral("[30;%1m %2 ").arg((bright ? 100 : 40) + i).arg(names[i], -7);
        text += ESC + "[0m" + CRLF;
        for (int i = 0; i < 8; ++i)
            text += ESC + QStringLiteral("[97;%1m %2 ").arg((bright ? 100 : 40) + i).arg(names[i], -7);
        text += ESC + "[0m" + CRLF;
    }
    text += ESC + "[33;46m yellow on cyan " + ESC + "[0m  " + ESC + "[34m blue " + ESC + "[30m black " + ESC
            + "[0m" + CRLF;
    backend->feed(text);
    return page;
}

QWidget *exitedPage()
{
    MemoryPtyBackend *backend = nullptr;
    TerminalPage *page = memoryPage(QStringLiteral("make test"), &backend);
    if (backend) {
        backend->feed(prompt() + "make test" + CRLF + "[ 92%] Built target vorlix_core" + CRLF + ESC
                      + "[1;31merror:" + ESC + "[0m 3 tests failed" + CRLF + "make: *** [Makefile:12: test] Error 2"
                      + CRLF);
        backend->finish(2, QString());
    }
    return page;
}

// Scrolled back by ten lines of a long build log: no cursor is drawn.
QWidget *scrolledPage()
{
    MemoryPtyBackend *backend = nullptr;
    TerminalPage *page = memoryPage(QStringLiteral("build"), &backend);
    if (backend) {
        QString log = prompt() + "ninja -C build" + CRLF;
        for (int i = 1; i <= 80; ++i) {
            log += QStringLiteral("[%1/80] ").arg(i) + ESC + "[32mBuilding CXX object" + ESC
                + QStringLiteral("[0m src/module%1/file%2.cpp.o").arg(i % 7).arg(i) + CRLF;
        }
        backend->feed(log + prompt());
    }
    TerminalView *view = page->view();
    const QPointF pos(view->width() / 2.0, view->height() / 2.0);
    QWheelEvent wheel(pos, view->mapToGlobal(pos), QPoint(), QPoint(0, 10 * 40), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view, &wheel);
    QTimer::singleShot(0, page, [page] {
        page->activateWindow();
        page->focusTerminal();
    });
    return page;
}

// The scene's terminals over in-memory shells, after the previous theme's are gone. With
// `hold`, the shell of the session stays in starting.
struct SceneTerminals
{
    TerminalSessionService *service = nullptr;
    QHash<QString, MemoryPtyBackend *> backends;

    SceneTerminals()
    {
        VorlixApp *app = VorlixApp::instance();
        service = app && openWorkspace() ? app->terminalSessions() : nullptr;
        if (service)
            service->closeAll();
    }

    TerminalSession *add(const QString &title, const QString &folder = QString(), bool hold = false)
    {
        if (!service)
            return nullptr;
        MemoryPtyBackend *made = nullptr;
        service->setLocalBackendFactory([&made, hold] {
            made = new MemoryPtyBackend;
            made->setCompleteAtOnce(!hold);
            return made;
        });
        TerminalSession *session = folder.isEmpty() ? service->create(nullptr, 80, 24)
                                                    : service->createIn(folder, nullptr, 80, 24);
        service->setLocalBackendFactory({});
        if (!session)
            return nullptr;
        backends.insert(session->id(), made);
        service->rename(session->id(), title);
        return session;
    }

    void feed(TerminalSession *session, const QString &text)
    {
        if (MemoryPtyBackend *backend = session ? backends.value(session->id()) : nullptr)
            backend->feed(text);
    }
};

// The list as the side panel holds it, 360 x 640.
QWidget *sidePanelWith(TerminalListWidget **list)
{
    auto *panel = new QWidget;
    panel->setObjectName(QStringLiteral("sidePanel"));
    panel->setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    *list = new TerminalListWidget(VorlixApp::instance()->terminalSessions(), VorlixApp::instance()->themeManager(), panel);
    layout->addWidget(*list);
    panel->resize(360, 640);
    return panel;
}

// Five terminals: one viewed, one with unseen output, one pinned and hidden, one exited with
// its tab open and one still starting.
QWidget *terminalListScene(TerminalListWidget **out = nullptr, QString *pinnedId = nullptr)
{
    SceneTerminals terminals;
    const QString root = terminals.service && VorlixApp::instance()->workspaceService()
        ? VorlixApp::instance()->workspaceService()->root()
        : QString();
    QDir(root).mkpath(QStringLiteral("web"));
    TerminalSession *viewed = terminals.add(QStringLiteral("bash"));
    terminals.feed(viewed, prompt() + "git status --short" + CRLF + " M src/terminal/VtScreen.cpp" + CRLF + prompt());
    TerminalSession *unread = terminals.add(QStringLiteral("npm run dev"), root + QStringLiteral("/web"));
    TerminalSession *pinned = terminals.add(QStringLiteral("ssh build-box"));
    terminals.feed(pinned, QStringLiteral("Last login: Tue Dec 15 08:12:44 2026") + CRLF + "build-box:~$ ");
    TerminalSession *exited = terminals.add(QStringLiteral("make test"));
    terminals.feed(exited, QStringLiteral("make: *** [Makefile:12: test] Error 2") + CRLF);
    if (exited)
        terminals.backends.value(exited->id())->finish(2, QString());
    TerminalSession *starting = terminals.add(QStringLiteral("Terminal"), QString(), true);

    TerminalListWidget *list = nullptr;
    QWidget *panel = sidePanelWith(&list);
    if (viewed && unread && pinned && exited && starting) {
        list->setTabOpen(unread->id(), true);
        list->setTabOpen(exited->id(), true);
        list->setTabOpen(starting->id(), true);
        list->setViewingSession(viewed->id());
        list->togglePin(pinned->id());
        // Output the user has not seen yet.
        terminals.feed(unread, QStringLiteral("  VITE v5.4.2  ready in 412 ms") + CRLF + CRLF
                                   + QStringLiteral("  ➜  Local:   http://localhost:5173/") + CRLF);
        list->refreshRow(unread->id());
        if (pinnedId)
            *pinnedId = pinned->id();
    }
    if (out)
        *out = list;
    return panel;
}

QWidget *terminalListEmptyScene()
{
    SceneTerminals terminals;
    TerminalListWidget *list = nullptr;
    return sidePanelWith(&list);
}

// The row menu open on the pinned session. A popup is a window of its own: the scene grabs
// the open menu and lays the picture where it opened.
QWidget *terminalListMenuScene()
{
    TerminalListWidget *list = nullptr;
    QString pinnedId;
    QWidget *panel = terminalListScene(&list, &pinnedId);
    panel->show();
    QCoreApplication::processEvents();
    QWidget *row = nullptr;
    for (QWidget *w : list->findChildren<QWidget *>()) {
        if (w->property("sessionId").toString() == pinnedId)
            row = w;
    }
    if (!row)
        return panel;
    auto *shown = new QLabel(panel);
    QTimer::singleShot(0, panel, [panel, shown] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        shown->setPixmap(menu->grab());
        shown->adjustSize();
        shown->move(panel->mapFromGlobal(menu->pos()));
        shown->show();
        menu->close();
    });
    list->showRowMenu(pinnedId, row->mapToGlobal(QPoint(row->width() / 3, row->height() - 6)));
    shown->raise();
    panel->hide();
    return panel;
}

// The card over an 80 x 24 screen with colours and the cursor after the prompt.
QWidget *terminalPreviewScene()
{
    SceneTerminals terminals;
    TerminalSession *session = terminals.add(QStringLiteral("bash"));
    terminals.feed(session, listing());
    auto *popup = new TerminalPreviewPopup(VorlixApp::instance()->themeManager());
    popup->bindSession(session);
    return popup;
}

} // namespace

namespace {

// Waits, a bounded while, until the screen shows `text`.
bool waitForScreen(TerminalSession *session, const QString &text)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
        if (session->screen().visibleText().contains(text))
            return true;
        QTest::qWait(50);
    }
    return false;
}

// A real shell in the Persian interface: the grid stays left to right, and the cursor stands
// where the program put it (after the prompt, or in vim's first cell).
QWidget *persianShellPage(bool vim)
{
    VorlixApp *app = VorlixApp::instance();
    app->settings()->setLanguage(QStringLiteral("fa_IR"));
    TerminalSessionService *service = app->terminalSessions();
    TerminalSession *session = nullptr;
    if (service && openWorkspace()) {
        service->closeAll();
        const QString root = app->workspaceService()->root();
        QFile notes(root + QStringLiteral("/notes.txt"));
        if (notes.open(QIODevice::WriteOnly))
            notes.write("First line of the notes\nSecond line, with punctuation: (a, b).\n");
        QDir().mkpath(root + QStringLiteral("/src"));
        session = service->create(nullptr, 100, 28);
    }
    auto *page = new TerminalPage(VorlixApp::instance()->terminalSessions(), VorlixApp::instance()->themeManager(),
                                  session ? session->id() : QStringLiteral("term-0"));
    page->resize(900, 560);
    page->ensurePolished();
    if (page->layout())
        page->layout()->activate();
    page->view()->applySizeFromWidget();
    if (session) {
        // A plain prompt, the same on every machine.
        session->write("PS1='dev@box:~/vorlix$ '; clear\r");
        waitForScreen(session, QStringLiteral("dev@box"));
        session->write("ls -l\r");
        waitForScreen(session, QStringLiteral("notes.txt"));
        if (vim) {
            session->write("vim -u NONE -N notes.txt\r");
            waitForScreen(session, QStringLiteral("\"notes.txt\""));
        }
        QTest::qWait(200);
    }
    QTimer::singleShot(0, page, [page] {
        page->activateWindow();
        page->focusTerminal();
    });
    return page;
}

} // namespace

VORLIX_UI_SCENE("terminal-persian-ls", [] { return persianShellPage(false); });
VORLIX_UI_SCENE("terminal-persian-vim", [] { return persianShellPage(true); });
VORLIX_UI_SCENE("terminal-list", [] { return terminalListScene(); });
VORLIX_UI_SCENE("terminal-list-empty", terminalListEmptyScene);
VORLIX_UI_SCENE("terminal-list-menu", terminalListMenuScene);
VORLIX_UI_SCENE("terminal-preview", terminalPreviewScene);
VORLIX_UI_SCENE("terminal-page-running", runningPage);
VORLIX_UI_SCENE("terminal-page-exited", exitedPage);
VORLIX_UI_SCENE("terminal-palette", palettePage);
VORLIX_UI_SCENE("terminal-page-scrolled", scrolledPage);
