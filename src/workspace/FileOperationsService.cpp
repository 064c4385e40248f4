/*
 * Each public operation turns its text paths into absolute backend paths, checks them against the
 * workspace roots, runs the backend calls, and fills a FileOpResult for publish and the log.
 * Sources go through resolveExisting, which keeps a final link as the link, while new paths go
 * through resolveWritableTarget, which accepts parents that do not exist yet. Copy and move share
 * plan and applyConflictPolicy, in that order, since the policy rewrites the destination that plan
 * worked out. Rename and duplicate are thin wrappers over move and copy. Failures return early
 * with a code and a message, before any event is sent.
 */
#include "workspace/FileOperationsService.h"

#include "core/AppLog.h"
#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "settings/PrefRuntime.h"
#include "workspace/IFileBackend.h"
#include "workspace/WorkspaceService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

#include <algorithm>

namespace {

const QString kBackendMissing = QStringLiteral("File backend missing");
const QString kIoError = QStringLiteral("io_error");

// Where `path` really leads on the backend: the canonical form of its deepest existing
// ancestor plus the components that do not exist yet. Empty when nothing along it exists.
QString canonicalThroughAncestors(IFileBackend *backend, const QString &path)
{
    // With "/ws/link" leading to "/out" and "/ws/link/new/a.txt" requested, the walk steps up past
    // "a.txt" and "new", finds the link, takes its canonical path "/out" and returns
    // "/out/new/a.txt".
    QString current = QDir::cleanPath(path);
    QStringList missing;
    // Bounded by the number of components; the guard only stops a backend that never ends.
    for (int guard = 0; guard < 4096 && !current.isEmpty(); ++guard) {
        const FileStat st = backend->stat(current);
        if (st.exists) {
            QString resolved = st.canonicalPath.isEmpty() ? current : st.canonicalPath;
            for (const QString &name : missing)
                resolved = fileBackendJoin(resolved, name);
            return QDir::cleanPath(resolved);
        }
        const QString parent = fileBackendParent(current);
        // A path with no parent, or one that is its own parent, is the top: nothing along the way
        // existed, so the empty result tells the caller that no real location is known.
        if (parent.isEmpty() || parent == current)
            return QString();
        // Prepending keeps the names in top-down order although the walk runs upwards, so they can
        // be joined back on from left to right.
        missing.prepend(fileBackendName(current));
        current = parent;
    }
    return QString();
}

// The target is compared in canonical form, so the root has to be as well: if "/ws" is itself a
// link to "/disk/ws", a new file resolves to "/disk/ws/a.txt" and would not count as inside "/ws".
// A root that does not exist or has no canonical path is used as given.
QString canonicalRoot(IFileBackend *backend, const QString &root)
{
    const FileStat st = backend->stat(root);
    return QDir::cleanPath(st.exists && !st.canonicalPath.isEmpty() ? st.canonicalPath : root);
}

// An empty parent stands for the primary root, so the name is used alone without a leading slash.
// The trailing slash case matters for an extra root itself, which resolveWritableTarget names
// "@extra/docs/": joining "a" gives "@extra/docs/a", not a doubled slash.
QString joinRelative(const QString &parentRelative, const QString &name)
{
    if (parentRelative.isEmpty())
        return name;
    if (parentRelative.endsWith(QLatin1Char('/')))
        return parentRelative + name;
    return parentRelative + QLatin1Char('/') + name;
}

} // namespace

// The five leading keys are written for success and failure alike. The destination pair appears
// only when dest is set, and the error object only when ok is false, so a reader must test for
// those keys.
QJsonObject FileOpResult::toJson() const
{
    QJsonObject json;
    json.insert(QStringLiteral("ok"), ok);
    json.insert(QStringLiteral("path"), path);
    json.insert(QStringLiteral("absolute_path"), absolutePath);
    json.insert(QStringLiteral("created"), created);
    json.insert(QStringLiteral("to_trash"), toTrash);
    if (!dest.isEmpty()) {
        json.insert(QStringLiteral("dest"), dest);
        json.insert(QStringLiteral("dest_absolute_path"), destAbsolutePath);
    }
    if (!ok) {
        QJsonObject error;
        error.insert(QStringLiteral("code"), errorCode);
        error.insert(QStringLiteral("message"), errorMessage);
        json.insert(QStringLiteral("error"), error);
    }
    return json;
}

