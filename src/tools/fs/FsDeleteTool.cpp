#include "tools/fs/FsDeleteTool.h"

#include "tools/ToolJsonSchema.h"
#include "tools/fs/FsToolSupport.h"
#include "workspace/FileOperationsService.h"

namespace {
const QString kSource = QStringLiteral("tool");
}

FsDeleteTool::FsDeleteTool(FileOperationsService *fileOperations)
    : m_fileOperations(fileOperations)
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
    return FsToolSupport::definition(
        row, ToolJsonSchema::objectSchema(properties, {QStringLiteral("path")}, true));
}

ToolResult FsDeleteTool::execute(const QJsonObject &arguments, const ToolExecutionContext &context)
{
    const bool permanent = FsToolSupport::booleanFlag(arguments, QStringLiteral("permanent"));
    return FsToolSupport::runFileOp(
        m_fileOperations, arguments, context, FsToolSupport::FileOpPaths::Path,
        [&](FileOperationsService &operations, const QString &path, const QString &) {
            return operations.removePath(path, permanent, kSource);
        });
}
