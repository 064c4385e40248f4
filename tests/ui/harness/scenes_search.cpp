// Scenes of the Search view over a small workspace searched by real rg: hits in three files
// with one file folded, the replace row after a replace all with its summary, the question
// of a replace all that reaches a file open with unsaved edits, and a search that failed
// because the workspace's host cannot be reached.

#include "SceneDocuments.h"
#include "UiScene.h"
#include "UiTestKit.h"

#include "app/VorlixApp.h"
#include "ui/editor/EditorServices.h"
#include "ui/editor/FileEditorWidget.h"
#include "ui/search/FindInFilesWidget.h"
#include "workspace/WorkspaceService.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>

namespace {

// Also the layout unit of the open-tab scene: the view takes the left 360 pixels there, and the
// picture of the question starts 12 pixels to the right of it.
const QSize kSize(360, 640);

// The scenes' workspace, opened once; every scene writes the files it shows.
QString searchRoot()
{
    // Static, so the folder outlives every scene and is deleted only when the process ends.
    static QTemporaryDir dir;
    static QString root;
    if (root.isEmpty() && dir.isValid()) {
        // Canonical, so symbolic links in the temporary path are resolved before the string is
        // compared with the workspace's own root.
        root = QDir(dir.path()).canonicalPath() + QStringLiteral("/vorlix");
        QDir().mkpath(root);
    }
    WorkspaceService *workspace = VorlixApp::instance()->workspaceService();
    // Several calls within one scene are normal, through writeFiles and directly; only a different
    // root causes an open.
    if (workspace->root() != root)
        workspace->open(root);
    return root;
}

// Empties the workspace, then writes the given files. Each scene starts with this because
// searchReplace changes files on disk, and its result must not leak into the next scene.
void writeFiles(const QList<std::pair<QString, QByteArray>> &files)
{
    const QString root = searchRoot();
    // The folder itself stays: the workspace's backend holds it open.
    const QFileInfoList entries =
        QDir(root).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        // isDir() follows links, so a link to a folder is removed as a link and the contents of
        // its target stay untouched.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
    for (const auto &[name, bytes] : files) {
        const QString path = root + QLatin1Char('/') + name;
        // Names may hold folders: "src/parser.cpp" needs src first, since opening a QFile creates
        // no directories.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(bytes);
    }
}

// Found by object name, and waitSettled uses the result without a check, so the view must have a
// label of this name.
QLabel *statusOf(FindInFilesWidget *view)
{
    return view->findChild<QLabel *>(QStringLiteral("mutedLabel"));
}

// Waits, bounded, until the status no longer says that work is going on.
void waitSettled(FindInFilesWidget *view)
{
    // Compared as whole strings, ellipsis character included. If the view's wording changes, these
    // must change too, or the wait leans on the thread pool alone.
    const QStringList busy{QStringLiteral("Searching…"), QStringLiteral("Preparing replace…"),
                           QStringLiteral("Replacing…")};
    // After ten seconds the loop just ends; the scene then shows whatever state the view has
    // reached.
    for (QDeadlineTimer deadline(10000); !deadline.hasExpired();) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Both conditions are needed: the text can be idle while a worker still runs, and the pool
        // can be empty while the view still reports work.
        if (!busy.contains(statusOf(view)->text()) && QThreadPool::globalInstance()->activeThreadCount() == 0)
            break;
    }
    // One more pass delivers what a worker queued just before it finished.
    QCoreApplication::processEvents();
}

// The view has no parent, so the caller owns it or gives it one, as searchReplaceOpenTab does.
FindInFilesWidget *viewWithQuery(const QString &query)
{
    auto *view = new FindInFilesWidget(SearchServices::from(VorlixApp::instance()->windowServices(), sceneDocuments()));
    view->resize(kSize);
    // The replacement field has the same object name but sits deeper; looking at direct children
    // only picks the query field.
    view->findChild<QLineEdit *>(QStringLiteral("findQuery"), Qt::FindDirectChildrenOnly)->setText(query);
    return view;
}

