/*
 * Pins down the default values and copy behaviour of the request, response and message records,
 * and the default cancelling of the provider interface. The copy tests change the copy and then
 * read the source, which shows that the records act as plain values even in nested lists and maps.
 * Two small providers override different parts of the interface, so that its own defaults are what
 * runs.
 */
#include "model/IModelProvider.h"
#include "model/ModelMessage.h"
#include "model/ModelRequest.h"
#include "model/ModelResponse.h"
#include "model/ModelToolCall.h"

#include <QTest>

namespace {

// Keeps the interface's cancelRun and counts what reaches cancel().
class CountingProvider : public IModelProvider
{
public:
    QString name() const override { return QStringLiteral("counting"); }
    // Done is dropped without being called, which is enough here because no test in this program
    // requests a step.
    void requestNext(const ModelRequest &, Done) override { }
    void cancel() override { ++cancels; }
    int cancels = 0;
};

// Keeps both defaults of the interface.
class PlainProvider : public IModelProvider
{
public:
    QString name() const override { return QStringLiteral("plain"); }
    void requestNext(const ModelRequest &, Done) override { }
};

// A failed tool result with its failure fields set, so that a copy that lost one of them would
// differ from the defaults.
ModelMessage toolMessage()
{
    ModelMessage m;
    m.role = QStringLiteral("tool");
    m.content = QStringLiteral("boom");
    m.toolCallId = QStringLiteral("c1");
    m.toolFailed = true;
    m.toolErrorCode = QStringLiteral("not_found");
    return m;
}

} // namespace

class TestModelRecords : public QObject
{
    Q_OBJECT
private slots:
    void requestDefaults()
    {
        const ModelRequest r;
        // These values apply whenever a caller leaves the field alone, so changing a default in
        // the record has to be matched here.
        QCOMPARE(r.maxSteps, 512);
        QCOMPARE(r.fast, true);
        QCOMPARE(r.effort, QStringLiteral("high"));
        QCOMPARE(r.optimizeFor, QStringLiteral("balanced"));
        QCOMPARE(r.stepIndex, 0);
        QVERIFY(r.prompt.isEmpty());
        QVERIFY(r.messages.isEmpty());
        QVERIFY(r.plan.isEmpty());
        QVERIFY(r.allowedTools.isEmpty());
        QVERIFY(r.tools.isEmpty());
        QVERIFY(r.runId.isEmpty());
        QVERIFY(r.conversationId.isEmpty());
        QVERIFY(r.wireModel.isEmpty());
        QVERIFY(r.selectedModel.isEmpty());
        QVERIFY(r.agentEnv.isEmpty());
    }

    void responseDefaults()
    {
        const ModelResponse r;
        // A fresh response is neither ok nor finished, so success has to be set explicitly.
        QCOMPARE(r.ok, false);
        QCOMPARE(r.finished, false);
        QCOMPARE(r.thinkingChars, 0);
        QVERIFY(r.usage.isEmpty());
        QVERIFY(r.content.isEmpty());
        QVERIFY(r.toolCalls.isEmpty());
        QVERIFY(r.errorCode.isEmpty());
        QVERIFY(r.errorMessage.isEmpty());
        QVERIFY(r.finishReason.isEmpty());
        QVERIFY(r.reasoning.isEmpty());
    }

    void messageDefaultsAndToolOutcome()
    {
        const ModelMessage fresh;
        QCOMPARE(fresh.toolFailed, false);
        QVERIFY(fresh.toolErrorCode.isEmpty());
        QVERIFY(fresh.toolCalls.isEmpty());

        const ModelMessage source = toolMessage();
        const ModelMessage copy = source;
        QCOMPARE(copy.toolFailed, true);
        QCOMPARE(copy.toolErrorCode, QStringLiteral("not_found"));
        // Equality is checked next to the single fields because it covers the role, content and
        // call id too.
        QVERIFY(copy == source);
    }

    void requestCopyIsIndependent()
    {
        ModelRequest source;
        source.runId = QStringLiteral("run-1");
        ModelMessage assistant;
        assistant.role = QStringLiteral("assistant");
        assistant.toolCalls.append(
            ModelToolCall{QStringLiteral("c1"), QStringLiteral("Read"), {{"path", "a.txt"}}});
        source.messages = {assistant, toolMessage()};
        source.agentEnv = {{"project_folder", "/p"}};

        ModelRequest copy = source;
        // Equality must hold before the edits; otherwise the inequality at the end would prove
        // nothing.
        QVERIFY(copy == source);
        // The edits reach several depths: an argument map inside a tool call inside a message, a
        // message field, the message list itself and the environment map. If one level were shared
        // by pointer, the source would show "b.txt", "changed", a third message or "/q".
        copy.messages[0].toolCalls[0].arguments.insert("path", "b.txt");
        copy.messages[1].content = QStringLiteral("changed");
        copy.messages.append(ModelMessage{});
        copy.agentEnv.insert("project_folder", "/q");

        QCOMPARE(source.messages.size(), 2);
        QCOMPARE(source.messages[0].toolCalls[0].arguments.value("path").toString(),
                 QStringLiteral("a.txt"));
        QCOMPARE(source.messages[1].content, QStringLiteral("boom"));
        QCOMPARE(source.agentEnv.value("project_folder").toString(), QStringLiteral("/p"));
        QVERIFY(!(copy == source));
    }

    void responseCopyIsIndependent()
    {
        ModelResponse source;
        source.ok = true;
        source.toolCalls.append(ModelToolCall{QStringLiteral("c1"), QStringLiteral("Shell"), {}});
        source.usage = {{"prompt_tokens", 3}};
        ModelResponse copy = source;
        QVERIFY(copy == source);
        copy.toolCalls.clear();
        // The source must still read 3 after this write of 4, and must keep its one tool call
        // after the clear.
        copy.usage.insert("prompt_tokens", 4);
        QCOMPARE(source.toolCalls.size(), 1);
        QCOMPARE(source.usage.value("prompt_tokens").toInt(), 3);
    }

    void cancelRunFallsBackToCancel()
    {
        CountingProvider counting;
        // The call goes through the interface type, so the inherited cancelRun has to reach the
        // overridden cancel by virtual dispatch; the counter then goes from 0 to 1.
        IModelProvider &provider = counting;
        provider.cancelRun(QStringLiteral("any"));
        QCOMPARE(counting.cancels, 1);

        // That this class can be instantiated at all shows that neither cancel nor cancelRun is
        // pure virtual. Its calls have no result to compare; the test only needs them to return.
        PlainProvider plain;
        static_cast<IModelProvider &>(plain).cancelRun(QStringLiteral("any"));
        plain.cancel();
        QCOMPARE(plain.name(), QStringLiteral("plain"));
    }
};

QTEST_GUILESS_MAIN(TestModelRecords)
#include "tst_modelrecords.moc"
