/*
 * Makes random tokens and decides whether a request carries the expected one. isAuthorized passes
 * what extractToken finds to tokensEqual. Header names are looked up in lower case, so callers
 * must store them that way.
 */
#include "localapi/HostAuth.h"

#include <QRandomGenerator>

QString HostAuth::generateToken()
{
    QByteArray bytes(kTokenBytes, Qt::Uninitialized);
    // The shift keeps the top 8 bits of each 32-bit draw.
    for (int i = 0; i < kTokenBytes; ++i)
        bytes[i] = char(QRandomGenerator::system()->generate() >> 24);
    return QString::fromLatin1(bytes.toHex());
}

bool HostAuth::tokensEqual(const QString &a, const QString &b)
{
    const QByteArray left = a.toUtf8();
    const QByteArray right = b.toUtf8();
    const qsizetype longest = qMax(left.size(), right.size());
    quint8 diff = left.size() == right.size() ? 0 : 1;
    // No early exit: "abc" against "abcd" starts with diff at 1, and zeros fill the shorter side.
    for (qsizetype i = 0; i < longest; ++i) {
        const quint8 l = i < left.size() ? quint8(left.at(i)) : 0;
        const quint8 r = i < right.size() ? quint8(right.at(i)) : 0;
        diff |= quint8(l ^ r);
    }
    return diff == 0;
}

QString HostAuth::extractToken(const QHash<QString, QByteArray> &headers,
                               const QHash<QString, QString> &query)
{
    static const QByteArray kBearer = QByteArrayLiteral("bearer ");
    const QByteArray authorization = headers.value(QStringLiteral("authorization")).trimmed();
    // Must be longer than the prefix, so a bare "Bearer" falls through to the next source.
    if (authorization.size() > kBearer.size()
        && authorization.left(kBearer.size()).toLower() == kBearer) {
        const QByteArray token = authorization.mid(kBearer.size()).trimmed();
        if (!token.isEmpty())
            return QString::fromUtf8(token);
    }
    const QByteArray header = headers.value(QStringLiteral("x-vorlix-token")).trimmed();
    if (!header.isEmpty())
        return QString::fromUtf8(header);
    return query.value(QStringLiteral("token")).trimmed();
}

bool HostAuth::isAuthorized(const QString &expected, const QHash<QString, QByteArray> &headers,
                            const QHash<QString, QString> &query)
{
    if (expected.isEmpty())
        return false;
    return tokensEqual(expected, extractToken(headers, query));
}
