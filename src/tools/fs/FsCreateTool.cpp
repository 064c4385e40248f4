/*
 * Describes fs.create and runs it through runFileOp, reporting a successful creation to the ledger
 * and as a card in the result. The callback gathers the card in a local list that is attached
 * after runFileOp returns.
 */
#include "tools/fs/FsCreateTool.h"

#include "tools/ToolJsonSchema.h"
#include "tools/fs/FsChangeReport.h"
#include "tools/fs/FsToolSupport.h"
#include "workspace/FileOperationsService.h"

namespace {
const QString kSource = QStringLiteral("tool");
}

FsCreateTool::FsCreateTool(FileOperationsService *fileOperations, AgentChangeLedger *changes)
    : m_fileOperations(fileOperations)
    , m_changes(changes)
{
}

FsCreateTool::~FsCreateTool() = default;

ToolDefinition FsCreateTool::definition() const
{
    const FsToolSupport::ToolRow row{
        QStringLiteral("fs.create"),
        QStringLiteral("Create an empty file inside the workspace."),
        QStringLiteral("file"),
        QStringLiteral("fs.write"),
        QStringLiteral("write"),
        15000,
        false,
    };
    const QJsonObject properties{
        {QStringLiteral("path"), ToolJsonSchema::stringProp(QStringLiteral("File path to create"))},
    };
    return FsToolSupport::definition(
        row, ToolJsonSchema::objectSchema(properties, {QStringLiteral("path")}, true));
}

ToolResult FsCreateTool::execute(const QJsonObject &arguments, const ToolExecutionContext &context)
{
    QJsonArray changes;
    // The operation takes a single path, so the callback leaves its destination parameter unnamed.
    ToolResult result = FsToolSupport::runFileOp(
        m_fileOperations, arguments, context, FsToolSupport::FileOpPaths::Path,
        [&](FileOperationsService &operations, const QString &path, const QString &) {
            FileOpResult done = operations.createFile(path, kSource);
            // No earlier state is captured here that could show whether the call records, so
            // recording() is asked directly; without it, calls started by the user would get a
            // card too.
            if (done.ok && FsChangeReport::recording(m_changes, context)) {
                FsChangeReport::created(m_changes, context, done.absolutePath, done.path);
                // The new file is empty, so both texts are empty and the card mainly tells which
                // file appeared.
                changes.append(FsChangeReport::fileChange(QStringLiteral("created"), done.path,
                                                          done.absolutePath, QString(),
                                                          QString()));
            }
            return done;
        });
    FsChangeReport::attach(&result, changes);
    return result;
}
