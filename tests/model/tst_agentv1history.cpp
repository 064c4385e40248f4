/*
 * Checks how the AgentV1 codec turns a conversation into the history blob, the latest user text
 * and the trailing tool results of a turn. Small builders make message lists, the _data slots pair
 * them with expected values as named rows, and the slot of the same name runs the codec on one row
 * at a time. window() and caps() build longer input themselves from the numbers in their rows and
 * look into the decoded blob. The tests set up no server and no settings.
 */
#include "agent/AgentEngine.h"
#include "agent/SystemPromptAssembler.h"
#include "model/AgentV1Codec.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// QTest::addColumn and QFETCH keep row values in a QVariant, which needs ModelRequest known as a
// metatype. The macro has to stand at global scope, so it can't move into the namespace below.
Q_DECLARE_METATYPE(ModelRequest)

namespace {

ModelMessage msg(const QString &role, const QString &content = QString())
{
    ModelMessage m;
    m.role = role;
    m.content = content;
    return m;
}

// Content defaults to "result", so a row that needs a tool message without content must pass
// QString() itself.
ModelMessage tool(const QString &callId, const QString &content = QStringLiteral("result"))
{
    ModelMessage m = msg(QStringLiteral("tool"), content);
    m.toolCallId = callId;
    return m;
}

// Content stays empty, so the tool call is the one thing that sets this message apart from an
// empty assistant, which the codec leaves out or passes over.
ModelMessage assistantCalling(const QString &callId, const QJsonObject &args = {})
{
    ModelMessage m = msg(QStringLiteral("assistant"));
    m.toolCalls.append(ModelToolCall{callId, QStringLiteral("Read"), args});
    return m;
}

ModelRequest req(const QList<ModelMessage> &messages, const QString &prompt = QString())
{
    ModelRequest r;
    r.messages = messages;
    r.prompt = prompt;
    return r;
}

// The marker comes on top of the cap and isn't counted in it: text of 200001 characters with a cap
// of 200000 ends up 200013 long.
QString cut(const QString &text, qsizetype cap)
{
    return text.left(cap) + QStringLiteral("\n\u2026[truncated]");
}

// The opening tag carries an attribute, so a search for a bare "<agent_harness>" would miss this
// block.
const QString kHarness = QStringLiteral("<agent_harness description=\"h\">rules</agent_harness>");

} // namespace

class TestAgentV1History : public QObject
{
    Q_OBJECT

    static QJsonArray historyArray(const QByteArray &blob)
    {
        // A blob without the prefix gives an empty array, so in window() the size check fails
        // before first() is reached.
        if (!blob.startsWith("VRLXHIST1"))
            return {};
        // 9 is the length of the "VRLXHIST1" prefix; the rest is plain JSON.
        return QJsonDocument::fromJson(blob.mid(9)).array();
    }

private slots:
    void markerTexts()
    {
        // The rows further down build their input from these same functions, so a changed marker
        // would still pass there. Only these literals pin the text itself.
        QCOMPARE(AgentEngine::toolLoopNudgeMarker(), QStringLiteral("<!-- vorlix-tool-loop-nudge -->"));
        QCOMPARE(AgentEngine::emptyContinueReminder(),
                 QStringLiteral("<system_reminder>Please continue. Respond to the user or make "
                                "tool calls.</system_reminder>"));
        QCOMPARE(SystemPromptAssembler::incrementalThinkingMarker(),
                 QStringLiteral("<!-- vorlix-incremental-thinking -->"));
        // Newline, ellipsis and the 11 characters of "[truncated]" make 13. In UTF-8 the ellipsis
        // alone takes three bytes, so this counts characters and not bytes.
        QCOMPARE(AgentV1Codec::kCutMarker.size(), 13);
    }

