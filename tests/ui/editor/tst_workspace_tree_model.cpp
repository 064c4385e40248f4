// The tree's lazy loading, lookups by path, item-model answers and drag data.

#include "TreeModelTestKit.h"

#include "fakes/FakeFileBackend.h"
#include "support/FailingFileBackend.h"
#include "ui/documents/DocumentPool.h"
#include "ui/editor/WorkspaceTreeModel.h"
#include "workspace/FileNameBytes.h"

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace TreeModelTestKit;

// Drives WorkspaceTreeModel through its public calls: a test typically scripts a backend's
// listings, gives the backend to the model, sets a root, waits for the listing and compares rows,
// paths, roles or the backend's call counts. The backend has to be set before the root, because a
// root set without one is refused. Listings finish asynchronously, so a test either waits for a
// folder to load or holds its listing at the backend and looks at the state in between. Backends
// are declared before the model's wrapper, so they are destroyed after it.
class TestWorkspaceTreeModel : public QObject
{
    Q_OBJECT

private slots:
    void rootSlashIsOneRow();
    void rootRowBeforeListing();
    void unloadedFolderHasChildrenUntilEmptyListing();
    void invalidIndexes_data();
    void invalidIndexes();
    void lookupByPath_data();
    void lookupByPath();
    void ensurePathListsOneFolderPerCall();
    void ensurePathEdges_data();
    void ensurePathEdges();
    void mimeDataHoldsFileUrlsInOrder();
    void flagsPerNode_data();
    void flagsPerNode();
    void earlierRootListingIsDropped();
    void rootWatchedLaterForCurrentRootOnly();
    void failedFirstListingLoadsEmpty_data();
    void failedFirstListingLoadsEmpty();
    void unreadableLocalFolderExpandsEmpty();
    void dataRoles_data();
    void dataRoles();
    void isDirPathFromTreeThenBackend();
    void noBackendKeepsTree();
    void noRootWithoutPathOrBackend();
    void localRootThatIsAFile();
};

// The path "/" has no last part to use as a name, and joining a child to it must not double the
// slash: the row shows "/" and its first child is "/etc", not "//etc".
void TestWorkspaceTreeModel::rootSlashIsOneRow()
{
    FakeFileBackend backend;
    backend.setListing(QStringLiteral("/"), listing(QStringLiteral("/"), {"etc/", "vmlinuz"}));
    Checked<> c;
    c.model.setBackend(&backend);
    const QModelIndex root = c.model.setRootPath(QStringLiteral("/"));
    QVERIFY(root.isValid());
    QCOMPARE(c.model.rowCount(), 1);
    QCOMPARE(root.data().toString(), QStringLiteral("/"));
    QCOMPARE(c.model.rootPath(), QStringLiteral("/"));
    QVERIFY(c.waitLoaded(QStringLiteral("/")));
    // Counted again after loading, because the entries belong under the root row. Added beside it,
    // they would raise the top level to three rows.
    QCOMPARE(c.model.rowCount(), 1);
    QCOMPARE(rowNames(c.model, root), QStringList({"etc", "vmlinuz"}));
    QCOMPARE(c.model.filePath(c.model.index(0, 0, root)), QStringLiteral("/etc"));
}

// Looks at the root between setRootPath and the arrival of its listing. The row exists at once and
// has no child rows yet, but it claims children so that a view can already offer to expand it.
void TestWorkspaceTreeModel::rootRowBeforeListing()
{
    FakeFileBackend backend;
    backend.setListing(QStringLiteral("/r/p"), listing(QStringLiteral("/r/p"), {"a"}));
    // The hold has to be set before setRootPath, which starts the listing; set later, it could
    // miss the listing.
    backend.holdListing(QStringLiteral("/r/p"));
    Checked<> c;
    c.model.setBackend(&backend);
    const QModelIndex root = c.model.setRootPath(QStringLiteral("/r/p"));
    QTRY_VERIFY(backend.isListingWaiting(QStringLiteral("/r/p")));
    QCOMPARE(c.model.rowCount(), 1);
    QCOMPARE(c.model.rowCount(root), 0);
    QVERIFY(c.model.hasChildren(root));
    // The root's listing was started by setRootPath; no second one while it runs.
    QVERIFY(!c.model.canFetchMore(root));
    // The invalid index is the parent of the single root row. That row is made by setRootPath and
    // not by a listing, so there is nothing to fetch here.
    QVERIFY(!c.model.canFetchMore(QModelIndex()));
    // Called although canFetchMore has just said no. The model itself has to refuse a second
    // listing and cannot rely on callers to ask first.
    c.model.fetchMore(root);
    QCOMPARE(backend.listCount(QStringLiteral("/r/p")), 1);
    backend.releaseListing(QStringLiteral("/r/p"));
    QVERIFY(c.waitLoaded(QStringLiteral("/r/p")));
    QCOMPARE(rowNames(c.model, root), QStringList({"a"}));
    QCOMPARE(backend.listCount(QStringLiteral("/r/p")), 1);
}

