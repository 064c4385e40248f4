// The nested AGENTS.md walk of the rules loader against find(1) on the same generated tree
// of about 50,000 folders (a few AGENTS.md, some node_modules), in the same run.

#include "BenchSupport.h"

#include "agent/RulesProvider.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

constexpr int kRuns = 3;
// Names that find must not enter, to match what the loader's walk passes over. Of these, the
// generated tree contains only node_modules.
const QStringList kSkipped{".git",  "node_modules", ".venv",   "venv",    "__pycache__",
                           "dist",  "build",        "out",     "target",  ".vorlix",
                           ".agents", ".idea",      ".vs",     "vendor",  "Pods"};

// Creates no folders: the parent must already exist, which is why buildTree calls this after
// mkpath.
bool touch(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write("Follow the house style.\n") > 0;
}

// 20 x 10 x 10 x 20 plain folders, a node_modules of 40 folders in each of the 200 second-level
// folders, and an AGENTS.md in a few places.
int buildTree(const QString &root)
{
    // Counted by arithmetic, without the root: 200 x 41 for the node_modules trees, 2,000 x 21 for
    // the src folders and 20 x 11 for the pkg and mod levels make 50,420.
    int folders = 0;
    for (int a = 0; a < 20; ++a) {
        for (int b = 0; b < 10; ++b) {
            const QString ab = QStringLiteral("%1/pkg%2/mod%3").arg(root).arg(a).arg(b);
            for (int n = 0; n < 40; ++n)
                QDir().mkpath(QStringLiteral("%1/node_modules/dep%2").arg(ab).arg(n));
            // The 40 dep folders and node_modules itself.
            folders += 41;
            for (int c = 0; c < 10; ++c) {
                for (int d = 0; d < 20; ++d)
                    QDir().mkpath(QStringLiteral("%1/src%2/part%3").arg(ab).arg(c).arg(d));
                folders += 21;
            }
            // True for pkg0, 4, 8, 12 and 16: five files at a shallow level.
            if (b == 0 && a % 4 == 0)
                touch(ab + QStringLiteral("/AGENTS.md"));
            // True for pkg0, 5, 10 and 15: four files in the deepest plain folders. With the five
            // above, nine nested files are there to be found.
            if (b == 3 && a % 5 == 0)
                touch(ab + QStringLiteral("/src7/part11/AGENTS.md"));
            // 200 decoys, one in each node_modules. A side that enters those folders reports them
            // and the two sets stop matching.
            touch(ab + QStringLiteral("/node_modules/dep3/AGENTS.md"));
        }
        folders += 11;
    }
    touch(root + QStringLiteral("/AGENTS.md"));
    return folders;
}

double timeWalk(const QString &root, QSet<QString> *found)
{
    std::vector<double> samples;
    const RulesProvider rules;
    for (int run = 0; run < kRuns; ++run) {
        // A fresh snapshot for each run, so no run starts with the rules an earlier one collected.
        RulesSnapshot snapshot;
        QElapsedTimer t;
        t.start();
        rules.discoverNestedAgentsMd(&snapshot, root);
        samples.push_back(double(t.nsecsElapsed()) / 1e6);
        // The paths are gathered once and after the sample is taken, so building the set costs no
        // measured time. They are made relative to the root to compare equal with those from find.
        if (run == 0) {
            for (const WorkspaceRule &r : snapshot.repoRules)
                found->insert(QDir(root).relativeFilePath(r.path));
        }
    }
    return BenchSupport::median(samples);
}

// Returns -1 when find is not installed, crashes or takes longer than five minutes; main then
// counts the goal as not met.
double timeFind(const QString &root, QSet<QString> *found)
{
    if (QStandardPaths::findExecutable(QStringLiteral("find")).isEmpty())
        return -1;
    QStringList args{root, QStringLiteral("-maxdepth"), QStringLiteral("9"), QStringLiteral("-type"),
                     QStringLiteral("d"), QStringLiteral("(")};
    // Each name is followed by -o, so the group needs one more test to close it: ".?*" below,
    // which matches hidden names but not a bare ".". The whole reads: prune a folder with one of
    // these names, otherwise print it if it is called AGENTS.md.
    for (const QString &name : kSkipped)
        args << QStringLiteral("-name") << name << QStringLiteral("-o");
    args << QStringLiteral("-name") << QStringLiteral(".?*") << QStringLiteral(")")
         << QStringLiteral("-prune") << QStringLiteral("-o") << QStringLiteral("-name")
         << QStringLiteral("AGENTS.md") << QStringLiteral("-print");
    std::vector<double> samples;
    for (int run = 0; run < kRuns; ++run) {
        QProcess p;
        QElapsedTimer t;
        t.start();
        p.start(QStringLiteral("find"), args);
        if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit)
            return -1;
        // The sample covers starting the process as well as its walk, but not the parsing of its
        // output.
        samples.push_back(double(t.nsecsElapsed()) / 1e6);
        if (run == 0) {
            for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
                const QString rel = QDir(root).relativeFilePath(QString::fromUtf8(line));
                // The root's own file is read by the loader, not by the walk.
                if (!line.isEmpty() && rel != QLatin1String("AGENTS.md"))
                    found->insert(rel);
            }
        }
    }
    return BenchSupport::median(samples);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString root = dir.path();
    const int folders = buildTree(root);
    QSet<QString> ours;
    QSet<QString> theirs;
    const double walkMs = timeWalk(root, &ours);
    const double findMs = timeFind(root, &theirs);
    // "A few times" is read as at most three times find's time, with the same files found.
    const QString goal = QStringLiteral("within a few times find (at most 3x; runs before a first prompt)");
    // Speed counts only if both sides found the same files. With find at 40 ms, a walk of 120 ms
    // passes and one of 121 ms does not.
    const bool met = walkMs >= 0 && findMs > 0 && ours == theirs && walkMs <= 3 * findMs;
    const char *verdict = BenchSupport::verdict(
        met, QStringLiteral("agents-md-50k"),
        QStringLiteral("%1 ms, find %2 ms, same %3")
            .arg(BenchSupport::ms(walkMs), BenchSupport::ms(findMs),
                 ours == theirs ? QStringLiteral("yes") : QStringLiteral("no")),
        goal);
    std::printf("%-18s %8s %7s %10s %10s %8s %6s %s\n", "tree", "folders", "files", "walk ms",
                "find ms", "find/us", "same", "goal");
    std::printf("%-18s %8d %7lld %10s %10s %8s %6s %s %s\n", "agents-md-50k", folders,
                static_cast<long long>(ours.size()), qPrintable(BenchSupport::ms(walkMs)),
                qPrintable(BenchSupport::ms(findMs)),
                qPrintable(BenchSupport::ratio(findMs, walkMs)),
                findMs < 0 ? "n/a" : (ours == theirs ? "yes" : "no"), qPrintable(goal), verdict);
    // The exit status is 0 whether or not the goal was met; only a missing temporary folder gives
    // 1.
    return 0;
}
