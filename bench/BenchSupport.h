#pragma once

// Helpers shared by the benchmarks that time an engine against a real peer program.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QFileInfo>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <vector>

namespace BenchSupport {

// Runs `program` in `dir` to its end; false (said on stderr) when it fails.
inline bool run(const QString &dir, const QString &program, const QStringList &args)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(program, args);
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "%s %s failed: %s\n", qPrintable(program), qPrintable(args.join(' ')),
                     p.readAllStandardError().constData());
        return false;
    }
    return true;
}

// Writes `data` to `path` whole.
inline bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// A git repository in `work` holding `count` one-line files, file i at `pathOf(i)` below
// `work`, committed on branch main.
inline bool commitFiles(const QString &work, int count, const std::function<QString(int)> &pathOf)
{
    QDir().mkpath(work);
    if (!run(work, "git", {"init", "-q", "-b", "main"}))
        return false;
    for (int i = 0; i < count; ++i) {
        const QString path = work + u'/' + pathOf(i);
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!writeFile(path, QByteArray::number(i) + '\n'))
            return false;
    }
    return run(work, "git", {"add", "-A"}) && run(work, "git", {"commit", "-q", "-m", "files"});
}

// Runs the event loop until `done` holds or `ms` pass.
inline bool waitUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}


// The value after `name` among the program's arguments, else `fallback`.
inline QString option(const QStringList &args, const QString &name, const QString &fallback)
{
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
}

// Points HOME and the XDG folders into `home`, so settings and token files of a run never
// reach the user's; false when `home` is not usable.
inline bool isolateHome(const QTemporaryDir &home)
{
    if (!home.isValid())
        return false;
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const QString path = home.filePath(QString::fromLatin1(name).toLower());
        QDir().mkpath(path);
        qputenv(name, path.toUtf8());
    }
    return true;
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Median ms of one run of `program` editing dir/f.txt, which holds `original` before every
// run; -1 when the program is missing or fails. `same` tells whether the first run left
// `expected` in the file.
inline double timePeer(const QString &program, const QStringList &args, const QByteArray &original,
                       const QByteArray &expected, const QString &dir, bool *same)
{
    if (QStandardPaths::findExecutable(program).isEmpty())
        return -1;
    std::vector<double> samples;
    for (int run = 0; run < 5; ++run) {
        QFile f(dir + "/f.txt");
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(original) < 0)
            return -1;
        f.close();

        QProcess p;
        p.setWorkingDirectory(dir);
        QElapsedTimer t;
        t.start();
        p.start(program, args);
        if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit
            || p.exitCode() != 0) {
            std::fprintf(stderr, "%s failed: %s\n", qPrintable(program),
                         p.readAllStandardError().constData());
            return -1;
        }
        samples.push_back(double(t.nsecsElapsed()) / 1e6);
        if (run == 0) {
            QFile out(dir + "/f.txt");
            *same = out.open(QIODevice::ReadOnly) && out.readAll() == expected;
        }
    }
    return median(samples);
}

inline QString ms(double v)
{
    return v < 0 ? QStringLiteral("n/a") : QString::number(v, 'f', 2);
}

inline QString ratio(double peer, double engine)
{
    return peer < 0 || engine <= 0 ? QStringLiteral("n/a")
                                   : QString::number(peer / engine, 'f', 1) + "x";
}

// Median ms of `runs` runs of `work`; -1 as soon as one run fails.
inline double medianRunMs(int runs, const std::function<bool()> &work)
{
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!work())
            return -1;
        samples.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return median(samples);
}

// Our time over the peer's, as "0.42"; "n/a" when either is missing.
inline QString oursOverPeer(double ours, double peer)
{
    return ours < 0 || peer <= 0 ? QStringLiteral("n/a") : QString::number(ours / peer, 'f', 2);
}

// One row of the case / ours / peer / ratio table, flushed at once.
inline void printRow(QTextStream &out, const QString &name, double ours, double peer,
                     int nameWidth = 44)
{
    out << QStringLiteral("%1 %2 %3 %4\n")
               .arg(name, -nameWidth)
               .arg(ms(ours), 10)
               .arg(ms(peer), 10)
               .arg(oursOverPeer(ours, peer), 7);
    out.flush();
}

inline void printHeader(QTextStream &out, int nameWidth = 44)
{
    out << QStringLiteral("%1 %2 %3 %4\n")
               .arg(QStringLiteral("case"), -nameWidth)
               .arg(QStringLiteral("ours"), 10)
               .arg(QStringLiteral("peer"), 10)
               .arg(QStringLiteral("ratio"), 7);
}

// Records a missed goal for the closing table of ./dev.sh bench: one tab-separated line
// (benchmark, row, figure, goal) appended to the file VORLIX_BENCH_MISSES names, if any.
inline void noteMiss(const QString &row, const QString &figure, const QString &goal)
{
    const QByteArray target = qgetenv("VORLIX_BENCH_MISSES");
    if (target.isEmpty())
        return;
    // Tabs and line breaks would split the record.
    const auto clean = [](const QString &text) { return text.simplified(); };
    QFile file(QString::fromLocal8Bit(target));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write(QStringLiteral("%1\t%2\t%3\t%4\n")
                   .arg(QString::fromLocal8Bit(program_invocation_short_name), clean(row),
                        clean(figure), clean(goal))
                   .toUtf8());
}

// Prints "ok" or "MISSED" for a row that has a goal, and records a miss.
inline const char *verdict(bool met, const QString &row, const QString &figure,
                           const QString &goal)
{
    if (!met)
        noteMiss(row, figure, goal);
    return met ? "ok" : "MISSED";
}

// One row of a case / ours / peer / ratio / goal table with whether the goal holds.
inline void printGoalRow(const QString &name, const QString &ours, const QString &peer,
                         const QString &ratio, const QString &goal, bool met, int nameWidth)
{
    if (!met)
        noteMiss(name, ratio == QLatin1String("-") ? ours : ours + QStringLiteral(" (ratio ") + ratio + ')',
                 goal);
    std::printf("%-*s %12s %12s %8s  %-28s %s\n", nameWidth, qPrintable(name), qPrintable(ours),
                qPrintable(peer), qPrintable(ratio), qPrintable(goal), met ? "ok" : "MISSED");
    std::fflush(stdout);
}

} // namespace BenchSupport
