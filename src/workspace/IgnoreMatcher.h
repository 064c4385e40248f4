#pragma once

#include "workspace/IgnoreGlob.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>

class IFileBackend;
struct FileListEntry;

// Ignore rules for workspace-relative paths, read as git reads ".gitignore" lines: built-in
// patterns, caller patterns, the root's ".git/info/exclude" and the workspace's ignore files. A plain value: build it, then
// query it; copy it to use it on another thread. Rules are only appended, the last matching
// rule wins, and a path inside an ignored folder stays ignored whatever rules follow.
class IgnoreMatcher
{
public:
    struct Rule
    {
        QString pattern; // the line without trailing blanks, "!" and trailing "/" still on it
        bool negate = false;
        bool dirOnly = false;
        bool valid = false;
        // Without a "/" the glob tests each name; with one, the path below `base`.
        bool anchored = false;
        QByteArray base; // the folder of the ignore file, relative to the root; UTF-8
        int baseDepth = 0; // names in `base`
        IgnoreGlob glob;
    };

    struct LoadOptions
    {
        QStringList extraPatterns;             // after the built-in ones, before any file
        bool hierarchicalIgnore = false;       // also read ignore files of parent folders
        bool ignoreSymlinkIgnoreFiles = false; // skip ignore files that are symbolic links
    };

    static QStringList defaultPatterns();
    // The ignore files of a folder, in the order ingestDirectory reads them.
    static const QStringList &ignoreFileNames();
    // Backslashes to "/", leading "/" removed, "." to empty; nothing else changes.
    static QString posixPath(const QString &path);
    // One ignore-file line; `base` is the folder, relative to the root, that holds it.
    static Rule compile(const QString &line, const QString &base);

    void addPattern(const QString &pattern);
    void addPatterns(const QStringList &patterns);
    void addFileText(const QString &text, const QString &base);
    void addFile(const QString &path, const QString &base);
    // The four ignore files of a folder; `dir` absolute, `base` relative to the root.
    void ingestDirectory(const QString &dir, const QString &base);
    void ingestDirectory(IFileBackend *backend, const QString &dir, const QString &base);
    // The same, given the folder's listing with hidden and system entries: an ignore file the
    // listing does not hold is not asked for. An empty listing (an unreadable folder lists
    // so) reads all four.
    void ingestDirectory(IFileBackend *backend, const QString &dir, const QString &base,
                         const QList<FileListEntry> &completeListing);

    static IgnoreMatcher loadFromWorkspace(const QString &root);
    static IgnoreMatcher loadFromWorkspace(const QString &root, const LoadOptions &options);
    static IgnoreMatcher loadFromWorkspace(IFileBackend *backend, const QString &root,
                                           const LoadOptions &options);

    bool ignores(const QString &relativePath, bool isDirectory) const;
    // The same; `steps` grows by the matching work done, which stays within the rules'
    // length times the path's.
    bool ignores(const QString &relativePath, bool isDirectory, qint64 *steps) const;
    bool ignoresDirectory(const QString &relativePath) const;

    const QList<Rule> &rules() const { return m_rules; }

    // Reads through a backend stop here; the local loaders read whole files.
    static constexpr qint64 kMaxBackendIgnoreBytes = 262144;

private:
    void addRule(const Rule &rule);

    // Rules for any folder depth (from the root, not anchored) that are one literal name or
    // "*" and a literal are found by the name instead of being tried one by one; the others
    // are tried in order. The last matching rule still wins: the highest index.
    struct NameRules
    {
        int any = -1;    // highest index of all such rules
        int notDir = -1; // highest index of those not only for folders
    };

    QList<Rule> m_rules;
    QHash<QByteArray, NameRules> m_byName;
    // Suffix rules whose literal holds a ".", by the bytes after its last "." (a name ending
    // in the literal has the same last part).
    QHash<QByteArray, QList<int>> m_bySuffixTail;
    QList<int> m_inOrder;
    // By first byte, one bit per length (63 for longer) of the names above and of the suffix
    // tails: most names are passed over without a hash lookup.
    std::array<quint64, 256> m_nameLengths {};
    std::array<quint64, 256> m_tailLengths {};
};
