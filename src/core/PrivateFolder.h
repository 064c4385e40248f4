#pragma once

#include <QString>

// Folders the program makes for its own data (settings, tokens, secrets, conversations,
// logs, traces, terminal output, a workspace's ".vorlix" folders): every missing folder of
// the path, parents included, is made for the owner alone (0700) whatever the umask. A
// folder that already exists is left as it is. Any thread.
namespace PrivateFolder {

// True when the folder exists afterwards.
bool make(const QString &path);

} // namespace PrivateFolder
