// Scenes of the chat page.

#include "support/ChatTestServices.h"
#include "UiScene.h"
#include "UiTestKit.h"

#include "agent/IdeContextStore.h"
#include "agent/PermissionEngine.h"
#include "app/VorlixApp.h"
#include "sessions/AgentSessionService.h"
#include "sessions/ChatHistoryMessage.h"
#include "settings/AppSettings.h"
#include "support/ChatPageTestAccess.h"
#include "ui/chat/ChatPage.h"
#include "workspace/AgentChangeLedger.h"
#include "workspace/WorkspaceService.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

namespace {

// A page on a conversation without messages: the empty pane with its chips over the composer.
QWidget *emptyChat(int width)
{
    // With an application the conversation is a real session; without one a fixed id is enough to
    // build the page. The scenes that call prepareTurns() have no such fallback.
    const QString id = VorlixApp::instance()
                           ? VorlixApp::instance()->agentSessions()->create(QStringLiteral("Empty chat"))
                           : QStringLiteral("empty-chat");
    // permissionCardScene() casts the returned widget back to ChatPage, so this function must keep
    // returning the page itself and not a wrapper around it.
    auto *page = new ChatPage(chatServicesOfApp(), id);
    page->resize(width, 760);
    return page;
}

// Turns run in this process as a user's would: a workspace open, signed in, and a cloud that
// takes each run and never answers, so a started turn stays running for the shot.
void prepareTurns()
{
    // The set-up runs once per process. Calling it again does not undo what a scene has since
    // changed in the settings, the session or the open workspace.
    static bool prepared = false;
    if (prepared)
        return;
    // Set before the work starts, because the wait at the end runs an event loop; a call arriving
    // from inside it returns at once.
    prepared = true;
    VorlixApp *app = VorlixApp::instance();
    // Static, so the port stays open as long as the process runs and a turn started by any scene
    // finds it there.
    static QTcpServer silentCloud;
    // No port is given, so the system picks a free one. The settings below can therefore be
    // written only after this call.
    silentCloud.listen(QHostAddress::LocalHost);
    QObject::connect(&silentCloud, &QTcpServer::newConnection, &silentCloud, [] {
        // Held open, unanswered, until the process ends.
        while (QTcpSocket *socket = silentCloud.nextPendingConnection())
            socket->setParent(&silentCloud);
    });
    AppSettings *settings = app->settings();
    // Switches on the custom base address that the next line points at the local server, so that
    // runs go there and get no reply.
    settings->setCustomApiBaseUrlEnabled(true);
    settings->setApiBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(silentCloud.serverPort()));
    // Made-up values: the server behind the base address never answers, so it never judges them
    // either.
    settings->setSession(QStringLiteral("harness-token"), QStringLiteral("harness-refresh"), 1,
                         QStringLiteral("user@example.com"), QStringLiteral("Harness User"));
    static QTemporaryDir root;
    // The spy is connected before the folder is opened, to be listening when the sessions are
    // loaded. wait() gives up after ten seconds and its result is not used, so a slow load delays
    // the scene but does not stop it.
    QSignalSpy loaded(app->agentSessions(), &AgentSessionService::sessionsLoadFinished);
    // The canonical path has symbolic links resolved, so later comparisons with the workspace root
    // are between equal forms.
    app->workspaceService()->open(QDir(root.path()).canonicalPath());
    loaded.wait(10000);
}

// Until the page has replayed its stored conversation (bounded).
void settleReplay(ChatPage *page)
{
    ChatPageTestAccess a(*page);
    const QDeadlineTimer deadline(10000);
    // Each round gives the worker threads up to 100 ms and then delivers what they posted to this
    // thread. Waiting for the first item as well covers the moment before the replay is marked as
    // pending. A conversation without messages would use up the full ten seconds, so call this
    // only where something is stored.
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
    // The item count is read once, here. Rows that arrive later do not hide the pane, so a replay
    // must be finished before this function is called.
    if (a.transcript()->itemCount() > 0)
        a.widget("emptyPane")->hide();
    page->show();
    // Runs the full two seconds with no early exit, which every scene that ends here pays for.
    const QDeadlineTimer deadline(2000);
    while (!deadline.hasExpired()) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QTest::qWait(20); // events in turn, without holding a core
    }
}

// Right after a start: the user's bubble, the busy state and Stop in place of Send.
QWidget *chatTurnBusy()
{
    // First of all, because the session and the page should be created with the workspace open and
    // the user signed in.
    prepareTurns();
    const QString id = VorlixApp::instance()->agentSessions()->create(QStringLiteral("Busy turn"));
    auto *page = new ChatPage(chatServicesOfApp(), id);
    page->resize(900, 640);
    ChatPageTestAccess a(*page);
    // Delivers the queued calls already posted to this page, and nothing else, so that its
    // deferred set-up is done before the scene reaches into it. Otherwise such a call could run
    // later and overwrite what the scene has set.
    QCoreApplication::sendPostedEvents(page, QEvent::MetaCall);
    // The text is passed twice, as the prompt and as the form shown in the bubble. As the server
    // stays silent, the turn is still running when settleRows() is through.
    a.startAgentTurn(QStringLiteral("Split the config parser into small functions and add tests."),
                     QStringLiteral("Split the config parser into small functions and add tests."),
                     true);
    settleRows(page);
    return page;
}

