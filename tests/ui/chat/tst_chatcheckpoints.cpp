// Rewinding a conversation from the chat page: restores through the checkpoint store, edit
// and resend, and forks, against a real workspace and the real session services.

#include "support/ChatTestServices.h"
#include "ChatTurnKit.h"

#include "agent/AgentCheckpointStore.h"
#include "sessions/ChatHistoryMessage.h"

namespace {

// With taskId left out the message belongs to no turn. The rewinding and forking tests find turns
// by this id, so seeded() always passes one.
ChatHistoryMessage message(const QString &role, const QString &content, const QString &taskId = {})
{
    ChatHistoryMessage m;
    m.role = role;
    m.content = content;
    m.taskId = taskId;
    return m;
}

// Uses the ChatCheckpoints translation context, so expected lines pick up the same plural form as
// the page under any installed translation. Without one, files(2) gives "2 file(s)".
QString files(int n)
{
    return ChatCheckpoints::tr("%n file(s)", nullptr, n);
}

} // namespace

// Most page tests here follow one pattern: seeded() writes a known history, openReplayed() loads
// it into a page, an action runs with a prepared answer to any message box, and the transcript and
// the stored history are compared. Both have to be checked, since a rewind changes the two of
// them.
class TestChatCheckpoints : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_kit.start(&error), qPrintable(error));
    }

    void init()
    {
        m_kit.reset();
        // Signing in comes after the reset, so each test starts with a signed-in account whatever
        // the one before it left behind.
        ChatTurnKit::signIn();
    }

    void cleanup()
    {
        // The session service outlives the single test. Tasks left bound after editAtCapacity()
        // would keep it at capacity, and later tests that start a turn would be refused.
        for (const QString &id : std::as_const(m_bound))
            ChatTurnKit::sessions()->clearTask(id);
        m_bound.clear();
        m_kit.reset();
    }

    // With the stand-in store nothing is restorable: each action says so and asks nothing.
    void nothingRestorable_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("line");
        QTest::newRow("restore checkpoint") << "latest" << "• no checkpoint to restore";
        QTest::newRow("revert all") << "all" << "• no agent file changes to revert";
        QTest::newRow("before a message") << "task" << "• no checkpoint to restore for this message";
    }
    void nothingRestorable()
    {
        QFETCH(QString, action);
        QFETCH(QString, line);
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        QVERIFY(ChatTurnKit::openReplayed(page));
        UiTestKit kit;
        // An answer is prepared although no box is expected. If one did open, it would be answered
        // instead of blocking the run, and box->seen would report it.
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::Yes);
        run(a, action);
        QCOMPARE(ChatTurnKit::systemLines(a), QStringList{line});
        QVERIFY(!box->seen);
        QVERIFY(!a.restoreRunning());

        // Busy, or an empty task id: nothing at all.
        const int items = a.transcript()->itemCount();
        // Sets the page's flag directly, without the updates that come with a real turn, so only
        // the guard at the start of the action is tested.
        a.busy() = true;
        run(a, action);
        a.busy() = false;
        // Runs after busy is cleared, so the empty id alone has to stop the call. Only this action
        // takes an id, hence the condition.
        if (action == QLatin1String("task"))
            a.restoreCheckpointForTask(QString());
        QCOMPARE(a.transcript()->itemCount(), items);

        // While a restore of this page runs, every restoring action returns at once.
        a.restoreRunning() = true;
        run(a, action);
        // "t1" is a valid task in the replayed history, so the running restore is the only reason
        // for this call to do nothing.
        a.editUserMessageAndResend(QStringLiteral("t1"), QStringLiteral("again"));
        QCOMPARE(a.transcript()->itemCount(), items);
        QVERIFY(!box->seen);
    }

    void storeStandIns()
    {
        AgentCheckpointStore *store = AgentCheckpointStore::instance();
        QVERIFY(!store->conversationHasRestorableChanges(QStringLiteral("c")));
        QVERIFY(store->checkpointIdForTask(QStringLiteral("t")).isEmpty());
        QString error;
        QVERIFY(store->restoreLatest(QStringLiteral("c"), ChatTurnKit::workspace(), &error).isEmpty());
        QCOMPARE(error, QStringLiteral("No checkpoint to restore"));
        // Emptied between calls, so a call that failed to write its error could not pass on the
        // text left by the one before.
        error.clear();
        QVERIFY(store->restoreAll(QStringLiteral("c"), ChatTurnKit::workspace(), &error).isEmpty());
        QCOMPARE(error, QStringLiteral("No checkpoint to restore"));
        error.clear();
        QVERIFY(store->restore(QStringLiteral("k"), ChatTurnKit::workspace(), &error).isEmpty());
        // Restoring by id has its own message, different from the two calls that look for a
        // conversation's checkpoints.
        QCOMPARE(error, QStringLiteral("Checkpoint not found"));
    }

    void reportLines_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("error");
        // Only the chain rows expect a turn count in their heading; the other actions pass 1 and
        // leave it out.
        QTest::addColumn<int>("turns");
        QTest::addColumn<QStringList>("lines");
        // The count in the heading covers the paths given, with deleted files included: two paths
        // give files(2), and each path then gets its own line with the "(deleted)" mark kept.
        QTest::newRow("latest") << "latest" << QStringList{"a.txt", "b.txt (deleted)"} << "" << 1
                                << QStringList{ChatCheckpoints::tr("• restored checkpoint (%1)").arg(files(2)),
                                               "  ↩ a.txt", "  ↩ b.txt (deleted)"};
        QTest::newRow("all") << "all" << QStringList{"a.txt"} << "" << 1
                             << QStringList{ChatCheckpoints::tr("• reverted all agent changes (%1)").arg(files(1)),
                                            "  ↩ a.txt"};
        QTest::newRow("chain") << "chain" << QStringList{"a.txt", "b.txt"} << "" << 3
                               << QStringList{ChatCheckpoints::tr("• restored checkpoint chain (%1, %2)")
                                                  .arg(files(2), ChatCheckpoints::tr("%n turn(s)", nullptr, 3)),
                                              "  ↩ a.txt", "  ↩ b.txt"};
        // With no paths there is no heading, only the failure line. Its wording depends on the
        // action: "restore failed" here, "revert failed" in the row below.
        QTest::newRow("error alone") << "latest" << QStringList{} << "Checkpoint not found" << 1
                                     << QStringList{"• restore failed: Checkpoint not found"};
        QTest::newRow("revert error") << "all" << QStringList{} << "Workspace unavailable" << 1
                                      << QStringList{"• revert failed: Workspace unavailable"};
        // A partial restore names the files back, then what failed.
        QTest::newRow("partial") << "chain" << QStringList{"a.txt"} << "disk full" << 2
                                 << QStringList{ChatCheckpoints::tr("• restored checkpoint chain (%1, %2)")
                                                    .arg(files(1), ChatCheckpoints::tr("%n turn(s)", nullptr, 2)),
                                                "  ↩ a.txt", "• restore failed: disk full"};
        QTest::newRow("partial revert") << "all" << QStringList{"a.txt"} << "disk full" << 1
                                        << QStringList{ChatCheckpoints::tr("• reverted all agent changes (%1)").arg(files(1)),
                                                       "  ↩ a.txt", "• revert failed: disk full"};
    }
    void reportLines()
    {
        QFETCH(QString, action);
        QFETCH(QStringList, paths);
        QFETCH(QString, error);
        QFETCH(int, turns);
        QFETCH(QStringList, lines);
        // The lines come from a static function of their arguments, so the rows need neither a
        // page nor a checkpoint on disk.
        QCOMPARE(ChatPageTestAccess::restoreReportLines(action, paths, error, turns), lines);
    }

    void reportRestoredFiles()
    {
        // Only a.txt exists on disk. The list passed below names it along with a deleted file, a
        // file in folders that do not exist and a path above the root.
        QVERIFY(ChatTurnKit::writeFile(QDir(m_kit.root()).filePath("a.txt"), "a"));
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        QVERIFY(ChatTurnKit::openReplayed(page));
        QSignalSpy applied(&page, &ChatPage::fileAppliedRequested);
        a.reportRestoredFiles({QStringLiteral("a.txt"), QStringLiteral("b.txt (deleted)"),
                               QStringLiteral("gone/deeper/c.txt"), QStringLiteral("../outside.txt")});
        QStringList announced;
        for (const QList<QVariant> &args : applied)
            announced << args.at(0).toString();
        // The " (deleted)" mark is removed before the path is resolved, so b.txt is announced
        // although it is gone. The file whose folders are missing and the one outside the
        // workspace are left out.
        QCOMPARE(announced, (QStringList{QDir(m_kit.root()).filePath("a.txt"),
                                         QDir(m_kit.root()).filePath("b.txt")}));
    }

    void editAtCapacity()
    {
        const QString id = seeded();
        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        QVERIFY(ChatTurnKit::openReplayed(page));
        // Eight running tasks in other conversations fill the service. They are bound after the
        // page has loaded, and the page's own conversation stays idle, so the refusal comes from
        // the overall limit.
        for (int i = 0; i < 8; ++i)
            bind(ChatTurnKit::newConversation(QStringLiteral("Other %1").arg(i)),
                 QStringLiteral("elsewhere-%1").arg(i));
        UiTestKit kit;
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::Yes);
        const int items = a.transcript()->itemCount();
        a.editUserMessageAndResend(QStringLiteral("t1"), QStringLiteral("changed"));
        // The refusal has to come before the question; asking first would let the user agree to a
        // removal that is then not followed by a new turn.
        QVERIFY(!box->seen);
        QCOMPARE(a.transcript()->itemCount(), items + 1);
        QCOMPARE(ChatTurnKit::systemLines(a).last(), QStringLiteral("• cannot start agent (busy or at capacity)"));
        // All six seeded messages are still there, so the refused edit did not cut the history.
        QCOMPARE(ChatTurnKit::stored(id).size(), 6);
        QVERIFY(a.activeTaskId().isEmpty());
    }

    void editDeclined()
    {
        const QString id = seeded();
        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        QVERIFY(ChatTurnKit::openReplayed(page));
        // A reference into the page's item list, valid only while that list is not changed. The
        // text check further down fetches the item again.
        ChatTranscriptView::Item &user = firstUser(a);
        a.transcript()->beginInlineEdit(user);
        UiTestKit kit;
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::No);
        // The padded text would be a real change if it were accepted, so finding "first"
        // afterwards shows that the No was respected.
        a.editUserMessageAndResend(QStringLiteral("t1"), QStringLiteral("  changed  "));
        QVERIFY(box->seen);
        QCOMPARE(box->title, QStringLiteral("Edit message"));
        QCOMPARE(box->text, QStringLiteral("Editing this message will remove all later messages in "
                                           "this chat.\n\nContinue?"));
        QCOMPARE(box->defaultButton, QMessageBox::Yes);
        // The inline editor is closed and nothing else changed.
        auto *edit = user.widget->findChild<QPlainTextEdit *>(QStringLiteral("chatUserEdit"));
        QVERIFY(edit && edit->isHidden());
        QCOMPARE(ChatTurnKit::stored(id).size(), 6);
        QCOMPARE(firstUser(a).text, QStringLiteral("first"));
        QVERIFY(a.activeTaskId().isEmpty());
        QVERIFY(!a.busy());
    }

    void editAndResend()
    {
        const QString id = seeded();
        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        QVERIFY(ChatTurnKit::openReplayed(page));
        // Leftovers of an earlier turn with two automatic retries. The resend has to replace the
        // prompt and reset both retry values, which the last checks confirm.
        a.lastPrompt() = QStringLiteral("old");
        a.retrying() = true;
        a.autoRetryCount() = 2;
        UiTestKit kit;
        ModalRecord *box = kit.answerNextMessageBox(QMessageBox::Yes);
        a.editUserMessageAndResend(QStringLiteral("t1"), QStringLiteral(" changed "));
        QVERIFY(box->seen);
        QVERIFY(a.busy());
        const QString newTask = a.activeTaskId();
        QVERIFY(!newTask.isEmpty());
        // The resent message runs as a new task. If it kept "t1", the new turn could not be told
        // from the one just removed.
        QVERIFY(newTask != QLatin1String("t1"));

        const QList<ChatHistoryMessage> stored = ChatTurnKit::stored(id);
        // "t1" opens the conversation, so the cut removes all six messages and the resend stores
        // one. Its text is trimmed from " changed " to "changed".
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.at(0).role, QStringLiteral("user"));
        QCOMPARE(stored.at(0).content, QStringLiteral("changed"));
        QCOMPARE(stored.at(0).taskId, newTask);
        // Only the edited message is left in the transcript, now the new turn's.
        const QList<ChatTranscriptView::Item> users = ChatTurnKit::itemsOfKind(a, ChatTranscriptView::User);
        QCOMPARE(users.size(), 1);
        QCOMPARE(users.at(0).text, QStringLiteral("changed"));
        QCOMPARE(users.at(0).taskId, newTask);
        QCOMPARE(ChatTurnKit::itemsOfKind(a, ChatTranscriptView::Assistant).size(), 0);
        QCOMPARE(a.lastPrompt(), QStringLiteral("changed"));
        QCOMPARE(a.lastDisplay(), QStringLiteral("changed"));
        QVERIFY(!a.retrying());
        QCOMPARE(a.autoRetryCount(), 0);
        // With no checkpoint behind the removed turns there is nothing to restore, so the page
        // must not announce a restore.
        QVERIFY(!ChatTurnKit::systemLines(a).contains(QStringLiteral("• restoring files…")));
    }

    void editUnknownTask()
    {
        const QString id = seeded();
        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        QVERIFY(ChatTurnKit::openReplayed(page));
        UiTestKit kit;
        // The answer is prepared in case the page asks, but the test does not insist on the
        // question; it checks only how the edit ends.
        kit.answerNextMessageBox(QMessageBox::Yes);
        a.editUserMessageAndResend(QStringLiteral("no-such-task"), QStringLiteral("changed"));
        QCOMPARE(ChatTurnKit::systemLines(a).last(), QStringLiteral("• could not rewind conversation"));
        QVERIFY(!a.busy());
        QVERIFY(a.activeTaskId().isEmpty());
        QCOMPARE(ChatTurnKit::stored(id).size(), 6);
    }

    void fork_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::newRow("idle") << false;
        QTest::newRow("while busy") << true;
    }
    void fork()
    {
        QFETCH(bool, busy);
        const QString id = seeded();
        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        QVERIFY(ChatTurnKit::openReplayed(page));
        // Forking copies history and starts no turn here, so the "while busy" row expects the same
        // result as the idle one.
        a.busy() = busy;
        QSignalSpy forked(&page, &ChatPage::conversationForked);
        a.forkFromUserMessage(QStringLiteral("t1"));
        a.busy() = false;
        QCOMPARE(forked.size(), 1);
        const QString newId = forked.at(0).at(0).toString();
        QVERIFY(!newId.isEmpty());
        QVERIFY(newId != id);
        const QList<ChatHistoryMessage> copy = ChatTurnKit::stored(newId);
        // The fork keeps the whole turn, not just its user message: t1 has a user, an agent and a
        // tool message, and the copy stops before "second".
        QCOMPARE(copy.size(), 3);
        QCOMPARE(copy.at(0).content, QStringLiteral("first"));
        QCOMPARE(copy.at(1).role, QStringLiteral("agent"));
        QCOMPARE(copy.at(2).role, QStringLiteral("tool"));

        // The last turn is kept to the end of the conversation.
        forked.clear();
        // Still works on the original conversation: the copy made above has no t3. As the last
        // turn, t3 has nothing after it, so all six messages are copied.
        a.forkFromUserMessage(QStringLiteral("t3"));
        QCOMPARE(forked.size(), 1);
        QCOMPARE(ChatTurnKit::stored(forked.at(0).at(0).toString()).size(), 6);

        forked.clear();
        a.forkFromUserMessage(QStringLiteral("no-such-task"));
        // A failed fork must not send the signal, since its receiver would be handed a
        // conversation that was not created.
        QCOMPARE(forked.size(), 0);
        QCOMPARE(ChatTurnKit::systemLines(a).last(), QStringLiteral("• cannot fork from this message"));
    }

