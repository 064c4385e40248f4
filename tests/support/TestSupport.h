#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class QProcess;
class WorkspaceWatch;

namespace TestSupport {

// A watch of no workspace, for backends a test builds outside any workspace (a backend is
// always handed a watch). Made on first use on the calling thread, the test's main thread;
// lives as long as the process.
WorkspaceWatch &looseWatch();

// A temporary folder filled with files; removed when it goes out of scope.
class TempWorkspace
{
public:
    TempWorkspace();
    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path(); }
    QString path(const QString &relative) const;
    // Writes a file (creating parent folders); returns its absolute path.
    QString write(const QString &relative, const QByteArray &content);
    QByteArray read(const QString &relative) const;
    bool mkdir(const QString &relative);
    // Creates a symbolic link at `relative` (parent folders too) pointing at `target`, which
    // is used as given: absolute, or relative to the link's folder.
    bool symlink(const QString &relative, const QString &target);

private:
    QTemporaryDir m_dir;
};

// Writes a file at an absolute path (creating parent folders); returns the path, or empty
// when it cannot be written.
QString writeFile(const QString &absolutePath, const QByteArray &content);

// A bound the product promises, in milliseconds, as this build keeps it: sanitized builds run
// several times slower (VORLIX_TEST_TIME_SCALE).
int scaledMs(int ms);

// Spins the event loop until `condition` holds or `timeoutMs` passes.
bool waitFor(const std::function<bool()> &condition, int timeoutMs = 5000);

// Waits until `spy` holds at least `count` signals, bounded by `timeoutMs`.
bool waitForSignals(QSignalSpy &spy, int count = 1, int timeoutMs = 5000);

struct ProcessResult
{
    bool started = false;
    bool timedOut = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// The environment for a child of the product that must touch neither the user's files nor
// another test's: private HOME and XDG folders made below `root`, the offscreen platform,
// and none of the variables that would put the child into another mode or hand it a token.
QProcessEnvironment privateEnvironment(const QString &root);

// Runs a child program with a time-out; it is killed when the time runs out.
ProcessResult runProcess(const QString &program, const QStringList &args,
                         const QProcessEnvironment &environment,
                         const QByteArray &stdinData = QByteArray(), int timeoutMs = 30000);
ProcessResult runProcess(const QString &program, const QStringList &args,
                         const QByteArray &stdinData = QByteArray(), int timeoutMs = 30000,
                         const QString &workingDir = QString(),
                         const QMap<QString, QString> &extraEnv = {});

// Starts a fake that prints "PORT <n>" as its first line and reads the port, within about
// ten seconds. 0 when it did not start or printed no port.
quint16 startPortPrinter(QProcess *process, const QString &program, const QStringList &args);
// Asks a running child to end, and kills it after three seconds.
void stopProcess(QProcess *process);
// The objects of a file of JSON lines; blank lines skipped, none when it cannot be read.
QList<QJsonObject> readJsonLines(const QString &path);

// Sets an environment variable for one scope and puts the old value back afterwards.
class EnvGuard
{
public:
    EnvGuard(const char *name, const QByteArray &value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~EnvGuard()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    EnvGuard(const EnvGuard &) = delete;
    EnvGuard &operator=(const EnvGuard &) = delete;

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace TestSupport
