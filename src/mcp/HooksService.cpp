/*
 * Loads shell commands from hook files, groups them by event name and runs them around tool calls,
 * where a "before" command can refuse the call. The user's two files load unconditionally, a
 * project's files only while their current fingerprint is in the approval list. reload builds the
 * table that run reads; the mutex guards just that table, so files are read and commands executed
 * outside it. runToolHooks maps a tool name to an event, run walks the event's commands, runOne
 * starts each process and applyReply turns its JSON answer into a result.
 */
#include "mcp/HooksService.h"

#include "mcp/LocalProjectRoot.h"

#include "settings/PrefRuntime.h"
#include "settings/ProjectApprovals.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QProcess>

namespace {

// Reading, approving and revoking must all use this one list name; with a different name in one
// place, approvals given there would not be found by the others.
const QString kApprovalList = QStringLiteral("hookFiles");

bool isFileEditTool(const QString &name)
{
    return name == QLatin1String("Write") || name == QLatin1String("StrReplace")
        || name == QLatin1String("ApplyPatch") || name == QLatin1String("ApplyAgentDiff")
        || name == QLatin1String("EditNotebook");
}

bool isMcpTool(const QString &name)
{
    return name == QLatin1String("GetMcpTools") || name == QLatin1String("CallDynamicTool")
        || name == QLatin1String("GetDynamicTools");
}

// What a command's JSON reply says.
void applyReply(const QJsonObject &reply, HookRunResult &outcome)
{
    if (reply.contains(QStringLiteral("permission"))) {
        const QString permission = reply.value(QStringLiteral("permission")).toString();
        // Other values, "allow" included, leave the outcome as it was. "ask" keeps the action
        // allowed and raises the ask flag, so a caller has to look at both fields.
        if (permission == QLatin1String("deny") || permission == QLatin1String("ask")) {
            outcome.allowed = permission == QLatin1String("ask");
            outcome.ask = permission == QLatin1String("ask");
            const QJsonValue userMessage = reply.value(QStringLiteral("user_message"));
            outcome.message = userMessage.isString()
                ? userMessage.toString()
                : reply.value(QStringLiteral("message")).toString();
        }
    }
    // Only a real boolean decides: a string "false" must not let a denial through.
    const QJsonValue proceed = reply.value(QStringLiteral("continue"));
    if (proceed.isBool())
        outcome.allowed = proceed.toBool();
    if (reply.contains(QStringLiteral("additional_context")))
        outcome.data.insert(QStringLiteral("additional_context"),
                            reply.value(QStringLiteral("additional_context")));
    // An ask is kept only for an action that is still allowed: "permission": "ask" together with
    // "continue": false ends as allowed false, ask false.
    outcome.ask = outcome.ask && outcome.allowed;
}

// The prefix decides what a broken command means in runOne: a time-out refuses the action for
// "beforeFileEdit" but lets "afterFileEdit" pass.
bool isBeforeEvent(const QString &event)
{
    return event.startsWith(QLatin1String("before"));
}

// Resolves links so that two spellings of one file compare equal. canonicalFilePath is empty for a
// file that does not exist, hence the cleaned absolute path as fallback.
QString comparablePath(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

} // namespace

HooksService::HooksService(WorkspaceService *workspace, QObject *parent)
    : QObject(parent)
    , m_workspace(workspace)
{
}

QStringList HooksService::configPaths() const
{
    const QString home = QDir::homePath();
    // The order is relied on: reload takes the first two entries as the user's, and
    // readProjectFiles takes everything from index 2 on as the project's. Another user path here
    // means changing both numbers, or it would be treated as a project file.
    QStringList paths{home + QStringLiteral("/.vorlix/hooks.json"),
                      home + QStringLiteral("/.agents/hooks.json")};
    if (m_workspace && m_workspace->isOpen()) {
        const QString root = m_workspace->root();
        paths << root + QStringLiteral("/.vorlix/hooks.json") << root + QStringLiteral("/.agents/hooks.json");
    }
    return paths;
}

QList<HooksService::ProjectFile> HooksService::readProjectFiles() const
{
    const QString base = localProjectRoot(m_workspace);
    if (base.isEmpty())
        return {};
    QList<ProjectFile> files;
    for (const QString &path : configPaths().mid(2)) {
        QFile file(path);
        // A project need not have either file, so a missing or unreadable one is skipped without
        // an error.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        ProjectFile project{path, file.readAll(), QString()};
        project.fingerprint = ProjectApprovals::fingerprint(base, path, project.bytes);
        files.append(project);
    }
    return files;
}

void HooksService::reload()
{
    // Filled locally and swapped in under the lock at the end, so a run on another thread sees
    // either the old commands or the new ones and does not wait for the disk. Commands added
    // through loadFile are replaced as well.
    CommandTable table;
    const QStringList paths = configPaths();
    for (const QString &path : paths.mid(0, 2)) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            addCommands(file.readAll(), table);
    }
    const QStringList approved = ProjectApprovals(PrefRuntime::settings(), kApprovalList).approved();
    for (const ProjectFile &file : readProjectFiles())
        if (approved.contains(file.fingerprint))
            addCommands(file.bytes, table);

