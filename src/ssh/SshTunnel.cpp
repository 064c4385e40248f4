/*
 * Runs ssh as a child process that holds one port forward and decides when that forward is up. The
 * blocking and the asynchronous start both go through spawnProcess, which ends any earlier run
 * first. For local and dynamic forwards they then connect to the local port and compare the
 * listener's inode with the child's open descriptors. A generation number raised by each stop()
 * tells waits and queued calls that their run is over. A port chosen here but lost to another
 * program leads to a new run on a fresh port, up to three runs in all.
 */
#include "ssh/SshTunnel.h"

#include "ssh/SshSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <unistd.h>

namespace {

// Interval of the asynchronous probe timer, and the time limit for one round of event processing
// in the blocking starts.
constexpr int kSliceMs = 40;
constexpr int kDefaultDeadlineMs = 20000;
// Starts on a port we chose, when each time another program took it first.
constexpr int kPortAttempts = 3;

// Works on a copy, so the ports already filled in by the caller stay in the failed result.
SshTunnelStartResult failed(SshTunnelStartResult result, const QString &code, const QString &message)
{
    result.ok = false;
    result.errorCode = code;
    result.message = message;
    return result;
}

// The inode of the IPv4 socket listening on 127.0.0.1 at the port, 0 when none.
quint64 listenerInode(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray wanted = "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        // sl, local address, remote address, state (0A: listening), ..., inode (10th).
        if (fields.size() > 9 && fields.at(1) == wanted && fields.at(3) == "0A")
            return fields.at(9).toULongLong();
    }
    return 0;
}

// ssh's own words when binding the forward's local port failed (ExitOnForwardFailure).
bool localBindFailed(const QString &stderrText)
{
    const QString lower = stderrText.toLower();
    return lower.contains(QLatin1String("address already in use"))
           || lower.contains(QLatin1String("cannot listen to port"))
           || lower.contains(QLatin1String("could not request local forwarding"));
}

QString portTakenMessage()
{
    return QCoreApplication::translate("SshTunnel", "Another program took the tunnel's local port.");
}

// Only a port picked here may be replaced: a caller who asked for port 5000 gets the port_in_use
// failure at once. With port 0, failures of attempts 1 and 2 lead to another try and the third is
// final.
bool choosesAgain(const SshTunnelStartResult &result, quint16 askedPort, int attempt)
{
    return !result.ok && askedPort == 0 && attempt < kPortAttempts
           && result.errorCode == QLatin1String("port_in_use");
}

} // namespace

SshTunnel::SshTunnel(QObject *parent)
    : QObject(parent)
    , m_listenTimer(new QTimer(this))
{
    // Needed for listenFinished to carry this type over a queued connection.
    qRegisterMetaType<SshTunnelStartResult>();
    m_listenTimer->setInterval(kSliceMs);
    connect(m_listenTimer, &QTimer::timeout, this, &SshTunnel::onListenTick);
}

SshTunnel::~SshTunnel()
{
    stop();
}

SshTunnelStartResult SshTunnel::start(const SshHostConfig &target, quint16 remotePort, quint16 localPort,
                                      bool acceptNewHostKey, int timeoutMs)
{
    return startForward(target, SshCommand::ForwardMode::Local, remotePort, localPort, acceptNewHostKey, timeoutMs);
}

// Snapshot of the ports only; the caller sets ok or the error. Take it before stop(), which zeroes
// both ports.
SshTunnelStartResult SshTunnel::current() const
{
    SshTunnelStartResult result;
    result.localPort = m_localPort;
    result.remotePort = m_remotePort;
    return result;
}

// Listening on port 0 makes the system pick a free port. It is released again before ssh binds it,
// so another program can take it in that gap; listenerOwnedBy detects this.
quint16 SshTunnel::allocateLoopbackPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress(QHostAddress::LocalHost), 0))
        return 0;
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

