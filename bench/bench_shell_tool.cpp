// What a Shell tool call costs over running the command by hand: `true` through the
// registry (policy, session, output file, wait, result) against QProcess running
// `bash -c true`, and a large output (output file and compaction for the model) against
// bash writing the same output to a file.
#include "BenchSupport.h"

#include "agent/tools/AgentToolDeps.h"
#include "agent/tools/AgentTools.h"
#include "core/EventBus.h"
#include "shell/ShellSessionService.h"
#include "shell/TerminalExecutor.h"
#include "tools/ToolRegistry.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <cstdio>

namespace {

// Measures the Shell tool end to end against plain bash, once for a command with no output and
// once for one that prints about 23 MB. main wires bus, executor, session service and registry
// together, then shellCall sends each command through invokeOnPool, which invokes the registry on
// a worker thread while the main thread keeps serving executor events. runPeer runs the same
// script in the same folder. At the end the two output files are compared by size; a difference is
// printed but does not change the exit status.
const QString kSeq = QStringLiteral("seq 1 3000000");

// Runs the call on a pool thread, as the agent engine does, while this thread (the
// executor's) serves events.
ToolResult invokeOnPool(ToolRegistry &registry, const QJsonObject &arguments)
{
    // The main thread must keep its event loop running here: the executor lives on it, so blocking
    // on the future would leave the command's events undelivered while the worker waits for them.
    QFutureWatcher<ToolResult> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<ToolResult>::finished, &loop, &QEventLoop::quit);
    // The registry is captured by reference, which holds because this function does not return
    // before the call has a result; the arguments are copied into the task.
    watcher.setFuture(QtConcurrent::run(
        [&registry, arguments] { return registry.invoke(QStringLiteral("Shell"), arguments); }));
    // The finished signal reaches this thread through its event queue, so a call that ends between
    // this check and exec() still quits the loop.
    if (!watcher.isFinished())
        loop.exec();
    return watcher.result();
}

bool runPeer(const QString &bash, const QString &script, const QString &dir)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(bash, {QStringLiteral("-c"), script});
    return p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Reads the first field of a line such as "22888896 /path/f". Returns -1 when wc does not finish
// within 30 s, and 0 when it prints nothing, as for a file that does not exist.
qint64 wcBytes(const QString &path)
{
    QProcess wc;
    wc.start(QStringLiteral("wc"), {QStringLiteral("-c"), path});
    if (!wc.waitForFinished(30000))
        return -1;
    return QString::fromLatin1(wc.readAllStandardOutput())
        .section(QLatin1Char(' '), 0, 0)
        .toLongLong();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString bash = QStandardPaths::findExecutable(QStringLiteral("bash"));
    if (bash.isEmpty()) {
        std::printf("bench_shell_tool: bash not found\n");
        return 0;
    }
    // The environment is set before the executor and the session service are built, so they and
    // the shells they start run with these values from the beginning.
    qputenv("SHELL", bash.toLocal8Bit());
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    // Output files and state files stay out of the user's folders.
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", home.path().toLocal8Bit());

    EventBus bus;
    // Declared in order of dependency: each object is destroyed before those it was given pointers
    // to.
    TerminalExecutor exec(&bus);
    ShellSessionService svc(&exec, nullptr, &bus);
    ToolRegistry registry(nullptr, &bus, nullptr);
    AgentToolDeps deps;
    deps.eventBus = &bus;
    deps.shellSessions = &svc;
    deps.registry = &registry;
    registerAgentTools(&registry, deps);

    const QString dir = home.path();
    const auto shellCall = [&](const QString &command, QString *outputFile) {
        const ToolResult r = invokeOnPool(
            registry,
            {{"command", command}, {"working_directory", dir}, {"block_until_ms", 600000}});
        // A result without an exit code reads as -1 and so counts as a failure, even when the call
        // itself reports ok.
        if (!r.ok || r.data.value(QStringLiteral("exit_code")).toInt(-1) != 0) {
            std::fprintf(stderr, "Shell failed: %s\n", qPrintable(r.errorMessage));
            return false;
        }
        if (outputFile)
            *outputFile = r.data.value(QStringLiteral("output_file_path")).toString();
        return true;
    };

    const double oursTrue
        = BenchSupport::medianRunMs(20, [&] { return shellCall(QStringLiteral("true"), nullptr); });
    const double peerTrue
        = BenchSupport::medianRunMs(20, [&] { return runPeer(bash, QStringLiteral("true"), dir); });

    QString outputFile;
    const double oursSeq
        = BenchSupport::medianRunMs(3, [&] { return shellCall(kSeq, &outputFile); });
    const QString peerFile = home.filePath(QStringLiteral("f"));
    // The redirect is relative to the working folder runPeer sets, so it writes the very file
    // peerFile names.
    const double peerSeq = BenchSupport::medianRunMs(
        3, [&] { return runPeer(bash, kSeq + QStringLiteral(" > f"), dir); });

    std::printf("bench_shell_tool: one Shell call through the registry against QProcess + bash\n");
    std::printf("  %-44s %10s %10s %10s  %s\n", "case", "ours ms", "peer ms", "ours/peer", "goal");
    std::printf("  %-44s %10s %10s %10s  %s\n", "true", qPrintable(BenchSupport::ms(oursTrue)),
                qPrintable(BenchSupport::ms(peerTrue)),
                qPrintable(BenchSupport::oursOverPeer(oursTrue, peerTrue)), "none set");
    std::printf("  %-44s %10s %10s %10s  %s\n", "seq 1 3000000 (output file, compaction)",
                qPrintable(BenchSupport::ms(oursSeq)), qPrintable(BenchSupport::ms(peerSeq)),
                qPrintable(BenchSupport::oursOverPeer(oursSeq, peerSeq)), "none set");
    // For the full sequence both sizes should be 22888896 bytes: 6888888 for the numbers up to
    // 999999 with their newlines, and 2000001 lines of 8 bytes after that. -1 stands for a call
    // that gave no output path.
    const qint64 ourBytes = outputFile.isEmpty() ? -1 : QFileInfo(outputFile).size();
    const qint64 peerBytes = wcBytes(peerFile);
    std::printf("  output file %lld bytes, peer's file (wc -c) %lld bytes: %s\n",
                static_cast<long long>(ourBytes), static_cast<long long>(peerBytes),
                ourBytes == peerBytes ? "equal" : "DIFFERENT");
    if (ourBytes != peerBytes)
        std::printf("  (the terminal executor keeps the first %lld bytes of a command's output)\n",
                    static_cast<long long>(TerminalExecutor::kMaxOutputBytes));
    return 0;
}
