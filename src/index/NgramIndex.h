#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include "index/PackedGramLists.h"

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
    void dropFileGrams(int id);
    void removeFile(const QString &path);
    QSet<int> filesForGrams(const QList<quint32> &grams) const;
    std::optional<QSet<QString>> candidatePaths(const QString &pattern, bool regex) const;
    // The ids of the live files whose folded text may hold `foldedLiteral` (three units or
    // more): those holding all its grams, as candidatePaths() finds them. Sorted.
    std::vector<int> filesWithLiteral(QStringView foldedLiteral) const;
    // The id of a path, or -1.
    int idOf(const QString &path) const;

    // Files changed since the lists were last packed are held apart, each with its grams;
    // this packs them into the lists (on `pool`'s threads when given). Queries and saves give
    // the same answers before and after.
    void compact(QThreadPool *pool = nullptr);
    // Grams held apart, and packed ids of files removed or changed since: what compact()
    // would gain.
    qint64 unpackedGrams() const { return m_deltaGrams; }
    qint64 stalePackedIds() const { return m_stalePacked; }
    // Bytes the lists take.
    qint64 listBytes() const;

    // "index.bin", "postings.bin" and "metadata.json" in `dir`. A damaged or torn copy
    // loads as false with an empty index.
    bool save(const QString &dir) const;
    // save() in two steps: writePending() writes the three files beside their names, on any
    // thread, and hands them to `owner`; commitPending(), there, gives them their names.
    // Files never committed are removed with the Pending. The index must not change in
    // between the two.
    struct Pending
    {
        std::unique_ptr<QSaveFile> index;
        std::unique_ptr<QSaveFile> postings;
        std::unique_ptr<QSaveFile> meta;
        bool ok = false;
    };
    Pending writePending(const QString &dir, QThread *owner) const;
    static bool commitPending(const QString &dir, Pending &pending);
    bool load(const QString &dir);

    const QList<FileEntry> &files() const { return m_files; }
    // Every gram's list, made from the lists as held on the first call after a change.
    const QHash<quint32, QList<int>> &postings() const;
    QHash<QString, int> pathIds() const { return m_pathIds; }

private:
    // Every gram with its ids (live files only, sorted), in ascending gram order, one part of
    // the gram range at a time.
    template <typename Visit>
    void forEachList(Visit &&visit) const;
    // The gram lists of the part [from, to) of the gram range, merged: keys, and the
    // encoded ids of each (offsets into `bytes`, one more than keys).
    struct PackedPart
    {
        std::vector<quint32> keys;
        std::vector<quint32> starts;
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> bitmaps; // by key: its list is a bitmap
    };
    PackedPart mergePart(quint64 from, quint64 to) const;
    bool loadUnchecked(const QString &dir);
    bool liveAndPacked(int id) const;

    QList<FileEntry> m_files;
    QHash<QString, int> m_pathIds;
    // The packed lists: each list's ids sorted and stored as the first id and then the gaps,
    // each a base-128 varint. Files removed since keep their ids in these lists and are
    // skipped when read.
    PackedGramLists m_packed;
    // Files (re)indexed since the lists were packed: their grams, sorted; their packed ids are
    // skipped when read.
    std::vector<std::vector<quint32>> m_delta; // by file id
    std::vector<uint8_t> m_inDelta;             // by file id
    std::vector<int> m_deltaFiles;              // ids with m_inDelta set, in no order
    qint64 m_deltaGrams = 0;
    qint64 m_stalePacked = 0;
    mutable QHash<quint32, QList<int>> m_postingsView;
    mutable bool m_viewMade = false;
};
