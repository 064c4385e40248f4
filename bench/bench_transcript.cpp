// The transcript under load, offscreen in a 900 x 700 view, each figure next to a bare
// QTextBrowser (or cmark-gfm for the renderer) in the same run:
//   long conversations: 1,000 and 5,000 messages replayed 24 per event-loop pass;
//   scrolling: 120 px steps from the bottom to the top of the 5,000;
//   appending at the bottom: one message onto 5,000 against one onto 10;
//   streaming: 60 KB and 200 KB answers as 20-character deltas every 5 ms;
//   renderer: markdownToHtml on mixed and hostile inputs.
// Each long-conversation run is a child process of this program, so its resident memory
// is its own.
#include "support/ChatTestServices.h"
#include "support/ChatTranscriptTestAccess.h"
#include "ui/chat/ChatTranscriptView.h"

#include "BenchGapProbe.h"
#include "BenchSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <unistd.h>
#include <vector>

using Access = ChatTranscriptTestAccess;

namespace {

// Runs in two roles. As the parent, main starts this same program once per side and message count
// through runChild, reads back the key=value lines that runLongChild prints, and turns them into
// table rows; the streaming and renderer cases then run in the parent itself. As a child, the
// program replays one conversation into one kind of view and exits. Fixed seeds give both sides
// the same text, and a key printed by the child must keep the name that main looks up.
constexpr int kViewWidth = 900;
constexpr int kViewHeight = 700;
// Messages added in one timer callback, so the longest stall reflects a whole batch and not a
// single message.
constexpr int kBatch = 24;
// With kKeepLast, this sets which rows bandBound accepts as live. Both must follow the view's own
// rule, or rows it rightly keeps will be counted as outside.
constexpr int kBandMargin = 700;
constexpr int kKeepLast = 10;

// Deterministic pseudo-random numbers, so every run and both sides see the same messages.
struct Rng
{
    quint64 state;
    explicit Rng(quint64 seed) : state(seed * 6364136223846793005ULL + 1442695040888963407ULL) {}
    quint32 next()
    {
        // Unsigned overflow wraps, which gives the arithmetic modulo 2^64 that this generator
        // relies on.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The low bits of such a generator repeat after short periods, so the upper 31 bits are
        // used.
        return quint32(state >> 33);
    }
    // Both ends are included and lo must not exceed hi: range(6, 16) is next() % 11 + 6. A draw is
    // used up even when lo equals hi.
    int range(int lo, int hi) { return lo + int(next() % quint32(hi - lo + 1)); }
};

const char *const kWords[] = {"the", "parser", "returns", "a", "list", "of", "tokens", "when",
                              "input", "ends", "early", "so", "callers", "must", "check",
                              "its", "length", "before", "indexing", "file", "buffer", "line",
                              "error", "value", "function", "struct", "layout", "widget"};

QString sentence(Rng &rng)
{
    QString s;
    const int words = rng.range(6, 16);
    for (int i = 0; i < words; ++i) {
        QString w = QString::fromLatin1(kWords[rng.next() % (sizeof kWords / sizeof *kWords)]);
        // Three styles in twenty add markup. Each word takes two draws, so adding or removing a
        // draw here changes all the text generated after it.
        const int style = rng.range(0, 19);
        if (style == 0)
            w = "**" + w + "**";
        else if (style == 1)
            w = "`" + w + "`";
        else if (style == 2)
            w = "*" + w + "*";
        s += (i ? " " : "") + w;
    }
    return s + ". ";
}

// A markdown answer of about `bytes` bytes; `code` adds a fenced block.
QString answerText(Rng &rng, int bytes, bool code)
{
    QString md;
    // The size is tested only between blocks, so the result is at least `bytes` long and usually
    // runs past it by part of a block.
    while (md.size() < bytes) {
        // One block in six on average is a list, one in six a heading and the rest are paragraphs.
        const int shape = rng.range(0, 5);
        if (shape == 0) {
            for (int i = 0; i < 3; ++i)
                md += "- " + sentence(rng) + "\n";
            md += "\n";
        } else if (shape == 1) {
            // Cutting at 30 characters can split a word or a marker, so a heading may hold an
            // unclosed ** or backtick.
            md += "### " + sentence(rng).left(30) + "\n\n";
        } else {
            md += sentence(rng) + sentence(rng) + "\n\n";
        }
        // Placed after the first block that takes the text past half its size, and once only
        // because `code` is cleared. The last pass ends at `bytes` or more, so a requested block
        // is not missed.
        if (code && md.size() > bytes / 2) {
            md += "```cpp\n";
            for (int i = 0; i < 8; ++i)
                md += QStringLiteral("int value%1 = compute(%1, buffer[%1]);\n").arg(i);
            md += "```\n\n";
            code = false;
        }
    }
    return md;
}

struct Message
{
    bool user = false;
    QString text;
};

// Users and assistant alternate, starting with a user. The messages are drawn in order from one
// seed, so the 1,000 are the first 1,000 of the 5,000.
QList<Message> conversation(int count)
{
    Rng rng(42);
    QList<Message> messages;
    messages.reserve(count);
    for (int i = 0; i < count; ++i) {
        Message m;
        m.user = i % 2 == 0;
        // simplified() folds line breaks into spaces, which makes each user message a single line.
        // Every fifth answer gets a code block: i = 9, 19, 29 and so on.
        m.text = m.user ? answerText(rng, rng.range(300, 900), false).simplified()
                        : answerText(rng, rng.range(300, 3000), (i / 2) % 5 == 4);
        messages.append(m);
    }
    return messages;
}

qint64 residentBytes()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    // The second field of statm is the resident size in pages: 25,600 pages of 4,096 bytes are
    // 104,857,600 bytes. The result is 0 where the file cannot be opened or is too short.
    return parts.size() > 1 ? parts.at(1).toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// Handles events for at least `ms` milliseconds. It polls and does not sleep, so the thread uses
// CPU time throughout.
void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Runs the loop until `done` holds, measuring the longest interval of a 16 ms probe timer.
double runWithProbe(const std::function<bool()> &step)
{
    // `step` does one slice of work and returns true while more remains. A zero-interval timer
    // calls it from the event loop, so layouts, paints and the probe's ticks get their turn
    // between slices; a plain loop over the work would hide them.
    BenchSupport::GapProbe probe;
    bool finished = false;
    QTimer driver;
    driver.setInterval(0);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (!step()) {
            driver.stop();
            finished = true;
        }
    });
    probe.start();
    driver.start();
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return probe.longestMs();
}

