// Change reports refreshing loaded folders: coalescing, targets, and merges that announce only
// what changed.

#include "TreeModelTestKit.h"
#include "fakes/FakeFileBackend.h"
#include "support/FailingFileBackend.h"
#include "ui/editor/WorkspaceTreeModel.h"
#include "workspace/LocalFileBackend.h"
#include "workspace/WorkspaceWatch.h"

#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QPersistentModelIndex>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

using namespace TreeModelTestKit;

namespace {

// Checks how change reports turn into row changes in a tree that is already loaded. A test
// typically loads the tree, changes the scripted listing or the disk, sends a report and waits:
// the model gathers reports on a timer, lists the affected loaded folders again and merges the
// answers into its nodes. RowSignals, attached between loading and report, records what the merge
// announces. Listing counts show which folders were asked, and node pointers and persistent
// indexes taken beforehand show what survived. The new script must be in place before the report
// that makes the model read it.
const QString kRoot = QStringLiteral("/r/p");
// One fixed time for all entries, so that two scripts of the same token give equal entries. With
// the current time, rows that did not change would be announced as changed.
const QDateTime kThen = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);

// Tokens: "name" a file of 1 byte, "name/" a folder, "name:N" a file of N bytes, "name~" a
// file touched later than the others.
QList<FileListEntry> scripted(const QString &folder, const QStringList &tokens)
{
    QList<FileListEntry> entries;
    for (QString token : tokens) {
        qint64 size = 1;
        QDateTime modified = kThen;
        // The mark is the last character and has to go first. "b:20~" becomes "b:20" with the
        // later time, then the colon at 1 gives the size 20 and leaves the name "b".
        if (token.endsWith(QLatin1Char('~'))) {
            token.chop(1);
            modified = kThen.addSecs(60);
        }
        const qsizetype colon = token.indexOf(QLatin1Char(':'));
        // A colon at position 0 is not a size mark, because cutting there would leave an empty
        // name.
        if (colon > 0) {
            size = token.mid(colon + 1).toLongLong();
            token.truncate(colon);
        }
        // A trailing slash is still on the token here; listing() needs it to make a folder.
        entries += listing(folder, {token}, size, modified);
    }
    return entries;
}

// Turns tokens into the names the rows show, in the same order: "a/" gives "a", and "b:20~" gives
// "b".
QStringList plainNames(const QStringList &tokens)
{
    QStringList names;
    for (QString token : tokens) {
        // One alternative cuts a final slash, the other an optional size followed by an optional
        // "~". Both are tied to the end of the token, so nothing inside a name is touched.
        static const QRegularExpression suffix(QStringLiteral("/$|(:\\d+)?~?$"));
        token.remove(suffix);
        names << token;
    }
    return names;
}

// Row signals and data changes under one parent, as "-first,last", "+first,last" and
// "=first,last"; anything else that moves rows as "other".
struct RowSignals
{
    QStringList seen;
    QList<QMetaObject::Connection> connections;

    RowSignals(QAbstractItemModel *model)
    {
        auto range = [](const char *kind, int first, int last) {
            return QStringLiteral("%1%2,%3").arg(QLatin1String(kind)).arg(first).arg(last);
        };
        // The parent index is ignored, so a recording is clear only while changes happen under a
        // single folder.
        connections << QObject::connect(model, &QAbstractItemModel::rowsRemoved,
                                        [this, range](const QModelIndex &, int f, int l) {
                                            seen << range("-", f, l);
                                        });
        connections << QObject::connect(model, &QAbstractItemModel::rowsInserted,
                                        [this, range](const QModelIndex &, int f, int l) {
                                            seen << range("+", f, l);
                                        });
        connections << QObject::connect(
            model, &QAbstractItemModel::dataChanged,
            [this, range](const QModelIndex &tl, const QModelIndex &br, const QList<int> &roles) {
                // An empty role list means that any role may have changed. A signal limited to
                // some roles gets the suffix and then fails to match an expected "=0,2".
                seen << range("=", tl.row(), br.row()) + (roles.isEmpty() ? "" : " roles");
            });
        for (auto sig : {&QAbstractItemModel::rowsMoved}) {
            connections << QObject::connect(model, sig, [this]() { seen << "other"; });
        }
        connections << QObject::connect(model, &QAbstractItemModel::layoutChanged,
                                        [this]() { seen << "other"; });
        connections << QObject::connect(model, &QAbstractItemModel::modelReset,
                                        [this]() { seen << "other"; });
    }
    // The lambdas hold a pointer to this recorder, and the model is declared before it and so
    // outlives it. Without disconnecting, a later signal would write into a destroyed object.
    ~RowSignals()
    {
        for (const auto &c : connections)
            QObject::disconnect(c);
    }
};

// Reads the folder through the ls program, as a second opinion that shares no code with the model.
// The -A option adds hidden names but not "." and "..".
QStringList lsA(const QString &folder)
{
    QProcess ls;
    ls.setWorkingDirectory(folder);
    ls.start(QStringLiteral("ls"), {QStringLiteral("-A")});
    // The marker is a name the test folders do not contain, so a failed ls makes the comparison
    // fail. An empty list could match an empty folder by accident.
    if (!ls.waitForFinished(10000))
        return {QStringLiteral("<ls failed>")};
    return QString::fromLocal8Bit(ls.readAllStandardOutput()).split(QLatin1Char('\n'),
                                                                     Qt::SkipEmptyParts);
}

