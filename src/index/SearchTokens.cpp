#include "index/SearchTokens.h"

#include <QRegularExpression>

QStringList SearchTokens::splitIdentifier(const QString &identifier)
{
    QStringList out;
    if (identifier.size() < 2)
        return out;
    out.append(identifier.toLower());

    static const QRegularExpression separators(QStringLiteral("[|_\\-]+"));
    const QStringList parts = identifier.split(separators, Qt::SkipEmptyParts);
    if (parts.size() > 1) {
        for (const QString &p : parts) {
            if (p.size() > 1)
                out.append(p.toLower());
        }
    }

    QString current;
    auto flush = [&] {
        if (current.size() > 1)
            out.append(current.toLower());
        current.clear();
    };
    const qsizetype n = identifier.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = identifier.at(i);
        if (!c.isLetterOrNumber()) {
            flush();
            continue;
        }
        if (!current.isEmpty()) {
            const QChar prev = current.back();
            const bool boundary = (prev.isLower() && c.isUpper())
                || (prev.isLetter() && c.isDigit())
                || (prev.isDigit() && c.isLetter())
                || (prev.isUpper() && c.isUpper() && i + 1 < n && identifier.at(i + 1).isLower());
            if (boundary)
                flush();
        }
        current.append(c);
    }
    flush();

    out.removeDuplicates();
    return out;
}
