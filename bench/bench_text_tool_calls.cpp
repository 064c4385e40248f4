// Times TextToolCalls::extract on prose, on a long answer with one fence and on hostile text
// (unclosed tool-call openings, fences without JSON, nested unclosed thinking) against
// Python's re.finditer running the same six expressions over the same text. The last line
// gives the time ratio of 1 MB to 256 KB of hostile text: about 4 means linear.
#include "agent/TextToolCalls.h"

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

namespace {

constexpr int kRuns = 5;

const char *kPython = R"PY(
import re, sys, time
A = "antml" + ":"
patterns = [
    r"<(?:%s)?thinking>([\s\S]*?)</(?:%s)?thinking>" % (A, A),
    r"```(?:tool_calls|tool_call)\b[^\n]*\n?",
    r"""<(?:%s)?invoke\s+name\s*=\s*["']([^"']+)["'][^>]*>""" % A,
    r"""<(?:%s)?parameter\s+name\s*=\s*["']([^"']+)["'][^>]*>""" % A,
    r"""<(?:%s)?function\s*=\s*["']?([^\s>"']+)["']?\s*>""" % A,
    r"""<parameter\s*=\s*["']?([^\s>"']+)["']?\s*>""",
]
compiled = [re.compile(p, re.IGNORECASE) for p in patterns]
text = open(sys.argv[1], encoding="utf-8").read()
runs = int(sys.argv[2])
samples = []
for _ in range(runs):
    start = time.perf_counter()
    for regex in compiled:
        for m in regex.finditer(text):
            pass
    samples.append((time.perf_counter() - start) * 1000.0)
samples.sort()
print("%.3f" % samples[len(samples) // 2])
)PY";

QString prose(int bytes)
{
    const QString sentence = QStringLiteral(
        "The build passes now. I changed the parser to keep its state between calls, and the "
        "tests cover the empty input as well.\n");
    QString out;
    while (out.size() < bytes)
        out += sentence;
    out.truncate(bytes);
    return out;
}

QString oneFence(int bytes)
{
    const QString fence = QStringLiteral(
        "\n```tool_call\n{\"name\": \"Read\", \"arguments\": {\"path\": \"src/main.cpp\"}}\n```\n");
    const QString body = prose(bytes - int(fence.size()));
    return body.left(body.size() / 2) + fence + body.mid(body.size() / 2);
}

// Every unit holds one opening of each hostile kind; a run of nested thinking openings
// leads.
QString hostile(int bytes)
{
    QString out;
    for (int i = 0; i < 32; ++i)
        out += QStringLiteral("<thinking>");
    const QString unit = QStringLiteral(
        "<tool_call id=1> ```tool_call\n{ no json here\n words that go on and on, ");
    while (out.size() < bytes)
        out += unit;
    out.truncate(bytes);
    return out;
}

double peerMs(const QString &path)
{
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"),
             {QStringLiteral("-c"), QString::fromUtf8(kPython), path, QString::number(kRuns)});
    if (!py.waitForFinished(600000) || py.exitCode() != 0) {
        std::fprintf(stderr, "bench_text_tool_calls: python3 failed: %s\n",
                     py.readAllStandardError().constData());
        return -1;
    }
    return py.readAllStandardOutput().trimmed().toDouble();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    struct Case
    {
        QString name;
        QString text;
    };
    const QList<Case> cases{
        {QStringLiteral("4 KB prose"), prose(4 * 1024)},
        {QStringLiteral("64 KB, one fence"), oneFence(64 * 1024)},
        {QStringLiteral("256 KB hostile"), hostile(256 * 1024)},
        {QStringLiteral("1 MB hostile"), hostile(1024 * 1024)},
    };
    QTextStream out(stdout);
    out << "bench_text_tool_calls (median of " << kRuns
        << " runs; ratio = ours / peer time; peer: python3 re.finditer, six expressions)\n";
    out << QStringLiteral("%1 %2 %3 %4 %5 %6\n")
               .arg(QStringLiteral("case"), -20)
               .arg(QStringLiteral("ours ms"), 10)
               .arg(QStringLiteral("ours MB/s"), 10)
               .arg(QStringLiteral("peer ms"), 10)
               .arg(QStringLiteral("peer MB/s"), 10)
               .arg(QStringLiteral("ratio"), 7);
    double hostileSmall = -1;
    double hostileLarge = -1;
    for (const Case &c : cases) {
        int calls = 0;
        const double ours = BenchSupport::medianRunMs(kRuns, [&] {
            calls = int(TextToolCalls::extract(c.text).calls.size());
            return true;
        });
        const QString path = dir.filePath(QStringLiteral("input.txt"));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(c.text.toUtf8()) < 0)
            return 1;
        f.close();
        const double peer = peerMs(path);
        const double mb = double(c.text.toUtf8().size()) / 1e6;
        out << QStringLiteral("%1 %2 %3 %4 %5 %6\n")
                   .arg(c.name, -20)
                   .arg(ours, 10, 'f', 3)
                   .arg(ours > 0 ? mb / (ours / 1000.0) : 0.0, 10, 'f', 1)
                   .arg(BenchSupport::ms(peer), 10)
                   .arg(peer > 0 ? QString::number(mb / (peer / 1000.0), 'f', 1) : QStringLiteral("n/a"), 10)
                   .arg(BenchSupport::oursOverPeer(ours, peer), 7);
        out.flush();
        if (c.name.startsWith(QLatin1String("256")))
            hostileSmall = ours;
        else if (c.name.startsWith(QLatin1String("1 MB")))
            hostileLarge = ours;
        Q_UNUSED(calls);
    }
    const double growth = hostileSmall > 0 ? hostileLarge / hostileSmall : -1;
    out << "hostile 1 MB / 256 KB time: " << QString::number(growth, 'f', 2)
        << " (goal: about 4, linear): " << (growth > 0 && growth < 6 ? "met" : "NOT met") << "\n";
    if (!(growth > 0 && growth < 6))
        BenchSupport::noteMiss(QStringLiteral("hostile 1 MB / 256 KB time"), QString::number(growth, 'f', 2),
                               QStringLiteral("< 6 (about 4, linear)"));
    return 0;
}
