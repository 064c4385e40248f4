// The workspace tree model over the local backend against the toolkit's QFileSystemModel on
// the same folders in the same run:
//  - first load of one folder of 10,000 files and 1,000 folders, from setRootPath until every
//    row is in the model (`ls -f` of the folder printed for scale);
//  - a burst of 1,000 new files in 100 loaded folders of 100 files each: the longest stall of
//    the GUI thread (the largest gap of a 1 ms probe timer) until every folder shows them.

#include "ui/editor/WorkspaceTreeModel.h"
#include "workspace/LocalFileBackend.h"

#include "BenchSupport.h"
#include "workspace/WorkspaceWatch.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QPersistentModelIndex>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Builds folders under a temporary directory and drives both models through the same two
// templates, `firstLoad` and `burstStall`, so each side goes through the same steps. The models
// work asynchronously, so the templates wait in `spinUntil`, which runs the event loop and tests
// row counts on every tick; the same ticks measure the stalls. A negative time means failure and
// travels up to `main`, which prints a message and returns 1. Otherwise `main` sets the medians of
// several runs beside the goals.
constexpr int kFiles = 10000;
constexpr int kFolders = 1000;
constexpr int kBurstFolders = 100;
constexpr int kBurstFiles = 100;
constexpr int kBurstNew = 10; // per folder: 1,000 in all
constexpr int kLoadRuns = 5;
constexpr int kBurstRuns = 3;
constexpr int kTimeoutMs = 60000;

bool touch(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, "x", 1) == 1;
    ::close(fd);
    return ok;
}

bool buildFlat(const QString &dir)
{
    if (!QDir().mkpath(dir))
        return false;
    for (int i = 0; i < kFolders; ++i) {
        if (!QDir().mkdir(dir + QStringLiteral("/dir%1").arg(i, 4, 10, QLatin1Char('0'))))
            return false;
    }
    for (int i = 0; i < kFiles; ++i) {
        if (!touch(dir + QStringLiteral("/file%1.txt").arg(i, 5, 10, QLatin1Char('0'))))
            return false;
    }
    return true;
}

// Three digits with leading zeros: 7 gives `d007`, so order by name is also order by number.
QString burstFolder(const QString &root, int i)
{
    return root + QStringLiteral("/d%1").arg(i, 3, 10, QLatin1Char('0'));
}

bool buildBurstTree(const QString &root)
{
    for (int d = 0; d < kBurstFolders; ++d) {
        const QString folder = burstFolder(root, d);
        if (!QDir().mkpath(folder))
            return false;
        for (int f = 0; f < kBurstFiles; ++f) {
            if (!touch(folder + QStringLiteral("/f%1").arg(f, 3, 10, QLatin1Char('0'))))
                return false;
        }
    }
    return true;
}

// New names fall between the existing ones, so each folder gains ten separate rows.
bool writeBurst(const QString &root)
{
    // Each round visits all folders before the next name, so every folder keeps changing through
    // the whole burst. With k = 3 the name is `f030_new`, which sorts after `f030` and before
    // `f031`.
    for (int k = 0; k < kBurstNew; ++k) {
        for (int d = 0; d < kBurstFolders; ++d) {
            const QString name = QStringLiteral("/f%1_new").arg(k * 10, 3, 10, QLatin1Char('0'));
            if (!touch(burstFolder(root, d) + name))
                return false;
        }
    }
    return true;
}

// Spins the event loop until `done` holds; the largest gap between two ticks of a 1 ms
// probe timer goes to `stallMs`. False on time-out.
bool spinUntil(const std::function<bool()> &done, double *stallMs = nullptr)
{
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 worst = 0;
    bool finished = false;
    QTimer probe;
    // Qt may shift the ticks of a coarse timer, and the shift would pass for a stall.
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, &loop, [&]() {
        const qint64 now = clock.nsecsElapsed();
        // A blocked thread gets its tick late: ticks at 5 ms and 30 ms give a stall of 25 ms. The
        // figure includes the normal 1 ms between ticks and the time of `done`, which runs after
        // `last` is set and so falls into the next gap.
        worst = std::max(worst, now - last);
        last = now;
        if (done()) {
            finished = true;
            loop.quit();
        } else if (clock.elapsed() > kTimeoutMs) {
            // `finished` stays false, which tells the caller of the time-out. The limit is tested
            // only on a tick, so a blocked thread can overrun it.
            loop.quit();
        }
    });
    probe.start();
    if (!done())
        loop.exec();
    else
        finished = true;
    if (stallMs)
        *stallMs = double(worst) / 1e6;
    return finished;
}

