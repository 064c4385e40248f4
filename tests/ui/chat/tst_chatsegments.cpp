// Assistant text cut into segments, each stored once; resuming a stopped turn; reproduction
// steps lifted out of a debug-mode answer.
#include "TurnEventKit.h"

#include "agent/AgentModeStore.h"

#include <QComboBox>
#include <QLabel>

using namespace TurnEventKit;

namespace {

// The page is started with this id and the events carry the same one, so that they belong to the
// turn it is running.
const QString kTask = QStringLiteral("task-seg");

// Fixes the task id and the model, so a test names only the event and its payload. Tests that send
// events call running() first.
struct Page : TurnPage
{
    void running() { TurnPage::running(kTask, QStringLiteral("vx-large")); }
    void send(const QString &type, const QJsonObject &payload = {}) { sendFor(type, kTask, payload); }
    void selectMode(const QString &mode)
    {
        const int index = a.modeCombo()->findData(mode);
        // On failure QVERIFY leaves only this helper; the test is marked as failed but goes on in
        // its former mode.
        QVERIFY(index >= 0);
        a.modeCombo()->setCurrentIndex(index);
    }
};

// The two tags differ in case, and the steps are marked with a number and a dash, so the expected
// "1." and "2." show that tags match in either case and that steps are numbered anew.
const QString kReproText = QStringLiteral(
    "I added logging.\n<Reproduction_Steps>\n1. Open the file\n- Press Save\n\n</reproduction_steps>");

} // namespace

