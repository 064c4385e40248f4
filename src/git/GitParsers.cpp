#include "git/GitParsers.h"

#include "workspace/FileNameBytes.h"

#include <QDir>
#include <QRegularExpression>

namespace {

bool isScheme(QStringView text)
{
    if (text.isEmpty() || !text.front().isLetter())
        return false;
    for (const QChar c : text) {
        if (!(c.isLetterOrNumber() || c == QLatin1Char('+') || c == QLatin1Char('-')
              || c == QLatin1Char('.')))
            return false;
    }
    return true;
}

int countAfter(const QString &line, const QRegularExpression &re, int keep)
{
    const QRegularExpressionMatch m = re.match(line);
    if (!m.hasMatch())
        return keep;
    bool ok = false;
    const int n = m.captured(1).toInt(&ok);
    return ok ? n : 0;
}

bool isConflict(char x, char y)
{
    return (x == '?' && y == 'U') || x == 'U' || y == 'U' || (x == 'A' && y == 'A')
        || (x == 'D' && y == 'D');
}

} // namespace

namespace GitParsers {

void parseBranchHeader(const QString &input, GitSnapshot *snapshot)
{
    QString line = input.trimmed();
    if (line.startsWith(QLatin1String("## ")))
        line = line.mid(3);
    static const QRegularExpression aheadRe(QStringLiteral("ahead (\\d+)"));
    static const QRegularExpression behindRe(QStringLiteral("behind (\\d+)"));
    snapshot->ahead = countAfter(line, aheadRe, snapshot->ahead);
    snapshot->behind = countAfter(line, behindRe, snapshot->behind);

    const qsizetype dots = line.indexOf(QLatin1String("..."));
    const qsizetype bracket = line.indexOf(QLatin1Char('['));
    QString branchPart = line;
    if (dots >= 0) {
        branchPart = line.left(dots);
        const qsizetype from = dots + 3;
        const qsizetype to = bracket > from ? bracket : line.size();
        snapshot->upstream = line.mid(from, to - from).trimmed();
    } else if (bracket >= 0) {
        branchPart = line.left(bracket);
    }
    snapshot->branch = branchPart.trimmed();
    if (snapshot->branch.contains(QLatin1String("No commits yet"))) {
        const qsizetype on = snapshot->branch.indexOf(QLatin1String("on "));
        if (on >= 0)
            snapshot->branch = snapshot->branch.mid(on + 3).trimmed();
    }
}

void parseStatus(const QByteArray &out, const QString &root, GitSnapshot *snapshot)
{
    const QList<QByteArray> records = out.split('\0');
    const QDir base(root);
    qsizetype i = 0;
    if (!records.isEmpty() && records.first().startsWith("## ")) {
        parseBranchHeader(QString::fromUtf8(records.first()), snapshot);
        i = 1;
    }
    for (; i < records.size(); ++i) {
        const QByteArray &rec = records.at(i);
        if (rec.isEmpty())
            continue;
        if (rec.startsWith("## ")) {
            parseBranchHeader(QString::fromUtf8(rec), snapshot);
            continue;
        }
        if (rec.size() <= 2)
            continue;
        const char x = rec.at(0);
        const char y = rec.at(1);
        GitFileEntry entry;
        entry.indexStatus = QChar(uchar(x));
        entry.worktreeStatus = QChar(uchar(y));
        QByteArray rest = rec.mid(2);
        if (rest.startsWith(' '))
            rest.remove(0, 1);
        // Each name as its bytes (FileNameBytes): git hands them back to itself later.
        entry.path = FileNameBytes::decode(rest);
        if ((x == 'C' || x == 'R' || y == 'C' || y == 'R') && i + 1 < records.size()) {
            entry.fromPath = FileNameBytes::decode(records.at(++i));
            entry.hasFromPath = true;
        }
        entry.absolutePath = QDir::isAbsolutePath(entry.path) ? entry.path
                                                              : base.filePath(entry.path);
        if (x == '?' && y == '?') {
            entry.untracked = true;
            ++snapshot->untrackedTotal;
            if (snapshot->untracked.size() < kMaxUntracked)
                snapshot->untracked.append(entry);
            continue;
        }
        if (isConflict(x, y)) {
            entry.conflict = true;
            snapshot->conflicts.append(entry);
            continue;
        }
        if (x != ' ' && x != '?') {
            ++snapshot->stagedTotal;
            if (snapshot->staged.size() < kMaxStaged)
                snapshot->staged.append(entry);
        }
        if (y != ' ' && y != '?') {
            ++snapshot->unstagedTotal;
            if (snapshot->unstaged.size() < kMaxUnstaged)
                snapshot->unstaged.append(entry);
        }
    }
}

void parseBranchList(const QString &out, GitSnapshot *snapshot)
{
    const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1String("refs/heads/"))) {
            snapshot->localBranches.append(line.mid(11));
        } else if (line.startsWith(QLatin1String("refs/remotes/"))) {
            const QString name = line.mid(13);
            if (!name.endsWith(QLatin1String("HEAD")))
                snapshot->remoteBranches.append(name);
        }
    }
}

