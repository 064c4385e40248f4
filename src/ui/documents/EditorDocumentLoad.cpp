// Reading the document's file: its size and content limits, decoding, and a buffer laid out
// and coloured off the GUI thread, ready for the views.

#include "ui/documents/EditorDocument.h"

#include "core/AsyncWork.h"
#include "core/FileReadLimits.h"
#include "tools/edit/StrReplaceEngine.h"
#include "ui/documents/DocumentPool.h"
#include "ui/editor/CodeSyntaxHighlighter.h"
#include "ui/workbench/BrandPalette.h"

#include <QCoreApplication>
#include <QPlainTextDocumentLayout>
#include <QTextDocument>
#include <QThread>

namespace {

constexpr qint64 kMaxEditorBytes = FileReadLimits::kEditorOpenBytes;
const QByteArray kUtf8Bom("\xEF\xBB\xBF");

// Of a file above the limit, this much is shown (read-only).
constexpr qint64 kShownPartBytes = 1048576;

// What the pool hands over with a successful load: a buffer built and highlighted there,
// owned by nobody until the document adopts it; dropped results let it go.
struct PreparedBuffer
{
    QTextDocument *document = nullptr;
    CodeSyntaxHighlighter *highlighter = nullptr;
    ~PreparedBuffer()
    {
        if (document)
            document->deleteLater();
    }
};

} // namespace

QByteArray EditorDocument::firstPartOf(const QByteArray &data)
{
    QByteArray part = data;
    const qsizetype lastBreak = part.lastIndexOf('\n');
    if (lastBreak >= 0) {
        part.truncate(lastBreak + 1);
        return part;
    }
    // Step back over continuation bytes (10xxxxxx) to the lead byte of the last character.
    qsizetype lead = part.size() - 1;
    while (lead >= 0 && part.size() - lead < 4 && (uchar(part.at(lead)) & 0xC0) == 0x80)
        --lead;
    if (lead < 0)
        return part;
    const uchar first = uchar(part.at(lead));
    const qsizetype length = first < 0x80 ? 1 : (first & 0xE0) == 0xC0 ? 2 : (first & 0xF0) == 0xE0 ? 3
                                             : (first & 0xF8) == 0xF0 ? 4 : 1;
    if (lead + length > part.size())
        part.truncate(lead);
    return part;
}

struct EditorDocument::LoadResult
{
    bool ok = false;
    bool tooLarge = false;
    bool binary = false;
    bool notFound = false;
    QString error;
    bool byteOrderMark = false;
    ShownPart part;
    DiskVersion disk;
    std::shared_ptr<PreparedBuffer> prepared;
};