// Makes one stored message. The time and the model are fixed, so a replay looks the same on every
// run. The extra object carries what a role needs beyond its text, and the task id ties the
// messages of one turn together; it stays null where a scene has no use for it.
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
    // The messages are written before the page exists, because the page replays what it finds
    // stored under this id.
    const QString id = sessions->create(QStringLiteral("Stored chat"));
    sessions->appendMessage(
        id, stored(QStringLiteral("user"),
                   QStringLiteral("Context files:\n```cpp src/config/Loader.cpp\n// …\n```\n"
                                  "Why does the app crash without a config file?"),
                   QJsonObject{{"display", "Why does the app crash without a config file?"}},
                   QStringLiteral("history-task-1")));
    // A stored tool row has no separate start and finish: the arguments, the outcome and the data
    // sit together in one payload.
    const QJsonObject payload{{"tool_call_id", "call-1"},
                              {"tool", "Read"},
                              {"arguments", QJsonObject{{"path", "src/config/Loader.cpp"}}},
                              {"ok", true},
                              {"data", QJsonObject{{"content", "bool Loader::load() {…}"}}}};
    // The tool name and the call id appear both beside the payload and within it; keep the two
    // places equal when changing them.
    sessions->appendMessage(id, stored(QStringLiteral("tool"), QStringLiteral("bool Loader::load()"),
                                       QJsonObject{{"tool", "Read"}, {"payload", payload},
                                                   {"tool_call_id", "call-1"}}));
    sessions->appendMessage(id, stored(QStringLiteral("agent"), QString::fromUtf8(kAnswer)));
    sessions->appendMessage(id, stored(QStringLiteral("system"),
                                       QStringLiteral("• Explored 1 file")));
    auto *page = new ChatPage(chatServicesOfApp(), id);
    page->resize(900, 760);
    page->show();
    // Must come before settleRows(), which decides about the empty pane by looking at the number
    // of items at that moment.
    settleReplay(page);
    settleRows(page);
    return page;
}

} // namespace

// The same page at two widths, 1100 and 420 pixels, both 760 high.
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
    auto *page = new ChatPage(chatServicesOfApp(), id);
    page->resize(900, 640);
    ChatPageTestAccess a(*page);
    QCoreApplication::sendPostedEvents(page, QEvent::MetaCall);
    a.startAgentTurn(QStringLiteral("Where is the retry budget read?"),
                     QStringLiteral("Where is the retry budget read?"), true);
    // Twelve names, File0 to File11; their number is what the status can report as searched.
    QJsonArray files;
    for (int i = 0; i < 12; ++i)
        files.append(QStringLiteral("src/net/File%1.cpp").arg(i));
    // A search begins, ends with the twelve files and begins again. The last call has no matching
    // end, which leaves one search in progress.
    a.noteTurnActivity(QStringLiteral("Grep"), {}, false);
    a.noteTurnActivity(QStringLiteral("Grep"), QJsonObject{{"data", QJsonObject{{"files", files}}}}, true);
    a.noteTurnActivity(QStringLiteral("Grep"), {}, false);
    // Set by hand, as the activity is noted directly and not through bus events. The 1 stands for
    // the search that has not ended.
    a.pendingToolCalls() = 1;
    a.sawToolActivity() = true;
    // After the counters, so that the status is made from the state they describe.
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
    // Builds one entry in the form the store takes. The four entries below have one status each,
    // so all four looks appear in a single picture.
    const auto todo = [](const char *tid, const char *content, const char *status) {
        return QJsonObject{{"id", tid}, {"content", content}, {"status", status}};
    };
    // The list, the mode and the plan path are all stored under the conversation id before the
    // page is made, so its first look at the stores finds them.
    TodoStore::instance()->write(
        id,
        QJsonArray{todo("1", "Read the config loader", "completed"),
                   todo("2", "Split parsing into small functions", "in_progress"),
                   todo("3", "Add tests for a missing file", "pending"),
                   todo("4", "Rewrite the CLI flags", "cancelled")},
        false);
    AgentModeStore::instance()->setMode(id, QStringLiteral("plan"));
    // Only the path is recorded; the scene writes no plan file.
    AgentModeStore::instance()->setLatestPlanPath(id, QStringLiteral(".vorlix/plans/config-loader.md"));
    auto *page = new ChatPage(chatServicesOfApp(), id);
    // Tall enough for the whole list: the composer column gives the rest to the prompt.
    page->resize(900, 900);
    ChatPageTestAccess a(*page);
    QCoreApplication::sendPostedEvents(page, QEvent::MetaCall);
    // Opens the list before the refresh, which then draws it with its entries.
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
    auto *page = new ChatPage(chatServicesOfApp(), id);
    page->resize(900, 640);
    ChatPageTestAccess a(*page);
    QCoreApplication::sendPostedEvents(page, QEvent::MetaCall);
    // Adds the project folder in front for the absolute path and passes the short path along
    // beside it, both under the conversation id of this page. The page exists by now, so it can
    // hear of each change.
    const auto record = [&a](const QString &path, const QString &before, const QString &after,
                             bool created) {
        UiTestKit::recordAgentChange(a.conversationId(), QStringLiteral("/work/project/") + path,
                                     path, before, after, created);
    };
    // Counted by lines: b becomes B, then e and f are new, so three in and one out. The header
    // below loses two lines, and the new test file brings nine.
    record(QStringLiteral("src/config/Loader.cpp"), QStringLiteral("a\nb\nc\nd\n"),
           QStringLiteral("a\nB\nc\nd\ne\nf\n"), false);
    record(QStringLiteral("src/config/Loader.h"), QStringLiteral("x\ny\nz\n"), QStringLiteral("x\n"),
           false);
    record(QStringLiteral("tests/tst_loader.cpp"), QString(),
           QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9\n"), true);
    // The page redraws the strip as the ledger tells it of the changes.
    a.reviewExpanded() = true;
    // Aimed at the ledger and not at the page: it delivers the calls queued there. The expanded
    // flag is already set, so the redraw that follows uses the open form;
    // chatCardWriteWithReview() does this the other way round and needs a refresh of its own.
    QCoreApplication::sendPostedEvents(VorlixApp::instance()->changeLedger(), QEvent::MetaCall);
    settleRows(page);
    return page;
}

} // namespace

