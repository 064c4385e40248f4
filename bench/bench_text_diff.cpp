// Times TextDiff::unified() plus its two counts against `diff --minimal -u` and
// `git diff --no-index --numstat` on the same files, and prints each one's counts, which
// must agree with git's.
#include "BenchSupport.h"
#include "workspace/TextDiff.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kRuns = 5;

struct Case
{
    QString name;
    QString oldText;
    QString newText;
};

struct Sample
{
    double ms = -1;
    int added = -1;
    int removed = -1;
};

QStringList makeLines(int count, QRandomGenerator &rng)
{
    QStringList lines;
    lines.reserve(count);
    for (int i = 0; i < count; ++i)
        lines.append(QStringLiteral("    value_%1 = compute(%2, %3);")
                         .arg(i)
                         .arg(rng.bounded(1000))
                         .arg(rng.bounded(1000)));
    return lines;
}

// Roughly one edit per 30 lines: mostly changed lines, some single inserts and deletes.
QStringList scatterEdits(QStringList lines, QRandomGenerator &rng, bool keepCount)
{
    const int edits = int(lines.size()) / 30;
    for (int e = 0; e < edits; ++e) {
        const int at = rng.bounded(int(lines.size()));
        const int kind = keepCount ? 0 : rng.bounded(4);
        if (kind == 1)
            lines.insert(at, QStringLiteral("    // inserted %1").arg(e));
        else if (kind == 2)
            lines.removeAt(at);
        else
            lines[at] = QStringLiteral("    edited_%1();").arg(e);
    }
    return lines;
}

QStringList insertBlock(QStringList lines, int at, int count)
{
    for (int k = 0; k < count; ++k)
        lines.insert(at + k, QStringLiteral("    block_line_%1();").arg(k));
    return lines;
}