    void exactBlob_data()
    {
        QTest::addColumn<ModelRequest>("request");
        QTest::addColumn<QByteArray>("expected");
        // QJsonObject keeps its keys sorted, so "limit" comes before "path" in the expected text
        // although it is added second. The é shows that non-ASCII text goes out as UTF-8 and not
        // as an escape.
        QJsonObject args{{"path", "a é.txt"}, {"limit", 5}};
        ModelMessage withCalls = assistantCalling(QStringLiteral("c1"), args);
        withCalls.toolCalls.append(ModelToolCall{QStringLiteral("c2"), QStringLiteral("Ls"), {}});
        withCalls.reasoning = QStringLiteral("think");

        // Without history the blob is empty, not the prefix followed by "[]".
        QTest::newRow("empty conversation") << req({}) << QByteArray();
        // A user message at the end is the turn's own input and not history. Its text is what
        // latestUserText() returns.
        QTest::newRow("only a user message") << req({msg("user", " A ")}) << QByteArray();
        // Both leading system messages and the final user message "C" drop out, which leaves A and
        // B.
        QTest::newRow("system system A B C")
            << req({msg("system", "s1"), msg("system", "s2"), msg("user", "A"),
                    msg("assistant", "B"), msg("user", "C")})
            << QByteArray(R"(VRLXHIST1[{"content":"A","role":"user"},)"
                          R"({"content":"B","role":"assistant"}])");
        QTest::newRow("only system before final user")
            << req({msg("system", "s"), msg("system", "s"), msg("user", "u")}) << QByteArray();
        QTest::newRow("only system") << req({msg("system", "s")}) << QByteArray();
        // The last role, " USER ", also counts as user once normalised, so "C" is dropped as the
        // final user message.
        QTest::newRow("roles trimmed and lower-cased, content kept as is")
            << req({msg(" User ", "  A  "), msg("ASSISTANT", "B"), msg(" USER ", "C")})
            << QByteArray(R"(VRLXHIST1[{"content":"  A  ","role":"user"},)"
                          R"({"content":"B","role":"assistant"}])");
        // Only a final user message is dropped. An assistant message in that place stays.
        QTest::newRow("last assistant is history")
            << req({msg("user", "A"), msg("assistant", "B")})
            << QByteArray(R"(VRLXHIST1[{"content":"A","role":"user"},)"
                          R"({"content":"B","role":"assistant"}])");
        // A role of blanks is empty after trimming, and the message goes even though it has
        // content.
        QTest::newRow("empty role left out")
            << req({msg("user", "A"), msg("  ", "x"), msg("assistant", "B")})
            << QByteArray(R"(VRLXHIST1[{"content":"A","role":"user"},)"
                          R"({"content":"B","role":"assistant"}])");
        // System messages are dropped only while they lead the conversation: "s0" goes, "S" after
        // the first user message stays in its place.
        QTest::newRow("later system kept")
            << req({msg("system", "s0"), msg("user", "A"), msg("system", "S"), msg("assistant", "B")})
            << QByteArray(R"(VRLXHIST1[{"content":"A","role":"user"},{"content":"S","role":"system"},)"
                          R"({"content":"B","role":"assistant"}])");
        ModelMessage reasoningOnly = msg("assistant");
        reasoningOnly.reasoning = QStringLiteral("hmm");
        // Reasoning alone doesn't keep an assistant message. A tool message stays even without
        // content, and its content key is then left out instead of written as an empty string.
        QTest::newRow("reasoning-only assistant left out, bare tool kept")
            << req({msg("user", "A"), reasoningOnly, tool("c9", QString())})
            << QByteArray(R"(VRLXHIST1[{"content":"A","role":"user"},)"
                          R"({"role":"tool","tool_call_id":"c9"}])");
        // There is a message before the final user here, but filtering removes it. The check for
        // an empty result must therefore come after the filter.
        QTest::newRow("nothing kept gives empty blob")
            << req({reasoningOnly, msg("user", "u")}) << QByteArray();
        // Arguments are a string holding JSON, not a nested object, hence the doubled escaping. A
        // call without arguments gives "{}", and the assistant's empty content has no key at all.
        QTest::newRow("tool calls with arguments as text")
            << req({msg("user", "A"), withCalls, tool("c1", "r1")})
            << QByteArray("VRLXHIST1[{\"content\":\"A\",\"role\":\"user\"},"
                          "{\"reasoning_content\":\"think\",\"role\":\"assistant\",\"tool_calls\":["
                          "{\"function\":{\"arguments\":\"{\\\"limit\\\":5,\\\"path\\\":\\\"a é.txt\\\"}\","
                          "\"name\":\"Read\"},\"id\":\"c1\",\"type\":\"function\"},"
                          "{\"function\":{\"arguments\":\"{}\",\"name\":\"Ls\"},\"id\":\"c2\","
                          "\"type\":\"function\"}]},"
                          "{\"content\":\"r1\",\"role\":\"tool\",\"tool_call_id\":\"c1\"}]");
    }