VORLIX_UI_SCENE("chat-working-status", [] { return chatWorkingStatus(); });
VORLIX_UI_SCENE("chat-strips", [] { return chatStrips(); });
VORLIX_UI_SCENE("chat-review-expanded", [] { return chatReviewExpanded(); });

// ---- The composer at three column widths, and the banner of a signed-out page. ----

#include "model/ModelCatalog.h"

#include <QPlainTextEdit>

namespace {

// A page whose composer column is `column` pixels wide, a specific model chosen with effort
// "xhigh", and one line typed. Not a top-level: the page takes exactly the width given.
QWidget *composerAt(int column)
{
    prepareTurns();
    VorlixApp *app = VorlixApp::instance();
    // Replaces the model list with a single entry. Its id must be the same in the three settings
    // below, which store the effort, the fast flag and the choice by that id.
    ModelCatalog::instance()->setModels(
        {{QStringLiteral("vorlix-agent-2.5"), QStringLiteral("Vorlix Agent"), QString(), QString()}});
    app->settings()->setModelEffort(QStringLiteral("vorlix-agent-2.5"), QStringLiteral("xhigh"));
    app->settings()->setModelFast(QStringLiteral("vorlix-agent-2.5"), false);
    app->settings()->setAiModel(QStringLiteral("vorlix-agent-2.5"));
    // Each test adds the two margins to the column and asks whether the page still falls in that
    // margin's range: 360 + 16 = 376 gives 8, 500 + 24 = 524 gives 12, and 900 gives 16. A column
    // of 383 still gets 8, since 399 is within the limit, while 384 gets 12. The limits must agree
    // with the ones the page uses, or the column comes out at another width.
    const int side = column + 16 <= 399 ? 8 : column + 24 <= 639 ? 12 : 16;
    // The three scenes thus get pages 376, 524 and 932 pixels wide.
    const int width = column + 2 * side;
    auto *host = new QWidget;
    host->resize(width, 520);
    auto *page = new ChatPage(chatServicesOfApp(), app->agentSessions()->create(QStringLiteral("Composer")), host);
    // The host has no layout, so nothing changes this geometry afterwards.
    page->setGeometry(0, 0, width, 520);
    ChatPageTestAccess a(*page);
    QCoreApplication::sendPostedEvents(page, QEvent::MetaCall);
    a.promptEdit()->setPlainText(QStringLiteral("Add a test for the config loader's missing-file path"));
    // Showing the host shows the page with it. The loop below stands in for settleRows(), which
    // works on a page directly and runs longer; with no messages here there is no empty pane to
    // hide.
    host->show();
    const QDeadlineTimer deadline(1000);
    while (!deadline.hasExpired()) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QTest::qWait(20); // events in turn, without holding a core
    }
    return host;
}

// Signed out: the banner over the transcript says why nothing can be sent.
QWidget *bannerSignedOut()
{
    prepareTurns();
    VorlixApp *app = VorlixApp::instance();
    // After prepareTurns(), which signs in on its first run, and before the page is made, so the
    // page finds no session from the start.
    app->settings()->clearSession();
    auto *page = new ChatPage(chatServicesOfApp(), app->agentSessions()->create(QStringLiteral("Signed out")));
    page->resize(720, 520);
    QCoreApplication::sendPostedEvents(page, QEvent::MetaCall);
    settleRows(page);
    return page;
}

} // namespace

