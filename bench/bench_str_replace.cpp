// Times StrReplaceEngine::apply on large files against `git apply` and GNU
// `patch` applying the same edit as a one-hunk unified diff, in the same run.

#include "BenchSupport.h"
#include "tools/edit/StrReplaceEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace {

// Builds synthetic files with one known edit and times how long the engine and two patch programs
// take to apply it. build derives everything from one list of lines: the file text, the search and
// replacement strings, the equivalent one-hunk diff and the expected result. main writes the diff
// to disk, then passes the same Inputs to timeEngine and to timePeer for each program, so every
// contestant is checked against the same expected text. The 10000-line cases must run before the
// 100000-line ones, because their engine times are the base of the growth figure.
constexpr int kContext = 3;
constexpr int kReplaceAllCount = 100;

enum class Kind { Exact, Relaxed, ReplaceAll };

struct Inputs
{
    QString fileText;
    QString oldString;
    QString newString;
    bool replaceAll = false;
    QByteArray diff;
    QString expected;
};

QString fileLine(int i)
{
    return QStringLiteral("    value_%1 = compute(%2, \"item %1\");").arg(i).arg(i % 97);
}

// Edits replace line for line, so the line count never changes. The replace-all case touches lines
// middle to middle + 198 and therefore needs at least 397 lines.
Inputs build(int lineCount, Kind kind)
{
    QStringList file;
    file.reserve(lineCount);
    for (int i = 0; i < lineCount; ++i)
        file << fileLine(i);

    Inputs in;
    // Maps a zero-based line index to its new text. The map is sorted by key, so its first and
    // last keys bound the hunk.
    QMap<int, QString> changed;
    const int middle = lineCount / 2;
    if (kind == Kind::ReplaceAll) {
        // Every other line of one block, so one hunk holds the whole edit.
        for (int k = 0; k < kReplaceAllCount; ++k) {
            file[middle + 2 * k] = QStringLiteral("    legacy_call(%1);").arg(k);
            changed[middle + 2 * k] = QStringLiteral("    modern_call(%1);").arg(k);
        }
        in.oldString = QStringLiteral("legacy_call(");
        in.newString = QStringLiteral("modern_call(");
        in.replaceAll = true;
    } else {
        const QString added = QStringLiteral("    changed = 0;");
        changed[middle] = added;
        // The relaxed case indents with a tab where the file has spaces.
        in.oldString = kind == Kind::Relaxed ? QStringLiteral("\t") + file.at(middle).trimmed()
                                             : file.at(middle);
        in.newString = added;
    }

    // The hunk is the changed range plus context, clipped to the file. A single change at 5000 of
    // 10000 lines gives 4997 to 5003, a count of 7 and the header "@@ -4998,7 +4998,7 @@", as diff
    // lines count from 1. Old and new ranges are the same because no line is added or removed.
    const int first = std::max(0, changed.firstKey() - kContext);
    const int last = std::min(lineCount - 1, changed.lastKey() + kContext);
    const int count = last - first + 1;
    QStringList diff = {"--- a/f.txt", "+++ b/f.txt",
                        QStringLiteral("@@ -%1,%2 +%1,%2 @@").arg(first + 1).arg(count)};
    QStringList expected = file;
    for (int i = first; i <= last; ++i) {
        if (changed.contains(i)) {
            // file still holds the old lines at this point; only the separate expected list
            // receives the new ones.
            diff << "-" + file.at(i) << "+" + changed.value(i);
            expected[i] = changed.value(i);
        } else {
            diff << " " + file.at(i);
        }
    }
    in.fileText = file.join('\n') + '\n';
    in.diff = (diff.join('\n') + '\n').toUtf8();
    in.expected = expected.join('\n') + '\n';
    return in;
}

using BenchSupport::median;

// Median ms per apply over at least 300 ms of runs, after one untimed run: on a shared
// machine the median is what a preempted run does not move.
double timeEngine(const Inputs &in, bool *same)
{
    auto run = [&] {
        return StrReplaceEngine::apply(in.fileText, in.oldString, in.newString, in.replaceAll);
    };
    *same = run().content == in.expected;
    QElapsedTimer total;
    total.start();
    int runs = 0;
    std::vector<double> samples;
    // Takes at least 3 runs, then goes on until 300 ms have passed or 500 runs are done. An apply
    // of 200 ms is sampled 3 times; one of 0.1 ms stops at 500 runs, after some 50 ms.
    while (runs < 3 || (total.elapsed() < 300 && runs < 500)) {
        QElapsedTimer t;
        t.start();
        const StrReplaceEngine::Outcome out = run();
        // The sample is taken while out is still alive, so freeing the result is not timed. Timed
        // runs check only the status; the full text was compared on the untimed run.
        samples.push_back(double(t.nsecsElapsed()) / 1e6);
        *same = *same && out.status == StrReplaceEngine::Outcome::Status::Applied;
        ++runs;
    }
    return median(samples);
}