// Takes one folder through its three states. Unloaded it claims children and can be fetched,
// loading it cannot be fetched again, and loaded with no entries it stops claiming children. A
// file claims none from the start.
void TestWorkspaceTreeModel::unloadedFolderHasChildrenUntilEmptyListing()
{
    FakeFileBackend backend;
    backend.setListing(QStringLiteral("/r/p"), listing(QStringLiteral("/r/p"), {"empty/", "f"}));
    // The empty listing is scripted on purpose. A folder with no script at all makes the listing
    // fail, which is a different path through the model.
    backend.setListing(QStringLiteral("/r/p/empty"), {});
    Checked<ViewlessTreeModel> c;
    QVERIFY(c.open(&backend, QStringLiteral("/r/p")));
    const QModelIndex folder = c.model.indexForPath(QStringLiteral("/r/p/empty"));
    const QModelIndex file = c.model.indexForPath(QStringLiteral("/r/p/f"));
    QVERIFY(c.model.hasChildren(folder));
    QVERIFY(!c.model.hasChildren(file));
    // The qualified name calls WorkspaceTreeModel's own answer directly, without virtual dispatch,
    // so an override in ViewlessTreeModel cannot stand in for it.
    QVERIFY(c.model.WorkspaceTreeModel::canFetchMore(folder));
    QVERIFY(!c.model.WorkspaceTreeModel::canFetchMore(file));
    c.model.fetchMore(folder);
    QVERIFY(!c.model.WorkspaceTreeModel::canFetchMore(folder)); // loading
    QVERIFY(c.waitLoaded(QStringLiteral("/r/p/empty")));
    QVERIFY(!c.model.hasChildren(folder));
    QVERIFY(!c.model.WorkspaceTreeModel::canFetchMore(folder));
    QCOMPARE(backend.listCount(QStringLiteral("/r/p/empty")), 1);
}

// The tree has one top-level row with the two children "a" and "b". Valid child rows are therefore
// 0 and 1, and row 2 is the first one past the end.
void TestWorkspaceTreeModel::invalidIndexes_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("underRoot");
    QTest::newRow("second top-level row") << 1 << 0 << false;
    QTest::newRow("top-level column 1") << 0 << 1 << false;
    QTest::newRow("negative row") << -1 << 0 << false;
    QTest::newRow("child column 1") << 0 << 1 << true;
    QTest::newRow("child past the end") << 2 << 0 << true;
}

// An impossible position must give an invalid index, and data, flags and nodeFromIndex must then
// accept that invalid index and answer with nothing.
void TestWorkspaceTreeModel::invalidIndexes()
{
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(bool, underRoot);
    FakeFileBackend backend;
    backend.setListing(QStringLiteral("/r/p"), listing(QStringLiteral("/r/p"), {"a", "b"}));
    Checked<> c;
    c.model.setBackend(&backend);
    const QModelIndex root = c.model.setRootPath(QStringLiteral("/r/p"));
    QVERIFY(c.waitLoaded(QStringLiteral("/r/p")));
    QCOMPARE(c.model.columnCount(root), 1);
    const QModelIndex idx = c.model.index(row, column, underRoot ? root : QModelIndex());
    QVERIFY(!idx.isValid());
    QVERIFY(!c.model.data(idx).isValid());
    QCOMPARE(c.model.flags(idx), Qt::NoItemFlags);
    QVERIFY(c.model.nodeFromIndex(idx) == nullptr);
}