SshTunnelStartResult SshTunnel::spawnProcess(const SshHostConfig &target, SshCommand::ForwardMode mode,
                                             quint16 remotePort, quint16 localPort, bool acceptNewHostKey)
{
    // Also raises the generation and sets m_stopping, which bindUnexpectedExit clears once the new
    // forward is up. A start that fails the checks below therefore leaves the tunnel stopped with
    // both ports 0.
    stop();
    SshTunnelStartResult result;
    result.remotePort = remotePort;
    m_mode = mode;
    const bool noTarget = target.hostName.trimmed().isEmpty() && target.alias.trimmed().isEmpty();
    if (noTarget || (remotePort == 0 && mode != SshCommand::ForwardMode::Dynamic))
        return failed(result, QStringLiteral("invalid_target"), QCoreApplication::translate("SshTunnel", "SSH tunnel target or remote port is missing."));
    const QString ssh = SshCommand::findSshBinary();
    if (ssh.isEmpty())
        return failed(result, QStringLiteral("ssh_missing"), QCoreApplication::translate("SshTunnel", "OpenSSH client (ssh) was not found."));
    quint16 port = localPort;
    if (port == 0) {
        port = allocateLoopbackPort();
        if (port == 0)
            return failed(result, QStringLiteral("local_port_failed"),
                          QCoreApplication::translate("SshTunnel", "Unable to allocate a loopback port for the SSH tunnel."));
    }
    m_localPort = port;
    m_remotePort = remotePort;
    result.localPort = port;

    SshArgOptions options;
    // A forward handed to a shared master connection would listen in that other process, and the
    // ownership check against this child's pid would refuse it.
    options.controlMaster = false;
    options.strictHostKeyChecking = acceptNewHostKey ? QStringLiteral("accept-new") : QStringLiteral("yes");
    options.batchMode = false;
    auto *process = new QProcess(this);
    m_process = process;
    SshCommand::configureHiddenProcess(process);
    process->setProgram(ssh);
    process->setArguments(SshCommand::buildForwardArgs(target, mode, port, remotePort, options));
    process->setProcessEnvironment(SshSession::sshAskpassEnvironment(target));
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->start(QIODevice::ReadWrite);
    // Means only that the launch was requested; the callers find out whether ssh ran and the
    // forward opened.
    result.ok = true;
    return result;
}

// Passes the caller's localPort unchanged, so a 0 makes each attempt pick a new port. Each attempt
// also gets the full timeout again: three attempts at the default 20000 ms can block for about a
// minute.
SshTunnelStartResult SshTunnel::startForward(const SshHostConfig &target, SshCommand::ForwardMode mode,
                                             quint16 remotePort, quint16 localPort, bool acceptNewHostKey,
                                             int timeoutMs)
{
    SshTunnelStartResult result;
    for (int attempt = 1;; ++attempt) {
        result = startForwardOnce(target, mode, remotePort, localPort, acceptNewHostKey, timeoutMs);
        if (!choosesAgain(result, localPort, attempt))
            return result;
    }
}

SshTunnelStartResult SshTunnel::startForwardOnce(const SshHostConfig &target, SshCommand::ForwardMode mode,
                                                 quint16 remotePort, quint16 localPort, bool acceptNewHostKey,
                                                 int timeoutMs)
{
    const int deadline = timeoutMs < 1 ? kDefaultDeadlineMs : timeoutMs;
    SshTunnelStartResult spawned = spawnProcess(target, mode, remotePort, localPort, acceptNewHostKey);
    if (!spawned.ok)
        return spawned;
    if (!m_process || !m_process->waitForStarted(5000)) {
        stop();
        return failed(spawned, QStringLiteral("ssh_missing"), QCoreApplication::translate("SshTunnel", "Unable to start OpenSSH client."));
    }
    m_process->closeWriteChannel();
    // Read after spawnProcess, whose own stop() has already raised it.
    const quint64 generation = m_generation;

    bool up = false;
    // A remote forward has no local listener to connect to, so it counts as up when ssh is still
    // alive after the settling period: 2500 ms, or the deadline if that is shorter.
    if (mode == SshCommand::ForwardMode::Remote) {
        QElapsedTimer settle;
        settle.start();
        const int period = qMin(deadline, 2500);
        while (settle.elapsed() < period) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, kSliceMs);
            if (generation != m_generation || !m_process || m_process->state() == QProcess::NotRunning)
                break;
            if (m_process->waitForFinished(kSliceMs))
                break;
        }
        up = generation == m_generation && m_process && m_process->state() != QProcess::NotRunning;
    } else {
        up = waitUntilListening(deadline);
    }
    // A handler that ran during the wait may have stopped or restarted this tunnel.
    if (generation != m_generation)
        return failed(current(), QStringLiteral("timeout"), QCoreApplication::translate("SshTunnel", "SSH tunnel timed out."));
    if (!up)
        return failFromProcess(QCoreApplication::translate("SshTunnel", "SSH tunnel timed out."));
    if (mode != SshCommand::ForwardMode::Remote) {
        const SshTunnelStartResult owned = ownedOrRefused();
        if (!owned.ok)
            return owned;
    }
    bindUnexpectedExit();
    SshTunnelStartResult result = current();
    result.ok = true;
    return result;
}

