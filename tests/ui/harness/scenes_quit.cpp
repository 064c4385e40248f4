// Scenes of ending the window with unsaved editors: the question a close asks, the same
// question before a remote folder closes, and the offer of edits kept from a process that
// ended by a signal (these boxes run modally: each is drawn over a picture of the window from
// inside its loop, then closed). And of an editor's file as a document: the bar a dirty page
// shows when its file changed on disk, a file above the size limit opened read-only with its
// first part under a bar saying so, and a clean page whose file was deleted on disk.

#include "UiScene.h"

#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "fakes/FakeFileBackend.h"
#include "ui/editor/CodeEditorView.h"
#include "ui/editor/EditorArea.h"
#include "ui/editor/FileEditorWidget.h"
#include "ui/workbench/MainWindow.h"
#include "ui/documents/UnsavedEditsRecovery.h"
#include "workspace/WorkspaceHandle.h"
#include "workspace/WorkspaceService.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

void spinUntil(const std::function<bool()> &done, int ms = 5000)
{
    const QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Writes the folder's file `name` as every scene first finds it.
void writeFirstText(const QString &root, const char *name)
{
    const QString path = root + QLatin1Char('/') + QLatin1String(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write("// " + QByteArray(name) + "\n\nint total(int a, int b)\n{\n    return a + b;\n}\n");
}

QString quitRoot()
{
    static QTemporaryDir dir;
    static QString root;
    if (root.isEmpty()) {
        root = QDir(dir.path()).canonicalPath() + QStringLiteral("/shop");
        for (const char *name : {"src/cart.cpp", "src/cart.h", "README.md"})
            writeFirstText(root, name);
    }
    return root;
}

FileEditorWidget *openLoaded(MainWindow *window, const QString &path)
{
    auto *area = window->findChild<EditorArea *>();
    area->openFile(path);
    auto *editor = qobject_cast<FileEditorWidget *>(area->locatePage(EditorArea::filePageId(path)).widget());
    if (editor)
        spinUntil([editor] { return !editor->isLoading(); });
    return editor;
}

MainWindow *shownWindow()
{
    auto *window = new MainWindow(VorlixApp::instance()->windowServices());
    window->resize(1180, 760);
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        qWarning("scene window was not exposed");
    return window;
}

MainWindow *windowOnRoot()
{
    VorlixApp::instance()->workspaceService()->open(quitRoot());
    return shownWindow();
}

// Waits for the modal box named `name`, draws it over the window's picture and closes it.
QWidget *drawBoxOverWindow(MainWindow *window, const QString &name, const std::function<void()> &start)
{
    auto *scene = new QWidget;
    scene->resize(window->size());
    auto *background = new QLabel(scene);
    background->setGeometry(scene->rect());
    auto drawn = std::make_shared<bool>(false);
    auto *poll = new QTimer(scene);
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, scene, [scene, background, window, poll, drawn, name] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box->objectName() != name)
            return;
        poll->stop();
        background->setPixmap(window->grab());
        auto *shown = new QLabel(scene);
        // Framed as the window manager would frame the dialog.
        shown->setStyleSheet(QStringLiteral("border: 1px solid palette(mid);"));
        shown->setPixmap(box->grab());
        shown->adjustSize();
        shown->move(std::max(0, (scene->width() - shown->width()) / 2),
                    std::max(12, (scene->height() - shown->height()) / 3));
        shown->show();
        *drawn = true;
        box->done(QMessageBox::Cancel);
    });
    poll->start();
    start();
    spinUntil([drawn] { return *drawn; }, 20000);
    poll->stop();
    window->hide();
    window->deleteLater();
    return scene;
}

// Two of three open files have unsaved edits; the window's close asks about them.
QWidget *quitQuestionScene()
{
    MainWindow *window = windowOnRoot();
    const QString root = quitRoot();
    openLoaded(window, root + QStringLiteral("/README.md"));
    for (const char *name : {"src/cart.h", "src/cart.cpp"}) {
        if (FileEditorWidget *editor = openLoaded(window, root + QLatin1Char('/') + QLatin1String(name))) {
            auto *view = editor->findChild<CodeEditorView *>(QStringLiteral("fileEditorView"));
            view->moveCursor(QTextCursor::End);
            view->insertPlainText(QStringLiteral("\nint discount(int total);\n"));
        }
    }
    return drawBoxOverWindow(window, QStringLiteral("unsavedEditorsQuestion"), [window] { window->close(); });
}

// A record kept when the last process ended by SIGTERM, offered as the workspace opens.
QWidget *recoverEditsScene()
{
    const QString root = quitRoot();
    WorkspaceService *workspace = VorlixApp::instance()->workspaceService();
    workspace->open(root);
    UnsavedEditsRecovery::Record record;
    record.workspaceUri = workspace->handle().uri();
    record.edits = {{root + QStringLiteral("/src/cart.cpp"), QStringLiteral("int total(int a, int b);\n")},
                    {root + QStringLiteral("/README.md"), QStringLiteral("# shop\n")}};
    UnsavedEditsRecovery::write(UnsavedEditsRecovery::defaultFolder(), &record);
    MainWindow *window = windowOnRoot();
    QWidget *scene = drawBoxOverWindow(window, QStringLiteral("recoveredEditsQuestion"), [] {});
    // Not now: the record is back in place; the next build of the scene takes it again.
    return scene;
}