// Drops the order, because ls and the model may sort differently and only the set of names
// matters.
QSet<QString> asSet(const QStringList &names)
{
    return QSet<QString>(names.begin(), names.end());
}

// Replaces existing content and reports success only if the file opened and all bytes were
// accepted. The file is closed on return, when f is destroyed.
bool writeFile(const QString &path, const QByteArray &bytes = "x")
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace

// A slot ending in _data fills the table for the slot of the same name, which then runs once per
// row with a new backend and model.
class TestWorkspaceTreeRefresh : public QObject
{
    Q_OBJECT

private slots:
    void savedFileIsOneDataChanged();
    void merge_data();
    void merge();
    void expandedSubfolderStaysExpanded();
    void loadedSubfolderSurvives_data();
    void loadedSubfolderSurvives();
    void removedFolderFreesSubtree();
    void caseOnlyRenameMakesNewNode_data();
    void caseOnlyRenameMakesNewNode();
    void burstArmsTimer_data();
    void burstArmsTimer();
    void newRootDropsPendingReports();
    void flushTargets_data();
    void flushTargets();
    void reportWhileListingIsConsumed();
    void failedRefresh_data();
    void failedRefresh();
    void localBackendFollowsDisk_data();
    void localBackendFollowsDisk();
};

// Saving a file changes its size and time but no row. The refresh then announces the folder's
// whole range, rows 0 to 2, in one signal, although only b differs.
void TestWorkspaceTreeRefresh::savedFileIsOneDataChanged()
{
    FakeFileBackend backend;
    backend.setListing(kRoot, scripted(kRoot, {"a/", "b", "c"}));
    Checked<ViewlessTreeModel> c;
    QVERIFY(c.open(&backend, kRoot));
    const QModelIndex root = c.model.index(0, 0);
    const QPersistentModelIndex b(c.model.index(1, 0, root));

    RowSignals rows(&c.model);
    backend.setListing(kRoot, scripted(kRoot, {"a/", "b:20~", "c"}));
    backend.emitChange(kRoot + QStringLiteral("/b"));
    QVERIFY(c.waitLoaded(kRoot));
    QCOMPARE(rows.seen, QStringList({"=0,2"}));
    QCOMPARE(b.data(WorkspaceTreeModel::SizeRole).toLongLong(), 20);
    // The first load and one refresh.
    QCOMPARE(backend.listCount(kRoot), 2);
}

// The expected signals use the row numbers valid when each signal is sent. Removals come first,
// from the last run to the first, then insertions from the first to the last, then changes to rows
// that were kept.
void TestWorkspaceTreeRefresh::merge_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QStringList>("signalsSeen");
    QTest::addColumn<bool>("rebuilt"); // every row removed and inserted again

    using L = QStringList;
    // With no row added or removed, the whole range is announced without looking for what differs.
    // An empty folder has no range, so the next row expects no signal at all.
    QTest::newRow("unchanged") << L{"a/", "b"} << L{"a/", "b"} << L{"=0,1"} << false;
    QTest::newRow("empty stays empty") << L{} << L{} << L{} << false;
    QTest::newRow("new file in the middle") << L{"a/", "b", "d"} << L{"a/", "b", "c", "d"}
                                            << L{"+2,2"} << false;
    QTest::newRow("new file first") << L{"b", "c"} << L{"a", "b", "c"} << L{"+0,0"} << false;
    QTest::newRow("new file last") << L{"a", "b"} << L{"a", "b", "c"} << L{"+2,2"} << false;
    // Starting from b, d: "+0,0" adds a, "+2,3" puts c and c2 after b, and "+5,5" adds e behind d.
    // Neighbouring new rows share one signal.
    QTest::newRow("new runs") << L{"b", "d"} << L{"a", "b", "c", "c2", "d", "e"}
                              << L{"+0,0", "+2,3", "+5,5"} << false;
    QTest::newRow("into an empty folder") << L{} << L{"a", "b"} << L{"+0,1"} << false;
    QTest::newRow("deleted file") << L{"a", "b", "c"} << L{"a", "c"} << L{"-1,1"} << false;
    // e goes first, at row 4, and then b and c at rows 1 and 2. Working from the back keeps the
    // numbers of the earlier rows valid.
    QTest::newRow("deleted runs") << L{"a", "b", "c", "d", "e", "f"} << L{"a", "d", "f"}
                                  << L{"-4,4", "-1,2"} << false;
    QTest::newRow("all deleted") << L{"a", "b"} << L{} << L{"-0,1"} << false;
    QTest::newRow("deleted and added") << L{"a", "b", "c"} << L{"a", "c", "d"}
                                       << L{"-1,1", "+2,2"} << false;
    QTest::newRow("all replaced") << L{"a", "b"} << L{"c", "d"} << L{"-0,1", "+0,1"} << false;
    // Once rows were added or removed, only kept rows whose entry differs are announced: b has a
    // new size, while a and c stay silent.
    QTest::newRow("added, and one changed") << L{"a", "b", "c"} << L{"a", "b:9", "c", "d"}
                                            << L{"+3,3", "=1,1"} << false;
    QTest::newRow("added, and one touched") << L{"a", "b", "c"} << L{"a", "b~", "c", "d"}
                                            << L{"+3,3", "=1,1"} << false;
    // After b is gone the rows are a, c, d. The changed a and c are now rows 0 and 1, and being
    // neighbours they form one range.
    QTest::newRow("deleted, and two changed") << L{"a", "b", "c", "d"} << L{"a:5", "c:6", "d"}
                                              << L{"-1,1", "=0,1"} << false;
    // When the kept names come in another order, no moves are announced: all rows are removed and
    // inserted again. The nodes are used again, but persistent indexes are lost.
    QTest::newRow("reordered") << L{"a", "b", "c"} << L{"c", "a", "b"} << L{"-0,2", "+0,2"} << true;
    QTest::newRow("reordered, and added") << L{"a", "b"} << L{"b", "a", "c"}
                                          << L{"-0,1", "+0,2"} << true;
    // Names are compared exactly, so a new spelling counts as one file deleted and another added.
    QTest::newRow("letter case rename") << L{"src/", "readme"} << L{"src/", "README"}
                                        << L{"-1,1", "+1,1"} << false;
    // The kind is part of the match. Keeping the node would leave a file with a folder's children
    // and loaded state.
    QTest::newRow("folder became a file") << L{"a/", "b"} << L{"a", "b"} << L{"-0,0", "+0,0"} << false;
    QTest::newRow("file became a folder") << L{"a", "b"} << L{"a/", "b"} << L{"-0,0", "+0,0"} << false;
    // Equal names are paired from the front: the first x keeps its row, and the surplus one at row
    // 1 goes.
    QTest::newRow("duplicate names before") << L{"x", "x", "y"} << L{"x", "y"} << L{"-1,1"} << false;
    QTest::newRow("duplicate names after") << L{"x", "y"} << L{"x", "x", "y"} << L{"+1,1"} << false;
    QTest::newRow("duplicates on both sides") << L{"x", "x", "x"} << L{"x", "x"} << L{"-2,2"} << false;
}

