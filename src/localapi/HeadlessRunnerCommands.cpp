// The one-shot commands of the headless runner: open and close a folder, grant, git, file
// system, agent and terminal, each run against the application and answered on standard output.

#include "localapi/HeadlessRunner.h"

#include "agent/PermissionEngine.h"
#include "app/CliParser.h"
#include "app/VorlixApp.h"
#include "git/GitService.h"
#include "localapi/LocalApiServer.h"
#include "sessions/TaskManager.h"
#include "ssh/SshRemoteFolderService.h"
#include "terminal/TerminalSession.h"
#include "terminal/TerminalSessionService.h"
#include "tools/ToolRegistry.h"
#include "workspace/FileOperationsService.h"
#include "workspace/WorkspaceService.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <cstdio>

namespace {

// The second argument of each PermissionEngine::grant call in this file, so that runGrant, runGit
// and runFs grant under one and the same scope.
const QString kSession = QStringLiteral("session");
// Handed to each FileOperationsService call that runFs makes, naming the command line as the
// origin of the change.
const QString kSource = QStringLiteral("cli");
// Upper bounds in milliseconds on the blocking waits below: 20 s for a git refresh, 30 s for one
// git run, 8 s for a shell to leave its starting state. The agent's wait is not among them,
// because it comes from the options.
constexpr int kGitStatusWaitMs = 20000;
constexpr int kGitRunWaitMs = 30000;
constexpr int kTerminalStartWaitMs = 8000;
constexpr int kAgentMaxIterations = 512;

// One line on standard output while the command still runs; the --output copy is kept for
// the result.
void writeProgressLine(const QJsonObject &object)
{
    // Compact JSON escapes line feeds inside strings, so the one added here is the only one and a
    // reader can split the output by lines.
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    // Standard output is usually block-buffered when it goes to a pipe. Without the flush the line
    // could stay in the buffer until the run ends, too late for anyone to answer the ask.
    std::fflush(stdout);
}

// What a script needs to answer an approval the run waits for: the ask itself, the Local
// API call that answers it, and the option that grants it up front next time.
QJsonObject pendingAskLine(VorlixApp &app, const PermissionAsk &ask, int timeoutMs)
{
    // An ask for fs.write, for instance, gives "--permission fs.write", the form in which the
    // option can be pasted into the next call.
    const QString option = QStringLiteral("--permission ") + ask.permission;
    QJsonObject answer{{QStringLiteral("permission_option"), option}};
    QString message = QStringLiteral("%1 needs approval (%2); nothing runs until it is answered. ")
                          .arg(ask.tool.isEmpty() ? QStringLiteral("A tool call") : ask.tool,
                               ask.permission);
    // The server may be null or not listening. The answer then holds only the permission option,
    // and the message suggests only a new run.
    const LocalApiServer *server = app.localApiServer();
    if (server && server->isListening()) {
        const QString url = QStringLiteral("http://%1:%2/v1/permissions/resolve")
                                .arg(server->host())
                                .arg(server->port());
        // A ready-made request: the method, the address and a body that already carries this ask's
        // id. The token is given as the path of its file, so its value does not appear in the
        // output.
        answer.insert(QStringLiteral("local_api"),
                      QJsonObject{{QStringLiteral("method"), QStringLiteral("POST")},
                                  {QStringLiteral("url"), url},
                                  {QStringLiteral("body"),
                                   QJsonObject{{QStringLiteral("ask_id"), ask.askId},
                                               {QStringLiteral("allow"), true}}},
                                  {QStringLiteral("token_file"), LocalApiServer::tokenFilePath()}});
        // The first arg call fills %1 with the number, and the two-string call then fills %2 and
        // %3 in a single pass. Chaining them one by one would let a percent sequence inside the
        // address be taken for a place marker.
        message += QStringLiteral("Answer it within %1 ms with POST %2, or run again with %3.")
                       .arg(timeoutMs)
                       .arg(url, option);
    } else {
        message += QStringLiteral("Run again with %1.").arg(option);
    }
    return {{QStringLiteral("pending_ask"), ask.toJson()},
            {QStringLiteral("answer"), answer},
            {QStringLiteral("timeout_ms"), timeoutMs},
            {QStringLiteral("message"), message}};
}

// Returns the exit code 1 that writeError passes through, so a caller can return this call
// directly.
int workspaceRequired()
{
    return HeadlessRunner::writeError(QStringLiteral("workspace_required"),
                                      QStringLiteral("Open a workspace first (--workspace or open)"),
                                      1);
}

// A service's object with "ok" set, replacing any "ok" it already had.
int writeOk(QJsonObject object)
{
    object.insert(QStringLiteral("ok"), true);
    return HeadlessRunner::writeJson(object, 0);
}

int writeWorkspace(const WorkspaceService *workspace)
{
    return writeOk(QJsonObject{{QStringLiteral("workspace"), workspace->toJson()}});
}

// Turns a file operation into the command's answer: a failure keeps the service's own code and
// message and exits with 1, a success exits with 0.
int writeFileOp(const FileOpResult &result)
{
    if (!result.ok)
        return HeadlessRunner::writeError(result.errorCode, result.errorMessage, 1);
    return writeOk(result.toJson());
}

// The counterpart of writeFileOp for tool calls. The tool's data becomes the top level of the
// answer, with "ok" added beside its keys.
int writeTool(const ToolResult &result)
{
    if (!result.ok)
        return HeadlessRunner::writeError(result.errorCode, result.errorMessage, 1);
    return writeOk(result.data);
}

// The failure text of a git run: its standard error, else what it printed.
QString gitFailure(const GitRunResult &result)
{
    // Git reports some failures on standard output alone, and without the fallback the error would
    // then carry an empty message.
    return result.err.isEmpty() ? result.out : result.err;
}

// The plan runAgent uses when none is given and the provider is empty or "scripted": a single step
// that lists the workspace root.
QJsonArray defaultPlan()
{
    return QJsonArray{QJsonObject{
        {QStringLiteral("tool"), QStringLiteral("fs.list")},
        {QStringLiteral("input"), QJsonObject{{QStringLiteral("path"), QStringLiteral(".")}}},
    }};
}

// The three states that end a wait in runAgent. A new final state must be added here too, or a run
// that reaches it is waited for until the timeout.
bool isSettled(TaskStatus status)
{
    return status == TaskStatus::Completed || status == TaskStatus::Failed
           || status == TaskStatus::Cancelled;
}

} // namespace

