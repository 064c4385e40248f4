// Replace all of the Search panel: validation, the collecting grep, the confirmation, the
// writer job and its summary.
#include "ui/search/FindInFilesWidget.h"

#include "ui/search/FindInFilesInternal.h"

#include "core/AsyncWork.h"
#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "search/ReplaceAllWriter.h"
#include "ui/documents/DocumentManager.h"
#include "ui/documents/EditorDocument.h"
#include "ui/workbench/PlainMessageBox.h"
#include "workspace/IFileBackend.h"
#include "workspace/WorkspaceService.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>

namespace {

constexpr int kCollectMaxResults = 500;
// Open files named in the confirmation; the rest are counted.
constexpr int kNamedOpenFiles = 8;

QString sameFile(const QString &path)
{
    return QDir::cleanPath(path);
}

// A replace inside one open document, as the summary tells it.
struct TabReplace
{
    qint32 files = 0;
    qint32 replacements = 0;
};

// One edit the user can undo: only the span between the texts' common start and common end
// is replaced, so the cursor, the selection and the marks elsewhere stay where they were.
void replaceInBuffer(QTextDocument *buffer, const QString &before, const QString &after)
{
    const qsizetype common = qMin(before.size(), after.size());
    qsizetype start = 0;
    while (start < common && before.at(start) == after.at(start))
        ++start;
    // Never between the halves of a surrogate pair.
    if (start > 0 && before.at(start - 1).isHighSurrogate())
        --start;
    qsizetype end = 0;
    while (end < common - start
           && before.at(before.size() - 1 - end) == after.at(after.size() - 1 - end))
        ++end;
    if (end > 0 && before.at(before.size() - end).isLowSurrogate())
        --end;
    QTextCursor cursor(buffer);
    cursor.beginEditBlock();
    cursor.setPosition(int(start));
    cursor.setPosition(int(before.size() - end), QTextCursor::KeepAnchor);
    cursor.insertText(after.mid(start, after.size() - end - start));
    cursor.endEditBlock();
}

} // namespace

EditorDocument *FindInFilesWidget::openDocumentOf(const QString &absolutePath) const
{
    DocumentManager *documents = m_services.documents;
    WorkspaceService *service = m_services.workspaceService;
    if (!documents || !service)
        return nullptr;
    // The same path on another machine is another file.
    const WorkspaceHandle handle = service->handle();
    const QString path = sameFile(absolutePath);
    const QList<EditorDocument *> open = documents->documents();
    for (EditorDocument *document : open) {
        const DocumentLocation &file = document->location();
        const bool here = handle.isSsh() ? file.host == handle.authority : !file.isRemote();
        if (here && sameFile(document->path()) == path)
            return document;
    }
    return nullptr;
}

void FindInFilesWidget::runReplaceAll()
{
    WorkspaceService *service = m_services.workspaceService;
    if (!service || !service->isOpen()) {
        m_status->setText(tr("No workspace open."));
        emit openFolderRequested();
        return;
    }
    // Untrimmed here, unlike the search: a pattern of spaces may be replaced.
    const QString pattern = m_query->text();
    if (pattern.isEmpty()) {
        m_status->setText(tr("Enter a search pattern."));
        return;
    }
    const bool regex = m_regex->isChecked();
    const bool caseSensitive = m_matchCase->isChecked();
    if (!regex && pattern.trimmed().size() < 2) {
        m_status->setText(tr("Enter at least 2 characters."));
        return;
    }
    if (regex) {
        const QRegularExpression expression(
            pattern, caseSensitive ? QRegularExpression::NoPatternOption
                                   : QRegularExpression::CaseInsensitiveOption);
        if (!expression.isValid()) {
            m_status->setText(tr("Invalid regex: %1").arg(expression.errorString()));
            return;
        }
    }
    m_status->setText(tr("Preparing replace…"));
    const qint64 request = nextRequest();

    WorkspaceGrepQuery query;
    query.query = pattern;
    query.path = QStringLiteral(".");
    query.regex = regex;
    query.case_sensitive = caseSensitive;
    query.max_results = kCollectMaxResults;
    query.max_file_bytes = ReplaceAllWriter::kMaxFileBytes;
    const QString replacement = m_replace->text();

    std::shared_ptr<std::atomic<qint64>> counter = m_requestCounter;
    const IFileBackend *backend = service->fileBackend();
    AsyncWork::runOn(
        HostRequestPool::poolFor(backend && backend->isRemote()), this,
        [service, query, counter, request] { return collect(service, query, counter, request); },
        [this, request, pattern, replacement, regex, caseSensitive](SearchResult result) {
            confirmReplace(request, result, pattern, replacement, regex, caseSensitive);
        });
}

