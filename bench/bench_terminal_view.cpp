// A 20 MB SGR-coloured build log into the terminal view at 200 x 60 cells, repainted (an
// offscreen grab) after every 64 KiB chunk, against tmux taking the same bytes from cat in a
// detached 200 x 60 pane until a marker line shows, in the same run. Prints MB/s both ways,
// the ratio and the longest single paint.
// Goal: at least half of tmux's rate (ratio ours/tmux at least 0.5) and no paint above 16 ms.
#include "BenchSupport.h"
#include "BenchVtStreams.h"

#include "terminal/AnsiTextHelper.h"
#include "ui/terminal/TerminalView.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPixmap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kCols = 200;
constexpr int kRows = 60;
constexpr qsizetype kMB = 1024 * 1024;
constexpr qsizetype kSize = 20 * kMB;
constexpr int kTmuxTimeoutMs = 600000;

struct ViewRun
{
    double totalMs = 0;
    double longestPaintMs = 0;
};

ViewRun feedView(const QList<QByteArray> &chunks)
{
    TerminalView view(nullptr);
    view.ensurePolished();
    view.resize(2 * view.gridMargin() + kCols * view.cellWidth(), 2 * view.gridMargin() + kRows * view.cellHeight());
    view.applySizeFromWidget();
    ViewRun run;
    QByteArray pending;
    QElapsedTimer total;
    total.start();
    for (const QByteArray &chunk : chunks) {
        view.feed(AnsiTextHelper::decodeUtf8Incremental(&pending, chunk));
        QElapsedTimer paint;
        paint.start();
        const QPixmap frame = view.grab();
        run.longestPaintMs = std::max(run.longestPaintMs, double(paint.nsecsElapsed()) / 1e6);
        Q_UNUSED(frame);
    }
    run.totalMs = double(total.nsecsElapsed()) / 1e6;
    if (view.cols() != kCols || view.rows() != kRows)
        std::fprintf(stderr, "the view is %dx%d, not %dx%d\n", view.cols(), view.rows(), kCols, kRows);
    return run;
}

bool tmux(const QString &socket, const QStringList &args, QString *out = nullptr)
{
    QProcess process;
    process.start(QStringLiteral("tmux"), QStringList{QStringLiteral("-L"), socket} + args);
    if (!process.waitForFinished(30000))
        return false;
    if (out)
        *out = QString::fromUtf8(process.readAllStandardOutput());
    return process.exitCode() == 0;
}

// Milliseconds from starting the pane until the marker after the log shows; < 0 on failure.
double feedTmux(const QString &logPath, const QString &socket)
{
    const QString command = QStringLiteral("cat '%1'; printf 'BENCH_%2\\n'; sleep 600").arg(logPath, QStringLiteral("DONE"));
    QElapsedTimer timer;
    timer.start();
    if (!tmux(socket, {QStringLiteral("-f"), QStringLiteral("/dev/null"), QStringLiteral("new-session"),
                       QStringLiteral("-d"), QStringLiteral("-x"), QString::number(kCols), QStringLiteral("-y"),
                       QString::number(kRows), command}))
        return -1;
    while (timer.elapsed() < kTmuxTimeoutMs) {
        QString screen;
        if (tmux(socket, {QStringLiteral("capture-pane"), QStringLiteral("-p"), QStringLiteral("-t"), QStringLiteral("0")},
                 &screen)
            && screen.contains(QStringLiteral("BENCH_DONE")))
            return double(timer.nsecsElapsed()) / 1e6;
        QThread::msleep(5);
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    if (!BenchSupport::isolateHome(home)) {
        std::fprintf(stderr, "cannot make a private home\n");
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (QStandardPaths::findExecutable(QStringLiteral("tmux")).isEmpty()) {
        std::fprintf(stderr, "tmux is not installed (./dev.sh deps)\n");
        return 1;
    }
    qputenv("TMUX_TMPDIR", home.path().toLocal8Bit());

    const QByteArray log = BenchVtStreams::buildLog(kSize);
    const QList<QByteArray> chunks = BenchVtStreams::chunksOf(log);
    const QString logPath = home.filePath(QStringLiteral("build.log"));
    QFile file(logPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(log) != log.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(logPath));
        return 1;
    }
    file.close();

    const ViewRun ours = feedView(chunks);
    const QString socket = QStringLiteral("vorlix-bench-%1").arg(QCoreApplication::applicationPid());
    const double tmuxMs = feedTmux(logPath, socket);
    tmux(socket, {QStringLiteral("kill-server")});
    if (tmuxMs < 0) {
        std::fprintf(stderr, "tmux did not show the marker\n");
        return 1;
    }

    const double mb = double(log.size()) / double(kMB);
    const double oursRate = mb / (ours.totalMs / 1000.0);
    const double tmuxRate = mb / (tmuxMs / 1000.0);
    std::printf("bench_terminal_view (%dx%d cells, %.1f MB SGR build log, repaint after every 64 KiB chunk)\n", kCols,
                kRows, mb);
    std::printf("%-28s %10s %10s %8s %16s\n", "case", "ours MB/s", "tmux MB/s", "ratio", "longest paint ms");
    std::printf("%-28s %10.1f %10.1f %7.2fx %16.2f\n", "build log into the view", oursRate, tmuxRate,
                oursRate / tmuxRate, ours.longestPaintMs);
    const double ratio = oursRate / tmuxRate;
    std::printf("goal: ratio at least 0.50, longest paint at most 16 ms: %s\n",
                BenchSupport::verdict(ratio >= 0.50 && ours.longestPaintMs <= 16.0,
                                      QStringLiteral("build log into the view"),
                                      QStringLiteral("ratio %1, longest paint %2 ms")
                                          .arg(ratio, 0, 'f', 2)
                                          .arg(ours.longestPaintMs, 0, 'f', 2),
                                      QStringLiteral("ratio >= 0.50, paint <= 16 ms")));
    return 0;
}
