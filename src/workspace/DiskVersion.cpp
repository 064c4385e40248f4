/*
 * Turns a stat, and the bytes where they were read, into a record of a file's state, and carries
 * that record to and from JSON. Keys left out when writing are given their meaning again by the
 * defaults used when reading.
 */
#include "workspace/DiskVersion.h"

#include "workspace/IFileBackend.h"

#include <QCryptographicHash>
#include <QString>

DiskVersion DiskVersion::ofStat(const FileStat &stat)
{
    DiskVersion version;
    version.known = true;
    version.exists = stat.exists;
    version.link = stat.isSymlink;
    version.size = stat.exists ? stat.size : 0;
    version.modified = stat.modified;
    return version;
}

DiskVersion DiskVersion::of(const FileStat &stat, const QByteArray &bytes)
{
    DiskVersion version = ofStat(stat);
    if (stat.exists) {
        version.sha256 = digest(bytes);
        // Counts the bytes given, not the size from the stat: 100 bytes of a 250 byte file leave
        // wholeFileHashed false.
        version.hashed = bytes.size();
    }
    return version;
}

QByteArray DiskVersion::digest(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QJsonObject DiskVersion::toJson() const
{
    // JSON numbers are doubles, which hold sizes exactly up to 2^53.
    QJsonObject object{{QStringLiteral("exists"), exists}, {QStringLiteral("size"), double(size)}};
    if (link)
        object.insert(QStringLiteral("link"), true);
    if (modified.isValid())
        object.insert(QStringLiteral("modified"), modified.toUTC().toString(Qt::ISODateWithMs));
    if (!sha256.isEmpty())
        object.insert(QStringLiteral("sha256"), QString::fromLatin1(sha256));
    // Written only for a part: records without it hashed the whole file.
    if (exists && !wholeFileHashed())
        object.insert(QStringLiteral("hashed"), double(hashed));
    return object;
}

DiskVersion DiskVersion::fromJson(const QJsonObject &object)
{
    DiskVersion version;
    // An empty object means nothing was recorded, so known stays false.
    if (object.isEmpty())
        return version;
    version.known = true;
    version.exists = object.value(QStringLiteral("exists")).toBool();
    version.link = object.value(QStringLiteral("link")).toBool();
    version.size = qint64(object.value(QStringLiteral("size")).toDouble());
    version.modified = QDateTime::fromString(object.value(QStringLiteral("modified")).toString(), Qt::ISODateWithMs);
    version.sha256 = object.value(QStringLiteral("sha256")).toString().toLatin1();
    // A missing key means the whole file. The bound keeps a stored value within the file: 250 with
    // a size of 100 becomes 100.
    version.hashed = object.contains(QStringLiteral("hashed"))
                         ? qBound<qint64>(0, qint64(object.value(QStringLiteral("hashed")).toDouble()), version.size)
                         : version.size;
    return version;
}
