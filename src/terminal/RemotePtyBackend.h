#pragma once

#include "terminal/IPtyBackend.h"

#include <QMutex>
#include <QtGlobal>

class QThread;
class RemotePtyIo;

// A shell on the host of an SSH workspace, reached through the host's Local API (in
// practice through the SSH tunnel's local end). Every request blocks, so they all run on
// one worker thread in a RemotePtyIo; this object lives on the GUI thread, keeps only the
// flags under its mutex and relays the worker's reports. The thread and the I/O object
// outlive the backend: once the backend is gone they finish the close request and delete
// themselves.
class RemotePtyBackend : public IPtyBackend
{
    Q_OBJECT
public:
    RemotePtyBackend(const QString &host, quint16 port, const QString &token,
                     QObject *parent = nullptr);
    ~RemotePtyBackend() override;

    void start(const QString &workingDirectory, int cols, int rows) override;
    bool write(const QByteArray &bytes, QString *error = nullptr) override;
    void resize(int cols, int rows) override;
    void stop() override;
    bool isRunning() const override;
    bool isStarting() const override;
    bool usingConPty() const override;
    QString workingDirectory() const override;
    // The host's own terminal session reads the program's output first and answers it.
    bool answersQueries() const override { return true; }

    // Requests after this go to the host on this endpoint.
    void setEndpoint(const QString &host, quint16 port, const QString &token);

    // The worker thread; it deletes itself once it has finished.
    QThread *workerThread() const { return m_workerThread; }

private slots:
    void applyStarted(const QString &program, bool conpty);
    void applyStartFailed(const QString &error);
    void applyOutput(const QString &chunk);
    void applyExited(int exitCode, const QString &error);

private:
    mutable QMutex m_mutex;
    QThread *m_workerThread = nullptr;
    RemotePtyIo *m_io = nullptr;
    QString m_workingDirectory; // guarded by m_mutex
    bool m_starting = false;    // guarded by m_mutex
    bool m_running = false;     // guarded by m_mutex
    bool m_conpty = false;      // guarded by m_mutex
    bool m_ended = false;       // guarded by m_mutex
};
