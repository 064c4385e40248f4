// Tool families, verbs and headlines of the transcript's tool rows.

#include "ui/chat/ChatMarkdownHtml.h"
#include "ui/chat/ChatToolPayload.h"
#include "ui/chat/ChatTranscriptView.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using View = ChatTranscriptView;
using namespace ChatMarkdownHtml;
using namespace ChatToolPayload;

namespace {

// Parses a literal into an object and ends the whole test program through qFatal when the text is
// broken or holds something else, such as an array. Without that stop, a typo in a table row would
// yield an empty object and pass for a case with no data.
QJsonObject json(const char *text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text), &error);
    if (!doc.isObject())
        qFatal("bad JSON literal in the test: %s", text);
    return doc.object();
}

} // namespace

class TestToolHeadlines : public QObject
{
    Q_OBJECT
private slots:
    // The second column codes the expected families as letters, in the order in which families()
    // tries them. A tool may carry several letters, so the table pins the overlaps too: "Write"
    // gives "wE" because it counts both as a write and as an edit.
    void families_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("families"); // letters: s a g S r e w E d
        // The upper-case and the lower-case row expect the same letter, so case must not decide
        // the family.
        QTest::newRow("BASH") << "BASH" << "s";
        QTest::newRow("bash") << "bash" << "s";
        // "fs_read" and "FsRead" land in no family, while "FS.Read" is taken as a read: the prefix
        // is recognised when a dot ends it, not when it is joined on.
        QTest::newRow("fs_read") << "fs_read" << "";
        QTest::newRow("FsRead") << "FsRead" << "";
        QTest::newRow("FS.Read") << "FS.Read" << "re";
        QTest::newRow("Await") << "await" << "a";
        // A grep also counts as a search, but the web search in the next row is a search without
        // being a grep.
        QTest::newRow("search.grep") << "search.grep" << "gS";
        QTest::newRow("WebSearch") << "WebSearch" << "S";
        // Glob belongs with the exploring tools without being a read itself, hence "e" and not
        // "re".
        QTest::newRow("Glob") << "Glob" << "e";
        QTest::newRow("Write") << "Write" << "wE";
        QTest::newRow("ApplyPatch") << "ApplyPatch" << "E";
        QTest::newRow("DeleteFile") << "DeleteFile" << "d";
        QTest::newRow("empty") << "" << "";
    }

    // The ifs are independent, so one name can collect several letters. The result is compared as
    // a string, which makes the order of these lines part of the expected value: swapping the grep
    // and search lines would turn "gS" into "Sg".
    void families()
    {
        QFETCH(QString, name);
        QString got;
        if (View::isShellTool(name)) got += 's';
        if (View::isAwaitTool(name)) got += 'a';
        if (View::isGrepTool(name)) got += 'g';
        if (View::isSearchTool(name)) got += 'S';
        if (View::isReadTool(name)) got += 'r';
        if (View::isExploreTool(name)) got += 'e';
        if (View::isWriteTool(name)) got += 'w';
        if (View::isEditTool(name)) got += 'E';
        if (View::isDeleteTool(name)) got += 'd';
        QTEST(got, "families");
    }

    // Being related is looser than having the same name: two different tools match when they share
    // one family.
    void sameFamily_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        // Read and Glob meet in the explore family, Grep and WebSearch in search, and Write and
        // StrReplace in edit, since a write is an edit as well.
        QTest::newRow("read glob") << "Read" << "Glob" << true;
        QTest::newRow("grep websearch") << "Grep" << "WebSearch" << true;
        QTest::newRow("write strreplace") << "Write" << "StrReplace" << true;
        // Two empty names are equal and still not related; otherwise calls that arrive without a
        // name would be taken for one family.
        QTest::newRow("empty") << "" << "" << false;
        QTest::newRow("Task task") << "Task" << "task" << true;
        QTest::newRow("shell read") << "Shell" << "Read" << false;
        // Of these two spellings the dotted one is a read and the other has no family, so they
        // stay apart although they look alike.
        QTest::newRow("fs_read fs.read") << "fs_read" << "fs.read" << false;
    }

    void sameFamily()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QTEST(View::sameToolFamily(a, b), "same");
    }

    // Holds both tenses for a name. The test picks the tense through the second argument of
    // toolVerb, which is true for a call still running.
    void verbs_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("finished");
        QTest::addColumn<QString>("running");
        // ReadFile takes the plain read verb, whereas ReadTodos and ReadLints below have wording
        // of their own. Matching on the leading "Read" alone would give those two the wrong verb.
        QTest::newRow("read") << "ReadFile" << "Read" << "Reading";
        QTest::newRow("grep") << "Grep" << "Grepped" << "Grepping";
        // Glob is worded as a file search although it shares a family with the reads, so the
        // family alone cannot choose the verb.
        QTest::newRow("glob") << "fs.glob" << "Searched files" << "Searching files";
        QTest::newRow("shell") << "Shell" << "Ran" << "Running";
        QTest::newRow("await") << "Await" << "Waited" << "Waiting";
        QTest::newRow("write") << "fs.write" << "Wrote" << "Writing";
        QTest::newRow("delete") << "Delete" << "Deleted" << "Deleting";
        QTest::newRow("edit") << "StrReplace" << "Edited" << "Editing";
        QTest::newRow("websearch") << "WebSearch" << "Searched web" << "Searching web";
        QTest::newRow("fetch") << "Fetch" << "Fetched" << "Fetching";
        QTest::newRow("semantic") << "search.semantic" << "Searched" << "Searching";
        QTest::newRow("createplan") << "CreatePlan" << "Created plan" << "Creating plan";
        QTest::newRow("todowrite") << "TodoWrite" << "Updated todos" << "Updating todos";
        QTest::newRow("readtodos") << "ReadTodos" << "Read todos" << "Reading todos";
        QTest::newRow("task") << "Task" << "Completed task" << "Working on task";
        QTest::newRow("switchmode") << "SwitchMode" << "Switched mode" << "Switching mode";
        QTest::newRow("ls") << "Ls" << "Listed" << "Listing";
        QTest::newRow("readlints") << "ReadLints" << "Read lints" << "Reading lints";
        // A tool without wording of its own appears under its raw name in both tenses.
        QTest::newRow("other") << "my_tool" << "my_tool" << "my_tool";
        QTest::newRow("empty") << "" << "Tool" << "Tool";
    }

    void verbs()
    {
        QFETCH(QString, name);
        QTEST(View::toolVerb(name, false), "finished");
        QTEST(View::toolVerb(name, true), "running");
    }

    // Done, running and the member count are set independently, which allows combinations such as
    // done and running at once. For explore and search tools, several members replace the tool's
    // own verb with one for the family.
    void clustered_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QJsonObject>("payload");
        QTest::addColumn<int>("members");
        QTest::addColumn<bool>("done");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("verb");
        const QJsonObject none;
        QTest::newRow("explore cluster open") << "Read" << none << 2 << false << true << "Exploring";
        // Two members of "Ls" read "Explored"; the next row has one member and falls back to the
        // tool's own "Listed".
        QTest::newRow("explore cluster done") << "Ls" << none << 2 << true << false << "Explored";
        QTest::newRow("single ls") << "Ls" << none << 1 << true << false << "Listed";
        // Running wins when both flags are set, so the cluster still reads as in progress.
        QTest::newRow("grep cluster open") << "Grep" << none << 3 << true << true << "Searching";
        QTest::newRow("grep cluster done") << "Grep" << none << 3 << true << false << "Searched";
        // Shell has no wording for a cluster, so two members give the same verb as a single call.
        QTest::newRow("shell cluster is single") << "Shell" << none << 2 << true << false << "Ran";
        // An edit counts as failed when ok is present and false. The next row leaves ok out and
        // must read as a normal edit.
        QTest::newRow("edit failed") << "StrReplace" << json("{\"ok\":false}") << 1 << true << false
                                     << "Edit attempted";
        QTest::newRow("edit ok absent") << "StrReplace" << none << 1 << true << false << "Edited";
        // The same false ok has no effect while the call is still running.
        QTest::newRow("edit running") << "StrReplace" << json("{\"ok\":false}") << 1 << false << true
                                      << "Editing";
        // The arguments come in two shapes, an object here and JSON text inside a string below,
        // and both must be understood. The padded " explore " also has to be trimmed, or the verb
        // would end in stray spaces.
        const QJsonObject described = json("{\"arguments\":{\"description\":\"Find it\"}}");
        const QJsonObject typed = json("{\"arguments\":\"{\\\"subagent_type\\\":\\\" explore \\\"}\"}");
        // A description shortens the verb to "Working" or "Finished", because the headline already
        // says what the task is about. A subagent type without a description goes into the verb
        // instead.
        QTest::newRow("task running described") << "Task" << described << 1 << false << true << "Working";
        QTest::newRow("task done described") << "Task" << described << 1 << true << false << "Finished";
        QTest::newRow("task running typed") << "Task" << typed << 1 << false << true
                                            << "Working with explore";
        QTest::newRow("task done typed") << "Task" << typed << 1 << true << false << "Finished explore";
        // Failure takes precedence over the description, which would otherwise give "Finished".
        QTest::newRow("task failed") << "Task" << json("{\"ok\":false,\"arguments\":{\"description\":\"x\"}}")
                                     << 1 << true << false << "Failed";
        QTest::newRow("task plain") << "task" << none << 1 << true << false << "Completed task";
        // Neither flag is set here: a call that is not done is worded as running.
        QTest::newRow("task plain open") << "Task" << none << 1 << false << false << "Working on task";
    }

    // Fills an item by hand, so no view or widget is needed. The payload serves both as the row's
    // own and as that of its members.
    void clustered()
    {
        QFETCH(QString, name);
        QFETCH(QJsonObject, payload);
        QFETCH(int, members);
        View::Item item;
        item.kind = View::Tool;
        item.title = name;
        item.payload = payload;
        for (int i = 0; i < members; ++i)
            item.clustered.append(payload);
        QFETCH(bool, done);
        QFETCH(bool, running);
        item.done = done;
        item.running = running;
        QTEST(View::clusteredVerb(item), "verb");
    }

    // The done flag is an input because some parts, such as hit counts and the final text of a
    // task, belong in the headline once the call has finished.
    void headlines_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QJsonObject>("payload");
        QTest::addColumn<bool>("done");
        QTest::addColumn<QString>("headline");
        // The separator has two spaces on both sides of the dot, and the comparison is exact.
        const QString dot = QStringLiteral("  ·  ");
        // A description is preferred to the command. Without one, the command is shown with line
        // breaks and runs of spaces folded, so "ls\n  -la" becomes "ls -la".
        QTest::newRow("shell description") << "Shell"
            << json("{\"arguments\":{\"description\":\"Build it\",\"command\":\"make\"}}") << true << "Build it";
        QTest::newRow("shell command") << "Bash" << json("{\"arguments\":{\"command\":\"ls\\n  -la\"}}")
                                       << true << "ls -la";
        // The task id is preferred to the shell id; with neither, the headline is the word
        // "sleep".
        QTest::newRow("await task") << "Await" << json("{\"arguments\":{\"task_id\":\"t1\",\"shell_id\":\"s\"}}")
                                    << true << "t1";
        QTest::newRow("await shell") << "Await" << json("{\"arguments\":{\"shell_id\":\"s\"}}") << true << "s";
        QTest::newRow("await sleep") << "Await" << json("{}") << true << "sleep";
        const QJsonObject grep = json("{\"arguments\":{\"pattern\":\"TODO\",\"glob\":\"*.cpp\"},\"data\":{\"count\":12}}");
        // The pattern is quoted, the glob follows as it stands and the count comes after the
        // separator. The running row has the same data and must leave the count out.
        QTest::newRow("grep done") << "Grep" << grep << true << "\"TODO\" *.cpp" + dot + "12";
        QTest::newRow("grep running") << "Grep" << grep << false << "\"TODO\" *.cpp";
        // With no pattern there is nothing to separate, so the count stands alone without the dot.
        QTest::newRow("grep nothing") << "Grep" << json("{}") << true << "0";
        // A count of 0 is a real answer and must not fall through to the total of 5. The path is
        // cut to its file name.
        QTest::newRow("grep count zero over total") << "Grep"
            << json("{\"arguments\":{\"query\":\"q\",\"path\":\"src/a/b.cpp\"},\"data\":{\"count\":0,\"total\":5}}")
            << true << "\"q\" b.cpp" + dot + "0";
        // Without a count the total is used, and without either, as in the next row, the length of
        // the matches array.
        QTest::newRow("grep total") << "Grep" << json("{\"data\":{\"total\":5}}") << true << "5";
        QTest::newRow("grep matches") << "Grep" << json("{\"data\":{\"matches\":[{},{}]}}") << true << "2";
        // The last line is offset + limit - 1, here 10 + 20 - 1 = 29.
        QTest::newRow("read offset limit") << "Read"
            << json("{\"arguments\":{\"path\":\"src/app/main.cpp\",\"offset\":10,\"limit\":20}}") << true
            << "main.cpp L10-29";
        QTest::newRow("read data span") << "Read"
            << json("{\"arguments\":{\"path\":\"src/app/main.cpp\",\"offset\":10,\"limit\":20},\"data\":{\"start\":10,\"end\":25}}")
            << true << "main.cpp L10-25";
        QTest::newRow("read start_line") << "Read"
            << json("{\"arguments\":{\"path\":\"src/app/main.cpp\",\"start_line\":7}}") << true << "main.cpp L7";
        QTest::newRow("read limit alone") << "ReadFile"
            << json("{\"arguments\":{\"file_path\":\"a.txt\",\"limit\":50}}") << true << "a.txt L1-50";
        // Equal start and end collapse to a single number instead of "L5-5".
        QTest::newRow("read single line") << "Read"
            << json("{\"arguments\":{\"path\":\"a.txt\",\"start\":5,\"end\":5}}") << true << "a.txt L5";
        // Line numbers belong to reads; an edit leaves them out even when its arguments hold a
        // start line.
        QTest::newRow("edit no span") << "StrReplace"
            << json("{\"arguments\":{\"path\":\"a.txt\",\"start_line\":5}}") << true << "a.txt";
        // No path key exists here, so the file name has to be taken from the "Update File" line
        // inside the patch text.
        QTest::newRow("patch text") << "ApplyPatch"
            << json("{\"arguments\":{\"patch\":\"*** Begin Patch\\n*** Update File: src/x.cpp\\n\"}}") << true
            << "x.cpp";
        QTest::newRow("patch entries") << "ApplyAgentDiff"
            << json("{\"arguments\":{\"diff\":{\"patches\":[{\"path\":\"d/e.ts\"}]}}}") << true << "e.ts";
        // The arguments cannot be parsed, so the path comes from the list of changed files in the
        // result.
        QTest::newRow("invalid arguments, data path") << "Read"
            << json("{\"arguments\":\"{not json\",\"data\":{\"files_changed\":[{\"path\":\"z/q.md\"}]}}") << true
            << "q.md";
        // This text is valid JSON but an array, which counts as no arguments at all and leaves the
        // headline empty.
        QTest::newRow("invalid arguments") << "Read" << json("{\"arguments\":\"[1,2]\"}") << true << "";
        QTest::newRow("glob pattern") << "Glob" << json("{\"arguments\":{\"glob_pattern\":\"**/*.h\"}}")
                                      << true << "**/*.h";
        QTest::newRow("url") << "WebFetch" << json("{\"arguments\":{\"url\":\"https://a.b/c\"}}") << true
                             << "https://a.b/c";
        // A key with a leading underscore must not reach the headline.
        QTest::newRow("private key hidden") << "my_tool"
            << json("{\"arguments\":{\"_description\":\"secret\",\"description\":\"shown\"}}") << true << "shown";
        QTest::newRow("task described") << "Task"
            << json("{\"arguments\":{\"description\":\"Look around\",\"subagent_type\":\"explore\"}}") << false
            << "Look around" + dot + "explore";
        // The type is left out when the description already contains it, compared without case:
        // "Explore code" covers "explore".
        QTest::newRow("task type in description") << "Task"
            << json("{\"arguments\":{\"description\":\"Explore code\",\"subagent_type\":\"explore\"}}") << false
            << "Explore code";
        QTest::newRow("task type only") << "Task" << json("{\"arguments\":{\"subagent_type\":\"explore\"}}")
                                        << false << "explore";
        // Once the task is done, its trimmed final text replaces the description.
        QTest::newRow("task final text") << "Task"
            << json("{\"arguments\":{\"description\":\"x\"},\"data\":{\"final_text\":\"  All done  \"}}") << true
            << "All done";
        // As a last resort a finished task shows the first eight characters of its child id; the
        // next row shows that a running one stays empty.
        QTest::newRow("task id") << "Task" << json("{\"child_task_id\":\"0123456789abcdef\"}") << true
                                 << "01234567";
        QTest::newRow("task id not yet") << "Task" << json("{\"child_task_id\":\"0123456789abcdef\"}")
                                         << false << "";
        // The name in the result wins over the one in the arguments, which serves until a result
        // exists.
        QTest::newRow("plan data name") << "CreatePlan"
            << json("{\"arguments\":{\"name\":\"args\"},\"data\":{\"name\":\"Plan A\"}}") << true << "Plan A";
        QTest::newRow("plan args name") << "CreatePlan" << json("{\"arguments\":{\"name\":\"args\"}}")
                                        << false << "args";
        // The file name of the saved plan goes before the description in the arguments.
        QTest::newRow("plan path") << "CreatePlan"
            << json("{\"arguments\":{\"description\":\"d\"},\"data\":{\"path\":\".vorlix/plans/p.md\"}}") << true
            << "p.md";
        QTest::newRow("mode") << "SwitchMode"
            << json("{\"arguments\":{\"target_mode_id\":\"ask\"},\"data\":{\"target_mode_id\":\"plan\"}}") << true
            << "plan";
        QTest::newRow("mode args") << "SwitchMode" << json("{\"arguments\":{\"target_mode_id\":\"ask\"}}")
                                   << false << "ask";
        QTest::newRow("nothing") << "Other" << json("{}") << true << "";
    }

    void headlines()
    {
        QFETCH(QString, name);
        QFETCH(QJsonObject, payload);
        QFETCH(bool, done);
        QTEST(View::toolHeadline(name, payload, done), "headline");
    }

    // The expected number counts distinct files, not hits: three matches in "a" and one in "b"
    // make 2.
    void searchFiles_data()
    {
        QTest::addColumn<QJsonObject>("payload");
        QTest::addColumn<int>("count");
        QTest::newRow("matches") << json("{\"data\":{\"matches\":[{\"path\":\"a\"},{\"path\":\"a\"},{\"path\":\"a\"},{\"path\":\"b\"}]}}") << 2;
        QTest::newRow("total only") << json("{\"data\":{\"total\":7}}") << 7;
        // A reported count of 0 stands and does not give way to the total.
        QTest::newRow("count zero") << json("{\"data\":{\"count\":0,\"total\":7}}") << 0;
        QTest::newRow("empty") << json("{}") << 0;
        // Files, chunks and counts are merged into one set. They name a, b, c, a and d, so the
        // repeated "a" counts once, the empty key is dropped and 4 remain.
        QTest::newRow("all sources") << json("{\"data\":{\"files\":[\"a\",{\"path\":\"b\"}],\"chunks\":[{\"file\":\"c\"},{\"path\":\"a\"}],\"counts\":{\"d\":1,\"\":2}}}") << 4;
    }

    void searchFiles()
    {
        QFETCH(QJsonObject, payload);
        QTEST(View::searchFileCount(payload), "count");
    }

    // Milliseconds are rounded up to whole seconds, so 1 ms already shows as 1 sec and 59001 ms
    // becomes 60 sec, which is written as 1 min 0 sec. Zero has its own text without a time.
    void waiting_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "Waiting…";
        QTest::newRow("1") << qint64(1) << "Waiting up 1 sec";
        QTest::newRow("59000") << qint64(59000) << "Waiting up 59 sec";
        QTest::newRow("59001") << qint64(59001) << "Waiting up 1 min 0 sec";
        QTest::newRow("125000") << qint64(125000) << "Waiting up 2 min 5 sec";
    }

    void waiting()
    {
        QFETCH(qint64, ms);
        QTEST(View::formatWaitingUp(ms), "text");
    }

    void textHelpers()
    {
        QCOMPARE(View::truncateOneLine("a\nb   c", 72), QStringLiteral("a b c"));
        const QString hundred(100, QLatin1Char('x'));
        const QString cut = View::truncateOneLine(hundred, 72);
        // The limit includes the ellipsis: 71 characters are kept and the mark is the 72nd. Text
        // of exactly 72 characters, checked below, stays whole.
        QCOMPARE(cut.size(), 72);
        QCOMPARE(cut, QString(71, QLatin1Char('x')) + QChar(0x2026));
        QCOMPARE(View::truncateOneLine(QString(72, QLatin1Char('y')), 72), QString(72, QLatin1Char('y')));
        // A cut that would end on the first half of an emoji drops the whole pair.
        const QString emoji = QString(8, QLatin1Char('e')) + QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("tail");
        // The emoji takes two UTF-16 units, at positions 8 and 9. A limit of 10 leaves room for 9
        // units and would split it, so the result is 9 long; a limit of 11 keeps the pair.
        QCOMPARE(View::truncateOneLine(emoji, 10), QString(8, QLatin1Char('e')) + QChar(0x2026));
        QCOMPARE(View::truncateOneLine(emoji, 11),
                 QString(8, QLatin1Char('e')) + QString::fromUtf8("\xF0\x9F\x98\x80") + QChar(0x2026));

        // The path is 4 + 53 = 57 characters long, the first length that gets shortened. The
        // result is an ellipsis plus the last 54 characters, 55 in all, while 56 characters pass
        // unchanged.
        const QString p57 = QStringLiteral("src/") + QString(53, QLatin1Char('p'));
        QCOMPARE(View::shortPath(p57).size(), 55);
        QCOMPARE(View::shortPath(p57), QChar(0x2026) + p57.right(54));
        const QString p56 = p57.left(56);
        QCOMPARE(View::shortPath(p56), p56);

        QCOMPARE(displayFileName("a/b/c.cpp"), QStringLiteral("c.cpp"));
        QCOMPARE(displayFileName("c.cpp"), QStringLiteral("c.cpp"));
        // A path that ends in a slash has no file name, so the result is empty rather than "a".
        QCOMPARE(displayFileName("a/"), QString());
        QCOMPARE((ReadSpan{12, 40}).label(), QStringLiteral("L12-40"));
        // An end before the start is ignored and the start stands alone. A start of 0, as in the
        // next check, gives no label, since lines count from 1.
        QCOMPARE((ReadSpan{7, 3}).label(), QStringLiteral("L7"));
        QCOMPARE((ReadSpan{0, 3}).label(), QString());
    }

    void fileLinks()
    {
        // The ampersand needs two treatments: percent-encoded in the link, where it would
        // otherwise begin a new query parameter, and as an HTML entity in the visible name. The
        // empty span adds neither a line nor a label.
        QCOMPARE(fileLinkHtml("src/a&b.cpp", ReadSpan{}, BrandPalette::dark().textSecondary),
                 QStringLiteral("<a href=\"vorlix://file?path=src/a%26b.cpp\">a&amp;b.cpp</a>"));
        // The link carries the first line of the span, and the full range follows outside the
        // anchor. The expected colour is written out, so a change to that colour in the dark
        // palette must be repeated here.
        QCOMPARE(fileLinkHtml("src/a.cpp", (ReadSpan{10, 20}), BrandPalette::dark().textSecondary),
                 QStringLiteral("<a href=\"vorlix://file?path=src/a.cpp&amp;line=10\">a.cpp</a>"
                                " <span style=\"color:#b5b4ae;\">L10-20</span>"));
        // The markup is compared character by character, so the order and spacing of the style
        // properties matter.
        QCOMPARE(analysisBadgeHtml("GAP", "#111111", "#222222"),
                 QStringLiteral("<span style=\"display:inline-block;font-size:11px;font-weight:700;"
                                "letter-spacing:0.04em;padding:1px 7px;margin-right:4px;"
                                "background-color:#111111;color:#222222;\">GAP</span>"));
    }
};

QTEST_MAIN(TestToolHeadlines)

#include "tst_tool_headlines.moc"
