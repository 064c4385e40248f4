// Settling a turn once its real task ends: completed, failed (with one automatic retry)
// and cancelled, against the loopback cloud that holds each run open.
#include "TurnEventKit.h"

#include "lsp/LspManager.h"
#include "model/ModelCatalog.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>

#include <QJsonArray>

using namespace TurnEventKit;

namespace {

// Adds to the kit's page what these tests repeat. The usual path is start(), a few send() calls
// that play the agent's events, then completeTask() or failTask() from the kit, after which the
// transcript and the stored messages are compared.
struct Page : TurnPage
{
    // Picked before any turn starts, because the tests expect this id as the model of the stored
    // messages. init() puts it in the catalog and enables it first.
    Page() { a.modelTrigger()->setSelectedId(QStringLiteral("vx-small")); }
    // A real turn, as sending starts it.
    QString start(const QString &prompt = QStringLiteral("do the work"))
    {
        // Set by hand because startAgentTurn() is called directly here. Automatic retry and resume
        // depend on the last prompt, so leaving it empty would change how a failure settles.
        a.lastPrompt() = prompt;
        a.lastDisplay() = prompt;
        // An empty id tells the caller that no turn began.
        if (!a.startAgentTurn(prompt, prompt, true))
            return QString();
        return a.activeTaskId();
    }
    // Addresses the event to the active task. That id is emptied when the turn settles, so events
    // have to be sent before the task is ended.
    void send(const QString &type, const QJsonObject &payload = {})
    {
        sendFor(type, a.activeTaskId(), payload);
    }
    // Reads the transcript anew on each call, so a test can ask before and after a step.
    QList<ChatTranscriptView::Item> errors()
    {
        return ChatTurnKit::itemsOfKind(a, ChatTranscriptView::TurnError);
    }
    QList<ChatTranscriptView::Item> lines()
    {
        return ChatTurnKit::itemsOfKind(a, ChatTranscriptView::System);
    }
};

} // namespace

