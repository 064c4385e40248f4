// Terminal tasks over the real executor and bash, and the notices of background subagents.
#include "agent/AgentEngine.h"
#include "agent/PermissionEngine.h"
#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "sessions/TaskManager.h"
#include "shell/TerminalExecutor.h"
#include "workspace/WorkspaceService.h"

#include "support/BashShell.h"
#include "fakes/FakeModelProvider.h"
#include "support/AgentEngineTestAccess.h"
#include "support/WorkspaceFixture.h"

#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <memory>

namespace {

// Drives TaskManager tasks through to their end and checks both the task records and the bus
// events they leave behind. Every test builds its own Setup, which wires a task manager to a
// workspace, permissions, a terminal executor and an agent engine, and records what the shared bus
// publishes. Terminal tests create a task, let the event loop turn until the task reaches an end
// status, then compare its record with the recorded events. Agent tests wait until the scripted
// model holds the request, emit the engine's finished signal themselves and collect the resulting
// notices. The bound below, in milliseconds, limits the waits on tasks, so a hang becomes a
// failure.
constexpr int kBoundMs = 20000;

// Members are declared in order of dependency: the executor takes its bus from the workspace, and
// the task manager, built last, is destroyed before the engine and executor it points to. The
// recording lambda captures this, so a Setup has to stay where it was built.
struct Setup
{
    TestSupport::WorkspaceFixture ws;
    PermissionEngine permissions{nullptr};
    TerminalExecutor executor{ws.bus()};
    // A real engine whose scripted runs wait for ever; tests end them through its signal.
    AgentEngine engine{nullptr, nullptr, nullptr, nullptr, nullptr};
    // Borrowed pointer: ownership passes into the engine in the constructor, so it must not be
    // deleted here. Tests use it to see how many requests are pending.
    FakeModelProvider *model = nullptr;
    std::unique_ptr<TaskManager> tasks;
    // Events of all tasks in the order they were published; several checks depend on that order.
    QList<BusEvent> events;

    Setup()
    {
        model = new FakeModelProvider;
        model->deferred = true;
        AgentEngineTestAccess::setScriptedProvider(engine, std::unique_ptr<IModelProvider>(model));
        permissions.grant(QStringLiteral("terminal.execute"), QStringLiteral("session"));
        tasks = std::make_unique<TaskManager>(ws.bus(), &permissions, ws.workspace(), &executor);
        tasks->setAgentEngine(&engine);
        // The direct connection appends inside the publishing call, so a test can read the list as
        // soon as an emit returns, without turning the event loop. It is made before any task
        // exists, which lets a refused creation be proved by an empty list.
        QObject::connect(ws.bus(), &EventBus::eventPublished, ws.bus(),
                         [this](const BusEvent &e) { events.append(e); }, Qt::DirectConnection);
    }
    // Detaches the engine while both objects are still whole; member destruction starts only after
    // this body.
    ~Setup() { tasks->setAgentEngine(nullptr); }

