// Edits the language servers send: text edits applied to a text, workspace edits applied to the
// open editors or the files, and the rename, format and command requests that produce them.

#include "lsp/LspManager.h"

#include "lsp/LspClient.h"
#include "lsp/LspManagerThread.h"
#include "tools/edit/StrReplaceEngine.h"
#include "workspace/IFileBackend.h"
#include "workspace/PathGuard.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace {

// A range and the text that replaces it. The end is exclusive, so equal start and end insert at
// that point, and an empty newText deletes the range. Lines and characters both count from zero.
struct TextEdit
{
    int startLine = 0;
    int startCharacter = 0;
    int endLine = 0;
    int endCharacter = 0;
    QString newText;
};

// A position's offset, -1 for a negative character; a character past its line's end stays at
// the line's end, and a line past the last break is the end of the text.
qsizetype offsetOf(const QString &text, int line, int character)
{
    if (character < 0)
        return -1;
    qsizetype lineStart = 0;
    for (int i = 0; i < line; ++i) {
        const qsizetype next = text.indexOf(QLatin1Char('\n'), lineStart);
        if (next < 0)
            return text.size();
        lineStart = next + 1;
    }
    qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), lineStart);
    if (lineEnd < 0)
        lineEnd = text.size();
    return std::min<qsizetype>(lineStart + character, lineEnd);
}

// Kept out of the texts and carried as a flag beside them: a file's raw bytes are tested for it
// when read, and it is put back in front when the file is written.
const QByteArray ByteOrderMark("\xEF\xBB\xBF");

// A message as a sentence of its own, ending in a full stop.
QString sentence(const QString &message)
{
    return message.endsWith(QLatin1Char('.')) ? message : message + QLatin1Char('.');
}
constexpr int RemoteEditTimeoutMs = 20000;

// One document's text edits in a workspace edit.
struct EditTarget
{
    QString uri;
    QJsonArray edits;
    // Counts as a version only when it is a number; null or missing means the server named none,
    // and no version check is made for this target.
    QJsonValue version;
};

// Brings both forms of a workspace edit down to one list. A documentChanges array that holds
// anything wins and changes is then ignored; an empty array falls back to changes. The same URI
// may appear in several targets, and callers merge those by path.
QList<EditTarget> editTargets(const QJsonObject &edit)
{
    QList<EditTarget> targets;
    const QJsonValue documentChanges = edit.value(QLatin1String("documentChanges"));
    if (documentChanges.isArray() && !documentChanges.toArray().isEmpty()) {
        for (const QJsonValue &value : documentChanges.toArray()) {
            const QJsonObject change = value.toObject();
            // Only entries with a textDocument object become targets. If none has one the list is
            // empty, which computeWorkspaceEdit reports as an empty edit.
            if (!change.value(QLatin1String("textDocument")).isObject())
                continue;
            const QJsonObject document = change.value(QLatin1String("textDocument")).toObject();
            targets.append({document.value(QLatin1String("uri")).toString(),
                            change.value(QLatin1String("edits")).toArray(), document.value(QLatin1String("version"))});
        }
    } else {
        const QJsonObject changes = edit.value(QLatin1String("changes")).toObject();
        // This form has no place for a version, so these targets carry an undefined one.
        for (auto it = changes.begin(); it != changes.end(); ++it)
            targets.append({it.key(), it.value().toArray(), QJsonValue()});
    }
    return targets;
}

// The targets as a workspace edit of their own, in the versioned form.
QJsonObject editOfTargets(const QList<EditTarget> &targets)
{
    // The versions are carried along, so the check against the open document's version can still
    // be made after the split into held and remaining targets.
    QJsonArray changes;
    for (const EditTarget &target : targets)
        changes.append(QJsonObject{
            {QStringLiteral("textDocument"),
             QJsonObject{{QStringLiteral("uri"), target.uri},
                         {QStringLiteral("version"), target.version.isDouble() ? target.version : QJsonValue()}}},
            {QStringLiteral("edits"), target.edits}});
    return QJsonObject{{QStringLiteral("documentChanges"), changes}};
}

// The local path a target's URI names, empty for anything but a file URI.
QString targetPath(const QString &uri)
{
    // Strict parsing makes a malformed URI invalid, where the tolerant mode would repair it into
    // some other path.
    const QUrl url(uri, QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile() || url.toLocalFile().isEmpty())
        return QString();
    return QDir::cleanPath(url.toLocalFile());
}

} // namespace

