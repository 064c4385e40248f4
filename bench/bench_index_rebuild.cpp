// The full rebuild of the code index over a copy of /usr/include (or the folder given), with
// what each stage cost, beside `ctags -R` of the same copy in the same run. ctags works on one
// core; the rebuild on every core this process may use, so its wall time is held to the CPU
// time of ctags and its CPU time to three times that.
// Then the same against a generated tree of 1,000,000 small C files in 10,000 folders, with
// the rebuild's peak memory (the index takes the files up to its limits; ctags reads them
// all).
// Usage: bench_index_rebuild [folder [runs]] (default: /usr/include, 3 runs, and then the
// tree in a process of its own, as "bench_index_rebuild --tree" runs it; a folder given runs
// that folder alone)

#include "BenchIndexCorpus.h"
#include "BenchSupport.h"
#include "support/RetrievalEngineTestAccess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kDefaultRuns = 3;

double cpuMsOf(const rusage &u)
{
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3
        + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double selfCpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return cpuMsOf(u);
}

// The part of the CPU time spent in the kernel (page faults, reads, writes).
double selfSystemMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_stime.tv_sec) * 1e3 + double(u.ru_stime.tv_usec) / 1e3;
}

double selfPageFaults()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_minflt + u.ru_majflt);
}

struct Timed
{
    double wallMs = -1;
    double cpuMs = -1;
};