// One width for each of the three margin cases in composerAt().
VORLIX_UI_SCENE("chat-composer-360", [] { return composerAt(360); });
VORLIX_UI_SCENE("chat-composer-500", [] { return composerAt(500); });
VORLIX_UI_SCENE("chat-composer-900", [] { return composerAt(900); });
VORLIX_UI_SCENE("chat-banner-signed-out", [] { return bannerSignedOut(); });

// A turn followed to its end, from events as the agent engine publishes them.
#include "sessions/TaskManager.h"
#include "support/TaskManagerTestAccess.h"
#include "workspace/PendingWritesStore.h"

#include <QFile>
#include <QPushButton>

namespace {

// Serves as the file on disk, as the result of the read and as the old side of the staged edit, so
// the three agree.
const char kLoaderBefore[] = "bool Loader::load()\n{\n    return parse(readConfig());\n}\n";
// Must equal the text above with its return line replaced by the edit's new lines in chatTurn();
// otherwise the staged file and the tool's arguments would tell of different changes.
const char kLoaderAfter[] =
    "bool Loader::load()\n{\n    const Config config = readConfig();\n    if (!config.isValid())\n"
    "        return false;\n    return parse(config);\n}\n";

// Sent as streamed text and again as the final result, so both ways of receiving the answer carry
// the same words.
const char kTurnAnswer[] = R"(The loader now checks the file before parsing it:

```cpp src/config/Loader.cpp
const Config config = readConfig();
if (!config.isValid())
    return false;
```

A missing config file now fails with `false` instead of a crash.)";

// Plays the part of the agent engine for one page: each call builds an event and hands it to the
// page at once, so the order of calls is the order the page sees. startTurnScene() fills in all
// three fields; without a page, send() has nothing to deliver to. The struct does not own the
// page, which the scene returns at its end.
struct TurnScene
{
    ChatPage *page = nullptr;
    QString taskId;
    // Folder of the open workspace, for scenes that put real files under the paths their events
    // name.
    QString root;

    // Wraps type and payload in an event. Leave out the task to speak for the running turn, or
    // pass one for an event that belongs elsewhere.
    void send(const QString &type, const QJsonObject &payload, const QString &task = QString())
    {
        BusEvent e;
        e.type = type;
        // Tests for null, not for empty: only the omitted argument falls back to the turn's own
        // id, and an empty but non-null string is passed on as it is.
        e.taskId = task.isNull() ? taskId : task;
        e.payload = payload;
        // A fixed moment in UTC, the same one that stored() gives its messages, so times in the
        // picture do not follow the clock.
        e.time = QDateTime::fromMSecsSinceEpoch(1772619630000, Qt::UTC);
        // Calls the handler directly instead of publishing on a bus, so the page has dealt with
        // the event when send() returns.
        ChatPageTestAccess(*page).onBusEvent(e);
    }
    void tokens(const QString &text) { send(QStringLiteral("agent.token"), {{"delta", text}}); }
    // Start and finish in one go, with the same id and arguments and always successful. A call
    // with something in between, like the staged edits or the streamed shell output, has to send
    // its events one by one.
    void tool(const QString &name, const QString &callId, const QJsonObject &arguments, const QJsonObject &data)
    {
        send(QStringLiteral("agent.tool_planned"),
             {{"tool", name}, {"tool_call_id", callId}, {"arguments", arguments}});
        send(QStringLiteral("agent.tool_finished"),
             {{"tool", name}, {"tool_call_id", callId}, {"arguments", arguments}, {"ok", true}, {"data", data}});
    }
};

// Starts a turn that stays open and returns what is needed to feed it. The page is left unshown;
// the scene adds its events first and calls settleRows() at the end.
TurnScene startTurnScene(const QString &title, const QString &prompt, int height)
{
    prepareTurns();
    VorlixApp *app = VorlixApp::instance();
    TurnScene scene;
    scene.root = app->workspaceService()->root();
    scene.page = new ChatPage(chatServicesOfApp(), app->agentSessions()->create(title));
    scene.page->resize(900, height);
    ChatPageTestAccess a(*scene.page);
    QCoreApplication::sendPostedEvents(scene.page, QEvent::MetaCall);
    // Filled in here because the turn is started directly. Both hold the same text, as this prompt
    // has no separate form for display.
    a.lastPrompt() = prompt;
    a.lastDisplay() = prompt;
    a.startAgentTurn(prompt, prompt, true);
    // The id exists only once the turn has started. Events are stamped with it so that they count
    // as part of this turn.
    scene.taskId = a.activeTaskId();
    return scene;
}

