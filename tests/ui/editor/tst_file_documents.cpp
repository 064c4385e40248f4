// An editor page's file as a document: it saves only to the backend it was read from (a
// closed remote folder refuses until it opens again, a remote folder opened over a local
// tab's path leaves the tab local), asks before a save overwrites what changed on disk since,
// follows the disk while clean (a removed file keeps its text, marked), keeps its dirty mark
// in step with the undo stack, and handles the size limit.

#include "EditorTestKit.h"

#include "ui/editor/EditorArea.h"
#include "ui/editor/EditorTabWidget.h"

#include "fakes/FakeFileBackend.h"
#include "ui/documents/DocumentManager.h"
#include "ui/documents/EditorDocument.h"
#include "workspace/WorkspaceHandle.h"

#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTextBlock>

#include <sys/time.h>
#include <unistd.h>

using namespace EditorTestKit;

namespace {

// `size` bytes of short numbered lines.
QByteArray linesOf(qsizetype size)
{
    QByteArray bytes;
    bytes.reserve(size + 80);
    for (int line = 0; bytes.size() < size; ++line)
        bytes += "line " + QByteArray::number(line) + " of text\n";
    bytes.truncate(size - 1);
    bytes += '\n';
    return bytes;
}

bool setMtime(const QString &path, qint64 secondsAhead)
{
    struct timeval times[2];
    times[0].tv_sec = times[1].tv_sec = ::time(nullptr) + secondsAhead;
    times[0].tv_usec = times[1].tv_usec = 0;
    return ::utimes(QFile::encodeName(path).constData(), times) == 0;
}

// A remote folder served by a scripted backend, opened as the workspace. The workspace owns
// the backend; its journal of writes outlives it.
struct FakeRemote
{
    // The pages of the test take their documents from it.
    EditorTestKit::Documents documents;
    FakeFileBackend *backend = nullptr;
    std::shared_ptr<const FakeFileBackend::WriteJournal> journal;
    bool open(const QString &folder, const QString &file, const QByteArray &content, bool writable = false)
    {
        backend = new FakeFileBackend;
        journal = backend->journal();
        backend->setWritable(writable);
        backend->setRemote(true);
        backend->addEntry(folder, true);
        backend->addFile(file, content);
        const WorkspaceHandle handle = WorkspaceHandle::parse(QStringLiteral("ssh+box://") + folder);
        return workspace()->openSsh(handle, backend).ok;
    }
    int writes() const { return int(journal->taken().size()); }
};

// The inotify descriptors the process holds: the links of /proc/self/fd to
// "anon_inode:inotify".
int inotifyDescriptors()
{
    int count = 0;
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::NoDotAndDotDot);
    for (const QString &fd : fds) {
        char target[256] = {};
        const QByteArray link = QByteArrayLiteral("/proc/self/fd/") + fd.toLatin1();
        const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
        if (n > 0 && qstrcmp(target, "anon_inode:inotify") == 0)
            ++count;
    }
    return count;
}

} // namespace

