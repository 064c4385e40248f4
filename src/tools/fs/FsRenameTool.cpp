/*
 * Renames or moves a path and tells the change ledger about it. runFileOp is given a callback that
 * takes the state before the move, renames, and records the outcome in `changes`; execute then
 * attaches that array to the result.
 */
#include "tools/fs/FsRenameTool.h"

#include "tools/fs/FsChangeReport.h"
#include "tools/fs/FsToolSupport.h"
#include "workspace/FileOperationsService.h"

namespace {
const QString kSource = QStringLiteral("tool");
}

FsRenameTool::FsRenameTool(FileOperationsService *fileOperations, AgentChangeLedger *changes)
    : m_fileOperations(fileOperations)
    , m_changes(changes)
{
}

FsRenameTool::~FsRenameTool() = default;

ToolDefinition FsRenameTool::definition() const
{
    const FsToolSupport::ToolRow row{
        QStringLiteral("fs.rename"),
        QStringLiteral("Rename or move a file or directory. Input: path, to."),
        QStringLiteral("file"),
        QStringLiteral("fs.write"),
        QStringLiteral("write"),
        30000,
        false,
    };
    return FsToolSupport::definition(row, FsToolSupport::sourceAndDestSchema(false));
}

ToolResult FsRenameTool::execute(const QJsonObject &arguments, const ToolExecutionContext &context)
{
    QJsonArray changes;
    ToolResult result = FsToolSupport::runFileOp(
        m_fileOperations, arguments, context, FsToolSupport::FileOpPaths::PathAndDest,
        [&](FileOperationsService &operations, const QString &path, const QString &to) {
            // Has to come before the rename, after which the old path no longer leads to the file.
            const AgentFileState before = FsChangeReport::beforeByName(m_changes, context, path);
            FileOpResult done = operations.renamePath(path, to, kSource);
            FsChangeReport::movedBy(m_changes, context, before, done, &changes);
            return done;
        });
    // If the callback didn't run, `changes` is still empty here.
    FsChangeReport::attach(&result, changes);
    return result;
}
