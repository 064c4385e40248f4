/*
 * Checks how a chat page stores messages and how it turns them back into transcript rows when a
 * conversation is opened. Replay tests store the conversation first, then build a page on its id,
 * run the deferred setup and turn the event loop until no replay is pending. The rows are then
 * compared in order with the messages they came from. Other tests call single text or storage
 * functions directly. Sessions, interrupted marks and preferences live outside the page, so they
 * carry over from one page to the next within a test.
 */
#include "support/ChatTestServices.h"
#include "ChatTurnKit.h"

#include "sessions/ChatHistoryMessage.h"

#include <QDateTime>
#include <QJsonArray>

Q_DECLARE_METATYPE(QList<ChatHistoryMessage>)

namespace {

using Kind = ChatTranscriptView::Kind;

// Timestamp and model are fixed, so two messages differ only in what the caller passes. The task
// id comes last and is empty by default.
ChatHistoryMessage message(const QString &role, const QString &content,
                           const QJsonObject &extra = QJsonObject(), const QString &taskId = QString())
{
    ChatHistoryMessage m;
    m.role = role;
    m.content = content;
    m.ts = QStringLiteral("2026-01-02T03:04:05.678Z");
    m.model = QStringLiteral("vx-large");
    m.taskId = taskId;
    m.extra = extra;
    return m;
}

// Builds a tool message whose ids follow from n: 1 gives call-1 and src/f1.cpp. The call id is
// written to both the extra and the nested payload, and the two key sets let a test change either
// level on its own.
ChatHistoryMessage toolMessage(int n, const QJsonObject &extraKeys = QJsonObject(),
                               const QJsonObject &payloadKeys = QJsonObject())
{
    QJsonObject payload{{"tool_call_id", QStringLiteral("call-%1").arg(n)},
                        {"tool", "Read"},
                        {"arguments", QJsonObject{{"path", QStringLiteral("src/f%1.cpp").arg(n)}}},
                        {"ok", true}};
    // insert() replaces an existing key, so a caller can turn the default ok of true into false as
    // well as add new keys.
    for (auto it = payloadKeys.begin(); it != payloadKeys.end(); ++it)
        payload.insert(it.key(), it.value());
    // The payload is copied into the extra here, so it must be complete by now. Keys added to it
    // afterwards would not reach the message.
    QJsonObject extra{{"tool", "Read"}, {"payload", payload},
                      {"tool_call_id", QStringLiteral("call-%1").arg(n)}};
    for (auto it = extraKeys.begin(); it != extraKeys.end(); ++it)
        extra.insert(it.key(), it.value());
    return message(QStringLiteral("tool"), QStringLiteral("read %1").arg(n), extra);
}

// 50 messages cycling through the four roles; no two tool rows in a row, so none cluster.
QList<ChatHistoryMessage> fiftyMessages()
{
    // The index modulo 4 picks the role, so 0 is a user message, 1 a tool, 2 an agent and 3 a
    // system note. Index 49 leaves 1, so the list ends with a tool row.
    QList<ChatHistoryMessage> out;
    for (int i = 0; i < 50; ++i) {
        switch (i % 4) {
        case 0:
            // The stored content and the display text differ on purpose: a replay that showed the
            // composed prompt instead of the typed one would fail the comparison.
            out.append(message(QStringLiteral("user"), QStringLiteral("composed %1").arg(i),
                               QJsonObject{{"display", QStringLiteral("typed %1").arg(i)}},
                               QStringLiteral("task-%1").arg(i)));
            break;
        case 1:
            out.append(toolMessage(i));
            break;
        case 2:
            out.append(message(QStringLiteral("agent"), QStringLiteral("Answer **%1**").arg(i)));
            break;
        default:
            out.append(message(QStringLiteral("system"), QStringLiteral("• Note %1").arg(i)));
            break;
        }
    }
    return out;
}

// Writes the messages in list order and returns the new conversation's id. An empty list still
// gives a conversation, just one with nothing to replay.
QString storedConversation(const QList<ChatHistoryMessage> &messages)
{
    const QString id = ChatTurnKit::newConversation(QStringLiteral("History test"));
    for (const ChatHistoryMessage &m : messages)
        ChatTurnKit::sessions()->appendMessage(id, m);
    return id;
}

// The row a stored message replays as.
void compareRow(const ChatTranscriptView::Item &item, const ChatHistoryMessage &m)
{
    // What is compared depends on the role. User rows must also keep their task id, and tool rows
    // are matched by call id and not by text. Any role other than these three is expected as a
    // System row.
    if (m.role == u"user") {
        QCOMPARE(item.kind, ChatTranscriptView::User);
        QCOMPARE(item.text, ChatPageTestAccess::displayUserContent(m.content, m.extra));
        QCOMPARE(item.taskId, m.taskId);
    } else if (m.role == u"tool") {
        QCOMPARE(item.kind, ChatTranscriptView::Tool);
        QCOMPARE(item.callId, m.extra.value("tool_call_id").toString());
    } else if (m.role == u"agent") {
        QCOMPARE(item.kind, ChatTranscriptView::Assistant);
        QCOMPARE(item.text, m.content);
    } else {
        QCOMPARE(item.kind, ChatTranscriptView::System);
        QCOMPARE(item.text, m.content);
    }
}

void compareRows(ChatPageTestAccess &a, const QList<ChatHistoryMessage> &messages)
{
    const QList<ChatTranscriptView::Item> items = ChatTurnKit::items(a);
    // The transcript may be longer than the history, since a notice, a new prompt or a status row
    // can follow it. Only the leading rows are compared.
    QVERIFY(items.size() >= messages.size());
    for (qsizetype i = 0; i < messages.size(); ++i) {
        compareRow(items.at(i), messages.at(i));
        // A failed QCOMPARE inside compareRow returns from that helper only. Without this check
        // the loop would run on and the log would not say which row was wrong.
        if (QTest::currentTestFailed()) {
            qWarning("row %d", int(i));
            return;
        }
    }
}

} // namespace

