/*
 * Exercises the follow-up messages a chat page queues: adding, editing and removing them, sending
 * one at once, and starting the next when a turn completes or is cancelled. The page keeps the
 * prompts and their display texts in two parallel lists, plus the index of the message being
 * edited, and draws the strip of rows from them; tests compare these together so that they cannot
 * drift apart. Tests that run a turn use the server in m_kit, which is started once and reset
 * around each test. Steps that depend on timing wait for a condition, not for a fixed time.
 */
#include "support/ChatTestServices.h"
#include "ChatTurnKit.h"

#include "sessions/TaskManager.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>

namespace {

// An upper limit only: the QTRY waits end as soon as their condition holds, so a passing test does
// not spend the 15 seconds.
constexpr int kBoundMs = 15000;

struct RowView
{
    QString text;
    bool editing = false;
    bool actionsShown = false;
};

// Collects the current rows of the strip in queue order, leaving out those that have been replaced
// but not yet deleted.
QList<QWidget *> queueRows(ChatPageTestAccess &a)
{
    QList<QWidget *> rows;
    // isHidden() is also true for a new widget that was never shown, so it cannot identify a
    // replaced row by itself. The attribute is set once show or hide has been called explicitly;
    // only the two together mean that the row was hidden on purpose.
    for (QWidget *row : a.widget("queueStrip")->findChildren<QWidget *>("chatQueueItem")) {
        // A replaced row is hidden on purpose and deleted later; a new one may wait to show.
        if (!(row->isHidden() && row->testAttribute(Qt::WA_WState_ExplicitShowHide)))
            rows << row;
    }
    // findChildren() follows the object tree, which need not match the queue, so the rows are
    // ordered by the index each one carries.
    std::sort(rows.begin(), rows.end(), [](QWidget *x, QWidget *y) {
        return x->property("queueIndex").toInt() < y->property("queueIndex").toInt();
    });
    return rows;
}

// The strip as the user reads it: "text" per row, "*" marking the edited row.
QStringList stripRows(ChatPageTestAccess &a)
{
    QStringList out;
    for (QWidget *row : queueRows(a)) {
        const QString text = row->findChild<QLabel *>("chatQueueItemText")->text();
        out << (row->property("editing").toBool() ? "*" + text : text);
    }
    return out;
}

// Reads the prompt from the task's own input, so a test sees what was really sent and not what the
// page shows. A task without a prompt gives an empty string.
QString promptOf(const QString &taskId)
{
    return UiTestKit::app()->taskManager()->getTask(taskId).task.input.value("prompt").toString();
}

} // namespace

