// WriteShellStdin over real bash: typing into background sessions that Shell started, the
// byte counts, the refusals of the session service, and the command policy and asks that
// every line typed into an interactive shell meets.
#include "AgentShellRig.h"

#include "agent/AgentEngine.h"
#include "model/IModelProvider.h"
#include "support/AgentEngineTestAccess.h"
#include "tools/ToolHost.h"

#include <QJsonDocument>
#include <QtTest>

using namespace AgentShellTest;

namespace {

// Upper limit for the polling checks, in milliseconds. QTRY macros return as soon as their
// condition holds, so a passing test doesn't wait this long.
constexpr int kBoundMs = 20000;
// The `got:` prefix marks text that the loop has really read and printed. Plain `read` strips
// blanks at both ends of the line, which the "not trimmed" row has to allow for.
const QString kReadLoop = QStringLiteral("while read l; do echo \"got:$l\"; done");

// Starts `command` in the background through Shell; the session's id, empty on failure.
QString startBackground(Rig &rig, const QString &command)
{
    const std::optional<ToolResult> r
        = rig.invoke(QStringLiteral("Shell"), {{"command", command}, {"block_until_ms", 0}});
    // No result and a failed result both become an empty id. Callers check for it themselves,
    // because QVERIFY can't return from a helper that yields a value.
    if (!r || !r->ok)
        return QString();
    return r->data.value("shell_id").toString();
}

// Joins the session's output file with the text held in its snapshot. The same line may stand in
// both, so callers look for a text with contains() and don't count how often it occurs.
QString outputOf(Rig &rig, const QString &shellId)
{
    return QString::fromUtf8(ShellTest::readFile(rig.svc.snapshot(shellId).outputFilePath))
        + rig.svc.snapshot(shellId).stdoutText;
}

// A model that starts a background shell waiting for a line, types the line into it (the
// session's id read from the run's steps, since a scripted step is not shown earlier
// results), then ends the turn.
class StdinModel : public IModelProvider
{
public:
    QString name() const override { return QStringLiteral("scripted"); }
    // Picks the next call from the step index and calls `done` before returning, so the run moves
    // on without a timer or another thread in this model.
    void requestNext(const ModelRequest &request, Done done) override
    {
        allowed = request.allowedTools;
        ModelResponse r;
        r.ok = true;
        QString shellId;
        if (engine) {
            // Walks the steps recorded so far and keeps the last non-empty shell_id. Steps without
            // a `data` object yield an empty string through the JSON defaults and are passed over.
            for (const QJsonValue &step : AgentEngineTestAccess::run(*engine, request.runId).steps) {
                const QString id = step.toObject().value("data").toObject().value("shell_id").toString();
                if (!id.isEmpty())
                    shellId = id;
            }
        }
        // The shell started here blocks in `read l` and can't finish before a line arrives, so it
        // is still open for the second step.
        if (request.stepIndex == 0) {
            r.toolCalls = {ModelToolCall{QStringLiteral("started"), QStringLiteral("Shell"),
                                         {{"command", "read l; echo \"got:$l\""}, {"block_until_ms", 0}}}};
        } else if (request.stepIndex == 1 && !shellId.isEmpty()) {
            // Reached only when step 0 left an id. Without one, the branch below ends the turn and
            // typedInto stays empty, which the test then reports.
            typedInto = shellId;
            r.toolCalls = {ModelToolCall{QStringLiteral("typed"), QStringLiteral("WriteShellStdin"),
                                         {{"shell_id", shellId}, {"chars", "hello\n"}}}};
        } else {
            r.finished = true;
            r.content = QStringLiteral("Done");
            r.finishReason = QStringLiteral("stop");
        }
        done(r);
    }

    // Not owned, and to be set before the run starts. While it is null no session id is found, so
    // nothing is typed.
    const AgentEngine *engine = nullptr;
    QStringList allowed;
    QString typedInto;
};

} // namespace

// Each slot builds its own Rig, so settings, deny patterns and sessions don't carry over from one
// row to the next. Slots with a `_data` partner run once per row.
class TestParityStdin : public QObject
{
    Q_OBJECT

private slots:
    void feedsTheSession_data();
    void feedsTheSession();
    void refusals_data();
    void refusals();
    void interactiveShellLinesMeetThePolicy_data();
    void interactiveShellLinesMeetThePolicy();
    void askShowsWhatRuns();
    void approvedLineIsWritten();
    void gateAsksWithWhatIsTyped();
    void lineTypedInPieces();
    void agentRunAnswersItsOwnShell();
};

