// The explorer's file operations on the real file-operation service: the name bar, inline
// rename, delete, duplicate, drops, the desktop hand-offs and ".gitignore"; and failures of
// a remote workspace reported one by one after the command has returned.

#include "ExplorerOpsTestKit.h"

#include "git/GitService.h"

#include <QDirIterator>
#include <QProcess>
#include <QUuid>

using namespace ExplorerOpsTestKit;

namespace {

// The refusal for a malformed name. nameBarExistingName also uses it, to make sure that a taken
// name is explained differently.
const QString kBadName = QStringLiteral("Enter a valid name without path separators.");

// Arms `count` answers with OK; each takes one box.
QList<ModalRecord *> answerBoxes(UiTestKit &kit, int count)
{
    // The records come back in the order in which they were armed.
    QList<ModalRecord *> out;
    for (int i = 0; i < count; ++i)
        out << kit.answerNextMessageBox(QMessageBox::Ok);
    return out;
}

} // namespace

// Tests set up files, run one explorer command and compare the disk with what should be left.
// Local commands are done when the key or call returns, so the disk is mostly read directly; rows
// and selection follow the listing and are polled. For a remote workspace the failures arrive
// later, through the event loop. Where no box is expected, one is armed anyway, so that a surprise
// is recorded instead of blocking the test.
class TestExplorerOps : public QObject
{
    Q_OBJECT

private slots:
    void nameBarOpens_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("name");
        QTest::addRow("file") << false << "New file in %1" << "untitled";
        QTest::addRow("folder") << true << "New folder in %1" << "New Folder";
    }
    // Opens the bar with a file selected inside a folder and a filter typed. The bar must name
    // that folder, drop the filter, and offer a default name.
    void nameBarOpens()
    {
        QFETCH(bool, folder);
        QFETCH(QString, prompt);
        QFETCH(QString, name);
        Workspace ws;
        ws.write("sub/in.txt", "");
        Shown s;
        QVERIFY(s.list(ws.root()));
        s.p.filter()->setText("zzz");
        // A selected file puts the new item beside it.
        QVERIFY(s.p.waitListed(ws.root()));
        s.p.filter()->clear();
        QVERIFY(s.list(ws.path("sub")));
        QVERIFY(s.select({ws.path("sub/in.txt")}));
        // The filter is set after the selection, so that opening the bar has something to clear. A
        // filter left on could hide the new item.
        s.p.filter()->setText("in");
        folder ? s.explorer.newFolder() : s.explorer.newFile();
        QVERIFY(!s.createBar()->isHidden());
        QVERIFY(s.p.filter()->text().isEmpty());
        // The selected file lies in sub, so the first row expects "New file in sub".
        QCOMPARE(s.createPrompt()->text(), prompt.arg("sub"));
        QCOMPARE(s.createEdit()->text(), name);
        // The whole suggestion is selected, so the first typed character replaces it.
        QCOMPARE(s.createEdit()->selectedText(), name);
        QCOMPARE(QApplication::focusWidget(), s.createEdit());
        QVERIFY(s.p.tree()->isExpanded(s.p.rowOf(ws.path("sub"))));
        QCOMPARE(s.p.shown(ws.path("sub")), QStringList{"in.txt"});
        UiTestKit kit;
        // Pending layout and paint events are handled first, so the picture shows the bar in
        // place.
        QCoreApplication::processEvents();
        kit.shot(&s.explorer, folder ? "explorer-create-folder" : "explorer-create");
    }

    // Both kinds of separator are refused, whatever the platform. A name of blanks counts as
    // empty.
    void nameBarRefuses_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("typed");
        QTest::addRow("slash") << false << "a/b";
        QTest::addRow("backslash") << false << "a\\b";
        QTest::addRow("blanks") << false << "   ";
        QTest::addRow("folder with slash") << true << "x/y";
    }
    void nameBarRefuses()
    {
        QFETCH(bool, folder);
        QFETCH(QString, typed);
        Workspace ws;
        Shown s;
        QVERIFY(s.list(ws.root()));
        folder ? s.explorer.newFolder() : s.explorer.newFile();
        s.createEdit()->setText(typed);
        UiTestKit kit;
        // Armed before Return, because the box opens while the key is being handled.
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::Ok);
        QTest::keyClick(s.createEdit(), Qt::Key_Return);
        QVERIFY(box->seen);
        // A malformed name is reported under "New File" for folders too, unlike a taken name,
        // whose title follows the kind.
        QCOMPARE(box->title, QStringLiteral("New File"));
        QCOMPARE(box->text, kBadName);
        QCOMPARE(box->textFormat, Qt::PlainText);
        // The bar stays open with the typed text, so the user can correct the name instead of
        // starting again.
        QVERIFY(!s.createBar()->isHidden());
        QCOMPARE(s.createEdit()->text(), typed);
        QCOMPARE(QDir(ws.root()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }

    void nameBarCreates_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addRow("file") << false;
        QTest::addRow("folder") << true;
    }
    void nameBarCreates()
    {
        QFETCH(bool, folder);
        Workspace ws;
        Shown s;
        QVERIFY(s.list(ws.root()));
        QSignalSpy activated(&s.explorer, &FileExplorerWidget::fileActivated);
        folder ? s.explorer.newFolder() : s.explorer.newFile();
        // Blanks around the name are cut off, so "  made.txt " creates made.txt.
        s.createEdit()->setText("  made.txt ");
        QTest::keyClick(s.createEdit(), Qt::Key_Return);
        const QString made = ws.path("made.txt");
        QCOMPARE(QFileInfo(made).isDir(), folder);
        QVERIFY(exists(made));
        QVERIFY(s.createBar()->isHidden());
        // A new file is activated once with its full path; a new folder is not activated at all.
        QCOMPARE(activated.size(), folder ? 0 : 1);
        if (!folder)
            QCOMPARE(activated.at(0).at(0).toString(), made);
        // The new row appears when the folder is listed again, so its selection is polled while
        // the disk was checked at once.
        QTRY_COMPARE(s.selected(), QStringList{made});
    }

    void nameBarExistingName_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("title");
        QTest::addRow("file") << false << "New File";
        QTest::addRow("folder") << true << "New Folder";
    }
    // Uses a name that is taken by an item of the same kind. The existing item must survive
    // unchanged and the bar must stay open for another try.
    void nameBarExistingName()
    {
        QFETCH(bool, folder);
        QFETCH(QString, title);
        Workspace ws;
        ws.write("taken/keep.txt", "");
        ws.write("taken.txt", "data");
        Shown s;
        QVERIFY(s.list(ws.root()));
        QSignalSpy activated(&s.explorer, &FileExplorerWidget::fileActivated);
        folder ? s.explorer.newFolder() : s.explorer.newFile();
        const QString typed = folder ? "taken" : "taken.txt";
        s.createEdit()->setText(typed);
        UiTestKit kit;
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::Ok);
        QTest::keyClick(s.createEdit(), Qt::Key_Return);
        QVERIFY(box->seen);
        QCOMPARE(box->title, title);
        // The wording is left open. It just has to be there and differ from the text for malformed
        // names.
        QVERIFY(!box->text.isEmpty());
        QVERIFY(box->text != kBadName);
        QVERIFY(!s.createBar()->isHidden());
        QCOMPARE(s.createEdit()->text(), typed);
        QCOMPARE(readFile(ws.path("taken.txt")), QByteArray("data"));
        QVERIFY(exists(ws.path("taken/keep.txt")));
        QCOMPARE(activated.size(), 0);
    }

    void escapeClosesNameBar()
    {
        Workspace ws;
        Shown s;
        QVERIFY(s.list(ws.root()));
        s.explorer.newFile();
        QCOMPARE(QApplication::focusWidget(), s.createEdit());
        QTest::keyClick(s.createEdit(), Qt::Key_Escape);
        QVERIFY(s.createBar()->isHidden());
        // Focus has to go back to the tree, or the next key press would not reach the explorer's
        // rows.
        QCOMPARE(QApplication::focusWidget(), s.p.tree());
        QCOMPARE(QDir(ws.root()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }

    // The "answer" column is what setData returns. Keeping the same name counts as success
    // although nothing changes on disk, while a malformed or taken name returns false.
    void inlineRename_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("onDisk");
        QTest::addRow("same name") << "a.txt" << true << "a.txt";
        QTest::addRow("blanks around") << "  a.txt  " << true << "a.txt";
        QTest::addRow("slash") << "x/a.txt" << false << "a.txt";
        QTest::addRow("backslash") << "x\\a.txt" << false << "a.txt";
        QTest::addRow("blank") << "  " << false << "a.txt";
        QTest::addRow("existing name") << "b.txt" << false << "a.txt";
        QTest::addRow("new name") << " c.txt " << true << "c.txt";
    }
    void inlineRename()
    {
        QFETCH(QString, typed);
        QFETCH(bool, answer);
        QFETCH(QString, onDisk);
        Workspace ws;
        ws.write("a.txt", "A");
        ws.write("b.txt", "B");
        Shown s;
        QVERIFY(s.list(ws.root()));
        UiTestKit kit;
        // Nothing is shown for a refused rename; a box would be caught here.
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::Ok);
        const QModelIndex row = s.p.model()->indexForPath(ws.path("a.txt"));
        // Renames through the model, as the inline editor does when it commits. " c.txt " is
        // trimmed and gives c.txt.
        QCOMPARE(s.p.model()->setData(row, typed, Qt::EditRole), answer);
        // Just the edit role renames; a write to the display role is turned down.
        QCOMPARE(s.p.model()->setData(row, "z.txt", Qt::DisplayRole), false);
        // Leaves time for a message box that might open later, before its absence is checked.
        QTest::qWait(60);
        QVERIFY(!box->seen);
        // The content shows that the right file carries the name, and the count below that no
        // second one was made or lost.
        QCOMPARE(readFile(ws.path(onDisk)), QByteArray("A"));
        QCOMPARE(readFile(ws.path("b.txt")), QByteArray("B"));
        QCOMPARE(QDir(ws.root()).entryList(QDir::Files).size(), 2);
    }

    void renameKeyOpensEditor()
    {
        Workspace ws;
        ws.write("a.txt", "");
        Shown s;
        QVERIFY(s.list(ws.root()));
        QVERIFY(s.select({ws.path("a.txt")}));
        s.key(Qt::Key_F2);
        // Item views create their inline editor as a child of the viewport, which is where it is
        // found.
        auto *editor = s.p.tree()->viewport()->findChild<QLineEdit *>();
        QVERIFY(editor);
        QTRY_VERIFY(editor->isVisible());
        QCOMPARE(editor->text(), QStringLiteral("a.txt"));
        editor->setText("renamed.txt");
        QTest::keyClick(editor, Qt::Key_Return);
        // The commit is polled, since the view may close the editor through the event loop.
        QTRY_VERIFY(exists(ws.path("renamed.txt")));
        QVERIFY(!exists(ws.path("a.txt")));
    }

    // The singular texts keep a %1 for the file name, which the test fills in. The plural texts
    // already contain the number.
    void deleteItems_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("permanent");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        const QString one = QStringLiteral("Move \u201C%1\u201D to the Recycle Bin?");
        const QString onePermanent
            = QStringLiteral("Permanently delete \u201C%1\u201D? This cannot be undone.");
        QTest::addRow("one to the bin, no") << 1 << false << false << "Delete" << one;
        QTest::addRow("one to the bin, yes") << 1 << false << true << "Delete" << one;
        QTest::addRow("one for good, yes") << 1 << true << true << "Delete Permanently" << onePermanent;
        QTest::addRow("three to the bin, yes")
            << 3 << false << true << "Delete" << "Move 3 items to the Recycle Bin?";
        QTest::addRow("three for good, no") << 3 << true << false << "Delete Permanently"
                                            << "Permanently delete 3 items? This cannot be undone.";
        QTest::addRow("three for good, yes") << 3 << true << true << "Delete Permanently"
                                             << "Permanently delete 3 items? This cannot be undone.";
    }
    // Deletes with the key and answers the question. Saying no must leave everything; saying yes
    // moves the items to the trash, or with Shift removes them for good.
    void deleteItems()
    {
        QFETCH(int, count);
        QFETCH(bool, permanent);
        QFETCH(bool, yes);
        QFETCH(QString, title);
        QFETCH(QString, text);
        Workspace ws;
        // Names of their own, so the private trash never holds an earlier row's item.
        const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(8);
        QStringList paths;
        // With the tag 1a2b3c4d the first name is "d1a2b3c4d-0.txt". The tag holds hexadecimal
        // digits alone, so it cannot disturb the second placeholder.
        for (int i = 0; i < count; ++i)
            paths << ws.write(QStringLiteral("d%1-%2.txt").arg(tag).arg(i), "x");
        ws.write("stays.txt", "");
        Shown s;
        QVERIFY(s.list(ws.root()));
        QVERIFY(s.select(paths));
        UiTestKit kit;
        ModalRecord *box = kit.answerNextMessageBox(yes ? QMessageBox::Yes : QMessageBox::No);
        s.key(Qt::Key_Delete, permanent ? Qt::ShiftModifier : Qt::NoModifier);
        QVERIFY(box->seen);
        QCOMPARE(box->title, title);
        QCOMPARE(box->text, count == 1 ? text.arg(QFileInfo(paths.first()).fileName()) : text);
        QCOMPARE(box->buttons, QMessageBox::Yes | QMessageBox::No);
        // No is the default, so a hasty Return deletes nothing.
        QCOMPARE(box->defaultButton, QMessageBox::No);
        for (const QString &path : paths) {
            QCOMPARE(exists(path), !yes);
            // An item is expected in the trash just for a confirmed delete without Shift. After a
            // refusal or a permanent delete it must not be there.
            QCOMPARE(exists(trashed(QFileInfo(path).fileName())), yes && !permanent);
        }
        QVERIFY(exists(ws.path("stays.txt")));
    }

    void duplicateTwice()
    {
        Workspace ws;
        ws.write("a.txt", "A");
        Shown s;
        QVERIFY(s.list(ws.root()));
        QVERIFY(s.select({ws.path("a.txt")}));
        s.key(Qt::Key_D, Qt::ControlModifier);
        QCOMPARE(readFile(ws.path("a copy.txt")), QByteArray("A"));
        // The copy becomes the current row once it has been listed, hence the polling. The tree
        // works on proxy indexes, which are mapped back before the model is asked for the path.
        QTRY_COMPARE(s.p.model()->filePath(s.p.proxy()->mapToSource(s.p.tree()->currentIndex())),
                     ws.path("a copy.txt"));
        // The current row is now the copy. The original is selected again so that the second
        // duplicate is made from a.txt and becomes "a copy 2.txt".
        QVERIFY(s.select({ws.path("a.txt")}));
        s.key(Qt::Key_D, Qt::ControlModifier);
        QCOMPARE(readFile(ws.path("a copy 2.txt")), QByteArray("A"));
        QCOMPARE(QDir(ws.root()).entryList(QDir::Files).size(), 3);
    }

    // "after" holds all files below the root, sorted and relative to it, and "warning" the title
    // of the expected box, or nothing. Moving an item to where it already is changes nothing, but
    // copying it there makes a new name.
    void drops_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("onto"); // a row, or empty for empty space
        QTest::addColumn<bool>("ctrl");
        QTest::addColumn<QStringList>("after"); // every file afterwards
        QTest::addColumn<QString>("warning");
        const QStringList untouched{"a.txt", "sub/b.txt"};
        QTest::addRow("move onto its own folder") << "a.txt" << "" << false << untouched << "";
        QTest::addRow("move onto itself") << "a.txt" << "a.txt" << false << untouched << "";
        QTest::addRow("copy onto its own folder")
            << "a.txt" << "" << true << QStringList{"a copy.txt", "a.txt", "sub/b.txt"} << "";
        QTest::addRow("ctrl copies into a folder")
            << "a.txt" << "sub" << true << QStringList{"a.txt", "sub/a.txt", "sub/b.txt"} << "";
        QTest::addRow("move onto a file row lands in its folder")
            << "a.txt" << "sub/b.txt" << false << QStringList{"sub/a.txt", "sub/b.txt"} << "";
        QTest::addRow("move onto empty space lands in the root")
            << "sub/b.txt" << "" << false << QStringList{"a.txt", "b.txt"} << "";
        QTest::addRow("folder into itself") << "sub" << "sub" << false << untouched << "Move";
    }
    void drops()
    {
        QFETCH(QString, source);
        QFETCH(QString, onto);
        QFETCH(bool, ctrl);
        QFETCH(QStringList, after);
        QFETCH(QString, warning);
        Workspace ws;
        ws.write("a.txt", "A");
        ws.write("sub/b.txt", "B");
        Shown s;
        QVERIFY(s.list(ws.root()));
        QVERIFY(s.list(ws.path("sub")));
        UiTestKit kit;
        // Armed in each row, so a box that should not appear is recorded and fails the comparison
        // below.
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::Ok);
        const QPoint at = onto.isEmpty() ? s.emptySpace() : s.centerOf(ws.path(onto));
        // For a drop on empty space, the point must not lie on a row, or the drop would go to that
        // row instead of the root.
        QVERIFY(!s.p.tree()->indexAt(at).isValid() || !onto.isEmpty());
        QVERIFY(s.drop({ws.path(source)}, at, ctrl));
        QTest::qWait(60);
        QCOMPARE(box->seen, !warning.isEmpty());
        if (box->seen) {
            QCOMPARE(box->title, warning);
            QVERIFY(!box->text.isEmpty());
        }
        QStringList files;
        // Walks the whole tree, so a file that landed in the wrong folder shows up as well. The
        // iterator promises no order, hence the sort.
        QDirIterator it(ws.root(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(ws.root()).relativeFilePath(it.next());
        files.sort();
        QCOMPARE(files, after);
    }

    // All three deletions fail on the host. The user is asked once, and then each failure gets its
    // own warning after the key press has returned.
    void remoteDeleteWarnsPerItem()
    {
        RemoteWorkspace remote(QStringLiteral("ssh+dev:///w"), {"a.txt", "b.txt", "c.txt"});
        QVERIFY(remote.ok);
        Shown s;
        QVERIFY(s.list("/w"));
        QVERIFY(s.select({"/w/a.txt", "/w/b.txt", "/w/c.txt"}));
        UiTestKit kit;
        ModalRecord *question = kit.answerNextMessageBox(QMessageBox::Yes);
        s.key(Qt::Key_Delete);
        QVERIFY(question->seen);
        // The failures come back after the command has returned.
        QVERIFY(!QApplication::activeModalWidget());
        // The answers are armed after the check above, which thus proves that no failure was shown
        // during the command itself.
        const QList<ModalRecord *> boxes = answerBoxes(kit, 3);
        for (ModalRecord *box : boxes) {
            QTRY_VERIFY(box->seen);
            QCOMPARE(box->title, QStringLiteral("Delete"));
            QVERIFY(!box->text.isEmpty());
        }
        // A fourth answer that stays unused shows that there was one warning per item and no
        // summary on top.
        ModalRecord *extra = kit.answerNextMessageBox(QMessageBox::Ok);
        QTest::qWait(100);
        QVERIFY(!extra->seen);
    }

    // "url" is the path that should be handed to the desktop. Revealing a file opens the folder
    // that holds it, while revealing a folder opens the folder itself.
    void desktopHandoffs_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("url");
        QTest::addRow("open a file") << "Open Externally" << "sub/a.txt" << "sub/a.txt";
        QTest::addRow("reveal a file") << "Reveal in File Explorer" << "sub/a.txt" << "sub";
        QTest::addRow("reveal a folder") << "Reveal in File Explorer" << "sub" << "sub";
    }
    void desktopHandoffs()
    {
        QFETCH(QString, entry);
        QFETCH(QString, row);
        QFETCH(QString, url);
        Workspace ws;
        ws.write("sub/a.txt", "");
        Shown s;
        QVERIFY(s.list(ws.root()));
        QVERIFY(s.list(ws.path("sub")));
        // Created before the menu is used, so that it collects the URL the chosen entry sends out.
        UrlCatcher catcher;
        UiTestKit kit;
        MenuRecord *menu = menuAt(kit, s, s.centerOf(ws.path(row)), entry);
        QVERIFY(menu->seen);
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(ws.path(url))});
    }

    // Chooses the entry twice for the same file and expects a single line in .gitignore.
    void addToGitignoreOnce()
    {
        Workspace ws;
        ws.write("build.log", "");
        QProcess git;
        git.setWorkingDirectory(ws.root());
        git.start("git", {"init", "-q"});
        // Also fails when git cannot be started, in which case there is no repository to work on.
        QVERIFY(git.waitForFinished(10000));
        // The service has to know the new repository before the menu is opened, so the refresh is
        // waited for.
        UiTestKit::app()->gitService()->refreshBlocking(30000);
        Shown s;
        QVERIFY(s.list(ws.root()));
        UiTestKit kit;
        QSignalSpy finished(UiTestKit::app()->gitService(), &GitService::operationFinished);
        for (int i = 0; i < 2; ++i) {
            MenuRecord *menu = menuAt(kit, s, s.centerOf(ws.path("build.log")), "Add to .gitignore");
            QVERIFY(menu->seen);
            // Waits for the first operation to finish before the second starts, so that the second
            // finds the line already written.
            QTRY_COMPARE(finished.size(), i + 1);
        }
        int lines = 0;
        // Matches by line ending, so "build.log" and "/build.log" both count, wherever the entry
        // is anchored.
        for (const QByteArray &line : readFile(ws.path(".gitignore")).split('\n'))
            lines += line.endsWith("build.log") ? 1 : 0;
        QCOMPARE(lines, 1);
    }
};

VORLIX_UI_TEST_MAIN(TestExplorerOps)
#include "tst_explorer_ops.moc"
