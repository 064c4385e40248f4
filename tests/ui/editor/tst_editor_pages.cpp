// File, diff and link pages of the editor area: opening a file once whatever the spelling of
// its path, saving, and open editors following renames, deletions, reloads and diagnostics;
// diff pages by document id; link pages only for web links.

#include "AreaTestKit.h"

#include "../../fakes/FakeFileBackend.h"

#include "ui/editor/CanvasPanel.h"
#include "ui/scm/DiffEditorWidget.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextCursor>
#include <QUrl>

using namespace AreaTestKit;
using namespace EditorTestKit;

// Catches what would be handed to the desktop.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Each handed-over URL is appended, so the list keeps order and repeats. Comparing the whole
    // list therefore tells one hand-over from two.
    QList<QUrl> urls;
public slots:
    // QDesktopServices::setUrlHandler takes this method by name, as the string "open", and calls
    // it through the meta-object. It has to stay a slot with a single QUrl argument, and a rename
    // must be repeated in the strings at the registrations, which the compiler does not check.
    void open(const QUrl &url) { urls << url; }
};

namespace {

// Schemes that a link page must refuse are listed next to http and https. If the area wrongly
// passed one on, the URL would land in the catcher and fail the test instead of starting a program
// on the test machine.
const QStringList kCaughtSchemes{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file"),
                                 QStringLiteral("javascript"), QStringLiteral("vorlix-test")};

// Collects group by group and, within a group, in tab order, so callers can compare order as well
// as content. Canvas, diff, link and welcome pages have ids with other beginnings and drop out.
// Repeated ids are kept, so equality with a one-element list also proves that no second tab was
// opened.
QStringList fileIds(EditorArea &area)
{
    QStringList out;
    for (EditorTabWidget *tabs : area.allGroups())
        for (const QString &id : ids(tabs))
            if (id.startsWith(QLatin1String("file:")))
                out << id;
    return out;
}

// Gives null both for a path that has no tab and for a page that is not a text editor, which lets
// tests use it to check that a file was closed. For a found editor it waits for the load first, so
// callers can compare text or type straight away.
FileEditorWidget *editorAt(EditorArea &area, const QString &path)
{
    const EditorArea::TabLoc loc = area.locatePage(EditorArea::filePageId(path));
    auto *editor = loc.valid() ? qobject_cast<FileEditorWidget *>(loc.widget()) : nullptr;
    if (editor)
        waitLoaded(editor);
    return editor;
}

// textCursor() returns a copy, and it is not set back on the view. The insertion still goes into
// the shared document as an ordinary edit, which is what makes the editor dirty. Moving to the end
// first makes the result predictable: "alpha" plus "!" is "alpha!".
void typeInto(FileEditorWidget *editor, const QString &text)
{
    QTextCursor cursor = viewOf(editor)->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
}

// Also false when the page has no tab or its group has no tab bar. A negative check therefore
// proves a clean tab only where the test has shown by other means that the page is open.
bool tabDirty(EditorArea &area, const QString &pageId)
{
    const EditorArea::TabLoc loc = area.locatePage(pageId);
    return loc.valid() && loc.bar() && loc.bar()->isTabDirty(loc.index);
}

// A null page or a page without the preview yields an empty string, so a comparison with the
// expected text fails with a readable message instead of crashing.
QString canvasText(QWidget *page)
{
    auto *preview = page ? page->findChild<QTextBrowser *>(QStringLiteral("canvasPreview")) : nullptr;
    return preview ? preview->toPlainText() : QString();
}

// The button is found by its exact label, so changing the label in the panel makes this return
// null, and callers click the result without a check.
QPushButton *editSourceButton(QWidget *page)
{
    for (QPushButton *b : page->findChildren<QPushButton *>())
        if (b->text() == QLatin1String("Edit source"))
            return b;
    return nullptr;
}

// The application's workspace on a host whose files a fake backend serves.
FakeFileBackend *openHostWorkspace(const QString &root)
{
    // The pages under test do not need the code index reading the host.
    UiTestKit::settings()->setPreference(QStringLiteral("indexing_enabled"), false);
    auto *remote = new FakeFileBackend(workspace());
    // The backend is marked remote and given its root folder before the workspace is opened on it,
    // so the workspace sees a complete host from its first call.
    remote->setRemote(true);
    remote->addEntry(root, true);
    if (!workspace()->openSsh(WorkspaceHandle::parse(QStringLiteral("ssh+devbox://") + root), remote).ok)
        return nullptr;
    // Files are added by the caller afterwards with addHostFile(). The caller must also close the
    // workspace at the end, because it is shared with the tests that follow.
    return remote;
}

// Fills only the fake host: nothing is written to the local disk, so a test can give the same path
// different content on each side. The entry is registered as a file (false) before its content is
// set.
void addHostFile(FakeFileBackend *remote, const QString &path, const QByteArray &content)
{
    remote->addEntry(path, false);
    remote->setFileContent(path, content);
}

// Both paths are fixed and end in a.c, so documents from here differ in id, title and new text
// only. An empty title leaves the area to derive the tab name from a path.
DiffDocument diffDoc(const QString &id, const QString &title, const QString &newText)
{
    DiffDocument doc;
    doc.id = id;
    doc.absolutePath = QStringLiteral("/w/src/a.c");
    doc.path = QStringLiteral("src/a.c");
    doc.title = title;
    doc.newText = newText;
    return doc;
}

} // namespace

