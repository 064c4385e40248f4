// What the window feeds and follows: the IDE context store and the language servers from the
// editor area, the terminals and the workspace; the problems refresh once per burst; the
// workspace events of the bus; and log lines in the bottom panel.

#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "../editor/EditorTestKit.h"
#include "WindowTestKit.h"

#include "../../lsp/LspFakeServers.h"
#include "agent/IdeContextStore.h"
#include "core/AppLog.h"
#include "core/EventBus.h"
#include "git/GitService.h"
#include "lsp/LspManager.h"
#include "search/ReplaceAllWriter.h"
#include "settings/AppSettings.h"
#include "terminal/MemoryPtyBackend.h"
#include "terminal/TerminalSession.h"
#include "terminal/TerminalSessionService.h"
#include "tools/fs/FsToolSupport.h"
#include "ui/editor/EditorArea.h"
#include "ui/editor/FileExplorerWidget.h"
#include "ui/lsp/ProblemsPanel.h"
#include "ui/workbench/BottomPanel.h"
#include "ui/workbench/MainWindow.h"
#include "ui/scm/SourceControlWidget.h"
#include "ui/workbench/SidePanel.h"
#include "workspace/AgentChangeLedger.h"
#include "workspace/WorkspaceService.h"

#include <QJsonArray>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QTabWidget>
#include <QThread>
#include <QTreeView>

#include <optional>

using namespace EditorTestKit;
using namespace WindowTestKit;

namespace {

// One store serves the whole process, so an entry a case puts in by hand stays there for the next
// case; cases that call fileOpened() themselves therefore also call fileClosed().
IdeContextStore *context()
{
    return IdeContextStore::instance();
}

// The result points into the list passed in. With a list made in the call itself it may only be
// read within that same expression, as the cases do. It is null for a path that isn't listed, so
// wait for the entry before reading a field of it.
const IdeOpenFile *openFile(const QList<IdeOpenFile> &files, const QString &path)
{
    for (const IdeOpenFile &file : files) {
        if (file.path == path)
            return &file;
    }
    return nullptr;
}

// Compares the whole path, so a page whose file has moved is found under its new path only. Null
// when no page below the area shows the file.
FileEditorWidget *pageOf(EditorArea *editors, const QString &path)
{
    for (FileEditorWidget *page : editors->findChildren<FileEditorWidget *>()) {
        if (page->path() == path)
            return page;
    }
    return nullptr;
}

// `index` counts from Output, since the + 1 skips Problems: 0 reads Output, 1 reads Logs. If the
// tabs or the text view aren't found the result is empty, which would also satisfy a "does not
// contain" check; make a positive check on the same index first.
QString consoleText(BottomPanel *panel, int index)
{
    // Tabs: Problems, Output, Logs, Remote; built on first show, so built here first.
    panel->ensureBuilt();
    auto *tabs = panel->findChild<QTabWidget *>(QStringLiteral("bottomTabs"));
    auto *console = tabs ? qobject_cast<QPlainTextEdit *>(tabs->widget(index + 1)) : nullptr;
    return console ? console->toPlainText() : QString();
}

void publish(const QString &type, const QJsonObject &payload)
{
    UiTestKit::app()->eventBus()->publish(type, QString(), payload);
}

// A key that is absent at any level yields an empty object and in the end 0, so a message of
// another shape reads as version 0.
int changeVersion(const QJsonObject &message)
{
    return message.value("params").toObject().value("textDocument").toObject().value("version").toInt();
}

// Opens the file and waits until its page shows the text; null when it never does.
FileEditorWidget *openShowing(EditorArea *editors, const QString &path, const QString &text)
{
    editors->openFile(path);
    FileEditorWidget *page = nullptr;
    const bool shown = QTest::qWaitFor([&] {
        // Looked up again at each poll, because the page need not exist yet when openFile()
        // returns.
        page = pageOf(editors, path);
        return page && page->documentText() == text;
    }, 20000);
    // On a timeout `page` may still point to a page with other text, so it isn't handed out.
    return shown ? page : nullptr;
}

// Types the text at the end of the page, as an edit of the user.
bool appendTyped(FileEditorWidget *page, const QString &text)
{
    CodeEditorView *view = viewOf(page);
    if (!view)
        return false;
    // textCursor() gives a copy. Inserting through it edits the document itself, but the view's
    // own caret moves only once the cursor is set back.
    QTextCursor cursor = view->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    view->setTextCursor(cursor);
    return true;
}

// The first didChange the server got after the last formatting request, if any.
std::optional<QJsonObject> changeAfterFormatting(const QList<QJsonObject> &messages)
{
    // The loop has no break, so the last formatting request wins. For didOpen, didChange,
    // formatting, didChange it ends at 2, and the search below returns message 3; the change at 1,
    // from before the request, is passed over.
    qsizetype formatting = -1;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (messages.at(i).value("method").toString() == QLatin1String("textDocument/formatting"))
            formatting = i;
    }
    // Without a formatting request there is no "after" to search, and starting from -1 would
    // return any earlier change.
    if (formatting < 0)
        return std::nullopt;
    for (qsizetype i = formatting + 1; i < messages.size(); ++i) {
        if (messages.at(i).value("method").toString() == QLatin1String("textDocument/didChange"))
            return messages.at(i);
    }
    return std::nullopt;
}

