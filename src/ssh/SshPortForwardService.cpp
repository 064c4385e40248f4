/*
 * Keeps one ssh tunnel per port forward in m_entries and reports what happens to them as bus
 * events and the changed() signal. Both ways of starting run refuseStart, then an SshTunnel, then
 * finishStart, the one place that adds to the list. An entry whose tunnel has died stays listed so
 * that restore can start it again; stop and stopAll take entries out. Separately, the static
 * detection functions run a listing command on the host, parse the sockets from its output and
 * reduce them to sorted ports; they touch no member, so they can run off the GUI thread.
 */
#include "ssh/SshPortForwardService.h"

#include "core/AppLog.h"
#include "core/AsyncWork.h"
#include "core/EventBus.h"
#include "core/EventTypes.h"
#include "remote/LocalApiClient.h"
#include "ssh/SshSession.h"
#include "ssh/SshTunnel.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <algorithm>
#include <utility>

namespace {

// Counts every non-empty output line, headers and connected sockets included, because the cut
// comes before the filter for listening lines.
constexpr int kListenerLineLimit = 200;

// These words are the "mode" value in event payloads, so subscribers depend on the spelling.
QString modeName(SshCommand::ForwardMode mode)
{
    switch (mode) {
    case SshCommand::ForwardMode::Remote:
        return QStringLiteral("remote");
    case SshCommand::ForwardMode::Dynamic:
        return QStringLiteral("dynamic");
    default:
        return QStringLiteral("local");
    }
}

// A decimal port from 1 to 65535, else 0.
quint16 portFromText(const QString &text)
{
    if (text.isEmpty())
        return 0;
    for (const QChar ch : text) {
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            return 0;
    }
    bool ok = false;
    const uint value = text.toUInt(&ok);
    // "65536" parses but is out of range and gives 0; a number too big for uint clears ok and
    // gives 0 too.
    return ok && value >= 1 && value <= 65535 ? quint16(value) : quint16(0);
}

} // namespace

// The bus is held as a plain pointer and may be null, which drops the events. Otherwise it must
// outlive the service, since the destructor still publishes a closed event for each listed
// forward.
SshPortForwardService::SshPortForwardService(EventBus *bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
}

SshPortForwardService::~SshPortForwardService()
{
    // A fake's override is gone by now; this class's own list still holds the tunnels.
    SshPortForwardService::stopAll();
}

// A hostApiPort of 0 means there is no such port to keep free: 8080 is reserved when hostApiPort
// is 8080, but not when it is 0.
bool SshPortForwardService::isReservedRemotePort(quint16 port, quint16 hostApiPort)
{
    return port == 0 || port == 22 || (hostApiPort != 0 && port == hostApiPort);
}

SshPortForwardResult SshPortForwardService::start(const SshHostConfig &host, quint16 remotePort, quint16 localPort,
                                                  bool acceptNewHostKey, const QString &label, bool autoDetected,
                                                  quint16 hostApiPort)
{
    // Goes through the virtual overload, so a subclass that overrides that one receives these
    // calls as well.
    return start(host, SshCommand::ForwardMode::Local, remotePort, localPort, acceptNewHostKey, label, autoDetected,
                 hostApiPort);
}