using BenchSupport::ms;
using BenchSupport::ratio;

double timePeer(const QString &program, const QStringList &args, const Inputs &in,
                const QString &dir, bool *same)
{
    return BenchSupport::timePeer(program, args, in.fileText.toUtf8(), in.expected.toUtf8(), dir,
                                  same);
}

const char *kindName(Kind kind)
{
    switch (kind) {
    case Kind::Exact: return "exact";
    case Kind::Relaxed: return "relaxed";
    case Kind::ReplaceAll: return "all-100";
    }
    return "";
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "bench_str_replace: no temporary folder\n");
        return 1;
    }
    // Rewritten for every case and closed before the peers start, which open it by its relative
    // name.
    QFile diffFile(dir.path() + "/change.diff");

    std::printf("bench_str_replace: ms per edit (engine: in memory; peers: process with file "
                "read and write, one-hunk diff); goal: patch/eng >= 1.0 on every 100000-line "
                "case, x10k <= 12\n");
    std::printf("ratio = peer ms / engine ms; x10k = engine ms over the same case at 10000 "
                "lines; '!' marks an output that differs from the expected text\n\n");
    std::printf("%8s %-8s %10s %12s %10s %10s %10s %6s %s\n", "lines", "case", "engine",
                "git apply", "patch", "git/eng", "patch/eng", "x10k", "goal");
    std::map<Kind, double> at10k;

    bool allSame = true;
    for (int lines : {10000, 100000}) {
        for (Kind kind : {Kind::Exact, Kind::Relaxed, Kind::ReplaceAll}) {
            const Inputs in = build(lines, kind);
            if (!diffFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                std::fprintf(stderr, "bench_str_replace: cannot write the diff\n");
                return 1;
            }
            diffFile.write(in.diff);
            diffFile.close();

            bool engineSame = false, gitSame = false, patchSame = false;
            const double engine = timeEngine(in, &engineSame);
            const double git = timePeer("git", {"apply", "change.diff"}, in, dir.path(), &gitSame);
            const double gnu = timePeer("patch",
                                        {"-p1", "-s", "--no-backup-if-mismatch", "-i",
                                         "change.diff"},
                                        in, dir.path(), &patchSame);
            // Only a wrong engine result fails the program; a peer's wrong output just gets the
            // '!' mark.
            allSame = allSame && engineSame;

            auto mark = [](double v, bool same) { return ms(v) + (v >= 0 && !same ? "!" : ""); };
            if (lines == 10000)
                at10k[kind] = engine;
            const auto small = at10k.find(kind);
            const QString scale = lines != 10000 && small != at10k.end()
                ? BenchSupport::oursOverPeer(engine, small->second)
                : QStringLiteral("-");
            // The 100000-line cases carry the goal: patch/eng >= 1.0 and x10k <= 12.
            const char *verdict = "";
            if (lines == 100000) {
                // Engine time over the 10000-line time of the same kind: 5 ms growing to 50 ms
                // gives 10, within the limit of 12. Without a positive base it is -1, which the
                // growth >= 0 test turns into a missed goal.
                const double growth = small != at10k.end() && small->second > 0 ? engine / small->second : -1;
                verdict = BenchSupport::verdict(
                    engineSame && engine > 0 && gnu >= engine && growth >= 0 && growth <= 12,
                    QStringLiteral("%1 lines, %2").arg(lines).arg(QLatin1String(kindName(kind))),
                    QStringLiteral("patch/eng %1, x10k %2").arg(ratio(gnu, engine), scale),
                    QStringLiteral("patch/eng >= 1.0, x10k <= 12"));
            }
            std::printf("%8d %-8s %10s %12s %10s %10s %10s %6s %s\n", lines, kindName(kind),
                        qPrintable(mark(engine, engineSame)), qPrintable(mark(git, gitSame)),
                        qPrintable(mark(gnu, patchSame)), qPrintable(ratio(git, engine)),
                        qPrintable(ratio(gnu, engine)), qPrintable(scale), verdict);
            // Flushed per row, so finished cases show while the slower ones are still running.
            std::fflush(stdout);
        }
    }
    return allSame ? 0 : 1;
}
