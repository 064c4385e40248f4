// Changes another program makes in a 20,000-file repository: how long until the snapshot
// shows a burst of them, and how often the repository is read for one burst, beside the time
// of one `git status` on the same tree.

#include "BenchSupport.h"
#include "core/EventBus.h"
#include "git/GitService.h"
#include "workspace/WorkspaceService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

// The numbers fit together: 20,000 files at 500 a folder make 40 folders, and a burst of 60 writes
// touches every folder once and the first 20 twice.
constexpr int kFiles = 20000;
constexpr int kPerFolder = 500;
constexpr int kBursts = 5;
constexpr int kPerBurst = 60;
// After the snapshot that shows a burst, this long is watched for a second read of it.
constexpr int kAfterMs = 2500;

using BenchSupport::run;
using BenchSupport::waitUntil;
using BenchSupport::writeFile;

// The folder number comes from dividing the file number, so file 1234 lands in d2/f1234.txt.
// main() rebuilds these names by the same rule when it picks the files of a burst, so both must
// change together.
bool build(const QString &work)
{
    return BenchSupport::commitFiles(work, kFiles, [](int i) {
        return QStringLiteral("d%1/f%2.txt").arg(i / kPerFolder).arg(i);
    });
}


} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    if (!BenchSupport::isolateHome(home))
        return 1;
    // Set before the first git command runs, so that neither the system's nor the user's git
    // configuration changes the timings.
    qputenv("GIT_CONFIG_NOSYSTEM", "1");
    const QString cfg = home.filePath("gitconfig");
    writeFile(cfg, "[user]\n\tname = Bench\n\temail = b@example.com\n");
    qputenv("GIT_CONFIG_GLOBAL", cfg.toLocal8Bit());
    QTemporaryDir tmp;
    const QString work = QDir(tmp.path()).canonicalPath() + QStringLiteral("/work");
    if (!tmp.isValid() || !build(work))
        return 1;

    EventBus bus;
    WorkspaceService workspace(&bus);
    GitService service(&workspace, &bus, *workspace.workspaceWatch());
    int published = 0;
    qint64 lastPublishNs = 0;
    QElapsedTimer clock;
    clock.start();
    // Connected before the workspace opens, so no early snapshot is missed. lastPublishNs is read
    // from the same clock as wroteNs below, which makes the two subtractable.
    QObject::connect(&service, &GitService::snapshotChanged, [&](const GitSnapshot &s) {
        if (s.isRepo) {
            ++published;
            lastPublishNs = clock.nsecsElapsed();
        }
    });
    if (!workspace.open(work).ok)
        return 1;
    // 20000 / 500 + 1 = 41. The loop below takes the one off again to get the 40 folders that hold
    // files.
    const int folders = kFiles / kPerFolder + 1;
    if (!waitUntil([&] { return service.snapshot().isRepo && service.workTreeFolders().size() >= folders; },
                   60000)) {
        std::fprintf(stderr, "the service never watched the tree\n");
        return 1;
    }
    // The condition is never true, so this simply waits out 1.5 s. Snapshots left over from
    // start-up are published before the first burst reads its counter.
    waitUntil([] { return false; }, 1500);

    std::vector<double> latency;
    int mostReads = 0;
    for (int burst = 0; burst < kBursts; ++burst) {
        const int before = published;
        // One program writes into files spread over every folder.
        // Files no earlier burst wrote: slot 2 * burst and the next one of every folder.
        const int subfolders = folders - 1;
        QStringList files;
        for (int i = 0; i < kPerBurst; ++i) {
            const int folder = i % subfolders;
            // For burst 1 and i = 45 the folder is 5 and the slot 2 + 1 = 3, which gives
            // d5/f2503.txt. The last burst reaches slot 9, far below the 500 files of a folder.
            const int slot = 2 * burst + i / subfolders;
            files << QStringLiteral("d%1/f%2.txt").arg(folder).arg(folder * kPerFolder + slot);
        }
        if (!run(work, "bash", {"-c", QStringLiteral("for f in %1; do echo more >> $f; done").arg(files.join(' '))}))
            return 1;
        const qint64 wroteNs = clock.nsecsElapsed();
        // Nothing is committed between bursts, so changed files add up: 60 after the first burst,
        // 120 after the second. This works only because no file is written twice; a repeated one
        // would leave the count short until the timeout.
        const int expected = (burst + 1) * kPerBurst;
        if (!waitUntil([&] { return service.snapshot().unstaged.size() >= expected; }, 30000)) {
            std::fprintf(stderr, "burst %d never showed\n", burst);
            return 1;
        }
        // Taken before the wait below, because a second publish during that wait would overwrite
        // lastPublishNs.
        latency.push_back(double(lastPublishNs - wroteNs) / 1e6);
        waitUntil([] { return false; }, kAfterMs);
        // Publishes stand for reads here, and the worst burst is kept rather than a median, so a
        // single double refresh is enough to miss the goal.
        mostReads = std::max(mostReads, published - before);
    }

    std::vector<double> status;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        if (!run(work, "git", {"-c", "core.fsmonitor=false", "status", "--porcelain=v1", "-z", "-unormal"}))
            return 1;
        status.push_back(double(t.nsecsElapsed()) / 1e6);
    }

    const double ours = BenchSupport::median(latency);
    std::printf("bench_git_outside: %d files in %d folders, %d bursts of %d files written by another program\n",
                kFiles, folders - 1, kBursts, kPerBurst);
    std::printf("  %-40s %10.1f ms\n", "burst written to snapshot (median)", ours);
    std::printf("  %-40s %10.1f ms\n", "one git status of the tree (median)", BenchSupport::median(status));
    std::printf("  latency (goal: at most 2000 ms) %s\n",
                BenchSupport::verdict(ours > 0 && ours <= 2000, QStringLiteral("outside change to snapshot"),
                                      QStringLiteral("%1 ms").arg(ours, 0, 'f', 0), QStringLiteral("<= 2000 ms")));
    std::printf("  reads per burst %d (goal: 1) %s\n", mostReads,
                BenchSupport::verdict(mostReads == 1, QStringLiteral("refreshes per burst of outside changes"),
                                      QString::number(mostReads), QStringLiteral("1")));
    return 0;
}
