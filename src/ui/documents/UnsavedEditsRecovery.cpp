// The recovery records on disk: their format, their private folder, writing one in place of
// another without following a link, and taking, giving back and ageing them.

#include "ui/documents/UnsavedEditsRecovery.h"

#include "core/AppLog.h"
#include "core/PrivateFolder.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kFormat = 1;
const QString kSuffix = QStringLiteral(".json");
const QString kClaimed = QStringLiteral(".claimed-");

// A taken record's name: the process that took it, by number and start, so a later process
// that got the same number is not taken for it.
QString claimedName(const QString &file)
{
    const qint64 pid = QCoreApplication::applicationPid();
    return file + kClaimed + QString::number(pid) + QLatin1Char('-')
           + QString::number(UnsavedEditsRecovery::processStart(pid));
}

// The process runs: it exists and has not ended (a killed process stays a zombie until its
// parent collects it, and its record is free from the moment it died).
bool processAlive(qint64 pid)
{
    if (pid <= 0)
        return false;
    if (::kill(pid_t(pid), 0) != 0 && errno != EPERM)
        return false;
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = file.readAll();
    const qsizetype close = line.lastIndexOf(')');
    const char state = close >= 0 && close + 2 < line.size() ? line.at(close + 2) : 'R';
    return state != 'Z' && state != 'X' && state != 'x';
}

// The process `pid` started at `start` still runs (a start of 0: not known, the number decides).
bool runs(qint64 pid, qint64 start)
{
    if (!processAlive(pid))
        return false;
    return start == 0 || UnsavedEditsRecovery::processStart(pid) == start;
}

// The record's process runs still: the same number and the same start.
bool ownerRuns(const UnsavedEditsRecovery::Record &record)
{
    return runs(record.pid, record.pidStart);
}

// When the record was kept: its own time, else (a record without one) its file's.
QDateTime keptAt(const UnsavedEditsRecovery::Record &record, const QString &file)
{
    if (record.savedAt.isValid())
        return record.savedAt;
    return QFileInfo(file).lastModified().toUTC();
}

// The folder is ours alone: a real folder (not a link), owned by this user, 0700. Every
// folder made on the way is private too, whatever the umask.
bool ensureFolder(const QString &folder, QString *error)
{
    if (!PrivateFolder::make(folder)) {
        if (error)
            *error = QStringLiteral("Could not create %1").arg(folder);
        return false;
    }
    const QByteArray name = QFile::encodeName(folder);
    struct stat st = {};
    if (::lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        if (error)
            *error = QStringLiteral("%1 is not a folder of this user").arg(folder);
        return false;
    }
    if ((st.st_mode & 07777) != 0700 && ::chmod(name.constData(), 0700) != 0) {
        if (error)
            *error = QStringLiteral("Could not protect %1").arg(folder);
        return false;
    }
    return true;
}

// A new file under a fresh name (O_EXCL, never through a link), then moved over `path`.
bool writeFileSafely(const QString &path, const QByteArray &bytes, QString *error)
{
    const auto failed = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = QFile::encodeName(path) + ".tmp-"
                    + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return failed(QString::fromLocal8Bit(::strerror(errno)));
    }
    if (fd < 0)
        return failed(QStringLiteral("Could not create a temporary file"));
    qint64 written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    const bool synced = written == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!synced || ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        const QString why = QString::fromLocal8Bit(::strerror(errno));
        ::unlink(temporary.constData());
        return failed(why);
    }
    return true;
}

// A regular file's bytes, never read through a link.
bool readRegular(const QString &path, QByteArray *bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    QFile file;
    const bool ok = file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    if (!ok) {
        ::close(fd);
        return false;
    }
    *bytes = file.readAll();
    return true;
}

bool parse(const QByteArray &bytes, UnsavedEditsRecovery::Record *record)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject root = doc.object();
    if (root.value(QStringLiteral("format")).toInt() != kFormat || !root.value(QStringLiteral("edits")).isArray())
        return false;
    record->workspaceUri = root.value(QStringLiteral("workspace")).toString();
    record->savedAt = QDateTime::fromString(root.value(QStringLiteral("saved_at")).toString(), Qt::ISODateWithMs);
    record->pid = qint64(root.value(QStringLiteral("pid")).toDouble());
    record->pidStart = qint64(root.value(QStringLiteral("pid_start")).toDouble());
    record->edits.clear();
    for (const QJsonValue &value : root.value(QStringLiteral("edits")).toArray()) {
        const QJsonObject entry = value.toObject();
        const QString path = entry.value(QStringLiteral("path")).toString();
        if (path.isEmpty() || !entry.value(QStringLiteral("text")).isString())
            return false;
        UnsavedEditsRecovery::Edit edit;
        edit.location.path = path;
        edit.location.folderUri = entry.value(QStringLiteral("origin")).toString();
        edit.location.host = entry.value(QStringLiteral("host")).toString();
        edit.text = entry.value(QStringLiteral("text")).toString();
        edit.base = entry.value(QStringLiteral("base")).toObject();
        record->edits.append(edit);
    }
    return !record->edits.isEmpty();
}