    TaskCreateResult create(const QString &type, const QJsonObject &input)
    {
        return tasks->createTask({type, input, QString(), QString()});
    }
    // Returns a copy of the record as it is now. It does not follow the task, so tests fetch it
    // again after waiting.
    TaskRecord task(const QString &id) const { return tasks->getTask(id).task; }
    // Any status outside these three counts as still under way. A new end status would have to be
    // added here, or the waits would run to their bound.
    bool settled(const QString &id) const
    {
        const TaskStatus s = task(id).status;
        return s == TaskStatus::Completed || s == TaskStatus::Failed || s == TaskStatus::Cancelled;
    }
    // The settled record of a terminal command.
    TaskRecord run(const QJsonObject &input)
    {
        const TaskCreateResult r = create(QStringLiteral("terminal"), input);
        // QVERIFY normally expands to a bare return and cannot be used in a function that returns
        // a value. A refusal is therefore logged and an empty record handed back for the caller to
        // judge.
        if (!r.ok) {
            qWarning("refused: %s", qPrintable(r.message));
            return {};
        }
        // The wait has to turn the event loop, because process output and exit are delivered
        // through it. If the bound runs out, the unfinished record is returned after the warning.
        if (!QTest::qWaitFor([&] { return settled(r.task.id); }, kBoundMs))
            qWarning("task did not settle");
        return task(r.task.id);
    }
    // An empty task id matches events of every task, which the notice tests use to prove that
    // nothing was announced at all.
    QList<BusEvent> of(const char *type, const QString &taskId = QString()) const
    {
        QList<BusEvent> out;
        for (const BusEvent &e : events) {
            if (e.type == QLatin1String(type) && (taskId.isEmpty() || e.taskId == taskId))
                out.append(e);
        }
        return out;
    }
    // Keeps publication order and repeats, so callers can check the first and last event and the
    // position of one in between.
    QStringList typesOf(const QString &taskId) const
    {
        QStringList out;
        for (const BusEvent &e : events) {
            if (e.taskId == taskId)
                out.append(e.type);
        }
        return out;
    }
};

// The output of `env -0 | base64 -w0` as a map.
QHash<QString, QString> parseEnv(const QString &text)
{
    QHash<QString, QString> out;
    // Entries end in NUL because a value may itself contain newlines, and base64 carries those
    // bytes through a result that is held as text.
    const QString decoded = QString::fromUtf8(QByteArray::fromBase64(text.trimmed().toLatin1()));
    for (const QString &entry : decoded.split(QChar(0), Qt::SkipEmptyParts)) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        // Splits at the first equals sign only: "A=b=c" gives A the value "b=c". An entry with no
        // name is dropped, while "A=" is kept with an empty value, which is how a variable that is
        // set but empty shows up.
        if (eq > 0)
            out.insert(entry.left(eq), entry.mid(eq + 1));
    }
    // Per-command state files of the wrapper.
    out.remove(QStringLiteral("VORLIX_STATE_OUT"));
    // Left in, these two could make the dumps of two separate commands differ for reasons
    // unrelated to the env input.
    out.remove(QStringLiteral("VORLIX_STATE_IN"));
    return out;
}

// The live processes of a process group; a zombie waiting for its reaper has ended.
QStringList processGroup(qint64 pgid)
{
    QProcess p;
    p.start(QStringLiteral("pgrep"), {QStringLiteral("-g"), QString::number(pgid)});
    // Returns a non-empty marker when pgrep fails to start or hangs, so a caller waiting for an
    // empty group cannot mistake that for success.
    if (!p.waitForFinished(10000))
        return {QStringLiteral("pgrep did not finish")};
    QStringList live;
    // With no matching process pgrep prints nothing, and the result is an empty list.
    const QStringList pids =
        QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &pid : pids) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid.trimmed()));
        if (!stat.open(QIODevice::ReadOnly))
            continue; // gone meanwhile
        const QByteArray line = stat.readAll();
        // The process name sits in parentheses and may contain spaces or a closing parenthesis, so
        // the last one is searched for. The state letter is two characters further on: in "42 (sh)
        // Z 1" the parenthesis is at 6 and Z at 8. A line without one counts as a live process.
        const qsizetype close = line.lastIndexOf(')');
        if (close >= 0 && line.mid(close + 2, 1) == "Z")
            continue;
        live << pid;
    }
    return live;
}

} // namespace

// Lets TaskStatus be used as a data column, whose cells are stored by metatype. It has to stand
// outside any namespace and before the first column of that type.
Q_DECLARE_METATYPE(TaskStatus)