// Number of items a view may keep realised: those within the band around the viewport and
// the last ten.
int bandBound(ChatTranscriptView &view, int *outside)
{
    const QList<ChatTranscriptView::Item> &items = Access::items(view);
    const int value = view.verticalScrollBar()->value();
    const int height = view.viewport()->height();
    int bound = 0;
    *outside = 0;
    for (int i = 0; i < items.size(); ++i) {
        const QWidget *holder = items.at(i).holder;
        // Rows sit in groups: their place in the scrolled widget, not in their group.
        const int top = holder ? holder->mapTo(view.widget(), QPoint(0, 0)).y() : 0;
        // With the bar at 5000 and a viewport 700 high, the band runs from 4300 to 6400. A row
        // from 4200 to 4350 touches it and counts. A row without a holder has no place and can
        // count only as one of the last ten.
        const bool inBand = holder && top + holder->height() >= value - kBandMargin
                            && top <= value + height + kBandMargin;
        // With ten items or fewer the limit is zero or negative, so each row is kept.
        const bool keep = inBand || i >= items.size() - kKeepLast;
        bound += keep;
        // The holder gives the position, while `widget` tells whether the row is realised; a row
        // may have the first without the second.
        if (items.at(i).widget && !keep)
            ++*outside;
    }
    return bound;
}

