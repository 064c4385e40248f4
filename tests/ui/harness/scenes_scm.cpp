// Scenes of the Source Control view over real repositories: no folder, a plain folder, a
// clean clone in sync with its origin, one ahead and behind, a busy service, every section
// of the change list beside a diff, and a capped list; the More and branch menus, an error
// hint and a refusal for want of a git identity, agent changes with their buttons; the commit
// timelines and a commit's details; and the diff page by kind and once its change is gone.

#include "UiScene.h"

#include "../scm/ScmTestKit.h"

#include "git/GitSnapshot.h"
#include "ui/scm/AgentReviewFlow.h"
#include "ui/scm/DiffEditorWidget.h"
#include "ui/scm/HoverRow.h"
#include "workspace/FileNameBytes.h"
#include "workspace/TextDiff.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <QTimer>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Access = SourceControlTestAccess;

// Created on first use and shared by the scenes, whose repositories sit side by side in it. Two
// scenes that use the same folder name therefore work on the same repository.
QTemporaryDir &sceneDir()
{
    static QTemporaryDir dir;
    return dir;
}

// A git configuration of the scenes' own, so a person's settings never shape a picture.
void sceneGitEnvironment()
{
    // sceneFolder() comes through here on each call, but the file and the variables need setting
    // once per process.
    static bool done = false;
    if (done)
        return;
    done = true;
    const QString config = sceneDir().filePath(QStringLiteral("gitconfig"));
    QFile file(config);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write("[user]\n\tname = Scene\n\temail = scene@example.com\n[init]\n\tdefaultBranch = main\n");
    // The first variable makes git skip the system-wide configuration, the second puts the scenes'
    // file in place of the user's own. Child processes inherit both, so they have to be set before
    // the first git command runs.
    qputenv("GIT_CONFIG_NOSYSTEM", "1");
    qputenv("GIT_CONFIG_GLOBAL", config.toLocal8Bit());
}

// Scenes get their repository paths from here, which is what guarantees that the git environment
// is ready before a repository is made. A path put together from sceneDir() directly would miss
// that step.
QString sceneFolder(const QString &name)
{
    sceneGitEnvironment();
    return ScmTestKit::folder(sceneDir().path(), name);
}

// A clone of a bare origin, made once per run.
QString clone(const QString &name, int ahead, int behind)
{
    // The counts matter only when the clone is first made. A second call with the same name
    // returns the existing clone as it is, even if it asks for other counts, so a scene that needs
    // another state needs another name.
    const QString work = sceneFolder(name);
    if (!QFileInfo::exists(work + QStringLiteral("/.git")))
        TestSupport::GitTestRepo::cloneAheadBehind(sceneFolder(name + QStringLiteral("-origin.git")), work,
                                                   sceneFolder(name + QStringLiteral("-scratch")), ahead,
                                                   behind);
    return work;
}

// Has no parent, so whoever receives the scene owns it. The view is created after the scene has
// opened or closed its workspace, as the argument of settled().
SourceControlWidget *view()
{
    auto *view = new SourceControlWidget(appScmServices());
    view->resize(320, 560);
    return view;
}

// Waits, boundedly, until the view's chrome reads `line` among its parts and the service has
// gone idle.
SourceControlWidget *settled(SourceControlWidget *view, const QString &line)
{
    // Both conditions have to hold in the same pass: the text alone could appear while the service
    // is still working. After 20 seconds the view is returned as it stands, so a wrong `line`
    // shows up as a slow scene with an unexpected picture, not as an error.
    for (QDeadlineTimer deadline(20000); !deadline.hasExpired();) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (ScmTestKit::describe(*view).contains(line) && Access::refreshButton(*view)->isEnabled())
            break;
    }
    // One more pass for events queued by the update that ended the wait.
    QCoreApplication::processEvents();
    return view;
}

QWidget *noWorkspace()
{
    // The workspace belongs to the application, not to the view, so one left open by an earlier
    // scene has to be closed first.
    ScmTestKit::closeWorkspace();
    return settled(view(), QStringLiteral("empty=Open a folder to use source control."));
}

QWidget *notRepo()
{
    // No scene runs git init in "plain", and none should: the picture depends on it staying an
    // ordinary folder.
    ScmTestKit::open(sceneFolder(QStringLiteral("plain")));
    return settled(view(), QStringLiteral("empty=This folder is not a Git repository."));
}

QWidget *cleanSynced()
{
    // Nothing ahead and nothing behind, so the button reads plain "Sync" with no arrows or counts.
    ScmTestKit::open(clone(QStringLiteral("synced"), 0, 0));
    return settled(view(), QStringLiteral("sync=Sync"));
}

