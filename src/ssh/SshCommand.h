#pragma once

#include "ssh/SshArgOptions.h"
#include "ssh/SshHostConfig.h"

#include <QString>
#include <QStringList>

class QProcess;

// Finds the OpenSSH client programs and builds their argument lists (separate arguments,
// never a shell line; the program path is not part of them). Stateless; any thread.
class SshCommand
{
public:
    enum class ForwardMode { Local = 0, Remote = 1, Dynamic = 2 };

    SshCommand() = delete;

    static QString findSshBinary();
    static QString findScpBinary();
    static QString findSshKeygenBinary();
    static bool controlMasterSupported();
    static void configureHiddenProcess(QProcess *process);

    static int effectiveTimeoutMs(const SshHostConfig &config, int requestedMs);
    // A socket path pattern for connection sharing, inside a folder only this user can
    // enter; "none" (no sharing) when no such folder can be had.
    static QString defaultControlPath();
    // [user@]host for scp and sshfs; an IPv6 host is bracketed.
    static QString destination(const SshHostConfig &config);
    // The host word ssh is given: the alias of a resolved target, else the host name.
    static QString hostWord(const SshHostConfig &config);
    // The port to pass explicitly, or -1 when ssh takes it from its configuration or uses 22.
    static int portOption(const SshHostConfig &config);

    static QStringList buildArgs(const SshHostConfig &config, const QString &remoteCommand,
                                 const SshArgOptions &options);
    static QStringList buildForwardArgs(const SshHostConfig &config, ForwardMode mode,
                                        quint16 localPort, quint16 remotePort,
                                        const SshArgOptions &options);
    static QStringList buildTunnelArgs(const SshHostConfig &config, quint16 localPort,
                                       quint16 remotePort, const SshArgOptions &options);
    static QStringList buildScpArgs(const SshHostConfig &config, const QString &localPath,
                                    const QString &remotePath, const SshArgOptions &options);

    // Whether known_hosts (empty path: the user's) lists the host for that port. Blocks
    // for up to one ssh-keygen run of 5 s plus a scan of the file.
    static bool knownHostsContains(const QString &host, int port,
                                   const QString &knownHostsPath = QString());
};
