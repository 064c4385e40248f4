/*
 * Describes fs.delete and runs it through runFileOp, keeping the file's last state so the deletion
 * can be recorded afterwards. The callback captures, removes and reports in that order, and its
 * card is attached to the result at the end.
 */
#include "tools/fs/FsDeleteTool.h"

#include "tools/ToolJsonSchema.h"
#include "tools/fs/FsChangeReport.h"
#include "tools/fs/FsToolSupport.h"
#include "workspace/FileOperationsService.h"

namespace {
const QString kSource = QStringLiteral("tool");
}

FsDeleteTool::FsDeleteTool(FileOperationsService *fileOperations, AgentChangeLedger *changes)
    : m_fileOperations(fileOperations)
    , m_changes(changes)
{
}

FsDeleteTool::~FsDeleteTool() = default;

ToolDefinition FsDeleteTool::definition() const
{
    const FsToolSupport::ToolRow row{
        QStringLiteral("fs.delete"),
        QStringLiteral("Delete a file or directory. Moves to Recycle Bin unless permanent=true."),
        QStringLiteral("file"),
        QStringLiteral("fs.delete"),
        QStringLiteral("delete"),
        30000,
        false,
    };
    const QJsonObject properties{
        {QStringLiteral("path"), ToolJsonSchema::stringProp(QStringLiteral("Path to delete"))},
        {QStringLiteral("permanent"),
         ToolJsonSchema::booleanProp(QStringLiteral("If true, skip Recycle Bin"))},
    };
    // Only "path" is required; "permanent" may be left out.
    return FsToolSupport::definition(
        row, ToolJsonSchema::objectSchema(properties, {QStringLiteral("path")}, true));
}

ToolResult FsDeleteTool::execute(const QJsonObject &arguments, const ToolExecutionContext &context)
{
    const bool permanent = FsToolSupport::booleanFlag(arguments, QStringLiteral("permanent"));
    QJsonArray changes;
    ToolResult result = FsToolSupport::runFileOp(
        m_fileOperations, arguments, context, FsToolSupport::FileOpPaths::Path,
        [&](FileOperationsService &operations, const QString &path, const QString &) {
            // This must come before removePath: afterwards there is nothing left at the path to
            // capture.
            const AgentFileState before = FsChangeReport::beforeByName(m_changes, context, path);
            FileOpResult done = operations.removePath(path, permanent, kSource);
            if (done.ok && before.exists) {
                // The permanent flag is not passed on, so a recycled file and one removed for good
                // are reported alike.
                FsChangeReport::deleted(m_changes, context, before);
                // The place comes from the captured state, and the texts stay empty because a
                // "deleted" card holds no diff.
                changes.append(FsChangeReport::fileChange(QStringLiteral("deleted"), before.path,
                                                          before.absolutePath, QString(),
                                                          QString()));
            }
            return done;
        });
    FsChangeReport::attach(&result, changes);
    return result;
}
