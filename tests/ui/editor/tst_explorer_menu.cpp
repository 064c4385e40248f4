// The explorer's context menu and its clipboard: what a right click selects, which entries
// are enabled, cutting, copying and pasting with the banner and struck-out rows, pastes
// from other programs, copying paths, and the guard of a remote workspace.

#include "ExplorerOpsTestKit.h"

#include <QMenu>
#include <QPainter>

using namespace ExplorerOpsTestKit;

namespace {

// The full menu in order, with an empty string for a separator. The enabling test compares it for
// every kind of subject, so an entry that does not apply has to be disabled and not left out.
const QStringList kEntries{
    "New File", "New Folder", "", "Open", "Open Externally", "Reveal in File Explorer",
    "Open in Integrated Terminal", "", "Cut", "Copy", "Paste", "Duplicate", "",
    "Copy Path", "Copy Relative Path", "", "Rename", "Delete", "", "Add @file to Agent",
    "Add to .gitignore"};

// Turns a recorded menu into the form of kEntries: a separator becomes an empty string, whatever
// text it carries.
QStringList texts(const MenuRecord *menu)
{
    QStringList out;
    for (const MenuRecord::Entry &entry : menu->entries)
        out << (entry.separator ? QString() : entry.text);
    return out;
}

// Labels of the usable entries in menu order. Separators are dropped, so the result compares
// directly with the "on" column of enabling_data.
QStringList enabled(const MenuRecord *menu)
{
    QStringList out;
    for (const MenuRecord::Entry &entry : menu->entries) {
        if (!entry.separator && entry.enabled)
            out << entry.text;
    }
    return out;
}

// Gives the state of the first entry with this text. A label that is not in the menu also gives
// false, just like a disabled one.
bool entryEnabled(const MenuRecord *menu, const QString &text)
{
    for (const MenuRecord::Entry &entry : menu->entries) {
        if (entry.text == text)
            return entry.enabled;
    }
    return false;
}

// Local paths of the files on the system clipboard, in their order there. A clipboard without data
// gives an empty list.
QStringList systemUrls()
{
    QStringList out;
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    for (const QUrl &url : data ? data->urls() : QList<QUrl>())
        out << url.toLocalFile();
    return out;
}

void clearSystemClipboard()
{
    // The clipboard takes ownership of the object, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(new QMimeData);
}

} // namespace

// Most tests build a workspace, list it in a shown explorer, select rows and then send keys or
// open the menu through menuAt, which records the entries. Results are read from the explorer's
// banner and rows, from the disk and from the system clipboard. Boxes that a command will open are
// armed before the key or drop, since they are modal.
class TestExplorerMenu : public QObject
{
    Q_OBJECT

private slots:
    // The system clipboard belongs to the whole application and outlives a test, so files left
    // there by one test could enable Paste in the next.
    void init() { clearSystemClipboard(); }

    void rightClickSelection()
    {
        Workspace ws;
        for (const char *name : {"a.txt", "b.txt", "c.txt"})
            ws.write(name, "");
        Shown s;
        QVERIFY(s.list(ws.root()));
        UiTestKit kit;
        QVERIFY(s.select({ws.path("a.txt"), ws.path("b.txt")}));
        // A right click on a row inside the selection keeps both rows selected.
        QVERIFY(menuAt(kit, s, s.centerOf(ws.path("b.txt")), QString())->seen);
        QCOMPARE(s.selected(), (QStringList{ws.path("a.txt"), ws.path("b.txt")}));
        // A right click on a row outside the selection replaces it with that row alone.
        QVERIFY(menuAt(kit, s, s.centerOf(ws.path("c.txt")), QString())->seen);
        QCOMPARE(s.selected(), QStringList{ws.path("c.txt")});
    }

