#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

// Told once per process that the Secret Service would not keep a secret and its owner-only
// file holds it instead. Emitted on the thread that wrote the secret.
class SecureStoreNotice : public QObject
{
    Q_OBJECT
signals:
    void keptInFileInstead();
};

// Named secrets (tokens, provider keys, SSH passwords) kept apart from the settings file:
// in the desktop's Secret Service when the session bus offers one and it stores them,
// otherwise each in an owner-only file in the application's local data folder. Any thread
// may call; the only state kept is what follows changes for changeStamp() and whether a
// secret went to its file because the Secret Service would not keep it.
class SecureStore
{
public:
    // An empty value forgets the secret. False when nothing was stored (or, for an empty
    // value, when something could not be removed). A Secret Service that refuses (no
    // collection, locked, a prompt nobody can answer) leaves the secret to its file.
    static bool write(const QString &name, const QByteArray &value);
    // Empty when nothing is stored under the name or it cannot be read. The file, when there
    // is one, is the newest copy: a write the Secret Service kept removes it.
    static QByteArray read(const QString &name);
    static bool remove(const QString &name);

    // What read() answers for `names` depends on, as far as this process can tell without
    // reading them: while two calls give the same non-empty stamp, reads give what they gave
    // after the first. It moves on with writes and removals here, reads the keyring refused,
    // changes the keyring announces (once the signal reaches the application's thread) and
    // any change of the secrets' files, by whoever made it: seen in the folder's events, or
    // in the files' own times where the folder cannot be followed. Empty when that cannot
    // be told: a session bus whose keyring changes cannot be followed, or an unfollowed file
    // changed in the last two seconds (its times too coarse to order changes that close).
    static QByteArray changeStamp(const QStringList &names);

    // The file a secret lives in when no Secret Service is reachable. The name is encoded
    // into one file name, so it never becomes a path of its own.
    static QString fallbackPath(const QString &name);
    // The folder of those files, as it is named (made or not).
    static QString fallbackFolder();

    // Whether, since this process started, a secret went to its file because the Secret
    // Service would not keep it; notice() says so when it first happens.
    static bool keptInFileInstead();
    static SecureStoreNotice *notice();
};