// Applies the edits from the end of the text to its start. All their positions refer to the text
// before any edit, and working backwards keeps the earlier ones true. In "one two", replacing
// "two" at 4 first leaves "one" at 0; the other way round, "three" for "one" would push "two" to
// 6.
QString LspManager::applyTextEdits(const QString &text, const QJsonArray &edits,
                                   QList<LspTextReplacement> *replacements)
{
    QList<TextEdit> parsed;
    for (const QJsonValue &value : edits) {
        const QJsonObject object = value.toObject();
        const QJsonObject range = object.value(QLatin1String("range")).toObject();
        const QJsonObject start = range.value(QLatin1String("start")).toObject();
        const QJsonObject end = range.value(QLatin1String("end")).toObject();
        parsed.append({start.value(QLatin1String("line")).toInt(), start.value(QLatin1String("character")).toInt(),
                       end.value(QLatin1String("line")).toInt(), end.value(QLatin1String("character")).toInt(),
                       object.value(QLatin1String("newText")).toString()});
    }
    // Last start first; among equal starts the later element first, so inserts at one
    // position come out in array order.
    QList<qsizetype> order(parsed.size());
    for (qsizetype i = 0; i < order.size(); ++i)
        order[i] = i;
    // Orders the indices rather than the edits, because the array position breaks ties. Inserting
    // X and then Y at offset 1 of "ab" places Y first, "aYb", then X before it, "aXYb".
    std::stable_sort(order.begin(), order.end(), [&parsed](qsizetype a, qsizetype b) {
        const TextEdit &x = parsed[a];
        const TextEdit &y = parsed[b];
        if (x.startLine != y.startLine)
            return x.startLine > y.startLine;
        if (x.startCharacter != y.startCharacter)
            return x.startCharacter > y.startCharacter;
        return a > b;
    });
    QString out = text;
    for (const qsizetype index : order) {
        const TextEdit &e = parsed[index];
        const qsizetype start = offsetOf(out, e.startLine, e.startCharacter);
        const qsizetype end = offsetOf(out, e.endLine, e.endCharacter);
        // A negative character or an end before its start drops this one edit; the others still
        // apply.
        if (start < 0 || end < start)
            continue;
        out.replace(start, end - start, e.newText);
        // The offsets are those of the text at this step, not of the original, so whoever replays
        // the list must keep its order.
        if (replacements)
            replacements->append({start, end, e.newText});
    }
    return out;
}

// Works out the new text of every target without writing anything. It refuses the whole edit at
// the first target that fails, and outputs is filled only on success. The provider supplies the
// starting text, which keeps this function free of the manager's state.
bool LspManager::computeWorkspaceEdit(const QJsonObject &edit, const EditTextProvider &provider,
                                      const QStringList &roots, QList<EditOutput> *outputs, QString *error)
{
    auto fail = [error](const QString &message) {
        if (error)
            *error = message;
        return false;
    };
    const QList<EditTarget> targets = editTargets(edit);

    // Every target is placed inside a root before anything is read.
    QList<QString> paths;
    for (const EditTarget &target : targets) {
        const QUrl url(target.uri, QUrl::StrictMode);
        if (!url.isValid() || !url.isLocalFile() || url.toLocalFile().isEmpty())
            return fail(tr("Unsupported document URI: %1").arg(target.uri));
        const QString path = QDir::cleanPath(url.toLocalFile());
        const QString root = PathGuard::owningRoot(path, roots);
        // The path must be absolute, belong to a root, and not leave that root through a link. The
        // last check needs the root found just above.
        if (!QDir::isAbsolutePath(path) || root.isEmpty() || PathGuard::crossesEscapingLink(path, root, true))
            return fail(tr("Path escapes the workspace root: %1").arg(path));
        paths.append(path);
    }

    QList<EditOutput> pending;
    for (qsizetype i = 0; i < targets.size(); ++i) {
        const QString &path = paths[i];
        // Several targets may name one file. Only the first fetches the source; the later ones
        // build on the text already edited, so each file ends up with one output.
        auto it = std::find_if(pending.begin(), pending.end(), [&path](const EditOutput &o) { return o.path == path; });
        if (it == pending.end()) {
            const EditSource source = provider(path);
            if (!source.ok)
                return fail(source.error);
            const QJsonValue version = targets[i].version;
            // Compared only when both sides have a version: the edit must carry a number, and a
            // source with a negative version has none to compare.
            if (version.isDouble() && source.version >= 0 && version.toInt() != source.version)
                return fail(tr("Document changed since the edit was computed"));
            pending.append({path, source.text, source.hadByteOrderMark, source.isNew});
            it = std::prev(pending.end());
        }
        it->text = applyTextEdits(it->text, targets[i].edits);
    }
    // An edit without targets is a failure, so a caller never reports success for a change that
    // did not happen.
    if (pending.isEmpty())
        return fail(QStringLiteral("Empty workspace edit"));
    if (outputs)
        *outputs = pending;
    return true;
}

