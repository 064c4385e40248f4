// FileTreeWalk through the local backend against `rg --files` and `find -type f` on the same
// system folders, with hidden entries on and limits above the tree's size.

#include "BenchSupport.h"

#include "workspace/FileTreeWalk.h"
#include "workspace/IgnoreMatcher.h"
#include "workspace/LocalFileBackend.h"
#include "workspace/WorkspaceWatch.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

#include <cstdio>
#include <vector>

namespace {

// Times full listings of system folders by the walk and by outside programs, and checks that they
// name the same files. `timeWalk` and `timeLister` each return a median in milliseconds and fill a
// set of relative paths from their first run, outside the timed span. Linked files on our side and
// hard-skipped folders on the peers' side are filtered out before the sets are compared. A lister
// that cannot be run gives -1, which `agreement` turns into n/a.
constexpr int kRuns = 7;

// Tests every part but the last, which is the file: `a/b/c.txt` tests `a` and `b`. Using the
// walk's own name test on the peers' lines keeps those folders from counting as differences.
bool underHardSkippedFolder(const QString &rel)
{
    const QStringList parts = rel.split(u'/');
    for (int i = 0; i + 1 < parts.size(); ++i) {
        if (FileTreeWalk::hardSkipDirectoryName(parts.at(i)))
            return true;
    }
    return false;
}

// A file reached through a link names another path than the peers do.
bool reachedThroughLink(const QString &root, const QString &rel)
{
    const QString abs = root + u'/' + rel;
    // With `link` pointing to `real`, `link/a.h` resolves to `real/a.h` and so differs. This works
    // only while `root` itself contains no link, or every file would differ. A dangling link
    // resolves to an empty path and differs too.
    return QFileInfo(abs).canonicalFilePath() != QDir::cleanPath(abs);
}

double timeWalk(const QString &root, QSet<QString> *files)
{
    WorkspaceWatch watch;
    LocalFileBackend backend(watch);
    backend.setRoot(root);
    FileTreeWalk::Options options;
    options.maxFiles = 50000000;
    options.maxDirs = 50000000;
    options.includeHidden = true;
    std::vector<double> samples;
    for (int run = 0; run < kRuns; ++run) {
        // A new matcher each run, made before the clock starts, so no run gains from rules
        // gathered earlier.
        IgnoreMatcher matcher;
        QElapsedTimer t;
        t.start();
        const QList<FileTreeWalk::Entry> entries
            = FileTreeWalk::walk(&backend, root, &matcher, options);
        samples.push_back(double(t.nsecsElapsed()) / 1e6);
        // Done after the sample is taken: resolving every path goes to the file system and must
        // not count as walking time.
        if (run == 0) {
            for (const FileTreeWalk::Entry &e : entries) {
                if (e.isFile && !reachedThroughLink(root, e.relativePath))
                    files->insert(e.relativePath);
            }
        }
    }
    return BenchSupport::median(samples);
}

// Median ms of a listing program run in `root`; its lines, "./" removed, go to `files`.
// With `sized`, each line starts with the file's size and a blank.
double timeLister(const QString &program, const QStringList &args, const QString &root,
                  QSet<QString> *files, bool sized = false)
{
    if (QStandardPaths::findExecutable(program).isEmpty())
        return -1;
    std::vector<double> samples;
    for (int run = 0; run < kRuns; ++run) {
        QProcess p;
        p.setWorkingDirectory(root);
        QElapsedTimer t;
        t.start();
        p.start(program, args);
        // Only a crash or a time-out fails the run. A non-zero exit code passes, since `find`
        // gives one when it cannot read a folder and still lists the rest.
        if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit)
            return -1;
        const QByteArray out = p.readAllStandardOutput();
        samples.push_back(double(t.nsecsElapsed()) / 1e6);
        if (run == 0) {
            for (const QByteArray &line : out.split('\n')) {
                QString rel = QString::fromUtf8(line);
                // Cuts at the first blank only: `1234 ./a b.txt` becomes `./a b.txt`, blanks in
                // the name included. The empty piece after the last line break has no blank, so -1
                // + 1 = 0 leaves it empty and it is dropped below.
                if (sized)
                    rel = rel.mid(rel.indexOf(u' ') + 1);
                if (rel.startsWith(QLatin1String("./")))
                    rel = rel.mid(2);
                if (!rel.isEmpty() && !underHardSkippedFolder(rel))
                    files->insert(rel);
            }
        }
    }
    return BenchSupport::median(samples);
}