// A true return is not always a failure: a forward that already runs ends the start with ok set.
// Callers must read result->ok.
bool SshPortForwardService::refuseStart(SshPortForwardResult *result, quint16 hostApiPort) const
{
    const SshCommand::ForwardMode mode = result->forward.mode;
    const quint16 remotePort = result->forward.remotePort;
    // A dynamic forward has no fixed port on the host, so neither the port checks nor the search
    // for an existing entry applies to it.
    const bool dynamic = mode == SshCommand::ForwardMode::Dynamic;
    // Tested before the reserved ports, which also include 0, so that a missing port gets its own
    // error code.
    if (!dynamic && remotePort == 0) {
        result->errorCode = QStringLiteral("invalid_port");
        result->message = QCoreApplication::translate("SshPortForwardService", "Remote port is required.");
        return true;
    }
    if (!dynamic) {
        if (isReservedRemotePort(remotePort, hostApiPort)) {
            result->errorCode = QStringLiteral("reserved_port");
            result->message = QCoreApplication::translate("SshPortForwardService", "That remote port cannot be forwarded.");
            return true;
        }
        const int existing = indexOfRemote(remotePort);
        if (existing >= 0) {
            const Entry &entry = m_entries.at(existing);
            // A running forward of the same mode is handed back as it is, even if another local
            // port was asked for: with 3000 already on local 3000, a request for local 9000
            // answers 3000. A dead entry or one of another mode lets the start go on, and
            // finishStart replaces it only once the new tunnel is up.
            if (entry.tunnel && entry.tunnel->isRunning() && entry.forward.mode == mode) {
                result->ok = true;
                result->forward = snapshot(entry);
                return true;
            }
        }
    }
    return false;
}

namespace {

// ok stays false and the forward holds the request, so a failure at any later point can return
// this result with just the error filled in.
SshPortForwardResult freshResult(SshCommand::ForwardMode mode, quint16 remotePort, quint16 localPort,
                                 const QString &label, bool autoDetected)
{
    SshPortForwardResult result;
    result.forward.mode = mode;
    result.forward.remotePort = remotePort;
    result.forward.localPort = localPort;
    result.forward.label = label.trimmed();
    result.forward.autoDetected = autoDetected;
    return result;
}

} // namespace

SshPortForwardResult SshPortForwardService::start(const SshHostConfig &host, SshCommand::ForwardMode mode,
                                                  quint16 remotePort, quint16 localPort, bool acceptNewHostKey,
                                                  const QString &label, bool autoDetected, quint16 hostApiPort)
{
    SshPortForwardResult result = freshResult(mode, remotePort, localPort, label, autoDetected);
    if (refuseStart(&result, hostApiPort))
        return result;
    // Events run while the forward comes up; QPointer notices if the service's own
    // teardown deletes the tunnel meanwhile.
    QPointer<SshTunnel> tunnel = new SshTunnel(this);
    const SshTunnelStartResult started = tunnel->startForward(host, mode, remotePort, localPort, acceptNewHostKey,
                                                              SshCommand::effectiveTimeoutMs(host, 20000));
    // If the tunnel was deleted during the wait, the QPointer arrives as null and finishStart
    // reports a failure, whatever started says.
    return finishStart(result, tunnel, started);
}

void SshPortForwardService::startAsync(const SshHostConfig &host, SshCommand::ForwardMode mode, quint16 remotePort,
                                       quint16 localPort, bool acceptNewHostKey, const QString &label,
                                       bool autoDetected, quint16 hostApiPort, QObject *context,
                                       const std::function<void(const SshPortForwardResult &)> &done)
{
    SshPortForwardResult result = freshResult(mode, remotePort, localPort, label, autoDetected);
    // The context may be destroyed before the tunnel answers; done is then skipped. A null context
    // therefore never gets an answer.
    QPointer<QObject> receiver(context);
    // A start that ends here calls done before startAsync returns, so callers must be ready for
    // the answer inside the call.
    if (refuseStart(&result, hostApiPort)) {
        if (done && receiver)
            done(result);
        return;
    }
    auto *tunnel = new SshTunnel(this);
    // Until finishStart lists it, this is the only record through which stopAll can reach the
    // tunnel.
    m_starting.append(tunnel);
    // Connected before the start, so an early outcome is not missed. Having this service as
    // receiver matters: discardTunnel disconnects it, which is how stopAll keeps done from being
    // called.
    connect(
        tunnel, &SshTunnel::listenFinished, this,
        [this, result, tunnel, receiver, done](const SshTunnelStartResult &started) {
            m_starting.removeAll(tunnel);
            const SshPortForwardResult finished = finishStart(result, tunnel, started);
            if (done && receiver)
                done(finished);
        },
        Qt::SingleShotConnection);
    tunnel->startForwardAsync(host, mode, remotePort, localPort, acceptNewHostKey,
                              SshCommand::effectiveTimeoutMs(host, 20000));
}