QWidget *aheadBehind()
{
    // The arguments are ahead, then behind, while the label puts behind first: 1 and 4 become "↓4
    // ↑1".
    ScmTestKit::open(clone(QStringLiteral("diverged"), 1, 4));
    SourceControlWidget *scm = settled(view(), QStringLiteral("sync=↓4 ↑1"));
    Access::commitEdit(*scm)->setPlainText(QStringLiteral("Merge the release notes"));
    return scm;
}

// A detached HEAD with a staged rename: the commit it is on, no Publish, and both names.
QWidget *detachedRename()
{
    // The clone has two commits its origin lacks, and HEAD~1 is the first of them. NOTES.md marks
    // the preparation as done, since .git exists as soon as the clone does. Running it again would
    // step back one more commit and then fail to move a README that is gone.
    const QString work = clone(QStringLiteral("detached"), 2, 0);
    if (!QFileInfo::exists(work + QStringLiteral("/NOTES.md"))) {
        ScmTestKit::git(work, {"checkout", "-q", "--detach", "HEAD~1"});
        ScmTestKit::git(work, {"mv", "README", "NOTES.md"});
    }
    ScmTestKit::open(work);
    return settled(view(), QStringLiteral("Detached at"));
}

QWidget *busy()
{
    ScmTestKit::open(clone(QStringLiteral("busy"), 2, 0));
    SourceControlWidget *scm = settled(view(), QStringLiteral("sync=↑2"));
    // The signal is sent by hand and no operation runs behind it, so nothing ends the busy state
    // before the picture. It has to follow settled(), which waits for an enabled refresh button.
    emit VorlixApp::instance()->gitService()->busyChanged(true);
    return scm;
}

// The view as the side bar of a wide window, beside a diff page, so rows look as on a desktop.
QWidget *besideDiff(SourceControlWidget **view, const DiffDocument &document)
{
    // The window owns both widgets, and the view is handed back through `view` so the caller can
    // wait on it. The view keeps 320 of the 980 pixels; the page has the stretch factor and takes
    // the other 660.
    auto *window = new QWidget;
    window->resize(980, 560);
    auto *layout = new QHBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    *view = new SourceControlWidget(appScmServices(), window);
    (*view)->setFixedWidth(320);
    auto *page = new DiffEditorWidget(appScmServices(), window);
    page->setDocument(document);
    layout->addWidget(*view);
    layout->addWidget(page, 1);
    return window;
}

// As the pointer leaves every row but the one at `path` and rests on that one.
void hoverRow(SourceControlWidget *view, const QString &path)
{
    // No real pointer is involved, so a row hovered earlier has to be told that the pointer left,
    // or two rows could look hovered at once. If rowFor() finds no row for `path`, this half is
    // all that happens.
    for (QWidget *section : ScmTestKit::sections(*view)) {
        for (QWidget *row : ScmTestKit::rowsOf(section)) {
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(row, &leave);
        }
    }
    if (QWidget *row = ScmTestKit::rowFor(*view, path)) {
        // Qt's style options take their hover state from this attribute, so it is set along with
        // the event: the event reaches the row's own handler, the attribute its painting.
        row->setAttribute(Qt::WA_UnderMouse, true);
        QEnterEvent enter(QPointF(8, 8), QPointF(8, 8), QPointF(8, 8));
        QCoreApplication::sendEvent(row, &enter);
        row->update();
    }
}

using ScmTestKit::git;
using ScmTestKit::writeFile;

QString conflictedRepo()
{
    const QString dir = sceneFolder(QStringLiteral("changes"));
    if (QFileInfo::exists(dir + QStringLiteral("/.git")))
        return dir;
    TestSupport::GitTestRepo::init(dir);
    writeFile(dir + QStringLiteral("/src/parser.cpp"), "int parse();\n");
    writeFile(dir + QStringLiteral("/src/lexer.cpp"), "int lex()\n{\n    return 0;\n}\n");
    writeFile(dir + QStringLiteral("/docs/guide.md"), "# Guide\n");
    git(dir, {"add", "-A"});
    git(dir, {"commit", "-qm", "base"});
    // The branch starts at "base", the common ancestor. There parser.cpp reads "int parse();",
    // which both sides then change.
    git(dir, {"checkout", "-qb", "feature"});
    writeFile(dir + QStringLiteral("/src/parser.cpp"), "int parse(const char *text);\n");
    writeFile(dir + QStringLiteral("/src/tokens.h"), "enum Token { Word, Number };\n");
    git(dir, {"add", "-A"});
    git(dir, {"commit", "-qm", "feature"});
    git(dir, {"checkout", "-q", "main"});
    // The same line the feature branch changed, now with another return type. Git can't combine
    // the two, and that is what produces the conflict.
    writeFile(dir + QStringLiteral("/src/parser.cpp"), "long parse();\n");
    git(dir, {"commit", "-qam", "main"});
    // This merge is meant to stop with a conflict, so its result isn't checked. tokens.h exists on
    // the feature branch alone and is merged into the index without trouble.
    git(dir, {"merge", "-q", "feature"});
    // Written after the last commit on purpose: "commit -a" above would have taken the edits to
    // the two tracked files with it, leaving no unstaged changes to show.
    writeFile(dir + QStringLiteral("/src/lexer.cpp"), "int lex()\n{\n    return next();\n}\n");
    writeFile(dir + QStringLiteral("/docs/guide.md"), "# Guide\n\nRun the lexer first.\n");
    writeFile(dir + QStringLiteral("/notes/todo.txt"), "split the parser\n");
    return dir;
}

