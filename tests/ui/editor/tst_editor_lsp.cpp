// Language-server help on the editor page against the scripted fake server: completion gates,
// rows and sizes, accepting (typed start replaced, Python import, word-by-word), locations,
// the document sync before each request, and answers that arrive after the page closed.

#include "EditorTestKit.h"

#include "../../lsp/LspFakeServers.h"
#include "lsp/LspManager.h"
#include "settings/AppSettings.h"

#include <QJsonArray>
#include <QKeyEvent>
#include <QListWidget>
#include <QToolTip>

using namespace EditorTestKit;

namespace {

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
    LspFakeServers fakes;
    std::unique_ptr<Workspace> ws;

    bool start(const QJsonObject &handlers)
    {
        if (!fakes.install(QStringLiteral("clangd"), {{"on", handlers}}))
            return false;
        ws = std::make_unique<Workspace>();
        LspManager *lsp = UiTestKit::app()->lspManager();
        lsp->restartForWorkspace();
        const QString probe = ws->path(QStringLiteral("probe.cpp"));
        const bool ready = QTest::qWaitFor([&] { return lsp->hasReadyClientForPath(probe); }, 8000);
        if (!ready)
            qWarning() << "language servers:" << lsp->statusText();
        return ready;
    }
    std::unique_ptr<FileEditorWidget> open(const QString &name, const QByteArray &text)
    {
        auto page = openPage(ws->write(name, text));
        page->resize(800, 400);
        page->show();
        UiTestKit::app()->lspManager()->documentOpened(page->path(), page->documentText());
        return page;
    }
};

QListWidget *completionPopupOf(FileEditorWidget *page)
{
    for (QListWidget *list : page->findChildren<QListWidget *>())
        if (list->maximumHeight() == 220)
            return list;
    return nullptr;
}

QListWidget *locationPopupOf(FileEditorWidget *page)
{
    for (QListWidget *list : page->findChildren<QListWidget *>())
        if (list->maximumHeight() == 260)
            return list;
    return nullptr;
}

bool key(FileEditorWidget *page, int code, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, code, mods);
    return page->eventFilter(viewOf(page), &press);
}

void cursorAtEnd(FileEditorWidget *page)
{
    CodeEditorView *view = viewOf(page);
    QTextCursor c = view->textCursor();
    c.movePosition(QTextCursor::End);
    view->setTextCursor(c);
}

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

class ShowCounter : public QObject
{
public:
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            ++count;
        return false;
    }
};

} // namespace

