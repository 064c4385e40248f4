// Language-server help on the editor page against the scripted fake server: completion gates,
// rows and sizes, accepting (typed start replaced, Python import, word-by-word), locations,
// signature help, the call hierarchy, rename, code actions and formatting with their boxes,
// the key table and Ctrl+click, the document sync before each request, answers that arrive
// after the page closed, and typing kept while the server rewrites the file.

#include "EditorTestKit.h"

#include "../../lsp/LspFakeServers.h"
#include "lsp/LspManager.h"
#include "settings/AppSettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <optional>
#include <QKeyEvent>
#include <QProcess>
#include <QMouseEvent>
#include <QTextBlock>
#include <QListWidget>
#include <QContextMenuEvent>
#include <QToolTip>

using namespace EditorTestKit;

namespace {

// Wraps the items in the completion list form of the protocol's answer. In the handlers of this
// file a "result" or "error" object is one scripted answer, "delay_ms" holds it back, and an array
// is a series of answers given out one per request.
QJsonObject completionAnswer(const QJsonArray &items)
{
    return {{"result", QJsonObject{{"isIncomplete", false}, {"items", items}}}};
}

QJsonObject loc(const QString &path, int line, int character)
{
    const QJsonObject pos{{"line", line}, {"character", character}};
    return {{"uri", QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)},
            {"range", QJsonObject{{"start", pos}, {"end", pos}}}};
}

// Fake servers behind the real names, the workspace opened after them so the application's
// manager starts them.
struct Session
{
    // Members are destroyed in reverse order after the destructor's body has run, so the servers
    // shut down first, then the workspace goes and the fakes go last. Swapping the two
    // declarations would change that order.
    LspFakeServers fakes;
    std::unique_ptr<Workspace> ws;

    // The servers stop while their scripts still exist: a fake that outlived its folder would
    // fail later and make the manager restart in the middle of another test.
    ~Session() { UiTestKit::app()->lspManager()->shutdown(); }

    // Takes a map from request method to scripted answer. An empty map still gives a running
    // server that records what it is sent, which is enough for tests that only look at requests or
    // first need the workspace's paths. Returns false when the fake can't be installed or no
    // client is ready within 8 seconds, so callers wrap it in QVERIFY.
    bool start(const QJsonObject &handlers)
    {
        if (!fakes.install(QStringLiteral("clangd"), {{"on", handlers}}))
            return false;
        ws = std::make_unique<Workspace>();
        LspManager *lsp = UiTestKit::app()->lspManager();
        // The explicit restart is needed because initTestCase() turns off the restart that a
        // change of workspace would bring.
        lsp->restartForWorkspace();
        // The probe file is not written to disk. Its path only asks the manager whether the client
        // responsible for a .cpp file in this workspace is ready.
        const QString probe = ws->path(QStringLiteral("probe.cpp"));
        // The wait runs the event loop, which the server's start and handshake depend on; a plain
        // sleep would not let them finish.
        const bool ready = QTest::qWaitFor([&] { return lsp->hasReadyClientForPath(probe); }, 8000);
        if (!ready)
            qWarning() << "language servers:" << lsp->statusText();
        return ready;
    }
    // Starts the servers again on a new script, for answers that name the workspace's files.
    bool restart(const QJsonObject &handlers)
    {
        // Needs a start() that succeeded, because it uses the workspace made there. The workspace
        // is kept, so paths taken from it before the restart still name the same files in the new
        // answers.
        if (!fakes.install(QStringLiteral("clangd"), {{"on", handlers}}))
            return false;
        LspManager *lsp = UiTestKit::app()->lspManager();
        lsp->restartForWorkspace();
        const QString probe = ws->path(QStringLiteral("probe.cpp"));
        return QTest::qWaitFor([&] { return lsp->hasReadyClientForPath(probe); }, 8000);
    }
    // Writes the file, opens a page on it and reports the document to the language servers. The
    // page is shown because a child popup counts as visible only while its parents are. The caller
    // owns the page, and in these tests it is declared after the Session, so it is destroyed while
    // the session still exists.
    std::unique_ptr<FileEditorWidget> open(const QString &name, const QByteArray &text)
    {
        auto page = openPage(ws->write(name, text));
        page->resize(800, 400);
        page->show();
        UiTestKit::app()->lspManager()->documentOpened(page->path(), page->documentText());
        return page;
    }
};

// Tells the page's two list popups apart by their maximum height, 220 for completion and 260 for
// locations, so a change of either height in the page must be made here too. Returns null when no
// list matches. The list stays owned by the page.
QListWidget *completionPopupOf(FileEditorWidget *page)
{
    for (QListWidget *list : page->findChildren<QListWidget *>())
        if (list->maximumHeight() == 220)
            return list;
    return nullptr;
}

// The counterpart of completionPopupOf() for the list that definitions, references and call
// hierarchy results share, found by its maximum height of 260.
QListWidget *locationPopupOf(FileEditorWidget *page)
{
    for (QListWidget *list : page->findChildren<QListWidget *>())
        if (list->maximumHeight() == 260)
            return list;
    return nullptr;
}

// Hands a key press straight to the page's event filter and returns whether the page consumed it.
// The event is not passed on to the view when the answer is false, so an unconsumed letter does
// not appear in the text. The call is synchronous: a dialog or menu the key opens runs inside it.
bool key(FileEditorWidget *page, int code, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, code, mods);
    return page->eventFilter(viewOf(page), &press);
}

void cursorAtEnd(FileEditorWidget *page)
{
    CodeEditorView *view = viewOf(page);
    // textCursor() returns a copy, so the move takes effect in the view only once the cursor is
    // set back.
    QTextCursor c = view->textCursor();
    c.movePosition(QTextCursor::End);
    view->setTextCursor(c);
}

// Builds a completion entry without a server, for tests that hand items to showCompletionItems()
// directly. The label is what the row shows and the insert text is what goes into the document;
// extra is further text to add elsewhere, such as an import line.
LspCompletionItem item(const QString &label, const QString &insert, const QString &detail = QString(),
                       const QString &doc = QString(), const QString &extra = QString())
{
    LspCompletionItem i;
    i.label = label;
    i.insertText = insert;
    i.detail = detail;
    i.documentation = doc;
    i.additionalText = extra;
    return i;
}

// Counts how often the watched widget gets a Show event. A popup that was shown, hidden and shown
// again counts twice, which a look at isVisible() at the end could not tell.
class ShowCounter : public QObject
{
public:
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            ++count;
        // Returning false lets the event go on to the widget, so watching it does not change its
        // behaviour.
        return false;
    }
};

// A protocol range, counted from 0 with its end exclusive. In "int alpha = 1;" range(0, 4, 0, 9)
// covers exactly "alpha", characters 4 to 8.
QJsonObject range(int line, int character, int endLine, int endCharacter)
{
    return {{"start", QJsonObject{{"line", line}, {"character", character}}},
            {"end", QJsonObject{{"line", endLine}, {"character", endCharacter}}}};
}

// A workspace edit replacing one range of one file.
QJsonObject editOf(const QString &path, const QJsonObject &where, const QString &text)
{
    // The edit is keyed by the file's URI and holds a list with one text edit. An empty range such
    // as range(0, 0, 0, 0) makes it an insertion.
    return {{"changes", QJsonObject{{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded),
                                     QJsonArray{QJsonObject{{"range", where}, {"newText", text}}}}}}};
}

// The cursor after the first `count` characters.
void cursorAt(FileEditorWidget *page, int count)
{
    CodeEditorView *view = viewOf(page);
    // A new cursor on the document starts at position 0, so the result does not depend on where
    // the view's cursor was. A line break counts as one character; a count of 4 in "int a;" puts
    // the cursor just before the a.
    QTextCursor c(view->document());
    c.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, count);
    view->setTextCursor(c);
}

} // namespace

// A hover asked after an action reaches the server, so a request the action would have sent
// is in the record by then. Asked again while a server restart left none ready.
template <typename Session>
bool laterRequestArrives(Session &s, FileEditorWidget *page)
{
    // Gives up after 8 tries of one second each. It is satisfied by a hover request already on
    // record, so a test may use it only if it has asked for no hover before.
    for (int attempt = 0; attempt < 8; ++attempt) {
        page->requestHoverAt(1, 1, QPoint());
        if (QTest::qWaitFor([&] { return !s.fakes.messages("clangd", "textDocument/hover").isEmpty(); }, 1000))
            return true;
    }
    return false;
}