// Neither pointer is owned here and both may be null: a null workspace makes files() return null,
// and a null bus only silences the events.
FileOperationsService::FileOperationsService(WorkspaceService *workspace, EventBus *bus,
                                             QObject *parent)
    : QObject(parent)
    , m_workspace(workspace)
    , m_bus(bus)
{
}

// The backend is asked for on each call instead of being stored, so a workspace that changes its
// backend is followed. The result may be null and callers have to check it.
IFileBackend *FileOperationsService::files() const
{
    return m_workspace ? m_workspace->fileBackend() : nullptr;
}

FileOpResult FileOperationsService::fail(const QString &code, const QString &message)
{
    FileOpResult result;
    result.errorCode = code;
    result.errorMessage = message;
    return result;
}

// The resolver's own code and message are passed on, so callers can tell an escape from a missing
// path. "invalid_path" fills in only when the resolver gave no code, which keeps failure codes
// from being empty.
FileOpResult FileOperationsService::failResolved(const PathResolveResult &resolved)
{
    return fail(resolved.errorCode.isEmpty() ? QStringLiteral("invalid_path") : resolved.errorCode,
                resolved.errorMessage);
}

namespace {

FileOpResult failIo(const FileIoResult &io)
{
    FileOpResult result;
    result.errorCode = io.errorCode.isEmpty() ? kIoError : io.errorCode;
    result.errorMessage = io.errorMessage;
    return result;
}

} // namespace

// Other resolvers build on this one, so a missing workspace is reported as an ordinary failed
// resolution and needs no separate check in them.
PathResolveResult FileOperationsService::resolveTarget(const QString &path) const
{
    if (!m_workspace) {
        PathResolveResult failed;
        failed.errorCode = QStringLiteral("workspace_required");
        failed.errorMessage = QStringLiteral("Open a workspace first");
        return failed;
    }
    return m_workspace->resolvePath(path);
}

// Resolves a path that must already exist. The whole path is resolved first, so a refusal there
// ends the call; then the last component is looked at separately to see whether it is a link. A
// missing backend is reported as "not_found".
PathResolveResult FileOperationsService::resolveExisting(const QString &path) const
{
    PathResolveResult resolved = resolveTarget(path);
    if (!resolved.ok)
        return resolved;
    IFileBackend *backend = files();
    PathResolveResult missing;
    missing.errorCode = QStringLiteral("not_found");
    missing.errorMessage = QStringLiteral("Path not found");
    if (!backend)
        return missing;

    // Resolution follows a link to its target; an operation on a link means the link
    // itself (deleting a link to a folder must not empty that folder).
    QString text = path;
    // "link/" has to be treated like "link", otherwise the last component would be empty and the
    // link check would be skipped. The size test keeps "/" itself intact.
    while (text.size() > 1 && text.endsWith(QLatin1Char('/')))
        text.chop(1);
    const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
    const QString name = slash < 0 ? text : text.mid(slash + 1);
    // "@extra/docs" has one slash and names an extra root itself, so it has no entry name to
    // examine; "@extra/docs/a" has two and gets the link check.
    const bool extraRootItself
        = text.startsWith(QLatin1String("@extra/")) && text.count(QLatin1Char('/')) < 2;
    if (!name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !extraRootItself) {
        // "a" is looked up in ".", "/a" in "/", and "x/a" in "x". Without the two special cases, a
        // top-level name would yield an empty parent text.
        const QString parentText = slash < 0
            ? QStringLiteral(".")
            : (slash == 0 ? QStringLiteral("/") : text.left(slash));
        // Only the parent is resolved, so links higher up are still followed while the last
        // component is left as it is. The parent's resolution also goes through the workspace's
        // own checks before the entry is used.
        const PathResolveResult parent = resolveTarget(parentText);
        if (parent.ok) {
            const QString entry = fileBackendJoin(parent.absolutePath, name);
            const FileStat st = backend->stat(entry);
            // This comes before the existence test below, so a link whose target is gone is still
            // found and can be deleted or moved.
            if (st.isSymlink) {
                resolved.absolutePath = entry;
                resolved.relativePath = joinRelative(parent.relativePath, name);
                return resolved;
            }
        }
    }
    if (!backend->exists(resolved.absolutePath))
        return missing;
    return resolved;
}