void search(FindInFilesWidget *view)
{
    view->runSearch();
    waitSettled(view);
}

// The replace scenes depend on this text: "readToken" occurs twice, and "Token" with a capital T
// six times.
const QByteArray kParser = R"(#include "parser.h"

Token Parser::next()
{
    skipSpaces();
    if (atEnd())
        return Token::end();
    return readToken();
}

Token Parser::readToken()
{
    const int start = m_pos;
    while (!atEnd() && isWordChar(peek()))
        ++m_pos;
    return Token::word(m_text.mid(start, m_pos - start));
}
)";

// Written as src/token.h. "Token" occurs three times, and "readToken" not at all, so searchReplace
// leaves this file alone.
const QByteArray kLexer = R"(// Splits the input into tokens for the parser.
struct Token
{
    static Token end();
    static Token word(const QString &text);
};
)";

// Has "token" in lower case only, so a search that ignores case finds it, while the match-case
// replace of "Token" passes it by.
const QByteArray kNotes = R"(# Notes

Every token keeps its position, so an error can point at it.
A very long line that says a token may span more than the panel is wide, so its snippet is cut where the view ends.
)";

QWidget *searchResults()
{
    writeFiles({{QStringLiteral("src/parser.cpp"), kParser},
                {QStringLiteral("src/token.h"), kLexer},
                {QStringLiteral("docs/notes.md"), kNotes}});
    FindInFilesWidget *view = viewWithQuery(QStringLiteral("token"));
    search(view);
    auto *tree = view->findChild<QTreeWidget *>(QStringLiteral("findResults"));
    // One file folded, so a person sees both states of a file row.
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        // Matched by name, not by index, so the order in which the results arrive doesn't matter.
        if (tree->topLevelItem(i)->text(0) == QLatin1String("src/token.h"))
            tree->topLevelItem(i)->setExpanded(false);
    }
    // Selects the first hit of the first file, or the file row if it has no children; an empty
    // tree gets no selection.
    if (QTreeWidgetItem *first = tree->topLevelItemCount() ? tree->topLevelItem(0) : nullptr)
        tree->setCurrentItem(first->childCount() ? first->child(0) : first);
    return view;
}

QWidget *searchReplace()
{
    writeFiles({{QStringLiteral("src/parser.cpp"), kParser},
                {QStringLiteral("src/token.h"), kLexer},
                {QStringLiteral("docs/notes.md"), kNotes}});
    FindInFilesWidget *view = viewWithQuery(QStringLiteral("readToken"));
    // The buttons share one object name and are told apart by position, so reordering them in the
    // view breaks the indexes below.
    const QList<QToolButton *> toggles = view->findChildren<QToolButton *>(QStringLiteral("findOptionButton"));
    toggles.at(0)->setChecked(true); // match case
    toggles.at(2)->setChecked(true); // the replace row
    const QList<QLineEdit *> fields = view->findChildren<QLineEdit *>(QStringLiteral("findQuery"));
    for (QLineEdit *field : fields) {
        // Skips the query field, which is a direct child of the view, and fills only the
        // replacement.
        if (field->parentWidget() != view)
            field->setText(QStringLiteral("readTokenAt"));
    }
    {
        UiTestKit kit;
        // Set before the replace starts, because the question may come up inside runReplaceAll;
        // the kit stays alive until the wait is over.
        kit.answerNextMessageBox(QMessageBox::Yes);
        view->runReplaceAll();
        waitSettled(view);
    }
    return view;
}

