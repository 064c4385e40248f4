/*
 * Tests HooksService by handing it real shell commands and JSON hook files and checking the
 * results it returns. runOne() is tested for how a single command's reply, exit code and time-out
 * are judged, run() for how several results merge, and loadFile() and reload() for how the table
 * of commands is filled. Scripts and hook files go into temporary folders. The reload tests also
 * write hook files under the home folder, and the approval tests set VORLIX_SETTINGS_INI; they
 * take these away at their end, as the slots share one process.
 */
#include "support/TestSupport.h"

#include "../fakes/FakeFileBackend.h"

#include "core/EventBus.h"
#include "mcp/HooksService.h"
#include "settings/AppSettings.h"
#include "workspace/WorkspaceHandle.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QThread>

#include <signal.h>

#include <atomic>
#include <memory>
#include <vector>

using TestSupport::TempWorkspace;

namespace {

// Writes an executable script and returns the command that runs it.
QString script(TempWorkspace &dir, const QString &name, const QByteArray &body)
{
    const QString path = dir.write(QStringLiteral("hooks/") + name, "#!/bin/sh\n" + body + "\n");
    // The returned command is the script's path itself, so the file needs its execute bit; without
    // it the shell would exit with 126 and a "before" event would be blocked.
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
    return QStringLiteral("'%1'").arg(path);
}

// Puts the event table under the top-level "hooks" key and returns the path, ready for loadFile().
QString hooksFile(TempWorkspace &dir, const QString &name, const QJsonObject &hooks)
{
    return dir.write(name, QJsonDocument(QJsonObject{{QStringLiteral("hooks"), hooks}}).toJson());
}

// Builds the list of one event, [{"command": ...}, ...], in the given order, which is also the
// order the merge tests expect the hooks to run in.
QJsonArray commands(const QStringList &texts)
{
    QJsonArray list;
    for (const QString &text : texts)
        list.append(QJsonObject{{QStringLiteral("command"), text}});
    return list;
}

// For hooks that end by themselves. Tests of hooks that hang pass a much shorter limit, such as
// 300 or 400.
constexpr int kTimeoutMs = 8000;

// A hook that cannot run blocks a "before" event only.
void brokenHookRows()
{
    // timedOutHook() and hookThatCannotStart() share these rows, so both fetch these two column
    // names.
    QTest::addColumn<QString>("event");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("before blocks") << "beforeToolCall" << false;
    QTest::newRow("after does not block") << "afterToolCall" << true;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data fills
// the rows for the slot of the same name. Each test builds its own HooksService, so no table of
// hooks carries over from one to the next.
class TstHooksService : public QObject
{
    Q_OBJECT

private slots:
    void eventNames_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("Shell") << "Shell" << "beforeShellExecution" << "afterShellExecution";
        // Read has a "before" event of its own but shares the general "after" event.
        QTest::newRow("Read") << "Read" << "beforeReadFile" << "afterToolCall";
        for (const char *edit : {"Write", "StrReplace", "ApplyPatch", "ApplyAgentDiff", "EditNotebook"})
            QTest::newRow(edit) << edit << "beforeFileEdit" << "afterFileEdit";
        for (const char *mcp : {"GetMcpTools", "CallDynamicTool", "GetDynamicTools"})
            QTest::newRow(mcp) << mcp << "beforeMCPExecution" << "afterMCPExecution";
        // Tool names match by case: "read" is not "Read" and falls back to the general pair of
        // events, as an unlisted tool does.
        QTest::newRow("read in lower case") << "read" << "beforeToolCall" << "afterToolCall";
        QTest::newRow("other tool") << "Grep" << "beforeToolCall" << "afterToolCall";
    }

    void eventNames()
    {
        QFETCH(QString, tool);
        QFETCH(QString, before);
        QFETCH(QString, after);
        QCOMPARE(HooksService::beforeEventForTool(tool), before);
        QCOMPARE(HooksService::afterEventForTool(tool), after);
    }

    void runOne_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QJsonObject>("data");
        QTest::addColumn<bool>("ask");
        const QJsonObject none;
        const QString before = QStringLiteral("beforeShellExecution");
        const QString after = QStringLiteral("afterShellExecution");
        QTest::newRow("deny alone") << before << QByteArray(R"(echo '{"permission":"deny"}')")
                                    << false << "" << none << false;
        // A boolean "continue" outranks "permission" both ways: true lifts a denial here, and
        // false blocks further down even where the permission is "ask".
        QTest::newRow("continue true overrides deny")
            << before << QByteArray(R"(echo '{"permission":"deny","continue":true}')") << true << ""
            << none << false;
        // The text "x" is dropped because no "ask" or "deny" comes with it; the later row that has
        // "ask" next to "continue":false keeps its "Sure?".
        QTest::newRow("continue false")
            << before << QByteArray(R"(echo '{"continue":false,"message":"x"}')") << false << ""
            << none << false;
        QTest::newRow("non-bool continue is ignored")
            << before << QByteArray(R"(echo '{"permission":"deny","continue":"no"}')") << false
            << "" << none << false;
        // "user_message" comes first, but 3 is no string, so "message" supplies the text.
        QTest::newRow("deny with non-string user_message uses message")
            << before << QByteArray(R"(echo '{"permission":"deny","user_message":3,"message":"No rm"}')")
            << false << "No rm" << none << false;
        QTest::newRow("ask carries its message")
            << before << QByteArray(R"(echo '{"permission":"ask","user_message":"Careful"}')")
            << true << "Careful" << none << true;
        // Permission values match by case. "Deny" counts as no permission at all, so the call is
        // allowed and the message is dropped.
        QTest::newRow("other permission value")
            << before << QByteArray(R"(echo '{"permission":"Deny","user_message":"x"}')") << true
            << "" << none << false;
        // Blanks around the JSON do no harm, and the value arrives in `data` as the object it was,
        // not as text.
        QTest::newRow("additional_context of any type")
            << after << QByteArray(R"(echo '  {"additional_context":{"n":[1]}}  ')") << true << ""
            << QJsonObject{{"additional_context", QJsonObject{{"n", QJsonArray{1}}}}} << false;
        QTest::newRow("output that is no object is ignored")
            << before << QByteArray(R"(echo '["deny"]')") << true << "" << none << false;
        // Without a usable reply, a non-zero exit decides for a "before" event, and the trimmed
        // stderr becomes the message. The next row has no stderr and gets a text that names the
        // code.
        QTest::newRow("before exit code blocks with stderr")
            << before << QByteArray("echo '  not allowed here  ' >&2\nexit 2") << false
            << "not allowed here" << none << false;
        QTest::newRow("before exit code without stderr")
            << before << QByteArray("exit 2") << false << "Hook exited with code 2" << none << false;
        // A message in the reply settles the result, so neither exit code 3 nor the stderr text
        // counts. The later "ask" row without a message is blocked by its exit code 1.
        QTest::newRow("reply message wins over exit code")
            << before << QByteArray(R"(echo '{"permission":"ask","message":"Hm"}'; echo err >&2; exit 3)")
            << true << "Hm" << none << true;
        QTest::newRow("continue \"false\" with deny blocks")
            << before << QByteArray(R"(echo '{"permission":"deny","continue":"false"}')") << false << "" << none << false;
        QTest::newRow("continue null with deny blocks")
            << before << QByteArray(R"(echo '{"permission":"deny","continue":null}')") << false << "" << none << false;
        QTest::newRow("continue 1 with deny blocks")
            << before << QByteArray(R"(echo '{"permission":"deny","continue":1}')") << false << "" << none << false;
        QTest::newRow("continue true alone")
            << before << QByteArray(R"(echo '{"continue":true}')") << true << "" << none << false;
        QTest::newRow("ask overruled by continue false")
            << before << QByteArray(R"(echo '{"permission":"ask","user_message":"Sure?","continue":false}')")
            << false << "Sure?" << none << false;
        QTest::newRow("ask that exits non-zero without a message blocks")
            << before << QByteArray(R"(echo '{"permission":"ask"}'; exit 1)") << false
            << "Hook exited with code 1" << none << false;
        // For an "after" event the failure neither blocks nor reports: the stderr text "oops" does
        // not become the message.
        QTest::newRow("after exit code does not block")
            << after << QByteArray("echo oops >&2\nexit 1") << true << "" << none << false;
    }

