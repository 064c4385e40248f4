#include "index/SearchTokens.h"

#include <algorithm>

namespace {

// Lists here hold a handful of parts: a scan beats hashing them.
void appendNew(QStringList &out, QString part)
{
    if (!out.contains(part))
        out.append(std::move(part));
}

bool isSeparator(QChar c)
{
    return c == QLatin1Char('|') || c == QLatin1Char('_') || c == QLatin1Char('-');
}

} // namespace

QStringList SearchTokens::splitIdentifier(const QString &identifier)
{
    QStringList out;
    const qsizetype n = identifier.size();
    if (n < 2)
        return out;
    // Most words of code are plain lower-case ones, which are their only part.
    if (std::all_of(identifier.cbegin(), identifier.cend(),
                    [](QChar c) { return c.unicode() >= 'a' && c.unicode() <= 'z'; })) {
        out.append(identifier);
        return out;
    }
    out.append(identifier.toLower());

    // Parts between runs of separators, counted only when there are two or more.
    QList<QStringView> parts;
    for (qsizetype i = 0; i < n;) {
        while (i < n && isSeparator(identifier.at(i)))
            ++i;
        const qsizetype from = i;
        while (i < n && !isSeparator(identifier.at(i)))
            ++i;
        if (i > from)
            parts.append(QStringView(identifier).mid(from, i - from));
    }
    if (parts.size() > 1) {
        for (QStringView p : std::as_const(parts)) {
            if (p.size() > 1)
                appendNew(out, p.toString().toLower());
        }
    }

    // camelCase, digit and acronym boundaries; `from` starts the current run.
    qsizetype from = -1;
    const auto flush = [&](qsizetype end) {
        if (from >= 0 && end - from > 1)
            appendNew(out, identifier.mid(from, end - from).toLower());
        from = -1;
    };
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = identifier.at(i);
        if (!c.isLetterOrNumber()) {
            flush(i);
            continue;
        }
        if (from >= 0) {
            const QChar prev = identifier.at(i - 1);
            const bool boundary = (prev.isLower() && c.isUpper())
                || (prev.isLetter() && c.isDigit())
                || (prev.isDigit() && c.isLetter())
                || (prev.isUpper() && c.isUpper() && i + 1 < n && identifier.at(i + 1).isLower());
            if (boundary)
                flush(i);
        }
        if (from < 0)
            from = i;
    }
    flush(n);
    return out;
}
