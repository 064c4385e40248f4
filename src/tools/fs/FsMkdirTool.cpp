/*
 * Offers directory creation as a tool: definition describes the call and its one required
 * argument, and execute hands the arguments to FsToolSupport::runFileOp together with a callback
 * that makes the single createDirectory call.
 */
#include "tools/fs/FsMkdirTool.h"

#include "tools/ToolJsonSchema.h"
#include "tools/fs/FsToolSupport.h"
#include "workspace/FileOperationsService.h"

namespace {
// Goes with the createDirectory call as its source argument, marking the request as coming from a
// tool.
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
    // FileOpPaths::Path selects the single-path form, so the callback leaves its second path
    // parameter unnamed and unused.
    return FsToolSupport::runFileOp(
        m_fileOperations, arguments, context, FsToolSupport::FileOpPaths::Path,
        [&](FileOperationsService &operations, const QString &path, const QString &) {
            return operations.createDirectory(path, kSource);
        });
}
