// Where the index is written when the repository is hostile: names read from HEAD, a ref or a
// stored "commit", and links inside ".git", never lead a write or a removal outside the
// index's own folder; the index still works in memory.
#include "RetrievalTestKit.h"

#include <QDirIterator>

#include <unistd.h>
#include <utime.h>

using namespace RetrievalTestKit;
using TestSupport::WorkspaceFixture;

namespace {

// Every entry below `folder` (links not followed) with what it holds; entries under `skip`
// are left out.
QStringList snapshot(const QString &folder, const QString &skip = QString())
{
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The slash matters: with skip at /r/.git/vorlix, the path /r/.git/vorlix/crepe is left
        // out, while a sibling such as /r/.git/vorlix2 is still listed.
        if (!skip.isEmpty() && (path == skip || path.startsWith(skip + "/")))
            continue;
        const QFileInfo info = it.fileInfo();
        QString what;
        // Asked first because isDir follows links: a link to a folder would otherwise be listed as
        // a folder, and a changed link target would go unseen.
        if (info.isSymLink())
            what = "link " + info.symLinkTarget();
        else if (info.isDir())
            what = "folder";
        else
            what = QString("file %1 %2 %3")
                       .arg(info.size())
                       .arg(info.lastModified().toMSecsSinceEpoch())
                       .arg(QString::fromLatin1(QCryptographicHash::hash(
                           WorkspaceFixture::readFile(path), QCryptographicHash::Sha1).toHex()));
        out << QDir(folder).relativeFilePath(path) + ": " + what;
    }
    // QDirIterator gives no fixed order, so unsorted lists of the same tree could differ.
    out.sort();
    return out;
}

// A folder of index files named like a commit id, as an old revision's folder looks.
void plantIndexFolder(const QString &folder)
{
    for (const char *name : {"index.bin", "postings.bin", "metadata.json", "chunks.json",
                             "metadata.json.tmp1"})
        QVERIFY(WorkspaceFixture::writeFile(folder + "/" + name, "keep me\n"));
}

// Call it after the folder is filled, since adding an entry sets the folder's modification time to
// now again.
void ageFolder(const QString &folder, int secondsAgo)
{
    const time_t when = time(nullptr) - secondsAgo;
    const utimbuf times{when, when};
    QCOMPARE(::utime(QFile::encodeName(folder).constData(), &times), 0);
}

// Forty characters of lower-case hex, so it passes as a commit id by its form although it names no
// commit made here.
const QString kSha1 = QString(40, 'a');

// The workspace files the engine holds (the history document left out).
int workspaceFiles(const RetrievalEngine &engine)
{
    int files = 0;
    for (const QString &path : RetrievalEngineTestAccess::chunkIdsByPath(engine).keys())
        files += path.startsWith(".git/") ? 0 : 1;
    return files;
}

} // namespace

