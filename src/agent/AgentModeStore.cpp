/*
 * Holds each conversation's mode, plan path and touched files in hashes keyed by conversation id,
 * and builds the prompt texts and the debug log path from them. A tool call enters at
 * noteFileTouchFromTool, gets its op from a table and its paths from the JSON, and ends in
 * noteFileTouch, which rewrites the stored list. One mutex guards the three hashes and the
 * workspace root. It is not recursive, so a method must let go of it before it calls another one
 * that locks. The root has to be set before touches are recorded or log paths built, since both
 * are worked out against its value at that moment.
 */
#include "agent/AgentModeStore.h"

#include "workspace/IFileBackend.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStringList>

namespace {

// Cap per conversation, applied in noteFileTouch: recording an 81st distinct path pushes out the
// oldest entry.
const int kMaxFilesTouched = 80;
// Counted in UTF-16 units of the decoded plan, before escaping, so the text put in the element can
// be longer than this.
const qsizetype kMaxPlanChars = 32000;

const QString kModeSwitchReminder = QStringLiteral(
    "<system_reminder>\nYou are now in %1 mode. You have EXITED your previous mode. "
    "Continue with the task in the new mode.\n</system_reminder>");

const QString kPlanReminder = QStringLiteral(
    "<system_reminder>\n"
    "Plan mode is still active.\n"
    "\n"
    "Rules:\n"
    "- Tell plan iteration (feedback, refining what the user wants, requested changes) "
    "apart from execution.\n"
    "- While plan mode lasts, most actionable statements of the user (do it this way, "
    "implement it with that method) mean adding to the plan, not executing it.\n"
    "- Execute only when the user plainly refers to the plan and says to execute it.\n"
    "- When in doubt, assume iteration.\n"
    "- While iterating, update the plan document; make no other edits and execute nothing.\n"
    "- Every iteration must show in the plan document until the plan is executed.\n"
    "- Ask clarifying questions with the AskQuestion tool or inline.\n"
    "- When the plan is ready, call CreatePlan (or update the existing plan file) so that "
    "the user can review it.\n"
    "</system_reminder>");

const QString kAskReminder = QStringLiteral(
    "<system_reminder>\n"
    "You are now in ask mode (chat). You have EXITED your previous mode. Continue with the "
    "task in the new mode.\n"
    "\n"
    "Ask mode constraints:\n"
    "- Prefer answers with explanation and citations.\n"
    "- Make no edits, run no mutating shell commands and apply no patches unless the user "
    "explicitly asks to switch to agent mode (SwitchMode with target_mode_id=agent).\n"
    "- The read-only tools Read, Grep, Glob, SemanticSearch, WebSearch and WebFetch are "
    "fine.\n"
    "</system_reminder>");

// The only place marker is %1, the log path, which systemReminder fills through QString::arg.
// Another percent sign followed by a digit in this text would be read as a marker too.
const QString kDebugReminder = QStringLiteral(
    "<system_reminder>\n"
    "Debug mode is still active. You must debug with **runtime evidence**.\n"
    "\n"
    "**Session log file (YOURS ONLY):** `%1`\n"
    "Instrument the code so that it appends NDJSON or plain lines to this path. Create the "
    "folder .vorlix/debug/ if it does not exist.\n"
    "\n"
    "**Before each run:** clear only this log file, with the Delete tool. Never clear "
    "another conversation's log file, and do not use shell commands such as rm or touch "
    "for it.\n"
    "\n"
    "**During fixes:** keep the instrumentation until verification logs after the fix "
    "prove success, or until the user asks you to remove it.\n"
    "\n"
    "**Workflow:** hypotheses (3\u20135) \u2192 instrument \u2192 reproduce \u2192 analyze "
    "logs (CONFIRMED/REJECTED/INCONCLUSIVE) \u2192 fix only with evidence \u2192 verify.\n"
    "\n"
    "**Testing:** use unit and integration tests sparingly; prefer reproduction, runtime "
    "logs and end-to-end verification.\n"
    "\n"
    "**Reproduction steps (MANDATORY):** unless the issue is fully confirmed fixed, end "
    "your answer with a reproduction_steps element: "
    "<reproduction_steps>...</reproduction_steps>\n"
    "\n"
    "- Use the shell and file tools to reproduce in the terminal (reproduce \u2192 fix "
    "\u2192 verify).\n"
    "- Do the debugging yourself; hand the investigation back only when the user's "
    "interaction is required.\n"
    "- Keep iterating until reproduce \u2192 fix \u2192 verify succeeds.\n"
    "</system_reminder>");

const QString kPlanModeGuardrails = QStringLiteral(
    "<section title=\"plan_mode_guardrails\">\n"
    "- In plan mode, edit only markdown files.\n"
    "- While the user is refining the plan, stay in plan mode and keep edits in markdown.\n"
    "- When the user explicitly asks to build, implement or write the code now, call "
    "SwitchMode with target_mode_id=agent before any edit that is not markdown.\n"
    "- After CreatePlan, wait for the user to confirm execution unless the user already "
    "asked to implement.\n"
    "</section>");

const QString kDebugLogName = QStringLiteral(".vorlix/debug/session-%1.log");
const QString kPlanElementEmpty = QStringLiteral("<current_plan path=\"%1\"/>");
// Both markers are filled by a single arg call with two arguments. With chained calls, a "%2"
// inside the path would be taken for the marker of the plan text.
const QString kPlanElement = QStringLiteral("<current_plan path=\"%1\">\n%2\n</current_plan>");

// The op a file-changing tool records; empty for every other tool.
QString opForTool(const QString &toolName)
{
    // Tool names match exactly, including letter case, and an unknown one yields the empty string
    // that noteFileTouchFromTool takes as "record nothing". A new file-changing tool has to be
    // added here before its changes are recorded.
    static const QHash<QString, QString> table = {
        {QStringLiteral("Write"), QStringLiteral("write")},
        {QStringLiteral("StrReplace"), QStringLiteral("strreplace")},
        {QStringLiteral("ApplyPatch"), QStringLiteral("write")},
        {QStringLiteral("Delete"), QStringLiteral("delete")},
        {QStringLiteral("CreatePlan"), QStringLiteral("write")},
        {QStringLiteral("EditNotebook"), QStringLiteral("write")},
    };
    return table.value(toolName);
}

// Collects paths from the several shapes that arguments and results can take. A missing key or a
// value of another type turns into an empty string or array, so the shapes need no checks of their
// own.
QStringList fileTouchPathsFromTool(const QJsonObject &arguments, const QJsonObject &resultData)
{
    QStringList paths;
    const auto add = [&paths](const QJsonValue &value) {
        // Trimming comes before the duplicate test, so "a.txt" in the result and " a.txt" in the
        // arguments give one path. Different spellings of one file, such as relative and absolute,
        // stay separate here.
        const QString path = value.toString().trimmed();
        if (!path.isEmpty() && !paths.contains(path))
            paths.append(path);
    };
    add(resultData.value(QLatin1String("path")));
    add(arguments.value(QLatin1String("path")));
    add(arguments.value(QLatin1String("target_notebook")));
    for (const QJsonValue &patch : arguments.value(QLatin1String("patches")).toArray())
        add(patch.toObject().value(QLatin1String("path")));
    // An entry of "files" may be a plain path string or an object with a "path" member.
    for (const QJsonValue &file : resultData.value(QLatin1String("files")).toArray())
        add(file.isString() ? file : file.toObject().value(QLatin1String("path")));
    return paths;
}

// The path as the model is shown it: relative below the root, absolute outside it.
// Compared exactly, since on Linux "/HOME/u" and "/home/u" are different folders.
QString workspacePathFor(const QString &rawPath, const QString &rawRoot)
{
    QString path = QDir::fromNativeSeparators(rawPath.trimmed());
    const QString root = QDir::fromNativeSeparators(rawRoot.trimmed());
    if (root.isEmpty())
        return path;
    // The closing slash keeps sibling folders apart: with root "/w/app", the path
    // "/w/app/src/a.cpp" becomes "src/a.cpp", while "/w/app2/a.cpp" does not match and stays
    // absolute.
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    if (path.startsWith(prefix)) {
        path = path.mid(prefix.size());
        // Doubled separators would otherwise leave a leading slash, and "/w/app//a.cpp" would come
        // out as the absolute path "/a.cpp".
        while (path.startsWith(QLatin1Char('/')))
            path.remove(0, 1);
        return path;
    }
    // The root itself is shown by its folder name, "app" for "/w/app", because an empty result
    // would make noteFileTouch skip it.
    if (path == root)
        return QFileInfo(root).fileName();
    return path;
}

} // namespace