// Finds the text an edit starts from: the synced text of an open document, else the file's decoded
// bytes, else an empty new file. A source that stays not ok carries the reason in error.
LspManager::EditSource LspManager::editSourceFor(const QString &path) const
{
    EditSource source;
    // An open document: the edit was computed on the text the server was sent.
    const auto doc = m_docs.constFind(path);
    if (doc != m_docs.cend()) {
        source.ok = true;
        source.text = doc->text;
        source.version = doc->version;
        const std::shared_ptr<IFileBackend> backendRef =
            m_workspace ? m_workspace->fileBackendRef() : nullptr;
        IFileBackend *backend = backendRef.get();
        if (backend) {
            const FileIoResult read = backend->read(path, 0, -1);
            // The document's text does not tell whether the file has a mark, so the file itself is
            // read for it. If that read fails the document's text is still used, with no mark.
            source.hadByteOrderMark = read.ok && read.data.startsWith(ByteOrderMark);
        }
        return source;
    }
    const std::shared_ptr<IFileBackend> backendRef =
        m_workspace ? m_workspace->fileBackendRef() : nullptr;
    IFileBackend *backend = backendRef.get();
    if (!backend) {
        source.error = tr("No workspace is open");
        return source;
    }
    const FileStat stat = backend->stat(path);
    // Missing without an error code means the file is to be created: the edit starts from empty
    // text. A stat that failed with a code goes on to the read below, which then reports the
    // trouble.
    if (!stat.exists && stat.errorCode.isEmpty()) {
        source.ok = true;
        source.isNew = true;
        return source;
    }
    const FileIoResult read = backend->read(path, 0, -1);
    if (!read.ok) {
        source.error = read.errorMessage.isEmpty() ? tr("Cannot read %1").arg(path) : read.errorMessage;
        return source;
    }
    QString decodeError;
    const QString text = StrReplaceEngine::decodeUtf8WorkspaceBytes(read.data, &decodeError);
    // Text that does not decode is refused, since writing it back would change bytes the edit
    // never touched.
    if (!decodeError.isEmpty()) {
        source.error = decodeError;
        return source;
    }
    source.ok = true;
    source.text = text;
    source.hadByteOrderMark = read.data.startsWith(ByteOrderMark);
    return source;
}

// Keeps plain pointers and does not own them, so a document has to be taken out with
// removeEditorDocument before it is destroyed. Null and a second registration are ignored.
void LspManager::addEditorDocument(IEditorDocument *document)
{
    if (document && !m_editorDocuments.contains(document))
        m_editorDocuments.append(document);
}

void LspManager::removeEditorDocument(IEditorDocument *document)
{
    m_editorDocuments.removeAll(document);
}

QList<IEditorDocument *> LspManager::editorsHolding(const QString &canonicalPath) const
{
    QList<IEditorDocument *> holding;
    QString text;
    // Two editors may show one file, so all matches are collected. An editor that cannot give its
    // text is left out, and with no other editor on that path the target is treated as a file.
    for (IEditorDocument *document : m_editorDocuments)
        if (canonicalDocPath(document->editorDocumentPath()) == canonicalPath && document->editorDocumentText(&text))
            holding.append(document);
    return holding;
}

