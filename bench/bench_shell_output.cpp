// What a command that trickles output costs an agent shell session: every chunk rewrites
// the session's whole output file on the executor's thread. Ours: a background session of
// the command; peer: the same command piped into `tee` writing a file.
#include "shell/ShellSessionService.h"
#include "shell/TerminalExecutor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

const QString kCommand = QStringLiteral("for i in $(seq 3000); do printf x; sleep 0.001; done");

double ratio(double ours, double peer)
{
    return peer > 0 ? ours / peer : 0.0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString bash = QStandardPaths::findExecutable(QStringLiteral("bash"));
    const QString tee = QStandardPaths::findExecutable(QStringLiteral("tee"));
    if (bash.isEmpty() || tee.isEmpty()) {
        std::printf("bench_shell_output: bash or tee not found\n");
        return 0;
    }
    qputenv("SHELL", bash.toLocal8Bit());
    // Keep the output files and the state files out of the user's folders.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", home.path().toLocal8Bit());

    TerminalExecutor exec(nullptr);
    ShellSessionService svc(&exec, nullptr, nullptr);
    // Time the service's own slot: take over its connection and call it from a timed wrapper.
    QObject::disconnect(&exec, &TerminalExecutor::output, &svc, &ShellSessionService::onTerminalOutput);
    qint64 slotNs = 0;
    qint64 bytesWritten = 0;
    int chunks = 0;
    QString shellId;
    QObject::connect(&exec, &TerminalExecutor::output, &svc,
                     [&](const QString &taskId, const QString &stream, const QString &chunk) {
                         QElapsedTimer t;
                         t.start();
                         svc.onTerminalOutput(taskId, stream, chunk);
                         slotNs += t.nsecsElapsed();
                         ++chunks;
                         // Each chunk rewrites the file whole.
                         bytesWritten += QFileInfo(svc.snapshot(taskId).outputFilePath).size();
                     });

    QEventLoop loop;
    QObject::connect(&exec, &TerminalExecutor::finished, &loop, [&](const QString &id) {
        if (id == shellId)
            loop.quit();
    });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    QElapsedTimer wall;
    wall.start();
    QString error;
    shellId = svc.startBackground(kCommand, home.path(), 0, &error);
    if (shellId.isEmpty()) {
        std::printf("bench_shell_output: start failed: %s\n", qPrintable(error));
        return 1;
    }
    loop.exec();
    const double oursMs = double(wall.nsecsElapsed()) / 1e6;
    const ShellSessionRecord rec = svc.snapshot(shellId);
    if (!rec.completed || rec.stdoutText.size() != 3000) {
        std::printf("bench_shell_output: session did not complete with 3000 characters\n");
        return 1;
    }
    // The final rewrite comes from the finished slot, outside the timed wrapper.
    bytesWritten += QFileInfo(rec.outputFilePath).size();

    const QString teeOut = home.filePath(QStringLiteral("tee.txt"));
    QProcess peer;
    QElapsedTimer peerWall;
    peerWall.start();
    peer.start(bash, {QStringLiteral("-c"), kCommand + QStringLiteral(" | tee \"$0\" >/dev/null"), teeOut});
    if (!peer.waitForFinished(120000) || peer.exitCode() != 0) {
        std::printf("bench_shell_output: peer failed\n");
        return 1;
    }
    const double peerMs = double(peerWall.nsecsElapsed()) / 1e6;
    const qint64 peerBytes = QFileInfo(teeOut).size();

    std::printf("bench_shell_output: 3000 characters, one every ~1 ms (%d chunks to the session)\n",
                chunks);
    std::printf("  %-36s %12s %14s\n", "", "wall ms", "bytes written");
    std::printf("  %-36s %12.1f %14lld\n", "session output file (ours)", oursMs,
                static_cast<long long>(bytesWritten));
    std::printf("  %-36s %12.1f %14lld\n", "bash | tee file (peer)", peerMs,
                static_cast<long long>(peerBytes));
    std::printf("  ratio ours/peer: wall %.2f, bytes %.1f (goal: none set)\n", ratio(oursMs, peerMs),
                ratio(double(bytesWritten), double(peerBytes)));
    std::printf("  executor thread in onTerminalOutput: %.1f ms (%.1f us per chunk)\n",
                double(slotNs) / 1e6, chunks > 0 ? double(slotNs) / 1e3 / chunks : 0.0);
    return 0;
}
