// A whole turn on a page: a real task against the loopback cloud, the engine's recorded
// events in between, and the cloud's own final answer that ends it.
#include "support/ChatTestServices.h"
#include "TurnEventKit.h"

#include "model/ModelCatalog.h"
#include "ui/chat/ChatFileChangeCard.h"
#include "workspace/PendingWritesStore.h"

#include <QDir>
#include <QJsonArray>

using namespace TurnEventKit;

namespace {

// The before texts are written to disk and one is compared with the disk again at the end; the
// after texts are only handed to stageWrite. Each pair differs in one character, the operator in
// the .cpp and the sign in the .h comment.
const char kCppBefore[] = "#include \"calc.h\"\n\nint add(int a, int b)\n{\n    return a - b;\n}\n";
const char kCppAfter[] = "#include \"calc.h\"\n\nint add(int a, int b)\n{\n    return a + b;\n}\n";
const char kHBefore[] = "#pragma once\n\n// Returns a - b.\nint add(int a, int b);\n";
const char kHAfter[] = "#pragma once\n\n// Returns a + b.\nint add(int a, int b);\n";
// Milliseconds. An upper limit for each wait, not a delay: a wait ends as soon as its condition
// holds.
constexpr int kBoundMs = 10000;

// One row in a form that reads well in a failed comparison.
QString describe(const ChatTranscriptView::Item &item)
{
    // A kind without a case gives an empty string, which the caller drops, so such rows take no
    // part in the comparison.
    switch (item.kind) {
    case ChatTranscriptView::User:
        return "user: " + item.text;
    case ChatTranscriptView::Thinking:
        return item.running ? QStringLiteral("thinking (running)") : QStringLiteral("thinking (done)");
    case ChatTranscriptView::Assistant:
        return "agent: " + item.text.trimmed();
    case ChatTranscriptView::Tool:
        // A finished Read with the id call_read_1 gives "tool Read call_read_1 (done)". A tool
        // still running lacks the suffix, so it fails the comparison instead of passing as
        // finished.
        return QStringLiteral("tool %1 %2%3")
            .arg(item.payload.value("tool").toString(), item.callId, item.done ? " (done)" : "");
    case ChatTranscriptView::Summary:
    case ChatTranscriptView::System:
        return "line: " + item.text;
    default:
        return QString();
    }
}

} // namespace