// Returns true once something accepts connections on the port, which does not yet prove that it is
// ssh; ownedOrRefused checks that. Gives up early when the child exits or a handler stops the
// tunnel during event processing.
bool SshTunnel::waitUntilListening(int deadlineMs)
{
    const quint64 generation = m_generation;
    QTcpSocket socket;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < deadlineMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, kSliceMs);
        if (generation != m_generation)
            return false;
        if (m_process && m_process->state() == QProcess::NotRunning)
            return false;
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), m_localPort);
        if (socket.waitForConnected(30)) {
            socket.disconnectFromHost();
            if (socket.state() != QAbstractSocket::UnconnectedState)
                socket.waitForDisconnected(100);
            return true;
        }
        // Resets the socket so that the next round can connect with it again.
        socket.abort();
    }
    return false;
}

bool SshTunnel::listenerOwnedBy(quint16 port, qint64 pid)
{
    const quint64 inode = listenerInode(port);
    if (inode == 0 || pid <= 0)
        return false;
    // On Linux a descriptor of a socket is a link whose text holds the inode: inode 48213 reads
    // "socket:[48213]".
    const QByteArray wanted = "socket:[" + QByteArray::number(inode) + ']';
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    // QDir::System is needed because these links point to no real file and would otherwise be left
    // out. A directory that cannot be read gives an empty list and thus false.
    const QStringList entries = fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        char target[64] = {};
        // readlink adds no terminator, so the returned length bounds the comparison.
        const ssize_t length = ::readlink(QFile::encodeName(fds.filePath(entry)).constData(), target, sizeof target - 1);
        if (length > 0 && QByteArray(target, int(length)) == wanted)
            return true;
    }
    return false;
}

// The token or traffic goes to this port next: it must be the ssh child's own listener,
// not a program that bound the port between our choosing it and ssh binding it.
SshTunnelStartResult SshTunnel::ownedOrRefused()
{
    if (m_process && listenerOwnedBy(m_localPort, m_process->processId())) {
        SshTunnelStartResult result = current();
        result.ok = true;
        return result;
    }
    const SshTunnelStartResult result = failed(current(), QStringLiteral("port_in_use"), portTakenMessage());
    stop();
    return result;
}

// Replaces a start still in progress, which then sends no signal. Connect to listenFinished
// beforehand: a start that fails its first checks emits it before this call returns.
void SshTunnel::startForwardAsync(const SshHostConfig &target, SshCommand::ForwardMode mode, quint16 remotePort,
                                  quint16 localPort, bool acceptNewHostKey, int timeoutMs)
{
    m_async = AsyncStart{target, mode, remotePort, localPort, acceptNewHostKey, timeoutMs, 1};
    startAsyncAttempt();
}

