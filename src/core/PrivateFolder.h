#pragma once

#include <QString>

// Folders the program makes for its own data (settings, tokens, secrets, conversations,
// logs, traces, terminal output, a workspace's ".vorlix" folders): every missing folder of
// the path, parents included, is made for the owner alone (0700) whatever the umask. A
// folder that already exists is left as it is. Any thread.
namespace PrivateFolder {

// True when the folder exists afterwards.
bool make(const QString &path);

// A folder only this user may enter, by its last component: made 0700 when missing; one that
// exists must be a real folder of this user (no link) and is narrowed to exactly 0700. True
// when it is such a folder afterwards. Parents are not made.
bool own(const QString &path);

// The program's own folder for sockets and run-time files of this user: "vorlix" in
// XDG_RUNTIME_DIR, or "vorlix-<uid>" in the temporary folder when that is not set. Made
// 0700 when missing; one that exists must be a real folder of this user (no link) and is
// narrowed to 0700. Empty when no such folder can be had.
QString runtime();

} // namespace PrivateFolder
