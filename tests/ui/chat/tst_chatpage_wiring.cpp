/*
 * Checks how a ChatPage is connected to the application's shared services and to its own widgets,
 * timers and menu. Most tests put state into the settings, stores or services, build a page on a
 * conversation, reach its internals through ChatPageTestAccess, then cause a signal, click or
 * store change and compare the result. The services belong to one application object that outlives
 * the pages, so init() resets the state that would carry over between tests. Where a test checks
 * what a page first shows, that state must be set before the page is built.
 */
#include "support/ChatTestServices.h"
#include "UiTestKit.h"

#include "account/AccountResults.h"
#include "account/ApiClient.h"
#include "account/SessionManager.h"
#include "agent/AgentModeStore.h"
#include "app/VorlixApp.h"
#include "core/EventBus.h"
#include "model/ModelCatalog.h"
#include "model/ModelSelection.h"
#include "sessions/AgentSessionService.h"
#include "sessions/TaskManager.h"
#include "settings/AppSettings.h"
#include "support/ChatPageTestAccess.h"
#include "ui/workbench/ThemeManager.h"
#include "workspace/AgentChangeLedger.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/WorkspaceService.h"

#include <QFileSystemWatcher>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

// Each call adds another session with the same title to the shared service, and init() does not
// remove them, so tests tell conversations apart by the returned id.
QString newConversation()
{
    return UiTestKit::app()->agentSessions()->create(QStringLiteral("Wiring test"));
}

// Builds a write for the store without touching the disk: the path is only parsed, so "/ws/b.txt"
// gives the short path "b.txt" whether or not such a file exists. The text before the change is
// fixed at "old\n", which lets tests tell it from the staged text.
PendingWrite write(const QString &absolutePath, const QString &staged,
                   const QString &conversationId = QString())
{
    PendingWrite w;
    w.conversationId = conversationId;
    w.absolutePath = absolutePath;
    w.path = QFileInfo(absolutePath).fileName();
    w.beforeText = QStringLiteral("old\n");
    w.stagedText = staged;
    return w;
}

