// Hooks and the HTTP MCP client, each against a peer in the same run:
// - ToolRegistry::invoke of a no-op tool with one `true` before-hook and one after-hook,
//   against QProcess running `/bin/sh -c true` twice (what the two hooks cost at least);
// - 1,000 "echo" calls to tests/fakes/mcp_http_server.mjs through McpSseClient, against the
//   SDK's own Node client (bench/mcp_http_peer.mjs) making the same calls to the same server.
#include "../tests/mcp/McpHttpPeer.h"

#include "core/EventBus.h"
#include "mcp/HooksService.h"
#include "mcp/McpSseClient.h"
#include "tools/ITool.h"
#include "tools/ToolRegistry.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

constexpr int kHookCalls = 200;
constexpr int kEchoCalls = 1000;
// The path comes from the build as a string literal, so the peer script is found from whatever
// folder the benchmark is started in.
const QString kSource = QStringLiteral(VORLIX_SOURCE_DIR);

// Does no work of its own, so the time of a call is that of the registry and its hooks.
class NoopTool : public ITool
{
public:
    ToolDefinition definition() const override
    {
        ToolDefinition def;
        def.name = QStringLiteral("noop");
        def.description = QStringLiteral("Does nothing");
        def.category = QStringLiteral("agent");
        return def;
    }
    ToolResult execute(const QJsonObject &, const ToolExecutionContext &) override
    {
        return ToolResult::success({{QStringLiteral("ok"), true}});
    }
};

void row(const char *name, double ours, double peer, const char *goal)
{
    // A time of zero or less has no meaningful ratio and shows as n/a. That includes the negative
    // value echoRow() gets when the peer's reply has no "ms".
    const QString ratio = ours > 0 && peer > 0 ? QString::number(ours / peer, 'f', 2) + "x" : QStringLiteral("n/a");
    std::printf("%-34s %12.3f %12.3f %8s %10s\n", name, ours, peer, qPrintable(ratio), goal);
}

// ms per call of the registry with two hooks, and of two bare shell runs.
bool hookRow()
{
    QTemporaryDir dir;
    const QJsonObject table{{QStringLiteral("beforeToolCall"), QJsonArray{QJsonObject{{QStringLiteral("command"), QStringLiteral("true")}}}},
                            {QStringLiteral("afterToolCall"), QJsonArray{QJsonObject{{QStringLiteral("command"), QStringLiteral("true")}}}}};
    QFile file(dir.filePath(QStringLiteral("hooks.json")));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("hooks"), table}}).toJson());
    // Closed before loadFile() reads it, as the text may still sit in the write buffer until then.
    file.close();

    // The bus and the hooks are declared before the registry, which is given pointers to them, so
    // they are destroyed after it.
    EventBus bus;
    HooksService hooks(nullptr);
    hooks.loadFile(file.fileName());
    ToolRegistry registry(nullptr, &bus, nullptr);
    registry.setHooksService(&hooks);
    registry.registerTool(std::make_unique<NoopTool>());

    bool ok = true;
    QElapsedTimer timer;
    timer.start();
    // A failed call does not stop the loop, so the average is always over all 200 calls; the
    // failure shows in the result of the function.
    for (int i = 0; i < kHookCalls; ++i)
        ok &= registry.invoke(QStringLiteral("noop"), QJsonObject()).ok;
    const double ours = double(timer.nsecsElapsed()) / 1e6 / kHookCalls;

    timer.restart();
    for (int i = 0; i < kHookCalls; ++i) {
        // Two shells for each round, one for the before-hook and one for the after-hook. The total
        // is therefore divided by 200 rounds and not by 400 processes, which keeps it comparable
        // with one invoke.
        for (int n = 0; n < 2; ++n) {
            QProcess process;
            process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("true")});
            ok &= process.waitForFinished(8000) && process.exitCode() == 0;
        }
    }
    const double peer = double(timer.nsecsElapsed()) / 1e6 / kHookCalls;
    row("invoke + 2 hooks (ms/call)", ours, peer, "none set");
    return ok;
}

// Runs both clients in turn against the one server started here. The row is printed only after our
// client and the peer have both finished; any failure before that prints its reason and returns
// false.
bool echoRow()
{
    McpHttpPeer server;
    if (!server.startSdkServer()) {
        std::fprintf(stderr, "bench_hooks: SDK server did not start: %s\n", qPrintable(server.startError()));
        return false;
    }
    McpServerConfig config;
    config.name = QStringLiteral("bench");
    config.url = server.url();
    config.transport = QStringLiteral("sse");
    McpSseClient client(config);
    // Starting the client comes before the timer, so our figure covers the calls alone.
    if (!client.start(15000)) {
        std::fprintf(stderr, "bench_hooks: start failed: %s\n", qPrintable(client.lastError));
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kEchoCalls; ++i) {
        // The text differs for each call, so a late answer to an earlier one cannot pass for the
        // right one: call 7 must return "Echo: ours-7".
        const QString text = QStringLiteral("ours-%1").arg(i);
        const QJsonObject reply = client.callTool(QStringLiteral("echo"), {{QStringLiteral("message"), text}}, 60000);
        // Any level missing from the reply yields an empty value rather than an error, and the
        // comparison below then catches it.
        const QString got = reply.value(QLatin1String("result")).toObject().value(QLatin1String("content"))
                                .toArray().at(0).toObject().value(QLatin1String("text")).toString();
        if (got != QStringLiteral("Echo: ") + text) {
            std::fprintf(stderr, "bench_hooks: call failed: %s\n", qPrintable(reply.value(QLatin1String("error")).toString()));
            return false;
        }
    }
    const double ours = double(timer.nsecsElapsed()) / 1e6 / kEchoCalls;

    QProcess peer;
    // The peer's error output goes straight to the terminal, which leaves its standard output with
    // just the JSON to be parsed.
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(QStringLiteral("node"), {kSource + QStringLiteral("/bench/mcp_http_peer.mjs"), server.url(),
                                        QString::number(kEchoCalls)});
    if (!peer.waitForFinished(300000) || peer.exitCode() != 0) {
        std::fprintf(stderr, "bench_hooks: the SDK client failed\n");
        return false;
    }
    const QJsonObject result = QJsonDocument::fromJson(peer.readAllStandardOutput().trimmed()).object();
    // The peer reports the total for all its calls, so it is divided by the same 1,000 as ours.
    // Without that value the default of -1 makes the ratio n/a.
    const double peerMs = result.value(QLatin1String("ms")).toDouble(-1) / kEchoCalls;
    row("1000 echo over HTTP (ms/call)", ours, peerMs, "none set");
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::printf("%-34s %12s %12s %8s %10s\n", "case", "ours", "peer", "ratio", "goal");
    // Both results are stored before they are combined, so the second row is still measured when
    // the first one fails.
    const bool hooksOk = hookRow();
    const bool echoOk = echoRow();
    return hooksOk && echoOk ? 0 : 1;
}
