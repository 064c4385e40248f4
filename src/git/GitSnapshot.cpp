/*
 * Turns the repository state into JSON objects with fixed key names. The snapshot's conversion is
 * the outer one: it passes its file and commit lists through one template, which calls the
 * conversion of each element, so an entry has the same shape in whichever list it appears. The
 * conversions are const and build new objects, leaving the source as it was.
 */
#include "git/GitSnapshot.h"

#include <QJsonArray>

namespace {

// An empty list gives an empty array, so its key is still present in the result.
template<typename T>
QJsonArray toArray(const QList<T> &items)
{
    QJsonArray out;
    for (const T &item : items)
        out.append(item.toJson());
    return out;
}

} // namespace

// Each status becomes a one-character string; an unset one is a single space, not an empty string.
// fromPath and hasFromPath are not written.
QJsonObject GitFileEntry::toJson() const
{
    return QJsonObject{
        {QStringLiteral("path"), path},
        {QStringLiteral("absolute_path"), absolutePath},
        {QStringLiteral("index"), QString(indexStatus)},
        {QStringLiteral("worktree"), QString(worktreeStatus)},
        {QStringLiteral("untracked"), untracked},
        {QStringLiteral("conflict"), conflict},
    };
}

QJsonObject GitCommitInfo::toJson() const
{
    return QJsonObject{
        {QStringLiteral("hash"), hash},
        {QStringLiteral("short"), shortHash},
        {QStringLiteral("subject"), subject},
        {QStringLiteral("author"), author},
        {QStringLiteral("when"), when},
    };
}

// The arrays carry the entries held, not the full counts: with 900 files listed by git and 300
// kept, "staged" has 300 elements.
QJsonObject GitSnapshot::toJson() const
{
    return QJsonObject{
        {QStringLiteral("workspace_open"), workspaceOpen},
        {QStringLiteral("git_available"), gitAvailable},
        {QStringLiteral("is_repo"), isRepo},
        {QStringLiteral("branch"), branch},
        {QStringLiteral("upstream"), upstream},
        {QStringLiteral("remote"), remote},
        {QStringLiteral("remote_url"), remoteUrl},
        {QStringLiteral("ahead"), ahead},
        {QStringLiteral("behind"), behind},
        {QStringLiteral("local_branches"), QJsonArray::fromStringList(localBranches)},
        {QStringLiteral("remote_branches"), QJsonArray::fromStringList(remoteBranches)},
        {QStringLiteral("staged"), toArray(staged)},
        {QStringLiteral("unstaged"), toArray(unstaged)},
        {QStringLiteral("untracked"), toArray(untracked)},
        {QStringLiteral("conflicts"), toArray(conflicts)},
        {QStringLiteral("incoming"), toArray(incoming)},
        {QStringLiteral("outgoing"), toArray(outgoing)},
        {QStringLiteral("recent"), toArray(recent)},
        {QStringLiteral("last_error"), lastError},
    };
}
