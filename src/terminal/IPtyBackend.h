#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// The one way a terminal session drives a shell, wherever it runs. Results arrive by
// signal only, so a backend may finish starting at once or later on a worker thread.
class IPtyBackend : public QObject
{
    Q_OBJECT
public:
    explicit IPtyBackend(QObject *parent = nullptr) : QObject(parent) {}
    ~IPtyBackend() override = default;

    virtual void start(const QString &workingDirectory, int cols, int rows) = 0;
    virtual bool write(const QByteArray &bytes, QString *error = nullptr) = 0;
    virtual void resize(int cols, int rows) = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    virtual bool isStarting() const = 0;
    virtual bool usingConPty() const = 0;
    virtual QString workingDirectory() const = 0;
    // The terminal at the far end answers its program's questions (device attributes, the
    // cursor's place) itself, so the session here must not answer them a second time.
    virtual bool answersQueries() const { return false; }

protected:
    // The refusals every local start shares: busy, or no folder. Reports them and answers false.
    bool acceptStart(const QString &workingDirectory)
    {
        if (isStarting() || isRunning()) {
            emit startFailed(tr("Shell already running."));
            return false;
        }
        if (workingDirectory.trimmed().isEmpty()) {
            emit startFailed(tr("Working directory is required."));
            return false;
        }
        return true;
    }

signals:
    void starting();
    void started(const QString &program);
    void startFailed(const QString &error);
    void output(const QString &chunk);
    void exited(int exitCode, const QString &error);
};