QString agreement(double peerMs, const QSet<QString> &ours, const QSet<QString> &theirs)
{
    // Without this, a missing peer would look like an empty listing and every file like a
    // difference.
    if (peerMs < 0)
        return QStringLiteral("n/a");
    const qsizetype onlyOurs = (ours - theirs).size();
    const qsizetype onlyTheirs = (theirs - ours).size();
    // BENCH_VERBOSE=1 names a few of the differences.
    if (qEnvironmentVariableIntValue("BENCH_VERBOSE") > 0) {
        int shown = 0;
        for (const QString &rel : theirs - ours) {
            if (shown++ < 5)
                std::fprintf(stderr, "  only the peer: %s\n", qPrintable(rel));
        }
        shown = 0;
        for (const QString &rel : ours - theirs) {
            if (shown++ < 5)
                std::fprintf(stderr, "  only ours: %s\n", qPrintable(rel));
        }
    }
    if (onlyOurs == 0 && onlyTheirs == 0)
        return QStringLiteral("yes");
    // Ours {a, b} against theirs {b, c, d} gives `no (+1 -2)`.
    return QStringLiteral("no (+%1 -%2)").arg(onlyOurs).arg(onlyTheirs);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The goal is judged against plain `find -type f`, which takes its types from the folder
    // records and stats nothing; the walk reports each file's size, which takes a stat per
    // file, so find printing each file's size too (find-s) is shown as the like-for-like run.
    std::printf("%-16s %8s %10s %10s %7s %10s %7s %10s %-14s %-14s %-14s %7s %9s %s   (goal: "
                "us/find <= 1.5, same entries)\n",
                "tree", "files", "walk ms", "rg ms", "rg/us", "find ms", "find/us", "find-s ms",
                "same as rg", "same as find", "same as find-s", "us/find", "us/find-s", "goal");
    for (const QString &root : {QStringLiteral("/usr/include"), QStringLiteral("/usr/share/doc")}) {
        if (!QFileInfo(root).isDir()) {
            std::printf("%-16s missing\n", qPrintable(root));
            continue;
        }
        QSet<QString> ours;
        QSet<QString> rg;
        QSet<QString> find;
        const double walkMs = timeWalk(root, &ours);
        // `rg` leaves out hidden entries unless told otherwise, and applies `.gitignore` files
        // outside a repository only with `--no-require-git`.
        const double rgMs = timeLister(QStringLiteral("rg"),
                                       {QStringLiteral("--files"), QStringLiteral("--hidden"),
                                        QStringLiteral("--no-require-git")},
                                       root, &rg);
        const double findMs = timeLister(
            QStringLiteral("find"),
            {QStringLiteral("."), QStringLiteral("-type"), QStringLiteral("f")}, root, &find);
        QSet<QString> findSized;
        const double findSizedMs = timeLister(
            QStringLiteral("find"),
            {QStringLiteral("."), QStringLiteral("-type"), QStringLiteral("f"),
             QStringLiteral("-printf"), QStringLiteral("%s %p\n")},
            root, &findSized, true);
        // The times are tested for being positive because a failed lister gives -1: 30 / -1 is
        // -30, which would pass as below 1.5. The rg and sized find runs have no part in the goal.
        const bool met = walkMs > 0 && findMs > 0 && walkMs / findMs <= 1.5 && ours == find;
        const char *verdict = BenchSupport::verdict(
            met, root,
            QStringLiteral("us/find %1, entries %2").arg(BenchSupport::oursOverPeer(walkMs, findMs),
                                                         ours == find ? "same" : "differ"),
            QStringLiteral("us/find <= 1.5, same entries"));
        // The ratio columns run both ways: for a walk of 30 ms and a find of 20 ms, find/us is
        // 0.67 and us/find is 1.5, which still meets the goal.
        std::printf(
            "%-16s %8lld %10s %10s %7s %10s %7s %10s %-14s %-14s %-14s %7s %9s %s\n",
            qPrintable(root), static_cast<long long>(ours.size()),
            qPrintable(BenchSupport::ms(walkMs)), qPrintable(BenchSupport::ms(rgMs)),
            qPrintable(BenchSupport::ratio(rgMs, walkMs)), qPrintable(BenchSupport::ms(findMs)),
            qPrintable(BenchSupport::ratio(findMs, walkMs)),
            qPrintable(BenchSupport::ms(findSizedMs)), qPrintable(agreement(rgMs, ours, rg)),
            qPrintable(agreement(findMs, ours, find)),
            qPrintable(agreement(findSizedMs, ours, findSized)),
            qPrintable(BenchSupport::oursOverPeer(walkMs, findMs)),
            qPrintable(BenchSupport::oursOverPeer(walkMs, findSizedMs)), verdict);
    }
    return 0;
}
