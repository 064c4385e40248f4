/*
 * Parses ssh client configuration into an ordered list of blocks and resolves a typed target
 * against them, down to the jump hosts on the way. Loading reads the user's file, then the
 * system-wide one, and follows Include lines recursively; each block carries the conditions of the
 * sections that enclose it. Resolving splits the target into user, host and port, walks the blocks
 * once or twice keeping the first value obtained, and runs the same core for each hop. Block order
 * decides the outcome and must be kept. A refused target comes back as a default-constructed
 * record.
 */
#include "ssh/SshConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>

#include <glob.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// Bounds both the nesting of Include files and the chain of jump hosts, so a file that includes
// itself still comes to an end.
constexpr int kMaxDepth = 8;

// Returns 1, 0 or -1. The -1 also stands for "not set", which lets a later block supply the value
// during resolution.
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

// Filters text before toInt, which on its own would also accept a sign or surrounding spaces, as
// in "+22".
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

// Gives 1 to 65535, or -1 for anything else: "0", "65536" and a number too long for an int all end
// as -1.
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
SshConfig loadFile(const QString &path, QString *error, int depth, const QString &baseDir,
                   const QList<SshConfig::Condition> &enclosing);
bool includeFiles(SshConfig *config, const QString &pattern, const QString &baseDir, int depth,
                  const QList<SshConfig::Condition> &enclosing);

// Ids have to differ across files as well, because resolveCore remembers its verdict on a
// condition by id. The atomic counter keeps them distinct when files are parsed on several
// threads.
int nextConditionId()
{
    static std::atomic<int> counter{0};
    return ++counter;
}

// Tells whether a block sets something. The two yes/no fields count from 0 up, since an explicit
// "no" is a setting too.
bool blockHasOptions(const SshConfig::Block &block)
{
    return !block.hostName.isEmpty() || !block.user.isEmpty() || block.port > 0
        || !block.identityFiles.isEmpty() || block.identitiesOnly >= 0 || !block.proxyJump.isEmpty()
        || !block.proxyCommand.isEmpty() || block.forwardAgent >= 0;
}