int HeadlessRunner::runOpen(VorlixApp &app, const CliOptions &options)
{
    const QString path = options.path.trimmed();
    WorkspaceService *workspace = app.workspaceService();
    WorkspaceOpenResult result;
    // The prefix alone decides the route, and the comparison is case-sensitive. Anything that does
    // not begin with "ssh+" is opened as a local path.
    const bool remote = path.startsWith(QLatin1String("ssh+"));
    SshRemoteFolderService *remoteFolders = app.sshRemoteFolders();
    if (remote) {
        // A negative localPort stands for no choice and is passed on as 0. The final false is the
        // same answer runTunnel gives to its tunnel for host keys not yet known.
        result = remoteFolders->openUri(path, options.remotePort, options.connectionToken,
                                        options.localPort < 0 ? 0 : options.localPort, false);
    } else {
        result = workspace->open(path);
    }
    // A remote open can fail after part of it is already up, so the remote side is closed on this
    // path as well before the error is written.
    if (!result.ok) {
        if (remote)
            remoteFolders->closeRemote();
        const QString code = result.errorCode.isEmpty() ? QStringLiteral("workspace_open_failed")
                                                        : result.errorCode;
        return writeError(code, result.errorMessage, 1);
    }
    // Written before the remote side is closed, so that the JSON describes the workspace while it
    // is still open.
    const int exitCode = writeWorkspace(workspace);
    // Nothing of a remote open may outlive this process's one command.
    if (remote)
        remoteFolders->closeRemote();
    return exitCode;
}

