// The explorer view: its empty state and recent folders (local and with the remote-folder
// interface preferred), the folder chrome, opening and toggling rows, the filter, revealing
// a path folder by folder, and its keys.

#include "ExplorerTestKit.h"

#include "fakes/FakeFileBackend.h"
#include "fakes/FakeSshServices.h"
#include "ui/documents/DocumentPool.h"
#include "workspace/WorkspaceHandle.h"

#include <QScrollBar>

using namespace EditorTestKit;
using namespace ExplorerTestKit;

namespace {

// Shown when there is no SSH connection. The tests compare whole texts, so a change of wording in
// the widget has to be made here as well.
const QString kLocalText = QStringLiteral("Open a folder to browse files in the workspace.");
// %1 takes the name the explorer gives the host. The rows of emptyState_data spell out which field
// of the configuration that name comes from.
const QString kRemoteText = QStringLiteral(
    "Connected to %1. Open a folder on the remote host. Local disks stay closed until you "
    "disconnect.");

// Sets just the three fields the empty state draws its host name from; the rest of the
// configuration keeps its defaults.
SshHostConfig hostOf(const QString &alias, const QString &hostName, const QString &user)
{
    SshHostConfig host;
    host.alias = alias;
    host.hostName = hostName;
    host.user = user;
    return host;
}

// Records the key presses that reach a widget.
class KeySpy : public QObject
{
public:
    // Key codes in the order they arrived, without modifiers.
    QList<int> keys;
    // Returns false so that the widget still gets the event. A filter sees what is delivered to
    // the watched object itself: installed on the explorer, it records a key pressed on the tree
    // only when the tree left the event unaccepted and Qt handed it on to the parent.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress)
            keys << static_cast<QKeyEvent *>(event)->key();
        return false;
    }
};

// A remote workspace on a scripted backend, opened as the application's workspace.
struct RemoteWorkspace
{
    // The workspace is given a bare pointer to this member, so the backend must outlive everything
    // that still reads through it. The destructor sees to that.
    FakeFileBackend backend;
    bool ok = false;

    explicit RemoteWorkspace(const QString &uri)
    {
        const WorkspaceHandle handle = WorkspaceHandle::parse(uri);
        backend.addEntry(handle.path, true);
        // The result is kept for the test to check, because a failed QVERIFY in a constructor
        // would return from the constructor alone and let the test run on.
        ok = workspace()->openSsh(handle, &backend).ok;
    }
    // Drains both thread pools, closes the workspace, then drains them again. The first pass lets
    // running reads finish while the workspace is still open; the second catches work that was
    // started in between or by the closing. Only then are the members destroyed. Each wait gives
    // up after five seconds.
    ~RemoteWorkspace()
    {
        // Listings and documents' reads hold the backend, which dies with this object.
        DocumentPool::waitForDone(5000);
        QThreadPool::globalInstance()->waitForDone(5000);
        workspace()->close();
        DocumentPool::waitForDone(5000);
        QThreadPool::globalInstance()->waitForDone(5000);
    }
};

} // namespace