// Runs one refresh from "before" to "after" and checks three things: the signals sent, the rows
// that result, and which nodes and persistent indexes outlived the merge.
void TestWorkspaceTreeRefresh::merge()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(QStringList, signalsSeen);
    QFETCH(bool, rebuilt);
    FakeFileBackend backend;
    backend.setListing(kRoot, scripted(kRoot, before));
    Checked<ViewlessTreeModel> c;
    QVERIFY(c.open(&backend, kRoot));
    const QModelIndex root = c.model.index(0, 0);
    // Also needed further down, where before.at(row) takes the rows to be in token order.
    QCOMPARE(rowNames(c.model, root), plainNames(before));

    // A name listed once before and again after, as the same kind, keeps its node (at its
    // first place in the new listing) and, unless the rows were rebuilt, its index.
    QHash<QString, WorkspaceTreeModel::Node *> nodes;
    QHash<QString, QPersistentModelIndex> persistent;
    for (int row = 0; row < c.model.rowCount(root); ++row) {
        const QModelIndex idx = c.model.index(row, 0, root);
        const QString token = before.at(row);
        // Names that occur more than once are left out, since a name alone does not tell which of
        // them is meant after the merge.
        if (before.count(token) == 1 && plainNames(before).count(idx.data().toString()) == 1) {
            nodes.insert(token, c.model.nodeFromIndex(idx));
            persistent.insert(token, idx);
        }
    }

    // Attached after the first load, so that its insertions are not recorded.
    RowSignals rows(&c.model);
    backend.setListing(kRoot, scripted(kRoot, after));
    backend.emitChange(kRoot);
    QVERIFY(c.waitLoaded(kRoot));
    QCOMPARE(rows.seen, signalsSeen);
    QCOMPARE(rowNames(c.model, root), plainNames(after));

    const QStringList afterNames = plainNames(after);
    for (auto it = nodes.cbegin(); it != nodes.cend(); ++it) {
        const QString name = plainNames({it.key()}).first();
        // Both slashes or neither means the same kind. For "a/" and "a" the names agree but the
        // kinds do not, so the old row must have gone and its persistent index with it.
        const bool sameKind = std::any_of(after.cbegin(), after.cend(), [&](const QString &t) {
            return plainNames({t}).first() == name && t.endsWith('/') == it.key().endsWith('/');
        });
        if (!sameKind) {
            QVERIFY2(!persistent.value(it.key()).isValid(), qPrintable(it.key()));
            continue;
        }
        const QModelIndex now = c.model.index(int(afterNames.indexOf(name)), 0, root);
        // The node has to be the same object even after a rebuild, because it carries the loaded
        // children. The index below survives only when the rows were not rebuilt.
        QVERIFY2(c.model.nodeFromIndex(now) == it.value(), qPrintable(it.key()));
        if (rebuilt)
            QVERIFY(!persistent.value(it.key()).isValid());
        else
            QCOMPARE(QModelIndex(persistent.value(it.key())), now);
    }
    // Every node the model still holds is in the tree: nothing leaked.
    QCOMPARE(c.model.nodeCount(), treeNodeCount(c.model, root));
    QCOMPARE(backend.listCount(kRoot), 2);
}

