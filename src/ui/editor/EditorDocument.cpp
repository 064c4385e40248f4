/*
 * Ties a text buffer to the backend its file came from and notices when the file changes on disk.
 * The lost-origin flag gates hasOrigin, backend and io, so dropping the origin cuts off all access
 * at once while the text stays readable. A request to check the disk starts a short timer, whose
 * timeout hands a comparison to AsyncWork; the result is then discarded, absorbed or announced by
 * a signal. A generation counter tells a current result from an outdated one.
 */
#include "ui/editor/EditorDocument.h"

#include "core/AsyncWork.h"

#include <QCoreApplication>
#include <QTextDocument>
#include <QTimer>

namespace {

// Announcements come in bursts (a write is a create, a rename and a change): one look.
constexpr int kCheckDelayMs = 150;

} // namespace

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
    // A remote origin can also end by itself, without dropOrigin, once the last owner of its
    // backend lets go.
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

// The pointer is borrowed: for a remote file the temporary hold ends on return, so another owner
// must keep the backend alive while it is used.
IFileBackend *EditorDocument::backend() const
{
    if (m_originLost)
        return nullptr;
    if (m_local)
        return m_local.get();
    return m_remote.lock().get();
}

// Unlike backend(), the result takes a shared hold on the backend, so a job that copies it can
// outlive a closing folder. With no origin it is a default one, which compareNow rejects through
// isValid.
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
    // isEditable also covers a missing buffer, so m_text is not touched when null.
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
    // A comparison already running can't be recalled; the new generation makes its result be
    // ignored.
    ++m_checkGeneration;
    emit originLost();
}

void EditorDocument::checkDisk()
{
    if (!m_disk.known || !hasOrigin())
        return;
    // Starting a running timer restarts it: announcements at 0, 50 and 100 ms lead to one look at
    // 250 ms.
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
    // The job works on copies of io and known, not on members the document may change meanwhile.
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
            case DiskChange::Refused:
                return;
            case DiskChange::Touched:
                // Only the time is taken over, so the next look starts from it; no signal is sent.
                m_disk.modified = outcome.now.modified;
                return;
            default:
                // The known version stays as it was, so a later look can announce the same change
                // again.
                emit changedOnDisk(outcome.change);
            }
        });
}