    void exactBlob()
    {
        QFETCH(ModelRequest, request);
        QFETCH(QByteArray, expected);
        QCOMPARE(QString::fromUtf8(AgentV1Codec::encodeConversationHistory(request)),
                 QString::fromUtf8(expected));
    }

    void window_data()
    {
        QTest::addColumn<int>("others");
        QTest::addColumn<int>("firstKept"); // index among the others
        // The 48 newest of m0 to m98 stay: 99 - 48 = 51, so m51 is the first one kept.
        QTest::newRow("99 others keep the last 48") << 99 << 51;
        QTest::newRow("48 others keep all") << 48 << 0;
        QTest::newRow("49 others drop the first") << 49 << 1;
    }

    void window()
    {
        QFETCH(int, others);
        QFETCH(int, firstKept);
        // This message and the final user message don't count towards the 48: with 48 others the
        // list holds 50 messages and still nothing is cut.
        QList<ModelMessage> messages{msg("system", "sys")};
        // The index in the text lets the checks below tell which messages survived, not just how
        // many.
        for (int i = 0; i < others; ++i)
            messages << msg(i % 2 ? "assistant" : "user", QStringLiteral("m%1").arg(i));
        messages << msg("user", "final");
        const QJsonArray history
            = historyArray(AgentV1Codec::encodeConversationHistory(req(messages)));
        QCOMPARE(history.size(), others - firstKept);
        QCOMPARE(history.first().toObject().value("content").toString(),
                 QStringLiteral("m%1").arg(firstKept));
        QCOMPARE(history.last().toObject().value("content").toString(),
                 QStringLiteral("m%1").arg(others - 1));
    }