QWidget *changeList()
{
    // The repository supplies the git sections and a staged agent write adds one more. The diff
    // beside the list belongs to lexer.cpp, the row that is hovered at the end, so list and page
    // show the same change.
    const QString dir = conflictedRepo();
    ScmTestKit::open(dir);
    DiffDocument diff;
    diff.id = QStringLiteral("git:2:") + dir + QStringLiteral("/src/lexer.cpp");
    diff.absolutePath = dir + QStringLiteral("/src/lexer.cpp");
    diff.path = QStringLiteral("src/lexer.cpp");
    diff.title = QStringLiteral("lexer.cpp");
    diff.kind = DiffDocument::Working;
    // Taken from git, not written out here, so the page can't drift from what conflictedRepo()
    // puts in the file. Without --cached this compares the working tree with the index.
    diff.diffText = QString::fromUtf8(
        TestSupport::GitTestRepo::git(dir, {"diff", "--no-color", "--", "src/lexer.cpp"}).out);
    SourceControlWidget *view = nullptr;
    QWidget *window = besideDiff(&view, diff);
    // An agent's new file: the old text is empty and the created flag is true. It comes after the
    // view is built, so the view has to pick it up while running.
    UiTestKit::stageWrite(dir + QStringLiteral("/src/tokens.cpp"), QString(), QStringLiteral("Token next();\n"),
                          true, QStringLiteral("scene"));
    settled(view, QStringLiteral("list=shown"));
    // settled() returns as soon as the list is shown, which can be before all its parts have
    // arrived. This waits for at least four sections.
    for (QDeadlineTimer deadline(20000); !deadline.hasExpired() && ScmTestKit::sections(*view).size() < 4;)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Comes last, because the row has to exist before it can receive the events.
    hoverRow(view, QStringLiteral("src/lexer.cpp"));
    return window;
}

QWidget *caps()
{
    // The files are staged but never committed, so all 130 are additions in one section. Padding
    // to three digits gives icon-000.svg to icon-129.svg, which keeps order by name the same as
    // order by number.
    const QString dir = sceneFolder(QStringLiteral("caps"));
    if (!QFileInfo::exists(dir + QStringLiteral("/.git"))) {
        TestSupport::GitTestRepo::init(dir);
        for (int i = 0; i < 130; ++i)
            writeFile(dir + QStringLiteral("/assets/icon-%1.svg").arg(i, 3, 10, QLatin1Char('0')), "<svg/>\n");
        git(dir, {"add", "-A"});
    }
    ScmTestKit::open(dir);
    DiffDocument diff;
    diff.path = QStringLiteral("assets/icon-129.svg");
    // Built from diff.path, so the document and the git command below name the same file, the last
    // of the 130.
    diff.absolutePath = dir + u'/' + diff.path;
    diff.kind = DiffDocument::Staged;
    diff.diffText = QString::fromUtf8(
        TestSupport::GitTestRepo::git(dir, {"diff", "--no-color", "--cached", "--", diff.path}).out);
    SourceControlWidget *view = nullptr;
    QWidget *window = besideDiff(&view, diff);
    settled(view, QStringLiteral("list=shown"));
    // The list can be shown before it has sections, and scrolling to the end needs the rows in
    // place.
    for (QDeadlineTimer deadline(20000); !deadline.hasExpired() && ScmTestKit::sections(*view).isEmpty();)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The empty path is passed to clear the hover look from the rows, not to pick one.
    hoverRow(view, QString());
    window->show();
    QCoreApplication::processEvents();
    // Scrolled to the end once the list is laid out, where the hint is.
    QScrollBar *bar = Access::listScroll(*view)->verticalScrollBar();
    // The timer fires when events are next handled, after this function has returned. maximum() is
    // read at that point and not now, so layout work still pending is included in the range. With
    // the bar as context, the call is dropped if the bar is destroyed first.
    QTimer::singleShot(0, bar, [bar] { bar->setValue(bar->maximum()); });
    return window;
}