// Uses a real view, because expansion and selection live there and hang on persistent indexes.
// Adding m above z must leave both alone and move z from row 2 to row 3.
void TestWorkspaceTreeRefresh::expandedSubfolderStaysExpanded()
{
    FakeFileBackend backend;
    backend.setListing(kRoot, scripted(kRoot, {"a/", "b/", "z"}));
    backend.setListing(kRoot + "/a", scripted(kRoot + "/a", {"inner/", "x"}));
    backend.setListing(kRoot + "/a/inner", scripted(kRoot + "/a/inner", {"deep"}));
    backend.setListing(kRoot + "/b", scripted(kRoot + "/b", {"y"}));
    Checked<> c;
    c.model.setBackend(&backend);
    QTreeView view;
    view.setModel(&c.model);
    view.resize(300, 400);
    view.show();
    const QModelIndex root = c.model.setRootPath(kRoot);
    QVERIFY(c.waitLoaded(kRoot));
    view.expand(root);
    // Persistent, since the later insertion shifts rows; a plain index would go on naming its old
    // row number.
    const QPersistentModelIndex a = c.model.indexForPath(kRoot + "/a");
    view.expand(a);
    QTRY_COMPARE(c.model.rowCount(a), 2);
    const QPersistentModelIndex inner = c.model.indexForPath(kRoot + "/a/inner");
    view.expand(inner);
    QTRY_COMPARE(c.model.rowCount(inner), 1);
    const QPersistentModelIndex z = c.model.indexForPath(kRoot + "/z");
    view.selectionModel()->setCurrentIndex(z, QItemSelectionModel::ClearAndSelect);
    // Lets listings started by the expansions finish first; their rows would otherwise end up in
    // the recording below.
    settleListings();
    WorkspaceTreeModel::Node *aNode = c.model.nodeFromIndex(a);

    RowSignals rows(&c.model);
    backend.setListing(kRoot, scripted(kRoot, {"a/", "b/", "m", "z"}));
    // The reported path has no row yet. The refresh has to go to the folder that contains it, here
    // the root.
    backend.emitChange(kRoot + "/m");
    QVERIFY(c.waitLoaded(kRoot));
    QCOMPARE(rows.seen, QStringList({"+2,2"}));
    QCOMPARE(rowNames(c.model, root), QStringList({"a", "b", "m", "z"}));
    QVERIFY(a.isValid());
    QVERIFY(c.model.nodeFromIndex(a) == aNode);
    QVERIFY(view.isExpanded(root));
    QVERIFY(view.isExpanded(a));
    QVERIFY(view.isExpanded(inner));
    QCOMPARE(view.selectionModel()->currentIndex(), QModelIndex(z));
    QVERIFY(view.selectionModel()->isSelected(z));
    QCOMPARE(z.row(), 3);
}

// The middle row is the hardest: a's row is removed and inserted again, so its subtree must not be
// freed along with the row.
void TestWorkspaceTreeRefresh::loadedSubfolderSurvives_data()
{
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QStringList>("signalsSeen");
    QTest::newRow("sibling deleted and added") << QStringList{"a/", "c"}
                                               << QStringList{"-1,1", "+1,1"};
    QTest::newRow("reordered") << QStringList{"b", "a/"} << QStringList{"-0,1", "+0,1"};
    QTest::newRow("unchanged") << QStringList{"a/", "b"} << QStringList{"=0,1"};
}

// A refresh of the parent must keep a loaded subfolder's node, its loaded flag and its children,
// without listing the subfolder again.
void TestWorkspaceTreeRefresh::loadedSubfolderSurvives()
{
    QFETCH(QStringList, after);
    QFETCH(QStringList, signalsSeen);
    FakeFileBackend backend;
    backend.setListing(kRoot, scripted(kRoot, {"a/", "b"}));
    backend.setListing(kRoot + "/a", scripted(kRoot + "/a", {"x", "y/"}));
    Checked<ViewlessTreeModel> c;
    QVERIFY(c.open(&backend, kRoot));
    QVERIFY(c.expand(kRoot + "/a"));
    const QModelIndex aBefore = c.model.indexForPath(kRoot + "/a");
    WorkspaceTreeModel::Node *a = c.model.nodeFromIndex(aBefore);
    // A copy of the pointers, so the comparison below shows that the child nodes are the very same
    // objects in the same order.
    const QList<WorkspaceTreeModel::Node *> children = a->children;

    RowSignals rows(&c.model);
    backend.setListing(kRoot, scripted(kRoot, after));
    backend.emitChange(kRoot);
    QVERIFY(c.waitLoaded(kRoot));
    QCOMPARE(rows.seen, signalsSeen);
    // Looked up again, because aBefore may name a different row by now; a is in row 1 after the
    // reordering.
    const QModelIndex aNow = c.model.indexForPath(kRoot + "/a");
    QVERIFY(c.model.nodeFromIndex(aNow) == a);
    QVERIFY(a->loaded);
    QCOMPARE(a->children, children);
    QCOMPARE(rowNames(c.model, aNow), QStringList({"x", "y"}));
    QVERIFY(!c.model.WorkspaceTreeModel::canFetchMore(aNow));
    // Must do nothing for a loaded folder, which the listing count at the end confirms.
    c.model.fetchMore(aNow);
    QVERIFY(c.model.ensurePath(kRoot + "/a/x"));
    settleListings();
    QCOMPARE(backend.listCount(kRoot + "/a"), 1);
}

