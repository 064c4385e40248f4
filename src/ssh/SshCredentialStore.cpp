/*
 * Turns an SSH target into a text identity, files passwords, key passphrases and host session
 * records under names built from it in SecureStore, and picks the stored secret that answers a
 * prompt. A password, its lookup and the prompt matching depend on the same identity form,
 * user@host:port, so a change to that form orphans what is already stored. readSecret is where the
 * prompt helpers meet: it rules out one-time codes, then handles key passphrases, then passwords.
 * Apart from the store, the one piece of shared state is a single in-memory identity and password
 * behind a mutex, which readSecret does not consult. An empty string stands for "nothing"
 * throughout, both for names and for secrets.
 */
#include "ssh/SshCredentialStore.h"

#include "settings/SecureStore.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

namespace {

// Builds the one spelling under which a login is filed: user "dev", host "hotpot" and port -1 give
// "dev@hotpot:22", and without a user "hotpot:22". The port is always written out, so an unset
// port and an explicit 22 share one entry. Case is kept, so "Hotpot" and "hotpot" are separate
// entries.
QString normalizedIdentity(const QString &user, const QString &host, int port)
{
    const QString u = user.trimmed();
    const QString h = host.trimmed();
    if (h.isEmpty())
        return QString();
    const int p = port <= 0 ? 22 : port;
    return u.isEmpty() ? QStringLiteral("%1:%2").arg(h).arg(p)
                       : QStringLiteral("%1@%2:%3").arg(u, h).arg(p);
}

// A key's passphrase is filed under the key's path byte for byte (a relative one below the
// current folder, as ssh, which the askpass program runs in, reads it): a path that differs
// in any way, a blank included, is another key.
QString passphraseStoreKey(const QString &path)
{
    // Trimming only tests for a blank path; the name below is built from the untrimmed one. With
    // the current folder /home/dev, "keys/id" becomes "ssh/passphrase//home/dev/keys/id", the same
    // name as the absolute path gives.
    if (path.trimmed().isEmpty())
        return QString();
    return QStringLiteral("ssh/passphrase/")
           + (path.startsWith(QLatin1Char('/')) ? path : QDir::currentPath() + QLatin1Char('/') + path);
}

// Finds user@host anywhere in a prompt, as group 1 and group 2, when "'s password", a colon or a
// closing parenthesis follows. Both "dev@hotpot's password:" and "(dev@hotpot) Password:" give
// "dev" and "hotpot". The host group stops at a colon, so a port is never captured.
const QRegularExpression &promptIdentityPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(([^\s@/'"()]+)@([^\s'"(),:]+)(?:'s password|:|\)))"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

const QRegularExpression &passphrasePattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"(passphrase for key ['"](.+?)['"])"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// ssh's own wording, letter for letter, untrimmed: it ends in "': ".
const QRegularExpression &ownPassphrasePattern()
{
    // \A and \z demand that the whole prompt be this text; a "$" would also accept a trailing
    // newline. The path may hold neither a quote nor a control character, so nothing can be
    // appended after an early closing quote.
    static const QRegularExpression pattern(
        QStringLiteral(R"(\AEnter passphrase for key '([^'\x00-\x1f\x7f]+)': \z)"));
    return pattern;
}

// The one in-memory password of this process, written on the GUI thread and read by the
// threads that start ssh.
struct SessionPair
{
    QMutex mutex;
    QString identity; // guarded by mutex
    QString password; // guarded by mutex
};

SessionPair &sessionPair()
{
    static SessionPair pair;
    return pair;
}

// An empty value is refused because readers take an empty result as "nothing stored".
bool storeText(const QString &name, const QString &value)
{
    if (name.isEmpty() || value.isEmpty())
        return false;
    return SecureStore::write(name, value.toUtf8());
}

QString readText(const QString &name)
{
    if (name.isEmpty())
        return QString();
    return QString::fromUtf8(SecureStore::read(name));
}

} // namespace

QString SshCredentialStore::identityFor(const SshHostConfig &target)
{
    QString host = target.hostName.trimmed();
    if (host.isEmpty())
        host = target.alias.trimmed();
    return normalizedIdentity(target.user, host, target.port);
}

// The target comes first, then its jump hops in their order. Hops that normalize to an identity
// already listed are dropped, and so are those without a host.
QStringList SshCredentialStore::identityChain(const SshHostConfig &target)
{
    QStringList chain;
    auto add = [&chain](const QString &identity) {
        if (!identity.isEmpty() && !chain.contains(identity))
            chain.append(identity);
    };
    add(identityFor(target));
    for (const SshHostConfig &hop : target.jumpHops)
        add(identityFor(hop));
    return chain;
}

QString SshCredentialStore::hostFromIdentity(const QString &identity)
{
    QString rest = identity.trimmed();
    const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
    if (at >= 0)
        rest = rest.mid(at + 1);
    // The last colon is the one before the port, so "dev@::1:22" yields "::1". The tail is cut
    // only if it reads as a number; otherwise the text stays whole.
    const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
    if (colon > 0) {
        bool ok = false;
        rest.mid(colon + 1).toInt(&ok, 10);
        if (ok)
            rest = rest.left(colon);
    }
    return rest.trimmed();
}

QString SshCredentialStore::userFromIdentity(const QString &identity)
{
    const QString text = identity.trimmed();
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
    // An "@" at position 0 has no user before it and counts as none.
    return at > 0 ? text.left(at).trimmed() : QString();
}

QString SshCredentialStore::storeKey(const QString &identity)
{
    const QString id = identity.trimmed();
    return id.isEmpty() ? QString() : QStringLiteral("ssh/password/") + id;
}

QString SshCredentialStore::hostSessionStoreKey(const QString &identity)
{
    const QString id = identity.trimmed();
    return id.isEmpty() ? QString() : QStringLiteral("ssh/session/") + id;
}

QString SshCredentialStore::readPassword(const QString &identity)
{
    return readText(storeKey(identity));
}

bool SshCredentialStore::writePassword(const QString &identity, const QString &password)
{
    return storeText(storeKey(identity), password);
}

void SshCredentialStore::removePassword(const QString &identity)
{
    const QString name = storeKey(identity);
    if (!name.isEmpty())
        SecureStore::remove(name);
}

bool SshCredentialStore::hasPassword(const QString &identity)
{
    return !readPassword(identity).isEmpty();
}

bool SshCredentialStore::hasPassword(const SshHostConfig &target)
{
    return hasPassword(identityFor(target));
}

QString SshCredentialStore::readPassphrase(const QString &keyPath)
{
    return readText(passphraseStoreKey(keyPath));
}

bool SshCredentialStore::writePassphrase(const QString &keyPath, const QString &passphrase)
{
    return storeText(passphraseStoreKey(keyPath), passphrase);
}

// Holds one pair only: setting a second identity drops the first. Both fields change under one
// lock, so a reader never sees a new identity with the old password.
void SshCredentialStore::setSessionSecret(const QString &identity, const QString &password)
{
    SessionPair &pair = sessionPair();
    QMutexLocker lock(&pair.mutex);
    pair.identity = identity.trimmed();
    pair.password = password;
}

void SshCredentialStore::clearSessionSecret()
{
    SessionPair &pair = sessionPair();
    QMutexLocker lock(&pair.mutex);
    pair.identity.clear();
    pair.password.clear();
}

QString SshCredentialStore::sessionSecret(const QString &identity)
{
    const QString id = identity.trimmed();
    // After clearSessionSecret the held identity is empty too, so an empty request must be turned
    // away before the comparison. The match is exact, port and case included.
    if (id.isEmpty())
        return QString();
    SessionPair &pair = sessionPair();
    QMutexLocker lock(&pair.mutex);
    return pair.identity == id ? pair.password : QString();
}

// Deliberately broad: it is true for the word anywhere, whoever wrote the prompt. It only routes
// the prompt; ownPassphraseKeyPath decides whether a key is really meant.
bool SshCredentialStore::looksLikePassphrasePrompt(const QString &prompt)
{
    return prompt.toLower().contains(QLatin1String("passphrase"));
}

bool SshCredentialStore::looksLikeOtpPrompt(const QString &prompt)
{
    // The login name in "dev@hotpot's password:" is no hint of a one-time code.
    QString text = prompt;
    const QRegularExpressionMatch named = promptIdentityPattern().match(text);
    // Cuts from the start of the user to the end of the host, so "otp@box's password:" leaves "'s
    // password:" and no longer matches the word "otp".
    if (named.hasMatch())
        text.remove(named.capturedStart(1), named.capturedEnd(2) - named.capturedStart(1));
    text = text.toLower();
    // These short words need word boundaries, or "hotpot" would count as "otp"; the longer phrases
    // below are plain substrings.
    static const QRegularExpression words(QStringLiteral(R"(\b(otp|2fa)\b)"));
    if (words.match(text).hasMatch())
        return true;
    for (const char *phrase : {"verification code", "one-time", "authenticator", "challenge"}) {
        if (text.contains(QLatin1String(phrase)))
            return true;
    }
    return false;
}

bool SshCredentialStore::shouldPromptInteractively(const QString &prompt)
{
    return looksLikeOtpPrompt(prompt);
}

// The loose reading of a key path: either quote character, anywhere in the text, any case, and
// trimmed. readSecret does not use it, since it takes the strict ownPassphraseKeyPath instead.
QString SshCredentialStore::passphrasePathFromPrompt(const QString &prompt)
{
    const QRegularExpressionMatch match = passphrasePattern().match(prompt);
    return match.hasMatch() ? match.captured(1).trimmed() : QString();
}

QString SshCredentialStore::ownPassphraseKeyPath(const QString &prompt)
{
    const QRegularExpressionMatch match = ownPassphrasePattern().match(prompt);
    if (!match.hasMatch())
        return QString();
    const QString path = match.captured(1);
    // "/a/../b" would unlock the key stored for "/b" under a name the user never set up.
    if (!path.startsWith(QLatin1Char('/')) || QDir::cleanPath(path) != path)
        return QString();
    return path;
}

QString SshCredentialStore::identityFromPrompt(const QString &prompt, const QString &fallbackIdentity)
{
    const QString text = prompt.trimmed();
    const QString fallback = fallbackIdentity.trimmed();
    const QRegularExpressionMatch match = promptIdentityPattern().match(text);
    if (!match.hasMatch())
        return fallback;
    const QString user = match.captured(1);
    const QString host = match.captured(2);
    // A prompt carries no port, so a fallback with the same host and a compatible user is returned
    // whole: "dev@hotpot:2222" keeps its 2222 for "dev@hotpot's password:". Another user or host
    // gives a new identity on port 22.
    if (!fallback.isEmpty() && hostFromIdentity(fallback).compare(host, Qt::CaseInsensitive) == 0) {
        const QString fallbackUser = userFromIdentity(fallback);
        if (fallbackUser.isEmpty() || fallbackUser.compare(user, Qt::CaseInsensitive) == 0)
            return fallback;
    }
    return normalizedIdentity(user, host, 22);
}

// Compares host and user without case and leaves the port out, because the identity read from a
// prompt always carries 22. With "dev@hotpot's password:", both "dev@hotpot:2222" and "hotpot:22"
// match, the latter because it names no user, while "root@hotpot:22" does not.
bool SshCredentialStore::identityMatchesPrompt(const QString &identity, const QString &prompt)
{
    const QString id = identity.trimmed();
    if (id.isEmpty() || prompt.trimmed().isEmpty())
        return false;
    const QString named = identityFromPrompt(prompt, QString());
    if (named.isEmpty())
        return false;
    if (named == id)
        return true;
    const QString promptHost = hostFromIdentity(named);
    if (promptHost.isEmpty() || promptHost.compare(hostFromIdentity(id), Qt::CaseInsensitive) != 0)
        return false;
    const QString promptUser = userFromIdentity(named);
    const QString idUser = userFromIdentity(id);
    if (!promptUser.isEmpty() && !idUser.isEmpty())
        return promptUser.compare(idUser, Qt::CaseInsensitive) == 0;
    return true;
}

// The order of the checks matters. One-time codes come first, as no stored secret can answer them,
// and a passphrase prompt returns from its own branch even when nothing is found, so it never
// receives a password. An empty result means there is no stored answer.
QString SshCredentialStore::readSecret(const QString &prompt, const QString &fallbackIdentity)
{
    if (shouldPromptInteractively(prompt))
        return QString();
    if (looksLikePassphrasePrompt(prompt)) {
        // Any other text naming a key is a server's, which never gets a passphrase.
        const QString keyPath = ownPassphraseKeyPath(prompt);
        return keyPath.isEmpty() ? QString() : readPassphrase(keyPath);
    }

    const QString target = fallbackIdentity.trimmed();
    // A prompt that names nobody is the target's own.
    if (identityFromPrompt(prompt, QString()).isEmpty())
        return readPassword(target);

    // A prompt naming someone (a keyboard-interactive server or a jump host may write
    // anything) gets a stored password only when it names an identity of this connection.
    QStringList chain{target};
    chain += qEnvironmentVariable("VORLIX_SSH_CHAIN").split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &entry : std::as_const(chain)) {
        const QString id = entry.trimmed();
        if (id.isEmpty() || !identityMatchesPrompt(id, prompt))
            continue;
        // A match without a stored password does not end the search: the same user and host may
        // appear again under another port. The target stands first in the list, so its password
        // wins.
        const QString password = readPassword(id);
        if (!password.isEmpty())
            return password;
    }
    return QString();
}

QByteArray SshCredentialStore::serializeHostSession(quint16 port, const QString &token,
                                                    const QString &version)
{
    // An empty array marks a record that cannot be used, which writeHostSession turns into false
    // before it touches the store.
    if (port == 0 || token.trimmed().isEmpty())
        return QByteArray();
    QJsonObject record;
    record.insert(QStringLiteral("port"), int(port));
    record.insert(QStringLiteral("token"), token);
    record.insert(QStringLiteral("version"), version);
    return QJsonDocument(record).toJson(QJsonDocument::Compact);
}

bool SshCredentialStore::writeHostSession(const QString &identity, quint16 port,
                                          const QString &token, const QString &version)
{
    const QString name = hostSessionStoreKey(identity);
    const QByteArray record = serializeHostSession(port, token, version);
    if (name.isEmpty() || record.isEmpty())
        return false;
    return SecureStore::write(name, record);
}

// Gives the token only if the record was written for this very port, so a record left from a
// session on 5001 yields nothing for 5002. The stored version is not compared here.
QString SshCredentialStore::hostSessionToken(const QString &identity, quint16 port)
{
    const QString name = hostSessionStoreKey(identity);
    if (name.isEmpty() || port == 0)
        return QString();
    const QJsonObject record = QJsonDocument::fromJson(SecureStore::read(name)).object();
    // A missing or unreadable record becomes an empty object whose port reads as 0. That never
    // equals the requested port, because 0 was refused above.
    if (record.value(QStringLiteral("port")).toInt() != int(port))
        return QString();
    return record.value(QStringLiteral("token")).toString().trimmed();
}

void SshCredentialStore::removeHostSession(const QString &identity)
{
    const QString name = hostSessionStoreKey(identity);
    if (!name.isEmpty())
        SecureStore::remove(name);
}