private:
    // Maps a data row's action to a page call. Anything other than "latest" or "all" goes to the
    // restore for task t1, so a mistyped action would end up there too.
    static void run(ChatPageTestAccess &a, const QString &action)
    {
        if (action == QLatin1String("latest"))
            a.undoLastAgentTurn();
        else if (action == QLatin1String("all"))
            a.revertAllConversationChanges();
        else
            a.restoreCheckpointForTask(QStringLiteral("t1"));
    }

    // Three user turns: the first answered with an agent and a tool message.
    static QString seeded()
    {
        // Six messages in all: three for t1, two for t2 and one for t3. The sizes 6, 3 and 1 in
        // the tests above depend on this layout, so a message added here changes them.
        const QString id = ChatTurnKit::newConversation(QStringLiteral("Rewind"));
        ConversationStore *store = ChatTurnKit::sessions()->conversationStore();
        store->append(id, message(QStringLiteral("user"), QStringLiteral("first"), QStringLiteral("t1")));
        store->append(id, message(QStringLiteral("agent"), QStringLiteral("answer one"), QStringLiteral("t1")));
        store->append(id, message(QStringLiteral("tool"), QStringLiteral("{}"), QStringLiteral("t1")));
        store->append(id, message(QStringLiteral("user"), QStringLiteral("second"), QStringLiteral("t2")));
        store->append(id, message(QStringLiteral("agent"), QStringLiteral("answer two"), QStringLiteral("t2")));
        store->append(id, message(QStringLiteral("user"), QStringLiteral("third"), QStringLiteral("t3")));
        return id;
    }

    static ChatTranscriptView::Item &firstUser(ChatPageTestAccess &a)
    {
        for (ChatTranscriptView::Item &item : ChatTurnKit::items(a)) {
            if (item.kind == ChatTranscriptView::User)
                return item;
        }
        // Static, so the returned reference outlives the call when the transcript has no user
        // item.
        static ChatTranscriptView::Item none;
        return none;
    }

    void bind(const QString &id, const QString &taskId)
    {
        // QVERIFY returns from this helper only. The calling test carries on, but is already
        // marked as failed.
        QVERIFY(!id.isEmpty());
        ChatTurnKit::sessions()->bindTask(id, taskId);
        // Recorded so that cleanup() can release the task even when the test stops at a failed
        // check.
        m_bound << id;
    }

    ChatTurnKit m_kit;
    QStringList m_bound;
};

VORLIX_UI_TEST_MAIN(TestChatCheckpoints)
#include "tst_chatcheckpoints.moc"
