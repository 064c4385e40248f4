// The document of an open file on its own, without a page: it loads, is edited, saves, and
// tells what another writer did to the file meanwhile; the answer taken (overwrite, reload,
// cancel) leaves the disk as it says. One document per file, whichever way it is opened, and
// one dirty flag that the tab, the quit question and recovery all read.

#include "AreaTestKit.h"
#include "EditorTestKit.h"
#include "SaveRoundKit.h"

#include "fakes/FakeFileBackend.h"
#include "ui/documents/DocumentPool.h"
#include "workspace/WorkspaceHandle.h"

#include "ui/documents/DocumentManager.h"
#include "ui/documents/EditorDocument.h"
#include "ui/documents/UnsavedEditsRecovery.h"

#include <QMutex>
#include <QScopeGuard>
#include <QTextCursor>
#include <QWaitCondition>
#include <QTextDocument>

#include <optional>

#include <sys/time.h>

using namespace EditorTestKit;

namespace {

enum class Outside { Nothing, Touch, Rewrite, SameSizeOtherBytes, Remove, ReplaceByLink, FolderByLink };
enum class Answer { None, Overwrite, Reload, Cancel };

bool setMtime(const QString &path, const QDateTime &when)
{
    struct timeval times[2];
    times[0].tv_sec = times[1].tv_sec = when.toSecsSinceEpoch();
    times[0].tv_usec = times[1].tv_usec = (when.toMSecsSinceEpoch() % 1000) * 1000;
    return ::utimes(QFile::encodeName(path).constData(), times) == 0;
}

// Holds a document as a page would.
struct Holder
{
    QObject owner;
    EditorDocument *document = nullptr;
    explicit Holder(const QString &path)
    {
        document = EditorTestKit::documents()->open(path, &owner);
        if (!document->wasLoaded())
            document->load();
    }
    bool loaded() const
    {
        return TestSupport::waitFor([this] { return !document->isLoading(); }, 20000);
    }
    void type(const QString &text) const
    {
        QTextCursor cursor(document->textDocument());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text);
    }
    std::optional<EditorDocument::SaveOutcome> save(bool overwrite) const
    {
        std::optional<EditorDocument::SaveOutcome> outcome;
        document->save(document->encodedText(), overwrite,
                       [&outcome](const EditorDocument::SaveOutcome &o) { outcome = o; });
        TestSupport::waitFor([&outcome] { return outcome.has_value(); }, 20000);
        return outcome;
    }
};

// A host whose reads wait until they are let go: a stalled connection.
struct Stall
{
    QMutex mutex;
    QWaitCondition released;
    bool open = false;   // guarded by mutex
    int waiting = 0;     // guarded by mutex
    void letGo()
    {
        QMutexLocker lock(&mutex);
        open = true;
        released.wakeAll();
    }
    int waitingNow()
    {
        QMutexLocker lock(&mutex);
        return waiting;
    }
};

class StalledHost : public FakeFileBackend
{
public:
    explicit StalledHost(std::shared_ptr<Stall> stall)
        : m_stall(std::move(stall))
    {
    }
    FileIoResult read(const QString &path, qint64 offset, qint64 maxBytes) const override
    {
        {
            QMutexLocker lock(&m_stall->mutex);
            ++m_stall->waiting;
            while (!m_stall->open)
                m_stall->released.wait(&m_stall->mutex);
            --m_stall->waiting;
        }
        return FakeFileBackend::read(path, offset, maxBytes);
    }

private:
    std::shared_ptr<Stall> m_stall;
};

} // namespace

Q_DECLARE_METATYPE(Outside)
Q_DECLARE_METATYPE(Answer)
Q_DECLARE_METATYPE(DiskChange)

