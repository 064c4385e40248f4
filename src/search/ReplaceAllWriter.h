#pragma once

#include <QJsonObject>
#include <QRegularExpression>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class IFileBackend;

// What one replace-all run changed.
struct ReplaceStats
{
    // A file left as it was, and why.
    struct Failure
    {
        enum Reason { NotUtf8, ReadFailed, WriteFailed, WorkspaceChanged };
        QString path; // as the workspace names it
        Reason reason = ReadFailed;
        QString detail; // the backend's message, when it gave one
    };

    qint32 filesChanged = 0;
    qint32 replacements = 0;
    qint32 errors = 0;
    QList<Failure> failures; // one per error, in the order the files were met
};

// Everything the writer works with, copied when it starts; it shares nothing else.
struct ReplaceAllRequest
{
    IFileBackend *backend = nullptr;
    QString root;
    QStringList paths; // absolute
    QString pattern;
    QString replacement;
    bool regex = false;
    QRegularExpression expression; // regex mode only
    bool caseSensitive = false;
    // Asked before each file: false once the workspace's root or backend differ from the
    // ones taken at confirmation. Empty: the workspace never changes.
    std::function<bool()> workspaceUnchanged;
    // Gets the "workspace.file_written" payload of every rewritten file, on the writer's
    // thread. May be empty.
    std::function<void(const QJsonObject &)> publish;
};

// Rewrites the listed files of a replace all, one after another, on the calling thread.
namespace ReplaceAllWriter {

inline constexpr qint64 kMaxFileBytes = 524288;
inline constexpr qsizetype kMaxEventChars = 262144;

ReplaceStats run(const ReplaceAllRequest &request);

// The new text of `text` and the number of occurrences replaced. A regular expression is
// applied line by line (a line's "\r" stays out of the match), as the search lists its hits;
// the replacement goes in literally, also where it contains the pattern.
QString replaceText(const QString &text, const ReplaceAllRequest &request, qint32 *count);

// The "workspace.file_written" payload of one rewritten file, with "author": "user".
QJsonObject fileWrittenPayload(const QString &absolutePath, const QString &relativePath,
                               const QString &before, const QString &after, qint64 bytesWritten);

} // namespace ReplaceAllWriter