int HeadlessRunner::runClose(VorlixApp &app)
{
    // The remote side goes first, then the workspace. The answer is built after both, so it shows
    // the state that the close left behind.
    app.sshRemoteFolders()->closeRemote();
    app.workspaceService()->close();
    return writeWorkspace(app.workspaceService());
}

int HeadlessRunner::runGrant(VorlixApp &app, const CliOptions &options)
{
    PermissionEngine *permissions = app.permissionEngine();
    QJsonArray granted;
    // Stops at the first unknown id, but the ids before it stay granted. With fs.read, bogus,
    // git.read, the first is granted, the second ends the command with an error and the third is
    // not reached. An empty list succeeds with an empty "granted" array.
    for (const QString &id : options.permissions) {
        if (!permissions->grant(id, kSession)) {
            return writeError(QStringLiteral("unknown_permission"),
                              QStringLiteral("Unknown permission '%1'").arg(id), 1);
        }
        granted.append(id);
    }
    return writeOk(QJsonObject{{QStringLiteral("granted"), granted},
                               {QStringLiteral("permissions"), permissions->snapshot()}});
}

int HeadlessRunner::runGit(VorlixApp &app, const CliOptions &options)
{
    if (!app.workspaceService()->isOpen())
        return workspaceRequired();
    app.permissionEngine()->grant(QStringLiteral("git.read"), kSession);
    GitService *git = app.gitService();
    const QString &action = options.gitSubcommand;

    // Both names give the same snapshot, so a script may use either and pick the fields it needs.
    if (action == QLatin1String("status") || action == QLatin1String("branch")) {
        // The snapshot is written also when the refresh did not finish in time.
        git->refreshBlocking(kGitStatusWaitMs);
        return writeOk(git->snapshotJson());
    }

    QStringList args;
    QString key;
    if (action == QLatin1String("log")) {
        // At most 20 commits, one per line, with five fields split by tabs (%x09): full hash,
        // short hash, subject, author name and relative date. A parser of the "log" text depends
        // on this order.
        args = {QStringLiteral("log"), QStringLiteral("-20"),
                QStringLiteral("--format=%H%x09%h%x09%s%x09%an%x09%ar")};
        key = QStringLiteral("log");
    } else if (action == QLatin1String("diff")) {
        // These two switches keep the output a plain patch even where the user's git configuration
        // forces colours or names an external diff program.
        args = {QStringLiteral("diff"), QStringLiteral("--no-color"),
                QStringLiteral("--no-ext-diff")};
        if (options.gitStaged)
            args << QStringLiteral("--cached");
        // The "--" stops git from reading the path as a revision or an option, so a file called
        // HEAD can still be compared. Trimming serves only the blank test, and the path itself is
        // passed as it was given.
        if (!options.gitPath.trimmed().isEmpty())
            args << QStringLiteral("--") << options.gitPath;
        key = QStringLiteral("diff");
    } else {
        return writeError(QStringLiteral("unknown_subcommand"),
                          QStringLiteral("Unknown git subcommand"), 1);
    }

    // Blocks for at most kGitRunWaitMs. The text goes under the key chosen above, so a successful
    // diff without changes answers with an empty "diff" string rather than an error.
    const GitRunResult result = git->runSync(args, kGitRunWaitMs);
    if (!result.ok)
        return writeError(QStringLiteral("git_failed"), gitFailure(result), 1);
    return writeOk(QJsonObject{{key, result.out}});
}

