#pragma once

// Shared by the file editor tests: the application's workspace on a temporary folder, files
// written into it, pages whose loads are waited for, and the page's parts by object name.

#include "UiTestKit.h"

#include "app/VorlixApp.h"
#include "settings/AppSettings.h"
#include "support/TestSupport.h"
#include "ui/editor/CodeEditorView.h"
#include "ui/editor/EditorServices.h"
#include "ui/editor/FileEditorWidget.h"
#include "workspace/DocumentPool.h"
#include "workspace/LocalFileBackend.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <memory>

namespace EditorTestKit {

inline WorkspaceService *workspace()
{
    return UiTestKit::app()->workspaceService();
}

inline WorkspaceWatch *workspaceWatch()
{
    return UiTestKit::app()->workspaceWatch();
}

// The application's services as a window hands them out, and the editor area's part.
inline WindowServices windowServices()
{
    return UiTestKit::app()->windowServices();
}

inline EditorServices editorServices()
{
    return EditorServices::from(windowServices());
}

// A temporary folder opened as the application's workspace until the object dies.
class Workspace
{
public:
    Workspace()
    {
        // The workspace upkeep's worktree prune stamps its marker through the backend a test
        // puts in, which would count as one of the page's writes.
        UiTestKit::settings()->setPreference(QStringLiteral("worktree_cleanup_interval_hours"), 0);
        // So does the code index's walk, which would take a failure the test injects.
        UiTestKit::settings()->setPreference(QStringLiteral("indexing_enabled"), false);
        m_root = QDir(m_dir.path()).canonicalPath();
        // A test before may have left the service without a backend: a folder needs one.
        if (!workspace()->fileBackend())
            workspace()->setFileBackend(new LocalFileBackend(*workspace()->workspaceWatch(), workspace()));
        const WorkspaceOpenResult opened = workspace()->open(m_root);
        m_ok = opened.ok;
    }
    ~Workspace()
    {
        DocumentPool::waitForDone(5000);
        QThreadPool::globalInstance()->waitForDone(5000);
        workspace()->close();
    }
    bool ok() const { return m_ok; }
    QString root() const { return m_root; }
    QString path(const QString &name) const { return m_root + QLatin1Char('/') + name; }
    QString write(const QString &name, const QByteArray &bytes) const
    {
        const QString p = path(name);
        QDir().mkpath(QFileInfo(p).absolutePath());
        QFile file(p);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QString();
        file.write(bytes);
        return p;
    }

private:
    QTemporaryDir m_dir;
    QString m_root;
    bool m_ok = false;
};

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline CodeEditorView *viewOf(FileEditorWidget *page)
{
    return page->findChild<CodeEditorView *>(QStringLiteral("fileEditorView"));
}

inline const QString &loadingText()
{
    static const QString text = QStringLiteral("// Loading\u2026");
    return text;
}

// Waits until the page's load (the first, or a reload that keeps the old text meanwhile) ended.
inline bool waitLoaded(FileEditorWidget *page)
{
    return TestSupport::waitFor([page] { return !page->isLoading() && page->documentText() != loadingText(); },
                                20000);
}

// A page on `path` whose first load has ended.
inline std::unique_ptr<FileEditorWidget> openPage(const QString &path)
{
    auto page = std::make_unique<FileEditorWidget>(editorServices(), path);
    waitLoaded(page.get());
    return page;
}

// xdotool for the real-input tests; true when it ran to a zero exit.
inline bool xdotool(const QStringList &args)
{
    return TestSupport::runProcess(QStringLiteral("xdotool"), args, {}, 10000).exitCode == 0;
}

inline bool moveTo(const QPoint &global)
{
    return xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(global.x()),
                    QString::number(global.y())});
}

inline bool waitSettled()
{
    const bool done = DocumentPool::waitForDone(5000) && QThreadPool::globalInstance()->waitForDone(5000);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return done;
}

} // namespace EditorTestKit
