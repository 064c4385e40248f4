#pragma once

#include <QString>
#include <QStringList>

// What the walks over a workspace's files share, whichever route they take (the search
// walk, rg, fs.glob). Any thread.
namespace WalkDefaults {

// Folder names no walk enters, in a fixed order (the rg exclusion globs follow it).
QStringList skipDirectoryNames();

} // namespace WalkDefaults

// The rg executable: beside our own program, else on PATH, else the per-user install
// location. Looked up once per process; an empty answer (none found) is kept as well.
QString findRipgrepBinary();

// "!**/<name>/**" for each skip folder name, in order: keeps rg out of those folders.
QStringList ripgrepDefaultExcludeGlobs();