// Lets the page's deferred set-up run.
void oneTurn()
{
    // Posted events, queued slot calls among them, are delivered first; processEvents() then
    // handles whatever else is ready. Neither call waits, so a timer that is not yet due does not
    // fire here.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace

// Qt Test runs the private slots as tests, apart from init(), which it calls before every data
// row, and the slots ending in _data, which fill the table for the slot of the same name.
class TestChatPageWiring : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        // Staged writes also appear as change records, so the store and the ledger are both
        // emptied; leftovers from one test would change the record counts in another.
        UiTestKit::app()->pendingWrites()->clearAll();
        UiTestKit::app()->changeLedger()->clear();
        // An empty catalogue keeps the models that catalogueReply() puts there out of the other
        // tests.
        ModelCatalog::instance()->setModels({});
        AppSettings *settings = UiTestKit::settings();
        // Tests that need a particular model or goal set it again before they build their page.
        settings->setAiModel(ModelSelection::autoId());
        settings->setAutoOptimizeFor(QStringLiteral("balanced"));
    }

    // Each connection exists and has the page (or the strip, card or composer that answers
    // it) as its context: disconnecting that object from the signal finds it.
    void connections_data()
    {
        // The sender is a key into the table in connections() or else a widget's object name. The
        // signal is kept as SIGNAL() text because the check uses the string form of
        // QObject::disconnect().
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QByteArray>("signal");
        const char *transcriptSignals[] = {
            SIGNAL(citationClicked(QUrl)), SIGNAL(applyCodeRequested(QString,QString)),
            SIGNAL(retryRequested()), SIGNAL(restoreCheckpointRequested(QString)),
            SIGNAL(editUserMessageRequested(QString,QString)), SIGNAL(forkFromUserMessageRequested(QString)),
            SIGNAL(cancelChildTaskRequested(QString)), SIGNAL(openChildAgentRequested(QString))};
        // SIGNAL() puts a one-character code before the signature. Skipping it gives a readable
        // row name such as "transcript retryRequested()", while the data keeps the whole string,
        // which disconnect() needs.
        for (const char *s : transcriptSignals)
            QTest::addRow("transcript %s", s + 1) << "transcript" << QByteArray(s);
        QTest::newRow("theme") << "themeManager" << QByteArray(SIGNAL(effectiveThemeChanged(bool)));
        QTest::newRow("preference") << "settings" << QByteArray(SIGNAL(preferenceChanged(QString)));
        QTest::newRow("ai settings") << "settings" << QByteArray(SIGNAL(aiSettingsChanged()));
        QTest::newRow("bus") << "eventBus" << QByteArray(SIGNAL(eventPublished(BusEvent)));
        QTest::newRow("session") << "agentSessions" << QByteArray(SIGNAL(sessionChanged(QString)));
        QTest::newRow("running count") << "agentSessions" << QByteArray(SIGNAL(runningCountChanged(int)));
        QTest::newRow("sign-in") << "sessionManager" << QByteArray(SIGNAL(authStateChanged(bool)));
        QTest::newRow("workspace") << "workspaceService" << QByteArray(SIGNAL(workspaceChanged()));
        QTest::newRow("catalogue reply") << "apiClient" << QByteArray(SIGNAL(modelsFinished(ModelsResult)));
        QTest::newRow("agent changes") << "changeLedger" << QByteArray(SIGNAL(changed()));
        QTest::newRow("catalogue") << "modelCatalog" << QByteArray(SIGNAL(changed()));
        QTest::newRow("working status") << "workingStatusTimer" << QByteArray(SIGNAL(timeout()));
        QTest::newRow("draft save") << "draftSaveTimer" << QByteArray(SIGNAL(timeout()));
        QTest::newRow("composer height") << "composerHeightTimer" << QByteArray(SIGNAL(timeout()));
        QTest::newRow("todo toggle") << "todoToggleButton" << QByteArray(SIGNAL(clicked(bool)));
        QTest::newRow("plan open") << "planOpenButton" << QByteArray(SIGNAL(clicked(bool)));
        QTest::newRow("plan build") << "planBuildButton" << QByteArray(SIGNAL(clicked(bool)));
        QTest::newRow("debug log") << "debugOpenLogButton" << QByteArray(SIGNAL(clicked(bool)));
        QTest::newRow("log watch") << "debugLogWatch" << QByteArray(SIGNAL(entryChanged(const QObject*,QString)));
        QTest::newRow("keep all") << "reviewKeepAllButton" << QByteArray(SIGNAL(clicked(bool)));
        QTest::newRow("undo all") << "reviewUndoAllButton" << QByteArray(SIGNAL(clicked(bool)));
        QTest::newRow("review chevron") << "reviewChevron" << QByteArray(SIGNAL(clicked(bool)));
        QTest::newRow("prompt text") << "promptEdit" << QByteArray(SIGNAL(textChanged()));
        QTest::newRow("prompt cursor") << "promptEdit" << QByteArray(SIGNAL(cursorPositionChanged()));
        QTest::newRow("effort") << "effortCombo" << QByteArray(SIGNAL(currentIndexChanged(int)));
        QTest::newRow("fast") << "fastButton" << QByteArray(SIGNAL(toggled(bool)));
        QTest::newRow("model trigger") << "modelTrigger" << QByteArray(SIGNAL(pickerRequested()));
        QTest::newRow("send") << "sendButton" << QByteArray(SIGNAL(clicked(bool)));
        QTest::newRow("stop") << "stopButton" << QByteArray(SIGNAL(clicked(bool)));
        QTest::newRow("continue") << "continueButton" << QByteArray(SIGNAL(clicked(bool)));
        QTest::newRow("restore") << "restoreCheckpointButton" << QByteArray(SIGNAL(clicked(bool)));
        QTest::newRow("attach") << "attachButton" << QByteArray(SIGNAL(clicked(bool)));
        QTest::newRow("overflow") << "overflowButton" << QByteArray(SIGNAL(clicked(bool)));
        QTest::newRow("overflow menu") << "overflowMenu" << QByteArray(SIGNAL(aboutToShow()));
        QTest::newRow("allow") << "allowButton" << QByteArray(SIGNAL(clicked(bool)));
        QTest::newRow("always") << "alwaysAllowButton" << QByteArray(SIGNAL(clicked(bool)));
        QTest::newRow("deny") << "denyButton" << QByteArray(SIGNAL(clicked(bool)));
        QTest::newRow("mode") << "modeCombo" << QByteArray(SIGNAL(currentIndexChanged(int)));
    }

    // The check breaks the connection it looks for, so every row builds a page of its own. A
    // signature that does not match the sender's signal fails the row as well, since disconnect()
    // then finds nothing.
    void connections()
    {
        QFETCH(QString, sender);
        QFETCH(QByteArray, signal);
        ChatPage page(chatServicesOfApp(), newConversation());
        ChatPageTestAccess a(page);
        // Connections made in the page's deferred set-up can be found only after this turn.
        oneTurn();
        VorlixApp *app = UiTestKit::app();
        // Services, timers and other objects that are not looked up by widget name are listed here
        // by key.
        const QHash<QString, QObject *> senders = {
            {"transcript", a.transcript()},
            {"themeManager", app->themeManager()},
            {"settings", app->settings()},
            {"eventBus", app->eventBus()},
            {"agentSessions", app->agentSessions()},
            {"sessionManager", app->sessionManager()},
            {"workspaceService", app->workspaceService()},
            {"apiClient", app->apiClient()},
            {"changeLedger", app->changeLedger()},
            {"modelCatalog", ModelCatalog::instance()},
            {"workingStatusTimer", a.workingStatusTimer()},
            {"draftSaveTimer", a.draftSaveTimer()},
            {"composerHeightTimer", a.composerHeightTimer()},
            {"debugLogWatch", a.debugLogWatch()},
            {"overflowMenu", a.overflowMenu()},
        };
        // A key missing from the table falls back to the widget of that name, so "sendButton" is
        // looked up on the page. The fallback argument is evaluated for listed keys too, but its
        // result is then dropped.
        QObject *from = senders.value(sender, a.widget(sender));
        QVERIFY2(from, qPrintable(sender));
        // The review strip answers its own buttons and the ledger's changes, the permission
        // card its own buttons.
        static const QSet<QString> stripSenders = {"changeLedger", "reviewKeepAllButton",
                                                   "reviewUndoAllButton", "reviewChevron"};
        static const QSet<QString> cardSenders = {"allowButton", "alwaysAllowButton", "denyButton"};
        // The composer answers its own controls, the model catalogue and the theme of its icons.
        static const QSet<QString> composerSenders = {
            "themeManager", "apiClient", "modelCatalog", "draftSaveTimer",
            "composerHeightTimer", "promptEdit", "effortCombo", "fastButton", "modelTrigger",
            "sendButton", "stopButton", "continueButton", "restoreCheckpointButton", "attachButton",
            "overflowButton", "overflowMenu", "modeCombo"};
        // The page is the expected receiver unless one of the sets below claims the sender. The
        // settings object is split by signal: preferenceChanged stays with the page, while
        // aiSettingsChanged belongs to the composer.
        QObject *to = &page;
        if (stripSenders.contains(sender))
            to = a.widget("reviewStrip");
        else if (cardSenders.contains(sender))
            to = a.widget("permissionCard");
        else if (composerSenders.contains(sender)
                 || (sender == QLatin1String("settings") && signal.contains("aiSettingsChanged")))
            to = a.widget("composerShell");
        // The null slot matches any slot or lambda that has this object as its receiver or
        // context, and the call returns true only if it removed at least one connection. A lambda
        // connected without a context object would count under its sender and not be found here.
        QVERIFY(QObject::disconnect(from, signal.constData(), to, nullptr));
    }

    // Checks only that a text change schedules the height update, not the height that results.
    void composerHeightFollowsTheDocument()
    {
        ChatPage page(chatServicesOfApp(), newConversation());
        ChatPageTestAccess a(page);
        page.resize(600, 400);
        // Building or resizing the page may already have started the timer. Stopping it first
        // means that an active timer below can only come from the new text.
        a.composerHeightTimer()->stop();
        a.promptEdit()->setPlainText(QStringLiteral("one\ntwo\nthree"));
        QVERIFY(a.composerHeightTimer()->isActive());
    }

    // Looks at a page on which nothing has been sent or typed, so neither timer may be running
    // yet. The parents matter for lifetime: Qt deletes a timer together with its parent.
    void timers()
    {
        ChatPage page(chatServicesOfApp(), newConversation());
        ChatPageTestAccess a(page);
        QCOMPARE(a.workingStatusTimer()->parent(), &page);
        // A repeating timer of 1000 ms ticks once a second until it is stopped, whereas the 450 ms
        // draft timer below fires once for each start.
        QCOMPARE(a.workingStatusTimer()->interval(), 1000);
        QVERIFY(!a.workingStatusTimer()->isSingleShot());
        QVERIFY(!a.workingStatusTimer()->isActive());
        QCOMPARE(a.draftSaveTimer()->parent(), a.widget(QStringLiteral("composerShell")));
        QCOMPARE(a.draftSaveTimer()->interval(), 450);
        QVERIFY(a.draftSaveTimer()->isSingleShot());
        QVERIFY(!a.draftSaveTimer()->isActive());
        // -1 means that no queued message is being edited; 0 would already name the first one.
        QCOMPARE(a.editingQueuedIndex(), -1);
    }

    void effort_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("optimizeFor");
        QTest::addColumn<QString>("effort");
        // Both settings are checked in both rows, so a write to the wrong one shows. From goal
        // "cost" and effort "low", the first row must change only the goal to "intelligence", and
        // the second only the effort to "high".
        QTest::newRow("auto stores the goal") << "auto" << "intelligence" << "intelligence" << "low";
        QTest::newRow("a model stores its effort") << "vx-large" << "high" << "cost" << "high";
    }

    void effort()
    {
        QFETCH(QString, model);
        QFETCH(QString, choice);
        QFETCH(QString, optimizeFor);
        QFETCH(QString, effort);
        AppSettings *settings = UiTestKit::settings();
        // The starting values differ from the choices in the table. That makes each pick a real
        // change, which matters because a combo box emits currentIndexChanged only when the index
        // differs.
        settings->setModelEffort(QStringLiteral("vx-large"), QStringLiteral("low"));
        settings->setAutoOptimizeFor(QStringLiteral("cost"));
        settings->setAiModel(model);
        ChatPage page(chatServicesOfApp(), newConversation());
        ChatPageTestAccess a(page);
        // init() has emptied the catalogue, so the page must keep the chosen id even when no
        // catalogue entry describes it.
        QCOMPARE(a.selectedModelId(), model);
        // The choice under "auto" is a goal; give the combo one to pick.
        int index = a.effortCombo()->findData(choice);
        if (index < 0) {
            // The choice serves as both label and data, since findData() searches the data.
            // addItem() appends, so the new entry has the last index.
            a.effortCombo()->addItem(choice, choice);
            index = a.effortCombo()->count() - 1;
        }
        a.effortCombo()->setCurrentIndex(index);
        QCOMPARE(settings->autoOptimizeFor(), optimizeFor);
        QCOMPARE(settings->modelEffort(QStringLiteral("vx-large")), effort);
    }

    void fast_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("stored");
        // Under "auto" the button can be switched on, but nothing may be stored and no change may
        // be announced.
        QTest::newRow("auto stores nothing") << "auto" << false;
        QTest::newRow("a model stores its flag") << "vx-large" << true;
    }

    void fast()
    {
        QFETCH(QString, model);
        QFETCH(bool, stored);
        AppSettings *settings = UiTestKit::settings();
        // Both flags start off so that the button starts unchecked; toggled is emitted only when
        // the checked state really changes.
        settings->setModelFast(QStringLiteral("vx-large"), false);
        settings->setModelFast(QStringLiteral("auto"), false);
        settings->setAiModel(model);
        ChatPage page(chatServicesOfApp(), newConversation());
        ChatPageTestAccess a(page);
        // The spy is created after the page, so signals caused by the settings above or by
        // building the page are not counted.
        QSignalSpy changed(settings, &AppSettings::aiSettingsChanged);
        a.fastButton()->setChecked(true);
        QCOMPARE(settings->modelFast(model), stored);
        QCOMPARE(changed.count(), stored ? 1 : 0);
        // The settings outlive this test and init() does not touch the fast flags, so this one is
        // put back by hand.
        settings->setModelFast(QStringLiteral("vx-large"), false);
    }

    void cancelChildTaskCancelsARealTask()
    {
        TaskManager *tasks = UiTestKit::app()->taskManager();
        // The task is asked to sleep for 60000 ms, far longer than the wait below, so it cannot
        // finish by itself before the cancel reaches it.
        const TaskCreateResult created = tasks->createTask(
            {QStringLiteral("sleep"), QJsonObject{{"ms", 60000}}, QString(), QString()});
        QVERIFY(created.ok);
        ChatPage page(chatServicesOfApp(), newConversation());
        ChatPageTestAccess a(page);
        // A request with an empty id must do no harm: the real request that follows still has to
        // work.
        emit a.transcript()->cancelChildTaskRequested(QString());
        emit a.transcript()->cancelChildTaskRequested(created.task.id);
        // The cancel may take effect after the signal returns, so the status is polled.
        QTRY_COMPARE(tasks->getTask(created.task.id).task.status, TaskStatus::Cancelled);
    }

    void alwaysAllow_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("interaction");
        QTest::addColumn<bool>("opensSettings");
        // Either mark is enough on its own: the interaction "mcp_auth" with an ordinary tool, or
        // the tool "McpAuth" with no interaction. The last row has neither and must not ask for
        // the settings.
        QTest::newRow("mcp sign-in by interaction") << "Shell" << "mcp_auth" << true;
        QTest::newRow("mcp sign-in by tool") << "McpAuth" << "" << true;
        QTest::newRow("other ask") << "Shell" << "command" << false;
    }

    void alwaysAllow()
    {
        QFETCH(QString, tool);
        QFETCH(QString, interaction);
        QFETCH(bool, opensSettings);
        ChatPage page(chatServicesOfApp(), newConversation());
        ChatPageTestAccess a(page);
        // The pending ask is filled in directly, so no task has to run and ask first.
        a.pendingAsk().tool = tool;
        a.pendingAsk().context = QJsonObject{{"interaction", interaction}};
        QSignalSpy spy(&page, &ChatPage::mcpSettingsRequested);
        // click() works on a button that is not visible, so the permission card need not be shown.
        a.alwaysAllowButton()->click();
        QCOMPARE(spy.count(), opensSettings ? 1 : 0);
    }

    void initialMode_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        // A stored mode may appear under another name: "chat" selects the entry whose data is
        // "ask". Values that match nothing fall back to "agent", and since the match is
        // case-sensitive, "Plan" does too.
        QTest::newRow("chat") << "chat" << "ask";
        QTest::newRow("plan") << "plan" << "plan";
        QTest::newRow("debug") << "debug" << "debug";
        QTest::newRow("unknown") << "weird" << "agent";
        QTest::newRow("case differs") << "Plan" << "agent";
    }

    void initialMode()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        const QString id = newConversation();
        AgentModeStore::instance()->setMode(id, stored);
        // The value is read back, not assumed equal to what was passed in. The last check then
        // proves that building the page, even with a fallback showing, does not overwrite the
        // stored mode.
        const QString held = AgentModeStore::instance()->mode(id);
        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        QCOMPARE(a.modeCombo()->currentData().toString(), shown);
        QCOMPARE(AgentModeStore::instance()->mode(id), held);
    }

    void initialModel_data()
    {
        QTest::addColumn<bool>("known");
        QTest::addColumn<QString>("storedModel");
        QTest::addColumn<QString>("shown");
        // The conversation's own model wins. The model from the settings is used both when the
        // conversation has no record and when its record names no model.
        QTest::newRow("no record") << false << "" << "vx-settings";
        QTest::newRow("record without model") << true << "" << "vx-settings";
        QTest::newRow("record with model") << true << "vx-stored" << "vx-stored";
    }

    void initialModel()
    {
        QFETCH(bool, known);
        QFETCH(QString, storedModel);
        QFETCH(QString, shown);
        // This id differs from the stored one, so the result shows which source was used.
        UiTestKit::settings()->setAiModel(QStringLiteral("vx-settings"));
        // No session was created under this id, which gives the row without a record.
        QString id = QStringLiteral("no-such-conversation");
        if (known) {
            id = newConversation();
            // Skipping the call for an empty name leaves a record whose model was never set,
            // instead of one set to an empty string.
            if (!storedModel.isEmpty())
                UiTestKit::app()->agentSessions()->setModel(id, storedModel);
        }
        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        QCOMPARE(a.modelTrigger()->selectedId(), shown);
    }

    // The page lists its own conversation's staged writes, as the change ledger keeps them.
    void stagedWritesOfTheConversationListed()
    {
        PendingWritesStore *store = UiTestKit::app()->pendingWrites();
        const QString id = newConversation();
        // Staged before the page exists, so the page has to pick up writes that are already
        // waiting. "b" comes before "a" to show that the list keeps staging order and does not
        // sort by name.
        store->stage(write(QStringLiteral("/ws/b.txt"), QStringLiteral("b\n"), id));
        store->stage(write(QStringLiteral("/ws/a.txt"), QStringLiteral("a\n"), id));
        // This write belongs to another conversation: three are staged, but only two may be
        // listed.
        store->stage(write(QStringLiteral("/ws/other.txt"), QStringLiteral("o\n"), QStringLiteral("other")));
        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        oneTurn();
        QCOMPARE(a.reviewChanges().size(), 2);
        const QStringList order{"/ws/b.txt", "/ws/a.txt"};
        for (int i = 0; i < 2; ++i) {
            const FileChangeRecord r = a.reviewChanges().at(i);
            const PendingWrite staged = store->get(order.at(i));
            QCOMPARE(r.absolutePath, order.at(i));
            QCOMPARE(r.path, staged.path);
            QCOMPARE(r.before, staged.beforeText);
            QCOMPARE(r.after, staged.stagedText);
            QVERIFY(r.staged);
            // Neither text may be marked as cut short, as both are only a few characters long.
            QVERIFY(!r.beforeTruncated && !r.afterTruncated);
        }

        // A new stage of a listed path updates its record in place.
        store->stage(write(order.at(0), QStringLiteral("newer\n"), id));
        // No event pass comes between the stage and these checks, so the list has to follow the
        // store at once. The count stays at 2 because the path was already listed.
        QCOMPARE(a.reviewChanges().size(), 2);
        QCOMPARE(a.reviewChanges().at(0).after, QStringLiteral("newer\n"));

        // Clearing it removes the record.
        store->clear(order.at(0));
        QCOMPARE(a.reviewChanges().size(), 1);
        // With the first record gone, the second moves up to index 0.
        QCOMPARE(a.reviewChanges().at(0).absolutePath, order.at(1));
    }

    // Linux file names differ by case: the other file's record stays.
    void clearingAPathKeepsTheRecordOfItsCaseTwin()
    {
        PendingWritesStore *store = UiTestKit::app()->pendingWrites();
        const QString id = newConversation();
        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        oneTurn();
        // The page already exists here, so both writes reach it as live changes. Comparing paths
        // without regard to case would merge them into one record, or would remove both when one
        // is cleared.
        store->stage(write(QStringLiteral("/ws/README.md"), QStringLiteral("upper\n"), id));
        store->stage(write(QStringLiteral("/ws/readme.md"), QStringLiteral("lower\n"), id));
        QCOMPARE(a.reviewChanges().size(), 2);
        store->clear(QStringLiteral("/ws/readme.md"));
        QCOMPARE(a.reviewChanges().size(), 1);
        QCOMPARE(a.reviewChanges().at(0).absolutePath, QStringLiteral("/ws/README.md"));
    }

    // A change already on disk stays listed when a write staged on top of it goes.
    void anAppliedChangeOutlivesAStagingOnTop()
    {
        PendingWritesStore *store = UiTestKit::app()->pendingWrites();
        const QString id = newConversation();
        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        oneTurn();
        // This is the applied change, from "old\n" to "applied\n". The write staged next has the
        // same path, so the two must share a single record that counts as staged for the time
        // being.
        UiTestKit::recordAgentChange(id, QStringLiteral("/ws/kept.txt"), QStringLiteral("kept.txt"),
                                     QStringLiteral("old\n"), QStringLiteral("applied\n"));
        store->stage(write(QStringLiteral("/ws/kept.txt"), QStringLiteral("staged\n"), id));
        QCOMPARE(a.reviewChanges().size(), 1);
        QVERIFY(a.reviewChanges().at(0).staged);
        store->clear(QStringLiteral("/ws/kept.txt"));
        QCOMPARE(a.reviewChanges().size(), 1);
        QVERIFY(!a.reviewChanges().at(0).staged);
        // The record must return to the applied text, not to "old\n" or "staged\n".
        QCOMPARE(a.reviewChanges().at(0).after, QStringLiteral("applied\n"));
        UiTestKit::app()->changeLedger()->clear();
    }

    void catalogueReply()
    {
        ModelCatalog *catalog = ModelCatalog::instance();
        UiTestKit::settings()->setAiModel(QStringLiteral("vx-a"));
        ChatPage page(chatServicesOfApp(), newConversation());
        ChatPageTestAccess a(page);
        // The trigger takes its id from the settings, before any reply has filled the catalogue.
        QCOMPARE(a.modelTrigger()->selectedId(), QStringLiteral("vx-a"));

        ModelsResult ok;
        ok.ok = true;
        ok.models = {{QStringLiteral("vx-a"), QStringLiteral("Alpha"), QStringLiteral("first"), QString()},
                     {QStringLiteral("vx-b"), QStringLiteral("Beta"), QString(), QStringLiteral("own-key")}};
        // Emitting the client's signal takes the place of a network reply. The checks follow
        // without an event pass, so the page must handle the reply during the emit.
        emit UiTestKit::app()->apiClient()->modelsFinished(ok);
        // Written out separately from the reply, so the comparison covers the order of the models
        // and their empty fields as well.
        const QList<CatalogModel> expected = {
            {QStringLiteral("vx-a"), QStringLiteral("Alpha"), QStringLiteral("first"), QString()},
            {QStringLiteral("vx-b"), QStringLiteral("Beta"), QString(), QStringLiteral("own-key")}};
        QCOMPARE(catalog->models(), expected);
        // The label shows the name from the catalogue, "Alpha", where the selection itself holds
        // the id "vx-a".
        QVERIFY(a.modelTrigger()->text().contains(QStringLiteral("Alpha")));

        // A failed reply carries no models. It must record its error but leave the earlier list
        // and the label alone, since taking over its empty list would wipe the catalogue.
        ModelsResult failed;
        failed.error = QStringLiteral("server said no");
        failed.statusCode = 500;
        emit UiTestKit::app()->apiClient()->modelsFinished(failed);
        QCOMPARE(catalog->lastError(), QStringLiteral("server said no"));
        QCOMPARE(catalog->models(), expected);
        QVERIFY(a.modelTrigger()->text().contains(QStringLiteral("Alpha")));
    }
};

// The moc file is included below because a class with Q_OBJECT is defined in this source file and
// not in a header.
VORLIX_UI_TEST_MAIN(TestChatPageWiring)

#include "tst_chatpage_wiring.moc"
