// Scenes of the file explorer: its empty state (local, and with the remote-folder interface
// preferred), a repository tree with every git colour and a filter typed, and the road from
// the tree to a saved edit in the editor area.

#include "SceneDocuments.h"
#include "UiScene.h"

#include "EditorRoad.h"
#include "VorlixAppTestAccess.h"
#include "fakes/FakeSshServices.h"
#include "support/TestSupport.h"

#include "app/VorlixApp.h"
#include "git/GitService.h"
#include "settings/AppSettings.h"
#include "ui/editor/CodeEditorView.h"
#include "ui/editor/EditorServices.h"
#include "ui/editor/ExplorerFileModel.h"
#include "ui/editor/ExplorerFilterProxy.h"
#include "ui/editor/ExplorerTreeView.h"
#include "ui/editor/FileEditorWidget.h"
#include "ui/editor/FileExplorerWidget.h"
#include "workspace/WorkspaceService.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QApplication>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QThreadPool>

#include <memory>

namespace {

// Handles events for the whole of ms, with no condition that could end it sooner. It suits steps
// whose end the scene doesn't test for.
void pump(int ms)
{
    for (QDeadlineTimer deadline(ms); !deadline.hasExpired();)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Waits until the explorer's model has listed `path`. A view not yet shown lists nothing
// itself, so the scenes start the listings they need.
bool waitListed(FileExplorerWidget *explorer, const QString &path)
{
    auto *model = explorer->findChild<ExplorerFileModel *>();
    for (QDeadlineTimer deadline(5000); !deadline.hasExpired();) {
        // Two steps are needed in each turn: the pool gets up to 50 ms to finish its jobs, then
        // the event loop delivers their results to the model on this thread.
        QThreadPool::globalInstance()->waitForDone(50);
        QCoreApplication::processEvents();
        // The index is looked up anew each turn, because the path may not be in the model until
        // its parent has been listed.
        const WorkspaceTreeModel::Node *node = model->nodeFromIndex(model->indexForPath(path));
        if (node && node->loaded)
            return true;
    }
    return false;
}

// Lists a folder and then opens it in the tree. Its parent must have been listed before, or
// indexForPath() has no row to find; that is why repositoryExplorer() waits for the root first.
void expand(FileExplorerWidget *explorer, const QString &path)
{
    auto *model = explorer->findChild<ExplorerFileModel *>();
    auto *proxy = explorer->findChild<ExplorerFilterProxy *>();
    auto *tree = explorer->findChild<ExplorerTreeView *>();
    const QModelIndex index = model->indexForPath(path);
    if (model->canFetchMore(index))
        model->fetchMore(index);
    waitListed(explorer, path);
    // The tree shows the filter proxy, so the model's index has to be mapped before the view can
    // use it.
    tree->expand(proxy->mapFromSource(index));
}

// Takes a full path, creates the missing folders above it and replaces the content of an existing
// file.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// Opens `root` as the workspace unless it is open already.
void openWorkspace(const QString &root)
{
    WorkspaceService *workspace = VorlixApp::instance()->workspaceService();
    // Compares plain strings, so root has to be in the form the service reports. The callers build
    // it from a canonical path.
    if (workspace->root() != root)
        workspace->open(root);
    QCoreApplication::processEvents();
}

// Side by side, with a hairline between them.
QWidget *pair(QWidget *left, QWidget *right, QWidget *scene)
{
    // The layout gives both widgets to the scene, whatever parent they had, and the one pixel of
    // spacing forms the line.
    auto *layout = new QHBoxLayout(scene);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    layout->addWidget(left);
    layout->addWidget(right);
    return scene;
}

QWidget *explorerEmpty()
{
    VorlixApp *app = VorlixApp::instance();
    AppSettings *settings = app->settings();
    // Cleared and refilled before either explorer is built, so the list doesn't depend on what was
    // opened earlier in the run.
    settings->clearRecentWorkspaces();
    settings->addRecentWorkspace(QStringLiteral("ssh+staging:///srv/api"));
    settings->addRecentWorkspace(QStringLiteral("/home/dev/projects/vorlix"));
    settings->addRecentWorkspace(QStringLiteral("ssh+dev:///home/dev/b"));

    auto *scene = new QWidget;
    auto *local = new FileExplorerWidget(EditorServices::from(app->windowServices(), sceneDocuments()), scene);

    // The remote one sees a connected host while it is built; its texts and list stay.
    static std::unique_ptr<SshSessionService> fake = [] {
        auto service = std::make_unique<FakeSshSessionService>();
        SshHostConfig host;
        host.alias = QStringLiteral("dev");
        host.hostName = QStringLiteral("devbox.example");
        service->setHost(host);
        service->setConnected(true);
        return service;
    }();
    // swap() installs the fake and hands back the app's own service. The local explorer was built
    // before this and the remote one is built before the swap back, so the two see different
    // services. The second swap returns the fake to its static pointer, which keeps it alive after
    // the scene is returned and ready for another call.
    std::unique_ptr<SshSessionService> original = VorlixAppTestAccess::swap(*app, std::move(fake));
    auto *remote = new FileExplorerWidget(EditorServices::from(app->windowServices(), sceneDocuments()), scene);
    fake = VorlixAppTestAccess::swap(*app, std::move(original));

    pair(local, remote, scene);
    scene->resize(600, 420);
    return scene;
}

// A repository with a modified, an added, an untracked and a conflicted file.
QString sceneRepository()
{
    // The repository is built once per process. Later calls return the root at once, so the scenes
    // that use it share one state.
    static QTemporaryDir dir;
    static QString root;
    if (!root.isEmpty())
        return root;
    root = QDir(dir.path()).canonicalPath() + QStringLiteral("/shop");
    QDir().mkpath(root);
    // Keeps the machine's and the user's git settings out, so the result is the same everywhere.
    // With those gone, an author and a committer have to be given or git would refuse to commit.
    const QMap<QString, QString> env{{"GIT_CONFIG_NOSYSTEM", "1"},
                                     {"GIT_CONFIG_GLOBAL", "/dev/null"},
                                     {"GIT_AUTHOR_NAME", "Scene"},
                                     {"GIT_AUTHOR_EMAIL", "scene@example.com"},
                                     {"GIT_COMMITTER_NAME", "Scene"},
                                     {"GIT_COMMITTER_EMAIL", "scene@example.com"}};
    // Runs one git command in root with these variables. The outcome isn't examined, and the merge
    // below is expected to end with a failure code.
    const auto git = [&](const QStringList &args) {
        TestSupport::runProcess(QStringLiteral("git"), args, {}, 30000, root, env);
    };
    writeFile(root + "/README.md", "# Shop\n");
    writeFile(root + "/src/cart.cpp", "int cart() { return 1; }\n");
    writeFile(root + "/src/price.cpp", "int price() { return 2; }\n");
    writeFile(root + "/src/tax.cpp", "int tax() { return 3; }\n");
    writeFile(root + "/docs/guide.md", "Guide\n");
    writeFile(root + "/.gitignore", "build/\n");
    // The branch is named here because a later checkout asks for "main", whatever git's default
    // name is.
    git({"init", "-q", "-b", "main"});
    git({"add", "-A"});
    git({"commit", "-q", "-m", "base"});
    git({"checkout", "-q", "-b", "other"});
    // Starts the conflict: from the common line "return 3", this branch goes to 4 and main goes to
    // 5.
    writeFile(root + "/src/tax.cpp", "int tax() { return 4; }\n");
    git({"commit", "-q", "-am", "theirs"});
    git({"checkout", "-q", "main"});
    writeFile(root + "/src/tax.cpp", "int tax() { return 5; }\n");
    git({"commit", "-q", "-am", "ours"});
    // Both branches changed the same line of tax.cpp, so the merge stops and leaves the file
    // conflicted. It is not resolved, since that state is what the tree has to show.
    git({"merge", "-q", "other"});
    // The remaining changes wait until the merge has been tried. Made earlier, this edit would
    // have gone into the "ours" commit, because -a takes every modified tracked file. Now cart.cpp
    // stays modified, coupon.cpp is added, and draft.cpp and notes.txt are untracked.
    writeFile(root + "/src/cart.cpp", "int cart() { return 10; }\n");
    writeFile(root + "/src/coupon.cpp", "int coupon() { return 0; }\n");
    git({"add", "src/coupon.cpp"});
    writeFile(root + "/src/draft.cpp", "// later\n");
    writeFile(root + "/notes.txt", "todo\n");
    return root;
}

// The root is listed first, because src and docs have no rows to expand until then. With a null
// parent the caller owns the explorer.
FileExplorerWidget *repositoryExplorer(QWidget *parent, const QString &root)
{
    auto *explorer = new FileExplorerWidget(EditorServices::from(VorlixApp::instance()->windowServices(), sceneDocuments()), parent);
    waitListed(explorer, root);
    expand(explorer, root + "/src");
    expand(explorer, root + "/docs");
    return explorer;
}

QWidget *explorerTree()
{
    const QString root = sceneRepository();
    openWorkspace(root);
    // Finishes the git status before the explorers are built. The workspace has to be open by now,
    // as the status is that of its repository.
    VorlixApp::instance()->gitService()->refreshBlocking(30000);
    auto *scene = new QWidget;
    auto *whole = repositoryExplorer(scene, root);
    auto *filtered = repositoryExplorer(scene, root);
    // Typed after both folders are listed and expanded, so the filter works on full rows. "cpp"
    // matches the five source files in src and none of the other files.
    filtered->findChild<QLineEdit *>(QStringLiteral("explorerFilter"))->setText(QStringLiteral("cpp"));
    pair(whole, filtered, scene);
    scene->resize(560, 400);
    return scene;
}

// The main road without the window: a file opened from the tree, edited and saved; a second
// one opened and edited, not yet saved.
QWidget *editorRoad()
{
    // Static because the returned window still shows files from this folder. The files themselves
    // are written again on each call, which undoes the saved edit of an earlier one.
    static QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath() + QStringLiteral("/road");
    writeFile(root + "/notes.md", "# Notes\n\nThe road from the tree to a saved edit.\n");
    writeFile(root + "/src/main.cpp", "int main()\n{\n    return 0;\n}\n");
    writeFile(root + "/src/util.h", "#pragma once\n");
    openWorkspace(root);

    EditorRoad road = EditorRoad::build(VorlixApp::instance()->windowServices(), sceneDocuments());
    road.window->resize(900, 440);
    FileExplorerWidget *explorer = road.explorer;
    waitListed(explorer, root);
    expand(explorer, root + "/src");
    auto *model = explorer->findChild<ExplorerFileModel *>();
    auto *proxy = explorer->findChild<ExplorerFilterProxy *>();
    auto *tree = explorer->findChild<ExplorerTreeView *>();
    // Opens a file through the tree's double-click handler, waits up to 5 seconds for its text and
    // types at the end. The page is taken from the active tab group, so the click has to have made
    // it current. If that tab is not a file editor, nothing is typed.
    const auto openFromTree = [&](const QString &path, const QString &typed) {
        const QModelIndex row = proxy->mapFromSource(model->indexForPath(path));
        tree->setCurrentIndex(row);
        explorer->onDoubleClicked(row);
        auto *page = qobject_cast<FileEditorWidget *>(road.area->activeTabs()->currentWidget());
        for (QDeadlineTimer deadline(5000);
             page && page->documentText() == QStringLiteral("// Loading\u2026") && !deadline.hasExpired();)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (auto *view = page ? page->findChild<CodeEditorView *>() : nullptr) {
            view->moveCursor(QTextCursor::End);
            view->insertPlainText(typed);
        }
    };
    openFromTree(root + "/notes.md", QStringLiteral("Saved from the editor.\n"));
    // Saves the current file, so it has to come before the second file is opened; the pump then
    // gives the save time to finish.
    road.area->saveCurrentFile();
    pump(100);
    openFromTree(root + "/src/main.cpp", QStringLiteral("// edited, not saved\n"));
    pump(50);
    return road.window;
}

// The name bar open for a new file in "src".
QWidget *explorerCreate()
{
    const QString root = sceneRepository();
    openWorkspace(root);
    auto *explorer = repositoryExplorer(nullptr, root);
    auto *model = explorer->findChild<ExplorerFileModel *>();
    auto *proxy = explorer->findChild<ExplorerFilterProxy *>();
    auto *tree = explorer->findChild<ExplorerTreeView *>();
    // The new file belongs to the current folder, so src is made current before newFile() is
    // called.
    tree->setCurrentIndex(proxy->mapFromSource(model->indexForPath(root + "/src")));
    explorer->newFile();
    explorer->resize(300, 400);
    return explorer;
}

// The context menu on a file row, with the banner of a pending cut of two files.
QWidget *explorerMenu()
{
    const QString root = sceneRepository();
    openWorkspace(root);
    auto *scene = new QWidget;
    auto *layout = new QHBoxLayout(scene);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *explorer = repositoryExplorer(scene, root);
    layout->addWidget(explorer);
    scene->resize(520, 720);
    // The scene is shown and laid out first, because visualRect() and the mapping of the menu's
    // position need real geometry.
    scene->show();
    QCoreApplication::processEvents();
    auto *model = explorer->findChild<ExplorerFileModel *>();
    auto *proxy = explorer->findChild<ExplorerFilterProxy *>();
    auto *tree = explorer->findChild<ExplorerTreeView *>();
    const auto rowOf = [&](const QString &path) {
        return proxy->mapFromSource(model->indexForPath(path));
    };
    tree->selectionModel()->select(rowOf(root + "/src/cart.cpp"),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Select without Clear adds this row to the one above, which gives the cut its two files.
    tree->selectionModel()->select(rowOf(root + "/src/price.cpp"),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Sent straight to the tree and handled before sendEvent() returns, so the tree needs no focus
    // and the event can live on the stack.
    QKeyEvent cut(QEvent::KeyPress, Qt::Key_X, Qt::ControlModifier, QStringLiteral("x"));
    QCoreApplication::sendEvent(tree, &cut);

    // The menu runs modally: it is drawn into the scene and closed from inside its loop.
    const QPoint at = tree->visualRect(rowOf(root + "/src/cart.cpp")).center();
    auto *shown = new QLabel(scene);
    QTimer::singleShot(0, scene, [scene, shown] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        shown->setPixmap(menu->grab());
        shown->adjustSize();
        // A menu is a window, so its position is in screen coordinates and is mapped back into the
        // scene.
        shown->move(scene->mapFromGlobal(menu->pos()));
        shown->show();
        menu->close();
    });
    // Returns once the menu is closed, which the timer's function does from inside the menu's
    // loop. The timer therefore has to be set before this call.
    explorer->onCustomContextMenu(at);
    shown->raise();
    // Being on screen was needed for the menu; the picture now stays in the scene as a child.
    scene->hide();
    return scene;
}

} // namespace

VORLIX_UI_SCENE("explorer-create", [] { return explorerCreate(); });
VORLIX_UI_SCENE("explorer-menu", [] { return explorerMenu(); });
VORLIX_UI_SCENE("explorer-empty", [] { return explorerEmpty(); });
VORLIX_UI_SCENE("explorer-tree", [] { return explorerTree(); });
VORLIX_UI_SCENE("editor-road", [] { return editorRoad(); });
