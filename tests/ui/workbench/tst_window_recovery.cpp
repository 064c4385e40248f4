// Unsaved text that outlives a crash: the records a running window keeps a few seconds after
// the last keystroke (offered to nobody while it runs, back at the next start after a
// kill -9, gone once the file is saved), their expiry, a link planted at a record's name,
// restoring over a file that changed since the text was typed, the newest of two records
// restored whole, records offered only for the origin they name, a record given back under
// its own name, and the recording process told apart from a later one by its start.

#include "../editor/EditorTestKit.h"
#include "RecoveryTestKit.h"
#include "UiTestKit.h"

#include "agent/SkillsProvider.h"
#include "app/VorlixApp.h"
#include "ui/workbench/WindowServices.h"
#include "support/TestSupport.h"
#include "ui/editor/CodeEditorView.h"
#include "ui/documents/DocumentManager.h"
#include "ui/editor/EditorArea.h"
#include "ui/documents/EditorDocument.h"
#include "ui/editor/FileEditorWidget.h"
#include "ui/workbench/MainWindow.h"
#include "ui/documents/UnsavedEditsRecovery.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <cstdio>

#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace EditorTestKit;
using namespace RecoveryTestKit;

namespace {

const char *const kChildRoot = "VORLIX_RECOVERY_CHILD_ROOT";

// The version of a file that held `bytes`, as a record keeps it.
QJsonObject baseOf(const QByteArray &bytes)
{
    FileStat stat;
    stat.exists = true;
    stat.size = bytes.size();
    return DiskVersion::of(stat, bytes).toJson();
}

// A record file written as an older build did, without the time it was kept.
QString writeTimeless(const QString &name, const QString &uri, const QString &path, const QString &text)
{
    QDir().mkpath(recoveryFolder());
    const QJsonObject edit{{QStringLiteral("path"), path}, {QStringLiteral("text"), text}};
    const QJsonObject root{{QStringLiteral("format"), 1},
                           {QStringLiteral("workspace"), uri},
                           {QStringLiteral("edits"), QJsonArray{edit}}};
    return TestSupport::writeFile(QDir(recoveryFolder()).filePath(name), QJsonDocument(root).toJson());
}

bool setAge(const QString &path, int days)
{
    struct timeval times[2];
    times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - qint64(days) * 86400;
    times[0].tv_usec = times[1].tv_usec = 0;
    return ::utimes(QFile::encodeName(path).constData(), times) == 0;
}

QStringList recordFiles()
{
    return QDir(recoveryFolder()).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
}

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
        MainWindow window(VorlixApp::instance()->windowServices());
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
        MainWindow window(VorlixApp::instance()->windowServices());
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
        MainWindow window(VorlixApp::instance()->windowServices());
        window.show();
        FileEditorWidget *page = openEditor(window, a);
        QSignalSpy written(window.findChild<DocumentManager *>(), &DocumentManager::recoveryWritten);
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

    // A record without a time of its own (as an older build wrote some) ages by its file.
    void recordWithoutATimeExpires()
    {
        const QString uri = QStringLiteral("file:///work/timeless");
        const QString old = writeTimeless(QStringLiteral("edits-old.json"), uri, QStringLiteral("/work/timeless/a"),
                                          QStringLiteral("stale"));
        const QString fresh = writeTimeless(QStringLiteral("edits-fresh.json"), uri,
                                            QStringLiteral("/work/timeless/b"), QStringLiteral("fresh"));
        QVERIFY(setAge(old, UnsavedEditsRecovery::kExpiryDays + 1));
        QVERIFY(setAge(fresh, UnsavedEditsRecovery::kExpiryDays - 1));
        const QList<UnsavedEditsRecovery::Record> taken = takeRecords(uri);
        QCOMPARE(taken.size(), 1);
        QCOMPARE(taken.first().edits.first().text, QStringLiteral("fresh"));
        QVERIFY(!QFileInfo::exists(old));
    }

