#include "ChatTurnKit.h"

#include "sessions/TaskManager.h"

#include <QFile>
#include <QPushButton>

namespace {

TaskRecord taskOf(const QString &id)
{
    return UiTestKit::app()->taskManager()->getTask(id).task;
}

QStringList systemLines(ChatPageTestAccess &a)
{
    QStringList out;
    for (const ChatTranscriptView::Item &item : ChatTurnKit::itemsOfKind(a, ChatTranscriptView::System))
        out << item.text;
    return out;
}

MentionEntry browserMention()
{
    MentionEntry entry;
    entry.kind = MentionEntry::Browser;
    entry.label = QStringLiteral("Browser");
    return entry;
}

} // namespace

class TestChatSend : public QObject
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
        ChatTurnKit::signIn();
        AppSettings *settings = UiTestKit::settings();
        settings->setPreference(QStringLiteral("queue_message_default_behavior"), QStringLiteral("queue"));
        settings->setPreference(QStringLiteral("queue_manual_send_behavior"), QStringLiteral("send_now"));
    }

    void cleanup()
    {
        for (const QString &id : std::as_const(m_bound))
            ChatTurnKit::sessions()->clearTask(id);
        m_bound.clear();
        m_kit.reset();
    }

    void gates_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line");    // the one system line reported, or none
        QTest::addColumn<bool>("composerKept");
        QTest::newRow("queued edit in progress") << "editing" << "edited" << "" << true;
        QTest::newRow("eight conversations run elsewhere")
            << "capacity" << "hello"
            << "Too many agents are running at once (max 8). Wait for one to finish." << true;
        // The conversation's own task still runs: the prompt goes to the queue.
        QTest::newRow("this conversation runs elsewhere") << "own" << "hello" << "" << false;
        QTest::newRow("no workspace") << "closed" << "hello" << "Open a workspace first." << true;
        QTest::newRow("signed out") << "signedOut" << "hello" << "Sign in to use cloud AI." << true;
        QTest::newRow("nothing to send") << "" << "   " << "" << true;
    }

    void gates()
    {
        QFETCH(QString, setup);
        QFETCH(QString, text);
        QFETCH(QString, line);
        QFETCH(bool, composerKept);
        if (setup == QLatin1String("closed"))
            QVERIFY(m_kit.closeWorkspace());
        if (setup == QLatin1String("signedOut"))
            UiTestKit::settings()->clearSession();
        const QString id = ChatTurnKit::newConversation();
        QVERIFY(!id.isEmpty());
        {
            ChatPage page(id);
            ChatPageTestAccess a(page);
            QVERIFY(ChatTurnKit::openReplayed(page));
            if (setup == QLatin1String("editing")) {
                a.queuedPrompts() = QStringList{QStringLiteral("queued")};
                a.editingQueuedIndex() = 0;
            } else if (setup == QLatin1String("capacity")) {
                for (int i = 0; i < 8; ++i)
                    bind(ChatTurnKit::newConversation(QStringLiteral("Other %1").arg(i)),
                         QStringLiteral("elsewhere-%1").arg(i));
            } else if (setup == QLatin1String("own")) {
                bind(id, QStringLiteral("elsewhere-own"));
            }
            a.promptEdit()->setPlainText(text);
            const int itemsBefore = a.transcript()->itemCount();

            a.sendPrompt();

            QVERIFY(a.activeTaskId().isEmpty());
            QVERIFY(!a.busy());
            QCOMPARE(systemLines(a), line.isEmpty() ? QStringList() : QStringList{line});
            QCOMPARE(a.transcript()->itemCount(), itemsBefore + (line.isEmpty() ? 0 : 1));
            QCOMPARE(a.promptEdit()->toPlainText(), composerKept ? text : QString());
            if (setup == QLatin1String("own")) {
                // The default "queue" leaves the running task alone.
                QVERIFY(ChatTurnKit::sessions()->isRunning(id));
            }
        }
        if (setup == QLatin1String("closed"))
            QVERIFY(m_kit.openWorkspace());
    }

    void start_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("attach");
        QTest::addColumn<QString>("display");
        QTest::newRow("typed prompt") << "  fix the build \n" << false << "fix the build";
        QTest::newRow("attachments alone") << "" << true << "Please review the attached files.";
    }

    void start()
    {
        QFETCH(QString, text);
        QFETCH(bool, attach);
        QFETCH(QString, display);
        const QString file = m_kit.root() + QStringLiteral("/notes.txt");
        writeFile(file, "note\n");
        ChatPage page(ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        QVERIFY(ChatTurnKit::openReplayed(page));
        if (attach)
            a.attachments() = QStringList{file};
        a.mentions() = QList<MentionEntry>{browserMention()};
        a.retrying() = true;
        a.autoRetryCount() = 3;
        a.transcript()->showTurnError(QStringLiteral("boom"), true);
        QCOMPARE(ChatTurnKit::itemsOfKind(a, ChatTranscriptView::TurnError).size(), 1);
        a.promptEdit()->setPlainText(text);
        const QString composed = a.composePromptWithAttachments(display);

        a.sendPrompt();

        QVERIFY(!a.activeTaskId().isEmpty());
        QVERIFY(a.busy());
        QCOMPARE(a.lastPrompt(), composed);
        QCOMPARE(a.lastDisplay(), display);
        QCOMPARE(taskOf(a.activeTaskId()).input.value("prompt").toString(), composed);
        QVERIFY(!a.retrying());
        QCOMPARE(a.autoRetryCount(), 0);
        QVERIFY(ChatTurnKit::itemsOfKind(a, ChatTranscriptView::TurnError).isEmpty());
        QCOMPARE(a.promptEdit()->toPlainText(), QString());
        QVERIFY(a.attachments().isEmpty());
        QVERIFY(a.mentions().isEmpty());
        if (attach)
            QVERIFY(composed.startsWith(QStringLiteral("Context files:\n- @file ") + file + u'\n'));
    }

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
        const QString key = alreadyQueued ? QStringLiteral("queue_manual_send_behavior")
                                          : QStringLiteral("queue_message_default_behavior");
        const QString other = alreadyQueued ? QStringLiteral("queue_message_default_behavior")
                                            : QStringLiteral("queue_manual_send_behavior");
        settings->setPreference(key, value);
        // The other preference says the opposite, so reading the wrong one shows.
        settings->setPreference(other, cancelled ? QStringLiteral("queue") : QStringLiteral("send_now"));

        ChatPage page(ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        QVERIFY(ChatTurnKit::openReplayed(page));
        a.modeCombo()->setCurrentIndex(a.modeCombo()->findData(QStringLiteral("ask")));
        QVERIFY(a.startAgentTurn(QStringLiteral("first"), QStringLiteral("first"), true));
        const QString running = a.activeTaskId();
        if (alreadyQueued)
            a.queuedPrompts() = QStringList{QStringLiteral("waiting")};
        a.attachments() = QStringList{m_kit.root() + QStringLiteral("/a.txt")};
        a.mentions() = QList<MentionEntry>{browserMention()};
        a.promptEdit()->setPlainText(QStringLiteral("second @Browser"));
        a.draftSaveTimer()->stop();

        a.sendPrompt();

        QCOMPARE(a.promptEdit()->toPlainText(), QString());
        QVERIFY(a.attachments().isEmpty());
        QVERIFY(a.mentions().isEmpty());
        QVERIFY(!a.draftSaveTimer()->isActive());
        QCOMPARE(a.lastPrompt(), QString());
        if (cancelled) {
            QTRY_COMPARE(taskOf(running).status, TaskStatus::Cancelled);
        } else {
            QCoreApplication::processEvents();
            QVERIFY(taskOf(running).status != TaskStatus::Cancelled);
            QVERIFY(ChatTurnKit::sessions()->isRunning(a.conversationId()));
        }
    }

private:
    void bind(const QString &id, const QString &taskId)
    {
        QVERIFY(!id.isEmpty());
        ChatTurnKit::sessions()->bindTask(id, taskId);
        m_bound << id;
    }

    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    ChatTurnKit m_kit;
    QStringList m_bound;
};

VORLIX_UI_TEST_MAIN(TestChatSend)
#include "tst_chatsend.moc"
