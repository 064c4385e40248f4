// What a finished tool call tells the model and the clients.
#include "EngineTestKit.h"

#include "agent/AgentEngineDispatch.h"
#include "tools/ToolResult.h"
#include "tools/ToolResultText.h"

#include <QTest>

using Access = AgentEngineTestAccess;

// Registers the types with QVariant, which is what lets test columns hold them and QFETCH read
// them back.
Q_DECLARE_METATYPE(ToolResult)
Q_DECLARE_METATYPE(ModelToolCall)

class ToolMessagesTest : public QObject
{
    Q_OBJECT
private slots:
    // The extra column lists the flags expected on top of the fixed keys. Each of them must be
    // present with the value true, and a flag that does not apply must be absent rather than
    // false.
    void payload_data()
    {
        QTest::addColumn<ToolResult>("result");
        QTest::addColumn<bool>("early");
        QTest::addColumn<QStringList>("extra");
        const QStringList none;
        ToolResult hidden = ToolResult::success({{"hide_from_client", true}});
        // The string "true" does not hide the result; only the JSON boolean does.
        ToolResult notHidden = ToolResult::success({{"hide_from_client", "true"}});
        QTest::newRow("plain") << ToolResult::success({{"a", 1}}) << false << none;
        QTest::newRow("early") << ToolResult::success({}) << true << QStringList{"ui_early"};
        QTest::newRow("hidden by data") << hidden << false << QStringList{"hide_from_client"};
        QTest::newRow("hide flag must be true") << notHidden << false << none;
        // Nothing in the data asks for hiding here: the error code alone does that, while ui_early
        // comes from the early argument.
        QTest::newRow("smart-mode block")
            << ToolResult::fail(403, "smart_mode_blocked", "held") << true
            << QStringList{"hide_from_client", "ui_early"};
    }
    void payload()
    {
        QFETCH(ToolResult, result);
        QFETCH(bool, early);
        QFETCH(QStringList, extra);
        const ModelToolCall call{"c1", "Read", {{"path", "a"}}};
        const QJsonObject p = toolFinishedPayload(call, result, early);
        QStringList keys{"arguments", "data", "error_code", "error_message", "ok", "tool",
                         "tool_call_id"};
        keys.append(extra);
        // Sorting comes after the extra keys are appended, because hide_from_client belongs
        // between error_message and ok. Comparing the full list also catches a key that should not
        // be there.
        keys.sort();
        QCOMPARE(sortedKeys(p), keys);
        QCOMPARE(p.value("tool").toString(), QStringLiteral("Read"));
        QCOMPARE(p.value("tool_call_id").toString(), QStringLiteral("c1"));
        QCOMPARE(p.value("arguments").toObject(), call.arguments);
        QCOMPARE(p.value("ok").toBool(), result.ok);
        QCOMPARE(p.value("data").toObject(), result.data);
        QCOMPARE(p.value("error_code").toString(), result.errorCode);
        for (const QString &key : extra)
            QCOMPARE(p.value(key), QJsonValue(true));
    }