// `.` and `..` stay out because the waits compare row counts for equality, and two extra rows
// would never match.
std::unique_ptr<QFileSystemModel> peerModel()
{
    auto model = std::make_unique<QFileSystemModel>();
    // The same entries our listing asks for: hidden and system ones too.
    model->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    return model;
}

// Ms from setRootPath until the folder was reported loaded with every row in the model.
template<typename Model>
double firstLoad(Model &model, const QString &dir, int expected)
{
    bool loaded = false;
    // Connected before `setRootPath`, so no signal is missed. The flag stays set once `dir` was
    // reported, whatever other folders follow.
    QObject::connect(&model, &Model::directoryLoaded,
                     [&](const QString &path) { loaded = loaded || path == dir; });
    QElapsedTimer t;
    t.start();
    const QModelIndex root = model.setRootPath(dir);
    // The signal alone does not stop the clock: the row count must also be exactly `expected`.
    const bool ok = spinUntil([&]() { return loaded && model.rowCount(root) == expected; });
    const double ms = double(t.nsecsElapsed()) / 1e6;
    return ok ? ms : -1;
}

// Each run makes its own watch, backend and model. The model is declared last and so destroyed
// first, while the backend it was given still exists.
double oursFirstLoad(const QString &dir, int expected)
{
    WorkspaceWatch watch;
    LocalFileBackend backend(watch);
    backend.setRoot(dir);
    WorkspaceTreeModel model;
    model.setBackend(&backend);
    return firstLoad(model, dir, expected);
}

double peerFirstLoad(const QString &dir, int expected)
{
    return firstLoad(*peerModel(), dir, expected);
}

double lsFirstLoad(const QString &dir)
{
    // Each run covers the process from start to exit. `-f` lists without sorting, and the null
    // device spares reading the output.
    return BenchSupport::medianRunMs(kLoadRuns, [&]() {
        QProcess ls;
        ls.setStandardOutputFile(QProcess::nullDevice());
        ls.start(QStringLiteral("ls"), {QStringLiteral("-f"), dir});
        return ls.waitForFinished(60000) && ls.exitCode() == 0;
    });
}

// Loads every burst folder of `model`, lets the watches settle, then writes the burst from
// another thread and returns the longest GUI stall until every folder shows all its files;
// -1 on time-out.
template<typename Model>
double burstStall(Model &model, const QString &root)
{
    const QModelIndex rootIndex = model.setRootPath(root);
    if (!spinUntil([&]() { return model.rowCount(rootIndex) == kBurstFolders; }))
        return -1;
    // Persistent indexes follow their rows when the model inserts or moves others; a plain
    // `QModelIndex` may not be kept across such changes.
    std::vector<QPersistentModelIndex> folders;
    for (int d = 0; d < kBurstFolders; ++d) {
        folders.emplace_back(model.index(d, 0, rootIndex));
        // A folder that loads only on request would otherwise stay empty, and the wait for its 100
        // rows would time out.
        if (model.canFetchMore(folders.back()))
            model.fetchMore(folders.back());
    }
    auto all = [&](int rows) {
        for (const QPersistentModelIndex &f : folders) {
            if (model.rowCount(f) != rows)
                return false;
        }
        return true;
    };
    if (!spinUntil([&]() { return all(kBurstFiles); }))
        return -1;
    QElapsedTimer settle;
    settle.start();
    // Spinning instead of sleeping lets late change signals be handled here and not inside the
    // measured span.
    spinUntil([&]() { return settle.elapsed() > 500; });

    bool written = false;
    // `written` is a plain bool shared by two threads; it is read only after `join`, which orders
    // the accesses. If a file cannot be created, its folder stays short of 110 rows and the wait
    // below runs to its time-out.
    std::thread writer([&]() { written = writeBurst(root); });
    double stall = -1;
    const bool ok = spinUntil([&]() { return all(kBurstFiles + kBurstNew); }, &stall);
    writer.join();
    return ok && written ? stall : -1;
}