// Sends the changes still waiting on a timer, then records each open document's version. The
// requests take this snapshot just before they go out, so a version that differs when the reply
// comes means the text moved in between.
LspManager::DocumentVersions LspManager::syncedDocumentVersions()
{
    Q_ASSERT(onManagerThread());
    for (auto it = m_changeTimers.cbegin(); it != m_changeTimers.cend(); ++it)
        if (it.value()->isActive())
            flushPendingChange(it.key());
    DocumentVersions versions;
    for (auto it = m_docs.cbegin(); it != m_docs.cend(); ++it)
        versions.insert(it.key(), it->version);
    return versions;
}

// Runs in three steps: compute and check the held targets, write the files, then change the
// editors. The file step can still refuse, so it comes before any buffer is touched.
bool LspManager::applyWorkspaceEditHere(const QJsonObject &edit, const DocumentVersions *syncedAt, int *filesChanged,
                                        QString *error)
{
    // The targets an editor holds are worked out in memory first, against the text the
    // server was given; the rest go to the files. Nothing changes unless both can.
    struct Held
    {
        QString path;
        QList<IEditorDocument *> editors;
        QString text;
        // Collected over all targets of this path, in the order they were applied, because each
        // offset assumes the ones before it.
        QList<LspTextReplacement> replacements;
    };
    QList<Held> held;
    QList<EditTarget> rest;
    const QList<EditTarget> targets = editTargets(edit);
    for (const EditTarget &target : targets) {
        const QString local = targetPath(target.uri);
        const QString path = local.isEmpty() ? QString() : canonicalDocPath(local);
        // A target whose URI gives no local path has no editors and goes to the rest, where
        // computeWorkspaceEdit refuses it with a message.
        const QList<IEditorDocument *> editors = path.isEmpty() ? QList<IEditorDocument *>() : editorsHolding(path);
        if (editors.isEmpty()) {
            rest.append(target);
            continue;
        }
        auto it = std::find_if(held.begin(), held.end(), [&path](const Held &h) { return h.path == path; });
        if (it == held.end()) {
            const QString stale = tr("%1 changed while the language server worked on it, so the edit was not "
                                     "applied. Try again.")
                                      .arg(fileBackendName(path));
            QString base;
            const auto doc = m_docs.constFind(path);
            if (doc != m_docs.cend()) {
                // With version 7 in the snapshot and 8 now, the edit is stale. A document opened
                // after the snapshot reads as -1 and is stale too. The version named by the server
                // is checked on its own, which also covers a call without a snapshot.
                const bool moved = (syncedAt && syncedAt->value(path, -1) != doc->version)
                                   || (target.version.isDouble() && target.version.toInt() != doc->version);
                if (moved) {
                    if (error)
                        *error = stale;
                    return false;
                }
                base = doc->text;
            } else {
                // The server read the file itself: an unsaved buffer is not what it edited.
                const bool unsaved = std::any_of(editors.cbegin(), editors.cend(), [](IEditorDocument *e) {
                    return e->editorDocumentModified();
                });
                // A path in the snapshot but no longer among the open documents was closed while
                // the server worked, so its edit may rest on a text that is gone.
                if (unsaved || (syncedAt && syncedAt->contains(path))) {
                    if (error)
                        *error = stale;
                    return false;
                }
                editors.first()->editorDocumentText(&base);
            }
            // Typed since the last sync: the buffer is ahead of what the server saw.
            for (IEditorDocument *editor : editors) {
                QString text;
                // Every editor of the path must show exactly the base text, because the same
                // replacements, with offsets into that text, are played into each of them.
                if (!editor->editorDocumentText(&text) || text != base) {
                    if (error)
                        *error = stale;
                    return false;
                }
            }
            held.append({path, editors, base, {}});
            it = std::prev(held.end());
        }
        it->text = applyTextEdits(it->text, target.edits, &it->replacements);
    }

    int written = 0;
    // With nothing held, the edit is passed on as it came, so an empty one still reaches the check
    // that refuses it. With some held, only the remaining targets are sent, and with no rest the
    // file step is skipped.
    if (held.isEmpty()) {
        if (!applyWorkspaceEditToFiles(edit, &written, error))
            return false;
    } else if (!rest.isEmpty()) {
        if (!applyWorkspaceEditToFiles(editOfTargets(rest), &written, error))
            return false;
    }
    for (const Held &h : std::as_const(held)) {
        for (IEditorDocument *editor : h.editors)
            editor->applyEditorReplacements(h.replacements);
        // The servers get the new text now; the editor's own sync follows with the same.
        if (m_docs.contains(h.path)) {
            documentChanged(h.path, h.text);
            flushPendingChange(h.path);
        }
    }
    // Counts paths, not editors: two files written and one document shown in two editors make 3.
    if (filesChanged)
        *filesChanged = written + int(held.size());
    return true;
}