// Resolves a path that may be created. The workspace's own answer stands, whether success or
// refusal, unless it is "path_not_found" in an open workspace; only then is the location worked
// out here from the folders that do exist.
PathResolveResult FileOperationsService::resolveWritableTarget(const QString &path) const
{
    PathResolveResult resolved = resolveTarget(path);
    if (resolved.ok || resolved.errorCode != QLatin1String("path_not_found") || !m_workspace
        || !m_workspace->isOpen())
        return resolved;

    // The parent does not exist yet: judge where the path would really lead, so a link
    // inside the workspace cannot carry a new folder or file outside it.
    QString text = path;
    if (text.isEmpty() || text == QLatin1String(".") || text == QLatin1String("/"))
        text = QStringLiteral(".");
    const QString root = QDir::cleanPath(m_workspace->root());
    // A leading slash makes the path absolute whatever the host's rules are; other absolute forms,
    // such as a drive letter on Windows, are left to QFileInfo. Everything else is taken relative
    // to the primary root.
    const bool absolute = text.startsWith(QLatin1Char('/')) || !QFileInfo(text).isRelative();
    const QString candidate = QDir::cleanPath(absolute ? text : fileBackendJoin(root, text));

    PathResolveResult result;
    IFileBackend *backend = files();
    const QString real = backend ? canonicalThroughAncestors(backend, candidate) : QString();
    if (!real.isEmpty()) {
        const QStringList roots = m_workspace->allRoots();
        // The first root in the list that contains the real location wins, so with nested roots
        // their order decides which relative name is reported.
        for (int i = 0; i < roots.size(); ++i) {
            const QString container = canonicalRoot(backend, roots.at(i));
            if (!filePathInsideRoot(real, container))
                continue;
            QString relative = fileBackendRelative(container, real);
            if (relative == QLatin1String("."))
                relative.clear();
            // Only the primary root at index 0 gives plain relative names. With roots "/ws" and
            // "/data/docs", "/data/docs/new/a.txt" becomes "@extra/docs/new/a.txt". Both values go
            // into one arg call, so a "%1" inside a folder name is not replaced a second time.
            if (i > 0 || !filePathsEqual(roots.at(i), root)) {
                relative = QStringLiteral("@extra/%1/%2")
                               .arg(QFileInfo(roots.at(i)).fileName(), relative);
            }
            result.ok = true;
            result.absolutePath = real;
            result.relativePath = relative;
            return result;
        }
    }
    // Reached when no root contains the real location or none could be found. With the protection
    // switched off, the path is accepted as requested, not in its canonical form, and marked
    // "@external/" so it cannot be mistaken for a workspace name.
    if (!PrefRuntime::externalFileProtection() && candidate.startsWith(QLatin1Char('/'))) {
        result.ok = true;
        result.absolutePath = candidate;
        result.relativePath = QStringLiteral("@external/%1").arg(candidate);
        return result;
    }
    result.errorCode = QStringLiteral("path_outside_workspace");
    result.errorMessage = QStringLiteral("Path escapes the workspace root");
    return result;
}

// Expects an absolute path that has already been resolved. Without an open workspace there are no
// roots to protect, so the answer is false.
bool FileOperationsService::isWorkspaceRoot(const QString &path) const
{
    if (!m_workspace || !m_workspace->isOpen())
        return false;
    // Extra folders are roots as much as the primary one.
    const QStringList roots = m_workspace->allRoots();
    return std::any_of(roots.cbegin(), roots.cend(),
                       [&path](const QString &root) { return filePathsEqual(path, root); });
}

bool FileOperationsService::isInsideDirectory(const QString &path, const QString &dir)
{
    return filePathInsideRoot(path, dir);
}

// A destination that is an existing folder means "put it in there": copying "a.txt" to "docs"
// gives "docs/a.txt". Any other destination is taken as the new name itself. The joined path has
// not been resolved, so plan resolves it again.
QString FileOperationsService::finalizeDestination(const QString &sourceAbs,
                                                   const QString &destAbs) const
{
    IFileBackend *backend = files();
    if (backend) {
        const FileStat st = backend->stat(destAbs);
        if (st.exists && st.isDir)
            return fileBackendJoin(destAbs, fileBackendName(sourceAbs));
    }
    return destAbs;
}

bool FileOperationsService::removeRecursively(const QString &path, QString *error) const
{
    IFileBackend *backend = files();
    if (!backend) {
        if (error)
            *error = kBackendMissing;
        return false;
    }
    const FileIoResult io = backend->remove(path, true);
    if (!io.ok && error)
        *error = io.errorMessage;
    return io.ok;
}

