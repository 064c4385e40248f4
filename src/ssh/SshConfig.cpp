#include "ssh/SshConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace {

constexpr int kMaxDepth = 8;

int parseYesNo(const QString &text)
{
    const QString value = text.trimmed().toLower();
    if (value == QLatin1String("yes") || value == QLatin1String("true") || value == QLatin1String("1"))
        return 1;
    if (value == QLatin1String("no") || value == QLatin1String("false") || value == QLatin1String("0"))
        return 0;
    return -1;
}

bool isTokenSeparator(QChar ch)
{
    return ch == QLatin1Char('=') || ch.isSpace();
}

// Text that ssh would read as an option, or that cannot be one host or user word: a
// leading "-", white space or control characters.
bool unsafeTargetWord(const QString &word)
{
    if (word.startsWith(QLatin1Char('-')))
        return true;
    for (const QChar ch : word) {
        if (ch.isSpace() || ch.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

bool isAsciiDigits(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar ch : text) {
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            return false;
    }
    return true;
}

int portFromText(const QString &text)
{
    if (!isAsciiDigits(text))
        return -1;
    bool ok = false;
    const int port = text.toInt(&ok, 10);
    return ok && port >= 1 && port <= 65535 ? port : -1;
}

QString sshFolder()
{
    return QDir::homePath() + QStringLiteral("/.ssh");
}

// Relative Include paths are taken against baseDir at every level, as ssh itself takes
// those of the user's file against ~/.ssh, whichever file holds the line.
SshConfig loadFile(const QString &path, QString *error, int depth, const QString &baseDir);

SshConfig parseWithBase(const QString &text, const QString &baseDir, int depth)
{
    SshConfig config;
    if (depth > kMaxDepth)
        return config;

    SshConfig::Block current;
    bool open = false;
    auto closeBlock = [&]() {
        if (open)
            config.blocks.append(current);
        current = SshConfig::Block();
        open = false;
    };

    static const QRegularExpression lineBreak(QStringLiteral("\r?\n"));
    const QStringList lines = text.split(lineBreak);
    for (QString line : lines) {
        bool inQuotes = false;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const QChar ch = line.at(i);
            if (ch == QLatin1Char('"')) {
                inQuotes = !inQuotes;
            } else if (ch == QLatin1Char('#') && !inQuotes) {
                line.truncate(i);
                break;
            }
        }
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        const QStringList tokens = SshConfig::splitConfigTokens(line);
        if (tokens.isEmpty())
            continue;
        const QString keyword = tokens.first().toLower();
        const QStringList args = tokens.mid(1);
        const QString value = args.join(QLatin1Char(' '));

        if (keyword == QLatin1String("host")) {
            closeBlock();
            current.patterns = args;
            current.isMatch = false;
            open = true;
            continue;
        }
        if (keyword == QLatin1String("match")) {
            closeBlock();
            current.isMatch = true;
            open = true;
            continue;
        }
        if (keyword == QLatin1String("include") && !args.isEmpty()) {
            SshConfig::applyInclude(&config, args.first(), baseDir, depth);
            continue;
        }
        if (!open || current.isMatch)
            continue;

        if (keyword == QLatin1String("hostname")) {
            current.hostName = value;
        } else if (keyword == QLatin1String("user")) {
            current.user = value;
        } else if (keyword == QLatin1String("port")) {
            const int port = portFromText(value);
            if (port > 0)
                current.port = port;
        } else if (keyword == QLatin1String("identityfile")) {
            current.identityFiles.append(SshConfig::expandUserPath(value));
        } else if (keyword == QLatin1String("identitiesonly")) {
            current.identitiesOnly = parseYesNo(value);
        } else if (keyword == QLatin1String("proxyjump")) {
            current.proxyJump = value;
        } else if (keyword == QLatin1String("proxycommand")) {
            current.proxyCommand = value;
        } else if (keyword == QLatin1String("forwardagent")) {
            current.forwardAgent = parseYesNo(value);
        }
    }
    closeBlock();
    return config;
}

SshConfig loadFile(const QString &path, QString *error, int depth, const QString &baseDir)
{
    QFile file(path);
    if (!file.exists())
        return SshConfig();
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (error)
            *error = QStringLiteral("Unable to read SSH config: %1").arg(path);
        return SshConfig();
    }
    return parseWithBase(QString::fromUtf8(file.readAll()), baseDir, depth);
}