// An agent run in the default mode answers the prompt of a shell it started in the
// background: the mode's tools include WriteShellStdin wherever they include Shell.
void TestParityStdin::agentRunAnswersItsOwnShell()
{
    Rig rig;
    // Declared after the rig because it holds pointers into it: locals are destroyed in reverse
    // order, so the engine goes first.
    AgentEngine engine(rig.fixture.bus(), &rig.registry, &rig.tasks, rig.appSettings(), &rig.engine);
    engine.setWorkspace(rig.fixture.workspace());
    // The engine takes ownership two lines down. The raw pointer stays behind so that the test can
    // read what the model recorded, which is valid while the engine keeps the provider.
    auto *model = new StdinModel;
    model->engine = &engine;
    AgentEngineTestAccess::setScriptedProvider(engine, std::unique_ptr<IModelProvider>(model));
    // Connected before start(), so that a run which finishes quickly is still counted.
    QSignalSpy finished(&engine, &AgentEngine::finished);
    // StdinModel doesn't look at this plan; its own step index decides which tools are called.
    engine.start(QStringLiteral("t1"), QJsonObject{{"provider", "scripted"},
                                                   {"plan", QJsonArray{QJsonObject{{"tool", "Read"}}}},
                                                   {"prompt", "answer your shell"}});
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kBoundMs);
    // Argument 1 of the signal is the success flag and argument 3 the text printed when it is
    // false. Argument 2, used further down, is the object that holds the steps.
    QVERIFY2(finished.at(0).at(1).toBool(), qPrintable(finished.at(0).at(3).toString()));
    QVERIFY(model->allowed.contains(QStringLiteral("Shell")));
    QVERIFY(model->allowed.contains(QStringLiteral("WriteShellStdin")));
    QVERIFY(!model->typedInto.isEmpty());
    // The shell read the line the run typed and printed it.
    QTRY_VERIFY_WITH_TIMEOUT(outputOf(rig, model->typedInto).contains(u"got:hello"), kBoundMs);
    const QJsonArray steps = finished.at(0).at(2).toJsonObject().value("steps").toArray();
    // Starts as false, so a run without a WriteShellStdin step fails here too.
    bool typedOk = false;
    for (const QJsonValue &step : steps) {
        const QJsonObject o = step.toObject();
        if (o.value("tool").toString() == QLatin1String("WriteShellStdin"))
            typedOk = o.value("ok").toBool();
    }
    QVERIFY2(typedOk, qPrintable(QJsonDocument(steps).toJson()));
}

void TestParityStdin::feedsTheSession_data()
{
    QTest::addColumn<QJsonObject>("arguments"); // without shell_id
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("seen");
    QTest::newRow("chars") << QJsonObject {{"chars", "a\n"}} << qint64(2) << "got:a";
    QTest::newRow("input when chars is empty")
        << QJsonObject {{"chars", ""}, {"input", "b\n"}} << qint64(2) << "got:b";
    QTest::newRow("input when chars is not text")
        << QJsonObject {{"chars", 5}, {"input", "c\n"}} << qint64(2) << "got:c";
    // The count is in bytes, not characters: é takes 2, € takes 3 and the newline 1, which makes 6
    // for 3 characters.
    QTest::newRow("UTF-8 bytes") << QJsonObject {{"chars", QString::fromUtf8("é€\n")}}
                                 << qint64(6) << QString::fromUtf8("got:é€");
    // The byte count proves the point: 2 blanks, x, 2 blanks and the newline are 6 bytes. The
    // output can't show it, since `read` drops the outer blanks and prints `got:x`.
    QTest::newRow("not trimmed") << QJsonObject {{"chars", "  x  \n"}} << qint64(6) << "got:x";
}

