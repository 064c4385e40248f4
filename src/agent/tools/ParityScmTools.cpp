// The source-control tools of the parity family: connect request, branch switch, blame.

#include "agent/tools/ParityToolsInternal.h"
#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "git/GitService.h"
#include "tools/ToolResult.h"
#include "workspace/WorkspaceService.h"

#include <QDir>

namespace ParityTools {

namespace {

// Gives the agent three source-control actions that differ in how far they wait. Connecting a
// provider only publishes an event on the bus, and a branch switch is only handed to the git
// service's thread, so both answer 202, accepted but not finished. Blame runs git within the call
// and returns its output. Each tool first checks the service it borrows and answers 500 when that
// is missing, then the two git tools check their text argument.
ToolResult noGit()
{
    return ToolResult::fail(500, QStringLiteral("unavailable"), QStringLiteral("Git service missing"));
}

// `primary` when it is a string, else `fallback` as a string; trimmed.
QString textArg(const QJsonObject &arguments, const char *primary, const char *fallback)
{
    // The fallback is for a primary that is missing or not a string. An empty `branch` stays empty
    // and is refused by the caller, even when `name` is set.
    const QJsonValue value = arguments.value(QLatin1String(primary));
    return (value.isString() ? value.toString() : stringArg(arguments, fallback)).trimmed();
}

class ConnectScmTool : public ITool
{
public:
    explicit ConnectScmTool(EventBus *bus) : m_bus(bus) {}

    ToolDefinition definition() const override
    {
        return simpleDef(QStringLiteral("ConnectScm"),
                         QStringLiteral("Request connecting a source-control provider (e.g. GitHub)."),
                         QStringLiteral("scm"), {}, {}, 30000, false);
    }

    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &) override
    {
        if (!m_bus)
            return ToolResult::fail(500, QStringLiteral("unavailable"),
                                    QStringLiteral("Event bus missing"));
        // The whole argument object becomes the event's payload, so whoever listens sees what the
        // agent sent. Connecting is left to the listeners; this call does not wait for them.
        const BusEvent event = m_bus->publish(QLatin1String(EventTypes::ScmConnectRequested),
                                              QString(), arguments);
        // `seq` is the number of the published event, by which the caller can tell this request
        // from others. `accepted` says only that the event was published.
        QJsonObject data{{QStringLiteral("seq"), event.seq}, {QStringLiteral("accepted"), true}};
        // Echoed back as it came, whatever its JSON type, and left out when the caller did not
        // send it.
        if (arguments.contains(QLatin1String("github_repo")))
            data.insert(QStringLiteral("github_repo"), arguments.value(QLatin1String("github_repo")));
        return ToolResult::success(data, 202);
    }

private:
    EventBus *m_bus = nullptr;
};

class SetActiveBranchTool : public ITool
{
public:
    explicit SetActiveBranchTool(GitService *git) : m_git(git) {}

    ToolDefinition definition() const override
    {
        return simpleDef(QStringLiteral("SetActiveBranch"), QStringLiteral("Check out a git branch."),
                         QStringLiteral("git"), {QStringLiteral("git.write")}, {}, 30000, false);
    }

    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override
    {
        if (!m_git)
            return noGit();
        const QString branch = textArg(arguments, "branch", "name");
        if (branch.isEmpty())
            return ToolResult::fail(400, QStringLiteral("invalid_input"),
                                    QStringLiteral("branch is required"));
        // The job queue lives on the service's thread; a dropped hop queues nothing.
        GitService *git = m_git;
        // The lambda captures copies of the service pointer and the branch name, not `this` or
        // references, so it does not depend on the tool or on this call's locals. Its `true` only
        // reports that checkout was called, which lets an empty optional stand for a hop that
        // never ran.
        const std::optional<bool> queued
            = hop<bool>(git, context, [git, branch] { git->checkout(branch); return true; });
        if (!queued)
            return ToolResult::fail(500, QStringLiteral("git_unavailable"),
                                    QStringLiteral("Git service did not respond"));
        // 202 because the checkout may still be waiting or may fail later; its outcome is not part
        // of this answer.
        return ToolResult::success(
            {{QStringLiteral("branch"), branch}, {QStringLiteral("accepted"), true}}, 202);
    }

private:
    GitService *m_git = nullptr;
};

class BlameByFilePathTool : public ITool
{
public:
    BlameByFilePathTool(GitService *git, WorkspaceService *workspace)
        : m_git(git)
        , m_workspace(workspace)
    {
    }