QList<GitCommitInfo> parseCommitLog(const QString &out)
{
    QList<GitCommitInfo> commits;
    const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        QStringList parts = line.split(QChar(31));
        if (parts.size() < 5)
            parts = line.split(QLatin1Char('\t'));
        if (parts.size() < 5)
            continue;
        GitCommitInfo c;
        c.hash = parts.at(0).trimmed();
        c.shortHash = parts.at(1).trimmed();
        c.when = parts.last().trimmed();
        c.author = parts.at(parts.size() - 2).trimmed();
        if (parts.size() == 5)
            c.subject = parts.at(2).trimmed();
        else
            c.subject = parts.mid(2, parts.size() - 4).join(QLatin1Char('\t')).trimmed();
        if (c.hash.size() > 6 && !c.subject.startsWith(QLatin1Char('%')))
            commits.append(c);
    }
    return commits;
}

QString remoteNameFromUpstream(const QString &upstream)
{
    const qsizetype slash = upstream.indexOf(QLatin1Char('/'));
    return slash > 0 ? upstream.left(slash) : QStringLiteral("origin");
}

QString localNameFromRemoteBranch(const QString &name)
{
    const qsizetype slash = name.indexOf(QLatin1Char('/'));
    return slash >= 0 && slash + 1 < name.size() ? name.mid(slash + 1) : name;
}

QString withoutUserInfo(const QString &url)
{
    const qsizetype schemeEnd = url.indexOf(QLatin1String("://"));
    if (schemeEnd > 0 && isScheme(QStringView(url).left(schemeEnd))) {
        const qsizetype authorityStart = schemeEnd + 3;
        qsizetype authorityEnd = url.size();
        for (const QChar stop : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
            const qsizetype at = url.indexOf(stop, authorityStart);
            if (at >= 0 && at < authorityEnd)
                authorityEnd = at;
        }
        const qsizetype at = url.lastIndexOf(QLatin1Char('@'), authorityEnd - 1);
        if (at < authorityStart)
            return url;
        return url.left(authorityStart) + url.mid(at + 1);
    }
    // scp form: an "@" before the first ":", and no "/" before that ":" (then it
    // would be a local path).
    const qsizetype colon = url.indexOf(QLatin1Char(':'));
    if (colon <= 0 || QStringView(url).left(colon).contains(QLatin1Char('/')))
        return url;
    const qsizetype at = url.lastIndexOf(QLatin1Char('@'), colon - 1);
    if (at < 0)
        return url;
    return url.mid(at + 1);
}

QString withoutUrlCredentials(const QString &text)
{
    // The authority ends at "/", "?", "#" or white space; an "@" before that ends the
    // user information (the last one, as passwords may hold "@").
    static const QRegularExpression re(
        QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)[^/?#\\s@]*(?:@[^/?#\\s@]*)*@"));
    QString out = text;
    out.replace(re, QStringLiteral("\\1"));
    return out;
}

} // namespace GitParsers