// Lines are read in order, as ssh reads them: an Include stands where its line stands, and
// what it brings applies only while the section that holds the line applies. Lines above
// the first section header apply to every host.
SshConfig parseWithBase(const QString &text, const QString &baseDir, int depth,
                        const QList<SshConfig::Condition> &enclosing)
{
    SshConfig config;
    // The file the user names is depth 0 and each Include adds one. At depth 9 the text is ignored
    // and the result has no blocks.
    if (depth > kMaxDepth)
        return config;

    SshConfig::Block current;
    current.conditions = enclosing;
    bool sectionStart = false;
    // Ends the current run of options and opens another under the same conditions. This lets an
    // Include in the middle of a section put its blocks between the options above it and those
    // below it.
    auto closeBlock = [&]() {
        // A section header is kept even without options (its Host names are offered as
        // aliases); other runs only when they set something.
        if (sectionStart || blockHasOptions(current))
            config.blocks.append(current);
        SshConfig::Block next;
        next.patterns = current.patterns;
        next.isMatch = current.isMatch;
        next.conditions = current.conditions;
        // More conditions than the enclosing ones means a section header of this text is in force,
        // so the next run is the rest of that section. Resolution and the alias list use the flag
        // to avoid counting its patterns twice.
        next.continued = current.conditions.size() > enclosing.size();
        current = next;
        sectionStart = false;
    };
    // Starts a section whose conditions are the enclosing ones plus its own header. If "Host web"
    // in the main file includes a file with "Host db*", the inner block holds both conditions and
    // both must be met.
    auto startSection = [&](bool isMatch, const QStringList &words) {
        closeBlock();
        SshConfig::Condition condition;
        condition.id = nextConditionId();
        condition.isMatch = isMatch;
        condition.words = words;
        current = SshConfig::Block();
        current.isMatch = isMatch;
        if (!isMatch)
            current.patterns = words;
        current.conditions = enclosing;
        current.conditions.append(condition);
        sectionStart = true;
    };

    static const QRegularExpression lineBreak(QStringLiteral("\r?\n"));
    const QStringList lines = text.split(lineBreak);
    for (QString line : lines) {
        // Cuts off a comment while leaving a "#" between quotes alone. The quote state starts
        // afresh on each line.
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
            startSection(false, args);
            continue;
        }
        if (keyword == QLatin1String("match")) {
            startSection(true, args);
            continue;
        }
        if (keyword == QLatin1String("include") && !args.isEmpty()) {
            // The conditions are copied before the block is closed, and the options read so far
            // are stored first. Otherwise the included blocks would come ahead of lines that stand
            // above them, and would win over them.
            const QList<SshConfig::Condition> inner = current.conditions;
            closeBlock();
            for (const QString &pattern : args)
                includeFiles(&config, pattern, baseDir, depth, inner);
            continue;
        }

        if (keyword == QLatin1String("hostname")) {
            current.hostName = value;
        } else if (keyword == QLatin1String("user")) {
            current.user = value;
        } else if (keyword == QLatin1String("port")) {
            // A port that cannot be used leaves the field unset, so a later block can still
            // provide one.
            const int port = portFromText(value);
            if (port > 0)
                current.port = port;
        } else if (keyword == QLatin1String("identityfile")) {
            // Identity files add up, unlike the single-valued options around them. "~" is expanded
            // here, while the path is still separate from the others.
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

SshConfig loadFile(const QString &path, QString *error, int depth, const QString &baseDir,
                   const QList<SshConfig::Condition> &enclosing)
{
    QFile file(path);
    // A missing file is an empty configuration and no error. The error text is set when the file
    // exists but cannot be opened.
    if (!file.exists())
        return SshConfig();
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (error)
            *error = QCoreApplication::translate("SshConfig", "Unable to read SSH config: %1").arg(path);
        return SshConfig();
    }
    return parseWithBase(QString::fromUtf8(file.readAll()), baseDir, depth, enclosing);
}

// The files a pattern names, as the C library's glob takes it ("*", "?" and "[...]" in any
// part of the path; names starting with a dot only where the pattern spells the dot),
// sorted by byte order whatever the locale.
QStringList globFiles(const QString &path)
{
    QStringList files;
    // Zero-initialised so that globfree has a valid structure to work on even when glob finds
    // nothing or fails.
    glob_t found {};
    const QByteArray native = QFile::encodeName(path);
    if (::glob(native.constData(), GLOB_NOSORT, nullptr, &found) == 0) {
        QList<QByteArray> names;
        for (size_t i = 0; i < found.gl_pathc; ++i)
            names.append(QByteArray(found.gl_pathv[i]));
        // The order matters because the first value obtained wins: among included files "10-a" is
        // read before "20-b". GLOB_NOSORT above skips glob's own sort, which follows the locale.
        std::sort(names.begin(), names.end());
        for (const QByteArray &name : std::as_const(names)) {
            const QString file = QFile::decodeName(name);
            // Directories that fit the pattern are dropped here.
            if (QFileInfo(file).isFile())
                files.append(file);
        }
    }
    ::globfree(&found);
    return files;
}

// Appends the blocks of each file the pattern names. The result is false only for a null config or
// too deep a nesting; a pattern that finds nothing still gives true.
bool includeFiles(SshConfig *config, const QString &pattern, const QString &baseDir, int depth,
                  const QList<SshConfig::Condition> &enclosing)
{
    if (!config || depth > kMaxDepth)
        return false;
    QString path = SshConfig::expandUserPath(pattern);
    // With an empty baseDir a relative pattern stays as it is, and glob then takes it against the
    // process's current folder.
    if (QDir::isRelativePath(path) && !baseDir.isEmpty())
        path = QDir(baseDir).filePath(path);

    const QStringList files = globFiles(path);
    for (const QString &file : files) {
        // An included file that cannot be read adds no blocks, and its error text is dropped.
        QString ignored;
        config->blocks.append(loadFile(file, &ignored, depth + 1, baseDir, enclosing).blocks);
    }
    return true;
}

QString localUserName()
{
    // getpwuid returns a pointer into storage that the C library reuses, so the name is copied at
    // once. Without an entry the name is empty, and an empty name fits no pattern.
    const struct passwd *entry = ::getpwuid(::getuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

// What the resolution has obtained so far, as the Match criteria see it.
struct MatchState
{
    QString alias;
    QString hostName;
    QString user;
    // The second pass ssh makes when a Match line asks for "final": Host lines then see
    // the resolved host name, and HostName is already expanded.
    bool finalPass = false;
};

// Looks at Match conditions alone, so a Host pattern spelled "final" does not ask for a second
// pass.
bool wantsFinalPass(const QList<SshConfig::Block> &blocks)
{
    for (const SshConfig::Block &block : blocks) {
        for (const SshConfig::Condition &condition : block.conditions) {
            if (!condition.isMatch)
                continue;
            for (const QString &word : condition.words) {
                if (word.compare(QLatin1String("final"), Qt::CaseInsensitive) == 0
                    || word.compare(QLatin1String("!final"), Qt::CaseInsensitive) == 0)
                    return true;
            }
        }
    }
    return false;
}

// The criteria are joined by "and": for "host web* user root" both pairs have to hold. A "!" turns
// round the one criterion it precedes. A Match line without words does not hold.
bool matchCriteriaHold(const QStringList &words, const MatchState &state)
{
    if (words.isEmpty())
        return false;
    bool result = true;
    for (qsizetype i = 0; i < words.size(); ++i) {
        QString criterion = words.at(i);
        const bool negated = criterion.startsWith(QLatin1Char('!'));
        if (negated)
            criterion.remove(0, 1);
        criterion = criterion.toLower();
        bool holds = false;
        if (criterion == QLatin1String("all")) {
            holds = true;
        } else if (criterion == QLatin1String("canonical") || criterion == QLatin1String("final")) {
            // Host names are not canonicalised here, so only "final" brings a second pass.
            holds = state.finalPass;
        } else {
            // The remaining criteria take the following word as their argument, and the index
            // moves past it so that it is not read as a criterion. If that word is missing, the
            // whole line fails.
            if (i + 1 >= words.size())
                return false;
            const QString argument = words.at(++i);
            if (criterion == QLatin1String("host")) {
                // A HostName obtained from earlier blocks replaces the typed name here. In the
                // first pass it may still hold "%h" and is expanded for the comparison; the final
                // pass has it expanded already.
                const QString host = state.hostName.isEmpty() ? state.alias
                    : state.finalPass                      ? state.hostName
                                                           : SshConfig::expandHostName(state.hostName, state.alias);
                holds = SshConfig::patternListMatches(argument, host, true);
            } else if (criterion == QLatin1String("originalhost")) {
                holds = SshConfig::patternListMatches(argument, state.alias, true);
            } else if (criterion == QLatin1String("user")) {
                // As long as no user has been typed or found in the file, the local account name
                // stands in, which is also the name ssh would log in with.
                const QString user = state.user.isEmpty() ? localUserName() : state.user;
                holds = SshConfig::patternListMatches(argument, user, false);
            } else if (criterion == QLatin1String("localuser")) {
                holds = SshConfig::patternListMatches(argument, localUserName(), false);
            } else {
                // exec, localnetwork and the like are not judged here; ssh judges them itself
                // when it reads the file for the alias.
                holds = false;
            }
        }
        // Clears the result for a plain criterion that failed or a negated one that held. The loop
        // carries on, so a missing argument further along is still noticed.
        if (holds == negated)
            result = false;
    }
    return result;
}

bool hostPatternsHold(const QStringList &patterns, const QString &host)
{
    // Like ssh: a block is chosen only by a positive pattern, and any matching negated
    // pattern vetoes it. A block of only negated patterns therefore never applies.
    bool positive = false;
    for (const QString &raw : patterns) {
        const QString pattern = raw.trimmed();
        if (pattern.startsWith(QLatin1Char('!'))) {
            if (SshConfig::hostPatternMatches(pattern.mid(1), host))
                return false;
        } else if (SshConfig::hostPatternMatches(pattern, host)) {
            positive = true;
        }
    }
    return positive;
}

bool conditionHolds(const SshConfig::Condition &condition, const MatchState &state)
{
    if (condition.isMatch)
        return matchCriteriaHold(condition.words, state);
    // Host lines compare with the typed alias in the first pass, not with the HostName found so
    // far.
    return hostPatternsHold(condition.words, state.finalPass ? state.hostName : state.alias.trimmed());
}

} // namespace

SshConfig SshConfig::loadUserConfig(QString *error)
{
    return loadConfigFiles(defaultConfigPath(), systemConfigPath(), error);
}

// The user's blocks are placed ahead of the system's. An error is reported for the user's file
// alone; an unreadable system file just adds no blocks.
SshConfig SshConfig::loadConfigFiles(const QString &userPath, const QString &systemPath, QString *error)
{
    SshConfig config = loadFromPathAtDepth(userPath, error, 0);
    // ssh reads the system-wide file after the user's, so a value the user's file gives
    // comes first; its relative includes are looked up beside it.
    if (!systemPath.isEmpty())
        config.blocks += loadFile(systemPath, nullptr, 0, QFileInfo(systemPath).absolutePath(), {}).blocks;
    return config;
}

QString SshConfig::systemConfigPath()
{
    return QStringLiteral("/etc/ssh/ssh_config");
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
    return loadFile(path, error, depth, sshFolder(), {});
}

SshConfig SshConfig::parseTextAtDepth(const QString &text, const QString &baseDir, int depth)
{
    return parseWithBase(text, baseDir, depth, {});
}

// Passes no enclosing conditions, so options above the first header of an included file apply to
// every host.
bool SshConfig::applyInclude(SshConfig *config, const QString &pattern, const QString &baseDir,
                             int depth)
{
    return includeFiles(config, pattern, baseDir, depth, {});
}

QString SshConfig::defaultConfigPath()
{
    return QDir::homePath() + QStringLiteral("/.ssh/config");
}

QString SshConfig::defaultKnownHostsPath()
{
    return QDir::homePath() + QStringLiteral("/.ssh/known_hosts");
}

// Splits a line at white space and "=", so "Port 2222", "Port=2222" and "Port = 2222" all give the
// same two tokens. Quoted text keeps its spaces and equals signs: IdentityFile "~/my key" gives
// IdentityFile and ~/my key.
QStringList SshConfig::splitConfigTokens(const QString &line)
{
    QStringList tokens;
    QString token;
    bool inQuotes = false;
    for (const QChar ch : line) {
        if (ch == QLatin1Char('"')) {
            // The quote marks stay in the token while it is collected, and unquote then removes a
            // pair that surrounds it.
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
    // The last token has no separator after it and is stored here. An unclosed quote runs to the
    // end of the line.
    if (!token.isEmpty())
        tokens.append(unquote(token));
    return tokens;
}

// Removes one pair of quotes around the whole token. Quotes elsewhere, as in a"b", are left in
// place.
QString SshConfig::unquote(const QString &token)
{
    const QString text = token.trimmed();
    if (text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"')))
        return text.mid(1, text.size() - 2);
    return text;
}

// Expands "~" and a leading "~/" to the home folder. The "~name" form of another account is
// returned unchanged.
QString SshConfig::expandUserPath(const QString &path)
{
    const QString text = path.trimmed();
    if (text == QLatin1String("~"))
        return QDir::homePath();
    if (text.startsWith(QLatin1String("~/")))
        return QDir::cleanPath(QDir::homePath() + QLatin1Char('/') + text.mid(2));
    return text;
}

// Turns a wildcard pattern into an anchored expression: "web?" fits "web1" but neither "web" nor
// "web12". A leading "!" inverts the answer, and an empty pattern or host gives false even then.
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
    // Host lines compare letter case exactly, as ssh does.
    const QRegularExpression re(QRegularExpression::anchoredPattern(expression),
                                QRegularExpression::DotMatchesEverythingOption);
    return re.match(h).hasMatch() != negated;
}

// Judges a comma-separated list as Match lines use it. A negated entry that fits ends the search
// with false wherever it stands: "web*,!web9" accepts "web1" and rejects "web9". A list of negated
// entries alone accepts nothing.
bool SshConfig::patternListMatches(const QString &list, const QString &text, bool ignoreCase)
{
    const QString subject = ignoreCase ? text.trimmed().toLower() : text.trimmed();
    bool positive = false;
    const QStringList entries = list.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (QString entry : entries) {
        entry = entry.trimmed();
        if (ignoreCase)
            entry = entry.toLower();
        // The "!" is stripped before the call, because hostPatternMatches would invert the answer
        // itself.
        if (entry.startsWith(QLatin1Char('!'))) {
            if (hostPatternMatches(entry.mid(1), subject))
                return false;
        } else if (hostPatternMatches(entry, subject)) {
            positive = true;
        }
    }
    return positive;
}

// Replaces "%h" with the alias and "%%" with one percent sign: "%h.lan" for alias "web" becomes
// "web.lan". Other percent sequences and a trailing "%" pass through unchanged.
QString SshConfig::expandHostName(const QString &hostName, const QString &alias)
{
    QString out;
    out.reserve(hostName.size());
    for (qsizetype i = 0; i < hostName.size(); ++i) {
        const QChar ch = hostName.at(i);
        if (ch == QLatin1Char('%') && i + 1 < hostName.size()) {
            const QChar next = hostName.at(i + 1);
            if (next == QLatin1Char('h')) {
                out += alias;
                // Skips the second character of the pair. That way "%%h" yields "%h" and the "h"
                // is not expanded.
                ++i;
                continue;
            }
            if (next == QLatin1Char('%')) {
                out += QLatin1Char('%');
                ++i;
                continue;
            }
        }
        out += ch;
    }
    return out;
}

bool SshConfig::unsafeValue(const QString &value)
{
    return unsafeTargetWord(value.trimmed());
}

// Looser than unsafeValue: spaces inside a path are allowed, since the path travels as one
// argument. A leading dash and control characters are still refused.
bool SshConfig::unsafePathValue(const QString &value)
{
    const QString path = value.trimmed();
    if (path.startsWith(QLatin1Char('-')))
        return true;
    for (const QChar ch : path) {
        if (ch.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

// Judges one block alone, with nothing but the host known. Criteria that depend on a HostName or
// User from other blocks therefore see the typed host and the local user, and "final" does not
// hold.
bool SshConfig::hostMatchesBlock(const Block &block, const QString &host) const
{
    // Options above the first header carry no conditions and fit any host that is not blank.
    if (block.conditions.isEmpty())
        return !host.trimmed().isEmpty();
    MatchState state;
    state.alias = host.trimmed();
    for (const Condition &condition : block.conditions) {
        if (!conditionHolds(condition, state))
            return false;
    }
    return true;
}

// Resolves one target without following its jump hosts. resolve and collectJumpHops both build on
// it, and a refusal shows as a record with neither host name nor alias.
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
    config.sshReadsConfig = true;
    // The typed user and port are kept apart from the merged ones. SshCommand passes just these
    // for a resolved target, and ssh works out the rest from the file.
    config.targetUser = target.user;
    config.targetPort = target.port;

    // Emptied so that the first HostName in the blocks can fill it. The typed host returns below
    // if no block gives one.
    config.hostName.clear();
    int identitiesOnly = -1;
    int forwardAgent = -1;
    // A typed port or user counts as already obtained, so no block can replace it. With
    // "me@web:2200", a "User root" or "Port 22" in the file has no effect.
    bool portSet = target.port > 0;
    bool userSet = !target.user.isEmpty();
    MatchState state;
    state.alias = host;
    state.user = target.user;
    // Each header is judged once per pass, when the first of its blocks is reached, with
    // what was obtained up to there; the first obtained value wins, as in ssh.
    auto walk = [&]() {
        // Blocks split by an Include share their header's id and so its verdict. Judging again
        // halfway could give another answer, because the section itself may have set the user or
        // host name in between. A new table for each walk lets the final pass judge afresh.
        QHash<int, bool> judged;
        for (const Block &block : blocks) {
            bool applies = true;
            for (const Condition &condition : block.conditions) {
                auto it = judged.constFind(condition.id);
                if (it == judged.constEnd())
                    it = judged.insert(condition.id, conditionHolds(condition, state));
                if (!it.value()) {
                    applies = false;
                    break;
                }
            }
            if (!applies)
                continue;
            // Patterns are recorded once per section and in the first pass alone, so a second walk
            // does not list them again.
            if (!block.continued && !state.finalPass)
                config.matchedPatterns.append(block.patterns);
            if (config.hostName.isEmpty()) {
                config.hostName = block.hostName;
                // The state follows the record, so that Match lines further down see the name this
                // block supplied.
                state.hostName = block.hostName;
            }
            if (config.proxyJump.isEmpty())
                config.proxyJump = block.proxyJump;
            if (config.proxyCommand.isEmpty())
                config.proxyCommand = block.proxyCommand;
            if (!userSet && !block.user.isEmpty()) {
                config.user = block.user;
                state.user = block.user;
                userSet = true;
            }
            if (!portSet && block.port > 0) {
                config.port = block.port;
                portSet = true;
            }
            // ssh lists a file once, however many blocks name it.
            for (const QString &identity : block.identityFiles) {
                if (!config.identityFiles.contains(identity))
                    config.identityFiles.append(identity);
            }
            if (identitiesOnly < 0)
                identitiesOnly = block.identitiesOnly;
            if (forwardAgent < 0)
                forwardAgent = block.forwardAgent;
        }
    };
    walk();
    const bool finalPass = wantsFinalPass(blocks);
    // Values from the first walk stay in place, and the second can fill only what is still unset
    // and add identity files. The host name must be final before it starts, because Host lines now
    // compare with it.
    if (finalPass) {
        // ssh takes a host name it was not given in lower case.
        config.hostName = config.hostName.isEmpty() ? host.toLower() : expandHostName(config.hostName, host);
        state.hostName = config.hostName;
        state.finalPass = true;
        walk();
    }
    // An option that was not set (-1) counts as "no" from here on.
    config.identitiesOnly = identitiesOnly == 1;
    config.forwardAgent = forwardAgent == 1;
    if (!finalPass)
        config.hostName = config.hostName.isEmpty() ? target.host : expandHostName(config.hostName, host);
    config.alias = target.host;

    // Values of the file that ssh or this program would take as options, or that cannot
    // be one word, refuse the whole target as an unsafe typed one is refused.
    bool unsafe = unsafeValue(config.hostName) || unsafeValue(config.user);
    const QString jump = config.proxyJump.trimmed();
    if (!jump.isEmpty() && unsafeValue(jump))
        unsafe = true;
    // Each hop is checked separately as well: in "gw,-x" the text as a whole begins harmlessly,
    // but its second entry starts with a dash.
    for (const QString &hop : splitProxyJump(jump))
        unsafe = unsafe || unsafeValue(hop);
    // An identity travels as one argument of its own ("-i" and the path), never split.
    for (const QString &identity : std::as_const(config.identityFiles))
        unsafe = unsafe || unsafePathValue(identity);
    if (unsafe)
        return SshHostConfig();
    return config;
}

// Adds the chain of jump hosts to the core result. The visited set starts with the target's own
// alias and endpoint, so a hop that leads back to the target is not listed.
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
    // A hop the file names with an unsafe value refuses the target too: ssh would still
    // go through it.
    QStringList hopTexts = splitProxyJump(config.proxyJump);
    for (const SshHostConfig &hop : std::as_const(config.jumpHops))
        hopTexts += splitProxyJump(hop.proxyJump);
    for (const QString &hopText : std::as_const(hopTexts)) {
        // collectJumpHops passes over refused hops without a word, so the texts are resolved again
        // here. One hop without a usable host turns the whole target into an empty record.
        if (endpointHost(resolveCore(hopText)).isEmpty())
            return SshHostConfig();
    }
    return config;
}

// Goes depth first and appends a hop after its own jump hosts, which is the order in which a
// connection passes them. If "b" is reached through "a", a target with ProxyJump "b" gets the list
// a, b.
void SshConfig::collectJumpHops(const QString &proxyJump, QList<SshHostConfig> *out,
                                QSet<QString> *visited, int depth) const
{
    if (depth > kMaxDepth || !out || !visited)
        return;
    const QStringList hops = splitProxyJump(proxyJump);
    for (const QString &hopText : hops) {
        const QString key = hopText.trimmed().toLower();
        // The key is the hop as written, with user and port. It is entered before the recursion
        // below, so two hops that name each other do not loop.
        if (key.isEmpty() || visited->contains(key))
            continue;
        visited->insert(key);
        SshHostConfig hop = resolveCore(hopText);
        const QString endpoint = endpointHost(hop).toLower();
        // A hop that names no usable host (refused by parseTarget) has nothing to show or time.
        if (endpoint.isEmpty())
            continue;
        // The resolved host name is entered too. If "gw" resolves to "gw.lan", a later hop written
        // as "gw.lan" is skipped.
        visited->insert(endpoint);
        collectJumpHops(hop.proxyJump, out, visited, depth + 1);
        out->append(hop);
    }
}

// Lists names that can be offered as targets, in file order and without duplicates. Wildcards and
// negated patterns name no single host and are left out.
QStringList SshConfig::literalHostAliases() const
{
    QStringList aliases;
    for (const Block &block : blocks) {
        if (block.isMatch || block.continued)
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
    // The last "@" separates user and host, so a user name may itself contain one: "a@b@box" gives
    // user "a@b".
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        target.user = text.left(at).trimmed();
        rest = text.mid(at + 1).trimmed();
    }

    const qsizetype close = rest.indexOf(QLatin1Char(']'));
    // Requires at least one character between the brackets. "[::1]:2200" gives host "::1" and port
    // 2200.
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
            // The text is divided only when the part after the colon is a valid port.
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

// The name to connect to: the host name, or the alias if there is none. An empty result is how
// callers recognise a refused target.
QString SshConfig::endpointHost(const SshHostConfig &config)
{
    const QString host = config.hostName.trimmed();
    return host.isEmpty() ? config.alias.trimmed() : host;
}

int SshConfig::endpointPort(const SshHostConfig &config)
{
    return config.port > 0 ? config.port : 22;
}

// Compares host, ignoring letter case, and port; users are not considered. Two records without a
// host are not the same endpoint.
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

// Collected hops settle it at once. Otherwise a ProxyJump or ProxyCommand counts unless it is
// blank or "none".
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

// Gives the hops in written order without blanks and "none" entries: "a, ,none,b" becomes a, b.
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

// Prefers the resolved hops, which include nested ones, over the raw ProxyJump text. A
// ProxyCommand names no host, so it shows as "proxy"; a direct connection gives an empty label.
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

// An alias that differs from the host name is returned alone, since it leads ssh to the user, port
// and other settings in the file. Otherwise the text is user@host, or just the host, without a
// port.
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