int HeadlessRunner::runFs(VorlixApp &app, const CliOptions &options)
{
    if (!app.workspaceService()->isOpen())
        return workspaceRequired();
    PermissionEngine *permissions = app.permissionEngine();
    // Nothing in this method waits for an approval as runAgent does, so the grants have to be in
    // place before a subcommand is run.
    for (const char *id : {"fs.read", "fs.write", "fs.delete"})
        permissions->grant(QString::fromLatin1(id), kSession);

    // An absent path becomes the workspace root, which lets list run without an argument. The
    // default is set before the subcommand is chosen and so holds for each of them.
    const QString target = options.path.isEmpty() ? QStringLiteral(".") : options.path;
    const QString &action = options.fsSubcommand;
    FileOperationsService *files = app.fileOperations();
    const QJsonObject pathArgument{{QStringLiteral("path"), target}};

    // list and read go through the tool registry and answer with the tool's data. The subcommands
    // that change files call FileOperationsService directly and answer with its result.
    if (action == QLatin1String("list"))
        return writeTool(app.toolRegistry()->invoke(QStringLiteral("fs.list"), pathArgument));
    if (action == QLatin1String("read"))
        return writeTool(app.toolRegistry()->invoke(QStringLiteral("fs.read"), pathArgument));
    if (action == QLatin1String("new"))
        return writeFileOp(files->createFile(target, kSource));
    if (action == QLatin1String("mkdir"))
        return writeFileOp(files->createDirectory(target, kSource));
    if (action == QLatin1String("rename"))
        return writeFileOp(files->renamePath(target, options.fsTo, kSource));
    // The policy is fixed to Fail for copy and for move, as the command line passes no other
    // choice into these calls.
    if (action == QLatin1String("copy"))
        return writeFileOp(
            files->copyPath(target, options.fsTo, FileOperationsService::Fail, kSource));
    if (action == QLatin1String("move"))
        return writeFileOp(
            files->movePath(target, options.fsTo, FileOperationsService::Fail, kSource));
    if (action == QLatin1String("delete"))
        return writeFileOp(files->removePath(target, options.fsPermanent, kSource));
    return writeError(QStringLiteral("unknown_subcommand"), QStringLiteral("Unknown fs subcommand"),
                      1);
}

