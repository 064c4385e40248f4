#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

class QProcess;

// A shell whose input and output are plain pipes, for where no pseudo-terminal opens.
// Lives on a worker thread; every signal carries the generation of its start.
class InteractiveShellWorker : public QObject
{
    Q_OBJECT
public:
    explicit InteractiveShellWorker(QObject *parent = nullptr);

public slots:
    void startShell(const QString &program, const QStringList &args, const QString &cwd,
                    quint64 generation = 0);
    void writeLine(const QString &line);
    void writeBytes(const QByteArray &bytes);
    void stopShell();

signals:
    void shellStarted(quint64 generation, const QString &program);
    void shellFailed(quint64 generation, const QString &error);
    void outputReady(quint64 generation, const QString &chunk);
    void shellExited(quint64 generation, int exitCode, const QString &error);

private:
    QProcess *m_process = nullptr;
    QByteArray m_utf8Carry;
};
