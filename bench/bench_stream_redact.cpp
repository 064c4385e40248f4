// Times a stream of command output redacted piece by piece: 512 KB in pieces of 4 characters
// against the same text in pieces of 4,096, for text without secrets, one unbroken secret of
// each kind and build-log lines, and checks that every stream leaves what the whole text's
// redaction gives. Goal: the small pieces within 5 times the time of the large ones.
#include "BenchSupport.h"
#include "settings/PrefRuntime.h"
#include "tools/ToolSecrets.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

constexpr qsizetype kSize = 512 * 1024;
constexpr double kGoal = 5.0;

// The pieces are cut before the clock starts: making them is the producer's work. Best of
// three runs.
QString streamed(const QString &text, qsizetype piece, double *ms)
{
    QStringList pieces;
    for (qsizetype at = 0; at < text.size(); at += piece)
        pieces << text.mid(at, piece);
    QString out;
    *ms = 0;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer timer;
        timer.start();
        StreamRedactor redactor;
        QString joined;
        for (const QString &chunk : std::as_const(pieces))
            joined += redactor.take(chunk);
        joined += redactor.finish();
        const double took = double(timer.nsecsElapsed()) / 1e6;
        *ms = round == 0 ? took : std::min(*ms, took);
        out = joined;
    }
    return out;
}

QString logLines()
{
    QString text;
    for (int n = 0; text.size() < kSize; ++n)
        text += QStringLiteral("[%1/9000] Building CXX object src/core/CMakeFiles/core.dir/unit_%1.cpp.o\n").arg(n);
    return text;
}

// Output in another script, with box drawing: units that begin no secret.
QString wideLines()
{
    QString text;
    for (int n = 0; text.size() < kSize; ++n)
        text += QStringLiteral("\u0633\u0627\u062e\u062a \u2500\u2500\u2500 %1% \u2713 \u00e9t\u00e9 \u00fcber\n").arg(n % 100);
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    struct Case
    {
        const char *name;
        QString text;
    };
    const QList<Case> cases{
        {"no secret", QString(kSize, QLatin1Char('a'))},
        {"labelled value", QStringLiteral("token=") + QString(kSize, QLatin1Char('q'))},
        {"provider key", QStringLiteral("sk-") + QString(kSize, QLatin1Char('b'))},
        {"token word", QStringLiteral("token 1") + QString(kSize, QLatin1Char('c'))},
        {"url password", QStringLiteral("see https://user:") + QString(kSize, QLatin1Char('p'))},
        {"curl line", QStringLiteral("curl -s ") + QString(kSize, QLatin1Char('x'))},
        {"key body", QStringLiteral("-----BEGIN RSA PRIVATE KEY-----\n") + QString(kSize, QLatin1Char('K'))},
        {"build log", logLines()},
        {"non-ASCII text", wideLines()},
    };
    std::printf("%-16s %12s %12s %8s  %-28s %s\n", "case", "4 (ms)", "4096 (ms)", "ratio", "goal", "");
    bool same = true;
    for (const Case &c : cases) {
        const QString whole = PrefRuntime::redactSecrets(c.text);
        double large = 0;
        double small = 0;
        const QString inLarge = streamed(c.text, 4096, &large);
        const QString inSmall = streamed(c.text, 4, &small);
        const double ratio = small / std::max(large, 0.001);
        const bool agree = inLarge == whole && inSmall == whole;
        same = same && agree;
        BenchSupport::printGoalRow(QString::fromLatin1(c.name), QString::number(small, 'f', 2),
                                   QString::number(large, 'f', 2), QString::number(ratio, 'f', 2),
                                   QStringLiteral("ratio <= %1, as whole text").arg(kGoal, 0, 'f', 1),
                                   agree && ratio <= kGoal, 16);
        if (!agree)
            std::printf("  %s: the stream's output differs from the whole text's\n", c.name);
    }
    // What handing the pieces on costs without redaction: the floor under the small pieces.
    const QString plain(kSize, QLatin1Char('K'));
    double handLarge = 0;
    double handSmall = 0;
    for (const auto &[piece, ms] : {std::pair{qsizetype(4), &handSmall}, std::pair{qsizetype(4096), &handLarge}}) {
        QStringList pieces;
        for (qsizetype at = 0; at < plain.size(); at += piece)
            pieces << plain.mid(at, piece);
        for (int round = 0; round < 3; ++round) {
            QElapsedTimer timer;
            timer.start();
            QString joined;
            for (const QString &chunk : std::as_const(pieces))
                joined += chunk;
            const double took = double(timer.nsecsElapsed()) / 1e6;
            *ms = round == 0 ? took : std::min(*ms, took);
        }
    }
    std::printf("pieces handed on unredacted: 4 chars %.2f ms, 4096 chars %.2f ms\n", handSmall, handLarge);
    return same ? 0 : 1;
}
