// History conversion, size estimates, packing and shrinking of model message lists.
#include "agent/AgentEngine.h"
#include "sessions/ChatHistoryMessage.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

using Messages = QList<ModelMessage>;
using History = QList<ChatHistoryMessage>;
Q_DECLARE_METATYPE(ModelMessage)

namespace {

ChatHistoryMessage stored(const QString &role, const QString &content,
                          const QJsonObject &extra = {})
{
    ChatHistoryMessage m;
    m.role = role;
    m.content = content;
    m.extra = extra;
    return m;
}

ChatHistoryMessage toolMessage(const QString &callId, const QString &tool, const QString &text,
                               bool early = false)
{
    const QJsonObject payload{{"tool_call_id", callId},
                              {"tool", tool},
                              {"arguments", QJsonObject{{"path", "a.txt"}, {"_ui", 1}}},
                              {"ui_early", early},
                              {"ok", true},
                              {"data", QJsonObject{{"result_for_model", text}}}};
    return stored("tool", tool, QJsonObject{{"payload", payload}});
}

ModelMessage msg(const QString &role, const QString &content)
{
    ModelMessage m;
    m.role = role;
    m.content = content;
    return m;
}

ModelMessage withCalls(const QStringList &ids)
{
    ModelMessage m = msg("assistant", QString());
    for (const QString &id : ids)
        m.toolCalls.append(ModelToolCall{id, "Read", QJsonObject()});
    return m;
}

ModelMessage toolResult(const QString &id, qsizetype size)
{
    ModelMessage m = msg("tool", QString(size, QLatin1Char('x')));
    m.toolCallId = id;
    return m;
}

QStringList roles(const Messages &list)
{
    QStringList out;
    for (const ModelMessage &m : list)
        out.append(m.role);
    return out;
}

} // namespace

class TestHistory : public QObject
{
    Q_OBJECT
private slots:
    void lastUserPrompt_data()
    {
        QTest::addColumn<QString>("lastContent");
        QTest::addColumn<int>("expected");
        QTest::newRow("equal to the prompt: dropped") << "do it" << 1;
        QTest::newRow("different text: kept") << "do it now" << 2;
    }
    void lastUserPrompt()
    {
        QFETCH(QString, lastContent);
        QFETCH(int, expected);
        const History h{stored("agent", "earlier answer"), stored("user", lastContent)};
        QCOMPARE(AgentEngine::historyToModelMessages(h, "do it").size(), expected);
    }

