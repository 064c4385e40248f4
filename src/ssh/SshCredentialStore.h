#pragma once

#include "ssh/SshHostConfig.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Everything the program keeps about SSH secrets: login identities ("user@host:port" or
// "host:port"), passwords per identity and passphrases per key file in the secure store,
// the record of the host last started on a target, one password held in memory for this
// process, and the answers to ssh's askpass prompts.
//
// Any thread may call. The in-memory session password is the only shared state; it is
// guarded by one mutex and never logged, published or written to disk.
class SshCredentialStore
{
public:
    SshCredentialStore() = delete;

    static QString identityFor(const SshHostConfig &target);
    static QStringList identityChain(const SshHostConfig &target);
    static QString hostFromIdentity(const QString &identity);
    static QString userFromIdentity(const QString &identity);
    static QString storeKey(const QString &identity);
    static QString hostSessionStoreKey(const QString &identity);

    static QString readPassword(const QString &identity);
    static bool writePassword(const QString &identity, const QString &password);
    static void removePassword(const QString &identity);
    static bool hasPassword(const QString &identity);
    static bool hasPassword(const SshHostConfig &target);
    static QString readPassphrase(const QString &keyPath);
    static bool writePassphrase(const QString &keyPath, const QString &passphrase);

    static void setSessionSecret(const QString &identity, const QString &password);
    static void clearSessionSecret();
    static QString sessionSecret(const QString &identity);

    static bool looksLikePassphrasePrompt(const QString &prompt);
    static bool looksLikeOtpPrompt(const QString &prompt);
    static bool shouldPromptInteractively(const QString &prompt);
    static QString passphrasePathFromPrompt(const QString &prompt);
    // The key of ssh's own passphrase prompt, "Enter passphrase for key '<path>': " with
    // nothing before or after it and a clean absolute path; empty for any other text. A
    // server's keyboard-interactive prompt comes as "(user@host) <text>", so it never
    // qualifies, whatever it asks for.
    static QString ownPassphraseKeyPath(const QString &prompt);
    static QString identityFromPrompt(const QString &prompt, const QString &fallbackIdentity);
    static bool identityMatchesPrompt(const QString &identity, const QString &prompt);
    // The stored secret that answers an askpass prompt of the connection to
    // fallbackIdentity, or empty (the user is asked). Passwords are given only to the
    // connection's own identities: the target and the entries of VORLIX_SSH_CHAIN; a key's
    // passphrase only to ssh's own prompt for that key (ownPassphraseKeyPath).
    static QString readSecret(const QString &prompt, const QString &fallbackIdentity);

    static QByteArray serializeHostSession(quint16 port, const QString &token, const QString &version);
    static bool writeHostSession(const QString &identity, quint16 port, const QString &token,
                                 const QString &version);
    static void removeHostSession(const QString &identity);
    // The token recorded for the host listening on `port` of this identity's machine; empty
    // when none is recorded for that port.
    static QString hostSessionToken(const QString &identity, quint16 port);
};
