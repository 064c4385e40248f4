#include "tools/fs/FsCopyTool.h"

#include "tools/fs/FsToolSupport.h"
#include "workspace/FileOperationsService.h"

namespace {
const QString kSource = QStringLiteral("tool");
}

FsCopyTool::FsCopyTool(FileOperationsService *fileOperations)
    : m_fileOperations(fileOperations)
{
}

FsCopyTool::~FsCopyTool() = default;

ToolDefinition FsCopyTool::definition() const
{
    const FsToolSupport::ToolRow row{
        QStringLiteral("fs.copy"),
        QStringLiteral("Copy a file or directory. Input: path, to. Optional unique=true."),
        QStringLiteral("file"),
        QStringLiteral("fs.write"),
        QStringLiteral("write"),
        60000,
        false,
    };
    return FsToolSupport::definition(row, FsToolSupport::sourceAndDestSchema(true));
}

ToolResult FsCopyTool::execute(const QJsonObject &arguments, const ToolExecutionContext &context)
{
    const FileOperationsService::ConflictPolicy policy
        = FsToolSupport::booleanFlag(arguments, QStringLiteral("unique"))
              ? FileOperationsService::Unique
              : FileOperationsService::Fail;
    return FsToolSupport::runFileOp(
        m_fileOperations, arguments, context, FsToolSupport::FileOpPaths::PathAndDest,
        [&](FileOperationsService &operations, const QString &path, const QString &to) {
            return operations.copyPath(path, to, policy, kSource);
        });
}
