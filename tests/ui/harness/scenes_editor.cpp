// Scenes of the file editor page: highlighted C++, a pending agent write with diagnostics,
// and the pages of files that cannot be edited; a canvas preview and a link page.

#include "SceneDocuments.h"
#include "UiScene.h"

#include "app/VorlixApp.h"
#include "settings/AppSettings.h"
#include "ui/editor/EditorArea.h"
#include "ui/editor/EditorServices.h"
#include "ui/editor/EditorTabBar.h"
#include "ui/editor/EditorTabWidget.h"
#include "ui/editor/FileEditorWidget.h"
#include "ui/editor/CodeEditorView.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/WorkspaceService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QListWidget>
#include <QSplitter>
#include <QTextBlock>
#include <QVBoxLayout>

namespace {

// Other scenes rely on positions and words in this text: editorSelection starts at block 5,
// editorPagePending replaces the "Hello, " literal and 3.25, and editorFind looks for "times". The
// text starts right after the opening parenthesis, so the include is block 0 and an added line
// shifts the blocks after it. As a raw string it ends at the first closing parenthesis followed by
// a quote, which the sample therefore can't contain.
const char kCppSample[] = R"(#include <string>

/* Greets a name a given number of times,
   joined by spaces. */
static std::string greet(const std::string &name, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += "Hello, " + name + "! ";   // one greeting
    }
    return out.empty() ? std::string("none") : out;
}

int main()
{
    const double ratio = 3.25;
    auto text = greet("Vorlix", 3);
    return text.size() > 42 ? 0 : 1;
}
)";

// The folder the scenes' files live in, opened as the workspace once.
QString sceneRoot()
{
    // Static, so the folder and its files last until the process ends and pages returned by
    // earlier scenes keep their files.
    static QTemporaryDir dir;
    static QString root;
    if (root.isEmpty()) {
        root = QDir(dir.path()).canonicalPath();
        VorlixApp::instance()->workspaceService()->open(root);
    }
    return root;
}

// Writes bytes under the scene root, replacing a file of the same name, and returns the full path.
// The QFile is destroyed on return, so the content is flushed before the caller opens the path.
// The path is returned even when the file could not be opened for writing.
QString sceneFile(const QString &name, const QByteArray &bytes)
{
    const QString path = sceneRoot() + QLatin1Char('/') + name;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
    return path;
}