// Replace all over two files, one of them open in a tab with unsaved edits: the question
// names it, drawn beside the view.
QWidget *searchReplaceOpenTab()
{
    writeFiles({{QStringLiteral("src/parser.cpp"), kParser},
                {QStringLiteral("src/token.h"), kLexer},
                {QStringLiteral("docs/notes.md"), kNotes}});
    auto *scene = new QWidget;
    scene->resize(760, 420);
    // A child of the scene, so the file stays open in an editor for as long as the scene exists,
    // though the page is never seen.
    auto *page = new FileEditorWidget(EditorServices::from(VorlixApp::instance()->windowServices(), sceneDocuments()),
                                      searchRoot() + QStringLiteral("/src/parser.cpp"), scene);
    page->hide();
    // The text is typed only after loading, so that it counts as an edit to the loaded file.
    for (QDeadlineTimer deadline(10000); !deadline.hasExpired() && page->isLoading();)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (auto *text = page->findChild<QPlainTextEdit *>(QStringLiteral("fileEditorView"))) {
        text->moveCursor(QTextCursor::End);
        // Inserting marks the document as modified, which setting the whole text would not do.
        text->insertPlainText(QStringLiteral("// typed, not saved\n"));
    }
    FindInFilesWidget *view = viewWithQuery(QStringLiteral("Token"));
    view->setParent(scene);
    view->setGeometry(0, 0, kSize.width(), scene->height());
    const QList<QToolButton *> toggles = view->findChildren<QToolButton *>(QStringLiteral("findOptionButton"));
    toggles.at(0)->setChecked(true); // match case
    toggles.at(2)->setChecked(true); // the replace row
    for (QLineEdit *field : view->findChildren<QLineEdit *>(QStringLiteral("findQuery"))) {
        if (field->parentWidget() != view)
            field->setText(QStringLiteral("Lexeme"));
    }
    auto *shown = new QLabel(scene);
    shown->setStyleSheet(QStringLiteral("border: 1px solid palette(mid);"));
    bool drawn = false;
    QTimer poll;
    poll.setInterval(20);
    // A timer, because a modal box can hold up the code below in its own event loop, where timers
    // still fire. Capturing locals by reference works because poll is itself local and dies with
    // them.
    QObject::connect(&poll, &QTimer::timeout, scene, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // Not up yet: the next tick looks again.
        if (!box || !box->isVisible())
            return;
        poll.stop();
        shown->setPixmap(box->grab());
        shown->adjustSize();
        shown->move(kSize.width() + 12, 24);
        // The label starts at x = 372. One 400 pixels wide widens the scene to 784; up to 376
        // pixels the width of 760 is enough.
        scene->resize(std::max(scene->width(), shown->x() + shown->width() + 12), scene->height());
        drawn = true;
        // Closed only after the picture is taken, and with No, so the replace is not confirmed.
        box->done(QMessageBox::No);
    });
    poll.start();
    view->runReplaceAll();
    for (QDeadlineTimer deadline(20000); !deadline.hasExpired() && !drawn;)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Matters when the deadline passed without a box, as the timer is then still running.
    poll.stop();
    return scene;
}

QWidget *searchError()
{
    writeFiles({{QStringLiteral("src/parser.cpp"), kParser}});
    // A host whose tunnel leads nowhere: a port just closed on the loopback address.
    quint16 port = 0;
    {
        // Listening without a port number lets the system choose a free one; the end of the block
        // closes it again, so connections are refused.
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost))
            port = probe.serverPort();
    }
    WorkspaceService *workspace = VorlixApp::instance()->workspaceService();
    searchRoot();
    workspace->setTunneledApiEndpoint(QStringLiteral("127.0.0.1"), port, QStringLiteral("scene-token"));
    FindInFilesWidget *view = viewWithQuery(QStringLiteral("token"));
    search(view);
    // The workspace service is shared by the scenes, so the dead endpoint must go once the search
    // has settled, or later scenes would fail too.
    workspace->clearTunneledApiEndpoint();
    return view;
}

} // namespace

// Each scene returns a widget without a parent; in the open-tab scene the view, the editor and the
// picture are its children and go with it.
VORLIX_UI_SCENE("search-results", [] { return searchResults(); });
VORLIX_UI_SCENE("search-replace", [] { return searchReplace(); });
VORLIX_UI_SCENE("search-replace-open-tab", [] { return searchReplaceOpenTab(); });
VORLIX_UI_SCENE("search-error", [] { return searchError(); });
