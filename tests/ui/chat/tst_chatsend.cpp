/*
 * Drives the send path of a real ChatPage through its test access object and checks what the page,
 * the transcript, the session service and the task manager hold afterwards. Most tests build a
 * fresh conversation and page, plant state through the reference accessors, fill the composer,
 * trigger the send and compare. The rows cover sends that are refused, sends that start a task and
 * sends that land in the follow-up queue, then what merely editing the text does to direction,
 * button, draft timer and spoken submit keywords. Preferences, sign-in, workspace and session
 * bindings outlive a single page, so they are set up again before a row or undone after it.
 */
#include "support/ChatTestServices.h"
#include "ChatTurnKit.h"

#include "sessions/TaskManager.h"

#include <QFile>
#include <QJsonObject>
#include <QScopeGuard>
#include <QPushButton>
#include <QTextDocument>
#include <QTextOption>

namespace {

// Reads the record back from the task manager, so a test checks what was really created and its
// present status rather than what the page remembers about it.
TaskRecord taskOf(const QString &id)
{
    return UiTestKit::app()->taskManager()->getTask(id).task;
}

// Returns the texts in the order itemsOfKind gives them. Comparing the whole list with an expected
// one catches a missing, a wrong and a surplus line in a single check.
QStringList systemLines(ChatPageTestAccess &a)
{
    QStringList out;
    for (const ChatTranscriptView::Item &item : ChatTurnKit::itemsOfKind(a, ChatTranscriptView::System))
        out << item.text;
    return out;
}

// Sets just kind and label; the tests need a mention that can be counted and cleared, not one with
// content behind it.
MentionEntry browserMention()
{
    MentionEntry entry;
    entry.kind = MentionEntry::Browser;
    entry.label = QStringLiteral("Browser");
    return entry;
}

} // namespace