    // Whose record it is: a process that still runs keeps it; one that ended (also one whose
    // number a later process got, and a zombie whose parent has not collected it yet) leaves
    // it to the next window.
    void recorderStillRunning_data()
    {
        QTest::addColumn<QString>("process");
        QTest::addColumn<bool>("offered");
        QTest::newRow("this process") << "self" << false;
        QTest::newRow("the same number, started at another time") << "other start" << true;
        QTest::newRow("killed, not yet collected") << "zombie" << true;
    }
    void recorderStillRunning()
    {
        QFETCH(QString, process);
        QFETCH(bool, offered);
        UnsavedEditsRecovery::Record record;
        record.workspaceUri = QStringLiteral("file:///work/owner");
        record.edits = {{QStringLiteral("/work/owner/a.txt"), QStringLiteral("text")}};
        pid_t zombie = 0;
        if (process == QLatin1String("zombie")) {
            zombie = ::fork();
            if (zombie == 0)
                ::_exit(0);
            QVERIFY(zombie > 0);
            record.pid = zombie;
            record.pidStart = UnsavedEditsRecovery::processStart(zombie);
            // Dead and waiting for its parent: still there by number.
            QVERIFY(TestSupport::waitFor(
                [zombie] {
                    QFile stat(QStringLiteral("/proc/%1/stat").arg(zombie));
                    return stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z ");
                },
                10000));
            QCOMPARE(::kill(zombie, 0), 0);
        } else {
            record.pid = QCoreApplication::applicationPid();
            record.pidStart = UnsavedEditsRecovery::processStart(record.pid);
            QVERIFY(record.pidStart > 0);
            if (process == QLatin1String("other start"))
                record.pidStart += 1000;
        }
        QVERIFY(UnsavedEditsRecovery::write(recoveryFolder(), &record));
        QCOMPARE(takeRecords(record.workspaceUri).size(), offered ? 1 : 0);
        if (zombie > 0)
            ::waitpid(zombie, nullptr, 0);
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
        UnsavedEditsRecovery::Edit edit{DocumentLocation{QString(), record.workspaceUri, a},
                                        QStringLiteral("alpha\nmine\n"), DiskVersion::of(was, "alpha\n").toJson()};
        record.edits = {edit};
        QVERIFY(UnsavedEditsRecovery::write(recoveryFolder(), &record));
        ws.write(QStringLiteral("a.txt"), "beta, written later\n");

        ModalRecord *changed = nullptr;
        ModalRecord *offer = kit.answerNextMessageBox(QMessageBox::Yes, [&] {
            changed = kit.answerNextMessageBox(QMessageBox::StandardButton(answer));
        });
        MainWindow window(VorlixApp::instance()->windowServices());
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

    // Two records of one file: the newest is restored whole, its text with the version it
    // was typed on. The disk holding that version asks nothing; the disk holding the older
    // record's version is a change since the newest edits, and asks.
    void newestRecordRestoredWhole_data()
    {
        QTest::addColumn<QByteArray>("onDisk");
        QTest::addColumn<bool>("asked");
        QTest::newRow("disk as the newest edits found it") << QByteArray("beta\n") << false;
        QTest::newRow("disk as the older edits found it") << QByteArray("alpha\n") << true;
    }
    void newestRecordRestoredWhole()
    {
        QFETCH(QByteArray, onDisk);
        QFETCH(bool, asked);
        UiTestKit kit;
        Workspace ws;
        const QString a = ws.write(QStringLiteral("a.txt"), onDisk);
        const QString uri = workspace()->handle().uri();
        UnsavedEditsRecovery::Record older;
        older.workspaceUri = uri;
        older.savedAt = QDateTime::currentDateTimeUtc().addSecs(-120);
        older.edits = {{DocumentLocation{QString(), uri, a}, QStringLiteral("older text\n"), baseOf("alpha\n")}};
        QVERIFY(UnsavedEditsRecovery::write(recoveryFolder(), &older));
        UnsavedEditsRecovery::Record newer;
        newer.workspaceUri = uri;
        newer.savedAt = QDateTime::currentDateTimeUtc().addSecs(-60);
        newer.edits = {{DocumentLocation{QString(), uri, a}, QStringLiteral("newest text\n"), baseOf("beta\n")}};
        QVERIFY(UnsavedEditsRecovery::write(recoveryFolder(), &newer));

        ModalRecord *changed = nullptr;
        ModalRecord *offer = kit.answerNextMessageBox(QMessageBox::Yes, [&] {
            changed = kit.answerNextMessageBox(QMessageBox::Yes);
        });
        MainWindow window(VorlixApp::instance()->windowServices());
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(offer->seen, 10000);
        auto *area = window.findChild<EditorArea *>();
        QTRY_VERIFY_WITH_TIMEOUT(area->locatePage(EditorArea::filePageId(a)).valid(), 10000);
        auto *page = qobject_cast<FileEditorWidget *>(area->locatePage(EditorArea::filePageId(a)).widget());
        QTRY_COMPARE_WITH_TIMEOUT(page->documentText(), QStringLiteral("newest text\n"), 10000);
        QVERIFY(waitSettled());
        QVERIFY(changed);
        QCOMPARE(changed->seen, asked);
        QVERIFY(page->isDirty());
        QCOMPARE(readFile(a), onDisk);
        QVERIFY(takeRecords(uri).isEmpty());
    }

    // An edit is offered only for the origin it names and for files of that folder; the
    // others (a skill file of the user's too, which the editor opens by its own path) are
    // kept for their own folder, unoffered.
    void offeredOnlyForItsOrigin_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<bool>("offered");
        QTest::newRow("a file of the folder") << "inside" << true;
        QTest::newRow("recorded for another host") << "other host" << false;
        QTest::newRow("outside the folder") << "outside" << false;
        QTest::newRow("a skill file outside the folder") << "skill" << false;
    }
    void offeredOnlyForItsOrigin()
    {
        QFETCH(QString, which);
        QFETCH(bool, offered);
        UiTestKit kit;
        Workspace ws;
        const QString uri = workspace()->handle().uri();
        QTemporaryDir elsewhere;
        QString path = ws.write(QStringLiteral("a.txt"), "alpha\n");
        QString origin = uri;
        QString host;
        if (which == QLatin1String("other host")) {
            origin = QStringLiteral("ssh+otherbox://") + ws.root();
            host = QStringLiteral("otherbox");
        } else if (which == QLatin1String("outside")) {
            path = TestSupport::writeFile(elsewhere.filePath(QStringLiteral("b.txt")), "beta\n");
        } else if (which == QLatin1String("skill")) {
            path = SkillsProvider::userSkillsRoot() + QStringLiteral("/recovered/SKILL.md");
            QVERIFY(!TestSupport::writeFile(path, "# skill\n").isEmpty());
            path = QFileInfo(path).canonicalFilePath();
            QVERIFY(SkillsProvider::isTrustedSkillPath(path));
        }
        const QByteArray before = readFile(path);
        UnsavedEditsRecovery::Record record;
        record.workspaceUri = uri;
        record.edits = {{DocumentLocation{host, origin, path}, QStringLiteral("recovered\n"), QJsonObject()}};
        QVERIFY(UnsavedEditsRecovery::write(recoveryFolder(), &record));

        ModalRecord *offer = kit.answerNextMessageBox(QMessageBox::Yes);
        MainWindow window(VorlixApp::instance()->windowServices());
        window.show();
        if (offered) {
            QTRY_VERIFY_WITH_TIMEOUT(offer->seen, 10000);
            auto *area = window.findChild<EditorArea *>();
            QTRY_VERIFY_WITH_TIMEOUT(area->locatePage(EditorArea::filePageId(path)).valid(), 10000);
            auto *page = qobject_cast<FileEditorWidget *>(area->locatePage(EditorArea::filePageId(path)).widget());
            QTRY_COMPARE_WITH_TIMEOUT(page->documentText(), QStringLiteral("recovered\n"), 10000);
            QVERIFY(takeRecords(uri).isEmpty());
        } else {
            // The look through the folder has ended and its answer was delivered.
            QVERIFY(waitSettled());
            QCoreApplication::processEvents();
            QVERIFY(!offer->seen);
            const QList<UnsavedEditsRecovery::Record> kept = takeRecords(uri);
            QCOMPARE(kept.size(), 1);
            QCOMPARE(kept.first().edits.first().location.path, path);
        }
        QCOMPARE(readFile(path), before);
    }