// One `ctags -R` of `root` into a tags file beside it, timed from its own rusage.
Timed runCtags(const QString &ctags, const QString &root, const QString &tagsFile)
{
    const QByteArray program = QFile::encodeName(ctags);
    const QByteArray out = QFile::encodeName(tagsFile);
    const QByteArray dir = QFile::encodeName(root);
    QElapsedTimer t;
    t.start();
    const pid_t pid = fork();
    if (pid < 0)
        return {};
    if (pid == 0) {
        if (chdir(dir.constData()) != 0)
            _exit(127);
        execl(program.constData(), program.constData(), "-R", "-f", out.constData(), ".",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage u{};
    if (wait4(pid, &status, 0, &u) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return {double(t.nsecsElapsed()) / 1e6, cpuMsOf(u)};
}

constexpr int kTreeFolders = 10000;
constexpr int kTreeFilesPerFolder = 100;

// 10,000 folders of 100 small C files, each a function ctags tags; false when a write fails.
bool buildTree(const QString &root)
{
    const QByteArray base = QFile::encodeName(root);
    if (::mkdir(base.constData(), 0755) != 0)
        return false;
    for (int d = 0; d < kTreeFolders; ++d) {
        const QByteArray folder = base + "/d" + QByteArray::number(d).rightJustified(4, '0');
        if (::mkdir(folder.constData(), 0755) != 0)
            return false;
        for (int f = 0; f < kTreeFilesPerFolder; ++f) {
            const QByteArray id = QByteArray::number(d * kTreeFilesPerFolder + f);
            const QByteArray path = folder + "/f" + QByteArray::number(f).rightJustified(2, '0') + ".c";
            const QByteArray text = "int f" + id + "(int a)\n{\n    return a + " + id + ";\n}\n";
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0)
                return false;
            const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
            ::close(fd);
            if (!written)
                return false;
        }
    }
    return true;
}

// The most memory the process has held since resetPeakRss(), in MB; -1 when unknown.
double peakRssMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// Starts the peak over from what the process holds now.
void resetPeakRss()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// The full rebuild of the generated tree beside ctags -R of it, one run each.
bool runTreeRows(const QString &ctags)
{
    QTemporaryDir tmp;
    const QString root = QDir(tmp.path()).canonicalPath() + QStringLiteral("/tree");
    QElapsedTimer built;
    built.start();
    if (!tmp.isValid() || !buildTree(root)) {
        std::fprintf(stderr, "could not write the tree of %d files\n", kTreeFolders * kTreeFilesPerFolder);
        return false;
    }
    const double builtS = double(built.elapsed()) / 1000.0;
    BenchIndexCorpus::Opened o;
    if (!o.open(root)) {
        std::fprintf(stderr, "could not open the tree\n");
        return false;
    }
    const QString tagsFile = tmp.filePath(QStringLiteral("tags"));
    const Timed peer = runCtags(ctags, root, tagsFile);
    if (peer.cpuMs < 0) {
        std::fprintf(stderr, "ctags -R of the tree failed\n");
        return false;
    }
    QFile::remove(tagsFile);
    resetPeakRss();
    const double cpuBefore = selfCpuMs();
    QElapsedTimer t;
    t.start();
    o.engine->rebuild();
    const double wall = double(t.nsecsElapsed()) / 1e6;
    const double cpu = selfCpuMs() - cpuBefore;
    const double peak = peakRssMb();
    std::printf("\ntree of %d files in %d folders (written in %.1f s): %d files indexed (the "
                "index holds at most that many); %d threads, one run\n",
                kTreeFolders * kTreeFilesPerFolder, kTreeFolders, builtS,
                o.engine->indexedFileCount(), QThread::idealThreadCount());
    std::printf("ctags -R: %.0f ms wall, %.0f ms CPU; rebuild CPU %.0f ms; peak RSS of the "
                "rebuild %.1f MB\n",
                peer.wallMs, peer.cpuMs, cpu, peak);
    std::printf("%-40s %12s %12s %8s  %-28s %s\n", "case", "ours ms", "ctags CPU ms", "ratio",
                "goal", "");
    BenchSupport::printGoalRow("1,000,000 files: full rebuild wall", BenchSupport::ms(wall),
                               BenchSupport::ms(peer.cpuMs),
                               BenchSupport::oursOverPeer(wall, peer.cpuMs), "<= 1.00 x ctags CPU",
                               wall <= peer.cpuMs, 40);
    // The tree is removed as the function returns: on this file system a million files take
    // minutes to go, as with rm -rf.
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool treeOnly = argc > 1 && qstrcmp(argv[1], "--tree") == 0;
    const QString source = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString("/usr/include");
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : kDefaultRuns;
    const QString ctags = QStandardPaths::findExecutable("ctags");
    if (ctags.isEmpty()) {
        std::fprintf(stderr, "ctags is missing (./dev.sh deps installs universal-ctags)\n");
        return 1;
    }
    QTemporaryDir home;
    BenchSupport::isolateHome(home);
    if (treeOnly)
        return runTreeRows(ctags) ? 0 : 1;
    QTemporaryDir tmp;
    const QString root = BenchIndexCorpus::copyOf(tmp, source, "tree");
    BenchIndexCorpus::Opened o;
    if (root.isEmpty() || !o.open(root)) {
        std::fprintf(stderr, "could not build or open the corpus repository\n");
        return 1;
    }
    const QString tagsFile = tmp.filePath("tags");
    // The saved index of a run would make the next one a reload.
    const QString saved = QDir(root).filePath(".git/vorlix");

    std::vector<double> ourWall, ourCpu, ourSystem, ourFaults, peerWall, peerCpu;
    RetrievalEngine::RebuildStages stages;
    for (int run = 0; run < runs; ++run) {
        const Timed peer = runCtags(ctags, root, tagsFile);
        if (peer.cpuMs < 0) {
            std::fprintf(stderr, "ctags -R failed\n");
            return 1;
        }
        peerWall.push_back(peer.wallMs);
        peerCpu.push_back(peer.cpuMs);
        QFile::remove(tagsFile);

        QDir(saved).removeRecursively();
        const double cpuBefore = selfCpuMs();
        const double systemBefore = selfSystemMs();
        const double faultsBefore = selfPageFaults();
        QElapsedTimer t;
        t.start();
        o.engine->rebuild();
        ourWall.push_back(double(t.nsecsElapsed()) / 1e6);
        ourCpu.push_back(selfCpuMs() - cpuBefore);
        ourSystem.push_back(selfSystemMs() - systemBefore);
        ourFaults.push_back(selfPageFaults() - faultsBefore);
        if (run == 0)
            stages = o.engine->lastRebuildStages();
    }
    const double wall = BenchSupport::median(ourWall);
    const double cpu = BenchSupport::median(ourCpu);
    const double peer = BenchSupport::median(peerCpu);
    std::printf("corpus %s: %d indexed files, %lld chunks; %d threads; median of %d runs\n",
                qPrintable(source), o.engine->indexedFileCount(),
                qlonglong(RetrievalEngineTestAccess::nextChunkId(*o.engine) - 1), QThread::idealThreadCount(),
                runs);
    std::printf("ctags -R: %.0f ms wall, %.0f ms CPU\n", BenchSupport::median(peerWall), peer);
    std::printf("rebuild CPU of which system: %.0f ms; page faults %.0f (medians)\n",
                BenchSupport::median(ourSystem), BenchSupport::median(ourFaults));
    std::printf("%-40s %12s %12s %8s  %-28s %s\n", "case", "ours ms", "ctags CPU ms", "ratio",
                "goal", "");
    BenchSupport::printGoalRow("full rebuild: wall", BenchSupport::ms(wall), BenchSupport::ms(peer),
                               BenchSupport::oursOverPeer(wall, peer), "<= 1.00 x ctags CPU",
                               wall <= peer, 40);
    BenchSupport::printGoalRow("full rebuild: CPU", BenchSupport::ms(cpu), BenchSupport::ms(peer),
                               BenchSupport::oursOverPeer(cpu, peer), "<= 3.00 x ctags CPU",
                               cpu <= 3 * peer, 40);

    // Stage times of the first run, summed over the threads that ran each stage.
    std::printf("\nstages (first run, thread ms summed)\n");
    const std::pair<const char *, double> rows[] = {
        {"walk", stages.walkMs},   {"read", stages.readMs}, {"chunk", stages.chunkMs},
        {"hash/embed", stages.embedMs}, {"BM25", stages.bm25Ms}, {"n-grams", stages.ngramMs},
        {"store", stages.storeMs}, {"write", stages.writeMs},
    };
    for (const auto &row : rows)
        std::printf("  %-14s %10.0f\n", row.first, row.second);
    std::printf("  %-14s %10.0f\n", "wall", stages.wallMs);
    std::printf("wall by phase (first run): files walked, read and indexed %.0f ms, stored %.0f ms, "
                "written %.0f ms\n",
                stages.filesWallMs, stages.storeWallMs, stages.writeMs);
    if (argc > 1)
        return 0;
    // In a process of its own, so its peak memory is the tree's rebuild alone.
    std::fflush(stdout);
    return QProcess::execute(QCoreApplication::applicationFilePath(), {QStringLiteral("--tree")});
}
