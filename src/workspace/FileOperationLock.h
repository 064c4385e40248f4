#pragma once

#include <QRecursiveMutex>
#include <QString>

// Process-wide advisory lock per file path, so that edits of one file from different
// threads run one after the other. Keys are the trimmed path made absolute; links are
// not resolved and a trailing "/" is kept. The table never shrinks, so a returned mutex
// stays valid for the life of the process.
class FileOperationLock
{
public:
    FileOperationLock() = delete;

    static QRecursiveMutex *mutexFor(const QString &path);

    // Holds the path's mutex for its own lifetime; a scope object.
    class Guard
    {
    public:
        explicit Guard(const QString &path);
        ~Guard();
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;

        QRecursiveMutex *mutex = nullptr;
    };
};
