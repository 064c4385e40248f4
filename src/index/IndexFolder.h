#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// A folder of the code index, held open by a descriptor: the folder that keeps the revisions'
// folders of a workspace root, or one revision's folder inside it. It is reached from a base
// the user or the program chose (the workspace root, the application's data folder) one name
// at a time without following a link, so a repository cannot lead the index's writes or
// removals elsewhere by the links or names it carries. While the object lives, path() reaches
// the folder through the descriptor, whatever is renamed or linked meanwhile.
class IndexFolder
{
public:
    IndexFolder() = default;
    ~IndexFolder();
    IndexFolder(IndexFolder &&other) noexcept;
    IndexFolder &operator=(IndexFolder &&other) noexcept;
    IndexFolder(const IndexFolder &) = delete;
    IndexFolder &operator=(const IndexFolder &) = delete;

    // The folder of a root's revisions: ".git/vorlix/crepe" when ".git" is a real folder,
    // else ".vorlix/index/crepe"; for a remote root "index/<20 hex digits>" in the local data
    // folder. `create`: missing folders are made, for the owner alone. Not open when a name
    // on the way is a link or no folder, or when it is missing and not to be made.
    static IndexFolder revisions(const QString &root, bool remote, bool create);
    // The same folder as a plain path, for messages and tests; nothing is opened or made.
    static QString revisionsPath(const QString &root, bool remote);

    // The folder `name` (one name) inside this one, as revisions() reaches its names.
    IndexFolder child(const QString &name, bool create) const;

    bool isOpen() const { return m_fd >= 0; }
    // Reaches the folder through its descriptor; valid while this object lives.
    QString path() const;
    // Where the folder was found, for messages.
    QString shownPath() const { return m_shown; }
    // Why the folder is not open: empty when it is, or when it is only missing.
    QString refusal() const { return m_refusal; }

    // Removes the entries of these names that are not regular files (a link planted where the
    // index writes), so a write never goes through them. False when one could not be removed.
    bool removeForeign(const QStringList &names) const;
    // Whether every entry of these names that exists is a regular file.
    bool onlyRegular(const QStringList &names) const;

    struct Entry
    {
        QString name;
        QDateTime modified;
    };
    // The real folders (no links) right inside this one whose names pass `accept`.
    QList<Entry> folders(bool (*accept)(const QString &name)) const;
    // Renames the real folder `from` inside this one to `to`, which must not exist yet. False
    // when `from` is no real folder, `to` exists or the rename fails.
    bool renameFolder(const QString &from, const QString &to) const;
    // Removes the real folder `name` inside this one: first its entries that pass `isOwn`,
    // then the folder itself, which stays when it holds anything else. False when it stays.
    bool removeFolder(const QString &name, bool (*isOwn)(const QString &name)) const;

private:
    IndexFolder(int fd, const QString &shown);
    static IndexFolder below(int baseFd, const QString &basePath, const QStringList &names,
                             bool create);

    int m_fd = -1;
    QString m_shown;
    QString m_refusal;
};
