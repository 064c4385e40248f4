// The document itself: its buffer and dirty state, its origin lost and given back, and the
// look at the disk after its file was announced changed.

#include "ui/documents/EditorDocument.h"

#include "core/AsyncWork.h"
#include "ui/documents/DocumentPool.h"
#include "ui/editor/CodeSyntaxHighlighter.h"
#include "ui/workbench/BrandPalette.h"

#include <QCoreApplication>
#include <QPlainTextDocumentLayout>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

namespace {

// Announcements come in bursts (a write is a create, a rename and a change): one look.
constexpr int kCheckDelayMs = 150;

const QByteArray kUtf8Bom("\xEF\xBB\xBF");

} // namespace

EditorDocument::EditorDocument(const DocumentLocation &location, bool direct,
                               std::shared_ptr<IFileBackend> localBackend,
                               const std::shared_ptr<IFileBackend> &remoteBackend, const ThemeManager *theme,
                               QObject *parent)
    : QObject(parent)
    , m_location(location)
    , m_direct(direct)
    , m_local(std::move(localBackend))
    , m_remote(remoteBackend)
    , m_theme(theme)
{
    m_checkTimer = new QTimer(this);
    m_checkTimer->setSingleShot(true);
    m_checkTimer->setInterval(kCheckDelayMs);
    connect(m_checkTimer, &QTimer::timeout, this, &EditorDocument::compareNow);
    auto *buffer = new QTextDocument;
    buffer->setDocumentLayout(new QPlainTextDocumentLayout(buffer));
    auto *highlighter = new CodeSyntaxHighlighter(buffer, BrandPalette::of(m_theme), BrandPalette::isDark(m_theme));
    highlighter->setLanguage(CodeSyntaxHighlighter::languageFromPath(m_location.path));
    adoptBuffer(buffer, highlighter);
}

EditorDocument::~EditorDocument() = default;

void EditorDocument::setPath(const QString &path)
{
    if (path == m_location.path)
        return;
    m_location.path = path;
    if (m_highlighter)
        m_highlighter->setLanguage(CodeSyntaxHighlighter::languageFromPath(m_location.path));
    // What was read or checked for the old path says nothing of the new one.
    ++m_checkGeneration;
    if (m_loading)
        load();
}

void EditorDocument::moveTo(const DocumentLocation &location, bool direct, std::shared_ptr<IFileBackend> localBackend)
{
    // Saves in line go to the new place through the new backend: each takes its backend
    // when it starts.
    m_location.host = location.host;
    m_location.folderUri = location.folderUri;
    m_direct = direct;
    m_local = std::move(localBackend);
    m_remote.reset();
    setPath(location.path);
    ++m_checkGeneration;
}

bool EditorDocument::hasOrigin() const
{
    if (m_originLost)
        return false;
    if (m_direct || m_local)
        return true;
    return !m_remote.expired();
}