// A finished turn: reasoning, an explored cluster, a staged edit with its card and an answer
// with a code card, then the turn's summary lines.
QWidget *chatTurn()
{
    TurnScene s = startTurnScene(QStringLiteral("Finished turn"),
                                 QStringLiteral("Why does the app crash without a config file?"), 1240);
    // QFile does not create folders, so the path has to be there before the file is opened for
    // writing.
    QDir(s.root).mkpath(QStringLiteral("src/config"));
    const QString loader = s.root + QStringLiteral("/src/config/Loader.cpp");
    QFile file(loader);
    if (file.open(QIODevice::WriteOnly))
        file.write(kLoaderBefore);
    file.close();

    s.send(QStringLiteral("agent.thinking"),
           {{"delta", "The crash is likely in the loader: it parses whatever readConfig returns."}});
    // Two reads in a row with no text between them, which makes the explored cluster; the tokens
    // that follow come after it.
    s.tool(QStringLiteral("Read"), QStringLiteral("r1"), {{"path", "src/config/Loader.cpp"}},
           {{"content", kLoaderBefore}});
    s.tool(QStringLiteral("Read"), QStringLiteral("r2"), {{"path", "src/config/Config.h"}},
           {{"content", "struct Config { bool isValid() const; };"}});
    s.tokens(QStringLiteral("`readConfig()` returns an empty config when the file is missing; I'll guard it."));

    // Two staged edits: the loader and its header.
    const QString header = s.root + QStringLiteral("/src/config/Loader.h");
    QFile headerFile(header);
    if (headerFile.open(QIODevice::WriteOnly))
        headerFile.write("// Reads the config file.\nbool load();\n");
    headerFile.close();
    // Holds each edit in two forms: the whole file before and after for the store, and the
    // replaced piece for the tool's arguments. For both entries, putting the new piece in place of
    // the old one in the earlier text must give the later text.
    const struct {
        QString absolute;
        QString path;
        QString before;
        QString after;
        QString oldText;
        QString newText;
    } edits[] = {
        {loader, QStringLiteral("src/config/Loader.cpp"), QString::fromUtf8(kLoaderBefore),
         QString::fromUtf8(kLoaderAfter), QStringLiteral("    return parse(readConfig());\n"),
         QStringLiteral("    const Config config = readConfig();\n    if (!config.isValid())\n"
                        "        return false;\n    return parse(config);\n")},
        {header, QStringLiteral("src/config/Loader.h"),
         QStringLiteral("// Reads the config file.\nbool load();\n"),
         QStringLiteral("// Reads the config file; false when it is missing or invalid.\nbool load();\n"),
         QStringLiteral("// Reads the config file.\n"),
         QStringLiteral("// Reads the config file; false when it is missing or invalid.\n")},
    };
    int n = 0;
    for (const auto &edit : edits) {
        PendingWrite write;
        write.absolutePath = PendingWritesStore::norm(edit.absolute);
        write.path = edit.path;
        write.beforeText = edit.before;
        write.stagedText = edit.after;
        // Staged ahead of the events below, so the store already holds the write when the page
        // handles them.
        VorlixApp::instance()->pendingWrites()->stage(write);
        // Gives "e1" and "e2", apart from the "r1" and "r2" of the reads.
        const QString callId = QStringLiteral("e%1").arg(++n);
        const QJsonObject editArgs{{"path", edit.path}, {"old_string", edit.oldText}, {"new_string", edit.newText}};
        s.send(QStringLiteral("agent.tool_planned"),
               {{"tool", "StrReplace"}, {"tool_call_id", callId}, {"arguments", editArgs}});
        // Sent between plan and finish, since the file is staged while the tool runs. It passes
        // its own task argument in place of the turn's id.
        s.send(QStringLiteral("workspace.file_staged"),
               {{"path", write.path}, {"absolute_path", write.absolutePath}, {"before", write.beforeText},
                {"after", write.stagedText}, {"staged", true}},
               QStringLiteral(""));
        s.send(QStringLiteral("agent.tool_finished"),
               {{"tool", "StrReplace"}, {"tool_call_id", callId}, {"arguments", editArgs}, {"ok", true},
                {"data", QJsonObject{{"path", write.path}, {"replacements", 1}, {"staged", true}}}});
    }
    s.tokens(QString::fromUtf8(kTurnAnswer));
    // Ends the task in the manager and not with another send(), so the page learns of the end from
    // the task's own state. The answer has to be streamed before this point.
    TaskManagerTestAccess::finishAgent(*VorlixApp::instance()->taskManager(), s.taskId, true,
                                       {{"final", QString::fromUtf8(kTurnAnswer)}}, QString());
    settleRows(s.page);
    return s.page;
}

