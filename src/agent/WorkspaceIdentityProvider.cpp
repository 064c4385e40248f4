/*
 * Builds a block of prompt text that describes a local workspace from its folder names and the
 * heads of a few root files. A request copies the shared members under the mutex, returns the
 * cached text if it is valid, and otherwise builds without the lock. The generation number read at
 * the start decides afterwards whether the result may be stored. File heads inside the build go
 * through a containment check, an open relative to the root, and a bounded read that treats
 * failure as an empty string, so a missing file just leaves out its part.
 */
#include "agent/WorkspaceIdentityProvider.h"

#include "agent/ContextFileGuard.h"
#include "agent/FrontMatter.h"
#include "workspace/IFileBackend.h"
#include "workspace/IgnoreMatcher.h"
#include "workspace/RootDescriptor.h"
#include "workspace/WorkspaceHandle.h"
#include "workspace/WorkspaceService.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QStringList>

#include <algorithm>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checked between reads, so it limits how long the loop goes on, not how long one read call may
// take.
constexpr qint64 kReadHeadBoundMs = 2000;

std::function<void()> &afterBuildHook()
{
    static std::function<void()> hook;
    return hook;
}

constexpr int kMaxFolders = 24;
constexpr int kMaxManifests = 6;
constexpr int kModelChars = 2200;

struct Candidate
{
    const char *name;
    int maxChars;
    bool readme;
};

// The order counts: the first README with text wins, and manifests are taken from the top until
// kMaxManifests is reached. The READMEs stand first, so that limit cannot cut them off.
constexpr Candidate kCandidates[] = {
    {"README.md", 1200, true},       {"README", 800, true},
    {"readme.md", 1200, true},       {"package.json", 2500, false},
    {"pyproject.toml", 900, false},  {"Cargo.toml", 900, false},
    {"go.mod", 400, false},          {"composer.json", 1200, false},
    {"CMakeLists.txt", 700, false},  {"pom.xml", 700, false},
    {"build.gradle", 700, false},    {"build.gradle.kts", 700, false},
    {"Gemfile", 400, false},         {"requirements.txt", 400, false},
};

// The root's visible folders (links to folders included) in code-unit order, without the
// ones the ignore rules name, at most kMaxFolders.
QStringList topLevelFolders(const QString &root)
{
    QStringList names = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    // Sorted before the cap is applied, so the same folders survive whatever order the file system
    // lists them in.
    std::sort(names.begin(), names.end());
    const IgnoreMatcher matcher = IgnoreMatcher::loadFromWorkspace(root);
    QStringList kept;
    for (const QString &name : std::as_const(names)) {
        if (name.startsWith(QLatin1Char('.')))
            continue;
        const QString rel = IgnoreMatcher::posixPath(name);
        if (matcher.ignores(rel, true) || matcher.ignoresDirectory(rel))
            continue;
        kept << name;
        if (kept.size() >= kMaxFolders)
            break;
    }
    return kept;
}

