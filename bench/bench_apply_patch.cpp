// Times ApplyPatchEngine::apply on large files against `git apply` and GNU
// `patch` applying the same edits as a unified diff, in the same run.

#include "BenchSupport.h"
#include "tools/edit/ApplyPatchEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>
#include <cstdlib>
#include <vector>

namespace {

// Unchanged lines on each side of an edit, so each hunk spans seven lines of the file.
constexpr int kContext = 3;
constexpr int kAnchorFileLines = 5000;
constexpr int kUnmatchedAnchors = 5000;

// The hunks must not touch or run past the file's ends, so lines / (hunks + 1) has to stay well
// above seven. The tightest case here, 50 hunks in 10,000 lines, leaves 196.
struct Case
{
    int lines = 0;
    int hunks = 0;
    bool trailingSpace = false; // file lines carry trailing spaces the context lines lack
};

// One set of edits in the forms the different tools take, with the single result they are all
// compared to.
struct Inputs
{
    QString fileText;
    QString patch;    // apply_patch form
    QByteArray diff;  // unified form
    QString expected; // what every tool should write
};

// The index makes each line unique, so a hunk's context fits at one place only.
QString fileLine(int i)
{
    return QStringLiteral("    value_%1 = compute(%2, \"item %1\");").arg(i).arg(i % 97);
}

// Builds the file, both patches and the expected text in one pass over the hunks. Each hunk
// replaces one line by one line, so the line numbers never shift and `expected` can be edited by
// index.
Inputs build(const Case &c)
{
    // Context lines end in one space where the file has two: git apply
    // forgives a change in the amount of white space, not its removal.
    const QString tail = c.trailingSpace ? QStringLiteral("  ") : QString();
    const QString contextTail = c.trailingSpace ? QStringLiteral(" ") : QString();
    QStringList file;
    file.reserve(c.lines);
    for (int i = 0; i < c.lines; ++i)
        file << fileLine(i) + tail;

    QStringList patch = {"*** Begin Patch", "*** Update File: f.txt"};
    QStringList diff = {"--- a/f.txt", "+++ b/f.txt"};
    QStringList expected = file;
    for (int k = 0; k < c.hunks; ++k) {
        // Spreads the edits evenly: one hunk in 10,000 lines lands on index 5000, and 50 hunks run
        // from 196 to 9803. The product is taken in 64 bits so that larger cases do not overflow
        // an int.
        const int at = int((qint64(k) + 1) * c.lines / (c.hunks + 1));
        const QString added = QStringLiteral("    changed_%1 = 0;").arg(k);
        const int first = at - kContext;
        const int count = 2 * kContext + 1;
        // A bare "@@" carries no position, so the engine has to find the place from the lines of
        // the hunk, while the unified diff names it.
        patch << "@@";
        // Unified diffs count lines from 1. For an edit at index 5000 the context starts at 4997,
        // which gives "@@ -4998,7 +4998,7 @@".
        diff << QStringLiteral("@@ -%1,%2 +%1,%2 @@").arg(first + 1).arg(count);
        for (int i = first; i < at; ++i) {
            patch << " " + fileLine(i) + contextTail;
            diff << " " + fileLine(i) + contextTail;
        }
        // Removed lines stay exact: `git apply --ignore-whitespace` forgives
        // white space in context lines only.
        patch << "-" + file.at(at) << "+" + added;
        diff << "-" + file.at(at) << "+" + added;
        for (int i = at + 1; i <= at + kContext; ++i) {
            patch << " " + fileLine(i) + contextTail;
            diff << " " + fileLine(i) + contextTail;
        }
        // The new line has no trailing spaces, even in a file whose other lines do.
        expected[at] = added;
    }
    patch << "*** End Patch";

    Inputs in;
    // The file, the diff and the expected text end in a newline; the apply_patch form ends right
    // after its end marker.
    in.fileText = file.join('\n') + '\n';
    in.patch = patch.join('\n');
    in.diff = (diff.join('\n') + '\n').toUtf8();
    in.expected = expected.join('\n') + '\n';
    return in;
}

using BenchSupport::median;

// Median ms per apply over at least 300 ms of runs, after one untimed run: on a shared
// machine the median is what a preempted run does not move.
double timeEngine(const Inputs &in, bool *same)
{
    *same = ApplyPatchEngine::apply(in.patch, in.fileText).newText == in.expected;
    QElapsedTimer total;
    total.start();
    int runs = 0;
    std::vector<double> samples;
    // At least three runs, then more until 300 ms have passed or 500 runs are done. An apply of
    // 200 ms gets three samples, one of 10 ms about thirty, and one of 0.1 ms stops at 500.
    while (runs < 3 || (total.elapsed() < 300 && runs < 500)) {
        QElapsedTimer t;
        t.start();
        const ApplyPatchEngine::Result r = ApplyPatchEngine::apply(in.patch, in.fileText);
        // Read before `r` goes out of scope, so freeing the result is not in the sample.
        samples.push_back(double(t.nsecsElapsed()) / 1e6);
        *same = *same && r.ok;
        // The full text is compared once, in the untimed run; the timed ones only have to report
        // success.
        ++runs;
    }
    return median(samples);
}

using BenchSupport::ms;
using BenchSupport::ratio;

// Hands the peers the same file and expected text as UTF-8 bytes.
double timePeer(const QString &program, const QStringList &args, const Inputs &in,
                const QString &dir, bool *same)
{
    return BenchSupport::timePeer(program, args, in.fileText.toUtf8(), in.expected.toUtf8(), dir,
                                  same);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "bench_apply_patch: no temporary folder\n");
        return 1;
    }
    QFile diffFile(dir.path() + "/change.diff");

    std::printf("bench_apply_patch: ms per application (engine: in memory; peers: process "
                "with file read and write); goal: patch/eng >= 1.0 on every 100000-line case, "
                "x10k <= 12, 5000 unmatched anchors <= 10x one hunk\n");
    std::printf("ratio = peer ms / engine ms; x10k = engine ms over the same case at 10000 "
                "lines; '!' marks an output that differs from the expected text\n\n");
    std::printf("%8s %6s %-9s %10s %12s %10s %10s %10s %6s %s\n", "lines", "hunks", "context",
                "engine", "git apply", "patch", "git/eng", "patch/eng", "x10k", "goal");
    // Engine times of the 10,000-line cases, by hunk count and trailing spaces. The larger cases
    // look up their base here, so the smaller size must come first in the loop below.
    std::map<std::pair<int, bool>, double> at10k;

    // "bench_apply_patch LINES HUNKS" runs that case alone (for profiling).
    const int onlyLines = argc > 2 ? std::atoi(argv[1]) : 0;
    // Both numbers are needed; with a single argument the full set runs.
    const int onlyHunks = argc > 2 ? std::atoi(argv[2]) : 0;
    bool allSame = true;
    for (int lines : {10000, 100000}) {
        for (int hunks : {1, 10, 50}) {
            for (bool trailing : {false, true}) {
                if (onlyLines > 0 && (lines != onlyLines || hunks != onlyHunks))
                    continue;
                const Inputs in = build({lines, hunks, trailing});
                if (!diffFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                    std::fprintf(stderr, "bench_apply_patch: cannot write the diff\n");
                    return 1;
                }
                diffFile.write(in.diff);
                diffFile.close();

                bool engineSame = false, gitSame = false, patchSame = false;
                const double engine = timeEngine(in, &engineSame);
                QStringList gitArgs = {"apply"};
                // -p1 drops the a/ and b/ prefixes of the diff, and the last option keeps patch
                // from leaving backup files when a hunk does not match exactly.
                QStringList patchArgs = {"-p1", "-s", "--no-backup-if-mismatch"};
                // Without these switches the peers would compare the context exactly, and here it
                // ends in one space where the file has two.
                if (trailing) {
                    gitArgs << "--ignore-whitespace";
                    patchArgs << "-l";
                }
                gitArgs << "change.diff";
                patchArgs << "-i" << "change.diff";
                const double git = timePeer("git", gitArgs, in, dir.path(), &gitSame);
                const double gnu = timePeer("patch", patchArgs, in, dir.path(), &patchSame);
                // Only the engine's output decides the exit status. A peer that differs is marked
                // in the table and nothing more.
                allSame = allSame && engineSame;

                // A negative time means there is no result, so it gets no mark.
                auto mark = [](double v, bool same) {
                    return ms(v) + (v >= 0 && !same ? "!" : "");
                };
                if (lines == 10000)
                    at10k[{hunks, trailing}] = engine;
                const auto small = at10k.find({hunks, trailing});
                const QString scale = lines != 10000 && small != at10k.end()
                    ? BenchSupport::oursOverPeer(engine, small->second)
                    : QStringLiteral("-");
                // The 100000-line cases carry the goal: patch/eng >= 1.0 and x10k <= 12.
                const char *verdict = "";
                if (lines == 100000) {
                    // Stays -1 when the 10,000-line case was not run, as when a 100,000-line case
                    // is run alone; the goal then counts as not met.
                    const double growth = small != at10k.end() && small->second > 0 ? engine / small->second : -1;
                    // A base of 2 ms allows at most 24 ms here. Since engine is above 0, a
                    // negative time for patch fails the comparison too.
                    const bool met = engineSame && engine > 0 && gnu >= engine && growth >= 0 && growth <= 12;
                    verdict = BenchSupport::verdict(
                        met, QStringLiteral("%1 lines, %2 hunks, %3").arg(lines).arg(hunks).arg(trailing ? "trail-ws" : "exact"),
                        QStringLiteral("patch/eng %1, x10k %2").arg(ratio(gnu, engine), scale),
                        QStringLiteral("patch/eng >= 1.0, x10k <= 12"));
                }
                std::printf("%8d %6d %-9s %10s %12s %10s %10s %10s %6s %s\n", lines, hunks,
                            trailing ? "trail-ws" : "exact",
                            qPrintable(mark(engine, engineSame)), qPrintable(mark(git, gitSame)),
                            qPrintable(mark(gnu, patchSame)), qPrintable(ratio(git, engine)),
                            qPrintable(ratio(gnu, engine)), qPrintable(scale), verdict);
                // Shows each row as soon as it is done, also when the output goes to a pipe.
                std::fflush(stdout);
            }
        }
    }
    // Runs after the full table, or alone when LINES is 5000, a size the loops above do not
    // contain.
    if (onlyLines == 0 || onlyLines == kAnchorFileLines) {
        // Thousands of "@@" anchors that name no line, ahead of the one real hunk.
        const Inputs plain = build({kAnchorFileLines, 1, false});
        // Keeps the file and the expected text of the plain case: the extra anchors must not
        // change the result.
        Inputs anchored = plain;
        QStringList patchLines = plain.patch.split('\n');
        // Index 2 is just behind the "Begin Patch" and "Update File" lines. Inserting at 2 + k
        // keeps the anchors in rising order and leaves the real hunk last.
        for (int k = 0; k < kUnmatchedAnchors; ++k)
            patchLines.insert(2 + k, QStringLiteral("@@ no_such_line_%1();").arg(k));
        anchored.patch = patchLines.join('\n');
        bool plainSame = false, anchoredSame = false;
        // The same edit without the anchors is the base, so the ratio shows what 5,000 failed
        // lookups add.
        const double one = timeEngine(plain, &plainSame);
        const double many = timeEngine(anchored, &anchoredSame);
        allSame = allSame && plainSame && anchoredSame;
        std::printf("\n%d unmatched anchors on %d lines: %s ms against %s ms for the hunk "
                    "alone, %sx (goal: <= 10x) %s\n",
                    kUnmatchedAnchors, kAnchorFileLines,
                    qPrintable(ms(many) + (anchoredSame ? "" : "!")),
                    qPrintable(ms(one) + (plainSame ? "" : "!")),
                    qPrintable(BenchSupport::oursOverPeer(many, one)),
                    BenchSupport::verdict(anchoredSame && many >= 0 && one > 0 && many <= 10 * one,
                                          QStringLiteral("%1 unmatched anchors").arg(kUnmatchedAnchors),
                                          BenchSupport::oursOverPeer(many, one) + QStringLiteral("x"),
                                          QStringLiteral("<= 10x the hunk alone")));
    }
    // A missed speed goal does not change this status; a wrong text from the engine does.
    return allSame ? 0 : 1;
}