// A fixed text, so the diff pages need no repository. The working and the outdated page both use
// it, which leaves the snapshot as the difference between their pictures.
const char kWorkingDiff[] = R"(diff --git a/src/lexer.cpp b/src/lexer.cpp
index 3b18e51..9c2f0d4 100644
--- a/src/lexer.cpp
+++ b/src/lexer.cpp
@@ -1,12 +1,14 @@
 #include "lexer.h"
 
-int lex(const char *text)
+int lex(const char *text, Token *out)
 {
     int count = 0;
-    while (*text)
-        count += *text++ == ' ';
+    for (; *text; ++text) {
+        if (*text == ' ')
+            out[count++] = Token::Space;
+    }
     return count;
 }
 
 // Tokens are never longer than a line.
)";

// Makes a page without a parent, owned by whoever receives the scene. It opens no workspace; what
// the page shows comes from the document.
QWidget *diffPage(const DiffDocument &document)
{
    auto *page = new DiffEditorWidget(appScmServices());
    page->setDocument(document);
    page->resize(720, 440);
    return page;
}

// Fills in what the diff pages have in common and leaves the content to the caller: diffText for a
// git change, oldText and newText for an agent's. The absolute path is made up, and no scene
// creates a file there.
DiffDocument sceneDocument(DiffDocument::Kind kind)
{
    DiffDocument document;
    document.id = QStringLiteral("scene");
    document.path = QStringLiteral("src/lexer.cpp");
    document.absolutePath = QStringLiteral("/home/dev/proj/src/lexer.cpp");
    document.title = QStringLiteral("lexer.cpp");
    document.kind = kind;
    return document;
}

QWidget *diffPageWorking()
{
    DiffDocument document = sceneDocument(DiffDocument::Working);
    document.diffText = QString::fromUtf8(kWorkingDiff);
    return diffPage(document);
}

// The working change was committed meanwhile: the page says so and offers no git action.
QWidget *diffPageOutdated()
{
    DiffDocument document = sceneDocument(DiffDocument::Working);
    document.diffText = QString::fromUtf8(kWorkingDiff);
    // The cast holds because diffPage() creates a DiffEditorWidget and merely returns it as a
    // QWidget.
    auto *page = static_cast<DiffEditorWidget *>(diffPage(document));
    // An open repository with no changes listed, so the document's file is missing from it. Both
    // flags are needed: they tell a change that has gone from a folder that was closed or isn't a
    // repository.
    GitSnapshot committed;
    committed.workspaceOpen = true;
    committed.isRepo = true;
    page->followSnapshot(committed);
    return page;
}

QWidget *diffPageAgentPending()
{
    // Unlike the git kinds, this one carries the two whole texts and leaves diffText empty.
    DiffDocument document = sceneDocument(DiffDocument::AgentPending);
    document.oldText = QStringLiteral("int lex(const char *text)\n{\n    int count = 0;\n    while (*text)\n"
                                      "        count += *text++ == ' ';\n    return count;\n}\n");
    document.newText = QStringLiteral("// Counts the spaces of a line.\nint lex(const char *text)\n{\n"
                                      "    int count = 0;\n    for (; *text; ++text)\n        count += *text == ' ';\n"
                                      "    return count;\n}\n");
    return diffPage(document);
}

QWidget *diffPageUntracked()
{
    DiffDocument document = sceneDocument(DiffDocument::Untracked);
    document.path = QStringLiteral("notes/todo.md");
    document.absolutePath = QStringLiteral("/home/dev/proj/notes/todo.md");
    // A new file has nothing to compare with, so the flag goes with an empty old text in the call
    // to TextDiff::unified() below, and the resulting diff consists of additions.
    document.created = true;
    document.newText = QStringLiteral("# Next\n\n- split the parser\n- count tokens per line\n- write the lexer tests\n");
    document.diffText = TextDiff::unified(document.path, QString(), document.newText);
    return diffPage(document);
}

QWidget *diffPageLarge()
{
    DiffDocument document = sceneDocument(DiffDocument::Working);
    QString text = QStringLiteral("--- a/src/lexer.cpp\n+++ b/src/lexer.cpp\n@@ -1,1200 +1,1200 @@\n");
    // Each third line is a removal, the others are additions. For i = 3 the line is "-    table[3]
    // = 21;", for i = 4 it is "+    table[4] = 28;".
    for (int i = 0; i < 1200; ++i)
        text += (i % 3 == 0 ? QStringLiteral("-    table[%1] = %2;\n") : QStringLiteral("+    table[%1] = %2;\n"))
                    .arg(i)
                    .arg(i * 7);
    document.diffText = text;
    return diffPage(document);
}


