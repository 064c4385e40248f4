// One agent turn that changes files by every road the agent has (the edit tools and the
// "fs." tools), and what the user then sees and does: the chat strip, the transcript's change cards and Source Control
// list the same files, and Undo All, Keep All or Reject all settle every one of them.
#include "support/ChatTestServices.h"
#include "ChatTurnKit.h"

#include "agent/PermissionEngine.h"
#include "model/ModelCatalog.h"
#include "sessions/TaskManager.h"
#include "ui/chat/PermissionAskController.h"
#include "support/ChatTranscriptTestAccess.h"
#include "ui/chat/ChatFileChangeCard.h"
#include "ui/scm/SourceControlWidget.h"
#include "workspace/AgentChangeLedger.h"
#include "workspace/PendingWritesStore.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>

namespace {

constexpr int kBoundMs = 20000;

const QMap<QString, QByteArray> kBefore{
    {"tool.py", "def f():\n    return 1\n"},
    {"README.md", "# Title\nold line\n"},
    {"data.txt", "data the agent deletes\n"},
    {"nb.ipynb", R"({"cells": [{"cell_type": "code", "execution_count": null, "metadata": {}, "outputs": [], "source": ["x = 1\n"]}], "metadata": {}, "nbformat": 4, "nbformat_minor": 5})"},
    {"fsw.txt", "written whole\n"},
    {"fsr.txt", "replace me\n"},
    {"fsp.txt", "patch me\n"},
    {"atomic.txt", "atomic before\n"},
    {"old_name.txt", "renamed by the agent\n"},
    {"fsd.txt", "deleted for good\n"},
    {"copy_src.txt", "copied\n"},
    {"mv.txt", "moved into a folder\n"},
    {"sub/keep.txt", "untouched\n"},
};

// The files the turn changes, as every list must name them.
const QStringList kChanged{"tool.py",  "README.md", "notes.md",     "data.txt", "nb.ipynb",
                           "fsw.txt",  "fsr.txt",   "fsp.txt",      "atomic.txt", "new_name.txt",
                           "made.txt", "fsd.txt",   "copy_dst.txt", "sub/mv.txt"};

// Every file under the folder by its relative path, as a hash of its bytes.
QMap<QString, QByteArray> hashes(const QString &root)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        if (relative.startsWith(QLatin1String(".vorlix/")))
            continue;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            out.insert(relative, QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
    }
    return out;
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<absent>");
}

QStringList relativeOf(const QString &root, const QStringList &absolutePaths)
{
    QStringList out;
    for (const QString &path : absolutePaths)
        out << QDir(root).relativeFilePath(path);
    out.sort();
    return out;
}

