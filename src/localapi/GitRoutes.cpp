#include "localapi/GitRoutes.h"

#include "app/ServiceCore.h"
#include "git/GitParsers.h"
#include "git/GitService.h"
#include "localapi/LocalApiRouteTable.h"
#include "localapi/LocalApiServer.h"
#include "workspace/FileNameBytes.h"
#include "workspace/PathGuard.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace GitRoutes {

namespace {

// POST hands the body over whole; GET builds the arguments with `fromQuery`.
template<typename FromQuery>
QByteArray getOrPost(const QString &tool, const LocalApiRouteContext &context, FromQuery fromQuery)
{
    if (context.request.method == QLatin1String("POST"))
        return LocalApiRouteTable::invokeToolWithBody(tool, context);
    QByteArray refused;
    const QJsonObject arguments = fromQuery(context, &refused);
    if (!refused.isEmpty())
        return refused;
    return LocalApiRouteTable::invokeTool(tool, arguments, context);
}

QByteArray badRequest(const QString &code, const QString &message, const QString &id)
{
    return LocalApiServer::jsonError(400, "Bad Request", code, message, id);
}

// The first word naming a file outside the workspace roots, judged on the canonical path
// of its deepest existing folder (git runs in the root, so relative words start there).
QString outsideWord(const QStringList &words, const WorkspaceService &workspace)
{
    const QString root = workspace.root();
    QList<QString> roots;
    for (const QString &each : workspace.allRoots())
        roots.append(PathGuard::resolveExistingCanonical(each));
    for (const QString &word : words) {
        const QString absolute = QDir::cleanPath(QDir(root).absoluteFilePath(word));
        const QString canonical = PathGuard::resolveExistingCanonical(absolute);
        if (canonical.isEmpty() || !PathGuard::pathInsideAnyRoot(canonical, roots))
            return word;
    }
    return QString();
}

// Verbs whose output shows configured URLs, credentials included.
bool showsRemoteUrls(const QStringList &args)
{
    const QString verb = GitService::gitVerb(args);
    return verb == QLatin1String("config") || verb == QLatin1String("remote")
        || verb == QLatin1String("ls-remote") || verb == QLatin1String("submodule");
}

} // namespace

int runTimeoutMs(const QJsonObject &body)
{
    return std::clamp(body.value(QStringLiteral("timeout_ms")).toInt(30000), 1000, 120000);
}

QByteArray status(const LocalApiRouteContext &context)
{
    return LocalApiRouteTable::invokeTool(QStringLiteral("git.status"), QJsonObject(), context);
}

QByteArray log(const LocalApiRouteContext &context)
{
    return getOrPost(QStringLiteral("git.log"), context, [](const LocalApiRouteContext &route, QByteArray *) {
        const QHash<QString, QString> &query = route.request.query;
        QJsonObject arguments;
        if (query.contains(QStringLiteral("max_count"))) {
            bool ok = false;
            const int count = query.value(QStringLiteral("max_count")).toInt(&ok, 10);
            arguments.insert(QStringLiteral("max_count"), ok ? count : 0);
        }
        if (query.contains(QStringLiteral("range")))
            arguments.insert(QStringLiteral("range"), query.value(QStringLiteral("range")));
        return arguments;
    });
}

QByteArray diff(const LocalApiRouteContext &context)
{
    return getOrPost(QStringLiteral("git.diff"), context, [](const LocalApiRouteContext &route, QByteArray *refused) {
        const QHash<QString, QString> &query = route.request.query;
        QJsonObject arguments;
        if (query.contains(QStringLiteral("path")) || query.contains(QStringLiteral("path_base64")))
            arguments.insert(QStringLiteral("path"), LocalApiRouteTable::queryPath(route, QString(), refused));
        const QString staged = query.value(QStringLiteral("staged"));
        if (staged == QLatin1String("1") || staged == QLatin1String("true"))
            arguments.insert(QStringLiteral("staged"), true);
        return arguments;
    });
}

