#pragma once

#include "ssh/SshHostConfig.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

// The host keys of a target and its jump hosts that known_hosts does not list yet: read
// with ssh-keyscan (or, for a host reached through a proxy or jump host, from ssh on that
// route), shown to the user with their SHA256 fingerprints, and, once the user accepted
// them, written to known_hosts as exactly those keys, so the connection that follows
// checks strictly against them and never records another key on its own.
//
// Every function runs OpenSSH programs or touches files and blocks: call them on a worker
// thread. Stateless; any thread.
class SshHostKeys
{
public:
    // One key of one host.
    struct Key
    {
        // The host as the question names it (alias and where it leads).
        QString display;
        // The name ssh looks the key up by: HostKeyAlias, or the host name, as
        // "[host]:port" for a port other than 22.
        QString knownHostsName;
        // Key type as ssh writes it (e.g. "ssh-ed25519") and its base64 blob.
        QString type;
        QString blob;
        // As ssh-keygen -l prints them: "ED25519", "SHA256:...".
        QString typeLabel;
        QString fingerprint;
        // The known_hosts file ssh writes for this host, and whether it hashes names.
        QString knownHostsFile;
        bool hashNames = false;
    };

    struct Scan
    {
        bool ok = false;
        QString errorCode;
        QString message;
        // Keys of hosts not yet known, hosts in connection order (first hop first).
        QList<Key> keys;
        // Hosts not yet known whose key could not be read, by display name: not
        // answering, or reached through a host that is not known yet (read again once
        // that one is).
        QStringList unreadable;
    };

    SshHostKeys() = delete;

    static QString findKeyscanBinary();

    // Checks the target and every jump host against the known_hosts files ssh uses for it,
    // and reads the keys of those not listed.
    static Scan scanUnknown(const SshHostConfig &target, int timeoutMs = 15000);

    // Appends the keys to their known_hosts files (created 0600 in a 0700 folder when
    // missing). False with a message when a file cannot be written.
    static bool accept(const QList<Key> &keys, QString *error = nullptr);

    // A known_hosts line of one key: "name type blob", the name hashed when asked.
    static QString knownHostsLine(const Key &key, const QByteArray &salt = QByteArray());
};

Q_DECLARE_METATYPE(SshHostKeys::Scan)
