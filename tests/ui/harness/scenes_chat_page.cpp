// Scenes of the chat page.

#include "UiScene.h"

#include "app/VorlixApp.h"
#include "sessions/AgentSessionService.h"
#include "sessions/ChatHistoryMessage.h"
#include "settings/AppSettings.h"
#include "support/ChatPageTestAccess.h"
#include "ui/chat/ChatPage.h"
#include "workspace/WorkspaceService.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThreadPool>

namespace {

// A page on a conversation without messages: the empty pane with its chips over the composer.
QWidget *emptyChat(int width)
{
    const QString id = VorlixApp::instance()
                           ? VorlixApp::instance()->agentSessions()->create(QStringLiteral("Empty chat"))
                           : QStringLiteral("empty-chat");
    auto *page = new ChatPage(id);
    page->resize(width, 760);
    return page;
}

// Turns run in this process as a user's would: a workspace open, signed in, and a cloud that
// takes each run and never answers, so a started turn stays running for the shot.
void prepareTurns()
{
    static bool prepared = false;
    if (prepared)
        return;
    prepared = true;
    VorlixApp *app = VorlixApp::instance();
    static QTcpServer silentCloud;
    silentCloud.listen(QHostAddress::LocalHost);
    QObject::connect(&silentCloud, &QTcpServer::newConnection, &silentCloud, [] {
        // Held open, unanswered, until the process ends.
        while (QTcpSocket *socket = silentCloud.nextPendingConnection())
            socket->setParent(&silentCloud);
    });
    AppSettings *settings = app->settings();
    settings->setCustomApiBaseUrlEnabled(true);
    settings->setApiBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(silentCloud.serverPort()));
    settings->setSession(QStringLiteral("harness-token"), QStringLiteral("harness-refresh"), 1,
                         QStringLiteral("user@example.com"), QStringLiteral("Harness User"));
    static QTemporaryDir root;
    QSignalSpy loaded(app->agentSessions(), &AgentSessionService::sessionsLoadFinished);
    app->workspaceService()->open(QDir(root.path()).canonicalPath());
    loaded.wait(10000);
}

// Until the page has replayed its stored conversation (bounded).
void settleReplay(ChatPage *page)
{
    ChatPageTestAccess a(*page);
    const QDeadlineTimer deadline(10000);
    do {
        QThreadPool::globalInstance()->waitForDone(100);
        QCoreApplication::processEvents();
    } while ((a.historyReplayPending() || a.transcript()->itemCount() == 0) && !deadline.hasExpired());
}

// Shown once, so the transcript fits its rows to their heights before the shot. The empty
// pane's switch is not built yet: the scene hides the pane over a transcript with messages.
void settleRows(ChatPage *page)
{
    ChatPageTestAccess a(*page);
    if (a.transcript()->itemCount() > 0)
        a.widget("emptyPane")->hide();
    page->show();
    const QDeadlineTimer deadline(2000);
    while (!deadline.hasExpired()) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// Right after a start: the user's bubble, the busy state and Stop in place of Send.
QWidget *chatTurnBusy()
{
    prepareTurns();
    const QString id = VorlixApp::instance()->agentSessions()->create(QStringLiteral("Busy turn"));
    auto *page = new ChatPage(id);
    page->resize(900, 640);
    ChatPageTestAccess a(*page);
    QCoreApplication::sendPostedEvents(page, QEvent::MetaCall);
    a.startAgentTurn(QStringLiteral("Split the config parser into small functions and add tests."),
                     QStringLiteral("Split the config parser into small functions and add tests."),
                     true);
    settleRows(page);
    return page;
}

ChatHistoryMessage stored(const QString &role, const QString &content,
                          const QJsonObject &extra = QJsonObject(), const QString &taskId = QString())
{
    ChatHistoryMessage m;
    m.role = role;
    m.content = content;
    m.ts = QStringLiteral("2026-03-04T10:20:30.000Z");
    m.model = QStringLiteral("auto");
    m.taskId = taskId;
    m.extra = extra;
    return m;
}

const char kAnswer[] = R"(The guard belongs where the file is read, before anything uses it:

```cpp src/config/Loader.cpp
if (!config.isValid()) {
    return Result::failure("config missing");
}
```

With it, a missing file fails with a clear message instead of a crash.)";

// A conversation as the page replays it: a user message shown by its display text, a tool
// row, an answer with a code block and a system line.
QWidget *chatHistory()
{
    prepareTurns();
    AgentSessionService *sessions = VorlixApp::instance()->agentSessions();
    const QString id = sessions->create(QStringLiteral("Stored chat"));
    sessions->appendMessage(
        id, stored(QStringLiteral("user"),
                   QStringLiteral("Context files:\n```cpp src/config/Loader.cpp\n// …\n```\n"
                                  "Why does the app crash without a config file?"),
                   QJsonObject{{"display", "Why does the app crash without a config file?"}},
                   QStringLiteral("history-task-1")));
    const QJsonObject payload{{"tool_call_id", "call-1"},
                              {"tool", "Read"},
                              {"arguments", QJsonObject{{"path", "src/config/Loader.cpp"}}},
                              {"ok", true},
                              {"data", QJsonObject{{"content", "bool Loader::load() {…}"}}}};
    sessions->appendMessage(id, stored(QStringLiteral("tool"), QStringLiteral("bool Loader::load()"),
                                       QJsonObject{{"tool", "Read"}, {"payload", payload},
                                                   {"tool_call_id", "call-1"}}));
    sessions->appendMessage(id, stored(QStringLiteral("agent"), QString::fromUtf8(kAnswer)));
    sessions->appendMessage(id, stored(QStringLiteral("system"),
                                       QStringLiteral("• Explored 1 file")));
    auto *page = new ChatPage(id);
    page->resize(900, 760);
    page->show();
    settleReplay(page);
    settleRows(page);
    return page;
}

} // namespace

