// 200,000 log lines from a worker thread, in bursts of 5,000 queued calls, into the bottom
// panel's Logs console (shown and current), against a plain text edit with the same
// 2,000-line limit that appends each line as it comes, in the same run. A 16 ms timer on
// the GUI thread records the largest gap between its ticks: how long the window froze.
#include "BenchSupport.h"
#include "settings/AppSettings.h"
#include "ui/workbench/BottomPanel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int kLines = 200000;
constexpr int kBurst = 5000;
constexpr int kBurstPauseMs = 10;
constexpr int kTickMs = 16;

struct Result
{
    double totalMs = 0;
    double largestGapMs = 0;
};

QString lineText(int i)
{
    return QStringLiteral("[info] worker %1 finished step %2 of the indexing run").arg(i % 7).arg(i);
}

// Runs the worker against `deliver` (called on the GUI thread for every line) until `done`.
Result run(QObject *receiver, const std::function<void(const QString &)> &deliver,
           const std::function<bool()> &done)
{
    Result result;
    QElapsedTimer total;
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setInterval(kTickMs);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        result.largestGapMs = std::max(result.largestGapMs, double(sinceTick.nsecsElapsed()) / 1e6);
        sinceTick.restart();
    });
    QThread *worker = QThread::create([receiver, deliver] {
        for (int sent = 0; sent < kLines;) {
            for (int i = 0; i < kBurst && sent < kLines; ++i, ++sent) {
                const QString line = lineText(sent);
                QMetaObject::invokeMethod(receiver, [deliver, line] { deliver(line); }, Qt::QueuedConnection);
            }
            QThread::msleep(kBurstPauseMs);
        }
    });
    QEventLoop loop;
    QTimer check;
    check.setInterval(5);
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (worker->isFinished() && done())
            loop.quit();
    });
    total.start();
    sinceTick.start();
    ticker.start();
    check.start();
    worker->start();
    loop.exec();
    result.totalMs = double(total.nsecsElapsed()) / 1e6;
    worker->wait();
    delete worker;
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    qputenv("VORLIX_SETTINGS_INI", dir.filePath(QStringLiteral("bench.ini")).toUtf8());
    QApplication app(argc, argv);
    const QString last = lineText(kLines - 1);

    BottomPanel panel;
    // Its tabs are built on first show; build them now to pick the tab before it shows.
    panel.ensureBuilt();
    panel.findChild<QTabWidget *>(QStringLiteral("bottomTabs"))->setCurrentIndex(BottomPanel::Logs);
    panel.resize(1000, 300);
    panel.show();
    QCoreApplication::processEvents();
    auto *logs = qobject_cast<QPlainTextEdit *>(
        panel.findChild<QTabWidget *>(QStringLiteral("bottomTabs"))->widget(BottomPanel::Logs));
    const Result ours = run(
        &panel, [&panel](const QString &line) { panel.appendLog(line); },
        [&] { return logs->document()->lastBlock().text() == last; });

    QPlainTextEdit peer;
    peer.setReadOnly(true);
    peer.setMaximumBlockCount(2000);
    peer.resize(1000, 300);
    peer.show();
    QCoreApplication::processEvents();
    const Result theirs = run(
        &peer, [&peer](const QString &line) { peer.appendPlainText(line); },
        [&] { return peer.document()->lastBlock().text() == last; });

    const bool same = logs->document()->toPlainText() == peer.document()->toPlainText();
    std::printf("%-28s %12s %12s %8s %6s\n", "case", "ours", "peer", "ratio", "goal");
    std::printf("%-28s %10.1fms %10.1fms %7.2fx %6s\n", "total, 200k lines", ours.totalMs, theirs.totalMs,
                ours.totalMs / theirs.totalMs, "-");
    const double gapRatio = ours.largestGapMs / theirs.largestGapMs;
    std::printf("%-28s %10.1fms %10.1fms %7.2fx %6s %s\n", "largest GUI gap", ours.largestGapMs,
                theirs.largestGapMs, gapRatio, "<=1.0x",
                BenchSupport::verdict(theirs.largestGapMs > 0 && gapRatio <= 1.0, QStringLiteral("largest GUI gap"),
                                      QStringLiteral("ratio %1").arg(gapRatio, 0, 'f', 2), QStringLiteral("<= 1.0x")));
    std::printf("same 2,000 lines kept: %s\n", same ? "yes" : "NO");
    return same ? 0 : 1;
}
