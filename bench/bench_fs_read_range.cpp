// Times fs.read_range line and byte slices of a 256 MiB file at its start, middle and end
// against sed and tail | head on the same file, and one fs.replace_text of a 32 MiB file
// against sed -i of the same replacement.
#include "BenchSupport.h"

#include "core/EventBus.h"
#include "tools/fs/FsReadRangeTool.h"
#include "tools/fs/FsReplaceTextTool.h"
#include "workspace/WorkspaceService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kRuns = 3;
constexpr qint64 kFileBytes = 256LL * 1024 * 1024;
// Upper bound for the edited file. Main fills it to 64 bytes short of this and then inserts a
// 19-byte line, so it ends at 33554387 bytes, 45 below the bound.
constexpr qint64 kEditBytes = 32LL * 1024 * 1024;
constexpr int kSliceLines = 2000;
constexpr qint64 kSliceBytes = 2 * 1024 * 1024;

// Xorshift generator that hands out the low 32 bits of its state. The state must never be zero,
// because shifts and xors of zero stay zero and every draw would then be 0.
struct Rng
{
    quint64 state;
    quint32 next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return quint32(state);
    }
};

// Lines of 0 to 170 bytes, about one in 20000 between 64 KiB and 150 KiB; returns the
// number of lines.
qint64 writeLines(const QString &path, qint64 targetBytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;
    // The seed is fixed so that each run writes the same bytes and timings from different runs
    // compare on equal input.
    Rng rng {0x9E3779B97F4A7C15ULL};
    QByteArray buffer;
    buffer.reserve(8 * 1024 * 1024);
    qint64 written = 0;
    qint64 lines = 0;
    // Bytes still in the buffer count towards the target, so the file overshoots it by less than
    // one line, at most 150536 bytes with the newline.
    while (written + buffer.size() < targetBytes) {
        const quint32 r = rng.next();
        // A draw of 20000 takes the long branch and draws again for a length of 65536 to 150535. A
        // draw of 20001 gives 20001 % 171 = 165 bytes.
        const int length = r % 20000 == 0 ? int(65536 + rng.next() % 85000) : int(r % 171);
        for (int i = 0; i < length; ++i)
            buffer += char('a' + (rng.next() % 26));
        buffer += '\n';
        ++lines;
        if (buffer.size() > 7 * 1024 * 1024) {
            if (f.write(buffer) != buffer.size())
                return -1;
            written += buffer.size();
            buffer.clear();
        }
    }
    // The loop ends with up to about 7 MiB unwritten. The file is closed on return, so the caller
    // can take its size from disk.
    if (f.write(buffer) != buffer.size())
        return -1;
    return lines;
}

double medianMs(const std::function<bool()> &work)
{
    return BenchSupport::medianRunMs(kRuns, work);
}