    ToolDefinition definition() const override
    {
        return simpleDef(QStringLiteral("BlameByFilePath"),
                         QStringLiteral("Run git blame for a file path."), QStringLiteral("git"),
                         {QStringLiteral("git.read")}, {}, 30000, true);
    }

    ToolResult execute(const QJsonObject &arguments, const ToolExecutionContext &context) override
    {
        if (!m_git)
            return noGit();
        const QString path = textArg(arguments, "path", "file_path");
        // An empty path is stopped here, before the workspace or git is asked about it.
        if (path.isEmpty())
            return ToolResult::fail(400, QStringLiteral("invalid_input"),
                                    QStringLiteral("path is required"));

        // git could read any file it is pointed at; only files of the workspace are blamed.
        QString relative = path;
        if (m_workspace && m_workspace->isOpen()) {
            // resolvePath turns the caller's spelling into a path relative to the root, and that
            // form is what git gets.
            const PathResolveResult resolved = m_workspace->resolvePath(path);
            if (!resolved.ok && resolved.errorCode == QLatin1String("path_outside_workspace"))
                return ToolResult::fail(403, resolved.errorCode, resolved.errorMessage);
            if (resolved.ok) {
                // Extra folders and admitted outside paths are not in the root's repository.
                relative = resolved.relativePath;
                // A path can resolve well and still be refused here: "src/a.cpp" goes on, while
                // "@lib/a.cpp" and an absolute path get a 403.
                if (relative.startsWith(QLatin1Char('@')) || QDir::isAbsolutePath(relative))
                    return ToolResult::fail(403, QStringLiteral("path_outside_workspace"),
                                            QStringLiteral("Path escapes the workspace root"));
            }
        }

        // The "--" ends git's options, so a file whose name starts with a dash is read as a path.
        // The callback lets a cancelled call stop git early; it may hold the context by reference
        // because the result is waited for here.
        const GitRunResult run = m_git->runExact(
            {QStringLiteral("blame"), QStringLiteral("--"), relative}, QString(), 30000,
            [&context] { return context.isCancelled(); });
        ToolResult aborted;
        // Both tests are needed: `stopped` says that the run was cut short, and toolShouldAbort
        // whether the call itself should end, filling in the answer. A run stopped for another
        // reason goes on to the check below.
        if (run.stopped && toolShouldAbort(context, &aborted))
            return aborted;
        // Git's own error text is passed on when there is any, as it usually names the cause, such
        // as a file that is not tracked.
        if (!run.ok)
            return ToolResult::fail(400, QStringLiteral("git_blame_failed"),
                                    run.err.isEmpty() ? QStringLiteral("git blame failed") : run.err);
        // `path` repeats the caller's trimmed argument, not the resolved form given to git, so the
        // answer can be matched to the request.
        return ToolResult::success({{QStringLiteral("path"), path},
                                    {QStringLiteral("stdout"), run.out},
                                    {QStringLiteral("stderr"), run.err},
                                    {QStringLiteral("exit_code"), run.exitCode}});
    }

private:
    GitService *m_git = nullptr;
    // May be null or have no folder open; resolvePath is called only after both have been ruled
    // out.
    WorkspaceService *m_workspace = nullptr;
};

} // namespace

std::unique_ptr<ITool> makeConnectScmTool(const AgentToolDeps &deps)
{
    // Like the two factories below, this passes on borrowed pointers, so the services must outlive
    // the tools made here.
    return std::make_unique<ConnectScmTool>(deps.eventBus);
}

std::unique_ptr<ITool> makeSetActiveBranchTool(const AgentToolDeps &deps)
{
    return std::make_unique<SetActiveBranchTool>(deps.gitService);
}

std::unique_ptr<ITool> makeBlameByFilePathTool(const AgentToolDeps &deps)
{
    return std::make_unique<BlameByFilePathTool>(deps.gitService, deps.workspace);
}

} // namespace ParityTools
