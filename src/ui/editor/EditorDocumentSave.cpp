// Writing the document's text back to its origin, after a look at whether the file changed
// on disk since it was read. A change landing between that look and the write's rename is
// overwritten: the look narrows the window, it cannot close it.

#include "ui/editor/EditorDocument.h"

#include "core/AsyncWork.h"
#include "workspace/DocumentPool.h"

#include <QTextDocument>

void EditorDocument::save(const QByteArray &bytes, bool overwrite, std::function<void(const SaveOutcome &)> done)
{
    // The origin's backend, held by the job: a save never lands anywhere else.
    const DocumentIo io = this->io();
    if (!io.isValid()) {
        SaveOutcome refused;
        refused.error = originLostMessage();
        done(refused);
        return;
    }
    const quint64 generation = ++m_saveGeneration;
    const DiskVersion known = m_disk;
    const QString path = m_path;
    const QString text = this->text();
    struct Outcome
    {
        SaveOutcome result;
        DiskVersion now;
    };
    ++m_writesInFlight;
    AsyncWork::runOn(
        DocumentPool::poolFor(io), this,
        [io, bytes, known, overwrite] {
            Outcome outcome;
            SaveOutcome &result = outcome.result;
            if (!overwrite) {
                // Another writer since the file was read: nothing is written unasked.
                result.change = io.compare(known, &outcome.now, &result.error);
                if (result.change != DiskChange::None && result.change != DiskChange::Touched)
                    return outcome;
                result.change = DiskChange::None;
                result.error.clear();
            }
            const FileIoResult written = io.write(bytes);
            result.ok = written.ok;
            result.error = written.errorMessage;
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
        [this, generation, path, text, done = std::move(done)](Outcome outcome) {
            --m_writesInFlight;
            if (generation != m_saveGeneration || path != m_path) {
                outcome.result.stale = true;
                done(outcome.result);
                return;
            }
            if (outcome.result.ok) {
                m_disk = outcome.now;
                // Any look at the disk begun before the write compares with the old version.
                ++m_checkGeneration;
                setDeleted(false);
                // Typed while the write ran: that text is still unsaved.
                if (text == this->text())
                    m_text->setModified(false);
                emit saved();
            }
            done(outcome.result);
        });
}