AgentModeStore *AgentModeStore::instance()
{
    // Built on the first call; C++ guarantees that threads calling at the same time wait for that
    // one construction.
    static AgentModeStore store;
    return &store;
}

QString AgentModeStore::mode(const QString &conversationId) const
{
    QMutexLocker lock(&m_mutex);
    return m_modes.value(conversationId, QStringLiteral("agent"));
}

void AgentModeStore::setMode(const QString &conversationId, const QString &mode)
{
    // Only these two spellings are mapped. Since systemReminder compares exactly, a mode stored as
    // "Plan" would get no standing reminder.
    QString stored = mode;
    if (stored.isEmpty())
        stored = QStringLiteral("agent");
    else if (stored == QLatin1String("chat"))
        stored = QStringLiteral("ask");
    QMutexLocker lock(&m_mutex);
    m_modes.insert(conversationId, stored);
}

QString AgentModeStore::latestPlanPath(const QString &conversationId) const
{
    QMutexLocker lock(&m_mutex);
    return m_latestPlanPaths.value(conversationId);
}

void AgentModeStore::setLatestPlanPath(const QString &conversationId, const QString &path)
{
    const QString trimmed = path.trimmed();
    if (conversationId.trimmed().isEmpty() || trimmed.isEmpty())
        return;
    QMutexLocker lock(&m_mutex);
    m_latestPlanPaths.insert(conversationId, trimmed);
}

