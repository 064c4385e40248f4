/*
 * Checks what a chat page shows around its transcript: the banner, the send button, the model
 * controls, the text size, the density and the title. init() puts the account, the workspace and
 * the shared settings into a known state, and each test then changes the one or two inputs it is
 * about. Some tests call a refresh method and read the widgets; others change a setting, a title
 * or the running tasks and expect the page to follow by itself. The pages are never shown, so
 * visibility is read through isHidden() rather than isVisible().
 */
#include "support/ChatTestServices.h"
#include "ChatTurnKit.h"

#include "account/SessionManager.h"

#include <QSignalBlocker>

namespace {

// Kept as constants because the rows of banner_data() repeat them, and the comparison is exact: a
// change of wording in the page has to be made here as well.
const char kSignIn[] = "Sign in to use cloud agents.";
const char kOpenFolder[] = "Open a folder before sending — the agent works inside your workspace.";

// Finds a widget by the page's member name, such as "bannerLabel". The cast gives null if that
// member is not a QLabel, and the callers use the result without checking it.
QLabel *label(ChatPageTestAccess &a, const char *member)
{
    return qobject_cast<QLabel *>(a.widget(QString::fromLatin1(member)));
}

} // namespace

class TestChatChrome : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_kit.start(&error), qPrintable(error));
    }

    void init()
    {
        m_kit.reset();
        ChatTurnKit::signIn();
        // banner() closes the workspace and reopens it in its last lines. If a check fails in
        // between, the reopening is skipped, and this line makes up for it before the next test.
        if (!ChatTurnKit::workspace()->isOpen())
            QVERIFY(m_kit.openWorkspace());
        // These settings are shared by all tests in the run. Without the reset, a scale of 3.0 or
        // the "auto" model from one row would carry over into the next.
        AppSettings *settings = UiTestKit::settings();
        settings->setAiModel(QStringLiteral("model-a"));
        settings->setPreference(QStringLiteral("text_size_scale"), 1.0);
        settings->setPreference(QStringLiteral("plan_text_size_scale"), 1.0);
        settings->setPreference(QStringLiteral("conversation_density"), QStringLiteral("default"));
        settings->setPreference(QStringLiteral("editor_conversation_density"), QStringLiteral("default"));
    }

    void cleanup()
    {
        // Tasks bound by capacity() would otherwise still count as running in the tests that
        // follow.
        for (const QString &id : std::as_const(m_bound))
            ChatTurnKit::sessions()->clearTask(id);
        m_bound.clear();
        m_kit.reset();
    }

    void banner_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("workspaceOpen");
        QTest::addColumn<QString>("text");
        // Both problems exist in this row, but there is one banner, so the row fixes the priority:
        // sign-in is asked for before the folder.
        QTest::newRow("signed out, no workspace: sign-in wins") << false << false << kSignIn;
        QTest::newRow("signed out, workspace open") << false << true << kSignIn;
        QTest::newRow("signed in, no workspace") << true << false << kOpenFolder;
        QTest::newRow("signed in, workspace open") << true << true << "";
    }

    void banner()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, workspaceOpen);
        QFETCH(QString, text);
        if (!signedIn)
            UiTestKit::settings()->clearSession();
        if (!workspaceOpen)
            QVERIFY(m_kit.closeWorkspace());
        // Confirms the setup itself, so a wrong banner below cannot be blamed on a session that
        // was not really cleared.
        QCOMPARE(UiTestKit::app()->sessionManager()->isLoggedIn(), signedIn);
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        a.refreshChrome();
        QCOMPARE(label(a, "bannerLabel")->text(), text);
        // The label is hidden exactly when there is no text, so an empty banner takes up no space.
        QCOMPARE(!a.widget(QStringLiteral("bannerLabel"))->isHidden(), !text.isEmpty());
        QVERIFY(a.widget(QStringLiteral("statusPill"))->isHidden());
        if (!workspaceOpen)
            QVERIFY(m_kit.openWorkspace());
    }

    void capacity()
    {
        // Eight is the limit that the banner names. The tasks belong to other conversations, so
        // the page under test is idle and still blocked.
        for (int i = 0; i < 8; ++i) {
            const QString other = ChatTurnKit::newConversation(QStringLiteral("Other %1").arg(i));
            ChatTurnKit::sessions()->bindTask(other, QStringLiteral("task-other-%1").arg(i));
            m_bound << other;
        }
        QVERIFY(ChatTurnKit::sessions()->atCapacity());
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        // With text in the prompt, an empty message cannot be why the send button is disabled;
        // only the limit is left.
        a.promptEdit()->setPlainText(QStringLiteral("hello"));
        a.refreshChrome();
        QCOMPARE(label(a, "bannerLabel")->text(),
                 QStringLiteral("Too many agents are running at once (max 8). Wait for one to finish."));
        QVERIFY(!a.widget(QStringLiteral("bannerLabel"))->isHidden());
        QVERIFY(!a.widget(QStringLiteral("sendButton"))->isEnabled());

        // A page with its own turn running does not show the limit banner. It comes back once the
        // turn ends, because the other eight tasks are still bound.
        a.setBusy(true);
        QVERIFY(a.widget(QStringLiteral("bannerLabel"))->isHidden());
        a.setBusy(false);
        QVERIFY(!a.widget(QStringLiteral("bannerLabel"))->isHidden());

        // One run ends elsewhere: the page follows the running count.
        ChatTurnKit::sessions()->clearTask(m_bound.takeLast());
        QCOMPARE(label(a, "bannerLabel")->text(), QString());
        QVERIFY(a.widget(QStringLiteral("bannerLabel"))->isHidden());
        QVERIFY(a.widget(QStringLiteral("sendButton"))->isEnabled());
    }

    void sendFollowsContent_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("attachment");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("nothing") << "" << false << false;
        // Spaces and line breaks alone count as nothing to send.
        QTest::newRow("blank text") << "  \n " << false << false;
        QTest::newRow("text") << "hello" << false << true;
        QTest::newRow("attachment alone") << "" << true << true;
    }

    void sendFollowsContent()
    {
        QFETCH(QString, text);
        QFETCH(bool, attachment);
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        a.promptEdit()->setPlainText(text);
        // Added straight to the page's list, which bypasses attachFile(), so refreshChrome() has
        // to be called before the button is read. The file does not need to exist for this.
        if (attachment)
            a.attachments() << QDir(m_kit.root()).filePath(QStringLiteral("notes.txt"));
        a.refreshChrome();
        QTEST(a.widget(QStringLiteral("sendButton"))->isEnabled(), "enabled");
        // The prompt stays editable even when there is nothing to send, or the user could never
        // type the first character.
        QVERIFY(a.promptEdit()->isEnabled());
    }

    void controlsFollowBusyAndModel_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("controls");
        // The fast button needs two things at once: an idle page and a specific model. Only the
        // first of the four rows has both, since "auto" rules it out even when idle.
        QTest::addColumn<bool>("fast");
        QTest::newRow("idle, model") << false << "model-a" << true << true;
        QTest::newRow("busy, model") << true << "model-a" << false << false;
        QTest::newRow("idle, auto") << false << "auto" << true << false;
        QTest::newRow("busy, auto") << true << "auto" << false << false;
    }

    void controlsFollowBusyAndModel()
    {
        QFETCH(bool, busy);
        QFETCH(QString, model);
        QFETCH(bool, controls);
        QFETCH(bool, fast);
        UiTestKit::settings()->setAiModel(model);
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        a.applySelectedModel(model);
        a.setBusy(busy);
        // The member name is passed as the failure message, so a failing row tells which of the
        // three controls was wrong.
        for (const char *member : {"modelTrigger", "effortCombo", "modeCombo"})
            QVERIFY2(a.widget(QString::fromLatin1(member))->isEnabled() == controls, member);
        QCOMPARE(a.fastButton()->isEnabled(), fast);
        QVERIFY(a.promptEdit()->isEnabled());
        // A model change while busy keeps them disabled.
        a.refreshComposerModelControls();
        QCOMPARE(a.effortCombo()->isEnabled(), controls);
        QCOMPARE(a.fastButton()->isEnabled(), fast);
        a.setBusy(false);
    }

    void textSize_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<double>("textScale");
        QTest::addColumn<double>("planScale");
        // The expected sizes are 11 points times the scale, after the scale is limited to 0.8 to
        // 1.6: 3.0 becomes 1.6 and gives 17.6, 0.5 becomes 0.8 and gives 8.8, and 1.2 gives 13.2.
        QTest::addColumn<double>("points");
        QTest::newRow("3.0 clamps to 1.6") << "agent" << 3.0 << 1.0 << 17.6;
        QTest::newRow("0.5 clamps to 0.8") << "agent" << 0.5 << 1.0 << 8.8;
        QTest::newRow("1.2") << "agent" << 1.2 << 1.0 << 13.2;
        QTest::newRow("plan mode takes the plan scale") << "plan" << 1.0 << 1.5 << 16.5;
        QTest::newRow("plan scale is clamped too") << "plan" << 1.0 << 3.0 << 17.6;
        // The plan scale of 1.5 would give 16.5 here, so the row fails if ask mode ever picks the
        // wrong preference.
        QTest::newRow("ask mode takes the text scale") << "ask" << 1.2 << 1.5 << 13.2;
    }

    void textSize()
    {
        QFETCH(QString, mode);
        QFETCH(double, textScale);
        QFETCH(double, planScale);
        QFETCH(double, points);
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        {
            // Blocks the combo's signals, so choosing the mode does not run whatever is connected
            // to it. The size then comes from the applyConversationChrome() call below.
            const QSignalBlocker blocker(a.modeCombo());
            a.modeCombo()->setCurrentIndex(a.modeCombo()->findData(mode));
        }
        AppSettings *settings = UiTestKit::settings();
        settings->setPreference(QStringLiteral("text_size_scale"), textScale);
        settings->setPreference(QStringLiteral("plan_text_size_scale"), planScale);
        a.applyConversationChrome();
        QCOMPARE(a.transcript()->font().pointSizeF(), points);
    }

    void density_data()
    {
        QTest::addColumn<bool>("embedded");
        QTest::addColumn<QString>("pageDensity");
        QTest::addColumn<QString>("editorDensity");
        QTest::addColumn<bool>("compact");
        // In all four rows the two preferences differ, so reading the wrong one gives the opposite
        // result instead of passing by chance.
        QTest::newRow("page follows conversation_density") << false << "compact" << "default" << true;
        QTest::newRow("page ignores editor_conversation_density") << false << "default" << "compact" << false;
        QTest::newRow("tab follows editor_conversation_density") << true << "default" << "compact" << true;
        QTest::newRow("tab ignores conversation_density") << true << "compact" << "default" << false;
    }

    void density()
    {
        QFETCH(bool, embedded);
        QFETCH(QString, pageDensity);
        QFETCH(QString, editorDensity);
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        // Decides which preference counts, so it has to come before the two settings change.
        page.setEmbeddedInEditor(embedded);
        QCOMPARE(a.embeddedInEditor(), embedded);
        // The preference signal re-applies the chrome.
        UiTestKit::settings()->setPreference(QStringLiteral("conversation_density"), pageDensity);
        UiTestKit::settings()->setPreference(QStringLiteral("editor_conversation_density"), editorDensity);
        QTEST(a.transcript()->property("compactConversation").toBool(), "compact");
    }

    void title()
    {
        const QString id = ChatTurnKit::newConversation(QStringLiteral("Parser refactor"));
        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        a.refreshChrome();
        QCOMPARE(label(a, "titleLabel")->text(), QStringLiteral("Parser refactor"));
        QCOMPARE(label(a, "titleLabel")->toolTip(), QStringLiteral("Parser refactor"));
        // No refresh is called after the rename, so the page must pick up the new title by itself.
        ChatTurnKit::sessions()->rename(id, QStringLiteral("Config parser"));
        QCOMPARE(label(a, "titleLabel")->text(), QStringLiteral("Config parser"));

        // An id that the store does not know falls back to "New agent" for both text and tooltip,
        // instead of leaving them empty.
        ChatPage unknown(chatServicesOfApp(), QStringLiteral("no-such-conversation"));
        ChatPageTestAccess b(unknown);
        b.refreshChrome();
        QCOMPARE(label(b, "titleLabel")->text(), QStringLiteral("New agent"));
        QCOMPARE(label(b, "titleLabel")->toolTip(), QStringLiteral("New agent"));
    }

private:
    ChatTurnKit m_kit;
    // Conversations whose tasks a test has bound and not yet cleared; cleanup() empties the list
    // after each test.
    QStringList m_bound;
};

VORLIX_UI_TEST_MAIN(TestChatChrome)
#include "tst_chatchrome.moc"