VORLIX_UI_SCENE("chat-empty", [] { return emptyChat(1100); });
VORLIX_UI_SCENE("chat-empty-narrow", [] { return emptyChat(420); });
VORLIX_UI_SCENE("chat-turn-busy", [] { return chatTurnBusy(); });
VORLIX_UI_SCENE("chat-history", [] { return chatHistory(); });

// What the running agent does and changes: its working status, the todo and plan strips, and
// the review strip.
#include "agent/AgentModeStore.h"
#include "agent/TodoStore.h"

namespace {

// A turn that has searched twelve files and is searching again.
QWidget *chatWorkingStatus()
{
    prepareTurns();
    const QString id = VorlixApp::instance()->agentSessions()->create(QStringLiteral("Working turn"));
    auto *page = new ChatPage(id);
    page->resize(900, 640);
    ChatPageTestAccess a(*page);
    QCoreApplication::sendPostedEvents(page, QEvent::MetaCall);
    a.startAgentTurn(QStringLiteral("Where is the retry budget read?"),
                     QStringLiteral("Where is the retry budget read?"), true);
    QJsonArray files;
    for (int i = 0; i < 12; ++i)
        files.append(QStringLiteral("src/net/File%1.cpp").arg(i));
    a.noteTurnActivity(QStringLiteral("Grep"), {}, false);
    a.noteTurnActivity(QStringLiteral("Grep"), QJsonObject{{"data", QJsonObject{{"files", files}}}}, true);
    a.noteTurnActivity(QStringLiteral("Grep"), {}, false);
    a.pendingToolCalls() = 1;
    a.sawToolActivity() = true;
    a.showWorkingStatus();
    settleRows(page);
    return page;
}

// The todo list open with each status, and a plan waiting for Build.
QWidget *chatStrips()
{
    const QString id = VorlixApp::instance()
                           ? VorlixApp::instance()->agentSessions()->create(QStringLiteral("Plan chat"))
                           : QStringLiteral("plan-chat");
    const auto todo = [](const char *tid, const char *content, const char *status) {
        return QJsonObject{{"id", tid}, {"content", content}, {"status", status}};
    };
    TodoStore::instance()->write(
        id,
        QJsonArray{todo("1", "Read the config loader", "completed"),
                   todo("2", "Split parsing into small functions", "in_progress"),
                   todo("3", "Add tests for a missing file", "pending"),
                   todo("4", "Rewrite the CLI flags", "cancelled")},
        false);
    AgentModeStore::instance()->setMode(id, QStringLiteral("plan"));
    AgentModeStore::instance()->setLatestPlanPath(id, QStringLiteral(".vorlix/plans/config-loader.md"));
    auto *page = new ChatPage(id);
    // Tall enough for the whole list: the composer column gives the rest to the prompt.
    page->resize(900, 900);
    ChatPageTestAccess a(*page);
    QCoreApplication::sendPostedEvents(page, QEvent::MetaCall);
    a.todosExpanded() = true;
    a.refreshTodoPanel();
    a.refreshPlanPanel();
    settleRows(page);
    return page;
}

// Three changed files listed one per row, one of them new.
QWidget *chatReviewExpanded()
{
    const QString id = VorlixApp::instance()
                           ? VorlixApp::instance()->agentSessions()->create(QStringLiteral("Review chat"))
                           : QStringLiteral("review-chat");
    auto *page = new ChatPage(id);
    page->resize(900, 640);
    ChatPageTestAccess a(*page);
    QCoreApplication::sendPostedEvents(page, QEvent::MetaCall);
    const auto record = [](const QString &path, const QString &before, const QString &after,
                           bool created) {
        FileChangeRecord r;
        r.id = QStringLiteral("1-") + path;
        r.path = path;
        r.absolutePath = QStringLiteral("/work/project/") + path;
        r.before = before;
        r.after = after;
        r.created = created;
        return r;
    };
    a.upsertReviewChange(record(QStringLiteral("src/config/Loader.cpp"),
                                QStringLiteral("a\nb\nc\nd\n"), QStringLiteral("a\nB\nc\nd\ne\nf\n"), false));
    a.upsertReviewChange(record(QStringLiteral("src/config/Loader.h"), QStringLiteral("x\ny\nz\n"),
                                QStringLiteral("x\n"), false));
    a.upsertReviewChange(record(QStringLiteral("tests/tst_loader.cpp"), QString(),
                                QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9\n"), true));
    a.reviewExpanded() = true;
    a.refreshReviewStrip();
    settleRows(page);
    return page;
}

} // namespace

VORLIX_UI_SCENE("chat-working-status", [] { return chatWorkingStatus(); });
VORLIX_UI_SCENE("chat-strips", [] { return chatStrips(); });
VORLIX_UI_SCENE("chat-review-expanded", [] { return chatReviewExpanded(); });