class TestFileDocuments : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { QVERIFY(waitSettled()); }

    // What another writer did to the file between the load and the save, and the answer to
    // the question that save asks.
    void changedOnDisk_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QByteArray>("onDisk");
        QTest::addColumn<bool>("dirtyAfter");
        QTest::addColumn<QString>("shown");
        QTest::newRow("changed: overwrite") << "write" << int(QMessageBox::Save) << "File Changed on Disk"
                                            << QByteArray("mine\ntyped") << false << "mine\ntyped";
        QTest::newRow("changed: reload drops the edits")
            << "write" << int(QMessageBox::Discard) << "File Changed on Disk" << QByteArray("theirs\n") << false
            << "theirs\n";
        QTest::newRow("changed: cancel leaves both") << "write" << int(QMessageBox::Cancel) << "File Changed on Disk"
                                                     << QByteArray("theirs\n") << true << "mine\ntyped";
        QTest::newRow("removed: written again") << "remove" << int(QMessageBox::Save) << "File Changed on Disk"
                                                << QByteArray("mine\ntyped") << false << "mine\ntyped";
        QTest::newRow("removed: cancel") << "remove" << int(QMessageBox::Cancel) << "File Changed on Disk"
                                         << QByteArray() << true << "mine\ntyped";
        QTest::newRow("same size other bytes, time put back: overwrite")
            << "same size" << int(QMessageBox::Save) << "File Changed on Disk" << QByteArray("mine\ntyped") << false
            << "mine\ntyped";
        QTest::newRow("replaced by a link: refused") << "link" << int(QMessageBox::Ok) << "Save failed"
                                                     << QByteArray("elsewhere\n") << true << "mine\ntyped";
        QTest::newRow("a folder on the way replaced by a link: refused")
            << "folder link" << int(QMessageBox::Ok) << "Save failed" << QByteArray("outside\n") << true
            << "mine\ntyped";
        QTest::newRow("unchanged but touched: saved unasked")
            << "touch" << int(QMessageBox::NoButton) << QString() << QByteArray("mine\ntyped") << false
            << "mine\ntyped";
    }
    void changedOnDisk()
    {
        QFETCH(QString, change);
        QFETCH(int, answer);
        QFETCH(QString, asked);
        QFETCH(QByteArray, onDisk);
        QFETCH(bool, dirtyAfter);
        QFETCH(QString, shown);
        Workspace ws;
        const QString path = ws.write(QStringLiteral("sub/notes.txt"), "mine\n");
        const QString other = ws.write(QStringLiteral("other.txt"), "elsewhere\n");
        QTemporaryDir away;
        TestSupport::writeFile(away.filePath(QStringLiteral("notes.txt")), "outside\n");
        auto page = openPage(path);
        type(page.get(), QStringLiteral("typed"));
        QVERIFY(page->isDirty());

        const QDateTime read = page->document()->diskVersion().modified;
        if (change == QLatin1String("write")) {
            ws.write(QStringLiteral("sub/notes.txt"), "theirs\n");
        } else if (change == QLatin1String("same size")) {
            ws.write(QStringLiteral("sub/notes.txt"), "MINE\n");
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(read, QFileDevice::FileModificationTime));
        } else if (change == QLatin1String("folder link")) {
            QVERIFY(QDir(ws.path(QStringLiteral("sub"))).removeRecursively());
            QVERIFY(QFile::link(away.path(), ws.path(QStringLiteral("sub"))));
        } else if (change == QLatin1String("remove")) {
            QVERIFY(QFile::remove(path));
        } else if (change == QLatin1String("link")) {
            QVERIFY(QFile::remove(path));
            QVERIFY(QFile::link(other, path));
        } else {
            QVERIFY(setMtime(path, 120));
        }
        // A dirty page is told by a bar, and keeps its text.
        if (change == QLatin1String("write") || change == QLatin1String("remove")) {
            QTRY_VERIFY_WITH_TIMEOUT(!diskBar(page.get())->isHidden(), 10000);
            QCOMPARE(page->documentText(), QStringLiteral("mine\ntyped"));
        }

        UiTestKit kit;
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::StandardButton(answer));
        QSignalSpy saved(page.get(), &FileEditorWidget::saved);
        QVERIFY(page->save());
        if (asked.isEmpty()) {
            QVERIFY(saved.wait(10000));
            QVERIFY(!box->seen);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(box->seen, 10000);
            QCOMPARE(box->title, asked);
            QVERIFY2(box->text.contains(QStringLiteral("notes.txt")), qPrintable(box->text));
            // A refusal is not taken for a removal.
            if (change == QLatin1String("folder link"))
                QVERIFY2(!box->text.contains(QStringLiteral("deleted")), qPrintable(box->text));
            if (answer == QMessageBox::Save)
                QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, 10000);
        }
        QVERIFY(waitSettled());
        QTRY_COMPARE_WITH_TIMEOUT(page->documentText(), shown, 10000);
        QCOMPARE(page->isDirty(), dirtyAfter);
        QCOMPARE(readFile(path), onDisk);
        QCOMPARE(QFileInfo::exists(path), !onDisk.isEmpty());
        if (change == QLatin1String("link"))
            QVERIFY(QFileInfo(path).isSymLink());
        QCOMPARE(readFile(other), QByteArray("elsewhere\n"));
        QCOMPARE(readFile(away.filePath(QStringLiteral("notes.txt"))), QByteArray("outside\n"));
    }

    // Pages of files in the open folder and in three other folders, each watching its file:
    // every document's backend watches through the workspace's one watch, so the process
    // holds one inotify descriptor.
    void oneInotifyDescriptor()
    {
        Workspace ws;
        QVERIFY(ws.ok());
        std::vector<std::unique_ptr<FileEditorWidget>> pages;
        pages.push_back(openPage(ws.write(QStringLiteral("a.txt"), "a\n")));
        pages.push_back(openPage(ws.write(QStringLiteral("sub/b.txt"), "b\n")));
        QTemporaryDir others[3];
        for (QTemporaryDir &other : others) {
            const QString path = QDir(other.path()).filePath(QStringLiteral("c.txt"));
            QVERIFY(TestSupport::writeFile(path, "c\n") == path);
            pages.push_back(openPage(path));
        }
        for (const auto &page : pages)
            QVERIFY(page->documentText().endsWith(QLatin1Char('\n')));
        // Each page's file is watched: a write shows on the last page.
        QVERIFY(TestSupport::writeFile(QDir(others[2].path()).filePath(QStringLiteral("c.txt")), "c2\n")
                == QDir(others[2].path()).filePath(QStringLiteral("c.txt")));
        QTRY_COMPARE_WITH_TIMEOUT(pages.back()->documentText(), QStringLiteral("c2\n"), 20000);
        QCOMPARE(inotifyDescriptors(), 1);
    }

    // Nothing of the user's to lose: a clean page shows the file as another writer left it.
    void cleanPageFollowsTheDisk()
    {
        Workspace ws;
        const QString path = ws.write(QStringLiteral("tool.py"), "print('agent')\n");
        auto page = openPage(path);
        ws.write(QStringLiteral("tool.py"), "print('before')\n");
        QTRY_COMPARE_WITH_TIMEOUT(page->documentText(), QStringLiteral("print('before')\n"), 10000);
        QVERIFY(!page->isDirty());
        QVERIFY(diskBar(page.get())->isHidden());
    }

    // The remote folder closed under a dirty page: the page keeps its text, a save refuses
    // and nothing is written, neither there nor on this machine.
    void closedRemoteFolderRefusesTheSave()
    {
        const QString folder = QStringLiteral("/home/dev/rproj-%1").arg(QCoreApplication::applicationPid());
        const QString file = folder + QStringLiteral("/README.md");
        FakeRemote remote;
        QVERIFY(remote.open(folder, file, "remote text\n"));
        auto page = openPage(file);
        QCOMPARE(page->documentText(), QStringLiteral("remote text\n"));
        QVERIFY(page->document()->location().isRemote());
        type(page.get(), QStringLiteral("typed"));

        workspace()->close();
        QVERIFY(!page->document()->hasOrigin());
        QVERIFY(page->isDirty());
        UiTestKit kit;
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::Ok);
        page->save();
        QTRY_VERIFY_WITH_TIMEOUT(box->seen, 10000);
        QCOMPARE(box->title, QStringLiteral("Save failed"));
        QVERIFY2(box->text.contains(QStringLiteral("was closed")), qPrintable(box->text));
        QVERIFY(waitSettled());
        QVERIFY(page->isDirty());
        QCOMPARE(page->documentText(), QStringLiteral("remote text\ntyped"));
        QCOMPARE(remote.journal->taken(), QStringList());
        QVERIFY(!QFileInfo::exists(file));
        QVERIFY(!QFileInfo::exists(folder));
    }

    // The promise of the closed folder's note holds: once that folder opens again, the
    // page's text saves to it (after a look at the file there).
    void reopenedRemoteFolderSavesTheText()
    {
        const QString folder = QStringLiteral("/home/dev/rback-%1").arg(QCoreApplication::applicationPid());
        const QString file = folder + QStringLiteral("/notes.md");
        FakeRemote first;
        QVERIFY(first.open(folder, file, "remote text\n"));
        auto page = openPage(file);
        type(page.get(), QStringLiteral("typed"));
        workspace()->close();
        QVERIFY(!page->document()->hasOrigin());
        QVERIFY(!diskBar(page.get())->isHidden());

        FakeRemote again;
        QVERIFY(again.open(folder, file, "remote text\n", true));
        QTRY_VERIFY_WITH_TIMEOUT(page->document()->hasOrigin(), 10000);
        QVERIFY(diskBar(page.get())->isHidden());
        QSignalSpy saved(page.get(), &FileEditorWidget::saved);
        QVERIFY(page->save());
        QVERIFY(saved.wait(10000));
        QCOMPARE(again.journal->taken(), QStringList{file});
        QCOMPARE(first.journal->taken(), QStringList());
        QVERIFY(!page->isDirty());
        FileIoResult onHost = again.backend->read(file, 0, -1);
        QCOMPARE(onHost.data, QByteArray("remote text\ntyped"));
        workspace()->close();
    }

    // A clean page whose file is removed on disk keeps showing the text, marked deleted in
    // the bar and the tab; saving writes it again after asking.
    void removedFileKeepsItsText()
    {
        Workspace ws;
        const QString path = ws.write(QStringLiteral("gone.txt"), "still here\n");
        EditorArea area(windowServices(), documents());
        area.resize(900, 600);
        area.show();
        area.openFile(path);
        const EditorArea::TabLoc loc = area.locatePage(EditorArea::filePageId(path));
        auto *page = qobject_cast<FileEditorWidget *>(loc.widget());
        QVERIFY(page && waitLoaded(page));
        QVERIFY(QFile::remove(path));
        QTRY_VERIFY_WITH_TIMEOUT(page->document()->isDeletedOnDisk(), 10000);
        QCOMPARE(page->documentText(), QStringLiteral("still here\n"));
        QVERIFY(!viewOf(page)->isReadOnly());
        QVERIFY(!page->isDirty());
        QVERIFY(!diskBar(page)->isHidden());
        QVERIFY2(loc.group->tabText(loc.index).contains(QStringLiteral("deleted")),
                 qPrintable(loc.group->tabText(loc.index)));
        UiTestKit kit;
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::Save);
        QSignalSpy saved(page, &FileEditorWidget::saved);
        QVERIFY(page->save());
        QVERIFY(saved.wait(10000));
        QVERIFY(box->seen);
        QVERIFY2(box->text.contains(QStringLiteral("deleted")), qPrintable(box->text));
        QCOMPARE(readFile(path), QByteArray("still here\n"));
        QVERIFY(!page->document()->isDeletedOnDisk());
        QVERIFY(diskBar(page)->isHidden());
        QVERIFY(!loc.group->tabText(loc.index).contains(QStringLiteral("deleted")));
    }

    // A local tab stays local when a remote folder with the same path opens.
    void localTabStaysLocal()
    {
        Workspace ws;
        const QString path = ws.write(QStringLiteral("note.txt"), "local\n");
        auto page = openPage(path);
        type(page.get(), QStringLiteral("typed"));
        FakeRemote remote;
        QVERIFY(remote.open(ws.root(), path, "remote\n"));
        QSignalSpy saved(page.get(), &FileEditorWidget::saved);
        QVERIFY(page->save());
        QVERIFY(saved.wait(10000));
        QCOMPARE(readFile(path), QByteArray("local\ntyped"));
        QCOMPARE(remote.writes(), 0);
        QVERIFY(!page->isDirty());
        workspace()->close();
    }

    // The dirty mark is the undo stack's: undoing back to the saved text is clean.
    void undoBackToTheSavedTextIsClean()
    {
        Workspace ws;
        const QString path = ws.write(QStringLiteral("u.txt"), "base\n");
        auto page = openPage(path);
        QSignalSpy marks(page.get(), &FileEditorWidget::dirtyChanged);
        CodeEditorView *view = viewOf(page.get());
        type(page.get(), QStringLiteral("x"));
        QVERIFY(page->isDirty());
        view->undo();
        QVERIFY(!page->isDirty());
        QCOMPARE(marks.size(), 2);
        type(page.get(), QStringLiteral("y"));
        QSignalSpy saved(page.get(), &FileEditorWidget::saved);
        QVERIFY(page->save());
        QVERIFY(saved.wait(10000));
        QVERIFY(!page->isDirty());
        view->undo();
        QVERIFY(page->isDirty());
        view->redo();
        QVERIFY(!page->isDirty());
    }

    // A save that takes a file past what the editor opens asks first.
    void saveBeyondTheLimitWarns()
    {
        Workspace ws;
        const QByteArray exact = linesOf(2097152);
        const QString path = ws.write(QStringLiteral("big.txt"), exact);
        auto page = openPage(path);
        QVERIFY(!viewOf(page.get())->isReadOnly());
        type(page.get(), QStringLiteral("123456789"));
        UiTestKit kit;
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::Cancel);
        QVERIFY(!page->save());
        QVERIFY(box->seen);
        QCOMPARE(box->title, QStringLiteral("Save Large File"));
        QVERIFY2(box->text.contains(QStringLiteral("2 MiB")), qPrintable(box->text));
        // "2.0 MiB, larger than the 2 MiB" would say nothing: the size is in bytes.
        QVERIFY2(box->text.contains(QStringLiteral("big.txt is %1 bytes").arg(QLocale().toString(exact.size() + 9))),
                 qPrintable(box->text));
        QVERIFY(waitSettled());
        QCOMPARE(readFile(path).size(), exact.size());
        QVERIFY(page->isDirty());
        ModalRecord *yes = kit.answerNextMessageBox(QMessageBox::Save);
        QSignalSpy saved(page.get(), &FileEditorWidget::saved);
        QVERIFY(page->save());
        QVERIFY(yes->seen);
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, 20000);
        QCOMPARE(readFile(path).size(), exact.size() + 9);
        // What the save recorded is what a look at the file finds.
        QCOMPARE(page->document()->io().compare(page->document()->diskVersion(), nullptr, nullptr), DiskChange::None);
    }

    // A file past the limit opens read-only with its first part, as it is in the file (line 1
    // of the view is line 1 of the file); a bar above the text says so.
    void largeFileShowsItsFirstPart_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("notice");
        QTest::newRow("lines") << linesOf(3 * 1048576)
                               << QStringLiteral("huge.log is 3.0 MiB, larger than the 2 MiB the editor opens for "
                                                 "editing. Shown read-only: the first 1.0 MiB.");
        // One line of 3-byte characters: no line break to cut at, and the cut falls in one.
        QByteArray wide;
        while (wide.size() < 3 * 1048576)
            wide += "\xe2\x82\xac";
        QTest::newRow("one line of 3-byte characters")
            << wide
            << QStringLiteral("huge.log is 3.0 MiB, larger than the 2 MiB the editor opens for editing. Shown "
                              "read-only: the first 1.0 MiB.");
    }
    void largeFileShowsItsFirstPart()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, notice);
        Workspace ws;
        const QString path = ws.write(QStringLiteral("huge.log"), bytes);
        auto page = openPage(path);
        CodeEditorView *view = viewOf(page.get());
        QVERIFY(view->isReadOnly());
        const QString text = page->documentText();
        QVERIFY(!text.isEmpty());
        QVERIFY2(!text.startsWith(QStringLiteral("//")), qPrintable(text.left(200)));
        // The file's own first bytes, whole characters up to the cut.
        const QByteArray shown = text.toUtf8();
        QVERIFY(shown.size() <= 1048576);
        QVERIFY(shown.size() > 1048576 - 100);
        QVERIFY(bytes.startsWith(shown));
        QCOMPARE(view->document()->firstBlock().text(), QString::fromUtf8(bytes.left(bytes.indexOf('\n') < 0
                                                                                          ? shown.size()
                                                                                          : bytes.indexOf('\n'))));
        auto *partBar = page->findChild<QLabel *>(QStringLiteral("editorPartBar"));
        QVERIFY(!partBar->isHidden());
        QCOMPARE(partBar->text(), notice);
        // Ctrl+End reaches the end of what is shown.
        view->setFocus();
        QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(view->textCursor().position(), view->document()->characterCount() - 1);
        QVERIFY(!page->save());
        QCOMPARE(readFile(path), bytes);
    }
};

VORLIX_UI_TEST_MAIN(TestFileDocuments)
#include "tst_file_documents.moc"