// Paths are cleaned before the lookup. In the second row "/r/p/./src/../src//main.c" loses the
// dot, the step up and the doubled slash and becomes "/r/p/src/main.c", which is a node.
void TestWorkspaceTreeModel::lookupByPath_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("found"); // empty: no node

    QTest::newRow("trailing slash is cleaned") << "/r/p" << "/r/p/src/" << "/r/p/src";
    QTest::newRow("dots are cleaned") << "/r/p" << "/r/p/./src/../src//main.c" << "/r/p/src/main.c";
    QTest::newRow("root itself") << "/r/p" << "/r/p/" << "/r/p";
    // "/r/pother" starts with the text "/r/p" but is a sibling of the root. A plain prefix
    // comparison would accept it; the match has to end at a path separator.
    QTest::newRow("sibling with the root as prefix") << "/r/p" << "/r/pother" << "";
    QTest::newRow("outside") << "/r/p" << "/etc/passwd" << "";
    QTest::newRow("not listed") << "/r/p" << "/r/p/src/missing.c" << "";
    // docs is a row, but its content was not listed, so the tree knows nothing below it. A lookup
    // finds only what has already been loaded.
    QTest::newRow("below an unloaded folder") << "/r/p" << "/r/p/docs/x" << "";
    QTest::newRow("empty") << "/r/p" << "" << "";
    // This row and the two after it run in the same process with opposite answers, so the
    // letter-case rule follows the form of the root and not the platform the test runs on.
    QTest::newRow("letter case counts under a / root") << "/" << "/SRC" << "";
    // The path found has the listing's spelling, "src", and not the "SRC" that was asked for.
    QTest::newRow("letter case ignored under a drive root") << "C:/w" << "C:/w/SRC" << "C:/w/src";
    QTest::newRow("drive root, deeper") << "C:/w" << "C:/w/Src/MAIN.C" << "C:/w/src/main.c";
}

// Builds the same small tree under whichever root the row names and expands src alone, so that
// docs remains a folder with unknown content.
void TestWorkspaceTreeModel::lookupByPath()
{
    QFETCH(QString, root);
    QFETCH(QString, path);
    QFETCH(QString, found);
    FakeFileBackend backend;
    const QString src = fileBackendJoin(root, QStringLiteral("src"));
    backend.setListing(root, listing(root, {"docs/", "src/", "README"}));
    backend.setListing(src, listing(src, {"main.c"}));
    Checked<ViewlessTreeModel> c;
    QVERIFY(c.open(&backend, root));
    QVERIFY(c.expand(src));

    const QModelIndex idx = c.model.indexForPath(path);
    QCOMPARE(idx.isValid(), !found.isEmpty());
    // Also covers the rows without a node: an invalid index has an empty path, which equals the
    // empty expected value.
    QCOMPARE(c.model.filePath(idx), found);
    if (idx.isValid()) {
        // Going from index to node and back must give an equal index; otherwise views and the
        // model would disagree about which row a node has.
        QCOMPARE(c.model.indexFromNode(c.model.nodeFromIndex(idx)), idx);
        QCOMPARE(c.model.fileName(idx), fileBackendName(found));
    }
}

// ensurePath answers true once the node exists. Until then a call starts at most one listing, for
// the first unloaded folder on the way. For c.txt the first call lists a, a later one lists b, and
// the last one finds the file. The caller has to ask again after each load.
void TestWorkspaceTreeModel::ensurePathListsOneFolderPerCall()
{
    FakeFileBackend backend;
    backend.setListing(QStringLiteral("/r/p"), listing(QStringLiteral("/r/p"), {"a/", "z.txt"}));
    backend.setListing(QStringLiteral("/r/p/a"), listing(QStringLiteral("/r/p/a"), {"b/", "y/"}));
    backend.setListing(QStringLiteral("/r/p/a/b"), listing(QStringLiteral("/r/p/a/b"), {"c.txt"}));
    Checked<ViewlessTreeModel> c;
    QVERIFY(c.open(&backend, QStringLiteral("/r/p")));
    const QString target = QStringLiteral("/r/p/a/b/c.txt");

    // Held so that the second request is certain to come while the listing is still running.
    backend.holdListing(QStringLiteral("/r/p/a"));
    QVERIFY(!c.model.ensurePath(target));
    QTRY_VERIFY(backend.isListingWaiting(QStringLiteral("/r/p/a")));
    // Asked again while the listing runs: nothing new starts.
    QVERIFY(!c.model.ensurePath(target));
    backend.releaseListing(QStringLiteral("/r/p/a"));
    QVERIFY(c.waitLoaded(QStringLiteral("/r/p/a")));
    // Leaves time for a listing of b that a's arrival might have started by itself. Without this
    // the zero below could simply have been read too early.
    settleListings();
    QCOMPARE(backend.listCount(QStringLiteral("/r/p/a")), 1);
    QCOMPARE(backend.listCount(QStringLiteral("/r/p/a/b")), 0);

    QVERIFY(!c.model.ensurePath(target));
    QVERIFY(c.waitLoaded(QStringLiteral("/r/p/a/b")));
    settleListings();
    QCOMPARE(backend.listCount(QStringLiteral("/r/p/a/b")), 1);

    QVERIFY(c.model.ensurePath(target));
    QVERIFY(c.model.indexForPath(target).isValid());
    settleListings();
    QCOMPARE(backend.listCount(QStringLiteral("/r/p")), 1);
    QCOMPARE(backend.listCount(QStringLiteral("/r/p/a")), 1);
    QCOMPARE(backend.listCount(QStringLiteral("/r/p/a/b")), 1);
    // y lies beside the path and not on it, so it must still be unlisted after the target has been
    // found.
    QCOMPARE(backend.listCount(QStringLiteral("/r/p/a/y")), 0);
}