// With no current row the index is invalid and the name comes back empty, so a comparison just
// fails and can be retried.
QString currentName(QTreeView *tree)
{
    return tree->currentIndex().data().toString();
}

// Counts the message text that lintsCoverTwelveOpenFiles() gives each diagnostic, together with
// the ": " the report puts before it. Changing that message there means changing it here.
int lintRows(const QString &xml)
{
    return int(xml.count(QStringLiteral(": lint in ")));
}

} // namespace

// Qt Test runs the private slots in the order they stand, all in one process and on the same
// application services. A case that changes such a service puts it back or shuts it down at its
// end, or the next case starts from its leftovers.
class TestWindowContext : public QObject
{
    Q_OBJECT
private slots:
    // Follows one C++ file from opening through typing and saving to closing, and after each step
    // compares what the context store lists with what the fake clangd received.
    void editorFeedsContextAndServer()
    {
        UiTestKit kit;
        LspFakeServers fakes;
        QVERIFY(fakes.install(QStringLiteral("clangd")));
        Workspace ws;
        QVERIFY(ws.ok());
        LspManager *lsp = UiTestKit::app()->lspManager();
        // The fake must be installed before this restart, so that the server started here is the
        // fake one.
        lsp->restartForWorkspace();
        // Only the path is asked about; probe.cpp is never written. Waiting for the client first
        // keeps the server's start-up out of the message counts below.
        QVERIFY(QTest::qWaitFor([&] { return lsp->hasReadyClientForPath(ws.path(QStringLiteral("probe.cpp"))); }, 8000));
        const QString path = ws.write(QStringLiteral("main.cpp"), "int main()\n{\n}\n");
        // A project with a style of its own, so the save formats first.
        ws.write(QStringLiteral(".clang-format"), "BasedOnStyle: LLVM\n");
        {
            // The inner scope destroys the window before the servers are shut down at the end of
            // the case.
            MainWindow window(VorlixApp::instance()->windowServices());
            auto *editors = window.findChild<EditorArea *>();
            editors->openFile(path);
            QTRY_COMPARE(editors->currentFilePath(), path);
            QTRY_VERIFY(openFile(context()->openFiles(12), path));
            // The text has three lines, each ended by a newline, and the empty rest after the last
            // one isn't counted. Typing one more ended line below makes it 4.
            QTRY_COMPARE(openFile(context()->openFiles(12), path)->lineCount, 3);
            QCOMPARE(context()->currentFile(), path);
            QTRY_COMPARE(fakes.messages("clangd", "textDocument/didOpen").size(), 1);

            FileEditorWidget *page = pageOf(editors, path);
            QVERIFY(page);
            QVERIFY(appendTyped(page, QStringLiteral("// more\n")));
            QTRY_COMPARE(openFile(context()->openFiles(12), path)->lineCount, 4);
            QTRY_VERIFY(!fakes.messages("clangd", "textDocument/didChange").isEmpty());
            // The version the typing reached; the change sent by the save has to be above it.
            const int versionBefore = changeVersion(fakes.messages("clangd", "textDocument/didChange").last());

            // A save reaches the server as the document's change, flushed at once with a new
            // version (the manager announces no didSave of its own). The editor's format
            // request flushes the text it formats first, so the save's change is the one
            // after that request.
            QVERIFY(editors->saveCurrentFile());
            QTRY_VERIFY(!page->isDirty());
            // Read only once the page is clean, so it includes whatever the formatting changed.
            // The server's copy and the file on disk are both compared with this text.
            const QString saved = page->documentText();
            QTRY_VERIFY(changeAfterFormatting(fakes.messages("clangd")).has_value());
            const QJsonObject change = *changeAfterFormatting(fakes.messages("clangd"));
            QVERIFY(changeVersion(change) > versionBefore);
            // The first change entry has to hold the entire document, not just an edited range.
            QCOMPARE(change.value("params").toObject().value("contentChanges").toArray()
                         .at(0).toObject().value("text").toString(), saved);
            QVERIFY(fakes.messages("clangd", "textDocument/didSave").isEmpty());

            QCOMPARE(readFile(path), saved.toUtf8());

            editors->closeActiveTab();
            QTRY_COMPARE(fakes.messages("clangd", "textDocument/didClose").size(), 1);
            // Closing the tab must also take the file out of the context store, not only tell the
            // server.
            QVERIFY(!openFile(context()->openFiles(12), path));
        }
        lsp->shutdown();
    }

