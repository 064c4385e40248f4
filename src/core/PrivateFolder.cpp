#include "core/PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFolder {

bool make(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    if (clean.isEmpty())
        return false;
    QStringList missing;
    for (QString dir = clean; !QFileInfo::exists(dir); dir = QFileInfo(dir).path()) {
        missing.prepend(dir);
        if (QFileInfo(dir).path() == dir)
            break;
    }
    for (const QString &dir : std::as_const(missing)) {
        const QByteArray native = QFile::encodeName(dir);
        // Made 0700 from the start: a umask only takes bits away, so no moment lets others in.
        if (::mkdir(native.constData(), 0700) == 0)
            ::chmod(native.constData(), 0700);
        else if (errno != EEXIST)
            return false;
    }
    return QFileInfo(clean).isDir();
}

QString runtime()
{
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString folder = xdg.isEmpty()
                               ? QDir::tempPath() + QStringLiteral("/vorlix-") + QString::number(::geteuid())
                               : xdg + QStringLiteral("/vorlix");
    // In the shared temporary folder anyone may have made the name first.
    return own(folder) ? folder : QString();
}

bool own(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty() || (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST))
        return false;
    struct stat st = {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // Exactly 0700: a umask may also have taken the owner's own bits away.
    return (st.st_mode & 07777) == 0700 || ::chmod(native.constData(), 0700) == 0;
}

} // namespace PrivateFolder
