/*
 * Holds the table of known permission ids and answers from it which ids exist, while the default
 * decisions are a separate short list of ids that need no question.
 */
#include "agent/PermissionCatalog.h"

namespace {

// This order is also the order of PermissionEngine::snapshot. An id added here starts as Ask
// unless defaultDecision names it too.
const char *const kIds[] = {
    "fs.read",           "fs.write",         "fs.delete",         "terminal.execute",
    "terminal.session",  "git.read",         "git.write",         "git.push",
    "network.access",    "package.install",  "process.execute",   "localapi.public_status",
    "agent.ask_question", "agent.switch_mode", "agent.plan_confirm",
};

} // namespace

QStringList PermissionCatalog::allPermissionIds()
{
    QStringList ids;
    for (const char *id : kIds)
        ids << QString::fromLatin1(id);
    return ids;
}

bool PermissionCatalog::contains(const QString &id)
{
    for (const char *known : kIds) {
        if (id == QLatin1String(known))
            return true;
    }
    return false;
}

PermissionCatalog::Decision PermissionCatalog::defaultDecision(const QString &id)
{
    if (id == QLatin1String("fs.read") || id == QLatin1String("git.read")
        || id == QLatin1String("localapi.public_status"))
        return Allow;
    return Ask;
}

QString PermissionCatalog::decisionToString(Decision decision)
{
    switch (decision) {
    case Allow:
        return QStringLiteral("allow");
    case Deny:
        return QStringLiteral("deny");
    // Ask and a value outside the enum both read "ask", so an odd value does not come out as
    // "allow".
    default:
        return QStringLiteral("ask");
    }
}
