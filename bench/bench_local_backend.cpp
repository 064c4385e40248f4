// Times LocalFileBackend against find and cat on the same folders: a folder of 100,000
// files listed with every entry's stats (one listing, as find reads it: the folder's records,
// then a stat of each name on its descriptor), the same listing followed by a stat call of
// every entry by its path, and reading 1,000 files of 64 KiB.
#include "BenchSupport.h"

#include "workspace/LocalFileBackend.h"
#include "workspace/WorkspaceWatch.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Two folders are written below one temporary root, and each is then worked on by the backend in
// this process and by a command-line tool in a child. Each measurement is a lambda that also
// checks its own result, by entry count and byte total or by exit code, so that a short or failed
// run is not taken for a fast one. The figures are gathered first and printed at the end, because
// both listing rows are held to the same find time.
constexpr int kRuns = 3;
constexpr int kListFiles = 100000;
constexpr int kReadFiles = 1000;
constexpr int kReadSize = 64 * 1024;

// Ours and the peers all go through here, so both sides get the same number of runs. The work
// returns false when its result is wrong.
double medianMs(const std::function<bool()> &work)
{
    return BenchSupport::medianRunMs(kRuns, work);
}

// Output goes to the null device, so neither a pipe nor a terminal slows the peer, but its time
// does include starting the process. The exit status is tested before the code, which means
// nothing after a crash.
bool runQuiet(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, args);
    return p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit
        && p.exitCode() == 0;
}

