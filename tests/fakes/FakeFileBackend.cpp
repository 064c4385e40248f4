#include "FakeFileBackend.h"

#include <QDir>
#include <QMutexLocker>

namespace {

FileIoResult unsupported()
{
    FileIoResult result;
    result.errorCode = QStringLiteral("unavailable");
    result.errorMessage = QStringLiteral("Not scripted");
    return result;
}

} // namespace

FakeFileBackend::FakeFileBackend(QObject *parent) : IFileBackend(parent) {}

void FakeFileBackend::addEntry(const QString &path, bool isDir, const QString &canonicalPath)
{
    FileStat answer;
    answer.exists = true;
    answer.isDir = isDir;
    answer.isFile = !isDir;
    answer.path = path;
    answer.canonicalPath = canonicalPath.isEmpty() ? path : canonicalPath;
    setStatAnswer(path, answer);
}

void FakeFileBackend::setStatAnswer(const QString &path, const FileStat &answer)
{
    QMutexLocker lock(&m_mutex);
    m_answers.insert(path, answer);
}

void FakeFileBackend::setFileContent(const QString &path, const QByteArray &content)
{
    QMutexLocker lock(&m_mutex);
    m_contents.insert(QDir::cleanPath(path), content);
}

void FakeFileBackend::setRemote(bool remote)
{
    QMutexLocker lock(&m_mutex);
    m_remote = remote;
}

QStringList FakeFileBackend::calls() const
{
    QMutexLocker lock(&m_mutex);
    return m_calls;
}

void FakeFileBackend::clearCalls()
{
    QMutexLocker lock(&m_mutex);
    m_calls.clear();
}

void FakeFileBackend::emitChange(const QString &absolutePath)
{
    emitEntryChanged(absolutePath);
}

void FakeFileBackend::record(const QString &call) const
{
    QMutexLocker lock(&m_mutex);
    m_calls.append(call);
}

void FakeFileBackend::setRoot(const QString &root)
{
    record(QStringLiteral("setRoot:") + root);
    QMutexLocker lock(&m_mutex);
    m_root = root;
}

QString FakeFileBackend::root() const
{
    QMutexLocker lock(&m_mutex);
    return m_root;
}

void FakeFileBackend::setExtraRoots(const QStringList &roots)
{
    record(QStringLiteral("setExtraRoots:") + roots.join(QLatin1Char('|')));
}

FileStat FakeFileBackend::stat(const QString &path) const
{
    record(QStringLiteral("stat:") + path);
    QMutexLocker lock(&m_mutex);
    const QString cleaned = QDir::cleanPath(path);
    if (m_answers.contains(cleaned))
        return m_answers.value(cleaned);
    FileStat missing;
    missing.path = cleaned;
    return missing;
}

QList<FileListEntry> FakeFileBackend::list(const QString &, const FileListOptions &,
                                           FileIoResult *result) const
{
    if (result)
        *result = unsupported();
    return {};
}

FileIoResult FakeFileBackend::read(const QString &path, qint64 offset, qint64 maxBytes) const
{
    record(QStringLiteral("read:") + path);
    QMutexLocker lock(&m_mutex);
    const auto it = m_contents.constFind(QDir::cleanPath(path));
    if (it == m_contents.cend())
        return unsupported();
    FileIoResult result;
    result.ok = true;
    result.data = it->mid(offset, maxBytes < 0 ? -1 : maxBytes);
    result.eof = offset + result.data.size() >= it->size();
    return result;
}
FileIoResult FakeFileBackend::write(const QString &, const QByteArray &, WriteMode)
{
    return unsupported();
}
FileIoResult FakeFileBackend::mkdir(const QString &, bool) { return unsupported(); }
FileIoResult FakeFileBackend::remove(const QString &, bool) { return unsupported(); }
FileIoResult FakeFileBackend::rename(const QString &, const QString &) { return unsupported(); }
FileIoResult FakeFileBackend::copyFile(const QString &, const QString &) { return unsupported(); }
FileIoResult FakeFileBackend::moveToTrash(const QString &) { return unsupported(); }
FileIoResult FakeFileBackend::watch(const QString &) { return unsupported(); }

void FakeFileBackend::unwatchAll()
{
    record(QStringLiteral("unwatchAll"));
}

bool FakeFileBackend::isRemote() const
{
    QMutexLocker lock(&m_mutex);
    return m_remote;
}
