// Times fs.glob "**/*.cpp" on seeded trees of 100,000 and 1,000,000 files (with .gitignore
// files and skip-named folders), on the rg route and on the own walk, against
// `rg --files -g '*.cpp'` and `find -name '*.cpp'` over the same tree in the same run.

#include "BenchSupport.h"

#include "search/RipgrepHelper.h"
#include "tools/ToolExecutionContext.h"
#include "tools/fs/FsGlobTool.h"
#include "workspace/WorkspaceService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

namespace {

bool touch(const QString &path, const QByteArray &content = QByteArray())
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// 100 files per folder, folders two levels deep; every 50th folder ignores its logs, every
// 100th holds a skip-named folder of its own.
bool buildTree(const QString &root, int files)
{
    QRandomGenerator random(1234);
    const char *exts[] = {".cpp", ".h", ".txt", ".log", ".md"};
    const int folders = files / 100;
    for (int d = 0; d < folders; ++d) {
        const QString dir = root + QStringLiteral("/m%1/s%2").arg(d / 100, 4, 10, QLatin1Char('0'))
                                       .arg(d % 100, 2, 10, QLatin1Char('0'));
        const bool skipFolder = d % 100 == 7;
        const QString target = skipFolder ? dir + QStringLiteral("/node_modules") : dir;
        if (!QDir().mkpath(target))
            return false;
        if (d % 50 == 3 && !touch(dir + QStringLiteral("/.gitignore"), "*.log\n"))
            return false;
        for (int f = 0; f < 100; ++f) {
            const QString name = QStringLiteral("/f%1%2").arg(f).arg(
                QString::fromLatin1(exts[random.bounded(5)]));
            if (!touch(target + name))
                return false;
        }
    }
    return touch(root + QStringLiteral("/.gitignore"), "*.log\n");
}

double timeGlob(FsGlobTool &tool, bool walk, int maxResults, int *count)
{
    QJsonObject args{{"pattern", "**/*.cpp"}, {"max_results", maxResults}};
    if (walk)
        args.insert(QStringLiteral("include_directories"), true);
    std::vector<double> samples;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer timer;
        timer.start();
        const ToolResult result = tool.execute(args, ToolExecutionContext());
        samples.push_back(double(timer.nsecsElapsed()) / 1e6);
        *count = result.data.value(QLatin1String("count")).toInt();
    }
    return BenchSupport::median(samples);
}

double timePeer(const QString &program, const QStringList &args, const QString &dir, int *lines)
{
    std::vector<double> samples;
    for (int run = 0; run < 3; ++run) {
        QProcess process;
        process.setWorkingDirectory(dir);
        QElapsedTimer timer;
        timer.start();
        process.start(program, args);
        if (!process.waitForFinished(600000))
            return -1;
        samples.push_back(double(timer.nsecsElapsed()) / 1e6);
        *lines = int(process.readAllStandardOutput().count('\n'));
    }
    return BenchSupport::median(samples);
}

// `limit` is the most ours may be over the peer, 0 for a row shown only for comparison.
void row(const char *what, double ms, int count, double peer, double limit = 0)
{
    const QString ratio = peer > 0 ? QString::number(ms / peer, 'f', 2) : QStringLiteral("n/a");
    QString goal;
    if (limit > 0) {
        const QString bound = QStringLiteral("<= %1x").arg(limit, 0, 'f', 1);
        goal = bound + QLatin1Char(' ')
               + QLatin1String(BenchSupport::verdict(ms >= 0 && peer > 0 && ms / peer <= limit,
                                                     QString::fromLatin1(what), QStringLiteral("ratio ") + ratio,
                                                     bound));
    }
    std::printf("%-40s %10s %8d %10s %s\n", what, qPrintable(BenchSupport::ms(ms)), count, qPrintable(ratio),
                qPrintable(goal));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The route always starts rg with two threads, so its goal is judged against rg run with
    // two threads; rg with every thread is shown for comparison.
    std::printf("%-40s %10s %8s %10s   (goal: own walk <= 2x find; rg route <= 1.2x rg with "
                "the route's 2 threads)\n",
                "fs.glob **/*.cpp", "ms", "matches", "ours/peer");
    for (const int files : {100000, 1000000}) {
        QTemporaryDir tmp;
        const QString root = QDir(tmp.path()).canonicalPath() + QStringLiteral("/ws");
        if (!tmp.isValid() || !buildTree(root, files)) {
            std::fprintf(stderr, "could not build the tree\n");
            return 1;
        }
        WorkspaceService service(nullptr);
        if (!service.open(root).ok) {
            std::fprintf(stderr, "could not open the workspace\n");
            return 1;
        }
        FsGlobTool tool(&service, nullptr);
        int rgLines = 0;
        int findLines = 0;
        const double rg = timePeer(QStringLiteral("rg"), {"--files", "-g", "*.cpp", root}, root, &rgLines);
        const double find = timePeer(QStringLiteral("find"), {root, "-name", "*.cpp"}, root, &findLines);
        // The route's own rg run: two threads and the skip-folder globs, as the tool starts it.
        QStringList routeArgs{"--files", "--null", "--color", "never", "--threads", "2", "--glob", "*.cpp"};
        for (const QString &glob : ripgrepDefaultExcludeGlobs())
            routeArgs << QStringLiteral("--glob") << glob;
        routeArgs << QStringLiteral("--") << root;
        int routeLines = 0;
        const double rgTwo = timePeer(QStringLiteral("rg"), routeArgs, root, &routeLines);
        std::printf("-- %d files\n", files);
        std::printf("%-40s %10s %8d\n", "rg --files -g '*.cpp'", qPrintable(BenchSupport::ms(rg)), rgLines);
        std::printf("%-40s %10s %8d\n", "find -name '*.cpp'", qPrintable(BenchSupport::ms(find)), findLines);
        std::printf("%-40s %10s\n", "rg as the route runs it (2 threads)", qPrintable(BenchSupport::ms(rgTwo)));
        int count = 0;
        double t = timeGlob(tool, false, 2000, &count);
        row("rg route, first 2000 (vs rg)", t, count, rg);
        t = timeGlob(tool, true, 2000, &count);
        row("own walk, first 2000 (vs find)", t, count, find, 2.0);
        if (files == 100000) {
            t = timeGlob(tool, false, 10000, &count);
            row("rg route, max 10000 (vs rg)", t, count, rg);
            row("rg route, max 10000 (vs rg, 2 threads)", t, count, rgTwo, 1.2);
            t = timeGlob(tool, true, 10000, &count);
            row("own walk, max 10000 (vs find)", t, count, find, 2.0);
        }
    }
    return 0;
}
