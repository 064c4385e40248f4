/*
 * Plays a shell session in memory: start() and completeStart() walk through the states, write()
 * collects input, and feed() and finish() speak for the shell. Signals are emitted directly within
 * these calls.
 */
#include "terminal/MemoryPtyBackend.h"

#include <algorithm>

MemoryPtyBackend::MemoryPtyBackend(QObject *parent)
    : IPtyBackend(parent)
{
}

void MemoryPtyBackend::start(const QString &workingDirectory, int cols, int rows)
{
    if (!acceptStart(workingDirectory))
        return;
    m_workingDirectory = workingDirectory;
    m_cols = std::max(cols, 20);
    m_rows = std::max(rows, 8);
    // The input of an ended session stays readable until the next accepted start.
    m_writtenInput.clear();
    m_starting = true;
    emit starting();
    // Here started() is emitted before start() returns.
    if (m_completeAtOnce)
        completeStart();
}

bool MemoryPtyBackend::write(const QByteArray &bytes, QString *error)
{
    if (!m_running) {
        if (error)
            *error = tr("Shell is not running.");
        return false;
    }
    m_writtenInput.append(bytes);
    return true;
}

void MemoryPtyBackend::resize(int cols, int rows)
{
    m_cols = std::max(cols, 20);
    m_rows = std::max(rows, 8);
}

void MemoryPtyBackend::stop()
{
    if (!m_starting && !m_running)
        return;
    m_starting = false;
    m_running = false;
    emit exited(0, QString());
}

void MemoryPtyBackend::completeStart()
{
    if (!m_starting)
        return;
    m_starting = false;
    m_running = true;
    emit started(QStringLiteral("memory-sh"));
}

void MemoryPtyBackend::feed(const QString &text)
{
    if (!text.isEmpty())
        emit output(text);
}

// Ends the session as if the shell had quit by itself; unlike stop(), it emits exited() even when
// nothing is running.
void MemoryPtyBackend::finish(int exitCode, const QString &error)
{
    m_starting = false;
    m_running = false;
    emit exited(exitCode, error);
}