// Common end of both start forms. On failure the tunnel is discarded and the list stays as it was,
// so an entry that was to be replaced survives a failed restart.
SshPortForwardResult SshPortForwardService::finishStart(SshPortForwardResult result, SshTunnel *tunnel,
                                                        const SshTunnelStartResult &started)
{
    const SshCommand::ForwardMode mode = result.forward.mode;
    const quint16 remotePort = result.forward.remotePort;
    const bool dynamic = mode == SshCommand::ForwardMode::Dynamic;
    const bool autoDetected = result.forward.autoDetected;
    if (!started.ok || !tunnel) {
        if (tunnel)
            discardTunnel(tunnel);
        // The tunnel may fail without a code or text, or may be gone altogether; the fallbacks
        // keep both fields filled for the caller and the event.
        result.errorCode = started.errorCode.isEmpty() ? QStringLiteral("forward_failed") : started.errorCode;
        result.message = started.message.isEmpty() ? QCoreApplication::translate("SshPortForwardService", "Unable to forward the remote port.")
                                                   : started.message;
        QJsonObject payload = payloadFor(result.forward);
        payload.insert(QStringLiteral("code"), result.errorCode);
        payload.insert(QStringLiteral("message"), result.message);
        publish(QString::fromLatin1(EventTypes::SshPortForwardError), payload);
        AppLog::error(QCoreApplication::translate("SshPortForwardService", "SSH port forward failed: %1").arg(result.message));
        return result;
    }
    Entry fresh;
    fresh.forward.mode = mode;
    // The ports come from the tunnel's report, not from the request, because a request with local
    // port 0 does not know its port until the tunnel is up.
    fresh.forward.remotePort = started.remotePort;
    fresh.forward.localPort = started.localPort;
    fresh.forward.label = result.forward.label;
    fresh.forward.autoDetected = autoDetected;
    fresh.forward.running = true;
    fresh.tunnel = tunnel;

    // The list may have changed during the start: look the slot up again.
    const int slot = dynamic ? -1 : indexOfRemote(remotePort);
    Entry *placed = nullptr;
    if (slot < 0) {
        m_entries.append(fresh);
        placed = &m_entries.last();
    } else {
        // The old tunnel is a child of the service and would live on without an entry if the slot
        // were just overwritten.
        if (SshTunnel *old = m_entries.at(slot).tunnel)
            discardTunnel(old);
        m_entries[slot] = fresh;
        placed = &m_entries[slot];
    }
    bindTunnel(placed);
    // Copied before anything is announced: a handler of the events below may change m_entries,
    // after which placed could point to freed memory.
    const SshPortForward record = snapshot(*placed);
    result.ok = true;
    result.forward = record;

    publish(QString::fromLatin1(EventTypes::SshPortForwardOpened), payloadFor(record));
    switch (mode) {
    case SshCommand::ForwardMode::Remote:
        AppLog::info(QCoreApplication::translate("SshPortForwardService", "SSH remote forward 127.0.0.1:%1 (host) -> 127.0.0.1:%2 (laptop)")
                         .arg(record.remotePort)
                         .arg(record.localPort));
        break;
    case SshCommand::ForwardMode::Dynamic:
        AppLog::info(QCoreApplication::translate("SshPortForwardService", "SSH SOCKS proxy on 127.0.0.1:%1").arg(record.localPort));
        break;
    default:
        AppLog::info(QCoreApplication::translate("SshPortForwardService", "SSH port forward 127.0.0.1:%1 -> 127.0.0.1:%2")
                         .arg(record.localPort)
                         .arg(record.remotePort));
        break;
    }
    emit changed();
    return result;
}

void SshPortForwardService::bindTunnel(Entry *entry)
{
    SshTunnel *tunnel = entry->tunnel;
    if (!tunnel)
        return;
    // The lambda captures the port by value, since the Entry pointer is good only until the list
    // next changes.
    const quint16 remotePort = entry->forward.remotePort;
    connect(tunnel, &SshTunnel::unexpectedExit, this,
            [this, remotePort, tunnel] { onTunnelExited(remotePort, tunnel); }, Qt::DirectConnection);
}