bool includeFiles(SshConfig *config, const QString &pattern, const QString &baseDir, int depth)
{
    if (!config || depth > kMaxDepth)
        return false;
    QString path = SshConfig::expandUserPath(pattern);
    if (QDir::isRelativePath(path) && !baseDir.isEmpty())
        path = QDir(baseDir).filePath(path);

    QStringList files;
    if (path.contains(QLatin1Char('*')) || path.contains(QLatin1Char('?'))) {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        const QString dirPath = slash >= 0 ? path.left(slash + 1) : QString();
        const QString namePattern = slash >= 0 ? path.mid(slash + 1) : path;
        const QDir dir(dirPath.isEmpty() ? QStringLiteral(".") : dirPath);
        QStringList names = dir.entryList(QStringList{namePattern},
                                          QDir::Files | QDir::CaseSensitive, QDir::NoSort);
        std::sort(names.begin(), names.end());
        for (const QString &name : std::as_const(names))
            files.append(dirPath + name);
    } else if (QFileInfo::exists(path)) {
        files.append(path);
    }

    for (const QString &file : std::as_const(files)) {
        QString ignored;
        config->blocks.append(loadFile(file, &ignored, depth + 1, baseDir).blocks);
    }
    return true;
}

} // namespace

SshConfig SshConfig::loadUserConfig(QString *error)
{
    return loadFromPathAtDepth(defaultConfigPath(), error, 0);
}

SshConfig SshConfig::loadFromPath(const QString &path, QString *error)
{
    return loadFromPathAtDepth(path, error, 0);
}

SshConfig SshConfig::parseText(const QString &text, const QString &baseDir)
{
    return parseTextAtDepth(text, baseDir, 0);
}

SshConfig SshConfig::loadFromPathAtDepth(const QString &path, QString *error, int depth)
{
    return loadFile(path, error, depth, sshFolder());
}

SshConfig SshConfig::parseTextAtDepth(const QString &text, const QString &baseDir, int depth)
{
    return parseWithBase(text, baseDir, depth);
}

bool SshConfig::applyInclude(SshConfig *config, const QString &pattern, const QString &baseDir,
                             int depth)
{
    return includeFiles(config, pattern, baseDir, depth);
}

QString SshConfig::defaultConfigPath()
{
    return QDir::homePath() + QStringLiteral("/.ssh/config");
}

QString SshConfig::defaultKnownHostsPath()
{
    return QDir::homePath() + QStringLiteral("/.ssh/known_hosts");
}

QStringList SshConfig::splitConfigTokens(const QString &line)
{
    QStringList tokens;
    QString token;
    bool inQuotes = false;
    for (const QChar ch : line) {
        if (ch == QLatin1Char('"')) {
            token.append(ch);
            inQuotes = !inQuotes;
        } else if (inQuotes) {
            token.append(ch);
        } else if (isTokenSeparator(ch)) {
            if (!token.isEmpty()) {
                tokens.append(unquote(token));
                token.clear();
            }
        } else {
            token.append(ch);
        }
    }
    if (!token.isEmpty())
        tokens.append(unquote(token));
    return tokens;
}

