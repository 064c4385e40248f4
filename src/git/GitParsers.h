#pragma once

#include "git/GitSnapshot.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Readers of git's output, pure so they can run on recorded bytes.
namespace GitParsers {

inline constexpr int kMaxStaged = 400;
inline constexpr int kMaxUnstaged = 400;
inline constexpr int kMaxUntracked = 250;

// NUL-separated "status --porcelain=v1 -z -b" output; paths resolve against `root`.
void parseStatus(const QByteArray &out, const QString &root, GitSnapshot *snapshot);
void parseBranchHeader(const QString &line, GitSnapshot *snapshot);
// "branch -a --format=%(refname)" output.
void parseBranchList(const QString &out, GitSnapshot *snapshot);
// "log --format=%H%x09%h%x09%s%x09%an%x09%ar" output.
QList<GitCommitInfo> parseCommitLog(const QString &out);

QString remoteNameFromUpstream(const QString &upstream);
QString localNameFromRemoteBranch(const QString &name);

// A remote URL without its user information: "scheme://user:pass@host/..." loses
// everything up to the last "@" of its authority, "user@host:path" loses "user@".
QString withoutUserInfo(const QString &url);
// Free text (git's messages) with every "scheme://userinfo@" reduced to "scheme://".
QString withoutUrlCredentials(const QString &text);

} // namespace GitParsers