void TestParityStdin::feedsTheSession()
{
    QFETCH(QJsonObject, arguments);
    QFETCH(qint64, bytes);
    QFETCH(QString, seen);
    Rig rig;
    const QString shellId = startBackground(rig, kReadLoop);
    QVERIFY(!shellId.isEmpty());
    // The id is padded with blanks on purpose. The call must still find the session, and the
    // result must carry the bare id.
    arguments.insert("shell_id", QStringLiteral("  %1 ").arg(shellId));
    const std::optional<ToolResult> r = rig.invoke(QStringLiteral("WriteShellStdin"), arguments);
    QVERIFY(r);
    QVERIFY2(r->ok, qPrintable(r->errorMessage));
    QCOMPARE(r->status, 200);
    QCOMPARE(r->data.value("shell_id").toString(), shellId);
    QCOMPARE(r->data.value("bytes_written").toInteger(), bytes);
    QTRY_VERIFY_WITH_TIMEOUT(outputOf(rig, shellId).contains(seen), kBoundMs);
    // The loop would otherwise go on waiting for input after the test has ended.
    rig.exec.cancel(shellId);
}

void TestParityStdin::refusals_data()
{
    QTest::addColumn<QString>("shellId"); // "@live", "@done" name a started session
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("blank id") << "   " << 400 << "invalid_input" << "shell_id is required";
    QTest::newRow("unknown id") << "nope" << 400 << "write_failed" << "Unknown shell_id";
    QTest::newRow("finished session") << "@done" << 400 << "write_failed"
                                      << "Shell session already completed";
}

void TestParityStdin::refusals()
{
    QFETCH(QString, shellId);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QString, message);
    Rig rig;
    // A placeholder, since the real id isn't known until the row runs. `true` exits at once, but
    // the write has to wait until the service has seen the exit; before that the session could
    // still count as open.
    if (shellId == QLatin1String("@done")) {
        shellId = startBackground(rig, QStringLiteral("true"));
        QVERIFY(!shellId.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(rig.svc.snapshot(shellId).completed, kBoundMs);
    }
    const std::optional<ToolResult> r
        = rig.invoke(QStringLiteral("WriteShellStdin"), {{"shell_id", shellId}, {"chars", "a\n"}});
    QVERIFY(r);
    QCOMPARE(r->status, status);
    QCOMPARE(r->errorCode, code);
    QCOMPARE(r->errorMessage, message);
}

void TestParityStdin::interactiveShellLinesMeetThePolicy_data()
{
    QTest::addColumn<QString>("session");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    const QString denied = QStringLiteral("echo forbidden_word\n");
    QTest::newRow("bash, denied line") << "bash" << denied << 403 << "command_denied";
    // One bad line refuses the whole text. Here the harmless first line must not reach the shell
    // either, which the check for "fine" below confirms.
    QTest::newRow("bash -i, denied second line")
        << "bash -i" << QStringLiteral("echo fine\necho forbidden_word\n") << 403
        << "command_denied";
    // There is no newline yet, and still the text is refused: a forbidden word is caught as soon
    // as it is complete, not just when the line ends.
    QTest::newRow("sh, unfinished denied line") << "sh" << QStringLiteral("echo forbidden_word")
                                                << 403 << "command_denied";
    QTest::newRow("python3 REPL") << "python3 -i" << denied << 403 << "command_denied";
    QTest::newRow("through env") << "/usr/bin/env bash" << denied << 403 << "command_denied";
    QTest::newRow("bash, allowed line") << "bash" << QStringLiteral("echo fine\n") << 200 << "";
    // A program that reads data, not commands, gets the text as written.
    QTest::newRow("read loop") << kReadLoop << denied << 200 << "";
    // With `-c` bash takes its commands from the argument, so its stdin feeds the script's `read`
    // and is data. The program's name alone doesn't decide whether the policy applies.
    QTest::newRow("bash running a script")
        << "bash -c 'while read l; do echo \"got:$l\"; done'" << denied << 200 << "";
    QTest::newRow("cat") << "cat" << denied << 200 << "";
}

