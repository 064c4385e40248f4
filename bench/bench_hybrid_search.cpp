// RetrievalEngine::hybridSearch with limit 25 on this project's tracked files and on a copy
// of /usr/include, each query against one rg scan of the same tree for the query's words.
// Usage: bench_hybrid_search [checkout [project|include]] (default: the source folder this was
// built from, both trees).

#include "BenchIndexCorpus.h"
#include "BenchSupport.h"
#include "support/RetrievalEngineTestAccess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Times in-process searches against an external text scan and turns the timings into pass or miss
// rows. main() prepares one copied tree per corpus in a temporary folder, then hands each to
// runTree(), which opens an engine, rebuilds its index and only then times the queries. Per-query
// medians are compared with rgScan(), while the raw samples are pooled for the two percentile()
// rows. A missed goal changes the printed verdict but not the exit code.
constexpr int kRounds = 15;
constexpr int kPeerRuns = 5;

// Nearest-rank lookup on a sorted copy, without interpolation; an empty list gives 0. With 10
// queries of 15 rounds there are 150 samples, so p = 0.5 reads index 75 and p = 0.99 reads index
// 148, the second largest. The clamp keeps p = 1 inside the list.
double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

double rgScan(const QString &rg, const QString &root, const QString &query)
{
    // Words are matched literally and without regard to case; several -e patterns are
    // alternatives, so a file is listed if it holds at least one of them. --no-config keeps a
    // user's ripgrep settings from changing the scan.
    QStringList args{"-l", "-i", "-F", "--no-config", "-g", "!.git"};
    for (const QString &word : query.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
        args << "-e" << word;
    // The explicit path matters: QProcess gives the child a piped stdin, which rg could otherwise
    // search instead of the working directory.
    args << ".";
    return BenchSupport::medianRunMs(kPeerRuns, [&] {
        QProcess p;
        p.setWorkingDirectory(root);
        p.start(rg, args);
        // rg exits 1 when nothing matches; that is still one whole scan.
        return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit
            && p.exitCode() <= 1;
    });
}

bool runTree(const QString &label, const QString &root, const QStringList &queries,
             const QString &rg)
{
    BenchIndexCorpus::Opened o;
    if (!o.open(root)) {
        std::fprintf(stderr, "%s: could not open the workspace\n", qPrintable(label));
        return false;
    }
    QElapsedTimer t;
    t.start();
    o.engine->rebuild();
    std::printf("\n%s: %d indexed files, %lld chunks, rebuild %.0f ms\n", qPrintable(label),
                o.engine->indexedFileCount(), qlonglong(RetrievalEngineTestAccess::nextChunkId(*o.engine) - 1),
                double(t.nsecsElapsed()) / 1e6);
    std::fflush(stdout);
    std::printf("%-36s %12s %12s %8s  %-28s %s\n", "case (limit 25, p50 of 15)", "ours ms",
                "rg ms", "ratio", "goal", "");
    std::vector<double> all;
    bool met = true;
    for (const QString &query : queries) {
        std::vector<double> samples;
        int hits = 0;
        for (int round = 0; round < kRounds; ++round) {
            QElapsedTimer q;
            q.start();
            // The result list is a temporary, so freeing it is part of the timed span.
            hits = int(o.engine->hybridSearch(query, 25).size());
            samples.push_back(double(q.nsecsElapsed()) / 1e6);
        }
        // Pooling raw samples rather than medians lets single slow rounds show in the p99.
        all.insert(all.end(), samples.begin(), samples.end());
        const double ours = BenchSupport::median(samples);
        // Without rg the peer is -1, which fails the check below: the query's row counts as
        // missed, not skipped.
        const double peer = rg.isEmpty() ? -1 : rgScan(rg, root, query);
        const bool ok = peer > 0 && ours <= peer;
        met = met && ok;
        BenchSupport::printGoalRow(QString("%1 (%2 hits)").arg(query).arg(hits),
                                   BenchSupport::ms(ours), BenchSupport::ms(peer),
                                   BenchSupport::oursOverPeer(ours, peer), "<= 1.00 x one rg scan",
                                   ok, 36);
    }
    const double p50 = percentile(all, 0.5);
    const double p99 = percentile(all, 0.99);
    BenchSupport::printGoalRow("all queries p50", BenchSupport::ms(p50), "-", "-", "<= 100 ms",
                               p50 <= 100, 36);
    BenchSupport::printGoalRow("all queries p99", BenchSupport::ms(p99), "-", "-", "<= 300 ms",
                               p99 <= 300, 36);
    return met && p50 <= 100 && p99 <= 300;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    BenchSupport::isolateHome(home);
    QTemporaryDir tmp;
    const QString checkout = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                      : QStringLiteral(VORLIX_SOURCE_DIR);
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    const QString rg = QStandardPaths::findExecutable("rg");
    // "-" marks a tree left out on request, keeping it distinct from the empty string that means
    // the copy failed.
    const QString project = only == "include"
        ? QStringLiteral("-")
        : BenchIndexCorpus::trackedCopyOf(tmp, checkout, "project");
    const QString include = only == "project"
        ? QStringLiteral("-")
        : BenchIndexCorpus::copyOf(tmp, "/usr/include", "include");
    if (project.isEmpty() || include.isEmpty()) {
        std::fprintf(stderr, "could not build the corpus repositories\n");
        return 1;
    }
    const QStringList projectQueries = {
        "retrieval engine rebuild", "event bus subscribe", "QSaveFile commit", "hybridSearch",
        "path guard canonical", "terminal ring buffer", "json parse error", "thread pool",
        "websocket frame", "git status refresh"};
    const QStringList includeQueries = {
        "mutex lock", "socket address", "memcpy", "thread attribute", "errno values",
        "signal handler", "struct timespec", "getaddrinfo", "file descriptor", "uint16_t"};
    bool met = true;
    // runTree() stands left of && so that a miss in one tree never short-circuits the other's run.
    if (project != "-")
        met = runTree("this project's tree", project, projectQueries, rg) && met;
    if (include != "-")
        met = runTree("/usr/include", include, includeQueries, rg) && met;
    std::printf("\n%s\n", met ? "every goal met" : "some goals MISSED");
    return 0;
}