int liveWidgets(ChatTranscriptView &view)
{
    int live = 0;
    for (const ChatTranscriptView::Item &item : Access::items(view))
        live += item.widget != nullptr;
    return live;
}

void appendTo(ChatTranscriptView &view, const Message &m)
{
    if (m.user)
        view.appendUserMessage(m.text, QString());
    else
        view.appendBubble(QStringLiteral("assistant"), QString(), m.text);
}

QString peerHtml(const Message &m)
{
    // The peer's answers go through the same markdownToHtml as ours, so the comparison is about
    // display and not about a different renderer.
    return m.user ? QStringLiteral("<p align=\"right\">%1</p>")
                        .arg(ChatTranscriptView::escapeHtml(m.text))
                  : ChatTranscriptView::markdownToHtml(m.text, nullptr);
}

// One GUI step as the user sees it: queued layouts run and the viewport is painted.
void flushGui(QWidget *viewport)
{
    // Posted layout requests are delivered first so that the paint sees final positions. repaint()
    // paints before it returns; update() would only schedule the work, and it would fall outside
    // the caller's timer.
    QCoreApplication::sendPostedEvents();
    viewport->repaint();
}

// Child: replays `count` messages into our view or the peer and prints key=value lines.
int runLongChild(bool ours, int count)
{
    // Built before the first memory reading, so the message texts do not count towards either
    // view.
    const QList<Message> messages = conversation(count);
    const qint64 rssBefore = residentBytes();
    std::unique_ptr<ChatTranscriptView> view;
    std::unique_ptr<QTextBrowser> peer;
    QScrollArea *area = nullptr;
    if (ours) {
        view = std::make_unique<ChatTranscriptView>(chatServicesOfApp());
        view->setMotionEnabled(false);
        view->resize(kViewWidth, kViewHeight);
        view->show();
        area = view.get();
    } else {
        peer = std::make_unique<QTextBrowser>();
        peer->resize(kViewWidth, kViewHeight);
        peer->show();
    }
    settle(50);
    // Read once the empty view is shown and settled, so that its fixed cost stays out of the bytes
    // per message.
    const qint64 rssStart = residentBytes();
    int next = 0;
    QElapsedTimer total;
    total.start();
    // 1,000 messages take 42 passes, the last with 16 messages; 5,000 take 209, the last with 8.
    const double stall = runWithProbe([&] {
        for (int i = 0; i < kBatch && next < messages.size(); ++i, ++next) {
            if (ours)
                appendTo(*view, messages.at(next));
            else
                peer->append(peerHtml(messages.at(next)));
        }
        return next < messages.size();
    });
    const double totalMs = double(total.nsecsElapsed()) / 1e6;
    // Lets deferred work finish before memory is read; this wait is not part of the total time.
    settle(400);
    const qint64 rssEnd = residentBytes();
    std::printf("total_ms=%.1f\nstall_ms=%.1f\nbytes_per_msg=%.0f\nrss_base=%lld\n", totalMs,
                stall, double(rssEnd - rssStart) / count, rssBefore);
    if (ours) {
        int outside = 0;
        const int bound = bandBound(*view, &outside);
        std::printf("live=%d\nbound=%d\noutside=%d\n", liveWidgets(*view), bound, outside);
    }
    std::fflush(stdout);
    // Shorter runs end here without the scroll and append keys. main reads those for 5,000 only,
    // so the two conditions must agree.
    if (count < 5000)
        return 0;

    // Scrolling from the bottom to the top in 120 px steps.
    QScrollBar *bar = ours ? view->verticalScrollBar() : peer->verticalScrollBar();
    QWidget *port = ours ? area->viewport() : peer->viewport();
    bar->setValue(bar->maximum());
    settle(200);
    std::vector<double> steps;
    QElapsedTimer t;
    // The bar stops at its minimum, so from 300 the steps go to 180, 60 and 0. The guard ends the
    // loop should the value keep being moved away from 0, for example by changing row heights.
    for (int guard = 0; bar->value() > 0 && guard < 100000; ++guard) {
        t.start();
        bar->setValue(bar->value() - 120);
        // Called here so that realising the newly visible rows is part of the timed step and not
        // left to a later event.
        if (ours)
            view->syncVisibleWindow();
        flushGui(port);
        steps.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    // Sorting puts the worst step at the back.
    std::sort(steps.begin(), steps.end());
    std::printf("scroll_steps=%zu\nscroll_median=%.3f\nscroll_worst=%.3f\n", steps.size(),
                BenchSupport::median(steps), steps.empty() ? 0.0 : steps.back());

    if (!ours) {
        std::fflush(stdout);
        return 0;
    }
    // One message appended at the bottom of 5,000 and of 10.
    const auto appendCost = [&](ChatTranscriptView &target) {
        target.verticalScrollBar()->setValue(target.verticalScrollBar()->maximum());
        settle(200);
        // A fresh generator with the same seed gives both views the same twenty messages.
        Rng rng(7);
        std::vector<double> costs;
        for (int i = 0; i < 20; ++i) {
            const Message m{i % 2 == 0, answerText(rng, 1200, false)};
            t.start();
            appendTo(target, m);
            target.syncVisibleWindow();
            flushGui(target.viewport());
            costs.push_back(double(t.nsecsElapsed()) / 1e6);
            // Work left over from this message drains outside the timer and so is not charged to
            // the next one.
            settle(20);
        }
        return BenchSupport::median(costs);
    };
    // The appended messages stay in place, so the long view grows from 5,000 to 5,020 while it is
    // measured and the short one from 10 to 30.
    const double onLong = appendCost(*view);
    ChatTranscriptView small(chatServicesOfApp());
    small.setMotionEnabled(false);
    small.resize(kViewWidth, kViewHeight);
    small.show();
    for (const Message &m : messages.mid(0, 10))
        appendTo(small, m);
    settle(100);
    const double onShort = appendCost(small);
    std::printf("append_long=%.3f\nappend_short=%.3f\n", onLong, onShort);
    std::fflush(stdout);
    return 0;
}

QMap<QString, double> runChild(const QString &self, const QString &side, int count)
{
    QMap<QString, double> figures;
    QProcess p;
    // main recognises a child by exactly these three arguments after the program name.
    p.start(self, {QStringLiteral("--long"), side, QString::number(count)});
    // A child that fails to start, takes over ten minutes or exits with an error yields an empty
    // map, on which main stops with exit code 1.
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "child %s %d failed: %s\n", qPrintable(side), count,
                     p.readAllStandardError().constData());
        return figures;
    }
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        const int eq = line.indexOf('=');
        // A line such as stall_ms=41.5 becomes the key stall_ms with value 41.5; lines without a
        // key and an equals sign are skipped.
        if (eq > 0)
            figures.insert(QString::fromLatin1(line.left(eq)), line.mid(eq + 1).toDouble());
    }
    return figures;
}

