#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Named secrets (tokens, provider keys, SSH passwords) kept apart from the settings file:
// in the desktop's Secret Service when the session bus offers one, otherwise each in an
// owner-only file in the application's local data folder. Any thread may call; the only
// state kept is what follows changes for changeStamp().
class SecureStore
{
public:
    // An empty value forgets the secret. False when nothing was stored (or, for an empty
    // value, when something could not be removed).
    static bool write(const QString &name, const QByteArray &value);
    // Empty when nothing is stored under the name or it cannot be read.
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
};