    // An empty dataForContent means that the content is built from the result's own data;
    // otherwise it names the data after the engine has added to it.
    void message_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<ModelToolCall>("call");
        QTest::addColumn<ToolResult>("result");
        QTest::addColumn<QString>("content"); // "<full>": the content for the model
        QTest::addColumn<QJsonObject>("dataForContent");
        const ToolResult replaceFailed = ToolResult::fail(404, "text_not_found", "old_string not found");
        const ToolResult shellFailed = ToolResult::fail(500, "exit_code", "exit 2");
        // For a failed replacement the model gets the bare error message, not the full content.
        QTest::newRow("failed StrReplace: message alone")
            << "vorlix" << ModelToolCall{"c1", "StrReplace", {{"path", "a"}}} << replaceFailed
            << "old_string not found" << QJsonObject{};
        // The other spelling of the tool name, sent under another provider, must be handled the
        // same way.
        QTest::newRow("failed str_replace folded")
            << "dudi_r" << ModelToolCall{"c1", "str_replace", {}} << replaceFailed
            << "old_string not found" << QJsonObject{};
        // A failed command keeps its full content, so the short form is not used for every
        // failure.
        QTest::newRow("failed Shell: full content")
            << "vorlix" << ModelToolCall{"c2", "Shell", {{"command", "false"}}} << shellFailed
            << "<full>" << QJsonObject{};
        // With an empty message there is nothing to send alone, so the full content goes out.
        QTest::newRow("failed Delete without message: full content")
            << "vorlix" << ModelToolCall{"c3", "Delete", {}} << ToolResult::fail(500, "x", "")
            << "<full>" << QJsonObject{};
        // The path from the call's arguments is added to the data, so the data the content is
        // built from holds n and path.
        QTest::newRow("Ls gets its path")
            << "vorlix" << ModelToolCall{"c4", "Ls", {{"path", "src"}}} << ToolResult::success({{"n", 1}})
            << "<full>" << QJsonObject{{"n", 1}, {"path", "src"}};
        // The argument has another name here but still ends up under path.
        QTest::newRow("Ls gets its target_directory")
            << "vorlix" << ModelToolCall{"c5", "Ls", {{"target_directory", "lib"}}}
            << ToolResult::success({}) << "<full>" << QJsonObject{{"path", "lib"}};
        // A path that the tool reported itself wins over the one in the arguments.
        QTest::newRow("data path kept")
            << "vorlix" << ModelToolCall{"c6", "Ls", {{"path", "src"}}}
            << ToolResult::success({{"path", "/abs/src"}}) << "<full>"
            << QJsonObject{{"path", "/abs/src"}};
        QTest::newRow("scripted: none") << "scripted" << ModelToolCall{"c7", "Read", {}}
                                        << ToolResult::success({}) << "" << QJsonObject{};
    }
    void message()
    {
        QFETCH(QString, provider);
        QFETCH(ModelToolCall, call);
        QFETCH(ToolResult, result);
        QFETCH(QString, content);
        QFETCH(QJsonObject, dataForContent);
        EngineKit kit;
        Access::RunState run;
        // The run is a local value that was never started; appendToolMessage works directly on it,
        // and the checks read the same object afterwards.
        run.taskId = "t1";
        run.provider = provider;
        Access::appendToolMessage(*kit.engine, run, call, result);
        // A scripted run gets no message and no loop count. Returning here also keeps the code
        // below from calling first() on an empty list.
        if (provider == QLatin1String("scripted")) {
            QVERIFY(run.messages.isEmpty());
            QVERIFY(run.toolLoopCounts.isEmpty());
            return;
        }
        QCOMPARE(run.messages.size(), 1);
        const ModelMessage m = run.messages.first();
        QCOMPARE(m.role, QStringLiteral("tool"));
        QCOMPARE(m.toolCallId, call.id);
        QVERIFY(m.toolCalls.isEmpty());
        QVERIFY(m.reasoning.isEmpty());
        // The expected content comes from the same function the engine's content is compared with,
        // so this pins which data goes in and not how the content is worded.
        ToolResult expected = result;
        if (!dataForContent.isEmpty())
            expected.data = dataForContent;
        QCOMPARE(m.content, content == QLatin1String("<full>") ? toolResultContentForModel(expected)
                                                              : content);
        // The codec sends a failure as a failure.
        QCOMPARE(m.toolFailed, !result.ok);
        QCOMPARE(m.toolErrorCode, result.errorCode);
        // Appending the message also counts the call for loop detection, once per call.
        QCOMPARE(run.toolLoopCounts.size(), 1);
    }

    void closingText_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QString>("text");
        // final_summary wins over message and loses its outer spaces, so " sum " gives "sum".
        QTest::newRow("SendToUser final_summary")
            << "SendToUser" << QJsonObject{{"final_summary", " sum "}, {"message", "m"}} << "sum";
        QTest::newRow("message when summary empty")
            << "SendFinalSummary" << QJsonObject{{"final_summary", ""}, {"message", " m "}} << "m";
        // Both texts are blank after trimming, and a blank text must not wipe out what an earlier
        // tool left.
        QTest::newRow("blank leaves the earlier text")
            << "SendToUser" << QJsonObject{{"final_summary", ""}, {"message", "   "}} << "earlier";
        QTest::newRow("CommunicateUpdate") << "CommunicateUpdate" << QJsonObject{{"message", "u"}} << "u";
        // Unlike the str_replace case above, this name is compared exactly, so the message is
        // ignored.
        QTest::newRow("case matters") << "sendtouser" << QJsonObject{{"message", "u"}} << "earlier";
    }
    void closingText()
    {
        QFETCH(QString, tool);
        QFETCH(QJsonObject, arguments);
        QFETCH(QString, text);
        Access::RunState run;
        // Starting from a non-empty text makes "left alone" distinguishable from "cleared".
        run.turnClosingText = "earlier";
        Access::noteToolForTurnClosing(run, ModelToolCall{"c", tool, arguments});
        QCOMPARE(run.turnClosingText, text);
    }
};

QTEST_GUILESS_MAIN(ToolMessagesTest)
#include "tst_toolmessages.moc"