QJsonObject exec(const QString &id, const char *kind, const QJsonObject &args)
{
    static int seq = 0;
    return {{"exec", QJsonObject{{"exec_seq", QString::number(++seq)}, {"exec_id", id}, {kind, args}}}};
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

class TestTurnReview : public QObject
{
    Q_OBJECT

    struct Turn
    {
        ChatPage page{chatServicesOfApp(), ChatTurnKit::newConversation()};
        ChatPageTestAccess a{page};
        QWidget scmWindow;
        SourceControlWidget *scm = nullptr;
    };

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
        ModelCatalog::instance()->setModels({{"vx-small", "Small", "", ""}});
        AppSettings *settings = UiTestKit::settings();
        settings->setPreference("enabled_models", QStringList{"vx-small"});
        settings->setAgentPermissionMode("allow_all");
        settings->setPreference("file_deletion_protection", false);
        settings->setAgentAutoApplyWrites(true);
        UiTestKit::app()->changeLedger()->clear();
        UiTestKit::app()->pendingWrites()->clearAll();
        // The folder itself stays: the open workspace holds it.
        QVERIFY(QDir::isAbsolutePath(m_kit.root()) && QFileInfo(m_kit.root()).isDir());
        QDir root(m_kit.root());
        for (const QString &name : root.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            if (name != QLatin1String(".vorlix"))
                QFileInfo(root.filePath(name)).isDir() ? QDir(root.filePath(name)).removeRecursively()
                                                      : QFile::remove(root.filePath(name));
        }
        QVERIFY(QDir().mkpath(m_kit.root() + "/sub"));
        for (auto it = kBefore.cbegin(); it != kBefore.cend(); ++it)
            QVERIFY(ChatTurnKit::writeFile(m_kit.root() + u'/' + it.key(), it.value()));
    }
    void cleanup()
    {
        m_kit.reset();
        UiTestKit::settings()->setAgentPermissionMode("ask");
        UiTestKit::settings()->setPreference("file_deletion_protection", true);
        UiTestKit::app()->changeLedger()->clear();
    }

    void settle_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("userEdit"); // a file the user changes after the turn
        QTest::addColumn<int>("answer");       // to the question about it
        QTest::addColumn<bool>("review");      // the writes wait for review instead of the disk
        QTest::newRow("undo all") << "undo" << QString() << 0 << false;
        QTest::newRow("keep all") << "keep" << QString() << 0 << false;
        QTest::newRow("reject all in source control") << "reject" << QString() << 0 << false;
        QTest::newRow("revert all agent changes") << "revert" << QString() << 0 << false;
        QTest::newRow("undo all, writes held for review") << "undo" << QString() << 0 << true;
        QTest::newRow("keep all, writes held for review") << "keep" << QString() << 0 << true;
        QTest::newRow("undo all, edited since: revert anyway")
            << "undo" << "tool.py" << int(QMessageBox::Yes) << false;
        QTest::newRow("undo all, edited since: keep it") << "undo" << "tool.py" << int(QMessageBox::No) << false;
        QTest::newRow("undo all, edited since: show the difference")
            << "undo" << "tool.py" << int(QMessageBox::Open) << false;
        QTest::newRow("reject all, the agent's delete re-created since")
            << "reject" << "data.txt" << int(QMessageBox::No) << false;
    }

    void settle()
    {
        QFETCH(QString, action);
        QFETCH(QString, userEdit);
        QFETCH(int, answer);
        QFETCH(bool, review);
        UiTestKit::settings()->setAgentAutoApplyWrites(!review);
        const QString root = m_kit.root();
        const QMap<QString, QByteArray> before = hashes(root);

        Turn turn;
        ChatPageTestAccess &a = turn.a;
        turn.scmWindow.resize(400, 900);
        turn.scm = new SourceControlWidget(ScmServices::from(UiTestKit::app()->windowServices()), &turn.scmWindow);
        turn.scm->setGeometry(0, 0, 400, 900);
        turn.scmWindow.show();
        QVERIFY(runTurn(turn));

        // One list: the strip, Source Control's agent section and the cards name the same files.
        QStringList strip;
        for (const FileChangeRecord &record : a.reviewChanges())
            strip << record.absolutePath;
        QCOMPARE(relativeOf(root, strip), sorted(kChanged));
        QTRY_COMPARE(relativeOf(root, scmPaths(turn)), sorted(kChanged));
        QCOMPARE(relativeOf(root, cardPaths(a)), sorted(kChanged));
        const QMap<QString, QByteArray> afterTurn = hashes(root);
        QVERIFY(!afterTurn.contains("data.txt") && afterTurn.contains("new_name.txt"));
        // Held for review, a write waits in the staged-write store and the disk is as it was.
        QCOMPARE(afterTurn.value("README.md") == before.value("README.md"), review);
        QCOMPARE(UiTestKit::app()->pendingWrites()->all().isEmpty(), !review);

        const QList<PendingWrite> staged = UiTestKit::app()->pendingWrites()->all();
        QByteArray userBytes;
        if (!userEdit.isEmpty()) {
            userBytes = "the user's own text\n";
            QVERIFY(ChatTurnKit::writeFile(root + u'/' + userEdit, userBytes));
        }
        QSignalSpy diffs(&turn.page, &ChatPage::diffRequested);
        QSignalSpy scmDiffs(turn.scm, &SourceControlWidget::openDiffRequested);
        UiTestKit kit;
        ModalRecord *conflict = nullptr;
        ModalRecord *confirm = nullptr;
        if (action == QLatin1String("keep")) {
            a.keepAllReviewChanges();
        } else {
            confirm = kit.answerNextMessageBox(QMessageBox::Yes, [&] {
                if (answer)
                    conflict = kit.answerNextMessageBox(QMessageBox::StandardButton(answer));
            });
            if (action == QLatin1String("undo")) {
                a.undoAllReviewChanges();
            } else if (action == QLatin1String("revert")) {
                a.revertAllConversationChanges();
            } else {
                QTRY_VERIFY(rejectAllButton(turn));
                rejectAllButton(turn)->click();
            }
        }
        if (confirm)
            QTRY_VERIFY(confirm->seen);
        if (answer) {
            QTRY_VERIFY_WITH_TIMEOUT(conflict && conflict->seen, kBoundMs);
            QCOMPARE(conflict->title, QStringLiteral("Changed since the agent's change"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!UiTestKit::app()->changeLedger()->busy() && !a.bulkReviewActive()
                                     && !a.restoreRunning(),
                                 kBoundMs);

        // Every list is empty, whatever the road, but for a file only looked at: a look is
        // no verdict, and every list still names it.
        const QStringList left = answer == QMessageBox::Open ? QStringList{userEdit} : QStringList();
        QStringList listed;
        for (const FileChangeRecord &record : a.reviewChanges())
            listed << record.absolutePath;
        QCOMPARE(relativeOf(root, listed), left);
        QTRY_COMPARE(a.widget("reviewStrip")->isHidden(), left.isEmpty());
        QTRY_COMPARE(relativeOf(root, scmPaths(turn)), left);
        QTRY_COMPARE(relativeOf(root, cardPaths(a)), left);
        QVERIFY(UiTestKit::app()->pendingWrites()->all().isEmpty());

        // The files: as before the turn, as the agent left them, or as the user chose.
        QMap<QString, QByteArray> expected = before;
        if (action == QLatin1String("keep")) {
            expected = afterTurn;
            // What was held for review is on disk now.
            for (const PendingWrite &write : staged)
                expected.insert(write.path, QCryptographicHash::hash(write.stagedText.toUtf8(),
                                                                     QCryptographicHash::Sha256).toHex());
        }
        if (!userEdit.isEmpty() && answer != QMessageBox::Yes)
            expected.insert(userEdit, QCryptographicHash::hash(userBytes, QCryptographicHash::Sha256).toHex());
        QCOMPARE(hashes(root), expected);
        const int shown = int(diffs.size() + scmDiffs.size());
        QCOMPARE(shown, answer == QMessageBox::Open ? 1 : 0);
    }

    // The user saved a line into a file the agent changed, then answered Undo All's question
    // about it (kept it as it is, or only looked at the difference), or was never asked:
    // Revert all agent changes and Restore Checkpoint each ask about that file, listed or not,
    // and the line the user keeps stays; reverting anyway is still possible.
    void whatTheUserKeptStaysKept_data()
    {
        QTest::addColumn<int>("undoAnswer"); // to Undo All's question; 0: no Undo All
        QTest::newRow("kept as it is") << int(QMessageBox::No);
        QTest::newRow("only looked at the difference") << int(QMessageBox::Open);
        QTest::newRow("still listed, never asked") << 0;
    }

    void whatTheUserKeptStaysKept()
    {
        QFETCH(int, undoAnswer);
        const QString root = m_kit.root();
        const QString tool = root + QStringLiteral("/tool.py");
        Turn turn;
        ChatPageTestAccess &a = turn.a;
        QVERIFY(runTurn(turn));
        const QByteArray saved = "def f():\n    return 2\n# the user's saved line\n";
        QVERIFY(ChatTurnKit::writeFile(tool, saved));
        QSignalSpy diffs(&turn.page, &ChatPage::diffRequested);
        const auto idle = [&a] {
            return !UiTestKit::app()->changeLedger()->busy() && !a.bulkReviewActive() && !a.restoreRunning();
        };
        const auto listed = [&a, &tool] {
            for (const FileChangeRecord &record : a.reviewChanges()) {
                if (record.absolutePath == tool)
                    return true;
            }
            return false;
        };
        UiTestKit kit;
        // Asks with `confirm`'s question first, then about the changed file, answered `answer`.
        const auto askedAbout = [&](const std::function<void()> &action, QMessageBox::StandardButton answer) {
            ModalRecord *conflict = nullptr;
            ModalRecord *confirm = kit.answerNextMessageBox(QMessageBox::Yes, [&] {
                conflict = kit.answerNextMessageBox(answer);
            });
            action();
            if (!confirm->seen)
                return false;
            QTest::qWaitFor([&] { return conflict && conflict->seen && idle(); }, kBoundMs);
            return conflict && conflict->seen && idle()
                && conflict->title == QLatin1String("Changed since the agent's change");
        };

        if (undoAnswer) {
            QVERIFY(askedAbout([&a] { a.undoAllReviewChanges(); }, QMessageBox::StandardButton(undoAnswer)));
            QCOMPARE(readBytes(tool), saved);
            // A look is no verdict: the file stays on the strip.
            QCOMPARE(listed(), undoAnswer == QMessageBox::Open);
            QCOMPARE(diffs.size(), undoAnswer == QMessageBox::Open ? 1 : 0);
        }

        QVERIFY(askedAbout([&a] { a.revertAllConversationChanges(); }, QMessageBox::No));
        QCOMPARE(readBytes(tool), saved);
        // Everything else is back as it was before the turn.
        QCOMPARE(readBytes(root + QStringLiteral("/README.md")), kBefore.value("README.md"));
        QVERIFY(!QFile::exists(root + QStringLiteral("/notes.md")));
        QVERIFY(!listed());

        const int lines = int(ChatTurnKit::systemLines(a).size());
        QVERIFY(askedAbout([&a] { a.undoLastAgentTurn(); }, QMessageBox::No));
        QCOMPARE(readBytes(tool), saved);
        QVERIFY(ChatTurnKit::systemLines(a).mid(lines).contains(
            QStringLiteral("• left as it is, changed since the agent's change: tool.py")));

        // Looking at the difference from a restore writes nothing either.
        const int shown = int(diffs.size());
        QVERIFY(askedAbout([&a] { a.undoLastAgentTurn(); }, QMessageBox::Open));
        QCOMPARE(readBytes(tool), saved);
        QCOMPARE(diffs.size(), shown + 1);
        const DiffDocument difference = diffs.last().first().value<DiffDocument>();
        QCOMPARE(difference.oldText, QString::fromUtf8(kBefore.value("tool.py")));
        QCOMPARE(difference.newText, QString::fromUtf8(saved));

        // Reverting anyway is the user's own choice.
        QVERIFY(askedAbout([&a] { a.undoLastAgentTurn(); }, QMessageBox::Yes));
        QCOMPARE(readBytes(tool), kBefore.value("tool.py"));
    }

    // After another folder was open the turn's changes are listed again, on the strip and in
    // a page opened anew for the conversation, and Undo All undoes them.
    void aTurnIsListedAgainWhenItsFolderComesBack()
    {
        const QString root = m_kit.root();
        const QMap<QString, QByteArray> before = hashes(root);
        QString conversation;
        {
            Turn turn;
            QVERIFY(runTurn(turn));
            conversation = turn.a.conversationId();
            QCOMPARE(turn.a.reviewChanges().size(), kChanged.size());
        }
        QTemporaryDir other;
        QVERIFY(other.isValid());
        QSignalSpy loaded(ChatTurnKit::sessions(), &AgentSessionService::sessionsLoadFinished);
        QVERIFY(ChatTurnKit::workspace()->open(QDir(other.path()).canonicalPath()).ok);
        QVERIFY(loaded.wait(10000));
        QVERIFY(UiTestKit::app()->changeLedger()->allChanges().isEmpty());
        QVERIFY(m_kit.openWorkspace());

        ChatPage page(chatServicesOfApp(), conversation);
        ChatPageTestAccess a(page);
        page.resize(900, 1200);
        page.show();
        QVERIFY(ChatTurnKit::openReplayed(page));
        QStringList strip;
        for (const FileChangeRecord &record : a.reviewChanges())
            strip << record.absolutePath;
        QCOMPARE(relativeOf(root, strip), sorted(kChanged));
        QTRY_VERIFY(!a.widget("reviewStrip")->isHidden());

        UiTestKit kit;
        ModalRecord *confirm = kit.answerNextMessageBox(QMessageBox::Yes);
        a.undoAllReviewChanges();
        QVERIFY(confirm->seen);
        QTRY_VERIFY_WITH_TIMEOUT(!UiTestKit::app()->changeLedger()->busy() && !a.bulkReviewActive(), kBoundMs);
        QVERIFY(a.reviewChanges().isEmpty());
        QCOMPARE(hashes(root), before);
    }

    // The cloud's own edit of an existing file and its new file, each asked for and allowed
    // under "ask": both are listed, and Undo All puts both back.
    void cloudTurnUnderAsk()
    {
        const QString root = m_kit.root();
        UiTestKit::settings()->setAgentPermissionMode("ask");
        const QMap<QString, QByteArray> before = hashes(root);
        Turn turn;
        ChatPageTestAccess &a = turn.a;
        PermissionAskController controller(UiTestKit::app()->permissionEngine(), &turn.page);
        controller.setInlineHandler([&turn](const PermissionAsk &ask) { return turn.page.presentPermissionAsk(ask); });
        turn.page.resize(900, 1200);
        turn.page.show();
        QVERIFY(ChatTurnKit::openReplayed(turn.page));
        a.modelTrigger()->setSelectedId("vx-small");
        a.promptEdit()->setPlainText("Change tool.py and add notes");
        a.sendPrompt();
        FakeCloudServer &server = m_kit.server();
        QVERIFY(server.waitForRequests("/RunSSE", 1, kBoundMs));
        const QString stream = server.requests("/RunSSE").last().value("request_id").toString();
        QVERIFY(server.waitForAppend(0, nullptr, stream, kBoundMs));
        const QList<QJsonObject> execs{
            exec("s1", "str_replace_args",
                 {{"path", root + "/tool.py"},
                  {"edit", QJsonObject{{"old_string", "return 1"}, {"new_string", "return 2"}}}}),
            exec("w1", "write_args", {{"path", root + "/notes.md"}, {"contents", "a\nb\nc\n"}}),
        };
        int appended = 0;
        for (const QJsonObject &message : execs) {
            server.push({message}, stream);
            QTRY_VERIFY_WITH_TIMEOUT(!a.widget("permissionCard")->isHidden(), kBoundMs);
            qobject_cast<QPushButton *>(a.widget("allowButton"))->click();
            QVERIFY(server.waitForAppend(++appended, nullptr, stream, kBoundMs));
        }
        server.push({QJsonObject{{"text", "Done."}}, QJsonObject{{"turn_ended", QJsonArray{50, 5}}}}, stream);
        QTRY_VERIFY_WITH_TIMEOUT(!a.busy(), kBoundMs);
        QTRY_COMPARE(relativeOf(root, [&a] {
                         QStringList paths;
                         for (const FileChangeRecord &record : a.reviewChanges())
                             paths << record.absolutePath;
                         return paths;
                     }()),
                     (QStringList{"notes.md", "tool.py"}));
        QCOMPARE(relativeOf(root, cardPaths(a)), (QStringList{"notes.md", "tool.py"}));

        UiTestKit kit;
        ModalRecord *confirm = kit.answerNextMessageBox(QMessageBox::Yes);
        a.undoAllReviewChanges();
        QVERIFY(confirm->seen);
        QTRY_VERIFY_WITH_TIMEOUT(!UiTestKit::app()->changeLedger()->busy() && !a.bulkReviewActive(), kBoundMs);
        QCOMPARE(hashes(root), before);
        QVERIFY(a.reviewChanges().isEmpty());
        QTRY_VERIFY(cardPaths(a).isEmpty());
    }

private:
    // One agent turn of the page's conversation, played by the scripted provider to its end
    // while the page follows it as its running turn: every edit tool the model is offered
    // with Write and StrReplace (ApplyPatch is offered in their place to other models), and
    // every "fs." tool that changes a file.
    bool runTurn(Turn &turn)
    {
        ChatPage &page = turn.page;
        ChatPageTestAccess &a = turn.a;
        const QString root = m_kit.root();
        page.resize(900, 3000);
        page.show();
        if (!ChatTurnKit::openReplayed(page))
            return false;
        const QList<std::pair<QString, QJsonObject>> calls{
            {"StrReplace", {{"path", "tool.py"}, {"old_string", "return 1"}, {"new_string", "return 2"}}},
            {"Write", {{"path", "README.md"}, {"contents", "# Title\nnew line\n"}}},
            {"Write", {{"path", "notes.md"}, {"contents", "a\nb\nc\n"}}},
            {"Delete", {{"path", "data.txt"}}},
            {"EditNotebook", {{"target_notebook", "nb.ipynb"}, {"is_new_cell", false}, {"cell_idx", 0},
                              {"old_string", "x = 1"}, {"new_string", "x = 2"}, {"cell_language", "python"}}},
            {"fs.write", {{"path", "fsw.txt"}, {"content", "written again\n"}}},
            {"fs.replace_text", {{"path", "fsr.txt"}, {"old_text", "replace"}, {"new_text", "replaced"}}},
            {"fs.apply_patch", {{"patches", QJsonArray{QJsonObject{
                                               {"path", "fsp.txt"}, {"old_text", "patch"}, {"new_text", "patched"}}}}}},
            {"fs.write_atomic", {{"path", "atomic.txt"}, {"content", "atomic after\n"}}},
            {"fs.rename", {{"path", "old_name.txt"}, {"to", "new_name.txt"}}},
            {"fs.create", {{"path", "made.txt"}}},
            {"fs.delete", {{"path", "fsd.txt"}, {"permanent", true}}},
            {"fs.copy", {{"path", "copy_src.txt"}, {"to", "copy_dst.txt"}}},
            {"fs.move", {{"path", "mv.txt"}, {"to", "sub"}}},
        };
        QJsonArray plan;
        QJsonArray allowed;
        for (const auto &[tool, input] : calls) {
            plan.append(QJsonObject{{"tool", tool}, {"input", input}});
            if (!allowed.contains(tool))
                allowed.append(tool);
        }
        const QJsonObject input{{"prompt", "Change the project"},
                                {"provider", "scripted"},
                                {"conversation_id", a.conversationId()},
                                {"mode", "agent"},
                                {"max_iterations", 64},
                                {"plan", plan},
                                {"allowed_tools", allowed}};
        VorlixApp *app = UiTestKit::app();
        const TaskCreateResult created = app->taskManager()->createTask({"agent", input, QString(), QString()});
        if (!created.ok)
            return false;
        // The page's own turn: it follows every event of the task from here on.
        a.activeTaskId() = created.task.id;
        app->agentSessions()->bindTask(a.conversationId(), created.task.id);
        a.setBusy(true);
        for (int i = 0; i < 3000 && a.busy(); ++i)
            QTest::qWait(10);
        QCoreApplication::sendPostedEvents(app->changeLedger(), QEvent::MetaCall);
        return !a.busy() && hashes(root) != QMap<QString, QByteArray>();
    }

    static QStringList scmPaths(Turn &turn)
    {
        QCoreApplication::processEvents();
        QStringList out;
        for (const FileChangeRecord &record : turn.scm->agentChanges())
            out << record.absolutePath;
        return out;
    }

    // The files whose card offers a verdict, over every tool row of the transcript.
    static QStringList cardPaths(ChatPageTestAccess &a)
    {
        QList<ChatTranscriptView::Item> &items = ChatTranscriptTestAccess::items(*a.transcript());
        for (int i = 0; i < items.size(); ++i) {
            if (items.at(i).kind == ChatTranscriptView::Tool && !items.at(i).realized)
                a.transcript()->realize(i);
        }
        QSet<QString> out;
        for (const ChatTranscriptView::Item &item : items) {
            if (item.kind != ChatTranscriptView::Tool || !item.widget)
                continue;
            for (ChatFileChangeCard *card : item.widget->findChildren<ChatFileChangeCard *>()) {
                if (card->pendingApply && card->isVisibleTo(item.widget))
                    out << card->property("changeAbsolutePath").toString();
            }
        }
        return out.values();
    }

    static QToolButton *rejectAllButton(Turn &turn)
    {
        for (QToolButton *button : turn.scm->findChildren<QToolButton *>(QStringLiteral("scmSectionAction"))) {
            if (button->text() == QLatin1String("Reject all"))
                return button;
        }
        return nullptr;
    }

    ChatTurnKit m_kit;
};

VORLIX_UI_TEST_MAIN(TestTurnReview)
#include "tst_turn_review.moc"