int HeadlessRunner::runAgent(VorlixApp &app, const CliOptions &options)
{
    if (!app.workspaceService()->isOpen())
        return workspaceRequired();

    QJsonObject input{{QStringLiteral("prompt"), options.prompt},
                      {QStringLiteral("max_iterations"), kAgentMaxIterations}};
    // Inserted only when named, so that the input has no "provider" key rather than an empty one.
    if (!options.provider.isEmpty())
        input.insert(QStringLiteral("provider"), options.provider);

    QString planText;
    // A plan file wins over an inline plan, which is then ignored. A file holding nothing but
    // white space leaves planText blank and counts as no plan at all.
    if (!options.planFile.trimmed().isEmpty()) {
        QFile file(options.planFile);
        if (!file.open(QIODevice::ReadOnly))
            return writeError(QStringLiteral("plan_file_unreadable"),
                              QStringLiteral("Cannot read --plan-file"), 1);
        planText = QString::fromUtf8(file.readAll());
    } else if (!options.plan.trimmed().isEmpty()) {
        planText = options.plan;
    }

    // Only a JSON array passes: [] is accepted, while a lone object such as {"tool":"fs.list"} or
    // broken JSON ends the command before a task is created.
    if (!planText.trimmed().isEmpty()) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(planText.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !document.isArray())
            return writeError(QStringLiteral("invalid_plan"),
                              QStringLiteral("--plan/--plan-file must be a JSON array"), 1);
        // There are three outcomes: a given plan is sent along with whatever provider was named;
        // no plan with an empty or "scripted" provider gets the default plan; no plan with another
        // provider sends the prompt alone.
        input.insert(QStringLiteral("plan"), document.array());
    } else if (options.provider.isEmpty() || options.provider == QLatin1String("scripted")) {
        input.insert(QStringLiteral("provider"), QStringLiteral("scripted"));
        input.insert(QStringLiteral("plan"), defaultPlan());
        // The agent modes offer the model's tool names only; the listing tool of the
        // default plan would be refused as unknown without naming it here.
        input.insert(QStringLiteral("allowed_tools"), QJsonArray{QStringLiteral("fs.list")});
    }

    TaskManager *tasks = app.taskManager();
    TaskCreateRequest request;
    request.type = QStringLiteral("agent");
    request.input = input;
    const TaskCreateResult created = tasks->createTask(request);
    if (!created.ok)
        return writeError(created.errorCode, created.message, 1);
    const QString id = created.task.id;

    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The loop is the context object of the connection, so the connection ends with the loop when
    // this method returns and the captured references are not used after that.
    QObject::connect(tasks, &TaskManager::taskUpdated, &loop, [&loop, &id](const TaskRecord &task) {
        if (task.id == id && isSettled(task.status))
            loop.quit();
    });
    // A run held at a question would otherwise look like a command that hangs: each ask is
    // told once, as it comes.
    PermissionEngine *permissions = app.permissionEngine();
    // An ask can reach announce twice, by the signal and by the walk over pending asks. The set of
    // ids keeps it to one progress line.
    QSet<QString> announced;
    const auto announce = [&app, &announced, &id, &options](const PermissionAsk &ask) {
        if (ask.taskId != id || announced.contains(ask.askId))
            return;
        announced.insert(ask.askId);
        writeProgressLine(pendingAskLine(app, ask, options.timeoutMs));
    };
    if (permissions) {
        // Connecting comes before the walk: asks raised while the task was being created are found
        // by the walk, later ones arrive by the signal. In the reverse order an ask could fall
        // between the two.
        QObject::connect(permissions, &PermissionEngine::askRequested, &loop, announce);
        for (const PermissionAsk &ask : permissions->pendingAsks())
            announce(ask);
    }
    // The task may already have settled before anything was connected.
    const TaskActionResult before = tasks->getTask(id);
    // quit() has no effect on a loop that is not yet running, so a task that has already ended
    // must skip exec(), or the command would sit out the whole timeout.
    if (!before.ok || !isSettled(before.task.status)) {
        timer.start(options.timeoutMs);
        loop.exec();
    }

    // Read afresh, because the loop ends the same way for a settled task and for a timeout. A task
    // still running at the timeout is reported with "ok" false and exit code 1.
    const TaskActionResult found = tasks->getTask(id);
    if (!found.ok)
        return writeError(found.errorCode, found.message, 1);
    const bool completed = found.task.status == TaskStatus::Completed;
    QJsonObject result{{QStringLiteral("ok"), completed}, {QStringLiteral("task"), found.task.toJson()}};
    // A run still held at a question says which, and why it ends.
    QJsonArray asks;
    QStringList waiting;
    if (permissions) {
        // Asks of other tasks are left out. Two asks for fs.write give two entries in
        // "pending_asks" but, once duplicates are removed, a single "--permission fs.write" in the
        // message.
        for (const PermissionAsk &ask : permissions->pendingAsks()) {
            if (ask.taskId != id)
                continue;
            asks.append(ask.toJson());
            waiting << QStringLiteral("--permission ") + ask.permission;
        }
    }
    if (!asks.isEmpty()) {
        result.insert(QStringLiteral("pending_asks"), asks);
        waiting.removeDuplicates();
        // The Local API is offered only where this run serves it (another server may hold
        // the port).
        const LocalApiServer *server = app.localApiServer();
        const QString message =
            server && server->isListening()
                ? QStringLiteral("Nothing answered the approval within %1 ms, so the run stopped "
                                 "waiting; run again with %2, or answer it through this run's "
                                 "Local API while it waits")
                : QStringLiteral("Nothing answered the approval within %1 ms, so the run stopped "
                                 "waiting; run again with %2");
        result.insert(QStringLiteral("error"),
                      QJsonObject{{QStringLiteral("code"), QStringLiteral("approval_timeout")},
                                  {QStringLiteral("message"),
                                   message.arg(options.timeoutMs).arg(waiting.join(u' '))}});
    }
    return writeJson(result, completed ? 0 : 1);
}

