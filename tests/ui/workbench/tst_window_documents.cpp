// An open file's tab follows what happens to its file around it: moved in the window's
// explorer (the file, or the folder it is in), the tab and its document go along and Ctrl+S
// writes at the new place, also for a file opened by its own path before any folder was
// open; deleted by the agent, the tab stays open with its text, marked deleted.

#include "../editor/ExplorerOpsTestKit.h"
#include "RecoveryTestKit.h"
#include "UiTestKit.h"

#include "agent/tools/AgentDeleteTool.h"
#include "app/VorlixApp.h"
#include "ui/documents/EditorDocument.h"
#include "ui/editor/EditorArea.h"
#include "ui/editor/EditorTabWidget.h"
#include "ui/editor/FileEditorWidget.h"
#include "ui/workbench/MainWindow.h"
#include "workspace/FileOperationsService.h"
#include "workspace/WorkspaceService.h"

#include <QLabel>
#include <QTest>

using namespace EditorTestKit;
using namespace RecoveryTestKit;

namespace {

// Drops `source` on the row of `onto` (empty: the tree's empty space, the folder's root) of
// the window's explorer, as a drag of the row would.
bool dropInExplorer(MainWindow &window, const QString &root, const QString &source, const QString &onto)
{
    auto *explorer = window.findChild<FileExplorerWidget *>();
    if (!explorer)
        return false;
    ExplorerTestKit::Parts parts(explorer);
    ExplorerTestKit::settle();
    for (const QString &folder : {root, root + QStringLiteral("/sub"), root + QStringLiteral("/other")}) {
        const QModelIndex index = parts.model()->indexForPath(folder);
        if (index.isValid() && parts.model()->canFetchMore(index))
            parts.model()->fetchMore(index);
        if (!parts.waitListed(folder))
            return false;
        parts.tree()->expand(parts.rowOf(folder));
    }
    const QPoint at = onto.isEmpty() ? QPoint(20, parts.tree()->viewport()->height() - 4)
                                     : parts.tree()->visualRect(parts.rowOf(onto)).center();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(source)});
    QDropEvent event(QPointF(at), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    return parts.tree()->dropHandler && parts.tree()->dropHandler(&event) && event.isAccepted();
}

} // namespace