    // A single save must lead to exactly one new repository snapshot. The count only means
    // something once the snapshots caused by opening the workspace have passed.
    void saveRefreshesRepositoryOnce()
    {
        UiTestKit kit;
        GitService *git = UiTestKit::app()->gitService();
        // Set up before the workspace is opened, since the snapshots of that switch are counted
        // below.
        QSignalSpy snapshots(git, &GitService::snapshotChanged);
        Workspace ws;
        QVERIFY(ws.ok());
        const QString path = ws.write(QStringLiteral("notes.txt"), "one\n");
        MainWindow window(VorlixApp::instance()->windowServices());
        auto *editors = window.findChild<EditorArea *>();
        FileEditorWidget *page = openShowing(editors, path, QStringLiteral("one\n"));
        QVERIFY(page);
        QVERIFY(appendTyped(page, QStringLiteral("two\n")));
        // The workspace switch publishes an empty snapshot and refreshes a moment later; let
        // that and any late refresh of an earlier switch pass before counting.
        QTRY_VERIFY(snapshots.count() >= 2);
        QTest::qWait(800);
        snapshots.clear();

        QVERIFY(editors->saveCurrentFile());
        QTRY_COMPARE(snapshots.count(), 1);
        // The first wait ends as soon as one snapshot arrives; this one leaves time for a second,
        // which the next line would catch.
        QTest::qWait(800);
        QCOMPARE(snapshots.count(), 1);
        QCOMPARE(readFile(path), QByteArray("one\ntwo\n"));
    }

