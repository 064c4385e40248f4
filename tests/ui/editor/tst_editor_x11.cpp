// Real input on the editor page: typed keys mark it dirty; a mouse drag over a line shows
// the selection tool bar beside the selection, and Ask hands that line to the composer.

#include "EditorTestKit.h"

#include "core/EventBus.h"

#include <QTextBlock>
#include <QToolButton>

using namespace EditorTestKit;

// Both tests open a page on a file in a temporary workspace, show it, and drive it with xdotool,
// so keys and clicks take the same route as a user's. Page state is polled after the input,
// because the events reach the application through its event loop.
class TestEditorX11 : public QObject
{
    Q_OBJECT

private slots:
    void typingMarksDirty()
    {
        if (!UiTestKit::requireX11())
            return;
        Workspace ws;
        auto page = openPage(ws.write(QStringLiteral("t.txt"), "hello\n"));
        page->resize(500, 300);
        page->show();
        QVERIFY(UiTestKit::waitExposed(page.get()));
        page->activateWindow();
        viewOf(page.get())->setFocus();
        // xdotool types into whichever window holds the focus, so typing must wait until the view
        // has it.
        QTRY_VERIFY_WITH_TIMEOUT(viewOf(page.get())->hasFocus(), 5000);
        // Checked before typing, so that the dirty flag at the end can come from the keys alone
        // and not from loading the file.
        QVERIFY(!page->isDirty());
        QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                         QStringLiteral("abc")}));
        QTRY_VERIFY_WITH_TIMEOUT(page->documentText().contains(QStringLiteral("abc")), 5000);
        QVERIFY(page->isDirty());
    }

    void dragShowsToolbarAndAskPublishesLine()
    {
        if (!UiTestKit::requireX11())
            return;
        Workspace ws;
        auto page = openPage(ws.write(QStringLiteral("d.cpp"), "first line\nint answer = 42;\nlast\n"));
        page->resize(600, 300);
        page->show();
        QVERIFY(UiTestKit::waitExposed(page.get()));
        page->activateWindow();
        CodeEditorView *view = viewOf(page.get());
        // Block numbers start at 0, so block 1 is the line "int answer = 42;". The two cursors
        // mark its ends, and EndOfBlock stops before the line break.
        const QTextBlock line = view->document()->findBlockByNumber(1);
        QTextCursor start(line);
        QTextCursor end(line);
        end.movePosition(QTextCursor::EndOfBlock);
        const QRect from = view->cursorRect(start);
        const QRect to = view->cursorRect(end);
        // cursorRect gives viewport coordinates, so the viewport does the mapping to the screen.
        QVERIFY(moveTo(view->viewport()->mapToGlobal(QPoint(from.left() + 1, from.center().y()))));
        QVERIFY(xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
        QTest::qWait(50);
        // Releasing 40 pixels beyond the last character, at the height of the same line, takes in
        // the whole line without its line break.
        QVERIFY(moveTo(view->viewport()->mapToGlobal(QPoint(to.left() + 40, to.center().y()))));
        QTest::qWait(50);
        QVERIFY(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
        QTRY_COMPARE_WITH_TIMEOUT(view->textCursor().selectedText(), QStringLiteral("int answer = 42;"), 5000);

        auto *bar = page->findChild<QWidget *>(QStringLiteral("editorSelectionToolbar"));
        QTRY_VERIFY_WITH_TIMEOUT(bar->isVisible(), 5000);
        // Beside the selection: within a few lines of it, to the right of where it began.
        const QPoint lineInPage = view->viewport()->mapTo(page.get(), from.topLeft());
        QVERIFY2(qAbs(bar->geometry().bottom() - lineInPage.y()) < 3 * from.height(),
                 qPrintable(QStringLiteral("bar %1 line %2").arg(bar->geometry().bottom()).arg(lineInPage.y())));
        QVERIFY(bar->geometry().left() > lineInPage.x());

        QToolButton *ask = nullptr;
        for (QToolButton *button : bar->findChildren<QToolButton *>()) {
            if (button->text() == QLatin1String("Ask"))
                ask = button;
        }
        QVERIFY(ask);
        // The spy is connected before the click, so an event published at once is recorded too.
        QSignalSpy published(UiTestKit::app()->eventBus(), &EventBus::eventPublished);
        QVERIFY(moveTo(ask->mapToGlobal(ask->rect().center())));
        QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
        QString prompt;
        // Waits up to 200 times 20 ms, about four seconds. Each round goes through the whole spy
        // again and skips events of other types; a prompt still empty at the end fails the
        // comparison below.
        for (int i = 0; i < 200 && prompt.isEmpty(); ++i) {
            QTest::qWait(20);
            for (const QList<QVariant> &args : published) {
                const BusEvent event = args.at(0).value<BusEvent>();
                if (event.type == QLatin1String("composer.prefill"))
                    prompt = event.payload.value(QStringLiteral("text")).toString();
            }
        }
        QCOMPARE(prompt, QStringLiteral("Explain this code:\n```\nint answer = 42;\n```"));
    }
};

VORLIX_UI_TEST_MAIN(TestEditorX11)
#include "tst_editor_x11.moc"
