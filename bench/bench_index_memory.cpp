// The code index's memory on generated repositories of 5,000 and 100,000 files (the index
// takes the first 12,000 files of a tree): the heap its parts take against the bytes of text
// they index, measured in this process for a fresh build and for a reopen of the saved index;
// the RSS and PSS of `vorlix --headless serve` on the same repository once its index is
// ready, and with indexing off; the CPU the loaded index spends idle; and Kate's RSS on the
// same tree as the peer, when Kate is installed (the row is skipped otherwise).
// Usage: bench_index_memory [--files N] [--idle-seconds S] [--folder DIR] [--heap-only]
// (default: 5,000 then 100,000 generated files; --folder measures a copy of DIR instead;
// --heap-only leaves out the processes)

#include "BenchIndexCorpus.h"
#include "BenchIndexTree.h"
#include "BenchSupport.h"

#include "remote/LocalApiClient.h"
#include "support/RetrievalEngineTestAccess.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTcpServer>

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>

namespace {

using namespace BenchIndexTree;

constexpr double kHeapGoal = 1.5;       // bytes of heap per byte of text indexed
constexpr double kSmallTreeGoal = 1.5;  // RSS against Kate's, 5,000 files
constexpr double kLargeTreeGoal = 3.0;  // RSS against Kate's, 100,000 files
constexpr double kIdleCpuGoal = 0.2;    // percent of one core

qint64 heapInUse()
{
    malloc_trim(0);
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

struct Heap
{
    qint64 heap = 0;     // process heap grown by the open index
    qint64 counted = 0;  // what the index's parts count of themselves
    qint64 text = 0;     // bytes of the files indexed
    int files = 0;
    qint64 textStore = 0; // chunk texts kept out of the heap
    QString report;
};

// The heap of an engine with its BM25 index over `root`, once built (or loaded).
Heap measureHeap(const QString &root)
{
    Heap out;
    const qint64 before = heapInUse();
    {
        BenchIndexCorpus::Opened o;
        if (!o.open(root))
            return out;
        o.engine->rebuild();
        o.engine->waitForPersisted();
        out.heap = heapInUse() - before;
        out.counted = o.engine->heapBytes();
        out.report = o.engine->heapReport();
        out.textStore = o.engine->textStoreBytes();
        out.files = o.engine->indexedFileCount();
        const QHash<QString, QList<int>> paths = RetrievalEngineTestAccess::chunkIdsByPath(*o.engine);
        for (auto it = paths.cbegin(); it != paths.cend(); ++it) {
            if (!it.key().startsWith(QLatin1String(".git/")))
                out.text += QFileInfo(QDir(root).filePath(it.key())).size();
        }
    }
    return out;
}


struct Resident
{
    double rssMb = -1;
    double pssMb = -1;
    double idleCpu = -1; // percent of one core
    double readySeconds = -1;
};


void measureResident(qint64 pid, int settle, int idleSeconds, Resident *out)
{
    idle(settle * 1000);
    out->rssMb = double(procKb(pid, "status", "VmRSS:")) / 1024.0;
    out->pssMb = double(procKb(pid, "smaps_rollup", "Pss:")) / 1024.0;
    if (idleSeconds <= 0)
        return;
    const qint64 ticks = cpuTicks(pid);
    idle(idleSeconds * 1000);
    const qint64 spent = cpuTicks(pid) - ticks;
    out->idleCpu = 100.0 * double(spent) / double(sysconf(_SC_CLK_TCK)) / double(idleSeconds);
}


// A headless Vorlix serving `root` from a fresh home, measured once its index is ready (or
// off) and `settle` seconds later, then its CPU over `idleSeconds` seconds.
Resident measureServe(const QString &root, bool indexing, int settle, int idleSeconds)
{
    Resident out;
    QTemporaryDir home;
    const QProcessEnvironment env = freshHome(home, indexing, 0);
    QDir(QDir(root).filePath(QStringLiteral(".git/vorlix"))).removeRecursively();
    QProcess serve;
    serve.setProcessEnvironment(env);
    serve.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    serve.start(QStringLiteral(VORLIX_EXE),
                {"--headless", "--workspace", root, "--api-port", "0", "serve"});
    for (int i = 0; i < 600 && !serve.canReadLine() && serve.state() != QProcess::NotRunning; ++i)
        serve.waitForReadyRead(100);
    const QJsonObject status = QJsonDocument::fromJson(serve.readLine()).object();
    const auto port = quint16(
        status.value("status").toObject().value("local_api").toObject().value("port").toInt());
    const QString token = tokenOf(env);
    if (port == 0 || token.isEmpty()) {
        std::fprintf(stderr, "bench_index_memory: vorlix did not start\n");
    } else if (!waitForIndex(port, token, indexing ? "ready" : "off", 900)) {
        std::fprintf(stderr, "bench_index_memory: the index did not get ready\n");
    } else {
        out.readySeconds = double(clock.elapsed()) / 1000.0;
        measureResident(serve.processId(), settle, idleSeconds, &out);
    }
    stopTree(serve);
    return out;
}

// The Vorlix window on `root`, from a fresh home, measured as measureServe() measures.
Resident measureWindow(const QString &root, bool indexing, int settle, bool *virtualDisplay)
{
    Resident out;
    QTemporaryDir home;
    QDir(QDir(root).filePath(QStringLiteral(".git/vorlix"))).removeRecursively();
    Window window;
    QElapsedTimer clock;
    clock.start();
    const bool started = window.start(root, home, indexing);
    *virtualDisplay = window.virtualDisplay;
    if (!started) {
        std::fprintf(stderr, "bench_index_memory: the window did not start\n");
    } else if (!waitForIndex(window.port, window.token, indexing ? "ready" : "off", 900)) {
        std::fprintf(stderr, "bench_index_memory: the window's index did not get ready\n");
    } else {
        out.readySeconds = double(clock.elapsed()) / 1000.0;
        measureResident(window.pid, settle, 0, &out);
    }
    window.stop();
    return out;
}

// Kate on the folder, measured once its CPU has been quiet for ten seconds (at most
// `settleMax` seconds after start) and `settle` seconds after that.
std::optional<double> measureKate(const QString &root, int settle, int settleMax)
{
    QTemporaryDir home;
    QProcess p;
    const qint64 pid = startKate(root, p, home);
    if (pid < 0)
        return std::nullopt;
    waitQuiet(pid, settleMax);
    idle(settle * 1000);
    const double rss = double(procKb(pid, "status", "VmRSS:")) / 1024.0;
    stopDescendant(pid);
    stopTree(p);
    if (rss <= 0)
        return std::nullopt;
    return rss;
}

QString mb(double v)
{
    return v < 0 ? QStringLiteral("n/a") : QString::number(v, 'f', 1);
}

bool heapOnly = false;

bool runTree(const QString &label, const QString &root, int settle, int idleSeconds, double rssGoal)
{
    std::printf("\n%s\n", qPrintable(label));
    std::fflush(stdout);
    const Heap fresh = measureHeap(root);
    const Heap reopened = measureHeap(root);
    std::printf("%d files indexed, %.1f MB of text; chunk texts kept on disk: %.1f MB\n",
                fresh.files, double(fresh.text) / 1e6, double(fresh.textStore) / 1e6);
    std::printf("%-36s %12s %12s %8s  %-28s %s\n", "case", "ours", "peer", "ratio", "goal", "");
    bool met = true;
    for (const auto &[name, heap] : {std::pair{"index heap, fresh build", fresh},
                                     std::pair{"index heap, reopened", reopened}}) {
        const double perByte = heap.text > 0 ? double(heap.heap) / double(heap.text) : -1;
        const bool ok = perByte >= 0 && perByte <= kHeapGoal;
        met = met && ok;
        BenchSupport::printGoalRow(
            QString::fromLatin1(name),
            QStringLiteral("%1 MB").arg(double(heap.heap) / 1e6, 0, 'f', 1), "-",
            QStringLiteral("%1 B/B").arg(perByte, 0, 'f', 2),
            QStringLiteral("<= %1 bytes per byte").arg(kHeapGoal), ok, 36);
    }
    std::printf("(the index's parts count %.1f MB of themselves: %s)\n",
                double(fresh.counted) / 1e6, qPrintable(fresh.report));
    if (heapOnly)
        return met;

    bool virtualDisplay = false;
    const Resident window = measureWindow(root, true, settle, &virtualDisplay);
    const Resident windowOff = measureWindow(root, false, settle, &virtualDisplay);
    const Resident on = measureServe(root, true, settle, idleSeconds);
    const Resident off = measureServe(root, false, settle, 0);
    const std::optional<double> kate = measureKate(root, settle, 240);
    const QString peer = kate ? mb(*kate) : QStringLiteral("n/a");
    const auto ratio = [&](double ours) {
        return kate && ours > 0 ? QString::number(ours / *kate, 'f', 2) : QStringLiteral("-");
    };
    const bool rssOk = kate ? window.rssMb > 0 && window.rssMb <= rssGoal * *kate : window.rssMb > 0;
    met = met && rssOk;
    BenchSupport::printGoalRow(QStringLiteral("window RSS MB, index ready"), mb(window.rssMb),
                               peer, ratio(window.rssMb),
                               QStringLiteral("<= %1 x Kate").arg(rssGoal), rssOk, 36);
    BenchSupport::printGoalRow(QStringLiteral("window PSS MB, index ready"), mb(window.pssMb), "-",
                               "-", "-", true, 36);
    BenchSupport::printGoalRow(QStringLiteral("window RSS MB, indexing off"), mb(windowOff.rssMb),
                               peer, ratio(windowOff.rssMb), "-", true, 36);
    BenchSupport::printGoalRow(QStringLiteral("headless RSS MB, index ready"), mb(on.rssMb), peer,
                               ratio(on.rssMb), "-", true, 36);
    BenchSupport::printGoalRow(QStringLiteral("headless PSS MB, index ready"), mb(on.pssMb), "-",
                               "-", "-", true, 36);
    BenchSupport::printGoalRow(QStringLiteral("headless RSS MB, indexing off"), mb(off.rssMb),
                               peer, ratio(off.rssMb), "-", true, 36);
    const bool cpuOk = on.idleCpu >= 0 && on.idleCpu <= kIdleCpuGoal;
    met = met && cpuOk;
    BenchSupport::printGoalRow(QStringLiteral("idle CPU %, index loaded"),
                               QString::number(on.idleCpu, 'f', 3), "-", "-",
                               QStringLiteral("<= %1 % of a core").arg(kIdleCpuGoal), cpuOk, 36);
    std::printf("index ready %.1f s after the start (window %.1f s); processes measured %d s "
                "after that, idle CPU over %d s%s\n",
                on.readySeconds, window.readySeconds, settle, idleSeconds,
                virtualDisplay ? "; windows on a virtual display (xvfb-run)"
                               : "; windows on the offscreen platform (no xvfb-run)");
    if (!kate)
        std::printf("Kate is not installed: its row is skipped (apt install kate to run it)\n");
    return met;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    if (!BenchSupport::isolateHome(home))
        return 1;
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto option = [&args](const QString &name, const QString &fallback) {
        return BenchSupport::option(args, name, fallback);
    };
    const int idleSeconds = option("--idle-seconds", "60").toInt();
    const int settle = 20;
    heapOnly = args.contains("--heap-only");
    const QString folder = option("--folder", QString());
    QList<int> sizes;
    if (args.contains("--files"))
        sizes << option("--files", "5000").toInt();
    else if (folder.isEmpty())
        sizes << 5000 << 100000;

    // Only the tree, into a folder given, to look at.
    if (args.contains("--generate-only")) {
        const QString into = option("--generate-only", QString());
        return generate(into, option("--files", "100").toInt(), 17) < 0 ? 1 : 0;
    }
    QTemporaryDir tmp;
    bool met = true;
    if (!folder.isEmpty()) {
        const QString root = BenchIndexCorpus::copyOf(tmp, folder, "copy");
        if (root.isEmpty())
            return 1;
        met = runTree(QStringLiteral("a copy of %1").arg(folder), root, settle, idleSeconds,
                      kSmallTreeGoal);
    }
    for (int files : sizes) {
        const QString root = QDir(tmp.path()).canonicalPath() + QStringLiteral("/repo%1").arg(files);
        const qint64 bytes = generate(root, files, 17);
        if (bytes < 0 || !BenchIndexCorpus::commitAll(root)) {
            std::fprintf(stderr, "bench_index_memory: could not make the %d-file repository\n",
                         files);
            return 1;
        }
        met = runTree(QStringLiteral("generated repository: %1 files, %2 MB").arg(files).arg(
                          double(bytes) / 1e6, 0, 'f', 1),
                      root, settle, idleSeconds,
                      files > 20000 ? kLargeTreeGoal : kSmallTreeGoal)
            && met;
        QDir(root).removeRecursively();
    }
    std::printf("\n%s\n", met ? "every goal met" : "some goals MISSED");
    return 0;
}