// Removing one row must free everything below it. The seven nodes are the root, a, b, x, y, z1 and
// z2, and the root and b remain.
void TestWorkspaceTreeRefresh::removedFolderFreesSubtree()
{
    FakeFileBackend backend;
    backend.setListing(kRoot, scripted(kRoot, {"a/", "b"}));
    backend.setListing(kRoot + "/a", scripted(kRoot + "/a", {"x", "y/"}));
    backend.setListing(kRoot + "/a/y", scripted(kRoot + "/a/y", {"z1", "z2"}));
    Checked<> c;
    c.model.setBackend(&backend);
    c.model.setRootPath(kRoot);
    QVERIFY(c.waitLoaded(kRoot + "/a/y")); // the tester expands every folder
    QCOMPARE(c.model.nodeCount(), 7);
    // Lies two levels below the row that is removed, so it becomes invalid only if the removal
    // covers the whole subtree.
    const QPersistentModelIndex deep = c.model.indexForPath(kRoot + "/a/y/z2");
    QVERIFY(deep.isValid());

    backend.setListing(kRoot, scripted(kRoot, {"b"}));
    backend.emitChange(kRoot);
    QVERIFY(c.waitLoaded(kRoot));
    QCOMPARE(rowNames(c.model, c.model.index(0, 0)), QStringList({"b"}));
    QVERIFY(!deep.isValid());
    QCOMPARE(c.model.nodeCount(), 2);
}

// Under a drive root lookups ignore letter case, but the merge must not: both rows expect the same
// result.
void TestWorkspaceTreeRefresh::caseOnlyRenameMakesNewNode_data()
{
    QTest::addColumn<QString>("root");
    QTest::newRow("/ root") << "/r/p";
    QTest::newRow("drive root") << "C:/w";
}

// If the old node were kept, its name and path would still show the old spelling. The rename must
// therefore appear as a removal followed by an insertion.
void TestWorkspaceTreeRefresh::caseOnlyRenameMakesNewNode()
{
    QFETCH(QString, root);
    FakeFileBackend backend;
    backend.setListing(root, scripted(root, {"readme"}));
    Checked<ViewlessTreeModel> c;
    QVERIFY(c.open(&backend, root));
    const QPersistentModelIndex old = c.model.index(0, 0, c.model.index(0, 0));
    WorkspaceTreeModel::Node *oldNode = c.model.nodeFromIndex(old);

    RowSignals rows(&c.model);
    backend.setListing(root, scripted(root, {"README"}));
    backend.emitChange(fileBackendJoin(root, QStringLiteral("README")));
    QVERIFY(c.waitLoaded(root));
    QCOMPARE(rows.seen, QStringList({"-0,0", "+0,0"}));
    QVERIFY(!old.isValid());
    const QModelIndex now = c.model.index(0, 0, c.model.index(0, 0));
    QCOMPARE(now.data().toString(), QStringLiteral("README"));
    QCOMPARE(c.model.filePath(now), fileBackendJoin(root, QStringLiteral("README")));
    QVERIFY(c.model.nodeFromIndex(now) != oldNode);
    QCOMPARE(c.model.nodeCount(), 2);
}

// Seven different paths still use the short interval of 50 ms, and the eighth raises it to 200.
// Repeated paths count once, and cleaning comes before counting, so "f1/" is the same as "f1".
void TestWorkspaceTreeRefresh::burstArmsTimer_data()
{
    QTest::addColumn<QStringList>("reports");
    QTest::addColumn<int>("interval");
    QStringList seven, eight;
    // Puts f1 to f7 into the first list and f8 alone into the second, which becomes the full list
    // of eight after the loop.
    for (int i = 1; i <= 8; ++i)
        (i <= 7 ? seven : eight) << kRoot + QStringLiteral("/f%1").arg(i);
    eight = seven + eight;
    QTest::newRow("seven paths") << seven << 50;
    QTest::newRow("eight paths") << eight << 200;
    QTest::newRow("seven paths, one twice") << seven + QStringList{seven.first()} << 50;
    QTest::newRow("seven paths, one uncleaned") << seven + QStringList{seven.first() + "/"}
                                                << 50;
    QTest::newRow("one path") << QStringList{kRoot + "/f1"} << 50;
}

