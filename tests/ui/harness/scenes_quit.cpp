// Scenes of ending the window with unsaved editors: the question a close asks, and the
// offer of edits kept from a process that ended by a signal. Both boxes run modally: each
// is drawn over a picture of the window from inside its loop, then closed.

#include "UiScene.h"

#include "app/VorlixApp.h"
#include "ui/editor/CodeEditorView.h"
#include "ui/editor/EditorArea.h"
#include "ui/editor/FileEditorWidget.h"
#include "ui/workbench/MainWindow.h"
#include "ui/workbench/UnsavedEditsRecovery.h"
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
#include <memory>

namespace {

void spinUntil(const std::function<bool()> &done, int ms = 5000)
{
    const QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

QString quitRoot()
{
    static QTemporaryDir dir;
    static QString root;
    if (root.isEmpty()) {
        root = QDir(dir.path()).canonicalPath() + QStringLiteral("/shop");
        for (const char *name : {"src/cart.cpp", "src/cart.h", "README.md"}) {
            const QString path = root + QLatin1Char('/') + QLatin1String(name);
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.write("// " + QByteArray(name) + "\n\nint total(int a, int b)\n{\n    return a + b;\n}\n");
        }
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

MainWindow *windowOnRoot()
{
    VorlixApp::instance()->workspaceService()->open(quitRoot());
    auto *window = new MainWindow;
    window->resize(1180, 760);
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        qWarning("scene window was not exposed");
    return window;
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

} // namespace

VORLIX_UI_SCENE("window-quit-question", quitQuestionScene);
VORLIX_UI_SCENE("window-recover-edits", recoverEditsScene);
