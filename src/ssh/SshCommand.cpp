/*
 * Locates ssh, scp and ssh-keygen, and turns a resolved or hand-made host record into argument
 * lists for remote commands, port forwards and copies. The builders share one helper for the
 * connection options, which branches on sshReadsConfig: a resolved target passes its typed user
 * and port and leaves the rest to ssh, while a hand-made record has its identities, proxy and
 * agent setting spelled out. Options come first, then "--", then the host word or the scp paths.
 * The remaining functions choose a control socket path, stretch time-outs for proxies and look
 * hosts up in known_hosts.
 */
#include "ssh/SshCommand.h"

#include "core/PrivateFolder.h"
#include "ssh/SshConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

namespace {

QString onOff(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

// A resolved target goes to ssh by its alias, so ssh applies the alias's whole block of
// the configuration; a record made by hand names its host directly.
QString hostArgument(const SshHostConfig &config)
{
    const QString alias = config.alias.trimmed();
    if (config.sshReadsConfig && !alias.isEmpty())
        return alias;
    const QString host = config.hostName.trimmed();
    return host.isEmpty() ? alias : host;
}

// For a resolved target this is the user typed in the target. A User that came from the file stays
// out of the arguments, because ssh reads it again for the alias.
QString userArgument(const SshHostConfig &config)
{
    return config.sshReadsConfig ? config.targetUser.trimmed() : config.user.trimmed();
}

int portArgument(const SshHostConfig &config)
{
    if (config.sshReadsConfig)
        return config.targetPort;
    return config.port;
}

void appendSharing(QStringList *args, const SshArgOptions &options, bool allowControlMaster)
{
    // Both sides must agree: the builder has to permit sharing and the caller has to ask for it.
    if (!allowControlMaster || !options.controlMaster)
        return;
    const QLatin1String o("-o");
    const QString path = options.controlPath.isEmpty() ? SshCommand::defaultControlPath()
                                                       : options.controlPath;
    *args << o << QStringLiteral("ControlMaster=auto");
    *args << o << QStringLiteral("ControlPath=") + path;
    *args << o << QStringLiteral("ControlPersist=60");
}

// Appends the options common to ssh and scp. scpStyle switches to scp's spelling of the port and
// leaves out the user, which destination() puts in front of the host instead.
void appendConnectionOptions(QStringList *args, const SshHostConfig &config,
                             const SshArgOptions &options, bool allowControlMaster, bool scpStyle)
{
    const QLatin1String o("-o");
    *args << o << QStringLiteral("BatchMode=") + onOff(options.batchMode);
    *args << o << QStringLiteral("StrictHostKeyChecking=") + options.strictHostKeyChecking;
    *args << o << QStringLiteral("UpdateHostKeys=no");
    *args << o << QStringLiteral("ServerAliveInterval=30");
    *args << o << QStringLiteral("ConnectTimeout=20");
    if (!options.userKnownHostsFile.trimmed().isEmpty())
        *args << o << QStringLiteral("UserKnownHostsFile=") + options.userKnownHostsFile;
    // A port the target text gave is passed even when it is 22: it beats the file's Port.
    const int port = SshCommand::portOption(config);
    // The two programs differ here: scp takes the port as -P, since its -p preserves file times
    // and modes.
    if (port > 0)
        *args << (scpStyle ? QStringLiteral("-P") : QStringLiteral("-p")) << QString::number(port);
    const QString user = userArgument(config);
    if (!scpStyle && !user.isEmpty())
        *args << QStringLiteral("-l") << user;
    if (config.sshReadsConfig) {
        // ssh reads identities, proxies and agent forwarding from the file for the alias.
        appendSharing(args, options, allowControlMaster);
        return;
    }
    if (config.identitiesOnly)
        *args << o << QStringLiteral("IdentitiesOnly=yes");
    for (const QString &identity : config.identityFiles) {
        if (!identity.trimmed().isEmpty())
            *args << QStringLiteral("-i") << identity;
    }
    const QString jump = config.proxyJump.trimmed();
    const QString command = config.proxyCommand.trimmed();
    // A usable ProxyJump wins and ProxyCommand is then left out. The word "none" means no proxy,
    // so it is not passed on as if it were a host or a command.
    if (!jump.isEmpty() && !SshConfig::isProxyNone(jump))
        *args << o << QStringLiteral("ProxyJump=") + jump;
    else if (!command.isEmpty() && !SshConfig::isProxyNone(command))
        *args << o << QStringLiteral("ProxyCommand=") + command;
    *args << o << QStringLiteral("ForwardAgent=") + onOff(config.forwardAgent);
    appendSharing(args, options, allowControlMaster);
}

// Forwards and copies never share a connection, whatever the user's configuration says.
void appendNoSharing(QStringList *args)
{
    *args << QStringLiteral("-o") << QStringLiteral("ControlPath=none");
}

// Relies on ssh-keygen -F exiting with 0 when the name is found. This also covers hashed entries,
// which the text scan in knownHostsContains cannot read.
bool runKeygenLookup(const QString &keygen, const QString &name, const QString &file)
{
    QProcess process;
    SshCommand::configureHiddenProcess(&process);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // With the null device as input, the child reads end of file at once and cannot sit waiting
    // for an answer.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(keygen, {QStringLiteral("-F"), name, QStringLiteral("-f"), file});
    if (!process.waitForStarted(5000))
        return false;
    if (!process.waitForFinished(5000)) {
        process.kill();
        // The short second wait collects the killed child before the QProcess object is destroyed.
        process.waitForFinished(1000);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

QString SshCommand::findSshBinary()
{
    return QStandardPaths::findExecutable(QStringLiteral("ssh"));
}

// The search path comes first; failing that, an scp in the same folder as ssh is taken. An empty
// result means neither was found.
QString SshCommand::findScpBinary()
{
    const QString scp = QStandardPaths::findExecutable(QStringLiteral("scp"));
    if (!scp.isEmpty())
        return scp;
    const QString ssh = findSshBinary();
    if (ssh.isEmpty())
        return QString();
    const QString beside = QFileInfo(ssh).absolutePath() + QStringLiteral("/scp");
    return QFileInfo::exists(beside) ? beside : QString();
}

// The order is the reverse of findScpBinary: the copy beside ssh is preferred, and the search path
// is the fallback.
QString SshCommand::findSshKeygenBinary()
{
    const QString ssh = findSshBinary();
    if (!ssh.isEmpty()) {
        const QString beside = QFileInfo(ssh).absolutePath() + QStringLiteral("/ssh-keygen");
        if (QFileInfo::exists(beside))
            return beside;
    }
    return QStandardPaths::findExecutable(QStringLiteral("ssh-keygen"));
}

bool SshCommand::controlMasterSupported()
{
    return true;
}

void SshCommand::configureHiddenProcess(QProcess *)
{
}

// A request of 0 or less becomes 45000 ms. Behind a proxy, each collected hop adds 30000 ms, up to
// a total of 180000: the default with two hops gives 45000 + 60000 = 105000.
int SshCommand::effectiveTimeoutMs(const SshHostConfig &config, int requestedMs)
{
    const int requested = requestedMs > 0 ? requestedMs : 45000;
    if (!SshConfig::usesProxy(config))
        return requested;
    // A ProxyCommand leaves jumpHops empty but still costs connection time, so it counts as one
    // hop.
    const qint64 hops = qMax<qint64>(1, config.jumpHops.size());
    return int(qMin<qint64>(qint64(requested) + 30000 * hops, 180000));
}

QString SshCommand::defaultControlPath()
{
    QString folder;
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty()) {
        folder = runtime + QStringLiteral("/vorlix-ssh");
    } else {
        // Without a runtime folder the sockets go below the application's data folder, which has
        // to be made first. Returning "none" is ssh's own word for no sharing, so the result can
        // be used as a ControlPath either way.
        const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        if (data.isEmpty() || !PrivateFolder::make(data))
            return QStringLiteral("none");
        folder = data + QStringLiteral("/ssh");
    }
    // A folder for control sockets that no other local user can enter or replace.
    if (!PrivateFolder::own(folder))
        return QStringLiteral("none");
    // %C is ssh's hash of the connection: one socket per user, host and port, and short
    // enough for a socket name.
    return folder + QStringLiteral("/%C");
}

QString SshCommand::destination(const SshHostConfig &config)
{
    // The brackets keep the colons of an IPv6 host apart from the colon scp expects before the
    // path: user "me" and host "::1" give "me@[::1]".
    QString host = hostArgument(config);
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    const QString user = userArgument(config);
    return user.isEmpty() ? host : user + QLatin1Char('@') + host;
}

QString SshCommand::hostWord(const SshHostConfig &config)
{
    return hostArgument(config);
}

int SshCommand::portOption(const SshHostConfig &config)
{
    const int port = portArgument(config);
    // For a hand-made record 22 is ssh's default and is dropped. For a resolved target a typed 22
    // is kept, and a port that was not typed gives -1.
    return port > 0 && (port != 22 || config.sshReadsConfig) ? port : -1;
}

QStringList SshCommand::buildArgs(const SshHostConfig &config, const QString &remoteCommand,
                                  const SshArgOptions &options)
{
    // -T asks for no terminal on the remote side, which suits commands whose output is read by a
    // program.
    QStringList args{QStringLiteral("-T")};
    appendConnectionOptions(&args, config, options, true, false);
    // After "--" ssh takes the next word as the host, even if it begins with a dash.
    args << QStringLiteral("--") << hostArgument(config);
    // The command stays one argument and the remote shell splits it. A blank command adds nothing,
    // so ssh would start the login shell.
    if (!remoteCommand.trimmed().isEmpty())
        args << remoteCommand;
    return args;
}

QStringList SshCommand::buildForwardArgs(const SshHostConfig &config, ForwardMode mode,
                                         quint16 localPort, quint16 remotePort,
                                         const SshArgOptions &options)
{
    // -N runs no remote command. ExitOnForwardFailure makes ssh exit when the port cannot be set
    // up, so a failed forward shows as an ended process.
    QStringList args{QStringLiteral("-N"), QStringLiteral("-o"),
                     QStringLiteral("ExitOnForwardFailure=yes")};
    const QString pair = QStringLiteral("127.0.0.1:%1:127.0.0.1:%2");
    switch (mode) {
    case ForwardMode::Remote:
        // The listening side comes first in the pair. Here that is the remote port, so the
        // arguments are swapped compared with the local case below.
        args << QStringLiteral("-R") << pair.arg(remotePort).arg(localPort);
        break;
    case ForwardMode::Dynamic:
        // A dynamic forward is a SOCKS proxy on the local port; remotePort is not used.
        args << QStringLiteral("-D") << QStringLiteral("127.0.0.1:%1").arg(localPort);
        break;
    case ForwardMode::Local:
    default:
        args << QStringLiteral("-L") << pair.arg(localPort).arg(remotePort);
        break;
    }
    appendConnectionOptions(&args, config, options, false, false);
    // ssh keeps the first value it obtains for an option, and the command line comes before the
    // files. The call above was told not to add a ControlPath, so this "none" takes effect.
    appendNoSharing(&args);
    args << QStringLiteral("--") << hostArgument(config);
    return args;
}

QStringList SshCommand::buildTunnelArgs(const SshHostConfig &config, quint16 localPort,
                                        quint16 remotePort, const SshArgOptions &options)
{
    return buildForwardArgs(config, ForwardMode::Local, localPort, remotePort, options);
}

QStringList SshCommand::buildScpArgs(const SshHostConfig &config, const QString &localPath,
                                     const QString &remotePath, const SshArgOptions &options)
{
    QStringList args;
    appendConnectionOptions(&args, config, options, false, true);
    appendNoSharing(&args);
    // Copies from the local path to the remote one. The colon after the destination is what marks
    // the second path as remote.
    args << QStringLiteral("--") << localPath
         << destination(config) + QLatin1Char(':') + remotePath;
    return args;
}

bool SshCommand::knownHostsContains(const QString &hostText, int port, const QString &knownHostsPath)
{
    const QString host = hostText.trimmed();
    if (host.isEmpty())
        return false;
    const QString file = knownHostsPath.isEmpty() ? SshConfig::defaultKnownHostsPath() : knownHostsPath;
    // ssh looks up only "[host]:port" for a port other than 22, so only that name counts.
    const QString lookup = port == 22 || port <= 0 ? host : QStringLiteral("[%1]:%2").arg(host).arg(port);

    const QString keygen = findSshKeygenBinary();
    // Only a hit ends the search here. A failed start, a time-out or a non-zero exit falls through
    // to the plain scan below.
    if (!keygen.isEmpty() && QFileInfo::exists(file) && runKeygenLookup(keygen, lookup, file))
        return true;

    QFile known(file);
    if (!known.open(QIODevice::ReadOnly))
        return false;
    while (!known.atEnd()) {
        const QString line = QString::fromUtf8(known.readLine()).trimmed();
        // Entries starting with "|1|" hold hashed names, which cannot be compared as text.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1String("|1|")))
            continue;
        // The first field may list several names joined by commas, such as "box,[box]:2222". Each
        // is compared whole, so a wildcard in the file is not expanded.
        const QString names = line.section(QLatin1Char(' '), 0, 0);
        for (const QString &name : names.split(QLatin1Char(','))) {
            if (name.trimmed().compare(lookup, Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}