bool FileOperationsService::moveToTrash(const QString &path, QString *error) const
{
    IFileBackend *backend = files();
    if (!backend) {
        if (error)
            *error = kBackendMissing;
        return false;
    }
    const FileIoResult io = backend->moveToTrash(path);
    if (!io.ok && error)
        *error = io.errorMessage;
    return io.ok;
}

// Starts each copy with an empty visited set, which all levels of copyTree then share. A missing
// backend sets only the message and leaves the code empty, so copyPath falls back to "io_error".
bool FileOperationsService::copyRecursively(const QString &from, const QString &to,
                                            QString *error, QString *code) const
{
    IFileBackend *backend = files();
    if (!backend) {
        if (error)
            *error = kBackendMissing;
        return false;
    }
    QSet<QString> visited;
    return copyTree(backend, from, to, 0, visited, error, code);
}

// Copies one entry and calls itself for the children of a folder. The order of the tests matters:
// links are handled before the existence test, so a dangling link is still copied, and before the
// folder test, so a link to a folder is not entered. The first failure stops the whole copy.
bool FileOperationsService::copyTree(IFileBackend *backend, const QString &from, const QString &to,
                                     int depth, QSet<QString> &visited, QString *error,
                                     QString *code) const
{
    // Returns false so that a failing branch can report and return in one expression. An empty
    // message is replaced by the fallback text. Only the link branch passes a backend code; the
    // others report "io_error".
    auto setError = [error, code](const QString &message, const QString &fallback,
                                  const QString &failure = QString()) {
        if (error)
            *error = message.isEmpty() ? fallback : message;
        if (code)
            *code = failure.isEmpty() ? kIoError : failure;
        return false;
    };
    const FileStat st = backend->stat(from);
    // Links are copied as links, never followed: a link to an ancestor or to a folder
    // outside the workspace must not pull that folder's contents in.
    if (st.isSymlink) {
        // A link that would lead outside from its new place is refused as an escape.
        const FileIoResult io = backend->copySymlink(from, to);
        return io.ok
               || setError(io.errorMessage, QStringLiteral("Could not copy file"), io.errorCode);
    }
    if (!st.exists)
        return setError(QString(), QStringLiteral("Source not found"));
    if (!st.isDir) {
        const FileIoResult io = backend->copyFile(from, to);
        return io.ok || setError(io.errorMessage, QStringLiteral("Could not copy file"));
    }

    // The copied folder has depth 0, so folders down to depth 256 are accepted and one at 257 is
    // refused. Files and links have returned by now and are not counted.
    if (depth > kMaxCopyDepth)
        return setError(QString(), QStringLiteral("Folder nesting is too deep to copy"));
    const QString canonical = QDir::cleanPath(st.canonicalPath.isEmpty() ? from : st.canonicalPath);
    // A folder met again under the same canonical path is skipped and counts as copied, which ends
    // any loop that does not show itself as a link.
    if (visited.contains(canonical))
        return true;
    visited.insert(canonical);

    const FileIoResult made = backend->mkdir(to, true);
    if (!made.ok)
        return setError(made.errorMessage, QStringLiteral("Could not create directory"));
    FileListOptions options;
    // Hidden and system entries must be listed too: movePath deletes the source after such a copy,
    // so an entry left out here would be lost.
    options.includeHidden = true;
    options.includeSystem = true;
    FileIoResult listed;
    const QList<FileListEntry> entries = backend->list(from, options, &listed);
    if (!listed.ok && !listed.errorCode.isEmpty())
        return setError(listed.errorMessage, QStringLiteral("Could not list directory"));
    for (const FileListEntry &entry : entries) {
        const QString child = entry.path.isEmpty() ? fileBackendJoin(from, entry.name) : entry.path;
        if (!copyTree(backend, child, fileBackendJoin(to, entry.name), depth + 1, visited, error,
                      code))
            return false;
    }
    return true;
}