// The view at the left of a wider scene, so a menu opened under one of its buttons fits.
QWidget *menuScene(SourceControlWidget **view, int width)
{
    // The scene is shown before a menu opens, since drawNextMenu() converts the menu's screen
    // position to the scene's coordinates. `width` has to leave room beside the 320 pixel view for
    // the menu and its submenus.
    auto *scene = new QWidget;
    scene->resize(width, 560);
    *view = new SourceControlWidget(appScmServices(), scene);
    (*view)->setGeometry(0, 0, 320, 560);
    scene->show();
    return scene;
}

// Menus run modally: they are drawn into the scene from inside their loop, then closed. The
// submenus are drawn beside the menu, as if each were open.
void drawNextMenu(QWidget *scene)
{
    // Call this right before the click that opens the menu, with no event handling in between. The
    // click doesn't return until the menu closes, and the timer fires inside the menu's loop. If
    // it fired earlier it would find no menu and give up, and the menu would then stay open with
    // nothing to close it.
    QTimer::singleShot(0, scene, [scene] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        // A popup is a window of its own, so its position is in screen coordinates and has to be
        // mapped into the scene.
        const QPoint origin = scene->mapFromGlobal(menu->pos());
        auto *shown = new QLabel(scene);
        shown->setPixmap(menu->grab());
        shown->adjustSize();
        shown->move(origin);
        shown->show();
        // The first submenu overlaps the menu's edge by 4 pixels and each further one starts 8
        // pixels after the one before. With a menu 200 wide at x = 10 and a first submenu 150
        // wide, they start at 206 and 364. That way several submenus fit in one picture without
        // covering each other.
        int x = origin.x() + menu->width() - 4;
        for (QAction *action : menu->actions()) {
            QMenu *sub = action->menu();
            if (!sub)
                continue;
            // The submenu has never been opened, so it is polished and sized by hand before it is
            // grabbed.
            sub->ensurePolished();
            sub->adjustSize();
            auto *subShown = new QLabel(scene);
            subShown->setPixmap(sub->grab());
            subShown->adjustSize();
            subShown->move(x, origin.y() + menu->actionGeometry(action).top());
            subShown->show();
            x += sub->width() + 8;
        }
        // Ends the menu's loop, which lets the click in the scene function return.
        menu->close();
    });
}

QWidget *moreMenu()
{
    ScmTestKit::open(clone(QStringLiteral("more"), 1, 0));
    SourceControlWidget *scm = nullptr;
    QWidget *scene = menuScene(&scm, 560);
    settled(scm, QStringLiteral("sync=↑1"));
    drawNextMenu(scene);
    // Blocks until the timer set above has drawn and closed the menu, so the picture is complete
    // when the scene is returned.
    Access::moreButton(*scm)->click();
    return scene;
}

QWidget *branchMenu()
{
    const QString dir = clone(QStringLiteral("branches"), 0, 0);
    // rev-parse fails when the branch doesn't exist, which marks the first run. The clone's .git
    // can't serve as the mark here, because clone() has already made it.
    if (!git(dir, {"rev-parse", "--verify", "-q", "feature/lexer"})) {
        git(dir, {"branch", "feature/lexer"});
        git(dir, {"branch", "fix-tokens"});
        // Pushes main under two other names, so these branches exist on the origin and not as
        // local ones. The menu thus has local and remote branches that differ.
        git(dir, {"push", "-q", "origin", "main:release/1.2", "main:feature/parser"});
    }
    ScmTestKit::open(dir);
    SourceControlWidget *scm = nullptr;
    QWidget *scene = menuScene(&scm, 720);
    settled(scm, QStringLiteral("sync=Sync"));
    // The sync label can be ready before the remote branches are read. Three are expected: main
    // and the two pushed above.
    for (QDeadlineTimer deadline(20000);
         !deadline.hasExpired() && Access::snapshot(*scm).remoteBranches.size() < 3;)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    drawNextMenu(scene);
    Access::branchButton(*scm)->click();
    return scene;
}

// The clone has no changes, so a commit with a message has nothing to record and the view shows
// its hint. The repository stays as it was, which matters because identityMissing() uses the same
// clone.
QWidget *errorHint()
{
    ScmTestKit::open(clone(QStringLiteral("hint"), 0, 0));
    SourceControlWidget *scm = settled(view(), QStringLiteral("sync=Sync"));
    Access::commitEdit(*scm)->setPlainText(QStringLiteral("Tidy the lexer"));
    Access::commitButton(*scm)->click();
    QCoreApplication::processEvents();
    return scm;
}