    // While the tree has the focus, a change of the current file must not move its selection,
    // though the context store still follows. Once the focus is gone the tree follows again.
    void explorerKeepsSelectionWhileTreeFocused()
    {
        UiTestKit kit;
        Workspace ws;
        QVERIFY(ws.ok());
        const QString a = ws.write(QStringLiteral("a.txt"), "a\n");
        const QString b = ws.write(QStringLiteral("b.txt"), "b\n");
        const QString c = ws.write(QStringLiteral("c.txt"), "c\n");
        AppSettings *settings = UiTestKit::settings();
        // Set before the window is built, so that it comes up with the explorer showing.
        settings->setActiveActivity(AppSettings::Explorer);
        settings->setPrimarySideVisible(true);
        MainWindow window(VorlixApp::instance()->windowServices());
        QVERIFY(showActive(window));
        auto *side = window.findChild<SidePanel *>();
        QTRY_VERIFY(side->explorer());
        FileExplorerWidget *explorer = side->explorer();
        auto *tree = explorer->findChild<QTreeView *>(QStringLiteral("fileExplorerTree"));
        QVERIFY(tree);
        auto *editors = window.findChild<EditorArea *>();

        // The signal is emitted by hand and no file is opened, so the case tests what the window
        // does with it and nothing of the editor's loading.
        emit editors->currentFileChanged(a);
        QTRY_COMPARE(currentName(tree), QStringLiteral("a.txt"));
        QStringList shown;
        // Connected after a.txt is selected, so `shown` holds only later moves of the selection.
        connect(tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
                [&shown](const QModelIndex &current) { shown << current.data().toString(); });

        explorer->focusTree();
        QTRY_VERIFY(explorer->treeHasFocus());
        emit editors->currentFileChanged(b);
        // No waiting here: the store has to know b by the time the emit returns.
        QCOMPARE(context()->currentFile(), b);
        QCOMPARE(currentName(tree), QStringLiteral("a.txt"));

        // With the focus elsewhere the explorer follows again; by the time it shows c, a
        // reveal of b would have landed too.
        tree->clearFocus();
        QTRY_VERIFY(!explorer->treeHasFocus());
        emit editors->currentFileChanged(c);
        QTRY_COMPARE(currentName(tree), QStringLiteral("c.txt"));
        // One entry proves that b was never selected, not even briefly before c.
        QCOMPARE(shown, QStringList{QStringLiteral("c.txt")});
    }

    // Thirteen files with one diagnostic each test the limit of twelve, and show that the set of
    // files is fixed when the snapshot is taken, while the order of open files is read when the
    // report is built.
    void lintsCoverTwelveOpenFiles()
    {
        UiTestKit kit;
        LspManager *lsp = UiTestKit::app()->lspManager();
        // A restart for the new workspace would forget the diagnostics put in below.
        lsp->setRestartOnWorkspaceChange(false);
        // A guard rather than a last line, because a failing QVERIFY returns from the case at once
        // and the manager is shared with later cases.
        const auto restartAgain = qScopeGuard([lsp] { lsp->setRestartOnWorkspaceChange(true); });
        Workspace ws;
        QVERIFY(ws.ok());
        MainWindow window(VorlixApp::instance()->windowServices());
        QStringList paths;
        for (int i = 0; i < 13; ++i) {
            // Two digits with a leading zero: f00.cpp to f12.cpp. No name is then part of another,
            // which the contains() checks rely on.
            paths << ws.write(QStringLiteral("f%1.cpp").arg(i, 2, 10, QLatin1Char('0')), "int x;\n");
            context()->fileOpened(paths.last());
        }
        // The store lists the newest first: f00 is the thirteenth.
        for (const QString &path : std::as_const(paths)) {
            LspDiagnostic diagnostic;
            diagnostic.absolutePath = path;
            diagnostic.message = QStringLiteral("lint in ") + QFileInfo(path).fileName();
            // Hands the diagnostics straight to the manager's handler, so no server has to run.
            lsp->onClientDiagnostics(QStringLiteral("clangd"), LspManager::fileUri(path), {diagnostic});
        }
        // f12 down to f01 make the twelve; f00 was opened first and falls out.
        QTRY_COMPARE(lintRows(context()->buildLintsXml()), 12);
        QVERIFY(!context()->buildLintsXml().contains(QStringLiteral("lint in f00.cpp")));

        // Brought to the front, f00 is still missing: the snapshot itself left it out.
        context()->fileOpened(paths.first());
        QVERIFY(!context()->buildLintsXml().contains(QStringLiteral("lint in f00.cpp")));
        // f00 now takes one of the twelve places but has no lint in the snapshot, and f01 is
        // pushed to thirteenth. That leaves f02 to f12, which is 11.
        QCOMPARE(lintRows(context()->buildLintsXml()), 11);
        // Makes the window take a new snapshot, now with f00 among the twelve newest: f00 and f02
        // to f12 give 12 again, and f01 is the one left out.
        emit lsp->diagnosticsChanged();
        QTRY_VERIFY(context()->buildLintsXml().contains(QStringLiteral("lint in f00.cpp")));
        QCOMPARE(lintRows(context()->buildLintsXml()), 12);
        QVERIFY(!context()->buildLintsXml().contains(QStringLiteral("lint in f01.cpp")));

        // These paths were put into the store directly, so no closing tab would remove them.
        for (const QString &path : std::as_const(paths))
            context()->fileClosed(path);
        lsp->shutdown();
    }