// In "missing name" the root is already loaded and has no entry "nothing", so the answer is a
// final no and there is no folder left to list on the way.
void TestWorkspaceTreeModel::ensurePathEdges_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("answer");
    QTest::newRow("root") << "/r/p" << true;
    QTest::newRow("root with slash") << "/r/p/" << true;
    QTest::newRow("loaded file") << "/r/p/z.txt" << true;
    QTest::newRow("missing name") << "/r/p/nothing/x" << false;
    QTest::newRow("outside") << "/r/q/z.txt" << false;
    QTest::newRow("empty") << "" << false;
}

// None of these paths may cause a listing, whatever the answer: the root stays at its first one
// and the folder a at zero.
void TestWorkspaceTreeModel::ensurePathEdges()
{
    QFETCH(QString, path);
    QFETCH(bool, answer);
    FakeFileBackend backend;
    backend.setListing(QStringLiteral("/r/p"), listing(QStringLiteral("/r/p"), {"a/", "z.txt"}));
    Checked<ViewlessTreeModel> c;
    QVERIFY(c.open(&backend, QStringLiteral("/r/p")));
    QCOMPARE(c.model.ensurePath(path), answer);
    settleListings();
    QCOMPARE(backend.listCount(QStringLiteral("/r/p")), 1);
    QCOMPARE(backend.listCount(QStringLiteral("/r/p/a")), 0);
}

void TestWorkspaceTreeModel::mimeDataHoldsFileUrlsInOrder()
{
    FakeFileBackend backend;
    backend.setListing(QStringLiteral("/r/p"),
                       listing(QStringLiteral("/r/p"), {"a/", "b.txt", "with space.txt"}));
    Checked<> c;
    QVERIFY(c.open(&backend, QStringLiteral("/r/p")));
    QCOMPARE(c.model.mimeTypes(), QStringList({"text/uri-list"}));
    // Picked against the tree's order and with an invalid index in the middle. Sorting the rows,
    // or turning the invalid index into an empty URL, would both fail the comparison below.
    const QModelIndexList picked{c.model.indexForPath(QStringLiteral("/r/p/with space.txt")),
                                 QModelIndex(), c.model.indexForPath(QStringLiteral("/r/p/a"))};
    // mimeData hands a new object to its caller, who has to delete it.
    std::unique_ptr<QMimeData> mime(c.model.mimeData(picked));
    QVERIFY(mime);
    QCOMPARE(mime->urls(), QList<QUrl>({QUrl::fromLocalFile(QStringLiteral("/r/p/with space.txt")),
                                        QUrl::fromLocalFile(QStringLiteral("/r/p/a"))}));
    // The URL list must be the sole format. An added text format would let the drop be taken as
    // plain text elsewhere.
    QCOMPARE(mime->formats(), QStringList({"text/uri-list"}));
}

// The root can't be edited, so it can't be renamed in the view, and a file accepts no drops. Every
// node can be dragged.
void TestWorkspaceTreeModel::flagsPerNode_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("flags");
    const Qt::ItemFlags base = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    QTest::newRow("root") << "/r/p" << int(base | Qt::ItemIsDropEnabled);
    QTest::newRow("folder") << "/r/p/a" << int(base | Qt::ItemIsEditable | Qt::ItemIsDropEnabled);
    QTest::newRow("file") << "/r/p/b.txt" << int(base | Qt::ItemIsEditable);
}