class TestChatHistory : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_kit.start(&error), qPrintable(error));
    }

    // Runs before each data row as well as before each plain test, and cleanup() does the same
    // afterwards, so stored conversations and marks start afresh.
    void init()
    {
        m_kit.reset();
    }

    void cleanup() { m_kit.reset(); }

    // The rows cover content with line breaks and a non-ASCII character, a nested extra object,
    // and a message whose model, task and extra are all empty. All of them must come back exactly
    // as given.
    void persistMessage_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("taskId");
        QTest::addColumn<QJsonObject>("extra");
        QTest::newRow("user") << "user" << "Context files:\n…\nfix" << "auto" << "task-1"
                              << QJsonObject{{"display", "fix"}};
        QTest::newRow("tool") << "tool" << "3 matches" << "vx-large" << "task-2"
                              << QJsonObject{{"tool", "Grep"}, {"payload", QJsonObject{{"ok", true}}}};
        QTest::newRow("system without extra") << "system" << "• Ran 2 commands" << "" << ""
                                              << QJsonObject();
    }

    void persistMessage()
    {
        QFETCH(QString, role);
        QFETCH(QString, content);
        QFETCH(QString, model);
        QFETCH(QString, taskId);
        QFETCH(QJsonObject, extra);
        const QString id = ChatTurnKit::newConversation();
        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        // The stored time has millisecond precision, so the window is widened by 1 ms on each side
        // to keep rounding from failing the test.
        const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
        a.persistMessage(role, content, model, taskId, extra);
        const QDateTime after = QDateTime::currentDateTimeUtc().addMSecs(1);

        const QList<ChatHistoryMessage> stored = ChatTurnKit::stored(id);
        QCOMPARE(stored.size(), 1);
        const ChatHistoryMessage &m = stored.first();
        QCOMPARE(m.role, role);
        QCOMPARE(m.content, content);
        QCOMPARE(m.model, model);
        QCOMPARE(m.taskId, taskId);
        QCOMPARE(m.extra, extra);
        const QDateTime ts = QDateTime::fromString(m.ts, Qt::ISODateWithMs);
        QVERIFY2(ts.isValid(), qPrintable(m.ts));
        QCOMPARE(ts.timeSpec(), Qt::UTC);
        QVERIFY(ts >= before && ts <= after);
        // Parsing alone does not prove the written form. The text itself must end in Z and carry a
        // fraction of a second.
        QVERIFY2(m.ts.endsWith(u'Z') && m.ts.contains(u'.'), qPrintable(m.ts));
    }

    // Blank text counts as already persisted even with no segments, so no empty message gets
    // stored. Blank lines around the text are ignored on both sides of the comparison, but a
    // difference in case makes it a new segment.
    void segmentAlreadyPersisted_data()
    {
        QTest::addColumn<QStringList>("segments");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("persisted");
        QTest::newRow("blank") << QStringList() << " \n\t\n" << true;
        QTest::newRow("empty") << QStringList{"A"} << "" << true;
        QTest::newRow("equal but for blank lines") << QStringList{"First", "Second part"}
                                                   << "\n\nSecond part\n\n" << true;
        QTest::newRow("stored with blank lines") << QStringList{"\nSecond\n"} << "Second" << true;
        QTest::newRow("case differs") << QStringList{"Second part"} << "second part" << false;
        QTest::newRow("not stored") << QStringList{"First"} << "Other" << false;
    }

    void segmentAlreadyPersisted()
    {
        QFETCH(QStringList, segments);
        QFETCH(QString, text);
        QFETCH(bool, persisted);
        ChatPage page(chatServicesOfApp(), QStringLiteral("segments"));
        ChatPageTestAccess a(page);
        // The segments are set by hand, so the result depends on this list and the text alone,
        // without a turn having to run first.
        a.persistedSegments() = segments;
        QCOMPARE(a.assistantSegmentAlreadyPersisted(text), persisted);
    }

    // Stored segments are taken off the front of the final text in order. With A and B stored, A,
    // B, C leaves C. If the text starts at B, the missing A is passed over and C is still what
    // remains. An empty segment removes nothing, and the tail comes back trimmed.
    void unpersistedTail_data()
    {
        QTest::addColumn<QStringList>("segments");
        QTest::addColumn<QString>("finalText");
        QTest::addColumn<QString>("tail");
        QTest::newRow("both segments in front") << QStringList{"A", "B"} << "A\nB\nC" << "C";
        QTest::newRow("first segment missing") << QStringList{"A", "B"} << "B\nC" << "C";
        QTest::newRow("nothing stored") << QStringList() << "\n Whole answer \n" << "Whole answer";
        QTest::newRow("all stored") << QStringList{"A", "", "B"} << "A\n\nB\n" << "";
    }

    void unpersistedTail()
    {
        QFETCH(QStringList, segments);
        QFETCH(QString, finalText);
        QFETCH(QString, tail);
        ChatPage page(chatServicesOfApp(), QStringLiteral("tail"));
        ChatPageTestAccess a(page);
        a.persistedSegments() = segments;
        QCOMPARE(a.unpersistedAssistantTail(finalText), tail);
    }

    // A display text that is not empty wins. Otherwise, content that starts with context files is
    // cut after its last fence and trimmed. If there is no fence, or nothing follows it, the
    // content is shown whole, so a user row never ends up blank.
    void displayUserContent_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<QString>("shown");
        // Two fenced blocks are needed here: cutting after the first one would leave the second
        // file in front of the question.
        const QString composed = QStringLiteral(
            "Context files:\n```cpp src/a.cpp\nint a;\n```\n\n```cpp src/b.cpp\nint b;\n```\n\n"
            "  why does b differ?  \n");
        QTest::newRow("short display") << composed << QJsonObject{{"display", "why?"}} << "why?";
        QTest::newRow("context files with two fences") << composed << QJsonObject()
                                                       << "why does b differ?";
        QTest::newRow("context files without a fence")
            << "Context files: none\nplain" << QJsonObject() << "Context files: none\nplain";
        QTest::newRow("empty display") << composed << QJsonObject{{"display", ""}}
                                       << "why does b differ?";
        QTest::newRow("only fences") << "Context files:\n```\nx\n```\n" << QJsonObject()
                                     << "Context files:\n```\nx\n```\n";
        QTest::newRow("plain") << "hello" << QJsonObject() << "hello";
    }

    void displayUserContent()
    {
        QFETCH(QString, content);
        QFETCH(QJsonObject, extra);
        QFETCH(QString, shown);
        QCOMPARE(ChatPageTestAccess::displayUserContent(content, extra), shown);
    }

    // 24, 24 and 2 messages, one batch per pass of the event loop.
    void replayInOrder()
    {
        const QList<ChatHistoryMessage> messages = fiftyMessages();
        ChatPage page(chatServicesOfApp(), storedConversation(messages));
        ChatPageTestAccess a(page);
        ChatTurnKit::runDeferredSetup(page);
        QVERIFY(a.historyReplayPending());
        // The deferred setup only starts the load. No row may appear until the event loop has run.
        QCOMPARE(a.transcript()->itemCount(), 0);
        QList<int> counts;
        // The limit on passes turns a replay that never finishes into a failed check instead of a
        // hang.
        for (int pass = 0; pass < 2000 && a.historyReplayPending(); ++pass) {
            ChatTurnKit::onePass();
            const int count = a.transcript()->itemCount();
            // Only changes in the row count are recorded, so passes that deliver nothing do not
            // matter. Fifty messages must give 24, 48 and 50. A batch of another size, or two
            // batches in one pass, would change the list.
            if (count != (counts.isEmpty() ? 0 : counts.last()))
                counts.append(count);
        }
        QVERIFY(!a.historyReplayPending());
        QCOMPARE(counts, (QList<int>{24, 48, 50}));
        compareRows(a, messages);
        // No task is bound to this conversation, so the end of the replay must not make the page
        // busy.
        QVERIFY(!a.busy());
    }

    // A conversation with nothing stored is ready in the pass its load delivers.
    void emptyConversationReadyAtOnce()
    {
        ChatPage page(chatServicesOfApp(), storedConversation({}));
        ChatPageTestAccess a(page);
        ChatTurnKit::runDeferredSetup(page);
        QVERIFY(a.historyReplayPending());
        // Exactly one pass is allowed. A page that queued an empty batch would still be pending
        // after it.
        ChatTurnKit::onePass();
        QVERIFY(!a.historyReplayPending());
        QCOMPARE(a.transcript()->itemCount(), 0);
    }

    // A tool row can be hidden by a flag in the extra, by the same flag in the payload, or by the
    // smart mode error code. A failure alone does not hide it: not_found is still shown.
    void hiddenTools_data()
    {
        QTest::addColumn<QJsonObject>("extraKeys");
        QTest::addColumn<QJsonObject>("payloadKeys");
        QTest::addColumn<bool>("shown");
        QTest::newRow("shown") << QJsonObject() << QJsonObject() << true;
        QTest::newRow("hidden in the extra") << QJsonObject{{"hide_from_client", true}}
                                             << QJsonObject() << false;
        QTest::newRow("hidden in the payload") << QJsonObject()
                                               << QJsonObject{{"hide_from_client", true}} << false;
        QTest::newRow("blocked by smart mode")
            << QJsonObject() << QJsonObject{{"ok", false}, {"error_code", "smart_mode_blocked"}}
            << false;
        QTest::newRow("another failure") << QJsonObject()
                                         << QJsonObject{{"ok", false}, {"error_code", "not_found"}}
                                         << true;
    }

    void hiddenTools()
    {
        QFETCH(QJsonObject, extraKeys);
        QFETCH(QJsonObject, payloadKeys);
        QFETCH(bool, shown);
        // The tool message sits between two others, so hiding it must leave two rows with the
        // answer last. This also shows that the replay goes on past a hidden message.
        const QList<ChatHistoryMessage> messages{
            message(QStringLiteral("user"), QStringLiteral("read it"), QJsonObject(), QStringLiteral("t1")),
            toolMessage(1, extraKeys, payloadKeys),
            message(QStringLiteral("agent"), QStringLiteral("Done."))};
        ChatPage page(chatServicesOfApp(), storedConversation(messages));
        ChatPageTestAccess a(page);
        QVERIFY(ChatTurnKit::openReplayed(page));
        QCOMPARE(ChatTurnKit::itemsOfKind(a, ChatTranscriptView::Tool).size(), shown ? 1 : 0);
        QCOMPARE(a.transcript()->itemCount(), shown ? 3 : 2);
        QCOMPARE(ChatTurnKit::items(a).last().kind, ChatTranscriptView::Assistant);
    }

    void runningConversationBusyAfterLastBatch()
    {
        const QList<ChatHistoryMessage> messages = fiftyMessages();
        const QString id = storedConversation(messages);
        // The task is bound before the page exists, so the page has to find the running task by
        // itself when it opens.
        ChatTurnKit::sessions()->bindTask(id, QStringLiteral("task-still-running"));
        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        ChatTurnKit::runDeferredSetup(page);
        // The page must not look busy while older rows are still arriving. After a pass this is
        // checked only if rows are missing, because the pass that brings the last batch may also
        // make the page busy.
        for (int pass = 0; pass < 2000 && a.historyReplayPending(); ++pass) {
            QVERIFY(!a.busy());
            QVERIFY(a.widget("stopButton")->isHidden());
            ChatTurnKit::onePass();
            if (a.transcript()->itemCount() < messages.size())
                QVERIFY(!a.busy());
        }
        QVERIFY(!a.historyReplayPending());
        compareRows(a, messages);
        // Once the history is complete the page takes up the bound task: it is busy under that id,
        // the stop button is offered and the status timer runs.
        QVERIFY(a.busy());
        QCOMPARE(a.activeTaskId(), QStringLiteral("task-still-running"));
        QVERIFY(!a.widget("stopButton")->isHidden());
        QVERIFY(a.workingStatusTimer()->isActive());
        // The binding is kept by the sessions object and not by the page, so the test removes it
        // itself.
        ChatTurnKit::sessions()->clearTask(id);
    }

    void interruptedOnce()
    {
        const QList<ChatHistoryMessage> messages{
            message(QStringLiteral("user"), QStringLiteral("go"), QJsonObject(), QStringLiteral("t1")),
            message(QStringLiteral("agent"), QStringLiteral("Working on it"))};
        const QString id = storedConversation(messages);
        ConversationStore *store = ChatTurnKit::sessions()->conversationStore();
        store->setInterruptedIds({id});
        // The text is looked up in ChatPage's own translation context, so the comparison also
        // holds when a translation is loaded.
        const QString line = ChatPage::tr(
            "This agent was interrupted when Vorlix last quit. Use More → Continue to resume.");
        {
            ChatPage page(chatServicesOfApp(), id);
            ChatPageTestAccess a(page);
            ChatTurnKit::runDeferredSetup(page);
            // Resuming is already possible before the replay is done; only the notice waits for
            // the history.
            QVERIFY(a.canResume());
            QVERIFY(ChatTurnKit::waitReplayed(a));
            compareRows(a, messages);
            const QList<ChatTranscriptView::Item> lines =
                ChatTurnKit::itemsOfKind(a, ChatTranscriptView::System);
            QCOMPARE(lines.size(), 1);
            QCOMPARE(lines.first().text, line);
            // After the history, where the user reads on.
            QCOMPARE(ChatTurnKit::items(a).size(), 3);
            QCOMPARE(ChatTurnKit::items(a).last().text, line);
            // Showing the notice uses up the mark, which is what keeps the next page from showing
            // it again.
            QVERIFY(!store->interruptedIds().contains(id));
        }
        // The first page is gone by now, so this one starts from stored state alone. Two rows
        // instead of three also show that the notice was never saved as a message.
        ChatPage again(chatServicesOfApp(), id);
        ChatPageTestAccess b(again);
        QVERIFY(ChatTurnKit::openReplayed(again));
        QVERIFY(!b.canResume());
        QCOMPARE(ChatTurnKit::itemsOfKind(b, ChatTranscriptView::System).size(), 0);
        QCOMPARE(b.transcript()->itemCount(), 2);
    }

    void interruptedWithoutThePreference()
    {
        const QString id = storedConversation({});
        ChatTurnKit::sessions()->conversationStore()->setInterruptedIds({id});
        // The preference is turned off before the page is built, so the page opens with it off.
        // The mark is set, yet there must be neither a notice nor a way to resume.
        UiTestKit::settings()->setPreference(QStringLiteral("continue_interrupted_agents"), false);
        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        QVERIFY(ChatTurnKit::openReplayed(page));
        // Put back before the last two checks, because a failing check returns at once and would
        // leave the preference off.
        UiTestKit::settings()->setPreference(QStringLiteral("continue_interrupted_agents"), true);
        QVERIFY(!a.canResume());
        QCOMPARE(a.transcript()->itemCount(), 0);
    }

    // A prompt sent while the history still replays lands after all of it.
    void startDuringReplay_data()
    {
        // The two rows interrupt the replay at different points: while the load is still
        // outstanding, and with 24 of the 50 messages on screen.
        QTest::addColumn<bool>("afterFirstBatch");
        QTest::newRow("before the checkpoint load delivers") << false;
        QTest::newRow("after the first batch") << true;
    }

    void startDuringReplay()
    {
        QFETCH(bool, afterFirstBatch);
        const QList<ChatHistoryMessage> messages = fiftyMessages();
        const QString id = storedConversation(messages);
        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        ChatTurnKit::runDeferredSetup(page);
        QVERIFY(a.historyReplayPending());
        if (afterFirstBatch) {
            for (int pass = 0; pass < 2000 && a.transcript()->itemCount() < 24; ++pass) {
                ChatTurnKit::onePass();
            }
            // Exactly one batch has arrived, so 26 messages are still waiting when the turn
            // starts.
            QCOMPARE(a.transcript()->itemCount(), 24);
        } else {
            QCOMPARE(a.transcript()->itemCount(), 0);
        }
        QVERIFY(a.historyReplayPending());

        QVERIFY(a.startAgentTurn(QStringLiteral("new prompt"), QStringLiteral("new"), true));
        // Starting the turn must finish the replay before it returns, without help from the event
        // loop. Otherwise the new prompt would land in the middle of the history.
        QVERIFY(!a.historyReplayPending());
        const QString taskId = a.activeTaskId();
        // The 50 replayed messages, the user's new one and the turn's working status.
        QCOMPARE(a.transcript()->itemCount(), 52);
        // The late load and any batch still queued add nothing.
        for (int pass = 0; pass < 5; ++pass)
            ChatTurnKit::onePass();
        QCOMPARE(a.transcript()->itemCount(), 52);
        compareRows(a, messages);
        QCOMPARE(ChatTurnKit::items(a).last().kind, ChatTranscriptView::Status);
        // Index 50 is the first place after the 50 replayed rows. The row must show the short text
        // that was typed, not the full prompt, and carry the new turn's task id.
        const ChatTranscriptView::Item last = ChatTurnKit::items(a).at(50);
        QCOMPARE(last.kind, ChatTranscriptView::User);
        QCOMPARE(last.text, QStringLiteral("new"));
        QCOMPARE(last.taskId, taskId);
        // Only the new user message is added to the 50 stored ones. The status row is not saved,
        // and replaying messages does not store them a second time.
        QCOMPARE(ChatTurnKit::stored(id).size(), 51);
        QVERIFY(a.busy());
    }

private:
    ChatTurnKit m_kit;
};

VORLIX_UI_TEST_MAIN(TestChatHistory)

#include "tst_chathistory.moc"
