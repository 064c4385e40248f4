// Times the in-process grep (the route taken without rg) and the file-name search over a
// seeded tree of 100,000 text files of mixed sizes, against GNU grep, git grep and find/fd on
// the same tree in the same run.

#include "BenchSupport.h"

#include "core/EventBus.h"
#include "search/SearchInternal.h"
#include "search/WorkspaceSearch.h"
#include "workspace/WorkspaceService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// The folder must exist already; a short write counts as a failure.
bool touch(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// 50 files per folder in three levels. Most files hold a few hundred bytes to 4 KB, one in
// two hundred 20 to 200 KB; roughly one file in seventy holds the words searched for.
bool buildTree(const QString &root, int files)
{
    // A fixed seed gives the same file sizes in each run, so results can be compared between runs.
    QRandomGenerator random(20261215);
    // Thirteen entries, picked by i % 13 below. .cpp and .txt stand here twice and so get twice as
    // many files as the others.
    const char *suffixes[] = {".cpp", ".h", ".py", ".txt", ".md", ".json", ".cpp", ".txt",
                              ".hpp", ".js", ".ts", ".c", ".yml"};
    const QByteArray filler = "    value = compute(item, other); // a line of ordinary code\n";
    for (int i = 0; i < files; ++i) {
        const int folder = i / 50;
        // Twenty r folders to a q and ten q folders to a p. File 12345 is in folder 246, which is
        // /p1/q2/r6.
        const QString dir = root + QStringLiteral("/p%1/q%2/r%3").arg(folder / 200).arg(folder / 20 % 10).arg(folder % 20);
        // The first file of each group of 50 creates the folder for the other 49, so the files
        // have to be written in order.
        if (i % 50 == 0 && !QDir().mkpath(dir))
            return false;
        const qsizetype size = random.bounded(200) == 0 ? random.bounded(20000, 200000)
                                                        : random.bounded(200, 4000);
        QByteArray text;
        text.reserve(size + 64);
        // Whole lines are added until the size is reached. The overshoot is less than one filler
        // line, which fits in the 64 spare bytes reserved above.
        while (text.size() < size)
            text += filler;
        // 1,409 of the 100,000 files get one such line, with a number from 0 to 96. A search for
        // "Needle_3" finds 3 and also 30 to 39.
        if (i % 71 == 0)
            text += "the Needle_" + QByteArray::number(i % 97) + " sits here\n";
        const QString name = QStringLiteral("/f%1%2").arg(i).arg(QLatin1String(suffixes[i % 13]));
        if (!touch(dir + name, text))
            return false;
    }
    return true;
}

// Middle value of three runs, so a single slow first run, with files not yet in the system's
// cache, does not decide the result.
template<typename Run>
double medianMs(Run run)
{
    std::vector<double> samples;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        run();
        samples.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return BenchSupport::median(samples);
}

// Median ms of a peer read to its end, and the lines it printed; -1 when it is missing.
double timePeer(const QString &program, const QStringList &args, const QString &root, int *lines)
{
    // A missing program leaves *lines untouched, so callers set it to 0 beforehand.
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return -1;
    return medianMs([&] {
        QProcess p;
        p.setWorkingDirectory(root);
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(path, args);
        p.waitForStarted(5000);
        QByteArray out;
        // Reads while the peer runs, so it is never held up by a full pipe. The read after the
        // loop picks up what arrived together with the exit. Each peer prints one line per hit, so
        // the line feeds counted there are its hits.
        while (p.state() != QProcess::NotRunning) {
            p.waitForReadyRead(200);
            out += p.readAllStandardOutput();
        }
        out += p.readAllStandardOutput();
        *lines = int(out.count('\n'));
    });
}

// `goal` is the most our time may be over the peer's, 0 for a peer shown only beside.
void row(const QString &label, double ours, int ourHits, const QString &peer, double theirs,
         int theirHits, double goal = 0)
{
    // A missing peer comes in as -1 and shows a ratio of 0.
    const double ratio = theirs > 0 ? ours / theirs : 0.0;
    const QString goalText = goal > 0 ? QStringLiteral("<=%1x").arg(goal, 0, 'f', 1) : QStringLiteral("-");
    // That 0 must not pass as a fast result, so a peer time above 0 is required, and a row with a
    // goal is missed when its peer is not installed. Equal hit counts are required as well, or a
    // search that skips files could win. With a goal of 1.5, 150 ms against 100 ms is still met.
    const bool met = theirs > 0 && ratio <= goal && ourHits == theirHits;
    if (goal > 0 && !met)
        BenchSupport::noteMiss(label + QStringLiteral(" vs ") + peer,
                               QStringLiteral("ratio %1, hits %2 vs %3").arg(ratio, 0, 'f', 2).arg(ourHits).arg(theirHits),
                               goalText + QStringLiteral(", same hits"));
    std::printf("%-34s %9.1f %7d  %-22s %9.1f %7d %7.2f %6s %s\n", qPrintable(label), ours, ourHits,
                qPrintable(peer), theirs, theirHits, ratio, qPrintable(goalText),
                goal <= 0 ? "" : met ? "ok" : "MISSED");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // Resolved before "/ws" is appended, because canonicalFilePath() returns an empty string for a
    // path that does not exist yet. buildTree() creates the folder.
    const QString root = QFileInfo(dir.path()).canonicalFilePath() + "/ws";
    if (!dir.isValid() || !buildTree(root, 100000)) {
        std::fprintf(stderr, "bench_search_local: could not build the tree\n");
        return 1;
    }
    // The service keeps using the bus, so the bus is declared first and destroyed last.
    EventBus bus;
    WorkspaceService service(&bus);
    service.open(root);

    std::printf("bench_search_local: 100000 files\n");
    std::printf("%-34s %9s %7s  %-22s %9s %7s %7s %6s\n", "case", "ours ms", "hits", "peer",
                "peer ms", "hits", "ratio", "goal");

    struct GrepCase
    {
        const char *name;
        QString query;
        bool regex;
        bool caseSensitive;
        QStringList grepFlags;
    };
    const GrepCase greps[] = {
        {"grep literal", "Needle_3", false, true, {"-rn", "-F"}},
        {"grep case-insensitive", "needle_3", false, false, {"-rni", "-F"}},
        {"grep regex", "Needle_[0-9]+ sits", true, true, {"-rn", "-P"}},
    };
    for (const GrepCase &c : greps) {
        WorkspaceGrepQuery query;
        query.query = c.query;
        query.regex = c.regex;
        query.case_sensitive = c.caseSensitive;
        // Above the 1,409 lines that even the regex can match in this tree, so the limit does not
        // cut our count below the peer's.
        query.max_results = 2000;
        int hits = 0;
        // Calls the in-process route directly, so an installed rg plays no part.
        const double ours = medianMs([&] {
            hits = SearchInternal::grepInProcess(&service, query, service.allRoots(), QString(), {})
                       .count;
        });
        int peerHits = 0;
        const double grep = timePeer("grep", c.grepFlags + QStringList{"-e", c.query, "."}, root,
                                     &peerHits);
        row(c.name, ours, hits, "grep " + c.grepFlags.join(' '), grep, peerHits);
        {
            // --no-index lets git search a folder that is not a repository.
            QStringList gitFlags{"grep", "--no-index", "-n", c.regex ? "-E" : "-F"};
            if (!c.caseSensitive)
                gitFlags << "-i";
            const double git = timePeer("git", gitFlags + QStringList{"-e", c.query}, root, &peerHits);
            row(c.name, ours, hits, "git grep --no-index", git, peerHits, 1.5);
        }
    }

    struct FileCase
    {
        QString pattern;
        QString name; // for find and fd
    };
    const FileCase finds[] = {{"*.h", "*.h"}, {"**/*.py", "*.py"}};
    for (const FileCase &c : finds) {
        WorkspaceFileQuery query;
        query.pattern = c.pattern;
        // The tree has 7,693 .h files and as many .py files, so this limit does not cut the
        // result.
        query.max_results = 10000;
        int hits = 0;
        const double ours = medianMs([&] {
            hits = WorkspaceSearch(&service).findFiles(query, {}).count;
        });
        int peerHits = 0;
        const QString label = "findFiles " + c.pattern;
        const double find = timePeer("find", {".", "-type", "f", "-name", c.name}, root, &peerHits);
        row(label, ours, hits, "find -name", find, peerHits);
        // fdfind is the name Debian gives to fd. By default fd skips hidden and ignored files; the
        // tree has neither, so the counts can agree.
        const double fd = timePeer("fdfind", {"-t", "f", "-g", c.name, "."}, root, &peerHits);
        row(label, ours, hits, "fdfind -g", fd, peerHits, 1.2);
    }
    return 0;
}