// Events go in through Page, and their effect is read in three places: the transcript's items, the
// stored messages and the page's own state.
class TestChatSegments : public QObject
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
        // The reset comes first, so that each test and data row begins from a clean kit and then
        // signs in.
        m_kit.reset();
        ChatTurnKit::signIn();
    }
    void cleanup() { m_kit.reset(); }

    // Only thinking has arrived, so there is no answer text to store. Sealing ends the thinking
    // but adds no transcript item and stores no message.
    void sealWithoutSegment()
    {
        Page p;
        p.running();
        p.send("agent.thinking", {{"delta", "Considering"}});
        QVERIFY(p.a.transcript()->isThinkingRunning());
        const int items = p.a.transcript()->itemCount();
        p.a.sealAssistantSegment();
        QVERIFY(!p.a.transcript()->isThinkingRunning());
        QCOMPARE(p.a.transcript()->itemCount(), items);
        QVERIFY(p.agents().isEmpty());
        QVERIFY(!p.a.streaming());
    }

    // A planned tool call closes the text streamed before it and stores it as a segment, while the
    // turn goes on and the next tokens begin another.
    void segmentsStoredOnce()
    {
        Page p;
        p.running();
        p.send("agent.thinking", {{"delta", "Look first."}});
        p.send("agent.token", {{"delta", "I will read the file."}});
        p.send("agent.tool_planned", planned("Read", "r1", {{"path", "a.cpp"}}));
        // The same call is announced twice; by now its text has been stored, and the repeat must
        // not store it again.
        p.send("agent.tool_planned", planned("Read", "r1", {{"path", "a.cpp"}}));
        QList<ChatHistoryMessage> agents = p.agents();
        QCOMPARE(agents.size(), 1);
        QCOMPARE(agents.first().content, QStringLiteral("I will read the file."));
        QCOMPARE(agents.first().model, QStringLiteral("vx-large"));
        QCOMPARE(agents.first().taskId, kTask);
        // The thinking that came before the text is stored with it, next to the flag that marks
        // the message as a segment.
        QCOMPARE(agents.first().extra,
                 (QJsonObject{{"assistant_segment", true}, {"reasoning_content", "Look first."}}));
        QCOMPARE(p.a.persistedSegments(), QStringList{"I will read the file."});

        p.send("agent.token", {{"delta", "Now the header."}});
        p.send("agent.tool_planned", planned("Read", "r2", {{"path", "a.h"}}));
        agents = p.agents();
        QCOMPARE(agents.size(), 2);
        QCOMPARE(agents.at(1).content, QStringLiteral("Now the header."));
        // The same text again in this turn is not stored twice; blank text never.
        p.send("agent.token", {{"delta", "  Now the header.  "}});
        // Surrounding blanks do not make a text new: "  Now the header.  " equals the segment
        // already stored, so the count stays at two.
        p.send("agent.tool_planned", planned("Read", "r3", {{"path", "b.h"}}));
        p.send("agent.token", {{"delta", "   "}});
        p.send("agent.tool_planned", planned("Read", "r4", {{"path", "c.h"}}));
        QCOMPARE(p.agents().size(), 2);
    }

    // `reasoning` is what has to be stored: the tagged text serves only when no thinking event has
    // supplied any.
    void inlineThinking_data()
    {
        QTest::addColumn<QString>("eventThinking");
        QTest::addColumn<QString>("reasoning");
        QTest::newRow("no thinking events") << "" << "Inline plan.";
        QTest::newRow("thinking events win") << "Event plan." << "Event plan.";
    }
    void inlineThinking()
    {
        QFETCH(QString, eventThinking);
        QFETCH(QString, reasoning);
        Page p;
        p.running();
        if (!eventThinking.isEmpty())
            p.send("agent.thinking", {{"delta", eventThinking}});
        // The tagged part is cut out of the visible answer in both rows, even where its text is
        // not used as reasoning.
        p.send("agent.token", {{"delta", "<thinking>Inline plan.</thinking>The answer."}});
        p.a.sealAssistantSegment();
        QCOMPARE(p.a.thinkingBuffer(), reasoning);
        const QList<ChatHistoryMessage> agents = p.agents();
        QCOMPARE(agents.size(), 1);
        QCOMPARE(agents.first().content.trimmed(), QStringLiteral("The answer."));
        QCOMPARE(agents.first().extra.value("reasoning_content").toString(), reasoning);
        const QList<ChatTranscriptView::Item> blocks = ChatTurnKit::itemsOfKind(p.a, ChatTranscriptView::Assistant);
        QCOMPARE(blocks.size(), 1);
        QVERIFY(!blocks.first().text.contains("Inline plan"));
    }

    // Empty `steps` mean that nothing may be presented, either because of the mode or because the
    // block is not complete.
    void reproductionSteps_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("steps");
        QTest::newRow("debug mode") << "debug" << kReproText << "1. Open the file\n2. Press Save";
        QTest::newRow("agent mode") << "agent" << kReproText << "";
        // A bare marker line is empty once its marker goes; a dash needs a space to be one.
        QTest::newRow("bare markers and a dash word")
            << "debug" << "<reproduction_steps>\n  1.  \n  -x  y \n</reproduction_steps>" << "1. -x  y";
        // Both lines are empty once their markers go, so the whole body is taken as one step
        // instead: its line break and blanks shrink to one space, "1. 2)", and the number 1 is put
        // in front.
        QTest::newRow("body without usable line")
            << "debug" << "<reproduction_steps> 1.\n  2) </reproduction_steps>" << "1. 1. 2)";
        QTest::newRow("no closing tag") << "debug" << "<reproduction_steps>1. a" << "";
    }
    void reproductionSteps()
    {
        QFETCH(QString, mode);
        QFETCH(QString, text);
        QFETCH(QString, steps);
        Page p;
        p.selectMode(mode);
        // Called directly with a finished answer, so no turn has to run.
        p.a.maybePresentReproductionSteps(text);
        const QList<ChatTranscriptView::Item> summaries = ChatTurnKit::itemsOfKind(p.a, ChatTranscriptView::Summary);
        const QList<ChatTranscriptView::Item> lines = ChatTurnKit::itemsOfKind(p.a, ChatTranscriptView::System);
        QLabel *label = p.a.debugStepsLabel();
        QVERIFY(label);
        if (steps.isEmpty()) {
            QVERIFY(summaries.isEmpty());
            QVERIFY(lines.isEmpty());
            // A label that is visible but empty also counts as showing no steps.
            QVERIFY(label->isHidden() || label->text().isEmpty());
            return;
        }
        QCOMPARE(summaries.size(), 1);
        QVERIFY(summaries.first().text.contains("Reproduction steps · run these and share the outcome"));
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.first().text, steps);
        QCOMPARE(label->text(), "Reproduce:\n" + steps);
        QVERIFY(!label->isHidden());
    }

    void resume_data()
    {
        QTest::addColumn<QString>("composer");
        QTest::addColumn<QString>("sent");
        QTest::newRow("composer text") << "Fix the other file too" << "Fix the other file too";
        // A composer holding only blanks counts as empty, and the standard sentence is sent in its
        // place.
        QTest::newRow("empty composer") << "  " << "Continue from where you left off.";
    }
    void resume()
    {
        QFETCH(QString, composer);
        QFETCH(QString, sent);
        Page p;
        // Puts the page into the state that allows resuming, without running and stopping a turn.
        p.a.canResume() = true;
        p.a.promptEdit()->setPlainText(composer);
        p.a.resumeAfterCancel();
        QVERIFY(!p.a.canResume());
        QVERIFY(p.a.busy());
        const QList<ChatHistoryMessage> users = ofRole(ChatTurnKit::stored(p.a.conversationId()), "user");
        QCOMPARE(users.size(), 1);
        QCOMPARE(users.first().extra.value("display").toString(), sent);
        // The stored display text is exactly what was sent, but the task's prompt may have more in
        // front of it, so only its end is compared.
        QVERIFY(taskOf(p.a.activeTaskId()).input.value("prompt").toString().endsWith(sent));
    }

    void resumeRefused_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("canResume");
        QTest::newRow("busy") << true << true;
        QTest::newRow("nothing to resume") << false << false;
    }
    // A refusal must leave no trace: nothing is put into the composer and no user message is
    // stored.
    void resumeRefused()
    {
        QFETCH(bool, busy);
        QFETCH(bool, canResume);
        Page p;
        p.a.busy() = busy;
        p.a.canResume() = canResume;
        p.a.promptEdit()->clear();
        p.a.resumeAfterCancel();
        QVERIFY(p.a.promptEdit()->toPlainText().isEmpty());
        // The flag keeps its value, so a page that was merely busy can still resume later.
        QCOMPARE(p.a.canResume(), canResume);
        QVERIFY(ofRole(ChatTurnKit::stored(p.a.conversationId()), "user").isEmpty());
    }

private:
    ChatTurnKit m_kit;
};

VORLIX_UI_TEST_MAIN(TestChatSegments)

#include "tst_chatsegments.moc"
