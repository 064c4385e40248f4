#pragma once

#include "workspace/IFileBackend.h"

#include <QJsonObject>
#include <QMutex>
#include <QString>

class QTimer;

// The file backend of a workspace folder on an SSH host: every operation is one request to
// the host's Local API, reached through a loopback tunnel. stat, list, read, write, mkdir,
// remove, rename, copy and trash block the calling thread (any thread, never the GUI's);
// watch, unwatchAll and the event poll run on the global pool and finish on the backend's
// thread. The mutex guards the endpoint, root and cursor and is never held across a request.
// Changes reach entryChanged only through the host's events, never from an operation here.
class RemoteFileBackend : public IFileBackend
{
    Q_OBJECT
public:
    RemoteFileBackend(const QString &host, quint16 port, const QString &token,
                      QObject *parent = nullptr);
    ~RemoteFileBackend() override;

    void setEndpoint(const QString &host, quint16 port, const QString &token);
    // The host's name as the user knows it; failures of the connection itself are told in
    // it ("The connection to rbox is down…").
    void setConnectionLabel(const QString &label);
    static QString connectionDownMessage(const QString &label);

    void setRoot(const QString &root) override;
    QString root() const override;
    FileStat stat(const QString &path) const override;
    QList<FileListEntry> list(const QString &dirPath, const FileListOptions &options,
                              FileIoResult *result) const override;
    FileIoResult read(const QString &path, qint64 offset, qint64 maxBytes) const override;
    FileIoResult write(const QString &path, const QByteArray &bytes, WriteMode mode) override;
    FileIoResult mkdir(const QString &path, bool createParents) override;
    FileIoResult remove(const QString &path, bool recursive) override;
    FileIoResult rename(const QString &source, const QString &destination) override;
    FileIoResult copyFile(const QString &source, const QString &destination) override;
    FileIoResult moveToTrash(const QString &path) override;
    FileIoResult watch(const QString &path) override;
    void unwatchAll() override;
    bool isRemote() const override;

    // While a pushed event stream carries the host's changes, the poll stays off.
    void setPushEventsActive(bool active);
    // Announces a host change that arrived by another road (the event bridge).
    void notifyChanged(const QString &path);

signals:
    // The host answered a watch of `path`: from now on it reports the path's changes (a
    // change made before may have gone unreported).
    void watchAnswered(const QString &path, bool ok);

public slots:
    void pollRemoteEvents();

private:
    friend class RemoteFileBackendTestAccess;

    struct Endpoint
    {
        QString host;
        quint16 port = 0;
        QString token;
        QString root;
        QString label;
    };

    Endpoint snapshot() const;
    QString apiPath(const QString &path) const;
    QString encodedQuery(const QString &path) const;
    // "path=<text>", or "path_base64=<bytes>" for a name that is not UTF-8.
    QString pathQuery(const QString &path) const;
    // Puts the host's form of `path` into `body` under `key` (or "<key>_base64").
    void putPath(QJsonObject &body, const QString &key, const QString &path) const;
    static FileStat statFromJson(const QJsonObject &object, const QString &path);
    static QDateTime parseTime(const QJsonValue &value);
    static FileIoResult fail(const QString &code, const QString &message);
    FileIoResult post(const QString &route, const QJsonObject &body) const;

    mutable QMutex m_mutex;
    QString m_host;             // guarded by m_mutex
    quint16 m_port = 0;         // guarded by m_mutex
    QString m_token;            // guarded by m_mutex
    QString m_root;             // guarded by m_mutex
    QString m_label;            // guarded by m_mutex
    QTimer *m_pollTimer = nullptr; // child; touched on the backend's thread
    qint64 m_eventCursor = 0;   // guarded by m_mutex
    bool m_pushEventsActive = false; // backend's thread only
    bool m_pollInFlight = false;     // backend's thread only
};