QJsonArray AgentModeStore::filesTouched(const QString &conversationId) const
{
    QMutexLocker lock(&m_mutex);
    return m_filesTouched.value(conversationId);
}

void AgentModeStore::setFilesTouched(const QString &conversationId, const QJsonArray &files)
{
    const QString id = conversationId.trimmed();
    if (id.isEmpty())
        return;
    // Replaces the whole list without looking at its entries; noteFileTouch does its filtering and
    // cutting the next time a touch is recorded.
    QMutexLocker lock(&m_mutex);
    if (files.isEmpty())
        m_filesTouched.remove(id);
    else
        m_filesTouched.insert(id, files);
}

void AgentModeStore::noteFileTouchFromTool(const QString &conversationId,
                                           const QString &toolName,
                                           const QJsonObject &arguments,
                                           const QJsonObject &resultData)
{
    const QString op = opForTool(toolName);
    if (op.isEmpty())
        return;
    // The mutex must not be held here, because noteFileTouch locks it for each path. A patch call
    // naming three files therefore makes three separate updates, and a reader may see the list
    // between them.
    for (const QString &path : fileTouchPathsFromTool(arguments, resultData))
        noteFileTouch(conversationId, path, op);
}

void AgentModeStore::noteFileTouch(const QString &conversationId, const QString &path,
                                   const QString &op)
{
    // Callers may pass an op or one of these tool names, so both are brought to the three stored
    // ops before the check below.
    QString normalOp = op.trimmed().toLower();
    if (normalOp == QLatin1String("applypatch") || normalOp == QLatin1String("createplan")
        || normalOp == QLatin1String("editnotebook"))
        normalOp = QStringLiteral("write");
    const QString id = conversationId.trimmed();
    if (id.isEmpty()
        || (normalOp != QLatin1String("write") && normalOp != QLatin1String("strreplace")
            && normalOp != QLatin1String("delete")))
        return;

    QMutexLocker lock(&m_mutex);
    // Worked out under the lock because it reads m_workspaceRoot. The result is stored, so entries
    // recorded earlier keep their form when the root changes later.
    const QString shown = workspacePathFor(path, m_workspaceRoot);
    if (shown.isEmpty())
        return;
    // The list is rebuilt without the old entry of this path and the new one goes last, which
    // keeps one entry per path with its latest op. From a (write), b (write), a delete of a gives
    // b (write), a (delete).
    QJsonArray list;
    for (const QJsonValue &entry : m_filesTouched.value(id)) {
        // Only a hand-edited file holds anything but objects; such entries are dropped.
        if (entry.isObject() && entry.toObject().value(QLatin1String("path")).toString() != shown)
            list.append(entry);
    }
    list.append(QJsonObject{{QStringLiteral("path"), shown}, {QStringLiteral("op"), normalOp}});
    // A loop and not a single removal, since setFilesTouched may have stored a list longer than
    // the cap.
    while (list.size() > kMaxFilesTouched)
        list.removeFirst();
    m_filesTouched.insert(id, list);
}

void AgentModeStore::setWorkspaceRoot(const QString &root)
{
    QMutexLocker lock(&m_mutex);
    m_workspaceRoot = root.trimmed();
}

