#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

class IFileBackend;

// Gitignore-style rules for workspace-relative paths: built-in patterns, caller patterns and
// the workspace's ignore files. A plain value: build it, then query it; copy it to use it on
// another thread. Rules are only appended, and the last matching rule wins.
class IgnoreMatcher
{
public:
    struct Rule
    {
        QString pattern; // the trimmed source line, "!" and trailing "/" still on it
        QRegularExpression regex;
        bool negate = false;
        bool dirOnly = false;
        bool valid = false;
    };

    struct LoadOptions
    {
        QStringList extraPatterns;             // after the built-in ones, before any file
        bool hierarchicalIgnore = false;       // also read ignore files of parent folders
        bool ignoreSymlinkIgnoreFiles = false; // skip ignore files that are symbolic links
    };

    static QStringList defaultPatterns();
    // Backslashes to "/", leading "/" removed, "." to empty; nothing else changes.
    static QString posixPath(const QString &path);
    static QString globToRegex(const QString &glob);
    // One ignore-file line; `base` is the folder, relative to the root, that holds it.
    static Rule compile(const QString &line, const QString &base);

    void addPattern(const QString &pattern);
    void addPatterns(const QStringList &patterns);
    void addFileText(const QString &text, const QString &base);
    void addFile(const QString &path, const QString &base);
    // The four ignore files of a folder; `dir` absolute, `base` relative to the root.
    void ingestDirectory(const QString &dir, const QString &base);
    void ingestDirectory(IFileBackend *backend, const QString &dir, const QString &base);

    static IgnoreMatcher loadFromWorkspace(const QString &root);
    static IgnoreMatcher loadFromWorkspace(const QString &root, const LoadOptions &options);
    static IgnoreMatcher loadFromWorkspace(IFileBackend *backend, const QString &root,
                                           const LoadOptions &options);

    bool ignores(const QString &relativePath, bool isDirectory) const;
    bool ignoresDirectory(const QString &relativePath) const;

    const QList<Rule> &rules() const { return m_rules; }

    // Reads through a backend stop here; the local loaders read whole files.
    static constexpr qint64 kMaxBackendIgnoreBytes = 262144;

private:
    void addRule(const Rule &rule);

    QList<Rule> m_rules;
};
