// One ComputerUse screenshot action, 20 runs, on the screen DISPLAY names, against two
// whole-screen PNG peers in the same run: `import -window root png:-` and
// `xwd -root -silent | convert xwd:- png:-`. Started without DISPLAY it runs itself again on
// the private 1366x768x24 server of tests/ui/support/run-xvfb.sh.
#include "BenchSupport.h"
#include "agent/tools/ComputerUseBackend.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <cstdio>

namespace {

// Times the in-process screenshot call and up to two shell pipelines one after another, and
// compares their mean time per capture. Control first passes through checks that can end the
// program early or hand the whole job to a child process running this same executable. After that,
// each measurement comes back as a small record whose negative time stands for "no result", and
// both the table and the goal check read that sign before they compare anything.
constexpr int kRuns = 20;
constexpr double kTargetMs = 300;

const QString kSource = QStringLiteral(VORLIX_SOURCE_DIR);

struct Timing
{
    double ms = -1; // per capture; negative when the peer failed or is missing
    qint64 bytes = 0;
};

Timing timeOurs()
{
    // Built before the clock starts, so the mean covers the captures and not the making of the
    // request.
    const QJsonArray actions{QJsonObject{{QStringLiteral("type"), QStringLiteral("screenshot")}}};
    Timing t;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kRuns; ++i) {
        const ComputerUseResult r = ComputerUseBackend::execute(actions, 1280, 800);
        // One failed or empty capture discards the whole series, so a mean never rests on fewer
        // than kRuns captures.
        if (!r.ok || r.screenshotPng.isEmpty())
            return Timing();
        t.bytes = r.screenshotPng.size();
    }
    // Nanoseconds to milliseconds, then per run: 3,000,000,000 ns over 20 runs gives 150 ms.
    t.ms = double(timer.nsecsElapsed()) / 1e6 / kRuns;
    return t;
}

Timing timePeer(const QString &script)
{
    Timing t;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kRuns; ++i) {
        QProcess p;
        // A new shell for each run, so the peer's figure includes process start-up as well as the
        // capture.
        p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
        if (!p.waitForFinished(30000) || p.exitCode() != 0) {
            p.kill();
            p.waitForFinished(2000);
            return Timing();
        }
        const QByteArray png = p.readAllStandardOutput();
        // In a pipeline the shell reports the exit status of the last command, so the output must
        // also begin with the PNG signature to count.
        if (!png.startsWith("\x89PNG"))
            return Timing();
        t.bytes = png.size();
    }
    t.ms = double(timer.nsecsElapsed()) / 1e6 / kRuns;
    return t;
}

void row(const char *name, const Timing &t, const Timing &ours)
{
    const QString ms = t.ms < 0 ? QStringLiteral("n/a") : QString::number(t.ms, 'f', 1);
    // Our time over the row's time: 60 ms against 150 ms prints 0.40x, so below 1 means ours is
    // faster. Our own row prints 1.00x.
    const QString ratio = t.ms > 0 && ours.ms > 0 ? QString::number(ours.ms / t.ms, 'f', 2) + "x"
                                                  : QStringLiteral("n/a");
    std::printf("%-34s %10s %10lld %8s\n", name, qPrintable(ms), static_cast<long long>(t.bytes),
                qPrintable(ratio));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!qEnvironmentVariableIsEmpty("VORLIX_X11_UNAVAILABLE")) {
        std::printf("bench_computeruse_capture: %s; skipped\n", qPrintable(qEnvironmentVariable("VORLIX_X11_UNAVAILABLE")));
        return 0;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        // No screen of our own: measure on the test runner's private server.
        QProcess again;
        // Lets the child's table appear on this process's own output.
        again.setProcessChannelMode(QProcess::ForwardedChannels);
        again.start(QStringLiteral("/bin/sh"), {kSource + QStringLiteral("/tests/ui/support/run-xvfb.sh"),
                                                QCoreApplication::applicationFilePath()});
        if (!again.waitForFinished(10 * 60 * 1000)) {
            again.kill();
            again.waitForFinished(2000);
            return 1;
        }
        // The child did the measuring, so its exit code becomes ours.
        return again.exitCode();
    }
    if (!ComputerUseBackend::isAvailable()) {
        std::printf("bench_computeruse_capture: libX11 or libXtst could not be loaded; skipped\n");
        return 0;
    }

    const Timing ours = timeOurs();
    const bool haveImport = !QStandardPaths::findExecutable(QStringLiteral("import")).isEmpty();
    const bool haveXwd = !QStandardPaths::findExecutable(QStringLiteral("xwd")).isEmpty()
        && !QStandardPaths::findExecutable(QStringLiteral("convert")).isEmpty();
    const Timing import = haveImport ? timePeer(QStringLiteral("import -window root png:-")) : Timing();
    const Timing xwd = haveXwd ? timePeer(QStringLiteral("xwd -root -silent | convert xwd:- png:-")) : Timing();

    std::printf("bench_computeruse_capture: whole-screen PNG on %s, %d runs\n",
                qPrintable(qEnvironmentVariable("DISPLAY")), kRuns);
    std::printf("%-34s %10s %10s %8s\n", "capture", "ms", "PNG bytes", "ours/x");
    row("ComputerUse screenshot", ours, ours);
    row("import -window root", import, ours);
    row("xwd | convert", xwd, ours);
    // A missing or failed import leaves only the time limit to meet. With import at 90 ms, 120 ms
    // of ours misses the goal despite being under 300; the xwd row plays no part.
    const bool fastEnough = ours.ms > 0 && ours.ms < kTargetMs && (import.ms < 0 || ours.ms <= import.ms);
    std::printf("goal: under %.0f ms and no slower than import: %s\n", kTargetMs,
                ours.ms < 0 ? "capture failed" : fastEnough ? "met" : "missed");
    if (!fastEnough)
        BenchSupport::noteMiss(QStringLiteral("ComputerUse screenshot"),
                               ours.ms < 0 ? QStringLiteral("capture failed")
                                           : QStringLiteral("%1 ms").arg(ours.ms, 0, 'f', 1),
                               QStringLiteral("under %1 ms and no slower than import").arg(kTargetMs));
    // A missed goal still returns 0; at this point only a failed capture of ours returns 1.
    return ours.ms < 0 ? 1 : 0;
}