    // Follows a terminal session through the context text: listed once created, marked when
    // focused, shown with its last command, and gone after closing.
    void terminalsFeedContext()
    {
        UiTestKit kit;
        Workspace ws;
        QVERIFY(ws.ok());
        TerminalSessionService *terminals = UiTestKit::app()->terminalSessions();
        // Has to be set before create(), which would otherwise use the service's own backend.
        terminals->setLocalBackendFactory([] { return new MemoryPtyBackend; });
        {
            MainWindow window(VorlixApp::instance()->windowServices());
            TerminalSession *session = terminals->create();
            QVERIFY(session);
            // Copied, because the id is still needed after the session has been closed.
            const QString id = session->id();
            QTRY_VERIFY(context()->buildXml().contains(QStringLiteral("- %1").arg(id)));
            emit window.findChild<EditorArea *>()->terminalFocused(id);
            QVERIFY(context()->buildXml().contains(QStringLiteral("(focused)")));
            emit session->commandSubmitted(QStringLiteral("make check"));
            QVERIFY2(context()->buildXml().contains(QStringLiteral("last=make check")), qPrintable(context()->buildXml()));
            terminals->close(id);
            QTRY_VERIFY(!context()->buildXml().contains(QStringLiteral("- %1").arg(id)));
        }
        // Both lines restore the shared service: no session is left over, and later cases don't
        // inherit the in-memory backend.
        terminals->closeAll();
        terminals->setLocalBackendFactory({});
    }

    // The window is built before the workspace here, so the root must reach the store through the
    // workspace change and not only at the window's start.
    void workspaceSetsRoot()
    {
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        Workspace ws;
        QVERIFY(ws.ok());
        const QString path = ws.write(QStringLiteral("sub/x.txt"), "x\n");
        context()->fileOpened(path);
        QCOMPARE(context()->toRelative(path), QStringLiteral("sub/x.txt"));
        context()->fileClosed(path);
    }

    // Ten signals in a row must refill the problems list once, and only after control returns to
    // the event loop.
    void problemsRefreshOncePerBurst()
    {
        UiTestKit kit;
        LspManager *lsp = UiTestKit::app()->lspManager();
        // The earlier cases' servers stop here, so none of them reports while the burst is
        // counted.
        lsp->shutdown();
        // Delivers what the shutdown left queued before the window exists to react to it.
        QCoreApplication::processEvents();
        MainWindow window(VorlixApp::instance()->windowServices());
        window.findChild<BottomPanel *>()->ensureBuilt();
        auto *list = window.findChild<ProblemsPanel *>()->findChild<QListWidget *>();
        QVERIFY(list);
        // Clearing a QListWidget resets its model, so each refill that starts by clearing counts
        // as one reset.
        QSignalSpy refills(list->model(), &QAbstractItemModel::modelReset);
        for (int i = 0; i < 10; ++i)
            emit lsp->diagnosticsChanged();
        // Still zero straight after the ten signals: none of them may refill the list directly.
        QCOMPARE(refills.count(), 0);
        QTRY_COMPARE(refills.count(), 1);
        // A little longer, to catch a second refill of the same burst.
        QTest::qWait(300);
        QCOMPARE(refills.count(), 1);
    }