// However many reports arrive together, they must end in a single listing of the folder. The
// interval is read while the timer is running, before that listing starts.
void TestWorkspaceTreeRefresh::burstArmsTimer()
{
    QFETCH(QStringList, reports);
    QFETCH(int, interval);
    FakeFileBackend backend;
    backend.setListing(kRoot, scripted(kRoot, {"f1", "f2"}));
    Checked<ViewlessTreeModel> c;
    // Found by its object name, so renaming the timer in the model breaks this test and the next
    // one.
    auto *timer = c.model.findChild<QTimer *>(QStringLiteral("flushTimer"));
    QVERIFY(timer);
    QVERIFY(timer->isSingleShot());
    QCOMPARE(timer->interval(), 50);
    c.model.setBackend(&backend);
    // Without a root, reports are ignored.
    backend.emitChange(kRoot + "/f1");
    QCoreApplication::processEvents();
    QVERIFY(!timer->isActive());

    c.model.setRootPath(kRoot);
    QVERIFY(c.waitLoaded(kRoot));
    for (const QString &path : reports)
        backend.emitChange(path);
    // Runs the event loop once so that reports delivered through it have arrived before the timer
    // is looked at.
    QCoreApplication::processEvents();
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), interval);
    // Still the first load alone: a report only starts the timer and lists nothing by itself.
    QCOMPARE(backend.listCount(kRoot), 1);

    QVERIFY(c.waitLoaded(kRoot, 2000));
    QVERIFY(!timer->isActive());
    // Longer than the 200 ms interval, so a second flush would have run by the time of the final
    // counts.
    QTest::qWait(250);
    settleListings();
    QCOMPARE(backend.listCount(kRoot), 2);
    QCOMPARE(c.loaded.size(), 0);
}

// Setting a root stops the timer and forgets what was reported for the old one. The same path is
// used twice, so a leftover report would show as a third listing.
void TestWorkspaceTreeRefresh::newRootDropsPendingReports()
{
    FakeFileBackend backend;
    backend.setListing(kRoot, scripted(kRoot, {"f1"}));
    Checked<ViewlessTreeModel> c;
    auto *timer = c.model.findChild<QTimer *>(QStringLiteral("flushTimer"));
    QVERIFY(c.open(&backend, kRoot));
    backend.emitChange(kRoot + "/f1");
    QCoreApplication::processEvents();
    QVERIFY(timer->isActive());
    c.model.setRootPath(kRoot);
    QVERIFY(!timer->isActive());
    QVERIFY(c.waitLoaded(kRoot));
    // Outlasts the 50 ms a forgotten report would have needed.
    QTest::qWait(100);
    settleListings();
    QCOMPARE(backend.listCount(kRoot), 2); // two first loads, no refresh
}

// A report refreshes the nearest loaded folder at or above its path, and a path outside the root
// refreshes the root. The counts include the first load, so "a=2" means refreshed once and "a=1"
// not at all.
void TestWorkspaceTreeRefresh::flushTargets_data()
{
    QTest::addColumn<QStringList>("reports");
    QTest::addColumn<QStringList>("counts"); // "folder=listings" after the flush
    const QString r = kRoot;
    QTest::newRow("file in the root") << QStringList{r + "/f"} << QStringList{"=2", "a=1"};
    QTest::newRow("two files in one folder") << QStringList{r + "/a/x", r + "/a/new"}
                                             << QStringList{"=1", "a=2"};
    // A loaded folder is refreshed itself and its parent is not, so the root stays at 1.
    QTest::newRow("a loaded folder itself") << QStringList{r + "/a"} << QStringList{"=1", "a=2"};
    QTest::newRow("a folder never expanded") << QStringList{r + "/u"}
                                             << QStringList{"=2", "u=0"};
    // Neither u/b nor u is loaded, so the search goes up to the root. Unexpanded folders stay
    // unlisted.
    QTest::newRow("under a folder never expanded") << QStringList{r + "/u/b/c.txt"}
                                                   << QStringList{"=2", "a=1", "u=0", "u/b=0"};
    QTest::newRow("under an unexpanded folder in a loaded one")
        << QStringList{r + "/a/y/z"} << QStringList{"=1", "a=2", "a/y=0"};
    QTest::newRow("outside the root") << QStringList{"/elsewhere/x"} << QStringList{"=2", "a=1"};
    QTest::newRow("the root itself") << QStringList{r} << QStringList{"=2", "a=1"};
    // Six reports but two targets: f, u/x and the outside path lead to the root, the other three
    // to a. Each target is listed once, not once per report.
    QTest::newRow("many, two folders")
        << QStringList{r + "/f", r + "/u/x", "/elsewhere", r + "/a/x", r + "/a/y", r + "/a/y/q"}
        << QStringList{"=2", "a=2", "u=0", "a/y=0"};
}

// Expands a and leaves u and a/y alone, so the tree has loaded and unloaded folders on two levels
// for the reports to hit.
void TestWorkspaceTreeRefresh::flushTargets()
{
    QFETCH(QStringList, reports);
    QFETCH(QStringList, counts);
    FakeFileBackend backend;
    backend.setListing(kRoot, scripted(kRoot, {"a/", "u/", "f"}));
    backend.setListing(kRoot + "/a", scripted(kRoot + "/a", {"y/", "x"}));
    Checked<ViewlessTreeModel> c;
    QVERIFY(c.open(&backend, kRoot));
    QVERIFY(c.expand(kRoot + "/a"));

    for (const QString &path : reports)
        backend.emitChange(path);
    // No row has more than six reports, so the short 50 ms interval applies and this wait outlasts
    // it.
    QTest::qWait(120);
    settleListings();
    for (const QString &count : counts) {
        // The part before "=" is a path relative to the root; an empty one, as in "=2", stands for
        // the root itself.
        const QString folder = fileBackendJoin(kRoot, count.section('=', 0, 0));
        QVERIFY2(backend.listCount(folder) == count.section('=', 1).toInt(),
                 qPrintable(count + " got " + QString::number(backend.listCount(folder))));
    }
}