// Tests end a task through the kit and mostly check at once, since the page settles within that
// call. Waits appear where the end is reached by another way, such as cancelling or polling.
class TestChatSettle : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_kit.start(&error), qPrintable(error));
    }
    // Runs before each data row, so a preference switched on by one test is off again for the
    // next.
    void init()
    {
        m_kit.reset();
        ChatTurnKit::signIn();
        ModelCatalog::instance()->setModels({{"vx-small", "Small", "", ""}});
        AppSettings *settings = UiTestKit::settings();
        settings->setPreference("enabled_models", QStringList{"vx-small"});
        // These three would add lines, queue prompts or change files when a turn ends. They are
        // off so message counts stay exact, and a test about one of them switches it on itself.
        for (const char *pref : {"auto_format_on_agent_finish", "auto_run_review_on_agent_finish",
                                 "follow_up_suggestions"})
            settings->setPreference(QLatin1String(pref), false);
    }
    void cleanup() { m_kit.reset(); }

    // A final answer that repeats the streamed text must not be stored or shown a second time: one
    // message and one block remain.
    void finalEqualsStreamedSegment()
    {
        Page p;
        const QString task = p.start();
        QVERIFY(!task.isEmpty());
        // The thinking text is not a message of its own; it travels with the segment that follows
        // it as reasoning_content.
        p.send("agent.thinking", {{"delta", "Short."}});
        p.send("agent.token", {{"delta", "All done."}});
        completeTask(task, "All done.");
        QVERIFY(!p.a.busy());
        QVERIFY(p.a.activeTaskId().isEmpty());
        QVERIFY(p.a.turnModel().isEmpty());
        const QList<ChatHistoryMessage> agents = p.agents();
        QCOMPARE(agents.size(), 1);
        QCOMPARE(agents.first().content, QStringLiteral("All done."));
        QCOMPARE(agents.first().taskId, task);
        QCOMPARE(agents.first().model, QStringLiteral("vx-small"));
        // Compares the whole object, so an unexpected extra key fails as well as a missing one.
        QCOMPARE(agents.first().extra,
                 (QJsonObject{{"assistant_segment", true}, {"reasoning_content", "Short."}}));
        QCOMPARE(ChatTurnKit::itemsOfKind(p.a, ChatTranscriptView::Assistant).size(), 1);
        // The list of stored segments belongs to one turn; if it were carried over, the next final
        // answer would be compared with old text.
        QVERIFY(p.a.persistedSegments().isEmpty());
        QVERIFY(!p.a.canResume());
    }

    // The tool call closes "Part one." as a stored segment. The final text "Part one.\n\nPart
    // two." then has that part and the blank line taken off its front, so just "Part two." is
    // added.
    void finalRepeatsStoredSegments()
    {
        Page p;
        const QString task = p.start();
        p.send("agent.token", {{"delta", "Part one."}});
        // Both tool events carry the id "r1", which pairs the finish with the plan.
        p.send("agent.tool_planned", planned("Read", "r1", {{"path", "a.cpp"}}));
        p.send("agent.tool_finished", finished("Read", "r1", {{"path", "a.cpp"}}));
        completeTask(task, "Part one.\n\nPart two.");
        const QList<ChatHistoryMessage> agents = p.agents();
        QCOMPARE(agents.size(), 2);
        QCOMPARE(agents.at(0).content, QStringLiteral("Part one."));
        QCOMPARE(agents.at(1).content, QStringLiteral("Part two."));
        // No thinking event was sent, so there must be no reasoning_content key, not even an empty
        // one.
        QCOMPARE(agents.at(1).extra, (QJsonObject{{"assistant_segment", true}}));
        const QList<ChatTranscriptView::Item> blocks = ChatTurnKit::itemsOfKind(p.a, ChatTranscriptView::Assistant);
        QCOMPARE(blocks.size(), 2);
        QCOMPARE(blocks.last().text, QStringLiteral("Part two."));
    }

    // However often it is asked, and also from inside its own store, a turn settles once.
    void settlesOnce_data()
    {
        QTest::addColumn<bool>("reentered");
        QTest::newRow("twice after the end") << false;
        QTest::newRow("re-entered from sessionChanged") << true;
    }
    void settlesOnce()
    {
        QFETCH(bool, reentered);
        // Gives the settling a visible side effect that would appear twice if it ran twice; the
        // file summary below serves the same purpose.
        UiTestKit::settings()->setPreference("follow_up_suggestions", true);
        Page p;
        const QString task = p.start();
        p.send("agent.token", {{"delta", "Edited."}});
        // Stands in for edits made during the turn, so that there are changed files to summarise.
        p.a.turnFiles() = {QJsonObject{{"path", "a.cpp"}, {"tool", "StrReplace"}},
                           QJsonObject{{"path", "b.cpp"}, {"tool", "Write"}}};
        QMetaObject::Connection again;
        // Storing the answer emits sessionChanged, and the slot calls onTaskUpdated() while
        // settling is still under way. A page that released its task too late would settle again
        // from inside itself.
        if (reentered)
            again = connect(ChatTurnKit::sessions(), &AgentSessionService::sessionChanged, this,
                            [&p] { p.a.onTaskUpdated(); });
        completeTask(task, "Edited.");
        // Asks twice more after the end, by the event route and by the poll route; both must find
        // nothing left to settle.
        p.a.onTaskUpdated();
        p.a.pollActiveTask();
        // The slot holds a reference to the local page while the session service lives on, so it
        // must be cut before the page goes. In the row without re-entry the connection is empty
        // and disconnecting it does nothing.
        disconnect(again);
        QCOMPARE(p.agents().size(), 1);
        int fileSummaries = 0;
        for (const ChatTranscriptView::Item &item : ChatTurnKit::items(p.a)) {
            if (item.kind == ChatTranscriptView::Summary)
                ++fileSummaries;
        }
        QCOMPARE(fileSummaries, 1);
        int followUps = 0;
        for (const ChatTranscriptView::Item &item : p.lines()) {
            if (item.text.startsWith("Follow-up:"))
                ++followUps;
        }
        QCOMPARE(followUps, 1);
        QVERIFY(!p.a.busy());
        QVERIFY(p.a.turnFiles().isEmpty());
    }

    // Follows one prompt through two failing tasks: the first failure is swallowed and retried,
    // the second is shown and stored.
    void retryOnceThenShow()
    {
        Page p;
        // The automatic retry is allowed while the count is zero, so the test sets it explicitly.
        p.a.autoRetryCount() = 0;
        const QString first = p.start("flaky prompt");
        failTask(first, QString(), "Connection reset by peer");
        // The retry starts while the first failure is being settled, so the page stays busy and
        // already has a new task id.
        QVERIFY(p.a.busy());
        QVERIFY(p.a.retrying());
        const QString second = p.a.activeTaskId();
        QVERIFY(!second.isEmpty() && second != first);
        QCOMPARE(taskOf(second).input.value("prompt").toString(), QStringLiteral("flaky prompt"));
        // The swallowed failure leaves no trace, neither an error block nor a stored message.
        QVERIFY(p.errors().isEmpty());
        QVERIFY(p.agents().isEmpty());

        failTask(second, QString(), "Connection reset by peer");
        QVERIFY(!p.a.busy());
        QVERIFY(!p.a.retrying());
        QCOMPARE(p.errors().size(), 1);
        QCOMPARE(p.errors().first().text, QStringLiteral("Something went wrong: Connection reset by peer"));
        QVERIFY(p.errors().first().running); // retry offered
        QVERIFY(p.a.canResume());
        const QList<ChatHistoryMessage> agents = p.agents();
        QCOMPARE(agents.size(), 1);
        // With an empty error code the stored text is the prefix and the message alone; when there
        // is a code it stands between the two.
        QCOMPARE(agents.first().content, QStringLiteral("FAILED: Connection reset by peer"));
        QCOMPARE(agents.first().taskId, second);
        // The retry sends the prompt again without storing it again, so the history keeps a single
        // user message.
        QCOMPARE(ofRole(p.stored(), "user").size(), 1);
    }

    // Shown is the text for the user and stored is the raw code and message kept in the history.
    // Where shown is empty, the test returns before it reads the stored and retry columns.
    void failureRows_data()
    {
        QTest::addColumn<QString>("lastPrompt");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("retry");
        QTest::newRow("no last prompt: no retry, no resume")
            << "" << "model_disabled" << "off" << "This model is disabled in your account preferences.\nEnable it under Settings → Models, or clear the enabled-models list." << "FAILED: model_disabled off" << false;
        // The value after the key name must be masked in both places, the transcript and the
        // stored history.
        QTest::newRow("secret in the message")
            << "p" << "provider_error" << "rejected api_key=sk-abc123"
            << "Something went wrong: rejected api_key=[redacted]"
            << "FAILED: provider_error rejected api_key=[redacted]" << true;
        QTest::newRow("never shown: permission_requires_ask") << "p" << "permission_requires_ask" << "ask" << "" << "" << true;
        QTest::newRow("never shown: smart_mode_blocked") << "p" << "smart_mode_blocked" << "" << "" << "" << true;
    }
    void failureRows()
    {
        QFETCH(QString, lastPrompt);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QFETCH(QString, stored);
        QFETCH(bool, retry);
        Page p;
        const QString task = p.start();
        // Replaced after the start, so the task itself ran with a proper prompt and just the
        // settling sees the row's value.
        p.a.lastPrompt() = lastPrompt;
        failTask(task, code, message);
        QVERIFY(!p.a.busy());
        QVERIFY(p.a.activeTaskId().isEmpty());
        // Resuming needs a prompt to go back to, and it is offered even for the failures that are
        // never shown.
        QCOMPARE(p.a.canResume(), !lastPrompt.isEmpty());
        if (shown.isEmpty()) {
            QVERIFY(p.errors().isEmpty());
            QVERIFY(p.agents().isEmpty());
            return;
        }
        QCOMPARE(p.errors().size(), 1);
        QCOMPARE(p.errors().first().text, shown);
        QCOMPARE(p.errors().first().running, retry);
        QCOMPARE(p.agents().size(), 1);
        QCOMPARE(p.agents().first().content, stored);
        QCOMPARE(p.agents().first().model, QStringLiteral("vx-small"));
        QCOMPARE(p.agents().first().taskId, task);
    }

    // The poll settles a turn whose end the page never heard of.
    void pollSettles()
    {
        Page p;
        const QString task = p.start();
        {
            // Keeps the bus silent while the task ends, so no event tells the page. The blocker
            // goes out of scope before the wait below, which gives the bus its voice back.
            const QSignalBlocker quiet(UiTestKit::app()->eventBus());
            completeTask(task, "Heard through the poll.");
        }
        // Proves that the end really went unheard; otherwise the test would pass without the poll
        // doing anything.
        QVERIFY(p.a.busy());
        QTRY_VERIFY_WITH_TIMEOUT(!p.a.busy(), 5000);
        QCOMPARE(p.agents().size(), 1);
        QCOMPARE(p.agents().first().content, QStringLiteral("Heard through the poll."));
        QCOMPARE(ChatTurnKit::itemsOfKind(p.a, ChatTranscriptView::Assistant).last().text,
                 QStringLiteral("Heard through the poll."));
    }

    // A task the manager no longer knows settles as failed rather than keeping the page busy.
    void vanishedTask()
    {
        // Sets up by hand what a running turn looks like, with a task id the manager never issued.
        // The lookup then fails, and that failure is settled like any other.
        Page p;
        p.a.lastPrompt() = "gone";
        p.a.activeTaskId() = "task-never-made";
        p.a.turnModel() = "vx-small";
        p.a.setBusy(true);
        p.a.onTaskUpdated();
        QVERIFY(!p.a.busy());
        QVERIFY(p.a.activeTaskId().isEmpty());
        QCOMPARE(p.errors().size(), 1);
        QCOMPARE(p.errors().first().text, QStringLiteral("Something went wrong: Task not found"));
        // The code appears in the stored text, whereas the transcript shows just the message.
        QCOMPARE(p.agents().first().content, QStringLiteral("FAILED: task_not_found Task not found"));
    }

    // A retry that cannot start shows the failure instead of leaving the page silently idle.
    void retryCannotStart()
    {
        Page p;
        p.a.autoRetryCount() = 0;
        const QString task = p.start("busy prompt");
        QStringList others;
        // The slots are filled after the first turn has started, so that start succeeds and the
        // retry is the one refused. There are as many other conversations as the limit allows, so
        // it is reached whether or not this one still counts.
        for (int i = 0; i < AgentSessionService::maxConcurrentConversations(); ++i) {
            others << ChatTurnKit::newConversation(QStringLiteral("Other %1").arg(i));
            ChatTurnKit::sessions()->bindTask(others.last(), QStringLiteral("task-other-%1").arg(i));
        }
        failTask(task, "rate_limited", "slow down");
        // Released before the first check, since a failing check returns early and would leave
        // them bound for later tests.
        for (const QString &other : std::as_const(others))
            ChatTurnKit::sessions()->clearTask(other);
        QVERIFY(!p.a.busy());
        // The attempt counts even though it never got going, so the same failure cannot be retried
        // again and again.
        QCOMPARE(p.a.autoRetryCount(), 1);
        QCOMPARE(p.errors().size(), 1);
        QCOMPARE(p.errors().first().text, QStringLiteral("Too many requests right now.\nWait a few seconds and retry."));
        QVERIFY(p.errors().first().running);
        QCOMPARE(p.agents().last().content, QStringLiteral("FAILED: rate_limited slow down"));
        // No second task came into being, so the failure is stored under the one that really
        // failed.
        QCOMPARE(p.agents().last().taskId, task);
        QVERIFY(p.a.canResume());
    }

    // Stopping keeps what was already written: the half answer is stored with its reasoning,
    // followed by a separate marker message that carries the model and the task id.
    void cancelled()
    {
        Page p;
        const QString task = p.start();
        p.send("agent.thinking", {{"delta", "Plan."}});
        p.send("agent.token", {{"delta", "Half an answer"}});
        QVERIFY(UiTestKit::app()->taskManager()->cancelTask(task).ok);
        // A running task may take a moment to stop after the cancel was accepted, so the page is
        // given time.
        QTRY_VERIFY(!p.a.busy());
        QVERIFY(p.a.canResume());
        QVERIFY(p.a.activeTaskId().isEmpty());
        const QList<ChatHistoryMessage> agents = p.agents();
        QCOMPARE(agents.size(), 2);
        QCOMPARE(agents.at(0).content, QStringLiteral("Half an answer"));
        QCOMPARE(agents.at(0).extra,
                 (QJsonObject{{"assistant_segment", true}, {"reasoning_content", "Plan."}}));
        QCOMPARE(agents.at(1).content, QStringLiteral("(cancelled)"));
        QCOMPARE(agents.at(1).model, QStringLiteral("vx-small"));
        QCOMPARE(agents.at(1).taskId, task);
        QCOMPARE(p.lines().last().text,
                 QStringLiteral("Agent stopped — press Continue to resume with a follow-up."));
    }

    // Text streamed before the failure is stored first as its own segment and the failure record
    // comes after it, so the history keeps the order in which the user saw them.
    void shownFailureKeepsSegment()
    {
        Page p;
        const QString task = p.start();
        p.send("agent.token", {{"delta", "Started writing"}});
        failTask(task, "model_not_found", "no such model");
        const QList<ChatHistoryMessage> agents = p.agents();
        QCOMPARE(agents.size(), 2);
        QCOMPARE(agents.at(0).content, QStringLiteral("Started writing"));
        QVERIFY(agents.at(0).extra.value("assistant_segment").toBool());
        QCOMPARE(agents.at(1).content, QStringLiteral("FAILED: model_not_found no such model"));
    }

    // The review a turn queued does not queue another review of its own edits.
    void reviewDoesNotChain()
    {
        UiTestKit::settings()->setPreference("auto_run_review_on_agent_finish", true);
        UiTestKit::settings()->setPreference("review_approach", QStringLiteral("thorough"));
        Page p;
        QString task = p.start("edit two files");
        p.a.turnFiles() = {QJsonObject{{"path", "a.cpp"}}, QJsonObject{{"path", "b.cpp"}}};
        completeTask(task, "Done.");
        // Builds the expected prompt from the same files, approach and submodule preference that
        // the page uses, so the comparison does not depend on the wording.
        const QString review = ChatPageTestAccess::agentReviewPrompt(
            {"a.cpp", "b.cpp"}, "thorough",
            UiTestKit::settings()->boolPref("include_submodules_in_review"));
        QCOMPARE(p.a.lastAutoReviewPrompt(), review);

        // Runs the review prompt itself as a turn. Although it changes c.cpp, the remembered
        // prompt must stay the one about a.cpp and b.cpp, which shows that no further review was
        // queued.
        task = p.start(review);
        p.a.turnFiles() = {QJsonObject{{"path", "c.cpp"}}};
        completeTask(task, "Reviewed.");
        QCOMPARE(p.a.lastAutoReviewPrompt(), review);

        // An ordinary prompt afterwards gets its review again, so the stop applies to the review
        // turn and does not last.
        task = p.start("another edit");
        p.a.turnFiles() = {QJsonObject{{"path", "d.cpp"}}};
        completeTask(task, "Done.");
        QVERIFY(p.a.lastAutoReviewPrompt().contains("(d.cpp)"));
    }

    // No changed files are planted, so the line depends on the preference and a completed turn,
    // not on edits.
    void followUpLine()
    {
        UiTestKit::settings()->setPreference("follow_up_suggestions", true);
        Page p;
        completeTask(p.start(), "Ok.");
        QCOMPARE(p.lines().last().text,
                 QStringLiteral("Follow-up: ask me to explain the diff, write tests, or commit the changes."));
    }

    // Each changed C++ file is formatted once, in the order the turn changed them, by the
    // real language server, to what clang-format makes of it.
    void autoFormat()
    {
        UiTestKit::settings()->setPreference("auto_format_on_agent_finish", true);
        const QString root = m_kit.root();
        QVERIFY(ChatTurnKit::writeFile(root + "/.clang-format", "BasedOnStyle: LLVM\nIndentWidth: 4\n"));
        QVERIFY(QDir(root).mkpath("fmt"));
        const QByteArray source = "int f(  int x ){return x+1;}\n";
        // Deliberately not in alphabetical order, so that formatting in sorted order instead of
        // the order of change would fail the comparison at the end.
        const QStringList names{"fmt/b.cpp", "fmt/a.cpp"};
        for (const QString &name : names)
            QVERIFY(ChatTurnKit::writeFile(root + "/" + name, source));

        LspManager *lsp = UiTestKit::app()->lspManager();
        // Restarted after the style file and sources are written, so the server starts with them
        // in place. It comes up asynchronously, hence the wait of up to 20 seconds with its status
        // text as the failure message.
        lsp->restartForWorkspace();
        QVERIFY2(QTest::qWaitFor([&] { return lsp->hasReadyClientForPath(root + "/fmt/a.cpp"); }, 20000),
                 qPrintable(lsp->statusText()));
        // Opens both files with exactly the text on disk, so that the server formats the same
        // content the command-line tool gets below.
        for (const QString &name : names)
            lsp->documentOpened(root + "/" + name, QString::fromUtf8(source));
        // Must exist before the task is completed, as the spy records just the signals sent after
        // its creation.
        QSignalSpy mutated(lsp, &LspManager::filesMutated);

        Page p;
        const QString task = p.start();
        p.a.turnFiles() = {QJsonObject{{"path", names.at(0)}, {"tool", "StrReplace"}},
                           QJsonObject{{"path", names.at(1)}, {"tool", "Write"}}};
        completeTask(task, "Formatted.");
        QTRY_COMPARE_WITH_TIMEOUT(mutated.count(), 2, 20000);
        // Two signals have arrived by now. The short pause gives a surplus third one time to show
        // up before the count is compared again.
        QTest::qWait(200);
        QCOMPARE(mutated.count(), 2);

        QProcess format;
        format.setWorkingDirectory(root);
        format.start("clang-format", {"--assume-filename=" + root + "/fmt/a.cpp"});
        QVERIFY(format.waitForStarted());
        format.write(source);
        format.closeWriteChannel();
        QVERIFY(format.waitForFinished(10000));
        const QByteArray expected = format.readAllStandardOutput();
        // Guards the reference itself: empty or unformatted output would make the comparison with
        // the files worthless.
        QVERIFY(expected.contains("int f(int x) { return x + 1; }"));
        // The signal at position i must name the file at position i, which checks the order, and
        // the file on disk must match the reference byte for byte.
        for (int i = 0; i < names.size(); ++i) {
            const QString path = root + "/" + names.at(i);
            QVERIFY2(mutated.at(i).at(0).toStringList().contains(path),
                     qPrintable(path + " in " + mutated.at(i).at(0).toStringList().join(", ")));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), expected);
        }
        // Ends the language server this test started, so that it does not run on into other tests.
        lsp->shutdown();
    }

private:
    // Started once for the class and reset around each row; the pages are local to the tests and
    // are gone before cleanup() resets it.
    ChatTurnKit m_kit;
};

VORLIX_UI_TEST_MAIN(TestChatSettle)

#include "tst_chatsettle.moc"
