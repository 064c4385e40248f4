// 1,000 "echo" tool calls to the published reference MCP server over stdio through
// McpManager, from one thread and from 4 threads at once, against a 20-line client built on
// the MCP SDK (bench/mcp_stdio_peer.mjs) doing the same calls to the same server in the same
// run. Both come from tests/node, which ./dev.sh deps installs.
#include "mcp/McpClient.h"
#include "mcp/McpManager.h"
#include "mcp/McpServerConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Times the same batch of echo calls through the manager from one thread, through it from several,
// through a bare McpClient, and in a peer process, then prints calls per second side by side. The
// manager has to load its saved config and finish a reload before the first call, so main waits in
// an event loop before starting the clock. In the manager runs each reply is checked against the
// text sent, and a wrong one ends the program with exit code 1. A failure of the bare client or
// the peer costs only its own figures, which stay at -1 and print as n/a.
constexpr int kCalls = 1000;
constexpr int kThreads = 4;

const QString kSource = QStringLiteral(VORLIX_SOURCE_DIR);

// Sends the calls one after another and gives up at the first reply that is not the exact echo.
// The tag keeps the threads' texts apart, so a reply delivered to the wrong caller fails too: the
// sixth call of thread 2 sends "t2-5" and must get "Echo: t2-5".
bool echoes(McpManager &manager, int count, const QString &tag)
{
    for (int i = 0; i < count; ++i) {
        const QString text = QStringLiteral("%1-%2").arg(tag).arg(i);
        const QJsonObject reply = manager.callTool(QStringLiteral("bench"), QStringLiteral("echo"),
                                                   {{QStringLiteral("message"), text}});
        // Qt gives an empty value for a missing key or index, so a reply without this shape ends
        // as an empty string and fails the comparison.
        const QString got = reply.value(QLatin1String("result")).toObject().value(QLatin1String("content"))
                                .toArray().at(0).toObject().value(QLatin1String("text")).toString();
        if (got != QStringLiteral("Echo: ") + text) {
            std::fprintf(stderr, "call failed: %s\n", qPrintable(reply.value(QLatin1String("error")).toString()));
            return false;
        }
    }
    return true;
}

double perSecond(double seconds)
{
    return seconds > 0 ? kCalls / seconds : -1;
}

// The ratio is ours over the peer's, so more than 1 means ours is faster: 3000 against 2000 prints
// "1.50x". It needs both rates above zero.
void row(const char *name, double ours, double peer)
{
    const auto fmt = [](double v) { return v < 0 ? QStringLiteral("n/a") : QString::number(v, 'f', 0); };
    const QString ratio = ours > 0 && peer > 0 ? QString::number(ours / peer, 'f', 2) + "x" : QStringLiteral("n/a");
    std::printf("%-22s %12s %12s %8s %10s\n", name, qPrintable(fmt(ours)), qPrintable(fmt(peer)),
                qPrintable(ratio), "none set");
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    // Set before the application, the manager and the child processes exist, so whatever they look
    // up through HOME starts from an empty temporary folder.
    qputenv("HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);

    const QString entry = kSource + QStringLiteral("/tests/node/node_modules/@modelcontextprotocol/"
                                                   "server-everything/dist/index.js");
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty() || !QFile::exists(entry)) {
        std::fprintf(stderr, "bench_mcp_stdio: run ./dev.sh deps first (node and tests/node)\n");
        return 1;
    }
    const QStringList serverArgs{entry, QStringLiteral("stdio")};

    McpManager manager;
    McpServerConfig config;
    config.name = QStringLiteral("bench");
    config.command = node;
    config.args = serverArgs;
    config.transport = QStringLiteral("stdio");
    QString error;
    if (!manager.saveUserConfigs({config}, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    QEventLoop loop;
    QObject::connect(&manager, &McpManager::reloadFinished, &loop, &QEventLoop::quit);
    // Bounds the wait: after 20 s the loop ends even without the signal, and the first echo call
    // then shows whether the server answers.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    manager.reload();
    loop.exec();

    QElapsedTimer timer;
    timer.start();
    if (!echoes(manager, kCalls, QStringLiteral("one")))
        return 1;
    const double oursOne = perSecond(timer.nsecsElapsed() / 1e9);

    std::atomic<bool> allGood{true};
    std::vector<std::unique_ptr<QThread>> threads;
    timer.restart();
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(QThread::create([&manager, &allGood, t] {
            // The shares must add up to kCalls for perSecond() to hold: 1000 / 4 is 250 each, with
            // nothing lost to integer division.
            if (!echoes(manager, kCalls / kThreads, QStringLiteral("t%1").arg(t)))
                allGood = false;
        }));
        threads.back()->start();
    }
    // Waiting for each thread makes the time run to the end of the slowest one, and keeps the
    // captured manager and flag alive while they are in use.
    for (auto &thread : threads)
        thread->wait();
    const double oursThreads = perSecond(timer.nsecsElapsed() / 1e9);
    if (!allGood)
        return 1;

    // The client alone, on this thread: what the hop to the I/O thread adds is the rest.
    double clientOne = -1;
    {
        McpClient client(config);
        if (client.start(10000)) {
            // Restarted once the client is up, so its start is not part of the rate.
            timer.restart();
            bool good = true;
            for (int i = 0; i < kCalls && good; ++i)
                good = client.callTool(QStringLiteral("echo"), {{QStringLiteral("message"), QString::number(i)}}, 10000)
                           .value(QLatin1String("ok")).toBool();
            if (good)
                clientOne = perSecond(timer.nsecsElapsed() / 1e9);
        }
    }

    double peerOne = -1;
    double peerThreads = -1;
    QProcess peer;
    peer.start(node, QStringList{kSource + QStringLiteral("/bench/mcp_stdio_peer.mjs"), QString::number(kCalls),
                                 QString::number(kThreads), node}
                         + serverArgs);
    if (peer.waitForFinished(120000) && peer.exitCode() == 0) {
        // The peer reports seconds, not rates, as lines such as "one 0.5", which becomes 2000
        // calls per second. Lines of another form are skipped.
        for (const QByteArray &line : peer.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() == 2 && parts[0] == "one")
                peerOne = perSecond(parts[1].toDouble());
            else if (parts.size() == 2 && parts[0] == "threads")
                peerThreads = perSecond(parts[1].toDouble());
        }
    } else {
        std::fprintf(stderr, "peer failed: %s\n", peer.readAllStandardError().constData());
    }

    std::printf("bench_mcp_stdio: %d echo calls, calls per second\n", kCalls);
    std::printf("%-22s %12s %12s %8s %10s\n", "case", "ours", "peer", "ratio", "goal");
    row("one thread", oursOne, peerOne);
    row("4 threads", oursThreads, peerThreads);
    row("client alone, 1 thread", clientOne, peerOne);
    return 0;
}
