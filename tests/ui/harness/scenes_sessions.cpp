// Scenes of the agent list in the side bar: every date group with running, unread and
// hidden rows behind a meta line and the archived toggle; the list with nothing in it; and
// the hover card of a running conversation with tool calls beside its row.

#include "SceneDocuments.h"
#include "UiScene.h"

#include "app/VorlixApp.h"
#include "sessions/AgentSessionService.h"
#include "settings/AppSettings.h"
#include "ui/sessions/AgentListWidget.h"
#include "ui/sessions/AgentPreviewPopup.h"
#include "ui/workbench/SidePanel.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>

namespace {

// Fills the app's shared agent session service with made-up conversations and returns widgets that
// show them. A scene first empties the service, then adds records, sets running and unread marks
// on it, and builds the side panel last, so the panel starts from finished data. Open tabs and the
// viewed conversation are set on the list widget afterwards, because that widget only exists once
// the panel does. The hover card scene goes one step further: it turns the popup into a picture
// and places it beside its row through a queued call.
AgentSessionService *sessions()
{
    return VorlixApp::instance()->agentSessions();
}

// Each theme builds the scene again: start from an empty store every time, once the
// load that follows start-up has replaced the store.
void clearSessions()
{
    // Events run for the reload delay plus 20 ms before isLoading() is asked. Asked at once, it
    // could answer false only because the delayed load had not begun, and that load would then
    // replace the seeded records.
    QDeadlineTimer settle(AgentSessionService::kReloadDelayMs + 20);
    while (!settle.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The wait ends after ten seconds even if the load is still going, so a stuck load cannot hang
    // the run.
    const QDeadlineTimer deadline(10000);
    while (sessions()->isLoading() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Task bindings go first, while the conversations they belong to still exist.
    for (const QString &id : sessions()->runningConversationIds())
        sessions()->clearTask(id);
    for (const ConversationRecord &record : sessions()->sessions())
        sessions()->remove(record.id);
}

struct Chat
{
    QString title;
    // Age counted back from now; fractions are allowed, so 0.01 is about 14 minutes.
    double daysAgo = 0;
    bool pinned = false;
    bool archived = false;
    // Role and text of each message, oldest first. The roles used here are user, agent and tool.
    QList<QPair<QString, QString>> messages;
};

// Creates the conversation through the service, then writes age, flags and messages straight into
// the store's record. The scenes call it before they build a panel, so no list has to notice these
// direct writes.
QString addChat(const Chat &chat)
{
    const QString id = sessions()->create(chat.title);
    ConversationRecord *record = sessions()->conversationStore()->conversation(id);
    // A day has 86,400,000 ms, so 4.5 days become an offset of -388,800,000 ms. The sum is made in
    // UTC and stored as ISO text with milliseconds.
    record->updatedAt = QDateTime::currentDateTimeUtc()
                            .addMSecs(qint64(-chat.daysAgo * 86400000.0))
                            .toString(Qt::ISODateWithMs);
    record->pinned = chat.pinned;
    record->archived = chat.archived;
    for (const auto &[role, content] : chat.messages) {
        ChatHistoryMessage message;
        message.role = role;
        message.content = content;
        record->messages.append(message);
    }
    return id;
}

// The panel comes back without a parent, so the caller must return it as the scene or put it into
// one.
SidePanel *agentsPanel()
{
    auto *panel = new SidePanel(VorlixApp::instance()->windowServices(), sceneDocuments());
    panel->setActivity(AppSettings::Agents);
    panel->resize(320, 640);
    return panel;
}

QFrame *rowOf(AgentListWidget *list, const QString &id)
{
    // Rows are recognised by their sessionId property. A frame without it reads as an empty
    // string, so the id passed in must not be empty. The result is null when no row carries the
    // id.
    for (QFrame *frame : list->findChildren<QFrame *>()) {
        if (frame->property("sessionId").toString() == id)
            return frame;
    }
    return nullptr;
}

// Ids that seedList() hands on to agentList(), which needs them once the list widget exists.
struct Seeded
{
    QString running;
    QStringList open;
};

Seeded seedList()
{
    clearSessions();
    Seeded seeded;
    const QString pinned = addChat({QStringLiteral("Release checklist"), 4, true, false,
                                    {{"user", "List what is left before the 2.4 release"},
                                     {"agent", "Three items remain: the changelog, the Persian texts and the installer."}}});
    seeded.running = addChat({QStringLiteral("Fix the flaky parser test"), 0.01, false, false,
                              {{"user", "The parser test fails one run in ten, find out why"},
                               {"agent", "Running the test in a loop with a fixed seed…"}}});
    const QString unread = addChat({QStringLiteral("Tidy the build scripts"), 0.05, false, false,
                                    {{"user", "Remove the unused targets from the build"},
                                     {"agent", "Removed four targets; the build still passes."}}});
    // The ages 1, 4.5 and 45 days spread these rows over different date groups. The last of them
    // has no messages at all.
    addChat({QStringLiteral("Review the SSH tunnel"), 1, false, false,
             {{"user", "Review the tunnel code for leaks"}, {"agent", "Two sockets are never closed on error."}}});
    addChat({QStringLiteral("Profile the indexer"), 4.5, false, false, {{"user", "Why is indexing slow on big repos?"}}});
    addChat({QStringLiteral("Draft the release notes"), 45, false, false, {}});
    // The fourth value marks these two as archived, which puts them behind the toggle.
    addChat({QStringLiteral("Old spike"), 2, false, true, {{"user", "Try the other diff algorithm"}}});
    addChat({QStringLiteral("Migrate settings"), 60, false, true, {{"user", "Move the old keys"}}});
    // No conversation counts as viewed while the unread mark is set below.
    sessions()->setViewingId(QString());
    // The bound task is what makes the conversation running; clearSessions() undoes it for the
    // next scene.
    sessions()->bindTask(seeded.running, QStringLiteral("scene-task"));
    sessions()->markUnread(unread);
    seeded.open = {pinned, seeded.running, unread};
    return seeded;
}

QWidget *agentList()
{
    const Seeded seeded = seedList();
    SidePanel *panel = agentsPanel();
    AgentListWidget *list = panel->agents();
    for (const QString &id : seeded.open)
        list->setTabOpen(id, true);
    list->setViewingSession(seeded.running);
    return panel;
}

QWidget *agentListEmpty()
{
    clearSessions();
    return agentsPanel();
}

QWidget *agentPreview()
{
    clearSessions();
    QList<QPair<QString, QString>> messages;
    const char *const lines[][2] = {
        {"user", "The terminal view flickers when a program redraws the whole screen."},
        {"agent", "I will look at how the view repaints after each chunk of output."},
        {"tool", "{\"grep_result\":{\"case\":\"success\",\"matches\":[]}}"},
        {"agent", "Every chunk repaints the whole view, even when one line changed."},
        {"user", "Can it repaint only the lines that changed?"},
        {"agent", "Yes: the screen already knows its dirty lines; the view can ask for them and repaint just those rectangles."},
        {"tool", "{\"agent_exec\":{\"case\":\"success\",\"exit_code\":0}}"},
        {"agent", "Done. Scrolling now repaints the viewport once."},
        {"user", "Run the terminal tests"},
        {"agent", "Running tst_terminalview and tst_terminalpage…"},
    };
    // The texts hold characters outside Latin-1, such as the ellipsis, and need UTF-8 decoding;
    // the roles are plain ASCII.
    for (const auto &line : lines)
        messages.append({QString::fromLatin1(line[0]), QString::fromUtf8(line[1])});
    const QString id = addChat({QStringLiteral("Stop the terminal flicker"), 0.01, false, false, messages});
    // The tool results as the chat stores them: the model's JSON as content, the call beside.
    ConversationRecord *record = sessions()->conversationStore()->conversation(id);
    // Matched to the tool messages by order: Grep goes to the third line above, StrReplace to the
    // seventh.
    const QJsonObject calls[] = {
        {{"tool", "Grep"},
         {"payload", QJsonObject{{"arguments", QJsonObject{{"pattern", "update()"}, {"path", "src/ui/terminal"}}},
                                 {"data", QJsonObject{{"count", 7}}}}}},
        {{"tool", "StrReplace"},
         {"payload", QJsonObject{{"arguments", QJsonObject{{"path", "src/ui/terminal/TerminalView.cpp"}}}}}},
    };
    int call = 0;
    for (ChatHistoryMessage &message : record->messages) {
        // The bound keeps the index inside the array if more tool lines are added; those would
        // simply get no call.
        if (message.role == QLatin1String("tool") && call < int(std::size(calls)))
            message.extra = calls[call++];
    }
    // Added after the last use of record, so that pointer need not survive a change to the store.
    addChat({QStringLiteral("Tidy the build scripts"), 0.2, false, false, {{"user", "Remove unused targets"}}});
    sessions()->bindTask(id, QStringLiteral("scene-task"));

    // The card is a window of its own; the scene draws it beside the row it belongs to.
    auto *scene = new QWidget;
    scene->setObjectName(QStringLiteral("workbenchRoot"));
    scene->resize(720, 420);
    auto *layout = new QHBoxLayout(scene);
    layout->setContentsMargins(0, 0, 0, 0);
    SidePanel *panel = agentsPanel();
    panel->setFixedWidth(320);
    panel->setParent(scene);
    layout->addWidget(panel);
    layout->addStretch(1);
    AgentListWidget *list = panel->agents();
    list->setTabOpen(id, true);
    list->setViewingSession(id);
    // The scene is not shown yet, so styles and layouts are applied by hand. The outer layout goes
    // first, since it gives the panel the size that the inner one divides.
    scene->ensurePolished();
    layout->activate();
    panel->layout()->activate();

    // The list owns the popup. It is shown far off screen just long enough to be grabbed, and only
    // the picture stays in the scene.
    auto *card = new AgentPreviewPopup(VorlixApp::instance()->agentSessions(), VorlixApp::instance()->themeManager(), list);
    card->showFor(id, QPoint(-10000, -10000));
    // The label is left out of the layout, which would otherwise override the position set later.
    auto *picture = new QLabel(scene);
    picture->setPixmap(card->grab());
    picture->resize(card->size());
    card->hidePreview();
    // Placed once the rows have their geometry.
    QMetaObject::invokeMethod(scene, [scene, list, picture, id] {
        // With scene as the context object, the call is dropped if the scene is destroyed first,
        // so the captured widgets are still there when it runs.
        if (QFrame *row = rowOf(list, id)) {
            // The card goes 12 px right of the row and 8 px above its top. A row at y 5 would give
            // -3, which is raised to 0 so the top is not cut off.
            const QPoint at = row->mapTo(scene, QPoint(row->width() + 12, -8));
            picture->move(at.x(), std::max(0, at.y()));
            picture->raise();
        }
    }, Qt::QueuedConnection);
    return scene;
}

} // namespace

VORLIX_UI_SCENE("agent-list", [] { return agentList(); });
VORLIX_UI_SCENE("agent-list-empty", [] { return agentListEmpty(); });
VORLIX_UI_SCENE("agent-preview", [] { return agentPreview(); });