QByteArray run(const LocalApiRouteContext &context)
{
    const QString &id = context.request.requestId;
    GitService *git = context.core ? context.core->git() : nullptr;
    if (!git) {
        return LocalApiServer::jsonError(500, "Internal Server Error",
                                         QStringLiteral("git_unavailable"),
                                         QStringLiteral("Git service is not available."), id);
    }
    WorkspaceService *workspace = context.core->workspace();
    if (!workspace || !workspace->isOpen()) {
        return LocalApiServer::jsonError(409, "Conflict", QStringLiteral("workspace_required"),
                                         QStringLiteral("Open a workspace first."), id);
    }
    if (!workspace->hasCapability(WorkspaceCapability::Git)) {
        return LocalApiServer::jsonError(503, "Service Unavailable",
                                         QStringLiteral("capability_unavailable"),
                                         QStringLiteral("Workspace does not provide git."), id);
    }
    QJsonObject body;
    const QByteArray invalid = context.parseBody(&body);
    if (!invalid.isEmpty())
        return invalid;

    // Names that are not UTF-8 arrive as their bytes ("args_base64", "stdin_base64").
    QString badKey;
    if (!FileNameBytes::fromTransport(&body, {QStringLiteral("args"), QStringLiteral("stdin")}, &badKey))
        return badRequest(QStringLiteral("invalid_path"), QStringLiteral("%1 is not valid base64").arg(badKey), id);
    QStringList args;
    for (const QJsonValue &arg : body.value(QStringLiteral("args")).toArray()) {
        if (!arg.isString()) {
            return badRequest(QStringLiteral("invalid_input"),
                              QStringLiteral("args must be an array of strings"), id);
        }
        // The system would cut an argument at U+0000 and hand git another name.
        if (arg.toString().contains(QChar(0)))
            return badRequest(QStringLiteral("invalid_path"),
                              QStringLiteral("args must not contain a NUL character"), id);
        args << arg.toString();
    }
    // The service's own policy decides both questions, so the route and the remote runs
    // of the desktop can never disagree about a list.
    if (!GitService::gitArgsAreSafe(args)) {
        return badRequest(QStringLiteral("invalid_git_args"),
                          QStringLiteral("Git arguments are empty or not allowed."), id);
    }
    // Git may read any file a path or a file option names; only the workspace's are its to read.
    if (!outsideWord(GitService::gitArgsReadPaths(args), *workspace).isEmpty()) {
        return LocalApiServer::jsonError(403, "Forbidden", QStringLiteral("path_outside_workspace"),
                                         QStringLiteral("Path escapes the workspace root"), id);
    }
    const QString permission = GitService::gitArgsAreReadOnly(args) ? QStringLiteral("git.read")
                                                                    : QStringLiteral("git.write");
    const PermissionCheck check = context.checkPermission(permission);
    if (!check.allowed)
        return LocalApiRouteTable::permissionRefused(permission, check, id);

    // Git's group is killed once the caller hangs up.
    const auto cancel = context.cancel;
    const GitRunResult result = git->runExact(
        args, body.value(QStringLiteral("stdin")).toString(), runTimeoutMs(body),
        cancel ? std::function<bool()>([cancel] { return cancel->isCancelled(); })
               : std::function<bool()>());
    // Messages may quote a remote's URL; the output of the verbs that list them does too.
    // Output as git wrote it: a name that is not UTF-8 goes out with its bytes beside it.
    const QString written = FileNameBytes::decode(result.outBytes);
    const QString out = showsRemoteUrls(args) ? GitParsers::withoutUrlCredentials(written)
                                              : written;
    const QJsonObject answer {
        {QStringLiteral("ok"), result.ok},
        {QStringLiteral("exit_code"), result.exitCode},
        {QStringLiteral("stdout"), out},
        {QStringLiteral("stderr"), GitParsers::withoutUrlCredentials(result.err)},
    };
    return LocalApiRouteTable::jsonResponse(200, "OK", answer, id);
}

} // namespace GitRoutes
