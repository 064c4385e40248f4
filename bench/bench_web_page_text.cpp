// bench_web_page_text: WebFetch's page-to-text conversion against python3 applying the same
// five re.sub steps to the same files in the same run. Prints ms per input for both, the
// ratio and whether the outputs are byte-equal.

#include "BenchSupport.h"
#include "agent/tools/WebPageText.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Builds three HTML texts in memory and, for each, times the in-process converter and then a
// python3 child on the same content. The text reaches the child through a temporary file; the
// child writes its result to a second file and prints its median time. Both results are then
// compared as UTF-8 bytes and reported as one table row. A mismatch or a failed child makes the
// exit code 1, while a slow ratio changes only the row's verdict.
constexpr int kRuns = 5;

// Only convert() sits inside the timed span, so interpreter start and file access stay out of the
// peer's figure. newline="" keeps Python from translating line ends on write, which would upset
// the byte comparison.
const char *const kPython = R"(
import re, sys, time
path, runs, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
text = open(path, encoding="utf-8").read()
def convert(t):
    t = re.sub(r"<script[\s\S]*?</script>", "", t, flags=re.I)
    t = re.sub(r"<style[\s\S]*?</style>", "", t, flags=re.I)
    t = re.sub(r"<br\s*/?>", "\n", t, flags=re.I)
    t = re.sub(r"<[^>]+>", "", t)
    t = re.sub(r"\n{3,}", "\n\n", t)
    return t.strip()
samples = []
for _ in range(runs):
    start = time.perf_counter()
    result = convert(text)
    samples.append((time.perf_counter() - start) * 1000.0)
samples.sort()
open(out, "w", encoding="utf-8", newline="").write(result)
print(samples[len(samples) // 2])
)";

QString article(int bytes)
{
    QString s = QStringLiteral("<!DOCTYPE html><html><head><title>Notes</title>"
                               "<style>body { font: 14px sans-serif; } p { margin: 0 }</style>"
                               "<script>window.dataLayer = [];</script></head><body>\n");
    int i = 0;
    while (s.size() < bytes) {
        s += QStringLiteral("<h2 id=\"s%1\">Section %1</h2>\n<p class=\"lead\">The <b>quick</b> brown fox "
                            "jumps over the <a href=\"https://example.org/%1\">lazy dog</a> &amp; runs "
                            "away.<br>It is section %1 of many.</p>\n\n\n\n<ul><li>one</li><li>two</li></ul>\n")
                 .arg(i);
        // Sections 0, 20, 40 and so on carry a script whose body holds a bare "<", so script
        // removal has to come before general tag stripping.
        if (i % 20 == 0)
            s += QStringLiteral("<script type=\"text/javascript\">track(%1); if (a < b) {}</script>\n").arg(i);
        ++i;
    }
    return s + QStringLiteral("</body></html>\n");
}

// No "</script>" ever follows, so a plain search for the closing tag runs to the end of the text
// from each opening one.
QString unclosedScripts(int bytes, int tags)
{
    QString s;
    // The 20 allows for the tag, number and separators: 131072 / 2000 - 20 gives 65 - 20 = 45
    // filler characters. max keeps at least one when tags are many.
    const int filler = std::max(1, bytes / tags - 20);
    for (int i = 0; i < tags; ++i)
        s += QStringLiteral("<script>x%1 ").arg(i) + QString(filler, QLatin1Char('a')) + QLatin1Char('\n');
    return s;
}

QString denseBreaks(int bytes)
{
    QString s;
    int i = 0;
    while (s.size() < bytes) {
        // Mixes case, slash, spaces and a tab in the break tags. Between two rounds, one break,
        // three newlines and three more breaks make a run of seven newlines, which collapses to
        // two.
        s += QStringLiteral("<br><BR/><br  /><span>%1</span><i>x</i><br\t>\n\n\n").arg(i++);
    }
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    struct Input
    {
        const char *name;
        QString text;
    };
    const std::vector<Input> inputs{{"article 512 KiB", article(512 * 1024)},
                                    {"2000 unclosed <script, 128 KiB", unclosedScripts(128 * 1024, 2000)},
                                    {"dense <br> and tags 512 KiB", denseBreaks(512 * 1024)}};

    QTextStream out(stdout);
    out << "bench_web_page_text (median of " << kRuns << " runs; ratio = ours / peer time)\n";
    out << QStringLiteral("%1 %2 %3 %4 %5\n")
               .arg(QStringLiteral("input"), -34)
               .arg(QStringLiteral("ours ms"), 10)
               .arg(QStringLiteral("python ms"), 10)
               .arg(QStringLiteral("ratio"), 7)
               .arg(QStringLiteral("equal"), 6);
    bool allSame = true;
    int index = 0;
    for (const Input &input : inputs) {
        const QString inPath = dir.filePath(QStringLiteral("in%1.html").arg(index));
        const QString peerOut = dir.filePath(QStringLiteral("out%1.txt").arg(index));
        ++index;
        QFile in(inPath);
        if (!in.open(QIODevice::WriteOnly) || in.write(input.text.toUtf8()) < 0)
            return 1;
        // Closing flushes QFile's buffer, so the child reads the whole text.
        in.close();

        std::vector<double> samples;
        QString ours;
        for (int i = 0; i < kRuns; ++i) {
            QElapsedTimer timer;
            timer.start();
            ours = WebPageText::convert(input.text);
            samples.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        std::sort(samples.begin(), samples.end());
        // With five sorted samples, index 5 / 2 = 2 is the middle one; the script picks its median
        // the same way.
        const double oursMs = samples[samples.size() / 2];

        QProcess py;
        // After -c, Python's sys.argv[0] is "-c" itself, so inPath arrives as argv[1], the run
        // count as argv[2] and peerOut as argv[3].
        py.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromUtf8(kPython), inPath, QString::number(kRuns), peerOut});
        // Stays -1 when the child fails or exceeds ten minutes; the ratio then reads "n/a" and
        // same stays false.
        double peerMs = -1;
        bool same = false;
        if (py.waitForFinished(600000) && py.exitCode() == 0) {
            peerMs = py.readAllStandardOutput().trimmed().toDouble();
            QFile f(peerOut);
            same = f.open(QIODevice::ReadOnly) && f.readAll() == ours.toUtf8();
        } else {
            std::fprintf(stderr, "bench_web_page_text: python3 failed: %s\n",
                         py.readAllStandardError().constData());
        }
        allSame = allSame && same;
        const QString ratio = peerMs > 0 ? QString::number(oursMs / peerMs, 'f', 3) : QStringLiteral("n/a");
        const char *verdict = BenchSupport::verdict(
            same && peerMs > 0 && oursMs <= peerMs, QString::fromLatin1(input.name),
            QStringLiteral("ratio %1, outputs %2").arg(ratio, same ? "equal" : "differ"),
            QStringLiteral("ratio <= 1.0, outputs equal"));
        out << QStringLiteral("%1 %2 %3 %4 %5 %6\n")
                   .arg(QString::fromLatin1(input.name), -34)
                   .arg(oursMs, 10, 'f', 2)
                   .arg(peerMs, 10, 'f', 2)
                   .arg(ratio, 7)
                   .arg(same ? QStringLiteral("yes") : QStringLiteral("NO"), 6)
                   .arg(QString::fromLatin1(verdict));
    }
    out << "goal: ratio at most 1.0 on every input, outputs byte-equal: "
        << (allSame ? "outputs equal" : "outputs DIFFER") << "\n";
    return allSame ? 0 : 1;
}