// Writes the edit to files as a whole or not at all, as far as the earlier files can be put back.
// It computes all outputs, checks every file, saves the old bytes, and only then writes.
bool LspManager::applyWorkspaceEditToFiles(const QJsonObject &edit, int *filesChanged, QString *error)
{
    if (hasRemoteEndpoint()) {
        // The host applies the whole edit to its own files; nothing is written here.
        const QJsonObject reply = remotePost(QStringLiteral("/v1/lsp/apply-edit"),
                                             QJsonObject{{QStringLiteral("edit"), edit}}, RemoteEditTimeoutMs);
        if (reply.value(QLatin1String("ok")).toBool()) {
            if (filesChanged)
                *filesChanged = reply.value(QLatin1String("files_changed")).toInt(0);
            // So the host's new diagnostics arrive without waiting for the next tick.
            pollRemoteSnapshot();
            return true;
        }
        if (error) {
            const QString message = reply.value(QLatin1String("error")).toString();
            *error = message.isEmpty() ? tr("Host workspace edit failed.") : message;
        }
        return false;
    }
    // Without an open workspace the list of roots is empty, so no target has a root to belong to.
    const QStringList roots = m_workspace && m_workspace->isOpen() ? m_workspace->allRoots() : QStringList();
    QList<EditOutput> outputs;
    if (!computeWorkspaceEdit(edit, [this](const QString &path) { return editSourceFor(path); }, roots, &outputs,
                              error))
        return false;
    const std::shared_ptr<IFileBackend> backendRef =
        m_workspace ? m_workspace->fileBackendRef() : nullptr;
    IFileBackend *backend = backendRef.get();
    if (!backend) {
        if (error)
            *error = tr("No workspace is open");
        return false;
    }
    // Every file is checked before the first is written, so a refusal leaves no half edit.
    for (const EditOutput &output : std::as_const(outputs)) {
        const FileStat stat = backend->stat(output.path);
        // An error code of "not_found" is as good as a plain missing file; any other code, or
        // something that is not a file, stops the edit.
        const bool usable = stat.errorCode.isEmpty() ? (!stat.exists || stat.isFile)
                                                     : stat.errorCode == QLatin1String("not_found");
        // A file that was there when its text was read but has gone since is refused rather than
        // created again.
        if (!usable || (!output.isNew && !stat.exists)) {
            if (error)
                *error = stat.errorMessage.isEmpty() ? tr("Cannot write %1").arg(output.path) : stat.errorMessage;
            return false;
        }
    }
    // What each file held, so a write that fails after earlier ones puts those back.
    struct Original
    {
        bool existed = false;
        QByteArray bytes;
    };
    // Runs parallel to outputs, and so to written, which is filled in the same order; the undo
    // step relies on one index fitting all three.
    QList<Original> originals;
    originals.reserve(outputs.size());
    for (const EditOutput &output : std::as_const(outputs)) {
        Original original;
        if (!output.isNew) {
            // Raw bytes rather than decoded text, so that putting a file back restores it exactly.
            const FileIoResult read = backend->read(output.path, 0, -1);
            if (!read.ok) {
                if (error)
                    *error = read.errorMessage.isEmpty() ? tr("Cannot read %1").arg(output.path) : read.errorMessage;
                return false;
            }
            original.existed = true;
            original.bytes = read.data;
        }
        originals.append(original);
    }
    QStringList written;
    for (qsizetype i = 0; i < outputs.size(); ++i) {
        const EditOutput &output = outputs.at(i);
        const QString parent = fileBackendParent(output.path);
        // A new file may lie in a folder that does not exist yet.
        if (output.isNew && !parent.isEmpty())
            backend->mkdir(parent, true);
        QByteArray bytes = output.text.toUtf8();
        if (output.hadByteOrderMark)
            bytes.prepend(ByteOrderMark);
        // Through a temporary and a rename: a file is never left half written.
        const FileIoResult result = backend->write(output.path, bytes, IFileBackend::WriteMode::Atomic);
        if (!result.ok) {
            // Half an edit is no edit: the files already written get their old content back.
            QStringList notRestored;
            // If the third of three files fails, indices 0 and 1 are undone: a file that existed
            // gets its bytes back, a new one is removed. A failed undo does not stop the rest; its
            // name goes into the message.
            for (qsizetype j = 0; j < written.size(); ++j) {
                const FileIoResult undone = originals.at(j).existed
                    ? backend->write(written.at(j), originals.at(j).bytes, IFileBackend::WriteMode::Atomic)
                    : backend->remove(written.at(j), false);
                if (!undone.ok)
                    notRestored << fileBackendName(written.at(j));
            }
            if (error) {
                const QString cause = result.errorMessage.isEmpty() ? tr("Cannot write %1").arg(output.path)
                                                                    : result.errorMessage.trimmed();
                if (written.isEmpty())
                    *error = cause;
                else if (notRestored.isEmpty())
                    *error = tr("%1 The files written before it were put back, so nothing changed.")
                                 .arg(sentence(cause));
                else
                    *error = tr("%1 These files written before it could not be put back: %2.")
                                 .arg(sentence(cause), notRestored.join(QStringLiteral(", ")));
            }
            // They were written and put back: their editors read them again.
            if (!written.isEmpty())
                emit filesMutated(written);
            return false;
        }
        written.append(output.path);
    }
    // Only a whole edit reaches the open documents and their servers.
    for (const EditOutput &output : std::as_const(outputs)) {
        const auto doc = m_docs.find(output.path);
        if (doc != m_docs.end()) {
            // The stored text and version move on even when the client is not ready; only the
            // notification depends on it. Raising the version also makes edits computed on the old
            // text stale.
            doc->text = output.text;
            doc->version += 1;
            if (LspClient *client = clientForLanguage(doc->languageId); client && client->isReady())
                client->didChange(doc->uri, doc->text, doc->version);
        }
    }
    if (filesChanged)
        *filesChanged = written.size();
    emit filesMutated(written);
    return true;
}