void printLine(const char *name, const QString &ours, const QString &peer, const QString &ratio,
               const char *goal, bool met)
{
    BenchSupport::printGoalRow(QString::fromUtf8(name), ours, peer, ratio, QString::fromUtf8(goal),
                               met, 40);
}

QString num(double v, int prec = 2)
{
    return QString::number(v, 'f', prec);
}

QString ratioOf(double ours, double peer)
{
    // Also covers the -1 that stands for a missing peer.
    return peer > 0 ? QString::number(ours / peer, 'f', 2) : QStringLiteral("n/a");
}

// Streams `bytes` of markdown as 20-character deltas every 5 ms.
void benchStream(int bytes)
{
    Rng rng(bytes);
    QString text;
    while (text.size() < bytes)
        text += answerText(rng, 3000, true);
    text.truncate(bytes);

    ChatTranscriptView view(chatServicesOfApp());
    view.setMotionEnabled(false);
    view.resize(kViewWidth, kViewHeight);
    view.show();
    settle(50);
    view.beginAssistantStream(QString());
    settle(20);

    int repaints = 0;
    double worstGap = 0;
    QElapsedTimer sinceRepaint;
    // Each firing of the view's paint timer counts as one repaint. The first only starts the
    // clock, so the longest gap needs at least two.
    QObject::connect(Access::streamPaintTimer(view), &QTimer::timeout, [&] {
        ++repaints;
        if (sinceRepaint.isValid())
            worstGap = std::max(worstGap, double(sinceRepaint.nsecsElapsed()) / 1e6);
        sinceRepaint.start();
    });

    // Busy share: the GUI thread's CPU time over the wall time of the stream.
    const auto threadCpuMs = [] {
        // Counts this thread's CPU time only; time asleep and the work of other threads are left
        // out.
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
    };
    const double cpuStart = threadCpuMs();

    int sent = 0;
    QElapsedTimer wall;
    QTimer feeder;
    // Qt's default coarse timers may shift their ticks, which would make the rate of deltas
    // uneven.
    feeder.setTimerType(Qt::PreciseTimer);
    feeder.setInterval(5);
    bool finished = false;
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        // The end is noticed one tick after the last delta. 60,000 characters make 3,000 deltas,
        // about 15 seconds at the least; 200,000 make 10,000, about 50.
        if (sent >= text.size()) {
            feeder.stop();
            finished = true;
            return;
        }
        view.appendAssistantDelta(text.mid(sent, 20));
        sent += 20;
    });
    wall.start();
    feeder.start();
    // Waiting lets the thread sleep between ticks. Polling here would burn CPU time and make the
    // busy share meaningless.
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // The last flush after the last delta.
    settle(600);
    const double wallMs = double(wall.nsecsElapsed()) / 1e6;
    const double busyMs = threadCpuMs() - cpuStart;
    // Comes after both clocks are read, so the final render is in neither the busy share nor the
    // gaps.
    view.finalizeAssistantStream(text);

    // Peer: one render of the final HTML in a bare browser of the same width.
    QTextBrowser bare;
    bare.resize(kViewWidth - 22, kViewHeight);
    bare.show();
    settle(20);
    const double single = BenchSupport::medianRunMs(3, [&] {
        bare.setHtml(ChatTranscriptView::markdownToHtml(text, nullptr));
        // Setting the width and reading the size make the layout happen inside the timed run.
        bare.document()->setTextWidth(bare.viewport()->width());
        return bare.document()->size().height() > 0;
    });
    const double busy = 100.0 * busyMs / wallMs;
    // The allowed gap grows with the cost of a full render: a 20 ms render leaves it at 100 ms, a
    // 50 ms render raises it to 150 ms.
    const double gapGoal = std::max(100.0, 3 * single);
    const QByteArray name = QStringLiteral("stream %1 KB").arg(bytes / 1000).toLatin1();
    printLine((name + " repaints").constData(), QString::number(repaints), QStringLiteral("1"),
              QString(), "", true);
    printLine((name + " longest gap ms").constData(), num(worstGap), num(single),
              ratioOf(worstGap, single), qPrintable(QStringLiteral("<= %1 ms").arg(gapGoal, 0, 'f', 0)),
              worstGap <= gapGoal);
    printLine((name + " GUI busy %").constData(), num(busy, 1), QString(), QString(), "<= 50 %",
              busy <= 50);
}