// Tests the name check on its own first, then whole builds over hostile repositories, then a
// remote workspace. The build tests compare snapshots taken before and after, so an unexpected
// write, removal or retargeted link shows as a changed line.
class IndexFolderTest : public QObject
{
    Q_OBJECT

private slots:
    void revisionNames_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("revision");
        QTest::newRow("a commit id") << QString(40, 'f') << QString(40, 'f');
        QTest::newRow("a sha-256 id") << QString(64, '0') << QString(64, '0');
        QTest::newRow("nogit") << "nogit" << "nogit";
        QTest::newRow("short id") << "abcdef1" << "nogit";
        QTest::newRow("upper case") << QString(40, 'F') << "nogit";
        QTest::newRow("climbs") << "../../../x" << "nogit";
        // Twenty letters, a slash and nineteen letters make 40 characters, so a check of the
        // length alone would let this through.
        QTest::newRow("slash inside") << QString(20, 'a') + "/" + QString(19, 'a') << "nogit";
        QTest::newRow("empty") << "" << "nogit";
    }
    void revisionNames()
    {
        QFETCH(QString, text);
        QFETCH(QString, revision);
        QCOMPARE(RetrievalEngine::checkedRevision(text), revision);
        // indexRoot is given the raw text, not the checked one, so it has to reduce a bad name to
        // nogit by itself.
        QVERIFY(RetrievalEngine::indexRoot("/r", text, false).endsWith("/crepe/" + revision));
    }

    // Each row makes the repository hostile in one way, then builds the index (twice, so the
    // second reads what the first stored) and writes it again after a change.
    void hostileRepository_data()
    {
        QTest::addColumn<QString>("shape");
        // The word sha means the HEAD commit id, which is not known until the test has made its
        // repository.
        QTest::addColumn<QString>("revision"); // what the index is stored under; empty: nowhere
        QTest::newRow("HEAD text climbing out") << "head-climbs" << "nogit";
        QTest::newRow("HEAD naming a ref outside") << "ref-outside" << "nogit";
        QTest::newRow("detached HEAD of odd text") << "head-odd" << "nogit";
        QTest::newRow("stored commit naming an outside folder") << "metadata" << "sha";
        QTest::newRow(".git/vorlix a link to outside") << "vorlix-link" << "";
        QTest::newRow("crepe a link to outside") << "crepe-link" << "";
        QTest::newRow("link named like a commit id among old revisions") << "old-link" << "sha";
        QTest::newRow("index file a link to outside") << "file-link" << "sha";
    }
    void hostileRepository()
    {
        QFETCH(QString, shape);
        QFETCH(QString, revision);
        WorkspaceFixture fixture;
        const QString root = fixture.root();
        const QString outside = fixture.outsideRoot();
        fixture.write("a.py", "def alpha():\n    return 1\n");
        initRepo(root);
        const QString sha = git(root, {"rev-parse", "HEAD"});
        QCOMPARE(sha.size(), 40);
        const QString crepe = root + "/.git/vorlix/crepe";
        // What lies outside: a victim folder and hex-named folders of index files.
        QVERIFY(WorkspaceFixture::writeFile(outside + "/victim/notes.txt", "mine\n"));
        // Bait: these folders hold files named like an index's own, so a cleanup that strayed here
        // would find something to remove.
        plantIndexFolder(outside + "/" + kSha1);
        plantIndexFolder(outside + "/victim/" + kSha1);
        // Joined to the crepe folder, this relative path ends exactly at the victim folder, so
        // code that used it as a folder name would write there.
        const QString climb = QDir(crepe).relativeFilePath(outside + "/victim");

        if (shape == "head-climbs") {
            QVERIFY(WorkspaceFixture::writeFile(root + "/.git/HEAD", climb.toUtf8() + "\n"));
        } else if (shape == "ref-outside") {
            // Two steps lead outside: HEAD names a ref file beyond .git, and that file holds the
            // climbing path instead of an id.
            QVERIFY(WorkspaceFixture::writeFile(outside + "/ref", climb.toUtf8() + "\n"));
            QVERIFY(WorkspaceFixture::writeFile(
                root + "/.git/HEAD",
                "ref: " + QDir(root + "/.git").relativeFilePath(outside + "/ref").toUtf8() + "\n"));
        } else if (shape == "head-odd") {
            QVERIFY(WorkspaceFixture::writeFile(root + "/.git/HEAD", "not a commit\nat all\n"));
        } else if (shape == "metadata") {
            {
                // A real build comes first, in a scope of its own, so that the engine is gone
                // before its metadata is changed.
                RetrievalEngine first(*fixture.workspace()->workspaceWatch());
                first.setWorkspace(fixture.workspace());
                first.rebuild();
            }
            const QString meta = crepe + "/" + sha + "/metadata.json";
            QVERIFY(QFileInfo::exists(meta));
            // Still well-formed JSON, so the commit value itself has to be refused rather than the
            // file failing to parse.
            QVERIFY(WorkspaceFixture::writeFile(
                meta, QJsonDocument(QJsonObject{{"commit", climb}, {"files", 1}, {"version", 1}})
                          .toJson(QJsonDocument::Compact)));
        } else if (shape == "vorlix-link") {
            QVERIFY(QDir().mkpath(outside + "/linked"));
            QVERIFY(QFile::link(outside + "/linked", root + "/.git/vorlix"));
        } else if (shape == "crepe-link") {
            // Here vorlix is a real folder and the link sits one level lower, so checking the
            // first folder alone would miss it.
            QVERIFY(QDir().mkpath(outside + "/linked"));
            QVERIFY(QDir().mkpath(root + "/.git/vorlix"));
            QVERIFY(QFile::link(outside + "/linked", crepe));
        } else if (shape == "old-link") {
            // Three real old revisions, and a link among them older than all.
            for (int i = 0; i < 3; ++i) {
                const QString old = crepe + "/" + QString(40, QChar('b' + i));
                plantIndexFolder(old);
                // Gives b an age of 100 seconds, c 110 and d 120, which makes d the oldest real
                // folder and the one expected to go.
                ageFolder(old, 100 + 10 * i);
            }
            QVERIFY(QFile::link(outside + "/" + kSha1, crepe + "/" + kSha1));
        } else if (shape == "file-link") {
            QVERIFY(QDir().mkpath(crepe + "/" + sha));
            // Opening one of these names for writing would follow the link and overwrite
            // notes.txt.
            for (const char *name : {"chunks.json", "index.bin", "metadata.json"})
                QVERIFY(QFile::link(outside + "/victim/notes.txt", crepe + "/" + sha + "/" + name));
        }
        const QStringList before = snapshot(outside);
        const QStringList rootBefore = snapshot(root, root + "/.git/vorlix");

        // The first pass starts with a.py alone and adds b.py, so the count before the change is
        // 1, then 2 in the second pass, whose new text for b.py gives it something to write too.
        for (int pass = 0; pass < 2; ++pass) {
            // Declared before the engine so that it outlives it, as the engine is given its
            // address.
            CodebaseIndex bm25(fixture.workspace());
            RetrievalEngine engine(*fixture.workspace()->workspaceWatch());
            engine.setCodebaseIndex(&bm25);
            engine.setWorkspace(fixture.workspace());
            engine.rebuild();
            // The index works in memory whatever happened to its folder.
            QCOMPARE(workspaceFiles(engine), pass + 1);
            QVERIFY(!engine.hybridSearch("alpha", 5).isEmpty());
            fixture.write("b.py", pass == 0 ? "def beta():\n    pass\n" : "def gamma():\n    pass\n");
            engine.noteFileChanged(fixture.path("b.py"));
            engine.flush();
            // The checks below look at the disk, so the write has to have ended.
            engine.waitForPersisted();
            QCOMPARE(workspaceFiles(engine), 2);
            const QString stored = revision == "sha" ? sha : revision;
            if (!revision.isEmpty()) {
                QCOMPARE(engine.ngramRevision(), stored);
                QVERIFY2(QFileInfo(crepe + "/" + stored + "/chunks.json").isFile(),
                         qPrintable(stored));
            }
        }
        QCOMPARE(snapshot(outside), before);
        QStringList rootAfter = snapshot(root, root + "/.git/vorlix");
        // The test wrote b.py itself. The entry for a.py stays in the comparison, with its time
        // and hash.
        rootAfter.removeIf([](const QString &line) { return line.startsWith("b.py: "); });
        QCOMPARE(rootAfter, rootBefore);
        if (shape == "old-link") {
            // The removal of old revisions ran: the oldest real one went, the link stayed.
            QVERIFY(!QFileInfo::exists(crepe + "/" + QString(40, 'd')));
            QVERIFY(QFileInfo(crepe + "/" + QString(40, 'b')).isDir());
            QVERIFY(QFileInfo(crepe + "/" + kSha1).isSymLink());
        }
        if (shape == "file-link") {
            for (const char *name : {"chunks.json", "index.bin", "metadata.json"})
                QVERIFY(!QFileInfo(crepe + "/" + sha + "/" + name).isSymLink());
        }
        // With its folder refused, the engine must not turn to the folder it uses for workspaces
        // without a repository.
        if (revision.isEmpty())
            QVERIFY(!QFileInfo::exists(root + "/.vorlix"));
    }

    // A remote workspace's HEAD text chooses nothing under this machine's data folder.
    void remoteHeadText()
    {
        WorkspaceFixture fixture;
        const QString root = fixture.root();
        FakeFileBackend *backend = installRemoteBackend(fixture, "a.py", "def alpha():\n    return 1\n");
        backend->addEntry(root + "/.git", true);
        backend->addEntry(root + "/.git/HEAD", false);
        backend->setFileContent(root + "/.git/HEAD", "../../../../../elsewhere\n");
        const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
        // The snapshot starts one level above the data folder, because a climbing name could land
        // outside that folder as well as beside the index.
        const QString parent = QFileInfo(data).path();
        QVERIFY(QDir().mkpath(parent));
        const QString own = QFileInfo(RetrievalEngine::indexRoot(root, "nogit", true)).path();
        QDir(own).removeRecursively();
        // The parent is made before the snapshot; otherwise its creation by the engine would count
        // as a difference.
        QVERIFY(QDir().mkpath(QFileInfo(own).path()));
        const QStringList before = snapshot(parent, own);
        RetrievalEngine engine(*fixture.workspace()->workspaceWatch());
        engine.setWorkspace(fixture.workspace());
        engine.rebuild();
        QCOMPARE(engine.ngramRevision(), QStringLiteral("nogit"));
        QVERIFY(QFileInfo(RetrievalEngine::indexRoot(root, "nogit", true) + "/chunks.json").isFile());
        QCOMPARE(snapshot(parent, own), before);
        QCOMPARE(QDir(own).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"nogit"});
    }
};

QTEST_MAIN(IndexFolderTest)
#include "tst_index_folder.moc"
