// What a run puts on the bus and what its task record serves carry tool arguments and
// results as the model sees them: no secret of the redaction table survives.
#include "EngineTestKit.h"
#include "core/EventTypes.h"
#include "support/SecretSamples.h"
#include "tools/ToolResult.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

// Runs one whole agent task for each redaction sample, with the sample text planted in the prompt,
// the tool call's arguments and the tool's result. Once the task has ended, it searches the JSON
// of the planned, finished and completed events, and then of the task record, for the secret.
// Every row builds its own kit, while the mode store is shared and cleared before each run.
class SecretEventsTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every row, because the store is a single instance that outlives each row's kit.
    void init() { AgentModeStore::instance()->clearAll(); }

    void toolDataLeavesNoSecret_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("secret");
        for (const TestSupport::SecretSample &sample : TestSupport::secretSamples())
            QTest::newRow(sample.name) << sample.text << sample.secret;
    }

    void toolDataLeavesNoSecret()
    {
        QFETCH(QString, text);
        QFETCH(QString, secret);
        EngineKit kit(true);
        FakeModelProvider *fake = installFake(kit);
        // The text comes back both as a plain value and inside an array, so redaction has to reach
        // nested values.
        kit.addTool(QStringLiteral("Read"), [text](const QJsonObject &, const ToolExecutionContext &) {
            return ToolResult::success({{"out", text}, {"lines", QJsonArray{text}}});
        });
        ModelResponse answer;
        answer.ok = true;
        answer.finishReason = QStringLiteral("tool_calls");
        // The second argument puts "x " in front, so a rule that only matches a whole value would
        // miss it.
        answer.toolCalls = {ModelToolCall{QStringLiteral("c1"), QStringLiteral("Read"),
                                          QJsonObject{{"content", text}, {"note", "x " + text}}}};
        fake->responses.append(answer);

        QJsonObject input = EngineKit::scriptedInput();
        input.insert(QStringLiteral("prompt"), QStringLiteral("look at ") + text);
        const TaskCreateResult created = kit.tasks->createTask({"agent", input, {}, {}});
        QVERIFY2(created.ok, qPrintable(created.message));
        const QString id = created.task.id;
        // Waits for any final status, not for Completed, so a failed run ends the wait at once and
        // the next check can print its error and events.
        QTRY_VERIFY_WITH_TIMEOUT(kit.tasks->getTask(id).task.status != TaskStatus::Running
                                     && kit.tasks->getTask(id).task.status != TaskStatus::Queued,
                                 20000);

        const TaskRecord done = kit.tasks->getTask(id).task;
        QVERIFY2(done.status == TaskStatus::Completed, qPrintable(done.error + QLatin1Char(' ') + kit.types(id).join(' ')));
        QStringList seen;
        for (const char *type : {EventTypes::AgentToolPlanned, EventTypes::AgentToolFinished,
                                 EventTypes::TaskCompleted}) {
            const QList<BusEvent> events = kit.ofType(QString::fromLatin1(type));
            // Without an event there would be nothing to search, and the test would pass for no
            // reason.
            QVERIFY2(!events.isEmpty(), type);
            for (const BusEvent &event : events) {
                const QByteArray json = QJsonDocument(event.toJson()).toJson(QJsonDocument::Compact);
                QVERIFY2(!json.contains(secret.toUtf8()), json.constData());
            }
            seen << QString::fromLatin1(type);
        }
        // The record GET /v1/tasks serves.
        const QByteArray record
            = QJsonDocument(kit.tasks->getTask(id).task.toJson()).toJson(QJsonDocument::Compact);
        QVERIFY2(!record.contains(secret.toUtf8()), record.constData());
        // The list is searched as well as the single lookup, since both hand out records.
        for (const TaskRecord &listed : kit.tasks->listTasks(10)) {
            const QByteArray json = QJsonDocument(listed.toJson()).toJson(QJsonDocument::Compact);
            QVERIFY(!json.contains(secret.toUtf8()));
        }
        QCOMPARE(seen.size(), 3);
    }
};

QTEST_GUILESS_MAIN(SecretEventsTest)
#include "tst_secretevents.moc"