    void runOne()
    {
        QFETCH(QString, event);
        QFETCH(QByteArray, body);
        QFETCH(bool, allowed);
        QFETCH(QString, message);
        QFETCH(QJsonObject, data);
        QFETCH(bool, ask);
        TempWorkspace dir;
        HooksService hooks(nullptr);
        const HookRunResult r = hooks.runOne(script(dir, QStringLiteral("h.sh"), body), event,
                                             QJsonObject{{"tool_name", "Shell"}}, kTimeoutMs);
        QCOMPARE(r.allowed, allowed);
        QCOMPARE(r.message, message);
        QCOMPARE(r.data, data);
        QCOMPARE(r.ask, ask);
    }

    void inputIsCompactJsonWithEventName()
    {
        TempWorkspace dir;
        const QString seen = dir.path(QStringLiteral("seen.json"));
        HooksService hooks(nullptr);
        // The hook copies its stdin to a file, so the test can compare the exact bytes it was
        // sent.
        const QString cmd = script(dir, QStringLiteral("h.sh"),
                                   QStringLiteral("cat > '%1'").arg(seen).toUtf8());
        // The payload brings its own "hook_event_name"; the service must overwrite it with the
        // real event.
        const QJsonObject payload{{"tool_name", "Read"}, {"hook_event_name", "spoofed"},
                                  {"tool_input", QJsonObject{{"path", "a b.txt"}}}};
        QVERIFY(hooks.runOne(cmd, QStringLiteral("beforeReadFile"), payload, kTimeoutMs).allowed);
        QJsonObject expected = payload;
        expected.insert("hook_event_name", "beforeReadFile");
        // Comparing bytes works because QJsonObject keeps its keys sorted, so both sides are
        // written in the same order.
        QCOMPARE(dir.read(QStringLiteral("seen.json")),
                 QJsonDocument(expected).toJson(QJsonDocument::Compact));
    }