QString SshConfig::unquote(const QString &token)
{
    const QString text = token.trimmed();
    if (text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"')))
        return text.mid(1, text.size() - 2);
    return text;
}

QString SshConfig::expandUserPath(const QString &path)
{
    const QString text = path.trimmed();
    if (text == QLatin1String("~"))
        return QDir::homePath();
    if (text.startsWith(QLatin1String("~/")))
        return QDir::cleanPath(QDir::homePath() + QLatin1Char('/') + text.mid(2));
    return text;
}

bool SshConfig::hostPatternMatches(const QString &pattern, const QString &host)
{
    QString p = pattern.trimmed();
    const QString h = host.trimmed();
    if (p.isEmpty() || h.isEmpty())
        return false;
    const bool negated = p.startsWith(QLatin1Char('!'));
    if (negated)
        p.remove(0, 1);
    QString expression;
    for (const QChar ch : std::as_const(p)) {
        if (ch == QLatin1Char('*'))
            expression += QLatin1String(".*");
        else if (ch == QLatin1Char('?'))
            expression += QLatin1Char('.');
        else
            expression += QRegularExpression::escape(QString(ch));
    }
    const QRegularExpression re(QRegularExpression::anchoredPattern(expression),
                                QRegularExpression::CaseInsensitiveOption
                                    | QRegularExpression::DotMatchesEverythingOption);
    return re.match(h).hasMatch() != negated;
}

bool SshConfig::hostMatchesBlock(const Block &block, const QString &host) const
{
    if (block.isMatch || block.patterns.isEmpty())
        return false;
    // Like ssh: a block is chosen only by a positive pattern, and any matching negated
    // pattern vetoes it. A block of only negated patterns therefore never applies.
    bool positive = false;
    for (const QString &raw : block.patterns) {
        const QString pattern = raw.trimmed();
        if (pattern.startsWith(QLatin1Char('!'))) {
            if (hostPatternMatches(pattern.mid(1), host))
                return false;
        } else if (hostPatternMatches(pattern, host)) {
            positive = true;
        }
    }
    return positive;
}

SshHostConfig SshConfig::resolveCore(const QString &text) const
{
    const Target target = parseTarget(text);
    SshHostConfig config;
    config.alias = target.host;
    config.hostName = target.host;
    config.user = target.user;
    config.port = target.port > 0 ? target.port : 22;
    const QString host = target.host.trimmed();
    if (host.isEmpty())
        return config;

    config.hostName.clear();
    int identitiesOnly = -1;
    int forwardAgent = -1;
    bool portSet = target.port > 0;
    bool userSet = !target.user.isEmpty();
    for (const Block &block : blocks) {
        if (!hostMatchesBlock(block, host))
            continue;
        config.matchedPatterns.append(block.patterns);
        if (config.hostName.isEmpty())
            config.hostName = block.hostName;
        if (config.proxyJump.isEmpty())
            config.proxyJump = block.proxyJump;
        if (config.proxyCommand.isEmpty())
            config.proxyCommand = block.proxyCommand;
        if (!userSet && !block.user.isEmpty()) {
            config.user = block.user;
            userSet = true;
        }
        if (!portSet && block.port > 0) {
            config.port = block.port;
            portSet = true;
        }
        config.identityFiles.append(block.identityFiles);
        if (identitiesOnly < 0)
            identitiesOnly = block.identitiesOnly;
        if (forwardAgent < 0)
            forwardAgent = block.forwardAgent;
    }
    config.identitiesOnly = identitiesOnly == 1;
    config.forwardAgent = forwardAgent == 1;
    if (config.hostName.isEmpty())
        config.hostName = target.host;
    config.alias = target.host;
    return config;
}

SshHostConfig SshConfig::resolve(const QString &text) const
{
    SshHostConfig config = resolveCore(text);
    QSet<QString> visited;
    const QString alias = config.alias.trimmed().toLower();
    if (!alias.isEmpty())
        visited.insert(alias);
    const QString endpoint = endpointHost(config).toLower();
    if (!endpoint.isEmpty())
        visited.insert(endpoint);
    collectJumpHops(config.proxyJump, &config.jumpHops, &visited, 0);
    return config;
}

void SshConfig::collectJumpHops(const QString &proxyJump, QList<SshHostConfig> *out,
                                QSet<QString> *visited, int depth) const
{
    if (depth > kMaxDepth || !out || !visited)
        return;
    const QStringList hops = splitProxyJump(proxyJump);
    for (const QString &hopText : hops) {
        const QString key = hopText.trimmed().toLower();
        if (key.isEmpty() || visited->contains(key))
            continue;
        visited->insert(key);
        SshHostConfig hop = resolveCore(hopText);
        const QString endpoint = endpointHost(hop).toLower();
        // A hop that names no usable host (refused by parseTarget) has nothing to show or time.
        if (endpoint.isEmpty())
            continue;
        visited->insert(endpoint);
        collectJumpHops(hop.proxyJump, out, visited, depth + 1);
        out->append(hop);
    }
}

QStringList SshConfig::literalHostAliases() const
{
    QStringList aliases;
    for (const Block &block : blocks) {
        if (block.isMatch)
            continue;
        for (const QString &pattern : block.patterns) {
            if (pattern.contains(QLatin1Char('*')) || pattern.contains(QLatin1Char('?'))
                || pattern.startsWith(QLatin1Char('!')) || pattern.trimmed().isEmpty()
                || aliases.contains(pattern))
                continue;
            aliases.append(pattern);
        }
    }
    return aliases;
}

SshConfig::Target SshConfig::parseTarget(const QString &input)
{
    Target target;
    QString text = input.trimmed();
    if (text.startsWith(QLatin1String("ssh://"), Qt::CaseInsensitive)) {
        text = text.mid(6);
        const qsizetype slash = text.indexOf(QLatin1Char('/'));
        if (slash >= 0)
            text.truncate(slash);
    }
    if (text.isEmpty())
        return target;

    QString rest = text;
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        target.user = text.left(at).trimmed();
        rest = text.mid(at + 1).trimmed();
    }

    const qsizetype close = rest.indexOf(QLatin1Char(']'));
    if (rest.startsWith(QLatin1Char('[')) && close >= 2) {
        target.host = rest.mid(1, close - 1).trimmed();
        if (rest.mid(close + 1).startsWith(QLatin1Char(':')))
            target.port = portFromText(rest.mid(close + 2));
    } else {
        target.host = rest.trimmed();
        // Only "host:port"; a text with more colons is an unbracketed IPv6 address.
        const qsizetype colon = rest.indexOf(QLatin1Char(':'));
        if (colon > 0 && rest.count(QLatin1Char(':')) == 1) {
            const int port = portFromText(rest.mid(colon + 1));
            if (port > 0) {
                target.port = port;
                target.host = rest.left(colon).trimmed();
            }
        }
    }

    // The host and user end up as ssh arguments; anything ssh could read as an option,
    // or that cannot be one word, names no target.
    if (unsafeTargetWord(target.host) || unsafeTargetWord(target.user))
        return Target();
    return target;
}