    void cancelledAnswers_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("kept");
        QTest::newRow("assistant") << "assistant" << false;
        QTest::newRow("agent") << "agent" << false;
        QTest::newRow("Assistant, capital A") << "Assistant" << true;
    }
    void cancelledAnswers()
    {
        QFETCH(QString, role);
        QFETCH(bool, kept);
        const Messages out = AgentEngine::historyToModelMessages(
            {stored("user", "q"), stored(role, " (cancelled) ")}, "next");
        QCOMPARE(out.size(), kept ? 2 : 1);
        if (kept)
            QCOMPARE(out.last().role, QStringLiteral("assistant"));
    }

    void toolGroupKeepsItsOwner()
    {
        const QJsonArray calls{QJsonObject{{"id", "c1"}, {"name", "Read"}},
                               QJsonObject{{"id", "c2"}, {"name", "Read"}},
                               QJsonObject{{"id", "c3"}, {"name", "Read"}}};
        const History h{stored("user", "q"), stored("agent", "", {{"tool_calls", calls}}),
                        toolMessage("c1", "Read", "one"), toolMessage("c2", "Read", "two"),
                        toolMessage("c3", "Read", "three")};
        const Messages out = AgentEngine::historyToModelMessages(h, "next");
        QCOMPARE(roles(out), QStringList({"user", "assistant", "tool", "tool", "tool"}));
        QCOMPARE(out.at(1).toolCalls.size(), 3);
        QCOMPARE(out.at(2).toolCallId, QStringLiteral("c1"));
        QCOMPARE(out.at(4).content, QStringLiteral("three"));
    }

    void toolGroupWithoutOwnerGetsOne()
    {
        ChatHistoryMessage first = toolMessage("c1", "Read", "one");
        first.extra.insert("reasoning_content", "thinking");
        const History h{stored("user", "q"), first, toolMessage("c2", "Grep", "two"),
                        toolMessage("c3", "Glob", "three")};
        const Messages out = AgentEngine::historyToModelMessages(h, "next");
        QCOMPARE(roles(out), QStringList({"user", "assistant", "tool", "tool", "tool"}));
        const ModelMessage &made = out.at(1);
        QCOMPARE(made.reasoning, QStringLiteral("thinking"));
        QCOMPARE(made.toolCalls.size(), 3);
        QCOMPARE(made.toolCalls.at(1).name, QStringLiteral("Grep"));
        QCOMPARE(made.toolCalls.at(2).id, QStringLiteral("c3"));
        // Keys starting with "_" are the chat's own and never reach the model.
        QCOMPARE(made.toolCalls.at(0).arguments, QJsonObject({{"path", "a.txt"}}));
    }

    void earlyCopySkippedInsideGroup()
    {
        const History h{stored("user", "q"), toolMessage("c1", "Read", "one"),
                        toolMessage("c2", "Read", "early", true), toolMessage("c2", "Read", "two")};
        const Messages out = AgentEngine::historyToModelMessages(h, "next");
        QCOMPARE(roles(out), QStringList({"user", "assistant", "tool", "tool"}));
        QCOMPARE(out.at(1).toolCalls.size(), 2);
        QCOMPARE(out.at(3).content, QStringLiteral("two"));
    }

    void blankToolResultDroppedCallKept()
    {
        ChatHistoryMessage blank = toolMessage("c1", "Read", "   ");
        blank.content = "  ";
        const Messages out = AgentEngine::historyToModelMessages({stored("user", "q"), blank}, "x");
        QCOMPARE(roles(out), QStringList({"user", "assistant"}));
        QCOMPARE(out.at(1).toolCalls.size(), 1);
    }

    void userTurnReplay_data()
    {
        QTest::addColumn<QString>("modelContent");
        QTest::addColumn<QString>("expected");
        QTest::newRow("model_content replayed verbatim") << "EXACT turn" << "EXACT turn";
        QTest::newRow("blank model_content: wrapped")
            << "  " << SystemPromptAssembler::wrapUserQuery("hello");
    }
    void userTurnReplay()
    {
        QFETCH(QString, modelContent);
        QFETCH(QString, expected);
        const Messages out = AgentEngine::historyToModelMessages(
            {stored("user", "hello", {{"model_content", modelContent}})}, "other");
        QCOMPARE(out.size(), 1);
        QCOMPARE(out.first().content, expected);
    }

    void agentCallsLoseUnderscoreKeys()
    {
        const QJsonArray calls{QJsonObject{
            {"id", "c1"}, {"name", "Read"}, {"arguments", QJsonObject{{"path", "p"}, {"_x", 2}}}}};
        const Messages out =
            AgentEngine::historyToModelMessages({stored("agent", "", {{"tool_calls", calls}})}, "");
        QCOMPARE(out.size(), 1);
        QCOMPARE(out.first().toolCalls.first().arguments, QJsonObject({{"path", "p"}}));
    }

    void estimates_data()
    {
        QTest::addColumn<Messages>("list");
        QTest::addColumn<qint64>("tokens");
        QTest::newRow("empty") << Messages() << qint64(0);
        QTest::newRow("five characters") << Messages{msg("user", "abcde")} << qint64(2);
        ModelMessage call = withCalls({"id"});
        call.toolCalls[0].arguments = QJsonObject{{"a", 1}}; // "Read" + {"a":1} = 11
        QTest::newRow("call name and compact arguments") << Messages{call} << qint64(3);
    }
    void estimates()
    {
        QFETCH(Messages, list);
        QFETCH(qint64, tokens);
        QCOMPARE(AgentEngine::estimateTokens(list), tokens);
    }

    void window_data()
    {
        QTest::addColumn<QJsonObject>("usage");
        QTest::addColumn<int>("window");
        QTest::newRow("small first key, later big key")
            << QJsonObject{{"context_window", 4096}, {"max_input_tokens", 128000}} << 128000;
        QTest::newRow("empty") << QJsonObject() << 200000;
        QTest::newRow("fraction is not a window") << QJsonObject{{"window_tokens", 9000.5}} << 200000;
        QTest::newRow("text is not a window") << QJsonObject{{"context_window", "100000"}} << 200000;
    }
    void window()
    {
        QFETCH(QJsonObject, usage);
        QFETCH(int, window);
        QCOMPARE(AgentEngine::contextWindowTokensFromUsage(usage), window);
    }

    void overflow_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("overflow");
        QTest::newRow("output token beats the code")
            << "context_length" << "Too many OUTPUT TOKENS requested" << false;
        QTest::newRow("prompt_too_long, empty message") << "prompt_too_long" << "" << true;
        QTest::newRow("message only") << "" << "This model's Maximum Context Length is 8k" << true;
        QTest::newRow("unrelated") << "rate_limited" << "slow down" << false;
    }
    void overflow()
    {
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(bool, overflow);
        QCOMPARE(AgentEngine::isLikelyInputTokenOverflow(code, message), overflow);
    }

    void packBudget_data()
    {
        QTest::addColumn<int>("window");
        QTest::addColumn<int>("reserve");
        QTest::addColumn<int>("budget");
        QTest::newRow("unknown window") << 0 << 500 << 169500;
        QTest::newRow("reserve above the budget") << 10000 << 9000 << 1024;
        QTest::newRow("negative reserve") << 10000 << -50 << 8500;
    }
    void packBudget()
    {
        QFETCH(int, window);
        QFETCH(int, reserve);
        QFETCH(int, budget);
        QCOMPARE(AgentEngine::packBudgetTokens(window, reserve), budget);
    }

    void packWithoutSummaryNeverDrops()
    {
        Messages history;
        for (int i = 0; i < 40; ++i)
            history.append(msg(i % 2 ? "assistant" : "user", QString(1000, QLatin1Char('a'))));
        const Messages packed = AgentEngine::packHistoryForModel(history, QString(), 10000, 8, 9000);
        QCOMPARE(packed.size(), history.size());
    }

    void summaryReplacesOlderSummary()
    {
        const Messages list{msg("system", "s"), msg("user", "[Previous conversation summary]:\nold"),
                            msg("user", "a"), withCalls({"c1"}), toolResult("c1", 3),
                            toolResult("c1", 3), msg("assistant", "b")};
        const Messages out = AgentEngine::applySummaryToMessages(list, "  new  ", 3);
        // The tail never starts inside a run of tool results.
        QCOMPARE(roles(out), QStringList({"system", "user", "assistant", "tool", "tool", "assistant"}));
        QCOMPARE(out.at(1).content, QStringLiteral("[Previous conversation summary]:\nnew"));
    }

    // The marker always names the size before the first cut.
    void truncationMarkerKeepsOriginalSize()
    {
        Messages list{msg("user", QString(20, QLatin1Char('u'))), toolResult(QString(), 50000)};
        AgentEngine::shrinkMessagesToTokenBudget(list, 1000, false);
        QCOMPARE(list.at(1).content.size(), 2000 + 35);
        QVERIFY(list.at(1).content.endsWith("\n[... truncated, 50000 total chars]"));
        QCOMPARE(AgentEngine::estimateTokens(list), qint64(514));
        // A later shrink of the same list still reports the first size.
        AgentEngine::shrinkMessagesToTokenBudget(list, 200, false);
        QVERIFY(list.at(1).content.endsWith("\n[... truncated, 50000 total chars]"));
        QCOMPARE(list.at(1).content.size(), 500 + 35);
    }

    void truncationTriesSmallerCaps()
    {
        // No result is above 8000, but cutting to 4000 is enough.
        Messages list{msg("user", "q"), toolResult("a", 6000), toolResult("b", 6000)};
        AgentEngine::shrinkMessagesToTokenBudget(list, 2500, false);
        QVERIFY(AgentEngine::estimateTokens(list) <= 2500);
        QVERIFY(list.at(1).content.endsWith("\n[... truncated, 6000 total chars]"));
    }

    void shrinkKeepsTheRequestAndItsCalls()
    {
        const QString turn = SystemPromptAssembler::wrapUserQuery("fix it");
        Messages list{msg("system", "sys"), msg("user", turn), withCalls({"c1", "c2"}),
                      toolResult("c1", 50000), toolResult("c2", 50000)};
        AgentEngine::shrinkMessagesToTokenBudget(list, 2000, true);
        QCOMPARE(roles(list), QStringList({"system", "user", "assistant", "tool", "tool"}));
        QCOMPARE(list.at(1).content, turn);
        QVERIFY(list.at(3).content.contains("[... truncated, 50000 total chars]"));
    }

    void droppingSparesProtected_data()
    {
        QTest::addColumn<Messages>("list");
        QTest::addColumn<QStringList>("expected");
        const ModelMessage turn = msg("user", SystemPromptAssembler::wrapUserQuery("x"));
        const ModelMessage summary = msg("user", "[Previous conversation summary]:\ns");
        const QString big(4000, QLatin1Char('b'));
        QTest::newRow("old turns go, the request and the newest stay")
            << Messages{msg("system", "s"), summary, msg("assistant", big), turn,
                        msg("assistant", big), msg("assistant", big)}
            << QStringList({"system", "summary", "turn", "assistant"});
        QTest::newRow("newest call group stays whole")
            << Messages{msg("system", "s"), msg("user", big), withCalls({"c"}),
                        toolResult("c", 300), toolResult("c", 300)}
            << QStringList({"system", "assistant", "tool", "tool"});
        QTest::newRow("an older call goes with its results")
            << Messages{msg("system", "s"), turn, withCalls({"a"}), toolResult("a", 3000),
                        toolResult("a", 3000), withCalls({"b"}), toolResult("b", 10),
                        msg("assistant", big)}
            << QStringList({"system", "turn", "assistant", "tool", "assistant"});
        QTest::newRow("stops below three messages")
            << Messages{msg("user", big), msg("assistant", big), msg("user", big)}
            << QStringList({"assistant", "user"});
    }
    void droppingSparesProtected()
    {
        QFETCH(Messages, list);
        QFETCH(QStringList, expected);
        AgentEngine::shrinkMessagesToTokenBudget(list, 100, true);
        QStringList got;
        for (const ModelMessage &m : list) {
            if (AgentEngine::isPersistedSummaryMessage(m))
                got.append("summary");
            else if (m.content.contains("<user_query>"))
                got.append("turn");
            else
                got.append(m.role);
        }
        QCOMPARE(got, expected);
    }

    void transcriptBudget()
    {
        // "user: " + 144 = 150 characters, "assistant: " + 19 = 30.
        const Messages list{msg("user", QString(144, QLatin1Char('a'))),
                            msg("assistant", QString(19, QLatin1Char('b')))};
        const QString out = AgentEngine::buildSummarizerTranscript(list, 0, 100);
        QCOMPARE(out, QStringLiteral("[1 message(s) omitted due to size limits; omitted content may "
                                     "appear anywhere in the conversation. See transcript file "
                                     "for full history.]\n\nassistant: ")
                          + QString(19, QLatin1Char('b')));
    }

    void transcriptReducesUserQueries()
    {
        const QString text = QStringLiteral("<user_query>\none\n</user_query>") + QString(300, 'z')
            + QStringLiteral("<user_query>two</user_query> tail");
        const QString out =
            AgentEngine::buildSummarizerTranscript({msg("system", "s"), msg("user", text)}, 0, 100);
        QCOMPARE(out, QStringLiteral("<user_query>\none\n</user_query>\n<user_query>two</user_query>\n"));
    }

    void transcriptLeavesOutRecent()
    {
        const Messages list{msg("system", "s"), msg("user", "a"), msg("assistant", "b"),
                            msg("user", "c")};
        QCOMPARE(AgentEngine::buildSummarizerTranscript(list, 1, 0),
                 QStringLiteral("user: a\n\nassistant: b"));
        QVERIFY(AgentEngine::buildSummarizerTranscript(list, 3, 0).isEmpty());
        QVERIFY(AgentEngine::buildSummarizerTranscript(list, 9, 0).isEmpty());
    }

    void formatForSummarizer_data()
    {
        QTest::addColumn<ModelMessage>("message");
        QTest::addColumn<QString>("text");
        QTest::newRow("tool without id") << toolResult(QString(), 3) << "[Tool result] tool xxx";
        QTest::newRow("tool with id") << toolResult("c9", 1) << "[Tool result] c9 x";
        ModelMessage answer = msg("assistant", "done");
        answer.reasoning = "why";
        answer.toolCalls.append(ModelToolCall{"c", "Read", QJsonObject{{"path", "a"}}});
        QTest::newRow("assistant")
            << answer << "[Thinking] why\ndone\n[Tool call] Read {\"path\":\"a\"}";
    }
    void formatForSummarizer()
    {
        QFETCH(ModelMessage, message);
        QFETCH(QString, text);
        QCOMPARE(AgentEngine::formatMessageForSummarizer(message), text);
    }

    void formatCapsHugeTexts()
    {
        const QString out = AgentEngine::formatMessageForSummarizer(toolResult("c", 150000));
        QVERIFY(out.endsWith("\n[... truncated, 150000 total chars]"));
        QCOMPARE(out.size(), QStringLiteral("[Tool result] c ").size() + 100000 + 36);
    }

    void requestPromptHeadings()
    {
        const QString prompt = AgentEngine::summarizerRequestPrompt();
        for (const char *heading :
             {"Primary Request and Intent", "Key Technical Concepts", "Files and Code Sections",
              "Errors and fixes", "Problem Solving", "All user messages", "Pending Tasks",
              "Current Work", "Optional Next Step"})
            QVERIFY2(prompt.contains(QLatin1String(heading)), heading);
        QVERIFY(prompt.contains("<example>\nSummary:"));
        QVERIFY(AgentEngine::summarizerSystemPrompt().contains("<summarization_request>"));
    }
};

QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"
