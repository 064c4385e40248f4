#include "support/ChatTestServices.h"
#include "ChatTurnKit.h"

#include "support/TestSupport.h"

namespace {

bool xdotool(const QStringList &args)
{
    return TestSupport::runProcess(QStringLiteral("xdotool"), args, {}, 10000).exitCode == 0;
}

} // namespace

// Typing a mention into a shown page under a real window manager.
class TestChatMentionsX11 : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!UiTestKit::requireX11())
            return;
        QString error;
        QVERIFY2(m_kit.start(&error), qPrintable(error));
        UiTestKit::settings()->setPreference(QStringLiteral("agent_autocomplete"), true);
    }

    void typeChooseAndInsert()
    {
        if (!UiTestKit::requireX11())
            return;
        QVERIFY(QDir().mkpath(m_kit.root() + "/src") && QDir().mkpath(m_kit.root() + "/lib"));
        QVERIFY(ChatTurnKit::writeFile(m_kit.root() + "/src/a.cpp", "a"));
        QVERIFY(ChatTurnKit::writeFile(m_kit.root() + "/lib/b.cpp", "b"));
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        page.resize(800, 600);
        page.move(40, 40);
        page.show();
        QVERIFY(UiTestKit::waitExposed(&page));
        MentionPopup *popup = ChatTurnKit::attachMentionPopup(a);
        // As the page's own popup is wired: a chosen entry goes to the page.
        QObject::connect(popup, &MentionPopup::entryActivated, &page,
                         [&a](const MentionEntry &entry) { a.applyMentionEntry(entry); });
        // The page walks the workspace for its own index once it is built; let that walk land
        // before the index is set, or its result would replace it while the test types.
        QTRY_VERIFY(a.mentionIndex().contains(QStringLiteral("src/a.cpp")));
        a.mentionIndex() = QStringList{"src/", "src/a.cpp", "lib/b.cpp"};
        page.activateWindow();
        a.promptEdit()->setFocus();
        QTRY_VERIFY(a.promptEdit()->hasFocus());

        QVERIFY(xdotool({"type", "--delay", "30", "@sr"}));
        QTRY_COMPARE(a.promptEdit()->toPlainText(), QStringLiteral("@sr"));
        QTRY_VERIFY(popup->isOpen());
        QVERIFY(a.promptEdit()->hasFocus());
        QCOMPARE(popup->currentEntry().label, QStringLiteral("src/"));

        QVERIFY(xdotool({"key", "Down", "Return"}));
        QTRY_COMPARE(a.promptEdit()->toPlainText(), QStringLiteral("@src/a.cpp "));
        QVERIFY(!popup->isOpen());
        QCOMPARE(a.promptEdit()->textCursor().position(), 11);
        // Return chose the entry; nothing was sent.
        QVERIFY(a.activeTaskId().isEmpty());
    }

private:
    ChatTurnKit m_kit;
};

VORLIX_UI_TEST_MAIN(TestChatMentionsX11)
#include "tst_chatmentions_x11.moc"