// Reports the drop but leaves the entry listed with its dead tunnel. That keeps the ports, mode
// and label that restore needs.
void SshPortForwardService::onTunnelExited(quint16 remotePort, SshTunnel *tunnel)
{
    // Dynamic forwards may share a remote port, so the entry is the one holding this tunnel.
    for (const Entry &entry : std::as_const(m_entries)) {
        if (entry.forward.remotePort != remotePort || entry.tunnel != tunnel)
            continue;
        SshPortForward record = entry.forward;
        record.running = false;
        publish(QString::fromLatin1(EventTypes::SshPortForwardDropped), payloadFor(record));
        AppLog::warn(QCoreApplication::translate("SshPortForwardService", "SSH port forward dropped: remote %1").arg(remotePort));
        emit changed();
        // Leaves the loop at once, because a handler of changed() may have altered the list being
        // walked.
        return;
    }
}

void SshPortForwardService::discardTunnel(SshTunnel *tunnel)
{
    // Disconnecting comes first, so that stopping on purpose is not reported as an unexpected
    // exit. Deletion is deferred because this can run inside one of the tunnel's own signals, as
    // when finishStart handles a failed listenFinished.
    tunnel->disconnect(this);
    tunnel->stop();
    tunnel->deleteLater();
}

// Removes the first entry under the port, running or not; returns false when none is listed. A
// dead forward stopped here is no longer brought back by restore.
bool SshPortForwardService::stop(quint16 remotePort)
{
    const int index = indexOfRemote(remotePort);
    if (index < 0)
        return false;
    const Entry entry = m_entries.takeAt(index);
    // Taken before the tunnel is discarded, because snapshot reads the ports from a tunnel that
    // still runs.
    const SshPortForward record = snapshot(entry);
    if (entry.tunnel)
        discardTunnel(entry.tunnel);
    publish(QString::fromLatin1(EventTypes::SshPortForwardClosed), payloadFor(record));
    emit changed();
    return true;
}

void SshPortForwardService::stopAll()
{
    // Starts still coming up end here too; their callers hear nothing more.
    const QList<QPointer<SshTunnel>> starting = std::exchange(m_starting, {});
    for (SshTunnel *tunnel : starting) {
        if (tunnel)
            discardTunnel(tunnel);
    }
    // Without listed entries changed() is not emitted, even if pending starts were ended above:
    // those never showed in forwards().
    if (m_entries.isEmpty())
        return;
    // The list is emptied before the first event goes out, so a handler already sees no forwards,
    // and anything it starts is not swept away by this loop. changed() follows once for the whole
    // batch.
    const QList<Entry> taken = std::exchange(m_entries, {});
    for (const Entry &entry : taken) {
        const SshPortForward record = snapshot(entry);
        if (entry.tunnel)
            discardTunnel(entry.tunnel);
        publish(QString::fromLatin1(EventTypes::SshPortForwardClosed), payloadFor(record));
    }
    emit changed();
}

void SshPortForwardService::restore(const SshHostConfig &host, bool acceptNewHostKey)
{
    // Each start comes up on its own; the list is looked up again when it does.
    const QList<Entry> copy = m_entries;
    for (const Entry &entry : copy) {
        // Running forwards must be skipped here: refuseStart lets a dynamic one through, and a
        // second proxy would come up beside the first.
        if (entry.tunnel && entry.tunnel->isRunning())
            continue;
        // The stored local port is the one the tunnel reported, so a port first chosen by the
        // system is now asked for by number. With hostApiPort 0, just the fixed reserved ports are
        // checked. The empty done means that failures show only as events and in the log.
        startAsync(host, entry.forward.mode, entry.forward.remotePort, entry.forward.localPort, acceptNewHostKey,
                   entry.forward.label, entry.forward.autoDetected, 0, this, {});
    }
}