QString SshConfig::endpointHost(const SshHostConfig &config)
{
    const QString host = config.hostName.trimmed();
    return host.isEmpty() ? config.alias.trimmed() : host;
}

int SshConfig::endpointPort(const SshHostConfig &config)
{
    return config.port > 0 ? config.port : 22;
}

bool SshConfig::sameEndpoint(const SshHostConfig &a, const SshHostConfig &b)
{
    const QString hostA = endpointHost(a);
    const QString hostB = endpointHost(b);
    return !hostA.isEmpty() && !hostB.isEmpty()
        && hostA.compare(hostB, Qt::CaseInsensitive) == 0 && endpointPort(a) == endpointPort(b);
}

bool SshConfig::isProxyNone(const QString &text)
{
    return text.trimmed().compare(QLatin1String("none"), Qt::CaseInsensitive) == 0;
}

bool SshConfig::usesProxy(const SshHostConfig &config)
{
    if (!config.jumpHops.isEmpty())
        return true;
    const QString jump = config.proxyJump.trimmed();
    if (!jump.isEmpty() && !isProxyNone(jump))
        return true;
    const QString command = config.proxyCommand.trimmed();
    return !command.isEmpty() && !isProxyNone(command);
}

QStringList SshConfig::splitProxyJump(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || isProxyNone(trimmed))
        return {};
    QStringList hops;
    const QStringList parts = trimmed.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const QString hop = part.trimmed();
        if (!hop.isEmpty() && !isProxyNone(hop))
            hops.append(hop);
    }
    return hops;
}

QString SshConfig::jumpLabel(const SshHostConfig &config)
{
    if (!config.jumpHops.isEmpty()) {
        QStringList labels;
        for (const SshHostConfig &hop : config.jumpHops) {
            QString label = hop.alias.trimmed();
            if (label.isEmpty())
                label = endpointHost(hop);
            if (!label.isEmpty())
                labels.append(label);
        }
        return labels.join(QStringLiteral(", "));
    }
    const QStringList hops = splitProxyJump(config.proxyJump);
    if (!hops.isEmpty())
        return hops.join(QStringLiteral(", "));
    if (usesProxy(config))
        return QStringLiteral("proxy");
    return QString();
}

QString SshConfig::connectAuthority(const SshHostConfig &config)
{
    const QString alias = config.alias.trimmed();
    const QString host = endpointHost(config);
    if (!alias.isEmpty() && alias.compare(host, Qt::CaseInsensitive) != 0)
        return alias;
    const QString user = config.user.trimmed();
    if (!user.isEmpty() && !host.isEmpty())
        return user + QLatin1Char('@') + host;
    return host;
}

QString SshConfig::hopDisplay(const SshHostConfig &config)
{
    const QString host = endpointHost(config);
    const QString user = config.user.trimmed();
    QString base = user.isEmpty() ? host : user + QLatin1Char('@') + host;
    const int port = endpointPort(config);
    if (port != 22)
        base += QLatin1Char(':') + QString::number(port);
    const QString alias = config.alias.trimmed();
    if (!alias.isEmpty() && alias.compare(host, Qt::CaseInsensitive) != 0)
        return alias + QStringLiteral(" (") + base + QLatin1Char(')');
    return base;
}