QByteArray serialise(const UnsavedEditsRecovery::Record &record)
{
    QJsonArray edits;
    for (const UnsavedEditsRecovery::Edit &edit : record.edits) {
        QJsonObject entry{{QStringLiteral("path"), edit.location.path}, {QStringLiteral("text"), edit.text}};
        if (!edit.location.folderUri.isEmpty())
            entry.insert(QStringLiteral("origin"), edit.location.folderUri);
        if (!edit.location.host.isEmpty())
            entry.insert(QStringLiteral("host"), edit.location.host);
        if (!edit.base.isEmpty())
            entry.insert(QStringLiteral("base"), edit.base);
        edits.append(entry);
    }
    QJsonObject root{{QStringLiteral("format"), kFormat},
                     {QStringLiteral("workspace"), record.workspaceUri},
                     {QStringLiteral("saved_at"), record.savedAt.toUTC().toString(Qt::ISODateWithMs)},
                     {QStringLiteral("edits"), edits}};
    if (record.pid > 0) {
        root.insert(QStringLiteral("pid"), double(record.pid));
        root.insert(QStringLiteral("pid_start"), double(record.pidStart));
    }
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

} // namespace

QString UnsavedEditsRecovery::defaultFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("recovery"));
}

QString UnsavedEditsRecovery::ownRecordPath(const QString &folder, const QString &workspaceUri)
{
    const QByteArray key = QCryptographicHash::hash(workspaceUri.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QDir(folder).filePath(QStringLiteral("edits-live-%1-%2")
                                     .arg(QCoreApplication::applicationPid())
                                     .arg(QString::fromLatin1(key))
                                 + kSuffix);
}

qint64 UnsavedEditsRecovery::processStart(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = file.readAll();
    // The name in parentheses may hold blanks; the fields after it are counted from its end.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return 0;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // Field 22 of the line is the start time; the fields here begin at field 3.
    return fields.size() > 19 ? fields.at(19).toLongLong() : 0;
}

bool UnsavedEditsRecovery::write(const QString &folder, Record *record, QString *error)
{
    if (!ensureFolder(folder, error))
        return false;
    if (!record->savedAt.isValid())
        record->savedAt = QDateTime::currentDateTimeUtc();
    // Named by time and process, so records of several windows never meet.
    const QString name = QStringLiteral("edits-%1-%2")
                             .arg(record->savedAt.toUTC().toString(QStringLiteral("yyyyMMddHHmmsszzz")))
                             .arg(QCoreApplication::applicationPid());
    QString path = QDir(folder).filePath(name + kSuffix);
    for (int i = 1; QFileInfo::exists(path) && i < 100; ++i)
        path = QDir(folder).filePath(name + QLatin1Char('-') + QString::number(i) + kSuffix);
    return writeAt(path, record, error);
}

bool UnsavedEditsRecovery::writeAt(const QString &path, Record *record, QString *error)
{
    if (!ensureFolder(QFileInfo(path).absolutePath(), error))
        return false;
    if (!record->savedAt.isValid())
        record->savedAt = QDateTime::currentDateTimeUtc();
    if (!writeFileSafely(path, serialise(*record), error))
        return false;
    record->file = path;
    return true;
}

QList<UnsavedEditsRecovery::Record> UnsavedEditsRecovery::claim(const QString &folder, const QString &workspaceUri)
{
    QList<Record> records;
    const QDir dir(folder);
    static const QRegularExpression claimedBy(QStringLiteral("^(.*\\.json)\\.claimed-(\\d+)(?:-(\\d+))?$"));
    const QStringList names = dir.entryList(QDir::Files | QDir::NoSymLinks, QDir::Name);
    const QDateTime expired = QDateTime::currentDateTimeUtc().addDays(-kExpiryDays);
    for (const QString &name : names) {
        QString source = name;
        const QRegularExpressionMatch match = claimedBy.match(name);
        if (match.hasMatch()) {
            // Taken by a window that is still running: its own to offer.
            if (runs(match.captured(2).toLongLong(), match.captured(3).toLongLong()))
                continue;
        } else if (!name.endsWith(kSuffix)) {
            continue;
        }
        const QString original = dir.filePath(match.hasMatch() ? match.captured(1) : name);
        QByteArray bytes;
        if (!readRegular(dir.filePath(source), &bytes))
            continue;
        Record record;
        if (!parse(bytes, &record)) {
            const QString aside = original + QStringLiteral(".corrupt-")
                                  + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss"));
            QFile::rename(dir.filePath(source), aside);
            AppLog::warn(QStringLiteral("Unreadable recovery file kept aside as %1").arg(aside));
            continue;
        }
        if (keptAt(record, dir.filePath(source)) < expired) {
            QFile::remove(dir.filePath(source));
            AppLog::info(QStringLiteral("Dropped a recovery record older than %1 days: %2")
                             .arg(kExpiryDays)
                             .arg(source));
            continue;
        }
        // The text is still in the editors of the window that keeps this record.
        if (ownerRuns(record))
            continue;
        if (record.workspaceUri != workspaceUri)
            continue;
        const QString taken = claimedName(original);
        // A rename is atomic: of two windows taking one record, one wins.
        if (!QFile::rename(dir.filePath(source), taken))
            continue;
        record.file = taken;
        records.append(record);
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const Record &a, const Record &b) { return a.savedAt < b.savedAt; });
    return records;
}

bool UnsavedEditsRecovery::release(Record *record)
{
    if (record->file.lastIndexOf(kClaimed) < 0)
        return true;
    // A name of its own: the name it was taken under may be a running window's record (a
    // later process with the same number writes its own record there).
    const QString folder = QFileInfo(record->file).absolutePath();
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString name = QStringLiteral("edits-released-%1-%2")
                                 .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmsszzz")))
                                 .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'))
                             + kSuffix;
        const QString released = QDir(folder).filePath(name);
        if (QFileInfo::exists(released))
            continue;
        if (!QFile::rename(record->file, released))
            return false;
        record->file = released;
        return true;
    }
    return false;
}

bool UnsavedEditsRecovery::remove(const Record &record)
{
    return record.file.isEmpty() || QFile::remove(record.file);
}
