// Scenes of an editor's file as a document: the bar a dirty page shows when its file changed
// on disk, a file above the size limit opened read-only with its first part, and the
// question about a remote folder's unsaved editors before the folder closes.

#include "UiScene.h"

#include "app/VorlixApp.h"
#include "fakes/FakeFileBackend.h"
#include "ui/editor/CodeEditorView.h"
#include "ui/editor/EditorArea.h"
#include "ui/editor/FileEditorWidget.h"
#include "ui/workbench/MainWindow.h"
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

// Handles pending events in turns of up to 20 ms until done() is true or ms milliseconds have
// passed. The condition is tested first, so one that already holds costs no turn. A timeout is not
// reported: the caller carries on with whatever state was reached.
void spinUntil(const std::function<bool()> &done, int ms = 5000)
{
    const QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Builds the folder on the first call and returns the same path afterwards. The static
// QTemporaryDir keeps the files until the process ends, which matters because the returned scenes
// still show them.
QString documentsRoot()
{
    static QTemporaryDir dir;
    static QString root;
    if (root.isEmpty()) {
        root = QDir(dir.path()).canonicalPath() + QStringLiteral("/shop");
        QDir().mkpath(root + QStringLiteral("/src"));
        QFile cart(root + QStringLiteral("/src/cart.cpp"));
        if (cart.open(QIODevice::WriteOnly))
            cart.write("// cart.cpp\n\nint total(int a, int b)\n{\n    return a + b;\n}\n");
        QFile log(root + QStringLiteral("/server.log"));
        if (log.open(QIODevice::WriteOnly)) {
            // Lines are added until the size reaches 3145728 bytes, so the last one may overshoot
            // a little. For i = 57 the seconds are 10 + 7 = 17 and the duration is 3 + 6 = 9 ms.
            // The seconds stay within 10 to 59 and so take two digits.
            for (int i = 0; log.size() < 3 * 1048576; ++i)
                log.write("2026-12-18 04:12:" + QByteArray::number(10 + i % 50) + " request " + QByteArray::number(i)
                          + " served in " + QByteArray::number(3 + i % 17) + " ms\n");
        }
    }
    return root;
}

// Opens root before the window is constructed, so the window starts with that workspace in place.
// The window has no parent and passes to the caller.
MainWindow *windowOn(const QString &root)
{
    VorlixApp::instance()->workspaceService()->open(root);
    auto *window = new MainWindow;
    window->resize(1180, 760);
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        qWarning("scene window was not exposed");
    return window;
}

// Returns null when the page found for path is not a file editor. Otherwise it waits up to 5
// seconds for the load, and after a timeout the page comes back still loading. The window must
// already contain an EditorArea.
FileEditorWidget *openLoaded(MainWindow *window, const QString &path)
{
    auto *area = window->findChild<EditorArea *>();
    area->openFile(path);
    auto *editor = qobject_cast<FileEditorWidget *>(area->locatePage(EditorArea::filePageId(path)).widget());
    if (editor)
        spinUntil([editor] { return !editor->isLoading(); });
    return editor;
}

// A page with unsaved edits whose file another program changed: the bar above the text.
QWidget *changedOnDiskScene()
{
    const QString root = documentsRoot();
    const QString path = root + QStringLiteral("/src/cart.cpp");
    MainWindow *window = windowOn(root);
    FileEditorWidget *editor = openLoaded(window, path);
    if (!editor)
        return window;
    auto *view = editor->findChild<CodeEditorView *>(QStringLiteral("fileEditorView"));
    // The edit goes in before the file is rewritten, so the page holds unsaved text when the disk
    // change is noticed.
    view->moveCursor(QTextCursor::End);
    view->insertPlainText(QStringLiteral("\nint discount(int total);\n"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write("// cart.cpp, as git pull left it\n\nint total(int a, int b, int c)\n{\n    return a + b + c;\n}\n");
    // Closing flushes the new text to disk before the wait for the bar begins.
    file.close();
    QWidget *bar = editor->findChild<QWidget *>(QStringLiteral("editorDiskBar"));
    // With no bar found the condition can't become true, and the wait lasts its full 10 seconds.
    spinUntil([bar] { return bar && !bar->isHidden(); }, 10000);
    return window;
}

// A 3 MiB log: read-only, its first part shown under a line saying how much.
QWidget *largeFileScene()
{
    const QString root = documentsRoot();
    MainWindow *window = windowOn(root);
    openLoaded(window, root + QStringLiteral("/server.log"));
    return window;
}

// A remote folder (served here by a scripted backend) with a dirty editor: Close Remote
// Connection asks first.
QWidget *closeFolderQuestionScene()
{
    const QString folder = QStringLiteral("/home/dev/rproj");
    const QString path = folder + QStringLiteral("/README.md");
    auto *backend = new FakeFileBackend;
    backend->setRemote(true);
    backend->addEntry(folder, true);
    FileStat stat;
    stat.exists = true;
    stat.isFile = true;
    stat.path = stat.canonicalPath = path;
    const QByteArray text = "# rproj\n\nNotes for the next release.\n";
    // Taken from the same bytes the backend serves, so the stat and the content agree.
    stat.size = text.size();
    backend->setStatAnswer(path, stat);
    backend->setFileContent(path, text);
    WorkspaceService *workspace = VorlixApp::instance()->workspaceService();
    workspace->openSsh(WorkspaceHandle::parse(QStringLiteral("ssh+devbox://") + folder), backend);
    auto *window = new MainWindow;
    window->resize(1180, 760);
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        qWarning("scene window was not exposed");
    FileEditorWidget *editor = openLoaded(window, path);
    if (editor) {
        auto *view = editor->findChild<CodeEditorView *>(QStringLiteral("fileEditorView"));
        view->moveCursor(QTextCursor::End);
        view->insertPlainText(QStringLiteral("- Save goes to the host.\n"));
    }
    auto *scene = new QWidget;
    scene->resize(window->size());
    auto *background = new QLabel(scene);
    background->setGeometry(scene->rect());
    auto drawn = std::make_shared<bool>(false);
    // Started before disconnectSshHost(), so the question is caught whether it runs a modal loop
    // inside that call or appears later, during spinUntil.
    auto *poll = new QTimer(scene);
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, scene, [scene, background, window, poll, drawn] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // The object name is checked so that no other modal box is grabbed or cancelled.
        if (!box || !box->isVisible() || box->objectName() != QLatin1String("unsavedEditorsQuestion"))
            return;
        poll->stop();
        background->setPixmap(window->grab());
        auto *shown = new QLabel(scene);
        shown->setStyleSheet(QStringLiteral("border: 1px solid palette(mid);"));
        shown->setPixmap(box->grab());
        shown->adjustSize();
        // Centred across, with a third of the free height above and at least 12 pixels from the
        // top. In a scene of 1180 by 760, a box of 400 by 160 lands at (390, 200).
        shown->move(std::max(0, (scene->width() - shown->width()) / 2),
                    std::max(12, (scene->height() - shown->height()) / 3));
        shown->show();
        *drawn = true;
        // Comes after both grabs, because done() hides the box.
        box->done(QMessageBox::Cancel);
    });
    poll->start();
    // Cancel keeps the folder: the scene leaves it open for the window's end to close.
    window->disconnectSshHost();
    spinUntil([drawn] { return *drawn; }, 20000);
    poll->stop();
    window->hide();
    // The scene holds pictures of the window, not the window itself, so it stays complete once the
    // window is deleted.
    window->deleteLater();
    workspace->close();
    return scene;
}

} // namespace

VORLIX_UI_SCENE("editor-changed-on-disk", changedOnDiskScene);
VORLIX_UI_SCENE("editor-large-file-read-only", largeFileScene);
VORLIX_UI_SCENE("window-close-folder-question", closeFolderQuestionScene);
