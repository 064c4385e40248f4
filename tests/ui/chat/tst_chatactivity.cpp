/*
 * Tests how a chat page boils a turn down to counters and short texts. noteTurnActivity() sorts a
 * tool call into a kind and updates sets and counters; showWorkingStatus() turns these into the
 * live status line, and flushTurnActivitySummary() into a summary row and a stored system message.
 * Further cases cover the turn's file list, bus event lines, truncation, the context ring and
 * nested tool rows. The tests set page state directly through ChatPageTestAccess, whose accessors
 * can be assigned to. The kit is started once, then reset and signed in before each case, and only
 * then is a page created.
 */
#include "support/ChatTestServices.h"
#include "ChatTurnKit.h"
#include "ToolPayloads.h"

#include "sessions/ConversationStore.h"

#include <QJsonArray>

namespace {

// The fixed reading of the page's clock. Times are set as distances from it, so a limit can be
// tested to the millisecond without waiting.
constexpr qint64 kNow = 1'700'000'000'000;

// Returns the text of the first status row. The tests read an empty result as "no status row".
QString statusText(ChatPageTestAccess &a)
{
    for (const ChatTranscriptView::Item &item : ChatTurnKit::items(a)) {
        if (item.kind == ChatTranscriptView::Status)
            return item.text;
    }
    return {};
}

// Looks the text up in the page's own translation context, so expected lines follow the language
// the page uses. n fills in %n and picks the plural form; -1 means there is no number.
QString pageTr(const char *text, int n = -1)
{
    return ChatPage::tr(text, nullptr, n);
}

using Calls = QList<QPair<QString, QJsonObject>>;

} // namespace

