// Times WorkspaceSearch::grep on its rg route over a seeded tree of 100,000 text files (with
// .gitignore and .vorlixignore files) against rg started directly with the same arguments
// and read to its end, in the same run. The ratio is the cost of parsing and filtering.

#include "BenchSupport.h"

#include "core/EventBus.h"
#include "search/RipgrepHelper.h"
#include "search/WorkspaceSearch.h"
#include "workspace/WorkspaceService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Needs an existing folder and reports a short write as a failure.
bool touch(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// 100 files per folder, two levels of folders; a few lines each, some holding the words.
bool buildTree(const QString &root, int files)
{
    // 100,000 files make 1,000 folders, ten m folders with 100 s folders each; folder 257 is
    // /m2/s57.
    const int folders = files / 100;
    for (int d = 0; d < folders; ++d) {
        const QString dir = root + QStringLiteral("/m%1/s%2").arg(d / 100).arg(d % 100);
        if (!QDir().mkpath(dir))
            return false;
        // Twenty folders ignore their .log files, which are the ten whose number ends in 9.
        if (d % 50 == 3 && !touch(dir + "/.gitignore", "*.log\n"))
            return false;
        // Fifteen folders hide f1.txt and f10.txt to f18.txt; f19 is a .log file and does not
        // match the pattern.
        if (d % 70 == 5 && !touch(dir + "/.vorlixignore", "f1*.txt\n"))
            return false;
        for (int f = 0; f < 100; ++f) {
            QByteArray text = "plain line of text number one\nanother line\n";
            // One file in seven gets a needle line, 14,286 in all before the ignore files take
            // effect. The number is the file's own, 0 to 99.
            if ((d * 100 + f) % 7 == 0)
                text += "the Needle_" + QByteArray::number(f) + " sits here\n";
            const QString name = QStringLiteral("/f%1%2").arg(f).arg(f % 10 == 9 ? ".log" : ".txt");
            if (!touch(dir + name, text))
                return false;
        }
    }
    return true;
}

// Goes through the public grep() with a new WorkspaceSearch for each run. The hit count handed
// back is that of the last run.
double timeOurs(WorkspaceService *service, const WorkspaceGrepQuery &query, int *hits)
{
    std::vector<double> samples;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer t;
        t.start();
        const WorkspaceSearchOutcome outcome = WorkspaceSearch(service).grep(query, {});
        samples.push_back(double(t.nsecsElapsed()) / 1e6);
        *hits = outcome.count;
    }
    return BenchSupport::median(samples);
}

// Starts rg itself and throws its output away, so parsing and filtering are left out of this time.
// Returns -1 when rg does not start.
double timePeer(const QString &rg, const QStringList &args, const QString &root)
{
    std::vector<double> samples;
    for (int run = 0; run < 3; ++run) {
        QProcess p;
        p.setWorkingDirectory(root);
        p.setStandardErrorFile(QProcess::nullDevice());
        QElapsedTimer t;
        t.start();
        p.start(rg, args);
        if (!p.waitForStarted(5000))
            return -1;
        // The output has to be drained while rg runs, or a full pipe would stop it. The read after
        // the loop empties what came with the exit.
        while (p.state() != QProcess::NotRunning) {
            p.waitForReadyRead(200);
            p.readAllStandardOutput();
        }
        p.readAllStandardOutput();
        samples.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return BenchSupport::median(samples);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString rg = findRipgrepBinary();
    // Without rg there is nothing to compare, so the run counts as skipped and not as failed.
    if (rg.isEmpty()) {
        std::printf("bench_search_rg: rg not found, skipped\n");
        return 0;
    }
    QTemporaryDir dir;
    // The temporary folder is resolved first, since the "ws" folder below it does not exist until
    // buildTree() has run.
    const QString root = QFileInfo(dir.path()).canonicalFilePath() + "/ws";
    if (!dir.isValid() || !buildTree(root, 100000)) {
        std::fprintf(stderr, "bench_search_rg: could not build the tree\n");
        return 1;
    }
    EventBus bus;
    WorkspaceService service(&bus);
    service.open(root);

    struct Case
    {
        const char *name;
        QString query;
        bool regex;
        bool caseSensitive;
    };
    const Case cases[] = {{"literal", "Needle_3", false, true},
                          {"case-insensitive", "needle_3", false, false},
                          {"regex", "Needle_[0-9]+ sits", true, true}};
    std::printf("bench_search_rg: 100000 files\n");
    std::printf("%-28s %10s %10s %8s %8s %8s\n", "case", "ours ms", "rg ms", "ratio", "hits",
                "goal");
    for (const Case &c : cases) {
        // Some 1,570 lines hold the literal before ignore files apply, so 200 asks for fewer than
        // there are and 2,000 for more. The regex has more matches than either limit.
        for (int limit : {200, 2000}) {
            WorkspaceGrepQuery query;
            query.query = c.query;
            query.regex = c.regex;
            query.case_sensitive = c.caseSensitive;
            query.max_results = limit;
            int hits = 0;
            const double ours = timeOurs(&service, query, &hits);
            // The arguments are built from the same query and roots as our own search, so both
            // sides do the same rg work.
            const double peer =
                timePeer(rg, ripgrepGrepArguments(query, service.allRoots(), QString()), root);
            const QString label = QStringLiteral("%1 max %2").arg(c.name).arg(limit);
            // A peer time of -1 prints a ratio of 0 instead of a negative one.
            std::printf("%-28s %10.1f %10.1f %8.2f %8d %8s\n", qPrintable(label), ours, peer,
                        peer > 0 ? ours / peer : 0.0, hits, "-");
        }
    }
    return 0;
}
