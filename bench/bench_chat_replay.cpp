// A chat page opening on a conversation of 800 stored messages (the store's cap): user
// prompts, markdown answers with code blocks and tool messages, offscreen at 900 x 700.
// Printed for the page's batched replay, for a bare QTextBrowser appending the same messages'
// HTML in the same batches of 24, and for the page replaying all 800 in one pass: the time
// until the first batch is on screen, the whole replay, and the longest gap of a 16 ms probe
// timer meanwhile.
#include "support/ChatTestServices.h"
#include "UiTestKit.h"

#include "BenchGapProbe.h"
#include "BenchSupport.h"

#include "app/VorlixApp.h"
#include "sessions/AgentSessionService.h"
#include "sessions/ChatHistoryMessage.h"
#include "support/ChatPageTestAccess.h"
#include "ui/chat/ChatPage.h"
#include "ui/chat/ChatTranscriptView.h"
#include "workspace/WorkspaceService.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

constexpr int kMessages = 800;
constexpr int kBatch = 24;
constexpr int kWidth = 900;
constexpr int kHeight = 700;
constexpr double kGoalMs = 100;

const char *const kWords[] = {"the", "parser", "returns", "a", "list", "of", "tokens", "when",
                              "input", "ends", "early", "so", "callers", "must", "check",
                              "its", "length", "before", "indexing", "file", "buffer", "line"};

QString sentence(int seed, int words)
{
    QString s;
    for (int i = 0; i < words; ++i) {
        QString w = QString::fromLatin1(kWords[(seed * 7 + i * 13) % std::size(kWords)]);
        if ((seed + i) % 11 == 0)
            w = u'`' + w + u'`';
        s += (i ? QStringLiteral(" ") : QString()) + w;
    }
    return s + QStringLiteral(".");
}

QString answer(int n)
{
    QString md;
    for (int p = 0; p < 3 + n % 3; ++p)
        md += sentence(n + p, 14 + p * 3) + u' ' + sentence(n + p + 1, 10) + QStringLiteral("\n\n");
    if (n % 2 == 0) {
        md += QStringLiteral("```cpp src/parser/Parser%1.cpp\n").arg(n);
        for (int i = 0; i < 8; ++i)
            md += QStringLiteral("int value%1 = compute(%1, buffer[%1]);\n").arg(i);
        md += QStringLiteral("```\n\nThat keeps the callers simple.\n");
    }
    return md;
}

ChatHistoryMessage stored(int n)
{
    ChatHistoryMessage m;
    m.ts = QStringLiteral("2026-01-01T00:00:00.000Z");
    m.model = QStringLiteral("auto");
    switch (n % 4) {
    case 0:
        m.role = QStringLiteral("user");
        m.content = QStringLiteral("Context files:\n```cpp src/a.cpp\nint a;\n```\n") + sentence(n, 12);
        m.extra = QJsonObject{{"display", sentence(n, 12)}};
        m.taskId = QStringLiteral("task-%1").arg(n);
        break;
    case 1: {
        const QString call = QStringLiteral("call-%1").arg(n);
        const QString tool = n % 8 == 1 ? QStringLiteral("Read") : QStringLiteral("Grep");
        const QJsonObject args = tool == u"Read"
                                     ? QJsonObject{{"path", QStringLiteral("src/f%1.cpp").arg(n)}}
                                     : QJsonObject{{"pattern", QStringLiteral("value%1").arg(n)}};
        const QJsonObject payload{{"tool_call_id", call}, {"tool", tool}, {"arguments", args},
                                  {"ok", true}};
        m.role = QStringLiteral("tool");
        m.content = QStringLiteral("result of %1").arg(call);
        m.extra = QJsonObject{{"tool", tool}, {"payload", payload}, {"tool_call_id", call}};
        break;
    }
    case 2:
        m.role = QStringLiteral("agent");
        m.content = answer(n);
        break;
    default:
        m.role = QStringLiteral("system");
        m.content = QStringLiteral("• Explored %1 files").arg(n % 9 + 1);
        break;
    }
    return m;
}

QString peerHtml(const ChatHistoryMessage &m)
{
    if (m.role == u"user")
        return QStringLiteral("<p align=\"right\">%1</p>")
            .arg(ChatTranscriptView::escapeHtml(m.extra.value("display").toString()));
    if (m.role == u"agent")
        return ChatTranscriptView::markdownToHtml(m.content, nullptr);
    if (m.role == u"tool")
        return QStringLiteral("<p><b>%1</b> %2</p>")
            .arg(m.extra.value("tool").toString(), ChatTranscriptView::escapeHtml(m.content));
    return QStringLiteral("<p><i>%1</i></p>").arg(ChatTranscriptView::escapeHtml(m.content));
}

struct Figures
{
    double beginMs = -1;
    double firstMs = -1;
    double totalMs = -1;
    double gapMs = -1;
};