void TestWorkspaceTreeModel::flagsPerNode()
{
    QFETCH(QString, path);
    QFETCH(int, flags);
    FakeFileBackend backend;
    backend.setListing(QStringLiteral("/r/p"), listing(QStringLiteral("/r/p"), {"a/", "b.txt"}));
    Checked<> c;
    QVERIFY(c.open(&backend, QStringLiteral("/r/p")));
    QCOMPARE(int(c.model.flags(c.model.indexForPath(path))), flags);
}

// Two listings of one path are in flight, the first with stale names and the second with fresh
// ones. The first answer must vanish without a signal or a row, and only the second may fill the
// tree.
void TestWorkspaceTreeModel::earlierRootListingIsDropped()
{
    FakeFileBackend backend;
    const QString root = QStringLiteral("/r/p");
    backend.setListing(root, listing(root, {"stale-a", "stale-b"}));
    backend.holdListing(root);
    // Two holds, one for each of the two setRootPath calls below, so that the listings can be
    // released one at a time.
    backend.holdListing(root);
    Checked<> c;
    c.model.setBackend(&backend);
    c.model.setRootPath(root);
    // The first listing must have reached the backend before the script changes, so that it
    // carries the stale names.
    QTRY_COMPARE(backend.waitingListings(root), 1);

    // The same path again: only the generation tells the two listings apart.
    backend.setListing(root, listing(root, {"fresh"}));
    const QModelIndex second = c.model.setRootPath(root);
    QTRY_COMPARE(backend.waitingListings(root), 2);

    // The first root's answer arrives while the second root is still loading.
    QSignalSpy inserted(&c.model, &QAbstractItemModel::rowsInserted);
    backend.releaseListing(root);
    QTRY_COMPARE(backend.waitingListings(root), 1);
    // Its worker is done once only the held listing keeps a pool thread busy.
    QTRY_COMPARE(DocumentPool::poolFor(&backend)->activeThreadCount(), 1);
    // An answer that was wrongly accepted would be applied in the event loop, so the loop has to
    // run before the checks. The second pass handles events posted during the first.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(inserted.size(), 0);
    QCOMPARE(c.loaded.size(), 0);
    QCOMPARE(c.model.rowCount(second), 0);

    backend.releaseListing(root);
    QVERIFY(c.waitLoaded(root));
    QCOMPARE(rowNames(c.model, second), QStringList({"fresh"}));
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(backend.listCount(root), 2);
    // The root and "fresh". A higher count would mean that nodes of the first root or of its
    // dropped listing are still held.
    QCOMPARE(c.model.nodeCount(), 2);
}

// The watch on a root is not set inside setRootPath but shortly afterwards, and by then the first
// root has been replaced. It must therefore get no watch at all.
void TestWorkspaceTreeModel::rootWatchedLaterForCurrentRootOnly()
{
    FakeFileBackend backend;
    backend.holdListing(QStringLiteral("/r/one"));
    // With both listings held, the count shows the root's own watch alone; an applied listing
    // would add one more.
    backend.holdListing(QStringLiteral("/r/two"));
    Checked<> c;
    c.model.setBackend(&backend);
    c.model.setRootPath(QStringLiteral("/r/one"));
    c.model.setRootPath(QStringLiteral("/r/two"));
    QCOMPARE(backend.watchCount(QStringLiteral("/r/two")), 0);
    QTRY_COMPARE(backend.watchCount(QStringLiteral("/r/two")), 1);
    // Leaves time for a late watch on the first root to show up before its count is read.
    QTest::qWait(100);
    QCOMPARE(backend.watchCount(QStringLiteral("/r/one")), 0);
    backend.releaseListing(QStringLiteral("/r/one"));
    backend.releaseListing(QStringLiteral("/r/two"));
    QVERIFY(c.waitLoaded(QStringLiteral("/r/two")));
    // Each applied listing watches its folder once more; watch answers are ignored.
    QTRY_COMPARE(backend.watchCount(QStringLiteral("/r/two")), 2);
    QCOMPARE(backend.watchCount(QStringLiteral("/r/one")), 0);
}

void TestWorkspaceTreeModel::failedFirstListingLoadsEmpty_data()
{
    QTest::addColumn<QString>("code");
    QTest::newRow("remote error") << "request_failed";
    QTest::newRow("gone") << "not_a_directory";
    QTest::newRow("unscripted (unavailable)") << "";
}