// Finds a free name: "report.txt", then "report copy.txt", "report copy 2.txt" and so on. Only the
// last suffix is split off, so "a.tar.gz" becomes "a.tar copy.gz". Without a backend the plain
// name is returned unchecked. Nothing is created, so the name is free only at the time of the
// check.
QString FileOperationsService::uniqueInDirectory(const QString &dir, const QString &name) const
{
    const QFileInfo info(name);
    const QString suffix = info.suffix();
    const QString ext = suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
    const QString base = suffix.isEmpty() ? name : info.completeBaseName();

    IFileBackend *backend = files();
    const QString first = fileBackendJoin(dir, name);
    if (!backend || !backend->exists(first))
        return first;
    // ".env" has no base: its copies are "copy.env", "copy 2.env", with no blank in front.
    const QString stem = base.isEmpty() ? QStringLiteral("copy") : base + QStringLiteral(" copy");
    const QString copied = fileBackendJoin(dir, stem + ext);
    if (!backend->exists(copied))
        return copied;
    for (qint64 n = 2;; ++n) {
        const QString candidate = fileBackendJoin(dir, stem + QStringLiteral(" %1").arg(n) + ext);
        if (!backend->exists(candidate))
            return candidate;
    }
}

QString FileOperationsService::uniqueSibling(const QString &path) const
{
    return uniqueInDirectory(fileBackendParent(path), fileBackendName(path));
}

// The relative name of the primary root is empty and is shown as "." so that a message never has a
// blank in place of a path.
QString FileOperationsService::displayPath(const QString &path)
{
    if (path.trimmed().isEmpty())
        return QStringLiteral(".");
    return QDir::fromNativeSeparators(path);
}

void FileOperationsService::logHuman(const QString &line)
{
    AppLog::info(line);
}

void FileOperationsService::publish(const char *eventType, const FileOpResult &result,
                                    const QString &source) const
{
    // Failed results are dropped here, so subscribers hear only of changes that took place. The
    // payload is the JSON form of the result plus the caller's source.
    if (!m_bus || !result.ok)
        return;
    QJsonObject payload = result.toJson();
    payload.insert(QStringLiteral("source"), source);
    m_bus->publish(QString::fromLatin1(eventType), QString(), payload);
}

FileOpResult FileOperationsService::createFile(const QString &path, const QString &source)
{
    IFileBackend *backend = files();
    if (!backend)
        return fail(QStringLiteral("unavailable"), kBackendMissing);
    const PathResolveResult r = resolveWritableTarget(path);
    if (!r.ok)
        return failResolved(r);
    if (isWorkspaceRoot(r.absolutePath))
        return fail(QStringLiteral("root_protected"),
                    QStringLiteral("Cannot replace the workspace root"));
    if (backend->exists(r.absolutePath))
        return fail(QStringLiteral("already_exists"), QStringLiteral("Path already exists"));
    // The earlier existence test gives a clear error in the usual case; asking for exclusive
    // creation covers a file that turns up between that test and this write.
    const FileIoResult io
        = backend->write(r.absolutePath, QByteArray(), IFileBackend::WriteMode::ExclusiveNew);
    if (!io.ok)
        return failIo(io);

    FileOpResult result;
    result.ok = true;
    result.created = true;
    result.path = r.relativePath;
    result.absolutePath = r.absolutePath;
    publish(EventTypes::WorkspaceFileCreated, result, source);
    logHuman(QCoreApplication::translate("FileOperationsService", "Created file %1")
                 .arg(displayPath(result.path)));
    return result;
}

FileOpResult FileOperationsService::createDirectory(const QString &path, const QString &source)
{
    IFileBackend *backend = files();
    if (!backend)
        return fail(QStringLiteral("unavailable"), kBackendMissing);
    const PathResolveResult r = resolveWritableTarget(path);
    if (!r.ok)
        return failResolved(r);

    FileOpResult result;
    result.ok = true;
    result.path = r.relativePath;
    result.absolutePath = r.absolutePath;
    // Asking for a root is answered with success but created stays false, and no event is sent,
    // because the folder is already there.
    if (isWorkspaceRoot(r.absolutePath))
        return result;
    const FileStat st = backend->stat(r.absolutePath);
    if (st.exists) {
        return fail(QStringLiteral("already_exists"),
                    st.isDir ? QStringLiteral("Directory already exists")
                             : QStringLiteral("A file already exists at this path"));
    }
    const FileIoResult io = backend->mkdir(r.absolutePath, true);
    if (!io.ok)
        return failIo(io);
    result.created = true;
    publish(EventTypes::WorkspaceDirectoryCreated, result, source);
    logHuman(QCoreApplication::translate("FileOperationsService", "Created folder %1")
                 .arg(displayPath(result.path)));
    return result;
}

