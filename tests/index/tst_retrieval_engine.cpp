// The retrieval engine over real folders and repositories: index folders and revisions, the
// chunk file, rebuilds, a rebuild held at a latch, grep candidates against rg, hybrid search.
#include "core/AppLog.h"
#include "index/RetrievalEngine.h"
#include "lsp/LspManager.h"
#include "support/WorkspaceFixture.h"
#include "workspace/WorkspaceService.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QSignalSpy>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/stat.h>

#include <thread>

using TestSupport::WorkspaceFixture;

namespace {

QString run(const QString &dir, const QString &program, const QStringList &args,
            const QByteArray &input = {})
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(program, args);
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString git(const QString &dir, const QStringList &args)
{
    return run(dir, QStringLiteral("git"),
               QStringList{"-c", "user.name=T", "-c", "user.email=t@e", "-c",
                           "commit.gpgsign=false"}
                   + args);
}

void initRepo(const QString &dir)
{
    git(dir, {"init", "-q", "-b", "main"});
    git(dir, {"add", "-A"});
    git(dir, {"commit", "-q", "--allow-empty", "-m", "first"});
}

int modeOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 0777);
}

// Holds every rebuild right after it takes the write lock, until released.
struct Latch
{
    QSemaphore entered;
    QSemaphore release;
    Latch()
    {
        RetrievalEngine::rebuildLockedHook = [this] {
            entered.release();
            release.acquire();
        };
    }
    ~Latch() { RetrievalEngine::rebuildLockedHook = nullptr; }
};

struct Opened
{
    WorkspaceFixture fixture;
    std::unique_ptr<RetrievalEngine> engine = std::make_unique<RetrievalEngine>();
    Opened()
    {
        fixture.workspace()->setRetrievalEngine(engine.get());
        engine->setWorkspace(fixture.workspace());
    }
};

QSet<QString> rgFiles(const QString &root, const QString &pattern)
{
    const QString out = run(root, QStringLiteral("rg"),
                            {"-l", "--hidden", "--no-ignore", "-g", "!.vorlix", "-g", "!.git",
                             "-e", pattern, "."});
    QSet<QString> files;
    for (QString line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1String("./")))
            line = line.mid(2);
        files.insert(line);
    }
    return files;
}

} // namespace