// ---- Edit requests ----

void LspManager::requestRename(const QString &path, int line, int column, const QString &newName,
                               std::function<void(bool, const QString &, int)> callback)
{
    if (!callback)
        return;
    // Has to come before any of the manager's state is used: syncedDocumentVersions below asserts
    // that it runs on the manager's thread.
    LSP_ON_MANAGER_THREAD(requestRename(path, line, column, newName, callback))
    if (newName.trimmed().isEmpty())
        return callback(false, QStringLiteral("Empty name"), 0);
    OpenDoc doc;
    QString reason;
    LspClient *client = flushedClientFor(path, &doc, &reason);
    if (!client)
        return callback(false, reason, 0);
    // The reply comes later, when the manager may be gone; the guarded pointer then reads as null.
    QPointer<LspManager> self(this);
    const DocumentVersions versions = syncedDocumentVersions();
    client->rename(doc.uri, LspPosition::toServer(line), LspPosition::toServer(column), newName,
                   [self, callback, versions](const QJsonValue &result, const QJsonObject &error) {
                       if (!error.isEmpty()) {
                           const QString message = error.value(QLatin1String("message")).toString();
                           return callback(false, message.isEmpty() ? QStringLiteral("rename failed") : message, 0);
                       }
                       // A null result means the server has nothing to rename there, which is
                       // reported as a failure, unlike in formatting.
                       if (!result.isObject() || !self)
                           return callback(false, QStringLiteral("No edits returned"), 0);
                       int files = 0;
                       QString applyError;
                       if (self->applyWorkspaceEdit(result.toObject(), versions, &files, &applyError))
                           callback(true, QString(), files);
                       else
                           callback(false, applyError, 0);
                   });
}