// Dead forwards are included with running false, so the size of this list can exceed
// runningCount().
QList<SshPortForward> SshPortForwardService::forwards() const
{
    QList<SshPortForward> list;
    list.reserve(m_entries.size());
    for (const Entry &entry : m_entries)
        list.append(snapshot(entry));
    return list;
}

int SshPortForwardService::runningCount() const
{
    return int(std::count_if(m_entries.cbegin(), m_entries.cend(),
                             [](const Entry &entry) { return entry.tunnel && entry.tunnel->isRunning(); }));
}

// False for a forward that is listed but whose tunnel has died; use indexOfRemote to ask whether
// it is listed.
bool SshPortForwardService::isForwarding(quint16 remotePort) const
{
    const int index = indexOfRemote(remotePort);
    return index >= 0 && m_entries.at(index).tunnel && m_entries.at(index).tunnel->isRunning();
}

// Returns the first match in list order, whatever its mode, or -1. The index holds only until the
// list changes.
int SshPortForwardService::indexOfRemote(quint16 remotePort) const
{
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).forward.remotePort == remotePort)
            return i;
    }
    return -1;
}

// The running flag stored in an entry is set at the start and not updated when the tunnel dies, so
// it is worked out anew here. A live tunnel also supplies its current ports; a dead one leaves the
// last recorded ones.
SshPortForward SshPortForwardService::snapshot(const Entry &entry) const
{
    SshPortForward record = entry.forward;
    record.running = entry.tunnel && entry.tunnel->isRunning();
    if (record.running) {
        record.localPort = entry.tunnel->localPort();
        record.remotePort = entry.tunnel->remotePort();
    }
    return record;
}

// The running state is left out, since the event type already tells whether the forward opened,
// dropped, closed or failed.
QJsonObject SshPortForwardService::payloadFor(const SshPortForward &forward) const
{
    return QJsonObject{{QStringLiteral("mode"), modeName(forward.mode)},
                       {QStringLiteral("remotePort"), int(forward.remotePort)},
                       {QStringLiteral("localPort"), int(forward.localPort)},
                       {QStringLiteral("label"), forward.label},
                       {QStringLiteral("autoDetected"), forward.autoDetected}};
}

// All events of this class go out through here, so no payload reaches the bus without passing
// stripSecrets. Labels and ssh error messages are free text.
void SshPortForwardService::publish(const QString &type, const QJsonObject &payload)
{
    if (m_bus)
        m_bus->publish(type, QString(), LocalApiClient::stripSecrets(payload));
}

QString SshPortForwardService::detectListenersCommand()
{
    // Each "||" tries the next tool when the one before fails or does not exist, and the redirects
    // hide its complaint. The last form is for Windows. "netstat -an" also prints connected
    // sockets, which is why the parser filters for listening lines.
    return QStringLiteral(
        "ss -lnt 2>/dev/null || netstat -lnt 2>/dev/null || netstat -an 2>/dev/null || cmd /c netstat -an");
}

QList<quint16> SshPortForwardService::detectRemotePorts(const SshHostConfig &host, bool acceptNewHostKey,
                                                        quint16 hostApiPort, QString *error)
{
    return detectListenPorts(host, acceptNewHostKey, hostApiPort, error);
}

void SshPortForwardService::detectRemotePortsAsync(
    const SshHostConfig &host, bool acceptNewHostKey, quint16 hostApiPort, QObject *context,
    const std::function<void(const QList<quint16> &, const QString &)> &done)
{
    // The worker hands back a single value, so the ports and the error text travel together.
    struct Found
    {
        QList<quint16> ports;
        QString error;
    };
    // The worker captures its inputs by value because it can outlast this call, and it uses the
    // static listing function, so it shares no state with the service.
    AsyncWork::runHostRequest(
        context,
        [host, acceptNewHostKey, hostApiPort] {
            Found found;
            found.ports = detectListenPorts(host, acceptNewHostKey, hostApiPort, &found.error);
            return found;
        },
        [done](const Found &found) {
            if (done)
                done(found.ports, found.error);
        });
}

