#pragma once

#include <QString>
#include <QStringList>

// Locating and configuring the rg child program. Any thread.

// The rg executable: beside our own program, else on PATH, else the per-user install
// location. Looked up once per process; an empty answer (none found) is kept as well.
QString findRipgrepBinary();

// "!**/<name>/**" for each skip folder name, in order: keeps rg out of those folders.
QStringList ripgrepDefaultExcludeGlobs();
