/*
 * Replaces a pattern throughout a list of files and reports what changed and what failed. For each
 * path, run() takes the file's lock, reads and decodes the bytes, passes the text through
 * replaceText() and writes the result back through the backend. A file that fails is recorded and
 * the run goes on with the next, but a changed workspace ends it. The payload of each successful
 * write goes to the request's publish callback, if there is one.
 */
#include "search/ReplaceAllWriter.h"

#include "tools/edit/StrReplaceEngine.h"
#include "workspace/FileOperationLock.h"
#include "workspace/IFileBackend.h"

namespace ReplaceAllWriter {

namespace {

// Put back on writing when the file began with it. That relies on the decoded text not containing
// the mark, which would otherwise appear twice.
const QByteArray kUtf8Bom = QByteArrayLiteral("\xEF\xBB\xBF");

void replaceInLine(QStringView line, const QRegularExpression &expression,
                   const QString &replacement, QString *out, qint32 *count)
{
    // The carriage return is set aside so that "$" matches before it and no match can swallow it.
    // Replacing "o+$" with "x" turns "foo\r" into "fx\r".
    QStringView body = line;
    const bool cr = body.endsWith(u'\r');
    if (cr)
        body.chop(1);
    qsizetype last = 0;
    QRegularExpressionMatchIterator it = expression.globalMatch(body);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        out->append(body.mid(last, match.capturedStart() - last));
        // Inserted literally: group references such as \1 are not expanded.
        out->append(replacement);
        last = match.capturedEnd();
        ++*count;
    }
    out->append(body.mid(last));
    if (cr)
        out->append(u'\r');
}

} // namespace

// `count` must not be null; it is reset here and then summed over all lines. The expression
// carries its own case option, so `caseSensitive` matters only for plain text.
QString replaceText(const QString &text, const ReplaceAllRequest &request, qint32 *count)
{
    *count = 0;
    if (request.regex) {
        if (!request.expression.isValid())
            return text;
        QString out;
        out.reserve(text.size());
        qsizetype from = 0;
        // Matching line by line keeps a match from spanning a line break. The last piece has no
        // "\n" after it and gets none, so "a\nb" takes two passes and keeps its single break.
        while (true) {
            const qsizetype nl = text.indexOf(u'\n', from);
            const qsizetype end = nl < 0 ? text.size() : nl;
            replaceInLine(QStringView(text).mid(from, end - from), request.expression,
                          request.replacement, &out, count);
            if (nl < 0)
                break;
            out.append(u'\n');
            from = nl + 1;
        }
        return out;
    }
    // An empty pattern would be found at every position, and the loop below would never end.
    if (request.pattern.isEmpty())
        return text;
    const Qt::CaseSensitivity cs = request.caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    QString out = text;
    qsizetype pos = 0;
    while (true) {
        const qsizetype found = out.indexOf(request.pattern, pos, cs);
        if (found < 0)
            break;
        out.replace(found, request.pattern.size(), request.replacement);
        // Continues after the inserted text, so a replacement containing the pattern is not
        // searched again. Replacing "a" with "aa" in "aba" gives "aabaa" and a count of 2.
        pos = found + request.replacement.size();
        ++*count;
    }
    return out;
}

QJsonObject fileWrittenPayload(const QString &absolutePath, const QString &relativePath,
                               const QString &before, const QString &after, qint64 bytesWritten)
{
    QJsonObject payload;
    payload.insert(QStringLiteral("path"), relativePath);
    payload.insert(QStringLiteral("absolute_path"), absolutePath);
    // Only the texts are cut, with a flag for each; `bytes_written` still gives the size of the
    // whole file.
    payload.insert(QStringLiteral("before"), before.left(kMaxEventChars));
    payload.insert(QStringLiteral("after"), after.left(kMaxEventChars));
    payload.insert(QStringLiteral("before_truncated"), before.size() > kMaxEventChars);
    payload.insert(QStringLiteral("after_truncated"), after.size() > kMaxEventChars);
    payload.insert(QStringLiteral("bytes_written"), bytesWritten);
    payload.insert(QStringLiteral("created"), false);
    // The user's own edit: the review of agent changes leaves it out.
    payload.insert(QStringLiteral("author"), QStringLiteral("user"));
    return payload;
}

ReplaceStats run(const ReplaceAllRequest &request)
{
    ReplaceStats stats;
    IFileBackend *backend = request.backend;
    for (qsizetype i = 0; i < request.paths.size(); ++i) {
        // A closed or switched workspace: its backend may be gone, and the listed paths
        // belong to another folder.
        if (!backend || (request.workspaceUnchanged && !request.workspaceUnchanged())) {
            // Every path not yet handled counts as an error: with 5 paths and the change noticed
            // at index 2, that adds 3. Files already written stay in the totals.
            stats.errors += qint32(request.paths.size() - i);
            for (qsizetype j = i; j < request.paths.size(); ++j)
                stats.failures.append({fileBackendRelative(request.root, request.paths.at(j)), ReplaceStats::Failure::WorkspaceChanged, {}});
            break;
        }
        const QString &path = request.paths.at(i);
        // Held from the read to the end of the write, so an edit made meanwhile is not lost.
        FileOperationLock::Guard lock(path);
        // Files over the limit, like those with a NUL byte below, are passed over without counting
        // as errors.
        if (backend->stat(path).size > kMaxFileBytes)
            continue;
        const FileIoResult read = backend->read(path, 0, -1);
        if (!read.ok) {
            ++stats.errors;
            stats.failures.append({fileBackendRelative(request.root, path), ReplaceStats::Failure::ReadFailed, read.errorMessage});
            continue;
        }
        if (read.data.contains('\0'))
            continue;
        // Bytes that are not UTF-8 would come back as U+FFFD all over the file.
        QString decodeError;
        const QString before = StrReplaceEngine::decodeUtf8WorkspaceBytes(read.data, &decodeError);
        if (!decodeError.isEmpty()) {
            ++stats.errors;
            stats.failures.append({fileBackendRelative(request.root, path), ReplaceStats::Failure::NotUtf8, decodeError});
            continue;
        }
        qint32 count = 0;
        const QString after = replaceText(before, request, &count);
        // Replacing text with itself gives matches but no change; the file is then not written and
        // its matches are left out of the totals.
        if (count == 0 || after == before)
            continue;
        QByteArray bytes = after.toUtf8();
        if (read.data.startsWith(kUtf8Bom))
            bytes.prepend(kUtf8Bom);
        const FileIoResult written = backend->write(path, bytes, IFileBackend::WriteMode::Atomic);
        if (!written.ok) {
            ++stats.errors;
            stats.failures.append({fileBackendRelative(request.root, path), ReplaceStats::Failure::WriteFailed, written.errorMessage});
            continue;
        }
        // Reached only after a successful write, and still under the file's lock, so the callback
        // must not wait for something that needs that lock.
        if (request.publish)
            request.publish(fileWrittenPayload(path, fileBackendRelative(request.root, path), before,
                                               after, bytes.size()));
        ++stats.filesChanged;
        stats.replacements += count;
    }
    return stats;
}

} // namespace ReplaceAllWriter