// A commit git refused for want of an identity, with git's own words opened below.
QWidget *identityMissing()
{
    ScmTestKit::open(clone(QStringLiteral("hint"), 0, 0));
    SourceControlWidget *scm = settled(view(), QStringLiteral("sync=Sync"));
    Access::commitEdit(*scm)->setPlainText(QStringLiteral("Tidy the lexer"));
    // Git's words as it prints them; faking the refusal keeps the scene off a second config.
    emit VorlixApp::instance()->gitService()->operationFinished(
        false, QStringLiteral("Author identity unknown\n\n*** Please tell me who you are.\n\nRun\n\n"
                              "  git config --global user.email \"you@example.com\"\n"
                              "  git config --global user.name \"Your Name\"\n\n"
                              "to set your account's default identity.\n"
                              "Omit --global to set the identity only in this repository.\n\n"
                              "fatal: unable to auto-detect email address (got 'dev@box.(none)')"));
    // Clicked after the signal, because the details it opens are those of the failure just
    // reported.
    Access::hintDetailsToggle(*scm)->click();
    QCoreApplication::processEvents();
    return scm;
}

QWidget *agentReview()
{
    // Shows agent changes of two origins in one section: two go in through stageWrite() and
    // guide.md through recordAgentChange(). The clone itself has no git changes, so the agent's
    // entries are what fills the list.
    const QString dir = clone(QStringLiteral("review"), 0, 0);
    ScmTestKit::open(dir);
    SourceControlWidget *scm = settled(view(), QStringLiteral("sync=Sync"));
    const struct
    {
        // Relative to the repository. Both calls below get the path with `dir` in front, and
        // recordAgentChange() takes the relative form as well.
        const char *path;
        bool created;
        bool staged;
    } changes[] = {{"src/lexer.cpp", false, true}, {"src/tokens.h", true, true}, {"docs/guide.md", false, false}};
    for (const auto &entry : changes) {
        const QString path = QLatin1String(entry.path);
        // A created file has an empty old text, matching the flag passed with it; the other two
        // start from "old".
        const QString before = entry.created ? QString() : QStringLiteral("old\n");
        if (entry.staged)
            UiTestKit::stageWrite(dir + QLatin1Char('/') + path, before, QStringLiteral("new\n"), entry.created,
                                  QStringLiteral("scene"));
        else
            UiTestKit::recordAgentChange(QStringLiteral("scene"), dir + QLatin1Char('/') + path, path, before,
                                         QStringLiteral("new\n"), entry.created);
    }
    // The entries are added after the view has settled, so the section appears some time later and
    // has to be waited for before its rows are used.
    for (QDeadlineTimer deadline(5000); !deadline.hasExpired() && !ScmTestKit::section(*scm, QStringLiteral("Agent changes"));)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Every row's buttons, as the pointer would show them one at a time.
    for (QWidget *row : ScmTestKit::rowsOf(ScmTestKit::section(*scm, QStringLiteral("Agent changes")))) {
        // Rows of another type, or without buttons, are passed over.
        if (auto *hover = qobject_cast<HoverRow *>(row); hover && hover->hoverWidget())
            hover->hoverWidget()->show();
    }
    return scm;
}

// A clone with pushed history, two commits to pull and three to push.
QString timelineRepo()
{
    // The history is built in an order that ends with both sides apart: three commits are pushed,
    // a second clone pushes two more, and three further commits stay local. The view then reads
    // "↓2 ↑3". Changing the number of commits after the first push means changing the label
    // timelineView() waits for.
    const QString dir = sceneFolder(QStringLiteral("timelines"));
    if (QFileInfo::exists(dir + QStringLiteral("/.git")))
        return dir;
    const QString origin = sceneFolder(QStringLiteral("timelines-origin.git"));
    const QString scratch = sceneFolder(QStringLiteral("timelines-scratch"));
    TestSupport::GitTestRepo::cloneAheadBehind(origin, dir, scratch, 0, 0);
    using TestSupport::GitTestRepo::commit;
    commit(dir, QStringLiteral("src/lexer.cpp"), "int lex();\n", QStringLiteral("Add the lexer"));
    commit(dir, QStringLiteral("src/parser.cpp"), "int parse();\n", QStringLiteral("Split parsing into stages"));
    commit(dir, QStringLiteral("docs/guide.md"), "# Guide\n", QStringLiteral("Write the first guide page"));
    // Has to come before the second clone is made, so that its commits build on these three and
    // its own push is a plain fast-forward.
    git(dir, {"push", "-q"});
    const QString other = QDir(scratch).filePath(QStringLiteral("theirs"));
    // Plays the part of another contributor. Its commits reach the origin without passing through
    // `dir`, which is what puts `dir` behind.
    git(scratch, {"clone", "-q", origin, other});
    commit(other, QStringLiteral("ci.yml"), "jobs: {}\n", QStringLiteral("Run the tests on every push"));
    commit(other, QStringLiteral("LICENSE"), "MIT\n", QStringLiteral("Add a licence"));
    git(other, {"push", "-q"});
    commit(dir, QStringLiteral("src/tokens.h"), "enum Token { Word };\n", QStringLiteral("Name the token kinds"));
    commit(dir, QStringLiteral("src/lexer.cpp"), "int lex(const char *text);\n",
           QStringLiteral("Let the lexer take its text"));
    commit(dir, QStringLiteral("src/lexer.cpp"), "int lex(const char *text, int n);\n",
           QStringLiteral("Count tokens per line, so long files report where they stop"));
    // Updates what the clone knows of its origin without merging. Without it the two commits
    // pushed from the other clone would not be counted as incoming.
    git(dir, {"fetch", "-q"});
    return dir;
}

