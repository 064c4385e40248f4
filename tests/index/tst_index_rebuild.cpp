// Full rebuilds over real folders and repositories: which files are indexed, saved index
// reuse, revisions, extra folders, history and the file cap.
#include "RetrievalTestKit.h"
#include "workspace/LocalFileBackend.h"

#include <QMap>
#include <QPointer>

using namespace RetrievalTestKit;
using TestSupport::WorkspaceFixture;

namespace {

const char *const kSavedFiles[] = {"index.bin", "postings.bin", "metadata.json", "chunks.json"};

// The files of a saved index by name.
QMap<QString, QByteArray> savedFiles(const QString &folder)
{
    QMap<QString, QByteArray> out;
    // Hidden files are listed too, so a leftover temporary file shows up as an extra name when two
    // saves are compared.
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        out.insert(name, WorkspaceFixture::readFile(folder + "/" + name));
    return out;
}

void putSavedFiles(const QString &folder, const QMap<QString, QByteArray> &files)
{
    // Files of an earlier save must not stay behind, so the folder is removed and filled anew.
    QDir(folder).removeRecursively();
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        WorkspaceFixture::writeFile(folder + "/" + it.key(), it.value());
}

// A tree of many small files of every kind a rebuild treats apart.
void writeMixedTree(WorkspaceFixture &fixture, int files)
{
    for (int i = 0; i < files; ++i) {
        const QString n = QString::number(i);
        // The remainder picks the kind: of 150 files, each of the six kinds gets 25.
        switch (i % 6) {
        case 0:
            // The text is repeated one to five times so that lengths vary: file 6 has 1 + 6 % 5 =
            // 2 copies, file 24 has 5.
            fixture.write("src/m" + n + ".cpp",
                          ("// part " + n + "\nstruct State" + n + " {\n    int lockCount;\n};\n\n"
                           "static int parseToken_" + n + "(const char *p, int n)\n{\n"
                           "    return n + " + n + ";\n}\n")
                              .toUtf8()
                              .repeated(1 + i % 5));
            break;
        case 1:
            fixture.write("py/p" + n + ".py",
                          ("class Reader" + n + ":\n    pass\n\n\ndef read_" + n
                           + "(path):\n    return open(path).read()\n")
                              .toUtf8());
            break;
        case 2:
            // Text whose length differs between UTF-16 and UTF-8: the accented letter takes two
            // bytes, the emoji two UTF-16 units and four bytes. With the mixed line ends as well,
            // a mix-up of positions between the two ways would show.
            fixture.write("docs/d" + n + ".md",
                          QString("# Title %1\n\nSome caf\u00e9 text, \u0633\u0644\u0627\u0645 "
                                  "\U0001F600 and more\r\n\n## Part\nline\n")
                              .arg(i)
                              .toUtf8());
            break;
        case 3:
            fixture.write("txt/t" + n + ".txt", QByteArray("window line\n").repeated(100 + i));
            break;
        case 4:
            // The length is given because the literal holds a NUL; without it the QByteArray would
            // end after the eight characters of JSON.
            fixture.write("data/b" + n + ".json", QByteArray("{\"a\": 1}\0\1\2", 12));
            break;
        default:
            fixture.write("misc/x" + n + ".bin", "not read\n");
            break;
        }
    }
    fixture.write("edge/empty.txt", "");
    fixture.write("edge/two.txt", "ab");
    // 262144 bytes is 256 KiB, the largest size rebuildIndexesTextFiles expects to be indexed; the
    // next file is one byte over.
    fixture.write("edge/exact.txt", QByteArray(262144, 'a'));
    fixture.write("edge/over.txt", QByteArray(262145, 'a'));
    // Bytes that are not valid UTF-8: a lead byte followed by a space, then two bytes that UTF-8
    // does not use. Both ways of rebuilding must turn them into the same text.
    fixture.write("edge/bad-utf8.txt", "caf\xc3 \xff\xfe tail\n");
    fixture.write("node_modules/dep/index.js", "function ignored() {}\n");
}

} // namespace

