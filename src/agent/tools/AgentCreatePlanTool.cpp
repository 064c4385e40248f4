#include "agent/tools/AgentCreatePlanTool.h"

#include "agent/AgentModeStore.h"
#include "agent/TodoStore.h"
#include "agent/tools/AgentToolSupport.h"
#include "workspace/IFileBackend.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonValue>
#include <QRegularExpression>

namespace {

const QString kPlansFolder = QStringLiteral(".vorlix/plans");

QString stringOf(const QJsonValue &value)
{
    return value.isString() ? value.toString() : QString();
}

QString joined(const QString &root, const QString &relative)
{
    return QDir::cleanPath(root + QLatin1Char('/') + relative);
}

// A stored latest path is trusted only where a plan can be: directly in the workspace's own
// plans folder, after resolving links. Empty when it lies anywhere else.
QString storedPlanTarget(WorkspaceService *workspace, IFileBackend *backend, const QString &stored)
{
    const PathResolveResult resolved = workspace->resolvePath(stored);
    if (!resolved.ok)
        return QString();
    // The real location of the folder is taken when stat gives one, so that a plans folder reached
    // through a link can still match a resolved path; otherwise the path under the root is
    // compared.
    QString plans = joined(workspace->root(), kPlansFolder);
    const FileStat folder = backend->stat(plans);
    if (!folder.canonicalPath.isEmpty())
        plans = QDir::cleanPath(folder.canonicalPath);
    const QString absolute = QDir::cleanPath(resolved.absolutePath);
    const qsizetype slash = absolute.lastIndexOf(QLatin1Char('/'));
    return slash > 0 && absolute.left(slash) == plans ? absolute : QString();
}

} // namespace

AgentCreatePlanTool::AgentCreatePlanTool(WorkspaceService *workspace)
    : m_workspace(workspace)
{
}

ToolDefinition AgentCreatePlanTool::definition() const
{
    return AgentToolSupport::baseDef(QStringLiteral("CREATE_PLAN"), {QStringLiteral("fs.write")},
                                     {QStringLiteral("fs")}, QStringLiteral("agent"), 10000, false);
}

// Path separators are among the replaced characters, so the slug is a single path component: "My
// plan: v2" becomes My-plan-v2 and a/b becomes a-b.
QString AgentCreatePlanTool::slugOf(const QString &name)
{
    static const QRegularExpression other(QStringLiteral("[^A-Za-z0-9._-]+"));
    QString slug = name.trimmed();
    if (slug.isEmpty())
        slug = QStringLiteral("plan");
    return slug.replace(other, QStringLiteral("-"));
}

QString AgentCreatePlanTool::render(const QJsonObject &arguments, const QString &slug)
{
    QString out = QStringLiteral("# %1\n\n").arg(slug);
    if (arguments.value(QLatin1String("is_project")).toBool(false))
        out += QStringLiteral("> Project plan\n\n");
    // Overview comes first, then plan; a missing, empty or non-string value is skipped without
    // leaving a gap.
    for (const char *key : {"overview", "plan"}) {
        const QString text = stringOf(arguments.value(QLatin1String(key)));
        if (!text.isEmpty())
            out += text.trimmed() + QStringLiteral("\n\n");
    }

    const QJsonArray phases = arguments.value(QLatin1String("phases")).toArray();
    if (!phases.isEmpty()) {
        out += QStringLiteral("## Phases\n\n");
        int n = 0;
        for (const QJsonValue &phase : phases) {
            ++n;
            if (phase.isString()) {
                // The number is filled in first, so a %1 or %2 inside the phase text is not taken
                // for a placeholder.
                out += QStringLiteral("%1. %2\n").arg(n).arg(phase.toString());
                continue;
            }
            const QJsonObject item = phase.toObject();
            // The title falls back to name and then to the word Phase, the body to content. As the
            // second entry, an object with name Build and content Compile gives "2. **Build**"
            // with Compile on the next line.
            QString title = stringOf(item.value(QLatin1String("title")));
            if (!item.value(QLatin1String("title")).isString())
                title = item.value(QLatin1String("name")).isString()
                    ? item.value(QLatin1String("name")).toString()
                    : QStringLiteral("Phase");
            out += QStringLiteral("%1. **%2**\n").arg(n).arg(title);
            const QJsonValue bodyValue = item.value(QLatin1String("body"));
            const QString body = bodyValue.isString() ? bodyValue.toString()
                                                      : stringOf(item.value(QLatin1String("content")));
            if (!body.isEmpty())
                out += body.trimmed() + QLatin1Char('\n');
        }
        out += QLatin1Char('\n');
    }

    const QJsonArray todos = arguments.value(QLatin1String("todos")).toArray();
    if (!todos.isEmpty()) {
        out += QStringLiteral("## Todos\n\n");
        for (const QJsonValue &todo : todos) {
            const QJsonObject item = todo.toObject();
            // Only completed ticks the box; a missing status reads as pending, and another value
            // such as in_progress leaves the box open too.
            const QString status = item.value(QLatin1String("status")).toString(QStringLiteral("pending"));
            const QJsonValue contentValue = item.value(QLatin1String("content"));
            const QString content = contentValue.isString() ? contentValue.toString()
                                                            : stringOf(item.value(QLatin1String("text")));
            out += QStringLiteral("- [%1] %2\n")
                       .arg(status == QLatin1String("completed") ? QStringLiteral("x")
                                                                 : QStringLiteral(" "),
                            content);
        }
        out += QLatin1Char('\n');
    }
    return out;
}

