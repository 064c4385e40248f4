#include "app/InstanceGuard.h"

#include "core/PrivateFolder.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStringDecoder>
#include <QTimer>

#include <cstdio>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A link that is blank, is not UTF-8 or holds control characters is not passed on:
// the bytes come from another process and the window will act on them.
QString acceptedLink(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = QString(decoder.decode(bytes)).trimmed();
    if (decoder.hasError() || text.isEmpty())
        return QString();
    for (const QChar ch : text) {
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7f)
            return QString();
    }
    return text;
}

// The listener must belong to this user; in the shared temporary folder anyone could
// have taken the name first.
bool peerIsThisUser(qintptr descriptor, pid_t *pid = nullptr)
{
    struct ucred cred = {};
    socklen_t length = sizeof(cred);
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return false;
    if (pid)
        *pid = cred.pid;
    return cred.uid == ::getuid();
}

} // namespace

InstanceGuard::InstanceGuard(QObject *parent)
    : QObject(parent)
{
}

InstanceGuard::~InstanceGuard()
{
    if (!m_server)
        return;
    const QList<QLocalSocket *> open = m_buffers.keys();
    for (QLocalSocket *socket : open)
        socket->disconnect(this);
    m_buffers.clear();
    // Closing removes the socket file by name. When a newer window has taken the name since,
    // that file is its socket: it is set aside while this server closes, then put back.
    const QByteArray path = QFile::encodeName(m_server->fullServerName());
    struct stat st = {};
    const bool present = !path.isEmpty() && ::lstat(path.constData(), &st) == 0;
    QByteArray aside;
    if (present && (st.st_dev != m_socketDevice || st.st_ino != m_socketInode)) {
        aside = path + ".newer-" + QByteArray::number(qint64(::getpid()));
        if (::rename(path.constData(), aside.constData()) != 0)
            aside.clear();
    }
    m_server->close();
    if (!aside.isEmpty())
        ::rename(aside.constData(), path.constData());
}

QString InstanceGuard::socketName()
{
    const QString name = QStringLiteral("VorlixGuiOpenUrl-%1").arg(::getuid());
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtimeDir.isEmpty())
        return runtimeDir + u'/' + name;
    // Never the shared temporary folder itself, where any user may take the name first.
    const QString folder = PrivateFolder::runtime();
    return folder.isEmpty() ? QString() : folder + u'/' + name;
}

bool InstanceGuard::otherWindowListens()
{
    const QString name = socketName();
    if (name.isEmpty())
        return false;
    QLocalSocket probe;
    probe.connectToServer(name);
    if (!probe.waitForConnected(kProbeTimeoutMs))
        return false;
    pid_t pid = 0;
    const bool ours = peerIsThisUser(probe.socketDescriptor(), &pid);
    probe.abort();
    return ours && pid != ::getpid();
}

bool InstanceGuard::listen()
{
    if (m_server)
        return true;
    const QString name = socketName();
    if (name.isEmpty())
        return false;
    // A window that answers on the name keeps it: links keep reaching the window that was
    // running first. Only a name nobody of this user answers on (left by a window that
    // ended) is taken.
    {
        QLocalSocket probe;
        probe.connectToServer(name);
        if (probe.waitForConnected(kProbeTimeoutMs)) {
            const bool ours = peerIsThisUser(probe.socketDescriptor());
            probe.abort();
            if (ours)
                return false;
        }
    }
    QLocalServer::removeServer(name);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &InstanceGuard::onNewConnection);
    if (!m_server->listen(name)) {
        delete m_server;
        m_server = nullptr;
        return false;
    }
    struct stat st = {};
    if (::lstat(QFile::encodeName(m_server->fullServerName()).constData(), &st) == 0) {
        m_socketDevice = st.st_dev;
        m_socketInode = st.st_ino;
    }
    return true;
}

void InstanceGuard::onNewConnection()
{
    while (m_server && m_server->hasPendingConnections()) {
        QLocalSocket *socket = m_server->nextPendingConnection();
        if (!socket)
            continue;
        m_buffers.insert(socket, QByteArray());
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { finish(socket); });
        // A sender that never finishes would hold the connection forever.
        QTimer::singleShot(kConnectionTimeoutMs, socket, [this, socket] { drop(socket); });
        // Data (or the end) may have come before the connections were made.
        readFrom(socket);
        if (socket->state() == QLocalSocket::UnconnectedState)
            finish(socket);
    }
}

void InstanceGuard::readFrom(QLocalSocket *socket)
{
    const auto it = m_buffers.find(socket);
    if (it == m_buffers.end())
        return;
    it->append(socket->readAll());
    if (it->size() > kMaxLinkBytes)
        drop(socket);
}

void InstanceGuard::finish(QLocalSocket *socket)
{
    const auto it = m_buffers.find(socket);
    if (it == m_buffers.end())
        return;
    QByteArray bytes = std::move(*it);
    bytes.append(socket->readAll());
    release(socket);
    if (bytes.size() > kMaxLinkBytes)
        return;
    const QString link = acceptedLink(bytes);
    if (!link.isEmpty())
        emit openUrlReceived(link);
}

void InstanceGuard::drop(QLocalSocket *socket)
{
    if (!m_buffers.contains(socket))
        return;
    release(socket);
    socket->abort();
}

void InstanceGuard::release(QLocalSocket *socket)
{
    m_buffers.remove(socket);
    socket->disconnect(this);
    socket->deleteLater();
}

bool InstanceGuard::forwardOpenUrl(const QString &url)
{
    // The listener drops anything longer, so it is never sent.
    if (url.trimmed().isEmpty() || url.toUtf8().size() > kMaxLinkBytes)
        return false;
    const QString name = socketName();
    if (name.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(name, QIODevice::ReadWrite);
    if (!socket.waitForConnected(kForwardTimeoutMs))
        return false;
    if (!peerIsThisUser(socket.socketDescriptor())) {
        socket.abort();
        return false;
    }
    const QByteArray data = url.toUtf8();
    if (socket.write(data) != data.size()) {
        socket.abort();
        return false;
    }
    socket.flush();
    // waitForBytesWritten returns after any progress, so wait until nothing is left.
    const QDeadlineTimer deadline(kForwardTimeoutMs);
    while (socket.bytesToWrite() > 0 && !deadline.hasExpired()) {
        if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
            break;
    }
    const bool written = socket.bytesToWrite() == 0;
    if (written)
        socket.disconnectFromServer();
    else
        socket.abort();
    return written;
}