    void workingDirectory()
    {
        TempWorkspace dir;
        TempWorkspace project;
        const QString seen = dir.path(QStringLiteral("pwd.txt"));
        // -P resolves symbolic links, which makes the output comparable with canonicalPath(). The
        // redirection empties the file on each run, so the second check cannot see the first run's
        // folder.
        const QString cmd = QStringLiteral("pwd -P > '%1'").arg(seen);

        // With no workspace the hook runs in the home folder; with an open one, below, it runs in
        // the workspace root.
        HooksService homeHooks(nullptr);
        homeHooks.runOne(cmd, QStringLiteral("afterToolCall"), {}, kTimeoutMs);
        QCOMPARE(QString::fromUtf8(dir.read(QStringLiteral("pwd.txt"))).trimmed(),
                 QDir(QDir::homePath()).canonicalPath());

        EventBus bus;
        WorkspaceService workspace(&bus);
        QVERIFY(workspace.open(project.root()).ok);
        HooksService hooks(&workspace);
        hooks.runOne(cmd, QStringLiteral("afterToolCall"), {}, kTimeoutMs);
        QCOMPARE(QString::fromUtf8(dir.read(QStringLiteral("pwd.txt"))).trimmed(),
                 QDir(project.root()).canonicalPath());
    }

    void timedOutHook_data() { brokenHookRows(); }

    void timedOutHook()
    {
        QFETCH(QString, event);
        QFETCH(bool, allowed);
        HooksService hooks(nullptr);
        TempWorkspace dir;
        const QString pidFile = dir.path(QStringLiteral("pid"));
        // exec, so the kill reaches the sleeping program itself.
        const QString cmd = QStringLiteral("echo $$ > '%1'; exec sleep 5").arg(pidFile);
        QElapsedTimer timer;
        timer.start();
        const HookRunResult r = hooks.runOne(cmd, event, {}, 300);
        // The sleep would end by itself after five seconds, so a shorter time shows that the 300
        // ms limit ended it.
        QVERIFY(timer.elapsed() < 5000);
        QCOMPARE(r.allowed, allowed);
        QCOMPARE(r.message, QStringLiteral("Hook timed out: ") + cmd);
        // On a loaded machine the shell may not have got as far as writing its pid.
        const qint64 pid = dir.read(QStringLiteral("pid")).trimmed().toLongLong();
        // Signal 0 sends nothing and only asks whether the process exists, so the call fails once
        // the process is gone and reaped. The check on `pid` matters: an unwritten file gives 0,
        // which kill() takes for the caller's own process group.
        if (pid > 0)
            QVERIFY(::kill(pid_t(pid), 0) != 0);
    }

