// Times AppSettings::boolPref on one and on eight threads against a bare QSettings::value of
// the same key, and UserPreferences::pathMatchesAllowlist over many workspace paths.
#include "BenchSupport.h"
#include "settings/AppSettings.h"
#include "settings/UserPreferences.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// Measures two frequent calls, a boolean preference read and an allowlist match, and prints
// nanoseconds per call with a ratio and, for the rows that have a goal, a verdict. The preference
// part first times a bare QSettings on the INI file as the baseline, then one AppSettings object
// read from the main thread, then the same object shared by all worker threads. The path of the
// INI file goes into the environment before that object is made. The allowlist part matches
// generated paths against a fixed pattern list, with a fixed time as its goal.
constexpr int kReads = 200000;
constexpr int kThreads = 8;
constexpr int kPaths = 100000;

// Works in double, so fractions of a nanosecond survive; count must not be zero.
double nsPer(qint64 ns, qint64 count)
{
    return double(ns) / double(count);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Vorlix"));
    QCoreApplication::setApplicationName(QStringLiteral("Vorlix"));
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString ini = dir.filePath(QStringLiteral("bench.ini"));
    qputenv("VORLIX_SETTINGS_INI", ini.toUtf8());

    AppSettings settings;
    settings.setPreference(QStringLiteral("leak_detection"), false);
    const QString id = QStringLiteral("leak_detection");
    // The bare store is read by its storage key, while boolPref takes the id. The id must be one
    // that find() knows, as the result is dereferenced.
    const QString key = UserPreferences::resolvedStorageKey(*UserPreferences::find(id));

    std::atomic<int> sink{0};
    QElapsedTimer timer;

    // Bare store read of the same key, one thread.
    QSettings bare(ini, QSettings::IniFormat);
    // Started after the QSettings object is built, so the figure covers lookups only.
    timer.start();
    int hits = 0;
    for (int i = 0; i < kReads; ++i)
        hits += bare.value(key).toBool() ? 1 : 0;
    const double bareNs = nsPer(timer.nsecsElapsed(), kReads);
    sink += hits;

    timer.restart();
    hits = 0;
    for (int i = 0; i < kReads; ++i)
        hits += settings.boolPref(id) ? 1 : 0;
    const double oneNs = nsPer(timer.nsecsElapsed(), kReads);
    sink += hits;

    std::vector<std::thread> threads;
    timer.restart();
    for (int t = 0; t < kThreads; ++t) {
        // Each thread counts in its own variable and touches the shared atomic once at the end, so
        // contention on the counter does not distort the reads being timed. The captures are
        // references, which the joins below keep valid.
        threads.emplace_back([&] {
            int local = 0;
            for (int i = 0; i < kReads; ++i)
                local += settings.boolPref(id) ? 1 : 0;
            sink += local;
        });
    }
    // The clock is read only after the last join, so the time includes starting the threads and
    // runs to the end of the slowest.
    for (std::thread &t : threads)
        t.join();
    const qint64 manyElapsed = timer.nsecsElapsed();
    // Wall time per read across all threads, and what one thread waits per read.
    const double manyNs = nsPer(manyElapsed, qint64(kReads) * kThreads);
    // Divides by one thread's reads instead of everyone's: 80 ms is 50 ns over all 1,600,000
    // reads, but 400 ns for each of a thread's 200,000. The goal is judged on this figure.
    const double manyLatencyNs = nsPer(manyElapsed, kReads);

    std::printf("%-44s %12s %8s   (goal: 8 threads per read per thread <= 2x QSettings::value)\n",
                "preference read", "ns/read", "ratio");
    std::printf("%-44s %12.1f %8.2f\n", "QSettings::value (1 thread)", bareNs, 1.0);
    std::printf("%-44s %12.1f %8.2f\n", "boolPref (1 thread)", oneNs, oneNs / bareNs);
    std::printf("%-44s %12.1f %8.2f\n", "boolPref (8 threads, wall time per read)", manyNs,
                manyNs / bareNs);
    // The test for a baseline above zero keeps an unmeasurable one from passing. With a baseline
    // of 100 ns, up to 200 ns meets the goal.
    std::printf("%-44s %12.1f %8.2f %s\n", "boolPref (8 threads, per read per thread)", manyLatencyNs,
                manyLatencyNs / bareNs,
                BenchSupport::verdict(bareNs > 0 && manyLatencyNs / bareNs <= 2.0,
                                      QStringLiteral("boolPref (8 threads, per read per thread)"),
                                      QStringLiteral("ratio %1").arg(manyLatencyNs / bareNs, 0, 'f', 2),
                                      QStringLiteral("<= 2x QSettings::value")));

    // Twenty typical allowlist entries over workspace paths.
    const QStringList patterns{
        QStringLiteral("src"),          QStringLiteral("include/"),     QStringLiteral("*.md"),
        QStringLiteral("docs/**/*.rst"), QStringLiteral("tests/unit"),   QStringLiteral("Makefile"),
        QStringLiteral("*.cmake"),      QStringLiteral("tools/*.py"),   QStringLiteral("third_party/zlib"),
        QStringLiteral("**/*.proto"),   QStringLiteral("scripts"),      QStringLiteral("*.json"),
        QStringLiteral("web/app/*.ts"), QStringLiteral("assets/img"),   QStringLiteral("LICENSE"),
        QStringLiteral("bench/*.cpp"),  QStringLiteral("ci/**"),        QStringLiteral("?.txt"),
        QStringLiteral("config/*.yml"), QStringLiteral("vendor/lib"),
    };
    QStringList paths;
    paths.reserve(kPaths);
    static const char *const folders[] = {"lib/core", "app/ui", "tests/integration", "web/app",
                                          "src/net", "tools", "docs/guide/intro", "build/gen"};
    static const char *const exts[] = {"cpp", "h", "ts", "py", "md", "json", "txt", "proto"};
    // The folder changes with each path and the extension every eight, so each folder meets each
    // extension. For i = 9 the folder is "app/ui" and the extension index is 9 / 8 = 1, giving
    // "app/ui/m9/file9.h".
    for (int i = 0; i < kPaths; ++i)
        paths << QStringLiteral("%1/m%2/file%3.%4")
                     .arg(QLatin1String(folders[i % 8]))
                     .arg(i % 97)
                     .arg(i)
                     .arg(QLatin1String(exts[(i / 8) % 8]));
    // The paths are all built by now, so string formatting stays out of the time per match.
    timer.restart();
    int admitted = 0;
    for (const QString &p : paths)
        admitted += UserPreferences::pathMatchesAllowlist(p, patterns) ? 1 : 0;
    const double matchNs = nsPer(timer.nsecsElapsed(), kPaths);
    constexpr double kMatchGoalNs = 1000;
    std::printf("\n%-44s %12s %8s %8s   (goal: <= 1 us a call; ratio = ours / goal)\n",
                "allowlist match (20 patterns)", "ns/call", "admitted", "ratio");
    std::printf("%-44s %12.1f %8d %8.2f %s\n", "pathMatchesAllowlist", matchNs, admitted,
                matchNs / kMatchGoalNs,
                BenchSupport::verdict(matchNs <= kMatchGoalNs, QStringLiteral("pathMatchesAllowlist"),
                                      QStringLiteral("%1 ns a call").arg(matchNs, 0, 'f', 1),
                                      QStringLiteral("<= 1 us a call")));

    // The sum lies between 0 and 2,000,000 (ten loops of 200,000 reads), so the exit code is 0.
    // Using it here gives the counted reads a result the compiler has to keep.
    return sink.load() < 0 ? 1 : 0;
}
