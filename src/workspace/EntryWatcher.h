#pragma once

#include "workspace/InotifyDescriptor.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

// Watches files and folders by their names' own bytes (FileNameBytes), so an entry whose
// name is not UTF-8 is watched itself, not through a folder above it. A file reports when
// its content, its attributes or its place change; a folder when entries come, go or move
// in it, or it itself changes. A watch ends when its entry is removed or moved away.
// Lives on one thread: made, asked and reporting there.
class EntryWatcher : public QObject
{
    Q_OBJECT

public:
    explicit EntryWatcher(QObject *parent = nullptr);
    ~EntryWatcher() override;

    // False when the entry is missing or cannot be watched.
    bool addPath(const QString &path);
    bool contains(const QString &path) const;
    void removeAll();
    QStringList paths() const;

signals:
    void changed(const QString &path);

private:
    void readEvents();

    InotifyDescriptor m_inotify;
    QHash<int, QStringList> m_paths;       // by watch descriptor (one per inode)
    QHash<QString, int> m_watches;
};