class TestChatActivity : public QObject
{
    Q_OBJECT
private slots:
    // The kit has to be running before a page is made; its error text is shown if it fails.
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_kit.start(&error), qPrintable(error));
    }

    void init()
    {
        m_kit.reset();
        ChatTurnKit::signIn();
    }

    // A call is noted twice in its life, planned (finished is false) and finished. The rows pin
    // down which counter moves at which of the two, so that one call isn't counted double.
    void noteTurnActivity_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QJsonObject>("payload");
        QTest::addColumn<bool>("finished");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("explored");
        QTest::addColumn<int>("searches");
        QTest::addColumn<int>("searched");
        QTest::addColumn<int>("edits");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<int>("editedFiles");
        QTest::addColumn<int>("commands");

        // tool, payload, finished -> kind, explored, searches, searched, edits, attempts,
        // edited files, commands
        QTest::newRow("explore: arguments path")
            << "Read" << toolPayload("{'arguments':{'path':'a.cpp'},'data':{'path':'b.cpp'}}") << false
            << "explore" << 1 << 0 << 0 << 0 << 0 << 0 << 0;
        // Without a path in the arguments the one in data is used. The count stays at 1: for a
        // read with a path, the files x and y are not added. The upper case name shows that case
        // doesn't matter.
        QTest::newRow("explore: data path, name in another case")
            << "FS.READ" << toolPayload("{'data':{'path':'b.cpp','files':['x','y']}}") << true
            << "explore" << 1 << 0 << 0 << 0 << 0 << 0 << 0;
        // The files give a and b, the matches add c, the second a is a duplicate and empty paths
        // are skipped: 3 in all.
        QTest::newRow("explore: finished with files and matches")
            << "Glob"
            << toolPayload("{'data':{'files':['a',{'path':'b'},'',{'path':''}],"
                           "'matches':[{'path':'c'},{'path':'a'},{'path':''}]}}")
            << true << "explore" << 3 << 0 << 0 << 0 << 0 << 0 << 0;
        // Results count only once the call has finished, so the two files of a planned call are
        // ignored.
        QTest::newRow("explore: planned lists nothing")
            << "Glob" << toolPayload("{'data':{'files':['a','b']}}") << false
            << "explore" << 0 << 0 << 0 << 0 << 0 << 0 << 0;
        // A search is counted when it is planned; the files it went through are added when it
        // finishes.
        QTest::newRow("search: planned") << "Grep" << QJsonObject() << false
                                         << "search" << 0 << 1 << 0 << 0 << 0 << 0 << 0;
        // Distinct paths over the three lists: a and b from files, c from matches, d and e from
        // chunks. A chunk's file is used only when its path is missing or empty, so z loses to b.
        // That makes 5, and count and total are ignored while there are paths.
        QTest::newRow("search: duplicates across files, matches and chunks")
            << "search.grep"
            << toolPayload("{'data':{'files':['a',{'path':'b'}],'matches':[{'path':'a'},{'path':'c'}],"
                           "'chunks':[{'path':'c'},{'file':'d'},{'path':'','file':'e'},{'path':'b','file':'z'}],"
                           "'count':40,'total':90}}")
            << true << "search" << 0 << 0 << 5 << 0 << 0 << 0 << 0;
        // With no list to count, count is taken before total: 3, not 9.
        QTest::newRow("search: only count")
            << "SemanticSearch" << toolPayload("{'data':{'count':3,'total':9}}") << true
            << "search" << 0 << 0 << 3 << 0 << 0 << 0 << 0;
        // An empty list is treated like a missing one, so total supplies the 7.
        QTest::newRow("search: only total 7")
            << "WebSearch" << toolPayload("{'data':{'files':[],'total':7}}") << true
            << "search" << 0 << 0 << 7 << 0 << 0 << 0 << 0;
        QTest::newRow("search: nothing found")
            << "Grep" << toolPayload("{'data':{}}") << true
            << "search" << 0 << 0 << 0 << 0 << 0 << 0 << 0;
        QTest::newRow("edit: ok")
            << "StrReplace" << toolPayload("{'ok':true,'arguments':{'path':'a.cpp'}}") << true
            << "edit" << 0 << 0 << 0 << 1 << 1 << 1 << 0;
        // The payload has no ok key, and the edit still counts as a success: only an explicit
        // false marks a failure.
        QTest::newRow("edit: ok, path from the notebook")
            << "EditNotebook" << toolPayload("{'arguments':{'target_notebook':'n.ipynb'}}") << true
            << "edit" << 0 << 0 << 0 << 1 << 1 << 1 << 0;
        // The edit and the attempt count even without a path; just the set of edited files stays
        // empty.
        QTest::newRow("edit: ok without any path")
            << "Write" << QJsonObject() << true
            << "edit" << 0 << 0 << 0 << 1 << 1 << 0 << 0;
        // A failed edit is an attempt and nothing more, and its file is not recorded as edited.
        QTest::newRow("edit: not ok")
            << "fs.apply_patch" << toolPayload("{'ok':false,'arguments':{'path':'a.cpp'}}") << true
            << "edit" << 0 << 0 << 0 << 0 << 1 << 0 << 0;
        QTest::newRow("edit: planned counts nothing")
            << "ApplyPatch" << toolPayload("{'arguments':{'path':'a.cpp'}}") << false
            << "edit" << 0 << 0 << 0 << 0 << 0 << 0 << 0;
        // A command is counted when planned and not again when finished, as the next case shows,
        // so a full call adds 1.
        QTest::newRow("shell: planned") << "Bash" << QJsonObject() << false
                                        << "shell" << 0 << 0 << 0 << 0 << 0 << 0 << 1;
        QTest::newRow("shell: finished") << "PiBash" << QJsonObject() << true
                                         << "shell" << 0 << 0 << 0 << 0 << 0 << 0 << 0;
        QTest::newRow("await") << "Await" << QJsonObject() << false
                               << "await" << 0 << 0 << 0 << 0 << 0 << 0 << 0;
        QTest::newRow("other") << "TodoWrite" << QJsonObject() << true
                               << "other" << 0 << 0 << 0 << 0 << 0 << 0 << 0;
        // Names are matched whole: the underscore instead of the dot is enough to make it "other",
        // and its path is not recorded.
        QTest::newRow("other: a look-alike name")
            << "fs_read" << toolPayload("{'arguments':{'path':'a.cpp'}}") << true
            << "other" << 0 << 0 << 0 << 0 << 0 << 0 << 0;
        // An empty name leaves the kind as it was; "before" is the value the test puts there.
        QTest::newRow("empty name") << "" << QJsonObject() << true
                                    << "before" << 0 << 0 << 0 << 0 << 0 << 0 << 0;
    }

    void noteTurnActivity()
    {
        QFETCH(QString, tool);
        QFETCH(QJsonObject, payload);
        QFETCH(bool, finished);
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        // A value no tool produces, so an untouched kind can be told from one that was set.
        a.activityKind() = QStringLiteral("before");
        a.noteTurnActivity(tool, payload, finished);
        QTEST(a.activityKind(), "kind");
        QTEST(int(a.exploredFiles().size()), "explored");
        QTEST(a.searchCount(), "searches");
        QTEST(a.searchedFileCount(), "searched");
        QTEST(a.editCount(), "edits");
        QTEST(a.editAttemptCount(), "attempts");
        QTEST(int(a.editedFiles().size()), "editedFiles");
        QTEST(a.commandCount(), "commands");
    }

    void searchesAddUp()
    {
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        // Planned calls raise the search count, finished ones the file count: 1 + 1 = 2 searches,
        // and 2 + 1 = 3 files although "a" turns up twice.
        a.noteTurnActivity(QStringLiteral("Grep"), {}, false);
        a.noteTurnActivity(QStringLiteral("Grep"), toolPayload("{'data':{'files':['a','b']}}"), true);
        a.noteTurnActivity(QStringLiteral("Grep"), {}, false);
        a.noteTurnActivity(QStringLiteral("Grep"), toolPayload("{'data':{'files':['a']}}"), true);
        // Summed per call, not the distinct files of the turn.
        QCOMPARE(a.searchedFileCount(), 3);
        QCOMPARE(a.searchCount(), 2);
    }

    // The rows fix where the path is looked for: the arguments' path first, then the first patch,
    // then data. An empty expected path means that nothing is recorded.
    void noteTurnFile_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QJsonObject>("payload");
        QTest::addColumn<QString>("recorded");

        QTest::newRow("arguments path")
            << "Write" << toolPayload("{'arguments':{'path':'a.txt','patches':[{'path':'b.txt'}]},'data':{'path':'c.txt'}}")
            << "a.txt";
        // Only the first patch supplies a path; x.txt is not recorded.
        QTest::newRow("patches[0].path")
            << "ApplyPatch" << toolPayload("{'arguments':{'patches':[{'path':'b.txt'},{'path':'x.txt'}]},'data':{'path':'c.txt'}}")
            << "b.txt";
        QTest::newRow("data path") << "fs.replace_text" << toolPayload("{'data':{'path':'c.txt'}}") << "c.txt";
        QTest::newRow("no path") << "StrReplace" << toolPayload("{'arguments':{'patches':[]}}") << "";
        // Unlike noteTurnActivity(), which counts a notebook edit, the file list leaves this tool
        // out even when it has a path.
        QTest::newRow("EditNotebook ignored")
            << "EditNotebook" << toolPayload("{'arguments':{'path':'n.ipynb','target_notebook':'n.ipynb'}}") << "";
        QTest::newRow("not a file-change tool") << "Read" << toolPayload("{'arguments':{'path':'a.txt'}}") << "";
    }

    void noteTurnFile()
    {
        QFETCH(QString, tool);
        QFETCH(QJsonObject, payload);
        QFETCH(QString, recorded);
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        a.noteTurnFile(tool, payload);
        if (recorded.isEmpty()) {
            QVERIFY(a.turnFiles().isEmpty());
            return;
        }
        QCOMPARE(a.turnFiles().size(), 1);
        QCOMPARE(a.turnFiles().first(),
                 (QJsonObject{{QStringLiteral("path"), recorded}, {QStringLiteral("tool"), tool}}));
    }

    // A path keeps its first place in the list: the second write of a.txt adds nothing, and the
    // order is that of first mention.
    void noteTurnFileOncePerPath()
    {
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        a.noteTurnFile(QStringLiteral("Write"), toolPayload("{'arguments':{'path':'a.txt'}}"));
        a.noteTurnFile(QStringLiteral("StrReplace"), toolPayload("{'arguments':{'path':'b.txt'}}"));
        a.noteTurnFile(QStringLiteral("Write"), toolPayload("{'arguments':{'path':'a.txt'}}"));
        // Paths compare exactly.
        a.noteTurnFile(QStringLiteral("Write"), toolPayload("{'arguments':{'path':'A.txt'}}"));
        QCOMPARE(a.turnFiles().size(), 3);
        QCOMPARE(a.turnFiles().at(0).value("tool").toString(), QStringLiteral("Write"));
        QCOMPARE(a.turnFiles().at(1).value("path").toString(), QStringLiteral("b.txt"));
        QCOMPARE(a.turnFiles().at(2).value("path").toString(), QStringLiteral("A.txt"));
    }

    // Fills the turn's state first, partly through real calls and partly by hand, so that the
    // reset has something to clear in each field checked below.
    void resetClearsTheTurn()
    {
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        a.noteTurnActivity(QStringLiteral("Read"), toolPayload("{'arguments':{'path':'a'}}"), true);
        a.noteTurnActivity(QStringLiteral("Grep"), toolPayload("{'data':{'total':4}}"), true);
        a.noteTurnActivity(QStringLiteral("Grep"), {}, false);
        a.noteTurnActivity(QStringLiteral("Write"), toolPayload("{'arguments':{'path':'a'}}"), true);
        a.noteTurnActivity(QStringLiteral("Shell"), {}, false);
        a.pendingToolCalls() = 2;
        a.sawToolActivity() = true;
        a.summarizing() = true;
        a.waitBlockMs() = 5;
        a.waitStartedMs() = 6;
        a.thinkingBuffer() = QStringLiteral("hm");
        a.persistedSegments() = {QStringLiteral("x")};
        a.resetTurnActivity();
        QVERIFY(a.exploredFiles().isEmpty());
        QVERIFY(a.editedFiles().isEmpty());
        // One sum stands for six counters. Before the reset it is 1 + 4 + 1 + 1 + 1 + 2 = 10, in
        // the order written here.
        QCOMPARE(a.searchCount() + a.searchedFileCount() + a.editCount() + a.editAttemptCount()
                     + a.commandCount() + a.pendingToolCalls(),
                 0);
        QVERIFY(a.activityKind().isEmpty());
        QVERIFY(!a.sawToolActivity());
        QVERIFY(!a.summarizing());
        QCOMPARE(a.waitBlockMs() + a.waitStartedMs(), 0);
        QVERIFY(a.thinkingBuffer().isEmpty());
        QVERIFY(a.persistedSegments().isEmpty());
    }

    // The rows follow the order of precedence: retrying, then a pending approval, then the case
    // without open tool calls, and last the text for the current kind of tool.
    void workingStatus_data()
    {
        QTest::addColumn<bool>("retrying");
        QTest::addColumn<bool>("asking");
        QTest::addColumn<int>("pending");
        QTest::addColumn<bool>("stepped");
        QTest::addColumn<int>("quietMs");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("explored");
        QTest::addColumn<int>("searches");
        QTest::addColumn<int>("searched");
        QTest::addColumn<int>("edits");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<int>("blockMs");
        QTest::addColumn<int>("startedAgoMs"); // -1: no start known
        QTest::addColumn<QString>("text");

        // retrying, asking, pending, stepped, quiet ms, kind, explored, searches, searched,
        // edits, attempts, block ms, started ago ms -> text
        QTest::newRow("retrying wins over the ask")
            << true << true << 1 << true << 0 << "shell" << 0 << 0 << 0 << 0 << 0 << 0 << -1 << pageTr("Retrying");
        QTest::newRow("the ask wins over tool text")
            << false << true << 1 << true << 0 << "shell" << 0 << 0 << 0 << 0 << 0 << 0 << -1
            << pageTr("Waiting for approval");
        // With no call open the kind and its 3 files don't matter. 7999 ms is the last value
        // before the text changes; the next row has 8000.
        QTest::newRow("thinking")
            << false << false << 0 << false << 7999 << "explore" << 3 << 0 << 0 << 0 << 0 << 0 << -1 << pageTr("Thinking");
        QTest::newRow("thinking, 8000 ms quiet")
            << false << false << 0 << false << 8000 << "" << 0 << 0 << 0 << 0 << 0 << 0 << -1
            << pageTr("Thinking is taking longer than usual");
        // Once a tool has been used in the turn, the pause between calls reads as planning instead
        // of thinking.
        QTest::newRow("planning")
            << false << false << 0 << true << 7999 << "edit" << 0 << 0 << 0 << 0 << 0 << 0 << -1
            << pageTr("Planning next moves");
        // A negative number of open calls is treated like 0.
        QTest::newRow("planning, 8000 ms quiet")
            << false << false << -1 << true << 8000 << "" << 0 << 0 << 0 << 0 << 0 << 0 << -1
            << pageTr("Taking longer than usual");
        QTest::newRow("explore")
            << false << false << 1 << true << 0 << "explore" << 3 << 0 << 0 << 0 << 0 << 0 << -1
            << pageTr("Explored %n file(s)", 3);
        // A call is running but no file is known yet. The number shown is at least 1, never "0
        // files".
        QTest::newRow("explore, none yet")
            << false << false << 1 << true << 0 << "explore" << 0 << 0 << 0 << 0 << 0 << 0 << -1
            << pageTr("Explored %n file(s)", 1);
        // Known files win over the number of searches: 12 is shown, not 2.
        QTest::newRow("searched files")
            << false << false << 1 << true << 0 << "search" << 0 << 2 << 12 << 0 << 0 << 0 << -1
            << pageTr("Searched %n file(s)", 12);
        QTest::newRow("searches")
            << false << false << 1 << true << 0 << "search" << 0 << 2 << 0 << 0 << 0 << 0 << -1
            << pageTr("%n search(es)", 2);
        // The number of searches is raised to 1 in the same way as that of explored files.
        QTest::newRow("searches, none started")
            << false << false << 1 << true << 0 << "search" << 0 << 0 << 0 << 0 << 0 << 0 << -1
            << pageTr("%n search(es)", 1);
        // Attempts without one success read as "Edit attempted". One successful edit, or no
        // attempt yet, gives "Editing", as the next two rows show.
        QTest::newRow("edit attempted")
            << false << false << 1 << true << 0 << "edit" << 0 << 0 << 0 << 0 << 2 << 0 << -1 << pageTr("Edit attempted");
        QTest::newRow("editing after a success")
            << false << false << 1 << true << 0 << "edit" << 0 << 0 << 0 << 1 << 2 << 0 << -1 << pageTr("Editing");
        QTest::newRow("editing, nothing finished")
            << false << false << 1 << true << 0 << "edit" << 0 << 0 << 0 << 0 << 0 << 0 << -1 << pageTr("Editing");
        // The time left is the budget minus the time since the start: 30000 - 5000 = 25000 ms.
        QTest::newRow("shell countdown")
            << false << false << 1 << true << 0 << "shell" << 0 << 0 << 0 << 0 << 0 << 30000 << 5000
            << ChatTranscriptView::formatWaitingUp(25000);
        // Without a start the time left can't be worked out, so the text for the kind is used.
        QTest::newRow("shell without a start")
            << false << false << 1 << true << 0 << "shell" << 0 << 0 << 0 << 0 << 0 << 30000 << -1
            << pageTr("Running command");
        QTest::newRow("await countdown")
            << false << false << 1 << true << 0 << "await" << 0 << 0 << 0 << 0 << 0 << 90000 << 1000
            << ChatTranscriptView::formatWaitingUp(89000);
        // A budget of 0 means no countdown, even though the start is known.
        QTest::newRow("await without a budget")
            << false << false << 1 << true << 0 << "await" << 0 << 0 << 0 << 0 << 0 << 0 << 1000 << pageTr("Waiting");
        // A waiting budget also applies to tools that are neither shell nor await: 4000 - 1000 =
        // 3000 ms left.
        QTest::newRow("other, waiting with a start")
            << false << false << 1 << true << 0 << "other" << 0 << 0 << 0 << 0 << 0 << 4000 << 1000
            << ChatTranscriptView::formatWaitingUp(3000);
        QTest::newRow("other, waiting without a start")
            << false << false << 1 << true << 0 << "other" << 0 << 0 << 0 << 0 << 0 << 4000 << -1 << pageTr("Waiting");
        // The start alone doesn't make it a wait; without a budget the general text is used.
        QTest::newRow("other") << false << false << 1 << true << 0 << "other" << 0 << 0 << 0 << 0 << 0 << 0
                               << 1000 << pageTr("Working");
        QTest::newRow("no kind yet") << false << false << 1 << false << 0 << "" << 0 << 0 << 0 << 0 << 0 << 0
                                     << -1 << pageTr("Working");
    }

    void workingStatus()
    {
        QFETCH(bool, retrying);
        QFETCH(bool, asking);
        QFETCH(int, pending);
        QFETCH(bool, stepped);
        QFETCH(int, quietMs);
        QFETCH(QString, kind);
        QFETCH(int, explored);
        QFETCH(int, searches);
        QFETCH(int, searched);
        QFETCH(int, edits);
        QFETCH(int, attempts);
        QFETCH(int, blockMs);
        QFETCH(int, startedAgoMs);
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        // Set before the status is computed, because the quiet time and the countdown are measured
        // against this clock.
        a.setClock([] { return kNow; });
        a.busy() = true;
        a.retrying() = retrying;
        if (asking)
            a.pendingAskId() = QStringLiteral("ask-1");
        a.pendingToolCalls() = pending;
        a.sawToolActivity() = stepped;
        a.lastActivityMs() = kNow - quietMs;
        a.activityKind() = kind;
        // Only the size of the set is shown, so made-up distinct names will do.
        for (int i = 0; i < explored; ++i)
            a.exploredFiles().insert(QString::number(i));
        a.searchCount() = searches;
        a.searchedFileCount() = searched;
        a.editCount() = edits;
        a.editAttemptCount() = attempts;
        a.waitBlockMs() = blockMs;
        // 0 is the page's value for "no start known", which the table writes as -1.
        a.waitStartedMs() = startedAgoMs < 0 ? 0 : kNow - startedAgoMs;
        a.showWorkingStatus();
        QTEST(statusText(a), "text");
    }

    // Retrying and streaming are switched on as well: the first has its own text and the second
    // normally removes the row, yet the summarizing text is shown.
    void summarizingWins()
    {
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        a.busy() = true;
        a.retrying() = true;
        a.summarizing() = true;
        a.streaming() = true;
        a.showWorkingStatus();
        QCOMPARE(statusText(a), pageTr("Summarizing chat context"));
    }

    // Starts from a visible "Thinking" row and then changes the state. Streaming removes the row
    // whether or not the page is busy; an idle page without streaming keeps it.
    void streamingRemovesTheRow_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("streaming");
        QTest::addColumn<bool>("rowKept");
        QTest::newRow("busy while streaming") << true << true << false;
        QTest::newRow("idle while streaming") << false << true << false;
        QTest::newRow("idle") << false << false << true;
    }

    void streamingRemovesTheRow()
    {
        QFETCH(bool, busy);
        QFETCH(bool, streaming);
        QFETCH(bool, rowKept);
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        a.setClock([] { return kNow; });
        // No quiet time yet, so the row begins with the short text.
        a.lastActivityMs() = kNow;
        a.busy() = true;
        a.showWorkingStatus();
        QCOMPARE(statusText(a), pageTr("Thinking"));
        a.busy() = busy;
        a.streaming() = streaming;
        // 9000 ms is past the 8000 ms limit, so a recomputed row would show the longer text.
        // Finding plain "Thinking" proves that the row was not touched.
        a.lastActivityMs() = kNow - 9000;
        a.showWorkingStatus();
        // An idle page leaves whatever row there is alone.
        QCOMPARE(statusText(a), rowKept ? pageTr("Thinking") : QString());
    }

    // While a reasoning row is open, the status text becomes that row's title and the separate
    // status row goes, so the two are not shown side by side.
    void reasoningTakesTheText()
    {
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        a.setClock([] { return kNow; });
        a.busy() = true;
        a.lastActivityMs() = kNow;
        a.showWorkingStatus();
        // Opens the reasoning row. The state set after it gives a text other than "Thinking", so
        // the new title must come from the next status update.
        a.transcript()->appendThinkingDelta(QStringLiteral("Let me look"));
        a.pendingToolCalls() = 1;
        a.activityKind() = QStringLiteral("shell");
        a.showWorkingStatus();
        QCOMPARE(statusText(a), QString());
        const auto thinking = ChatTurnKit::itemsOfKind(a, ChatTranscriptView::Thinking);
        QCOMPARE(thinking.size(), 1);
        QCOMPARE(thinking.first().title, pageTr("Running command"));
        // Once the reasoning closes, the status row comes back.
        a.transcript()->finishThinking();
        a.showWorkingStatus();
        QCOMPARE(statusText(a), pageTr("Running command"));
    }

    // Four distinct files are read, one of them twice, which makes 4. Two edits of the same file
    // give "2 edits, 1 file", and a command planned and then finished counts once.
    void summaryOfTheTurn()
    {
        const QString id = ChatTurnKit::newConversation();
        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        a.turnModel() = QStringLiteral("model-x");
        a.activeTaskId() = QStringLiteral("task-7");
        for (const char *p : {"a", "b", "c", "d"})
            a.noteTurnActivity(QStringLiteral("Read"),
                               QJsonObject{{"arguments", QJsonObject{{"path", QLatin1String(p)}}}}, true);
        a.noteTurnActivity(QStringLiteral("Read"), toolPayload("{'arguments':{'path':'a'}}"), true);
        a.noteTurnActivity(QStringLiteral("StrReplace"), toolPayload("{'arguments':{'path':'a'}}"), true);
        a.noteTurnActivity(QStringLiteral("StrReplace"), toolPayload("{'arguments':{'path':'a'}}"), true);
        a.noteTurnActivity(QStringLiteral("Shell"), {}, false);
        a.noteTurnActivity(QStringLiteral("Shell"), {}, true);
        a.flushTurnActivitySummary();

        // Parts of the line are set apart by a dot with two spaces on each side; within the edit
        // part the dot has one.
        const QString dot = QStringLiteral("  \u00B7  ");
        const QString line = pageTr("Explored %n file(s)", 4) + dot + pageTr("%n edit(s)", 2)
                             + QStringLiteral(" \u00B7 ") + pageTr("%n file(s)", 1) + dot
                             + pageTr("Ran %n command(s)", 1);
        const auto summaries = ChatTurnKit::itemsOfKind(a, ChatTranscriptView::Summary);
        QCOMPARE(summaries.size(), 1);
        // The row holds HTML, so the line is searched for in escaped form; the stored message
        // below has it as plain text.
        QVERIFY2(summaries.first().text.contains(line.toHtmlEscaped()), qPrintable(summaries.first().text));
        const QList<ChatHistoryMessage> stored = ChatTurnKit::stored(id);
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().role, QStringLiteral("system"));
        QCOMPARE(stored.first().content, line);
        QCOMPARE(stored.first().model, QStringLiteral("model-x"));
        QCOMPARE(stored.first().taskId, QStringLiteral("task-7"));
        QVERIFY(stored.first().extra.isEmpty());
        // The record stays for a late refresh.
        QCOMPARE(a.exploredFiles().size(), 4);
    }

    void summary_data()
    {
        QTest::addColumn<Calls>("finishedCalls");
        QTest::addColumn<QString>("line");
        const QString dot = QStringLiteral("  \u00B7  ");
        // The failed and the successful edit of one file appear side by side: one edit in one
        // file, then "Edit attempted" as a part of its own.
        QTest::newRow("edit attempted beside an edit")
            << Calls{{"StrReplace", toolPayload("{'ok':false,'arguments':{'path':'a'}}")},
                     {"StrReplace", toolPayload("{'arguments':{'path':'a'}}")}}
            << pageTr("%n edit(s)", 1) + QStringLiteral(" \u00B7 ") + pageTr("%n file(s)", 1) + dot + pageTr("Edit attempted");
        QTest::newRow("only a failed edit")
            << Calls{{"Write", toolPayload("{'ok':false}")}} << pageTr("Edit attempted");
        // Without a path the set of edited files is empty, but the line still says one file, since
        // an edit must have touched something.
        QTest::newRow("an edit without a path is one file")
            << Calls{{"Write", QJsonObject()}} << pageTr("%n edit(s)", 1) + QStringLiteral(" \u00B7 ") + pageTr("%n file(s)", 1);
        QTest::newRow("searched files")
            << Calls{{"Grep", toolPayload("{'data':{'total':7}}")}} << pageTr("Searched %n file(s)", 7);
        // A tool of kind "other" adds nothing to the summary. An empty line then means that
        // neither a row nor a message is made.
        QTest::newRow("no activity") << Calls{{"TodoWrite", QJsonObject()}} << QString();
    }

    void summary()
    {
        // The alias also keeps the comma of the pair type out of the macro, which would take it
        // for a separator between arguments.
        QFETCH(Calls, finishedCalls);
        QFETCH(QString, line);
        const QString id = ChatTurnKit::newConversation();
        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        for (const auto &[tool, payload] : finishedCalls)
            a.noteTurnActivity(tool, payload, true);
        a.flushTurnActivitySummary();
        const QList<ChatHistoryMessage> stored = ChatTurnKit::stored(id);
        const auto summaries = ChatTurnKit::itemsOfKind(a, ChatTranscriptView::Summary);
        if (line.isEmpty()) {
            QVERIFY(stored.isEmpty());
            QVERIFY(summaries.isEmpty());
            return;
        }
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().content, line);
        QCOMPARE(summaries.size(), 1);
    }

    // Both searches are planned but have no results, so no files are known and the line falls back
    // to the number of searches.
    void searchesInTheSummary()
    {
        const QString id = ChatTurnKit::newConversation();
        ChatPage page(chatServicesOfApp(), id);
        ChatPageTestAccess a(page);
        a.noteTurnActivity(QStringLiteral("Grep"), {}, false);
        a.noteTurnActivity(QStringLiteral("Grep"), {}, false);
        a.flushTurnActivitySummary();
        QCOMPARE(ChatTurnKit::stored(id).size(), 1);
        QCOMPARE(ChatTurnKit::stored(id).first().content, pageTr("%n search(es)", 2));
    }

    // An empty line means that the event is not shown. Shown lines begin with a bullet, followed
    // by the event's type or, for task.progress, by its message.
    void summarizeBusEvent_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QJsonObject>("payload");
        QTest::addColumn<QString>("line");
        const QString bullet = QStringLiteral("\u2022 ");
        QTest::newRow("agent.tools_parallel") << "agent.tools_parallel" << QJsonObject() << bullet + "agent.tools_parallel";
        QTest::newRow("agent.failed") << "agent.failed" << QJsonObject() << bullet + "agent.failed";
        // These agent and permission events give no line at all, unlike the two agent events
        // above, which show their bare type.
        for (const char *silent : {"agent.started", "agent.completed", "agent.token", "agent.tool_partial",
                                   "agent.continuation", "agent.subagent_progress", "agent.waiting_permission",
                                   "permission.granted", "permission.resolved", "permission.ask"})
            QTest::newRow(silent) << silent << QJsonObject() << QString();
        QTest::newRow("task.started") << "task.started" << toolPayload("{'message':'x'}") << QString();
        QTest::newRow("task.updated") << "task.updated" << toolPayload("{'message':'x'}") << QString();
        // Line breaks and runs of spaces each shrink to a single space, so the message fits on one
        // line.
        QTest::newRow("task.progress")
            << "task.progress" << toolPayload("{'message':'Indexing\\n  files  now'}") << bullet + "Indexing files now";
        // The message is cut to 80 characters, the ellipsis included: 79 letters and the mark,
        // with the bullet not counted.
        QTest::newRow("task.progress, long")
            << "task.progress" << QJsonObject{{"message", QString(100, QLatin1Char('m'))}}
            << bullet + QString(79, QLatin1Char('m')) + QChar(0x2026);
        QTest::newRow("task.progress, empty") << "task.progress" << QJsonObject() << QString();
        QTest::newRow("task.completed") << "task.completed" << QJsonObject() << QString();
        QTest::newRow("task.failed") << "task.failed" << toolPayload("{'message':'x'}") << QString();
        QTest::newRow("tool.anything") << "tool.anything" << toolPayload("{'message':'x'}") << QString();
        QTest::newRow("terminal.output") << "terminal.output" << toolPayload("{'chunk':'x'}") << QString();
    }

    void summarizeBusEvent()
    {
        QFETCH(QString, type);
        QFETCH(QJsonObject, payload);
        QTEST(ChatPageTestAccess::summarizeBusEvent(type, payload), "line");
    }

    // The limit covers the ellipsis too, and a text is cut only when it is longer than the limit.
    void truncateOneLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("cut");
        QTest::newRow("two one-letter lines") << "a\nb" << 10 << "a b";
        // 63 characters are kept and the ellipsis makes the 64th.
        QTest::newRow("100 characters to 64")
            << QString(100, QLatin1Char('x')) << 64 << QString(63, QLatin1Char('x')) + QChar(0x2026);
        // A character outside the basic plane, which QString stores as two units, a surrogate
        // pair.
        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
        // The pair takes positions 62 and 63, and a cut after 63 units would split it. The whole
        // pair is dropped, so the result is 63 units long, one under the limit.
        QTest::newRow("a pair across the cut")
            << QString(62, QLatin1Char('x')) + emoji + QStringLiteral("tail") << 64
            << QString(62, QLatin1Char('x')) + QChar(0x2026);
        // 61 letters and the pair make exactly 63 units, so the pair stays whole before the
        // ellipsis.
        QTest::newRow("a pair before the cut")
            << QString(61, QLatin1Char('x')) + emoji + QStringLiteral("tail") << 64
            << QString(61, QLatin1Char('x')) + emoji + QChar(0x2026);
        QTest::newRow("exactly the limit") << QString(64, QLatin1Char('x')) << 64 << QString(64, QLatin1Char('x'));
    }

    void truncateOneLine()
    {
        QFETCH(QString, text);
        QFETCH(int, max);
        QTEST(ChatPageTestAccess::truncateOneLine(text, max), "cut");
    }

    // Expected are the ring's fraction, its used tokens and its limit. The starting values show
    // which of them a payload leaves alone.
    void contextUsage_data()
    {
        QTest::addColumn<QJsonObject>("payload");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<int>("used");
        QTest::addColumn<int>("limit");
        // The ring starts at 0.9 with the statistics (7, 9).
        QTest::newRow("percent with both numbers")
            << toolPayload("{'percent':40,'est_tokens':1000,'max_tokens':50000}") << 0.4 << 1000 << 50000;
        // The percentage may have decimals: 12.5 becomes 0.125. A token count without a limit is
        // paired with 200000.
        QTest::newRow("percent without a limit")
            << toolPayload("{'percent':12.5,'est_tokens':1000}") << 0.125 << 1000 << 200000;
        // Without token numbers the statistics stay at 7 and 9; only the fraction changes.
        QTest::newRow("only percent 50") << toolPayload("{'percent':50}") << 0.5 << 7 << 9;
        // The limit of 200000 is filled in for the statistics but not used for the fraction, which
        // is 0 and not 3000 / 200000 = 0.015.
        QTest::newRow("no limit") << toolPayload("{'est_tokens':3000}") << 0.0 << 3000 << 200000;
        // An empty payload still sets the fraction to 0 but leaves the statistics as they were.
        QTest::newRow("nothing") << QJsonObject() << 0.0 << 7 << 9;
        // With no percentage given, the fraction is worked out from the two numbers: 50000 /
        // 200000 = 0.25.
        QTest::newRow("used of the limit")
            << toolPayload("{'est_tokens':50000,'max_tokens':200000}") << 0.25 << 50000 << 200000;
    }

    void contextUsage()
    {
        QFETCH(QJsonObject, payload);
        ChatPage page(chatServicesOfApp(), ChatTurnKit::newConversation());
        ChatPageTestAccess a(page);
        // Values that no row expects as a fraction or sends as tokens, so a kept value can't be
        // mistaken for a new one.
        a.contextRing()->setFraction(0.9);
        a.contextRing()->setTokenStats(7, 9);
        a.applyContextUsage(payload);
        QTEST(a.contextRing()->fraction(), "fraction");
        QTEST(a.contextRing()->usedTokens(), "used");
        QTEST(a.contextRing()->limitTokens(), "limit");
    }

    // Names are matched whole and without regard to case. An await counts as "shell" here, while
    // noteTurnActivity() gives it a kind of its own.
    void nestedToolKind_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("kind");
        QTest::newRow("Shell") << "Shell" << "shell";
        QTest::newRow("bash") << "bash" << "shell";
        QTest::newRow("AWAIT") << "AWAIT" << "shell";
        QTest::newRow("grep") << "grep" << "search";
        QTest::newRow("SemanticSearch") << "SemanticSearch" << "search";
        QTest::newRow("WebSearch") << "WebSearch" << "search";
        QTest::newRow("StrReplace") << "StrReplace" << "edit";
        QTest::newRow("write") << "write" << "edit";
        QTest::newRow("ApplyPatch") << "ApplyPatch" << "edit";
        QTest::newRow("Delete") << "Delete" << "edit";
        QTest::newRow("editnotebook") << "editnotebook" << "edit";
        QTest::newRow("Read") << "Read" << "explore";
        QTest::newRow("GLOB") << "GLOB" << "explore";
        QTest::newRow("Ls") << "Ls" << "explore";
        // Only these names: the page's wider families do not apply to nested rows.
        QTest::newRow("ReadFile") << "ReadFile" << "other";
        QTest::newRow("PiBash") << "PiBash" << "other";
        QTest::newRow("Read2") << "Read2" << "other";
        QTest::newRow("empty") << "" << "other";
    }

    void nestedToolKind()
    {
        QFETCH(QString, tool);
        QTEST(ChatPageTestAccess::nestedToolKind(tool), "kind");
    }

    // Two texts are drawn from the arguments: the path, and a detail line. The detail is the first
    // non-empty one of description, path, glob_pattern, pattern, query, command and search_term.
    void nestedToolTarget_data()
    {
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("detail");
        QTest::newRow("description first")
            << toolPayload("{'path':'a.cpp','description':'Fix it','pattern':'p'}") << "a.cpp" << "Fix it";
        QTest::newRow("then the path") << toolPayload("{'path':'a.cpp','pattern':'p'}") << "a.cpp" << "a.cpp";
        // An empty path counts as missing, so the notebook takes its place in both results and
        // comes before the query.
        QTest::newRow("target_notebook")
            << toolPayload("{'path':'','target_notebook':'n.ipynb','query':'q'}") << "n.ipynb" << "n.ipynb";
        QTest::newRow("path before target_notebook")
            << toolPayload("{'path':'a.cpp','target_notebook':'n.ipynb'}") << "a.cpp" << "a.cpp";
        QTest::newRow("glob_pattern")
            << toolPayload("{'glob_pattern':'*.h','pattern':'p','query':'q','command':'c','search_term':'s'}")
            << "" << "*.h";
        QTest::newRow("pattern")
            << toolPayload("{'description':'','pattern':'p','query':'q','command':'c','search_term':'s'}") << "" << "p";
        QTest::newRow("query") << toolPayload("{'query':'q','command':'c','search_term':'s'}") << "" << "q";
        QTest::newRow("command") << toolPayload("{'command':'ls -la','search_term':'s'}") << "" << "ls -la";
        QTest::newRow("search_term") << toolPayload("{'search_term':'s'}") << "" << "s";
        // The number and the array are passed over as if they were absent, which leaves the
        // command as the detail and no path.
        QTest::newRow("non-strings read as empty") << toolPayload("{'path':3,'query':['q'],'command':'c'}")
                                                   << "" << "c";
        QTest::newRow("nothing") << QJsonObject() << "" << "";
    }

    void nestedToolTarget()
    {
        QFETCH(QJsonObject, arguments);
        const QPair<QString, QString> target = ChatPageTestAccess::nestedToolTarget(arguments);
        QTEST(target.first, "path");
        QTEST(target.second, "detail");
    }

private:
    // One kit serves the whole class. As a member it outlives the pages, which are local to the
    // test functions.
    ChatTurnKit m_kit;
};

VORLIX_UI_TEST_MAIN(TestChatActivity)
#include "tst_chatactivity.moc"
