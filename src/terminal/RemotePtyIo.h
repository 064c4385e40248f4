#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QtGlobal>

class QTimer;
struct LocalApiResponse;

// The host side of one remote terminal: every request to the host's Local API, one at a
// time and in queue order, on the backend's worker thread. Each request blocks that thread
// up to its time-out, so this object never lives on the GUI thread. Results go out by
// signal only.
class RemotePtyIo : public QObject
{
    Q_OBJECT
public:
    // What a failed request leads to: nothing, another try while the outage lasts less
    // than kOutageGraceMs, or the end of the terminal.
    enum class FailureAction { Ignore, Retry, Disconnect };
    // Polls, and input (writes and resizes), which are judged a little differently.
    enum class RequestKind { Poll, Input };
    static FailureAction classifyFailure(RequestKind kind, int httpStatus, const QString &errorCode);

    static constexpr int kPollIntervalMs = 40;
    // How long requests may keep failing without one successful poll before the terminal
    // counts as disconnected: a slow link or a tunnel being re-made must not end it.
    static constexpr int kOutageGraceMs = 5000;
    static constexpr int kCreateTimeoutMs = 8000;
    static constexpr int kPollTimeoutMs = 2000;
    static constexpr int kInputTimeoutMs = 5000;
    static constexpr int kCloseTimeoutMs = 3000;
    // Not translated: the one text every lost connection ends with.
    static QString disconnectedText();

    Q_INVOKABLE explicit RemotePtyIo(QObject *parent = nullptr);
    RemotePtyIo(const QString &host, quint16 port, const QString &token, QObject *parent = nullptr);

    QString host() const { return m_host; }
    quint16 port() const { return m_port; }

public slots:
    void startSession(const QString &workingDirectory, int cols, int rows);
    void writeBytes(const QByteArray &bytes);
    void resizeSession(int cols, int rows);
    void stopSession();
    // The same host on another endpoint (a tunnel made again on a new port): the terminal goes
    // on there, and an outage running now starts its grace anew.
    void setEndpoint(const QString &host, quint16 port, const QString &token);

signals:
    void started(const QString &program, bool conpty);
    void startFailed(const QString &error);
    void output(const QString &chunk);
    void exited(int exitCode, const QString &error);

private slots:
    void poll();

private:
    LocalApiResponse send(const QByteArray &method, const QString &path, const QJsonObject &body,
                          int timeoutMs);
    QString terminalPath(const QString &suffix = QString()) const;
    // A retryable failure: starts the outage clock, or ends the terminal once it ran out.
    void noteOutage(const QString &what, const LocalApiResponse &response);
    void handleInputFailure(const QString &what, const LocalApiResponse &response);
    void disconnectFromHost(const QString &what, const LocalApiResponse &response);
    // Ends the host's terminal; the answer does not matter.
    void closeRemote(const QString &id);
    // Host texts may be shown and logged: never with the token in them.
    QString scrubbed(const QString &text) const;

    QTimer *m_pollTimer = nullptr;
    QString m_host;
    QString m_token;
    QString m_terminalId;
    quint16 m_port = 0;
    quint64 m_afterSeq = 0;
    bool m_starting = false;
    bool m_running = false;
    bool m_finished = false;
    bool m_polling = false;
    // Running since the first failure of the current outage; invalid while all is well.
    QElapsedTimer m_outage;
};

Q_DECLARE_METATYPE(RemotePtyIo *)