class TestWindowDocuments : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { QVERIFY(waitSettled()); }

    // An open file moved in the explorer, typed into before and after the move, then saved
    // with Ctrl+S: the text lands at the new place, nothing is asked, nothing is left at
    // the old one.
    void explorerMoveThenSave_data()
    {
        QTest::addColumn<QString>("opened");
        QTest::addColumn<bool>("noFolderFirst");
        QTest::addColumn<QString>("moved");
        QTest::addColumn<QString>("onto");
        QTest::addColumn<QString>("landed");
        QTest::newRow("the file moved into a folder") << "a.txt" << false << "a.txt" << "sub" << "sub/a.txt";
        QTest::newRow("opened with no folder open, moved out of its own folder")
            << "sub/b.txt" << true << "sub/b.txt" << "" << "b.txt";
        QTest::newRow("its folder moved into another") << "sub/b.txt" << false << "sub" << "other"
                                                       << "other/sub/b.txt";
    }
    void explorerMoveThenSave()
    {
        QFETCH(QString, opened);
        QFETCH(bool, noFolderFirst);
        QFETCH(QString, moved);
        QFETCH(QString, onto);
        QFETCH(QString, landed);
        UiTestKit kit;
        Workspace ws;
        ws.write(QStringLiteral("a.txt"), "alpha\n");
        ws.write(QStringLiteral("sub/b.txt"), "beta\n");
        ws.write(QStringLiteral("other/c.txt"), "gamma\n");
        const QString before = QString::fromUtf8(readFile(ws.path(opened)));
        if (noFolderFirst)
            workspace()->close();
        MainWindow window(VorlixApp::instance()->windowServices());
        window.resize(1180, 760);
        window.show();
        FileEditorWidget *page = openEditor(window, ws.path(opened));
        QVERIFY(page);
        if (noFolderFirst) {
            // Opened by its own path: it belongs to no folder until it moves into one.
            QVERIFY(page->document()->location().folderUri.isEmpty());
            QVERIFY(workspace()->open(ws.root()).ok);
        }
        typeInto(page, QStringLiteral("before the move\n"));

        QVERIFY(dropInExplorer(window, ws.root(), ws.path(moved), onto.isEmpty() ? QString() : ws.path(onto)));
        const QString target = ws.path(landed);
        QTRY_COMPARE_WITH_TIMEOUT(page->path(), target, 10000);
        QVERIFY(QFileInfo::exists(target));
        auto *area = window.findChild<EditorArea *>();
        const EditorArea::TabLoc loc = area->locatePage(EditorArea::filePageId(target));
        QVERIFY(loc.valid());
        QCOMPARE(loc.widget(), page);
        QCOMPARE(loc.group->tabToolTip(loc.index), target);
        QCOMPARE(page->document()->location().folderUri, workspace()->handle().uri());

        typeInto(page, QStringLiteral("after the move\n"));
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::Ok);
        QSignalSpy saved(page, &FileEditorWidget::saved);
        QTest::keyClick(viewOf(page), Qt::Key_S, Qt::ControlModifier);
        QVERIFY(saved.wait(10000));
        QVERIFY2(!box->seen, qPrintable(box->text));
        QVERIFY(!page->isDirty());
        QCOMPARE(QString::fromUtf8(readFile(target)), before + QStringLiteral("before the move\nafter the move\n"));
        QVERIFY(!QFileInfo::exists(ws.path(opened)));
        kit.answerNextMessageBox(QMessageBox::Discard);
        window.close();
    }

    // The agent's Delete of an open file: the tab stays, with its text (unsaved edits too),
    // marked deleted, as after a delete outside the window.
    void agentDeleteKeepsTheTab_data()
    {
        QTest::addColumn<bool>("dirty");
        QTest::newRow("a clean tab") << false;
        QTest::newRow("a tab with unsaved edits") << true;
    }
    void agentDeleteKeepsTheTab()
    {
        QFETCH(bool, dirty);
        UiTestKit kit;
        Workspace ws;
        const QString path = ws.write(QStringLiteral("doomed.txt"), "doomed\n");
        MainWindow window(VorlixApp::instance()->windowServices());
        window.resize(1180, 760);
        window.show();
        FileEditorWidget *page = openEditor(window, path);
        QVERIFY(page);
        if (dirty)
            typeInto(page, QStringLiteral("typed\n"));
        const QString text = page->documentText();

        AgentDeleteTool tool(workspace(), VorlixApp::instance()->fileOperations(),
                             VorlixApp::instance()->changeLedger());
        const ToolResult result = tool.execute({{QStringLiteral("path"), QStringLiteral("doomed.txt")}}, {});
        QVERIFY2(result.ok, qPrintable(result.errorMessage));
        QVERIFY(!QFileInfo::exists(path));
        QTRY_VERIFY_WITH_TIMEOUT(page->document()->isDeletedOnDisk(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!diskBar(page)->isHidden(), 10000);
        auto *area = window.findChild<EditorArea *>();
        QCOMPARE(area->locatePage(EditorArea::filePageId(path)).widget(), page);
        QCOMPARE(page->documentText(), text);
        QCOMPARE(page->isDirty(), dirty);
        QVERIFY(diskBar(page)->findChild<QLabel *>(QStringLiteral("editorDiskBarText"))->text().contains(QStringLiteral("deleted")));
        kit.answerNextMessageBox(QMessageBox::Discard);
        window.close();
    }
};

VORLIX_UI_TEST_MAIN(TestWindowDocuments)
#include "tst_window_documents.moc"
