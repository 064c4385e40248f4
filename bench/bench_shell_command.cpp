// What every agent command pays for wrapping and state capture: `true` through the
// terminal executor with a restore snapshot of 200 exported variables, against
// `bash -c true` started by a plain QProcess.
#include "shell/TerminalExecutor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Times one trivial command two ways in the same process and prints mean, p95 and their ratios.
// main points SHELL at the bash it found, runs a seed command that exports the variables and takes
// the captured snapshot from the executor. runOnce then starts each measured command with that
// snapshot and waits in a local event loop until the finished signal carries its id. The seed has
// to come first, since the measured runs restore what it left.
constexpr int kRuns = 200;
constexpr int kVariables = 200;

struct Figures
{
    double mean = -1;
    double p95 = -1;
};

// Takes the samples by value because it sorts them. An empty list leaves both figures at -1, and a
// peer figure of -1 makes main print a ratio of 0. With 200 samples the p95 is index 200 * 95 /
// 100 = 190, the 191st smallest.
Figures figures(std::vector<double> samples)
{
    Figures f;
    if (samples.empty())
        return f;
    std::sort(samples.begin(), samples.end());
    double sum = 0;
    for (double s : samples)
        sum += s;
    f.mean = sum / double(samples.size());
    f.p95 = samples[std::min(samples.size() - 1, samples.size() * 95 / 100)];
    return f;
}

// Runs one command to its end; false when it did not start or did not end within 30 s.
bool runOnce(TerminalExecutor &exec, const QString &id, const QString &command,
             const QString &snapshot)
{
    TerminalStartRequest r;
    r.taskId = id;
    r.command = command;
    r.restoreSnapshot = snapshot;
    QEventLoop loop;
    bool ended = false;
    // Connected before start(), so a finish signalled during that call is still seen; ended then
    // keeps the loop from being entered with nothing left to quit it but the timeout.
    const auto c = QObject::connect(&exec, &TerminalExecutor::finished, &loop,
                                    [&](const QString &done) {
                                        if (done == id) {
                                            ended = true;
                                            loop.quit();
                                        }
                                    });
    // The loop is the timer's context, so a timeout still pending when the command ends early goes
    // away with the loop.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    if (exec.start(r, nullptr) && !ended)
        loop.exec();
    QObject::disconnect(c);
    return ended;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString bash = QStandardPaths::findExecutable(QStringLiteral("bash"));
    if (bash.isEmpty()) {
        std::printf("bench_shell_command: bash not found\n");
        return 0;
    }
    qputenv("SHELL", bash.toLocal8Bit());
    // The state files want a private runtime folder; a bare session has none.
    QTemporaryDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtime.isValid())
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());

    TerminalExecutor exec(nullptr);
    QString exports;
    // Both placeholders take the same number: i = 7 adds "export VORLIX_BENCH_7=value7; ".
    for (int i = 0; i < kVariables; ++i)
        exports += QStringLiteral("export VORLIX_BENCH_%1=value%1; ").arg(i);
    if (!runOnce(exec, QStringLiteral("seed"), exports + QStringLiteral("true"), QString())) {
        std::printf("bench_shell_command: seed command failed\n");
        return 1;
    }
    const QString snapshot = exec.takeCapturedState(QStringLiteral("seed")).snapshot;

    std::vector<double> ours;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer t;
        t.start();
        if (!runOnce(exec, QStringLiteral("run-%1").arg(i), QStringLiteral("true"), snapshot))
            break;
        // The clock is read before takeCapturedState, so collecting the run's state stays out of
        // the sample.
        ours.push_back(double(t.nsecsElapsed()) / 1e6);
        exec.takeCapturedState(QStringLiteral("run-%1").arg(i));
    }

    std::vector<double> peer;
    for (int i = 0; i < kRuns; ++i) {
        QProcess p;
        QElapsedTimer t;
        t.start();
        p.start(bash, {QStringLiteral("-c"), QStringLiteral("true")});
        if (!p.waitForFinished(30000))
            break;
        peer.push_back(double(t.nsecsElapsed()) / 1e6);
    }

    const Figures o = figures(ours);
    const Figures b = figures(peer);
    std::printf("bench_shell_command: %d runs of true, snapshot of %d exports (%lld chars)\n",
                kRuns, kVariables, static_cast<long long>(snapshot.size()));
    std::printf("  %-28s %10s %10s\n", "", "mean ms", "p95 ms");
    std::printf("  %-28s %10.2f %10.2f\n", "TerminalExecutor (ours)", o.mean, o.p95);
    std::printf("  %-28s %10.2f %10.2f\n", "QProcess bash -c true (peer)", b.mean, b.p95);
    std::printf("  ratio ours/peer: mean %.2f, p95 %.2f\n", b.mean > 0 ? o.mean / b.mean : 0.0,
                b.p95 > 0 ? o.p95 / b.p95 : 0.0);
    // A series cut short by a failed run still prints its figures, but the exit status becomes 1.
    return ours.size() == size_t(kRuns) && peer.size() == size_t(kRuns) ? 0 : 1;
}