SourceControlWidget *timelineView(QWidget *parent)
{
    // Shared by the plain timeline scene, which passes no parent, and the details scene, which
    // places the view inside a wider widget.
    ScmTestKit::open(timelineRepo());
    auto *scm = new SourceControlWidget(appScmServices(), parent);
    scm->resize(320, 720);
    settled(scm, QStringLiteral("sync=↓2 ↑3"));
    // The sync label can be right before the commit lists have arrived, so the History section
    // gets a wait of its own.
    for (QDeadlineTimer deadline(20000);
         !deadline.hasExpired() && !ScmTestKit::section(*scm, QStringLiteral("History"));)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return scm;
}

QWidget *timelines()
{
    return timelineView(nullptr);
}

// The details box runs modally: it is drawn into the scene, beside the view, from inside
// its loop, then closed.
QWidget *commitDetails()
{
    auto *scene = new QWidget;
    scene->resize(900, 720);
    SourceControlWidget *scm = timelineView(scene);
    scm->setGeometry(0, 0, 320, 720);
    // Shown before the box opens, so the view is laid out behind the picture of the box.
    scene->show();
    QCoreApplication::processEvents();
    const QList<GitCommitInfo> outgoing = Access::snapshot(*scm).outgoing;
    // If the wait ran out there may be no commits, and first() must not be called on an empty
    // list. The scene then shows the view alone.
    if (outgoing.isEmpty())
        return scene;
    // Shared between this function and the timer's handler, so the flag lives as long as either of
    // them needs it.
    auto drawn = std::make_shared<bool>(false);
    auto *poll = new QTimer(scene);
    // A repeating timer, because the box may not be visible at the first tick. Each tick that
    // finds no visible box returns and leaves the next one to try again.
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, scene, [scene, poll, drawn] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        poll->stop();
        auto *shown = new QLabel(scene);
        // Framed as the window manager would frame the dialog.
        shown->setStyleSheet(QStringLiteral("border: 1px solid palette(mid);"));
        shown->setPixmap(box->grab());
        shown->adjustSize();
        // Starts 20 pixels right of the 320 pixel view. Vertically the box is centred, but stays
        // at least 12 pixels from the top: in a scene 720 high, a box 200 high starts at 260.
        shown->move(340, std::max(12, (scene->height() - shown->height()) / 2));
        shown->show();
        *drawn = true;
        // Closes the box from inside its own loop. The flag is set before this, so the wait at the
        // end of the scene finishes at once.
        box->accept();
    });
    poll->start();
    Access::showCommitDetails(*scm, outgoing.first());
    for (QDeadlineTimer deadline(20000); !deadline.hasExpired() && !*drawn;)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Also needed when the wait ran out: a timer still running could draw and close a message box
    // that a later scene opens.
    poll->stop();
    return scene;
}

