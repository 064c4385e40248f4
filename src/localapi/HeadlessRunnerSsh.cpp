// The two headless commands of the remote-host machinery: a local host install, and a
// check of the whole chain to a host on an SSH machine through a tunnel that lives only
// while the command runs.

#include "localapi/HeadlessRunner.h"

#include "app/CliParser.h"
#include "app/VorlixApp.h"
#include "remote/HostArtifact.h"
#include "remote/LocalApiClient.h"
#include "ssh/SshSessionService.h"
#include "ssh/SshTunnelService.h"

#include <QCoreApplication>
#include <QJsonObject>

int HeadlessRunner::runInstallHost(VorlixApp &app, const CliOptions &options)
{
    Q_UNUSED(app)
    const HostInstallResult result =
        HostArtifact::install(QCoreApplication::applicationFilePath(), options.installPrefix, QString());
    if (!result.ok) {
        const QString code = result.code.isEmpty() ? QStringLiteral("install_failed") : result.code;
        return writeError(code, result.message, 1);
    }
    // "code" is written on success as well, next to "already_installed", so a script can read it
    // in either case.
    return writeJson(QJsonObject{{QStringLiteral("ok"), true},
                                 {QStringLiteral("already_installed"), result.alreadyInstalled},
                                 {QStringLiteral("code"), result.code},
                                 {QStringLiteral("version"), result.version},
                                 {QStringLiteral("install_dir"), result.installDir},
                                 {QStringLiteral("binary_path"), result.binaryPath}},
                     0);
}

int HeadlessRunner::runTunnel(VorlixApp &app, const CliOptions &options)
{
    const SshHostConfig target = app.sshSessions()->resolveTarget(options.path);
    // One of the two names is enough. The command is refused only when both are blank after
    // trimming.
    if (target.alias.trimmed().isEmpty() && target.hostName.trimmed().isEmpty())
        return writeError(QStringLiteral("invalid_target"), QStringLiteral("SSH host is empty."), 1);

    SshTunnelService *tunnels = app.sshTunnels();
    // Negative means that no port was chosen. It has to become 0 before the cast, since -1 would
    // turn into 65535 as an unsigned 16-bit number.
    const quint16 localPort = options.localPort < 0 ? 0 : quint16(options.localPort);
    // Host keys not already known are refused: nobody is there to confirm one.
    const SshTunnelHandshake handshake =
        tunnels->open(target, quint16(options.remotePort), options.connectionToken, localPort, false);
    // Closed even after a failed handshake, because the tunnel may be partly up by then.
    if (!handshake.ok) {
        tunnels->closeTunnel();
        const QString code = handshake.errorCode.isEmpty() ? QStringLiteral("tunnel_failed") : handshake.errorCode;
        return writeError(code, handshake.message, 1);
    }
    // The host name is preferred. A target with the alias "box" and no host name is reported as
    // "box".
    const QString sshHost = target.hostName.isEmpty() ? target.alias : target.hostName;
    const QJsonObject object{{QStringLiteral("ok"), true},
                             {QStringLiteral("mode"), handshake.hostMode},
                             {QStringLiteral("ssh_host"), sshHost},
                             {QStringLiteral("local_host"), QStringLiteral("127.0.0.1")},
                             {QStringLiteral("local_port"), handshake.localPort},
                             {QStringLiteral("remote_port"), handshake.remotePort},
                             {QStringLiteral("token_required"), true},
                             {QStringLiteral("status"), LocalApiClient::stripSecrets(handshake.hostStatus)}};
    // The answer is written while the tunnel is still up, and the tunnel is closed before
    // returning. The local port in it therefore tells what the check used and is no address to
    // connect to afterwards.
    writeJson(object, 0);
    tunnels->closeTunnel();
    return 0;
}