class TestChatQueue : public QObject
{
    Q_OBJECT
private slots:
    // Runs once before all tests; if the kit cannot start, its error text becomes the failure
    // message.
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_kit.start(&error), qPrintable(error));
    }
    void init()
    {
        // The reset comes before the sign-in, so each test starts signed in on a fresh kit.
        m_kit.reset();
        ChatTurnKit::signIn();
    }
    // Qt Test calls this after a failed test too, so a turn left halfway does not reach the next
    // one.
    void cleanup() { m_kit.reset(); }

    // Each row gives a starting state, one operation and the state wanted afterwards. An editing
    // index of -1 means no edit, and arg is read only by "remove".
    void steps_data()
    {
        QTest::addColumn<QStringList>("prompts");
        QTest::addColumn<QStringList>("displays");
        QTest::addColumn<int>("editing");
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("arg");
        QTest::addColumn<QStringList>("wantPrompts");
        QTest::addColumn<QStringList>("wantDisplays");
        QTest::addColumn<int>("wantEditing");
        QTest::addColumn<QStringList>("wantRows");

        const QStringList two{"p1", "p2"};
        const QStringList twoShown{"d1", "d2"};
        const QStringList three{"p1", "p2", "p3"};
        const QStringList threeShown{"d1", "d2", "d3"};
        QTest::newRow("enqueue blank") << two << twoShown << -1 << "enqueue" << "  \n" << 0
                                       << two << twoShown << -1 << QStringList{"d1", "d2"};
        // No display text is passed, so "p3" is also what its row shows. The edit of row 0 ends
        // even though that row stays in the queue.
        QTest::newRow("enqueue at the back ends an edit")
            << two << twoShown << 0 << "enqueue" << "p3" << 0 << three
            << QStringList{"d1", "d2", "p3"} << -1 << QStringList{"d1", "d2", "p3"};
        QTest::newRow("enqueue at the front") << two << twoShown << -1 << "enqueueFront" << "p0" << 0
                                              << QStringList{"p0", "p1", "p2"}
                                              << QStringList{"p0", "d1", "d2"} << -1
                                              << QStringList{"p0", "d1", "d2"};
        // Removing row 0 moves the edited message from index 2 to 1; without that shift the edit
        // would point past the end of the list.
        QTest::newRow("remove above the edited row") << three << threeShown << 2 << "remove" << "" << 0
                                                     << QStringList{"p2", "p3"}
                                                     << QStringList{"d2", "d3"} << 1
                                                     << QStringList{"d2", "*d3"};
        QTest::newRow("remove the edited row") << three << threeShown << 1 << "remove" << "" << 1
                                               << QStringList{"p1", "p3"} << QStringList{"d1", "d3"}
                                               << -1 << QStringList{"d1", "d3"};
        // Two messages have the indexes 0 and 1, so 2 is the first one out of range. It must
        // change nothing, not even the running edit.
        QTest::newRow("remove out of range") << two << twoShown << 1 << "remove" << "" << 2 << two
                                             << twoShown << 1 << QStringList{"d1", "*d2"};
        QTest::newRow("remove below zero") << two << twoShown << -1 << "remove" << "" << -1 << two
                                           << twoShown << -1 << QStringList{"d1", "d2"};
        // Committing only blanks deletes the edited message.
        QTest::newRow("commit an empty composer") << two << twoShown << 0 << "commit" << "   " << 0
                                                  << QStringList{"p2"} << QStringList{"d2"} << -1
                                                  << QStringList{"d2"};
        // The display list may be shorter than the prompts. To write index 2 it is first filled
        // up, so "d1" becomes "d1", "", "new"; the text is also trimmed.
        QTest::newRow("commit a text, displays shorter") << three << QStringList{"d1"} << 2 << "commit"
                                                         << "  new  " << 0
                                                         << QStringList{"p1", "p2", "new"}
                                                         << QStringList{"d1", "", "new"} << -1
                                                         << QStringList{"d1", "", "new"};
        QTest::newRow("remove the last row") << QStringList{"p1"} << QStringList{"d1"} << -1 << "remove"
                                             << "" << 0 << QStringList{} << QStringList{} << -1
                                             << QStringList{};
    }

    void steps()
    {
        QFETCH(QStringList, prompts);
        QFETCH(QStringList, displays);
        QFETCH(int, editing);
        QFETCH(QString, op);
        QFETCH(QString, text);
        QFETCH(int, arg);
        QFETCH(QStringList, wantPrompts);
        QFETCH(QStringList, wantDisplays);
        QFETCH(int, wantEditing);
        QFETCH(QStringList, wantRows);

        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        // The state is written straight into the page, which does not redraw by itself, hence the
        // refresh before the operation.
        a.queuedPrompts() = prompts;
        a.queuedDisplays() = displays;
        a.editingQueuedIndex() = editing;
        a.refreshQueueStrip();

        if (op == "enqueue" || op == "enqueueFront") {
            a.enqueueFollowUp(text, QString(), op == "enqueueFront");
        } else if (op == "remove") {
            a.removeQueuedAt(arg);
        } else if (op == "commit") {
            a.promptEdit()->setPlainText(text);
            a.commitEditQueuedIfNeeded();
            // The composer must end up empty after either kind of commit, or the edited text could
            // be sent again as a new message.
            QVERIFY(a.promptEdit()->toPlainText().isEmpty());
        }
        QCOMPARE(a.queuedPrompts(), wantPrompts);
        QCOMPARE(a.queuedDisplays(), wantDisplays);
        QCOMPARE(a.editingQueuedIndex(), wantEditing);
        QCOMPARE(stripRows(a), wantRows);
        // The page is never shown in this test, so isVisible() would be false throughout.
        // isVisibleTo() tells whether the strip would appear if the page did.
        QCOMPARE(a.widget("queueStrip")->isVisibleTo(&page), !wantRows.isEmpty());
    }

    void rowsShowTheirActionsOnlyWhenEdited()
    {
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        for (const char *p : {"one", "two", "three"})
            a.enqueueFollowUp(QString::fromLatin1(p), QString(), false);
        // Starting an edit copies the queued text into the composer and shows the actions of that
        // row alone.
        a.beginEditQueuedAt(1);
        QCOMPARE(a.promptEdit()->toPlainText(), QStringLiteral("two"));
        const QList<QWidget *> rows = queueRows(a);
        QCOMPARE(rows.size(), 3);
        for (int i = 0; i < rows.size(); ++i) {
            QCOMPARE(rows[i]->findChild<QLabel *>("chatQueueItemIndicator")->text(), QStringLiteral("○"));
            QWidget *actions = rows[i]->findChild<QWidget *>("chatQueueItemActions");
            QCOMPARE(actions->isVisibleTo(rows[i]), i == 1);
            QStringList tips;
            for (QToolButton *b : actions->findChildren<QToolButton *>("chatQueueItemAction"))
                tips << b->toolTip();
            // The three buttons share one object name, so their tool tips are what tells them
            // apart and fixes their order.
            QCOMPARE(tips, (QStringList{"Send now", "Edit queued message", "Remove from queue"}));
        }
    }

    void removeButtonClickIsSafe()
    {
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        page.resize(700, 600);
        page.show();
        a.enqueueFollowUp("one", QString(), false);
        a.enqueueFollowUp("two", QString(), false);
        a.beginEditQueuedAt(0);
        QToolButton *remove = nullptr;
        for (QToolButton *b : queueRows(a).first()->findChildren<QToolButton *>("chatQueueItemAction")) {
            if (b->toolTip() == "Remove from queue")
                remove = b;
        }
        QVERIFY(remove);
        // The button sits inside the row that its own click removes. Removing the row during the
        // click could destroy the button while its signal is still being delivered, so the queue
        // must be unchanged when click() returns.
        remove->click();
        // The click has returned; the removal runs on the next pass.
        QCOMPARE(a.queuedPrompts().size(), 2);
        QTRY_COMPARE(a.queuedPrompts(), QStringList{"two"});
        QCOMPARE(stripRows(a), QStringList{"two"});
    }

    void sendNowOnTheThirdWhileIdle()
    {
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        QVERIFY(ChatTurnKit::openReplayed(page));
        for (const char *p : {"one", "two", "three"})
            a.enqueueFollowUp(QString::fromLatin1(p), QString(), false);
        // With no turn running there is nothing to cancel, so the message starts at once. Only
        // index 2 leaves the queue, and the other two keep their order.
        a.sendQueuedNow(2);
        QVERIFY(a.busy());
        QCOMPARE(promptOf(a.activeTaskId()), QStringLiteral("three"));
        QCOMPARE(a.queuedPrompts(), (QStringList{"one", "two"}));
        QCOMPARE(stripRows(a), (QStringList{"one", "two"}));
    }

    void queuedDuringATurnStartsWhenItCompletes()
    {
        // Under this preference a message sent while a turn is running joins the queue.
        UiTestKit::settings()->setPreference("queue_message_default_behavior", QStringLiteral("queue"));
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        QVERIFY(ChatTurnKit::openReplayed(page));
        a.promptEdit()->setPlainText("first");
        a.sendPrompt();
        QVERIFY(a.busy());
        const QString first = a.activeTaskId();
        QVERIFY(m_kit.server().waitForRequests("/RunSSE", 1, kBoundMs));
        // The request's id names the stream of this turn, so the reply below is pushed to the
        // right one.
        const QString stream = m_kit.server().requests("/RunSSE").last().value("request_id").toString();
        QVERIFY(m_kit.server().waitForAppend(0, nullptr, stream, kBoundMs));

        a.promptEdit()->setPlainText("  and then this  ");
        a.sendPrompt();
        QCOMPARE(stripRows(a), QStringList{"and then this"});
        // Queueing must leave the running turn alone. The row above also shows that the blanks
        // around the text were trimmed.
        QCOMPARE(a.activeTaskId(), first);

        // The reply ends with turn_ended, which completes the first turn and lets the page start
        // the queued message without further input.
        m_kit.server().push({QJsonObject{{"text", "Done."}},
                             QJsonObject{{"turn_ended", QJsonArray{10, 5}}}},
                            stream);
        // The id may be empty between two turns, so a different id alone would not prove that a
        // new task has started.
        QTRY_VERIFY_WITH_TIMEOUT(!a.activeTaskId().isEmpty() && a.activeTaskId() != first, kBoundMs);
        QVERIFY(a.busy());
        QCOMPARE(promptOf(a.activeTaskId()), QStringLiteral("and then this"));
        QVERIFY(a.queuedPrompts().isEmpty());
        QVERIFY(!a.widget("queueStrip")->isVisibleTo(&page));
        const QList<ChatTranscriptView::Item> users =
            ChatTurnKit::itemsOfKind(a, ChatTranscriptView::User);
        // One entry for each message: the queued text enters the transcript once, when its turn
        // starts.
        QCOMPARE(users.size(), 2);
        QCOMPARE(users.last().text, QStringLiteral("and then this"));
    }

    // A cancel slower than the first 400 ms look leaves the follow-up waiting, not stranded.
    void sendNowWaitsOutASlowCancel()
    {
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        QVERIFY(ChatTurnKit::openReplayed(page));
        a.promptEdit()->setPlainText("first");
        a.sendPrompt();
        const QString first = a.activeTaskId();
        QVERIFY(m_kit.server().waitForRequests("/RunSSE", 1, kBoundMs));
        a.enqueueFollowUp("follow", QString(), false);

        // A turn is running, so this cancels it first and keeps the message queued until the page
        // is free.
        a.sendQueuedNow(0);
        QTRY_VERIFY_WITH_TIMEOUT(!a.busy(), kBoundMs);
        // Held busy as a running tool would hold the cancel.
        a.busy() = true;
        QTimer *drain = page.findChild<QTimer *>("chatDrainAfterCancelTimer");
        QVERIFY(drain);
        // Once the service reports that the run is over, only the busy flag set above still holds
        // the message back.
        QTRY_VERIFY_WITH_TIMEOUT(!ChatTurnKit::sessions()->isRunning(a.conversationId()), kBoundMs);
        // Past the first look: still queued, and looking again.
        QSignalSpy fired(drain, &QTimer::timeout);
        QTRY_VERIFY_WITH_TIMEOUT(fired.size() >= 1, kBoundMs);
        QCOMPARE(a.queuedPrompts(), QStringList{"follow"});
        // No second task may have started: the id is either empty or still that of the first turn.
        QVERIFY(a.activeTaskId().isEmpty() || a.activeTaskId() == first);
        QVERIFY(drain->isActive());

        // Freeing the page is all that is needed; the timer's next look finds it idle and starts
        // the message.
        a.busy() = false;
        QTRY_VERIFY_WITH_TIMEOUT(!a.activeTaskId().isEmpty() && a.activeTaskId() != first, kBoundMs);
        QCOMPARE(promptOf(a.activeTaskId()), QStringLiteral("follow"));
        QVERIFY(a.queuedPrompts().isEmpty());
        QVERIFY(!a.drainAfterCancel());
    }

    void retryAfterAFollowUpSendsTheFollowUp()
    {
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        QVERIFY(ChatTurnKit::openReplayed(page));
        a.promptEdit()->setPlainText("direct");
        a.sendPrompt();
        const QString first = a.activeTaskId();
        // Prompt and display text differ here, so the checks below can tell that both were
        // remembered.
        a.enqueueFollowUp("queued one", "queued", false);
        a.cancelActive();
        QTRY_VERIFY_WITH_TIMEOUT(!a.busy(), kBoundMs);
        QTRY_VERIFY_WITH_TIMEOUT(!ChatTurnKit::sessions()->isRunning(a.conversationId()), kBoundMs);
        // Any value but 0 will do: it shows that starting a queued message resets the retry count.
        a.autoRetryCount() = 3;
        a.drainQueuedPrompt();
        const QString followUp = a.activeTaskId();
        QVERIFY(followUp != first);
        QCOMPARE(a.autoRetryCount(), 0);
        a.cancelActive();
        // The page and the session service can become idle at different moments, so both are
        // awaited before the retry.
        QTRY_VERIFY_WITH_TIMEOUT(!a.busy(), kBoundMs);
        QTRY_VERIFY_WITH_TIMEOUT(!ChatTurnKit::sessions()->isRunning(a.conversationId()), kBoundMs);
        // The follow-up has replaced "direct" as the last turn, so a retry sends "queued one"
        // again as a new task.
        QCOMPARE(a.lastPrompt(), QStringLiteral("queued one"));
        QCOMPARE(a.lastDisplay(), QStringLiteral("queued"));
        QVERIFY(a.retryLastTurn());
        QVERIFY(a.activeTaskId() != followUp);
        QCOMPARE(promptOf(a.activeTaskId()), QStringLiteral("queued one"));
    }

private:
    // Shared by all tests in this class, so the server is started only once.
    ChatTurnKit m_kit;
};

VORLIX_UI_TEST_MAIN(TestChatQueue)

#include "tst_chatqueue.moc"