// Resolving through resolveExisting means that a link is removed itself and its target is left
// alone. The root check must come before either way of deleting.
FileOpResult FileOperationsService::removePath(const QString &path, bool permanent,
                                               const QString &source)
{
    const PathResolveResult r = resolveExisting(path);
    if (!r.ok)
        return failResolved(r);
    if (isWorkspaceRoot(r.absolutePath))
        return fail(QStringLiteral("root_protected"),
                    QStringLiteral("Cannot delete the workspace root"));

    QString error;
    if (permanent) {
        if (!removeRecursively(r.absolutePath, &error))
            return fail(kIoError, error);
    } else if (!moveToTrash(r.absolutePath, &error)) {
        // Never fall back to a permanent delete the user did not ask for.
        return fail(QStringLiteral("trash_unavailable"),
                    QStringLiteral("Could not move %1 to the trash: %2. Nothing was deleted.")
                        .arg(displayPath(r.relativePath), error));
    }

    FileOpResult result;
    result.ok = true;
    result.path = r.relativePath;
    result.absolutePath = r.absolutePath;
    result.toTrash = !permanent;
    publish(EventTypes::WorkspaceFileDeleted, result, source);
    if (result.toTrash)
        logHuman(QCoreApplication::translate("FileOperationsService", "Moved to Recycle Bin: %1")
                     .arg(displayPath(result.path)));
    else
        logHuman(QCoreApplication::translate("FileOperationsService", "Deleted %1")
                     .arg(displayPath(result.path)));
    return result;
}

// Works out source and destination for copy and move without changing anything on disk. Callers
// must test failure.ok first, because the path fields are filled only when every step has
// succeeded.
FileOperationsService::Planned FileOperationsService::plan(const QString &path, const QString &to,
                                                           const QString &rootMessage) const
{
    Planned planned;
    if (!files()) {
        planned.failure = fail(QStringLiteral("unavailable"), kBackendMissing);
        return planned;
    }
    const PathResolveResult s = resolveExisting(path);
    if (!s.ok) {
        planned.failure = failResolved(s);
        return planned;
    }
    PathResolveResult d = resolveWritableTarget(to);
    if (!d.ok) {
        planned.failure = failResolved(d);
        return planned;
    }
    if (isWorkspaceRoot(s.absolutePath)) {
        planned.failure = fail(QStringLiteral("root_protected"), rootMessage);
        return planned;
    }
    // Adding the source's name to a folder makes a path that has not been judged yet, and an entry
    // of that name could be a link leading elsewhere. The second resolution checks it and also
    // gives the matching relative name.
    d = resolveWritableTarget(finalizeDestination(s.absolutePath, d.absolutePath));
    if (!d.ok) {
        planned.failure = failResolved(d);
        return planned;
    }
    planned.failure.ok = true;
    planned.sourceAbs = s.absolutePath;
    planned.sourceRel = s.relativePath;
    planned.finalAbs = d.absolutePath;
    planned.finalRel = d.relativePath;
    return planned;
}

// Returns true when the planned destination can be used, changing it first if needed; false means
// planned.failure holds the reason. Under Unique a taken "a.txt" becomes "a copy.txt", and that
// name is resolved again so the absolute and relative forms stay in step.
bool FileOperationsService::applyConflictPolicy(Planned &planned, ConflictPolicy policy) const
{
    IFileBackend *backend = files();
    if (!backend || !backend->exists(planned.finalAbs))
        return true;
    if (policy == Fail) {
        planned.failure
            = fail(QStringLiteral("already_exists"), QStringLiteral("Destination already exists"));
        return false;
    }
    const PathResolveResult d = resolveWritableTarget(uniqueSibling(planned.finalAbs));
    if (!d.ok) {
        planned.failure = failResolved(d);
        return false;
    }
    planned.finalAbs = d.absolutePath;
    planned.finalRel = d.relativePath;
    return true;
}

