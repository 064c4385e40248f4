// The retrieval engine as a whole: index folders and revisions, the chunk file, wiring, the
// symbol cache, and rebuilds held at a latch.
#include "RetrievalTestKit.h"
#include "support/TestSupport.h"

#include <atomic>

using namespace RetrievalTestKit;
using TestSupport::WorkspaceFixture;

// A Latch that exists while a rebuild runs holds it: "entered" counts the rebuilds that have
// arrived, and each unit given to "release" lets one go on. Tests wait on "entered" before they
// act, so they know that the rebuild is under way, and use run counters to tell which steps took
// place.
class RetrievalEngineTest : public QObject
{
    Q_OBJECT

private slots:
    // Covers where HEAD's commit can be found and where the index folder then goes: inside .git
    // when that is a folder, otherwise under .vorlix in the workspace itself.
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
            // The full 40-digit hash names the folder, so a shortened one would lead to a
            // different place.
            QCOMPARE(sha.size(), 40);
            expected = sha;
            expectedFolder = root + "/.git/vorlix/crepe/" + sha;
            // Packing moves the branch's hash out of its own ref file into packed-refs. gitHeadSha
            // then answers "nogit", but the folder stays inside .git because that choice depends
            // on the path, not on the revision.
            if (setup == "packed") {
                git(root, {"pack-refs", "--all"});
                expected = "nogit";
                expectedFolder = root + "/.git/vorlix/crepe/nogit";
            } else if (setup == "worktree") {
                // In a linked worktree .git is a file, so nothing can be stored beneath it and the
                // index goes to the worktree's .vorlix folder. The detached HEAD holds the hash
                // directly.
                probe = dir.path() + "/wt";
                git(root, {"worktree", "add", "-q", "--detach", probe});
                expectedFolder = probe + "/.vorlix/index/crepe/" + sha;
            }
        }
        const QString rev = RetrievalEngine::gitHeadSha(probe);
        QCOMPARE(rev, expected);
        QCOMPARE(RetrievalEngine::indexRoot(probe, rev, false), expectedFolder);
    }

    // A remote path can't hold a local index, so the folder lies in the application's data
    // location. The first 20 hex digits of the path's SHA-1 keep workspaces apart, and the
    // revision separates commits.
    void remoteFolder()
    {
        const QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
        const QString revision(40, 'c');
        QCOMPARE(RetrievalEngine::indexRoot("/srv/app", revision, true),
                 base + "/index/"
                     + QString::fromLatin1(QCryptographicHash::hash("/srv/app",
                                                                    QCryptographicHash::Sha1)
                                               .toHex()
                                               .left(20))
                     + "/" + revision);
    }

    // The next id is the larger of the stored one and the highest loaded id plus one, so new
    // chunks never reuse an id: 0 with id 7 gives 8, and 50 with id 9 stays 50. A missing start or
    // end becomes 1 independently of the other, so start 5 without an end gives 5 and 1.
    // Unreadable JSON leaves no chunks and next id 1.
    void chunkFile_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("nextId");
        QTest::addColumn<int>("loaded");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::newRow("next 0, id 7")
            << QByteArray(R"({"next_id":0,"chunks":[{"id":7,"path":"a.py","start":2,"end":3}]})")
            << 8 << 1 << 2 << 3;
        QTest::newRow("next 50, ids to 9")
            << QByteArray(R"({"next_id":50,"chunks":[{"id":9,"path":"a.py","start":4,"end":6}]})")
            << 50 << 1 << 4 << 6;
        QTest::newRow("no start or end")
            << QByteArray(R"({"next_id":3,"chunks":[{"id":1,"path":"a.py"}]})") << 3 << 1 << 1
            << 1;
        QTest::newRow("no end")
            << QByteArray(R"({"next_id":3,"chunks":[{"id":1,"path":"a.py","start":5}]})") << 3
            << 1 << 5 << 1;
        QTest::newRow("empty path and no id skipped")
            << QByteArray(R"({"next_id":3,"chunks":[{"id":1,"path":""},{"path":"b.py"}]})") << 3
            << 0 << 0 << 0;
        QTest::newRow("not json") << QByteArray("{{") << 1 << 0 << 0 << 0;
    }
    void chunkFile()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, nextId);
        QFETCH(int, loaded);
        QFETCH(int, start);
        QFETCH(int, end);
        QTemporaryDir dir;
        QVERIFY(WorkspaceFixture::writeFile(dir.filePath("chunks.json"), json));
        RetrievalEngine engine(TestSupport::looseWatch());
        engine.loadChunksLocked(dir.path());
        QCOMPARE(RetrievalEngineTestAccess::nextChunkId(engine), nextId);
        const auto byPath = RetrievalEngineTestAccess::chunkIdsByPath(engine);
        int count = 0;
        // Counts ids over all paths, so a skipped entry shows up as a lower total whichever path
        // it named.
        for (const auto &ids : byPath)
            count += ids.size();
        QCOMPARE(count, loaded);
        if (loaded == 0)
            return;
        // The loaded chunk is searchable: the path boost of "a.py" finds it with its lines.
        const QList<CodebaseHit> hits = engine.hybridSearch("a.py", 5);
        QCOMPARE(hits.size(), 1);
        QCOMPARE(hits.first().startLine, start);
        QCOMPARE(hits.first().endLine, end);
    }

    void hintAfterSetWorkspace()
    {
        WorkspaceFixture fixture;
        RetrievalEngine engine(*fixture.workspace()->workspaceWatch());
        engine.setWorkspace(fixture.workspace());
        const CodebaseIndexHint hint = fixture.workspace()->codebaseIndexHint();
        QVERIFY(hint.published);
        QVERIFY(!hint.ready);
        QCOMPARE(hint.indexedFiles, 0);

        // The same pointer again publishes nothing and connects nothing twice.
        CodebaseIndexHint marked;
        // 42 is a marker: had the second setWorkspace published a hint, it would have replaced
        // this number.
        marked.indexedFiles = 42;
        fixture.workspace()->setCodebaseIndexHint(marked);
        engine.setWorkspace(fixture.workspace());
        QCOMPARE(fixture.workspace()->codebaseIndexHint().indexedFiles, 42);
    }

    void lspStatusWithoutServerKeepsSymbols()
    {
        WorkspaceFixture fixture;
        LspManager lsp(fixture.workspace());
        RetrievalEngine engine(TestSupport::looseWatch());
        engine.setLspManager(&lsp);
        // The repeated call must not connect again, or the single status change below would count
        // two refreshes.
        engine.setLspManager(&lsp);
        const QList<LspWorkspaceSymbol> cached{{"alpha", {}, {}, "a.py", 12, 1, 1}};
        engine.setWorkspaceSymbols(cached);
        // No server is running, so the refresh has no symbols to offer. It must leave the cached
        // ones alone rather than replace them with an empty list.
        emit lsp.statusChanged();
        QCOMPARE(engine.symbolRefreshRuns(), 1);
        QCOMPARE(engine.workspaceSymbols().size(), 1);
        QCOMPARE(engine.workspaceSymbols().first().name, QStringLiteral("alpha"));
    }

    // While a rebuild runs beside the index it replaces, that index answers: the status says
    // building with the files it holds, searches find them, and grep reads the tree whole
    // until the rebuild knows what changed. Nothing on the engine's thread waits for it.
    void oldIndexAnswersWhileRebuilding()
    {
        Opened o;
        o.fixture.write("a.py", "needle = 1\n");
        o.engine->rebuild();
        QVERIFY(o.engine->ngramReady());
        o.engine->setWorkspaceSymbols({LspWorkspaceSymbol{"needle", {}, {}, "a.py", 0, 1, 1}});
        // Created only after the first rebuild has finished, so that one isn't held and there is
        // an index to answer from.
        Latch latch;
        o.engine->scheduleRebuild();
        QVERIFY(QTest::qWaitFor([&] { return latch.entered.available() > 0; }, 10000));
        QVERIFY(o.engine->ngramReady());
        QCOMPARE(o.engine->indexedFileCount(), 1);
        // nullopt makes grep read all files. Candidates from the old index could leave out a file
        // that changed since it was built.
        QVERIFY(!o.engine->grepCandidates("needle", false).has_value());
        QVERIFY(!o.engine->hybridSearch("needle", 5).isEmpty());
        QVERIFY(o.engine->ignoreMatcher().ignores(".git/config", false));
        const CodebaseIndexHint building = o.fixture.workspace()->codebaseIndexHint();
        QCOMPARE(building.state(), QStringLiteral("building"));
        QVERIFY(building.ready);
        QCOMPARE(building.indexedFiles, 1);
        // The GUI-thread operations never wait for the held rebuild; should one block, the
        // watchdog lets the rebuild go and the test fails instead of hanging.
        std::atomic<bool> done{false};
        std::atomic<bool> timedOut{false};
        // Waits up to 200 times 50 ms, about ten seconds, and stops early once done is set.
        std::thread watchdog([&] {
            for (int i = 0; i < 200 && !done.load(); ++i)
                QThread::msleep(50);
            if (!done.load()) {
                timedOut = true;
                latch.release.release();
            }
        });
        o.engine->noteFileChanged(o.fixture.path("a.py"));
        o.engine->onWatchDebounce();
        o.engine->setWorkspaceSymbols({});
        // Kept in a variable because a failing QVERIFY would return while the watchdog is still
        // joinable, and destroying such a std::thread ends the process.
        const bool symbolsEmpty = o.engine->workspaceSymbols().isEmpty();
        done = true;
        watchdog.join();
        QVERIFY(!timedOut.load());
        QVERIFY(symbolsEmpty);
        // Nothing here takes from "entered", so 1 means that the change note and the debounce did
        // not start a second rebuild beside the held one.
        QCOMPARE(latch.entered.available(), 1);
        latch.release.release();
        QVERIFY(QTest::qWaitFor([&] { return o.engine->completionRuns() == 1; }, 10000));
        QVERIFY(o.engine->ngramReady());
        QCOMPARE(o.fixture.workspace()->codebaseIndexHint().state(), QStringLiteral("ready"));
        QVERIFY(o.engine->grepCandidates("needle", false).has_value());
    }

    // A rebuild beside an index says how far it got, of how many, and keeps counting the
    // files of the index that answers; once done, the new one's count.
    void rebuildSaysHowFarItGot()
    {
        Opened o;
        // QByteArray has no arg(), hence the replace. Each of the first 450 files gets its own
        // content.
        for (int i = 0; i < 450; ++i)
            o.fixture.write(QString("d%1/f%2.py").arg(i % 9).arg(i), QByteArray("x = %1\n").replace("%1", QByteArray::number(i)));
        o.engine->rebuild();
        QCOMPARE(o.engine->indexedFileCount(), 450);
        for (int i = 450; i < 500; ++i)
            o.fixture.write(QString("d%1/f%2.py").arg(i % 9).arg(i), "y = 2\n");
        QList<CodebaseIndexHint> seen;
        // The direct connection reads the hint at the moment of the signal. A queued one would run
        // after rebuild() returned and see only the final state. Connecting after the first
        // rebuild keeps that one's progress out of the list.
        connect(o.engine.get(), &RetrievalEngine::indexProgress, o.engine.get(),
                [&] { seen << o.fixture.workspace()->codebaseIndexHint(); }, Qt::DirectConnection);
        o.engine->rebuild();
        // Progress comes after each 200 files, so 500 files give signals at 200 and 400. The last
        // 100 end in the ready hint instead.
        QCOMPARE(seen.size(), 2);
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(seen[i].state(), QStringLiteral("building"));
            QCOMPARE(seen[i].indexedFiles, 450);
            QCOMPARE(seen[i].done, 200 * (i + 1));
            QCOMPARE(seen[i].total, 500);
        }
        const CodebaseIndexHint ready = o.fixture.workspace()->codebaseIndexHint();
        QCOMPARE(ready.state(), QStringLiteral("ready"));
        QCOMPARE(ready.indexedFiles, 500);
        QCOMPARE(ready.rebuilds, 2);
    }

    void twoSchedulesRunOneJob()
    {
        Opened o;
        o.fixture.write("a.py", "x = 1\n");
        o.engine->scheduleRebuild();
        o.engine->scheduleRebuild();
        QVERIFY(QTest::qWaitFor([&] { return o.engine->completionRuns() == 1; }, 10000));
        // Leaves time for a second job to show itself before the runs are counted.
        QTest::qWait(50);
        QCOMPARE(o.engine->rebuildRuns(), 1);
    }

    // A direct rebuild() overtakes a scheduled one: both do their work, but only the direct call
    // may arm the watch and refresh the symbols, so the older job's completion must be dropped.
    void rebuildDropsRunningJobsCompletion()
    {
        Opened o;
        o.fixture.write("a.py", "x = 1\n");
        auto latch = std::make_unique<Latch>();
        o.engine->scheduleRebuild();
        QVERIFY(QTest::qWaitFor([&] { return latch->entered.available() > 0; }, 10000));
        latch->entered.acquire();
        // rebuild() blocks this thread, so the release has to come from another one. Two units are
        // needed: one for the held job and one for rebuild(), which meets the same latch.
        std::thread releaser([&] {
            QThread::msleep(100);
            latch->release.release(2);
        });
        const int armsBefore = o.engine->armRuns();
        o.engine->rebuild();
        releaser.join();
        // Gives a completion that is still queued the chance to run, so the zero below means
        // dropped and not merely late.
        QCoreApplication::processEvents();
        QTest::qWait(50);
        QCOMPARE(o.engine->rebuildRuns(), 2);
        QCOMPARE(o.engine->completionRuns(), 0);
        QCOMPARE(o.engine->armRuns(), armsBefore + 1);
        QCOMPARE(o.engine->symbolRefreshRuns(), 1);
    }

    // Destroying the engine must wait for the running rebuild, which still uses its members. The
    // releaser frees the latch after 100 ms, while reset() is already blocking this thread.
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
        // Handles whatever is still queued, so a completion left over for the destroyed engine
        // would show up inside this test.
        QCoreApplication::processEvents();
    }
};

QTEST_MAIN(RetrievalEngineTest)
#include "tst_retrieval_engine.moc"
