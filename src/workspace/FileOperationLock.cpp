#include "workspace/FileOperationLock.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace {

// Never freed: guards may outlive any orderly teardown, and a pointer once handed out
// must stay valid.
QHash<QString, QRecursiveMutex *> &g_locks()
{
    static QHash<QString, QRecursiveMutex *> locks;
    return locks;
}

QMutex &g_mapMutex()
{
    static QMutex mutex;
    return mutex;
}

QString lockKey(const QString &path)
{
    const QString k = path;
    if (k.isEmpty())
        return QStringLiteral("<empty>");
    const QString absolute = QDir::fromNativeSeparators(QFileInfo(k).absoluteFilePath());
    return absolute.isEmpty() ? k : absolute;
}

} // namespace

QRecursiveMutex *FileOperationLock::mutexFor(const QString &path)
{
    const QString key = lockKey(path);
    QMutexLocker locker(&g_mapMutex());
    QRecursiveMutex *&slot = g_locks()[key];
    if (!slot)
        slot = new QRecursiveMutex; // lives until the process ends
    return slot;
}

FileOperationLock::Guard::Guard(const QString &path)
    : mutex(FileOperationLock::mutexFor(path))
{
    mutex->lock();
}

FileOperationLock::Guard::~Guard()
{
    if (mutex)
        mutex->unlock();
}
