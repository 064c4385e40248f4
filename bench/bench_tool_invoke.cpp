// Times ToolRegistry::invoke of a no-op tool against calling the same tool's execute()
// directly, for small arguments, 30 KB of arguments and a 1 MB string result. The ratio is
// what the pipeline (checks, gates, events, finishing) costs on top of the tool itself.
// The overhead (invoke minus execute) is also set against one QJsonDocument serialisation
// plus parse of the call's result, the least a caller across a wire pays.
#include "core/EventBus.h"
#include "tools/ITool.h"
#include "tools/ToolRegistry.h"

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

class NoopTool : public ITool
{
public:
    NoopTool(QString name, QJsonObject result) : m_name(std::move(name)), m_result(std::move(result)) {}
    ToolDefinition definition() const override
    {
        ToolDefinition def;
        def.name = m_name;
        def.description = QStringLiteral("Does nothing");
        def.category = QStringLiteral("agent");
        return def;
    }
    ToolResult execute(const QJsonObject &, const ToolExecutionContext &) override
    {
        return ToolResult::success(m_result);
    }

private:
    QString m_name;
    QJsonObject m_result;
};

struct Row
{
    const char *label;
    QString tool;
    QJsonObject arguments;
    int runs;
};

// Median µs per call over `rounds` rounds of `runs` calls.
template <typename Fn>
double microsPerCall(int runs, Fn &&fn)
{
    std::vector<double> samples;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < runs; ++i)
            fn();
        samples.push_back(double(t.nsecsElapsed()) / 1e3 / runs);
    }
    return BenchSupport::median(samples);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    EventBus bus;
    ToolRegistry registry(nullptr, &bus, nullptr);

    const QJsonObject big{{QStringLiteral("text"), QString(1024 * 1024, QLatin1Char('x'))}};
    registry.registerTool(std::make_unique<NoopTool>(QStringLiteral("noop"), QJsonObject{{"ok", true}}));
    registry.registerTool(std::make_unique<NoopTool>(QStringLiteral("noop_big"), big));

    QJsonObject wide;
    for (int i = 0; wide.isEmpty() || ToolRegistry::jsonByteSize(wide) < 30 * 1024; ++i)
        wide.insert(QStringLiteral("key_%1").arg(i), QStringLiteral("value number %1 of the arguments").arg(i));

    const std::vector<Row> rows{
        {"small arguments", QStringLiteral("noop"), QJsonObject{{"path", "src/main.cpp"}, {"limit", 20}}, 2000},
        {"30 KB arguments", QStringLiteral("noop"), wide, 200},
        {"1 MB string result", QStringLiteral("noop_big"), QJsonObject{{"path", "a"}}, 20},
    };

    std::printf("bench_tool_invoke: us per call; json = one QJsonDocument serialisation plus parse "
                "of the result; goal: overhead for a 1 MB result <= 3x json\n");
    std::printf("%-22s %14s %14s %10s %12s %12s\n", "case", "invoke us", "execute us", "ratio",
                "json us", "overhead/json");
    bool allOk = true;
    // An argument runs only the cases whose label contains it (for profiling one case).
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    for (const Row &row : rows) {
        if (!only.isEmpty() && !QString::fromLatin1(row.label).contains(only))
            continue;
        const std::shared_ptr<ITool> tool = registry.find(row.tool);
        ToolExecutionContext context;
        context.requestId = QStringLiteral("bench");
        context.toolName = row.tool;
        context.cancelToken = std::make_shared<CancellationToken>();
        bool ok = true;
        const double direct = microsPerCall(row.runs, [&] { ok &= tool->execute(row.arguments, context).ok; });
        const double piped = microsPerCall(row.runs, [&] { ok &= registry.invoke(row.tool, row.arguments).ok; });
        const QJsonObject result = tool->execute(row.arguments, context).data;
        const double json = microsPerCall(row.runs, [&] {
            const QByteArray bytes = QJsonDocument(result).toJson(QJsonDocument::Compact);
            ok &= QJsonDocument::fromJson(bytes).isObject();
        });
        allOk &= ok;
        const double overhead = json > 0 ? (piped - direct) / json : 0;
        // Only the 1 MB result carries a goal.
        const bool hasGoal = QByteArray(row.label).startsWith("1 MB");
        std::printf("%-22s %14.2f %14.2f %9sx %12.2f %12s %s\n", row.label, piped, direct,
                    qPrintable(QString::number(direct > 0 ? piped / direct : 0, 'f', 1)), json,
                    qPrintable(QString::number(overhead, 'f', 2) + "x"),
                    hasGoal ? BenchSupport::verdict(json > 0 && overhead <= 3.0, QString::fromLatin1(row.label),
                                                    QStringLiteral("overhead %1x json").arg(overhead, 0, 'f', 2),
                                                    QStringLiteral("<= 3x json"))
                            : "");
    }
    if (!allOk) {
        std::fprintf(stderr, "bench_tool_invoke: a call failed\n");
        return 1;
    }
    return 0;
}