    QMutexLocker lock(&m_mutex);
    m_commands.swap(table);
}

// Reads the shape {"hooks": {"beforeFileEdit": [{"command": "..."}]}}. Qt's conversions turn a
// value of the wrong type into an empty object or array, so a malformed part is skipped and its
// neighbours still load. Entries are appended, so files add to each other's events and do not
// override them.
void HooksService::addCommands(const QByteArray &bytes, CommandTable &table)
{
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isObject())
        return;
    const QJsonObject hooks = doc.object().value(QStringLiteral("hooks")).toObject();
    for (auto it = hooks.begin(); it != hooks.end(); ++it) {
        const QJsonArray entries = it.value().toArray();
        for (const QJsonValue &entry : entries) {
            const QJsonValue command = entry.toObject().value(QStringLiteral("command"));
            if (command.isString() && !command.toString().trimmed().isEmpty())
                table[it.key()].append(HookCommand{command.toString()});
        }
    }
}

// Appends to the live table: loading the same file twice makes its commands run twice per event.
void HooksService::loadFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    CommandTable added;
    addCommands(file.readAll(), added);

    QMutexLocker lock(&m_mutex);
    for (auto it = added.begin(); it != added.end(); ++it)
        m_commands[it.key()].append(it.value());
}

QStringList HooksService::registeredEvents() const
{
    QMutexLocker lock(&m_mutex);
    return m_commands.keys();
}

int HooksService::commandCount() const
{
    QMutexLocker lock(&m_mutex);
    int count = 0;
    for (const QList<HookCommand> &list : m_commands)
        count += list.size();
    return count;
}

QStringList HooksService::pendingProjectHookFiles() const
{
    const QStringList approved = ProjectApprovals(PrefRuntime::settings(), kApprovalList).approved();
    QStringList pending;
    for (const ProjectFile &file : readProjectFiles())
        if (!approved.contains(file.fingerprint))
            pending.append(file.path);
    return pending;
}

// Can return more than one entry: if the project's .agents/hooks.json is a link to its
// .vorlix/hooks.json, both resolve to the same path and both match.
QStringList HooksService::fingerprintsOf(const QString &path) const
{
    const QString wanted = comparablePath(path);
    QStringList fingerprints;
    for (const ProjectFile &file : readProjectFiles())
        if (comparablePath(file.path) == wanted)
            fingerprints.append(file.fingerprint);
    return fingerprints;
}

bool HooksService::approveProjectHookFile(const QString &path)
{
    const QStringList fingerprints = fingerprintsOf(path);
    ProjectApprovals approvals(PrefRuntime::settings(), kApprovalList);
    // No fingerprint means the path is not one of the project's readable hook files; the call then
    // returns false and leaves the command table alone.
    if (fingerprints.isEmpty() || !approvals.approve(fingerprints.first()))
        return false;
    reload();
    return true;
}

bool HooksService::revokeProjectHookFile(const QString &path)
{
    const QStringList fingerprints = fingerprintsOf(path);
    ProjectApprovals approvals(PrefRuntime::settings(), kApprovalList);
    // Takes the whole list, so every entry that resolves to this file loses its approval together.
    if (fingerprints.isEmpty() || !approvals.revoke(fingerprints))
        return false;
    reload();
    return true;
}

// Names are compared exactly, case included; a name that is not listed gets the general
// "beforeToolCall".
QString HooksService::beforeEventForTool(const QString &toolName)
{
    if (toolName == QLatin1String("Read"))
        return QStringLiteral("beforeReadFile");
    if (toolName == QLatin1String("Shell"))
        return QStringLiteral("beforeShellExecution");
    if (isFileEditTool(toolName))
        return QStringLiteral("beforeFileEdit");
    if (isMcpTool(toolName))
        return QStringLiteral("beforeMCPExecution");
    return QStringLiteral("beforeToolCall");
}

