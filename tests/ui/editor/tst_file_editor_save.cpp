// Saving the editor page: the backend write, its failures, the save question, line ends,
// format on save without a language server, text typed while a write is in flight, and
// saves asked for while one is out (in line, by Ctrl+S in quick succession).

#include "EditorTestKit.h"
#include "SaveRoundKit.h"

#include "support/FailingFileBackend.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

using namespace EditorTestKit;
using Op = FailingFileBackend::Op;

// Checks saving from three sides: what the page reports, what the backend was asked to do and what
// the file holds. Most tests install a FailingFileBackend before the page opens, so that writes
// can be counted, refused or held at a chosen moment. A call that starts a save returns before the
// result is known; tests therefore create their signal spies first, then save, and read the disk
// only after the signal or after waitSettled().
class TestFileEditorSave : public QObject
{
    Q_OBJECT

private slots:
    void atomicWriteClearsDirty()
    {
        Workspace ws;
        const QString path = ws.write(QStringLiteral("a.txt"), "a");
        auto *backend = new FailingFileBackend(workspace());
        // Installed before openPage(), so that the page works with this backend from its first
        // read on. The workspace object is its parent.
        workspace()->setFileBackend(backend);
        auto page = openPage(path);
        QSignalSpy dirty(page.get(), &FileEditorWidget::dirtyChanged);
        type(page.get(), QStringLiteral("b"));
        QVERIFY(page->isDirty());
        QSignalSpy saved(page.get(), &FileEditorWidget::saved);
        // True means only that the write has started. The saved signal that ends it comes later
        // through the event loop, which is why it is waited for.
        QVERIFY(page->writeToDisk());
        QVERIFY(saved.wait(5000));
        QCOMPARE(saved.first().at(0).toString(), path);
        QVERIFY(!page->isDirty());
        // Two changes in all: dirty on typing and clean after the write. A page that flickered
        // between the two states would give more.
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
        // The markup in the message is there to be shown literally. The plain text format checked
        // below keeps the box from reading a backend's message as rich text.
        backend->failOn(Op::Write, 1, QStringLiteral("io_error"), QStringLiteral("Disk <b>full</b>"));
        UiTestKit kit;
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::Ok);
        QSignalSpy saved(page.get(), &FileEditorWidget::saved);
        // Still true, since the refusal arrives only after the call. The failure shows in the box,
        // in the missing saved signal and in the page staying dirty, so the user's text can be
        // saved again.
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
        // A page whose file never loaded has no text worth writing, so both ways of saving
        // decline. maybeSave() says true nonetheless: nothing would be lost, and the caller may go
        // on.
        QVERIFY(!page->save());
        QVERIFY(!page->writeToDisk());
        QVERIFY(page->maybeSave());
        // Gives a write started by mistake the time to arrive, so that the count of zero means
        // something.
        QVERIFY(waitSettled());
        QCOMPARE(backend->count(Op::Write), 0);
        QVERIFY(!QFile::exists(ws.path(QStringLiteral("missing.txt"))));
    }

    // The result tells the caller whether it may go on: only Cancel gives false. Discard gives
    // true but leaves both file and page as they were.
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
        // Armed in the clean row too, where it must stay unused; box->seen is compared with edit
        // for that reason.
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
        // Discard does not undo the typing, so the page stays dirty there just as after Cancel.
        // Only a save, or no edit at all, leaves it clean.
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
        // The two lines nobody touched lose their carriage returns as well: saving writes plain
        // line feeds throughout and does not restore the line ends found on loading.
        QCOMPARE(readFile(path), QByteArray("one\ntwo\nthree"));
    }

    void formatOnSaveWithoutServer()
    {
        Workspace ws;
        const QString path = ws.write(QStringLiteral("plain.txt"), "int main(){}\n");
        auto page = openPage(path);
        type(page.get(), QStringLiteral("// end"));
        QSignalSpy saved(page.get(), &FileEditorWidget::saved);
        // Uses save() and not writeToDisk(), because this is the way on which formatting may come
        // first. Without a server for the file the text has to be written as typed.
        QVERIFY(page->save());
        // The signal may already have come before save() returned. wait() notices only later
        // signals, so the count is looked at first.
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
        // Typing may go on only once the write has reached the backend with "ab"; otherwise the
        // "c" could still become part of it.
        QTRY_VERIFY_WITH_TIMEOUT(backend->isWaiting(Op::Write), 5000);
        type(page.get(), QStringLiteral("c"));
        backend->release(Op::Write);
        QVERIFY(saved.wait(5000));
        QCOMPARE(readFile(path), QByteArray("ab"));
        // The finished write covers "ab" while the page holds "abc". Marking the page clean here
        // would lose the last letter without a question.
        QVERIFY(page->isDirty());
        UiTestKit kit;
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::Cancel);
        QVERIFY(!page->maybeSave());
        QVERIFY(box->seen);
    }

    // Saves asked for while one is held in the backend wait in line ("s" saves, "t" types):
    // of those waiting only the newest text is written, after the held one, and the same
    // text again writes nothing more. No question is asked about the page's own write.
    void savesWaitInLine_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<int>("writes");
        QTest::addColumn<QByteArray>("onDisk");
        QTest::newRow("a newer save follows the one out") << "s t s" << 2 << QByteArray("a1\n2\n");
        QTest::newRow("of three, the middle one is not written") << "s t s t s" << 2 << QByteArray("a1\n2\n3\n");
        QTest::newRow("the same text again joins the save out") << "s s s" << 1 << QByteArray("a1\n");
        QTest::newRow("typed after the last save: stays unsaved") << "s t s t" << 2 << QByteArray("a1\n2\n");
    }
    void savesWaitInLine()
    {
        QFETCH(QString, steps);
        QFETCH(int, writes);
        QFETCH(QByteArray, onDisk);
        Workspace ws;
        const QString path = ws.write(QStringLiteral("line.txt"), "a");
        auto *backend = new FailingFileBackend(workspace());
        workspace()->setFileBackend(backend);
        auto page = openPage(path);
        type(page.get(), QStringLiteral("1\n"));
        backend->holdOn(Op::Write, path);
        UiTestKit kit;
        // Armed only to notice a question. The record must still be unseen at the end, since the
        // page may not take its own write for a change by someone else.
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::Cancel);
        QSignalSpy saved(page.get(), &FileEditorWidget::saved);
        int typed = 1;
        for (const QString &step : steps.split(QLatin1Char(' '))) {
            if (step == QLatin1String("s"))
                QVERIFY(page->save());
            else
                type(page.get(), QString::number(++typed) + QLatin1Char('\n'));
            // Lets each step take effect while the first write is still held, so the saves really
            // meet one in progress.
            QCoreApplication::processEvents();
        }
        QTRY_VERIFY_WITH_TIMEOUT(backend->isWaiting(Op::Write), 5000);
        QVERIFY(page->document()->isSaving());
        backend->release(Op::Write);
        // isSaving() stays true until the waiting save is through as well, so the counts below are
        // final.
        QTRY_VERIFY_WITH_TIMEOUT(!page->document()->isSaving(), 10000);
        QVERIFY(waitSettled());
        QCOMPARE(backend->count(Op::Write), writes);
        QCOMPARE(readFile(path), onDisk);
        // Only text typed after the last save may leave the page dirty. The saved signal comes
        // once for each write, not once for each request.
        QCOMPARE(page->isDirty(), steps.endsWith(QLatin1Char('t')));
        QCOMPARE(saved.size(), writes);
        QVERIFY(!box->seen);
    }

    // Key events on the page: type, Ctrl+S, type, Ctrl+S with no wait, 40 rounds. On this
    // machine's disk, and on a host answering each request after 100 ms with Ctrl+S 50, 150
    // and 400 ms apart: the page is clean only while the disk holds its text, and no
    // question or warning shows.
    void ctrlSInQuickSuccession_data()
    {
        QTest::addColumn<bool>("host");
        QTest::addColumn<int>("gapMs");
        QTest::newRow("this machine, no wait") << false << 0;
        QTest::newRow("slow host, 50 ms apart") << true << 50;
        QTest::newRow("slow host, 150 ms apart") << true << 150;
        QTest::newRow("slow host, 400 ms apart") << true << 400;
    }
    void ctrlSInQuickSuccession()
    {
        QFETCH(bool, host);
        QFETCH(int, gapMs);
        SaveRoundKit::RoundFile file;
        QVERIFY(file.open(host, QStringLiteral("keys"), "start\n"));
        auto page = openPage(file.path);
        QCOMPARE(page->documentText(), QStringLiteral("start\n"));
        page->resize(700, 500);
        page->show();
        CodeEditorView *view = viewOf(page.get());
        // Key events reach the editor only on a shown page with the focus in the view, and the
        // cursor at the end keeps the typed lines in order.
        view->setFocus();
        view->moveCursor(QTextCursor::End);
        // Any box that shows is a fault: noted and closed.
        auto faults = std::make_shared<QStringList>();
        QTimer boxes;
        boxes.setInterval(10);
        connect(&boxes, &QTimer::timeout, this, [faults] {
            // The timer goes on firing while a modal box runs its own event loop. Closing the box
            // there lets the rounds continue, and the test fails with its text instead of hanging.
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                *faults << QStringLiteral("asked: ") + box->text();
                box->reject();
            }
        });
        boxes.start();
        // The functions set here let runRounds() work this page through real key events. They
        // refer to the view and to file, so both must outlive the rounds.
        SaveRoundKit::Road road;
        road.document = page->document();
        road.type = [view](const QString &line) {
            QTest::keyClicks(view, line);
            QTest::keyClick(view, Qt::Key_Return);
        };
        road.save = [view] { QTest::keyClick(view, Qt::Key_S, Qt::ControlModifier); };
        road.onDisk = [&file] { return file.onDisk(); };
        const QStringList found = SaveRoundKit::runRounds(road, gapMs, 40, faults);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
        // Rounds count from 0, so the 40th ends with "second 39". This proves that the last typed
        // line was neither lost nor replaced by a reload.
        QVERIFY(page->documentText().endsWith(QStringLiteral("second 39\n")));
        QVERIFY(!page->isDirty());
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
        // The first backend is replaced while its write is held. Its pointer is used again on the
        // next line, which works only because the running save keeps it alive.
        workspace()->setFileBackend(new FailingFileBackend(workspace()));
        backend->release(Op::Write); // alive: the save holds it
        QVERIFY(saved.wait(5000));
        // The text arrives although the workspace already uses another backend, and the page
        // accepts the late result as its own save.
        QCOMPARE(readFile(path), QByteArray("ab"));
        QVERIFY(!page->isDirty());
    }
};

VORLIX_UI_TEST_MAIN(TestFileEditorSave)
#include "tst_file_editor_save.moc"