    // The "on" column lists exactly the enabled entries, so whatever it omits must be disabled.
    // Paste is missing from all rows because init has emptied the clipboard.
    void enabling_data()
    {
        QTest::addColumn<QString>("subject"); // "file", "folder", "space", "two", "remote"
        QTest::addColumn<QStringList>("on");
        const QStringList always{"New File", "New Folder"};
        QTest::addRow("file row") << "file"
                                  << (always + QStringList{"Open", "Open Externally",
                                                           "Reveal in File Explorer",
                                                           "Open in Integrated Terminal", "Cut",
                                                           "Copy", "Duplicate", "Copy Path",
                                                           "Copy Relative Path", "Rename", "Delete",
                                                           "Add @file to Agent", "Add to .gitignore"});
        // Compared with a file row, a folder loses "Open" and "Add @file to Agent".
        QTest::addRow("folder row") << "folder"
                                    << (always + QStringList{"Open Externally",
                                                             "Reveal in File Explorer",
                                                             "Open in Integrated Terminal", "Cut",
                                                             "Copy", "Duplicate", "Copy Path",
                                                             "Copy Relative Path", "Rename",
                                                             "Delete", "Add to .gitignore"});
        // With nothing selected, the entries that need an item are off. The location entries stay
        // on because they then refer to the root.
        QTest::addRow("empty space, nothing selected")
            << "space"
            << (always + QStringList{"Reveal in File Explorer", "Open in Integrated Terminal",
                                     "Copy Path", "Copy Relative Path"});
        // Two files keep what a single file has, except "Rename", which needs one item.
        QTest::addRow("two selected rows")
            << "two"
            << (always + QStringList{"Open", "Open Externally", "Reveal in File Explorer",
                                     "Open in Integrated Terminal", "Cut", "Copy", "Duplicate",
                                     "Copy Path", "Copy Relative Path", "Delete",
                                     "Add @file to Agent", "Add to .gitignore"});
        // On a remote host the entries that hand a path to the local desktop are off, and so is
        // "Add to .gitignore", while the terminal stays available.
        QTest::addRow("remote file row")
            << "remote"
            << (always + QStringList{"Open", "Open in Integrated Terminal", "Cut", "Copy",
                                     "Duplicate", "Copy Path", "Copy Relative Path", "Rename",
                                     "Delete", "Add @file to Agent"});
    }
    void enabling()
    {
        QFETCH(QString, subject);
        QFETCH(QStringList, on);
        // Both are held by pointer so that just the workspace the row asks for is opened, yet it
        // lives until the end of the test.
        std::unique_ptr<Workspace> ws;
        std::unique_ptr<RemoteWorkspace> remote;
        QString root;
        if (subject == "remote") {
            remote = std::make_unique<RemoteWorkspace>("ssh+dev:///w", QStringList{"a.txt", "b.txt", "d/"});
            QVERIFY(remote->ok);
            root = "/w";
        } else {
            ws = std::make_unique<Workspace>();
            ws->write("a.txt", "");
            ws->write("b.txt", "");
            ws->write("d/in.txt", "");
            root = ws->root();
        }
        Shown s;
        QVERIFY(s.list(root));
        // The rows "file" and "remote" use this point as it is. "two" uses it as well: a.txt is
        // part of that selection, so the right click leaves both rows selected.
        QPoint at = s.centerOf(root + "/a.txt");
        if (subject == "folder")
            at = s.centerOf(root + "/d");
        else if (subject == "space")
            at = s.emptySpace();
        else if (subject == "two")
            QVERIFY(s.select({root + "/a.txt", root + "/b.txt"}));
        UiTestKit kit;
        MenuRecord *menu = menuAt(kit, s, at, QString());
        QVERIFY(menu->seen);
        QCOMPARE(texts(menu), kEntries);
        QCOMPARE(enabled(menu), on);
        if (subject == "file") {
            // Entries with a shortcut are collected in menu order as "text=shortcut", for example
            // "Cut=Ctrl+X", so an unexpected extra shortcut fails as well.
            QStringList shortcuts;
            for (const MenuRecord::Entry &entry : menu->entries) {
                if (!entry.shortcut.isEmpty())
                    shortcuts << entry.text + "=" + entry.shortcut;
            }
            QCOMPARE(shortcuts, (QStringList{"Cut=Ctrl+X", "Copy=Ctrl+C", "Paste=Ctrl+V",
                                             "Rename=F2", "Delete=Del"}));
        }
        if (subject == "space") {
            // A second kit opens the menu again, this time choosing an entry. With nothing
            // selected, "Copy Path" copies the root, written with the platform's separators.
            UiTestKit copy;
            menuAt(copy, s, at, "Copy Path");
            QCOMPARE(QGuiApplication::clipboard()->text(), QDir::toNativeSeparators(root));
        }
    }