// rebuild() returns with the index built, so tests look at the result at once. Without a
// repository the index is saved in .vorlix/index/crepe/nogit of the workspace, with one in
// .git/vorlix/crepe under the commit id. Several tests edit those saved files between two engines
// to show what the second takes from disk and what it works out again.
class IndexRebuildTest : public QObject
{
    Q_OBJECT

private slots:
    void rebuildIndexesTextFiles()
    {
        Opened o;
        o.fixture.write("a.py", "def alpha():\n    return 1\n");
        // The upper-case ending shows that the file kind is matched without regard to case.
        o.fixture.write("notes.TXT", "some notes\n");
        o.fixture.write("b.bin", "binary-ish\n");
        o.fixture.write("exact.txt", QByteArray(262144, 'a'));
        o.fixture.write("over.txt", QByteArray(262145, 'a'));
        QSignalSpy ready(o.engine.get(), &RetrievalEngine::indexReady);
        o.engine->rebuild();
        const auto byPath = RetrievalEngineTestAccess::chunkIdsByPath(*o.engine);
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

    // A backend swapped out while a rebuild walks it stays alive until that job has ended.
    void swappedBackendOutlivesRunningRebuild()
    {
        Opened o;
        o.fixture.write("a.py", "def alpha():\n    return 1\n");
        // QPointer turns null when the object is deleted, so it tells whether the backend is still
        // alive without keeping it so.
        QPointer<IFileBackend> old(o.fixture.workspace()->fileBackend());
        QVERIFY(old);
        auto latch = std::make_unique<Latch>();
        o.engine->scheduleRebuild();
        // The swap has to fall inside the running job, so wait until the job has reported that it
        // is at the latch.
        QVERIFY(QTest::qWaitFor([&] { return latch->entered.available() > 0; }, 20000));
        o.fixture.workspace()->setFileBackend(new LocalFileBackend(o.fixture.watch()));
        // Runs deletions posted with deleteLater now; without this the backend could still be
        // alive just because the deletion had not had its turn.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QVERIFY(old);
        // Far more permits than one, so that later stops at the latch do not hold the job up
        // again.
        latch->release.release(100);
        // The deletion may come through the event loop after the job ends, hence the waiting
        // check.
        QTRY_VERIFY(!old);
    }

    void emptyFolderEndsNotReady()
    {
        Opened o;
        QSignalSpy ready(o.engine.get(), &RetrievalEngine::indexReady);
        o.engine->rebuild();
        // The signal is sent even when nothing was indexed, with 0 as its count, so a listener
        // must look at the count or at ready before using the index.
        QCOMPARE(ready.size(), 1);
        QCOMPARE(ready.first().first().toInt(), 0);
        QVERIFY(!o.engine->ngramReady());
        QVERIFY(!o.fixture.workspace()->codebaseIndexHint().ready);
    }

    void reopenKeepsIdsAndDeletedFileGoes()
    {
        WorkspaceFixture fixture;
        fixture.write("a.py", "def alpha():\n    return 1\n");
        fixture.write("b.py", "def beta():\n    return 2\n");
        QHash<QString, QList<int>> first;
        {
            RetrievalEngine engine(*fixture.workspace()->workspaceWatch());
            engine.setWorkspace(fixture.workspace());
            engine.rebuild();
            first = RetrievalEngineTestAccess::chunkIdsByPath(engine);
        }
        // Removed while no engine is running, so no change notice arrives; the second rebuild has
        // to notice the loss by comparing the saved index with the folder.
        QVERIFY(QFile::remove(fixture.path("b.py")));
        RetrievalEngine engine(*fixture.workspace()->workspaceWatch());
        engine.setWorkspace(fixture.workspace());
        engine.rebuild();
        const auto second = RetrievalEngineTestAccess::chunkIdsByPath(engine);
        QCOMPARE(second.value("a.py"), first.value("a.py"));
        QVERIFY(!second.contains("b.py"));
    }

    // Vectors saved beside the chunks are read back instead of embedding the texts again,
    // unless the text is not the one they were made from or the features differ.
    void storedVectorsReused_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("embedded"); // -1: every chunk
        QTest::newRow("unchanged: none embedded") << "" << 0;
        QTest::newRow("one chunk text edited: that one") << "text" << 1;
        QTest::newRow("file without vectors: all") << "strip" << -1;
        QTest::newRow("other features: all") << "features" << -1;
    }
    void storedVectorsReused()
    {
        QFETCH(QString, change);
        QFETCH(int, embedded);
        WorkspaceFixture fixture;
        for (int i = 0; i < 6; ++i)
            fixture.write(QString("m%1.py").arg(i),
                          QString("def alpha_%1():\n    return %1\n\n\ndef beta_%1():\n"
                                  "    return alpha_%1()\n")
                              .arg(i)
                              .toUtf8());
        QList<CodebaseHit> before;
        {
            RetrievalEngine engine(*fixture.workspace()->workspaceWatch());
            engine.setWorkspace(fixture.workspace());
            engine.rebuild();
            before = engine.hybridSearch("alpha beta", 25);
        }
        const QString folder = fixture.root() + "/.vorlix/index/crepe/nogit";
        QFile in(folder + "/chunks.json");
        QVERIFY(in.open(QIODevice::ReadOnly));
        QJsonObject top = QJsonDocument::fromJson(in.readAll()).object();
        in.close();
        QJsonArray chunks = top.value("chunks").toArray();
        QVERIFY(chunks.size() >= 6);
        for (const QJsonValue &v : std::as_const(chunks))
            QVERIFY(v.toObject().contains("embedding"));
        if (change == "text") {
            // The saved text no longer matches its stored vector while the workspace file is
            // untouched. One text embedded again is expected; the other vectors must be taken from
            // the file.
            QJsonObject first = chunks.at(0).toObject();
            first["text"] = first["text"].toString() + " edited";
            chunks[0] = first;
        } else if (change == "strip") {
            for (qsizetype i = 0; i < chunks.size(); ++i) {
                QJsonObject o = chunks.at(i).toObject();
                o.remove("embedding");
                chunks[i] = o;
            }
            top.remove("embedding_features");
        } else if (change == "features") {
            // The vectors stay as they are, and just the label of the features they were made with
            // differs, which must be enough to drop them all.
            top["embedding_features"] = "hashed-9";
        }
        top["chunks"] = chunks;
        QVERIFY(WorkspaceFixture::writeFile(folder + "/chunks.json",
                                            QJsonDocument(top).toJson(QJsonDocument::Compact)));
        RetrievalEngine engine(*fixture.workspace()->workspaceWatch());
        engine.setWorkspace(fixture.workspace());
        // A running count that earlier engines in this process have raised too, so the test uses
        // the difference.
        const qint64 start = LocalEmbeddings::embeddedTexts();
        engine.rebuild();
        QCOMPARE(LocalEmbeddings::embeddedTexts() - start,
                 qint64(embedded < 0 ? chunks.size() : embedded));
        // The edited chunk may rank differently, so that row is left out. The others must give the
        // same chunks in the same order with the same scores, whether vectors were read or made
        // again.
        if (change != "text") {
            const QList<CodebaseHit> after = engine.hybridSearch("alpha beta", 25);
            QCOMPARE(after.size(), before.size());
            for (qsizetype i = 0; i < after.size(); ++i) {
                QCOMPARE(after.at(i).chunkId, before.at(i).chunkId);
                QCOMPARE(after.at(i).score, before.at(i).score);
            }
        }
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
            RetrievalEngine engine(*fixture.workspace()->workspaceWatch());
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
            // An id of 3 becomes 53. A build from nothing starts low, so ids from 50 up must have
            // come from this file.
            o["id"] = o["id"].toInt() + 50;
            savedIds << o["id"].toInt();
            shifted.append(o);
        }
        top["chunks"] = shifted;
        // Moved up with the ids so that it stays above the highest one and new chunks get no id
        // already in use.
        top["next_id"] = 100;
        QVERIFY(WorkspaceFixture::writeFile(folder + "/chunks.json", QJsonDocument(top).toJson()));
        if (truncate) {
            // Just postings.bin is cut to half its length; chunks.json still parses. The low ids
            // expected below show that a set with one bad file is not used in part.
            QFile f(folder + "/postings.bin");
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.resize(f.size() / 2));
        }
        RetrievalEngine engine(*fixture.workspace()->workspaceWatch());
        engine.setWorkspace(fixture.workspace());
        QSignalSpy log(AppLog::instance(), &AppLog::lineAppended);
        engine.rebuild();
        int warnings = 0;
        // The second argument of the signal is searched for the folder path, which singles out
        // messages about this index from other log lines.
        for (const QList<QVariant> &line : std::as_const(log))
            warnings += line.at(1).toString().contains(folder) ? 1 : 0;
        QList<int> ids = RetrievalEngineTestAccess::chunkIdsByPath(engine).value("a.py");
        std::sort(ids.begin(), ids.end());
        std::sort(savedIds.begin(), savedIds.end());
        QVERIFY(!ids.isEmpty());
        if (truncate) {
            // Ids below 50 mean the shifted chunk file was not used, and the single warning tells
            // that the drop was reported once.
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
        RetrievalEngine engine(*fixture.workspace()->workspaceWatch());
        engine.setWorkspace(fixture.workspace());
        engine.rebuild();
        QCOMPARE(engine.ngramRevision(), first);
        fixture.write("a.py", "x = 2\n");
        git(root, {"commit", "-q", "-am", "second"});
        const QString second = git(root, {"rev-parse", "HEAD"});
        engine.rebuild();
        QCOMPARE(engine.ngramRevision(), second);
        // The first folder stays since the one file of the repository changed. When few files
        // differ, the new commit takes the older folder over, as revisionTakesOverANearCopy shows.
        QVERIFY(QFileInfo::exists(root + "/.git/vorlix/crepe/" + first + "/chunks.json"));
        QVERIFY(QFileInfo::exists(root + "/.git/vorlix/crepe/" + second + "/chunks.json"));
    }


    // Each commit opened gets its folder; only the newest few stay, and a commit not indexed
    // before starts from the last one written, so its unchanged files keep their chunks.
    void revisionFoldersAreBounded()
    {
        WorkspaceFixture fixture;
        const QString root = fixture.root();
        for (int f = 0; f < 6; ++f)
            fixture.write(QString("f%1.py").arg(f), QString("def f%1():\n    return 0\n").arg(f).toUtf8());
        initRepo(root);
        RetrievalEngine engine(*fixture.workspace()->workspaceWatch());
        engine.setWorkspace(fixture.workspace());
        // Counts file reads, so the test can tell chunks kept after a hash check from files that
        // were not looked at.
        const CountingBackend *counted = CountingBackend::install(fixture.workspace());
        const QString crepe = root + "/.git/vorlix/crepe";
        // Something of the user's own beside the index's folders is never touched.
        QVERIFY(fixture.mkdir(".git/vorlix/crepe/mine"));
        QStringList revisions;
        for (int commit = 0; commit < 5; ++commit) {
            if (commit > 0) {
                // Commits 1 to 4 rewrite f1 to f4 one by one, so f0 and f5 keep their first text
                // to the end.
                fixture.write(QString("f%1.py").arg(commit),
                              QString("def g%1():\n    return %1\n").arg(commit).toUtf8());
                git(root, {"commit", "-q", "-am", QString("change %1").arg(commit)});
            }
            const QString head = git(root, {"rev-parse", "HEAD"});
            revisions << head;
            // Both are taken before the rebuild: the ids show which files were chunked again, and
            // the reads are compared as a difference.
            const auto before = RetrievalEngineTestAccess::chunkIdsByPath(engine);
            const int reads = counted->reads();
            engine.rebuild();
            QCOMPARE(engine.ngramRevision(), head);
            QVERIFY(QFileInfo::exists(crepe + "/" + head + "/chunks.json"));
            QStringList folders = QDir(crepe).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            folders.removeAll("mine");
            QVERIFY2(folders.size() <= RetrievalEngine::kKeptRevisions, qPrintable(folders.join(' ')));
            QVERIFY(folders.contains(head));
            QVERIFY(QFileInfo(crepe + "/mine").isDir());
            if (commit == 0)
                continue;
            // Only the changed file got new chunks; every file was read once for its hash.
            const auto after = RetrievalEngineTestAccess::chunkIdsByPath(engine);
            for (int f = 0; f < 6; ++f) {
                const QString path = QString("f%1.py").arg(f);
                // A changed file must get ids it did not have before, while the rest keep theirs
                // exactly.
                if (f == commit)
                    QVERIFY(after.value(path) != before.value(path));
                else
                    QCOMPARE(after.value(path), before.value(path));
            }
            QCOMPARE(counted->reads() - reads, 6);
        }
        // The oldest were removed as newer ones were written.
        QVERIFY(!QFileInfo::exists(crepe + "/" + revisions.first()));
    }

    // A new commit takes over the folder of the one before when few files differ, so a run of
    // commits keeps one folder rather than a copy each; a folder that differs in many files is
    // kept beside. Either way the new folder reads back whole.
    void revisionTakesOverANearCopy_data()
    {
        QTest::addColumn<int>("changed");
        QTest::addColumn<bool>("takenOver");
        QTest::newRow("a commit with no file changed") << 0 << true;
        // One of twenty files changed is near enough for the old folder to be taken over; ten of
        // twenty is not. The exact limit between them is not fixed by these rows.
        QTest::newRow("a commit after one file of twenty changed") << 1 << true;
        QTest::newRow("a commit after ten files of twenty changed") << 10 << false;
    }
    void revisionTakesOverANearCopy()
    {
        QFETCH(int, changed);
        QFETCH(bool, takenOver);
        WorkspaceFixture fixture;
        const QString root = fixture.root();
        for (int f = 0; f < 20; ++f)
            fixture.write(QString("f%1.py").arg(f), QString("def f%1():\n    return 0\n").arg(f).toUtf8());
        initRepo(root);
        const QString crepe = root + "/.git/vorlix/crepe";
        const QString first = git(root, {"rev-parse", "HEAD"});
        RetrievalEngine engine(*fixture.workspace()->workspaceWatch());
        engine.setWorkspace(fixture.workspace());
        engine.rebuild();
        // Makes sure the first folder was there, so its absence later means it was taken over and
        // not that it was missing all along.
        QVERIFY(QFileInfo(crepe + "/" + first + "/chunks.json").isFile());
        for (int f = 0; f < changed; ++f)
            fixture.write(QString("f%1.py").arg(f), QString("def g%1():\n    return 1\n").arg(f).toUtf8());
        // The row without a change still needs a new commit id, which git refuses to make without
        // --allow-empty.
        git(root, {"commit", "-q", "--allow-empty", "-am", "second"});
        const QString second = git(root, {"rev-parse", "HEAD"});
        engine.rebuild();
        QCOMPARE(engine.ngramRevision(), second);
        QStringList folders = QDir(crepe).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        folders.sort();
        QStringList expected{second};
        if (!takenOver)
            expected << first;
        // Commit ids have no useful order, so both lists are sorted before they are compared.
        expected.sort();
        QCOMPARE(folders, expected);

        // A fresh start on the new commit chunks nothing again: the folder holds it all.
        const auto ids = RetrievalEngineTestAccess::chunkIdsByPath(engine);
        RetrievalEngine reopened(*fixture.workspace()->workspaceWatch());
        reopened.setWorkspace(fixture.workspace());
        reopened.rebuild();
        QCOMPARE(RetrievalEngineTestAccess::chunkIdsByPath(reopened), ids);
        // No write at all means the saved folder was already complete for this commit, including
        // what was carried over from the one before.
        QCOMPARE(reopened.persistWrites(), 0);
        // The rows with changes both rewrote f0, so g0 is there to be found; the row without
        // changes has no such function.
        if (changed > 0)
            QVERIFY(!reopened.hybridSearch("g0", 5).isEmpty());
    }

    void extraFolderPrefix()
    {
        WorkspaceFixture fixture;
        QVERIFY(WorkspaceFixture::writeFile(fixture.outsidePath("docs/x.md"), "# docs\n"));
        QVERIFY(WorkspaceFixture::writeFile(fixture.outsidePath("lib/y.md"), "# lib\n"));
        QVERIFY(fixture.workspace()->addExtraFolder(fixture.outsidePath("lib")));
        QVERIFY(fixture.workspace()->addExtraFolder(fixture.outsidePath("docs")));
        RetrievalEngine engine(*fixture.workspace()->workspaceWatch());
        engine.setWorkspace(fixture.workspace());
        engine.rebuild();
        QVERIFY(RetrievalEngineTestAccess::chunkIdsByPath(engine).contains("@extra/docs/x.md"));
        QVERIFY(RetrievalEngineTestAccess::chunkIdsByPath(engine).contains("@extra/lib/y.md"));
    }

    void history_data()
    {
        QTest::addColumn<int>("commits");
        QTest::addColumn<bool>("slowGit");
        QTest::addColumn<int>("lines");
        QTest::newRow("85 commits give 80 lines") << 85 << false << 80;
        QTest::newRow("no commits") << 0 << false << 0;
        // The repository has a commit here, so the empty history expected comes from giving up on
        // the slow git.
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
        // Not initRepo, which leaves a commit behind: one row needs a repository without commits
        // and another an exact number.
        git(root, {"init", "-q", "-b", "main"});
        for (int i = 0; i < commits; ++i)
            git(root, {"commit", "-q", "--allow-empty", "-m", QString("change %1").arg(i)});
        const QByteArray path = qgetenv("PATH");
        QTemporaryDir bin;
        // The false git goes in front of PATH after the commits were made with the real one.
        if (slowGit) {
            QVERIFY(WorkspaceFixture::writeFile(bin.filePath("git"), "#!/bin/sh\nsleep 5\n"));
            QFile::setPermissions(bin.filePath("git"),
                                  QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            qputenv("PATH", bin.path().toLocal8Bit() + ":" + path);
        }
        RetrievalEngine engine(*fixture.workspace()->workspaceWatch());
        engine.setWorkspace(fixture.workspace());
        engine.rebuild();
        // Put back before the next check, since a failing check returns from the test and would
        // leave later tests with the slow git.
        qputenv("PATH", path);
        // Asks the engine for its revision because without commits there is no id to read from
        // git.
        const QString folder = RetrievalEngine::indexRoot(root, engine.ngramRevision(), false);
        QFile f(folder + "/chunks.json");
        QVERIFY(f.open(QIODevice::ReadOnly));
        QString text;
        for (const QJsonValue &v : QJsonDocument::fromJson(f.readAll())["chunks"].toArray()) {
            if (v["path"].toString() == ".git/HISTORY")
                text += v["text"].toString() + "\n";
        }
        const QStringList got = text.split('\n', Qt::SkipEmptyParts);
        // Neighbouring chunks may repeat lines, so the total is a lower bound and the exact number
        // is taken from the distinct lines.
        QVERIFY(got.size() >= lines);
        QCOMPARE(RetrievalEngineTestAccess::chunkIdsByPath(engine).contains(".git/HISTORY"), lines > 0);
        if (lines > 0) {
            QSet<QString> distinct(got.cbegin(), got.cend());
            QCOMPARE(distinct.size(), lines);
            QVERIFY(QRegularExpression("^[0-9a-f]{7,} change \\d+$").match(got.first()).hasMatch());
        }
    }

    void historyRunsNoSignatureProgram()
    {
        WorkspaceFixture fixture;
        const QString root = fixture.root();
        fixture.write("a.py", "x = 1\n");
        initRepo(root);
        const QString marker = root + "/../gpg-ran";
        const QString script = root + "/../fake-gpg.sh";
        // Finds the marker's folder from its own path, so it works from whatever folder git starts
        // it in.
        QVERIFY(WorkspaceFixture::writeFile(script, "#!/bin/sh\ntouch \"$(dirname \"$0\")/gpg-ran\"\nexit 1\n"));
        QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                          | QFileDevice::WriteOwner);
        // With this setting git log checks signatures by itself and runs gpg.program for a signed
        // commit.
        git(root, {"config", "log.showSignature", "true"});
        git(root, {"config", "gpg.program", QFileInfo(script).absoluteFilePath()});
        // A commit carrying a signature header, written by hand.
        const QString tree = git(root, {"rev-parse", "HEAD^{tree}"});
        const QString parent = git(root, {"rev-parse", "HEAD"});
        // Lines after the first of a header's value begin with a space, and an empty line ends the
        // headers, so the message is the word signed. The signature holds nothing real; being
        // present is what makes git call the program.
        const QByteArray body = "tree " + tree.toUtf8() + "\nparent " + parent.toUtf8()
            + "\nauthor T <t@e> 1700000000 +0000\ncommitter T <t@e> 1700000000 +0000\n"
              "gpgsig -----BEGIN PGP SIGNATURE-----\n \n -----END PGP SIGNATURE-----\n\nsigned\n";
        const QString signedSha =
            run(root, "git", {"hash-object", "-w", "-t", "commit", "--stdin"}, body);
        QCOMPARE(signedSha.size(), 40);
        // Moves the branch to the hand-made commit so that reading the history meets it first.
        git(root, {"update-ref", "refs/heads/main", signedSha});

        RetrievalEngine engine(*fixture.workspace()->workspaceWatch());
        engine.setWorkspace(fixture.workspace());
        engine.rebuild();
        // Without this check a missing marker could simply mean that the history was not read.
        QVERIFY(RetrievalEngineTestAccess::chunkIdsByPath(engine).contains(".git/HISTORY"));
        QVERIFY(!QFileInfo::exists(marker));
        // The counter-check: a plain git log in the same repository does run the script, so the
        // missing marker above was not due to a broken set-up.
        run(root, "git", {"log", "-n", "1"});
        QVERIFY(QFileInfo::exists(marker));
    }

    // Every folder the save creates is 0700 and every file 0600, whatever the umask; a
    // chunk file that would not parse is simply written over.
    void privateModes_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<int>("mask");
        // Three places by two masks make six rows. A mask of 0 takes no bits away, so it exposes
        // modes that rely on the umask to be private; 022 still leaves group and others able to
        // read.
        for (const char *location : {"nogit", "git", "remote"}) {
            QTest::addRow("%s, umask 022", location) << QString(location) << 022;
            QTest::addRow("%s, umask 0", location) << QString(location) << 0;
        }
    }
    void privateModes()
    {
        QFETCH(QString, location);
        QFETCH(int, mask);
        WorkspaceFixture fixture;
        const QString root = fixture.root();
        fixture.write("a.py", "def alpha():\n    return 1\n");
        QString base;       // the first folder the save creates
        QString revision = "nogit";
        if (location == "nogit") {
            base = root + "/.vorlix";
        } else if (location == "git") {
            initRepo(root);
            revision = git(root, {"rev-parse", "HEAD"});
            base = root + "/.git/vorlix";
        } else {
            installRemoteBackend(fixture, "a.py", fixture.read("a.py"));
            // <app data>/index/<hash>/nogit; "index" is shared by the rows and checked apart.
            base = QDir::cleanPath(RetrievalEngine::indexRoot(root, revision, true) + "/..");
        }
        const QString folder =
            RetrievalEngine::indexRoot(root, revision, location == "remote");
        QVERIFY(QFileInfo(folder).absoluteFilePath().startsWith(base + "/"));
        // If the folder were there already, the modes seen below could be those of an earlier
        // save.
        QVERIFY(!QFileInfo::exists(base));

        // The mask belongs to the whole process, so it is set after the fixture's files are made
        // and put back before a failing check can leave the test.
        const mode_t old = ::umask(mode_t(mask));
        RetrievalEngine engine(*fixture.workspace()->workspaceWatch());
        engine.setWorkspace(fixture.workspace());
        engine.rebuild();
        ::umask(old);
        QVERIFY(RetrievalEngineTestAccess::chunkIdsByPath(engine).contains("a.py"));
        // Walks from the revision folder up to the base, in the nogit rows through nogit, crepe,
        // index and .vorlix. Each parent path is shorter, so comparing lengths ends the loop after
        // the base.
        for (QString dir = folder; dir.size() >= base.size(); dir = QFileInfo(dir).path())
            QCOMPARE(QString::number(modeOf(dir), 8) + " " + dir, "700 " + dir);
        if (location == "remote")
            QCOMPARE(modeOf(QFileInfo(base).path()), 0700);
        for (const char *file : {"index.bin", "postings.bin", "metadata.json", "chunks.json"})
            QCOMPARE(QString::number(modeOf(folder + "/" + file), 8) + " " + file,
                     QString("600 ") + file);
    }

    void unreadableChunkFileIsReplaced()
    {
        WorkspaceFixture fixture;
        fixture.write("a.py", "def alpha():\n    return 1\n");
        const QString folder = fixture.root() + "/.vorlix/index/crepe/nogit";
        {
            RetrievalEngine engine(*fixture.workspace()->workspaceWatch());
            engine.setWorkspace(fixture.workspace());
            engine.rebuild();
        }
        QVERIFY(WorkspaceFixture::writeFile(folder + "/chunks.json", "{\"chunks\": [trunc"));
        // Set to 0644 so that the final check proves the new file got 0600 and did not take over
        // the mode of the old one.
        QFile::setPermissions(folder + "/chunks.json",
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                  | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        RetrievalEngine engine(*fixture.workspace()->workspaceWatch());
        engine.setWorkspace(fixture.workspace());
        engine.rebuild();
        // All of it came from the workspace again, and nothing was kept aside.
        QVERIFY(RetrievalEngineTestAccess::chunkIdsByPath(engine).contains("a.py"));
        QFile f(folder + "/chunks.json");
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QJsonArray chunks = QJsonDocument::fromJson(f.readAll())["chunks"].toArray();
        QVERIFY(!chunks.isEmpty());
        QCOMPARE(chunks.first()["path"].toString(), QStringLiteral("a.py"));
        // The four files of a save and no more, so neither a copy of the bad file nor a temporary
        // one was left.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 4);
        QCOMPARE(modeOf(folder + "/chunks.json"), 0600);
    }

    // A rebuild on the workers leaves the same saved files, ids, answers and counts as one
    // that reads and stores the files one by one.
    void rebuildBothWaysAlike_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::newRow("mixed files, no repository") << "mixed";
        QTest::newRow("repository with history") << "git";
        QTest::newRow("two extra folders of one name") << "twins";
        QTest::newRow("saved index, files changed since") << "saved";
    }
    void rebuildBothWaysAlike()
    {
        QFETCH(QString, shape);
        WorkspaceFixture fixture;
        const QString root = fixture.root();
        writeMixedTree(fixture, 150);
        if (shape == "git") {
            initRepo(root);
            for (int i = 0; i < 5; ++i)
                git(root, {"commit", "-q", "--allow-empty", "-m", QString("change %1").arg(i)});
        } else if (shape == "twins") {
            // Both folders are called lib and each has a same.py, while a.md and b.md are found in
            // one alone, so the row covers names that clash next to names that do not.
            for (const char *side : {"a", "b"}) {
                QVERIFY(WorkspaceFixture::writeFile(
                    fixture.outsidePath(QString("%1/lib/same.py").arg(side)),
                    QString("def from_%1():\n    return 1\n").arg(side).toUtf8()));
                QVERIFY(WorkspaceFixture::writeFile(
                    fixture.outsidePath(QString("%1/lib/%1.md").arg(side)), "# only here\n"));
            }
            QVERIFY(fixture.workspace()->addExtraFolder(fixture.outsidePath("a/lib")));
            QVERIFY(fixture.workspace()->addExtraFolder(fixture.outsidePath("b/lib")));
        }
        QString folder;
        QMap<QString, QByteArray> before;
        if (shape == "saved") {
            {
                RetrievalEngine engine(*fixture.workspace()->workspaceWatch());
                engine.setWorkspace(fixture.workspace());
                engine.rebuild();
                folder = RetrievalEngine::indexRoot(root, engine.ngramRevision(), false);
            }
            // Kept in memory so that both ways can start from the same bytes, though the first one
            // writes over the folder.
            before = savedFiles(folder);
            QVERIFY(before.contains("chunks.json"));
            // One file for each case: changed text, a file gone, a new file, a binary one that
            // became text, and a text file that now holds a NUL.
            fixture.write("src/m0.cpp", "int changed(void) { return 2; }\n");
            QVERIFY(QFile::remove(fixture.path("py/p1.py")));
            fixture.write("py/added.py", "def added():\n    return 3\n");
            fixture.write("data/b4.json", "{\"now\": \"text\"}\n");
            fixture.write("txt/t3.txt", QByteArray("bytes\0now\n", 10));
        }

        const QStringList queries = {"parse token", "Reader", "caf\u00e9", "window line", "lock"};
        QStringList states[2];
        QMap<QString, QByteArray> written[2];
        for (int way = 0; way < 2; ++way) {
            // Each way starts from the same saved index, or from none.
            QDir(root + "/.vorlix").removeRecursively();
            QDir(root + "/.git/vorlix").removeRecursively();
            if (!folder.isEmpty())
                putSavedFiles(folder, before);
            // Way 0 handles the files one by one, way 1 on the workers. The switch is static and
            // so shared by all engines, which is why it is set back to true right after the
            // rebuild below.
            RetrievalEngine::parallelRebuild = way == 1;
            CodebaseIndex bm25(fixture.workspace());
            RetrievalEngine engine(*fixture.workspace()->workspaceWatch());
            engine.setCodebaseIndex(&bm25);
            engine.setWorkspace(fixture.workspace());
            QSignalSpy progress(&engine, &RetrievalEngine::indexProgress);
            const qint64 embedded = LocalEmbeddings::embeddedTexts();
            engine.rebuild();
            RetrievalEngine::parallelRebuild = true;
            QStringList &state = states[way];
            state << QString("embedded %1").arg(LocalEmbeddings::embeddedTexts() - embedded);
            state << QString("files %1, next id %2, progress %3")
                         .arg(engine.indexedFileCount())
                         .arg(RetrievalEngineTestAccess::nextChunkId(engine))
                         .arg(progress.size());
            const QHash<QString, QList<int>> byPath = RetrievalEngineTestAccess::chunkIdsByPath(engine);
            QStringList paths = byPath.keys();
            // QHash has no fixed order of keys. The ids within a path are not sorted, so their
            // order has to agree too.
            paths.sort();
            for (const QString &path : std::as_const(paths)) {
                QStringList ids;
                for (int id : byPath.value(path))
                    ids << QString::number(id);
                state << path + ": " + ids.join(',');
            }
            for (const QString &query : queries) {
                // Seventeen significant digits tell any two doubles apart, so even a difference in
                // the last bit of a score fails the comparison.
                for (const CodebaseHit &hit : engine.hybridSearch(query, 30))
                    state << QString("%1 -> %2 %3 %4")
                                 .arg(query)
                                 .arg(hit.chunkId)
                                 .arg(hit.path)
                                 .arg(hit.score, 0, 'g', 17);
                // No value means that the index cannot narrow the search, which is not the same as
                // an empty list of files.
                const auto grep = engine.grepCandidates(query, false);
                QStringList found = grep ? QStringList(grep->cbegin(), grep->cend())
                                         : QStringList{"(every file)"};
                found.sort();
                state << query + " grep: " + found.join(' ');
            }
            const QString saved = RetrievalEngine::indexRoot(root, engine.ngramRevision(), false);
            written[way] = savedFiles(saved);
        }
        QCOMPARE(states[1], states[0]);
        for (const char *name : kSavedFiles) {
            QVERIFY2(written[0].contains(name), name);
            // Compared inside QVERIFY2 so that a failure names the file.
            QVERIFY2(written[1].value(name) == written[0].value(name), name);
        }
        // Catches a file that one way left behind and the other did not.
        QCOMPARE(written[1].keys(), written[0].keys());
    }

    void capStopsLaterRoots()
    {
        // 12500 files over three roots: the cap falls inside the second, the third is never
        // reached.
        WorkspaceFixture fixture;
        // The workspace takes 11900 of the 12000 places, which leaves 100 for lib: 100 of its 500
        // files are indexed and none of docs.
        for (int i = 0; i < 11900; ++i)
            fixture.write(QString("d%1/f%2.txt").arg(i % 50).arg(i), "a\n");
        for (int i = 0; i < 500; ++i)
            QVERIFY(WorkspaceFixture::writeFile(
                fixture.outsidePath(QString("lib/g%1.txt").arg(i)), "b\n"));
        for (int i = 0; i < 100; ++i)
            QVERIFY(WorkspaceFixture::writeFile(
                fixture.outsidePath(QString("docs/h%1.txt").arg(i)), "c\n"));
        QVERIFY(fixture.workspace()->addExtraFolder(fixture.outsidePath("lib")));
        QVERIFY(fixture.workspace()->addExtraFolder(fixture.outsidePath("docs")));
        RetrievalEngine engine(*fixture.workspace()->workspaceWatch());
        engine.setWorkspace(fixture.workspace());
        QSignalSpy progress(&engine, &RetrievalEngine::indexProgress);
        engine.rebuild();
        QCOMPARE(engine.indexedFileCount(), 12000);
        // Sixty signals for 12000 files come to one for 200 files.
        QCOMPARE(progress.size(), 60);
        QCOMPARE(progress.last().at(0).toInt(), 12000);
        QCOMPARE(progress.last().at(1).toInt(), 12000);
        int lib = 0;
        int docs = 0;
        for (const QString &path : RetrievalEngineTestAccess::chunkIdsByPath(engine).keys()) {
            lib += path.startsWith("@extra/lib/") ? 1 : 0;
            docs += path.startsWith("@extra/docs/") ? 1 : 0;
        }
        QCOMPARE(lib, 100);
        QCOMPARE(docs, 0);
        // Files beyond the cap are unknown to the index, the ones holding c among them. A list
        // would leave them out without a word, so no answer is given and the caller cannot take
        // the search as narrowed.
        QVERIFY(!engine.grepCandidates("c", false).has_value());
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
        // No file holds the word, yet the answer is missing rather than empty: an empty list would
        // claim that the ten files beyond the cap had been looked at.
        QVERIFY(!o.engine->grepCandidates("needle", false).has_value());
    }
};

QTEST_MAIN(IndexRebuildTest)
#include "tst_index_rebuild.moc"
