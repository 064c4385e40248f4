/*
 * Moves a file or folder through FileOperationsService and gathers change entries for the result.
 * The callback given to runFileOp takes the state before the move, moves, then passes that state
 * and the outcome to FsChangeReport; execute attaches the entries last.
 */
#include "tools/fs/FsMoveTool.h"

#include "tools/fs/FsChangeReport.h"
#include "tools/fs/FsToolSupport.h"
#include "workspace/FileOperationsService.h"

namespace {
const QString kSource = QStringLiteral("tool");
}

FsMoveTool::FsMoveTool(FileOperationsService *fileOperations, AgentChangeLedger *changes)
    : m_fileOperations(fileOperations)
    , m_changes(changes)
{
}

FsMoveTool::~FsMoveTool() = default;

ToolDefinition FsMoveTool::definition() const
{
    const FsToolSupport::ToolRow row{
        QStringLiteral("fs.move"),
        QStringLiteral("Move a file or directory. Input: path, to. Optional unique=true."),
        QStringLiteral("file"),
        QStringLiteral("fs.write"),
        QStringLiteral("write"),
        30000,
        false,
    };
    return FsToolSupport::definition(row, FsToolSupport::sourceAndDestSchema(true));
}

ToolResult FsMoveTool::execute(const QJsonObject &arguments, const ToolExecutionContext &context)
{
    // With unique=true the policy is Unique; otherwise it is Fail.
    const FileOperationsService::ConflictPolicy policy
        = FsToolSupport::booleanFlag(arguments, QStringLiteral("unique"))
              ? FileOperationsService::Unique
              : FileOperationsService::Fail;
    // Lives outside the callback, which fills it by reference; it stays empty if the callback
    // never runs.
    QJsonArray changes;
    ToolResult result = FsToolSupport::runFileOp(
        m_fileOperations, arguments, context, FsToolSupport::FileOpPaths::PathAndDest,
        [&](FileOperationsService &operations, const QString &path, const QString &to) {
            // Must precede movePath: after a successful move the old path no longer names the
            // entry.
            const AgentFileState before = FsChangeReport::beforeByName(m_changes, context, path);
            FileOpResult done = operations.movePath(path, to, policy, kSource);
            FsChangeReport::movedBy(m_changes, context, before, done, &changes);
            return done;
        });
    FsChangeReport::attach(&result, changes);
    return result;
}