void EditorDocument::load()
{
    const DocumentIo io = this->io();
    const quint64 generation = ++m_loadGeneration;
    // A look at the disk that was under way answers for the text this load replaces.
    ++m_checkGeneration;
    m_checkTimer->stop();
    if (!io.isValid()) {
        m_loading = false;
        // Nothing to read it from again: the text it holds is all there is.
        if (!m_editable) {
            m_shownPart = ShownPart();
            replaceText(tr("// Unable to open file:\n// File backend missing"), false);
        }
        updateDirty();
        emit loaded();
        return;
    }
    m_loading = true;
    // The first load shows that it runs; a later one keeps the text until the new one is in.
    if (!m_disk.known)
        replaceText(tr("// Loading\u2026"), false);
    updateDirty();
    emit loadStarted();

    const QString path = m_location.path;
    const TextStyle style = m_style;
    const CodeSyntaxHighlighter::Language language = CodeSyntaxHighlighter::languageFromPath(path);
    const BrandPalette palette = BrandPalette::of(m_theme);
    const bool dark = BrandPalette::isDark(m_theme);
    QThread *guiThread = thread();
    AsyncWork::runOn(
        DocumentPool::poolFor(io), this,
        [io, style, language, palette, dark, guiThread]() {
            LoadResult result;
            QByteArray bytes;
            const FileStat stat = io.stat();
            if (!stat.errorCode.isEmpty()) {
                // A refusal (a path that now leads outside the folder) is not a missing file.
                result.error = stat.errorMessage;
            } else if (!stat.exists || !stat.isFile) {
                result.notFound = true;
            } else if (stat.size > kMaxEditorBytes) {
                // Too large to edit: its first part, read-only; a bar says so.
                const FileIoResult read = io.read(kShownPartBytes);
                if (!read.ok) {
                    result.error = read.errorMessage;
                } else if (read.data.contains('\0')) {
                    result.binary = true;
                } else {
                    bytes = firstPartOf(read.data);
                    result.ok = true;
                    result.part = ShownPart{stat.size, qint64(bytes.size())};
                    result.disk = DiskVersion::of(stat, bytes);
                }
            } else {
                // No more than the limit is asked for: a host refuses a longer read.
                // A file that grew past it since the stat does not reach its end.
                const FileIoResult read = io.read(kMaxEditorBytes);
                if (!read.ok)
                    result.error = read.errorMessage;
                else if (read.data.size() > kMaxEditorBytes || (read.data.size() == kMaxEditorBytes && !read.eof))
                    result.tooLarge = true;
                else if (read.data.contains('\0'))
                    result.binary = true;
                else {
                    result.ok = true;
                    bytes = read.data;
                    result.disk = io.versionOf(stat, read.data);
                }
            }
            if (!result.ok)
                return result;

            QString error;
            const QString text = StrReplaceEngine::decodeUtf8WorkspaceBytes(bytes, &error);
            if (!error.isEmpty()) {
                result.ok = false;
                result.error = error;
                return result;
            }
            result.byteOrderMark = bytes.startsWith(kUtf8Bom);
            auto prepared = std::make_shared<PreparedBuffer>();
            auto *document = new QTextDocument;
            document->setDocumentLayout(new QPlainTextDocumentLayout(document));
            document->setDefaultFont(style.font);
            document->setDefaultTextOption(style.option);
            document->setDocumentMargin(style.margin);
            // Attached while empty, and deaf while the text goes in: the view colours the
            // lines itself once the buffer is shown, those on screen first.
            auto *highlighter = new CodeSyntaxHighlighter(document, palette, dark);
            highlighter->setLanguage(language);
            document->blockSignals(true);
            document->setPlainText(text);
            document->setModified(false);
            document->blockSignals(false);
            highlighter->presetBlockStates();
            document->moveToThread(guiThread);
            prepared->document = document;
            prepared->highlighter = highlighter;
            result.prepared = prepared;
            return result;
        },
        [this, generation, path, accent = palette.accent, dark](LoadResult result) {
            if (generation != m_loadGeneration || path != m_location.path)
                return;
            // The theme may have changed while the pool coloured the text.
            if (result.prepared
                && (BrandPalette::isDark(m_theme) != dark || BrandPalette::of(m_theme).accent != accent))
                result.prepared->highlighter->applyPalette(m_theme);
            applyLoadResult(result);
        });
}

void EditorDocument::applyLoadResult(LoadResult &result)
{
    m_loading = false;
    if (result.ok && result.prepared) {
        QTextDocument *buffer = std::exchange(result.prepared->document, nullptr);
        // Lines laid out on the pool hold that thread's font engines; lay them out again here.
        m_replacing = true;
        buffer->markContentsDirty(0, buffer->characterCount());
        m_replacing = false;
        adoptBuffer(buffer, result.prepared->highlighter);
        m_editable = result.part.fileSize == 0;
        m_byteOrderMark = result.byteOrderMark;
        m_shownPart = result.part;
        m_disk = result.disk;
        setDeleted(false);
    } else if (result.notFound && m_editable) {
        // Gone since it was read: the text is all that is left of it.
        setDeleted(true);
    } else if (!result.error.isEmpty() && m_editable) {
        updateDirty();
        emit reloadFailed(result.error);
        emit loaded();
        return;
    } else {
        QString message;
        if (result.tooLarge)
            message = tr("// File too large to open in editor (>2 MiB).\n// %1").arg(m_location.path);
        else if (result.binary)
            message = tr("// Binary file cannot be edited here.\n// %1").arg(m_location.path);
        else if (result.notFound)
            message = tr("// Unable to open file:\n// File not found");
        else
            message = tr("// Unable to open file:\n// %1")
                          .arg(result.error.isEmpty() ? tr("Read failed") : result.error);
        m_byteOrderMark = false;
        m_shownPart = ShownPart();
        m_disk = DiskVersion();
        setDeleted(false);
        replaceText(message, false);
    }
    updateDirty();
    emit loaded();
}
