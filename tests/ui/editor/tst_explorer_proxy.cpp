// The explorer's filter proxy (hidden names, name filter, git letters, cut rows) and its
// tree view's drag handling.

#include "TreeModelTestKit.h"
#include "UiTestKit.h"

#include "app/VorlixApp.h"
#include "fakes/FakeFileBackend.h"
#include "git/GitService.h"
#include "support/GitTestRepo.h"
#include "ui/editor/ExplorerFileModel.h"
#include "ui/editor/ExplorerFilterProxy.h"
#include "ui/editor/ExplorerTreeView.h"
#include "ui/editor/FileExplorerWidget.h"
#include "ui/workbench/BrandPalette.h"
#include "workspace/WorkspaceService.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QStyle>
#include <QTemporaryDir>
#include <QUrl>

using namespace TreeModelTestKit;

namespace {

// Paths in the tests below also spell /w out as plain text, so a change here has to be made there
// too.
const QString kRoot = QStringLiteral("/w");

// The explorer's model and proxy over a scripted remote backend.
struct Fixture
{
    // Members are destroyed in reverse order: the proxy first, then the model, then the backend
    // the model was opened with. Keep the backend declared first.
    FakeFileBackend backend;
    Checked<ExplorerFileModel> c;
    // Built with the running application's theme manager, so a Fixture can only be made once
    // UiTestKit::app() exists.
    ExplorerFilterProxy proxy{UiTestKit::app()->themeManager()};

    // The proxy is attached before a test opens a root, so it meets the listing as the model's
    // rows arrive.
    Fixture() { proxy.setSourceModel(&c.model); }

    // Looks the path up in the source model and maps it to the proxy. A row the proxy filters out
    // gives an invalid index, and a filter change can invalidate an earlier result, so tests ask
    // again instead of keeping one.
    QModelIndex at(const QString &path) const
    {
        return proxy.mapFromSource(c.model.indexForPath(path));
    }
    QModelIndex rootRow() const { return at(kRoot); }

    // Lists a folder already in the tree; the item-model tester may have started it already.
    bool load(const QString &path)
    {
        // Fetching works on the source model's index, so a folder can be loaded whether or not the
        // proxy shows it.
        const QModelIndex index = c.model.indexForPath(path);
        if (c.model.canFetchMore(index))
            c.model.fetchMore(index);
        // Waits in both cases: a fetch started by the tester may still be running when
        // canFetchMore says no.
        return waitNodeLoaded(c.model, path);
    }
};

// Builds one status entry. The caller picks the snapshot list it goes into, and has to set the
// untracked and conflict flags to suit that list.
GitFileEntry entry(const QString &path, QChar index, QChar worktree, bool untracked = false,
                   bool conflict = false)
{
    GitFileEntry e;
    e.absolutePath = path;
    e.indexStatus = index;
    e.worktreeStatus = worktree;
    e.untracked = untracked;
    e.conflict = conflict;
    return e;
}

// Gives a name without a leading dot the hidden flag, so that only the flag can make the proxy
// drop the row.
FileListEntry hiddenByModel(const QString &folder, const QString &name)
{
    FileListEntry e = listing(folder, {name}).first();
    e.hidden = true;
    return e;
}

// QIcon has no equality operator, so icons are compared by the pixels they draw at one fixed size.
QImage iconImage(const QIcon &icon)
{
    return icon.pixmap(16, 16).toImage();
}

// Replaces the whole file and reports a short write as failure. The QFile closes when the function
// returns, so the bytes are handed over before a following git command reads them.
bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

// Most tests build their own Fixture and share no rows. The two repository tests go through the
// application's single workspace and git services instead, and so have to close the workspace when
// they finish.
class TestExplorerProxy : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the other tests; if it fails, QtTest runs none of them.
    void initTestCase() { QVERIFY(TestSupport::GitTestRepo::setUpEnvironment()); }

    void hiddenEntries_data()
    {
        QTest::addColumn<bool>("showHidden");
        QTest::addColumn<QStringList>("shown");
        // .git and .env go for their leading dot and secret for its entry flag, while
        // desktop.ini.txt stays although its name begins like a hidden one.
        QTest::addRow("off") << false << QStringList{"src", "desktop.ini.txt"};
        QTest::addRow("on") << true
                            << QStringList{".git", "src", ".env", "desktop.ini.txt", "secret"};
    }
    void hiddenEntries()
    {
        QFETCH(bool, showHidden);
        QFETCH(QStringList, shown);
        Fixture f;
        QList<FileListEntry> entries = listing(kRoot, {".git/", "src/", ".env", "desktop.ini.txt"});
        entries.append(hiddenByModel(kRoot, QStringLiteral("secret")));
        f.backend.setListing(kRoot, entries);
        QVERIFY(f.c.open(&f.backend, kRoot));
        // Set after the listing is in, so rows already in the model have to be judged again.
        f.proxy.setShowHidden(showHidden);
        QCOMPARE(rowNames(f.proxy, f.rootRow()), shown);
    }