    // Not Now gives the record back under a name of its own: this window's record (which a
    // process with the same number, as in a container, writes at the same name) takes its
    // place beside it, and both texts are kept.
    void notNowThenTypingKeepsBoth()
    {
        UiTestKit kit;
        Workspace ws;
        const QString a = ws.write(QStringLiteral("a.txt"), "alpha\n");
        const QString uri = workspace()->handle().uri();
        UnsavedEditsRecovery::Record earlier;
        earlier.workspaceUri = uri;
        earlier.pid = QCoreApplication::applicationPid();
        earlier.pidStart = UnsavedEditsRecovery::processStart(earlier.pid) + 1000;
        earlier.edits = {{DocumentLocation{QString(), uri, a}, QStringLiteral("the earlier process's text\n"),
                           QJsonObject()}};
        const QString live = UnsavedEditsRecovery::ownRecordPath(recoveryFolder(), uri);
        QVERIFY(UnsavedEditsRecovery::writeAt(live, &earlier));

        ModalRecord *offer = kit.answerNextMessageBox(QMessageBox::Cancel);
        MainWindow window(VorlixApp::instance()->windowServices());
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(offer->seen, 10000);
        QVERIFY(waitSettled());
        FileEditorWidget *page = openEditor(window, a);
        QVERIFY(page);
        QSignalSpy written(window.findChild<DocumentManager *>(), &DocumentManager::recoveryWritten);
        typeInto(page, QStringLiteral("typed now\n"));
        QVERIFY(written.wait(20000));
        const QStringList files = recordFiles();
        QCOMPARE(files.size(), 2);
        QByteArray all;
        for (const QString &name : files)
            all += readFile(QDir(recoveryFolder()).filePath(name));
        QVERIFY(all.contains("the earlier process's text\\n"));
        QVERIFY(all.contains("alpha\\ntyped now\\n"));
        QVERIFY(readFile(live).contains("typed now"));
    }
};

VORLIX_UI_TEST_MAIN(TestWindowRecovery)
#include "tst_window_recovery.moc"
