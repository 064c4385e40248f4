// The snapshot refresh (queue, six git commands, parsing, publishing) against the same six
// git commands run one after another by QProcess, on a generated repository.

#include "BenchSupport.h"
#include "core/EventBus.h"
#include "git/GitParsers.h"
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

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The 2,000 modified files are the first ones by number, so they fill folders d0 to d3 and leave
// the rest unchanged.
constexpr int kFiles = 20000;
constexpr int kModified = 2000;
constexpr int kUntracked = 500;
constexpr int kAheadBehind = 50;
constexpr int kRuns = 5;

// Succeeds only if git ends within ten minutes with exit code 0. On failure git's own error text
// is printed and `out` is left untouched, so callers just pass the false on.
bool git(const QString &dir, const QStringList &args, QByteArray *out = nullptr)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral("git"), args);
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "git %s failed: %s\n", qPrintable(args.join(' ')),
                     p.readAllStandardError().constData());
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput();
    return true;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// The number is the file's whole content, so each call with a new n gives git a change to commit.
// With the same content twice, `git commit` would find nothing to commit and fail.
bool commitOne(const QString &dir, const QString &file, int n)
{
    return writeFile(dir + '/' + file, QByteArray::number(n))
        && git(dir, {"add", file}) && git(dir, {"commit", "-q", "-m", QStringLiteral("c%1").arg(n)});
}

// Builds a diverged pair: the seed is pushed to a bare origin and cloned twice, each clone then
// adds its own 50 commits, and only the other clone pushes. The work tree ends up 50 ahead and 50
// behind. The path in `work` is set at once, but it is usable only when the result is true.
bool build(const QString &base, QString *work)
{
    const QString origin = base + "/origin.git", seed = base + "/seed", other = base + "/other";
    *work = base + "/work";
    QDir().mkpath(origin);
    QDir().mkpath(seed);
    // The branch is named explicitly because the push and the origin/main ranges below rely on it,
    // whatever git's default branch name is.
    if (!git(origin, {"init", "-q", "--bare", "-b", "main"}) || !git(seed, {"init", "-q", "-b", "main"}))
        return false;
    for (int i = 0; i < kFiles; ++i) {
        const QString dir = seed + QStringLiteral("/d%1").arg(i / 500);
        QDir().mkpath(dir);
        if (!writeFile(dir + QStringLiteral("/f%1.txt").arg(i), QByteArray::number(i) + '\n'))
            return false;
    }
    // The chain stops at the first failure, and its order matters: both clones must come after the
    // push, or they would start without the 20,000 files.
    if (!git(seed, {"add", "-A"}) || !git(seed, {"commit", "-q", "-m", "files"})
        || !git(seed, {"remote", "add", "origin", origin}) || !git(seed, {"push", "-q", "origin", "main"})
        || !git(base, {"clone", "-q", origin, *work}) || !git(base, {"clone", "-q", origin, other}))
        return false;
    for (int i = 0; i < kAheadBehind; ++i) {
        if (!commitOne(other, "theirs.txt", i) || !commitOne(*work, "ours.txt", i))
            return false;
    }
    // The other clone has to push before the work tree fetches. Fetching without merging updates
    // origin/main and leaves HEAD alone, which is what produces the incoming commits.
    if (!git(other, {"push", "-q", "origin", "main"}) || !git(*work, {"fetch", "-q"}))
        return false;
    for (int i = 0; i < kModified; ++i) {
        // The new text is 8 bytes, while these files held at most 5 ("1999" and a line end), so
        // each one differs in size as well as in content.
        if (!writeFile(*work + QStringLiteral("/d%1/f%2.txt").arg(i / 500).arg(i), "changed\n"))
            return false;
    }
    // These go into the root of the tree one by one. In a new folder of their own, `-unormal`
    // would report the folder as a single entry instead of 500.
    for (int i = 0; i < kUntracked; ++i) {
        if (!writeFile(*work + QStringLiteral("/new%1.txt").arg(i), "new\n"))
            return false;
    }
    return true;
}