int HeadlessRunner::runTerminal(VorlixApp &app, const CliOptions &options)
{
    TerminalSessionService *terminals = app.terminalSessions();
    const QString &action = options.terminalSubcommand;
    const QString &id = options.terminalId;

    if (action == QLatin1String("list")) {
        QJsonArray list;
        // Null entries are skipped, so the list holds real sessions only.
        for (TerminalSession *session : terminals->sessions()) {
            if (session)
                list.append(session->toJson());
        }
        return writeOk(QJsonObject{{QStringLiteral("terminals"), list}});
    }

    if (action == QLatin1String("new")) {
        if (!app.workspaceService()->isOpen())
            return workspaceRequired();
        QString error;
        // Held by QPointer because the event loop below can run code that deletes the session. The
        // pointer then turns null instead of dangling.
        QPointer<TerminalSession> session = terminals->create(&error, 80, 24);
        if (!session)
            return writeError(QStringLiteral("terminal_create_failed"), error, 1);
        if (session->state() == TerminalSession::Starting) {
            QEventLoop loop;
            QTimer timer;
            timer.setSingleShot(true);
            QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
            // The lambda keeps its own QPointer copy and ends the wait as soon as the session has
            // left Starting or is gone.
            QObject::connect(session, &TerminalSession::stateChanged, &loop, [&loop, session] {
                if (!session || session->state() != TerminalSession::Starting)
                    loop.quit();
            });
            // A session destroyed without a last state change would otherwise hold the loop until
            // the timer fires.
            QObject::connect(session, &QObject::destroyed, &loop, &QEventLoop::quit);
            // Checked again once connected: the shell may have started meanwhile.
            if (session->state() == TerminalSession::Starting) {
                timer.start(kTerminalStartWaitMs);
                loop.exec();
            }
        }
        // Only a vanished session is an error here. One that is still starting after 8 s is
        // answered as a success, and its JSON is taken as it stands at that moment.
        if (!session)
            return writeError(QStringLiteral("terminal_create_failed"),
                              QStringLiteral("Terminal closed while starting"), 1);
        return writeOk(QJsonObject{{QStringLiteral("terminal"), session->toJson()}});
    }

    if (action == QLatin1String("read")) {
        QString error;
        const QString text = terminals->snapshot(id, &error);
        // The error text decides, not the snapshot, since a terminal that has printed nothing yet
        // may have an empty text.
        if (!error.isEmpty())
            return writeError(QStringLiteral("terminal_not_found"), error, 1);
        QJsonObject object{{QStringLiteral("id"), id}, {QStringLiteral("text"), text}};
        if (TerminalSession *session = terminals->session(id))
            object.insert(QStringLiteral("terminal"), session->toJson());
        return writeOk(object);
    }

    if (action == QLatin1String("write")) {
        QString text = options.terminalText;
        // A carriage return is what the Enter key sends, so "ls" goes out as "ls\r" and the shell
        // runs it. Text that already ends in a line feed or carriage return is left alone.
        if (!text.endsWith(u'\n') && !text.endsWith(u'\r'))
            text += u'\r';
        QString error;
        if (!terminals->write(id, text.toUtf8(), &error)) {
            // The code is derived from the wording of the service's message. Rewording "not found"
            // there would turn this answer into terminal_write_failed.
            const QString code = error.contains(QLatin1String("not found"))
                                     ? QStringLiteral("terminal_not_found")
                                     : QStringLiteral("terminal_write_failed");
            return writeError(code, error, 1);
        }
        return writeOk(QJsonObject{{QStringLiteral("id"), id}});
    }

    if (action == QLatin1String("close")) {
        if (!terminals->close(id))
            return writeError(QStringLiteral("terminal_not_found"),
                              QStringLiteral("Terminal not found"), 1);
        return writeOk(QJsonObject{{QStringLiteral("id"), id}});
    }

    return writeError(QStringLiteral("unknown_subcommand"),
                      QStringLiteral("Unknown terminal subcommand"), 1);
}