class TestEditorDocument : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { QVERIFY(waitSettled()); }

    void changedOnDisk_data()
    {
        QTest::addColumn<Outside>("outside");
        QTest::addColumn<DiskChange>("found");
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<QByteArray>("onDisk"); // empty: no file there
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("dirty");
        const QByteArray mine = "base\nmine";
        const QByteArray theirs = "theirs, longer\n";
        const QByteArray same = "BASE\n"; // as long as "base\n"
        QTest::newRow("unchanged: saved") << Outside::Nothing << DiskChange::None << Answer::None << mine
                                          << QString::fromUtf8(mine) << false;
        QTest::newRow("touch alone: saved unasked") << Outside::Touch << DiskChange::None << Answer::None << mine
                                                    << QString::fromUtf8(mine) << false;
        QTest::newRow("other writer: overwrite") << Outside::Rewrite << DiskChange::Changed << Answer::Overwrite
                                                 << mine << QString::fromUtf8(mine) << false;
        QTest::newRow("other writer: reload") << Outside::Rewrite << DiskChange::Changed << Answer::Reload << theirs
                                              << QString::fromUtf8(theirs) << false;
        QTest::newRow("other writer: cancel") << Outside::Rewrite << DiskChange::Changed << Answer::Cancel << theirs
                                              << QString::fromUtf8(mine) << true;
        QTest::newRow("same size other bytes, time put back: overwrite")
            << Outside::SameSizeOtherBytes << DiskChange::Changed << Answer::Overwrite << mine
            << QString::fromUtf8(mine) << false;
        QTest::newRow("same size other bytes, time put back: reload")
            << Outside::SameSizeOtherBytes << DiskChange::Changed << Answer::Reload << same << QString::fromUtf8(same)
            << false;
        QTest::newRow("removed: written again") << Outside::Remove << DiskChange::Removed << Answer::Overwrite << mine
                                                << QString::fromUtf8(mine) << false;
        QTest::newRow("removed: cancel") << Outside::Remove << DiskChange::Removed << Answer::Cancel << QByteArray()
                                         << QString::fromUtf8(mine) << true;
        QTest::newRow("replaced by a link: refused") << Outside::ReplaceByLink << DiskChange::Link << Answer::None
                                                     << QByteArray("elsewhere\n") << QString::fromUtf8(mine) << true;
        QTest::newRow("a folder on the way replaced by a link: refused")
            << Outside::FolderByLink << DiskChange::Refused << Answer::None << QByteArray("outside\n")
            << QString::fromUtf8(mine) << true;
    }
    void changedOnDisk()
    {
        QFETCH(Outside, outside);
        QFETCH(DiskChange, found);
        QFETCH(Answer, answer);
        QFETCH(QByteArray, onDisk);
        QFETCH(QString, text);
        QFETCH(bool, dirty);
        Workspace ws;
        const QString path = ws.write(QStringLiteral("sub/notes.txt"), "base\n");
        const QString other = ws.write(QStringLiteral("other.txt"), "elsewhere\n");
        QTemporaryDir away;
        TestSupport::writeFile(away.filePath(QStringLiteral("notes.txt")), "outside\n");
        Holder held(path);
        QVERIFY(held.loaded());
        EditorDocument *document = held.document;
        QVERIFY(document->isEditable());
        QCOMPARE(document->text(), QStringLiteral("base\n"));
        held.type(QStringLiteral("mine"));
        QVERIFY(document->isDirty());

        const DiskVersion read = document->diskVersion();
        switch (outside) {
        case Outside::Nothing:
            break;
        case Outside::Touch:
            QVERIFY(setMtime(path, read.modified.addSecs(30)));
            break;
        case Outside::Rewrite:
            ws.write(QStringLiteral("sub/notes.txt"), "theirs, longer\n");
            break;
        case Outside::SameSizeOtherBytes:
            ws.write(QStringLiteral("sub/notes.txt"), "BASE\n");
            QVERIFY(setMtime(path, read.modified));
            break;
        case Outside::Remove:
            QVERIFY(QFile::remove(path));
            break;
        case Outside::ReplaceByLink:
            QVERIFY(QFile::remove(path));
            QVERIFY(QFile::link(other, path));
            break;
        case Outside::FolderByLink:
            QVERIFY(QDir(ws.path(QStringLiteral("sub"))).removeRecursively());
            QVERIFY(QFile::link(away.path(), ws.path(QStringLiteral("sub"))));
            break;
        }

        std::optional<EditorDocument::SaveOutcome> outcome = held.save(false);
        QVERIFY(outcome);
        QCOMPARE(outcome->ok, found == DiskChange::None);
        QCOMPARE(outcome->change, found);
        if (answer == Answer::Overwrite) {
            outcome = held.save(true);
            QVERIFY(outcome && outcome->ok);
        } else if (answer == Answer::Reload) {
            document->load();
            QVERIFY(held.loaded());
        }
        QVERIFY(waitSettled());
        QCOMPARE(document->text(), text);
        QCOMPARE(document->isDirty(), dirty);
        QCOMPARE(readFile(path), onDisk);
        QCOMPARE(QFileInfo::exists(path), !onDisk.isEmpty());
        // A refused save wrote nowhere: not through the link, not outside the folder.
        QCOMPARE(readFile(other), QByteArray("elsewhere\n"));
        QCOMPARE(readFile(away.filePath(QStringLiteral("notes.txt"))), QByteArray("outside\n"));
        // What the document holds now is what the disk holds: a look finds nothing to tell.
        if (!dirty)
            QCOMPARE(document->io().compare(document->diskVersion(), nullptr, nullptr), DiskChange::None);
    }

    // A save that takes the file past the size the editor opens records a version the next
    // look reads back whole: unchanged, and only touched after a touch.
    void saveBeyondTheLimitStaysUnchanged()
    {
        Workspace ws;
        const QString path = ws.write(QStringLiteral("big.txt"), "small\n");
        Holder held(path);
        QVERIFY(held.loaded());
        QByteArray big;
        while (big.size() < 2097152 + 9)
            big += "a line of the big file\n";
        big.truncate(2097152 + 9);
        QVERIFY(held.document->restoreText(QString::fromUtf8(big)));
        const std::optional<EditorDocument::SaveOutcome> outcome = held.save(false);
        QVERIFY(outcome && outcome->ok);
        QCOMPARE(readFile(path), big);
        const DiskVersion saved = held.document->diskVersion();
        QCOMPARE(saved.size, big.size());
        QCOMPARE(held.document->io().compare(saved, nullptr, nullptr), DiskChange::None);
        QVERIFY(setMtime(path, saved.modified.addSecs(30)));
        QCOMPARE(held.document->io().compare(saved, nullptr, nullptr), DiskChange::Touched);
    }

    // The explorer, a search hit and a chat link spell the path their own way; it is one
    // document, and the tab mark, the quit question (the manager's dirty documents) and the
    // recovery record agree through typing, undoing to the saved text and redoing.
    void oneDocumentPerFile()
    {
        UiTestKit kit;
        QDir(UnsavedEditsRecovery::defaultFolder()).removeRecursively();
        Workspace ws;
        const QString path = ws.write(QStringLiteral("src/a.txt"), "alpha\n");
        EditorArea area(windowServices(), documents());
        area.resize(900, 600);
        area.show();
        FileEditorWidget *page = AreaTestKit::openFileLoaded(area, path);
        QVERIFY(page);
        area.openFileAt(ws.root() + QStringLiteral("/./src/a.txt"), 1, 3);
        area.openFileAt(ws.root() + QStringLiteral("//src/../src/a.txt"), 1, 1);
        QObject other;
        EditorDocument *opened = documents()->open(ws.root() + QStringLiteral("/src//a.txt"), &other);
        QCOMPARE(opened, page->document());
        int pages = 0;
        for (EditorTabWidget *group : area.allGroups())
            for (int i = 0; i < group->count(); ++i)
                pages += qobject_cast<FileEditorWidget *>(group->widget(i)) ? 1 : 0;
        QCOMPARE(pages, 1);
        int ofTheFile = 0;
        for (EditorDocument *document : documents()->documents())
            ofTheFile += fileBackendClean(document->path()) == path ? 1 : 0;
        QCOMPARE(ofTheFile, 1);

        const QString record = UnsavedEditsRecovery::ownRecordPath(UnsavedEditsRecovery::defaultFolder(),
                                                                   workspace()->handle().uri());
        const auto tabDirty = [&area, path] {
            const EditorArea::TabLoc loc = area.locatePage(EditorArea::filePageId(path));
            return loc.bar()->isTabDirty(loc.index);
        };
        const auto agree = [&](bool dirty) {
            QSignalSpy written(documents(), &DocumentManager::recoveryWritten);
            if (!written.wait(20000))
                return QStringLiteral("no recovery write");
            if (tabDirty() != dirty)
                return QStringLiteral("tab mark");
            if (documents()->dirtyDocuments().contains(page->document()) != dirty)
                return QStringLiteral("quit question");
            if (QFileInfo::exists(record) != dirty)
                return QStringLiteral("recovery record");
            return QString();
        };
        CodeEditorView *view = viewOf(page);
        view->moveCursor(QTextCursor::End);
        view->insertPlainText(QStringLiteral("typed\n"));
        QCOMPARE(agree(true), QString());
        QVERIFY(readFile(record).contains("alpha\\ntyped\\n"));
        view->undo();
        QCOMPARE(page->documentText(), QStringLiteral("alpha\n"));
        QCOMPARE(agree(false), QString());
        view->redo();
        QCOMPARE(agree(true), QString());
    }

    // Which folder a file was opened in tells one file from another only on a host: a file
    // of this machine opened by its own path and again once its folder is open is one
    // document; a host's file opened in a folder and again in another folder of that host
    // is another (the first one's folder is closed, its text waits for it).
    void sameFileInAnotherFolder_data()
    {
        QTest::addColumn<bool>("host");
        QTest::newRow("this machine: by its own path, then in its folder") << false;
        QTest::newRow("a host: in one folder, then in its subfolder") << true;
    }
    void sameFileInAnotherFolder()
    {
        QFETCH(bool, host);
        Workspace ws;
        QString file = ws.write(QStringLiteral("sub/a.txt"), "alpha\n");
        QString firstFolder;
        QString secondFolder;
        const auto openOnHost = [&file](const QString &folder) {
            auto *backend = new FakeFileBackend(workspace());
            backend->setRemote(true);
            backend->addEntry(folder, true);
            backend->addFile(file, "alpha\n");
            return workspace()->openSsh(WorkspaceHandle::parse(QStringLiteral("ssh+box://") + folder), backend).ok;
        };
        if (host) {
            firstFolder = QStringLiteral("/home/dev/both-%1").arg(QCoreApplication::applicationPid());
            secondFolder = firstFolder + QStringLiteral("/sub");
            file = secondFolder + QStringLiteral("/a.txt");
            QVERIFY(openOnHost(firstFolder));
        } else {
            workspace()->close();
        }
        Holder first(file);
        QVERIFY(first.loaded());
        QCOMPARE(first.document->location().folderUri, host ? workspace()->handle().uri() : QString());

        if (host)
            QVERIFY(openOnHost(secondFolder));
        else
            QVERIFY(workspace()->open(ws.root()).ok);
        Holder second(file);
        QVERIFY(second.loaded());
        QCOMPARE(second.document == first.document, !host);
        QCOMPARE(first.document->hasOrigin(), !host);
        QCOMPARE(second.document->text(), QStringLiteral("alpha\n"));
        QVERIFY(waitSettled());
        workspace()->close();
    }

    // Reads of a host that stall, more of them than there are cores or threads for a host's
    // files, hold no save of this machine's files and no recovery record.
    void localSaveWhileHostReadsStall()
    {
        QDir(UnsavedEditsRecovery::defaultFolder()).removeRecursively();
        Workspace ws;
        const QString local = ws.write(QStringLiteral("local.txt"), "local\n");
        const QString uri = workspace()->handle().uri();
        Holder mine(local);
        QVERIFY(mine.loaded());
        QVERIFY(!mine.document->location().isRemote());

        auto stall = std::make_shared<Stall>();
        const auto letGo = qScopeGuard([stall] { stall->letGo(); });
        const QString folder = QStringLiteral("/home/dev/stalled-%1").arg(QCoreApplication::applicationPid());
        auto *host = new StalledHost(stall);
        host->setRemote(true);
        host->addEntry(folder, true);
        QList<std::shared_ptr<Holder>> remote;
        QVERIFY(workspace()->openSsh(WorkspaceHandle::parse(QStringLiteral("ssh+box://") + folder), host).ok);
        const int stalled = 2 * qMax(4, QThread::idealThreadCount());
        for (int i = 0; i < stalled; ++i) {
            const QString file = folder + QStringLiteral("/f%1.txt").arg(i);
            host->addEntry(file, false);
            host->setFileContent(file, "remote\n");
            remote.append(std::make_shared<Holder>(file));
        }
        QVERIFY(TestSupport::waitFor([&] { return stall->waitingNow() >= 4; }, 20000));

        mine.type(QStringLiteral("typed\n"));
        QSignalSpy written(documents(), &DocumentManager::recoveryWritten);
        QVERIFY(written.wait(20000));
        QVERIFY(QFileInfo::exists(UnsavedEditsRecovery::ownRecordPath(UnsavedEditsRecovery::defaultFolder(), uri)));
        const std::optional<EditorDocument::SaveOutcome> outcome = mine.save(false);
        QVERIFY(outcome && outcome->ok);
        QCOMPARE(readFile(local), QByteArray("local\ntyped\n"));
        for (const std::shared_ptr<Holder> &held : std::as_const(remote))
            QVERIFY(held->document->isLoading());

        stall->letGo();
        for (const std::shared_ptr<Holder> &held : std::as_const(remote)) {
            QVERIFY(held->loaded());
            QCOMPARE(held->document->text(), QStringLiteral("remote\n"));
        }
        remote.clear();
        QVERIFY(DocumentPool::waitForDone(20000));
        workspace()->close();
    }

    // Type, save, type, save with no wait for the first save: the saves land in order, each
    // compares with what the one before wrote, and the document is clean only while the disk
    // holds its text. On this machine's disk and on a host that answers each request after
    // 100 ms, the saves 50, 150 and 400 ms apart (with 100 ms answers, a save of the host
    // takes 400 ms: the next one is asked for while it runs).
    void savesLandInOrder_data()
    {
        QTest::addColumn<bool>("host");
        QTest::addColumn<int>("gapMs");
        QTest::newRow("this machine, no wait") << false << 0;
        QTest::newRow("this machine, 50 ms apart") << false << 50;
        QTest::newRow("slow host, 50 ms apart") << true << 50;
        QTest::newRow("slow host, 150 ms apart") << true << 150;
        QTest::newRow("slow host, 400 ms apart") << true << 400;
    }
    void savesLandInOrder()
    {
        QFETCH(bool, host);
        QFETCH(int, gapMs);
        SaveRoundKit::RoundFile file;
        QVERIFY(file.open(host, QStringLiteral("rounds"), "start\n"));
        auto held = std::make_unique<Holder>(file.path);
        QVERIFY(held->loaded());
        QCOMPARE(held->document->location().isRemote(), host);
        auto faults = std::make_shared<QStringList>();
        SaveRoundKit::Road road;
        road.document = held->document;
        road.type = [document = held->document](const QString &line) {
            QTextCursor cursor(document->textDocument());
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(line + QLatin1Char('\n'));
        };
        road.save = [document = held->document, faults] {
            document->save(document->encodedText(), false, [faults](const EditorDocument::SaveOutcome &outcome) {
                // A found change is what the page would ask about.
                if (!outcome.ok && !outcome.stale)
                    *faults << QStringLiteral("save not written (change %1): %2")
                                   .arg(int(outcome.change))
                                   .arg(outcome.error);
            });
        };
        road.onDisk = [&file] { return file.onDisk(); };
        const QStringList found = SaveRoundKit::runRounds(road, gapMs, 40, faults);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
        QVERIFY(held->document->text().endsWith(QStringLiteral("second 39\n")));
    }

    // The first part of a file too large to edit ends on a whole character when no line
    // break comes first.
    void firstPartEndsOnACharacter_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("part");
        QTest::newRow("after the last line break") << QByteArray("one\ntwo\nthr") << QByteArray("one\ntwo\n");
        QTest::newRow("ascii, no break") << QByteArray("abcdef") << QByteArray("abcdef");
        QTest::newRow("cut inside a 3-byte character") << QByteArray("ab\xe2\x82\xac\xe2\x82")
                                                       << QByteArray("ab\xe2\x82\xac");
        QTest::newRow("cut after its lead byte") << QByteArray("\xe2\x82\xac\xe2") << QByteArray("\xe2\x82\xac");
        QTest::newRow("a whole 4-byte character") << QByteArray("a\xf0\x9f\x98\x80") << QByteArray("a\xf0\x9f\x98\x80");
        QTest::newRow("cut inside a 4-byte character") << QByteArray("a\xf0\x9f\x98") << QByteArray("a");
    }
    void firstPartEndsOnACharacter()
    {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, part);
        QCOMPARE(EditorDocument::firstPartOf(data), part);
    }
};

VORLIX_UI_TEST_MAIN(TestEditorDocument)
#include "tst_editor_document.moc"