    // A file changed on disk and named in the language server manager's signal must show its new
    // text in the open page.
    void filesMutatedReloads()
    {
        UiTestKit kit;
        Workspace ws;
        QVERIFY(ws.ok());
        const QString path = ws.write(QStringLiteral("m.txt"), "before\n");
        MainWindow window(VorlixApp::instance()->windowServices());
        FileEditorWidget *page = openShowing(window.findChild<EditorArea *>(), path, QStringLiteral("before\n"));
        QVERIFY(page);
        ws.write(QStringLiteral("m.txt"), "after\n");
        emit UiTestKit::app()->lspManager()->filesMutated({path});
        QTRY_COMPARE(page->documentText(), QStringLiteral("after\n"));
    }

    // Sends workspace events over the bus one by one and checks the tabs: a deletion closes one, a
    // move carries it to the new path, and a write reloads it. The steps build on each other, as
    // b.txt is the moved a.txt.
    void workspaceEvents()
    {
        UiTestKit kit;
        Workspace ws;
        QVERIFY(ws.ok());
        const QString a = ws.write(QStringLiteral("src/a.txt"), "a\n");
        const QString gone = ws.write(QStringLiteral("gone.txt"), "g\n");
        MainWindow window(VorlixApp::instance()->windowServices());
        auto *editors = window.findChild<EditorArea *>();
        editors->openFile(gone);
        QTRY_VERIFY(pageOf(editors, gone));
        // gone.txt is still on disk, so it is the event itself that closes the tab.
        publish(QStringLiteral("workspace.file_deleted"), {{"absolute_path", gone}});
        QTRY_VERIFY(!pageOf(editors, gone));

        editors->openFile(a);
        QTRY_VERIFY(pageOf(editors, a));
        const QString moved = ws.path(QStringLiteral("src/b.txt"));
        // The event only reports a move, so the file has to be at its new place before it is
        // published.
        QVERIFY(QFile::rename(a, moved));
        publish(QStringLiteral("workspace.file_moved"), {{"absolute_path", a}, {"dest_absolute_path", moved}});
        QTRY_VERIFY(pageOf(editors, moved));
        QVERIFY(!pageOf(editors, a));

        FileEditorWidget *page = pageOf(editors, moved);
        ws.write(QStringLiteral("src/b.txt"), "accepted\n");
        // The payload carries no text, so the page has to get the new text from the file written
        // just before.
        publish(QStringLiteral("workspace.file_written"), {{"absolute_path", moved}, {"from_accept", true}});
        QTRY_COMPARE(page->documentText(), QStringLiteral("accepted\n"));

        ws.write(QStringLiteral("src/b.txt"), "written\n");
        publish(QStringLiteral("workspace.file_written"),
                {{"absolute_path", moved}, {"path", "src/b.txt"}, {"before", "accepted\n"}, {"after", "written\n"}});
        QTRY_COMPARE(page->documentText(), QStringLiteral("written\n"));

        // What waits for review is the change ledger's, which the tools tell: events on the
        // bus are no second road into it.
        publish(QStringLiteral("workspace.file_staged"),
                {{"absolute_path", ws.path(QStringLiteral("src/a.txt"))}, {"path", "src/a.txt"}, {"after", "staged\n"}});
        publish(QStringLiteral("workspace.file_written"), {{"path", "src/d.txt"}});
        // Lets queued handlers run first; otherwise the ledger could be empty merely because the
        // events were still waiting.
        QCoreApplication::processEvents();
        QVERIFY(UiTestKit::app()->changeLedger()->allChanges().isEmpty());
    }

