#include "git/GitIgnoreSeed.h"

namespace {

QStringList trimmedLines(const QString &content)
{
    QStringList lines = content.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        line = line.trimmed();
    }
    return lines;
}

bool endsWithLineFeed(const QString &content)
{
    return content.endsWith(QLatin1Char('\n'));
}

} // namespace

QStringList GitIgnoreSeed::vorlixCachePatterns()
{
    // The last one names the temporaries that atomic writes make beside their target, so a
    // stage-everything during a save never takes in a half-written file.
    return {QStringLiteral(".vorlix/index/"), QStringLiteral(".vorlix/debug/"),
            QStringLiteral(".vorlix/tool-output/"), QStringLiteral(".vorlix/generated/"),
            QStringLiteral(".vorlix-*.tmp")};
}

QString GitIgnoreSeed::markerComment()
{
    return QStringLiteral("# Vorlix (local caches \u2014 keep rules/skills/agents tracked)");
}

bool GitIgnoreSeed::gitignoreHasPatterns(const QString &content, const QStringList &patterns)
{
    const QStringList lines = trimmedLines(content);
    for (const QString &pattern : patterns) {
        if (!lines.contains(pattern))
            return false;
    }
    return true;
}

QString GitIgnoreSeed::seedAddition(const QString &content)
{
    const QStringList patterns = vorlixCachePatterns();
    if (gitignoreHasPatterns(content, patterns))
        return QString();
    QString block;
    if (!content.isEmpty()) {
        if (!endsWithLineFeed(content))
            block += QLatin1Char('\n');
        block += QLatin1Char('\n');
    }
    block += markerComment() + QLatin1Char('\n');
    for (const QString &pattern : patterns) {
        if (!gitignoreHasPatterns(content, {pattern}))
            block += pattern + QLatin1Char('\n');
    }
    return block;
}

QString GitIgnoreSeed::escapedEntry(const QString &path)
{
    QString out = QStringLiteral("/");
    for (const QChar c : path.trimmed()) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('*') || c == QLatin1Char('?')
            || c == QLatin1Char('['))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

bool GitIgnoreSeed::hasEntry(const QString &content, const QString &path)
{
    const QString plain = path.trimmed();
    const QString escaped = escapedEntry(plain);
    const QStringList lines = trimmedLines(content);
    return lines.contains(plain) || lines.contains(escaped);
}

QString GitIgnoreSeed::entryAddition(const QString &content, const QString &entry)
{
    QString out;
    if (!content.isEmpty() && !endsWithLineFeed(content))
        out += QLatin1Char('\n');
    return out + entry + QLatin1Char('\n');
}
