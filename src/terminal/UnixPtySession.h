#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>

class QSocketNotifier;

// One interactive shell on a POSIX pseudo-terminal. Lives on a worker thread of its own; its
// owner reaches the slots by queued calls only. Every signal carries the generation of the
// start it belongs to, so the owner can tell a late report of a stopped shell from the
// current one.
class UnixPtySession : public QObject
{
    Q_OBJECT
public:
    explicit UnixPtySession(QObject *parent = nullptr);
    ~UnixPtySession() override;

    bool isRunning() const { return m_running.load(); }

    static bool slaveNameForMaster(int masterFd, char *buffer, size_t bufferSize);
    // The shell a terminal runs: SHELL when it names an executable file, then the profile's
    // program, then /bin/bash, then /bin/sh; empty when none exists.
    static QString resolveShell();

public slots:
    void startSession(const QString &workingDirectory, int cols, int rows, quint64 generation = 0);
    void writeBytesQueued(const QByteArray &bytes);
    void resizeQueued(int cols, int rows);
    void stopSession();

signals:
    void started(quint64 generation, const QString &shellProgram);
    void startFailed(quint64 generation, const QString &error);
    void output(quint64 generation, const QString &chunk);
    void exited(quint64 generation, int exitCode, const QString &error);

private slots:
    void onMasterReadable();
    void onMasterWritable();

private:
    void applyWinsize(int cols, int rows);
    void closeSession(int exitCode, const QString &error);
    bool spawn(const QString &workingDirectory, int cols, int rows, QString *error);
    void flushInput();

    int m_masterFd = -1;
    int m_childPid = -1;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QString m_shellProgram;
    QByteArray m_utf8Carry;
    // Input the master did not take yet, in order; sent when it becomes writable.
    QByteArray m_pendingInput;
    quint64 m_generation = 0;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_exitReported{false};
};