ToolResult AgentCreatePlanTool::execute(const QJsonObject &arguments, const ToolExecutionContext &)
{
    if (!m_workspace)
        return ToolResult::fail(500, QStringLiteral("unavailable"),
                                QStringLiteral("Workspace missing"));

    const QString slug = slugOf(stringOf(arguments.value(QLatin1String("name"))));
    const QByteArray bytes = render(arguments, slug).toUtf8();
    const QString conversation = stringOf(arguments.value(QLatin1String("_conversation_id"))).trimmed();

    // A closed service still hands out its local backend.
    const std::shared_ptr<IFileBackend> backendRef =
        m_workspace->isOpen() ? m_workspace->fileBackendRef() : nullptr;
    IFileBackend *backend = backendRef.get();
    if (!backend)
        return ToolResult::fail(500, QStringLiteral("unavailable"),
                                QStringLiteral("No file backend"));

    const QString root = m_workspace->root();
    QString path = QStringLiteral("%1/%2.md").arg(kPlansFolder, slug);
    QString absolute = joined(root, path);
    AgentModeStore *modes = AgentModeStore::instance();
    // The folder has to exist before storedPlanTarget asks for its real path, so it is made here
    // and not just before the write.
    backend->mkdir(joined(root, kPlansFolder), true);
    if (!conversation.isEmpty()) {
        modes->setWorkspaceRoot(root);
        const QString stored = modes->latestPlanPath(conversation).trimmed();
        if (!stored.isEmpty()) {
            const QString target = storedPlanTarget(m_workspace, backend, stored);
            if (!target.isEmpty()) {
                // path keeps the stored form for the record and the result, while absolute is the
                // checked location that gets written. A stored path that fails the check leaves
                // the slug's own file in use.
                path = stored;
                absolute = target;
            }
        }
    }

    const int slash = int(absolute.lastIndexOf(QLatin1Char('/')));
    if (slash > 0)
        backend->mkdir(absolute.left(slash), true);
    // Truncate replaces the old content, so a second plan with the same slug overwrites the first.
    const FileIoResult written = backend->write(absolute, bytes, IFileBackend::WriteMode::Truncate);
    if (!written.ok)
        return ToolResult::fail(500, written.errorCode, written.errorMessage);

    if (!conversation.isEmpty()) {
        modes->setLatestPlanPath(conversation, path);
        // Only agent mode is switched; a conversation in another mode keeps it.
        if (modes->mode(conversation) == QLatin1String("agent"))
            modes->setMode(conversation, QStringLiteral("plan"));
        const QJsonArray todos = arguments.value(QLatin1String("todos")).toArray();
        if (todos.size() > 1)
            TodoStore::instance()->write(conversation, todos, false);
    }

    const bool project = arguments.value(QLatin1String("is_project")).toBool(false);
    // bytes is the length of the UTF-8 text, not a character count: an é adds 2.
    return ToolResult::success({{QStringLiteral("path"), path},
                                {QStringLiteral("name"), slug},
                                {QStringLiteral("bytes"), bytes.size()},
                                {QStringLiteral("is_project"), project},
                                {QStringLiteral("uri"), QStringLiteral("vorlix-plan://%1").arg(slug)},
                                {QStringLiteral("awaiting_user_confirmation"), true}});
}