// A folder whose first listing fails counts as loaded and empty. No fetchMore appears here because
// the tester inside the plain wrapper expands folders by itself.
void TestWorkspaceTreeModel::failedFirstListingLoadsEmpty()
{
    QFETCH(QString, code);
    FakeFileBackend backend;
    backend.setListing(QStringLiteral("/r/p"), listing(QStringLiteral("/r/p"), {"sub/"}));
    if (!code.isEmpty())
        backend.setListingFailure(QStringLiteral("/r/p/sub"), code);
    Checked<> c;
    QVERIFY(c.open(&backend, QStringLiteral("/r/p")));
    QVERIFY(c.waitLoaded(QStringLiteral("/r/p/sub")));
    const QModelIndex sub = c.model.indexForPath(QStringLiteral("/r/p/sub"));
    QCOMPARE(c.model.rowCount(sub), 0);
    QVERIFY(!c.model.hasChildren(sub));
    QVERIFY(!c.model.canFetchMore(sub));
    settleListings();
    // One listing even after settling. If the folder stayed fetchable after a failure, a view
    // would ask for it again and again.
    QCOMPARE(backend.listCount(QStringLiteral("/r/p/sub")), 1);
}

// The folder has two entries on disk, so the empty result can only come from the injected failure
// and not from an empty folder.
void TestWorkspaceTreeModel::unreadableLocalFolderExpandsEmpty()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // The temporary path may lead through a symbolic link. The canonical form keeps the paths used
    // here equal to those the backend reports.
    const QString root = QDir(tmp.path()).canonicalPath();
    QVERIFY(QDir(root).mkpath(QStringLiteral("locked/inner")));
    QFile f(root + QStringLiteral("/locked/kept.txt"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    FailingFileBackend backend;
    backend.setRoot(root);
    Checked<ViewlessTreeModel> c;
    QVERIFY(c.open(&backend, root));
    QCOMPARE(rowNames(c.model, c.model.index(0, 0)), QStringList({"locked"}));

    // Set after the root has loaded, so that the failure meets the listing of "locked" and not the
    // root's.
    backend.failOn(FailingFileBackend::Op::List, 1, QStringLiteral("permission_denied"),
                   QStringLiteral("Permission denied"));
    const QModelIndex locked = c.model.indexForPath(root + QStringLiteral("/locked"));
    c.model.fetchMore(locked);
    QVERIFY(c.waitLoaded(root + QStringLiteral("/locked")));
    QCOMPARE(c.model.rowCount(locked), 0);
    QVERIFY(!c.model.hasChildren(locked));
}

// The flags are independent of each other: a link to a folder is both link and folder, while a
// dangling link is neither folder nor file.
void TestWorkspaceTreeModel::dataRoles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("isDir");
    QTest::addColumn<bool>("isFile");
    QTest::addColumn<bool>("isLink");
    QTest::addColumn<bool>("isJunction");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<qint64>("size");
    QTest::newRow("file") << "main.c" << false << true << false << false << false << qint64(1234);
    QTest::newRow("folder") << "src" << true << false << false << false << false << qint64(0);
    QTest::newRow("hidden link to a folder") << ".cfg" << true << false << true << false << true
                                             << qint64(0);
    QTest::newRow("junction") << "j" << true << false << false << true << false << qint64(0);
    QTest::newRow("dangling link") << "dead" << false << false << true << false << false
                                   << qint64(7);
    // 5 GiB is 5368709120 bytes, more than 32 bits can hold, so a narrowed size would show. The
    // first factor is 64-bit so that the product does not overflow either.
    QTest::newRow("large file") << "big.iso" << false << true << false << false << false
                                << qint64(5) * 1024 * 1024 * 1024;
    // Shown with U+FFFD for each byte that is not UTF-8; the name itself is kept for edits.
    QTest::newRow("name that is not UTF-8") << FileNameBytes::decode("bad\xff\xfe.txt") << false << true
                                            << false << false << false << qint64(3);
}