// The head of a root file, or empty when it is missing, unreadable or, through a link,
// lies outside the workspace.
QString headInside(const QString &path, const QString &canonicalRoot, int maxChars)
{
    if (!ContextFileGuard::fileInside(path, canonicalRoot))
        return QString();
    // Opened through the root, so no link swapped in after the check leads outside.
    const RootDescriptor root(canonicalRoot);
    QByteArray relative;
    if (!root.isOpen() || !root.relativeOf(QDir::cleanPath(path), &relative) || relative.isEmpty())
        return QString();
    // The descriptor belongs to this local object; headOf only borrows it and never closes it.
    UniqueFd fd(root.open(relative, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    return WorkspaceIdentityProvider::headOf(fd.get(), maxChars);
}

} // namespace

WorkspaceIdentityProvider::WorkspaceIdentityProvider(WorkspaceService *workspace)
    : m_workspace(workspace)
{
}

void WorkspaceIdentityProvider::setWorkspace(WorkspaceService *workspace)
{
    QMutexLocker lock(&m_mutex);
    m_workspace = workspace;
    m_cached.clear();
    m_valid = false;
    // A build that is running now still holds the old number and will therefore not put its text
    // back into the cache just cleared.
    ++m_generation;
}

void WorkspaceIdentityProvider::invalidate()
{
    QMutexLocker lock(&m_mutex);
    m_cached.clear();
    m_valid = false;
    ++m_generation;
}

void WorkspaceIdentityProvider::setAfterBuildHookForTest(std::function<void()> hook)
{
    afterBuildHook() = std::move(hook);
}

// Workers that find the cache invalid at the same time each build their own section; none waits
// for another's build.
QString WorkspaceIdentityProvider::buildXml() const
{
    WorkspaceService *workspace = nullptr;
    bool valid = false;
    QString cached;
    quint64 generation = 0;
    {
        QMutexLocker lock(&m_mutex);
        workspace = m_workspace;
        valid = m_valid;
        cached = m_cached;
        generation = m_generation;
    }
    // Tested before the cache, so a closed workspace gives an empty section even while cached text
    // is still valid.
    if (!workspace || !workspace->isOpen())
        return QString();
    if (valid)
        return cached;
    const QString section = build(workspace);
    if (const std::function<void()> &hook = afterBuildHook())
        hook();
    QMutexLocker lock(&m_mutex);
    // If the build began at generation 4 and an invalidation made it 5, this caller still gets its
    // text but the cache stays invalid, and the next call builds again. An empty section is stored
    // as well, since validity is a separate flag.
    if (m_generation == generation) {
        m_cached = section;
        m_valid = true;
    }
    return section;
}

// Neither reads nor fills the cache, and leaves out the isOpen test: an empty root is what makes
// build return nothing.
QString WorkspaceIdentityProvider::buildXmlUncached() const
{
    WorkspaceService *workspace = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        workspace = m_workspace;
    }
    return workspace ? build(workspace) : QString();
}

QString WorkspaceIdentityProvider::build(WorkspaceService *workspace)
{
    const QString root = workspace->root();
    if (root.isEmpty())
        return QString();
    // The root of an SSH workspace is a path on its host; a local folder of that name is
    // some other project.
    const IFileBackend *backend = workspace->fileBackend();
    if ((backend && backend->isRemote()) || workspace->handle().isSsh())
        return QString();

    QStringList lines;
    lines << QStringLiteral("<workspace_identity>")
          << QStringLiteral("Cached product/stack snapshot to orient before deep exploration. "
                            "Prefer this together with <project_layout>. Re-read files with "
                            "tools when you need full contents.");

    const QStringList folders = topLevelFolders(root);
    if (!folders.isEmpty()) {
        lines << QStringLiteral("Top-level directories: %1")
                     .arg(FrontMatter::escapeXml(folders.join(QStringLiteral(", "))));
    }

    // Files are read only where their canonical path stays inside the root, so a link
    // cannot bring a file from elsewhere on the machine into the prompt.
    const QString canonicalRoot = ContextFileGuard::canonicalFolder(root);
    const QDir dir(root);
    bool readmeTaken = false;
    QStringList manifests;
    for (const Candidate &candidate : kCandidates) {
        if (candidate.readme && readmeTaken)
            continue;
        const QString name = QString::fromLatin1(candidate.name);
        // The text is cut while still raw and escaped only afterwards, so a cut cannot split an
        // XML entity.
        const QString head = headInside(dir.filePath(name), canonicalRoot, candidate.maxChars);
        if (head.isEmpty())
            continue;
        if (candidate.readme) {
            lines << QStringLiteral("<readme path=\"%1\">").arg(name) << FrontMatter::escapeXml(head)
                  << QStringLiteral("</readme>");
            // Set only once a README gave text, so a blank README.md still lets README be tried.
            readmeTaken = true;
            continue;
        }
        // A package.json longer than its 2500 characters arrives cut, with an ellipsis added, and
        // no longer parses. Its summary is then empty and the first 120 characters stand in for
        // it.
        QString summary = oneLineManifestSummary(name, head);
        if (summary.isEmpty())
            summary = head.left(120);
        // Both values go into one arg call, so a percent sign followed by a digit in the summary
        // is not taken for a placeholder.
        manifests << QStringLiteral("%1: %2").arg(name, FrontMatter::escapeXml(summary));
        if (manifests.size() >= kMaxManifests)
            break;
    }
    if (!manifests.isEmpty())
        lines << QStringLiteral("<stack_manifests>") << manifests << QStringLiteral("</stack_manifests>");

    const QString modelPath = QStringLiteral(".vorlix/workspace-model.md");
    const QString model = headInside(dir.filePath(modelPath), canonicalRoot, kModelChars);
    if (!model.isEmpty()) {
        lines << QStringLiteral("<workspace_model path=\"%1\">").arg(modelPath)
              << QStringLiteral("Persisted product/domain snapshot from prior analysis. Refine "
                                "with tools when stale.")
              << FrontMatter::escapeXml(model) << QStringLiteral("</workspace_model>");
    }
    lines << QStringLiteral("</workspace_identity>");
    return lines.join(QLatin1Char('\n'));
}

