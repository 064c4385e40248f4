#pragma once

#include "ssh/SshHostConfig.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// The user's OpenSSH client configuration (~/.ssh/config and what it includes, then
// /etc/ssh/ssh_config and what that includes), read only
// for the few keywords this program needs to show, time and name targets; ssh reads the
// file again on its own. A loaded value is never changed. Everything here is pure and safe
// on any thread; nothing is cached, so each caller loads afresh.
class SshConfig
{
public:
    // The header of one Host or Match section. A section's options apply while its header
    // holds; the id lets a header be judged once per resolution, as ssh judges it once
    // where it stands, however many blocks an Include splits its section into.
    struct Condition
    {
        int id = -1;
        bool isMatch = false;
        // Host patterns, or the Match criteria words.
        QStringList words;
    };

    // A run of option lines under the same conditions. Unset fields let resolution fall
    // through to later blocks.
    struct Block
    {
        QStringList patterns;
        bool isMatch = false;
        // Every header the lines stand under, outermost first: the sections that held the
        // Include lines leading here, then the block's own section. Empty for lines above
        // the first Host or Match line, which apply to every host.
        QList<Condition> conditions;
        // The rest of a section after an Include line (its header was already counted).
        bool continued = false;
        QString hostName;
        QString user;
        int port = -1;
        QStringList identityFiles;
        int identitiesOnly = -1;
        QString proxyJump;
        QString proxyCommand;
        int forwardAgent = -1;
    };

    // A target text taken apart.
    struct Target
    {
        QString user;
        QString host;
        int port = -1;
    };

    QList<Block> blocks;

    // Loading; failures give an empty configuration.
    // The user's file, then the system-wide one, as ssh reads them.
    static SshConfig loadUserConfig(QString *error = nullptr);
    static SshConfig loadConfigFiles(const QString &userPath, const QString &systemPath,
                                     QString *error = nullptr);
    static QString systemConfigPath();
    static SshConfig loadFromPath(const QString &path, QString *error = nullptr);
    static SshConfig parseText(const QString &text, const QString &baseDir);
    static SshConfig loadFromPathAtDepth(const QString &path, QString *error, int depth);
    static SshConfig parseTextAtDepth(const QString &text, const QString &baseDir, int depth);
    static bool applyInclude(SshConfig *config, const QString &pattern, const QString &baseDir,
                             int depth);
    static QString defaultConfigPath();
    static QString defaultKnownHostsPath();

    // Text helpers.
    static QStringList splitConfigTokens(const QString &line);
    static QString unquote(const QString &token);
    static QString expandUserPath(const QString &path);
    static bool hostPatternMatches(const QString &pattern, const QString &host);
    // A comma-separated pattern list as Match criteria take it: a negated entry that
    // matches vetoes; otherwise any positive entry that matches.
    static bool patternListMatches(const QString &list, const QString &text, bool ignoreCase);
    // HostName with its %h (the alias) and %% tokens expanded.
    static QString expandHostName(const QString &hostName, const QString &alias);
    // A value of the file that must not reach ssh as a word of its command line: a
    // leading "-", white space or control characters.
    static bool unsafeValue(const QString &value);
    // A file path of the file (an identity) that must not reach ssh: a leading "-" or
    // control characters. Blanks are part of a path, as ssh reads a quoted one.
    static bool unsafePathValue(const QString &value);

    // Queries.
    bool hostMatchesBlock(const Block &block, const QString &host) const;
    SshHostConfig resolveCore(const QString &target) const;
    SshHostConfig resolve(const QString &target) const;
    void collectJumpHops(const QString &proxyJump, QList<SshHostConfig> *out,
                         QSet<QString> *visited, int depth) const;
    QStringList literalHostAliases() const;

    // Target texts and what is shown of a target.
    static Target parseTarget(const QString &text);
    // The host ssh connects to: the host name, else the alias (both trimmed).
    static QString endpointHost(const SshHostConfig &config);
    static int endpointPort(const SshHostConfig &config);
    static bool sameEndpoint(const SshHostConfig &a, const SshHostConfig &b);
    static bool isProxyNone(const QString &text);
    static bool usesProxy(const SshHostConfig &config);
    static QStringList splitProxyJump(const QString &text);
    static QString jumpLabel(const SshHostConfig &config);
    // The authority that names a remote workspace: the alias when it differs from the
    // endpoint host, else user@host when a user is set, else the host.
    static QString connectAuthority(const SshHostConfig &config);
    static QString hopDisplay(const SshHostConfig &config);
};