    void caps_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<int>("contentLength");
        QTest::addColumn<int>("reasoningLength");
        QTest::addColumn<int>("contentCap"); // 0: not cut
        QTest::addColumn<int>("reasoningCap");
        // The caps are 200000 for user content, 60000 for assistant and tool content and 20000 for
        // reasoning. Text exactly at its cap must stay whole; one character more is cut.
        QTest::newRow("user over 200000") << "user" << 200001 << 0 << 200000 << 0;
        QTest::newRow("user exactly 200000") << "user" << 200000 << 0 << 0 << 0;
        QTest::newRow("assistant exactly 60000") << "assistant" << 60000 << 0 << 0 << 0;
        QTest::newRow("assistant over 60000") << "assistant" << 60001 << 0 << 60000 << 0;
        QTest::newRow("tool over 60000") << "tool" << 70000 << 0 << 60000 << 0;
        // This length is over the 60000 of the other roles, so it shows that user text has a cap
        // of its own.
        QTest::newRow("user 100000 not cut") << "user" << 100000 << 0 << 0 << 0;
        QTest::newRow("reasoning over 20000") << "assistant" << 5 << 20001 << 0 << 20000;
        QTest::newRow("reasoning exactly 20000") << "assistant" << 5 << 20000 << 0 << 0;
    }

    void caps()
    {
        QFETCH(QString, role);
        QFETCH(int, contentLength);
        QFETCH(int, reasoningLength);
        QFETCH(int, contentCap);
        QFETCH(int, reasoningCap);
        QString content;
        // With a running alphabet, a cut that kept the wrong part of the text, such as its end,
        // gives other letters than the expected beginning.
        for (int i = 0; i < contentLength; ++i)
            content.append(QChar(u'a' + i % 26));
        ModelMessage m = msg(role, content);
        m.reasoning = QString(reasoningLength, QLatin1Char('r'));
        // The extra user message is needed: if m with the role "user" stood last, it would be
        // taken as the turn's input and be missing from the history.
        const QJsonObject e = historyArray(
            AgentV1Codec::encodeConversationHistory(req({m, msg("user", "next")}))).first().toObject();
        QCOMPARE(e.value("content").toString(), contentCap ? cut(content, contentCap) : content);
        if (reasoningLength) {
            QCOMPARE(e.value("reasoning_content").toString(),
                     reasoningCap ? cut(m.reasoning, reasoningCap) : m.reasoning);
        }
    }

    void latestUserText_data()
    {
        QTest::addColumn<ModelRequest>("request");
        QTest::addColumn<QString>("expected");
        const QString nudge = AgentEngine::toolLoopNudgeMarker();
        const QString thinking = SystemPromptAssembler::incrementalThinkingMarker();
        // The block sits between other lines, so the expected texts show that it alone is lifted
        // out, without the words and spaces around it.
        const QString harnessSystem = QStringLiteral("You are helpful.\n  ") + kHarness
            + QStringLiteral("\nMore.");

        QTest::newRow("single user trimmed") << req({msg("user", "  A \n")}) << "A";
        QTest::newRow("newest user")
            << req({msg("system", "s"), msg("system", "s"), msg("user", "A"), msg("assistant", "B"),
                    msg("user", "C")})
            << "C";
        QTest::newRow("harness put in front")
            << req({msg("system", harnessSystem), msg("user", "Q")}) << (kHarness + "\n\nQ");
        // An opening "<agent_harness" in the user text is enough to hold the block back; it
        // needn't be complete.
        QTest::newRow("harness not repeated")
            << req({msg("system", harnessSystem), msg("user", "x <agent_harness y")})
            << "x <agent_harness y";
        // The first message has both tags but in the wrong order, so it holds no block and the
        // search must go on to the next system message.
        QTest::newRow("harness from the first system message that has one")
            << req({msg("system", "</agent_harness> then <agent_harness>"),
                    msg("system", harnessSystem), msg("user", "Q")})
            << (kHarness + "\n\nQ");
        QTest::newRow("harness only from system messages")
            << req({msg("user", kHarness), msg("user", "Q")}) << "Q";
        // A bare reminder is normally passed over, but this one asks to continue and is the real
        // input of the turn.
        QTest::newRow("continue reminder taken")
            << req({msg("user", "real"), msg("assistant", "a"),
                    msg("user", AgentEngine::emptyContinueReminder())})
            << AgentEngine::emptyContinueReminder();
        QTest::newRow("continue reminder with harness")
            << req({msg("system", harnessSystem), msg("user", AgentEngine::emptyContinueReminder())})
            << (kHarness + "\n\n" + AgentEngine::emptyContinueReminder());
        QTest::newRow("left-off text taken")
            << req({msg("user", "real"),
                    msg("user", "<system_reminder>continue from where you left off</system_reminder>")})
            << "<system_reminder>continue from where you left off</system_reminder>";
        // The search goes on backwards past the assistant message to the older user text.
        QTest::newRow("bare reminder passed over")
            << req({msg("user", "real"), msg("assistant", "a"),
                    msg("user", "<system_reminder>todo list changed</system_reminder>")})
            << "real";
        QTest::newRow("reminder with user query taken")
            << req({msg("user", "real"),
                    msg("user", "<system_reminder>r</system_reminder><user_query>q</user_query>")})
            << "<system_reminder>r</system_reminder><user_query>q</user_query>";
        // The nudge marker wins over the "Please continue" text that would otherwise get a message
        // taken.
        QTest::newRow("nudge passed over even with continue text")
            << req({msg("user", "real"), msg("user", nudge + " Please continue")}) << "real";
        QTest::newRow("thinking note passed over")
            << req({msg("user", "real"), msg("user", "note " + thinking)}) << "real";
        QTest::newRow("blank user passed over")
            << req({msg("user", "real"), msg("user", "  \n ")}) << "real";
        QTest::newRow("role trimmed") << req({msg(" USER ", "u"), msg("assistant", "a")}) << "u";
        // The prompt is used without the harness block, although the system message has one.
        QTest::newRow("prompt fallback trimmed")
            << req({msg("system", harnessSystem), msg("assistant", "a")}, "  P ") << "P";
        // With no usable user message and an empty prompt, a fixed text is the last resort, so the
        // result isn't empty.
        QTest::newRow("Continue. fallback") << req({msg("assistant", "a")}) << "Continue.";
        QTest::newRow("all passed over falls back")
            << req({msg("user", nudge), msg("user", "<system_reminder>x</system_reminder>")}, "P")
            << "P";
    }

    void latestUserText()
    {
        QFETCH(ModelRequest, request);
        QFETCH(QString, expected);
        QCOMPARE(AgentV1Codec::latestUserText(request), expected);
    }

    void trailingToolMessages_data()
    {
        QTest::addColumn<ModelRequest>("request");
        QTest::addColumn<QStringList>("expected"); // tool call ids
        const QString nudge = AgentEngine::toolLoopNudgeMarker();
        const QString thinking = SystemPromptAssembler::incrementalThinkingMarker();
        const ModelMessage call = assistantCalling("X");

        // The ids come back in conversation order, oldest first, with the nudge behind them
        // skipped.
        QTest::newRow("tools then nudge")
            << req({msg("user", "go"), call, tool("X"), tool("Y"), msg("user", nudge)})
            << QStringList{"X", "Y"};
        QTest::newRow("tools then plain user")
            << req({msg("user", "go"), call, tool("X"), tool("Y"), msg("user", "thanks")})
            << QStringList{};
        // Seen from the end, Y is collected first, and the notification then ends the run before
        // X. In the next row nothing has been collected yet when the notification is met, so it is
        // skipped.
        QTest::newRow("notification stops the collection")
            << req({tool("X"), msg("user", "<system_notification>shell done</system_notification>"),
                    tool("Y")})
            << QStringList{"Y"};
        QTest::newRow("notification passed over")
            << req({call, tool("X"), msg("user", "<system_notification>done</system_notification>")})
            << QStringList{"X"};
        QTest::newRow("reminder anywhere in the text")
            << req({call, tool("X"), msg("user", "  a <system_reminder>r</system_reminder>")})
            << QStringList{"X"};
        QTest::newRow("thinking note passed over")
            << req({call, tool("X"), msg("user", thinking)}) << QStringList{"X"};
        QTest::newRow("empty assistant passed over")
            << req({call, tool("X"), msg("assistant", "  \n"), msg("user", nudge)})
            << QStringList{"X"};
        // The new call has no result yet, so the older result of X no longer belongs to the end of
        // the conversation.
        QTest::newRow("assistant with calls stops") << req({call, tool("X"), assistantCalling("Z")})
                                                    << QStringList{};
        QTest::newRow("assistant with text stops") << req({call, tool("X"), msg("assistant", "ok")})
                                                   << QStringList{};
        QTest::newRow("only tools") << req({tool("X"), tool("Y")}) << QStringList{"X", "Y"};
        QTest::newRow("everything passed over") << req({msg("user", nudge)}) << QStringList{};
        QTest::newRow("empty conversation") << req({}) << QStringList{};
        QTest::newRow("system at the end") << req({tool("X"), msg("system", "s")}) << QStringList{};
    }

    void trailingToolMessages()
    {
        QFETCH(ModelRequest, request);
        QFETCH(QStringList, expected);
        QStringList ids;
        for (const ModelMessage &m : AgentV1Codec::trailingToolMessages(request))
            ids << m.toolCallId;
        QCOMPARE(ids, expected);
        // Despite its name this may be true when a nudge or a note stands last, as in "tools then
        // nudge": it has to agree with the list above.
        QCOMPARE(AgentV1Codec::lastMessageIsTool(request), !expected.isEmpty());
    }

    void trailingToolRoleIsTrimmed()
    {
        ModelMessage spaced = tool("T");
        spaced.role = QStringLiteral(" Tool ");
        const QList<ModelMessage> got
            = AgentV1Codec::trailingToolMessages(req({assistantCalling("T"), spaced}));
        QCOMPARE(got.size(), 1);
        // Trimming and lower-casing serve the comparison only; the message comes back with its
        // role " Tool " untouched.
        QCOMPARE(got.first(), spaced);
    }
};

// The codec needs no GUI, so a plain core application is enough. The moc include below is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestAgentV1History)
#include "tst_agentv1history.moc"
