#pragma once

#include <QByteArray>
#include <QString>

// Named secrets (tokens, provider keys, SSH passwords) kept apart from the settings file:
// in the desktop's Secret Service when the session bus offers one, otherwise each in an
// owner-only file in the application's local data folder. Stateless; any thread may call.
class SecureStore
{
public:
    // An empty value forgets the secret. False when nothing was stored (or, for an empty
    // value, when something could not be removed).
    static bool write(const QString &name, const QByteArray &value);
    // Empty when nothing is stored under the name or it cannot be read.
    static QByteArray read(const QString &name);
    static bool remove(const QString &name);

    // The file a secret lives in when no Secret Service is reachable. The name is encoded
    // into one file name, so it never becomes a path of its own.
    static QString fallbackPath(const QString &name);
};