void FindInFilesWidget::confirmReplace(qint64 request, const SearchResult &result,
                                       const QString &pattern, const QString &replacement,
                                       bool regex, bool caseSensitive)
{
    if (!isCurrent(request))
        return;
    if (!result.outcome.ok) {
        m_status->setText(failureText(result.outcome));
        return;
    }
    if (result.hits.isEmpty()) {
        m_status->setText(tr("No matches to replace."));
        return;
    }
    QStringList paths;
    QSet<QString> seen;
    for (const MatchHit &hit : result.hits) {
        if (!seen.contains(hit.absolutePath)) {
            seen.insert(hit.absolutePath);
            paths.append(hit.absolutePath);
        }
    }
    // The workspace the listed paths belong to; the writer stops once it is another.
    WorkspaceService *service = m_services.workspaceService;
    if (!service)
        return;
    const QString root = service->root();
    // Held until the writer ends: the question below runs an event loop, and the workspace
    // may swap its backend during it or while the files are written.
    const std::shared_ptr<IFileBackend> backendRef = service->fileBackendRef();
    IFileBackend *backend = backendRef.get();

    const bool truncated = result.outcome.truncated;
    QString text = tr("Replace in up to %1 file(s) (%2 listed matches)?\nThis writes to disk.")
                       .arg(paths.size())
                       .arg(result.hits.size());
    if (truncated)
        text += QStringLiteral("\n\n")
                + tr("More matches exist than were listed; only files among the listed matches are rewritten.");
    QStringList openNames;
    for (const QString &path : std::as_const(paths)) {
        if (EditorDocument *document = openDocumentOf(path)) {
            const QString name = fileBackendRelative(root, path);
            openNames << (document->isDirty() ? tr("%1 (unsaved edits)").arg(name) : name);
        }
    }
    if (!openNames.isEmpty()) {
        text += QStringLiteral("\n\n")
                + tr("%n of them open in the editor: changed there as an edit you can undo, and "
                     "not saved:", nullptr, int(openNames.size()));
        for (const QString &name : openNames.mid(0, kNamedOpenFiles))
            text += QStringLiteral("\n  ") + name;
        if (openNames.size() > kNamedOpenFiles)
            text += QStringLiteral("\n  ")
                    + tr("and %n more", nullptr, int(openNames.size() - kNamedOpenFiles));
    }
    const QPointer<FindInFilesWidget> self(this);
    const QMessageBox::StandardButton answer = PlainMessageBox::question(
        this, tr("Replace all"), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (!self || answer != QMessageBox::Yes)
        return;
    m_status->setText(tr("Replacing…"));
    if (!backend) {
        m_status->setText(tr("File backend missing."));
        return;
    }

    ReplaceAllRequest job;
    job.backend = backend;
    job.root = root;
    job.paths = paths;
    job.pattern = pattern;
    job.replacement = replacement;
    job.regex = regex;
    if (regex)
        job.expression = QRegularExpression(pattern, caseSensitive
                                                         ? QRegularExpression::NoPatternOption
                                                         : QRegularExpression::CaseInsensitiveOption);
    job.caseSensitive = caseSensitive;

    // A file open in a document is its document's: the replace goes into the buffer, and
    // the writer leaves the file alone. Looked at again now: the question ran an event loop.
    TabReplace tabs;
    QStringList onDisk;
    for (const QString &path : std::as_const(paths)) {
        EditorDocument *document = openDocumentOf(path);
        if (!document) {
            onDisk << path;
            continue;
        }
        // Still loading (nothing typed yet), or shown read-only: the disk is what it shows.
        if (!document->isEditable()) {
            onDisk << path;
            continue;
        }
        const QString before = document->text();
        qint32 count = 0;
        const QString after = ReplaceAllWriter::replaceText(before, job, &count);
        if (count == 0 || after == before)
            continue;
        replaceInBuffer(document->textDocument(), before, after);
        ++tabs.files;
        tabs.replacements += count;
    }
    job.paths = onDisk;
    job.workspaceUnchanged = [service, root, backend] {
        return service->isOpen() && service->root() == root && service->fileBackend() == backend;
    };
    job.publish = [bus = m_services.eventBus](const QJsonObject &payload) {
        if (bus)
            bus->publish(QString::fromLatin1(EventTypes::WorkspaceFileWritten), QString(), payload);
    };
    // Never cancelled: a file is rewritten whole or not at all, and a newer request only
    // drops the summary.
    AsyncWork::runOn(
        HostRequestPool::poolFor(backend->isRemote()), this,
        [job, backendRef] { return ReplaceAllWriter::run(job); },
        [this, request, truncated, tabs](ReplaceStats stats) {
            stats.filesChanged += tabs.files;
            stats.replacements += tabs.replacements;
            showReplaceSummary(request, stats, truncated, tabs.files);
        });
}

namespace {

QString replaceFailureText(const ReplaceStats::Failure &failure)
{
    const auto say = [](const char *text) { return QCoreApplication::translate("FindInFilesWidget", text); };
    const QString &name = failure.path;
    switch (failure.reason) {
    case ReplaceStats::Failure::NotUtf8:
        return say(QT_TRANSLATE_NOOP("FindInFilesWidget",
                                    "%1 left unchanged: it is not UTF-8 text, and rewriting it would change its other bytes."))
            .arg(name);
    case ReplaceStats::Failure::ReadFailed:
        return say(QT_TRANSLATE_NOOP("FindInFilesWidget", "%1 left unchanged: it could not be read (%2)."))
            .arg(name, failure.detail);
    case ReplaceStats::Failure::WriteFailed:
        return say(QT_TRANSLATE_NOOP("FindInFilesWidget", "%1 left unchanged: it could not be written (%2)."))
            .arg(name, failure.detail);
    case ReplaceStats::Failure::WorkspaceChanged:
        return say(QT_TRANSLATE_NOOP("FindInFilesWidget", "%1 left unchanged: the workspace changed while replacing."))
            .arg(name);
    }
    return name;
}

} // namespace

void FindInFilesWidget::showReplaceSummary(qint64 request, const ReplaceStats &stats, bool truncated,
                                           int inTabs)
{
    if (!isCurrent(request))
        return;
    const QString errors = stats.errors > 0 ? tr(" (%1 errors)").arg(stats.errors) : QString();
    QString summary = tr("Replaced %1 occurrence(s) in %2 file(s)%3")
                          .arg(QString::number(stats.replacements), QString::number(stats.filesChanged),
                               errors);
    if (truncated)
        summary += tr(" (more files may match)");
    if (inTabs > 0)
        summary += QLatin1Char('\n')
                   + tr("%n file(s) changed in their open tab: save them to keep the change.", nullptr, inTabs);
    // Which files were left as they were, and why: a count alone helps nobody.
    QStringList reasons;
    for (const ReplaceStats::Failure &failure : stats.failures)
        reasons << replaceFailureText(failure);
    if (!reasons.isEmpty()) {
        summary += QLatin1Char('\n') + reasons.first();
        if (reasons.size() > 1)
            summary += QLatin1Char('\n') + tr("and %n more file(s) left unchanged", nullptr, int(reasons.size() - 1));
    }
    m_status->setToolTip(reasons.join(QLatin1Char('\n')));
    m_status->setText(summary);
    // The tree shows what the query finds now; the summary stays readable meanwhile.
    startSearch(summary);
}
