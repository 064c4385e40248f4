// Folder churn in a 10,000-folder repository: what the process holding the workspace's watch
// (with git following it) spends while another program makes and removes 100 folders a
// second for 10 s, beside the same process with nothing changing. The holder runs in a child
// process, so its CPU time (getrusage) is its own: the git runs it starts are not counted.

#include "BenchSupport.h"
#include "core/EventBus.h"
#include "git/GitService.h"
#include "workspace/WorkspaceService.h"
#include "workspace/WorkspaceWatch.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kFolders = 10000;
constexpr int kPerSecond = 100;
constexpr int kSeconds = 10;
// After the churn, this long for what it left queued (a walk waits up to a second).
constexpr int kDrainMs = 1500;
constexpr double kGoal = 0.1;

using BenchSupport::run;
using BenchSupport::waitUntil;
using BenchSupport::writeFile;

// 100 folders of 100 folders, one file in each.
bool build(const QString &work)
{
    return BenchSupport::commitFiles(work, kFolders, [](int i) {
        return QStringLiteral("p%1/d%2/f.txt").arg(i / 100).arg(i % 100);
    });
}


double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The child: holds the watch over `work` with git following it; says "ready", waits for a
// line on its input, then reports the CPU seconds of the next churn-and-drain span.
int hold(const QString &work)
{
    EventBus bus;
    WorkspaceService workspace(&bus);
    WorkspaceWatch &watch = *workspace.workspaceWatch();
    GitService git(&workspace, &bus, watch);
    if (!workspace.open(work).ok)
        return 1;
    if (!waitUntil([&] { return git.snapshot().isRepo && watch.folders().size() > kFolders; }, 120000)) {
        std::fprintf(stderr, "the watch never held the tree (%d folders)\n", int(watch.folders().size()));
        return 1;
    }
    waitUntil([] { return false; }, 1500);
    std::printf("ready %d\n", int(watch.folders().size()));
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        return 1;
    const double before = cpuSeconds();
    waitUntil([] { return false; }, kSeconds * 1000 + kDrainMs);
    std::printf("cpu %.4f folders %d\n", cpuSeconds() - before, int(watch.folders().size()));
    std::fflush(stdout);
    return 0;
}

// One run of a holder; with `churn`, folders are made and removed meanwhile. The holder's CPU
// seconds, or -1.
double measure(const QString &self, const QString &work, bool churn)
{
    QProcess holder;
    holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    holder.start(self, {QStringLiteral("--hold"), work});
    if (!holder.waitForStarted(30000))
        return -1;
    QElapsedTimer t;
    t.start();
    while (!holder.canReadLine() && t.elapsed() < 180000)
        holder.waitForReadyRead(1000);
    const QByteArray ready = holder.readLine();
    if (!ready.startsWith("ready")) {
        std::fprintf(stderr, "the holder did not start: %s\n", ready.constData());
        holder.kill();
        holder.waitForFinished();
        return -1;
    }
    holder.write("go\n");
    holder.waitForBytesWritten(5000);
    if (churn) {
        // Every 10 ms one folder made somewhere in the tree and the one made 50 ms before removed.
        QStringList made;
        QElapsedTimer clock;
        clock.start();
        const int ticks = kPerSecond * kSeconds;
        for (int tick = 0; tick < ticks; ++tick) {
            const QString folder = work + QStringLiteral("/p%1/d%2/churn%3").arg(tick % 100).arg((tick * 7) % 100).arg(tick);
            ::mkdir(QFile::encodeName(folder).constData(), 0755);
            made << folder;
            if (made.size() > 5)
                ::rmdir(QFile::encodeName(made.takeFirst()).constData());
            const qint64 due = qint64(tick + 1) * 1000 / kPerSecond;
            const qint64 wait = due - clock.elapsed();
            if (wait > 0)
                QThread::msleep(quint64(wait));
        }
        for (const QString &folder : std::as_const(made))
            ::rmdir(QFile::encodeName(folder).constData());
    }
    t.restart();
    while (!holder.canReadLine() && t.elapsed() < 60000)
        holder.waitForReadyRead(1000);
    const QByteArray result = holder.readLine();
    holder.waitForFinished(30000);
    if (!result.startsWith("cpu ")) {
        std::fprintf(stderr, "the holder gave no figure\n");
        return -1;
    }
    return result.mid(4).split(' ').value(0).toDouble();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args.at(1) == QLatin1String("--hold"))
        return hold(args.at(2));

    QTemporaryDir home;
    if (!BenchSupport::isolateHome(home))
        return 1;
    qputenv("GIT_CONFIG_NOSYSTEM", "1");
    const QString cfg = home.filePath("gitconfig");
    writeFile(cfg, "[user]\n\tname = Bench\n\temail = b@example.com\n");
    qputenv("GIT_CONFIG_GLOBAL", cfg.toLocal8Bit());
    QTemporaryDir tmp;
    const QString work = QDir(tmp.path()).canonicalPath() + QStringLiteral("/work");
    if (!tmp.isValid() || !build(work))
        return 1;

    const QString self = QCoreApplication::applicationFilePath();
    const double idle = measure(self, work, false);
    const double busy = measure(self, work, true);
    if (idle < 0 || busy < 0)
        return 1;
    const double ours = busy / kSeconds;
    const double peer = idle / kSeconds;
    std::printf("bench_watch_churn: %d folders in a repository, %d folder creations and removals a second for %d s,\n"
                "  CPU seconds per second of churn in the process holding the watch (git following it)\n",
                kFolders, kPerSecond, kSeconds);
    std::printf("%-34s %12s %12s %8s  %-28s %s\n", "case", "ours", "no churn", "ratio", "goal", "");
    BenchSupport::printGoalRow(QStringLiteral("folder churn"), QString::number(ours, 'f', 3),
                               QString::number(peer, 'f', 3),
                               peer > 0 ? QString::number(ours / peer, 'f', 1) : QStringLiteral("-"),
                               QStringLiteral("<= %1 CPU-s/s").arg(kGoal), ours <= kGoal, 34);
    return 0;
}
