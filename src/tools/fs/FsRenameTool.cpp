#include "tools/fs/FsRenameTool.h"

#include "tools/fs/FsToolSupport.h"
#include "workspace/FileOperationsService.h"

namespace {
const QString kSource = QStringLiteral("tool");
}

FsRenameTool::FsRenameTool(FileOperationsService *fileOperations)
    : m_fileOperations(fileOperations)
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
    return FsToolSupport::runFileOp(
        m_fileOperations, arguments, context, FsToolSupport::FileOpPaths::PathAndDest,
        [&](FileOperationsService &operations, const QString &path, const QString &to) {
            return operations.renamePath(path, to, kSource);
        });
}
