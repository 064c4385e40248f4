#pragma once

#include "shell/ShellCommand.h"
#include "shell/ShellSandbox.h"
#include "tools/ToolSecrets.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class EventBus;
class QProcess;
class QTimer;

// One non-interactive shell command, as its caller fills it in.
struct TerminalStartRequest
{
    QString taskId;
    QString command;
    QString cwd;                      // blank: the process's current folder
    int timeoutMs = 30000;            // 0 or less: none
    QProcessEnvironment environment;  // used only with hasEnvOverride
    bool hasEnvOverride = false;
    QByteArray stdinData;
    bool closeStdin = true;
    QStringList extraDenyPatterns;
    QStringList allowPrefixes;
    bool denyNetwork = false;
    ShellSandboxLevel sandboxLevel = ShellSandboxLevel::Soft;
    QString restoreSnapshot;
};

// Runs wrapped shell commands keyed by task id: policy check, sandbox limits in the child,
// decoded output capped at 512 KiB, time-out, kill of the whole process group, terminal
// events, and the captured folder and exports kept until taken. Lives on its owner's
// thread (the GUI thread); no locks.
class TerminalExecutor : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kMaxOutputBytes = 524288;

    explicit TerminalExecutor(EventBus *bus, QObject *parent = nullptr);
    ~TerminalExecutor() override;

    // Blocks up to 3 s while the child starts.
    bool start(const TerminalStartRequest &request, QString *error);
    void cancel(const QString &taskId);
    bool writeStdin(const QString &taskId, const QByteArray &data, QString *error);
    bool isRunning(const QString &taskId) const;
    qint64 processId(const QString &taskId) const;
    TerminalCapturedState takeCapturedState(const QString &taskId);

signals:
    void output(const QString &taskId, const QString &stream, const QString &chunk);
    void finished(const QString &taskId, int exitCode, bool canceled, bool timedOut,
                  const QString &error);

private:
    struct Session
    {
        QProcess *process = nullptr;
        QTimer *timer = nullptr;
        qint64 outputBytes = 0;
        qint64 droppedBytes = 0; // what the command printed past kMaxOutputBytes
        bool canceled = false;
        bool timedOut = false;
        bool done = false;
        ShellSpawnPlan plan;
        // The incomplete trailing UTF-8 sequence of the last read, per stream.
        QByteArray stdoutCarry;
        QByteArray stderrCarry;
        // Each stream's output as it leaves for the bus, redacted as if it were whole.
        StreamRedactor stdoutRedactor;
        StreamRedactor stderrRedactor;
    };

    void readChannel(const QString &taskId, bool isStderr);
    void appendOutput(const QString &taskId, const QString &stream, const QByteArray &bytes);
    void forward(const QString &taskId, const QString &stream, const QByteArray &bytes);
    void publishOutput(const QString &taskId, const QString &stream, const QString &text);
    void onFinished(const QString &taskId, int exitCode);
    void finishSession(const QString &taskId, int exitCode, bool canceled, bool timedOut,
                       const QString &error);
    void cleanup(const QString &taskId);
    static void killProcessTree(Session &session);

    EventBus *m_bus = nullptr;
    QHash<QString, Session> m_sessions;
    QHash<QString, TerminalCapturedState> m_capturedStates;
};