// A page whose load has ended, so the shot shows the file rather than the loading text.
FileEditorWidget *loadedPage(const QString &path, QWidget *parent = nullptr)
{
    auto *page = new FileEditorWidget(EditorServices::from(VorlixApp::instance()->windowServices(), sceneDocuments()), path, parent);
    QElapsedTimer clock;
    clock.start();
    // The placeholder text is the sign that loading goes on, so this literal has to match the one
    // the page shows, ellipsis included; with a different text the loop would end at once. After 5
    // seconds the page is returned as it is.
    while (page->documentText() == QStringLiteral("// Loading\u2026") && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return page;
}

QWidget *editorPage()
{
    auto *page = loadedPage(sceneFile(QStringLiteral("greet.cpp"), kCppSample));
    // Done after loadedPage() has returned, when the sample's lines are in the document to be
    // moved to.
    page->gotoLine(9, 9);
    page->resize(720, 440);
    return page;
}

// A selection over two lines with its Ask · Edit bar beside it, clear of the text.
QWidget *editorSelection()
{
    auto *page = loadedPage(sceneFile(QStringLiteral("select.cpp"), kCppSample));
    page->resize(720, 440);
    // Selected once the page is laid out, so the bar is placed on the real geometry.
    QMetaObject::invokeMethod(page, [page] {
        // Runs from the event loop with the page as its context, so the call is dropped if the
        // page is deleted first.
        auto *view = page->findChild<CodeEditorView *>();
        if (!view)
            return;
        // Blocks count from 0, so block 5 is the opening brace of greet(). The anchor stays at its
        // start while Down moves the position to the start of the next line, "std::string out;".
        QTextCursor cursor(view->document()->findBlockByNumber(5));
        cursor.movePosition(QTextCursor::Down, QTextCursor::KeepAnchor);
        // Without this step the selection would stop at the start of the second line and cover
        // none of its text.
        cursor.movePosition(QTextCursor::EndOfLine, QTextCursor::KeepAnchor);
        view->setTextCursor(cursor);
    }, Qt::QueuedConnection);
    return page;
}

// Builds a diagnostic that lies within one line: endLine repeats line, and the two columns mark
// the span. Severity uses the protocol's numbers, 1 for an error down to 4 for a hint.
LspDiagnostic diagnostic(int severity, int line, int column, int endColumn)
{
    LspDiagnostic d;
    d.severity = severity;
    d.line = line;
    d.column = column;
    d.endLine = line;
    d.endColumn = endColumn;
    return d;
}

// Stages a write for the file before its page is created, so the page is built with the write
// already pending. The diagnostics are added after the load, one of each severity from 1 to 4.
QWidget *editorPagePending()
{
    VorlixApp *app = VorlixApp::instance();
    app->settings()->setPreference(QStringLiteral("force_view_zones"), true);
    const QString before = QString::fromUtf8(kCppSample);
    const QString path = sceneFile(QStringLiteral("pending.cpp"), kCppSample);
    QString after = before;
    // The search includes the quotes, so it matches the one literal in the loop. Together with the
    // next replacement it changes two lines that are far apart, which gives two separate changes
    // with equal text between them.
    after.replace(QStringLiteral("\"Hello, \""), QStringLiteral("\"Hi, \""));
    after.replace(QStringLiteral("3.25"), QStringLiteral("4.5"));
    PendingWrite write;
    // The path goes through the store's own norm() instead of being used as sceneFile() returned
    // it.
    write.absolutePath = PendingWritesStore::norm(path);
    write.path = QStringLiteral("pending.cpp");
    // Equal to the content on disk, since the file was written from the same sample.
    write.beforeText = before;
    write.stagedText = after;
    app->pendingWrites()->stage(write);
    // Lets work queued by the staging run before the page is built.
    QCoreApplication::processEvents();
    auto *page = loadedPage(path);
    page->setDiagnostics({diagnostic(1, 6, 5, 16), diagnostic(2, 8, 14, 17), diagnostic(3, 17, 18, 23),
                          diagnostic(4, 18, 10, 14)});
    page->resize(720, 440);
    return page;
}

// Stacks three pages in one widget, each for a file with a different reason not to be edited. The
// scene is their parent and deletes them with itself.
QWidget *editorPageStates()
{
    auto *scene = new QWidget;
    auto *layout = new QVBoxLayout(scene);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    // 2097153 is 2 * 1048576 + 1, so the file is one byte larger than 2 MiB.
    layout->addWidget(loadedPage(sceneFile(QStringLiteral("huge.log"), QByteArray(2097153, 'x')), scene));
    // The length is passed because the data holds zero bytes: built from the bare literal, the
    // array would end after the 8 bytes of the PNG signature and lose the last two.
    layout->addWidget(loadedPage(sceneFile(QStringLiteral("image.png"), QByteArray("\x89PNG\r\n\x1a\n\0\0", 10)), scene));
    // In UTF-8 the byte 0xE9 opens a three-byte sequence, but a newline follows, so the file is
    // not valid UTF-8. In Latin-1 it is "café".
    layout->addWidget(loadedPage(sceneFile(QStringLiteral("latin1.txt"), QByteArray("caf\xe9\n")), scene));
    scene->resize(640, 420);
    return scene;
}

// A split area: a dirty file and a pinned file on the left, the active group on the right.
QWidget *editorTabsSplit()
{
    auto *area = new EditorArea(VorlixApp::instance()->windowServices(), sceneDocuments());
    // Sized first: a narrow area would split downwards.
    area->resize(960, 480);
    // Opens a tab and returns its page. The page is set from inside the factory, which holds it by
    // reference, so focusOrCreate() has to call the factory before it returns. If it focuses an
    // existing page instead, the result is null.
    const auto open = [area](const QString &name, const QByteArray &bytes) {
        const QString path = sceneFile(name, bytes);
        FileEditorWidget *page = nullptr;
        area->focusOrCreate(EditorArea::filePageId(path), name, [&page, path] {
            page = loadedPage(path);
            return page;
        });
        return page;
    };
    FileEditorWidget *dirty = open(QStringLiteral("main.cpp"), kCppSample);
    open(QStringLiteral("notes.md"), "# Notes\n\nPinned beside the code.\n");
    // Acts on the active tab, so it has to stand between the opening of notes.md and that of
    // greet.h.
    area->togglePinActiveTab();
    open(QStringLiteral("greet.h"), "#pragma once\n\n#include <string>\n\nstd::string greet(const std::string &name, int times);\n");
    area->splitEditor(Qt::Horizontal);
    // Back to the left group for the dirty file, then the right group made active again.
    auto *split = area->findChild<QSplitter *>(QStringLiteral("editorSplit"));
    auto *left = qobject_cast<EditorTabWidget *>(split->widget(0));
    auto *right = qobject_cast<EditorTabWidget *>(split->widget(1));
    // Looked up after the pin and the split, not remembered from the opening, so the index fits
    // the tabs as they are now.
    const EditorArea::TabLoc loc = area->locatePage(EditorArea::filePageId(dirty->path()));
    dirty->findChild<CodeEditorView *>()->insertPlainText(QStringLiteral("// edited\n"));
    // The mark is set on the bar first and the title refreshed after it. These calls and
    // setCurrentIndex() share one index, so nothing between them may move a tab.
    left->editorTabBar()->setTabDirty(loc.index, true);
    area->refreshTabTitle(left, loc.index);
    left->setCurrentIndex(loc.index);
    area->setActiveGroup(right);
    area->resize(960, 480);
    return area;
}

} // namespace