// A failed turn: its text so far, a shell row, the error row with Retry, and Continue.
QWidget *chatTurnError()
{
    TurnScene s = startTurnScene(QStringLiteral("Failed turn"), QStringLiteral("Run the tests and fix what fails."), 760);
    s.send(QStringLiteral("agent.thinking"), {{"delta", "Run the suite first."}});
    s.tokens(QStringLiteral("Running the test suite."));
    // One object for both events of the call, so start and finish show the same command.
    const QJsonObject args{{"command", "ctest --output-on-failure"}};
    s.send(QStringLiteral("agent.tool_planned"), {{"tool", "Shell"}, {"tool_call_id", "sh1"}, {"arguments", args}});
    // Output that arrives while the command runs. It names the agent's task in its payload and not
    // the call, so it has to lie between the plan and the finish of "sh1".
    s.send(QStringLiteral("agent.shell_stream"),
           {{"agent_task_id", s.taskId}, {"chunk", "Test project /work/build\n    Start 1: tst_calc\n"}});
    // "ok" is true although the tests fail: the tool did its work, and the failure shows only in
    // the exit code 8 and the output.
    s.send(QStringLiteral("agent.tool_finished"),
           {{"tool", "Shell"}, {"tool_call_id", "sh1"}, {"arguments", args}, {"ok", true},
            {"data", QJsonObject{{"exit_code", 8}, {"stdout", "1/1 Test #1: tst_calc ...***Failed\n"}}}});
    s.tokens(QStringLiteral("One test fails; looking at why"));
    ChatPageTestAccess a(*s.page);
    a.autoRetryCount() = 1; // the automatic retry was spent already
    // The retry count has to be set before this call. The end of the task is when the page decides
    // between another try and the error row.
    TaskManagerTestAccess::finishAgent(*VorlixApp::instance()->taskManager(), s.taskId, false,
                                       {{"error_code", "rate_limited"}}, QStringLiteral("429 Too Many Requests"));
    // The page chrome (which shows Continue when a resume is offered) is not built yet.
    if (a.canResume())
        a.widget("continueButton")->show();
    settleRows(s.page);
    return s.page;
}

} // namespace

VORLIX_UI_SCENE("chat-turn", [] { return chatTurn(); });
VORLIX_UI_SCENE("chat-turn-error", [] { return chatTurnError(); });

// The permission card: a page whose agent waits for the user's answer.
namespace {

// Common base of the card scenes: an empty page 760 wide with one request put on it. The context
// object decides what the card has to say, and the height is open to the caller because cards
// differ in length.
QWidget *permissionCardScene(const QString &title, const QString &permission, const QString &tool,
                             const QJsonObject &context, int height = 620)
{
    // The cast holds because emptyChat() creates a ChatPage and returns it as a QWidget.
    auto *page = static_cast<ChatPage *>(emptyChat(760));
    page->resize(760, height);
    PermissionAsk ask;
    // Used only when the engine gives no id. A request known to the engine takes over its id
    // below, so the card and the engine speak of the same one.
    ask.askId = QStringLiteral("scene-") + title;
    ask.permission = permission;
    ask.taskId = QStringLiteral("scene-task");
    ask.tool = tool;
    ask.context = context;
    if (PermissionEngine *engine = VorlixApp::instance() ? VorlixApp::instance()->permissionEngine() : nullptr) {
        const QString id = engine->requestAsk(permission, ask.taskId, tool, context);
        if (!id.isEmpty())
            ask.askId = id;
    }
    // Given to the page directly, so the card is there without waiting for a signal from the
    // engine.
    page->presentPermissionAsk(ask);
    return page;
}

// The command is only text in the request; the scene does not run it. The reason for the block
// stands beside the arguments, not inside them.
QWidget *chatCardShell()
{
    return permissionCardScene(
        QStringLiteral("shell"), QStringLiteral("terminal.execute"), QStringLiteral("Shell"),
        {{"interaction", "smart_mode"},
         {"smart_mode_block_reason", "\"rm\" is not on the smart allowlist"},
         {"arguments", QJsonObject{{"command", "rm -rf build/ && cmake -S . -B build"},
                                   {"description", "Rebuild from a clean build folder"}}}});
}

QWidget *chatCardQuestion()
{
    // Makes ids from the question's name and the position, such as "scope0" to "scope2", so equal
    // positions in two questions still have different ids.
    const auto options = [](const QString &q, const QStringList &labels) {
        QJsonArray out;
        for (int i = 0; i < labels.size(); ++i)
            out.append(QJsonObject{{"id", q + QString::number(i)}, {"label", labels.at(i)}});
        return out;
    };
    const QJsonArray questions{
        QJsonObject{{"id", "scope"}, {"prompt", "Which part should the refactor cover?"},
                    {"options", options("scope", {"Only the parser", "Parser and lexer", "The whole front end"})}},
        QJsonObject{{"id", "tests"}, {"prompt", "How should the tests change?"},
                    {"options", options("tests", {"Keep them as they are", "Update the broken ones",
                                                  "Rewrite them as data tables"})}},
    };
    QWidget *page = permissionCardScene(QStringLiteral("question"), QStringLiteral("agent.ask_question"),
                                        QStringLiteral("AskQuestion"),
                                        {{"title", "Before I start"}, {"questions", questions}}, 760);
    // Looked up by object name after the card has been presented, as the blocks do not exist
    // before that.
    const auto blocks = page->findChildren<QWidget *>(QStringLiteral("askQuestionBlock"));
    if (blocks.size() > 1) {
        const auto radios = blocks.at(1)->findChildren<QRadioButton *>(QStringLiteral("askQuestionOption"));
        // Picks the third choice of the second question and leaves the first untouched, so one
        // picture holds an answered and an open question. With fewer blocks or choices the card
        // stays as it was built.
        if (radios.size() > 2)
            radios.at(2)->setChecked(true);
    }
    return page;
}

// The request names the plan only by its path; the scene neither writes nor reads such a file.
QWidget *chatCardPlan()
{
    return permissionCardScene(QStringLiteral("plan"), QStringLiteral("agent.plan_confirm"),
                               QStringLiteral("CreatePlan"),
                               {{"interaction", "plan_confirm"},
                                {"path", "/home/user/project/.vorlix/plans/split-the-parser.md"}});
}

// Here the address and the description lie at the top of the context, where the shell and write
// cards put theirs under "arguments".
QWidget *chatCardNetwork()
{
    return permissionCardScene(QStringLiteral("network"), QStringLiteral("network.access"),
                               QStringLiteral("WebFetch"),
                               {{"url", "https://docs.example.com/api/v2/reference"},
                                {"description", "Read the API reference for the new endpoint"}});
}

// A write waiting for approval while eight changed files are listed, in a short page.
QWidget *chatCardWriteWithReview()
{
    QWidget *page = permissionCardScene(
        QStringLiteral("write"), QStringLiteral("fs.write"), QStringLiteral("StrReplace"),
        {{"arguments", QJsonObject{{"path", "/home/user/project/tool.py"},
                                   {"old_string", "def run(args):\n    return main(args)\n"},
                                   {"new_string", "def run(args, verbose=False):\n    if verbose:\n"
                                                  "        print(args)\n    return main(args)\n"}}}},
        700);
    ChatPageTestAccess a(*static_cast<ChatPage *>(page));
    // Eight files with one added line each. They are recorded under the id of this page's
    // conversation, which is how they come to be listed here.
    for (int i = 0; i < 8; ++i) {
        const QString path = QStringLiteral("src/module%1.py").arg(i);
        UiTestKit::recordAgentChange(a.conversationId(), QStringLiteral("/home/user/project/") + path,
                                     path, QStringLiteral("a\n"), QStringLiteral("a\nb\n"));
    }
    QCoreApplication::sendPostedEvents(VorlixApp::instance()->changeLedger(), QEvent::MetaCall);
    a.reviewExpanded() = true;
    // Needed since the ledger's queued calls were delivered before the strip was set to open; this
    // draws it again in the open form.
    a.refreshReviewStrip();
    settleRows(static_cast<ChatPage *>(page));
    return page;
}

} // namespace