QString AgentModeStore::debugLogPath(const QString &conversationId) const
{
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]+"));
    QString id = conversationId.trimmed();
    if (id.isEmpty())
        id = QStringLiteral("session");
    // Each run of other characters becomes one dash, so an id cannot add folders to the path:
    // "a/b: c" gives "session-a-b-c.log".
    id.replace(unsafe, QStringLiteral("-"));
    const QString name = kDebugLogName.arg(id);
    QString root;
    {
        // Only the copy of the root needs the lock; the path is put together after it is released.
        QMutexLocker lock(&m_mutex);
        root = m_workspaceRoot;
    }
    if (root.isEmpty())
        return name;
    return root.endsWith(QLatin1Char('/')) ? root + name : root + QLatin1Char('/') + name;
}

QString AgentModeStore::prepareDebugLog(WorkspaceService *workspace, const QString &conversationId)
{
    const bool open = workspace && workspace->isOpen();
    // A closed workspace's root is empty: the log path must not point into the old folder.
    if (workspace)
        setWorkspaceRoot(workspace->root());
    const QString logPath = debugLogPath(conversationId);
    // The shared pointer is held until the method returns, so the backend stays alive during mkdir
    // even if the workspace lets go of it meanwhile.
    const std::shared_ptr<IFileBackend> backendRef = open ? workspace->fileBackendRef() : nullptr;
    IFileBackend *backend = backendRef.get();
    if (backend && !logPath.isEmpty() && QDir::isAbsolutePath(logPath)) {
        const QString folder = QFileInfo(logPath).absolutePath();
        if (!folder.isEmpty())
            backend->mkdir(folder, true);
    }
    return logPath;
}

QString AgentModeStore::systemReminder(const QString &conversationId) const
{
    // mode() has released the mutex by the time it returns, which lets the debug branch call
    // debugLogPath, where it is locked again.
    const QString current = mode(conversationId);
    if (current == QLatin1String("plan"))
        return kPlanReminder;
    if (current == QLatin1String("ask") || current == QLatin1String("chat"))
        return kAskReminder;
    if (current == QLatin1String("debug"))
        return kDebugReminder.arg(debugLogPath(conversationId));
    return QString();
}

QString AgentModeStore::modeSwitchReminder(const QString &mode)
{
    return kModeSwitchReminder.arg(mode);
}

QString AgentModeStore::planModeGuardrailsXml() const
{
    // The text is the same for every conversation and no mode is checked, so the caller decides
    // when it applies.
    return kPlanModeGuardrails;
}

QString AgentModeStore::currentPlanSidecarXml(const QString &conversationId) const
{
    QString path;
    QString root;
    {
        // Path and root are copied under one lock so that they belong to the same moment.
        QMutexLocker lock(&m_mutex);
        path = m_latestPlanPaths.value(conversationId);
        root = m_workspaceRoot;
    }
    if (path.trimmed().isEmpty())
        return QString();
    // Only the file to open is resolved against the root; the element still carries the path as it
    // was stored.
    QString file = path;
    if (QFileInfo(path).isRelative() && !root.isEmpty())
        file = QDir(root).filePath(path);

    QString text;
    QFile in(file);
    // A file that cannot be opened leaves the text empty and ends in the same self-closing element
    // as a blank plan, so the model still learns the path.
    if (in.open(QIODevice::ReadOnly))
        text = QString::fromUtf8(in.readAll()).left(kMaxPlanChars);
    const QString escapedPath = path.toHtmlEscaped();
    if (text.trimmed().isEmpty())
        return kPlanElementEmpty.arg(escapedPath);
    // Escaping keeps plan text from closing the element early: "</current_plan>" inside it becomes
    // "&lt;/current_plan&gt;". As the cut was made before, it cannot split such an entity.
    return kPlanElement.arg(escapedPath, text.toHtmlEscaped());
}

void AgentModeStore::remove(const QString &conversationId)
{
    // One lock spans all three removals, so no other thread finds the conversation half removed.
    QMutexLocker lock(&m_mutex);
    m_modes.remove(conversationId);
    m_latestPlanPaths.remove(conversationId);
    m_filesTouched.remove(conversationId);
}

void AgentModeStore::clearAll()
{
    QMutexLocker lock(&m_mutex);
    m_modes.clear();
    m_latestPlanPaths.clear();
    m_filesTouched.clear();
}