// Each test builds its own EditorArea, but settings, documents() and the remote workspace are
// shared by the whole run, so whatever a test changes there has to be put back. Where a test has a
// local Workspace, it is declared before the area: locals are destroyed in reverse, so the area
// goes while its folder still exists.
class TestEditorPages : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before every test function and again before every data row. The remote
    // tests switch indexing off, and this switches it back on, so the order of tests does not
    // matter.
    void init()
    {
        resetPrefs();
        // Set after the reset, so that this value is the one that stands when the test begins.
        UiTestKit::settings()->setPreference(QStringLiteral("indexing_enabled"), true);
    }

    void openFileRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("a folder") << QStringLiteral("sub");
        QTest::newRow("a missing path") << QStringLiteral("missing.txt");
        QTest::newRow("an empty path") << QString();
    }
    void openFileRefused()
    {
        QFETCH(QString, name);
        Workspace ws;
        ws.write(QStringLiteral("sub/inner.txt"), "x");
        EditorArea area(windowServices(), documents());
        // The empty name is passed bare. Joined to the workspace root it would no longer be an
        // empty path and the row would test something else.
        area.openFile(name.isEmpty() ? name : ws.path(name));
        // A new area starts with the welcome page, so a list holding just that id shows that the
        // refused open added no tab and did not replace the page.
        QCOMPARE(ids(group(area, 0)), QStringList{"welcome"});
    }

    void twoSpellingsShareATab_data()
    {
        // The spellings are relative to the workspace root. For example, sub//../a.txt loses the
        // doubled slash, then sub and the dot-dot cancel out, which leaves a.txt.
        QTest::addColumn<QString>("second");
        QTest::newRow("relative") << QStringLiteral("a.txt");
        QTest::newRow("dot segment") << QStringLiteral("./a.txt");
        QTest::newRow("dot-dot segment") << QStringLiteral("sub/../a.txt");
        QTest::newRow("doubled slash") << QStringLiteral("sub//../a.txt");
    }
    void twoSpellingsShareATab()
    {
        QFETCH(QString, second);
        Workspace ws;
        const QString path = ws.write(QStringLiteral("a.txt"), "alpha");
        // This file also creates the folder sub, which the dot-dot rows pass through.
        ws.write(QStringLiteral("sub/b.txt"), "b");
        const QString before = QDir::currentPath();
        // Relative names resolve against the current directory, which belongs to the whole
        // process. It is put back right after the last open, before the comparisons, since a
        // failing QCOMPARE returns from the function at once.
        QVERIFY(QDir::setCurrent(ws.root()));
        EditorArea area(windowServices(), documents());
        area.openFile(path);
        // Opening a second file moves the focus away from a.txt. Without it, a.txt would be
        // current anyway and the later check of the current page would not show that the second
        // spelling found the first tab.
        area.openFile(ws.path(QStringLiteral("sub/b.txt")));
        area.openFile(second);
        QDir::setCurrent(before);
        QCOMPARE(fileIds(area), (QStringList{EditorArea::filePageId(path),
                                             EditorArea::filePageId(ws.path(QStringLiteral("sub/b.txt")))}));
        QCOMPARE(area.currentPageId(), EditorArea::filePageId(path));
        FileEditorWidget *editor = editorAt(area, path);
        QVERIFY(editor);
        // The editor and its tab keep the absolute path and plain file name of the first open; the
        // second spelling leaves no trace in them.
        QCOMPARE(editor->path(), path);
        QCOMPARE(editor->documentText(), QStringLiteral("alpha"));
        QCOMPARE(group(area, 0)->tabText(group(area, 0)->indexOf(editor)), QStringLiteral("a.txt"));
    }

    void openedEditorReportsToTheArea()
    {
        Workspace ws;
        const QString path = ws.write(QStringLiteral("a.txt"), "alpha");
        EditorArea area(windowServices(), documents());
        // The spies are set up before the file is opened, so a signal sent during the open or the
        // load is counted too.
        QSignalSpy opened(&area, &EditorArea::fileOpened);
        QSignalSpy changed(&area, &EditorArea::fileContentChanged);
        QSignalSpy saved(&area, &EditorArea::fileSaved);
        area.openFile(path);
        FileEditorWidget *editor = editorAt(area, path);
        QVERIFY(editor);
        // The load finishes later than openFile() returns, hence the wait. The signal carries the
        // path and the loaded text, and it must come once.
        QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 5000);
        QCOMPARE(opened.first(), (QVariantList{path, QStringLiteral("alpha")}));
        typeInto(editor, QStringLiteral("!"));
        QVERIFY(tabDirty(area, EditorArea::filePageId(path)));
        // The tab mark is checked right after typing, while the content signal is waited for. How
        // many such signals one edit causes is left open, so the test looks at the last one, which
        // must hold the full text.
        QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), 5000);
        QCOMPARE(changed.last(), (QVariantList{path, QStringLiteral("alpha!")}));
        // True means that the save was taken on, not that it has finished. The disk is read only
        // after fileSaved has arrived and the editor has turned clean; reading earlier could still
        // find "alpha".
        QVERIFY(area.saveCurrentFile());
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!editor->isDirty(), 5000);
        QCOMPARE(readFile(path), QByteArray("alpha!"));
        QCOMPARE(saved.first(), (QVariantList{path, QStringLiteral("alpha!")}));
        QVERIFY(!tabDirty(area, EditorArea::filePageId(path)));
    }

    void saveCurrentFileOnOtherPages_data()
    {
        QTest::addColumn<QString>("page");
        QTest::newRow("welcome") << QStringLiteral("welcome");
        QTest::newRow("diff") << QStringLiteral("diff");
        QTest::newRow("link") << QStringLiteral("link");
    }
    // Saving applies to the current page alone: with a page in front that is not a text editor it
    // must return false and leave the dirty editor behind it as it was, rather than pick the last
    // file used.
    void saveCurrentFileOnOtherPages()
    {
        QFETCH(QString, page);
        Workspace ws;
        const QString path = ws.write(QStringLiteral("a.txt"), "alpha");
        EditorArea area(windowServices(), documents());
        area.openFile(path);
        FileEditorWidget *editor = editorAt(area, path);
        QVERIFY(editor);
        typeInto(editor, QStringLiteral("!"));
        if (page == QLatin1String("welcome"))
            area.openWelcome();
        else if (page == QLatin1String("diff"))
            area.openDiff(diffDoc(QStringLiteral("d1"), QStringLiteral("a.c"), QStringLiteral("x")));
        else
            area.openExternalUrl(QStringLiteral("https://example.com/pr/1"));
        QVERIFY(!area.saveCurrentFile());
        // Pending work is allowed to end before the disk is read. Otherwise a save that was
        // wrongly started could write after the check and go unnoticed.
        QVERIFY(waitSettled());
        QCOMPARE(readFile(path), QByteArray("alpha"));
        QVERIFY(editor->isDirty());
    }

    void openFileAtMovesTheCursor_data()
    {
        QTest::addColumn<bool>("openFirst");
        QTest::newRow("file already open") << true;
        // The jump waits for the load, which would put the cursor back at the start.
        QTest::newRow("file not open yet") << false;
    }
    void openFileAtMovesTheCursor()
    {
        QFETCH(bool, openFirst);
        Workspace ws;
        const QString path = ws.write(QStringLiteral("lines.txt"), "one\ntwo\nthree\n");
        EditorArea area(windowServices(), documents());
        if (openFirst) {
            area.openFile(path);
            QVERIFY(editorAt(area, path));
        }
        area.openFileAt(path, 3, 2);
        QVERIFY(editorAt(area, path));
        int line = 0;
        int column = 0;
        // editorAt() waits for the load, so the position is read after the point at which loading
        // could have moved the cursor.
        editorAt(area, path)->cursorLineColumn(&line, &column);
        QCOMPARE(line, 3);
        QCOMPARE(column, 2);
        // A jump into an open file must reuse its tab, so one file page is expected in both rows.
        QCOMPARE(fileIds(area).size(), 1);
    }

    void canvasKeys_data()
    {
        QTest::addColumn<bool>("viaOpenFile");
        QTest::addColumn<QString>("given");
        QTest::addColumn<bool>("exists");
        // An existing file is keyed by its cleaned absolute path, so different spellings meet in
        // one tab; a missing one keeps the spelling it was given. An empty id in a row means that
        // no page may open.
        QTest::addColumn<QString>("pageId");
        // The title drops only the last suffix of the file name: plan.canvas.tsx gives
        // plan.canvas, and notes.txt gives notes.
        QTest::addColumn<QString>("title");
        // "<root>" stands for the workspace folder.
        QTest::newRow("an existing X.CANVAS.TSX by its absolute path")
            << true << QStringLiteral("X.CANVAS.TSX") << true << QStringLiteral("canvas:<root>/X.CANVAS.TSX")
            << QStringLiteral("Canvas \u00b7 X.CANVAS");
        QTest::newRow("an existing canvas through a dot segment")
            << false << QStringLiteral("./sub/../plan.canvas.tsx") << true
            << QStringLiteral("canvas:<root>/plan.canvas.tsx") << QStringLiteral("Canvas \u00b7 plan.canvas");
        QTest::newRow("a missing .canvas.tsx keyed as given")
            << false << QStringLiteral("sub/../new.canvas.tsx") << false
            << QStringLiteral("canvas:sub/../new.canvas.tsx") << QStringLiteral("Canvas \u00b7 new.canvas");
        QTest::newRow("an existing file of another name")
            << false << QStringLiteral("notes.txt") << true << QStringLiteral("canvas:<root>/notes.txt")
            << QStringLiteral("Canvas \u00b7 notes");
        // The two entry points differ for missing files: openFile() wants an existing file even
        // for a canvas name, while openCanvas() accepts a missing one if its name ends in
        // .canvas.tsx.
        QTest::newRow("openFile of a missing canvas opens nothing")
            << true << QStringLiteral("gone.canvas.tsx") << false << QString() << QString();
        QTest::newRow("openCanvas of a missing file of another name opens nothing")
            << false << QStringLiteral("gone.txt") << false << QString() << QString();
    }
    void canvasKeys()
    {
        QFETCH(bool, viaOpenFile);
        QFETCH(QString, given);
        QFETCH(bool, exists);
        QFETCH(QString, pageId);
        QFETCH(QString, title);
        Workspace ws;
        // The folder must exist even though no file is put in it, because some of the given paths
        // go into sub and back out again.
        QDir().mkpath(ws.path(QStringLiteral("sub")));
        // This is the path the panel should end up with. For ./sub/../plan.canvas.tsx it is the
        // workspace root followed by /plan.canvas.tsx.
        const QString absolute = QDir::cleanPath(ws.path(given));
        if (exists)
            QVERIFY(!ws.write(QDir(ws.root()).relativeFilePath(absolute), "<H1>Shown</H1>").isEmpty());
        // The root is known only once the workspace exists, so the rows carry a placeholder that
        // is filled in here.
        pageId.replace(QLatin1String("<root>"), ws.root());
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(ws.root()));
        EditorArea area(windowServices(), documents());
        if (viaOpenFile)
            area.openFile(given);
        else
            area.openCanvas(given);
        QDir::setCurrent(before);
        // A canvas opens as a canvas page and not as a text page, also through openFile() and also
        // for the upper-case X.CANVAS.TSX, so the suffix is matched without regard to case.
        QVERIFY(fileIds(area).isEmpty());
        if (pageId.isEmpty()) {
            QCOMPARE(ids(group(area, 0)), QStringList{"welcome"});
            return;
        }
        QCOMPARE(ids(group(area, 0)), (QStringList{"welcome", pageId}));
        QCOMPARE(area.currentPageId(), pageId);
        // A canvas does not count as the current file although it has a path: currentFilePath() is
        // empty, while filePathForPage() below returns the path.
        QCOMPARE(area.currentFilePath(), QString());
        const EditorArea::TabLoc loc = area.locatePage(pageId);
        QCOMPARE(loc.group->tabText(loc.index), title);
        auto *panel = qobject_cast<CanvasPanel *>(loc.widget());
        QVERIFY(panel);
        // The panel holds the absolute path even where the page id keeps the given spelling, as
        // for sub/../new.canvas.tsx. It was worked out while the workspace was the current
        // directory, which has been restored by now.
        QCOMPARE(panel->path(), absolute);
        QCOMPARE(area.filePathForPage(panel), absolute);
        // A missing canvas still gets its page, and the page shows a message in place of content.
        QCOMPARE(canvasText(panel), exists ? QStringLiteral("Shown") : QStringLiteral("Could not read canvas file."));
    }

    void openingAnOpenCanvasReloadsIt()
    {
        Workspace ws;
        const QString path = ws.write(QStringLiteral("plan.canvas.tsx"), "<H1>One</H1>");
        EditorArea area(windowServices(), documents());
        area.openFile(path);
        const QString pageId = QStringLiteral("canvas:") + path;
        QWidget *panel = area.locatePage(pageId).widget();
        // Read without waiting: for a local file the preview is filled by the time openFile()
        // returns. The check of the second text further down relies on the same.
        QCOMPARE(canvasText(panel), QStringLiteral("One"));
        // Puts another page in front, so that the later check of the current page shows that
        // reopening also brings the canvas forward.
        area.openWelcome();
        ws.write(QStringLiteral("plan.canvas.tsx"), "<H1>Two</H1>");
        // No events run in between: the new text comes from opening it, not from the watcher.
        area.openCanvas(path);
        QCOMPARE(area.currentPageId(), pageId);
        QCOMPARE(canvasText(panel), QStringLiteral("Two"));
        QCOMPARE(ids(group(area, 0)), (QStringList{"welcome", pageId}));
    }

    void editSourceOpensATextEditor_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::newRow("an existing canvas") << true;
        QTest::newRow("a missing canvas") << false;
    }
    void editSourceOpensATextEditor()
    {
        QFETCH(bool, exists);
        Workspace ws;
        const QString path = ws.path(QStringLiteral("plan.canvas.tsx"));
        if (exists)
            ws.write(QStringLiteral("plan.canvas.tsx"), "<H1>One</H1>");
        EditorArea area(windowServices(), documents());
        // openCanvas() is used because openFile() would open nothing in the row where the file is
        // missing.
        area.openCanvas(path);
        const QString canvasId = QStringLiteral("canvas:") + path;
        QWidget *panel = area.locatePage(canvasId).widget();
        QVERIFY(panel);
        editSourceButton(panel)->click();
        // With no file there is no source to edit: the click adds no tab and the canvas stays in
        // front.
        if (!exists) {
            QCOMPARE(ids(group(area, 0)), (QStringList{"welcome", canvasId}));
            QCOMPARE(area.currentPageId(), canvasId);
            return;
        }
        const QString fileId = EditorArea::filePageId(path);
        // One file now has two pages side by side, since the canvas and the text editor are keyed
        // by different prefixes. Opening the source does not replace the canvas.
        QCOMPARE(ids(group(area, 0)), (QStringList{"welcome", canvasId, fileId}));
        QCOMPARE(area.currentPageId(), fileId);
        FileEditorWidget *editor = editorAt(area, path);
        QVERIFY(editor);
        QCOMPARE(editor->documentText(), QStringLiteral("<H1>One</H1>"));
        const EditorArea::TabLoc loc = area.locatePage(fileId);
        QCOMPARE(loc.group->tabText(loc.index), QStringLiteral("plan.canvas.tsx"));
        // A second request focuses the same editor.
        area.openCanvas(path);
        editSourceButton(panel)->click();
        QCOMPARE(fileIds(area), QStringList{fileId});
        QCOMPARE(area.currentPageId(), fileId);
    }

    void openDiffKeepsOneTab()
    {
        EditorArea area(windowServices(), documents());
        // With no title given, the tab takes the file name of the path, a.c.
        area.openDiff(diffDoc(QStringLiteral("working:src/a.c"), QString(), QStringLiteral("first")));
        area.openWelcome();
        // Same id, so the open tab is reused and brought forward. Its document is replaced by the
        // new one, but the tab keeps the name from the first open: the text below is still a.c,
        // not the title passed here.
        area.openDiff(diffDoc(QStringLiteral("working:src/a.c"), QStringLiteral("ignored"), QStringLiteral("second")));
        const QString pageId = EditorArea::diffPageId(QStringLiteral("working:src/a.c"));
        QCOMPARE(ids(group(area, 0)), (QStringList{"welcome", pageId}));
        QCOMPARE(area.currentPageId(), pageId);
        const EditorArea::TabLoc loc = area.locatePage(pageId);
        auto *page = qobject_cast<DiffEditorWidget *>(loc.widget());
        QVERIFY(page);
        QCOMPARE(page->document().newText, QStringLiteral("second"));
        QCOMPARE(loc.group->tabText(loc.index), QStringLiteral("a.c"));
        QVERIFY(!loc.group->tabIcon(loc.index).isNull());
        // closeDiff() takes the document id itself, while locatePage() wants the page id made from
        // it. An id that is not open must leave the other tab alone.
        area.closeDiff(QStringLiteral("other"));
        QVERIFY(area.locatePage(pageId).valid());
        area.closeDiff(QStringLiteral("working:src/a.c"));
        QVERIFY(!area.locatePage(pageId).valid());
    }

    void diffTitle_data()
    {
        // The name is chosen in this order: the title if there is one, else the file name of the
        // path, else the file name of the absolute path.
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("title given") << QStringLiteral("Agent edit") << QStringLiteral("src/a.c")
                                     << QStringLiteral("Agent edit");
        QTest::newRow("file name of the path") << QString() << QStringLiteral("src/b.c") << QStringLiteral("b.c");
        QTest::newRow("file name of the absolute path") << QString() << QString() << QStringLiteral("a.c");
    }
    void diffTitle()
    {
        QFETCH(QString, title);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        EditorArea area(windowServices(), documents());
        DiffDocument doc = diffDoc(QStringLiteral("k"), title, QString());
        // Overrides the fixed path of diffDoc(). The second row uses b.c because the absolute path
        // still ends in a.c, so the result tells which of the two was used.
        doc.path = path;
        area.openDiff(doc);
        const EditorArea::TabLoc loc = area.locatePage(EditorArea::diffPageId(QStringLiteral("k")));
        QVERIFY(loc.valid());
        QCOMPARE(loc.group->tabText(loc.index), expected);
    }

    void retarget_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("another name") << QStringLiteral("foo.c") << QStringLiteral("bar.c");
        QTest::newRow("another folder") << QStringLiteral("foo.c") << QStringLiteral("sub/foo.c");
        // On a case-sensitive root these are two files: the editor must follow the rename.
        QTest::newRow("letter case only") << QStringLiteral("foo.c") << QStringLiteral("Foo.c");
    }
    // The editor widget itself has to survive the rename: the pointer taken before it is used to
    // the end, and path, page id, tab text and tooltip must all move to the new name together.
    void retarget()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        Workspace ws;
        const QString oldPath = ws.write(from, "int x;\n");
        EditorArea area(windowServices(), documents());
        area.openFile(oldPath);
        FileEditorWidget *editor = editorAt(area, oldPath);
        QVERIFY(editor);
        const QString newPath = ws.path(to);
        // QFile::rename does not create folders, so the target folder is made first for the row
        // that moves foo.c into sub.
        QDir().mkpath(QFileInfo(newPath).absolutePath());
        QVERIFY(QFile::rename(oldPath, newPath));
        // Created after the file was opened, so the count further down covers only the signal
        // caused by the retarget.
        QSignalSpy current(&area, &EditorArea::currentFileChanged);
        // The file has already been moved on disk at this point; the call brings the open editor
        // in line with it.
        area.retargetOpenFile(oldPath, newPath);
        QCOMPARE(editor->path(), newPath);
        const QString newId = EditorArea::filePageId(newPath);
        QCOMPARE(fileIds(area), QStringList{newId});
        const EditorArea::TabLoc loc = area.locatePage(newId);
        QCOMPARE(loc.group->tabText(loc.index), QFileInfo(newPath).fileName());
        QCOMPARE(loc.group->tabToolTip(loc.index), newPath);
        // The page in front is the same one, yet its path has changed, so listeners must be told,
        // and told once.
        QCOMPARE(current.size(), 1);
        QCOMPARE(current.first().at(0).toString(), newPath);

        // An edit and a save show where the editor really writes. A stale path would bring the old
        // file back, which the check for its absence would catch.
        typeInto(editor, QStringLiteral("int y;\n"));
        QVERIFY(tabDirty(area, newId));
        QVERIFY(area.saveCurrentFile());
        QTRY_VERIFY_WITH_TIMEOUT(!editor->isDirty(), 5000);
        QCOMPARE(readFile(newPath), QByteArray("int x;\nint y;\n"));
        QVERIFY(!QFileInfo::exists(oldPath));

        // Closed and reopened, it comes back under its new path.
        QVERIFY(area.closeTabAt(area.locatePage(newId)));
        // The closed-tab history must hold the new path, since the old one no longer leads to a
        // file.
        area.reopenClosedTab();
        QCOMPARE(fileIds(area), QStringList{newId});
    }

    void retargetIgnored_data()
    {
        QTest::addColumn<QString>("oldName");
        QTest::addColumn<QString>("newName");
        QTest::newRow("same path") << QStringLiteral("a.txt") << QStringLiteral("a.txt");
        QTest::newRow("empty new path") << QStringLiteral("a.txt") << QString();
        QTest::newRow("empty old path") << QString() << QStringLiteral("b.txt");
        QTest::newRow("file not open") << QStringLiteral("other.txt") << QStringLiteral("b.txt");
    }
    // Each row must be a complete no-op: the editor keeps its path and tab, and no change of the
    // current file is announced. The row with two equal paths counts as well, although the file is
    // open.
    void retargetIgnored()
    {
        QFETCH(QString, oldName);
        QFETCH(QString, newName);
        Workspace ws;
        const QString path = ws.write(QStringLiteral("a.txt"), "a");
        EditorArea area(windowServices(), documents());
        area.openFile(path);
        FileEditorWidget *editor = editorAt(area, path);
        QVERIFY(editor);
        QSignalSpy current(&area, &EditorArea::currentFileChanged);
        // Empty names are passed as they are, because joining them to the root would turn them
        // into the path of the workspace folder.
        area.retargetOpenFile(oldName.isEmpty() ? oldName : ws.path(oldName),
                              newName.isEmpty() ? newName : ws.path(newName));
        QCOMPARE(editor->path(), path);
        QCOMPARE(fileIds(area), QStringList{EditorArea::filePageId(path)});
        QCOMPARE(current.size(), 0);
    }

    void closeFileIfOpen_data()
    {
        QTest::addColumn<QString>("deleted");
        QTest::addColumn<QStringList>("dirty");
        // Names are listed in the order of their close signals. Within a group the later tab goes
        // first, so src/b.c comes before src/a.c although it was opened second; src/deep/c.c is
        // last because it sits in the second group.
        QTest::addColumn<QStringList>("closed");
        const QStringList none;
        QTest::newRow("a folder closes each clean editor below it")
            << QStringLiteral("src") << none << QStringList{"src/b.c", "src/a.c", "src/deep/c.c"};
        QTest::newRow("a folder given with a trailing slash")
            << QStringLiteral("src/") << none << QStringList{"src/b.c", "src/a.c", "src/deep/c.c"};
        QTest::newRow("one file") << QStringLiteral("src/a.c") << none << QStringList{"src/a.c"};
        // The match has to end at a folder boundary: sr is a textual prefix of src/a.c but not a
        // folder above it. In the same way srcx.c must survive the deletion of src.
        QTest::newRow("a name sharing the folder's prefix is not below it")
            << QStringLiteral("sr") << none << none;
        // Case-sensitive root: readme.md and README.md are two files.
        QTest::newRow("another letter case is another file") << QStringLiteral("readme.md") << none << none;
        QTest::newRow("another letter case of a folder") << QStringLiteral("SRC") << none << none;
        // Unsaved edits outlive the deleted file.
        QTest::newRow("a dirty editor stays") << QStringLiteral("src") << QStringList{"src/a.c"}
                                              << QStringList{"src/b.c", "src/deep/c.c"};
    }
    void closeFileIfOpen()
    {
        QFETCH(QString, deleted);
        QFETCH(QStringList, dirty);
        QFETCH(QStringList, closed);
        Workspace ws;
        // README.md and srcx.c are expected to stay open in every row; they catch a match that
        // ignores letter case or folder boundaries.
        const QStringList names{"src/a.c", "src/b.c", "README.md", "src/deep/c.c", "srcx.c"};
        EditorArea area(windowServices(), documents());
        for (const QString &name : names) {
            area.openFile(ws.write(name, name.toUtf8()));
            QVERIFY(editorAt(area, ws.path(name)));
        }
        // The second group holds one of them, so the walk covers both groups.
        area.ensureSecondGroup(Qt::Horizontal);
        area.moveTab(area.locatePage(EditorArea::filePageId(ws.path(QStringLiteral("src/deep/c.c")))),
                     group(area, 1), 0);
        // The second group must hold the moved tab and nothing else, so that what happens there
        // comes from this one file.
        QCOMPARE(ids(group(area, 1)).size(), 1);
        for (const QString &name : dirty)
            typeInto(editorAt(area, ws.path(name)), QStringLiteral("edit"));
        QSignalSpy closedSpy(&area, &EditorArea::fileClosed);
        area.closeFileIfOpen(ws.path(deleted));
        QStringList closedNames;
        // Cuts the root and the slash after it from the reported path, so the root followed by
        // /src/a.c becomes src/a.c and can be compared with the row.
        for (const QList<QVariant> &args : closedSpy)
            closedNames << args.at(0).toString().mid(ws.root().size() + 1);
        QCOMPARE(closedNames, closed);
        for (const QString &name : names) {
            FileEditorWidget *editor = editorAt(area, ws.path(name));
            // Checked for every name in both directions: an editor must be gone exactly when its
            // name is in the closed list.
            QCOMPARE(editor != nullptr, !closed.contains(name));
            if (dirty.contains(name)) {
                QVERIFY(editor->isDirty());
                QVERIFY(tabDirty(area, EditorArea::filePageId(ws.path(name))));
            }
        }
        // Editors closed because their file was deleted are kept out of the history, unlike a tab
        // closed by hand, as reopening them would look for a file that is gone.
        QVERIFY(area.closedTabHistory().isEmpty());
    }

    void closeLastEditorShowsWelcome()
    {
        Workspace ws;
        EditorArea area(windowServices(), documents());
        // Closes the welcome page a new area starts with. The one found at the end must therefore
        // have been put up again when the last editor went.
        QVERIFY(area.closeActiveTab());
        area.openFile(ws.write(QStringLiteral("dir/a.txt"), "a"));
        area.openFile(ws.write(QStringLiteral("dir/b.txt"), "b"));
        QCOMPARE(fileIds(area).size(), 2);
        // Both editors lie below dir, so this single call empties the group.
        area.closeFileIfOpen(ws.path(QStringLiteral("dir")));
        QCOMPARE(ids(group(area, 0)), QStringList{"welcome"});
    }

    void reload_data()
    {
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("dirty");
        QTest::addColumn<QString>("expected");
        QTest::newRow("clean reloads") << false << false << QStringLiteral("disk");
        QTest::newRow("dirty keeps its edits") << false << true << QStringLiteral("mine!");
        QTest::newRow("forced drops the edits") << true << true << QStringLiteral("disk");
    }
    // The plain reload gives way to unsaved edits, while the forced one discards them. The text
    // typed in the dirty rows turns "mine" into "mine!", which differs from both the loaded and
    // the new disk text.
    void reload()
    {
        QFETCH(bool, force);
        QFETCH(bool, dirty);
        QFETCH(QString, expected);
        Workspace ws;
        const QString path = ws.write(QStringLiteral("a.txt"), "mine");
        EditorArea area(windowServices(), documents());
        area.openFile(path);
        FileEditorWidget *editor = editorAt(area, path);
        QVERIFY(editor);
        if (dirty)
            typeInto(editor, QStringLiteral("!"));
        ws.write(QStringLiteral("a.txt"), "disk");
        if (force)
            area.forceReloadFileIfOpen(path);
        else
            area.reloadFileIfOpenClean(path);
        // Needed mainly for the row that keeps its edits: its expected text is there from the
        // start, so without this wait the comparison would pass before a wrong reload could
        // arrive.
        QVERIFY(waitSettled());
        QTRY_COMPARE_WITH_TIMEOUT(editor->documentText(), expected, 5000);
        // Of the three rows only the dirty one without force stays dirty; a forced reload must
        // also clear the dirty state.
        QCOMPARE(editor->isDirty(), dirty && !force);
    }

    // Reloading is for open editors only. Neither call may open a tab for the closed file, an
    // empty path is ignored, and the unrelated open editor keeps its text.
    void reloadOfAClosedFileDoesNothing()
    {
        Workspace ws;
        const QString open = ws.write(QStringLiteral("open.txt"), "open");
        const QString closed = ws.write(QStringLiteral("closed.txt"), "closed");
        EditorArea area(windowServices(), documents());
        area.openFile(open);
        QVERIFY(editorAt(area, open));
        area.reloadFileIfOpenClean(closed);
        area.forceReloadFileIfOpen(closed);
        area.reloadFileIfOpenClean(QString());
        QVERIFY(waitSettled());
        QCOMPARE(fileIds(area), QStringList{EditorArea::filePageId(open)});
        QCOMPARE(editorAt(area, open)->documentText(), QStringLiteral("open"));
    }

    void diagnosticsReachOneEditor()
    {
        Workspace ws;
        const QString first = ws.write(QStringLiteral("a.txt"), "one\ntwo\n");
        const QString second = ws.write(QStringLiteral("b.txt"), "one\ntwo\n");
        EditorArea area(windowServices(), documents());
        area.openFile(first);
        area.openFile(second);
        QVERIFY(editorAt(area, first) && editorAt(area, second));
        // The view may already have selections of its own, so the test compares with a starting
        // count instead of zero. Both files have the same text, which lets the count of the first
        // serve for the second too.
        const int before = viewOf(editorAt(area, first))->extraSelections().size();
        LspDiagnostic d;
        d.absolutePath = second;
        d.message = QStringLiteral("bad");
        d.line = 2;
        d.column = 1;
        d.endLine = 2;
        d.endColumn = 4;
        area.applyDiagnostics(second, {d});
        // The same diagnostic is sent for a path without an editor. It must be dropped, not drawn
        // in one of the open editors, so the counts below allow for one extra selection in total.
        area.applyDiagnostics(ws.path(QStringLiteral("closed.txt")), {d});
        QCOMPARE(viewOf(editorAt(area, second))->extraSelections().size(), before + 1);
        QCOMPARE(viewOf(editorAt(area, first))->extraSelections().size(), before);
    }

    void linkPage()
    {
        EditorArea area(windowServices(), documents());
        UrlCatcher catcher;
        // URL handlers are registered for the whole process, so they are set before the page opens
        // and removed at the end of the test.
        for (const QString &scheme : kCaughtSchemes)
            QDesktopServices::setUrlHandler(scheme, &catcher, "open");
        // The query contains an ampersand and angle brackets on purpose, so that a link label
        // built without HTML escaping would show up.
        area.openExternalUrl(QStringLiteral("https://example.com/pr/1?a=1&b=<2>"));
        // The expectation is built by the same user-input parsing, so the page id is compared in
        // the form QUrl writes and not in the raw text passed in.
        const QUrl url = QUrl::fromUserInput(QStringLiteral("https://example.com/pr/1?a=1&b=<2>"));
        const QString pageId = QStringLiteral("url:") + url.toString();
        QCOMPARE(area.currentPageId(), pageId);
        const EditorArea::TabLoc loc = area.locatePage(pageId);
        QWidget *page = loc.widget();
        QCOMPARE(page->objectName(), QStringLiteral("urlPreviewPage"));
        QCOMPARE(loc.group->tabText(loc.index), QStringLiteral("example.com"));
        auto *layout = qobject_cast<QVBoxLayout *>(page->layout());
        QVERIFY(layout);
        QCOMPARE(layout->contentsMargins(), QMargins(16, 16, 16, 16));
        QCOMPARE(layout->spacing(), 10);
        // The checks below go by position: heading, link, button, note. A new item in the page
        // shifts the indexes that follow it.
        QCOMPARE(layout->count(), 4);
        auto *heading = qobject_cast<QLabel *>(layout->itemAt(0)->widget());
        QVERIFY(heading);
        QCOMPARE(heading->objectName(), QStringLiteral("chatPageTitle"));
        QCOMPARE(heading->text(), QStringLiteral("Pull request"));
        auto *link = qobject_cast<QLabel *>(layout->itemAt(1)->widget());
        QVERIFY(link);
        // Inside the label's markup the ampersand between the two parameters has to be an HTML
        // entity, while the page id keeps the plain URL. The single argument fills both places,
        // the link target and the visible text.
        const QString escaped = url.toString().toHtmlEscaped();
        QCOMPARE(link->text(), QStringLiteral("<a href=\"%1\">%1</a>").arg(escaped));
        QVERIFY(link->openExternalLinks());
        QVERIFY(link->wordWrap());
        QCOMPARE(link->textInteractionFlags(), Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
        auto *button = qobject_cast<QPushButton *>(layout->itemAt(2)->widget());
        QVERIFY(button);
        QCOMPARE(button->objectName(), QStringLiteral("ghostButton"));
        QCOMPARE(button->text(), QStringLiteral("Open in browser"));
        QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
        // Without an alignment the layout would stretch the button across the full width of the
        // page.
        QCOMPARE(layout->itemAt(2)->alignment(), Qt::AlignLeft);
        auto *note = qobject_cast<QTextBrowser *>(layout->itemAt(3)->widget());
        QVERIFY(note);
        QCOMPARE(note->frameShape(), QFrame::NoFrame);
        QVERIFY(note->toPlainText().contains(QStringLiteral("PR Link Destination")));
        // The note is the item with a stretch factor, so it takes the spare height and the three
        // items above it stay together at the top.
        QCOMPARE(layout->stretch(3), 1);
        // Showing the page must not open anything by itself; the URL leaves the application only
        // on the click, once and unchanged.
        QVERIFY(catcher.urls.isEmpty());
        button->click();
        QCOMPARE(catcher.urls, QList<QUrl>{url});
        for (const QString &scheme : kCaughtSchemes)
            QDesktopServices::unsetUrlHandler(scheme);
    }

    void linkSchemes_data()
    {
        QTest::addColumn<QString>("text");
        // An empty id marks a link that must be refused.
        QTest::addColumn<QString>("pageId");
        QTest::newRow("https") << QStringLiteral("https://example.com/pr/1")
                               << QStringLiteral("url:https://example.com/pr/1");
        QTest::newRow("http") << QStringLiteral("http://example.com/a") << QStringLiteral("url:http://example.com/a");
        QTest::newRow("no scheme is a web link") << QStringLiteral("example.com/pr/2")
                                                 << QStringLiteral("url:http://example.com/pr/2");
        QTest::newRow("a local file") << QStringLiteral("file:///etc/passwd") << QString();
        // This has no scheme either, but it is a path on the local disk and must not pass as a web
        // link for that reason.
        QTest::newRow("a local path") << QStringLiteral("/etc/passwd") << QString();
        QTest::newRow("script") << QStringLiteral("javascript:x") << QString();
        QTest::newRow("a custom scheme") << QStringLiteral("vorlix-test://run?cmd=x") << QString();
        QTest::newRow("empty") << QString() << QString();
    }
    void linkSchemes()
    {
        QFETCH(QString, text);
        QFETCH(QString, pageId);
        EditorArea area(windowServices(), documents());
        UrlCatcher catcher;
        for (const QString &scheme : kCaughtSchemes)
            QDesktopServices::setUrlHandler(scheme, &catcher, "open");
        area.openExternalUrl(text);
        // The second call must find the page of the first, so an accepted link still gives one
        // tab; a refused one gives none both times.
        area.openExternalUrl(text);
        const QStringList expected = pageId.isEmpty() ? QStringList{"welcome"} : QStringList{"welcome", pageId};
        QCOMPARE(ids(group(area, 0)), expected);
        // A refused link must not be handed to the desktop in place of being shown.
        QVERIFY(catcher.urls.isEmpty());
        for (const QString &scheme : kCaughtSchemes)
            QDesktopServices::unsetUrlHandler(scheme);
    }

    void remoteHostFileLoadsThroughTheBackend()
    {
        const QString root = QStringLiteral("/home/ana/proj");
        const QString path = root + QStringLiteral("/main.c");
        // The path must be absent from the local disk; otherwise a local read could supply text
        // and hide that the backend was bypassed.
        QVERIFY(!QFileInfo::exists(path));
        Documents own;
        FakeFileBackend *remote = openHostWorkspace(root);
        QVERIFY(remote);
        addHostFile(remote, path, "host text");
        {
            EditorArea area(windowServices(), documents());
            area.openFile(path);
            FileEditorWidget *editor = editorAt(area, path);
            QVERIFY(editor);
            QCOMPARE(editor->documentText(), QStringLiteral("host text"));
            // The text alone does not show how it was obtained, so the backend's record must also
            // hold a read of exactly this path.
            QVERIFY(remote->calls().contains(QStringLiteral("read:") + path));
        }
        // The area has been destroyed by the end of the block above. Work it left behind is
        // allowed to finish before the workspace closes, and closing it keeps the host from
        // reaching into the next tests.
        QVERIFY(waitSettled());
        workspace()->close();
    }

    void remoteCanvasReadsThroughTheBackend()
    {
        // The local disk holds another file at the host's path: it must not be shown.
        QTemporaryDir dir;
        // A temporary folder can be reached through a symbolic link. The resolved path is used so
        // that the page ids built from it match.
        const QString root = QDir(dir.path()).canonicalPath();
        const QString path = root + QStringLiteral("/plan.canvas.tsx");
        QFile local(path);
        QVERIFY(local.open(QIODevice::WriteOnly));
        local.write("<H1>Local</H1>");
        local.close();
        Documents own;
        FakeFileBackend *remote = openHostWorkspace(root);
        QVERIFY(remote);
        addHostFile(remote, path, "<H1>Host</H1>");
        {
            EditorArea area(windowServices(), documents());
            area.openFile(path);
            const QString pageId = QStringLiteral("canvas:") + path;
            QCOMPARE(area.currentPageId(), pageId);
            QWidget *panel = area.locatePage(pageId).widget();
            // Unlike a local canvas, the host's text arrives after the open returns, so it is
            // waited for. "Local" here would mean that the disk was read instead.
            QTRY_COMPARE_WITH_TIMEOUT(canvasText(panel), QStringLiteral("Host"), 5000);
            QCOMPARE(remote->watchCount(path), 1);
            // Changing the content alone announces nothing. The change is then reported for
            // another file, so the panel must keep its old text until its own path is reported.
            remote->setFileContent(path, "<H1>Host again</H1>");
            remote->emitChange(root + QStringLiteral("/other.txt"));
            // Gives a wrong reload the time to show itself before the unchanged text is checked.
            QVERIFY(waitSettled());
            QCOMPARE(canvasText(panel), QStringLiteral("Host"));
            remote->emitChange(path);
            QTRY_COMPARE_WITH_TIMEOUT(canvasText(panel), QStringLiteral("Host again"), 5000);

            // A host file that the local disk lacks opens too, and one the host lacks says so.
            const QString hostOnly = root + QStringLiteral("/host.canvas.tsx");
            addHostFile(remote, hostOnly, "<Text>Only here</Text>");
            area.openFile(hostOnly);
            QWidget *shown = area.locatePage(QStringLiteral("canvas:") + hostOnly).widget();
            QVERIFY(shown);
            QTRY_COMPARE_WITH_TIMEOUT(canvasText(shown), QStringLiteral("Only here"), 5000);
            const QString missing = root + QStringLiteral("/gone.canvas.tsx");
            // openCanvas() is the way in for a file that does not exist. Whether the host has it
            // is learned from the backend, so the message is waited for.
            area.openCanvas(missing);
            QWidget *gone = area.locatePage(QStringLiteral("canvas:") + missing).widget();
            QVERIFY(gone);
            QTRY_COMPARE_WITH_TIMEOUT(canvasText(gone), QStringLiteral("Could not read canvas file."), 5000);
        }
        QVERIFY(waitSettled());
        workspace()->close();
    }
};

// The test class has Q_OBJECT in a .cpp file, so the moc output is included below, under the name
// of this source file. Renaming the source means changing that include as well.
VORLIX_UI_TEST_MAIN(TestEditorPages)
#include "tst_editor_pages.moc"