QString WorkspaceIdentityProvider::readHead(const QString &path, int maxChars)
{
    // An embedded NUL would end the C string early and open a different, shorter path.
    const QByteArray name = QFile::encodeName(path);
    if (name.isEmpty() || name.contains('\0'))
        return QString();
    // Non-blocking, so a FIFO under that name cannot hold the open.
    UniqueFd fd(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    return headOf(fd.get(), maxChars);
}

QString WorkspaceIdentityProvider::headOf(int fd, int maxChars)
{
    struct stat st {};
    // Only a regular file is read: a FIFO, device or socket could keep the worker for ever.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return QString();
    // Four bytes is the longest UTF-8 sequence, so 4 * maxChars bytes suffice: 1200 characters
    // read up to 4800 bytes, and 40 characters get the floor of 256. A buffer filled with valid
    // UTF-8 decodes to more than maxChars units, so a sequence broken at its end falls into the
    // part cut off below.
    const qint64 limit = qMax<qint64>(256, 4 * qint64(maxChars));
    QByteArray bytes(limit, Qt::Uninitialized);
    qint64 filled = 0;
    QElapsedTimer clock;
    clock.start();
    // A slow file system gets a bound too: what arrived by then is the head.
    while (filled < limit && clock.elapsed() < kReadHeadBoundMs) {
        // A read may return less than was asked for, so the loop goes on to the end of the file,
        // an error, the limit or the time bound. Bytes read before an error are kept.
        const ssize_t n = ::read(fd, bytes.data() + filled, size_t(limit - filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        filled += n;
    }
    bytes.truncate(filled);
    QString text = QString::fromUtf8(bytes);
    if (text.size() > maxChars)
        text = text.left(maxChars) + QChar(0x2026);
    // Trimming comes last, so a file of nothing but white space yields an empty string and counts
    // as missing in build.
    return text.trimmed();
}

QString WorkspaceIdentityProvider::oneLineManifestSummary(const QString &fileName,
                                                          const QString &content)
{
    if (content.isEmpty())
        return QString();
    if (fileName.compare(QLatin1String("package.json"), Qt::CaseInsensitive) == 0) {
        // Text that does not parse gives an empty object, both fields stay empty and so does the
        // result, which tells build to use its fallback.
        const QJsonObject object = QJsonDocument::fromJson(content.toUtf8()).object();
        QStringList parts;
        const QString name = object.value(QLatin1String("name")).toString();
        const QString description = object.value(QLatin1String("description")).toString();
        if (!name.isEmpty())
            parts << name;
        if (!description.isEmpty())
            parts << description.left(160);
        return parts.join(QStringLiteral(" \u2014 "));
    }
    const QStringList rawLines = content.split(QLatin1Char('\n'));
    // Takes the first line that is neither blank nor a comment: a go.mod with a // line, an empty
    // line and then "module shop" gives "module shop".
    for (const QString &raw : rawLines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';'))
            || line.startsWith(QLatin1String("//")))
            continue;
        return line.left(200);
    }
    // Reached only when each line is blank or a comment.
    return content.left(120);
}