QList<quint16> SshPortForwardService::detectListenPorts(const SshHostConfig &host, bool acceptNewHostKey,
                                                        quint16 hostApiPort, QString *error)
{
    SshArgOptions options;
    // With "accept-new" ssh stores the key of a host it has not seen but still refuses a changed
    // key; with "yes" it refuses unknown hosts as well.
    options.strictHostKeyChecking = acceptNewHostKey ? QStringLiteral("accept-new") : QStringLiteral("yes");
    options.controlMaster = SshCommand::controlMasterSupported();
    options.batchMode = false;
    const SshExecResult run = SshSession::exec(host, detectListenersCommand(), options,
                                               SshCommand::effectiveTimeoutMs(host, 20000));
    // The error text is written only on this path. An empty list with the error untouched means
    // that the listing ran but left no port to suggest.
    if (!run.ok) {
        if (error)
            *error = run.message.isEmpty() ? QCoreApplication::translate("SshPortForwardService", "Unable to list remote listen ports.") : run.message;
        return {};
    }
    // The newline keeps the last line of stdout from merging with the first of stderr.
    return suggestRemotePorts(parseListenerOutput(run.stdoutText + QLatin1Char('\n') + run.stderrText), hostApiPort);
}

QList<SshListenAddress> SshPortForwardService::parseListenerOutput(const QString &text)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r?\n"));
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QStringList lines = text.split(lineBreak, Qt::SkipEmptyParts);
    if (lines.size() > kListenerLineLimit)
        lines.resize(kListenerLineLimit);
    QList<SshListenAddress> addresses;
    for (const QString &raw : std::as_const(lines)) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Matches both "LISTEN" and the "LISTENING" of Windows, in any case.
        if (!line.toLower().contains(QLatin1String("listen")))
            continue;
        const QStringList tokens = line.split(blanks, Qt::SkipEmptyParts);
        for (const QString &token : tokens) {
            SshListenAddress found;
            if (!parseAddressPort(token, &found.address, &found.port))
                continue;
            const QString lower = found.address.toLower();
            found.loopback = lower == QLatin1String("127.0.0.1") || lower == QLatin1String("localhost")
                             || lower == QLatin1String("::1");
            addresses.append(found);
            break;
        }
    }
    return addresses;
}

// Splits one token into address and port. On false the outputs are left untouched; either pointer
// may be null.
bool SshPortForwardService::parseAddressPort(const QString &token, QString *address, quint16 *port)
{
    const QString text = token.trimmed();
    if (text.isEmpty())
        return false;
    QString host;
    QString portText;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        // Turns down a missing "]", an empty "[]" and a missing port. In "[::1]:8080" the bracket
        // closes at index 4, so the address is the 3 characters from index 1 and the port text
        // starts at index 6.
        if (close < 2 || close + 2 >= text.size() || text.at(close + 1) != QLatin1Char(':'))
            return false;
        host = text.mid(1, close - 1);
        portText = text.mid(close + 2);
    } else if (text.startsWith(QLatin1String(":::"))) {
        host = QStringLiteral("::");
        portText = text.mid(3);
    } else {
        // The last colon separates the port, since a bare IPv6 address has colons of its own:
        // "::1:631" gives "::1" and 631. A token with nothing before or after that colon is
        // refused.
        const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
        if (colon < 1 || colon == text.size() - 1)
            return false;
        host = text.left(colon);
        portText = text.mid(colon + 1);
    }
    const quint16 value = portFromText(portText);
    if (value == 0)
        return false;
    if (address)
        *address = host;
    if (port)
        *port = value;
    return true;
}

QList<quint16> SshPortForwardService::suggestRemotePorts(const QList<SshListenAddress> &addresses,
                                                         quint16 hostApiPort)
{
    QList<quint16> ports;
    for (const SshListenAddress &address : addresses) {
        if (!isReservedRemotePort(address.port, hostApiPort) && !ports.contains(address.port))
            ports.append(address.port);
    }
    std::sort(ports.begin(), ports.end());
    return ports;
}