// Names that are not UTF-8 in the change list: each shown with U+FFFD where its byte is, a
// new one and a changed one, beside the new file's diff.
QWidget *rawNames()
{
    // Needs a file system that accepts any bytes in a name. The byte 0xE9 on its own isn't valid
    // UTF-8, so paths are put together as bytes and turned into text by FileNameBytes alone.
    const QString dir = sceneFolder(QStringLiteral("raw-names"));
    const QByteArray root = QFile::encodeName(dir);
    if (!QFileInfo::exists(dir + QStringLiteral("/.git"))) {
        TestSupport::GitTestRepo::init(dir);
        // Uses the system calls because QFile takes its name as a QString, which would be encoded
        // again on the way to disk and lose the single byte. If the file can't be opened, nothing
        // is written.
        const auto put = [](const QByteArray &path, const QByteArray &content) {
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd >= 0) {
                ::write(fd, content.constData(), size_t(content.size()));
                ::close(fd);
            }
        };
        // Committed first and rewritten below, so git reports it as changed. The second name is
        // created after the commit and stays untracked. In these literals a hex escape runs on
        // while hex digits follow, so a name with a letter from a to f right after \xe9 would have
        // to be split.
        put(root + "/r\xe9sum\xe9.md", "# Draft\n");
        git(dir, {"add", "-A"});
        git(dir, {"commit", "-qm", "draft"});
        put(root + "/r\xe9sum\xe9.md", "# Draft\n\nTwo pages at most.\n");
        put(root + "/caf\xe9.txt", "espresso\n");
        // The temporary folder's own removal spells names as text: these go by their bytes.
        static QByteArray files[2];
        // The names are held in a static array because qAddPostRoutine() takes a plain function,
        // and a lambda that captured them couldn't be passed. The routine runs when the
        // application object is destroyed.
        files[0] = root + "/caf\xe9.txt";
        files[1] = root + "/r\xe9sum\xe9.md";
        qAddPostRoutine([] {
            for (const QByteArray &file : files)
                ::unlink(file.constData());
        });
    }
    ScmTestKit::open(dir);
    // Two forms of the name are used: the decoded one identifies the file in the paths and the id,
    // the display one is for reading, in the title and in the diff text.
    const QString raw = FileNameBytes::decode(root + "/caf\xe9.txt");
    DiffDocument diff;
    diff.id = QStringLiteral("git:3:") + raw;
    diff.absolutePath = raw;
    diff.path = FileNameBytes::decode("caf\xe9.txt");
    diff.title = FileNameBytes::display(diff.path);
    diff.kind = DiffDocument::Untracked;
    diff.created = true;
    diff.newText = QStringLiteral("espresso\n");
    diff.diffText = TextDiff::unified(diff.title, QString(), diff.newText);
    SourceControlWidget *scm = nullptr;
    QWidget *window = besideDiff(&scm, diff);
    settled(scm, QStringLiteral("commitRow=shown"));
    // Counts both lists together, since one file is expected as untracked and the other as
    // unstaged.
    for (QDeadlineTimer deadline(20000);
         !deadline.hasExpired() && Access::snapshot(*scm).untracked.size() + Access::snapshot(*scm).unstaged.size() < 2;)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents();
    return window;
}

} // namespace

VORLIX_UI_SCENE("scm-raw-names", rawNames);
VORLIX_UI_SCENE("scm-timelines", timelines);
VORLIX_UI_SCENE("scm-detached-rename", detachedRename);
VORLIX_UI_SCENE("scm-commit-details", commitDetails);
VORLIX_UI_SCENE("scm-more-menu", moreMenu);
VORLIX_UI_SCENE("scm-branch-menu", branchMenu);
VORLIX_UI_SCENE("scm-error-hint", errorHint);
VORLIX_UI_SCENE("scm-identity-missing", identityMissing);
VORLIX_UI_SCENE("scm-agent-review", agentReview);
VORLIX_UI_SCENE("scm-change-list", changeList);
VORLIX_UI_SCENE("scm-caps", caps);
VORLIX_UI_SCENE("diff-page-working", diffPageWorking);
VORLIX_UI_SCENE("diff-page-outdated", diffPageOutdated);
VORLIX_UI_SCENE("diff-page-agent-pending", diffPageAgentPending);
VORLIX_UI_SCENE("diff-page-untracked", diffPageUntracked);
VORLIX_UI_SCENE("diff-page-large", diffPageLarge);
VORLIX_UI_SCENE("scm-no-workspace", noWorkspace);
VORLIX_UI_SCENE("scm-not-repo", notRepo);
VORLIX_UI_SCENE("scm-clean-synced", cleanSynced);
VORLIX_UI_SCENE("scm-ahead-behind", aheadBehind);
VORLIX_UI_SCENE("scm-busy", busy);

namespace {

// The question an Undo All asks about files the user changed after the agent.
QWidget *changedSinceQuestion()
{
    // The records are made up here, with no agent run and no files behind them. The question is
    // itself the scene, so no timer has to catch it in a modal loop, and release() passes its
    // ownership to the caller.
    QList<AgentChangeLedger::Conflict> conflicts;
    for (const char *path : {"src/tool.py", "docs/notes.md"}) {
        AgentChangeLedger::Conflict conflict;
        conflict.record.path = QLatin1String(path);
        conflict.record.absolutePath = QStringLiteral("/home/user/project/") + conflict.record.path;
        conflict.exists = true;
        conflicts << conflict;
    }
    return AgentReviewFlow::conflictQuestion(nullptr, AgentChangeLedger::Verdict::Undo, conflicts, true)
        .release();
}

} // namespace

VORLIX_UI_SCENE("agent-changed-since", changedSinceQuestion);