// Builds one entry by hand and reads every role number from 0 to 263. A role in the table must
// match in value and type, and any other must give an invalid value.
void TestWorkspaceTreeModel::dataRoles()
{
    QFETCH(QString, name);
    QFETCH(bool, isDir);
    QFETCH(bool, isFile);
    QFETCH(bool, isLink);
    QFETCH(bool, isJunction);
    QFETCH(bool, hidden);
    QFETCH(qint64, size);
    if (FileNameBytes::holdsRawBytes(name))
        QCOMPARE(FileNameBytes::display(name), QStringLiteral("bad\uFFFD\uFFFD.txt"));
    FileListEntry e;
    e.name = name;
    e.path = QStringLiteral("/r/p/") + name;
    // Made different from the path on purpose, so that a role answering with the canonical path
    // would fail.
    e.canonicalPath = QStringLiteral("/elsewhere/") + name;
    e.isDir = isDir;
    e.isFile = isFile;
    e.isSymlink = isLink;
    e.isJunction = isJunction;
    e.hidden = hidden;
    e.size = size;
    e.modified = QDateTime::currentDateTimeUtc();
    FakeFileBackend backend;
    backend.setListing(QStringLiteral("/r/p"), {e});
    Checked<ViewlessTreeModel> c;
    QVERIFY(c.open(&backend, QStringLiteral("/r/p")));
    const QModelIndex idx = c.model.index(0, 0, c.model.index(0, 0));
    QVERIFY(idx.isValid());

    // A junction counts as a link here. Display and tooltip text have undecodable bytes replaced,
    // while the edit and path roles keep the exact name so that file operations still reach the
    // file.
    const QHash<int, QVariant> expected{
        {Qt::DisplayRole, FileNameBytes::display(name)},
        {Qt::EditRole, name},
        {Qt::ToolTipRole, FileNameBytes::display(QDir::toNativeSeparators(e.path))},
        {WorkspaceTreeModel::PathRole, e.path},
        {WorkspaceTreeModel::IsDirRole, isDir},
        {WorkspaceTreeModel::IsFileRole, isFile},
        {WorkspaceTreeModel::IsSymLinkRole, isLink || isJunction},
        {WorkspaceTreeModel::IsHiddenRole, hidden},
        {WorkspaceTreeModel::SizeRole, size},
    };
    QCOMPARE(int(WorkspaceTreeModel::PathRole), 257);
    QCOMPARE(int(WorkspaceTreeModel::SizeRole), 262);
    // Ends one past SizeRole, and 256 (Qt::UserRole) lies just before PathRole, so both neighbours
    // of the model's own roles are checked for being unused.
    for (int role = 0; role <= 263; ++role) {
        const QVariant value = c.model.data(idx, role);
        if (expected.contains(role)) {
            QVERIFY2(value == expected.value(role), qPrintable(QString::number(role)));
            // Compared separately because QVariant can call two numbers equal across types; an int
            // in place of a qint64 would pass the check above.
            QCOMPARE(value.metaType(), expected.value(role).metaType());
        } else {
            QVERIFY2(!value.isValid(), qPrintable(QString::number(role)));
        }
    }
    QCOMPARE(c.model.isDir(idx), isDir);
    QVERIFY(!c.model.isDir(QModelIndex()));
    QVERIFY(c.model.filePath(QModelIndex()).isEmpty());
    QVERIFY(c.model.fileName(QModelIndex()).isEmpty());
}

// isDirPath answers from the tree when it has a node for the path and asks the backend otherwise.
void TestWorkspaceTreeModel::isDirPathFromTreeThenBackend()
{
    FakeFileBackend backend;
    backend.setListing(QStringLiteral("/r/p"), listing(QStringLiteral("/r/p"), {"a/", "f"}));
    // The backend's own answers differ from the tree for paths the tree holds.
    backend.addEntry(QStringLiteral("/r/p/a"), false);
    backend.addEntry(QStringLiteral("/r/p/f"), true);
    backend.addEntry(QStringLiteral("/r/p/a/deep"), true);
    Checked<ViewlessTreeModel> c;
    QVERIFY(c.open(&backend, QStringLiteral("/r/p")));
    // Forgets the calls made while opening, so that the lists compared below hold just what
    // isDirPath causes.
    backend.clearCalls();
    QVERIFY(c.model.isDirPath(QStringLiteral("/r/p/a/")));
    QVERIFY(!c.model.isDirPath(QStringLiteral("/r/p/f")));
    QVERIFY(c.model.isDirPath(QStringLiteral("/r/p")));
    QVERIFY(backend.calls().isEmpty());
    QVERIFY(c.model.isDirPath(QStringLiteral("/r/p/a/deep")));
    QVERIFY(!c.model.isDirPath(QStringLiteral("/r/p/a/nothing")));
    // a was not expanded, so neither path has a node and each costs one stat. The path without an
    // entry then answers false.
    QCOMPARE(backend.calls(), QStringList({"stat:/r/p/a/deep", "stat:/r/p/a/nothing"}));
    // Without a backend a path outside the tree can only be answered with false, while one in the
    // tree is still known.
    c.model.setBackend(nullptr);
    QVERIFY(!c.model.isDirPath(QStringLiteral("/r/p/a/deep")));
    QVERIFY(c.model.isDirPath(QStringLiteral("/r/p/a")));
}

