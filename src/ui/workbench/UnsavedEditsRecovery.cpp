/*
 * Keeps unsaved editor text as JSON files and uses their names to settle which process holds a
 * record. write() creates a plain .json file, claim() renames matching ones to carry this
 * process's id, and the caller then gives a record back with release() or deletes it with
 * remove(). Record::file follows the current name through these steps, so the last two need a
 * record that write() or claim() filled in.
 */
#include "ui/workbench/UnsavedEditsRecovery.h"

#include "core/AppLog.h"
#include "core/PrivateFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>

#include <signal.h>

namespace {

constexpr int kFormat = 1;
const QString kSuffix = QStringLiteral(".json");
const QString kClaimed = QStringLiteral(".claimed-");

// For process 4321, edits-a.json becomes edits-a.json.claimed-4321. claim() and release() both
// rely on this form to get the original name back.
QString claimedName(const QString &file)
{
    return file + kClaimed + QString::number(QCoreApplication::applicationPid());
}

bool processAlive(qint64 pid)
{
    // Signal 0 delivers nothing and just tests for existence; EPERM means the process exists but
    // may not be signalled. Zero and negative ids address process groups, so they are ruled out
    // first.
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

// Every folder made on the way is private too, whatever the umask.
bool ensureFolder(const QString &folder)
{
    if (!PrivateFolder::make(folder))
        return false;
    return QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Accepts a record as a whole or not at all: one edit without a path or with a non-string text
// fails it, as does an empty list. On failure the record may be partly filled, so the caller must
// drop it.
bool parse(const QByteArray &bytes, UnsavedEditsRecovery::Record *record)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject root = doc.object();
    // A missing format reads as 0 and is refused like an unknown one.
    if (root.value(QStringLiteral("format")).toInt() != kFormat || !root.value(QStringLiteral("edits")).isArray())
        return false;
    record->workspaceUri = root.value(QStringLiteral("workspace")).toString();
    record->savedAt = QDateTime::fromString(root.value(QStringLiteral("saved_at")).toString(), Qt::ISODateWithMs);
    record->edits.clear();
    for (const QJsonValue &value : root.value(QStringLiteral("edits")).toArray()) {
        const QJsonObject entry = value.toObject();
        const QString path = entry.value(QStringLiteral("path")).toString();
        if (path.isEmpty() || !entry.value(QStringLiteral("text")).isString())
            return false;
        record->edits.append({path, entry.value(QStringLiteral("text")).toString()});
    }
    return !record->edits.isEmpty();
}

} // namespace

QString UnsavedEditsRecovery::defaultFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("recovery"));
}

bool UnsavedEditsRecovery::write(const QString &folder, Record *record, QString *error)
{
    if (!ensureFolder(folder)) {
        if (error)
            *error = QStringLiteral("Could not create %1").arg(folder);
        return false;
    }
    // The time is stored back into the record, so the file name, the saved_at field and the
    // caller's copy agree.
    if (!record->savedAt.isValid())
        record->savedAt = QDateTime::currentDateTimeUtc();
    QJsonArray edits;
    for (const Edit &edit : std::as_const(record->edits))
        edits.append(QJsonObject{{QStringLiteral("path"), edit.path}, {QStringLiteral("text"), edit.text}});
    const QJsonObject root{{QStringLiteral("format"), kFormat},
                           {QStringLiteral("workspace"), record->workspaceUri},
                           {QStringLiteral("saved_at"), record->savedAt.toUTC().toString(Qt::ISODateWithMs)},
                           {QStringLiteral("edits"), edits}};
    // Named by time and process, so records of several windows never meet.
    const QString name = QStringLiteral("edits-%1-%2")
                             .arg(record->savedAt.toUTC().toString(QStringLiteral("yyyyMMddHHmmsszzz")))
                             .arg(QCoreApplication::applicationPid());
    QString path = QDir(folder).filePath(name + kSuffix);
    // A name already taken gets a counter: after edits-T-4321.json comes edits-T-4321-1.json,
    // where T is the time.
    for (int i = 1; QFileInfo::exists(path) && i < 100; ++i)
        path = QDir(folder).filePath(name + QLatin1Char('-') + QString::number(i) + kSuffix);
    QSaveFile file(path);
    // Permissions are narrowed before the text is written. Until commit() the data sits in a
    // temporary file, so a failure midway leaves no half-written record under the final name.
    if (!file.open(QIODevice::WriteOnly)
        || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner)
        || file.write(QJsonDocument(root).toJson(QJsonDocument::Compact)) < 0 || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    record->file = path;
    return true;
}

QList<UnsavedEditsRecovery::Record> UnsavedEditsRecovery::claim(const QString &folder, const QString &workspaceUri)
{
    QList<Record> records;
    const QDir dir(folder);
    static const QRegularExpression claimedBy(QStringLiteral("^(.*\\.json)\\.claimed-(\\d+)$"));
    const QStringList names = dir.entryList(QDir::Files | QDir::NoSymLinks, QDir::Name);
    // Works on a listing taken beforehand, so the renames below do not disturb the loop.
    for (const QString &name : names) {
        QString source = name;
        const QRegularExpressionMatch match = claimedBy.match(name);
        if (match.hasMatch()) {
            // Taken by a window that is still running: its own to offer.
            if (processAlive(match.captured(2).toLongLong()))
                continue;
        } else if (!name.endsWith(kSuffix)) {
            continue;
        }
        // The name without any claim suffix. A record left by ended process 77 is thus claimed as
        // edits-a.json.claimed-4321, not with two suffixes.
        const QString original = dir.filePath(match.hasMatch() ? match.captured(1) : name);
        QFile file(dir.filePath(source));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        file.close();
        Record record;
        if (!parse(bytes, &record)) {
            // The new ending matches neither pattern above, so later calls pass the file over.
            const QString aside = original + QStringLiteral(".corrupt-")
                                  + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss"));
            QFile::rename(dir.filePath(source), aside);
            AppLog::warn(QStringLiteral("Unreadable recovery file kept aside as %1").arg(aside));
            continue;
        }
        // Records of another workspace keep their present name and stay available to a window of
        // that workspace.
        if (record.workspaceUri != workspaceUri)
            continue;
        const QString taken = claimedName(original);
        // A rename is atomic: of two windows taking one record, one wins.
        if (!QFile::rename(dir.filePath(source), taken))
            continue;
        record.file = taken;
        records.append(record);
    }
    // Records with equal times keep the name order of the listing.
    std::stable_sort(records.begin(), records.end(),
                     [](const Record &a, const Record &b) { return a.savedAt < b.savedAt; });
    return records;
}

// Strips the claim suffix so that another process can take the record. A record without the suffix
// counts as released already; if the rename fails, the record keeps its claimed name.
bool UnsavedEditsRecovery::release(Record *record)
{
    const int at = record->file.lastIndexOf(kClaimed);
    if (at < 0)
        return true;
    const QString original = record->file.left(at);
    if (!QFile::rename(record->file, original))
        return false;
    record->file = original;
    return true;
}

// A record that was never written has no file, and removing it succeeds.
bool UnsavedEditsRecovery::remove(const Record &record)
{
    return record.file.isEmpty() || QFile::remove(record.file);
}
