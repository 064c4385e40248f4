#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

class QSaveFile;
class QThread;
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
    // hashText() of the pieces joined, without joining them.
    static qint64 hashTexts(std::initializer_list<QStringView> pieces);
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
    // save() in two steps: the bytes of the three files, then their write into `dir`. The
    // postings may be the index's own lists, not a copy: they are written before the index
    // next changes.
    struct Saved
    {
        QByteArray index;
        QByteArray postings;
        QByteArray meta;
    };
    Saved serialize() const;
    static bool write(const QString &dir, const Saved &saved);
    // write() in two steps: writePending() leaves the bytes in temporary files beside the
    // three names, on any thread, and hands the files to `owner`; commitPending(), there,
    // gives them their names. Files never committed are removed with the Pending.
    struct Pending
    {
        std::unique_ptr<QSaveFile> index;
        std::unique_ptr<QSaveFile> postings;
        std::unique_ptr<QSaveFile> meta;
        bool ok = false;
    };
    static Pending writePending(const QString &dir, const Saved &saved, QThread *owner);
    static bool commitPending(const QString &dir, Pending &pending);
    bool load(const QString &dir);

    const QList<FileEntry> &files() const { return m_files; }
    // Every gram's list, made from the lists as held on the first call after a change.
    const QHash<quint32, QList<int>> &postings() const;
    QHash<QString, int> pathIds() const { return m_pathIds; }

private:
    // A posting list as held: a view of the packed lists or of a changed list.
    struct Ids
    {
        const int *data = nullptr;
        qsizetype size = 0;
        const int *begin() const { return data; }
        const int *end() const { return data + size; }
    };
    Ids listOf(quint32 gram) const;
    // The list of `gram` to change, copied out of the packed lists on first change; null
    // when `create` is false and the gram has no list.
    QList<int> *changedList(quint32 gram, bool create);
    // The grams with a list, sorted, with their lists.
    template <typename Visit>
    void forEachList(Visit &&visit) const;
    bool loadUnchecked(const QString &dir);
    void indexFileGrams();

    QList<FileEntry> m_files;
    QHash<QString, int> m_pathIds;
    // The posting lists, packed: grams sorted, each one's ids at m_ids[m_starts[i]] up to the
    // next start. A bulk add or a load makes them; changes after that go to m_changed, which
    // holds the whole list of every gram changed since (empty: the gram has none now).
    std::vector<quint32> m_keys;
    std::vector<quint32> m_starts;
    std::unique_ptr<int[]> m_ids;
    QHash<quint32, QList<int>> m_changed;
    mutable QHash<quint32, QList<int>> m_postingsView;
    mutable bool m_viewMade = false;
    // Per file id, sorted: the grams whose posting lists hold the id, so dropping a file
    // touches only its own lists.
    std::vector<std::vector<quint32>> m_fileGrams;
};