void TestParityStdin::interactiveShellLinesMeetThePolicy()
{
    QFETCH(QString, session);
    QFETCH(QString, text);
    QFETCH(int, status);
    QFETCH(QString, code);
    Rig rig;
    // Set before the session starts. That does no harm, as none of the session commands contains
    // the word.
    rig.appSettings()->setShellExtraDenyPatterns({QStringLiteral("forbidden_word")});
    const QString shellId = startBackground(rig, session);
    QVERIFY(!shellId.isEmpty());

    const std::optional<ToolResult> r
        = rig.invoke(QStringLiteral("WriteShellStdin"), {{"shell_id", shellId}, {"chars", text}});
    QVERIFY(r);
    QCOMPARE(r->status, status);
    QCOMPARE(r->errorCode, code);
    if (status == 403) {
        QCOMPARE(r->errorMessage, QStringLiteral("Command matched a denied dangerous pattern."));
        // Nothing was written: the next line is the first the session sees.
        const std::optional<ToolResult> next = rig.invoke(
            QStringLiteral("WriteShellStdin"), {{"shell_id", shellId}, {"chars", "echo marker\n"}});
        QVERIFY(next && next->ok);
        QTRY_VERIFY_WITH_TIMEOUT(outputOf(rig, shellId).contains("marker"), kBoundMs);
        QVERIFY(!outputOf(rig, shellId).contains("forbidden_word"));
        QVERIFY(!outputOf(rig, shellId).contains("fine"));
    } else if (session != QLatin1String("bash")) {
        QTRY_VERIFY_WITH_TIMEOUT(outputOf(rig, shellId).contains("forbidden_word"), kBoundMs);
    }
    rig.exec.cancel(shellId);
}

void TestParityStdin::askShowsWhatRuns()
{
    Rig rig;
    const QString shellId = startBackground(rig, QStringLiteral("bash"));
    QVERIFY(!shellId.isEmpty());
    // The session is already running at this point, so starting bash doesn't itself meet the check
    // that is switched on here. Even the allow_all mode doesn't exempt typed lines from it.
    rig.appSettings()->setAgentPermissionMode(QStringLiteral("allow_all"));
    rig.appSettings()->setPreference(QStringLiteral("terminal_ai_checks"), true);
    const QString reason
        = QStringLiteral("Auto-review: shell command requires approval before running.");

    // The model's `command` stands beside the text; the card shows what will really run.
    QJsonObject arguments {{"shell_id", shellId}, {"chars", "touch x\n"}, {"command", "ls"}};
    const std::optional<ToolResult> held = rig.invoke(QStringLiteral("WriteShellStdin"), arguments);
    QVERIFY(held);
    QCOMPARE(held->status, 403);
    QCOMPARE(held->errorCode, QStringLiteral("smart_mode_blocked"));

    // The second attempt repeats the call with the approval request and the block reason added.
    // That turns the flat block into a question for the user; it doesn't run the line.
    arguments.insert("request_smart_mode_approval", true);
    arguments.insert("smart_mode_block_reason", reason);
    const std::optional<ToolResult> card = rig.invoke(QStringLiteral("WriteShellStdin"), arguments);
    QVERIFY(card);
    QCOMPARE(card->status, 403);
    QCOMPARE(card->errorCode, QStringLiteral("permission_requires_ask"));
    // The newline is shown as a backslash and an n, so the card reads `touch x\n` on one line. The
    // `ls` passed as `command` has been replaced.
    QCOMPARE(card->data.value("command").toString(), QStringLiteral("touch x\\n"));
    QCOMPARE(card->data.value("stdin").toString(), QStringLiteral("touch x\\n"));
    QCOMPARE(card->data.value("session_command").toString(), QStringLiteral("bash"));
    QVERIFY(card->data.value("description").toString().contains(QStringLiteral("`bash`")));
    // Neither the blocked call nor the one that raised the card may have run `touch`.
    QVERIFY(!QFile::exists(rig.fixture.path("x")));

    // A read-only line does not ask.
    const std::optional<ToolResult> ls = rig.invoke(
        QStringLiteral("WriteShellStdin"), {{"shell_id", shellId}, {"chars", "ls\n"}});
    QVERIFY(ls);
    QVERIFY2(ls->ok, qPrintable(ls->errorMessage));
    rig.exec.cancel(shellId);
}

void TestParityStdin::approvedLineIsWritten()
{
    Rig rig;
    const QString shellId = startBackground(rig, QStringLiteral("bash"));
    QVERIFY(!shellId.isEmpty());
    // Switched off after bash has started, so that the write is what asks and not the start of the
    // session.
    rig.appSettings()->setAgentAutoApplyWrites(false);
    const QString target = rig.fixture.path("approved.txt");
    // Single quotes keep the path one word for bash, even if the workspace path contains blanks.
    const QJsonObject arguments {{"shell_id", shellId}, {"chars", "touch '" + target + "'\n"}};
    const std::optional<ToolResult> held = rig.invoke(QStringLiteral("WriteShellStdin"), arguments);
    QVERIFY(held);
    QCOMPARE(held->errorCode, QStringLiteral("permission_requires_ask"));
    QVERIFY(!QFile::exists(target));

    ToolInvokeOptions approved;
    // Approval travels in the invoke options, apart from the arguments. The arguments are the same
    // object as before, so this flag alone makes the difference.
    approved.hostUserApproved = true;
    const std::optional<ToolResult> r
        = rig.invoke(QStringLiteral("WriteShellStdin"), arguments, approved);
    QVERIFY(r);
    QVERIFY2(r->ok, qPrintable(r->errorMessage));
    // A successful write means that the text was handed over, not that bash has run it, so the
    // file has to be polled for.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(target), kBoundMs);
    rig.appSettings()->setAgentAutoApplyWrites(true);
    rig.exec.cancel(shellId);
}

