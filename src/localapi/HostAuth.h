#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

// Connection tokens of the Local API: making them, finding the one a request presents and
// comparing it with the one expected. Stateless; any thread.
class HostAuth
{
public:
    static constexpr int kTokenBytes = 32;

    // 32 bytes from the system's random source as 64 lower-case hex digits.
    static QString generateToken();
    // Constant time over the longer UTF-8 length.
    static bool tokensEqual(const QString &a, const QString &b);
    // "authorization: Bearer …" (any case), else "x-vorlix-token", else the query item
    // "token"; empty when none is given.
    static QString extractToken(const QHash<QString, QByteArray> &headers,
                                const QHash<QString, QString> &query);
    // An empty expected token refuses every request: there is always a token to present.
    static bool isAuthorized(const QString &expected, const QHash<QString, QByteArray> &headers,
                             const QHash<QString, QString> &query);
};