void SshTunnel::startAsyncAttempt()
{
    const SshTunnelStartResult spawned = spawnProcess(m_async.target, m_async.mode, m_async.remotePort,
                                                      m_async.localPort, m_async.acceptNewHostKey);
    if (!spawned.ok) {
        emit listenFinished(spawned);
        return;
    }
    // Set before the error handler is connected, because that handler ignores errors while no
    // probe is on. An error raised before the connection is found by onListenTick through the
    // process state.
    m_probing = true;
    if (!m_process) {
        failListen(QStringLiteral("ssh_missing"), QCoreApplication::translate("SshTunnel", "Unable to start OpenSSH client."));
        return;
    }
    m_process->closeWriteChannel();
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError) {
        if (m_probing)
            failListen(QStringLiteral("ssh_missing"), QCoreApplication::translate("SshTunnel", "Unable to start OpenSSH client."));
    });
    beginListenProbe(m_async.timeoutMs);
}

// Expects the failed process to be stopped already. Emits the outcome only when no further attempt
// follows, so the caller sees one signal for the whole start.
void SshTunnel::endAsync(const SshTunnelStartResult &result)
{
    if (choosesAgain(result, m_async.localPort, m_async.attempt)) {
        ++m_async.attempt;
        startAsyncAttempt();
        return;
    }
    emit listenFinished(result);
}

void SshTunnel::beginListenProbe(int timeoutMs)
{
    m_probeDeadlineMs = timeoutMs < 1 ? kDefaultDeadlineMs : timeoutMs;
    // Restarted for each attempt, so a retry has the whole deadline again.
    m_probeClock.restart();
    m_probing = true;
    m_listenTimer->start();
}

void SshTunnel::onListenTick()
{
    if (!m_probing)
        return;
    const qint64 elapsed = m_probeClock.elapsed();
    // An early exit is acted on only after 200 ms, with 40 ms ticks at about 240 ms.
    if (m_process && m_process->state() == QProcess::NotRunning && elapsed > 200) {
        m_probing = false;
        m_listenTimer->stop();
        endAsync(failFromProcess(QCoreApplication::translate("SshTunnel", "SSH tunnel failed to open.")));
        return;
    }
    // Checked before the remote case, so a remote forward with a timeout of 400 ms or less ends as
    // a timeout.
    if (elapsed >= m_probeDeadlineMs) {
        m_probing = false;
        m_listenTimer->stop();
        endAsync(failFromProcess(QCoreApplication::translate("SshTunnel", "SSH tunnel timed out.")));
        return;
    }
    if (m_mode == SshCommand::ForwardMode::Remote) {
        if (m_process && m_process->state() == QProcess::Running && elapsed > 400) {
            SshTunnelStartResult result = current();
            result.ok = true;
            finishListen(result);
        }
        return;
    }
    // One probe at a time. After an error the probe is deleted later, which clears this QPointer
    // and lets a following tick make a new one.
    if (m_probe)
        return;
    auto *probe = new QTcpSocket(this);
    m_probe = probe;
    connect(probe, &QTcpSocket::connected, this, &SshTunnel::probeConnected);
    connect(probe, &QTcpSocket::errorOccurred, this, [this, probe](QAbstractSocket::SocketError) {
        probe->disconnect(this);
        probe->deleteLater();
    });
    probe->connectToHost(QHostAddress(QHostAddress::LocalHost), m_localPort);
}

void SshTunnel::probeConnected()
{
    if (m_probe) {
        m_probe->disconnect(this);
        m_probe->disconnectFromHost();
        // Deleted later because this slot runs inside the probe's own signal.
        m_probe->deleteLater();
        m_probe = nullptr;
    }
    if (!m_probing)
        return;
    // A connection proves only that some program listens; without this check another program's
    // listener would pass for the tunnel.
    if (!m_process || !listenerOwnedBy(m_localPort, m_process->processId())) {
        failListen(QStringLiteral("port_in_use"), portTakenMessage());
        return;
    }
    SshTunnelStartResult result = current();
    result.ok = true;
    finishListen(result);
}

