// Tool rows under streamed arguments, offscreen: a Write call whose 200 KB "contents"
// streams as 100-byte argument texts through PartialJson::extractToolArgs and
// appendToolCard into its realised row, next to one json.loads of the final arguments in
// /usr/bin/python3 (timed inside Python); and a cluster of 200 Read calls, the cost of its
// last 20 events against its first 20.
#include "tools/PartialJson.h"
#include "ui/chat/ChatTranscriptView.h"

#include "BenchSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

// Drives ChatTranscriptView::appendToolCard directly on the GUI thread and times each call. The
// streamed write and the read cluster each build their own view, so neither inherits rows from the
// other, and both send their figures through printLine. Cards belonging to one call share a
// tool_call_id, which ties later arguments and the result to the first card. main has to set the
// environment before it creates QApplication and the views.
constexpr int kContentBytes = 200 * 1024;
constexpr int kChunk = 100;
constexpr int kReads = 200;

void printLine(const char *name, const QString &ours, const QString &peer, const QString &ratio,
               const char *goal, bool met)
{
    // 36 matches the first column of the header that main prints; change both together.
    BenchSupport::printGoalRow(QString::fromUtf8(name), ours, peer, ratio, QString::fromUtf8(goal),
                               met, 36);
}

// Milliseconds of one json.loads of the file, timed inside Python; -1 without Python.
double pythonLoadsMs(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import json,sys,time\n"
                            "s=open(sys.argv[1],encoding='utf-8').read()\n"
                            "best=1e9\n"
                            "for _ in range(5):\n"
                            "    t=time.perf_counter(); json.loads(s); best=min(best,time.perf_counter()-t)\n"
                            "print(best*1000)\n"),
             path});
    // A Python that cannot start, runs past 60 seconds or exits with an error gives -1, which the
    // callers print as n/a. Start-up and reading the file stay outside the figure, which is the
    // best of five parses.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return -1;
    return p.readAllStandardOutput().trimmed().toDouble();
}

void benchStreamedWrite()
{
    ChatTranscriptView view(ChatServices{});
    view.setMotionEnabled(false);
    view.resize(900, 700);
    view.show();
    QCoreApplication::processEvents();

    QString contents;
    contents.reserve(kContentBytes);
    // The backslashes are already JSON escapes, so the text can go between quotes in `full`
    // without further escaping.
    for (int line = 0; contents.size() < kContentBytes; ++line)
        contents += QStringLiteral("line %1: the quick brown fox jumps over the \\\"lazy\\\" dog\\n").arg(line);
    contents.truncate(kContentBytes);
    const QString full = QStringLiteral("{\"path\":\"src/generated/table.cpp\",\"contents\":\"%1\"}")
                             .arg(contents);

    const QString callId = QStringLiteral("call_write");
    view.appendToolCard(QStringLiteral("Write"), QJsonObject{{"tool_call_id", callId}}, false);
    double total = 0;
    double worst = 0;
    int updates = 0;
    QElapsedTimer t;
    // Running to size + kChunk lets the last, shorter piece through: 204,848 characters give 2,049
    // updates, the last one adding 48.
    for (int end = kChunk; end < full.size() + kChunk; end += kChunk) {
        // Each update carries the whole text so far, not just the new 100 characters. The copy is
        // made before the timer starts, so only parsing and the card update are measured.
        const QString text = full.left(std::min<int>(end, int(full.size())));
        t.start();
        const QJsonObject args = PartialJson::extractToolArgs(text);
        view.appendToolCard(QStringLiteral("Write"),
                            QJsonObject{{"tool_call_id", callId}, {"arguments", args}}, false);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        total += ms;
        worst = std::max(worst, ms);
        ++updates;
    }
    QCoreApplication::processEvents();

    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("args.json")));
    file.open(QIODevice::WriteOnly);
    file.write(full.toUtf8());
    file.close();
    const double peer = pythonLoadsMs(file.fileName());
    printLine(qPrintable(QStringLiteral("write 200 KB, %1 updates: total ms").arg(updates)),
              QString::number(total, 'f', 1), BenchSupport::ms(peer),
              peer > 0 ? QString::number(total / peer, 'f', 1) : QStringLiteral("n/a"), "printed",
              true);
    printLine("write 200 KB: worst update ms", QString::number(worst, 'f', 2), BenchSupport::ms(peer),
              peer > 0 ? QString::number(worst / peer, 'f', 1) : QStringLiteral("n/a"), "<= 16 ms",
              worst <= 16);
}

void benchReadCluster()
{
    ChatTranscriptView view(ChatServices{});
    view.setMotionEnabled(false);
    view.resize(900, 700);
    view.show();
    QCoreApplication::processEvents();

    std::vector<double> costs;
    QElapsedTimer t;
    for (int i = 0; i < kReads; ++i) {
        const QString id = QStringLiteral("read_%1").arg(i);
        t.start();
        view.appendToolCard(QStringLiteral("Read"),
                            QJsonObject{{"tool_call_id", id},
                                        {"arguments", QJsonObject{{"path", QStringLiteral("src/f%1.cpp").arg(i)}}}},
                            false);
        costs.push_back(double(t.nsecsElapsed()) / 1e6);
        t.start();
        view.appendToolCard(QStringLiteral("Read"), QJsonObject{{"tool_call_id", id}, {"ok", true}}, true);
        costs.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    double first = 0;
    double last = 0;
    // Each read adds two costs, one for its arguments and one for its result. Of the 400 entries,
    // the first 20 are therefore reads 0 to 9 and the last 20 are reads 190 to 199.
    for (int i = 0; i < 20; ++i) {
        first += costs.at(size_t(i));
        last += costs.at(costs.size() - 1 - size_t(i));
    }
    printLine("read cluster: last 20 / first 20 ms", QString::number(last, 'f', 2),
              QString::number(first, 'f', 2), QString::number(last / first, 'f', 2), "ratio <= 2",
              last <= 2 * first);
}

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so this has to come first. A
    // value set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("VORLIX_SETTINGS_INI", home.filePath(QStringLiteral("bench.ini")).toUtf8());
    QApplication app(argc, argv);
    std::printf("%-36s %12s %12s %8s  %-22s %s\n", "case", "ours", "peer", "ratio", "goal", "");
    benchStreamedWrite();
    benchReadCluster();
    return 0;
}