double oursBurst(const QString &root)
{
    WorkspaceWatch watch;
    LocalFileBackend backend(watch);
    backend.setRoot(root);
    WorkspaceTreeModel model;
    model.setBackend(&backend);
    return burstStall(model, root);
}

double peerBurst(const QString &root)
{
    auto model = peerModel();
    return burstStall(*model, root);
}

} // namespace

int main(int argc, char **argv)
{
    // `QGuiApplication` picks its platform plugin when constructed, so the variable must be set
    // before that; a value given by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir tmp;
    if (!tmp.isValid())
        return 1;
    // `firstLoad` compares the reported path with this string, so links in the temporary path are
    // resolved first.
    const QString base = QDir(tmp.path()).canonicalPath();
    const QString flat = base + QStringLiteral("/flat");
    if (!buildFlat(flat))
        return 1;
    const int expected = kFiles + kFolders;

    std::vector<double> ours, peer;
    for (int run = 0; run < kLoadRuns; ++run) {
        ours.push_back(oursFirstLoad(flat, expected));
        peer.push_back(peerFirstLoad(flat, expected));
        if (ours.back() < 0 || peer.back() < 0) {
            std::fprintf(stderr, "bench_tree_model: first load timed out\n");
            return 1;
        }
    }
    const double ls = lsFirstLoad(flat);
    const double o = BenchSupport::median(ours), p = BenchSupport::median(peer);

    std::vector<double> oursStall, peerStall;
    // Each run and side gets its own tree, since a burst leaves its files behind: reused, a folder
    // would start with 110 files and the wait for 100 would time out.
    for (int run = 0; run < kBurstRuns; ++run) {
        const QString a = base + QStringLiteral("/burst-ours-%1").arg(run);
        const QString b = base + QStringLiteral("/burst-peer-%1").arg(run);
        if (!buildBurstTree(a) || !buildBurstTree(b))
            return 1;
        oursStall.push_back(oursBurst(a));
        peerStall.push_back(peerBurst(b));
        if (oursStall.back() < 0 || peerStall.back() < 0) {
            std::fprintf(stderr, "bench_tree_model: burst timed out\n");
            return 1;
        }
    }
    const double os = BenchSupport::median(oursStall), ps = BenchSupport::median(peerStall);
    const double oursWorst = *std::max_element(oursStall.begin(), oursStall.end());

    std::printf("bench_tree_model: first load of %d files and %d folders; burst of %d new files "
                "in %d loaded folders of %d\n",
                kFiles, kFolders, kBurstFolders * kBurstNew, kBurstFolders, kBurstFiles);
    std::printf("  %-28s %10s %10s %8s  %s\n", "case", "ours ms", "peer ms", "ratio", "goal");
    std::printf("  %-28s %10.1f %10.1f %8s  %s\n", "first load (median of 5)", o, p,
                qPrintable(BenchSupport::oursOverPeer(o, p)), "<= 1.0");
    std::printf("  %-28s %10.1f %10.1f %8s  %s (worst of ours %.1f)\n",
                "burst: longest GUI stall", os, ps, qPrintable(BenchSupport::oursOverPeer(os, ps)),
                "<= 1.0 and <= 16 ms", oursWorst);
    std::printf("  ls -f of the folder: %.1f ms\n", ls);
    // The stall has to pass both tests: 12 ms against a peer's 10 ms misses the goal, although 12
    // is below 16.
    std::printf("  peer: QFileSystemModel; first load goal %s, stall goal %s\n",
                BenchSupport::verdict(o <= p, QStringLiteral("first load"),
                                      QStringLiteral("ratio %1").arg(BenchSupport::oursOverPeer(o, p)),
                                      QStringLiteral("<= 1.0")),
                BenchSupport::verdict(os <= ps && os <= 16.0, QStringLiteral("burst: longest GUI stall"),
                                      QStringLiteral("%1 ms, ratio %2").arg(os, 0, 'f', 1).arg(BenchSupport::oursOverPeer(os, ps)),
                                      QStringLiteral("<= 1.0 and <= 16 ms")));
    // Missed goals do not change this exit code; 1 stands for trees that could not be built and
    // for time-outs.
    return 0;
}
