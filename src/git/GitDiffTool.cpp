#include "git/GitDiffTool.h"

#include "git/GitService.h"
#include "git/GitToolSupport.h"
#include "tools/ToolJsonSchema.h"

GitDiffTool::GitDiffTool(GitService *gitService)
    : m_git(gitService)
{
}

ToolDefinition GitDiffTool::definition() const
{
    using namespace ToolJsonSchema;
    return GitToolSupport::definition(
        QStringLiteral("git.diff"),
        QStringLiteral("Show a Git diff. Optional input: path, staged."),
        QStringLiteral("git.read"), QStringLiteral("read"), 30000,
        objectSchema(
            QJsonObject {{QStringLiteral("path"), stringProp(QStringLiteral("Optional file path"))},
                         {QStringLiteral("staged"),
                          booleanProp(QStringLiteral("If true, show staged diff"))}},
            {}, true));
}

ToolResult GitDiffTool::execute(const QJsonObject &arguments, const ToolExecutionContext &context)
{
    ToolResult early;
    if (GitToolSupport::endsOnEntry(m_git, context, &early))
        return early;
    QStringList args {QStringLiteral("diff"), QStringLiteral("--no-color"),
                      QStringLiteral("--no-ext-diff")};
    const QJsonValue staged = arguments.value(QStringLiteral("staged"));
    if (staged.isBool() && staged.toBool())
        args << QStringLiteral("--cached");
    const QString path = arguments.value(QStringLiteral("path")).toString();
    if (!path.isEmpty())
        args << QStringLiteral("--") << path;
    return GitToolSupport::readAnswer(m_git, args, QStringLiteral("diff"));
}