double cmarkMs(const QString &path)
{
    // Times the whole process, start-up included; benchRenderer subtracts that. Output goes to the
    // null device so that reading it back costs nothing here.
    return BenchSupport::medianRunMs(5, [&] {
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        p.start(QStringLiteral("cmark-gfm"),
                {QStringLiteral("-e"), QStringLiteral("table"), QStringLiteral("-e"),
                 QStringLiteral("strikethrough"), path});
        return p.waitForFinished(60000) && p.exitCode() == 0;
    });
}

double oursMs(const QString &input)
{
    // Doubles the rounds until a batch lasts 200 ms, then divides. At 3 ms a render, 64 rounds
    // take 192 ms, so 128 are run and 384 / 128 gives 3 ms. The cap of 65,536 rounds ends the loop
    // for very fast inputs.
    int rounds = 1;
    for (;;) {
        QElapsedTimer t;
        t.start();
        qsizetype sink = 0;
        for (int i = 0; i < rounds; ++i)
            sink += ChatTranscriptView::markdownToHtml(input, nullptr).size();
        const double ms = double(t.nsecsElapsed()) / 1e6;
        // Using the summed sizes keeps the renders from being dropped as unused; -1 means that
        // they produced no output.
        if (ms >= 200 || rounds >= 1 << 16)
            return sink > 0 ? ms / rounds : -1;
        rounds *= 2;
    }
}

