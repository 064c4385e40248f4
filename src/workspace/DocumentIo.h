#pragma once

#include "workspace/DiskVersion.h"
#include "workspace/IFileBackend.h"

#include <QByteArray>
#include <QString>

#include <memory>

// The file operations of one document, bound to where it came from. A value the pool's jobs
// take along: it holds the backend alive for the length of the job, and works on any thread.
// Without a backend (`direct`) it reads and writes the local disk by the path itself (skill
// files outside the folder).
class DocumentIo
{
public:
    DocumentIo() = default;
    DocumentIo(const QString &path, std::shared_ptr<IFileBackend> backend, bool direct);

    bool isValid() const { return m_direct || m_backend; }
    bool isDirect() const { return m_direct; }
    const QString &path() const { return m_path; }
    std::shared_ptr<IFileBackend> backendRef() const { return m_backend; }

    FileStat stat() const;
    // At most `maxBytes` from the start.
    FileIoResult read(qint64 maxBytes) const;
    // At most `maxBytes` from `offset`.
    FileIoResult readAt(qint64 offset, qint64 maxBytes) const;
    // The whole file, replaced through a temporary (never in place).
    FileIoResult write(const QByteArray &bytes) const;
    // How far from the start this origin reads a file (-1: to its end); a host reads no
    // further than its read limit.
    qint64 readLimit() const;
    // The version of the file as `stat` found it holding `bytes`, its digest over the part
    // a later compare can read back.
    DiskVersion versionOf(const FileStat &stat, const QByteArray &bytes) const;
    // The file as it is now against `known`: the same part of it is read and hashed again.
    // `now` receives what it holds now, `error` why a check failed or the path was refused,
    // `unreachable` whether the failure was that the origin did not answer at all.
    DiskChange compare(const DiskVersion &known, DiskVersion *now, QString *error,
                       bool *unreachable = nullptr) const;

private:
    QString m_path;
    std::shared_ptr<IFileBackend> m_backend;
    bool m_direct = false;
};
