#pragma once

#include "terminal/IPtyBackend.h"

class InteractiveShellWorker;
class QThread;
class UnixPtySession;

// The local shell: a real pseudo-terminal first, a pipe shell where none can start. Both run
// on worker threads of their own; this object keeps the state on the GUI thread.
class InteractiveShell : public IPtyBackend
{
    Q_OBJECT
public:
    explicit InteractiveShell(QObject *parent = nullptr);
    ~InteractiveShell() override;

    void start(const QString &workingDirectory, int cols, int rows) override;
    bool write(const QByteArray &bytes, QString *error = nullptr) override;
    void resize(int cols, int rows) override;
    void stop() override;
    bool isRunning() const override { return m_running; }
    bool isStarting() const override { return m_starting; }
    bool usingConPty() const override { return m_usingPty; }
    QString workingDirectory() const override { return m_workingDirectory; }

    bool writeLine(const QString &line, QString *error = nullptr);
    bool writeBytes(const QByteArray &bytes, QString *error = nullptr);
    UnixPtySession *ptyObject() const { return m_pty; }
    QString pipeProgram() const { return m_pipeProgram; }

    // Tests only: no pseudo-terminal is created, so every start takes the pipe shell.
    void setPtyDisabledForTesting(bool disabled) { m_ptyDisabled = disabled; }

private slots:
    void onPtyStarted(quint64 generation, const QString &program);
    void onPtyFailed(quint64 generation, const QString &error);
    void onPtyOutput(quint64 generation, const QString &chunk);
    void onPtyExited(quint64 generation, int exitCode, const QString &error);
    void onWorkerStarted(quint64 generation, const QString &program);
    void onWorkerFailed(quint64 generation, const QString &error);
    void onWorkerOutput(quint64 generation, const QString &chunk);
    void onWorkerExited(quint64 generation, int exitCode, const QString &error);

private:
    void requestStart(const QString &workingDirectory, int cols, int rows);
    void ensurePty();
    void ensureWorker();
    void startPipeFallback();

    InteractiveShellWorker *m_worker = nullptr;
    QThread *m_workerThread = nullptr;
    UnixPtySession *m_pty = nullptr;
    QThread *m_ptyThread = nullptr;
    QString m_workingDirectory;
    QString m_pipeProgram;
    int m_cols = 120;
    int m_rows = 30;
    bool m_starting = false;
    bool m_running = false;
    bool m_exitReported = false;
    bool m_usingPty = false;
    bool m_ptyFirst = false;
    bool m_ptyDisabled = false;
    // Each start gets a new number; reports of an earlier one are stale and dropped.
    quint64 m_generation = 0;
};
