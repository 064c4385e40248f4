#pragma once

// Shared by the file editor tests: the application's workspace on a temporary folder, files
// written into it, the test's own document manager, pages whose loads are waited for, and
// the page's parts by object name.

#include "UiTestKit.h"

#include "app/VorlixApp.h"
#include "settings/AppSettings.h"
#include "support/TestSupport.h"
#include "ui/documents/DocumentManager.h"
#include "ui/documents/DocumentPool.h"
#include "ui/editor/CodeEditorView.h"
#include "ui/editor/EditorServices.h"
#include "ui/editor/FileEditorWidget.h"
#include "workspace/LocalFileBackend.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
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

// The application's services as a window hands them out.
inline WindowServices windowServices()
{
    return UiTestKit::app()->windowServices();
}

// The test's own document manager, as a window builds one: the pages the kit builds while it
// lives take theirs from it, so no document, backend or recovery state of one test reaches
// the next. Each Workspace holds one; a test that opens pages without one makes its own. The
// innermost alive is the one in use; it must outlive the pages built with it.
class Documents
{
public:
    Documents()
        : m_manager(std::make_unique<DocumentManager>(workspace(), *workspace()->workspaceWatch(),
                                                      UiTestKit::app()->themeManager()))
    {
        alive().append(this);
    }
    ~Documents()
    {
        alive().removeOne(this);
        // The documents' jobs end before the manager and its documents go.
        DocumentPool::waitForDone(5000);
    }
    Documents(const Documents &) = delete;
    Documents &operator=(const Documents &) = delete;

    DocumentManager *get() const { return m_manager.get(); }
    static DocumentManager *current() { return alive().isEmpty() ? nullptr : alive().last()->get(); }

private:
    static QList<Documents *> &alive()
    {
        static QList<Documents *> list;
        return list;
    }
    std::unique_ptr<DocumentManager> m_manager;
};

inline DocumentManager *documents()
{
    return Documents::current();
}

// The editor area's part of the services, with the test's document manager.
inline EditorServices editorServices()
{
    return EditorServices::from(windowServices(), documents());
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
    // Goes last, after the workspace closed: the pages of the test are gone by then.
    Documents m_documents;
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

// Types `text` at the end of the page's text, as the user would.
inline void type(FileEditorWidget *page, const QString &text)
{
    CodeEditorView *view = viewOf(page);
    view->moveCursor(QTextCursor::End);
    view->insertPlainText(text);
}

// The bar that says the file changed on disk.
inline QWidget *diskBar(FileEditorWidget *page)
{
    return page->findChild<QWidget *>(QStringLiteral("editorDiskBar"));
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