class TestEditorLsp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Each test restarts the servers itself, once its fakes are in place.
        UiTestKit::app()->lspManager()->setRestartOnWorkspaceChange(false);
    }

    void cleanup()
    {
        AppSettings *settings = UiTestKit::app()->settings();
        settings->setPreference(QStringLiteral("tab_enabled"), true);
        settings->setPreference(QStringLiteral("tab_ignored_files"), QStringList());
        settings->setPreference(QStringLiteral("tab_disabled_languages"), QStringList());
        settings->setPreference(QStringLiteral("tab_suggestions_while_commenting"), true);
    }

    void completionGates_data()
    {
        QTest::addColumn<QString>("pref");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("asks");

        QTest::newRow("defaults ask") << "" << QVariant() << QByteArray("int a;\n") << true;
        QTest::newRow("tab_enabled off") << "tab_enabled" << QVariant(false) << QByteArray("int a;\n") << false;
        QTest::newRow("ignored glob") << "tab_ignored_files" << QVariant(QStringList{"*.cpp"})
                                      << QByteArray("int a;\n") << false;
        QTest::newRow("disabled suffix") << "tab_disabled_languages" << QVariant(QStringList{"cpp"})
                                         << QByteArray("int a;\n") << false;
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
        if (!pref.isEmpty())
            UiTestKit::app()->settings()->setPreference(pref, value);
        auto page = s.open(QStringLiteral("g.cpp"), text);
        cursorAtEnd(page.get());
        QVERIFY(key(page.get(), Qt::Key_Space, Qt::ControlModifier));
        QListWidget *popup = completionPopupOf(page.get());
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
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        QList<LspCompletionItem> items;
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
        QCOMPARE(popup->height(), qMin(220, popup->sizeHintForRow(0) * rows + 8));
        const int viewWidth = viewOf(page.get())->width();
        QCOMPARE(viewWidth > 961, wide);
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
        QCOMPARE(page->documentText(), QStringLiteral("int printf"));
        QVERIFY(page->isDirty());
        QCOMPARE(changed.size(), 1);
        QVERIFY(!completionPopupOf(page.get())->isVisible());
    }

    void pythonImportIsOneUndoStep()
    {
        Workspace ws;
        auto page = openPage(ws.write(QStringLiteral("m.py"), "x = pa"));
        page->show();
        cursorAtEnd(page.get());
        page->showCompletionItems({item(QStringLiteral("path"), QStringLiteral("path"), QString(), QString(),
                                        QStringLiteral("from os import path"))});
        QVERIFY(key(page.get(), Qt::Key_Return));
        QCOMPARE(page->documentText(), QStringLiteral("from os import path\nx = path"));
        viewOf(page.get())->undo();
        QCOMPARE(page->documentText(), QStringLiteral("x = pa"));
    }

    void partialAccept_data()
    {
        QTest::addColumn<QString>("insert");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("stillOpen");
        QTest::newRow("first word and its space") << "a b c" << "> a " << true;
        QTest::newRow("no space inserts all and closes") << "abc" << "> abc" << false;
    }

    void partialAccept()
    {
        QFETCH(QString, insert);
        QFETCH(QString, expected);
        QFETCH(bool, stillOpen);
        Workspace ws;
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

        QVERIFY(key(page.get(), Qt::Key_F12));
        QTRY_COMPARE_WITH_TIMEOUT(nav.size(), 1, 5000);
        QCOMPARE(nav.first().at(0).toString(), b);
        QCOMPARE(nav.first().at(1).toInt(), 5);
        QCOMPARE(nav.first().at(2).toInt(), 3);
        QVERIFY(!popup->isVisible());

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

        QVERIFY(key(page.get(), Qt::Key_F12, Qt::ShiftModifier));
        QTRY_VERIFY_WITH_TIMEOUT(popup->isVisible(), 5000);
        QCOMPARE(popup->count(), 1);
        QCOMPARE(nav.size(), 2);
    }

    void syncBeforeRequest()
    {
        Session s;
        QVERIFY(s.start({{"textDocument/hover", QJsonObject{{"result", QJsonObject{{"contents", "<b>x</b>"}}}}}}));
        auto page = s.open(QStringLiteral("h.cpp"), "int a;\n");
        CodeEditorView *view = viewOf(page.get());
        cursorAtEnd(page.get());
        view->insertPlainText(QStringLiteral("int b;"));
        page->requestHoverAt(1, 5, view->mapToGlobal(QPoint(10, 10)));
        // Ruling: the server's text shows as sent, tags included.
        QTRY_VERIFY_WITH_TIMEOUT(QToolTip::text().contains(QStringLiteral("&lt;b&gt;x&lt;/b&gt;")), 5000);
        const QList<QJsonObject> changes = s.fakes.messages("clangd", "textDocument/didChange");
        QVERIFY(!changes.isEmpty());
        const QJsonArray content = changes.last().value("params").toObject().value("contentChanges").toArray();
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
        QTRY_COMPARE_WITH_TIMEOUT(s.fakes.messages("clangd", "textDocument/definition").size(), 1, 5000);
        page.reset();
        QTest::qWait(600);
    }
};

VORLIX_UI_TEST_MAIN(TestEditorLsp)
#include "tst_editor_lsp.moc"