// Output goes to a pipe we drain, as a caller reading the slice would.
bool runPeer(const QString &program, const QStringList &args, qint64 expectedBytes)
{
    QProcess p;
    p.start(program, args);
    // Waiting also moves the child's output into the process object, so a peer that prints more
    // than a pipe holds doesn't block.
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return false;
    // A negative count accepts output of any size, as the sed rows need: the byte length of 2000
    // random lines isn't known here.
    return expectedBytes < 0 || p.readAllStandardOutput().size() == expectedBytes;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "bench_fs_read_range: no temporary folder\n");
        return 1;
    }
    const QString bigPath = dir.filePath(QStringLiteral("big.txt"));
    const qint64 lineCount = writeLines(bigPath, kFileBytes);
    // Taken from disk because the generator passes its target slightly; the middle and end byte
    // slices are computed from it.
    const qint64 size = QFileInfo(bigPath).size();
    // Catches the -1 of a failed write as well as a file too short for the slice at its end.
    if (lineCount <= kSliceLines) {
        std::fprintf(stderr, "bench_fs_read_range: cannot write the input\n");
        return 1;
    }

    EventBus bus;
    WorkspaceService workspace(&bus);
    if (!workspace.open(dir.path()).ok) {
        std::fprintf(stderr, "bench_fs_read_range: cannot open the workspace\n");
        return 1;
    }
    FsReadRangeTool reader(&workspace, nullptr);

    QTextStream out(stdout);
    out << "bench_fs_read_range (" << lineCount << " lines, " << size / (1024 * 1024)
        << " MiB; median of " << kRuns << " runs, ms; ratio = ours / peer)\n";
    const auto row = [&](const QString &name, double ours, double peer) {
        out << QStringLiteral("%1 %2 %3 %4\n")
                   .arg(name, -40)
                   .arg(BenchSupport::ms(ours), 10)
                   .arg(BenchSupport::ms(peer), 10)
                   .arg(BenchSupport::oursOverPeer(ours, peer), 7);
        // Shows each row as soon as its case is done, since the stream would otherwise hold it
        // back.
        out.flush();
    };
    out << QStringLiteral("%1 %2 %3 %4\n")
               .arg(QStringLiteral("case"), -40)
               .arg(QStringLiteral("ours"), 10)
               .arg(QStringLiteral("peer"), 10)
               .arg(QStringLiteral("ratio"), 7);

    const QList<std::pair<QString, qint64>> lineStarts {
        {QStringLiteral("start"), 1},
        {QStringLiteral("middle"), lineCount / 2},
        {QStringLiteral("end"), lineCount - kSliceLines + 1}};
    for (const auto &[where, first] : lineStarts) {
        // Both ends are inclusive, so a start of 1 gives 1 to 2000.
        const qint64 last = first + kSliceLines - 1;
        const double ours = medianMs([&] {
            const ToolResult r
                = reader.execute(QJsonObject {{"path", "big.txt"}, {"start", first}, {"end", last}},
                                 ToolExecutionContext());
            return r.ok && r.data.value("lines").toArray().size() == kSliceLines;
        });
        // The script for the first slice reads "1,2000p;2000q". The q stops sed at the last wanted
        // line; without it sed would read on through the rest of the file.
        const double peer = medianMs([&] {
            return runPeer(
                QStringLiteral("sed"),
                {QStringLiteral("-n"), QStringLiteral("%1,%2p;%2q").arg(first).arg(last), bigPath},
                -1);
        });
        row(QStringLiteral("2000 lines at %1 (sed -n)").arg(where), ours, peer);
    }

    // Byte offsets count from 0 and the end is exclusive, so the last slice ends exactly at the
    // file size. The text is plain ASCII, so no offset can split a character.
    const QList<std::pair<QString, qint64>> byteStarts {
        {QStringLiteral("start"), 0},
        {QStringLiteral("middle"), size / 2},
        {QStringLiteral("end"), size - kSliceBytes}};
    for (const auto &[where, start] : byteStarts) {
        const double ours = medianMs([&] {
            const ToolResult r = reader.execute(QJsonObject {{"path", "big.txt"},
                                                             {"unit", "byte"},
                                                             {"start", start},
                                                             {"end", start + kSliceBytes},
                                                             {"max_bytes", int(kSliceBytes)}},
                                                ToolExecutionContext());
            return r.ok && r.data.value("end").toInteger() == start + kSliceBytes;
        });
        // tail counts bytes from 1, hence start + 1. The extra "bash" argument fills $0, which
        // leaves the offset, path and length as $1 to $3. The pipeline's exit status is head's
        // alone, so a failing tail shows up only through the expected byte count.
        const double peer = medianMs([&] {
            return runPeer(QStringLiteral("bash"),
                           {QStringLiteral("-c"),
                            QStringLiteral("tail -c \"+$1\" -- \"$2\" | head -c \"$3\""),
                            QStringLiteral("bash"), QString::number(start + 1), bigPath,
                            QString::number(kSliceBytes)},
                           kSliceBytes);
        });
        row(QStringLiteral("2 MiB bytes at %1 (tail | head)").arg(where), ours, peer);
    }

    // One replacement in the middle of a 32 MiB file.
    QFile big(bigPath);
    if (!big.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "bench_fs_read_range: cannot read the input\n");
        return 1;
    }
    // Stays under the edit cap once the token line is in.
    QByteArray original = big.read(kEditBytes - 64);
    big.close();
    // Start of the line after the first newline past the midpoint, so the inserted text becomes a
    // line of its own.
    const qsizetype middle = original.indexOf('\n', original.size() / 2) + 1;
    original.insert(middle, "the_old_token = 1;\n");
    QByteArray expected = original;
    // Old and new line are both 19 bytes, so the size stays the same. The generated text has only
    // a to z and newlines, so the token with its underscores occurs exactly once.
    expected.replace(middle, 19, "the_new_token = 1;\n");
    const QString editDir = dir.filePath(QStringLiteral("edit"));
    QDir().mkpath(editDir);
    const QString editPath = editDir + QStringLiteral("/f.txt");

    FsReplaceTextTool editor(&workspace, nullptr, nullptr);
    std::vector<double> samples;
    bool oursSame = true;
    // The file is written afresh for each run, because the previous edit has already removed the
    // old token.
    for (int run = 0; run < kRuns; ++run) {
        QFile f(editPath);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(original) < 0)
            return 1;
        // Closing flushes the content before the clock starts, so the tool finds the whole file
        // and the setup isn't timed.
        f.close();
        QElapsedTimer timer;
        timer.start();
        const ToolResult r = editor.execute(QJsonObject {{"path", "edit/f.txt"},
                                                         {"old_text", "the_old_token"},
                                                         {"new_text", "the_new_token"}},
                                            ToolExecutionContext());
        // Sampled before the file is read back, which keeps the comparison out of the timing.
        samples.push_back(double(timer.nsecsElapsed()) / 1e6);
        QFile check(editPath);
        oursSame
            = oursSame && r.ok && check.open(QIODevice::ReadOnly) && check.readAll() == expected;
    }
    // One failed or differing run discards the whole measurement, and -1 takes the place of a
    // time. The peer's result is treated the same way below.
    const double ours = oursSame ? BenchSupport::median(samples) : -1;
    bool peerSame = false;
    double peer = BenchSupport::timePeer(QStringLiteral("sed"),
                                         {QStringLiteral("-i"),
                                          QStringLiteral("s/the_old_token/the_new_token/"),
                                          QStringLiteral("f.txt")},
                                         original, expected, editDir, &peerSame);
    if (!peerSame)
        peer = -1;
    row(QStringLiteral("replace_text in 32 MiB (sed -i)"), ours, peer);
    return 0;
}
