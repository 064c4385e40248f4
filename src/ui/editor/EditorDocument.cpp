#include "ui/editor/EditorDocument.h"

#include "core/AsyncWork.h"
#include "core/FileReadLimits.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextDocument>
#include <QTimer>

namespace {

// Announcements come in bursts (a write is a create, a rename and a change): one look.
constexpr int kCheckDelayMs = 150;

} // namespace

DiskVersion DiskVersion::of(const FileStat &stat, const QByteArray &bytes)
{
    DiskVersion version;
    version.known = true;
    version.exists = stat.exists;
    version.link = stat.isSymlink;
    version.size = stat.exists ? stat.size : 0;
    version.modified = stat.modified;
    if (stat.exists)
        version.sha256 = digest(bytes);
    return version;
}

QByteArray DiskVersion::digest(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QJsonObject DiskVersion::toJson() const
{
    QJsonObject object{{QStringLiteral("exists"), exists}, {QStringLiteral("size"), double(size)}};
    if (link)
        object.insert(QStringLiteral("link"), true);
    if (modified.isValid())
        object.insert(QStringLiteral("modified"), modified.toUTC().toString(Qt::ISODateWithMs));
    if (!sha256.isEmpty())
        object.insert(QStringLiteral("sha256"), QString::fromLatin1(sha256));
    return object;
}

DiskVersion DiskVersion::fromJson(const QJsonObject &object)
{
    DiskVersion version;
    if (object.isEmpty())
        return version;
    version.known = true;
    version.exists = object.value(QStringLiteral("exists")).toBool();
    version.link = object.value(QStringLiteral("link")).toBool();
    version.size = qint64(object.value(QStringLiteral("size")).toDouble());
    version.modified = QDateTime::fromString(object.value(QStringLiteral("modified")).toString(), Qt::ISODateWithMs);
    version.sha256 = object.value(QStringLiteral("sha256")).toString().toLatin1();
    return version;
}

DocumentIo::DocumentIo(const QString &path, std::shared_ptr<IFileBackend> backend, bool direct)
    : m_path(path)
    , m_backend(std::move(backend))
    , m_direct(direct)
{
}

FileStat DocumentIo::stat() const
{
    if (m_backend)
        return m_backend->stat(m_path);
    FileStat stat;
    stat.path = m_path;
    if (!m_direct) {
        stat.errorCode = QStringLiteral("unavailable");
        stat.errorMessage = QStringLiteral("File backend missing");
        return stat;
    }
    const QFileInfo info(m_path);
    stat.isSymlink = info.isSymLink();
    stat.exists = info.exists();
    stat.isFile = info.isFile();
    stat.isDir = info.isDir();
    stat.size = stat.exists ? info.size() : 0;
    stat.modified = info.lastModified();
    return stat;
}

FileIoResult DocumentIo::read(qint64 maxBytes) const
{
    if (m_backend)
        return m_backend->read(m_path, 0, maxBytes);
    FileIoResult result;
    if (!m_direct) {
        result.errorCode = QStringLiteral("unavailable");
        result.errorMessage = QStringLiteral("File backend missing");
        return result;
    }
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.errorCode = QStringLiteral("io_error");
        result.errorMessage = file.errorString();
        return result;
    }
    result.data = file.read(maxBytes);
    result.eof = file.atEnd();
    result.ok = true;
    return result;
}

FileIoResult DocumentIo::write(const QByteArray &bytes) const
{
    if (m_backend)
        return m_backend->write(m_path, bytes, IFileBackend::WriteMode::Atomic);
    FileIoResult result;
    if (!m_direct) {
        result.errorCode = QStringLiteral("unavailable");
        result.errorMessage = QStringLiteral("File backend missing");
        return result;
    }
    QSaveFile file(m_path);
    result.errorCode = QStringLiteral("io_error");
    if (!file.open(QIODevice::WriteOnly)) {
        result.errorMessage = file.errorString();
    } else if (file.write(bytes) < bytes.size()) {
        result.errorMessage = file.errorString().isEmpty() ? QStringLiteral("Short write") : file.errorString();
    } else if (!file.commit()) {
        result.errorMessage = file.errorString().isEmpty() ? QStringLiteral("Commit failed") : file.errorString();
    } else {
        result.ok = true;
        result.errorCode.clear();
        result.bytesWritten = bytes.size();
    }
    return result;
}

