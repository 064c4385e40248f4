#pragma once

#include <QString>
#include <QStringList>

class IFileBackend;

// One workspace directory as a bounded, indented text tree for the model: walked through
// the file backend within a time budget and fixed caps, dot-entries and the caller's globs
// left out, shallower forms and a cut when the text would be too long, and notes on what
// was left out. Reads only; runs on the calling thread; keeps nothing between calls.
namespace AgentLs {

struct Options
{
    QStringList ignoreGlobs;
    int timeBudgetMs = 5000; // below 1 counts as 1
    int maxChars = 10000;    // below 32 counts as 32
    // Folders whose canonical path lies outside these are shown but never entered; empty:
    // the backend's own root.
    QStringList roots;
};

struct Result
{
    bool ok = false;
    bool timedOut = false;
    bool truncated = false;
    QString error;
    QString text;
};

// `path` is an absolute backend path.
Result list(IFileBackend *backend, const QString &path, const Options &options);

// Whether one glob leaves out one path relative to the listed directory (forward
// slashes). Every glob matches at any depth; "name/**" also leaves out "name" itself.
bool ignoreGlobMatches(const QString &relativePath, const QString &glob);

} // namespace AgentLs