    // Hooks that misbehave in ways a kill of the shell alone does not end: the call still
    // answers within its time-out plus a margin, with the result the hook earned.
    void misbehavingHookEndsWithinItsBound_data()
    {
        // Rows that time out give just the opening of the message, ending in ": "; the test adds
        // the command to it.
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("allowed");
        // The trailing "true" keeps the shell from replacing itself with sleep as its last
        // command. The sleep is then a separate child, which can outlive the shell and hold its
        // pipes open.
        QTest::newRow("child sleeps on after the shell is killed")
            << "sleep 20; true" << "Hook timed out: " << false;
        // A stopped process does not act on a terminate signal until it is continued; only a kill
        // ends it.
        QTest::newRow("shell stops itself") << "kill -STOP $$; true" << "Hook timed out: " << false;
        QTest::newRow("shell ignores hang-up and terminate")
            << "trap '' HUP TERM INT; sleep 20; true" << "Hook timed out: " << false;
        // The shell answers and exits at once while sleep still holds stdout. The denial must come
        // back, not a time-out from waiting for the output to close.
        QTest::newRow("background child keeps the output open")
            << R"(sleep 20 & echo '{"permission":"deny","user_message":"no"}')" << "no" << false;
        // The shell gives a background job an empty stdin unless it is redirected, so <&0 is what
        // makes the grandchild keep the hook's input open. The shell itself exits with 0 and
        // prints nothing, hence allowed with no message.
        QTest::newRow("grandchild holds stdin and output")
            << "(sleep 20 <&0 &) ; exit 0" << "" << true;
    }