// Taking the backend away stops loading and refreshing but leaves the root path and the rows in
// place.
void TestWorkspaceTreeModel::noBackendKeepsTree()
{
    FakeFileBackend backend;
    backend.setListing(QStringLiteral("/r/p"), listing(QStringLiteral("/r/p"), {"a/", "f"}));
    backend.setListing(QStringLiteral("/r/p/a"), listing(QStringLiteral("/r/p/a"), {"x"}));
    Checked<ViewlessTreeModel> c;
    QVERIFY(c.open(&backend, QStringLiteral("/r/p")));
    const QModelIndex a = c.model.indexForPath(QStringLiteral("/r/p/a"));
    QVERIFY(c.model.WorkspaceTreeModel::canFetchMore(a));

    c.model.setBackend(nullptr);
    QVERIFY(c.model.backend() == nullptr);
    QCOMPARE(c.model.rootPath(), QStringLiteral("/r/p"));
    QCOMPARE(rowNames(c.model, c.model.index(0, 0)), QStringList({"a", "f"}));
    QVERIFY(!c.model.WorkspaceTreeModel::canFetchMore(a));
    c.model.fetchMore(a);
    QVERIFY(!c.model.ensurePath(QStringLiteral("/r/p/a/x")));
    // Reports of the old backend no longer reach the model.
    backend.emitChange(QStringLiteral("/r/p/f"));
    settleListings();
    // Reports are gathered on a timer, 50 ms for a few paths, so this wait outlasts it. The second
    // settling then catches a listing the timer might have started.
    QTest::qWait(80);
    settleListings();
    QCOMPARE(backend.listCount(QStringLiteral("/r/p/a")), 0);
    QCOMPARE(backend.listCount(QStringLiteral("/r/p")), 1);
    // a has still not been loaded, so it goes on claiming children although nothing can fetch them
    // now.
    QVERIFY(c.model.hasChildren(a));
}

// A refused root is not remembered: once the backend is set, "/r/p" is still not listed. An empty
// path is refused even with a backend.
void TestWorkspaceTreeModel::noRootWithoutPathOrBackend()
{
    FakeFileBackend backend;
    Checked<> c;
    QVERIFY(!c.model.setRootPath(QStringLiteral("/r/p")).isValid());
    QCOMPARE(c.model.rowCount(), 0);
    QVERIFY(!c.model.hasChildren());
    QVERIFY(c.model.rootPath().isEmpty());
    QVERIFY(!c.model.ensurePath(QStringLiteral("/r/p")));
    c.model.setBackend(&backend);
    QVERIFY(!c.model.setRootPath(QString()).isValid());
    QCOMPARE(c.model.rowCount(), 0);
    QVERIFY(!c.model.index(0, 0).isValid());
    QCOMPARE(c.model.nodeCount(), 0);
    settleListings();
    QCOMPARE(backend.listCount(QStringLiteral("/r/p")), 0);
}

// When the root is a file, its kind and size are known as soon as setRootPath returns, and no
// listing may be started for it.
void TestWorkspaceTreeModel::localRootThatIsAFile()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString root = QDir(tmp.path()).canonicalPath();
    QFile f(root + QStringLiteral("/single.txt"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("12345");
    // Closing flushes the five bytes to disk; before that the size read by the backend could still
    // be 0.
    f.close();
    FailingFileBackend backend;
    backend.setRoot(root);
    Checked<> c;
    c.model.setBackend(&backend);
    const QModelIndex idx = c.model.setRootPath(f.fileName());
    QVERIFY(idx.isValid());
    QVERIFY(!c.model.isDir(idx));
    QVERIFY(idx.data(WorkspaceTreeModel::IsFileRole).toBool());
    QCOMPARE(idx.data(WorkspaceTreeModel::SizeRole).toLongLong(), 5);
    QVERIFY(!c.model.hasChildren(idx));
    settleListings();
    QCOMPARE(backend.count(FailingFileBackend::Op::List), 0);
}

// The moc output is included below because the class with Q_OBJECT is declared in this source file
// and not in a header.
QTEST_MAIN(TestWorkspaceTreeModel)
#include "tst_workspace_tree_model.moc"
