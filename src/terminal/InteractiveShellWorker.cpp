/*
 * Runs one QProcess at a time and turns its signals into reports tagged with the generation
 * captured at its start. m_process names the current process, and the handlers compare the process
 * they captured with it, so one that was stopped or replaced falls silent.
 */
#include "terminal/InteractiveShellWorker.h"

#include "terminal/AnsiTextHelper.h"

#include <QProcess>

InteractiveShellWorker::InteractiveShellWorker(QObject *parent)
    : QObject(parent)
{
}

void InteractiveShellWorker::startShell(const QString &program, const QStringList &args,
                                        const QString &cwd, quint64 generation)
{
    stopShell();
    // Half a character left by the previous shell would otherwise be joined to the first bytes of
    // this one.
    m_utf8Carry.clear();
    auto *process = new QProcess(this);
    m_process = process;
    process->setWorkingDirectory(cwd);
    process->setProcessChannelMode(QProcess::MergedChannels);

    connect(process, &QProcess::readyRead, this, [this, process, generation] {
        if (process != m_process)
            return;
        // A character may be split between two reads: for C3 then A9 the first read gives no text
        // and keeps C3, the second gives "é".
        const QString text = AnsiTextHelper::decodeUtf8Incremental(&m_utf8Carry, process->readAll());
        if (!text.isEmpty())
            emit outputReady(generation, text);
    });
    connect(process, &QProcess::started, this, [this, process, program, generation] {
        if (process == m_process)
            emit shellStarted(generation, program + QStringLiteral(" (pipe)"));
    });
    connect(process, &QProcess::finished, this,
            [this, process, generation](int exitCode, QProcess::ExitStatus status) {
                if (process != m_process)
                    return;
                const QString error = status == QProcess::CrashExit ? tr("Shell crashed.") : QString();
                process->deleteLater();
                m_process = nullptr;
                emit shellExited(generation, exitCode, error);
            });
    connect(process, &QProcess::errorOccurred, this,
            [this, process, generation](QProcess::ProcessError error) {
                // Errors after a successful start are left out, because a crash also arrives
                // through finished and would be reported twice.
                if (process != m_process || error != QProcess::FailedToStart)
                    return;
                QString message = process->errorString();
                if (message.isEmpty())
                    message = tr("Failed to start shell.");
                process->deleteLater();
                m_process = nullptr;
                emit shellFailed(generation, message);
            });
    process->start(program, args, QIODevice::ReadWrite);
}

void InteractiveShellWorker::writeBytes(const QByteArray &bytes)
{
    if (m_process && m_process->state() != QProcess::NotRunning && !bytes.isEmpty())
        m_process->write(bytes);
}

void InteractiveShellWorker::writeLine(const QString &line)
{
    writeBytes((line + QLatin1Char('\n')).toUtf8());
}

void InteractiveShellWorker::stopShell()
{
    if (!m_process)
        return;
    QProcess *process = m_process;
    // Cleared before the kill, so the finished handler no longer recognises the process and a
    // requested stop sends no shellExited().
    m_process = nullptr;
    if (process->state() != QProcess::NotRunning) {
        process->write("exit\n");
        process->kill();
    }
    process->deleteLater();
}