class TstTerminalTasks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A failure here makes Qt Test skip the test functions, so none of them goes on without
        // bash.
        QVERIFY(TestSupport::useBashAsShell());
    }

    void outputAndExit_data()
    {
        QTest::addColumn<QJsonObject>("input");
        QTest::addColumn<TaskStatus>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("both streams, exit 0")
            << QJsonObject{{"command", "printf a; printf b >&2; exit 0"}} << TaskStatus::Completed
            << "" << "a" << "b" << 0;
        QTest::newRow("exit 3 keeps the output")
            << QJsonObject{{"command", "printf out; printf err >&2; exit 3"}} << TaskStatus::Failed
            << "Command exited with code 3" << "out" << "err" << 3;
        QTest::newRow("stdin reaches cat")
            << QJsonObject{{"command", "cat"}, {"stdin", "hello"}} << TaskStatus::Completed << ""
            << "hello" << "" << 0;
        // This text is 4 UTF-16 units but 7 bytes of UTF-8. The progress sums below are compared
        // with the string's size, so this row tells the two ways of counting apart: the expected
        // total is 4.
        QTest::newRow("stdin as UTF-8")
            << QJsonObject{{"command", "cat"}, {"stdin", QStringLiteral("h\u00e9 \u2713")}}
            << TaskStatus::Completed << "" << QStringLiteral("h\u00e9 \u2713") << "" << 0;
        // Printing only the last path component keeps the expected text independent of where the
        // temporary workspace lies. The newline comes from basename.
        QTest::newRow("cwd inside the workspace")
            << QJsonObject{{"command", "basename \"$PWD\""}, {"cwd", "sub"}} << TaskStatus::Completed
            << "" << "sub\n" << "" << 0;
    }
    void outputAndExit()
    {
        QFETCH(QJsonObject, input);
        QFETCH(TaskStatus, status);
        QFETCH(QString, error);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(int, exitCode);
        Setup s;
        QVERIFY(s.ws.mkdir("sub"));
        const TaskRecord t = s.run(input);
        QCOMPARE(t.status, status);
        QCOMPARE(t.error, error);
        // Compares the whole object, so a missing or an additional key fails as well as a wrong
        // value. A non-zero exit must still carry both streams.
        QCOMPARE(t.result,
                 (QJsonObject{{"exit_code", exitCode}, {"stdout", out}, {"stderr", err},
                              {"timed_out", false}, {"canceled", false}}));
        // One progress event per chunk, counted in UTF-16 units, per stream.
        QHash<QString, int> bytes;
        // How the output is cut into chunks is not fixed, so the sizes are summed per stream. A
        // stream with no events reads as 0 from the map, which matches an empty expected string.
        for (const BusEvent &e : s.of(EventTypes::TaskProgress, t.id)) {
            QCOMPARE(e.payload.value("type").toString(), QStringLiteral("terminal"));
            bytes[e.payload.value("stream").toString()] += e.payload.value("bytes").toInt();
        }
        QCOMPARE(bytes.value("stdout"), int(out.size()));
        QCOMPARE(bytes.value("stderr"), int(err.size()));
        const QStringList types = s.typesOf(t.id);
        QCOMPARE(types.first(), QString::fromLatin1(EventTypes::TaskCreated));
        // The end event must be the last one recorded for the task, so progress published after it
        // would fail here.
        QCOMPARE(types.last(), QString::fromLatin1(status == TaskStatus::Completed
                                                        ? EventTypes::TaskCompleted
                                                        : EventTypes::TaskFailed));
    }

    // A single byte cannot be split, so exactly one event per stream is due. A duplicate would
    // lengthen the list and an empty chunk would fail the size check.
    void oneProgressEventPerStream()
    {
        Setup s;
        const TaskRecord t = s.run({{"command", "printf a; printf b >&2; exit 0"}});
        QCOMPARE(t.status, TaskStatus::Completed);
        QStringList seen;
        for (const BusEvent &e : s.of(EventTypes::TaskProgress, t.id)) {
            QCOMPARE(e.payload.value("bytes").toInt(), 1);
            seen << e.payload.value("stream").toString();
        }
        // The two streams are read independently and may arrive in either order.
        seen.sort();
        QCOMPARE(seen, (QStringList{"stderr", "stdout"}));
    }

    // Values below 100 are raised to 100, and larger ones pass unchanged. A value that is not a
    // number gets the default of 30000 instead of the floor: the string "50" gives 30000, not 100.
    void timeoutGivenToTheExecutor_data()
    {
        QTest::addColumn<QJsonValue>("timeout"); // undefined: the key is absent
        QTest::addColumn<int>("expected");
        QTest::newRow("10 is raised") << QJsonValue(10) << 100;
        QTest::newRow("0 is raised") << QJsonValue(0) << 100;
        QTest::newRow("negative is raised") << QJsonValue(-5) << 100;
        QTest::newRow("kept") << QJsonValue(2500) << 2500;
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << 30000;
        QTest::newRow("a string reads as absent") << QJsonValue("50") << 30000;
    }
    void timeoutGivenToTheExecutor()
    {
        QFETCH(QJsonValue, timeout);
        QFETCH(int, expected);
        Setup s;
        QJsonObject input{{"command", "true"}};
        if (!timeout.isUndefined())
            input.insert("timeout_ms", timeout);
        const TaskRecord t = s.run(input);
        QVERIFY(s.settled(t.id));
        // The limit is read from the started event, so the test sees the value the executor worked
        // with and not the one in the input. Exactly one such event also shows that the command
        // was launched once.
        const QList<BusEvent> started = s.of(EventTypes::TerminalStarted, t.id);
        QCOMPARE(started.size(), 1);
        QCOMPARE(started.first().payload.value("timeout_ms").toInt(), expected);
        // `true` ends at once, but on a busy machine starting it can take longer than the
        // lowest timeout: running out of it is then the floor at work, not a fault.
        if (expected > 1000 || !t.result.value("timed_out").toBool())
            QCOMPARE(t.status, TaskStatus::Completed);
        else
            QCOMPARE(t.error, QStringLiteral("Command timed out"));
    }

    void timeoutFailsAndKeepsTheResult()
    {
        Setup s;
        // The 10 is raised to 100 ms, still far below the five seconds of sleep, so the command
        // cannot finish first.
        const TaskRecord t = s.run({{"command", "printf started; sleep 5"}, {"timeout_ms", 10}});
        QCOMPARE(t.status, TaskStatus::Failed);
        QCOMPARE(t.error, QStringLiteral("Command timed out"));
        QCOMPARE(t.result.value("timed_out").toBool(), true);
        QCOMPARE(t.result.value("canceled").toBool(), false);
        // Only the presence of these keys is checked. How far the shell got before it was stopped
        // is not fixed, so even the first printf may be missing from stdout.
        QVERIFY(t.result.contains("exit_code"));
        QVERIFY(t.result.contains("stdout"));
        QVERIFY(t.result.contains("stderr"));
    }

    void cancelKillsTheWholeTree()
    {
        Setup s;
        // The shell, its background sleep and its foreground sleep make up the three processes
        // awaited below. Each sleep outlasts a single bounded wait.
        const TaskCreateResult r =
            s.create("terminal", {{"command", "sleep 30 & sleep 30; wait"}});
        QVERIFY(r.ok);
        const QString id = r.task.id;
        QVERIFY(QTest::qWaitFor([&] { return s.executor.processId(id) > 0; }, kBoundMs));
        // Read while the command is running and kept, because the group is inspected again after
        // the task has ended. The process id serves as group id, so the test relies on the shell
        // leading its own group.
        const qint64 pgid = s.executor.processId(id);
        // Both sleeps run before the cancel, so the kill has something to reach.
        QVERIFY(QTest::qWaitFor([&] { return processGroup(pgid).size() >= 3; }, kBoundMs));

        // Cancelling only records the request: the returned task has its flag set, and the final
        // status is waited for separately.
        const TaskActionResult asked = s.tasks->cancelTask(id);
        QVERIFY(asked.ok);
        QVERIFY(asked.task.cancelRequested);
        QVERIFY(QTest::qWaitFor([&] { return s.settled(id); }, kBoundMs));
        const TaskRecord t = s.task(id);
        QCOMPARE(t.status, TaskStatus::Cancelled);
        QCOMPARE(taskStatusToString(t.status), QStringLiteral("cancelled"));
        QCOMPARE(t.result.value("canceled").toBool(), true);
        QCOMPARE(t.result.value("timed_out").toBool(), false);
        QCOMPARE(s.of(EventTypes::TaskCancelled, id).size(), 1);
        // The group gets its own wait, since the task may settle slightly before the last process
        // is gone. On failure the message lists the ids that are left.
        QVERIFY2(QTest::qWaitFor([&] { return processGroup(pgid).isEmpty(); }, kBoundMs),
                 qPrintable(processGroup(pgid).join(' ')));
    }

    void environmentIsLaidOverTheProcess()
    {
        Setup s;
        const QString dump = QStringLiteral("env -0 | base64 -w0");
        // The run without env is the baseline, so the test needs no knowledge of the machine's
        // environment. The second dump may differ from it only by the variables laid over it.
        const TaskRecord plain = s.run({{"command", dump}});
        const TaskRecord laid = s.run({{"command", dump},
                                       {"env", QJsonObject{{"VORLIX_T_NUMBER", 5},
                                                           {"", "skipped"},
                                                           {"VORLIX_T_TEXT", "text"}}}});
        QCOMPARE(plain.status, TaskStatus::Completed);
        QCOMPARE(laid.status, TaskStatus::Completed);
        QHash<QString, QString> expected = parseEnv(plain.result.value("stdout").toString());
        QVERIFY(!expected.isEmpty());
        // Guards the baseline: if the name were already set there, the comparison could not show
        // that the task added it.
        QVERIFY(!expected.contains("VORLIX_T_NUMBER"));
        // A value that is not a string sets the variable to empty, so the number 5 does not become
        // "5". The entry with the empty name is skipped without failing the task.
        expected.insert("VORLIX_T_NUMBER", QString());
        expected.insert("VORLIX_T_TEXT", "text");
        QCOMPARE(parseEnv(laid.result.value("stdout").toString()), expected);

        // Set, and empty.
        const TaskRecord printed = s.run({{"command", "printenv VORLIX_T_NUMBER"},
                                          {"env", QJsonObject{{"VORLIX_T_NUMBER", 5}}}});
        // printenv exits with 1 for an unset variable, so completion proves the variable is set,
        // and the lone newline proves it is empty. The dump alone shows this less directly.
        QCOMPARE(printed.status, TaskStatus::Completed);
        QCOMPARE(printed.result.value("stdout").toString(), QStringLiteral("\n"));
        QCOMPARE(s.of(EventTypes::TerminalStarted, printed.id)
                     .first()
                     .payload.value("has_env_override")
                     .toBool(),
                 true);
    }

    void allowPrefixes_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<TaskStatus>("status");
        QTest::addColumn<QString>("error");
        // [" git ", "", 5] is the one prefix "git".
        QTest::newRow("git runs") << "git --version" << TaskStatus::Completed << "";
        QTest::newRow("other commands are refused")
            << "ls" << TaskStatus::Failed << "Command is outside the configured allowlist.";
        // Would be admitted if the 5 in the list were turned into text, so the refusal shows that
        // entries which are not strings are ignored.
        QTest::newRow("the number is no prefix")
            << "5" << TaskStatus::Failed << "Command is outside the configured allowlist.";
    }
    void allowPrefixes()
    {
        QFETCH(QString, command);
        QFETCH(TaskStatus, status);
        QFETCH(QString, error);
        Setup s;
        // The allowlist is applied when the command is about to run, not at creation: the task is
        // accepted and then fails, so its record carries the message.
        const TaskRecord t =
            s.run({{"command", command}, {"allow_prefixes", QJsonArray{" git ", "", 5}}});
        QCOMPARE(t.status, status);
        QCOMPARE(t.error, error);
    }

    void runtimeFailures_data()
    {
        QTest::addColumn<QJsonObject>("input");
        QTest::addColumn<bool>("closeWorkspace");
        QTest::addColumn<QString>("error"); // empty: the closed workspace's resolution message
        QTest::newRow("cwd no longer resolves")
            << QJsonObject{{"command", "true"}, {"cwd", "sub"}} << true << "";
        QTest::newRow("the executor refuses")
            << QJsonObject{{"command", "ls"}, {"allow_prefixes", QJsonArray{"git"}}} << false
            << "Command is outside the configured allowlist.";
    }
    void runtimeFailures()
    {
        QFETCH(QJsonObject, input);
        QFETCH(bool, closeWorkspace);
        QFETCH(QString, error);
        Setup s;
        QVERIFY(s.ws.mkdir("sub"));
        const TaskCreateResult r = s.create("terminal", input);
        QVERIFY(r.ok);
        // Closing comes before the event loop turns again. The task was accepted while its cwd
        // resolved and starts when it no longer does, which exercises the second resolution.
        if (closeWorkspace) {
            s.ws.workspace()->close();
            // The expected text is taken from the workspace itself, so the row checks that the
            // message is passed on unchanged without repeating its wording.
            error = s.ws.workspace()->resolvePath("sub").errorMessage;
            QVERIFY(!error.isEmpty());
        }
        QVERIFY(QTest::qWaitFor([&] { return s.settled(r.task.id); }, kBoundMs));
        const TaskRecord t = s.task(r.task.id);
        QCOMPARE(t.status, TaskStatus::Failed);
        QCOMPARE(t.error, error);
        // Both failures come before the launch, so no started event may exist.
        QVERIFY(s.of(EventTypes::TerminalStarted, t.id).isEmpty());
    }

    void environmentRefusals_data()
    {
        QTest::addColumn<QJsonObject>("env");
        QTest::addColumn<QString>("refused"); // empty: accepted
        QTest::newRow("LD_PRELOAD") << QJsonObject{{"LD_PRELOAD", "x"}} << "LD_PRELOAD";
        QTest::newRow("PATH") << QJsonObject{{"PATH", "/tmp"}} << "PATH";
        QTest::newRow("exported function") << QJsonObject{{"BASH_FUNC_ls%%", "() { :; }"}}
                                           << "BASH_FUNC_ls%%";
        // QJsonObject iterates in key order whatever the order of insertion, so BASH_ENV is
        // reported although ZDOTDIR is written first. FOO is acceptable and plays no part.
        QTest::newRow("first in key order")
            << QJsonObject{{"ZDOTDIR", "z"}, {"IFS", "i"}, {"FOO", "1"}, {"BASH_ENV", "b"}}
            << "BASH_ENV";
        // A number would only set the variable to empty, yet the name alone decides.
        QTest::newRow("a number value is still refused") << QJsonObject{{"PS4", 1}} << "PS4";
        // Each makes an admitted git or other command run a program of the caller's choosing.
        for (const char *name : {"GIT_CONFIG_COUNT", "GIT_CONFIG_KEY_0", "GIT_CONFIG_VALUE_0",
                                 "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_GLOBAL", "GIT_CONFIG",
                                 "GIT_EXTERNAL_DIFF", "GIT_SSH", "GIT_SSH_COMMAND", "GIT_ASKPASS",
                                 "GIT_PAGER", "PAGER", "EDITOR", "VISUAL", "PROMPT_COMMAND", "ENV"})
            QTest::newRow(name) << QJsonObject{{name, "sh -c 'touch P'"}} << name;
        QTest::newRow("ordinary variable") << QJsonObject{{"FOO", "1"}} << "";
        // The GIT_ prefix by itself is not refused, only particular names are.
        QTest::newRow("ordinary git variable") << QJsonObject{{"GIT_AUTHOR_NAME", "a"}} << "";
    }
    void environmentRefusals()
    {
        QFETCH(QJsonObject, env);
        QFETCH(QString, refused);
        Setup s;
        const TaskCreateResult r = s.create("terminal", {{"command", "true"}, {"env", env}});
        if (refused.isEmpty()) {
            QVERIFY(r.ok);
            return;
        }
        // Unlike the allowlist, this check runs at creation. A refused request leaves no trace: no
        // event is published and no task is counted.
        QVERIFY(!r.ok);
        QCOMPARE(r.errorCode, QStringLiteral("invalid_input"));
        QCOMPARE(r.message, QStringLiteral("env may not set %1").arg(refused));
        QVERIFY(s.events.isEmpty());
        QCOMPARE(s.tasks->stats().total, 0);
    }

    void backgroundNotices_data()
    {
        QTest::addColumn<QJsonObject>("extraInput");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QJsonObject>("result");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("status"); // empty: no notice
        QTest::addColumn<QString>("summary");
        // The padding is deliberate: the notices below are expected under "conv-1", so the id has
        // to be trimmed before it is stored.
        const QJsonObject bg{{"run_in_background", true}, {"parent_conversation_id", " conv-1 "}};
        // The one differing character is at the very end, so a summary taken from the tail would
        // contain it. The expected first 2000 characters are all the same letter.
        const QString long5000 = QString(4999, QChar('c')) + QChar('e');
        QTest::newRow("content when final_text is empty")
            << bg << true << QJsonObject{{"final_text", ""}, {"content", "short"}} << ""
            << "completed" << "short";
        QTest::newRow("the run's final text")
            << bg << true << QJsonObject{{"final", "done"}} << "" << "completed" << "done";
        QTest::newRow("long content is cut")
            << bg << true << QJsonObject{{"content", long5000}} << "" << "completed"
            << long5000.left(2000);
        // Errors have a shorter limit than content: 1500 characters come out as 1000.
        QTest::newRow("failed with a long error")
            << bg << false << QJsonObject() << QString(1500, QChar('e')) << "failed"
            << QString(1000, QChar('e'));
        // The run reports success, but the cancelled flag in its result takes precedence over it.
        QTest::newRow("cancelled") << bg << true << QJsonObject{{"cancelled", true}} << ""
                                   << "cancelled" << "";
        QJsonObject awaited = bg;
        awaited.insert("awaited_by_parent", true);
        QTest::newRow("awaited by its parent")
            << awaited << true << QJsonObject{{"final", "done"}} << "" << "" << "";
        QJsonObject orphan = bg;
        // An id made only of blanks is empty once trimmed and counts as no parent, so there is
        // nobody to notify.
        orphan.insert("parent_conversation_id", "  ");
        QTest::newRow("without a parent conversation")
            << orphan << true << QJsonObject{{"final", "done"}} << "" << "" << "";
        QTest::newRow("not in the background")
            << QJsonObject{{"parent_conversation_id", "conv-1"}} << true
            << QJsonObject{{"final", "done"}} << "" << "" << "";
    }
    void backgroundNotices()
    {
        QFETCH(QJsonObject, extraInput);
        QFETCH(bool, ok);
        QFETCH(QJsonObject, result);
        QFETCH(QString, error);
        QFETCH(QString, status);
        QFETCH(QString, summary);
        Setup s;
        QJsonObject input{{"provider", "scripted"},
                          {"plan", QJsonArray{QJsonObject{{"tool", "Read"}}}},
                          {"prompt", "child"},
                          {"description", "look around"},
                          {"subagent_type", "explore"}};
        for (auto it = extraInput.begin(); it != extraInput.end(); ++it)
            input.insert(it.key(), it.value());
        const TaskCreateResult r = s.create("agent", input);
        QVERIFY(r.ok);
        const QString id = r.task.id;
        // The run must have reached the model before it is ended. The deferred model never
        // answers, so the signal below is the only thing that finishes it.
        QVERIFY(QTest::qWaitFor([&] { return s.model->pending.size() == 1; }, kBoundMs));
        emit s.engine.finished(id, ok, result, error);
        // No wait here: the task manager handles the signal within the emit, so the task has to be
        // settled when it returns.
        QVERIFY(s.settled(id));

        const QList<BusEvent> announced = s.of(EventTypes::AgentBackgroundTaskCompleted);
        if (status.isEmpty()) {
            QVERIFY(announced.isEmpty());
            // An empty conversation id takes the notices of all conversations, so this proves that
            // none was queued under any id.
            QVERIFY(s.tasks->takeBackgroundAgentNotifications(QString()).isEmpty());
            return;
        }
        QCOMPARE(announced.size(), 1);
        QCOMPARE(announced.first().taskId, id);
        QCOMPARE(announced.first().payload,
                 (QJsonObject{{"agent_id", id}, {"parent_conversation_id", "conv-1"},
                              {"status", status}, {"subagent_type", "explore"}}));
        // Announced before the task's own end.
        const QStringList types = s.typesOf(id);
        const qsizetype notice = types.indexOf(EventTypes::AgentBackgroundTaskCompleted);
        // The notice must be the last but one event: with four events it stands at index 2 and the
        // task's end at index 3. A listener therefore hears of the notice before the task is
        // reported as over.
        QCOMPARE(notice, types.size() - 2);
        QVERIFY(types.last().startsWith(QLatin1String("task.")));
        QCOMPARE(taskStatusToString(s.task(id).status), status);

        // Asking for another conversation returns nothing and must leave the notice queued, which
        // the next call confirms.
        QVERIFY(s.tasks->takeBackgroundAgentNotifications("conv-2").isEmpty());
        const QList<BackgroundAgentNotification> taken =
            s.tasks->takeBackgroundAgentNotifications("conv-1");
        QCOMPARE(taken.size(), 1);
        const BackgroundAgentNotification &n = taken.first();
        QCOMPARE(n.agentId, id);
        QCOMPARE(n.parentConversationId, QStringLiteral("conv-1"));
        QCOMPARE(n.status, status);
        QCOMPARE(n.description, QStringLiteral("look around"));
        QCOMPARE(n.subagentType, QStringLiteral("explore"));
        QCOMPARE(n.summary, summary);
        // Taking removes: a second call for the same conversation finds nothing, so a notice is
        // delivered once.
        QVERIFY(s.tasks->takeBackgroundAgentNotifications("conv-1").isEmpty());
    }

    void takesKeepOrderAndOtherConversations()
    {
        Setup s;
        QStringList ids;
        // The conversations are interleaved, so ids 0 and 2 belong to the first and id 1 to the
        // second. Taking the first has to step over the notice in the middle without losing it.
        for (const char *parent : {"conv-a", "conv-b", "conv-a"}) {
            const TaskCreateResult r = s.create(
                "agent", {{"provider", "scripted"},
                          {"plan", QJsonArray{QJsonObject{{"tool", "Read"}}}},
                          {"prompt", "child"},
                          {"run_in_background", true},
                          {"parent_conversation_id", parent}});
            QVERIFY(r.ok);
            ids << r.task.id;
        }
        QVERIFY(QTest::qWaitFor([&] { return s.model->pending.size() == 3; }, kBoundMs));
        for (const QString &id : ids)
            emit s.engine.finished(id, true, QJsonObject{{"final", id}}, QString());
        const QList<BackgroundAgentNotification> a = s.tasks->takeBackgroundAgentNotifications("conv-a");
        QCOMPARE(a.size(), 2);
        QCOMPARE(a.at(0).agentId, ids.at(0));
        QCOMPARE(a.at(1).agentId, ids.at(2));
        // The empty id collects whatever is left, here the single notice that the earlier take
        // passed over.
        const QList<BackgroundAgentNotification> rest = s.tasks->takeBackgroundAgentNotifications(QString());
        QCOMPARE(rest.size(), 1);
        QCOMPARE(rest.first().agentId, ids.at(1));
    }
};

// An application without a GUI is enough: the tests need an event loop for processes and waits,
// but no display.
QTEST_GUILESS_MAIN(TstTerminalTasks)
#include "tst_terminaltasks.moc"
