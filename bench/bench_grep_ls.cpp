// Times the model-facing Grep with two context lines (200 matches in one 500 KB file, and
// 200 matches over 200 files) against rg -n -C2, and Ls of 100,000 files in 10,000 folders
// against find | wc -l, on the same trees.
#include "BenchSupport.h"

#include "agent/tools/AgentGrepTool.h"
#include "agent/tools/AgentLsTool.h"
#include "core/EventBus.h"
#include "workspace/WorkspaceService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

namespace {

constexpr int kRuns = 5;

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// About 500 KB of lines, `hits` of them holding "needle", spread evenly.
QByteArray textWithHits(int lines, int hits)
{
    QByteArray text;
    // Needs hits between 1 and lines, as this divides by hits and the loop divides by the result.
    // For 10,000 lines and 200 hits it is 50.
    const int every = lines / hits;
    for (int i = 0; i < lines; ++i) {
        text += "line " + QByteArray::number(i) + " of some ordinary filler text here";
        if (i % every == every / 2 && i / every < hits)
            text += " needle";
        text += '\n';
    }
    return text;
}

// Output is required as well as exit code 0, since a bash pipeline reports only its last command:
// in `find . | wc -l` a failing find would go unnoticed by the exit code.
bool runPeer(const QString &dir, const QString &script)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral("bash"), {QStringLiteral("-c"), script});
    // Gives the script end of input at once, so nothing in it can wait on standard input.
    p.closeWriteChannel();
    return p.waitForFinished(300000) && p.exitStatus() == QProcess::NormalExit
           && p.exitCode() == 0 && !p.readAllStandardOutput().isEmpty();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Three separate trees, so that each case searches or lists only the files made for it.
    QTemporaryDir one, many, tree;
    if (!one.isValid() || !many.isValid() || !tree.isValid()) {
        std::fprintf(stderr, "bench_grep_ls: no temporary folder\n");
        return 1;
    }
    if (!writeFile(one.filePath("big.txt"), textWithHits(10000, 200))) {
        std::fprintf(stderr, "bench_grep_ls: cannot write the input\n");
        return 1;
    }
    for (int i = 0; i < 200; ++i) {
        if (!writeFile(many.filePath(QStringLiteral("f%1.txt").arg(i)), textWithHits(50, 1)))
            return 1;
    }
    for (int d = 0; d < 10000; ++d) {
        // Folder 1234 becomes d12/s34, so 100 parent folders hold 100 each. Ten empty files in
        // every one of the 10,000 make the 100,000.
        const QString folder = tree.filePath(QStringLiteral("d%1/s%2").arg(d / 100).arg(d % 100));
        if (!QDir().mkpath(folder))
            return 1;
        for (int f = 0; f < 10; ++f) {
            if (!writeFile(folder + QStringLiteral("/f%1.c").arg(f), QByteArray()))
                return 1;
        }
    }

    QTextStream print(stdout);
    print << "bench_grep_ls (median of " << kRuns << " runs, ms; ratio = ours / peer)\n";
    print << "Ls stops at 12,000 files and 4,000 folders; find walks the whole tree.\n";
    BenchSupport::printHeader(print);

    // Each case opens its own workspace on its own root. If that fails, the case returns without
    // printing a row.
    const auto grepCase = [&](const QString &name, const QString &root) {
        EventBus bus;
        WorkspaceService workspace(&bus);
        if (!workspace.open(root).ok)
            return;
        AgentGrepTool grep(&workspace);
        const double ours = BenchSupport::medianRunMs(kRuns, [&] {
            const ToolResult r = grep.execute({{"pattern", "needle"}, {"-C", 2}}, {});
            // Each match counts five entries: the line itself, two before and two after. Hits lie
            // 50 lines apart, so no context is shared and the total must be exactly 1,000.
            return r.ok && r.data.value("matches").toArray().size() == 200 * 5;
        });
        const double peer = BenchSupport::medianRunMs(
            kRuns, [&] { return runPeer(root, QStringLiteral("rg -n -C2 needle . < /dev/null")); });
        BenchSupport::printRow(print, name, ours, peer);
    };
    grepCase(QStringLiteral("Grep -C2, 200 matches in one 500 KB file"), one.path());
    grepCase(QStringLiteral("Grep -C2, 200 matches over 200 files"), many.path());

    EventBus bus;
    WorkspaceService workspace(&bus);
    if (!workspace.open(tree.path()).ok)
        return 1;
    AgentLsTool ls(&workspace);
    const double ours = BenchSupport::medianRunMs(kRuns, [&] {
        const ToolResult r = ls.execute({{"target_directory", "."}}, {});
        // A listing cut short by time does not count as a good run, as its time would say nothing
        // about the work.
        return r.ok && !r.data.value("timed_out").toBool();
    });
    const double peer = BenchSupport::medianRunMs(
        kRuns, [&] { return runPeer(tree.path(), QStringLiteral("find . | wc -l")); });
    BenchSupport::printRow(print, QStringLiteral("Ls, 100,000 files in 10,000 folders"), ours,
                           peer);
    return 0;
}
