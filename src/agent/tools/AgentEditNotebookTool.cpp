/*
 * Turns one tool call into one changed notebook: the target path is resolved, the file locked, its
 * current JSON loaded, one cell inserted or edited by NotebookCells, and the serialised result
 * handed to m_write. The content loaded is the staged version if there is one, then the file on
 * disk, then an empty notebook. The order matters: the lock is taken before the load so that it
 * spans load and write, and the checkpoint is captured after the edit has succeeded but before the
 * write can change the file.
 */
#include "agent/tools/AgentEditNotebookTool.h"

#include "agent/AgentCheckpointStore.h"
#include "agent/tools/AgentToolSupport.h"
#include "agent/tools/AgentWriteTool.h"
#include "agent/tools/NotebookCells.h"
#include "settings/PrefRuntime.h"
#include "workspace/FileOperationLock.h"
#include "workspace/IFileBackend.h"
#include "workspace/PendingWritesStore.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The one resolver error that resolveTarget treats as repairable. It must match the code
// resolvePath reports, or missing folders are no longer made.
const QString kPathNotFound = QStringLiteral("path_not_found");

// A JSON number truncated toward zero, held to the int range.
int truncatedIndex(const QJsonValue &value)
{
    // A missing index, or one sent as a string such as "3", counts as 0 and not as an error.
    if (!value.isDouble())
        return 0;
    // Truncation comes before the clamp, and the clamp before the cast: 2.9 becomes 2, -1.5
    // becomes -1, and 1e12 is held at INT_MAX, where casting an out-of-range double straight to
    // int would be undefined.
    const double number = std::trunc(value.toDouble());
    if (!std::isfinite(number))
        return 0;
    return int(std::clamp<double>(number, std::numeric_limits<int>::min(),
                                  std::numeric_limits<int>::max()));
}

ToolResult failFromCells(const NotebookCells::Failure &failure)
{
    return AgentToolSupport::failForModel(failure.status, failure.code, failure.message);
}

} // namespace

AgentEditNotebookTool::AgentEditNotebookTool(WorkspaceService *workspace, EventBus *bus,
                                             PendingWritesStore *pendingWrites,
                                             AgentChangeLedger *changes)
    : m_workspace(workspace)
    , m_pendingWrites(pendingWrites)
    , m_write(workspace, bus, pendingWrites, changes)
{
}

ToolDefinition AgentEditNotebookTool::definition() const
{
    return AgentToolSupport::baseDef(QStringLiteral("EDIT_NOTEBOOK"), {QStringLiteral("fs.write")},
                                     {QStringLiteral("fs")}, QStringLiteral("file"), 30000, true);
}

PathResolveResult AgentEditNotebookTool::resolveTarget(const QString &target) const
{
    const PathResolveResult resolved = m_workspace->resolvePath(target);
    // Other errors go back untouched, so folders are made for nothing but a missing path.
    if (resolved.ok || resolved.errorCode != kPathNotFound)
        return resolved;
    // Missing folders are made only under an existing place the resolver accepts inside the
    // roots, and only through the backend, which holds every folder it makes to the roots.
    const QString folder = QDir::cleanPath(QFileInfo(QDir::fromNativeSeparators(target)).path());
    // Walks up from the target's folder until a place resolves, collecting the missing names on
    // the way. If just a exists, a/b/c/n.ipynb fails at a/b/c and at a/b, which leaves b and c in
    // missing, then resolves a and makes b/c under it.
    QString ancestor = folder;
    QStringList missing;
    // The bound ends the walk even if path() stops getting shorter. Reaching ".", "/" or an empty
    // path means no ancestor resolved, and the first error is returned.
    for (int depth = 0; depth < 256; ++depth) {
        if (ancestor.isEmpty() || ancestor == QLatin1String(".") || ancestor == QLatin1String("/"))
            return resolved;
        const PathResolveResult place = m_workspace->resolvePath(ancestor);
        if (place.ok) {
            // A place marked @external/ does resolve, yet no folder is made under it.
            if (place.relativePath.startsWith(QLatin1String("@external/")))
                return resolved;
            const std::shared_ptr<IFileBackend> backendRef = m_workspace->fileBackendRef();
            IFileBackend *backend = backendRef.get();
            const QString made = missing.isEmpty()
                                     ? place.absolutePath
                                     : fileBackendJoin(place.absolutePath, missing.join(u'/'));
            if (!backend->mkdir(made, true).ok)
                return resolved;
            // Resolved afresh, since the first answer was taken before the folder existed.
            return m_workspace->resolvePath(target);
        }
        if (place.errorCode != kPathNotFound)
            return resolved;
        // Prepended because the walk goes from the deepest folder upwards, so that join gives the
        // names in path order.
        missing.prepend(QFileInfo(ancestor).fileName());
        ancestor = QFileInfo(ancestor).path();
    }
    return resolved;
}

