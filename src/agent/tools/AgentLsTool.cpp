/*
 * Turns a tool call into one `AgentLs::list` call and its outcome into a ToolResult. The directory
 * argument is resolved through the workspace first, and the listing then runs on the workspace's
 * file backend with the workspace folders as the roots it may enter. Failures go through
 * `failForModel` with a message that starts "Error listing directory:". A listing cut short by
 * time or length is still a success, with flags in the data beside the text.
 */
#include "agent/tools/AgentLsTool.h"

#include "agent/tools/AgentLs.h"
#include "agent/tools/AgentToolSupport.h"
#include "workspace/IFileBackend.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QJsonArray>

AgentLsTool::AgentLsTool(WorkspaceService *workspace)
    : m_workspace(workspace)
{
}

ToolDefinition AgentLsTool::definition() const
{
    return AgentToolSupport::baseDef(QStringLiteral("LS"), {QStringLiteral("fs.read")},
                                     {QStringLiteral("fs")}, QStringLiteral("search"), 30000, true);
}

ToolResult AgentLsTool::execute(const QJsonObject &arguments, const ToolExecutionContext &context)
{
    using AgentToolSupport::failForModel;
    ToolResult aborted;
    if (toolShouldAbort(context, &aborted)) {
        // An aborted call also carries its message under the key the model reads.
        aborted.data.insert(QStringLiteral("result_for_model"), aborted.errorMessage);
        return aborted;
    }
    // "target_directory" wins over "path"; a missing, blank or non-string value falls through to
    // the next, and at the end to ".", so a call without arguments is valid.
    QString directory = arguments.value(QLatin1String("target_directory")).toString().trimmed();
    if (directory.isEmpty())
        directory = arguments.value(QLatin1String("path")).toString().trimmed();
    if (directory.isEmpty())
        directory = QStringLiteral(".");
    if (!m_workspace)
        return failForModel(500, QStringLiteral("unavailable"),
                            QStringLiteral("Error listing directory: Workspace missing"));

    const PathResolveResult resolved = m_workspace->resolvePath(directory);
    if (!resolved.ok) {
        const QString detail = resolved.errorMessage.isEmpty()
                                   ? QStringLiteral("%1 does not exist").arg(directory)
                                   : resolved.errorMessage;
        const QString message = QStringLiteral("Error listing directory: %1").arg(detail);
        // A refusal without a code becomes "not_found" with status 400; one with a code keeps it,
        // and "path_not_found" alone maps to 404.
        if (resolved.errorCode.isEmpty())
            return failForModel(400, QStringLiteral("not_found"), message);
        const int status = resolved.errorCode == QLatin1String("path_not_found") ? 404 : 400;
        return failForModel(status, resolved.errorCode, message);
    }
    // The shared pointer is held until the function returns, so the raw pointer below stays valid
    // even if the workspace switches its backend meanwhile.
    const std::shared_ptr<IFileBackend> backendRef = m_workspace->fileBackendRef();
    IFileBackend *backend = backendRef.get();
    if (!backend)
        return failForModel(500, QStringLiteral("unavailable"),
                            QStringLiteral("Error listing directory: File backend missing"));

    AgentLs::Options options;
    // The presence of "ignore_globs" decides, not its content: an empty list there still hides
    // "ignore".
    options.ignoreGlobs = arguments.contains(QLatin1String("ignore_globs"))
                              ? AgentToolSupport::trimmedStrings(arguments.value(QLatin1String("ignore_globs")))
                              : AgentToolSupport::trimmedStrings(arguments.value(QLatin1String("ignore")));
    options.timeBudgetMs = 5000;
    options.maxChars = 10000;
    // The extra folders count as roots too, so a link from one workspace folder into another is
    // followed. If no root can be made canonical the list stays empty, and `AgentLs::list` falls
    // back to the backend's own root.
    for (const QString &root : QStringList {m_workspace->root()} + m_workspace->extraFolders()) {
        const QString canonical = QDir(root).canonicalPath();
        if (!canonical.isEmpty())
            options.roots << canonical;
    }

    const AgentLs::Result listing = AgentLs::list(backend, resolved.absolutePath, options);
    if (!listing.ok) {
        const QString message = QStringLiteral("Error listing directory: %1").arg(listing.error);
        // The listing reports its errors as text alone, so the status is chosen by wording.
        // Rewording "does not exist" in `AgentLs::list` would turn these 404 answers into 400.
        if (listing.error.contains(QLatin1String("does not exist")))
            return failForModel(404, QStringLiteral("not_found"), message);
        return failForModel(400, QStringLiteral("not_a_directory"), message);
    }
    ToolResult result = ToolResult::success({{QStringLiteral("path"), resolved.relativePath},
                                             {QStringLiteral("timed_out"), listing.timedOut},
                                             {QStringLiteral("truncated"), listing.truncated}});
    AgentToolSupport::attachResultForModel(&result, listing.text);
    return result;
}