    void rootRowIsNeverFiltered_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("root");
        QTest::addRow("no match") << "zzz" << "/w";
        // A root whose own name would be hidden.
        QTest::addRow("hidden root") << "" << "/w/.config";
    }
    void rootRowIsNeverFiltered()
    {
        QFETCH(QString, filter);
        QFETCH(QString, root);
        Fixture f;
        f.backend.setListing(root, listing(root, {"a.txt"}));
        QVERIFY(f.c.open(&f.backend, root));
        f.proxy.setFilterText(filter);
        // The single top-level row is the root itself. With the filter zzz neither w nor a.txt
        // matches, yet the root has to stay, since the other rows hang below it.
        QCOMPARE(f.proxy.rowCount(), 1);
        QCOMPARE(f.at(root).data().toString(), fileBackendName(root));
    }

    void filterShowsLoadedAncestors()
    {
        Fixture f;
        // A trailing slash makes a folder entry. The folder named unloaded is never fetched, so
        // the filter has no children of it to match.
        f.backend.setListing(kRoot, listing(kRoot, {"docs/", "other/", "unloaded/", "x.txt"}));
        f.backend.setListing("/w/docs", listing("/w/docs", {"guide/", "intro.txt"}));
        f.backend.setListing("/w/docs/guide", listing("/w/docs/guide", {"readme.md", "setup.md"}));
        f.backend.setListing("/w/other", listing("/w/other", {"notes.txt"}));
        QVERIFY(f.c.open(&f.backend, kRoot));
        // Parents come first: guide is not in the tree until docs has been listed.
        QVERIFY(f.load("/w/docs"));
        QVERIFY(f.load("/w/docs/guide"));
        QVERIFY(f.load("/w/other"));

        // The match ignores letter case. Only readme.md contains the text; docs and guide stay
        // because they lead to it, while intro.txt, setup.md and the whole of other disappear.
        f.proxy.setFilterText(QStringLiteral("READ"));
        QCOMPARE(rowNames(f.proxy, f.rootRow()), QStringList{"docs"});
        QCOMPARE(rowNames(f.proxy, f.at("/w/docs")), QStringList{"guide"});
        QCOMPARE(rowNames(f.proxy, f.at("/w/docs/guide")), QStringList{"readme.md"});

        f.proxy.setFilterText(QString());
        QCOMPARE(rowNames(f.proxy, f.rootRow()), (QStringList{"docs", "other", "unloaded", "x.txt"}));
    }

    // Each row puts entries for one file into different snapshot lists and names the one letter
    // that has to win. An empty letter stands for no status.
    void gitLetterRows_data()
    {
        QTest::addColumn<GitSnapshot>("snapshot");
        QTest::addColumn<QString>("letter");
        const QString p = QStringLiteral("/w/f.txt");
        const QChar blank = QLatin1Char(' ');
        GitSnapshot s;

        // Cleared before each row so no list carries over. Adding a row copies the snapshot, so
        // the reset leaves earlier rows alone.
        s = {};
        s.conflicts = {entry(p, 'U', 'U', false, true)};
        s.unstaged = {entry(p, blank, 'M')};
        QTest::addRow("conflict also unstaged") << s << "C";
        s = {};
        s.untracked = {entry(p, '?', '?', true)};
        QTest::addRow("untracked only") << s << "U";
        s = {};
        s.staged = {entry(p, 'A', blank)};
        QTest::addRow("index letter, blank worktree") << s << "A";
        s = {};
        // With R in the index and D in the worktree the answer is D; the index letter counts only
        // when the worktree one is blank, as in the row before.
        s.staged = {entry(p, 'R', 'D')};
        QTest::addRow("worktree letter first") << s << "D";
        s = {};
        // Blank spaces in both places still mean a change, reported as M.
        s.unstaged = {entry(p, blank, blank)};
        QTest::addRow("two blanks") << s << "M";
        s = {};
        // Null characters differ from blanks: this entry is skipped and the search goes on to the
        // staged list, which gives A.
        s.unstaged = {entry(p, QChar(), QChar())};
        s.staged = {entry(p, 'A', blank)};
        QTest::addRow("entry without letters passed over") << s << "A";
        s = {};
        s.unstaged = {entry(p, blank, 'M'), entry(p, blank, 'D')};
        QTest::addRow("first entry of a list") << s << "M";
        s = {};
        s.unstaged = {entry(QStringLiteral("/w/./f.txt"), blank, 'M')};
        QTest::addRow("cleaned path") << s << "M";
        s = {};
        // Paths are compared with letter case, so F.txt says nothing about f.txt.
        s.unstaged = {entry(QStringLiteral("/w/F.txt"), blank, 'M')};
        QTest::addRow("other letter case") << s << "";
        QTest::addRow("no entry") << GitSnapshot() << "";
    }
    void gitLetterRows()
    {
        QFETCH(GitSnapshot, snapshot);
        QFETCH(QString, letter);
        const QString path = QStringLiteral("/w/f.txt");
        // A default QChar is the function's answer for a file without status.
        const QChar expected = letter.isEmpty() ? QChar() : letter.at(0);
        QCOMPARE(gitLetter(snapshot, path), expected);

        // The proxy's lookup table answers as the function does.
        Fixture f;
        f.backend.setListing(kRoot, listing(kRoot, {"f.txt"}));
        QVERIFY(f.c.open(&f.backend, kRoot));
        f.proxy.setSnapshot(snapshot);
        // The letter is read back through the tool tip: /w/f.txt alone without status, or followed
        // by a second line such as Git: M.
        const QString tip = f.at(path).data(Qt::ToolTipRole).toString();
        QCOMPARE(tip, letter.isEmpty() ? path : path + QStringLiteral("\nGit: ") + letter);
    }

    void gitLettersOfRealRepository()
    {
        using namespace TestSupport;
        QTemporaryDir dir;
        // Temporary folders can lie behind a symbolic link, and gitLetter tells paths apart by
        // their text, so every path below starts from the resolved root.
        const QString root = QDir(dir.path()).canonicalPath();
        QVERIFY(GitTestRepo::init(root));
        QVERIFY(GitTestRepo::commit(root, "both.txt", "base\n", "base"));
        QCOMPARE(GitTestRepo::git(root, {"checkout", "-q", "-b", "other"}).exitCode, 0);
        QVERIFY(GitTestRepo::commit(root, "both.txt", "theirs\n", "theirs"));
        QCOMPARE(GitTestRepo::git(root, {"checkout", "-q", "main"}).exitCode, 0);
        QVERIFY(GitTestRepo::commit(root, "both.txt", "ours\n", "ours"));
        // Both branches changed both.txt from the same base, so the merge has to stop with a
        // non-zero code. That leaves the conflict the C check needs.
        QVERIFY(GitTestRepo::git(root, {"merge", "-q", "other"}).exitCode != 0);
        QVERIFY(write(root + "/README", "changed\n"));
        QVERIFY(write(root + "/added.txt", "new\n"));
        // Staged but not committed gives A; loose.txt is never added and stays untracked.
        QCOMPARE(GitTestRepo::git(root, {"add", "added.txt"}).exitCode, 0);
        QVERIFY(write(root + "/loose.txt", "loose\n"));

        WorkspaceService *workspace = UiTestKit::app()->workspaceService();
        QVERIFY(workspace->open(root).ok);
        GitService *git = UiTestKit::app()->gitService();
        // Blocks until the refresh is done, so the snapshot read next already holds the changes
        // above.
        QVERIFY(git->refreshBlocking(30000));
        const GitSnapshot snapshot = git->snapshot();
        QCOMPARE(gitLetter(snapshot, root + "/README"), QChar('M'));
        QCOMPARE(gitLetter(snapshot, root + "/added.txt"), QChar('A'));
        QCOMPARE(gitLetter(snapshot, root + "/loose.txt"), QChar('U'));
        QCOMPARE(gitLetter(snapshot, root + "/both.txt"), QChar('C'));
        QCOMPARE(gitLetter(snapshot, root + "/missing.txt"), QChar());
        // The service outlives this test, so the repository is closed here, before the temporary
        // folder is deleted on return.
        workspace->close();
    }

    // An explorer built after git's first snapshot (as after a restart) colours at once, and
    // follows each later snapshot, untracked files included.
    void explorerFollowsEverySnapshot()
    {
        using namespace TestSupport;
        QTemporaryDir dir;
        const QString root = QDir(dir.path()).canonicalPath();
        QVERIFY(GitTestRepo::init(root));
        QVERIFY(write(root + "/early.txt", "early\n"));
        WorkspaceService *workspace = UiTestKit::app()->workspaceService();
        QVERIFY(workspace->open(root).ok);
        GitService *git = UiTestKit::app()->gitService();
        QVERIFY(git->refreshBlocking(30000));
        QCOMPARE(gitLetter(git->snapshot(), root + "/early.txt"), QChar('U'));

        FileExplorerWidget explorer(EditorServices::from(UiTestKit::app()->windowServices(), nullptr));
        auto *proxy = explorer.findChild<ExplorerFilterProxy *>();
        QVERIFY(proxy);
        // Compared without waiting: the explorer has to take over the existing snapshot while it
        // is being built, not at the next refresh.
        QCOMPARE(gitLetter(proxy->snapshot(), root + "/early.txt"), QChar('U'));

        QVERIFY(write(root + "/later.txt", "later\n"));
        QVERIFY(write(root + "/README", "changed\n"));
        // This refresh does not block, so the next check polls. Both files were written before it,
        // so once later.txt shows up README is checked without another wait.
        git->refresh();
        QTRY_COMPARE_WITH_TIMEOUT(gitLetter(proxy->snapshot(), root + "/later.txt"), QChar('U'), 30000);
        QCOMPARE(gitLetter(proxy->snapshot(), root + "/README"), QChar('M'));
        workspace->close();
    }

    // M, A and D share one colour, while untracked and conflicted files have their own. Being cut
    // overrides them all, and also colours a file without status.
    void foregroundByLetter_data()
    {
        QTest::addColumn<QString>("letter");
        QTest::addColumn<bool>("cut");
        QTest::addColumn<QString>("role"); // palette field, or "" for no colour
        QTest::addRow("untracked") << "U" << false << "success";
        QTest::addRow("conflict") << "C" << false << "danger";
        QTest::addRow("modified") << "M" << false << "accent";
        QTest::addRow("added") << "A" << false << "accent";
        QTest::addRow("deleted") << "D" << false << "accent";
        QTest::addRow("no status") << "" << false << "";
        QTest::addRow("cut, untracked") << "U" << true << "textSecondary";
        QTest::addRow("cut, conflict") << "C" << true << "textSecondary";
        QTest::addRow("cut, no status") << "" << true << "textSecondary";
    }
    void foregroundByLetter()
    {
        QFETCH(QString, letter);
        QFETCH(bool, cut);
        QFETCH(QString, role);
        const QString path = QStringLiteral("/w/f.txt");
        Fixture f;
        f.backend.setListing(kRoot, listing(kRoot, {"f.txt", "g.txt"}));
        QVERIFY(f.c.open(&f.backend, kRoot));
        GitSnapshot s;
        // U and C come from their own snapshot lists; the remaining letters go in as the worktree
        // status of an unstaged entry.
        if (letter == "C")
            s.conflicts = {entry(path, 'U', 'U', false, true)};
        else if (letter == "U")
            s.untracked = {entry(path, '?', '?', true)};
        else if (!letter.isEmpty())
            s.unstaged = {entry(path, ' ', letter.at(0))};
        f.proxy.setSnapshot(s);
        if (cut)
            f.proxy.setCutPaths({path});

        const QModelIndex row = f.at(path);
        // Expected colours are read from the palette in force, so the test does not depend on
        // fixed colour values.
        const BrandPalette palette = BrandPalette::current();
        const QHash<QString, QColor> colours{{"success", palette.success},
                                             {"danger", palette.danger},
                                             {"accent", palette.accent},
                                             {"textSecondary", palette.textSecondary}};
        // Without status or cut the role has to be an invalid variant, which leaves the colour to
        // the view.
        const QVariant foreground = row.data(Qt::ForegroundRole);
        if (role.isEmpty())
            QVERIFY(!foreground.isValid());
        else
            QCOMPARE(foreground.value<QColor>(), colours.value(role));
        const QVariant font = row.data(Qt::FontRole);
        // Only cut rows supply a font. Validity is tested first so that a missing font counts as
        // not struck out.
        QCOMPARE(font.isValid() && font.value<QFont>().strikeOut(), cut);
        if (cut)
            QVERIFY(!font.value<QFont>().family().isEmpty());
        // The neighbour row keeps its own looks.
        QVERIFY(!f.at("/w/g.txt").data(Qt::ForegroundRole).isValid());
        QVERIFY(!f.at("/w/g.txt").data(Qt::FontRole).isValid());

        // An empty list has to undo the cut look on a row that already had it.
        f.proxy.setCutPaths({});
        QVERIFY(!f.at(path).data(Qt::FontRole).isValid());
    }

    void iconsAndToolTip()
    {
        Fixture f;
        f.backend.setListing(kRoot, listing(kRoot, {"src/", "f.txt"}));
        QVERIFY(f.c.open(&f.backend, kRoot));
        GitSnapshot s;
        s.unstaged = {entry("/w/f.txt", ' ', 'M')};
        f.proxy.setSnapshot(s);
        QStyle *style = QApplication::style();
        QCOMPARE(iconImage(f.at("/w/src").data(Qt::DecorationRole).value<QIcon>()),
                 iconImage(style->standardIcon(QStyle::SP_DirIcon)));
        QCOMPARE(iconImage(f.at("/w/f.txt").data(Qt::DecorationRole).value<QIcon>()),
                 iconImage(style->standardIcon(QStyle::SP_FileIcon)));
        QCOMPARE(f.at("/w/f.txt").data(Qt::ToolTipRole).toString(), QStringLiteral("/w/f.txt\nGit: M"));
        QCOMPARE(f.at("/w/src").data(Qt::ToolTipRole).toString(), QStringLiteral("/w/src"));
        // The status letter belongs in the tool tip only; the displayed name stays bare.
        QCOMPARE(f.at("/w/f.txt").data().toString(), QStringLiteral("f.txt"));
    }

    // Whether a drag may enter depends on the data alone: urls pass even without a handler. The
    // drop is accepted only if a handler takes it, and the handler is called once per url drop.
    void dragsAndDrops_data()
    {
        QTest::addColumn<bool>("urls");
        QTest::addColumn<int>("handler"); // -1 none, 0 refuses, 1 takes
        QTest::addColumn<bool>("dragAccepted");
        QTest::addColumn<bool>("dropAccepted");
        QTest::addColumn<int>("handlerCalls");
        QTest::addRow("text, no handler") << false << -1 << false << false << 0;
        QTest::addRow("urls, no handler") << true << -1 << true << false << 0;
        QTest::addRow("urls, handler refuses") << true << 0 << true << false << 1;
        QTest::addRow("urls, handler takes") << true << 1 << true << true << 1;
    }
    void dragsAndDrops()
    {
        QFETCH(bool, urls);
        QFETCH(int, handler);
        QFETCH(bool, dragAccepted);
        QFETCH(bool, dropAccepted);
        QFETCH(int, handlerCalls);
        Fixture f;
        f.backend.setListing(kRoot, listing(kRoot, {"src/", "f.txt"}));
        QVERIFY(f.c.open(&f.backend, kRoot));
        ExplorerTreeView view;
        view.setModel(&f.proxy);
        view.setDragDropMode(QAbstractItemView::DragDrop);
        view.setAcceptDrops(true);
        view.viewport()->setAcceptDrops(true);
        // Makes the root's children the top level of the view, so src has a visible rectangle
        // without expanding anything.
        view.setRootIndex(f.rootRow());
        view.resize(300, 200);
        view.show();
        // Row geometry is needed for the drop position below, so the view has to be on screen
        // first.
        QVERIFY(UiTestKit::waitExposed(&view));
        int calls = 0;
        // With -1 dropHandler stays unset, which is the case without a handler.
        if (handler >= 0) {
            view.dropHandler = [&calls, handler](QDropEvent *event) {
                ++calls;
                if (handler == 1)
                    event->acceptProposedAction();
                return handler == 1;
            };
        }
        // The drag events keep only a pointer to this object, so it is declared before them and
        // outlives both.
        QMimeData data;
        if (urls)
            data.setUrls({QUrl::fromLocalFile("/tmp/x.txt")});
        else
            data.setText(QStringLiteral("plain"));
        // Aims at a folder row in viewport coordinates, which is why the events go to the viewport
        // and not to the view.
        const QPoint pos = view.visualRect(f.at("/w/src")).center();
        QDragEnterEvent enter(pos, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.viewport(), &enter);
        QCOMPARE(enter.isAccepted(), dragAccepted);
        // The view accepts the action as proposed and does not swap in another.
        if (dragAccepted)
            QCOMPARE(enter.dropAction(), enter.proposedAction());
        // Sent even when the entering drag was refused, so the drop has to reject plain text by
        // itself.
        QDropEvent drop(QPointF(pos), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.viewport(), &drop);
        QCOMPARE(drop.isAccepted(), dropAccepted);
        QCOMPARE(calls, handlerCalls);
        // The view never moves rows itself.
        QCOMPARE(rowNames(f.proxy, f.rootRow()), (QStringList{"src", "f.txt"}));
    }
};

VORLIX_UI_TEST_MAIN(TestExplorerProxy)
#include "tst_explorer_proxy.moc"
