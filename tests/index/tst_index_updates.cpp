// Incremental updates: per-file operations, change notifications, debounce, watches, and
// grep candidates checked against rg after every kind of change.
#include "RetrievalTestKit.h"

#include "index/CodebaseIndex.h"
#include "workspace/WorkspaceWatch.h"

using namespace RetrievalTestKit;
using TestSupport::WorkspaceFixture;

// Exercises a RetrievalEngine on workspaces on disk: the tests change files, report them through
// noteFileChanged() or leave that to the workspace's watch, and then look at the chunks, the grep
// overlay and the stored index. A noted path first waits as pending until a flush or the debounce
// applies it, while git refs and large bursts lead to a rebuild. Chunk ids serve as the sign of
// work done, because a file that is applied again gets new ones. Direct rebuild() calls set the
// starting state, so counters are read after them. Scheduled rebuilds and background saves finish
// later and have to be waited for with the event loop running or with waitForPersisted().
class IndexUpdatesTest : public QObject
{
    Q_OBJECT

private slots:
    void applyFileRows()
    {
        Opened o;
        o.fixture.write("a.py", "def alpha():\n    return 1\n");
        o.engine->rebuild();
        const QList<int> ids = RetrievalEngineTestAccess::chunkIdsByPath(*o.engine).value("a.py");
        const QByteArray same = o.fixture.read("a.py");
        // With the last argument false, bytes equal to the indexed ones are turned away: the call
        // returns false and the ids stay. With true the same bytes are chunked again, which the
        // changed ids below show.
        QVERIFY(!o.engine->applyFileLocked("a.py", same, false));
        QCOMPARE(RetrievalEngineTestAccess::chunkIdsByPath(*o.engine).value("a.py"), ids);
        QVERIFY(o.engine->applyFileLocked("a.py", same, true));
        QVERIFY(RetrievalEngineTestAccess::chunkIdsByPath(*o.engine).value("a.py") != ids);
        QVERIFY(o.engine->grepOverlayPaths().contains("a.py"));
        // The length 3 is passed because a QByteArray made from the bare literal would end at the
        // NUL and hold just "x". Content with a NUL takes the file out of the index, and that
        // removal also counts as a change, so the call returns true.
        QVERIFY(o.engine->applyFileLocked("a.py", QByteArray("x\0y", 3), true));
        QVERIFY(!RetrievalEngineTestAccess::chunkIdsByPath(*o.engine).contains("a.py"));
    }

    void gitRefsRebuildAtOnce()
    {
        Opened o;
        o.fixture.write("a.py", "x = 1\n");
        o.engine->noteFileChanged(o.fixture.root() + "/.git/HEAD");
        o.engine->noteFileChanged(o.fixture.root() + "/.git/refs/heads/main");
        // Read before the event loop runs again: HEAD and the branch ref have not joined the
        // pending paths, whereas .git/index below does, like an ordinary file.
        QCOMPARE(o.engine->pendingCount(), 0);
        o.engine->noteFileChanged(o.fixture.root() + "/.git/index");
        QCOMPARE(o.engine->pendingCount(), 1);
    }