    // A Replace All of the Search panel is the user's edit: its files are rewritten and open
    // pages follow, but no change of the agent's is listed for review. A write of an agent
    // tool still is.
    void replaceAllIsNoAgentChange()
    {
        UiTestKit kit;
        Workspace ws;
        QVERIFY(ws.ok());
        const QString path = ws.write(QStringLiteral("r.txt"), "old name\n");
        MainWindow window(VorlixApp::instance()->windowServices());
        FileEditorWidget *page = openShowing(window.findChild<EditorArea *>(), path, QStringLiteral("old name\n"));
        QVERIFY(page);
        ReplaceAllRequest request;
        request.backend = workspace()->fileBackend();
        request.root = ws.root();
        request.paths = {path};
        request.pattern = QStringLiteral("old");
        request.replacement = QStringLiteral("new");
        // As the Search panel publishes them, from the writer's thread.
        request.publish = [](const QJsonObject &payload) {
            UiTestKit::app()->eventBus()->publish(QStringLiteral("workspace.file_written"), QString(), payload);
        };
        std::optional<ReplaceStats> stats;
        // `stats` is written on the writer's thread and read here only after wait() has returned,
        // so it needs no lock. wait() also blocks this thread's event loop: whatever the published
        // events queue for the window runs only in the QTRY_COMPARE below.
        QThread *writer = QThread::create([&] { stats = ReplaceAllWriter::run(request); });
        writer->start();
        QVERIFY(writer->wait(10000));
        delete writer;
        QCOMPARE(stats->filesChanged, 1);
        QTRY_COMPARE(page->documentText(), QStringLiteral("new name\n"));
        SourceControlWidget *scm = window.findChild<SidePanel *>()->sourceControl();
        // The source control view may not exist yet, and then there is no badge that could count
        // the change.
        QVERIFY(!scm || scm->badgeCount() == 0);
        QVERIFY(UiTestKit::app()->changeLedger()->allChanges().isEmpty());

        // A write of the agent's is on disk at once: the clean page follows it.
        ws.write(QStringLiteral("r.txt"), "agent name\n");
        FsToolSupport::publishWritten(UiTestKit::app()->eventBus(), QStringLiteral("r.txt"), path, 11, false);
        QTRY_COMPARE(page->documentText(), QStringLiteral("agent name\n"));
    }

    // Plain output and log lines must each reach their own console and not the other's, also when
    // logged from another thread.
    void logLinesReachPanel()
    {
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        auto *panel = window.findChild<BottomPanel *>();
        AppLog::output(QStringLiteral("plain output line"));
        AppLog::info(QStringLiteral("an info line"));
        QThread *worker = QThread::create([] { AppLog::info(QStringLiteral("from a worker")); });
        worker->start();
        QVERIFY(worker->wait(5000));
        delete worker;
        // The lines were logged before consoleText() first makes sure the tabs are built, so lines
        // from before that must show up too.
        QTRY_VERIFY(consoleText(panel, 0).contains(QStringLiteral("plain output line")));
        QTRY_VERIFY(consoleText(panel, 1).contains(QStringLiteral("an info line")));
        QTRY_VERIFY(consoleText(panel, 1).contains(QStringLiteral("from a worker")));
        // Checked last: by now both consoles are known to exist and to have received their lines,
        // so a missing text really means it was kept out.
        QVERIFY(!consoleText(panel, 1).contains(QStringLiteral("plain output line")));
        QVERIFY(!consoleText(panel, 0).contains(QStringLiteral("an info line")));
    }
};

// The class is declared in a .cpp file, so moc's output has to be included after it, as below, for
// the slots to be found.
VORLIX_UI_TEST_MAIN(TestWindowContext)

#include "tst_window_context.moc"