// A page with unsaved edits whose file another program changed: the bar above the text.
QWidget *changedOnDiskScene()
{
    // Each theme's picture starts from the file as it was before the outside change.
    writeFirstText(quitRoot(), "src/cart.cpp");
    const QString path = quitRoot() + QStringLiteral("/src/cart.cpp");
    MainWindow *window = windowOnRoot();
    FileEditorWidget *editor = openLoaded(window, path);
    if (!editor)
        return window;
    auto *view = editor->findChild<CodeEditorView *>(QStringLiteral("fileEditorView"));
    view->moveCursor(QTextCursor::End);
    view->insertPlainText(QStringLiteral("\nint discount(int total);\n"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write("// cart.cpp, as git pull left it\n\nint total(int a, int b, int c)\n{\n    return a + b + c;\n}\n");
    file.close();
    QWidget *bar = editor->findChild<QWidget *>(QStringLiteral("editorDiskBar"));
    spinUntil([bar] { return bar && !bar->isHidden(); }, 10000);
    // The explorer lists the folder again after the change: the picture waits for it.
    QTest::qWait(500);
    return window;
}

// A 3 MiB log: read-only, its first part shown as it is in the file, under a bar saying how much.
QWidget *largeFileScene()
{
    const QString path = quitRoot() + QStringLiteral("/server.log");
    QFile log(path);
    if (!log.exists() && log.open(QIODevice::WriteOnly)) {
        for (int i = 0; log.size() < 3 * 1048576; ++i)
            log.write("2026-12-18 04:12:" + QByteArray::number(10 + i % 50) + " request " + QByteArray::number(i)
                      + " served in " + QByteArray::number(3 + i % 17) + " ms\n");
        log.close();
    }
    MainWindow *window = windowOnRoot();
    openLoaded(window, path);
    return window;
}

// A clean page whose file another program deleted: the text stays, the bar and the tab say so.
QWidget *deletedOnDiskScene()
{
    // Each theme's picture starts from the file as it was before the removal.
    writeFirstText(quitRoot(), "src/cart.h");
    const QString path = quitRoot() + QStringLiteral("/src/cart.h");
    MainWindow *window = windowOnRoot();
    FileEditorWidget *editor = openLoaded(window, path);
    if (!editor)
        return window;
    QFile::remove(path);
    QWidget *bar = editor->findChild<QWidget *>(QStringLiteral("editorDiskBar"));
    spinUntil([bar] { return bar && !bar->isHidden(); }, 10000);
    // The explorer lists the folder again after the removal: the picture waits for it.
    QTest::qWait(500);
    return window;
}

// A remote folder served here by a scripted backend, a window on it and a tab of its README
// with unsaved edits.
MainWindow *dirtyRemoteTab(FakeFileBackend **served)
{
    const QString folder = QStringLiteral("/home/dev/rproj");
    const QString path = folder + QStringLiteral("/README.md");
    auto *backend = new FakeFileBackend;
    backend->setRemote(true);
    backend->addEntry(folder, true);
    backend->addFile(path, "# rproj\n\nNotes for the next release.\n");
    VorlixApp::instance()->workspaceService()->openSsh(WorkspaceHandle::parse(QStringLiteral("ssh+devbox://") + folder),
                                                       backend);
    MainWindow *window = shownWindow();
    if (FileEditorWidget *editor = openLoaded(window, path)) {
        auto *view = editor->findChild<CodeEditorView *>(QStringLiteral("fileEditorView"));
        view->moveCursor(QTextCursor::End);
        view->insertPlainText(QStringLiteral("- Save goes to the host.\n"));
    }
    if (served)
        *served = backend;
    return window;
}

// Close Remote Connection with a dirty remote editor asks first.
QWidget *closeFolderQuestionScene()
{
    MainWindow *window = dirtyRemoteTab(nullptr);
    // Cancel keeps the folder: it is closed once the picture is taken.
    QWidget *scene = drawBoxOverWindow(window, QStringLiteral("unsavedEditorsQuestion"),
                                       [window] { window->disconnectSshHost(); });
    VorlixApp::instance()->workspaceService()->close();
    return scene;
}

// Quitting with the host of a dirty remote tab gone: Save All cannot write there, and says
// where the text went.
QWidget *quitHostUnreachableScene()
{
    FakeFileBackend *backend = nullptr;
    MainWindow *window = dirtyRemoteTab(&backend);
    backend->setUnreachable(true);
    // The question is answered with Save All; the notice that follows is the picture.
    auto *answer = new QTimer(window);
    answer->setInterval(20);
    QObject::connect(answer, &QTimer::timeout, window, [answer] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box && box->isVisible() && box->objectName() == QLatin1String("unsavedEditorsQuestion")) {
            answer->stop();
            box->done(QMessageBox::SaveAll);
        }
    });
    answer->start();
    QWidget *scene = drawBoxOverWindow(window, QStringLiteral("hostUnreachableNotice"), [window] { window->close(); });
    // The scene's kept record would be offered to the next scene of the folder.
    QDir(UnsavedEditsRecovery::defaultFolder()).removeRecursively();
    VorlixApp::instance()->workspaceService()->close();
    return scene;
}

} // namespace

VORLIX_UI_SCENE("window-quit-question", quitQuestionScene);
VORLIX_UI_SCENE("window-quit-host-unreachable", quitHostUnreachableScene);
VORLIX_UI_SCENE("window-recover-edits", recoverEditsScene);
VORLIX_UI_SCENE("window-close-folder-question", closeFolderQuestionScene);
VORLIX_UI_SCENE("editor-changed-on-disk", changedOnDiskScene);
VORLIX_UI_SCENE("editor-large-file-read-only", largeFileScene);
VORLIX_UI_SCENE("editor-deleted-on-disk", deletedOnDiskScene);