void benchRenderer()
{
    QTemporaryDir dir;
    const bool haveCmark = !QStandardPaths::findExecutable(QStringLiteral("cmark-gfm")).isEmpty();
    QFile emptyFile(dir.filePath(QStringLiteral("empty.md")));
    emptyFile.open(QIODevice::WriteOnly);
    emptyFile.close();
    // cmark-gfm's start-up, taken off each of its runs.
    const double startup = haveCmark ? cmarkMs(emptyFile.fileName()) : -1;

    Rng rng(3);
    QString mixed;
    // The small table in each piece is why cmarkMs turns on the table extension.
    while (mixed.size() < 100 * 1024)
        mixed += answerText(rng, 4000, true) + "| a | b |\n|---|---|\n| 1 | 2 |\n\n";
    // Long runs of one character show up a scanner that starts over at each position, as its time
    // would grow with the square of the run.
    const auto dotted = [](int bytes) {
        QString s;
        while (s.size() < bytes)
            s += QString(2000, '.') + " a.b.c.d.e.f.g.h\n";
        return s.left(bytes);
    };
    const auto stars = [](int bytes) {
        QString s;
        while (s.size() < bytes)
            s += QString(300, '*') + "\n" + QStringLiteral("* * * * * ** *** **\n");
        return s.left(bytes);
    };
    struct Input
    {
        QString name;
        QString text;
    };
    const QList<Input> inputs = {
        {"mixed 1 KB", mixed.left(1024)},      {"mixed 10 KB", mixed.left(10 * 1024)},
        {"mixed 100 KB", mixed.left(100 * 1024)}, {"dotted runs 64 KB", dotted(64 * 1024)},
        {"lines of * 64 KB", stars(64 * 1024)},
    };
    // `in` must stay a reference: the file name comes from its address within the list, and a copy
    // would have an unrelated address.
    for (const Input &in : inputs) {
        // cmark-gfm reads the input repeated to about 4 MB, so its start-up is small
        // beside its work; its rate is taken per byte of that file.
        const QString path = dir.filePath(QString::number(&in - inputs.data()) + ".md");
        const QByteArray bytes = in.text.toUtf8();
        // A 1 KB input is written 3,906 times and a 100 KB input 39 times. The lower limit of 1
        // keeps the later division valid for inputs above 4 MB.
        const int copies = std::max<int>(1, int(4'000'000 / bytes.size()));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        // The blank line keeps the end of one copy from joining the start of the next.
        for (int c = 0; c < copies; ++c)
            f.write(bytes + "\n\n");
        f.close();
        const double mb = double(bytes.size()) / 1e6;
        const double ours = oursMs(in.text);
        // A 45 ms run with 5 ms of start-up over 39 copies gives 40 / 39, about 1.03 ms per copy.
        // The floor of 0.01 ms keeps the rate finite when the subtraction leaves nothing.
        const double peer = haveCmark ? std::max(0.01, cmarkMs(path) - startup) / copies : -1;
        // Megabytes here are 10^6 bytes: 0.1024 MB rendered in 2 ms is 51.2 MB/s.
        printLine(qPrintable("render " + in.name + " MB/s"), num(mb / (ours / 1e3)),
                  peer > 0 ? num(mb / (peer / 1e3)) : QStringLiteral("n/a"),
                  ratioOf(ours, peer), "time ratio, printed", true);
    }
    for (const auto &[name, make] : {std::pair<const char *, std::function<QString(int)>>{
                                         "dotted runs", dotted},
                                     {"lines of *", stars}}) {
        const double small = oursMs(make(64 * 1024));
        const double big = oursMs(make(256 * 1024));
        // Four times the input should take about four times as long; quadratic work would take
        // sixteen. The limit of 5 leaves room for noise.
        printLine(qPrintable(QStringLiteral("render %1 256/64 KB time").arg(name)),
                  num(big / small), QString(), QString(), "<= 5 (4 is linear)", big / small <= 5);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Must precede QApplication, which loads the platform plugin. Child processes pass through
    // here too.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("VORLIX_SETTINGS_INI", home.filePath(QStringLiteral("bench.ini")).toUtf8());
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // A child returns before the table header is printed, so its output holds only key=value
    // lines. A side other than "ours" runs the peer.
    if (args.size() == 4 && args.at(1) == QLatin1String("--long"))
        return runLongChild(args.at(2) == QLatin1String("ours"), args.at(3).toInt());

    std::printf("%-40s %12s %12s %8s  %-28s %s\n", "case", "ours", "peer", "ratio", "goal", "");
    const QString self = QCoreApplication::applicationFilePath();
    for (int count : {1000, 5000}) {
        // runChild waits for its process to end, so the two sides do not compete for the
        // processor.
        const QMap<QString, double> o = runChild(self, QStringLiteral("ours"), count);
        const QMap<QString, double> p = runChild(self, QStringLiteral("peer"), count);
        if (o.isEmpty() || p.isEmpty())
            return 1;
        const QByteArray n = QByteArray::number(count) + " msgs ";
        printLine((n + "total ms").constData(), num(o["total_ms"], 1), num(p["total_ms"], 1),
                  ratioOf(o["total_ms"], p["total_ms"]), "printed", true);
        printLine((n + "longest stall ms").constData(), num(o["stall_ms"], 1),
                  num(p["stall_ms"], 1), ratioOf(o["stall_ms"], p["stall_ms"]), "<= 100 ms",
                  o["stall_ms"] <= 100);
        // The goal rests on `outside` and not on the two counts shown: a live row in the wrong
        // place fails even when the total is within the bound.
        printLine((n + "live widgets / band+10").constData(), num(o["live"], 0),
                  num(o["bound"], 0), QString(), "none outside band+10", o["outside"] == 0);
        // The peer's figure is raised to at least one byte so that the limit stays positive even
        // if its memory did not grow. With 4,096 bytes for the peer, the limit is 6,144.
        printLine((n + "memory KB per msg").constData(), num(o["bytes_per_msg"] / 1024, 1),
                  num(p["bytes_per_msg"] / 1024, 1),
                  ratioOf(o["bytes_per_msg"], p["bytes_per_msg"]), "<= 1.5x peer",
                  o["bytes_per_msg"] <= 1.5 * std::max(1.0, p["bytes_per_msg"]));
        if (count == 5000) {
            printLine("scroll 5000 step median ms", num(o["scroll_median"], 3),
                      num(p["scroll_median"], 3), ratioOf(o["scroll_median"], p["scroll_median"]),
                      "<= 16 ms", o["scroll_median"] <= 16);
            printLine("scroll 5000 step worst ms", num(o["scroll_worst"], 3),
                      num(p["scroll_worst"], 3), ratioOf(o["scroll_worst"], p["scroll_worst"]),
                      "<= 50 ms", o["scroll_worst"] <= 50);
            printLine("append onto 5000 / onto 10 ms", num(o["append_long"], 3),
                      num(o["append_short"], 3), ratioOf(o["append_long"], o["append_short"]),
                      "ratio <= 1.5", o["append_long"] <= 1.5 * o["append_short"]);
        }
    }
    benchStream(60 * 1000);
    benchStream(200 * 1000);
    benchRenderer();
    return 0;
}
