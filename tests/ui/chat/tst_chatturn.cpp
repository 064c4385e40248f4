/*
 * Follows agent turns on a ChatPage from start to refusal, retry and stop, and checks the page's
 * idle, busy and streaming states. Starting a turn creates a task in the app's task manager, and
 * its id then links the page, the session service and the stored user message, so the tests
 * compare these sides with each other. Settings, model catalog and sessions are shared between
 * tests, which is why init resets the kit, signs in and writes known values each time. Cancelling
 * takes effect later, so the tests wait for the task's final state before they check the page.
 */
#include "support/ChatTestServices.h"
#include "ChatTurnKit.h"

#include "model/ModelCatalog.h"
#include "model/ModelSelection.h"
#include "sessions/ConversationRecord.h"
#include "sessions/TaskManager.h"

#include <QComboBox>
#include <QJsonArray>
#include <QPushButton>

namespace {

// Kept in alphabetical order, because QJsonObject::keys() returns sorted keys and the two lists
// are compared whole. A key added to the task input must be inserted here at its sorted place.
const QStringList kInputKeys{"conversation_id", "effort",     "fast",   "max_iterations",
                             "mode",            "model",      "optimize_for", "prompt",
                             "provider",        "selected_model", "wire_model"};

TaskRecord taskOf(const QString &id)
{
    // Asks the task manager anew on each call, so the QTRY_ macros can poll the current status
    // through it.
    return UiTestKit::app()->taskManager()->getTask(id).task;
}

QList<ChatHistoryMessage> ofRole(const QList<ChatHistoryMessage> &messages, const QString &role)
{
    QList<ChatHistoryMessage> out;
    for (const ChatHistoryMessage &m : messages) {
        if (m.role == role)
            out.append(m);
    }
    return out;
}

// The stored default model as the file holds it, also blank (the setter refuses blanks).
void storeRawAiModel(const QString &value)
{
    // C++ lets a derived class form a pointer to a protected member through its own name. The
    // pointer then works on any AppSettings object, so no Peek is ever created and the real
    // settings object is written.
    struct Peek : AppSettings
    {
        static void write(AppSettings &settings, const QString &v)
        {
            (settings.*(&Peek::writeValue))(QStringLiteral("ai/model"), v);
        }
    };
    Peek::write(*UiTestKit::settings(), value);
}

void selectMode(ChatPageTestAccess &a, const QString &mode)
{
    // Searches by the item's data, not its visible text, so translated labels do not matter. The
    // result is -1 when the mode is not offered.
    const int index = a.modeCombo()->findData(mode);
    // A failing QVERIFY returns only from this helper. The test is marked as failed, but the
    // calling function goes on.
    QVERIFY(index >= 0);
    a.modeCombo()->setCurrentIndex(index);
}

} // namespace