QString join(const QStringList &lines, bool finalLineFeed)
{
    return lines.join(QLatin1Char('\n')) + (finalLineFeed ? QStringLiteral("\n") : QString());
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

Sample timeOurs(const Case &c)
{
    Sample s;
    std::vector<double> times;
    for (int r = 0; r < kRuns; ++r) {
        QElapsedTimer t;
        t.start();
        const QString diff = TextDiff::unified(QStringLiteral("f"), c.oldText, c.newText);
        s.added = TextDiff::addedLines(diff);
        s.removed = TextDiff::removedLines(diff);
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    s.ms = median(times);
    return s;
}

Sample timeProgram(const QString &program, const QStringList &args, const QString &dir,
                   const std::function<void(const QByteArray &, Sample &)> &count)
{
    Sample s;
    if (program.isEmpty())
        return s;
    std::vector<double> times;
    for (int r = 0; r < kRuns; ++r) {
        QProcess p;
        p.setWorkingDirectory(dir);
        QElapsedTimer t;
        t.start();
        p.start(program, args);
        if (!p.waitForFinished(60000) || p.exitCode() > 1)
            return Sample {};
        times.push_back(double(t.nsecsElapsed()) / 1e6);
        count(p.readAllStandardOutput(), s);
    }
    s.ms = median(times);
    return s;
}

void countNumstat(const QByteArray &out, Sample &s)
{
    const QList<QByteArray> fields = out.trimmed().split('\t');
    s.added = fields.size() >= 2 ? fields.at(0).toInt() : 0;
    s.removed = fields.size() >= 2 ? fields.at(1).toInt() : 0;
}

void countUnified(const QByteArray &out, Sample &s)
{
    const QString text = QString::fromUtf8(out);
    s.added = TextDiff::addedLines(text);
    s.removed = TextDiff::removedLines(text);
}

QString ratio(const Sample &ours, const Sample &peer)
{
    if (ours.ms < 0 || peer.ms <= 0)
        return QStringLiteral("-");
    return QString::number(ours.ms / peer.ms, 'f', 2);
}

QString counts(const Sample &s)
{
    if (s.added < 0)
        return QStringLiteral("-");
    return QStringLiteral("+%1 -%2").arg(s.added).arg(s.removed);
}

bool writeFile(const QString &path, const QString &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text.toUtf8()) >= 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QRandomGenerator rng(42);

    std::vector<Case> cases;
    {
        // 900 items on each side (no final line feed), so the hunk form is used.
        const QStringList base = makeLines(900, rng);
        cases.push_back({QStringLiteral("900 lines, scattered edits"), join(base, false),
                         join(scatterEdits(base, rng, true), false)});
        const QStringList shorter = base.mid(0, 860);
        cases.push_back({QStringLiteral("900 lines, 40-line insertion"), join(shorter, false),
                         join(insertBlock(shorter, 430, 40), false)});
    }
    {
        const QStringList base = makeLines(10000, rng);
        cases.push_back({QStringLiteral("10000 lines, scattered edits"), join(base, true),
                         join(scatterEdits(base, rng, false), true)});
        cases.push_back({QStringLiteral("10000 lines, 40-line insertion"), join(base, true),
                         join(insertBlock(base, 5000, 40), true)});
    }
    {
        const QStringList base = makeLines(100000, rng);
        cases.push_back({QStringLiteral("100000 lines, scattered edits"), join(base, true),
                         join(scatterEdits(base, rng, false), true)});
        cases.push_back({QStringLiteral("100000 lines, 40-line insertion"), join(base, true),
                         join(insertBlock(base, 50000, 40), true)});
    }

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "bench_text_diff: no temporary folder\n");
        return 1;
    }
    const QString diffProgram = QStandardPaths::findExecutable(QStringLiteral("diff"));
    const QString gitProgram = QStandardPaths::findExecutable(QStringLiteral("git"));
    const QString oldPath = dir.filePath(QStringLiteral("old.txt"));
    const QString newPath = dir.filePath(QStringLiteral("new.txt"));

    QTextStream out(stdout);
    out << "bench_text_diff (median of " << kRuns
        << " runs, ms; ratio = ours / peer; goal: counts equal git's on every case, "
           "time <= 1.0x git diff --no-index on 10000 and 100000 lines)\n";
    out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10\n")
               .arg(QStringLiteral("case"), -32)
               .arg(QStringLiteral("ours"), 8)
               .arg(QStringLiteral("diff"), 8)
               .arg(QStringLiteral("ratio"), 6)
               .arg(QStringLiteral("git"), 8)
               .arg(QStringLiteral("ratio"), 6)
               .arg(QStringLiteral("ours +/-"), 13)
               .arg(QStringLiteral("diff +/-"), 13)
               .arg(QStringLiteral("git +/-"), 13)
               .arg(QStringLiteral("goal"));
    bool countsAgree = true;
    for (const Case &c : cases) {
        if (!writeFile(oldPath, c.oldText) || !writeFile(newPath, c.newText)) {
            std::fprintf(stderr, "bench_text_diff: cannot write inputs\n");
            return 1;
        }
        const Sample ours = timeOurs(c);
        const Sample diff = timeProgram(
            diffProgram, {QStringLiteral("--minimal"), QStringLiteral("-u"), oldPath, newPath},
            dir.path(), countUnified);
        const Sample git
            = timeProgram(gitProgram,
                          {QStringLiteral("diff"), QStringLiteral("--no-index"),
                           QStringLiteral("--numstat"), QStringLiteral("--"), oldPath, newPath},
                          dir.path(), countNumstat);
        // Counts equal git's everywhere; the time goal holds from 10000 lines on.
        const bool sameCounts = git.added < 0 || (ours.added == git.added && ours.removed == git.removed);
        const bool timed = !c.name.startsWith(QLatin1String("900 "));
        const bool met = sameCounts && (!timed || (ours.ms > 0 && git.ms > 0 && ours.ms <= git.ms));
        const QString goal = timed ? QStringLiteral("counts as git, <= 1.0x git") : QStringLiteral("counts as git");
        const QString verdict = goal + QLatin1Char(' ')
                                + QLatin1String(BenchSupport::verdict(
                                    met, c.name,
                                    QStringLiteral("ratio %1, counts %2").arg(ratio(ours, git), sameCounts ? "equal" : "differ"),
                                    goal));
        out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10\n")
                   .arg(c.name, -32)
                   .arg(ours.ms, 8, 'f', 2)
                   .arg(diff.ms, 8, 'f', 2)
                   .arg(ratio(ours, diff), 6)
                   .arg(git.ms, 8, 'f', 2)
                   .arg(ratio(ours, git), 6)
                   .arg(counts(ours), 13)
                   .arg(counts(diff), 13)
                   .arg(counts(git), 13)
                   .arg(verdict);
        out.flush();
        if (git.added >= 0 && (ours.added != git.added || ours.removed != git.removed)) {
            countsAgree = false;
            out << "  counts differ from git's\n";
        }
    }
    return countsAgree ? 0 : 1;
}
