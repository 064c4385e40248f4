// Real keys on the editor page: Ctrl+F opens the find bar and Return finds what was typed,
// Ctrl+S saves, and Ctrl+Space shows the fake server's completion, which Tab inserts.

#include "EditorTestKit.h"

#include "../../lsp/LspFakeServers.h"
#include "lsp/LspManager.h"

#include <QJsonArray>
#include <QLineEdit>
#include <QListWidget>

using namespace EditorTestKit;

namespace {

// Takes key names such as "ctrl+f" or "Return", while typeText() sends the characters of a string.
// The delay is in milliseconds.
bool keys(const QString &sequence)
{
    return xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("40"), sequence});
}

bool typeText(const QString &text)
{
    return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text});
}

// The keys go to whatever has the keyboard focus, so this must succeed before any are sent. It
// returns false if the window is not exposed or the view has no focus within 5 seconds.
bool focusView(FileEditorWidget *page)
{
    page->resize(700, 400);
    page->show();
    if (!UiTestKit::waitExposed(page))
        return false;
    page->activateWindow();
    viewOf(page)->setFocus();
    return QTest::qWaitFor([&] { return viewOf(page)->hasFocus(); }, 5000);
}

} // namespace

// The keys travel through the X server and arrive some time after the call that sent them. Their
// effects are therefore waited for with a time limit before the next step relies on them.
class TestEditorKeysX11 : public QObject
{
    Q_OBJECT

private slots:
    void findTypedTextWithReturn()
    {
        if (!UiTestKit::requireX11())
            return;
        Workspace ws;
        auto page = openPage(ws.write(QStringLiteral("f.txt"), "alpha beta gamma\n"));
        QVERIFY(focusView(page.get()));
        QVERIFY(keys(QStringLiteral("ctrl+f")));
        QWidget *bar = page->findChild<QWidget *>(QStringLiteral("editorFindBar"));
        QTRY_VERIFY_WITH_TIMEOUT(bar->isVisible(), 5000);
        QLineEdit *field = bar->findChildren<QLineEdit *>().at(0);
        // Typing before the field has the focus would send the first letters into the document.
        QTRY_VERIFY_WITH_TIMEOUT(field->hasFocus(), 5000);
        QVERIFY(typeText(QStringLiteral("beta")));
        QTRY_COMPARE_WITH_TIMEOUT(field->text(), QStringLiteral("beta"), 5000);
        QVERIFY(keys(QStringLiteral("Return")));
        QTRY_COMPARE_WITH_TIMEOUT(viewOf(page.get())->textCursor().selectedText(), QStringLiteral("beta"), 5000);
        // "alpha " is six characters long, so the match starts at 6.
        QCOMPARE(viewOf(page.get())->textCursor().selectionStart(), 6);
    }

    void ctrlSSaves()
    {
        if (!UiTestKit::requireX11())
            return;
        Workspace ws;
        const QString path = ws.write(QStringLiteral("s.txt"), "one\n");
        auto page = openPage(path);
        QVERIFY(focusView(page.get()));
        QVERIFY(typeText(QStringLiteral("x")));
        QTRY_VERIFY_WITH_TIMEOUT(page->isDirty(), 5000);
        // Created before the shortcut is sent, so the signal cannot slip past it.
        QSignalSpy saved(page.get(), &FileEditorWidget::saved);
        QVERIFY(keys(QStringLiteral("ctrl+s")));
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, 8000);
        QVERIFY(!page->isDirty());
        // The original "one\n" contains no x, so finding one in the file shows that the typed text
        // was written.
        QVERIFY(readFile(path).contains("x"));
    }

    void completionWithTab()
    {
        if (!UiTestKit::requireX11())
            return;
        // Remembered before the fake server is installed, so that it can be put back once the fake
        // is running.
        const QByteArray systemPath = qgetenv("PATH");
        LspFakeServers fakes;
        const QJsonObject answer{{"result", QJsonObject{{"isIncomplete", false},
                                                        {"items", QJsonArray{QJsonObject{{"label", "printf"}}}}}}};
        // The fake goes in under the name "clangd" and answers a completion request with the
        // single item "printf".
        QVERIFY(fakes.install(QStringLiteral("clangd"), {{"on", QJsonObject{{"textDocument/completion", answer}}}}));
        LspManager *lsp = UiTestKit::app()->lspManager();
        // Turned off before the workspace is made, leaving the explicit restartForWorkspace()
        // below to start the server.
        lsp->setRestartOnWorkspaceChange(false);
        Workspace ws;
        const QString path = ws.write(QStringLiteral("c.cpp"), "int pri");
        lsp->restartForWorkspace();
        QVERIFY(QTest::qWaitFor([&] { return lsp->hasReadyClientForPath(path); }, 8000));
        // The fake is running; the input tool lives on the usual PATH.
        qputenv("PATH", systemPath);
        auto page = openPage(path);
        lsp->documentOpened(path, page->documentText());
        QVERIFY(focusView(page.get()));
        // Completion works from the text before the cursor, so the cursor has to stand behind
        // "pri".
        viewOf(page.get())->moveCursor(QTextCursor::End);
        QVERIFY(keys(QStringLiteral("ctrl+space")));
        QListWidget *popup = nullptr;
        // The popup is recognised by its maximum height alone. If the page changes that height,
        // the pointer stays null and the check below stops the test.
        for (QListWidget *list : page->findChildren<QListWidget *>())
            if (list->maximumHeight() == 220)
                popup = list;
        QVERIFY(popup);
        QTRY_VERIFY_WITH_TIMEOUT(popup->isVisible(), 8000);
        QCOMPARE(popup->item(0)->text(), QStringLiteral("printf"));
        QVERIFY(keys(QStringLiteral("Tab")));
        // Tab must replace the typed "pri" and not add to it, or the text would read "int
        // priprintf".
        QTRY_COMPARE_WITH_TIMEOUT(page->documentText(), QStringLiteral("int printf"), 5000);
        QVERIFY(!popup->isVisible());
    }
};

VORLIX_UI_TEST_MAIN(TestEditorKeysX11)
#include "tst_editor_keys_x11.moc"
