// Ending the window with unsaved editors: the one question and its three answers, the
// restart to update and the desktop session's end, the records kept for recovery and
// their offer at the next start, and SIGTERM / SIGINT ending the window as a close does
// (the forward's ssh child gone, the edits kept).

#include "../editor/EditorTestKit.h"
#include "../editor/SaveRoundKit.h"
#include "RecoveryTestKit.h"
#include "../settings/AboutPageTestAccess.h"
#include "UiTestKit.h"

#include "app/TerminationSignals.h"
#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "fakes/FakeFileBackend.h"
#include "fakes/FakeSshServices.h"
#include "fakes/FakeUpdateService.h"
#include "ssh/SshPortForwardService.h"
#include "ssh/SshTunnelService.h"
#include "support/FakeLocalApi.h"
#include "support/SshdFixture.h"
#include "support/TestSupport.h"
#include "ui/editor/CodeEditorView.h"
#include "ui/editor/EditorArea.h"
#include "ui/editor/FileEditorWidget.h"
#include "ui/workbench/MainWindow.h"
#include "ui/documents/UnsavedEditsRecovery.h"
#include "workspace/WorkspaceHandle.h"
#include "workspace/WorkspaceService.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <csignal>

#include <signal.h>
#include <memory>

#include <unistd.h>

using namespace EditorTestKit;
using namespace RecoveryTestKit;

// Types into real editors, ends the window by one of several roads (close, restart to update,
// session end, signal) and judges the result by the message box that appeared, the bytes on disk
// and the records in the recovery folder. The answer to a box has to be arranged before the call
// that opens it, because that call does not return while the box is up. The recovery folder is
// shared by the tests, so it is emptied before and after each one. Services are replaced by fakes
// before the window is built. This accessor reads the tunnel's process id, which the tunnel test
// follows after the service has let it go.
class SshTunnelServiceTestAccess
{
public:
    static qint64 forwardPid(const SshTunnelService &service) { return service.m_tunnel.processId(); }
};

namespace {

// Joined by the compiler from two string literals, so the macro must expand to a literal. The
// termination test puts this folder first in PATH, where its ssh is found ahead of the system's.
const QByteArray kFakeSshDir = VORLIX_TEST_SUPPORT_DIR "/ssh-fake";

// A folder that does not exist gives an empty list, the same as one without records, so callers
// need not create it first.
QStringList recoveryFiles()
{
    return QDir(recoveryFolder()).entryList(QDir::Files, QDir::Name);
}

// Removes the folder itself and not just its files; a test that needs it gets it back through
// UnsavedEditsRecovery::write().
void clearRecovery()
{
    QDir(recoveryFolder()).removeRecursively();
}

// Signal 0 sends nothing and only asks whether the process exists. The check for a positive pid
// matters because kill() takes 0 and negative values as process groups, and 0 would find the
// test's own group. A child that has ended but was not yet reaped still counts as alive.
bool alive(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

// Makes a real connection on the loopback address and gives it 300 ms. It tells only that
// something accepts on the port, not which process; the socket closes on return.
bool listens(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(300);
}

} // namespace

class TestWindowQuit : public QObject
{
    Q_OBJECT
private slots:
    // A record left by an earlier run could be offered when a window starts and use up the answer
    // a test has arranged for its own box.
    void init() { clearRecovery(); }
    void cleanup()
    {
        // Tasks still on the global pool get up to 5 s to end before the folder goes, so that none
        // of them writes into it after it was emptied.
        QThreadPool::globalInstance()->waitForDone(5000);
        clearRecovery();
    }

    // Follows one record through write, claim and release, without any window.
    void recordsRoundTrip()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("recovery"));
        UnsavedEditsRecovery::Record record;
        record.workspaceUri = QStringLiteral("file:///work/a");
        // The text mixes line ends, an accented letter and an Arabic one to test the encoding, and
        // the second edit is empty: a file whose whole text was deleted is still an edit to keep.
        record.edits = {{QStringLiteral("/work/a/x.txt"), QStringLiteral("one\ntwo \u00e9\u062f\n")},
                        {QStringLiteral("/work/a/y.txt"), QString()}};
        QVERIFY(UnsavedEditsRecovery::write(folder, &record));
        // write() has filled in record.file by now. The comparison is exact, so any right for
        // group or others fails it. Qt reports a file of the current user with both the Owner and
        // the User flags, which is why both are listed.
        QVERIFY(QFileInfo(record.file).permissions() == (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser
                                                         | QFile::WriteUser));
        QCOMPARE(QFileInfo(folder).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());