QString EditorDocument::originLostMessage() const
{
    if (m_location.isRemote())
        return QCoreApplication::translate("EditorDocument",
                                           "The remote folder this file belongs to (%1) was closed. The text stays "
                                           "here; open that folder again to save it.")
            .arg(m_location.host);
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
    if (m_direct)
        return DocumentIo(m_location.path, nullptr, true);
    if (m_local)
        return DocumentIo(m_location.path, m_local, false);
    return DocumentIo(m_location.path, m_remote.lock(), false);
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

void EditorDocument::restoreOrigin(const std::shared_ptr<IFileBackend> &backend)
{
    if (!m_originLost || !backend || !m_location.isRemote())
        return;
    m_originLost = false;
    m_remote = backend;
    emit originRestored();
    // What the folder holds now against what the text was read from: a change there shows
    // (or, with nothing unsaved, is loaded) before anything is written.
    if (m_disk.known)
        compareNow();
    else if (!m_editable)
        load();
}

void EditorDocument::setTextStyle(const TextStyle &style)
{
    m_style = style;
    m_text->setDefaultFont(style.font);
    m_text->setDefaultTextOption(style.option);
    m_text->setDocumentMargin(style.margin);
}

bool EditorDocument::isDirty() const
{
    return isEditable() && m_text->isModified();
}

QString EditorDocument::text() const
{
    return m_text->toPlainText();
}

QByteArray EditorDocument::encodedText() const
{
    QByteArray bytes = text().toUtf8();
    if (m_byteOrderMark)
        bytes.prepend(kUtf8Bom);
    return bytes;
}

void EditorDocument::adoptBuffer(QTextDocument *buffer, CodeSyntaxHighlighter *highlighter)
{
    QTextDocument *old = m_text;
    buffer->setParent(this);
    m_text = buffer;
    m_highlighter = highlighter;
    connect(buffer, &QTextDocument::modificationChanged, this, [this, buffer] {
        if (buffer == m_text && !m_replacing)
            updateDirty();
    });
    connect(buffer, &QTextDocument::contentsChange, this, [this, buffer](int, int removed, int added) {
        // Colouring marks lines as changed too; only an edit counts.
        if (buffer != m_text || m_replacing || (removed == 0 && added == 0)
            || (m_highlighter && m_highlighter->markingDirty()))
            return;
        ++m_editCount;
        emit edited();
    });
    // The views move to the new buffer when they hear of the load; the old one goes after.
    if (old && old != buffer)
        old->deleteLater();
}

void EditorDocument::replaceText(const QString &text, bool editable)
{
    m_replacing = true;
    m_text->setPlainText(text);
    m_text->setModified(false);
    m_replacing = false;
    m_editable = editable;
    updateDirty();
}

void EditorDocument::updateDirty()
{
    const bool dirty = isDirty();
    if (dirty == m_lastDirty)
        return;
    m_lastDirty = dirty;
    emit dirtyChanged(dirty);
}

bool EditorDocument::restoreText(const QString &text)
{
    if (!isEditable())
        return false;
    if (text == this->text())
        return true;
    // One edit the user can undo back to the file as it is on disk.
    QTextCursor cursor(m_text);
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.insertText(text);
    cursor.endEditBlock();
    return true;
}

void EditorDocument::setDeleted(bool deleted)
{
    if (m_deleted == deleted)
        return;
    m_deleted = deleted;
    emit deletedOnDiskChanged(deleted);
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
    AsyncWork::runOn(
        DocumentPool::poolFor(io), this,
        [io, known] {
            Outcome outcome;
            outcome.change = io.compare(known, &outcome.now, nullptr);
            return outcome;
        },
        [this, generation, known](const Outcome &outcome) {
            onCompared(outcome.change, known, outcome.now, generation);
        });
}

void EditorDocument::onCompared(DiskChange change, const DiskVersion &known, const DiskVersion &now,
                                quint64 generation)
{
    // A load or save since then recorded a newer version, and the document's own write shows
    // up as a change too (its outcome records what it wrote): this look is stale.
    if (generation != m_checkGeneration || m_loading || isSaving() || m_disk.sha256 != known.sha256
        || m_disk.size != known.size)
        return;
    switch (change) {
    case DiskChange::Unreadable:
    case DiskChange::Refused:
        return;
    case DiskChange::None:
        setDeleted(false);
        return;
    case DiskChange::Touched:
        m_disk.modified = now.modified;
        setDeleted(false);
        return;
    case DiskChange::Removed:
        // The text stays, clean or not: it is all that is left of the file.
        setDeleted(true);
        if (isDirty())
            emit changedOnDisk(change);
        return;
    case DiskChange::Changed:
    case DiskChange::Link:
        setDeleted(false);
        if (!isDirty()) {
            // Nothing of the user's to lose: the document holds the file as it is now.
            load();
            return;
        }
        emit changedOnDisk(change);
        return;
    }
}
