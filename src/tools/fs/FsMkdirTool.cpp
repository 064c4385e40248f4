#include "tools/fs/FsMkdirTool.h"

#include "tools/ToolJsonSchema.h"
#include "tools/fs/FsToolSupport.h"
#include "workspace/FileOperationsService.h"

namespace {
const QString kSource = QStringLiteral("tool");
}

FsMkdirTool::FsMkdirTool(FileOperationsService *fileOperations)
    : m_fileOperations(fileOperations)
{
}

FsMkdirTool::~FsMkdirTool() = default;

ToolDefinition FsMkdirTool::definition() const
{
    const FsToolSupport::ToolRow row{
        QStringLiteral("fs.mkdir"),
        QStringLiteral("Create a directory inside the workspace (mkdir -p)."),
        QStringLiteral("workspace"),
        QStringLiteral("fs.write"),
        QStringLiteral("write"),
        15000,
        false,
    };
    const QJsonObject properties{
        {QStringLiteral("path"), ToolJsonSchema::stringProp(QStringLiteral("Directory path to create"))},
    };
    return FsToolSupport::definition(
        row, ToolJsonSchema::objectSchema(properties, {QStringLiteral("path")}, true));
}

ToolResult FsMkdirTool::execute(const QJsonObject &arguments, const ToolExecutionContext &context)
{
    ToolResult aborted;
    if (toolShouldAbort(context, &aborted))
        return aborted;
    const QString path = FsToolSupport::requiredPath(arguments, QStringLiteral("path"));
    if (path.isEmpty())
        return FsToolSupport::failPathRequired();
    if (!m_fileOperations)
        return FsToolSupport::failFileOperationsMissing();
    return FsToolSupport::fromFileOp(m_fileOperations->createDirectory(path, kSource));
}
