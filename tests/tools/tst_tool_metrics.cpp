#include "tools/ToolMetrics.h"

#include <QJsonArray>
#include <QTest>

namespace {

struct Call
{
    QString tool;
    ToolLifecycle lifecycle;
    qint64 durationMs;
};

struct ByTool
{
    qint64 count = 0;
    qint64 total = 0;
    qint64 avg = 0;
    bool operator==(const ByTool &o) const
    {
        return count == o.count && total == o.total && avg == o.avg;
    }
};

using ByToolMap = QMap<QString, ByTool>;

// "by_tool" as a map, so no test depends on hash order.
ByToolMap byTool(const QJsonObject &json)
{
    ByToolMap out;
    for (const QJsonValue &v : json.value("by_tool").toArray()) {
        const QJsonObject o = v.toObject();
        out.insert(o.value("tool").toString(),
                   ByTool{o.value("count").toInteger(), o.value("duration_ms_total").toInteger(),
                          o.value("duration_ms_avg").toInteger()});
    }
    return out;
}

} // namespace

Q_DECLARE_METATYPE(QList<Call>)
Q_DECLARE_METATYPE(ByToolMap)

class TestToolMetrics : public QObject
{
    Q_OBJECT
private slots:
    void record_data()
    {
        QTest::addColumn<QList<Call>>("calls");
        QTest::addColumn<QList<qint64>>("totals"); // invocations, success, failure, timeout, cancelled
        QTest::addColumn<ByToolMap>("tools");
        using L = ToolLifecycle;
        QTest::newRow("fresh") << QList<Call>{} << QList<qint64>{0, 0, 0, 0, 0}
                               << ByToolMap{};
        QTest::newRow("completed") << QList<Call>{{"fs.read", L::Completed, 5}}
                                   << QList<qint64>{1, 1, 0, 0, 0}
                                   << ByToolMap{{"fs.read", {1, 5, 5}}};
        QTest::newRow("cancelled") << QList<Call>{{"fs.read", L::Cancelled, 2}}
                                   << QList<qint64>{1, 0, 1, 0, 1}
                                   << ByToolMap{{"fs.read", {1, 2, 2}}};
        QTest::newRow("timed out") << QList<Call>{{"fs.read", L::TimedOut, 0}}
                                   << QList<qint64>{1, 0, 1, 1, 0}
                                   << ByToolMap{{"fs.read", {1, 0, 0}}};
        QTest::newRow("3 + 3 + 4 ms")
            << QList<Call>{{"x", L::Completed, 3}, {"x", L::Completed, 3}, {"x", L::Failed, 4}}
            << QList<qint64>{3, 2, 1, 0, 0} << ByToolMap{{"x", {3, 10, 3}}};
        QTest::newRow("empty name") << QList<Call>{{"", L::Completed, 7}}
                                    << QList<qint64>{1, 1, 0, 0, 0} << ByToolMap{};
        QTest::newRow("negative duration") << QList<Call>{{"x", L::Failed, -1}}
                                           << QList<qint64>{1, 0, 1, 0, 0} << ByToolMap{};
        QTest::newRow("negative duration beside a known one")
            << QList<Call>{{"x", L::Completed, 4}, {"x", L::Completed, -9}}
            << QList<qint64>{2, 2, 0, 0, 0} << ByToolMap{{"x", {1, 4, 4}}};
        QTest::newRow("in-progress lifecycles are failures")
            << QList<Call>{{"a", L::Created, 1}, {"a", L::Validating, 1},
                           {"a", L::CheckingPermission, 1}, {"a", L::Running, 1},
                           {"a", L::Cancelling, 1}}
            << QList<qint64>{5, 0, 5, 0, 0} << ByToolMap{{"a", {5, 5, 1}}};
        QTest::newRow("two tools")
            << QList<Call>{{"a", L::Completed, 10}, {"b", L::Cancelled, 1}, {"b", L::TimedOut, 2}}
            << QList<qint64>{3, 1, 2, 1, 1}
            << ByToolMap{{"a", {1, 10, 10}}, {"b", {2, 3, 1}}};
    }

    void record()
    {
        QFETCH(QList<Call>, calls);
        QFETCH(QList<qint64>, totals);
        QFETCH(ByToolMap, tools);
        ToolMetrics metrics;
        for (const Call &c : calls) {
            metrics.record(c.tool, c.lifecycle, c.durationMs);
            const QJsonObject json = metrics.toJson();
            QCOMPARE(json.value("tool_success_total").toInteger()
                         + json.value("tool_failure_total").toInteger(),
                     json.value("tool_invocations_total").toInteger());
        }
        const QJsonObject json = metrics.toJson();
        QCOMPARE(json.keys(), (QStringList{"by_tool", "tool_cancelled_total", "tool_failure_total",
                                           "tool_invocations_total", "tool_success_total",
                                           "tool_timeout_total"}));
        const char *keys[] = {"tool_invocations_total", "tool_success_total", "tool_failure_total",
                              "tool_timeout_total", "tool_cancelled_total"};
        for (int i = 0; i < 5; ++i) {
            const QJsonValue v = json.value(keys[i]);
            QVERIFY2(v.isDouble() && v.toInteger(-1) == totals.at(i), keys[i]);
        }
        QCOMPARE(byTool(json), tools);
        for (const QJsonValue &entry : json.value("by_tool").toArray()) {
            const QJsonObject o = entry.toObject();
            QCOMPARE(o.size(), 4);
            for (const char *key : {"count", "duration_ms_total", "duration_ms_avg"})
                QVERIFY2(o.value(key).toInteger(-1) >= 0, key); // whole numbers only
        }
    }
};

QTEST_APPLESS_MAIN(TestToolMetrics)
#include "tst_tool_metrics.moc"
