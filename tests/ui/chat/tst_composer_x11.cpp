/*
 * Drives the chat page's composer with real X11 input sent by xdotool, and checks its hover and
 * focus flags, the growth of the prompt and the model shortcut. Input reaches the page through the
 * X server some time after the command returns, so results are polled with the QTRY macros before
 * anything is compared directly. One kit is started for the whole run and reset after each test,
 * while init puts back the settings a test may have changed. Pages live on the stack of their test
 * and must be exposed before input is sent.
 */
#include "support/ChatTestServices.h"
#include "ChatTurnKit.h"

#include "model/ModelCatalog.h"
#include "model/ModelSelection.h"
#include "support/TestSupport.h"

namespace {

bool xdotool(const QStringList &args)
{
    // An exit code of 0 counts as success. It says that the command ran, not that the page has
    // handled the event.
    return TestSupport::runProcess(QStringLiteral("xdotool"), args, {}, 10000).exitCode == 0;
}

bool pointerTo(const QPoint &global)
{
    // With --sync xdotool waits until the pointer has moved before it returns, so a click sent
    // next lands at the new place.
    return xdotool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())});
}

QPoint centreOf(QWidget *w)
{
    return w->mapToGlobal(w->rect().center());
}

} // namespace

// The composer shell's states and the prompt under a real pointer and keyboard.
class TestComposerX11 : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The return ends just this function, so each test asks again before it builds a page.
        if (!UiTestKit::requireX11())
            return;
        QString error;
        QVERIFY2(m_kit.start(&error), qPrintable(error));
    }

    void init()
    {
        if (!UiTestKit::requireX11())
            return;
        // The shortcut test stores another model, and it also expects to start from model-a.
        UiTestKit::settings()->setAiModel(QStringLiteral("model-a"));
        UiTestKit::settings()->setPreference(QStringLiteral("enabled_models"), QStringList());
    }

    void cleanup() { m_kit.reset(); }

    void pointerHoversTheShell()
    {
        if (!UiTestKit::requireX11())
            return;
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        page.resize(800, 600);
        page.move(40, 40);
        page.show();
        QVERIFY(UiTestKit::waitExposed(&page));
        QWidget *shell = a.widget(QStringLiteral("composerShell"));
        QTRY_VERIFY(shell->isVisible() && shell->height() > 0);
        // The pointer may already rest over the shell, so it is parked over the transcript first
        // and the hover that follows is a real change.
        QVERIFY(pointerTo(a.transcriptArea()->mapToGlobal(QPoint(20, 20))));
        QTRY_VERIFY(!shell->property("hovered").toBool());

        QVERIFY(pointerTo(centreOf(shell)));
        QTRY_COMPARE(shell->property("hovered").toString(), QStringLiteral("true"));
        // Over a child of the shell it stays hovered.
        QVERIFY(pointerTo(centreOf(a.promptEdit())));
        // The flag is already true here, so a comparison made at once could pass before a wrong
        // leave event arrived.
        QTest::qWait(50);
        QCOMPARE(shell->property("hovered").toString(), QStringLiteral("true"));

        QVERIFY(pointerTo(a.transcriptArea()->mapToGlobal(QPoint(20, 20))));
        QTRY_COMPARE(shell->property("hovered").toString(), QStringLiteral("false"));
    }

    void clickFocusesAndTypingGrows()
    {
        if (!UiTestKit::requireX11())
            return;
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        page.resize(800, 640);
        page.move(40, 40);
        page.show();
        QVERIFY(UiTestKit::waitExposed(&page));
        page.activateWindow();
        QWidget *shell = a.widget(QStringLiteral("composerShell"));
        // Focus starts elsewhere, so the flag seen after the click was set by the click.
        a.widget(QStringLiteral("sendButton"))->setFocus();
        QTRY_VERIFY(!shell->property("focused").toBool());

        QVERIFY(pointerTo(centreOf(a.promptEdit())));
        QVERIFY(xdotool({"click", "1"}));
        QTRY_VERIFY(a.promptEdit()->hasFocus());
        QCOMPARE(shell->property("focused").toString(), QStringLiteral("true"));

        int last = a.promptEdit()->height();
        for (int line = 1; line <= 6; ++line) {
            // Shift+Return adds a block to the prompt. The empty task id checked after the loop
            // shows that none of these keys started a task.
            if (line > 1)
                QVERIFY(xdotool({"key", "shift+Return"}));
            QVERIFY(xdotool({"type", "--delay", "10", QStringLiteral("line %1").arg(line)}));
            QTRY_COMPARE(a.promptEdit()->document()->blockCount(), line);
            QTRY_VERIFY2(a.promptEdit()->height() > last || line == 1,
                         qPrintable(QStringLiteral("line %1: %2").arg(line).arg(a.promptEdit()->height())));
            last = a.promptEdit()->height();
        }
        QVERIFY(a.activeTaskId().isEmpty());

        // Focus leaving the prompt clears the flag.
        a.widget(QStringLiteral("sendButton"))->setFocus();
        QTRY_COMPARE(shell->property("focused").toString(), QStringLiteral("false"));
    }

    void ctrlSlashCyclesTheModel()
    {
        if (!UiTestKit::requireX11())
            return;
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        page.resize(900, 600);
        page.move(40, 40);
        page.show();
        QVERIFY(UiTestKit::waitExposed(&page));
        page.activateWindow();
        a.promptEdit()->setFocus();
        QTRY_VERIFY(a.promptEdit()->hasFocus());
        const QString before = a.modelTrigger()->text();
        QCOMPARE(a.selectedModelId(), QStringLiteral("model-a"));
        // The page's catalogue request has been answered: the list stays as it is now.
        QTRY_VERIFY(!ModelCatalog::instance()->models().isEmpty());
        // The expected model is worked out before the key press, one step on from model-a, with an
        // empty enabled list as init stored it.
        const QString next = ModelSelection::cycleModel(
            QStringLiteral("model-a"), ModelCatalog::instance()->enabledModels({}), 1);
        QVERIFY(xdotool({"key", "ctrl+slash"}));
        QTRY_VERIFY(a.modelTrigger()->text() != before);
        QCOMPARE(a.selectedModelId(), next);
        QCOMPARE(UiTestKit::settings()->aiModel(), next);
        // The slash of the shortcut must not end up in the prompt as text.
        QCOMPARE(a.promptEdit()->toPlainText(), QString());
    }

private:
    ChatTurnKit m_kit;
};

VORLIX_UI_TEST_MAIN(TestComposerX11)
#include "tst_composer_x11.moc"
