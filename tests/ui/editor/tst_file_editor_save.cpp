// Saving the editor page: the backend write, its failures, the save question, line ends,
// format on save without a language server, and text typed while a write is in flight.

#include "EditorTestKit.h"

#include "support/FailingFileBackend.h"

using namespace EditorTestKit;
using Op = FailingFileBackend::Op;

class TestFileEditorSave : public QObject
{
    Q_OBJECT

private slots:
    void atomicWriteClearsDirty()
    {
        Workspace ws;
        const QString path = ws.write(QStringLiteral("a.txt"), "a");
        auto *backend = new FailingFileBackend(workspace());
        workspace()->setFileBackend(backend);
        auto page = openPage(path);
        QSignalSpy dirty(page.get(), &FileEditorWidget::dirtyChanged);
        type(page.get(), QStringLiteral("b"));
        QVERIFY(page->isDirty());
        QSignalSpy saved(page.get(), &FileEditorWidget::saved);
        QVERIFY(page->writeToDisk());
        QVERIFY(saved.wait(5000));
        QCOMPARE(saved.first().at(0).toString(), path);
        QVERIFY(!page->isDirty());
        QCOMPARE(dirty.size(), 2);
        QCOMPARE(backend->count(Op::Write), 1);
        QCOMPARE(backend->lastWriteMode(), IFileBackend::WriteMode::Atomic);
        QCOMPARE(readFile(path), QByteArray("ab"));
    }

