/*
 * Lists a directory in three stages: a recursive walk fills a tree of DirNode values, the
 * formatter turns that tree into indented text, and `list` picks the fullest form that fits and
 * appends notes. One WalkState passes by pointer through the whole recursion, so the time budget
 * and the file and directory caps apply to the walk as a whole. Each directory adds its children's
 * file and extension counts to its own, which lets the formatter summarise a subtree it does not
 * print. A directory that was not fully read carries `complete = false`, and the formatter never
 * expands such a child.
 */
#include "agent/tools/AgentLs.h"
#include "agent/tools/AgentLsInternal.h"

#include "workspace/IFileBackend.h"

#include <QDir>
#include <QElapsedTimer>

#include <algorithm>

namespace AgentLs {
namespace Internal {

QRegularExpression globToRegex(const QString &glob)
{
    QString pattern = QStringLiteral("^");
    for (qsizetype i = 0; i < glob.size();) {
        if (glob.mid(i, 3) == QLatin1String("**/")) {
            pattern += QLatin1String("(?:.*/)?");
            i += 3;
        } else if (glob.mid(i, 2) == QLatin1String("**")) {
            pattern += QLatin1String(".*");
            i += 2;
        } else if (glob.at(i) == QLatin1Char('*')) {
            pattern += QLatin1String("[^/]*");
            ++i;
        } else if (glob.at(i) == QLatin1Char('?')) {
            pattern += QLatin1String("[^/]");
            ++i;
        } else {
            pattern += QRegularExpression::escape(QString(glob.at(i)));
            ++i;
        }
    }
    pattern += QLatin1Char('$');
    return QRegularExpression(pattern);
}

QString extensionOf(const QString &name)
{
    // The result keeps its dot, and just the last part counts: "a.tar.gz" gives ".gz". A name
    // without a dot yields -1 here and fails the same test as a leading dot at 0.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0 && dot < name.size() - 1)
        return name.mid(dot);
    return QString();
}

QString extensionSummary(const DirNode &node)
{
    // The map is ordered by extension, so it is copied into pairs that can be sorted by count.
    // Counts of 5 for ".cpp", 5 for ".h", 2 for "" and 1 for ".md" give "5 *.cpp, 5 *.h, 2
    // *no-ext, ...".
    QList<std::pair<int, QString>> pairs;
    for (auto it = node.extCounts.constBegin(); it != node.extCounts.constEnd(); ++it)
        pairs.append({it.value(), it.key()});
    std::sort(pairs.begin(), pairs.end(), [](const auto &a, const auto &b) {
        if (a.first != b.first)
            return a.first > b.first;
        // Equal counts need a fixed tie-break, or which extensions make the top three would not be
        // settled.
        return a.second < b.second; // code-unit order
    });
    QStringList parts;
    for (qsizetype i = 0; i < pairs.size() && i < 3; ++i) {
        const QString extension =
            pairs.at(i).second.isEmpty() ? QStringLiteral("no-ext") : pairs.at(i).second;
        parts << QStringLiteral("%1 *%2").arg(pairs.at(i).first).arg(extension);
    }
    QString text = parts.join(QLatin1String(", "));
    if (pairs.size() > 3)
        text += QLatin1String(", ...");
    return text;
}

namespace {

struct ChildItem
{
    bool isFile = false;
    QString name;
    // Points into the `subdirs` of the node being formatted, which stays unchanged meanwhile; null
    // for a file.
    const DirNode *dir = nullptr;
};

// Recursive: each call writes its own directory's line and then its children. `depth` sets the
// indentation and is compared with `childLimit`, where a negative limit means no limit and 0 shows
// the root's direct children without expanding them.
QString formatDir(const DirNode &node, int depth, const QString &separator, bool withSummaries,
                  int childLimit, bool *summaryShown)
{
    QString text;
    if (depth == 0) {
        text += node.path;
        if (!node.path.endsWith(separator))
            text += separator;
        text += QLatin1Char('\n');
    } else {
        text += QString(depth * 2, QLatin1Char(' ')) + QLatin1String("- ") + node.name + separator
                + QLatin1Char('\n');
    }
    QList<ChildItem> children;
    for (const FileNode &file : node.files)
        children.append({true, file.name, nullptr});
    for (const DirNode &dir : node.subdirs)
        children.append({false, dir.name, &dir});
    // Files and directories are mixed in one locale-aware order. The sort is stable and files were
    // added first, so a file precedes a directory whose name compares equal.
    std::stable_sort(children.begin(), children.end(), [](const ChildItem &a, const ChildItem &b) {
        return QString::localeAwareCompare(a.name, b.name) < 0;
    });
    const QString indent((depth + 1) * 2, QLatin1Char(' '));
    for (const ChildItem &child : std::as_const(children)) {
        // A file takes one line. A directory is expanded if it was read completely and the limit
        // allows it; otherwise it gets a summary line when there are counts to show, or else a
        // bare name ending in "...".
        if (child.isFile) {
            text += indent + QLatin1String("- ") + child.name + QLatin1Char('\n');
        } else if (child.dir->complete && (childLimit < 0 || depth < childLimit)) {
            text += formatDir(*child.dir, depth + 1, separator, withSummaries, childLimit,
                              summaryShown);
        } else if (withSummaries && !child.dir->extCounts.isEmpty()) {
            const int count = child.dir->fileCount;
            text += indent + QLatin1String("- ") + child.name + separator + QLatin1Char('\n');
            text += indent + QLatin1String("  [") + QString::number(count)
                    + (count == 1 ? QLatin1String(" file") : QLatin1String(" files"))
                    + QLatin1String(" in subtree: ") + extensionSummary(*child.dir)
                    + QLatin1String("]\n");
            // Set but never cleared here, so a caller that formats again has to reset it first.
            if (summaryShown)
                *summaryShown = true;
        } else {
            text += indent + QLatin1String("- ") + child.name + separator + QLatin1String("...\n");
        }
    }
    return text;
}

} // namespace

QString formatTree(const DirNode &root, bool withSummaries, int childLimit, bool *summaryShown)
{
    // The separator follows the style of the root path, so the directory names in the tree match
    // the line above them.
    const QString separator = root.path.contains(QLatin1Char('\\')) ? QStringLiteral("\\")
                                                                    : QStringLiteral("/");
    return formatDir(root, 0, separator, withSummaries, childLimit, summaryShown);
}

} // namespace Internal

namespace {

using Internal::DirNode;
using Internal::FileNode;

// Shared by all levels of one walk. The counters only grow, so a large early subtree leaves less
// of the caps for the directories after it.
struct WalkState
{
    IFileBackend *backend = nullptr;
    QStringList ignoreGlobs;
    QStringList roots; // canonical workspace roots; a folder outside them is never entered
    QElapsedTimer timer;
    int budgetMs = 1;
    int filesSeen = 0;
    int dirsListed = 0;
    int maxFiles = 12000;
    int maxDirs = 4000;
    bool timedOut = false;
};

// The result latches: after the first overrun every later call returns true, which makes all open
// levels of the recursion stop in turn.
bool outOfTime(WalkState *state)
{
    if (state->timedOut || state->timer.elapsed() > state->budgetMs)
        state->timedOut = true;
    return state->timedOut;
}

// With nothing to compare, meaning no canonical path from the backend or no known root, the folder
// counts as inside and is walked.
bool insideRoots(const WalkState &state, const QString &canonicalPath)
{
    if (canonicalPath.isEmpty() || state.roots.isEmpty())
        return true;
    for (const QString &root : state.roots) {
        if (filePathInsideRoot(canonicalPath, root))
            return true;
    }
    return false;
}

// Fills `node` depth first. `absolutePath` is what the backend lists, while `relativePath` is
// counted from the listed directory, empty at the top, and serves the ignore globs alone. Stopping
// early marks this node incomplete but leaves its parent's flag as it is.
void walkDir(WalkState *state, DirNode *node, const QString &absolutePath,
             const QString &relativePath)
{
    if (outOfTime(state)) {
        node->complete = false;
        return;
    }
    if (state->dirsListed >= state->maxDirs) {
        node->complete = false;
        return;
    }
    ++state->dirsListed;
    FileListOptions options;
    // Hidden and system entries are requested too; the loop below then drops entries by a leading
    // dot in the name, not by attribute.
    options.includeHidden = true;
    options.includeSystem = true;
    FileIoResult io;
    const QList<FileListEntry> entries = state->backend->list(absolutePath, options, &io);
    // A listing that reports an error but still returned entries is used; the node is given up
    // just when there is an error code and nothing to show.
    if (!io.ok && !io.errorCode.isEmpty() && entries.isEmpty()) {
        node->complete = false;
        return;
    }
    for (const FileListEntry &entry : entries) {
        if (outOfTime(state)) {
            node->complete = false;
            break;
        }
        if (entry.name.isEmpty() || entry.name.startsWith(QLatin1Char('.')))
            continue;
        const QString childRelative = QDir::fromNativeSeparators(
            relativePath.isEmpty() ? entry.name : relativePath + QLatin1Char('/') + entry.name);
        const bool ignored = std::any_of(
            state->ignoreGlobs.cbegin(), state->ignoreGlobs.cend(),
            [&](const QString &glob) { return ignoreGlobMatches(childRelative, glob); });
        // Skipped before any counting or descent, so an ignored folder costs no caps and its files
        // do not appear in the parents' summaries.
        if (ignored)
            continue;
        const QString childAbsolute =
            entry.path.isEmpty() ? fileBackendJoin(node->path, entry.name) : entry.path;
        if (entry.isDir) {
            DirNode child;
            child.path = childAbsolute;
            child.name = entry.name;
            // A link that leads out of the workspace is shown but never entered.
            if (insideRoots(*state, entry.canonicalPath))
                walkDir(state, &child, childAbsolute, childRelative);
            else
                child.complete = false;
            // Added even when the child is incomplete, so a summary reports the files seen so far.
            // The counts must be read before the child is moved into `subdirs`.
            node->fileCount += child.fileCount;
            for (auto it = child.extCounts.constBegin(); it != child.extCounts.constEnd(); ++it)
                node->extCounts[it.key()] += it.value();
            node->subdirs.append(std::move(child));
            continue;
        }
        // Reaching the cap ends this directory's loop. The parent carries on with its next entry,
        // so further directories may still be listed, each up to its first file that is not
        // skipped.
        if (state->filesSeen >= state->maxFiles) {
            node->complete = false;
            break;
        }
        ++state->filesSeen;
        ++node->fileCount;
        node->files.append(FileNode {entry.name});
        ++node->extCounts[Internal::extensionOf(entry.name)];
    }
}

const QString kSizeNote = QStringLiteral(
    "target_directory is too large (either too many children or their names are too long). "
    "Immediate children were truncated. Try doing more specific search or use terminal tool.");
const QString kSummaryNote =
    QStringLiteral("File extension counts include every file of the subtree except dot-files "
                   "and the ignored globs.");
// Begins with a blank line of its own because it is appended straight to the finished text, apart
// from the other notes.
const QString kTimeOutNote =
    QStringLiteral("\n\nNote: The operation timed out after 5 seconds. The result is incomplete.");

} // namespace

bool ignoreGlobMatches(const QString &relativePath, const QString &rawGlob)
{
    QString glob = rawGlob.trimmed();
    if (glob.isEmpty() || relativePath.isEmpty())
        return false;
    if (!glob.startsWith(QLatin1String("**/")))
        glob.prepend(QLatin1String("**/"));
    if (Internal::globToRegex(glob).match(relativePath).hasMatch())
        return true;
    if (glob.endsWith(QLatin1String("/**")))
        return Internal::globToRegex(glob.chopped(3)).match(relativePath).hasMatch();
    return false;
}

// Failure is reported for a null backend, a blank path, or a path that does not exist or is no
// directory. Once the walk has run the result is `ok`, even if time or caps cut it short; the
// flags and notes carry that.
Result list(IFileBackend *backend, const QString &path, const Options &options)
{
    Result result;
    if (!backend || path.trimmed().isEmpty()) {
        result.error = QStringLiteral("Path is not a directory");
        return result;
    }
    const FileStat stat = backend->stat(path);
    if (!stat.exists) {
        result.error = path + QLatin1String(" does not exist");
        return result;
    }
    if (!stat.isDir) {
        result.error = path + QLatin1String(" is not a directory");
        return result;
    }

    WalkState state;
    state.backend = backend;
    state.ignoreGlobs = options.ignoreGlobs;
    state.budgetMs = std::max(1, options.timeBudgetMs);
    // Roots are made canonical because they are compared with the entries' canonical paths.
    // `canonicalPath` is empty for a folder that does not exist locally, and such a root is
    // dropped.
    const QStringList roots = options.roots.isEmpty() ? QStringList {backend->root()} : options.roots;
    for (const QString &root : roots) {
        const QString canonical = QDir(root).canonicalPath();
        if (!canonical.isEmpty())
            state.roots << canonical;
    }
    // Has to run before the walk: `elapsed()` is undefined on a timer that was never started.
    state.timer.start();

    DirNode root;
    root.path = QDir::toNativeSeparators(QDir::cleanPath(path));
    root.name = fileBackendName(root.path);
    walkDir(&state, &root, QDir::cleanPath(path), QString());
    result.timedOut = state.timedOut;
    result.ok = true;

    // Also reached when dot-names and globs removed every entry. An incomplete root goes on to the
    // tree form instead, so that unread is not reported as empty.
    if (root.complete && root.files.isEmpty() && root.subdirs.isEmpty()) {
        result.text = root.path;
        if (!root.path.endsWith(QLatin1Char('/')))
            result.text += QLatin1Char('/');
        result.text += QLatin1String("\n... no children found ...");
        if (result.timedOut)
            result.text += kTimeOutNote;
        return result;
    }

    const qsizetype limit = std::max(32, options.maxChars);
    bool summaryShown = false;
    // Three forms are tried, from full to short: the whole tree, direct children with summaries,
    // then direct children by name alone. The flag is reset before each retry so that it describes
    // the text finally kept.
    QString text = Internal::formatTree(root, true, -1, &summaryShown);
    if (text.size() > limit) {
        summaryShown = false;
        text = Internal::formatTree(root, true, 0, &summaryShown);
    }
    if (text.size() > limit) {
        summaryShown = false;
        text = Internal::formatTree(root, false, 0, &summaryShown);
    }
    if (text.size() > limit) {
        text.truncate(limit);
        // Cuts back to the last whole line, so no name is left half printed. With a limit of 10000
        // and the last newline at index 9990, 9991 characters remain.
        const qsizetype newline = text.lastIndexOf(QLatin1Char('\n'));
        if (newline > 0)
            text.truncate(newline + 1);
        result.truncated = true;
    }

    // Notes come after the cut, so the limit bounds the tree and not the final text. A single note
    // goes on the "Note:" line, two become a list.
    QStringList notes;
    if (!root.complete || result.truncated) {
        text += QLatin1String("    ...\n");
        notes << kSizeNote;
    }
    if (summaryShown)
        notes << kSummaryNote;
    if (notes.size() == 1)
        text += QLatin1String("\nNote: ") + notes.first();
    else if (notes.size() == 2)
        text += QLatin1String("\nNote:\n - ") + notes.join(QLatin1String("\n - "));
    if (result.timedOut)
        text += kTimeOutNote;
    result.text = text;
    return result;
}

} // namespace AgentLs
