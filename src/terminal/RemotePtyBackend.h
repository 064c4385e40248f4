#pragma once

#include "terminal/IPtyBackend.h"

#include <QtGlobal>

// A shell on the host of an SSH workspace, reached through the host's Local API.
// Not available yet: an accepted start fails with a clear message.
class RemotePtyBackend : public IPtyBackend
{
    Q_OBJECT
public:
    RemotePtyBackend(const QString &host, quint16 port, const QString &token,
                     QObject *parent = nullptr);

    void start(const QString &workingDirectory, int cols, int rows) override;
    bool write(const QByteArray &bytes, QString *error = nullptr) override;
    void resize(int cols, int rows) override;
    void stop() override;
    bool isRunning() const override { return false; }
    bool isStarting() const override { return false; }
    bool usingConPty() const override { return true; }
    QString workingDirectory() const override { return m_workingDirectory; }

private:
    QString m_host;
    quint16 m_port = 0;
    QString m_token;
    QString m_workingDirectory;
};
