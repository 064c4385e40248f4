#include "git/GitLogTool.h"

#include "git/GitService.h"
#include "git/GitToolSupport.h"
#include "tools/ToolJsonSchema.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kDefaultCount = 20;

// Whole numbers only, held to 1..100; anything else is the default.
int commitCount(const QJsonValue &value)
{
    if (!value.isDouble())
        return kDefaultCount;
    const double d = value.toDouble();
    if (!std::isfinite(d) || std::floor(d) != d)
        return kDefaultCount;
    return int(std::clamp(d, 1.0, 100.0));
}

} // namespace

GitLogTool::GitLogTool(GitService *gitService)
    : m_git(gitService)
{
}

ToolDefinition GitLogTool::definition() const
{
    using namespace ToolJsonSchema;
    return GitToolSupport::definition(
        QStringLiteral("git.log"),
        QStringLiteral("Show recent Git commits. Optional input: max_count, range."),
        QStringLiteral("git.read"), QStringLiteral("read"), 30000,
        objectSchema(QJsonObject {{QStringLiteral("max_count"),
                                   integerProp(QStringLiteral("Number of commits"), 1, 100, true)},
                                  {QStringLiteral("range"),
                                   stringProp(QStringLiteral("Optional git log range"))}},
                     {}, true));
}

ToolResult GitLogTool::execute(const QJsonObject &arguments, const ToolExecutionContext &context)
{
    ToolResult early;
    if (GitToolSupport::endsOnEntry(m_git, context, &early))
        return early;
    QStringList args {
        QStringLiteral("log"),
        QStringLiteral("-%1").arg(commitCount(arguments.value(QStringLiteral("max_count")))),
        QStringLiteral("--format=%H%x09%h%x09%s%x09%an%x09%ar")};
    const QString range = arguments.value(QStringLiteral("range")).toString().trimmed();
    // A range is always a revision, never an option such as "--output=".
    if (!range.isEmpty())
        args << QStringLiteral("--end-of-options") << range;
    return GitToolSupport::readAnswer(m_git, args, QStringLiteral("log"));
}