VORLIX_UI_SCENE("chat-card-write-review", [] { return chatCardWriteWithReview(); });
VORLIX_UI_SCENE("chat-card-shell", [] { return chatCardShell(); });
VORLIX_UI_SCENE("chat-card-question", [] { return chatCardQuestion(); });
VORLIX_UI_SCENE("chat-card-plan", [] { return chatCardPlan(); });
VORLIX_UI_SCENE("chat-card-network", [] { return chatCardNetwork(); });

// Rewinding a conversation and the files a turn wrote.
#include "UiTestKit.h"

namespace {

// Right after the first message was edited and sent again: the later turn is gone and the
// edited message runs as a new turn.
QWidget *chatEditResend()
{
    prepareTurns();
    AgentSessionService *sessions = VorlixApp::instance()->agentSessions();
    const QString id = sessions->create(QStringLiteral("Edited chat"));
    // Two turns of two messages each, held together by their task ids. The resend below names
    // "edit-task-1", so the second turn has to come after it in the store.
    sessions->appendMessage(id, stored(QStringLiteral("user"), QStringLiteral("Add a --verbose flag to the CLI."),
                                       QJsonObject(), QStringLiteral("edit-task-1")));
    sessions->appendMessage(id, stored(QStringLiteral("agent"),
                                       QStringLiteral("Added `--verbose` to the option parser."),
                                       QJsonObject(), QStringLiteral("edit-task-1")));
    sessions->appendMessage(id, stored(QStringLiteral("user"), QStringLiteral("Document it in the README."),
                                       QJsonObject(), QStringLiteral("edit-task-2")));
    sessions->appendMessage(id, stored(QStringLiteral("agent"), QStringLiteral("The README lists the flag now."),
                                       QJsonObject(), QStringLiteral("edit-task-2")));
    auto *page = new ChatPage(chatServicesOfApp(), id);
    page->resize(900, 640);
    page->show();
    // The message to be edited must be on the page first, so the replay has to be complete.
    settleReplay(page);
    UiTestKit kit;
    // Arranged before the edit, because a message box holds up the code that opens it: once the
    // question is showing, the next line would not be reached to answer it.
    kit.answerNextMessageBox(QMessageBox::Yes);
    // The message is found by its task id and not by its place. Everything from it onward gives
    // way, and the new text runs against the silent server, so the new turn is still going in the
    // picture.
    ChatPageTestAccess(*page).editUserMessageAndResend(
        QStringLiteral("edit-task-1"), QStringLiteral("Add a --quiet flag that hides the progress output."));
    settleRows(page);
    return page;
}

// A turn that wrote a canvas file: its summary line, the file opened beside the editor.
QWidget *chatCanvasReady()
{
    TurnScene s = startTurnScene(QStringLiteral("Canvas turn"), QStringLiteral("Sketch the release board."), 520);
    // Written into the workspace root under the same relative name as in the tool event, so the
    // path in the event leads to a real file.
    QFile file(QDir(s.root).filePath(QStringLiteral("board.canvas.tsx")));
    if (file.open(QIODevice::WriteOnly))
        file.write("export default function Board() { return null; }\n");
    file.close();
    s.tool(QStringLiteral("Write"), QStringLiteral("w1"),
           {{"path", "board.canvas.tsx"}, {"content", "export default function Board() { return null; }\n"}},
           {{"path", "board.canvas.tsx"}, {"bytes_written", 50}});
    s.tokens(QStringLiteral("The board is ready beside the editor."));
    // The summary line belongs to a finished turn, so the task is ended before the rows are
    // settled.
    TaskManagerTestAccess::finishAgent(*VorlixApp::instance()->taskManager(), s.taskId, true,
                                       {{"final", "The board is ready beside the editor."}}, QString());
    settleRows(s.page);
    return s.page;
}

} // namespace