void SshTunnel::finishListen(const SshTunnelStartResult &result)
{
    if (!m_probing)
        return;
    m_probing = false;
    m_listenTimer->stop();
    if (m_probe) {
        m_probe->disconnect(this);
        m_probe->abort();
        m_probe->deleteLater();
        m_probe = nullptr;
    }
    // Done before the signal, so a handler may stop or restart the tunnel without anything here
    // running afterwards.
    bindUnexpectedExit();
    emit listenFinished(result);
}

void SshTunnel::failListen(const QString &code, const QString &message)
{
    // Built before stop(), which would zero the ports it reports.
    const SshTunnelStartResult result = failed(current(), code, message);
    m_probing = false;
    m_listenTimer->stop();
    stop();
    endAsync(result);
}

// Turns the child's end, or its failure to get ready in time, into a result, then stops the
// tunnel. A child still running keeps the code "timeout"; stderr must be read before stop() drops
// the process.
SshTunnelStartResult SshTunnel::failFromProcess(const QString &fallback)
{
    SshTunnelStartResult result = current();
    QString stderrText;
    QString code = QStringLiteral("timeout");
    if (m_process) {
        stderrText = QString::fromUtf8(m_process->readAllStandardError());
        if (m_process->state() == QProcess::NotRunning)
            code = SshSession::classifyError(stderrText, m_process->exitCode(), false,
                                             m_process->exitStatus() == QProcess::CrashExit);
        // Turning the general failure into port_in_use is what lets choosesAgain pick another
        // port. Remote mode is left out because no local port is bound there.
        if (code == QLatin1String("ssh_failed") && m_mode != SshCommand::ForwardMode::Remote
            && localBindFailed(stderrText))
            code = QStringLiteral("port_in_use");
    }
    QString message;
    if (code == QLatin1String("port_in_use"))
        message = portTakenMessage();
    else if (code == QLatin1String("timeout"))
        message = fallback;
    else if (code == QLatin1String("host_key_changed"))
        message = QCoreApplication::translate("SshTunnel", "Remote host identification has changed. The host key was not overwritten.");
    else
        message = stderrText.trimmed().left(400);
    if (message.isEmpty())
        message = QCoreApplication::translate("SshTunnel", "SSH tunnel failed to open.");
    stop();
    return failed(result, code, message);
}

void SshTunnel::bindUnexpectedExit()
{
    // The stop() within spawnProcess left this true; without the reset each later exit would be
    // taken for a requested one.
    m_stopping = false;
    if (!m_process)
        return;
    const quint64 generation = m_generation;
    connect(m_process, &QProcess::finished, this, [this, generation](int, QProcess::ExitStatus) {
        if (m_stopping || generation != m_generation)
            return;
        // Queued so that a handler of unexpectedExit runs after QProcess has finished its own
        // signal. The conditions are tested again because stop() or a new start may come in
        // between.
        QMetaObject::invokeMethod(
            this, [this, generation]() {
                if (!m_stopping && generation == m_generation)
                    emit unexpectedExit();
            },
            Qt::QueuedConnection);
    });
}

// The raised generation ends waits in progress and voids queued exit reports. May block up to two
// seconds while the child is killed.
void SshTunnel::stop()
{
    ++m_generation;
    m_stopping = true;
    reap();
    m_localPort = 0;
    m_remotePort = 0;
}

void SshTunnel::reap()
{
    m_listenTimer->stop();
    m_probing = false;
    if (m_probe) {
        m_probe->disconnect(this);
        m_probe->abort();
        m_probe->deleteLater();
        m_probe = nullptr;
    }
    if (m_process) {
        QProcess *process = m_process;
        m_process = nullptr;
        // Disconnected before the kill, so the finished and error signals it causes reach no
        // handler here.
        process->disconnect(this);
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(2000);
        }
        // reap can run inside a signal of this very process, as when errorOccurred leads to
        // failListen, so it must not be deleted directly.
        process->deleteLater();
    }
}

// A process that is still starting counts as running; this says nothing about whether the forward
// is up.
bool SshTunnel::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

qint64 SshTunnel::processId() const
{
    return m_process ? m_process->processId() : 0;
}