// A report for a folder that is being listed starts no second listing and is not kept for later.
// Its change appears when another report comes.
void TestWorkspaceTreeRefresh::reportWhileListingIsConsumed()
{
    FakeFileBackend backend;
    backend.setListing(kRoot, scripted(kRoot, {"a"}));
    Checked<ViewlessTreeModel> c;
    QVERIFY(c.open(&backend, kRoot));

    backend.setListing(kRoot, scripted(kRoot, {"a", "b"}));
    backend.holdListing(kRoot);
    backend.emitChange(kRoot + "/b");
    // The listing must be waiting at the backend before the script changes, so that its answer
    // holds a and b but not c.
    QTRY_VERIFY(backend.isListingWaiting(kRoot));
    backend.setListing(kRoot, scripted(kRoot, {"a", "b", "c"}));
    backend.emitChange(kRoot + "/c");
    // Long enough for the timer to flush the report for c while the first refresh is still held.
    QTest::qWait(120);
    QCOMPARE(backend.listCount(kRoot), 2);
    backend.releaseListing(kRoot);
    QVERIFY(c.waitLoaded(kRoot));
    // The listing in flight predates c; c shows with the next report.
    QCOMPARE(rowNames(c.model, c.model.index(0, 0)), QStringList({"a", "b"}));
    // Waits past another interval to show that no delayed refresh follows once the folder has
    // loaded.
    QTest::qWait(120);
    settleListings();
    QCOMPARE(backend.listCount(kRoot), 2);
    backend.emitChange(kRoot + "/c");
    QVERIFY(c.waitLoaded(kRoot));
    QCOMPARE(rowNames(c.model, c.model.index(0, 0)), QStringList({"a", "b", "c"}));
}

// An error that may pass says nothing about the content, so the old rows stay. "not_a_directory"
// says the folder is no longer there, so its rows have to go.
void TestWorkspaceTreeRefresh::failedRefresh_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("keeps");
    QTest::newRow("request_failed keeps the folder") << "request_failed" << true;
    QTest::newRow("io_error keeps the folder") << "io_error" << true;
    QTest::newRow("not_a_directory empties it") << "not_a_directory" << false;
}

// The failure is injected and the report is sent by hand, so the disk stays the same and the rows
// can change only through the way the model treats the error.
void TestWorkspaceTreeRefresh::failedRefresh()
{
    QFETCH(QString, code);
    QFETCH(bool, keeps);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString root = QDir(tmp.path()).canonicalPath();
    QVERIFY(QDir(root).mkpath(QStringLiteral("sub/deeper")));
    QVERIFY(writeFile(root + "/sub/one.txt"));
    QVERIFY(writeFile(root + "/sub/deeper/two.txt"));
    QVERIFY(writeFile(root + "/top.txt"));
    FailingFileBackend backend;
    backend.setRoot(root);
    Checked<> c; // the tester expands every folder
    c.model.setBackend(&backend);
    c.model.setRootPath(root);
    QVERIFY(c.waitLoaded(root + "/sub/deeper"));
    // A plain index is enough here, because the root's own rows do not change during the test.
    const QModelIndex sub = c.model.indexForPath(root + "/sub");
    const QPersistentModelIndex two = c.model.indexForPath(root + "/sub/deeper/two.txt");
    QVERIFY(two.isValid());
    settleListings();
    QTest::qWait(100); // watches are in place; nothing changes on disk below
    settleListings();
    const qsizetype nodes = c.model.nodeCount();
    // The root, sub, top.txt, deeper, one.txt and two.txt.
    QCOMPARE(nodes, qsizetype(6));

    RowSignals rows(&c.model);
    // Set after the three first listings, of the root, sub and deeper, so that it meets the
    // refresh of sub.
    backend.failOn(FailingFileBackend::Op::List, 1, code, QStringLiteral("Injected"));
    emit backend.entryChanged(root + "/sub");
    QVERIFY(c.waitLoaded(root + "/sub"));
    // Three first loads and the refresh that failed. The failed attempt is counted too, and it is
    // not followed by a retry.
    QCOMPARE(backend.count(FailingFileBackend::Op::List), 4);
    if (keeps) {
        QCOMPARE(rows.seen, QStringList());
        QCOMPARE(rowNames(c.model, sub), QStringList({"deeper", "one.txt"}));
        QVERIFY(two.isValid());
        QCOMPARE(c.model.nodeCount(), nodes);
        // The folder is not left loading: the next report lists it again.
        QVERIFY(writeFile(root + "/sub/three.txt"));
        emit backend.entryChanged(root + "/sub");
        QVERIFY(c.waitLoaded(root + "/sub"));
        QCOMPARE(rowNames(c.model, sub), QStringList({"deeper", "one.txt", "three.txt"}));
    } else {
        // One signal covers deeper and one.txt. Their removal also frees two.txt below deeper,
        // which makes three nodes fewer.
        QCOMPARE(rows.seen, QStringList({"-0,1"}));
        QCOMPARE(c.model.rowCount(sub), 0);
        QVERIFY(!two.isValid());
        QCOMPARE(c.model.nodeCount(), nodes - 3);
        QVERIFY(!c.model.hasChildren(sub));
    }
}