// The tests share one application workspace and one settings object. Each builds its folder and
// explorer as locals, reaches the explorer's widgets through Parts, and leaves the cleaning up to
// the destructors.
class TestExplorerView : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before every test function and every data row, so recent folders added by
    // one row can't show up in the next.
    void init() { UiTestKit::settings()->clearRecentWorkspaces(); }

    // The rows fix the order in which a host name is chosen: a non-blank alias, then user@host,
    // then the host alone, then "SSH host". An alias is shown untrimmed (" Dev " stays " Dev "),
    // yet one made of blanks counts as missing, so "  " with dev and devbox gives "dev@devbox". A
    // host name on its own is trimmed.
    void emptyState_data()
    {
        QTest::addColumn<bool>("remote");
        QTest::addColumn<SshHostConfig>("host");
        QTest::addColumn<QString>("shownHost");
        QTest::addRow("local") << false << SshHostConfig() << "";
        QTest::addRow("alias") << true << hostOf("dev", "devbox.example", "me") << "dev";
        QTest::addRow("alias kept as stored") << true << hostOf(" Dev ", "devbox", "") << " Dev ";
        QTest::addRow("user and host") << true << hostOf("", "devbox", "dev") << "dev@devbox";
        QTest::addRow("host only") << true << hostOf("", " devbox ", "") << "devbox";
        QTest::addRow("blank alias, user and host") << true << hostOf("  ", "devbox", "dev") << "dev@devbox";
        QTest::addRow("nothing known") << true << SshHostConfig() << "SSH host";
    }
    void emptyState()
    {
        QFETCH(bool, remote);
        QFETCH(SshHostConfig, host);
        QFETCH(QString, shownHost);
        UiTestKit kit;
        // The fake takes its place and gets its state before the explorer is built, so the texts
        // checked below are those of construction; no signal is sent here.
        auto *ssh = kit.replace<SshSessionService>(std::make_unique<FakeSshSessionService>());
        auto *fake = static_cast<FakeSshSessionService *>(ssh);
        fake->setConnected(remote);
        fake->setHost(host);
        FileExplorerWidget explorer(editorServices());
        Parts p(&explorer);
        QCOMPARE(p.message()->text(), remote ? kRemoteText.arg(shownHost) : kLocalText);
        QCOMPARE(p.openButton()->text(),
                 remote ? QStringLiteral("Open Remote Folder\u2026") : QStringLiteral("Open Folder\u2026"));
        // This explorer is never shown, so isVisible() would be false for all its parts.
        // isHidden() tells whether a part was itself hidden, which is what these checks need.
        QVERIFY(!p.emptyState()->isHidden());
        QVERIFY(p.tree()->isHidden());
        QVERIFY(p.filter()->isHidden());
        // The row around the folder name is hidden as a whole, hence the check on the parent
        // widget.
        QVERIFY(p.folderName()->parentWidget()->isHidden());
        QCOMPARE(p.headerButtons().size(), 5);
        for (QToolButton *button : p.headerButtons())
            QVERIFY(!button->isEnabled());
        QSignalSpy open(&explorer, &FileExplorerWidget::openFolderRequested);
        p.openButton()->click();
        QCOMPARE(open.size(), 1);
    }

    // Connects and disconnects under a living explorer. The texts are compared straight after each
    // emit, without a pass of the event loop, so the explorer has to handle both signals
    // synchronously.
    void sshSignalsResetTexts()
    {
        UiTestKit kit;
        auto *fake = static_cast<FakeSshSessionService *>(
            kit.replace<SshSessionService>(std::make_unique<FakeSshSessionService>()));
        UiTestKit::settings()->addRecentWorkspace(QStringLiteral("/tmp"));
        UiTestKit::settings()->addRecentWorkspace(QStringLiteral("ssh+dev:///b"));
        FileExplorerWidget explorer(editorServices());
        Parts p(&explorer);
        QCOMPARE(p.message()->text(), kLocalText);
        QCOMPARE(p.recent()->count(), 2);

        // The state is set before the signal goes out, because the explorer asks the service for
        // it while handling the signal. In the other order it would still find the old one.
        fake->setConnected(true);
        fake->setHost(hostOf("dev", "devbox", ""));
        emit fake->connectFinished(SshExecResult());
        QCOMPARE(p.message()->text(), kRemoteText.arg("dev"));
        QCOMPARE(p.openButton()->text(), QStringLiteral("Open Remote Folder\u2026"));
        // While connected, /tmp is left out of the list. It is only filtered: after the disconnect
        // the count is back at 2 without anything being added again.
        QCOMPARE(p.recentTexts(), QStringList{"b  \u2014  SSH \u00B7 dev"});

        fake->setConnected(false);
        emit fake->disconnected();
        QCOMPARE(p.message()->text(), kLocalText);
        QCOMPARE(p.openButton()->text(), QStringLiteral("Open Folder\u2026"));
        QCOMPARE(p.recent()->count(), 2);
    }

    void recentFolders_data()
    {
        QTest::addColumn<bool>("remote");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QStringList>("tips");
        QTest::addColumn<QStringList>("stored");
        const QString ssh = QStringLiteral("b  \u2014  SSH \u00B7 dev");
        QTest::addRow("local") << false << QStringList{ssh, "a"}
                               << QStringList{"ssh+dev:///b", "/tmp/a"}
                               << QStringList{"ssh+dev:///b", "local:///tmp/a"};
        QTest::addRow("remote preferred") << true << QStringList{ssh}
                                          << QStringList{"ssh+dev:///b"}
                                          << QStringList{"ssh+dev:///b"};
    }
    void recentFolders()
    {
        QFETCH(bool, remote);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, tips);
        QFETCH(QStringList, stored);
        UiTestKit kit;
        auto *fake = static_cast<FakeSshSessionService *>(
            kit.replace<SshSessionService>(std::make_unique<FakeSshSessionService>()));
        fake->setConnected(remote);
        UiTestKit::settings()->addRecentWorkspace(QStringLiteral("/tmp/a"));
        UiTestKit::settings()->addRecentWorkspace(QStringLiteral("ssh+dev:///b"));
        FileExplorerWidget explorer(editorServices());
        Parts p(&explorer);
        QCOMPARE(p.recentTexts(), texts);
        QStringList seenTips, seenStored;
        for (int i = 0; i < p.recent()->count(); ++i) {
            seenTips << p.recent()->item(i)->toolTip();
            // The item's user data is what a double click sends out, so it must be the full URI
            // and not the short label.
            seenStored << p.recent()->item(i)->data(Qt::UserRole).toString();
        }
        QCOMPARE(seenTips, tips);
        QCOMPARE(seenStored, stored);
        QVERIFY(!p.recentHeading()->isHidden());
        QVERIFY(!p.recent()->isHidden());

        // One request per double click.
        explorer.resize(300, 500);
        // Real mouse events need a laid-out list: the item rectangle read below means something
        // only once the window is exposed.
        explorer.show();
        QVERIFY(UiTestKit::waitExposed(&explorer));
        QSignalSpy requested(&explorer, &FileExplorerWidget::openRecentFolderRequested);
        // The rectangle is in viewport coordinates, which is why the events go to the viewport and
        // not to the list itself.
        const QRect rect = p.recent()->visualItemRect(p.recent()->item(0));
        // A press first, as a real double click begins.
        QTest::mouseClick(p.recent()->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
        QTest::mouseDClick(p.recent()->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
        QCOMPARE(requested.size(), 1);
        QCOMPARE(requested.at(0).at(0).toString(), stored.first());

        // An emptied list hides the heading with it.
        UiTestKit::settings()->clearRecentWorkspaces();
        // Counted right after the clearing, without running the event loop, so the list must
        // follow the settings synchronously.
        QCOMPARE(p.recent()->count(), 0);
        QVERIFY(p.recentHeading()->isHidden());
        QVERIFY(p.recent()->isHidden());
    }

    // The local half sits in a block of its own, so that its explorer and folder are gone before a
    // remote folder opens in the same application workspace.
    void folderChrome()
    {
        {
            Workspace ws;
            QVERIFY(ws.ok());
            FileExplorerWidget explorer(editorServices());
            Parts p(&explorer);
            QCOMPARE(p.folderName()->text(), QFileInfo(ws.root()).fileName());
            QCOMPARE(p.folderName()->toolTip(), ws.root());
            QCOMPARE(p.changeFolderButton()->text(), QStringLiteral("Open\u2026"));
            QCOMPARE(p.changeFolderButton()->toolTip(), QStringLiteral("Open a different folder"));
            QVERIFY(p.emptyState()->isHidden());
            QVERIFY(!p.tree()->isHidden());
            for (QToolButton *button : p.headerButtons())
                QVERIFY(button->isEnabled());
            QSignalSpy open(&explorer, &FileExplorerWidget::openFolderRequested);
            p.changeFolderButton()->click();
            QCOMPARE(open.size(), 1);
        }
        RemoteWorkspace remote(QStringLiteral("ssh+dev:///w"));
        QVERIFY(remote.ok);
        // The listing is scripted before the explorer exists, so it is ready when the tree first
        // asks for /w.
        remote.backend.setListing("/w", TreeModelTestKit::listing("/w", {"a.txt"}));
        FileExplorerWidget explorer(editorServices());
        Parts p(&explorer);
        QCOMPARE(p.folderName()->text(), QStringLiteral("w"));
        // A remote folder's tool tip has a second line naming the host; a local one shows just its
        // path.
        QCOMPARE(p.folderName()->toolTip(), QStringLiteral("ssh+dev:///w\nSSH \u00B7 dev"));
        QVERIFY(p.waitListed("/w"));
        QCOMPARE(p.shown("/w"), QStringList{"a.txt"});
    }

    void activateRows_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<bool>("byKey");
        QTest::addColumn<bool>("folder");
        QTest::addRow("double click on a folder") << "dir" << false << true;
        QTest::addRow("Return on a folder") << "dir" << true << true;
        QTest::addRow("double click on a file") << "file.txt" << false << false;
        QTest::addRow("Return on a file") << "file.txt" << true << false;
    }
    // On a folder the first activation expands it and the second collapses it, and fileActivated
    // stays silent throughout. On a file the signal comes once with the full path, and the test
    // ends there.
    void activateRows()
    {
        QFETCH(QString, row);
        QFETCH(bool, byKey);
        QFETCH(bool, folder);
        Workspace ws;
        ws.write("dir/inner.txt", "x");
        ws.write("file.txt", "y");
        FileExplorerWidget explorer(editorServices());
        Parts p(&explorer);
        explorer.resize(300, 400);
        explorer.show();
        QVERIFY(UiTestKit::waitExposed(&explorer));
        QVERIFY(p.waitListed(ws.root()));
        const QString path = ws.path(row);
        QSignalSpy activated(&explorer, &FileExplorerWidget::fileActivated);
        // Looks the row up on every call: a QModelIndex must not be kept across model changes, and
        // the folder's listing arrives between the two calls.
        const auto activate = [&] {
            const QModelIndex index = p.rowOf(path);
            if (byKey) {
                // Return acts on the current row, so that row is set first; the mouse branch needs
                // only the position.
                p.tree()->setCurrentIndex(index);
                QTest::keyClick(p.tree(), Qt::Key_Return);
            } else {
                const QPoint at = p.tree()->visualRect(index).center();
                QTest::mouseClick(p.tree()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
                QTest::mouseDClick(p.tree()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
            }
        };
        activate();
        if (!folder) {
            QCOMPARE(activated.size(), 1);
            QCOMPARE(activated.at(0).at(0).toString(), path);
            return;
        }
        QVERIFY(p.tree()->isExpanded(p.rowOf(path)));
        QVERIFY(p.waitListed(path));
        // Retried because the rows may appear a little after the model has its listing.
        QTRY_COMPARE(p.shown(path), QStringList{"inner.txt"});
        activate();
        QVERIFY(!p.tree()->isExpanded(p.rowOf(path)));
        QCOMPARE(activated.size(), 0);
    }

    // Both matching rows expect the same three entries, the folders ahead of the file.
    void filterTrimsAndIgnoresCase_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("shown");
        QTest::addRow("blanks around") << " src " << QStringList{"SRC2", "src", "Src.txt"};
        QTest::addRow("upper case") << "SRC" << QStringList{"SRC2", "src", "Src.txt"};
        QTest::addRow("no match") << "zzz" << QStringList{};
    }
    void filterTrimsAndIgnoresCase()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, shown);
        Workspace ws;
        QDir(ws.root()).mkpath("src");
        QDir(ws.root()).mkpath("SRC2");
        ws.write("Src.txt", "");
        ws.write("other.txt", "");
        FileExplorerWidget explorer(editorServices());
        Parts p(&explorer);
        QVERIFY(p.waitListed(ws.root()));
        // Taken before any typing, as the reference for the cleared filter. The count of 4 makes
        // sure that other.txt was there to be filtered out.
        const QStringList all = p.shown(ws.root());
        QCOMPARE(all.size(), 4);
        QTest::keyClicks(p.filter(), typed);
        // Trimming is visible in the stored filter, case folding is not: " src " becomes "src",
        // but "SRC" stays "SRC" and is matched without regard to case.
        QCOMPARE(p.proxy()->filterText(), typed.trimmed());
        QCOMPARE(p.shown(ws.root()), shown);
        p.filter()->clear();
        QCOMPARE(p.shown(ws.root()), all);
    }

    // Holding back the listings makes each step visible: /w/a is asked for first, /w/a/b only
    // after /w/a has arrived, and the row is selected only once its own folder is listed.
    void revealLoadsFolderByFolder()
    {
        RemoteWorkspace remote(QStringLiteral("ssh+dev:///w"));
        QVERIFY(remote.ok);
        FakeFileBackend &backend = remote.backend;
        using TreeModelTestKit::listing;
        backend.setListing("/w", listing("/w", {"a/", "z.txt"}));
        backend.setListing("/w/a", listing("/w/a", {"b/", "y.txt"}));
        QStringList names;
        for (int i = 0; i < 60; ++i)
            names << QStringLiteral("f%1.txt").arg(i, 2, 10, QLatin1Char('0'));
        // Thirty names stand before c.txt in the listing and thirty after it, enough rows on both
        // sides for the view to centre it in a 400 pixel high window.
        names.insert(30, QStringLiteral("c.txt"));
        backend.setListing("/w/a/b", listing("/w/a/b", names));

        FileExplorerWidget explorer(editorServices());
        Parts p(&explorer);
        explorer.resize(300, 400);
        explorer.show();
        QVERIFY(UiTestKit::waitExposed(&explorer));
        QVERIFY(p.waitListed("/w"));
        // Held only after /w has been listed, so the tree has its root and the reveal stops at the
        // first folder below it.
        backend.holdListing("/w/a");
        backend.holdListing("/w/a/b");

        // Created after /w was loaded, so the order compared below holds only the folders that the
        // reveal itself loaded.
        QSignalSpy loaded(p.model(), &WorkspaceTreeModel::directoryLoaded);
        explorer.revealPath("/w/a/b/c.txt");
        QTRY_VERIFY(backend.isListingWaiting("/w/a"));
        QCOMPARE(backend.listCount("/w/a/b"), 0);
        backend.releaseListing("/w/a");
        QTRY_COMPARE(p.shown("/w/a"), (QStringList{"b", "y.txt"}));
        QTRY_VERIFY(backend.isListingWaiting("/w/a/b"));
        // Halfway there nothing is selected, not even the folder reached so far.
        QVERIFY(!p.tree()->currentIndex().isValid());
        backend.releaseListing("/w/a/b");
        QTRY_COMPARE(p.tree()->currentIndex().data().toString(), QStringLiteral("c.txt"));
        QStringList order;
        for (const QList<QVariant> &args : loaded)
            order << args.at(0).toString();
        QCOMPARE(order, (QStringList{"/w/a", "/w/a/b"}));
        QVERIFY(p.tree()->isExpanded(p.rowOf("/w/a")));
        QVERIFY(p.tree()->isExpanded(p.rowOf("/w/a/b")));

        // Scrolled so the row sits in the middle of the view.
        QVERIFY(p.tree()->verticalScrollBar()->value() > 0);
        const QRect rect = p.tree()->visualRect(p.tree()->currentIndex());
        const int middle = p.tree()->viewport()->height() / 2;
        // One row height of slack on either side: with a viewport 360 high and rows of 20, the
        // middle is 180 and centres from 160 to 200 pass.
        QVERIFY2(qAbs(rect.center().y() - middle) <= rect.height(),
                 qPrintable(QStringLiteral("row at %1, middle %2").arg(rect.center().y()).arg(middle)));

        // A path that never appears stays pending without selecting anything else.
        explorer.revealPath("/w/a/missing.txt");
        QCOMPARE(p.tree()->currentIndex().data().toString(), QStringLiteral("c.txt"));
    }

    void refreshTreeWithoutRoot()
    {
        FileExplorerWidget explorer(editorServices());
        Parts p(&explorer);
        QVERIFY(p.tree()->isHidden());
        // Opened behind the explorer's back: its queued rebinding has not run yet.
        Workspace ws;
        ws.write("a.txt", "");
        QVERIFY(p.tree()->isHidden());
        // Binds the tree to the open folder directly. No event loop has run since the folder
        // opened, so the tree showing at once is the work of this call and not of the queued
        // rebinding.
        explorer.refreshTree();
        QVERIFY(!p.tree()->isHidden());
        QCOMPARE(p.model()->rootPath(), ws.root());
        QVERIFY(p.waitListed(ws.root()));
        QCOMPARE(p.shown(ws.root()), QStringList{"a.txt"});

        // With a root it lists the root anew, collapsed.
        QDir(ws.root()).mkpath("d");
        explorer.refreshTree();
        QVERIFY(p.waitListed(ws.root()));
        // The folder d was made after the first listing, and it sorts ahead of the file.
        QCOMPARE(p.shown(ws.root()), (QStringList{"d", "a.txt"}));
    }

    void closingShowsEmptyState()
    {
        // Held by pointer so that the folder can be closed while the explorer lives on.
        auto ws = std::make_unique<Workspace>();
        FileExplorerWidget explorer(editorServices());
        Parts p(&explorer);
        QVERIFY(!p.tree()->isHidden());
        ws.reset();
        // Runs the queued rebinding; the explorer follows the workspace on a later pass of the
        // event loop, not inside the close.
        settle();
        QVERIFY(p.tree()->isHidden());
        QVERIFY(!p.emptyState()->isHidden());
        QVERIFY(p.folderName()->parentWidget()->isHidden());
        QVERIFY(p.model()->rootPath().isEmpty());
        // The view's root index has to be dropped with the model's root path, or the tree would go
        // on pointing at a folder that is no longer open.
        QVERIFY(!p.tree()->rootIndex().isValid());
        // The banner and the create bar belong to an open folder too. They are found by object
        // name, so the widget must keep these names.
        QVERIFY(p.explorer->findChild<QLabel *>("explorerClipboardBanner")->isHidden());
        QVERIFY(p.explorer->findChild<QWidget *>("explorerCreateBar")->isHidden());

        // Opening one again rebinds the tree on the next pass of the event loop.
        Workspace again;
        again.write("b.txt", "");
        QVERIFY(p.tree()->isHidden());
        settle();
        QVERIFY(!p.tree()->isHidden());
        QVERIFY(p.waitListed(again.root()));
        QCOMPARE(p.shown(again.root()), QStringList{"b.txt"});
    }

    // Escape has two stages: with a filter set, the tree clears it and keeps the key; with none,
    // the key goes on to the explorer, where the spy records it.
    void escapeOnTree()
    {
        Workspace ws;
        ws.write("a.txt", "");
        FileExplorerWidget explorer(editorServices());
        Parts p(&explorer);
        KeySpy passedOn;
        explorer.installEventFilter(&passedOn);
        p.filter()->setText("a");
        QTest::keyClick(p.tree(), Qt::Key_Escape);
        QVERIFY(p.filter()->text().isEmpty());
        QVERIFY(passedOn.keys.isEmpty());
        QTest::keyClick(p.tree(), Qt::Key_Escape);
        QCOMPARE(passedOn.keys, QList<int>{Qt::Key_Escape});
    }

    // Keys and modifiers travel as plain ints and are cast back to the Qt types at the key click.
    void handledKeysAreConsumed_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addRow("F2") << int(Qt::Key_F2) << int(Qt::NoModifier);
        QTest::addRow("Delete") << int(Qt::Key_Delete) << int(Qt::NoModifier);
        QTest::addRow("Shift+Delete") << int(Qt::Key_Delete) << int(Qt::ShiftModifier);
        QTest::addRow("Ctrl+C") << int(Qt::Key_C) << int(Qt::ControlModifier);
        QTest::addRow("Ctrl+Alt+X") << int(Qt::Key_X) << int(Qt::ControlModifier | Qt::AltModifier);
        QTest::addRow("Ctrl+V") << int(Qt::Key_V) << int(Qt::ControlModifier);
        QTest::addRow("Ctrl+D") << int(Qt::Key_D) << int(Qt::ControlModifier);
        QTest::addRow("Ctrl+N") << int(Qt::Key_N) << int(Qt::ControlModifier);
        QTest::addRow("Ctrl+Shift+N") << int(Qt::Key_N) << int(Qt::ControlModifier | Qt::ShiftModifier);
    }
    void handledKeysAreConsumed()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        Workspace ws;
        ws.write("a.txt", "");
        FileExplorerWidget explorer(editorServices());
        Parts p(&explorer);
        QVERIFY(p.waitListed(ws.root()));
        // The shortcuts act on the current row, so the file is selected first.
        p.tree()->setCurrentIndex(p.rowOf(ws.path("a.txt")));
        KeySpy passedOn;
        explorer.installEventFilter(&passedOn);
        // The deletes ask first; No keeps the file.
        UiTestKit kit;
        // Lined up before the key press, since the question comes up while the key is being
        // handled. Keys that ask nothing leave the answer unused.
        kit.answerNextMessageBox(QMessageBox::No);
        QTest::keyClick(p.tree(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // Looks for the key itself and not for an empty list, because QTest also sends presses of
        // Ctrl, Shift or Alt for the modifiers, and those may reach the explorer.
        QVERIFY(!passedOn.keys.contains(key));
        QVERIFY(QFile::exists(ws.path("a.txt")));
    }
};

VORLIX_UI_TEST_MAIN(TestExplorerView)
#include "tst_explorer_view.moc"
