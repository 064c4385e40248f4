/*
 * Checks the exact prompt a chat page composes from the typed text plus attached files and
 * mentions. The tests put paths or mention entries straight into the page's own lists through the
 * test accessor, call the compose step and compare the result with text built by hand. Files
 * become a block headed "Context files:", mentions one headed "Attached context:", and the typed
 * text comes last after a blank line. One kit supplies the workspace for the whole run and is
 * reset after each test, while a second temporary directory stands for paths outside the
 * workspace.
 */
#include "support/ChatTestServices.h"
#include "ChatTurnKit.h"

#include "../../fakes/FakeFileBackend.h"
#include "git/GitService.h"
#include "sessions/ChatHistoryMessage.h"
#include "terminal/MemoryPtyBackend.h"
#include "terminal/TerminalSession.h"
#include "terminal/TerminalSessionService.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <sys/stat.h>

namespace {

const QString kFence = QStringLiteral("```");

// The closing fence gets its own newline even when the content already ends in one. So "int x =
// 1;\n" yields a blank line before the closing fence, and empty content yields one empty line
// between the fences.
QString fenced(const QString &content)
{
    return kFence + u'\n' + content + u'\n' + kFence + u'\n';
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    return ChatTurnKit::writeFile(path, bytes);
}

// What the path field holds depends on the kind: the tests below pass a terminal's id or a
// conversation's id there, and leave it empty for browser and git mentions.
MentionEntry mention(int kind, const QString &label, const QString &path = QString(),
                     const QString &insert = QString())
{
    MentionEntry entry;
    entry.kind = kind;
    entry.label = label;
    entry.path = path;
    entry.insertText = insert;
    return entry;
}

// The identity is given on the command line, so a commit works on a machine with no git user
// configured. A git that cannot start, runs past 20 seconds or exits with a nonzero code gives
// false.
bool git(const QString &root, const QStringList &args)
{
    QProcess p;
    p.setWorkingDirectory(root);
    p.start(QStringLiteral("git"), QStringList{"-c", "user.name=T", "-c", "user.email=t@example.com"} + args);
    return p.waitForFinished(20000) && p.exitCode() == 0;
}

} // namespace

