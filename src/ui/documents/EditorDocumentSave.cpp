// Writing the document's text back to its origin, after a look at whether the file changed
// on disk since it was read. A change landing between that look and the write's rename is
// overwritten: the look narrows the window, it cannot close it. The document's saves go one
// at a time, each comparing with what the one before wrote: two writes of one file never
// overlap, and a save never finds its own previous write as somebody else's change.

#include "ui/documents/EditorDocument.h"

#include "core/AsyncWork.h"
#include "ui/documents/DocumentPool.h"

#include <QTextDocument>

namespace {

// Nothing was written because the file is not as it was read: the owner of the newest
// bytes asks about it.
bool foundAChange(const EditorDocument::SaveOutcome &outcome)
{
    return !outcome.ok && !outcome.unreachable
           && (outcome.change == DiskChange::Changed || outcome.change == DiskChange::Removed
               || outcome.change == DiskChange::Link || outcome.change == DiskChange::Refused);
}

} // namespace

void EditorDocument::save(const QByteArray &bytes, bool overwrite, std::function<void(const SaveOutcome &)> done)
{
    if (!io().isValid()) {
        SaveOutcome refused;
        refused.error = originLostMessage();
        done(refused);
        return;
    }
    if (!m_writing && !m_queued) {
        startSave(PendingSave{bytes, text(), overwrite, {std::move(done)}});
        return;
    }
    // Behind the save that runs. The same bytes as the last one in line add nothing to write:
    // this save waits for that one's outcome.
    PendingSave *last = m_queued ? m_queued.get() : (m_writing ? &m_running : nullptr);
    if (last && last->bytes == bytes && (last->overwrite || !overwrite)) {
        last->done.append(std::move(done));
        return;
    }
    if (!m_queued) {
        m_queued = std::make_unique<PendingSave>(PendingSave{bytes, text(), overwrite, {std::move(done)}});
        return;
    }
    // Newer bytes take the waiting save's place; whoever waited for it hears of these.
    m_queued->bytes = bytes;
    m_queued->text = text();
    m_queued->overwrite = overwrite;
    m_queued->done.append(std::move(done));
}

void EditorDocument::startSave(PendingSave save)
{
    // The origin's backend, held by the job: a save never lands anywhere else.
    const DocumentIo io = this->io();
    if (!io.isValid()) {
        m_running = std::move(save);
        SaveOutcome refused;
        refused.error = originLostMessage();
        endSave(refused, DiskVersion(), m_location.path);
        return;
    }
    // Compared with what the previous save recorded, taken now that it is done.
    const DiskVersion known = m_disk;
    const QString path = m_location.path;
    const QByteArray bytes = save.bytes;
    const bool overwrite = save.overwrite;
    m_running = std::move(save);
    m_writing = true;
    struct Outcome
    {
        SaveOutcome result;
        DiskVersion now;
    };
    AsyncWork::runOn(
        DocumentPool::poolFor(io), this,
        [io, bytes, known, overwrite] {
            Outcome outcome;
            SaveOutcome &result = outcome.result;
            if (!overwrite) {
                // Another writer since the file was read: nothing is written unasked.
                result.change = io.compare(known, &outcome.now, &result.error, &result.unreachable);
                if (result.change != DiskChange::None && result.change != DiskChange::Touched)
                    return outcome;
                result.change = DiskChange::None;
                result.error.clear();
            }
            const FileIoResult written = io.write(bytes);
            result.ok = written.ok;
            result.error = written.errorMessage;
            result.unreachable = written.unreachable;
            if (written.ok) {
                FileStat after = io.stat();
                if (!after.errorCode.isEmpty() || !after.exists) {
                    after = FileStat();
                    after.exists = true;
                    after.size = bytes.size();
                }
                outcome.now = io.versionOf(after, bytes);
            }
            return outcome;
        },
        [this, path](const Outcome &outcome) { endSave(outcome.result, outcome.now, path); });
}

void EditorDocument::endSave(SaveOutcome result, const DiskVersion &now, const QString &path)
{
    m_writing = false;
    PendingSave finished = std::exchange(m_running, PendingSave());
    // The file moved away while it was written: what was written says nothing of it now.
    if (path != m_location.path)
        result.stale = true;
    if (result.ok && !result.stale) {
        m_disk = now;
        // Any look at the disk begun before the write compares with the old version.
        ++m_checkGeneration;
        setDeleted(false);
        // Clean only while the buffer holds what was written: typed since, it is unsaved.
        if (finished.text == text())
            m_text->setModified(false);
        emit saved();
    }
    // A newer save waits: a change found here is found again, and asked about, by it.
    const bool handedOn = m_queued && foundAChange(result);
    for (qsizetype i = 0; i < finished.done.size(); ++i) {
        SaveOutcome told = result;
        told.stale = result.stale || handedOn || i + 1 < finished.done.size();
        finished.done.at(i)(told);
    }
    // An answer given above may have started a save of its own; the waiting one follows it.
    if (!m_writing && m_queued)
        startSave(std::move(*std::exchange(m_queued, nullptr)));
    if (!isSaving())
        emit savesSettled();
}