bool makeFiles(const QString &folder, int count, const QByteArray &bytes)
{
    if (!QDir().mkpath(folder))
        return false;
    for (int i = 0; i < count; ++i) {
        // Six digits padded with zeros, as in f000042.txt for 42, keep name order equal to number
        // order up to 999,999.
        QFile f(folder + QStringLiteral("/f%1.txt").arg(i, 6, 10, QLatin1Char('0')));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "bench_local_backend: no temporary folder\n");
        return 1;
    }
    // The folders are siblings, so the listing meets its own files and nothing else; one extra
    // entry would break the count check.
    const QString listDir = dir.filePath(QStringLiteral("many"));
    const QString readDir = dir.filePath(QStringLiteral("big"));
    if (!makeFiles(listDir, kListFiles, QByteArray("x\n"))
        || !makeFiles(readDir, kReadFiles, QByteArray(kReadSize, 'r'))) {
        std::fprintf(stderr, "bench_local_backend: cannot write inputs\n");
        return 1;
    }
    // The paths are collected ahead of the timing, and cat gets the same list in the same order.
    QStringList readPaths;
    for (const QString &name : QDir(readDir).entryList(QDir::Files, QDir::Name))
        readPaths.append(readDir + QLatin1Char('/') + name);

    // Declared before the backend that is built on it, so it is destroyed after it.
    WorkspaceWatch watch;
    LocalFileBackend backend(watch);
    // The root lies above both folders, so the listed and the read paths are all below it.
    backend.setRoot(dir.path());

    // Each entry of the listing carries what find prints: its size and its modified time.
    const double oursList = medianMs([&]() {
        FileIoResult result;
        const QList<FileListEntry> entries = backend.list(listDir, FileListOptions(), &result);
        qint64 total = 0;
        // Each file holds 2 bytes, so a full listing sums to 200,000. An entry without a valid
        // time counts -1 in place of 2, and a single one makes the total 199,997 and fails the
        // run.
        for (const FileListEntry &e : entries)
            total += e.modified.isValid() ? e.size : -1;
        return result.ok && entries.size() == kListFiles && total == 2 * kListFiles;
    });
    // A stat call by path proves anew, each time, that its entry lies below the root.
    double statListMs = 0;
    // Both parts are overwritten by each run, so they describe the last one and need not add up to
    // the median.
    double statCallsMs = 0;
    const double oursStats = medianMs([&]() {
        QElapsedTimer part;
        part.start();
        FileIoResult result;
        const QList<FileListEntry> entries = backend.list(listDir, FileListOptions(), &result);
        statListMs = double(part.nsecsElapsed()) / 1e6;
        part.restart();
        // The sizes are summed from the stat calls and not from the listing, so a call that gives
        // a wrong size shows in the total.
        qint64 total = 0;
        for (const FileListEntry &e : entries)
            total += backend.stat(e.path).size;
        statCallsMs = double(part.nsecsElapsed()) / 1e6;
        return result.ok && entries.size() == kListFiles && total == 2 * kListFiles;
    });
    const double findList = medianMs([&]() {
        // Printing size and time makes find stat each entry, as the listing does. It also prints
        // the folder itself, one line more than there are files.
        return runQuiet(QStringLiteral("find"),
                        {listDir, QStringLiteral("-maxdepth"), QStringLiteral("1"),
                         QStringLiteral("-printf"), QStringLiteral("%s %T@\n")});
    });
    const double oursRead = medianMs([&]() {
        qint64 total = 0;
        for (const QString &path : readPaths) {
            const FileIoResult r = backend.read(path, 0, -1);
            if (!r.ok)
                return false;
            total += r.data.size();
        }
        // 1,000 files of 65,536 bytes make 65,536,000; the cast keeps the product in 64 bits if
        // the constants grow.
        return total == qint64(kReadFiles) * kReadSize;
    });
    // One cat takes all the paths, so the cost of starting a process is paid once and not per
    // file.
    const double catRead = medianMs([&]() { return runQuiet(QStringLiteral("cat"), readPaths); });

    QTextStream out(stdout);
    out << "bench_local_backend (median of " << kRuns
        << " runs, ms; ratio = ours / peer; goal: <= 1.5x find -printf '%s %T@\\n')\n";
    // A negative width aligns left and a positive one right; the rows below repeat these widths to
    // stay under their headings.
    out << QStringLiteral("%1 %2 %3 %4  %5\n")
               .arg(QStringLiteral("case"), -36)
               .arg(QStringLiteral("ours"), 10)
               .arg(QStringLiteral("peer"), 10)
               .arg(QStringLiteral("ratio"), 7)
               .arg(QStringLiteral("goal"));
    const auto goalRow = [&](const QString &row, double ours) {
        const QString ratio = BenchSupport::oursOverPeer(ours, findList);
        // A time of zero or less on either side counts as a miss, which also keeps the division
        // sound. Against 100 ms for find, 120 ms gives 1.2 and meets the goal, 160 ms gives 1.6
        // and does not.
        const bool met = ours > 0 && findList > 0 && ours / findList <= 1.5;
        // The arguments fill the markers one after another, so a row name must not itself contain
        // a percent sign followed by a digit.
        out << QStringLiteral("%1 %2 %3 %4  %5\n")
                   .arg(row, -36)
                   .arg(ours, 10, 'f', 1)
                   .arg(findList, 10, 'f', 1)
                   .arg(ratio, 7)
                   .arg(QStringLiteral("<= 1.5 ")
                        + QLatin1String(BenchSupport::verdict(met, row, QStringLiteral("ratio ") + ratio,
                                                              QStringLiteral("<= 1.5"))));
    };
    goalRow(QStringLiteral("list + stat 100000 files (find)"), oursList);
    goalRow(QStringLiteral("list, then 100000 stat calls (find)"), oursStats);
    // The empty strings pad the first two columns, which puts the split under the row it belongs
    // to.
    out << QStringLiteral("%1 %2  (last run: listing %3, stat calls %4)\n")
               .arg(QString(), -36)
               .arg(QString(), 10)
               .arg(statListMs, 0, 'f', 1)
               .arg(statCallsMs, 0, 'f', 1);
    // This row shows the ratio to cat without a goal, so it does not go through goalRow().
    out << QStringLiteral("%1 %2 %3 %4\n")
               .arg(QStringLiteral("read 1000 x 64 KiB (cat)"), -36)
               .arg(oursRead, 10, 'f', 1)
               .arg(catRead, 10, 'f', 1)
               .arg(BenchSupport::oursOverPeer(oursRead, catRead), 7);
    return 0;
}
