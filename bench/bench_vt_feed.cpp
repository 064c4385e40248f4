// Terminal output into the screen model: our incremental UTF-8 decoder plus VtScreen::feed
// against an independent terminal library's screen, on the same 64 KiB chunks of five
// generated streams, 80x24 with a 5000-line scrollback on both sides.
// Goal: ours at least as fast as the peer (ratio ours/peer at least 1.0).
#include "BenchSupport.h"
#include "BenchVtStreams.h"
#include "VtPeer.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <vector>

namespace {

using BenchVtStreams::Lcg;
using BenchVtStreams::buildLog;
using BenchVtStreams::chunksOf;

// Measures how fast terminal output is taken in. The streams are generated in memory first, so
// making them is not timed; `main` cuts each into one list of chunks and hands that list to both
// sides through `medianMs`. Each side returns a summary of its screen. Speeds come from the
// medians, and the summaries' rows are compared to show whether both sides ended with the same
// text.
constexpr int kCols = 80;
constexpr int kRows = 24;
constexpr int kRounds = 3;
constexpr qsizetype kMB = 1024 * 1024;

QByteArray logLines(qsizetype size)
{
    static const char *const levels[] = {"INFO", "DEBUG", "WARN", "ERROR"};
    static const char *const words[] = {"request", "handled", "cache", "miss", "worker", "queue",
                                        "flushed", "socket", "closed", "retry", "session", "token"};
    Lcg rng;
    QByteArray out;
    // Room for one more line: the loop ends with the line that reaches `size`, so the result
    // overshoots by less than that line.
    out.reserve(size + 256);
    for (int i = 0; out.size() < size; ++i) {
        // The offsets keep the widths fixed without padding: 10 to 59 has two digits, 100 to 999
        // has three.
        out += "2026-12-15 12:" + QByteArray::number(10 + rng.next(50)) + ":"
            + QByteArray::number(10 + rng.next(50)) + "." + QByteArray::number(100 + rng.next(900)) + " "
            + levels[rng.next(4)] + " [worker-" + QByteArray::number(rng.next(16)) + "]";
        const quint32 count = 3 + rng.next(8);
        for (quint32 w = 0; w < count; ++w)
            out += QByteArray(" ") + words[rng.next(12)];
        out += " id=" + QByteArray::number(i) + "\r\n";
    }
    return out;
}

QByteArray redraws(int frames)
{
    QByteArray out = "\x1b[?1049h";
    for (int f = 0; f < frames; ++f) {
        for (int r = 1; r <= kRows; ++r) {
            // Puts the cursor at the start of the row, counted from 1, and erases the old text,
            // which a shorter new one would not cover. There are no line breaks, so nothing
            // scrolls.
            out += "\x1b[" + QByteArray::number(r) + ";1H\x1b[K";
            // The fill is 0 to 59 letters long, so a row stays within 80 columns: `frame 1999 row
            // 24 ` takes 18, which makes 77 at most. Frame 0, row 1 ends in a single `b`; a sum of
            // 60 gives no letters.
            out += "frame " + QByteArray::number(f) + " row " + QByteArray::number(r) + " "
                + QByteArray((f + r) % 60, char('a' + (f + r) % 26));
        }
    }
    return out;
}

QByteArray yes(qsizetype size)
{
    QByteArray out;
    out.reserve(size);
    while (out.size() < size)
        out += "y\r\n";
    return out;
}

QByteArray utf8Text(qsizetype size)
{
    static const char16_t *const words[] = {u"Gr\u00fc\u00dfe", u"\u03a9\u03bc\u03ad\u03b3\u03b1",
                                            u"\u041f\u0440\u0438\u0432\u0435\u0442", u"\u20ac100",
                                            u"\u2500\u2502\u250c\u2510", u"na\u00efve",
                                            u"\u0436\u0443\u0440\u043d\u0430\u043b"};
    Lcg rng;
    QByteArray out;
    out.reserve(size + 256);
    while (out.size() < size) {
        QString line;
        // The last word starts at 59 at the latest and adds at most six letters and a blank, so a
        // line has at most 66 characters, below the 80 columns.
        while (line.size() < 60) {
            line += QString::fromUtf16(words[rng.next(7)]);
            line += QLatin1Char(' ');
        }
        out += line.toUtf8() + "\r\n";
    }
    return out;
}

// Every round overwrites `rows`, so the caller gets the last one. Making the summary falls within
// the timed span, for both sides alike. Times of 12, 10 and 11 ms sort to 10, 11, 12, and index 3
// / 2 = 1 picks 11.
template <class Run>
double medianMs(const Run &run, VtPeer::Summary *rows)
{
    std::vector<double> samples;
    for (int i = 0; i < kRounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        *rows = run();
        samples.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

} // namespace

int main()
{
    struct Stream
    {
        const char *name;
        QByteArray bytes;
    };
    const Stream streams[] = {
        {"log lines, CR LF", logLines(20 * kMB)},
        {"SGR-heavy build log", buildLog(20 * kMB)},
        {"2000 alt-screen redraws", redraws(2000)},
        {"y CR LF", yes(20 * kMB)},
        {"UTF-8 2- and 3-byte text", utf8Text(10 * kMB)},
    };

    QTextStream out(stdout);
    out << "bench_vt_feed (median of " << kRounds << " runs, 64 KiB chunks, 80x24, 5000-line scrollback;"
        << " ratio = ours / peer in MB/s)\n";
    out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7\n")
               .arg(QStringLiteral("stream"), -26)
               .arg(QStringLiteral("MB"), 6)
               .arg(QStringLiteral("ours MB/s"), 10)
               .arg(QStringLiteral("peer MB/s"), 10)
               .arg(QStringLiteral("ratio"), 6)
               .arg(QStringLiteral("same text"), 10)
               .arg(QStringLiteral("goal"));
    for (const Stream &s : streams) {
        const QList<QByteArray> chunks = chunksOf(s.bytes);
        // Taken from the real length, since a generator may overshoot the size asked for.
        const double mb = double(s.bytes.size()) / double(kMB);
        VtPeer::Summary ourRows, peerRows;
        const double oursMs = medianMs([&] { return VtPeer::feedOurs(chunks, kCols, kRows); }, &ourRows);
        const double peerMs = medianMs([&] { return VtPeer::feedPeer(chunks, kCols, kRows); }, &peerRows);
        // 20 MB in 40 ms is 20 / 0.04 = 500 MB/s.
        const double oursRate = mb / (oursMs / 1000.0);
        const double peerRate = mb / (peerMs / 1000.0);
        // Shown in its own column; the verdict looks at speed alone.
        const bool equal = ourRows.rows == peerRows.rows;
        out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7\n")
                   .arg(QString::fromLatin1(s.name), -26)
                   .arg(mb, 6, 'f', 1)
                   .arg(oursRate, 10, 'f', 1)
                   .arg(peerRate, 10, 'f', 1)
                   .arg(QString::number(oursRate / peerRate, 'f', 2) + QLatin1Char('x'), 6)
                   .arg(equal ? QStringLiteral("yes") : QStringLiteral("NO"), 10)
                   .arg(QStringLiteral(">= 1.00 ")
                        + QLatin1String(BenchSupport::verdict(
                            oursMs > 0 && peerMs > 0 && oursRate >= peerRate, QString::fromLatin1(s.name),
                            QStringLiteral("ratio %1").arg(oursRate / peerRate, 0, 'f', 2),
                            QStringLiteral(">= 1.00"))));
        // Shows each row as soon as its stream is done, before the next one runs.
        out.flush();
    }
    out << "goal: ratio at least 1.00 on every stream\n";
    return 0;
}