    // Follows a cut from the key to the paste. The checks after Ctrl+V do not wait, so a local
    // move has to be finished when the key press returns.
    void cutAndPaste()
    {
        Workspace ws;
        ws.write("a.txt", "A");
        ws.write("b.txt", "B");
        QDir(ws.root()).mkpath("to");
        Shown s;
        QVERIFY(s.list(ws.root()));
        QVERIFY(s.select({ws.path("a.txt"), ws.path("b.txt")}));
        s.key(Qt::Key_X, Qt::ControlModifier);
        QVERIFY(!s.banner()->isHidden());
        QCOMPARE(s.banner()->text(), QStringLiteral("Cut 2 items \u2014 Ctrl+V to paste \u00B7 Esc to clear"));
        QVERIFY(s.struck(ws.path("a.txt")));
        QVERIFY(s.struck(ws.path("b.txt")));
        // A cut also puts the files on the system clipboard, in selection order, where other
        // programs can read them.
        QCOMPARE(systemUrls(), (QStringList{ws.path("a.txt"), ws.path("b.txt")}));
        UiTestKit kit;
        MenuRecord *menu = menuAt(kit, s, s.emptySpace(), QString());
        QVERIFY(entryEnabled(menu, "Paste"));

        // A selected folder is the target of a paste, so the files land inside "to" and not beside
        // it.
        QVERIFY(s.select({ws.path("to")}));
        s.key(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(readFile(ws.path("to/a.txt")), QByteArray("A"));
        QCOMPARE(readFile(ws.path("to/b.txt")), QByteArray("B"));
        QVERIFY(!exists(ws.path("a.txt")));
        // Pasting uses up a cut: the banner goes and no path stays marked. A copy behaves
        // differently, see copyAndPasteTwice.
        QVERIFY(s.banner()->isHidden());
        QVERIFY(s.p.proxy()->cutPaths().isEmpty());
    }

    void copyAndPasteTwice()
    {
        Workspace ws;
        ws.write("a.txt", "A");
        Shown s;
        QVERIFY(s.list(ws.root()));
        QVERIFY(s.select({ws.path("a.txt")}));
        s.key(Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(s.banner()->text(), QStringLiteral("Copied a.txt \u2014 Ctrl+V to paste \u00B7 Esc to clear"));
        QVERIFY(!s.struck(ws.path("a.txt")));
        // The selected file makes its own folder the target, where the name is already taken. The
        // first round therefore makes "a copy.txt" and the second "a copy 2.txt".
        for (int i = 0; i < 2; ++i) {
            QVERIFY(s.select({ws.path("a.txt")}));
            s.key(Qt::Key_V, Qt::ControlModifier);
        }
        // entryList sorts by name and a space sorts before a dot, which puts "a copy 2.txt" ahead
        // of "a copy.txt".
        QCOMPARE(QDir(ws.root()).entryList(QDir::Files),
                 (QStringList{"a copy 2.txt", "a copy.txt", "a.txt"}));
        // A copy stays until Escape.
        QVERIFY(!s.banner()->isHidden());
        s.key(Qt::Key_Escape);
        QVERIFY(s.banner()->isHidden());
    }

    // Target and source folder are the same here. The paste must leave the file under its own
    // name, without making a copy, and still end the cut.
    void cutIntoItsOwnFolder()
    {
        Workspace ws;
        ws.write("a.txt", "A");
        Shown s;
        QVERIFY(s.list(ws.root()));
        QVERIFY(s.select({ws.path("a.txt")}));
        s.key(Qt::Key_X, Qt::ControlModifier);
        QVERIFY(s.struck(ws.path("a.txt")));
        s.key(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(QDir(ws.root()).entryList(QDir::Files), QStringList{"a.txt"});
        QVERIFY(s.banner()->isHidden());
        QVERIFY(!s.struck(ws.path("a.txt")));
    }

    void pasteFromAnotherProgram()
    {
        Workspace ws;
        ws.write("from/x.txt", "X");
        ws.write("to/keep.txt", "");
        Shown s;
        QVERIFY(s.list(ws.root()));
        // URLs placed straight on the system clipboard stand for another program's copy, as the
        // explorer itself has cut or copied nothing.
        auto *data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(ws.path("from/x.txt"))});
        QGuiApplication::clipboard()->setMimeData(data);
        QVERIFY(s.select({ws.path("to")}));
        s.key(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(readFile(ws.path("to/x.txt")), QByteArray("X"));
        // Files from elsewhere are copied, so the source has to remain.
        QVERIFY(exists(ws.path("from/x.txt")));
    }

    // The first paste moves both files away. Pasting again finds their old paths gone and has to
    // report that once per file.
    void secondPasteAfterCutReportsMissing()
    {
        Workspace ws;
        ws.write("a.txt", "A");
        ws.write("b.txt", "B");
        QDir(ws.root()).mkpath("to");
        Shown s;
        QVERIFY(s.list(ws.root()));
        QVERIFY(s.select({ws.path("a.txt"), ws.path("b.txt")}));
        s.key(Qt::Key_X, Qt::ControlModifier);
        QVERIFY(s.select({ws.path("to")}));
        s.key(Qt::Key_V, Qt::ControlModifier);
        QVERIFY(exists(ws.path("to/a.txt")));
        UiTestKit kit;
        // Both answers are armed before the key, because the boxes open while it is being handled.
        // Their title is "Copy" since the cut was used up by the first paste.
        QList<ModalRecord *> boxes{kit.answerNextMessageBox(QMessageBox::Ok),
                                   kit.answerNextMessageBox(QMessageBox::Ok)};
        QVERIFY(s.select({ws.path("to")}));
        s.key(Qt::Key_V, Qt::ControlModifier);
        for (ModalRecord *box : boxes) {
            QVERIFY(box->seen);
            QCOMPARE(box->title, QStringLiteral("Copy"));
        }
        QCOMPARE(QDir(ws.path("to")).entryList(QDir::Files), (QStringList{"a.txt", "b.txt"}));
    }

    void workspaceChangeEmptiesClipboard()
    {
        // Held by pointer so that this workspace can be closed in the middle of the test, before
        // the next one is opened.
        auto ws = std::make_unique<Workspace>();
        ws->write("a.txt", "");
        Shown s;
        QVERIFY(s.list(ws->root()));
        QVERIFY(s.select({ws->path("a.txt")}));
        s.key(Qt::Key_X, Qt::ControlModifier);
        // Opens the name bar as well, so that the change of workspace has both a pending cut and a
        // half-entered name to discard.
        s.explorer.newFile();
        QVERIFY(!s.banner()->isHidden());
        QVERIFY(!s.createBar()->isHidden());
        ws.reset();
        Workspace other;
        settle();
        QVERIFY(s.banner()->isHidden());
        QVERIFY(s.createBar()->isHidden());
        QVERIFY(s.p.proxy()->cutPaths().isEmpty());
    }

    void copyPaths_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("relative");
        QTest::addRow("absolute") << "Copy Path" << false;
        QTest::addRow("relative") << "Copy Relative Path" << true;
    }
    // Copies the paths of two selected items, one per line without a trailing line break. The
    // relative form is measured from the workspace root, so d/b.txt keeps its folder.
    void copyPaths()
    {
        QFETCH(QString, entry);
        QFETCH(bool, relative);
        Workspace ws;
        ws.write("a.txt", "");
        ws.write("d/b.txt", "");
        Shown s;
        QVERIFY(s.list(ws.root()));
        // The subfolder has to be listed too before d/b.txt has a row that can be selected.
        QVERIFY(s.list(ws.path("d")));
        QVERIFY(s.select({ws.path("a.txt"), ws.path("d/b.txt")}));
        UiTestKit kit;
        QVERIFY(menuAt(kit, s, s.centerOf(ws.path("d/b.txt")), entry)->seen);
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 relative ? QStringLiteral("a.txt\nd/b.txt")
                          : ws.path("a.txt") + "\n" + ws.path("d/b.txt"));
    }

