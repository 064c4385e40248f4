// Unsaved text that outlives a crash: the records a running window keeps a few seconds after
// the last keystroke (offered to nobody while it runs, back at the next start after a
// kill -9, gone once the file is saved), their expiry, a link planted at a record's name, and
// restoring over a file that changed since the text was typed.

#include "../editor/EditorTestKit.h"
#include "RecoveryTestKit.h"
#include "UiTestKit.h"

#include "app/VorlixApp.h"
#include "support/TestSupport.h"
#include "ui/editor/CodeEditorView.h"
#include "ui/editor/DocumentManager.h"
#include "ui/editor/EditorArea.h"
#include "ui/editor/EditorDocument.h"
#include "ui/editor/FileEditorWidget.h"
#include "ui/workbench/MainWindow.h"
#include "ui/editor/UnsavedEditsRecovery.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <cstdio>

#include <signal.h>

using namespace EditorTestKit;
using namespace RecoveryTestKit;

namespace {

const char *const kChildRoot = "VORLIX_RECOVERY_CHILD_ROOT";

} // namespace

class TestWindowRecovery : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        if (qEnvironmentVariableIsEmpty(kChildRoot))
            QDir(recoveryFolder()).removeRecursively();
    }
    void cleanup() { QThreadPool::globalInstance()->waitForDone(5000); }

    // Run by crashAfterTyping in a process of its own: opens the folder's file, types and
    // says so, then waits to be killed.
    void typingChild()
    {
        const QString root = qEnvironmentVariable(kChildRoot);
        if (root.isEmpty())
            QSKIP("only run as the child of crashAfterTyping");
        UiTestKit kit;
        QVERIFY(workspace()->open(root).ok);
        MainWindow window;
        window.show();
        FileEditorWidget *page = openEditor(window, root + QStringLiteral("/a.txt"));
        QVERIFY(page);
        typeInto(page, QStringLiteral("typed before the crash\n"));
        std::fputs("typed\n", stdout);
        std::fflush(stdout);
        for (int i = 0; i < 600; ++i)
            QTest::qWait(100);
        QFAIL("not killed");
    }

    // kill -9 three seconds after the typing stopped: the next start offers the text back.
    void crashAfterTyping()
    {
        Workspace ws;
        const QString a = ws.write(QStringLiteral("a.txt"), "alpha\n");
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildRoot), ws.root());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("typingChild")});
        QVERIFY(child.waitForStarted(10000));
        QByteArray out;
        QVERIFY(TestSupport::waitFor(
            [&] {
                child.waitForReadyRead(50);
                out += child.readAllStandardOutput();
                return out.contains("typed\n") || child.state() == QProcess::NotRunning;
            },
            60000));
        QVERIFY2(out.contains("typed\n"), out.constData());
        QTest::qWait(3000);
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(readFile(a), QByteArray("alpha\n"));

        UiTestKit kit;
        ModalRecord *offer = kit.answerNextMessageBox(QMessageBox::Yes);
        MainWindow window;
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(offer->seen, 10000);
        QVERIFY2(offer->text.contains(QStringLiteral("a.txt")), qPrintable(offer->text));
        auto *area = window.findChild<EditorArea *>();
        QTRY_VERIFY_WITH_TIMEOUT(area->locatePage(EditorArea::filePageId(a)).valid(), 10000);
        auto *page = qobject_cast<FileEditorWidget *>(area->locatePage(EditorArea::filePageId(a)).widget());
        QTRY_COMPARE_WITH_TIMEOUT(page->documentText(), QStringLiteral("alpha\ntyped before the crash\n"), 10000);
        QVERIFY(page->isDirty());
    }

    // A running window's record is its own; it goes once the file is saved.
    void recordFollowsTheEditor()
    {
        UiTestKit kit;
        Workspace ws;
        const QString a = ws.write(QStringLiteral("a.txt"), "alpha\n");
        MainWindow window;
        window.show();
        FileEditorWidget *page = openEditor(window, a);
        QSignalSpy written(DocumentManager::instance(), &DocumentManager::recoveryWritten);
        typeInto(page, QStringLiteral("one\n"));
        QVERIFY(written.wait(10000));
        const QString own = UnsavedEditsRecovery::ownRecordPath(recoveryFolder(), workspace()->handle().uri());
        QVERIFY(QFileInfo(own).isFile());
        QVERIFY(readFile(own).contains("alpha\\none\\n"));
        QCOMPARE(QFileInfo(own).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        // Nobody else takes it while this window runs.
        QVERIFY(takeRecords(workspace()->handle().uri()).isEmpty());

        written.clear();
        QSignalSpy saved(page, &FileEditorWidget::saved);
        QVERIFY(page->save());
        QVERIFY(saved.wait(10000));
        QVERIFY(written.wait(10000));
        QVERIFY(!QFileInfo::exists(own));
    }

    void oldRecordsExpire()
    {
        UnsavedEditsRecovery::Record record;
        record.workspaceUri = QStringLiteral("file:///work/old");
        record.savedAt = QDateTime::currentDateTimeUtc().addDays(-(UnsavedEditsRecovery::kExpiryDays + 1));
        record.edits = {{QStringLiteral("/work/old/a.txt"), QStringLiteral("stale")}};
        QVERIFY(UnsavedEditsRecovery::write(recoveryFolder(), &record));
        UnsavedEditsRecovery::Record fresh = record;
        fresh.savedAt = QDateTime::currentDateTimeUtc().addDays(-(UnsavedEditsRecovery::kExpiryDays - 1));
        QVERIFY(UnsavedEditsRecovery::write(recoveryFolder(), &fresh));
        const QList<UnsavedEditsRecovery::Record> taken = takeRecords(record.workspaceUri);
        QCOMPARE(taken.size(), 1);
        QCOMPARE(taken.first().savedAt.date(), fresh.savedAt.date());
        QVERIFY(!QFileInfo::exists(record.file));
    }

    // A link planted at the record's name is replaced, never written through.
    void plantedLinkIsNotFollowed()
    {
        QTemporaryDir elsewhere;
        const QString victim = elsewhere.filePath(QStringLiteral("victim.txt"));
        QVERIFY(!TestSupport::writeFile(victim, "keep me\n").isEmpty());
        const QString uri = QStringLiteral("file:///work/linked");
        const QString name = UnsavedEditsRecovery::ownRecordPath(recoveryFolder(), uri);
        QVERIFY(QDir().mkpath(recoveryFolder()));
        QVERIFY(QFile::link(victim, name));
        UnsavedEditsRecovery::Record record;
        record.workspaceUri = uri;
        record.edits = {{QStringLiteral("/work/linked/a.txt"), QStringLiteral("text")}};
        QVERIFY(UnsavedEditsRecovery::writeAt(name, &record));
        QCOMPARE(readFile(victim), QByteArray("keep me\n"));
        QVERIFY(!QFileInfo(name).isSymLink());
        QVERIFY(readFile(name).contains("\"text\""));
        // A folder that is a link is not written into at all.
        QVERIFY(QDir(recoveryFolder()).removeRecursively());
        QVERIFY(QFile::link(elsewhere.path(), recoveryFolder()));
        QVERIFY(!UnsavedEditsRecovery::writeAt(name, &record));
        QVERIFY(QFile::remove(recoveryFolder()));
        QCOMPARE(QDir(elsewhere.path()).entryList(QDir::Files), QStringList{QStringLiteral("victim.txt")});
    }

    // The file changed since the text was typed on it: restoring asks first.
    void restoreOverAChangedFileAsks_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("restored");
        QTest::newRow("restore") << int(QMessageBox::Yes) << true;
        QTest::newRow("discard") << int(QMessageBox::Discard) << false;
    }
    void restoreOverAChangedFileAsks()
    {
        QFETCH(int, answer);
        QFETCH(bool, restored);
        UiTestKit kit;
        Workspace ws;
        const QString a = ws.write(QStringLiteral("a.txt"), "alpha\n");
        UnsavedEditsRecovery::Record record;
        record.workspaceUri = workspace()->handle().uri();
        FileStat was;
        was.exists = true;
        was.size = 6;
        UnsavedEditsRecovery::Edit edit{a, QStringLiteral("alpha\nmine\n"), record.workspaceUri, QString(),
                                        DiskVersion::of(was, "alpha\n").toJson()};
        record.edits = {edit};
        QVERIFY(UnsavedEditsRecovery::write(recoveryFolder(), &record));
        ws.write(QStringLiteral("a.txt"), "beta, written later\n");

        ModalRecord *changed = nullptr;
        ModalRecord *offer = kit.answerNextMessageBox(QMessageBox::Yes, [&] {
            changed = kit.answerNextMessageBox(QMessageBox::StandardButton(answer));
        });
        MainWindow window;
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(offer->seen, 10000);
        QVERIFY(changed);
        QTRY_VERIFY_WITH_TIMEOUT(changed->seen, 10000);
        QVERIFY2(changed->text.contains(QStringLiteral("changed on disk")), qPrintable(changed->text));
        auto *area = window.findChild<EditorArea *>();
        auto *page = qobject_cast<FileEditorWidget *>(area->locatePage(EditorArea::filePageId(a)).widget());
        QVERIFY(page);
        QTRY_COMPARE_WITH_TIMEOUT(page->documentText(),
                                  restored ? QStringLiteral("alpha\nmine\n") : QStringLiteral("beta, written later\n"),
                                  10000);
        QCOMPARE(page->isDirty(), restored);
        QCOMPARE(readFile(a), QByteArray("beta, written later\n"));
    }
};

VORLIX_UI_TEST_MAIN(TestWindowRecovery)
#include "tst_window_recovery.moc"