void LspManager::requestFormatDocument(const QString &path, std::function<void(bool, const QString &)> callback)
{
    if (!callback)
        return;
    LSP_ON_MANAGER_THREAD(requestFormatDocument(path, callback))
    OpenDoc doc;
    QString reason;
    LspClient *client = flushedClientFor(path, &doc, &reason);
    if (!client)
        return callback(false, reason);
    QPointer<LspManager> self(this);
    const QString uri = doc.uri;
    const DocumentVersions versions = syncedDocumentVersions();
    client->formatting(uri, [self, uri, callback, versions](const QJsonValue &result, const QJsonObject &error) {
        if (!error.isEmpty()) {
            const QString message = error.value(QLatin1String("message")).toString();
            return callback(false, message.isEmpty() ? QStringLiteral("format failed") : message);
        }
        // No edits is a success here: the document is already formatted as the server wants it.
        if (!result.isArray() || result.toArray().isEmpty() || !self)
            return callback(true, QString());
        QString applyError;
        // The server returns a bare list of edits. Wrapped under the document's URI it takes the
        // same path as a rename, and as this form has no version, the snapshot is what detects a
        // change made meanwhile.
        const QJsonObject edit{{QStringLiteral("changes"), QJsonObject{{uri, result}}}};
        if (self->applyWorkspaceEdit(edit, versions, nullptr, &applyError))
            callback(true, QString());
        else
            callback(false, applyError);
    });
}

void LspManager::requestExecuteCommand(const QString &path, const QString &command, const QJsonArray &arguments,
                                       std::function<void(bool, const QString &)> callback)
{
    if (!callback)
        return;
    LSP_ON_MANAGER_THREAD(requestExecuteCommand(path, command, arguments, callback))
    if (command.trimmed().isEmpty())
        return callback(false, QStringLiteral("Empty command"));
    OpenDoc doc;
    QString reason;
    LspClient *client = flushedClientFor(path, &doc, &reason);
    if (!client)
        return callback(false, reason);
    QPointer<LspManager> self(this);
    QPointer<LspClient> guard(client);
    // Counts the commands awaiting a reply for each client, since several may overlap. The stored
    // versions are those of the latest command; each reply handler keeps its own copy for the edit
    // it may return.
    m_commandsInFlight[client] += 1;
    const DocumentVersions versions = syncedDocumentVersions();
    m_commandVersions.insert(client, versions);
    client->executeCommand(command, arguments, [self, guard, callback, versions](const QJsonValue &result,
                                                                                 const QJsonObject &error) {
        // The count is tested before it is lowered, so it cannot fall below zero if the entry was
        // cleared meanwhile. The versions go with the last reply: with two commands in flight, the
        // first reply leaves 1 and keeps them.
        if (self && guard && self->m_commandsInFlight.value(guard.data()) > 0) {
            self->m_commandsInFlight[guard.data()] -= 1;
            if (self->m_commandsInFlight.value(guard.data()) == 0)
                self->m_commandVersions.remove(guard.data());
        }
        if (!error.isEmpty()) {
            const QString message = error.value(QLatin1String("message")).toString();
            return callback(false, message.isEmpty() ? QStringLiteral("command failed") : message);
        }
        const QJsonObject object = result.toObject();
        // A result that looks like a workspace edit is applied. Any other result is ignored and
        // the command counts as done.
        if (self && result.isObject()
            && (object.contains(QLatin1String("changes")) || object.contains(QLatin1String("documentChanges")))) {
            QString applyError;
            if (!self->applyWorkspaceEdit(object, versions, nullptr, &applyError))
                return callback(false, applyError);
        }
        callback(true, QString());
    });
}

bool LspManager::formatsOnSave(const QString &path, const QStringList &roots, IFileBackend *backend)
{
    if (!backend || serverIdForLanguage(languageIdForPath(path)) != QLatin1String("clangd"))
        return false;
    QString root;
    for (const QString &candidate : roots) {
        const QString cleaned = QDir::cleanPath(candidate);
        // Roots may be nested, so the longest match wins: with /a and /a/b, the file
        // /a/b/src/x.cpp belongs to /a/b.
        if (filePathInsideRoot(path, cleaned) && cleaned.size() > root.size())
            root = cleaned;
    }
    if (root.isEmpty())
        return false;
    const QStringList names = {QStringLiteral(".clang-format"), QStringLiteral("_clang-format")};
    QString folder = fileBackendParent(path);
    // For that file the walk looks in /a/b/src, then in /a/b, and stops there, so a style file
    // above the root has no effect.
    while (filePathInsideRoot(folder, root)) {
        for (const QString &name : names) {
            const FileStat stat = backend->stat(fileBackendJoin(folder, name));
            if (stat.exists && stat.isFile)
                return true;
        }
        if (QDir::cleanPath(folder) == root)
            break;
        folder = fileBackendParent(folder);
    }
    return false;
}