    void remoteDropFromOutsideIsRefused()
    {
        RemoteWorkspace remote(QStringLiteral("ssh+dev:///w"), {"a.txt", "d/"});
        QVERIFY(remote.ok);
        Shown s;
        QVERIFY(s.list("/w"));
        // Listing the folder has already called the backend. Clearing the record leaves just the
        // calls that the drop causes.
        remote.backend.clearCalls();
        UiTestKit kit;
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::Ok);
        // A desktop file with the same path as a host file.
        s.drop({"/w/a.txt"}, s.centerOf("/w/d"), false);
        QVERIFY(box->seen);
        QCOMPARE(box->title, QStringLiteral("Drop"));
        QCOMPARE(box->text, QStringLiteral(
                                "Cannot drop local files into a remote folder. Copy on the host instead."));
        // Both thread pools are drained first, so that work started in the background has made its
        // backend calls before they are inspected.
        DocumentPool::waitForDone(5000);
        QThreadPool::globalInstance()->waitForDone(5000);
        // Reading calls are allowed; a rename, copy or write would mean that the refused drop
        // still touched the host.
        for (const QString &call : remote.backend.calls()) {
            QVERIFY2(!call.startsWith("rename") && !call.startsWith("copy") && !call.startsWith("write"),
                     qPrintable(call));
        }
    }

    // Host paths must not mix with local ones in either direction: a copy on the host offers no
    // file URLs to the desktop, and local files on the clipboard do not enable Paste in a remote
    // workspace.
    void remoteClipboardIsTextOnly()
    {
        RemoteWorkspace remote(QStringLiteral("ssh+dev:///w"), {"a.txt", "b.txt"});
        QVERIFY(remote.ok);
        Shown s;
        QVERIFY(s.list("/w"));
        QVERIFY(s.select({"/w/a.txt", "/w/b.txt"}));
        s.key(Qt::Key_C, Qt::ControlModifier);
        const QMimeData *data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data);
        // As a file URL, /w/a.txt would name a file on this machine, so the paths go out as plain
        // text.
        QVERIFY(!data->hasUrls());
        QCOMPARE(data->text(), QStringLiteral("/w/a.txt\n/w/b.txt"));
        UiTestKit kit;
        // Paste works from the explorer's own clipboard here, as the system clipboard holds no
        // files.
        QVERIFY(entryEnabled(menuAt(kit, s, s.centerOf("/w/a.txt"), QString()), "Paste"));
        // Escape empties the explorer's own clipboard, so the next menu can judge Paste by the
        // system clipboard alone.
        s.key(Qt::Key_Escape);
        // Local files on the system clipboard are never taken for host paths.
        auto *local = new QMimeData;
        local->setUrls({QUrl::fromLocalFile("/w/a.txt")});
        QGuiApplication::clipboard()->setMimeData(local);
        QVERIFY(!entryEnabled(menuAt(kit, s, s.centerOf("/w/a.txt"), QString()), "Paste"));
        remote.backend.clearCalls();
        s.key(Qt::Key_V, Qt::ControlModifier);
        DocumentPool::waitForDone(5000);
        QThreadPool::globalInstance()->waitForDone(5000);
        // Results of background work are delivered through the event loop. Running it gives a late
        // message box the chance to open before the check.
        QCoreApplication::processEvents();
        QVERIFY(!QApplication::activeModalWidget());
    }

    // Produces a picture of the open menu above an explorer with two cut rows. The menu has its
    // own event loop, so the picture has to be taken from a timer that fires inside it.
    void menuScene()
    {
        Workspace ws;
        ws.write("a.txt", "");
        ws.write("b.txt", "");
        ws.write("src/main.cpp", "");
        Shown s;
        QVERIFY(s.list(ws.root()));
        QVERIFY(s.select({ws.path("a.txt"), ws.path("b.txt")}));
        s.key(Qt::Key_X, Qt::ControlModifier);
        UiTestKit kit;
        QString shot;
        bool seen = false;
        // Taken while the menu shows, over the explorer, then the menu is closed.
        QTimer::singleShot(0, &s.explorer, [&] {
            auto *popup = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            seen = popup != nullptr;
            // The popup is a window of its own and does not appear in the explorer's grab. It is
            // painted in afterwards, at its screen position converted to explorer coordinates.
            QPixmap pixmap = s.explorer.grab();
            if (popup) {
                QPainter painter(&pixmap);
                painter.drawPixmap(s.explorer.mapFromGlobal(popup->pos()), popup->grab());
                // The painter must be finished before the pixmap is saved, and the popup closed so
                // that the menu call below can return.
                painter.end();
                popup->close();
            }
            // The composed picture is written to the path that shot returns. If that path is empty
            // or saving fails, the variable stays empty and the last check fails.
            const QString path = kit.shot(&s.explorer, "explorer-menu");
            if (!path.isEmpty() && pixmap.save(path, "PNG"))
                shot = path;
        });
        // The timer was started before this call. The captured locals stay valid because the menu
        // runs, and the timer fires, inside it.
        s.explorer.onCustomContextMenu(s.centerOf(ws.path("a.txt")));
        QVERIFY(seen);
        QVERIFY(!shot.isEmpty());
    }
};

VORLIX_UI_TEST_MAIN(TestExplorerMenu)
#include "tst_explorer_menu.moc"
