// Times WorkspaceService::resolvePath of every file of a 100,000-file tree (half of them
// named through a link inside the root) against Python's os.path.realpath over the same
// absolute paths in one process.
#include "workspace/WorkspaceService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int kDirs = 100;
constexpr int kFilesPerDir = 1000;

const char kPythonPeer[] = R"(import os, sys, time
paths = open(sys.argv[1]).read().split('\n')[:-1]
start = time.perf_counter()
for p in paths:
    os.path.realpath(p)
elapsed = time.perf_counter() - start
print('%.6f' % (elapsed * 1e6 / len(paths)))
)";

bool buildTree(const QString &root, QStringList *relative)
{
    for (int d = 0; d < kDirs; ++d) {
        const QString dir = QStringLiteral("d%1").arg(d, 3, 10, QLatin1Char('0'));
        if (!QDir().mkpath(root + QLatin1Char('/') + dir))
            return false;
        const QString link = QStringLiteral("l%1").arg(d, 3, 10, QLatin1Char('0'));
        if (!QFile::link(root + QLatin1Char('/') + dir, root + QLatin1Char('/') + link))
            return false;
        for (int f = 0; f < kFilesPerDir; ++f) {
            const QString name = QStringLiteral("f%1.txt").arg(f, 4, 10, QLatin1Char('0'));
            QFile file(root + QLatin1Char('/') + dir + QLatin1Char('/') + name);
            if (!file.open(QIODevice::WriteOnly))
                return false;
            relative->append((f % 2 ? link : dir) + QLatin1Char('/') + name);
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString root = QDir(tmp.path()).canonicalPath() + QStringLiteral("/ws");
    QStringList relative;
    if (!tmp.isValid() || !buildTree(root, &relative)) {
        std::fprintf(stderr, "could not build the tree\n");
        return 1;
    }

    WorkspaceService service(nullptr);
    if (!service.open(root).ok) {
        std::fprintf(stderr, "could not open the workspace\n");
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    int failures = 0;
    for (const QString &path : relative)
        failures += service.resolvePath(path).ok ? 0 : 1;
    const double oursUs = double(timer.nsecsElapsed()) / 1e3 / relative.size();
    if (failures) {
        std::fprintf(stderr, "%d paths failed to resolve\n", failures);
        return 1;
    }

    QFile list(tmp.filePath(QStringLiteral("paths.txt")));
    if (!list.open(QIODevice::WriteOnly))
        return 1;
    for (const QString &path : relative)
        list.write((root + QLatin1Char('/') + path).toUtf8() + '\n');
    list.close();
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromLatin1(kPythonPeer), list.fileName()});
    if (!python.waitForFinished(600000) || python.exitCode() != 0) {
        std::fprintf(stderr, "python3 failed: %s\n", python.readAllStandardError().constData());
        return 1;
    }
    const double peerUs = python.readAllStandardOutput().trimmed().toDouble();

    std::printf("%-34s %12s\n", "resolve_path (100,000 files)", "us/path");
    std::printf("%-34s %12.3f\n", "WorkspaceService::resolvePath", oursUs);
    std::printf("%-34s %12.3f\n", "python os.path.realpath", peerUs);
    std::printf("%-34s %12.2f\n", "ratio (ours / peer)", peerUs > 0 ? oursUs / peerUs : 0.0);
    return 0;
}
