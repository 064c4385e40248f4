/*
 * Describes fs.copy and runs it through runFileOp, whose callback captures the source, copies it
 * and reports the destination as a created file. The callback fills a local list of cards, which
 * is attached to the result once runFileOp has returned.
 */
#include "tools/fs/FsCopyTool.h"

#include "tools/fs/FsChangeReport.h"
#include "tools/fs/FsToolSupport.h"
#include "workspace/FileOperationsService.h"

namespace {
const QString kSource = QStringLiteral("tool");
}

FsCopyTool::FsCopyTool(FileOperationsService *fileOperations, AgentChangeLedger *changes)
    : m_fileOperations(fileOperations)
    , m_changes(changes)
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
    QJsonArray changes;
    ToolResult result = FsToolSupport::runFileOp(
        m_fileOperations, arguments, context, FsToolSupport::FileOpPaths::PathAndDest,
        [&](FileOperationsService &operations, const QString &path, const QString &to) {
            const AgentFileState source = FsChangeReport::beforeByName(m_changes, context, path);
            FileOpResult done = operations.copyPath(path, to, policy, kSource);
            // A failed copy, or a source not captured as an existing file, leaves both the ledger
            // and the card list alone.
            if (done.ok && source.exists) {
                // The destination comes from the operation's result, not from the requested name,
                // because the Unique policy may have chosen another.
                FsChangeReport::created(m_changes, context, done.destAbsolutePath, done.dest);
                // The source's text serves as the new file's text against an empty old one; a
                // source not captured whole is marked large instead of being diffed in part.
                changes.append(FsChangeReport::fileChange(QStringLiteral("created"), done.dest,
                                                          done.destAbsolutePath, QString(),
                                                          FsChangeReport::textOf(source),
                                                          !source.whole));
            }
            return done;
        });
    FsChangeReport::attach(&result, changes);
    return result;
}
