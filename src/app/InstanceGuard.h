#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// Hands app links from a starting process to the running window of the same user over
// a private local socket. One link per connection: the sender writes it and disconnects.
class InstanceGuard : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype kMaxLinkBytes = 64 * 1024;
    static constexpr int kConnectionTimeoutMs = 2000;
    // How long listen() waits to learn whether a running window answers on the name.
    static constexpr int kProbeTimeoutMs = 500;
    static constexpr int kForwardTimeoutMs = 400;

    explicit InstanceGuard(QObject *parent = nullptr);
    ~InstanceGuard() override;

    // Takes the socket name and listens; true when listening. A name a running window
    // answers on stays that window's (false); one nobody answers on is taken.
    bool listen();

    // Delivers `url` to a listening window of this user; true only when the whole link
    // was written. A link over kMaxLinkBytes is never sent. Blocks for at most twice kForwardTimeoutMs.
    static bool forwardOpenUrl(const QString &url);

    // True when a window of this user in another process listens on the name. Connects and
    // sends nothing, which the listener ignores. Blocks for at most kProbeTimeoutMs.
    static bool otherWindowListens();

    // The socket both sides use: under XDG_RUNTIME_DIR when set, else in the user's private
    // run-time folder (PrivateFolder::runtime); empty when there is none.
    static QString socketName();

signals:
    void openUrlReceived(const QString &url);

public slots:
    void onNewConnection();

private:
    void readFrom(QLocalSocket *socket);
    void finish(QLocalSocket *socket);
    void drop(QLocalSocket *socket);
    void release(QLocalSocket *socket);

    QLocalServer *m_server = nullptr;
    // Identity of the socket file this guard made, so it never removes a newer window's.
    quint64 m_socketDevice = 0;
    quint64 m_socketInode = 0;
    QHash<QLocalSocket *, QByteArray> m_buffers; // open connections and what they sent
};