ToolResult AgentEditNotebookTool::execute(const QJsonObject &arguments,
                                          const ToolExecutionContext &context)
{
    ToolResult aborted;
    if (toolShouldAbort(context, &aborted))
        return aborted;
    if (!m_workspace || !m_workspace->fileBackend())
        return ToolResult::fail(500, QStringLiteral("unavailable"),
                                QStringLiteral("Workspace missing"));
    // Holding the shared pointer keeps this backend alive until the call returns.
    const std::shared_ptr<IFileBackend> backendRef = m_workspace->fileBackendRef();
    IFileBackend *backend = backendRef.get();

    const QString target = arguments.value(QLatin1String("target_notebook")).toString();
    const PathResolveResult resolved = resolveTarget(target);
    if (!resolved.ok)
        return ToolResult::fail(400, resolved.errorCode, resolved.errorMessage);
    const QString absolute = resolved.absolutePath;
    FileOperationLock::Guard guard(absolute);

    const bool isNewCell = arguments.value(QLatin1String("is_new_cell")).toBool(false);
    const int index = truncatedIndex(arguments.value(QLatin1String("cell_idx")));
    const QString oldString = arguments.value(QLatin1String("old_string")).toString();
    const QString newString = arguments.value(QLatin1String("new_string")).toString();
    const QString language =
        arguments.value(QLatin1String("cell_language")).toString(QStringLiteral("python"));

    // A staged notebook is the one the next edit builds on.
    QJsonObject notebook = NotebookCells::emptyNotebook();
    std::optional<QByteArray> current;
    if (m_pendingWrites && m_pendingWrites->has(absolute)) {
        current = m_pendingWrites->contentIfStaged(absolute).toUtf8();
    } else if (backend->stat(absolute).exists) {
        const FileIoResult read = backend->read(absolute, 0, -1);
        if (!read.ok)
            return ToolResult::fail(500, read.errorCode, read.errorMessage);
        current = read.data;
    }
    // An existing file of zero bytes still sets current and goes through the parser; the empty
    // notebook is used just when the target is neither staged nor on disk.
    if (current) {
        const std::optional<QJsonObject> parsed = NotebookCells::parseNotebook(*current);
        if (!parsed)
            return AgentToolSupport::failForModel(400, QStringLiteral("invalid_notebook"),
                                                  NotebookCells::invalidNotebookMessage(target));
        notebook = *parsed;
    }

    const NotebookCells::Outcome changed =
        isNewCell ? NotebookCells::insertCell(notebook, index, language, oldString, newString, target)
                  : NotebookCells::editCell(notebook, index, oldString, newString, target);
    // A failed edit ends here, before a checkpoint is captured or a notebook is written.
    if (changed.failure)
        return failFromCells(*changed.failure);

    AgentCheckpointStore::instance()->capturePath(
        AgentToolSupport::conversationIdOf(arguments, context), m_workspace, absolute,
        AgentToolSupport::taskIdOf(arguments));
    // The absolute path is passed on so that the write goes to the same file that was locked and
    // loaded.
    const QJsonObject write{
        {QStringLiteral("path"), absolute},
        {QStringLiteral("content"), QString::fromUtf8(NotebookCells::serialise(changed.notebook))},
        {QStringLiteral("apply"), PrefRuntime::autoApplyWrites()}};
    const ToolResult written = m_write.execute(write, context);
    if (!written.ok)
        return written;

    // cell_idx reports the truncated index that was passed to the edit, so 2.9 comes back as 2.
    ToolResult result = ToolResult::success({{QStringLiteral("path"), resolved.relativePath},
                                             {QStringLiteral("cell_idx"), index},
                                             {QStringLiteral("is_new_cell"), isNewCell}});
    if (written.data.contains(QLatin1String("file_changes")))
        result.data.insert(QStringLiteral("file_changes"), written.data.value(QLatin1String("file_changes")));
    QString text = changed.modelText;
    if (written.data.value(QLatin1String("staged")).toBool())
        text += agentStagedNote();
    AgentToolSupport::attachResultForModel(&result, text);
    return result;
}