// Takes its own copy to sort. With an even count it returns the upper of the two middle values,
// and an empty list gives 0, which the verdict at the end does not accept.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qputenv("GIT_CONFIG_NOSYSTEM", "1");
    QTemporaryDir tmp;
    const QString cfg = tmp.path() + "/gitconfig";
    writeFile(cfg, "[user]\n\tname = Bench\n\temail = b@example.com\n");
    qputenv("GIT_CONFIG_GLOBAL", cfg.toLocal8Bit());
    // With this at 0, `git status` does not write its refreshed index back, so one run does not
    // make the next one cheaper.
    qputenv("GIT_OPTIONAL_LOCKS", "0");
    QString work;
    if (!tmp.isValid() || !build(QDir(tmp.path()).canonicalPath(), &work))
        return 1;

    EventBus bus;
    WorkspaceService workspace(&bus);
    if (!workspace.open(work).ok)
        return 1;
    // The service is given pointers and a reference into the workspace and the bus, so it is
    // declared last and destroyed first.
    GitService service(&workspace, &bus, *workspace.workspaceWatch());

    std::vector<double> ours;
    for (int run = 0; run < kRuns; ++run) {
        QEventLoop loop;
        // The loop is the receiver, so the connection ends with it at the close of each run, and a
        // later snapshot cannot reach a loop that is gone.
        QObject::connect(&service, &GitService::snapshotChanged, &loop, &QEventLoop::quit);
        // Keeps the run from hanging if no snapshot comes. Such a run is still recorded, at about
        // 120,000 ms.
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        QElapsedTimer t;
        t.start();
        service.refresh();
        loop.exec();
        ours.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    const GitSnapshot s = service.snapshot();

    // Turns off path quoting, colours and the file system monitor for every peer command, so that
    // the user's settings cannot change the output or the work done.
    const QStringList base{"-c", "core.quotepath=false", "-c", "color.ui=never", "-c", "core.fsmonitor=false"};
    const QString format = QStringLiteral("--format=%H%x09%h%x09%s%x09%an%x09%ar");
    const QList<QStringList> steps{
        base + QStringList{"status", "--porcelain=v1", "-z", "-b", "-unormal"},
        base + QStringList{"branch", "-a", "--format=%(refname)"},
        base + QStringList{"log", "-25", format, "HEAD..origin/main"},
        base + QStringList{"log", "-25", format, "origin/main..HEAD"},
        base + QStringList{"log", "-15", format, "HEAD"},
        base + QStringList{"config", "--get", "remote.origin.url"},
    };
    std::vector<double> peer;
    QByteArray statusOut;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer t;
        t.start();
        // One after another, each waited for before the next starts, so the peer time is the sum
        // of all six.
        for (const QStringList &args : steps) {
            QByteArray out;
            if (!git(work, args, &out))
                return 1;
            // Matches whole arguments, so only the first step qualifies. Its output is kept for
            // the parsing runs below.
            if (args.contains("status"))
                statusOut = out;
        }
        peer.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    // The GUI thread's own share: parsing the status output (the largest by far).
    std::vector<double> parse;
    for (int run = 0; run < kRuns; ++run) {
        // A new snapshot for each run, made before the timer starts, so every run parses into an
        // empty one.
        GitSnapshot p;
        QElapsedTimer t;
        t.start();
        GitParsers::parseStatus(statusOut, work, &p);
        parse.push_back(double(t.nsecsElapsed()) / 1e6);
    }

    const double o = median(ours), g = median(peer);
    std::printf("bench_git_refresh: %d files, %d modified, %d untracked, %d ahead / %d behind\n",
                kFiles, kModified, kUntracked, s.ahead, s.behind);
    std::printf("  snapshot: staged %lld, unstaged %lld, untracked %lld, incoming %lld, outgoing %lld\n",
                qlonglong(s.staged.size()), qlonglong(s.unstaged.size()),
                qlonglong(s.untracked.size()), qlonglong(s.incoming.size()),
                qlonglong(s.outgoing.size()));
    std::printf("  %-34s %10.1f ms\n", "refresh() to snapshotChanged", o);
    std::printf("  %-34s %10.1f ms\n", "  of which status parsing (GUI)", median(parse));
    std::printf("  %-34s %10.1f ms\n", "six git commands by QProcess", g);
    // A peer time of 0 gives ratio 0, which would look like a pass, so the verdict also asks for
    // both medians to be above 0. With a peer of 100 ms, 110 ms passes at 1.10 and 130 ms misses
    // at 1.30.
    const double ratio = g > 0 ? o / g : 0.0;
    std::printf("  ratio %.2f (goal: at most 1.20) %s\n", ratio,
                BenchSupport::verdict(g > 0 && o > 0 && ratio <= 1.20,
                                      QStringLiteral("refresh() vs six git commands"),
                                      QStringLiteral("ratio %1").arg(ratio, 0, 'f', 2), QStringLiteral("<= 1.20")));
    return 0;
}