namespace {

// The find bar with its replace row, a match found.
QWidget *editorFind()
{
    auto *page = loadedPage(sceneFile(QStringLiteral("find.cpp"), kCppSample));
    page->resize(720, 440);
    page->showFind(true);
    if (auto *bar = page->findChild<QWidget *>(QStringLiteral("editorFindBar"))) {
        const QList<QLineEdit *> edits = bar->findChildren<QLineEdit *>();
        // The fields are told apart by position: the first takes the search text, the second the
        // replacement. With fewer than two fields nothing is typed.
        if (edits.size() >= 2) {
            edits.at(0)->setText(QStringLiteral("times"));
            edits.at(1)->setText(QStringLiteral("count"));
            edits.at(1)->setFocus();
        }
    }
    // Runs after the search text is in place. "times" occurs three times in the sample: in the
    // comment, in the parameter list and in the loop condition.
    page->findNext(false);
    return page;
}

// The completion popup with details. The popup is a window of its own, which a shot of the
// page leaves out, so the scene lays it into the page where it would open.
QWidget *editorCompletion()
{
    // The cursor is moved before the items are shown, because the popup is later placed by the
    // cursor's rectangle.
    auto *page = loadedPage(sceneFile(QStringLiteral("complete.cpp"), kCppSample));
    page->resize(720, 440);
    page->gotoLine(12, 12);
    QList<LspCompletionItem> items;
    // Each pair is a name and its signature. The name serves as both label and inserted text, the
    // signature as the detail.
    const QList<QPair<QString, QString>> rows = {
        {QStringLiteral("append"), QStringLiteral("std::string &append(const std::string &str)")},
        {QStringLiteral("assign"), QStringLiteral("std::string &assign(const std::string &str)")},
        {QStringLiteral("at"), QStringLiteral("char &at(size_t pos)")},
        {QStringLiteral("back"), QStringLiteral("char &back()")},
        {QStringLiteral("begin"), QStringLiteral("iterator begin() noexcept")},
        {QStringLiteral("c_str"), QStringLiteral("const char *c_str() const noexcept")},
        {QStringLiteral("capacity"), QStringLiteral("size_t capacity() const noexcept")},
    };
    for (const auto &row : rows) {
        LspCompletionItem item;
        item.label = row.first;
        item.insertText = row.first;
        item.detail = row.second;
        items.append(item);
    }
    page->showCompletionItems(items);
    auto *view = page->findChild<CodeEditorView *>(QStringLiteral("fileEditorView"));
    for (QListWidget *popup : page->findChildren<QListWidget *>()) {
        // The popup is recognised by its maximum height of 220 and by having rows. If the popup's
        // maximum height changes, this number must follow, or the list stays a separate window and
        // is absent from the shot.
        if (popup->maximumHeight() != 220 || popup->count() == 0)
            continue;
        // The size is read before the list stops being a window, and is used again below to
        // restore it.
        const QSize size = popup->size();
        popup->hide();
        // Turns the popup into an ordinary child of the page. Changing the flags and the parent
        // both leave it hidden, hence the show() afterwards.
        popup->setWindowFlags(Qt::Widget);
        popup->setParent(page);
        // cursorRect() is in viewport coordinates, so the point is mapped to the page. The bottom
        // left corner puts the list right under the cursor's line; (40, 80) stands in when there
        // is no view.
        const QPoint at = view ? view->viewport()->mapTo(page, view->cursorRect().bottomLeft()) : QPoint(40, 80);
        popup->setGeometry(QRect(at, size));
        popup->show();
        popup->raise();
    }
    return page;
}

// A pull-request link opened in an editor tab, beside a file.
QWidget *editorLink()
{
    auto *area = new EditorArea(VorlixApp::instance()->windowServices(), sceneDocuments());
    area->resize(760, 420);
    const QString path = sceneFile(QStringLiteral("main.cpp"), kCppSample);
    area->focusOrCreate(EditorArea::filePageId(path), QStringLiteral("main.cpp"),
                        [path] { return loadedPage(path); });
    area->openExternalUrl(QStringLiteral("https://example.com/vorlix/vorlix/pull/128"));
    return area;
}

// The counts have to match when this is edited: every table row has three cells for the three
// headers, and the chart's series has five values for the five days. The bare ampersand in the
// heading and the bold tag in the callout put special characters and nested markup into the text.
const char kCanvasSample[] = R"(export default function Report() {
  return (
    <Canvas>
      <H1>Build health & coverage</H1>
      <Text>Nightly runs of the last week, across 3 runners.</Text>
      <Pill>linux</Pill> <Pill>ccache</Pill> <Pill>2 cores</Pill>
      <Stat value="97.8%" label="Green runs" />
      <Stat value="14 min" label="Median build" />
      <Stat value="3" label="Flaky tests" />
      <H2>Where time goes</H2>
      <CardHeader>Suites by duration</CardHeader>
      <Table headers={["Suite", "Tests", "Minutes"]}
             rows={[["ui/editor", "21", "3.4"], ["workspace", "48", "2.1"], ["agent", "63", "1.7"]]} />
      <H3>Runs per day</H3>
      <BarChart categories={["Mon", "Tue", "Wed", "Thu", "Fri"]}
                series={[{ name: "Runs", data: [12, 18, 9, 22, 15] }]} />
      <Callout>Two of the flaky tests wait on <b>timers</b>; see the tracking list.</Callout>
    </Canvas>
  );
}
)";

// A canvas file previewed in an editor tab, every element of the vocabulary in it.
QWidget *editorCanvas()
{
    // Given its size before the canvas opens, so the preview is created in an area of its final
    // dimensions.
    auto *area = new EditorArea(VorlixApp::instance()->windowServices(), sceneDocuments());
    area->resize(860, 760);
    area->openCanvas(sceneFile(QStringLiteral("report.canvas.tsx"), kCanvasSample));
    return area;
}

} // namespace

VORLIX_UI_SCENE("editor-canvas", [] { return editorCanvas(); });
VORLIX_UI_SCENE("editor-link", [] { return editorLink(); });
VORLIX_UI_SCENE("editor-find", [] { return editorFind(); });
VORLIX_UI_SCENE("editor-completion", [] { return editorCompletion(); });

VORLIX_UI_SCENE("editor-tabs-split", [] { return editorTabsSplit(); });
VORLIX_UI_SCENE("editor-page", [] { return editorPage(); });
VORLIX_UI_SCENE("editor-selection", [] { return editorSelection(); });
VORLIX_UI_SCENE("editor-page-pending", [] { return editorPagePending(); });
VORLIX_UI_SCENE("editor-page-states", [] { return editorPageStates(); });
