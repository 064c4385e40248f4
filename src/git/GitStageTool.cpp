/*
 * Implements the "git.stage" tool, which stages either all changes or a list of given paths. A
 * call goes through the shared entry check, hands one operation to the git service with
 * awaitOperation, and lets writeAnswer turn the outcome into the tool's result.
 */
#include "git/GitStageTool.h"

#include "git/GitService.h"
#include "tools/ToolJsonSchema.h"

#include <QJsonArray>

GitStageTool::GitStageTool(GitService *gitService, int outcomeWaitMs)
    : m_git(gitService)
    , m_waitMs(outcomeWaitMs)
{
}

ToolDefinition GitStageTool::definition() const
{
    using namespace ToolJsonSchema;
    // The 30000 ms leave room for a 20000 ms outcome wait followed by the 5000 ms refresh that
    // writeAnswer asks for.
    return GitToolSupport::definition(
        QStringLiteral("git.stage"),
        QStringLiteral(
            "Stage files for commit. Input: paths (array of relative paths) or all=true."),
        QStringLiteral("git.write"), QStringLiteral("write"), 30000,
        objectSchema(
            QJsonObject {{QStringLiteral("paths"),
                          arrayProp(stringProp(QStringLiteral("Relative path")),
                                    QStringLiteral("Relative paths to stage"))},
                         {QStringLiteral("all"), booleanProp(QStringLiteral("Stage all changes"))}},
            {}, true));
}

ToolResult GitStageTool::execute(const QJsonObject &arguments, const ToolExecutionContext &context)
{
    ToolResult early;
    if (GitToolSupport::endsOnEntry(m_git, context, &early))
        return early;
    const QJsonValue all = arguments.value(QStringLiteral("all"));
    // Only a JSON true counts: the string "true" or the number 1 falls through to the paths. When
    // it is true, any paths given are ignored.
    if (all.isBool() && all.toBool()) {
        const auto outcome = GitToolSupport::awaitOperation(
            m_git, m_waitMs,
            [](GitService *git, const GitService::Reported &reported) { git->stageAll(reported); });
        // The empty key means that a pending answer carries no "done" flag.
        return GitToolSupport::writeAnswer(m_git, outcome, QString(), [] {
            return QJsonObject {{QStringLiteral("ok"), true},
                                {QStringLiteral("staged"), QStringLiteral("all")}};
        });
    }
    QStringList paths;
    // A missing or non-array value reads as an empty array, and an item that is not a string as an
    // empty string, which is dropped below: [3, "a.txt"] stages a.txt alone.
    for (const QJsonValue &item : arguments.value(QStringLiteral("paths")).toArray()) {
        // As given: blanks are bytes of a name; blanks alone are no path.
        const QString path = item.toString();
        if (!path.trimmed().isEmpty())
            paths << path;
    }
    // Refused before the service is involved, so an empty request starts no operation.
    if (paths.isEmpty())
        return ToolResult::fail(400, QStringLiteral("invalid_input"),
                                QStringLiteral("Provide paths[] or all=true"));
    const auto outcome = GitToolSupport::awaitOperation(
        m_git, m_waitMs, [paths](GitService *git, const GitService::Reported &reported) {
            git->stage(paths, reported);
        });
    return GitToolSupport::writeAnswer(m_git, outcome, QString(), [paths] {
        return QJsonObject {{QStringLiteral("ok"), true},
                            {QStringLiteral("staged"), QJsonArray::fromStringList(paths)}};
    });
}