// The steps run in the root and some also in sub, which is loaded by then, so the watch on a
// subfolder is covered as well as the one on the root.
void TestWorkspaceTreeRefresh::localBackendFollowsDisk_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("folder"); // "" the root, else the loaded subfolder
    QTest::newRow("create a file") << "create" << "";
    QTest::newRow("create a hidden file") << "create-hidden" << "";
    QTest::newRow("create a folder") << "mkdir" << "";
    QTest::newRow("remove a file") << "remove" << "";
    QTest::newRow("rename a file") << "rename" << "";
    QTest::newRow("rename letter case") << "rename-case" << "";
    QTest::newRow("remove a folder") << "rmdir" << "";
    QTest::newRow("create many files") << "create-many" << "";
    QTest::newRow("create a file in a loaded folder") << "create" << "sub";
    QTest::newRow("rename a file in a loaded folder") << "rename" << "sub";
    QTest::newRow("remove a file in a loaded folder") << "remove" << "sub";
}

// Uses the real backend and its watcher instead of scripts: the test changes the disk, sends no
// report itself and expects the rows to end up equal to what ls shows.
void TestWorkspaceTreeRefresh::localBackendFollowsDisk()
{
    QFETCH(QString, step);
    QFETCH(QString, folder);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString root = QDir(tmp.path()).canonicalPath();
    const QString dir = folder.isEmpty() ? root : root + '/' + folder;
    QVERIFY(QDir(root).mkpath(QStringLiteral("sub/gone")));
    QVERIFY(QDir(root).mkpath(QStringLiteral("empty")));
    // Both folders get the same names, so a step can work in either one without knowing which it
    // is.
    for (const QString &base : {root, root + "/sub"}) {
        QVERIFY(writeFile(base + "/alpha.txt"));
        QVERIFY(writeFile(base + "/beta.txt"));
        QVERIFY(writeFile(base + "/.hidden"));
    }
    QVERIFY(writeFile(root + "/sub/gone/inside.txt"));
    // Declared before the backend that is built on it, so it is destroyed after the backend.
    WorkspaceWatch watch;
    LocalFileBackend backend(watch);
    backend.setRoot(root);
    Checked<> c;
    c.model.setBackend(&backend);
    const QModelIndex rootIndex = c.model.setRootPath(root);
    QVERIFY(c.waitLoaded(root + "/sub/gone"));
    QTest::qWait(120); // the root's and the folders' watches are in place
    settleListings();
    const QModelIndex parent = folder.isEmpty() ? rootIndex : c.model.indexForPath(dir);
    // Compared before the step as well, so that a difference already present is not blamed on the
    // watcher. The hidden file has to be among the rows.
    QCOMPARE(asSet(rowNames(c.model, parent)), asSet(lsA(dir)));

    if (step == "create") {
        QVERIFY(writeFile(dir + "/new.txt"));
    } else if (step == "create-hidden") {
        QVERIFY(writeFile(dir + "/.newhidden"));
    } else if (step == "mkdir") {
        QVERIFY(QDir(dir).mkdir(QStringLiteral("made")));
    } else if (step == "remove") {
        QVERIFY(QFile::remove(dir + "/alpha.txt"));
    } else if (step == "rename") {
        QVERIFY(QFile::rename(dir + "/alpha.txt", dir + "/omega.txt"));
    } else if (step == "rename-case") {
        QVERIFY(QFile::rename(dir + "/beta.txt", dir + "/Beta.txt"));
    } else if (step == "rmdir") {
        // Removes a folder that is loaded and has a loaded subfolder, so watched folders disappear
        // together with their content.
        QVERIFY(QDir(dir + "/sub").removeRecursively());
    } else if (step == "create-many") {
        for (int i = 0; i < 40; ++i)
            QVERIFY(writeFile(dir + QStringLiteral("/many%1.txt").arg(i)));
    }
    // Read after the step, so the expectation is the real state of the disk, whatever the step
    // did.
    const QSet<QString> expected = asSet(lsA(dir));
    // Polls the rows instead of waiting for one load, since a step such as creating 40 files may
    // reach the model in several refreshes.
    QTRY_COMPARE(asSet(rowNames(c.model, parent)), expected);
    // Nodes held by the model against nodes reachable from the root: a higher count would mean
    // that removed rows left their nodes behind.
    QCOMPARE(c.model.nodeCount(), treeNodeCount(c.model, rootIndex));
}

// QTreeView needs a QApplication, which this macro creates when the test is built with Qt Widgets.
QTEST_MAIN(TestWorkspaceTreeRefresh)
#include "tst_workspace_tree_refresh.moc"