// Read has an event of its own only on the before side; after a Read the answer is
// "afterToolCall".
QString HooksService::afterEventForTool(const QString &toolName)
{
    if (toolName == QLatin1String("Shell"))
        return QStringLiteral("afterShellExecution");
    if (isFileEditTool(toolName))
        return QStringLiteral("afterFileEdit");
    if (isMcpTool(toolName))
        return QStringLiteral("afterMCPExecution");
    return QStringLiteral("afterToolCall");
}

QString HooksService::workingDirectory() const
{
    if (m_workspace && m_workspace->isOpen())
        return m_workspace->root();
    return QDir::homePath();
}

// timeoutMs bounds the start and the run separately, and a killed process gets one more second to
// end, so a call with 5000 can take about 11 seconds.
HookRunResult HooksService::runOne(const QString &command, const QString &event,
                                   const QJsonObject &payload, int timeoutMs) const
{
    HookRunResult outcome;
    QJsonObject input = payload;
    // Inserted after the copy, so a "hook_event_name" already in the payload is overwritten.
    input.insert(QStringLiteral("hook_event_name"), event);

    QProcess process;
    process.setWorkingDirectory(workingDirectory());
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    // A broken "before" hook must not let the action through unchecked.
    if (!process.waitForStarted(timeoutMs)) {
        outcome.message = QStringLiteral("Hook failed to start: %1").arg(command);
        outcome.allowed = !isBeforeEvent(event);
        return outcome;
    }
    process.write(QJsonDocument(input).toJson(QJsonDocument::Compact));
    // Gives the command its end of file; one that reads its input to the end, such as cat, would
    // otherwise hang until the time-out.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        outcome.message = QStringLiteral("Hook timed out: %1").arg(command);
        outcome.allowed = !isBeforeEvent(event);
        return outcome;
    }

    const QByteArray out = process.readAllStandardOutput().trimmed();
    // Output that is not a JSON object is ignored, so a command may print plain text and leave the
    // decision to its exit code.
    if (!out.isEmpty()) {
        const QJsonDocument reply = QJsonDocument::fromJson(out);
        if (reply.isObject())
            applyReply(reply.object(), outcome);
    }
    // A non-zero exit refuses a "before" action only if the reply left no message; with one, the
    // reply's own verdict stands. Exit code 2 with nothing on either stream gives "Hook exited
    // with code 2".
    if (process.exitCode() != 0 && outcome.message.isEmpty() && isBeforeEvent(event)) {
        outcome.allowed = false;
        outcome.ask = false;
        outcome.message = QString::fromUtf8(process.readAllStandardError()).trimmed();
        if (outcome.message.isEmpty())
            outcome.message = QStringLiteral("Hook exited with code %1").arg(process.exitCode());
    }
    return outcome;
}

HookRunResult HooksService::run(const QString &event, const QJsonObject &payload,
                                int timeoutMs) const
{
    QList<HookCommand> commands;
    {
        QMutexLocker lock(&m_mutex);
        // Copied under the lock and run without it: commands can take seconds, and a reload or
        // commandCount would otherwise wait for them.
        commands = m_commands.value(event);
    }
    HookRunResult merged;
    for (const HookCommand &hook : commands) {
        HookRunResult outcome = runOne(hook.command, event, payload, timeoutMs);
        // A refusal is returned alone: messages and data from earlier commands are dropped, and
        // later commands do not start.
        if (!outcome.allowed)
            return outcome;
        // The last non-empty message wins, one ask is enough to keep the flag, and a data key set
        // twice keeps the later value. Of two commands that both send "additional_context", the
        // second one's remains.
        if (!outcome.message.isEmpty())
            merged.message = outcome.message;
        merged.ask = merged.ask || outcome.ask;
        for (auto it = outcome.data.begin(); it != outcome.data.end(); ++it)
            merged.data.insert(it.key(), it.value());
    }
    return merged;
}

HookRunResult HooksService::runToolHooks(bool before, const QString &toolName,
                                         const QJsonObject &payload, int timeoutMs) const
{
    return run(before ? beforeEventForTool(toolName) : afterEventForTool(toolName), payload,
               timeoutMs);
}