    void misbehavingHookEndsWithinItsBound()
    {
        QFETCH(QString, command);
        QFETCH(QString, message);
        QFETCH(bool, allowed);
        HooksService hooks(nullptr);
        QElapsedTimer timer;
        timer.start();
        const HookRunResult r = hooks.runOne(command, QStringLiteral("beforeToolCall"), {}, 400);
        // Ten times the 400 ms limit, yet far below the 20 seconds the sleeping children would
        // last.
        QVERIFY2(timer.elapsed() < 4000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(r.allowed, allowed);
        // For the first row this expects "Hook timed out: sleep 20; true"; a message such as "no"
        // is compared as it stands.
        QCOMPARE(r.message, message.endsWith(QLatin1String(": ")) ? message + command : message);
    }

    void hookThatCannotStart_data() { brokenHookRows(); }

    void hookThatCannotStart()
    {
        QFETCH(QString, event);
        QFETCH(bool, allowed);
        // A working folder that vanished keeps the shell from starting.
        EventBus bus;
        WorkspaceService workspace(&bus);
        // Held by pointer so that it can be destroyed in mid-test, after open() has succeeded and
        // while the workspace still names its root.
        auto project = std::make_unique<TempWorkspace>();
        QVERIFY(workspace.open(project->root()).ok);
        project.reset();
        HooksService hooks(&workspace);
        const HookRunResult r = hooks.runOne(QStringLiteral("exit 0"), event, {}, 500);
        QCOMPARE(r.allowed, allowed);
        QCOMPARE(r.message, QStringLiteral("Hook failed to start: exit 0"));
    }

    void loadFileSkipsWhatIsNoCommand()
    {
        TempWorkspace dir;
        HooksService hooks(nullptr);
        // A missing file, cut-off JSON and a root that is an array each add nothing to the table.
        hooks.loadFile(dir.path(QStringLiteral("missing.json")));
        hooks.loadFile(dir.write(QStringLiteral("broken.json"), "{\"hooks\":"));
        hooks.loadFile(dir.write(QStringLiteral("array.json"), "[1]"));
        QCOMPARE(hooks.commandCount(), 0);

        // Only " true " counts. The others are a blank command, a number, an object without a
        // command and a bare string, and the value of afterToolCall is an object where a list is
        // needed.
        const QJsonObject table{
            {"beforeShellExecution",
             QJsonArray{QJsonObject{{"command", "  "}}, QJsonObject{{"command", " true "}},
                        QJsonObject{{"command", 5}}, QJsonObject{}, QString("true")}},
            {"afterToolCall", QJsonObject{{"command", "true"}}},
        };
        hooks.loadFile(hooksFile(dir, QStringLiteral("hooks.json"), table));
        QCOMPARE(hooks.commandCount(), 1);
        // loadFile() adds to the table and does not look for duplicates, so the same file read
        // twice gives 1 + 1 = 2 commands.
        hooks.loadFile(dir.path(QStringLiteral("hooks.json")));
        QCOMPARE(hooks.commandCount(), 2);
    }

    void runMergesInOrder()
    {
        TempWorkspace dir;
        const QString first = script(dir, QStringLiteral("1.sh"),
                                     R"(echo '{"permission":"ask","message":"one","additional_context":"a"}')");
        const QString second = script(dir, QStringLiteral("2.sh"), R"(echo '{"additional_context":"b"}')");
        const QString third = script(dir, QStringLiteral("3.sh"), "echo plain text");
        HooksService hooks(nullptr);
        hooks.loadFile(hooksFile(dir, QStringLiteral("a.json"),
                                 {{"afterFileEdit", commands({first, second})}}));
        hooks.loadFile(hooksFile(dir, QStringLiteral("b.json"),
                                 {{"afterFileEdit", commands({third})}}));
        // Both files feed one event, and their hooks run in load order. The second hook has no
        // message, so "one" stays, but its "additional_context" replaces "a" with "b"; the plain
        // text of the third changes nothing.
        const HookRunResult r = hooks.run(QStringLiteral("afterFileEdit"), {}, kTimeoutMs);
        QVERIFY(r.allowed);
        QCOMPARE(r.message, QStringLiteral("one"));
        QCOMPARE(r.data, (QJsonObject{{"additional_context", "b"}}));
    }

    void firstDenialEndsTheRun()
    {
        TempWorkspace dir;
        const QString marker = dir.path(QStringLiteral("third-ran"));
        const QString first = script(dir, QStringLiteral("1.sh"),
                                     R"(echo '{"message":"one","additional_context":"a"}')");
        const QString second = script(dir, QStringLiteral("2.sh"), "echo 'blocked' >&2; exit 1");
        const QString third = script(dir, QStringLiteral("3.sh"),
                                     QStringLiteral("touch '%1'").arg(marker).toUtf8());
        HooksService hooks(nullptr);
        hooks.loadFile(hooksFile(dir, QStringLiteral("hooks.json"),
                                 {{"beforeToolCall", commands({first, second, third})}}));
        // A denial returns the denying hook's own result: the first hook's "additional_context" is
        // gone from `data`, and the missing marker file shows that the third hook did not run.
        const HookRunResult r = hooks.run(QStringLiteral("beforeToolCall"), {}, kTimeoutMs);
        QVERIFY(!r.allowed);
        QCOMPARE(r.message, QStringLiteral("blocked"));
        QVERIFY(r.data.isEmpty());
        QVERIFY(!QFile::exists(marker));
    }

    void configPaths()
    {
        const QString home = QDir::homePath();
        HooksService none(nullptr);
        QCOMPARE(none.configPaths(),
                 (QStringList{home + "/.vorlix/hooks.json", home + "/.agents/hooks.json"}));
        TempWorkspace project;
        EventBus bus;
        WorkspaceService workspace(&bus);
        // A workspace with no folder open gives the same two home paths as no workspace at all.
        HooksService closed(&workspace);
        QCOMPARE(closed.configPaths().size(), 2);
        QVERIFY(workspace.open(project.root()).ok);
        HooksService hooks(&workspace);
        const QString root = workspace.root();
        // Home files come before project files, and .vorlix before .agents within each.
        QCOMPARE(hooks.configPaths(),
                 (QStringList{home + "/.vorlix/hooks.json", home + "/.agents/hooks.json",
                              root + "/.vorlix/hooks.json", root + "/.agents/hooks.json"}));
    }

    void loadFileRows_data()
    {
        QTest::addColumn<QByteArray>("content");
        // No row yields more than one command, so this one number serves for the commands and for
        // the events that have any.
        QTest::addColumn<int>("count");
        QTest::newRow("blank command") << QByteArray(R"({"hooks":{"e":[{"command":"  \t"}]}})") << 0;
        QTest::newRow("missing command") << QByteArray(R"({"hooks":{"e":[{"cmd":"true"}]}})") << 0;
        QTest::newRow("non-string command") << QByteArray(R"({"hooks":{"e":[{"command":["true"]}]}})") << 0;
        QTest::newRow("non-array event") << QByteArray(R"({"hooks":{"e":{"command":"true"}}})") << 0;
        QTest::newRow("non-object element") << QByteArray(R"({"hooks":{"e":["true",{"command":"true"}]}})") << 1;
        QTest::newRow("non-object hooks") << QByteArray(R"({"hooks":[{"command":"true"}]})") << 0;
        QTest::newRow("not an object") << QByteArray(R"([{"hooks":{}}])") << 0;
        QTest::newRow("broken JSON") << QByteArray(R"({"hooks":)") << 0;
        // Event "f" has an empty list and is not registered, so both counts stay at 1.
        QTest::newRow("kept as written") << QByteArray(R"({"hooks":{"e":[{"command":" true "}],"f":[]}})") << 1;
    }

    void loadFileRows()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, count);
        TempWorkspace dir;
        HooksService hooks(nullptr);
        hooks.loadFile(dir.write(QStringLiteral("hooks.json"), content));
        QCOMPARE(hooks.commandCount(), count);
        // An event is listed only with a command.
        QCOMPARE(hooks.registeredEvents().size(), count);
    }

    void reloadReplacesTheTable()
    {
        const QString userFile = QDir::homePath() + QStringLiteral("/.vorlix/hooks.json");
        const QString agentsFile = QDir::homePath() + QStringLiteral("/.agents/hooks.json");
        QVERIFY(!TestSupport::writeFile(userFile, QJsonDocument(QJsonObject{{"hooks", QJsonObject{
            {"beforeToolCall", commands({"true", "true"})}}}}).toJson()).isEmpty());
        QVERIFY(!TestSupport::writeFile(agentsFile, QJsonDocument(QJsonObject{{"hooks", QJsonObject{
            {"sessionStart", commands({"true"})}}}}).toJson()).isEmpty());
        HooksService hooks(nullptr);
        QCOMPARE(hooks.commandCount(), 0);
        // Loaded ahead of reload() on purpose: if reload() added to the table instead of replacing
        // it, the count would be 2 + 2 + 1 = 5 and not 3.
        hooks.loadFile(userFile);
        hooks.reload();
        QCOMPARE(hooks.commandCount(), 3);
        QStringList events = hooks.registeredEvents();
        // Sorted so that the test does not depend on the order in which events are returned.
        events.sort();
        QCOMPARE(events, (QStringList{"beforeToolCall", "sessionStart"}));

        QVERIFY(!TestSupport::writeFile(userFile, QJsonDocument(QJsonObject{{"hooks", QJsonObject{
            {"afterToolCall", commands({"true"})}}}}).toJson()).isEmpty());
        // A hook file that has gone simply contributes nothing at the next reload.
        QFile::remove(agentsFile);
        hooks.reload();
        QCOMPARE(hooks.registeredEvents(), QStringList{"afterToolCall"});
        QCOMPARE(hooks.commandCount(), 1);
        QFile::remove(userFile);
        hooks.reload();
        QCOMPARE(hooks.commandCount(), 0);
    }

    void queriesDuringReloads()
    {
        const QString userFile = QDir::homePath() + QStringLiteral("/.vorlix/hooks.json");
        QJsonObject table;
        // 20 events with two commands each give the 20 and 40 that the readers check for.
        for (int i = 0; i < 20; ++i)
            table.insert(QStringLiteral("event%1").arg(i), commands({"true", "true"}));
        QVERIFY(!TestSupport::writeFile(userFile, QJsonDocument(QJsonObject{{"hooks", table}}).toJson()).isEmpty());
        HooksService hooks(nullptr);
        hooks.reload();
        std::atomic<bool> stop{false};
        std::atomic<int> torn{0};
        std::atomic<int> reads{0};
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back(QThread::create([&] {
                for (int i = 0; i < 100000 && !stop.load(); ++i) {
                    // The two queries are separate calls and a reload may fall between them, so
                    // each number is checked by itself and not against the other.
                    const int events = int(hooks.registeredEvents().size());
                    const int count = hooks.commandCount();
                    // A reload swaps the whole table: a reader sees all of it or none.
                    if ((events != 0 && events != 20) || (count != 0 && count != 40))
                        torn.fetch_add(1);
                    reads.fetch_add(1);
                }
            }));
            threads.back()->start();
        }
        QElapsedTimer timer;
        timer.start();
        // Reloads run on this thread while eight readers query; the loop ends after 200 rounds or
        // five seconds, so a slow machine does not hold up the test.
        for (int i = 0; i < 200 && timer.elapsed() < 5000; ++i)
            hooks.reload();
        stop.store(true);
        // The readers capture this slot's locals by reference, so they must have ended before it
        // returns; `stop` is set first to cut their loops short.
        for (auto &thread : threads)
            QVERIFY(thread->wait(10000));
        QCOMPARE(torn.load(), 0);
        // Without any reads, the check for torn tables would pass and prove nothing.
        QVERIFY(reads.load() > 0);
        QCOMPARE(hooks.commandCount(), 40);
        QFile::remove(userFile);
    }

    void runMergesAsk()
    {
        TempWorkspace dir;
        const QString asks = script(dir, QStringLiteral("1.sh"), R"(echo '{"permission":"ask","message":"first"}')");
        const QString quiet = script(dir, QStringLiteral("2.sh"), "true");
        HooksService hooks(nullptr);
        hooks.loadFile(hooksFile(dir, QStringLiteral("hooks.json"), {{"beforeToolCall", commands({asks, quiet})}}));
        // The second hook succeeds without output, which must not clear the first hook's "ask" or
        // its message.
        const HookRunResult r = hooks.run(QStringLiteral("beforeToolCall"), {}, kTimeoutMs);
        QVERIFY(r.allowed);
        QVERIFY(r.ask);
        QCOMPARE(r.message, QStringLiteral("first"));
    }

    // Project files run only once approved, as they stand.
    void projectHooksNeedApproval()
    {
        TempWorkspace dir;
        const QString marker = dir.path(QStringLiteral("ran"));
        const QString hook = script(dir, QStringLiteral("project.sh"), QStringLiteral("touch '%1'").arg(marker).toUtf8());
        TempWorkspace project;
        const QString file = project.write(QStringLiteral(".vorlix/hooks.json"),
            QJsonDocument(QJsonObject{{"hooks", QJsonObject{{"beforeToolCall", commands({hook})}}}}).toJson());
        EventBus bus;
        WorkspaceService workspace(&bus);
        QVERIFY(workspace.open(project.root()).ok);

        {
            // No settings object: nothing loads, and nothing can be approved.
            HooksService hooks(&workspace);
            hooks.reload();
            QCOMPARE(hooks.commandCount(), 0);
            QVERIFY(!hooks.approveProjectHookFile(file));
        }

        // Set before the AppSettings object is built, so that approvals go to an ini file in the
        // temporary folder.
        qputenv("VORLIX_SETTINGS_INI", dir.path(QStringLiteral("settings.ini")).toUtf8());
        // The object is not handed to HooksService, yet the approvals below depend on its
        // existence, as the block above shows.
        AppSettings settings;
        HooksService hooks(&workspace);
        hooks.reload();
        QCOMPARE(hooks.commandCount(), 0);
        QCOMPARE(hooks.pendingProjectHookFiles(), QStringList{workspace.root() + "/.vorlix/hooks.json"});
        // Run while approval is still pending: the hook would create the marker, so its absence
        // shows that nothing ran.
        hooks.run(QStringLiteral("beforeToolCall"), {}, kTimeoutMs);
        QVERIFY(!QFile::exists(marker));

        // Approval takes effect at once; the command is in the table without another reload().
        QVERIFY(hooks.approveProjectHookFile(file));
        QCOMPARE(hooks.commandCount(), 1);
        QVERIFY(hooks.pendingProjectHookFiles().isEmpty());
        QCOMPARE(settings.trustList(QStringLiteral("hookFiles")).size(), 1);
        QVERIFY(hooks.run(QStringLiteral("beforeToolCall"), {}, kTimeoutMs).allowed);
        QVERIFY(QFile::exists(marker));
        // Removed so that the marker can serve again as proof for the edited file.
        QFile::remove(marker);

        // An edited file stops running until approved again.
        project.write(QStringLiteral(".vorlix/hooks.json"),
            QJsonDocument(QJsonObject{{"hooks", QJsonObject{{"beforeToolCall", commands({hook, hook})}}}}).toJson());
        // The path is unchanged but the content now lists the hook twice, so an approval holds for
        // the content and not just for the path.
        hooks.reload();
        QCOMPARE(hooks.commandCount(), 0);
        hooks.run(QStringLiteral("beforeToolCall"), {}, kTimeoutMs);
        QVERIFY(!QFile::exists(marker));
        QVERIFY(hooks.approveProjectHookFile(file));
        QCOMPARE(hooks.commandCount(), 2);
        // Revoking, like approving, changes the table without a call to reload().
        QVERIFY(hooks.revokeProjectHookFile(file));
        QCOMPARE(hooks.commandCount(), 0);
        // A path that is none of the project's hook files is refused.
        QVERIFY(!hooks.approveProjectHookFile(project.path(QStringLiteral("other.json"))));
        qunsetenv("VORLIX_SETTINGS_INI");
    }

    void remoteWorkspaceReadsNoProjectFile()
    {
        TempWorkspace dir;
        qputenv("VORLIX_SETTINGS_INI", dir.path(QStringLiteral("settings.ini")).toUtf8());
        AppSettings settings;
        TempWorkspace project;
        // One canonical path serves for the local and the remote workspace, so the two differ in
        // nothing but where the folder is.
        const QString canonical = QFileInfo(project.root()).canonicalFilePath();
        project.write(QStringLiteral(".agents/hooks.json"),
            QJsonDocument(QJsonObject{{"hooks", QJsonObject{{"beforeToolCall", commands({"true"})}}}}).toJson());
        {
            WorkspaceService local(nullptr);
            QVERIFY(local.open(canonical).ok);
            HooksService hooks(&local);
            // Approved locally first, so the zero further down comes from the workspace being
            // remote and not from a lack of approval.
            QVERIFY(hooks.approveProjectHookFile(canonical + "/.agents/hooks.json"));
            QCOMPARE(hooks.commandCount(), 1);
        }
        // The same path as a host folder names a folder on another machine.
        WorkspaceService service(nullptr);
        auto *remote = new FakeFileBackend(&service);
        remote->addEntry(canonical, true);
        QVERIFY(service.openSsh(WorkspaceHandle::parse(QStringLiteral("ssh+devbox://") + canonical), remote).ok);
        QVERIFY(service.fileBackend()->isRemote());
        HooksService hooks(&service);
        hooks.reload();
        QCOMPARE(hooks.commandCount(), 0);
        // The file does exist at this path on the local disk, yet it must not even be offered for
        // approval.
        QVERIFY(hooks.pendingProjectHookFiles().isEmpty());
        qunsetenv("VORLIX_SETTINGS_INI");
    }

    void eventsMatchExactly()
    {
        TempWorkspace dir;
        HooksService hooks(nullptr);
        // The capital B makes this another event. The command is loaded, but "exit 1" would block
        // a "before" event, so an allowed result shows that it was not run.
        hooks.loadFile(hooksFile(dir, QStringLiteral("hooks.json"),
                                 {{"BeforeShellExecution", commands({"exit 1"})}}));
        QCOMPARE(hooks.commandCount(), 1);
        const HookRunResult r = hooks.run(QStringLiteral("beforeShellExecution"), {}, kTimeoutMs);
        QVERIFY(r.allowed);
        QVERIFY(r.message.isEmpty());
        QVERIFY(r.data.isEmpty());
    }
};

// Supplies main() with a QCoreApplication, so no display is needed. The .moc file is included
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TstHooksService)
#include "tst_hooks_service.moc"