// Under a mode that asks, a harmless `command` beside the text neither lets the call pass
// the shell gate nor stands on its card.
void TestParityStdin::gateAsksWithWhatIsTyped()
{
    Rig rig;
    const QString shellId = startBackground(rig, kReadLoop);
    QVERIFY(!shellId.isEmpty());
    // Both the mode and the revoked permission come after the session's start, which would
    // otherwise have to ask as well.
    rig.appSettings()->setAgentPermissionMode(QStringLiteral("ask"));
    rig.engine.revoke(QStringLiteral("terminal.execute"));
    // What the application installs: the card names the session's command.
    static ShellSessionService *sessions = nullptr;
    sessions = &rig.svc;
    ToolHost::installShellCommandLookup(
        [](const QString &id) { return sessions ? sessions->snapshot(id).command : QString(); });
    const std::optional<ToolResult> r = rig.invoke(
        QStringLiteral("WriteShellStdin"),
        {{"shell_id", shellId}, {"chars", "rm -r x\n"}, {"command", "ls"}, {"description", "list"}});
    QVERIFY(r);
    QCOMPARE(r->status, 403);
    QCOMPARE(r->errorCode, QStringLiteral("permission_requires_ask"));
    QCOMPARE(r->data.value("permission").toString(), QStringLiteral("terminal.execute"));
    ToolHost::installShellCommandLookup(nullptr);
    sessions = nullptr;
    QCOMPARE(r->data.value("command").toString(), QStringLiteral("rm -r x\\n"));
    QCOMPARE(r->data.value("stdin").toString(), QStringLiteral("rm -r x\\n"));
    QCOMPARE(r->data.value("shell_id").toString(), shellId);
    QCOMPARE(r->data.value("session_command").toString(), kReadLoop);
    // The description sent with the call must not label the card either, since it could describe
    // something other than the typed text.
    QVERIFY(!r->data.value("description").toString().contains(QStringLiteral("list")));
    // An absence can't be polled for, so a fixed pause gives a wrongly written line time to come
    // back as `got:rm`.
    QTest::qWait(200);
    QVERIFY(!outputOf(rig, shellId).contains(QStringLiteral("got:rm")));
    rig.exec.cancel(shellId);
}

// A denied line typed in two calls is judged whole when its end arrives.
void TestParityStdin::lineTypedInPieces()
{
    Rig rig;
    rig.appSettings()->setShellExtraDenyPatterns({QStringLiteral("forbidden_word")});
    const QString shellId = startBackground(rig, QStringLiteral("bash"));
    QVERIFY(!shellId.isEmpty());
    // `echo forbid` doesn't match the pattern, so the piece is written and bash holds an
    // unfinished line.
    const std::optional<ToolResult> first = rig.invoke(
        QStringLiteral("WriteShellStdin"), {{"shell_id", shellId}, {"chars", "echo forbid"}});
    QVERIFY(first && first->ok);
    // `den_word` alone doesn't match either. The refusal comes from joining it to the earlier
    // piece, `echo forbid` + `den_word`, so unfinished text has to be remembered between calls.
    const std::optional<ToolResult> second = rig.invoke(
        QStringLiteral("WriteShellStdin"), {{"shell_id", shellId}, {"chars", "den_word\n"}});
    QVERIFY(second);
    QCOMPARE(second->status, 403);
    QCOMPARE(second->errorCode, QStringLiteral("command_denied"));
    rig.exec.cancel(shellId);
}

// Supplies main() with an application object, whose event loop the polling checks and signal spies
// depend on.
QTEST_MAIN(TestParityStdin)
#include "tst_parity_stdin.moc"