class TestChatTurn : public QObject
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
        AppSettings *settings = UiTestKit::settings();
        settings->setAiModel(QStringLiteral("auto"));
        // Deliberately not the provider a turn uses, so the tests can see that the page replaces
        // it with "vorlix".
        settings->setAiProvider(QStringLiteral("scripted"));
        settings->setAutoOptimizeFor(QStringLiteral("balanced"));
        ModelCatalog::instance()->setModels({{"vx-small", "Small", "", ""},
                                             {"vx-large", "Large", "", ""},
                                             {"vx-fast", "Fast", "", ""}});
        // Lists the same three ids as the catalog. taskInput counts on three enabled models when
        // it resolves the wire model.
        settings->setPreference(QStringLiteral("enabled_models"),
                                QStringList{"vx-small", "vx-large", "vx-fast"});
    }

    void cleanup() { m_kit.reset(); }

    void taskInput_data()
    {
        QTest::addColumn<QString>("storedModel");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("model");
        // Only the model with stored parameters has its own; the others take what the
        // settings answer for a model without any.
        QTest::addColumn<bool>("ownParameters");
        // A blank stored model has to reach the task as "auto", not as an empty string.
        QTest::newRow("blank model is auto") << "" << "agent" << "auto" << false;
        QTest::newRow("stored model with its parameters") << "vx-fast" << "agent" << "vx-fast" << true;
        QTest::newRow("plan mode") << "" << "plan" << "auto" << false;
    }

    void taskInput()
    {
        QFETCH(QString, storedModel);
        QFETCH(QString, mode);
        QFETCH(QString, model);
        QFETCH(bool, ownParameters);
        AppSettings *settings = UiTestKit::settings();
        // Stored before the page is built. The test picks no model on the page itself, so the
        // stored value decides.
        storeRawAiModel(storedModel);
        // Set in every row, also in those running on "auto", where the answers for "auto" are
        // expected and not these.
        settings->setModelEffort(QStringLiteral("vx-fast"), QStringLiteral("xhigh"));
        settings->setModelFast(QStringLiteral("vx-fast"), true);

        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        selectMode(a, mode);
        // The composed prompt and the typed text differ on purpose: the task input must carry the
        // first, with its context heading.
        QVERIFY(a.startAgentTurn(QStringLiteral("Context files:\nfix it"), QStringLiteral("fix it"), true));

        const QJsonObject input = taskOf(a.activeTaskId()).input;
        QCOMPARE(input.keys(), kInputKeys);
        QCOMPARE(input.value("prompt").toString(), QStringLiteral("Context files:\nfix it"));
        QCOMPARE(input.value("provider").toString(), QStringLiteral("vorlix"));
        QCOMPARE(input.value("model").toString(), model);
        QCOMPARE(input.value("selected_model").toString(), model);
        const QList<CatalogModel> enabled = ModelCatalog::instance()->enabledModels(
            settings->listPref(QStringLiteral("enabled_models")));
        QCOMPARE(enabled.size(), 3);
        // The expected value comes from the same resolver. So the check is that the page hands
        // over the right model, enabled list and "balanced" preference, not which model the
        // resolver picks.
        QCOMPARE(input.value("wire_model").toString(),
                 ModelSelection::resolveWireModel(model, enabled, QStringLiteral("balanced")));
        // toBool() also answers false for a missing or wrongly typed value, so the type is checked
        // first.
        QVERIFY(input.value("fast").isBool());
        // For "vx-fast" the values set above are expected literally; for "auto" they are whatever
        // the settings answer.
        QCOMPARE(input.value("fast").toBool(), ownParameters || settings->modelFast(model));
        QCOMPARE(input.value("effort").toString(),
                 ownParameters ? QStringLiteral("xhigh") : settings->modelEffort(model));
        QCOMPARE(input.value("optimize_for").toString(), QStringLiteral("balanced"));
        QCOMPARE(input.value("max_iterations").toInt(), 512);
        QCOMPARE(input.value("conversation_id").toString(), a.conversationId());
        QCOMPARE(input.value("mode").toString(), mode);
    }

    void afterStart()
    {
        const QString id = ChatTurnKit::newConversation();
        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        QVERIFY(ChatTurnKit::openReplayed(page));
        // Settings and session both say "vx-large" while the picker says "vx-small". Each later
        // check for "vx-small" thus shows that the picker wins and that its choice is written back
        // to both places.
        UiTestKit::settings()->setAiModel(QStringLiteral("vx-large"));
        UiTestKit::app()->agentSessions()->setModel(id, QStringLiteral("vx-large"));
        a.modelTrigger()->setSelectedId(QStringLiteral("vx-small"));
        selectMode(a, QStringLiteral("plan"));
        // Set beforehand so that the start has something to clear.
        a.canResume() = true;

        const QString prompt = QStringLiteral("Context files:\n```a.cpp\nint a;\n```\nexplain a");
        QVERIFY(a.startAgentTurn(prompt, QStringLiteral("explain a"), true));
        const QString taskId = a.activeTaskId();
        QVERIFY(!taskId.isEmpty());
        QCOMPARE(taskOf(taskId).type, QStringLiteral("agent"));
        QCOMPARE(ChatTurnKit::sessions()->runningTaskId(id), taskId);
        // The model is also kept for the turn itself, apart from the settings and the session.
        QCOMPARE(a.turnModel(), QStringLiteral("vx-small"));

        QCOMPARE(AgentModeStore::instance()->mode(id), QStringLiteral("plan"));
        QCOMPARE(UiTestKit::settings()->aiProvider(), QStringLiteral("vorlix"));
        QCOMPARE(UiTestKit::settings()->aiModel(), QStringLiteral("vx-small"));
        QCOMPARE(ChatTurnKit::sessions()->session(id)->model, QStringLiteral("vx-small"));

        const QList<ChatHistoryMessage> messages = ChatTurnKit::stored(id);
        QCOMPARE(messages.size(), 1);
        const ChatHistoryMessage &user = messages.first();
        QCOMPARE(user.role, QStringLiteral("user"));
        // The stored message keeps the whole composed prompt, while the typed text goes into
        // "display". The bubble further down shows only the typed text.
        QCOMPARE(user.content, prompt);
        QCOMPARE(user.model, QStringLiteral("vx-small"));
        QCOMPARE(user.taskId, taskId);
        // Compares the whole object, so any further key in it would fail the test.
        QCOMPARE(user.extra, (QJsonObject{{"display", "explain a"}}));

        const QList<ChatTranscriptView::Item> bubbles =
            ChatTurnKit::itemsOfKind(a, ChatTranscriptView::User);
        QCOMPARE(bubbles.size(), 1);
        QCOMPARE(bubbles.first().text, QStringLiteral("explain a"));
        // The bubble and the stored message carry the same task id, which ties both to this turn.
        QCOMPARE(bubbles.first().taskId, taskId);

        QVERIFY(a.busy());
        // Send and stop swap places while a turn runs, and stop must be usable right away.
        QVERIFY(a.widget("sendButton")->isHidden());
        QVERIFY(!a.widget("stopButton")->isHidden());
        QVERIFY(a.widget("stopButton")->isEnabled());
        QVERIFY(!a.canResume());
        QVERIFY(a.workingStatusTimer()->isActive());
        QVERIFY(ChatTranscriptTestAccess::turnGenerating(*a.transcript()));
    }

    void refusedStart_data()
    {
        QTest::addColumn<bool>("closeWorkspace");
        QTest::addColumn<QString>("linePrefix");
        QTest::newRow("workspace closed")
            << true
            << "Create failed: workspace_required (Open a workspace before running agent tasks)";
        // The prefix ends at the bracket because the text inside it is left open here. The test
        // only checks later that the line closes with a bracket.
        QTest::newRow("signed out") << false << "Create failed: auth_required (";
    }

    void refusedStart()
    {
        QFETCH(bool, closeWorkspace);
        QFETCH(QString, linePrefix);
        if (closeWorkspace)
            QVERIFY(m_kit.closeWorkspace());
        else
            UiTestKit::settings()->clearSession();
        const QString id = ChatTurnKit::newConversation();
        QVERIFY(!id.isEmpty());
        {
            // The inner block destroys the page before the workspace is opened again below.
            ChatPage page(chatServicesOfApp(), id);
            ChatPageTestAccess a(page);
            QVERIFY(ChatTurnKit::openReplayed(page));
            a.modelTrigger()->setSelectedId(QStringLiteral("vx-large"));
            selectMode(a, QStringLiteral("plan"));
            a.promptEdit()->setPlainText(QStringLiteral("my draft"));

            QVERIFY(!a.startAgentTurn(QStringLiteral("hello"), QStringLiteral("hello"), true));
            // The refusal line is the only item, so no user bubble was added for the prompt that
            // did not start.
            QCOMPARE(a.transcript()->itemCount(), 1);
            const QList<ChatTranscriptView::Item> lines =
                ChatTurnKit::itemsOfKind(a, ChatTranscriptView::System);
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines.first().text.startsWith(linePrefix), qPrintable(lines.first().text));
            QVERIFY(lines.first().text.endsWith(u')'));
            QVERIFY(!a.busy());
            QVERIFY(!a.widget("sendButton")->isHidden());
            QVERIFY(a.widget("stopButton")->isHidden());
            QVERIFY(a.activeTaskId().isEmpty());
            // A refused prompt must not enter the history either.
            QVERIFY(ChatTurnKit::stored(id).isEmpty());
            // The draft in the input box survives, so the user can send it once the cause is gone.
            QCOMPARE(a.promptEdit()->toPlainText(), QStringLiteral("my draft"));
            // The picked mode and model are saved although the start was refused, so they are
            // written independently of its success.
            QCOMPARE(AgentModeStore::instance()->mode(id), QStringLiteral("plan"));
            QCOMPARE(UiTestKit::settings()->aiModel(), QStringLiteral("vx-large"));
            QCOMPARE(UiTestKit::settings()->aiProvider(), QStringLiteral("vorlix"));
            QCOMPARE(ChatTurnKit::sessions()->session(id)->model, QStringLiteral("vx-large"));
        }
        // The kit is shared, so the workspace has to be open again for the following tests.
        if (closeWorkspace)
            QVERIFY(m_kit.openWorkspace());
    }

    void retryRefused_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::newRow("busy") << "busy";
        QTest::newRow("blank last prompt") << "blank";
        QTest::newRow("eight conversations run") << "capacity";
    }

    void retryRefused()
    {
        QFETCH(QString, reason);
        const QString id = ChatTurnKit::newConversation();
        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        QVERIFY(ChatTurnKit::openReplayed(page));
        // A usable prompt is set first, so that in the busy and capacity rows a missing prompt
        // cannot be the reason for the refusal.
        a.lastPrompt() = QStringLiteral("do it");
        a.lastDisplay() = QStringLiteral("do it");
        a.transcript()->showTurnError(QStringLiteral("The model failed"), true);
        // The row's position is remembered, to show later that a refused retry leaves the error
        // where it was.
        const int errorRow = ChatTranscriptTestAccess::errorIndex(*a.transcript());
        QVERIFY(errorRow >= 0);
        QStringList others;
        if (reason == u"busy") {
            // Sets only the flag through the returned reference, without the widget changes that
            // setBusy makes.
            a.busy() = true;
        } else if (reason == u"blank") {
            // Whitespace alone counts as blank; the prompt need not be empty.
            a.lastPrompt() = QStringLiteral(" \n\t ");
        } else {
            // Fills every slot by binding invented task ids to other conversations, so no real
            // tasks are needed. The limit is read from the service, and the loop follows it if it
            // changes.
            for (int i = 0; i < AgentSessionService::maxConcurrentConversations(); ++i) {
                others << ChatTurnKit::newConversation(QStringLiteral("Other %1").arg(i));
                ChatTurnKit::sessions()->bindTask(others.last(), QStringLiteral("task-other-%1").arg(i));
            }
            // Makes sure the limit really is reached before the retry, so that the refusal has the
            // intended cause.
            QVERIFY(!ChatTurnKit::sessions()->canStart(id));
        }

        QVERIFY(!a.retryLastTurn());
        QVERIFY(!a.retrying());
        QVERIFY(a.activeTaskId().isEmpty());
        // The error row stays in place, and with it the chance to retry later.
        QCOMPARE(ChatTranscriptTestAccess::errorIndex(*a.transcript()), errorRow);
        QCOMPARE(a.transcript()->itemCount(), 1);
        // Gives back the slots taken above, or the following tests could not start a turn. In the
        // other two rows the list is empty.
        for (const QString &other : std::as_const(others))
            ChatTurnKit::sessions()->clearTask(other);
    }

    void retryStartsAgain()
    {
        const QString id = ChatTurnKit::newConversation();
        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        QVERIFY(ChatTurnKit::openReplayed(page));
        QVERIFY(a.startAgentTurn(QStringLiteral("composed prompt"), QStringLiteral("typed"), true));
        const QString first = a.activeTaskId();
        // The retry reads these two fields. The test sets them by hand because it calls
        // startAgentTurn directly.
        a.lastPrompt() = QStringLiteral("composed prompt");
        a.lastDisplay() = QStringLiteral("typed");
        // The turn fails; the page settles idle with an error row.
        a.cancelActive();
        // The order matters: first the task must have ended, then the session must have let go of
        // it, and only then is the page set idle. A retry on a busy page is refused, as
        // retryRefused shows.
        QTRY_COMPARE(taskOf(first).status, TaskStatus::Cancelled);
        QTRY_VERIFY(ChatTurnKit::sessions()->runningTaskId(id).isEmpty());
        a.setBusy(false);
        a.transcript()->showTurnError(QStringLiteral("Network error"), true);

        QVERIFY(a.retryLastTurn());
        QVERIFY(a.retrying());
        QVERIFY(a.busy());
        const QString second = a.activeTaskId();
        // A retry creates a new task and does not revive the cancelled one.
        QVERIFY(second != first);
        QCOMPARE(taskOf(second).input.value("prompt").toString(), QStringLiteral("composed prompt"));
        // An index of -1 means that the error row is gone once the retry has started.
        QCOMPARE(ChatTranscriptTestAccess::errorIndex(*a.transcript()), -1);
        const QList<ChatHistoryMessage> users = ofRole(ChatTurnKit::stored(id), QStringLiteral("user"));
        // The retry adds no second user message. The stored one keeps the first task's id,
        // although the second task now runs, and the transcript still has a single bubble.
        QCOMPARE(users.size(), 1);
        QCOMPARE(users.first().taskId, first);
        QCOMPARE(ChatTurnKit::itemsOfKind(a, ChatTranscriptView::User).size(), 1);
    }

    // The error row's own retry action reaches the page.
    void retryFromTheErrorRow()
    {
        // No turn ran on this page before; a last prompt is all that the retry needs.
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        QVERIFY(ChatTurnKit::openReplayed(page));
        a.lastPrompt() = QStringLiteral("again");
        // Qt signals are public, so the test can emit this one in the transcript's place. The
        // checks follow without waiting, so the page has to react during the emit.
        emit a.transcript()->retryRequested();
        QVERIFY(a.busy());
        QVERIFY(a.retrying());
        QCOMPARE(taskOf(a.activeTaskId()).input.value("prompt").toString(), QStringLiteral("again"));
    }

    void stop()
    {
        const QString id = ChatTurnKit::newConversation();
        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        QVERIFY(ChatTurnKit::openReplayed(page));
        QVERIFY(a.startAgentTurn(QStringLiteral("long job"), QStringLiteral("long job"), true));
        // Kept in a variable because the page forgets its active task id once it has settled.
        const QString taskId = a.activeTaskId();
        // The stop button is the page's cancel; the page settles once the task reports its
        // end, and offers Continue.
        qobject_cast<QPushButton *>(a.widget("stopButton"))->click();
        QTRY_COMPARE(taskOf(taskId).status, TaskStatus::Cancelled);
        QTRY_VERIFY(!a.busy());
        QVERIFY(a.canResume());
        QVERIFY(a.activeTaskId().isEmpty());
    }

    void busySwitch()
    {
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        QVERIFY(ChatTurnKit::openReplayed(page));
        // Called twice on an idle page: the repeated call must change nothing and add no item to
        // the transcript.
        a.setBusy(false);
        a.setBusy(false);
        QVERIFY(!a.busy());
        QVERIFY(!a.workingStatusTimer()->isActive());
        QVERIFY(!a.widget("sendButton")->isHidden());
        QVERIFY(a.widget("stopButton")->isHidden());
        QCOMPARE(a.transcript()->itemCount(), 0);

        // Put into the state after a stopped turn, with Continue on offer, so that going busy has
        // something to withdraw.
        a.canResume() = true;
        a.widget("continueButton")->show();
        a.retrying() = true;
        a.setBusy(true);
        QVERIFY(a.busy());
        QVERIFY(!a.canResume());
        QVERIFY(a.widget("continueButton")->isHidden());
        QVERIFY(a.workingStatusTimer()->isActive());
        // Going busy must keep this flag, since a retry is both retrying and busy while its turn
        // runs. Only the return to idle clears it.
        QVERIFY(a.retrying());
        // Repeating the call while busy must not stop the status timer.
        a.setBusy(true);
        QVERIFY(a.workingStatusTimer()->isActive());

        a.setBusy(false);
        QVERIFY(!a.retrying());
        QVERIFY(!a.workingStatusTimer()->isActive());
        QVERIFY(!ChatTranscriptTestAccess::turnGenerating(*a.transcript()));
    }

    void blocks_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<int>("kind");
        // The label is translated the way the page does it, so the row holds in other languages
        // too.
        QTest::newRow("You") << ChatPage::tr("You") << int(ChatTranscriptView::User);
        QTest::newRow("Agent") << ChatPage::tr("Agent") << int(ChatTranscriptView::Assistant);
        // The speaker is matched exactly: "you" is not "You", so the block counts as the
        // assistant's.
        QTest::newRow("you, in another case") << "you" << int(ChatTranscriptView::Assistant);
    }

    void blocks()
    {
        QFETCH(QString, who);
        QFETCH(int, kind);
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        QVERIFY(ChatTurnKit::openReplayed(page));
        a.appendMarkdownBlock(who, QStringLiteral("Some **text**"));
        QCOMPARE(a.transcript()->itemCount(), 1);
        QCOMPARE(int(ChatTurnKit::items(a).first().kind), kind);
        // The Markdown source is kept as the item's text, with its asterisks.
        QCOMPARE(ChatTurnKit::items(a).first().text, QStringLiteral("Some **text**"));
    }

    void stream()
    {
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        QVERIFY(ChatTurnKit::openReplayed(page));
        // Text from an earlier stream; beginning a new one must drop it, or it would stand in
        // front of the new answer.
        a.assistantBuffer() = QStringLiteral("left over");
        a.beginAssistantStream();
        QVERIFY(a.streaming());
        QVERIFY(a.assistantBuffer().isEmpty());
        a.appendAssistantDelta(QStringLiteral("Hel"));
        a.appendAssistantDelta(QStringLiteral("lo"));
        // The deltas are joined without a separator: "Hel" and "lo" give "Hello". The page's
        // buffer and the streaming row must both hold that text.
        QCOMPARE(a.assistantBuffer(), QStringLiteral("Hello"));
        // The index is negative when no row is streaming, so it is checked before it is used to
        // pick the item.
        const int at = ChatTranscriptTestAccess::streamIndex(*a.transcript());
        QVERIFY(at >= 0);
        QCOMPARE(ChatTurnKit::items(a).at(at).streamText, QStringLiteral("Hello"));
    }

private:
    ChatTurnKit m_kit;
};

VORLIX_UI_TEST_MAIN(TestChatTurn)

#include "tst_chatturn.moc"
