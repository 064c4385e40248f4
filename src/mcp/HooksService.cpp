#include "mcp/HooksService.h"

#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QProcess>

namespace {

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
        if (permission == QLatin1String("deny") || permission == QLatin1String("ask")) {
            outcome.allowed = permission == QLatin1String("ask");
            const QJsonValue userMessage = reply.value(QStringLiteral("user_message"));
            outcome.message = userMessage.isString()
                ? userMessage.toString()
                : reply.value(QStringLiteral("message")).toString();
        }
    }
    if (reply.contains(QStringLiteral("continue")))
        outcome.allowed = reply.value(QStringLiteral("continue")).toBool(true);
    if (reply.contains(QStringLiteral("additional_context")))
        outcome.data.insert(QStringLiteral("additional_context"),
                            reply.value(QStringLiteral("additional_context")));
}

} // namespace

HooksService::HooksService(WorkspaceService *workspace, QObject *parent)
    : QObject(parent)
    , m_workspace(workspace)
{
}

void HooksService::reload()
{
}

void HooksService::loadFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject())
        return;
    const QJsonObject hooks = doc.object().value(QStringLiteral("hooks")).toObject();

    QMutexLocker lock(&m_mutex);
    for (auto it = hooks.begin(); it != hooks.end(); ++it) {
        const QJsonArray entries = it.value().toArray();
        for (const QJsonValue &entry : entries) {
            const QJsonValue command = entry.toObject().value(QStringLiteral("command"));
            if (command.isString() && !command.toString().trimmed().isEmpty())
                m_commands[it.key()].append(HookCommand{command.toString()});
        }
    }
}

int HooksService::commandCount() const
{
    QMutexLocker lock(&m_mutex);
    int count = 0;
    for (const QList<HookCommand> &list : m_commands)
        count += list.size();
    return count;
}

QStringList HooksService::registeredEvents() const
{
    QMutexLocker lock(&m_mutex);
    QStringList events;
    for (auto it = m_commands.cbegin(); it != m_commands.cend(); ++it) {
        if (!it.value().isEmpty())
            events << it.key();
    }
    return events;
}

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

HookRunResult HooksService::runOne(const QString &command, const QString &event,
                                   const QJsonObject &payload, int timeoutMs) const
{
    HookRunResult outcome;
    QJsonObject input = payload;
    input.insert(QStringLiteral("hook_event_name"), event);

    QProcess process;
    process.setWorkingDirectory(workingDirectory());
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    if (!process.waitForStarted(timeoutMs)) {
        outcome.message = QStringLiteral("Hook failed to start: %1").arg(command);
        return outcome;
    }
    process.write(QJsonDocument(input).toJson(QJsonDocument::Compact));
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        outcome.message = QStringLiteral("Hook timed out: %1").arg(command);
        return outcome;
    }

    const QByteArray out = process.readAllStandardOutput().trimmed();
    if (!out.isEmpty()) {
        const QJsonDocument reply = QJsonDocument::fromJson(out);
        if (reply.isObject())
            applyReply(reply.object(), outcome);
    }
    if (process.exitCode() != 0 && outcome.message.isEmpty()
        && event.startsWith(QLatin1String("before"))) {
        outcome.allowed = false;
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
        commands = m_commands.value(event);
    }
    HookRunResult merged;
    for (const HookCommand &hook : commands) {
        HookRunResult outcome = runOne(hook.command, event, payload, timeoutMs);
        if (!outcome.allowed)
            return outcome;
        if (!outcome.message.isEmpty())
            merged.message = outcome.message;
        for (auto it = outcome.data.begin(); it != outcome.data.end(); ++it)
            merged.data.insert(it.key(), it.value());
    }
    return merged;
}