class RetrievalEngineTest : public QObject
{
    Q_OBJECT

private slots:
    void folders_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::newRow("no git") << "nogit";
        QTest::newRow("loose ref") << "loose";
        QTest::newRow("packed refs only") << "packed";
        QTest::newRow("worktree detached") << "worktree";
    }
    void folders()
    {
        QFETCH(QString, setup);
        QTemporaryDir dir;
        const QString root = dir.path() + "/repo";
        QVERIFY(QDir().mkpath(root));
        QString expected = QStringLiteral("nogit");
        QString expectedFolder = root + "/.vorlix/index/crepe/nogit";
        QString probe = root;
        if (setup != "nogit") {
            QVERIFY(WorkspaceFixture::writeFile(root + "/a.py", "x = 1\n"));
            initRepo(root);
            const QString sha = git(root, {"rev-parse", "HEAD"});
            QCOMPARE(sha.size(), 40);
            expected = sha;
            expectedFolder = root + "/.git/vorlix/crepe/" + sha;
            if (setup == "packed") {
                git(root, {"pack-refs", "--all"});
                expected = "nogit";
                expectedFolder = root + "/.git/vorlix/crepe/nogit";
            } else if (setup == "worktree") {
                probe = dir.path() + "/wt";
                git(root, {"worktree", "add", "-q", "--detach", probe});
                expectedFolder = probe + "/.vorlix/index/crepe/" + sha;
            }
        }
        const QString rev = RetrievalEngine::gitHeadSha(probe);
        QCOMPARE(rev, expected);
        QCOMPARE(RetrievalEngine::indexRoot(probe, rev, false), expectedFolder);
    }

    void remoteFolder()
    {
        const QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
        QCOMPARE(RetrievalEngine::indexRoot("/srv/app", "abc", true),
                 base + "/index/"
                     + QString::fromLatin1(QCryptographicHash::hash("/srv/app",
                                                                    QCryptographicHash::Sha1)
                                               .toHex()
                                               .left(20))
                     + "/abc");
    }

    void chunkFile_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("nextId");
        QTest::addColumn<int>("loaded");
        QTest::addColumn<int>("start");
        QTest::newRow("next 0, id 7")
            << QByteArray(R"({"next_id":0,"chunks":[{"id":7,"path":"a.py","start":2,"end":3}]})")
            << 8 << 1 << 2;
        QTest::newRow("next 50, ids to 9")
            << QByteArray(R"({"next_id":50,"chunks":[{"id":9,"path":"a.py","start":1,"end":1}]})")
            << 50 << 1 << 1;
        QTest::newRow("no start or end")
            << QByteArray(R"({"next_id":3,"chunks":[{"id":1,"path":"a.py"}]})") << 3 << 1 << 1;
        QTest::newRow("empty path and no id skipped")
            << QByteArray(R"({"next_id":3,"chunks":[{"id":1,"path":""},{"path":"b.py"}]})") << 3
            << 0 << 0;
        QTest::newRow("not json") << QByteArray("{{") << 1 << 0 << 0;
    }
    void chunkFile()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, nextId);
        QFETCH(int, loaded);
        QFETCH(int, start);
        QTemporaryDir dir;
        QVERIFY(WorkspaceFixture::writeFile(dir.filePath("chunks.json"), json));
        RetrievalEngine engine;
        engine.loadChunksLocked(dir.path());
        QCOMPARE(engine.nextChunkIdForTest(), nextId);
        const auto byPath = engine.chunkIdsByPathForTest();
        int count = 0;
        for (const auto &ids : byPath)
            count += ids.size();
        QCOMPARE(count, loaded);
        Q_UNUSED(start);
    }

    void rebuildIndexesTextFiles()
    {
        Opened o;
        o.fixture.write("a.py", "def alpha():\n    return 1\n");
        o.fixture.write("notes.TXT", "some notes\n");
        o.fixture.write("b.bin", "binary-ish\n");
        o.fixture.write("exact.txt", QByteArray(262144, 'a'));
        o.fixture.write("over.txt", QByteArray(262145, 'a'));
        QSignalSpy ready(o.engine.get(), &RetrievalEngine::indexReady);
        o.engine->rebuild();
        const auto byPath = o.engine->chunkIdsByPathForTest();
        QVERIFY(byPath.contains("a.py"));
        QVERIFY(byPath.contains("notes.TXT"));
        QVERIFY(byPath.contains("exact.txt"));
        QVERIFY(!byPath.contains("b.bin"));
        QVERIFY(!byPath.contains("over.txt"));
        QCOMPARE(ready.size(), 1);
        QCOMPARE(ready.first().first().toInt(), 3);
        const CodebaseIndexHint hint = o.fixture.workspace()->codebaseIndexHint();
        QVERIFY(hint.published && hint.ready);
        QCOMPARE(hint.indexedFiles, 3);

        // Saved privately, as the n-gram files are.
        const QString folder = o.fixture.root() + "/.vorlix/index/crepe/nogit";
        QCOMPARE(modeOf(folder + "/chunks.json"), 0600);
        QCOMPARE(modeOf(folder), 0700);
    }

    void emptyFolderEndsNotReady()
    {
        Opened o;
        QSignalSpy ready(o.engine.get(), &RetrievalEngine::indexReady);
        o.engine->rebuild();
        QCOMPARE(ready.size(), 1);
        QCOMPARE(ready.first().first().toInt(), 0);
        QVERIFY(!o.engine->ngramReady());
        QVERIFY(!o.fixture.workspace()->codebaseIndexHint().ready);
    }

    void hintAfterSetWorkspace()
    {
        WorkspaceFixture fixture;
        RetrievalEngine engine;
        engine.setWorkspace(fixture.workspace());
        const CodebaseIndexHint hint = fixture.workspace()->codebaseIndexHint();
        QVERIFY(hint.published);
        QVERIFY(!hint.ready);
        QCOMPARE(hint.indexedFiles, 0);
    }

    void reopenKeepsIdsAndDeletedFileGoes()
    {
        WorkspaceFixture fixture;
        fixture.write("a.py", "def alpha():\n    return 1\n");
        fixture.write("b.py", "def beta():\n    return 2\n");
        QHash<QString, QList<int>> first;
        {
            RetrievalEngine engine;
            engine.setWorkspace(fixture.workspace());
            engine.rebuild();
            first = engine.chunkIdsByPathForTest();
        }
        QVERIFY(QFile::remove(fixture.path("b.py")));
        RetrievalEngine engine;
        engine.setWorkspace(fixture.workspace());
        engine.rebuild();
        const auto second = engine.chunkIdsByPathForTest();
        QCOMPARE(second.value("a.py"), first.value("a.py"));
        QVERIFY(!second.contains("b.py"));
    }

    void savedIndexReuse_data()
    {
        QTest::addColumn<bool>("truncate");
        QTest::newRow("intact keeps the saved ids") << false;
        QTest::newRow("truncated postings chunk afresh") << true;
    }
    void savedIndexReuse()
    {
        QFETCH(bool, truncate);
        WorkspaceFixture fixture;
        fixture.write("a.py", "def alpha():\n    return 1\n");
        {
            RetrievalEngine engine;
            engine.setWorkspace(fixture.workspace());
            engine.rebuild();
        }
        // Saved ids moved well above what a fresh build hands out.
        const QString folder = fixture.root() + "/.vorlix/index/crepe/nogit";
        QFile chunksFile(folder + "/chunks.json");
        QVERIFY(chunksFile.open(QIODevice::ReadOnly));
        QJsonObject top = QJsonDocument::fromJson(chunksFile.readAll()).object();
        chunksFile.close();
        QJsonArray shifted;
        QList<int> savedIds;
        for (const QJsonValue &v : top.value("chunks").toArray()) {
            QJsonObject o = v.toObject();
            o["id"] = o["id"].toInt() + 50;
            savedIds << o["id"].toInt();
            shifted.append(o);
        }
        top["chunks"] = shifted;
        top["next_id"] = 100;
        QVERIFY(WorkspaceFixture::writeFile(folder + "/chunks.json", QJsonDocument(top).toJson()));
        if (truncate) {
            QFile f(folder + "/postings.bin");
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.resize(f.size() / 2));
        }
        RetrievalEngine engine;
        engine.setWorkspace(fixture.workspace());
        QSignalSpy log(AppLog::instance(), &AppLog::lineAppended);
        engine.rebuild();
        int warnings = 0;
        for (const QList<QVariant> &line : std::as_const(log))
            warnings += line.at(1).toString().contains(folder) ? 1 : 0;
        QList<int> ids = engine.chunkIdsByPathForTest().value("a.py");
        std::sort(ids.begin(), ids.end());
        std::sort(savedIds.begin(), savedIds.end());
        QVERIFY(!ids.isEmpty());
        if (truncate) {
            QVERIFY(ids.first() < 50);
            QCOMPARE(warnings, 1);
        } else {
            QCOMPARE(ids, savedIds);
            QCOMPARE(warnings, 0);
        }
    }

    void checkoutUsesItsOwnFolder()
    {
        WorkspaceFixture fixture;
        const QString root = fixture.root();
        fixture.write("a.py", "x = 1\n");
        initRepo(root);
        const QString first = git(root, {"rev-parse", "HEAD"});
        RetrievalEngine engine;
        engine.setWorkspace(fixture.workspace());
        engine.rebuild();
        QCOMPARE(engine.ngramRevision(), first);
        fixture.write("a.py", "x = 2\n");
        git(root, {"commit", "-q", "-am", "second"});
        const QString second = git(root, {"rev-parse", "HEAD"});
        engine.rebuild();
        QCOMPARE(engine.ngramRevision(), second);
        QVERIFY(QFileInfo::exists(root + "/.git/vorlix/crepe/" + first + "/chunks.json"));
        QVERIFY(QFileInfo::exists(root + "/.git/vorlix/crepe/" + second + "/chunks.json"));
    }

    void extraFolderPrefix()
    {
        WorkspaceFixture fixture;
        QVERIFY(WorkspaceFixture::writeFile(fixture.outsidePath("docs/x.md"), "# docs\n"));
        QVERIFY(WorkspaceFixture::writeFile(fixture.outsidePath("lib/y.md"), "# lib\n"));
        QVERIFY(fixture.workspace()->addExtraFolder(fixture.outsidePath("lib")));
        QVERIFY(fixture.workspace()->addExtraFolder(fixture.outsidePath("docs")));
        RetrievalEngine engine;
        engine.setWorkspace(fixture.workspace());
        engine.rebuild();
        QVERIFY(engine.chunkIdsByPathForTest().contains("@extra/docs/x.md"));
        QVERIFY(engine.chunkIdsByPathForTest().contains("@extra/lib/y.md"));
    }

    void history_data()
    {
        QTest::addColumn<int>("commits");
        QTest::addColumn<bool>("slowGit");
        QTest::addColumn<int>("lines");
        QTest::newRow("85 commits give 80 lines") << 85 << false << 80;
        QTest::newRow("no commits") << 0 << false << 0;
        QTest::newRow("git that sleeps") << 1 << true << 0;
    }
    void history()
    {
        QFETCH(int, commits);
        QFETCH(bool, slowGit);
        QFETCH(int, lines);
        WorkspaceFixture fixture;
        const QString root = fixture.root();
        fixture.write("a.py", "x = 1\n");
        git(root, {"init", "-q", "-b", "main"});
        for (int i = 0; i < commits; ++i)
            git(root, {"commit", "-q", "--allow-empty", "-m", QString("change %1").arg(i)});
        const QByteArray path = qgetenv("PATH");
        QTemporaryDir bin;
        if (slowGit) {
            QVERIFY(WorkspaceFixture::writeFile(bin.filePath("git"), "#!/bin/sh\nsleep 5\n"));
            QFile::setPermissions(bin.filePath("git"),
                                  QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            qputenv("PATH", bin.path().toLocal8Bit() + ":" + path);
        }
        RetrievalEngine engine;
        engine.setWorkspace(fixture.workspace());
        engine.rebuild();
        qputenv("PATH", path);
        const QString folder = RetrievalEngine::indexRoot(root, engine.ngramRevision(), false);
        QFile f(folder + "/chunks.json");
        QVERIFY(f.open(QIODevice::ReadOnly));
        QString text;
        for (const QJsonValue &v : QJsonDocument::fromJson(f.readAll())["chunks"].toArray()) {
            if (v["path"].toString() == ".git/HISTORY")
                text += v["text"].toString() + "\n";
        }
        const QStringList got = text.split('\n', Qt::SkipEmptyParts);
        QVERIFY(got.size() >= lines);
        QCOMPARE(engine.chunkIdsByPathForTest().contains(".git/HISTORY"), lines > 0);
        if (lines > 0) {
            QSet<QString> distinct(got.cbegin(), got.cend());
            QCOMPARE(distinct.size(), lines);
            QVERIFY(QRegularExpression("^[0-9a-f]{7,} change \\d+$").match(got.first()).hasMatch());
        }
    }

    void lspStatusWithoutServerKeepsSymbols()
    {
        WorkspaceFixture fixture;
        LspManager lsp(fixture.workspace());
        RetrievalEngine engine;
        engine.setLspManager(&lsp);
        engine.setLspManager(&lsp);
        const QList<LspWorkspaceSymbol> cached{{"alpha", {}, {}, "a.py", 12, 1, 1}};
        engine.setWorkspaceSymbols(cached);
        emit lsp.statusChanged();
        QCOMPARE(engine.symbolRefreshRuns(), 1);
        QCOMPARE(engine.workspaceSymbols().size(), 1);
        QCOMPARE(engine.workspaceSymbols().first().name, QStringLiteral("alpha"));
    }

    void historyRunsNoSignatureProgram()
    {
        WorkspaceFixture fixture;
        const QString root = fixture.root();
        fixture.write("a.py", "x = 1\n");
        initRepo(root);
        const QString marker = root + "/../gpg-ran";
        const QString script = root + "/../fake-gpg.sh";
        QVERIFY(WorkspaceFixture::writeFile(script, "#!/bin/sh\ntouch \"$(dirname \"$0\")/gpg-ran\"\nexit 1\n"));
        QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                          | QFileDevice::WriteOwner);
        git(root, {"config", "log.showSignature", "true"});
        git(root, {"config", "gpg.program", QFileInfo(script).absoluteFilePath()});
        // A commit carrying a signature header, written by hand.
        const QString tree = git(root, {"rev-parse", "HEAD^{tree}"});
        const QString parent = git(root, {"rev-parse", "HEAD"});
        const QByteArray body = "tree " + tree.toUtf8() + "\nparent " + parent.toUtf8()
            + "\nauthor T <t@e> 1700000000 +0000\ncommitter T <t@e> 1700000000 +0000\n"
              "gpgsig -----BEGIN PGP SIGNATURE-----\n \n -----END PGP SIGNATURE-----\n\nsigned\n";
        const QString signedSha =
            run(root, "git", {"hash-object", "-w", "-t", "commit", "--stdin"}, body);
        QCOMPARE(signedSha.size(), 40);
        git(root, {"update-ref", "refs/heads/main", signedSha});

        RetrievalEngine engine;
        engine.setWorkspace(fixture.workspace());
        engine.rebuild();
        QVERIFY(engine.chunkIdsByPathForTest().contains(".git/HISTORY"));
        QVERIFY(!QFileInfo::exists(marker));
        run(root, "git", {"log", "-n", "1"});
        QVERIFY(QFileInfo::exists(marker));
    }

    void busyReadersAnswerAtOnce()
    {
        Opened o;
        o.fixture.write("a.py", "needle = 1\n");
        o.engine->rebuild();
        QVERIFY(o.engine->ngramReady());
        o.engine->setWorkspaceSymbols({LspWorkspaceSymbol{"needle", {}, {}, "a.py", 0, 1, 1}});
        Latch latch;
        o.engine->scheduleRebuild();
        QVERIFY(QTest::qWaitFor([&] { return latch.entered.available() > 0; }, 10000));
        QVERIFY(!o.engine->ngramReady());
        QCOMPARE(o.engine->indexedFileCount(), 0);
        QVERIFY(!o.engine->grepCandidates("needle", false).has_value());
        QVERIFY(o.engine->grepOverlayPaths().isEmpty());
        QVERIFY(o.engine->hybridSearch("needle", 5).isEmpty());
        QVERIFY(o.engine->ignoreMatcher().ignores(".git/config", false));
        // The GUI-thread operations never wait for the held rebuild.
        o.engine->noteFileChanged(o.fixture.path("a.py"));
        o.engine->onWatchDebounce();
        o.engine->setWorkspaceSymbols({});
        QVERIFY(o.engine->workspaceSymbols().isEmpty());
        QCOMPARE(latch.entered.available(), 1);
        latch.release.release();
        QVERIFY(QTest::qWaitFor([&] { return o.engine->completionRuns() == 1; }, 10000));
        QVERIFY(o.engine->ngramReady());
    }

    void twoSchedulesRunOneJob()
    {
        Opened o;
        o.fixture.write("a.py", "x = 1\n");
        o.engine->scheduleRebuild();
        o.engine->scheduleRebuild();
        QVERIFY(QTest::qWaitFor([&] { return o.engine->completionRuns() == 1; }, 10000));
        QTest::qWait(50);
        QCOMPARE(o.engine->rebuildRuns(), 1);
    }

    void rebuildDropsRunningJobsCompletion()
    {
        Opened o;
        o.fixture.write("a.py", "x = 1\n");
        auto latch = std::make_unique<Latch>();
        o.engine->scheduleRebuild();
        QVERIFY(QTest::qWaitFor([&] { return latch->entered.available() > 0; }, 10000));
        latch->entered.acquire();
        std::thread releaser([&] {
            QThread::msleep(100);
            latch->release.release(2);
        });
        const int armsBefore = o.engine->armRuns();
        o.engine->rebuild();
        releaser.join();
        QCoreApplication::processEvents();
        QTest::qWait(50);
        QCOMPARE(o.engine->rebuildRuns(), 2);
        QCOMPARE(o.engine->completionRuns(), 0);
        QCOMPARE(o.engine->armRuns(), armsBefore + 1);
    }

    void destroyMidRebuildWaits()
    {
        Opened o;
        o.fixture.write("a.py", "x = 1\n");
        Latch latch;
        o.engine->scheduleRebuild();
        QVERIFY(QTest::qWaitFor([&] { return latch.entered.available() > 0; }, 10000));
        std::thread releaser([&] {
            QThread::msleep(100);
            latch.release.release();
        });
        QSignalSpy ready(o.engine.get(), &RetrievalEngine::indexReady);
        o.engine.reset();
        // The held rebuild ran to its end before the engine went; its completion never runs.
        QCOMPARE(ready.size(), 1);
        releaser.join();
        QCoreApplication::processEvents();
    }

    void applyFileRows()
    {
        Opened o;
        o.fixture.write("a.py", "def alpha():\n    return 1\n");
        o.engine->rebuild();
        const QList<int> ids = o.engine->chunkIdsByPathForTest().value("a.py");
        const QByteArray same = o.fixture.read("a.py");
        QVERIFY(!o.engine->applyFileLocked("a.py", same, false));
        QCOMPARE(o.engine->chunkIdsByPathForTest().value("a.py"), ids);
        QVERIFY(o.engine->applyFileLocked("a.py", same, true));
        QVERIFY(o.engine->chunkIdsByPathForTest().value("a.py") != ids);
        QVERIFY(o.engine->grepOverlayPaths().contains("a.py"));
        QVERIFY(o.engine->applyFileLocked("a.py", QByteArray("x\0y", 3), true));
        QVERIFY(!o.engine->chunkIdsByPathForTest().contains("a.py"));
    }

    void gitRefsRebuildAtOnce()
    {
        Opened o;
        o.fixture.write("a.py", "x = 1\n");
        o.engine->noteFileChanged(o.fixture.root() + "/.git/HEAD");
        o.engine->noteFileChanged(o.fixture.root() + "/.git/refs/heads/main");
        QCOMPARE(o.engine->pendingCount(), 0);
        o.engine->noteFileChanged(o.fixture.root() + "/.git/index");
        QCOMPARE(o.engine->pendingCount(), 1);
    }

    void thirtyChangesScheduleOneRebuild()
    {
        Opened o;
        for (int i = 0; i < 30; ++i)
            o.fixture.write(QString("f%1.py").arg(i), "x = 1\n");
        o.engine->rebuild();
        const int runs = o.engine->rebuildRuns();
        for (int i = 0; i < 30; ++i)
            o.engine->noteFileChanged(o.fixture.path(QString("f%1.py").arg(i)));
        o.engine->onWatchDebounce();
        QCOMPARE(o.engine->pendingCount(), 0);
        QVERIFY(o.engine->grepOverlayPaths().isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return o.engine->rebuildRuns() == runs + 1; }, 10000));
    }

    void grepCandidatesMissNothing()
    {
        Opened o;
        const QString root = o.fixture.root();
        for (int i = 0; i < 40; ++i)
            o.fixture.write(QString("d%1/f%2.cpp").arg(i % 4).arg(i),
                            i % 3 ? QByteArray("int other;\n") : QByteArray("int needle;\n"));
        o.fixture.write("top.py", "plain = 1\n");
        o.engine->rebuild();
        const auto check = [&](const char *step) {
            o.engine->flush();
            const auto candidates = o.engine->grepCandidates("needle", false);
            if (!candidates)
                return;
            QSet<QString> ours = *candidates;
            ours.unite(o.engine->grepOverlayPaths());
            const QSet<QString> truth = rgFiles(root, "needle");
            QVERIFY2(truth.size() > 0, step);
            for (const QString &file : truth)
                QVERIFY2(ours.contains(file), qPrintable(QString("%1: %2").arg(step, file)));
        };
        check("after rebuild");
        QVERIFY(o.engine->grepCandidates("needle", false).has_value());

        run(root, "sh", {"-c", "printf 'needle\\n' >> d1/f1.cpp"});
        check("append");
        run(root, "python3",
            {"-c", "import os; fd=os.open('d2/f2.cpp', os.O_WRONLY|os.O_TRUNC); "
                   "os.write(fd, b'int needle2;\\n'); os.close(fd)"});
        check("in-place rewrite");
        run(root, "sh", {"-c", "printf 'needle = 2\\n' > .top.tmp && mv .top.tmp top.py"});
        check("root atomic save");
        o.fixture.write("Makefile", "needle:\n");
        o.fixture.write("d0/conf.xml", "<needle/>\n");
        o.engine->noteFileChanged(root);
        o.engine->noteFileChanged(root + "/d0");
        QVERIFY(!o.engine->grepCandidates("needle", false).has_value());
        check("new Makefile and xml");
        QVERIFY(o.engine->grepCandidates("needle", false).has_value());
        o.fixture.write("d3/f3.cpp", QByteArray(262200, 'x') + "needle\n");
        check("grown past the size limit");
    }

    void overCapGivesNoAnswer()
    {
        Opened o;
        for (int i = 0; i < 12010; ++i)
            o.fixture.write(QString("d%1/f%2.txt").arg(i % 50).arg(i), "a\n");
        QSignalSpy progress(o.engine.get(), &RetrievalEngine::indexProgress);
        o.engine->rebuild();
        QCOMPARE(o.engine->indexedFileCount(), 12000);
        QCOMPARE(progress.size(), 60);
        QVERIFY(!o.engine->grepCandidates("needle", false).has_value());
    }

    void hybridLimitZeroAndPrefix()
    {
        Opened o;
        for (int i = 0; i < 30; ++i)
            o.fixture.write(QString("other/needle%1.py").arg(i),
                            QString("def needle%1():\n    return 1\n").arg(i).toUtf8());
        for (int i = 0; i < 5; ++i)
            o.fixture.write(QString("src/s%1.py").arg(i),
                            QString("def needle_src%1():\n    return 1\n").arg(i).toUtf8());
        o.engine->rebuild();
        QVERIFY(o.engine->hybridSearch("needle", 0).isEmpty());
        const QList<CodebaseHit> hits = o.engine->hybridSearch("needle", 5, {"src/"});
        QCOMPARE(hits.size(), 5);
        for (const CodebaseHit &hit : hits)
            QVERIFY2(hit.path.startsWith("src/"), qPrintable(hit.path));
    }
};

QTEST_MAIN(RetrievalEngineTest)
#include "tst_retrieval_engine.moc"
