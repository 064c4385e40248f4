/*
 * Checks the JSON form of task records and statistics: field names, null values, UTC times, status
 * words and the hiding of secrets. Most tests fill a TaskRecord by hand and compare its toJson()
 * with the expected object, also making sure that the record itself keeps its secrets. The last
 * test takes records from a live TaskManager and has a Python script read them from a file, so the
 * format is also judged by code that shares nothing with the serializer.
 */
#include "sessions/TaskManager.h"
#include "sessions/TaskRecord.h"
#include "sessions/TaskStats.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>

Q_DECLARE_METATYPE(TaskStatus)

class TstTaskRecord : public QObject
{
    Q_OBJECT

private slots:
    // The statuses are given as plain numbers so that rows can hold values outside the enum, such
    // as 7 and -1. Those fall back to "queued".
    void statusStrings_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "queued";
        QTest::newRow("1") << 1 << "running";
        QTest::newRow("2") << 2 << "completed";
        QTest::newRow("3") << 3 << "failed";
        QTest::newRow("4") << 4 << "cancelled";
        QTest::newRow("7 is out of range") << 7 << "queued";
        QTest::newRow("-1 is out of range") << -1 << "queued";
    }

    void statusStrings()
    {
        QFETCH(int, value);
        QFETCH(QString, text);
        QCOMPARE(taskStatusToString(static_cast<TaskStatus>(value)), text);
        TaskRecord record;
        record.status = static_cast<TaskStatus>(value);
        QCOMPARE(record.toJson().value("status").toString(), text);
    }

    // Just a truly empty text becomes null. A key of one blank is not trimmed and is served as it
    // is.
    void optionalTexts_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("key");
        QTest::newRow("both empty") << "" << "";
        QTest::newRow("error set") << "Command timed out" << "";
        QTest::newRow("key set") << "" << "k-1";
        QTest::newRow("blank key is kept") << "" << " ";
    }

    // A failure's text may quote what a command printed; the served form never holds a secret.
    void errorIsRedacted()
    {
        TaskRecord record;
        record.error = QStringLiteral("exit 1: password=hunter2-Xy9 rejected");
        // Only the value after "password=" is replaced; the words around it stay, so the message
        // remains useful.
        QCOMPARE(record.toJson().value("error").toString(), QStringLiteral("exit 1: password=[redacted] rejected"));
        QCOMPARE(record.error, QStringLiteral("exit 1: password=hunter2-Xy9 rejected"));
    }

    void optionalTexts()
    {
        QFETCH(QString, error);
        QFETCH(QString, key);
        TaskRecord record;
        record.error = error;
        record.idempotencyKey = key;
        const QJsonObject json = record.toJson();
        // QJsonObject returns its keys sorted, so this is an exact list in alphabetical order. A
        // field added to the JSON must be added here too.
        QCOMPARE(json.keys(), (QStringList{"cancel_requested", "created_at", "error", "id",
                                           "idempotency_key", "input", "request_id", "result",
                                           "status", "type", "updated_at"}));
        QCOMPARE(json.value("error"),
                 error.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(error));
        QCOMPARE(json.value("idempotency_key"),
                 key.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(key));
        // Nothing was put into result or input, yet readers still get an empty object and not
        // null.
        QVERIFY(json.value("result").isObject());
        QVERIFY(json.value("input").isObject());
    }

    void timesAreUtcWhateverTheZone()
    {
        const QByteArray oldTz = qgetenv("TZ");
        // The zone is hours away from UTC, so a time formatted as local would differ visibly from
        // the expected text. tzset() makes the C library take up the changed variable.
        qputenv("TZ", "Asia/Tehran");
        tzset();
        TaskRecord record;
        record.updatedAtMs = 1700000000123;
        const QJsonObject json = record.toJson();
        // The old zone is restored before the comparisons, since a failing QCOMPARE returns at
        // once and would leave later tests in the wrong zone. A null value means the variable was
        // not set, which differs from an empty one.
        if (oldTz.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", oldTz);
        tzset();
        // The creation time was never assigned, so its default of 0 is shown as the epoch.
        QCOMPARE(json.value("created_at").toString(), QStringLiteral("1970-01-01T00:00:00.000Z"));
        QCOMPARE(json.value("updated_at").toString(), QStringLiteral("2023-11-14T22:13:20.123Z"));
    }

    // The JSON form leaves the process; the record keeps what the runner needs.
    void secretsOfTheInputAreRedacted_data()
    {
        QTest::addColumn<QJsonObject>("input");
        QTest::addColumn<QJsonObject>("shown");
        // The names in env stay visible while each value is replaced, the number 1 included, which
        // becomes the same text.
        QTest::newRow("env and stdin")
            << QJsonObject{{"command", "deploy"}, {"env", QJsonObject{{"TOKEN", "t"}, {"A", 1}}},
                           {"stdin", "secret"}}
            << QJsonObject{{"command", "deploy"},
                           {"env", QJsonObject{{"TOKEN", "[redacted]"}, {"A", "[redacted]"}}},
                           {"stdin", "[redacted]"}};
        // Redaction goes by shape: env must be an object and stdin a string. Other types pass
        // unchanged.
        QTest::newRow("env that is no object stays")
            << QJsonObject{{"env", "x"}, {"stdin", 5}}
            << QJsonObject{{"env", "x"}, {"stdin", 5}};
        QTest::newRow("nothing secret") << QJsonObject{{"ms", 10}} << QJsonObject{{"ms", 10}};
    }

    void secretsOfTheInputAreRedacted()
    {
        QFETCH(QJsonObject, input);
        QFETCH(QJsonObject, shown);
        TaskRecord record;
        record.input = input;
        QCOMPARE(record.toJson().value("input").toObject(), shown);
        // toJson() must work on a copy, because the same record still supplies the runner.
        QCOMPARE(record.input, input);
    }

    void stats()
    {
        TaskManager tasks(nullptr, nullptr, nullptr, nullptr);
        const QJsonObject json = tasks.stats().toJson();
        // Counts of zero are written out, so a reader can rely on all six keys.
        QCOMPARE(json, (QJsonObject{{"queued", 0}, {"running", 0}, {"completed", 0},
                                    {"failed", 0}, {"cancelled", 0}, {"total", 0}}));
        TaskStats s;
        // The five counts differ from each other, so two swapped fields would be noticed; the
        // total is their sum, 1+2+3+4+5 = 15.
        s.queued = 1;
        s.running = 2;
        s.completed = 3;
        s.failed = 4;
        s.cancelled = 5;
        s.total = 15;
        QCOMPARE(s.toJson(), (QJsonObject{{"queued", 1}, {"running", 2}, {"completed", 3},
                                          {"failed", 4}, {"cancelled", 5}, {"total", 15}}));
    }

    // Formats and ids as an independent reader sees them.
    void recordsReadBackElsewhere()
    {
        TaskManager tasks(nullptr, nullptr, nullptr, nullptr);
        TaskCreateRequest echo{QStringLiteral("echo"), QJsonObject{{"a", 1}}, QString(), QString()};
        TaskCreateRequest keyed{QStringLiteral("sleep"), QJsonObject{{"ms", 0}},
                                QStringLiteral("0b5c5a0e-6a4e-4f39-9f4e-2d8a7c1e5b11"),
                                QStringLiteral("key-1")};
        QList<QString> ids;
        // The echo request is sent twice with an empty key. An empty key does not make a replay,
        // so three separate tasks result.
        for (const TaskCreateRequest &r : {echo, keyed, echo}) {
            const TaskCreateResult created = tasks.createTask(r);
            QVERIFY(created.ok);
            ids << created.task.id;
        }
        // The cancel comes before the loop first turns, so the last echo is still queued and ends
        // as cancelled. That leaves two tasks to complete, and the file shows both outcomes.
        QVERIFY(tasks.cancelTask(ids.last()).ok);
        QTRY_VERIFY_WITH_TIMEOUT(tasks.stats().completed == 2, 10000);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile out(dir.filePath("records.jsonl"));
        QVERIFY(out.open(QIODevice::WriteOnly));
        // The compact form has no line breaks, so one record fills exactly one line.
        for (const QString &id : ids)
            out.write(QJsonDocument(tasks.getTask(id).task.toJson()).toJson(QJsonDocument::Compact)
                      + '\n');
        // Closing flushes the buffered data; without it the script could read an incomplete file.
        out.close();

        const QString script = QStringLiteral(QT_TESTCASE_SOURCEDIR "/check_task_json.py");
        const TestSupport::ProcessResult r = TestSupport::runProcess(
            QStringLiteral("/usr/bin/python3"), {script, out.fileName()});
        // The script's error output becomes the failure message, so a rejected record can be
        // diagnosed from the test log.
        QVERIFY2(r.started && !r.timedOut && r.exitCode == 0, r.err.constData());
        // A zero exit code alone would not show that all three records were read.
        QVERIFY(r.out.startsWith("checked 3"));
    }
};

QTEST_GUILESS_MAIN(TstTaskRecord)
#include "tst_taskrecord.moc"