    void refusedWrite()
    {
        Workspace ws;
        const QString path = ws.write(QStringLiteral("a.txt"), "a");
        auto *backend = new FailingFileBackend(workspace());
        workspace()->setFileBackend(backend);
        auto page = openPage(path);
        type(page.get(), QStringLiteral("b"));
        backend->failOn(Op::Write, 1, QStringLiteral("io_error"), QStringLiteral("Disk <b>full</b>"));
        UiTestKit kit;
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::Ok);
        QSignalSpy saved(page.get(), &FileEditorWidget::saved);
        QVERIFY(page->writeToDisk());
        QTRY_VERIFY_WITH_TIMEOUT(box->seen, 5000);
        QCOMPARE(box->title, QStringLiteral("Save failed"));
        QCOMPARE(box->text, QStringLiteral("Disk <b>full</b>"));
        QCOMPARE(box->textFormat, Qt::PlainText);
        QVERIFY(page->isDirty());
        QCOMPARE(saved.size(), 0);
        QCOMPARE(readFile(path), QByteArray("a"));
    }

    void failedLoadSavesNothing()
    {
        Workspace ws;
        auto *backend = new FailingFileBackend(workspace());
        workspace()->setFileBackend(backend);
        auto page = openPage(ws.path(QStringLiteral("missing.txt")));
        QVERIFY(!page->save());
        QVERIFY(!page->writeToDisk());
        QVERIFY(page->maybeSave());
        QVERIFY(waitSettled());
        QCOMPARE(backend->count(Op::Write), 0);
        QVERIFY(!QFile::exists(ws.path(QStringLiteral("missing.txt"))));
    }

    void maybeSave_data()
    {
        QTest::addColumn<bool>("edit");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QByteArray>("onDisk");
        QTest::newRow("clean asks nothing") << false << int(QMessageBox::NoButton) << true << QByteArray("a");
        QTest::newRow("save") << true << int(QMessageBox::Save) << true << QByteArray("ab");
        QTest::newRow("discard") << true << int(QMessageBox::Discard) << true << QByteArray("a");
        QTest::newRow("cancel") << true << int(QMessageBox::Cancel) << false << QByteArray("a");
    }
    void maybeSave()
    {
        QFETCH(bool, edit);
        QFETCH(int, answer);
        QFETCH(bool, result);
        QFETCH(QByteArray, onDisk);
        Workspace ws;
        const QString path = ws.write(QStringLiteral("notes.txt"), "a");
        auto page = openPage(path);
        if (edit)
            type(page.get(), QStringLiteral("b"));
        UiTestKit kit;
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::StandardButton(answer));
        QCOMPARE(page->maybeSave(), result);
        QVERIFY(waitSettled());
        QCOMPARE(box->seen, edit);
        if (edit) {
            QCOMPARE(box->title, QStringLiteral("Unsaved changes"));
            QCOMPARE(box->text, QStringLiteral("Save changes to notes.txt?"));
            QCOMPARE(box->buttons, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
            QCOMPARE(box->defaultButton, QMessageBox::Save);
        }
        QCOMPARE(readFile(path), onDisk);
        QCOMPARE(page->isDirty(), answer == QMessageBox::Discard || answer == QMessageBox::Cancel);
    }

    void crlfBackAsLf()
    {
        Workspace ws;
        const QString path = ws.write(QStringLiteral("w.txt"), "one\r\ntwo\r\n");
        auto page = openPage(path);
        type(page.get(), QStringLiteral("three"));
        QSignalSpy saved(page.get(), &FileEditorWidget::saved);
        QVERIFY(page->writeToDisk());
        QVERIFY(saved.wait(5000));
        QCOMPARE(readFile(path), QByteArray("one\ntwo\nthree"));
    }

    void formatOnSaveWithoutServer()
    {
        Workspace ws;
        const QString path = ws.write(QStringLiteral("plain.txt"), "int main(){}\n");
        auto page = openPage(path);
        type(page.get(), QStringLiteral("// end"));
        QSignalSpy saved(page.get(), &FileEditorWidget::saved);
        QVERIFY(page->save());
        QVERIFY(saved.size() == 1 || saved.wait(5000));
        QCOMPARE(readFile(path), QByteArray("int main(){}\n// end"));
        QVERIFY(!page->isDirty());
    }

    void typedDuringWriteStaysDirty()
    {
        Workspace ws;
        const QString path = ws.write(QStringLiteral("slow.txt"), "a");
        auto *backend = new FailingFileBackend(workspace());
        workspace()->setFileBackend(backend);
        auto page = openPage(path);
        type(page.get(), QStringLiteral("b"));
        backend->holdOn(Op::Write, path);
        QSignalSpy saved(page.get(), &FileEditorWidget::saved);
        QVERIFY(page->writeToDisk());
        QTRY_VERIFY_WITH_TIMEOUT(backend->isWaiting(Op::Write), 5000);
        type(page.get(), QStringLiteral("c"));
        backend->release(Op::Write);
        QVERIFY(saved.wait(5000));
        QCOMPARE(readFile(path), QByteArray("ab"));
        QVERIFY(page->isDirty());
        UiTestKit kit;
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::Cancel);
        QVERIFY(!page->maybeSave());
        QVERIFY(box->seen);
    }

    // A save still in the backend when the workspace switches backends ends in the file it
    // was for; the switch never frees the backend under the write.
    void saveOutlivesBackendSwitch()
    {
        Workspace ws;
        const QString path = ws.write(QStringLiteral("switch.txt"), "a");
        auto *backend = new FailingFileBackend(workspace());
        workspace()->setFileBackend(backend);
        auto page = openPage(path);
        type(page.get(), QStringLiteral("b"));
        backend->holdOn(Op::Write, path);
        QSignalSpy saved(page.get(), &FileEditorWidget::saved);
        QVERIFY(page->writeToDisk());
        QTRY_VERIFY_WITH_TIMEOUT(backend->isWaiting(Op::Write), 5000);
        workspace()->setFileBackend(new FailingFileBackend(workspace()));
        backend->release(Op::Write); // alive: the save holds it
        QVERIFY(saved.wait(5000));
        QCOMPARE(readFile(path), QByteArray("ab"));
        QVERIFY(!page->isDirty());
    }
};

VORLIX_UI_TEST_MAIN(TestFileEditorSave)
#include "tst_file_editor_save.moc"