// Runs the event loop until `done`, with a 16 ms probe timer; `firstShown` is asked after every
// pass and the first time it holds, `paint` paints the widget and the time is taken.
Figures measure(const std::function<void()> &begin, const std::function<bool()> &firstShown,
                const std::function<void()> &paint, const std::function<bool()> &done)
{
    Figures f;
    BenchSupport::GapProbe probe;
    QElapsedTimer clock;
    clock.start();
    probe.start();
    begin();
    f.beginMs = double(clock.nsecsElapsed()) / 1e6;
    // The gaps count from here: building the page is not part of its replay.
    probe.restart();
    const auto checkFirst = [&] {
        if (f.firstMs < 0 && firstShown()) {
            paint();
            f.firstMs = double(clock.nsecsElapsed()) / 1e6;
        }
    };
    checkFirst();
    // One pass at a time: with a time limit the call keeps handling events for that long while
    // batches keep coming, and the first batch would be seen only at the limit.
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        checkFirst();
    }
    paint();
    f.totalMs = double(clock.nsecsElapsed()) / 1e6;
    f.gapMs = probe.longestMs();
    if (f.firstMs < 0)
        f.firstMs = f.totalMs;
    return f;
}

void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

Figures pageReplay(const QString &conversationId, bool onePass)
{
    std::unique_ptr<ChatPage> page;
    std::unique_ptr<ChatPageTestAccess> a;
    Figures f = measure(
        [&] {
            page = std::make_unique<ChatPage>(chatServicesOfApp(), conversationId);
            a = std::make_unique<ChatPageTestAccess>(*page);
            page->resize(kWidth, kHeight);
            page->show();
            // Queued after the page's deferred set-up, which starts the replay: all of it is then
            // shown at once, as a start during the replay does.
            if (onePass)
                QTimer::singleShot(0, page.get(), [&] { a->completeHistoryReplay(); });
        },
        [&] { return a->transcript()->itemCount() > 0; }, [&] { page->repaint(); },
        [&] { return a->transcript()->itemCount() > 0 && !a->historyReplayPending(); });
    settle(100);
    return f;
}

Figures peerReplay(const QList<ChatHistoryMessage> &messages)
{
    QTextBrowser browser;
    browser.resize(kWidth, kHeight);
    browser.show();
    settle(50);
    qsizetype next = 0;
    bool first = false;
    QTimer batches;
    batches.setInterval(0);
    QObject::connect(&batches, &QTimer::timeout, [&] {
        for (int i = 0; i < kBatch && next < messages.size(); ++i, ++next)
            browser.append(peerHtml(messages.at(next)));
        first = true;
        if (next >= messages.size())
            batches.stop();
    });
    return measure([&] { batches.start(); }, [&] { return first; },
                   [&] { browser.viewport()->repaint(); },
                   [&] { return next >= messages.size(); });
}

QString num(double v)
{
    return QString::number(v, 'f', 1);
}

QString ratioOf(double ours, double peer)
{
    return peer > 0 ? QString::number(ours / peer, 'f', 2) : QStringLiteral("n/a");
}

void row(const QString &name, double ours, double peer, const QString &goal, bool met)
{
    BenchSupport::printGoalRow(name, num(ours), num(peer), ratioOf(ours, peer), goal, met, 44);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    if (!BenchSupport::isolateHome(home))
        return 1;
    QTemporaryDir settingsDir;
    QTemporaryDir workspace;
    UiTestKit::prepareEnvironment(settingsDir.path());
    std::unique_ptr<VorlixApp> app = UiTestKit::createApp(argc, argv);

    bool loaded = false;
    QObject::connect(app->agentSessions(), &AgentSessionService::sessionsLoadFinished,
                     [&loaded] { loaded = true; });
    app->workspaceService()->open(QDir(workspace.path()).canonicalPath());
    QElapsedTimer wait;
    wait.start();
    while (!loaded && wait.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!loaded) {
        std::fprintf(stderr, "bench_chat_replay: the workspace's conversations did not load\n");
        return 1;
    }

    QList<ChatHistoryMessage> messages;
    const QString id = app->agentSessions()->create(QStringLiteral("Replay bench"));
    for (int n = 0; n < kMessages; ++n) {
        messages.append(stored(n));
        app->agentSessions()->appendMessage(id, messages.last());
    }
    const int kept = int(app->agentSessions()->conversationStore()->messages(id).size());
    if (kept != kMessages) {
        std::fprintf(stderr, "bench_chat_replay: the store kept %d of %d messages\n", kept, kMessages);
        return 1;
    }

    // A first page warms the caches of fonts and style sheets for every run after it.
    pageReplay(id, false);

    const Figures ours = pageReplay(id, false);
    const Figures peer = peerReplay(messages);
    const Figures once = pageReplay(id, true);

    std::printf("%-44s %12s %12s %8s  %-28s %s\n", "case (800 messages)", "ours", "peer", "ratio",
                "goal", "");
    row("batched page / QTextBrowser: first batch ms", ours.firstMs, peer.firstMs,
        QStringLiteral("<= 100 ms"), ours.firstMs <= kGoalMs);
    row("batched page / QTextBrowser: total ms", ours.totalMs, peer.totalMs,
        QStringLiteral("printed"), true);
    row("batched page / QTextBrowser: longest gap ms", ours.gapMs, peer.gapMs,
        QStringLiteral("<= 100 ms"), ours.gapMs <= kGoalMs);
    row("page built / QTextBrowser built ms", ours.beginMs, peer.beginMs, QStringLiteral("printed"),
        true);
    row("batched page / one-pass page: first batch ms", ours.firstMs, once.firstMs,
        QStringLiteral("printed"), true);
    row("batched page / one-pass page: total ms", ours.totalMs, once.totalMs,
        QStringLiteral("printed"), true);
    row("batched page / one-pass page: longest gap ms", ours.gapMs, once.gapMs,
        QStringLiteral("printed"), true);
    app.reset();
    return 0;
}
