/*
 * Offers both ends of a terminal session: the IPtyBackend calls for the code that uses a shell,
 * and completeStart(), feed() and finish() for the caller that plays one.
 */
#pragma once

#include "terminal/IPtyBackend.h"

// A shell without a process: input is collected, output and the end are injected.
class MemoryPtyBackend : public IPtyBackend
{
    Q_OBJECT
public:
    // Invokable, so that an instance can also be created through the meta-object.
    Q_INVOKABLE explicit MemoryPtyBackend(QObject *parent = nullptr);

    void start(const QString &workingDirectory, int cols, int rows) override;
    bool write(const QByteArray &bytes, QString *error = nullptr) override;
    void resize(int cols, int rows) override;
    void stop() override;
    bool isRunning() const override { return m_running; }
    bool isStarting() const override { return m_starting; }
    bool usingConPty() const override { return m_conpty; }
    QString workingDirectory() const override { return m_workingDirectory; }

    void completeStart();
    void feed(const QString &text);
    void finish(int exitCode, const QString &error);

    QByteArray writtenInput() const { return m_writtenInput; }
    int cols() const { return m_cols; }
    int rows() const { return m_rows; }
    // Off: start() stays in starting until completeStart() is called.
    void setCompleteAtOnce(bool atOnce) { m_completeAtOnce = atOnce; }

private:
    QString m_workingDirectory;
    QByteArray m_writtenInput;
    // Reported until the first start() or resize(), which raise smaller values to 20 by 8.
    int m_cols = 80;
    int m_rows = 24;
    bool m_starting = false;
    bool m_running = false;
    // Nothing changes this, so usingConPty() answers true in every state.
    bool m_conpty = true;
    bool m_completeAtOnce = true;
};

// Lets a pointer to the backend travel in a QVariant.
Q_DECLARE_METATYPE(MemoryPtyBackend *)