// Each private slot is a test, and a slot ending in _data fills the rows for the slot of the same
// name, read back with QFETCH by column name and type. Some tests run the real clangd, some a
// Session with a scripted server, and some have no server and give items straight to the page.
// Answers come in through the event loop, so their effects are awaited and not read at once.
class TestEditorLsp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Each test restarts the servers itself, once its fakes are in place.
        UiTestKit::app()->lspManager()->setRestartOnWorkspaceChange(false);
    }

    // Runs after each test and each data row, also after a failed one, and puts back the four
    // preferences that completionGates() changes in the shared application settings. A new gate
    // row on another preference needs its reset here, or the value leaks into later tests.
    void cleanup()
    {
        AppSettings *settings = UiTestKit::app()->settings();
        settings->setPreference(QStringLiteral("tab_enabled"), true);
        settings->setPreference(QStringLiteral("tab_ignored_files"), QStringList());
        settings->setPreference(QStringLiteral("tab_disabled_languages"), QStringList());
        settings->setPreference(QStringLiteral("tab_suggestions_while_commenting"), true);
    }

    // The real server on a two-file project: completion of a member, hover, F12 into the
    // header, and a rename that rewrites both files. First, so no fake server of an earlier
    // test is still winding down.
    void clangd()
    {
        // A missing clangd fails the test and does not skip it, so a machine without the program
        // can't pass unnoticed.
        QVERIFY2(!LspManager::findProgram(QStringLiteral("clangd")).isEmpty(),
                 "clangd is not installed (./dev.sh deps installs it)");
        Workspace ws;
        QVERIFY(ws.ok());
        // clangd reads one compiler flag per line from this file and applies them to the files
        // below it. With -xc++ the header is parsed as C++ too.
        ws.write(QStringLiteral("compile_flags.txt"), "-xc++\n-std=c++17\n");
        const QByteArray headerText = "#pragma once\nstruct Point { int x; int y; };\n"
                                      "inline int twice(int v) { return 2 * v; }\n";
        const QByteArray mainText = "#include \"twice.h\"\nint main() {\n    Point p{1, 2};\n"
                                    "    return twice(p.y);\n}\n";
        const QString header = ws.write(QStringLiteral("twice.h"), headerText);
        const QString main = ws.write(QStringLiteral("main.cpp"), mainText);
        LspManager *lsp = UiTestKit::app()->lspManager();
        lsp->restartForWorkspace();
        // The real server gets far longer limits than the fake's 8 seconds, since it has to start
        // up and parse actual code.
        QVERIFY(QTest::qWaitFor([&] { return lsp->hasReadyClientForPath(main); }, 30000));
        // The header is open in a page of its own so that the rename further down has two open
        // pages to edit. The page must stay alive until those checks are done.
        auto headerPage = openPage(header);
        lsp->documentOpened(headerPage->path(), headerPage->documentText());
        auto page = openPage(main);
        page->resize(1000, 500);
        page->show();
        lsp->documentOpened(page->path(), page->documentText());
        CodeEditorView *view = viewOf(page.get());

        // On "twice" in the return line.
        // The tip's plain text keeps its spaces as non-breaking ones. Asked again while the
        // server is still busy with its first parse.
        const auto tipShowsSignature = [] {
            return QToolTip::text().replace(QChar::Nbsp, QLatin1Char(' ')).contains(QStringLiteral("int twice(int v)"));
        };
        bool shown = false;
        for (int attempt = 0; attempt < 12 && !shown; ++attempt) {
            page->requestHoverAt(4, 13, view->mapToGlobal(QPoint(10, 10)));
            shown = QTest::qWaitFor(tipShowsSignature, 5000);
        }
        QVERIFY2(shown, qPrintable(QToolTip::text()));
        // The tooltip is shared by the whole application. Hiding it keeps this text from being
        // taken for the result of a later check.
        QToolTip::hideText();

        QSignalSpy nav(page.get(), &FileEditorWidget::navigateRequested);
        page->gotoLine(4, 13);
        QVERIFY(key(page.get(), Qt::Key_F12));
        QTRY_COMPARE_WITH_TIMEOUT(nav.size(), 1, 30000);
        QCOMPARE(nav.first().at(0).toString(), header);
        QCOMPARE(nav.first().at(1).toInt(), 3);

        // A rename from the call rewrites the header's page and this one, unsaved.
        UiTestKit kit;
        // Both answers are set up before the key is pressed, because the name dialog is modal and
        // runs inside the key() call. The message box follows later, when the server's edit has
        // been handled, which is why its record is awaited.
        kit.answerNextInputDialog(QStringLiteral("doubled"));
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::Ok);
        page->gotoLine(4, 13);
        QVERIFY(key(page.get(), Qt::Key_F2));
        QTRY_VERIFY_WITH_TIMEOUT(box->seen, 30000);
        QCOMPARE(box->title, QStringLiteral("Rename"));
        QCOMPARE(box->text, QStringLiteral("Updated 2 file(s)."));
        QVERIFY(headerPage->documentText().contains(QStringLiteral("inline int doubled(int v)")));
        QVERIFY(page->documentText().contains(QStringLiteral("return doubled(p.y);")));
        QVERIFY(headerPage->isDirty());
        QVERIFY(page->isDirty());
        // Both files are open in pages, so the edits land in the pages' text and the disk keeps
        // the old content until a save.
        QCOMPARE(readFile(header), headerText);
        QCOMPARE(readFile(main), mainText);

        // A member completed after "p." on a new line.
        page->gotoLine(3, 19);
        view->insertPlainText(QStringLiteral("\n    p."));
        QVERIFY(key(page.get(), Qt::Key_Space, Qt::ControlModifier));
        QListWidget *popup = completionPopupOf(page.get());
        QTRY_VERIFY_WITH_TIMEOUT(popup->isVisible(), 30000);
        // The order of the server's list is not relied on. The first row whose trimmed text starts
        // with x is selected, and -1 stays when there is none, which the check after the loop
        // reports.
        int row = -1;
        for (int i = 0; i < popup->count() && row < 0; ++i)
            if (popup->item(i)->text().trimmed().startsWith(QLatin1Char('x')))
                row = i;
        QVERIFY2(row >= 0, "no member x offered");
        popup->setCurrentRow(row);
        QVERIFY(key(page.get(), Qt::Key_Return));
        QVERIFY2(page->documentText().contains(QStringLiteral("\n    p.x\n")), qPrintable(page->documentText()));
    }

    // The real server renames a function declared in a header and used in two files while the
    // page of one of them holds an unsaved line: the page gets the rename over its unsaved
    // text, the files no page holds get it on disk, the page's file stays as it was.
    void clangdRenameKeepsUnsavedText()
    {
        QVERIFY2(!LspManager::findProgram(QStringLiteral("clangd")).isEmpty(),
                 "clangd is not installed (./dev.sh deps installs it)");
        Workspace ws;
        QVERIFY(ws.ok());
        const QByteArray aText = "#include \"shared.h\"\nint helper(int v) { return v + 1; }\n";
        const QString shared = ws.write(QStringLiteral("shared.h"), "#pragma once\nint helper(int v);\n");
        const QString a = ws.write(QStringLiteral("a.cpp"), aText);
        const QString b = ws.write(QStringLiteral("b.cpp"), "#include \"shared.h\"\nint onlyInB() { return helper(2); }\n");
        QJsonArray commands;
        // Lists both sources with their compile commands, so clangd learns of b.cpp, which no page
        // opens, and can index it in the background. The paths are absolute, as Workspace::write()
        // returned them.
        for (const QString &source : {a, b})
            commands.append(QJsonObject{{"directory", ws.root()},
                                        {"file", source},
                                        {"arguments", QJsonArray{"c++", "-std=c++17", "-c", source}}});
        ws.write(QStringLiteral("compile_commands.json"), QJsonDocument(commands).toJson());
        LspManager *lsp = UiTestKit::app()->lspManager();
        lsp->restartForWorkspace();
        QVERIFY(QTest::qWaitFor([&] { return lsp->hasReadyClientForPath(a); }, 30000));
        auto page = openPage(a);
        page->resize(1000, 500);
        page->show();
        lsp->documentOpened(page->path(), page->documentText());

        // b.cpp is known to the server only through its background index.
        bool indexed = false;
        // A rename sent before the index knows b.cpp would leave that file out, so the symbol is
        // looked up until it turns up, at most 60 times with half a second between tries.
        for (int attempt = 0; attempt < 60 && !indexed; ++attempt) {
            // The optional keeps "no answer yet" apart from "answered with an empty list". The
            // second is normal while the index is still being built and leads to another try.
            std::optional<QList<LspWorkspaceSymbol>> found;
            lsp->requestWorkspaceSymbols(QStringLiteral("onlyInB"),
                                         [&](const QList<LspWorkspaceSymbol> &symbols) { found = symbols; });
            QTRY_VERIFY_WITH_TIMEOUT(found.has_value(), 20000);
            // The name is compared in full because a symbol search may also return names that only
            // resemble the query.
            for (const LspWorkspaceSymbol &symbol : *found)
                indexed = indexed || symbol.name == QLatin1String("onlyInB");
            if (!indexed)
                QTest::qWait(500);
        }
        QVERIFY2(indexed, "clangd did not index b.cpp");

        QTextCursor top(viewOf(page.get())->document());
        top.insertText(QStringLiteral("// unsaved note\n"));
        QVERIFY(page->isDirty());
        UiTestKit kit;
        kit.answerNextInputDialog(QStringLiteral("assist"));
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::Ok);
        page->gotoLine(3, 6);
        QVERIFY(key(page.get(), Qt::Key_F2));
        QTRY_VERIFY_WITH_TIMEOUT(box->seen, 30000);
        QCOMPARE(box->title, QStringLiteral("Rename"));
        QVERIFY2(box->text.startsWith(QStringLiteral("Updated")), qPrintable(box->text));
        // The unsaved line is still on top and the new name sits on the shifted line, so the edit
        // was made against the page's text and not against the file's.
        QCOMPARE(page->documentText(),
                 QStringLiteral("// unsaved note\n#include \"shared.h\"\nint assist(int v) { return v + 1; }\n"));
        QVERIFY(page->isDirty());
        // a.cpp is open in a page and keeps its content on disk. The other two files are checked
        // for the new name on disk, because no page holds them.
        QCOMPARE(readFile(a), aText);
        QCOMPARE(readFile(b), QByteArray("#include \"shared.h\"\nint onlyInB() { return assist(2); }\n"));
        QCOMPARE(readFile(shared), QByteArray("#pragma once\nint assist(int v);\n"));
        // The rename is one undo step of the page's.
        viewOf(page.get())->undo();
        QCOMPARE(page->documentText(), QStringLiteral("// unsaved note\n") + QString::fromUtf8(aText));
        // Stops the real server before the local page and workspace are destroyed on return.
        lsp->shutdown();
    }

    // A save with the real server changes only the typed line where the project has no style
    // of its own, and formats the file to the project's style where it has one.
    void clangdFormatsOnSaveOnlyWithProjectStyle_data()
    {
        QTest::addColumn<QString>("styleFile"); // empty for none
        QTest::addColumn<QString>("file");
        QTest::newRow("no style file") << "" << "s.cpp";
        QTest::newRow(".clang-format beside the file") << ".clang-format" << "s.cpp";
        // The source lies in src/ while the style file is at the workspace root, so this row
        // passes only if the search for a style goes up through the parent folders.
        QTest::newRow("_clang-format in a folder above") << "_clang-format" << "src/s.cpp";
    }

    void clangdFormatsOnSaveOnlyWithProjectStyle()
    {
        QFETCH(QString, styleFile);
        QFETCH(QString, file);
        QVERIFY2(!LspManager::findProgram(QStringLiteral("clangd")).isEmpty(),
                 "clangd is not installed (./dev.sh deps installs it)");
        Workspace ws;
        QVERIFY(ws.ok());
        ws.write(QStringLiteral("compile_flags.txt"), "-xc++\n-std=c++17\n");
        if (!styleFile.isEmpty())
            ws.write(styleFile, "BasedOnStyle: LLVM\n");
        // The text departs from LLVM style in several ways: the brace on its own line, the
        // four-space indent, the reference written next to the type and the loop body on the
        // loop's line. Formatting it by mistake in the row without a style would therefore show.
        const QString text = QStringLiteral("int sum(const int& v)\n{\n    int total = 0;\n"
                                            "    for (int i = 0; i < v; ++i) total += i;\n    return total;\n}\n");
        const QString path = ws.write(file, text.toUtf8());
        LspManager *lsp = UiTestKit::app()->lspManager();
        lsp->restartForWorkspace();
        QVERIFY(QTest::qWaitFor([&] { return lsp->hasReadyClientForPath(path); }, 30000));
        auto page = openPage(path);
        lsp->documentOpened(page->path(), page->documentText());

        // Block numbers count from 0, so block 2 is the line "    int total = 0;". The selection
        // stops before the line break, and insertText() replaces what is selected, so the
        // neighbouring lines are not touched.
        QTextCursor line(viewOf(page.get())->document()->findBlockByNumber(2));
        line.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        line.insertText(QStringLiteral("    int total = 1;"));
        QString typed = text;
        typed.replace(QStringLiteral("total = 0"), QStringLiteral("total = 1"));
        QCOMPARE(page->documentText(), typed);
        QSignalSpy saved(page.get(), &FileEditorWidget::saved);
        QVERIFY(key(page.get(), Qt::Key_S, Qt::ControlModifier));
        // The save may first wait for the server's formatting, so the signal is awaited before the
        // file is read.
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, 30000);
        QVERIFY(!page->isDirty());
        if (styleFile.isEmpty()) {
            QCOMPARE(readFile(path), typed.toUtf8());
        } else {
            QProcess format;
            format.setWorkingDirectory(ws.root());
            format.start(QStringLiteral("clang-format"), {QStringLiteral("--assume-filename=") + path});
            QVERIFY(format.waitForStarted());
            format.write(typed.toUtf8());
            format.closeWriteChannel();
            QVERIFY(format.waitForFinished(10000));
            const QByteArray expected = format.readAllStandardOutput();
            // Makes sure the reference itself is usable: the two-space indent shows the LLVM style
            // was applied, and the 1 shows the typed line went in. An empty or unformatted output
            // fails here.
            QVERIFY(expected.contains("  int total = 1;\n"));
            QCOMPARE(readFile(path), expected);
            QCOMPARE(page->documentText().toUtf8(), expected);
        }
        lsp->shutdown();
    }

    void completionGates_data()
    {
        QTest::addColumn<QString>("pref");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("asks");

        // An empty preference name means that the test leaves the settings at their defaults.
        QTest::newRow("defaults ask") << "" << QVariant() << QByteArray("int a;\n") << true;
        QTest::newRow("tab_enabled off") << "tab_enabled" << QVariant(false) << QByteArray("int a;\n") << false;
        QTest::newRow("ignored glob") << "tab_ignored_files" << QVariant(QStringList{"*.cpp"})
                                      << QByteArray("int a;\n") << false;
        QTest::newRow("disabled suffix") << "tab_disabled_languages" << QVariant(QStringList{"cpp"})
                                         << QByteArray("int a;\n") << false;
        // The line is indented and starts with a hash sign, and the page's file is a .cpp, so the
        // gate must recognise a comment by its leading sign after skipping blanks. The next row
        // uses the same text with the preference on, which shows that the setting decides and not
        // the text alone.
        QTest::newRow("comment line, commenting off")
            << "tab_suggestions_while_commenting" << QVariant(false) << QByteArray("  # note") << false;
        QTest::newRow("comment line, commenting on")
            << "tab_suggestions_while_commenting" << QVariant(true) << QByteArray("  # note") << true;
    }

    void completionGates()
    {
        QFETCH(QString, pref);
        QFETCH(QVariant, value);
        QFETCH(QByteArray, text);
        QFETCH(bool, asks);
        Session s;
        QVERIFY(s.start({{"textDocument/completion", completionAnswer({QJsonObject{{"label", "alpha"}}})}}));
        // The preference is set before the page opens and is put back by cleanup().
        if (!pref.isEmpty())
            UiTestKit::app()->settings()->setPreference(pref, value);
        auto page = s.open(QStringLiteral("g.cpp"), text);
        cursorAtEnd(page.get());
        QVERIFY(key(page.get(), Qt::Key_Space, Qt::ControlModifier));
        QListWidget *popup = completionPopupOf(page.get());
        // The popup exists as a hidden child before anything has been asked, so its pointer can be
        // fetched up front and checked for visibility in both branches.
        QVERIFY(popup);
        if (asks) {
            QTRY_COMPARE_WITH_TIMEOUT(s.fakes.messages("clangd", "textDocument/completion").size(), 1, 5000);
            QTRY_VERIFY_WITH_TIMEOUT(popup->isVisible(), 5000);
            QCOMPARE(popup->item(0)->text(), QStringLiteral("alpha"));
        } else {
            // A later request reaching the server shows that nothing was asked before it.
            page->requestHoverAt(1, 1, QPoint());
            QTRY_COMPARE_WITH_TIMEOUT(s.fakes.messages("clangd", "textDocument/hover").size(), 1, 5000);
            QVERIFY(s.fakes.messages("clangd", "textDocument/completion").isEmpty());
            QVERIFY(!popup->isVisible());
        }
    }

    void blankItemsDropped()
    {
        Session s;
        // Two answers for two requests: the first holds a single item whose insert text is only
        // blanks, the second a blank item followed by beta. Blank items must go whether or not
        // something useful stands beside them. Beta has no insertText and is still offered under
        // its label.
        QVERIFY(s.start({{"textDocument/completion",
                          QJsonArray{completionAnswer({QJsonObject{{"label", "x"}, {"insertText", "  "}}}),
                                     completionAnswer({QJsonObject{{"label", "x"}, {"insertText", " "}},
                                                       QJsonObject{{"label", "beta"}}})}}}));
        auto page = s.open(QStringLiteral("b.cpp"), "b");
        cursorAtEnd(page.get());
        QListWidget *popup = completionPopupOf(page.get());
        ShowCounter shows;
        popup->installEventFilter(&shows);
        // The answers come in order: when the second shows, the first (only a blank item)
        // has been handled without showing anything.
        page->requestCompletion();
        page->requestCompletion();
        QTRY_VERIFY_WITH_TIMEOUT(popup->isVisible(), 5000);
        // One Show event for two answers means that the first did not open an empty popup that the
        // second then filled.
        QCOMPARE(shows.count, 1);
        QCOMPARE(popup->count(), 1);
        QCOMPARE(popup->item(0)->text(), QStringLiteral("beta"));
    }

    void rowsAndSize_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("pageWidth");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("wide");
        QTest::newRow("three rows") << 3 << 800 << 3 << false;
        // The rows column is the number of rows the popup's height is computed for, not the length
        // of the list. All twelve items are in the list, but the height allows for ten at most.
        QTest::newRow("twelve rows cap at ten") << 12 << 800 << 10 << false;
        QTest::newRow("wide view") << 2 << 1200 << 2 << true;
    }

    void rowsAndSize()
    {
        QFETCH(int, count);
        QFETCH(int, pageWidth);
        QFETCH(int, rows);
        QFETCH(bool, wide);
        Workspace ws;
        auto page = openPage(ws.write(QStringLiteral("r.cpp"), "x"));
        page->resize(pageWidth, 400);
        page->show();
        // The sizes checked below depend on the view's real width, which is settled only once the
        // window is on screen and laid out.
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        QList<LspCompletionItem> items;
        // Only the first item gets a detail and documentation. The detail is 70 characters long,
        // ten more than a row shows, so the check on the row's text also covers the cut.
        for (int i = 0; i < count; ++i)
            items.append(item(QStringLiteral("item%1").arg(i), QStringLiteral("item%1").arg(i),
                              i == 0 ? QString(70, QLatin1Char('d')) : QString(), i == 0 ? QStringLiteral("docs") : QString()));
        page->showCompletionItems(items);
        QListWidget *popup = completionPopupOf(page.get());
        QVERIFY(popup->isVisible());
        QCOMPARE(popup->count(), count);
        QCOMPARE(popup->item(0)->text(), QStringLiteral("item0  \u2014  ") + QString(60, QLatin1Char('d')));
        QCOMPARE(popup->item(0)->toolTip(), QStringLiteral("docs"));
        QCOMPARE(popup->currentRow(), 0);
        // Ten rows at most, plus 8 pixels, and not above the list's maximum of 220. With rows 18
        // pixels high, three items give 62 and twelve give 188; with rows 25 pixels high, twelve
        // would need 258 and are held to 220.
        QCOMPARE(popup->height(), qMin(220, popup->sizeHintForRow(0) * rows + 8));
        const int viewWidth = viewOf(page.get())->width();
        // Confirms that the view is really on the side of the limit the row was written for. Half
        // the view's width passes 480 only from 962 on, as 961 / 2 is 480 in whole numbers.
        QCOMPARE(viewWidth > 961, wide);
        // The popup takes half the view's width, held between 220 and 480 pixels. A view 790 wide
        // gives 395, one 1190 wide would give 595 and gets 480.
        QCOMPARE(popup->width(), wide ? 480 : qMax(220, viewWidth / 2));
    }

    void acceptReplacesTypedStart()
    {
        Workspace ws;
        auto page = openPage(ws.write(QStringLiteral("a.cpp"), "int pri"));
        page->show();
        cursorAtEnd(page.get());
        QSignalSpy changed(page.get(), &FileEditorWidget::documentTextChanged);
        page->showCompletionItems({item(QStringLiteral("printf"), QStringLiteral("printf"))});
        QVERIFY(key(page.get(), Qt::Key_Tab));
        // The typed "pri" is replaced by the whole word. Inserting the item at the cursor without
        // removing it would give "int priprintf".
        QCOMPARE(page->documentText(), QStringLiteral("int printf"));
        QVERIFY(page->isDirty());
        // Removing the typed start and inserting the word must reach listeners as a single change,
        // so no one sees the text between the two.
        QCOMPARE(changed.size(), 1);
        QVERIFY(!completionPopupOf(page.get())->isVisible());
    }

    void pythonImportIsOneUndoStep()
    {
        Workspace ws;
        auto page = openPage(ws.write(QStringLiteral("m.py"), "x = pa"));
        page->show();
        cursorAtEnd(page.get());
        // The last argument is the import line, which belongs at the top of the file while the
        // word itself goes in at the cursor.
        page->showCompletionItems({item(QStringLiteral("path"), QStringLiteral("path"), QString(), QString(),
                                        QStringLiteral("from os import path"))});
        QVERIFY(key(page.get(), Qt::Key_Return));
        QCOMPARE(page->documentText(), QStringLiteral("from os import path\nx = path"));
        // A single undo has to take back both the import line and the completed word. Two separate
        // edit steps would leave one of them in the text.
        viewOf(page.get())->undo();
        QCOMPARE(page->documentText(), QStringLiteral("x = pa"));
    }

    void partialAccept_data()
    {
        QTest::addColumn<QString>("insert");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("stillOpen");
        // Accepting by word takes the text up to and including the first space and leaves the
        // popup open for the rest, so "a b c" puts in "a ".
        QTest::newRow("first word and its space") << "a b c" << "> a " << true;
        QTest::newRow("no space inserts all and closes") << "abc" << "> abc" << false;
    }

    void partialAccept()
    {
        QFETCH(QString, insert);
        QFETCH(QString, expected);
        QFETCH(bool, stillOpen);
        Workspace ws;
        // The text ends in a blank, so there is no typed start to replace and the result shows
        // just what the key inserted.
        auto page = openPage(ws.write(QStringLiteral("p.txt"), "> "));
        page->show();
        cursorAtEnd(page.get());
        page->showCompletionItems({item(insert, insert)});
        QVERIFY(key(page.get(), Qt::Key_Right, Qt::ControlModifier));
        QCOMPARE(page->documentText(), expected);
        QCOMPARE(completionPopupOf(page.get())->isVisible(), stillOpen);
    }

    void locations()
    {
        Session s;
        const QString other = s.fakes.folder();
        // The first start only creates the workspace. The scripted locations carry absolute paths,
        // which are not known before that.
        QVERIFY(s.start({}));
        const QString a = s.ws->path(QStringLiteral("a.cpp"));
        const QString b = s.ws->path(QStringLiteral("b.cpp"));
        // Restart with scripted answers now that the paths are known.
        QVERIFY(s.fakes.install(QStringLiteral("clangd"),
                                {{"on", QJsonObject{{"textDocument/definition",
                                                     QJsonArray{QJsonObject{{"result", QJsonArray{loc(b, 4, 2)}}},
                                                                QJsonObject{{"result", QJsonArray{loc(a, 0, 0), loc(b, 9, 3)}}}}},
                                                    {"textDocument/references",
                                                     QJsonObject{{"result", QJsonArray{loc(b, 1, 0)}}}}}}}));
        LspManager *lsp = UiTestKit::app()->lspManager();
        lsp->restartForWorkspace();
        QVERIFY(QTest::qWaitFor([&] { return lsp->hasReadyClientForPath(a); }, 8000));
        Q_UNUSED(other);
        auto page = s.open(QStringLiteral("a.cpp"), "int a;\n");
        QSignalSpy nav(page.get(), &FileEditorWidget::navigateRequested);
        QListWidget *popup = locationPopupOf(page.get());

        // The first definition answer holds one location, so the page jumps there directly and the
        // popup stays hidden.
        QVERIFY(key(page.get(), Qt::Key_F12));
        QTRY_COMPARE_WITH_TIMEOUT(nav.size(), 1, 5000);
        QCOMPARE(nav.first().at(0).toString(), b);
        QCOMPARE(nav.first().at(1).toInt(), 5);
        QCOMPARE(nav.first().at(2).toInt(), 3);
        QVERIFY(!popup->isVisible());

        // The second definition answer holds two locations. The page can't choose between them, so
        // it lists them and nothing is navigated until a row is accepted.
        page->goToDefinition();
        QTRY_VERIFY_WITH_TIMEOUT(popup->isVisible(), 5000);
        QCOMPARE(popup->count(), 2);
        QCOMPARE(popup->item(0)->text(), QStringLiteral("a.cpp:1:1"));
        QCOMPARE(popup->item(1)->text(), QStringLiteral("b.cpp:10:4"));
        QCOMPARE(popup->item(1)->toolTip(), b);
        QVERIFY(key(page.get(), Qt::Key_Down));
        QVERIFY(key(page.get(), Qt::Key_Return));
        QCOMPARE(nav.size(), 2);
        QCOMPARE(nav.last().at(1).toInt(), 10);
        QVERIFY(!popup->isVisible());

        // References are listed even when there is only one, unlike a single definition, so the
        // number of navigations stays at 2.
        QVERIFY(key(page.get(), Qt::Key_F12, Qt::ShiftModifier));
        QTRY_VERIFY_WITH_TIMEOUT(popup->isVisible(), 5000);
        QCOMPARE(popup->count(), 1);
        QCOMPARE(nav.size(), 2);
    }

    void signatureHelp()
    {
        // With activeParameter 1 the tip must point out the second parameter, "int b". The angle
        // brackets in the documentation check that the server's text is shown as plain text and
        // not read as markup.
        const QJsonObject signature{{"label", "add(int a, int b)"},
                                    {"documentation", "Adds <both>."},
                                    {"parameters", QJsonArray{QJsonObject{{"label", "int a"}}, QJsonObject{{"label", "int b"}}}}};
        Session s;
        QVERIFY(s.start({{"textDocument/signatureHelp",
                          QJsonObject{{"result", QJsonObject{{"signatures", QJsonArray{signature}},
                                                             {"activeSignature", 0},
                                                             {"activeParameter", 1}}}}}}));
        auto page = s.open(QStringLiteral("s.cpp"), "int x = add(1, ");
        cursorAtEnd(page.get());
        // Typing a comma asks once the character is in; the key itself goes on to the view.
        QVERIFY(!key(page.get(), Qt::Key_Comma));
        QTRY_VERIFY_WITH_TIMEOUT(!QToolTip::text().isEmpty(), 5000);
        // convertFromPlainText() builds the same escaped text the tip should hold, so "<both>" is
        // compared as visible characters.
        QCOMPARE(QToolTip::text(), Qt::convertFromPlainText(QStringLiteral("add(int a, int b)\n\u2192 int b\nAdds <both>.")));
        const QJsonObject sent = s.fakes.messages("clangd", "textDocument/signatureHelp").first();
        // The request carries the cursor's position at the time it is sent. The key helper does
        // not type the comma into the view, so this is the end of the original text, 15 characters
        // in.
        QCOMPARE(sent.value("params").toObject().value("position").toObject(),
                 (QJsonObject{{"line", 0}, {"character", 15}}));
        QToolTip::hideText();
    }

    void callHierarchy_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("method"); // the calls request that must follow
        QTest::addColumn<QString>("row");

        QTest::newRow("incoming") << "Incoming Calls" << "callHierarchy/incomingCalls" << "caller.cpp:3:5";
        QTest::newRow("outgoing") << "Outgoing Calls" << "callHierarchy/outgoingCalls" << "callee.cpp:8:2";
        QTest::newRow("no choice") << "" << "" << "";
    }

    void callHierarchy()
    {
        QFETCH(QString, choice);
        QFETCH(QString, method);
        QFETCH(QString, row);
        Session s;
        // These two files are only named in the answers and are not written, as the popup needs
        // just their names and positions.
        const QString caller = s.fakes.folder() + QStringLiteral("/caller.cpp");
        const QString callee = s.fakes.folder() + QStringLiteral("/callee.cpp");
        // Hides the completion helper of the same name inside this test. One range serves as both
        // the whole extent and the selection of the entry.
        const auto item = [](const QString &path, const QJsonObject &where) {
            return QJsonObject{{"name", "f"}, {"kind", 12}, {"uri", QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)},
                               {"range", where}, {"selectionRange", where}};
        };
        const QJsonObject self = item(s.fakes.folder() + QStringLiteral("/h.cpp"), range(0, 4, 0, 5));
        // The protocol asks in two steps: the prepare request turns the cursor's position into an
        // entry, and the calls request then asks for that entry's callers or callees. Both
        // directions are scripted, so the menu choice alone decides which one is used.
        QVERIFY(s.start({{"textDocument/prepareCallHierarchy", QJsonObject{{"result", QJsonArray{self}}}},
                         {"callHierarchy/incomingCalls",
                          QJsonObject{{"result", QJsonArray{QJsonObject{{"from", item(caller, range(2, 4, 2, 5))},
                                                                        {"fromRanges", QJsonArray{range(2, 4, 2, 5)}}}}}}},
                         {"callHierarchy/outgoingCalls",
                          QJsonObject{{"result", QJsonArray{QJsonObject{{"to", item(callee, range(7, 1, 7, 2))},
                                                                        {"fromRanges", QJsonArray()}}}}}}}));
        auto page = s.open(QStringLiteral("h.cpp"), "int f();\n");
        cursorAt(page.get(), 4);
        UiTestKit kit;
        MenuRecord *menu = kit.answerNextMenu(choice);
        QVERIFY(key(page.get(), Qt::Key_H, Qt::ShiftModifier | Qt::AltModifier));
        // The menu opens before the server is asked anything, inside the key() call, so its record
        // can be read at once.
        QVERIFY(menu->seen);
        QCOMPARE(menu->entries.size(), 2);
        QCOMPARE(menu->entries.at(0).text, QStringLiteral("Incoming Calls"));
        QCOMPARE(menu->entries.at(1).text, QStringLiteral("Outgoing Calls"));
        QListWidget *popup = locationPopupOf(page.get());
        if (choice.isEmpty()) {
            // A later request reaching the server shows that nothing was asked before it.
            QVERIFY(laterRequestArrives(s, page.get()));
            QVERIFY(s.fakes.messages("clangd", "textDocument/prepareCallHierarchy").isEmpty());
            QVERIFY(!popup->isVisible());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(popup->isVisible(), 5000);
        // The wait has ended with the popup open, so the request for the chosen direction must be
        // on record by now, exactly once.
        QCOMPARE(s.fakes.messages("clangd", method).size(), 1);
        QCOMPARE(popup->count(), 1);
        QCOMPARE(popup->item(0)->text(), row);
    }

    void rename_data()
    {
        QTest::addColumn<QString>("answer"); // null cancels the dialog
        QTest::addColumn<QJsonObject>("handler");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("boxText");
        QTest::addColumn<QString>("text"); // the page's text after; the file stays as it was

        const QString before = "int alpha = 1;\n";
        // The first three rows must end in the dialog without a request: it was cancelled, the
        // name is the one already there, or nothing is left once the blanks are trimmed. No
        // message box is expected for them either.
        QTest::newRow("cancelled") << QString() << QJsonObject() << false << "" << before;
        QTest::newRow("unchanged word") << "alpha" << QJsonObject() << false << "" << before;
        QTest::newRow("only blanks") << "   " << QJsonObject() << false << "" << before;
        // "@edit" is replaced in rename() by a real edit, since the edit has to name a file whose
        // path is known only once the workspace exists. The blanks around the name must not reach
        // the server.
        QTest::newRow("renamed") << " beta " << QJsonObject{{"result", "@edit"}} << true << "Updated 1 file(s)."
                                 << "int beta = 1;\n";
        QTest::newRow("the server's error")
            << "beta" << QJsonObject{{"error", QJsonObject{{"code", -32803}, {"message", "Cannot rename a macro"}}}}
            << true << "Cannot rename a macro" << before;
        // A null result is a valid answer that means there is nothing to change, so it gets its
        // own message and is not treated as an error.
        QTest::newRow("no edits") << "beta" << QJsonObject{{"result", QJsonValue::Null}} << true << "No edits returned"
                                  << before;
    }

    void rename()
    {
        QFETCH(QString, answer);
        QFETCH(QJsonObject, handler);
        QFETCH(bool, sent);
        QFETCH(QString, boxText);
        QFETCH(QString, text);
        Session s;
        QVERIFY(s.start({}));
        const QString target = s.ws->path(QStringLiteral("r.cpp"));
        if (handler.value("result").toString() == QLatin1String("@edit"))
            handler.insert("result", editOf(target, range(0, 4, 0, 9), "beta"));
        QVERIFY(s.restart({{"textDocument/rename", handler}}));
        auto page = s.open(QStringLiteral("r.cpp"), "int alpha = 1;\n");
        // Six characters in, the cursor is in the middle of the word. The dialog must still offer
        // the whole of "alpha", so the word is taken from both sides of the cursor.
        cursorAt(page.get(), 6);
        UiTestKit kit;
        ModalRecord *dialog = kit.answerNextInputDialog(answer);
        ModalRecord *box = sent ? kit.answerNextMessageBox(QMessageBox::Ok) : nullptr;
        QVERIFY(key(page.get(), Qt::Key_F2));
        QVERIFY(dialog->seen);
        QCOMPARE(dialog->title, QStringLiteral("Rename symbol"));
        QCOMPARE(dialog->label, QStringLiteral("New name:"));
        QCOMPARE(dialog->initialText, QStringLiteral("alpha"));
        if (!sent) {
            QVERIFY(laterRequestArrives(s, page.get()));
            QVERIFY(s.fakes.messages("clangd", "textDocument/rename").isEmpty());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(box->seen, 8000);
        QCOMPARE(box->title, QStringLiteral("Rename"));
        QCOMPARE(box->text, boxText);
        // Compares what the server received, so the trimming is checked on the request itself and
        // not only through the scripted edit, which always writes "beta".
        const QJsonObject params = s.fakes.messages("clangd", "textDocument/rename").first().value("params").toObject();
        QCOMPARE(params.value("newName").toString(), answer.trimmed());
        QCOMPARE(page->documentText(), text);
        // The page is dirty exactly when the edit changed its text; an error or an empty answer
        // must leave it unmodified.
        QCOMPARE(page->isDirty(), text != QStringLiteral("int alpha = 1;\n"));
        QCOMPARE(readFile(target), QByteArray("int alpha = 1;\n"));
    }

    void codeActions_data()
    {
        QTest::addColumn<QJsonObject>("action"); // "@edit" stands for an edit of the page's file
        QTest::addColumn<QJsonObject>("command"); // the executeCommand handler
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("boxText");
        QTest::addColumn<QString>("text"); // the page's text after; the file stays as it was

        const QString before = "int x;\n";
        // "@edit" and "@outside" are replaced in codeActions() once the paths are known. "@any"
        // accepts any message as long as it is not empty.
        QTest::newRow("edit applied") << QJsonObject{{"title", "Rename to y"}, {"edit", "@edit"}} << QJsonObject()
                                      << "Rename to y" << "Updated 1 file(s)." << "int y;\n";
        QTest::newRow("edit refused outside the workspace")
            << QJsonObject{{"title", "Touch outside"}, {"edit", "@outside"}} << QJsonObject() << "Touch outside"
            << "@any" << before;
        // This action has a command and no edit, so choosing it has to send
        // workspace/executeCommand. Three rows share it and differ in the command's answer or in
        // the menu being closed.
        const QJsonObject run{{"title", "Run it"}, {"command", QJsonObject{{"title", "Run it"}, {"command", "fake.run"}}}};
        // A null result of the command counts as success; only an error object leads to the
        // failure text.
        QTest::newRow("command applied") << run << QJsonObject{{"result", QJsonValue::Null}} << "Run it"
                                         << "Command applied." << before;
        QTest::newRow("command failed") << run << QJsonObject{{"error", QJsonObject{{"code", 1}, {"message", "Run refused"}}}}
                                        << "Run it" << "Run refused" << before;
        QTest::newRow("menu closed") << run << QJsonObject() << "" << "" << before;
    }

    void codeActions()
    {
        QFETCH(QJsonObject, action);
        QFETCH(QJsonObject, command);
        QFETCH(QString, choice);
        QFETCH(QString, boxText);
        QFETCH(QString, text);
        Session s;
        QVERIFY(s.start({}));
        const QString target = s.ws->path(QStringLiteral("k.cpp"));
        // The first edit replaces the x at character 4 of the page's file. The second is addressed
        // to a path in the fakes' folder, which is not in the opened workspace, and must be
        // refused.
        if (action.value("edit").toString() == QLatin1String("@edit"))
            action.insert("edit", editOf(target, range(0, 4, 0, 5), "y"));
        else if (action.value("edit").toString() == QLatin1String("@outside"))
            action.insert("edit", editOf(s.fakes.folder() + QStringLiteral("/outside.cpp"), range(0, 0, 0, 0), "x"));
        QJsonObject handlers{{"textDocument/codeAction", QJsonObject{{"result", QJsonArray{action}}}}};
        if (!command.isEmpty())
            handlers.insert("workspace/executeCommand", command);
        QVERIFY(s.restart(handlers));
        auto page = s.open(QStringLiteral("k.cpp"), "int x;\n");
        cursorAt(page.get(), 4);
        UiTestKit kit;
        MenuRecord *menu = kit.answerNextMenu(choice);
        ModalRecord *box = boxText.isEmpty() ? nullptr : kit.answerNextMessageBox(QMessageBox::Ok);
        // Ctrl with a period opens the actions and types nothing.
        QVERIFY(key(page.get(), Qt::Key_Period, Qt::ControlModifier));
        // The menu's entries come from the server's answer, so unlike the call hierarchy menu it
        // is not open yet when the key returns.
        QTRY_VERIFY_WITH_TIMEOUT(menu->seen, 5000);
        QCOMPARE(menu->entries.size(), 1);
        QCOMPARE(menu->entries.first().text, action.value("title").toString());
        if (!box) {
            // With the menu closed, the command must not be run. The hover request sent now would
            // come after it, so an empty record is conclusive.
            QVERIFY(laterRequestArrives(s, page.get()));
            QVERIFY(s.fakes.messages("clangd", "workspace/executeCommand").isEmpty());
            QCOMPARE(page->documentText(), QStringLiteral("int x;\n"));
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(box->seen, 8000);
        QCOMPARE(box->title, QStringLiteral("Code Action"));
        if (boxText == QLatin1String("@any"))
            QVERIFY(!box->text.isEmpty());
        else
            QCOMPARE(box->text, boxText);
        QCOMPARE(page->documentText(), text);
        QCOMPARE(readFile(target), QByteArray("int x;\n"));
        // Checked for each row that applied something, but it matters for the refused edit: not
        // even an empty file may be left outside the workspace.
        QVERIFY(!QFile::exists(s.fakes.folder() + QStringLiteral("/outside.cpp")));
    }

    void formatFailureShowsItsError()
    {
        Session s;
        // The user asked for this formatting directly, so an error from the server is reported in
        // a box with the server's own message.
        QVERIFY(s.start({{"textDocument/formatting",
                          QJsonObject{{"error", QJsonObject{{"code", -32603}, {"message", "Formatter crashed"}}}}}}));
        auto page = s.open(QStringLiteral("f.cpp"), "int  x;\n");
        UiTestKit kit;
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::Ok);
        QVERIFY(key(page.get(), Qt::Key_F, Qt::ShiftModifier | Qt::AltModifier));
        QTRY_VERIFY_WITH_TIMEOUT(box->seen, 8000);
        QCOMPARE(box->title, QStringLiteral("Format Document"));
        QCOMPARE(box->text, QStringLiteral("Formatter crashed"));
    }

    // Each shortcut reaches its request; every one is consumed.
    void keyTable_data()
    {
        // The key and its modifiers are kept as plain integers in the table, and keyTable() turns
        // the modifiers back into their Qt type.
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("mods");
        QTest::addColumn<QString>("method");

        QTest::newRow("Ctrl+Space") << int(Qt::Key_Space) << int(Qt::ControlModifier) << "textDocument/completion";
        QTest::newRow("F12") << int(Qt::Key_F12) << int(Qt::NoModifier) << "textDocument/definition";
        QTest::newRow("Shift+F12") << int(Qt::Key_F12) << int(Qt::ShiftModifier) << "textDocument/references";
        QTest::newRow("Ctrl+period") << int(Qt::Key_Period) << int(Qt::ControlModifier) << "textDocument/codeAction";
        QTest::newRow("Shift+Alt+F") << int(Qt::Key_F) << int(Qt::ShiftModifier | Qt::AltModifier)
                                     << "textDocument/formatting";
        QTest::newRow("Save formats first where the project has a style")
            << int(Qt::Key_S) << int(Qt::ControlModifier) << "textDocument/formatting";
    }

    void keyTable()
    {
        QFETCH(int, code);
        QFETCH(int, mods);
        QFETCH(QString, method);
        Session s;
        // No answers are scripted. The test only needs the record of what reached the server.
        QVERIFY(s.start({}));
        // Only the save row needs the style file, because without one a save asks for no
        // formatting. Writing it for the other rows does not affect what they check.
        s.ws->write(QStringLiteral(".clang-format"), "BasedOnStyle: LLVM\n");
        auto page = s.open(QStringLiteral("t.cpp"), "int a;\n");
        cursorAt(page.get(), 4);
        QVERIFY(key(page.get(), code, Qt::KeyboardModifiers(mods)));
        QTRY_COMPARE_WITH_TIMEOUT(s.fakes.messages("clangd", method).size(), 1, 5000);
        const QJsonObject params = s.fakes.messages("clangd", method).first().value("params").toObject();
        // Requests for formatting and code actions carry no position field, so the position is
        // compared only where there is one. The cursor is four characters into the first line.
        if (params.contains("position"))
            QCOMPARE(params.value("position").toObject(), (QJsonObject{{"line", 0}, {"character", 4}}));
        // The page's text went first.
        QVERIFY(!s.fakes.messages("clangd", "textDocument/didOpen").isEmpty());
        QCOMPARE(page->documentText(), QStringLiteral("int a;\n"));
    }

    // F2 asks for the name and Shift+Alt+H for the direction, before anything is sent.
    void keyTableDialogs()
    {
        Session s;
        QVERIFY(s.start({}));
        auto page = s.open(QStringLiteral("d.cpp"), "int a;\n");
        cursorAt(page.get(), 4);
        UiTestKit kit;
        // A null answer cancels the dialog and an empty choice closes the menu, so the test ends
        // without a request that would need an answer. Both records are read right after the key
        // because both open inside the call.
        ModalRecord *dialog = kit.answerNextInputDialog(QString());
        QVERIFY(key(page.get(), Qt::Key_F2));
        QVERIFY(dialog->seen);
        MenuRecord *menu = kit.answerNextMenu(QString());
        QVERIFY(key(page.get(), Qt::Key_H, Qt::ShiftModifier | Qt::AltModifier));
        QVERIFY(menu->seen);
    }

    // Ctrl with a left click moves the cursor there and asks for the definition on release.
    void ctrlClick()
    {
        Session s;
        QVERIFY(s.start({}));
        auto page = s.open(QStringLiteral("m.cpp"), "int alpha;\nint beta;\n");
        CodeEditorView *view = viewOf(page.get());
        QTextCursor target(view->document()->findBlockByNumber(1));
        target.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 5);
        // cursorRect() gives viewport coordinates, which is what a mouse event sent to the
        // viewport must hold. The spot lies inside "beta" on the second line.
        const QPointF at = view->cursorRect(target).center();
        QMouseEvent plain(QEvent::MouseButtonRelease, at, view->viewport()->mapToGlobal(at), Qt::LeftButton,
                          Qt::NoButton, Qt::NoModifier);
        // A release without Ctrl must not be consumed, or ordinary clicks would no longer reach
        // the view.
        QVERIFY(!page->eventFilter(view->viewport(), &plain));
        QMouseEvent release(QEvent::MouseButtonRelease, at, view->viewport()->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::ControlModifier);
        QVERIFY(page->eventFilter(view->viewport(), &release));
        QCOMPARE(view->textCursor().blockNumber(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(s.fakes.messages("clangd", "textDocument/definition").size(), 1, 5000);
        const QJsonObject position = s.fakes.messages("clangd", "textDocument/definition")
                                         .first().value("params").toObject().value("position").toObject();
        QCOMPARE(position.value("line").toInt(), 1);
        // The request must use the position the click gave the cursor. It is compared with the
        // cursor and not with 5, since a point between two characters may resolve to either side.
        QCOMPARE(position.value("character").toInt(), view->textCursor().positionInBlock());
    }

    // Typing while the server formats for a save is kept: the late answer is refused, the page
    // keeps its text and the save writes it. Without typing the page holds the formatted text
    // and the save writes that. With and without the workbench's reload of rewritten files.
    void typingKeptWhileFormatting_data()
    {
        QTest::addColumn<bool>("type");
        QTest::addColumn<bool>("workbenchReloads");

        // The two flags are independent, so the four rows cover each combination.
        QTest::newRow("typed, reloaded") << true << true;
        QTest::newRow("typed") << true << false;
        QTest::newRow("not typed, reloaded") << false << true;
        QTest::newRow("not typed") << false << false;
    }

    void typingKeptWhileFormatting()
    {
        QFETCH(bool, type);
        QFETCH(bool, workbenchReloads);
        Session s;
        // Answered late, so the test can type while the server works.
        QVERIFY(s.start({{"textDocument/formatting",
                          QJsonObject{{"delay_ms", 600},
                                      {"result", QJsonArray{QJsonObject{{"range", range(0, 0, 0, 9)},
                                                                        {"newText", "int a = 1;"}}}}}}}));
        // Without a project style the save would not ask for formatting, and there would be no
        // wait to type into.
        s.ws->write(QStringLiteral(".clang-format"), "BasedOnStyle: LLVM\n");
        auto page = s.open(QStringLiteral("p.cpp"), "int  a=1;\n");
        const QString file = page->path();
        LspManager *lsp = UiTestKit::app()->lspManager();
        QMetaObject::Connection reload;
        if (workbenchReloads)
            reload = connect(lsp, &LspManager::filesMutated, page.get(), [&](const QStringList &paths) {
                if (paths.contains(file))
                    page->forceReload();
            });
        CodeEditorView *view = viewOf(page.get());
        QSignalSpy saved(page.get(), &FileEditorWidget::saved);
        // Returns true before the file is written: the write follows once the formatting is
        // answered, so text typed after this call can still be part of it.
        QVERIFY(page->save());
        if (type) {
            // Typing starts only when the request is on record. The server then has the older
            // text, and its 600 ms delay leaves time to type before the answer.
            QTRY_COMPARE_WITH_TIMEOUT(s.fakes.messages("clangd", "textDocument/formatting").size(), 1, 8000);
            cursorAtEnd(page.get());
            view->insertPlainText(QStringLiteral("int b;\n"));
        }
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, 8000);
        QVERIFY(!page->isDirty());
        if (type) {
            // The scripted edit was made for the text without the second line, so it is dropped as
            // a whole. The first line keeps its two blanks, and the file gets the same text as the
            // page.
            QCOMPARE(page->documentText(), QStringLiteral("int  a=1;\nint b;\n"));
            QCOMPARE(readFile(file), QByteArray("int  a=1;\nint b;\n"));
        } else {
            // The edit's range covers the 9 characters of "int  a=1;" and ends before the line
            // break, which therefore stays.
            QCOMPARE(page->documentText(), QStringLiteral("int a = 1;\n"));
            QCOMPARE(readFile(file), QByteArray("int a = 1;\n"));
            // The formatting is one undo step of the page's.
            viewOf(page.get())->undo();
            QCOMPARE(page->documentText(), QStringLiteral("int  a=1;\n"));
        }
        // In the rows without the reload this is an empty connection, for which disconnect() does
        // nothing.
        disconnect(reload);
    }

    // Ctrl+S again while the formatting for a save runs asks for no second formatting: the
    // write that ends the first one writes the text as it is then, typing included.
    void saveAgainWhileFormatting()
    {
        Session s;
        QVERIFY(s.start({{"textDocument/formatting",
                          QJsonObject{{"delay_ms", 600},
                                      {"result", QJsonArray{QJsonObject{{"range", range(0, 0, 0, 9)},
                                                                        {"newText", "int a = 1;"}}}}}}}));
        s.ws->write(QStringLiteral(".clang-format"), "BasedOnStyle: LLVM\n");
        auto page = s.open(QStringLiteral("q.cpp"), "int  a=1;\n");
        const QString file = page->path();
        QSignalSpy saved(page.get(), &FileEditorWidget::saved);
        QVERIFY(key(page.get(), Qt::Key_S, Qt::ControlModifier));
        // The second save must fall within the first one's formatting, so the test goes on only
        // when the request has reached the server, which then holds its answer for 600 ms.
        QTRY_COMPARE_WITH_TIMEOUT(s.fakes.messages("clangd", "textDocument/formatting").size(), 1, 8000);
        cursorAtEnd(page.get());
        viewOf(page.get())->insertPlainText(QStringLiteral("int b;\n"));
        QVERIFY(key(page.get(), Qt::Key_S, Qt::ControlModifier));
        // One saved signal is awaited and the record must then still show a single formatting
        // request, so the second Ctrl+S was taken up by the save already under way.
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, 8000);
        QCOMPARE(s.fakes.messages("clangd", "textDocument/formatting").size(), 1);
        QVERIFY(!page->isDirty());
        // The first line stays unformatted because the answer belonged to the text before the
        // typing, while the new line is written all the same.
        QCOMPARE(readFile(file), QByteArray("int  a=1;\nint b;\n"));
        QCOMPARE(page->documentText(), QStringLiteral("int  a=1;\nint b;\n"));
    }

    // A rename answered after the user typed on is refused: the typing stays, dirty, and
    // neither the page nor the file gets an edit meant for older text.
    void typingKeptWhileRenaming()
    {
        Session s;
        QVERIFY(s.start({}));
        const QString target = s.ws->path(QStringLiteral("q.cpp"));
        // Applied to the original text, this edit would turn "int a;" into "int z;". The restart
        // is needed because the edit names the file's path.
        QVERIFY(s.restart({{"textDocument/rename", QJsonObject{{"result", editOf(target, range(0, 4, 0, 5), "z")}}}}));
        LspManager *lsp = UiTestKit::app()->lspManager();
        auto page = s.open(QStringLiteral("q.cpp"), "int a;\n");
        // Reloads the page on any report of rewritten files. If the refused rename still reported
        // one, the reload would cost the unsaved typing and the text check below would fail.
        const QMetaObject::Connection reload = connect(lsp, &LspManager::filesMutated, page.get(),
                                                       [&](const QStringList &) { page->forceReload(); });
        cursorAt(page.get(), 4);
        UiTestKit kit;
        kit.answerNextInputDialog(QStringLiteral("z"));
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::Ok);
        QVERIFY(key(page.get(), Qt::Key_F2));
        // The dialog has closed and the request is out; type before its answer is read.
        cursorAtEnd(page.get());
        // No event loop has run since the request went out, so the answer can't have been handled
        // yet, however fast the server was.
        viewOf(page.get())->insertPlainText(QStringLiteral("//t"));
        QTRY_VERIFY_WITH_TIMEOUT(box->seen, 8000);
        QCOMPARE(box->title, QStringLiteral("Rename"));
        // The refusal names the file that changed, so the user can tell why the rename did not
        // happen.
        QVERIFY2(box->text.contains(QStringLiteral("q.cpp changed")), qPrintable(box->text));
        QCOMPARE(readFile(target), QByteArray("int a;\n"));
        QCOMPARE(page->documentText(), QStringLiteral("int a;\n//t"));
        QVERIFY(page->isDirty());
        disconnect(reload);
    }

    // The keys a visible popup takes, and what goes on to the view.
    void popupKeys_data()
    {
        QTest::addColumn<QString>("popup"); // "completion", "location" or "" for none
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("consumed");
        QTest::addColumn<int>("row");     // the current row after, -1 when the popup is hidden
        QTest::addColumn<QString>("text"); // the page's text after

        const QString start = QStringLiteral("int ab");
        // The completion list holds "abc" and "abd" with the first selected, so Down leads to row
        // 1 and Up stays at 0. Accepting replaces "ab" with "abc".
        QTest::newRow("completion Escape") << "completion" << int(Qt::Key_Escape) << true << -1 << start;
        QTest::newRow("completion Down") << "completion" << int(Qt::Key_Down) << true << 1 << start;
        QTest::newRow("completion Up stops at the top") << "completion" << int(Qt::Key_Up) << true << 0 << start;
        QTest::newRow("completion Tab accepts") << "completion" << int(Qt::Key_Tab) << true << -1 << "int abc";
        QTest::newRow("completion Enter accepts") << "completion" << int(Qt::Key_Enter) << true << -1 << "int abc";
        // The letter is left to the view and the popup stays open. The text does not change
        // because the key helper does not pass the event on.
        QTest::newRow("completion, a letter goes on") << "completion" << int(Qt::Key_A) << false << 0 << start;
        QTest::newRow("location Escape") << "location" << int(Qt::Key_Escape) << true << -1 << start;
        QTest::newRow("location Down") << "location" << int(Qt::Key_Down) << true << 1 << start;
        QTest::newRow("location Up stops at the top") << "location" << int(Qt::Key_Up) << true << 0 << start;
        QTest::newRow("location Enter navigates") << "location" << int(Qt::Key_Enter) << true << -1 << start;
        QTest::newRow("location, a letter goes on") << "location" << int(Qt::Key_A) << false << 0 << start;
        // With no popup open, Escape must not be swallowed, so that others can still react to it.
        QTest::newRow("no popup, Escape goes on") << "" << int(Qt::Key_Escape) << false << -1 << start;
    }

    void popupKeys()
    {
        QFETCH(QString, popup);
        QFETCH(int, code);
        QFETCH(bool, consumed);
        QFETCH(int, row);
        QFETCH(QString, text);
        Workspace ws;
        auto page = openPage(ws.write(QStringLiteral("k.cpp"), "int ab"));
        page->resize(800, 400);
        page->show();
        cursorAtEnd(page.get());
        QSignalSpy nav(page.get(), &FileEditorWidget::navigateRequested);
        // Stays null in the row without a popup, where only the return value, the text and the
        // absence of navigation are checked.
        QListWidget *list = nullptr;
        if (popup == QLatin1String("completion")) {
            page->showCompletionItems({item("abc", "abc"), item("abd", "abd")});
            list = completionPopupOf(page.get());
        } else if (popup == QLatin1String("location")) {
            LspLocation first;
            first.absolutePath = ws.path(QStringLiteral("k.cpp"));
            first.line = 1;
            first.column = 5;
            LspLocation second = first;
            second.line = 2;
            page->showLocationItems({first, second}, QStringLiteral("References"));
            list = locationPopupOf(page.get());
        }
        QCOMPARE(key(page.get(), code), consumed);
        if (list) {
            // A hidden list may still have a current row, so -1 stands for hidden and the row is
            // compared only while the list is visible.
            QCOMPARE(list->isVisible() ? list->currentRow() : -1, row);
        }
        QCOMPARE(page->documentText(), text);
        // Only Enter in the location list may navigate; moving through it, closing it or accepting
        // a completion must not.
        QCOMPARE(nav.size(), popup == QLatin1String("location") && code == Qt::Key_Enter ? 1 : 0);
    }

    // A pointer resting over the text asks for hover there; blank contents hide any tip.
    void hoverAfterRest_data()
    {
        QTest::addColumn<QString>("contents");
        QTest::addColumn<bool>("shows");

        QTest::newRow("contents") << "int alpha" << true;
        // Blanks and line breaks alone count as no contents, so nothing is shown for them.
        QTest::newRow("blank contents") << "  \n " << false;
    }

    void hoverAfterRest()
    {
        QFETCH(QString, contents);
        QFETCH(bool, shows);
        Session s;
        QVERIFY(s.start({{"textDocument/hover", QJsonObject{{"result", QJsonObject{{"contents", contents}}}}}}));
        auto page = s.open(QStringLiteral("v.cpp"), "int alpha;\n");
        CodeEditorView *view = viewOf(page.get());
        QTextCursor over(view->document());
        over.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 6);
        const QPointF at = view->cursorRect(over).center();
        // Puts up a tip beforehand, so that the blank row has something to hide. Without it that
        // row would pass even if the answer were ignored.
        QToolTip::showText(view->mapToGlobal(QPoint(1, 1)), QStringLiteral("earlier tip"), view);
        QMouseEvent move(QEvent::MouseMove, at, view->viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        // The move must go on to the view, which needs it for its own work such as selecting text.
        QVERIFY(!page->eventFilter(view->viewport(), &move));
        // The request is awaited because the page sends it only after the pointer has rested for a
        // while, not on the move itself.
        QTRY_COMPARE_WITH_TIMEOUT(s.fakes.messages("clangd", "textDocument/hover").size(), 1, 5000);
        const QJsonObject position = s.fakes.messages("clangd", "textDocument/hover")
                                         .first().value("params").toObject().value("position").toObject();
        // The expected character comes from the view's own mapping of the same point, so the check
        // does not depend on the font's metrics.
        QCOMPARE(position, (QJsonObject{{"line", 0}, {"character", view->cursorForPosition(at.toPoint()).positionInBlock()}}));
        if (shows)
            QTRY_COMPARE_WITH_TIMEOUT(QToolTip::text(), Qt::convertFromPlainText(contents), 5000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(!QToolTip::isVisible(), 5000);
        QToolTip::hideText();
    }

    // The right-click menu is never under the hover box: opening it closes the box at once.
    void hoverGivesWayToTheContextMenu()
    {
        Session s;
        QVERIFY(s.start({{"textDocument/hover", QJsonObject{{"result", QJsonObject{{"contents", "int alpha"}}}}}}));
        auto page = s.open(QStringLiteral("c.cpp"), "int alpha;\n");
        CodeEditorView *view = viewOf(page.get());
        // Asks for the hover directly, without the pointer's rest, so that a box is surely open
        // before the menu event is sent.
        page->requestHoverAt(1, 6, view->mapToGlobal(QPoint(10, 10)));
        QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), 5000);
        const QPoint at(10, 10);
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
        page->eventFilter(view->viewport(), &menuEvent);
        // Checked without any wait, so a box that went away only after a delay would fail the
        // test.
        QVERIFY(!QToolTip::isVisible());

        QToolTip::hideText();
    }

    void syncBeforeRequest()
    {
        Session s;
        QVERIFY(s.start({{"textDocument/hover", QJsonObject{{"result", QJsonObject{{"contents", "<b>x</b>"}}}}}}));
        auto page = s.open(QStringLiteral("h.cpp"), "int a;\n");
        CodeEditorView *view = viewOf(page.get());
        cursorAtEnd(page.get());
        // Changes the document without telling the server. The page itself has to send the new
        // text before the hover request, or the position would be resolved against old text.
        view->insertPlainText(QStringLiteral("int b;"));
        page->requestHoverAt(1, 5, view->mapToGlobal(QPoint(10, 10)));
        // Ruling: the server's text shows as sent, tags included.
        QTRY_VERIFY_WITH_TIMEOUT(QToolTip::text().contains(QStringLiteral("&lt;b&gt;x&lt;/b&gt;")), 5000);
        const QList<QJsonObject> changes = s.fakes.messages("clangd", "textDocument/didChange");
        QVERIFY(!changes.isEmpty());
        const QJsonArray content = changes.last().value("params").toObject().value("contentChanges").toArray();
        // The last change carries the complete document and not just the typed part, and it
        // includes the line added right before the request.
        QCOMPARE(content.last().toObject().value("text").toString(), QStringLiteral("int a;\nint b;"));
        QToolTip::hideText();
    }

    void answerAfterCloseDoesNothing()
    {
        Session s;
        QVERIFY(s.start({{"textDocument/definition",
                          QJsonObject{{"delay_ms", 300}, {"result", QJsonArray{loc(QStringLiteral("/tmp/x.cpp"), 0, 0)}}}}}));
        auto page = s.open(QStringLiteral("c.cpp"), "int a;\n");
        page->goToDefinition();
        // The page may be destroyed only when the request is on its way; otherwise there would be
        // no late answer to test.
        QTRY_COMPARE_WITH_TIMEOUT(s.fakes.messages("clangd", "textDocument/definition").size(), 1, 5000);
        page.reset();
        // Waits twice the scripted delay of 300 ms, so that the answer arrives while the test is
        // still running. There is no check after it: the test passes if handling an answer for a
        // destroyed page does not crash.
        QTest::qWait(600);
    }
};

VORLIX_UI_TEST_MAIN(TestEditorLsp)
#include "tst_editor_lsp.moc"