    void gitChangeRunsRebuild_data()
    {
        // The columns are the git arguments to run, the path to report relative to the root, and
        // whether that report must start a rebuild.
        QTest::addColumn<QStringList>("change");
        QTest::addColumn<QString>("noted");
        QTest::addColumn<bool>("rebuilds");
        // HEAD~1 needs a parent commit, which is why the test adds a second, empty commit first.
        // After this checkout HEAD names the first commit, so the revision differs from the one
        // indexed.
        QTest::newRow("HEAD after a detached checkout")
            << QStringList{"checkout", "-q", "--detach", "HEAD~1"} << ".git/HEAD" << true;
        QTest::newRow("refs/heads after a commit")
            << QStringList{"commit", "-q", "--allow-empty", "-m", "third"}
            << ".git/refs/heads/main" << true;
        // Creating a branch leaves HEAD where it was, so the revision is the same before and
        // after. For this row it is the run counter that proves the rebuild.
        QTest::newRow("a nested branch ref")
            << QStringList{"branch", "topic/x"} << ".git/refs/heads/topic/x" << true;
        QTest::newRow("the git index is an ordinary path")
            << QStringList{} << ".git/index" << false;
    }
    void gitChangeRunsRebuild()
    {
        QFETCH(QStringList, change);
        QFETCH(QString, noted);
        QFETCH(bool, rebuilds);
        Opened o;
        const QString root = o.fixture.root();
        o.fixture.write("a.py", "x = 1\n");
        initRepo(root);
        git(root, {"commit", "-q", "--allow-empty", "-m", "second"});
        o.engine->rebuild();
        // In a git repository the n-gram revision is the full hash of HEAD, which lets the test
        // compare it directly with the output of rev-parse.
        const QString before = o.engine->ngramRevision();
        QCOMPARE(before, git(root, {"rev-parse", "HEAD"}));
        if (!change.isEmpty())
            git(root, change);
        const QString head = git(root, {"rev-parse", "HEAD"});
        // Two counters, both read before the report: the generation rises as soon as a rebuild is
        // scheduled, the run count once one has run. Reading them after noteFileChanged() would
        // hide the first step.
        const int generation = RetrievalEngineTestAccess::generation(*o.engine);
        const int runs = o.engine->rebuildRuns();
        o.engine->noteFileChanged(root + "/" + noted);
        if (!rebuilds) {
            // Pending like any path; the flush finds it ignored and indexes nothing.
            QCOMPARE(RetrievalEngineTestAccess::generation(*o.engine), generation);
            QCOMPARE(o.engine->pendingCount(), 1);
            o.engine->flush();
            QCOMPARE(o.engine->pendingCount(), 0);
            QVERIFY(!RetrievalEngineTestAccess::chunkIdsByPath(*o.engine).contains(noted));
            QCOMPARE(o.engine->rebuildRuns(), runs);
            QCOMPARE(o.engine->ngramRevision(), before);
            return;
        }
        // Scheduled on the spot, not after a debounce, and it runs at the new revision.
        QCOMPARE(RetrievalEngineTestAccess::generation(*o.engine), generation + 1);
        QCOMPARE(o.engine->pendingCount(), 0);
        // qWaitFor() keeps the event loop going, so results handed back to this thread can arrive.
        // The run count is awaited first, then the revision the finished rebuild leaves behind.
        QVERIFY(QTest::qWaitFor([&] { return o.engine->rebuildRuns() > runs; }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return o.engine->ngramRevision() == head; }, 10000));
        QVERIFY(RetrievalEngineTestAccess::chunkIdsByPath(*o.engine).contains("a.py"));
        // A repository's index lives inside .git in a folder named after the commit. Workspaces
        // without git use .vorlix/index/crepe/nogit, as the persistence tests here show.
        QVERIFY(QFileInfo::exists(root + "/.git/vorlix/crepe/" + head + "/chunks.json"));
    }

    void thirtyChangesScheduleOneRebuild()
    {
        Opened o;
        for (int i = 0; i < 30; ++i)
            o.fixture.write(QString("f%1.py").arg(i), "x = 1\n");
        o.engine->rebuild();
        const int runs = o.engine->rebuildRuns();
        // The files are not altered here; 30 reports of indexed paths are enough, since it is the
        // number of pending paths that matters.
        for (int i = 0; i < 30; ++i)
            o.engine->noteFileChanged(o.fixture.path(QString("f%1.py").arg(i)));
        // Calls the debounce handler directly, so the outcome does not hang on a timer. The
        // handler empties the pending set without applying the 30 paths one by one, so the overlay
        // stays empty and one rebuild covers them all.
        o.engine->onWatchDebounce();
        QCOMPARE(o.engine->pendingCount(), 0);
        QVERIFY(o.engine->grepOverlayPaths().isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return o.engine->rebuildRuns() == runs + 1; }, 10000));
    }

    void grepCandidatesMissNothing()
    {
        Opened o;
        const QString root = o.fixture.root();
        // Every third file holds the word: i = 0, 3, ... 39, which makes 14 of 40, spread over d0
        // to d3. The files d1/f1.cpp and d2/f2.cpp, changed further down, start without it (1 % 3
        // = 1, 2 % 3 = 2), so the first build does not list them.
        for (int i = 0; i < 40; ++i)
            o.fixture.write(QString("d%1/f%2.cpp").arg(i % 4).arg(i),
                            i % 3 ? QByteArray("int other;\n") : QByteArray("int needle;\n"));
        o.fixture.write("top.py", "plain = 1\n");
        o.engine->rebuild();
        const auto check = [&](const char *step) {
            o.engine->flush();
            // An empty optional means the engine offers no narrowing, so the search would cover
            // everything and there is nothing to miss. A set, joined with the overlay, may hold
            // too many files but must not lack one that rg finds.
            const auto candidates = o.engine->grepCandidates("needle", false);
            if (!candidates)
                return;
            QSet<QString> ours = *candidates;
            ours.unite(o.engine->grepOverlayPaths());
            const QSet<QString> truth = rgFiles(root, "needle");
            // Without this an empty answer from rg would make the loop below pass without
            // comparing anything.
            QVERIFY2(truth.size() > 0, step);
            for (const QString &file : truth)
                QVERIFY2(ours.contains(file), qPrintable(QString("%1: %2").arg(step, file)));
        };
        check("after rebuild");
        // Shows that the check above compared real candidates and did not leave by its early
        // return.
        QVERIFY(o.engine->grepCandidates("needle", false).has_value());

        run(root, "sh", {"-c", "printf 'needle\\n' >> d1/f1.cpp"});
        check("append");
        // O_TRUNC empties and refills the same file, so the directory entry stays as it was. The
        // atomic save further down does the opposite: it writes a second file and renames it over
        // top.py.
        run(root, "python3",
            {"-c", "import os; fd=os.open('d2/f2.cpp', os.O_WRONLY|os.O_TRUNC); "
                   "os.write(fd, b'int needle2;\\n'); os.close(fd)"});
        check("in-place rewrite");
        run(root, "sh", {"-c", "printf 'needle = 2\\n' > .top.tmp && mv .top.tmp top.py"});
        check("root atomic save");
        o.fixture.write("Makefile", "needle:\n");
        o.fixture.write("d0/conf.xml", "<needle/>\n");
        // Reports the two folders, not the new files. While these wait, grepCandidates() gives no
        // set at all; the flush inside check() looks into the folders, and after it there is a set
        // again.
        o.engine->noteFileChanged(root);
        o.engine->noteFileChanged(root + "/d0");
        QVERIFY(!o.engine->grepCandidates("needle", false).has_value());
        check("new Makefile and xml");
        QVERIFY(o.engine->grepCandidates("needle", false).has_value());
        // The word stands behind 262200 other bytes, 262207 in all with the newline. f3.cpp held
        // the word at the first build too (3 % 3 = 0), and it has to remain findable although its
        // size has changed so much.
        o.fixture.write("d3/f3.cpp", QByteArray(262200, 'x') + "needle\n");
        check("grown past the size limit");
    }
    // A flush writes the index on the engine's own thread; what lands on disk is what a
    // whole write of the same state gives, and the next engine reads the change back.
    void flushWritesTheIndexLater()
    {
        Opened o;
        o.fixture.write("a.py", "def alpha():\n    return 1\n");
        o.fixture.write("b.py", "def beta():\n    return 2\n");
        o.engine->rebuild();
        o.fixture.write("a.py", "def gamma():\n    return 3\n");
        o.engine->noteFileChanged(o.fixture.path("a.py"));
        o.engine->flush();
        // flush() returns before the files are written. Reading the folder without this wait could
        // still show the state of the first rebuild.
        o.engine->waitForPersisted();
        const QString folder = o.fixture.root() + "/.vorlix/index/crepe/nogit";
        // Joins the four index files into one byte string, with a NUL after each to mark where it
        // ends, so that one comparison covers the whole folder.
        const auto stored = [&folder] {
            QByteArray all;
            for (const char *name : {"index.bin", "postings.bin", "metadata.json", "chunks.json"})
                all += WorkspaceFixture::readFile(folder + "/" + name) + '\0';
            return all;
        };
        const QByteArray later = stored();
        QVERIFY(later.contains("gamma"));
        // The chunk file is the compact text QJsonDocument writes for what it holds.
        const QByteArray chunks = WorkspaceFixture::readFile(folder + "/chunks.json");
        QCOMPARE(QJsonDocument::fromJson(chunks).toJson(QJsonDocument::Compact), chunks);
        // Writes the same state again as a whole, this time read back without a wait. The bytes
        // must match what the flush left, which also requires the output order to be the same each
        // time.
        o.engine->persistLocked();
        QCOMPARE(stored(), later);
        // The flush gave a.py new ids, later than those of the first build. For the second engine
        // to arrive at the same ones, it has to take the chunks from the stored index.
        const QList<int> ids = RetrievalEngineTestAccess::chunkIdsByPath(*o.engine).value("a.py");
        RetrievalEngine next(*o.fixture.workspace()->workspaceWatch());
        next.setWorkspace(o.fixture.workspace());
        next.rebuild();
        QCOMPARE(RetrievalEngineTestAccess::chunkIdsByPath(next).value("a.py"), ids);
    }

    // A save stopped between its two writes (a crash) never leaves a file's old chunks under
    // its new content hash: the next engine finds the file's current text.
    void saveStoppedMidwayKeepsNoOldChunks()
    {
        Opened o;
        o.fixture.write("a.py", "def alpha():\n    return 1\n");
        o.fixture.write("b.py", "def beta():\n    return 2\n");
        o.engine->rebuild();
        // Puts a complete save on disk first. The interrupted save then has older chunks next to
        // it, which is the mixture the next engine has to cope with.
        o.engine->persistLocked();
        o.fixture.write("a.py", "def gamma():\n    return 3\n");
        o.engine->noteFileChanged(o.fixture.path("a.py"));
        // The hook runs between the two writes of a save, and returning false ends the save there.
        // It is a static member shared by all engines, so it must be cleared before the second
        // engine below is used.
        RetrievalEngine::persistMidwayHook = [] { return false; };
        o.engine->flush();
        // The save runs on the engine's own thread, so the hook may be taken away only after that
        // save has come to its end.
        o.engine->waitForPersisted();
        RetrievalEngine::persistMidwayHook = nullptr;
        // The n-gram files of the stopped save were never named, and nothing of theirs is left.
        const QString folder = RetrievalEngine::indexRoot(o.fixture.workspace()->root(),
                                                          o.engine->ngramRevision(), false);
        QVERIFY(QFileInfo::exists(folder + "/chunks.json"));
        QVERIFY(!QFileInfo::exists(folder + "/index.bin"));
        // QDir::Hidden makes the listing include names that begin with a dot, so a leftover
        // temporary file of that kind would be caught too.
        for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
            QVERIFY2(QStringList({"chunks.json", "postings.bin", "metadata.json"}).contains(name),
                     qPrintable(name));
        }
        RetrievalEngine next(*o.fixture.workspace()->workspaceWatch());
        next.setWorkspace(o.fixture.workspace());
        next.rebuild();
        QVERIFY(!RetrievalEngineTestAccess::chunkIdsByPath(next).value("a.py").isEmpty());
        bool found = false;
        // The query holds the old and the new word, so a surviving old chunk would also be a good
        // match. No hit of a.py may show "alpha", and at least one must show "gamma"; an empty
        // result therefore fails as well.
        for (const CodebaseHit &hit : next.hybridSearch("gamma alpha", 10)) {
            if (hit.path != "a.py")
                continue;
            QVERIFY2(!hit.snippet.contains("alpha"), qPrintable(hit.snippet));
            found = found || hit.snippet.contains("gamma");
        }
        QVERIFY(found);
    }

    void twoSavesAppliedOnce()
    {
        Opened o;
        o.fixture.write("a.py", "x = 1\n");
        o.engine->rebuild();
        // The counter grows by one for each chunk made. This small file makes one chunk, so a
        // single application ends at before + 1, and applying both saves would end at before + 2.
        const int before = RetrievalEngineTestAccess::nextChunkId(*o.engine);
        o.fixture.write("a.py", "x = 2\n");
        o.engine->noteFileChanged(o.fixture.path("a.py"));
        o.fixture.write("a.py", "x = 3\n");
        o.engine->noteFileChanged(o.fixture.path("a.py"));
        // Both reports come before the event loop runs again, so they meet in the pending set,
        // where one path is held once.
        QCOMPARE(o.engine->pendingCount(), 1);
        QVERIFY(QTest::qWaitFor([&] { return o.engine->pendingCount() == 0; }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return RetrievalEngineTestAccess::nextChunkId(*o.engine) > before; }, 10000));
        // Leaves 400 ms in which a second application could still show up in the counter;
        // comparing at once would pass too early.
        QTest::qWait(400);
        // One chunk for the one small file: applied once.
        QCOMPARE(RetrievalEngineTestAccess::nextChunkId(*o.engine), before + 1);
    }

    // A folder's change reads the files in it that changed since they were indexed, and
    // enters no sub-folder.
    void directoryEventSkipsSubfolders()
    {
        Opened o;
        o.fixture.write("d/a.py", "x = 1\n");
        o.fixture.write("d/c.py", "z = 1\n");
        o.fixture.write("d/sub/b.py", "y = 1\n");
        o.engine->rebuild();
        const auto before = RetrievalEngineTestAccess::chunkIdsByPath(*o.engine);
        // The old and the new text are both 6 bytes long, so the size alone does not give this
        // change away.
        o.fixture.write("d/c.py", "z = 2\n");
        o.fixture.write("d/new.py", "w = 1\n");
        o.fixture.write("d/sub/b.py", "y = 2\n");
        // Installed after the rebuild and the writes, so that only the reads caused by the
        // folder's event are counted.
        const CountingBackend *counted = CountingBackend::install(o.fixture.workspace());
        o.engine->noteFileChanged(o.fixture.path("d"));
        o.engine->flush();
        const auto after = RetrievalEngineTestAccess::chunkIdsByPath(*o.engine);
        QCOMPARE(counted->reads(), 2);
        QCOMPARE(after.value("d/a.py"), before.value("d/a.py"));
        QVERIFY(after.value("d/c.py") != before.value("d/c.py"));
        QVERIFY(after.contains("d/new.py"));
        QCOMPARE(after.value("d/sub/b.py"), before.value("d/sub/b.py"));
    }

    void overlaySequence()
    {
        Opened o;
        o.fixture.write("a.py", "x = 1\n");
        o.fixture.write("b.py", "y = 1\n");
        o.engine->rebuild();
        QVERIFY(o.engine->grepOverlayPaths().isEmpty());
        o.engine->noteFileChanged(o.fixture.path("a.py"));
        o.engine->flush();
        // A flushed file stays in the overlay: the flush updates its chunks, while the candidates
        // from the last build still need the path added. Only a rebuild empties the overlay.
        QCOMPARE(o.engine->grepOverlayPaths(), QSet<QString>{"a.py"});
        o.engine->noteFileChanged(o.fixture.path("b.py"));
        // b.py belongs to the overlay as soon as it is reported, before any flush, so a search in
        // between does not miss it. The extra parentheses keep the macro from splitting its
        // arguments at the comma inside the braces.
        QCOMPARE(o.engine->grepOverlayPaths(), (QSet<QString>{"a.py", "b.py"}));
    }

    void rearmTicks()
    {
        WorkspaceFixture first;
        WorkspaceFixture second;
        // Each workspace gets 2600 folders e0 to e2599 under 50 parents, more than the 2500 paths
        // the engine is expected to watch, so the limit is reached in both.
        for (int i = 0; i < 2600; ++i) {
            QVERIFY(first.mkdir(QString("d%1/e%2").arg(i % 50).arg(i)));
            QVERIFY(second.mkdir(QString("d%1/e%2").arg(i % 50).arg(i)));
        }
        RetrievalEngine engine(*first.workspace()->workspaceWatch());
        // Drains the queue by hand and returns how many ticks that took. The guard ends the loop
        // after 1000 rounds, so a queue that does not shrink fails a comparison and does not hang
        // the test.
        const auto pumpAll = [&engine] {
            const int before = engine.pumpTicks();
            for (int guard = 0; guard < 1000 && engine.queuedWatchMutations() > 0; ++guard)
                engine.pumpWatchMutations();
            return engine.pumpTicks() - before;
        };
        engine.setWorkspace(first.workspace());
        engine.rebuild();
        pumpAll();
        QCOMPARE(engine.watchedPaths().size(), 2500);
        QTest::qWait(60); // the pump's last timer runs out with nothing left to do
        engine.setWorkspace(second.workspace());
        engine.rebuild();
        // rebuild() ran the first removal tick already.
        QCOMPARE(pumpAll() + 1, 418);
        QCOMPARE(engine.watchedPaths().size(), 2500);
        // The number is 2500 before and after the switch, so it alone would not show a change. The
        // prefix proves that no path of the first workspace is left.
        for (const QString &path : engine.watchedPaths())
            QVERIFY(path.startsWith(second.root()));
    }

    // Another program writes into a file that exists and one in a folder made after the
    // index was built: the workspace's watch tells the index of both.
    void outsideWritesReachTheIndex()
    {
        Opened o;
        o.fixture.write("a.py", "x = 1\n");
        WorkspaceWatch &watch = o.fixture.watch();
        o.engine->rebuild();
        // The watch walked the tree when the fixture opened it.
        QTRY_VERIFY_WITH_TIMEOUT(watch.folders().contains(o.fixture.root()), 20000);
        // Writes with a plain QFile, so the engine can learn of the change only through the watch.
        // Closing the file pushes Qt's buffer out; until then the new line might not be on disk.
        QFile file(o.fixture.path("a.py"));
        QVERIFY(file.open(QIODevice::Append));
        QVERIFY(file.write("y = 2\n") > 0);
        file.close();
        QTRY_VERIFY_WITH_TIMEOUT(o.engine->grepOverlayPaths().contains("a.py"), 20000);
        QVERIFY(o.fixture.mkdir("later"));
        // The write below must wait for this: once the watch has the folder, the new file arrives
        // as a change inside a watched folder.
        QTRY_VERIFY_WITH_TIMEOUT(watch.folders().contains(o.fixture.path("later")), 20000);
        o.fixture.write("later/b.py", "z = 3\n");
        QTRY_VERIFY_WITH_TIMEOUT(o.engine->grepOverlayPaths().contains("later/b.py"), 20000);
    }

    // The roads into and out of the index, driven by the workspace's watch: after each, the
    // indexed paths and the status count are those of a fresh build of the tree, and only a
    // burst of files makes a rebuild.
    void roads_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<QStringList>("gone");
        QTest::addColumn<QStringList>("came");
        QTest::addColumn<bool>("rebuilds");
        const QStringList a{"src/a/one.py", "src/a/two.py", "src/a/deep/three.py"};
        // Derives the new names from the old, for example src/a/deep/three.py becomes
        // src/renamed/deep/three.py, so both lists stay in step.
        QStringList renamed = a;
        renamed.replaceInStrings("src/a/", "src/renamed/");
        QStringList thirty;
        for (int i = 0; i < 30; ++i)
            thirty << QString("src/b/new%1.py").arg(i);
        QTest::newRow("move a folder in")
            << "in" << QStringList{} << QStringList{"src/incoming/x.py", "src/incoming/sub/y.py"}
            << false;
        QTest::newRow("rename a folder") << "rename" << a << renamed << false;
        QTest::newRow("move a folder out") << "out" << a << QStringList{} << false;
        QTest::newRow("delete a folder")
            << "delete" << QStringList{"src/b/four.py", "src/b/five.py"} << QStringList{} << false;
        QTest::newRow("add 30 files in one folder") << "thirty" << QStringList{} << thirty << true;
        // As many entries as in the row above, but folders without files: they must not count as a
        // burst, so no rebuild is expected.
        QTest::newRow("add 30 empty folders") << "empty" << QStringList{} << QStringList{} << false;
    }
    void roads()
    {
        QFETCH(QString, road);
        QFETCH(QStringList, gone);
        QFETCH(QStringList, came);
        QFETCH(bool, rebuilds);
        // Declared before the fixture and engine because locals are destroyed in reverse order:
        // the engine holds a pointer to this index and has to go first.
        CodebaseIndex bm25(nullptr);
        Opened o;
        o.engine->setCodebaseIndex(&bm25);
        const QString root = o.fixture.root();
        QStringList before{"top.py", "src/a/one.py", "src/a/two.py", "src/a/deep/three.py",
                           "src/b/four.py", "src/b/five.py"};
        for (const QString &path : before)
            o.fixture.write(path, "def f_" + QFileInfo(path).baseName().toUtf8() + "():\n    pass\n");
        // This tree is built outside the workspace, so that the "in" road brings it in with one
        // rename and no file is written inside.
        QVERIFY(WorkspaceFixture::writeFile(o.fixture.outsidePath("incoming/x.py"), "x = 1\n"));
        QVERIFY(WorkspaceFixture::writeFile(o.fixture.outsidePath("incoming/sub/y.py"), "y = 1\n"));
        WorkspaceWatch &watch = o.fixture.watch();
        o.engine->rebuild();
        // The folders written after the fixture opened are walked as they come.
        QTRY_VERIFY_WITH_TIMEOUT(watch.folders().contains(o.fixture.path("src/a/deep"))
                                     && watch.folders().contains(o.fixture.path("src/b")),
                                 20000);
        const auto indexed = [&o] {
            QStringList paths = RetrievalEngineTestAccess::chunkIdsByPath(*o.engine).keys();
            paths.sort();
            return paths;
        };
        // The starting paths minus those gone plus those that came. Of the 6 files, "rename" keeps
        // 6 (3 out, 3 in), "delete" leaves 4 and "thirty" gives 36; zz_last.py adds one more
        // later. Both sides are sorted before comparing.
        QStringList expected = before;
        for (const QString &path : gone)
            expected.removeAll(path);
        expected << came;
        expected.sort();
        const int runs = o.engine->rebuildRuns();
        const int folders = watch.folders().size();
        bool ok = true;
        if (road == "in") {
            ok = QDir().rename(o.fixture.outsidePath("incoming"), o.fixture.path("src/incoming"));
        } else if (road == "rename") {
            ok = QDir().rename(o.fixture.path("src/a"), o.fixture.path("src/renamed"));
        } else if (road == "out") {
            ok = QDir().rename(o.fixture.path("src/a"), o.fixture.outsidePath("a"));
        } else if (road == "delete") {
            ok = QDir(o.fixture.path("src/b")).removeRecursively();
        } else if (road == "thirty") {
            for (int i = 0; i < 30; ++i)
                o.fixture.write(QString("src/b/new%1.py").arg(i), QByteArray("n = 1\n"));
        } else if (road == "empty") {
            for (int i = 0; i < 30; ++i)
                ok = ok && o.fixture.mkdir(QString("src/empty%1").arg(i));
        }
        // A move that failed on disk should stop the row here, not as a timeout 20 seconds later.
        QVERIFY(ok);
        QTRY_COMPARE_WITH_TIMEOUT(indexed(), expected, 20000);
        // Once the watch has taken the new folders (and said so), a file written last is
        // indexed only after every change before it was handled.
        if (road == "empty")
            QTRY_VERIFY_WITH_TIMEOUT(watch.folders().size() == folders + 30, 20000);
        if (road == "in" || road == "rename")
            QTRY_VERIFY_WITH_TIMEOUT(watch.folders().contains(o.fixture.path(
                                         road == "in" ? "src/incoming/sub" : "src/renamed/deep")),
                                     20000);
        o.fixture.write("zz_last.py", "last = 1\n");
        expected << "zz_last.py";
        expected.sort();
        QTRY_COMPARE_WITH_TIMEOUT(indexed(), expected, 20000);
        QCOMPARE(o.engine->rebuildRuns() > runs, rebuilds);
        QTRY_COMPARE_WITH_TIMEOUT(o.fixture.workspace()->codebaseIndexHint().indexedFiles,
                                  int(expected.size()), 20000);
        // What a fresh build of the same tree holds, the ranking's documents included.
        QCOMPARE(o.engine->indexedFileCount(), int(expected.size()));
        CodebaseIndex freshBm25(nullptr);
        RetrievalEngine fresh(*o.fixture.workspace()->workspaceWatch());
        fresh.setCodebaseIndex(&freshBm25);
        // Removes the stored index before the fresh engine gets the workspace, so it has to build
        // from the files and cannot take over the results it is compared with.
        QDir(root + "/.vorlix").removeRecursively();
        fresh.setWorkspace(o.fixture.workspace());
        fresh.rebuild();
        QStringList freshPaths = RetrievalEngineTestAccess::chunkIdsByPath(fresh).keys();
        freshPaths.sort();
        QCOMPARE(freshPaths, expected);
        // Comparing paths would not reveal documents left in the ranking index for files that are
        // gone, or entered twice; the document count does.
        QCOMPARE(bm25.documentCount(), freshBm25.documentCount());
    }

    // Changes going on are written once per burst, never more often than every 15 s, and at
    // close; a rebuild that finds nothing changed writes nothing.
    void writesOncePerBurst()
    {
        Opened o;
        o.fixture.write("a.py", "def alpha():\n    return 0\n");
        o.engine->rebuild();
        QCOMPARE(o.engine->persistWrites(), 1);
        o.engine->rebuild();
        QCOMPARE(o.engine->persistWrites(), 1);
        // Five edits are applied one after another, and the events let through each time give a
        // due save its chance. The write count stays at 1, since the first write is less than 15
        // seconds old.
        for (int i = 1; i <= 5; ++i) {
            o.fixture.write("a.py", QString("def alpha():\n    return %1\n").arg(i).toUtf8());
            o.engine->noteFileChanged(o.fixture.path("a.py"));
            o.engine->flush();
            QCoreApplication::processEvents();
        }
        QCOMPARE(o.engine->persistWrites(), 1);
        const QString chunks = o.fixture.root() + "/.vorlix/index/crepe/nogit/chunks.json";
        QVERIFY(!WorkspaceFixture::readFile(chunks).contains("return 5"));
        // Destroying the engine writes what was held back. The fixture lives on in o, so the file
        // can still be read afterwards.
        o.engine.reset();
        QVERIFY(WorkspaceFixture::readFile(chunks).contains("return 5"));
    }

    // Rebuilds asked for while one runs become one more, begun 15 s after the one before.
    void burstsDuringARebuildMakeOneMore()
    {
        Opened o;
        o.fixture.write("a.py", "x = 1\n");
        o.engine->rebuild();
        const int runs = o.engine->rebuildRuns();
        QList<qint64> begun;
        QElapsedTimer clock;
        clock.start();
        {
            Latch latch;
            // Keeps the hook that is in place once the latch exists. The wrapper notes the start
            // time and then calls this copy, so the rebuild still stops at the latch.
            const auto hold = RetrievalEngine::rebuildLockedHook;
            RetrievalEngine::rebuildLockedHook = [&] {
                begun << clock.elapsed();
                hold();
            };
            o.engine->scheduleRebuild();
            // Waits until the first rebuild is held inside the hook. Only then do the three
            // requests below truly fall into a running rebuild.
            QVERIFY(QTest::qWaitFor([&] { return latch.entered.available() > 0; }, 10000));
            for (int i = 0; i < 3; ++i) {
                o.engine->scheduleRebuild();
                QCoreApplication::processEvents();
            }
            // Hands out more permits than there are rebuilds, so the second one passes the hook
            // without stopping. The 40 second limit below leaves room for the 15 second gap.
            latch.release.release(10);
            QVERIFY(QTest::qWaitFor([&] { return o.engine->rebuildRuns() == runs + 2; }, 40000));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!o.engine->rebuildAskedFor() && o.engine->completionRuns() >= 1,
                                 20000);
        // Four requests end as two runs: the first on its own and the three made during it as one.
        QCOMPARE(o.engine->rebuildRuns(), runs + 2);
        // Also guards the indexing below, as QCOMPARE leaves the test if there are not two
        // entries.
        QCOMPARE(begun.size(), 2);
        // Timed where the rebuilds run, right after each began: the spacing is counted from there.
        QVERIFY2(begun[1] - begun[0] >= 14900, qPrintable(QString::number(begun[1] - begun[0])));
    }

    void remoteWorkspaceGetsNoWatches()
    {
        WorkspaceFixture fixture;
        const QString root = fixture.root();
        FakeFileBackend *backend = installRemoteBackend(fixture, "a.py", "x = 1\n");
        RetrievalEngine engine(*fixture.workspace()->workspaceWatch());
        engine.setWorkspace(fixture.workspace());
        engine.rebuild();
        QVERIFY(RetrievalEngineTestAccess::chunkIdsByPath(engine).contains("a.py"));
        QVERIFY(engine.watchedPaths().isEmpty());
        QCOMPARE(engine.ngramRevision(), QStringLiteral("nogit"));
        // The last argument is true for a remote workspace and false for the local one above. The
        // index of remote files is still kept where QFileInfo can find it, on the local disk.
        const QString folder = RetrievalEngine::indexRoot(root, "nogit", true);
        QVERIFY(QFileInfo::exists(folder + "/chunks.json"));
        // Without watches, the backend's own change signal is what reaches the engine. Events are
        // processed once, so a queued delivery arrives, and the path is then pending like a local
        // one.
        backend->emitChange(root + "/a.py");
        QCoreApplication::processEvents();
        QCOMPARE(engine.pendingCount(), 1);
    }
};

QTEST_MAIN(IndexUpdatesTest)
#include "tst_index_updates.moc"