DiskChange DocumentIo::compare(const DiskVersion &known, DiskVersion *now, QString *error) const
{
    const FileStat stat = this->stat();
    if (!stat.errorCode.isEmpty() && stat.errorCode != QLatin1String("path_outside_workspace")) {
        if (error)
            *error = stat.errorMessage;
        return DiskChange::Unreadable;
    }
    DiskVersion current;
    current.known = true;
    current.exists = stat.exists;
    current.link = stat.isSymlink;
    current.size = stat.exists ? stat.size : 0;
    current.modified = stat.modified;
    const auto done = [&](DiskChange change) {
        if (now)
            *now = current;
        return change;
    };
    if (!known.known)
        return done(DiskChange::None);
    if (!stat.exists)
        return done(known.exists ? DiskChange::Removed : DiskChange::None);
    if (!known.exists)
        return done(DiskChange::Changed);
    if (stat.isSymlink && !known.link)
        return done(DiskChange::Link);
    if (!stat.isFile || stat.size != known.size)
        return done(DiskChange::Changed);
    // The same size: only the bytes tell.
    const FileIoResult bytes = read(FileReadLimits::kEditorOpenBytes);
    if (!bytes.ok) {
        if (error)
            *error = bytes.errorMessage;
        return done(DiskChange::Unreadable);
    }
    current.sha256 = DiskVersion::digest(bytes.data);
    if (current.sha256 != known.sha256)
        return done(DiskChange::Changed);
    return done(current.modified == known.modified ? DiskChange::None : DiskChange::Touched);
}

EditorDocument::EditorDocument(const QString &path, const Origin &origin,
                               std::shared_ptr<IFileBackend> localBackend,
                               const std::shared_ptr<IFileBackend> &remoteBackend, QObject *parent)
    : QObject(parent)
    , m_path(path)
    , m_origin(origin)
    , m_local(std::move(localBackend))
    , m_remote(remoteBackend)
{
    m_checkTimer = new QTimer(this);
    m_checkTimer->setSingleShot(true);
    m_checkTimer->setInterval(kCheckDelayMs);
    connect(m_checkTimer, &QTimer::timeout, this, &EditorDocument::compareNow);
}

EditorDocument::~EditorDocument() = default;

bool EditorDocument::hasOrigin() const
{
    if (m_originLost)
        return false;
    if (m_origin.direct || m_local)
        return true;
    return !m_remote.expired();
}

QString EditorDocument::originLostMessage() const
{
    if (m_origin.remote)
        return QCoreApplication::translate("EditorDocument",
                                           "The remote folder this file belongs to (%1) was closed. The text stays "
                                           "here; open that folder again to save it.")
            .arg(m_origin.host.isEmpty() ? m_origin.folderUri : m_origin.host);
    return QCoreApplication::translate("EditorDocument", "File backend missing");
}

IFileBackend *EditorDocument::backend() const
{
    if (m_originLost)
        return nullptr;
    if (m_local)
        return m_local.get();
    return m_remote.lock().get();
}

DocumentIo EditorDocument::io() const
{
    if (!hasOrigin())
        return DocumentIo();
    if (m_origin.direct)
        return DocumentIo(m_path, nullptr, true);
    if (m_local)
        return DocumentIo(m_path, m_local, false);
    return DocumentIo(m_path, m_remote.lock(), false);
}

void EditorDocument::setTextDocument(QTextDocument *document, bool editable)
{
    m_text = document;
    m_editable = editable;
}

QTextDocument *EditorDocument::textDocument() const
{
    return m_text;
}

bool EditorDocument::isEditable() const
{
    return m_text && m_editable;
}

bool EditorDocument::isDirty() const
{
    return isEditable() && m_text->isModified();
}

QString EditorDocument::text() const
{
    return m_text ? m_text->toPlainText() : QString();
}

void EditorDocument::dropOrigin()
{
    if (m_originLost)
        return;
    m_originLost = true;
    m_remote.reset();
    m_local.reset();
    m_checkTimer->stop();
    ++m_checkGeneration;
    emit originLost();
}

void EditorDocument::checkDisk()
{
    if (!m_disk.known || !hasOrigin())
        return;
    m_checkTimer->start();
}

void EditorDocument::compareNow()
{
    const DocumentIo io = this->io();
    if (!io.isValid() || !m_disk.known)
        return;
    const quint64 generation = ++m_checkGeneration;
    const DiskVersion known = m_disk;
    struct Outcome
    {
        DiskChange change = DiskChange::None;
        DiskVersion now;
    };
    AsyncWork::run(
        this,
        [io, known] {
            Outcome outcome;
            outcome.change = io.compare(known, &outcome.now, nullptr);
            return outcome;
        },
        [this, generation, known](const Outcome &outcome) {
            // A load or save since then recorded a newer version: this look is stale.
            if (generation != m_checkGeneration || m_disk.sha256 != known.sha256 || m_disk.size != known.size)
                return;
            switch (outcome.change) {
            case DiskChange::None:
            case DiskChange::Unreadable:
                return;
            case DiskChange::Touched:
                m_disk.modified = outcome.now.modified;
                return;
            default:
                emit changedOnDisk(outcome.change);
            }
        });
}