VORLIX_UI_SCENE("chat-edit-resend", [] { return chatEditResend(); });
VORLIX_UI_SCENE("chat-canvas-ready", [] { return chatCanvasReady(); });

// Follow-ups, attachments and the empty pane's chips.
namespace {

// Three follow-ups waiting, the second loaded into the composer with its actions shown.
QWidget *chatQueueEditing()
{
    prepareTurns();
    auto *page = new ChatPage(chatServicesOfApp(), VorlixApp::instance()->agentSessions()->create(QStringLiteral("Queue")));
    page->resize(720, 560);
    ChatPageTestAccess a(*page);
    QCoreApplication::sendPostedEvents(page, QEvent::MetaCall);
    a.enqueueFollowUp(QStringLiteral("Then run the unit tests and fix what fails"), QString(), false);
    a.enqueueFollowUp(QStringLiteral("Also update the changelog entry"), QString(), false);
    a.enqueueFollowUp(QStringLiteral("Finally commit with a short message"), QString(), false);
    // Positions count from 0, so 1 is the changelog entry, the middle one of the three.
    a.beginEditQueuedAt(1);
    settleRows(page);
    return page;
}

// Three pills wrapping in a 360-pixel column.
QWidget *chatAttachments()
{
    prepareTurns();
    VorlixApp *app = VorlixApp::instance();
    auto *page = new ChatPage(chatServicesOfApp(), app->agentSessions()->create(QStringLiteral("Attachments")));
    // Here 360 is the width of the whole page, unlike in composerAt(), where the number is the
    // column without its margins.
    page->resize(360, 560);
    QCoreApplication::sendPostedEvents(page, QEvent::MetaCall);
    // The names are relative and the scene creates no such files; the pills need nothing but the
    // names.
    for (const char *name : {"src/checkout/PaymentController.ts", "src/checkout/cart_summary.tsx",
                             "docs/architecture-overview.md"})
        page->attachFile(QString::fromLatin1(name));
    settleRows(page);
    return page;
}

// Workspace "shop" with src/cart.ts focused: the chips speak of both.
QWidget *chatEmptyChips()
{
    prepareTurns();
    VorlixApp *app = VorlixApp::instance();
    // Static, so every call in this process gets the same folder. Otherwise the comparison with
    // the open root below could never match.
    static QTemporaryDir base;
    const QString shop = QDir(base.path()).canonicalPath() + QStringLiteral("/shop");
    // The folder must exist before it is opened as a workspace. mkpath() also succeeds when it is
    // there already, so repeated calls do no harm.
    QDir().mkpath(shop + QStringLiteral("/src"));
    // Each theme's picture after the first finds the folder open already.
    if (app->workspaceService()->root() != shop) {
        // Takes the place of the workspace opened by prepareTurns(), which remains replaced for
        // the rest of the process. The session below is created after this load.
        QSignalSpy loaded(app->agentSessions(), &AgentSessionService::sessionsLoadFinished);
        app->workspaceService()->open(shop);
        loaded.wait(10000);
    }
    // Only the path is announced; the file itself is not created.
    IdeContextStore::instance()->setCurrentFile(shop + QStringLiteral("/src/cart.ts"), 1);
    auto *page = new ChatPage(chatServicesOfApp(), app->agentSessions()->create(QStringLiteral("Shop")));
    page->resize(720, 560);
    ChatPageTestAccess a(*page);
    QCoreApplication::sendPostedEvents(page, QEvent::MetaCall);
    // Asks for the chips again once workspace and file are both known, whatever the page showed
    // when it was made.
    a.refreshEmptyState();
    settleRows(page);
    return page;
}

} // namespace

VORLIX_UI_SCENE("chat-queue-editing", [] { return chatQueueEditing(); });
VORLIX_UI_SCENE("chat-attachments", [] { return chatAttachments(); });
VORLIX_UI_SCENE("chat-empty-chips", [] { return chatEmptyChips(); });