        // Claiming for another workspace gives nothing and must leave the record where it is; the
        // next claim still finds it.
        QVERIFY(UnsavedEditsRecovery::claim(folder, QStringLiteral("file:///work/b")).isEmpty());
        QList<UnsavedEditsRecovery::Record> taken = UnsavedEditsRecovery::claim(folder, record.workspaceUri);
        QCOMPARE(taken.size(), 1);
        QCOMPARE(taken.first().edits.size(), 2);
        QCOMPARE(taken.first().edits.at(0).text, record.edits.at(0).text);
        QCOMPARE(taken.first().edits.at(1).location.path, record.edits.at(1).location.path);
        // Taken by a running process (this one): nobody takes it a second time.
        QVERIFY(UnsavedEditsRecovery::claim(folder, record.workspaceUri).isEmpty());
        // Giving the record back makes it free for the next claim, even one by the same process.
        QVERIFY(UnsavedEditsRecovery::release(&taken.first()));
        QCOMPARE(UnsavedEditsRecovery::claim(folder, record.workspaceUri).size(), 1);
    }

    // Two leftovers in one folder: a record whose claimant is gone, and a file that cannot be read
    // as a record. The number after ".claimed-" is the claimant's pid; 999999999 lies above the
    // largest pid Linux gives out, so no running process can own it.
    void recordsOfEndedProcesses()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("recovery"));
        UnsavedEditsRecovery::Record record;
        record.edits = {{QStringLiteral("/tmp/z.txt"), QStringLiteral("kept")}};
        QVERIFY(UnsavedEditsRecovery::write(folder, &record));
        // Taken by a process that has ended without giving it back.
        QVERIFY(QFile::rename(record.file, record.file + QStringLiteral(".claimed-999999999")));
        TestSupport::writeFile(QDir(folder).filePath(QStringLiteral("edits-broken.json")), "{ not json");
        const QList<UnsavedEditsRecovery::Record> taken = UnsavedEditsRecovery::claim(folder, QString());
        // The unreadable file must neither count as a record nor keep the good one from being
        // taken.
        QCOMPARE(taken.size(), 1);
        QCOMPARE(taken.first().edits.first().text, QStringLiteral("kept"));
        const QStringList names = QDir(folder).entryList(QDir::Files);
        QVERIFY2(!names.contains(QStringLiteral("edits-broken.json")), qPrintable(names.join(' ')));
        // The broken file is renamed, not deleted. The rest of its new name is not fixed, so only
        // the beginning is compared.
        bool aside = false;
        for (const QString &name : names)
            aside = aside || name.startsWith(QStringLiteral("edits-broken.json.corrupt-"));
        QVERIFY2(aside, qPrintable(names.join(' ')));
    }

    void closeAsks_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("saved");
        QTest::newRow("cancel keeps everything") << int(QMessageBox::Cancel) << false << false;
        QTest::newRow("save all writes both") << int(QMessageBox::SaveAll) << true << true;
        QTest::newRow("discard leaves the disk") << int(QMessageBox::Discard) << true << false;
    }
    // Two dirty files and a clean one, closed once with each answer. The question may name only
    // the dirty ones, and the answer decides about the window, the disk and the forwards together.
    void closeAsks()
    {
        QFETCH(int, answer);
        QFETCH(bool, closes);
        QFETCH(bool, saved);
        UiTestKit kit;
        QStringList calls;
        // The fake notes its calls in the list above, so a count of "stopAll" tells whether the
        // shutdown went past the question.
        auto *forwards = static_cast<FakeSshPortForwardService *>(
            kit.replace<SshPortForwardService>(std::make_unique<FakeSshPortForwardService>(&calls)));
        Workspace ws;
        QVERIFY(ws.ok());
        const QString a = ws.write(QStringLiteral("a.txt"), "alpha\n");
        const QString b = ws.write(QStringLiteral("sub/b.txt"), "beta\n");
        ws.write(QStringLiteral("c.txt"), "gamma\n");
        MainWindow window(VorlixApp::instance()->windowServices());
        window.show();
        FileEditorWidget *pageA = openEditor(window, a);
        FileEditorWidget *pageB = openEditor(window, b);
        FileEditorWidget *pageC = openEditor(window, ws.path(QStringLiteral("c.txt")));
        QVERIFY(pageA && pageB && pageC);
        typeInto(pageA, QStringLiteral("typed a\n"));
        typeInto(pageB, QStringLiteral("typed b\n"));
        // The clean third page is the control for the check that its name stays out of the
        // question.
        QVERIFY(pageA->isDirty() && pageB->isDirty() && !pageC->isDirty());

        // Arranged before close(), which runs the box inside itself. The returned record is filled
        // in when the box appears, so its fields mean something only once seen is true.
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::StandardButton(answer));
        const bool closed = window.close();
        QVERIFY(box->seen);
        // File names go into this text; as plain text, characters that look like markup are shown
        // as they are.
        QCOMPARE(box->textFormat, Qt::PlainText);
        // One question naming the two dirty files by their place in the workspace.
        QVERIFY2(box->text.contains(QStringLiteral("a.txt")) && box->text.contains(QStringLiteral("sub/b.txt")),
                 qPrintable(box->text));
        QVERIFY2(!box->text.contains(QStringLiteral("c.txt")), qPrintable(box->text));
        QCOMPARE(box->buttons, QMessageBox::SaveAll | QMessageBox::Discard | QMessageBox::Cancel);
        QCOMPARE(box->defaultButton, QMessageBox::SaveAll);
        QCOMPARE(closed, closes);
        QCOMPARE(window.isVisible(), !closes);
        // Saving puts the typed line after the old content: "alpha\n" becomes "alpha\ntyped a\n".
        // The other two answers leave the six bytes that were there.
        QCOMPARE(readFile(a), saved ? QByteArray("alpha\ntyped a\n") : QByteArray("alpha\n"));
        QCOMPARE(readFile(b), saved ? QByteArray("beta\ntyped b\n") : QByteArray("beta\n"));
        // Nothing else ended before the answer; a cancelled close left the forwards alone.
        QCOMPARE(forwards->count(QStringLiteral("stopAll")) > 0, closes);
        if (!closes) {
            // A cancelled close must not cost any text: the pages are still dirty and hold what
            // was typed.
            QVERIFY(pageA->isDirty() && pageB->isDirty());
            QCOMPARE(pageA->documentText(), QStringLiteral("alpha\ntyped a\n"));
        }
        // No answer leaves a record: after Save All the text is on disk, Discard gives it up, and
        // Cancel keeps it in the open editor.
        QVERIFY(recoveryFiles().isEmpty());
    }

    // Save All at quitting cannot reach the folder of a tab whose remote folder closed: the
    // question says so, the close goes on, and the text waits in a record for that folder.
    void closedFolderTextKeptAtQuit()
    {
        UiTestKit kit;
        // The pid in the folder name keeps this run's folder apart from one that another run may
        // have recorded.
        const QString folder = QStringLiteral("/home/dev/quitproj-%1").arg(QCoreApplication::applicationPid());
        const QString file = folder + QStringLiteral("/notes.md");
        auto *host = new FakeFileBackend;
        host->setRemote(true);
        host->addEntry(folder, true);
        host->addEntry(file, false);
        host->setFileContent(file, "remote text\n");
        // "box" in the scheme is the host's name, and it is what the kept record must carry as its
        // host at the end.
        const WorkspaceHandle handle = WorkspaceHandle::parse(QStringLiteral("ssh+box://") + folder);
        QVERIFY(workspace()->openSsh(handle, host).ok);
        // Read while the folder is open, because the record is filed under this URI and the
        // workspace no longer has it after close().
        const QString uri = workspace()->handle().uri();
        MainWindow window(VorlixApp::instance()->windowServices());
        window.show();
        FileEditorWidget *page = openEditor(window, file);
        QVERIFY(page);
        typeInto(page, QStringLiteral("typed\n"));
        workspace()->close();
        // Closing the folder takes the document's origin away but leaves the tab and its unsaved
        // text; this is the state the quit has to cope with.
        QVERIFY(!page->document()->hasOrigin());
        QVERIFY(page->isDirty());

        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::SaveAll);
        QVERIFY(window.close());
        QVERIFY(box->seen);
        QVERIFY2(box->text.contains(QStringLiteral("cannot be saved now")), qPrintable(box->text));
        const QList<UnsavedEditsRecovery::Record> kept = takeRecords(uri);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept.first().edits.size(), 1);
        QCOMPARE(kept.first().edits.first().location.path, file);
        // The record holds the full text of the editor, not only the typed part, so it can be
        // restored without reading the host.
        QCOMPARE(kept.first().edits.first().text, QStringLiteral("remote text\ntyped\n"));
        QCOMPARE(kept.first().edits.first().location.host, QStringLiteral("box"));
    }

    // A close while a save is out waits for it: a save that leaves the page clean asks
    // nothing, one the user typed after asks, and Save All writes the newest text after it.
    void quitWithASaveOut_data()
    {
        QTest::addColumn<bool>("host");
        QTest::addColumn<bool>("typedAfter");
        QTest::newRow("this machine, nothing typed after") << false << false;
        QTest::newRow("this machine, typed after the save") << false << true;
        QTest::newRow("slow host, nothing typed after") << true << false;
        QTest::newRow("slow host, typed after the save") << true << true;
    }
    void quitWithASaveOut()
    {
        QFETCH(bool, host);
        QFETCH(bool, typedAfter);
        UiTestKit kit;
        // Declared outside the inner block, so the file and its host outlive the window and its
        // pending save.
        SaveRoundKit::RoundFile file;
        QVERIFY(file.open(host, QStringLiteral("quitting"), "start\n"));
        {
            MainWindow window(VorlixApp::instance()->windowServices());
            window.show();
            FileEditorWidget *page = openEditor(window, file.path);
            QVERIFY(page);
            typeInto(page, QStringLiteral("one\n"));
            // save() only starts the write here: it returns true while the document is still
            // saving.
            QVERIFY(page->save());
            if (typedAfter)
                typeInto(page, QStringLiteral("two\n"));
            // The precondition of the test: if the save had already ended, the close would have
            // nothing to wait for.
            QVERIFY(page->document()->isSaving());
            // Arranged in all four rows. Where nothing was typed after the save, seen has to stay
            // false, which shows that the close waited for the result before it decided to ask.
            ModalRecord *box = kit.answerNextMessageBox(QMessageBox::SaveAll);
            QVERIFY(window.close());
            QCOMPARE(box->seen, typedAfter);
            // With typing after the save, the first write carries "start\none\n" and Save All must
            // then put "start\none\ntwo\n" in its place. An older text landing last would show
            // here.
            QCOMPARE(file.onDisk(), typedAfter ? QByteArray("start\none\ntwo\n") : QByteArray("start\none\n"));
            QVERIFY(!page->isDirty());
            QVERIFY(!page->document()->isSaving());
        }
        // Checked after the window is destroyed, so work that outlasts it has ended before the
        // folder is read.
        QVERIFY(waitSettled());
        QVERIFY(recoveryFiles().isEmpty());
    }

    // The connection to the host is gone when Save All writes a remote tab: nothing is
    // written there, the window says where the text went, and the close goes on. Quitting
    // keeps the text in a record for that host and folder, which the next opening of the
    // folder offers back; Close Remote Connection keeps the tab with its text, to save once
    // the folder is open again.
    void unreachableHostAtSaveAll_data()
    {
        QTest::addColumn<bool>("quitting");
        // A piece of the notice that differs between the two roads: quitting promises a later
        // offer, closing the connection says the tab stays.
        QTest::addColumn<QString>("told");
        QTest::newRow("quitting") << true << "offered again";
        QTest::newRow("close remote connection") << false << "stays open";
    }
    void unreachableHostAtSaveAll()
    {
        QFETCH(bool, quitting);
        QFETCH(QString, told);
        UiTestKit kit;
        QStringList calls;
        auto *folders = static_cast<FakeSshRemoteFolderService *>(
            kit.replace<SshRemoteFolderService>(std::make_unique<FakeSshRemoteFolderService>(&calls)));
        folders->setRemoteOpen(true);
        const QString folder = QStringLiteral("/home/dev/goneproj-%1").arg(QCoreApplication::applicationPid());
        SaveRoundKit::FakeHost first;
        QVERIFY(first.open(folder, QStringLiteral("notes.md"), "remote text\n"));
        const QString file = first.file;
        const QString uri = workspace()->handle().uri();
        // Held by pointer because the quitting road destroys this window halfway, before a second
        // one opens the same folder.
        auto window = std::make_unique<MainWindow>(VorlixApp::instance()->windowServices());
        window->show();
        FileEditorWidget *page = openEditor(*window, file);
        QVERIFY(page);
        typeInto(page, QStringLiteral("typed\n"));
        // The host goes away only now, after the file was opened and typed into, so reading has
        // worked and it is the write that fails.
        first.backend->setUnreachable(true);
        ModalRecord *notice = nullptr;
        // The notice follows the question, so its answer is arranged from inside the first one;
        // the two boxes cannot get each other's answer.
        ModalRecord *question = kit.answerNextMessageBox(
            QMessageBox::SaveAll, [&] { notice = kit.answerNextMessageBox(QMessageBox::Ok); });
        if (quitting)
            QVERIFY(window->close());
        else
            window->disconnectSshHost();
        QVERIFY(question->seen);
        QVERIFY(notice && notice->seen);
        QCOMPARE(notice->title, QStringLiteral("Host Not Reachable"));
        QVERIFY2(notice->text.contains(QStringLiteral("box")) && notice->text.contains(file) && notice->text.contains(told),
                 qPrintable(notice->text));
        // The host's copy must be untouched, neither emptied nor half written.
        QCOMPARE(first.onDisk(), QByteArray("remote text\n"));
        if (!quitting) {
            // The fake service only notes the request, which is why the test closes the workspace
            // itself below.
            QVERIFY(calls.contains(QStringLiteral("closeRemote")));
            // What the service's close does to the workspace.
            workspace()->close();
            auto *area = window->findChild<EditorArea *>();
            // The tab is still found under its file's page id, although its document has lost its
            // origin.
            QVERIFY(area->locatePage(EditorArea::filePageId(file)).valid());
            QVERIFY(page->isDirty());
            QVERIFY(!page->document()->hasOrigin());
            QCOMPARE(page->documentText(), QStringLiteral("remote text\ntyped\n"));
            // The page is still dirty, so the final close asks once more; Discard ends this road
            // without leaving a record behind.
            kit.answerNextMessageBox(QMessageBox::Discard);
            window->close();
            QVERIFY(waitSettled());
            return;
        }
        QVERIFY(!window->isVisible());
        // The first window is gone and its work has ended before the folder closes and opens
        // again, so it cannot take part in the recovery.
        window.reset();
        QVERIFY(waitSettled());
        workspace()->close();

        SaveRoundKit::FakeHost again;
        QVERIFY(again.open(folder, QStringLiteral("notes.md"), "remote text\n"));
        // Records are matched by workspace URI. A second backend for the same folder has to give
        // the same one, or the offer below would never come.
        QCOMPARE(workspace()->handle().uri(), uri);
        // Arranged before the window exists, because the window makes the offer on its own some
        // time after it starts.
        ModalRecord *offer = kit.answerNextMessageBox(QMessageBox::Yes);
        MainWindow next(VorlixApp::instance()->windowServices());
        next.show();
        QTRY_VERIFY_WITH_TIMEOUT(offer->seen, 10000);
        QVERIFY2(offer->text.contains(QStringLiteral("notes.md")), qPrintable(offer->text));
        auto *area = next.findChild<EditorArea *>();
        QTRY_VERIFY_WITH_TIMEOUT(area->locatePage(EditorArea::filePageId(file)).valid(), 10000);
        auto *restored = qobject_cast<FileEditorWidget *>(area->locatePage(EditorArea::filePageId(file)).widget());
        // The tab can exist before its text has arrived, so the text is waited for separately.
        QTRY_COMPARE_WITH_TIMEOUT(restored->documentText(), QStringLiteral("remote text\ntyped\n"), 10000);
        QVERIFY(restored->isDirty());
        kit.answerNextMessageBox(QMessageBox::Discard);
        next.close();
        QVERIFY(waitSettled());
        workspace()->close();
    }

    // Cancel is arranged on purpose: if a question came up after all, the close would be refused
    // and both checks would fail.
    void closeWithoutUnsavedEditorsDoesNotAsk()
    {
        UiTestKit kit;
        Workspace ws;
        const QString a = ws.write(QStringLiteral("a.txt"), "alpha\n");
        MainWindow window(VorlixApp::instance()->windowServices());
        window.show();
        QVERIFY(openEditor(window, a));
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::Cancel);
        QVERIFY(window.close());
        QVERIFY(!box->seen);
    }

    void failedSaveKeepsTheWindow()
    {
        UiTestKit kit;
        Workspace ws;
        const QString a = ws.write(QStringLiteral("a.txt"), "alpha\n");
        MainWindow window(VorlixApp::instance()->windowServices());
        window.show();
        FileEditorWidget *page = openEditor(window, a);
        QVERIFY(page);
        typeInto(page, QStringLiteral("typed\n"));
        // A folder took the file's place: the write cannot land, whoever runs the test.
        QVERIFY(QFile::remove(a));
        // The next save meets a directory where it expects a file, which even root cannot write
        // over.
        QVERIFY(QDir().mkdir(a));
        // The failure's box is awaited once the question is answered, so no answer meets the
        // wrong box.
        ModalRecord *failure = nullptr;
        ModalRecord *question = kit.answerNextMessageBox(
            QMessageBox::SaveAll, [&] { failure = kit.answerNextMessageBox(QMessageBox::Ok); });
        const bool closed = window.close();
        QVERIFY(question->seen);
        QVERIFY(failure && failure->seen);
        // Save All was a promise to keep the text. Since the write failed, the close is called off
        // and the page stays open and dirty, so nothing is lost.
        QVERIFY(!closed);
        QVERIFY(window.isVisible());
        QVERIFY(page->isDirty());
    }

    void restartToUpdateAsksFirst_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("restarts");
        QTest::newRow("cancel") << int(QMessageBox::Cancel) << false;
        QTest::newRow("save all") << int(QMessageBox::SaveAll) << true;
    }
    // The restart has to pass the same question as a close. The fake notes "restart" in its calls
    // instead of ending the program, so the test can go on afterwards.
    void restartToUpdateAsksFirst()
    {
        QFETCH(int, answer);
        QFETCH(bool, restarts);
        UiTestKit kit;
        auto *updates =
            static_cast<FakeUpdateService *>(kit.replace<UpdateService>(std::make_unique<FakeUpdateService>()));
        updates->setAvailableVersion(QStringLiteral("3.2.0"));
        updates->setRestartPossible(true);
        // Ready, with a version set and a restart possible, is the state in which the window has
        // an update to restart into.
        updates->setState(UpdateService::Ready);
        Workspace ws;
        const QString a = ws.write(QStringLiteral("a.txt"), "alpha\n");
        MainWindow window(VorlixApp::instance()->windowServices());
        window.show();
        FileEditorWidget *page = openEditor(window, a);
        typeInto(page, QStringLiteral("typed\n"));
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::StandardButton(answer));
        window.restartToUpdate();
        QVERIFY(box->seen);
        QVERIFY(box->text.contains(QStringLiteral("a.txt")));
        // Cancel must stop before the updater is called; Save All must write the file and then
        // call it.
        QCOMPARE(updates->calls.contains(QStringLiteral("restart")), restarts);
        QCOMPARE(readFile(a), restarts ? QByteArray("alpha\ntyped\n") : QByteArray("alpha\n"));
        // The fake updater did not quit: a later close asks again about what is unsaved then.
        typeInto(page, QStringLiteral("more\n"));
        ModalRecord *again = kit.answerNextMessageBox(QMessageBox::Cancel);
        // The page is dirty in both rows: after Cancel it holds both typed lines unsaved, after
        // Save All only the second. The earlier answer must not be remembered as leave to close.
        QVERIFY(!window.close());
        QVERIFY(again->seen);
    }

    // The button on the About page has to take the same road through the question and not call the
    // updater directly.
    void aboutPageRestartAsksFirst()
    {
        UiTestKit kit;
        auto *updates =
            static_cast<FakeUpdateService *>(kit.replace<UpdateService>(std::make_unique<FakeUpdateService>()));
        updates->setAvailableVersion(QStringLiteral("3.2.0"));
        updates->setRestartPossible(true);
        updates->setState(UpdateService::Ready);
        Workspace ws;
        const QString a = ws.write(QStringLiteral("a.txt"), "alpha\n");
        MainWindow window(VorlixApp::instance()->windowServices());
        window.show();
        typeInto(openEditor(window, a), QStringLiteral("typed\n"));
        auto *area = window.findChild<EditorArea *>();
        area->openAbout();
        // Looked up only after openAbout(), which is what puts the page into the editor area.
        auto *about = window.findChild<AboutPage *>();
        QVERIFY(about);
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::Cancel);
        AboutPageTestAccess::updateButton(*about)->click();
        QVERIFY(box->seen);
        QVERIFY(!updates->calls.contains(QStringLiteral("restart")));
        QVERIFY(window.isVisible());
    }

    void sessionEnd_data()
    {
        QTest::addColumn<bool>("mayAsk");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("goesOn");
        QTest::addColumn<bool>("kept");
        // NoButton, because no box may appear in this row: the text has to go into a record
        // instead.
        QTest::newRow("no leave to ask keeps a record") << false << int(QMessageBox::NoButton) << true << true;
        QTest::newRow("cancel stops the session's end") << true << int(QMessageBox::Cancel) << false << false;
        QTest::newRow("discard") << true << int(QMessageBox::Discard) << true << false;
    }
    // answerSessionEnd() gets told whether it may ask, and returns whether the session's end may
    // go on. Without leave to ask it must neither show a box nor save, only keep the text in a
    // record.
    void sessionEnd()
    {
        QFETCH(bool, mayAsk);
        QFETCH(int, answer);
        QFETCH(bool, goesOn);
        QFETCH(bool, kept);
        UiTestKit kit;
        Workspace ws;
        const QString a = ws.write(QStringLiteral("a.txt"), "alpha\n");
        MainWindow window(VorlixApp::instance()->windowServices());
        window.show();
        FileEditorWidget *page = openEditor(window, a);
        typeInto(page, QStringLiteral("typed\n"));
        // Arranged even where asking is not allowed, so that a box shown there would be noticed.
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::StandardButton(answer));
        QCOMPARE(window.answerSessionEnd(mayAsk), goesOn);
        QCOMPARE(box->seen, mayAsk);
        // Nothing was saved unasked.
        QCOMPARE(readFile(a), QByteArray("alpha\n"));
        const QList<UnsavedEditsRecovery::Record> records = takeRecords(workspace()->handle().uri());
        QCOMPARE(records.size(), kept ? 1 : 0);
        // The record holds the whole editor text, while the file still has only its first line.
        if (kept)
            QCOMPARE(records.first().edits.first().text, QStringLiteral("alpha\ntyped\n"));
        // After Cancel the session goes on and so does the window; the second close is of interest
        // only where the end was allowed.
        if (!goesOn)
            return;
        // The session's own close of the same text does not ask a second time.
        ModalRecord *second = kit.answerNextMessageBox(QMessageBox::Cancel);
        QVERIFY(window.close());
        QVERIFY(!second->seen);
        // The close must not change the outcome: one record where the text was kept, and none
        // after Discard.
        QCOMPARE(takeRecords(workspace()->handle().uri()).size(), kept ? 1 : 0);
    }

    void recoveryOffered_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("restored");
        QTest::addColumn<bool>("recordLeft");
        QTest::newRow("restore") << int(QMessageBox::Yes) << true << false;
        QTest::newRow("discard") << int(QMessageBox::Discard) << false << false;
        QTest::newRow("not now") << int(QMessageBox::Cancel) << false << true;
    }
    // Writes a record by hand as an earlier run would have left it, then starts a window on the
    // same workspace and answers its offer.
    void recoveryOffered()
    {
        QFETCH(int, answer);
        QFETCH(bool, restored);
        QFETCH(bool, recordLeft);
        UiTestKit kit;
        Workspace ws;
        const QString a = ws.write(QStringLiteral("a.txt"), "alpha\n");
        UnsavedEditsRecovery::Record record;
        // The window looks for records of the workspace it has open, so the record must carry that
        // very URI.
        record.workspaceUri = workspace()->handle().uri();
        // One file that exists and one that does not, so that a restore succeeds in part.
        record.edits = {{a, QStringLiteral("alpha\nrecovered\n")},
                        {ws.path(QStringLiteral("gone.txt")), QStringLiteral("nowhere to go\n")}};
        QVERIFY(UnsavedEditsRecovery::write(recoveryFolder(), &record));

        // The file that no longer exists is named once the others are restored.
        ModalRecord *leftover = nullptr;
        // The second box is expected only after Yes. Arranging it in the other rows would leave an
        // answer waiting for a box that never comes.
        ModalRecord *offer = kit.answerNextMessageBox(QMessageBox::StandardButton(answer), [&] {
            if (restored)
                leftover = kit.answerNextMessageBox(QMessageBox::Ok);
        });
        MainWindow window(VorlixApp::instance()->windowServices());
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(offer->seen, 10000);
        QVERIFY2(offer->text.contains(QStringLiteral("a.txt")), qPrintable(offer->text));
        auto *area = window.findChild<EditorArea *>();
        if (restored) {
            QVERIFY(leftover);
            QTRY_VERIFY_WITH_TIMEOUT(leftover->seen, 10000);
            QVERIFY2(leftover->text.contains(QStringLiteral("gone.txt")), qPrintable(leftover->text));
            // The page is found by the id made from the file's path, the same id an ordinary
            // opening gives it.
            auto *page = qobject_cast<FileEditorWidget *>(area->locatePage(EditorArea::filePageId(a)).widget());
            QVERIFY(page);
            QTRY_COMPARE(page->documentText(), QStringLiteral("alpha\nrecovered\n"));
            QVERIFY(page->isDirty());
            // Restoring fills the editor and marks it dirty; the file changes only when the user
            // saves.
            QCOMPARE(readFile(a), QByteArray("alpha\n"));
            // What could not be restored waits for the next start, alone.
            const QList<UnsavedEditsRecovery::Record> rest = takeRecords(record.workspaceUri);
            QCOMPARE(rest.size(), 1);
            QCOMPARE(rest.first().edits.size(), 1);
            QCOMPARE(rest.first().edits.first().text, QStringLiteral("nowhere to go\n"));
        } else {
            // Discard and Not Now look alike in the window, with no tab opened. They differ in the
            // folder: the record is gone after the first and still there after the second.
            QVERIFY(waitSettled());
            QVERIFY(!area->locatePage(EditorArea::filePageId(a)).valid());
            QCOMPARE(takeRecords(record.workspaceUri).size(), recordLeft ? 1 : 0);
        }
    }

    // A record of another workspace must be neither offered nor lost.
    void recoveryWaitsForItsWorkspace()
    {
        UiTestKit kit;
        UnsavedEditsRecovery::Record record;
        record.workspaceUri = QStringLiteral("file:///elsewhere/project");
        record.edits = {{QStringLiteral("/elsewhere/project/a.txt"), QStringLiteral("x")}};
        QVERIFY(UnsavedEditsRecovery::write(recoveryFolder(), &record));
        Workspace ws;
        // With Discard as the answer, an offer made by mistake would also delete the record, and
        // the last check would notice it.
        ModalRecord *offer = kit.answerNextMessageBox(QMessageBox::Discard);
        MainWindow window(VorlixApp::instance()->windowServices());
        window.show();
        // The look through the folder has ended and its answer was delivered.
        QVERIFY(waitSettled());
        QTest::qWait(100);
        QVERIFY(!offer->seen);
        QCOMPARE(takeRecords(record.workspaceUri).size(), 1);
    }

    void terminationSignal_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    // Sends a real signal to the test's own process while a forward runs and an editor is dirty.
    void terminationSignal()
    {
        QFETCH(int, signalNumber);
        UiTestKit kit;
        // A forward whose ssh child holds the listener itself, as a working one does.
        TestSupport::EnvGuard path("PATH", kFakeSshDir + ":/usr/bin:/bin");
        TestSupport::EnvGuard forward("FAKE_SSH_FORWARD", "1");
        Workspace ws;
        const QString a = ws.write(QStringLiteral("a.txt"), "alpha\n");
        MainWindow window(VorlixApp::instance()->windowServices());
        window.show();
        TerminationSignals signalWatch;
        // Has to hold before the signal is raised: without a handler in place, SIGTERM and SIGINT
        // end the test program itself.
        QVERIFY(signalWatch.isActive());
        // The signal reaches the window as an ordinary Qt signal, and endBySignal() then does the
        // closing.
        connect(&signalWatch, &TerminationSignals::received, &window, &MainWindow::endBySignal);
        SshHostConfig host;
        host.alias = host.hostName = QStringLiteral("box.example");
        host.user = QStringLiteral("dev");
        const SshPortForwardResult started =
            UiTestKit::app()->sshPortForwards()->start(host, 17300, 0, true, QStringLiteral("web"), false, 0);
        QVERIFY2(started.ok, qPrintable(started.message));
        // The port is taken from the result, and it must accept connections now, or its silence at
        // the end would prove nothing.
        const quint16 port = started.forward.localPort;
        QVERIFY(listens(port));
        FileEditorWidget *page = openEditor(window, a);
        typeInto(page, QStringLiteral("typed\n"));

        // No question: nobody may be there to answer it.
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::Cancel);
        // raise() returns 0 once the signal was delivered. The window closes later, from the event
        // loop, which is why the next check waits.
        QCOMPARE(::raise(signalNumber), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 10000);
        QVERIFY(!box->seen);
        // The child holds the listener itself, so a port that no longer accepts means that the
        // child has ended too.
        QTRY_VERIFY_WITH_TIMEOUT(!listens(port), 10000);
        QCOMPARE(UiTestKit::app()->sshPortForwards()->runningCount(), 0);
        QCOMPARE(readFile(a), QByteArray("alpha\n"));
        // The edits are not written to the file without being asked for; they wait in one record
        // with the file's path and the full text.
        const QList<UnsavedEditsRecovery::Record> records = takeRecords(workspace()->handle().uri());
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().edits.first().location.path, a);
        QCOMPARE(records.first().edits.first().text, QStringLiteral("alpha\ntyped\n"));
    }

    // The tunnel to a host's Local API: a real ssh -N -L through the loopback sshd to a
    // stand-in Local API, ended with the window.
    void terminationSignalStopsTheHostTunnel()
    {
        // Created before the kit and the window, so it is destroyed after them and the server
        // outlives the tunnel's client.
        TestSupport::SshdFixture sshd;
        // Where the fixture gives a reason why it cannot run here, the test is skipped with that
        // reason and does not fail.
        const QString reason = TestSupport::SshdFixture::skipReason(&sshd, false);
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
        FakeLocalApi api;
        QString error;
        QVERIFY2(api.start(&error), qPrintable(error));
        UiTestKit kit;
        MainWindow window(VorlixApp::instance()->windowServices());
        window.show();
        TerminationSignals signalWatch;
        connect(&signalWatch, &TerminationSignals::received, &window, &MainWindow::endBySignal);
        SshTunnelService *tunnels = UiTestKit::app()->sshTunnels();
        const SshTunnelHandshake opened =
            tunnels->open(sshd.keyTarget(), api.port(), QStringLiteral("host-token"), 0, false);
        QVERIFY2(opened.ok, qPrintable(opened.errorCode + ": " + opened.message));
        // Noted while the tunnel is open, to ask the system about this very process afterwards.
        const qint64 pid = SshTunnelServiceTestAccess::forwardPid(*tunnels);
        // Process and port are both seen working first; the same two are checked again once the
        // window has gone.
        QVERIFY(alive(pid));
        QVERIFY(listens(opened.localPort));

        QCOMPARE(::raise(SIGTERM), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 10000);
        // True only when the ssh process has ended and was reaped, since an unreaped child would
        // still be found.
        QTRY_VERIFY_WITH_TIMEOUT(!alive(pid), 10000);
        QVERIFY(!tunnels->isOpen());
        QVERIFY(!listens(opened.localPort));
    }

    // The signal arrives while close() is still waiting for an answer. The box has to go away by
    // itself, and the text is kept as if no question had been asked.
    void signalWhileTheQuestionShows()
    {
        UiTestKit kit;
        Workspace ws;
        const QString a = ws.write(QStringLiteral("a.txt"), "alpha\n");
        MainWindow window(VorlixApp::instance()->windowServices());
        window.show();
        TerminationSignals signalWatch;
        connect(&signalWatch, &TerminationSignals::received, &window, &MainWindow::endBySignal);
        FileEditorWidget *page = openEditor(window, a);
        typeInto(page, QStringLiteral("typed\n"));
        // The user looks at the question when the session sends SIGTERM; the box is left
        // for the signal to end.
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::NoButton, [] {
            ::raise(SIGTERM);
            (void)QTest::qWaitFor(
                [] {
                    // Runs the event loop inside the open box, for up to 10 s, until no visible
                    // modal widget is left. The result is dropped because the checks after close()
                    // decide the test.
                    QWidget *modal = QApplication::activeModalWidget();
                    return !modal || !modal->isVisible();
                },
                10000);
        });
        const bool closed = window.close();
        QVERIFY(box->seen);
        // The interrupted close must still report success: the signal ends the window, and the
        // unanswered question does not count as Cancel.
        QVERIFY(closed);
        QCOMPARE(readFile(a), QByteArray("alpha\n"));
        // Neither Save All nor Discard was chosen, so the file is unchanged and exactly one record
        // holds the typed text.
        QCOMPARE(takeRecords(workspace()->handle().uri()).size(), 1);
    }
};

VORLIX_UI_TEST_MAIN(TestWindowQuit)

#include "tst_window_quit.moc"
