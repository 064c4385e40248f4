// An editor page's file as a document: it saves only to the backend it was read from (a
// closed remote folder refuses, a remote folder opened over a local tab's path leaves the
// tab local), asks before a save overwrites what changed on disk since, follows the disk
// while clean, keeps its dirty mark in step with the undo stack, and handles the size limit.

#include "EditorTestKit.h"

#include "fakes/FakeFileBackend.h"
#include "ui/editor/DocumentManager.h"
#include "ui/editor/EditorDocument.h"
#include "workspace/WorkspaceHandle.h"

#include <QPushButton>

#include <sys/time.h>

using namespace EditorTestKit;

namespace {

void type(FileEditorWidget *page, const QString &text)
{
    CodeEditorView *view = viewOf(page);
    view->moveCursor(QTextCursor::End);
    view->insertPlainText(text);
}

QWidget *diskBar(FileEditorWidget *page)
{
    return page->findChild<QWidget *>(QStringLiteral("editorDiskBar"));
}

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

// A remote folder served by a scripted backend, opened as the workspace.
struct FakeRemote
{
    FakeFileBackend *backend = nullptr;
    bool open(const QString &folder, const QString &file, const QByteArray &content)
    {
        backend = new FakeFileBackend;
        backend->setRemote(true);
        backend->addEntry(folder, true);
        backend->addEntry(file, false);
        FileStat stat;
        stat.exists = true;
        stat.isFile = true;
        stat.size = content.size();
        stat.path = file;
        stat.canonicalPath = file;
        stat.modified = QDateTime::fromSecsSinceEpoch(1700000000);
        backend->setStatAnswer(file, stat);
        backend->setFileContent(file, content);
        const WorkspaceHandle handle = WorkspaceHandle::parse(QStringLiteral("ssh+box://") + folder);
        return workspace()->openSsh(handle, backend).ok;
    }
    int writes() const { return int(backend->writes().size()); }
};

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
        QTest::newRow("replaced by a link: refused") << "link" << int(QMessageBox::Ok) << "Save failed"
                                                     << QByteArray("elsewhere\n") << true << "mine\ntyped";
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
        const QString path = ws.write(QStringLiteral("notes.txt"), "mine\n");
        const QString other = ws.write(QStringLiteral("other.txt"), "elsewhere\n");
        auto page = openPage(path);
        type(page.get(), QStringLiteral("typed"));
        QVERIFY(page->isDirty());

        if (change == QLatin1String("write")) {
            ws.write(QStringLiteral("notes.txt"), "theirs\n");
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
            if (answer == QMessageBox::Save)
                QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, 10000);
        }
        QVERIFY(waitSettled());
        QTRY_COMPARE_WITH_TIMEOUT(page->documentText(), shown, 10000);
        QCOMPARE(page->isDirty(), dirtyAfter);
        QCOMPARE(readFile(path), onDisk);
        QCOMPARE(QFileInfo::exists(path), !onDisk.isEmpty());
        if (change == QLatin1String("link")) {
            QVERIFY(QFileInfo(path).isSymLink());
            QCOMPARE(readFile(other), QByteArray("elsewhere\n"));
        }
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
        QVERIFY(page->document()->origin().remote);
        type(page.get(), QStringLiteral("typed"));
        QPointer<FakeFileBackend> gone(remote.backend);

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
        if (gone)
            QCOMPARE(gone->writes(), QStringList());
        QVERIFY(!QFileInfo::exists(file));
        QVERIFY(!QFileInfo::exists(folder));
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
        QVERIFY(waitSettled());
        QCOMPARE(readFile(path).size(), exact.size());
        QVERIFY(page->isDirty());
        ModalRecord *yes = kit.answerNextMessageBox(QMessageBox::Save);
        QSignalSpy saved(page.get(), &FileEditorWidget::saved);
        QVERIFY(page->save());
        QVERIFY(yes->seen);
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, 20000);
        QCOMPARE(readFile(path).size(), exact.size() + 9);
    }

    // A file past the limit opens read-only with its first part and a line saying so.
    void largeFileShowsItsFirstPart()
    {
        Workspace ws;
        const QByteArray bytes = linesOf(3 * 1048576);
        const QString path = ws.write(QStringLiteral("huge.log"), bytes);
        auto page = openPage(path);
        CodeEditorView *view = viewOf(page.get());
        QVERIFY(view->isReadOnly());
        const QString text = page->documentText();
        const QString header = text.section(QLatin1Char('\n'), 0, 0);
        QVERIFY2(header.contains(QStringLiteral("huge.log is 3.0 MiB")), qPrintable(header));
        QVERIFY2(header.contains(QStringLiteral("2 MiB")), qPrintable(header));
        QVERIFY2(header.contains(QStringLiteral("the first 1.0 MiB")), qPrintable(header));
        QVERIFY(text.mid(header.size() + 1).startsWith(QStringLiteral("line 0 of text\nline 1 of text\n")));
        QVERIFY(text.size() < 1048576 + 400);
        QVERIFY(!page->save());
        QCOMPARE(readFile(path), bytes);
    }
};

VORLIX_UI_TEST_MAIN(TestFileDocuments)
#include "tst_file_documents.moc"