FileOpResult FileOperationsService::copyPath(const QString &path, const QString &to,
                                             ConflictPolicy policy, const QString &source)
{
    Planned planned = plan(path, to, QStringLiteral("Cannot copy the workspace root"));
    if (!planned.failure.ok)
        return planned.failure;
    IFileBackend *backend = files();
    // Copying "docs" into "docs/sub" would add to the tree while it is being read. The folder test
    // is needed because a file copied onto its own path has to go on to the conflict policy
    // instead.
    if (isInsideDirectory(planned.finalAbs, planned.sourceAbs) && backend
        && backend->isDirectory(planned.sourceAbs))
        return fail(QStringLiteral("invalid_destination"),
                    QStringLiteral("Cannot copy a folder into itself"));
    if (!applyConflictPolicy(planned, policy))
        return planned.failure;
    QString error;
    QString code;
    if (!copyRecursively(planned.sourceAbs, planned.finalAbs, &error, &code))
        return fail(code.isEmpty() ? kIoError : code, error);

    FileOpResult result;
    result.ok = true;
    result.created = true;
    result.path = planned.sourceRel;
    result.absolutePath = planned.sourceAbs;
    result.dest = planned.finalRel;
    result.destAbsolutePath = planned.finalAbs;
    publish(EventTypes::WorkspaceFileCopied, result, source);
    logHuman(QCoreApplication::translate("FileOperationsService", "Copied %1 \u2192 %2")
                 .arg(displayPath(result.path), displayPath(result.dest)));
    return result;
}

FileOpResult FileOperationsService::movePath(const QString &path, const QString &to,
                                             ConflictPolicy policy, const QString &source)
{
    Planned planned = plan(path, to, QStringLiteral("Cannot move or rename the workspace root"));
    if (!planned.failure.ok)
        return planned.failure;

    FileOpResult result;
    result.ok = true;
    result.path = planned.sourceRel;
    result.absolutePath = planned.sourceAbs;
    // Exact comparison: a name that differs only in letter case is another path here.
    if (filePathsEqual(planned.sourceAbs, planned.finalAbs)) {
        result.dest = planned.finalRel;
        result.destAbsolutePath = planned.finalAbs;
        return result;
    }
    IFileBackend *backend = files();
    if (isInsideDirectory(planned.finalAbs, planned.sourceAbs) && backend
        && backend->isDirectory(planned.sourceAbs))
        return fail(QStringLiteral("invalid_destination"),
                    QStringLiteral("Cannot move a folder into itself"));
    if (!applyConflictPolicy(planned, policy))
        return planned.failure;

    const FileIoResult renamed
        = backend ? backend->rename(planned.sourceAbs, planned.finalAbs) : FileIoResult();
    if (!renamed.ok) {
        // For example across file systems: copy, then delete the original.
        QString error;
        // The order and the "||" protect the source: deletion starts only after the whole copy has
        // succeeded, and a failed copy leaves the original in place.
        if (!copyRecursively(planned.sourceAbs, planned.finalAbs, &error)
            || !removeRecursively(planned.sourceAbs, &error))
            return fail(kIoError, error.isEmpty() ? QStringLiteral("Could not move path") : error);
    }

    // A moved link is named as itself, not by its target.
    const PathResolveResult moved = resolveExisting(planned.finalAbs);
    // The move is already done, so failing to resolve the new path is not an error; the name is
    // then worked out from the primary root.
    result.dest = moved.ok ? moved.relativePath
                           : fileBackendRelative(m_workspace->root(), planned.finalAbs);
    result.destAbsolutePath = planned.finalAbs;
    const QString from = displayPath(result.path);
    const QString destination = displayPath(result.dest);
    // The same parent before and after counts as a rename, anything else as a move. The paths
    // decide, not the method called: renamePath onto an existing folder moves the item into it and
    // is announced as a move.
    if (filePathsEqual(fileBackendParent(planned.sourceAbs), fileBackendParent(planned.finalAbs))) {
        publish(EventTypes::WorkspaceFileRenamed, result, source);
        logHuman(QCoreApplication::translate("FileOperationsService", "Renamed %1 \u2192 %2")
                     .arg(from, destination));
    } else {
        publish(EventTypes::WorkspaceFileMoved, result, source);
        logHuman(QCoreApplication::translate("FileOperationsService", "Moved %1 \u2192 %2")
                     .arg(from, destination));
    }
    return result;
}

FileOpResult FileOperationsService::renamePath(const QString &path, const QString &to,
                                               const QString &source)
{
    return movePath(path, to, Fail, source);
}

FileOpResult FileOperationsService::duplicate(const QString &path, const QString &source)
{
    const PathResolveResult r = resolveExisting(path);
    if (!r.ok)
        return failResolved(r);
    // The sibling name was free a moment ago, so Fail only takes effect if something has taken it
    // since. copyPath resolves both absolute paths again and announces the result as a copy.
    return copyPath(r.absolutePath, uniqueSibling(r.absolutePath), Fail, source);
}
