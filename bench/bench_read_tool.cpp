// Times the model-facing Read of a 2 MiB, 40,000-line file, whole and as a 2000-line range
// from its middle, against nl (and sed | nl for the range) on the same file.
#include "BenchSupport.h"

#include "agent/tools/AgentReadTool.h"
#include "core/EventBus.h"
#include "workspace/WorkspaceService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kRuns = 7;
constexpr int kLines = 40000;
constexpr qint64 kFileBytes = 2 * 1024 * 1024;
constexpr int kRangeLines = 2000;

// 40,000 lines of varied length that add up to just under 2 MiB, so a whole read is not cut.
QByteArray makeText()
{
    const int perLine = int(kFileBytes / kLines) - 2; // room for the newline and the spread
    QByteArray text;
    text.reserve(kFileBytes);
    quint32 state = 2463534242u;
    for (int i = 0; i < kLines; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const int length = perLine - 8 + int(state % 16);
        for (int c = 0; c < length; ++c)
            text += char('a' + (c * 7 + i) % 26);
        text += '\n';
    }
    return text;
}

double medianMs(const std::function<bool()> &work)
{
    return BenchSupport::medianRunMs(kRuns, work);
}

bool runPeer(const QStringList &bashArgs)
{
    QProcess p;
    p.start(QStringLiteral("bash"), bashArgs);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return false;
    return !p.readAllStandardOutput().isEmpty();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "bench_read_tool: no temporary folder\n");
        return 1;
    }
    const QString file = dir.filePath(QStringLiteral("big.txt"));
    QFile out(file);
    const QByteArray text = makeText();
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size()) {
        std::fprintf(stderr, "bench_read_tool: cannot write the input\n");
        return 1;
    }
    out.close();

    EventBus bus;
    WorkspaceService workspace(&bus);
    if (!workspace.open(dir.path()).ok) {
        std::fprintf(stderr, "bench_read_tool: cannot open the workspace\n");
        return 1;
    }
    AgentReadTool reader(&workspace, nullptr);

    QTextStream print(stdout);
    print << "bench_read_tool (" << kLines << " lines, " << text.size()
          << " bytes; median of " << kRuns << " runs, ms; ratio = ours / peer)\n";
    print << "Read stops numbering at its 100,000-character cap; nl numbers the whole file.\n";
    BenchSupport::printHeader(print);
    const auto row = [&](const QString &name, double ours, double peer) {
        BenchSupport::printRow(print, name, ours, peer);
    };

    const double wholeOurs = medianMs([&] {
        const ToolResult r = reader.execute({{"path", "big.txt"}}, ToolExecutionContext());
        return r.ok && r.data.value("content").toString().startsWith(QLatin1String("     1|"));
    });
    const double wholePeer = medianMs([&] {
        return runPeer({QStringLiteral("-c"), QStringLiteral("nl -ba -w6 -s'|' \"$1\""),
                        QStringLiteral("bash"), file});
    });
    row(QStringLiteral("whole file (nl -ba -w6)"), wholeOurs, wholePeer);

    const int first = kLines / 2 - kRangeLines / 2;
    const int last = first + kRangeLines - 1;
    const double rangeOurs = medianMs([&] {
        const ToolResult r = reader.execute({{"path", "big.txt"}, {"offset", first},
                                             {"limit", kRangeLines}},
                                            ToolExecutionContext());
        return r.ok && r.data.value("end").toInteger() == last;
    });
    const double rangePeer = medianMs([&] {
        return runPeer({QStringLiteral("-c"),
                        QStringLiteral("sed -n \"$1,$2p\" \"$3\" | nl -ba -w6 -s'|' -v \"$1\""),
                        QStringLiteral("bash"), QString::number(first), QString::number(last),
                        file});
    });
    row(QStringLiteral("2000 lines from the middle (sed | nl)"), rangeOurs, rangePeer);
    return 0;
}