// The kit is shared by all tests of the class, so a test may change global state only if init() or
// cleanup() puts it back, or if it does so itself.
class TestChatSend : public QObject
{
    Q_OBJECT
private slots:
    // When this fails, Qt Test skips the test functions, and the kit's error text is what the log
    // shows as the reason.
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_kit.start(&error), qPrintable(error));
    }

    // Runs before each data row, not just once per test. Signing in here undoes the row that
    // clears the session, and fixing both queue preferences undoes the values that queuePath()
    // writes.
    void init()
    {
        m_kit.reset();
        ChatTurnKit::signIn();
        AppSettings *settings = UiTestKit::settings();
        settings->setPreference(QStringLiteral("queue_message_default_behavior"), QStringLiteral("queue"));
        settings->setPreference(QStringLiteral("queue_manual_send_behavior"), QStringLiteral("send_now"));
    }

    // Runs after failed rows too, which matters because a failing check returns early. The bound
    // ids name tasks that were never created, so no task end would release them; left bound, they
    // would go on filling the limit of eight in later rows.
    void cleanup()
    {
        for (const QString &id : std::as_const(m_bound))
            ChatTurnKit::sessions()->clearTask(id);
        m_bound.clear();
        m_kit.reset();
    }

    // The setup column names a state that gates() builds by string comparison; an empty one means
    // a plain signed-in conversation with the workspace open. Each row ends without a new turn,
    // whether the prompt was refused, queued or ignored.
    void gates_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line");    // the one system line reported, or none
        // True means the typed text must still be there unchanged; false means the composer must
        // be empty because the text has gone to the queue.
        QTest::addColumn<bool>("composerKept");
        // The edit is committed to the queue and the composer cleared; no turn starts.
        QTest::newRow("queued edit in progress") << "editing" << "edited" << "" << false;
        QTest::newRow("eight conversations run elsewhere")
            << "capacity" << "hello"
            << "Too many agents are running at once (max 8). Wait for one to finish." << true;
        // The conversation's own task still runs: the prompt goes to the queue.
        QTest::newRow("this conversation runs elsewhere") << "own" << "hello" << "" << false;
        QTest::newRow("no workspace") << "closed" << "hello" << "Open a workspace first." << true;
        QTest::newRow("signed out") << "signedOut" << "hello" << "Sign in to use cloud AI." << true;
        // Blank text is ignored silently: the three spaces stay in the composer and the transcript
        // gains no line.
        QTest::newRow("nothing to send") << "" << "   " << "" << true;
    }

    // Builds the state named by the row, sends once and checks that no turn began on this page,
    // whatever the reason.
    void gates()
    {
        QFETCH(QString, setup);
        QFETCH(QString, text);
        QFETCH(QString, line);
        QFETCH(bool, composerKept);
        // Workspace and session are changed before the conversation and page exist, so the page is
        // built in that state instead of seeing it change.
        if (setup == QLatin1String("closed"))
            QVERIFY(m_kit.closeWorkspace());
        if (setup == QLatin1String("signedOut"))
            UiTestKit::settings()->clearSession();
        const QString id = ChatTurnKit::newConversation();
        QVERIFY(!id.isEmpty());
        {
            // The inner block destroys the page before the workspace is opened again at the end of
            // the test.
            ChatPage page(chatServicesOfApp(), id);
            ChatPageTestAccess a(page);
            QVERIFY(ChatTurnKit::openReplayed(page));
            if (setup == QLatin1String("editing")) {
                // One queued entry with index 0 stands for an edit of that entry in progress.
                // Sending "edited" must replace the entry, giving the one-element list {"edited"},
                // and put the index back to -1, meaning no edit.
                a.queuedPrompts() = QStringList{QStringLiteral("queued")};
                a.editingQueuedIndex() = 0;
            } else if (setup == QLatin1String("capacity")) {
                // Eight other conversations are bound, i running from 0 to 7, and the page's own
                // is not among them. Its turn would therefore be the ninth and is over the limit.
                for (int i = 0; i < 8; ++i)
                    bind(ChatTurnKit::newConversation(QStringLiteral("Other %1").arg(i)),
                         QStringLiteral("elsewhere-%1").arg(i));
            } else if (setup == QLatin1String("own")) {
                // Binds the page's own conversation to a task the page did not start, so its
                // active task id stays empty while the session service reports the conversation as
                // running.
                bind(id, QStringLiteral("elsewhere-own"));
            }
            a.promptEdit()->setPlainText(text);
            // Taken after replay and setup, so the later difference counts just what sendPrompt()
            // added: one item when a line is reported, otherwise none.
            const int itemsBefore = a.transcript()->itemCount();

            a.sendPrompt();

            QVERIFY(a.activeTaskId().isEmpty());
            QVERIFY(!a.busy());
            // An empty expected text stands for an empty list, not for a list holding one empty
            // string.
            QCOMPARE(systemLines(a), line.isEmpty() ? QStringList() : QStringList{line});
            QCOMPARE(a.transcript()->itemCount(), itemsBefore + (line.isEmpty() ? 0 : 1));
            QCOMPARE(a.promptEdit()->toPlainText(), composerKept ? text : QString());
            if (setup == QLatin1String("editing")) {
                QCOMPARE(a.queuedPrompts(), QStringList{text});
                QCOMPARE(a.editingQueuedIndex(), -1);
            }
            if (setup == QLatin1String("own")) {
                // The default "queue" leaves the running task alone.
                QVERIFY(ChatTurnKit::sessions()->isRunning(id));
            }
        }
        // Later rows and tests rely on an open workspace, so the row that closed it opens it
        // again.
        if (setup == QLatin1String("closed"))
            QVERIFY(m_kit.openWorkspace());
    }

    // The display column is the text after trimming: "  fix the build \n" must be shown as "fix
    // the build". With no text but an attachment, a stock sentence takes its place.
    void start_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("attach");
        QTest::addColumn<QString>("display");
        QTest::newRow("typed prompt") << "  fix the build \n" << false << "fix the build";
        QTest::newRow("attachments alone") << "" << true << "Please review the attached files.";
    }

    // Plants the leftovers of an earlier failed turn (retry flag, a retry count of 3, a shown
    // error) and checks that a send by the user wipes them as well as emptying the composer.
    void start()
    {
        QFETCH(QString, text);
        QFETCH(bool, attach);
        QFETCH(QString, display);
        const QString file = m_kit.root() + QStringLiteral("/notes.txt");
        QVERIFY(ChatTurnKit::writeFile(file, "note\n"));
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        QVERIFY(ChatTurnKit::openReplayed(page));
        if (attach)
            a.attachments() = QStringList{file};
        a.mentions() = QList<MentionEntry>{browserMention()};
        a.retrying() = true;
        a.autoRetryCount() = 3;
        a.transcript()->showTurnError(QStringLiteral("boom"), true);
        // Makes sure the error is really there first; otherwise the later check that no error is
        // left would pass without proving anything.
        QCOMPARE(ChatTurnKit::itemsOfKind(a, ChatTranscriptView::TurnError).size(), 1);
        a.promptEdit()->setPlainText(text);
        // Has to be composed before the send, because sending clears the attachments that go into
        // it.
        const QString composed = a.composePromptWithAttachments(display);

        a.sendPrompt();

        QVERIFY(!a.activeTaskId().isEmpty());
        QVERIFY(a.busy());
        QCOMPARE(a.lastPrompt(), composed);
        QCOMPARE(a.lastDisplay(), display);
        // The task gets the composed prompt with its context files, whereas lastDisplay holds the
        // short text without them.
        QCOMPARE(taskOf(a.activeTaskId()).input.value("prompt").toString(), composed);
        QVERIFY(!a.retrying());
        QCOMPARE(a.autoRetryCount(), 0);
        QVERIFY(ChatTurnKit::itemsOfKind(a, ChatTranscriptView::TurnError).isEmpty());
        QCOMPARE(a.promptEdit()->toPlainText(), QString());
        QVERIFY(a.attachments().isEmpty());
        QVERIFY(a.mentions().isEmpty());
        // Pins the composed format itself. The earlier checks compare two results of the same
        // composition, so they would also agree if both left the file out.
        if (attach)
            QVERIFY(composed.startsWith(QStringLiteral("Context files:\n- @file ") + file + u'\n'));
    }

    // Every gate of the page passes, then the task manager refuses to create the turn's task
    // (as many tasks as it keeps are still live, started through the Local API, say): what
    // the user typed, attached and mentioned is kept.
    void refusedStart()
    {
        const QString file = m_kit.root() + QStringLiteral("/notes.txt");
        QVERIFY(ChatTurnKit::writeFile(file, "note\n"));
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        QVERIFY(ChatTurnKit::openReplayed(page));
        a.attachments() = QStringList{file};
        a.mentions() = QList<MentionEntry>{browserMention()};
        a.promptEdit()->setPlainText(QStringLiteral("fix the build @Browser"));
        const QString composed = a.composePromptWithAttachments(QStringLiteral("fix the build @Browser"));
        TaskManager *tasks = UiTestKit::app()->taskManager();
        QStringList filler;
        // Fills the manager until it refuses. The sleep tasks last 600000 ms, ten minutes, so none
        // ends by itself during the test, and the bound of twice kMaxTasks ends the loop even if
        // no refusal comes.
        for (int i = 0; i < 2 * TaskManager::kMaxTasks; ++i) {
            const TaskCreateResult created =
                tasks->createTask({QStringLiteral("sleep"), QJsonObject{{"ms", 600000}}, QString(), QString()});
            if (!created.ok)
                break;
            filler << created.task.id;
        }
        // Cancelled while still queued, they settle at once and make room for later tests.
        const auto cancelFiller = qScopeGuard([&] {
            // The guard reads the list by reference at the moment of return, so a check that fails
            // midway still cancels whatever had been created.
            for (const QString &id : std::as_const(filler))
                tasks->cancelTask(id);
        });
        // Without at least one accepted filler, the refusal would not show that live tasks used up
        // the limit.
        QVERIFY(!filler.isEmpty());

        a.sendPrompt();

        QVERIFY(a.activeTaskId().isEmpty());
        QVERIFY(!a.busy());
        // A refused start must not leave the conversation bound, or it would count as running with
        // no task to end it.
        QVERIFY(!ChatTurnKit::sessions()->isRunning(a.conversationId()));
        const QStringList lines = systemLines(a);
        QCOMPARE(lines.size(), 1);
        // The error code shows that the refusal came from the task manager and not from one of the
        // page's own gates. Only the start of the line is compared, as the rest of the message is
        // not fixed here.
        QVERIFY2(lines.at(0).startsWith(QStringLiteral("Create failed: task_limit_reached")),
                 qPrintable(lines.at(0)));
        QCOMPARE(a.promptEdit()->toPlainText(), QStringLiteral("fix the build @Browser"));
        QCOMPARE(a.attachments(), QStringList{file});
        QCOMPARE(a.mentions().size(), 1);
        // The start path records the prompt before the start is tried.
        QCOMPARE(a.lastPrompt(), composed);
        for (const QString &id : std::as_const(filler))
            tasks->cancelTask(id);
        // There is no wait between cancelling and checking, so this also proves that queued tasks
        // reach the cancelled state at once.
        for (const QString &id : std::as_const(filler))
            QCOMPARE(taskOf(id).status, TaskStatus::Cancelled);
        // Leaves the scope guard nothing to do, since the tasks have been cancelled by now.
        filler.clear();
    }

    // The first column picks which of the two queue preferences applies, the second is its value,
    // and the last says whether the running task must be stopped to make way for the new prompt.
    void queuePath_data()
    {
        QTest::addColumn<bool>("alreadyQueued");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("cancelled");
        // Nothing queued yet: the default behaviour is consulted, else the manual one.
        QTest::newRow("default queue") << false << "queue" << false;
        QTest::newRow("default send_now") << false << "send_now" << true;
        QTest::newRow("default interrupt") << false << "interrupt" << true;
        QTest::newRow("manual send_now") << true << "send_now" << true;
        QTest::newRow("manual queue") << true << "queue" << false;
        // The catalog keeps only its own options: a value differing in case reads as the
        // default, "queue" for the first follow-up.
        QTest::newRow("case differs") << false << "SEND_NOW" << false;
    }

    void queuePath()
    {
        QFETCH(bool, alreadyQueued);
        QFETCH(QString, value);
        QFETCH(bool, cancelled);
        AppSettings *settings = UiTestKit::settings();
        // In the row "manual queue" the manual preference is "queue" and the other one becomes
        // "send_now". A page that consulted the wrong one would cancel the running task and fail
        // the row.
        const QString key = alreadyQueued ? QStringLiteral("queue_manual_send_behavior")
                                          : QStringLiteral("queue_message_default_behavior");
        const QString other = alreadyQueued ? QStringLiteral("queue_message_default_behavior")
                                            : QStringLiteral("queue_manual_send_behavior");
        settings->setPreference(key, value);
        // The other preference says the opposite, so reading the wrong one shows.
        settings->setPreference(other, cancelled ? QStringLiteral("queue") : QStringLiteral("send_now"));

        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        QVERIFY(ChatTurnKit::openReplayed(page));
        a.modeCombo()->setCurrentIndex(a.modeCombo()->findData(QStringLiteral("ask")));
        // Starts the first turn directly, bypassing the composer, so lastPrompt stays empty. The
        // later check for an empty lastPrompt then shows that queueing a follow-up does not record
        // it as the last prompt.
        QVERIFY(a.startAgentTurn(QStringLiteral("first"), QStringLiteral("first"), true));
        const QString running = a.activeTaskId();
        if (alreadyQueued)
            a.queuedPrompts() = QStringList{QStringLiteral("waiting")};
        a.attachments() = QStringList{m_kit.root() + QStringLiteral("/a.txt")};
        a.mentions() = QList<MentionEntry>{browserMention()};
        a.promptEdit()->setPlainText(QStringLiteral("second @Browser"));
        // In ask mode, setting the composer text starts this timer. It is stopped here so the
        // check after the send shows that emptying the composer did not start it again.
        a.draftSaveTimer()->stop();

        a.sendPrompt();

        QCOMPARE(a.promptEdit()->toPlainText(), QString());
        QVERIFY(a.attachments().isEmpty());
        QVERIFY(a.mentions().isEmpty());
        QVERIFY(!a.draftSaveTimer()->isActive());
        QCOMPARE(a.lastPrompt(), QString());
        if (cancelled) {
            // Cancelling a running task may take some turns of the event loop, hence the retrying
            // comparison.
            QTRY_COMPARE(taskOf(running).status, TaskStatus::Cancelled);
        } else {
            // Delivers pending events first, so a cancel that was merely posted would come to
            // light before the negative check.
            QCoreApplication::processEvents();
            QVERIFY(taskOf(running).status != TaskStatus::Cancelled);
            QVERIFY(ChatTurnKit::sessions()->isRunning(a.conversationId()));
        }
    }

    // The first letter with a direction of its own decides, and digits, spaces and punctuation are
    // passed over. "12 שלום" is therefore right-to-left, "fix سلام" is left-to-right, and a text
    // without letters falls back to left-to-right.
    void direction_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("rightToLeft");
        QTest::newRow("Persian") << QStringLiteral("سلام دنیا") << true;
        QTest::newRow("Hebrew after digits") << QStringLiteral("12 שלום") << true;
        QTest::newRow("digits and punctuation") << QStringLiteral("123 !? ...") << false;
        QTest::newRow("Latin first") << QStringLiteral("fix سلام") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void direction()
    {
        QFETCH(QString, text);
        QFETCH(bool, rightToLeft);
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        // Turns the document right-to-left first, so the left-to-right rows prove an active switch
        // back rather than an untouched default.
        a.promptEdit()->setPlainText(QStringLiteral("שלום"));
        a.promptEdit()->setPlainText(text);
        const QTextOption option = a.promptEdit()->document()->defaultTextOption();
        QCOMPARE(option.textDirection(), rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
        // Both branches are converted to the flags type because QCOMPARE needs the same type on
        // both sides.
        QCOMPARE(option.alignment(), rightToLeft ? Qt::Alignment(Qt::AlignRight) : Qt::Alignment(Qt::AlignLeft));
    }

    void sendButton_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("attach");
        QTest::addColumn<bool>("capacity");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("text") << "hi" << false << false << false << true;
        QTest::newRow("blank") << "  " << false << false << false << false;
        QTest::newRow("attachment only") << "" << true << false << false << true;
        QTest::newRow("at capacity") << "hi" << false << true << false << false;
        // While busy the button belongs to the turn: left as it was (disabled here).
        QTest::newRow("busy") << "hi" << false << false << true << false;
    }

    // Works on the composer state alone; no conversation is replayed and nothing is sent.
    void sendButton()
    {
        QFETCH(QString, text);
        QFETCH(bool, attach);
        QFETCH(bool, capacity);
        QFETCH(bool, busy);
        QFETCH(bool, enabled);
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        if (capacity) {
            for (int i = 0; i < 8; ++i)
                bind(ChatTurnKit::newConversation(QStringLiteral("Other %1").arg(i)),
                     QStringLiteral("elsewhere-%1").arg(i));
        }
        if (attach)
            a.attachments() = QStringList{m_kit.root() + QStringLiteral("/a.txt")};
        // Starting from disabled makes the enabled rows show a real change, and lets the busy row
        // show that the button was not touched.
        a.widget("sendButton")->setEnabled(false);
        a.busy() = busy;
        a.promptEdit()->setPlainText(text);
        // Called directly so the button state is also worked out in the row whose text is empty,
        // where setting the text need not signal a change.
        a.onComposerTextChanged();
        QCOMPARE(a.widget("sendButton")->isEnabled(), enabled);
    }

    // Editing starts the draft timer in ask and plan mode but not in agent mode, and the suppress
    // flag wins even in ask mode.
    void draftTimer_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("suppressed");
        QTest::addColumn<bool>("restarted");
        QTest::newRow("ask") << "ask" << false << true;
        QTest::newRow("plan") << "plan" << false << true;
        QTest::newRow("agent") << "agent" << false << false;
        QTest::newRow("suppressed") << "ask" << true << false;
    }

    void draftTimer()
    {
        QFETCH(QString, mode);
        QFETCH(bool, suppressed);
        QFETCH(bool, restarted);
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        a.modeCombo()->setCurrentIndex(a.modeCombo()->findData(mode));
        // Stopped after the mode switch and before the text is set, so the text change alone can
        // be what starts it.
        a.draftSaveTimer()->stop();
        a.suppressDraftSave() = suppressed;
        a.promptEdit()->setPlainText(QStringLiteral("draft"));
        QCOMPARE(a.draftSaveTimer()->isActive(), restarted);
        a.suppressDraftSave() = false;
    }

    // The keyword counts when whitespace precedes it or when it is the whole text, and it is
    // removed before sending. Alone and without an attachment it leaves nothing to send, so the
    // composer is emptied and no turn starts.
    void spokenKeyword_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("attach");
        QTest::addColumn<QString>("sent");     // display of the started turn, or none
        QTest::addColumn<QString>("composer"); // composer afterwards
        QTest::newRow("after a space, any case") << "fix the bug Send It" << false << "fix the bug" << "";
        QTest::newRow("after a line break") << "fix\nsend it" << false << "fix" << "";
        QTest::newRow("glued to a word") << "fix the bugsend it" << false << "" << "fix the bugsend it";
        QTest::newRow("keyword alone") << "send it" << false << "" << "";
        QTest::newRow("keyword alone with attachment") << "send it" << true
                                                       << "Please review the attached files." << "";
        QTest::newRow("no keyword") << "fix the bug" << false << "" << "fix the bug";
    }

    void spokenKeyword()
    {
        QFETCH(QString, typed);
        QFETCH(bool, attach);
        QFETCH(QString, sent);
        QFETCH(QString, composer);
        // The padded entry must be trimmed to match. The blank one must be ignored: trimmed to
        // nothing, it would match the end of any text, and the row without a keyword would be
        // sent.
        UiTestKit::settings()->setPreference(QStringLiteral("voice_submit_keywords"),
                                             QStringList{QStringLiteral("  "), QStringLiteral(" send it ")});
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        QVERIFY(ChatTurnKit::openReplayed(page));
        if (attach)
            a.attachments() = QStringList{m_kit.root() + QStringLiteral("/a.txt")};
        // Setting the text is the whole trigger here; sendPrompt() is not called by the test.
        a.promptEdit()->setPlainText(typed);
        // Cleared before the first check, so a failing row cannot leave the keywords active for
        // other tests.
        UiTestKit::settings()->setPreference(QStringLiteral("voice_submit_keywords"), QStringList());
        QCOMPARE(a.activeTaskId().isEmpty(), sent.isEmpty());
        if (!sent.isEmpty())
            QCOMPARE(a.lastDisplay(), sent);
        QCOMPARE(a.promptEdit()->toPlainText(), composer);
    }

private:
    // Marks a conversation as running without creating a task, and notes its id so that cleanup()
    // can release it. Binding through the session service directly would skip that second step.
    void bind(const QString &id, const QString &taskId)
    {
        QVERIFY(!id.isEmpty());
        ChatTurnKit::sessions()->bindTask(id, taskId);
        m_bound << id;
    }

    ChatTurnKit m_kit;
    // Conversation ids, not task ids, bound by bind() and still to be cleared.
    QStringList m_bound;
};

// The class with Q_OBJECT is declared in this source file and not in a header, so its generated
// moc code has to be included after it for the program to link.
VORLIX_UI_TEST_MAIN(TestChatSend)
#include "tst_chatsend.moc"
