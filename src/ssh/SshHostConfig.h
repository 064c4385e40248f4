#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

// A resolved SSH target: what the user's OpenSSH configuration says about one target text.
// Copied whole into every SSH operation and handed to the argument builders.
struct SshHostConfig
{
    // The host part of the target text as written (no user, no port).
    QString alias;
    // HostName of the first matching block that sets one, else the alias.
    QString hostName;
    // The target's own user, else User of the first matching block, else empty.
    QString user;
    int port = 22;
    // IdentityFile values of every matching block, in block order, tilde expanded.
    QStringList identityFiles;
    bool identitiesOnly = false;
    // As written in the configuration; may be "none".
    QString proxyJump;
    QString proxyCommand;
    bool forwardAgent = false;
    // Host patterns of every matching block, as written.
    QStringList matchedPatterns;
    // ProxyJump hops in connection order (first hop first); each hop's own list is empty.
    QList<SshHostConfig> jumpHops;
    // Set when the record was resolved from a target text against the user's configuration.
    // ssh is then handed the alias and reads that configuration itself, so options this
    // reader does not know (CertificateFile, HostKeyAlias, SetEnv, Match exec, ...) still
    // apply; only what the target text itself gave is passed on the command line.
    bool sshReadsConfig = false;
    // The user and port the target text gave (empty / -1 when it gave none).
    QString targetUser;
    int targetPort = -1;
};

Q_DECLARE_METATYPE(SshHostConfig)