class TestChatCompose : public QObject
{
    Q_OBJECT
private slots:
    // QtTest runs none of the tests if this slot fails, so they can take a started kit and a
    // usable outside directory for granted.
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_kit.start(&error), qPrintable(error));
        QVERIFY(m_outside.isValid());
    }

    // QtTest calls this after every test function and, for the table-driven ones, after every row,
    // so one row's workspace state does not carry over to the next.
    void cleanup() { m_kit.reset(); }

    // With nothing attached the prompt passes through unchanged, with no heading and no extra
    // newline.
    void nothingAttached()
    {
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        QCOMPARE(a.composePromptWithAttachments(QStringLiteral("just this")), QStringLiteral("just this"));
    }

    void smallFile()
    {
        const QString path = m_kit.root() + QStringLiteral("/small.txt");
        QVERIFY(writeFile(path, "int x = 1;\n"));
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        // The accessor hands out a reference, so this assignment replaces the page's own
        // attachment list.
        a.attachments() = QStringList{path};
        QCOMPARE(a.composePromptWithAttachments(QStringLiteral("explain")),
                 QStringLiteral("Context files:\n- @file ") + path + u'\n'
                     + fenced(QStringLiteral("int x = 1;\n")) + u'\n' + QStringLiteral("explain"));
    }

    // The same four contents are tried inside and outside the workspace, because the limits must
    // not depend on where the file lies. 65536 bytes is the largest size still included; one byte
    // more, or a NUL byte, leaves the content out.
    void contentRules_data()
    {
        QTest::addColumn<bool>("inWorkspace");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("included");
        for (bool inside : {true, false}) {
            const char *where = inside ? "workspace: " : "outside: ";
            QTest::addRow("%s65536 bytes", where) << inside << QByteArray(65536, 'a') << true;
            QTest::addRow("%s65537 bytes", where) << inside << QByteArray(65537, 'a') << false;
            // The length is passed explicitly, since a QByteArray made from the bare literal would
            // end at the NUL and hold only "ab".
            QTest::addRow("%sNUL byte", where) << inside << QByteArray("ab\0cd", 5) << false;
            // An empty file counts as included: it still gets its pair of fences.
            QTest::addRow("%sempty", where) << inside << QByteArray() << true;
        }
    }

    void contentRules()
    {
        QFETCH(bool, inWorkspace);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, included);
        const QString path = (inWorkspace ? m_kit.root() : m_outside.path()) + QStringLiteral("/file.txt");
        QVERIFY(writeFile(path, bytes));
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        a.attachments() = QStringList{path};
        const QString head = QStringLiteral("Context files:\n- @file ") + path + u'\n';
        // A refused file keeps its "- @file" line and loses only the fenced block, so the prompt
        // reads heading, path line, blank line, "p".
        const QString expected = head + (included ? fenced(QString::fromUtf8(bytes)) : QString())
                                 + u'\n' + QStringLiteral("p");
        QCOMPARE(a.composePromptWithAttachments(QStringLiteral("p")), expected);
    }

    // A FIFO without a writer would block an ordinary open or read for ever.
    void fifo_data()
    {
        QTest::addColumn<bool>("inWorkspace");
        QTest::newRow("in the workspace") << true;
        QTest::newRow("outside") << false;
    }

    void fifo()
    {
        QFETCH(bool, inWorkspace);
        const QString path = (inWorkspace ? m_kit.root() : m_outside.path()) + QStringLiteral("/pipe");
        // The outside directory lasts for the whole run, and mkfifo fails if the name already
        // exists.
        QFile::remove(path);
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        a.attachments() = QStringList{path};
        QCOMPARE(a.composePromptWithAttachments(QStringLiteral("p")),
                 QStringLiteral("Context files:\n- @file ") + path + QStringLiteral("\n\np"));
        QFile::remove(path);
    }

    // The fake backend does hold the file's text, so the missing block shows that a remote file's
    // content is left out on purpose, not because it could not be found.
    void remoteBackendSendsTheLineOnly()
    {
        WorkspaceService *workspace = ChatTurnKit::workspace();
        const QString path = m_kit.root() + QStringLiteral("/remote.txt");
        auto *remote = new FakeFileBackend(workspace);
        remote->setRemote(true);
        remote->addEntry(path, false);
        remote->setFileContent(path, "remote text\n");
        workspace->setFileBackend(remote);
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        a.attachments() = QStringList{path};
        const QString composed = a.composePromptWithAttachments(QStringLiteral("p"));
        // The local backend goes back before the compare, because a failing QCOMPARE returns from
        // the function at once and would leave the remote backend in place for later tests.
        workspace->restoreLocalFileBackend();
        QCOMPARE(composed, QStringLiteral("Context files:\n- @file ") + path + QStringLiteral("\n\np"));
    }

    void mentionBlocks()
    {
        TerminalSessionService *terminals = UiTestKit::app()->terminalSessions();
        MemoryPtyBackend *pty = nullptr;
        TerminalSession *terminal = ChatTurnKit::memoryTerminal(&pty);
        QVERIFY(terminal && pty);
        pty->feed(QStringLiteral("$ make\r\nok\r\n"));
        // The fed bytes may reach the screen only after events are processed. "ok" is the last
        // line fed, so once it shows, the snapshot used below is complete.
        QTRY_VERIFY(terminal->snapshotText().contains(QStringLiteral("ok")));

        const QString other = ChatTurnKit::newConversation(QStringLiteral("Earlier chat"));
        // The stored roles "user" and "agent" come out as "You:" and "Agent:" in the composed
        // block.
        ChatTurnKit::sessions()->appendMessage(other, ChatHistoryMessage{"user", "where is main?", {}, {}, {}, {}});
        ChatTurnKit::sessions()->appendMessage(other, ChatHistoryMessage{"agent", "in app.cpp", {}, {}, {}, {}});

        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        a.mentions() = {mention(MentionEntry::Terminal, QStringLiteral("Shell"), terminal->id()),
                        mention(MentionEntry::Chat, QStringLiteral("Earlier chat"), other),
                        mention(MentionEntry::Browser, QStringLiteral("Browser"))};
        // Every label must appear here as "@label", since a mention whose label is absent from the
        // prompt is dropped.
        const QString prompt = QStringLiteral("see @Shell and @Earlier chat and @Browser");
        // The terminal block is built from the live snapshot, so the test does not depend on how
        // the screen text is padded. Terminals are fenced; chat lines are not.
        const QString expected = QStringLiteral("Attached context:\n- @Terminals Shell\n")
                                 + fenced(terminal->snapshotText())
                                 + QStringLiteral("- @Chats Earlier chat\nYou: where is main?\nAgent: in app.cpp\n")
                                 + QStringLiteral("- @Browser — use built-in browser tools for page context.\n")
                                 + u'\n' + prompt;
        QCOMPARE(a.composePromptWithAttachments(prompt), expected);

        // A gone terminal and an empty chat keep only their first lines.
        const QString empty = ChatTurnKit::newConversation(QStringLiteral("Empty"));
        a.mentions() = {mention(MentionEntry::Terminal, QStringLiteral("Gone"), QStringLiteral("no-such-id")),
                        mention(MentionEntry::Chat, QStringLiteral("Empty"), empty)};
        QCOMPARE(a.composePromptWithAttachments(QStringLiteral("@Gone @Empty")),
                 QStringLiteral("Attached context:\n- @Terminals Gone\n- @Chats Empty\n\n@Gone @Empty"));
        // The terminal service belongs to the application and outlives this test, so the terminal
        // is closed by hand.
        terminals->close(terminal->id());
    }

    // Secrets on a chosen terminal's screen never leave in clear; a mention the user deleted
    // from the prompt is not sent.
    void mentionSafety()
    {
        TerminalSessionService *terminals = UiTestKit::app()->terminalSessions();
        MemoryPtyBackend *pty = nullptr;
        TerminalSession *terminal = ChatTurnKit::memoryTerminal(&pty);
        QVERIFY(terminal && pty);
        pty->feed(QStringLiteral("$ env\r\nTOKEN=abc123secret\r\n"));
        QTRY_VERIFY(terminal->snapshotText().contains(QStringLiteral("TOKEN=")));

        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        // Both mentions are in the list, but the prompt below names only the shell, which stands
        // for a browser mention the user has deleted.
        a.mentions() = {mention(MentionEntry::Terminal, QStringLiteral("Shell"), terminal->id()),
                        mention(MentionEntry::Browser, QStringLiteral("Browser"))};
        const QString composed = a.composePromptWithAttachments(QStringLiteral("look at @Shell"));
        QVERIFY2(!composed.contains(QStringLiteral("abc123secret")), qPrintable(composed));
        // The marker shows that the terminal block was sent with the value masked; the check above
        // alone would also pass if the block were missing.
        QVERIFY(composed.contains(QStringLiteral("[redacted]")));
        QVERIFY(!composed.contains(QStringLiteral("@Browser")));
        QCOMPARE(a.composePromptWithAttachments(QStringLiteral("nothing chosen here")),
                 QStringLiteral("nothing chosen here"));
        terminals->close(terminal->id());
    }

    void gitBlocks()
    {
        const QString root = m_kit.root();
        // The branch is named explicitly because the expected text says "main" and git's default
        // branch name depends on the machine's configuration.
        QVERIFY(git(root, {"init", "-q", "-b", "main"}));
        QVERIFY(writeFile(root + QStringLiteral("/tracked.txt"), "one\n"));
        // The workspace's upkeep puts the cache patterns into the repository's exclude file
        // once it sees a repository; put there now, its late run changes nothing below.
        QVERIFY(UiTestKit::app()->gitService()->ensureVorlixCacheGitignore(nullptr));
        QVERIFY(git(root, {"add", "-A"}));
        QVERIFY(git(root, {"commit", "-q", "-m", "base"}));
        QVERIFY(writeFile(root + QStringLiteral("/tracked.txt"), "two\n"));
        QVERIFY(writeFile(root + QStringLiteral("/staged.txt"), "new\n"));
        QVERIFY(git(root, {"add", "staged.txt"}));
        QVERIFY(writeFile(root + QStringLiteral("/loose.txt"), "loose\n"));
        GitService *gitService = UiTestKit::app()->gitService();
        // The service must have seen the final state of the files before the page composes, so the
        // refresh is waited for here.
        QVERIFY(gitService->refreshBlocking(20000));

        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        // Git mentions carry no id. The repository has no remote, which is why the expected
        // "Upstream:" line ends empty.
        a.mentions() = {mention(MentionEntry::GitWorkingState, QStringLiteral("Commit"), {}, QStringLiteral("Commit")),
                        mention(MentionEntry::GitBranchDiff, QStringLiteral("Branch"), {}, QStringLiteral("Branch"))};
        // One staged, one unstaged and one untracked file.
        QCOMPARE(a.composePromptWithAttachments(QStringLiteral("@Commit @Branch")),
                 QStringLiteral("Attached context:\n- @Commit (Diff of Working State)\n"
                                "Branch: main\nChanged files: 3\n"
                                "- @Branch (Diff with Main)\nCurrent branch: main\nUpstream: \n\n"
                                "@Commit @Branch"));
    }

private:
    ChatTurnKit m_kit;
    // Never opened as a workspace; its files are used for the outside rows. The directory is
    // deleted together with the test object.
    QTemporaryDir m_outside;
};

VORLIX_UI_TEST_MAIN(TestChatCompose)
#include "tst_chatcompose.moc"
