#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class QThreadPool;

// Which indexed files contain which three- and four-unit sequences of their case-folded
// text, so a grep reads only the files that can match. No lock: the owner serialises
// changes against reads.
class NgramIndex
{
public:
    struct FileEntry
    {
        QString path;
        qint64 contentHash = 0;
        bool removed = false;
    };

    QString revision;

    static quint32 pack3(QChar a, QChar b, QChar c);
    static quint32 pack4(QChar a, QChar b, QChar c, QChar d);
    static QList<quint32> ngramsOf(const QString &text);
    static qint64 hashText(const QString &text);
    static QStringList extractLiterals(const QString &pattern, bool regex);
    static bool isRegexMeta(QChar c);
    // Takes the saved index in `dir` out of the way: a load finds none until the next save.
    static void discardSaved(const QString &dir);

    void clear();
    int fileCount() const;
    qint64 contentHashOf(const QString &path) const;
    bool containsPath(const QString &path) const;
    QStringList livePaths() const;
    int ensureFile(const QString &path);
    void upsertFile(const QString &path, const QString &text);
    // upsertFile() with the text's hashText() and ngramsOf() computed before.
    void upsertFileGrams(const QString &path, qint64 hash, const std::vector<quint32> &grams);
    // ngramsOf() as a sorted vector.
    static std::vector<quint32> gramsOf(const QString &text);
    struct NewFile
    {
        QString path;
        qint64 hash = 0;
        std::vector<quint32> grams; // gramsOf() of the text
    };
    // upsertFileGrams() of each file in turn. Into an empty index with no path twice, the
    // posting lists are made on `pool`, to the same lists.
    void addFiles(std::vector<NewFile> files, QThreadPool *pool);
    void dropFileGrams(int id);
    void removeFile(const QString &path);
    QSet<int> filesForGrams(const QList<quint32> &grams) const;
    std::optional<QSet<QString>> candidatePaths(const QString &pattern, bool regex) const;

    // "index.bin", "postings.bin" and "metadata.json" in `dir`. A damaged or torn copy
    // loads as false with an empty index.
    bool save(const QString &dir) const;
    // save() in two steps: the bytes of the three files, then their write into `dir`.
    struct Saved
    {
        QByteArray index;
        QByteArray postings;
        QByteArray meta;
    };
    Saved serialize() const;
    static bool write(const QString &dir, const Saved &saved);
    bool load(const QString &dir);

    const QList<FileEntry> &files() const { return m_files; }
    const QHash<quint32, QList<int>> &postings() const { return m_postings; }
    QHash<QString, int> pathIds() const { return m_pathIds; }

private:
    bool loadUnchecked(const QString &dir);
    void indexFileGrams();

    QList<FileEntry> m_files;
    QHash<QString, int> m_pathIds;
    QHash<quint32, QList<int>> m_postings;
    // Per file id, sorted: the grams whose posting lists hold the id, so dropping a file
    // touches only its own lists.
    std::vector<std::vector<quint32>> m_fileGrams;
};