// The kit is started once for the whole class and reset before and after each test, so anything a
// test needs from it has to be set up after init has run.
class TestChatTurnE2e : public QObject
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
        // The id given here also stands in the enabled_models preference and in the test's
        // setSelectedId call. Change all three together.
        ModelCatalog::instance()->setModels({{"vx-small", "Small", "", ""}});
        UiTestKit::settings()->setPreference("enabled_models", QStringList{"vx-small"});
    }
    void cleanup()
    {
        m_kit.reset();
        // The test ends with its two writes staged and not applied. Clearing the app's store keeps
        // them out of a later test.
        UiTestKit::app()->pendingWrites()->clearAll();
    }

    // Sends a prompt, waits until the server has the request, replays recorded events on the app's
    // bus, and then lets the server push the answer that ends the turn. The transcript, the stored
    // history, the review list, the buttons and the disk are checked only after that.
    void editTwoFiles()
    {
        const QString root = m_kit.root();
        QVERIFY(QDir(root).mkpath("src"));
        QVERIFY(ChatTurnKit::writeFile(root + "/src/calc.cpp", kCppBefore));
        QVERIFY(ChatTurnKit::writeFile(root + "/src/calc.h", kHBefore));

        TestSupport::BusReplay replay;
        QString error;
        QVERIFY2(replay.load(QFINDTESTDATA("data/turn_edit_two_files.jsonl"), &error), qPrintable(error));

        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        page.resize(900, 760);
        page.show();
        QVERIFY(ChatTurnKit::openReplayed(page));
        a.modelTrigger()->setSelectedId("vx-small");
        a.promptEdit()->setPlainText("Fix add(): it gives wrong sums");
        a.sendPrompt();
        QVERIFY(a.busy());
        // Copied now because the page's active id is empty again once the turn is over, while the
        // checks below still need it.
        const QString task = a.activeTaskId();
        QVERIFY(!task.isEmpty());
        QVERIFY(m_kit.server().waitForRequests("/RunSSE", 1, kBoundMs));
        // The request id names the stream that the final push must go to. It can be read only
        // after the wait above, since last() needs a list that is not empty.
        const QString stream = m_kit.server().requests("/RunSSE").last().value("request_id").toString();
        QVERIFY(m_kit.server().waitForAppend(0, nullptr, stream, kBoundMs));

        // The recording holds placeholders where a run has its own values. They must be set before
        // the first publish or fill, or the events would not carry this run's task, folder and
        // conversation.
        replay.setTask(task);
        replay.setId("$ROOT", root);
        replay.setId("$CONV", a.conversationId());
        EventBus *bus = UiTestKit::app()->eventBus();
        // Index of the first event not yet published. With file_staged at 5 and 9, the passes
        // publish 0 to 4, then 5, then 6 to 8, then 9, and the call after the loop starts at 10.
        int from = 0;
        // Keep this in the order of the recording: the path comes from the event but the texts
        // come from here, so swapped entries would stage the header's text for the .cpp file.
        const std::pair<const char *, const char *> writes[] = {
            {kCppBefore, kCppAfter}, {kHBefore, kHAfter}};
        for (const auto &[before, after] : writes) {
            const int staged = replay.indexOf("workspace.file_staged", from);
            QVERIFY(staged >= 0);
            replay.publish(bus, from, staged);
            // The tool stages its write before it announces it.
            const QString path = replay.fill(replay.lines().at(staged).payload.value("absolute_path").toString());
            UiTestKit::stageWrite(path, QString::fromUtf8(before), QString::fromUtf8(after), false,
                                  a.conversationId());
            from = staged;
            replay.publish(bus, from, from + 1);
            ++from;
        }
        replay.publish(bus, from);
        // The recorded events alone do not finish the turn; the turn_ended pushed by the server
        // does.
        QVERIFY(a.busy());

        m_kit.server().push({QJsonObject{{"text", "Fixed `add` in both files."}},
                             QJsonObject{{"turn_ended", QJsonArray{120, 40}}}},
                            stream);
        QTRY_VERIFY_WITH_TIMEOUT(!a.busy(), kBoundMs);
        QCOMPARE(taskOf(task).status, TaskStatus::Completed);

        QStringList rows;
        for (const ChatTranscriptView::Item &item : ChatTurnKit::items(a)) {
            const QString row = describe(item);
            if (!row.isEmpty())
                rows << row;
        }
        // The summary's numbers follow from the rows above it: one Read, and two StrReplace calls
        // on two different files. The links carry paths relative to the root and show only the
        // file name.
        const QStringList expected{
            "user: Fix add(): it gives wrong sums",
            "thinking (done)",
            "agent: I'll read `src/calc.cpp` first.",
            "tool Read call_read_1 (done)",
            "agent: It subtracts.",
            "tool StrReplace call_edit_1 (done)",
            "tool StrReplace call_edit_2 (done)",
            "agent: Fixed `add` in both files.",
            "line: <span class=\"sum\">Explored 1 file  ·  2 edits · 2 files</span>",
            "line: <span class=\"sum\">Changed 2 files</span> <a href=\"vorlix://file?path=src/calc.cpp\">"
            "calc.cpp</a><span class=\"dim\"> · </span><a href=\"vorlix://file?path=src/calc.h\">calc.h</a>",
        };
        QVERIFY2(rows == expected, qPrintable(rows.join("\n")));

        // Both edit rows offer their change for review.
        for (const char *call : {"call_edit_1", "call_edit_2"}) {
            const ChatTranscriptView::Item *row = toolRow(a, QLatin1String(call));
            QVERIFY(row && row->widget);
            // What the row shows: a card left hidden by an earlier fill does not count.
            QList<ChatFileChangeCard *> cards;
            for (ChatFileChangeCard *card : row->widget->findChildren<ChatFileChangeCard *>()) {
                if (card->isVisibleTo(row->widget))
                    cards << card;
            }
            QCOMPARE(cards.size(), 1);
            QVERIFY2(cards.first()->pendingApply, call);
        }

        const QList<ChatHistoryMessage> stored = ChatTurnKit::stored(a.conversationId());
        QStringList messages;
        for (const ChatHistoryMessage &m : stored) {
            if (m.role == "user" || m.role == "agent" || m.role == "tool")
                messages << m.role + ": " + (m.role == "tool" ? m.extra.value("tool_call_id").toString() : m.content);
            // Checked for every stored message, including the roles that the list leaves out.
            QCOMPARE(m.taskId, task);
        }
        QCOMPARE(messages, (QStringList{
                               "user: Fix add(): it gives wrong sums",
                               "agent: I'll read `src/calc.cpp` first.",
                               "tool: call_read_1",
                               "agent: It subtracts.",
                               "tool: call_edit_1",
                               "tool: call_edit_2",
                               "agent: Fixed `add` in both files.",
                           }));
        const QList<ChatHistoryMessage> systems = ofRole(stored, "system");
        QCOMPARE(systems.size(), 1);
        // History keeps the plain text, without the span the transcript puts around it. The
        // "Changed 2 files" row has no stored system message, hence the count of one.
        QCOMPARE(systems.first().content, QStringLiteral("Explored 1 file  ·  2 edits · 2 files"));
        const QList<ChatHistoryMessage> agents = ofRole(stored, "agent");
        // Thinking is a row of its own on the page, but in history it travels with each agent
        // message. The list compared above has three of them, so this loop cannot pass by being
        // empty.
        for (const ChatHistoryMessage &m : agents)
            QCOMPARE(m.extra.value("reasoning_content").toString(),
                     QStringLiteral("The user says add() gives wrong sums. Read calc.cpp before changing anything."));

        QStringList review;
        for (const FileChangeRecord &r : a.reviewChanges()) {
            QVERIFY(r.staged);
            review << r.absolutePath;
        }
        // Sorted so that the order in which the page lists its changes does not matter.
        review.sort();
        QCOMPARE(review, (QStringList{root + "/src/calc.cpp", root + "/src/calc.h"}));

        QVERIFY(a.activeTaskId().isEmpty());
        QVERIFY(!a.streaming());
        QVERIFY(a.widget("stopButton")->isHidden());
        QVERIFY(!a.widget("sendButton")->isHidden());
        QVERIFY(a.childTaskIds().isEmpty());
        // The files on disk wait for review.
        QFile cpp(root + "/src/calc.cpp");
        QVERIFY(cpp.open(QIODevice::ReadOnly));
        QCOMPARE(cpp.readAll(), QByteArray(kCppBefore));
    }

private:
    ChatTurnKit m_kit;
};

VORLIX_UI_TEST_MAIN(TestChatTurnE2e)

#include "tst_chatturn_e2e.moc"
